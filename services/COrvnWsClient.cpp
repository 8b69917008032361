/*
 * Runs the content service's exchanges on one ThreadX thread. The timer callback only counts a
 * second and sets a flag; the thread wakes on it, CheckEvents turns elapsed seconds into a job
 * flag, and Task runs that job in the same pass. Results come back as change marks on the player
 * and alert layers, which the next CheckEvents reads. The layers are handed the same request area,
 * so their exchanges have to stay on this thread. Initialize must succeed before Run releases the
 * suspended thread.
 */
#include "services/COrvnWsClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <initializer_list>
#include <new>

#include "comm/ip_printf.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"

namespace {
const ULONG kStackSize = 0x4000;
// Ticks between timer expirations. Every expiration is counted as one second, so this has to match
// the system tick rate.
const ULONG kTimerTicks = 100;

bool Traced()
{
    return (g_WebClientManager.m_nWebDebugMask & 0x40) != 0;
}

// Tests without blocking and clears the flag in the same call. A flag set twice before it is taken
// yields one job.
bool TakeFlag(TX_EVENT_FLAGS_GROUP* group, ULONG flag)
{
    ULONG actual = 0;
    return tx_event_flags_get(group, flag, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS && (actual & flag);
}
}  // namespace

// m_nStartCount begins at -1 so that the first run of the thread makes it 0; later values are the
// number of restarts.
COrvnWsClient::COrvnWsClient()
    : m_WakeFlags(), m_Thread(), m_Timer(), m_TimerFlags(), m_nSeconds(0), m_nStartCount(-1), m_nLastPollTime(0),
      m_ScheduleFlags(), m_PollFlags(), m_bSecurity(1), m_bPollRequested(0), m_CurrentDirectory(),
      m_nPollInterval(10), m_nLastSeconds(0), m_nPollCounter(0), m_nAddressCounter(0), m_nRuntimeLogCounter(0),
      m_nErrorLogCounter(0), m_nAlertCounter(0), m_nCleanupCounter(0), m_nScheduleCounter(0), m_nDnsTimeToLive(3600),
      m_bLayersInitialized(0), m_nCurrentJob(0), m_JobStart(), m_bJobDone(0), m_pStack(nullptr), m_bCreated(0)
{
    memset(m_szMessage, 0, sizeof m_szMessage);
    memset(m_szStatus, 0, sizeof m_szStatus);
    m_pPollReply = static_cast<unsigned char*>(calloc(kAreaSize, 1));
    m_pRequestArea = static_cast<unsigned char*>(calloc(kAreaSize, 1));
    m_pReplyArea = static_cast<unsigned char*>(calloc(kAreaSize, 1));
    m_pChunkArea = static_cast<unsigned char*>(calloc(kChunkAreaSize, 1));
}

COrvnWsClient::~COrvnWsClient()
{
    if (m_bCreated) {
        // The timer goes first so it cannot fire into a dying object. ThreadX deletes only a
        // completed or terminated thread, hence the terminate, and the stack can be freed only
        // after that.
        tx_timer_delete(&m_Timer);
        tx_thread_terminate(&m_Thread);
        tx_thread_delete(&m_Thread);
    }
    free(m_pPollReply);
    free(m_pRequestArea);
    free(m_pReplyArea);
    free(m_pChunkArea);
    delete[] m_pStack;
}

int COrvnWsClient::Initialize()
{
    if (!m_pStack)
        m_pStack = new (std::nothrow) uint8_t[kStackSize];
    if (!m_pStack)
        return 0;
    // Created suspended because RunThread uses the timer and flag groups that are made further
    // down.
    if (tx_thread_create(&m_Thread, "Orvn WebServices Task", OrvnWSClientThreadProc, ULONG_PTR(this), m_pStack,
                         kStackSize, 20, 20, TX_NO_TIME_SLICE, TX_DONT_START) != TX_SUCCESS)
        return 0;
    if (tx_event_flags_create(&m_WakeFlags, "ORVN_WS_CLIENT_FLAGS") != TX_SUCCESS)
        return 0;
    // Left inactive: RunThread starts it once the layers are ready.
    if (tx_timer_create(&m_Timer, "Orvn WS Timer", OrvnWsClientTimerProc, ULONG_PTR(this), kTimerTicks, kTimerTicks,
                        TX_NO_ACTIVATE) != TX_SUCCESS)
        return 0;
    m_bCreated = 1;
    if (!CreateWebEvents())
        return 0;
    // Together with the kJobSchedule flag from CreateWebEvents, this makes the first timer second
    // run a schedule fetch before any counter has reached its interval.
    tx_event_flags_set(&m_WakeFlags, kWakeFlag, TX_OR);
    m_PlayerAppLayer.m_nPlayerState = 6;
    return 1;
}

int COrvnWsClient::CreateWebEvents()
{
    if (tx_event_flags_create(&m_ScheduleFlags, "Orvantis Schedule Event Flags") != TX_SUCCESS) {
        g_Log.AddEntry(11, const_cast<char*>("ORVN_Client schedule event flags error"), nullptr);
        return 0;
    }
    if (tx_event_flags_create(&m_PollFlags, "Orvantis Poll Event Flags") != TX_SUCCESS) {
        g_Log.AddEntry(11, const_cast<char*>("ORVN_Client_Timer_FLAGS poll flags failure"), nullptr);
        return 0;
    }
    if (tx_event_flags_create(&m_TimerFlags, "Web_Client_Timer_FLAGS") != TX_SUCCESS) {
        g_Log.AddEntry(11, const_cast<char*>("ORVN_Client_Timer_FLAGS error"), nullptr);
        return 0;
    }
    // The task's first job is a schedule fetch.
    tx_event_flags_set(&m_ScheduleFlags, kJobSchedule, TX_OR);
    return 1;
}

void COrvnWsClient::Run()
{
    tx_thread_resume(&m_Thread);
}

void COrvnWsClient::OrvnWSClientThreadProc(ULONG_PTR client)
{
    reinterpret_cast<COrvnWsClient*>(client)->RunThread();
}

void COrvnWsClient::OrvnWsClientTimerProc(ULONG_PTR client)
{
    reinterpret_cast<COrvnWsClient*>(client)->TimerTask();
}

// Runs in timer context, so it only counts and signals. During a long job several expirations
// merge into one flag, but m_nSeconds keeps the full count and CheckEvents catches up from it.
void COrvnWsClient::TimerTask()
{
    ++m_nSeconds;
    tx_event_flags_set(&m_TimerFlags, kSecondFlag, TX_OR);
}

void COrvnWsClient::RunThread()
{
    ++m_nStartCount;
    if (Traced())
        ip_printf("orvn ws task started\n\r");
    InitLayers();
    tx_timer_activate(&m_Timer);
    for (;;) {
        // Stamped before each wait, so the value grows old while a job blocks the thread.
        g_WebClientManager.m_nActivityTime = uint32_t(g_Peripheral.m_Clock.GetLocalTime(false));
        ULONG actual = 0;
        tx_event_flags_get(&m_TimerFlags, kSecondFlag, TX_OR_CLEAR, &actual, TX_WAIT_FOREVER);
        // Comes before the wake test so that a job raised now runs in this pass and not a second
        // later.
        CheckEvents();
        if (TakeFlag(&m_WakeFlags, kWakeFlag))
            Task();
    }
}

void COrvnWsClient::EnterContentFolder()
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // FileX keeps a local path per thread, so this must run on the task's own thread. Without the
    // clear, a thread already inside ORVANTIS would look for the name there and create a nested
    // folder.
    fx_directory_local_path_clear(media);
    if (fx_directory_name_test(media, const_cast<CHAR*>("ORVANTIS")) != FX_SUCCESS)
        fx_directory_create(media, const_cast<CHAR*>("ORVANTIS"));
    // FileX goes on using this path structure after the call, so it is a member and not a local.
    fx_directory_local_path_set(media, &m_CurrentDirectory, const_cast<CHAR*>("\\ORVANTIS"));
}

void COrvnWsClient::InitLayers()
{
    // RestartTask enters RunThread again, so the layers are initialized only at the first start,
    // while the reset below runs at every start.
    if (!m_bLayersInitialized) {
        EnterContentFolder();
        m_PlayerAppLayer.m_bPollReady = g_WebClientManager.m_bPollClientEnabled;
        m_PlayerAppLayer.LogCurrentContent();
        m_PlayerAppLayer.Initialize(m_pRequestArea, m_pReplyArea, m_pChunkArea);
        m_AlertAppLayer.Initialize(m_pRequestArea, m_pReplyArea);
        m_Notifications.InitializePollService(m_pRequestArea, m_pPollReply);
    }
    m_bLayersInitialized = 1;
    m_PlayerAppLayer.ResetOrvantisThread();
}

void COrvnWsClient::CheckEvents()
{
    // Unsigned subtraction stays right when m_nSeconds wraps. After a four-second job, 104 - 100
    // adds 4 to each of the counters.
    const uint32_t delta = m_nSeconds - m_nLastSeconds;
    m_nLastSeconds = m_nSeconds;
    for (uint32_t* counter : {&m_nPollCounter, &m_nAddressCounter, &m_nRuntimeLogCounter, &m_nErrorLogCounter,
                              &m_nAlertCounter, &m_nCleanupCounter, &m_nScheduleCounter})
        *counter += delta;
    if (Traced())
        ip_printf("check events - %d\n\r", int(delta));
    CZ9PlayerAppLayer& player = m_PlayerAppLayer;
    // The cleanup pass raises nothing else. Counters that are due stay due, and their jobs follow
    // in later passes.
    if (m_nCleanupCounter >= kCleanupInterval) {
        player.CreateEventFlags();
        tx_event_flags_set(&player.m_EventFlags, 0x4, TX_OR);
        m_nCleanupCounter = 0;
        return;
    }
    bool fetchAllowed = true;
    bool pollDue = false;
    if (player.m_bPollReady) {
        // With polling ready, time alone does not start a fetch: missing content allows one after
        // 900 seconds, otherwise a change mark is needed. While a fetch is allowed no poll is
        // raised, even if the fetch still waits for its interval below.
        fetchAllowed = player.m_bContentMissing ? m_nScheduleCounter >= kContentRetry : player.m_bScheduleChanged != 0;
        if (!fetchAllowed && g_WebClientManager.m_bPollClientEnabled && m_nPollCounter >= m_nPollInterval) {
            pollDue = true;
            if (Traced())
                ip_printf("Poll Ready\n\r");
        }
    }
    if (m_nAddressCounter >= m_nDnsTimeToLive) {
        m_Notifications.m_HttpLayer.m_bLookupRequired = 1;
        player.m_HttpLayer.m_bLookupRequired = 1;
        m_nAddressCounter = 0;
    }
    // A schedule the card had no room for is asked for again at the next
    // poll (without the poll client, once a poll interval), not at once.
    uint32_t fetchInterval = player.m_nPollInterval;
    // With a fetch interval of 4 and a poll interval of 10 the wait becomes 10; a fetch interval
    // of 60 stays 60.
    if (player.m_bScheduleNotStored && fetchInterval < m_nPollInterval)
        fetchInterval = m_nPollInterval;
    // The order of this chain is the priority: schedule, alerts, poll, run-time log, error log.
    // One branch is taken per pass; the others keep their counters and get their turn in a later
    // one.
    if (fetchAllowed && m_nScheduleCounter >= fetchInterval) {
        tx_event_flags_set(&m_ScheduleFlags, kJobSchedule, TX_OR);
        m_nScheduleCounter = 0;
        tx_event_flags_set(&m_WakeFlags, kWakeFlag, TX_OR);
        // Cleared as the job is raised. Task sets it again when the fetch fails, and the zeroed
        // counter then spaces the retry by a full interval.
        player.m_bScheduleChanged = 0;
    } else if (m_nAlertCounter >= m_AlertAppLayer.m_nRetryWait && m_AlertAppLayer.m_bAlertChanged) {
        // A change mark is not enough by itself: m_nRetryWait seconds must also have been counted
        // since an alert job was last raised.
        tx_event_flags_set(&m_ScheduleFlags, kJobAlerts, TX_OR);
        tx_event_flags_set(&m_WakeFlags, kWakeFlag, TX_OR);
        m_AlertAppLayer.m_bAlertChanged = 0;
        m_nAlertCounter = 0;
    } else if (pollDue) {
        // The poll needs a group of its own, since kPollFlag and kJobSchedule have the same bit
        // value.
        tx_event_flags_set(&m_PollFlags, kPollFlag, TX_OR);
        m_nPollCounter = 0;
        tx_event_flags_set(&m_WakeFlags, kWakeFlag, TX_OR);
    } else if (m_nRuntimeLogCounter >= player.m_nRuntimeLogInterval) {
        tx_event_flags_set(&m_ScheduleFlags, kJobRuntimeLog, TX_OR);
        m_nRuntimeLogCounter = 0;
        tx_event_flags_set(&m_WakeFlags, kWakeFlag, TX_OR);
    } else if (m_nErrorLogCounter >= player.m_nErrorLogInterval) {
        tx_event_flags_set(&m_ScheduleFlags, kJobErrorLog, TX_OR);
        m_nErrorLogCounter = 0;
        tx_event_flags_set(&m_WakeFlags, kWakeFlag, TX_OR);
    }
}

// Runs at most one job, trying the poll first and then the schedule flags in a fixed order. A job
// flag left set waits for the next wake flag.
void COrvnWsClient::Task()
{
    const bool traced = Traced();
    if (traced)
        ip_printf("Task\n\r");
    // Zero here together with the start time and m_nCurrentJob lets GetOrvnWsClientStatus show a
    // job that is still running.
    m_bJobDone = 0;
    g_Peripheral.m_Clock.GetLocalTime(&m_JobStart, false);
    CZ9PlayerAppLayer& player = m_PlayerAppLayer;
    if (TakeFlag(&m_PollFlags, kPollFlag)) {
        if (traced)
            ip_printf("Is Poll Initialized?\n\r");
        if (PollInitialized()) {
            m_nCurrentJob = 99;
            if (traced)
                ip_printf("Poll Event\n\r");
            OrvantisPoll();
        }
    } else {
        CHAR* current = nullptr;
        fx_directory_local_path_get(&g_FileSystem_SD.m_Media, &current);
        // An empty path fails the separator test, so current + 1 is not read past the terminator.
        // Any folder other than ORVANTIS itself, a subfolder included, leads back to it before the
        // job runs.
        if (!current || (current[0] != '\\' && current[0] != '/') || strcasecmp(current + 1, "ORVANTIS") != 0) {
            if (traced)
                ip_printf("Path = %s\n\r", current ? current : "");
            EnterContentFolder();
            if (traced)
                ip_printf("Set Path\n\r");
        }
        if (TakeFlag(&m_ScheduleFlags, kJobSchedule)) {
            m_nCurrentJob = 1;
            if (traced)
                ip_printf("Get Schedule Event\n\rGetSchedule\n\r");
            if (player.GetSchedule()) {
                if (traced)
                    ip_printf("GetSchedule Success\n\r");
                player.m_bScheduleChanged = 0;
                // Without the poll client, a successful fetch is the contact that updates the
                // last-poll time; otherwise OrvantisPoll does it.
                if (!g_WebClientManager.m_bPollClientEnabled)
                    m_nLastPollTime = uint32_t(g_Peripheral.m_Clock.GetGMTime(false));
            } else {
                // A failed fetch keeps the mark so that it is retried. For a schedule that could
                // not be stored the mark is dropped, because a pending mark would hold back the
                // poll that is to ask again.
                player.m_bScheduleChanged = player.m_bScheduleNotStored ? 0 : 1;
            }
        } else if (TakeFlag(&m_ScheduleFlags, kJobAlerts)) {
            m_nCurrentJob = 8;
            if (traced)
                ip_printf("Get alert schedule event\n\rget alert schedule\n\r");
            player.m_nPlayerState = m_AlertAppLayer.GetAlertsSchedule() ? 0 : 4;
        } else if (TakeFlag(&m_ScheduleFlags, kJobRuntimeLog)) {
            m_nCurrentJob = 2;
            if (traced)
                ip_printf("upload rt logs event\n\rRuntime Log Upload Event\n\r");
            player.UploadRunTimeLog();
        } else if (TakeFlag(&m_ScheduleFlags, kJobErrorLog)) {
            m_nCurrentJob = 4;
            if (traced)
                ip_printf("upload error logs event\n\rError Log Upload Event\n\r");
            player.UploadErrorLog();
        }
    }
    if (traced)
        ip_printf("Orvn Task complete\n\r");
    m_bJobDone = 1;
}

// Not a pure query: it also records that a poll was requested.
uint8_t COrvnWsClient::PollInitialized()
{
    m_bPollRequested = 1;
    return m_PlayerAppLayer.m_bPollReady;
}

void COrvnWsClient::OrvantisPoll()
{
    if (Traced())
        ip_printf("Orvantis Poll\r\n");
    CZ9PlayerAppLayer& player = m_PlayerAppLayer;
    const int32_t status = m_Notifications.PollForChangeFlags(player.m_nScheduleChangeFlag,
                                                              player.m_nPropertiesChangeFlag,
                                                              m_AlertAppLayer.m_nAlertChangeFlag);
    // A failed poll leaves the last-poll time and the change marks as they were; the next one is
    // raised after another interval.
    if (status != 0) {
        if (Traced()) {
            memset(m_szMessage, 0, sizeof m_szMessage);
            snprintf(m_szMessage, sizeof m_szMessage, "Poll Web Service Error = %d", int(status));
            player.LogError(12, 0, m_szMessage, "DataServices", "Poll Failed!");
            ip_printf("%s", m_szMessage);
        }
        return;
    }
    m_nLastPollTime = uint32_t(g_Peripheral.m_Clock.GetGMTime(false));
    // Marks are only raised here, so a poll without changes does not cancel one still pending. A
    // properties change leads to a schedule fetch as well.
    if (m_Notifications.m_bScheduleChanged || m_Notifications.m_bPropertiesChanged)
        player.m_bScheduleChanged = 1;
    if (m_Notifications.m_bAlertsChanged)
        m_AlertAppLayer.m_bAlertChanged = 1;
}

uint32_t COrvnWsClient::GetPollFrequency()
{
    if (g_WebClientManager.m_bPollClientEnabled)
        return m_nPollInterval;
    return m_PlayerAppLayer.m_nPollInterval;
}

// The text lives in a member buffer that the next call overwrites. tm_mon counts from 0 and
// tm_year from 1900, so 0 prints as 1 and 100 as 2000.
const char* COrvnWsClient::GetOrvnWsClientStatus()
{
    memset(m_szStatus, 0, sizeof m_szStatus);
    snprintf(m_szStatus, sizeof m_szStatus, "Cmd = %d; %d:%d:%d %d/%d/%d - Done - %d", int(m_nCurrentJob),
             m_JobStart.tm_hour, m_JobStart.tm_min, m_JobStart.tm_sec, m_JobStart.tm_mon + 1, m_JobStart.tm_mday,
             m_JobStart.tm_year + 1900, int(m_bJobDone));
    return m_szStatus;
}

void COrvnWsClient::SetGuid(const char* guid)
{
    m_PlayerAppLayer.SetPlayerId(guid);
    m_AlertAppLayer.SetPlayerId(guid);
    m_Notifications.SetPlayerId(guid);
}

// Call it from another thread: a thread that terminates itself never reaches the reset. The reset
// needs a terminated thread and leaves it suspended, hence the resume. Counters and pending job
// flags survive.
void COrvnWsClient::RestartTask()
{
    tx_thread_terminate(&m_Thread);
    tx_thread_reset(&m_Thread);
    tx_thread_resume(&m_Thread);
}
