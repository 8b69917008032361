#include "services/CAlertAppLayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/CWebClientManager.h"

CAlertAppLayer::CAlertAppLayer()
    : m_pHttpLayer(nullptr), m_pRequest(nullptr), m_pReply(nullptr), m_nRetryWait(0), m_nAlertChangeFlag(0),
      m_nAlertScheduleTime(0), m_bAlertChanged(0)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    m_pURL = static_cast<char*>(calloc(250, 1));
}

CAlertAppLayer::~CAlertAppLayer()
{
    free(m_pURL);
}

int CAlertAppLayer::Initialize(unsigned char* request, unsigned char* reply)
{
    m_pRequest = request;
    m_pReply = reply;
    m_pHttpLayer = &g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_HttpLayer;
    return 1;
}

void CAlertAppLayer::SetPlayerId(const char* text)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    if (text)
        snprintf(m_szPlayerId, sizeof m_szPlayerId, "%s", text);
}

void CAlertAppLayer::SetURL(const char* text)
{
    if (m_pURL && text)
        snprintf(m_pURL, 250, "%s", text);
}

// The alert schedule's download, tables and interrupt schedule come with the
// alert client's own build; until then the job does nothing and fails.
int CAlertAppLayer::GetAlertsSchedule()
{
    return 0;
}
