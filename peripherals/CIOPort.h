// One output port of an I/O board.
#ifndef PERIPHERALS_CIOPORT_H
#define PERIPHERALS_CIOPORT_H

#include <cstdint>
#include <cstring>

// Plain record of one output port, copied field by field into CIOManager's table; a new port is
// inactive with its countdown at -1, as after AddEntry.
class CIOPort {
public:
    CIOPort() : m_nPort(0), m_nBoardId(0), m_nOnTime(0), m_nOffTime(0), m_nCountdown(-1), m_bActive(0)
    {
        memset(m_Mask, 0, sizeof m_Mask);
    }
    virtual ~CIOPort() {}

    int8_t m_nPort;
    uint8_t m_Mask[5];
    uint32_t m_nBoardId;
    uint32_t m_nOnTime;
    uint32_t m_nOffTime;
    int32_t m_nCountdown;
    uint8_t m_bActive;
};

#endif
