// Terminating a thread whatever it is doing: waiting, holding a mutex, busy
// at a preemption point, inside a C library's callback, or stopped inside a
// frame its host stack cannot unwind through (a noexcept function, a
// destructor, C code without unwind information).  The process lives on,
// the thread never runs on, it owns no mutex afterwards, and its control
// block can be reset or deleted and used again.
#include "KernelFixture.h"

#include <cstdlib>

namespace {

using Terminate = KernelTest;

TX_MUTEX g_mutex;
TX_EVENT_FLAGS_GROUP g_never;

// Where a victim stops: it takes the mutex first when asked, then waits or
// polls inside the frame under test.
void WaitForever() { tx_thread_sleep(TX_WAIT_FOREVER); }
void PollForever() {
    for (;;) tx_host_poll_delay(100000);
}
void WaitInNoexcept() noexcept { WaitForever(); }
void PollInNoexcept() noexcept { PollForever(); }
struct WaitsInDestructor {
    ~WaitsInDestructor() { WaitForever(); }
};
void WaitInDestructor() { WaitsInDestructor object; }
void WaitInCCallback() {
    int values[2] = {2, 1};
    qsort(values, 2, sizeof values[0], [](const void*, const void*) {
        WaitForever();
        return 0;
    });
}
extern "C" void no_unwind_call(void (*fn)(void));
void WaitInFrameWithoutUnwindInformation() { no_unwind_call(WaitForever); }
void WaitForFlags() {
    ULONG actual = 0;
    tx_event_flags_get(&g_never, 0x1, TX_OR, &actual, TX_WAIT_FOREVER);
}

struct Victim {
    const char* what;
    bool takesMutex;
    void (*stop)();
    bool parks;  // its stack cannot unwind from the stop
};

const Victim kVictims[] = {
    {"waiting on event flags", false, WaitForFlags, false},
    {"sleeping with the mutex", true, WaitForever, false},
    {"busy with the mutex", true, PollForever, false},
    {"waiting inside a noexcept function", true, WaitInNoexcept, true},
    {"busy inside a noexcept function", true, PollInNoexcept, true},
    {"waiting inside a destructor", true, WaitInDestructor, true},
    {"waiting inside a C library callback", true, WaitInCCallback, false},
    {"waiting under a frame without unwind information", true, WaitInFrameWithoutUnwindInformation, true},
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The victim (priority 10) runs into its stop; the killer (priority 5)
// terminates it there, checks the mutex is free, resets and resumes it (its
// old stack goes), terminates it again and deletes it, then creates a thread
// on the same control block and stack.
TEST_F(Terminate, WhateverTheThreadDoesTheProcessLivesOnAndTheMutexIsFree) {
    static const Victim* victim;
    static int runs, after, reborn;
    for (const Victim& v : kVictims) {
        SCOPED_TRACE(v.what);
        victim = &v;
        runs = after = reborn = 0;
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, Boot([&](void*) {
            tx_mutex_create(&g_mutex, "m", TX_INHERIT);
            tx_event_flags_create(&g_never, "never");
            static TX_THREAD* target;
            target = Spawn("victim", 10, [] {
                ++runs;
                if (victim->takesMutex) tx_mutex_get(&g_mutex, TX_WAIT_FOREVER);
                victim->stop();
                ++after;
            });
            Spawn("killer", 5, [this] {
                for (int round = 0; round < 2; ++round) {
                    tx_thread_sleep(3);
                    EXPECT_EQ(TX_SUCCESS, tx_thread_terminate(target));
                    TX_THREAD* owner = target;
                    tx_mutex_info_get(&g_mutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
                    EXPECT_EQ(nullptr, owner);
                    EXPECT_EQ(TX_SUCCESS, tx_mutex_get(&g_mutex, TX_NO_WAIT));
                    EXPECT_EQ(TX_SUCCESS, tx_mutex_put(&g_mutex));
                    if (round == 0) {
                        EXPECT_EQ(TX_SUCCESS, tx_thread_reset(target));
                        EXPECT_EQ(TX_SUCCESS, tx_thread_resume(target));
                    } else {
                        EXPECT_EQ(TX_SUCCESS, tx_thread_delete(target));
                    }
                }
                // The control block and stack of the deleted thread, used again.
                Thread* block = m_threads.front().get();
                block->body = [] { ++reborn; };
                EXPECT_EQ(TX_SUCCESS, tx_thread_create(target, "victim", Entry, reinterpret_cast<ULONG_PTR>(block),
                                                       block->stack.data(), static_cast<ULONG>(block->stack.size()),
                                                       10, 10, TX_NO_TIME_SLICE, TX_AUTO_START));
                tx_thread_sleep(1);
                Trace("done");
            });
        }));
        EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
        EXPECT_EQ(2, runs);
        EXPECT_EQ(0, after);
        EXPECT_EQ(1, reborn);
        EXPECT_EQ(1u, TraceLog().size()) << Joined();
        tx_host_shutdown();
        // One line each time a stack stopped where it cannot unwind (the
        // reset and the delete).
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v.parks ? 2u : 0u, Count(said, "kernel: thread \"victim\" parked for good")) << said;
        EXPECT_EQ("", Fatal());
        TraceLog().clear();
        m_threads.clear();
    }
}

// Terminated and never deleted: shutdown ends it where it stands, and the
// next boot is clean.
TEST_F(Terminate, ShutdownEndsATerminatedThreadThatCannotUnwind) {
    static int after;
    after = 0;
    for (int boot = 0; boot < 2; ++boot) {
        ASSERT_EQ(0, Boot([&](void*) {
            static TX_THREAD* target;
            target = Spawn("victim", 10, [] {
                PollInNoexcept();
                ++after;
            });
            Spawn("killer", 5, [] {
                tx_thread_sleep(2);
                tx_thread_terminate(target);
            });
        }));
        EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
        tx_host_shutdown();
        EXPECT_EQ(0, after);
        EXPECT_EQ("", Fatal());
        m_threads.clear();
    }
}

}  // namespace
