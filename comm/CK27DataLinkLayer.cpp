/*
 * Turns a received byte stream into checked, addressed and tagged packets, and frames the replies.
 * ProcessData feeds single bytes to the state machine in ProcessChar, which answers queries
 * straight from the header and collects payloads for Accept; Accept carries out link commands
 * itself and hands data requests to the layer above. Replies come back through SendData into
 * SendPacket, which depends on the m_byRxAddress and m_byRxTag left by the request being answered.
 * The finished packet stays in m_TxBuffer, so a repeated request is met by sending it again
 * instead of being carried out twice.
 */
#include "comm/CK27DataLinkLayer.h"

#include <cstdio>
#include <cstring>

#include "board.h"
#include "comm/CR7SerialDriver.h"
#include "common/cpu/mon_calls.h"
#include "schedule/CScheduleManager.h"

namespace {
// Cannot equal a received tag: those are masked with 0xF0, so their low nibble is 0.
const uint8_t kNoTag = 0xFF;
const int kTransmitterPolls = 250000;
const uint32_t kUartLineStatus = 5;

// No upper check is needed: 255 - 241 = 14 is the last index of the 15-entry broadcast arrays.
bool is_broadcast(uint8_t address) { return address >= K27_BROADCAST_FIRST; }

bool accepted_rate(uint32_t rate) {
    static const uint32_t kRates[] = {2400, 4800, 19200, 28800, 38400, 57600, 115200};
    for (uint32_t r : kRates)
        if (r == rate)
            return true;
    return false;
}
}  // namespace

// m_byRxAddress starts at 0, which keeps SendPacket silent until a header sent to this unit's own
// address has arrived.
CK27DataLinkLayer::CK27DataLinkLayer()
    : m_byAddress(1), m_byRxAddress(0), m_byRxTag(0), m_byLastTag(kNoTag), m_byChecksum(0), m_nRxCount(0),
      m_nState(HUNTING), m_bBroadcastOk(0), m_byGlobalTag(0), m_byMultiplier(255), m_nRxLength(0),
      m_bLongRequest(0), m_nTxLength(0), m_bSecurity(0), m_pSerialDriver(nullptr)
{
    memset(m_RxBuffer, 0, sizeof m_RxBuffer);
    memset(m_TxHeader, 0, sizeof m_TxHeader);
    memset(m_TxBuffer, 0, sizeof m_TxBuffer);
    memset(m_bBroadcastEnabled, 0, sizeof m_bBroadcastEnabled);
    memset(m_byBroadcastTag, 0, sizeof m_byBroadcastTag);
}

CK27DataLinkLayer::~CK27DataLinkLayer() {}

int CK27DataLinkLayer::Poll() { return 0; }

void CK27DataLinkLayer::Configure(unsigned char address, bool resetBroadcast, bool security, unsigned char multiplier)
{
    m_byAddress = address;
    m_byMultiplier = multiplier;
    m_bSecurity = security ? 1 : 0;
    // Without security the m_bAuthenticated flags are left as they are. The setting is kept in
    // m_bSecurity because StartConnection closes the layers again by it.
    if (security) {
        m_bAuthenticated = 0;
        if (m_pUpperLayer)
            m_pUpperLayer->m_bAuthenticated = 0;
    }
    if (resetBroadcast) {
        memset(m_bBroadcastEnabled, 0, sizeof m_bBroadcastEnabled);
        memset(m_byBroadcastTag, 0xFF, sizeof m_byBroadcastTag);
    }
}

void CK27DataLinkLayer::StartConnection()
{
    // Drops a packet left half received by the previous connection.
    m_nState = HUNTING;
    // Otherwise a first request that happens to carry the previous connection's last tag would be
    // taken for a repeat and get the old reply.
    m_byLastTag = kNoTag;
    if (m_bSecurity) {
        m_bAuthenticated = 0;
        if (m_pUpperLayer)
            m_pUpperLayer->m_bAuthenticated = 0;
    }
}

int CK27DataLinkLayer::ProcessData(unsigned char* data, unsigned long length)
{
    for (unsigned long i = 0; i < length; ++i)
        ProcessChar(data[i]);
    return static_cast<int>(length);
}

int CK27DataLinkLayer::SendData(unsigned char* data, unsigned long length)
{
    return SendPacket(data, length, (m_bLongRequest || length > K27_MAX_SHORT_PAYLOAD) ? K27_LONG_REPLY : K27_ACK);
}

bool CK27DataLinkLayer::MatchAddress(unsigned char address)
{
    // A unit whose own address is 0 or in the broadcast range hears nothing, not even global or
    // broadcast packets.
    if (m_byAddress == 0 || m_byAddress >= K27_BROADCAST_FIRST)
        return false;
    if (address == m_byAddress || address == 0)
        return true;
    return is_broadcast(address) && m_bBroadcastEnabled[address - K27_BROADCAST_FIRST];
}

bool CK27DataLinkLayer::MatchTag(unsigned char tag, unsigned char address)
{
    uint8_t* stored = nullptr;
    // Only compared here. The tag is recorded once the packet is accepted, so one whose payload
    // fails its checksum can be sent again under the same tag.
    if (address == m_byAddress && address != 0)
        return tag == m_byLastTag;
    if (address == 0)
        stored = &m_byGlobalTag;
    else if (is_broadcast(address) && m_bBroadcastEnabled[address - K27_BROADCAST_FIRST])
        stored = &m_byBroadcastTag[address - K27_BROADCAST_FIRST];
    // Reached only for addresses that MatchAddress refuses, which ProcessChar has already dropped.
    if (!stored)
        return true;
    bool repeat = *stored == tag;
    *stored = tag;
    return repeat;
}

void CK27DataLinkLayer::EnableBroadcast(unsigned char address)
{
    if (is_broadcast(address))
        m_bBroadcastEnabled[address - K27_BROADCAST_FIRST] = 1;
}

void CK27DataLinkLayer::DisableBroadcast(unsigned char address)
{
    if (is_broadcast(address))
        m_bBroadcastEnabled[address - K27_BROADCAST_FIRST] = 0;
}

uint16_t CK27DataLinkLayer::GetEnabledBroadcastAddresses()
{
    uint16_t mask = 0;
    for (int i = 0; i < K27_BROADCAST_COUNT; ++i)
        if (m_bBroadcastEnabled[i])
            mask = static_cast<uint16_t>(mask | (1u << i));
    return mask;
}

void CK27DataLinkLayer::SetBaudRate(int rate)
{
    CR7SerialDriver* driver = m_pSerialDriver;
    if (!driver)
        return;
    char command[40];
    // The longest text, with two 11-character numbers, takes 35 characters and the terminator, so
    // it fits.
    snprintf(command, sizeof command, "idev -d%d baud %i", driver->UartDevice(), rate);
    // The acknowledgement leaves at the old rate: wait for the transmitter,
    // each look a read of the UART's line status.
    for (int n = 0; n < kTransmitterPolls && !driver->m_bTxIdle; ++n)
        reg_read8(driver->m_pUart + kUartLineStatus);
    // Also reached when the transmitter never reports idle: the wait gives up after
    // kTransmitterPolls reads.
    mon_docommand(command, 0);
}

int CK27DataLinkLayer::ProcessChar(int c)
{
    const uint8_t b = static_cast<uint8_t>(c);
    switch (m_nState) {
    case HUNTING:
        if (b == K27_SYNC1) {
            // The checksum is kept as the value still expected: 0 - 0x55 = 0xAB, and each further
            // byte is subtracted.
            m_byChecksum = 0xAB;
            m_nState = SYNC;
        }
        break;
    case SYNC:
        if (b == K27_SYNC2) {
            // Gives 0x01. For address 1, length 0 and type byte 0x13 the header then goes 0x01,
            // 0x00, 0x00, 0xED, and 0xED is the checksum that must follow.
            m_byChecksum = static_cast<uint8_t>(m_byChecksum - K27_SYNC2);
            m_nRxCount = 0;
            m_nState = HEADER;
        } else if (b != K27_SYNC1) {
            m_nState = HUNTING;
        }
        break;
    case HEADER:
        m_RxBuffer[m_nRxCount++] = b;
        if (m_nRxCount < 4) {
            m_byChecksum = static_cast<uint8_t>(m_byChecksum - b);
            break;
        }
        // Set before the checks, so that each early exit below leaves the machine ready for a new
        // packet; only types with a payload go on to PAYLOAD.
        m_nState = HUNTING;
        if (b != m_byChecksum)
            break;
        {
            const uint8_t address = m_RxBuffer[0];
            const uint8_t length = m_RxBuffer[1];
            const uint8_t type = m_RxBuffer[2] & 0x0F;
            const uint8_t tag = m_RxBuffer[2] & 0xF0;
            if (!MatchAddress(address))
                break;
            g_ScheduleManager.m_LinkActivity.Note();
            m_byRxAddress = address;
            m_byRxTag = tag;
            // Until the session is authenticated only short data requests and link queries pass; a
            // long data request gets a NAK too.
            if (!m_bAuthenticated && type != K27_DATA && type != K27_LINK_QUERY) {
                SendPacket(nullptr, 0, K27_NAK);
                break;
            }
            if (type != K27_LINK_QUERY && MatchTag(tag, address)) {
                SendPacket(nullptr, 0, K27_RESEND);
                break;
            }
            switch (type) {
            case K27_DATA:
                m_nRxLength = length;
                m_bLongRequest = 0;
                break;
            case K27_LONG_DATA:
                // At most 255 * 255 = 65025, which fits both the 16-bit count and m_RxBuffer.
                m_nRxLength = static_cast<uint16_t>(length * m_byMultiplier);
                m_bLongRequest = 1;
                break;
            case K27_BROADCAST_ENABLE:
            case K27_BROADCAST_DISABLE:
            case K27_SET_BAUD:
                m_nRxLength = length;
                break;
            case K27_LINK_QUERY: {
                // A link query is never treated as a repeat itself, but its tag counts against the
                // packet that follows.
                m_byLastTag = m_byRxTag;
                unsigned char reply[2] = {0x02, 0xFF};
                SendPacket(reply, sizeof reply, K27_LINK_QUERY);
                return 1;
            }
            case K27_LONG_QUERY: {
                // Queries end at the header and never reach Accept, so the tag is recorded here.
                m_byLastTag = m_byRxTag;
                unsigned char reply[3] = {0x02, 0xFF, m_byMultiplier};
                SendPacket(reply, sizeof reply, K27_LONG_QUERY);
                return 1;
            }
            case K27_BROADCAST_LIST: {
                m_byLastTag = m_byRxTag;
                uint16_t mask = GetEnabledBroadcastAddresses();
                // Low byte first: with 241 and 250 enabled the mask is 0x0201 and goes out as 0x01
                // 0x02.
                unsigned char reply[2] = {static_cast<unsigned char>(mask), static_cast<unsigned char>(mask >> 8)};
                SendPacket(reply, sizeof reply, K27_BROADCAST_LIST);
                return 1;
            }
            case K27_BROADCAST_STATUS:
                SendPacket(nullptr, 0, m_bBroadcastOk ? K27_ACK : K27_NAK);
                return 1;
            default:
                SendPacket(nullptr, 0, K27_UNHANDLED);
                return 1;
            }
            m_nRxCount = 0;
            // The payload has a checksum of its own, independent of the header's.
            m_byChecksum = 0;
            m_nState = PAYLOAD;
        }
        break;
    case PAYLOAD:
        m_RxBuffer[4 + m_nRxCount] = b;
        ++m_nRxCount;
        // The byte after the last payload byte is the checksum. A length of 0 still expects one,
        // which must be 0.
        if (m_nRxCount <= m_nRxLength) {
            m_byChecksum = static_cast<uint8_t>(m_byChecksum - b);
            break;
        }
        m_nState = HUNTING;
        if (b != m_byChecksum) {
            SendPacket(nullptr, 0, K27_NAK);
            // No NAK can answer a broadcast, so the outcome is kept for a later
            // K27_BROADCAST_STATUS query.
            if (is_broadcast(m_byRxAddress))
                m_bBroadcastOk = 0;
            break;
        }
        Accept();
        break;
    default:
        m_nState = HUNTING;
        break;
    }
    return 1;
}

// A data packet whose payload passed its checksum.
void CK27DataLinkLayer::Accept()
{
    if (is_broadcast(m_byRxAddress))
        m_bBroadcastOk = 1;
    else if (m_byRxAddress != 0)
        m_byLastTag = m_byRxTag;
    unsigned char* payload = &m_RxBuffer[4];
    switch (m_RxBuffer[2] & 0x0F) {
    case K27_BROADCAST_ENABLE:
        // An empty request counts as address 0, which EnableBroadcast ignores; it is acknowledged
        // all the same.
        EnableBroadcast(m_nRxLength ? payload[0] : 0);
        SendPacket(nullptr, 0, K27_ACK);
        break;
    case K27_BROADCAST_DISABLE:
        DisableBroadcast(m_nRxLength ? payload[0] : 0);
        SendPacket(nullptr, 0, K27_ACK);
        break;
    case K27_SET_BAUD: {
        // Bytes the request does not hold count as 0.
        uint32_t rate = 0;
        // Least significant byte first: 0x00 0x4B 0x00 0x00 gives 0x4B00 = 19200, and so does the
        // two-byte request 0x00 0x4B.
        for (int i = 3; i >= 0; --i)
            rate = (rate << 8) | (i < m_nRxLength ? payload[i] : 0);
        if (!accepted_rate(rate)) {
            SendPacket(nullptr, 0, K27_NAK);
            break;
        }
        SendPacket(nullptr, 0, K27_ACK);
        SetBaudRate(static_cast<int>(rate));
        break;
    }
    default:  // data requests
        if (m_pUpperLayer)
            m_pUpperLayer->ProcessData(payload, static_cast<unsigned long>(m_nRxLength) + 1);
        break;
    }
}

int CK27DataLinkLayer::SendPacket(unsigned char* data, unsigned long length, unsigned char type)
{
    if (!m_pLowerLayer || m_byRxAddress == 0 || m_byRxAddress >= K27_BROADCAST_FIRST)
        return -1;
    // Real types fit the low nibble, so a larger value can ask for the stored packet, which goes
    // out unchanged with its old tag.
    if (type > 15) {
        if (m_nTxLength == 0)
            return -1;
        m_pLowerLayer->SendData(m_TxBuffer, m_nTxLength);
        return 0;
    }
    // Keeps the division below from dividing by zero.
    const unsigned multiplier = m_byMultiplier ? m_byMultiplier : 1;
    if (!data)
        length = 0;
    // A long reply's length byte counts multiples: at most 255 of them.
    const unsigned long shortLimit = K27_MAX_SHORT_PAYLOAD;
    const unsigned long limit = type == K27_LONG_REPLY ? shortLimit * multiplier : shortLimit;
    // Data beyond the limit is cut off. The largest long reply, 65025 bytes, exactly fills
    // m_TxBuffer with its header and checksum.
    if (length > limit)
        length = limit;
    unsigned long lengthByte = length;
    unsigned long payloadSize = length;
    if (type == K27_LONG_REPLY) {
        // Rounded up to whole multiples: 300 bytes at multiplier 255 give a length byte of 2 and a
        // payload of 510, the last 210 bytes zero.
        lengthByte = (length + multiplier - 1) / multiplier;
        payloadSize = lengthByte * multiplier;
    }
    uint8_t* header = m_TxBuffer;
    header[0] = K27_SYNC1;
    header[1] = K27_SYNC2;
    header[2] = m_byAddress;
    header[3] = static_cast<uint8_t>(lengthByte);
    header[4] = static_cast<uint8_t>(type | m_byRxTag);
    uint8_t sum = 0;
    for (int i = 0; i < 5; ++i)
        sum = static_cast<uint8_t>(sum + header[i]);
    header[5] = static_cast<uint8_t>(-sum);
    memcpy(m_TxHeader, header, K27_HEADER_SIZE);
    // A packet without payload has no payload checksum either: six bytes in all.
    if (payloadSize == 0) {
        m_nTxLength = K27_HEADER_SIZE;
    } else {
        uint8_t* payload = m_TxBuffer + K27_HEADER_SIZE;
        // Clears the padding before the copy, so data must not point into m_TxBuffer.
        memset(payload, 0, payloadSize);
        memcpy(payload, data, length);
        sum = 0;
        // The zero padding adds nothing to the sum, so only the real bytes are counted.
        for (unsigned long i = 0; i < length; ++i)
            sum = static_cast<uint8_t>(sum + data[i]);
        payload[payloadSize] = static_cast<uint8_t>(-sum);
        m_nTxLength = static_cast<uint32_t>(K27_HEADER_SIZE + payloadSize + 1);
    }
    m_pLowerLayer->SendData(m_TxBuffer, m_nTxLength);
    return 0;
}
