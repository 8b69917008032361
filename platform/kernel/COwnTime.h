// The time a kernel thread's host thread spends by its own doing, as another
// host thread (the driver) sees it from outside, at samples: its processor
// time (its own CPU clock), and the time it sleeps in a host call (a socket,
// a pipe, a sleep, a lock), counted between two samples that both find it
// asleep.  The host's time is left out: a thread waiting for a host CPU (in
// a run queue, or its virtual CPU not run by the machine under it), stopped
// (SIGSTOP, a debugger) or waiting for the host's disk (uninterruptible
// sleep) spends none of its own.  Where the host does not say whether a
// thread sleeps, every interval between samples that is not processor time
// counts as its own.
#ifndef PLATFORM_KERNEL_COWNTIME_H
#define PLATFORM_KERNEL_COWNTIME_H

#include <time.h>

#include <cstdint>

namespace txk {

class COwnTime {
public:
    // Starts timing the host thread `tid` whose CPU clock is `clock`, at
    // wall time wallNs (ns, any fixed origin).  A thread not yet running
    // (tid 0) has no clock: its time is its own throughout.
    void Start(long tid, clockid_t clock, uint64_t wallNs);
    // Its own time since Start, as of wall time wallNs (ns).
    uint64_t Sample(uint64_t wallNs);
    // Its processor time since Start (ns), as of the last Sample.
    uint64_t CpuNs() const { return m_cpuNs; }

private:
    // Processor time of the thread (ns); 0 when the clock cannot be read.
    uint64_t Cpu() const;
    // Its scheduling state as /proc tells it ('S', 'D', 'R', 'T'...); 0 when
    // the host does not tell.
    char State() const;

    long m_tid = 0;
    clockid_t m_clock = 0;
    uint64_t m_cpu0 = 0;
    uint64_t m_cpuNs = 0;
    uint64_t m_sleptNs = 0;
    uint64_t m_lastNs = 0;
    bool m_asleep = false;  // the last sample found it asleep in a host call
};

}  // namespace txk

#endif
