// Time: sleeps, time-outs and application timers on the virtual clock, the
// 32-bit tick wrap, speed, determinism and the real-time clock.
#include "KernelFixture.h"

#include <chrono>

namespace {

using Time = KernelTest;

TX_TIMER g_t1, g_t2, g_t3;
TX_SEMAPHORE g_sem;
TX_EVENT_FLAGS_GROUP g_ev;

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
    EXPECT_LT(WallMs(t0), 500.0);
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
    EXPECT_LT(ms, 10000.0);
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

}  // namespace
