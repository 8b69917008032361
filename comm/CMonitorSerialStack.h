// The serial debug console: the console layer over the byte-stream layer of
// a serial driver, polled by "Comm Tasks".  Its WriteString is the serial
// console print of the whole firmware.
#ifndef COMM_CMONITORSERIALSTACK_H
#define COMM_CMONITORSERIALSTACK_H

#include "comm/CK27SerialProtocol.h"
#include "comm/CMonitorAppLayer.h"
#include "comm/CProtocolStack.h"

class CSerialDriver;

class CMonitorSerialStack : public CProtocolStack {
public:
    CMonitorSerialStack();
    ~CMonitorSerialStack() override;

    // 1 while the driver holds further received bytes, else 0.
    int Poll() override;
    // The console runs on this driver (owned by the port manager) and prompts.
    void ConfigureDriver(CSerialDriver* driver);
    // A NUL-terminated text on the console's port (nothing without a driver).
    void WriteString(const char* text);

    CMonitorAppLayer m_AppLayer;
    CK27SerialProtocol m_SerialLayer;
};

#endif
