// Thread services.
#include "KernelCore.h"

using namespace txk;

namespace {

bool Finished(const KThread* t) { return t->state == TX_COMPLETED || t->state == TX_TERMINATED; }

// The context points back at its thread, so it has to be unwound before that thread object is
// freed.
std::unique_ptr<Ctx> NewCtx(CKernel* k, KThread* t) {
    std::unique_ptr<Ctx> c(new Ctx);
    c->k = k;
    c->thread = t;
    return c;
}

// Treats stacks as half-open ranges, so neighbours may touch. Against an existing stack at 0x1000
// of size 0x400, a new one starting at 0x1400 is accepted and one starting at 0x13FF is not.
bool StacksOverlap(const CKernel* k, uintptr_t lo, uintptr_t hi) {
    for (const KThread* o : k->m_threads) {
        uintptr_t olo = reinterpret_cast<uintptr_t>(o->cb->tx_thread_stack_start);
        uintptr_t ohi = olo + o->cb->tx_thread_stack_size;
        if (lo < ohi && olo < hi) return true;
    }
    return false;
}

}  // namespace

extern "C" {

UINT tx_thread_create(TX_THREAD* cb, const CHAR* name, TX_THREAD_ENTRY entry, ULONG_PTR input, VOID* stack,
                      ULONG stack_size, UINT priority, UINT threshold, ULONG time_slice, UINT auto_start) {
    Create<KThread> c(cb);
    if (c.status) return c.status;
    CKernel* k = c.k;
    if (!entry || !stack) return TX_PTR_ERROR;
    if (stack_size < TX_MINIMUM_STACK) return TX_SIZE_ERROR;
    uintptr_t lo = reinterpret_cast<uintptr_t>(stack);
    if (StacksOverlap(k, lo, lo + stack_size)) return TX_PTR_ERROR;
    if (priority >= TX_MAX_PRIORITIES) return TX_PRIORITY_ERROR;
    // Lower numbers are more urgent, so the threshold may equal the priority or be more urgent,
    // never less: priority 10 accepts 10 or 4 and refuses 11.
    if (threshold > priority) return TX_THRESH_ERROR;
    if (auto_start > TX_AUTO_START) return TX_START_ERROR;

    KThread* t = new KThread;
    t->entry = entry;
    t->arg = input;
    // Three copies with separate uses: the create values are what a reset restores, the user
    // values are what the change calls set, and prio and thresh are the ones in effect, which
    // Recompute may move.
    t->createPrio = t->userPrio = t->prio = priority;
    t->createThresh = t->userThresh = t->thresh = threshold;
    t->createSlice = t->slice = t->sliceLeft = time_slice;
    t->ctx = NewCtx(k, t);
    // StacksOverlap reads the start and size from the control block of each registered thread, so
    // they are filled in before Register.
    cb->tx_thread_stack_start = stack;
    // The end is the last byte inside the stack: start 0x1000 with size 0x400 ends at 0x13FF.
    cb->tx_thread_stack_end = static_cast<char*>(stack) + stack_size - 1;
    cb->tx_thread_stack_size = stack_size;
    Register(k, cb, t, name);
    if (auto_start == TX_AUTO_START)
        k->MakeReady(t);
    else
        t->state = TX_SUSPENDED;
    return c.Done(TX_SUCCESS);
}

UINT tx_thread_delete(TX_THREAD* cb) {
    Use<KThread> e(cb, false, false);
    if (!e.obj) return e.status;
    CKernel* k = e.k;
    KThread* t = e.obj;
    // Only a completed or terminated thread can be deleted; a live one must be terminated first.
    if (!Finished(t)) return TX_DELETE_ERROR;
    Unregister(k, t);
    // The host side is unwound while the KThread still exists, because its context refers to it.
    k->UnwindHost(t->ctx.get(), e.lk);
    // The host context outlives the thread: a hand-over may still post its
    // wake-up after letting go of the kernel's lock (see Rouse).
    k->m_oldCtx.push_back(std::move(t->ctx));
    delete t;
    return TX_SUCCESS;
}

TX_THREAD* tx_thread_identify(VOID) {
    Enter e;
    if (!e.ok) return nullptr;
    KThread* t = e.Caller();
    return t ? t->cb : nullptr;
}

UINT tx_thread_info_get(TX_THREAD* cb, CHAR** name, UINT* state, ULONG* run_count, UINT* priority,
                        UINT* threshold, ULONG* time_slice, TX_THREAD** next_thread, TX_THREAD** next_suspended) {
    Use<KThread> e(cb);
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (name) *name = const_cast<CHAR*>(t->name);
    if (state) *state = t->state;
    if (run_count) *run_count = t->runCount;
    if (priority) *priority = t->prio;
    if (threshold) *threshold = t->thresh;
    if (time_slice) *time_slice = t->slice;
    if (next_thread) *next_thread = NextCreated(e.k, t);
    // The link is meaningful only while the thread waits, and it is null for the last waiter and
    // for a wait without a queue.
    if (next_suspended) *next_suspended = t->wait != kWaitNone && t->wl.next ? t->wl.next->cb : nullptr;
    return TX_SUCCESS;
}

UINT tx_thread_preemption_change(TX_THREAD* cb, UINT new_threshold, UINT* old_threshold) {
    Use<KThread> e(cb, false);
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (!old_threshold) return TX_PTR_ERROR;
    // Checked against the priority the user set, not the one in effect, so a temporary boost does
    // not change which thresholds are accepted.
    if (new_threshold > t->userPrio) return TX_THRESH_ERROR;
    *old_threshold = t->userThresh;
    t->userThresh = new_threshold;
    e.k->Recompute(t);
    return e.Done(TX_SUCCESS);
}

UINT tx_thread_priority_change(TX_THREAD* cb, UINT new_priority, UINT* old_priority) {
    Use<KThread> e(cb, false);
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (new_priority >= TX_MAX_PRIORITIES) return TX_PRIORITY_ERROR;
    if (!old_priority) return TX_PTR_ERROR;
    *old_priority = t->userPrio;
    t->userPrio = new_priority;
    // A priority change also resets the threshold to the new priority, dropping an earlier
    // preemption threshold.
    t->userThresh = new_priority;
    e.k->Recompute(t);
    return e.Done(TX_SUCCESS);
}

VOID tx_thread_relinquish(VOID) {
    Enter e;
    e.CancellationPoint();
    if (!e.ok || !e.Thread()) return;
    KThread* t = e.Caller();
    // Moving to the tail of its own priority list lets equals run first: A, B, C becomes B, C, A
    // when A yields.
    if (t->inReady) {
        e.k->m_ready[t->prio].Remove(t);
        e.k->m_ready[t->prio].PushBack(t);
        e.k->m_yieldThread = t;
    }
    e.k->Schedule(e.self, e.lk);
}

UINT tx_thread_reset(TX_THREAD* cb) {
    Use<KThread> e(cb, false, false);
    if (!e.obj) return e.status;
    CKernel* k = e.k;
    KThread* t = e.obj;
    // A thread can't reset itself, and one that has not finished must be terminated first.
    if (t == e.Caller() || !Finished(t)) return TX_NOT_DONE;
    k->UnwindHost(t->ctx.get(), e.lk);
    k->m_oldCtx.push_back(std::move(t->ctx));  // kept, as at a delete
    // A fresh context replaces the unwound one, so the next resume starts from a new host state
    // with the create-time settings below.
    t->ctx = NewCtx(k, t);
    t->userPrio = t->prio = t->createPrio;
    t->userThresh = t->thresh = t->createThresh;
    t->slice = t->sliceLeft = t->createSlice;
    t->delayedSuspend = false;
    t->halted = false;
    t->intPosture = TX_INT_ENABLE;
    // Reset does not start the thread; a resume is needed, even if it was created with auto start.
    t->state = TX_SUSPENDED;
    return TX_SUCCESS;
}

UINT tx_thread_resume(TX_THREAD* cb) {
    Use<KThread> e(cb);
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (t->halted) return TX_RESUME_ERROR;
    if (t->state == TX_SUSPENDED) {
        e.k->MakeReady(t);
        return e.Done(TX_SUCCESS);
    }
    // The thread is still waiting, so the pending suspend is cancelled and the wait goes on
    // undisturbed.
    if (t->delayedSuspend) {
        t->delayedSuspend = false;
        return TX_SUSPEND_LIFTED;
    }
    return TX_RESUME_ERROR;
}

UINT tx_thread_sleep(ULONG ticks) {
    Enter e;
    e.CancellationPoint();
    if (!e.ok || !e.Thread()) return TX_CALLER_ERROR;
    // Zero ticks returns without blocking.
    if (ticks == 0) return e.Done(TX_SUCCESS);
    return e.k->Block(e.self, e.lk, TX_SLEEP, kWaitSleep, nullptr, ticks);
}

UINT tx_thread_suspend(TX_THREAD* cb) {
    Use<KThread> e(cb);
    e.CancellationPoint();
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (Finished(t)) return TX_SUSPEND_ERROR;
    if (t->state == TX_SUSPENDED) return TX_SUCCESS;
    if (t->state != TX_READY) {
        t->delayedSuspend = true;  // takes effect when the wait ends
        return TX_SUCCESS;
    }
    // A ready thread leaves the ready list before its state changes. If it is the caller, Schedule
    // gives up the processor here and returns once the thread is resumed and chosen again.
    e.k->Unready(t);
    t->state = TX_SUSPENDED;
    if (t == e.Caller()) {
        e.k->Schedule(e.self, e.lk);
        return TX_SUCCESS;
    }
    return e.Done(TX_SUCCESS);
}

UINT tx_thread_terminate(TX_THREAD* cb) {
    Use<KThread> e(cb, false);
    if (!e.obj) return e.status;
    CKernel* k = e.k;
    KThread* t = e.obj;
    if (Finished(t)) return TX_SUCCESS;
    // The thread leaves its wait queue and the ready list first, so that neither still refers to
    // it when its mutexes are released to others.
    k->DetachWait(t);
    k->Unready(t);
    t->delayedSuspend = false;
    t->state = TX_TERMINATED;
    k->ReleaseMutexes(t);
    if (t == e.Caller()) {
        // Never comes back: the host thread parks until reset, delete or shutdown.
        k->Schedule(e.self, e.lk);
        for (;;) k->WaitToken(e.self, e.lk);
    }
    return e.Done(TX_SUCCESS);
}

UINT tx_thread_time_slice_change(TX_THREAD* cb, ULONG new_slice, ULONG* old_slice) {
    Use<KThread> e(cb, false);
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (!old_slice) return TX_PTR_ERROR;
    *old_slice = t->slice;
    // The running slice is restarted as well, so the new length applies at once rather than from
    // the next turn.
    t->slice = t->sliceLeft = new_slice;
    return TX_SUCCESS;
}

UINT tx_thread_wait_abort(TX_THREAD* cb) {
    Use<KThread> e(cb);
    if (!e.obj) return e.status;
    KThread* t = e.obj;
    if (t->wait == kWaitNone) return TX_WAIT_ABORT_ERROR;
    // Detach before the wake, so the object waited on no longer lists the thread and can't satisfy
    // it a second time.
    e.k->DetachWait(t);
    e.k->Wake(t, TX_WAIT_ABORTED);
    return e.Done(TX_SUCCESS);
}

TX_THREAD* tx_thread_created_first(VOID) { return CreatedFirst<KThread>(); }
ULONG tx_thread_created_count(VOID) { return CreatedCount<KThread>(); }

UINT tx_interrupt_control(UINT new_posture) {
    Enter e;
    if (!e.ok) return TX_INT_ENABLE;
    KThread* t = e.self->thread;
    // Interrupt and timer contexts have no posture of their own here: they read as enabled and
    // leave the thread's setting alone.
    if (!t || e.k->InIsr() || e.k->m_inTimer) return TX_INT_ENABLE;
    UINT old = t->intPosture;
    t->intPosture = new_posture == TX_INT_DISABLE ? TX_INT_DISABLE : TX_INT_ENABLE;
    // Preemption is considered only on the change from disabled to enabled, when a switch held
    // back meanwhile may be due.
    if (old == TX_INT_DISABLE && t->intPosture == TX_INT_ENABLE) e.k->Preempt(e.self, e.lk);
    return old;
}

}  // extern "C"
