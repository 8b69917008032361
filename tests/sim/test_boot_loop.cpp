// The simulator's boot loop: a monitor restart, an application exit and a
// watchdog restart each boot the application again on the same board folder,
// whose flash files and settings are kept; the run-for time spans the boots.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mon_host.h"
#include "sim/sim.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

struct Boot {
  std::string etherAddress;
  uint32_t imageTime = 0;
  bool keptFile = false;
};
std::vector<Boot> g_boots;
TX_THREAD g_thread;

// Each boot ends its run another way: restart, exit, a starved watchdog; the
// fourth runs on until the time is over.
void boot_body(ULONG_PTR) {
  const monInterface* mon = MonHostTable();
  tx_thread_sleep(10);
  switch (g_boots.size()) {
    case 1:
      mon->tfsadd("KEEP.TXT", nullptr, "", reinterpret_cast<const unsigned char*>("kept"), 4);
      mon->restart(0);
      break;
    case 2:
      mon->appexit(0);
      break;
    case 3:
      mon->enawatchdog(1);  // and never fed
      break;
  }
  for (;;) tx_thread_sleep(100);
}

void test_define(void* memory) {
  const monInterface* mon = MonHostTable();
  Boot b;
  const char* ether = mon->getenv("ETHERADD");
  b.etherAddress = ether ? ether : "";
  tfshdr* image = mon->tfsstat(kSimFirmwareName);
  b.imageTime = image ? image->modtime : 0;
  b.keptFile = mon->tfsstat("KEEP.TXT") != nullptr;
  g_boots.push_back(b);
  tx_thread_create(&g_thread, const_cast<CHAR*>("boot loop test"), boot_body, 0, memory, 64 * 1024, 10, 10,
                   TX_NO_TIME_SLICE, TX_AUTO_START);
}

TEST(BootLoop, EveryKindOfRestartBootsAgainOnTheKeptFolderUntilTheTimeIsOver) {
  char tmpl[] = "/tmp/r7sim-loop.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  SimOptions options;
  options.boardFolder = dir + "/board";
  options.virtualTime = true;
  options.runForSeconds = 15;
  options.cardMb = 0;
  options.firmwareImage = R7SIM_FIRMWARE_IMAGE;

  EXPECT_EQ(0, sim_run(options, test_define));

  ASSERT_EQ(4u, g_boots.size());
  for (const Boot& b : g_boots) {
    EXPECT_EQ(17u, b.etherAddress.size());
    EXPECT_EQ(g_boots[0].etherAddress, b.etherAddress);  // settings kept
    EXPECT_NE(0u, b.imageTime);
    EXPECT_EQ(g_boots[0].imageTime, b.imageTime);        // firmware image kept
  }
  EXPECT_FALSE(g_boots[0].keptFile);
  EXPECT_TRUE(g_boots[1].keptFile);  // a file written before the restart
  EXPECT_TRUE(g_boots[3].keptFile);
  // The last run ended with the run-for time (the watchdog's 10 s period
  // counted towards it), not with a stop of the monitor.
  EXPECT_EQ(MON_STOP_NONE, MonHostStopReason());
  EXPECT_EQ(0, system(("rm -rf " + dir).c_str()));
}

}  // namespace
