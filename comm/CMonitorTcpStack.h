// The TCP debug console: the console layer over the TCP server transport,
// driven by the "server thread" that holds the connection.
#ifndef COMM_CMONITORTCPSTACK_H
#define COMM_CMONITORTCPSTACK_H

#include "comm/CMonitorAppLayer.h"
#include "comm/CProtocolStack.h"
#include "comm/server.h"

class CMonitorTcpStack : public CProtocolStack {
public:
    CMonitorTcpStack();
    ~CMonitorTcpStack() override;

    // Driven by its server thread: 1.
    int Poll() override;
    // Listens on the port; the layer becomes the TCP console's.
    void ConfigureDriver(unsigned short port);

    CMonitorAppLayer m_AppLayer;
    CServer m_Server;

private:
    static void OnConnection(void* stack, bool started);
    static void Close(void* stack);
    static bool InputWaiting(void* stack);
    static bool PeerGone(void* stack);
    static int Idle(void* stack);
};

#endif
