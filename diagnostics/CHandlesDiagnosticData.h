// The single entry point of the sign's diagnostic values: the display-driver
// database, the module-link database and the controller-level values.
#ifndef DIAGNOSTICS_CHANDLESDIAGNOSTICDATA_H
#define DIAGNOSTICS_CHANDLESDIAGNOSTICDATA_H

#include <cstdint>

#include "diagnostics/CCadrune4DiagnosticsDBS.h"
#include "diagnostics/CDiagDatabase.h"

struct CTempSummary {
    int8_t average;
    int8_t maximum;
    int8_t minimum;
    uint16_t total1;
    uint16_t samples;
    uint16_t total2;
};

class CHandlesDiagnosticData : public CDiagDatabase, public CCadrune4DiagnosticsDBS {
public:
    CHandlesDiagnosticData();
    ~CHandlesDiagnosticData() override;

    // Both databases' builds, told apart by their arguments.
    using CDiagDatabase::CreateDatabase;
    using CCadrune4DiagnosticsDBS::CreateDatabase;

    // 1 when the module-link database was built at start-up.
    uint8_t m_bModuleLink;
    CTempSummary m_PortTemps[4];
    CTempSummary m_SignTemps;
    uint32_t m_TargetCounters[4];
    uint8_t m_nTargetTemperature;
    uint8_t m_nSpare;
};

#endif
