/*
 * Tests free functions that support the schedule code: text replacement, date conversion, calendar
 * bit masks, integer arithmetic, comparison of optional attributes and parsing of percentages. The
 * replacement, date and percentage tests run through tables of cases, and the others call the
 * functions directly. Each test builds its own input and shares no state, so the order in which
 * they run does not matter.
 */
#include <gtest/gtest.h>

#include "schedule/Helper.h"

namespace {

TEST(Helper, TextReplacement)
{
    // Inserted text is not searched again: "a" to "aa" makes six letters of "aaa" and ends there,
    // and removing "ab" from "aabb" leaves the "ab" that forms at the join. An empty pattern
    // changes nothing.
    struct Case {
        bool all;
        const char* pattern;
        const char* replacement;
        const char* text;
        const char* result;
    } cases[] = {
        {true, "a", "aa", "aaa", "aaaaaa"},
        {true, "ab", "", "aabb", "ab"},
        {true, "x", "y", "xax", "yay"},
        {true, "", "y", "abc", "abc"},
        {false, "x", "yz", "axbx", "ayzbx"},
        {false, "q", "z", "axbx", "axbx"},
        {false, "", "z", "axbx", "axbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        if (c.all)
            ReplaceAll(text, c.pattern, c.replacement);
        else
            ReplaceFirst(text, c.pattern, c.replacement);
        EXPECT_EQ(c.result, text);
    }
}

TEST(Helper, AlertDateTimeToXml)
{
    // Parts are taken by position, month at 0, day at 3 and year at 6, with a space at index 10.
    // "2011-07-04 12:00:00" has that space too, so it is cut the same way: year "7-04", month
    // "20", day "1-".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"12/31/2009 23:59:59", "2009-12-31T23:59:59"},
        {"07-04-2011 12:00:00", "2011-07-04T12:00:00"},
        {"1/2/2010 08:00:00", ""},
        {"07/04/2011", ""},
        {"2011-07-04 12:00:00", "7-04-20-1-T12:00:00"},
        {"12/31/2009 ", "2009-12-31T"},
        {"12/31/2009 23:59:59.5+01:00", "2009-12-31T23:59:59.5+01:00"},
    };
    for (const Case& c : cases) {
        std::string in = c.in;
        EXPECT_EQ(c.out, ConvertDateTimeFormatToXMLFormat(&in)) << c.in;
    }
    EXPECT_EQ("", ConvertDateTimeFormatToXMLFormat(nullptr));
}

TEST(Helper, DayMasks)
{
    // Weekday and month count from 0 in tm, so Sunday and January both give 1 << 0. The day of the
    // month counts from 1, so the 3rd gives 1 << 2 = 4 and the 31st 1 << 30.
    tm sunday = tm();  // Sunday 3 January 2010
    sunday.tm_wday = 0;
    sunday.tm_mday = 3;
    sunday.tm_mon = 0;
    EXPECT_EQ(1, dowMask(sunday));
    EXPECT_EQ(4u, domMask(sunday));
    EXPECT_EQ(1u, moyMask(sunday));

    tm saturday = tm();  // Saturday 31 December 2011
    saturday.tm_wday = 6;
    saturday.tm_mday = 31;
    saturday.tm_mon = 11;
    EXPECT_EQ(64, dowMask(saturday));
    EXPECT_EQ(1073741824u, domMask(saturday));
    EXPECT_EQ(2048u, moyMask(saturday));

    // Fields out of range select no day rather than shifting past the width.
    tm bad = tm();
    bad.tm_wday = -1;
    bad.tm_mday = 0;
    bad.tm_mon = 40;
    EXPECT_EQ(0, dowMask(bad));
    EXPECT_EQ(0u, domMask(bad));
    EXPECT_EQ(0u, moyMask(bad));
}

TEST(Helper, GcdAndLcm)
{
    EXPECT_EQ(4, gcd(12, 8));
    EXPECT_EQ(5, gcd(5, 0));
    EXPECT_EQ(0, gcd(0, 0));
    EXPECT_EQ(-1, gcd(INT32_MIN, -1));  // no trap; the sign follows the rule
    EXPECT_EQ(12, lcm(4, 6));
    EXPECT_EQ(48, lcm(16, 12));
    EXPECT_EQ(1, lcm(1, 1));
    EXPECT_EQ(0, lcm(0, 0));
    // The true value, 65536 * 65537 = 4295032832, does not fit in 32 bits, so the result stops at
    // INT32_MAX.
    EXPECT_EQ(INT32_MAX, lcm(65536, 65537));
}

TEST(Helper, OptionalAttributes)
{
    // one and otherOne are equal values at different addresses, so a comparison of the pointers
    // themselves would fail.
    int one = 1, otherOne = 1, two = 2;
    EXPECT_TRUE(CompareIntAttributes(nullptr, nullptr));
    EXPECT_FALSE(CompareIntAttributes(&one, nullptr));
    EXPECT_FALSE(CompareIntAttributes(nullptr, &one));
    EXPECT_TRUE(CompareIntAttributes(&one, &otherOne));
    EXPECT_FALSE(CompareIntAttributes(&one, &two));

    uint32_t u1 = 7, u2 = 7, u3 = 8;
    EXPECT_TRUE(CompareUnsignedIntAttributes(&u1, &u2));
    EXPECT_FALSE(CompareUnsignedLongAttributes(&u1, &u3));
    EXPECT_FALSE(CompareUnsignedLongAttributes(nullptr, &u3));
    int32_t t1 = 3600, t2 = 3600;
    EXPECT_TRUE(CompareTimeAttributes(&t1, &t2));
    EXPECT_TRUE(CompareTimeAttributes(nullptr, nullptr));

    bool yes = true, alsoYes = true, no = false;
    EXPECT_TRUE(CompareBoolAttributes(&yes, &alsoYes));
    EXPECT_FALSE(CompareBoolAttributes(&yes, &no));
    EXPECT_FALSE(CompareBoolAttributes(&no, nullptr));

    std::string a = "Abc", b = "abc", c = "Abc", d = "Abc ";
    EXPECT_FALSE(CompareStringAttributes(&a, &b));
    EXPECT_TRUE(CompareStringAttributes(&a, &c));
    EXPECT_FALSE(CompareStringAttributes(&a, &d));
    EXPECT_FALSE(CompareStringAttributes(&a, nullptr));
    EXPECT_TRUE(CompareStringAttributes(static_cast<std::string*>(nullptr), nullptr));
    // The strings carry a zero byte, and the letter behind it must still count.
    EXPECT_TRUE(CompareStringAttributes(std::string("x\0y", 3), std::string("x\0y", 3)));
    EXPECT_FALSE(CompareStringAttributes(std::string("x\0y", 3), std::string("x\0z", 3)));
}

TEST(Helper, Percentages)
{
    // Results are hundredths of a percent and further digits are cut: "12.345" gives 1234.
    // "21474837" would give 2147483700, above INT32_MAX, and is capped.
    struct Case {
        const char* text;
        int32_t result;
    } cases[] = {
        {"", 0},         {"100", 10000},  {"50", 5000},     {"33.33", 3333}, {"12.5", 1250},
        {"0.5", 50},     {".5", 50},      {"5.", 500},      {"12.345", 1234}, {"1000", 100000},
        {"100x", 10000}, {"5x", 0},       {"-5", 0},        {" 5", 0},       {"1.2.3", 0},
        {"99999999999", 0}, {"21474837", INT32_MAX},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c.result, ParsePercentage(&text)) << c.text;
    }
    EXPECT_EQ(0, ParsePercentage(nullptr));
}

} // namespace
