/*
 * Sends polls to one CAN node and sorts what comes back. Poll stores the identifier, SendCmnd cuts
 * the payload into frames and SendPacket hands each to the boot monitor. Process matches incoming
 * frames against that same stored identifier, acknowledges requests and passes readings to the
 * derived class through Set.
 */
#include "peripherals/CCANNode.h"

#include <cstring>

#include "common/cpu/mon_calls.h"

void CCANNode::Poll(unsigned long identifier, unsigned char type, unsigned char* data, unsigned char length)
{
    // A skipped poll leaves m_nIdentifier alone too, so matching goes on with the previous
    // identifier.
    if (!m_bSkipNextPoll) {
        m_nIdentifier = static_cast<uint32_t>(identifier);
        if (type <= 2)
            SendCmnd(CAN_CMD_REQUEST, type, identifier, length, data);
    }
    m_bSkipNextPoll = 0;
}

int CCANNode::Process(unsigned long identifier, bool, unsigned char, unsigned char* frame)
{
    const uint32_t id = static_cast<uint32_t>(identifier);
    // With N 0x42101 just 0x42181 matches. When the low byte of N is 0, as in 0x42100, the whole
    // range 0x42180 to 0x421FF does.
    const bool mine = id == m_nIdentifier + 128 ||
                      ((m_nIdentifier & 0xFF) == 0 && (id & 0x80) && (id & 0xFFF00) == (m_nIdentifier & 0xFFF00));
    if (!mine || !frame)
        return 0;
    // Counted before the command is looked at, so any matching frame keeps the node connected.
    ++m_nAcceptedFrames;
    const unsigned char command = frame[0] & 0xC0;
    const unsigned char type = frame[0] & 0x3F;
    if (command == CAN_CMD_REQUEST) {
        unsigned char ack[8] = {static_cast<unsigned char>(CAN_CMD_ACK | type), 1, 1, 0, 0, 0, 0, 0};
        SendPacket(m_nIdentifier, false, 8, ack);
    } else if (command == CAN_CMD_REPLY && type == CAN_TYPE_READING) {
        Set(frame + 3);
    } else if (command == CAN_CMD_REPLY && type == CAN_TYPE_IDENT) {
        m_nIdentA = static_cast<uint16_t>(frame[3] << 8 | frame[4]);
        m_nIdentB = static_cast<uint16_t>(frame[5] << 8 | frame[6]);
    }
    return 1;
}

int CCANNode::SendCmnd(unsigned char command, unsigned char type, unsigned long, unsigned char length,
                       unsigned char* data)
{
    // Rounds up, and an empty message still takes one frame: 7 bytes make two frames, the second
    // with 2 data bytes and 3 zeros.
    unsigned frames = length / 5u;
    if (length % 5u != 0 || length == 0)
        ++frames;
    unsigned offset = 0;
    for (unsigned i = 1; i <= frames; ++i) {
        unsigned char frame[8] = {static_cast<unsigned char>(command | type), static_cast<unsigned char>(i),
                                  static_cast<unsigned char>(frames), 0, 0, 0, 0, 0};
        for (unsigned k = 0; k < 5 && offset < length; ++k)
            frame[3 + k] = data ? data[offset++] : 0;
        SendPacket(m_nIdentifier, false, 8, frame);
    }
    return 1;
}

int CCANNode::SendPacket(unsigned long identifier, bool flag, unsigned char length, unsigned char* frame)
{
    mon_cantx(identifier, flag ? 1 : 0, length, frame);
    return 1;
}
