// The connection test: on request, checks whether the controller reaches the
// three web services it uses (content, diagnostics, auto-update).  Each
// enabled service's host is resolved, pinged five times and the route to it
// traced; a host that is not resolved brings a ping of the DNS servers and
// the gateway, a host that answers no ping one of the gateway (each once a
// run).  Everything printed on the monitor's console during the run is
// captured into "CONN_DIAG.TXT" of the flash file system, and one result
// record per tested service stays readable for the display's connection
// screen (test pattern 22), which starts the test.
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
  enum {
    kMaxResults = 3,
    kResultWait = 400,
    kStackSize = 2048,
    kPriority = 25,
    kHostSize = 40,
    kCaptureSize = 10000,
    kPings = 5,
    kHelperPings = 4,
    kDnsServers = 5,
  };

  explicit CConnectionDiagnostics(CDisplay* display = nullptr);
  ~CConnectionDiagnostics() override;

  // The first call creates the "Connection Diagnostics Task" (it runs once
  // the caller waits) and the mutex; a later call starts a new run when the
  // last one has finished and changes nothing while one goes on.
  void Start();
  // Copies result i under the mutex (at most 400 ticks' wait): 1, or 0 when
  // the mutex is not had (a run is going on) or no such result exists.
  int GetResult(int i, ConnResult* out);
  // Appends a finished record (under the mutex); 0 when the list is full or
  // the mutex is not had.
  int AddResult(const ConnResult& result);

  static VOID ConnectionDiagThreadProc(ULONG_PTR object);
  // One run: the time line, the three services, the captured file.
  void Thread();
  // One service: 1 when its host was not resolved or answered no ping.
  int TestURL(char* url, ConnResult* result);
  // The host of a URL (after "http://" or "HTTP://", up to the first '/')
  // from its first max characters; 0 for an empty URL.
  int GetHost(char* url, char* host, int max);
  // The DNS servers and the gateway, each pinged four times, once a run.
  int TestDNS();
  int TestGtwy();
  // count pings with their statistics into result and on the console.
  void Diag_Ping(unsigned long address, int count, ConnResult* result);

  TX_THREAD m_Thread;
  uint8_t m_bFirstStart;
  ConnResult m_Results[kMaxResults];
  int32_t m_nResults;
  TX_MUTEX m_Mutex;
  uint8_t m_bGatewayTested;
  uint8_t m_bDnsTested;
  CDisplay* m_pDisplay;

 private:
  // "Connection Diagnostics MUTEX", made at its first use.
  bool MakeMutex();
  // One service by name: tested (and its record kept) when enabled.
  void TestService(const char* name, bool enabled, const char* url, const char* problem, const char* disabled);

  uint8_t m_bMutexCreated;
  void* m_pStack;
};

#endif
