// CMonWatchdog - the board's watchdog on the kernel clock.  While it is on,
// every feed restarts its period; a period without a feed makes it bite: the
// bite handler (the board restart) runs in interrupt context.  Feeding is a
// single atomic store, so it is safe from interrupt handlers at any moment.
#ifndef R7_PLATFORM_MONITOR_CMONWATCHDOG_H
#define R7_PLATFORM_MONITOR_CMONWATCHDOG_H

#include <atomic>
#include <cstdint>

class CMonWatchdog {
public:
    CMonWatchdog();

    void Configure(uint64_t periodNs, void (*bite)(void));
    // on: 0 off, other values on.  Returns the previous state (0 or 1).
    int Enable(int on);
    void Feed();
    bool Enabled() const { return m_enabled.load(); }
    uint64_t PeriodNs() const { return m_periodNs; }
    // Forget the kernel's event (the kernel was shut down) and switch off.
    void Reset();

private:
    static void Event(void* arg);
    void Arm(uint64_t at);
    void Check();

    std::atomic<bool> m_enabled;
    std::atomic<uint64_t> m_lastFeed;
    std::atomic<int> m_event;
    uint64_t m_periodNs;
    void (*m_bite)(void);
};

#endif
