/*
 * Runs the connection test in a ThreadX task of its own and keeps a short result list for other
 * tasks. Start creates the task or restarts a finished one. Thread then takes the services in turn
 * through TestService, which hands a copy of the URL to TestURL for look-up, pings and route trace
 * and stores the record through AddResult. The mutex is held for the whole run, so GetResult waits
 * and then gives up while a test is going on.
 */
#include "comm/CConnectionDiagnostics.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/CMonitorAppLayer.h"
#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"

namespace {

const char kCaptureFile[] = "CONN_DIAG.TXT";
// Start value of the minimum search; it stays in the record when no ping comes back.
const int32_t kNoMinimum = 10000;

// Byte i of an address, the highest first: 0x01020304 gives 1, 2, 3 and 4 for i from 0 to 3.
unsigned Byte(unsigned long address, int i) { return static_cast<unsigned>(address >> (24 - 8 * i)) & 0xFFu; }

}  // namespace

CConnectionDiagnostics::CConnectionDiagnostics(CDisplay* display)
    : m_Thread(), m_bFirstStart(1), m_Results(), m_nResults(0), m_Mutex(), m_bGatewayTested(0), m_bDnsTested(0),
      m_pDisplay(display), m_bMutexCreated(0), m_pStack(nullptr)
{
}

CConnectionDiagnostics::~CConnectionDiagnostics()
{
    m_nResults = 0;
    free(m_pStack);
}

bool CConnectionDiagnostics::MakeMutex()
{
    // The object is built before the kernel runs: the mutex comes with the
    // first use.
    if (!m_bMutexCreated) {
        // TX_INHERIT lends the holder the priority of a more urgent waiter, so tasks in between
        // cannot hold up a reader during a run.
        if (tx_mutex_create(&m_Mutex, const_cast<CHAR*>("Connection Diagnostics MUTEX"), TX_INHERIT) != TX_SUCCESS)
            return false;
        // Set after success only, so a failed creation is tried again at the next call.
        m_bMutexCreated = 1;
    }
    return true;
}

void CConnectionDiagnostics::Start()
{
    if (m_bFirstStart) {
        m_pStack = malloc(kStackSize);
        // TX_AUTO_START makes the new task ready at once. A restart needs a resume instead,
        // because tx_thread_reset leaves the task suspended.
        const UINT status =
            m_pStack ? tx_thread_create(&m_Thread, const_cast<CHAR*>("Connection Diagnostics Task"),
                                        ConnectionDiagThreadProc, reinterpret_cast<ULONG_PTR>(this), m_pStack,
                                        kStackSize, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START)
                     : static_cast<UINT>(TX_SIZE_ERROR);
        if (status != TX_SUCCESS)
            mon_printf("Failed to start connection diag task\n");
        MakeMutex();
        m_bFirstStart = 0;
        return;
    }
    // Only a finished run can be reset; one still going on is left alone.
    if (tx_thread_reset(&m_Thread) == TX_SUCCESS)
        tx_thread_resume(&m_Thread);
}

VOID CConnectionDiagnostics::ConnectionDiagThreadProc(ULONG_PTR object)
{
    // The kernel passes one integer to the entry function, so the object's address travels in it.
    reinterpret_cast<CConnectionDiagnostics*>(object)->Thread();
}

int CConnectionDiagnostics::GetResult(int i, ConnResult* out)
{
    if (!MakeMutex() || tx_mutex_get(&m_Mutex, kResultWait) != TX_SUCCESS)
        return 0;
    // The range is checked under the mutex because a new run sets m_nResults back to 0.
    if (i < 0 || i >= m_nResults || !out) {
        tx_mutex_put(&m_Mutex);
        return 0;
    }
    memcpy(out, &m_Results[i], sizeof *out);
    tx_mutex_put(&m_Mutex);
    return 1;
}

int CConnectionDiagnostics::AddResult(const ConnResult& result)
{
    // Thread already holds the mutex when it gets here. A ThreadX mutex can be taken again by its
    // owner and counts the gets, so the put below leaves the list locked for the rest of the run.
    if (!MakeMutex() || tx_mutex_get(&m_Mutex, kResultWait) != TX_SUCCESS)
        return 0;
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

void CConnectionDiagnostics::Thread()
{
    if (!MakeMutex() || tx_mutex_get(&m_Mutex, kResultWait) != TX_SUCCESS)
        return;
    m_bDnsTested = 0;
    m_bGatewayTested = 0;
    m_nResults = 0;
    EnableFileRedirect(kCaptureFile, kCaptureSize);

    CClock& clock = g_Peripheral.m_Clock;
    struct tm now;
    memset(&now, 0, sizeof now);
    clock.ConvertSecondsToStruct(clock.GetLocalTime(false), &now);
    mon_printf("Current Time = %d:%d:%d %d/%d/%d\n\r", now.tm_hour, now.tm_min, now.tm_sec, now.tm_mon + 1,
               now.tm_mday, now.tm_year + 1900);

    CWebClientManager& web = g_WebClientManager;
    TestService("ORVN", web.m_bSchedClientEnabled != 0, web.m_szContentUrl, "Orvantis connection problem\n",
                "Orvantis client disabled\n");
    TestService("QWD", web.m_bQWDEnabled != 0, web.m_DiagClient.m_szServerURL, "QWD connection problem\n",
                "QWD client disabled\n");
    TestService("AU", web.m_bAutoUpdateEnabled != 0, web.m_AutoUpdateContext.GetServerURL(),
                "AU connection problem\n", "AU client disabled\n");

    // The capture ends before the mutex is released, so a task that gets the mutex after a run
    // finds both the records and the capture finished.
    EndFileRedirect();
    tx_mutex_put(&m_Mutex);
}

void CConnectionDiagnostics::TestService(const char* name, bool enabled, const char* url, const char* problem,
                                         const char* disabled)
{
    // A disabled service adds no record, so an index is not tied to a service: with the first one
    // disabled, the second takes index 0. Readers must go by szName.
    if (!enabled) {
        mon_printf("%s", disabled);
        return;
    }
    ConnResult result;
    memset(&result, 0, sizeof result);
    strncpy(result.szName, name, sizeof result.szName - 1);
    // The URL is copied: the look-ups and pings take long, and its owner
    // may change it meanwhile.
    char copy[256];
    strncpy(copy, url ? url : "", sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    if (TestURL(copy, &result))
        mon_printf("%s", problem);
    // Failed tests are stored too; an empty URL leaves a record with the name and zero counts.
    AddResult(result);
}

int CConnectionDiagnostics::TestURL(char* url, ConnResult* result)
{
    char host[kHostSize];
    memset(host, 0, sizeof host);
    // GetHost writes no terminator. The zeroed buffer and the limit of kHostSize - 1 provide it.
    if (!GetHost(url, host, kHostSize - 1))
        return 1;
    mon_printf(" \rTesting Host:%s\n", host);
    const unsigned long address = GetServerAddress(host);
    if (address == 0) {
        mon_printf("Unable to resolve host:%s\n", host);
        TestDNS();
        TestGtwy();
        result->bUnresolved = 1;
        return 1;
    }
    Diag_Ping(address, kPings, result);
    if (result->nReceived == 0)
        TestGtwy();
    // The route is traced even when no ping was answered, to show how far packets get.
    TraceRoute(address, 1);
    return result->nReceived == 0 ? 1 : 0;
}

int CConnectionDiagnostics::GetHost(char* url, char* host, int max)
{
    const size_t length = strlen(url);
    const size_t n = length < static_cast<size_t>(max) ? length : static_cast<size_t>(max);
    if (n == 0) {
        mon_printf("Unable to parse host from url\n\r");
        mon_printf("Resource = %s\n\r", url);
        return 0;
    }
    const size_t skip = (strncmp(url, "http://", 7) == 0 || strncmp(url, "HTTP://", 7) == 0) ? 7 : 0;
    size_t out = 0;
    for (size_t i = skip; i < n && url[i] != '/'; ++i)
        host[out++] = url[i];
    return 1;
}

int CConnectionDiagnostics::TestDNS()
{
    if (m_bDnsTested)
        return 1;
    mon_printf(" \rTesting DNS Servers\n");
    for (int i = 0; i < kDnsServers; ++i) {
        const unsigned long server = g_Enet.GetNetx_DNS_Server(i);
        if (server == 0) {
            if (i == 0)
                mon_printf("No DNS servers configured\n");
            // The first zero entry ends the list; later entries are not looked at.
            break;
        }
        mon_printf("DNS Server: %d\n", i);
        ConnResult scratch;
        memset(&scratch, 0, sizeof scratch);
        Diag_Ping(server, kHelperPings, &scratch);
    }
    m_bDnsTested = 1;
    return 1;
}

int CConnectionDiagnostics::TestGtwy()
{
    if (m_bGatewayTested)
        return 1;
    mon_printf(" \rTesting Gateway\n");
    ConnResult scratch;
    memset(&scratch, 0, sizeof scratch);
    Diag_Ping(g_Enet.m_nGateway, kHelperPings, &scratch);
    m_bGatewayTested = 1;
    return 1;
}

void CConnectionDiagnostics::Diag_Ping(unsigned long address, int count, ConnResult* result)
{
    // At least one ping, which also keeps the loss percentage from dividing by zero.
    if (count < 1)
        count = 1;
    result->nSent = count;
    result->nReceived = 0;
    result->nAvgTime = 0;
    int32_t minimum = kNoMinimum, maximum = 0, sum = 0;
    for (int i = 0; i < count; ++i) {
        int time = 0;
        if (Ping(address, 1, &time) == 0) {
            sum += time;
            ++result->nReceived;
            if (time < minimum)
                minimum = time;
            if (time > maximum)
                maximum = time;
        }
    }
    result->nMinTime = minimum;
    result->nMaxTime = maximum;
    // Whole milliseconds, rounded down: replies of 10, 11 and 13 ms give 34 / 3 = 11. Without a
    // reply the average stays 0.
    if (result->nReceived > 0)
        result->nAvgTime = sum / result->nReceived;
    const int32_t lost = result->nSent - result->nReceived;
    mon_printf("\n\rPing statistics for [%u.%u.%u.%u]:\n\r", Byte(address, 0), Byte(address, 1), Byte(address, 2),
               Byte(address, 3));
    // Multiplied before dividing to keep the percentage: 5 sent and 3 received give 2 * 100 / 5 =
    // 40.
    mon_printf("    Sent = %d, Received = %d, Lost = %d (%d%% loss)\n\r", static_cast<int>(result->nSent),
               static_cast<int>(result->nReceived), static_cast<int>(lost),
               static_cast<int>(lost * 100 / result->nSent));
    mon_printf("Round Trip Times:\n\r");
    mon_printf("    Min = %dms, Max = %dms, Average = %dms\n\r", static_cast<int>(minimum), static_cast<int>(maximum),
               static_cast<int>(result->nAvgTime));
}
