// The ERTD stack of a UDP port: command layer and framing layer over the UDP
// transport, driven by its "udp thread"; answers go to the sender of the
// last datagram.
#ifndef COMM_CERTDUDPSTACK_H
#define COMM_CERTDUDPSTACK_H

#include "comm/CERTDCommandLayer.h"
#include "comm/CERTDTransLayer.h"
#include "comm/CProtocolStack.h"
#include "comm/UDPDriver.h"

class CERTDUdpStack : public CProtocolStack {
public:
    CERTDUdpStack();
    ~CERTDUdpStack() override;

    // Driven by its udp thread: 1.
    int Poll() override;
    // The controller's ERTD address, then binds the port.
    void ConfigureDriver(unsigned short port);

    CERTDTransLayer m_TransLayer;
    CERTDCommandLayer m_CommandLayer;
    CUDPDriver m_UdpDriver;
};

#endif
