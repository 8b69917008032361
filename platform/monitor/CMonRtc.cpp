/*
 * Keeps a clock as a base value in seconds plus the kernel time passed since that base was taken,
 * so nothing has to tick. Load and Set place a new base; Seconds, Get and Save derive the current
 * value from it and leave it alone. The base is held in standard time, and the daylight hour is
 * added in Get and taken off in Set. m_lock guards the fields and is not recursive, so methods
 * that call each other do so with it released.
 */
#include "CMonRtc.h"
#include "HostFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Counts the year from March, so a leap day falls at its very end: 1970-01-01 becomes day 306
    // of year 1969, and the last line gives 0 for it.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so January and February come out as 10 and 11 and belong
    // to the next civil year.
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

// Rounds towards minus infinity where C++ division rounds to zero: -1 / 12 gives -1, not 0, so
// month -1 turns into December of the year before.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Day of month of the n-th Sunday of a month.
int NthSunday(int64_t year, int month, int n)
{
    int64_t days = DaysFromCivil(year, month, 1);
    int wday = static_cast<int>(((days % 7) + 11) % 7);   // 1970-01-01 was a Thursday
    // Example: 1 March 2024 is a Friday, wday 5, so the first Sunday is 1 + 2 = 3 and the second
    // is the 10th.
    int first = 1 + (7 - wday) % 7;
    return first + 7 * (n - 1);
}

const int64_t kMinSeconds = 0;                 // 1970
const int64_t kMaxSeconds = 0xFFFFFFFFll;      // 2106

}  // namespace

int64_t CMonRtc::ToSeconds(const struct tm& t)
{
    int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    int64_t mon = t.tm_mon;
    year += FloorDiv(mon, 12);
    mon -= FloorDiv(mon, 12) * 12;
    int64_t days = DaysFromCivil(year, mon + 1, 1) + t.tm_mday - 1;
    return days * 86400 + static_cast<int64_t>(t.tm_hour) * 3600 + static_cast<int64_t>(t.tm_min) * 60 + t.tm_sec;
}

void CMonRtc::FromSeconds(int64_t seconds, struct tm* t)
{
    int64_t days = FloorDiv(seconds, 86400);
    int64_t rest = seconds - days * 86400;
    int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    memset(t, 0, sizeof *t);
    t->tm_year = static_cast<int>(y - 1900);
    t->tm_mon = m - 1;
    t->tm_mday = d;
    t->tm_hour = static_cast<int>(rest / 3600);
    t->tm_min = static_cast<int>((rest % 3600) / 60);
    t->tm_sec = static_cast<int>(rest % 60);
    t->tm_wday = static_cast<int>(((days % 7) + 11) % 7);
    t->tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
}

bool CMonRtc::InDaylightTime(int64_t s)
{
    struct tm t;
    FromSeconds(s, &t);
    int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    int64_t start = DaysFromCivil(year, 3, NthSunday(year, 3, 2)) * 86400 + 2 * 3600;
    // 02:00 daylight time is 01:00 standard time.
    int64_t end = DaysFromCivil(year, 11, NthSunday(year, 11, 1)) * 86400 + 1 * 3600;
    return s >= start && s < end;
}

bool CMonRtc::Load(const std::string& path, int64_t factorySeconds, uint64_t nowNs, bool runWhileOff)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_path = path;
        m_baseNs = nowNs;
        m_base = factorySeconds;
        m_dst = 1;
        std::ifstream in(path);
        if (in) {
            found = true;
            std::string line;
            long long savedAt = 0;
            while (std::getline(in, line)) {
                long long v = 0;
                // A value outside the range is passed over and m_base keeps what it had.
                if (sscanf(line.c_str(), "seconds=%lld", &v) == 1 && v >= kMinSeconds && v <= kMaxSeconds) m_base = v;
                else if (sscanf(line.c_str(), "dst=%lld", &v) == 1) m_dst = v != 0;
                else if (sscanf(line.c_str(), "saved=%lld", &v) == 1) savedAt = v;
            }
            long long hostNow = static_cast<long long>(time(nullptr));
            if (runWhileOff && savedAt > 0 && hostNow > savedAt)
                m_base = std::min<int64_t>(m_base + (hostNow - savedAt), kMaxSeconds);
        }
    }
    // Called after the lock is released, since Save takes m_lock itself.
    return found || Save(nowNs);
}

int64_t CMonRtc::Seconds(uint64_t nowNs)
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_base + static_cast<int64_t>((nowNs - m_baseNs) / 1000000000ull);
}

bool CMonRtc::Save(uint64_t nowNs)
{
    // Seconds locks m_lock itself, so it must run before the guard below.
    int64_t s = Seconds(nowNs);
    std::lock_guard<std::mutex> g(m_lock);
    if (m_path.empty()) return false;
    std::ostringstream text;
    text << "seconds=" << s << "\ndst=" << m_dst << "\nsaved=" << static_cast<long long>(time(nullptr)) << "\n";
    return WriteFileAtomic(m_path, text.str());
}

int CMonRtc::Get(struct tm* t, uint64_t nowNs)
{
    if (t == nullptr) return -1;
    int64_t s = Seconds(nowNs);
    int dst;
    {
        std::lock_guard<std::mutex> g(m_lock);
        dst = m_dst;
    }
    if (dst && InDaylightTime(s)) {
        // At 02:00 standard time on the March Sunday the clock reads 03:00.
        FromSeconds(s + 3600, t);
        t->tm_isdst = 1;
    } else {
        FromSeconds(s, t);
    }
    return 0;
}

int CMonRtc::Set(const struct tm* t, uint64_t nowNs)
{
    if (t == nullptr) return -1;
    if (t->tm_year < 70 || t->tm_year > 205 || t->tm_sec < 0 || t->tm_sec > 60) return -1;
    int64_t s = ToSeconds(*t);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Only a positive tm_isdst marks the fields as daylight time; otherwise they count as
        // standard time. The base changes only after the range check, so a refused time leaves the
        // clock as it was.
        if (m_dst && t->tm_isdst > 0) s -= 3600;
        if (s < kMinSeconds || s > kMaxSeconds) return -1;
        m_base = s;
        m_baseNs = nowNs;
    }
    Save(nowNs);
    return 0;
}

// Changes the rule in memory only; MonEnads calls Save afterwards to keep it.
int CMonRtc::EnableDaylightRule(int on)
{
    int old;
    {
        std::lock_guard<std::mutex> g(m_lock);
        old = m_dst;
        m_dst = on != 0;
    }
    return old;
}
