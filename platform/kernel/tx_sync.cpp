// Mutexes, counting semaphores and event-flag groups.
#include "KernelCore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

using namespace txk;

namespace {

// Status of a wait that cannot block here (no wait, or not a thread).
UINT NoBlock(ULONG wait, UINT unavailable) {
    // A zero wait asked for an immediate answer, so it gets the service's own "unavailable" code,
    // while a non-zero wait asked to block and is refused. An empty semaphore polled with wait 0
    // gives TX_NO_INSTANCE, and with wait 10 from a context that can't block gives TX_WAIT_ERROR.
    return wait == TX_NO_WAIT ? unavailable : TX_WAIT_ERROR;
}


// Moves the highest-priority waiter (first of equals) to the front.
void Prioritize(WaitQueue& q) {
    if (!q.head) return;
    KThread* best = q.head;
    // A lower number is a higher priority. The strict comparison keeps the earliest of equals: a
    // queue of 8, 5, 5 becomes 5, 8, 5 with the first 5 in front, and the other waiters keep their
    // order.
    for (KThread* x = best->wl.next; x; x = x->wl.next)
        if (x->prio < best->prio) best = x;
    if (best == q.head) return;
    q.Remove(best);
    q.PushFront(best);
}

// A deleted mutex's control block carries this marker.
constexpr ULONG kDeletedMutex = ~Traits<KMutex>::kId;

std::atomic<bool> g_missingMutexFatal{true};
// Guards g_missingMutexSaid, both its allocation and its contents.
std::mutex g_missingMutexMtx;
std::set<const void*>* g_missingMutexSaid = nullptr;  // control blocks reported

// A get or put on a mutex that was never created (a lock nobody set up, or
// whose create failed, as before the kernel runs) is the caller's fault: it
// is reported loudly instead of passing as a lock that silently does
// nothing, as a fatal error that ends the run unless the host asked for a
// line instead (a controller run for its users keeps running, its lock doing
// nothing as before).  A deleted mutex, or one left by an earlier start of
// the kernel (which lazy creators make again on this error), answers its
// error quietly.  Called outside the kernel's lock.
UINT CheckCreated(TX_MUTEX* cb, const char* call, UINT status, const void* caller) {
    // The call's status passes through unless it is TX_MUTEX_ERROR for a control block with
    // neither marker. A block still holding the live id yet refused by the kernel was left by an
    // earlier start, so it counts as created.
    if (status != TX_MUTEX_ERROR || !cb || cb->tx_mutex_id_private == kDeletedMutex ||
        cb->tx_mutex_id_private == Traits<KMutex>::kId)
        return status;
    static const char kWhat[] = "%s on a mutex that was never created (control block %p, called from %p)";
    if (g_missingMutexFatal.load()) {
        tx_host_fatal(kWhat, call, static_cast<void*>(cb), caller);
        return status;
    }
    {
        std::lock_guard<std::mutex> g(g_missingMutexMtx);
        if (!g_missingMutexSaid) g_missingMutexSaid = new std::set<const void*>;
        // A control block already in the set is not printed again, so a loop around a dead lock
        // gives one line instead of a flood.
        if (!g_missingMutexSaid->insert(cb).second) return status;
    }
    char line[256];
    std::snprintf(line, sizeof line, kWhat, call, static_cast<void*>(cb), caller);
    std::fprintf(stderr, "kernel: error: %s; the lock does nothing\n", line);
    std::fflush(stderr);
    return status;
}

// Both AND options share the TX_AND bit, so one test covers them. With flags 0x5 and requested
// 0x6, OR matches on bit 0x4 but AND fails because 0x2 is missing. A request of 0 matches under
// AND and fails under OR.
bool Matches(ULONG flags, ULONG requested, UINT option) {
    if (option & TX_AND) return (flags & requested) == requested;
    return (flags & requested) != 0;
}

}  // namespace

namespace txk {

// Wakes the waiters whose request the current flags meet, in queue order. A waiter that consumes
// flags takes them from those behind it: with flags 0x3, a first waiter on 0x1 with OR_CLEAR
// leaves 0x2, so a second waiter on 0x1 stays queued.
void CKernel::EventsSatisfy(KEvents* g) {
    for (KThread* w = g->waiters.head; w;) {
        // Read before Remove, which takes w and its link out of the queue.
        KThread* next = w->wl.next;
        if (Matches(g->flags, w->evRequested, w->evOption)) {
            // The waiter is given the flags as they were before its own clear, so this must come
            // ahead of the next line.
            w->evActual = g->flags;
            if (w->evOption & TX_OR_CLEAR) g->flags &= ~w->evRequested;
            g->waiters.Remove(w);
            Wake(w, TX_SUCCESS);
        }
        w = next;
    }
}

}  // namespace txk

extern "C" {

// ------------------------------------------------------------- mutexes ----

UINT tx_mutex_create(TX_MUTEX* cb, const CHAR* name, UINT inherit) {
    // The checks come before the allocation, so a refused create leaves no object behind.
    Create<KMutex> c(cb);
    if (c.status) return c.status;
    if (inherit > TX_INHERIT) return TX_INHERIT_ERROR;
    KMutex* m = new KMutex;
    m->inherit = inherit == TX_INHERIT;
    Register(c.k, cb, m, name);
    return TX_SUCCESS;
}

UINT tx_mutex_delete(TX_MUTEX* cb) {
    Use<KMutex> e(cb, false, false);
    if (!e.obj) return e.status;
    CKernel* k = e.k;
    KMutex* m = e.obj;
    Unregister(k, m);
    // Waiters get TX_DELETED from their blocked get. They must leave the queue before the mutex
    // that holds it is freed.
    k->WakeAll(m->waiters, TX_DELETED);
    // The owner must drop its pointer to the mutex before the delete below. Recompute then works
    // out its priority without this mutex, which may have been raising it through inheritance.
    if (KThread* owner = m->owner) {
        EraseFrom(owner->owned, m);
        k->Recompute(owner);
    }
    delete m;
    // Lets CheckCreated tell this block from one that was never created, so a late get or put
    // returns its error without a report.
    cb->tx_mutex_id_private = kDeletedMutex;
    return e.Done(TX_SUCCESS);
}

// Takes the mutex for the calling thread, or for the initialisation context, which has no KThread
// and is recorded by ownerIsDriver instead. Ownership nests through count, so two gets need two
// puts.
static UINT MutexGet(TX_MUTEX* cb, ULONG wait) {
    Use<KMutex> e(cb, false);
    e.CancellationPoint();
    if (!e.obj) return e.status;
    CKernel* k = e.k;
    KMutex* m = e.obj;
    // Timer context is refused even when the mutex is free, since there is no thread to own it.
    if (k->m_inTimer) return wait == TX_NO_WAIT ? TX_CALLER_ERROR : TX_WAIT_ERROR;
    KThread* me = e.Caller();
    bool free = !m->owner && !m->ownerIsDriver;
    if (!me) {  // initialisation context
        // Initialisation code can take a free mutex or nest on its own, but one owned by a thread
        // is out of reach because this context can't block.
        if (free || m->ownerIsDriver) {
            m->ownerIsDriver = true;
            ++m->count;
            return TX_SUCCESS;
        }
        return NoBlock(wait, TX_NOT_AVAILABLE);
    }
    if (free) {
        m->owner = me;
        m->count = 1;
        me->owned.push_back(m);
        return e.Done(TX_SUCCESS);
    }
    if (m->owner == me) {
        ++m->count;
        return e.Done(TX_SUCCESS);
    }
    if (wait == TX_NO_WAIT) return TX_NOT_AVAILABLE;
    // Queue first, so the owner's priority is recomputed with this waiter already in place. The
    // owner is null when the initialisation context holds the mutex, and then there is no thread
    // to raise.
    m->waiters.PushBack(me);
    if (m->inherit && m->owner) k->Recompute(m->owner);
    // Nothing here sets the owner after the wait, so a successful return relies on the releasing
    // side having made this thread the owner.
    return k->Block(e.self, e.lk, TX_MUTEX_SUSP, kWaitMutex, m, wait);
}

UINT tx_mutex_get(TX_MUTEX* cb, ULONG wait) {
    // MutexGet runs to its end before CheckCreated is entered, so its kernel entry is already over
    // when a report is made. The return address is taken in this exported function so that it
    // points at the application's call.
    return CheckCreated(cb, "tx_mutex_get", MutexGet(cb, wait), __builtin_return_address(0));
}

static UINT MutexPut(TX_MUTEX* cb) {
    Use<KMutex> e(cb, false, false);
    if (!e.obj) return e.status;
    CKernel* k = e.k;
    KMutex* m = e.obj;
    KThread* me = e.Caller();
    if (!me) {
        if (!m->ownerIsDriver) return TX_NOT_OWNED;
        // The last put of a nested set releases: a count of 2 goes to 1 and keeps the lock, and
        // the next put reaches 0 and hands over.
        if (--m->count == 0) k->MutexHandOver(m);
        return TX_SUCCESS;
    }
    if (m->owner != me) return TX_NOT_OWNED;
    if (--m->count) return e.Done(TX_SUCCESS);
    // The mutex leaves the owned list and passes on before Recompute, so the caller's priority no
    // longer reflects the waiters of a lock it has given up.
    EraseFrom(me->owned, m);
    k->MutexHandOver(m);
    k->Recompute(me);
    return e.Done(TX_SUCCESS);
}

UINT tx_mutex_put(TX_MUTEX* cb) {
    return CheckCreated(cb, "tx_mutex_put", MutexPut(cb), __builtin_return_address(0));
}

UINT tx_mutex_prioritize(TX_MUTEX* cb) {
    Use<KMutex> e(cb);
    if (!e.obj) return e.status;
    Prioritize(e.obj->waiters);
    return TX_SUCCESS;
}

UINT tx_mutex_info_get(TX_MUTEX* cb, CHAR** name, ULONG* count, TX_THREAD** owner, TX_THREAD** first_suspended,
                       ULONG* suspended_count, TX_MUTEX** next_mutex) {
    Use<KMutex> e(cb);
    if (!e.obj) return e.status;
    KMutex* m = e.obj;
    if (name) *name = const_cast<CHAR*>(m->name);
    if (count) *count = m->count;
    if (owner) *owner = m->owner ? m->owner->cb : nullptr;
    WaitInfo(m->waiters, first_suspended, suspended_count);
    if (next_mutex) *next_mutex = NextCreated(e.k, m);
    return TX_SUCCESS;
}

void tx_host_set_missing_mutex_fatal(int fatal) { g_missingMutexFatal.store(fatal != 0); }

TX_MUTEX* tx_mutex_created_first(VOID) { return CreatedFirst<KMutex>(); }
ULONG tx_mutex_created_count(VOID) { return CreatedCount<KMutex>(); }

// ---------------------------------------------------------- semaphores ----

UINT tx_semaphore_create(TX_SEMAPHORE* cb, const CHAR* name, ULONG initial_count) {
    Create<KSemaphore> c(cb);
    if (c.status) return c.status;
    KSemaphore* s = new KSemaphore;
    s->count = initial_count;
    Register(c.k, cb, s, name);
    return TX_SUCCESS;
}

UINT tx_semaphore_delete(TX_SEMAPHORE* cb) { return DeleteObject<KSemaphore>(cb); }

// Takes an instance at once or waits for one. A put that finds a waiter gives it the instance
// directly, so count is not decremented after Block returns.
UINT tx_semaphore_get(TX_SEMAPHORE* cb, ULONG wait) {
    Use<KSemaphore> e(cb);
    e.CancellationPoint();
    if (!e.obj) return e.status;
    KSemaphore* s = e.obj;
    if (s->count) {
        --s->count;
        return e.Done(TX_SUCCESS);
    }
    if (!e.CanBlock() || wait == TX_NO_WAIT) return NoBlock(wait, TX_NO_INSTANCE);
    s->waiters.PushBack(e.Caller());
    return e.k->Block(e.self, e.lk, TX_SEMAPHORE_SUSP, kWaitSemaphore, s, wait);
}

static UINT SemaphorePut(TX_SEMAPHORE* cb, bool ceilinged, ULONG ceiling) {
    Use<KSemaphore> e(cb);
    if (!e.obj) return e.status;
    KSemaphore* s = e.obj;
    if (ceilinged && ceiling == 0) return TX_INVALID_CEILING;
    // With a waiter present the count stays as it is, and the ceiling is not consulted because
    // nothing is added.
    if (!s->waiters.Empty()) {
        KThread* w = s->waiters.head;
        s->waiters.Remove(w);
        e.k->Wake(w, TX_SUCCESS);
        return e.Done(TX_SUCCESS);
    }
    // With a ceiling of 2, a put at count 1 raises it to 2 and the next one is refused.
    if (ceilinged && s->count >= ceiling) return TX_CEILING_EXCEEDED;
    ++s->count;  // wraps at 2^32 like the board's counter
    return e.Done(TX_SUCCESS);
}

UINT tx_semaphore_put(TX_SEMAPHORE* cb) { return SemaphorePut(cb, false, 0); }
UINT tx_semaphore_ceiling_put(TX_SEMAPHORE* cb, ULONG ceiling) { return SemaphorePut(cb, true, ceiling); }

UINT tx_semaphore_prioritize(TX_SEMAPHORE* cb) {
    Use<KSemaphore> e(cb);
    if (!e.obj) return e.status;
    Prioritize(e.obj->waiters);
    return TX_SUCCESS;
}

UINT tx_semaphore_info_get(TX_SEMAPHORE* cb, CHAR** name, ULONG* current_value, TX_THREAD** first_suspended,
                           ULONG* suspended_count, TX_SEMAPHORE** next_semaphore) {
    Use<KSemaphore> e(cb);
    if (!e.obj) return e.status;
    if (name) *name = const_cast<CHAR*>(e.obj->name);
    if (current_value) *current_value = e.obj->count;
    WaitInfo(e.obj->waiters, first_suspended, suspended_count);
    if (next_semaphore) *next_semaphore = NextCreated(e.k, e.obj);
    return TX_SUCCESS;
}

TX_SEMAPHORE* tx_semaphore_created_first(VOID) { return CreatedFirst<KSemaphore>(); }
ULONG tx_semaphore_created_count(VOID) { return CreatedCount<KSemaphore>(); }

// ---------------------------------------------------------- event flags ----

UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP* cb, const CHAR* name) {
    Create<KEvents> c(cb);
    if (c.status) return c.status;
    Register(c.k, cb, new KEvents, name);
    return TX_SUCCESS;
}

UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP* cb) { return DeleteObject<KEvents>(cb); }

UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP* cb, ULONG flags, UINT option) {
    Use<KEvents> e(cb);
    if (!e.obj) return e.status;
    KEvents* g = e.obj;
    // TX_AND can only clear bits, for example 0x7 with 0x5 leaves 0x5. Clearing can't satisfy a
    // waiter, so the queue is not scanned.
    if (option == TX_AND) {
        g->flags &= flags;
        return e.Done(TX_SUCCESS);
    }
    // Compared for equality, so the clearing options that a get accepts are refused here.
    if (option != TX_OR) return TX_OPTION_ERROR;
    g->flags |= flags;
    e.k->EventsSatisfy(g);
    return e.Done(TX_SUCCESS);
}

UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP* cb, ULONG requested, UINT option, ULONG* actual, ULONG wait) {
    Use<KEvents> e(cb);
    e.CancellationPoint();
    if (!e.obj) return e.status;
    KEvents* g = e.obj;
    if (!actual) return TX_PTR_ERROR;
    if (option > TX_AND_CLEAR) return TX_OPTION_ERROR;
    if (Matches(g->flags, requested, option)) {
        *actual = g->flags;
        // Clears the requested bits after they were reported, and leaves the others: flags 0x7
        // with 0x3 requested become 0x4.
        if (option & TX_OR_CLEAR) g->flags &= ~requested;
        return e.Done(TX_SUCCESS);
    }
    *actual = g->flags;
    // The caller has already received the current flags through actual, even when the call fails
    // here.
    if (!e.CanBlock() || wait == TX_NO_WAIT) return NoBlock(wait, TX_NO_EVENTS);
    KThread* me = e.Caller();
    // EventsSatisfy reads the request from the thread, so it must be stored before the thread
    // blocks.
    me->evRequested = requested;
    me->evOption = option;
    g->waiters.PushBack(me);
    UINT st = e.k->Block(e.self, e.lk, TX_EVENT_FLAG, kWaitEvents, g, wait);
    *actual = me->evActual;
    return st;
}

UINT tx_event_flags_info_get(TX_EVENT_FLAGS_GROUP* cb, CHAR** name, ULONG* current_flags,
                             TX_THREAD** first_suspended, ULONG* suspended_count, TX_EVENT_FLAGS_GROUP** next_group) {
    Use<KEvents> e(cb);
    if (!e.obj) return e.status;
    if (name) *name = const_cast<CHAR*>(e.obj->name);
    if (current_flags) *current_flags = e.obj->flags;
    WaitInfo(e.obj->waiters, first_suspended, suspended_count);
    if (next_group) *next_group = NextCreated(e.k, e.obj);
    return TX_SUCCESS;
}

TX_EVENT_FLAGS_GROUP* tx_event_flags_created_first(VOID) { return CreatedFirst<KEvents>(); }
ULONG tx_event_flags_created_count(VOID) { return CreatedCount<KEvents>(); }

}  // extern "C"
