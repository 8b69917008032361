#include "COwnTime.h"

#include <cstdio>
#include <cstring>

namespace txk {

void COwnTime::Start(long tid, clockid_t clock, uint64_t wallNs) {
    m_tid = tid;
    m_clock = clock;
    m_cpu0 = Cpu();
    m_cpuNs = 0;
    m_sleptNs = 0;
    m_lastNs = wallNs;
    const char state = State();
    m_asleep = state == 'S' || state == 0;
}

uint64_t COwnTime::Sample(uint64_t wallNs) {
    const uint64_t cpu = Cpu();
    m_cpuNs = cpu > m_cpu0 ? cpu - m_cpu0 : 0;
    const char state = State();
    // A thread the host does not describe is taken as asleep in a host call
    // whenever it was not on a processor: all its time counts.
    const bool asleep = state == 'S' || state == 0;
    if (m_asleep && asleep && wallNs > m_lastNs) m_sleptNs += wallNs - m_lastNs;
    m_asleep = asleep;
    m_lastNs = wallNs;
    return m_cpuNs + m_sleptNs;
}

uint64_t COwnTime::Cpu() const {
    timespec ts{};
    if (!m_tid || clock_gettime(m_clock, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

char COwnTime::State() const {
    if (!m_tid) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", m_tid);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    // "pid (name) S ...": the name may hold spaces and parentheses, the
    // state follows the last ')'.
    char line[512];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    const char* close = std::strrchr(line, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

}  // namespace txk
