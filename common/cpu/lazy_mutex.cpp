#include "common/cpu/lazy_mutex.h"

#include <cstring>

void lazy_mutex_get(TX_MUTEX* mutex, bool* ready, const char* name)
{
    if (tx_thread_identify() == nullptr)
        return;
    if (*ready && tx_mutex_get(mutex, TX_WAIT_FOREVER) == TX_SUCCESS)
        return;
    // Not created yet (or the kernel was started again): create it now.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    memset(mutex, 0, sizeof *mutex);
    *ready = tx_mutex_create(mutex, const_cast<CHAR*>(name), TX_INHERIT) == TX_SUCCESS;
    tx_interrupt_control(posture);
    if (*ready)
        tx_mutex_get(mutex, TX_WAIT_FOREVER);
}

void lazy_mutex_put(TX_MUTEX* mutex, bool ready)
{
    if (tx_thread_identify() != nullptr && ready)
        tx_mutex_put(mutex);
}
