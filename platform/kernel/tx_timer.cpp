// Application timers and the tick clock.
#include "KernelCore.h"

using namespace txk;

namespace {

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
    Create<KTimer> c(cb);
    if (c.status) return c.status;
    if (!fn) return TX_PTR_ERROR;
    if (initial_ticks == 0) return TX_TICK_ERROR;
    if (auto_activate > TX_AUTO_ACTIVATE) return TX_ACTIVATE_ERROR;
    KTimer* tm = new KTimer;
    tm->fn = fn;
    tm->arg = input;
    tm->initial = tm->remaining = initial_ticks;
    tm->resched = reschedule_ticks;
    Register(c.k, cb, tm, name);
    if (auto_activate == TX_AUTO_ACTIVATE) c.k->ArmTimer(tm, c.k->NowTick() + initial_ticks);
    return TX_SUCCESS;
}

UINT tx_timer_delete(TX_TIMER* cb) {
    Use<KTimer> u(cb, false, false);
    if (!u.obj) return u.status;
    if (u.obj->armed) u.k->Disarm(u.obj->key);
    Unregister(u.k, u.obj);
    delete u.obj;
    return TX_SUCCESS;
}

// A deactivated timer resumes with the ticks it had left; one that expired
// (one-shot) or was changed starts again from its initial ticks.
UINT tx_timer_activate(TX_TIMER* cb) {
    Use<KTimer> u(cb);
    if (!u.obj) return u.status;
    KTimer* tm = u.obj;
    if (tm->armed) return TX_ACTIVATE_ERROR;
    u.k->ArmTimer(tm, u.k->NowTick() + (tm->remaining ? tm->remaining : tm->initial));
    return TX_SUCCESS;
}

UINT tx_timer_deactivate(TX_TIMER* cb) {
    Use<KTimer> u(cb);
    if (!u.obj) return u.status;
    KTimer* tm = u.obj;
    if (tm->armed) {
        tm->remaining = Remaining(u.k, tm);
        u.k->Disarm(tm->key);
        tm->armed = false;
    }
    return TX_SUCCESS;
}

// Only an inactive timer can be changed; an active one keeps its schedule
// and the call says so.
UINT tx_timer_change(TX_TIMER* cb, ULONG initial_ticks, ULONG reschedule_ticks) {
    Use<KTimer> u(cb);
    if (!u.obj) return u.status;
    if (initial_ticks == 0) return TX_TICK_ERROR;
    if (u.obj->armed) return TX_ACTIVATE_ERROR;
    u.obj->initial = u.obj->remaining = initial_ticks;
    u.obj->resched = reschedule_ticks;
    return TX_SUCCESS;
}

UINT tx_timer_info_get(TX_TIMER* cb, CHAR** name, UINT* active, ULONG* remaining_ticks, ULONG* reschedule_ticks,
                       TX_TIMER** next_timer) {
    Use<KTimer> u(cb);
    if (!u.obj) return u.status;
    if (name) *name = const_cast<CHAR*>(u.obj->name);
    if (active) *active = u.obj->armed ? TX_TRUE : TX_FALSE;
    if (remaining_ticks) *remaining_ticks = Remaining(u.k, u.obj);
    if (reschedule_ticks) *reschedule_ticks = u.obj->resched;
    if (next_timer) *next_timer = NextCreated(u.k, u.obj);
    return TX_SUCCESS;
}

TX_TIMER* tx_timer_created_first(VOID) { return CreatedFirst<KTimer>(); }
ULONG tx_timer_created_count(VOID) { return CreatedCount<KTimer>(); }

ULONG tx_time_get(VOID) {
    Enter e(false);  // a read of the clock is not a return to the kernel
    e.CancellationPoint();  // a thread may poll the clock
    if (!e.ok) return 0;
    return e.k->ReadClock(e.self, e.lk);
}

VOID tx_time_set(ULONG new_time) {
    Enter e;
    if (!e.ok) return;
    e.k->m_tickOffset = new_time - static_cast<ULONG>(e.k->NowTick());
}

}  // extern "C"
