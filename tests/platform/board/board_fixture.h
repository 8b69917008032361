// Test fixture: a powered-on board, board faults collected instead of fatal,
// and a kernel in virtual time with one test thread running `body`.
#ifndef TESTS_PLATFORM_BOARD_FIXTURE_H
#define TESTS_PLATFORM_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_host.h"
#include "tx_api.h"
#include "tx_host.h"

class BoardTest : public ::testing::Test {
 public:
  static std::vector<std::string> faults;
  static std::function<void()> body;

 protected:
  void SetUp() override {
    faults.clear();
    body = nullptr;
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_power_on();
    oldHandler_ = board_set_fault_handler(&BoardTest::Collect);
  }
  void TearDown() override {
    tx_host_shutdown();
    board_set_fault_handler(oldHandler_);
    board_set_interrupt_handlers(nullptr, nullptr);
  }

  // Boots the kernel: the test thread (priority 10) runs `b`; timed devices
  // start when `startDevices`; virtual time unless `realTime`.
  void Boot(std::function<void()> b, bool startDevices = true, bool realTime = false) {
    body = std::move(b);
    startDevices_ = startDevices;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = realTime ? 0 : 1;
    ASSERT_EQ(0, tx_host_boot(&BoardTest::AppDefine, &cfg));
  }

  static void Collect(const char* message) { faults.push_back(message); }

 private:
  static void AppDefine(void*) {
    static TX_THREAD thread;
    static unsigned char stack[64 * 1024];
    tx_thread_create(&thread, (CHAR*)"board test", &BoardTest::Entry, 0, stack, sizeof stack, 10,
                     10, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (startDevices_) board_start();
  }
  static void Entry(ULONG_PTR) {
    if (body) body();
  }
  static bool startDevices_;
  board_fault_handler oldHandler_ = nullptr;
};

#endif
