// The playlist entries (media files) of the alerts of the content service's
// alert schedule.
#ifndef SERVICES_CPLAYLISTSTABLE_H
#define SERVICES_CPLAYLISTSTABLE_H

#include <cstdint>
#include <ctime>

struct PlayListsTableEntry_s {
    uint32_t playlistId;  // "pid": the alert it belongs to
    uint32_t mediaId;     // "mid"
    char name[75];        // "fn"
    uint32_t duration;    // "dur", seconds
    uint32_t po;          // "po", carried only
    uint32_t size;        // "fs"
    char hash[97];        // "fh"
    // "dd": local date-time (full year, month 1-12) after which the file is
    // deleted; a year of 0 when the entry has none (it never expires).
    struct tm deleteDate;
};

class CPlayListsTable {
public:
    enum { kMaxEntries = 1000 };
    CPlayListsTable() : m_nCount(0) {}

    PlayListsTableEntry_s* GetEntry(int index);
    void ResetTable() { m_nCount = 0; }
    // 1 appended; 0 when 1,000 are held (the first time in a run with an
    // error-log message).
    int InsertEntry(const PlayListsTableEntry_s& entry);

    int32_t m_nCount;
    PlayListsTableEntry_s m_Entries[kMaxEntries];
};

#endif
