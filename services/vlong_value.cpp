/*
 * Does the arithmetic on unsigned magnitudes held as 32-bit words, least significant first, with n
 * words in use. The top word in use must be nonzero, because the zero test, the bit length and the
 * comparison read n directly; operations that can shorten a number end in trim. Carries and
 * borrows pass from word to word through 64-bit intermediates. Nothing here looks at share before
 * changing words: the handle must have detached the value first.
 */
#include "vlong_value.h"

namespace {
// Work arrays of a division hold parts of key values: cleared before freeing.
void release(uint32_t* w, uint32_t count)
{
    wipe_words(w, count);
    delete[] w;
}
}  // namespace

vlong_value::vlong_value() : share(0) {}

void vlong_value::init(uint32_t x)
{
    clear();
    set(0, x);
}

int vlong_value::is_zero() const
{
    return n == 0;
}

uint32_t vlong_value::bits() const
{
    if (n == 0)
        return 0;
    // Full words below the top count 32 bits each: a two-word value with top word 1 has 33 bits.
    uint32_t top = a[n - 1], length = 0;
    while (top) {
        ++length;
        top >>= 1;
    }
    return 32 * (n - 1) + length;
}

int vlong_value::bit(uint32_t i) const
{
    return (get(i / 32) >> (i % 32)) & 1;
}

uint32_t vlong_value::to_unsigned() const
{
    return get(0);
}

int vlong_value::cf(const vlong_value& x) const
{
    // Without leading zero words the longer number is the larger, so words are compared only at
    // equal length, from the top down.
    if (n != x.n)
        return n > x.n ? 1 : -1;
    for (uint32_t i = n; i-- > 0;) {
        if (a[i] != x.a[i])
            return a[i] > x.a[i] ? 1 : -1;
    }
    return 0;
}

void vlong_value::copy(const vlong_value& x)
{
    if (&x != this)
        assign(x.a, x.n);
}

void vlong_value::add(const vlong_value& x)
{
    // One word more than the longer operand leaves room for the last carry. n keeps its old length
    // until the loop is done, since it decides which words are read.
    const uint32_t max = (n > x.n ? n : x.n) + 1;
    reserve(max);
    const uint32_t* xa = x.a;  // after reserve: x may be this value
    uint64_t carry = 0;
    for (uint32_t i = 0; i < max; ++i) {
        const uint64_t t = uint64_t(i < n ? a[i] : 0) + (i < x.n ? xa[i] : 0) + carry;
        a[i] = uint32_t(t);
        carry = t >> 32;
    }
    n = max;
    trim();
}

void vlong_value::subtract(const vlong_value& x)
{
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Summed in 64 bits: a word of 0xFFFFFFFF plus a borrow would wrap to 0 in 32.
        const uint64_t sub = uint64_t(i < x.n ? x.a[i] : 0) + borrow;
        const uint64_t have = a[i];
        borrow = have < sub ? 1 : 0;
        a[i] = uint32_t(have - sub);
    }
    trim();
}

void vlong_value::shl()
{
    reserve(n + 1);
    uint32_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = a[i];
        a[i] = (w << 1) | carry;
        carry = w >> 31;
    }
    if (carry)
        a[n++] = carry;
}

int vlong_value::shr()
{
    uint32_t carry = 0;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t w = a[i];
        a[i] = (w >> 1) | (carry << 31);
        carry = w & 1;
    }
    trim();
    // The bit shifted out at the bottom, which ror puts back at the top of its width.
    return int(carry);
}

void vlong_value::shr(uint32_t x)
{
    const uint32_t delta = x / 32, shift = x % 32;
    if (delta >= n) {
        n = 0;
        return;
    }
    const uint32_t count = n - delta;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = a[i + delta];
        // A shift by a multiple of 32 only moves words; the merge is skipped because shifting a
        // 32-bit word by 32 is undefined. For x = 40, delta is 1 and shift is 8.
        if (shift)
            w = (w >> shift) | (i + 1 < count ? a[i + delta + 1] << (32 - shift) : 0);
        a[i] = w;
    }
    n = count;
    trim();
}

void vlong_value::divide(const vlong_value& x, const vlong_value& y, vlong_value& rem)
{
    // Long division a word at a time (Knuth's algorithm D): each quotient
    // word is estimated from the top two words of the remainder and the top
    // word of the divisor, then corrected at most twice.
    const uint32_t yn = y.n, xn = x.n;
    // A smaller dividend is its own remainder. rem is filled before this value is zeroed, so x may
    // be this value.
    if (xn < yn || x.cf(y) < 0) {
        rem.copy(x);
        init(0);
        return;
    }
    // The results are built in separate arrays and stored at the end, so the operands stay intact
    // while they are read. u has one word more than x for the bits the normalising shift pushes
    // out.
    uint32_t* q = new uint32_t[xn - yn + 1];
    uint32_t* u = new uint32_t[xn + 1];
    uint32_t* v = new uint32_t[yn];
    if (yn == 1) {
        const uint64_t d = y.a[0];
        uint64_t r = 0;
        for (uint32_t i = xn; i-- > 0;) {
            // r is below d, so each quotient digit fits in 32 bits.
            const uint64_t t = (r << 32) | x.a[i];
            q[i] = uint32_t(t / d);
            r = t % d;
        }
        u[0] = uint32_t(r);
    } else {
        // Normalise: the divisor's top bit set.
        uint32_t s = 0;
        // Ends only because the divisor's top word is nonzero. A top word of 1 gives s = 31.
        for (uint32_t top = y.a[yn - 1]; !(top & 0x80000000u); top <<= 1)
            ++s;
        for (uint32_t i = yn; i-- > 0;)
            v[i] = (y.a[i] << s) | (s && i ? y.a[i - 1] >> (32 - s) : 0);
        u[xn] = s ? x.a[xn - 1] >> (32 - s) : 0;
        for (uint32_t i = xn; i-- > 0;)
            u[i] = (x.a[i] << s) | (s && i ? x.a[i - 1] >> (32 - s) : 0);
        const uint64_t base = uint64_t(1) << 32;
        for (uint32_t j = xn - yn + 1; j-- > 0;) {
            const uint64_t top = (uint64_t(u[j + yn]) << 32) | u[j + yn - 1];
            uint64_t qhat = top / v[yn - 1], rhat = top % v[yn - 1];
            // The second divisor word exposes an estimate that is too large. Testing qhat >= base
            // first keeps the product within 64 bits, and once rhat reaches base the shift would
            // overflow and the test could no longer hold, hence the break.
            while (qhat >= base || qhat * v[yn - 2] > ((rhat << 32) | u[j + yn - 2])) {
                --qhat;
                rhat += v[yn - 1];
                if (rhat >= base)
                    break;
            }
            // u[j .. j+yn] -= qhat * v
            int64_t borrow = 0;
            uint64_t carry = 0;
            for (uint32_t i = 0; i < yn; ++i) {
                const uint64_t p = qhat * v[i] + carry;
                carry = p >> 32;
                const int64_t t = int64_t(u[i + j]) - int64_t(uint32_t(p)) + borrow;
                u[i + j] = uint32_t(t);
                // borrow is 0 or -1: the shift keeps the sign of t, so an underflow takes one from
                // the next word.
                borrow = t >> 32;
            }
            const int64_t t = int64_t(u[j + yn]) - int64_t(carry) + borrow;
            u[j + yn] = uint32_t(t);
            if (t < 0) {
                // The estimate was one too large: add the divisor back.
                --qhat;
                uint64_t c = 0;
                for (uint32_t i = 0; i < yn; ++i) {
                    const uint64_t w = uint64_t(u[i + j]) + v[i] + c;
                    u[i + j] = uint32_t(w);
                    c = w >> 32;
                }
                // The carry out of the addition cancels the underflow left in the top word.
                u[j + yn] += uint32_t(c);
            }
            q[j] = uint32_t(qhat);
        }
        // Undo the normalisation of the remainder.
        for (uint32_t i = 0; i < yn; ++i)
            u[i] = (u[i] >> s) | (s ? u[i + 1] << (32 - s) : 0);
    }
    assign(q, xn - yn + 1);
    rem.assign(u, yn);
    release(q, xn - yn + 1);
    release(u, xn + 1);
    release(v, yn);
}

void vlong_value::mul(const vlong_value& x, const vlong_value& y)
{
    // A product has at most as many bits as its factors together: 3 * 3 = 9 needs 2 + 2 = 4.
    fast_mul(x, y, x.bits() + y.bits());
}

void vlong_value::setbit(uint32_t i)
{
    set(i / 32, get(i / 32) | (uint32_t(1) << (i % 32)));
}

void vlong_value::clearbit(uint32_t i)
{
    set(i / 32, get(i / 32) & ~(uint32_t(1) << (i % 32)));
}

void vlong_value::rol(uint32_t w)
{
    if (w == 0)
        return;
    // The top bit is read before the shift moves it to position w, where it is cleared, and it
    // comes back as bit 0. With w = 4, binary 1001 becomes 10010, then 0010, then 0011.
    const int top = bit(w - 1);
    shl();
    clearbit(w);
    if (top)
        setbit(0);
    // Bits above the width stay out.
    for (uint32_t i = bits(); i > w; --i)
        clearbit(i - 1);
}

void vlong_value::ror(uint32_t w)
{
    if (w == 0)
        return;
    // The bit that drops out returns at position w - 1: with w = 4, binary 1001 becomes 0100, then
    // 1100.
    const int low = shr();
    if (low)
        setbit(w - 1);
}

void vlong_value::bitwise_and(const vlong_value& x)
{
    // Running to the longer length also clears the words that lie above a shorter x.
    const uint32_t max = n > x.n ? n : x.n;
    for (uint32_t i = max; i-- > 0;)
        set(i, get(i) & x.get(i));
}

void vlong_value::bitwise_xor(const vlong_value& x)
{
    const uint32_t max = n > x.n ? n : x.n;
    for (uint32_t i = max; i-- > 0;)
        set(i, get(i) ^ x.get(i));
}
