// Shared large buffers: contention, recursion, ownership and the console view.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "board_host.h"
#include "common/cpu/mon_calls.h"
#include "mon_host.h"
#include "system/buffs.h"
#include "tx_api.h"
#include "tx_host.h"

// The monitor console of these tests: the buffers' monitor output is taken
// here (the program links with -Wl,--wrap=mon_printf).
static std::string g_console;
extern "C" int __wrap_mon_printf(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_console += text;
  return n;
}

namespace {

std::vector<std::string> g_events;
std::function<void()> g_low, g_high;
TX_THREAD g_lowThread, g_highThread;
unsigned char g_lowStack[32 * 1024], g_highStack[32 * 1024];

void note(const std::string& e) { g_events.push_back(e); }

UINT priority_of(TX_THREAD* t) {
  UINT priority = 0;
  tx_thread_info_get(t, nullptr, nullptr, nullptr, &priority, nullptr, nullptr, nullptr, nullptr);
  return priority;
}

// "low" (priority 20) starts first; "high" (priority 5) starts when low
// resumes it.
class BuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_console.clear();
    g_low = g_high = nullptr;
  }
  void TearDown() override { tx_host_shutdown(); }
  void Run(std::function<void()> low, std::function<void()> high) {
    g_low = std::move(low);
    g_high = std::move(high);
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(&BuffersTest::AppDefine, &cfg));
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));
  }

 private:
  static void AppDefine(void*) {
    InitBuffers();
    tx_thread_create(&g_lowThread, (CHAR*)"low", [](ULONG_PTR) { g_low(); }, 0, g_lowStack,
                     sizeof g_lowStack, 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START);
    tx_thread_create(&g_highThread, (CHAR*)"high", [](ULONG_PTR) { if (g_high) g_high(); }, 0,
                     g_highStack, sizeof g_highStack, 5, 5, TX_NO_TIME_SLICE, TX_DONT_START);
  }
};

}  // namespace

TEST_F(BuffersTest, SecondTakerWaitsAndHolderIsRaised) {
  static UINT raisedTo;
  Run(
      [] {
        unsigned char* area = GetBuffer1();
        note(area ? "low got" : "low null");
        tx_thread_resume(&g_highThread);  // high runs and blocks on buffer 1
        raisedTo = priority_of(&g_lowThread);
        tx_thread_sleep(10);
        note("low puts");
        EXPECT_EQ(1, PutBuffer1());
        note("low done");
      },
      [] {
        note("high waits");
        unsigned char* area = GetBuffer1();
        note(area ? "high got" : "high null");
        area[BUFFER1_SIZE - 1] = 1;  // the whole area is there
        PutBuffer1();
      });
  const std::vector<std::string> expect = {"low got", "high waits", "low puts", "high got",
                                           "low done"};
  EXPECT_EQ(expect, g_events);
  EXPECT_EQ(5u, raisedTo);  // priority inheritance
}

TEST_F(BuffersTest, OwnerTakingTwiceMustGiveBackTwice) {
  Run(
      [] {
        unsigned char* first = GetBuffer1();
        EXPECT_EQ(first, GetBuffer1());
        tx_thread_resume(&g_highThread);
        note("low put 1");
        EXPECT_EQ(1, PutBuffer1());
        tx_thread_sleep(1);
        note("low put 2");
        EXPECT_EQ(1, PutBuffer1());
        EXPECT_EQ(0, PutBuffer1());  // no longer held
      },
      [] {
        GetBuffer1();
        note("high got");
        PutBuffer1();
      });
  const std::vector<std::string> expect = {"low put 1", "low put 2", "high got"};
  EXPECT_EQ(expect, g_events);
}

TEST_F(BuffersTest, NonHolderCannotGiveBackAndNoWaitDoesNotWait) {
  static unsigned char* noWait;
  static int foreignPut;
  Run(
      [] {
        GetBuffer2();
        GetBuffer3();
        tx_thread_resume(&g_highThread);
        EXPECT_EQ(1, PutBuffer2());  // still ours after high's attempt
        EXPECT_EQ(1, PutBuffer3());
        EXPECT_NE(nullptr, GetBuffer3_NoWait());
        EXPECT_EQ(1, PutBuffer3());
      },
      [] {
        foreignPut = PutBuffer2();
        uint64_t before = tx_host_now_ns();
        noWait = GetBuffer3_NoWait();
        EXPECT_EQ(before, tx_host_now_ns());
      });
  EXPECT_EQ(0, foreignPut);
  EXPECT_EQ(nullptr, noWait);
}

TEST_F(BuffersTest, ConsoleShowsOwnerWaitersAndResets) {
  Run(
      [] {
        GetBuffer1();
        GetBuffer1();
        tx_thread_resume(&g_highThread);
        PrintGPBuffersStat();
        PutBuffer1();
        PutBuffer1();
        tx_thread_sleep(1);
        g_console += "--\n";
        ResetGPBufferMutexes();
      },
      [] {
        GetBuffer1();
        PutBuffer1();
      });
  const std::string expect =
      "************Buffer 1************\n\r"
      "status = 0\n\rcount = 2\n\rowner name = low\n\rFirst Suspended = high\n\r"
      "suspended Count = 1\n\r"
      "\n\r************Buffer 2************\n\r"
      "status = 0\n\rcount = 0\n\rsuspended Count = 0\n\r"
      "\n\r************Buffer 3************\n\r"
      "status = 0\n\rcount = 0\n\rsuspended Count = 0\n\r"
      "--\n"
      "resetting general purpose buffers\n\r"
      "Mutex Delete 1 stat = 0\n\rMutex Delete 2 stat = 0\n\rMutex Delete 3 stat = 0\n\r";
  EXPECT_EQ(expect, g_console);
}

// Held for a transfer, buffers 1 and 2 are not entered again by their own
// thread: the plain get and put are refused there (and a second transfer
// hold), while another thread waits for the area as for any holder and is
// refused a transfer hold of an area it already holds.
TEST_F(BuffersTest, AnAreaHeldForATransferIsRefusedToItsOwnThread) {
  struct Area {
    unsigned char* (*get)();
    int (*put)();
    unsigned char* (*getForTransfer)();
    int (*putForTransfer)();
  };
  static const Area kAreas[] = {{GetBuffer1, PutBuffer1, GetBuffer1ForTransfer, PutBuffer1ForTransfer},
                                {GetBuffer2, PutBuffer2, GetBuffer2ForTransfer, PutBuffer2ForTransfer}};
  static const Area* a;
  for (const Area& area : kAreas) {
    SCOPED_TRACE(&area == kAreas ? "buffer 1" : "buffer 2");
    a = &area;
    g_events.clear();
    Run(
        [] {
          unsigned char* held = a->getForTransfer();
          note(held ? "low holds for a transfer" : "low null");
          EXPECT_EQ(a == kAreas, Buffer1HeldForTransfer());
          EXPECT_EQ(nullptr, a->get());
          EXPECT_EQ(0, a->put());
          EXPECT_EQ(nullptr, a->getForTransfer());
          tx_thread_resume(&g_highThread);  // high waits for the area
          note("low ends the hold");
          EXPECT_EQ(1, a->putForTransfer());
          EXPECT_FALSE(Buffer1HeldForTransfer());
          EXPECT_EQ(0, a->putForTransfer());
          EXPECT_EQ(held, a->get());  // an ordinary holder again, after high
          note("low got");
          EXPECT_EQ(held, a->get());  // and entered again as such
          EXPECT_EQ(1, a->put());
          EXPECT_EQ(1, a->put());
        },
        [] {
          note("high waits");
          unsigned char* got = a->get();
          note(got ? "high got" : "high null");
          EXPECT_EQ(nullptr, a->getForTransfer());  // in use by its own caller
          EXPECT_EQ(1, a->put());
        });
    tx_host_shutdown();
    const std::vector<std::string> expect = {"low holds for a transfer", "high waits", "low ends the hold",
                                             "high got", "low got"};
    EXPECT_EQ(expect, g_events);
  }
}

namespace {

// A work put off to the end of a hold of buffer 1 that wakes a thread of
// higher priority, which puts off another work while the holder still has
// the area: both are done before the holder's put returns, and the area is
// free after it.
void second_work() { note("second work"); }
void first_work() {
  note("first work");
  tx_thread_resume(&g_highThread);
}

void WorksPutOffWhileTheWorksRun(bool transfer) {
  g_events.clear();
  g_low = [transfer] {
    if (transfer)
      GetBuffer1ForTransfer();
    else
      GetBuffer1();
    AfterBuffer1Hold(&first_work);
    if (transfer)
      PutBuffer1ForTransfer();
    else
      PutBuffer1();
    note("put");
    TX_THREAD* owner = nullptr;
    tx_mutex_info_get(&Buff1Mutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
    note(owner ? "held" : "free");
  };
  g_high = [] {
    AfterBuffer1Hold(&second_work);
    note(GetBuffer1_NoWait() ? "taken" : "refused");
  };
}

}  // namespace

TEST_F(BuffersTest, AWorkPutOffWhileThePlainHoldsWorksRunIsDoneBeforeItsPutReturns) {
  WorksPutOffWhileTheWorksRun(false);
  Run(g_low, g_high);
  EXPECT_EQ((std::vector<std::string>{"first work", "refused", "second work", "put", "free"}), g_events);
}

TEST_F(BuffersTest, AWorkPutOffWhileATransfersWorksRunIsDoneBeforeItsPutReturns) {
  WorksPutOffWhileTheWorksRun(true);
  Run(g_low, g_high);
  EXPECT_EQ((std::vector<std::string>{"first work", "refused", "second work", "put", "free"}), g_events);
}

namespace {

TX_MUTEX g_monitorMutex;
void monitor_lock() { tx_mutex_get(&g_monitorMutex, TX_WAIT_FOREVER); }
void monitor_unlock() { tx_mutex_put(&g_monitorMutex); }

int take_buffer1(int, char*[]) {
  unsigned char* area = GetBuffer1();
  note(area ? "command got" : "command refused");
  if (area) PutBuffer1();
  return CMD_SUCCESS;
}
const char* g_takeHelp[] = {"take buffer 1", "", nullptr};
const monCommand g_takeCommands[] = {{"take", take_buffer1, g_takeHelp, 0}, {nullptr, nullptr, nullptr, 0}};

}  // namespace

// A console command runs under the monitor's lock: waiting there for an area
// whose holder then calls the monitor would stop both for good.
TEST_F(BuffersTest, AConsoleCommandTakesAnAreaOnlyWhenFree) {
  char tmpl[] = "/tmp/r7buffs.XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  board_description_defaults();
  board_power_on();
  ASSERT_TRUE(MonHostInit(folder));
  ASSERT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), monitor_lock, monitor_unlock));
  Run(
      [] {
        tx_mutex_create(&g_monitorMutex, (CHAR*)"MicromonitorMutex", TX_NO_INHERIT);
        GetBuffer1();
        note("low holds");
        tx_thread_resume(&g_highThread);  // runs the command
        mon_getenv("IPADD");               // the holder calls the monitor
        note("low called the monitor");
        PutBuffer1();
        mon_docommand("take", 0);  // free now
      },
      [] {
        mon_addcommand(g_takeCommands);
        mon_docommand("take", 0);
        note("command ended");
      });
  const std::vector<std::string> expect = {"low holds", "command refused", "command ended",
                                           "low called the monitor", "command got"};
  EXPECT_EQ(expect, g_events);
  tx_host_shutdown();
  MonHostShutdown();
  EXPECT_EQ(0, system(("rm -rf " + folder).c_str()));
}
