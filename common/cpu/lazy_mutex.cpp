#include "common/cpu/lazy_mutex.h"

#include <cstring>

void lazy_mutex_get(TX_MUTEX* mutex, bool* ready, const char* name)
{
    if (tx_thread_identify() == nullptr)
        return;
    for (;;) {
        const UINT status = *ready ? tx_mutex_get(mutex, TX_WAIT_FOREVER) : TX_MUTEX_ERROR;
        if (status == TX_SUCCESS)
            return;
        if (status == TX_WAIT_ABORTED)
            continue;  // the holder keeps it: the caller, who cannot be told, waits again
        if (status != TX_MUTEX_ERROR && status != TX_DELETED)
            return;  // no wait is possible here (timer context): as outside a thread
        // Not created in this run of the kernel yet (or the kernel was started
        // again): create it now, unless another thread just did.
        *ready = lazy_mutex_make(mutex, name, TX_INHERIT);
        if (!*ready)
            return;
    }
}

void lazy_mutex_put(TX_MUTEX* mutex, bool ready)
{
    if (tx_thread_identify() != nullptr && ready)
        tx_mutex_put(mutex);
}

bool lazy_mutex_make(TX_MUTEX* mutex, const char* name, UINT inherit)
{
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    bool made = tx_mutex_info_get(mutex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == TX_SUCCESS;
    if (!made) {
        memset(mutex, 0, sizeof *mutex);
        made = tx_mutex_create(mutex, const_cast<CHAR*>(name), inherit) == TX_SUCCESS;
    }
    tx_interrupt_control(posture);
    return made;
}
