#include "services/COrvantisNotifications.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

COrvantisNotifications::COrvantisNotifications()
    : m_bAlertsChanged(0), m_bScheduleChanged(0), m_bPropertiesChanged(0), m_bMessageSwitch(1)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    m_pPollUrl = static_cast<char*>(calloc(ORVN_URL_SIZE, 1));
}

COrvantisNotifications::~COrvantisNotifications()
{
    free(m_pPollUrl);
}

void COrvantisNotifications::SetPlayerId(const char* text)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    if (text)
        snprintf(m_szPlayerId, sizeof m_szPlayerId, "%s", text);
}

void COrvantisNotifications::SetPollUrl(const char* text)
{
    if (m_pPollUrl && text)
        snprintf(m_pPollUrl, ORVN_URL_SIZE, "%s", text);
}
