// CMonitor - the boot monitor's state behind the entry-point table: console,
// command interpreter, settings, flash file system, clock, watchdog and the
// board-facing calls.  One instance, `g_Monitor`, lives in CMonitor.cpp.
#ifndef R7_PLATFORM_MONITOR_CMONITOR_H
#define R7_PLATFORM_MONITOR_CMONITOR_H

#include <atomic>
#include <string>

#include "CMonConsole.h"
#include "CMonRtc.h"
#include "CMonSettings.h"
#include "CMonShell.h"
#include "CMonWatchdog.h"
#include "CTfs.h"
#include "mon_host.h"

class CMonitor {
public:
    CMonitor();

    CMonConsole console;
    CMonShell shell;
    CMonSettings settings;
    CTfs tfs;
    CMonRtc rtc;
    CMonWatchdog watchdog;

    MonHostConfig config;
    std::string folder;
    bool up = false;
    std::atomic<int> stopReason;
    std::atomic<int> stopArgument;
    std::atomic<int> flashProtection;
    std::atomic<uint32_t> pio[2];
    std::atomic<long> baud[2];
    std::string versionText;
    std::string qorVersionText;

    // Sets a UART's line (port 0: 0xEF600300, else 0xEF600400).  Returns 0, or
    // -1 for a bad argument.
    int SetLine(int port, long baudRate, int dataBits, unsigned long options);
    // Ends the run for good: saves the clock, records why, leaves the caller.
    [[noreturn]] void Stop(MonStopReason reason, int argument);
};

extern CMonitor g_Monitor;

#endif
