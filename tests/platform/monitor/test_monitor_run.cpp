// The monitor during kernel runs: watchdog, restart, board clock, CAN
// interrupts, and the firmware's lock around monitor calls.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "MonTestBoard.h"
#include "can_bus.h"
#include "can_nodes.h"
#include "tx_api.h"

namespace {

// Runs the monitor inside simulated kernel runs and checks how they end. A test picks a thread
// body, boots the kernel, lets it run for a number of ticks and then looks at the stop code, the
// captured console or the board clock. Kernel time is simulated, at 10 ms a tick, so 1000 ticks
// stand for 10 s. Thread bodies, interrupts and commands get no test object, so they share
// file-level globals with the tests, which have to be set before the run begins.
const monInterface* g_mon = nullptr;
// The control block and stack are static because the kernel goes on using them after Define has
// returned.
TX_THREAD g_thread;
ULONG g_stack[4096];
int g_feeds = 0;
std::string g_console;

void Thread(ULONG_PTR mode);

void Define(void*)
{
    tx_thread_create(&g_thread, const_cast<CHAR*>("test"), Thread, 0, g_stack, sizeof g_stack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

// Chooses the body of Thread, whose own argument is ignored; BootKernel sets it before the kernel
// can start the thread.
ULONG g_mode = 0;

void Thread(ULONG_PTR)
{
    switch (g_mode) {
    case 0:   // feed a few times, then starve the watchdog
        g_mon->enawatchdog(255);
        for (int i = 0; i < g_feeds; ++i) {
            // 50 ticks are 0.5 s, so with g_feeds at 3 the feeds fall at 0.5, 1.0 and 1.5 s.
            tx_thread_sleep(50);
            g_mon->watchdog();
        }
        // Sleeps instead of spinning, so that simulated time moves on to the watchdog's deadline
        // or the end of the run.
        for (;;) tx_thread_sleep(100);
    case 1:   // store a file and restart
        g_mon->tfsadd("RUN1.TXT", nullptr, "", reinterpret_cast<const unsigned char*>("one"), 3);
        // Does not come back to this thread; the line after it would show up in the console if it
        // did.
        g_mon->restart(1);
        g_mon->printf("not reached\n");
        break;
    case 2:   // second boot: the file of the first run is there
        g_mon->printf(g_mon->tfsstat("RUN1.TXT") ? "found\n" : "missing\n");
        break;
    case 3:   // watchdog off: never bites
        // Switched on first, so that the 0 has a running watchdog to stop.
        g_mon->enawatchdog(1);
        g_mon->enawatchdog(0);
        for (;;) tx_thread_sleep(100);
    case 4: {   // holds the firmware's monitor lock for good, never feeds
        static TX_MUTEX lock;
        tx_mutex_create(&lock, const_cast<CHAR*>("MicromonitorMutex"), TX_NO_INHERIT);
        tx_mutex_get(&lock, TX_WAIT_FOREVER);
        g_mon->enawatchdog(255);
        for (;;) tx_thread_sleep(100);
    }
    }
}

class MonitorRun : public MonTestBoard {
protected:
    void SetUp() override
    {
        // Boots the monitor first, because g_mon is taken from the mon that it sets.
        MonTestBoard::SetUp();
        g_mon = mon;
        g_console.clear();
        MonHostSetConsole(0, [](const char* t, size_t n) { g_console.append(t, n); }, nullptr);
    }
    int BootKernel(ULONG mode)
    {
        // Set ahead of tx_host_boot, as the thread that Define creates reads it when it runs. The
        // result is 0 when the boot worked; the thread itself runs later, under tx_host_run_for.
        g_mode = mode;
        TX_HOST_CONFIG cfg;
        tx_host_config_init(&cfg);
        return tx_host_boot(Define, &cfg);
    }
};

}  // namespace

TEST_F(MonitorRun, StarvedWatchdogRestartsTheBoardAndSaysSo)
{
    // The period is handed over in MonHostInit, so a change to config needs a shutdown and a new
    // Boot. The console is connected again afterwards.
    MonHostShutdown();
    config.watchdogPeriodNs = 2000000000ull;   // 2 s
    Boot();
    MonHostSetConsole(0, [](const char* t, size_t n) { g_console.append(t, n); }, nullptr);
    g_feeds = 3;
    ASSERT_EQ(0, BootKernel(0));
    // The run may last 10 s, but the watchdog ends it early and its stop code comes back in place
    // of TX_HOST_RUN_OK.
    EXPECT_EQ(MON_STOP_WATCHDOG, tx_host_run_for(1000));
    EXPECT_EQ(MON_STOP_WATCHDOG, MonHostStopReason());
    // Last feed at 1.5 s, bite one period later.
    EXPECT_EQ(3500000000ull, tx_host_now_ns());
    EXPECT_NE(std::string::npos, g_console.find("Watchdog timeout: board restart"));
}

TEST_F(MonitorRun, FedOrDisabledWatchdogLeavesTheRunAlone)
{
    MonHostShutdown();
    config.watchdogPeriodNs = 2000000000ull;
    Boot();
    // A gap of 0.5 s is well inside the 2 s period, and the feeds last as long as the run.
    g_feeds = 20;   // every 0.5 s for 10 s
    ASSERT_EQ(0, BootKernel(0));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1000));
    EXPECT_EQ(MON_STOP_NONE, MonHostStopReason());
    MonHostShutdown();
    // The kernel of the first half must be gone before BootKernel can start another one in the
    // same test.
    tx_host_shutdown();
    Boot();
    // Still uses the 2 s period, so a watchdog that stayed on would bite within the 10 s run.
    ASSERT_EQ(0, BootKernel(3));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1000));
}

namespace {
int g_isrFeeds = 0;
void IsrFeed(void*)
{
    ++g_isrFeeds;
    // Feeds from interrupt level, where waiting for the mutex that the mode 4 thread keeps would
    // not be possible.
    g_mon->watchdog2();
}
}  // namespace

TEST_F(MonitorRun, InterruptFeedsKeepTheWatchdogQuietWhileAThreadHoldsTheLock)
{
    MonHostShutdown();
    config.watchdogPeriodNs = 2000000000ull;
    Boot();
    ASSERT_EQ(0, BootKernel(4));
    // One event a second from 1 s to 8 s, each well before the 2 s period runs out.
    for (int i = 1; i <= 8; ++i) tx_host_event_at(i * 1000000000ull, IsrFeed, nullptr);
    // Ends at 9 s, after the last feed and before the bite; the next call continues the same run
    // from there.
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(900));
    EXPECT_EQ(8, g_isrFeeds);
    EXPECT_EQ(MON_STOP_WATCHDOG, tx_host_run_for(300));   // feeds stop at 8 s: bite at 10 s
}

namespace {
void IsrAppexit(void*)
{
    // Comes before appexit, which ends the run; the test then finds the pin low although it was
    // set before the boot.
    g_mon->pioclr(0, 0x12);
    g_mon->appexit(0);
}
}  // namespace

TEST_F(MonitorRun, ApplicationExitFromAnInterruptEndsTheRun)
{
    g_mon->pioset(0, 0x12);
    ASSERT_EQ(0, BootKernel(3));
    // 50 ms is 5 ticks into a run of up to 100.
    tx_host_event_at(50000000ull, IsrAppexit, nullptr);
    EXPECT_EQ(MON_STOP_APPEXIT, tx_host_run_for(100));
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    EXPECT_FALSE(MonHostPio(0, 18));
    EXPECT_EQ(MON_STOP_APPEXIT, tx_host_run_for(10));   // the application is gone for good
}

TEST_F(MonitorRun, RestartEndsTheRunAndTheNextBootUsesTheSameFolder)
{
    ASSERT_EQ(0, BootKernel(1));
    EXPECT_EQ(MON_STOP_RESTART, tx_host_run_for(100));
    EXPECT_EQ(MON_STOP_RESTART, MonHostStopReason());
    // The argument given to restart in mode 1 is kept for the host to read.
    EXPECT_EQ(1, MonHostStopArgument());
    EXPECT_EQ(std::string::npos, g_console.find("not reached"));

    // Takes the monitor and the kernel down and boots on the same folder, so RUN1.TXT can be found
    // only if it was stored there.
    Restart();
    // Connects the console again for the new boot; without it the "found" line would not reach
    // g_console.
    MonHostSetConsole(0, [](const char* t, size_t n) { g_console.append(t, n); }, nullptr);
    EXPECT_EQ(MON_STOP_NONE, MonHostStopReason());
    ASSERT_EQ(0, BootKernel(2));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    EXPECT_NE(std::string::npos, g_console.find("found\n"));
}

TEST_F(MonitorRun, BoardClockRunsOnTheKernelClockAndSurvivesRestarts)
{
    // Daylight saving is off while the clock is set, so the hour written and the hour read back
    // are plain clock time.
    mon->enads(0);
    struct tm t;
    // Clears the fields that are not filled in below, the weekday among them.
    memset(&t, 0, sizeof t);
    // struct tm counts years from 1900 and months from 0, so 124 is 2024 and 6 is July.
    t.tm_year = 124;   // 2024-07-04 12:00:00
    t.tm_mon = 6;
    t.tm_mday = 4;
    t.tm_hour = 12;
    ASSERT_EQ(0, BootKernel(3));
    ASSERT_EQ(0, mon->settime(&t));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(6100));   // 61 s
    struct tm now;
    ASSERT_EQ(0, mon->gettime(&now));
    EXPECT_EQ(12, now.tm_hour);
    EXPECT_EQ(1, now.tm_min);
    EXPECT_EQ(1, now.tm_sec);
    // settime was given a weekday of 0, so the 4 has to be worked out from the date.
    EXPECT_EQ(4, now.tm_wday);   // a Thursday
    EXPECT_EQ(0, now.tm_isdst);

    // The daylight-saving rule of the board clock, when on, adds the hour.
    EXPECT_EQ(0, mon->enads(1));
    ASSERT_EQ(0, mon->gettime(&now));
    // The stored time has not moved; the same 12:01:01 reads as 13 because a July date falls under
    // the rule.
    EXPECT_EQ(13, now.tm_hour);
    EXPECT_EQ(1, now.tm_isdst);
    mon->enads(0);

    // No kernel is booted after this, so the time read next is the one carried over: still
    // 12:01:01.
    Restart();
    ASSERT_EQ(0, mon->gettime(&now));
    EXPECT_EQ(124, now.tm_year);
    EXPECT_EQ(12, now.tm_hour);
    EXPECT_EQ(1, now.tm_min);
    EXPECT_EQ(1, now.tm_sec);
    EXPECT_EQ(-1, mon->settime(nullptr));
}

TEST_F(MonitorRun, BoardClockCanRunOnWhileTheBoardIsOff)
{
    struct tm t;
    ASSERT_EQ(0, mon->gettime(&t));
    // The file is written between shutdown and Boot, so that the monitor finds these values when
    // it starts.
    MonHostShutdown();
    // Saved 100 s ago (host time).
    FILE* f = fopen((folder + "/rtc.txt").c_str(), "w");
    ASSERT_NE(nullptr, f);
    // The saved mark is host time, 100 s in the past. With the clock running on, Boot has to add
    // the difference between that mark and now.
    fprintf(f, "seconds=1700000000\ndst=0\nsaved=%lld\n", static_cast<long long>(time(nullptr)) - 100);
    fclose(f);
    config.clockRunsWhileOff = true;
    Boot();
    ASSERT_EQ(0, mon->gettime(&t));
    // Seconds since midnight: 22:13:20 is 80000, so the result must be 80100 or 80101.
    int64_t s = (t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec;   // 22:13:20 + 100 s (+1 s of slack)
    EXPECT_GE(s, 22 * 3600 + 13 * 60 + 20 + 100);
    EXPECT_LE(s, 22 * 3600 + 13 * 60 + 20 + 101);
}

namespace {
TX_THREAD g_uartThread;
ULONG g_uartStack[4096];
void UartThread(ULONG_PTR)
{
    // Moves the console to device 1 before printing, or the text would go to device 0.
    g_mon->docommand("idev -d1 console", 0);
    g_mon->printf("on the line\n");
}
void UartDefine(void*)
{
    // Started while the kernel is being set up; the test calls board_stop as its counterpart.
    board_start();
    tx_thread_create(&g_uartThread, const_cast<CHAR*>("uart"), UartThread, 0, g_uartStack, sizeof g_uartStack, 10,
                     10, TX_NO_TIME_SLICE, TX_AUTO_START);
}
}  // namespace

TEST_F(MonitorRun, ConsoleOnAUartWritesThroughItsRegisters)
{
    MonHostConsoleToUart(1, 1);
    ASSERT_EQ(0, mon->cominit(1, 115200, 8, 4385));
    const uint8_t typed[] = {'k'};
    // Typed before the kernel runs. The character must stay queued through the run, since it is
    // read only at the end of the test.
    board_uart_inject(1, typed, 1);
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(UartDefine, &cfg));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
    uint8_t out[64];
    size_t n = board_uart_collect(1, out, sizeof out);
    // Built from the count because the collected bytes carry no terminating null. The newline
    // arrives alone, with no carriage return added.
    EXPECT_EQ("on the line\n", std::string(reinterpret_cast<char*>(out), n));
    EXPECT_EQ(1, mon->gotachar());
    EXPECT_EQ('k', mon->getchar());
    board_stop();
}

namespace {
class ReplyNode : public CCanNodeModel {
public:
    void OnFrame(CCanBus& bus, const CanFrame& f) override
    {
        CanFrame r = f;
        r.identifier = f.identifier + 128;
        // Sends the reply twice, so one request must give a g_taken of 2.
        bus.NodeSend(r);
        bus.NodeSend(r);
    }
};
TX_THREAD g_canThread;
ULONG g_canStack[4096];
int g_taken = 0;
uint64_t g_firstAt = 0;

void CanThread(ULONG_PTR)
{
    // A depth of 200 leaves ample room, so neither reply can be lost to a full queue.
    g_mon->caninit(1, 6, 200);
    const unsigned char poll[8] = {0x02, 1, 1};
    g_mon->cantx(0x42002, 0, 8, poll);
    // Right after sending nothing has arrived: the reply takes a frame time.
    unsigned long id;
    unsigned char flag, len, data[8];
    // A reply that came too early spoils the count for good: from -100, two more frames give -98,
    // not the expected 2.
    if (g_mon->canrx(&id, &flag, &len, data)) g_taken = -100;
    for (int i = 0; i < 10; ++i) {
        // Simulated time has to pass for the replies to arrive; ten tries allow 100 ms.
        tx_thread_sleep(1);
        // Drains the queue each time, as both replies may have come within one tick.
        while (g_mon->canrx(&id, &flag, &len, data)) {
            // g_taken is still 0 for the first frame alone, so the second does not overwrite its
            // arrival time.
            if (g_taken == 0) g_firstAt = tx_host_now_ns();
            ++g_taken;
        }
    }
}

void CanDefine(void*)
{
    tx_thread_create(&g_canThread, const_cast<CHAR*>("can"), CanThread, 0, g_canStack, sizeof g_canStack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}
}  // namespace

TEST_F(MonitorRun, NodeRepliesArriveAFrameTimeLaterAndRaiseThePeripheralLine)
{
    // the board's own sensor models stay off the bus for this test
    board_config_set("can_light_sensor", "0");
    board_config_set("can_temperature_sensor", "0");
    board_can_nodes_load();
    ReplyNode node;
    board_can_bus().Attach(&node);
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(CanDefine, &cfg));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
    EXPECT_EQ(2, g_taken);
    EXPECT_GT(g_firstAt, 0u);
    EXPECT_TRUE(board_uic_status() & UIC_PERIPHERAL);
    // The node is a local object, so it leaves the bus before it is destroyed.
    board_can_bus().Detach(&node);
}

namespace {
// The firmware's way: every call between lock and unlock of one kernel mutex;
// a registered command printing through the wrapper takes it again.
TX_MUTEX g_monMutex;
TX_THREAD g_lockThread;
ULONG g_lockStack[4096];
std::string g_lockResult;

void Lock() { tx_mutex_get(&g_monMutex, TX_WAIT_FOREVER); }
void Unlock() { tx_mutex_put(&g_monMutex); }

int WrappedPrintf(const char* text)
{
    Lock();
    // The text goes through "%s", so a percent sign in it is printed and not read as a format.
    int n = g_mon->printf("%s", text);
    Unlock();
    return n;
}

int PrintCmd(int, char*[])
{
    // Runs on the thread that already owns the mutex. A ThreadX mutex counts its owner's gets, so
    // this one goes from 1 to 2 and back to 1 instead of blocking.
    WrappedPrintf("inside\n");
    return CMD_SUCCESS;
}

const monCommand kPrint[] = {{"print", PrintCmd, nullptr, 0}, {nullptr, nullptr, nullptr, 0}};

void LockThread(ULONG_PTR)
{
    Lock();
    g_mon->addcommand(kPrint);
    Unlock();
    Lock();
    // Called with the lock held, which is what makes PrintCmd take it a second time.
    int rc = g_mon->docommand("print", 0);
    Unlock();
    // Reached only if docommand returned; a thread stuck on its own lock would leave the string
    // empty, and the test would fail on that.
    g_lockResult = rc == CMD_SUCCESS ? "ok" : "failed";
}

void LockDefine(void*)
{
    // Created before the thread that locks it.
    tx_mutex_create(&g_monMutex, const_cast<CHAR*>("MicromonitorMutex"), TX_NO_INHERIT);
    tx_thread_create(&g_lockThread, const_cast<CHAR*>("lock"), LockThread, 0, g_lockStack, sizeof g_lockStack, 10,
                     10, TX_NO_TIME_SLICE, TX_AUTO_START);
}
}  // namespace

TEST_F(MonitorRun, RegisteredCommandsPrintWhileTheLockIsHeld)
{
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(LockDefine, &cfg));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
    EXPECT_EQ("ok", g_lockResult);
    EXPECT_NE(std::string::npos, g_console.find("inside\n"));
}

namespace {
TX_THREAD g_pollThread, g_wokenThread;
ULONG g_pollStack[4096], g_wokenStack[4096];
TX_EVENT_FLAGS_GROUP g_rxFlags;
// Atomic because the test's own host thread and the kernel's threads share these two.
std::atomic<bool> g_woken{false};
std::atomic<long> g_polls{0};

void PollDefine(void*)
{
    tx_event_flags_create(&g_rxFlags, const_cast<CHAR*>("RX_EVENT_FLAGS"));
    // Priority 5 beats 10 in ThreadX, so this thread runs first and blocks on the flag, which lets
    // the polling thread start.
    tx_thread_create(&g_wokenThread, const_cast<CHAR*>("woken"), [](ULONG_PTR) {
        ULONG got;
        tx_event_flags_get(&g_rxFlags, 0x1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
        g_woken = true;
    }, 0, g_wokenStack, sizeof g_wokenStack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
    // Polls the console and nothing else until the higher thread has run.
    tx_thread_create(&g_pollThread, const_cast<CHAR*>("console poll"), [](ULONG_PTR) {
        // No sleep and no other kernel call here: if gotachar did not let the interrupt in, the
        // woken thread could not run and the loop would not end.
        while (!g_woken) {
            g_mon->gotachar();
            ++g_polls;
        }
    }, 0, g_pollStack, sizeof g_pollStack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
}
}  // namespace

// A monitor call is a preemption point: an interrupt from outside is taken
// there and the thread it readies runs before the polling thread goes on.
// The line posts once the higher thread waits and the other polls, so that
// the interrupt can only be taken at a monitor call.
TEST_F(MonitorRun, MonitorCallsArePreemptionPoints)
{
    // Static so that the thread's lambda can use it without a capture.
    static std::atomic<bool> over;
    // Reset here because the globals keep their values if the test is repeated in one process.
    g_woken = false;
    g_polls = 0;
    over = false;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    // Bounds the run in real time, as a polling loop that is not interrupted would not finish by
    // itself.
    cfg.wall_limit_ms = 3000;
    ASSERT_EQ(0, tx_host_boot(PollDefine, &cfg));
    std::thread line([] {
        // Waits for both conditions: the higher thread is blocked on the flag and at least one
        // poll is done. The over flag ends the wait if the run finished first.
        while ((tx_host_thread_state(&g_wokenThread) != TX_EVENT_FLAG || g_polls == 0) && !over)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tx_host_interrupt([](void*) { tx_event_flags_set(&g_rxFlags, 0x1, TX_OR); }, nullptr);
    });
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1));
    // Set before join; otherwise a line thread still waiting for its conditions would keep join
    // from returning.
    over = true;
    line.join();
    EXPECT_TRUE(g_woken);
}
