// ICMP ping and trace route of the debug console (g_TraceRoute); the base of
// the connection test.  Answers are timed in kernel ticks by the one-tick
// "Trace Timer"; results are printed on the boot monitor's console, so they
// follow the console wherever it is redirected.
//
// Addresses are IPv4 in host order (most significant byte printed first).
// `verbose` above 0 turns the printed lines on; "\rTimeout\n" is printed
// whatever it says.
#ifndef COMM_CTRACEROUTE_H
#define COMM_CTRACEROUTE_H

#include <stdint.h>

#include "tx_api.h"

class CTraceRoute {
public:
    enum {
        kEchoWait = 240,          // ticks an echo request waits for its answer
        kPingTtl = 128,
        kMaxTimeouts = 3,         // time-outs before the fourth ends a ping or trace
        kMaxExceededInRow = 30,   // time-exceeded answers in a row that end a ping
        kLastRouterHop = 254,     // from this hop on a router's answer counts as a time-out
        kMaxTtl = 255,            // attempts past it are not sent and count as time-outs
    };

    CTraceRoute();
    virtual ~CTraceRoute();

    // Pings the host (time to live 128): 0 when it answered, 1 when not.
    // time (when given) gets the ticks of the last wait times 10 (ms).
    int Ping(unsigned long address, int verbose, int* time);
    // The host is a name (looked up) or dotted text.
    int Ping(char* host, int verbose, int* time);
    // Traces the route hop by hop; always 0.
    int TraceRoute(unsigned long address, int verbose);
    int TraceRoute(char* host, int verbose);

    int PingServer(unsigned long address, int verbose);
    int TraceRt(unsigned long address, int verbose);
    // A name through the network's look-up (0 when it fails), dotted text
    // converted (0 when malformed).
    unsigned long GetServerAddress(char* host);
    // 0 for an empty text or one of digits and dots only, else 1.
    int Is_DNS_Name(char* host);

    // "Trace Timer": created at the start of every ping or trace, deleted at its end.
    TX_TIMER m_Timer;

private:
    enum Answer { kNoAnswer, kEchoReply, kTimeExceeded };
    bool CreateTimer();
    // One echo request with its wait, timed by the timer; *from gets the
    // answering host or router.
    Answer Probe(unsigned long address, unsigned ttl, unsigned long* from);
    void PrintTarget(const char* what, char* host, unsigned long address);
};

// Ticks counted while an echo request is outstanding; one counter for every
// CTraceRoute.
extern int32_t Trace_Timer;
void trace_timer_callback(ULONG_PTR input);

extern CTraceRoute g_TraceRoute;

#endif
