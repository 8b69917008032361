// CMonConsole - the monitor's console: two devices (the monitor's "idev -d0"
// and "-d1"), each with a writer and a reader, the current console device,
// and the output hook (com operation 300) that takes all output while set.
#ifndef R7_PLATFORM_MONITOR_CMONCONSOLE_H
#define R7_PLATFORM_MONITOR_CMONCONSOLE_H

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "mon_host.h"

class CMonConsole {
public:
    CMonConsole();

    void SetDevice(int device, MonConsoleWriter writer, MonConsoleReader reader);
    bool SelectDevice(int device);     // false for an unknown device
    int Device() const { return m_current.load(); }
    // Restores both devices to standard output and input, device 0 current,
    // no hook.
    void Reset();

    void SetHook(int (*hook)(int));
    int (*Hook() const)(int) { return m_hook.load(); }

    // Output goes to the hook when one is set, else to the current device.
    void Write(const char* text, size_t length);
    // Output that bypasses the hook (messages of the board itself).
    void WriteDevice(const char* text, size_t length);
    int VPrintf(const char* format, va_list args);
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // -1 when no character waits.
    int Poll();
    bool CharWaiting();

private:
    struct Port {
        MonConsoleWriter writer;
        MonConsoleReader reader;
        int pushback = -1;
    };
    Port m_dev[2];
    std::mutex m_lock;
    std::atomic<int> m_current;
    std::atomic<int (*)(int)> m_hook;
};

#endif
