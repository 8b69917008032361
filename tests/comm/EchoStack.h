// A small protocol stack for the transports' tests: its top layer sends back
// what it receives (with a prefix), "BIG" answers with 3000 bytes and "LONG"
// tries one 2000-byte reply.
#ifndef TESTS_COMM_ECHOSTACK_H
#define TESTS_COMM_ECHOSTACK_H

#include <string>
#include <vector>

#include "comm/CProtocol.h"
#include "comm/CProtocolStack.h"
#include "comm/UDPDriver.h"
#include "comm/server.h"

class CEchoLayer : public CProtocol {
 public:
  int Poll() override { return 0; }
  int SendData(unsigned char*, unsigned long) override { return 0; }
  int ProcessData(unsigned char* data, unsigned long length) override {
    std::string text(reinterpret_cast<char*>(data), length);
    m_received.push_back(text);
    if (m_beforeReply) m_beforeReply();
    if (text == "BIG") {
      std::vector<unsigned char> big(3000, 'b');
      m_sendResult = m_pLowerLayer->SendData(big.data(), big.size());
    } else if (text == "LONG") {
      std::vector<unsigned char> big(2000, 'l');
      m_sendResult = m_pLowerLayer->SendData(big.data(), big.size());
    } else {
      std::string reply = m_prefix + text;
      m_sendResult = m_pLowerLayer->SendData(reinterpret_cast<unsigned char*>(&reply[0]), reply.size());
    }
    ++m_sends;
    return 0;
  }
  std::string m_prefix;
  void (*m_beforeReply)() = nullptr;  // runs on the transport's thread
  int m_sends = 0;                    // SendData calls that came back
  std::vector<std::string> m_received;
  int m_sendResult = 0;
};

class CEchoTcpStack : public CProtocolStack {
 public:
  CEchoTcpStack() {
    m_Server.SetLayers(&m_App, nullptr);
    m_App.SetLayers(nullptr, &m_Server);
  }
  int Poll() override { return 1; }
  void ConfigureDriver(unsigned short port) { m_Server.ConfigureDriver(port); }
  CEchoLayer m_App;
  CServer m_Server;
};

class CEchoUdpStack : public CProtocolStack {
 public:
  CEchoUdpStack() {
    m_Driver.SetLayers(&m_App, nullptr);
    m_App.SetLayers(nullptr, &m_Driver);
  }
  int Poll() override { return 1; }
  void ConfigureDriver(unsigned short port) { m_Driver.ConfigureDriver(port); }
  CEchoLayer m_App;
  CUDPDriver m_Driver;
};

// The transports' threads and sockets on the test stack (call from
// tx_application_define after net_test_create_stack).
void echo_transports_initialize();

#endif
