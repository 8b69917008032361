// Mutexes, semaphores, event flags, byte and block pools.
#include "KernelFixture.h"

#include <cstring>

namespace {

using Sync = KernelTest;

// These control blocks are reused from test to test, and created afresh in the Boot callback of
// the test that needs them.
TX_MUTEX g_m1, g_m2;
TX_SEMAPHORE g_sem;
TX_EVENT_FLAGS_GROUP g_ev;
TX_BYTE_POOL g_pool;
TX_BLOCK_POOL g_blocks;

// Reads the priority in effect, including one inherited through a mutex. Null is passed for the
// fields not wanted.
UINT PrioOf(TX_THREAD* t) {
    UINT p = 0;
    tx_thread_info_get(t, nullptr, nullptr, nullptr, &p, nullptr, nullptr, nullptr, nullptr);
    return p;
}

TEST_F(Sync, RecursiveMutexCountsAndNonOwnerPutRefused) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_m1, "rec", TX_NO_INHERIT);
        Spawn("owner", 10, [] {
            // An owner may get its mutex again without waiting, even with TX_NO_WAIT. Each get has
            // to be matched by a put.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(TX_SUCCESS, tx_mutex_get(&g_m1, TX_NO_WAIT));
            ULONG count = 0;
            TX_THREAD* owner = nullptr;
            tx_mutex_info_get(&g_m1, nullptr, &count, &owner, nullptr, nullptr, nullptr);
            EXPECT_EQ(3u, count);
            EXPECT_EQ(tx_thread_identify(), owner);
            // Sleeps while still owning the mutex, so that other can try its calls at tick 1.
            tx_thread_sleep(2);
            // Two puts against three gets leave a count of 1, so the mutex is not yet free for
            // other.
            for (int i = 0; i < 2; ++i) EXPECT_EQ(TX_SUCCESS, tx_mutex_put(&g_m1));
            Trace("still owned");
            tx_thread_sleep(2);
            // The last put passes ownership to other, which has waited since tick 2. Other has the
            // lower priority, so the owner goes on, traces "released" and finds in its next put
            // that it is no longer the owner.
            EXPECT_EQ(TX_SUCCESS, tx_mutex_put(&g_m1));
            Trace("released");
            EXPECT_EQ(TX_NOT_OWNED, tx_mutex_put(&g_m1));
        });
        Spawn("other", 11, [] {
            tx_thread_sleep(1);
            // Being refused must not change the count. The owner's three puts still match
            // afterwards.
            EXPECT_EQ(TX_NOT_OWNED, tx_mutex_put(&g_m1));
            EXPECT_EQ(TX_NOT_AVAILABLE, tx_mutex_get(&g_m1, TX_NO_WAIT));
            EXPECT_EQ(TX_NOT_AVAILABLE, tx_mutex_get(&g_m1, 1));  // times out at tick 2
            Trace("timed out");
            EXPECT_EQ(TX_SUCCESS, tx_mutex_get(&g_m1, TX_WAIT_FOREVER));
            Trace("got it");
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    EXPECT_EQ("2 owner: still owned\n2 other: timed out\n4 owner: released\n4 other: got it\n", Joined());
}

// Low holds a mutex, high waits for it, mid is ready in between.
struct InheritCase {
    // The option handed to tx_mutex_create.
    UINT inherit;
    // The complete trace expected with that option, since the option changes the order of the
    // lines and not just the priorities in them.
    const char* trace;
};

class Inherit : public KernelTest, public ::testing::WithParamInterface<InheritCase> {};

TEST_P(Inherit, RaisesAndRestoresHolder) {
    static TX_THREAD *low, *mid, *high;
    const UINT inherit = GetParam().inherit;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_m1, "pi", inherit);
        // Low is the one thread that starts by itself. It resumes the other two at the points
        // where their arrival matters.
        low = Spawn("low", 20, [] {
            tx_mutex_get(&g_m1, TX_WAIT_FOREVER);
            Trace("low holds");
            // High outranks low and runs inside this call until it blocks on the mutex. With
            // inheritance low comes back at priority 5, without it at 20.
            tx_thread_resume(high);
            Trace("low prio %u", PrioOf(low));
            // This is where the two cases part. Mid at 10 cannot preempt low at 5, but it does
            // preempt low at 20 and runs before the mutex is given back.
            tx_thread_resume(mid);
            Trace("low puts");
            // The put hands the mutex to high and drops any inherited priority. High runs at once;
            // with inheritance mid, still ready, follows before low gets to its last line.
            tx_mutex_put(&g_m1);
            Trace("low prio %u", PrioOf(low));
        });
        mid = Spawn("mid", 10, [] { Trace("mid runs"); }, 99, TX_DONT_START);
        high = Spawn("high", 5, [] {
            Trace("high waits");
            tx_mutex_get(&g_m1, TX_WAIT_FOREVER);
            Trace("high holds");
            tx_mutex_put(&g_m1);
        }, 99, TX_DONT_START);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ(GetParam().trace, Joined());
}

INSTANTIATE_TEST_SUITE_P(
    Mutex, Inherit,
    ::testing::Values(InheritCase{TX_INHERIT,
                                  "0 low: low holds\n0 high: high waits\n0 low: low prio 5\n0 low: low puts\n"
                                  "0 high: high holds\n0 mid: mid runs\n0 low: low prio 20\n"},
                      // without inheritance mid overtakes the holder: priority inversion
                      InheritCase{TX_NO_INHERIT,
                                  "0 low: low holds\n0 high: high waits\n0 low: low prio 20\n0 mid: mid runs\n"
                                  "0 low: low puts\n0 high: high holds\n0 low: low prio 20\n"}));

// Inheritance through a chain, and back down when the waiter times out.
TEST_F(Sync, InheritanceIsTransitiveAndDropsOnTimeout) {
    // The chain is c, at 3, waiting for m1 held by b, at 20, which waits for m2 held by a, at 25.
    static TX_THREAD *a, *b;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_m1, "m1", TX_INHERIT);
        tx_mutex_create(&g_m2, "m2", TX_INHERIT);
        a = Spawn("a", 25, [] {
            tx_mutex_get(&g_m2, TX_WAIT_FOREVER);
            // Holds m2 until tick 100, long after both probes have looked.
            tx_thread_sleep(100);
            tx_mutex_put(&g_m2);
        });
        b = Spawn("b", 20, [] {
            // One tick of delay lets a take m2 first, although b has the higher priority.
            tx_thread_sleep(1);
            tx_mutex_get(&g_m1, TX_WAIT_FOREVER);
            tx_mutex_get(&g_m2, TX_WAIT_FOREVER);  // waits on a
            tx_mutex_put(&g_m2);
            tx_mutex_put(&g_m1);
        });
        Spawn("c", 3, [] {
            tx_thread_sleep(2);
            // Starts waiting at tick 2 and gives up at 12, between the two probes at 5 and 15. At
            // the first, priority 3 has passed through b to a.
            EXPECT_EQ(TX_NOT_AVAILABLE, tx_mutex_get(&g_m1, 10));  // waits on b, which waits on a
        });
        Spawn("probe", 1, [] {
            tx_thread_sleep(5);
            Trace("a %u b %u", PrioOf(a), PrioOf(b));
            tx_thread_sleep(10);
            // With c gone b is back at its own 20. A does not return to 25, because b still waits
            // for m2 and lends it 20.
            Trace("a %u b %u", PrioOf(a), PrioOf(b));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(200));
    EXPECT_EQ("5 probe: a 3 b 3\n15 probe: a 20 b 20\n", Joined());
}

// A holder whose application priority changes while it has inherited one
// keeps the inherited priority until it gives the mutex back.
TEST_F(Sync, PriorityChangeWhileInherited) {
    static TX_THREAD* holder;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_m1, "m", TX_INHERIT);
        holder = Spawn("holder", 20, [] {
            tx_mutex_get(&g_m1, TX_WAIT_FOREVER);
            // Sleeps with the mutex held so that waiter can block at tick 1 and ctl can act at
            // tick 2.
            tx_thread_sleep(5);
            Trace("holder at %u", PrioOf(holder));
            // Waiter gets the mutex and runs before this returns. The holder then drops to 25, the
            // priority ctl gave it meanwhile, and not to the 20 it was created with.
            tx_mutex_put(&g_m1);
            Trace("holder at %u", PrioOf(holder));
        });
        Spawn("waiter", 4, [] {
            tx_thread_sleep(1);
            tx_mutex_get(&g_m1, TX_WAIT_FOREVER);
            Trace("waiter has it");
        });
        Spawn("ctl", 2, [] {
            tx_thread_sleep(2);
            UINT old;
            // The old priority reported is the application's 20 and not the inherited 4. The new
            // value is kept for later, as the next trace still shows 4.
            tx_thread_priority_change(holder, 25, &old);
            EXPECT_EQ(20u, old);
            Trace("holder at %u", PrioOf(holder));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(10));
    EXPECT_EQ("2 ctl: holder at 4\n5 holder: holder at 4\n5 waiter: waiter has it\n5 holder: holder at 25\n",
              Joined());
}

TEST_F(Sync, MutexInInitContextAndRefusedInInterrupt) {
    ASSERT_EQ(0, Boot([&](void*) {
        EXPECT_EQ(TX_SUCCESS, tx_mutex_create(&g_m1, "MicromonitorMutex", TX_NO_INHERIT));
        // A control block that is already a mutex is refused, and the mutex it holds stays usable,
        // as the gets below show.
        EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_create(&g_m1, "again", TX_NO_INHERIT));
        // The inherit argument takes TX_INHERIT or TX_NO_INHERIT and nothing else.
        EXPECT_EQ(TX_INHERIT_ERROR, tx_mutex_create(&g_m2, "bad", 7));
        EXPECT_EQ(TX_SUCCESS, tx_mutex_get(&g_m1, TX_WAIT_FOREVER));  // uncontended: no wait needed
        // Nesting is counted in the initialization context too, where there is no current thread
        // to be the owner, so two puts are needed and a third is refused.
        EXPECT_EQ(TX_SUCCESS, tx_mutex_get(&g_m1, TX_NO_WAIT));
        EXPECT_EQ(TX_SUCCESS, tx_mutex_put(&g_m1));
        EXPECT_EQ(TX_SUCCESS, tx_mutex_put(&g_m1));
        EXPECT_EQ(TX_NOT_OWNED, tx_mutex_put(&g_m1));
        EXPECT_TRUE(tx_host_in_init());
        EXPECT_EQ(nullptr, tx_thread_identify());
        // In an interrupt both calls are turned down because of the context. The put answers with
        // the caller error although the mutex has no owner at this point, so the context is
        // checked before ownership.
        tx_host_interrupt([](void*) {
            EXPECT_EQ(TX_CALLER_ERROR, tx_mutex_get(&g_m1, TX_WAIT_FOREVER));
            EXPECT_EQ(TX_CALLER_ERROR, tx_mutex_put(&g_m1));
            Trace("isr");
        }, nullptr);
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(0));
    EXPECT_EQ("0 -: isr\n", Joined());
}

TEST_F(Sync, DeleteWakesWaitersWithDeleted) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_m1, "m", TX_INHERIT);
        tx_semaphore_create(&g_sem, "s", 0);
        tx_event_flags_create(&g_ev, "e");
        // Highest priority of all, so it owns the mutex before w1 asks for it and w1 has to wait.
        Spawn("holder", 5, [] {
            tx_mutex_get(&g_m1, TX_WAIT_FOREVER);
            tx_thread_sleep(TX_WAIT_FOREVER);
        });
        // The status is traced when the wait ends. The three waiters trace 1, which is TX_DELETED.
        Spawn("w1", 10, [] { Trace("mutex %u", tx_mutex_get(&g_m1, TX_WAIT_FOREVER)); });
        Spawn("w2", 10, [] { Trace("sem %u", tx_semaphore_get(&g_sem, TX_WAIT_FOREVER)); });
        Spawn("w3", 10, [] {
            ULONG got;
            Trace("flags %u", tx_event_flags_get(&g_ev, 1, TX_OR, &got, TX_WAIT_FOREVER));
        });
        // Lowest priority, so it runs when the other threads are blocked. Each waiter outranks it
        // and runs inside the delete that wakes it, which gives the order w1, w2, w3.
        Spawn("ctl", 15, [] {
            EXPECT_EQ(TX_SUCCESS, tx_mutex_delete(&g_m1));
            EXPECT_EQ(TX_SUCCESS, tx_semaphore_delete(&g_sem));
            EXPECT_EQ(TX_SUCCESS, tx_event_flags_delete(&g_ev));
            // After the delete the control blocks are no longer valid objects, and each service
            // answers with the error of its own kind.
            EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_get(&g_m1, TX_NO_WAIT));
            EXPECT_EQ(TX_SEMAPHORE_ERROR, tx_semaphore_put(&g_sem));
            EXPECT_EQ(TX_GROUP_ERROR, tx_event_flags_set(&g_ev, 1, TX_OR));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ("0 w1: mutex 1\n0 w2: sem 1\n0 w3: flags 1\n", Joined());
}

// A lock that was never made does not pass as one that silently does
// nothing: a get or put on it ends the run with a fatal error naming the
// call.  A deleted mutex, and one left by an earlier start of the kernel
// (which lazy creators make again on this error), answer quietly.
TEST_F(Sync, AMutexNeverCreatedFailsTheRunLoudly) {
    // Stale was a real mutex under an earlier start of the kernel; never has not been passed to
    // any create call.
    static TX_MUTEX stale, never;
    // A block of zero bytes stands for one that no create call has touched.
    memset(&never, 0, sizeof never);
    ASSERT_EQ(0, Boot([](void*) { tx_mutex_create(&stale, "stale", TX_INHERIT); }));
    // Ends the first start while leaving the contents of stale as they were, so the second start
    // meets a block from an earlier one.
    tx_host_shutdown();
    ASSERT_EQ(0, Boot([&](void*) {
        tx_mutex_create(&g_m1, "m", TX_INHERIT);
        Spawn("t", 10, [] {
            EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_get(&stale, TX_NO_WAIT));
            EXPECT_EQ(TX_SUCCESS, tx_mutex_delete(&g_m1));
            EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_put(&g_m1));
            // Checked between the two groups of calls: the stale and the deleted mutex must have
            // left no fatal message before the uncreated one is used.
            EXPECT_EQ("", Fatal());
            // The fatal error does not stop the thread at the call. It returns an error, so the
            // put below is reached as well and both messages can be looked for after the run.
            EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_get(&never, TX_WAIT_FOREVER));
            EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_put(&never));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_FATAL, tx_host_run_until_idle(0));
    EXPECT_NE(std::string::npos, Fatal().find("tx_mutex_get on a mutex that was never created")) << Fatal();
    EXPECT_NE(std::string::npos, Fatal().find("tx_mutex_put on a mutex that was never created")) << Fatal();
}

// A host that runs the controller for its users asks for a line instead:
// the run goes on, the call answers its error as before, and each control
// block is named once however often it is used.
TEST_F(Sync, AMutexNeverCreatedIsOneLineWhereTheHostAsksForNoFatal) {
    static TX_MUTEX never;
    memset(&never, 0, sizeof never);
    // The setting outlives this test's kernel, so it is put back below for the tests that follow.
    tx_host_set_missing_mutex_fatal(0);
    // Capturing starts before Boot, and the captured text is fetched straight after the run, so
    // the one line is caught wherever it is written in between.
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, Boot([&](void*) {
        Spawn("t", 10, [] {
            // Six calls on one control block, three gets and three puts, which together may give a
            // single line.
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_get(&never, TX_WAIT_FOREVER));
                EXPECT_EQ(TX_MUTEX_ERROR, tx_mutex_put(&never));
            }
            Trace("went on");
        });
    }));
    // The result is stored and checked later, so that stderr is released and the setting restored
    // before any check reports a failure.
    const int result = tx_host_run_until_idle(0);
    const std::string said = testing::internal::GetCapturedStderr();
    tx_host_set_missing_mutex_fatal(1);
    EXPECT_EQ(TX_HOST_RUN_OK, result);
    EXPECT_EQ("", Fatal());
    EXPECT_NE(std::string::npos, Joined().find("t: went on")) << Joined();
    const size_t first = said.find("tx_mutex_get on a mutex that was never created");
    EXPECT_NE(std::string::npos, first) << said;
    // Looks for the message again from the end of the first line onwards. Finding nothing there
    // shows that neither the repeated gets nor the puts added a line.
    EXPECT_EQ(std::string::npos, said.find("never created", said.find('\n', first))) << said;
}

TEST_F(Sync, SemaphoreFifoTimeoutCeilingAndList) {
    static TX_SEMAPHORE s2;
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&g_sem, "first", 0);
        tx_semaphore_create(&s2, "second", 2);
        // A and b have the same priority. A is created first, so it is the first to wait.
        Spawn("a", 10, [] { Trace("a %u", tx_semaphore_get(&g_sem, TX_WAIT_FOREVER)); });
        // Its limit of 7 ticks counts from tick 0. The single put goes to a, so b times out at
        // tick 7.
        Spawn("b", 10, [] { Trace("b %u", tx_semaphore_get(&g_sem, 7)); });
        Spawn("c", 5, [] {
            tx_thread_sleep(3);
            Trace("put");
            tx_semaphore_put(&g_sem);  // the first waiter (a), although b has the same priority
            // The put gave its instance straight to a, which has not run yet because c outranks
            // it. The count stayed at 0, so there is nothing for c to take.
            EXPECT_EQ(TX_NO_INSTANCE, tx_semaphore_get(&g_sem, TX_NO_WAIT));
            // The second semaphore stands at 2. A ceiling of 2 is already reached and leaves the
            // count alone, a ceiling of 3 lets it rise to 3, and 0 is not a valid ceiling.
            EXPECT_EQ(TX_CEILING_EXCEEDED, tx_semaphore_ceiling_put(&s2, 2));
            EXPECT_EQ(TX_SUCCESS, tx_semaphore_ceiling_put(&s2, 3));
            EXPECT_EQ(TX_INVALID_CEILING, tx_semaphore_ceiling_put(&s2, 0));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    EXPECT_EQ("3 c: put\n3 a: a 0\n7 b: b 13\n", Joined());  // 13 = TX_NO_INSTANCE
    CHAR* name;
    ULONG value;
    TX_SEMAPHORE* next;
    // Asked by the driver after the run, when no thread is current. Queries like this one work
    // outside a thread too.
    ASSERT_EQ(TX_SUCCESS, tx_semaphore_info_get(&s2, &name, &value, nullptr, nullptr, &next));
    EXPECT_STREQ("second", name);
    EXPECT_EQ(3u, value);
    // The created list is circular: after the second of two semaphores comes the first again.
    EXPECT_EQ(&g_sem, next);
    EXPECT_EQ(&g_sem, tx_semaphore_created_first());
    EXPECT_EQ(2u, tx_semaphore_created_count());
}

// Every get option against a preset group, without waiting.
struct FlagCase {
    // The flags set in the group beforehand, and the mask asked for.
    ULONG preset, requested;
    UINT option;
    UINT status;
    // What the get reports through its pointer, and what is left in the group. They differ when
    // the clear option removes flags, since the report is taken before the clearing.
    ULONG actual, after;
};

class Flags : public KernelTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Flags, GetOptions) {
    const FlagCase c = GetParam();
    ASSERT_EQ(0, Boot([&](void*) {
        tx_event_flags_create(&g_ev, "flags");
        tx_event_flags_set(&g_ev, c.preset, TX_OR);
        // Filled with a value no case expects. A get that fails still has to store the current
        // flags here, as the TX_NO_EVENTS cases demand.
        ULONG actual = 0xDEAD;
        // The whole case runs in the initialization context, so no thread and no run call is
        // needed. TX_NO_WAIT keeps the get legal there.
        EXPECT_EQ(c.status, tx_event_flags_get(&g_ev, c.requested, c.option, &actual, TX_NO_WAIT));
        EXPECT_EQ(c.actual, actual);
        ULONG now = 0;
        tx_event_flags_info_get(&g_ev, nullptr, &now, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.after, now);
    }));
}

// In the third case 0x5 and 0x6 share flag 0x4, so TX_OR_CLEAR succeeds, reports 0x5 and removes
// the requested 0x6, leaving 0x1. The last case asks for 0x7 but lacks 0x2; a get that fails
// clears nothing, so 0x5 remains.
INSTANTIATE_TEST_SUITE_P(
    EventFlags, Flags,
    ::testing::Values(FlagCase{0x5, 0x4, TX_OR, TX_SUCCESS, 0x5, 0x5},
                      FlagCase{0x5, 0xA, TX_OR, TX_NO_EVENTS, 0x5, 0x5},
                      FlagCase{0x5, 0x6, TX_OR_CLEAR, TX_SUCCESS, 0x5, 0x1},
                      FlagCase{0x5, 0x5, TX_AND, TX_SUCCESS, 0x5, 0x5},
                      FlagCase{0x5, 0x7, TX_AND, TX_NO_EVENTS, 0x5, 0x5},
                      FlagCase{0xFF000005, 0xFF000000, TX_AND_CLEAR, TX_SUCCESS, 0xFF000005, 0x5},
                      FlagCase{0x5, 0x7, TX_AND_CLEAR, TX_NO_EVENTS, 0x5, 0x5}));

// Waits: each option satisfied by later sets, and time-outs at their tick.
TEST_F(Sync, EventFlagWaitsAndTimeouts) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_event_flags_create(&g_ev, "RX_EVENT_FLAGS");
        struct W {
            const char* name;
            ULONG req;
            UINT opt;
            ULONG wait;
        };
        // Static, because the thread bodies read their entries after the Boot callback has
        // returned.
        static const W ws[] = {{"or", 0x3, TX_OR, 100},       {"orc", 0x2, TX_OR_CLEAR, 100},
                               {"and", 0x30, TX_AND, 100},    {"andc", 0x300, TX_AND_CLEAR, 100},
                               {"late", 0x1000, TX_OR, 25},   {"forever", 0x8000, TX_OR_CLEAR, TX_WAIT_FOREVER}};
        // Priorities rise in table order, so waiters released at the same tick trace in the order
        // of the table.
        UINT prio = 10;
        for (const W& w : ws) {
            // Capturing w by reference refers to the array entry and not to the loop's variable,
            // so it stays valid when the loop has ended.
            Spawn(w.name, prio++, [&w] {
                ULONG got = 0;
                UINT st = tx_event_flags_get(&g_ev, w.req, w.opt, &got, w.wait);
                Trace("%u 0x%lx", st, static_cast<unsigned long>(got));
            });
        }
        // Outranks the waiters, so they trace their results when setter sleeps. What a waiter got
        // is fixed by the set that satisfied it.
        Spawn("setter", 5, [] {
            tx_thread_sleep(10);
            tx_event_flags_set(&g_ev, 0x2, TX_OR);    // or and orc: orc clears 0x2 after or saw it
            tx_thread_sleep(10);
            // The group is empty again and these two sets make 0x110. This is what late finds at
            // tick 25, when its wait runs out with status 7.
            tx_event_flags_set(&g_ev, 0x10, TX_OR);
            tx_event_flags_set(&g_ev, 0x100, TX_OR);  // neither AND complete
            tx_thread_sleep(10);
            // 0x110 with 0x220 added gives 0x330, which covers both 0x30 and 0x300. Both waiters
            // report 0x330, and clearing 0x300 leaves 0x30.
            tx_event_flags_set(&g_ev, 0x220, TX_OR);  // both complete; andc clears 0x300
            // 0x30 masked with 0x10 leaves 0x10. The threads and and andc still trace 0x330
            // afterwards, as their value was taken at the earlier set.
            tx_event_flags_set(&g_ev, 0x10, TX_AND);  // AND-set keeps only 0x10
            ULONG now = 0;
            tx_event_flags_info_get(&g_ev, nullptr, &now, nullptr, nullptr, nullptr);
            Trace("left 0x%lx", static_cast<unsigned long>(now));
            tx_thread_sleep(1000);
            // Comes at tick 1030 and satisfies the wait without a limit. The 0x10 left from before
            // makes the reported value 0x8010.
            tx_event_flags_set(&g_ev, 0x8000, TX_OR);
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(2000));
    EXPECT_EQ("10 or: 0 0x2\n10 orc: 0 0x2\n25 late: 7 0x110\n30 setter: left 0x10\n30 and: 0 0x330\n"
              "30 andc: 0 0x330\n1030 forever: 0 0x8010\n",
              Joined());
}

TEST_F(Sync, BlockingFromInterruptOrInitFailsAtOnce) {
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&g_sem, "s", 0);
        tx_event_flags_create(&g_ev, "e");
        ULONG got;
        // Any wait option but TX_NO_WAIT is refused in this context, with an error distinct from
        // the plain "no instance" that the next call gives.
        EXPECT_EQ(TX_WAIT_ERROR, tx_semaphore_get(&g_sem, 5));
        EXPECT_EQ(TX_NO_INSTANCE, tx_semaphore_get(&g_sem, TX_NO_WAIT));
        EXPECT_EQ(TX_WAIT_ERROR, tx_event_flags_get(&g_ev, 1, TX_OR, &got, TX_WAIT_FOREVER));
        // A sleep has no variant that does not block, so it is the caller that is refused and not
        // the wait option.
        EXPECT_EQ(TX_CALLER_ERROR, tx_thread_sleep(1));
        tx_host_interrupt([](void*) {
            ULONG g;
            EXPECT_EQ(TX_WAIT_ERROR, tx_semaphore_get(&g_sem, TX_WAIT_FOREVER));
            EXPECT_EQ(TX_WAIT_ERROR, tx_event_flags_get(&g_ev, 1, TX_OR, &g, 10));
            EXPECT_EQ(TX_CALLER_ERROR, tx_thread_sleep(10));
            // Services that cannot block do work in an interrupt. This instance is the one t picks
            // up later without waiting.
            EXPECT_EQ(TX_SUCCESS, tx_semaphore_put(&g_sem));
            Trace("isr done");
        }, nullptr);
        Spawn("t", 10, [] { Trace("got %u", tx_semaphore_get(&g_sem, TX_NO_WAIT)); });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(0));
    EXPECT_EQ("0 -: isr done\n0 t: got 0\n", Joined());
}

// A timer expiry function may not block either: every wait fails at once
// and the tick goes on.
TEST_F(Sync, BlockingFromTimerContextFailsAtOnce) {
    static TX_TIMER timer;
    static char area[256];
    ASSERT_EQ(0, Boot([&](void*) {
        tx_semaphore_create(&g_sem, "s", 0);
        tx_event_flags_create(&g_ev, "e");
        tx_mutex_create(&g_m1, "m", TX_INHERIT);
        tx_byte_pool_create(&g_pool, "bp", area, sizeof area);
        VOID* taken;
        // Takes 152 of the 256 bytes after rounding to 8, so a second request for 150 cannot be
        // met at once and would have to wait.
        EXPECT_EQ(TX_SUCCESS, tx_byte_allocate(&g_pool, &taken, 150, TX_NO_WAIT));
        tx_timer_create(&timer, "expiry", [](ULONG_PTR) {
            ULONG got;
            VOID* mem;
            EXPECT_EQ(nullptr, tx_thread_identify());
            EXPECT_EQ(TX_WAIT_ERROR, tx_semaphore_get(&g_sem, TX_WAIT_FOREVER));
            EXPECT_EQ(TX_WAIT_ERROR, tx_event_flags_get(&g_ev, 1, TX_OR, &got, 10));
            // The mutex is free, yet the call is refused because of its wait option. Here the
            // answer is the wait error, where an interrupt gets the caller error.
            EXPECT_EQ(TX_WAIT_ERROR, tx_mutex_get(&g_m1, 10));
            EXPECT_EQ(TX_WAIT_ERROR, tx_byte_allocate(&g_pool, &mem, 150, TX_WAIT_FOREVER));
            EXPECT_EQ(TX_CALLER_ERROR, tx_thread_sleep(1));
            // Readies t, which has waited since tick 0 and would have given up at tick 20. It runs
            // once the expiry function is done, hence tick 3 for both lines.
            EXPECT_EQ(TX_SUCCESS, tx_semaphore_put(&g_sem));
            Trace("expiry done");
        }, 0, 3, 0, TX_AUTO_ACTIVATE);
        Spawn("t", 10, [] { Trace("got %u", tx_semaphore_get(&g_sem, 20)); });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    EXPECT_EQ("3 -: expiry done\n3 t: got 0\n", Joined());
}

TEST_F(Sync, BytePoolZeroFromFirstFreeMemory) {
    // The callback's argument points to the first free memory, which serves as the pool's area
    // here.
    ASSERT_EQ(0, Boot([&](void* first) {
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(TX_SUCCESS, tx_byte_pool_create(&g_pool, "byte pool 0", first, 0x102048));
        // Overwrites the area after the pool was created. The calls below can work only if the
        // pool keeps its bookkeeping outside the memory it hands out.
        std::memset(first, 0xEF, 0x102048);  // the whole area is ours
        void *a, *b, *c;
        EXPECT_EQ(TX_SUCCESS, tx_byte_allocate(&g_pool, &a, 2048, TX_NO_WAIT));
        EXPECT_EQ(TX_SUCCESS, tx_byte_allocate(&g_pool, &b, 1000, TX_NO_WAIT));
        EXPECT_EQ(TX_SUCCESS, tx_byte_allocate(&g_pool, &c, 3, TX_NO_WAIT));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 8);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(c) % 8);
        ULONG avail, frags;
        tx_byte_pool_info_get(&g_pool, nullptr, &avail, &frags, nullptr, nullptr, nullptr);
        // Sizes are rounded up to 8, so the request for 3 bytes costs 8, and blocks have no header
        // inside the area: 1056840 - 2048 - 1000 - 8 = 1053784.
        EXPECT_EQ(0x102048u - 2048 - 1000 - 8, avail);
        // The three allocations and the free rest behind them.
        EXPECT_EQ(4u, frags);
        EXPECT_EQ(TX_SUCCESS, tx_byte_release(b));
        // A block can be released once. The second release, and an address inside a block instead
        // of at its start, are refused without harm to the pool.
        EXPECT_EQ(TX_PTR_ERROR, tx_byte_release(b));
        EXPECT_EQ(TX_PTR_ERROR, tx_byte_release(static_cast<char*>(a) + 8));
        EXPECT_EQ(TX_SUCCESS, tx_byte_release(a));  // merges with b's hole
        void* big;
        // 3048 is exactly 2048 + 1000, so it fits the merged hole and starts where a did. Without
        // merging it would be placed behind c.
        EXPECT_EQ(TX_SUCCESS, tx_byte_allocate(&g_pool, &big, 3048, TX_NO_WAIT));
        EXPECT_EQ(a, big);
        // Not larger than the pool, so it could be met one day and counts as a shortage. The next
        // request exceeds the whole pool and is a wrong size instead.
        EXPECT_EQ(TX_NO_MEMORY, tx_byte_allocate(&g_pool, &b, 0x102048, TX_NO_WAIT));
        EXPECT_EQ(TX_SIZE_ERROR, tx_byte_allocate(&g_pool, &b, 0x200000, TX_NO_WAIT));
        EXPECT_EQ(TX_SIZE_ERROR, tx_byte_allocate(&g_pool, &b, 0, TX_NO_WAIT));
        EXPECT_EQ(TX_WAIT_ERROR, tx_byte_allocate(&g_pool, &b, 0x102048, 10));  // init context
        EXPECT_EQ(TX_SUCCESS, tx_byte_release(big));
        EXPECT_EQ(TX_SUCCESS, tx_byte_release(c));
        tx_byte_pool_info_get(&g_pool, nullptr, &avail, &frags, nullptr, nullptr, nullptr);
        // With everything released the neighbours have merged back into one fragment of the full
        // size.
        EXPECT_EQ(0x102048u, avail);
        EXPECT_EQ(1u, frags);
        static TX_BYTE_POOL other;
        // Starts 16 bytes into the area of the existing pool, and two pools may not share memory.
        EXPECT_EQ(TX_POOL_ERROR, tx_byte_pool_create(&other, "overlap", static_cast<char*>(first) + 16, 1000));
    }));
}

TEST_F(Sync, PoolWaitersServedOnRelease) {
    // Static so that the block can still be named after hog's sleep by any part of the test.
    static void* held;
    ASSERT_EQ(0, Boot([&](void* first) {
        tx_byte_pool_create(&g_pool, "p", first, 4096);
        // Starts 8192 bytes in, clear of the byte pool's 4096. Block size 100 is rounded up to
        // 104, and 250 bytes hold two of those with 42 left over.
        tx_block_pool_create(&g_blocks, "b", 100, static_cast<char*>(first) + 8192, 250);  // two blocks of 104
        Spawn("hog", 10, [] {
            // Leaves 96 of 4096 bytes, so needy's request for 3000 has to wait.
            EXPECT_EQ(TX_SUCCESS, tx_byte_allocate(&g_pool, &held, 4000, TX_NO_WAIT));
            void *x, *y, *z;
            EXPECT_EQ(TX_SUCCESS, tx_block_allocate(&g_blocks, &x, TX_NO_WAIT));
            EXPECT_EQ(TX_SUCCESS, tx_block_allocate(&g_blocks, &y, TX_NO_WAIT));
            EXPECT_EQ(static_cast<char*>(x) + 104, y);
            EXPECT_EQ(TX_NO_MEMORY, tx_block_allocate(&g_blocks, &z, TX_NO_WAIT));
            tx_thread_sleep(10);
            Trace("release");
            // Serves needy's second request on the spot, but needy has the lower priority and runs
            // when hog is finished. Both releases are therefore done before its next line.
            tx_byte_release(held);
            tx_block_release(y);
            // An address that is not the start of a block is refused, and x stays allocated.
            EXPECT_EQ(TX_PTR_ERROR, tx_block_release(static_cast<char*>(x) + 1));
        });
        Spawn("needy", 11, [] {
            void* m;
            // Waits from tick 0 to 5 and returns status 16, TX_NO_MEMORY, well before the release
            // at tick 10.
            Trace("bytes %u", tx_byte_allocate(&g_pool, &m, 3000, 5));  // times out
            Trace("bytes %u", tx_byte_allocate(&g_pool, &m, 3000, TX_WAIT_FOREVER));
            void* blk;
            Trace("block %u", tx_block_allocate(&g_blocks, &blk, TX_WAIT_FOREVER));
            ULONG avail, total;
            tx_block_pool_info_get(&g_blocks, nullptr, &avail, &total, nullptr, nullptr, nullptr);
            // None of the two blocks is free: hog never released x, and needy has just taken y.
            Trace("blocks %lu/%lu", static_cast<unsigned long>(avail), static_cast<unsigned long>(total));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    EXPECT_EQ("5 needy: bytes 16\n10 hog: release\n10 needy: bytes 0\n10 needy: block 0\n10 needy: blocks 0/2\n",
              Joined());
}

// Byte-pool waiters are served first come, first served: a release that
// does not fit the first one leaves the others waiting, until it gives up.
TEST_F(Sync, BytePoolWaiterBehindATimedOutOne) {
    ASSERT_EQ(0, Boot([&](void* first) {
        tx_byte_pool_create(&g_pool, "p", first, 1024);
        Spawn("hog", 5, [] {
            void *a, *b;
            // Together the two allocations leave too little for either waiter.
            tx_byte_allocate(&g_pool, &a, 500, TX_NO_WAIT);
            tx_byte_allocate(&g_pool, &b, 500, TX_NO_WAIT);  // 24 bytes left
            tx_thread_sleep(2);
            // Opens a hole of about 500 bytes, too small for big's 600 but enough for small's 100.
            // Small must wait all the same, because big is ahead of it.
            tx_byte_release(a);
            tx_thread_sleep(100);
        });
        Spawn("big", 10, [] {
            void* m;
            // Waits from tick 0 with a limit of 4. When it gives up, the pool has to look at the
            // queue again, or small would wait on although its memory is free.
            Trace("big %u", tx_byte_allocate(&g_pool, &m, 600, 4));
        });
        Spawn("small", 11, [] {
            void* m;
            // The delay puts small in the queue at tick 1, behind big, and before the release at
            // tick 2.
            tx_thread_sleep(1);
            Trace("small %u", tx_byte_allocate(&g_pool, &m, 100, TX_WAIT_FOREVER));
        });
    }));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    // Small is served at tick 4, when big times out, and not at tick 2, when the memory came free.
    EXPECT_EQ("4 big: big 16\n4 small: small 0\n", Joined());
}

}  // namespace
