// External-interrupt dispatch and the fixed-interval timer handler, driven
// through the board: device models raise their UIC sources, the board calls
// the handlers in interrupt context on the kernel clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"
#include "display/CDisplay.h"
#include "mon_host.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

std::vector<std::string> g_log;
std::function<void()> g_body;
std::function<void()> g_app;

void logged(const char* what) { g_log.push_back(what); }

void hook_all() {
  g_IsrHooks.enetSerrInt = [] { logged("enet serr"); };
  g_IsrHooks.enetTxInt = [] { logged("enet tx"); };
  g_IsrHooks.enetRxInt = [] { logged("enet rx"); };
  g_IsrHooks.enetTxdeInt = [] { logged("enet txde"); };
  g_IsrHooks.enetRxdeInt = [] { logged("enet rxde"); };
  g_IsrHooks.enetEmacErr = [] { logged("enet mac"); };
  g_IsrHooks.clockInterrupt = [] { logged("clock"); };
  g_IsrHooks.serialTxIsr = [](uint32_t uart) {
    g_log.push_back(uart == UART0_BASE ? "uart0 tx" : "uart1 tx");
  };
  g_IsrHooks.serialRxIsr = [](uint32_t uart, uint8_t c) {
    g_log.push_back(std::string(uart == UART0_BASE ? "uart0 rx " : "uart1 rx ") + (char)c);
  };
  g_IsrHooks.peripheralEvent = [] { logged("peripheral"); };
  g_IsrHooks.sdCardRxIsr = [] { logged("sd"); };
  g_IsrHooks.monitorConsoleWrite = [](const char* text) { g_log.push_back(text); };
}

// The SD card logic as a DMA source.
int sd_from_device(void*, uint8_t* data, uint32_t length) {
  memset(data, 0x5A, length);
  return 0;
}
int sd_to_device(void*, const uint8_t*, uint32_t) { return 1; }
const board_dma_peripheral kSdLogic = {sd_to_device, sd_from_device};
uint8_t g_staging[512];

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r7cpu.XXXXXX";
    folder_ = mkdtemp(tmpl);
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_power_on();
    ASSERT_TRUE(MonHostInit(folder_));
    ASSERT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), nullptr, nullptr));
    board_set_interrupt_handlers(external, fit_handler);
    board_dma_attach(2, &kSdLogic, nullptr);
    g_IsrHooks = IsrHooks{};
    g_log.clear();
    g_body = nullptr;
    g_app = nullptr;
    gdwFrequencyCnt = 0;
    bPacketReceived = 0;
    g_Display.fitCount = 0;
    g_Display.fitDivider = 3960;
    g_Display.pendingSteps = 0;
    g_Display.displayFlags = TX_EVENT_FLAGS_GROUP{};  // not created in this kernel
  }
  void TearDown() override {
    tx_host_shutdown();
    MonHostShutdown();
    board_set_interrupt_handlers(nullptr, nullptr);
    std::string cmd = "rm -rf " + folder_;
    EXPECT_EQ(0, system(cmd.c_str()));
  }

  void Boot(std::function<void()> body) {
    g_body = std::move(body);
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(&InterruptTest::AppDefine, &cfg));
  }

 private:
  static void AppDefine(void*) {
    static TX_THREAD thread;
    static unsigned char stack[64 * 1024];
    if (g_app) g_app();
    tx_thread_create(&thread, (CHAR*)"interrupt test", &InterruptTest::Entry, 0, stack,
                     sizeof stack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
    board_start();
  }
  static void Entry(ULONG_PTR) {
    if (g_body) g_body();
  }
  std::string folder_;
};

}  // namespace

TEST_F(InterruptTest, EveryPendingSourceIsServedInOrderInOneCall) {
  hook_all();
  static uint16_t controlAfter;
  static unsigned long entries;
  Boot([] {
    ppcMtuicer(0);
    reg_write16(0xF0200000u, 0x0101);  // line driver on
    // UART0: transmitter empty interrupt; UART1: one byte received.
    reg_write8(UART0_BASE + 1, 0x02);
    const uint8_t byte = 'z';
    board_uart_inject(1, &byte, 1);
    reg_write8(UART1_BASE + 1, 0x01);
    tx_thread_sleep(1);
    // SD card read finished by DMA channel 2.
    uint32_t staging = board_memory_register("sddata", g_staging, sizeof g_staging);
    dcr_write(0x120, 0x22222220u);
    dcr_write(0x111, 128);
    dcr_write(0x112, staging);
    dcr_write(0x110, 0xEA8023E0u);
    board_uic_pulse(INT_ENET_ALL | INT_CLOCK_TICK | INT_PERIPHERAL | INT_FREQUENCY);
    ppcMtuicer(0xFFFFFFFFu & ~INT_POWER_FAULT);  // all at once
    entries = board_external_entries();
    controlAfter = reg_read16(0xF0200000u);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  const std::vector<std::string> expect = {
      "enet serr", "enet tx", "enet rx", "enet txde", "enet rxde", "enet mac", "clock",
      "uart0 tx",  "uart1 rx z", "peripheral", "sd"};
  EXPECT_EQ(expect, g_log);
  EXPECT_EQ(1u, entries);
  EXPECT_EQ(1u, gdwFrequencyCnt);
  EXPECT_EQ(1u, bPacketReceived);
  EXPECT_EQ(0u, board_uic_status());     // everything acknowledged
  EXPECT_EQ(0u, dcr_read(0x120));        // DMA status of the SD channel cleared
  EXPECT_EQ(0x0001u, controlAfter);      // UART0 empty: line driver released
  EXPECT_EQ(0x0001u, *board_cs3_shadow());
  EXPECT_EQ(0x5A, g_staging[511]);
}

TEST_F(InterruptTest, MaskedSourceIsServedOnceEnabled) {
  hook_all();
  static size_t whileMasked;
  Boot([] {
    ppcMtuicer(INT_CLOCK_TICK);
    board_uic_pulse(INT_PERIPHERAL);
    tx_thread_sleep(2);
    whileMasked = g_log.size();
    ppcMtuicer(INT_CLOCK_TICK | INT_PERIPHERAL);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  EXPECT_EQ(0u, whileMasked);
  EXPECT_EQ(std::vector<std::string>{"peripheral"}, g_log);
  EXPECT_EQ(0u, board_uic_status() & INT_PERIPHERAL);
}

TEST_F(InterruptTest, FrequencyCountSourceSwitchesItselfOffAt1000) {
  board_config_set("frequency_count_hz", "2000");
  Boot([] { ppcMtuicer(INT_FREQUENCY); });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));  // 2000 pulses
  EXPECT_EQ(1000u, gdwFrequencyCnt);
  EXPECT_EQ(0u, board_uic_enable() & INT_FREQUENCY);
  EXPECT_EQ(1000u, board_external_entries());
}

TEST_F(InterruptTest, FitDividerPacesTheDisplayStepRequests) {
  board_config_set("fit_batch", "1");
  static unsigned wakeups;
  wakeups = 0;
  g_Display.fitDivider = 3;
  g_app = [] { tx_event_flags_create(&g_Display.displayFlags, (CHAR*)"DISPLAY_EVENT_FLAGS"); };
  Boot([] {
    for (;;) {
      ULONG got = 0;
      tx_event_flags_get(&g_Display.displayFlags, 0x1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
      ++wakeups;
    }
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1));  // 10 ms: 39 interrupts
  unsigned long fits = board_fit_interrupts();
  EXPECT_EQ(39u, fits);
  EXPECT_EQ(fits / 3, wakeups);  // one request on every third interrupt
  EXPECT_EQ(fits / 3, g_Display.pendingSteps);
  EXPECT_EQ(fits % 3, g_Display.fitCount);
}

TEST_F(InterruptTest, LoweredDividerTakesEffectAtTheNextInterrupt) {
  // The display lowers the divider from 3960 while the timer runs; a count
  // already past the new divider must not wait for the 16-bit count to wrap.
  g_Display.fitCount = 500;
  g_Display.fitDivider = 66;
  fit_handler();
  EXPECT_EQ(1u, g_Display.pendingSteps);
  EXPECT_EQ(0u, g_Display.fitCount);
}

TEST_F(InterruptTest, PowerFaultEndsTheRunFromInterruptContext) {
  hook_all();
  static bool threadGoesOn;
  threadGoesOn = false;
  Boot([] {
    mon_pioset(0, 0x12);
    ppcMtuicer(INT_POWER_FAULT);
    board_uic_pulse(INT_POWER_FAULT);
    ppcMfuicsr();  // the interrupt is taken here
    threadGoesOn = true;
  });
  EXPECT_EQ(MON_STOP_APPEXIT, tx_host_run_for(10));
  EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
  EXPECT_FALSE(threadGoesOn);
  EXPECT_FALSE(MonHostPio(0, 0x12));            // output 18 cleared
  EXPECT_EQ(0u, board_uic_status() & INT_POWER_FAULT);
  EXPECT_TRUE(g_log.empty());                   // the monitor never gave control back
}

// The +5 V fault is served right after the Ethernet group: nothing after it
// in the service order runs, since the monitor never gives control back.
TEST_F(InterruptTest, PowerFaultComesAfterEthernetAndBeforeEveryOtherSource) {
  hook_all();
  Boot([] {
    ppcMtuicer(0);
    board_uic_pulse(INT_ENET_RXEOB | INT_POWER_FAULT | INT_CLOCK_TICK | INT_PERIPHERAL |
                    INT_FREQUENCY);
    ppcMtuicer(INT_ENET_RXEOB | INT_POWER_FAULT | INT_CLOCK_TICK | INT_PERIPHERAL |
               INT_FREQUENCY);
  });
  EXPECT_EQ(MON_STOP_APPEXIT, tx_host_run_for(5));
  EXPECT_EQ(std::vector<std::string>{"enet rx"}, g_log);
  EXPECT_EQ(0u, gdwFrequencyCnt);
  EXPECT_EQ(0u, board_uic_status() & INT_ENET_ALL);  // the Ethernet group was acknowledged first
}

// A pass that served the SD card always runs again, so a source raised
// meanwhile is served in the same call; frequency count comes between the
// peripheral line and the SD card.
TEST_F(InterruptTest, SdPassRepeatsAndFrequencyCountOrder) {
  hook_all();
  static int raises;
  raises = 0;
  g_IsrHooks.peripheralEvent = [] {
    g_log.push_back("peripheral, count " + std::to_string(gdwFrequencyCnt));
  };
  g_IsrHooks.sdCardRxIsr = [] {
    g_log.push_back("sd, count " + std::to_string(gdwFrequencyCnt));
    if (raises++ == 0) board_uic_pulse(INT_PERIPHERAL);  // the peripheral line meanwhile
  };
  static unsigned long firstEntries, entries;
  Boot([] {
    ppcMtuicer(INT_PERIPHERAL | INT_FREQUENCY | INT_SD_DMA);
    board_uic_pulse(INT_SD_DMA);
    ppcMfuicsr();  // taken here
    firstEntries = board_external_entries();
    g_log.push_back("--");
    ppcMtuicer(0);
    board_uic_pulse(INT_PERIPHERAL | INT_FREQUENCY | INT_SD_DMA);
    ppcMtuicer(INT_PERIPHERAL | INT_FREQUENCY | INT_SD_DMA);
    entries = board_external_entries();
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  const std::vector<std::string> expect = {"sd, count 0", "peripheral, count 0", "--",
                                           "peripheral, count 0", "sd, count 1"};
  EXPECT_EQ(expect, g_log);
  EXPECT_EQ(1u, firstEntries);
  EXPECT_EQ(2u, entries);
  EXPECT_EQ(0u, board_uic_status());
}

TEST_F(InterruptTest, ResetLogicPulsesTheResetRegisterAndWaits) {
  static uint64_t before, after;
  Boot([] {
    before = tx_host_now_ns();
    reset_logic();
    after = tx_host_now_ns();
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1));
  EXPECT_EQ(1u, board_logic_resets());
  EXPECT_EQ(50000u, after - before);  // 10,000 loop turns
}

TEST_F(InterruptTest, HaltStopsTheProcessorForGood) {
  static bool after;
  after = false;
  Boot([] {
    ppcHalt();
    after = true;
  });
  EXPECT_EQ(BOARD_STOP_HALTED, tx_host_run_for(5));
  EXPECT_FALSE(after);
}

TEST(Ppc405, PrimitivesReachTheirRegisters) {
  board_description_defaults();
  board_power_on();
  EXPECT_EQ(32u, ppcCntlzw(0));
  EXPECT_EQ(0u, ppcCntlzw(0x80000000u));
  EXPECT_EQ(31u, ppcCntlzw(1));

  ppcMtuicpr(0x12345678u);
  EXPECT_EQ(0x12345678u, ppcMfuicpr());
  EXPECT_EQ(INT_UART1, ppcMfuicsr() & INT_UART1);  // active low now: an idle input is active
  ppcMtuicpr(0xFFFFFFFFu);
  ppcMtuicsrs(INT_UART1);
  EXPECT_EQ(INT_UART1, ppcMfuicsr() & INT_UART1);
  ppcMtuicsr(INT_UART1);
  EXPECT_EQ(0u, ppcMfuicsr() & INT_UART1);

  ppcMtsprg2(0xCAFEF00Du);
  EXPECT_EQ(0xCAFEF00Du, ppcMfsprg2());
  ppcMtexier(0x5);
  EXPECT_EQ(0x5u, ppcMfexier());
  EXPECT_EQ(0x40110082u, ppcMfpvr());

  uint32_t old = ppcMfmsr();
  EXPECT_EQ(old, ppcAndMsr(~(uint32_t)MSR_EE));
  EXPECT_EQ(0u, ppcMfmsr() & MSR_EE);
  ppcOrMsr(MSR_EE);
  EXPECT_EQ(old, ppcMfmsr());

  alignas(32) uint8_t lines[96];
  memset(lines, 0xFF, sizeof lines);
  ppcDcbz(lines + 40);
  EXPECT_EQ(0xFF, lines[31]);
  EXPECT_EQ(0, lines[32]);
  EXPECT_EQ(0, lines[63]);
  EXPECT_EQ(0xFF, lines[64]);
}
