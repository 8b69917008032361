// Content web-service client: the player messages and change-flag poll, the
// content player manager and the alert-schedule client, whose exchanges all
// run in "Orvn WebServices Task".  A one-second timer drives elapsed-time
// counters; when one reaches its interval the task runs the matching job.
#ifndef SERVICES_CORVNWSCLIENT_H
#define SERVICES_CORVNWSCLIENT_H

#include <cstdint>
#include <ctime>

#include "fx_api.h"
#include "services/CAlertAppLayer.h"
#include "services/COrvantisNotifications.h"
#include "services/CZ9PlayerAppLayer.h"
#include "tx_api.h"

class COrvnWsClient {
public:
    enum {
        kAreaSize = 300000,
        kChunkAreaSize = 120000,
        // Job flags of "Orvantis Schedule Event Flags".
        kJobSchedule = 0x1,
        kJobRuntimeLog = 0x2,
        kJobErrorLog = 0x4,
        kJobAlerts = 0x8,
        kPollFlag = 0x1,   // "Orvantis Poll Event Flags"
        kWakeFlag = 0x1,   // "ORVN_WS_CLIENT_FLAGS"
        kSecondFlag = 0x1, // "Web_Client_Timer_FLAGS"
        kCleanupInterval = 3600,
        kContentRetry = 900,
    };

    COrvnWsClient();
    ~COrvnWsClient();

    // Creates the thread (suspended), the wake-up group, the timer and the
    // job groups; 1 on success, 0 at the first failure.
    int Initialize();
    // Resumes the task thread.
    void Run();
    void RunThread();
    static void OrvnWSClientThreadProc(ULONG_PTR client);
    void TimerTask();
    static void OrvnWsClientTimerProc(ULONG_PTR client);
    int CreateWebEvents();
    void InitLayers();
    // Once a second: advances the counters and raises at most one job.
    void CheckEvents();
    // Runs the pending job.
    void Task();
    void OrvantisPoll();
    uint8_t PollInitialized();
    // Poll interval while the change-flag poll client is enabled, else the
    // player manager's schedule-fetch interval.
    uint32_t GetPollFrequency();
    // The content player's status text.
    const char* GetKavecastStatus(unsigned char detail) { return m_PlayerAppLayer.GetPlayerStatus(detail); }
    const char* GetOrvnWsClientStatus();
    void SetGuid(const char* guid);
    // Terminates, resets and resumes the task thread.
    void RestartTask();

    COrvantisNotifications m_Notifications;
    CZ9PlayerAppLayer m_PlayerAppLayer;
    CAlertAppLayer m_AlertAppLayer;
    TX_EVENT_FLAGS_GROUP m_WakeFlags;      // "ORVN_WS_CLIENT_FLAGS"
    TX_THREAD m_Thread;                    // "Orvn WebServices Task"
    TX_TIMER m_Timer;                      // "Orvn WS Timer"
    TX_EVENT_FLAGS_GROUP m_TimerFlags;     // "Web_Client_Timer_FLAGS"
    uint32_t m_nSeconds;
    int32_t m_nStartCount;
    char m_szMessage[75];
    uint32_t m_nLastPollTime;              // GMT seconds
    unsigned char* m_pPollReply;           // 300,000 bytes each, from the heap
    unsigned char* m_pRequestArea;
    unsigned char* m_pReplyArea;
    unsigned char* m_pChunkArea;           // 120,000 bytes
    TX_EVENT_FLAGS_GROUP m_ScheduleFlags;  // "Orvantis Schedule Event Flags"
    TX_EVENT_FLAGS_GROUP m_PollFlags;      // "Orvantis Poll Event Flags"
    uint8_t m_bSecurity;
    uint8_t m_bPollRequested;
    FX_LOCAL_PATH m_CurrentDirectory;
    uint32_t m_nPollInterval;              // seconds, 10 as constructed
    uint32_t m_nLastSeconds;
    uint32_t m_nPollCounter;
    uint32_t m_nAddressCounter;
    uint32_t m_nRuntimeLogCounter;
    uint32_t m_nErrorLogCounter;
    uint32_t m_nAlertCounter;
    uint32_t m_nCleanupCounter;
    uint32_t m_nScheduleCounter;
    uint32_t m_nDnsTimeToLive;             // seconds, 3600 as constructed
    uint8_t m_bLayersInitialized;
    char m_szStatus[100];
    uint8_t m_nCurrentJob;                 // 99 poll, 1 schedule, 8 alerts, 2 run-time log, 4 error log
    struct tm m_JobStart;
    uint8_t m_bJobDone;
    uint8_t* m_pStack;
    uint8_t m_bCreated;

private:
    COrvnWsClient(const COrvnWsClient&) = delete;
    COrvnWsClient& operator=(const COrvnWsClient&) = delete;
    // Makes "\ORVANTIS" the task's current folder (creating it when missing).
    void EnterContentFolder();
};

#endif
