// Settings of the firmware auto-update service: URL, host, identity, port.
#ifndef SERVICES_CAUTOUPDATEHTTPCONTEXT_H
#define SERVICES_CAUTOUPDATEHTTPCONTEXT_H

#include <cstdint>

class CAutoUpdateHttpContext {
public:
    CAutoUpdateHttpContext();
    virtual ~CAutoUpdateHttpContext();

    // Keeps a copy of the URL and takes its host part for the name look-up.
    void UseServerURL(const char* text);
    void UseDataCollectorId(const char* text);
    // The URL, or a one-blank text when none was set.
    const char* GetServerURL() const;
    const char* GetHost() const;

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
