/*
 * Sends player messages and change-flag polls through one HTTP layer object, with one reply area
 * shared by both. InitializePollService has to come first, since without a reply area neither
 * request is sent. Each request erases the previous reply, so anything needed from it must be read
 * before the next one. A poll leaves its outcome in the three changed marks, while the return
 * value carries only the exchange's status.
 */
#include "services/COrvantisNotifications.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/ip_printf.h"
#include "services/CWebClientManager.h"

namespace {
// Both requests clear this many bytes, so the caller's reply area must be at least this large.
const unsigned long kReplyArea = 300000;
const unsigned long kTimeout = 6000;
}  // namespace

COrvantisNotifications::COrvantisNotifications()
    : m_bAlertsChanged(0), m_bScheduleChanged(0), m_bPropertiesChanged(0), m_pHttpLayer(nullptr), m_pRequest(nullptr),
      m_pReply(nullptr), m_bMessageSwitch(1)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    m_pPollUrl = static_cast<char*>(calloc(ORVN_URL_SIZE, 1));
}

COrvantisNotifications::~COrvantisNotifications()
{
    free(m_pPollUrl);
}

int COrvantisNotifications::InitializePollService(unsigned char* request, unsigned char* reply)
{
    // The areas are only borrowed: the destructor frees the URL buffer and nothing else, so the
    // caller must keep them alive while requests are made.
    m_pHttpLayer = &m_HttpLayer;
    m_pRequest = request;
    m_pReply = reply;
    m_HttpLayer.Initialize();
    return 1;
}

void COrvantisNotifications::SetPlayerId(const char* text)
{
    // A null text therefore clears the id, and a longer one is cut to 49 characters.
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    if (text)
        snprintf(m_szPlayerId, sizeof m_szPlayerId, "%s", text);
}

void COrvantisNotifications::SetPollUrl(const char* text)
{
    // Unlike the player id, a null text keeps the earlier URL. Longer text is cut to 249
    // characters.
    if (m_pPollUrl && text)
        snprintf(m_pPollUrl, ORVN_URL_SIZE, "%s", text);
}

int32_t COrvantisNotifications::PlayerMessage(unsigned long kind, unsigned long id)
{
    if (!m_bMessageSwitch || !m_pReply)
        return 0;
    memset(m_pReply, 0, kReplyArea);
    Custom_Header idHeader = {};
    Custom_Header kindHeader = {};
    snprintf(kindHeader.name, sizeof kindHeader.name, "KIND");
    snprintf(kindHeader.value, sizeof kindHeader.value, "%d", int(kind));
    snprintf(idHeader.name, sizeof idHeader.name, "ID");
    snprintf(idHeader.value, sizeof idHeader.value, "%d", int(id));
    // Chains KIND in front of ID; both live on this stack frame, so the list is valid only during
    // the call below.
    kindHeader.next = &idHeader;
    const bool traced = (g_WebClientManager.m_nWebDebugMask & 0x01) != 0;
    if (traced)
        ip_printf("Player Message: %s: %s, %s: %s\n\r", kindHeader.name, kindHeader.value, idHeader.name,
                  idHeader.value);
    unsigned long replyLength = kReplyArea;
    char empty[1] = {0};
    const int32_t status = m_HttpLayer.HttpGetStart(m_pPollUrl, ORVN_CONFIRM, m_szPlayerId, empty, 0, m_pReply,
                                                    &replyLength, kTimeout, &kindHeader);
    if (traced)
        ip_printf("Return Status: %d\n\r", int(status));
    return status;
}

int32_t COrvantisNotifications::PollForChangeFlags(unsigned long scheduleFlag, unsigned long propertiesFlag,
                                                   unsigned long alertFlag)
{
    // Cleared before the early returns, so a poll that fails or is not sent leaves no marks from
    // an earlier one.
    m_bAlertsChanged = 0;
    m_bScheduleChanged = 0;
    m_bPropertiesChanged = 0;
    if (!m_pReply)
        return 0;
    memset(m_pReply, 0, kReplyArea);
    unsigned long replyLength = kReplyArea;
    const int32_t status = m_HttpLayer.HttpGetStart(m_pPollUrl, ORVN_POLL, m_szPlayerId, nullptr, 0, m_pReply,
                                                    &replyLength, kTimeout, nullptr);
    // The layer's flags are compared only after status 0.
    if (status != 0)
        return status;
    const bool traced = (g_WebClientManager.m_nWebDebugMask & 0x08) != 0;
    // Any difference counts, not just a higher number: 5 reported against 7 loaded marks a change.
    // The three flags are tested independently, so one poll can mark several.
    if (m_HttpLayer.m_nScheduleChangeFlag != scheduleFlag) {
        m_bScheduleChanged = 1;
        if (traced)
            ip_printf("Get New Schedule = %d,%d\n", int(m_HttpLayer.m_nScheduleChangeFlag), int(scheduleFlag));
    }
    if (m_HttpLayer.m_nPropertiesChangeFlag != propertiesFlag) {
        m_bPropertiesChanged = 1;
        if (traced)
            ip_printf("Get New PROPERTIES = %d,%d\n", int(m_HttpLayer.m_nPropertiesChangeFlag), int(propertiesFlag));
    }
    if (m_HttpLayer.m_nAlertChangeFlag != alertFlag) {
        m_bAlertsChanged = 1;
        if (traced)
            ip_printf("Get New ALERT = %d,%d\n", int(m_HttpLayer.m_nAlertChangeFlag), int(alertFlag));
    }
    return 0;
}
