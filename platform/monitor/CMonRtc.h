// CMonRtc - the board's real-time clock behind the monitor.  It holds local
// standard time and runs on the kernel clock; its value is kept in a file of
// the board folder, written when it is set and when a run ends, and the next
// start goes on from there.  With its daylight-saving rule on (mon_enads) the
// clock reads one hour later from 02:00 on the second Sunday of March to 02:00
// (standard time) on the first Sunday of November, with tm_isdst set.
#ifndef R7_PLATFORM_MONITOR_CMONRTC_H
#define R7_PLATFORM_MONITOR_CMONRTC_H

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

class CMonRtc {
public:
    // Reads the file (created with `factorySeconds` when missing).  With
    // `runWhileOff` the host time that passed since the file was written is
    // added, as a battery-backed clock runs on while the board is off.
    bool Load(const std::string& path, int64_t factorySeconds, uint64_t nowNs, bool runWhileOff);
    bool Save(uint64_t nowNs);

    int Get(struct tm* t, uint64_t nowNs);
    int Set(const struct tm* t, uint64_t nowNs);
    int EnableDaylightRule(int on);      // returns the previous setting
    int64_t Seconds(uint64_t nowNs);     // local standard time, seconds form

    // Calendar helpers (no host time zone involved).
    static int64_t ToSeconds(const struct tm& t);      // fields normalised
    static void FromSeconds(int64_t seconds, struct tm* t);
    static bool InDaylightTime(int64_t standardSeconds);

private:
    std::mutex m_lock;
    std::string m_path;
    int64_t m_base = 0;        // clock value at m_baseNs
    uint64_t m_baseNs = 0;     // kernel time of m_base
    int m_dst = 1;
};

#endif
