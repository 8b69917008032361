// The display drivers' serial diagnostics stack: application layer, link
// layer and the byte-stream layer over a serial driver.
#ifndef DIAGNOSTICS_CDDSERIALSTACK_H
#define DIAGNOSTICS_CDDSERIALSTACK_H

#include "comm/CK27SerialProtocol.h"
#include "comm/CProtocolStack.h"
#include "diagnostics/CDDAppLayer.h"
#include "diagnostics/CDDLinkLayer.h"

class CSerialDriver;

class CDDSerialStack : public CProtocolStack {
public:
    CDDSerialStack();
    ~CDDSerialStack() override;

    // Nonzero while the driver holds further received bytes; 0 at once
    // without a driver.
    int Poll() override;
    // Binds the serial driver and starts the diagnostics task.
    void ConfigureDriver(CSerialDriver* driver);

    CDDLinkLayer m_LinkLayer;
    CDDAppLayer m_AppLayer;
    CK27SerialProtocol m_SerialLayer;
};

#endif
