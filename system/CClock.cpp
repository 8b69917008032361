/*
 * Reads the board clock, adds the daylight-saving hour for local time and applies the zone offset
 * for the GMT value. The setters write the board clock and restart a line-cycle count from a known
 * base second; SyncClock later turns that count back into seconds and sets the board from it.
 * SetClockSource only records a choice, and Init turns it into the effective source, measuring the
 * line rate where needed. The rest formats a time record into a bounded buffer and parses one from
 * text.
 */
#include "system/CClock.h"

#include <cstdio>
#include <cstring>

#include "board.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/lazy_mutex.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "system/DateUtils.h"
#include "common/cpu/mon_calls.h"

namespace {
// SyncClock adds each reading to a running total, so the code takes the value as the cycles since
// the previous read. One 16-bit reading holds at most 65535 cycles, about 1092 seconds at 60 a
// second.
const uint32_t kLineCountRegister = 0xF020000C;
const uint32_t kLineCountLowByte = 0xF020000D;

// Clock-tick input of the interrupt dispatch.
void ClockTick()
{
    g_Peripheral.m_Clock.Interrupt();
}
} // namespace

CClock::CClock()
    : m_nConfiguredSource(1), m_nLineRate(0), m_nEffectiveSource(1), m_byFlag(1), m_bSntpEnabled(0), m_nIntDivisor(0),
      m_nBaseTime(0), m_nStartupTime(0), m_nIntCount(0), m_bIntDivider(0), m_nTimeZoneOffset(0),
      m_bDaylightSavings(1), m_nUnused(0), m_nLineAccumulator(0), m_nDivCount(0), m_nDivCountTens(0)
{
    memset(m_szPrimaryServer, 0, sizeof m_szPrimaryServer);
    memset(m_szSecondaryServer, 0, sizeof m_szSecondaryServer);
    memset(&m_LastLocalTime, 0, sizeof m_LastLocalTime);
    m_SntpClient.m_nInterval = 600;
    memset(&m_GmtimeMutex, 0, sizeof m_GmtimeMutex);
    tx_mutex_create(&m_GmtimeMutex, const_cast<CHAR*>("gmtime Mutex"), TX_INHERIT);
}

CClock::~CClock()
{
    tx_mutex_delete(&m_GmtimeMutex);
}

int CClock::SetClockSource(unsigned char source)
{
    if (source == 5)
        m_bSntpEnabled = 1;
    // Only the configured source changes here; SyncClock goes by the effective one, which Init
    // sets.
    m_nConfiguredSource = source > 5 ? 1 : source;
    return 1;
}

void CClock::SetTimeZoneOffset(short minutes)
{
    // The start time is kept as GMT, so it moves with the offset: from -300 to -360 minutes adds
    // (-300 + 360) * 60 = 3600 seconds.
    m_nStartupTime += static_cast<uint32_t>((int32_t(m_nTimeZoneOffset) - int32_t(minutes)) * 60);
    m_nTimeZoneOffset = minutes;
}

int CClock::IsDaylightSavings(struct tm* t)
{
    if (!m_bDaylightSavings)
        return 0;
    struct tm board;
    // A null record means the present moment, read from the board clock.
    if (!t) {
        memset(&board, 0, sizeof board);
        mon_gettime(&board);
        t = &board;
    }
    return isDST(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour) == 1 ? 1 : 0;
}

int CClock::GetLocalTime(struct tm* t, bool)
{
    if (!t)
        return 0;
    memset(t, 0, sizeof *t);
    mon_gettime(t);
    t->tm_isdst = 0;
    if (IsDaylightSavings(t)) {
        struct tm copy = *t;
        // Going through seconds lets the added hour carry into the next day, month or year: 23:30
        // on 30 June becomes 00:30 on 1 July.
        int32_t secs = r7_mktime(&copy) + 3600;
        r7_gmtime(secs, t);
        t->tm_isdst = 1;
    } else {
        t->tm_isdst = 0;
    }
    m_LastLocalTime = *t;
    return 1;
}

unsigned long CClock::GetLocalTime(bool)
{
    struct tm t;
    GetLocalTime(&t, false);
    return static_cast<uint32_t>(r7_mktime(&t));
}

unsigned long CClock::GetGMTime(bool)
{
    // The offset is in minutes, positive where local time is ahead: -360 gives a result 21600
    // seconds above the local value.
    return static_cast<uint32_t>(GetLocalTime(false) - static_cast<uint32_t>(int32_t(m_nTimeZoneOffset) * 60));
}

int CClock::GetGMTime(struct tm* t, bool)
{
    if (!t)
        return 0;
    ConvertSecondsToStruct(GetGMTime(false), t);
    return 1;
}

void CClock::ConvertSecondsToStruct(unsigned long seconds, struct tm* t)
{
    // The clock is built before the kernel runs, when its mutex cannot be
    // made: the first thread that converts makes it.  Outside a thread the
    // conversion goes without it.
    UINT got = TX_NOT_AVAILABLE;
    if (tx_thread_identify() != TX_NULL && lazy_mutex_make(&m_GmtimeMutex, "gmtime Mutex", TX_INHERIT))
        got = tx_mutex_get(&m_GmtimeMutex, 50);
    r7_gmtime(static_cast<int32_t>(static_cast<uint32_t>(seconds)), t);
    // Released only if it was obtained; after 50 ticks without it the conversion has gone ahead
    // unlocked.
    if (got == TX_SUCCESS)
        tx_mutex_put(&m_GmtimeMutex);
}

void CClock::SetGMTime(unsigned long gmt)
{
    uint32_t t = static_cast<uint32_t>(gmt) + static_cast<uint32_t>(int32_t(m_nTimeZoneOffset) * 60);
    struct tm board;
    ConvertSecondsToStruct(t, &board);
    mon_settime(&board);
    (void)reg_read16(kLineCountRegister);
    // The read above discards the cycles counted so far. Together with the zeroed total and the
    // new base, it makes SyncClock count from the moment just set; leaving one out would add old
    // cycles to the new time.
    m_nLineAccumulator = 0;
    m_nBaseTime = t;
}

unsigned long CClock::SetLTime(struct tm* t)
{
    // The record goes to the board as it stands, with no daylight-saving hour taken off, and the
    // caller's tm_isdst is cleared.
    t->tm_isdst = 0;
    mon_settime(t);
    struct tm copy = *t;
    m_nBaseTime = static_cast<uint32_t>(r7_mktime(&copy));
    (void)reg_read16(kLineCountRegister);
    m_nLineAccumulator = 0;
    return m_nBaseTime;
}

void CClock::WaitForNextSecond()
{
    // Needs a running thread, as it sleeps a tick between reads, and toggles the watchdog because
    // the wait can last a whole second.
    uint32_t start = static_cast<uint32_t>(GetLocalTime(true));
    while (static_cast<uint32_t>(GetLocalTime(true)) == start) {
        g_Display.ToggleWatchdog();
        tx_thread_sleep(1);  // one tick: lets the board clock move on
    }
}

void CClock::InitClkReg()
{
    m_nBaseTime = static_cast<uint32_t>(GetLocalTime(true));
    // The first wait only lines up with a second's edge. The count read after it covers an unknown
    // stretch, so it serves just to tell whether cycles arrive at all; the second wait spans one
    // full second, and its count is the rate.
    WaitForNextSecond();
    m_nLineRate = reg_read8(kLineCountLowByte);
    if (m_nLineRate == 0)
        return;
    // Each wait ends one second later, so the base follows the board clock by one for each.
    m_nBaseTime += 1;
    WaitForNextSecond();
    m_nBaseTime += 1;
    m_nLineRate = reg_read8(kLineCountLowByte);
}

void CClock::Init()
{
    g_IsrHooks.clockInterrupt = ClockTick;
    mon_enads(0);
    m_nEffectiveSource = m_nConfiguredSource;
    // Sources 2 and 3 stand as configured whatever rate is measured, and source 1 skips the
    // measurement.
    if (m_nConfiguredSource == 2 || m_nConfiguredSource == 3) {
        InitClkReg();
    } else if (m_nConfiguredSource != 1) {
        // Sources 0, 4 and 5 are settled by the measured rate: 59 cycles choose source 3, 49
        // choose source 2, and 0 or 70 fall back to source 1.
        InitClkReg();
        if (m_nLineRate >= 55 && m_nLineRate <= 65)
            m_nEffectiveSource = 3;
        else if (m_nLineRate >= 45 && m_nLineRate <= 54)
            m_nEffectiveSource = 2;
        else
            m_nEffectiveSource = 1;
    }
    m_nStartupTime = static_cast<uint32_t>(GetGMTime(false));
    // A GPS receiver answers early.
    g_Peripheral.Poll(PERIPHERAL_GPS, CAN_ID_GPS, 0, 0);
}

void CClock::SyncClock()
{
    // Read before the source is looked at, so the total grows even when the board is not set from
    // it.
    m_nLineAccumulator += reg_read16(kLineCountRegister);
    uint32_t perSecond = 0;
    if (m_nEffectiveSource == 3)
        perSecond = 60;
    else if (m_nEffectiveSource == 2)
        perSecond = 50;
    if (!perSecond)
        return;
    struct tm board;
    // Dividing the whole total since the base, instead of adding up seconds call by call, keeps
    // part seconds: 90 cycles at 60 give 1 second, and the other 30 still count next time.
    ConvertSecondsToStruct(m_nBaseTime + m_nLineAccumulator / perSecond, &board);
    mon_settime(&board);
}

void CClock::Interrupt()
{
    ++m_nIntCount;
    // Runs only with the flag set and a positive divisor; the constructor leaves both at 0. With a
    // divisor of 5 the second counter steps every 5 ticks and is back at 0 after 50.
    if (m_bIntDivider && m_nIntDivisor > 0) {
        if (++m_nDivCount >= m_nIntDivisor) {
            m_nDivCount = 0;
            if (++m_nDivCountTens >= 10)
                m_nDivCountTens = 0;
        }
    }
}

int CClock::GetInternetTime()
{
    // The day is cut into 1000 parts of 86.4 seconds, starting at 23:00 local time: 11:30 gives
    // (41400 + 3600) / 86.4 = 520.8, cut to 520. The remainder by 86400 keeps the result below
    // 1000.
    double secs = static_cast<double>((static_cast<uint32_t>(GetLocalTime(false)) + 3600u) % 86400u);
    return static_cast<int>(secs / 86.4);
}

int CClock::GetTimeDateField(int, const char* format, char* buffer, int size, struct tm* t)
{
    // "%Q" is recognised only at the start of the format, and whatever follows it is ignored.
    if (format && format[0] == '%' && format[1] == 'Q') {
        // Bounded by the caller's size (a beat count has at most 3 digits).
        if (!buffer || size <= 0)
            return 0;
        int n = snprintf(buffer, static_cast<size_t>(size), "%i", GetInternetTime());
        // snprintf returns the full length even when it cuts the text: "520" in a buffer of 3
        // stores "52" and returns 2.
        return n < size ? n : size - 1;
    }
    // A negative size becomes 0, which strftime2 refuses; converted directly it would turn into a
    // huge limit.
    return strftime2(buffer, size < 0 ? 0u : static_cast<unsigned>(size), format, t);
}

namespace {
const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

// Appends text; false when it would not fit with a terminator.
bool Put(char* buffer, unsigned size, unsigned& n, const char* text, size_t len)
{
    // The extra 1 keeps n below size, so the final terminator has room. With size 6 and n 3, two
    // more characters fit and three do not; a text that does not fit is not written in part.
    if (n + len + 1 > size)
        return false;
    memcpy(buffer + n, text, len);
    n += static_cast<unsigned>(len);
    return true;
}

bool PutNumber(char* buffer, unsigned size, unsigned& n, long value, int width, bool noPad)
{
    char tmp[24];
    // Value 7 at width 2 gives "07", or "7" without padding.
    int len = noPad ? snprintf(tmp, sizeof tmp, "%ld", value) : snprintf(tmp, sizeof tmp, "%0*ld", width, value);
    return Put(buffer, size, n, tmp, static_cast<size_t>(len));
}

const char* NameOf(const char* const* names, int count, int index)
{
    // An index out of range gives an empty name, so a bad weekday or month adds nothing and
    // formatting goes on.
    return (index >= 0 && index < count) ? names[index] : "";
}

bool PutName(char* buffer, unsigned size, unsigned& n, const char* name, bool shortForm)
{
    size_t len = strlen(name);
    if (shortForm && len > 3)
        len = 3;
    return Put(buffer, size, n, name, len);
}

// 1 formatted, 0 stop formatting (unknown conversion), -1 no room.
int Convert(char* buffer, unsigned size, unsigned& n, char c, bool noPad, const struct tm* t);

// Serves the compound conversions c, x and X, passing on their no-padding choice. Their formats
// hold only simple conversions, so Convert and Expand nest no deeper than this.
int Expand(char* buffer, unsigned size, unsigned& n, const char* format, bool noPad, const struct tm* t)
{
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            if (!Put(buffer, size, n, p, 1))
                return -1;
            continue;
        }
        int r = Convert(buffer, size, n, p[1], noPad, t);
        if (r <= 0)
            return r;
        ++p;
    }
    return 1;
}

int Convert(char* buffer, unsigned size, unsigned& n, char c, bool noPad, const struct tm* t)
{
    bool ok = true;
    switch (c) {
    case 'a': ok = PutName(buffer, size, n, NameOf(kDays, 7, t->tm_wday), true); break;
    case 'A': ok = PutName(buffer, size, n, NameOf(kDays, 7, t->tm_wday), false); break;
    case 'b': ok = PutName(buffer, size, n, NameOf(kMonths, 12, t->tm_mon), true); break;
    case 'B': ok = PutName(buffer, size, n, NameOf(kMonths, 12, t->tm_mon), false); break;
    case 'c': return Expand(buffer, size, n, "%a %b %d %H:%M:%S %Y", noPad, t);
    case 'd': ok = PutNumber(buffer, size, n, t->tm_mday, 2, noPad); break;
    case 'H': ok = PutNumber(buffer, size, n, t->tm_hour, 2, noPad); break;
    // Hour 0 gives 11 % 12 + 1 = 12, and hour 13 gives 24 % 12 + 1 = 1.
    case 'I': ok = PutNumber(buffer, size, n, (t->tm_hour + 11) % 12 + 1, 2, noPad); break;
    case 'j': ok = PutNumber(buffer, size, n, t->tm_yday + 1, 3, noPad); break;
    case 'm': ok = PutNumber(buffer, size, n, t->tm_mon + 1, 2, noPad); break;
    case 'M': ok = PutNumber(buffer, size, n, t->tm_min, 2, noPad); break;
    case 'p': ok = Put(buffer, size, n, t->tm_hour < 12 ? "AM" : "PM", 2); break;
    case 'S': ok = PutNumber(buffer, size, n, t->tm_sec, 2, noPad); break;
    // Weeks start on Sunday, and days before the year's first Sunday fall in week 0: yday 0 on a
    // Wednesday gives 4 / 7 = 0, and yday 4, the Sunday, gives 11 / 7 = 1.
    case 'U': ok = PutNumber(buffer, size, n, (t->tm_yday - t->tm_wday + 7) / 7, 2, noPad); break;
    // As above with weeks from Monday: (wday + 6) % 7 makes Monday 0 and Sunday 6.
    case 'W': ok = PutNumber(buffer, size, n, (t->tm_yday - (t->tm_wday + 6) % 7 + 7) / 7, 2, noPad); break;
    case 'w': ok = PutNumber(buffer, size, n, t->tm_wday, 1, noPad); break;
    case 'x': return Expand(buffer, size, n, "%a %b %d %Y", noPad, t);
    case 'X': return Expand(buffer, size, n, "%H:%M:%S", noPad, t);
    case 'y': ok = PutNumber(buffer, size, n, ((t->tm_year + 1900) % 100 + 100) % 100, 2, noPad); break;
    case 'Y': ok = PutNumber(buffer, size, n, t->tm_year + 1900, 1, noPad); break;
    // Accepted but adds no text, whereas an unknown letter would stop the formatting.
    case 'Z': break;
    case '%': ok = Put(buffer, size, n, "%", 1); break;
    default: return 0;
    }
    return ok ? 1 : -1;
}
} // namespace

int strftime2(char* buffer, unsigned int size, const char* format, const struct tm* t)
{
    // When room runs out the result is 0 and no terminator is written, so the caller must not read
    // the buffer then.
    if (!format || size == 0 || !buffer || !t)
        return 0;
    unsigned n = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            if (!Put(buffer, size, n, p, 1))
                return 0;
            continue;
        }
        bool noPad = false;
        const char* q = p + 1;
        if (*q == '#') {
            noPad = true;
            ++q;
        }
        if (*q == '\0')
            break;
        int r = Convert(buffer, size, n, *q, noPad, t);
        if (r < 0)
            return 0;
        // An unknown conversion ends the text but keeps what came before it: "%H%k" at nine
        // o'clock gives "09".
        if (r == 0)
            break;
        p = q;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int ParseTimeString(struct tm* t, const char* text)
{
    long numbers[6] = {0, 0, 0, 0, 0, 0};
    int firstDigits = 0;
    const char* p = text ? text : "";
    for (int i = 0; i < 6 && *p; ++i) {
        long value = 0;
        int digits = 0;
        // Six digits at most keep the value below 1000000; a seventh digit is then skipped as the
        // separator.
        while (*p >= '0' && *p <= '9' && digits < 6) {
            value = value * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        numbers[i] = value;
        if (i == 0)
            firstDigits = digits;
        if (!*p)
            break;
        // Two separators in a row leave a 0 between them: "1//2" reads as 1, 0, 2.
        ++p;  // exactly one separator
    }
    t->tm_isdst = 0;
    // Three or more leading digits mean year, month, day, as in "2024-05-06"; fewer mean month,
    // day, year. Month and year are not shifted to the usual struct tm ranges: May is stored as 5
    // and the year as 2024.
    if (firstDigits >= 3) {
        t->tm_year = static_cast<int>(numbers[0]);
        t->tm_mon = static_cast<int>(numbers[1]);
        t->tm_mday = static_cast<int>(numbers[2]);
    } else {
        t->tm_mon = static_cast<int>(numbers[0]);
        t->tm_mday = static_cast<int>(numbers[1]);
        t->tm_year = static_cast<int>(numbers[2]);
    }
    t->tm_hour = static_cast<int>(numbers[3]);
    t->tm_min = static_cast<int>(numbers[4]);
    t->tm_sec = static_cast<int>(numbers[5]);
    return 1;
}

unsigned long cpe_fw_get_local_time()
{
    return g_Peripheral.m_Clock.GetLocalTime(false);
}
