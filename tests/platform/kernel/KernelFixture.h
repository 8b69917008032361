// Test fixture: a fresh kernel per test, threads with lambda bodies, a trace
// stamped with the tick counter.
#ifndef TESTS_PLATFORM_KERNEL_KERNELFIXTURE_H
#define TESTS_PLATFORM_KERNEL_KERNELFIXTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tx_api.h"
#include "tx_host.h"

// Gives each test a kernel to boot, threads that run lambdas, and a text trace to compare. A test
// calls Boot, whose callback typically creates objects and calls Spawn, then drives the run itself
// and checks Joined and Fatal. The application callback, fatal text and trace are function-local
// statics, so captureless lambdas can reach them; SetUp empties the two logs and TearDown drops
// the callback.
class KernelTest : public ::testing::Test {
public:
    struct Thread {
        TX_THREAD tcb{};
        std::vector<char> stack;
        std::function<void()> body;
    };

    static std::function<void(void*)>& App() {
        static std::function<void(void*)> app;
        return app;
    }
    static std::string& Fatal() {
        static std::string text;
        return text;
    }
    static std::vector<std::string>& TraceLog() {
        static std::vector<std::string> log;
        return log;
    }

    // "tick name: text" lines; the tick is the 32-bit kernel counter.
    static void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2))) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        TX_THREAD* t = tx_thread_identify();
        char line[320];
        // Without a current thread, as in a timer or interrupt handler, the name is "-", giving
        // for example "5 -: isr".
        std::snprintf(line, sizeof line, "%lu %s: %s", static_cast<unsigned long>(tx_time_get()),
                      t ? t->tx_thread_name : "-", buf);
        TraceLog().push_back(line);
    }
    static std::string Joined() {
        std::string s;
        for (const auto& l : TraceLog()) s += l + "\n";
        return s;
    }

protected:
    void SetUp() override {
        TraceLog().clear();
        Fatal().clear();
        tx_host_set_fatal_handler([](const char* m) { Fatal() += m; });
    }
    void TearDown() override {
        // Shutdown unwinds threads still parked, so it comes before m_threads is destroyed with
        // the fixture: their stacks and bodies must exist until then.
        tx_host_shutdown();
        tx_host_set_fatal_handler(nullptr);
        App() = nullptr;
    }

    int Boot(std::function<void(void*)> app, int virtualTime = 1, ULONG initialTicks = 0, unsigned wallMs = 0) {
        App() = std::move(app);
        TX_HOST_CONFIG cfg;
        tx_host_config_init(&cfg);
        cfg.virtual_time = virtualTime;
        cfg.initial_ticks = initialTicks;
        // Zero keeps the limit tx_host_config_init chose.
        if (wallMs) cfg.wall_limit_ms = wallMs;
        return tx_host_boot([](void* mem) { App()(mem); }, &cfg);
    }

    static void Entry(ULONG_PTR p) { reinterpret_cast<Thread*>(p)->body(); }

    // Creates a thread (from init context or a thread); returns its block.
    TX_THREAD* Spawn(const char* name, UINT prio, std::function<void()> body, UINT thresh = 99,
                     UINT start = TX_AUTO_START, ULONG slice = TX_NO_TIME_SLICE) {
        m_threads.emplace_back(new Thread);
        Thread* t = m_threads.back().get();
        t->stack.assign(2048, 0);
        t->body = std::move(body);
        // Entry gets the Thread's address back through the ULONG_PTR argument. A thresh of 99
        // means "same as prio": prio 10 alone gives threshold 10.
        UINT st = tx_thread_create(&t->tcb, name, Entry, reinterpret_cast<ULONG_PTR>(t), t->stack.data(),
                                   static_cast<ULONG>(t->stack.size()), prio, thresh == 99 ? prio : thresh,
                                   slice, start);
        EXPECT_EQ(TX_SUCCESS, st) << name;
        return &t->tcb;
    }

    // Held by pointer so that control blocks, stacks and bodies keep their addresses; clear it
    // only after shutdown.
    std::deque<std::unique_ptr<Thread>> m_threads;
};

#endif
