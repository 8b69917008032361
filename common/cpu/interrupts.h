// The controller's interrupt handlers, as the kernel's interrupt entry calls
// them: `external` for the external interrupt (every UIC0 source) and
// `fit_handler` for the fixed-interval timer.
#ifndef COMMON_CPU_INTERRUPTS_H
#define COMMON_CPU_INTERRUPTS_H

#include <stdint.h>

// UIC0 sources served by `external` (masks of the status word).
enum : uint32_t {
  INT_UART0 = 0x80000000u,
  INT_UART1 = 0x40000000u,
  INT_SD_DMA = 0x01000000u,
  INT_ENET_SERR = 0x00200000u,
  INT_ENET_TXEOB = 0x00100000u,
  INT_ENET_RXEOB = 0x00080000u,
  INT_ENET_TXDE = 0x00040000u,
  INT_ENET_RXDE = 0x00020000u,
  INT_ENET_MAC = 0x00010000u,
  INT_ENET_ALL = 0x003F0000u,
  INT_CLOCK_TICK = 0x00000040u,
  INT_POWER_FAULT = 0x00000010u,
  INT_PERIPHERAL = 0x00000004u,
  INT_FREQUENCY = 0x00000002u,
};

// UART register blocks.
enum : uint32_t { UART0_BASE = 0xEF600300u, UART1_BASE = 0xEF600400u };

// Frequency-count interrupts since start; the source is switched off at 1000.
extern uint32_t gdwFrequencyCnt;
// Set on every received Ethernet frame.
extern uint8_t bPacketReceived;

void external(void);
void fit_handler(void);

// Interrupt routines of drivers that belong to other subsystems.  Each
// driver's module installs its routine when it is set up; while a routine is
// not installed its source is still served and acknowledged, and nothing
// else happens.
struct IsrHooks {
  // SD card driver: DMA channel of the card finished or failed (sd_card_rx_isr
  // on the card record of g_FileSystem_SD).
  void (*sdCardRxIsr)(void);
  // Ethernet driver: nx_enet_SerrInt, nx_enet_TxInt, nx_enet_RxInt,
  // nx_enet_txdeInt, nx_enet_rxdeInt, nx_enet_EmacErr.
  void (*enetSerrInt)(void);
  void (*enetTxInt)(void);
  void (*enetRxInt)(void);
  void (*enetTxdeInt)(void);
  void (*enetRxdeInt)(void);
  void (*enetEmacErr)(void);
  // CClock::Interrupt of the peripheral hub's clock.
  void (*clockInterrupt)(void);
  // CR7SerialDriver::TxIsr / RxIsr of the serial driver whose UART block is
  // `uart` (UART0_BASE or UART1_BASE).
  void (*serialTxIsr)(uint32_t uart);
  void (*serialRxIsr)(uint32_t uart, uint8_t byte);
  // Sets flag 0x1 of the peripheral task's "PERIPERAL_EVENT_FLAGS".
  void (*peripheralEvent)(void);
  // CMonitorSerialStack::WriteString: text on the monitor's serial console.
  void (*monitorConsoleWrite)(const char* text);
};
extern IsrHooks g_IsrHooks;

#endif
