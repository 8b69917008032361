// A kernel mutex (priority inheritance) made by its first taker: objects of
// the content player are built before the kernel runs.
#ifndef SERVICES_LAZYMUTEX_H
#define SERVICES_LAZYMUTEX_H

#include <cstdint>

#include "tx_api.h"

// Takes the mutex, creating it first when *created is clear; waits at most
// `wait` ticks.  True when taken.  A mutex left by a kernel that has gone
// (the host kernel restarted) is made again.
inline bool TakeLazyMutex(TX_MUTEX* mutex, uint8_t* created, const char* name, ULONG wait,
                          bool* createFailed = nullptr)
{
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (!*created) {
        const UINT made = tx_mutex_create(mutex, const_cast<CHAR*>(name), TX_INHERIT);
        if (createFailed)
            *createFailed = made != TX_SUCCESS;
        *created = 1;
    }
    tx_interrupt_control(posture);
    UINT status = tx_mutex_get(mutex, wait);
    if (status == TX_MUTEX_ERROR) {
        tx_mutex_create(mutex, const_cast<CHAR*>(name), TX_INHERIT);
        status = tx_mutex_get(mutex, wait);
    }
    return status == TX_SUCCESS;
}

#endif
