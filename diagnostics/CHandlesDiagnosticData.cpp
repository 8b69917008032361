#include "diagnostics/CHandlesDiagnosticData.h"

#include <cstring>

CHandlesDiagnosticData::CHandlesDiagnosticData() : m_bModuleLink(0), m_nTargetTemperature(34), m_nSpare(0)
{
    memset(m_PortTemps, 0, sizeof m_PortTemps);
    memset(&m_SignTemps, 0, sizeof m_SignTemps);
    memset(m_TargetCounters, 0, sizeof m_TargetCounters);
}

CHandlesDiagnosticData::~CHandlesDiagnosticData() {}
