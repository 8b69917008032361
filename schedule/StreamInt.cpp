/*
 * Parses a leading decimal number by hand, collecting the magnitude in 64 bits and applying sign
 * and range at the end.
 */
#include "schedule/StreamInt.h"

#include <cctype>

bool ReadStreamInt(const std::string& text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    size_t digits = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (!overflow) {
            magnitude = magnitude * 10 + (text[i] - '0');
            // The limit is one above INT32_MAX so that -2147483648 can be read; without the minus,
            // 2147483648 fails the range check below.
            if (magnitude > static_cast<int64_t>(INT32_MAX) + 1)
                overflow = true;
        }
        ++digits;
        ++i;
    }
    if (digits == 0 || overflow)
        return false;
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}
