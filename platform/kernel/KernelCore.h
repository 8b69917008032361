// Kernel internals shared by the service files.  Not for the firmware.
#ifndef PLATFORM_KERNEL_KERNELCORE_H
#define PLATFORM_KERNEL_KERNELCORE_H

#include "tx_api.h"
#include "tx_host.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace txk {

constexpr uint64_t kTickNs = TX_HOST_TICK_NS;
constexpr uint64_t kNever = UINT64_MAX;
// Time a read of the tick counter in a polling loop takes.
constexpr uint32_t kClockPollNs = 10000;
// Real time: register polls pay the time they spend on the kernel clock with
// one host sleep each time it adds up to this much.
constexpr uint64_t kPollSleepNs = 200000;

// Markers in the control blocks' id fields.
constexpr ULONG kThreadId = 0x54485244UL;
constexpr ULONG kMutexId = 0x4D555445UL;
constexpr ULONG kSemaphoreId = 0x53454D41UL;
constexpr ULONG kEventsId = 0x4456454EUL;
constexpr ULONG kTimerId = 0x4154494DUL;
constexpr ULONG kBytePoolId = 0x42595445UL;
constexpr ULONG kBlockPoolId = 0x424C4F43UL;

// Thrown to unwind a terminated/abandoned thread's host stack where it is
// parked.  At shutdown, a thread parked at a preemption point (one that was
// not terminated) returns from it instead and unwinds at its next
// cancellation point: a service that may wait, a sleep, a yield, a poll, a
// clock read, a preemption point; services that never wait fail quietly
// meanwhile.  So a release in a destructor (a lock
// guard's mutex put that let another thread run) ends normally instead of
// throwing out of a function that must not throw.
struct Unwind {};
// Thrown by tx_host_exit to leave an interrupt handler, timer function or
// tx_application_define.
struct HostExit {};

class CKernel;
struct KThread;
struct KMutex;

// A host thread that can hold the CPU token: the driver or a kernel thread.
// The driver sleeps on cv (with time limits, woken by outside posts too); a
// kernel thread on its own semaphore, which the thread that hands it the
// token posts once it has let go of the kernel's mutex: woken under the
// mutex, the thread would only wake to wait for the mutex, a second host
// switch on every hand-over.
struct Ctx {
    Ctx() { sem_init(&wake, 0, 0); }
    ~Ctx() { sem_destroy(&wake); }
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    CKernel* k = nullptr;
    KThread* thread = nullptr;  // null for the driver
    std::condition_variable cv;
    sem_t wake;
    bool unwind = false;        // asked to unwind (reset, delete, shutdown)
    bool unwinding = false;     // its stack is being unwound now
    bool atPoint = false;       // parked at a preemption point (not a wait)
    bool exited = false;        // host thread has left its body
    bool parked = false;        // its stack could not unwind: parked for good, never joined
    bool started = false;       // host thread was created
    bool joined = false;
    pthread_t pth{};
    std::atomic<long> tid{0};   // host thread id once it runs (0: not yet)
    clockid_t cpuClock = 0;     // its host thread's processor-time clock, once it runs
    // The hand-over (m_switches) at which the thread last took up the token:
    // its host thread runs on from its wait, no longer waiting to be woken.
    uint64_t resumed = 0;
    // tx_host_measure_runs: its processor time at its last return to the
    // kernel (0: none yet), and its longest run between two returns (ns).
    uint64_t runFromNs = 0;
    uint64_t longestRunNs = 0;
};

struct Link {
    KThread* prev = nullptr;
    KThread* next = nullptr;
};

// Intrusive FIFO of threads through one of their links.
template <Link KThread::*L>
struct TQueue {
    KThread* head = nullptr;
    KThread* tail = nullptr;
    ULONG count = 0;
    bool Empty() const { return head == nullptr; }
    void PushBack(KThread* t);
    void PushFront(KThread* t);
    void Remove(KThread* t);
};

using Key = std::pair<uint64_t, uint64_t>;  // (time ns, sequence)

enum WaitKind { kWaitNone, kWaitSleep, kWaitMutex, kWaitSemaphore, kWaitEvents, kWaitBytes, kWaitBlock };

struct KThread {
    TX_THREAD* cb = nullptr;
    const char* name = "";
    TX_THREAD_ENTRY entry = nullptr;
    ULONG_PTR arg = 0;
    UINT createPrio = 0, createThresh = 0;
    ULONG createSlice = 0;
    UINT userPrio = 0, userThresh = 0;  // as set by the application
    UINT prio = 0, thresh = 0;          // in effect (inheritance included)
    ULONG slice = 0, sliceLeft = 0;
    UINT state = TX_SUSPENDED;
    bool delayedSuspend = false;
    bool halted = false;                // tx_host_exit parked it
    bool inReady = false;
    bool protect = false;               // preempted under its preemption threshold
    ULONG runCount = 0;
    UINT intPosture = TX_INT_ENABLE;
    uint64_t clockStamp = UINT64_MAX;   // m_progress after its last clock read
    Link rl, wl;
    // current wait
    WaitKind wait = kWaitNone;
    void* waitObj = nullptr;
    UINT waitStatus = TX_SUCCESS;
    bool tmoArmed = false;
    Key tmoKey{};
    ULONG evRequested = 0;
    UINT evOption = 0;
    ULONG evActual = 0;
    ULONG allocSize = 0;
    void* allocResult = nullptr;
    std::vector<KMutex*> owned;
    std::unique_ptr<Ctx> ctx;
};

using WaitQueue = TQueue<&KThread::wl>;
using ReadyQueue = TQueue<&KThread::rl>;

struct KMutex {
    TX_MUTEX* cb = nullptr;
    const char* name = "";
    bool inherit = false;
    KThread* owner = nullptr;
    bool ownerIsDriver = false;  // taken in initialisation context
    ULONG count = 0;
    WaitQueue waiters;
};

struct KSemaphore {
    TX_SEMAPHORE* cb = nullptr;
    const char* name = "";
    ULONG count = 0;
    WaitQueue waiters;
};

struct KEvents {
    TX_EVENT_FLAGS_GROUP* cb = nullptr;
    const char* name = "";
    ULONG flags = 0;
    WaitQueue waiters;
};

struct KTimer {
    TX_TIMER* cb = nullptr;
    const char* name = "";
    TX_TIMER_EXPIRY fn = nullptr;
    ULONG_PTR arg = 0;
    ULONG initial = 0, resched = 0;
    ULONG remaining = 0;  // ticks to the first expiry at the next activation
    bool armed = false;
    Key key{};
};

struct KBytePool {
    TX_BYTE_POOL* cb = nullptr;
    const char* name = "";
    uintptr_t base = 0;      // first aligned address
    uintptr_t end = 0;
    std::map<uintptr_t, ULONG> freeBlocks;  // address -> size
    std::map<uintptr_t, ULONG> usedBlocks;
    WaitQueue waiters;
    void* Take(ULONG size);
    void Give(std::map<uintptr_t, ULONG>::iterator used);
    ULONG Available() const;
};

struct KBlockPool {
    TX_BLOCK_POOL* cb = nullptr;
    const char* name = "";
    uintptr_t base = 0;
    ULONG blockSize = 0, total = 0;
    std::vector<ULONG> freeList;  // block indices, next to hand out at the back
    std::vector<bool> inUse;
    WaitQueue waiters;
};

struct Ev {
    enum Kind { kTimeout, kTimer, kHost } kind = kHost;
    KThread* thread = nullptr;
    KTimer* timer = nullptr;
    TX_HOST_FN fn = nullptr;
    void* arg = nullptr;
    int id = 0;
};

enum RunMode { kRunNone, kRunFor, kRunIdle, kRunForever };

class CKernel {
public:
    explicit CKernel(const TX_HOST_CONFIG& cfg, ULONG gen);
    ~CKernel();

    // ---- state (guarded by m_mtx) ----
    std::mutex m_mtx;
    std::condition_variable m_exitCv;
    TX_HOST_CONFIG m_cfg;
    ULONG m_gen;
    Ctx m_driver;
    Ctx* m_token = nullptr;
    KThread* m_yieldThread = nullptr;   // gives way to equal priorities once
    ReadyQueue m_ready[TX_MAX_PRIORITIES];
    uint32_t m_readyMap = 0;
    std::vector<KThread*> m_threads, m_protected;
    std::vector<KMutex*> m_mutexes;
    std::vector<KSemaphore*> m_semaphores;
    std::vector<KEvents*> m_groups;
    std::vector<KTimer*> m_timers;
    std::vector<KBytePool*> m_bytePools;
    std::vector<KBlockPool*> m_blockPools;
    // Host contexts of deleted and reset threads, kept until the kernel
    // ends: a thread that handed one the token posts its wake-up after
    // letting go of the lock, and may do so after the thread has gone.
    std::vector<std::unique_ptr<Ctx>> m_oldCtx;
    // Armed time-outs, timers and host events, in the order they fall due.
    // Their nodes come back to a pool of the kernel's own: every sleep,
    // time-out and board timer arms one, and a fresh allocation each time
    // (never reused at once under AddressSanitizer) was a large part of a
    // long run's host time.
    std::pmr::unsynchronized_pool_resource m_eventPool;
    std::pmr::map<Key, Ev> m_events{&m_eventPool};
    std::pmr::unordered_map<int, Key> m_hostEvents{&m_eventPool};
    uint64_t m_seq = 0;
    int m_nextHostId = 1;
    uint64_t m_nowNs = 0;
    ULONG m_tickOffset = 0;
    std::deque<std::pair<TX_HOST_FN, void*>> m_irqs;
    std::atomic<bool> m_irqPending{false};
    int m_isrDepth = 0;
    bool m_inTimer = false;
    bool m_inAppDefine = false;
    RunMode m_mode = kRunNone;
    uint64_t m_targetNs = 0;
    int m_stopReason = 0;
    int m_exitReason = 0;
    bool m_fatal = false;
    bool m_dead = false;        // hung: the kernel can no longer run
    uint64_t m_progress = 0;
    bool m_quiet = false;       // a thread only reads the clock: no progress
    // Cheap preemption points: while m_fastCtx is the running thread, its
    // preemption points need no decision (nothing can take the CPU from it)
    // until an interrupt is posted or, in real time, the wall clock reaches
    // m_fastUntilNs.  Every service, switch and outside post clears it.
    std::atomic<Ctx*> m_fastCtx{nullptr};
    std::atomic<uint64_t> m_fastUntilNs{0};
    std::atomic<uint64_t> m_fastProgress{0};   // written by the running thread only
    // tx_host_measure_runs: while on, each kernel thread times its runs
    // between returns to the kernel on its own processor clock.
    std::atomic<bool> m_measureRuns{false};
    uint64_t m_starved = 0;      // stretches the host starved (tx_host_starved_count)
    uint64_t m_switches = 0;
    uint64_t m_decisions = 0;
    uint64_t m_idleWakeups = 0;  // returns from the idle wait of a virtual-time run forever
    int m_lastResult = 0;
    uint64_t m_pollDebtNs = 0;       // real time: poll time not yet slept
    uint64_t m_pollHandovers = 0;    // real time: host CPU given away by polls
    std::chrono::steady_clock::time_point m_wall0;
    void* m_memory = nullptr;

    // ---- context ----
    bool InIsr() const { return m_isrDepth > 0; }
    bool InThread(const Ctx* self) const { return self->thread && !m_isrDepth && !m_inTimer; }
    bool InDriver(const Ctx* self) const { return !self->thread && !m_isrDepth && !m_inTimer; }
    KThread* Caller(const Ctx* self) const { return InThread(self) ? self->thread : nullptr; }

    // ---- time ----
    uint64_t WallNs() const;
    uint64_t CurTick() const { return m_nowNs / kTickNs; }
    // Real time: the clock moves on to the wall clock now; what fell due
    // meanwhile is taken up at the next scheduling point.
    void SyncClock() { if (!m_cfg.virtual_time) TickTo(WallNs()); }
    uint64_t NowTick() { SyncClock(); return CurTick(); }
    // The running thread (or the driver) spends ns busy: virtual time moves
    // on, real time sleeps once such delays add up (unless `wall` is false),
    // then a preemption point.
    void Spend(Ctx* self, std::unique_lock<std::mutex>& lk, uint32_t ns, bool wall);
    // tx_time_get: the tick counter now; a thread that reads it again without
    // anything else in between polls the clock (time is spent).
    ULONG ReadClock(Ctx* self, std::unique_lock<std::mutex>& lk);
    void Progress() { if (!m_quiet) ++m_progress; }
    uint64_t ProgressCount() const { return m_progress + m_fastProgress.load(std::memory_order_relaxed); }
    void SlowPath() { m_fastCtx.store(nullptr, std::memory_order_release); }
    // After a preemption point that left the running thread on the CPU.
    void AllowFastPath(Ctx* self);
    // A preemption point of self without a decision, when allowed.
    bool FastPreemptionPoint(Ctx* self) {
        if (m_fastCtx.load(std::memory_order_acquire) != self || m_irqPending.load(std::memory_order_relaxed)) return false;
        if (!m_cfg.virtual_time && WallNs() >= m_fastUntilNs.load(std::memory_order_relaxed)) return false;
        m_fastProgress.store(m_fastProgress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    // The calling host thread is back in the kernel (a service that counts
    // as a return, a preemption point, a poll): where it is a kernel
    // thread's and runs are measured, the run that ends here is timed.
    void NoteReturn(Ctx* self) {
        if (self->thread && m_measureRuns.load(std::memory_order_relaxed)) TimeRun(self);
    }
    static void TimeRun(Ctx* self);
    Key Arm(uint64_t ns, const Ev& ev);
    void Disarm(const Key& key) { m_events.erase(key); }
    void ArmTimeout(KThread* t, ULONG ticks);
    void CancelTimeout(KThread* t);
    void ArmTimer(KTimer* tm, uint64_t tick);
    uint64_t NextEventNs() const { return m_events.empty() ? kNever : m_events.begin()->first.first; }
    void AdvanceTo(uint64_t ns, std::unique_lock<std::mutex>& lk);
    void TickTo(uint64_t ns);
    void Service(Ctx* self, std::unique_lock<std::mutex>& lk);
    void DrainIrqs(std::unique_lock<std::mutex>& lk);
    void CallIsr(TX_HOST_FN fn, void* arg, std::unique_lock<std::mutex>& lk);
    void Dispatch(const Key& key, const Ev& ev, std::unique_lock<std::mutex>& lk);

    // ---- scheduling ----
    void MakeReady(KThread* t);
    void Unready(KThread* t);
    void SetPriority(KThread* t, UINT prio, UINT thresh);
    void Recompute(KThread* t, int depth = 0);
    KThread* Pick(Ctx* self);
    bool RunShouldEnd() const;
    Ctx* Decide(Ctx* self, std::unique_lock<std::mutex>& lk);
    void SwitchTo(Ctx* self, Ctx* next, std::unique_lock<std::mutex>& lk);
    // Hands the token to next; the context that holds it now (the driver if
    // next could not start), not yet woken.
    Ctx* PassToken(Ctx* next);
    // Wakes c to look at the token (or its unwind request).
    void Rouse(Ctx* c) {
        if (c == &m_driver)
            c->cv.notify_one();
        else
            sem_post(&c->wake);
    }
    void GiveToken(Ctx* next) { Rouse(PassToken(next)); }
    // Waits until self holds the token again (a thread: or is asked to
    // unwind); rouse, if any, is woken once the mutex is let go.
    void WaitToken(Ctx* self, std::unique_lock<std::mutex>& lk, Ctx* rouse = nullptr);
    void Schedule(Ctx* self, std::unique_lock<std::mutex>& lk) { SwitchTo(self, Decide(self, lk), lk); }
    void Preempt(Ctx* self, std::unique_lock<std::mutex>& lk);
    bool StartHost(Ctx* c);
    bool UnwindHost(Ctx* c, std::unique_lock<std::mutex>& lk);  // false: abandoned

    // ---- waits ----
    UINT Block(Ctx* self, std::unique_lock<std::mutex>& lk, UINT state, WaitKind kind, void* obj, ULONG wait);
    void Wake(KThread* t, UINT status);
    void DetachWait(KThread* t);   // leave the object's wait queue (no wake)
    void Timeout(KThread* t);
    void ReleaseMutexes(KThread* t);
    void MutexHandOver(KMutex* m);
    void WakeAll(WaitQueue& q, UINT status);
    void EventsSatisfy(KEvents* g);
    void BytesSatisfy(KBytePool* p);

    // ---- run control ----
    int Run(RunMode mode, ULONG ticks, std::unique_lock<std::mutex>& lk);
    void NotifyDriver() { if (m_token == &m_driver) m_driver.cv.notify_one(); }
};

// The calling host thread's context (driver or kernel thread), if any.
extern thread_local Ctx* t_ctx;
// Validated context of the caller: a driver context of a kernel that was shut
// down is forgotten.  SetDriverCtx makes the caller the driver of k.
Ctx* SelfCtx();
void SetDriverCtx(CKernel* k);

// Starts unwinding the calling kernel thread's host stack.  A stack that
// cannot unwind all the way (a frame that must not throw: a noexcept
// function, a destructor, a frame without unwind information) ends in
// std::terminate; the kernel's terminate handler then parks the host thread
// for good instead of ending the process (CKernel.cpp).
[[noreturn]] inline void ThrowUnwind(Ctx* self) {
    self->unwinding = true;
    throw Unwind();
}

// Entry guard of every service: finds the kernel, takes its lock, checks the
// caller holds the CPU.  ok is false when the call must fail at once.
struct Enter {
    CKernel* k = nullptr;
    Ctx* self = nullptr;
    std::unique_lock<std::mutex> lk;
    bool ok = false;
    bool cancelled = false;  // the calling thread is asked to unwind
    // progress: the call counts as the caller returning to the kernel
    explicit Enter(bool progress = true);
    // Services that may wait call this first: a thread asked to unwind
    // unwinds here.
    void CancellationPoint() {
        if (cancelled) ThrowUnwind(self);
    }
    bool Thread() const { return k->InThread(self); }
    KThread* Caller() const { return k->Caller(self); }
    bool CanBlock() const { return k->InThread(self); }
    // Ends a service that may have readied a thread: preemption point.
    UINT Done(UINT status) {
        k->Preempt(self, lk);
        return status;
    }
};

template <class T>
inline void EraseFrom(std::vector<T*>& v, T* p) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == p) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Next element of a created list, circular; null when the list is empty.
template <class T>
inline T* NextOf(const std::vector<T*>& v, const T* p) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == p) return v[(i + 1) % v.size()];
    return nullptr;
}

template <Link KThread::*L>
inline void TQueue<L>::PushBack(KThread* t) {
    (t->*L).prev = tail;
    (t->*L).next = nullptr;
    if (tail) (tail->*L).next = t; else head = t;
    tail = t;
    ++count;
}

template <Link KThread::*L>
inline void TQueue<L>::PushFront(KThread* t) {
    (t->*L).next = head;
    (t->*L).prev = nullptr;
    if (head) (head->*L).prev = t; else tail = t;
    head = t;
    ++count;
}

template <Link KThread::*L>
inline void TQueue<L>::Remove(KThread* t) {
    Link& l = t->*L;
    if (l.prev) (l.prev->*L).next = l.next; else head = l.next;
    if (l.next) (l.next->*L).prev = l.prev; else tail = l.prev;
    l.prev = l.next = nullptr;
    --count;
}

// ---- control blocks ------------------------------------------------------
// Per kernel object: its control block type and fields, marker, error code
// and created list.
template <class K>
struct Traits;

#define TXK_TRAITS(K, CBT, PFX, ID, ERR, LIST)                                 \
    template <>                                                                \
    struct Traits<K> {                                                         \
        using CB = CBT;                                                        \
        static constexpr ULONG kId = ID;                                       \
        static constexpr UINT kError = ERR;                                    \
        static ULONG& Id(CB* c) { return c->PFX##_id_private; }                \
        static ULONG& Gen(CB* c) { return c->PFX##_gen_private; }              \
        static CHAR*& Name(CB* c) { return c->PFX##_name; }                    \
        static VOID*& Impl(CB* c) { return c->PFX##_impl; }                    \
        static std::vector<K*>& List(CKernel* k) { return k->LIST; }           \
    };

TXK_TRAITS(KThread, TX_THREAD, tx_thread, kThreadId, TX_THREAD_ERROR, m_threads)
TXK_TRAITS(KMutex, TX_MUTEX, tx_mutex, kMutexId, TX_MUTEX_ERROR, m_mutexes)
TXK_TRAITS(KSemaphore, TX_SEMAPHORE, tx_semaphore, kSemaphoreId, TX_SEMAPHORE_ERROR, m_semaphores)
TXK_TRAITS(KEvents, TX_EVENT_FLAGS_GROUP, tx_event_flags_group, kEventsId, TX_GROUP_ERROR, m_groups)
TXK_TRAITS(KTimer, TX_TIMER, tx_timer, kTimerId, TX_TIMER_ERROR, m_timers)
TXK_TRAITS(KBytePool, TX_BYTE_POOL, tx_byte_pool, kBytePoolId, TX_POOL_ERROR, m_bytePools)
TXK_TRAITS(KBlockPool, TX_BLOCK_POOL, tx_block_pool, kBlockPoolId, TX_POOL_ERROR, m_blockPools)
#undef TXK_TRAITS

// The object behind a control block created in this boot, else null.
template <class K>
K* Find(const CKernel* k, typename Traits<K>::CB* cb) {
    using T = Traits<K>;
    if (!cb || T::Id(cb) != T::kId || T::Gen(cb) != k->m_gen) return nullptr;
    return static_cast<K*>(T::Impl(cb));
}

template <class K>
void Register(CKernel* k, typename Traits<K>::CB* cb, K* obj, const CHAR* name) {
    using T = Traits<K>;
    obj->cb = cb;
    obj->name = name ? name : "";
    T::Id(cb) = T::kId;
    T::Gen(cb) = k->m_gen;
    T::Name(cb) = const_cast<CHAR*>(obj->name);
    T::Impl(cb) = obj;
    T::List(k).push_back(obj);
}

template <class K>
void Unregister(CKernel* k, K* obj) {
    using T = Traits<K>;
    T::Id(obj->cb) = 0;
    T::Impl(obj->cb) = nullptr;
    EraseFrom(T::List(k), obj);
}

// Entry guard plus the object: status is TX_CALLER_ERROR for a caller in a
// context the service refuses, the object's error for a bad control block.
template <class K>
struct Use : Enter {
    K* obj = nullptr;
    UINT status = TX_CALLER_ERROR;
    explicit Use(typename Traits<K>::CB* cb, bool isrAllowed = true, bool timerAllowed = true) {
        if (!ok || (!isrAllowed && k->InIsr()) || (!timerAllowed && k->m_inTimer)) return;
        obj = Find<K>(k, cb);
        status = obj ? TX_SUCCESS : Traits<K>::kError;
    }
};

// Guard of a create service: creation belongs to initialisation and threads.
// status is TX_SUCCESS when the block may be created.
template <class K>
struct Create : Enter {
    UINT status = TX_CALLER_ERROR;
    explicit Create(typename Traits<K>::CB* cb) {
        if (!ok || k->InIsr() || k->m_inTimer) return;
        status = (!cb || Find<K>(k, cb)) ? Traits<K>::kError : TX_SUCCESS;
    }
};

// Deletes an object; its waiters wake with TX_DELETED.
template <class K>
UINT DeleteObject(typename Traits<K>::CB* cb) {
    Use<K> e(cb, false, false);
    if (!e.obj) return e.status;
    Unregister(e.k, e.obj);
    e.k->WakeAll(e.obj->waiters, TX_DELETED);
    delete e.obj;
    return e.Done(TX_SUCCESS);
}

template <class K>
typename Traits<K>::CB* CreatedFirst() {
    Enter e;
    if (!e.ok || Traits<K>::List(e.k).empty()) return nullptr;
    return Traits<K>::List(e.k).front()->cb;
}

template <class K>
ULONG CreatedCount() {
    Enter e;
    return e.ok ? static_cast<ULONG>(Traits<K>::List(e.k).size()) : 0;
}

// Info helpers: the first waiter and the number of waiters.
inline void WaitInfo(const WaitQueue& q, TX_THREAD** first, ULONG* count) {
    if (first) *first = q.head ? q.head->cb : nullptr;
    if (count) *count = q.count;
}

template <class K>
typename Traits<K>::CB* NextCreated(CKernel* k, const K* obj) {
    return NextOf(Traits<K>::List(k), obj)->cb;
}

CKernel* CurrentKernel();
// Configuration set by tx_host_set_enter_config; 0 when none was set.
int EnterConfig(TX_HOST_CONFIG* cfg);

}  // namespace txk

#endif
