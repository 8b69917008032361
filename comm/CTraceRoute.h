// ICMP ping and trace route of the debug console (g_TraceRoute); the base of
// the connection test.  The probes themselves come with the network layer;
// the object exists from the static construction on.
#ifndef COMM_CTRACEROUTE_H
#define COMM_CTRACEROUTE_H

#include "tx_api.h"

class CTraceRoute {
public:
    CTraceRoute();
    virtual ~CTraceRoute();

    // "Trace Timer": created at the start of every ping or trace, deleted at its end.
    TX_TIMER m_Timer;
};

extern CTraceRoute g_TraceRoute;

#endif
