/*
 * Turns two seed texts into an RSA key pair and decrypts with it. create must run first: decrypt
 * rebuilds the private exponent from p, q and e on each call. crt_power then does the two modular
 * powers and joins them.
 */
#include "private_key.h"

#include "monty.h"
#include "prime_factory.h"

namespace {
vlong from_seed(const char* text)
{
    vlong x = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
        x = x * 256 + vlong(*c);
    return x;
}
}  // namespace

void private_key::create(const char* first, const char* second)
{
    {
        prime_factory pf(2000);
        p = pf.find_prime(from_seed(first));
        q = pf.find_prime(from_seed(second));
        if (p > q) {
            const vlong t = p;
            p = q;
            q = t;
        }
    }
    m = p * q;
    e = 65537;
    // For odd primes p - 1 and q - 1 are even, so steps of 2 keep e odd.
    while (gcd(p - 1, e) != 1 || gcd(q - 1, e) != 1)
        e += 2;
}

bool private_key::decrypt(const vlong& x, vlong& result) const
{
    return crt_power(x, modinv(e, (p - 1) * (q - 1)), p, q, result);
}

bool crt_power(const vlong& x, const vlong& d, const vlong& p, const vlong& q, vlong& result)
{
    if (!monty::usable(p) || !monty::usable(q))
        return false;
    const vlong u = modinv(p, q);
    const vlong dp = d % (p - 1), dq = d % (q - 1);
    vlong a, b;
    if (!modexp(x % p, dp, p, a) || !modexp(x % q, dq, q, b))
        return false;
    // With p < q, as create orders them, a is below q, so one added q makes b - a nonnegative and
    // % q yields 0 .. q-1.
    if (b < a)
        b += q;
    result = a + p * (((b - a) * u) % q);
    return true;
}
