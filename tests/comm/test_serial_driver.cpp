// The UART driver on the board's UART models in virtual time: bytes out
// through the transmit interrupt with the line driver held for the burst,
// bytes in through the receive interrupt, and the rings' limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "board_host.h"
#include "comm/CR7SerialDriver.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"
#include "mon_host.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

CR7SerialDriver* g_driver;
TX_EVENT_FLAGS_GROUP g_rxEvent;
std::function<void()> g_body;
std::string g_sent;
// Line state seen at each byte the UART sends.
std::string g_linesAtSend;

void on_sent(void*, const uint8_t* data, size_t length) {
  g_sent.append(reinterpret_cast<const char*>(data), length);
  for (size_t i = 0; i < length; ++i)
    g_linesAtSend += ((*board_cs3_shadow() & 0x100) && !(board_uart_mcr(0) & 0x02)) ? 'D' : '-';
}

class SerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r7uart.XXXXXX";
    folder_ = mkdtemp(tmpl);
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_power_on();
    ASSERT_TRUE(MonHostInit(folder_));
    ASSERT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), nullptr, nullptr));
    board_set_interrupt_handlers(external, fit_handler);
    board_uart_set_output(0, on_sent, nullptr);
    g_IsrHooks = IsrHooks{};
    g_IsrHooks.serialTxIsr = [](uint32_t uart) {
      if (uart == g_driver->m_pUart) g_driver->TxIsr();
    };
    g_IsrHooks.serialRxIsr = [](uint32_t uart, uint8_t c) {
      if (uart == g_driver->m_pUart) g_driver->RxIsr(c);
    };
    g_sent.clear();
    g_linesAtSend.clear();
    driver_ = new CR7SerialDriver();
    g_driver = driver_;
  }
  void TearDown() override {
    tx_host_shutdown();
    MonHostShutdown();
    board_uart_set_output(0, nullptr, nullptr);
    board_set_interrupt_handlers(nullptr, nullptr);
    g_IsrHooks = IsrHooks{};
    delete driver_;
    std::string cmd = "rm -rf " + folder_;
    EXPECT_EQ(0, system(cmd.c_str()));
  }
  void Boot(std::function<void()> body) {
    g_body = std::move(body);
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(&SerialDriverTest::AppDefine, &cfg));
  }
  // Port 0 at 115200 baud, 8 data bits, interrupt-driven.
  static void Open(int ringSize) {
    g_driver->m_pRxEvent = &g_rxEvent;
    g_driver->Initialize(0, 115200, 8, 4385, ringSize);
  }

 private:
  static void AppDefine(void*) {
    static TX_THREAD thread;
    static unsigned char stack[64 * 1024];
    tx_event_flags_create(&g_rxEvent, (CHAR*)"RX_EVENT_FLAGS");
    tx_thread_create(&thread, (CHAR*)"serial test", &SerialDriverTest::Entry, 0, stack, sizeof stack, 9, 9,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    board_start();
  }
  static void Entry(ULONG_PTR) {
    if (g_body) g_body();
  }
  std::string folder_;
  CR7SerialDriver* driver_;
};

TEST_F(SerialDriverTest, InitializeLeavesBothLinesOffAndTheLineSet) {
  static uint16_t control;
  static uint8_t mcr;
  Boot([] {
    reg_write16(0xF0200000u, 0x0101);
    reg_write8(R7_UART0 + 4, 0x02);
    Open(64);
    control = *board_cs3_shadow();
    mcr = board_uart_mcr(0);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
  EXPECT_EQ(0x0001, control);
  EXPECT_EQ(0, mcr & 0x02);
  EXPECT_EQ(115200u, board_uart_baud(0));
  EXPECT_EQ(1, g_driver->m_bTxIdle);
}

TEST_F(SerialDriverTest, ABurstLeavesInOrderWithTheLineDriverHeldUntilTheLastBit) {
  static std::string idleDuring;
  Boot([] {
    Open(256);
    // One byte on an idle port goes out with no further call.
    g_driver->WriteChar('A');
    tx_thread_sleep(1);
    // 40 bytes take three transmit interrupts of at most 15 bytes.
    for (int i = 0; i < 40; ++i) g_driver->WriteChar(static_cast<unsigned char>('a' + i % 26));
    for (int t = 0; t < 4; ++t) {
      idleDuring += static_cast<char>('0' + g_driver->m_bTxIdle);
      tx_host_poll_delay(400000);  // less than one FIFO's time on the line
    }
    tx_thread_sleep(5);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  std::string expected = "A";
  for (int i = 0; i < 40; ++i) expected += static_cast<char>('a' + i % 26);
  EXPECT_EQ(expected, g_sent);
  EXPECT_EQ(std::string(41, 'D'), g_linesAtSend);
  EXPECT_EQ("0000", idleDuring);
  EXPECT_EQ(1, g_driver->m_bTxIdle);
  // Released after the burst: RTS set, line driver off.
  EXPECT_EQ(0x02, board_uart_mcr(0) & 0x02);
  EXPECT_EQ(0, *board_cs3_shadow() & 0x100);
}

TEST_F(SerialDriverTest, BytesWrittenIntoAFullRingAreLost) {
  Boot([] {
    Open(4);
    ppcMtuicer(0);  // the transmit interrupt held off: the ring fills
    for (unsigned char c : {'1', '2', '3', '4', '5', '6'}) g_driver->WriteChar(c);
    ppcMtuicer(INT_UART0);
    tx_thread_sleep(2);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  EXPECT_EQ("1234", g_sent);
}

TEST_F(SerialDriverTest, ReceivedBytesFillTheRingAndWakeTheReader) {
  static std::string read;
  static int results[3];
  static ULONG flags;
  static int lastResult;
  Boot([] {
    Open(8);
    const uint8_t three[] = {'x', 'y', 'z'};
    board_uart_inject(0, three, 3);
    tx_event_flags_get(&g_rxEvent, 0x1, TX_OR_CLEAR, &flags, 100);
    for (int i = 0; i < 3; ++i) {
      int c = -1;
      results[i] = g_driver->ReadChar(&c);
      read += static_cast<char>(c);
    }
    int c = 0;
    lastResult = g_driver->ReadChar(&c);
    read += c == -1 ? '!' : '?';
    // Twelve bytes into an eight-byte ring: the last four are lost.
    const uint8_t many[] = "abcdefghijkl";
    board_uart_inject(0, many, 12);
    tx_thread_sleep(2);
    while (g_driver->ReadChar(&c) || c >= 0) {
      if (c >= 0) read += static_cast<char>(c);
      if (c < 0) break;
    }
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  EXPECT_EQ(0x1u, flags);
  EXPECT_EQ(1, results[0]);
  EXPECT_EQ(1, results[1]);
  EXPECT_EQ(0, results[2]);
  EXPECT_EQ(0, lastResult);
  EXPECT_EQ("xyz!abcdefgh", read);
  EXPECT_EQ(8, g_driver->GetRxSize());
  EXPECT_EQ(8, g_driver->GetRxFree());
}

}  // namespace

namespace {
TX_MUTEX g_monitorMutex;  // the monitor's lock, as the firmware's start-up sets it
void monitor_lock() { tx_mutex_get(&g_monitorMutex, TX_WAIT_FOREVER); }
void monitor_unlock() { tx_mutex_put(&g_monitorMutex); }
TX_THREAD g_busy;
unsigned char g_busyStack[32 * 1024];
// A thread of higher priority that wakes every tick and then works 5 ms
// through the monitor (its lock held), as the log and card writers do.
void busy_entry(ULONG_PTR) {
  for (;;) {
    tx_thread_sleep(1);
    monitor_lock();
    tx_host_poll_delay(5000000);
    monitor_unlock();
  }
}
}  // namespace

// A thread reads received bytes from the ring and writes without pause while
// another thread works through the monitor every tick: the ring's guard never leaves the UART's
// interrupt masked while others run (preempted inside it, or waiting there
// for the monitor's lock), so the 16-byte FIFO loses nothing of a line that
// sends without pause.
TEST_F(SerialDriverTest, TheRingsGuardLeavesNoInterruptMaskedWhileOthersRun) {
  static std::string read;
  static std::string sent;
  read.clear();
  sent.clear();
  for (int i = 0; i < 3000; ++i) sent += static_cast<char>(' ' + i % 90);
  Boot([] {
    tx_mutex_create(&g_monitorMutex, (CHAR*)"MicromonitorMutex", TX_NO_INHERIT);
    ASSERT_EQ(0, monConnect(reg_read32(MON_ENTRY_WORD), monitor_lock, monitor_unlock));
    Open(4096);
    tx_thread_create(&g_busy, (CHAR*)"busy", busy_entry, 0, g_busyStack, sizeof g_busyStack, 8, 8,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    board_uart_inject(0, reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    while (read.size() < sent.size() && board_uart_overruns(0) == 0) {
      int c = -1;
      g_driver->ReadChar(&c);
      if (c >= 0) read += static_cast<char>(c);
      g_driver->WriteChar('.');  // and writes without pause (a full ring drops it)
    }
    tx_thread_terminate(&g_busy);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(400));
  EXPECT_EQ(0u, board_uart_overruns(0));
  EXPECT_EQ(sent.size(), read.size());
  EXPECT_TRUE(sent.compare(0, read.size(), read) == 0);  // in order
}
