// Base of every CAN-bus peripheral node: its identifier, the identification
// values it reported and its connection bookkeeping.
#ifndef PERIPHERALS_CCANNODE_H
#define PERIPHERALS_CCANNODE_H

#include <cstdint>

class CCANNode {
public:
    CCANNode()
        : m_bConnected(1), m_nIdentifier(0), m_nSetting(75), m_bSkipNextPoll(0), m_nIdentA(0), m_nIdentB(0),
          m_nAcceptedFrames(3)
    {
    }
    virtual ~CCANNode() {}

    void Init(unsigned long identifier) { m_nIdentifier = static_cast<uint32_t>(identifier); }
    void UpdateCANConnectionStatus()
    {
        m_bConnected = m_nAcceptedFrames >= 3;
        m_nAcceptedFrames = 0;
    }

    uint8_t m_bConnected;
    uint32_t m_nIdentifier;    // the node listens on it, answers on it + 128
    uint16_t m_nSetting;
    uint8_t m_bSkipNextPoll;
    uint16_t m_nIdentA;        // the node's type
    uint16_t m_nIdentB;        // the node's version
    uint32_t m_nAcceptedFrames;
};

#endif
