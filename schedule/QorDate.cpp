/*
 * Converts between date texts, tm structures and 32-bit seconds by way of six calendar fields.
 * Constructors that take a date or text fill the fields and finish with MakeValideDate, which
 * resets an impossible date. The way back runs through BuildTm and safe_mktime, where the year
 * 1970 is special: only the time of day counts. The Add methods go to seconds and back, so they
 * share that rule. The local flag picks the conversion from seconds and decides whether daylight
 * saving is recorded.
 */
#include "schedule/QorDate.h"

#include "schedule/Int32.h"
#include "system/DateUtils.h"

namespace {

// Reads one "%d" conversion at pos; values beyond 32 bits are clamped.
bool ScanInt(const std::string& text, size_t& pos, int32_t& out)
{
    int64_t v = 0;
    if (!ScanDecimal(text, pos, v))
        return false;
    out = ClampToInt32(v);
    return true;
}

// The scan of a format made of "%d" conversions and literal characters;
// it stops at the first character that does not match.  Fields it does not
// reach keep their values.
void ScanFields(const std::string& text, const char* format, int32_t* const fields[])
{
    // The fields array needs one entry for each %d in the format, in the same order. Text left
    // over once the format is used up is not read.
    size_t pos = 0;
    int field = 0;
    for (const char* f = format; *f != '\0'; ++f) {
        if (f[0] == '%' && f[1] == 'd') {
            if (!ScanInt(text, pos, *fields[field]))
                return;
            ++field;
            // Skips the d; the loop's own step then moves past the conversion.
            ++f;
        } else {
            if (pos >= text.size() || text[pos] != *f)
                return;
            ++pos;
        }
    }
}

int64_t TimeOfDay(int64_t h, int64_t m, int64_t s)
{
    return h * 3600 + m * 60 + s;
}

} // namespace

QorDate::QorDate(bool isLocal)
    : month(1), day(1), year(1970), hour(0), minute(0), second(0), dst(0), local(isLocal ? 1 : 0)
{
}

QorDate::QorDate(tm* time, bool isLocal)
    : QorDate(isLocal)
{
    SetFromTm(*time);
    MakeValideDate();
}

QorDate::QorDate(int32_t seconds, bool isLocal)
    : QorDate(isLocal)
{
    tm t;
    if (isLocal)
        r7_localtime(seconds, &t);
    else
        r7_gmtime(seconds, &t);
    // SetFromTm reads local through CalculateIsDST, so the delegated constructor has to set it
    // first.
    SetFromTm(t);
    MakeValideDate();
}

// Fields start at 1970-01-01 00:00:00 and keep those values where the text ends early: 2024-05
// read as KIND_DATE gives 2024-05-01. KIND_TIME leaves the date at 1970-01-01, and an unknown kind
// reads nothing.
QorDate::QorDate(const std::string& text, int kind, bool isLocal)
    : QorDate(isLocal)
{
    if (kind == KIND_DATE) {
        int32_t* const f[] = {&year, &month, &day};
        ScanFields(text, "%d-%d-%d", f);
    } else if (kind == KIND_TIME) {
        int32_t* const f[] = {&hour, &minute, &second};
        ScanFields(text, "%d:%d:%d", f);
    } else if (kind == KIND_DATETIME) {
        int32_t* const f[] = {&year, &month, &day, &hour, &minute, &second};
        ScanFields(text, "%d-%d-%dT%d:%d:%d", f);
    }
    dst = 0;
    MakeValideDate();
}

QorDate::QorDate(int y, int mo, int d, int h, int mi, int s, bool isLocal)
    : month(mo), day(d), year(y), hour(h), minute(mi), second(s), dst(0), local(isLocal ? 1 : 0)
{
    // Passing -1, the tm value for unknown, gives 0 here, since only 1 counts as daylight saving.
    dst = CalculateIsDST(-1);
    MakeValideDate();
}

QorDate::QorDate(int y, int mo, int d, bool isLocal)
    : QorDate(y, mo, d, 0, 0, 0, isLocal)
{
}

void QorDate::SetFromTm(const tm& t)
{
    // tm counts months from 0 and years from 1900. The sums are made in 64 bits and clamped, so
    // extreme values cannot overflow.
    month = ClampToInt32(static_cast<int64_t>(t.tm_mon) + 1);
    day = t.tm_mday;
    year = ClampToInt32(static_cast<int64_t>(t.tm_year) + 1900);
    hour = t.tm_hour;
    minute = t.tm_min;
    second = t.tm_sec;
    dst = CalculateIsDST(t.tm_isdst);
}

int32_t QorDate::safe_mktime(tm* time)
{
    // In 1970 month and day are ignored: 1970-03-05 01:00:00 gives 3600. This branch leaves the tm
    // unchanged, unlike the one below, which at least clears tm_isdst.
    if (time->tm_year == 70)
        return ClampToInt32(TimeOfDay(time->tm_hour, time->tm_min, time->tm_sec));
    time->tm_isdst = 0;
    return r7_mktime(time);
}

tm QorDate::BuildTm() const
{
    tm t = tm();
    t.tm_sec = second;
    t.tm_min = minute;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = ClampToInt32(static_cast<int64_t>(year) - 1900);
    t.tm_isdst = 0;
    return t;
}

int32_t QorDate::GetTimeTDate()
{
    tm t = BuildTm();
    return safe_mktime(&t);
}

tm QorDate::GetTmDate()
{
    tm t = BuildTm();
    safe_mktime(&t);
    // safe_mktime does not call r7_mktime for 1970, so weekday and day of year would stay at the 0
    // that BuildTm left. A second tm is used to obtain them without disturbing t.
    if (t.tm_year == 70 && year == 1970) {
        // The 1970 fields stay as built; weekday and day of year are those
        // of the calendar date.
        tm cal = tm();
        cal.tm_mday = day;
        cal.tm_mon = month - 1;
        cal.tm_year = 70;
        r7_mktime(&cal);
        t.tm_wday = cal.tm_wday;
        t.tm_yday = cal.tm_yday;
    }
    return t;
}

int32_t QorDate::TmToTimeT(tm* time, bool isLocal)
{
    return QorDate(time, isLocal).GetTimeTDate();
}

int32_t QorDate::GetTimeOfDay()
{
    // Moving the time onto 1970-01-01 makes GetTimeTDate return only the time of day: 13:30:15
    // gives 46800 + 1800 + 15 = 48615.
    return QorDate(1970, 1, 1, hour, minute, second, local != 0).GetTimeTDate();
}

int32_t QorDate::GetTimeOfDay(int32_t seconds, bool isLocal)
{
    return QorDate(seconds, isLocal).GetTimeOfDay();
}

int32_t QorDate::GetTimeOfDay(tm time, bool isLocal)
{
    // The tm was passed by value, so the caller's date is not altered.
    time.tm_mon = 0;
    time.tm_mday = 1;
    time.tm_year = 70;
    return TmToTimeT(&time, isLocal);
}

QorDate QorDate::TimeStringToTm(std::string text, bool isLocal)
{
    return QorDate(text, KIND_TIME, isLocal);
}

QorDate QorDate::DateStringToTm(std::string text, bool isLocal)
{
    return QorDate(text, KIND_DATE, isLocal);
}

QorDate QorDate::DateTimeStringToTm(std::string text, bool isLocal)
{
    return QorDate(text, KIND_DATETIME, isLocal);
}

int32_t QorDate::TimeStringToTimeT(std::string text, bool isLocal)
{
    return TimeStringToTm(text, isLocal).GetTimeOfDay();
}

int32_t QorDate::DateStringToTimeT(std::string text, bool isLocal)
{
    return DateStringToTm(text, isLocal).GetTimeTDate();
}

int32_t QorDate::DateTimeStringToTimeT(std::string text, bool isLocal)
{
    return DateTimeStringToTm(text, isLocal).GetTimeTDate();
}

void QorDate::CopyTM(tm* to, const tm& from)
{
    to->tm_sec = from.tm_sec;
    to->tm_min = from.tm_min;
    to->tm_hour = from.tm_hour;
    to->tm_mday = from.tm_mday;
    to->tm_mon = from.tm_mon;
    to->tm_year = from.tm_year;
    to->tm_wday = from.tm_wday;
    to->tm_yday = from.tm_yday;
    to->tm_isdst = from.tm_isdst;
}

// Copies everything except local, so the target keeps its own setting.
void QorDate::Set(QorDate* other)
{
    month = other->month;
    day = other->day;
    year = other->year;
    hour = other->hour;
    minute = other->minute;
    second = other->second;
    dst = other->dst;
}

void QorDate::SetMinDate()
{
    month = 1;
    day = 1;
    year = 1970;
    hour = minute = second = 0;
    dst = 0;
}

void QorDate::SetMaxDate()
{
    // The last full year that signed 32-bit seconds can hold; they run out in January 2038.
    month = 12;
    day = 31;
    year = 2037;
    hour = 23;
    minute = 59;
    second = 59;
    dst = 0;
}

void QorDate::ResetTime()
{
    hour = minute = second = 0;
    dst = 0;
}

void QorDate::SetTime(int h, int m, int s)
{
    hour = h;
    minute = m;
    second = s;
    if (!IsValidDate())
        hour = minute = second = 0;
    dst = 0;
}

void QorDate::SetTimeOfDay(QorDate* other)
{
    SetTime(other->hour, other->minute, other->second);
}

void QorDate::Add(int64_t seconds)
{
    // The sum is made in 64 bits and clamped, so a large step stops at the 32-bit limit instead of
    // wrapping.
    const bool isLocal = local != 0;
    *this = QorDate(ClampToInt32(GetTimeTDate() + seconds), isLocal);
}

void QorDate::AddSeconds(int n)
{
    Add(n);
}

void QorDate::AddMinutes(int n)
{
    Add(static_cast<int64_t>(n) * 60);
}

void QorDate::AddHours(int n)
{
    Add(static_cast<int64_t>(n) * 3600);
}

void QorDate::AddDays(int n)
{
    // Widened before multiplying: 30000 days are 2592000000 seconds, more than an int32_t holds.
    Add(static_cast<int64_t>(n) * 86400);
}

bool QorDate::IsLeapYear() const
{
    return isleap(year) != 0;
}

bool QorDate::IsValidDate() const
{
    static const int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. With the leap rule below, 2024-02-29
    // passes and 2023-02-29 does not.
    if (month < 1 || month > 12 || day < 1)
        return false;
    int32_t length = lengths[month - 1];
    if (month == 2 && IsLeapYear())
        length = 29;
    return day <= length;
}

bool QorDate::MakeValideDate()
{
    if (IsValidDate())
        return true;
    // The time of day is reset along with the date, so nothing of the rejected value remains.
    SetMinDate();
    return false;
}

uint8_t QorDate::CalculateIsDST(int isdst) const
{
    return (local != 0 && isdst == 1) ? 1 : 0;
}
