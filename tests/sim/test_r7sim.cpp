// r7sim end to end: runs the program for a limited time on a fresh board
// folder, checks what it created (the factory firmware image with its flash
// header, the settings with a generated Ethernet address, the board
// description), and that a second run keeps the folder as it is; one
// controller per board folder and per port, and a power cut of the launcher.
#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/sim/SimPortOffset.h"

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

// r7sim started in the background in a process group of its own, its output
// (stdout and stderr) going to `log`.
pid_t start_r7sim(const std::string& arguments, const std::string& log) {
  const std::string command = "exec " + std::string(R7SIM_PATH) + " " + arguments + " </dev/null >" + log + " 2>&1";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// True once no thread of the process runs on: it is reaped, or what is left
// is a zombie nobody has reaped yet.  Its first thread turns zombie while
// the others may still be ending, holding the descriptors they share (a
// board's lock, its ports) until the last of them has gone.
bool gone(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return true;
  bool ended = true;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string stat = read_file(tasks + "/" + e->d_name + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) continue;  // gone meanwhile
    if (stat[paren + 2] != 'Z' && stat[paren + 2] != 'X') ended = false;
  }
  closedir(dir);
  return ended;
}

// Every entry under a folder with its size, time and inode: what a process
// that changes nothing leaves as it was.
void snapshot(const std::string& path, std::map<std::string, std::string>& entries) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = path + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    entries[full] = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
    if (S_ISDIR(st.st_mode)) snapshot(full, entries);
  }
  closedir(dir);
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
  CSimPortOffset offset_;
};

TEST_F(R7simTest, AFreshFolderGetsFactoryContentsAndASecondRunKeepsThem) {
  // First run: real time (the default), three seconds: long enough for the
  // start-up to be past reading its configuration on a loaded machine.
  Result first = r7sim("--run-for 3 --host 127.0.0.1 " + offset_.Option() + " " + board_);
  ASSERT_EQ(0, first.status) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("Executing KT4806215")) << first.output;
  EXPECT_NE(std::string::npos,
            first.output.find("host address 127.0.0.1, port offset " + std::to_string(offset_.Value())))
      << first.output;
  EXPECT_NE(std::string::npos, first.output.find("factory flash file system")) << first.output;
  // At the stop: what the UARTs' receive FIFOs lost (nothing: no line is used).
  EXPECT_NE(std::string::npos,
            first.output.find("r7sim: uart0: 0 bytes lost to overruns; uart1: 0 bytes lost to overruns"))
      << first.output;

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
  Result second = r7sim("--virtual-time --run-for 2 " + offset_.Option() + " --board " + board_);
  ASSERT_EQ(0, second.status) << second.output;
  EXPECT_EQ(std::string::npos, second.output.find("factory flash file system")) << second.output;
  EXPECT_NE(std::string::npos, second.output.find("address switch 7")) << second.output;
  EXPECT_EQ(image, read_file(data));
  EXPECT_EQ(headText, read_file(board_ + "/tfs/KT4806215.EXE.head"));
  EXPECT_EQ(settingsText, read_file(board_ + "/monitor.env"));
  EXPECT_EQ(editedDescription, read_file(board_ + "/board.txt"));
}

// A board.txt value that its key does not take is said at the start with
// the key and what it takes, and the board runs with the key's default, as
// the start lines show: an address switch that is not a number from 0 to
// 255 (a word, a number with a tail, nothing, out of range) runs as switch 1,
// not 0; a DHCP server that is not an address runs with none, not with the
// text given.
TEST_F(R7simTest, ABoardValueItsKeyDoesNotTakeKeepsItsDefault) {
  Result fresh = r7sim("--virtual-time --run-for 0.2 " + offset_.Option() + " " + board_);
  ASSERT_EQ(0, fresh.status) << fresh.output;
  const std::string factory = read_file(board_ + "/board.txt");
  const std::string notSwitch = "is not a number from 0 to 255; the default 1 kept";
  const std::string notServer = "is not ADDRESS:PORT, or ADDRESS alone for port 67; left unset";
  const struct {
    std::string key, value, said, started;
  } cases[] = {
      {"address_switch", "three", notSwitch, "address switch 1"},
      {"address_switch", "1x", notSwitch, "address switch 1"},
      {"address_switch", "", notSwitch, "address switch 1"},
      {"address_switch", "300", notSwitch, "address switch 1"},
      {"address_switch", "-1", notSwitch, "address switch 1"},
      {"dhcp_server", "nonsense", notServer, "DHCP server none;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    std::ofstream(board_ + "/board.txt") << factory << c.key << " = " << c.value << "\n";
    Result r = r7sim("--virtual-time --run-for 0.2 " + offset_.Option() + " " + board_);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.key + " = \"" + c.value + "\" " + c.said)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.started)) << r.output;
  }
}

TEST_F(R7simTest, TheCardOptionChoosesTheSlotOfANewFolder) {
  Result r = r7sim("--virtual-time --run-for 0.2 --card none " + offset_.Option() + " " + board_);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_FALSE(exists(board_ + "/sdcard.img"));
  EXPECT_NE(std::string::npos, read_file(board_ + "/board.txt").find("sd_card = 0"));
  // Kept for later runs without the option.
  r = r7sim("--virtual-time --run-for 0.2 " + offset_.Option() + " " + board_);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_FALSE(exists(board_ + "/sdcard.img"));
}

// The card's size at the start is in the unit of the firmware's own lines
// (its heap, the FAT window): MB of 1,048,576 bytes.  The cards are named as
// a shop labels them, and hold less.
TEST_F(R7simTest, TheCardSizeIsPrintedInTheFirmwaresUnit) {
  struct Case {
    const char* option;
    const char* said;
  };
  for (const Case& c : {Case{"512M", " (489.5 MB)\r\n"}, Case{"2G", " (1962.5 MB)\r\n"}}) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(0, system(("rm -rf " + board_).c_str()));
    Result r = r7sim(std::string("--virtual-time --run-for 0.2 --card ") + c.option + " " + offset_.Option() + " " +
                     board_);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("SD card " + board_ + "/sdcard.img" + c.said)) << r.output;
  }
}

TEST_F(R7simTest, TheCardTakenOutOfAFolderIsBackAtTheNextRunWithoutTheOption) {
  const std::string run = "--virtual-time --run-for 0.2 " + offset_.Option() + " " + board_;
  ASSERT_EQ(0, r7sim(run).status);
  struct stat before, after;
  ASSERT_EQ(0, stat((board_ + "/sdcard.img").c_str(), &before));
  Result out = r7sim("--card none " + run);
  ASSERT_EQ(0, out.status) << out.output;
  EXPECT_NE(std::string::npos, out.output.find("SD slot empty")) << out.output;
  EXPECT_NE(std::string::npos, read_file(board_ + "/board.txt").find("sd_card = 1"));
  ASSERT_EQ(0, stat((board_ + "/sdcard.img").c_str(), &after));  // untouched while out
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  Result back = r7sim(run);
  ASSERT_EQ(0, back.status) << back.output;
  EXPECT_NE(std::string::npos, back.output.find("SD card " + board_ + "/sdcard.img")) << back.output;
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

// A board folder that cannot be made stops the start-up with the host's
// reason, so that the user knows what to change: here a file stands where a
// folder of the path should be.
TEST_F(R7simTest, ABoardFolderThatCannotBeMadeIsRefusedWithTheReason) {
  const std::string file = dir_ + "/a-file";
  std::ofstream(file) << "not a folder\n";
  for (const std::string& folder : {file + "/board", file}) {
    Result r = r7sim("--virtual-time --run-for 1 --board " + folder);
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos,
              r.output.find("r7sim: error: cannot create the board folder " + folder + ": Not a directory"))
        << r.output;
  }
}

}  // namespace

namespace {

// One controller per board folder: a second r7sim on a folder in use is
// refused at once, naming the folder and the process that holds it, and
// touches nothing there.  A SIGKILL of the launcher alone cuts the power of
// the whole board: its boot process ends too, and with it the lock and the
// ports, so that the next r7sim on the folder starts on the same ports.  A
// restart while the rest of a killed board still holds the lock (here the
// test holds it, as the boot process's last threads do on their way out)
// waits for it, not refused.
TEST_F(R7simTest, OneControllerPerBoardFolderAndTheBoardDiesWithItsLauncher) {
  const int k27 = 3001 + offset_.Value();
  const pid_t launcher = start_r7sim(offset_.Option() + " " + board_, dir_ + "/first.log");
  ASSERT_GT(launcher, 0);
  // Whatever fails below, no part of this board outlives the test.
  struct Reaper {
    pid_t group;
    ~Reaper() {
      kill(-group, SIGCONT);
      kill(-group, SIGKILL);
      waitpid(group, nullptr, WNOHANG);
    }
  } reaper{launcher};
  // Up once its K27 port answers (the boot process serves it).
  while (!accepts(k27)) {
    ASSERT_FALSE(gone(launcher)) << read_file(dir_ + "/first.log");
    usleep(200000);
  }
  std::istringstream children(read_file("/proc/" + std::to_string(launcher) + "/task/" +
                                        std::to_string(launcher) + "/children"));
  pid_t boot = 0;
  children >> boot;
  ASSERT_GT(boot, 0);

  // The first board stands still while the second tries: what the folder
  // holds then is what it must still hold after the refusal.
  ASSERT_EQ(0, kill(-launcher, SIGSTOP));
  std::map<std::string, std::string> before, after;
  snapshot(board_, before);
  const CSimPortOffset otherOffset;
  Result second = r7sim("--virtual-time --run-for 5 " + otherOffset.Option() + " " + board_);
  snapshot(board_, after);
  ASSERT_EQ(0, kill(-launcher, SIGCONT));
  EXPECT_EQ(1, second.status) << second.output;
  EXPECT_NE(std::string::npos,
            second.output.find("r7sim: error: the board folder " + board_ + " is in use by process " +
                               std::to_string(launcher)))
      << second.output;
  EXPECT_EQ(std::string::npos, second.output.find("the firmware starts")) << second.output;
  EXPECT_EQ(before, after);

  // The power cut: the launcher alone is killed; its boot process follows,
  // every thread of it, and the lock is free.
  ASSERT_EQ(0, kill(launcher, SIGKILL));
  int status = 0;
  ASSERT_EQ(launcher, waitpid(launcher, &status, 0));
  while (!gone(boot)) usleep(100000);
  const int lock = open((board_ + "/r7sim.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB)) << strerror(errno);

  // The next start, while the lock is still held as the dead launcher left
  // it, waits; then it has the folder and its own ports: the K27 port the
  // dead board served is not taken.
  const pid_t next = start_r7sim("--virtual-time --run-for 160 " + offset_.Option() + " " + board_,
                                 dir_ + "/next.log");
  ASSERT_GT(next, 0);
  Reaper nextReaper{next};
  const std::string waits = "r7sim: the board folder " + board_ + " is still held by the board of process " +
                            std::to_string(launcher) + ", which has ended: waiting for its last process";
  while (read_file(dir_ + "/next.log").find(waits) == std::string::npos) {
    ASSERT_EQ(0, waitpid(next, &status, WNOHANG)) << read_file(dir_ + "/next.log");
    usleep(20000);
  }
  close(lock);
  ASSERT_EQ(next, waitpid(next, &status, 0));
  const std::string output = read_file(dir_ + "/next.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(std::string::npos, output.find("cannot be had")) << output;
  EXPECT_EQ(std::string::npos, output.find("in use")) << output;
  EXPECT_NE(std::string::npos, output.find("the firmware starts")) << output;
}

// A port the controller serves that another program holds is an error at
// start-up, a line of its own marked as such, that names the port and
// --port-offset; the controller does not run on a port of the host's choice.
TEST_F(R7simTest, ATakenServicePortStopsTheStartUp) {
  const int k27 = 3001 + offset_.Value();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a = loopback(k27);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a)) << strerror(errno);
  ASSERT_EQ(0, listen(holder, 1));
  Result r = r7sim("--virtual-time --run-for 160 " + offset_.Option() + " " + board_);
  close(holder);
  EXPECT_EQ(1, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nr7sim: error: the controller's TCP port 3001 cannot be had: "
                                              "host port " + std::to_string(k27) + " is taken"))
      << r.output;
  EXPECT_NE(std::string::npos, r.output.find("another --port-offset")) << r.output;
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (size_t at = r.output.find("cannot be had"); at != std::string::npos; at = r.output.find("cannot be had", at + 1))
      ++n;
    return n;
  }()) << r.output;
}

// A card whose driver's FAT window would leave the firmware less than its
// reserve of the board's heap: r7sim says so once at its start, the
// firmware names the cause at the mount in one line and leaves the card as
// it is, and the sign runs on without it.  A card of the same size whose
// window fits (4 KB clusters in place of 512 bytes) is mounted and written.
TEST_F(R7simTest, ACardWhoseFatWindowTheHeapCannotSpareIsNotUsed) {
  const std::string image = board_ + "/sdcard.img";
  const std::string refused = "SD card not used: FAT window of 15.8 MB (512-byte clusters) would leave the "
                              "firmware less than 14 MB of the board's 26 MB heap";
  struct Case {
    const char* clusterSectors;
    bool used;
  };
  for (const Case& c : {Case{"1", false}, Case{"8", true}}) {
    SCOPED_TRACE(std::string("sectors per cluster ") + c.clusterSectors);
    ASSERT_EQ(0, system(("rm -rf " + board_ + " && mkdir -p " + board_).c_str()));
    Result made = run("truncate -s 1025M " + image + " && echo 'start=2048, type=c' | sfdisk -q " +
                      "--no-reread " + image + " && mkfs.fat --offset 2048 -F 32 -s " + c.clusterSectors +
                      " " + image + " 1048576");
    ASSERT_EQ(0, made.status) << made.output;
    struct stat before, after;
    ASSERT_EQ(0, stat(image.c_str(), &before));
    Result r = r7sim("--virtual-time --run-for 20 " + offset_.Option() + " " + board_);
    ASSERT_EQ(0, r.status) << r.output;
    ASSERT_EQ(0, stat(image.c_str(), &after));
    const bool written = before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
                         before.st_mtim.tv_nsec != after.st_mtim.tv_nsec;
    EXPECT_EQ(c.used, written);
    const size_t simLine = r.output.find("\nr7sim: " + refused + "\r\n");
    const size_t firmwareLine = r.output.find("\n" + refused + "\r\n");
    if (c.used) {
      EXPECT_EQ(std::string::npos, r.output.find(refused)) << r.output;
      const Result listed = run("mdir -b -i " + image + "@@1M ::/CONFIG.XML");
      EXPECT_NE(std::string::npos, listed.output.find("CONFIG.XML")) << listed.output;
    } else {
      EXPECT_NE(std::string::npos, simLine) << r.output;
      EXPECT_EQ(std::string::npos, r.output.find("r7sim: " + refused, simLine + 2)) << r.output;
      EXPECT_NE(std::string::npos, firmwareLine) << r.output;
      // Once: the start does not try such a card again.
      EXPECT_EQ(std::string::npos, r.output.find("\n" + refused, firmwareLine + 1)) << r.output;
      // The cause is the event's one line: no older line of the driver's
      // or the start's names the same event as a failure.
      for (const char* older : {"sd_card_cache_create failed", "fx_media_driver_status failed",
                                "fx_media_open failed"})
        EXPECT_EQ(std::string::npos, r.output.find(older)) << older << "\n" << r.output;
    }
    // The sign runs: its boot screen is drawn.
    EXPECT_TRUE(exists(board_ + "/sign.png"));
  }
}

}  // namespace
