// Fixed-capacity ordered container of playlist entries.
#ifndef DISPLAY_CPLAYLIST_H
#define DISPLAY_CPLAYLIST_H

#include <cstdint>

#include "display/CPlaylistEntry.h"

class CPlaylist {
public:
    explicit CPlaylist(int capacity);
    virtual ~CPlaylist();

    int InsertEntry(unsigned char position, CPlaylistEntry* entry);
    int RemoveEntry(unsigned char position);
    CPlaylistEntry* GetEntry(unsigned char position) const;
    unsigned char GetSize() const { return m_nCount; }
    int RemoveAllEntries();

private:
    CPlaylistEntry* m_pRecords;
    // The first m_nCount pointers lead to in-use records of m_pRecords, in list order; the rest
    // are null.
    CPlaylistEntry** m_pOrder;
    uint8_t m_nCount;
    // One byte, like the positions, so 255 entries at most.
    uint8_t m_nCapacity;
};

#endif
