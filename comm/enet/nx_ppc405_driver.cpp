// Network driver of the on-chip Ethernet MAC with its memory-access layer and
// the PHY at management address 1.
#include "comm/enet/nx_ppc405_driver.h"

#include <string.h>

#include "board.h"
#include "board_enet.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"

// The settings use codes: speed 101 asks for 100 Mbit/s, 100 asks for that and full duplex, and
// duplex 20 asks for full duplex. Wishes turns them into flags.
uint32_t gdwSpeed = 102;
uint32_t gdwDuplex = 10;
uint32_t isoldM2 = 1;
uint8_t emac_hwd_addr[6] = {0x00, 0x05, 0x3A, 0x00, 0x00, 0x01};
uint8_t* pool_addr;
// Zero while the MAC and PHY are usable, despite the name. Initialize stores NX_NOT_SUCCESSFUL
// when they do not answer, and MacSetup, nx_poll_phy and nx_enet_reset then do no work.
uint8_t gbyEnetEnabled;

namespace {

const uint32_t kResetPolls = 10000000u;
const uint16_t kRxBufferUnits = 96;  // 1536 bytes
// Reception starts 2 bytes into the buffer and may fill 1536, so 1538 bytes are needed; 1540 is
// the next multiple of four.
const ULONG kRxPayload = 1540;

struct Driver {
  bool created;
  TX_SEMAPHORE protect;
  uint32_t state;
  NX_IP* ip;
  NX_PACKET_POOL rxPool;
  bool rxPoolCreated;
  // Entry i owns the packet whose buffer receive descriptor i points to.
  NX_PACKET* rxPacket[ENET_RX_DESCRIPTORS];
  unsigned rxPos;
  // The frame now in the single transmit descriptor; later ones wait in the list from txHead to
  // txTail, linked by nx_packet_queue_next.
  NX_PACKET* txPacket;
  NX_PACKET* txHead;
  NX_PACKET* txTail;
  unsigned txQueued;
  bool txBusy;
};
Driver g_d;

// 2 until the first poll, then 0 for link down and 1 for link up.
int g_link = 2;
uint32_t g_negSpeed = 102, g_negDuplex = 10;
uint8_t* g_txDescriptor;
uint8_t* g_rxDescriptors;

// ---- descriptors (big-endian in memory) ----
uint16_t GetControl(const uint8_t* d) { return (uint16_t)((d[0] << 8) | d[1]); }
uint16_t GetLength(const uint8_t* d) { return (uint16_t)((d[2] << 8) | d[3]); }
void SetControl(uint8_t* d, uint16_t v) {
  d[0] = (uint8_t)(v >> 8);
  d[1] = (uint8_t)v;
}
void SetLength(uint8_t* d, uint16_t v) {
  d[2] = (uint8_t)(v >> 8);
  d[3] = (uint8_t)v;
}
void SetBuffer(uint8_t* d, uint32_t a) {
  d[4] = (uint8_t)(a >> 24);
  d[5] = (uint8_t)(a >> 16);
  d[6] = (uint8_t)(a >> 8);
  d[7] = (uint8_t)a;
}
uint8_t* RxDescriptor(unsigned i) { return g_rxDescriptors + 8 * i; }

// External interrupts masked for the span of a driver command.
struct Masked {
  // nx_ppc405_driver holds one of these for its whole body, so each of its return paths puts the
  // kept value back.
  uint32_t msr = ppcAndMsr(~(uint32_t)MSR_EE);
  ~Masked() { ppcMtmsr(msr); }
};

// Never waits, because the interrupt routines take the semaphore too and cannot block. Callers
// must handle false.
bool TakeProtect() { return tx_semaphore_get(&g_d.protect, TX_NO_WAIT) == TX_SUCCESS; }
void GiveProtect() { tx_semaphore_put(&g_d.protect); }

void ShortDelay() { cpu_spin(200); }

// ---- PHY on the management bus ----

bool WaitDone(unsigned tries, bool delays) {
  for (unsigned i = 0; i < tries; ++i) {
    if (reg_read32(EMAC_STACR) & EMAC_STACR_DONE) return true;
    if (delays) {
      ShortDelay();
      ShortDelay();
    }
  }
  return false;
}

// The polled flag matters only for 100 Mbit/s full duplex; nx_poll_phy passes true, WriteModes
// false.
uint32_t Mr1For(uint32_t speed, uint32_t duplex, bool polled) {
  if (speed == 101) {
    if (duplex == 20) return polled ? 0x81780000u : 0x91780000u;
    return 0x00780000u;
  }
  return 0x00380000u;
}

void Wishes(int* want100, int* wantFull) {
  *want100 = 0;
  *wantFull = 0;
  // With isoldM2 set both wishes stay 0, whatever the speed and duplex settings. Otherwise 101
  // with 10 asks for 100 Mbit/s only, and 101 with 20 for full duplex as well.
  if (isoldM2) return;
  if (gdwSpeed == 100) {
    *want100 = 1;
    *wantFull = 1;
  }
  if (gdwSpeed == 101) *want100 = 1;
  if (gdwDuplex == 20) *wantFull = 1;
}

// The frame in the transmit descriptor goes back to the stack as sent, its
// data start where the stack left it.
void ReleaseSent() {
  NX_PACKET* p = g_d.txPacket;
  if (!p) return;
  // Cleared before the release, so a second call finds nothing and cannot release the packet
  // twice.
  g_d.txPacket = nullptr;
  // Undoes the 14-byte Ethernet header that Send put in front.
  p->nx_packet_prepend_ptr += 14;
  p->nx_packet_length -= 14;
  nx_packet_transmit_release(p);
}

void ResetTxDescriptor() {
  uint8_t* d = g_txDescriptor;
  // Ready is taken away first, so the descriptor is no longer offered for sending while its packet
  // is released.
  SetControl(d, 0);
  SetLength(d, 0);
  ReleaseSent();
  SetBuffer(d, 0);
  // Wrap stays set because the ring has this one descriptor.
  SetControl(d, MAL_WRAP);
  g_d.txBusy = false;
}

// Builds the receive ring, releasing the packets still attached when it is
// rebuilt; 0 or the pool's status.
UINT BuildRxRing() {
  if (!TakeProtect()) return NX_NOT_SUCCESSFUL;
  UINT status = NX_SUCCESS;
  if (!g_d.rxPoolCreated) {
    GiveProtect();
    return NX_NOT_SUCCESSFUL;
  }
  // All old packets go back before any new one is taken, so the pool can supply a whole ring
  // again.
  for (unsigned i = 0; i < ENET_RX_DESCRIPTORS; ++i) {
    if (g_d.rxPacket[i]) nx_packet_release(g_d.rxPacket[i]);
    g_d.rxPacket[i] = nullptr;
  }
  for (unsigned i = 0; i < ENET_RX_DESCRIPTORS; ++i) {
    uint8_t* d = RxDescriptor(i);
    SetControl(d, 0);
    SetLength(d, 0);
    NX_PACKET* p = nullptr;
    status = nx_packet_allocate(&g_d.rxPool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT);
    if (status != NX_SUCCESS) break;
    g_d.rxPacket[i] = p;
    // The 2-byte shift puts the IP header at 2 + 14 = 16, on a word boundary.
    SetBuffer(d, board_address(p->nx_packet_data_start + 2));
    uint16_t control = MAL_RX_EMPTY | MAL_INTR;
    if (i == ENET_RX_DESCRIPTORS - 1) control |= MAL_WRAP;
    // Written last: the empty flag hands the descriptor to the hardware, which needs a valid
    // buffer address by then.
    SetControl(d, control);
  }
  // Reading restarts at descriptor 0, which is also where the table pointer written to MAL_RXCTP0R
  // starts.
  g_d.rxPos = 0;
  GiveProtect();
  return status;
}

void WriteAddress() {
  const uint8_t* m = emac_hwd_addr;
  // Address 00 05 3A 00 00 01 gives 0x0005 in the high register and 0x3A000001 in the low one.
  reg_write32(EMAC_IAHR, ((uint32_t)m[0] << 8) | m[1]);
  reg_write32(EMAC_IALR, ((uint32_t)m[2] << 24) | ((uint32_t)m[3] << 16) | ((uint32_t)m[4] << 8) | m[5]);
}

// Uses the negotiated values, so in MacSetup it must come after phy_autoneg.
void WriteModes() {
  reg_write32(EMAC_MR1, Mr1For(g_negSpeed, g_negDuplex, false));
  reg_write32(EMAC_RMR, 0x40500000u);
  reg_write32(EMAC_TRTR, 0x18000000u);
  reg_write32(EMAC_RWMR, 0x0F002000u);
  reg_write32(EMAC_IPGVR, 8);
}

UINT MacSetup() {
  if (gbyEnetEnabled) return NX_NOT_SUCCESSFUL;
  dcr_write(MAL_CFG, MAL_CFG_SR);
  for (uint32_t i = 0; i < kResetPolls && (dcr_read(MAL_CFG) & MAL_CFG_SR); ++i) {
  }
  int want100, wantFull;
  Wishes(&want100, &wantFull);
  // The two flags go in as wishes and come back as what was agreed with the link partner.
  phy_autoneg(7000, &want100, &wantFull);
  g_negSpeed = want100 ? 101 : 102;
  g_negDuplex = wantFull ? 20 : 10;
  unsigned short r16 = 0;
  nx_rd_dp83843(16, &r16);
  r16 = (unsigned short)((r16 & ~0x30) | 0x20);
  nx_wr_dp83843(16, r16);
  dcr_write(DCR_CHIP_ENET_CTRL, 0x60606000u);
  dcr_write(MAL_CFG, dcr_read(MAL_CFG) | 0x7C082u);
  // The descriptors must be complete before the channels are activated below, since the hardware
  // may read them from then on.
  UINT status = BuildRxRing();
  if (status != NX_SUCCESS) return status;
  ResetTxDescriptor();
  WriteAddress();
  dcr_write(MAL_RXCARR, MAL_CHANNEL0);
  dcr_write(MAL_TXCARR, MAL_CHANNEL0);
  // Table pointers and buffer size are set while both channels are reset; activation comes after
  // them, and the MAC is enabled last.
  dcr_write(MAL_TXCTP0R, board_address(g_txDescriptor));
  dcr_write(MAL_RXCTP0R, board_address(g_rxDescriptors));
  dcr_write(MAL_RCBS0, kRxBufferUnits);
  dcr_write(MAL_RXCASR, MAL_CHANNEL0);
  dcr_write(MAL_TXCASR, MAL_CHANNEL0);
  reg_write32(EMAC_MR0, EMAC_MR0_TXE | EMAC_MR0_RXE);
  WriteModes();
  return NX_SUCCESS;
}

void ClearPending() {
  dcr_write(MAL_ESR, 0xFFFFFFFFu);
  dcr_write(MAL_TXEOBISR, 0xFFFFFFFFu);
  dcr_write(MAL_RXEOBISR, 0xFFFFFFFFu);
  dcr_write(MAL_TXDEIR, 0xFFFFFFFFu);
  dcr_write(MAL_RXDEIR, 0xFFFFFFFFu);
  // Writing back the bits just read clears exactly those. The device's own sources are cleared
  // before the interrupt controller's status, which could otherwise pick them up again.
  reg_write32(EMAC_ISR, reg_read32(EMAC_ISR));
  ppcMtuicsr(INT_ENET_ALL);
}

void EnableInterrupts() {
  ppcMtuicer(ppcMfuicer() | INT_ENET_ALL);
  dcr_write(MAL_IER, 0x1F);
  reg_write32(EMAC_ISER, 0x000F0000u);
  ClearPending();
  ppcMtuicpr(ppcMfuicpr() | INT_ENET_ALL);
  ppcMtuictr(ppcMfuictr() | 0x20000000u);
  ppcMtuicvcr(1);
  // Cleared a second time to drop whatever the change of polarity and trigger mode may have
  // latched.
  ClearPending();
}

void StopReceive() {
  reg_write32(EMAC_MR0, reg_read32(EMAC_MR0) & ~EMAC_MR0_RXE);
  // Waits, within a bound, until the receiver reports idle, so that Multicast changes the filters
  // between frames.
  for (uint32_t i = 0; i < kResetPolls && !(reg_read32(EMAC_MR0) & EMAC_MR0_RXI); ++i) {
  }
}
void StartReceive() { reg_write32(EMAC_MR0, reg_read32(EMAC_MR0) | EMAC_MR0_RXE); }

void InstallHooks() {
  g_IsrHooks.enetSerrInt = nx_enet_SerrInt;
  g_IsrHooks.enetTxInt = nx_enet_TxInt;
  g_IsrHooks.enetRxInt = nx_enet_RxInt;
  g_IsrHooks.enetTxdeInt = nx_enet_txdeInt;
  g_IsrHooks.enetRxdeInt = nx_enet_rxdeInt;
  g_IsrHooks.enetEmacErr = nx_enet_EmacErr;
}

UINT Initialize(NX_IP* ip) {
  // Only the first NX_LINK_INITIALIZE does the work; in a later state the call returns at once.
  if (g_d.state != ENET_STATE_CREATED) return NX_SUCCESS;
  InstallHooks();
  // nx_set_packet_pool_address must have been called before, as the pool and both descriptor
  // tables lie in that memory.
  g_txDescriptor = pool_addr + ENET_TX_DESCRIPTOR_OFFSET;
  g_rxDescriptors = pool_addr + ENET_RX_DESCRIPTOR_OFFSET;
  unsigned short r0 = 0;
  bool hardware = !(reg_read32(EMAC_MR0) & EMAC_MR0_SRST);
  if (hardware) {
    phy_reset();
    // Reading register 0 serves as the presence test for the PHY.
    hardware = nx_rd_dp83843(0, &r0) == 0;
  }
  if (!hardware) {
    gbyEnetEnabled = NX_NOT_SUCCESSFUL;
    g_d.state = ENET_STATE_NO_HARDWARE;
    return NX_NOT_SUCCESSFUL;
  }
  gbyEnetEnabled = 0;
  if (nx_packet_pool_create(&g_d.rxPool, "enet packet pool", kRxPayload, pool_addr, ENET_RX_POOL_SIZE) !=
      NX_SUCCESS) {
    g_d.state = ENET_STATE_NO_POOL;
    return NX_NOT_SUCCESSFUL;
  }
  g_d.rxPoolCreated = true;
  if (MacSetup() != NX_SUCCESS) {
    // The attached packets lie in the pool deleted next, so their pointers must not survive for a
    // later BuildRxRing to release.
    for (unsigned i = 0; i < ENET_RX_DESCRIPTORS; ++i) g_d.rxPacket[i] = nullptr;
    nx_packet_pool_delete(&g_d.rxPool);
    g_d.rxPoolCreated = false;
    g_d.state = ENET_STATE_SETUP_FAILED;
    return NX_NOT_SUCCESSFUL;
  }
  // The stack gets the address in the same split as WriteAddress gives the MAC, so
  // nx_set_mac_address has to come earlier.
  ip->nx_ip_arp_physical_address_msw = ((ULONG)emac_hwd_addr[0] << 8) | emac_hwd_addr[1];
  ip->nx_ip_arp_physical_address_lsw = ((ULONG)emac_hwd_addr[2] << 24) | ((ULONG)emac_hwd_addr[3] << 16) |
                                       ((ULONG)emac_hwd_addr[4] << 8) | emac_hwd_addr[5];
  ip->nx_ip_driver_mtu = ENET_MAX_FRAME;
  // Tells NetX to resolve IP addresses to hardware addresses through ARP.
  ip->nx_ip_driver_mapping_needed = 1;
  ip->nx_ip_driver_link_up = 0;
  g_d.ip = ip;
  g_d.state = ENET_STATE_INITIALIZED;
  return NX_SUCCESS;
}

// Puts a frame into the transmit descriptor and asks the MAC to send it.
void StartFrame(NX_PACKET* p) {
  // The caller holds the protection and has made sure that the descriptor is free.
  uint8_t* d = g_txDescriptor;
  g_d.txPacket = p;
  SetBuffer(d, board_address(p->nx_packet_prepend_ptr));
  SetLength(d, (uint16_t)p->nx_packet_length);
  // The ready flag hands the descriptor over, so buffer and length are written before it; the
  // request to the MAC follows.
  SetControl(d, MAL_TX_LAST | MAL_TX_FCS | MAL_TX_PAD | MAL_WRAP | MAL_TX_READY | MAL_INTR);
  reg_write32(EMAC_TMR0, reg_read32(EMAC_TMR0) | EMAC_TMR0_GNP0);
  // A completion cannot slip in before this: Send runs with external interrupts masked, and the
  // other caller is the completion routine itself.
  g_d.txBusy = true;
}

// Takes over the packet: each path that has one sends it, queues it or releases it. A null
// destination means the address in the request.
void Send(NX_IP_DRIVER* r, const uint8_t* destination, uint16_t type) {
  NX_PACKET* p = r->nx_ip_driver_packet;
  if (g_d.state != ENET_STATE_ENABLED) {
    r->nx_ip_driver_status = NX_NOT_ENABLED;
    if (p) nx_packet_transmit_release(p);
    return;
  }
  if (!p) {
    r->nx_ip_driver_status = NX_PTR_ERROR;
    return;
  }
  if (!TakeProtect()) {
    r->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
    nx_packet_transmit_release(p);
    return;
  }
  uint8_t dst[6];
  if (destination) {
    memcpy(dst, destination, 6);
  } else {
    ULONG msw = r->nx_ip_driver_physical_address_msw, lsw = r->nx_ip_driver_physical_address_lsw;
    // msw 0x0005 and lsw 0x3A000001 give 00 05 3A 00 00 01.
    dst[0] = (uint8_t)(msw >> 8);
    dst[1] = (uint8_t)msw;
    dst[2] = (uint8_t)(lsw >> 24);
    dst[3] = (uint8_t)(lsw >> 16);
    dst[4] = (uint8_t)(lsw >> 8);
    dst[5] = (uint8_t)lsw;
  }
  // A frame in one buffer only: a message chained over several packets
  // cannot go out in the single transmit descriptor.
  if (p->nx_packet_prepend_ptr - p->nx_packet_data_start < 14 || p->nx_packet_next ||
      p->nx_packet_length + 14 > ENET_MAX_FRAME) {
    nx_packet_transmit_release(p);
    GiveProtect();
    r->nx_ip_driver_status = NX_SUCCESS;
    return;
  }
  // The header is built in place in the packet's headroom, which the check above found to be at
  // least 14 bytes. ReleaseSent takes it off again.
  p->nx_packet_prepend_ptr -= 14;
  p->nx_packet_length += 14;
  uint8_t* h = p->nx_packet_prepend_ptr;
  memcpy(h, dst, 6);
  memcpy(h + 6, emac_hwd_addr, 6);
  h[12] = (uint8_t)(type >> 8);
  h[13] = (uint8_t)type;
  // One descriptor holds one frame, so further frames wait here in order until nx_enet_TxInt
  // starts them.
  if (g_d.txBusy) {
    p->nx_packet_queue_next = nullptr;
    if (g_d.txTail) g_d.txTail->nx_packet_queue_next = p;
    else g_d.txHead = p;
    g_d.txTail = p;
    ++g_d.txQueued;
  } else {
    StartFrame(p);
  }
  GiveProtect();
  r->nx_ip_driver_status = NX_SUCCESS;
}

void Multicast(NX_IP_DRIVER* r, bool join) {
  if (g_d.state != ENET_STATE_ENABLED) {
    r->nx_ip_driver_status = NX_NOT_ENABLED;
    return;
  }
  StopReceive();
  // The filter is switched for all groups together: a join sets 16 hash bits in each of the four
  // registers, a leave clears them, and the group address in the request is not used.
  uint32_t hash = join ? 0xFFFFu : 0;
  reg_write32(EMAC_GAHT1, hash);
  reg_write32(EMAC_GAHT2, hash);
  reg_write32(EMAC_GAHT3, hash);
  reg_write32(EMAC_GAHT4, hash);
  uint32_t rmr = reg_read32(EMAC_RMR);
  reg_write32(EMAC_RMR, join ? (rmr | EMAC_RMR_MULTICAST) : (rmr & ~EMAC_RMR_MULTICAST));
  StartReceive();
  r->nx_ip_driver_status = NX_SUCCESS;
}

void Disable(NX_IP_DRIVER* r) {
  if (g_d.state != ENET_STATE_ENABLED) {
    r->nx_ip_driver_status = NX_NOT_ENABLED;
    return;
  }
  StopReceive();
  reg_write32(EMAC_MR0, reg_read32(EMAC_MR0) & ~EMAC_MR0_TXE);
  // Lets a frame in progress finish, within the bound, before the interrupts are turned off.
  for (uint32_t i = 0; i < kResetPolls && !(reg_read32(EMAC_MR0) & EMAC_MR0_TXI); ++i) {
  }
  ppcMtuicer(ppcMfuicer() & ~INT_ENET_ALL);
  dcr_write(MAL_IER, 0);
  reg_write32(EMAC_ISER, 0);
  ClearPending();
  // From here Send and Multicast answer NX_NOT_ENABLED.
  g_d.state = ENET_STATE_INITIALIZED;
  r->nx_ip_driver_ptr->nx_ip_driver_link_up = 0;
  r->nx_ip_driver_status = NX_SUCCESS;
}

}  // namespace

// The single entry point for NetX commands. The state moves from created through initialized to
// enabled, and sending needs the last. The numbers passed to Send are the Ethernet types of IP,
// ARP and RARP.
extern "C" VOID nx_ppc405_driver(NX_IP_DRIVER* r) {
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Keeps the interrupt routines away from the transmit queue and descriptor for the whole
  // command.
  Masked masked;
  if (!g_d.created) {
    memset(&g_d, 0, sizeof g_d);
    tx_semaphore_create(&g_d.protect, (CHAR*)"ENET rec protect", 1);
    g_d.created = true;
    g_d.state = ENET_STATE_CREATED;
  }
  r->nx_ip_driver_status = NX_SUCCESS;
  switch (r->nx_ip_driver_command) {
    case NX_LINK_PACKET_SEND: Send(r, nullptr, 0x0800); return;
    case NX_LINK_PACKET_BROADCAST: Send(r, kBroadcast, 0x0800); return;
    case NX_LINK_ARP_SEND: Send(r, kBroadcast, 0x0806); return;
    case NX_LINK_ARP_RESPONSE_SEND: Send(r, nullptr, 0x0806); return;
    case NX_LINK_RARP_SEND: Send(r, kBroadcast, 0x8035); return;
    case NX_LINK_INITIALIZE: {
      if (!TakeProtect()) {
        r->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        return;
      }
      // Taken only to see that it is free. It must be given back first, because BuildRxRing,
      // called inside Initialize, takes it again without waiting.
      GiveProtect();
      r->nx_ip_driver_status = Initialize(r->nx_ip_driver_ptr);
      return;
    }
    case NX_LINK_ENABLE:
      if (g_d.state == ENET_STATE_INITIALIZED) {
        EnableInterrupts();
        g_d.state = ENET_STATE_ENABLED;
        r->nx_ip_driver_ptr->nx_ip_driver_link_up = 1;
      } else {
        r->nx_ip_driver_status = g_d.state == ENET_STATE_ENABLED ? NX_ALREADY_ENABLED : NX_NOT_SUCCESSFUL;
      }
      return;
    case NX_LINK_DISABLE: Disable(r); return;
    case NX_LINK_MULTICAST_JOIN: Multicast(r, true); return;
    case NX_LINK_MULTICAST_LEAVE: Multicast(r, false); return;
    case NX_LINK_GET_STATUS:
      if (r->nx_ip_driver_return_ptr) *r->nx_ip_driver_return_ptr = r->nx_ip_driver_ptr->nx_ip_driver_link_up;
      return;
    case NX_LINK_GET_SPEED: case NX_LINK_GET_DUPLEX_TYPE: case NX_LINK_GET_ERROR_COUNT:
    case NX_LINK_GET_RX_COUNT: case NX_LINK_GET_TX_COUNT: case NX_LINK_GET_ALLOC_ERRORS:
    case NX_LINK_USER_COMMAND:
      if (r->nx_ip_driver_return_ptr) *r->nx_ip_driver_return_ptr = 0;
      r->nx_ip_driver_status = NX_UNHANDLED_COMMAND;
      return;
    default:
      r->nx_ip_driver_status = NX_UNHANDLED_COMMAND;
      return;
  }
}

// ---- interrupt routines ----

void nx_enet_TxInt(void) {
  // Acknowledged before the next frame starts, so that frame's completion raises a new interrupt.
  dcr_write(MAL_TXEOBISR, dcr_read(MAL_TXEOBISR));
  if (!g_d.created || !TakeProtect()) return;
  ReleaseSent();
  SetBuffer(g_txDescriptor, 0);
  g_d.txBusy = false;
  if (g_d.txHead) {
    NX_PACKET* p = g_d.txHead;
    g_d.txHead = p->nx_packet_queue_next;
    // Send tells an empty queue by a null tail, so the tail must be cleared with the last packet.
    if (!g_d.txHead) g_d.txTail = nullptr;
    p->nx_packet_queue_next = nullptr;
    --g_d.txQueued;
    StartFrame(p);
  }
  GiveProtect();
}

void nx_enet_RxInt(void) {
  uint32_t status = dcr_read(MAL_RXEOBISR);
  if (!(status & MAL_CHANNEL0)) return;
  // Acknowledged before the ring is read, so a frame arriving during the loop is signalled anew.
  dcr_write(MAL_RXEOBISR, MAL_CHANNEL0);
  if (!g_d.created || !TakeProtect()) return;
  // At most one round of the ring per interrupt, even if frames keep coming.
  for (unsigned guard = 0; guard < ENET_RX_DESCRIPTORS; ++guard) {
    unsigned i = g_d.rxPos;
    uint8_t* d = RxDescriptor(i);
    uint16_t control = GetControl(d);
    // Still empty means the hardware owns this descriptor, and the frames are filled in ring
    // order.
    if (control & MAL_RX_EMPTY) break;
    g_d.rxPos = (i + 1) % ENET_RX_DESCRIPTORS;
    uint16_t length = GetLength(d);
    // The last descriptor has to keep its wrap flag, or the hardware would run past the table.
    uint16_t keep = (uint16_t)((control & MAL_WRAP) | MAL_RX_EMPTY | MAL_INTR);
    NX_PACKET* fresh = nullptr;
    NX_PACKET* p = g_d.rxPacket[i];
    bool good = length != 0 && length < ENET_MAX_FRAME + 1 && !(control & MAL_RX_ERRORS) && p && length >= 14;
    uint8_t* frame = good ? p->nx_packet_data_start + 2 : nullptr;
    uint32_t use = length;
    if (good && frame[12] == 0x08 && frame[13] == 0x00) {
      // An IP datagram: its own length counts, not the Ethernet padding.
      use = length >= 34 ? (((uint32_t)frame[16] << 8) | frame[17]) + 14 : 0;
      // A 28-byte datagram padded to a 60-byte frame gives 28 + 14 = 42, so 28 bytes go up. Less
      // than 14 + 20 header bytes, or more than arrived, is refused.
      if (use < 34 || use > length) good = false;
    }
    // The replacement is obtained before the full packet is given up. With the pool empty the
    // frame is dropped and its buffer used again, so the descriptor always keeps one.
    if (good && nx_packet_allocate(&g_d.rxPool, &fresh, NX_RECEIVE_PACKET, NX_NO_WAIT) != NX_SUCCESS) good = false;
    if (!good) {
      SetLength(d, 0);
      SetControl(d, keep);
      continue;
    }
    g_d.rxPacket[i] = fresh;
    SetBuffer(d, board_address(fresh->nx_packet_data_start + 2));
    SetLength(d, 0);
    SetControl(d, keep);
    p->nx_packet_prepend_ptr = frame + 14;
    p->nx_packet_append_ptr = frame + use;
    p->nx_packet_length = use - 14;
    uint16_t type = (uint16_t)((frame[12] << 8) | frame[13]);
    // Each branch gives the packet away, to the stack or back to the pool.
    if (!g_d.ip) nx_packet_release(p);
    else if (type == 0x0800) nx_ip_packet_deferred_receive(g_d.ip, p);
    else if (type == 0x0806) nx_arp_packet_deferred_receive(g_d.ip, p);
    else if (type == 0x8035) nx_rarp_packet_deferred_receive(g_d.ip, p);
    else nx_packet_release(p);
  }
  GiveProtect();
}

void nx_enet_txdeInt(void) {
  dcr_write(MAL_TXDEIR, dcr_read(MAL_TXDEIR));
  if (!g_d.created || !g_txDescriptor) return;
  ResetTxDescriptor();
  dcr_write(MAL_TXCASR, MAL_CHANNEL0);
}

void nx_enet_rxdeInt(void) {
  dcr_write(MAL_RXDEIR, dcr_read(MAL_RXDEIR));
  if (!g_d.created || !g_rxDescriptors) return;
  // The whole ring is rebuilt, so frames received but not yet read are lost. The channel is then
  // reset and pointed at descriptor 0 to match rxPos.
  BuildRxRing();
  dcr_write(MAL_RXCARR, MAL_CHANNEL0);
  dcr_write(MAL_RXCTP0R, board_address(g_rxDescriptors));
  dcr_write(MAL_RXCASR, MAL_CHANNEL0);
}

void nx_enet_EmacErr(void) { reg_write32(EMAC_ISR, reg_read32(EMAC_ISR)); }

void nx_enet_SerrInt(void) {
  uint32_t esr = dcr_read(MAL_ESR);
  dcr_write(MAL_ESR, esr);
  // An error report without the valid flag is only acknowledged.
  if (!(esr & MAL_ESR_VALID) || !g_d.created || !g_txDescriptor) return;
  bool receive = (esr & MAL_ESR_RX) != 0;
  if (esr & 0x00010000u) {
    MacSetup();
    EnableInterrupts();
    return;
  }
  if (esr & 0x001E0000u) {
    if (receive) BuildRxRing();
    else ResetTxDescriptor();
    // Only a channel whose active bit has dropped is restarted; a running one is left alone.
    if (!(dcr_read(MAL_RXCASR) & MAL_CHANNEL0)) {
      dcr_write(MAL_RXCARR, MAL_CHANNEL0);
      dcr_write(MAL_RXCTP0R, board_address(g_rxDescriptors));
      dcr_write(MAL_RXCASR, MAL_CHANNEL0);
    }
    if (!(dcr_read(MAL_TXCASR) & MAL_CHANNEL0)) {
      dcr_write(MAL_TXCARR, MAL_CHANNEL0);
      dcr_write(MAL_TXCTP0R, board_address(g_txDescriptor));
      dcr_write(MAL_TXCASR, MAL_CHANNEL0);
    }
  }
}

// ---- link ----

int nx_poll_phy(void) {
  if (gbyEnetEnabled) return g_link;
  unsigned short r1 = 0;
  nx_rd_dp83843(1, &r1);
  if (!(r1 & 0x0004)) {
    if (g_link == 1) mon_printf("link down\n\r");
    g_link = 0;
    return 0;
  }
  // A first poll that finds the link up only moves 2 to 1. Negotiation is repeated only on a
  // change from 0, as MacSetup has already done the first one.
  if (g_link != 0) {
    g_link = 1;
    return 1;
  }
  mon_printf("link enabled\n\r");
  g_link = 1;
  // The watchdog is off meanwhile because phy_autoneg may read the PHY up to 7000 times before it
  // gives up.
  mon_enawatchdog(0);
  int want100, wantFull;
  Wishes(&want100, &wantFull);
  phy_autoneg(7000, &want100, &wantFull);
  mon_enawatchdog(1);
  reg_write32(EMAC_MR1, Mr1For(want100 ? 101 : 102, wantFull ? 20 : 10, true));
  return 1;
}

void nx_enet_reset(void) {
  if (gbyEnetEnabled || g_link != 1) return;
  reg_write32(EMAC_MR0, EMAC_MR0_SRST);
  for (uint32_t i = 0; i < kResetPolls && (reg_read32(EMAC_MR0) & EMAC_MR0_SRST); ++i) {
  }
  // The address and modes are written again because the soft reset loses them.
  WriteAddress();
  WriteModes();
  reg_write32(EMAC_MR0, EMAC_MR0_TXE | EMAC_MR0_RXE);
}

// ---- settings ----

int nx_set_speed(uint32_t speed, uint32_t duplex, uint32_t isOld) {
  // Only stored: the settings take effect when Wishes is next called, in MacSetup or on a link-up
  // in nx_poll_phy.
  gdwSpeed = speed;
  gdwDuplex = duplex;
  isoldM2 = isOld;
  return 0;
}

int nx_set_mac_address(const char* mac) {
  // Six raw bytes are taken, not a text form of the address.
  memcpy(emac_hwd_addr, mac, 6);
  return 0;
}

int nx_set_packet_pool_address(uint8_t* base) {
  pool_addr = base;
  g_txDescriptor = base + ENET_TX_DESCRIPTOR_OFFSET;
  g_rxDescriptors = base + ENET_RX_DESCRIPTOR_OFFSET;
  return 0;
}

// ---- PHY ----

int nx_rd_dp83843(int reg, unsigned short* value) {
  // An earlier transfer must have finished before a new command is written. On failure *value is
  // left alone, so callers preset it; nx_poll_phy's 0 then reads as link down.
  if (!WaitDone(500, false)) {
    mon_printf("phy_read err1\n");
    return -1;
  }
  // Register 1 gives 0x1421: the register number sits in the low five bits, with PHY address 1
  // just above.
  reg_write32(EMAC_STACR, (uint32_t)(reg & 0x1F) | 0x1420u);
  if (!WaitDone(501, true)) {
    mon_printf("phy_read err2\n");
    return -1;
  }
  uint32_t stacr = reg_read32(EMAC_STACR);
  if (stacr & EMAC_STACR_ERROR) {
    mon_printf("phy_read err3\n");
    return -1;
  }
  *value = (unsigned short)(stacr >> 16);
  return 0;
}

int nx_wr_dp83843(int reg, unsigned short value) {
  if (!WaitDone(500, false)) {
    mon_printf("phy_write err1\n");
    return -1;
  }
  // The value travels in the upper half: 0x8000 to register 0 gives 0x80002420.
  reg_write32(EMAC_STACR, (uint32_t)(reg & 0x1F) | 0x2420u | ((uint32_t)value << 16));
  if (!WaitDone(501, true)) {
    mon_printf("phy_write err2\n");
    return -1;
  }
  if (reg_read32(EMAC_STACR) & EMAC_STACR_ERROR) {
    mon_printf("phy_write err3\n");
    return -1;
  }
  return 0;
}

void phy_reset(void) {
  nx_wr_dp83843(0, 0x8000);
  ShortDelay();
  ShortDelay();
}

int phy_autoneg(int timeout, int* want100, int* wantFull) {
  // The timeout counts status reads, not a unit of time.
  if (timeout == 0) timeout = 1000;
  unsigned short advert = 0x0001, r0 = 0, r1 = 0, r5 = 0;
  nx_rd_dp83843(0, &r0);
  // Clears loopback, power-down, isolate and collision test, and turns auto-negotiation on.
  r0 = (unsigned short)((r0 & 0xB37F) | 0x1000);
  nx_wr_dp83843(0, r0);
  nx_rd_dp83843(1, &r1);
  if (!(r1 & 0x0008)) {
    mon_printf("AutoNegotiate: PHY does not support AUTO Negotiation\n");
    return -1;
  }
  // Offers only what the PHY can do and, beyond 10 Mbit/s half duplex, what was wished. A PHY with
  // all abilities gives 0x01E1 with both wishes and 0x0021 with none.
  if ((r1 & 0x2000) && *want100 == 1) advert |= 0x0080;
  if ((r1 & 0x4000) && *wantFull == 1) advert |= 0x0100;
  if (r1 & 0x0800) advert |= 0x0020;
  if ((r1 & 0x1000) && *wantFull == 1) advert |= 0x0040;
  nx_wr_dp83843(4, advert);
  // The restart comes after the advertisement is written, so that the new offer is the one sent.
  nx_wr_dp83843(0, (unsigned short)(r0 | 0x0200));
  unsigned short status = 0;
  int reads = 0;
  for (; reads < timeout; ++reads) {
    nx_rd_dp83843(1, &status);
    if (status & 0x0010) {
      mon_printf("Autonegotiate: remote fault\n");
      return -1;
    }
    if (status & 0x0020) break;
  }
  nx_rd_dp83843(5, &r5);
  if (r5 & 0x2000) {
    mon_printf("Autonegotiate: remote fault\n");
    return -1;
  }
  bool fast = (r1 & 0x2000) && *want100 == 1 && (r5 & 0x0080);
  // Full duplex is judged at the speed just chosen. A partner showing 0x00A1 gives 100 Mbit/s half
  // duplex when both were wished.
  bool full = *wantFull == 1 && (fast ? ((r1 & 0x4000) && (r5 & 0x0100)) : ((r1 & 0x1000) && (r5 & 0x0040)));
  *want100 = fast ? 1 : 0;
  *wantFull = full ? 1 : 0;
  nx_rd_dp83843(0, &r0);
  r0 = (unsigned short)(r0 & ~(0x2000 | 0x0100));
  if (fast) r0 |= 0x2000;
  if (full) r0 |= 0x0100;
  nx_wr_dp83843(0, r0);
  // Checked only after the result is stored: a partner that shows nothing in register 5 leaves 10
  // Mbit/s half duplex set, and the call still returns -1.
  if (reads >= timeout) {
    mon_printf("Autonegotiate: Timeout\n");
    return -1;
  }
  return 0;
}

uint32_t nx_enet_state(void) { return g_d.created ? g_d.state : 0; }
int nx_enet_link_state(void) { return g_link; }
uint32_t nx_enet_negotiated_speed(void) { return g_negSpeed; }
uint32_t nx_enet_negotiated_duplex(void) { return g_negDuplex; }
unsigned nx_enet_tx_queued(void) { return g_d.txQueued; }

void nx_enet_forget(void) {
  // Clears the records without releasing packets or pool. As pool_addr becomes null too,
  // nx_set_packet_pool_address must be called again before the next initialization; the hardware
  // address is kept.
  memset(&g_d, 0, sizeof g_d);
  g_link = 2;
  g_negSpeed = 102;
  g_negDuplex = 10;
  gbyEnetEnabled = 0;
  gdwSpeed = 102;
  gdwDuplex = 10;
  isoldM2 = 1;
  g_txDescriptor = g_rxDescriptors = nullptr;
  pool_addr = nullptr;
}
