// Content web-service client: player messages, player manager, poll timing.
#ifndef SERVICES_CORVNWSCLIENT_H
#define SERVICES_CORVNWSCLIENT_H

#include <cstdint>

#include "services/COrvantisNotifications.h"
#include "services/CZ9PlayerAppLayer.h"

class COrvnWsClient {
public:
    COrvnWsClient();

    // Poll interval while the change-flag poll client is enabled, else the
    // content client's retry duration.
    uint32_t GetPollFrequency();
    // The content player's status text.
    const char* GetKavecastStatus(unsigned char detail) { return m_PlayerAppLayer.GetPlayerStatus(detail); }

    COrvantisNotifications m_Notifications;
    CZ9PlayerAppLayer m_PlayerAppLayer;
    uint32_t m_nSeconds;
    int32_t m_nStartCount;
    uint32_t m_nLastPollTime;
    uint8_t m_bSecurity;
    uint32_t m_nPollInterval;  // seconds, 10 as constructed
    uint32_t m_nDnsTimeToLive;
};

#endif
