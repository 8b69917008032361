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
    // x^d mod m by the Chinese remainder theorem.
    vlong decrypt(const vlong& x) const;
};

#endif
