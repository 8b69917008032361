// Module-grid diagnostics of the display line (held by the LED output
// driver).  The line's modules sit in a grid of up to 8 rows by 32 columns
// and answer diagnostic commands through the link logic's module-grid FIFOs.
// Discovery finds the module type the display is built from; then every step
// sends one module half of its commands and reads up to ten responses, and
// each completed sweep decides the face-0 fans, thermal relief and dimming,
// counts presence and checksum faults and publishes the health words.
#ifndef DIAGNOSTICS_CDIAGNOSTIC_N4100_H
#define DIAGNOSTICS_CDIAGNOSTIC_N4100_H

#include <cstdint>

#include "tx_api.h"

// One module type of the line, ids 0x60-0x6E, looked up by id & 0x1F.
struct ModInfoEntry {
    uint8_t id;
    uint8_t relief;     // temperature level from which a module asks for relief
    uint8_t dimming;    // temperature level from which it asks for dimming
    uint32_t divisor;   // modules per module needed for relief
    uint8_t further1;   // read by the diagnostic values
    uint8_t further2;
};
enum { MOD_INFO_ENTRIES = 15 };
extern const ModInfoEntry ModInfo[MOD_INFO_ENTRIES];

// Module health word bits.
enum {
    N4100_NO_MODULE = 0x01,  // no module, or an id other than the one in use
    N4100_TEMP_BIT0 = 0x02,
    N4100_TEMP_BIT1 = 0x04,
    N4100_NEW_MODULE = 0x08,  // the module's id changed
    N4100_CHECKSUM = 0x10,
    N4100_TEMP_BIT2 = 0x20,
    N4100_TEMP_BIT3 = 0x40,
};

class CDiagnostic_N4100 {
public:
    enum { kRows = 8, kColumns = 32 };
    enum { MODE_DISCOVERY = 0, MODE_RUNNING = 1 };

    CDiagnostic_N4100();
    virtual ~CDiagnostic_N4100();
    CDiagnostic_N4100(const CDiagnostic_N4100&) = delete;
    CDiagnostic_N4100& operator=(const CDiagnostic_N4100&) = delete;

    // One step (takes the grid's own mutex).
    void DiagnosticTaskAPP();
    // The grid's mutex (recursive): the console's poll holds it across its
    // steps so that the diagnostics thread never runs in between.
    void Lock();
    void Unlock();

    // Published health word (see the bits above); 0 outside the grid.
    uint32_t GetHealthFlags(unsigned int row, unsigned int column) const
    {
        return row < kRows && column < kColumns ? m_HealthFlags[row][column] : 0;
    }
    // Stored diagnostic revision; 0 outside the grid.
    uint32_t GetModuleDiagnosticRev(unsigned int row, unsigned int column) const
    {
        return row < kRows && column < kColumns ? m_DiagRevision[row][column] : 0;
    }
    // A module value for the diagnostics upload (device type 4, group 2):
    // 1 with the value written in the width's size (9/49 8 bits, 10/50 16,
    // 12/51 32), else 0.  The status is set to 0.
    unsigned char GetModDataBaseValue(unsigned long row, unsigned long column, unsigned char deviceType,
                                      unsigned char group, unsigned short item, unsigned char width,
                                      unsigned char* status, unsigned char* value);

    static bool ValidModID(uint8_t id) { return id >= 0x60 && id <= 0x6E; }
    // Temperature level (0-15) a health word carries.
    static uint8_t TemperatureLevel(uint32_t health);

    void FindLastMod();
    uint8_t DetermineDisplayModuleID();
    void WriteDiagnosticCommand(uint8_t command, uint8_t row, uint8_t column);
    void ProcessResp(uint32_t response);
    void CheckFanControl();
    void CheckThermalDimming();
    void UpdateQWDCounters();
    void ShowModules();
    bool CheckInvalidModuleID();

    uint8_t m_nDebugLevel;
    uint32_t m_nReliefNeeded;   // R: answering modules in a thermal condition needed
    int32_t m_nThermalShare;    // percent of the modules needed for dimming ("t_mod")
    uint32_t m_nDimmingNeeded;  // D
    uint8_t m_nMode;
    uint8_t m_nPrimaryModuleId;  // module id in use
    uint8_t m_nWrittenModuleId;  // module id last written to the display logic
    uint8_t m_ModuleIds[kRows][kColumns];
    uint32_t m_WorkingHealth[kRows][kColumns];
    uint32_t m_HealthFlags[kRows][kColumns];  // published at the end of a sweep
    uint32_t m_DiagRevision[kRows][kColumns];
    // Sweeps without a module, with one, with a checksum fault, each with
    // the time of the last (GMT seconds).
    uint32_t m_NoModuleCount[kRows][kColumns];
    uint32_t m_NoModuleTime[kRows][kColumns];
    uint32_t m_ModuleCount[kRows][kColumns];
    uint32_t m_ModuleTime[kRows][kColumns];
    uint32_t m_ChecksumCount[kRows][kColumns];
    uint32_t m_ChecksumTime[kRows][kColumns];
    uint8_t m_nLastRow;
    uint8_t m_nLastColumn;
    uint8_t m_nResponses;  // read in this step
    uint8_t m_nCmdRow;
    uint8_t m_nCmdColumn;
    uint8_t m_nPassCount;
    int8_t m_nCurrentRevision;
    int16_t m_nFanHysteresis;
    int16_t m_nDimHysteresis;
    uint8_t m_nStage;
    uint32_t m_nValidModules;  // N

private:
    void Discover();
    void Run();
    void EndSweep();
    bool ResponseWaiting();
    bool CommandFifoFull();
    void ResetFifos();
    void Trace(uint8_t level, const char* format, ...) const;
    // Valid, answering modules whose temperature level reaches the
    // threshold chosen from their ModInfo entry.
    uint32_t CountThermal(bool dimming) const;

    TX_MUTEX m_Mutex;
    bool m_bMutexReady;
};

#endif
