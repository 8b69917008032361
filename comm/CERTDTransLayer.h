// Framing layer of the ERTD real-time data protocol.
//
// A request frame is 0x16, eight header characters, the payload (the
// command text, starting with 0x01), 0x04, two upper-case hexadecimal
// checksum characters (the sum modulo 256 of the header, the payload and the
// 0x04) and one terminator byte, on whose arrival the frame is evaluated.
// The payload goes up to the command layer; a checksum error is answered
// here with "90003".  A first header character "0" silences every answer to
// that frame.  Responses are 19-byte frames (below).
//
// A carriage return switches to an unframed mode in which a scoreboard
// sends "\r", a frame digit, three characters of a frame number (the last
// two first), two ignored bytes and then real-time data written from offset
// 0 on; a new frame digit selects the frame and writes with immediate
// update.  The byte 0x16 always starts a new frame, 0x0D always restarts
// this mode: a frame cut by either is lost.
#ifndef COMM_CERTDTRANSLAYER_H
#define COMM_CERTDTRANSLAYER_H

#include <cstdint>

#include "comm/CProtocol.h"

enum {
    ERTD_MAX_PAYLOAD = 20000,
    ERTD_RESPONSE_SIZE = 5,
    ERTD_RESPONSE_FRAME_SIZE = 19,
    ERTD_SYN = 0x16,
    ERTD_SOH = 0x01,
    ERTD_STX = 0x02,
    ERTD_EOT = 0x04,
    ERTD_CR = 0x0D,
    ERTD_ETB = 0x17,
};

class CERTDTransLayer : public CProtocol {
public:
    // Receive states.
    enum { kHunt, kFirstHeader, kHeader, kPayload, kChecksum, kComplete, kCarriageReturn };

    CERTDTransLayer();
    ~CERTDTransLayer() override;

    int Poll() override { return 0; }
    // Frames five response characters and sends the 19-byte frame down;
    // nothing (0) when the last request's first header character was "0".
    int SendData(unsigned char* data, unsigned long length) override;
    // Feeds the bytes through the receive state machine; -1.
    int ProcessData(unsigned char* data, unsigned long length) override;
    // Stores a byte the layer does not use.
    void ConfigureDriver(unsigned char value) { m_byConfig = value; }
    // A new connection: hunt for a frame, nothing half-received kept.
    void Restart();

    // Two upper-case hexadecimal digits of a checksum.
    static void ChckSumToASCII(unsigned char sum, unsigned char* out);
    // The received checksum characters as a number; 0 when either is not
    // "0"-"9" or "A"-"F".
    unsigned char ASCIIToChckSum() const;

    uint8_t m_nState;
    unsigned char m_Payload[ERTD_MAX_PAYLOAD];
    unsigned char m_Reply[ERTD_RESPONSE_SIZE];
    unsigned char m_RxChecksum[2];
    unsigned char m_TxFrame[ERTD_RESPONSE_FRAME_SIZE];
    uint8_t m_byLastDigit;
    uint32_t m_nPayloadCount;
    uint8_t m_byChecksum;
    uint8_t m_byCount;
    uint8_t m_byError;
    uint8_t m_byCrState;
    uint8_t m_bFrameChanged;
    int32_t m_nLastFrame;
    uint8_t m_byConfig;

private:
    void ProcessByte(unsigned char c);
    void CarriageReturnByte(unsigned char c);
    char m_FrameNumber[4];
};

#endif
