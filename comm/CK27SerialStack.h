// The K27 stack of serial port 1: command layer, framing layer and the
// byte-stream layer over a serial driver, polled by "Comm Tasks".
#ifndef COMM_CK27SERIALSTACK_H
#define COMM_CK27SERIALSTACK_H

#include "comm/CK27ApplicationLayer.h"
#include "comm/CK27DataLinkLayer.h"
#include "comm/CK27SerialProtocol.h"
#include "comm/CProtocolStack.h"

class CSerialDriver;

class CK27SerialStack : public CProtocolStack {
 public:
  CK27SerialStack();
  ~CK27SerialStack() override;

  // Nonzero while the driver holds further received bytes (0 without one).
  int Poll() override;
  // The driver the byte-stream layer reads and writes (owned by the port
  // manager); a baud-rate request changes that driver's UART.
  void ConfigureDriver(CSerialDriver* driver);

  CK27DataLinkLayer m_LinkLayer;
  CK27ApplicationLayer m_AppLayer;
  CK27SerialProtocol m_SerialLayer;
};

#endif
