// An RSA public key: modulus and public exponent.
#ifndef SERVICES_PUBLIC_KEY_H
#define SERVICES_PUBLIC_KEY_H

#include "vlong.h"

class public_key {
public:
    vlong m, e;
    // x^e mod m.
    vlong encrypt(const vlong& x) const;
};

#endif
