// SNTP client held by the clock: asks a time server (or the other one when
// it stays silent) and sets the clock from its replies.
#ifndef COMM_CSNTP_CLIENT_H
#define COMM_CSNTP_CLIENT_H

#include <cstdint>

#include "comm/udp_client.h"
#include "tx_api.h"

class CSNTP_Client {
public:
    CSNTP_Client();
    virtual ~CSNTP_Client();

    // Binds the UDP client to the IP instance and the pool (list: unused).
    void Init(NX_IP* ip, void* list, NX_PACKET_POOL* pool);
    // Stores the server and the mode; binds local port 123 to server:123.
    void Configure(unsigned char mode, unsigned long address);
    // Starts "Sntp Task" and the 50-tick "SNTP Timer" that resumes it.
    void Run();
    // One step: counts down, and asks the server when the count is out;
    // reads one waiting reply.  Unicast mode only; returns the bytes read.
    // The "Sntp Task" and the Schedule Task both poll: one step at a time.
    int Poll();
    // The server to ask (after a silent one, the other); 0 when none resolves.
    unsigned long GetServerAddress();
    void RequestTime(unsigned long gmt);
    int ProcessResponses();
    // 1 for a host name (any character other than digits and dots).
    static int Is_DNS_Name(const char* text);

    TX_THREAD m_Thread;      // "Sntp Task"
    uint32_t m_nServer;      // server address in use
    uint8_t m_nMode;         // 0 none, 1 broadcast listening, 2 unicast
    uint32_t m_nCountdown;   // polls left before the next request
    uint32_t m_nInterval;    // reload value of the countdown (half-second polls)
    uint32_t m_nDelay;       // round-trip delay of the last good reply, seconds
    uint8_t m_Request[68];
    uint8_t m_Reply[68];
    UDP_CLIENT m_Udp;
    uint8_t m_bReplied;
    uint8_t m_nServerToggle; // 0 primary server, 1 secondary
    TX_TIMER m_Timer;        // "SNTP Timer"
    TX_MUTEX m_Lock;         // "SNTP Mutex", made by Init: held through a poll

private:
    int PollLocked();
    static void ThreadProc(ULONG_PTR self);
    static void TimerProc(ULONG_PTR thread);
    // Resolves the selected server text; 0 when it does not.
    unsigned long Resolve();
    bool HasSecondary() const;
    uint32_t m_bUdpReady;
};

#endif
