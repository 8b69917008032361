// The magnitude behind one or more `vlong` handles: word-level arithmetic on
// unsigned numbers.
#ifndef SERVICES_VLONG_VALUE_H
#define SERVICES_VLONG_VALUE_H

#include "flex_unit.h"

class vlong_value : public flex_unit {
public:
    vlong_value();

    uint32_t share;  // further handles holding this value (0: one holder)

    void init(uint32_t x);
    int is_zero() const;
    uint32_t bits() const;
    int bit(uint32_t i) const;
    uint32_t to_unsigned() const;
    // Magnitude comparison: -1, 0 or +1.
    int cf(const vlong_value& x) const;
    void copy(const vlong_value& x);
    void add(const vlong_value& x);
    // this -= x; requires this >= x.
    void subtract(const vlong_value& x);
    void shl();
    int shr();
    void shr(uint32_t x);
    // this = x / y, rem = x mod y; y nonzero.
    void divide(const vlong_value& x, const vlong_value& y, vlong_value& rem);
    // this = x * y; this must be neither x nor y.
    void mul(const vlong_value& x, const vlong_value& y);
    void setbit(uint32_t i);
    void clearbit(uint32_t i);
    // Rotations by one bit inside a width of w bits.
    void rol(uint32_t w);
    void ror(uint32_t w);
    void bitwise_and(const vlong_value& x);
    void bitwise_xor(const vlong_value& x);
};

#endif
