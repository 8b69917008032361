// Content player manager of the content service: URL, identity, timing.
#ifndef SERVICES_CZ9PLAYERAPPLAYER_H
#define SERVICES_CZ9PLAYERAPPLAYER_H

#include <cstdint>

#include "services/CZ9PlayerErrorLog.h"
#include "tx_api.h"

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

    // The program-wide sink for problems the content service should hear
    // about: dropped (0) while the content service is disabled or the error
    // log holds 9,995 records; else queued in the error log and flag 0x2 of
    // "Orvantis Event Flags" raised (1).  Types 3 and 11 count a playback
    // error.
    int LogError(int type, int code, const char* message, const char* source, const char* detail);
    // The media identifier of a content file name: the run of digits (at
    // most 11) that ends just before the last dot; 0 when there is none.
    static unsigned long GetMediaID(const char* name);
    // Creates "Orvantis Event Flags" (once).
    void CreateEventFlags();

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
    CZ9PlayerErrorLog m_ErrorLog;
    uint32_t m_nPlaybackErrors;  // "PlaybackError" counter
    // "Orvantis Event Flags": 0x2 an error report waits.
    TX_EVENT_FLAGS_GROUP m_EventFlags;
};

#endif
