// Montgomery exponentiation for one odd modulus.
#ifndef SERVICES_MONTY_H
#define SERVICES_MONTY_H

#include "vlong.h"

class monty {
public:
    explicit monty(const vlong& M);

    // Whether m has a Montgomery form: odd and above 1.
    static bool usable(const vlong& m);
    // power = x^e mod m for e >= 1; false (power untouched) when m is not
    // usable.
    bool exp(const vlong& x, const vlong& e, vlong& power);
    // Exponentiation and multiplication inside the Montgomery domain.
    vlong monty_exp(const vlong& x, const vlong& e);
    void mul(vlong& x, const vlong& y);

private:
    void prepare();  // n1 and R1, once

    vlong m;   // modulus
    vlong n1;  // R - (m^-1 mod R)
    vlong T;   // product being reduced
    vlong k;   // reduction multiplier
    uint32_t N;  // bits of R
    vlong R;   // 2^N, the least power of two not below m
    vlong R1;  // R^-1 mod m
};

#endif
