#include "monty.h"

#include <vector>

#include "vlong_value.h"

namespace {
// -m0^-1 mod 2^32 for an odd m0 (Newton's iteration doubles the correct
// low bits each step, from the 3 that m0 * m0 = 1 mod 8 gives).
uint32_t negated_inverse(uint32_t m0)
{
    uint32_t x = m0;
    for (int i = 0; i < 4; ++i)
        x *= 2 - m0 * x;
    return 0u - x;
}

// r = t - m when t (n words and a top word) is at least m, else t; t < 2m.
void reduce_once(uint32_t* r, const uint32_t* t, uint32_t top, const uint32_t* m, uint32_t n)
{
    bool above = top != 0;
    if (!above) {
        above = true;
        for (uint32_t j = n; j-- > 0;)
            if (t[j] != m[j]) {
                above = t[j] > m[j];
                break;
            }
    }
    if (above) {
        uint64_t borrow = 0;
        for (uint32_t j = 0; j < n; ++j) {
            const uint64_t d = uint64_t(t[j]) - m[j] - borrow;
            r[j] = uint32_t(d);
            borrow = (d >> 32) & 1;
        }
    } else {
        for (uint32_t j = 0; j < n; ++j)
            r[j] = t[j];
    }
}

// A column sum of 64-bit products: low 64 bits and the overflow above them.
struct Column {
    uint64_t low = 0;
    uint64_t high = 0;

    void add(uint32_t x, uint32_t y)
    {
        const uint64_t p = uint64_t(x) * y;
        low += p;
        high += low < p;
    }
    uint32_t word() const { return uint32_t(low); }
    // Drops the low word.
    void shift()
    {
        low = (low >> 32) | (high << 32);
        high >>= 32;
    }
};

// Montgomery multiplication on words: r = a * b * 2^(-32n) mod m, for a and b
// below m (n words each). The product and the multiple u * m of the modulus
// that clears its low n words are summed column by column; word i of u is
// found when column i is reached. The sum's upper half is below 2m. r may be
// a or b. u: n words of scratch.
void mont_mul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n, uint32_t m0,
              uint32_t* u)
{
    Column c;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            c.add(a[j], b[i - j]);
            c.add(u[j], m[i - j]);
        }
        c.add(a[i], b[0]);
        u[i] = c.word() * m0;
        c.add(u[i], m[0]);
        c.shift();
    }
    // The upper half goes to u's words as they are used up: word k - n of the
    // result needs u[j] only for j > k - n.
    for (uint32_t k = n; k < 2 * n - 1; ++k) {
        for (uint32_t j = k - n + 1; j < n; ++j) {
            c.add(a[j], b[k - j]);
            c.add(u[j], m[k - j]);
        }
        u[k - n] = c.word();
        c.shift();
    }
    u[n - 1] = c.word();
    c.shift();
    reduce_once(r, u, c.word(), m, n);
}

// Montgomery squaring: r = a * a * 2^(-32n) mod m, as mont_mul with each
// column's cross products formed once and doubled. r may be a. u: n words of
// scratch.
void mont_sqr(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n, uint32_t m0, uint32_t* u)
{
    Column c;
    for (uint32_t k = 0; k < 2 * n - 1; ++k) {
        // Column k of the square: a[i] * a[k - i] for i from `first` up.
        const uint32_t first = k < n ? 0 : k - n + 1;
        Column cross;
        for (uint32_t i = first; i < k - i; ++i)
            cross.add(a[i], a[k - i]);
        const uint64_t twice = cross.low << 1;
        c.high += (cross.high << 1) | (cross.low >> 63);
        c.low += twice;
        c.high += c.low < twice;
        if (k % 2 == 0)
            c.add(a[k / 2], a[k / 2]);
        // The multiple of m, with u known below min(k, n).
        const uint32_t last = k < n ? k : n;
        for (uint32_t j = first; j < last; ++j)
            c.add(u[j], m[k - j]);
        if (k < n) {
            u[k] = c.word() * m0;
            c.add(u[k], m[0]);
        } else {
            u[k - n] = c.word();
        }
        c.shift();
    }
    u[n - 1] = c.word();
    c.shift();
    reduce_once(r, u, c.word(), m, n);
}

}  // namespace

monty::monty(const vlong& M) : m(M), N(M.bits()), R(pow2(N))
{
    // R = 2^N, the least power of two not below m.
    if (N > 0 && (N == 1 || !m.bit(0)) && m == pow2(N - 1)) {  // m a power of two
        --N;
        R = m;
    }
    // n1 and R1 serve mul and monty_exp only, and are worked out on their
    // first use: exp works with a radix of whole words.
}

void monty::prepare()
{
    if (!n1.is_zero())
        return;
    R1 = modinv(R - m, m);
    n1 = R - modinv(m, R);
}

void monty::mul(vlong& x, const vlong& y)
{
    prepare();
    T.docopy();
    T.value->fast_mul(*x.value, *y.value, N * 2);
    k.docopy();
    k.value->fast_mul(*T.value, *n1.value, N);
    x.docopy();
    x.value->fast_mul(*k.value, *m.value, N * 2);
    x += T;
    x.value->shr(N);
    if (x >= m)
        x -= m;
}

vlong monty::monty_exp(const vlong& x, const vlong& e)
{
    prepare();
    vlong result = R - m;
    vlong t = x;
    t.docopy();
    const uint32_t bits = e.bits();
    for (uint32_t i = 0; i < bits;) {
        if (e.bit(i))
            mul(result, t);
        if (++i == bits)
            break;
        mul(t, t);
    }
    return result;
}

bool monty::usable(const vlong& m)
{
    return m.bit(0) && m > 1;
}

bool monty::exp(const vlong& x, const vlong& e, vlong& power)
{
    // An even modulus has no inverse modulo the radix and a zero one no
    // remainders: refused in every build, so that a caller handed such a
    // modulus from outside gets an error and not a wrong power.
    if (!usable(m))
        return false;
    // x^e mod m is the same whatever the Montgomery radix: this one works
    // with 2^(32n) for a modulus of n words, a word of reduction at a time,
    // and takes the exponent's bits from the top in windows of up to five.
    const uint32_t n = (m.bits() + 31) / 32;
    const uint32_t m0 = negated_inverse(m.to_unsigned());
    const uint32_t bits = e.bits();
    const uint32_t window = bits > 512 ? 5 : bits > 128 ? 4 : bits > 24 ? 3 : 1;
    const uint32_t odd = uint32_t(1) << (window - 1);  // x^1, x^3 .. x^(2 odd - 1)

    // One work area: the modulus, scratch, the result, x^2, x shifted by n
    // words, then the table of odd powers.
    std::vector<uint32_t> work((6 + odd) * n, 0);
    uint32_t* const mw = work.data();
    uint32_t* const scratch = mw + n;
    uint32_t* const result = scratch + n;
    uint32_t* const square = result + n;
    uint32_t* const shifted = square + n;  // 2n words
    uint32_t* const table = shifted + 2 * n;
    m.store(mw, n);
    auto sqr = [&](uint32_t* r, const uint32_t* a) { mont_sqr(r, a, mw, n, m0, scratch); };
    auto mul = [&](uint32_t* r, const uint32_t* a, const uint32_t* b) { mont_mul(r, a, b, mw, n, m0, scratch); };

    // x in the Montgomery domain: x * 2^(32n) mod m.
    (x % m).store(shifted + n, n);
    vlong inDomain;
    inDomain.load(shifted, 2 * n);
    (inDomain % m).store(table, n);
    if (odd > 1) {
        sqr(square, table);
        for (uint32_t i = 1; i < odd; ++i)
            mul(table + i * n, table + (i - 1) * n, square);
    }
    bool started = false;
    for (int32_t i = int32_t(bits) - 1; i >= 0;) {
        if (!e.bit(uint32_t(i))) {
            sqr(result, result);
            --i;
            continue;
        }
        // The longest window from bit i down that ends in a set bit.
        int32_t low = i - int32_t(window) + 1;
        if (low < 0)
            low = 0;
        while (!e.bit(uint32_t(low)))
            ++low;
        uint32_t value = 0;
        for (int32_t b = i; b >= low; --b)
            value = value << 1 | uint32_t(e.bit(uint32_t(b)));
        const uint32_t* power = table + (value >> 1) * n;
        if (started) {
            for (int32_t b = i; b >= low; --b)
                sqr(result, result);
            mul(result, result, power);
        } else {
            for (uint32_t j = 0; j < n; ++j)
                result[j] = power[j];
            started = true;
        }
        i = low - 1;
    }
    vlong out;
    if (started) {
        // Out of the domain: one more reduction, by a product with 1.
        uint32_t* const one = square;
        for (uint32_t j = 0; j < n; ++j)
            one[j] = j == 0;
        mul(result, result, one);
        out.load(result, n);
    } else {
        out = vlong(1) % m;  // e = 0
    }
    wipe_words(work.data(), uint32_t(work.size()));
    power = out;
    return true;
}
