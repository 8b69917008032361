/*
 * Converts between signed 32-bit seconds and calendar fields, and decides whether a date lies in
 * daylight saving. The seconds conversions go through a day count from 1970 in 64-bit arithmetic,
 * so that out-of-range fields carry without overflow before the result is clamped. The weekday and
 * daylight-saving functions use a second count, whose day 1 is 1 January of year 1. The daylight
 * rule lives in shared globals that isDST reads afresh on each call, so a new rule must be stored
 * before the dates it should govern are tested.
 */
#include "system/DateUtils.h"

namespace {

// Rounds towards minus infinity where C++ division truncates: second -1 belongs to day -1 and
// leaves 86399 seconds, not a negative time of day.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from March, which puts the leap day at its very end, so month offsets
    // need no leap test.
    y -= (m <= 2) ? 1 : 0;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    // Days before month mp, with March as 0: April gives (153 + 2) / 5 = 31.
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d)
{
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing, so the era's last day, 146096, gives 145999 / 365 =
    // 399 and not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

int32_t Clamp32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

int isleap(int32_t year)
{
    return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0;
}

// The date is the earliest day the rule may fall on: the first Sunday from 8 March is the month's
// second.
int32_t DST_start_mo = 3;
int32_t DST_start_dt = 8;
int32_t DST_start_hr = 2;
int32_t DST_start_dy = 0;
int32_t DST_stop_mo = 11;
int32_t DST_stop_dt = 1;
int32_t DST_stop_hr = 1;
int32_t DST_stop_dy = 0;

namespace {
const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Moves a rule day on to its weekday; -1 keeps the date itself. A weekday
// outside 0..6 is taken modulo 7 so that the walk always ends.
uint32_t AdvanceToWeekday(uint32_t scalar, int32_t weekday)
{
    if (weekday == -1)
        return scalar;
    const uint32_t want = static_cast<uint32_t>(((weekday % 7) + 7) % 7);
    while (scalar % 7u != want)
        ++scalar;
    return scalar;
}
} // namespace

uint32_t ymd_to_scalar(unsigned year, unsigned month, unsigned day)
{
    // Counts February as 30 days (March gives 61), which the next step takes back by 1 or 2.
    uint32_t scalar = day + (month * 3057u - 3007u) / 100u;
    if (month > 2)
        scalar -= isleap(static_cast<int32_t>(year)) ? 1u : 2u;
    const uint32_t y = year - 1u;
    scalar += y * 365u + y / 4u - y / 100u + y / 400u;
    return scalar;
}

int valiDate(unsigned year, unsigned month, unsigned day)
{
    if (month < 1 || month > 12 || day < 1)
        return 0;
    unsigned len = kMonthDays[month - 1];
    if (month == 2 && isleap(static_cast<int32_t>(year)))
        len = 29;
    return day <= len ? 1 : 0;
}

int dow(unsigned year, unsigned month, unsigned day)
{
    return static_cast<int>(ymd_to_scalar(year, month, day) % 7u);
}

void SetDSTDates(int start_mo, int start_dt, int start_hr, int start_dy, int stop_mo, int stop_dt,
                 int stop_hr, int stop_dy)
{
    DST_start_mo = start_mo;
    DST_start_dt = start_dt;
    DST_start_hr = start_hr;
    DST_start_dy = start_dy;
    DST_stop_mo = stop_mo;
    DST_stop_dt = stop_dt;
    DST_stop_hr = stop_hr;
    DST_stop_dy = stop_dy;
}

int isDST(unsigned year, unsigned month, unsigned day, unsigned hour, int* start, int* stop)
{
    if (!valiDate(year, month, day))
        return -1;
    const uint32_t d = ymd_to_scalar(year, month, day);
    unsigned startYear = year;
    unsigned stopYear = year;
    // With a start in October and a stop in April, February looks back to last year's start and
    // November ahead to next year's stop.
    if (DST_start_mo > DST_stop_mo) {
        // Southern rule: the season spans the turn of the year.
        if (static_cast<int32_t>(month) <= DST_stop_mo)
            startYear = year - 1;
        else if (static_cast<int32_t>(month) >= DST_start_mo)
            stopYear = year + 1;
    }
    const uint32_t s = AdvanceToWeekday(ymd_to_scalar(startYear, DST_start_mo, DST_start_dt), DST_start_dy);
    const uint32_t e = AdvanceToWeekday(ymd_to_scalar(stopYear, DST_stop_mo, DST_stop_dt), DST_stop_dy);
    if (start)
        *start = static_cast<int>(s);
    if (stop)
        *stop = static_cast<int>(e);
    const int32_t h = static_cast<int32_t>(hour);
    // The start hour is inside the season, the stop hour already outside.
    if ((s < d && d < e) || (d == s && h >= DST_start_hr) || (d == e && h < DST_stop_hr))
        return 1;
    return 0;
}

int32_t r7_mktime(struct tm* t)
{
    // Months carry into years first, then everything else is linear.
    const int64_t mon = t->tm_mon;
    // Month -1 becomes December of the year before.
    const int64_t year = static_cast<int64_t>(t->tm_year) + 1900 + FloorDiv(mon, 12);
    const int64_t month = mon - FloorDiv(mon, 12) * 12 + 1;
    const int64_t days = DaysFromCivil(year, month, 1) + static_cast<int64_t>(t->tm_mday) - 1;
    int64_t secs = days * 86400 + static_cast<int64_t>(t->tm_hour) * 3600 +
                   static_cast<int64_t>(t->tm_min) * 60 + t->tm_sec;
    if (t->tm_isdst > 0)
        secs -= 3600;
    const int32_t result = Clamp32(secs);
    // Refilled from the clamped result, so that the record and the returned seconds agree.
    r7_gmtime(result, t);
    return result;
}

void r7_gmtime(int32_t seconds, struct tm* out)
{
    const int64_t s = seconds;
    const int64_t days = FloorDiv(s, 86400);
    const int64_t rem = s - days * 86400;
    int64_t y, m, d;
    CivilFromDays(days, y, m, d);

    *out = tm();
    out->tm_sec = static_cast<int>(rem % 60);
    out->tm_min = static_cast<int>((rem / 60) % 60);
    out->tm_hour = static_cast<int>(rem / 3600);
    out->tm_mday = static_cast<int>(d);
    out->tm_mon = static_cast<int>(m - 1);
    out->tm_year = static_cast<int>(y - 1900);
    // 1970-01-01 was a Thursday.
    out->tm_wday = static_cast<int>(FloorDiv(days + 4, 7) * -7 + days + 4);
    out->tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
    out->tm_isdst = 0;
}

void r7_localtime(int32_t seconds, struct tm* out)
{
    r7_gmtime(seconds, out);
}
