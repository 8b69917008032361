#include "services/COrvnWsClient.h"

#include "services/CWebClientManager.h"

COrvnWsClient::COrvnWsClient()
    : m_nSeconds(0), m_nStartCount(-1), m_nLastPollTime(0), m_bSecurity(1), m_nPollInterval(10), m_nDnsTimeToLive(3600)
{
}

uint32_t COrvnWsClient::GetPollFrequency()
{
    if (g_WebClientManager.m_bPollClientEnabled)
        return m_nPollInterval;
    return m_PlayerAppLayer.m_nRetryInterval;
}
