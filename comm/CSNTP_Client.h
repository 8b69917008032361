// SNTP client held by the clock: server choice and poll counting.
#ifndef COMM_CSNTP_CLIENT_H
#define COMM_CSNTP_CLIENT_H

#include <cstdint>

class CSNTP_Client {
public:
    CSNTP_Client();
    virtual ~CSNTP_Client();

    uint32_t m_nServer;      // server address in use
    uint8_t m_nMode;         // 0 none, 1 broadcast listening, 2 unicast
    uint32_t m_nCountdown;   // polls left before the next request
    uint32_t m_nInterval;    // reload value of the countdown (half-second polls)
    uint32_t m_nDelay;       // round-trip delay of the last good reply, seconds
    uint8_t m_Request[68];
    uint8_t m_Reply[68];
    uint8_t m_bReplied;
    uint8_t m_nServerToggle; // 0 primary server, 1 secondary
};

#endif
