/*
 * Checks how duration texts become fields and a total, in milliseconds and in hundredths of a
 * second. A fixed table covers the parser's tolerance for odd input, a second test the limits of
 * 32 bits, and a third compares 3000 generated texts with totals worked out in Python. The table
 * also runs each text through TimeRange::DurationToLong100, which must give the same hundredths as
 * Duration.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "schedule/Duration.h"
#include "schedule/TimeRange.h"
#include "tests/schedule/PythonLines.h"

namespace {

// The total leaves out years and months, so "P1Y2M3D" counts 3 days, 259200000 ms. It also ignores
// `negative`: "-PT5S" gives 5000 with the flag set, while a minus inside, as in "PT-5M", makes the
// field and the total negative.
struct DurationCase {
    const char* text;
    int32_t years, months, days, hours, minutes, seconds, milliseconds;
    uint8_t negative;
    int32_t totalMs;
};

// Fields are not carried over: "PT90M" stays 90 minutes. A repeated unit overwrites, so "PT1H2H"
// is 2 hours. The row with 24 days totals exactly INT32_MAX, the largest value that needs no
// clamping.
const DurationCase kCases[] = {
    {"", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PT30S", 0, 0, 0, 0, 0, 30, 0, 0, 30000},
    {"PT1.5S", 0, 0, 0, 0, 0, 1, 500, 0, 1500},
    {"PT.5S", 0, 0, 0, 0, 0, 0, 500, 0, 500},
    {"PT0.25S", 0, 0, 0, 0, 0, 0, 250, 0, 250},
    {"PT1.23456S", 0, 0, 0, 0, 0, 1, 234, 0, 1234},
    {"PT2.S", 0, 0, 0, 0, 0, 2, 0, 0, 2000},
    {"P1DT2H3M4S", 0, 0, 1, 2, 3, 4, 0, 0, 93784000},
    {"P1Y2M3D", 1, 2, 3, 0, 0, 0, 0, 0, 259200000},
    {"P1M", 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {"PT1M", 0, 0, 0, 0, 1, 0, 0, 0, 60000},
    {"PT90M", 0, 0, 0, 0, 90, 0, 0, 0, 5400000},
    {"PT1.5H", 0, 0, 0, 1, 0, 0, 0, 0, 3600000},
    {"PT1H2H", 0, 0, 0, 2, 0, 0, 0, 0, 7200000},
    {"-PT5S", 0, 0, 0, 0, 0, 5, 0, 1, 5000},
    {"PT-5M", 0, 0, 0, 0, -5, 0, 0, 0, -300000},
    {"P5S", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PT5", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PTS", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PT1,5S", 0, 0, 0, 0, 0, 1, 0, 0, 1000},
    {"-", 0, 0, 0, 0, 0, 0, 0, 1, 0},
    {"P24DT20H31M23.647S", 0, 0, 24, 20, 31, 23, 647, 0, 2147483647},
    // Beyond the table: a fraction with a non-digit repeats the place
    // before; a number too large for 32 bits leaves its field.
    {"PT1.5x7S", 0, 0, 0, 0, 0, 1, 557, 0, 1557},
    {"PT99999999999M", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"P", 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

TEST(Duration, TableOfTexts)
{
    for (const DurationCase& c : kCases) {
        SCOPED_TRACE(c.text);
        Duration d{std::string(c.text)};
        EXPECT_EQ(c.years, d.years);
        EXPECT_EQ(c.months, d.months);
        EXPECT_EQ(c.days, d.days);
        EXPECT_EQ(c.hours, d.hours);
        EXPECT_EQ(c.minutes, d.minutes);
        EXPECT_EQ(c.seconds, d.seconds);
        EXPECT_EQ(c.milliseconds, d.milliseconds);
        EXPECT_EQ(c.negative, d.negative);
        EXPECT_EQ(c.totalMs, d.GetDurationInMilliSeconds());
        EXPECT_EQ(c.totalMs / 10, d.GetDurationInHundredthsOfSeconds());
        EXPECT_EQ(c.totalMs / 10, TimeRange::DurationToLong100(c.text));
    }
}

TEST(Duration, LongerThan32BitsIsClamped)
{
    EXPECT_EQ(INT32_MAX, Duration("P25D").GetDurationInMilliSeconds());
    // The milliseconds are clamped first and divided by 10 afterwards, so the largest result in
    // hundredths is 214748364.
    EXPECT_EQ(INT32_MAX / 10, Duration("P400DT5H").GetDurationInHundredthsOfSeconds());
    EXPECT_EQ(INT32_MIN, Duration("PT-999999H").GetDurationInMilliSeconds());
}

TEST(Duration, RandomTextsAgreeWithPython)
{
    const std::vector<std::string> lines = RunPythonScript("gen_durations.py", "8 3000");
    ASSERT_EQ(3000u, lines.size());
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string text;
        int64_t ms = 0, hundredths = 0;
        in >> text >> ms >> hundredths;
        SCOPED_TRACE(text);
        Duration d(text);
        ASSERT_EQ(ms, d.GetDurationInMilliSeconds());
        ASSERT_EQ(hundredths, d.GetDurationInHundredthsOfSeconds());
    }
}

} // namespace
