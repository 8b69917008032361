/*
 * Gives signed big integers their arithmetic and builds on it the modular tools: inverse, power,
 * Lucas sequence and square root. A handle pairs its own sign with a magnitude other handles may
 * share, so docopy must give it words of its own before they change. Most operators work on the
 * magnitudes and settle the sign separately. The remainder takes the dividend's sign, so the Lucas
 * and square root code passes its values through reduce.
 */
#include "vlong.h"

#include <cstddef>
#include <vector>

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
    // Covers self-assignment too: without this exit an unshared value would be deleted and then
    // used. Handles on one magnitude can still differ in sign.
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
    // This handle leaves the shared value, so the count drops by one; the other holders keep the
    // old words and the new copy starts with share 0.
    if (value->share) {
        --value->share;
        vlong_value* own = new vlong_value;
        own->copy(*value);
        value = own;
    }
}

int vlong::cf(const vlong& x) const
{
    // A zero can carry the negative flag: -5 += 5 subtracts the magnitudes and keeps the sign of
    // -5. The flag therefore counts only for a nonzero magnitude, so that this zero equals 0.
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
        // The larger magnitude must be the one subtracted from. left keeps the old words alive
        // while this handle takes x's, and docopy then keeps x unchanged. Example: 3 += -5
        // computes 5 - 3 = 2 and takes x's sign, -2.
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
        // The result has the opposite sign of the old left side: 3 - 5 gives -2, and -3 - (-5)
        // gives 2.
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

// Shifts the magnitude and keeps the sign, so negative values round toward zero: -3 >> 1 is -1.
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
    // result is a fresh handle, which meets mul's rule that the target is neither operand.
    result.value->mul(*x.value, *y.value);
    result.negative = x.negative ^ y.negative;
    return result;
}

// The quotient is cut toward zero and goes with the remainder of operator%: -7 / 2 is -3 and -7 %
// 2 is -1.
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
    // One bit per pass over all words, so the cost grows with n times the length.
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
    // Euclid's steps with the roles of x and y alternating instead of a swap. gcd(12, 18): x stays
    // 12, y becomes 6, x becomes 0, and 6 is returned.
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

namespace {
// Words of x, count of them.
std::vector<uint32_t> words_of(const vlong& x, uint32_t count)
{
    std::vector<uint32_t> w(count);
    x.store(w.data(), count);
    return w;
}

bool is_one(const std::vector<uint32_t>& x)
{
    if (x[0] != 1)
        return false;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i])
            return false;
    return true;
}

bool is_zero_words(const std::vector<uint32_t>& x)
{
    for (uint32_t w : x)
        if (w)
            return false;
    return true;
}

// x = (x + carry * 2^(32n)) / 2 for an even x.
void halve(std::vector<uint32_t>& x, uint32_t carry)
{
    // Going upward reads each x[i + 1] before it is overwritten; carry supplies the top bit of the
    // last word.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (x[i] >> 1) | ((i + 1 < x.size() ? x[i + 1] : carry) << 31);
}

// x = x / 2 modulo the odd m (x below m): x + m first when x is odd.
void halve_mod(std::vector<uint32_t>& x, const std::vector<uint32_t>& m)
{
    // Odd plus odd is even, so the halving is exact. The sum can pass the top word by one bit,
    // which c carries into halve. Example: 3 / 2 modulo 7 is (3 + 7) / 2 = 5.
    uint64_t c = 0;
    if (x[0] & 1)
        for (size_t i = 0; i < x.size(); ++i) {
            c += uint64_t(x[i]) + m[i];
            x[i] = uint32_t(c);
            c >>= 32;
        }
    halve(x, uint32_t(c));
}

// x -= y (x at least y).
void subtract_words(std::vector<uint32_t>& x, const std::vector<uint32_t>& y)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const uint64_t d = uint64_t(x[i]) - y[i] - borrow;
        x[i] = uint32_t(d);
        // A negative difference wraps in 64 bits, which sets bit 32: that is the borrow for the
        // next word.
        borrow = (d >> 32) & 1;
    }
}

bool below(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y)
{
    for (size_t i = x.size(); i-- > 0;)
        if (x[i] != y[i])
            return x[i] < y[i];
    return false;
}

// x = (x - y) mod m for x and y below m.
void subtract_mod(std::vector<uint32_t>& x, const std::vector<uint32_t>& y, const std::vector<uint32_t>& m)
{
    if (below(x, y)) {
        // x + m - y: the sum may pass the top word, the difference does not.
        std::vector<uint32_t> t = m;
        // y is below m, so m - y does not underflow, and x below y keeps the final sum below m.
        // Example: 2 - 5 modulo 7 gives t = 2 and x = 4.
        subtract_words(t, y);
        uint64_t c = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            c += uint64_t(x[i]) + t[i];
            x[i] = uint32_t(c);
            c >>= 32;
        }
    } else {
        subtract_words(x, y);
    }
}

// The inverse of a modulo an odd m by binary steps on words (halvings and
// subtractions, no divisions): false when a and m turn out not coprime.
bool odd_modinv(const vlong& a, const vlong& m, vlong& inverse)
{
    const uint32_t n = (m.bits() + 31) / 32;
    const std::vector<uint32_t> mw = words_of(m, n);
    std::vector<uint32_t> u = words_of(a, n), v = mw, x1(n, 0), x2(n, 0);
    x1[0] = 1;
    // Invariants: x1 * a = u and x2 * a = v (mod m).
    while (!is_one(u) && !is_one(v)) {
        // With a common factor, u and v meet at it and the subtraction leaves zero. Without this
        // exit the halving loop below would run forever, since zero stays even.
        if (is_zero_words(u) || is_zero_words(v))
            return false;
        while (!(u[0] & 1)) {
            halve(u, 0);
            halve_mod(x1, mw);
        }
        while (!(v[0] & 1)) {
            halve(v, 0);
            halve_mod(x2, mw);
        }
        // Both are odd here, so the difference is even and the next pass can halve it. The same
        // step on x1 or x2 keeps the invariants. Example, 3 modulo 7: v goes 7, 4, 2, 1 while x2
        // goes 0, 6, 3, 5, and 3 * 5 = 15 = 1 (mod 7).
        if (!below(u, v)) {
            subtract_words(u, v);
            subtract_mod(x1, x2, mw);
        } else {
            subtract_words(v, u);
            subtract_mod(x2, x1, mw);
        }
    }
    const std::vector<uint32_t>& x = is_one(u) ? x1 : x2;
    inverse.load(x.data(), n);
    return true;
}
}  // namespace

vlong modinv(const vlong& a, const vlong& m)
{
    // The inverse is unique: for an odd modulus it comes from binary steps on
    // words, which avoid a division per step.
    vlong inverse;
    // The word routine has no signs and takes only as many words as m has, hence a in 1 .. m-1.
    // Even moduli, such as (p - 1) * (q - 1) of an RSA key, go on to the division loop.
    if (m.bit(0) && m > 1 && a > 0 && a < m && odd_modinv(a, m, inverse))
        return inverse;

    // Extended Euclid, keeping i * a = b and j * a = c (mod m). When c reaches 0, b is the gcd, so
    // i is the inverse if that is 1. For a = 3, m = 4, i ends as -1 and the added m makes it 3.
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

bool modexp(const vlong& x, const vlong& e, const vlong& m, vlong& result)
{
    if (!monty::usable(m))
        return false;
    monty me(m);
    return me.exp(x, e, result);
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
    // The parity of the common bits is the dot product of x and y as bit vectors: 6 and 3 share
    // only bit 1, so the result is 1.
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
        // After a pass for bit b, ql is Z^n and qh is Z^(n+b), n being the prefix of k before that
        // bit. Their product Z^(2n+b) is the power that belongs to the new prefix. Example: P = 3,
        // Z = 2, k = 2, p = 11 takes vl through 2, 3, 5, and V_2 = 3 * 3 - 2 * 2 = 5.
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

bool sqrt(const vlong& g, const vlong& p, vlong& root)
{
    if (!monty::usable(p))
        return false;
    const vlong gg = reduce(g, p);
    vlong power;
    if (p.bit(1) == 1) {  // p = 3 mod 4
        // p / 4 + 1 equals (p + 1) / 4 here. For g = 2, p = 7 the root is 2^2 = 4, and 16 = 2 (mod
        // 7).
        modexp(gg, p / 4 + 1, p, power);
        root = reduce(power, p);
        return true;
    }
    if (p.bit(2) == 1) {  // p = 5 mod 8
        // For a square g, twog * gamma^2 is a square root of -1, which makes the product below a
        // root. Example: g = 3, p = 13 gives gamma = 6, inner = 7 and root 9, and 81 = 3 (mod 13).
        const vlong twog = reduce(gg + gg, p);
        vlong gamma;
        modexp(twog, p / 8, p, gamma);
        const vlong inner = reduce(twog * gamma * gamma - 1, p);
        root = reduce(gg * gamma * inner, p);
        return true;
    }
    const vlong minusOne = p - 1, half = (p - 1) / 2;
    // Left is p = 1 mod 8: look for a b whose b^2 - 4g is a non-square, which Euler's criterion
    // shows as a power of p - 1. Half of V_((p+1)/2) is then a root. Example: g = 2, p = 17 stops
    // at b = 1 (d = 10) with V_9 = 12 and root 6, and 36 = 2 (mod 17).
    for (vlong b = 1;; b += 1) {
        const vlong d = reduce(b * b - gg * 4, p);
        // b^2 = 4g already, so b / 2 is a root and no sequence is needed.
        if (d == 0) {
            root = half_mod(reduce(b, p), p);
            return true;
        }
        if (modexp(d, half, p, power) && power == minusOne) {
            root = reduce(half_mod(lucas(b, gg, (p + 1) / 2, p), p), p);
            return true;
        }
    }
}
