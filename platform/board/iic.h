// Host side of the processor's IIC0 controller at 0xEF600500 and the
// video-input chips on its bus.
//
// Controller (8-bit registers):
//   0x00 master data buffer: a four-byte FIFO (a write adds, a read takes;
//        an empty buffer reads 0xFF)
//   0x02 slave data buffer, 0x04/0x05 low/high master address,
//   0x0A/0x0B slave address, 0x0C clock divide, 0x0D interrupt mask,
//   0x0E transfer count: kept
//   0x06 control: bit 0x01 starts a transfer of ((value >> 4) & 3) + 1 bytes,
//        bit 0x02 reads (else writes), 0x04/0x08 repeated start and chaining
//        (the next transfer continues the same exchange); the transfer
//        finishes at once and the start bit reads back clear
//   0x07 mode control: 0x40 flushes the master data buffer, 0x80 the slave
//        one (both read back clear); the rest kept
//   0x08 status: 0x01 transfer pending, 0x04 error, 0x20 master data buffer
//        not empty, 0x10 full; writing 1 clears 0x02, 0x04, 0x08
//   0x09 extended status: 0x04 address not acknowledged; writing 1 clears
//   0x0F extended control: bit 0x01 resets the controller (buffers emptied,
//        status cleared)
//
// A write transfer gives a chip its register pointer (first byte of an
// exchange) and then data bytes to consecutive registers; a read transfer
// takes bytes from the pointer on.  A transfer to an address no chip answers
// sets the error status and the no-acknowledge bit and changes nothing.
//
// Chips (8-bit bus address, read/write bit clear), 256 registers each unless
// said otherwise, all 0 at power-on:
//   0x98 AD9887A video receiver     0x4C ICS1523 video clock generator
//   0x88 video decoder              0x38 the device of the bus start-up write
//   0xA0 EDID memory: 128 bytes (the pointer wraps), not volatile: kept in
//        "edid.bin" of the board folder once board_iic_setup named one, blank
//        (0xFF) when new; writes are ignored while board.txt "edid_writable"
//        is 0.
#ifndef R7_PLATFORM_BOARD_IIC_H
#define R7_PLATFORM_BOARD_IIC_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum : uint8_t {
  BOARD_IIC_AD9887A = 0x98,
  BOARD_IIC_ICS1523 = 0x4C,
  BOARD_IIC_DECODER = 0x88,
  BOARD_IIC_EDID = 0xA0,
  BOARD_IIC_STARTUP_DEVICE = 0x38,
};
enum { BOARD_EDID_SIZE = 128 };

// The EDID memory lives in `folder`/edid.bin from now on (read now; written
// at every change).  0, or -1 when the file cannot be read or made.
int board_iic_setup(const char* board_folder);
// Forgets the folder: the EDID memory stays in memory only (tests).
void board_iic_detach(void);

// A chip's register as the bus left it (0 for an unknown chip).
uint8_t board_iic_register(uint8_t busAddress, uint8_t reg);
// The EDID memory's bytes, and replacing them (tests; missing bytes blank).
std::vector<uint8_t> board_iic_edid(void);
void board_iic_set_edid(const uint8_t* bytes, size_t length);

// One byte that crossed the bus to or from a chip (tests look at the order;
// the latest 4096 at least, at most 8192, are kept).
struct BoardIicAccess {
  uint8_t address;
  uint8_t reg;
  uint8_t value;
  bool read;
};
const std::vector<BoardIicAccess>& board_iic_log(void);
void board_iic_clear_log(void);
// Transfers to addresses nobody answered.
unsigned board_iic_errors(void);

// Test switch: while set, a started transfer stays pending (the start bit
// and the pending status stay set) and moves nothing.
void board_iic_hold(int hold);

#endif
