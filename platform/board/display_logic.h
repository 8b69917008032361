// Host side of the LED output hardware: the display logic at 0xF0400000 with
// its dual-port frame memory, and the link logic at 0xF0500000 that carries
// frames, headers, translation words, gamma and node boot-load passes down
// the module link.
//
// Display logic (16-bit registers; an 8-bit read at 0x0F gives the revision):
//   0x00 RW control: high byte module type, low byte brightness
//   0x02 W  frame columns          0x04 W  frame rows       0x06 W gamma x 100
//   0x08 R  memory map: low byte board.txt "memory_map_code", high byte the
//           control register's high byte
//   0x0E R  clock code << 8 | revision of the programmed image
//   0x16 W  frame type   0x18 W face-calibration enable
//   0x0A, 0x0C, 0x1C-0x24: the module test registers (module_grid.h)
//   0x26 W  DVI x        0x28 W DVI y                     0x32 W valid mask
// Any other access is a board fault.  DMA channel 0 fills the frame memory
// from its start; the logic reset (0xBEEF at 0xF0200020) that ends each
// frame transfer makes what was written the frame shown and starts the next
// frame at the beginning.  DMA channel 1 keeps the last 4096-byte
// module-architecture block.
//
// The logic is programmed (monitor mon_progepld) only from an image of our
// format: "R7LOGIC1" (8 bytes), the image name (32 bytes, zero padded), the
// revision (1 byte), the clock code (1 byte), then filler.
//
// Link logic (32-bit registers): the id at 0x10 reads 0x5A000000 | 0x4100
// when board.txt "link_logic" is 1 (the default), else 0.  Translation words
// (0x00) are taken between table control 0x11 and 0x12 (0x04) and become the
// table; the count is 0x08.  Gamma entries (0x0C) between 0x0A and 0x12.
// Headers: header control (0x50) ((1 << port) << 16) | 1 opens a port's
// header, 28 data words (0x4C), low half 2 closes it; low half 4 swaps banks:
// the headers closed since the last swap become current.  Another length, an
// open without a close, or data outside a header is a board fault.  Node
// boot-load: control (0x58) 1 starts a pass, data words (0x54), 3 ends it,
// 0 ends boot-loading.  0x14-0x1C: the diagnostic FIFO and the devices of
// the module link behind it (link_diag.h).
// 0x70-0x78: the module grid's FIFOs (module_grid.h).
#ifndef R7_PLATFORM_BOARD_DISPLAY_LOGIC_H
#define R7_PLATFORM_BOARD_DISPLAY_LOGIC_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Logic image of our format (what a test or the firmware's build embeds).
enum { BOARD_LOGIC_IMAGE_HEADER = 42 };
std::vector<uint8_t> board_logic_image(const char* name, uint8_t revision, uint8_t clockCode,
                                       size_t fillerBytes);

// Both logics are devices of the board itself: mapped at power-on (with DMA
// channels 0 and 1, the logic reset and the logic programmer), back to their
// power-on state at every restart (not programmed: revision 0, clock 0).

// ---- display logic ----
// Last value written at a register offset (0 when never written).
uint16_t board_display_register(uint32_t offset);
// Name, revision and clock code of the programmed image; programs counted.
const char* board_display_image_name(void);
uint8_t board_display_revision(void);
unsigned board_display_programs(void);
// The frame shown (bytes as the last frame transfer left them) and how many
// frames have been shown; the frame memory being filled.
const std::vector<uint8_t>& board_display_frame(void);
unsigned board_display_frames(void);
const std::vector<uint8_t>& board_display_frame_memory(void);
// Called in kernel context each time a frame is shown, and each time the
// frame size registers are written (both set).
void board_display_set_frame_listener(void (*listener)(void* ctx), void* ctx);
void board_display_set_size_listener(void (*listener)(void* ctx), void* ctx);
// The last module-architecture block (empty until one came).
const std::vector<uint8_t>& board_display_wexo_block(void);
// Test switch: while set, a frame transfer started on DMA channel 0 stays busy.
void board_display_hold_transfers(int hold);

// ---- link logic ----
uint32_t board_link_register(uint32_t offset);
// Translation words of the last completed table load and the count written.
const std::vector<uint32_t>& board_link_table(void);
// Gamma entries of the last completed gamma load; table control now.
const std::vector<uint32_t>& board_link_gamma(void);
// Current headers of ports 0 and 1 (28 words each, empty until swapped in),
// bank swaps counted, the header control values written in order (since the
// last reset; the latest 1024 at least, at most 2048, as the board keeps no
// more).
const std::vector<uint32_t>& board_link_header(int port);
unsigned board_link_bank_swaps(void);
const std::vector<uint32_t>& board_link_header_controls(void);
// Node boot-load: passes ended, words of the last pass, boot-load ended (0).
unsigned board_link_bootload_passes(void);
const std::vector<uint32_t>& board_link_bootload_pass(void);
unsigned board_link_bootload_ends(void);

#endif
