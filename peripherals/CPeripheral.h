// Peripheral hub: sensors, clock, address, I/O ports.
#ifndef PERIPHERALS_CPERIPHERAL_H
#define PERIPHERALS_CPERIPHERAL_H

#include <cstdint>

#include "peripherals/CAddress.h"
#include "peripherals/CCounter.h"
#include "peripherals/CDcioBoard.h"
#include "peripherals/CIOManager.h"
#include "peripherals/CLight.h"
#include "peripherals/CTemperature.h"
#include "system/CClock.h"

class CPeripheral {
public:
    CPeripheral() : m_nCounterRunMask(0) {}
    virtual ~CPeripheral() {}

    // Start-up of the peripheral task and its nodes.  Not built yet: the
    // peripherals add it; does nothing.
    void Init() {}

    CTemperature m_Temperature;
    CLight m_Light;
    CClock m_Clock;
    CAddress m_Address;
    CIOManager m_IOManager;
    CDcioBoard m_DcioBoard;
    CCounter m_Counters[3];  // counters 1 to 3
    uint32_t m_nCounterRunMask;
};

extern CPeripheral g_Peripheral;

#endif
