/*
 * Turns bytes into Base64 text and back, using two lookup tables filled on the first conversion
 * that has data. Both directions go group by group, three bytes to four characters, and write a
 * zero after the result that the returned count leaves out.
 */
#include "system/Base64.h"

#include <cstdint>

namespace {

char s_Alphabet[64];
uint8_t s_Reverse[128];
bool s_TablesBuilt = false;

// Built on first use; two threads building at once write the same values.
void BuildTables()
{
    if (s_TablesBuilt)
        return;
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 128; ++i)
        s_Reverse[i] = 0;
    for (int i = 0; i < 64; ++i) {
        s_Alphabet[i] = letters[i];
        s_Reverse[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(i);
    }
    s_TablesBuilt = true;
}

// Value of one text character; bytes of 0x80 and above lie outside the
// table and count as 0 like every other character outside the alphabet.
uint32_t ValueOf(char c)
{
    uint8_t b = static_cast<uint8_t>(c);
    return b < 128 ? s_Reverse[b] : 0;
}

} // namespace

// `out` needs 4 characters for each started group of 3 bytes and one more: 4 bytes take 9. A count
// of 0 writes nothing, not even the ending zero.
int encode_base64(const unsigned char* in, char* out, unsigned count)
{
    if (count == 0)
        return 0;
    BuildTables();
    int n = 0;
    unsigned i = 0;
    for (; i + 3 <= count; i += 3) {
        // The bytes 4D 61 6E join to 4D616E, whose 6-bit pieces 19, 22, 5 and 46 give "TWFu".
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[n++] = s_Alphabet[(v >> 18) & 0x3F];
        out[n++] = s_Alphabet[(v >> 12) & 0x3F];
        out[n++] = s_Alphabet[(v >> 6) & 0x3F];
        out[n++] = s_Alphabet[v & 0x3F];
    }
    unsigned rest = count - i;
    if (rest == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        out[n++] = s_Alphabet[(v >> 18) & 0x3F];
        out[n++] = s_Alphabet[(v >> 12) & 0x3F];
        out[n++] = '=';
        out[n++] = '=';
    } else if (rest == 2) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out[n++] = s_Alphabet[(v >> 18) & 0x3F];
        out[n++] = s_Alphabet[(v >> 12) & 0x3F];
        out[n++] = s_Alphabet[(v >> 6) & 0x3F];
        out[n++] = '=';
    }
    out[n] = '\0';
    return n;
}

// One to three characters beyond the last full group are ignored. '=' counts as 0 and each group
// gives three bytes, so "TQ==" yields 4D 00 00 and returns 3.
int decode_base64(const char* in, unsigned char* out, unsigned length)
{
    if (length == 0)
        return 0;
    BuildTables();
    unsigned groups = length / 4;
    int n = 0;
    for (unsigned g = 0; g < groups; ++g) {
        const char* p = in + g * 4;
        uint32_t v = (ValueOf(p[0]) << 18) | (ValueOf(p[1]) << 12) | (ValueOf(p[2]) << 6) | ValueOf(p[3]);
        out[n++] = static_cast<unsigned char>(v >> 16);
        out[n++] = static_cast<unsigned char>(v >> 8);
        out[n++] = static_cast<unsigned char>(v);
    }
    out[n] = 0;
    return n;
}
