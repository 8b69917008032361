// An RSA public key: modulus and public exponent.
#ifndef SERVICES_PUBLIC_KEY_H
#define SERVICES_PUBLIC_KEY_H

#include "vlong.h"

class public_key {
public:
    vlong m, e;
    // result = x^e mod m; false when m is not an odd number above 1.
    bool encrypt(const vlong& x, vlong& result) const;
};

#endif
