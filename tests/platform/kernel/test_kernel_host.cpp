// Host-side controls: boot and shutdown, stops and exits, interrupts from
// other host threads, host events, the hang guard, the kernel-enter path.
#include "KernelFixture.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Host = KernelTest;

TX_EVENT_FLAGS_GROUP g_ev;
TX_SEMAPHORE g_sem;
TX_MUTEX g_mtx;

int HostThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Host threads that finished may take a moment to leave the process.
int SettledThreadCount(int expected) {
    for (int i = 0; i < 200 && HostThreadCount() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return HostThreadCount();
}

TEST_F(Host, ShutdownUnwindsEveryThreadAndNextBootIsClean) {
    const int before = HostThreadCount();
    static TX_THREAD* victim;
    static std::atomic<int> destroyed;
    destroyed = 0;
    struct Guard {
        ~Guard() { ++destroyed; }
    };
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_mtx, "m", TX_INHERIT);
        tx_semaphore_create(&g_sem, "s", 0);
        Spawn("blocked", 10, [] {
            Guard g;
            tx_semaphore_get(&g_sem, TX_WAIT_FOREVER);
        });
        Spawn("sleeping", 10, [] {
            Guard g;
            tx_thread_sleep(TX_WAIT_FOREVER);
        });
        victim = Spawn("victim", 11, [] {
            Guard g;
            tx_mutex_get(&g_mtx, TX_WAIT_FOREVER);
            tx_thread_sleep(TX_WAIT_FOREVER);
        });
        Spawn("killer", 12, [] {
            tx_thread_terminate(victim);  // parked; unwound at reset
            EXPECT_EQ(TX_SUCCESS, tx_thread_reset(victim));
            EXPECT_EQ(1, destroyed.load());
        });
        Spawn("never started", 10, [] {}, 99, TX_DONT_START);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ(before + 2, SettledThreadCount(before + 2));  // blocked, sleeping; killer finished; victim reset
    tx_host_shutdown();
    EXPECT_EQ(3, destroyed.load());
    EXPECT_EQ(before, SettledThreadCount(before));
    EXPECT_FALSE(tx_host_booted());
    EXPECT_EQ(TX_HOST_RUN_NOT_BOOTED, tx_host_run_for(1));
    EXPECT_EQ(TX_CALLER_ERROR, tx_semaphore_put(&g_sem));  // no kernel: fails quietly
    EXPECT_EQ(0u, tx_time_get());
    EXPECT_EQ("", Fatal());

    // The same control blocks work again in a fresh kernel.
    m_threads.clear();
    ASSERT_EQ(0, Boot([&](void*) {
        EXPECT_EQ(TX_SUCCESS, tx_mutex_create(&g_mtx, "m", TX_INHERIT));
        EXPECT_EQ(TX_SUCCESS, tx_semaphore_create(&g_sem, "s", 1));
        EXPECT_EQ(2u, tx_mutex_created_count() + tx_semaphore_created_count());
        Spawn("fresh", 1, [] { Trace("fresh %u", tx_semaphore_get(&g_sem, TX_NO_WAIT)); });
    }));
    EXPECT_EQ(0u, tx_time_get());
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ("0 fresh: fresh 0\n", Joined());
}

// A run that ends while a thread is preempted inside a destructor (a lock
// guard's mutex put handed the CPU to a waiter): shutdown lets the destructor
// finish, then unwinds the thread at its next wait.
TEST_F(Host, ShutdownOfAThreadPreemptedInADestructor) {
    static std::atomic<int> released, after;
    released = after = 0;
    struct LockGuard {
        LockGuard() { tx_mutex_get(&g_mtx, TX_WAIT_FOREVER); }
        ~LockGuard() {
            tx_mutex_put(&g_mtx);  // the waiter above takes the CPU here
            tx_semaphore_put(&g_sem);  // a service that never waits: fails quietly
            ++released;
        }
    };
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_mtx, "m", TX_NO_INHERIT);
        tx_semaphore_create(&g_sem, "s", 0);
        Spawn("Holder", 20, [] {
            {
                LockGuard lock;
                tx_thread_sleep(2);  // the waiter queues on the mutex
            }
            ++after;
            tx_thread_sleep(1);  // unwinds here
            ADD_FAILURE() << "ran on after shutdown";
        });
        Spawn("Waiter", 10, [] {
            tx_thread_sleep(1);
            tx_mutex_get(&g_mtx, TX_WAIT_FOREVER);
            tx_host_request_stop(7);
            tx_thread_sleep(TX_WAIT_FOREVER);
        });
    }));
    EXPECT_EQ(7, tx_host_run_forever());
    EXPECT_EQ(0, released.load());  // the holder is parked in its put
    tx_host_shutdown();
    EXPECT_EQ(1, released.load());
    EXPECT_EQ(1, after.load());
    EXPECT_EQ("", Fatal());
}

TEST_F(Host, ThreadThatNeverReturnsEndsTheRunWithAClearError) {
    static std::atomic<bool> release;
    release = false;
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("Spinner", 10, [] {
            while (!release) {
            }
            tx_thread_sleep(1);  // the kernel is gone by now: never returns here
            ADD_FAILURE() << "ran on after the run ended";
        });
    }, 1, 0, 300));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TX_HOST_RUN_HUNG, tx_host_run_for(10));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 60000);  // generous: a loaded machine must not fail it
    EXPECT_NE(std::string::npos, Fatal().find("thread \"Spinner\" has not returned to the kernel")) << Fatal();
    EXPECT_EQ(TX_HOST_RUN_HUNG, tx_host_run_for(1));
    release = true;
    tx_host_shutdown();  // the spinner unwinds at its next kernel call
}

// A thread that computes for less than the limit is not hung, however long
// the host keeps it waiting for a CPU: here the whole process shares one
// CPU with three host threads that spin, so the computation takes several
// times the limit in wall time.
TEST_F(Host, ComputationOnABusyHostIsNotAHang) {
    if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "the host does not tell a thread's state";
    cpu_set_t saved, one;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    }
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));  // threads made from here on share it
    static std::atomic<bool> stop;
    stop = false;
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i)
        spinners.emplace_back([] {
            while (!stop) {
            }
        });
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("Cruncher", 10, [] {
            // 200 ms of this thread's own CPU time, without a kernel call
            timespec t{};
            do {
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            } while (t.tv_sec == 0 && t.tv_nsec < 200000000);
            Trace("done");
        });
    }, 1, 0, 300));
    const int result = tx_host_run_for(10);
    stop = true;
    for (auto& t : spinners) t.join();
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(TX_HOST_RUN_OK, result) << Fatal();
    EXPECT_EQ("0 Cruncher: done\n", Joined());
}

// Processor time of the calling host thread (ns).
uint64_t OwnCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Computes for `ns` of the calling thread's own processor time.
void Compute(uint64_t ns) {
    const uint64_t from = OwnCpuNs();
    while (OwnCpuNs() - from < ns) {
    }
}

// The host stops the whole process (SIGSTOP, as a harness does that reads a
// board's card image while the board stands still) for longer than the
// limit, in the midst of a thread's computation: that time is the host's,
// not the thread's.  The run goes on, and one line says the host starved
// the process.
TEST_F(Host, AProcessTheHostStopsIsNotHung) {
    // Another process stops this one when asked, and lets it go on after
    // one and a half limits, saying so in a word they share.
    static volatile int* thawed;
    thawed = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, (void*)thawed);
    *thawed = 0;
    static int ask[2];
    ASSERT_EQ(0, pipe(ask));
    const pid_t self = getpid();
    const pid_t stopper = fork();
    ASSERT_LE(0, stopper);
    if (stopper == 0) {
        close(ask[1]);
        char c;
        if (read(ask[0], &c, 1) == 1) {
            kill(self, SIGSTOP);
            const timespec held{1, 500000000};
            nanosleep(&held, nullptr);
            *thawed = 1;
            kill(self, SIGCONT);
        }
        _exit(0);
    }
    close(ask[0]);
    static std::atomic<bool> release;
    release = false;
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("Cruncher", 10, [] {
            // Without a kernel call: computes for longer than the guard's
            // step (a quarter of the limit), so that the guard has seen
            // the run begin, asks for the stop, then computes on until the
            // stop has come and gone and the guard has looked at it, however
            // long the host takes (at most 800 ms of its own all told).
            const uint64_t from = OwnCpuNs();
            Compute(300000000);
            EXPECT_EQ(1, write(ask[1], "s", 1));
            while (!release && !(*thawed && tx_host_starved_count() > 0) && OwnCpuNs() - from < 800000000) {
            }
            Trace("done");
        });
    }, 1, 0, 1000));
    const int result = tx_host_run_for(10);
    const std::string said = testing::internal::GetCapturedStderr();
    release = true;
    close(ask[1]);
    waitpid(stopper, nullptr, 0);
    EXPECT_EQ(TX_HOST_RUN_OK, result) << Fatal();
    EXPECT_EQ("", Fatal());
    EXPECT_EQ(1, *thawed);
    EXPECT_EQ(1u, tx_host_starved_count());
    EXPECT_NE(std::string::npos,
              said.find("kernel: the host starved this process: thread \"Cruncher\" has been away from the "
                        "kernel for "))
        << said;
    EXPECT_EQ("0 Cruncher: done\n", Joined());
    munmap((void*)thawed, sizeof(int));
}

// A thread asleep in a host call (here a read from a pipe nobody writes) has
// not come back to the kernel by its own doing: the run ends as hung.
TEST_F(Host, ThreadAsleepInAHostCallIsHung) {
    static int line[2];
    ASSERT_EQ(0, pipe(line));
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("Reader", 10, [] {
            char c;
            if (read(line[0], &c, 1) == 1) tx_thread_sleep(1);  // the kernel is gone by now: unwinds here
            ADD_FAILURE() << "ran on after the run ended";
        });
    }, 1, 0, 300));
    EXPECT_EQ(TX_HOST_RUN_HUNG, tx_host_run_for(10));
    EXPECT_NE(std::string::npos,
              Fatal().find("thread \"Reader\" has not returned to the kernel for 300 ms of its own time"))
        << Fatal();
    EXPECT_EQ(0u, tx_host_starved_count());
    EXPECT_EQ(1, write(line[1], "x", 1));
    tx_host_shutdown();
    close(line[0]);
    close(line[1]);
}

// Runs between returns to the kernel, measured on a thread's own processor
// clock: each way back ends a run, a clock read does not.
TEST_F(Host, LongestRunEndsAtEachReturnToTheKernel) {
    struct Way {
        const char* name;
        void (*back)();
        bool endsARun;
    };
    static const Way ways[] = {
        {"preemption point", [] { tx_host_preemption_point(); }, true},
        {"service", [] { tx_thread_relinquish(); }, true},
        {"register poll", [] { tx_host_poll_delay(100); }, true},
        {"clock read", [] { tx_time_get(); }, false},
    };
    for (const Way& way : ways) {
        static const Way* w;
        w = &way;
        static TX_THREAD* worker;
        ASSERT_EQ(0, Boot([&](void*) {
            tx_host_measure_runs(1);
            // Ten stretches of 20 ms of its own processor time, the way back
            // to the kernel between them.
            worker = Spawn("Worker", 10, [] {
                for (int i = 0; i < 10; ++i) {
                    Compute(20000000);
                    w->back();
                }
            });
        }));
        EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(10)) << way.name;
        const uint64_t longest = tx_host_thread_longest_run(worker);
        EXPECT_GE(longest, 20000000u) << way.name;
        if (way.endsARun)
            EXPECT_LT(longest, 100000000u) << way.name << ": the runs were taken as one";
        else
            EXPECT_GE(longest, 180000000u) << way.name << ": a clock read ended a run";
        tx_host_shutdown();
        m_threads.clear();
    }
}

TEST_F(Host, RequestStopEndsTheRunWithItsReason) {
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("worker", 10, [] {
            for (int i = 0;; ++i) {
                tx_thread_sleep(10);
                Trace("tick %d", i);
                if (i == 2) tx_host_request_stop(42);
            }
        });
    }));
    EXPECT_EQ(42, tx_host_run_forever());
    EXPECT_EQ(42, tx_host_last_result());
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));  // a stop is reported once
    EXPECT_EQ("10 worker: tick 0\n20 worker: tick 1\n30 worker: tick 2\n40 worker: tick 3\n", Joined());
}

TEST_F(Host, ExitFromThreadParksItForGood) {
    static bool after;
    after = false;
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("restarter", 10, [] {
            tx_mutex_create(&g_mtx, "m", TX_NO_INHERIT);
            tx_mutex_get(&g_mtx, TX_WAIT_FOREVER);
            tx_thread_sleep(3);
            tx_host_exit(7);
            after = true;
        });
    }));
    EXPECT_EQ(7, tx_host_run_forever());
    EXPECT_EQ(7, tx_host_run_for(5));
    EXPECT_EQ(3u, tx_time_get());
    tx_host_shutdown();
    EXPECT_FALSE(after);
}

TEST_F(Host, ExitFromInterruptHandlerAndFromApplicationDefine) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_host_event_at(5 * TX_HOST_TICK_NS, [](void*) {
            Trace("isr");
            tx_host_exit(3);
        }, nullptr);
        Spawn("t", 10, [] {
            tx_thread_sleep(100);
            Trace("not reached");
        });
    }));
    EXPECT_EQ(3, tx_host_run_for(50));
    EXPECT_EQ("5 -: isr\n", Joined());
    tx_host_shutdown();

    EXPECT_EQ(9, Boot([&](void*) {
        tx_host_exit(9);
        ADD_FAILURE() << "application define went on";
    }));
    EXPECT_EQ(9, tx_host_run_for(1));
}

// The idle wait of a virtual system ends when something is posted, not on a
// poll: the UART posts each byte once the receiving thread waits for it and
// the line has then been quiet for a while (the driver waits idle all that
// time), and the idle wait ends at most once for each post.  A wait that
// also wakes on a period shorter than the quiet time ends more often.
TEST_F(Host, InterruptFromAnotherHostThreadIsTakenPromptly) {
    static std::atomic<int> received;
    static std::atomic<bool> over;
    static TX_THREAD* comm;
    received = 0;
    over = false;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_event_flags_create(&g_ev, "RX_EVENT_FLAGS");
        comm = Spawn("Comm Tasks", 9, [] {
            for (int i = 0; i < 3; ++i) {
                ULONG got;
                UINT st = tx_event_flags_get(&g_ev, 0x1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                Trace("rx %u", st);
                ++received;
            }
            tx_host_request_stop(5);
        });
    }));
    const int posts = 3;
    std::thread uart([] {
        for (int i = 0; i < posts; ++i) {
            while ((received < i || tx_host_thread_state(comm) != TX_EVENT_FLAG) && !over)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(350));  // the line is quiet
            tx_host_interrupt([](void*) { tx_event_flags_set(&g_ev, 0x1, TX_OR); }, nullptr);
        }
    });
    EXPECT_EQ(5, tx_host_run_forever());  // an idle virtual system waits for outside input
    over = true;
    uart.join();
    EXPECT_GE(tx_host_idle_wakeup_count(), 1u);
    EXPECT_LE(tx_host_idle_wakeup_count(), static_cast<uint64_t>(posts));
    EXPECT_EQ("0 Comm Tasks: rx 0\n0 Comm Tasks: rx 0\n0 Comm Tasks: rx 0\n", Joined());
}

TEST_F(Host, HostEventsAndPollDelay) {
    static int cancelled;
    ASSERT_EQ(0, Boot([&](void*) {
        int a = tx_host_event_at(15000000, [](void*) { Trace("event at %llu", (unsigned long long)tx_host_now_ns()); },
                                 nullptr);
        int b = tx_host_event_at(16000000, [](void*) { ++cancelled; }, nullptr);
        EXPECT_GT(a, 0);
        EXPECT_NE(a, b);
        tx_host_event_cancel(b);
        tx_host_event_cancel(b);
        tx_host_event_cancel(12345);
        Spawn("poller", 10, [] {
            tx_host_poll_delay(2500000);
            Trace("now %llu", (unsigned long long)tx_host_now_ns());
            for (int i = 0; i < 20; ++i) tx_host_poll_delay(1000000);
            Trace("now %llu", (unsigned long long)tx_host_now_ns());
        });
    }));
    cancelled = 0;
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(10));
    EXPECT_EQ(0, cancelled);
    EXPECT_EQ("0 poller: now 2500000\n1 -: event at 15000000\n2 poller: now 22500000\n", Joined());
}

// Register polls hand the host CPU away only once their time adds up: in
// real time one sleep for each 200 us of poll time, whether it is made of
// big polls or of many small reads (a read on the board's buses is 100 ns,
// and each read that gave the CPU away cost a whole slice of the host
// scheduler on a shared core); in virtual time never, the time only moving
// the kernel clock.
TEST_F(Host, PollsHandTheHostCpuAwayOnlyOnceTheirTimeAddsUp) {
    static const struct {
        int virtualTime;
        uint32_t ns;
        int polls;
        uint64_t handovers;
    } cases[] = {
        {0, 100, 20000, 10},      // 2 ms of 100 ns reads
        {0, 1000000, 3, 3},       // 3 ms of 1 ms polls: each pays its own
        {0, 30000, 10, 1},        // 300 us: one sleep, 100 us still owed
        {1, 100, 20000, 0},
        {1, 1000000, 3, 0},
    };
    for (const auto& c : cases) {
        static uint32_t ns;
        static int polls;
        static uint64_t before, after, spent;
        ns = c.ns;
        polls = c.polls;
        ASSERT_EQ(0, Boot([&](void*) {
            Spawn("poller", 10, [] {
                before = tx_host_poll_handover_count();
                const uint64_t t0 = tx_host_now_ns();
                for (int i = 0; i < polls; ++i) tx_host_poll_delay(ns);
                spent = tx_host_now_ns() - t0;
                after = tx_host_poll_handover_count();
            });
        }, c.virtualTime));
        EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100000));
        const std::string what = std::to_string(c.polls) + " polls of " + std::to_string(c.ns) + " ns, " +
                                 (c.virtualTime ? "virtual" : "real") + " time";
        EXPECT_EQ(c.handovers, after - before) << what;
        // On either clock the polls take their time: virtual time exactly,
        // the wall clock at least what was slept (all but what is still owed).
        const uint64_t total = uint64_t(c.ns) * uint64_t(c.polls);
        if (c.virtualTime)
            EXPECT_EQ(total, spent) << what;
        else
            EXPECT_GE(spent, total - total % 200000) << what;
        tx_host_shutdown();
    }
}

// A thread that only polls a flag, waiting for an interrupt that another host
// thread (a socket reader, a device model) posts, still lets that thread take
// the kernel's mutex: the interrupt comes through and the loop ends.
TEST_F(Host, RealTimePollerLetsAnotherHostThreadPostItsInterrupt) {
    static std::atomic<bool> polling, flag;
    static long polls;
    polling = false;
    flag = false;
    polls = 0;
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("Display Task", 12, [] {
            polling = true;
            // Bounded only so that a fault ends the test: 20 s of poll time.
            while (!flag && polls < 200000000L) {
                tx_host_poll_delay(100);
                ++polls;
            }
            Trace("flag %d", flag ? 1 : 0);
        });
    }, 0));
    std::thread reader([] {
        while (!polling) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tx_host_interrupt([](void*) { flag = true; }, nullptr);
    });
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100000));
    reader.join();
    EXPECT_EQ("flag 1", TraceLog().empty() ? "" : TraceLog()[0].substr(TraceLog()[0].find("flag")));
}

TEST_F(Host, RunUntilIdleReportsTheLimit) {
    static TX_TIMER tm;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_timer_create(&tm, "periodic", [](ULONG_PTR) {}, 0, 10, 10, TX_AUTO_ACTIVATE);
    }));
    EXPECT_EQ(TX_HOST_RUN_LIMIT, tx_host_run_until_idle(35));
    EXPECT_EQ(35u, tx_time_get());
    tx_timer_deactivate(&tm);  // from the driver between runs
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(1000));
    EXPECT_EQ(35u, tx_time_get());
}

TEST_F(Host, FatalEndsTheRun) {
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("t", 10, [] {
            tx_thread_sleep(2);
            tx_host_fatal("unmapped address 0x%08X", 0xF0400004u);
            tx_host_preemption_point();
            Trace("not reached");
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_FATAL, tx_host_run_for(10));
    EXPECT_EQ("unmapped address 0xF0400004", Fatal());
    EXPECT_EQ(TX_HOST_RUN_FATAL, tx_host_run_for(10));
}

TEST_F(Host, KernelCallFromAForeignHostThreadIsRefused) {
    ASSERT_EQ(0, Boot([&](void*) { tx_semaphore_create(&g_sem, "s", 0); }));
    UINT st = 0;
    std::thread([&] { st = tx_semaphore_put(&g_sem); }).join();
    EXPECT_EQ(TX_CALLER_ERROR, st);
    EXPECT_NE(std::string::npos, Fatal().find("not a kernel thread"));
}

// The simulator's run: real time, for ever, until something from outside
// (here another host thread) asks it to stop; an idle system does not spin.
TEST_F(Host, RealTimeRunForeverIdlesWithoutSpinningAndStopsOnRequest) {
    static TX_TIMER tm;
    static int expiries;
    expiries = 0;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_timer_create(&tm, "Schedule Timer", [](ULONG_PTR) { ++expiries; }, 12345, 5, 5, TX_AUTO_ACTIVATE);
        Spawn("sleeper", 17, [] {
            for (;;) tx_thread_sleep(7);
        });
    }, 0));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto t0 = std::chrono::steady_clock::now();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        tx_host_request_stop(11);
    });
    EXPECT_EQ(11, tx_host_run_forever());
    stopper.join();
    getrusage(RUSAGE_SELF, &after);
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    auto cpuUs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_GE(wall, 400);
    EXPECT_LT(cpuUs(after) - cpuUs(before), 200000L);  // well under the 400 ms of wall time
    EXPECT_GE(expiries, 7);                              // every 50 ms of the wall clock
    EXPECT_LE(expiries, static_cast<int>(wall / 50) + 1);
}

// Virtual time with a peer outside the process: a thread waits 60 s of
// board time for the peer's answer, which a host thread posts as soon as it
// sees the thread in that wait.  Without a clock hold the idle system jumps
// to the time-out in the very step the thread begins to wait: the peer never
// finds it waiting, only done.  Held, the system waits for the answer, which
// comes after a little board time.  Once the hold is given back an idle
// system jumps again (an hour's sleep ends the run).
TEST_F(Host, AClockHoldLetsAPeerOutsideAnswerWithinTheTimeOut) {
    static std::atomic<int> held;
    static std::atomic<bool> over;
    static std::atomic<UINT> seen;
    static TX_THREAD* comm;
    static UINT status;
    static ULONG waited;
    for (int hold : {0, 1}) {
        SCOPED_TRACE(hold);
        held = hold;
        over = false;
        status = 0xFF;
        waited = 0;
        tx_host_shutdown();
        TX_HOST_CLOCK_HOLD_FN before = tx_host_set_clock_hold([] { return held.load(); });
        ASSERT_EQ(0, Boot([&](void*) {
            tx_semaphore_create(&g_sem, "answer", 0);
            comm = Spawn("Comm Tasks", 9, [] {
                status = tx_semaphore_get(&g_sem, 6000);
                waited = tx_time_get();
                held = 0;
                tx_thread_sleep(360000);
                tx_host_request_stop(7);
            });
        }));
        std::thread peer([] {
            UINT state;
            while ((state = tx_host_thread_state(comm)) == TX_READY && !over)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = state;
            tx_host_interrupt([](void*) { tx_semaphore_put(&g_sem); }, nullptr);
        });
        EXPECT_EQ(7, tx_host_run_forever());
        over = true;
        peer.join();
        tx_host_set_clock_hold(before);
        if (hold) {
            EXPECT_EQ(static_cast<UINT>(TX_SEMAPHORE_SUSP), seen.load());
            EXPECT_EQ(static_cast<UINT>(TX_SUCCESS), status);
            EXPECT_LT(waited, 6000u);
        } else {
            EXPECT_EQ(static_cast<UINT>(TX_COMPLETED), seen.load());
            EXPECT_EQ(static_cast<UINT>(TX_NO_INSTANCE), status);
            EXPECT_EQ(6000u, waited);
        }
        EXPECT_EQ(waited + 360000u, tx_time_get());
    }
}

// The context queries device models use to decide how to deliver a line
// change: exactly one holds in each context, none on a foreign host thread.
TEST_F(Host, ContextQueries) {
    static TX_TIMER tm;
    auto ctx = [] {
        return std::to_string(tx_host_in_thread()) + std::to_string(tx_host_in_interrupt()) +
               std::to_string(tx_host_in_timer()) + std::to_string(tx_host_in_init());
    };
    static std::function<std::string()> query;
    query = ctx;
    ASSERT_EQ(0, Boot([&](void*) {
        Trace("init %s", query().c_str());
        tx_timer_create(&tm, "t", [](ULONG_PTR) { Trace("timer %s", query().c_str()); }, 0, 1, 0, TX_AUTO_ACTIVATE);
        tx_host_interrupt([](void*) { Trace("isr %s", query().c_str()); }, nullptr);
        Spawn("thread", 10, [] {
            Trace("thread %s", query().c_str());
            tx_thread_sleep(2);
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(10));
    std::string foreign;
    std::thread([&] { foreign = query(); }).join();
    EXPECT_EQ("0000", foreign);
    EXPECT_EQ("0001", query());  // the driver between runs
    EXPECT_EQ("0 -: init 0001\n0 -: isr 0100\n0 thread: thread 1000\n1 -: timer 0010\n", Joined());
}

}  // namespace

// The firmware's entry: main() -> kernel enter -> tx_application_define.
static void* g_firstFree;
static TX_BYTE_POOL g_bytePool;
extern "C" VOID tx_application_define(VOID* first_unused_memory) {
    g_firstFree = first_unused_memory;
    EXPECT_EQ(TX_SUCCESS, tx_byte_pool_create(&g_bytePool, "byte pool 0", first_unused_memory, 0x102048));
    static TX_THREAD t;
    static char stack[4096];
    tx_thread_create(&t, "System Management Task", [](ULONG_PTR) {
        tx_thread_sleep(50);
        tx_host_exit(2);
    }, 0, stack, sizeof stack, 2, 2, TX_NO_TIME_SLICE, TX_AUTO_START);
}

TEST_F(Host, KernelEnterCallsApplicationDefineAndReturnsWhenTheRunEnds) {
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);  // virtual time for the test
    tx_host_set_enter_config(&cfg);
    _tx_initialize_kernel_enter();
    tx_host_set_enter_config(nullptr);
    EXPECT_NE(nullptr, g_firstFree);
    EXPECT_EQ(2, tx_host_last_result());
    EXPECT_EQ(50u, tx_time_get() + 0);  // still booted until shutdown
}
