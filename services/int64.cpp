/*
 * Turns an 8-byte value into decimal text by repeated division by ten. uint64tostr takes the
 * lowest digit with getmod10char, then removes it with getdiv10data, until nothing is left.
 */
#include "int64.h"

int64::int64() : m_Ten(10) {}

int64::~int64() = default;

int int64::getdiv10data(vlong& x)
{
    x = x / m_Ten;
    return x.is_zero() ? 1 : 0;
}

char int64::getmod10char(const vlong& x)
{
    static const char kDigits[] = "0123456789";
    return kDigits[(x % m_Ten).to_unsigned()];
}

char* int64::uint64tostr(const unsigned char* value, char* text)
{
    if (!text)
        return nullptr;
    if (!value) {
        text[0] = '\0';
        return text;
    }
    uint32_t words[2];
    words[1] = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
    words[0] = uint32_t(value[4]) << 24 | uint32_t(value[5]) << 16 | uint32_t(value[6]) << 8 | value[7];
    vlong x;
    x.load(words, 2);
    char digits[20];
    int count = 0;
    // Runs at least once, so zero gives one digit. 120 yields 0, 2, 1, which the loop below
    // reverses.
    do {
        digits[count++] = getmod10char(x);
    } while (!getdiv10data(x) && count < 20);
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    return text;
}
