// Scheduling: priorities, preemption thresholds, readiness order, suspension,
// termination and reset.
#include "KernelFixture.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Sched = KernelTest;

// These control blocks sit at namespace scope so that thread bodies without captures can reach
// them. A test that uses one creates it in its Boot callback, before its threads start to run.
TX_SEMAPHORE g_sem;
TX_EVENT_FLAGS_GROUP g_flags;
TX_MUTEX g_mtx;

TEST_F(Sched, HigherPriorityMadeReadyByPutRunsBeforePutterContinues) {
    ASSERT_EQ(0, Boot([&](void*) {
        // The count starts at 0, so high, which runs first by priority, has to block in its get
        // before low reaches the put.
        tx_semaphore_create(&g_sem, "s", 0);
        Spawn("high", 5, [] {
            Trace("wait");
            EXPECT_EQ(TX_SUCCESS, tx_semaphore_get(&g_sem, TX_WAIT_FOREVER));
            Trace("got");
        });
        Spawn("low", 20, [] {
            Trace("put");
            // The put hands the instance to high, and the switch happens inside this call: "after
            // put" can be traced once high has run to its end.
            tx_semaphore_put(&g_sem);
            Trace("after put");
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    // A trace line holds the tick, the thread's name and the text. The tick stays 0 here because
    // nothing sleeps or polls.
    EXPECT_EQ("0 high: wait\n0 low: put\n0 high: got\n0 low: after put\n", Joined());
}

// An interrupt (host event) readies a higher-priority thread while a lower
// one polls a register: the higher one runs at the next preemption point.
TEST_F(Sched, InterruptReadiesHigherPriorityThread) {
    // Shared by the poller, which counts, and the handler, which reports the count it finds. A
    // static can be used by lambdas that capture nothing.
    static int polls;
    polls = 0;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_event_flags_create(&g_flags, "irq flags");
        Spawn("handler", 3, [] {
            ULONG got = 0;
            // At priority 3 the handler runs before the poller and is already waiting when polling
            // begins. TX_OR_CLEAR takes the flag away as the wait is satisfied.
            EXPECT_EQ(TX_SUCCESS, tx_event_flags_get(&g_flags, 0x1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER));
            Trace("irq seen after %d polls, in thread %d", polls, tx_host_in_thread());
        });
        Spawn("poller", 12, [] {
            // The full loop takes 100 ms of kernel time, which is tick 10 at 10 ms a tick. The
            // switch to the handler comes inside the delay call, before ++polls: polls 0 to 24
            // have filled the first 25 ms, so the handler reads 25.
            for (polls = 0; polls < 100; ++polls) tx_host_poll_delay(1000000);  // 1 ms each
            Trace("poll done");
        });
        // Half a millisecond past a poll boundary, so the expected count does not hang on how an
        // event that coincides with a boundary is ordered.
        tx_host_event_at(25500000, [](void*) {   // 25.5 ms
            EXPECT_TRUE(tx_host_in_interrupt());
            EXPECT_EQ(nullptr, tx_thread_identify());
            tx_event_flags_set(&g_flags, 0x1, TX_OR);
        }, nullptr);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    // The event fires during poll 25 (time 25..26 ms); the handler thread runs
    // right after that poll, before the next one.
    EXPECT_EQ("2 handler: irq seen after 25 polls, in thread 1\n10 poller: poll done\n", Joined());
}

TEST_F(Sched, PreemptionThreshold) {
    static TX_THREAD *mid, *high;
    ASSERT_EQ(0, Boot([&](void*) {
        // Both are created suspended, so that low decides when they become ready and the trace
        // shows what each resume does.
        mid = Spawn("mid", 15, [] { Trace("mid runs"); }, 99, TX_DONT_START);
        high = Spawn("high", 5, [] { Trace("high runs"); }, 99, TX_DONT_START);
        // Priority 20 with preemption threshold 10: while low runs, a thread needs a priority
        // number below 10 to take the CPU from it.
        Spawn("low", 20, [] {
            Trace("resume mid");
            tx_thread_resume(mid);   // 15 is not above the threshold 10
            Trace("still low");
            tx_thread_resume(high);  // 5 is
            Trace("low again");      // before mid: low was preempted under its threshold
            UINT old;
            // Moving the threshold back to low's own priority ends the protection. Mid, ready
            // since the first resume, now counts as higher (15 against 20) and runs inside this
            // call, so "mid runs" comes before "low done".
            tx_thread_preemption_change(tx_thread_identify(), 20, &old);
            EXPECT_EQ(10u, old);
            Trace("low done");
        }, 10);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ("0 low: resume mid\n0 low: still low\n0 high: high runs\n0 low: low again\n0 mid: mid runs\n"
              "0 low: low done\n",
              Joined());
}

TEST_F(Sched, EqualPrioritiesRunInOrderOfReadiness) {
    static TX_THREAD *a, *b, *c;
    ASSERT_EQ(0, Boot([&](void*) {
        a = Spawn("a", 10, [] { Trace("a"); }, 99, TX_DONT_START);
        b = Spawn("b", 10, [] { Trace("b"); }, 99, TX_DONT_START);
        c = Spawn("c", 10, [] { Trace("c"); }, 99, TX_DONT_START);
        // Starter outranks the others, so its three resumes finish before any thread of priority
        // 10 runs. The order c, a, b differs from the order of creation, which tells readiness
        // order apart from creation order.
        Spawn("starter", 4, [] {
            tx_thread_resume(c);
            tx_thread_resume(a);
            tx_thread_resume(b);
            Trace("started");
        });
        // Started automatically, so it has been ready since Boot and stands ahead of the three
        // that starter resumes later.
        Spawn("same", 10, [] {
            Trace("same first");           // ready before the others
            tx_thread_relinquish();        // goes behind c, a, b
            Trace("same after relinquish");
        }, 99, TX_AUTO_START);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    // The queue at priority 10 reads same, c, a, b after starter ends, and c, a, b, same after the
    // relinquish.
    EXPECT_EQ("0 starter: started\n0 same: same first\n0 c: c\n0 a: a\n0 b: b\n0 same: same after relinquish\n",
              Joined());
}

TEST_F(Sched, TimeSliceRotatesEqualPriorities) {
    ASSERT_EQ(0, Boot([&](void*) {
        for (const char* n : {"x", "y"}) {
            // The last argument gives a time slice of 2 ticks. Without it x would trace all three
            // of its lines before y got the CPU.
            Spawn(n, 10, [] {
                for (int i = 0; i < 3; ++i) {
                    Trace("slice %d", i);
                    // 20 polls of 1 ms use up exactly one slice, so the CPU changes hands between
                    // two passes of the outer loop. X runs during ticks 0 to 2, y during 2 to 4, x
                    // again from 4, and so on up to y's last pass at 10.
                    for (int p = 0; p < 20; ++p) tx_host_poll_delay(1000000);  // 2 ticks of polling
                }
            }, 99, TX_AUTO_START, 2);
        }
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    EXPECT_EQ("0 x: slice 0\n2 y: slice 0\n4 x: slice 1\n6 y: slice 1\n8 x: slice 2\n10 y: slice 2\n", Joined());
}

TEST_F(Sched, SuspendResumeAndDelayedSuspension) {
    static TX_THREAD* sleeper;
    ASSERT_EQ(0, Boot([&](void*) {
        // Priority 8 against 9 for ctl: the sleeper is already asleep when ctl first acts, and it
        // runs at once whenever ctl makes it ready.
        sleeper = Spawn("sleeper", 8, [] {
            Trace("sleep");
            EXPECT_EQ(TX_SUCCESS, tx_thread_sleep(10));
            Trace("woke");
            EXPECT_EQ(TX_SUCCESS, tx_thread_suspend(tx_thread_identify()));
            Trace("resumed");
        });
        Spawn("ctl", 9, [] {
            EXPECT_EQ(TX_SUCCESS, tx_thread_suspend(sleeper));     // sleeping: suspended when the sleep ends
            // The suspension was still pending, so the resume cancels it and reports that with its
            // own status. The sleep itself goes on, and the thread has to be suspended again for
            // the next step.
            EXPECT_EQ(TX_SUSPEND_LIFTED, tx_thread_resume(sleeper));
            EXPECT_EQ(TX_SUCCESS, tx_thread_suspend(sleeper));
            // Sleeping past tick 10 lets the sleeper's own delay run out first. Had the pending
            // suspension been lost, "woke" would be traced at tick 10 instead of 20.
            EXPECT_EQ(TX_SUCCESS, tx_thread_sleep(20));
            UINT state = 0;
            tx_thread_info_get(sleeper, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(TX_SUSPENDED, state);
            Trace("resume it");
            // The sleeper outranks ctl, so it traces "woke" and suspends itself before this call
            // returns. That is why a second resume can follow directly. The sleep still reports
            // success although a suspension came after it.
            EXPECT_EQ(TX_SUCCESS, tx_thread_resume(sleeper));       // wakes, suspends itself
            EXPECT_EQ(TX_SUCCESS, tx_thread_resume(sleeper));       // runs to its end
            EXPECT_EQ(TX_RESUME_ERROR, tx_thread_resume(sleeper));  // completed: nothing to resume
            Trace("ctl done");
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    // The sleep of 10 ended at tick 10, the thread went straight to suspended.
    EXPECT_EQ("0 sleeper: sleep\n20 ctl: resume it\n20 sleeper: woke\n20 sleeper: resumed\n20 ctl: ctl done\n",
              Joined());
}

TEST_F(Sched, WaitAbort) {
    static TX_THREAD *sleeper, *waiter;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&g_sem, "never", 0);
        // The sleep is an argument of Trace, so the line is written when the wait has ended and
        // carries its status. The waiter's line works the same way.
        sleeper = Spawn("sleeper", 8, [] { Trace("sleep %u", tx_thread_sleep(TX_WAIT_FOREVER)); });
        waiter = Spawn("waiter", 8, [] { Trace("get %u", tx_semaphore_get(&g_sem, 500)); });
        Spawn("ctl", 9, [] {
            // Gives both threads time to block. The waiter's own time-out of 500 lies far beyond
            // this, so the abort is what ends its wait.
            tx_thread_sleep(3);
            // The woken thread outranks ctl and runs before the next abort is made, which fixes
            // the order of the two trace lines.
            EXPECT_EQ(TX_SUCCESS, tx_thread_wait_abort(waiter));
            EXPECT_EQ(TX_SUCCESS, tx_thread_wait_abort(sleeper));
            EXPECT_EQ(TX_WAIT_ABORT_ERROR, tx_thread_wait_abort(sleeper));  // ready now
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    EXPECT_EQ("3 waiter: get 26\n3 sleeper: sleep 26\n", Joined());  // TX_WAIT_ABORTED
}

// Terminating a thread blocked on a mutex and one holding it; reset and
// resume both; resets of live threads are refused.
TEST_F(Sched, TerminateResetResumeAroundMutex) {
    static TX_THREAD *holder, *blocked, *ready;
    static int holderRuns, blockedRuns;
    // Statics keep their values between runs in one process, and the expected text depends on
    // counting from 1.
    holderRuns = blockedRuns = 0;
    ASSERT_EQ(0, Boot([&](void*) {
        // Inheritance is what lets ctl read the waiter's priority on the holder further down.
        tx_mutex_create(&g_mtx, "m", TX_INHERIT);
        holder = Spawn("holder", 20, [] {
            ++holderRuns;
            EXPECT_EQ(TX_SUCCESS, tx_mutex_get(&g_mtx, TX_WAIT_FOREVER));
            Trace("holder has it (run %d)", holderRuns);
            // The holder keeps the mutex for good, so a later owner can get it by the holder's
            // termination alone.
            tx_thread_sleep(TX_WAIT_FOREVER);
        });
        blocked = Spawn("blocked", 10, [] {
            ++blockedRuns;
            // This thread outranks the holder and would take the mutex first if it did not sleep.
            // After one tick the holder owns it and the get has to wait.
            tx_thread_sleep(1);
            Trace("blocked waits (run %d)", blockedRuns);
            UINT st = tx_mutex_get(&g_mtx, TX_WAIT_FOREVER);
            Trace("blocked got %u", st);
            tx_mutex_put(&g_mtx);
        });
        ready = Spawn("ready", 30, [] { Trace("ready runs"); }, 99, TX_DONT_START);
        // Ctl has the highest priority here, so the threads it wakes, resumes or hands a mutex to
        // do not run until it sleeps. Its checks therefore see the state right after each call.
        Spawn("ctl", 5, [] {
            tx_thread_sleep(5);
            UINT prio = 0;
            tx_thread_info_get(holder, nullptr, nullptr, nullptr, &prio, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(10u, prio);  // inherited from the blocked thread
            // A reset is accepted once a thread has completed or been terminated. One that waits,
            // sleeps or is merely ready still has an execution under way, and these three calls
            // cover those states.
            EXPECT_EQ(TX_NOT_DONE, tx_thread_reset(blocked));
            EXPECT_EQ(TX_NOT_DONE, tx_thread_reset(holder));
            EXPECT_EQ(TX_SUCCESS, tx_thread_resume(ready));  // ready, not yet run
            EXPECT_EQ(TX_NOT_DONE, tx_thread_reset(ready));

            Trace("terminate blocked");
            // Ending a waiter must also take it off the mutex's waiting list and undo the priority
            // it lent. The holder falls from 10 back to its own 20.
            EXPECT_EQ(TX_SUCCESS, tx_thread_terminate(blocked));
            tx_thread_info_get(holder, nullptr, nullptr, nullptr, &prio, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(20u, prio);  // nobody waits any more
            // Starts at a value other than the expected 0, so a query that wrote nothing would be
            // noticed.
            ULONG waiting = 9;
            tx_mutex_info_get(&g_mtx, nullptr, nullptr, nullptr, nullptr, &waiting, nullptr);
            EXPECT_EQ(0u, waiting);
            // Reset prepares a new start but does not make the thread ready; the resume does. The
            // body then begins at its first line, which the run counter shows as run 2.
            EXPECT_EQ(TX_SUCCESS, tx_thread_reset(blocked));
            EXPECT_EQ(TX_SUCCESS, tx_thread_resume(blocked));
            // During this sleep ready gets its turn at tick 5, and blocked sleeps one tick and
            // waits for the mutex from tick 6.
            tx_thread_sleep(5);  // blocked runs again and waits for the mutex

            Trace("terminate holder");
            // The mutex passes to blocked with status 0, but blocked runs in the sleep that
            // follows. By tick 11 it has also put the mutex back.
            EXPECT_EQ(TX_SUCCESS, tx_thread_terminate(holder));  // the waiter gets the mutex
            tx_thread_sleep(1);
            TX_THREAD* owner = nullptr;
            tx_mutex_info_get(&g_mtx, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
            EXPECT_EQ(nullptr, owner);  // blocked got it and gave it back
            UINT state = 0;
            tx_thread_info_get(holder, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(TX_TERMINATED, state);
            EXPECT_EQ(TX_SUCCESS, tx_thread_reset(holder));
            EXPECT_EQ(TX_SUCCESS, tx_thread_resume(holder));
            // Lets the restarted holder take the free mutex at tick 11 and trace run 2 before ctl
            // ends at 12.
            tx_thread_sleep(1);
            Trace("ctl done");
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(50));
    EXPECT_EQ("0 holder: holder has it (run 1)\n"
              "1 blocked: blocked waits (run 1)\n"
              "5 ctl: terminate blocked\n"
              "5 ready: ready runs\n"
              "6 blocked: blocked waits (run 2)\n"
              "10 ctl: terminate holder\n"
              "10 blocked: blocked got 0\n"
              "11 holder: holder has it (run 2)\n"
              "12 ctl: ctl done\n",
              Joined());
}

// A thread terminated while preempted (ready) never runs again, and a
// thread that terminates itself stops there.
TEST_F(Sched, TerminatedThreadNeverRunsAgain) {
    static TX_THREAD* victim;
    // Set behind both termination points. It stays false as long as neither thread gets past its
    // own.
    static bool after;
    after = false;
    ASSERT_EQ(0, Boot([&](void*) {
        // Runs first at priority 10 and is asleep when the killer, at 11, terminates it, still at
        // tick 0.
        victim = Spawn("victim", 10, [] {
            Trace("victim starts");
            tx_thread_sleep(1);  // the killer terminates us while we wait
            after = true;
        });
        // The body creates a further thread through the fixture's Spawn, hence the captured this.
        Spawn("killer", 11, [this] {
            EXPECT_EQ(TX_SUCCESS, tx_thread_terminate(victim));
            EXPECT_EQ(TX_SUCCESS, tx_thread_terminate(victim));  // already terminated
            EXPECT_EQ(TX_SUSPEND_ERROR, tx_thread_suspend(victim));
            // Created while the kernel is running. Its priority 12 is below the killer's, so it
            // starts after the killer has ended.
            Spawn("self", 12, [] {
                Trace("self ends itself");
                tx_thread_terminate(tx_thread_identify());
                after = true;
            });
        });
    }));
    // Runs well past tick 1, when the victim's sleep would have ended, so a time-out that outlived
    // the termination would show up in the flag.
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    EXPECT_FALSE(after);
    EXPECT_EQ("0 victim: victim starts\n0 self: self ends itself\n", Joined());
}

TEST_F(Sched, DeleteOnlyFinishedThreads) {
    static TX_THREAD *done, *alive;
    ASSERT_EQ(0, Boot([&](void*) {
        // Done and alive outrank ctl: by the time ctl runs, one has returned from its body and the
        // other is blocked.
        done = Spawn("done", 10, [] {});
        alive = Spawn("alive", 10, [] { tx_thread_sleep(TX_WAIT_FOREVER); });
        Spawn("ctl", 11, [] {
            EXPECT_EQ(TX_DELETE_ERROR, tx_thread_delete(alive));
            EXPECT_EQ(TX_SUCCESS, tx_thread_delete(done));
            // The deleted block no longer counts as a thread, so a second delete is answered with
            // a different error than that for a live one.
            EXPECT_EQ(TX_THREAD_ERROR, tx_thread_delete(done));
            tx_thread_terminate(alive);
            EXPECT_EQ(TX_SUCCESS, tx_thread_delete(alive));
            // With both gone, ctl itself is the one thread left in the count.
            EXPECT_EQ(1u, tx_thread_created_count());
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
}

TEST_F(Sched, CreateValidatesArguments) {
    ASSERT_EQ(0, Boot([&](void*) {
        // Static because the kernel keeps hold of the block and its stack after this callback has
        // returned.
        static TX_THREAD t;
        static char stack[1024];
        TX_THREAD_ENTRY fn = [](ULONG_PTR) {};
        const char* n = "t";
        // The calls up to the first success spoil one argument at a time, so each status can be
        // traced to its cause.
        EXPECT_EQ(TX_THREAD_ERROR, tx_thread_create(nullptr, n, fn, 0, stack, 1024, 1, 1, 0, 1));
        EXPECT_EQ(TX_PTR_ERROR, tx_thread_create(&t, n, nullptr, 0, stack, 1024, 1, 1, 0, 1));
        EXPECT_EQ(TX_PTR_ERROR, tx_thread_create(&t, n, fn, 0, nullptr, 1024, 1, 1, 0, 1));
        EXPECT_EQ(TX_SIZE_ERROR, tx_thread_create(&t, n, fn, 0, stack, 100, 1, 1, 0, 1));
        // Valid priorities run from 0 to 31, so 32 is the first one refused.
        EXPECT_EQ(TX_PRIORITY_ERROR, tx_thread_create(&t, n, fn, 0, stack, 1024, 32, 1, 0, 1));
        // A threshold may not be a lower priority than the thread's own: 6 against 5 fails, while
        // 5 against 5 passes this check.
        EXPECT_EQ(TX_THRESH_ERROR, tx_thread_create(&t, n, fn, 0, stack, 1024, 5, 6, 0, 1));
        EXPECT_EQ(TX_START_ERROR, tx_thread_create(&t, n, fn, 0, stack, 1024, 5, 5, 0, 2));
        // That this succeeds shows the refused calls left the block unregistered. 31 is the lowest
        // priority allowed.
        EXPECT_EQ(TX_SUCCESS, tx_thread_create(&t, n, fn, 0, stack, 1024, 31, 31, 0, TX_DONT_START));
        // This call has two faults, a block in use and a stack inside the one in use. The status
        // shows that the control block is judged first.
        EXPECT_EQ(TX_THREAD_ERROR, tx_thread_create(&t, n, fn, 0, stack + 512, 512, 5, 5, 0, 1));
        static TX_THREAD u;
        EXPECT_EQ(TX_PTR_ERROR, tx_thread_create(&u, n, fn, 0, stack + 512, 512, 5, 5, 0, 1));  // same stack
        EXPECT_EQ(stack, t.tx_thread_stack_start);
        EXPECT_EQ(1024u, t.tx_thread_stack_size);
    }));
}

TEST_F(Sched, ThreadListIsCircularAndInfoReportsState) {
    static TX_THREAD* a;
    ASSERT_EQ(0, Boot([&](void*) {
        a = Spawn("a", 10, [] { tx_thread_sleep(100); });
        Spawn("b", 11, [] {}, 99, TX_DONT_START);
        Spawn("c", 12, [] {
            // Measures the stack of the host thread that carries c, which must be at least 1 MiB.
            // pthread_getattr_np fills in the attribute object, so it has to be destroyed
            // afterwards.
            size_t stack = 0;
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            EXPECT_GE(stack, 1u << 20);
            tx_semaphore_get(&g_sem, TX_WAIT_FOREVER);
        });
        // Created after c was spawned, which is in time because no thread runs until the callback
        // has returned.
        tx_semaphore_create(&g_sem, "s", 0);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1));
    EXPECT_EQ(a, tx_thread_created_first());
    std::string walk;
    TX_THREAD* t = a;
    // Four steps over three threads: the fourth must arrive at a again, which proves the list
    // closes on itself.
    for (int i = 0; i < 4; ++i) {
        CHAR* name;
        UINT state, prio, thresh;
        ULONG runs, slice;
        TX_THREAD *next, *nextSusp;
        ASSERT_EQ(TX_SUCCESS, tx_thread_info_get(t, &name, &state, &runs, &prio, &thresh, &slice, &next, &nextSusp));
        walk += std::string(name) + ":" + std::to_string(state) + ":" + std::to_string(prio) + ":" +
                std::to_string(runs) + " ";
        t = next;
    }
    // The fields are name, state, priority and run count. B was never started, so its count is 0.
    EXPECT_EQ("a:4:10:1 b:3:11:0 c:6:12:1 a:4:10:1 ", walk);  // sleep, suspended, semaphore
    EXPECT_EQ(nullptr, tx_thread_identify());  // the driver is no thread
}

// The display task's pattern: raise itself briefly and come back; it keeps
// the CPU against equal priorities, and lowering itself below a ready thread
// hands the CPU over at once.
TEST_F(Sched, PriorityChangeOfTheRunningThread) {
    static TX_THREAD* display;
    ASSERT_EQ(0, Boot([&](void*) {
        display = Spawn("display", 12, [] {
            UINT old;
            // The old value comes back through the last argument: 12 here, then 3 when the
            // priority is set back.
            EXPECT_EQ(TX_SUCCESS, tx_thread_priority_change(display, 3, &old));
            EXPECT_EQ(12u, old);
            // Display now shares priority 12 with peer, which has been ready since Boot. It must
            // not be queued behind peer, so "still first" comes before peer's line.
            EXPECT_EQ(TX_SUCCESS, tx_thread_priority_change(display, 12, &old));
            EXPECT_EQ(3u, old);
            Trace("still first");
            // At 13 display ranks below peer, so the switch happens inside this call.
            EXPECT_EQ(TX_SUCCESS, tx_thread_priority_change(display, 13, &old));
            Trace("after lowering");
            EXPECT_EQ(TX_PRIORITY_ERROR, tx_thread_priority_change(display, 32, &old));
        });
        Spawn("peer", 12, [] { Trace("peer"); });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ("0 display: still first\n0 peer: peer\n0 display: after lowering\n", Joined());
}

// Interrupts disabled: pending handlers and preemption wait for the enable.
TEST_F(Sched, InterruptControlDefersHandlersAndPreemption) {
    static TX_THREAD* high;
    ASSERT_EQ(0, Boot([&](void*) {
        high = Spawn("high", 5, [] { Trace("high"); }, 99, TX_DONT_START);
        Spawn("low", 10, [] {
            // Returns the previous setting, which is handed back at the end of the section instead
            // of a fixed "enable".
            UINT old = tx_interrupt_control(TX_INT_DISABLE);
            EXPECT_EQ(TX_INT_ENABLE, old);
            // Posted while interrupts are off, so it stays pending. Even the explicit preemption
            // point that follows must not deliver it.
            tx_host_interrupt([](void*) { Trace("isr"); }, nullptr);
            tx_host_preemption_point();
            tx_thread_resume(high);
            Trace("critical section done");
            // Enabling lets the deferred work through inside this call: first the handler, traced
            // as "-" because it runs in no thread, then high, and low after that.
            tx_interrupt_control(old);
            Trace("enabled");
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ("0 low: critical section done\n0 -: isr\n0 high: high\n0 low: enabled\n", Joined());
}

// A preemption point with nothing to run (a thread feeding a FIFO register
// word by word) takes no scheduling decision; an interrupt posted meanwhile
// from another host thread, and the thread it readies, still take the CPU at
// the next preemption point.
TEST_F(Sched, PreemptionPointsWithNothingToRunTakeNoDecision) {
    static TX_SEMAPHORE sem;
    static uint64_t decisions;
    // Doubles as the loop counter of busy and the number high prints, so it has to outlive both
    // thread bodies.
    static int after;
    static bool highRan;
    highRan = false;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&sem, "s", 0);
        Spawn("high", 5, [] {
            tx_semaphore_get(&sem, TX_WAIT_FOREVER);
            highRan = true;
            Trace("after %d points", after);
        });
        Spawn("busy", 10, [] {
            // One point is passed before the counter is read, so a decision it may take is not
            // part of the measurement.
            tx_host_preemption_point();
            uint64_t d0 = tx_host_decision_count();
            for (int i = 0; i < 100000; ++i) tx_host_preemption_point();
            decisions = tx_host_decision_count() - d0;
            // A plain host thread, unknown to the kernel, posts the interrupt. The join makes sure
            // it is posted before the loop below starts.
            std::thread poster([] { tx_host_interrupt([](void*) { tx_semaphore_put(&sem); }, nullptr); });
            poster.join();
            // The first point takes the interrupt, whose put readies high, and high runs before
            // ++after, so it reads 1. The upper bound ends the loop if the interrupt is never
            // delivered.
            for (after = 1; !highRan && after < 1000000; ++after) tx_host_preemption_point();
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_LE(decisions, 1u);
    EXPECT_EQ("0 high: after 1 points\n", Joined());
}

// Real time: a thread that only passes preemption points is still preempted
// when a timer falls due on the wall clock.
TEST_F(Sched, BusyThreadIsPreemptedWhenATimerFallsDueOnTheWallClock) {
    static TX_SEMAPHORE sem;
    static TX_TIMER timer;
    static std::atomic<bool> highRan;
    highRan = false;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&sem, "s", 0);
        // First expiry after 2 ticks and a reload of 0, so it fires once.
        tx_timer_create(&timer, "t", [](ULONG_PTR) { tx_semaphore_put(&sem); }, 0, 2, 0, TX_AUTO_ACTIVATE);
        Spawn("high", 5, [] {
            tx_semaphore_get(&sem, TX_WAIT_FOREVER);
            highRan = true;
        });
        Spawn("busy", 10, [] {
            // The loop has a limit of 60 seconds on the host's clock, so a missing preemption
            // gives a failed check instead of a hang.
            auto t0 = std::chrono::steady_clock::now();
            while (!highRan && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) tx_host_preemption_point();
            Trace("high ran: %d", highRan ? 1 : 0);
        });
    }, 0));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(400));
    // The tick of the line depends on the host's speed, so the text is searched for instead of
    // comparing the whole trace.
    ASSERT_EQ(1u, TraceLog().size());
    EXPECT_NE(std::string::npos, TraceLog()[0].find("high ran: 1")) << Joined();
}

// The display restart: a busy thread (polling registers) is terminated at a
// preemption point, deleted and created anew on the same control block.
TEST_F(Sched, BusyThreadTerminatedDeletedAndCreatedAgain) {
    static TX_THREAD display;
    static char stack[4096];
    static int polls[2], generation;
    polls[0] = polls[1] = generation = 0;
    // The entry input selects the counter, which keeps the polls of the first and second
    // incarnation apart.
    static TX_THREAD_ENTRY body = [](ULONG_PTR gen) {
        Trace("display %lu starts", static_cast<unsigned long>(gen));
        for (;;) {
            ++polls[gen];
            tx_host_poll_delay(100000);  // 0.1 ms per poll
        }
    };
    ASSERT_EQ(0, Boot([&](void*) {
        // Created directly and not through Spawn, because the test must own the control block and
        // the stack to use them a second time.
        tx_thread_create(&display, "Display Task", body, 0, stack, sizeof stack, 12, 12, TX_NO_TIME_SLICE,
                         TX_AUTO_START);
        Spawn("System Management Task", 2, [] {
            tx_thread_sleep(5);
            EXPECT_EQ(TX_SUCCESS, tx_thread_terminate(&display));
            // The delete has to come before the new create: a block or stack that still belongs to
            // a thread is refused.
            EXPECT_EQ(TX_SUCCESS, tx_thread_delete(&display));
            Trace("polls %d", polls[0]);
            EXPECT_EQ(TX_SUCCESS, tx_thread_create(&display, "Display Task", body, 1, stack, sizeof stack, 12, 12,
                                                   TX_NO_TIME_SLICE, TX_AUTO_START));
            tx_thread_sleep(5);
            // The first counter must still read 500. A higher number would mean the old body went
            // on after its termination.
            Trace("polls %d %d", polls[0], polls[1]);
            // The body loops without end, so it is stopped here before the run's last ticks.
            tx_thread_terminate(&display);
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
    // 5 ticks of 0.1 ms polls: 500 (the poll that crosses tick 5 lets the
    // manager run before the next one starts).
    EXPECT_EQ("0 Display Task: display 0 starts\n5 System Management Task: polls 500\n"
              "5 Display Task: display 1 starts\n10 System Management Task: polls 500 500\n",
              Joined());
}

}  // namespace
