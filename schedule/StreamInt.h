#ifndef SCHEDULE_STREAMINT_H
#define SCHEDULE_STREAMINT_H

#include <cstdint>
#include <string>

// Reads a decimal int from the start of a text the way a formatted input
// stream does: leading white space skipped, an optional sign, then digits up
// to the first non-digit.  Returns false (value untouched) when no digit was
// read or the number does not fit in 32 bits.
bool ReadStreamInt(const std::string& text, int32_t& value);

#endif
