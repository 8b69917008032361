#include "vlong_value.h"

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
    if (&x == this)
        return;
    clear();
    reserve(x.n);
    for (uint32_t i = x.n; i-- > 0;)
        set(i, x.get(i));
}

void vlong_value::add(const vlong_value& x)
{
    const uint32_t max = (n > x.n ? n : x.n) + 1;
    reserve(max);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < max; ++i) {
        const uint64_t t = uint64_t(get(i)) + x.get(i) + carry;
        carry = t >> 32;
        set(i, uint32_t(t));
    }
}

void vlong_value::subtract(const vlong_value& x)
{
    uint32_t borrow = 0;
    const uint32_t count = n;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t sub = uint64_t(x.get(i)) + borrow;
        const uint64_t have = get(i);
        borrow = have < sub ? 1 : 0;
        set(i, uint32_t(have - sub));
    }
}

void vlong_value::shl()
{
    uint32_t carry = 0;
    const uint32_t count = n + 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = get(i);
        set(i, (w << 1) | carry);
        carry = w >> 31;
    }
}

int vlong_value::shr()
{
    uint32_t carry = 0;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t w = get(i);
        set(i, (w >> 1) | (carry << 31));
        carry = w & 1;
    }
    return int(carry);
}

void vlong_value::shr(uint32_t x)
{
    const uint32_t delta = x / 32, shift = x % 32;
    const uint32_t count = n;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = get(i + delta);
        if (shift)
            w = (w >> shift) | (get(i + delta + 1) << (32 - shift));
        set(i, w);
    }
}

void vlong_value::divide(const vlong_value& x, const vlong_value& y, vlong_value& rem)
{
    rem.copy(x);
    vlong_value m, s;
    m.copy(y);
    s.init(1);
    init(0);
    while (rem.cf(m) > 0) {
        m.shl();
        s.shl();
    }
    while (rem.cf(y) >= 0) {
        while (rem.cf(m) < 0) {
            m.shr();
            s.shr();
        }
        rem.subtract(m);
        add(s);
    }
}

void vlong_value::mul(const vlong_value& x, const vlong_value& y)
{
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
    const int low = shr();
    if (low)
        setbit(w - 1);
}

void vlong_value::bitwise_and(const vlong_value& x)
{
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
