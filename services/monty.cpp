#include "monty.h"

#include "vlong_value.h"

monty::monty(const vlong& M) : m(M), N(0), R(1)
{
    while (R < M) {
        R += R;
        ++N;
    }
    R1 = modinv(R - m, m);
    n1 = R - modinv(m, R);
}

void monty::mul(vlong& x, const vlong& y)
{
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

vlong monty::exp(const vlong& x, const vlong& e)
{
    return (monty_exp((x * R) % m, e) * R1) % m;
}
