// The board folder: the board description, the monitor's flash file system
// and settings, the SD card image.  What is missing is created with factory
// contents; what is there is kept.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "board_host.h"
#include "enet_host.h"
#include "iic.h"
#include "mon_host.h"
#include "sim/sim.h"
#include "system/fx_sd_card_driver.h"
#if __has_include("sd_logic.h")
#include "sd_logic.h"
#define SIM_HAVE_SD_LOGIC 1
#endif

const char* const kSimFirmwareName = "KT4806215.EXE";
const char* const kSimFirmwareFlags = "bEp";
const char* const kSimBoardLockName = "r7sim.lock";

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool make_folders(const std::string& path) {
  std::string partial;
  for (size_t pos = 0; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// The message for a board folder that make_folders could not make, with the
// host's reason (a user who may not write there, a file in the way).
std::string cannot_create_folder(const std::string& folder) {
  return "cannot create the board folder " + folder + ": " + strerror(errno);
}

// The factory firmware image, made by the build beside this program.
bool read_firmware_image(const std::string& given, std::vector<unsigned char>& image, std::string& error) {
  std::string path = given;
  if (path.empty()) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      error = "cannot find this program's folder";
      return false;
    }
    self[n] = '\0';
    path = self;
    path = path.substr(0, path.rfind('/') + 1) + kSimFirmwareName;
  }
  std::ifstream in(path, std::ios::binary);
  image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) image.clear();
  if (image.empty()) {
    error = "factory firmware image missing: " + path + " (build the r7sim target)";
    return false;
  }
  return true;
}

// Sets `key = value` in a description file, replacing the key's line or
// adding one.
bool set_description_value(const std::string& path, const std::string& key, const std::string& value) {
  std::ifstream in(path);
  std::stringstream out;
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? "" : line.substr(0, eq);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (line.find('#') > eq && name == key) {
      out << key << " = " << value << "\n";
      found = true;
    } else {
      out << line << "\n";
    }
  }
  if (!found) out << key << " = " << value << "\n";
  in.close();
  std::ofstream file(path, std::ios::trunc);
  file << out.str();
  return file.good();
}

// The SD card option over the board description (for this run; written into
// the description of a new folder).
bool apply_card_option(const SimOptions& options, const std::string& description, bool newDescription) {
  if (options.cardMb < 0) return true;
  std::string present = options.cardMb > 0 ? "1" : "0";
  std::string size = std::to_string(options.cardMb > 0 ? options.cardMb : 512);
  board_config_set("sd_card", present.c_str());
  board_config_set("sd_card_size", size.c_str());
  if (!newDescription) return true;
  return set_description_value(description, "sd_card", present) &&
         set_description_value(description, "sd_card_size", size);
}

long host_time() { return static_cast<long>(time(nullptr)); }

// The factory image, stamped with the time the folder was made.
bool install_firmware_image(const std::vector<unsigned char>& image) {
  const monInterface* mon = MonHostTable();
  mon->tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&host_time), 0);
  int result = mon->tfsadd(kSimFirmwareName, nullptr, kSimFirmwareFlags, image.data(), static_cast<int>(image.size()));
  mon->tfsctrl(TFS_TIMEFUNCS, 0, 0);
  return result == TFS_OKAY;
}

std::string bring_up_card(const std::string& folder, bool first) {
#ifdef SIM_HAVE_SD_LOGIC
  if (first && board_sd_setup(folder.c_str()) != 0)
    return "SD card image " + folder + "/sdcard.img unusable: slot empty";
  if (!first) board_sd_reset();
  if (!board_sd_present()) return "SD slot empty";
  struct stat st;
  std::string image = folder + "/sdcard.img";
  // In the firmware's own unit (its heap, the FAT window): MB of 1,048,576
  // bytes, in tenths where the size is not whole, never shown larger.
  const long long bytes = stat(image.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  const long long tenths = bytes * 10 / (1 << 20);
  std::string mb = std::to_string(tenths / 10);
  if (tenths % 10 != 0) mb += "." + std::to_string(tenths % 10);
  return "SD card " + image + " (" + mb + " MB)";
#else
  (void)folder;
  (void)first;
  return "SD card logic not built yet";
#endif
}

// Why the firmware will not use the card image: its driver's FAT window would
// leave the firmware less than its reserve of the board's heap ("" when it
// fits, or when the image holds no FAT16 or FAT32 volume: the driver says
// so itself at the mount).
std::string card_window_refusal(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  unsigned char sector0[512] = {}, boot[512] = {};
  if (!in.read(reinterpret_cast<char*>(sector0), sizeof sector0)) return "";
  ULONG start = 0, size = 0;
  if (_fx_partition_offset_calculate(sector0, 0, &start, &size) != FX_SUCCESS) return "";
  in.seekg(static_cast<std::streamoff>(start) * 512);
  if (!in.read(reinterpret_cast<char*>(boot), sizeof boot)) return "";
  const SD_WINDOW window = sd_card_window(boot, start);
  char reason[200];
  if (window.unsupported || sd_card_window_fits(window, reason, sizeof reason)) return "";
  return reason;
}

// What a new board clock (no rtc.txt) starts at: the host's time as the
// local standard time of the board's zone, since the firmware reads the
// board clock as local standard time and takes GMT as that minus its zone.
int64_t new_board_clock() {
  return static_cast<int64_t>(time(nullptr)) + board_config_int("clock_zone", -360) * 60;
}

// The name a process runs under ("" when it is gone).
std::string process_name(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// True while a thread of the process runs on.  Its first thread turns
// zombie while the others may still be on their way out, holding the
// descriptors they share (the board's lock, its ports) until the last has
// gone; a process that cannot be looked into counts as running.
bool process_runs(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return errno != ENOENT;
  bool runs = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) continue;  // gone meanwhile
    const char state = stat[paren + 2];
    if (state != 'Z' && state != 'X') runs = true;
  }
  closedir(dir);
  return runs;
}

// The process number the holder of the lock wrote into it, 0 when none.
long lock_holder(int fd) {
  char text[32] = "";
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  text[n > 0 ? n : 0] = '\0';
  const long pid = strtol(text, nullptr, 10);
  return pid > 0 ? pid : 0;
}

int g_lockFd = -1;
std::string g_lockFolder;

}  // namespace

bool sim_board_lock(const std::string& folder, std::string& error) {
  if (g_lockFd >= 0 && g_lockFolder == folder) return true;
  if (g_lockFd >= 0) {  // a test's run on another folder: this one is done with
    close(g_lockFd);
    g_lockFd = -1;
  }
  if (!make_folders(folder)) {
    error = cannot_create_folder(folder);
    return false;
  }
  const std::string path = folder + "/" + kSimBoardLockName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  bool waiting = false;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    if (why == EINTR) continue;
    const long pid = lock_holder(fd);
    // The controller that took the lock has ended, and the rest of its board
    // (a boot process, whose threads each take their moment to end) still
    // holds it: a restart right after a kill waits for the board's end.
    if (why == EWOULDBLOCK && pid > 0 && !process_runs(pid) && !sim_stopped()) {
      if (!waiting) {
        printf("r7sim: the board folder %s is still held by the board of process %ld, which has ended: "
               "waiting for its last process to end\n",
               folder.c_str(), pid);
        fflush(stdout);
        waiting = true;
      }
      usleep(20000);
      continue;
    }
    close(fd);
    if (why != EWOULDBLOCK) {
      error = "cannot lock " + path + ": " + strerror(why);
      return false;
    }
    std::string holder = "another process";
    if (pid > 0) {
      const std::string name = process_name(pid);
      holder = "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
    }
    error = "the board folder " + folder + " is in use by " + holder +
            ": one controller runs on a board folder at a time (stop it, or give another folder)";
    return false;
  }
  // Every boot process inherits the descriptor, so the lock lasts until the
  // last process of this board ends, however it ends.
  fcntl(fd, F_SETFD, 0);
  const std::string pid = std::to_string(getpid()) + "\n";
  // Without the process number the lock holds as well; only the message of
  // a refused second start is the poorer.
  if (ftruncate(fd, 0) == 0) {
    ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    (void)written;
  }
  g_lockFd = fd;
  g_lockFolder = folder;
  return true;
}

bool sim_board_power_on(const SimOptions& options, bool first, SimBoardState& state, std::string& error) {
  const std::string& folder = options.boardFolder;
  if (!make_folders(folder)) {
    error = cannot_create_folder(folder);
    return false;
  }
  const std::string description = folder + "/board.txt";
  bool newFlash = !exists(folder + "/tfs");
  bool newDescription = !exists(description);
  std::vector<unsigned char> image;
  if (newFlash && !read_firmware_image(options.firmwareImage, image, error)) return false;

  // The description is read at every start (it may have been edited).
  if (board_load_description(folder.c_str()) != 0) {
    error = "cannot read or write " + description;
    return false;
  }
  if (!apply_card_option(options, description, newDescription)) {
    error = "cannot write " + description;
    return false;
  }
  if (first) board_power_on();
  else board_restart();
  if (first && board_iic_setup(folder.c_str()) != 0) {
    error = "cannot read or write " + folder + "/edid.bin";
    return false;
  }
  enet_set_capture(folder + "/ethernet.pcap");
  state.card = bring_up_card(folder, first);
  state.cardRefused = board_config_int("sd_card", 1) ? card_window_refusal(folder + "/sdcard.img") : "";

  MonHostConfig config;
  config.clockRunsWhileOff = true;  // the board clock has its battery
  if (!exists(folder + "/rtc.txt")) config.factoryClock = new_board_clock();
  if (!MonHostInit(folder, config)) {
    error = "the monitor cannot use the board folder " + folder;
    return false;
  }
  if (newFlash && !install_firmware_image(image)) {
    error = std::string("cannot store the firmware image ") + kSimFirmwareName;
    MonHostShutdown();
    return false;
  }
  state.newFlash = state.newFlash || newFlash;
  state.newDescription = state.newDescription || newDescription;
  return true;
}

void sim_board_power_off() { MonHostShutdown(); }
