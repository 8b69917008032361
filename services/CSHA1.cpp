/*
 * Computes a SHA-1 digest piece by piece. Reset seeds the chaining state, the byte form of Build
 * gathers input in a 64-byte block and compresses it whenever it fills, and Final adds the padding
 * and stores the digest for the fetch methods to copy out. The calls must come in that order.
 * Final wipes the state and the counters but keeps the digest, so another message needs a new
 * Reset first.
 */
#include "CSHA1.h"

#include <cstring>

namespace {
// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rol(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

CSHA1::CSHA1()
{
    std::memset(m_Block, 0, sizeof m_Block);
    std::memset(m_Digest, 0, sizeof m_Digest);
    std::memset(m_State, 0, sizeof m_State);
    m_Count[0] = m_Count[1] = 0;
}

CSHA1::~CSHA1() = default;

void CSHA1::Reset()
{
    m_State[0] = 0x67452301u;
    m_State[1] = 0xEFCDAB89u;
    m_State[2] = 0x98BADCFEu;
    m_State[3] = 0x10325476u;
    m_State[4] = 0xC3D2E1F0u;
    m_Count[0] = m_Count[1] = 0;
}

void CSHA1::Build(uint32_t state[5], const unsigned char block[64])
{
    uint32_t w[80];
    // Words are assembled byte by byte, high byte first, so the result does not depend on the
    // processor's byte order.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void CSHA1::Build(const unsigned char* data, unsigned length)
{
    // Bytes already waiting in m_Block: a count of 536 bits is 67 bytes, one full block and 3 left
    // over.
    unsigned used = (m_Count[0] >> 3) & 63;
    uint32_t low = m_Count[0] + (uint32_t(length) << 3);
    // A sum smaller than the old value means the low word wrapped, so a carry goes into the high
    // word.
    if (low < m_Count[0])
        ++m_Count[1];
    // These are the three top bits of length that the shift by 3 pushed out of the low word.
    m_Count[1] += uint32_t(length) >> 29;
    m_Count[0] = low;
    while (length > 0) {
        unsigned n = 64 - used;
        if (n > length)
            n = length;
        std::memcpy(m_Block + used, data, n);
        used += n;
        data += n;
        length -= n;
        // A full block is compressed at once, so between calls 0 to 63 bytes are waiting, which
        // the padding sum in Final relies on.
        if (used == 64) {
            Build(m_State, m_Block);
            used = 0;
        }
    }
}

int CSHA1::Build(const char*)
{
    return 1;
}

void CSHA1::Final()
{
    // The bit count is saved before padding, because the padding goes through Build and advances
    // m_Count.
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(m_Count[1] >> (24 - 8 * i));
        length[4 + i] = static_cast<unsigned char>(m_Count[0] >> (24 - 8 * i));
    }
    static const unsigned char kPad[64] = {0x80};
    unsigned used = (m_Count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving 8 for the length: 3 waiting bytes take 53, while 60 take
    // another 60 and spill into a second block. The result is 1 to 64, so kPad is long enough.
    unsigned pad = used < 56 ? 56 - used : 120 - used;
    Build(kPad, pad);
    Build(length, 8);
    for (int i = 0; i < 20; ++i)
        m_Digest[i] = static_cast<unsigned char>(m_State[i / 4] >> (24 - 8 * (i % 4)));
    std::memset(m_Block, 0, sizeof m_Block);
    std::memset(m_State, 0, sizeof m_State);
    m_Count[0] = m_Count[1] = 0;
}

void CSHA1::FetchRawDigest(unsigned char out[20]) const
{
    std::memcpy(out, m_Digest, 20);
}

void CSHA1::Fetch(char* out) const
{
    for (int i = 0; i < 20; ++i) {
        if (i > 0)
            *out++ = '-';
        Upper(m_Digest[i], out[0], out[1]);
        out += 2;
    }
}

void CSHA1::Upper(unsigned char byte, char& high, char& low)
{
    static const char kDigits[] = "0123456789ABCDEF";
    high = kDigits[byte >> 4];
    low = kDigits[byte & 15];
}

void CSHA1::Lower(unsigned char byte, char& high, char& low)
{
    static const char kDigits[] = "0123456789abcdef";
    high = kDigits[byte >> 4];
    low = kDigits[byte & 15];
}
