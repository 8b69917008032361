// Application timers and the tick clock.
#include "KernelCore.h"

using namespace txk;

namespace {

KTimer* FindTimer(const CKernel* k, TX_TIMER* cb) {
    if (!cb || cb->tx_timer_id_private != kTimerId || cb->tx_timer_gen_private != k->m_gen) return nullptr;
    return static_cast<KTimer*>(cb->tx_timer_impl);
}

ULONG Remaining(const CKernel* k, const KTimer* tm) {
    if (!tm->armed) return tm->remaining;
    uint64_t fire = tm->key.first / kTickNs;
    uint64_t now = k->CurTick();
    return fire > now ? static_cast<ULONG>(fire - now) : 1;
}

}  // namespace

extern "C" {

UINT tx_timer_create(TX_TIMER* cb, const CHAR* name, TX_TIMER_EXPIRY fn, ULONG_PTR input, ULONG initial_ticks,
                     ULONG reschedule_ticks, UINT auto_activate) {
    Enter e;
    if (!e.ok || e.k->InIsr()) return TX_CALLER_ERROR;
    if (!cb || FindTimer(e.k, cb)) return TX_TIMER_ERROR;
    if (!fn) return TX_PTR_ERROR;
    if (initial_ticks == 0) return TX_TICK_ERROR;
    if (auto_activate > TX_AUTO_ACTIVATE) return TX_ACTIVATE_ERROR;
    KTimer* tm = new KTimer;
    tm->cb = cb;
    tm->name = name ? name : "";
    tm->fn = fn;
    tm->arg = input;
    tm->initial = tm->remaining = initial_ticks;
    tm->resched = reschedule_ticks;
    cb->tx_timer_id_private = kTimerId;
    cb->tx_timer_gen_private = e.k->m_gen;
    cb->tx_timer_name = const_cast<CHAR*>(tm->name);
    cb->tx_timer_impl = tm;
    e.k->m_timers.push_back(tm);
    if (auto_activate == TX_AUTO_ACTIVATE) e.k->ArmTimer(tm, e.k->CurTick() + initial_ticks);
    return TX_SUCCESS;
}

UINT tx_timer_delete(TX_TIMER* cb) {
    Enter e;
    if (!e.ok || e.k->InIsr()) return TX_CALLER_ERROR;
    KTimer* tm = FindTimer(e.k, cb);
    if (!tm) return TX_TIMER_ERROR;
    if (tm->armed) e.k->Disarm(tm->key);
    cb->tx_timer_id_private = 0;
    cb->tx_timer_impl = nullptr;
    EraseFrom(e.k->m_timers, tm);
    delete tm;
    return TX_SUCCESS;
}

// A deactivated timer resumes with the ticks it had left; one that expired
// (one-shot) or was changed starts again from its initial ticks.
UINT tx_timer_activate(TX_TIMER* cb) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KTimer* tm = FindTimer(e.k, cb);
    if (!tm) return TX_TIMER_ERROR;
    if (tm->armed) return TX_ACTIVATE_ERROR;
    e.k->ArmTimer(tm, e.k->CurTick() + (tm->remaining ? tm->remaining : tm->initial));
    return TX_SUCCESS;
}

UINT tx_timer_deactivate(TX_TIMER* cb) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KTimer* tm = FindTimer(e.k, cb);
    if (!tm) return TX_TIMER_ERROR;
    if (tm->armed) {
        tm->remaining = Remaining(e.k, tm);
        e.k->Disarm(tm->key);
        tm->armed = false;
    }
    return TX_SUCCESS;
}

// Only an inactive timer can be changed; an active one keeps its schedule
// and the call says so.
UINT tx_timer_change(TX_TIMER* cb, ULONG initial_ticks, ULONG reschedule_ticks) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KTimer* tm = FindTimer(e.k, cb);
    if (!tm) return TX_TIMER_ERROR;
    if (initial_ticks == 0) return TX_TICK_ERROR;
    if (tm->armed) return TX_ACTIVATE_ERROR;
    tm->initial = tm->remaining = initial_ticks;
    tm->resched = reschedule_ticks;
    return TX_SUCCESS;
}

UINT tx_timer_info_get(TX_TIMER* cb, CHAR** name, UINT* active, ULONG* remaining_ticks, ULONG* reschedule_ticks,
                       TX_TIMER** next_timer) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    KTimer* tm = FindTimer(e.k, cb);
    if (!tm) return TX_TIMER_ERROR;
    if (name) *name = const_cast<CHAR*>(tm->name);
    if (active) *active = tm->armed ? TX_TRUE : TX_FALSE;
    if (remaining_ticks) *remaining_ticks = Remaining(e.k, tm);
    if (reschedule_ticks) *reschedule_ticks = tm->resched;
    if (next_timer) *next_timer = NextOf(e.k->m_timers, tm)->cb;
    return TX_SUCCESS;
}

TX_TIMER* tx_timer_created_first(VOID) {
    Enter e;
    if (!e.ok || e.k->m_timers.empty()) return nullptr;
    return e.k->m_timers.front()->cb;
}

ULONG tx_timer_created_count(VOID) {
    Enter e;
    return e.ok ? static_cast<ULONG>(e.k->m_timers.size()) : 0;
}

ULONG tx_time_get(VOID) {
    Enter e;
    if (!e.ok) return 0;
    return static_cast<ULONG>(e.k->CurTick()) + e.k->m_tickOffset;
}

VOID tx_time_set(ULONG new_time) {
    Enter e;
    if (!e.ok) return;
    e.k->m_tickOffset = new_time - static_cast<ULONG>(e.k->CurTick());
}

}  // extern "C"
