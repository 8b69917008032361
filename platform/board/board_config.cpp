// The board description: a text file "board.txt" in the board folder that
// says how this board is built (address switch, sign and module size,
// peripherals present and their readings, clocks, mains frequency).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "board_internal.h"

namespace {

struct Default {
  const char* key;
  const char* value;
  const char* comment;
};

const Default kDefaults[] = {
    {"address_switch", "1", "address switch 0-255 (254 factory reset, 249 new identity, 0 test pattern)"},
    {"sign_height", "64", "sign size in pixels"},
    {"sign_width", "256", nullptr},
    {"module_height", "16", "module size in pixels"},
    {"module_width", "16", nullptr},
    {"board_type", "0", "low four bits of the board register 0xF0000000"},
    {"module_type_register", "0x0000", "board register 0xF0200004"},
    {"memory_map_code", "0", "display logic memory-map code (0: 3 bytes a pixel; 1-5 row bands; 6-8 none)"},
    {"link_logic", "1", "1 when the module-link logic is fitted"},
    {"link_port0_mlcs", "1",
     "devices of module-link port 0 (link_port1_* likewise, none by default): by default those of the\n"
     "# built-in translation table of a 64 x 256 sign of two faces (CONFIG.XML fc=\"2\"; the factory\n"
     "# configuration's one face leaves the port off); MLCs, modules on each\n"
     "# MLC output, pixels on each data line, ISACs per MLC, pixel drivers with their node counts,\n"
     "# logic cards, repeater cards, panel controllers; old_format 1: MLCs of the old reply format"},
    {"link_port0_modules_per_output", "16,16,16,16", nullptr},
    {"link_port0_pixels_per_line", "2048,2048,2048,2048,2048,2048,2048,2048", nullptr},
    {"link_port0_isacs_per_mlc", "0", nullptr},
    {"link_port0_pixel_drivers", "0", nullptr},
    {"link_port0_nodes_per_output", "0", nullptr},
    {"link_port0_logic_cards", "0", nullptr},
    {"link_port0_repeaters", "0", nullptr},
    {"link_port0_panels", "0", nullptr},
    {"link_port0_old_format", "0", nullptr},
    {"link_port0_faults", "",
     "faults of devices of port 0 (link_port1_* likewise), KIND:ADDRESS=FAULT, ...: KIND logic_card,\n"
     "# panel, mlc, pixel_driver, repeater, module or isac; FAULT silent (no reply), crc (CRC error),\n"
     "# health (health-flag error), wrong_address, wrong_type, wrong_length, long (a reply longer than\n"
     "# its record), read_locked (reads answer locked) or locked (ignores the unlock code, so refuses\n"
     "# writes); e.g. mlc:0=locked, module:5=silent"},
    {"link_port0_temperatures", "",
     "temperatures of devices of port 0: mlc:ADDRESS=VALUE (the MLC's internal temperature word),\n"
     "# module:ADDRESS=LEVEL (a module's thermal level, 0-15); e.g. mlc:0=80, module:3=12"},
    {"link_reply_delay", "1", "ticks before a module-link device's diagnostic reply can be read"},
    {"module_grid", "none", "display line's module grid: ID ROWSxCOLUMNS from row 0, column 0 (e.g. 0x60 2x20), or none"},
    {"module_grid_revision", "1", nullptr},
    {"module_grid_temperature", "0", nullptr},
    {"module_lines", "none", "2x14 module lines: ID_CODE MODULES OUTPUTS (e.g. 6 12 4), or none"},
    {"video_signal", "0", "1 when a video signal reaches the video input"},
    {"direct_light", "512", "direct light sensor reading, board register 0xF0200006"},
    {"mains_hz", "50", "mains line frequency: 50, 60 or 0 (no mains signal)"},
    {"fit_hz", "3960", "fixed-interval timer"},
    {"fit_batch", "33", "fixed-interval periods handled per kernel event"},
    {"clock_tick_hz", "100", "clock-tick line (interrupt 0x40); 0: not driven"},
    {"frequency_count_hz", "0", "frequency-count line (interrupt 0x02); 0: not driven"},
    {"uart_clock_hz", "11059200", "UART reference clock"},
    {"board_temperature", "25", "on-board temperature, degrees C"},
    {"can_light_sensor", "1", "CAN peripherals present (1) or not (0), and their readings"},
    {"can_light_reading", "1000", nullptr},
    {"can_temperature_sensor", "1", nullptr},
    {"can_temperature", "22", nullptr},
    {"can_humidity_sensor", "0", nullptr},
    {"can_humidity", "40", nullptr},
    {"can_gps", "0", nullptr},
    {"can_dcio", "0", nullptr},
    {"edid_writable", "1", "1 when the video input's EDID memory takes writes (its bytes: edid.bin)"},
    {"sd_card", "1", "1 when a card is in the slot"},
    {"data_relocation", "1", "data relocation (MSR[DR]) as the monitor hands over; 0: the network stays down"},
};

std::map<std::string, std::string> g_config;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

int write_defaults(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return -1;
  fprintf(f, "# Board description of the simulated controller board.\n"
             "# key = value; '#' starts a comment.  Read at every start.\n");
  for (const Default& d : kDefaults) {
    if (d.comment) fprintf(f, "\n# %s\n", d.comment);
    fprintf(f, "%s = %s\n", d.key, d.value);
  }
  int bad = ferror(f);
  if (fclose(f) != 0 || bad) return -1;
  return 0;
}

}  // namespace

void board_description_defaults(void) {
  g_config.clear();
  for (const Default& d : kDefaults) g_config[d.key] = d.value;
}

int board_load_description(const char* folder) {
  board_description_defaults();
  std::string dir = folder ? folder : ".";
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  std::string path = dir + "/board.txt";
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    if (errno != ENOENT) return -1;
    return write_defaults(path);
  }
  char line[512];
  while (fgets(line, sizeof line, f)) {
    std::string text = line;
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(text.substr(0, eq));
    std::string value = trim(text.substr(eq + 1));
    if (!key.empty()) g_config[key] = value;
  }
  fclose(f);
  return 0;
}

const char* board_config_text(const char* key) {
  auto it = g_config.find(key);
  return it == g_config.end() ? nullptr : it->second.c_str();
}

long board_config_int(const char* key, long fallback) {
  const char* text = board_config_text(key);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long v = strtol(text, &end, 0);
  return (end && *end == '\0') ? v : fallback;
}

void board_config_set(const char* key, const char* value) { g_config[key] = value ? value : ""; }
