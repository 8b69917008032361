// The display logic's register window at 0xF0400000, as far as the board
// models it so far: a bank of 16-bit registers that read back what was last
// written (0 after power-on; the memory-map register at 0x08 starts from the
// board description's "display_memory_map").  The LED output's own model
// (dual-port frame memory, module link) builds on it.
#include <string.h>

#include "board_internal.h"

namespace {

const uint32_t kDisplayBase = 0xF0400000u;
const uint32_t kDisplaySize = 0x100;

uint8_t g_registers[kDisplaySize];

uint32_t read(void*, uint32_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && offset + i < kDisplaySize; ++i) value = (value << 8) | g_registers[offset + i];
  return value;
}

void write(void*, uint32_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && offset + i < kDisplaySize; ++i)
    g_registers[offset + i] = (uint8_t)(value >> (8 * (width - 1 - i)));
}

const board_device_ops kOps = {read, write};

}  // namespace

namespace r7board {

void display_logic_reset() {
  memset(g_registers, 0, sizeof g_registers);
  uint16_t map = (uint16_t)board_config_int("display_memory_map", 0);
  g_registers[8] = (uint8_t)(map >> 8);
  g_registers[9] = (uint8_t)map;
}

void display_logic_map() { board_map_registers("display logic", kDisplayBase, kDisplaySize, &kOps, nullptr); }

}  // namespace r7board
