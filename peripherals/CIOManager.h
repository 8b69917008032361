// Table of the output ports defined by the configuration, with the on and
// off times last asked for by a message.
#ifndef PERIPHERALS_CIOMANAGER_H
#define PERIPHERALS_CIOMANAGER_H

#include <cstdint>

#include "peripherals/CCANNode.h"
#include "peripherals/CIOPort.h"

enum { IO_MAX_PORTS = 40 };

class CIOManager : public CCANNode {
public:
    CIOManager() : m_nPorts(0), m_nValue1(0), m_nValue2(0) {}
    ~CIOManager() override {}

    void SetDefault() override {}
    void Set(unsigned char*) override {}

    // Adds or replaces the port with the same number; a 41st distinct port is not stored.
    void AddEntry(CIOPort* port);
    // A message with an output setting starts: every entry of the port takes
    // its on and off times (nothing when the on time is 0).
    void InitPort(CIOPort* port);

    CIOPort m_Ports[IO_MAX_PORTS];
    int32_t m_nPorts;
    int32_t m_nValue1;
    int32_t m_nValue2;
};

#endif
