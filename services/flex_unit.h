// Growable storage of 32-bit words holding an unsigned number, least
// significant word first, never with a zero top word (zero has no words).
#ifndef SERVICES_FLEX_UNIT_H
#define SERVICES_FLEX_UNIT_H

#include <stdint.h>

// Overwrites count words with zeros (words of key values must not linger in
// freed memory).
void wipe_words(uint32_t* w, uint32_t count);

class flex_unit {
public:
    flex_unit();
    ~flex_unit();

    uint32_t n;  // significant words (read by the number classes)

    void clear();
    void reserve(uint32_t x);
    uint32_t get(uint32_t i) const;
    void set(uint32_t i, uint32_t x);
    // this = (x * y) mod 2^keep; this must be neither x nor y.
    void fast_mul(const flex_unit& x, const flex_unit& y, uint32_t keep);

protected:
    // Value = the count words at w (least significant first), trimmed.
    void assign(const uint32_t* w, uint32_t count);
    // Lowers the used count past zero top words.
    void trim();

    uint32_t* a;  // the words
    uint32_t z;   // words allocated

private:
    flex_unit(const flex_unit&) = delete;
    flex_unit& operator=(const flex_unit&) = delete;
};

#endif
