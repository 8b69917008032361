// Decimal text of unsigned 64-bit values.
#ifndef SERVICES_INT64_H
#define SERVICES_INT64_H

#include "vlong.h"

class int64 {
public:
    int64();
    virtual ~int64();

    // value: 8 bytes, most significant first; text: at least 21 bytes.
    // Returns text (null without a buffer; empty text without a value).
    char* uint64tostr(const unsigned char* value, char* text);
    // x = x / 10; 1 when x is now 0.
    int getdiv10data(vlong& x);
    // The digit of x mod 10.
    char getmod10char(const vlong& x);

private:
    vlong m_Ten;
};

#endif
