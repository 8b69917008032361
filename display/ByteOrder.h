// Little-endian fields of the picture and video files, read byte by byte.
#ifndef DISPLAY_BYTEORDER_H
#define DISPLAY_BYTEORDER_H

#include <cstdint>

inline uint16_t read_le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t read_le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

#endif
