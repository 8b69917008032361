// The link logic's gamma table: 256 16-bit entries, computed from a gamma
// value or copied from an Intel HEX gamma file of the flash file system.
#ifndef DISPLAYDRIVER_CGAMMA_H
#define DISPLAYDRIVER_CGAMMA_H

#include <cstdint>

#include "common/DisplayDriver/CIntelHexParser.h"

class CDisplayDriver;

class CGamma {
public:
    CGamma();
    virtual ~CGamma();

    void SetDriver(CDisplayDriver* driver) { m_pDriver = driver; }
    // 0 written, 4 value refused (below 0 or above 4.0).
    int SendGammaTableArray(float gamma, uint8_t debug);
    // 0 written up to the end-of-file record, 1 not found, 2 bad line, 3 no
    // end-of-file record.
    int SendGammaTableFile(const char* name, uint8_t debug);
    // Entry i of the table for `gamma`.
    static uint32_t Entry(unsigned i, float gamma);

private:
    CIntelHexParser m_Parser;
    CDisplayDriver* m_pDriver;
};

#endif
