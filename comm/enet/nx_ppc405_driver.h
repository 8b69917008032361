// The network driver of the board's Ethernet MAC, its memory-access layer and
// the PHY on the management bus.  nx_ppc405_driver is the driver entry the IP
// instance is created with; the interrupt dispatch calls the nx_enet_*Int
// routines (installed in g_IsrHooks at initialisation).
#ifndef COMM_ENET_NX_PPC405_DRIVER_H
#define COMM_ENET_NX_PPC405_DRIVER_H

#include <stdint.h>

#include "nx_api.h"

// Settings, made before the IP instance is created.
extern uint32_t gdwSpeed;      // 100 automatic, 101 100 Mb/s, 102 10 Mb/s
extern uint32_t gdwDuplex;     // 10 half, 20 full, 100 automatic
extern uint32_t isoldM2;       // 1: negotiate 10 Mb/s half duplex only
extern uint8_t emac_hwd_addr[6];
extern uint8_t* pool_addr;     // the driver's fixed 1 MB area
// 0 when the MAC and PHY answered; 67 when the hardware is out of use.
extern uint8_t gbyEnetEnabled;

// Layout of the fixed area.
enum : uint32_t {
  ENET_RX_POOL_SIZE = 82368,
  ENET_TX_DESCRIPTOR_OFFSET = 82368,
  ENET_RX_DESCRIPTOR_OFFSET = 82400,
  ENET_RX_DESCRIPTORS = 40,
  ENET_AREA_USED = ENET_RX_DESCRIPTOR_OFFSET + 8 * ENET_RX_DESCRIPTORS,
  ENET_MAX_FRAME = 1518,
};

// Driver states.
enum : uint32_t {
  ENET_STATE_CREATED = 1, ENET_STATE_NO_HARDWARE = 2, ENET_STATE_NO_POOL = 3,
  ENET_STATE_SETUP_FAILED = 4, ENET_STATE_INITIALIZED = 5, ENET_STATE_ENABLED = 6,
};

extern "C" VOID nx_ppc405_driver(NX_IP_DRIVER* request);

int nx_poll_phy(void);
void nx_enet_reset(void);

void nx_enet_SerrInt(void);
void nx_enet_TxInt(void);
void nx_enet_RxInt(void);
void nx_enet_txdeInt(void);
void nx_enet_rxdeInt(void);
void nx_enet_EmacErr(void);

int nx_set_speed(uint32_t speed, uint32_t duplex, uint32_t isOld);
int nx_set_mac_address(const char* mac);
int nx_set_packet_pool_address(uint8_t* base);

int nx_rd_dp83843(int reg, unsigned short* value);
int nx_wr_dp83843(int reg, unsigned short value);
void phy_reset(void);
int phy_autoneg(int timeout, int* want100, int* wantFull);

// For the board's views and tests: driver state, link state (2 not polled,
// 1 up, 0 down), the negotiated speed (101/102) and duplex (20/10).
uint32_t nx_enet_state(void);
int nx_enet_link_state(void);
uint32_t nx_enet_negotiated_speed(void);
uint32_t nx_enet_negotiated_duplex(void);
// Frames waiting for the transmitter.
unsigned nx_enet_tx_queued(void);
// Back to the power-on state (a fresh boot of the firmware in one process).
void nx_enet_forget(void);

#endif
