/*
 * Stores and multiplies the word arrays of large unsigned numbers. n counts the words in use and z
 * those allocated; words from n up hold leftovers and must not be read as part of the value.
 * Operations that can leave a zero top word end in trim, so equal values have equal n.
 */
#include "flex_unit.h"

#include <cstring>

flex_unit::flex_unit() : n(0), a(nullptr), z(0) {}

void wipe_words(uint32_t* w, uint32_t count)
{
    // Volatile keeps these stores even when the memory is freed right afterwards.
    volatile uint32_t* v = w;
    for (uint32_t i = 0; i < count; ++i)
        v[i] = 0;
}

flex_unit::~flex_unit()
{
    if (a) {
        wipe_words(a, z);
        delete[] a;
    }
}

void flex_unit::clear()
{
    n = 0;
}

void flex_unit::reserve(uint32_t x)
{
    if (x <= z)
        return;
    uint32_t* na = new uint32_t[x];
    if (n)
        std::memcpy(na, a, n * sizeof(uint32_t));
    delete[] a;
    a = na;
    z = x;
}

void flex_unit::assign(const uint32_t* w, uint32_t count)
{
    reserve(count);
    if (count)
        std::memmove(a, w, count * sizeof(uint32_t));
    n = count;
    trim();
}

void flex_unit::trim()
{
    while (n && a[n - 1] == 0)
        --n;
}

uint32_t flex_unit::get(uint32_t i) const
{
    return i < n ? a[i] : 0;
}

void flex_unit::set(uint32_t i, uint32_t x)
{
    if (i < n) {
        a[i] = x;
        if (x == 0)
            trim();
    } else if (x) {
        reserve(i + 1);
        // The gap holds leftovers that would become part of the number: setting word 5 while n is
        // 2 clears words 2 to 4.
        for (uint32_t j = n; j < i; ++j)
            a[j] = 0;
        a[i] = x;
        n = i + 1;
    }
}

void flex_unit::fast_mul(const flex_unit& x, const flex_unit& y, uint32_t keep)
{
    const uint32_t limit = (keep + 31) / 32;
    reserve(limit);
    for (uint32_t i = 0; i < limit; ++i)
        a[i] = 0;
    const uint32_t rows = x.n < limit ? x.n : limit;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint64_t m = x.a[i];
        uint64_t carry = 0;
        uint32_t j = i;
        for (uint32_t k = 0; k < y.n && j < limit; ++k, ++j) {
            // This fits 64 bits: (2^32 - 1)^2 plus twice (2^32 - 1) is exactly 2^64 - 1.
            const uint64_t t = uint64_t(a[j]) + m * y.a[k] + carry;
            a[j] = uint32_t(t);
            carry = t >> 32;
        }
        while (carry && j < limit) {
            const uint64_t t = uint64_t(a[j]) + carry;
            a[j] = uint32_t(t);
            carry = t >> 32;
            ++j;
        }
    }
    n = limit;
    // Cuts the top word to the bits wanted: keep = 40 gives two words and the mask 0xFF.
    if (keep % 32 && n)
        a[n - 1] &= (uint32_t(1) << (keep % 32)) - 1;
    trim();
}
