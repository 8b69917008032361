// The controller's playlist: the ordered list of messages the display plays
// and the rotating message.  Also the XML object of "PLAYLIST.XML".
#ifndef DISPLAY_CPLAYLISTMANAGER_H
#define DISPLAY_CPLAYLISTMANAGER_H

#include <cstdint>

#include "display/CPlaylist.h"
#include "display/CPlaylistEntry.h"
#include "system/CR7XMLParser.h"
#include "tx_api.h"

class CPlaylistManager : public CR7XMLParser {
public:
    CPlaylistManager();
    ~CPlaylistManager() override;

    // Stores an entry read from "PLAYLIST.XML" unchanged: a non-zero
    // rotation interval makes it the rotating message, any other is
    // appended. 1 when stored.
    int AddEntry(unsigned char* entry) override;
    // The list entry at a position; 255 the rotating message when set.
    unsigned char* GetEntry(int position) override;
    int GetFileType() override { return R7_FILE_PLAYLIST; }

    // Removes the entry with that random id or, for id 0, every entry of
    // that name (the rotating message included). 1 when something went.
    int RemoveEntry(char* name, unsigned long id, bool notify);
    // Adds a message: a non-zero rotation interval makes it the rotating
    // message, any other goes into the list by the mode (1 append, 2 at the
    // current position, 3 there and the display told at once, else at the
    // given position).  The new random id, or 0 when the list is full.
    unsigned long InsertEntry(char* name, unsigned char options, unsigned char owner, unsigned char priority,
                              unsigned char mode, unsigned char position, unsigned char runLimit,
                              unsigned char rotation, unsigned long expiresIn, unsigned long duration,
                              unsigned char type, unsigned long externalId);
    int RemoveAllEntries();
    // The next message for the display: 1 with its name, id, duration and
    // type, or 0 with an empty name and id 0 when nothing is to play.
    int GetNext(char* name, unsigned long* id, unsigned long* duration, unsigned char* type);
    // The entry the next GetNext hands out, with nothing changed (preloading
    // looks ahead): 1 with its name, external id and duration, else 0.
    int WhatWillPlay(char* name, int unused, unsigned long* externalId, unsigned long* duration);
    // 1 when a list entry has exactly that name (its position stored).
    int InPlaylist(char* name, int* position);
    // 1 when the schedule's feed may append its next pick: no priority-0
    // message holds the sign and the list holds no schedule entry (type 1)
    // that is still to play.  The caller holds the mutex across this and
    // the append.
    int ScheduleItemWanted();
    // The display could not load the file of the entry the look-ahead
    // answers (`name`): the entry is taken as GetNext takes it, then passed
    // over by the selection, and not counted as holding the sign, until
    // RetryFailedLoads after `retryTicks` kernel ticks.  GetNext's answer,
    // or 0 when the look-ahead answers another entry (nothing changes).
    int PassOverFailedLoad(const char* name, unsigned long retryTicks);
    // The entries whose wait after a failed load is over are offered to the
    // selection again (the loader calls it before it looks ahead).
    void RetryFailedLoads();
    // When the look-ahead finds nothing from the current position to the
    // end of a list that is not empty, the selection starts again from
    // position 0, as GetNext does after one empty answer: the loader, which
    // takes nothing when it has nothing to preload, would otherwise look at
    // the same positions for ever.  1 when the position moved.
    int RewindWhenNothingAhead();
    void Lock();
    void Unlock();

    TX_MUTEX m_Mutex;  // "PlaylistManagerMutex", created at start-up
    CPlaylist m_List;
    uint8_t m_nCurrent;
    CPlaylistEntry m_Rotating;
    uint8_t m_nSinceRotation;
    uint8_t m_nPriority0;
    CPlaylistEntry* m_pLastHandedOut;

private:
    void RemoveRotateMessage();
    // Whether an entry holds the sign: priority 0 and not passed over after
    // a failed load.
    static bool Holds(const CPlaylistEntry* e);
    // The priority-0 entries that hold the sign (the priority-0 count less
    // those passed over after a failed load).
    unsigned HoldingPriority0() const;
    void DeleteVolatileFile(const char* name);
    enum RotatingTurn { kRotatingAbsent, kRotatingNotDue, kRotatingWaits, kRotatingSpent, kRotatingPlays };
    // What the next selection does with the rotating message.
    RotatingTurn RotatingMessageTurn() const;
    // The next selection, shared by GetNext and WhatWillPlay: the rotating
    // message when it is to play, else the first list entry from the current
    // position that plays (the priority rule, spent and expired entries
    // gone).  With take it is carried out (positions, counters, removals);
    // without, nothing changes.  listCount: the list's size the selection
    // went over (after a spent last entry left).
    CPlaylistEntry* Select(bool take, unsigned* listCount);
    uint32_t NewRandomId();
};

extern CPlaylistManager g_PlaylistManager;

#endif
