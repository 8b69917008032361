/*
 * Links a TCP server, a framing layer and a command layer, and resets their state as connections
 * come and go.
 */
#include "comm/CK27TcpStack.h"

CK27TcpStack::CK27TcpStack() {
  m_Server.SetLayers(&m_LinkLayer, nullptr);
  m_LinkLayer.SetLayers(&m_AppLayer, &m_Server);
  m_AppLayer.SetLayers(nullptr, &m_LinkLayer);
  m_LinkLayer.Configure(1, true, false, 1);
  // The callback is static, so this travels along and comes back as its stack argument.
  m_Server.SetConnectionListener(&CK27TcpStack::OnConnection, this);
}

CK27TcpStack::~CK27TcpStack() {}

int CK27TcpStack::Poll() { return 1; }

void CK27TcpStack::ConfigureDriver(unsigned short port) { m_Server.ConfigureDriver(port); }

void CK27TcpStack::OnConnection(void* stack, bool started) {
  CK27TcpStack* self = static_cast<CK27TcpStack*>(stack);
  if (started) self->m_LinkLayer.StartConnection();
  self->m_AppLayer.AbandonTransfers();
}
