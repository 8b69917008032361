// The alert scheduler: which alert of the content service's alert schedule
// the sign shows next.  Asked before every regular pick of the playlist; an
// alert first lives in its exclusive phase (shown at every pick), then in its
// rotational phase (shown every few picks), both measured from its start.
#ifndef SERVICES_CZ9PLAYERSCHEDULE_H
#define SERVICES_CZ9PLAYERSCHEDULE_H

#include <cstdint>
#include <ctime>

#include "services/CAlertsTable.h"
#include "services/CPlayListsTable.h"
#include "tx_api.h"

class CZ9PlayerSchedule {
public:
    CZ9PlayerSchedule();
    ~CZ9PlayerSchedule();

    // The item to show now: 1 with its file name (at most 75 characters
    // into name), duration (hundredths of a second) and media id; 0 when no
    // alert applies.
    int CheckAlerts(char* name, unsigned long* duration, unsigned long* id);
    // Both tables empty, cursors 0, multi-frame flag 0, frame counter 1.
    void ResetAlertsData();
    // Ends the phases of every alert whose time is up; removes alerts past
    // their rotational phase.
    void CheckAlertsStatus();
    // The next entry of a multi-frame alert; 1 while there is one.
    int CheckForMultipleFrames(char* name, unsigned long* duration, unsigned long* id);
    // From the playlist cursor on, at most one full pass: the next entry of
    // the playlist id (the cursor moves past it), or null.
    PlayListsTableEntry_s* GetAlertPlayListEntry(unsigned long playlistId);
    // Deletes the media of entries whose delete date passed (in "\ORVANTIS").
    void CheckForExpiredFiles();
    // Now (the stored local time) within the closed window of the two
    // date-times / dates / times of day.
    bool CheckAbsoluteTime(const struct tm* start, const struct tm* end);
    bool CheckDate(const struct tm* start, const struct tm* end);
    bool CheckTime(const struct tm* start, const struct tm* end);
    bool CheckDOWMask(unsigned char mask);

    // The tables are written by the content task and read by the playlist
    // side: both hold this lock (recursive for its owner) while they do.
    bool Lock();
    void Unlock();

    CAlertsTable m_AlertsTable;
    CPlayListsTable m_PlayListsTable;
    int32_t m_nExclusiveCursor;
    int32_t m_nRotationCursor;
    int32_t m_nCurrentAlertIndex;
    uint8_t m_bMultiFrame;
    char m_szMessage[108];
    struct tm m_Now;  // local time of the pick: month 0-11, years since 1900
    uint8_t m_nFrameCounter;
    int32_t m_nPlayListCursor;

private:
    // Local seconds of a table date-time (full year, month 1-12) and of now.
    static int32_t TableSeconds(const struct tm* t);
    int32_t NowSeconds() const;
    bool InWindow(const AlertsTableEntry_s& alert);
    // Name, duration and id of a playlist entry.
    static void TakeEntry(const PlayListsTableEntry_s& entry, char* name, unsigned long* duration,
                          unsigned long* id);
    TX_MUTEX m_Mutex;
    uint8_t m_bMutexCreated;
};

#endif
