// An RSA key pair made from two seed strings: the primes p < q and the
// public key (m = p * q, e).
#ifndef SERVICES_PRIVATE_KEY_H
#define SERVICES_PRIVATE_KEY_H

#include "public_key.h"

class private_key : public public_key {
public:
    vlong p, q;
    // Each seed string, up to its zero byte, is a big-endian number; the
    // primes are the first probable primes from there.
    void create(const char* first, const char* second);
    // result = x^d mod m by the Chinese remainder theorem; false when a
    // prime is not an odd number above 1.
    bool decrypt(const vlong& x, vlong& result) const;
};

// x^d mod p * q for two distinct primes p and q, from the powers modulo each
// prime (the exponents reduced by p - 1 and q - 1) joined by the Chinese
// remainder theorem: the same value as the power modulo p * q, at a quarter
// of the work.  False (result untouched) when p or q is not an odd number
// above 1.
bool crt_power(const vlong& x, const vlong& d, const vlong& p, const vlong& q, vlong& result);

#endif
