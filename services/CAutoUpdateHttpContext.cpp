/*
 * Holds the update service's settings as heap copies owned by this object and turns the host name
 * into an IPv4 address. Setters go through Replace, except that the host is cut out of the URL;
 * getters fall back to a one-blank text, so callers get no null pointer. UseServerURL has to
 * supply a host before UseDNS can succeed, and the server address stays 0 until it does.
 */
#include "services/CAutoUpdateHttpContext.h"

#include <cstdlib>
#include <cstring>

#include "comm/CR7Enet.h"
#include "comm/ip_printf.h"

CAutoUpdateHttpContext::CAutoUpdateHttpContext()
    : m_pClientType(nullptr), m_pMachineId(nullptr), m_pDataCollectorName(nullptr), m_pHost(nullptr), m_pUrl(nullptr),
      m_pSessionName(nullptr), m_nServerAddress(0), m_nPort(80)
{
    strcpy(m_szDefault, " ");
    // Replace frees the old value, so the fields must already be null here, as the initialiser
    // list makes them.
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

// The copy is made before the old text is freed, so a null argument or a failed allocation leaves
// the field as it was. A successful call ends the life of pointers the getter returned earlier.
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

// The URL is stored even when no host can be taken from it; the former host then stays in use.
void CAutoUpdateHttpContext::UseServerURL(const char* text)
{
    if (!text)
        return;
    Replace(&m_pUrl, text);
    const char* start = strstr(text, "://");
    if (!start)
        return;
    start += 3;
    // The host ends at the first colon or slash, or at the end of the text: "unit:81/a" gives
    // length 4 and "unit". The port is not taken over into m_nPort.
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

void CAutoUpdateHttpContext::UseClientType(const char* text)
{
    Replace(&m_pClientType, text);
}

void CAutoUpdateHttpContext::UseDataCollectorName(const char* text)
{
    Replace(&m_pDataCollectorName, text);
}

void CAutoUpdateHttpContext::UseSessionName(const char* text)
{
    Replace(&m_pSessionName, text);
}

const char* CAutoUpdateHttpContext::GetSessionName() const
{
    return m_pSessionName ? m_pSessionName : m_szDefault;
}

const char* CAutoUpdateHttpContext::GetDataCollectorName() const
{
    return m_pDataCollectorName ? m_pDataCollectorName : m_szDefault;
}

const char* CAutoUpdateHttpContext::GetClientType() const
{
    return m_pClientType ? m_pClientType : m_szDefault;
}

const char* CAutoUpdateHttpContext::GetMachineId() const
{
    return m_pMachineId ? m_pMachineId : m_szDefault;
}

int CAutoUpdateHttpContext::UseDNS()
{
    if (!m_pHost) {
        ++m_Metrics.m_nPollErrors;
        ip_printf("AutoUpdate: DNS Failed, Host NULL\n\r");
        return 0;
    }
    // A host of digits and dots only is converted directly; if that conversion fails it is counted
    // as an error and not looked up by name.
    bool dotted = m_pHost[0] != '\0';
    for (const char* c = m_pHost; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.'))
            dotted = false;
    if (dotted) {
        unsigned char bytes[4];
        if (g_Enet.Address_to_long(m_pHost, bytes) == 0) {
            // The first byte becomes the highest: 10, 0, 0, 5 give 0x0A000005, the same layout the
            // look-up branch prints from.
            m_nServerAddress = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
            return 1;
        }
    } else {
        ip_printf("DNS Host = !%s!\n\r", m_pHost);
        unsigned long address = 0;
        if (g_Enet.dns_host_by_name_get(m_pHost, &address, 500) == 0) {
            m_nServerAddress = uint32_t(address);
            ip_printf("host = %s, val = %d.%d.%d.%d\n\r", m_pHost, int(address >> 24 & 0xFF),
                      int(address >> 16 & 0xFF), int(address >> 8 & 0xFF), int(address & 0xFF));
            return 1;
        }
    }
    // The server address keeps its earlier value on failure, so only the result tells whether it
    // is current.
    ++m_Metrics.m_nPollErrors;
    ip_printf("AutoUpdate: DNS Failed, Host: !%s!\n\r", m_pHost);
    return 0;
}
