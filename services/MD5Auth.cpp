/*
 * Hashes a message with MD5 and clears working data on the way. Whole blocks inside the caller's
 * data are compressed where they lie; only the pieces at either end pass through context->buffer.
 * The order is MD5Init, MD5Update as often as needed, then MD5Final, and MD5_H does this for one
 * buffer.
 */
#include "services/MD5Auth.h"

#include <cstring>

#include "services/MD5Core.h"

namespace {
// Compresses one block straight from its bytes; the decoded words are
// cleared afterwards.
void Transform(uint32_t state[4], const unsigned char* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = md5_load_le(block + 4 * i);
    md5_compress(state, x);
    // Volatile keeps the compiler from dropping these stores, although x is not read again.
    volatile uint32_t* wipe = x;
    for (int i = 0; i < 16; ++i)
        wipe[i] = 0;
}
} // namespace

void MD5Init(MD5_CTX* context)
{
    context->count[0] = 0;
    context->count[1] = 0;
    md5_initial_state(context->state);
}

void MD5Update(MD5_CTX* context, const unsigned char* data, unsigned length)
{
    unsigned index = (context->count[0] >> 3) & 0x3F;
    uint32_t before = context->count[0];
    context->count[0] += static_cast<uint32_t>(length) << 3;
    if (context->count[0] < before)
        context->count[1]++;
    context->count[1] += static_cast<uint32_t>(length) >> 29;

    unsigned partLength = 64 - index;
    unsigned i = 0;
    // partLength is at least 1, so a length of 0 reads no data and compresses nothing.
    if (length >= partLength) {
        memcpy(context->buffer + index, data, partLength);
        Transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64)
            Transform(context->state, data + i);
        index = 0;
    }
    if (length > i)
        memcpy(context->buffer + index, data + i, length - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context)
{
    unsigned char bits[8];
    // The length is saved before padding, because MD5Update adds the padding to count as well.
    md5_store_le(bits, context->count[0]);
    md5_store_le(bits + 4, context->count[1]);
    static const unsigned char kPadding[64] = {0x80};
    unsigned index = (context->count[0] >> 3) & 0x3F;
    // Fills up to byte 56 of a block, with at least one byte for the 0x80: index 55 gives 1, index
    // 56 gives 64, all of kPadding.
    unsigned padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, bits, 8);
    for (int i = 0; i < 4; ++i)
        md5_store_le(digest + 4 * i, context->state[i]);
    memset(context, 0, sizeof *context);
}

void MD5_H(unsigned char digest[16], const unsigned char* data, unsigned length)
{
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    MD5Final(digest, &context);
}
