#include "comm/CMonitorTcpStack.h"

CMonitorTcpStack::CMonitorTcpStack()
{
    m_Server.SetLayers(&m_AppLayer, nullptr);
    m_AppLayer.SetLayers(nullptr, &m_Server);
    m_Server.SetConnectionListener(&CMonitorTcpStack::OnConnection, this);
    m_AppLayer.SetConnection(&CMonitorTcpStack::Close, &CMonitorTcpStack::InputWaiting, &CMonitorTcpStack::PeerGone,
                             this);
    // Inside the tunnel the display driver may speak between keys.
    m_Server.SetIdleHook(&CMonitorTcpStack::Idle, this);
    // One TCP console per firmware run: its shared state starts afresh.
    monitor_console_reset();
}

CMonitorTcpStack::~CMonitorTcpStack() {}

int CMonitorTcpStack::Poll() { return 1; }

void CMonitorTcpStack::ConfigureDriver(unsigned short port)
{
    m_Server.ConfigureDriver(port);
    m_AppLayer.m_bTcp = 1;
}

void CMonitorTcpStack::OnConnection(void* stack, bool started)
{
    CMonitorTcpStack* self = static_cast<CMonitorTcpStack*>(stack);
    if (started) {
        self->m_AppLayer.StartConnection();
        return;
    }
    // Output of other threads (ip_printf, captured text) must not reach the
    // socket once its server record serves another port.
    monitor_console_lock();
    self->m_Server.m_pSocket = nullptr;
    self->m_AppLayer.m_nLoginState = 0;
    monitor_console_unlock();
    // Outside the console lock: closing the tunnel runs a monitor command,
    // whose output hook takes that lock.
    self->m_AppLayer.EndConnection();
}

void CMonitorTcpStack::Close(void* stack) { static_cast<CMonitorTcpStack*>(stack)->m_Server.CloseConnection(); }

bool CMonitorTcpStack::InputWaiting(void* stack) { return static_cast<CMonitorTcpStack*>(stack)->m_Server.InputWaiting(); }

bool CMonitorTcpStack::PeerGone(void* stack) { return static_cast<CMonitorTcpStack*>(stack)->m_Server.PeerGone(); }

int CMonitorTcpStack::Idle(void* stack)
{
    return static_cast<CMonitorTcpStack*>(stack)->m_AppLayer.ForwardTunnel() ? 1 : 0;
}
