// Module-link diagnostics application (held by the LED output driver): the
// polling state, the display line's type letter, the MLC temperatures, the
// reverse-path flag of each link port and the request queue of the packet
// link.  Sending the queued requests and the diagnostics thread that steps
// the application belong to the module-link diagnostics.
#ifndef DIAGNOSTICS_CCADRUNE4DIAGNOSTICSAPP_H
#define DIAGNOSTICS_CCADRUNE4DIAGNOSTICSAPP_H

#include <cstdint>

#include "diagnostics/CCadrune4DiagnosticsMAC.h"
#include "diagnostics/DiagPackets.h"

class CCadrune4DiagnosticsAPP {
public:
    enum {
        STATE_UNKNOWN = 0,
        STATE_MLC_CONFIG = 1,
        STATE_BOOTLOAD = 2,
        STATE_NORMAL = 3,
        STATE_OVERRIDE = 4,
        STATE_ISAC = 5,
    };
    // Request results.
    enum { REQUEST_QUEUED = 0, REQUEST_NO_LINK = 1, REQUEST_QUEUE_FULL = 2 };
    // The link treats a queue holding this many records as full.
    enum { QUEUE_FULL = 29 };

    CCadrune4DiagnosticsAPP();
    virtual ~CCadrune4DiagnosticsAPP();

    // 1 (refused, nothing changes) while the state is 1 or 2; otherwise the
    // queues are emptied, the diagnostics FIFO is reset, the previous state
    // kept and the new state set; 0.
    int Set_Polling_State(uint8_t state);
    // Queues a boot-load status request (static read) for a node.
    int Tx_NodeBootloadStatusRequest(unsigned int kind, unsigned char port, unsigned short node);
    // Queues a copy of a request: 0 queued, 1 no link logic, 2 queue full.
    int SendDiagnosticRequest(const Diagnostic_Packet_Tx& request);
    // Diagnostics FIFO reset: control command 4, then 0.
    void Reset_EPLD_Diag_Fifo();
    // Empties both queues.
    void ClearQueues();
    // Health flags of a module-link module (driver 0-3, module 0-255): bit 0
    // not answering, bits 0x107E checksum faults, bits 18-21 thermal value,
    // bits 22-23 its inversion flag; 0 outside.
    uint32_t GetHealthFlags(unsigned int driver, unsigned int module) const
    {
        return driver < kDrivers && module < kModules ? m_HealthFlags[driver][module] : 0;
    }
    enum { kDrivers = 4, kModules = 256 };
    // Health flags by driver and module, kept by the module-link diagnostics.
    uint32_t m_HealthFlags[kDrivers][kModules];

    uint8_t m_nMLCConfigStatus;     // 0 success, 1 error, 2 pending
    int16_t m_nMLCTemperature[4];   // degrees C, by MLC address 0-3
    int32_t m_nDisplayLineType;     // 'V' or 'T'
    uint8_t m_nPreviousPollingState;
    uint8_t m_nPollingState;
    uint8_t m_nDebugLevel;
    uint8_t m_nPreviousDebugLevel;
    uint8_t m_bReversePath[4];      // 1 when the port's reverse path is enabled
    CCadrune4DiagnosticsMAC m_MAC;  // the packet link
    Diagnostic_Packet_Tx m_LastQueued;
    Diagnostic_Packet_Rx m_CurrentReply;  // the reply being handled

    // Console print-out of the current reply, field by field; releases the
    // console command that asked for it.
    void Display_Diagnostic_Data(uint8_t debugLevel);
};

#endif
