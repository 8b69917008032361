// The ERTD stack of serial port 2: command layer, framing layer and the
// byte-stream layer over a serial driver, polled by "Comm Tasks".
#ifndef COMM_CERTDSERIALSTACK_H
#define COMM_CERTDSERIALSTACK_H

#include "comm/CERTDCommandLayer.h"
#include "comm/CERTDTransLayer.h"
#include "comm/CK27SerialProtocol.h"
#include "comm/CProtocolStack.h"

class CSerialDriver;

class CERTDSerialStack : public CProtocolStack {
public:
    CERTDSerialStack();
    ~CERTDSerialStack() override;

    // Nonzero while the driver holds further received bytes (0 without one).
    int Poll() override;
    // The command layer takes the controller's ERTD address; the byte-stream
    // layer the driver (owned by the port manager).
    void ConfigureDriver(CSerialDriver* driver);

    CERTDTransLayer m_TransLayer;
    CERTDCommandLayer m_CommandLayer;
    CK27SerialProtocol m_SerialLayer;
};

#endif
