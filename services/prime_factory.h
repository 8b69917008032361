// Probable primes for RSA keys: a table of small primes, a sieve window over
// the candidates after a start value and a probable-prime test.
#ifndef SERVICES_PRIME_FACTORY_H
#define SERVICES_PRIME_FACTORY_H

#include "vlong.h"

class prime_factory {
public:
    // The primes below `bound`.
    explicit prime_factory(uint32_t bound = 2000);
    ~prime_factory();

    // The first candidate at or above start that survives the sieve and
    // passes is_probable_prime.
    vlong find_prime(const vlong& start);
    // Divides the small primes out of value (factor collects them): 1 when
    // value is one of them, 0 when it falls below minimum, otherwise the
    // probable-prime test of what remains.
    int make_prime(vlong& value, vlong& factor, const vlong& minimum);
    // The first x from start with x and 2x + 1 both probable primes.
    vlong find_special(const vlong& start, const vlong& base);

    uint32_t np;         // number of small primes
    uint32_t* pl;        // the small primes, ascending from 2

private:
    prime_factory(const prime_factory&) = delete;
    prime_factory& operator=(const prime_factory&) = delete;
};

// 1 for a probable prime, 0 for a proven composite (p odd, above 7).
int is_probable_prime(const vlong& p);

#endif
