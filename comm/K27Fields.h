// Byte-order and name helpers of the K27 command handlers.  Request and
// reply numbers are least significant byte first.
#ifndef COMM_K27FIELDS_H
#define COMM_K27FIELDS_H

#include <cstdint>
#include <cstring>

#include "display/ByteOrder.h"

inline void K27Put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void K27Put32(unsigned char* p, uint32_t v)
{
    K27Put16(p, v);
    K27Put16(p + 2, v >> 16);
}
// A name "ends with" a text when its last three characters equal it.
inline bool K27EndsWith(const char* name, const char* three)
{
    size_t length = strlen(name);
    return length >= 3 && memcmp(name + length - 3, three, 3) == 0;
}
inline bool K27EndsWithText(const char* name, const char* suffix)
{
    size_t length = strlen(name), suffixLength = strlen(suffix);
    return length >= suffixLength && memcmp(name + length - suffixLength, suffix, suffixLength) == 0;
}
inline bool K27StartsWith(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }
// A file of the flash file system's volatile (RAM) area: retrieved and
// deleted there without asking the card.
inline bool IsVolatileName(const char* name)
{
    return K27StartsWith(name, "VOLATILE\\") || K27StartsWith(name, "volatile\\");
}

#endif
