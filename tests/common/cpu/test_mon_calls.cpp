// The firmware's boot-monitor calls: every call from a thread runs under the
// monitor lock, calls from interrupt and timer context run without it, and
// each call reaches the monitor of the board folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board_host.h"
#include "common/cpu/mon_calls.h"
#include "mon_host.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

// The monitor lock as start-up makes it: a kernel mutex without priority
// inheritance, plus what the tests observe.
TX_MUTEX g_monMutex;
int g_depth;     // nesting of the lock by its owner
int g_locks;     // lock calls
int g_unlocks;   // unlock calls

void test_lock() {
  tx_mutex_get(&g_monMutex, TX_WAIT_FOREVER);
  ++g_depth;
  ++g_locks;
}

void test_unlock() {
  --g_depth;
  ++g_unlocks;
  tx_mutex_put(&g_monMutex);
}

// The console: text with the lock depth at which each piece was written.
std::string g_console;
std::vector<int> g_consoleDepth;
std::string g_input;

std::function<void()> g_define;
std::function<void()> g_body;
std::function<void()> g_high;
TX_THREAD g_thread, g_highThread;
unsigned char g_stack[64 * 1024], g_highStack[64 * 1024];

void entry(ULONG_PTR) { g_body(); }
void high_entry(ULONG_PTR) { g_high(); }

void app_define(void*) {
  tx_mutex_create(&g_monMutex, (CHAR*)"MicromonitorMutex", TX_NO_INHERIT);
  if (g_define) g_define();
  tx_thread_create(&g_thread, (CHAR*)"monitor user", entry, 0, g_stack, sizeof g_stack, 10, 10,
                   TX_NO_TIME_SLICE, TX_AUTO_START);
  if (g_high)
    tx_thread_create(&g_highThread, (CHAR*)"monitor user high", high_entry, 0, g_highStack,
                     sizeof g_highStack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
}

class MonCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r7mon.XXXXXX";
    folder_ = mkdtemp(tmpl);
    board_description_defaults();
    board_power_on();
    MonHostConfig cfg;
    cfg.factoryClock = 1700000000;
    ASSERT_TRUE(MonHostInit(folder_, cfg));
    g_console.clear();
    g_consoleDepth.clear();
    g_input.clear();
    MonHostSetConsole(
        0,
        [](const char* text, size_t length) {
          g_console.append(text, length);
          g_consoleDepth.push_back(g_depth);
        },
        []() -> int {
          if (g_input.empty()) return -1;
          int c = (unsigned char)g_input[0];
          g_input.erase(0, 1);
          return c;
        });
    g_depth = g_locks = g_unlocks = 0;
    g_define = nullptr;
    g_body = nullptr;
    g_high = nullptr;
    ASSERT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), test_lock, test_unlock));
  }
  void TearDown() override {
    tx_host_shutdown();
    MonHostShutdown();
    std::string cmd = "rm -rf " + folder_;
    EXPECT_EQ(0, system(cmd.c_str()));
  }

  // Boots a kernel on the virtual clock and runs it until nothing is left.
  int Run() {
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    if (tx_host_boot(app_define, &cfg) != 0) return -100;
    return tx_host_run_until_idle(10000);
  }

  std::string folder_;
};

long g_hookDepth = -1;
long time_hook() {
  g_hookDepth = g_depth;
  return 1700000123;
}

struct Call {
  const char* name;
  std::function<void()> run;
};

TEST_F(MonCallsTest, EveryCallFromAThreadButTheWatchdogFeedsRunsBetweenLockAndUnlock) {
  static std::vector<std::string> failures;
  failures.clear();
  g_input = "x";
  g_body = [] {
    static const unsigned char data[4] = {1, 2, 3, 4};
    static struct tm t;
    static unsigned long id;
    static unsigned char flag, length, frame[8];
    const std::vector<Call> calls = {
        {"printf", [] { mon_printf("%d", 1); }},
        {"putchar", [] { mon_putchar('a'); }},
        {"getchar", [] { mon_getchar(); }},
        {"gotachar", [] { mon_gotachar(); }},
        {"com", [] { mon_com(MON_COM_OUTPUT_HOOK, nullptr, nullptr, nullptr); }},
        {"cominit", [] { mon_cominit(0, 9600, 8, 0); }},
        {"addcommand", [] {
           static const monCommand none[] = {{nullptr, nullptr, nullptr, 0}};
           mon_addcommand(none);
         }},
        {"docommand", [] { mon_docommand("set", 0); }},
        {"getenv", [] { mon_getenv("IPADD"); }},
        {"setenv", [] { mon_setenv("TZ", "EST5EDT"); }},
        {"tfsctrl", [] { mon_tfsctrl(TFS_TIMEFUNCS, (long)time_hook, 0); }},
        {"tfsadd", [] { mon_tfsadd("a.bin", nullptr, "i", nullptr, 16); }},
        {"tfsstat", [] { mon_tfsstat("a.bin"); }},
        {"tfsnext", [] { mon_tfsnext(nullptr); }},
        {"tfsipmod", [] { mon_tfsipmod("a.bin", data, 0, 4); }},
        {"tfsopen", [] {
           static unsigned char buf[16];
           mon_tfsopen("a.bin", TFS_WHOLEFILE, buf);
         }},
        {"tfschange", [] { mon_tfschange(0); }},
        {"tfsunlink", [] { mon_tfsunlink("a.bin"); }},
        {"watchdog", [] { mon_watchdog(); }},
        {"watchdog2", [] { mon_watchdog2(); }},
        {"enawatchdog", [] { mon_enawatchdog(0); }},
        {"gettime", [] { mon_gettime(&t); }},
        {"settime", [] { mon_settime(&t); }},
        {"enads", [] { mon_enads(0); }},
        {"address", [] { mon_address(); }},
        {"gettemp", [] { mon_gettemp(); }},
        {"version", [] { mon_version(); }},
        {"qorversion", [] { mon_qorversion(); }},
        {"getdcr", [] { mon_getdcr(0xC2); }},
        {"setdcr", [] { mon_setdcr(0xC2, mon_getdcr(0xC2)); }},
        {"pioset", [] { mon_pioset(0, 0x12); }},
        {"pioclr", [] { mon_pioclr(0, 0x12); }},
        {"readnwriteCS3", [] { mon_readnwriteCS3(1, 0); }},
        {"getCS3ptr", [] { mon_getCS3ptr(); }},
        {"progepld", [] { mon_progepld("none.rbf"); }},
        {"caninit", [] { mon_caninit(1, 0, 10); }},
        {"cantx", [] { mon_cantx(0x123, 0, 4, data); }},
        {"canrx", [] { mon_canrx(&id, &flag, &length, frame); }},
    };
    for (const Call& c : calls) {
      int locks = g_locks, unlocks = g_unlocks;
      c.run();
      // setdcr makes two calls (getdcr inside); the watchdog feeds none.
      int expected = strcmp(c.name, "setdcr") == 0 ? 2 : 1;
      if (strcmp(c.name, "watchdog") == 0 || strcmp(c.name, "watchdog2") == 0) expected = 0;
      if (g_locks - locks != expected || g_unlocks - unlocks != expected || g_depth != 0)
        failures.push_back(c.name);
    }
  };
  EXPECT_EQ(TX_HOST_RUN_OK, Run());
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Inside the monitor the lock was held: console output and the time hook
  // that a new flash file asks for.
  ASSERT_FALSE(g_consoleDepth.empty());
  for (int d : g_consoleDepth) EXPECT_EQ(1, d);
  EXPECT_EQ(1, g_hookDepth);
}

// A registered command that prints, lets time pass and prints again.
int slow_command(int, char*[]) {
  mon_printf("command start\n");
  tx_thread_sleep(2);
  mon_printf("command end\n");
  return CMD_SUCCESS;
}
const char* g_slowHelp[] = {"slow command", "", nullptr};
const monCommand g_commands[] = {{"slow", slow_command, g_slowHelp, 0}, {nullptr, nullptr, nullptr, 0}};

TEST_F(MonCallsTest, ACommandHoldsTheMonitorUntilItEndsAndPrintsThroughItAgain) {
  static bool highWaited;
  highWaited = false;
  g_body = [] {
    mon_addcommand(g_commands);
    mon_docommand("slow", 0);
  };
  // The higher-priority thread wakes while the command sleeps and must wait
  // for the monitor until the command has ended.
  static bool fedAtOnce;
  fedAtOnce = false;
  g_high = [] {
    tx_thread_sleep(1);
    ULONG before = tx_time_get();
    // The watchdog is fed at once, while the command holds the monitor.
    mon_watchdog();
    fedAtOnce = tx_time_get() == before && g_depth == 1;
    mon_printf("high priority\n");
    highWaited = tx_time_get() > before;
  };
  EXPECT_EQ(TX_HOST_RUN_OK, Run());
  EXPECT_EQ("command start\ncommand end\nhigh priority\n", g_console);
  // The command's output went through the lock again, inside the command's.
  ASSERT_EQ(3u, g_consoleDepth.size());
  EXPECT_EQ(2, g_consoleDepth[0]);
  EXPECT_EQ(2, g_consoleDepth[1]);
  EXPECT_EQ(1, g_consoleDepth[2]);
  EXPECT_TRUE(highWaited);
  EXPECT_TRUE(fedAtOnce);
  EXPECT_EQ(0, g_depth);
  EXPECT_EQ(g_locks, g_unlocks);
}

void isr_calls(void*) {
  int locks = g_locks;
  mon_pioset(0, 5);
  mon_watchdog2();
  if (g_locks != locks) mon_pioclr(0, 5);  // shows up as a failure below
}

void timer_calls(ULONG_PTR) {
  int locks = g_locks;
  mon_pioset(1, 3);
  if (g_locks != locks) mon_pioclr(1, 3);
}

int interrupting_command(int, char*[]) {
  tx_host_interrupt(isr_calls, nullptr);
  tx_thread_sleep(3);  // the timer expires meanwhile
  return CMD_SUCCESS;
}
const monCommand g_interruptCommands[] = {{"irq", interrupting_command, g_slowHelp, 0},
                                          {nullptr, nullptr, nullptr, 0}};

TEST_F(MonCallsTest, InterruptTimerAndStartUpCallsRunWithoutTheLockWhileAThreadHoldsIt) {
  static TX_TIMER timer;
  static int defineLocks;
  g_define = [] {
    mon_pioset(1, 7);  // start-up, before any thread runs
    defineLocks = g_locks;
    tx_timer_create(&timer, (CHAR*)"monitor timer", timer_calls, 0, 1, 0, TX_AUTO_ACTIVATE);
  };
  g_body = [] {
    mon_addcommand(g_interruptCommands);
    mon_docommand("irq", 0);  // holds the lock while the interrupt and the timer run
  };
  EXPECT_EQ(TX_HOST_RUN_OK, Run());
  EXPECT_EQ(0, defineLocks);
  EXPECT_TRUE(MonHostPio(1, 7));
  EXPECT_TRUE(MonHostPio(0, 5));   // the interrupt's call reached the monitor unlocked
  EXPECT_TRUE(MonHostPio(1, 3));   // and so did the timer's
  EXPECT_EQ(2, g_locks);           // only the thread's two calls locked
  EXPECT_EQ(g_locks, g_unlocks);
}

TEST_F(MonCallsTest, CallsReachTheConsoleTheFlashFileSystemAndTheSettings) {
  static std::string text, ipmodded, listed;
  static tfshdr stat;
  static int added, env, changed;
  static const char* ipadd;
  g_body = [] {
    mon_printf("%s=%d\n", "answer", 42);
    mon_putchar('!');
    static const unsigned char data[] = "hello flash";
    mon_tfsctrl(TFS_TIMEFUNCS, (long)time_hook, 0);
    added = mon_tfsadd("HELLO.TXT", "info", "bE", data, sizeof data - 1);
    tfshdr* h = mon_tfsstat("HELLO.TXT");
    if (h) stat = *h;
    unsigned char buf[64] = {0};
    if (mon_tfsopen("HELLO.TXT", TFS_WHOLEFILE, buf) > 0) text = (char*)buf;
    mon_tfsadd("PATCH.BIN", nullptr, "i", nullptr, 8);
    mon_tfsipmod("PATCH.BIN", (const unsigned char*)"ab", 2, 2);
    memset(buf, 0, sizeof buf);
    if (mon_tfsopen("PATCH.BIN", TFS_WHOLEFILE, buf) == 8) ipmodded.assign((char*)buf, 8);
    for (tfshdr* f = mon_tfsnext(nullptr); f; f = mon_tfsnext(f)) listed += std::string(f->name) + ";";
    mon_tfsunlink("PATCH.BIN");
    changed = mon_tfschange(1);
    env = mon_setenv("IPADD", "10.1.2.3");
    ipadd = mon_getenv("IPADD");
  };
  EXPECT_EQ(TX_HOST_RUN_OK, Run());
  EXPECT_EQ("answer=42\n!", g_console);
  EXPECT_EQ(0, added);
  EXPECT_EQ(11u, stat.filsize);
  EXPECT_EQ(TFS_BRUN | TFS_EXEC, stat.flags & (TFS_BRUN | TFS_EXEC));
  EXPECT_EQ(1700000123u, stat.modtime);
  EXPECT_STREQ("info", stat.info);
  EXPECT_EQ("hello flash", text);
  EXPECT_EQ(std::string("\xFF\xFF" "ab\xFF\xFF\xFF\xFF", 8), ipmodded);
  EXPECT_NE(std::string::npos, listed.find("HELLO.TXT;"));
  EXPECT_NE(std::string::npos, listed.find("PATCH.BIN;"));
  EXPECT_EQ(nullptr, MonHostTable()->tfsstat("PATCH.BIN"));
  EXPECT_NE(0, changed);
  EXPECT_EQ(0, env);
  ASSERT_NE(nullptr, ipadd);
  EXPECT_STREQ("10.1.2.3", ipadd);
  // The settings and the flash file are in the board folder.
  std::ifstream in(folder_ + "/monitor.env");
  std::stringstream settings;
  settings << in.rdbuf();
  EXPECT_NE(std::string::npos, settings.str().find("IPADD=10.1.2.3"));
  EXPECT_EQ(g_locks, g_unlocks);
}

TEST_F(MonCallsTest, BoardCallsReachTheMonitorAndTheBoard) {
  static int address, temp;
  static std::string version;
  static unsigned short cs3;
  static unsigned short* cs3ptr;
  g_body = [] {
    address = mon_address();
    temp = mon_gettemp();
    version = mon_version();
    mon_readnwriteCS3(0, 0x0101);
    cs3 = mon_readnwriteCS3(1, 0);
    cs3ptr = mon_getCS3ptr();
  };
  board_config_set("address_switch", "249");
  board_config_set("board_temperature", "31");
  EXPECT_EQ(TX_HOST_RUN_OK, Run());
  EXPECT_EQ(249, address);
  EXPECT_EQ(31, temp);
  EXPECT_EQ(MonHostTable()->version(), version);
  EXPECT_EQ(0x0101, cs3);
  EXPECT_EQ(board_cs3_shadow(), cs3ptr);
  EXPECT_EQ(0x0101, board_cs3_register());
}

TEST_F(MonCallsTest, RestartFromAThreadEndsTheRun) {
  g_body = [] {
    mon_restart(1);
    mon_printf("not reached\n");
  };
  EXPECT_EQ(MON_STOP_RESTART, Run());
  EXPECT_EQ(MON_STOP_RESTART, MonHostStopReason());
  EXPECT_EQ(1, MonHostStopArgument());
  EXPECT_EQ("", g_console);
}

TEST_F(MonCallsTest, WithoutAMonitorEveryCallFailsAndNothingIsReached) {
  EXPECT_EQ(-1, monConnect(0x12345678u, test_lock, test_unlock));
  static const unsigned char data[1] = {0};
  EXPECT_EQ(-1, mon_printf("lost"));
  EXPECT_EQ(nullptr, mon_getenv("IPADD"));
  EXPECT_EQ(nullptr, mon_tfsstat("x"));
  EXPECT_EQ(-1, mon_tfsadd("x", nullptr, "", data, 1));
  EXPECT_EQ(-1L, mon_tfsctrl(TFS_MEMAVAIL, 0, 0));
  EXPECT_EQ(CMD_FAILURE, mon_docommand("help", 0));
  mon_restart(0);  // returns: there is nothing to restart into
  mon_appexit(0);
  EXPECT_EQ("", g_console);
  EXPECT_EQ(nullptr, MonHostTable()->tfsstat("x"));
  EXPECT_EQ(MON_STOP_NONE, MonHostStopReason());
  EXPECT_EQ(0, g_locks);
  // Connected again (to the word the board publishes), calls work.
  EXPECT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), test_lock, test_unlock));
  EXPECT_NE(nullptr, mon_getenv("ETHERADD"));
}

}  // namespace
