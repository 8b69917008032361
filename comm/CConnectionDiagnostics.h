// The connection test's results: one record per tested web service, kept for
// the display's connection screen.  The test run itself (its task, the name
// look-ups, pings and route traces, the captured console text) builds on
// this object.
#ifndef COMM_CCONNECTIONDIAGNOSTICS_H
#define COMM_CCONNECTIONDIAGNOSTICS_H

#include <stdint.h>

#include "comm/CTraceRoute.h"
#include "tx_api.h"

// The result of one service test.
struct ConnResult {
  char szName[110];     // "ORVN", "QWD" or "AU"
  int32_t nMaxTime;     // ms; 0 when no ping came back
  int32_t nMinTime;     // ms; 10000 when no ping came back
  int32_t nAvgTime;     // ms
  int32_t nSent;
  int32_t nReceived;
  uint8_t bUnresolved;  // the host name was not resolved
};

class CDisplay;

class CConnectionDiagnostics : public CTraceRoute {
 public:
  enum { kMaxResults = 3, kResultWait = 400 };

  explicit CConnectionDiagnostics(CDisplay* display = nullptr);
  ~CConnectionDiagnostics() override;

  // Copies result i under the mutex (at most 400 ticks' wait): 1, or 0 when
  // the mutex is not had or no such result exists yet.
  int GetResult(int i, ConnResult* out);
  // Appends a finished record (under the mutex); 0 when the list is full or
  // the mutex is not had.
  int AddResult(const ConnResult& result);
  // Empties the list (under the mutex).
  void ClearResults();

  TX_THREAD m_Thread;
  uint8_t m_bFirstStart;
  ConnResult m_Results[kMaxResults];
  int32_t m_nResults;
  TX_MUTEX m_Mutex;
  uint8_t m_bGatewayTested;
  uint8_t m_bDnsTested;
  CDisplay* m_pDisplay;

 private:
  bool Take();
  uint8_t m_bMutexCreated;
};

#endif
