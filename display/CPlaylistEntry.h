// One message of the playlist with its play settings.
#ifndef DISPLAY_CPLAYLISTENTRY_H
#define DISPLAY_CPLAYLISTENTRY_H

#include <cstdint>

class CPlaylistEntry {
public:
    CPlaylistEntry();
    CPlaylistEntry(const CPlaylistEntry& other);
    virtual ~CPlaylistEntry() {}
    // Copies every field but the container's in-use marker; the name is cut
    // to 110 characters.
    CPlaylistEntry& operator=(const CPlaylistEntry& other);

    char m_szName[111];
    uint8_t m_nPriority;
    uint8_t m_nOwner;        // 1: placed by the time-table schedule
    uint8_t m_nRunLimit;     // 0: no limit
    uint16_t m_nPlayCounter;
    uint32_t m_nRandomId;
    uint8_t m_nInUse;
    uint8_t m_nOptions;      // bit 0 volatile file, bit 1 log
    uint8_t m_nRotation;     // non-zero only for the rotating message
    uint32_t m_nExpiry;      // GMT seconds, 0 never
    uint8_t m_nType;         // 1: placed by the schedule engine
    uint32_t m_nExternalId;
    uint32_t m_nDuration;
    // 1 while the display could not load the entry's file: the selection
    // passes over it and it does not hold the sign (priority 0) until the
    // loader tries it again, at kernel tick m_nRetryTick.  Not in
    // "PLAYLIST.XML".
    uint8_t m_nLoadFailed;
    uint32_t m_nRetryTick;
};

#endif
