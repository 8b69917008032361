/*
 * Parses decimal text into 64 bits, so that ReadStreamInt can reject an oversized number by
 * comparing it with the 32-bit bounds.
 */
#include "schedule/Int32.h"

#include <cctype>

bool ScanDecimal(const std::string& text, size_t& pos, int64_t& value)
{
    size_t i = pos;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t first = i;
    int64_t magnitude = 0;
    // The limit is 2147483649, so both it and its negative lie outside the int32 range, INT32_MIN
    // being -2147483648.
    const int64_t limit = static_cast<int64_t>(INT32_MAX) + 2;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Further digits are consumed but no longer added, which keeps the product within 64 bits.
        if (magnitude < limit)
            magnitude = magnitude * 10 + (text[i] - '0');
        ++i;
    }
    if (i == first)
        return false;
    if (magnitude > limit)
        magnitude = limit;
    value = negative ? -magnitude : magnitude;
    pos = i;
    return true;
}

bool ReadStreamInt(const std::string& text, int32_t& value)
{
    size_t pos = 0;
    int64_t v = 0;
    if (!ScanDecimal(text, pos, v) || v > INT32_MAX || v < INT32_MIN)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}
