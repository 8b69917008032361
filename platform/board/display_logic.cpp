// Display logic with its dual-port frame memory (0xF0400000) and the link
// logic of the module link (0xF0500000).  See display_logic.h.
#include "display_logic.h"

#include <string.h>

#include <new>
#include <string>

#include "board_internal.h"
#include "link_diag.h"
#include "module_grid.h"

namespace {

// The register handlers receive offsets from these bases and add the base back only to give the
// full address in fault messages.
const uint32_t kDisplayBase = 0xF0400000u;
const uint32_t kLinkBase = 0xF0500000u;
const char kImageMagic[8] = {'R', '7', 'L', 'O', 'G', 'I', 'C', '1'};
const uint32_t kWexoBytes = 4096;
// Ten blocks of 65535 words: the largest frame a chain carries.
const uint32_t kFrameMemoryBytes = 10u * 65535u * 4u;

// Frame bytes gather in memory, and position counts those written since the last logic reset. As
// memory grows but does not shrink between board resets, position and not memory.size() gives the
// length of the frame being filled.
struct Display {
  uint16_t regs[0x40];  // by offset / 2
  std::string imageName;
  uint8_t revision;
  uint8_t clockCode;
  unsigned programs;
  std::vector<uint8_t> memory;  // being filled by channel 0
  uint32_t position;
  std::vector<uint8_t> shown;
  unsigned frames;
  std::vector<uint8_t> wexo;
  void (*listener)(void*);
  void* listenerCtx;
  void (*sizeListener)(void*);
  void* sizeCtx;
} g_display;

// Each load follows one pattern: an open marker (a flag, or headerPort) lets data words in, they
// gather in a working vector, and the closing control write publishes them. The host accessors
// return only the published vectors, so a half-finished load is not visible there.
struct Link {
  uint32_t regs[0x40];  // by offset / 4
  bool tableOpen;
  std::vector<uint32_t> tableWords;
  std::vector<uint32_t> table;
  bool gammaOpen;
  std::vector<uint32_t> gammaWords;
  std::vector<uint32_t> gamma;
  int headerPort;  // port of the open header, -1 none
  std::vector<uint32_t> headerWords;
  std::vector<uint32_t> pending[4];
  std::vector<uint32_t> current[4];
  unsigned swaps;
  std::vector<uint32_t> controls;  // the latest header control writes
  bool passOpen;
  std::vector<uint32_t> passWords;
  std::vector<uint32_t> lastPass;
  unsigned passes;
  unsigned bootloadEnds;
} g_link;


// Registers the firmware may write, and which it may read.
bool display_writable(uint32_t offset) {
  switch (offset) {
    case 0x00: case 0x02: case 0x04: case 0x06: case 0x16: case 0x18: case 0x22:
    case 0x26: case 0x28: case 0x32:
      return true;
  }
  return false;
}

// The configured code is cut to 8 bits and replaces the brightness byte: with control 0x1234 and
// code 5 this reads 0x1205.
uint16_t memory_map() {
  uint8_t code = (uint8_t)board_config_int("memory_map_code", 0);
  return (uint16_t)((g_display.regs[0] & 0xFF00u) | code);
}

uint32_t display_read(void*, uint32_t offset, unsigned width) {
  uint32_t lineValue = 0;
  // The module test registers are asked first, so an offset they claim does not reach the switch
  // below.
  if (width == 2 && r7board::lines_read(offset, &lineValue)) return lineValue;
  if (width == 1 && offset == 0x0F) return g_display.revision;
  if (width == 2) {
    switch (offset) {
      case 0x00: return g_display.regs[0];
      case 0x08: return memory_map();
      // The two bytes keep the layout of the 8-bit read at 0x0F: clock code 3 with revision 0x21
      // reads 0x0321, revision in the low byte.
      case 0x0E: return (uint32_t)(g_display.clockCode << 8) | g_display.revision;
    }
  }
  board_fault("%u-byte read of display logic register 0x%08X", width, kDisplayBase + offset);
  return 0xFFFFFFFFu;
}

void display_write(void*, uint32_t offset, unsigned width, uint32_t value) {
  // A write taken by the module test registers is also stored here, so board_display_register()
  // can report it.
  if (width == 2 && r7board::lines_write(offset, value)) {
    g_display.regs[offset / 2] = (uint16_t)value;
    return;
  }
  if (width != 2 || !display_writable(offset)) {
    board_fault("%u-byte write of 0x%X to display logic register 0x%08X", width, value,
                kDisplayBase + offset);
    return;
  }
  g_display.regs[offset / 2] = (uint16_t)value;
  // Zero counts as not yet set, so after a reset the first of the two size writes is silent and
  // the second calls the listener. Once both are set, changing columns and then rows calls it
  // twice, the first time with the new columns and the old rows.
  if ((offset == 0x02 || offset == 0x04) && g_display.regs[1] && g_display.regs[2] && g_display.sizeListener)
    g_display.sizeListener(g_display.sizeCtx);
}

// Appends one DMA block at position, so the blocks of a descriptor chain land one behind the
// other: two blocks of 1000 bytes go to 0 and 1000. A non-zero return makes the DMA controller set
// the channel's error status instead of terminal count.
int frame_to_device(void*, const uint8_t* data, uint32_t length) {
  // The sum is taken in 64 bits so that a large length cannot wrap past the limit of 2,621,400
  // bytes. A refused block leaves memory and position as they were.
  if ((uint64_t)g_display.position + length > kFrameMemoryBytes) {
    board_fault("frame transfer of %u bytes at %u overruns the frame memory", length,
                g_display.position);
    return 1;
  }
  if (g_display.memory.size() < g_display.position + length)
    g_display.memory.resize(g_display.position + length);
  memcpy(g_display.memory.data() + g_display.position, data, length);
  g_display.position += length;
  return 0;
}

int no_from_device(void*, uint8_t*, uint32_t) {
  board_fault("the display logic sends nothing by DMA");
  return 1;
}

int wexo_to_device(void*, const uint8_t* data, uint32_t length) {
  // A block of the wrong length fails the transfer and leaves the previous block in place.
  if (length != kWexoBytes) {
    board_fault("module-architecture block of %u bytes (4096 expected)", length);
    return 1;
  }
  g_display.wexo.assign(data, data + length);
  return 0;
}

const board_dma_peripheral kFrameDma = {frame_to_device, no_from_device};
const board_dma_peripheral kWexoDma = {wexo_to_device, no_from_device};

// The logic reset that ends each frame transfer shows what was written.
void on_logic_reset(void*) {
  // A logic reset with nothing transferred since the last one is not a frame: the shown frame, the
  // count and the listener are left alone.
  if (g_display.position == 0) return;
  // Only the first position bytes are copied, because memory may still hold the tail of an
  // earlier, longer frame.
  g_display.shown.assign(g_display.memory.begin(), g_display.memory.begin() + g_display.position);
  g_display.position = 0;
  ++g_display.frames;
  // Called last, so the listener already sees the new frame, the raised count and a rewound
  // position.
  if (g_display.listener) g_display.listener(g_display.listenerCtx);
}

int program(void*, const char* name, const uint8_t* image, size_t length) {
  // The length check comes first because the fixed offsets up to 41 are read below. Returning 0
  // refuses the image and keeps the identity of the one programmed before.
  if (length < BOARD_LOGIC_IMAGE_HEADER || memcmp(image, kImageMagic, sizeof kImageMagic) != 0)
    return 0;
  // The name field may use all 32 bytes with no terminator, so one more byte is kept for it.
  char text[33];
  memcpy(text, image + 8, 32);
  text[32] = '\0';
  (void)name;
  g_display.imageName = text;
  g_display.revision = image[40];
  g_display.clockCode = image[41];
  ++g_display.programs;
  return 1;
}

// ---- link logic ----

uint32_t link_id() {
  return board_config_int("link_logic", 1) == 1 ? 0x5A004100u : 0u;
}

uint32_t link_read(void*, uint32_t offset, unsigned width) {
  uint32_t gridValue = 0;
  if (width == 4 && r7board::grid_read(offset, &gridValue)) return gridValue;
  if (width == 4) {
    switch (offset) {
      case 0x10: return link_id();
      case 0x14: case 0x18: case 0x1C: return r7board::link_diag_read(offset);
    }
  }
  board_fault("%u-byte read of link logic register 0x%08X", width, kLinkBase + offset);
  return 0xFFFFFFFFu;
}

// Header control writes kept for a look (the latest ones): the display step
// writes them as long as the board runs.
const size_t kKeptHeaderControls = 1024;

// The low half of the value is the command and the high half a port mask, used only when opening:
// 0x00020001 is command 1 with mask 2, which opens port 1. The value is recorded before any check,
// so refused commands appear in the record too.
void header_control(uint32_t value) {
  r7board::keep_latest(g_link.controls, kKeptHeaderControls, value);
  uint32_t command = value & 0xFFFFu;
  uint32_t ports = value >> 16;
  switch (command) {
    case 0:
      return;
    case 1: {
      // A second open is refused and the header already open goes on collecting. The 0x10 in the
      // message keeps the argument of __builtin_ctz non-zero, as its result for 0 is undefined; an
      // empty mask is reported as port 4.
      if (g_link.headerPort >= 0) {
        board_fault("link header of port %d opened while the header of port %d is open",
                    __builtin_ctz(ports | 0x10), g_link.headerPort);
        return;
      }
      // Exactly one port bit must be set: mask 3 fails because 3 & 2 is 2. The limit of 0x8 keeps
      // the port within 0 to 3, the size of pending and current.
      if (ports == 0 || (ports & (ports - 1)) != 0 || ports > 0x8) {
        board_fault("link header opened for port mask 0x%X", ports);
        return;
      }
      g_link.headerPort = __builtin_ctz(ports);
      g_link.headerWords.clear();
      return;
    }
    case 2:
      if (g_link.headerPort < 0) {
        board_fault("link header closed without an open header");
        return;
      }
      // A header of the wrong length is dropped, and what was pending for the port stays. The port
      // is closed either way, so that the next header can be opened.
      if (g_link.headerWords.size() != 28) {
        board_fault("link header of port %d closed after %zu words (28 expected)",
                    g_link.headerPort, g_link.headerWords.size());
      } else {
        g_link.pending[g_link.headerPort] = g_link.headerWords;
      }
      g_link.headerPort = -1;
      return;
    case 4:
      if (g_link.headerPort >= 0) {
        board_fault("link bank swap while the header of port %d is open", g_link.headerPort);
        return;
      }
      for (int p = 0; p < 4; ++p) {
        // A port with no header closed since the last swap keeps its current one. After the
        // exchange pending holds the old header, and without the clear below the next swap would
        // bring it back.
        if (!g_link.pending[p].empty()) g_link.current[p].swap(g_link.pending[p]);
        g_link.pending[p].clear();
      }
      ++g_link.swaps;
      return;
  }
  board_fault("link header command 0x%X", value);
}

// The whole value is compared here, not just its low half. Opening a load that is already open
// discards the words gathered so far.
void table_control(uint32_t value) {
  switch (value) {
    case 0x11:
      g_link.tableOpen = true;
      g_link.tableWords.clear();
      return;
    case 0x0A:
      g_link.gammaOpen = true;
      g_link.gammaWords.clear();
      return;
    case 0x12:
      // One close command serves both loads and publishes whichever is open. With neither open it
      // is accepted and changes nothing.
      if (g_link.tableOpen) g_link.table = g_link.tableWords;
      if (g_link.gammaOpen) g_link.gamma = g_link.gammaWords;
      g_link.tableOpen = g_link.gammaOpen = false;
      return;
  }
  board_fault("link table control 0x%X", value);
}

void bootload_control(uint32_t value) {
  switch (value) {
    case 1:
      g_link.passOpen = true;
      g_link.passWords.clear();
      return;
    case 3:
      if (!g_link.passOpen) {
        board_fault("boot-load pass ended without a start");
        return;
      }
      // Swapping hands the words over without a copy; the clear then drops the words of the pass
      // before, which the swap brought back.
      g_link.lastPass.swap(g_link.passWords);
      g_link.passWords.clear();
      g_link.passOpen = false;
      ++g_link.passes;
      return;
    case 0:
      // A pass still open is abandoned: it is not counted and lastPass keeps the last pass that
      // ended properly.
      g_link.passOpen = false;
      ++g_link.bootloadEnds;
      return;
  }
  board_fault("boot-load control 0x%X", value);
}

void link_write(void*, uint32_t offset, unsigned width, uint32_t value) {
  if (width == 4 && r7board::grid_write(offset, value)) {
    g_link.regs[offset / 4] = value;
    return;
  }
  if (width != 4 || offset > 0x6C) {
    board_fault("%u-byte write of 0x%X to link logic register 0x%08X", width, value,
                kLinkBase + offset);
    return;
  }
  // Stored before the checks below, so a word that ends in a fault, such as header data with no
  // open header, still shows in board_link_register().
  g_link.regs[offset / 4] = value;
  switch (offset) {
    case 0x00:
      if (!g_link.tableOpen) {
        board_fault("translation word 0x%X outside a table load", value);
        return;
      }
      g_link.tableWords.push_back(value);
      return;
    case 0x04: table_control(value); return;
    case 0x0C:
      if (!g_link.gammaOpen) {
        board_fault("gamma entry 0x%X outside a gamma load", value);
        return;
      }
      g_link.gammaWords.push_back(value);
      return;
    case 0x4C:
      if (g_link.headerPort < 0) {
        board_fault("link header word 0x%X outside a header", value);
        return;
      }
      g_link.headerWords.push_back(value);
      return;
    case 0x50: header_control(value); return;
    case 0x54:
      if (!g_link.passOpen) {
        board_fault("boot-load word 0x%X outside a pass", value);
        return;
      }
      g_link.passWords.push_back(value);
      return;
    case 0x58: bootload_control(value); return;
    case 0x14: case 0x18: case 0x1C: r7board::link_diag_write(offset, value); return;
    // These registers have no effect beyond the stored value.
    case 0x08: case 0x10: case 0x20: case 0x24: case 0x28:
    case 0x2C: case 0x30: case 0x34: case 0x38: case 0x3C: case 0x40:
    case 0x5C: case 0x60: case 0x64: case 0x68: case 0x6C:
      return;
  }
  board_fault("write of 0x%X to link logic register 0x%08X", value, kLinkBase + offset);
}

const board_device_ops kDisplayOps = {display_read, display_write};
const board_device_ops kLinkOps = {link_read, link_write};

// Destroys both states and builds them anew in place; the value initialisation sets plain fields
// to zero and leaves the vectors empty. The listeners are carried across because they are set by
// the host and must outlast a board restart.
void reset_state() {
  void (*listener)(void*) = g_display.listener;
  void* listenerCtx = g_display.listenerCtx;
  void (*sizeListener)(void*) = g_display.sizeListener;
  void* sizeCtx = g_display.sizeCtx;
  g_display.~Display();
  new (&g_display) Display();
  g_display.listener = listener;
  g_display.listenerCtx = listenerCtx;
  g_display.sizeListener = sizeListener;
  g_display.sizeCtx = sizeCtx;
  g_link.~Link();
  new (&g_link) Link();
  // Zero would mean that port 0 has an open header.
  g_link.headerPort = -1;
  r7board::link_diag_reset();
  // Saves the first reallocations only; frames may grow beyond it up to kFrameMemoryBytes.
  g_display.memory.reserve(64 * 1024);
}

}  // namespace

std::vector<uint8_t> board_logic_image(const char* name, uint8_t revision, uint8_t clockCode,
                                       size_t fillerBytes) {
  std::vector<uint8_t> image(BOARD_LOGIC_IMAGE_HEADER + fillerBytes, 0);
  memcpy(image.data(), kImageMagic, sizeof kImageMagic);
  // strncpy pads a short name with zeros but adds no terminator to one of 32 characters or more,
  // which program() allows for.
  strncpy(reinterpret_cast<char*>(image.data() + 8), name ? name : "", 32);
  image[40] = revision;
  image[41] = clockCode;
  for (size_t i = 0; i < fillerBytes; ++i) image[BOARD_LOGIC_IMAGE_HEADER + i] = (uint8_t)(i * 7);
  return image;
}

uint16_t board_display_register(uint32_t offset) { return g_display.regs[(offset / 2) % 0x40]; }
// The pointer belongs to the stored string and may become invalid at the next programming or
// reset.
const char* board_display_image_name(void) { return g_display.imageName.c_str(); }
uint8_t board_display_revision(void) { return g_display.revision; }
unsigned board_display_programs(void) { return g_display.programs; }
const std::vector<uint8_t>& board_display_frame(void) { return g_display.shown; }
unsigned board_display_frames(void) { return g_display.frames; }
const std::vector<uint8_t>& board_display_frame_memory(void) { return g_display.memory; }
void board_display_set_frame_listener(void (*listener)(void*), void* ctx) {
  g_display.listener = listener;
  g_display.listenerCtx = ctx;
}
void board_display_set_size_listener(void (*listener)(void*), void* ctx) {
  g_display.sizeListener = listener;
  g_display.sizeCtx = ctx;
}
const std::vector<uint8_t>& board_display_wexo_block(void) { return g_display.wexo; }
// Holding does not stop the data: the block still reaches the frame memory and only the completion
// is withheld. Clearing the switch does not complete a transfer already held.
void board_display_hold_transfers(int hold) { board_dma_hold(0, hold); }

uint32_t board_link_register(uint32_t offset) { return g_link.regs[(offset / 4) % 0x40]; }
const std::vector<uint32_t>& board_link_table(void) { return g_link.table; }
const std::vector<uint32_t>& board_link_gamma(void) { return g_link.gamma; }
// The port wraps at four, so port 4 returns the header of port 0.
const std::vector<uint32_t>& board_link_header(int port) { return g_link.current[port & 3]; }
unsigned board_link_bank_swaps(void) { return g_link.swaps; }
const std::vector<uint32_t>& board_link_header_controls(void) { return g_link.controls; }
unsigned board_link_bootload_passes(void) { return g_link.passes; }
const std::vector<uint32_t>& board_link_bootload_pass(void) { return g_link.lastPass; }
unsigned board_link_bootload_ends(void) { return g_link.bootloadEnds; }

namespace r7board {

void display_logic_reset() {
  reset_state();
  module_models_reset();
  // Releases a hold left set, so that transfers complete again after the restart.
  board_dma_hold(0, 0);
}

// Part of the board's own devices: both windows, DMA channels 0 and 1, the
// logic reset and the logic programmer.
void display_logic_map() {
  // The window sizes match the register arrays: 0x80 bytes are 0x40 registers of 16 bits, and
  // 0x100 bytes are 0x40 of 32 bits. Enlarging a window means enlarging regs too, since the write
  // handlers index it by offset.
  board_map_registers("display logic", kDisplayBase, 0x80, &kDisplayOps, nullptr);
  board_map_registers("link logic", kLinkBase, 0x100, &kLinkOps, nullptr);
  // A power-on dma_reset() clears the attached devices, so it has to come before this call; other
  // resets keep them.
  board_dma_attach(0, &kFrameDma, nullptr);
  board_dma_attach(1, &kWexoDma, nullptr);
  board_set_logic_reset_listener(on_logic_reset, nullptr);
  board_set_logic_programmer(program, nullptr);
}

}  // namespace r7board
