// Module-grid diagnostics of the display line (held by the LED output driver).
#ifndef DIAGNOSTICS_CDIAGNOSTIC_N4100_H
#define DIAGNOSTICS_CDIAGNOSTIC_N4100_H

#include <cstdint>

class CDiagnostic_N4100 {
public:
    CDiagnostic_N4100() : m_nThermalShare(100) {}
    virtual ~CDiagnostic_N4100() {}

    // Share of modules in a thermal condition (percent) from which module
    // thermal dimming, rather than relief, is raised ("t_mod").
    int32_t m_nThermalShare;
};

#endif
