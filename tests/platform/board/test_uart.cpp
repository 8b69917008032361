// 16550 UART models.
#include <string.h>

#include <string>
#include <thread>

#include "board_fixture.h"

namespace {

const uint32_t U0 = 0xEF600300u, U1 = 0xEF600400u;
enum { RBR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };

std::string collect(int uart) {
  uint8_t buf[4096];
  size_t n = board_uart_collect(uart, buf, sizeof buf);
  return std::string(reinterpret_cast<char*>(buf), n);
}

void set_baud(uint32_t base, uint16_t divisor) {
  reg_write8(base + LCR, 0x83);
  reg_write8(base + RBR, (uint8_t)divisor);
  reg_write8(base + IER, (uint8_t)(divisor >> 8));
  reg_write8(base + LCR, 0x03);
}

// A receive interrupt routine as a driver would have it.
std::string g_received;
std::vector<uint8_t> g_ids;
void uart1_isr() {
  uint8_t id;
  while (!((id = reg_read8(U1 + IIR)) & 1)) {
    g_ids.push_back(id & 0x0F);
    while (reg_read8(U1 + LSR) & 0x01) g_received.push_back((char)reg_read8(U1 + RBR));
  }
  dcr_write(0xC0, UIC_UART1);
}

}  // namespace

TEST_F(BoardTest, TransmitEmptyInterruptIsRaisedAtOnceOnAnIdleUart) {
  EXPECT_EQ(0xC1u, reg_read8(U0 + IIR));  // FIFOs on, nothing pending
  EXPECT_EQ(0x60u, reg_read8(U0 + LSR));
  reg_write8(U0 + IER, 0x02);
  EXPECT_EQ(UIC_UART0, board_uic_status() & UIC_UART0);
  EXPECT_EQ(0xC2u, reg_read8(U0 + IIR));  // reading the id takes the interrupt
  EXPECT_EQ(0xC1u, reg_read8(U0 + IIR));
  EXPECT_EQ(0u, board_uic_status() & UIC_UART0);
  reg_write8(U0 + IER, 0x02);  // no new edge: stays quiet
  EXPECT_EQ(0xC1u, reg_read8(U0 + IIR));
}

TEST_F(BoardTest, BytesLeaveAtTheLineSpeed) {
  struct Seen {
    uint8_t lsrAfterWrite, lsrAfterTenMs, lsrAfterThirtyMs;
    uint8_t iirAtEnd;
  };
  static Seen s;
  s = Seen{};
  Boot([] {
    set_baud(U1, 72);  // 9600 baud: about 1.04 ms a byte
    reg_write8(U1 + IER, 0x02);
    reg_read8(U1 + IIR);
    for (int i = 0; i < 20; ++i) reg_write8(U1 + RBR, (uint8_t)('a' + i));  // 4 too many
    s.lsrAfterWrite = reg_read8(U1 + LSR);
    tx_thread_sleep(1);
    s.lsrAfterTenMs = reg_read8(U1 + LSR);
    tx_thread_sleep(2);
    s.lsrAfterThirtyMs = reg_read8(U1 + LSR);
    s.iirAtEnd = reg_read8(U1 + IIR);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  EXPECT_EQ(9600u, board_uart_baud(1));
  EXPECT_EQ(0u, s.lsrAfterWrite & 0x60);
  EXPECT_EQ(0u, s.lsrAfterTenMs & 0x60);  // 16 bytes take 16.7 ms
  EXPECT_EQ(0x60u, s.lsrAfterThirtyMs & 0x60);
  EXPECT_EQ(0xC2u, s.iirAtEnd);
  EXPECT_EQ("abcdefghijklmnop", collect(1));
}

TEST_F(BoardTest, ReceivedBytesReachTheInterruptRoutineInOrder) {
  g_received.clear();
  g_ids.clear();
  board_set_interrupt_handlers(uart1_isr, nullptr);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent.push_back((char)('A' + i % 26));
  board_uart_inject(1, reinterpret_cast<const uint8_t*>(sent.data()), 20);  // before the kernel runs
  Boot([] {
    dcr_write(0xC2, UIC_UART1);
    reg_write8(U1 + IER, 0x01);
    tx_thread_sleep(50);
  });
  std::thread line([&] {  // the rest from another host thread, as a pty would
    board_uart_inject(1, reinterpret_cast<const uint8_t*>(sent.data()) + 20, 20);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
  line.join();
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
  EXPECT_EQ(sent, g_received);
  ASSERT_FALSE(g_ids.empty());
  for (uint8_t id : g_ids) EXPECT_TRUE(id == 0x04 || id == 0x0C) << (int)id;
  EXPECT_EQ(0u, board_uic_status() & UIC_UART1);
}

TEST_F(BoardTest, ScratchSurvivesARestartButNotPowerOff) {
  reg_write8(U0 + SCR, 0x01);
  reg_write8(U1 + SCR, 0x02);
  reg_write8(U0 + IER, 0x0F);
  board_restart();
  EXPECT_EQ(0x01u, reg_read8(U0 + SCR));
  EXPECT_EQ(0x02u, board_uart_scratch(1));
  EXPECT_EQ(0u, reg_read8(U0 + IER));  // the rest starts over
  board_power_on();
  EXPECT_EQ(0u, reg_read8(U0 + SCR));
}

TEST_F(BoardTest, LoopbackAndModemStatus) {
  reg_write8(U0 + MCR, 0x10 | 0x02);  // loop, RTS
  EXPECT_EQ(0x12u, board_uart_mcr(0));
  reg_write8(U0 + RBR, 'x');
  reg_write8(U0 + RBR, 'y');
  EXPECT_EQ(0x01u, reg_read8(U0 + LSR) & 0x01);
  EXPECT_EQ('x', reg_read8(U0 + RBR));
  EXPECT_EQ('y', reg_read8(U0 + RBR));
  EXPECT_EQ(0u, reg_read8(U0 + LSR) & 0x01);
  EXPECT_EQ(0x10u, reg_read8(U0 + MSR) & 0xF0);  // RTS looped to CTS
  reg_write8(U0 + MCR, 0);

  reg_write8(U0 + IER, 0x08);
  board_uart_set_modem_inputs(0, 0x30);  // DCD dropped
  EXPECT_EQ(0xC0u, reg_read8(U0 + IIR));
  EXPECT_EQ(0x38u, reg_read8(U0 + MSR));  // delta DCD, reading clears it
  EXPECT_EQ(0xC1u, reg_read8(U0 + IIR));
  EXPECT_TRUE(faults.empty());
}

TEST_F(BoardTest, AnInterruptHandlerPollingTheLineStatusSeesTheTransmitterEmpty) {
  // As a transmit routine ends a burst: from interrupt context it fills the
  // FIFO, then polls the line status until the last bit has left.
  static int polls;
  static bool empty;
  polls = 0;
  empty = false;
  board_set_interrupt_handlers(
      [] {
        reg_write8(U0 + IER, 0);
        reg_read8(U0 + IIR);
        for (char c : std::string("abc")) reg_write8(U0 + RBR, (uint8_t)c);
        while (polls < 200000) {
          ++polls;
          if (reg_read8(U0 + LSR) & 0x40) {
            empty = true;
            break;
          }
        }
        dcr_write(0xC0, UIC_UART0);
      },
      nullptr);
  Boot([] {
    set_baud(U0, 72);  // 9600 baud: 3 bytes take 3.1 ms
    dcr_write(0xC2, UIC_UART0);
    reg_write8(U0 + IER, 0x02);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  EXPECT_TRUE(empty);
  EXPECT_NEAR(31250, polls, 200);  // 100 ns a register read
  EXPECT_EQ("abc", collect(0));
}

TEST_F(BoardTest, AHostWriterFasterThanTheLineIsHeldToTheLineSpeed) {
  // The host side hands over 2000 bytes at once; at 9600 baud (1.04 ms a
  // byte) the interrupt routine sees no more of them than the line carries.
  g_received.clear();
  g_ids.clear();
  board_set_interrupt_handlers(uart1_isr, nullptr);
  std::string sent;
  for (int i = 0; i < 2000; ++i) sent.push_back((char)('A' + i % 26));
  static size_t at50ms, at100ms;
  Boot([] {
    set_baud(U1, 72);
    dcr_write(0xC2, UIC_UART1);
    reg_write8(U1 + IER, 0x01);
    tx_thread_sleep(5);
    at50ms = g_received.size();
    tx_thread_sleep(5);
    at100ms = g_received.size();
  });
  board_uart_inject(1, reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(12));
  EXPECT_NEAR(48, (double)at50ms, 8);
  EXPECT_NEAR(96, (double)at100ms, 8);
  EXPECT_EQ(sent.substr(0, g_received.size()), g_received);  // in order, none lost
}

TEST_F(BoardTest, AFifoNobodyReadsOverrunsAndLosesWhatDoesNotFit) {
  static uint8_t lsr;
  static std::string read;
  read.clear();
  Boot([] {
    set_baud(U1, 72);
    tx_thread_sleep(5);  // 48 bytes arrive, nobody reads
    lsr = reg_read8(U1 + LSR);
    while (reg_read8(U1 + LSR) & 0x01) read.push_back((char)reg_read8(U1 + RBR));
  });
  std::string sent(40, 'x');
  sent += std::string(40, 'y');
  board_uart_inject(1, reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(6));
  EXPECT_EQ(0x03u, lsr & 0x03);  // data ready, overrun
  EXPECT_EQ(std::string(16, 'x'), read);  // the FIFO's first 16; the rest was lost
}

// Bytes a line brings while the interrupt routine is held off past the
// FIFO's 16 are lost and counted, per UART; served in time, none are.
TEST_F(BoardTest, BytesTheFifoLosesAreCountedAsOverruns) {
  static bool s_hold;
  static std::string s_sent;
  s_sent.clear();
  for (int i = 0; i < 40; ++i) s_sent.push_back((char)('a' + i % 26));
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "the UART's interrupt masked for 30 ms" : "the UART's interrupt on");
    s_hold = hold;
    g_received.clear();
    board_set_interrupt_handlers(uart1_isr, nullptr);
    Boot([] {
      set_baud(U1, 72);  // 9600 baud: a byte in 1.04 ms
      dcr_write(0xC2, UIC_UART1);
      reg_write8(U1 + IER, 0x01);
      board_uart_inject(1, reinterpret_cast<const uint8_t*>(s_sent.data()), s_sent.size());
      if (s_hold) {
        dcr_write(0xC2, 0);
        tx_host_poll_delay(30000000);  // some 28 bytes arrive meanwhile
        dcr_write(0xC2, UIC_UART1);
      }
      tx_thread_sleep(10);
    });
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
    const unsigned long lost = board_uart_overruns(1);
    EXPECT_EQ(0u, board_uart_overruns(0));
    EXPECT_EQ(s_sent.size(), g_received.size() + lost);
    if (hold) {
      EXPECT_GE(lost, 8u);
      EXPECT_EQ(s_sent.substr(0, 16), g_received.substr(0, 16));
    } else {
      EXPECT_EQ(0u, lost);
      EXPECT_EQ(s_sent, g_received);
    }
    tx_host_shutdown();
    board_power_on();
    EXPECT_EQ(0u, board_uart_overruns(1));  // counted anew from power-on
  }
}
