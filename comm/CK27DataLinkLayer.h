// The framing layer of the K27 command protocol, between a transport (the
// byte-stream serial layer or the TCP server) and the command layer.
//
// Packet: 0x55 0xAA, address, length, type byte (tag in the high nibble,
// type in the low one), header checksum (bytes 0-5 add up to 0 mod 256),
// then for data packets the payload and its checksum (the payload bytes and
// the checksum add up to 0).  Long packets (types 5 and 6) count their
// length in units of the multiplier.
//
// Up: for each accepted data request (types 0 and 5) the layer above gets
// ProcessData(payload, n + 1): n payload bytes followed by the payload's
// checksum byte.  Down: the layer above replies through this layer's
// SendData, which frames the reply as type 1, or as a long reply (type 6)
// when the request was long or the reply exceeds 255 bytes.
//
// The stacks complete the command layer around this layer: they set its
// m_byMultiplier; a TCP stack calls StartConnection here and
// CK27ApplicationLayer::AbandonTransfers() there at the start and at the end
// of every connection; "Comm Tasks" calls the serial stack's
// CK27ApplicationLayer::CheckTransferTimeout() each time it wakes (a serial
// transfer without a block for 6000 ticks is abandoned there).
//
// One instance belongs to one stack and is driven by the one thread that
// drives that stack; replies are sent from within ProcessChar.
#ifndef COMM_CK27DATALINKLAYER_H
#define COMM_CK27DATALINKLAYER_H

#include <cstdint>

#include "comm/CProtocol.h"

class CR7SerialDriver;

enum {
    K27_SYNC1 = 0x55,
    K27_SYNC2 = 0xAA,
    K27_HEADER_SIZE = 6,
    K27_MAX_LONG_PAYLOAD = 65025,  // 255 x 255
    K27_MAX_SHORT_PAYLOAD = 255,
    K27_RX_BUFFER_SIZE = 4 + K27_MAX_LONG_PAYLOAD + 1,
    K27_TX_BUFFER_SIZE = K27_HEADER_SIZE + K27_MAX_LONG_PAYLOAD + 1,
    K27_BROADCAST_FIRST = 241,
    K27_BROADCAST_COUNT = 15,
};

// Packet types (low nibble of the type byte).
enum : uint8_t {
    K27_DATA = 0,
    K27_ACK = 1,
    K27_NAK = 2,
    K27_LINK_QUERY = 3,
    K27_UNHANDLED = 4,
    K27_LONG_DATA = 5,
    K27_LONG_REPLY = 6,
    K27_LONG_QUERY = 7,
    K27_BROADCAST_ENABLE = 8,
    K27_BROADCAST_DISABLE = 9,
    K27_BROADCAST_STATUS = 10,
    K27_BROADCAST_LIST = 11,
    K27_SET_BAUD = 12,
    K27_RESEND = 255,  // SendPacket: send the last packet again
};

class CK27DataLinkLayer : public CProtocol {
public:
    CK27DataLinkLayer();
    ~CK27DataLinkLayer() override;

    // Driven by its transport: 0.
    int Poll() override;
    // A reply of the layer above: type 6 when the request was long or the
    // reply exceeds 255 bytes, else type 1.
    int SendData(unsigned char* data, unsigned long length) override;
    // Every byte through ProcessChar; returns length.
    int ProcessData(unsigned char* data, unsigned long length) override;
    // Frames and sends one packet (type above 15: the last packet again);
    // 0 when sent, -1 when not (no lower layer, or the packet being answered
    // went to the global or a broadcast address).
    virtual int SendPacket(unsigned char* data, unsigned long length, unsigned char type);

    // Own address, reset-broadcast flag, security flag, multiplier.  With
    // security on this layer and the layer above are closed (their
    // m_bAuthenticated cleared).
    void Configure(unsigned char address, bool resetBroadcast, bool security, unsigned char multiplier);
    // One byte of the receive state machine; 1.
    int ProcessChar(int c);
    bool MatchAddress(unsigned char address);
    // true when the packet repeats the last tag of its address (a repeat);
    // for the global and the broadcast addresses the new tag is stored.
    bool MatchTag(unsigned char tag, unsigned char address);
    void EnableBroadcast(unsigned char address);
    void DisableBroadcast(unsigned char address);
    // Bit i set while address 241 + i is enabled.
    uint16_t GetEnabledBroadcastAddresses();
    // After the acknowledgement: waits (bounded) for the serial driver's
    // transmitter, then "idev -dN baud RATE" for that driver's UART.  Does
    // nothing without a serial driver (a TCP link has no rate).
    void SetBaudRate(int rate);

    // A new TCP connection: hunting afresh, no last tag; with security on
    // this layer and the layer above are closed again.
    void StartConnection();
    // The serial driver under this stack (null on TCP stacks).
    void SetSerialDriver(CR7SerialDriver* driver) { m_pSerialDriver = driver; }

    enum State { HUNTING = 0, SYNC = 1, HEADER = 2, PAYLOAD = 3 };

    uint8_t m_byAddress;
    uint8_t m_byRxAddress;
    uint8_t m_byRxTag;
    uint8_t m_byLastTag;
    uint8_t m_byChecksum;
    uint8_t m_RxBuffer[K27_RX_BUFFER_SIZE];  // address, length, type, checksum, payload, checksum
    uint8_t m_TxHeader[K27_HEADER_SIZE];
    uint8_t m_TxBuffer[K27_TX_BUFFER_SIZE];
    uint16_t m_nRxCount;
    int32_t m_nState;
    uint8_t m_bBroadcastOk;
    uint8_t m_bBroadcastEnabled[K27_BROADCAST_COUNT];
    uint8_t m_byBroadcastTag[K27_BROADCAST_COUNT];
    uint8_t m_byGlobalTag;
    uint8_t m_byMultiplier;
    uint16_t m_nRxLength;
    uint8_t m_bLongRequest;

private:
    void Accept();
    uint32_t m_nTxLength;  // bytes of the last packet sent (0: none yet)
    uint8_t m_bSecurity;   // the security flag of the last Configure
    CR7SerialDriver* m_pSerialDriver;
};

#endif
