/*
 * Each function works on its arguments alone and keeps no state between calls. Where input is
 * checked, a rejected value yields an empty string, 0 or unchanged text instead of an error. The
 * Compare functions that take pointers all go through CompareOptional, and the results of gcd, lcm
 * and ParsePercentage are narrowed by ClampToInt32.
 */
#include "schedule/Helper.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Int32.h"

namespace {

// If either pointer is null, comparing the pointers themselves gives true only when both are null,
// so an absent value never equals a present one.
template <typename T>
bool CompareOptional(const T* a, const T* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return *a == *b;
}


} // namespace

void ReplaceFirst(std::string& text, const std::string& pattern, const std::string& replacement)
{
    if (pattern.empty())
        return;
    const size_t pos = text.find(pattern);
    if (pos != std::string::npos)
        text.replace(pos, pattern.size(), replacement);
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement)
{
    // An empty pattern would be found at every step, so the loop would not end.
    if (pattern.empty())
        return;
    size_t from = 0;
    for (;;) {
        const size_t pos = text.find(pattern, from);
        if (pos == std::string::npos)
            return;
        text.replace(pos, pattern.size(), replacement);
        // Skipping the inserted text keeps the loop finite: replacing "a" by "aa" turns "aba" into
        // "aabaa".
        from = pos + replacement.size();
    }
}

std::string ConvertDateTimeFormatToXMLFormat(std::string* text)
{
    if (text == nullptr)
        return std::string();
    const std::string& in = *text;
    // A blank at position 10 also proves the text long enough for the substr calls, which throw
    // when they start past the end.
    if (in.find(' ') != 10)
        return std::string();
    return in.substr(6, 4) + "-" + in.substr(0, 2) + "-" + in.substr(3, 2) + "T" + in.substr(11);
}

uint8_t dowMask(tm date)
{
    if (date.tm_wday < 0 || date.tm_wday > 7)
        return 0;
    return static_cast<uint8_t>(1u << date.tm_wday);
}

uint32_t domMask(tm date)
{
    if (date.tm_mday < 1 || date.tm_mday > 32)
        return 0;
    return 1u << (date.tm_mday - 1);
}

uint32_t moyMask(tm date)
{
    if (date.tm_mon < 0 || date.tm_mon > 31)
        return 0;
    return 1u << date.tm_mon;
}

// Euclid's remainders keep their sign, so negative arguments can give a negative result: gcd(4,
// -6) is -2.
int32_t gcd(int32_t a, int32_t b)
{
    // Remainders in 64 bits: INT32_MIN % -1 does not trap there.
    int64_t x = a;
    int64_t y = b;
    while (y != 0) {
        const int64_t r = x % y;
        x = y;
        y = r;
    }
    return ClampToInt32(x);
}

int32_t lcm(int32_t a, int32_t b)
{
    const int32_t d = gcd(a, b);
    if (d == 0)
        return 0;
    // The product is formed in 64 bits before dividing: 4 and 6 give 24 / 2 = 12.
    return ClampToInt32(static_cast<int64_t>(a) * b / d);
}

bool CompareFilePriorityAttributes(ns2__filePriority* a, ns2__filePriority* b)
{
    return CompareOptional(a, b);
}

bool CompareDimmingModeAttributes(ns2__dimmingModeType* a, ns2__dimmingModeType* b)
{
    return CompareOptional(a, b);
}

bool CompareBlankModeAttributes(ns2__blankMode* a, ns2__blankMode* b)
{
    return CompareOptional(a, b);
}

bool CompareTimeAttributes(int32_t* a, int32_t* b)
{
    return CompareOptional(a, b);
}

bool CompareIntAttributes(int* a, int* b)
{
    return CompareOptional(a, b);
}

bool CompareUnsignedIntAttributes(unsigned int* a, unsigned int* b)
{
    return CompareOptional(a, b);
}

bool CompareUnsignedLongAttributes(uint32_t* a, uint32_t* b)
{
    return CompareOptional(a, b);
}

bool CompareBoolAttributes(bool* a, bool* b)
{
    return CompareOptional(a, b);
}

bool CompareStringAttributes(std::string* a, std::string* b)
{
    return CompareOptional(a, b);
}

bool CompareStringAttributes(const std::string& a, const std::string& b)
{
    return a == b;
}

int32_t ParsePercentage(std::string* text)
{
    if (text == nullptr)
        return 0;
    const std::string& in = *text;

    // At most three digits before the point and two after it are checked.
    int digits = -1;
    bool point = false;
    for (char c : in) {
        if (c == '.') {
            if (point)
                return 0;
            point = true;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // Counting from -1 stops the scan at the third leading digit; the point resets the
            // count to 0, so the second decimal stops it as well. In "12.34x" the scan ends at the
            // 4 and the result is 1234.
            if (++digits == 2)
                break;
        } else {
            return 0;
        }
    }

    const size_t dot = in.find('.');
    const std::string integerText = in.substr(0, dot);
    const std::string decimalText = dot == std::string::npos ? std::string() : in.substr(dot + 1);

    int32_t integer = 0;
    if (!integerText.empty() && !ReadStreamInt(integerText, integer))
        integer = 0;

    // Tens and units of a percent; a character that does not read as a
    // digit repeats the digit before it.
    int32_t digit = 0;
    int32_t decimals = 0;
    const int32_t weights[2] = {10, 1};
    for (size_t i = 0; i < decimalText.size() && i < 2; ++i) {
        ReadStreamInt(std::string(1, decimalText[i]), digit);
        decimals += weights[i] * digit;
    }
    // "12.5" gives 12 * 100 + 50 = 1250, since a lone decimal counts as tens.
    return ClampToInt32(static_cast<int64_t>(integer) * 100 + decimals);
}
