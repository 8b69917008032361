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
    void DeleteVolatileFile(const char* name);
};

extern CPlaylistManager g_PlaylistManager;

#endif
