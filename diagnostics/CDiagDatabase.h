// Display-driver diagnostics database of the module architecture, with the
// display status.
#ifndef DIAGNOSTICS_CDIAGDATABASE_H
#define DIAGNOSTICS_CDIAGDATABASE_H

#include <cstdint>

#include "diagnostics/CDisplayStatus.h"

struct _WEXO4_SIGN_CONFIG;
struct CDDRecord;

class CDiagDatabase {
public:
    CDiagDatabase();
    virtual ~CDiagDatabase();

    int32_t m_nDisplayTemperature;  // degrees Fahrenheit
    CDisplayStatus m_DisplayStatus;
    uint16_t m_nRecords;
    uint16_t m_nModuleWidth;
    uint16_t m_nModuleHeight;
    CDDRecord* m_pRecords;
    _WEXO4_SIGN_CONFIG* m_pSignConfig;
    uint8_t m_nUnused;
    uint8_t m_bAutomaticEvaluation;
};

#endif
