// Module-grid diagnostics of the display line (held by the LED output driver).
#ifndef DIAGNOSTICS_CDIAGNOSTIC_N4100_H
#define DIAGNOSTICS_CDIAGNOSTIC_N4100_H

#include <cstdint>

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

class CDiagnostic_N4100 {
public:
    enum { kRows = 8, kColumns = 32 };
    CDiagnostic_N4100()
        : m_nDebugLevel(0), m_nReliefNeeded(1), m_nDimmingNeeded(1), m_nPrimaryModuleId(0), m_nThermalShare(100),
          m_HealthFlags()
    {
    }
    virtual ~CDiagnostic_N4100() {}
    // Health flags of the module at a row and column of the module grid
    // (bit 0 not answering or faulty, bit 4 checksum fault, bits 1-2 and
    // 5-6 thermal state); 0 outside the grid.
    uint32_t GetHealthFlags(unsigned int row, unsigned int column) const
    {
        return row < kRows && column < kColumns ? m_HealthFlags[row][column] : 0;
    }

    static bool ValidModID(uint8_t id) { return id >= 0x60 && id <= 0x6E; }

    // Trace level of the module-grid diagnostics (the console's "n4100
    // setdebug") and the id of the module the grid starts from.
    uint8_t m_nDebugLevel;
    uint32_t m_nReliefNeeded;   // R: answering modules in a thermal condition needed
    uint32_t m_nDimmingNeeded;  // D
    uint8_t m_nPrimaryModuleId;
    // Share of modules in a thermal condition (percent) from which module
    // thermal dimming, rather than relief, is raised ("t_mod").
    int32_t m_nThermalShare;
    // Health flags by row and column, kept by the module-grid diagnostics.
    uint32_t m_HealthFlags[kRows][kColumns];
};

#endif
