// The clock: local time with daylight saving against Python's zoneinfo,
// GMT, time zone and source settings, the mains measurement on the board
// model in virtual time, the clock tick, and the text formatter and parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SystemTestEnv.h"
#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "system/CClock.h"
#include "system/DateUtils.h"

namespace {

// One expected conversion: a UTC second count and the local fields zoneinfo gives for it. Year is
// the full year and month runs from 1 to 12, so CompareZone has to add 1900 and 1 to the struct tm
// fields before it compares.
struct Instant {
    long long utc;
    int year, month, day, hour, minute, isdst;
};

// Instants around every daylight-saving change of a zone, with zoneinfo's
// local time for each.
std::vector<Instant> ZoneinfoInstants(const char* zone, int fromYear, int toYear)
{
    char cmd[1024];
    // The script steps by the hour in UTC and notes where the daylight flag differs from the hour
    // before. Around such a change it prints eleven points from 2.5 hours before to 2.5 hours
    // after in half hours, plus the last second before it. Noon UTC on 15 January and 15 July is
    // added as a plain sample. Chicago from 2007 to 2037 gives 31 * (2 * 12 + 2) = 806 instants.
    // The print order must match the fscanf below.
    snprintf(cmd, sizeof cmd,
             "python3 -c \"\n"
             "import datetime as d, zoneinfo as z\n"
             "tz=z.ZoneInfo('%s'); u=d.timezone.utc\n"
             "t=d.datetime(%d,1,1,tzinfo=u); e=d.datetime(%d,1,1,tzinfo=u); h=d.timedelta(hours=1)\n"
             "prev=None; pts=[]\n"
             "while t<e:\n"
             "  s=bool(t.astimezone(tz).dst())\n"
             "  if prev is not None and s!=prev:\n"
             "    pts += [t+k*d.timedelta(minutes=30) for k in range(-5,6)] + [t-d.timedelta(seconds=1)]\n"
             "  if t.month in (1,7) and t.day==15 and t.hour==12: pts.append(t)\n"
             "  prev=s; t+=h\n"
             "for p in pts:\n"
             "  l=p.astimezone(tz)\n"
             "  print(int(p.timestamp()), l.year, l.month, l.day, l.hour, l.minute, 1 if l.dst() else 0)\n\"",
             zone, fromYear, toYear + 1);
    std::vector<Instant> out;
    FILE* p = popen(cmd, "r");
    if (!p)
        return out;
    Instant i;
    // Reading stops at the first record without seven numbers, which covers both the end of the
    // output and a script that failed, so a failure shows up as a short or empty list.
    while (fscanf(p, "%lld %d %d %d %d %d %d", &i.utc, &i.year, &i.month, &i.day, &i.hour, &i.minute, &i.isdst) == 7)
        out.push_back(i);
    pclose(p);
    return out;
}

// Offset is the zone's standard time in minutes east of GMT. The caller must have set the matching
// rule with SetDSTDates, because this helper merely switches daylight saving on.
void CompareZone(const char* zone, short offset, const std::vector<Instant>& instants, int mismatchLimit = 5)
{
    // An empty list would pass with zero mismatches, so the size is checked first. The assertion
    // returns from this helper, not from the test that called it.
    ASSERT_GT(instants.size(), 500u) << zone;
    int mismatches = 0;
    RunInKernel([&] {
        MonHostTable()->enads(0);
        CClock& clock = g_Peripheral.m_Clock;
        clock.EnableDaylightSavings(true);
        clock.SetTimeZoneOffset(offset);
        for (const Instant& i : instants) {
            clock.SetGMTime(static_cast<unsigned long>(i.utc));
            struct tm t;
            clock.GetLocalTime(&t, false);
            // The daylight flag is reduced to 0 or 1 first, since struct tm allows other positive
            // values for true.
            bool ok = t.tm_year + 1900 == i.year && t.tm_mon + 1 == i.month && t.tm_mday == i.day &&
                      t.tm_hour == i.hour && t.tm_min == i.minute && (t.tm_isdst ? 1 : 0) == i.isdst;
            // GMT runs on without a jump
            ok = ok && clock.GetGMTime(false) == static_cast<unsigned long>(i.utc);
            // The increment runs for a failed instant whether or not it is printed, so the final
            // count is complete while the output stops after mismatchLimit lines.
            if (!ok && ++mismatches <= mismatchLimit)
                ADD_FAILURE() << zone << " utc " << i.utc << " want " << i.year << "-" << i.month << "-" << i.day
                              << " " << i.hour << ":" << i.minute << " dst " << i.isdst << " got " << t.tm_year + 1900
                              << "-" << t.tm_mon + 1 << "-" << t.tm_mday << " " << t.tm_hour << ":" << t.tm_min
                              << " dst " << t.tm_isdst;
        }
    });
    EXPECT_EQ(mismatches, 0) << zone;
}

class Clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        CClock& clock = g_Peripheral.m_Clock;
        clock.m_nTimeZoneOffset = 0;
        clock.m_nStartupTime = 0;
        clock.m_bDaylightSavings = 1;
        clock.m_nConfiguredSource = 1;
        clock.m_bSntpEnabled = 0;
        // The arguments are month, day, hour and weekday for the start and then for the end, with
        // 0 for Sunday. This is the first Sunday from 8 March at 02:00 to the first Sunday from 1
        // November at 01:00, both in standard time; that end is 02:00 on the daylight clock.
        SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
    }
};

// Sets the board clock directly and so bypasses CClock's zone handling. The fields are taken as
// standard time, and the weekday and day of year stay zero.
void SetBoardClock(int year, int mon, int day, int hour, int min, int sec)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    MonHostTable()->settime(&t);
}

} // namespace

TEST_F(Clock, LocalTimesAgreeWithZoneinfo)
{
    // The lists are built once, before the loop, because each call starts a Python process and the
    // result does not depend on the host zone.
    const std::vector<Instant> chicago = ZoneinfoInstants("America/Chicago", 2007, 2037);
    const std::vector<Instant> sydney = ZoneinfoInstants("Australia/Sydney", 2008, 2037);
    // The host's own zone must not leak into the results. Kathmandu is 5:45 ahead of UTC, so a
    // stray use of the host's local time would shift even the minutes.
    const char* hostZones[] = {"UTC", "Asia/Kathmandu"};
    for (const char* hz : hostZones) {
        setenv("TZ", hz, 1);
        tzset();
        // The Sydney rule is still set from the pass before, so the Chicago rule has to be put
        // back before its comparison.
        SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
        CompareZone("America/Chicago", -360, chicago);
        // southern rule: first Sunday of October 02:00 to first Sunday of April 02:00 standard
        SetDSTDates(10, 1, 2, 0, 4, 1, 2, 0);
        CompareZone("Australia/Sydney", 600, sydney);
    }
    // TZ and the daylight rule belong to the whole process, so neither may stay set for the tests
    // that follow.
    unsetenv("TZ");
    tzset();
    SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
}

TEST_F(Clock, SpringAndAutumnEdges)
{
    RunInKernel([] {
        MonHostTable()->enads(0);  // as the clock's start-up leaves it
        CClock& clock = g_Peripheral.m_Clock;
        struct tm t;
        SetBoardClock(2024, 3, 10, 1, 59, 59);
        clock.GetLocalTime(&t, false);
        EXPECT_EQ(t.tm_hour, 1);
        EXPECT_EQ(t.tm_isdst, 0);
        // This overload returns a count of seconds without the daylight hour. It moves on by one
        // from 01:59:59 to 02:00:00 although the displayed hour jumps from 1 to 3.
        unsigned long before = clock.GetLocalTime(false);
        SetBoardClock(2024, 3, 10, 2, 0, 0);
        clock.GetLocalTime(&t, false);
        EXPECT_EQ(t.tm_hour, 3);
        EXPECT_EQ(t.tm_isdst, 1);
        EXPECT_EQ(clock.GetLocalTime(false), before + 1);  // standard time runs on
        EXPECT_EQ(clock.m_LastLocalTime.tm_hour, 3);
        // 00:30 standard is 01:30 daylight, and an hour later the clock shows 01:30 again in
        // standard time. The two can be told apart by tm_isdst alone.
        SetBoardClock(2024, 11, 3, 0, 30, 0);
        clock.GetLocalTime(&t, false);
        EXPECT_EQ(t.tm_hour, 1);
        EXPECT_EQ(t.tm_isdst, 1);
        SetBoardClock(2024, 11, 3, 1, 30, 0);
        clock.GetLocalTime(&t, false);
        EXPECT_EQ(t.tm_hour, 1);
        EXPECT_EQ(t.tm_isdst, 0);
        clock.EnableDaylightSavings(false);
        SetBoardClock(2024, 7, 1, 12, 0, 0);
        clock.GetLocalTime(&t, false);
        EXPECT_EQ(t.tm_hour, 12);
        EXPECT_EQ(t.tm_isdst, 0);
        // The cast selects the struct tm overload; a plain nullptr with false should not be left
        // to overload resolution.
        EXPECT_EQ(clock.GetLocalTime(static_cast<struct tm*>(nullptr), false), 0);
    });
}

TEST_F(Clock, GmtZoneAndSourceSettings)
{
    RunInKernel([] {
        MonHostTable()->enads(0);  // as the clock's start-up leaves it
        CClock& clock = g_Peripheral.m_Clock;
        clock.SetTimeZoneOffset(-360);
        const unsigned long summer = 1720000000;  // July 2024
        clock.SetGMTime(summer);
        EXPECT_EQ(clock.GetGMTime(false), summer);
        struct tm g;
        clock.GetGMTime(&g, false);
        EXPECT_EQ(r7_mktime(&g), static_cast<int32_t>(summer));
        struct tm board;
        MonHostTable()->gettime(&board);
        EXPECT_EQ(r7_mktime(&board), static_cast<int32_t>(summer - 6 * 3600));  // board holds standard time
        // The offset goes to zero before the start-up time is set, so the next call is a change of
        // exactly 60 minutes and must move 100000 to 96400.
        clock.SetTimeZoneOffset(0);
        clock.m_nStartupTime = 100000;
        clock.SetTimeZoneOffset(60);
        EXPECT_EQ(clock.m_nStartupTime, 100000u - 3600);
        // Source 7 is not taken over although the call returns 1, so the return value does not
        // tell whether the source changed.
        EXPECT_EQ(clock.SetClockSource(7), 1);
        EXPECT_EQ(clock.m_nConfiguredSource, 1);
        EXPECT_EQ(clock.m_bSntpEnabled, 0);
        clock.SetClockSource(5);
        EXPECT_EQ(clock.m_nConfiguredSource, 5);
        EXPECT_EQ(clock.m_bSntpEnabled, 1);
        struct tm l;
        memset(&l, 0, sizeof l);
        // 2 January 2024 at 03:00 carries a daylight flag that does not fit the season. The flag
        // is cleared and the hour stays as given: 1704153600 for midnight plus 10800 is
        // 1704164400.
        l.tm_year = 124; l.tm_mon = 0; l.tm_mday = 2; l.tm_hour = 3; l.tm_isdst = 1;
        unsigned long base = clock.SetLTime(&l);
        EXPECT_EQ(l.tm_isdst, 0);
        EXPECT_EQ(base, 1704164400u);
        EXPECT_EQ(clock.GetLocalTime(false), 1704164400u);
        EXPECT_EQ(cpe_fw_get_local_time(), 1704164400u);
    });
}

TEST_F(Clock, InternetTime)
{
    RunInKernel([] {
        MonHostTable()->enads(0);  // as the clock's start-up leaves it
        CClock& clock = g_Peripheral.m_Clock;
        char buf[8];
        SetBoardClock(2024, 1, 2, 23, 0, 0);
        // The count starts at 23:00 GMT, an hour before midnight. Twelve hours later the expected
        // text is 499, not 500, so the test fixes the rounding as well. Text after the field is
        // not copied, and the result is the length written.
        EXPECT_EQ(clock.GetTimeDateField(0, const_cast<char*>("%Q"), buf, sizeof buf, nullptr), 1);
        EXPECT_STREQ(buf, "0");
        SetBoardClock(2024, 1, 2, 11, 0, 0);
        EXPECT_EQ(clock.GetTimeDateField(0, const_cast<char*>("%Qignored"), buf, sizeof buf, nullptr), 3);
        EXPECT_STREQ(buf, "499");
        // Two bytes leave room for one digit and the terminator. The array starts without a zero,
        // so the terminator has to come from the call.
        char small[2] = {'x', 'y'};
        EXPECT_EQ(clock.GetTimeDateField(0, const_cast<char*>("%Q"), small, sizeof small, nullptr), 1);
        EXPECT_STREQ(small, "4");
    });
}

TEST_F(Clock, SourceFromTheMains)
{
    // Source 0 takes the result of the measurement: 45 to 54 Hz gives 2, 55 to 65 Hz gives 3 and
    // anything outside gives 1. A configured 3 holds at 50 Hz, and a configured 1 holds at 60 Hz.
    struct Case { unsigned hz; uint8_t configured; uint8_t effective; } const cases[] = {
        {50, 0, 2}, {60, 0, 3}, {0, 0, 1}, {60, 4, 3}, {50, 3, 3}, {60, 1, 1},
        // the edges of the two mains bands
        {44, 0, 1}, {45, 0, 2}, {54, 0, 2}, {55, 0, 3}, {65, 0, 3}, {66, 0, 1}};
    for (const Case& c : cases) {
        FreshBoard();
        board_set_mains_hz(c.hz);
        uint8_t rate = 0, effective = 0;
        unsigned long startup = 0, gmt = 0;
        RunInKernel([&] {
            CClock& clock = g_Peripheral.m_Clock;
            clock.m_nTimeZoneOffset = 0;
            clock.m_nConfiguredSource = c.configured;
            // Cleared so that a rate found afterwards must come from Init.
            clock.m_nLineRate = 0;
            clock.Init();
            rate = clock.m_nLineRate;
            effective = clock.m_nEffectiveSource;
            startup = clock.m_nStartupTime;
            gmt = clock.GetGMTime(false);
        });
        EXPECT_EQ(effective, c.effective) << c.hz << " Hz, source " << int(c.configured);
        if (c.configured != 1) {
            EXPECT_NEAR(rate, c.hz, 1) << c.hz;
        }
        EXPECT_NEAR(static_cast<double>(startup), static_cast<double>(gmt), 1);
    }
}

TEST_F(Clock, LineCyclesKeepTheBoardClock)
{
    FreshBoard();
    board_set_mains_hz(60);
    RunInKernel([] {
        CClock& clock = g_Peripheral.m_Clock;
        clock.m_nConfiguredSource = 3;
        clock.Init();
        clock.SetGMTime(1700000000);
        // Without the counted cycles the clock would read 300 seconds into the year 2000.
        // SyncClock has to bring back 1700000000 plus the 300 seconds slept.
        SetBoardClock(2000, 1, 1, 0, 0, 0);  // the board clock drifts away
        tx_thread_sleep(30000);              // 300 s of mains cycles
        clock.SyncClock();
        EXPECT_NEAR(static_cast<double>(clock.GetGMTime(false)), 1700000300.0, 1.0);
    });
}

TEST_F(Clock, ClockTickReachesTheClock)
{
    RunInKernel([] {
        CClock& clock = g_Peripheral.m_Clock;
        clock.m_nConfiguredSource = 1;
        clock.Init();
        int16_t before = clock.m_nIntCount;
        // The hook must be in place once Init has returned. The assertion leaves the lambda, so a
        // null hook is not called.
        ASSERT_NE(g_IsrHooks.clockInterrupt, nullptr);
        g_IsrHooks.clockInterrupt();
        EXPECT_EQ(clock.m_nIntCount, before + 1);
    });
}

TEST(ClockText, Strftime2Table)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 5; t.tm_hour = 0; t.tm_min = 30; t.tm_sec = 7;
    r7_mktime(&t);  // weekday and day of year
    // The result is the length without the terminator, which still has to fit: "%Y" needs size 5
    // and gives 0 at size 3. An unknown conversion or a lone percent sign ends the output. The two
    // week numbers differ because 2024 began on a Monday: for day 64 and weekday 2, %U is (64 + 7
    // - 2) / 7 = 9 and %W is (64 + 7 - 1) / 7 = 10.
    struct Case { const char* format; unsigned size; const char* text; int result; } const cases[] = {
        {"%#d.%#m", 32, "5.3", 3},
        {"%d.%m", 32, "05.03", 5},
        {"%I%p", 32, "12AM", 4},
        {"%a %A %b %B", 64, "Tue Tuesday Mar March", 21},
        {"%c", 64, "Tue Mar 05 00:30:07 2024", 24},
        {"%x|%X", 64, "Tue Mar 05 2024|00:30:07", 24},
        {"%j %U %W %w %y %Y %Z%%", 64, "065 09 10 2 24 2024 %", 21},
        {"%H:%M:%S", 32, "00:30:07", 8},
        {"ab%qcd", 32, "ab", 2},
        {"ab%#qcd", 32, "ab", 2},
        {"ab%", 32, "ab", 2},
        {"%Y", 3, nullptr, 0},
        {"%Y", 5, "2024", 4},
        {"x", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        char buf[64];
        // The filler makes a terminator that was not written show up in the text comparison.
        memset(buf, 'z', sizeof buf);
        int n = strftime2(buf, c.size, c.format, &t);
        EXPECT_EQ(n, c.result) << c.format;
        if (c.text) {
            EXPECT_STREQ(buf, c.text) << c.format;
        }
    }
    char buf[8];
    EXPECT_EQ(strftime2(buf, sizeof buf, nullptr, &t), 0);
    struct tm jan1;
    memset(&jan1, 0, sizeof jan1);
    jan1.tm_year = 124; jan1.tm_mday = 1;
    r7_mktime(&jan1);
    EXPECT_EQ(strftime2(buf, sizeof buf, "%j", &jan1), 3);
    EXPECT_STREQ(buf, "001");
    jan1.tm_hour = 13;
    EXPECT_EQ(strftime2(buf, sizeof buf, "%I%p", &jan1), 4);
    EXPECT_STREQ(buf, "01PM");
}

TEST(ClockText, ParseTimeStringTable)
{
    // The parser leaves the full year and a month from 1 in the struct, not the usual tm_year and
    // tm_mon ranges. In the last row the seventh digit is used up as a separator, so the month is
    // empty at the next slash, the day is 1 and the hour is 2.
    struct Case { const char* text; int year, mon, day, hour, min, sec; } const cases[] = {
        {"2024-03-10 02:00:00", 2024, 3, 10, 2, 0, 0},
        {"03/10/2024 14:05", 2024, 3, 10, 14, 5, 0},
        {"12/25", 0, 12, 25, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0},
        {"1234567/1/2", 123456, 0, 1, 2, 0, 0},  // seventh digit counts as the separator
    };
    for (const Case& c : cases) {
        struct tm t;
        // The pattern exposes a field the parser does not write, even for the empty text, which
        // also returns 1.
        memset(&t, 0x55, sizeof t);
        EXPECT_EQ(ParseTimeString(&t, c.text), 1);
        EXPECT_EQ(t.tm_year, c.year) << c.text;
        EXPECT_EQ(t.tm_mon, c.mon) << c.text;
        EXPECT_EQ(t.tm_mday, c.day) << c.text;
        EXPECT_EQ(t.tm_hour, c.hour) << c.text;
        EXPECT_EQ(t.tm_min, c.min) << c.text;
        EXPECT_EQ(t.tm_sec, c.sec) << c.text;
        EXPECT_EQ(t.tm_isdst, 0) << c.text;
    }
}
