// Signed integers of any length for the RSA keys and signatures: a handle on
// a shared magnitude (copies share the words until one of them is changed).
#ifndef SERVICES_VLONG_H
#define SERVICES_VLONG_H

#include <stdint.h>

class vlong_value;

class vlong {
public:
    vlong(uint32_t x = 0);
    vlong(const vlong& x);
    vlong& operator=(const vlong& x);
    ~vlong();

    int cf(const vlong& x) const;
    friend int operator==(const vlong& x, const vlong& y) { return x.cf(y) == 0; }
    friend int operator!=(const vlong& x, const vlong& y) { return x.cf(y) != 0; }
    friend int operator<(const vlong& x, const vlong& y) { return x.cf(y) < 0; }
    friend int operator>(const vlong& x, const vlong& y) { return x.cf(y) > 0; }
    friend int operator>=(const vlong& x, const vlong& y) { return x.cf(y) >= 0; }
    friend int operator<=(const vlong& x, const vlong& y) { return x.cf(y) <= 0; }

    vlong& operator+=(const vlong& x);
    vlong& operator-=(const vlong& x);
    vlong& operator&=(const vlong& x);
    vlong& operator^=(const vlong& x);
    vlong& operator>>=(uint32_t n);
    friend vlong operator+(const vlong& x, const vlong& y);
    friend vlong operator-(const vlong& x, const vlong& y);
    friend vlong operator*(const vlong& x, const vlong& y);
    friend vlong operator/(const vlong& x, const vlong& y);
    friend vlong operator%(const vlong& x, const vlong& y);
    friend vlong operator&(const vlong& x, const vlong& y);
    friend vlong operator^(const vlong& x, const vlong& y);
    friend vlong operator<<(const vlong& x, uint32_t n);

    uint32_t bits() const;
    int bit(uint32_t i) const;
    void setbit(uint32_t i);
    void clearbit(uint32_t i);
    void rol(uint32_t w);
    void ror(uint32_t w);
    int is_zero() const;
    int is_negative() const { return negative; }
    void set_negative(int flag) { negative = flag ? 1 : 0; }
    // Value = the n words of a, a[0] least significant; the sign is kept.
    void load(const uint32_t* a, uint32_t n);
    // Words 0 .. n-1 of the magnitude (zeros above the value).
    void store(uint32_t* a, uint32_t n) const;
    uint32_t to_unsigned() const;

private:
    friend class monty;
    void docopy();

    vlong_value* value;
    int negative;
};

vlong gcd(const vlong& a, const vlong& b);
// i in 0 .. m-1 with i * a = 1 (mod m); a coprime to m.
vlong modinv(const vlong& a, const vlong& m);
// result = x^e mod m, for e >= 1.  Only an odd m above 1 has a Montgomery
// form: any other modulus is refused (false, result untouched).
bool modexp(const vlong& x, const vlong& e, const vlong& m, vlong& result);
vlong pow2(uint32_t n);
vlong abs(const vlong& x);
// Parity of the number of bits set in both x and y.
int product(const vlong& x, const vlong& y);
// x / 2 modulo the odd p: x / 2 for an even x, (x + p) / 2 for an odd one.
vlong half_mod(const vlong& x, const vlong& p);
// V_k mod p of the Lucas sequence with parameters P and Z.
vlong lucas(const vlong& P, const vlong& Z, const vlong& k, const vlong& p);
// root = a square root of g modulo the odd prime p (0 .. p-1); false when p
// is not an odd number above 1.
bool sqrt(const vlong& g, const vlong& p, vlong& root);

#endif
