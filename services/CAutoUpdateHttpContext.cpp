#include "services/CAutoUpdateHttpContext.h"

#include <cstdlib>
#include <cstring>

CAutoUpdateHttpContext::CAutoUpdateHttpContext()
    : m_pClientType(nullptr), m_pMachineId(nullptr), m_pDataCollectorName(nullptr), m_pHost(nullptr), m_pUrl(nullptr),
      m_pSessionName(nullptr), m_nServerAddress(0), m_nPort(80)
{
    strcpy(m_szDefault, " ");
    Replace(&m_pClientType, "2");
    Replace(&m_pDataCollectorName, "EmbeddedCommercialController");
    Replace(&m_pSessionName, "AutoUploadSession");
}

CAutoUpdateHttpContext::~CAutoUpdateHttpContext()
{
    free(m_pClientType);
    free(m_pMachineId);
    free(m_pDataCollectorName);
    free(m_pHost);
    free(m_pUrl);
    free(m_pSessionName);
}

void CAutoUpdateHttpContext::Replace(char** field, const char* text)
{
    if (!text)
        return;
    char* copy = strdup(text);
    if (!copy)
        return;
    free(*field);
    *field = copy;
}

void CAutoUpdateHttpContext::UseServerURL(const char* text)
{
    if (!text)
        return;
    Replace(&m_pUrl, text);
    const char* start = strstr(text, "://");
    if (!start)
        return;
    start += 3;
    size_t len = strcspn(start, ":/");
    if (len == 0)
        return;
    char* host = static_cast<char*>(malloc(len + 1));
    if (!host)
        return;
    memcpy(host, start, len);
    host[len] = '\0';
    free(m_pHost);
    m_pHost = host;
}

void CAutoUpdateHttpContext::UseDataCollectorId(const char* text)
{
    Replace(&m_pMachineId, text);
}

const char* CAutoUpdateHttpContext::GetServerURL() const
{
    return m_pUrl ? m_pUrl : m_szDefault;
}

const char* CAutoUpdateHttpContext::GetHost() const
{
    return m_pHost ? m_pHost : m_szDefault;
}
