// Base of every CAN-bus peripheral node: its identifier, the identification
// values it reported and its connection bookkeeping.  A node listens on its
// identifier N and talks to the controller on N + 128.  Every frame carries
// 8 data bytes: command and type, frame number, frame count, 5 data bytes.
#ifndef PERIPHERALS_CCANNODE_H
#define PERIPHERALS_CCANNODE_H

#include <cstdint>

enum {
    CAN_CMD_REQUEST = 0x00,
    CAN_CMD_REPLY = 0x40,
    CAN_CMD_ACK = 0xC0,
    CAN_TYPE_READING = 0,
    CAN_TYPE_IDENT = 2,
};

class CCANNode {
public:
    CCANNode()
        : m_bConnected(1), m_nIdentifier(0), m_nSetting(75), m_bSkipNextPoll(0), m_nIdentA(0), m_nIdentB(0),
          m_nAcceptedFrames(3)
    {
    }
    virtual ~CCANNode() {}
    virtual void SetDefault() = 0;
    // The five data bytes of a type-0 reply.
    virtual void Set(unsigned char* data) = 0;

    void Init(unsigned long identifier) { m_nIdentifier = static_cast<uint32_t>(identifier); }
    // Sends a poll of type 0, 1 or 2 on identifier (which becomes N) unless
    // a reading asked to skip it; clears the skip either way.
    void Poll(unsigned long identifier, unsigned char type, unsigned char* data, unsigned char length);
    // 0 when the frame is not for this node; else handles it and returns 1.
    int Process(unsigned long identifier, bool flag, unsigned char length, unsigned char* frame);
    void UpdateCANConnectionStatus()
    {
        m_bConnected = m_nAcceptedFrames >= 3;
        m_nAcceptedFrames = 0;
    }
    // A message split into frames of 5 data bytes, sent on N; returns 1.
    int SendCmnd(unsigned char command, unsigned char type, unsigned long identifier, unsigned char length,
                 unsigned char* data);
    int SendPacket(unsigned long identifier, bool flag, unsigned char length, unsigned char* frame);

    uint8_t m_bConnected;
    uint32_t m_nIdentifier;    // the node listens on it, answers on it + 128
    uint16_t m_nSetting;
    uint8_t m_bSkipNextPoll;
    uint16_t m_nIdentA;        // the node's type
    uint16_t m_nIdentB;        // the node's version
    uint32_t m_nAcceptedFrames;
};

#endif
