/*
 * Sends ICMP echo requests and sorts what comes back into an echo reply, a router's time-exceeded
 * message or silence. The public calls turn a host into an address, print a heading and hand over
 * to PingServer or TraceRt, which loop over Probe and differ in how they choose the time to live
 * and when they give up. Each loop creates the timer first and deletes it on leaving. Probe leaves
 * the elapsed ticks in the global Trace_Timer, which the printing code and Ping read afterwards,
 * so two runs at once would disturb each other's times.
 */
#include "comm/CTraceRoute.h"

#include <cstring>

#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "nx_api.h"

int32_t Trace_Timer = 0;

void trace_timer_callback(ULONG_PTR) { ++Trace_Timer; }

namespace {
const ULONG_PTR kTimerInput = 12345;
const unsigned long kLookupWait = 500;
char kEchoData[] = "TRACE-ROUTE";
const ULONG kEchoDataSize = 11;

// Byte 0 is the most significant: for 0xC0A80001, i = 1 shifts by 16 and gives 168.
unsigned Byte(unsigned long address, int i) { return static_cast<unsigned>((address >> (24 - 8 * i)) & 0xFF); }

// Bytes 12 to 15 of an IPv4 header hold the source address. All ones stands for "no header", as
// the broadcast address is not a valid source.
unsigned long SourceOf(NX_PACKET* packet)
{
    const UCHAR* ip = packet ? packet->nx_packet_ip_header : nullptr;
    if (!ip)
        return 0xFFFFFFFFUL;
    return (static_cast<unsigned long>(ip[12]) << 24) | (static_cast<unsigned long>(ip[13]) << 16) |
           (static_cast<unsigned long>(ip[14]) << 8) | ip[15];
}

// One hop line of a trace: hop, time, address.
void PrintHop(unsigned hop, unsigned long address)
{
    // A count of 0 means the answer came before the first tick, so only an upper bound can be
    // printed; 3 ticks print as 30ms.
    if (Trace_Timer == 0)
        mon_printf("\r%u  <10ms  %u.%u.%u.%u\n", hop, Byte(address, 0), Byte(address, 1), Byte(address, 2),
                   Byte(address, 3));
    else
        mon_printf("\r%u  %dms  %u.%u.%u.%u\n", hop, static_cast<int>(Trace_Timer * 10), Byte(address, 0),
                   Byte(address, 1), Byte(address, 2), Byte(address, 3));
}
} // namespace

CTraceRoute::CTraceRoute() { memset(&m_Timer, 0, sizeof m_Timer); }

CTraceRoute::~CTraceRoute() {}

int CTraceRoute::Is_DNS_Name(char* host)
{
    if (!host)
        return 0;
    for (const char* p = host; *p; ++p)
        if (!(*p >= '0' && *p <= '9') && *p != '.')
            return 1;
    return 0;
}

unsigned long CTraceRoute::GetServerAddress(char* host)
{
    if (!host)
        return 0;
    if (Is_DNS_Name(host)) {
        unsigned long address = 0;
        if (g_Enet.dns_host_by_name_get(host, &address, kLookupWait) != NX_SUCCESS)
            return 0;
        return address;
    }
    unsigned char bytes[4];
    if (CR7Enet::Address_to_long(host, bytes) != 0)
        return 0;
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
           (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
}

// "\rPinging [a.b.c.d]\n", or with the name before the address when the host
// was given by name.
void CTraceRoute::PrintTarget(const char* what, char* host, unsigned long address)
{
    if (host && Is_DNS_Name(host))
        mon_printf("\r%s %s [%u.%u.%u.%u]\n", what, host, Byte(address, 0), Byte(address, 1), Byte(address, 2),
                   Byte(address, 3));
    else
        mon_printf("\r%s [%u.%u.%u.%u]\n", what, Byte(address, 0), Byte(address, 1), Byte(address, 2),
                   Byte(address, 3));
}

int CTraceRoute::Ping(unsigned long address, int verbose, int* time)
{
    if (verbose > 0)
        PrintTarget("Pinging", nullptr, address);
    const int result = PingServer(address, verbose);
    // Only Probe resets the counter, so it still holds the last attempt here. After a ping that
    // ended in silence that is the length of the final wait, about 240 ticks or 2400.
    if (time)
        *time = static_cast<int>(Trace_Timer * 10);
    return result;
}

int CTraceRoute::Ping(char* host, int verbose, int* time)
{
    const unsigned long address = GetServerAddress(host);
    if (verbose > 0)
        PrintTarget("Pinging", host, address);
    const int result = PingServer(address, verbose);
    if (time)
        *time = static_cast<int>(Trace_Timer * 10);
    return result;
}

int CTraceRoute::TraceRoute(unsigned long address, int verbose)
{
    if (verbose > 0)
        PrintTarget("Tracing route to", nullptr, address);
    return TraceRt(address, verbose);
}

int CTraceRoute::TraceRoute(char* host, int verbose)
{
    const unsigned long address = GetServerAddress(host);
    if (verbose > 0)
        PrintTarget("Tracing route to", host, address);
    return TraceRt(address, verbose);
}

// Created inactive, since counting starts only in Probe. The control block is cleared first, so
// the timer of the previous run must already be deleted: wiping one the kernel still has in its
// list would damage that list.
bool CTraceRoute::CreateTimer()
{
    memset(&m_Timer, 0, sizeof m_Timer);
    if (tx_timer_create(&m_Timer, const_cast<CHAR*>("Trace Timer"), trace_timer_callback, kTimerInput, 1, 1,
                        TX_NO_ACTIVATE) != TX_SUCCESS) {
        mon_printf("Couldn't create timer\n");
        return false;
    }
    return true;
}

CTraceRoute::Answer CTraceRoute::Probe(unsigned long address, unsigned ttl, unsigned long* from)
{
    *from = 0;
    Trace_Timer = 0;
    if (ttl > kMaxTtl)
        return kNoAnswer;  // the IP header has no room for it: counted as a time-out
    // Reloaded before each start, while the timer is stopped, so that every attempt begins with a
    // full one-tick period.
    tx_timer_change(&m_Timer, 1, 1);
    tx_timer_activate(&m_Timer);
    NX_PACKET* response = nullptr;
    const UINT status = nx_icmp_ping_ttl(&g_Enet.m_Ip, address, kEchoData, kEchoDataSize, &response, kEchoWait, ttl);
    // Stopped before anything reads the count, so the printed time and the one returned by Ping
    // agree.
    tx_timer_deactivate(&m_Timer);
    Answer answer = kNoAnswer;
    // A packet can come with a status other than success: that is how a router's time-exceeded
    // answer shows itself. Its source must be read before the release, and without the release
    // each answer would keep a packet from the pool.
    if (response) {
        *from = SourceOf(response);
        if (status == NX_SUCCESS)
            answer = kEchoReply;
        else if (*from != 0xFFFFFFFFUL)
            answer = kTimeExceeded;
        nx_packet_release(response);
    }
    return answer;
}

// Repeats the same request until a reply or a limit. A silent host gets four attempts: three print
// Timeout and the fourth ends the ping. Time-exceeded answers end it at the thirtieth in a row.
// Each kind of answer resets the other's counter, so both limits apply to unbroken runs.
int CTraceRoute::PingServer(unsigned long address, int verbose)
{
    if (!CreateTimer())
        return 1;
    int timeouts = 0;
    int exceeded = 0;
    int result = 1;
    for (;;) {
        unsigned long from = 0;
        const Answer answer = Probe(address, kPingTtl, &from);
        if (answer == kEchoReply) {
            if (verbose > 0) {
                if (Trace_Timer == 0)
                    mon_printf("\rReply from  %u.%u.%u.%u  Time <10ms\n", Byte(from, 0), Byte(from, 1),
                               Byte(from, 2), Byte(from, 3));
                else
                    mon_printf("\rReply from  %u.%u.%u.%u  Time %dms\n", Byte(from, 0), Byte(from, 1),
                               Byte(from, 2), Byte(from, 3), static_cast<int>(Trace_Timer * 10));
            }
            result = 0;
            break;
        }
        if (answer == kTimeExceeded) {
            // A routing loop answers every attempt: it must still end.
            timeouts = 0;
            if (++exceeded < kMaxExceededInRow)
                continue;
            if (verbose > 0)
                mon_printf("\rPing failed\n");
            break;
        }
        exceeded = 0;
        if (timeouts < kMaxTimeouts) {
            mon_printf("\rTimeout\n");
            ++timeouts;
            continue;
        }
        if (verbose > 0)
            mon_printf("\rPing failed\n");
        break;
    }
    // Every exit from the loop is a break that leads here, because the next CreateTimer reuses
    // m_Timer.
    tx_timer_delete(&m_Timer);
    return result;
}

// The hop number is the time to live, so the router that discards the packet at hop n is the n-th
// on the route. A silent hop is passed over, not repeated: with silence from hop 5 on, hops 5, 6
// and 7 print Timeout and hop 8 ends the trace.
int CTraceRoute::TraceRt(unsigned long address, int verbose)
{
    if (!CreateTimer())
        return 0;
    unsigned hop = 1;
    int timeouts = 0;
    for (;;) {
        unsigned long from = 0;
        const Answer answer = Probe(address, hop, &from);
        if (answer == kEchoReply) {
            if (verbose > 0)
                PrintHop(hop, from);
            break;
        }
        // From hop 254 a router's answer falls through to the time-out branch, which bounds the
        // trace. With no earlier time-outs, 254 and 255 are sent, 256 is refused by Probe, and 257
        // ends it.
        if (answer == kTimeExceeded && hop < kLastRouterHop) {
            if (verbose > 0)
                PrintHop(hop, from);
            timeouts = 0;
            ++hop;
            continue;
        }
        if (timeouts < kMaxTimeouts) {
            mon_printf("\rTimeout\n");
            ++hop;
            ++timeouts;
            continue;
        }
        if (verbose > 0)
            mon_printf("\rTrace failed\n");
        ++hop;
        break;
    }
    tx_timer_delete(&m_Timer);
    return 0;
}
