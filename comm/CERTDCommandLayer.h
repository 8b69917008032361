// Command layer of the ERTD real-time data protocol: one command per frame
// payload, 0x01, a three-digit command number, then its ASCII arguments.
//
//   000 blank sign            address
//   002 start sequence        address, mode, duration, -, folder (8), file (8)
//   009 start sequence        address, mode, duration, -, folder (32), file (32)
//   003 select frame          address, frame number (4)
//   004 send real-time data   -, immediate, offset (5), 0x02, data
//   008 blank real-time data  -, immediate, ten ranges of start (5) and length (5)
//
// Answers "900" and a two-digit code: 00 done, 04 unlisted command or
// malformed argument, 05 another controller's address, 13 a range outside
// the real-time data buffer, 15 message not found or not added.  Arguments
// are read from the payload only: a command whose arguments are cut short
// answers 04, and 008 blanks the complete ranges the payload holds.
#ifndef COMM_CERTDCOMMANDLAYER_H
#define COMM_CERTDCOMMANDLAYER_H

#include <cstdint>

#include "comm/CProtocol.h"

class CERTDCommandLayer : public CProtocol {
public:
    enum {
        kSequenceSize = 70,
        kDone = 0,
        kBadCommand = 4,
        kWrongAddress = 5,
        kOutOfRange = 13,
        kNotFound = 15,
    };
    // Command states.
    enum { kWaitStart, kCommandNumber, kRun };

    CERTDCommandLayer();
    ~CERTDCommandLayer() override;

    int Poll() override { return 0; }
    int SendData(unsigned char*, unsigned long) override { return 0; }
    // Runs the command of one frame's payload; -1.
    int ProcessData(unsigned char* data, unsigned long length) override;
    // The controller's ERTD address.
    void ConfigureDriver(unsigned char address) { m_byAddress = address; }

    void CmndBlankSign(const unsigned char* args, unsigned long length);
    void CmndStartSequence(const unsigned char* args, unsigned long length, bool longNames);
    void CmndSelectFrame(const unsigned char* args, unsigned long length);
    void CmndSendERTD(const unsigned char* args, unsigned long length);
    void CmndBlankRTD(const unsigned char* args, unsigned long length);
    // Empties the playlist and plays the message (mode 2: keeps its name for
    // the next frame selection instead).  Answers 00 or 15.
    void RunMessage(char* name, unsigned char mode, unsigned short duration);
    // 0 when both names have the same length and the same characters, a to
    // z matched with A to Z; 1 otherwise.
    static int NCSensitiveCmp(const char* a, const char* b);
    void SendResponse(unsigned char code);

    char m_szNumber[6];
    uint8_t m_nState;
    uint8_t m_byAddress;
    char m_szSequence[kSequenceSize];

private:
    // A decimal field of `width` characters at args[offset] (digits after
    // leading blanks, read up to the first other character).
    unsigned long Number(const unsigned char* args, unsigned long offset, unsigned width);
    bool AddressMatches(const unsigned char* args);
    void RunCommand(const unsigned char* args, unsigned long length);
    void NotifyDisplay();
};

#endif
