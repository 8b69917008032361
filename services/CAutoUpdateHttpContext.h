// Settings of the firmware auto-update service: URL, host, identity, port.
#ifndef SERVICES_CAUTOUPDATEHTTPCONTEXT_H
#define SERVICES_CAUTOUPDATEHTTPCONTEXT_H

#include <cstdint>

#include "services/CAutoUpdateHttpMetrics.h"

class CAutoUpdateHttpContext {
public:
    CAutoUpdateHttpContext();
    virtual ~CAutoUpdateHttpContext();

    // Keeps a copy of the URL and takes its host part for the name look-up.
    void UseServerURL(const char* text);
    void UseDataCollectorId(const char* text);
    void UseClientType(const char* text);
    void UseDataCollectorName(const char* text);
    void UseSessionName(const char* text);
    // The texts, or a one-blank text for one that is not set.
    const char* GetServerURL() const;
    const char* GetHost() const;
    const char* GetSessionName() const;
    const char* GetDataCollectorName() const;
    const char* GetClientType() const;
    const char* GetMachineId() const;
    uint32_t GetServerIPAddress() const { return m_nServerAddress; }
    // Resolves the host into the server address: 1, or 0 (counted as a poll
    // error) when there is no host or it does not resolve.
    int UseDNS();

    CAutoUpdateHttpMetrics m_Metrics;
    char* m_pClientType;
    char* m_pMachineId;
    char* m_pDataCollectorName;
    char* m_pHost;
    char* m_pUrl;
    char* m_pSessionName;
    uint32_t m_nServerAddress;
    char m_szDefault[4];
    int32_t m_nPort;

private:
    static void Replace(char** field, const char* text);
    CAutoUpdateHttpContext(const CAutoUpdateHttpContext&) = delete;
    CAutoUpdateHttpContext& operator=(const CAutoUpdateHttpContext&) = delete;
};

#endif
