// Peripheral hub: the CAN-bus nodes, the clock, the address switch, the
// real-time data buffer, the I/O ports, the module thermal control and the
// counters; its "Peripheral Task" offers received CAN frames to the nodes.
#ifndef PERIPHERALS_CPERIPHERAL_H
#define PERIPHERALS_CPERIPHERAL_H

#include <cstdint>

#include "diagnostics/CN4100ModuleThermalControl.h"
#include "peripherals/CAddress.h"
#include "peripherals/CCounter.h"
#include "peripherals/CDcioBoard.h"
#include "peripherals/CDiagnostics.h"
#include "peripherals/CGPS.h"
#include "peripherals/CHumidity.h"
#include "peripherals/CIOManager.h"
#include "peripherals/CLight.h"
#include "peripherals/COnBoardTemperature.h"
#include "peripherals/CRTD.h"
#include "peripherals/CTemperature.h"
#include "system/CClock.h"
#include "tx_api.h"

// Node numbers of Poll.
enum {
    PERIPHERAL_TEMPERATURE = 1,
    PERIPHERAL_LIGHT = 2,
    PERIPHERAL_GPS = 3,
    PERIPHERAL_HUMIDITY = 4,
    PERIPHERAL_DIAGNOSTICS = 5,
    PERIPHERAL_DCIO = 6,
};

// Identifiers the schedule polls the nodes on.
enum : uint32_t {
    CAN_ID_TEMPERATURE = 0x42101u,
    CAN_ID_LIGHT = 0x42002u,
    CAN_ID_GPS = 0x42801u,
    CAN_ID_HUMIDITY = 0x42901u,
};

enum { PERIPHERAL_STACK_SIZE = 2048, PERIPHERAL_PRIORITY = 14, PERIPHERAL_WAIT_TICKS = 1500 };

class CPeripheral {
public:
    CPeripheral();
    virtual ~CPeripheral();
    CPeripheral(const CPeripheral&) = delete;
    CPeripheral& operator=(const CPeripheral&) = delete;

    // Creates "PERIPERAL_EVENT_FLAGS" and starts the "Peripheral Task".
    void Init();
    // Offers a received frame to the nodes; 1 when one took it.
    int Process(unsigned long identifier, bool flag, unsigned char length, unsigned char* frame);
    // Polls node 1-6 (other numbers send nothing).
    void Poll(unsigned char node, unsigned long identifier, unsigned char type, unsigned char value);
    // One wake-up of the task: waits for the event (at most 1500 ticks) and
    // takes at most one frame.
    void TaskStep();
    // Sets the event flag (the external interrupt's peripheral line).
    void SignalEvent();

    CTemperature m_Temperature;
    CLight m_Light;
    CGPS m_GPS;
    CDiagnostics m_Diagnostics;
    CHumidity m_Humidity;
    CClock m_Clock;
    CAddress m_Address;
    CRTD m_RTD;
    CIOManager m_IOManager;
    COnBoardTemperature m_OnBoardTemperature;
    CN4100ModuleThermalControl m_ModuleThermalControl;
    CDcioBoard m_DcioBoard;
    CCounter m_Counters[3];  // counters 1 to 3
    TX_EVENT_FLAGS_GROUP m_Events;
    TX_THREAD m_Thread;
    uint32_t m_nCounterRunMask;
    uint8_t m_bStarted;
    uint8_t m_bEventsReady;
};

void PeripheralThreadProc(ULONG_PTR hub);

extern CPeripheral g_Peripheral;

#endif
