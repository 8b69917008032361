// Time: sleeps, time-outs and application timers on the virtual clock, the
// 32-bit tick wrap, speed, determinism and the real-time clock.
#include "KernelFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Time = KernelTest;

TX_TIMER g_t1, g_t2, g_t3;
TX_SEMAPHORE g_sem;
TX_EVENT_FLAGS_GROUP g_ev;

// Wall-clock upper bounds hold on a loaded machine too: a minute, and the
// children's own limit beyond it.  Lower bounds stay exact.
const double kGenerousMs = 60000.0;
const unsigned kChildSeconds = 75;

double WallMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void TimerTrace(ULONG_PTR id) {
    EXPECT_TRUE(tx_host_in_timer());
    EXPECT_EQ(nullptr, tx_thread_identify());
    EXPECT_EQ(TX_WAIT_ERROR, tx_semaphore_get(&g_sem, 10));  // cannot block here
    EXPECT_EQ(TX_CALLER_ERROR, tx_thread_sleep(1));
    KernelTest::Trace("timer %lu", static_cast<unsigned long>(id));
}

TEST_F(Time, OneShotAndPeriodicTimers) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&g_sem, "s", 0);
        EXPECT_EQ(TX_SUCCESS, tx_timer_create(&g_t1, "one-shot", TimerTrace, 1, 7, 0, TX_AUTO_ACTIVATE));
        EXPECT_EQ(TX_SUCCESS, tx_timer_create(&g_t2, "periodic", TimerTrace, 2, 5, 10, TX_AUTO_ACTIVATE));
        EXPECT_EQ(TX_SUCCESS, tx_timer_create(&g_t3, "idle", TimerTrace, 3, 1, 1, TX_NO_ACTIVATE));
        static TX_TIMER zero;
        EXPECT_EQ(TX_TICK_ERROR, tx_timer_create(&zero, "zero", TimerTrace, 4, 0, 0, TX_AUTO_ACTIVATE));
        EXPECT_EQ(TX_TIMER_ERROR, tx_timer_create(&g_t1, "again", TimerTrace, 1, 7, 0, TX_AUTO_ACTIVATE));
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(40));
    EXPECT_EQ("5 -: timer 2\n7 -: timer 1\n15 -: timer 2\n25 -: timer 2\n35 -: timer 2\n", Joined());
    UINT active;
    ULONG remaining, resched;
    TX_TIMER* next;
    ASSERT_EQ(TX_SUCCESS, tx_timer_info_get(&g_t2, nullptr, &active, &remaining, &resched, &next));
    EXPECT_EQ(TX_TRUE, active);
    EXPECT_EQ(5u, remaining);
    EXPECT_EQ(10u, resched);
    EXPECT_EQ(&g_t3, next);
    ASSERT_EQ(TX_SUCCESS, tx_timer_info_get(&g_t1, nullptr, &active, &remaining, nullptr, nullptr));
    EXPECT_EQ(TX_FALSE, active);
    EXPECT_EQ(3u, tx_timer_created_count());
}

// The frame-timer pattern: deactivate, change, activate; a deactivated timer
// resumes with what it had left.
TEST_F(Time, DeactivateChangeActivate) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&g_sem, "s", 0);
        tx_timer_create(&g_t1, "Display Timer", TimerTrace, 12345, 1, 1, TX_NO_ACTIVATE);
        Spawn("display", 12, [] {
            EXPECT_EQ(TX_SUCCESS, tx_timer_change(&g_t1, 50, 0));
            EXPECT_EQ(TX_SUCCESS, tx_timer_activate(&g_t1));                  // expires at 50
            EXPECT_EQ(TX_ACTIVATE_ERROR, tx_timer_activate(&g_t1));
            EXPECT_EQ(TX_ACTIVATE_ERROR, tx_timer_change(&g_t1, 5, 0));       // active: unchanged
            tx_thread_sleep(20);
            EXPECT_EQ(TX_SUCCESS, tx_timer_deactivate(&g_t1));                // 30 left
            ULONG left;
            tx_timer_info_get(&g_t1, nullptr, nullptr, &left, nullptr, nullptr);
            EXPECT_EQ(30u, left);
            tx_thread_sleep(100);
            EXPECT_EQ(TX_SUCCESS, tx_timer_activate(&g_t1));                  // 120 + 30
            tx_thread_sleep(40);
            Trace("restart");
            EXPECT_EQ(TX_SUCCESS, tx_timer_activate(&g_t1));                  // one-shot again: 160 + 50
            tx_thread_sleep(10);
            tx_timer_deactivate(&g_t1);
            EXPECT_EQ(TX_SUCCESS, tx_timer_change(&g_t1, 3, 4));
            EXPECT_EQ(TX_SUCCESS, tx_timer_activate(&g_t1));                  // 173, 177, 181
            tx_thread_sleep(12);
            EXPECT_EQ(TX_SUCCESS, tx_timer_delete(&g_t1));
            EXPECT_EQ(TX_TIMER_ERROR, tx_timer_activate(&g_t1));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(1000));
    EXPECT_EQ("150 -: timer 12345\n160 display: restart\n173 -: timer 12345\n177 -: timer 12345\n"
              "181 -: timer 12345\n",
              Joined());
}

// Sleeps, time-outs and periodic timers across the 32-bit tick wrap.
TEST_F(Time, TickWrap) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_time_set(0xFFFFFFF0UL);
        tx_semaphore_create(&g_sem, "s", 0);
        tx_event_flags_create(&g_ev, "e");
        tx_timer_create(&g_t1, "wrap", TimerTrace, 7, 10, 12, TX_AUTO_ACTIVATE);
        Spawn("sleeper", 10, [] {
            Trace("sleep");
            EXPECT_EQ(TX_SUCCESS, tx_thread_sleep(32));
            Trace("woke");
            EXPECT_EQ(TX_NO_INSTANCE, tx_semaphore_get(&g_sem, 20));
            Trace("sem timed out");
        });
        Spawn("flagger", 11, [] {
            ULONG got;
            EXPECT_EQ(TX_NO_EVENTS, tx_event_flags_get(&g_ev, 1, TX_OR, &got, 20));
            Trace("flags timed out");
        });
    }, 1, 0));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(60));
    EXPECT_EQ("4294967280 sleeper: sleep\n"
              "4294967290 -: timer 7\n"
              "4 flagger: flags timed out\n"
              "6 -: timer 7\n"
              "16 sleeper: woke\n"
              "18 -: timer 7\n"
              "30 -: timer 7\n"
              "36 sleeper: sem timed out\n"
              "42 -: timer 7\n",
              Joined());
}

TEST_F(Time, InitialTicksFromConfig) {
    ASSERT_EQ(0, Boot([&](void*) { Spawn("t", 1, [] { tx_thread_sleep(0x20); }); }, 1, 0xFFFFFFF0UL));
    ULONG before = 0;
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    before = tx_time_get();
    EXPECT_EQ(0x10u, before);
    EXPECT_EQ(0x20u * TX_HOST_TICK_NS, tx_host_now_ns());
}

TEST_F(Time, LongSleepTakesMillisecondsOfWallTime) {
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("System Management Task", 2, [] {
            for (int i = 0; i < 240; ++i) tx_thread_sleep(50);  // 12,000 ticks
            Trace("done");
        });
        Spawn("one sleep", 3, [] {
            tx_thread_sleep(12000);
            Trace("woke");
        });
    }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(20000));
    // Generous for a loaded machine: the 120 s of simulated time never
    // pass as wall time.
    EXPECT_LT(WallMs(t0), kGenerousMs);
    EXPECT_EQ("12000 System Management Task: done\n12000 one sleep: woke\n", Joined());
}

// 120 wake-ups per simulated second for ten simulated minutes, with a
// periodic timer signalling a thread (the display step) and a second thread
// sleeping every tick.
TEST_F(Time, TenSimulatedMinutesAt120HzRunFast) {
    static unsigned steps, ticks;
    steps = ticks = 0;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_event_flags_create(&g_ev, "DISPLAY_EVENT_FLAGS");
        // 120 Hz from a host event chain (the fixed-interval timer model's way).
        struct Fit {
            static void Fire(void* p) {
                auto* n = static_cast<uint64_t*>(p);
                ++*n;
                tx_event_flags_set(&g_ev, 0x1, TX_OR);
                tx_host_event_at(*n * 1000000000ull / 120, Fire, p);
            }
        };
        static uint64_t n;
        n = 0;
        tx_host_event_at(0, Fit::Fire, &n);
        Spawn("Display Task", 12, [] {
            for (;;) {
                ULONG got;
                tx_event_flags_get(&g_ev, 0x1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                ++steps;
            }
        });
        Spawn("ticker", 20, [] {
            for (;;) {
                tx_thread_sleep(1);
                ++ticks;
            }
        });
    }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10 * 60 * 100));
    double ms = WallMs(t0);
    EXPECT_LT(ms, kGenerousMs);  // ten simulated minutes are not waited for
    EXPECT_EQ(10u * 60 * 120 + 1, steps);  // the events at 0 and at exactly 600 s included
    EXPECT_EQ(60000u, ticks);
    RecordProperty("wall_ms", static_cast<int>(ms));
}

// A mixed scenario; its trace must be byte-identical run after run.
class Determinism : public KernelTest {
protected:
    std::string RunOnce() {
        static TX_MUTEX m;
        static TX_SEMAPHORE s;
        static TX_TIMER tm;
        TraceLog().clear();
        EXPECT_EQ(0, Boot([&](void*) {
            tx_mutex_create(&m, "m", TX_INHERIT);
            tx_semaphore_create(&s, "s", 0);
            tx_timer_create(&tm, "feeder", [](ULONG_PTR) { tx_semaphore_put(&s); }, 0, 2, 3, TX_AUTO_ACTIVATE);
            for (int id = 0; id < 4; ++id) {
                static std::string names[4];
                names[id] = "w" + std::to_string(id);
                Spawn(names[id].c_str(), 10 + (id % 2) * 5, [id] {
                    for (int i = 0; i < 6; ++i) {
                        tx_mutex_get(&m, TX_WAIT_FOREVER);
                        Trace("holds %d", i);
                        tx_host_poll_delay(3000000 + 1000000 * id);
                        tx_mutex_put(&m);
                        if (tx_semaphore_get(&s, 3 + id) == TX_SUCCESS) Trace("sem");
                        tx_thread_sleep(1 + (i * id) % 4);
                    }
                });
            }
            tx_host_event_at(55000000, [](void*) { tx_semaphore_put(&s); }, nullptr);
        }));
        EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));
        std::string out = Joined();
        tx_host_shutdown();
        m_threads.clear();
        return out;
    }
};

uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

TEST_F(Determinism, TraceIsIdenticalOverTwentyRuns) {
    std::string first = RunOnce();
    EXPECT_GT(first.size(), 400u);
    // The same in every process (ctest -j runs each case in its own).
    EXPECT_EQ(5348906267848003424ull, Fnv1a(first)) << first;
    for (int run = 1; run < 20; ++run) ASSERT_EQ(first, RunOnce()) << "run " << run;
}

TEST_F(Time, RealTimeClockFollowsTheWall) {
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("t", 5, [] {
            tx_thread_sleep(5);
            Trace("woke");
        });
    }, 0));
    EXPECT_FALSE(tx_host_virtual_time());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    double ms = WallMs(t0);
    EXPECT_GE(ms, 95.0);
    EXPECT_GE(tx_host_now_ns(), 100000000u);
    // On a loaded machine the wake-up may come late, never early.
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    ASSERT_EQ(1u, TraceLog().size());
    unsigned long tick = std::stoul(TraceLog()[0]);
    EXPECT_GE(tick, 5u);
}


// A one-tick timer and host events fall due while a thread polls registers
// for 30 ms with interrupts disabled: none runs inside the section; all run,
// in the order they fell due, when the thread enables interrupts again.
TEST_F(Time, PollsWithInterruptsDisabledHoldTimersAndEventsUntilEnabled) {
    static int ran;
    ran = 0;
    static auto event = [](void* name) {
        ++ran;
        Trace("%s at %llu", static_cast<const char*>(name), (unsigned long long)tx_host_now_ns());
    };
    ASSERT_EQ(0, Boot([&](void*) {
        tx_timer_create(&g_t1, "one tick", [](ULONG_PTR) { ++ran; Trace("timer"); }, 0, 1, 1, TX_AUTO_ACTIVATE);
        tx_host_event_at(5000000, event, const_cast<char*>("5 ms"));
        tx_host_event_at(15000000, event, const_cast<char*>("15 ms"));
        tx_host_event_at(25000000, event, const_cast<char*>("25 ms"));
        Spawn("poller", 10, [] {
            UINT old = tx_interrupt_control(TX_INT_DISABLE);
            for (int i = 0; i < 300; ++i) tx_host_poll_delay(100000);
            Trace("polled 30 ms, %d ran", ran);
            tx_interrupt_control(old);
            Trace("enabled, %d ran", ran);
            tx_timer_deactivate(&g_t1);
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    EXPECT_EQ("3 poller: polled 30 ms, 0 ran\n"
              "3 -: 5 ms at 30000000\n3 -: timer\n3 -: 15 ms at 30000000\n3 -: timer\n"
              "3 -: 25 ms at 30000000\n3 -: timer\n"
              "3 poller: enabled, 6 ran\n",
              Joined());
}

// Runs `body` in a forked child that an alarm ends, so that a loop that
// never ends fails its test instead of hanging the suite.  The child's
// report (empty: passed), or what ended it.
std::string InChild(unsigned seconds, std::string (*body)()) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);
        std::string report = body();
        if (!report.empty() && write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) report += std::string("child ended by ") + strsignal(WTERMSIG(status));
    return report;
}

std::string g_report;
void Check(bool ok, const std::string& what) {
    if (!ok) g_report += what + "\n";
}

// Boots a kernel in the child (the fixture's kernel is not booted there).
int ChildBoot(void (*app)(void*), int virtualTime, unsigned wallMs = 0) {
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = virtualTime;
    if (wallMs) cfg.wall_limit_ms = wallMs;
    return tx_host_boot(app, &cfg);
}

TX_THREAD g_loop, g_high;
char g_loopStack[4096], g_highStack[4096];

// Virtual time: a loop on the tick counter spends time as a poll does; it
// ends after its five ticks, and a thread whose sleep ends meanwhile preempts.
TEST_F(Time, VirtualClockLoopEndsAfterItsTicks) {
    EXPECT_EQ("", InChild(kChildSeconds, [] {
        g_report.clear();
        Check(ChildBoot([](void*) {
            tx_thread_create(&g_loop, "loop", [](ULONG_PTR) {
                ULONG start = tx_time_get();
                while (tx_time_get() - start < 5) {
                }
                Trace("done at %llu", (unsigned long long)tx_host_now_ns());
            }, 0, g_loopStack, sizeof g_loopStack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
            tx_thread_create(&g_high, "high", [](ULONG_PTR) {
                tx_thread_sleep(2);
                Trace("woke");
            }, 0, g_highStack, sizeof g_highStack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
        }, 1) == 0, "boot");
        Check(tx_host_run_for(10) == TX_HOST_RUN_OK, "run");
        Check(Joined() == "2 high: woke\n5 loop: done at 50000000\n", "trace:\n" + Joined());
        tx_host_shutdown();
        return g_report;
    }));
}

// Real time: the same loop takes its ticks of wall time, and a time-out is
// armed from the tick of the call, not from the last scheduling point.
TEST_F(Time, RealClockLoopTakesItsTicksOfWallTime) {
    EXPECT_EQ("", InChild(kChildSeconds, [] {
        g_report.clear();
        static double loopMs, sleepMs;
        Check(ChildBoot([](void*) {
            tx_thread_create(&g_loop, "loop", [](ULONG_PTR) {
                auto t0 = std::chrono::steady_clock::now();
                ULONG start = tx_time_get();
                while (tx_time_get() - start < 5) {
                }
                loopMs = WallMs(t0);
                // 60 ms of work without a kernel call, then a 3-tick sleep
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                t0 = std::chrono::steady_clock::now();
                tx_thread_sleep(3);
                sleepMs = WallMs(t0);
                Trace("done");
            }, 0, g_loopStack, sizeof g_loopStack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
        }, 0) == 0, "boot");
        Check(tx_host_run_for(50) == TX_HOST_RUN_OK, "run");
        Check(TraceLog().size() == 1, "trace:\n" + Joined());
        Check(loopMs >= 40.0 && loopMs < kGenerousMs, "loop took " + std::to_string(loopMs) + " ms");
        Check(sleepMs >= 20.0, "sleep of 3 ticks took " + std::to_string(sleepMs) + " ms");
        tx_host_shutdown();
        return g_report;
    }));
}

// A thread that does nothing but read the clock has not returned to the
// kernel: on either clock the run ends as hung after the wall limit.
TEST_F(Time, ThreadThatOnlyReadsTheClockIsHung) {
    for (int virtualTime : {0, 1}) {
        static int clock;
        clock = virtualTime;
        EXPECT_EQ("", InChild(kChildSeconds, [] {
            g_report.clear();
            static std::string fatal;
            tx_host_set_fatal_handler([](const char* m) { fatal += m; });
            Check(ChildBoot([](void*) {
                tx_thread_create(&g_loop, "Clock Reader", [](ULONG_PTR) {
                    for (;;) tx_time_get();
                }, 0, g_loopStack, sizeof g_loopStack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
            }, clock, 300) == 0, "boot");
            auto t0 = std::chrono::steady_clock::now();
            Check(tx_host_run_forever() == TX_HOST_RUN_HUNG, "not hung");
            double ms = WallMs(t0);
            Check(ms >= 300.0 && ms < kGenerousMs, "hang seen after " + std::to_string(ms) + " ms");
            Check(fatal.find("thread \"Clock Reader\" has not returned") != std::string::npos, fatal);
            tx_host_shutdown();
            return g_report;
        })) << (virtualTime ? "virtual" : "real") << " time";
    }
}

}  // namespace
