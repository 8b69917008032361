/*
 * Pins down the date and time arithmetic of QorDate and the membership rule of TimeRange. Dates
 * are built from texts, fields, second counts or broken-down times, then read back through the
 * getters, GetTimeTDate and GetTmDate, so that conversions are checked in both directions.
 * Impossible dates fall back to 1970-01-01, while times of day past their range stay as given
 * until a conversion carries them over. A Python script supplies a larger set of expected values.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "schedule/QorDate.h"
#include "schedule/TimeRange.h"
#include "tests/schedule/PythonLines.h"

namespace {

void ExpectDate(QorDate d, int y, int mo, int day, int h, int mi, int s)
{
    EXPECT_EQ(y, d.GetYear());
    EXPECT_EQ(mo, d.GetMonth());
    EXPECT_EQ(day, d.GetDay());
    EXPECT_EQ(h, d.GetHour());
    EXPECT_EQ(mi, d.GetMinute());
    EXPECT_EQ(s, d.GetSecond());
}

struct TextCase {
    const char* text;
    // Kind 1 reads a date, 2 a time of day on 1970-01-01 and 3 both, where a blank in place of the
    // T loses the time; kind 4 gives the minimum date.
    int kind;
    int y, mo, d, h, mi, s;
};

TEST(QorDate, TextsAndRepairs)
{
    const TextCase cases[] = {
        {"2008-02-29", 1, 2008, 2, 29, 0, 0, 0},
        {"2009-02-29", 1, 1970, 1, 1, 0, 0, 0},
        {"1900-02-29", 1, 1970, 1, 1, 0, 0, 0},
        {"2000-02-29", 1, 2000, 2, 29, 0, 0, 0},
        {"2010-05", 1, 2010, 5, 1, 0, 0, 0},
        {"12:30:15", 2, 1970, 1, 1, 12, 30, 15},
        {"2010-05-01 08:00:00", 3, 2010, 5, 1, 0, 0, 0},
        {"2010-05-01T08:09:10Z", 3, 2010, 5, 1, 8, 9, 10},
        {"25:61:61", 2, 1970, 1, 1, 25, 61, 61},
        {"2010-05-01", 4, 1970, 1, 1, 0, 0, 0},
        {"2010-13-01", 1, 1970, 1, 1, 0, 0, 0},
        {"2010-04-31", 1, 1970, 1, 1, 0, 0, 0},
        {"garbage", 3, 1970, 1, 1, 0, 0, 0},
        // Numbers too long for 32 bits are clamped, never wrapped.
        {"99999999999-01-01", 1, 2147483647, 1, 1, 0, 0, 0},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectDate(QorDate(std::string(c.text), c.kind, false), c.y, c.mo, c.d, c.h, c.mi, c.s);
    }
    // 12 * 3600 + 30 * 60 + 15 = 45015.
    EXPECT_EQ(45015, QorDate(std::string("12:30:15"), 2, false).GetTimeTDate());
    // Unclamped fields add up past a day: 25 * 3600 + 61 * 60 + 61 = 93721.
    EXPECT_EQ(93721, QorDate(std::string("25:61:61"), 2, false).GetTimeOfDay());
    EXPECT_EQ(45015, QorDate::TimeStringToTimeT("12:30:15", false));
    EXPECT_EQ(1272672000, QorDate::DateStringToTimeT("2010-05-01", false));
    // The local flag shifts nothing: 1272672000 for the day plus 29529 for 08:12:09.
    EXPECT_EQ(1272701529, QorDate::DateTimeStringToTimeT("2010-05-01T08:12:09", true));
}

TEST(QorDate, YearOf1970CountsTimeOfDayOnly)
{
    // Month and day drop out of the count, leaving 10 * 3600.
    EXPECT_EQ(36000, QorDate(1970, 3, 1, 10, 0, 0, false).GetTimeTDate());
    QorDate min(false);
    EXPECT_EQ(0, min.GetTimeTDate());
    QorDate max(false);
    max.SetMaxDate();
    // This count is 2037-12-31 23:59:59, short of the 32-bit end in January 2038.
    EXPECT_EQ(2145916799, max.GetTimeTDate());
    // A 1970 date's broken-down form keeps its fields as built.
    tm t = QorDate(1970, 3, 1, 25, 0, 0, false).GetTmDate();
    EXPECT_EQ(25, t.tm_hour);
    EXPECT_EQ(1, t.tm_mday);
    EXPECT_EQ(2, t.tm_mon);
    EXPECT_EQ(0, t.tm_wday);  // 1 March 1970 was a Sunday
}

TEST(QorDate, OutOfRangeTimeStaysAndCarriesInConversions)
{
    QorDate d(2010, 5, 1, false);
    d.SetTime(25, 0, 0);
    EXPECT_EQ(25, d.GetHour());
    // 2010-05-01 25:00 is 2010-05-02 01:00.
    EXPECT_EQ(1272762000, d.GetTimeTDate());
    tm t = d.GetTmDate();
    EXPECT_EQ(2, t.tm_mday);
    EXPECT_EQ(1, t.tm_hour);
    EXPECT_EQ(0, t.tm_wday);

    // A repaired date is the valid minimum date: a time set on it stays.
    QorDate m(false);
    m.SetTime(7, 8, 9);
    ExpectDate(m, 1970, 1, 1, 7, 8, 9);
}

TEST(QorDate, Arithmetic)
{
    QorDate d(2012, 2, 28, 23, 0, 0, false);
    d.AddHours(2);
    ExpectDate(d, 2012, 2, 29, 1, 0, 0);
    d.AddDays(1);
    ExpectDate(d, 2012, 3, 1, 1, 0, 0);
    // 01:00 less 61 minutes crosses midnight back into the leap day.
    d.AddMinutes(-61);
    ExpectDate(d, 2012, 2, 29, 23, 59, 0);
    d.AddSeconds(61);
    ExpectDate(d, 2012, 3, 1, 0, 0, 1);
    d.AddDays(-1);
    ExpectDate(d, 2012, 2, 29, 0, 0, 1);

    // Sums beyond the 32-bit range stop at its end.
    QorDate late(2037, 12, 31, false);
    late.AddDays(100000);
    // The largest signed 32-bit count, 2147483647, falls on this second.
    ExpectDate(late, 2038, 1, 19, 3, 14, 7);

    QorDate other(true);
    other.Set(&d);
    ExpectDate(other, 2012, 2, 29, 0, 0, 1);
    // Set takes over the date and time but leaves the target's own local flag, as d was built with
    // false.
    EXPECT_TRUE(other.IsLocal());
    other.ResetTime();
    QorDate tod(std::string("13:14:15"), 2, false);
    // The date of tod, 1970-01-01, is not taken along; just its time replaces the one in other.
    other.SetTimeOfDay(&tod);
    ExpectDate(other, 2012, 2, 29, 13, 14, 15);
}

TEST(QorDate, BrokenDownTimes)
{
    tm t = tm();
    // tm counts years from 1900 and months from 0, so this is February 2024, a leap year.
    t.tm_year = 124;
    t.tm_mon = 1;
    t.tm_mday = 30;  // 30 February: repaired to the minimum date
    EXPECT_EQ(0, QorDate::TmToTimeT(&t, false));
    t.tm_mday = 29;
    t.tm_hour = 6;
    t.tm_isdst = 1;
    EXPECT_EQ(1709186400, QorDate::TmToTimeT(&t, false));
    // The daylight flag of the broken-down time is kept with the local flag set and dropped
    // without it.
    EXPECT_TRUE(QorDate(&t, true).IsDaylightSaving());
    EXPECT_FALSE(QorDate(&t, false).IsDaylightSaving());
    EXPECT_EQ(21600, QorDate::GetTimeOfDay(t, false));
    EXPECT_EQ(21600 + 59, QorDate::GetTimeOfDay(1709186400 + 59, false));
    // The controller's local time applies no zone.
    EXPECT_EQ(QorDate::GetTimeOfDay(1709186400, false), QorDate::GetTimeOfDay(1709186400, true));

    tm copy = tm();
    QorDate::CopyTM(&copy, t);
    EXPECT_EQ(t.tm_year, copy.tm_year);
    EXPECT_EQ(t.tm_mday, copy.tm_mday);
    EXPECT_EQ(t.tm_hour, copy.tm_hour);
    EXPECT_EQ(1, copy.tm_isdst);

    int32_t s = 0;
    tm in = tm();
    in.tm_year = 70;
    in.tm_hour = 3;
    in.tm_mday = 15;
    s = QorDate::safe_mktime(&in);
    // A 1970 year counts the time alone, so day 15 adds nothing to 3 * 3600.
    EXPECT_EQ(10800, s);
    EXPECT_EQ(15, in.tm_mday);  // left unchanged
}

TEST(QorDate, AgreesWithPythonCalendar)
{
    const std::vector<std::string> lines = RunPythonScript("gen_dates.py", "8 2000");
    ASSERT_EQ(4000u, lines.size());
    char buffer[40];
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        // D lines go from fields to seconds; the other lines go from seconds back to fields,
        // weekday and day of the year.
        if (kind == "D") {
            int y, mo, d, h, mi, s;
            int64_t expected;
            in >> y >> mo >> d >> h >> mi >> s >> expected;
            ASSERT_EQ(expected, QorDate(y, mo, d, h, mi, s, false).GetTimeTDate());
            snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
            ASSERT_EQ(expected, QorDate::DateTimeStringToTimeT(buffer, false));
        } else {
            int64_t secs;
            int y, mo, d, h, mi, s, wday, yday;
            in >> secs >> y >> mo >> d >> h >> mi >> s >> wday >> yday;
            QorDate date(static_cast<int32_t>(secs), false);
            ExpectDate(date, y, mo, d, h, mi, s);
            tm t = date.GetTmDate();
            ASSERT_EQ(wday, t.tm_wday);
            ASSERT_EQ(yday, t.tm_yday);
            ASSERT_EQ(secs, date.GetTimeTDate());
        }
    }
}

TEST(TimeRange, Membership)
{
    TimeRange wrap;
    // A start past the end wraps around midnight: 79200 is 22:00 and 7200 is 02:00, both included.
    wrap.SetStart(79200);
    wrap.SetEnd(7200);
    EXPECT_TRUE(wrap.IsInRange(82800));
    EXPECT_TRUE(wrap.IsInRange(3600));
    EXPECT_TRUE(wrap.IsInRange(79200));
    EXPECT_TRUE(wrap.IsInRange(7200));
    EXPECT_FALSE(wrap.IsInRange(43200));

    TimeRange plain;
    plain.SetStart(100);
    plain.SetEnd(200);
    EXPECT_TRUE(plain.IsInRange(100));
    EXPECT_TRUE(plain.IsInRange(200));
    EXPECT_FALSE(plain.IsInRange(99));
    EXPECT_FALSE(plain.IsInRange(201));
    EXPECT_FALSE(plain.IsInRange(-150));

    TimeRange all;
    // Equal ends stand for the whole range, not for the single second 5.
    all.SetStart(5);
    all.SetEnd(5);
    EXPECT_TRUE(all.IsInRange(INT32_MIN));
    EXPECT_TRUE(all.IsInRange(INT32_MAX));
}

} // namespace
