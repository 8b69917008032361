// The kernel core: one CPU token handed between host threads, the ready
// queues, the two clocks, interrupt and timer dispatch, runs and shutdown.
#include "KernelCore.h"

#include "COwnTime.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

namespace txk {

thread_local Ctx* t_ctx = nullptr;

namespace {

std::mutex g_globMtx;                 // guards g_kernel for other host threads
CKernel* g_kernel = nullptr;
ULONG g_gen = 0;
std::vector<CKernel*> g_abandoned;    // kept alive: a host thread could not be joined
std::atomic<TX_HOST_FATAL_FN> g_fatalFn{nullptr};
std::atomic<TX_HOST_CLOCK_HOLD_FN> g_clockHoldFn{nullptr};
TX_HOST_CONFIG g_enterCfg;
bool g_enterCfgSet = false;
std::atomic<int> g_lastResult{0};

constexpr size_t kDefaultMemory = 2u << 20;
constexpr unsigned kDefaultWallLimitMs = 10000;
constexpr size_t kMinHostStack = 2u << 20;
// While the clock is held, the idle driver looks again this often whether
// the hold still stands.
constexpr uint64_t kHoldStepNs = 10000000ull;

// Virtual time: a peer outside the process is in mid-exchange (see
// tx_host_set_clock_hold).
bool ClockHeld() {
    TX_HOST_CLOCK_HOLD_FN fn = g_clockHoldFn.load(std::memory_order_relaxed);
    return fn && fn() != 0;
}

void Report(const std::string& msg) {
    TX_HOST_FATAL_FN fn = g_fatalFn.load();
    if (fn)
        fn(msg.c_str());
    else
        std::fprintf(stderr, "kernel: %s\n", msg.c_str());
}

// Something a person running the kernel should know that is no fault: on
// standard error, never to the fatal reporter.
void Notice(const char* msg) {
    std::fprintf(stderr, "kernel: %s\n", msg);
    std::fflush(stderr);
}

// A kernel thread's stack that is being unwound (terminated, reset, deleted
// or shut down) and meets a frame that must not throw ends here instead of
// in the process's end: the thread counts as gone and its host thread parks
// for good, holding nothing.  Anything else goes to the handler that was
// there before.
std::terminate_handler g_previousTerminate = nullptr;

[[noreturn]] void ParkOnTerminate() {
    Ctx* c = t_ctx;
    if (c && c->thread && c->unwinding) {
        CKernel* k = c->k;
        char name[64] = "";
        {
            std::lock_guard<std::mutex> lk(k->m_mtx);
            std::snprintf(name, sizeof name, "%s", c->thread->name ? c->thread->name : "");
        }
        // Kept for good without a word, a parked thread's host thread and
        // stack would be a leak nobody could see.  Said before the thread
        // counts as gone: whoever waits for its end (a terminate, a reset, a
        // delete, the shutdown) goes on with the line already out, not in
        // the midst of what follows.
        std::fprintf(stderr,
                     "kernel: thread \"%s\" parked for good: its stack could not unwind (its host thread and "
                     "stack stay until the process ends)\n",
                     name);
        std::fflush(stderr);
        {
            std::lock_guard<std::mutex> lk(k->m_mtx);
            c->parked = true;
            c->exited = true;
            k->m_exitCv.notify_all();
        }
        t_ctx = nullptr;
        for (;;) pause();
    }
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

void InstallTerminateHandler() {
    static std::once_flag once;
    std::call_once(once, [] { g_previousTerminate = std::set_terminate(ParkOnTerminate); });
}

void* ThreadMain(void* p) {
    Ctx* c = static_cast<Ctx*>(p);
    t_ctx = c;
    pthread_getcpuclockid(pthread_self(), &c->cpuClock);
    c->tid = static_cast<long>(syscall(SYS_gettid));
    CKernel* k = c->k;
    try {
        {
            std::unique_lock<std::mutex> lk(k->m_mtx);
            k->WaitToken(c, lk);
        }
        KThread* t = c->thread;
        k->NoteReturn(c);  // its first run begins
        t->entry(t->arg);
        k->NoteReturn(c);  // its last run ends
        std::unique_lock<std::mutex> lk(k->m_mtx);
        if (c->unwind || k->m_dead) {
            lk.unlock();
            ThrowUnwind(c);
        }
        k->ReleaseMutexes(t);
        k->Unready(t);
        t->state = TX_COMPLETED;
        Ctx* next = k->Decide(c, lk);
        k->GiveToken(next);
        c->exited = true;
        k->m_exitCv.notify_all();
    } catch (Unwind&) {
        std::unique_lock<std::mutex> lk(k->m_mtx);
        c->exited = true;
        k->m_exitCv.notify_all();
    }
    return nullptr;
}

}  // namespace

namespace {
// Nonzero when t_ctx is the driver context of the boot with this generation.
thread_local ULONG t_driverGen = 0;
}  // namespace

void SetDriverCtx(CKernel* k) {
    t_ctx = &k->m_driver;
    t_driverGen = k->m_gen;
}

Ctx* SelfCtx() {
    if (!t_ctx || !t_driverGen) return t_ctx;  // a kernel thread's own context, or none
    std::lock_guard<std::mutex> g(g_globMtx);
    if (!g_kernel || g_kernel->m_gen != t_driverGen) {  // that kernel was shut down
        t_ctx = nullptr;
        t_driverGen = 0;
    }
    return t_ctx;
}

CKernel* CurrentKernel() {
    std::lock_guard<std::mutex> g(g_globMtx);
    return g_kernel;
}

CKernel::CKernel(const TX_HOST_CONFIG& cfg, ULONG gen) : m_cfg(cfg), m_gen(gen) {
    m_driver.k = this;
    m_token = &m_driver;
    m_wall0 = std::chrono::steady_clock::now();
    m_tickOffset = cfg.initial_ticks;
    m_memory = std::calloc(1, cfg.memory_size);
}

CKernel::~CKernel() {
    for (KThread* t : m_threads) delete t;
    for (KMutex* m : m_mutexes) delete m;
    for (KSemaphore* s : m_semaphores) delete s;
    for (KEvents* g : m_groups) delete g;
    for (KTimer* tm : m_timers) delete tm;
    for (KBytePool* p : m_bytePools) delete p;
    for (KBlockPool* p : m_blockPools) delete p;
    std::free(m_memory);
}

// ---------------------------------------------------------------- time ----

uint64_t CKernel::WallNs() const {
    auto d = std::chrono::steady_clock::now() - m_wall0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

Key CKernel::Arm(uint64_t ns, const Ev& ev) {
    Key key(ns, ++m_seq);
    m_events.emplace(key, ev);
    return key;
}

void CKernel::ArmTimeout(KThread* t, ULONG ticks) {
    Ev ev;
    ev.kind = Ev::kTimeout;
    ev.thread = t;
    t->tmoKey = Arm((NowTick() + ticks) * kTickNs, ev);
    t->tmoArmed = true;
}

void CKernel::CancelTimeout(KThread* t) {
    if (t->tmoArmed) {
        Disarm(t->tmoKey);
        t->tmoArmed = false;
    }
}

void CKernel::ArmTimer(KTimer* tm, uint64_t tick) {
    Ev ev;
    ev.kind = Ev::kTimer;
    ev.timer = tm;
    tm->key = Arm(tick * kTickNs, ev);
    tm->armed = true;
}

void CKernel::TickTo(uint64_t ns) {
    if (ns <= m_nowNs) return;
    uint64_t ticks = ns / kTickNs - m_nowNs / kTickNs;
    m_nowNs = ns;
    if (!ticks || !m_token || !m_token->thread) return;
    // Time slice of the running thread.
    KThread* t = m_token->thread;
    if (!t->inReady || !t->slice) return;
    if (t->sliceLeft > ticks) {
        t->sliceLeft -= static_cast<ULONG>(ticks);
        return;
    }
    t->sliceLeft = t->slice;
    m_ready[t->prio].Remove(t);
    m_ready[t->prio].PushBack(t);
    m_yieldThread = t;
}

void CKernel::CallIsr(TX_HOST_FN fn, void* arg, std::unique_lock<std::mutex>& lk) {
    ++m_isrDepth;
    lk.unlock();
    try {
        fn(arg);
    } catch (HostExit&) {
    }
    lk.lock();
    --m_isrDepth;
}

void CKernel::DrainIrqs(std::unique_lock<std::mutex>& lk) {
    m_irqPending = false;
    while (!m_irqs.empty()) {
        auto irq = m_irqs.front();
        m_irqs.pop_front();
        CallIsr(irq.first, irq.second, lk);
    }
}

void CKernel::Dispatch(const Key& key, const Ev& ev, std::unique_lock<std::mutex>& lk) {
    switch (ev.kind) {
    case Ev::kTimeout:
        ev.thread->tmoArmed = false;
        Timeout(ev.thread);
        break;
    case Ev::kTimer: {
        KTimer* tm = ev.timer;
        tm->armed = false;
        if (tm->resched)
            ArmTimer(tm, key.first / kTickNs + tm->resched);
        else
            tm->remaining = tm->initial;
        TX_TIMER_EXPIRY fn = tm->fn;
        ULONG_PTR arg = tm->arg;
        bool was = m_inTimer;
        m_inTimer = true;
        lk.unlock();
        try {
            fn(arg);
        } catch (HostExit&) {
        }
        lk.lock();
        m_inTimer = was;
        break;
    }
    case Ev::kHost:
        m_hostEvents.erase(ev.id);
        CallIsr(ev.fn, ev.arg, lk);
        break;
    }
}

void CKernel::AdvanceTo(uint64_t ns, std::unique_lock<std::mutex>& lk) {
    while (!m_events.empty()) {
        auto it = m_events.begin();
        if (it->first.first > ns) break;
        Key key = it->first;
        Ev ev = it->second;
        m_events.erase(it);
        TickTo(key.first);
        Dispatch(key, ev, lk);
        if (m_irqPending) DrainIrqs(lk);
        Progress();
    }
    TickTo(ns);
}

void CKernel::Service(Ctx* self, std::unique_lock<std::mutex>& lk) {
    if (m_isrDepth || m_inTimer) return;
    if (self->thread && self->thread->intPosture == TX_INT_DISABLE && self->thread->inReady) return;
    if (m_irqPending) DrainIrqs(lk);
    uint64_t now = m_cfg.virtual_time ? m_nowNs : WallNs();
    if (NextEventNs() <= now)
        AdvanceTo(now, lk);
    else
        TickTo(now);
}

void CKernel::Spend(Ctx* self, std::unique_lock<std::mutex>& lk, uint32_t ns, bool wall) {
    if (ns == 0) ns = 1;
    // Interrupts held off (a handler, a timer function, a thread that
    // disabled them): time passes, what falls due waits for the enable.
    const bool held = m_isrDepth || m_inTimer || (InThread(self) && self->thread->intPosture == TX_INT_DISABLE);
    if (m_cfg.virtual_time) {
        if (held)
            m_nowNs += ns;
        else
            AdvanceTo(m_nowNs + ns, lk);
    } else if (wall) {
        // Real time: the polls' time is owed to the wall clock and paid in
        // one sleep once it adds up; until then the thread keeps the host
        // CPU.  Giving it away on every read (a yield) cost a whole slice of
        // the host scheduler per read wherever another busy process shared
        // the core: a probe of 200000 reads took minutes instead of 20 ms.
        // The sleep is also where other host threads (device models, socket
        // readers) take the kernel's mutex from a thread that only polls.
        m_pollDebtNs += ns;
        if (m_pollDebtNs >= kPollSleepNs) {
            const uint64_t sleep = m_pollDebtNs;
            m_pollDebtNs = 0;
            ++m_pollHandovers;
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::nanoseconds(sleep));
            lk.lock();
        }
    }
    Preempt(self, lk);
}

ULONG CKernel::ReadClock(Ctx* self, std::unique_lock<std::mutex>& lk) {
    KThread* t = Caller(self);
    if (t && t->clockStamp == ProgressCount()) {
        // Nothing but clock reads since the last one: the thread polls the
        // clock.  Time passes as for a register poll, but the thread has not
        // come back to the kernel (the hang check still runs).
        m_quiet = true;
        Spend(self, lk, kClockPollNs, true);
        m_quiet = false;
    }
    SyncClock();
    if (t) t->clockStamp = ProgressCount();
    return static_cast<ULONG>(CurTick()) + m_tickOffset;
}

// ---------------------------------------------------------- scheduling ----

void CKernel::MakeReady(KThread* t) {
    t->state = TX_READY;
    if (t->inReady) return;
    m_ready[t->prio].PushBack(t);
    m_readyMap |= 1u << t->prio;
    t->inReady = true;
}

void CKernel::Unready(KThread* t) {
    if (t->protect) {
        t->protect = false;
        EraseFrom(m_protected, t);
    }
    if (!t->inReady) return;
    m_ready[t->prio].Remove(t);
    if (m_ready[t->prio].Empty()) m_readyMap &= ~(1u << t->prio);
    t->inReady = false;
}

void CKernel::SetPriority(KThread* t, UINT prio, UINT thresh) {
    if (!t->inReady) {
        t->prio = prio;
        t->thresh = thresh;
        return;
    }
    bool running = t->ctx && m_token == t->ctx.get();
    m_ready[t->prio].Remove(t);
    if (m_ready[t->prio].Empty()) m_readyMap &= ~(1u << t->prio);
    t->prio = prio;
    t->thresh = thresh;
    if (running)
        m_ready[prio].PushFront(t);
    else
        m_ready[prio].PushBack(t);
    m_readyMap |= 1u << prio;
}

// Effective priority: the application's, raised to the highest priority of
// the threads waiting on priority-inheriting mutexes the thread owns.
void CKernel::Recompute(KThread* t, int depth) {
    if (depth > 64) return;
    UINT p = t->userPrio;
    for (KMutex* m : t->owned) {
        if (!m->inherit) continue;
        for (KThread* w = m->waiters.head; w; w = w->wl.next) p = std::min(p, w->prio);
    }
    UINT th = std::min(t->userThresh, p);
    if (p == t->prio && th == t->thresh) return;
    SetPriority(t, p, th);
    if (t->wait == kWaitMutex) {
        KMutex* m = static_cast<KMutex*>(t->waitObj);
        if (m->inherit && m->owner) Recompute(m->owner, depth + 1);
    }
}

KThread* CKernel::Pick(Ctx* self) {
    if (!m_readyMap) return nullptr;
    KThread* cand = m_ready[__builtin_ctz(m_readyMap)].head;
    KThread* me = self->thread;
    if (me && (!me->inReady || me == m_yieldThread)) me = nullptr;
    // The running thread and threads preempted while above their priority
    // keep the CPU against anything not above their preemption threshold.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        if (me && cand != me && cand->prio >= me->thresh) {
            cand = me;
            changed = true;
        }
        for (KThread* p : m_protected) {
            if (p->inReady && p != cand && cand->prio >= p->thresh) {
                cand = p;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return cand;
}

bool CKernel::RunShouldEnd() const {
    if (m_dead || m_fatal || m_exitReason || m_stopReason) return true;
    if (m_mode == kRunNone) return true;
    if (m_cfg.virtual_time) return m_mode != kRunForever && m_nowNs > m_targetNs;
    return m_mode == kRunFor && m_nowNs >= m_targetNs;
}

Ctx* CKernel::Decide(Ctx* self, std::unique_lock<std::mutex>& lk) {
    ++m_decisions;
    for (;;) {
        Progress();
        Service(self, lk);
        if (RunShouldEnd()) return &m_driver;
        KThread* t = Pick(self);
        m_yieldThread = nullptr;
        if (t) return t->ctx.get();
        if (m_cfg.virtual_time && !ClockHeld()) {
            // Every thread waits: jump to the next time-out, timer or event
            // (unless a peer outside holds the clock: the driver lets the
            // wall clock run).
            uint64_t ev = NextEventNs();
            uint64_t limit = m_mode == kRunForever ? kNever - 1 : m_targetNs;
            if (ev != kNever && ev <= limit) {
                AdvanceTo(std::max(ev, m_nowNs), lk);
                continue;
            }
        }
        return &m_driver;
    }
}

Ctx* CKernel::PassToken(Ctx* next) {
    Ctx* prev = m_token;
    if (prev && prev->thread && prev != next) {
        KThread* p = prev->thread;
        if (p->inReady && p->thresh < p->prio && !p->protect) {
            p->protect = true;
            m_protected.push_back(p);
        }
    }
    m_token = next;
    ++m_switches;
    m_quiet = false;
    SlowPath();
    ++m_progress;
    if (next->thread) {
        KThread* t = next->thread;
        ++t->runCount;
        if (t->protect) {
            t->protect = false;
            EraseFrom(m_protected, t);
        }
        if (!next->started && !StartHost(next)) next = m_token = &m_driver;  // the run ends (fatal)
    }
    return next;
}

void CKernel::SwitchTo(Ctx* self, Ctx* next, std::unique_lock<std::mutex>& lk) {
    if (next == self) return;
    WaitToken(self, lk, PassToken(next));
}

void CKernel::WaitToken(Ctx* self, std::unique_lock<std::mutex>& lk, Ctx* rouse) {
    if (self != &m_driver) {
        while (m_token != self && !self->unwind) {
            lk.unlock();
            if (rouse) Rouse(rouse);
            rouse = nullptr;
            sem_wait(&self->wake);  // an interrupted or stale wake-up only looks again
            lk.lock();
        }
        if (rouse) Rouse(rouse);
        if (m_token == self) self->resumed = m_switches;
        // At shutdown a thread parked at a preemption point returns from it
        // (see Unwind); a terminated or reset thread never runs on.  The
        // lock is given up first: should the stack not unwind, the thread
        // parks without it.
        if (self->unwind && !(self->atPoint && m_dead && self->thread->state != TX_TERMINATED)) {
            lk.unlock();
            ThrowUnwind(self);
        }
        return;
    }
    // The driver watches for a thread that does not come back to the kernel.
    // What counts is the time the thread is away by its own doing (COwnTime):
    // running, or asleep in a host call.  Time the host keeps it from running
    // (a loaded machine, the process stopped, the host's disk) is left out,
    // so a long computation or a stopped process is not taken for a hang
    // however long the host holds it; where the wall clock alone passes the
    // limit, one line says the host starved the process.  A stretch is timed
    // from the moment its thread has taken up the token: until then the
    // hand-over waits for the host to run its host thread.
    if (rouse) {
        lk.unlock();
        Rouse(rouse);
        lk.lock();
    }
    const uint64_t limitNs = uint64_t(m_cfg.wall_limit_ms) * 1000000u;
    const auto step = std::chrono::milliseconds(std::clamp<unsigned>(m_cfg.wall_limit_ms / 4, 5, 250));
    uint64_t last = ProgressCount();
    Ctx* holder = nullptr;  // the thread whose stretch this is
    uint64_t since = 0;
    bool timing = false;    // its own time is timed (it has taken up the token)
    bool said = false;      // the host's starving of this stretch is said
    COwnTime own;
    while (m_token != &m_driver) {
        m_driver.cv.wait_for(lk, step);
        if (m_token == &m_driver) break;
        const uint64_t now = WallNs();
        if (ProgressCount() != last || m_token != holder) {
            last = ProgressCount();
            holder = m_token;
            since = now;
            timing = said = false;
        }
        // The thread is looked at with the lock let go: waiting for it, it
        // would seem asleep by its own doing.
        uint64_t mine = 0;
        if (timing) {
            lk.unlock();
            mine = own.Sample(now);
            lk.lock();
        } else if (holder->resumed == m_switches) {
            timing = true;
            const long tid = holder->tid;  // (its clock is set before it)
            const clockid_t clock = holder->cpuClock;
            lk.unlock();
            own.Start(tid, clock, now);
            lk.lock();
        }
        if (ProgressCount() != last || m_token != holder) continue;  // back meanwhile: a new stretch
        if (mine < limitNs) {
            if (now - since >= limitNs && !said) {
                said = true;
                ++m_starved;
                char msg[400];
                std::snprintf(msg, sizeof msg,
                              "the host starved this process: thread \"%s\" has been away from the kernel "
                              "for %.1f s of wall time, %.1f s of it its own (running, or asleep in a host "
                              "call); the rest the host kept it from running (no processor, stopped, or its "
                              "disk): not a hang, the run goes on",
                              holder->thread->name, double(now - since) / 1e9, double(mine) / 1e9);
                lk.unlock();
                Notice(msg);
                lk.lock();
            }
            continue;
        }
        m_dead = true;
        SlowPath();
        std::string who = std::string("thread \"") + holder->thread->name + "\"";
        if (m_isrDepth)
            who = "an interrupt handler (on " + who + ")";
        else if (m_inTimer)
            who = "a timer expiry function (on " + who + ")";
        char times[160];
        std::snprintf(times, sizeof times,
                      "%u ms of its own time (running, or asleep in a host call; %.1f s of it on a "
                      "processor, %.1f s of wall time)",
                      m_cfg.wall_limit_ms, double(own.CpuNs()) / 1e9, double(now - since) / 1e9);
        std::string msg = who + " has not returned to the kernel for " + times + "; run ended";
        lk.unlock();
        Report(msg);
        lk.lock();
        return;
    }
}

void CKernel::TimeRun(Ctx* self) {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return;
    const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    const uint64_t run = now - self->runFromNs;
    if (self->runFromNs && run > self->longestRunNs) self->longestRunNs = run;
    self->runFromNs = now;
}

void CKernel::AllowFastPath(Ctx* self) {
    if (m_token != self || !InThread(self) || m_dead || m_fatal || m_exitReason || m_stopReason) return;
    uint64_t until = kNever;
    if (!m_cfg.virtual_time) {
        // Real time: until the next event, the end of the run, or the next
        // tick when the thread has a time slice.
        until = NextEventNs();
        if (m_mode == kRunFor) until = std::min(until, m_targetNs);
        if (self->thread->slice) until = std::min(until, (CurTick() + 1) * kTickNs);
    }
    m_fastUntilNs.store(until, std::memory_order_relaxed);
    m_fastCtx.store(self, std::memory_order_release);
}

void CKernel::Preempt(Ctx* self, std::unique_lock<std::mutex>& lk) {
    if (!InThread(self)) return;
    KThread* t = self->thread;
    if (t->intPosture == TX_INT_DISABLE && t->inReady) return;
    // Asked at shutdown to unwind while parked here, the thread returns from
    // this point (see Unwind): the token stays with whoever holds it.
    self->atPoint = true;
    Schedule(self, lk);
    self->atPoint = false;
}

bool CKernel::StartHost(Ctx* c) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, tx_host_thread_host_stack(c->thread->cb ? c->thread->cb->tx_thread_stack_size : 0));
    int rc = pthread_create(&c->pth, &attr, ThreadMain, c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        m_fatal = true;
        Report(std::string("cannot create a host thread for \"") + c->thread->name + "\": " + std::strerror(rc));
        return false;
    }
    c->started = true;
    return true;
}

bool CKernel::UnwindHost(Ctx* c, std::unique_lock<std::mutex>& lk) {
    if (!c->started || c->joined) return true;
    if (!c->exited) {
        c->unwind = true;
        Rouse(c);
        // Two seconds of its own to get out (time the host keeps it from
        // running not counted: COwnTime), else it is abandoned.
        COwnTime own;
        const long tid = c->tid;  // (its clock is set before it)
        own.Start(tid, c->cpuClock, WallNs());
        while (!c->exited) {
            m_exitCv.wait_for(lk, std::chrono::milliseconds(100));
            if (c->exited) break;
            lk.unlock();  // (waiting for the lock, it would seem asleep by its own doing)
            const uint64_t mine = own.Sample(WallNs());
            lk.lock();
            if (c->exited) break;
            if (mine >= 2000000000ull) {
                pthread_detach(c->pth);
                c->joined = true;
                return false;
            }
        }
    }
    if (c->parked) {
        // Parked for good where its stack stopped unwinding: it touches
        // nothing of the kernel any more.
        pthread_detach(c->pth);
        c->joined = true;
        return true;
    }
    lk.unlock();
    pthread_join(c->pth, nullptr);
    lk.lock();
    c->joined = true;
    return true;
}

// ---------------------------------------------------------------- waits ----

UINT CKernel::Block(Ctx* self, std::unique_lock<std::mutex>& lk, UINT state, WaitKind kind, void* obj, ULONG wait) {
    KThread* t = self->thread;
    t->state = state;
    t->wait = kind;
    t->waitObj = obj;
    t->waitStatus = TX_SUCCESS;
    Unready(t);
    if (wait != TX_WAIT_FOREVER) ArmTimeout(t, wait);
    Schedule(self, lk);
    return t->waitStatus;
}

void CKernel::Wake(KThread* t, UINT status) {
    CancelTimeout(t);
    t->wait = kWaitNone;
    t->waitObj = nullptr;
    t->waitStatus = status;
    if (t->delayedSuspend) {
        t->delayedSuspend = false;
        t->state = TX_SUSPENDED;
    } else {
        MakeReady(t);
    }
}

void CKernel::DetachWait(KThread* t) {
    switch (t->wait) {
    case kWaitMutex: {
        KMutex* m = static_cast<KMutex*>(t->waitObj);
        m->waiters.Remove(t);
        t->wait = kWaitNone;
        if (m->inherit && m->owner) Recompute(m->owner);
        break;
    }
    case kWaitSemaphore: static_cast<KSemaphore*>(t->waitObj)->waiters.Remove(t); break;
    case kWaitEvents: static_cast<KEvents*>(t->waitObj)->waiters.Remove(t); break;
    case kWaitBytes: {
        // A waiter that leaves may have held up smaller requests behind it.
        KBytePool* p = static_cast<KBytePool*>(t->waitObj);
        bool wasFirst = p->waiters.head == t;
        p->waiters.Remove(t);
        t->wait = kWaitNone;
        if (wasFirst) BytesSatisfy(p);
        break;
    }
    case kWaitBlock: static_cast<KBlockPool*>(t->waitObj)->waiters.Remove(t); break;
    case kWaitSleep:
    case kWaitNone: break;
    }
    t->wait = kWaitNone;
    CancelTimeout(t);
}

void CKernel::Timeout(KThread* t) {
    static const UINT status[] = {TX_SUCCESS, TX_SUCCESS, TX_NOT_AVAILABLE, TX_NO_INSTANCE,
                                  TX_NO_EVENTS, TX_NO_MEMORY, TX_NO_MEMORY};
    UINT st = status[t->wait];
    if (t->wait == kWaitEvents) t->evActual = static_cast<KEvents*>(t->waitObj)->flags;
    DetachWait(t);
    Wake(t, st);
}

void CKernel::WakeAll(WaitQueue& q, UINT status) {
    while (!q.Empty()) {
        KThread* w = q.head;
        q.Remove(w);
        Wake(w, status);
    }
}

void CKernel::MutexHandOver(KMutex* m) {
    m->owner = nullptr;
    m->ownerIsDriver = false;
    m->count = 0;
    if (m->waiters.Empty()) return;
    KThread* w = m->waiters.head;
    if (m->inherit) {
        for (KThread* x = w->wl.next; x; x = x->wl.next)
            if (x->prio < w->prio) w = x;
    }
    m->waiters.Remove(w);
    m->owner = w;
    m->count = 1;
    w->owned.push_back(m);
    Wake(w, TX_SUCCESS);
    Recompute(w);
}

void CKernel::ReleaseMutexes(KThread* t) {
    std::vector<KMutex*> owned;
    owned.swap(t->owned);
    for (KMutex* m : owned) MutexHandOver(m);
    Recompute(t);
}

// ---------------------------------------------------------------- runs ----

int CKernel::Run(RunMode mode, ULONG ticks, std::unique_lock<std::mutex>& lk) {
    if (m_dead) return TX_HOST_RUN_HUNG;
    if (m_exitReason) return m_exitReason;
    if (m_fatal) return TX_HOST_RUN_FATAL;
    Ctx* self = &m_driver;
    const bool virt = m_cfg.virtual_time != 0;
    m_mode = mode;
    if (mode == kRunForever)
        m_targetNs = kNever;
    else if (virt)
        m_targetNs = std::max(m_nowNs, (CurTick() + ticks) * kTickNs);
    else
        m_targetNs = WallNs() + static_cast<uint64_t>(ticks) * kTickNs;
    int result = TX_HOST_RUN_OK;
    for (;;) {
        Ctx* next = Decide(self, lk);
        if (next != self) {
            SwitchTo(self, next, lk);
            if (m_dead) {
                result = TX_HOST_RUN_HUNG;
                break;
            }
            continue;
        }
        if (m_exitReason) { result = m_exitReason; break; }
        if (m_fatal) { result = TX_HOST_RUN_FATAL; break; }
        if (m_stopReason) {
            result = m_stopReason;
            m_stopReason = 0;
            break;
        }
        uint64_t nextEv = NextEventNs();
        if (virt) {
            const uint64_t until = std::min(nextEv, mode == kRunForever ? kNever : m_targetNs);
            if (m_nowNs < until && ClockHeld()) {
                // A peer outside is in mid-exchange: time follows the wall
                // clock towards the next time-out, in steps short enough
                // that the end of the hold is soon seen.
                if (!m_irqPending && !m_readyMap) {
                    const uint64_t start = WallNs();
                    m_driver.cv.wait_for(lk, std::chrono::nanoseconds(std::min(until - m_nowNs, kHoldStepNs)), [&] {
                        return m_irqPending || NextEventNs() < until || m_stopReason || m_exitReason || m_fatal ||
                               m_dead;
                    });
                    AdvanceTo(std::min(until, m_nowNs + (WallNs() - start)), lk);
                }
                continue;
            }
            if (mode == kRunFor) {
                if (m_nowNs < m_targetNs) AdvanceTo(m_targetNs, lk);
                if (m_readyMap && m_nowNs <= m_targetNs) continue;  // readied at the last instant
                result = TX_HOST_RUN_OK;
                break;
            }
            if (mode == kRunIdle) {
                if (nextEv == kNever && !m_readyMap) { result = TX_HOST_RUN_OK; break; }
                if (m_nowNs < m_targetNs) AdvanceTo(m_targetNs, lk);
                if (m_readyMap && m_nowNs <= m_targetNs) continue;
                result = TX_HOST_RUN_LIMIT;
                break;
            }
            // forever: wait for something from outside.  Everything that
            // can end the wait (an interrupt or host event posted, a stop,
            // an exit, a fatal error) notifies the driver.
            if (!m_irqPending && nextEv == kNever) {
                m_driver.cv.wait(lk, [&] {
                    return m_irqPending || NextEventNs() != kNever || m_stopReason || m_exitReason || m_fatal ||
                           m_dead;
                });
                ++m_idleWakeups;
            }
            continue;
        }
        // real time
        uint64_t now = WallNs();
        if (mode == kRunFor && m_nowNs >= m_targetNs) { result = TX_HOST_RUN_OK; break; }
        if (mode == kRunIdle) {
            if (nextEv == kNever && !m_readyMap && !m_irqPending) { result = TX_HOST_RUN_OK; break; }
            if (now >= m_targetNs) { result = TX_HOST_RUN_LIMIT; break; }
        }
        uint64_t until = mode == kRunForever ? nextEv : std::min(nextEv, m_targetNs);
        if (m_irqPending || m_readyMap) continue;
        uint64_t waitNs = until == kNever ? 100000000ull : (until > now ? until - now : 0);
        waitNs = std::min<uint64_t>(waitNs, 100000000ull);
        if (waitNs) m_driver.cv.wait_for(lk, std::chrono::nanoseconds(waitNs));
    }
    m_mode = kRunNone;
    m_lastResult = result;
    g_lastResult = result;
    return result;
}

// --------------------------------------------------------------- Enter ----

Enter::Enter(bool progress) {
    self = SelfCtx();
    if (!self) {
        // Before boot (static constructors) services fail quietly; with a
        // kernel running, a call from a foreign host thread is a fault.
        if (CurrentKernel()) Report("kernel service called from a host thread that is not a kernel thread");
        return;
    }
    k = self->k;
    if (progress) k->NoteReturn(self);
    lk = std::unique_lock<std::mutex>(k->m_mtx);
    if (self->unwinding) return;  // destructors on an unwinding stack: services fail quietly
    if (self->thread && (self->unwind || k->m_dead)) {
        lk.unlock();
        cancelled = true;  // fails quietly unless it is a cancellation point
        return;
    }
    if (k->m_dead) return;
    if (k->m_token != self) {
        lk.unlock();
        Report("kernel service called by a host thread that does not hold the CPU");
        return;
    }
    ok = true;
    k->SlowPath();
    if (progress) k->Progress();
}

}  // namespace txk

using namespace txk;

// ------------------------------------------------------------ host API ----

namespace {

// Runs fn with the booted kernel locked (for calls from any host thread).
template <class F>
auto WithKernel(F fn, decltype(fn(nullptr)) dflt) -> decltype(fn(nullptr)) {
    std::lock_guard<std::mutex> g(g_globMtx);
    if (!g_kernel) return dflt;
    std::lock_guard<std::mutex> l(g_kernel->m_mtx);
    return fn(g_kernel);
}

}  // namespace

extern "C" {

void tx_host_config_init(TX_HOST_CONFIG* cfg) {
    if (!cfg) return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->virtual_time = 1;
    cfg->wall_limit_ms = kDefaultWallLimitMs;
    cfg->memory_size = kDefaultMemory;
    cfg->initial_ticks = 0;
}

size_t tx_host_thread_host_stack(ULONG stack_size) {
    size_t want = std::max(kMinHostStack, static_cast<size_t>(stack_size) * 4);
    return (want + 0xFFFF) & ~static_cast<size_t>(0xFFFF);
}

uint64_t tx_host_now_ns(void) {
    return WithKernel([](CKernel* k) { return k->m_cfg.virtual_time ? k->m_nowNs : k->WallNs(); }, uint64_t(0));
}

int tx_host_virtual_time(void) {
    return WithKernel([](CKernel* k) { return k->m_cfg.virtual_time ? 1 : 0; }, 0);
}

uint64_t tx_host_switch_count(void) {
    return WithKernel([](CKernel* k) { return k->m_switches; }, uint64_t(0));
}

uint64_t tx_host_decision_count(void) {
    return WithKernel([](CKernel* k) { return k->m_decisions; }, uint64_t(0));
}

uint64_t tx_host_idle_wakeup_count(void) {
    return WithKernel([](CKernel* k) { return k->m_idleWakeups; }, uint64_t(0));
}

uint64_t tx_host_poll_handover_count(void) {
    return WithKernel([](CKernel* k) { return k->m_pollHandovers; }, uint64_t(0));
}

uint64_t tx_host_starved_count(void) {
    return WithKernel([](CKernel* k) { return k->m_starved; }, uint64_t(0));
}

void tx_host_measure_runs(int on) {
    WithKernel(
        [on](CKernel* k) {
            for (KThread* t : k->m_threads) {
                t->ctx->runFromNs = 0;
                t->ctx->longestRunNs = 0;
            }
            k->m_measureRuns = on != 0;
            return 0;
        },
        0);
}

uint64_t tx_host_thread_longest_run(TX_THREAD* thread) {
    return WithKernel(
        [thread](CKernel* k) {
            KThread* t = Find<KThread>(k, thread);
            return t ? t->ctx->longestRunNs : uint64_t(0);
        },
        uint64_t(0));
}

UINT tx_host_thread_state(TX_THREAD* thread) {
    return WithKernel(
        [&](CKernel* k) {
            const KThread* t = Find<KThread>(k, thread);
            return t ? t->state : static_cast<UINT>(TX_THREAD_ERROR);
        },
        static_cast<UINT>(TX_THREAD_ERROR));
}

void tx_host_interrupt(TX_HOST_FN fn, void* arg) {
    if (!fn) return;
    WithKernel(
        [&](CKernel* k) {
            k->m_irqs.emplace_back(fn, arg);
            k->m_irqPending = true;
            k->SlowPath();
            k->NotifyDriver();
            return 0;
        },
        0);
}

int tx_host_event_at(uint64_t ns, TX_HOST_FN fn, void* arg) {
    if (!fn) return 0;
    return WithKernel(
        [&](CKernel* k) {
            Ev ev;
            ev.kind = Ev::kHost;
            ev.fn = fn;
            ev.arg = arg;
            do {  // ids run 1..INT_MAX and wrap, skipping ones still pending
                ev.id = k->m_nextHostId;
                k->m_nextHostId = k->m_nextHostId == INT_MAX ? 1 : k->m_nextHostId + 1;
            } while (k->m_hostEvents.count(ev.id));
            k->m_hostEvents[ev.id] = k->Arm(ns, ev);
            k->SlowPath();
            k->NotifyDriver();
            return ev.id;
        },
        0);
}

void tx_host_event_cancel(int id) {
    WithKernel(
        [&](CKernel* k) {
            auto it = k->m_hostEvents.find(id);
            if (it != k->m_hostEvents.end()) {
                k->m_events.erase(it->second);
                k->m_hostEvents.erase(it);
            }
            return 0;
        },
        0);
}

static int ContextIs(int which) {
    Ctx* self = SelfCtx();
    if (!self) return 0;
    CKernel* k = self->k;
    std::lock_guard<std::mutex> l(k->m_mtx);
    if (k->m_token != self) return 0;
    switch (which) {
    case 0: return k->m_isrDepth > 0;
    case 1: return k->m_isrDepth == 0 && k->m_inTimer;
    case 2: return k->InDriver(self);
    default: return k->InThread(self);
    }
}

int tx_host_in_interrupt(void) { return ContextIs(0); }
int tx_host_in_timer(void) { return ContextIs(1); }
int tx_host_in_init(void) { return ContextIs(2); }
int tx_host_in_thread(void) { return ContextIs(3); }

void tx_host_preemption_point(void) {
    Ctx* self = t_ctx;  // a kernel thread's own context (the driver's has no thread)
    if (!self || !self->thread) return;
    CKernel* k = self->k;
    k->NoteReturn(self);
    if (k->FastPreemptionPoint(self)) return;
    std::unique_lock<std::mutex> lk(k->m_mtx);
    if (self->unwinding) return;
    if (self->unwind || k->m_dead) {
        lk.unlock();
        ThrowUnwind(self);
    }
    if (k->m_token != self) return;
    k->Progress();
    k->Preempt(self, lk);
    k->AllowFastPath(self);
}

// A delay of the running code: the preamble of every service, then Spend.
static void Delay(uint32_t ns, bool wall) {
    Ctx* self = SelfCtx();
    if (!self) return;
    CKernel* k = self->k;
    k->NoteReturn(self);
    std::unique_lock<std::mutex> lk(k->m_mtx);
    if (self->unwinding) return;
    if (self->thread && (self->unwind || k->m_dead)) {
        lk.unlock();
        ThrowUnwind(self);
    }
    if (k->m_dead || k->m_token != self) return;
    k->Progress();
    k->Spend(self, lk, ns, wall);
    k->AllowFastPath(self);
}

void tx_host_poll_delay(uint32_t ns) { Delay(ns, true); }
void tx_host_spin_delay(uint32_t ns) { Delay(ns, false); }

int tx_host_boot(void (*app_define)(void*), const TX_HOST_CONFIG* cfg) {
    TX_HOST_CONFIG c;
    tx_host_config_init(&c);
    if (cfg) c = *cfg;
    if (!c.wall_limit_ms) c.wall_limit_ms = kDefaultWallLimitMs;
    if (!c.memory_size) c.memory_size = kDefaultMemory;
    CKernel* k;
    {
        std::lock_guard<std::mutex> g(g_globMtx);
        if (g_kernel) {
            Report("tx_host_boot: a kernel is already booted (call tx_host_shutdown first)");
            return TX_HOST_RUN_FATAL;
        }
        k = new CKernel(c, ++g_gen);
        g_kernel = k;
    }
    InstallTerminateHandler();
    SetDriverCtx(k);
    if (!k->m_memory) {
        Report("tx_host_boot: cannot allocate the free-memory area");
        return TX_HOST_RUN_FATAL;
    }
    {
        std::lock_guard<std::mutex> l(k->m_mtx);
        k->m_inAppDefine = true;
    }
    int result = 0;
    try {
        if (app_define) app_define(k->m_memory);
    } catch (HostExit&) {
    }
    std::lock_guard<std::mutex> l(k->m_mtx);
    k->m_inAppDefine = false;
    if (k->m_exitReason) result = k->m_exitReason;
    else if (k->m_fatal) result = TX_HOST_RUN_FATAL;
    g_lastResult = result;
    return result;
}

int tx_host_booted(void) {
    std::lock_guard<std::mutex> g(g_globMtx);
    return g_kernel != nullptr;
}

static int RunAs(RunMode mode, ULONG ticks) {
    CKernel* k = CurrentKernel();
    if (!k) return TX_HOST_RUN_NOT_BOOTED;
    std::unique_lock<std::mutex> lk(k->m_mtx);
    if (k->m_token != &k->m_driver) return k->m_dead ? TX_HOST_RUN_HUNG : TX_HOST_RUN_FATAL;
    SetDriverCtx(k);
    return k->Run(mode, ticks, lk);
}

int tx_host_run_for(ULONG ticks) { return RunAs(kRunFor, ticks); }
int tx_host_run_until_idle(ULONG max_ticks) { return RunAs(kRunIdle, max_ticks); }
int tx_host_run_forever(void) { return RunAs(kRunForever, 0); }
int tx_host_last_result(void) { return g_lastResult.load(); }

void tx_host_request_stop(int reason) {
    WithKernel(
        [&](CKernel* k) {
            k->m_stopReason = reason > 0 ? reason : 1;
            k->SlowPath();
            k->NotifyDriver();
            return 0;
        },
        0);
}

void tx_host_exit(int reason) {
    if (reason <= 0) reason = 1;
    Ctx* self = SelfCtx();
    CKernel* k = self ? self->k : nullptr;
    if (k) {
        std::unique_lock<std::mutex> lk(k->m_mtx);
        if (!k->m_exitReason) k->m_exitReason = reason;
        k->SlowPath();
        g_lastResult = k->m_exitReason;
        k->NotifyDriver();
        if (k->m_token == self && !self->unwind) {
            if (k->m_isrDepth || k->m_inTimer || (!self->thread && k->m_inAppDefine)) {
                lk.unlock();
                throw HostExit();
            }
            if (self->thread) {
                // Park this thread for good; shutdown unwinds it.
                KThread* t = self->thread;
                t->halted = true;
                k->Unready(t);
                k->Schedule(self, lk);
                for (;;) k->WaitToken(self, lk);
            }
        }
        if (self->thread) {
            for (;;) k->WaitToken(self, lk);
        }
    }
    Report("tx_host_exit called outside a kernel thread, handler or tx_application_define");
    std::abort();
}

void tx_host_shutdown(void) {
    CKernel* k;
    {
        std::lock_guard<std::mutex> g(g_globMtx);
        k = g_kernel;
        g_kernel = nullptr;
    }
    if (!k) return;
    bool joined = true;
    {
        std::unique_lock<std::mutex> lk(k->m_mtx);
        k->m_dead = true;
        k->SlowPath();
        for (KThread* t : k->m_threads)
            if (t->ctx) joined = k->UnwindHost(t->ctx.get(), lk) && joined;
        for (auto& c : k->m_oldCtx) joined = k->UnwindHost(c.get(), lk) && joined;
    }
    SelfCtx();  // forgets the driver context of the kernel just removed
    if (joined) {
        delete k;
    } else {
        Report("tx_host_shutdown: a kernel thread is stuck outside the kernel; its host thread is abandoned");
        std::lock_guard<std::mutex> g(g_globMtx);
        g_abandoned.push_back(k);
    }
}

void tx_host_set_enter_config(const TX_HOST_CONFIG* cfg) {
    std::lock_guard<std::mutex> g(g_globMtx);
    g_enterCfgSet = cfg != nullptr;
    if (cfg) g_enterCfg = *cfg;
}

}  // extern "C"

int txk::EnterConfig(TX_HOST_CONFIG* cfg) {
    std::lock_guard<std::mutex> g(g_globMtx);
    if (!g_enterCfgSet) return 0;
    *cfg = g_enterCfg;
    return 1;
}

extern "C" {

TX_HOST_FATAL_FN tx_host_set_fatal_handler(TX_HOST_FATAL_FN fn) { return g_fatalFn.exchange(fn); }

TX_HOST_CLOCK_HOLD_FN tx_host_set_clock_hold(TX_HOST_CLOCK_HOLD_FN fn) { return g_clockHoldFn.exchange(fn); }

void tx_host_fatal(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    WithKernel(
        [](CKernel* k) {
            k->m_fatal = true;
            k->SlowPath();
            k->NotifyDriver();
            return 0;
        },
        0);
    Report(buf);
}

}  // extern "C"
