// The ERTD stack of a TCP port: command layer and framing layer over the TCP
// server transport, driven by the "server thread" that holds the connection.
// Every connection starts hunting for a frame.
#ifndef COMM_CERTDTCPSTACK_H
#define COMM_CERTDTCPSTACK_H

#include "comm/CERTDCommandLayer.h"
#include "comm/CERTDTransLayer.h"
#include "comm/CProtocolStack.h"
#include "comm/server.h"

class CERTDTcpStack : public CProtocolStack {
public:
    CERTDTcpStack();
    ~CERTDTcpStack() override;

    // Driven by its server thread: 1.
    int Poll() override;
    // The controller's ERTD address, then listens on the port.
    void ConfigureDriver(unsigned short port);

    CERTDTransLayer m_TransLayer;
    CERTDCommandLayer m_CommandLayer;
    CServer m_Server;

private:
    static void OnConnection(void* stack, bool started);
};

#endif
