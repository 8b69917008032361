// The WS-Discovery stack: the discovery layer over the UDP transport, driven
// by the "udp thread" bound to the discovery port.
#ifndef COMM_CDISCOVERUDPSTACK_H
#define COMM_CDISCOVERUDPSTACK_H

#include "comm/CDiscoverAppLayer.h"
#include "comm/CProtocolStack.h"
#include "comm/UDPDriver.h"

class CDiscoverUdpStack : public CProtocolStack {
public:
    CDiscoverUdpStack();
    ~CDiscoverUdpStack() override;

    // Driven by its udp thread: 1.
    int Poll() override;
    // Binds a udp thread to the port.
    void ConfigureDriver(unsigned short port);

    CDiscoverAppLayer m_AppLayer;
    CUDPDriver m_UdpDriver;
};

#endif
