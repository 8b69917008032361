// External-interrupt dispatch and the fixed-interval timer handler.
#include "common/cpu/interrupts.h"

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"
#include "display/CDisplay.h"
#include "tx_api.h"

// Serves pending external interrupts by running the routine installed in g_IsrHooks for each
// source and acknowledging the source in the interrupt controller. external() repeats its pass
// while the last one found a source that asks for another look, with external interrupts masked
// meanwhile. fit_handler works apart from this, dividing timer ticks into display steps and
// signalling them by an event flag.
uint32_t gdwFrequencyCnt;
uint8_t bPacketReceived;
IsrHooks g_IsrHooks;

namespace {

const uint32_t kUartIir = 2, kUartLsr = 5, kUartMsr = 6;
const uint8_t kLsrDataReady = 0x01, kLsrTransmitterEmpty = 0x40;
const uint16_t kLineDriverControl = 0x0100;
const uint32_t kDcrDmaStatus = 0x120;
const uint32_t kSdDmaStatusClear = 0x22200000u;
const uint32_t kFrequencyCountLimit = 1000;

void call(void (*routine)(void)) {
  if (routine) routine();
}

// Serves one UART until its identification register shows nothing pending.
void uart_service(uint32_t uart, uint32_t source) {
  uint8_t id = reg_read8(uart + kUartIir);
  while (!(id & 0x01)) {
    switch (id & 0x0F) {
      case 0x02:  // transmit holding register empty
        if (g_IsrHooks.serialTxIsr) g_IsrHooks.serialTxIsr(uart);
        break;
      case 0x04:  // data available
      case 0x0C:  // character time-out
        // Bytes are read even with no routine installed, since only emptying the receiver ends
        // this interrupt.
        while (reg_read8(uart + kUartLsr) & kLsrDataReady) {
          uint8_t c = reg_read8(uart);
          if (g_IsrHooks.serialRxIsr) g_IsrHooks.serialRxIsr(uart, c);
        }
        break;
      case 0x06:  // line status
        // The read itself clears the condition; without it the loop would keep finding the same
        // identification.
        reg_read8(uart + kUartLsr);
        break;
      case 0x00:  // modem status
        reg_read8(uart + kUartMsr);
        break;
    }
    id = reg_read8(uart + kUartIir);
  }
  // Acknowledged last, once the UART reports nothing pending.
  ppcMtuicsr(source);
}

[[noreturn]] void power_fault(void) {
  for (;;) {
    ppcMtuicsr(INT_POWER_FAULT);
    mon_pioclr(0, 0x12);
    mon_appexit(0);
    // Reached only if mon_appexit returns, as it does when no monitor is connected; the loop then
    // tries again.
    if (g_IsrHooks.monitorConsoleWrite) g_IsrHooks.monitorConsoleWrite("+5V Error\r\n");
  }
}

}  // namespace

void external(void) {
  // This bit means the shift register is empty too, so the line driver is switched off only after
  // the last byte has fully left. The check runs on every external interrupt, whatever its source.
  if (reg_read8(UART0_BASE + kUartLsr) & kLsrTransmitterEmpty) {
    unsigned short control = mon_readnwriteCS3(1, 0);
    mon_readnwriteCS3(0, (unsigned short)(control & ~kLineDriverControl));
  }
  uint32_t msr = ppcAndMsr(~(uint32_t)MSR_EE);

  bool again;
  do {
    uint32_t status = ppcMfuicmsr();
    again = false;

    if (status & INT_ENET_SERR) call(g_IsrHooks.enetSerrInt);
    if (status & INT_ENET_TXEOB) {
      call(g_IsrHooks.enetTxInt);
      again = true;
    }
    if (status & INT_ENET_RXEOB) {
      mon_watchdog2();
      call(g_IsrHooks.enetRxInt);
      bPacketReceived = 1;
      again = true;
    }
    if (status & INT_ENET_TXDE) call(g_IsrHooks.enetTxdeInt);
    if (status & INT_ENET_RXDE) call(g_IsrHooks.enetRxdeInt);
    if (status & INT_ENET_MAC) call(g_IsrHooks.enetEmacErr);
    // INT_ENET_ALL is the six Ethernet masks together, so one write acknowledges them after their
    // routines have run.
    if (status & INT_ENET_ALL) ppcMtuicsr(INT_ENET_ALL);

    if (status & INT_POWER_FAULT) power_fault();

    if (status & INT_CLOCK_TICK) {
      call(g_IsrHooks.clockInterrupt);
      ppcMtuicsr(INT_CLOCK_TICK);
      again = true;
    }
    if (status & INT_UART0) {
      uart_service(UART0_BASE, INT_UART0);
      again = true;
    }
    if (status & INT_UART1) {
      uart_service(UART1_BASE, INT_UART1);
      again = true;
    }
    if (status & INT_PERIPHERAL) {
      call(g_IsrHooks.peripheralEvent);
      ppcMtuicsr(INT_PERIPHERAL);
      again = true;
    }
    if (status & INT_FREQUENCY) {
      // The 1000th interrupt disables its own source, so the count stops there.
      if (++gdwFrequencyCnt >= kFrequencyCountLimit) {
        ppcMtuicer(ppcMfuicer() & ~INT_FREQUENCY);
      }
      ppcMtuicsr(INT_FREQUENCY);
      again = true;
    }
    if (status & INT_SD_DMA) {
      call(g_IsrHooks.sdCardRxIsr);
      // The DMA channel's own status is cleared before the controller's bit, and after the routine
      // has run.
      mon_setdcr(kDcrDmaStatus, kSdDmaStatusClear);
      ppcMtuicsr(INT_SD_DMA);
      again = true;
    }
  } while (again);

  ppcMtmsr(msr);
}

void fit_handler(void) {
  CDisplay& display = g_Display;
  ++display.fitCount;
  // With a divider of 4, ticks count 1, 2, 3, 4 and the fourth makes a step; a divider lowered in
  // mid-count still takes effect at the next tick.
  if (display.fitCount >= display.fitDivider) {
    display.fitCount = 0;
    // Counted before the flag is set, because several steps may fall due while the flag is already
    // up.
    ++display.pendingSteps;
    tx_event_flags_set(&display.displayFlags, 0x1, TX_OR);
  }
}
