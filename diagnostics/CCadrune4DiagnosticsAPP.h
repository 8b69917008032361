// Module-link diagnostics application (held by the LED output driver): what
// is asked of the devices of the two module-link ports and what is done with
// the answers.  It polls every configured device in a fixed order, hands each
// reply to the module-link database, derives per-module health words and the
// fan, thermal-relief and thermal-dimming decisions of the faces, and
// switches into node configuration, node boot-load checking or ISAC work when
// asked.  It owns the packet link and builds every request.
//
// One recursive application mutex serialises the producers of the request
// queue (console, node boot-loader, translation loader), the diagnostics
// steps and the polling-state change (which releases it across its sleeps).
// The monitor lock is never waited for while it is held: what its holder
// prints or logs is written once it lets go (diagnostics/cadrune_console.h).
#ifndef DIAGNOSTICS_CCADRUNE4DIAGNOSTICSAPP_H
#define DIAGNOSTICS_CCADRUNE4DIAGNOSTICSAPP_H

#include <cstdint>

#include "common/DisplayDriver/SignHeaderConfig.h"
#include "diagnostics/CCadrune4DiagnosticsMAC.h"
#include "diagnostics/DiagPackets.h"
#include "tx_api.h"

class CDisplayDriver;

// ISAC operations.
enum ISAC_ENUM { ISAC_FAN_CEILING = 2, ISAC_FAN_CONTROL_MODE = 4, ISAC_PDU_RESET = 6 };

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
    // Device types of the module link.
    enum {
        DEV_LOGIC_CARD = 0,
        DEV_PANEL_CONTROLLER = 1,
        DEV_MLC = 2,
        DEV_OMBRIX = 3,
        DEV_REPEATER = 4,
        DEV_MLC_MODULE = 5,
        DEV_ISAC = 6,
        DEV_TYPES = 7,
    };
    // Read request codes (first payload word).
    enum { REQ_STATIC = 1, REQ_DYNAMIC = 2, REQ_VARIOUS = 3, REQ_CREATED = 4 };
    // Request results.
    enum { REQUEST_QUEUED = 0, REQUEST_NO_LINK = 1, REQUEST_QUEUE_FULL = 2 };
    // Sequence result bits: done, still differs after writing, a reply did
    // not come, the link refused a request.
    enum { SEQ_DONE = 0x88, SEQ_DIFFERS = 0x20, SEQ_TIMEOUT = 0x40, SEQ_REFUSED = 0x01 };
    enum { kFaces = 4, kModules = 256, kPorts = 2, kMaxMLCs = 24 };

    CCadrune4DiagnosticsAPP();
    virtual ~CCadrune4DiagnosticsAPP();

    void SetDriver(CDisplayDriver* driver) { m_pDriver = driver; }

    // ---- read requests (port, address, debug level): 0 queued, 1 no link
    // logic, 2 queue full ----
    int LogicCardStaticRequest(uint8_t port, uint16_t address, uint8_t debug);
    int LogicCardDynamicRequest(uint8_t port, uint16_t address, uint8_t debug);
    int LogicCardVariousRequest(uint8_t port, uint16_t address, uint8_t debug);
    int MLCStaticRequest(uint8_t port, uint16_t address, uint8_t debug);
    int MLCDynamicRequest(uint8_t port, uint16_t address, uint8_t debug);
    int MLCVariousRequest(uint8_t port, uint16_t address, uint8_t debug);
    int OmbrixStaticRequest(uint8_t port, uint16_t address, uint8_t debug);
    int OmbrixDynamicRequest(uint8_t port, uint16_t address, uint8_t debug);
    int OmbrixVariousRequest(uint8_t port, uint16_t address, uint8_t debug);
    int MLC_Module_StaticRequest(uint8_t port, uint16_t address, uint8_t debug);
    int MLC_Module_DynamicRequest(uint8_t port, uint16_t address, uint8_t debug);
    int MLC_Module_Created(uint8_t port, uint16_t address, uint8_t debug);
    int ISAC_StaticRequest(uint8_t port, uint16_t address, uint8_t debug);
    int ISAC_DynamicRequest(uint8_t port, uint16_t address, uint8_t debug);
    int ISAC_Master_Created(uint8_t port, uint16_t address, uint8_t debug);
    // Boot-load status of a node: a static read at the application's level.
    int Tx_NodeBootloadStatusRequest(unsigned int type, unsigned char port, unsigned short address);

    // ---- stepping and state ----
    // One diagnostics step (nothing while the translation table is not loaded).
    void DiagnosticTaskAPP();
    // 1 (refused) while configuring or checking boot-loads; otherwise drains
    // the link in state 4, sets the state and returns 0.
    int Set_Polling_State(uint8_t state);
    // Published health word of (face 0-3, module 0-255); 0 outside.
    uint32_t GetHealthFlags(unsigned int face, unsigned int module) const
    {
        return face < kFaces && module < kModules ? m_HealthFlags[face][module] : 0;
    }
    // Console print-outs: the status, and the current reply field by field.
    void Display_Status();
    void Display_Diagnostic_Data(uint8_t debug);

    // ---- node configuration ----
    int MLC_Config();
    uint8_t MLC_Config_Task(uint8_t port, uint16_t mlc);
    uint8_t PLC_Config_Task(uint8_t port, uint16_t plc);
    int Rx_MLC_Verify_Config(uint8_t port, uint16_t mlc, uint8_t print);
    // Difference bits of a static MLC reply against the table (0 matches).
    int Verify_MLC_Config(uint8_t port, uint16_t mlc, const Diagnostic_Packet_Rx& reply, uint8_t print);
    int Rx_MLC_Verify_Config_Old(uint8_t port, uint16_t mlc, uint8_t print);
    int Rx_PLC_Verify_Config(uint8_t port, uint16_t plc, uint8_t print);
    int Verify_PLC_Config(uint8_t port, uint16_t plc, const Diagnostic_Packet_Rx& reply, uint8_t print);
    int Tx_MLC_Verify_Config(uint8_t port, uint16_t mlc);
    int Tx_MLC_Verify_Config_Old(uint8_t port, uint16_t mlc);
    int Tx_PLC_Verify_Config(uint8_t port, uint16_t plc);
    int MLC_Send_Output_Config(uint8_t port, uint16_t mlc, uint8_t output);
    int MLC_Send_Pixel_Config(uint8_t port, uint16_t mlc, uint8_t line);
    int MLC_Send_Isac_Config(uint8_t port, uint16_t mlc);
    int MLC_Send_Panel_Config(uint8_t port, uint16_t mlc);
    int MLC_Send_Panel_Config_Disable(uint8_t port, uint16_t mlc);
    int PLC_Send_Pixel_Config(uint8_t port, uint16_t plc, uint8_t node);
    // Unlock (true) or lock (false) of a device before and after writes.
    int Node_Unlock(uint8_t port, uint8_t type, uint16_t address, bool unlock);
    int Set_ISAC_Node_Fan_Ceiling(uint8_t port, uint16_t isac);
    int Send_ISAC_Fan_Control_Mode(uint8_t port, uint16_t isac);
    int Send_ISAC_PDU_Reset(uint8_t port, uint16_t isac);
    // Operations 2, 4 and 6 on one ISAC (0xFFFF all); others change nothing.
    void PerformIsacTask(uint32_t operation, uint16_t target);
    int ISAC_Task();
    uint8_t ISAC_Task(uint8_t port, uint16_t isac, uint32_t operation);
    // Boot-load check: 0 while running, else the result.
    uint8_t Bootload_Test();
    int Rx_NodeBootloadStatus();

    // ---- polling ----
    void Poll_Task();
    // 1 when the port is finished.
    int Poll_Devices(uint8_t port);
    int Poll_Devices_Type(uint8_t port, uint8_t type, uint16_t& index);
    void ProcessReceiveData();
    void ProcessN4100Diagnostics();

    // Recursive application mutex (no-op outside a kernel thread).  Lock is
    // false when the wait failed (an aborted wait, say; logged): the caller
    // does not hold the mutex and refuses or retries its work.
    bool Lock();
    void Unlock();

    // ---- fields ----
    uint8_t m_nMLCConfigStatus;  // 0 success, 1 error, 2 pending
    int16_t m_nMLCTemperature[4];  // by MLC address 0-3
    uint8_t m_ModuleIds[kFaces][kModules];
    uint32_t m_WorkingHealth[kFaces][kModules];
    uint32_t m_HealthFlags[kFaces][kModules];  // published
    int16_t m_nFanHysteresis[kFaces];
    CCadrune4DiagnosticsMAC m_MAC;
    uint32_t m_nMLCConfigStep;
    uint32_t m_nPLCConfigStep;
    uint32_t m_nBootloadStep;
    uint8_t m_nPreviousPollingState;
    uint8_t m_nPollingState;
    Diagnostic_Packet_Rx m_CurrentReply;
    uint8_t m_nDebugLevel;
    uint8_t m_nPreviousDebugLevel;
    uint8_t m_bReversePath[4];  // 1 when the port's reverse path is enabled
    uint8_t m_nRepliesPerSecond;
    uint32_t m_nLastCycleSeconds;
    Diagnostic_Packet_Tx m_LastQueued;
    uint8_t m_nBootloadResult;
    uint8_t m_bOldFormat;
    uint32_t m_nIsacStep;
    uint16_t m_nIsacTarget;
    uint32_t m_nIsacOperation;
    int32_t m_nDisplayLineType;  // 'V' or 'T'

private:
    // A read or write request of the table's form, queued through the link.
    int SendRead(uint8_t port, uint8_t type, uint16_t address, uint8_t debug, const uint32_t* payload,
                 uint32_t count, bool remember = false);
    int SendWrite(uint8_t port, uint8_t type, uint16_t address, const uint32_t* payload, uint32_t count);
    // The request record both send forms queue (payload cut at 20 words).
    Diagnostic_Packet_Tx BuildRequest(uint8_t port, uint32_t header, uint8_t type, uint16_t address, uint8_t debug,
                                      const uint32_t* payload, uint32_t count) const;
    // The oldest reply into the current reply; false when none waits.
    bool TakeReply();
    bool ReplyIsTimeout() const { return m_CurrentReply.words[1] == 1; }
    void EvaluateFace(unsigned int face);
    void ClearStepState();
    bool TableLoaded() const;
    const SIGN_HEADER_CONFIG* Config() const;
    uint32_t NowTicks() const;

    CDisplayDriver* m_pDriver;
    TX_MUTEX m_Mutex;
    bool m_bMutexReady;
    uint32_t m_nLockDepth;  // the holder's nesting

    // Poll cycle.
    uint8_t m_bCycleStarted;
    uint32_t m_nCycleStart;
    uint8_t m_nPollPort;
    uint8_t m_bNeedsConfig;
    uint16_t m_PollIndex[DEV_TYPES];
    uint8_t m_nPollKind;
    uint8_t m_nPassPort;
    uint16_t m_nPassIndex;
    uint8_t m_bPassActive;
    uint8_t m_bPassDone;
    uint32_t m_nReplyCount;
    uint32_t m_nWindowStart;
    // Configuration walk.
    uint8_t m_nCfgPort;
    uint16_t m_nCfgMLC;
    uint16_t m_nCfgPLC;
    uint8_t m_bCfgFirst;
    uint8_t m_nCfgRetries;
    uint8_t m_nCfgResult;
    uint8_t m_nCfgOutput;
    uint8_t m_nCfgLine;
    uint8_t m_bCfgLastFailed;
    // ISAC walk.
    uint8_t m_nIsacPort;
    uint16_t m_nIsacIndex;
    uint8_t m_bIsacFirst;
    uint8_t m_nIsacResult;
    // Boot-load check.
    uint32_t m_nBootloadFailures;
    uint32_t m_nBootloadWaitStart;
    uint32_t m_nBootloadCycleStart;
};

#endif
