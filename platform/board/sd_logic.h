// Host side of the SD card logic at 0xF0300000: the card image behind it, the
// creation of a fresh card, card insertion and what tests observe.
//
// The logic (registers 0xF0300000-0xF030006F, 32-bit accesses only) runs the
// card's command line, a write FIFO with per-sector CRC results, and a read
// FIFO that the logic fills by itself from queued read-ahead runs (start
// sector, sector count); the read FIFO is emptied into memory by DMA channel 2
// of the DMA controller (DCR 0x110-0x114, status in the shared DMA status
// register 0x120, interrupt on UIC0 0x01000000).  Register map:
//
//   +0x00 W  words to be written (sectors x 128) by the next write command
//   +0x04 RW command argument bits 23..0, shifted left by 8
//   +0x08 RW command word: 0x10000 | (0x40 + index) << 8 | argument bits 31..24;
//            writing it runs the command (a word without an index byte >= 0x40
//            only sets the register)
//   +0x0C R  test port: card state << 16 | read FIFO sectors << 4 | queued runs
//   +0x10 RW bus/clock control
//   +0x14 W  write FIFO data, one big-endian word per write
//   +0x18 R  next write CRC result (bit 0x1 good)
//   +0x1C..+0x28 R  response words, least significant first: a short response
//            gives bits 31..0 in +0x1C and bits 47..32 in +0x20; a long one
//            (CID, CSD) its 128 bits over all four
//   +0x2C RW status: 0x100 ready for a command, 0x800 the last command's
//            response arrived with a good CRC, 0x2000 a write CRC result waits,
//            0x4000 a read CRC result waits.  Writing 1 resets the logic
//            (FIFOs, runs, results; the card keeps its state); 0 is harmless.
//   +0x30 R  words waiting in the read FIFO
//   +0x34 R  next read CRC result (bit 0x1 good), one per sector taken by DMA
//   +0x38 RW DMA route: 0xFFFFFFFF hands the read FIFO to the DMA channel
//   +0x3C R  free words in the write FIFO
//   +0x4C R  logic information: revision << 24 | 0x2 (SD supported) | 0x1 card present
//   +0x50 RW read-ahead start sector; writing it queues a run of the count below
//   +0x54 RW read-ahead sector count; writing 0 cancels every queued run and
//            empties the read FIFO and its CRC results
//   +0x58 R  non-zero while another run can be queued
//   +0x64, +0x6C RW marker registers (written by the display; kept, no effect)
#ifndef R7_PLATFORM_BOARD_SD_LOGIC_H
#define R7_PLATFORM_BOARD_SD_LOGIC_H

#include <stdint.h>

// Card layouts for a new image.
enum board_sd_card {
  BOARD_SD_NO_CARD = 0,  // the slot is empty
  BOARD_SD_512MB = 1,    // MBR, FAT16 partition at sector 233 of 1,002,263 sectors
  BOARD_SD_2GB = 2,      // MBR, FAT16 partition at sector 243 of 4,018,957 sectors
};

// Writes a new sparse card image laid out as a shop-formatted card (master
// boot record with one type-6 partition, FAT16 boot sector, both FATs and an
// empty root directory).  An existing file is replaced.  0, or -1 when the
// file cannot be written or `card` names no card.
int board_sd_create_image(const char* path, int card);

// Maps the SD logic and attaches it to DMA channel 2 (call after
// board_power_on).  `image`: the card image file, opened read-write and kept
// open; null: the slot is empty.  0, or -1 when the image cannot be opened
// (the logic is mapped with an empty slot then).
int board_sd_attach(const char* image);

// The simulator's set-up from the board folder and its description: key
// "sd_card" 1 (default) puts a card in, 0 leaves the slot empty; key
// "sd_card_size" 512 (default) or 2048 chooses the layout of a card image
// "sdcard.img" that is created when missing.  0, or -1 on a file error.
int board_sd_setup(const char* board_folder);

// Unmaps the logic and closes the image.
void board_sd_detach(void);

// The logic back to its power-on state (after board_restart); the card
// returns to its idle state.  The board description's read faults
// ("sd_read_faults": chosen sectors whose first reads give a bad CRC) are
// taken up again and counted anew.
void board_sd_reset(void);

// Card in (1) or out (0) of the slot; a change drops the card's state.  A
// card put in without an image answers commands but holds no sectors (every
// sector read or written reports a bad CRC).
void board_sd_set_present(int present);
int board_sd_present(void);

// Read-ahead starts: runs queued while no read-ahead was under way (after a
// cancel, a logic reset or at power-on).  Runs added to a running read-ahead
// are not counted.
uint32_t board_sd_readahead_starts(void);
// Every run queued (start register writes with a non-zero count).
uint32_t board_sd_runs_queued(void);
// Commands the card answered (any index), and writes of sectors to the image.
uint32_t board_sd_commands(void);
uint32_t board_sd_sectors_written(void);
// Host reads and writes of the card image (the logic moves whole runs of
// sectors in one call each).
uint32_t board_sd_image_calls(void);

// Value last written to a marker register (+0x64 or +0x6C).
uint32_t board_sd_marker(uint32_t offset);

// Fault injection for tests: the next `count` sectors that the card reads
// (read FIFO) or writes report a bad CRC.  0 clears.
void board_sd_fail_reads(unsigned count);
void board_sd_fail_writes(unsigned count);

#endif
