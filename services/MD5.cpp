/*
 * Computes MD5 digests piece by piece: MD5Init_2 sets the chaining words, MD5Update_2 takes data
 * in pieces of any size, and MD5Final_2 pads the message and writes the digest. Input passes
 * through context->in, where byteReverse makes native words of the bytes before they are
 * compressed. CalculateMD5 runs the whole sequence for one buffer. A finished context needs
 * MD5Init_2 again before another message.
 */
#include "services/MD5.h"

#include <cstring>

#include "services/MD5Core.h"

namespace {
// Turns `words` little-endian words in place into native words (and back:
// the operation is its own inverse), independent of the host's byte order.
void byteReverse(unsigned char* data, unsigned words)
{
    for (unsigned i = 0; i < words; ++i, data += 4) {
        uint32_t v = md5_load_le(data);
        memcpy(data, &v, 4);
    }
}

void MD5Transform_2(uint32_t state[4], const unsigned char* block)
{
    uint32_t x[16];
    memcpy(x, block, 64);
    md5_compress(state, x);
}
} // namespace

void MD5Init_2(MD5Context_2* context)
{
    md5_initial_state(context->buf);
    context->bits[0] = 0;
    context->bits[1] = 0;
}

void MD5Update_2(MD5Context_2* context, const unsigned char* data, unsigned length)
{
    if (length == 0)
        return;
    uint32_t t = context->bits[0];
    context->bits[0] = t + (static_cast<uint32_t>(length) << 3);
    // A sum below its old value means the low word wrapped, so one carries into the high word.
    if (context->bits[0] < t)
        context->bits[1]++;
    // The shift by 3 lost the top three bits of length, which belong here: 2^29 bytes add 0 to the
    // low word and 1 to the high one.
    context->bits[1] += static_cast<uint32_t>(length) >> 29;
    t = (t >> 3) & 0x3F;  // bytes already held

    if (t) {
        unsigned char* p = context->in + t;
        t = 64 - t;
        if (length < t) {
            memcpy(p, data, length);
            return;
        }
        memcpy(p, data, t);
        byteReverse(context->in, 16);
        MD5Transform_2(context->buf, context->in);
        data += t;
        length -= t;
    }
    while (length >= 64) {
        memcpy(context->in, data, 64);
        byteReverse(context->in, 16);
        MD5Transform_2(context->buf, context->in);
        data += 64;
        length -= 64;
    }
    memcpy(context->in, data, length);
}

void MD5Final_2(unsigned char digest[16], MD5Context_2* context)
{
    unsigned count = (context->bits[0] >> 3) & 0x3F;
    unsigned char* p = context->in + count;
    *p++ = 0x80;
    count = 64 - 1 - count;  // free bytes left in the block
    // The length needs 8 bytes. With 55 bytes held, 8 are left after the 0x80 and one block is
    // enough; with 56 held only 7 are left, so this block is compressed and the length goes into
    // another.
    if (count < 8) {
        memset(p, 0, count);
        byteReverse(context->in, 16);
        MD5Transform_2(context->buf, context->in);
        memset(context->in, 0, 56);
    } else {
        memset(p, 0, count - 8);
    }
    // Only 14 words are turned: bits[] already holds native words, which a big-endian host would
    // spoil by reversing.
    byteReverse(context->in, 14);
    memcpy(context->in + 56, &context->bits[0], 4);
    memcpy(context->in + 60, &context->bits[1], 4);
    MD5Transform_2(context->buf, context->in);
    for (int i = 0; i < 4; ++i)
        md5_store_le(digest + 4 * i, context->buf[i]);
}

void CalculateMD5(const unsigned char* data, int32_t length, unsigned char digest[16])
{
    MD5Context_2 context;
    MD5Init_2(&context);
    MD5Update_2(&context, data, length > 0 ? static_cast<unsigned>(length) : 0u);
    MD5Final_2(digest, &context);
}
