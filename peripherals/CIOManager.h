// Table of the output ports defined by the configuration.
#ifndef PERIPHERALS_CIOMANAGER_H
#define PERIPHERALS_CIOMANAGER_H

#include <cstdint>

#include "peripherals/CIOPort.h"

enum { IO_MAX_PORTS = 40 };

class CIOManager {
public:
    CIOManager() : m_nPorts(0), m_nValue1(0), m_nValue2(0) {}
    virtual ~CIOManager() {}

    // Adds or replaces the port with the same number; a 41st distinct port is not stored.
    void AddEntry(CIOPort* port);

    CIOPort m_Ports[IO_MAX_PORTS];
    int32_t m_nPorts;
    int32_t m_nValue1;
    int32_t m_nValue2;
};

#endif
