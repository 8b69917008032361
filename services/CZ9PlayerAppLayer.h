// Content player manager of the content service: URL, identity, timing.
#ifndef SERVICES_CZ9PLAYERAPPLAYER_H
#define SERVICES_CZ9PLAYERAPPLAYER_H

#include <cstdint>

class CZ9PlayerAppLayer {
public:
    CZ9PlayerAppLayer();
    virtual ~CZ9PlayerAppLayer();

    // Deflate level of request bodies; values above 9 become 9.
    void SetCompressionLevel(unsigned char level) { m_nCompressionLevel = level > 9 ? 9 : level; }
    void SetPlayerId(const char* text);
    void SetServiceURL(const char* text);
    // The player's status text for its state.
    const char* GetPlayerStatus(unsigned char detail);

    uint32_t m_nEventId;
    char m_szPlayerId[50];
    char m_szServiceURL[250];
    uint32_t m_nPollInterval;
    uint8_t m_nPlayerState;
    int32_t m_nLastStatus;
    uint32_t m_nRetryInterval;       // seconds, at least 20
    uint8_t m_nStartupParseMode;     // handed to the schedule parse at security set-up
    uint8_t m_bScheduleChanged;
    uint8_t m_nCompressionLevel;
    uint8_t m_bAlertDownload;    // 1 while the file being fetched belongs to an alert
    char m_szStatusText[100];    // formatted status texts
};

#endif
