// Host side of the module diagnostics hardware behind the two logics.
//
// Module grid of the display line (link logic, 32-bit registers):
//   0x70 RW status and control: bit 0 response FIFO empty, bit 1 command FIFO
//        full (read only); bit 3 face-0 fans (kept as written); writing bit
//        31 empties both FIFOs.
//   0x74 W  command FIFO: (row << 29) | (column << 24) | (command << 20)
//   0x78 R  response FIFO: the command's row, column and command in the top
//        twelve bits, the result below (0 when empty)
// An 8 x 32 grid of module models answers each command at once, unless
// commands are held (a test switch); a position without a module never
// answers.  A module has an id, a diagnostic revision (0-3, reported by
// commands 11 and 12), checksum faults (bit t - 1 for test t, 1-7) and a
// temperature level 0-15, reported by commands 9, 10, 13 and 14 as the
// firmware reads them.
//
// Module lines of the 2x14 modules (display logic, 16-bit registers):
//   0x0A R display width (the frame columns written at 0x02), 0x0C R height
//   0x1C W command word: output << 8 | command code
//   0x1E W target word: module type << 8 | module count
//   0x20 W control: 0x2000 runs the command, 0x6000 an open-detect read,
//        0 ends either, 0x11FF presents the test result at 0x22, any other
//        value presents that result word at 0x22.  The end of an
//        open-detect read presents its word 0; writing 0 while another word
//        or the test result is presented gives the status word again.
//   0x22 W latched (module id); R while 0x20 presents a word: that word,
//        otherwise the status word (0x10: a video signal is present)
//   0x24 R type reply (id code << 8); W intensity offset
// Eight lines, each with its module id code and module count.  A test
// command (code 8 x (test + 1)) answers the line's expected test word when
// the target word names the line's type and count (0 otherwise, or the word
// injected for that test); an open-detect read (code 8 x (pass + 1)) gives
// the pass's open LEDs as result words (bit j of the pass: word j / 16, bit
// j % 16).
//
// board.txt: "module_grid = ID RxC" fills rows 0..R-1, columns 0..C-1 with
// modules of that id ("module_grid_revision", "module_grid_temperature"
// for all of them); "module_lines = CODE MODULES OUTPUTS" fits lines
// 0..OUTPUTS-1; "video_signal = 1" sets the status word's bit 0x10.
#ifndef R7_PLATFORM_BOARD_MODULE_GRID_H
#define R7_PLATFORM_BOARD_MODULE_GRID_H

#include <stdint.h>

enum { BOARD_GRID_ROWS = 8, BOARD_GRID_COLUMNS = 32, BOARD_MODULE_LINES = 8 };

// ---- module grid ----
// Puts a module at a position (replacing what sat there) or removes it.
void board_grid_set_module(int row, int column, uint8_t id, uint8_t revision, uint8_t temperature,
                           uint8_t checksumFaults);
void board_grid_remove_module(int row, int column);
void board_grid_clear(void);
// Changes one property of the module at a position (nothing without one).
void board_grid_set_temperature(int row, int column, uint8_t level);
void board_grid_set_checksum_faults(int row, int column, uint8_t faults);
// Test switch: while set, commands wait in the command FIFO (16 deep);
// clearing it answers those waiting.
void board_grid_hold_commands(int hold);
// Status register as last written (bit 3: face-0 fans), its writes counted,
// commands taken.
uint32_t board_grid_control(void);
unsigned board_grid_control_writes(void);
unsigned board_grid_commands(void);
// Called (in kernel context) each time the face-0 fan bit changes; kept
// across restarts.
void board_grid_set_fan_listener(void (*listener)(int on, void* ctx), void* ctx);

// ---- 2x14 module lines ----
void board_line_set(int output, uint8_t idCode, uint8_t modules);
void board_line_clear(void);
// Word the line answers to a test (0-14) in place of the expected one.
void board_line_set_test_word(int output, int test, uint16_t word);
// An open LED: bit j of the open-detect pass (0-5) of the line.
void board_line_open_led(int output, int pass, unsigned bit);
// Intensity offset last written at 0x24; value last latched at 0x22.
uint16_t board_line_intensity(void);
uint16_t board_display_latched_id(void);

namespace r7board {
// Hooks of the two logics' register windows: true when the offset is one of
// these models' (the value read in *value).
bool grid_read(uint32_t offset, uint32_t* value);
bool grid_write(uint32_t offset, uint32_t value);
bool lines_read(uint32_t offset, uint32_t* value);
bool lines_write(uint32_t offset, uint32_t value);
void module_models_reset();
}  // namespace r7board

#endif
