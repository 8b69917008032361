// Module-grid diagnostics of the display line (held by the LED output driver).
#ifndef DIAGNOSTICS_CDIAGNOSTIC_N4100_H
#define DIAGNOSTICS_CDIAGNOSTIC_N4100_H

#include <cstdint>

class CDiagnostic_N4100 {
public:
    enum { kRows = 8, kColumns = 32 };
    CDiagnostic_N4100() : m_nDebugLevel(0), m_nPrimaryModuleId(0), m_nThermalShare(100), m_HealthFlags() {}
    virtual ~CDiagnostic_N4100() {}
    // Health flags of the module at a row and column of the module grid
    // (bit 0 not answering or faulty, bit 4 checksum fault, bits 1-2 and
    // 5-6 thermal state); 0 outside the grid.
    uint32_t GetHealthFlags(unsigned int row, unsigned int column) const
    {
        return row < kRows && column < kColumns ? m_HealthFlags[row][column] : 0;
    }

    // Trace level of the module-grid diagnostics (the console's "n4100
    // setdebug") and the id of the module the grid starts from.
    uint8_t m_nDebugLevel;
    uint8_t m_nPrimaryModuleId;
    // Share of modules in a thermal condition (percent) from which module
    // thermal dimming, rather than relief, is raised ("t_mod").
    int32_t m_nThermalShare;
    // Health flags by row and column, kept by the module-grid diagnostics.
    uint32_t m_HealthFlags[kRows][kColumns];
};

#endif
