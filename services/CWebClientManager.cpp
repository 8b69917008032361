/*
 * Sets up and starts the web-service clients according to their switches, and passes the
 * controller's identity and content URL on to them. Initialize does the one-time set-up and
 * StartServices later runs the same clients. The switches must be set before Initialize, because
 * StartServices looks only at the switch and not at whether set-up took place.
 */
#include "services/CWebClientManager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "comm/tcp_client.h"
#include "peripherals/CPeripheral.h"

namespace {
const unsigned kDiagStackSize = 0x4000;
}  // namespace

// The pending flags start at 1, meaning set-up is still to be done; each Init method clears its
// own.
CWebClientManager::CWebClientManager()
    : m_nActivityTime(0), m_bQWDEnabled(0), m_bPollClientEnabled(0), m_bSchedClientEnabled(0), m_bAutoUpdateEnabled(0),
      m_nWebDebugMask(0), m_bDiagMutexPending(1), m_bAutoUpdaterInitPending(1),
      m_bOrvantisInitPending(1), m_bQWDInitPending(1)
{
    memset(m_szGuid, 0, sizeof m_szGuid);
    memset(m_szContentUrl, 0, sizeof m_szContentUrl);
}

void CWebClientManager::SetGuid(const char* guid)
{
    if (!guid)
        return;
    m_AutoUpdateContext.UseDataCollectorId(guid);
    m_OrvnWsClient.m_PlayerAppLayer.SetPlayerId(guid);
    m_OrvnWsClient.m_AlertAppLayer.SetPlayerId(guid);
    m_OrvnWsClient.m_Notifications.SetPlayerId(guid);
    m_DiagClient.SetGUID(guid);
    // The clients receive the whole text, while the copy here is cut to 49 characters. guid must
    // not point into m_szGuid, which is cleared before the copy is made.
    memset(m_szGuid, 0, sizeof m_szGuid);
    snprintf(m_szGuid, sizeof m_szGuid, "%s", guid);
}

void CWebClientManager::Initialize()
{
    if (m_bQWDEnabled)
        Init_QWD_Services();
    if (m_bAutoUpdateEnabled)
        Init_AutoUpdater_Services();
    if (m_bSchedClientEnabled)
        Init_Orvantis_Services();
    else
        m_OrvnWsClient.m_PlayerAppLayer.CreateTask();  // the management task runs without the service
    // The time client depends on no service switch here and is run already at this stage, not in
    // StartServices.
    Init_SNTP_Services();
}

void CWebClientManager::StartServices()
{
    if (m_bQWDEnabled)
        Start_QWD_Services();
    if (m_bAutoUpdateEnabled)
        Start_AutoUpdater_Services();
    if (m_bSchedClientEnabled)
        Start_Orvantis_Services();
}

void CWebClientManager::Init_DiagHttp_Mutex()
{
    if (!m_bDiagMutexPending)
        return;
    // A ThreadX mutex must not be created again while it exists, so the flag drops before the
    // creation and later calls return early.
    m_bDiagMutexPending = 0;
    tx_mutex_create(&http_mutex, const_cast<CHAR*>("http mutex"), TX_NO_INHERIT);
}

// The diagnostics client: its lock, a 16 KB stack from the heap, then its
// kernel objects (the thread waits for StartServices).
void CWebClientManager::Init_QWD_Services()
{
    if (!m_bQWDInitPending)
        return;
    // Without this flag a second call would allocate another stack and initialize the client
    // again.
    m_bQWDInitPending = 0;
    Init_DiagHttp_Mutex();
    m_DiagClient.SetMemArea(new (std::nothrow) unsigned char[kDiagStackSize]);
    m_DiagClient.Initialize(nullptr, nullptr);
}

void CWebClientManager::Start_QWD_Services()
{
    m_DiagClient.Run();
}

void CWebClientManager::Init_Orvantis_Services()
{
    if (!m_bOrvantisInitPending)
        return;
    m_bOrvantisInitPending = 0;
    m_OrvnWsClient.Initialize();
}

void CWebClientManager::Start_Orvantis_Services()
{
    m_OrvnWsClient.Run();
}

void CWebClientManager::Init_AutoUpdater_Services()
{
    if (!m_bAutoUpdaterInitPending)
        return;
    m_bAutoUpdaterInitPending = 0;
    m_AutoUpdateHandler.Initialize();
}

void CWebClientManager::Start_AutoUpdater_Services()
{
    m_AutoUpdateHandler.Run();
}

void CWebClientManager::Init_SNTP_Services()
{
    CClock& clock = g_Peripheral.m_Clock;
    // An empty server name counts as not configured, so its first character is enough to test.
    if (clock.m_bSntpEnabled && clock.m_szPrimaryServer[0])
        clock.m_SntpClient.Run();
}

void CWebClientManager::EnableQWDServices(bool on)
{
    m_bQWDEnabled = on ? 1 : 0;
    // The client holds its own copy of the switch, so changing m_bQWDEnabled directly would leave
    // the two out of step.
    m_DiagClient.m_bEnabled = m_bQWDEnabled;
}

// The ports and the timeout are held by the TCP client module; these methods pass values through
// and keep no copy here.
void CWebClientManager::SetLowPort(unsigned long port) { tcp_client_set_port_low(port); }
void CWebClientManager::SetHighPort(unsigned long port) { tcp_client_set_port_high(port); }
unsigned long CWebClientManager::GetLowPort() { return tcp_client_get_port_low(); }
unsigned long CWebClientManager::GetHighPort() { return tcp_client_get_port_high(); }
void CWebClientManager::SetHttpTimeout(unsigned long seconds) { tcp_client_set_timeout(seconds); }
unsigned long CWebClientManager::GetHttpTimeout() { return tcp_client_get_timeout(); }

void CWebClientManager::SetContentUrl(const char* url)
{
    if (!url)
        return;
    m_OrvnWsClient.m_PlayerAppLayer.SetServiceURL(url);
    m_OrvnWsClient.m_AlertAppLayer.SetURL(url);
    // As with the identity, only the local copy is limited, here to 249 characters, and url must
    // not point into it.
    memset(m_szContentUrl, 0, sizeof m_szContentUrl);
    snprintf(m_szContentUrl, sizeof m_szContentUrl, "%s", url);
}

