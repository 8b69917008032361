// Mutexes, counting semaphores and event-flag groups.
#include "KernelCore.h"

#include <algorithm>

using namespace txk;

namespace {

KMutex* FindMutex(const CKernel* k, TX_MUTEX* cb) {
    if (!cb || cb->tx_mutex_id_private != kMutexId || cb->tx_mutex_gen_private != k->m_gen) return nullptr;
    return static_cast<KMutex*>(cb->tx_mutex_impl);
}

KSemaphore* FindSemaphore(const CKernel* k, TX_SEMAPHORE* cb) {
    if (!cb || cb->tx_semaphore_id_private != kSemaphoreId || cb->tx_semaphore_gen_private != k->m_gen) return nullptr;
    return static_cast<KSemaphore*>(cb->tx_semaphore_impl);
}

KEvents* FindGroup(const CKernel* k, TX_EVENT_FLAGS_GROUP* cb) {
    if (!cb || cb->tx_event_flags_group_id_private != kEventsId || cb->tx_event_flags_group_gen_private != k->m_gen)
        return nullptr;
    return static_cast<KEvents*>(cb->tx_event_flags_group_impl);
}

// Creation and deletion belong to initialisation and threads.
bool CreatorContext(const Enter& e) { return e.ok && !e.k->InIsr() && !e.k->m_inTimer; }

// Status of a wait that cannot block here (no wait, or not a thread).
UINT NoBlock(ULONG wait, UINT unavailable) {
    return wait == TX_NO_WAIT ? unavailable : TX_WAIT_ERROR;
}

void WakeAll(CKernel* k, WaitQueue& q, UINT status) {
    while (!q.Empty()) {
        KThread* w = q.head;
        q.Remove(w);
        k->Wake(w, status);
    }
}

// Moves the highest-priority waiter (first of equals) to the front.
void Prioritize(WaitQueue& q) {
    if (!q.head) return;
    KThread* best = q.head;
    for (KThread* x = best->wl.next; x; x = x->wl.next)
        if (x->prio < best->prio) best = x;
    if (best == q.head) return;
    q.Remove(best);
    q.PushFront(best);
}

bool Matches(ULONG flags, ULONG requested, UINT option) {
    if (option & TX_AND) return (flags & requested) == requested;
    return (flags & requested) != 0;
}

}  // namespace

namespace txk {

void CKernel::EventsSatisfy(KEvents* g) {
    for (KThread* w = g->waiters.head; w;) {
        KThread* next = w->wl.next;
        if (Matches(g->flags, w->evRequested, w->evOption)) {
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
    Enter e;
    if (!CreatorContext(e)) return TX_CALLER_ERROR;
    if (!cb || FindMutex(e.k, cb)) return TX_MUTEX_ERROR;
    if (inherit > TX_INHERIT) return TX_INHERIT_ERROR;
    KMutex* m = new KMutex;
    m->cb = cb;
    m->name = name ? name : "";
    m->inherit = inherit == TX_INHERIT;
    cb->tx_mutex_id_private = kMutexId;
    cb->tx_mutex_gen_private = e.k->m_gen;
    cb->tx_mutex_name = const_cast<CHAR*>(m->name);
    cb->tx_mutex_impl = m;
    e.k->m_mutexes.push_back(m);
    return TX_SUCCESS;
}

UINT tx_mutex_delete(TX_MUTEX* cb) {
    Enter e;
    if (!CreatorContext(e)) return TX_CALLER_ERROR;
    CKernel* k = e.k;
    KMutex* m = FindMutex(k, cb);
    if (!m) return TX_MUTEX_ERROR;
    cb->tx_mutex_id_private = 0;
    cb->tx_mutex_impl = nullptr;
    EraseFrom(k->m_mutexes, m);
    WakeAll(k, m->waiters, TX_DELETED);
    if (KThread* owner = m->owner) {
        EraseFrom(owner->owned, m);
        k->Recompute(owner);
    }
    delete m;
    return e.Done(TX_SUCCESS);
}

UINT tx_mutex_get(TX_MUTEX* cb, ULONG wait) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    CKernel* k = e.k;
    KMutex* m = FindMutex(k, cb);
    if (!m) return TX_MUTEX_ERROR;
    if (k->InIsr()) return TX_CALLER_ERROR;
    if (k->m_inTimer) return wait == TX_NO_WAIT ? TX_CALLER_ERROR : TX_WAIT_ERROR;
    KThread* me = e.Caller();
    bool free = !m->owner && !m->ownerIsDriver;
    if (!me) {  // initialisation context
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
    m->waiters.PushBack(me);
    if (m->inherit && m->owner) k->Recompute(m->owner);
    return k->Block(e.self, e.lk, TX_MUTEX_SUSP, kWaitMutex, m, wait);
}

UINT tx_mutex_put(TX_MUTEX* cb) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    CKernel* k = e.k;
    KMutex* m = FindMutex(k, cb);
    if (!m) return TX_MUTEX_ERROR;
    if (k->InIsr() || k->m_inTimer) return TX_CALLER_ERROR;
    KThread* me = e.Caller();
    if (!me) {
        if (!m->ownerIsDriver) return TX_NOT_OWNED;
        if (--m->count == 0) k->MutexHandOver(m);
        return TX_SUCCESS;
    }
    if (m->owner != me) return TX_NOT_OWNED;
    if (--m->count) return e.Done(TX_SUCCESS);
    EraseFrom(me->owned, m);
    k->MutexHandOver(m);
    k->Recompute(me);
    return e.Done(TX_SUCCESS);
}

UINT tx_mutex_prioritize(TX_MUTEX* cb) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KMutex* m = FindMutex(e.k, cb);
    if (!m) return TX_MUTEX_ERROR;
    Prioritize(m->waiters);
    return TX_SUCCESS;
}

UINT tx_mutex_info_get(TX_MUTEX* cb, CHAR** name, ULONG* count, TX_THREAD** owner, TX_THREAD** first_suspended,
                       ULONG* suspended_count, TX_MUTEX** next_mutex) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KMutex* m = FindMutex(e.k, cb);
    if (!m) return TX_MUTEX_ERROR;
    if (name) *name = const_cast<CHAR*>(m->name);
    if (count) *count = m->count;
    if (owner) *owner = m->owner ? m->owner->cb : nullptr;
    if (first_suspended) *first_suspended = m->waiters.head ? m->waiters.head->cb : nullptr;
    if (suspended_count) *suspended_count = m->waiters.count;
    if (next_mutex) *next_mutex = NextOf(e.k->m_mutexes, m)->cb;
    return TX_SUCCESS;
}

TX_MUTEX* tx_mutex_created_first(VOID) {
    Enter e;
    if (!e.ok || e.k->m_mutexes.empty()) return nullptr;
    return e.k->m_mutexes.front()->cb;
}

ULONG tx_mutex_created_count(VOID) {
    Enter e;
    return e.ok ? static_cast<ULONG>(e.k->m_mutexes.size()) : 0;
}

// ---------------------------------------------------------- semaphores ----

UINT tx_semaphore_create(TX_SEMAPHORE* cb, const CHAR* name, ULONG initial_count) {
    Enter e;
    if (!CreatorContext(e)) return TX_CALLER_ERROR;
    if (!cb || FindSemaphore(e.k, cb)) return TX_SEMAPHORE_ERROR;
    KSemaphore* s = new KSemaphore;
    s->cb = cb;
    s->name = name ? name : "";
    s->count = initial_count;
    cb->tx_semaphore_id_private = kSemaphoreId;
    cb->tx_semaphore_gen_private = e.k->m_gen;
    cb->tx_semaphore_name = const_cast<CHAR*>(s->name);
    cb->tx_semaphore_impl = s;
    e.k->m_semaphores.push_back(s);
    return TX_SUCCESS;
}

UINT tx_semaphore_delete(TX_SEMAPHORE* cb) {
    Enter e;
    if (!CreatorContext(e)) return TX_CALLER_ERROR;
    KSemaphore* s = FindSemaphore(e.k, cb);
    if (!s) return TX_SEMAPHORE_ERROR;
    cb->tx_semaphore_id_private = 0;
    cb->tx_semaphore_impl = nullptr;
    EraseFrom(e.k->m_semaphores, s);
    WakeAll(e.k, s->waiters, TX_DELETED);
    delete s;
    return e.Done(TX_SUCCESS);
}

UINT tx_semaphore_get(TX_SEMAPHORE* cb, ULONG wait) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KSemaphore* s = FindSemaphore(e.k, cb);
    if (!s) return TX_SEMAPHORE_ERROR;
    if (s->count) {
        --s->count;
        return e.Done(TX_SUCCESS);
    }
    if (!e.CanBlock() || wait == TX_NO_WAIT) return NoBlock(wait, TX_NO_INSTANCE);
    s->waiters.PushBack(e.Caller());
    return e.k->Block(e.self, e.lk, TX_SEMAPHORE_SUSP, kWaitSemaphore, s, wait);
}

static UINT SemaphorePut(TX_SEMAPHORE* cb, bool ceilinged, ULONG ceiling) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KSemaphore* s = FindSemaphore(e.k, cb);
    if (!s) return TX_SEMAPHORE_ERROR;
    if (ceilinged && ceiling == 0) return TX_INVALID_CEILING;
    if (!s->waiters.Empty()) {
        KThread* w = s->waiters.head;
        s->waiters.Remove(w);
        e.k->Wake(w, TX_SUCCESS);
        return e.Done(TX_SUCCESS);
    }
    if (ceilinged && s->count >= ceiling) return TX_CEILING_EXCEEDED;
    ++s->count;  // wraps at 2^32 like the board's counter
    return e.Done(TX_SUCCESS);
}

UINT tx_semaphore_put(TX_SEMAPHORE* cb) { return SemaphorePut(cb, false, 0); }
UINT tx_semaphore_ceiling_put(TX_SEMAPHORE* cb, ULONG ceiling) { return SemaphorePut(cb, true, ceiling); }

UINT tx_semaphore_prioritize(TX_SEMAPHORE* cb) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KSemaphore* s = FindSemaphore(e.k, cb);
    if (!s) return TX_SEMAPHORE_ERROR;
    Prioritize(s->waiters);
    return TX_SUCCESS;
}

UINT tx_semaphore_info_get(TX_SEMAPHORE* cb, CHAR** name, ULONG* current_value, TX_THREAD** first_suspended,
                           ULONG* suspended_count, TX_SEMAPHORE** next_semaphore) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KSemaphore* s = FindSemaphore(e.k, cb);
    if (!s) return TX_SEMAPHORE_ERROR;
    if (name) *name = const_cast<CHAR*>(s->name);
    if (current_value) *current_value = s->count;
    if (first_suspended) *first_suspended = s->waiters.head ? s->waiters.head->cb : nullptr;
    if (suspended_count) *suspended_count = s->waiters.count;
    if (next_semaphore) *next_semaphore = NextOf(e.k->m_semaphores, s)->cb;
    return TX_SUCCESS;
}

TX_SEMAPHORE* tx_semaphore_created_first(VOID) {
    Enter e;
    if (!e.ok || e.k->m_semaphores.empty()) return nullptr;
    return e.k->m_semaphores.front()->cb;
}

ULONG tx_semaphore_created_count(VOID) {
    Enter e;
    return e.ok ? static_cast<ULONG>(e.k->m_semaphores.size()) : 0;
}

// ---------------------------------------------------------- event flags ----

UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP* cb, const CHAR* name) {
    Enter e;
    if (!CreatorContext(e)) return TX_CALLER_ERROR;
    if (!cb || FindGroup(e.k, cb)) return TX_GROUP_ERROR;
    KEvents* g = new KEvents;
    g->cb = cb;
    g->name = name ? name : "";
    cb->tx_event_flags_group_id_private = kEventsId;
    cb->tx_event_flags_group_gen_private = e.k->m_gen;
    cb->tx_event_flags_group_name = const_cast<CHAR*>(g->name);
    cb->tx_event_flags_group_impl = g;
    e.k->m_groups.push_back(g);
    return TX_SUCCESS;
}

UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP* cb) {
    Enter e;
    if (!CreatorContext(e)) return TX_CALLER_ERROR;
    KEvents* g = FindGroup(e.k, cb);
    if (!g) return TX_GROUP_ERROR;
    cb->tx_event_flags_group_id_private = 0;
    cb->tx_event_flags_group_impl = nullptr;
    EraseFrom(e.k->m_groups, g);
    WakeAll(e.k, g->waiters, TX_DELETED);
    delete g;
    return e.Done(TX_SUCCESS);
}

UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP* cb, ULONG flags, UINT option) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KEvents* g = FindGroup(e.k, cb);
    if (!g) return TX_GROUP_ERROR;
    if (option == TX_AND) {
        g->flags &= flags;
        return e.Done(TX_SUCCESS);
    }
    if (option != TX_OR) return TX_OPTION_ERROR;
    g->flags |= flags;
    e.k->EventsSatisfy(g);
    return e.Done(TX_SUCCESS);
}

UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP* cb, ULONG requested, UINT option, ULONG* actual, ULONG wait) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KEvents* g = FindGroup(e.k, cb);
    if (!g) return TX_GROUP_ERROR;
    if (!actual) return TX_PTR_ERROR;
    if (option > TX_AND_CLEAR) return TX_OPTION_ERROR;
    if (Matches(g->flags, requested, option)) {
        *actual = g->flags;
        if (option & TX_OR_CLEAR) g->flags &= ~requested;
        return e.Done(TX_SUCCESS);
    }
    *actual = g->flags;
    if (!e.CanBlock() || wait == TX_NO_WAIT) return NoBlock(wait, TX_NO_EVENTS);
    KThread* me = e.Caller();
    me->evRequested = requested;
    me->evOption = option;
    g->waiters.PushBack(me);
    UINT st = e.k->Block(e.self, e.lk, TX_EVENT_FLAG, kWaitEvents, g, wait);
    *actual = me->evActual;
    return st;
}

UINT tx_event_flags_info_get(TX_EVENT_FLAGS_GROUP* cb, CHAR** name, ULONG* current_flags,
                             TX_THREAD** first_suspended, ULONG* suspended_count, TX_EVENT_FLAGS_GROUP** next_group) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KEvents* g = FindGroup(e.k, cb);
    if (!g) return TX_GROUP_ERROR;
    if (name) *name = const_cast<CHAR*>(g->name);
    if (current_flags) *current_flags = g->flags;
    if (first_suspended) *first_suspended = g->waiters.head ? g->waiters.head->cb : nullptr;
    if (suspended_count) *suspended_count = g->waiters.count;
    if (next_group) *next_group = NextOf(e.k->m_groups, g)->cb;
    return TX_SUCCESS;
}

TX_EVENT_FLAGS_GROUP* tx_event_flags_created_first(VOID) {
    Enter e;
    if (!e.ok || e.k->m_groups.empty()) return nullptr;
    return e.k->m_groups.front()->cb;
}

ULONG tx_event_flags_created_count(VOID) {
    Enter e;
    return e.ok ? static_cast<ULONG>(e.k->m_groups.size()) : 0;
}

}  // extern "C"
