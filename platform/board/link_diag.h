// The diagnostic FIFO of the link logic (0xF0500014 data, 0x18 transfer
// length, 0x1C control when written, status when read) and the devices of
// the module link behind it.
//
// Control word: bits 7-0 command (1 load, 2 start, 4 reset), bits 15-8 the
// port-select mask.  Between a load and a start the data words written make
// up the request frame and the fixed second frame; the start (with the
// length register at the payload length plus 4) sends it.  A frame that is
// not built as the link expects is a board fault.  The addressed device's
// reply becomes readable `delay` ticks later: status bit 0x80 is set while
// no reply word waits, 0x02 and 0x78 report a CRC error and health-flag
// errors of the received frame; reading the data register takes the next
// word.  A reset drops whatever waits.
//
// A reply is the request's header word (low half), device type, address,
// flags (0x10 read locked, 0x20 write locked), payload length, the payload
// echoed and, for a read, the device's data of that request code.  Devices
// start locked: a write of the unlock code unlocks, of the lock code locks
// again; other writes to a locked device answer flag 0x20.  An unlocked MLC
// or pixel driver keeps the configuration written to it in the data it
// answers (module counts, pixels per data line, ISAC count, panel
// adjustment; node counts).
//
// board.txt describes the devices of ports 0 and 1 ("link_port<P>_..." keys,
// see board_config.cpp): how many of each kind, and the faults and
// temperatures of single devices ("link_port<P>_faults",
// "link_port<P>_temperatures"); by default port 0 carries the devices of the
// default translation table of the default sign.
#ifndef R7_PLATFORM_BOARD_LINK_DIAG_H
#define R7_PLATFORM_BOARD_LINK_DIAG_H

#include <stdint.h>

#include <vector>

enum {
  LINK_LOGIC_CARD = 0,
  LINK_PANEL_CONTROLLER = 1,
  LINK_MLC = 2,
  LINK_PIXEL_DRIVER = 3,
  LINK_REPEATER = 4,
  LINK_MLC_MODULE = 5,
  LINK_ISAC = 6,
};

struct board_link_device {
  int type;
  unsigned port;
  unsigned address;
  // Reply data by request code 1-4 (static, dynamic, various, created),
  // answered behind the echoed request payload.  For the three-word
  // requests the data begin at payload word 3: data[c][0] is the stop index
  // N, then N words.  board_link_payload reaches a word by payload position.
  std::vector<uint16_t> data[5];
  bool oldFormat;  // MLC of the old reply format
  bool locked;
  // Faults, applied to the next `faultReplies` replies (-1: every reply;
  // when the count runs out every fault below is cleared).
  int faultReplies;
  bool silent;          // no reply at all
  bool crcError;        // status bit 0x02 with the reply
  uint32_t healthBits;  // status bits 0x78 with the reply
  bool readLocked;      // reads answer flag 0x10
  bool stayLocked;      // the unlock code is ignored
  int addressOffset;    // added to the address answered
  int typeOffset;       // added to the device type answered
  int lengthOffset;     // added to the payload length answered
  unsigned extraWords;  // words appended to the reply
  // What happened: replies by request code (writes at 0), payloads of the
  // writes accepted, writes refused while locked.
  unsigned replies[5];
  std::vector<std::vector<uint16_t>> writes;
  unsigned refusedWrites;
};

// A device of a port, or null.
board_link_device* board_link_diag_device(unsigned port, int type, unsigned address);
// Adds (or resets) a device with its default data.
board_link_device& board_link_diag_add(unsigned port, int type, unsigned address, bool oldFormat = false);
// No devices at all; the devices board.txt describes.
void board_link_diag_clear(void);
void board_link_diag_defaults(void);
// Every device of a port, in the order added.
std::vector<board_link_device*> board_link_diag_devices(unsigned port);
// Reply delay in ticks (board.txt "link_reply_delay", 1).
void board_link_diag_set_delay(unsigned ticks);

// A data word by payload position (for the three-word requests the data of
// code c start at payload word 3); the data grow with zeros when needed.
uint16_t& board_link_payload(board_link_device& device, int code, unsigned payloadWord);
// Configuration an MLC answers: module count of output k (0-7), pixels of
// data line j (0-15), ISAC count, panel adjustment enabled (calibration flag
// 0x04); node count j (0-7) of a pixel driver.
uint16_t board_link_mlc_modules(board_link_device& mlc, unsigned output);
uint16_t board_link_mlc_pixels(board_link_device& mlc, unsigned line);
uint16_t board_link_mlc_isacs(board_link_device& mlc);
bool board_link_mlc_panel_adjustment(board_link_device& mlc);
void board_link_mlc_configure(board_link_device& mlc, const uint16_t modules[8], const uint16_t pixels[16],
                              uint16_t isacs);
uint16_t board_link_pd_nodes(board_link_device& pd, unsigned index);

// The frames sent (each start: the words between the load and the start),
// the most recent 256; starts counted; replies delivered.
const std::vector<std::vector<uint32_t>>& board_link_diag_frames(void);
void board_link_diag_clear_frames(void);
unsigned board_link_diag_starts(void);
unsigned board_link_diag_resets(void);

// Unlock and lock codes the devices accept (one payload word of a write).
uint16_t board_link_unlock_code(void);
uint16_t board_link_lock_code(void);

namespace r7board {
// Hooks of the link logic model.
uint32_t link_diag_read(uint32_t offset);
void link_diag_write(uint32_t offset, uint32_t value);
void link_diag_reset();
}  // namespace r7board

#endif
