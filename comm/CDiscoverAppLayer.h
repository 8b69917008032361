// The WS-Discovery responder's layer: every datagram of the discovery port
// is parsed as a probe (a fresh expat parser, the handlers below filling
// m_DiscoverProbe); a probe that passes every check is answered, after a
// random wait of less than half a second, by an HTTP/1.1 POST of a
// ProbeMatches document to the probe's ReplyTo address over the TCP client
// transport.  The body goes only after the server's "100 Continue".
#ifndef COMM_CDISCOVERAPPLAYER_H
#define COMM_CDISCOVERAPPLAYER_H

#include <cstdint>

#include "comm/CDiscoverProbe.h"
#include "comm/CProtocol.h"
#include "comm/tcp_client.h"

// What the reply tells of the controller, gathered from the network
// interface, the display, the status record, the monitor and the port table.
struct DiscoverController {
    enum { kMaxXAddrs = 6 };
    uint32_t address;         // the interface's current address
    int32_t width, height;    // pixels
    const char* color;        // colour text, "" outside the table
    char description[111];
    uint16_t modulePitch;
    int32_t hwAddress;        // the address switch
    char mac[40];             // "ETHERADD", "" when missing
    char dhcpName[50];        // "" unless the address came by DHCP under a name
    char guid[40];
    uint16_t xaddrPorts[kMaxXAddrs];  // K27 ports on TCP or UDP, in table order
    int nXAddrs;
};

class CDiscoverAppLayer : public CProtocol {
public:
    CDiscoverAppLayer();
    ~CDiscoverAppLayer() override;

    int Poll() override;
    int SendData(unsigned char* data, unsigned long length) override;
    // One datagram, handled completely; 0.
    int ProcessData(unsigned char* data, unsigned long length) override;
    // Builds and sends the reply to the probe in m_DiscoverProbe; 0.
    virtual int SendResponse(unsigned char* data, unsigned long length);

    // expat handlers; the user data is the parser itself.
    static void startElementCallback(void* parser, const char* name, const char** attributes);
    static void endElementCallback(void* parser, const char* name);
    static void CharacterDataCallback(void* parser, const char* text, int length);
    // The reply server's answer to the header.
    static void ProcessResp(unsigned char* data, unsigned int length, unsigned int* complete);
    // The POST header for a body of length bytes into header (room for
    // kPostHeaderSize bytes); 1, or 0 when it would not fit.
    static int GeneratePost(unsigned char* data, unsigned long length, char* header);
    // Ten decimal digits (at most) from the random generator seeded with the
    // clock's last local time; 0.
    static int GenerateMDVer(unsigned char* out);
    static int Is_DNS_Name(char* host);
    // IPv4 address of a name or dotted text; 0 when not found.
    static unsigned long GetServerAddress(char* host);

    // Steps of ProcessData, apart for tests and fuzzing: parses a datagram
    // into m_DiscoverProbe (after InitVariables) and tells whether it is a
    // probe to answer.
    static bool ParseProbe(const unsigned char* data, unsigned long length);
    // The controller's side of the reply, from the running system.
    static void GetController(DiscoverController* out);
    // The ProbeMatches document for the probe in `probe` into out (at most
    // size bytes, no terminator counted); its length, or 0 when it does not
    // fit.  Every text taken from the probe or the settings is escaped.
    static unsigned long WriteDocument(const CDiscoverProbe& probe, const DiscoverController& controller,
                                       char* out, unsigned long size);
    // The colour text of a colour depth and code, "" outside the table.
    static const char* ColorText(unsigned depth, unsigned code);

    uint32_t m_nDatagramLength;
    unsigned char* m_pDatagram;
};

extern CDiscoverProbe m_DiscoverProbe;
extern TCP_CLIENT_RECORD m_TCP_DiscoverClient;
extern uint8_t g_bFoundContinue;

#endif
