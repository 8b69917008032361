// The diagnostics client's kernel objects, its thread's passes over the work
// requests of "DIAG_EVENT_FLAGS", the session start loop and the one-second
// timer that asks for polls and uploads.
#include <cstdio>
#include <cstring>

#include "comm/CR7Enet.h"
#include "comm/ip_printf.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CHttpDiagAppLayer.h"

namespace {
const ULONG kTimerTicks = 100;
const ULONG kStartLoopSleep = 100;
const uint32_t kAttemptEvery = 10;  // passes of the start loop before an attempt

// Clears the one flag it is asked for and leaves the others set, so each kind of work stays
// pending until Task reaches it. It does not wait: an unset flag gives false.
bool Take(TX_EVENT_FLAGS_GROUP& flags, ULONG flag)
{
    ULONG actual = 0;
    return tx_event_flags_get(&flags, flag, TX_AND_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS && (actual & flag);
}
}  // namespace

int CHttpDiagAppLayer::Initialize(NX_IP*, NX_PACKET_POOL*)
{
    if (m_bEnabled && !m_bObjectsCreated) {
        if (!m_pStack)
            return 0;
        // Created stopped, because the thread procedure waits on the event group that is created
        // only after it; Run resumes it later.
        if (tx_thread_create(&m_Thread, const_cast<CHAR*>("Diag HTTP Tasks"), DiagHttpThreadProc,
                             reinterpret_cast<ULONG_PTR>(this), m_pStack, kStackSize, 21, 21, TX_NO_TIME_SLICE,
                             TX_DONT_START) != TX_SUCCESS)
            return 0;
        if (tx_event_flags_create(&m_EventFlags, const_cast<CHAR*>("DIAG_EVENT_FLAGS")) != TX_SUCCESS)
            return 0;
        if (tx_timer_create(&m_Timer, const_cast<CHAR*>("Http Client Timer"), DiagTimerProc,
                            reinterpret_cast<ULONG_PTR>(this), kTimerTicks, kTimerTicks, TX_AUTO_ACTIVATE) !=
            TX_SUCCESS)
            return 0;
        m_bObjectsCreated = true;
        // Raises the first poll at once, so it need not wait for the timer to count a whole
        // period.
        tx_event_flags_set(&m_EventFlags, kEventPoll, TX_OR);
    }
    m_pIp = &g_Enet.m_Ip;
    m_pPool = &g_Enet.m_MainPool;
    return 1;
}

void CHttpDiagAppLayer::Run()
{
    // With the client disabled, Initialize returns 1 without creating anything, so there may be no
    // thread to resume.
    if (m_bObjectsCreated)
        tx_thread_resume(&m_Thread);
}

void CHttpDiagAppLayer::DiagHttpThreadProc(ULONG_PTR client)
{
    CHttpDiagAppLayer& c = *reinterpret_cast<CHttpDiagAppLayer*>(client);
    for (;;) {
        ULONG actual = 0;
        // TX_OR wakes on any flag without clearing it. Task takes the flags itself, so a pass that
        // only started the session leaves them set and the next wait returns immediately.
        if (tx_event_flags_get(&c.m_EventFlags, 0xFFFFFFFFUL, TX_OR, &actual, TX_WAIT_FOREVER) == TX_SUCCESS)
            c.Task();
    }
}

void CHttpDiagAppLayer::DiagTimerProc(ULONG_PTR client)
{
    reinterpret_cast<CHttpDiagAppLayer*>(client)->TimerTask();
}

void CHttpDiagAppLayer::TimerTask()
{
    // The count advances even while the client is busy, so a poll that falls due meanwhile is
    // raised on the first idle tick. The old value is compared: with a period of 30, a count
    // starting from 0 raises the poll on tick 31.
    const uint32_t t = g_nDiagTimerCount++;
    // Keeps the due list unchanged while Task is uploading from it.
    if (m_bBusy)
        return;
    if (t >= m_nPollPeriod) {
        tx_event_flags_set(&m_EventFlags, kEventPoll, TX_OR);
        g_nDiagTimerCount = 0;
    }
    m_Schedule.CheckEntries(m_DueList, m_nDueCount);
    if (m_nDueCount)
        tx_event_flags_set(&m_EventFlags, kEventUploadData, TX_OR);
}

void CHttpDiagAppLayer::SessionStartLoop()
{
    g_bDiagPollOK = 0;
    while (!g_bDiagSessionUp) {
        // After a reset to 0, ten passes see 0 to 9 and only sleep; the eleventh sees 10 and makes
        // an attempt.
        const uint32_t c = g_nDiagSessionRetries++;
        if (c >= kAttemptEvery) {
            // The steps run in this order and stop at the first failure, so the next attempt
            // starts again from the address query.
            if (DoAddressQuery() && SecurityInit() && StartSession()) {
                g_bDiagSessionUp = 1;
                GetConfig();
            }
            g_nDiagSessionRetries = 0;
        }
        tx_thread_sleep(kStartLoopSleep);
    }
}

void CHttpDiagAppLayer::Task()
{
    m_bBusy = 1;
    if (!g_bDiagSessionUp) {
        SessionStartLoop();
        m_bBusy = 0;
        return;
    }
    if (Take(m_EventFlags, kEventPoll)) {
        m_bReplyContinuation = 0;
        if (Poll()) {
            m_nLastPollTime = uint32_t(g_Peripheral.m_Clock.GetLocalTime(false));
            // The status text is written only when polling turns good; SessionStartLoop clears the
            // mark, so the first good poll of a new session writes it again.
            if (!g_bDiagPollOK) {
                std::snprintf(m_szStatus, sizeof m_szStatus, "%s", "QWD-Poll:OK");
                g_bDiagPollOK = 1;
            }
            WriteCmdAck();
        } else {
            g_bDiagPollOK = 0;
        }
    }
    if (Take(m_EventFlags, kEventUploadData)) {
        if (m_nDebugLevel)
            ip_printf("Upload Data Event-RLS=%d\n\r", int(m_nDueCount));
        m_NetBuffer.UseNetBuffer3();
        m_bReplyContinuation = 0;
        UploadData(m_DueList, m_nDueCount);
        m_NetBuffer.ReleaseNetBuffer3();
        m_nDueCount = 0;
    }
    if (Take(m_EventFlags, kEventFileList)) {
        if (m_nDebugLevel)
            mon_printf("GetFileList Event\n\r");
        m_NetBuffer.UseNetBuffer3();
        m_bReplyContinuation = 0;
        GetFileList();
        m_NetBuffer.ReleaseNetBuffer3();
        // This flag is taken by the block below, so listed files are uploaded in the same pass.
        if (m_FileList.GetUnprocessedCount() != 0)
            tx_event_flags_set(&m_EventFlags, kEventUploadFiles, TX_OR);
    }
    if (Take(m_EventFlags, kEventUploadFiles)) {
        // Read once, so the number of rounds stays fixed while UploadComplete reports files as
        // done.
        const int n = m_FileList.GetUploadCount();
        for (int i = 0; i < n; ++i) {
            m_NetBuffer.UseNetBuffer3();
            char name[110];
            std::memset(name, 0, sizeof name);
            const int number = m_FileList.GetNextUploadName(name, sizeof name);
            if (UploadFile(name))
                mon_printf("QWD FileService Success: %s\n\r", name);
            else
                mon_printf("QWD FileService Error: %s\n\r", name);
            // Reached after a failed upload too; the result changes only the printed line.
            m_FileList.UploadComplete(number);
            m_NetBuffer.ReleaseNetBuffer3();
        }
    }
    m_bBusy = 0;
}
