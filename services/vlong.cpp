#include "vlong.h"

#include "monty.h"
#include "vlong_value.h"

vlong::vlong(uint32_t x) : value(new vlong_value), negative(0)
{
    value->init(x);
}

vlong::vlong(const vlong& x) : value(x.value), negative(x.negative)
{
    ++value->share;
}

vlong& vlong::operator=(const vlong& x)
{
    if (value == x.value) {
        negative = x.negative;
        return *this;
    }
    if (value->share)
        --value->share;
    else
        delete value;
    value = x.value;
    ++value->share;
    negative = x.negative;
    return *this;
}

vlong::~vlong()
{
    if (value->share)
        --value->share;
    else
        delete value;
}

void vlong::docopy()
{
    if (value->share) {
        --value->share;
        vlong_value* own = new vlong_value;
        own->copy(*value);
        value = own;
    }
}

int vlong::cf(const vlong& x) const
{
    const bool neg = negative && !value->is_zero();
    const bool xneg = x.negative && !x.value->is_zero();
    if (neg != xneg)
        return neg ? -1 : 1;
    return value->cf(*x.value);
}

vlong& vlong::operator+=(const vlong& x)
{
    if (negative == x.negative) {
        docopy();
        value->add(*x.value);
    } else if (value->cf(*x.value) >= 0) {
        docopy();
        value->subtract(*x.value);
    } else {
        const vlong left = *this;
        *this = x;
        docopy();
        value->subtract(*left.value);
        negative = x.negative;
    }
    return *this;
}

vlong& vlong::operator-=(const vlong& x)
{
    if (negative != x.negative) {
        docopy();
        value->add(*x.value);
    } else if (value->cf(*x.value) >= 0) {
        docopy();
        value->subtract(*x.value);
    } else {
        const vlong left = *this;
        *this = x;
        docopy();
        value->subtract(*left.value);
        negative = 1 - left.negative;
    }
    return *this;
}

vlong& vlong::operator&=(const vlong& x)
{
    docopy();
    value->bitwise_and(*x.value);
    return *this;
}

vlong& vlong::operator^=(const vlong& x)
{
    docopy();
    value->bitwise_xor(*x.value);
    return *this;
}

vlong& vlong::operator>>=(uint32_t n)
{
    docopy();
    value->shr(n);
    return *this;
}

vlong operator+(const vlong& x, const vlong& y)
{
    vlong result = x;
    result += y;
    return result;
}

vlong operator-(const vlong& x, const vlong& y)
{
    vlong result = x;
    result -= y;
    return result;
}

vlong operator*(const vlong& x, const vlong& y)
{
    vlong result;
    result.value->mul(*x.value, *y.value);
    result.negative = x.negative ^ y.negative;
    return result;
}

vlong operator/(const vlong& x, const vlong& y)
{
    vlong result;
    vlong_value rem;
    result.value->divide(*x.value, *y.value, rem);
    result.negative = x.negative ^ y.negative;
    return result;
}

vlong operator%(const vlong& x, const vlong& y)
{
    vlong result;
    vlong_value quotient;
    quotient.divide(*x.value, *y.value, *result.value);
    result.negative = x.negative;
    return result;
}

vlong operator&(const vlong& x, const vlong& y)
{
    vlong result = x;
    result &= y;
    return result;
}

vlong operator^(const vlong& x, const vlong& y)
{
    vlong result = x;
    result ^= y;
    return result;
}

vlong operator<<(const vlong& x, uint32_t n)
{
    vlong result = x;
    result.docopy();
    while (n--)
        result.value->shl();
    return result;
}

uint32_t vlong::bits() const
{
    return value->bits();
}

int vlong::bit(uint32_t i) const
{
    return value->bit(i);
}

void vlong::setbit(uint32_t i)
{
    docopy();
    value->setbit(i);
}

void vlong::clearbit(uint32_t i)
{
    docopy();
    value->clearbit(i);
}

void vlong::rol(uint32_t w)
{
    docopy();
    value->rol(w);
}

void vlong::ror(uint32_t w)
{
    docopy();
    value->ror(w);
}

int vlong::is_zero() const
{
    return value->is_zero();
}

void vlong::load(const uint32_t* a, uint32_t n)
{
    docopy();
    value->clear();
    for (uint32_t i = 0; i < n; ++i)
        value->set(i, a[i]);
}

void vlong::store(uint32_t* a, uint32_t n) const
{
    for (uint32_t i = 0; i < n; ++i)
        a[i] = value->get(i);
}

uint32_t vlong::to_unsigned() const
{
    return value->to_unsigned();
}

vlong gcd(const vlong& a, const vlong& b)
{
    vlong x = a, y = b;
    for (;;) {
        if (y == 0)
            return x;
        x = x % y;
        if (x == 0)
            return y;
        y = y % x;
    }
}

vlong modinv(const vlong& a, const vlong& m)
{
    vlong j = 1, i = 0, b = m, c = a;
    while (c != 0) {
        const vlong x = b / c;
        const vlong nc = b - x * c;
        b = c;
        c = nc;
        const vlong nj = i - j * x;
        i = j;
        j = nj;
    }
    if (i < 0)
        i += m;
    return i;
}

vlong modexp(const vlong& x, const vlong& e, const vlong& m)
{
    monty me(m);
    return me.exp(x, e);
}

vlong pow2(uint32_t n)
{
    vlong result;
    result.setbit(n);
    return result;
}

vlong abs(const vlong& x)
{
    vlong result = x;
    result.set_negative(0);
    return result;
}

int product(const vlong& x, const vlong& y)
{
    const vlong both = x & y;
    int parity = 0;
    for (uint32_t i = 0, n = both.bits(); i < n; ++i)
        parity ^= both.bit(i);
    return parity;
}

vlong half_mod(const vlong& x, const vlong& p)
{
    vlong result = x;
    if (result.bit(0))
        result += p;
    result >>= 1;
    return result;
}

namespace {
// (x mod p) in 0 .. p-1 for any sign of x.
vlong reduce(const vlong& x, const vlong& p)
{
    vlong r = x % p;
    if (r < 0)
        r += p;
    return r;
}
}  // namespace

vlong lucas(const vlong& P, const vlong& Z, const vlong& k, const vlong& p)
{
    // Ladder over V_l = V_n, V_h = V_(n+1) with Q_l = Z^n, from the top bit of k.
    vlong vl = 2, vh = reduce(P, p), ql = 1, qh = 1;
    const vlong pp = reduce(P, p), zz = reduce(Z, p);
    for (uint32_t i = k.bits(); i-- > 0;) {
        ql = reduce(ql * qh, p);
        if (k.bit(i)) {
            qh = reduce(ql * zz, p);
            vl = reduce(vh * vl - pp * ql, p);
            vh = reduce(vh * vh - qh - qh, p);
        } else {
            qh = ql;
            vh = reduce(vh * vl - pp * ql, p);
            vl = reduce(vl * vl - ql - ql, p);
        }
    }
    return reduce(vl, p);
}

vlong sqrt(const vlong& g, const vlong& p)
{
    const vlong gg = reduce(g, p);
    if (p.bit(1) == 1)  // p = 3 mod 4
        return reduce(modexp(gg, p / 4 + 1, p), p);
    if (p.bit(2) == 1) {  // p = 5 mod 8
        const vlong twog = reduce(gg + gg, p);
        const vlong gamma = modexp(twog, p / 8, p);
        const vlong inner = reduce(twog * gamma * gamma - 1, p);
        return reduce(gg * gamma * inner, p);
    }
    const vlong minusOne = p - 1, half = (p - 1) / 2;
    for (vlong b = 1;; b += 1) {
        const vlong d = reduce(b * b - gg * 4, p);
        if (d == 0)
            return half_mod(reduce(b, p), p);
        if (modexp(d, half, p) == minusOne)
            return reduce(half_mod(lucas(b, gg, (p + 1) / 2, p), p), p);
    }
}
