/*
 * Searches for large primes in two stages: the small primes listed in pl strike out most
 * candidates cheaply, and is_probable_prime tests the survivors with modular powers. The
 * constructor builds pl once and the searches only read it. find_prime looks for the next prime,
 * make_prime strips small factors from a number and tests the rest, and find_special wants a prime
 * q for which 2q + 1 is prime too.
 */
#include "prime_factory.h"

#include <cstdio>
#include <cstring>

#include "board.h"

prime_factory::prime_factory(uint32_t bound) : np(0), pl(nullptr)
{
    unsigned char* b = new unsigned char[bound + 1];
    std::memset(b, 1, bound + 1);
    uint32_t p = 2;
    // Sieve of Eratosthenes. b[bound] is never cleared and so stops the inner search; bound must
    // be at least 2, where p starts. A bound of 10 lists 2, 3, 5 and 7. This pass only counts, so
    // that pl can be allocated to fit.
    for (;;) {
        while (!b[p])
            ++p;
        if (p == bound)
            break;
        ++np;
        for (uint32_t q = 2 * p; q < bound; q += p)
            b[q] = 0;
        ++p;
    }
    pl = new uint32_t[np ? np : 1];
    np = 0;
    for (p = 2; p < bound; ++p)
        if (b[p])
            pl[np++] = p;
    delete[] b;
}

prime_factory::~prime_factory()
{
    delete[] pl;
}

namespace {
// Values below 32768 from the entropy source, read a few hundred bytes at a
// time; a failing source gives the values of a fixed sequence (any base keeps
// the test correct).
class Draws {
public:
    uint32_t next()
    {
        // After a failed read m_Have is 0, so the next call tries the source again.
        if (m_At + 2 > m_Have) {
            m_At = 0;
            m_Have = board_entropy(m_Bytes, sizeof m_Bytes) == 0 ? sizeof m_Bytes : 0;
        }
        if (m_Have == 0) {
            m_Fallback = (m_Fallback * 7919u + 11u) & 0x7FFFu;
            return m_Fallback;
        }
        const uint32_t value = (uint32_t(m_Bytes[m_At]) << 8 | m_Bytes[m_At + 1]) & 0x7FFFu;
        m_At += 2;
        return value;
    }

private:
    unsigned char m_Bytes[512];
    uint32_t m_At = 0, m_Have = 0, m_Fallback = 0;
};
}  // namespace

int is_probable_prime(const vlong& p)
{
    const vlong minusOne = p - 1;
    static const uint32_t kFermat[] = {2, 3, 5, 7};
    vlong power;
    // Rejects most composites before the costly rounds below. Some pass all four bases, such as
    // 29341 = 13 * 37 * 61, so passing here is not enough. A failing modexp also counts as not
    // prime.
    for (uint32_t base : kFermat)
        if (!modexp(vlong(base), minusOne, p, power) || power != 1)
            return 0;
    vlong d = minusOne;
    uint32_t s = 0;
    // Splits p - 1 into d * 2^s with d odd: for 29341 that is 7335 * 2^2. The zero check ends the
    // loop for p = 1.
    while (!d.bit(0) && !d.is_zero()) {
        d >>= 1;
        ++s;
    }
    Draws draws;
    for (uint32_t trial = 0; trial < 100; ++trial) {
        vlong g = 0;
        // Each draw adds about 15 bits, until g is no longer below p.
        while (g < p)
            g = g * 32767 + draws.next();
        const vlong a = g % p + 1;
        vlong y;
        if (!modexp(a, d, p, y))
            return 0;
        if (y == 1 || y == minusOne)
            continue;
        bool passed = false;
        // Squares up to s - 1 times towards a^(p-1). Reaching 1 without passing p - 1 shows a
        // square root of 1 other than 1 and p - 1, which a prime modulus does not have.
        for (uint32_t j = 1; j < s; ++j) {
            y = (y * y) % p;
            if (y == minusOne) {
                passed = true;
                break;
            }
            if (y == 1)
                return 0;
        }
        if (!passed)
            return 0;
    }
    return 1;
}

vlong prime_factory::find_prime(const vlong& start)
{
    enum { kWindow = 1000 };
    vlong candidate = start;
    unsigned char b[kWindow];
    for (;;) {
        std::memset(b, 1, sizeof b);
        for (uint32_t i = 0; i < np; ++i) {
            const uint32_t a = pl[i];
            uint32_t r = (candidate % vlong(a)).to_unsigned();
            // Distance to the first multiple of a in the window: candidate 100 and a = 7 leave 2,
            // so r = 5 strikes 105. A listed prime strikes itself too, so none of pl is returned.
            if (r)
                r = a - r;
            while (r < kWindow) {
                b[r] = 0;
                r += a;
            }
        }
        for (uint32_t i = 0; i < kWindow; ++i) {
            if (b[i] && is_probable_prime(candidate))
                return candidate;
            // Advances for struck numbers too, which keeps candidate in step with b[i] and leaves
            // it at the start of the next window.
            candidate += 1;
        }
    }
}

int prime_factory::make_prime(vlong& value, vlong& factor, const vlong& minimum)
{
    factor = 1;
    for (uint32_t i = 0; i < np; ++i) {
        const vlong a = pl[i];
        // Moves factors from value to factor, whose product stays the same. With pl up to 7 and
        // minimum 50, 606 becomes 101 with factor 6. Both arguments stay changed when the result
        // is 0.
        while (value % a == 0) {
            // What is left is itself a listed prime, so it needs no test and is kept in value.
            if (value == a)
                return 1;
            value = value / a;
            factor = factor * a;
            if (value < minimum)
                return 0;
        }
    }
    return is_probable_prime(value);
}

vlong prime_factory::find_special(const vlong& start, const vlong& base)
{
    enum { kWindow = 40000 };
    vlong x = start;
    unsigned char* own = new unsigned char[kWindow];
    unsigned char* twice = new unsigned char[2 * kWindow];
    for (;;) {
        std::memset(own, 1, kWindow);
        std::memset(twice, 1, 2 * kWindow);
        const vlong y = x + x + 1;  // the window of 2x + 1 runs over 2 * kWindow values
        for (uint32_t i = 0; i < np; ++i) {
            const uint32_t a = pl[i];
            uint32_t r = (x % vlong(a)).to_unsigned();
            if (r)
                r = a - r;
            for (; r < kWindow; r += a)
                own[r] = 0;
            r = (y % vlong(a)).to_unsigned();
            if (r)
                r = a - r;
            for (; r < 2u * kWindow; r += a)
                twice[r] = 0;
        }
        for (uint32_t i = 0; i < kWindow; ++i) {
            // Offset i in own matches 2i in twice, as 2(x + i) + 1 = y + 2i. From x = 100, i = 13
            // gives 113 and 201 + 26 = 227, both prime.
            if (own[i] && twice[2 * i]) {
                const vlong candidate = x + vlong(i);
                const vlong other = candidate + candidate + 1;
                // base serves only this printed difference and does not affect the search.
                std::printf("D=%u\n", (other - base).to_unsigned());
                vlong first, second;
                // One power of 2 for each number comes first, so the long tests run only when both
                // pass.
                if (modexp(vlong(2), candidate - 1, candidate, first) && first == 1 &&
                    modexp(vlong(2), other - 1, other, second) && second == 1 && is_probable_prime(candidate) &&
                    is_probable_prime(other)) {
                    delete[] own;
                    delete[] twice;
                    return candidate;
                }
            }
        }
        x += vlong(kWindow);
    }
}
