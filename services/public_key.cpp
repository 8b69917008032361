/*
 * Encrypts with the public pair through modexp, which refuses an unusable modulus.
 */
#include "public_key.h"

bool public_key::encrypt(const vlong& x, vlong& result) const
{
    return modexp(x, e, m, result);
}
