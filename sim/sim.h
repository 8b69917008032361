// r7sim: the controller on its simulated board, as one Linux program.
//   options.cpp       the command line
//   board_folder.cpp  the board folder: created with factory defaults when
//                     missing, brought up at every boot
//   boot.cpp          UART connections, one boot, the boot and restart loop
//                     (each boot of r7sim in a fresh process)
//   main.cpp          the program: command line, signals
#ifndef SIM_SIM_H
#define SIM_SIM_H

#include <stdio.h>

#include <string>
#include <vector>

// How a UART's line reaches the host.
struct SimUartLink {
  enum Kind { NONE, PTY, TCP } kind = NONE;
  int port = 0;  // TCP
};

struct SimOptions {
  std::string boardFolder = "board";
  std::string hostAddress = "127.0.0.1";  // network layer: host address to bind
  int portOffset = 0;                     // network layer: added to every port
  SimUartLink uart[2];
  // SD card: -1 as the board description says; 0 no card; 512 or 2048 (MB)
  // for a card image created when the folder has none.
  int cardMb = -1;
  bool virtualTime = false;
  double runForSeconds = 0;  // 0: until the process is stopped
  std::string firmwareImage;  // factory image; empty: beside this program
  bool help = false;
  // A boot process started by r7sim itself (not listed in the help): the
  // descriptor to report the boot's end on, the UART lines' descriptors
  // opened by the first process, the number of the boot.
  int bootStatusFd = -1;
  int uartFd[2] = {-1, -1};
  int bootNumber = 0;
  double bootElapsed = 0;  // simulated seconds of the earlier boots
  // Lines typed at the console at a simulated time (seconds since the first
  // boot), as if a person typed them then: --console-at SECONDS:LINE.
  struct ConsoleLine {
    double at;
    std::string line;
  };
  std::vector<ConsoleLine> consoleScript;
  // Messages appended to the playlist once the start-up has mounted the
  // card, until the control protocols can: --play NAME[:TICKS].
  struct PlayEntry {
    std::string name;
    unsigned long ticks;  // 0: the display's default
  };
  std::vector<PlayEntry> playlist;
};

// Parses the command line.  false with a message in `error` on a bad option.
bool sim_parse_options(int argc, char** argv, SimOptions& options, std::string& error);
void sim_print_help(FILE* out);

// The board folder.  sim_board_power_on makes the folder and the factory
// contents it misses, brings the board up from it (first boot: power-on;
// later boots: restart) and the monitor on it; a new flash file system gets
// the factory firmware image.  false with `error` set when the folder cannot
// be used.  sim_board_power_off saves and releases the monitor (call it
// before the kernel's shutdown).
struct SimBoardState {
  bool newFlash = false;
  bool newDescription = false;
  std::string card;  // what the SD slot holds, for the console
  // Why the controller will not use the card in the slot ("" when it may):
  // a FAT window the board's heap cannot spare.
  std::string cardRefused;
};
bool sim_board_power_on(const SimOptions& options, bool first, SimBoardState& state, std::string& error);
void sim_board_power_off();

// One controller per board folder: an advisory lock on "r7sim.lock" in the
// folder (made when missing), taken before anything else in the folder is
// touched and held by this process and, through the inherited descriptor,
// by every boot process; the kernel releases it when the last of them ends,
// however it ends.  false with `error` naming the folder and the process
// that holds it.  Where the process named as the holder has ended, what
// holds the lock is the rest of its board on the way out (a boot process
// ends with its launcher, however that ends): the lock is waited for,
// saying so, until it is free or sim_stop is called.
bool sim_board_lock(const std::string& folder, std::string& error);

// Boots `define` (the application define) on the board folder again after
// every monitor restart, application exit and watchdog restart, until the
// run-for time is over or sim_stop is called, all in this process (tests with
// their own application define).  Returns the exit code.
int sim_run(const SimOptions& options, void (*define)(void* memory));
// r7sim: the same loop, each boot of the firmware in a fresh process (this
// program started again), so that the firmware's globals are constructed
// anew as on a real restart; console, UART lines and ports carry over.
int sim_run_processes(const SimOptions& options, char** argv);
// The boot process: one boot of the firmware, its end reported to the
// first process.  Returns the process's exit code.
int sim_boot_process(const SimOptions& options);
// Puts the network layer on host sockets (host address, port offset, the
// remote ports the board description maps); before each boot.
void sim_network_up(const SimOptions& options);
// From any host thread: the current run ends and sim_run returns 0.
void sim_stop();
// True once sim_stop has been called.
bool sim_stopped();
// An error that stops r7sim, on standard error as a line of its own that
// begins "r7sim: error: ", so that it never reads as boot text.
void sim_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The application define of r7sim: starts the board's timed devices, says
// on the console what is up, runs the firmware's start-up
// (tx_application_define) and offers the monitor's command line at the
// lowest priority.
void sim_firmware_define(void* memory);

// The factory firmware image and its flags in the flash file system.
extern const char* const kSimFirmwareName;   // "KT4806215.EXE"
extern const char* const kSimFirmwareFlags;  // "bEp"
extern const char* const kSimBoardLockName;  // "r7sim.lock"

#endif
