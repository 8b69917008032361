// The auto-update client's thread, timer and working pass, its address
// look-up and its console report.
#include "services/CAutoUpdateHttpHandler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <ctime>

#include "comm/CR7Enet.h"
#include "comm/ip_printf.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CAutoUpdateHttpContext.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/ServiceHosts.h"
#include "system/buffs.h"

// The object that receives the TCP client's data. The constructor sets it, so the handler built
// last is the one served.
CAutoUpdateHttpHandler* ptrAutoUpdateHttpHandler = nullptr;

namespace {
const uint32_t kStackSize = 16384;
const ULONG kPassSleep = 1000;    // ticks between passes
const ULONG kTimerPeriod = 3000;  // ticks: the countdown falls by 30 seconds
}  // namespace

// Starts with the security initialisation due and the first pass free of any wait. Thread, timer,
// event flags and TCP client are only zeroed here; the two Initialize methods set them up.
CAutoUpdateHttpHandler::CAutoUpdateHttpHandler()
    : m_pContext(nullptr), m_bInitialized(0), m_nPollCountdown(0), m_nBytesReceived(0), m_bFileOnCard(0),
      m_pImage(nullptr), m_bImageReady(0), m_bSigningOn(0), m_bSecurityInitDue(1), m_bSessionRestart(1),
      m_nContentLength(0), m_nHeaderLength(0), m_nRequestBodyLength(0), m_nBodyGathered(0), m_bDownloading(0),
      m_nFirmwareIndex(kUnidentified), m_bFirstPass(true), m_bReplyRefused(false), m_bReplyVerified(0), m_bFlagsCreated(false), m_bTransportReady(false),
      m_pStack(nullptr)
{
    std::memset(&m_Thread, 0, sizeof m_Thread);
    std::memset(&m_Timer, 0, sizeof m_Timer);
    std::memset(&m_ReplyFlags, 0, sizeof m_ReplyFlags);
    std::memset(&m_TcpClient, 0, sizeof m_TcpClient);
    std::memset(&m_WorkingFolder, 0, sizeof m_WorkingFolder);
    std::snprintf(m_szAuthorization, sizeof m_szAuthorization, "%s", R7_DEFAULT_SESSION_TOKEN);
    m_szSignature[0] = '\0';
    m_szRequest[0] = '\0';
    m_szRequestBody[0] = '\0';
    std::memset(m_ReplyBody, 0, sizeof m_ReplyBody);
    std::memset(m_szReplyHeader, 0, sizeof m_szReplyHeader);
    m_szChunkHash[0] = '\0';
    m_szImageHash[0] = '\0';
    m_szImageName[0] = '\0';
    ptrAutoUpdateHttpHandler = this;
}

CAutoUpdateHttpHandler::~CAutoUpdateHttpHandler()
{
    // Another handler may have taken the pointer since; it then stays.
    if (ptrAutoUpdateHttpHandler == this)
        ptrAutoUpdateHttpHandler = nullptr;
}

// Creates the thread and the timer at rest: Run releases the thread, and the thread starts the
// timer. If the running firmware cannot be identified, auto-update is switched off in
// g_WebClientManager and the result is 0.
int CAutoUpdateHttpHandler::Initialize()
{
    if (!m_pStack)
        m_pStack = new (std::nothrow) unsigned char[kStackSize];
    if (!m_pStack)
        return 0;
    // The object travels as the entry argument, so it must outlive the thread. Priority and
    // preemption threshold are both 19, which in ThreadX means no special threshold.
    if (tx_thread_create(&m_Thread, const_cast<CHAR*>("AU WebServices Task"), AutoUpdaterThreadFunction,
                         reinterpret_cast<ULONG_PTR>(this), m_pStack, kStackSize, 19, 19, TX_NO_TIME_SLICE,
                         TX_DONT_START) != TX_SUCCESS)
        return 0;
    if (tx_timer_create(&m_Timer, const_cast<CHAR*>("AU WS Timer"), AutoUpdaterTimerFunction,
                        reinterpret_cast<ULONG_PTR>(this), kTimerPeriod, kTimerPeriod, TX_NO_ACTIVATE) != TX_SUCCESS)
        return 0;
    if (SetFirmwareUsed())
        return 1;
    g_WebClientManager.m_bAutoUpdateEnabled = 0;
    return 0;
}

void CAutoUpdateHttpHandler::Run()
{
    tx_thread_resume(&m_Thread);
}

void CAutoUpdateHttpHandler::AutoUpdaterThreadFunction(ULONG_PTR argument)
{
    reinterpret_cast<CAutoUpdateHttpHandler*>(argument)->RunThread();
}

void CAutoUpdateHttpHandler::AutoUpdaterTimerFunction(ULONG_PTR argument)
{
    reinterpret_cast<CAutoUpdateHttpHandler*>(argument)->TaskTiming();
}

// Never returns. The timer starts here, so the countdown does not run before the thread does.
void CAutoUpdateHttpHandler::RunThread()
{
    tx_timer_activate(&m_Timer);
    for (;;) {
        tx_thread_sleep(kPassSleep);
        Task(g_WebClientManager.m_AutoUpdateContext);
    }
}

// Each expiry takes off 30 seconds, which has to agree with kTimerPeriod. An interval of 100 runs
// 70, 40, 10, -20 and is over after four expiries, so Task tests for more than 0, not for 0
// exactly.
void CAutoUpdateHttpHandler::TaskTiming()
{
    if (m_nPollCountdown > 0)
        m_nPollCountdown -= 30;
}

// Does nothing once it has succeeded. After a failure Task calls it again on a later working pass.
int CAutoUpdateHttpHandler::Initialize(CAutoUpdateHttpContext& context)
{
    if (m_bInitialized)
        return 1;
    // Set before the interface is initialised, because ResolveAddress reads it there; a failure
    // takes it back.
    m_pContext = &context;
    if (!InitializeHttpInterface()) {
        m_pContext = nullptr;
        return 0;
    }
    m_bInitialized = 1;
    return 1;
}

// Each step has its own flag, so a repeat after failed event flags does not initialise the TCP
// client a second time. The address step's result does not decide success.
int CAutoUpdateHttpHandler::InitializeHttpInterface()
{
    if (!m_bTransportReady) {
        tcp_client_initialize(&m_TcpClient, &g_Enet.m_Ip, &g_Enet.m_MainPool, HandleHttpResponse);
        m_bTransportReady = true;
    }
    if (!m_bFlagsCreated) {
        if (tx_event_flags_create(&m_ReplyFlags, const_cast<CHAR*>("AutoUpdate Http Handler Event Flags")) !=
            TX_SUCCESS)
            return 0;
        m_bFlagsCreated = true;
    }
    ResolveAddress();
    return 1;
}

// Gives the TCP client the context's address and port. Returns 0 and leaves the client as it is
// without a context or when UseDNS says no.
int CAutoUpdateHttpHandler::ResolveAddress()
{
    if (!m_pContext || !m_pContext->UseDNS())
        return 0;
    tcp_client_configure(&m_TcpClient, m_pContext->GetServerIPAddress(), uint32_t(m_pContext->m_nPort));
    return 1;
}

// One pass of the thread. Once the countdown is over it initialises what is still due, polls, and
// ends there unless an update is pending. Otherwise it downloads the image, polls again and
// commits it. A failed step adds to its counter in the metrics.
void CAutoUpdateHttpHandler::Task(CAutoUpdateHttpContext& context)
{
    CClock& clock = g_Peripheral.m_Clock;
    // Noted before the countdown is tested, so it also moves on in passes that only wait.
    if (m_pContext)
        m_pContext->m_Metrics.m_nLastActivity = uint32_t(clock.GetGMTime(false));
    if (m_bFirstPass) {
        m_bFirstPass = false;
        m_nPollCountdown = 0;
    } else if (m_nPollCountdown > 0) {
        return;
    }
    CAutoUpdateHttpMetrics& metrics = context.m_Metrics;
    // Whatever step ends the pass, the next one comes a poll interval later.
    struct Countdown {
        // The interval is read when the pass ends, so a value the poll has just brought applies to
        // the very next wait.
        CAutoUpdateHttpHandler& h;
        CAutoUpdateHttpMetrics& m;
        ~Countdown() { h.m_nPollCountdown = int32_t(m.m_nPollInterval); }
    } countdown{*this, metrics};

    // The result is not needed: while uninitialised, the request methods return 0 and their errors
    // are counted below.
    if (!m_bInitialized)
        Initialize(context);
    // Stays due until it succeeds; the poll goes ahead either way.
    if (m_bSecurityInitDue) {
        if (DoHttpSecurityInit())
            m_bSecurityInitDue = 0;
        else
            ++metrics.m_nSecurityErrors;
    }
    if (m_bSigningOn && m_bSessionRestart)
        m_bSessionRestart = 0;
    auto polled = [&]() {
        metrics.m_nLastPoll = uint32_t(clock.GetGMTime(false));
        int32_t minutes = 0;
        // The setting is in minutes, the interval in seconds: 5 becomes 300. Clearing the flag
        // keeps the same setting from being applied twice.
        if (m_Request.GotCltPollInterval(&minutes)) {
            metrics.UsePollInterval(uint32_t(minutes) * 60);
            m_Request.m_bPollIntervalChanged = 0;
        }
    };
    if (!DoHttpPoll(true)) {
        ++metrics.m_nPollErrors;
        metrics.UsePollInterval(300);
        // Forgets the last setting. If the service had set 10 minutes and sends 10 again after
        // this failure, it counts as a change and replaces the 300 seconds; without the 0 it would
        // go unnoticed. The flag is cleared because the 0 itself is no setting to apply.
        m_Request.UseCltPollInterval(0);
        m_Request.m_bPollIntervalChanged = 0;
        return;
    }
    polled();
    if (!m_Schedules.CheckForFirmwareUpdateRequestPending()) {
        // While an update is assigned, the files in DOWNLOADS are kept for it.
        if (!m_Schedules.m_Entry.m_bAssigned)
            ClearDirectory("DOWNLOADS");
        return;
    }
    m_Schedules.m_Entry.m_bAssigned = 0;
    char name[64];
    m_Request.GetFileHashName(name);
    if (!DoHttpGetFile(name)) {
        ++metrics.m_nDownloadErrors;
        return;
    }
    // The service must still answer before the image is committed. If it does not, the image is
    // given up and its pointer cleared before PutBuffer1.
    if (!DoHttpPoll(false)) {
        ++metrics.m_nPollErrors;
        m_pImage = nullptr;
        m_bImageReady = 0;
        PutBuffer1();
        return;
    }
    polled();
    if (m_bImageReady && !DoCommitFile()) {
        ++metrics.m_nCommitErrors;
        // The file is removed only if the download went to the card, the card is ready and
        // DOWNLOADS could be selected.
        if (m_bFileOnCard && g_SystemManager.IsCardReady() && SetDirectory("DOWNLOADS") == 0) {
            RemoveFile(name);
            ip_printf("REMOVED FILE\r\n");
        }
    }
}

void CAutoUpdateHttpHandler::PrintDetails()
{
    if (!g_WebClientManager.m_bAutoUpdateEnabled)
        return;
    CAutoUpdateHttpContext& context = g_WebClientManager.m_AutoUpdateContext;
    CAutoUpdateHttpMetrics& metrics = context.m_Metrics;
    CClock& clock = g_Peripheral.m_Clock;
    auto stamp = [&](const char* label, uint32_t gmt) {
        struct tm t;
        std::memset(&t, 0, sizeof t);
        // The zone offset is in minutes and may be negative, hence the signed 64-bit sum: 1000000
        // with an offset of -300 gives 1000000 - 18000 = 982000.
        clock.ConvertSecondsToStruct(uint32_t(int64_t(gmt) + int64_t(clock.GetTimeZoneOffset()) * 60), &t);
        mon_printf("%s = %d:%d:%d %d/%d/%d\n\r", label, t.tm_hour, t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday,
                   t.tm_year + 1900);
    };
    mon_printf("\n\r***********AutoUpdater Details***********\n\r");
    stamp("Last Activity", metrics.m_nLastActivity);
    stamp("Last Poll", metrics.m_nLastPoll);
    mon_printf("Poll Interval - %d\n\r", int(metrics.m_nPollInterval));
    mon_printf("Poll Error Counter = %d\n\r", int(metrics.m_nPollErrors));
    mon_printf("Security Error Counter = %d\n\r", int(metrics.m_nSecurityErrors));
    mon_printf("File dwnld Error Counter = %d\n\r", int(metrics.m_nDownloadErrors));
    mon_printf("Avid update Error Counter = %d\n\r", int(metrics.m_nCommitErrors));
    if (m_bDownloading) {
        mon_printf("File Name = %s\n\r", m_Request.m_szFileName);
        mon_printf("File Hash = %s\n\r", m_Request.m_szFileHash);
        mon_printf("File Size = %d\n\r", int(m_Request.m_nFileSize));
        mon_printf("Bytes Received = %d\n\r", int(m_nBytesReceived));
    }
}
