// r7sim end to end: runs the program for a limited time on a fresh board
// folder, checks what it created (the factory firmware image with its flash
// header, the settings with a generated Ethernet address, the board
// description), and that a second run keeps the folder as it is.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Result {
  int status = -1;
  std::string output;
};

// Runs a command with no input; its output (stdout and stderr) and exit code.
Result run(const std::string& command) {
  Result r;
  FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Result r7sim(const std::string& arguments) { return run(std::string(R7SIM_PATH) + " " + arguments); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "key=value" lines.
std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// "XX:XX:XX:XX:XX:XX", hexadecimal digits.
bool ethernet_address(const std::string& text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

class R7simTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r7sim-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    board_ = dir_ + "/board";
  }
  void TearDown() override { EXPECT_EQ(0, system(("rm -rf " + dir_).c_str())); }
  std::string dir_, board_;
};

TEST_F(R7simTest, AFreshFolderGetsFactoryContentsAndASecondRunKeepsThem) {
  // First run: real time (the default), three seconds: long enough for the
  // start-up to be past reading its configuration on a loaded machine.
  Result first = r7sim("--run-for 3 --host 127.0.0.1 --port-offset 20000 " + board_);
  ASSERT_EQ(0, first.status) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("Executing KT4806215")) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("host address 127.0.0.1, port offset 20000")) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("factory flash file system")) << first.output;

  // The firmware image: the build's image, a big-endian PowerPC ELF with the
  // revision section, as readelf sees it.
  const std::string data = board_ + "/tfs/KT4806215.EXE.data";
  const std::string image = read_file(data);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(read_file(std::string(R7SIM_FIRMWARE_IMAGE)), image);
  Result elf = run("readelf -h -S " + data);
  ASSERT_EQ(0, elf.status) << elf.output;
  EXPECT_NE(std::string::npos, elf.output.find("big endian"));
  EXPECT_NE(std::string::npos, elf.output.find("PowerPC"));
  EXPECT_NE(std::string::npos, elf.output.find(".r7_rev_id"));

  // Its flash header: flags "bEp" (0x2 | 0x10 | 0x400000), its size, a board
  // address in the protected region, a time stamp.
  const std::string headText = read_file(board_ + "/tfs/KT4806215.EXE.head");
  auto head = key_values(headText);
  EXPECT_EQ("KT4806215.EXE", head["name"]);
  EXPECT_EQ(0x400012ul, strtoul(head["flags"].c_str(), nullptr, 0));
  EXPECT_EQ(std::to_string(image.size()), head["size"]);
  EXPECT_GE(strtoul(head["addr"].c_str(), nullptr, 0), 0xFF840000ul);
  EXPECT_NE("4294967295", head["time"]);

  // Settings: a generated unicast Ethernet address.
  const std::string settingsText = read_file(board_ + "/monitor.env");
  auto settings = key_values(settingsText);
  ASSERT_TRUE(ethernet_address(settings["ETHERADD"])) << settingsText;
  EXPECT_EQ(0ul, strtoul(settings["ETHERADD"].substr(0, 2).c_str(), nullptr, 16) & 1);  // not a group address

  // The board description, with the factory address switch.
  const std::string description = read_file(board_ + "/board.txt");
  EXPECT_NE(std::string::npos, description.find("address_switch = 1"));
  EXPECT_NE(std::string::npos, first.output.find("address switch 1"));

  // Second run, on the virtual clock: nothing is re-created, an edit of the
  // description is read and kept.
  std::ofstream(board_ + "/board.txt", std::ios::app) << "address_switch = 7\n";
  const std::string editedDescription = read_file(board_ + "/board.txt");
  Result second = r7sim("--virtual-time --run-for 2 --board " + board_);
  ASSERT_EQ(0, second.status) << second.output;
  EXPECT_EQ(std::string::npos, second.output.find("factory flash file system")) << second.output;
  EXPECT_NE(std::string::npos, second.output.find("address switch 7")) << second.output;
  EXPECT_EQ(image, read_file(data));
  EXPECT_EQ(headText, read_file(board_ + "/tfs/KT4806215.EXE.head"));
  EXPECT_EQ(settingsText, read_file(board_ + "/monitor.env"));
  EXPECT_EQ(editedDescription, read_file(board_ + "/board.txt"));
}

TEST_F(R7simTest, TheCardOptionChoosesTheSlotOfANewFolder) {
  Result r = r7sim("--virtual-time --run-for 0.2 --card none " + board_);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_FALSE(exists(board_ + "/sdcard.img"));
  EXPECT_NE(std::string::npos, read_file(board_ + "/board.txt").find("sd_card = 0"));
  // Kept for later runs without the option.
  r = r7sim("--virtual-time --run-for 0.2 " + board_);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_FALSE(exists(board_ + "/sdcard.img"));
}

TEST_F(R7simTest, HelpListsTheOptionsAndBadOptionsAreRefused) {
  Result help = r7sim("--help");
  EXPECT_EQ(0, help.status);
  for (const char* option : {"--board", "--host", "--port-offset", "--uart0", "--uart1", "pty", "tcp:PORT",
                             "--card", "512M", "2G", "none", "--virtual-time", "--real-time", "--run-for"})
    EXPECT_NE(std::string::npos, help.output.find(option)) << option;

  for (const char* bad : {"--card 1G", "--uart0 serial", "--uart1 tcp:0", "--run-for -1", "--port-offset x",
                          "--host 1.2.3", "--no-such-option", "one two"}) {
    Result r = r7sim(std::string(bad) + " --run-for 0.1 --board " + board_);
    EXPECT_EQ(2, r.status) << bad << ": " << r.output;
  }
  EXPECT_FALSE(exists(board_));  // nothing was created
}

}  // namespace
