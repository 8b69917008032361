// The RFC 1321 compression step shared by both MD5 modules.
#ifndef SERVICES_MD5CORE_H
#define SERVICES_MD5CORE_H

#include <cstdint>

// Sets the four chaining words to their initial values.
void md5_initial_state(uint32_t state[4]);
// One 64-byte block given as 16 native words.
void md5_compress(uint32_t state[4], const uint32_t x[16]);

inline uint32_t md5_load_le(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void md5_store_le(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

#endif
