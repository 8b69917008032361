// Link layer of the display drivers' serial diagnostics: sends each
// character and waits for its echo, adds the checksum to read requests and
// takes the checksummed reply frames apart.
#ifndef DIAGNOSTICS_CDDLINKLAYER_H
#define DIAGNOSTICS_CDDLINKLAYER_H

#include <cstdint>

#include "comm/CProtocol.h"
#include "tx_api.h"

enum : uint32_t { DD_FLAG_ECHO = 0x1, DD_FLAG_PROMPT = 0x2, DD_FLAG_FRAME = 0x4 };
enum { DD_REPLY_BUFFER = 10000 };

// Value of a hexadecimal digit character, 255 for any other.
unsigned char Char2Hex(unsigned char c);
// Value of up to 8 leading hexadecimal digits; 0 without one.
uint32_t ahtoi(const char* text);

class CDDLinkLayer : public CProtocol {
public:
    enum RxState : uint8_t { OUTSIDE, HEADER, DATA, TRAILER, CHECKSUM };

    CDDLinkLayer();
    ~CDDLinkLayer() override;

    int Poll() override { return 0; }
    // Connect / disconnect ("d", "D") and read requests ("S"): 1 when every
    // echo, the reply frame's end and the prompt came in time, else 0.
    int SendData(unsigned char* text, unsigned long length) override;
    // Bytes from the serial line; returns 0.
    int ProcessData(unsigned char* bytes, unsigned long length) override;
    virtual void ConfigureDriver(unsigned char option);

    uint8_t m_nOption;
    char m_ReplyData[DD_REPLY_BUFFER];
    char m_szChecksum[5];
    int32_t m_nReplyLength;
    uint8_t m_nRxState;
    int32_t m_nCount;    // characters of the current field
    uint16_t m_nSum;     // running sum of the frame
    uint8_t m_bOverrun;  // the frame's data did not fit: it is dropped
    uint8_t m_bFlagsCreated;
    TX_EVENT_FLAGS_GROUP dd_event_flags;

private:
    // Sends one character and waits for its echo (100 ticks).
    bool SendEchoed(unsigned char c);
    bool WaitFor(uint32_t flag, ULONG ticks);
    void Receive(unsigned char c);
};

#endif
