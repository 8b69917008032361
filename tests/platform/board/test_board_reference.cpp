// The board description's reference: docs/board.md lists exactly the keys of
// the board's key table, with their defaults and meanings (its table part is
// written from the key table), and keys outside the table are refused.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "board_fixture.h"

namespace {

const char kMarker[] = "<!-- Below: written from the key table in platform/board/board_config.cpp";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The table part of docs/board.md, from the key table.
std::string reference() {
  unsigned count = 0;
  const board_key* keys = board_keys(&count);
  std::string out = std::string(kMarker) +
                    "; tests/platform/board/test_board_reference.cpp checks it. Change the table, not the text "
                    "below. -->\n";
  const char* group = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    const board_key& k = keys[i];
    if (group == nullptr || std::string(group) != k.group) {
      out += std::string("\n## ") + k.group + "\n\n| Key | Default | Takes | Meaning |\n|---|---|---|---|\n";
      group = k.group;
    }
    const std::string value = !k.value ? "(unset)" : *k.value ? "`" + std::string(k.value) + "`" : "(none)";
    out += std::string("| `") + k.key + "` | " + value + " | " + board_takes_text(k.takes) + " | " + k.meaning +
           " |\n";
  }
  return out;
}

// Keys named in the first column of the document's tables.
std::set<std::string> document_keys(const std::string& text) {
  std::set<std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 3, "| `") == 0) keys.insert(line.substr(3, line.find('`', 3) - 3));
  return keys;
}

}  // namespace

TEST(BoardReference, DocumentListsEveryKeyOfTheTable) {
  const std::string path = std::string(R7_SOURCE_DIR) + "/docs/board.md";
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty()) << path;
  const size_t at = text.find(kMarker);
  ASSERT_NE(std::string::npos, at) << path << " has no line \"" << kMarker << "\"";
  const std::string expected = text.substr(0, at) + reference();
  if (expected == text) return;

  unsigned count = 0;
  const board_key* keys = board_keys(&count);
  std::set<std::string> table;
  for (unsigned i = 0; i < count; ++i) table.insert(keys[i].key);
  const std::set<std::string> documented = document_keys(text.substr(at));
  std::string onlyTable, onlyDocument;
  for (const std::string& k : table)
    if (!documented.count(k)) onlyTable += " " + k;
  for (const std::string& k : documented)
    if (!table.count(k)) onlyDocument += " " + k;
  char cwd[4096] = "";
  const std::string written = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/board.md";
  std::ofstream(written) << expected;
  ADD_FAILURE() << "docs/board.md differs from the key table.\n  keys only in the table:" << onlyTable
                << "\n  keys only in docs/board.md:" << onlyDocument << "\n  the document as the table writes it: "
                << written << " (cp " << written << " " << path << ")";
}

TEST_F(BoardTest, KeysOutsideTheTableAreRefused) {
  // Every key of the table reads; its default where it has one.
  unsigned count = 0;
  const board_key* keys = board_keys(&count);
  ASSERT_GT(count, 60u);
  std::set<std::string> seen;
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_TRUE(seen.insert(keys[i].key).second) << "twice in the table: " << keys[i].key;
    const char* value = board_config_text(keys[i].key);
    if (keys[i].value == nullptr) {
      EXPECT_EQ(nullptr, value) << keys[i].key;
    } else if (std::string(keys[i].key) != "clock_tick_hz") {  // the fixture's
      ASSERT_NE(nullptr, value) << keys[i].key;
      EXPECT_STREQ(keys[i].value, value) << keys[i].key;
    }
  }
  EXPECT_TRUE(faults.empty());

  // A key read or set that the table lacks is a fault, and nothing is kept.
  EXPECT_EQ(nullptr, board_config_text("sign_widht"));
  EXPECT_EQ(7, board_config_int("no_such_key", 7));
  board_config_set("no_such_key", "1");
  EXPECT_EQ(3u, faults.size());
  for (const std::string& f : faults) EXPECT_NE(std::string::npos, f.find("not in the board's key table")) << f;
}

TEST_F(BoardTest, DescriptionFileKeysOutsideTheTableAreIgnored) {
  char tmpl[] = "/tmp/r7board.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  // A misspelt key, a line that is not key = value (binary bytes among
  // them, a NUL first) and a key given again are each said with their line
  // and left out (the later of two lines counts); blank lines and comments
  // are not; the other lines are read.
  std::ofstream(dir + "/board.txt", std::ios::binary)
      << "sign_width = 512\nmains_hz = 50\nfit_hz 1000\n= 7\n\n  # a comment\n"
      << std::string("\0\x01\xFE\xFF\x7F tail\n", 11) << "mains_hz = 60\nuart_clock_hz = 1843200\n";
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, board_load_description(dir.c_str()));
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, warning.find("line 1: \"sign_width\" is not a key (docs/board.md lists them)"))
      << warning;
  EXPECT_NE(std::string::npos, warning.find("line 3: \"fit_hz 1000\" is not key = value")) << warning;
  EXPECT_NE(std::string::npos, warning.find("line 4: \"= 7\" is not key = value")) << warning;
  EXPECT_NE(std::string::npos, warning.find("line 7: \"\\x00\\x01\\xFE\\xFF\\x7F tail\" is not key = value"))
      << warning;
  EXPECT_NE(std::string::npos, warning.find("line 8: mains_hz is given again (first on line 2)")) << warning;
  EXPECT_EQ(5, std::count(warning.begin(), warning.end(), '\n')) << warning;
  EXPECT_EQ(60, board_config_int("mains_hz", 0));
  EXPECT_EQ(3960, board_config_int("fit_hz", 0));
  EXPECT_EQ(1843200, board_config_int("uart_clock_hz", 0));
  EXPECT_TRUE(faults.empty());
  EXPECT_EQ(0, system(("rm -rf " + dir).c_str()));
}

// A value that is not what its key takes (not a number, out of range, not one
// of the values named, a list too long or with a gap, text without its key's
// form) is said on one line that names the key and what it takes, and the key
// keeps its default (or stays unset); numbers as the document describes them
// (decimal, 0x hexadecimal, a sign) and text in its key's form are read as
// written.  A new board.txt, written from the defaults, reads back without a
// word: every default is what its own key takes.
TEST_F(BoardTest, DescriptionValuesAKeyDoesNotTakeKeepTheDefault) {
  char tmpl[] = "/tmp/r7board.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  auto load = [&](const std::string& text) {
    if (!text.empty()) std::ofstream(dir + "/board.txt") << text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, board_load_description(dir.c_str()));
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ("", load(""));  // writes the defaults
  EXPECT_EQ("", load(""));  // and reads them

  const struct {
    const char* key;
    const char* value;
    const char* takes;
  } bad[] = {
      {"address_switch", "three", "a number from 0 to 255"},
      {"address_switch", "1x", "a number from 0 to 255"},
      {"address_switch", "", "a number from 0 to 255"},
      {"address_switch", "300", "a number from 0 to 255"},
      {"address_switch", "-1", "a number from 0 to 255"},
      {"address_switch", "0x", "a number from 0 to 255"},
      {"address_switch", "1 2", "a number from 0 to 255"},
      {"address_switch", "+5", "a number from 0 to 255"},
      {"board_temperature", "99999999999999999999", "a number from -128 to 127"},
      {"clock_zone", "-1441", "a number from -1440 to 1440"},
      {"enet_partner", "0x10000", "a number from 0 to 65535"},
      {"sd_card", "yes", "0 or 1"},
      {"fit_hz", "0", "a number from 1 to 1000000"},
      {"mains_hz", "55", "one of 0, 50, 60"},
      {"link_port0_modules_per_output", "16,x,16", "up to 8 numbers from 0 to 65535, comma-separated"},
      {"link_port0_modules_per_output", "1,2,3,4,5,6,7,8,9", "up to 8 numbers from 0 to 65535, comma-separated"},
      {"link_port0_modules_per_output", "16,,16", "up to 8 numbers from 0 to 65535, comma-separated"},
      {"link_port1_pixels_per_line", "70000", "up to 16 numbers from 0 to 65535, comma-separated"},
      {"module_grid", "0x60 2 x 20", "ID ROWSxCOLUMNS: an id from 0 to 255, 1 to 8 rows, 1 to 32 columns; or none"},
      {"module_grid", "0x60", "ID ROWSxCOLUMNS: an id from 0 to 255, 1 to 8 rows, 1 to 32 columns; or none"},
      {"module_grid", "0x60 9x20", "ID ROWSxCOLUMNS: an id from 0 to 255, 1 to 8 rows, 1 to 32 columns; or none"},
      {"module_grid", "0x60 2x20 more", "ID ROWSxCOLUMNS: an id from 0 to 255, 1 to 8 rows, 1 to 32 columns; or none"},
      {"module_lines", "6 12", "ID_CODE MODULES OUTPUTS: two numbers from 0 to 255, one from 1 to 8; or none"},
      {"module_lines", "6 12 9", "ID_CODE MODULES OUTPUTS: two numbers from 0 to 255, one from 1 to 8; or none"},
      {"module_lines", "six 12 4", "ID_CODE MODULES OUTPUTS: two numbers from 0 to 255, one from 1 to 8; or none"},
      {"dhcp_server", "nonsense", "ADDRESS:PORT, or ADDRESS alone for port 67"},
      {"dhcp_server", "127.0.0.1:70000", "ADDRESS:PORT, or ADDRESS alone for port 67"},
      {"dhcp_server", "127.0.0.300:67", "ADDRESS:PORT, or ADDRESS alone for port 67"},
      {"net_remote_ports", "80:18080, 80", "[ADDRESS:]PORT:HOSTPORT entries, comma-separated"},
      {"enet_hosts", "192.168.1.1", "ADDRESS MAC entries, comma-separated"},
      {"link_port0_faults", "mlc:0=lost", "KIND:ADDRESS=FAULT entries, comma-separated"},
      {"link_port0_temperatures", "module:3=16",
       "mlc:ADDRESS=VALUE and module:ADDRESS=LEVEL entries, comma-separated"},
      {"link_port0_temperatures", "panel:0=5", "mlc:ADDRESS=VALUE and module:ADDRESS=LEVEL entries, comma-separated"},
      {"sd_read_faults", "4096", "SECTOR[-LAST]:COUNT entries, comma-separated"},
      {"sd_read_faults", "4099-4096:5", "SECTOR[-LAST]:COUNT entries, comma-separated"},
      {"sd_read_faults", "4096:0", "SECTOR[-LAST]:COUNT entries, comma-separated"},
      {"sd_read_faults", "0x100000000:5", "SECTOR[-LAST]:COUNT entries, comma-separated"},
      {"sd_read_faults", "4096:5, x:5", "SECTOR[-LAST]:COUNT entries, comma-separated"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    const board_key* k = nullptr;
    unsigned count = 0;
    const board_key* keys = board_keys(&count);
    for (unsigned i = 0; i < count; ++i)
      if (std::string(keys[i].key) == c.key) k = &keys[i];
    ASSERT_NE(nullptr, k);
    const std::string said = load(std::string(c.key) + " = " + c.value + "\n");
    const std::string kept = k->value && *k->value ? "the default " + std::string(k->value) + " kept" : "left unset";
    EXPECT_EQ("board description " + dir + "/board.txt line 1: " + c.key + " = \"" + c.value + "\" is not " +
                  c.takes + "; " + kept + "\n",
              said);
    if (k->value) {
      EXPECT_STREQ(k->value, board_config_text(c.key));
    } else {
      EXPECT_EQ(nullptr, board_config_text(c.key));
    }
  }
  // A later line that a key does not take leaves its default, not the value
  // of an earlier line.
  const std::string said = load("address_switch = 7\naddress_switch = 300\n");
  EXPECT_NE(std::string::npos, said.find("line 2: address_switch is given again (first on line 1)")) << said;
  EXPECT_EQ(1, board_config_int("address_switch", 0));

  const struct {
    const char* key;
    const char* value;
    long read;  // board_config_int
  } good[] = {{"address_switch", "0x1F", 31},      {"board_temperature", "-5", -5}, {"clock_zone", "-0x10", -16},
              {"fit_hz", "010", 10},               {"mains_hz", "60", 60},          {"enet_partner", "0XFFFF", 0xFFFF},
              {"link_port0_modules_per_output", "010, 0x10 ,3", 0},
              {"module_grid", "0x60 2x20", 0},     {"module_lines", "6 12 4", 0}, {"dhcp_server", "127.0.0.1:6767", 0},
              {"net_remote_ports", "80:18080, 127.0.0.3:80:18082", 0},
              {"enet_hosts", "192.168.1.1 02:00:00:00:00:01, 192.168.1.7 02:00:00:00:00:07", 0},
              {"link_port0_faults", "mlc:0=locked, module:5=silent", 0},
              {"link_port0_temperatures", "mlc:0=80, module:3=12", 0},
              {"sd_read_faults", "4096-4099:1000, 0x3E9:5", 0}};
  std::string text;
  for (const auto& c : good) text += std::string(c.key) + " = " + c.value + "\n";
  EXPECT_EQ("", load(text));
  for (const auto& c : good) {
    EXPECT_STREQ(c.value, board_config_text(c.key));
    if (c.read) {
      EXPECT_EQ(c.read, board_config_int(c.key, 0)) << c.key;
    }
  }
  EXPECT_EQ((std::vector<long>{10, 16, 3}), board_config_numbers("link_port0_modules_per_output"));
  EXPECT_TRUE(faults.empty());
  EXPECT_EQ(0, system(("rm -rf " + dir).c_str()));
}
