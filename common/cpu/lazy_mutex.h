// A kernel mutex of a statically constructed object: created at its first
// use in a thread (and again after the kernel was started anew), taken and
// given only from threads (outside one there is nothing to exclude).
#ifndef COMMON_CPU_LAZY_MUTEX_H
#define COMMON_CPU_LAZY_MUTEX_H

#include "tx_api.h"

// Takes the mutex (recursively, as kernel mutexes are), creating it under
// `name` when `*ready` is false or it is no longer a mutex of this kernel.
// A wait that is aborted waits again: a live mutex is never made anew.
void lazy_mutex_get(TX_MUTEX* mutex, bool* ready, const char* name);
void lazy_mutex_put(TX_MUTEX* mutex, bool ready);

// Makes the mutex under `name` (`inherit`: TX_INHERIT or TX_NO_INHERIT)
// unless it is a mutex of this kernel already; interrupts are off
// meanwhile, so that two threads that come first make one.  True when it is
// one afterwards.  For a lock whose object is built before the kernel runs
// and whose taker waits its own way.
bool lazy_mutex_make(TX_MUTEX* mutex, const char* name, UINT inherit);

#endif
