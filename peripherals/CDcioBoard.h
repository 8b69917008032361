// DCIO input board: its first input returns the display to normal mode.
#ifndef PERIPHERALS_CDCIOBOARD_H
#define PERIPHERALS_CDCIOBOARD_H

#include <cstdint>

class CDcioBoard {
public:
    CDcioBoard() : m_nInput1(0), m_bInput1Enabled(1), m_bInput2Enabled(1), m_nInput2(1) {}
    virtual ~CDcioBoard() {}

    uint8_t m_nInput1;
    uint8_t m_bInput1Enabled;
    uint8_t m_bInput2Enabled;
    uint8_t m_nInput2;
};

#endif
