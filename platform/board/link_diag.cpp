// Diagnostic FIFO of the link logic and the module-link devices behind it.
// See link_diag.h.
#include "link_diag.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>

#include "board_internal.h"
#include "diagnostics/Mx4NodeCodes.h"
#include "tx_host.h"

namespace {

// Enters only the fault message of an unknown register read; the hooks themselves work on offsets
// from this base.
const uint32_t kLinkBase = 0xF0500000u;
// One tick is 10 ms, so the default reply delay of 1 puts readyAt 10,000,000 ns after the start.
const uint64_t kTickNs = 10000000u;

const uint32_t kFrameOpen = 0x1FB01u;
const uint32_t kFiller = 0x1BC05u;
const uint32_t kPayloadEnd = 0x1BC06u;
const uint32_t kFrameClose = 0x1FD02u;
const uint32_t kIdle = 0x1BC80u;
// The second frame, which must follow the request word for word; check_frame compares it with 16
// idle words before it and 16 after.
const uint32_t kFixedFrame[] = {0x1FB01u, 0x1BC13u, 0x1BC10u, 0, 0x1BC10u, 0, 0x1BC10u, 0,
                                0x1BC10u, 0,        0x1BC08u, 0x1BC06u, 0, 0, 0x1FD02u};
const unsigned kIdleWords = 16;
// Bounds the log: start_transfer drops the oldest frame once a 257th is added.
const unsigned kMaxFrames = 256;

// Configuration commands (first payload word of a write).
const uint16_t kOutputModules = 0x9E;
const uint16_t kDataLine = 0x9F;
const uint16_t kIsacCount = 0xA3;
const uint16_t kPanelAdjustment = 0xC7;

// Payload positions of the configuration in an MLC static reply, of the
// old format's various reply, and of a pixel driver's node counts.
const unsigned kMlcModules = 18, kMlcPixels = 26, kMlcIsacs = 52, kMlcCalibration = 49;
// Positions in the code 3 reply, whose data begin at payload word 4 behind a four-word request.
// The index into data[3] is therefore the position minus 4, where the three-word requests use
// minus 3.
const unsigned kOldModules = 8, kOldPixels = 16;
const unsigned kPdNodes = 51;
// Micro type (low nibble 0xF: the boot-loader ran) and boot-load status.
const unsigned kMicroType = 5, kBootloadStatus = 16;

// State of the one FIFO. A load command opens `frame`, data writes fill it, the start command
// checks it and builds `reply` from the addressed device, and data reads then take the reply
// through `next`. The reply is complete as soon as the start returns; readyAt merely hides it
// until its time.
struct Fifo {
  uint32_t control;
  uint32_t length;
  bool loading;
  std::vector<uint32_t> frame;
  std::vector<uint16_t> reply;  // words not yet read
  size_t next;
  // Taken from the device when the reply is built, so clearing the device's faults afterwards does
  // not change what the status shows for this reply.
  uint32_t faults;              // status bits of the reply
  uint64_t readyAt;
  // Set once a reply is built and left set after its last word is read; the end of the reply is
  // recognised by `next` reaching the size of `reply`.
  bool pending;
  unsigned delay;
  std::deque<std::vector<uint32_t>> log;
  // Contiguous copy of `log`, because the accessor hands out a vector while the log needs cheap
  // removal at the front.
  std::vector<std::vector<uint32_t>> logView;
  unsigned starts;
  unsigned resets;
  // Held by pointer so that a device keeps its address while the vector grows; add_port and the
  // callers of board_link_diag_add hold references across further additions.
  std::vector<std::unique_ptr<board_link_device>> devices;
};
Fifo g_fifo;

uint64_t now() { return r7board::now_ns(); }

// Data words of one reply kind: the stop index, then a pattern that tells
// device, kind and position apart.
std::vector<uint16_t> block(unsigned address, int code, unsigned stop) {
  // Index i holds payload word i + 3. Address 2, code 3, stop 7 gives d[0] = 7, d[1] = 0x2304 and
  // d[7] = 0x230A. Only the low four address bits enter, so addresses 0 and 16 give the same
  // words.
  std::vector<uint16_t> d(stop + 1);
  d[0] = (uint16_t)stop;
  for (unsigned i = 1; i <= stop; ++i) d[i] = (uint16_t)(((address & 0xF) << 12) | (code << 8) | (i + 3));
  return d;
}

// Needs type, address and oldFormat set beforehand, since they choose the layout and the pattern.
// A request code left empty here is answered with the echoed payload alone.
void default_data(board_link_device& d) {
  const unsigned a = d.address;
  for (auto& v : d.data) v.clear();
  switch (d.type) {
    case LINK_LOGIC_CARD:
      d.data[1] = block(a, 1, 53);
      d.data[2] = block(a, 2, 48);
      d.data[3] = block(a, 3, 7);  // behind the four-word request: payload 4-11
      break;
    case LINK_MLC:
      if (d.oldFormat) {
        d.data[1] = block(a, 1, 37);
        d.data[3] = block(a, 3, 27);  // payload 4-31 behind the old verify request
      } else {
        d.data[1] = block(a, 1, 62);
        board_link_payload(d, 1, 4) = 0x1302;  // hardware id
        board_link_payload(d, 1, 6) = 0x0050;  // micro revision
        board_link_payload(d, 1, 8) = 0x0041;  // logic revision
        board_link_payload(d, 1, kMlcCalibration) = 0;
      }
      // 54 words, so the sequence count at payload words 49 and 50 lies at indexes 46 and 47,
      // where start_transfer advances it.
      d.data[2] = block(a, 2, 53);
      board_link_payload(d, 2, 6) = 35;  // internal temperature
      board_link_payload(d, 2, 49) = 0;  // diagnostics sequences completed (32)
      board_link_payload(d, 2, 50) = 0;
      break;
    case LINK_PIXEL_DRIVER:
      d.data[1] = block(a, 1, 63);
      d.data[2] = block(a, 2, 33);
      break;
    case LINK_MLC_MODULE:
      d.data[1] = block(a, 1, 18);
      d.data[2] = block(a, 2, 24);
      d.data[4] = block(a, 4, 33);
      board_link_payload(d, 4, 4) = 0x60;  // module id
      board_link_payload(d, 4, 7) = 0;     // health word
      board_link_payload(d, 4, 8) = 0;
      break;
    case LINK_ISAC:
      d.data[1] = block(a, 1, 28);
      d.data[2] = block(a, 2, 19);
      d.data[4] = block(a, 4, 12);
      board_link_payload(d, 4, 4) = 11;  // the layout's own stop index
      break;
    default:  // panel controllers and repeater cards
      d.data[1] = block(a, 1, 10);
      d.data[2] = block(a, 2, 10);
      d.data[3] = block(a, 3, 4);
      break;
  }
  if (!d.data[1].empty()) {
    // Written after the switch because block() has put pattern words at these positions; the low
    // nibble 0xF marks the boot-loader as having run.
    board_link_payload(d, 1, kMicroType) = 0x001F;
    board_link_payload(d, 1, kBootloadStatus) = 0;
  }
}

void clear_faults(board_link_device& d) {
  // -1 rather than 0, because start_transfer takes 0 as a count that has run out and would clear
  // any fault set later without a count of its own.
  d.faultReplies = -1;
  d.silent = d.crcError = d.readLocked = d.stayLocked = false;
  d.healthBits = 0;
  d.addressOffset = d.typeOffset = d.lengthOffset = 0;
  d.extraWords = 0;
}

long port_int(unsigned port, const char* what, long fallback) {
  std::string key = "link_port" + std::to_string(port) + "_" + what;
  return board_config_int(key.c_str(), fallback);
}

void add_port(unsigned port) {
  const std::string prefix = "link_port" + std::to_string(port) + "_";
  const long mlcs = port_int(port, "mlcs", 0);
  const bool old = port_int(port, "old_format", 0) == 1;
  std::vector<long> modules = board_config_numbers((prefix + "modules_per_output").c_str());
  std::vector<long> pixels = board_config_numbers((prefix + "pixels_per_line").c_str());
  // Short lists are padded with zeros and long ones cut, so the loops below can index 8 outputs
  // and 16 lines without a check.
  modules.resize(8, 0);
  pixels.resize(16, 0);
  const long isacsPerMlc = port_int(port, "isacs_per_mlc", 0);
  uint16_t m16[8], p16[16];
  long modulesPerMlc = 0;
  for (int k = 0; k < 8; ++k) {
    m16[k] = (uint16_t)modules[k];
    // Sums the 16-bit value the MLC will answer, not the number as configured, so the module
    // devices agree with the reported counts.
    modulesPerMlc += m16[k];
  }
  for (int j = 0; j < 16; ++j) p16[j] = (uint16_t)pixels[j];
  for (long m = 0; m < mlcs && m < 256; ++m) {
    board_link_device& d = board_link_diag_add(port, LINK_MLC, (unsigned)m, old);
    board_link_mlc_configure(d, m16, p16, (uint16_t)isacsPerMlc);
  }
  for (long i = 0; i < mlcs * modulesPerMlc && i < 1024; ++i)
    board_link_diag_add(port, LINK_MLC_MODULE, (unsigned)i);
  for (long i = 0; i < mlcs * isacsPerMlc && i < 256; ++i) board_link_diag_add(port, LINK_ISAC, (unsigned)i);
  std::vector<long> nodes = board_config_numbers((prefix + "nodes_per_output").c_str());
  nodes.resize(8, 0);
  const long drivers = port_int(port, "pixel_drivers", 0);
  for (long i = 0; i < drivers && i < 256; ++i) {
    board_link_device& d = board_link_diag_add(port, LINK_PIXEL_DRIVER, (unsigned)i);
    // Replaces the pattern words at payload 51 to 58, the last of which lies inside the 64-word
    // static reply.
    for (unsigned j = 0; j < 8; ++j) board_link_payload(d, 1, kPdNodes + j) = (uint16_t)nodes[j];
  }
  const struct {
    const char* key;
    int type;
  } others[] = {{"logic_cards", LINK_LOGIC_CARD}, {"repeaters", LINK_REPEATER}, {"panels", LINK_PANEL_CONTROLLER}};
  for (const auto& o : others) {
    const long n = port_int(port, o.key, 0);
    for (long i = 0; i < n && i < 256; ++i) board_link_diag_add(port, o.type, (unsigned)i);
  }
}

// "KIND:ADDRESS=VALUE, ..." of a port's faults and temperatures: the
// device named (a device the port does not have is left out), and its value.
const struct {
  const char* name;
  int type;
} kKinds[] = {{"logic_card", LINK_LOGIC_CARD}, {"panel", LINK_PANEL_CONTROLLER}, {"mlc", LINK_MLC},
              {"pixel_driver", LINK_PIXEL_DRIVER}, {"repeater", LINK_REPEATER}, {"module", LINK_MLC_MODULE},
              {"isac", LINK_ISAC}};

enum Fault { kSilent, kCrc, kHealth, kWrongAddress, kWrongType, kWrongLength, kLong, kReadLocked, kLocked };
// Same order as enum Fault: fault_of returns the index here as the enum value, so a new fault
// needs its place in both.
const char* const kFaults[] = {"silent",       "crc",  "health",      "wrong_address", "wrong_type",
                               "wrong_length", "long", "read_locked", "locked"};

struct Condition {
  int type;
  unsigned address;
  std::string value;
};

// One entry, "KIND:ADDRESS=VALUE" with its blanks around it; false when it
// has not that form.
bool parse_condition(std::string entry, Condition& c) {
  // Blanks are removed at the two ends only; one inside, as in "mlc :3=crc", makes the kind name
  // fail to match.
  entry.erase(0, entry.find_first_not_of(' '));
  entry.erase(entry.find_last_not_of(' ') + 1);
  const size_t colon = entry.find(':'), equals = entry.find('=');
  // The colon must come before the equals sign, otherwise the address length computed below would
  // wrap. For "mlc:3=crc" the colon is at 3 and the equals sign at 5, giving address "3" and value
  // "crc".
  if (colon == std::string::npos || equals == std::string::npos || colon > equals) return false;
  long address = 0;
  if (!r7board::parse_number(entry.substr(colon + 1, equals - colon - 1), address) || address < 0) return false;
  for (const auto& k : kKinds)
    if (entry.compare(0, colon, k.name) == 0 && colon == strlen(k.name)) {
      c = Condition{k.type, (unsigned)address, entry.substr(equals + 1)};
      return true;
    }
  return false;
}

int fault_of(const std::string& name) {
  for (unsigned i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i)
    if (name == kFaults[i]) return (int)i;
  return -1;
}

// The temperature a condition gives: an MLC's temperature word, a module's
// level 0-15; false for another kind or another value.
bool temperature_of(const Condition& c, unsigned long& value) {
  long v = 0;
  if (!r7board::parse_number(c.value, v) || v < 0) return false;
  value = (unsigned long)v;
  // `value` is already stored when the range check fails, so callers must look at the result
  // before using it.
  return (c.type == LINK_MLC && v <= 0xFFFF) || (c.type == LINK_MLC_MODULE && v <= 15);
}

// The entries of a list, empty ones skipped.
std::vector<std::string> conditions(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(at, end - at);
    // Steps past the comma; after the last entry this is size + 1, which ends the loop.
    at = end + 1;
    if (entry.find_first_not_of(' ') != std::string::npos) out.push_back(entry);
  }
  return out;
}

template <typename Apply>
void for_each_entry(unsigned port, const char* what, Apply apply) {
  const std::string key = "link_port" + std::to_string(port) + "_" + what;
  const char* text = board_config_text(key.c_str());
  for (const std::string& entry : conditions(text ? text : "")) {
    Condition c;
    // A malformed entry and a device the port lacks both end as null here, and are reported the
    // same way as a value `apply` refuses.
    board_link_device* device = parse_condition(entry, c) ? board_link_diag_device(port, c.type, c.address) : nullptr;
    if (!device || !apply(*device, c))
      fprintf(stderr, "board.txt: %s: \"%s\" left out\n", key.c_str(), entry.c_str());
  }
}

// The faults and temperatures board.txt gives the devices of a port.
void apply_port_conditions(unsigned port) {
  // Entries add up: two faults named for one device are both set, since nothing is cleared between
  // them.
  for_each_entry(port, "faults", [](board_link_device& d, const Condition& c) {
    switch (fault_of(c.value)) {
      case kSilent: d.silent = true; break;
      case kCrc: d.crcError = true; break;
      // One of the bits in 0x78 that start_transfer lets through to the status.
      case kHealth: d.healthBits = 0x40; break;
      case kWrongAddress: d.addressOffset = 1; break;
      case kWrongType: d.typeOffset = 1; break;
      case kWrongLength: d.lengthOffset = 1; break;
      case kLong: d.extraWords = 300; break;
      case kReadLocked: d.readLocked = true; break;
      case kLocked: d.stayLocked = true; break;
      default: return false;
    }
    // Faults from board.txt have no count and stay until the device is added anew or a test
    // changes them.
    d.faultReplies = -1;
    return true;
  });
  for_each_entry(port, "temperatures", [](board_link_device& d, const Condition& c) {
    unsigned long v = 0;
    if (!temperature_of(c, v)) return false;
    if (d.type == LINK_MLC) {
      board_link_payload(d, 2, 6) = (uint16_t)v;  // internal temperature
    } else {
      // The thermal level: health word bits 18-21 (payload word 7 holds its
      // high half), bits 22-23 clear so that it counts as it stands.
      uint16_t& high = board_link_payload(d, 4, 7);
      // Bits 18-21 of the health word are bits 2-5 of this half, and 0xFC also clears bits 22-23.
      // Level 9 stores 9 << 2 = 0x24 and leaves the other bits alone.
      high = (uint16_t)((high & ~0xFCu) | (v << 2));
    }
    return true;
  });
}

// Stores a configuration write of an unlocked MLC or pixel driver.
void apply_write(board_link_device& d, const std::vector<uint16_t>& p) {
  // Unknown commands and indexes out of range change nothing, yet the write still counts as
  // accepted because the caller has recorded it.
  if (p.empty()) return;
  const uint16_t cmd = p[0];
  auto set = [&](int code, unsigned payload, uint16_t value) {
    // Only where the device's reply has the word (the old format's static
    // reply is short).
    const unsigned at = payload - 3;
    if (payload >= 3 && at < d.data[code].size()) d.data[code][at] = value;
  };
  if (d.type == LINK_MLC) {
    if (cmd == kOutputModules && p.size() >= 3 && p[1] < 8) {
      set(1, kMlcModules + p[1], p[2]);
      // Output 2 goes to index 8 + 2 - 4 = 6 of the various reply, the place
      // board_link_mlc_modules reads back for this format.
      if (d.oldFormat) d.data[3][kOldModules + p[1] - 4] = p[2];
    } else if (cmd == kDataLine && p.size() >= 3 && p[1] < 16) {
      set(1, kMlcPixels + p[1], p[2]);
      if (d.oldFormat) d.data[3][kOldPixels + p[1] - 4] = p[2];
    } else if (cmd == kIsacCount && p.size() >= 3) {
      set(1, kMlcIsacs, p[2]);
    } else if (cmd == kPanelAdjustment && p.size() >= 5 && p[1] == 0xBA && p[2] == 0xAA) {
      const unsigned at = kMlcCalibration - 3;
      if (at < d.data[1].size()) {
        // The last word decides: 0xFFFF switches the adjustment flag off, another value switches
        // it on, and the other calibration bits are kept.
        if (p[4] == 0xFFFF)
          d.data[1][at] &= (uint16_t)~0x04u;
        else
          d.data[1][at] |= 0x04u;
      }
    }
  } else if (d.type == LINK_PIXEL_DRIVER) {
    if (cmd == kDataLine && p.size() >= 3 && p[1] < 8) set(1, kPdNodes + p[1], p[2]);
  }
}

// The frame between the load and the start, checked word by word.
bool check_frame(const std::vector<uint32_t>& f, uint32_t length, uint32_t* payloadLength) {
  // The size test comes first so that words 0 to 5 can be read directly; later words are
  // bounds-checked one at a time. Words 2 and 3 (device type and address) are left to
  // start_transfer, which looks the device up.
  if (f.size() < 6 || f[0] != kFrameOpen) return false;
  const uint32_t header = f[1];
  if (header != 0x1BC07u && header != 0x1BC0Au && header != 0x1BC0Cu && header != 0x1BC0Eu) return false;
  const uint32_t n = f[5];
  // The length register must agree with the count in the frame: 3 payload words need a register
  // value of 7.
  if (n < 1 || n > 20 || length != n + 4) return false;
  size_t at = 6 + n;
  // Payloads under 8 words are padded to 8, so a frame with 1 to 8 payload words has 6 + 8 + 4 +
  // 16 + 15 + 16 = 65 words; one with 12 has 69 and no filler.
  for (uint32_t i = n; i < 8; ++i)
    if (at >= f.size() || f[at++] != kFiller) return false;
  const uint32_t tail[] = {kPayloadEnd, 0, 0, kFrameClose};
  for (uint32_t w : tail)
    if (at >= f.size() || f[at++] != w) return false;
  for (unsigned i = 0; i < kIdleWords; ++i)
    if (at >= f.size() || f[at++] != kIdle) return false;
  for (uint32_t w : kFixedFrame)
    if (at >= f.size() || f[at++] != w) return false;
  for (unsigned i = 0; i < kIdleWords; ++i)
    if (at >= f.size() || f[at++] != kIdle) return false;
  *payloadLength = n;
  // Surplus words after the last idle word also make the frame invalid.
  return at == f.size();
}

// Runs the whole exchange at once: log, check, find the device, carry out the request, build the
// reply. Each early return leaves `pending` false, so the host keeps reading status 0x80 as if
// nothing had answered.
void start_transfer() {
  const std::vector<uint32_t>& f = g_fifo.frame;
  // Logged before the check, so rejected frames show up in board_link_diag_frames and in the start
  // count too.
  g_fifo.log.push_back(f);
  if (g_fifo.log.size() > kMaxFrames) g_fifo.log.pop_front();
  ++g_fifo.starts;
  g_fifo.pending = false;
  g_fifo.reply.clear();
  g_fifo.next = 0;
  g_fifo.faults = 0;
  uint32_t n = 0;
  // `loading` must still be set, so a second start without a new load is a fault even though the
  // old frame is still in the buffer.
  if (!g_fifo.loading || !check_frame(f, g_fifo.length, &n)) {
    board_fault("diagnostic frame of %zu words (length register %u) is not a request frame", f.size(),
                g_fifo.length);
    g_fifo.loading = false;
    return;
  }
  g_fifo.loading = false;
  const uint32_t mask = (g_fifo.control >> 8) & 0xFFu;
  // Clearing the lowest set bit must leave zero, which means exactly one port is selected; the
  // mask 0x02 then gives port 1.
  if (mask == 0 || (mask & (mask - 1)) != 0) {
    board_fault("diagnostic transfer started with port mask 0x%X", mask);
    return;
  }
  const unsigned port = (unsigned)__builtin_ctz(mask);
  const uint32_t header = f[1];
  const bool write = header == 0x1BC0Au || header == 0x1BC0Eu;
  board_link_device* d = board_link_diag_device(port, (int)f[2], f[3]);
  // An address without a device is not a board fault; the host sees a missing reply.
  if (!d) return;
  // Covers a count set to 0 from outside; counts that run out during a transfer are cleared at the
  // end of it.
  if (d->faultReplies == 0) clear_faults(*d);
  // A silent device returns before the request is looked at, so an unlock or configuration write
  // sent to it has no effect. The missing reply still uses up one of faultReplies.
  if (d->silent) {
    if (d->faultReplies > 0 && --d->faultReplies == 0) clear_faults(*d);
    return;
  }
  std::vector<uint16_t> payload;
  for (uint32_t i = 0; i < n; ++i) payload.push_back((uint16_t)f[6 + i]);

  uint16_t flags = 0;
  // check_frame guarantees at least one payload word.
  const int code = payload[0];
  if (write) {
    ++d->replies[0];
    const uint16_t unlock = board_link_unlock_code(), lock = board_link_lock_code();
    if (n == 1 && payload[0] == unlock) {
      // With stayLocked the unlock is answered without a flag; the lock shows when a later write
      // returns 0x20.
      if (!d->stayLocked) d->locked = false;
    } else if (n == 1 && payload[0] == lock) {
      // The lock code is accepted in either state, so locking a locked device is not counted as
      // refused.
      d->locked = true;
    } else if (d->locked) {
      flags |= 0x20;
      ++d->refusedWrites;
    } else {
      d->writes.push_back(payload);
      apply_write(*d, payload);
    }
  } else {
    if (code >= 1 && code <= 4) ++d->replies[code];
    // Sets the flag only; the data of the request code still follow the echo.
    if (d->readLocked) flags |= 0x10;
  }

  std::vector<uint16_t>& r = g_fifo.reply;
  r.push_back((uint16_t)header);
  r.push_back((uint16_t)(f[2] + d->typeOffset));
  r.push_back((uint16_t)(f[3] + d->addressOffset));
  r.push_back(flags);
  // Changes the length word alone; the echoed payload keeps its n words.
  r.push_back((uint16_t)(n + d->lengthOffset));
  r.insert(r.end(), payload.begin(), payload.end());
  if (!write && code >= 1 && code <= 4) {
    r.insert(r.end(), d->data[code].begin(), d->data[code].end());
    // The data were copied above, so this reply carries the old count and the next dynamic read
    // the new one. The size test protects indexes 46 and 47.
    if (d->type == LINK_MLC && code == 2 && d->data[2].size() >= 48) {
      // Each dynamic read finds the diagnostics sequence one further on.
      uint32_t seq = ((uint32_t)d->data[2][46] << 16 | d->data[2][47]) + 1;
      // The count is split with the high half first: 0x0000 and 0xFFFF become 0x0001 and 0x0000.
      d->data[2][46] = (uint16_t)(seq >> 16);
      d->data[2][47] = (uint16_t)seq;
    }
  }
  for (unsigned i = 0; i < d->extraWords; ++i) r.push_back((uint16_t)(0xE000u + i));
  if (d->crcError) g_fifo.faults |= 0x02u;
  g_fifo.faults |= d->healthBits & 0x78u;
  g_fifo.readyAt = now() + (uint64_t)g_fifo.delay * kTickNs;
  g_fifo.pending = true;
  // Counted down after the reply is built, so this reply still has its faults. A count of 2
  // affects this reply and the next, then the device behaves normally.
  if (d->faultReplies > 0 && --d->faultReplies == 0) clear_faults(*d);
}

bool reply_ready() { return g_fifo.pending && now() >= g_fifo.readyAt; }

uint32_t fifo_status() {
  // Fault bits stay hidden until the delay has passed; until then the host sees 0x80 alone.
  if (!reply_ready()) return 0x80u;
  uint32_t status = g_fifo.faults;
  // After the last word 0x80 comes back beside the fault bits, so a CRC error can still be read
  // once the reply is emptied.
  if (g_fifo.next >= g_fifo.reply.size()) status |= 0x80u;
  return status;
}

}  // namespace

namespace r7board {

// Judges form and fault names without asking whether the port has the device; an empty list
// passes.
bool link_faults_taken(const std::string& text) {
  Condition c;
  for (const std::string& entry : conditions(text))
    if (!parse_condition(entry, c) || fault_of(c.value) < 0) return false;
  return true;
}

bool link_temperatures_taken(const std::string& text) {
  Condition c;
  unsigned long value = 0;
  for (const std::string& entry : conditions(text))
    if (!parse_condition(entry, c) || !temperature_of(c, value)) return false;
  return true;
}

}  // namespace r7board

board_link_device* board_link_diag_device(unsigned port, int type, unsigned address) {
  for (auto& d : g_fifo.devices)
    if (d->port == port && d->type == type && d->address == address) return d.get();
  return nullptr;
}

board_link_device& board_link_diag_add(unsigned port, int type, unsigned address, bool oldFormat) {
  board_link_device* d = board_link_diag_device(port, type, address);
  if (!d) {
    // Value-initialised, so counters and flags start at zero.
    g_fifo.devices.emplace_back(new board_link_device());
    d = g_fifo.devices.back().get();
  }
  *d = board_link_device();
  // An existing device is reset in place, so pointers to it stay valid, but its counters, recorded
  // writes and configuration are gone. The identity has to be set before default_data, which reads
  // it.
  d->type = type;
  d->port = port;
  d->address = address;
  d->oldFormat = oldFormat;
  d->locked = true;
  clear_faults(*d);
  default_data(*d);
  return *d;
}

// Destroys the devices; pointers and references obtained earlier must not be used afterwards.
void board_link_diag_clear(void) { g_fifo.devices.clear(); }

void board_link_diag_defaults(void) {
  board_link_diag_clear();
  for (unsigned port = 0; port < 2; ++port) {
    add_port(port);
    // Must follow add_port: entries are matched against devices that exist, and adding a device
    // clears its faults and restores its default data.
    apply_port_conditions(port);
  }
  g_fifo.delay = (unsigned)board_config_int("link_reply_delay", 1);
}

std::vector<board_link_device*> board_link_diag_devices(unsigned port) {
  std::vector<board_link_device*> out;
  for (auto& d : g_fifo.devices)
    if (d->port == port) out.push_back(d.get());
  return out;
}

void board_link_diag_set_delay(unsigned ticks) { g_fifo.delay = ticks; }

uint16_t& board_link_payload(board_link_device& device, int code, unsigned payloadWord) {
  // A code outside 1 to 4 falls back to the static data, and a position below 3 to the stop index.
  std::vector<uint16_t>& v = device.data[code >= 1 && code <= 4 ? code : 1];
  const unsigned at = payloadWord >= 3 ? payloadWord - 3 : 0;
  // Growing may move the words, so a reference returned earlier for the same code can become
  // invalid. The stop index is not adjusted.
  if (at >= v.size()) v.resize(at + 1, 0);
  return v[at];
}

uint16_t board_link_mlc_modules(board_link_device& mlc, unsigned output) {
  // Bounds-checked instead of masked as for the new format: an output beyond the reply gives 0.
  if (mlc.oldFormat) return mlc.data[3].size() > kOldModules - 4 + output ? mlc.data[3][kOldModules - 4 + output] : 0;
  return board_link_payload(mlc, 1, kMlcModules + (output & 7));
}

uint16_t board_link_mlc_pixels(board_link_device& mlc, unsigned line) {
  if (mlc.oldFormat) return mlc.data[3].size() > kOldPixels - 4 + line ? mlc.data[3][kOldPixels - 4 + line] : 0;
  return board_link_payload(mlc, 1, kMlcPixels + (line & 15));
}

uint16_t board_link_mlc_isacs(board_link_device& mlc) { return board_link_payload(mlc, 1, kMlcIsacs); }

bool board_link_mlc_panel_adjustment(board_link_device& mlc) {
  return (board_link_payload(mlc, 1, kMlcCalibration) & 0x04u) != 0;
}

void board_link_mlc_configure(board_link_device& mlc, const uint16_t modules[8], const uint16_t pixels[16],
                              uint16_t isacs) {
  for (unsigned k = 0; k < 8; ++k) {
    if (mlc.oldFormat)
      mlc.data[3][kOldModules - 4 + k] = modules[k];
    else
      board_link_payload(mlc, 1, kMlcModules + k) = modules[k];
  }
  for (unsigned j = 0; j < 16; ++j) {
    if (mlc.oldFormat)
      mlc.data[3][kOldPixels - 4 + j] = pixels[j];
    else
      board_link_payload(mlc, 1, kMlcPixels + j) = pixels[j];
  }
  // The ISAC count is stored for the new format only.
  if (!mlc.oldFormat) board_link_payload(mlc, 1, kMlcIsacs) = isacs;
}

uint16_t board_link_pd_nodes(board_link_device& pd, unsigned index) {
  return board_link_payload(pd, 1, kPdNodes + (index & 7));
}

const std::vector<std::vector<uint32_t>>& board_link_diag_frames(void) {
  // Rebuilt at each call, so an earlier returned reference shows the new content and references to
  // single frames may no longer hold.
  g_fifo.logView.assign(g_fifo.log.begin(), g_fifo.log.end());
  return g_fifo.logView;
}
void board_link_diag_clear_frames(void) { g_fifo.log.clear(); }
unsigned board_link_diag_starts(void) { return g_fifo.starts; }
// Counts reset commands written to the control register; link_diag_reset sets it back to 0.
unsigned board_link_diag_resets(void) { return g_fifo.resets; }

uint16_t board_link_unlock_code(void) { return MX4_NODE_UNLOCK_CODE; }
uint16_t board_link_lock_code(void) { return MX4_NODE_LOCK_CODE; }

namespace r7board {

uint32_t link_diag_read(uint32_t offset) {
  switch (offset) {
    case 0x14:
      // Reading too early or past the end gives 0xFFFF and takes nothing. A reply word can have
      // that value as well, so the status is what tells the two apart.
      if (!reply_ready() || g_fifo.next >= g_fifo.reply.size()) return 0xFFFFu;
      return g_fifo.reply[g_fifo.next++];
    case 0x18:
      return g_fifo.length;
    case 0x1C:
      return fifo_status();
  }
  board_fault("read of link logic register 0x%08X", kLinkBase + offset);
  return 0xFFFFFFFFu;
}

void link_diag_write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x14:
      // Data words count only between a load and the next start or reset, both of which end the
      // load.
      if (g_fifo.loading) g_fifo.frame.push_back(value);
      else board_fault("diagnostic word 0x%X written outside a load", value);
      return;
    case 0x18:
      g_fifo.length = value;
      return;
    case 0x1C:
      // The whole word is kept because start_transfer takes the port mask from it; the mask that
      // counts is the one written with the start command.
      g_fifo.control = value;
      switch (value & 0xFFu) {
        case 0:
          return;
        case 1:
          // A new load discards the words of the previous frame but leaves an unread reply
          // readable until the next start or reset.
          g_fifo.loading = true;
          g_fifo.frame.clear();
          return;
        case 2:
          start_transfer();
          return;
        case 4:
          // Drops the load and the reply only; devices keep their lock state and configuration,
          // and the frame log stays.
          g_fifo.loading = false;
          g_fifo.pending = false;
          g_fifo.reply.clear();
          g_fifo.next = 0;
          g_fifo.faults = 0;
          ++g_fifo.resets;
          return;
      }
      board_fault("diagnostic FIFO command 0x%X", value & 0xFFu);
      return;
  }
}

// Returns the model to its initial state, unlike control command 4: log and counters are emptied
// and the devices are rebuilt from board.txt, locked again and at new addresses in memory. The
// reply delay is read anew as well, replacing one set by board_link_diag_set_delay.
void link_diag_reset() {
  g_fifo.control = g_fifo.length = 0;
  g_fifo.loading = g_fifo.pending = false;
  g_fifo.frame.clear();
  g_fifo.reply.clear();
  g_fifo.next = 0;
  g_fifo.faults = 0;
  g_fifo.log.clear();
  g_fifo.starts = g_fifo.resets = 0;
  board_link_diag_defaults();
}

}  // namespace r7board
