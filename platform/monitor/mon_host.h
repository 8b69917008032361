// mon_host.h - host-side control of the boot monitor: set-up on a board folder,
// console devices, run-end reasons.  Used by the simulator and the tests, never
// by the firmware (the firmware sees only monlib.h).
//
// Files of the monitor inside the board folder:
//   tfs/              the flash file system: for each file "<name>.data" (its bytes)
//                     and "<name>.head" (its header as "key=value" lines); names
//                     are stored with every byte outside [A-Za-z0-9._-] written
//                     as "%XX".  Volatile ("v") files are never written here.
//   monitor.env       the settings, one "NAME=value" line each.
//   rtc.txt           the board clock: local standard time in seconds, the
//                     daylight-saving switch and the host time of the save.
#ifndef R7_PLATFORM_MONITOR_MON_HOST_H
#define R7_PLATFORM_MONITOR_MON_HOST_H

#include <cstdint>
#include <string>
#include <functional>

#include "monlib.h"

struct MonHostConfig {
    // flash regions and the volatile area, in bytes
    uint32_t flashCapacity = 0x00840000;       // unprotected region at TFS_STD_BASE
    uint32_t protectedCapacity = 0x00740000;   // protected region at TFS_PROT_BASE, up to
                                               // the monitor itself at MON_ENTRY_ADDRESS
    uint32_t volatileCapacity = 3892508;       // RAM area at TFS_RAM_BASE
    // watchdog period on the kernel clock, and whether it runs at boot
    uint64_t watchdogPeriodNs = 10ull * 1000 * 1000 * 1000;
    bool watchdogAtBoot = false;
    // version texts
    std::string version = "Nov 20 2013 @ 10:15:00, R7 boot monitor 5.08";
    std::string qorVersion = "Version 5.08";
    // board clock (local standard time, seconds form) when the board folder
    // has none yet; 0 takes the host's current time
    int64_t factoryClock = 0;
    // The board clock runs on (host time) while no run uses the board folder,
    // as a battery-backed clock does.  Off for tests on the virtual clock.
    bool clockRunsWhileOff = false;
    // settings written into a new settings file (ETHERADD is generated when
    // missing)
    std::string factoryIpAddress = "172.16.192.25";
    std::string factoryNetmask = "255.255.0.0";
    std::string factoryGateway = "0.0.0.0";
    std::string platform = "R7";
};

// Why a run ended.  The same values are the reason the kernel's run reports
// (tx_host_run_* returns them; the monitor ends the run with tx_host_exit).
enum MonStopReason {
    MON_STOP_NONE = 0,
    MON_STOP_RESTART = 101,    // mon_restart
    MON_STOP_APPEXIT = 102,    // mon_appexit
    MON_STOP_WATCHDOG = 103,   // watchdog starved
};

// Bring the monitor up on a board folder (created when missing; the monitor's
// files inside it are created with factory contents when missing).  Reclaims
// the bytes of files deleted in the previous run, drops volatile files, runs
// the start-up script "monrc" when it is an "e" file, and publishes the entry
// word at MON_ENTRY_WORD (call it after board_power_on, which clears the bus).
// The CAN controller is stopped and its queue emptied.  Returns false when
// the folder cannot be used.
bool MonHostInit(const std::string& boardFolder, const MonHostConfig& config = MonHostConfig());

// Save the board clock and release everything (also after a run ended).  Call
// it before tx_host_shutdown so the clock is saved with the run's time.
void MonHostShutdown();

// The entry-point table (the same one monEntry(MON_ENTRY_ADDRESS) gives).
const monInterface* MonHostTable();

// Why the current run ended (MON_STOP_NONE while it runs), and the argument
// given to mon_restart / mon_appexit.
MonStopReason MonHostStopReason();
int MonHostStopArgument();

// Console devices 0 and 1 (the monitor's "idev -dN console").  Output of the
// current console device goes to its writer; input comes from its reader
// (returns a character or -1 when none waits).  Both devices start on the
// process's standard output and input.
using MonConsoleWriter = std::function<void(const char* text, size_t length)>;
using MonConsoleReader = std::function<int()>;
void MonHostSetConsole(int device, MonConsoleWriter writer, MonConsoleReader reader);
int MonHostConsoleDevice();
// Makes device 0 or 1 the current console (as "idev -dN console" does).
void MonHostSelectConsole(int device);
// Line parameters last set for a serial port (mon_cominit or "idev -dN baud").
long MonHostBaudRate(int port);

// Put a console device on a UART: output polls the line status and writes
// the transmit register (a character that finds no room within 100 ms is
// dropped), input reads the receive register when data are ready.  As on the
// board, the firmware's own driver of that UART competes for its bytes.
void MonHostConsoleToUart(int device, int uart);

// State of the parallel outputs (mon_pioset / mon_pioclr): bit n of port p.
bool MonHostPio(int port, int bit);

// The monitor's flash protection as set by "flash prot N" (-1 when never set).
int MonHostFlashProtection();

#endif
