// The content player's requests to the content service: the session it
// opens when one is needed, three attempts per request, the outcome in the
// player state, the schedule-fetch interval and the failure counters, and
// the answer that the controller is not paired with an account.
#include <cstdio>
#include <cstring>

#include "comm/ip_printf.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/SdRootScope.h"
#include "system/CSystemManager.h"

namespace {
const unsigned long kTimeout = 6000;
// Cleared by the first SecurityInit of the program.
uint8_t s_bFirstSecurityInit = 1;

// A reference to an array of three keeps the bound, so the range loop in UnregisteredPlayer covers
// exactly the stored schedules.
const char* const (&kScheduleFiles)[3] = CQuorvaneScheduleManager::kStoredSchedules;
}  // namespace

// Keeps the three pointers without copying, so the areas must outlive this object. Nothing here
// checks their sizes: the run-time upload clears 300000 bytes in both the request and the reply
// area. InitRuntimeLogging already uses the card.
void CZ9PlayerAppLayer::Initialize(unsigned char* request, unsigned char* reply, unsigned char* chunk)
{
    m_pHttpLayer = &m_HttpLayer;
    m_HttpLayer.Initialize();
    m_pRequest = request;
    m_pReply = reply;
    m_pChunk = chunk;
    CreateTask();
    InitRuntimeLogging();
    m_ErrorLog.Init();
}

// Returns 1 once an attempt succeeds, otherwise 0. A failed send sets m_bSessionRestart, so the
// next attempt goes through SecurityInit and StartSession before it sends again. On entry
// *replyLength is the capacity of the reply area, after a send it is the received length.
int CZ9PlayerAppLayer::SendHttpRequest(unsigned char kind, char* body, unsigned long bodyLength,
                                       unsigned char* reply, unsigned long* replyLength, Custom_Header* headers)
{
    // Saved because *replyLength is overwritten after each send; a retry must clear and offer the
    // whole area again, not just the length of the last answer.
    const unsigned long clearLength = replyLength ? *replyLength : 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        m_bSessionFailed = 0;
        if (m_bSessionRestart) {
            const int32_t status = SecurityInit();
            m_nLastStatus = status;
            // Trying again would not help, so this leaves at once. It also passes by the end of
            // the function, which would replace the state 2 set by UnregisteredPlayer with 1.
            if (status == ORVN_NOT_REGISTERED) {
                m_nPollInterval = 30;
                return 0;
            }
            if (status != 0) {
                m_nPlayerState = 1;
                ip_printf("Err code = %d\n\r", int(status));
                ++m_nSecurityErrors;
                m_bSessionFailed = 1;
                continue;
            }
            // m_bSessionRestart is still set here, so the next attempt begins again with
            // SecurityInit.
            if (!StartSession()) {
                mon_printf("StartSession Failed\n\r");
                m_nPlayerState = 1;
                ++m_nSecurityErrors;
                continue;
            }
        }
        if (reply && clearLength)
            memset(reply, 0, clearLength);
        unsigned long length = clearLength;
        const int32_t status = m_HttpLayer.HttpGetStart(m_szServiceURL, kind, m_szPlayerId, body, bodyLength, reply,
                                                        &length, kTimeout, headers);
        if (replyLength)
            *replyLength = length;
        m_nLastStatus = status;
        if (status == 0) {
            m_nPollInterval = m_nPostSuccessInterval;
            m_bSessionRestart = 0;
            // A success clears an earlier failure state, but state 3 is left as it is.
            if (m_nPlayerState != 3)
                m_nPlayerState = 0;
            return 1;
        }
        memset(m_szMessage, 0, sizeof m_szMessage);
        snprintf(m_szMessage, sizeof m_szMessage, "(%s Error) = %d", OrvnActionName(kind), int(status));
        const char* detail = "Call to Web Service Failed!";
        // On a refusal the reply area holds the service's text, which says more than the general
        // message.
        if (status == ORVN_REFUSED && reply)
            detail = reinterpret_cast<const char*>(reply);
        LogError(1, 0, m_szMessage, "Web Service", detail);
        // Outlives this call: after a third failure it is the next request that opens a new
        // session first.
        m_bSessionRestart = 1;
        // Counted per attempt, so one call whose three sends all fail adds three. Session failures
        // never get here; they count in m_nSecurityErrors.
        switch (kind) {
        case ORVN_GET_SCHEDULE:
            ++m_nGetScheduleErrors;
            break;
        case ORVN_UPLOAD_ERROR_LOG:
            ++m_nUpErrorErrors;
            break;
        case ORVN_UPLOAD_RUNTIME_LOG:
            ++m_nUpRuntimeErrors;
            break;
        case ORVN_GET_ALERT_SCHEDULE:
            ++m_nAlertScheduleErrors;
            break;
        default:
            break;
        }
    }
    m_nPollInterval = m_nRetryInterval;
    m_nPlayerState = 1;
    return 0;
}

// Every way out clears s_bFirstSecurityInit, so falling back on the stored schedule can happen
// only when the very first exchange of the program fails. Later failures are logged and returned.
int32_t CZ9PlayerAppLayer::SecurityInit()
{
    const int32_t status = SessionExchange(ORVN_SECURITY_INIT);
    if (status == 0) {
        if (g_Display.displayMode == 15)
            g_Display.SetMode(0, 0, 0);
        s_bFirstSecurityInit = 0;
        return 0;
    }
    if (status == ORVN_NOT_REGISTERED) {
        m_nLastStatus = status;
        UnregisteredPlayer();
        s_bFirstSecurityInit = 0;
        return status;
    }
    LogSessionError(ORVN_SECURITY_INIT, status);
    if (s_bFirstSecurityInit) {
        // The service cannot be reached after start-up: the stored schedule
        // plays meanwhile (the start-up's own run of it, when it loaded,
        // goes on undisturbed).
        m_nLastStatus = status;
        m_nPlayerState = 1;
        // Blocks the calling thread for 500 ticks before the stored schedule is tried.
        tx_thread_sleep(500);
        LoadStoredWhenNoneLoaded();
        m_nPollInterval = m_nRetryInterval;
        m_nScheduleChangeFlag = 0;
        m_nPropertiesChangeFlag = 0;
    }
    s_bFirstSecurityInit = 0;
    return status;
}

int CZ9PlayerAppLayer::StartSession()
{
    const int32_t status = SessionExchange(ORVN_START_SESSION);
    if (status == 0)
        return 1;
    m_nLastStatus = status;
    LogSessionError(ORVN_START_SESSION, status);
    return 0;
}

// Sends an exchange with an empty body. The answer stays in m_SessionReply, where LogSessionError
// reads it, so a failure must be logged before the next exchange clears the area.
int32_t CZ9PlayerAppLayer::SessionExchange(unsigned char kind)
{
    memset(m_SessionRequest, 0, sizeof m_SessionRequest);
    memset(m_SessionReply, 0, sizeof m_SessionReply);
    unsigned long length = sizeof m_SessionReply;
    return m_HttpLayer.HttpGetStart(m_szServiceURL, kind, m_szPlayerId, reinterpret_cast<char*>(m_SessionRequest), 0,
                                    m_SessionReply, &length, kTimeout, nullptr);
}

void CZ9PlayerAppLayer::LogSessionError(unsigned char kind, int32_t status)
{
    memset(m_szMessage, 0, sizeof m_szMessage);
    snprintf(m_szMessage, sizeof m_szMessage, "(%s Error) = %d", OrvnActionName(kind), int(status));
    char detail[40];
    snprintf(detail, sizeof detail, "%s Failed!", OrvnActionName(kind));
    LogError(10, 0, m_szMessage, "Web Service",
             status == ORVN_REFUSED ? reinterpret_cast<const char*>(m_SessionReply) : detail);
}

// Sets state 2, removes the stored schedules and hands the registration code to the display. The
// first file stands for all three: once it is gone, repeated answers neither delete nor parse
// again.
void CZ9PlayerAppLayer::UnregisteredPlayer()
{
    m_nPlayerState = 2;
    char code[CZ9PlayerHttpLayer::kRegistrationSize] = {};
    m_HttpLayer.GetRegistrationCode(code);
    if (g_SystemManager.IsCardReady()) {
        SdRootScope root;
        FILESYSTEM_SD_FILE_INFO info;
        if (g_FileSystem_SD.find(&info, kScheduleFiles[0]) == 0) {
            for (const char* name : kScheduleFiles) {
                fx_file_delete(root.Media(), const_cast<CHAR*>(name));
                fx_media_flush(root.Media());
            }
            g_QuorvaneScheduleManager.ParseSchedule(2);
        }
    }
    memset(g_Display.m_szPlayerCode, 0, sizeof g_Display.m_szPlayerCode);
    snprintf(g_Display.m_szPlayerCode, sizeof g_Display.m_szPlayerCode, "%s", code);
    // Set last, when the whole code is already in m_szPlayerCode.
    g_Display.registrationPending = 1;
}
