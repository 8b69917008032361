// Addresses of the board's Ethernet devices, as the firmware's driver and the
// models share them: the Ethernet MAC's register block, the memory-access
// layer's device control registers and the chip's Ethernet control register.
#ifndef R7_PLATFORM_BOARD_ENET_H
#define R7_PLATFORM_BOARD_ENET_H

#include <stdint.h>

// ---- Ethernet MAC register block (32-bit registers) ----
enum : uint32_t {
  EMAC_BASE = 0xEF600800u,
  EMAC_MR0 = EMAC_BASE + 0x00,    // mode 0: idle, soft reset, enables
  EMAC_MR1 = EMAC_BASE + 0x04,    // mode 1: duplex, speed, FIFO sizes
  EMAC_TMR0 = EMAC_BASE + 0x08,   // transmit mode 0: request
  EMAC_TMR1 = EMAC_BASE + 0x0C,
  EMAC_RMR = EMAC_BASE + 0x10,    // receive mode
  EMAC_ISR = EMAC_BASE + 0x14,    // interrupt status (write back to clear)
  EMAC_ISER = EMAC_BASE + 0x18,   // interrupt enable
  EMAC_IAHR = EMAC_BASE + 0x1C,   // individual address, first two bytes
  EMAC_IALR = EMAC_BASE + 0x20,   // individual address, last four bytes
  EMAC_VTPID = EMAC_BASE + 0x24,
  EMAC_VTCI = EMAC_BASE + 0x28,
  EMAC_PTR = EMAC_BASE + 0x2C,
  EMAC_IAHT1 = EMAC_BASE + 0x30,  // individual address hash 1-4
  EMAC_GAHT1 = EMAC_BASE + 0x40,  // group address hash 1-4
  EMAC_GAHT2 = EMAC_BASE + 0x44,
  EMAC_GAHT3 = EMAC_BASE + 0x48,
  EMAC_GAHT4 = EMAC_BASE + 0x4C,
  EMAC_LSAH = EMAC_BASE + 0x50,
  EMAC_LSAL = EMAC_BASE + 0x54,
  EMAC_IPGVR = EMAC_BASE + 0x58,  // inter-packet gap
  EMAC_STACR = EMAC_BASE + 0x5C,  // station management (PHY access)
  EMAC_TRTR = EMAC_BASE + 0x60,   // transmit request threshold
  EMAC_RWMR = EMAC_BASE + 0x64,   // receive watermarks
  EMAC_SIZE = 0x68,
};

enum : uint32_t {
  EMAC_MR0_RXI = 0x80000000u, EMAC_MR0_TXI = 0x40000000u, EMAC_MR0_SRST = 0x20000000u,
  EMAC_MR0_TXE = 0x10000000u, EMAC_MR0_RXE = 0x08000000u,
  EMAC_MR1_FDE = 0x80000000u,
  EMAC_TMR0_GNP0 = 0x80000000u,
  EMAC_RMR_MULTICAST = 0x00080000u,
  EMAC_STACR_DONE = 0x8000u, EMAC_STACR_ERROR = 0x4000u, EMAC_STACR_WRITE = 0x2000u,
  EMAC_STACR_READ = 0x1000u,
};

// ---- memory-access layer (device control registers) ----
enum : uint32_t {
  MAL_CFG = 0x180,       // configuration (0x80000000 soft reset)
  MAL_ESR = 0x181,       // error status (write back to clear)
  MAL_IER = 0x182,       // interrupt enable
  MAL_TXCASR = 0x184,    // transmit channel active set
  MAL_TXCARR = 0x185,    // transmit channel active reset
  MAL_TXEOBISR = 0x186,  // transmit end-of-buffer status (write back to clear)
  MAL_TXDEIR = 0x187,    // transmit descriptor error (write back to clear)
  MAL_RXCASR = 0x190,
  MAL_RXCARR = 0x191,
  MAL_RXEOBISR = 0x192,
  MAL_RXDEIR = 0x193,
  MAL_TXCTP0R = 0x1A0,   // transmit channel 0 descriptor table
  MAL_RXCTP0R = 0x1C0,   // receive channel 0 descriptor table
  MAL_RCBS0 = 0x1E0,     // receive channel 0 buffer size (16-byte units)
  MAL_CHANNEL0 = 0x80000000u,
  MAL_CFG_SR = 0x80000000u,
  MAL_ESR_VALID = 0x80000000u, MAL_ESR_RX = 0x40000000u,
};

// ---- chip Ethernet control register ----
enum : uint32_t { DCR_CHIP_ENET_CTRL = 0xF3 };

// ---- MAL descriptor: 16-bit control, 16-bit length, 32-bit buffer address,
// big-endian, 8 bytes ----
enum : uint16_t {
  MAL_TX_READY = 0x8000, MAL_RX_EMPTY = 0x8000, MAL_WRAP = 0x4000, MAL_TX_LAST = 0x1000,
  MAL_INTR = 0x0400, MAL_TX_FCS = 0x0200, MAL_TX_PAD = 0x0100, MAL_RX_ERRORS = 0x03FF,
};

#endif
