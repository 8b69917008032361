// Module-link diagnostics database: per port the configured device counts,
// the link counters and one record per MLC, module, ISAC and pixel driver,
// built from the translation table's sign configuration and filled with the
// replies of the module-link diagnostics.
#ifndef DIAGNOSTICS_CCADRUNE4DIAGNOSTICSDBS_H
#define DIAGNOSTICS_CCADRUNE4DIAGNOSTICSDBS_H

#include <cstdint>

#include "common/DisplayDriver/SignHeaderConfig.h"
#include "diagnostics/CMX4Config.h"
#include "diagnostics/CMX4DeviceID.h"
#include "diagnostics/CMX4NodeCheck.h"
#include "diagnostics/DiagPackets.h"
#include "tx_api.h"

enum {
    MX4_MLC_BLOCK = 160,
    MX4_MLC_CREATED_BLOCK = 128,
    MX4_MOD_BLOCK = 128,
    MX4_ISAC_BLOCK = 96,
    MX4_MAX_MLCS = 24,
    MX4_MAX_ISACS = 200,
    MX4_MAX_PLCS = 24,
};

struct CMX4DiagMLC {
    CMX4DeviceID m_DeviceID;
    CMX4Config m_Config;
    CMX4NodeCheck m_NodeCheck;
    unsigned char* m_pStatic;
    unsigned char* m_pDynamic;
    unsigned char* m_pCreated;
    uint32_t m_nModules[8];
    unsigned char* m_pModStatic[8];
    unsigned char* m_pModDynamic[8];
    unsigned char* m_pModCreated[8];
    uint32_t* m_pModTime[8];
};

struct CMX4DiagISAC {
    unsigned char* m_pStatic;
    unsigned char* m_pDynamic;
    unsigned char* m_pCreated;
};

struct CMX4DiagPLC {
    CMX4DeviceID m_DeviceID;
    CMX4Config m_Config;
};

// The four pointers of one module.
struct CMX4DiagMLCsMOD {
    unsigned char* m_pStatic;
    unsigned char* m_pDynamic;
    unsigned char* m_pCreated;
    uint32_t* m_pTime;
};

// Temperature data of one module.
struct CMX4DiagMODTempData {
    uint16_t m_nTemperature;  // dynamic item 4
    uint32_t m_nTimestamp;    // the module's time-stamp word
    uint32_t m_nCreated12;    // created item 12 (32-bit)
};

struct CMX4DiagSCB {
    DIAG_STATUS_CNTRS m_Counters;
};

class CCadrune4DiagnosticsDBS {
public:
    CCadrune4DiagnosticsDBS();
    virtual ~CCadrune4DiagnosticsDBS();

    // Builds the database; 1 on success, 0 without a header, for a port
    // count of 0 or above 2, or when memory runs out.
    int CreateDatabase(SIGN_HEADER_CONFIG* header);
    // Takes one reply or time-out record; 1 when reply data was stored.
    // A reply that came over a secondary path has its port moved to the
    // forward port in the record itself.
    int UpdateDatabase(Diagnostic_Packet_Rx& reply, DIAG_STATUS_CNTRS& counters);
    void UseMLCsConfigStatus(unsigned long port, unsigned long index, unsigned long status);
    int ChecksMLCsNeedsConfig();
    int HandlesMLCsNodeCheck();
    uint32_t UsePollCount(bool count);
    void ClearMLCData();
    // Marks every MLC unknown (255) and fills its blocks and its modules'
    // blocks with 0xFF.
    void LoadDefaults();
    // Appends every filled block to the card file "TARVIX_DIAG2.HEX".
    void ToFile();
    void SamplesTemperature() {}

    unsigned long GetNumberMLCs(unsigned long port);
    unsigned long GetNumberLogicCards(unsigned long port);
    unsigned long GetNumberOmbrixDrivers(unsigned long port);
    unsigned long GetNumberPanelControllers(unsigned long port);
    unsigned long GetNumberRepeaterCards(unsigned long port);
    unsigned long GetNumberMODs(unsigned long port);
    unsigned char IsSecondaryPath(unsigned long port);
    unsigned char IsOutputEnabled(unsigned long port);
    unsigned long GetIsacCount(unsigned long port);
    unsigned long GetNumberMLCsMODs(unsigned long port, unsigned long mlc);
    unsigned char GetMLCsNeedsConfig(unsigned long port, unsigned long mlc);
    unsigned long GetMLCsConfigStatus(unsigned long port, unsigned long mlc);
    unsigned long GetPLCsConfigStatus(unsigned long port, unsigned long index);
    CMX4DiagMLC* GetMLCDeviceContext(unsigned long port, unsigned long mlc);
    CMX4DiagPLC* GetPLCDeviceContext(unsigned long port, unsigned long index);
    CMX4DiagISAC* GetISACDeviceContext(unsigned long port, unsigned long index);
    int GetMLCsMODDeviceContext(unsigned long port, unsigned long module, CMX4DiagMLCsMOD* out);
    unsigned char* GetDataBaseMemory(unsigned long port, unsigned long index, unsigned char deviceType,
                                     unsigned char group, unsigned short item, unsigned short* row,
                                     unsigned short* column, unsigned short* run, unsigned short* count);
    unsigned char GetDataBaseValue(unsigned long port, unsigned long index, unsigned char deviceType,
                                   unsigned char group, unsigned short item, unsigned char width,
                                   unsigned char* status, unsigned char* value);
    // One 16-bit MLC value; a secondary path reads the port before it; 0
    // when there is none.
    unsigned short GetMLCData(unsigned long port, unsigned long mlc, unsigned short item, unsigned char group);
    int GetPortStatus(unsigned long port, CMX4DiagSCB* out, bool clear);
    unsigned short GetCachedIndex(unsigned long port, unsigned long index, unsigned char deviceType,
                                  unsigned char group, unsigned short item);
    int GetModTempData(unsigned long port, unsigned long module, CMX4DiagMODTempData* out);
    int UpdateModPreviousProcessedTimestamp(unsigned long port, unsigned long module, uint32_t value);
    // Index of the MLC whose ISACs include `isac` (the MLC count when none).
    unsigned long WhatMLCIsIsacOn(unsigned long port, unsigned long isac);
    // Forward ISAC index of a position counted from the last MLC backwards.
    unsigned long ReverseIsacAddress(unsigned long port, unsigned long position);

    struct Port {
        uint32_t logicCards;
        uint32_t panelControllers;
        uint32_t pixelDrivers;
        uint32_t repeaterCards;
        uint32_t isacs;
        uint32_t mlcs;
        uint32_t modules;
        uint8_t secondary;
        uint8_t outputEnabled;
        CMX4DiagMLC* mlcRecords[MX4_MAX_MLCS];
        CMX4DiagISAC* isacRecords[MX4_MAX_ISACS];
        DIAG_STATUS_CNTRS counters;
        CMX4DiagPLC* plcRecords[MX4_MAX_PLCS];
    };

    uint32_t m_nRevision;
    uint32_t m_nDisplayDriver;
    uint32_t m_nFace;
    uint32_t m_nSign;
    uint32_t m_nRows;
    uint32_t m_nColumns;
    uint32_t m_nPorts;
    uint32_t m_nPollCount;
    Port m_Port[2];
    uint32_t m_nCycleCount;
    uint8_t m_bReady;
    uint32_t m_ConfigStatusMask[2];
    TX_MUTEX mx4_diag_mutex;
    // The translation table's sign image the database was built from.
    const SIGN_HEADER_CONFIG* m_pHeader;

private:
    void ProcessMLCStatus(const Diagnostic_Packet_Rx& reply);
    void IncrementMasterCreatedMLCCounter(unsigned long port, unsigned long mlc, unsigned short item);
    int UpdateMLCDatabase(const Diagnostic_Packet_Rx& reply);
    int UpdateMLCsMODDatabase(const Diagnostic_Packet_Rx& reply);
    int UpdateISACDatabase(const Diagnostic_Packet_Rx& reply);
    void FreeRecords();
    unsigned long IsacCountOf(unsigned long port, unsigned long mlc) const;
};

// Counts of the translation table are held less one.
inline uint16_t mx4_count(uint32_t word) { return static_cast<uint16_t>(word + 1); }

#endif
