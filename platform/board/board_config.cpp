// The board description: a text file "board.txt" in the board folder that
// says how this board is built (address switch, peripherals present and their
// readings, clocks, mains frequency, the module link's devices, the Ethernet's
// other end).  Every key the board and r7sim read stands in the one table
// below, with its default and meaning; docs/board.md is written from it.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "board_internal.h"

namespace {

// Form checks return only yes or no, so the parsed address and port are dropped. An empty text is
// accepted and stands for no server.
bool dhcp_server_taken(const std::string& text) {
  uint32_t address = 0;
  unsigned port = 0;
  return text.empty() || board_parse_dhcp_server(text, address, port);
}

// One bad entry refuses the whole value; a text without entries is accepted.
bool remote_ports_taken(const std::string& text) {
  uint32_t address = 0;
  unsigned port = 0, hostPort = 0;
  for (const std::string& entry : board_remote_port_entries(text))
    if (!board_parse_remote_port(entry, address, port, hostPort)) return false;
  return true;
}

bool module_grid_taken(const std::string& text) {
  unsigned id = 0, rows = 0, columns = 0;
  return r7board::parse_module_grid(text, id, rows, columns);
}

bool module_lines_taken(const std::string& text) {
  unsigned code = 0, modules = 0, outputs = 0;
  return r7board::parse_module_lines(text, code, modules, outputs);
}

// Group headings of the written board.txt. The rows of a group must stand together in the table,
// because a heading is printed whenever the group changes from one row to the next.
const char kBoard[] = "Board";
const char kClocks[] = "Clocks and lines";
const char kSign[] = "Display logic and video input";
const char kLink[] = "Module link";
const char kGrid[] = "Module grid and module lines";
const char kCan[] = "CAN nodes";
const char kCard[] = "SD card";
const char kEnet[] = "Ethernet";
const char kNet[] = "Network of r7sim";

// What a key takes, the last field of its row.
constexpr board_takes Text() { return board_takes{BOARD_TEXT, 0, 0, 0, nullptr, nullptr}; }
// Both limits belong to the range.
constexpr board_takes Number(long min, long max) { return board_takes{BOARD_NUMBER, min, max, 0, nullptr, nullptr}; }
// The limits hold for each entry, and count is the largest number of entries, not a required one.
constexpr board_takes Numbers(unsigned count, long min, long max) {
  return board_takes{BOARD_NUMBERS, min, max, count, nullptr, nullptr};
}
// The range stays 0 to 0 and is not looked at: a list in the only field takes its place in
// number_taken.
constexpr board_takes OneOf(const char* only) { return board_takes{BOARD_NUMBER, 0, 0, 0, only, nullptr}; }
// Here the only field holds the description shown in messages, not a list of numbers; the check
// function alone decides.
constexpr board_takes Form(const char* form, bool (*check)(const std::string&)) {
  return board_takes{BOARD_FORM, 0, 0, 0, form, check};
}
const char kFaultsForm[] = "KIND:ADDRESS=FAULT entries, comma-separated";
const char kTemperaturesForm[] = "mlc:ADDRESS=VALUE and module:ADDRESS=LEVEL entries, comma-separated";

// Rows are written to a new board.txt in this order. A null default leaves the key unset and out
// of that file, while "" is a default that is written, with nothing after the equals sign.
// Defaults are stored without a check, so each must be a value its own row takes, or the next
// start reports it. A meaning must hold no line break, since only its first line would be a
// comment, and a default no '#', where the loader cuts the line.
const board_key kKeys[] = {
    {kBoard, "address_switch", "1",
     "address switch 0-255, read by the monitor: 254 factory reset, 249 new identity, 0 test pattern and the debug "
     "console on serial port 1, 255 protocol security off; also the controller's K27 address", Number(0, 255)},
    {kBoard, "board_type", "0",
     "low four bits of the board register 0xF0000000 (with the sign type AUTO of CONFIG.XML they choose the colours "
     "and the display-logic image)", Number(0, 15)},
    {kBoard, "module_type_register", "0x0000", "16-bit value of the board register 0xF0200004", Number(0, 0xFFFF)},
    {kBoard, "direct_light", "512", "direct light sensor reading, 16-bit value of the board register 0xF0200006",
     Number(0, 0xFFFF)},
    {kBoard, "board_temperature", "25", "on-board temperature in degrees C, as the monitor reads it",
     Number(-128, 127)},
    {kBoard, "data_relocation", "1", "data relocation (MSR[DR]) as the monitor hands over; 0: the network stays down",
     Number(0, 1)},
    {kBoard, "monitor_version", nullptr,
     "version text of the factory boot monitor (e.g. \"Nov 11 2013 @ 08:00:00, R7 boot monitor 4.12\"); unset: the "
     "monitor's own", Text()},

    {kClocks, "mains_hz", "50", "mains line frequency: 50, 60 or 0 (no mains signal)", OneOf("0, 50, 60")},
    {kClocks, "fit_hz", "3960", "fixed-interval timer rate (the display's step clock)", Number(1, 1000000)},
    {kClocks, "fit_batch", "33", "fixed-interval periods handled per kernel event", Number(1, 1000000)},
    {kClocks, "clock_tick_hz", "100", "clock-tick line rate (interrupt 0x40); 0: not driven", Number(0, 1000000)},
    {kClocks, "frequency_count_hz", "0", "frequency-count line rate (interrupt 0x02); 0: not driven",
     Number(0, 1000000)},
    {kClocks, "uart_clock_hz", "11059200", "UART reference clock (baud = clock / 16 / divisor)",
     Number(16, 1000000000)},
    {kClocks, "clock_zone", "-360",
     "zone of the board clock, in minutes east of GMT: a new board clock (rtc.txt missing) starts at the host's "
     "time in that zone's standard time; give CONFIG.XML's zone (TIME zn) the same value", Number(-1440, 1440)},

    {kSign, "memory_map_code", "0",
     "display-logic memory-map code (0: 3 bytes a pixel; 1-5: row bands; 6-8: none); sign.png is drawn by it",
     Number(0, 8)},
    {kSign, "link_logic", "1", "1 when the module-link logic is fitted (it identifies itself to the display)",
     Number(0, 1)},
    {kSign, "video_signal", "0", "1 when a video signal reaches the video input", Number(0, 1)},
    {kSign, "edid_writable", "1", "1 when the video input's EDID memory takes writes (its bytes: edid.bin)",
     Number(0, 1)},

    {kLink, "link_reply_delay", "1", "ticks before a module-link device's diagnostic reply can be read",
     Number(0, 0xFFFF)},
    {kLink, "link_port0_mlcs", "1",
     "MLCs on module-link port 0 (the default devices are those of the built-in translation table of a 64 x 256 "
     "sign of two faces; the factory configuration's one face leaves the port off)", Number(0, 256)},
    {kLink, "link_port0_modules_per_output", "16,16,16,16", "modules on each of an MLC's 8 outputs, comma-separated",
     Numbers(8, 0, 0xFFFF)},
    {kLink, "link_port0_pixels_per_line", "2048,2048,2048,2048,2048,2048,2048,2048",
     "pixels on each of an MLC's 16 data lines, comma-separated", Numbers(16, 0, 0xFFFF)},
    {kLink, "link_port0_isacs_per_mlc", "0", "ISACs behind each MLC", Number(0, 256)},
    {kLink, "link_port0_pixel_drivers", "0", "pixel drivers on the port", Number(0, 256)},
    {kLink, "link_port0_nodes_per_output", "0", "nodes on each of a pixel driver's 8 outputs, comma-separated",
     Numbers(8, 0, 0xFFFF)},
    {kLink, "link_port0_logic_cards", "0", "logic cards on the port", Number(0, 256)},
    {kLink, "link_port0_repeaters", "0", "repeater cards on the port", Number(0, 256)},
    {kLink, "link_port0_panels", "0", "panel controllers on the port", Number(0, 256)},
    {kLink, "link_port0_old_format", "0", "1: the port's MLCs answer in the old reply format", Number(0, 1)},
    {kLink, "link_port0_faults", "",
     "faults of devices of port 0: KIND logic_card, panel, mlc, pixel_driver, "
     "repeater, module or isac; FAULT silent (no reply), crc (CRC error), health (health-flag error), "
     "wrong_address, wrong_type, wrong_length, long (a reply longer than its record), read_locked (reads answer "
     "locked) or locked (ignores the unlock code, so refuses writes); e.g. mlc:0=locked, module:5=silent",
     Form(kFaultsForm, r7board::link_faults_taken)},
    {kLink, "link_port0_temperatures", "",
     "temperatures of devices of port 0: VALUE the MLC's internal temperature word (0-65535), LEVEL a module's "
     "thermal level (0-15); e.g. mlc:0=80, module:3=12",
     Form(kTemperaturesForm, r7board::link_temperatures_taken)},
    {kLink, "link_port1_mlcs", "0", "MLCs on module-link port 1", Number(0, 256)},
    {kLink, "link_port1_modules_per_output", "0", "as link_port0_modules_per_output, for port 1",
     Numbers(8, 0, 0xFFFF)},
    {kLink, "link_port1_pixels_per_line", "0", "as link_port0_pixels_per_line, for port 1", Numbers(16, 0, 0xFFFF)},
    {kLink, "link_port1_isacs_per_mlc", "0", "as link_port0_isacs_per_mlc, for port 1", Number(0, 256)},
    {kLink, "link_port1_pixel_drivers", "0", "as link_port0_pixel_drivers, for port 1", Number(0, 256)},
    {kLink, "link_port1_nodes_per_output", "0", "as link_port0_nodes_per_output, for port 1", Numbers(8, 0, 0xFFFF)},
    {kLink, "link_port1_logic_cards", "0", "as link_port0_logic_cards, for port 1", Number(0, 256)},
    {kLink, "link_port1_repeaters", "0", "as link_port0_repeaters, for port 1", Number(0, 256)},
    {kLink, "link_port1_panels", "0", "as link_port0_panels, for port 1", Number(0, 256)},
    {kLink, "link_port1_old_format", "0", "as link_port0_old_format, for port 1", Number(0, 1)},
    {kLink, "link_port1_faults", "", "as link_port0_faults, for port 1", Form(kFaultsForm, r7board::link_faults_taken)},
    {kLink, "link_port1_temperatures", "", "as link_port0_temperatures, for port 1",
     Form(kTemperaturesForm, r7board::link_temperatures_taken)},

    {kGrid, "module_grid", "none",
     "the display line's module grid: modules of that id from row 0, column 0 (e.g. 0x60 2x20), or none",
     Form("ID ROWSxCOLUMNS: an id from 0 to 255, 1 to 8 rows, 1 to 32 columns; or none", module_grid_taken)},
    {kGrid, "module_grid_revision", "1", "revision of every module of the grid (0-3)", Number(0, 3)},
    {kGrid, "module_grid_temperature", "0", "temperature level of every module of the grid (0-15)", Number(0, 15)},
    {kGrid, "module_lines", "none",
     "2x14 module lines: OUTPUTS lines from output 0, each of MODULES modules of that id code (e.g. 6 12 4), or none",
     Form("ID_CODE MODULES OUTPUTS: two numbers from 0 to 255, one from 1 to 8; or none", module_lines_taken)},

    {kCan, "can_light_sensor", "1", "1 when the CAN light sensor (0x42002) is present", Number(0, 1)},
    {kCan, "can_light_reading", "1000", "its 16-bit reading", Number(0, 0xFFFF)},
    {kCan, "can_light_ident_a", "1", "its first identification value", Number(0, 0xFFFF)},
    {kCan, "can_light_ident_b", "1", "its second identification value", Number(0, 0xFFFF)},
    {kCan, "can_temperature_sensor", "1", "1 when the CAN temperature sensor (0x42101) is present", Number(0, 1)},
    {kCan, "can_temperature", "22", "its reading in degrees C (signed)", Number(-128, 127)},
    {kCan, "can_temperature_ident_a", "1", "its first identification value", Number(0, 0xFFFF)},
    {kCan, "can_temperature_ident_b", "1", "its second identification value", Number(0, 0xFFFF)},
    {kCan, "can_humidity_sensor", "0", "1 when the CAN humidity sensor (0x42901) is present", Number(0, 1)},
    {kCan, "can_humidity", "40", "its reading in percent", Number(0, 100)},
    {kCan, "can_humidity_tenths", "0", "the tenths of its reading", Number(0, 9)},
    {kCan, "can_humidity_ident_a", "1", "its first identification value", Number(0, 0xFFFF)},
    {kCan, "can_humidity_ident_b", "1", "its second identification value", Number(0, 0xFFFF)},
    {kCan, "can_gps", "0", "1 when the CAN GPS receiver (0x42801) is present (it sends the board clock's time)",
     Number(0, 1)},
    {kCan, "can_gps_ident_a", "1", "its first identification value", Number(0, 0xFFFF)},
    {kCan, "can_gps_ident_b", "1", "its second identification value", Number(0, 0xFFFF)},
    {kCan, "can_dcio", "0", "1 when the CAN DCIO input board (0x4222F) is present", Number(0, 1)},
    {kCan, "can_dcio_inputs", "0", "its inputs: bit 0 input 1, bit 1 input 2", Number(0, 3)},
    {kCan, "can_dcio_ident_a", "1", "its first identification value", Number(0, 0xFFFF)},
    {kCan, "can_dcio_ident_b", "1", "its second identification value", Number(0, 0xFFFF)},

    {kCard, "sd_card", "1",
     "1 when a card is in the slot (r7sim --card none empties it for one run; a new folder made with it gets 0)",
     Number(0, 1)},
    {kCard, "sd_card_size", "512", "size in MB of a new card image: from 2048 on a 2 GB card, else 512 MB",
     Number(1, 0x7FFFFFFF)},
    {kCard, "sd_read_faults", nullptr,
     "a card read error, for tests: each sector from SECTOR to LAST (absolute sectors of sdcard.img, the master "
     "boot record's sector 0; LAST left out: SECTOR alone) fails its first COUNT reads in each start of the "
     "firmware with a bad data CRC, as a failing card reports it; the card driver tries a read 5 times, so COUNT "
     "5 fails one read of the file system, a large COUNT every read (e.g. 4096-4099:1000); unset: every read "
     "succeeds",
     Form("SECTOR[-LAST]:COUNT entries, comma-separated", r7board::sd_read_faults_taken)},

    {kEnet, "enet_phy", "1", "1 when the PHY answers on the management bus; 0: no PHY", Number(0, 1)},
    {kEnet, "enet_mac_stuck", "0", "1: the MAC never leaves its soft reset", Number(0, 1)},
    {kEnet, "enet_partner", "0x01E1", "the link partner's abilities, as PHY register 5 shows them",
     Number(0, 0xFFFF)},
    {kEnet, "enet_remote_fault", "0", "1: the link partner reports a remote fault", Number(0, 1)},
    {kEnet, "enet_cable", "1", "1 when the cable is in at power-on", Number(0, 1)},
    {kEnet, "enet_hosts", nullptr,
     "hosts on the link that answer ARP and announce themselves (e.g. 192.168.1.1 02:00:00:00:00:01)",
     Form("ADDRESS MAC entries, comma-separated", r7board::enet_hosts_taken)},

    {kNet, "dhcp_server", nullptr,
     "the DHCP server the controller's client speaks to (e.g. 127.0.0.1:6767); unset: nobody answers",
     Form("ADDRESS:PORT, or ADDRESS alone for port 67", dhcp_server_taken)},
    {kNet, "net_remote_ports", nullptr,
     "remote ports the controller reaches at another host port: PORT:HOSTPORT for every address, "
     "ADDRESS:PORT:HOSTPORT for that address only (it comes first) (e.g. 80:18081, "
     "127.0.0.3:80:18082: the services a hosts line puts on 127.0.0.3 are reached at 127.0.0.3:18082, every "
     "other at port 18081 of its own address)",
     Form("[ADDRESS:]PORT:HOSTPORT entries, comma-separated", remote_ports_taken)},
};

const unsigned kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The values in force. A key missing here is unset, which is different from one holding an empty
// text.
std::map<std::string, std::string> g_config;

const board_key* find_key(const char* key) {
  // Names must match exactly, including case.
  for (const board_key& k : kKeys)
    if (strcmp(k.key, key) == 0) return &k;
  return nullptr;
}

// Every key read or set must stand in the table, so that docs/board.md lists
// every key there is.
bool known(const char* key) {
  // When the fault handler returns, the false result makes the callers treat the key as unset or
  // leave the map untouched.
  if (key != nullptr && find_key(key) != nullptr) return true;
  board_fault("board description: key \"%s\" is not in the board's key table (board_config.cpp)",
              key ? key : "(null)");
  return false;
}

// Carriage returns count as blanks, which matters because the file is read in binary mode: lines
// ending in CR LF work as well.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  // For "  a b " the ends are 2 and 4, so three characters remain and the inner blank is kept.
  return s.substr(b, e - b + 1);
}

}  // namespace

// Takes decimal or 0x numbers with an optional minus sign. The base is set here and not left to
// the library, so a leading zero does not mean octal: "010" is 10. The output is written only on
// success.
bool r7board::parse_number(const std::string& text, long& value) {
  const char* p = text.c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // strtoull would itself skip blanks and take a sign, so "- 5" or "--5" is stopped here by
  // requiring a digit first.
  if (base == 16 ? !isxdigit((unsigned char)*p) : !isdigit((unsigned char)*p)) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(p, &end, base);
  // Comparing with the end of the whole string refuses trailing text such as "12a" and also text
  // with a NUL inside. The limit of LONG_MAX keeps the negation below from overflowing, at the
  // price of refusing the one lowest long.
  if (errno != 0 || end != text.c_str() + text.size() || v > (unsigned long long)LONG_MAX) return false;
  value = negative ? -(long)v : (long)v;
  return true;
}

namespace {

using r7board::parse_number;

// Text of the file as a message shows it: bytes that are not printable as
// \xNN, a long text cut.
std::string shown(const std::string& text) {
  const size_t kLongest = 80;
  std::string out;
  for (size_t i = 0; i < text.size() && i < kLongest; ++i) {
    // Unsigned, because a negative char would be widened and print as eight hex digits, too long
    // for the array.
    const unsigned char c = (unsigned char)text[i];
    if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
    } else {
      // Room for a backslash, an x, two digits and the terminator.
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  // The limit counts bytes of the source text, so the escaped result may be up to four times as
  // long.
  if (text.size() > kLongest) out += "...";
  return out;
}

// The entries of a comma-separated list, each without the blanks around it.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    // Empty entries are kept: "1,,2" gives three entries and an empty text gives one. The number
    // check then refuses them, so a forgotten number is reported instead of moving the later ones
    // up.
    out.push_back(trim(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

bool number_taken(const board_takes& t, const std::string& text) {
  long v = 0;
  if (!parse_number(text, v)) return false;
  if (t.only == nullptr) return v >= t.min && v <= t.max;
  long allowed = 0;
  // The allowed values are compared as numbers, not as text, so 0x32 passes for a key that lists
  // 50.
  for (const std::string& entry : split_list(t.only))
    if (parse_number(entry, allowed) && allowed == v) return true;
  return false;
}

// Whether a value is one the key takes.
bool value_taken(const board_key& k, const std::string& value) {
  switch (k.takes.kind) {
    case BOARD_NUMBER:
      return number_taken(k.takes, value);
    case BOARD_NUMBERS: {
      const std::vector<std::string> entries = split_list(value);
      // Fewer entries than the key can hold are fine; only a surplus is refused.
      if (entries.size() > k.takes.count) return false;
      for (const std::string& e : entries)
        if (!number_taken(k.takes, e)) return false;
      return true;
    }
    case BOARD_FORM:
      return k.takes.check(value);
    // Plain text keys take anything, an empty value included.
    default:
      return true;
  }
}

// A new description: every key that has a default, with its meaning, by group.
int write_defaults(const std::string& path) {
  // Opening for writing empties an existing file, so this may be called only when there is none,
  // as board_load_description makes sure.
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return -1;
  fprintf(f, "# Board description of the simulated controller board.\n"
             "# key = value; '#' starts a comment.  Read at every start.\n"
             "# Every key, with its default and meaning: docs/board.md.\n");
  const char* group = nullptr;
  for (const board_key& k : kKeys) {
    // Keys without a default are left out; writing them with an empty value would set them.
    if (k.value == nullptr) continue;
    if (group == nullptr || strcmp(group, k.group) != 0) fprintf(f, "\n# ---- %s ----\n", k.group);
    group = k.group;
    fprintf(f, "# %s\n%s = %s\n", k.meaning, k.key, k.value);
  }
  // The error state must be read before fclose ends the stream. The fclose result counts too,
  // because buffered text may reach the disk only then and fail on a full one.
  int bad = ferror(f);
  if (fclose(f) != 0 || bad) return -1;
  return 0;
}

}  // namespace

std::string board_takes_text(const board_takes& t) {
  if (t.kind == BOARD_TEXT) return "text";
  // Must come before the test of the only field below, which for a form holds the description and
  // not a list of numbers.
  if (t.kind == BOARD_FORM) return t.only;
  if (t.only != nullptr) return std::string("one of ") + t.only;
  if (t.kind == BOARD_NUMBER && t.min == 0 && t.max == 1) return "0 or 1";
  const std::string range = "from " + std::to_string(t.min) + " to " + std::to_string(t.max);
  // For eight numbers from 0 to 65535 this gives "up to 8 numbers from 0 to 65535,
  // comma-separated".
  if (t.kind == BOARD_NUMBERS) return "up to " + std::to_string(t.count) + " numbers " + range + ", comma-separated";
  return "a number " + range;
}

// Hands out the table itself, not a copy; count may be null.
const board_key* board_keys(unsigned* count) {
  if (count) *count = kKeyCount;
  return kKeys;
}

void board_description_defaults(void) {
  // Also drops values set through board_config_set, including those of keys that have no default.
  g_config.clear();
  for (const board_key& k : kKeys)
    if (k.value != nullptr) g_config[k.key] = k.value;
}

// Starts from the defaults and lets the file's lines replace them one at a time, so keys missing
// from the file keep their defaults. Bad lines are reported on stderr and skipped; -1 is returned
// only when the folder or the file cannot be created, opened or written.
int board_load_description(const char* folder) {
  board_description_defaults();
  std::string dir = folder ? folder : ".";
  // Creates the last folder of the path only, so its parent must exist. A folder that is already
  // there is the normal case.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  std::string path = dir + "/board.txt";
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    // Only a missing file is replaced by a new one. Any other failure, such as missing read
    // permission, must not lead to writing defaults over a description somebody edited.
    if (errno != ENOENT) return -1;
    // The new file holds just what the map already has, so it is not read back.
    return write_defaults(path);
  }
  fclose(f);
  std::ifstream in(path, std::ios::binary);
  std::map<std::string, unsigned> given;  // key -> the line that gave it
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    const std::string at = "board description " + path + " line " + std::to_string(number) + ": ";
    std::string text = line;
    size_t hash = text.find('#');
    // The cut is made at the first '#' wherever it stands, so no value can contain one.
    if (hash != std::string::npos) text.erase(hash);
    // The first equals sign divides the line; further ones belong to the value.
    size_t eq = text.find('=');
    // A NUL byte ends the text that a key or value can be: such a line is
    // binary, not key = value.
    if (eq == std::string::npos || trim(text.substr(0, eq)).empty() || text.find('\0') != std::string::npos) {
      // Blank lines and lines with only a comment also end up here and are passed over without a
      // message.
      if (!trim(text).empty())
        fprintf(stderr, "%s\"%s\" is not key = value (docs/board.md lists the keys); ignored\n", at.c_str(),
                shown(trim(text)).c_str());
      continue;
    }
    std::string key = trim(text.substr(0, eq));
    std::string value = trim(text.substr(eq + 1));
    const board_key* k = find_key(key.c_str());
    if (k == nullptr) {
      fprintf(stderr, "%s\"%s\" is not a key (docs/board.md lists them); ignored\n", at.c_str(), shown(key).c_str());
      continue;
    }
    auto earlier = given.find(key);
    // Only a warning: the line is still handled and replaces what the earlier one set.
    if (earlier != given.end())
      fprintf(stderr, "%s%s is given again (first on line %u); this line counts\n", at.c_str(), key.c_str(),
              earlier->second);
    given[key] = number;
    // Checked on loading, so that a mistake is reported with its line number and not met later by
    // whichever model reads the key.
    if (!value_taken(*k, value)) {
      const std::string kept =
          k->value && *k->value ? "the default " + std::string(k->value) + " kept" : "left unset";
      fprintf(stderr, "%s%s = \"%s\" is not %s; %s\n", at.c_str(), key.c_str(), shown(value).c_str(),
              board_takes_text(k->takes).c_str(), kept.c_str());
      // The default is put back explicitly because an earlier line may have changed it: after
      // mains_hz = 60, a line mains_hz = 55 is refused and leaves 50, not 60.
      if (k->value) g_config[key] = k->value;
      else g_config.erase(key);
      continue;
    }
    g_config[key] = value;
  }
  return 0;
}

// Null means unset. The pointer leads into the stored string, so it lasts only until that key is
// set again or the description is reloaded; copy the text to keep it longer.
const char* board_config_text(const char* key) {
  if (!known(key)) return nullptr;
  auto it = g_config.find(key);
  return it == g_config.end() ? nullptr : it->second.c_str();
}

// The fallback serves an unset key as well as a text that is not a number. The row's range is not
// applied here, so a value set by board_config_set may lie outside it.
long board_config_int(const char* key, long fallback) {
  const char* text = board_config_text(key);
  long v = 0;
  return text != nullptr && parse_number(text, v) ? v : fallback;
}

std::vector<long> board_config_numbers(const char* key) {
  std::vector<long> out;
  const char* text = board_config_text(key);
  long v = 0;
  if (text != nullptr)
    for (const std::string& entry : split_list(text)) {
      // Stops at the first entry that is not a number and keeps those before it: "16,x,8" gives
      // just 16. The result can be shorter than the key's count, so callers must check its size
      // before indexing.
      if (!parse_number(entry, v)) break;
      out.push_back(v);
    }
  return out;
}

void board_config_set(const char* key, const char* value) {
  // The value is stored without the check that file lines go through. A null value becomes an
  // empty text; it does not unset the key.
  if (known(key)) g_config[key] = value ? value : "";
}

namespace {

// A decimal number of digits only, from min to max.
bool decimal(const std::string& text, unsigned long min, unsigned long max, unsigned long& value) {
  // The limit of ten digits is ample for the callers' largest bound, 65535. Signs, blanks and hex
  // are refused, while leading zeros are allowed and still read as decimal.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = strtoul(text.c_str(), nullptr, 10);
  return value >= min && value <= max;
}

// A.B.C.D, each part from 0 to 255, in host order.
bool dotted(const std::string& text, uint32_t& address) {
  address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    // The first three parts must end in a dot and the fourth runs to the end of the text, so
    // "1.2.3" fails for want of a dot and "1.2.3.4.5" fails on the part "4.5".
    const size_t dot = part < 3 ? text.find('.', at) : text.size();
    unsigned long byte = 0;
    if (dot == std::string::npos || !decimal(text.substr(at, dot - at), 0, 255, byte)) return false;
    address = address << 8 | (uint32_t)byte;
    at = dot + 1;
  }
  return true;
}

bool port_number(const std::string& text, unsigned& port) {
  unsigned long value = 0;
  // Port 0 is refused, and the output keeps its former value on failure.
  if (!decimal(text, 1, 65535, value)) return false;
  port = (unsigned)value;
  return true;
}

}  // namespace

bool board_parse_dhcp_server(const std::string& text, uint32_t& address, unsigned& port) {
  const size_t colon = text.find(':');
  port = 67;
  return dotted(text.substr(0, colon), address) &&
         (colon == std::string::npos || port_number(text.substr(colon + 1), port));
}

bool board_parse_remote_port(const std::string& entry, uint32_t& address, unsigned& port, unsigned& hostPort) {
  const size_t last = entry.rfind(':');
  // A colon at position 0 has no port before it, and last - 1 below would wrap around.
  if (last == std::string::npos || last == 0) return false;
  const size_t first = entry.rfind(':', last - 1);
  address = 0;
  if (first != std::string::npos && (!dotted(entry.substr(0, first), address) || address == 0)) return false;
  const size_t from = first == std::string::npos ? 0 : first + 1;
  return port_number(entry.substr(from, last - from), port) && port_number(entry.substr(last + 1), hostPort);
}

// Unlike split_list, a run of separators counts as one and empty entries never appear: "a,, b"
// gives a and b, and an empty text gives no entries.
std::vector<std::string> r7board::split_at(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  size_t at = text.find_first_not_of(separators);
  while (at != std::string::npos) {
    const size_t end = text.find_first_of(separators, at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // After the last entry the search starts at the end of the text, finds nothing and ends the
    // loop.
    at = text.find_first_not_of(separators, end == std::string::npos ? text.size() : end);
  }
  return out;
}

std::vector<std::string> board_remote_port_entries(const std::string& text) {
  // Blanks separate entries just as commas do, so "80:18081 81:18082" is two entries.
  return r7board::split_at(text, ", ");
}
