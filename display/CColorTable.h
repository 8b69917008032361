// Colour table of a message: a count and a 32-bit reference, both 0 after
// Reset.  No display operation reads it; it is kept so that the message
// carries the same information.
#ifndef DISPLAY_CCOLORTABLE_H
#define DISPLAY_CCOLORTABLE_H

#include <cstdint>

class CColorTable {
public:
    CColorTable();
    void Reset();

    uint8_t count;
    uint32_t table;
};

#endif
