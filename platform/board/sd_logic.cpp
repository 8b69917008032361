// SD card logic at 0xF0300000 with the card image behind it (see sd_logic.h
// for the register map).
//
// The card is a standard-capacity SD card: commands carry byte addresses,
// blocks are 512 bytes.  Commands complete at once; the read FIFO is topped
// up from the queued runs whenever the firmware looks at it, so data are
// there as soon as a run is queued.  The image is read and written in whole
// runs of sectors: sectors received through the write FIFO go to the image
// together when the firmware next looks at the logic (their CRC results), or
// when a run of them is complete.
//
// A card read error for tests ("sd_read_faults" of the board description):
// chosen sectors of the image read with a bad CRC, the first so many times
// the firmware takes each by DMA in a start, as a failing card's reads look
// to the driver.
#include "sd_logic.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "board_internal.h"

namespace {

const uint32_t kBase = 0xF0300000u;
const uint32_t kWindow = 0x70;
const int kDmaChannel = 2;
const uint32_t kSector = 512;
const uint32_t kRevision = 0x12;
const size_t kReadFifoSectors = 64;   // 32 KB read FIFO
const size_t kMaxRuns = 4;            // runs the logic holds (the one being read included)
const uint32_t kWriteFifoWords = 4096;
const uint16_t kRcaAssigned = 0xB368;
const uint32_t kWriteRunSectors = 256;   // sectors received before they go to the image

enum : uint32_t {
  ST_READY = 0x100, ST_RESP_CRC = 0x800, ST_WRITE_CRC = 0x2000, ST_READ_CRC = 0x4000,
};

// Card states as the card status reports them (bits 12..9).
enum CardState : uint32_t { IDLE = 0, READY = 1, IDENT = 2, STBY = 3, TRAN = 4, DATA = 5, RCV = 6 };

struct Run {
  uint32_t start;
  uint32_t count;
};

struct Sector {
  uint8_t data[kSector];
  uint64_t number;
  bool ok;
};

// Sectors FIRST to LAST of the image whose first COUNT reads fail.
struct ReadFault {
  uint32_t first, last;
  unsigned long count;
};

struct SdLogic {
  bool mapped = false;
  int fd = -1;
  std::string path;
  uint64_t cardSectors = 0;
  bool present = false;
  uint32_t serial = 0x52375344;  // the card's serial number (CID), from card_serial

  // card
  CardState state = IDLE;
  uint16_t rca = 0;
  bool appCmd = false;
  unsigned opCondCalls = 0;
  uint32_t blockLength = 512;
  uint32_t busWidth = 1;

  // registers
  uint32_t wordCount = 0, argument = 0, commandWord = 0, control = 0;
  uint32_t response[4] = {0, 0, 0, 0};
  bool responseGood = false;
  uint32_t route = 0;
  uint32_t raStart = 0, raCount = 0;
  uint32_t marker64 = 0, marker6C = 0;

  // write path
  bool writing = false;
  uint64_t writeSector = 0;
  uint32_t writeWordsLeft = 0;
  uint8_t writeBuffer[kSector];
  uint32_t writeFill = 0;
  std::deque<bool> writeResults;
  // received sectors not yet in the image: a run from runSector
  std::vector<uint8_t> runData;
  std::vector<bool> runFailed;  // injected CRC failures
  uint64_t runSector = 0;

  // read path
  std::deque<Run> runs;
  std::deque<Sector> fifo;
  uint32_t frontOffset = 0;  // bytes of the front sector already taken
  std::deque<bool> readResults;
  bool streaming = false;

  // observation and faults
  uint32_t starts = 0, queued = 0, commands = 0, written = 0, imageCalls = 0;
  unsigned failReads = 0, failWrites = 0;
  std::vector<ReadFault> readFaults;           // from the board description
  std::map<uint64_t, unsigned long> faultedReads;  // reads failed so far, per sector
} g_sd;

// "SECTOR[-LAST]:COUNT" entries, comma-separated; false when the text has
// another form.
bool parse_read_faults(const std::string& text, std::vector<ReadFault>& faults) {
  faults.clear();
  for (const std::string& entry : r7board::split_at(text, ", \t")) {
    size_t colon = entry.find(':');
    if (colon == std::string::npos) return false;
    std::string sectors = entry.substr(0, colon);
    size_t dash = sectors.find('-', 1);
    long first = 0, last = 0, count = 0;
    if (!r7board::parse_number(sectors.substr(0, dash), first) ||
        (dash != std::string::npos && !r7board::parse_number(sectors.substr(dash + 1), last)) ||
        !r7board::parse_number(entry.substr(colon + 1), count))
      return false;
    if (dash == std::string::npos) last = first;
    if (first < 0 || last < first || last > 0xFFFFFFFFL || count < 1 || count > 0xFFFFFFFFL) return false;
    faults.push_back(ReadFault{(uint32_t)first, (uint32_t)last, (unsigned long)count});
  }
  return !faults.empty();
}

// Whether this read of `sector` fails: the first entry that names the sector
// counts its reads.
bool read_fault(uint64_t sector) {
  for (const ReadFault& f : g_sd.readFaults) {
    if (sector < f.first || sector > f.last) continue;
    unsigned long& failed = g_sd.faultedReads[sector];
    if (failed >= f.count) return false;
    ++failed;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- card data

uint8_t crc7(const uint8_t* bytes, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = bytes[i];
    for (int bit = 7; bit >= 0; --bit) {
      uint8_t in = ((b >> bit) & 1) ^ ((crc >> 6) & 1);
      crc = (uint8_t)((crc << 1) & 0x7F);
      if (in) crc ^= 0x09;
    }
  }
  return crc;
}

// 128-bit register (CID, CSD) as 16 bytes, most significant first, with its
// CRC7 and end bit in the last byte.
void finish_register(uint8_t r[16]) { r[15] = (uint8_t)((crc7(r, 15) << 1) | 1); }

void set_bits(uint8_t r[16], unsigned high, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    unsigned bit = high - i;  // bit number in the 128-bit register
    unsigned byte = 15 - bit / 8;
    uint8_t mask = (uint8_t)(1u << (bit % 8));
    if ((value >> (width - 1 - i)) & 1) r[byte] |= mask; else r[byte] &= (uint8_t)~mask;
  }
}

void make_cid(uint8_t r[16]) {
  memset(r, 0, 16);
  r[0] = 0x27;                       // manufacturer
  r[1] = 'R'; r[2] = '7';            // OEM
  memcpy(r + 3, "SIMSD", 5);         // product name
  r[8] = 0x10;                       // revision 1.0
  r[9] = (uint8_t)(g_sd.serial >> 24); r[10] = (uint8_t)(g_sd.serial >> 16);  // serial
  r[11] = (uint8_t)(g_sd.serial >> 8); r[12] = (uint8_t)g_sd.serial;
  r[13] = 0x00; r[14] = 0xD6;        // made 2013-06
  finish_register(r);
}

void make_csd(uint8_t r[16]) {
  memset(r, 0, 16);
  // Version 1.0 layout: capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN.
  uint64_t bytes = g_sd.cardSectors * kSector;
  unsigned blLen = bytes > 1024ull * 1024 * 1024 ? 10 : 9;
  unsigned mult = 7;
  uint64_t unit = (1ull << (mult + 2)) << blLen;
  uint32_t cSize = (uint32_t)(bytes / unit);
  if (cSize > 0) --cSize;
  if (cSize > 4095) cSize = 4095;
  set_bits(r, 127, 2, 0);      // CSD structure 1.0
  set_bits(r, 119, 8, 0x0E);   // TAAC
  set_bits(r, 111, 8, 0x00);   // NSAC
  set_bits(r, 103, 8, 0x32);   // TRAN_SPEED 25 MHz
  set_bits(r, 95, 12, 0x5B5);  // CCC
  set_bits(r, 83, 4, blLen);
  set_bits(r, 73, 12, cSize);
  set_bits(r, 49, 3, mult);
  set_bits(r, 46, 1, 1);       // ERASE_BLK_EN
  set_bits(r, 45, 7, 0x7F);    // SECTOR_SIZE
  set_bits(r, 28, 3, 2);       // R2W_FACTOR
  set_bits(r, 25, 4, 9);       // WRITE_BL_LEN 512
  finish_register(r);
}

uint32_t card_status() {
  uint32_t s = ((uint32_t)g_sd.state << 9);
  if (!g_sd.writing) s |= 0x100;  // ready for data
  if (g_sd.appCmd) s |= 0x20;
  return s;
}

// Short response: 48 bits = start 0, direction 0, index, 32 payload bits,
// CRC7 (all ones for R3), end bit.
void short_response(unsigned index, uint32_t payload, bool crcOnes = false) {
  uint8_t b[5] = {(uint8_t)(index & 0x3F), (uint8_t)(payload >> 24), (uint8_t)(payload >> 16),
                  (uint8_t)(payload >> 8), (uint8_t)payload};
  uint8_t crc = crcOnes ? 0x7F : crc7(b, 5);
  g_sd.response[0] = (payload << 8) | ((uint32_t)crc << 1) | 1;
  g_sd.response[1] = ((uint32_t)b[0] << 8) | b[1];
  g_sd.response[2] = g_sd.response[3] = 0;
  g_sd.responseGood = true;
}

void long_response(const uint8_t r[16]) {
  for (int w = 0; w < 4; ++w) {
    const uint8_t* p = r + 12 - 4 * w;
    g_sd.response[w] = r7board::get_be32(p);
  }
  g_sd.responseGood = true;
}

void no_response() {
  memset(g_sd.response, 0, sizeof g_sd.response);
  g_sd.responseGood = false;
}

// ---------------------------------------------------------------- image I/O

// Reads `count` sectors from `sector` in one host call; the number of whole
// sectors read (the rest of `out` is zero).
uint32_t read_sectors(uint64_t sector, uint32_t count, uint8_t* out) {
  memset(out, 0, (size_t)count * kSector);
  if (g_sd.fd < 0 || sector >= g_sd.cardSectors) return 0;
  if (count > g_sd.cardSectors - sector) count = (uint32_t)(g_sd.cardSectors - sector);
  ++g_sd.imageCalls;
  ssize_t n = pread(g_sd.fd, out, (size_t)count * kSector, (off_t)(sector * kSector));
  return n > 0 ? (uint32_t)(n / kSector) : 0;
}

// Writes `count` sectors from `sector` in one host call; the number of whole
// sectors written.
uint32_t write_sectors(uint64_t sector, uint32_t count, const uint8_t* data) {
  if (g_sd.fd < 0 || sector >= g_sd.cardSectors) return 0;
  if (count > g_sd.cardSectors - sector) count = (uint32_t)(g_sd.cardSectors - sector);
  ++g_sd.imageCalls;
  ssize_t n = pwrite(g_sd.fd, data, (size_t)count * kSector, (off_t)(sector * kSector));
  uint32_t done = n > 0 ? (uint32_t)(n / kSector) : 0;
  g_sd.written += done;
  return done;
}

// The received run goes to the image; one CRC result per sector.
void flush_writes() {
  uint32_t count = (uint32_t)g_sd.runFailed.size();
  if (count == 0) return;
  uint32_t done = g_sd.present ? write_sectors(g_sd.runSector, count, g_sd.runData.data()) : 0;
  for (uint32_t i = 0; i < count; ++i) g_sd.writeResults.push_back(i < done && !g_sd.runFailed[i]);
  g_sd.runData.clear();
  g_sd.runFailed.clear();
}

// ---------------------------------------------------------------- read FIFO

void cancel_reads() {
  g_sd.runs.clear();
  g_sd.fifo.clear();
  g_sd.frontOffset = 0;
  g_sd.readResults.clear();
  g_sd.streaming = false;
}

void fill_fifo() {
  static uint8_t buffer[kReadFifoSectors * kSector];
  while (g_sd.present && g_sd.fifo.size() < kReadFifoSectors && !g_sd.runs.empty()) {
    flush_writes();  // the card reads what it was given
    Run& run = g_sd.runs.front();
    uint32_t n = (uint32_t)(kReadFifoSectors - g_sd.fifo.size());
    if (n > run.count) n = run.count;
    uint32_t good = read_sectors(run.start, n, buffer);
    for (uint32_t i = 0; i < n; ++i) {
      Sector s;
      memcpy(s.data, buffer + (size_t)i * kSector, kSector);
      s.number = (uint64_t)run.start + i;
      s.ok = i < good;
      if (g_sd.failReads > 0) {
        --g_sd.failReads;
        s.ok = false;
      }
      g_sd.fifo.push_back(s);
    }
    run.start += n;
    run.count -= n;
    if (run.count == 0) g_sd.runs.pop_front();
  }
}

uint32_t fifo_words() {
  fill_fifo();
  size_t bytes = g_sd.fifo.size() * kSector - g_sd.frontOffset;
  return (uint32_t)(bytes / 4);
}

int dma_to_device(void*, const uint8_t*, uint32_t) {
  board_fault("SD logic: DMA channel %d programmed from memory to the card", kDmaChannel);
  return 1;
}

int dma_from_device(void*, uint8_t* data, uint32_t length) {
  if (g_sd.route != 0xFFFFFFFFu || !g_sd.present) return 1;
  if (fifo_words() * 4u < length) return 1;  // the FIFO does not hold that much
  while (length > 0) {
    Sector& s = g_sd.fifo.front();
    uint32_t take = kSector - g_sd.frontOffset;
    if (take > length) take = length;
    memcpy(data, s.data + g_sd.frontOffset, take);
    data += take;
    length -= take;
    g_sd.frontOffset += take;
    if (g_sd.frontOffset == kSector) {
      g_sd.readResults.push_back(s.ok && !read_fault(s.number));
      g_sd.fifo.pop_front();
      g_sd.frontOffset = 0;
    }
  }
  return 0;
}

const board_dma_peripheral kDmaOps = {dma_to_device, dma_from_device};

// ---------------------------------------------------------------- write FIFO

void write_word(uint32_t word) {
  if (!g_sd.writing) return;  // no transfer under way: the word is dropped
  g_sd.writeBuffer[g_sd.writeFill++] = (uint8_t)(word >> 24);
  g_sd.writeBuffer[g_sd.writeFill++] = (uint8_t)(word >> 16);
  g_sd.writeBuffer[g_sd.writeFill++] = (uint8_t)(word >> 8);
  g_sd.writeBuffer[g_sd.writeFill++] = (uint8_t)word;
  if (g_sd.writeFill == kSector) {
    if (g_sd.runFailed.empty()) g_sd.runSector = g_sd.writeSector;
    g_sd.runData.insert(g_sd.runData.end(), g_sd.writeBuffer, g_sd.writeBuffer + kSector);
    g_sd.runFailed.push_back(g_sd.failWrites > 0);
    if (g_sd.failWrites > 0) --g_sd.failWrites;
    ++g_sd.writeSector;
    g_sd.writeFill = 0;
    if (g_sd.runFailed.size() >= kWriteRunSectors) flush_writes();
  }
  if (--g_sd.writeWordsLeft == 0) {  // the logic ends the transfer itself
    g_sd.writing = false;
    if (g_sd.state == RCV) g_sd.state = TRAN;
  }
}

// ---------------------------------------------------------------- commands

void card_idle() {
  g_sd.state = IDLE;
  g_sd.rca = 0;
  g_sd.appCmd = false;
  g_sd.opCondCalls = 0;
  g_sd.blockLength = 512;
  g_sd.busWidth = 1;
  g_sd.writing = false;
}

void run_command(uint32_t word) {
  unsigned code = (word >> 8) & 0xFF;
  if (code < 0x40 || code > 0x7F) return;  // a register setting, no command
  unsigned index = code - 0x40;
  uint32_t arg = ((word & 0xFF) << 24) | (g_sd.argument >> 8);
  bool app = g_sd.appCmd;
  g_sd.appCmd = false;
  no_response();
  if (!g_sd.present) return;
  ++g_sd.commands;
  uint16_t argRca = (uint16_t)(arg >> 16);

  if (app) {
    switch (index) {
      case 41:  // SD_SEND_OP_COND
        if (g_sd.state != IDLE && g_sd.state != READY) return;
        if (++g_sd.opCondCalls >= 2) g_sd.state = READY;
        short_response(0x3F, 0x00FF8000u | (g_sd.state == READY ? 0x80000000u : 0), true);
        return;
      case 6:  // SET_BUS_WIDTH
        if (g_sd.state != TRAN) return;
        g_sd.busWidth = (arg & 3) == 2 ? 4 : 1;
        short_response(index, card_status());
        return;
      default:
        break;  // other application commands: as the plain command
    }
  }
  switch (index) {
    case 0:  // GO_IDLE_STATE: no response
      card_idle();
      return;
    case 55:  // APP_CMD
      if (g_sd.state != IDLE && argRca != g_sd.rca) return;
      g_sd.appCmd = true;
      short_response(index, card_status());
      return;
    case 2: {  // ALL_SEND_CID
      if (g_sd.state != READY) return;
      uint8_t cid[16];
      make_cid(cid);
      g_sd.state = IDENT;
      long_response(cid);
      return;
    }
    case 3:  // SEND_RELATIVE_ADDR
      if (g_sd.state != IDENT && g_sd.state != STBY) return;
      g_sd.rca = kRcaAssigned;
      g_sd.state = STBY;
      short_response(index, ((uint32_t)g_sd.rca << 16) | (card_status() & 0x1FFF));
      return;
    case 9: {  // SEND_CSD
      if (g_sd.state != STBY || argRca != g_sd.rca) return;
      uint8_t csd[16];
      make_csd(csd);
      long_response(csd);
      return;
    }
    case 7:  // SELECT/DESELECT_CARD
      if (argRca == g_sd.rca && g_sd.rca != 0) {
        if (g_sd.state == STBY) g_sd.state = TRAN;
        short_response(index, card_status());
      } else if (g_sd.state == TRAN) {
        g_sd.state = STBY;  // deselected: no response
      }
      return;
    case 16:  // SET_BLOCKLEN
      if (g_sd.state != TRAN) return;
      g_sd.blockLength = arg;
      short_response(index, card_status() | (arg != 512 ? 0x20000000u : 0));
      return;
    case 13:  // SEND_STATUS
      if (argRca != g_sd.rca || g_sd.rca == 0) return;
      short_response(index, card_status());
      return;
    case 12:  // STOP_TRANSMISSION: the transfer is over, its results with it
      g_sd.writing = false;
      g_sd.writeFill = 0;
      g_sd.writeResults.clear();
      if (g_sd.state == RCV || g_sd.state == DATA) g_sd.state = TRAN;
      short_response(index, card_status());
      return;
    case 25: {  // WRITE_MULTIPLE_BLOCK at a byte address
      if (g_sd.state != TRAN) return;
      bool aligned = arg % kSector == 0 && arg / kSector < g_sd.cardSectors;
      short_response(index, card_status() | (aligned ? 0 : 0x80000000u));  // ADDRESS_OUT_OF_RANGE
      if (g_sd.wordCount == 0) return;  // sectors past the end get bad CRC results
      g_sd.writing = true;
      g_sd.writeSector = arg / kSector;
      g_sd.writeWordsLeft = g_sd.wordCount;
      g_sd.writeFill = 0;
      g_sd.writeResults.clear();  // results left from an aborted transfer are not this one's
      g_sd.state = RCV;
      return;
    }
    default:
      return;  // not supported by this card: no response
  }
}

// ---------------------------------------------------------------- registers

void logic_reset() {
  flush_writes();  // sectors the card received stay written
  cancel_reads();
  g_sd.writing = false;
  g_sd.writeFill = 0;
  g_sd.writeResults.clear();
  no_response();
  g_sd.route = 0;
  g_sd.raStart = g_sd.raCount = 0;
  if (g_sd.state == RCV) g_sd.state = TRAN;
}

uint32_t sd_read(void*, uint32_t offset, unsigned width) {
  if (width != 4) {
    board_fault("SD logic: %u-byte read at 0x%08X", width, kBase + offset);
    return 0xFFFFFFFFu;
  }
  // What the firmware looks at reflects every sector received so far
  // (the room in the write FIFO does not depend on it).
  if (offset != 0x3C) flush_writes();
  switch (offset) {
    case 0x00: return g_sd.wordCount;
    case 0x04: return g_sd.argument;
    case 0x08: return g_sd.commandWord;
    case 0x0C:
      return ((uint32_t)g_sd.state << 16) | ((uint32_t)(g_sd.fifo.size() & 0xFFF) << 4) |
             (uint32_t)(g_sd.runs.size() & 0xF);
    case 0x10: return g_sd.control;
    case 0x18: {
      if (g_sd.writeResults.empty()) return 0;
      bool ok = g_sd.writeResults.front();
      g_sd.writeResults.pop_front();
      return ok ? 1 : 0;
    }
    case 0x1C: return g_sd.response[0];
    case 0x20: return g_sd.response[1];
    case 0x24: return g_sd.response[2];
    case 0x28: return g_sd.response[3];
    case 0x2C: {
      fill_fifo();
      uint32_t s = ST_READY;
      if (g_sd.responseGood) s |= ST_RESP_CRC;
      if (!g_sd.writeResults.empty()) s |= ST_WRITE_CRC;
      if (!g_sd.readResults.empty()) s |= ST_READ_CRC;
      return s;
    }
    case 0x30: return fifo_words();
    case 0x34: {
      if (g_sd.readResults.empty()) return 0;
      bool ok = g_sd.readResults.front();
      g_sd.readResults.pop_front();
      return ok ? 1 : 0;
    }
    case 0x38: return g_sd.route;
    case 0x3C: return g_sd.writing ? kWriteFifoWords - g_sd.writeFill / 4 : kWriteFifoWords;
    case 0x4C: return (kRevision << 24) | 0x2u | (g_sd.present ? 0x1u : 0);
    case 0x50: return g_sd.raStart;
    case 0x54: return g_sd.raCount;
    case 0x58:
      fill_fifo();
      return g_sd.runs.size() < kMaxRuns ? 1 : 0;
    case 0x64: return g_sd.marker64;
    case 0x6C: return g_sd.marker6C;
  }
  board_fault("SD logic: read of unmapped register 0x%08X", kBase + offset);
  return 0xFFFFFFFFu;
}

void sd_write(void*, uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4) {
    board_fault("SD logic: %u-byte write of 0x%X at 0x%08X", width, value, kBase + offset);
    return;
  }
  if (offset != 0x14) flush_writes();
  switch (offset) {
    case 0x00: g_sd.wordCount = value; return;
    case 0x04: g_sd.argument = value; return;
    case 0x08:
      g_sd.commandWord = value;
      run_command(value);
      return;
    case 0x10: g_sd.control = value; return;
    case 0x14: write_word(value); return;
    case 0x2C:
      if (value & 1) logic_reset();
      return;
    case 0x38: g_sd.route = value; return;
    case 0x50:
      g_sd.raStart = value;
      if (g_sd.raCount == 0) return;
      if (g_sd.runs.size() >= kMaxRuns) return;  // no room: the run is lost
      if (!g_sd.streaming) {
        ++g_sd.starts;
        g_sd.streaming = true;
      }
      ++g_sd.queued;
      g_sd.runs.push_back(Run{value, g_sd.raCount});
      return;
    case 0x54:
      g_sd.raCount = value;
      if (value == 0) cancel_reads();
      return;
    case 0x64: g_sd.marker64 = value; return;
    case 0x6C: g_sd.marker6C = value; return;
  }
  board_fault("SD logic: write of 0x%08X to unmapped register 0x%08X", value, kBase + offset);
}

const board_device_ops kOps = {sd_read, sd_write};

void close_image() {
  flush_writes();
  if (g_sd.fd >= 0) close(g_sd.fd);
  g_sd.fd = -1;
  g_sd.cardSectors = 0;
}

// ---------------------------------------------------------------- new cards

// A card's serial number lives beside its image ("sdcard.img.cid": eight
// hexadecimal digits): made with the image, or at the first attach of an
// image without one, and kept.  An image copied without it is another card.
std::string serial_path(const char* image) { return std::string(image) + ".cid"; }

uint32_t new_serial() {
  uint32_t serial = 0;
  int fd = open("/dev/urandom", O_RDONLY);
  if (fd >= 0) {
    if (read(fd, &serial, sizeof serial) != (ssize_t)sizeof serial) serial = 0;
    close(fd);
  }
  if (serial == 0) serial = (uint32_t)time(nullptr) ^ ((uint32_t)getpid() << 16);
  return serial;
}

bool write_serial(const char* image, uint32_t serial) {
  FILE* f = fopen(serial_path(image).c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fprintf(f, "%08X\n", serial) == 9;
  return fclose(f) == 0 && ok;
}

// The image's serial number, made and kept when it has none (one for this
// attach alone where it cannot be kept).
uint32_t card_serial(const char* image) {
  FILE* f = fopen(serial_path(image).c_str(), "r");
  unsigned serial = 0;
  if (f != nullptr) {
    const bool read = fscanf(f, "%8x", &serial) == 1;
    fclose(f);
    if (read) return serial;
  }
  serial = new_serial();
  write_serial(image, serial);
  return serial;
}

struct Layout {
  uint32_t start, sectors, sectorsPerCluster, sectorsPerFat, heads;
};

const Layout kLayouts[] = {
    {233, 1002263, 32, 123, 16},
    {243, 4018957, 64, 246, 64},
};
const uint32_t kSectorsPerTrack = 63;

void put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

void chs(uint8_t* p, uint32_t lba, uint32_t heads) {
  uint32_t cyl = lba / (heads * kSectorsPerTrack);
  uint32_t head = (lba / kSectorsPerTrack) % heads;
  uint32_t sec = lba % kSectorsPerTrack + 1;
  if (cyl > 1023) cyl = 1023;
  p[0] = (uint8_t)head;
  p[1] = (uint8_t)(sec | ((cyl >> 8) << 6));
  p[2] = (uint8_t)cyl;
}

bool pwrite_all(int fd, const uint8_t* data, size_t length, uint64_t offset) {
  return pwrite(fd, data, length, (off_t)offset) == (ssize_t)length;
}

}  // namespace

int board_sd_create_image(const char* path, int card) {
  if (path == nullptr || (card != BOARD_SD_512MB && card != BOARD_SD_2GB)) return -1;
  const Layout& l = kLayouts[card - 1];
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return -1;
  uint64_t total = (uint64_t)l.start + l.sectors;
  bool ok = ftruncate(fd, (off_t)(total * kSector)) == 0;

  uint8_t mbr[kSector] = {0};
  uint8_t* e = mbr + 446;
  e[0] = 0x00;
  chs(e + 1, l.start, l.heads);
  e[4] = 0x06;
  chs(e + 5, l.start + l.sectors - 1, l.heads);
  put32(e + 8, l.start);
  put32(e + 12, l.sectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  ok = ok && pwrite_all(fd, mbr, kSector, 0);

  uint8_t boot[kSector] = {0};
  boot[0] = 0xEB; boot[1] = 0x3C; boot[2] = 0x90;
  memcpy(boot + 3, "        ", 8);
  put16(boot + 11, kSector);
  boot[13] = (uint8_t)l.sectorsPerCluster;
  put16(boot + 14, 1);     // reserved sectors
  boot[16] = 2;            // FATs
  put16(boot + 17, 512);   // root entries
  put16(boot + 19, 0);
  boot[21] = 0xF8;
  put16(boot + 22, l.sectorsPerFat);
  put16(boot + 24, kSectorsPerTrack);
  put16(boot + 26, l.heads);
  put32(boot + 28, l.start);
  put32(boot + 32, l.sectors);
  boot[36] = 0x80;
  boot[38] = 0x29;
  put32(boot + 39, 0xFC303DA9u);
  memcpy(boot + 43, "NO NAME    ", 11);
  memcpy(boot + 54, "FAT16   ", 8);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  ok = ok && pwrite_all(fd, boot, kSector, (uint64_t)l.start * kSector);

  const uint8_t fatStart[4] = {0xF8, 0xFF, 0xFF, 0xFF};
  for (uint32_t f = 0; f < 2 && ok; ++f) {
    uint64_t sector = (uint64_t)l.start + 1 + f * l.sectorsPerFat;
    ok = pwrite_all(fd, fatStart, sizeof fatStart, sector * kSector);
  }
  if (close(fd) != 0) ok = false;
  ok = ok && write_serial(path, new_serial());
  return ok ? 0 : -1;
}

int board_sd_attach(const char* image) {
  if (g_sd.mapped) board_sd_detach();
  board_map_registers("SD logic", kBase, kWindow, &kOps, nullptr);
  board_dma_attach(kDmaChannel, &kDmaOps, nullptr);
  g_sd.mapped = true;
  g_sd.path = image ? image : "";
  g_sd.present = false;
  int rc = 0;
  if (image != nullptr) {
    g_sd.fd = open(image, O_RDWR);
    struct stat st;
    if (g_sd.fd >= 0 && fstat(g_sd.fd, &st) == 0) {
      g_sd.cardSectors = (uint64_t)st.st_size / kSector;
      g_sd.serial = card_serial(image);
      g_sd.present = true;
    } else {
      close_image();
      rc = -1;
    }
  }
  board_sd_reset();
  g_sd.starts = g_sd.queued = g_sd.commands = g_sd.written = g_sd.imageCalls = 0;
  return rc;
}

int board_sd_setup(const char* board_folder) {
  std::string dir = board_folder ? board_folder : ".";
  if (board_config_int("sd_card", 1) == 0) return board_sd_attach(nullptr);
  std::string path = dir + "/sdcard.img";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return -1;
    int card = board_config_int("sd_card_size", 512) >= 2048 ? BOARD_SD_2GB : BOARD_SD_512MB;
    if (board_sd_create_image(path.c_str(), card) != 0) {
      board_sd_attach(nullptr);
      return -1;
    }
  }
  return board_sd_attach(path.c_str());
}

void board_sd_detach(void) {
  if (g_sd.mapped) {
    board_unmap_registers(kBase);
    board_dma_attach(kDmaChannel, nullptr, nullptr);
  }
  g_sd.mapped = false;
  close_image();
  g_sd.present = false;
  board_sd_reset();
}

void board_sd_reset(void) {
  logic_reset();
  card_idle();
  g_sd.wordCount = g_sd.argument = g_sd.commandWord = g_sd.control = 0;
  g_sd.marker64 = g_sd.marker6C = 0;
  g_sd.failReads = g_sd.failWrites = 0;
  // The description's read faults, counted anew at every start.
  const char* faults = board_config_text("sd_read_faults");
  if (faults == nullptr || !parse_read_faults(faults, g_sd.readFaults)) g_sd.readFaults.clear();
  g_sd.faultedReads.clear();
}

void board_sd_set_present(int present) {
  bool in = present != 0;
  flush_writes();
  if (in != g_sd.present) {
    g_sd.present = in;
    logic_reset();
    card_idle();
  }
}

int board_sd_present(void) { return g_sd.present ? 1 : 0; }
uint32_t board_sd_readahead_starts(void) { return g_sd.starts; }
uint32_t board_sd_runs_queued(void) { return g_sd.queued; }
uint32_t board_sd_commands(void) { return g_sd.commands; }
uint32_t board_sd_image_calls(void) { return g_sd.imageCalls; }
uint32_t board_sd_sectors_written(void) {
  flush_writes();
  return g_sd.written;
}

uint32_t board_sd_marker(uint32_t offset) {
  return offset == 0x64 ? g_sd.marker64 : offset == 0x6C ? g_sd.marker6C : 0;
}

void board_sd_fail_reads(unsigned count) { g_sd.failReads = count; }
void board_sd_fail_writes(unsigned count) { g_sd.failWrites = count; }

bool r7board::sd_read_faults_taken(const std::string& text) {
  std::vector<ReadFault> faults;
  return parse_read_faults(text, faults);
}
