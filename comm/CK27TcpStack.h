// A K27 stack on a TCP port: command layer and framing layer over the TCP
// server transport, driven by the "server thread" that holds the connection.
// Every connection starts afresh: the framing layer hunts with no last tag,
// the authentication is closed while security is on, and transfers left
// open by an earlier connection are abandoned (also when it ends).
#ifndef COMM_CK27TCPSTACK_H
#define COMM_CK27TCPSTACK_H

#include "comm/CK27ApplicationLayer.h"
#include "comm/CK27DataLinkLayer.h"
#include "comm/CProtocolStack.h"
#include "comm/server.h"

class CK27TcpStack : public CProtocolStack {
 public:
  CK27TcpStack();
  ~CK27TcpStack() override;

  // Driven by its server thread: 1.
  int Poll() override;
  // Listens on the port (a second call adds a port to the same stack).
  void ConfigureDriver(unsigned short port);

  CServer m_Server;
  CK27DataLinkLayer m_LinkLayer;
  CK27ApplicationLayer m_AppLayer;

 private:
  static void OnConnection(void* stack, bool started);
};

#endif
