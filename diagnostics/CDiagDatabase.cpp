#include "diagnostics/CDiagDatabase.h"

CDiagDatabase::CDiagDatabase()
    : m_nDisplayTemperature(0), m_nRecords(0), m_nModuleWidth(0), m_nModuleHeight(0), m_pRecords(nullptr),
      m_pSignConfig(nullptr), m_nUnused(0), m_bAutomaticEvaluation(0)
{
}

CDiagDatabase::~CDiagDatabase() {}
