// Owner of every web-service client and of the switches that decide which run.
#ifndef SERVICES_CWEBCLIENTMANAGER_H
#define SERVICES_CWEBCLIENTMANAGER_H

#include <cstdint>

#include "services/CAutoUpdateHttpContext.h"
#include "services/CAutoUpdateHttpHandler.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/COrvnWsClient.h"
#include "tx_api.h"

class CWebClientManager {
public:
    CWebClientManager();

    // Hands the controller identity to every client and keeps a copy.
    void SetGuid(const char* guid);
    // Set-up of the enabled web-service clients and the time client, and
    // their start once the controller has its identity and an address.
    void Initialize();
    void StartServices();
    void Init_QWD_Services();
    void Init_AutoUpdater_Services();
    void Init_Orvantis_Services();
    void Start_QWD_Services();
    void Start_AutoUpdater_Services();
    void Start_Orvantis_Services();
    // Starts the SNTP client when the time-server switch is on and a primary
    // server is configured.
    void Init_SNTP_Services();
    void EnablePollClient(bool on) { m_bPollClientEnabled = on ? 1 : 0; }
    void EnableSchedClient(bool on) { m_bSchedClientEnabled = on ? 1 : 0; }
    void EnableQWDServices(bool on);
    void SetLowPort(unsigned long port);
    void SetHighPort(unsigned long port);
    unsigned long GetLowPort();
    unsigned long GetHighPort();
    void SetHttpTimeout(unsigned long seconds);
    unsigned long GetHttpTimeout();
    // The content-service URL, kept by the player manager and here.
    void SetContentUrl(const char* url);

    uint32_t m_nActivityTime;
    CHttpDiagAppLayer m_DiagClient;
    COrvnWsClient m_OrvnWsClient;
    CAutoUpdateHttpHandler m_AutoUpdateHandler;
    CAutoUpdateHttpContext m_AutoUpdateContext;
    uint8_t m_bQWDEnabled;
    uint8_t m_bPollClientEnabled;
    uint8_t m_bSchedClientEnabled;
    uint8_t m_bAutoUpdateEnabled;
    uint8_t m_nWebDebugMask;
    char m_szGuid[50];
    char m_szContentUrl[250];

    // Makes "http mutex" of the diagnostics client (once).
    void Init_DiagHttp_Mutex();

private:
    // One-shot flags: each client is set up at most once per run.
    uint8_t m_bDiagMutexPending;
    uint8_t m_bAutoUpdaterInitPending;
    uint8_t m_bOrvantisInitPending;
    uint8_t m_bQWDInitPending;
};

extern CWebClientManager g_WebClientManager;

#endif
