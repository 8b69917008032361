/*
 * Checks the base64 coder and the date routines against fixed values and against Python, which it
 * runs through a pipe. The base64 tests pin down what the return value counts and which output
 * bytes are written. The date tests go from plain calendar arithmetic to daylight-saving
 * decisions. SetDSTDates leaves a rule in force that later isDST calls use, so a rule is set
 * before each group of checks and the March/November one is put back at the end. Tests that change
 * TZ call tzset after each change and remove TZ again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/Base64.h"
#include "system/DateUtils.h"

TEST(Base64, EncodeTable)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"foobar", "Zm9vYmFy"}, {"fooba", "Zm9vYmE="}};
    for (auto& c : cases) {
        char out[64];
        int n = encode_base64(reinterpret_cast<const unsigned char*>(c.in), out, strlen(c.in));
        EXPECT_STREQ(out, c.out);
        // The count leaves out the terminating zero that EXPECT_STREQ relies on.
        EXPECT_EQ(n, (int)strlen(c.out));
    }
    // With no input nothing is written, not even a terminating zero.
    char untouched[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(encode_base64(reinterpret_cast<const unsigned char*>("a"), untouched, 0), 0);
    EXPECT_EQ(untouched[0], 'x');
}

TEST(Base64, DecodeKeepsLengthRules)
{
    unsigned char out[16];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(decode_base64("YWJj", out, 4), 3);
    EXPECT_EQ(std::string((char*)out), "abc");
    // Padding is not taken off the count: "YQ==" holds one byte but gives 3, the two missing bytes
    // as zeros, with a terminating zero after them.
    EXPECT_EQ(decode_base64("YQ==", out, 4), 3);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(decode_base64("YWJjYW", out, 6), 3);  // trailing partial group ignored
    EXPECT_EQ(out[3], 0);
    memset(out, 0xAA, sizeof out);
    // Fewer than four characters make no group, yet the terminating zero is still written; only a
    // length of 0 leaves the output alone.
    EXPECT_EQ(decode_base64("YWJ", out, 3), 0);
    EXPECT_EQ(out[0], 0);
    out[0] = 0xAA;
    EXPECT_EQ(decode_base64("YWJj", out, 0), 0);
    EXPECT_EQ(out[0], 0xAA);
}

TEST(Base64, HighBytesCountAsZero)
{
    // Bytes of 0x80 and above decode like "A" (value 0), as any other
    // character outside the alphabet does; no read outside the table.
    const char in[] = {'\x80', '\xFF', '\xC3', '\xA9', 0};
    unsigned char out[8];
    EXPECT_EQ(decode_base64(in, out, 4), 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    unsigned char ref[8];
    const char mixed[] = {'Y', '\xE9', 'J', 'j', 0};
    decode_base64(mixed, out, 4);
    decode_base64("YAJj", ref, 4);
    EXPECT_EQ(memcmp(out, ref, 3), 0);
}

TEST(Base64, RoundTripAgainstPython)
{
    // 257 = 85 * 3 + 2, so the last group is partial and needs one "=". As 7 is odd, i * 7 + 3
    // runs through all 256 byte values.
    std::vector<unsigned char> data(257);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    // Four characters for each started group of three, plus the terminating zero: 86 * 4 + 1 =
    // 345.
    std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
    encode_base64(data.data(), text.data(), data.size());
    std::string cmd = "python3 -c \"import base64;print(base64.b64encode(bytes((i*7+3)%256 for i in range(257))).decode())\"";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024] = {0};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    line[strcspn(line, "\n")] = 0;
    EXPECT_STREQ(text.data(), line);
    // Decoding gives 86 * 3 = 258 bytes, one more than went in, and then a terminating zero; the 4
    // spare bytes hold both.
    std::vector<unsigned char> back(data.size() + 4);
    int n = decode_base64(text.data(), back.data(), strlen(text.data()));
    EXPECT_EQ(n, 3 * (int)((data.size() + 2) / 3));
    EXPECT_EQ(memcmp(back.data(), data.data(), data.size()), 0);
}

TEST(Dates, CalendarBasics)
{
    EXPECT_EQ(isleap(1900), 0);
    EXPECT_EQ(isleap(2000), 1);
    EXPECT_EQ(isleap(2024), 1);
    EXPECT_EQ(isleap(2023), 0);
    EXPECT_EQ(valiDate(2023, 2, 29), 0);
    EXPECT_EQ(valiDate(2024, 2, 29), 1);
    EXPECT_EQ(valiDate(2024, 13, 1), 0);
    EXPECT_EQ(valiDate(2024, 4, 0), 0);
    EXPECT_EQ(valiDate(2024, 4, 31), 0);
    EXPECT_EQ(ymd_to_scalar(2000, 1, 1), 730120u);
    // Weekdays count from Sunday as 0, so Saturday is 6.
    EXPECT_EQ(dow(2000, 1, 1), 6);
    EXPECT_EQ(dow(2024, 3, 10), 0);
}

TEST(Dates, StartupRuleAndSouthernRule)
{
    // Each half of the rule is month, earliest day, hour and weekday: the first Sunday on or after
    // March 8 is March 10 in 2024. Hours are in standard time, so the end at 1 is 02:00 on a
    // daylight clock.
    SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
    EXPECT_EQ(isDST(2024, 3, 10, 1), 0);
    EXPECT_EQ(isDST(2024, 3, 10, 2), 1);
    EXPECT_EQ(isDST(2024, 11, 3, 0), 1);
    EXPECT_EQ(isDST(2024, 11, 3, 1), 0);
    EXPECT_EQ(isDST(2024, 3, 9, 23), 0);
    EXPECT_EQ(isDST(2024, 7, 15, 12), 1);
    // -5 is a marker: an invalid date returns -1 and leaves the start untouched, while a valid one
    // fills in both day numbers.
    int s = -5, e = -5;
    EXPECT_EQ(isDST(2024, 2, 30, 0, &s, &e), -1);
    EXPECT_EQ(s, -5);
    EXPECT_EQ(isDST(2024, 7, 15, 0, &s, &e), 1);
    EXPECT_EQ((unsigned)s, ymd_to_scalar(2024, 3, 10));
    EXPECT_EQ((unsigned)e, ymd_to_scalar(2024, 11, 3));
    // weekday -1: the calendar date itself
    SetDSTDates(3, 8, 2, -1, 11, 1, 1, -1);
    EXPECT_EQ(isDST(2024, 3, 8, 2), 1);
    EXPECT_EQ(isDST(2024, 3, 7, 23), 0);
    // The start month comes after the end month, so daylight time runs across the new year.
    SetDSTDates(10, 1, 2, 0, 4, 1, 3, 0);
    EXPECT_EQ(isDST(2024, 1, 15, 12), 1);
    EXPECT_EQ(isDST(2024, 6, 15, 12), 0);
    EXPECT_EQ(isDST(2024, 12, 15, 12), 1);
    // an odd weekday still ends
    SetDSTDates(3, 8, 2, 9, 11, 1, 1, -7);
    EXPECT_GE(isDST(2024, 7, 1, 0), 0);
    SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
}

TEST(Dates, OwnMktimeGmtimeIgnoreHostZone)
{
    const char* zones[] = {"UTC", "America/New_York", "Asia/Kolkata"};
    for (const char* z : zones) {
        setenv("TZ", z, 1);
        tzset();
        struct tm t = {};
        // New York's clocks skip 02:00 on this date, so a conversion that leaned on the host's
        // zone would show here.
        t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 10; t.tm_hour = 2;
        EXPECT_EQ(r7_mktime(&t), 1710036000);
        EXPECT_EQ(t.tm_wday, 0);
        EXPECT_EQ(t.tm_yday, 69);
        t = {};
        // tm_isdst = 1 takes an hour off: 03:00 daylight is the same instant as 02:00 standard
        // above.
        t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 10; t.tm_hour = 3; t.tm_isdst = 1;
        EXPECT_EQ(r7_mktime(&t), 1710036000);
        // normalisation: month 13 of 2023 is January 2024
        t = {};
        t.tm_year = 123; t.tm_mon = 12; t.tm_mday = 1;
        EXPECT_EQ(r7_mktime(&t), 1704067200);
        EXPECT_EQ(t.tm_year, 124);
        EXPECT_EQ(t.tm_mon, 0);
        struct tm g;
        r7_gmtime(951782400, &g);  // 2000-02-29
        EXPECT_EQ(g.tm_year, 100);
        EXPECT_EQ(g.tm_mon, 1);
        EXPECT_EQ(g.tm_mday, 29);
        EXPECT_EQ(g.tm_wday, 2);
    }
    unsetenv("TZ");
    tzset();
}

// Daylight-saving decisions over whole years against Python's zoneinfo:
// for every UTC hour, the standard local time (UTC + zone) is tested with
// isDST and compared with zoneinfo's dst() at that instant.
static void CompareWithZoneinfo(const char* zone, int offsetMinutes, int fromYear, int toYear)
{
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "python3 -c \"\nimport datetime as d, zoneinfo as z\ntz=z.ZoneInfo('%s')\n"
             "t=d.datetime(%d,1,1,tzinfo=d.timezone.utc)\ne=d.datetime(%d,1,1,tzinfo=d.timezone.utc)\n"
             "o=[]\nwhile t<e:\n o.append('1' if t.astimezone(tz).dst() else '0'); t+=d.timedelta(hours=1)\n"
             "print(''.join(o))\"",
             zone, fromYear, toYear + 1);
    FILE* p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    std::string expect;
    char buf[65536];
    size_t n;
    // Thirty-one years of hours are about 271,000 characters, more than one buffer holds.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        expect.append(buf, n);
    pclose(p);
    // Python's closing newline would otherwise be compared as one more hour.
    while (!expect.empty() && expect.back() == '\n')
        expect.pop_back();
    struct tm start = {};
    start.tm_year = fromYear - 1900;
    start.tm_mday = 1;
    int64_t t0 = r7_mktime(&start);
    ASSERT_GT(t0, 0);
    // One year alone has 8,760 hours. Without this check, a Python run that failed and printed
    // nothing would pass with no hour compared.
    ASSERT_GT(expect.size(), 8000u);
    int mismatches = 0;
    for (size_t i = 0; i < expect.size(); ++i) {
        struct tm local;
        // The standard offset is added all year, as the rule's hours are in standard time. The
        // latest value, early on 2038-01-01 for Sydney, still fits 32 bits, which run out on
        // 2038-01-19.
        r7_gmtime(static_cast<int32_t>(t0 + int64_t(i) * 3600 + offsetMinutes * 60), &local);
        int got = isDST(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour);
        // Every mismatch is counted, but only the first four are printed.
        if (got != expect[i] - '0' && ++mismatches < 5)
            ADD_FAILURE() << zone << " hour " << i << " " << local.tm_year + 1900 << "-" << local.tm_mon + 1 << "-"
                          << local.tm_mday << " " << local.tm_hour << " got " << got;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Dates, AgreesWithZoneinfoUnderTwoHostZones)
{
    const char* hostZones[] = {"UTC", "Pacific/Auckland"};
    for (const char* hz : hostZones) {
        setenv("TZ", hz, 1);
        tzset();
        // The United States has followed this rule since 2007, hence the first year compared;
        // Sydney's has held since 2008.
        SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
        CompareWithZoneinfo("America/Chicago", -360, 2007, 2037);
        // Southern rule: first Sunday of October 02:00 to first Sunday of
        // April 02:00 standard (03:00 daylight).
        SetDSTDates(10, 1, 2, 0, 4, 1, 2, 0);
        CompareWithZoneinfo("Australia/Sydney", 600, 2008, 2037);
    }
    SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
    unsetenv("TZ");
    tzset();
}
