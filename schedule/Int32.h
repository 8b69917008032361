#ifndef SCHEDULE_INT32_H
#define SCHEDULE_INT32_H

#include <cstdint>
#include <string>

// Reads a decimal number at `pos` as formatted input does: leading white
// space skipped, an optional sign, then digits up to the first non-digit.
// Returns false (pos unchanged) when no digit follows; otherwise moves pos
// past the digits.  Values beyond the 32-bit range come back just outside
// it (saturated), never wrapped.
bool ScanDecimal(const std::string& text, size_t& pos, int64_t& value);

// Reads a decimal int from the start of a text the way a formatted input
// stream does.  Returns false (value untouched) when no digit was read or
// the number does not fit in 32 bits.
bool ReadStreamInt(const std::string& text, int32_t& value);

// A 64-bit intermediate result brought back into the 32-bit range (the
// schedule engine's seconds, durations and counters are 32-bit).
inline int32_t ClampToInt32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

#endif
