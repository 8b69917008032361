// Board logic: the board-type register at 0xF0000000 and the board registers
// at 0xF0200000 (chip select 3).
//
//   0xF0200000  16  control register (bit 0x100 line-driver control); every
//                   write also updates the 16-bit shadow the monitor hands out
//   0xF0200004  16  module type (read)
//   0xF0200006  16  direct light sensor (read)
//   0xF020000C  16  mains line cycles since this counter was last read; reading
//                   restarts the count.  0xF020000D alone: its low byte (and
//                   restarts too).  Driven at 50 Hz, 60 Hz or not at all.
//   0xF0200010  16  frame DMA gate
//   0xF0200020  16  reset register: 0xBEEF resets the display logic
#include "board_internal.h"

namespace {

const uint32_t kBoardTypeBase = 0xF0000000u;
const uint32_t kBoardBase = 0xF0200000u;

struct Logic {
  uint16_t control;
  uint16_t shadow;
  uint16_t moduleType;
  uint16_t directLight;
  unsigned mainsHz;
  uint64_t mainsEpoch;  // ns
  uint64_t mainsRead;   // cycles counted up to the last read
  uint16_t dmaGate;
  unsigned resets;
  void (*resetListener)(void*);
  void* resetCtx;
} g_logic;

uint64_t mains_cycles() {
  if (g_logic.mainsHz == 0) return 0;
  uint64_t now = r7board::now_ns();
  if (now < g_logic.mainsEpoch) {  // a new kernel clock: count from its start
    g_logic.mainsEpoch = 0;
    g_logic.mainsRead = 0;
  }
  uint64_t ns = now - g_logic.mainsEpoch;
  return (uint64_t)((unsigned __int128)ns * g_logic.mainsHz / 1000000000u);
}

uint16_t read_mains_counter() {
  uint64_t now = mains_cycles();
  uint16_t v = (uint16_t)(now - g_logic.mainsRead);
  g_logic.mainsRead = now;
  return v;
}

uint32_t board_type_read(void*, uint32_t offset, unsigned width) {
  uint32_t type = (uint32_t)board_config_int("board_type", 0) & 0x0F;
  // The type sits in the low bits of the word at the window's start.
  if (width == 4) return type;
  if (width == 2) return offset == 2 ? type : 0;
  return offset == 3 ? type : 0;
}

void board_type_write(void*, uint32_t offset, unsigned, uint32_t value) {
  board_fault("write of 0x%X to the read-only board-type register 0x%08X", value,
              kBoardTypeBase + offset);
}

bool width_is(unsigned width, unsigned expected, uint32_t offset, const char* what) {
  if (width == expected) return true;
  board_fault("%u-byte %s of board register 0x%08X (a %u-byte register)", width, what,
              kBoardBase + offset, expected);
  return false;
}

uint32_t logic_read(void*, uint32_t offset, unsigned width) {
  if (offset == 0x0D && width == 1) return read_mains_counter() & 0xFF;
  if (!width_is(width, 2, offset, "read")) return 0xFFFFFFFFu;
  switch (offset) {
    case 0x00: return g_logic.control;
    case 0x04: return g_logic.moduleType;
    case 0x06: return g_logic.directLight;
    case 0x0C: return read_mains_counter();
    case 0x10: return g_logic.dmaGate;
  }
  board_fault("read of unmapped board register 0x%08X", kBoardBase + offset);
  return 0xFFFFFFFFu;
}

void logic_write(void*, uint32_t offset, unsigned width, uint32_t value) {
  if (!width_is(width, 2, offset, "write")) return;
  uint16_t v = (uint16_t)value;
  switch (offset) {
    case 0x00:
      g_logic.control = v;
      g_logic.shadow = v;
      return;
    case 0x10:
      g_logic.dmaGate = v;
      return;
    case 0x20:
      if (v == 0xBEEF) {
        ++g_logic.resets;
        if (g_logic.resetListener) g_logic.resetListener(g_logic.resetCtx);
      }
      return;
  }
  board_fault("write of 0x%04X to board register 0x%08X", v, kBoardBase + offset);
}

const board_device_ops kBoardTypeOps = {board_type_read, board_type_write};
const board_device_ops kLogicOps = {logic_read, logic_write};

board_logic_programmer g_programmer;
void* g_programmerCtx;

}  // namespace

uint16_t* board_cs3_shadow(void) { return &g_logic.shadow; }
uint16_t board_cs3_register(void) { return g_logic.control; }
void board_set_direct_light(uint16_t reading) { g_logic.directLight = reading; }
uint16_t board_frame_dma_gate(void) { return g_logic.dmaGate; }
unsigned board_logic_resets(void) { return g_logic.resets; }

void board_set_mains_hz(unsigned hz) {
  // Cycles already counted stay in the counter; the new rate counts from now.
  uint64_t pending = mains_cycles() - g_logic.mainsRead;
  g_logic.mainsHz = hz;
  g_logic.mainsEpoch = r7board::now_ns();
  g_logic.mainsRead = 0 - pending;
}

void board_set_logic_reset_listener(void (*listener)(void*), void* ctx) {
  g_logic.resetListener = listener;
  g_logic.resetCtx = ctx;
}

void board_set_logic_programmer(board_logic_programmer programmer, void* ctx) {
  g_programmer = programmer;
  g_programmerCtx = ctx;
}

int board_program_logic(const char* name, const uint8_t* image, size_t length) {
  if (g_programmer == nullptr) return 0;  // no display logic on this board
  return g_programmer(g_programmerCtx, name, image, length);
}

namespace r7board {

void logic_reset(bool powerOn) {
  if (powerOn) {
    g_logic.resetListener = nullptr;
    g_logic.resetCtx = nullptr;
    g_programmer = nullptr;
    g_programmerCtx = nullptr;
  }
  g_logic.control = 0;
  g_logic.shadow = 0;
  g_logic.moduleType = (uint16_t)board_config_int("module_type_register", 0);
  g_logic.directLight = (uint16_t)board_config_int("direct_light", 512);
  g_logic.dmaGate = 0;
  g_logic.resets = 0;
  g_logic.mainsHz = 0;
  g_logic.mainsEpoch = 0;
  g_logic.mainsRead = 0;
  long hz = board_config_int("mains_hz", 50);
  board_set_mains_hz(hz == 50 || hz == 60 ? (unsigned)hz : 0);
  g_logic.mainsRead = mains_cycles();
}

void logic_map() {
  board_map_registers("board type", kBoardTypeBase, 4, &kBoardTypeOps, nullptr);
  board_map_registers("board logic", kBoardBase, 0x100, &kLogicOps, nullptr);
}

}  // namespace r7board
