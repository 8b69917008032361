#include "comm/CConnectionDiagnostics.h"

#include <string.h>

CConnectionDiagnostics::CConnectionDiagnostics(CDisplay* display)
    : m_Thread(), m_bFirstStart(1), m_Results(), m_nResults(0), m_Mutex(), m_bGatewayTested(0), m_bDnsTested(0),
      m_pDisplay(display), m_bMutexCreated(0) {}

CConnectionDiagnostics::~CConnectionDiagnostics() { m_nResults = 0; }

bool CConnectionDiagnostics::Take() {
  // The mutex is made on first use: the object is built before the kernel runs.
  if (!m_bMutexCreated) {
    if (tx_mutex_create(&m_Mutex, const_cast<CHAR*>("Connection Diagnostics MUTEX"), TX_INHERIT) != TX_SUCCESS)
      return false;
    m_bMutexCreated = 1;
  }
  return tx_mutex_get(&m_Mutex, kResultWait) == TX_SUCCESS;
}

int CConnectionDiagnostics::GetResult(int i, ConnResult* out) {
  if (!Take()) return 0;
  if (i < 0 || i >= m_nResults || !out) {
    tx_mutex_put(&m_Mutex);
    return 0;
  }
  memcpy(out, &m_Results[i], sizeof *out);
  tx_mutex_put(&m_Mutex);
  return 1;
}

int CConnectionDiagnostics::AddResult(const ConnResult& result) {
  if (!Take()) return 0;
  int added = 0;
  if (m_nResults < kMaxResults) {
    m_Results[m_nResults] = result;
    m_Results[m_nResults].szName[sizeof result.szName - 1] = '\0';
    ++m_nResults;
    added = 1;
  }
  tx_mutex_put(&m_Mutex);
  return added;
}

void CConnectionDiagnostics::ClearResults() {
  if (!Take()) return;
  m_nResults = 0;
  tx_mutex_put(&m_Mutex);
}
