#include "public_key.h"

vlong public_key::encrypt(const vlong& x) const
{
    return modexp(x, e, m);
}
