// DCIO input board: its first input returns the display to normal mode.
#ifndef PERIPHERALS_CDCIOBOARD_H
#define PERIPHERALS_CDCIOBOARD_H

#include <cstdint>

#include "peripherals/CCANNode.h"

enum : uint32_t { DCIO_IDENTIFIER = 0x4222Fu };

class CDcioBoard : public CCANNode {
public:
    CDcioBoard() : m_nInput1(0), m_bInput1Enabled(1), m_bInput2Enabled(1), m_nInput2(1) { Init(DCIO_IDENTIFIER); }
    ~CDcioBoard() override {}

    void SetDefault() override {}
    // Data byte 0: bit 0 input 1, bit 1 input 2 (clear when active).
    void Set(unsigned char* data) override;

    uint8_t m_nInput1;
    uint8_t m_bInput1Enabled;
    uint8_t m_bInput2Enabled;
    uint8_t m_nInput2;
};

#endif
