// DMA controller (four channels, device control registers 0x100-0x126).
//
// A channel starts when its control register is written with the enable bit;
// the transfer completes at once: peripheral mode moves the block between
// memory and the device attached to the channel (direction bit: 0 memory to
// device, 1 device to memory), memory-to-memory modes copy.  Completion sets
// the channel's terminal-count status; a device or address error sets its
// error status.  Status bits are write-one-to-clear; while a channel has
// status and its interrupt-enable bit, its UIC source is active.
//
// Scatter-gather: the channel's descriptor address register points at a
// chain of 20-byte big-endian descriptors in board memory (control, source,
// destination, link flag and count, next); setting the channel's start bit in
// the scatter-gather command register (with its enable-mask bit in the same
// write) runs the chain.  Every address is a 32-bit board address inside a
// registered memory area; anything else is a board fault.
#include <string.h>

#include "board_internal.h"

namespace {

enum : uint32_t {
  DCR_DMA_BASE = 0x100,  // channel n: CR 0x100+8n, CT +1, DA +2, SA +3, SG +4
  DCR_DMA_SR = 0x120, DCR_DMA_SGC = 0x123, DCR_DMA_SLP = 0x125, DCR_DMA_POL = 0x126,
  DCR_DMA_LAST = 0x126,
};

enum : uint32_t {
  CR_CE = 0x80000000u, CR_CIE = 0x40000000u, CR_TD = 0x20000000u,
  CR_PW_MASK = 0x0C000000u, CR_PW_SHIFT = 26,
  CR_DAI = 0x02000000u, CR_SAI = 0x01000000u,
  CR_TM_MASK = 0x00600000u, CR_TM_SHIFT = 21,
};

const uint32_t kUicLine[4] = {UIC_DMA0, UIC_DMA1, UIC_DMA2, UIC_DMA3};
const unsigned kMaxChain = 4096;

struct Channel {
  uint32_t cr, ct, da, sa, sg;
  const board_dma_peripheral* device;
  void* ctx;
};

struct Dma {
  Channel ch[4];
  bool hold[4];
  uint32_t sr;
  uint32_t sgc;
  uint32_t slp, pol;
} g_dma;

uint32_t terminal_count(int c) { return 0x80000000u >> c; }
uint32_t end_of_transfer(int c) { return 0x08000000u >> c; }
uint32_t error_status(int c) { return 0x00800000u >> c; }
uint32_t sg_status(int c) { return 0x00000080u >> c; }

void update_lines() {
  for (int c = 0; c < 4; ++c) {
    uint32_t mine = terminal_count(c) | end_of_transfer(c) | error_status(c);
    bool active = (g_dma.ch[c].cr & CR_CIE) && (g_dma.sr & mine);
    board_uic_set_line(kUicLine[c], active);
  }
}

// One block transfer with the channel's registers; true on success.
bool run_block(int c) {
  Channel& ch = g_dma.ch[c];
  uint32_t width = 1u << ((ch.cr & CR_PW_MASK) >> CR_PW_SHIFT);
  uint32_t units = ch.ct & 0xFFFFu;
  if (units == 0) units = 0x10000u;
  uint32_t bytes = units * width;
  uint32_t mode = (ch.cr & CR_TM_MASK) >> CR_TM_SHIFT;
  if (mode == 0) {  // peripheral
    bool toDevice = (ch.cr & CR_TD) == 0;
    uint32_t memory = toDevice ? ch.sa : ch.da;
    if (!(ch.cr & (toDevice ? CR_SAI : CR_DAI))) {
      board_fault("DMA channel %d: memory address does not increment", c);
      return false;
    }
    if (ch.device == nullptr) {
      board_fault("DMA channel %d: peripheral transfer with no device attached", c);
      return false;
    }
    uint8_t* p = static_cast<uint8_t*>(board_pointer(memory, bytes));
    if (p == nullptr) return false;
    int rc = toDevice ? ch.device->to_device(ch.ctx, p, bytes)
                      : ch.device->from_device(ch.ctx, p, bytes);
    if (toDevice) ch.sa += bytes; else ch.da += bytes;
    return rc == 0;
  }
  if (mode == 1) {
    board_fault("DMA channel %d: reserved transfer mode", c);
    return false;
  }
  uint8_t* src = static_cast<uint8_t*>(board_pointer(ch.sa, bytes));
  if (src == nullptr) return false;
  uint8_t* dst = static_cast<uint8_t*>(board_pointer(ch.da, bytes));
  if (dst == nullptr) return false;
  memmove(dst, src, bytes);
  ch.sa += bytes;
  ch.da += bytes;
  return true;
}

void finish(int c, bool ok) {
  if (g_dma.hold[c] && ok) return;  // held busy: no terminal count, channel stays on
  g_dma.ch[c].ct = 0;
  g_dma.ch[c].cr &= ~CR_CE;
  g_dma.sr |= ok ? terminal_count(c) : error_status(c);
  update_lines();
}

void run_chain(int c) {
  Channel& ch = g_dma.ch[c];
  uint32_t at = ch.sg;
  bool ok = true;
  g_dma.sr |= sg_status(c);
  for (unsigned n = 0;; ++n) {
    if (n == kMaxChain) {
      board_fault("DMA channel %d: descriptor chain longer than %u (a loop?)", c, kMaxChain);
      ok = false;
      break;
    }
    const uint8_t* d = static_cast<const uint8_t*>(board_pointer(at, 20));
    if (d == nullptr) {
      board_fault("DMA channel %d: descriptor at 0x%08X outside every memory area", c, at);
      ok = false;
      break;
    }
    uint32_t control = r7board::get_be32(d);
    ch.sa = r7board::get_be32(d + 4);
    ch.da = r7board::get_be32(d + 8);
    uint32_t linkCount = r7board::get_be32(d + 12);
    uint32_t next = r7board::get_be32(d + 16);
    ch.cr = control;
    ch.ct = linkCount & 0xFFFFu;
    if (!run_block(c)) {
      ok = false;
      break;
    }
    if (!(linkCount & 0x80000000u)) break;
    at = next;
    ch.sg = next;
  }
  if (g_dma.hold[c] && ok) return;  // held busy: the chain stays in progress
  g_dma.sr &= ~sg_status(c);
  g_dma.sgc &= ~(0x80000000u >> c);
  finish(c, ok);
}

int channel_of(uint32_t dcrn, uint32_t* reg) {
  if (dcrn < DCR_DMA_BASE || dcrn >= DCR_DMA_BASE + 32) return -1;
  uint32_t off = dcrn - DCR_DMA_BASE;
  *reg = off % 8;
  return *reg <= 4 ? (int)(off / 8) : -1;
}

uint32_t dma_read(void*, uint32_t dcrn) {
  uint32_t reg;
  int c = channel_of(dcrn, &reg);
  if (c >= 0) {
    const Channel& ch = g_dma.ch[c];
    const uint32_t v[5] = {ch.cr, ch.ct, ch.da, ch.sa, ch.sg};
    return v[reg];
  }
  switch (dcrn) {
    case DCR_DMA_SR: return g_dma.sr;
    case DCR_DMA_SGC: return g_dma.sgc;
    case DCR_DMA_SLP: return g_dma.slp;
    case DCR_DMA_POL: return g_dma.pol;
  }
  board_fault("read of unmapped DMA register 0x%X", dcrn);
  return 0xFFFFFFFFu;
}

void dma_write(void*, uint32_t dcrn, uint32_t value) {
  uint32_t reg;
  int c = channel_of(dcrn, &reg);
  if (c >= 0) {
    Channel& ch = g_dma.ch[c];
    switch (reg) {
      case 0:
        ch.cr = value;
        if (value & CR_CE) finish(c, run_block(c));
        else update_lines();
        return;
      case 1: ch.ct = value & 0xFFFFu; return;
      case 2: ch.da = value; return;
      case 3: ch.sa = value; return;
      case 4: ch.sg = value; return;
    }
  }
  switch (dcrn) {
    case DCR_DMA_SR:
      g_dma.sr &= ~value;
      update_lines();
      return;
    case DCR_DMA_SGC: {
      uint32_t started = 0;
      for (int n = 0; n < 4; ++n) {
        uint32_t mask = 0x00008000u >> n, start = 0x80000000u >> n;
        if (!(value & mask)) continue;  // start bit only with its enable mask
        if ((value & start) && !(g_dma.sgc & start)) started |= start;
        g_dma.sgc = (g_dma.sgc & ~start) | (value & start);
      }
      g_dma.sgc = (g_dma.sgc & 0xF0000000u) | (value & 0x0000F000u);
      for (int n = 0; n < 4; ++n) {
        if (started & (0x80000000u >> n)) run_chain(n);
      }
      return;
    }
    case DCR_DMA_SLP: g_dma.slp = value; return;
    case DCR_DMA_POL: g_dma.pol = value; return;
  }
  board_fault("write of 0x%08X to unmapped DMA register 0x%X", value, dcrn);
}

const board_dcr_ops kDmaOps = {dma_read, dma_write};

}  // namespace

void board_dma_attach(int channel, const board_dma_peripheral* ops, void* ctx) {
  if (channel < 0 || channel > 3) {
    board_fault("no DMA channel %d", channel);
    return;
  }
  g_dma.ch[channel].device = ops;
  g_dma.ch[channel].ctx = ctx;
}

void board_dma_hold(int channel, int hold) {
  if (channel >= 0 && channel < 4) g_dma.hold[channel] = hold != 0;
}

namespace r7board {

void dma_reset(bool powerOn) {
  for (bool& h : g_dma.hold) h = false;
  for (Channel& ch : g_dma.ch) {
    ch.cr = ch.ct = ch.da = ch.sa = ch.sg = 0;
    if (powerOn) {
      ch.device = nullptr;
      ch.ctx = nullptr;
    }
  }
  g_dma.sr = g_dma.sgc = g_dma.slp = g_dma.pol = 0;
}

void dma_map() {
  board_map_dcrs("DMA controller", DCR_DMA_BASE, DCR_DMA_LAST - DCR_DMA_BASE + 1, &kDmaOps, nullptr);
}

}  // namespace r7board
