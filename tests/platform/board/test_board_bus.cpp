// Register bus, memory areas, board description and board-logic registers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "board_fixture.h"

namespace {

std::string make_temp_dir() {
  char tmpl[] = "/tmp/r7board.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? dir : "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST_F(BoardTest, UnmappedAndMalformedAccessesAreFaults) {
  struct Case {
    const char* what;
    std::function<void()> access;
    const char* expect;
  };
  const Case cases[] = {
      {"unmapped read", [] { reg_read32(0xDEAD0000u); }, "unmapped address 0xDEAD0000"},
      {"unmapped write", [] { reg_write8(0x00000010u, 1); }, "unmapped address 0x00000010"},
      {"misaligned", [] { reg_read16(0xF0200001u); }, "misaligned"},
      {"wide UART access", [] { reg_read16(0xEF600300u); }, "UART0"},
      {"board register width", [] { reg_read32(0xF0200004u); }, "2-byte register"},
      {"unknown board register", [] { reg_write16(0xF0200030u, 1); }, "0xF0200030"},
      {"unmapped DCR", [] { dcr_read(0x3FFu); }, "device control register 0x3FF"},
      {"read-only PVR", [] { spr_write(SPR_PVR, 0); }, "special-purpose register 287"},
  };
  for (const Case& c : cases) {
    faults.clear();
    c.access();
    ASSERT_EQ(1u, faults.size()) << c.what;
    EXPECT_NE(std::string::npos, faults[0].find(c.expect)) << c.what << ": " << faults[0];
  }
  // A bus error reads all ones.
  EXPECT_EQ(0xFFFFFFFFu, reg_read32(0xDEAD0000u));
  EXPECT_EQ(0xFFFFu, reg_read16(0xDEAD0000u));
}

TEST_F(BoardTest, UnmappedAccessEndsTheRunFatally) {
  board_set_fault_handler(nullptr);  // the board's own: fatal for the kernel
  Boot([] { reg_read32(0x12345678u); });
  EXPECT_EQ(TX_HOST_RUN_FATAL, tx_host_run_for(10));
  EXPECT_NE(nullptr, strstr(board_last_fault(), "0x12345678"));
}

TEST(BoardDeathTest, UnmappedAccessWithoutKernelAborts) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  board_description_defaults();
  board_power_on();
  board_set_fault_handler(nullptr);
  EXPECT_DEATH(reg_write32(0x40000000u, 1), "BOARD FAULT: .*unmapped address 0x40000000");
}

// A delay loop of the processor waits for no device: on the virtual clock
// it spends its time; on the wall clock it costs no wall time (the models
// answer at once), while a wait on the tick counter keeps its time.
TEST_F(BoardTest, DelayLoopsSpendVirtualTimeButNoWallTime) {
  static uint64_t spentNs;
  static double spinMs, sleepMs;
  static int loops;
  for (bool realTime : {false, true}) {
    spentNs = 0;
    spinMs = sleepMs = 0;
    // Ten card commands' settle loops; on the real clock 20,000 of them
    // (131 s if they waited), so that a bound of a minute still tells.
    loops = realTime ? 20000 : 10;
    Boot([] {
      uint64_t t0 = tx_host_now_ns();
      auto w0 = std::chrono::steady_clock::now();
      for (int i = 0; i < loops; ++i) cpu_spin(2 * 655350);
      spentNs = tx_host_now_ns() - t0;
      spinMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
      w0 = std::chrono::steady_clock::now();
      tx_thread_sleep(3);
      sleepMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    }, false, realTime);
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(100));
    if (realTime) {
      EXPECT_LT(spinMs, 60000.0);  // generous for a loaded machine
      EXPECT_GE(sleepMs, 20.0);
    } else {
      EXPECT_EQ(65535000u, spentNs);
    }
    tx_host_shutdown();
  }
}

TEST_F(BoardTest, MemoryAreasTranslateBothWays) {
  static uint8_t frame[1000];
  static uint8_t staging[76800];
  uint32_t a = board_memory_register("frame", frame, sizeof frame);
  uint32_t b = board_memory_register("staging", staging, sizeof staging);
  EXPECT_NE(0u, a);
  EXPECT_EQ(0u, a % 0x1000);
  EXPECT_GE(b, a + sizeof frame);
  EXPECT_EQ(a, board_memory_register("frame", frame, sizeof frame));  // again: same place
  EXPECT_EQ(b + 100, board_address(staging + 100));
  EXPECT_EQ(frame + 999, board_pointer(a + 999, 1));
  EXPECT_EQ(staging, board_pointer(b, sizeof staging));
  EXPECT_TRUE(faults.empty());

  EXPECT_EQ(nullptr, board_pointer(a + 990, 20));  // runs past the end of the area
  uint8_t local = 0;
  board_address(&local);
  EXPECT_EQ(nullptr, board_pointer(0x00000004u, 4));
  ASSERT_EQ(3u, faults.size());
  EXPECT_NE(std::string::npos, faults[1].find("not in any registered"));

  board_memory_unregister(frame);
  faults.clear();
  EXPECT_EQ(nullptr, board_pointer(a, 4));
  EXPECT_EQ(1u, faults.size());

  // A firmware restart forgets the areas; the firmware registers them again.
  board_restart();
  faults.clear();
  EXPECT_EQ(nullptr, board_pointer(b, 4));
  EXPECT_EQ(1u, faults.size());
  uint32_t again = board_memory_register("staging", staging, sizeof staging);
  EXPECT_EQ(staging + 8, board_pointer(again + 8, 4));
}

TEST_F(BoardTest, DescriptionFileIsCreatedWithDefaultsAndRead) {
  std::string dir = make_temp_dir() + "/board";
  ASSERT_EQ(0, board_load_description(dir.c_str()));
  std::string text = read_file(dir + "/board.txt");
  EXPECT_NE(std::string::npos, text.find("address_switch = 1"));
  EXPECT_NE(std::string::npos, text.find("mains_hz = 50"));
  EXPECT_EQ(3960, board_config_int("fit_hz", 0));

  std::ofstream(dir + "/board.txt") << "# mine\naddress_switch = 254  # factory reset\n"
                                       "board_type=0x7\nmains_hz = 60\nbroken line\n";
  ASSERT_EQ(0, board_load_description(dir.c_str()));
  EXPECT_EQ(254, board_config_int("address_switch", -1));
  EXPECT_EQ(7, board_config_int("board_type", -1));
  EXPECT_EQ(60, board_config_int("mains_hz", -1));
  EXPECT_EQ(3960, board_config_int("fit_hz", -1));  // defaults fill what the file leaves out

  board_power_on();
  EXPECT_EQ(7u, reg_read8(0xF0000003u));
  EXPECT_EQ(7u, reg_read32(0xF0000000u) & 0x0F);
  std::string cmd = "rm -rf " + dir.substr(0, dir.rfind('/'));
  EXPECT_EQ(0, system(cmd.c_str()));
}

TEST_F(BoardTest, BoardLogicRegisters) {
  board_config_set("module_type_register", "0x1A00");
  board_config_set("direct_light", "321");
  board_power_on();
  unsigned resets = 0;
  board_set_logic_reset_listener([](void* ctx) { ++*static_cast<unsigned*>(ctx); }, &resets);

  EXPECT_EQ(0x1A00u, reg_read16(0xF0200004u));
  EXPECT_EQ(321u, reg_read16(0xF0200006u));
  board_set_direct_light(77);
  EXPECT_EQ(77u, reg_read16(0xF0200006u));

  // Control register and the monitor's shadow stay in step.
  reg_write16(0xF0200000u, 0x0100);
  EXPECT_EQ(0x0100u, *board_cs3_shadow());
  EXPECT_EQ(0x0100u, reg_read16(0xF0200000u));

  reg_write16(0xF0200010u, 1);
  EXPECT_EQ(1u, board_frame_dma_gate());

  reg_write16(0xF0200020u, 0x1234);
  reg_write16(0xF0200020u, 0xBEEF);
  EXPECT_EQ(1u, board_logic_resets());
  EXPECT_EQ(1u, resets);
  EXPECT_TRUE(faults.empty());
}

TEST_F(BoardTest, MainsCounterCountsLineCyclesOnTheKernelClock) {
  struct Reading {
    unsigned hz;
    uint16_t firstSecond, restart, lowByte;
  };
  static Reading r;
  for (unsigned hz : {50u, 60u, 0u}) {
    board_set_mains_hz(hz);
    r = Reading{hz, 0, 0, 0};
    Boot([] {
      reg_read16(0xF020000Cu);  // start counting from here
      tx_thread_sleep(100);     // one second
      r.firstSecond = reg_read16(0xF020000Cu);
      r.restart = reg_read16(0xF020000Cu);  // reading restarted the count
      tx_thread_sleep(100);
      r.lowByte = reg_read8(0xF020000Du);
    });
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(300));
    EXPECT_EQ(hz, r.firstSecond) << hz;
    EXPECT_EQ(0u, r.restart) << hz;
    EXPECT_EQ(hz, r.lowByte) << hz;
    tx_host_shutdown();
  }
}
