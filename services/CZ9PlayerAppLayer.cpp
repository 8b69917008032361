#include "services/CZ9PlayerAppLayer.h"

#include "schedule/CQuorvaneScheduleManager.h"

#include <cstdio>
#include <cstring>

CZ9PlayerAppLayer::CZ9PlayerAppLayer()
    : m_nEventId(0), m_nPollInterval(0), m_nPlayerState(20), m_nLastStatus(0), m_nRetryInterval(120),
      m_nStartupParseMode(1), m_bScheduleChanged(1), m_nCompressionLevel(9), m_bAlertDownload(0)
{
    memset(m_szStatusText, 0, sizeof m_szStatusText);
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    memset(m_szServiceURL, 0, sizeof m_szServiceURL);
}

CZ9PlayerAppLayer::~CZ9PlayerAppLayer() {}

void CZ9PlayerAppLayer::SetPlayerId(const char* text)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    if (text)
        snprintf(m_szPlayerId, sizeof m_szPlayerId, "%s", text);
}

void CZ9PlayerAppLayer::SetServiceURL(const char* text)
{
    memset(m_szServiceURL, 0, sizeof m_szServiceURL);
    if (text)
        snprintf(m_szServiceURL, sizeof m_szServiceURL, "%s", text);
}

const char* CZ9PlayerAppLayer::GetPlayerStatus(unsigned char)
{
    switch (m_nPlayerState) {
    case 1:
        return "CONNECTION ERROR";
    case 2:
        return "UNREGISTERED";
    case 3:
        if (m_bAlertDownload)
            return "DOWNLOADING ALERT CONTENT";
        snprintf(m_szStatusText, sizeof m_szStatusText, "%s - %d%%", "DOWNLOADING CONTENT",
                 int(g_QuorvaneScheduleManager.m_nDownloadPercent));
        return m_szStatusText;
    case 4:
        return "ERROR";
    case 6:
        return "PENDING";
    case 20:
        return "DISABLED";
    default:
        return "NORMAL";
    }
}
