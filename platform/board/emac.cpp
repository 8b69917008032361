// The board's Ethernet: MAC registers, the memory-access layer's channels and
// descriptors, the PHY on the station-management bus, the cable, the link
// hosts at its other end and the capture file.  See enet_host.h.
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "board_enet.h"
#include "board_internal.h"
#include "enet_host.h"
#include "tx_host.h"

namespace {

// station_management answers for this address alone; any other gets the error bit.
const unsigned kPhyAddress = 1;
const uint16_t kPhyAbilities = 0x7800 | 0x0008 | 0x0001;  // 100/10 full/half, auto-negotiation
// 1600 bytes. enet_inject cuts a longer frame to 1601, so it still counts as too long for a
// receive buffer of 1600 bytes or less.
const size_t kMaxFrame = 1536 + 64;
// Frames sent that the board keeps for a look (the latest ones).
const size_t kKeptSentFrames = 256;

struct LinkHost {
  uint8_t ip[4];
  uint8_t mac[6];
};

// All state of the controller, shared by the register handlers, timed events and host calls.
// Sending runs from a mac_write that sets GNP0 through tx_start to a timed tx_done, which returns
// the descriptors and shows the frame to hosts and listener. Arrivals go through deliver to
// receive, which fills the descriptor at rxPos. Code that changes a status or mask bit must call
// update_lines afterwards.
struct Emac {
  // MAC registers
  uint32_t mr0, mr1, tmr0, tmr1, rmr, isr, iser, iahr, ialr, vtpid, vtci, ptr;
  uint32_t iaht[4], gaht[4];
  uint32_t lsah, lsal, ipgvr, stacr, trtr, rwmr;
  // MAL
  uint32_t cfg, esr, ier, txActive, rxActive, txeob, txde, rxeob, rxde, txctp, rxctp, rcbs;
  // Index of the next descriptor of channel 0, 8 bytes each. Goes back to 0 at a wrap mark, a new
  // ring base or when the channel is stopped.
  unsigned txPos, rxPos;
  // txBusy: a frame is on the wire. txAgain: another start was asked for meanwhile, and tx_done
  // looks at it.
  bool txBusy, txAgain;
  // Handle of the pending tx_done; 0 means none.
  int txEvent;
  // chip
  uint32_t chipCtrl;
  // PHY
  uint16_t phy[32];
  // Set only by a restart of negotiation while the link is up; a PHY reset or a cable change
  // clears it.
  bool negotiated;
  bool cable;
  // One announcement per link-up: switching the receiver off and on again does not repeat it. A
  // cable change clears it.
  bool announced;
  // description
  bool hasPhy, macStuck;
  uint16_t partner;
  bool remoteFault;
  std::vector<LinkHost> hosts;
  // host side
  std::vector<std::vector<uint8_t>> sent;  // the latest frames sent
  unsigned dropped;
  void (*listener)(void*, const uint8_t*, size_t);
  void* listenerCtx;
} g_e;

// Kept outside g_e so that enet_reset leaves the capture running.
std::string g_capturePath;
FILE* g_capture;

// ---- capture file ----

void put_le32(uint8_t* p, uint32_t v) {
  // Written byte by byte, so the file is little-endian whatever the host's byte order.
  p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}

void write_header() {
  uint8_t h[24];
  // Readers of the format take the byte order and the microsecond time stamps from this number.
  put_le32(h, 0xA1B2C3D4u);
  h[4] = 2; h[5] = 0; h[6] = 4; h[7] = 0;  // version 2.4
  put_le32(h + 8, 0);
  put_le32(h + 12, 0);
  put_le32(h + 16, 65535);
  put_le32(h + 20, 1);  // Ethernet
  fwrite(h, 1, sizeof h, g_capture);
}

void capture(const uint8_t* frame, size_t length) {
  if (g_capturePath.empty()) return;
  if (g_capture == nullptr) {
    // Appended to across restarts of the firmware; a new file gets its header.
    g_capture = fopen(g_capturePath.c_str(), "ab");
    if (g_capture == nullptr) return;
    // In append mode the position before the first write is not certain to be the end, and ftell
    // must give the file's size here.
    fseek(g_capture, 0, SEEK_END);
    if (ftell(g_capture) == 0) write_header();
  }
  uint64_t ns = r7board::now_ns();
  uint8_t r[16];
  // Seconds, then the microseconds within the second: 1234567890 ns gives 1 and 234567.
  put_le32(r, (uint32_t)(ns / 1000000000u));
  put_le32(r + 4, (uint32_t)(ns % 1000000000u / 1000u));
  // Bytes stored and bytes on the wire are the same, since frames are stored whole.
  put_le32(r + 8, (uint32_t)length);
  put_le32(r + 12, (uint32_t)length);
  fwrite(r, 1, sizeof r, g_capture);
  fwrite(frame, 1, length, g_capture);
  // Flushed per frame, so the file can be read while the board runs and loses nothing written if
  // the process dies.
  fflush(g_capture);
}

// ---- helpers ----

uint16_t get_be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
void put_be16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }

bool link_up() { return g_e.cable && g_e.hasPhy; }

// The interrupt lines are levels worked out afresh from the status and mask bits. A line therefore
// stays up until the firmware clears the status behind it.
void update_lines() {
  board_uic_set_line(UIC_MAL_TXEOB, g_e.txeob != 0);
  board_uic_set_line(UIC_MAL_RXEOB, g_e.rxeob != 0);
  board_uic_set_line(UIC_MAL_TXDE, g_e.txde != 0);
  board_uic_set_line(UIC_MAL_RXDE, g_e.rxde != 0);
  board_uic_set_line(UIC_MAL_SERR, (g_e.esr & MAL_ESR_VALID) && g_e.ier != 0);
  board_uic_set_line(UIC_EMAC, (g_e.isr & g_e.iser) != 0);
}

// The high register holds the first two bytes, the low one the other four: 0x0200 and 0x00000001
// make 02:00:00:00:00:01.
bool own_address(const uint8_t* dst) {
  uint8_t own[6] = {(uint8_t)(g_e.iahr >> 8), (uint8_t)g_e.iahr, (uint8_t)(g_e.ialr >> 24),
                    (uint8_t)(g_e.ialr >> 16), (uint8_t)(g_e.ialr >> 8), (uint8_t)g_e.ialr};
  return memcmp(dst, own, 6) == 0;
}

// Group hash: the top six bits of the frame check sequence of the address.
unsigned group_hash(const uint8_t* dst) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 6; ++i) {
    crc ^= dst[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  // The shift by 26 leaves six bits, 0 to 63, one for each bit of the four 16-bit gaht words.
  return (~crc) >> 26;
}

bool accepted(const uint8_t* dst) {
  static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Tested first because the broadcast address also has the group bit set and would otherwise need
  // the multicast mode and a hash match.
  if (memcmp(dst, broadcast, 6) == 0) return true;
  if (dst[0] & 1) {
    if (!(g_e.rmr & EMAC_RMR_MULTICAST)) return false;
    unsigned h = group_hash(dst);
    // The words count their bits from the left: hash 37 is word 2, bit 15 - 5 = 10.
    return (g_e.gaht[h / 16] >> (15 - h % 16)) & 1;
  }
  return own_address(dst);
}

// ---- receive ----

void receive(const uint8_t* frame, size_t length) {
  // Captured before the checks, so refused and lost frames are in the file too.
  capture(frame, length);
  // The length test has to come first: accepted reads the six address bytes.
  if (length < 14 || !(g_e.mr0 & EMAC_MR0_RXE) || !(g_e.rxActive & MAL_CHANNEL0) || !link_up() ||
      !accepted(frame)) {
    ++g_e.dropped;
    return;
  }
  // A descriptor is 16 bits of control, 16 bits of length and a 32-bit buffer address, all
  // big-endian.
  uint8_t* d = static_cast<uint8_t*>(board_pointer(g_e.rxctp + 8 * g_e.rxPos, 8));
  if (d == nullptr) return;
  uint16_t control = get_be16(d);
  if (!(control & MAL_RX_EMPTY)) {  // ring full
    ++g_e.dropped;
    return;
  }
  // The buffer size register counts in units of 16 bytes: 0x60 gives 1536.
  uint32_t room = (g_e.rcbs & 0xFF) * 16;
  uint32_t address = r7board::get_be32(d + 4);
  uint32_t copy = (uint32_t)length < room ? (uint32_t)length : room;
  uint8_t* buffer = static_cast<uint8_t*>(board_pointer(address, copy));
  if (buffer == nullptr) return;
  memcpy(buffer, frame, copy);
  // Only the empty and error bits are cleared. The wrap and interrupt bits belong to the driver's
  // ring layout and must survive for the next round.
  control &= (uint16_t)~(MAL_RX_EMPTY | MAL_RX_ERRORS);
  if (length > room) control |= 0x0040;  // frame too long for the buffer
  put_be16(d, control);
  put_be16(d + 2, (uint16_t)length);
  g_e.rxPos = (control & MAL_WRAP) ? 0 : g_e.rxPos + 1;
  if (control & MAL_INTR) g_e.rxeob |= MAL_CHANNEL0;
  update_lines();
}

// Takes over the vector that deliver allocated and frees it once the frame is stored.
void arrival(void* arg) {
  auto* frame = static_cast<std::vector<uint8_t>*>(arg);
  receive(frame->data(), frame->size());
  delete frame;
}

// True once the kernel has booted and the caller is in none of its contexts. Such a caller must
// not touch g_e directly and goes through an interrupt; before boot, calls run in place.
bool foreign_thread() {
  return tx_host_booted() && !tx_host_in_thread() && !tx_host_in_interrupt() && !tx_host_in_timer() &&
         !tx_host_in_init();
}

void deliver(std::vector<uint8_t> frame) {
  if (foreign_thread()) {
    // The frame moves to the heap because the interrupt may run after this call has returned;
    // arrival deletes it.
    tx_host_interrupt(arrival, new std::vector<uint8_t>(std::move(frame)));
    return;
  }
  receive(frame.data(), frame.size());
}

std::vector<uint8_t> arp_frame(const uint8_t* dst, const LinkHost& h, uint16_t op, const uint8_t* targetMac,
                               const uint8_t* targetIp) {
  // 60 bytes is the shortest Ethernet frame without its check sequence. The ARP packet ends at
  // byte 42 and zeros fill the rest.
  std::vector<uint8_t> f(60, 0);
  memcpy(&f[0], dst, 6);
  memcpy(&f[6], h.mac, 6);
  put_be16(&f[12], 0x0806);
  put_be16(&f[14], 1);
  put_be16(&f[16], 0x0800);
  f[18] = 6;
  f[19] = 4;
  put_be16(&f[20], op);
  memcpy(&f[22], h.mac, 6);
  memcpy(&f[28], h.ip, 4);
  memcpy(&f[32], targetMac, 6);
  memcpy(&f[38], targetIp, 4);
  return f;
}

void send_announcements(void*) {
  static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static const uint8_t zero[6] = {0};
  // Looked at again because the cable may have been pulled since the event was set.
  if (!link_up()) return;
  // A request in which sender and target address are both the host's own, which makes it a
  // gratuitous ARP.
  for (const LinkHost& h : g_e.hosts) deliver(arp_frame(broadcast, h, 1, zero, h.ip));
}

// The hosts announce themselves a moment after the link came up.
void announce_hosts() {
  // Set even when there are no hosts, so this link-up counts as dealt with.
  g_e.announced = true;
  if (g_e.hosts.empty()) return;
  // 20 ms from now. When no event can be set (0), the announcements go out at once.
  if (tx_host_event_at(r7board::now_ns() + 20000000u, send_announcements, nullptr) == 0) send_announcements(nullptr);
}

// What the link hosts make of a frame the controller sent: ARP requests for
// their address (probes included) are answered.
void hosts_see(const std::vector<uint8_t>& f) {
  // 42 bytes are the Ethernet header (14) and an ARP packet (28). The size test guards the reads
  // after it, and only requests (operation 1) pass.
  if (f.size() < 42 || get_be16(&f[12]) != 0x0806 || get_be16(&f[20]) != 1) return;
  for (const LinkHost& h : g_e.hosts) {
    if (memcmp(&f[38], h.ip, 4) == 0) deliver(arp_frame(&f[22], h, 2, &f[22], &f[28]));
  }
}

// ---- transmit ----

uint8_t* tx_descriptor() { return static_cast<uint8_t*>(board_pointer(g_e.txctp + 8 * g_e.txPos, 8)); }

void tx_done(void*);

// Starts the frame at the transmit position when one is ready.
void tx_start() {
  // The request is remembered, not lost: tx_done starts the next frame if one is ready by then.
  if (g_e.txBusy) {
    g_e.txAgain = true;
    return;
  }
  if (!(g_e.mr0 & EMAC_MR0_TXE) || !(g_e.txActive & MAL_CHANNEL0)) return;
  uint8_t* d = tx_descriptor();
  if (d == nullptr) return;
  // Nothing to send: the descriptor-end status tells the driver that the channel found no ready
  // descriptor.
  if (!(get_be16(d) & MAL_TX_READY)) {
    g_e.txde |= MAL_CHANNEL0;
    update_lines();
    return;
  }
  // Gather the frame's buffers up to the last one.
  std::vector<uint8_t> frame;
  // A local position: txPos stays at the frame's first descriptor until tx_done walks the same
  // chain to hand it back.
  unsigned pos = g_e.txPos;
  // The bound ends the walk in a ring where no descriptor is marked last. tx_done uses the same
  // bound, so both cover the same descriptors.
  for (unsigned n = 0; n < 64; ++n) {
    uint8_t* td = static_cast<uint8_t*>(board_pointer(g_e.txctp + 8 * pos, 8));
    if (td == nullptr) return;
    uint16_t control = get_be16(td);
    uint16_t length = get_be16(td + 2);
    const uint8_t* data = static_cast<const uint8_t*>(board_pointer(r7board::get_be32(td + 4), length));
    if (data == nullptr) return;
    frame.insert(frame.end(), data, data + length);
    if (control & MAL_TX_LAST) {
      // 60 bytes plus the 4-byte check sequence make the Ethernet minimum of 64.
      if ((control & MAL_TX_PAD) && frame.size() < 60) frame.resize(60, 0);
      break;
    }
    pos = (control & MAL_WRAP) ? 0 : pos + 1;
  }
  g_e.txBusy = true;
  g_e.mr0 &= ~EMAC_MR0_TXI;
  // Preamble, frame check sequence and gap on the wire.
  uint64_t bits = (uint64_t)(frame.size() + 24) * 8;
  uint64_t rate = (g_e.mr1 & 0x00400000u) ? 100 : 10;  // Mb/s
  r7board::keep_latest(g_e.sent, kKeptSentFrames, std::move(frame));
  // Bits * 1000 / (Mb/s) gives nanoseconds: 672 bits take 6720 ns at 100 Mb/s and 67200 ns at 10.
  g_e.txEvent = tx_host_event_at(r7board::now_ns() + bits * 1000 / rate, tx_done, nullptr);
  // With no event to wait for, the frame is finished at once; otherwise txBusy would stay set and
  // block sending.
  if (g_e.txEvent == 0) tx_done(nullptr);
}

void tx_done(void*) {
  // The event has fired, so its handle is dropped before anything can try to cancel it.
  g_e.txEvent = 0;
  if (!g_e.txBusy) return;
  g_e.txBusy = false;
  g_e.mr0 |= EMAC_MR0_TXI;
  // Hand the descriptors back and advance.
  bool interrupt = false;
  // Clears the ready bit on each descriptor of the frame and moves txPos past the last one. One
  // interrupt mark anywhere in the chain is enough to raise the end-of-buffer status.
  for (unsigned n = 0; n < 64; ++n) {
    uint8_t* d = tx_descriptor();
    if (d == nullptr) break;
    uint16_t control = get_be16(d);
    put_be16(d, (uint16_t)(control & ~MAL_TX_READY));
    interrupt |= (control & MAL_INTR) != 0;
    g_e.txPos = (control & MAL_WRAP) ? 0 : g_e.txPos + 1;
    if (control & MAL_TX_LAST) break;
  }
  const std::vector<uint8_t>& f = g_e.sent.back();
  // A copy, because the listener may call enet_clear_sent or start another frame, and either can
  // invalidate a reference into the kept frames.
  std::vector<uint8_t> copy = f;
  capture(copy.data(), copy.size());
  if (interrupt) g_e.txeob |= MAL_CHANNEL0;
  update_lines();
  // With the link down the frame still completes and is captured, but nobody at the other end sees
  // it.
  if (link_up()) {
    hosts_see(copy);
    if (g_e.listener) g_e.listener(g_e.listenerCtx, copy.data(), copy.size());
  }
  // Frames go out one per start request; a ready descriptor without a request waits. The ready
  // test avoids raising the descriptor-end status for a request that an earlier frame already
  // served.
  if (g_e.txAgain) {
    g_e.txAgain = false;
    uint8_t* d = tx_descriptor();
    if (d && (get_be16(d) & MAL_TX_READY)) tx_start();
  }
}

// ---- PHY ----

uint16_t phy_read(unsigned reg) {
  switch (reg) {
    // Built at each read from the present state: 0x7809 with the link down, 0x782D with link up
    // and negotiation complete and no remote fault.
    case 1: {
      uint16_t v = kPhyAbilities;
      if (link_up()) v |= 0x0004;
      if (g_e.negotiated) v |= 0x0020;
      if (g_e.negotiated && g_e.remoteFault) v |= 0x0010;
      return v;
    }
    // The partner's abilities read as 0 until negotiation has completed.
    case 5:
      return g_e.negotiated ? (uint16_t)(g_e.partner | (g_e.remoteFault ? 0x2000 : 0)) : 0;
    default:
      return reg < 32 ? g_e.phy[reg] : 0;
  }
}

// Also forgets the negotiation, so after a PHY reset the firmware has to restart it.
void phy_defaults() {
  memset(g_e.phy, 0, sizeof g_e.phy);
  g_e.phy[0] = 0x3100;  // auto-negotiation enabled, 100 Mb/s, full duplex
  g_e.phy[2] = 0x2000;
  g_e.phy[3] = 0x5C01;
  g_e.phy[4] = 0x01E1;
  g_e.negotiated = false;
}

void phy_write(unsigned reg, uint16_t value) {
  if (reg == 0) {
    // The reset wins over all other bits of the value, and its own bit never reads back as set.
    if (value & 0x8000) {
      phy_defaults();
      return;
    }
    // The restart bit clears itself and is never stored.
    g_e.phy[0] = (uint16_t)(value & ~0x0200);
    // Negotiation takes no time: its result is whether the link is up at this write. If the cable
    // comes later, it must be restarted.
    if ((value & 0x0200) && (value & 0x1000)) g_e.negotiated = link_up();
    return;
  }
  if (reg == 1 || reg == 5) return;  // read-only
  if (reg < 32) g_e.phy[reg] = value;
}

// The whole exchange happens within the register write, so a driver polling for the done bit finds
// it at the next read. Bits 0-4 select the register, bits 5-9 the PHY, and the upper half carries
// the data: low bits 0x21 mean PHY 1, register 1.
void station_management(uint32_t value) {
  unsigned reg = value & 0x1F;
  unsigned address = (value >> 5) & 0x1F;
  if (!(value & (EMAC_STACR_READ | EMAC_STACR_WRITE))) {
    g_e.stacr = value;
    return;
  }
  if (!g_e.hasPhy || address != kPhyAddress) {
    g_e.stacr = (value & 0xFFFFu) | EMAC_STACR_DONE | EMAC_STACR_ERROR;
    return;
  }
  // A read wins when both operation bits are set.
  if (value & EMAC_STACR_READ) {
    g_e.stacr = ((uint32_t)phy_read(reg) << 16) | (value & 0x3FFFu) | EMAC_STACR_DONE;
  } else {
    phy_write(reg, (uint16_t)(value >> 16));
    g_e.stacr = (value & 0xFFFF3FFFu) | EMAC_STACR_DONE;
  }
}

// ---- MAC registers ----

void mac_soft_reset() {
  // The reset bit stays up only for a stuck MAC; mac_write then ignores the mode register.
  g_e.mr0 = EMAC_MR0_RXI | EMAC_MR0_TXI | (g_e.macStuck ? static_cast<uint32_t>(EMAC_MR0_SRST) : 0u);
  g_e.mr1 = 0;
  g_e.tmr0 = g_e.tmr1 = g_e.rmr = g_e.isr = g_e.iser = 0;
  g_e.iahr = g_e.ialr = g_e.vtpid = g_e.vtci = g_e.ptr = 0;
  memset(g_e.iaht, 0, sizeof g_e.iaht);
  memset(g_e.gaht, 0, sizeof g_e.gaht);
  g_e.lsah = g_e.lsal = 0;
  g_e.ipgvr = 4;
  g_e.stacr = EMAC_STACR_DONE;
  g_e.trtr = g_e.rwmr = 0;
  // The frame on the wire is given up. Without the cancel, a late tx_done could finish a frame
  // started after the reset.
  if (g_e.txEvent) tx_host_event_cancel(g_e.txEvent);
  g_e.txEvent = 0;
  g_e.txBusy = g_e.txAgain = false;
}

// Storage behind a register, or null for an unknown offset. The callers handle 0x00, 0x04, 0x14
// and 0x5C themselves before asking here.
uint32_t* mac_register(uint32_t offset) {
  switch (offset) {
    case 0x08: return &g_e.tmr0;
    case 0x0C: return &g_e.tmr1;
    case 0x10: return &g_e.rmr;
    case 0x18: return &g_e.iser;
    case 0x1C: return &g_e.iahr;
    case 0x20: return &g_e.ialr;
    case 0x24: return &g_e.vtpid;
    case 0x28: return &g_e.vtci;
    case 0x2C: return &g_e.ptr;
    case 0x30: case 0x34: case 0x38: case 0x3C: return &g_e.iaht[(offset - 0x30) / 4];
    case 0x40: case 0x44: case 0x48: case 0x4C: return &g_e.gaht[(offset - 0x40) / 4];
    case 0x50: return &g_e.lsah;
    case 0x54: return &g_e.lsal;
    case 0x58: return &g_e.ipgvr;
    case 0x60: return &g_e.trtr;
    case 0x64: return &g_e.rwmr;
    default: return nullptr;
  }
}

uint32_t mac_read(void*, uint32_t offset, unsigned width) {
  if (width != 4) {
    board_fault("Ethernet MAC register 0x%X read with width %u", offset, width);
    return 0xFFFFFFFFu;
  }
  switch (offset) {
    case 0x00: {
      uint32_t v = g_e.mr0;
      if (!g_e.macStuck) g_e.mr0 &= ~EMAC_MR0_SRST;  // the reset completes as it is watched
      return v;
    }
    case 0x04: return g_e.mr1;
    case 0x14: return g_e.isr;
    case 0x5C: return g_e.stacr;
    default: {
      uint32_t* r = mac_register(offset);
      if (r == nullptr) {
        board_fault("read of unknown Ethernet MAC register 0x%X", offset);
        return 0xFFFFFFFFu;
      }
      // GNP0 is not stored; it reads as set for as long as a frame is on the wire.
      return offset == 0x08 ? (*r & ~EMAC_TMR0_GNP0) | (g_e.txBusy ? static_cast<uint32_t>(EMAC_TMR0_GNP0) : 0u) : *r;
    }
  }
}

void mac_write(void*, uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4) {
    board_fault("Ethernet MAC register 0x%X written with width %u", offset, width);
    return;
  }
  switch (offset) {
    case 0x00: {
      if (value & EMAC_MR0_SRST) {
        mac_soft_reset();
        update_lines();
        return;
      }
      if (g_e.mr0 & EMAC_MR0_SRST) return;  // held in reset
      bool rxWasOn = (g_e.mr0 & EMAC_MR0_RXE) != 0;
      // The driver controls only the two enable bits; the idle bits are worked out here. While a
      // frame is on the wire the transmit idle bit stays off, and tx_done sets it.
      uint32_t mr0 = value & (EMAC_MR0_TXE | EMAC_MR0_RXE);
      if (!(mr0 & EMAC_MR0_RXE)) mr0 |= EMAC_MR0_RXI;
      if (!(mr0 & EMAC_MR0_TXE) && !g_e.txBusy) mr0 |= EMAC_MR0_TXI;
      g_e.mr0 = mr0;
      // Only when the receiver goes from off to on, since announcements sent to a closed receiver
      // would be dropped.
      if (!rxWasOn && (mr0 & EMAC_MR0_RXE) && link_up() && !g_e.announced) announce_hosts();
      return;
    }
    case 0x04: g_e.mr1 = value; return;
    case 0x08:
      g_e.tmr0 = value & ~EMAC_TMR0_GNP0;
      if (value & EMAC_TMR0_GNP0) tx_start();
      return;
    case 0x14:
      // Writing a 1 clears that status bit; zeros leave theirs alone.
      g_e.isr &= ~value;
      update_lines();
      return;
    case 0x5C: station_management(value); return;
    default: {
      uint32_t* r = mac_register(offset);
      if (r == nullptr) {
        board_fault("write of 0x%08X to unknown Ethernet MAC register 0x%X", value, offset);
        return;
      }
      *r = value;
      // A new interrupt mask can raise or drop the MAC's line at once.
      if (offset == 0x18) update_lines();
    }
  }
}

const board_device_ops kMacOps = {mac_read, mac_write};

// ---- MAL ----

void mal_reset() {
  g_e.cfg = 0;
  g_e.esr = g_e.ier = 0;
  g_e.txActive = g_e.rxActive = 0;
  g_e.txeob = g_e.txde = g_e.rxeob = g_e.rxde = 0;
  g_e.txPos = g_e.rxPos = 0;
}

uint32_t mal_read(void*, uint32_t dcrn) {
  switch (dcrn) {
    case MAL_CFG: return g_e.cfg;
    case MAL_ESR: return g_e.esr;
    case MAL_IER: return g_e.ier;
    case MAL_TXCASR: return g_e.txActive;
    case MAL_TXCARR: return 0;
    case MAL_TXEOBISR: return g_e.txeob;
    case MAL_TXDEIR: return g_e.txde;
    case MAL_RXCASR: return g_e.rxActive;
    case MAL_RXCARR: return 0;
    case MAL_RXEOBISR: return g_e.rxeob;
    case MAL_RXDEIR: return g_e.rxde;
    case MAL_TXCTP0R: return g_e.txctp;
    case MAL_RXCTP0R: return g_e.rxctp;
    case MAL_RCBS0: return g_e.rcbs;
    case DCR_CHIP_ENET_CTRL: return g_e.chipCtrl;
    default:
      board_fault("read of unknown memory-access layer register 0x%X", dcrn);
      return 0xFFFFFFFFu;
  }
}

void mal_write(void*, uint32_t dcrn, uint32_t value) {
  switch (dcrn) {
    case MAL_CFG:
      if (value & MAL_CFG_SR) {
        uint32_t keepTx = g_e.txctp, keepRx = g_e.rxctp;
        mal_reset();
        g_e.txctp = keepTx;
        g_e.rxctp = keepRx;
        g_e.cfg = 0;  // the reset is over by the next read
      } else {
        g_e.cfg = value;
      }
      break;
    case MAL_ESR: g_e.esr &= ~value; break;
    case MAL_IER: g_e.ier = value; break;
    case MAL_TXCASR:
      // Ones start the channel and zeros do nothing. Stopping goes through MAL_TXCARR, which also
      // rewinds the ring position.
      g_e.txActive |= value & MAL_CHANNEL0;
      break;
    case MAL_TXCARR:
      if (value & MAL_CHANNEL0) {
        g_e.txActive &= ~MAL_CHANNEL0;
        g_e.txPos = 0;
      }
      break;
    case MAL_TXEOBISR: g_e.txeob &= ~value; break;
    case MAL_TXDEIR: g_e.txde &= ~value; break;
    case MAL_RXCASR: g_e.rxActive |= value & MAL_CHANNEL0; break;
    case MAL_RXCARR:
      if (value & MAL_CHANNEL0) {
        g_e.rxActive &= ~MAL_CHANNEL0;
        g_e.rxPos = 0;
      }
      break;
    case MAL_RXEOBISR: g_e.rxeob &= ~value; break;
    case MAL_RXDEIR: g_e.rxde &= ~value; break;
    case MAL_TXCTP0R: g_e.txctp = value; g_e.txPos = 0; break;
    case MAL_RXCTP0R: g_e.rxctp = value; g_e.rxPos = 0; break;
    case MAL_RCBS0: g_e.rcbs = value; break;
    case DCR_CHIP_ENET_CTRL: g_e.chipCtrl = value; break;
    default:
      board_fault("write of 0x%08X to unknown memory-access layer register 0x%X", value, dcrn);
      return;
  }
  update_lines();
}

const board_dcr_ops kMalOps = {mal_read, mal_write};

// One "ADDRESS MAC" entry of enet_hosts, blanks around it.
bool parse_host(const std::string& text, LinkHost& h) {
  unsigned a[4], m[6];
  int used = -1;
  // %n is not counted among the ten conversions and sets used only if all before it matched.
  // Comparing it with the text's length refuses trailing characters.
  if (sscanf(text.c_str(), " %u.%u.%u.%u %x:%x:%x:%x:%x:%x %n", &a[0], &a[1], &a[2], &a[3], &m[0], &m[1], &m[2],
             &m[3], &m[4], &m[5], &used) != 10 ||
      used != (int)text.size())
    return false;
  for (int i = 0; i < 4; ++i) {
    if (a[i] > 255) return false;
    h.ip[i] = (uint8_t)a[i];
  }
  for (int i = 0; i < 6; ++i) {
    if (m[i] > 255) return false;
    h.mac[i] = (uint8_t)m[i];
  }
  return true;
}

// Each entry of a comma-separated host list, with the host it gives (null:
// not an "ADDRESS MAC" entry); empty entries are skipped.
template <typename Take>
void for_each_host(const std::string& list, Take take) {
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    LinkHost h;
    const std::string one = list.substr(start, comma - start);
    // The host lives only for this turn of the loop, so take must copy what it wants to keep.
    if (one.find_first_not_of(" \t") != std::string::npos) take(one, parse_host(one, h) ? &h : nullptr);
    start = comma + 1;
  }
}

void read_description() {
  g_e.hasPhy = board_config_int("enet_phy", 1) != 0;
  g_e.macStuck = board_config_int("enet_mac_stuck", 0) != 0;
  g_e.partner = (uint16_t)board_config_int("enet_partner", 0x01E1);
  g_e.remoteFault = board_config_int("enet_remote_fault", 0) != 0;
  g_e.cable = board_config_int("enet_cable", 1) != 0;
  g_e.hosts.clear();
  const char* hosts = board_config_text("enet_hosts");
  for_each_host(hosts ? hosts : "", [](const std::string& one, const LinkHost* h) {
    // A bad entry is reported and the remaining ones still count.
    if (h) g_e.hosts.push_back(*h);
    else board_fault("board description: enet_hosts entry \"%s\" is not \"address hardware-address\"", one.c_str());
  });
}

}  // namespace

bool r7board::enet_hosts_taken(const std::string& text) {
  // Stays true for an empty list; one bad entry makes it false for good.
  bool taken = true;
  for_each_host(text, [&taken](const std::string&, const LinkHost* h) { taken = taken && h != nullptr; });
  return taken;
}

// ---- host interface ----

void enet_set_capture(const std::string& path) {
  // Only closes the old file. The new one is opened by the next frame, so a path that cannot be
  // opened is not reported here.
  if (g_capture) fclose(g_capture);
  g_capture = nullptr;
  g_capturePath = path;
}

void enet_inject(const uint8_t* frame, size_t length) {
  if (length > kMaxFrame) length = kMaxFrame + 1;  // the MAC takes no more than this
  deliver(std::vector<uint8_t>(frame, frame + length));
}

namespace {
void cable_change(void* arg) {
  bool plugged = arg != nullptr;
  // Plugging in a cable that is already in must not drop a completed negotiation.
  if (plugged == g_e.cable) return;
  g_e.cable = plugged;
  g_e.negotiated = false;
  g_e.announced = false;
  // With the receiver still off, mac_write announces the hosts when it is switched on.
  if (plugged && (g_e.mr0 & EMAC_MR0_RXE)) announce_hosts();
}
}  // namespace

void enet_set_cable(int plugged) {
  // The pointer is only a flag: null means out, anything else in.
  void* arg = plugged ? &g_e : nullptr;
  if (foreign_thread()) tx_host_interrupt(cable_change, arg);
  else cable_change(arg);
}

const std::vector<std::vector<uint8_t>>& enet_sent() { return g_e.sent; }
void enet_clear_sent() { g_e.sent.clear(); }
unsigned enet_dropped() { return g_e.dropped; }
void enet_set_listener(void (*listener)(void*, const uint8_t*, size_t), void* ctx) {
  g_e.listener = listener;
  g_e.listenerCtx = ctx;
}
uint32_t enet_mr0() { return g_e.mr0; }
uint32_t enet_mr1() { return g_e.mr1; }
uint32_t enet_rmr() { return g_e.rmr; }
uint16_t enet_phy_register(unsigned reg) { return phy_read(reg); }
uint32_t enet_chip_control() { return g_e.chipCtrl; }

namespace {
void raise_mal_error(void* arg) {
  uint32_t esr = (uint32_t)(uintptr_t)arg;
  g_e.esr |= esr;
  // A descriptor or bus error stops the channel it names.
  if ((esr & MAL_ESR_VALID) && (esr & 0x001E0000u)) {
    if (esr & MAL_ESR_RX) g_e.rxActive &= ~MAL_CHANNEL0;
    else g_e.txActive &= ~MAL_CHANNEL0;
  }
  update_lines();
}
void raise_descriptor_error(void* arg) {
  if (arg) g_e.rxde |= MAL_CHANNEL0;
  else g_e.txde |= MAL_CHANNEL0;
  update_lines();
}
}  // namespace

void enet_raise_mal_error(uint32_t esr) {
  // The value itself travels in the pointer, so there is nothing to allocate or free.
  void* arg = (void*)(uintptr_t)esr;
  if (foreign_thread()) tx_host_interrupt(raise_mal_error, arg);
  else raise_mal_error(arg);
}

void enet_raise_descriptor_error(int receive) {
  void* arg = receive ? &g_e : nullptr;
  if (foreign_thread()) tx_host_interrupt(raise_descriptor_error, arg);
  else raise_descriptor_error(arg);
}

namespace r7board {

void enet_reset(bool powerOn) {
  std::vector<std::vector<uint8_t>> keep;
  void (*listener)(void*, const uint8_t*, size_t) = g_e.listener;
  void* ctx = g_e.listenerCtx;
  // Clears everything, including kept frames, hosts and the drop count. Only the listener is put
  // back, and only when the power stayed on.
  g_e = Emac();
  if (!powerOn) {
    g_e.listener = listener;
    g_e.listenerCtx = ctx;
  }
  // Must come before mac_soft_reset, which needs macStuck.
  read_description();
  mac_soft_reset();
  mal_reset();
  phy_defaults();
  g_e.rcbs = 0;
  g_e.txctp = g_e.rxctp = 0;
}

void enet_map() {
  board_map_registers("Ethernet MAC", EMAC_BASE, EMAC_SIZE, &kMacOps, nullptr);
  // The + 1 includes MAL_RCBS0 itself. Unknown numbers within the range end in the fault branches
  // of mal_read and mal_write.
  board_map_dcrs("memory-access layer", MAL_CFG, MAL_RCBS0 - MAL_CFG + 1, &kMalOps, nullptr);
  board_map_dcrs("chip Ethernet control", DCR_CHIP_ENET_CTRL, 1, &kMalOps, nullptr);
}

}  // namespace r7board
