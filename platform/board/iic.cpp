// The processor's IIC0 controller and the video-input chips on its bus (see
// iic.h).
#include "iic.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>

#include "board_internal.h"

namespace {

const uint32_t kBase = 0xEF600500u;
const uint32_t kSize = 0x10;

enum : uint32_t {
  MDBUF = 0x00, SDBUF = 0x02, LMADR = 0x04, HMADR = 0x05, CNTL = 0x06, MDCNTL = 0x07,
  STS = 0x08, EXTSTS = 0x09, LSADR = 0x0A, HSADR = 0x0B, CLKDIV = 0x0C, INTRMSK = 0x0D,
  XFRCNT = 0x0E, XTCNTLSS = 0x0F,
};
enum : uint8_t {
  CNTL_START = 0x01, CNTL_READ = 0x02, CNTL_REPEAT = 0x04, CNTL_CHAIN = 0x08,
  MDCNTL_FLUSH_MASTER = 0x40, MDCNTL_FLUSH_SLAVE = 0x80,
  STS_PENDING = 0x01, STS_ERROR = 0x04, STS_FULL = 0x10, STS_NOT_EMPTY = 0x20,
  STS_CLEARABLE = 0x0E,
  EXTSTS_NO_ACK = 0x04,
  XTCNTL_RESET = 0x01,
};
// Also the most bytes a single transfer command can ask for.
const size_t kFifo = 4;

// The address is in its 8-bit form with the read/write bit clear. The register pointer wraps at
// size.
struct Chip {
  uint8_t address;
  size_t size;
  uint8_t regs[256];
};

// Driver bytes enter the master FIFO through MDBUF, and a START in CNTL runs transfer, which
// passes them to the addressed chip or fills the FIFO from it. Transfers complete inside the
// register write, so nothing is pending unless hold is set.
struct Controller {
  uint8_t regs[kSize];
  std::deque<uint8_t> master;
  // Set by the host to keep transfers from running. The driver's own controller reset leaves it
  // alone; iic_reset clears it.
  bool hold;
  // the exchange in progress: its chip, and whether its register pointer
  // has been given yet
  bool continuing;
  uint8_t exchangeAddress;
  bool pointerSet;
  uint8_t pointer;
};

Controller g_iic;
Chip g_chips[] = {
    {BOARD_IIC_AD9887A, 256, {0}},
    {BOARD_IIC_ICS1523, 256, {0}},
    {BOARD_IIC_DECODER, 256, {0}},
    {BOARD_IIC_STARTUP_DEVICE, 256, {0}},
    {BOARD_IIC_EDID, BOARD_EDID_SIZE, {0}},
};
// Tied to the table's order: the EDID entry must remain the fifth.
Chip& g_edid = g_chips[4];
std::string g_edidPath;
std::vector<BoardIicAccess> g_log;  // the latest bytes on the bus
// Bytes on the bus that the board keeps for a look (the latest ones).
const size_t kKeptAccesses = 4096;

unsigned g_errors;

Chip* find_chip(uint8_t address) {
  for (Chip& c : g_chips) {
    if (c.address == (address & 0xFE)) return &c;
  }
  return nullptr;
}

// 0xFF is what an erased memory reads as.
void blank_edid() { memset(g_edid.regs, 0xFF, sizeof g_edid.regs); }

// Writes a second file and renames it over the old one, so a failed write leaves the old contents
// whole. Failures are not reported.
void save_edid() {
  if (g_edidPath.empty()) return;
  std::string temp = g_edidPath + ".new";
  FILE* f = fopen(temp.c_str(), "wb");
  if (f == nullptr) return;
  bool ok = fwrite(g_edid.regs, 1, BOARD_EDID_SIZE, f) == BOARD_EDID_SIZE;
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // can also report errors that fwrite did not see.
  ok = fclose(f) == 0 && ok;
  if (ok) rename(temp.c_str(), g_edidPath.c_str());
}

// The first byte of an exchange sets the register pointer, and later ones are data with the
// pointer moving on. Bytes 0x10, 0xAA, 0xBB put 0xAA in register 0x10 and 0xBB in 0x11.
void write_chip(Chip& chip, uint8_t value) {
  Controller& c = g_iic;
  if (!c.pointerSet) {
    c.pointer = value;
    c.pointerSet = true;
    return;
  }
  const uint8_t reg = static_cast<uint8_t>(c.pointer % chip.size);
  c.pointer = static_cast<uint8_t>((reg + 1) % chip.size);
  r7board::keep_latest(g_log, kKeptAccesses, BoardIicAccess{chip.address, reg, value, false});
  if (&chip == &g_edid) {
    // A protected EDID memory still takes the byte on the bus, so it is logged and the pointer
    // moves, but the contents stay.
    if (board_config_int("edid_writable", 1) == 0) return;
    // Writing the same value again spares a rewrite of the file.
    if (chip.regs[reg] == value) return;
    chip.regs[reg] = value;
    save_edid();
    return;
  }
  chip.regs[reg] = value;
}

uint8_t read_chip(Chip& chip) {
  Controller& c = g_iic;
  const uint8_t reg = static_cast<uint8_t>(c.pointer % chip.size);
  c.pointer = static_cast<uint8_t>((reg + 1) % chip.size);
  // After a read the pointer counts as given, so a write that continues the exchange is data.
  c.pointerSet = true;
  const uint8_t value = chip.regs[reg];
  r7board::keep_latest(g_log, kKeptAccesses, BoardIicAccess{chip.address, reg, value, true});
  return value;
}

void transfer(uint8_t control) {
  Controller& c = g_iic;
  const uint8_t address = static_cast<uint8_t>(c.regs[LMADR] & 0xFE);
  // Bits 4 and 5 hold the count less one: control 0x31 moves four bytes.
  const unsigned count = ((control >> 4) & 3u) + 1;
  Chip* chip = find_chip(address);
  // No chip acknowledges: the error shows in both status registers, the exchange ends and the FIFO
  // stays as it was.
  if (chip == nullptr) {
    c.regs[STS] |= STS_ERROR;
    c.regs[EXTSTS] |= EXTSTS_NO_ACK;
    c.continuing = false;
    ++g_errors;
    return;
  }
  // A new exchange expects a pointer byte first if it writes. The pointer's value stays, so a read
  // continues from where it stood.
  if (!c.continuing || c.exchangeAddress != address) {
    c.exchangeAddress = address;
    c.pointerSet = false;
  }
  if (control & CNTL_READ) {
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t value = read_chip(*chip);
      // A byte that finds the FIFO full is lost, though the chip's pointer has moved past it.
      if (c.master.size() < kFifo) c.master.push_back(value);
    }
  } else {
    for (unsigned i = 0; i < count && !c.master.empty(); ++i) {
      const uint8_t value = c.master.front();
      c.master.pop_front();
      write_chip(*chip, value);
    }
  }
  c.regs[XFRCNT] = static_cast<uint8_t>(count);
  // REPEAT or CHAIN keeps the exchange open, so a register number written in one command can be
  // followed by the data in the next.
  c.continuing = (control & (CNTL_REPEAT | CNTL_CHAIN)) != 0;
}

void reset_controller() {
  Controller& c = g_iic;
  memset(c.regs, 0, sizeof c.regs);
  c.master.clear();
  c.continuing = false;
  c.pointerSet = false;
  c.pointer = 0;
  c.exchangeAddress = 0;
}

// The FIFO bits are worked out from the queue at each read; only the other bits come from the
// stored register.
uint8_t status() {
  const Controller& c = g_iic;
  uint8_t s = c.regs[STS] & static_cast<uint8_t>(~(STS_PENDING | STS_FULL | STS_NOT_EMPTY));
  if (c.hold && (c.regs[CNTL] & CNTL_START)) s |= STS_PENDING;
  if (!c.master.empty()) s |= STS_NOT_EMPTY;
  if (c.master.size() >= kFifo) s |= STS_FULL;
  return s;
}

uint32_t iic_read(void*, uint32_t offset, unsigned width) {
  if (width != 1) {
    board_fault("%u-byte read of the IIC0 register 0x%02X", width, offset);
    return 0xFFFFFFFFu;
  }
  Controller& c = g_iic;
  switch (offset) {
    case MDBUF: {
      if (c.master.empty()) return 0xFF;
      // Reading takes the byte out of the FIFO, so a second read gives the next one.
      const uint8_t v = c.master.front();
      c.master.pop_front();
      return v;
    }
    case STS:
      return status();
    default:
      return c.regs[offset];
  }
}

void iic_write(void*, uint32_t offset, unsigned width, uint32_t value) {
  if (width != 1) {
    board_fault("%u-byte write of 0x%X to the IIC0 register 0x%02X", width, value, offset);
    return;
  }
  Controller& c = g_iic;
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case MDBUF:
      if (c.master.size() < kFifo) c.master.push_back(v);
      return;
    case CNTL:
      c.regs[CNTL] = v;
      // Under hold the START bit stays set and status shows the transfer as pending.
      if ((v & CNTL_START) && !c.hold) {
        transfer(v);
        c.regs[CNTL] = static_cast<uint8_t>(v & ~CNTL_START);
      }
      return;
    case MDCNTL:
      if (v & MDCNTL_FLUSH_MASTER) c.master.clear();
      c.regs[MDCNTL] = static_cast<uint8_t>(v & ~(MDCNTL_FLUSH_MASTER | MDCNTL_FLUSH_SLAVE));
      return;
    case STS:
      // Ones clear, and only within STS_CLEARABLE.
      c.regs[STS] = static_cast<uint8_t>(c.regs[STS] & ~(v & STS_CLEARABLE));
      return;
    case EXTSTS:
      c.regs[EXTSTS] = static_cast<uint8_t>(c.regs[EXTSTS] & ~v);
      return;
    case XTCNTLSS:
      if (v & XTCNTL_RESET) {
        reset_controller();
        // Stored after the reset has wiped the registers, so the reset bit reads back until the
        // driver writes it away.
        c.regs[XTCNTLSS] = v;
        return;
      }
      c.regs[XTCNTLSS] = v;
      return;
    default:
      c.regs[offset] = v;
      return;
  }
}

const board_device_ops kIicOps = {iic_read, iic_write};

}  // namespace

namespace r7board {

void iic_reset(bool powerOn) {
  reset_controller();
  g_iic.hold = false;
  g_log.clear();
  g_errors = 0;
  static bool made = false;
  if (!made) {
    blank_edid();  // a new memory
    made = true;
  }
  // The chips lose their registers with the power; the EDID memory keeps
  // its bytes.
  if (powerOn) {
    for (Chip& chip : g_chips) {
      if (&chip != &g_edid) memset(chip.regs, 0, sizeof chip.regs);
    }
  }
}

void iic_map() { board_map_registers("IIC0", kBase, kSize, &kIicOps, nullptr); }

}  // namespace r7board

int board_iic_setup(const char* board_folder) {
  std::string path = std::string(board_folder ? board_folder : ".") + "/edid.bin";
  blank_edid();
  FILE* f = fopen(path.c_str(), "rb");
  if (f != nullptr) {
    uint8_t bytes[BOARD_EDID_SIZE];
    const size_t n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    memcpy(g_edid.regs, bytes, n);
    g_edidPath = path;
    // A short file leaves 0xFF in the missing bytes and is rewritten at full size.
    if (n != BOARD_EDID_SIZE) save_edid();
    return 0;
  }
  // Only a missing file is created. One that exists but cannot be opened is an error and is not
  // overwritten.
  if (errno != ENOENT) return -1;
  g_edidPath = path;
  save_edid();
  // save_edid reports nothing, so opening the file again shows whether it was made.
  FILE* check = fopen(path.c_str(), "rb");
  if (check == nullptr) {
    g_edidPath.clear();
    return -1;
  }
  fclose(check);
  return 0;
}

// The memory keeps its bytes; later changes are no longer saved.
void board_iic_detach(void) { g_edidPath.clear(); }

// Looks without going over the bus: no log entry and no pointer movement. An unknown chip or
// register gives 0.
uint8_t board_iic_register(uint8_t busAddress, uint8_t reg) {
  Chip* chip = find_chip(busAddress);
  if (chip == nullptr || reg >= chip->size) return 0;
  return chip->regs[reg];
}

std::vector<uint8_t> board_iic_edid(void) {
  return std::vector<uint8_t>(g_edid.regs, g_edid.regs + BOARD_EDID_SIZE);
}

// Missing bytes become 0xFF and extra ones are ignored. The edid_writable setting does not apply
// here.
void board_iic_set_edid(const uint8_t* bytes, size_t length) {
  blank_edid();
  memcpy(g_edid.regs, bytes, std::min(length, static_cast<size_t>(BOARD_EDID_SIZE)));
  save_edid();
}

const std::vector<BoardIicAccess>& board_iic_log(void) { return g_log; }
void board_iic_clear_log(void) { g_log.clear(); }
unsigned board_iic_errors(void) { return g_errors; }
void board_iic_hold(int hold) { g_iic.hold = hold != 0; }
