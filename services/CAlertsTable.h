// The alerts of the content service's alert schedule, in the order the
// service listed them.
#ifndef SERVICES_CALERTSTABLE_H
#define SERVICES_CALERTSTABLE_H

#include <cstdint>
#include <ctime>

// One alert.  Date-times: full years and months 1-12, local time.
struct AlertsTableEntry_s {
    uint32_t eventId;            // "aeid"
    uint32_t type;               // "atid": 1, 2 or 3
    uint32_t apm;                // "apm", carried only
    int32_t exclusiveLeft;       // seconds; 0 once the exclusive phase is over
    int32_t exclusiveDuration;   // seconds
    int32_t rotationalDuration;  // seconds; 0 once the rotational phase is over
    int32_t rotationInterval;    // picks between two showings when rotating
    struct tm start;
    struct tm end;
    uint32_t playlistId;
    uint8_t stale;               // not repeated by the new alert schedule (yet)
    int32_t turns;               // picks since the alert was last shown
    uint8_t frames;              // playlist entries of the alert
};

class CAlertsTable {
public:
    enum { kMaxEntries = 100 };
    CAlertsTable() : m_nCount(0) {}

    // The entry at an index below the count, else null.
    AlertsTableEntry_s* GetEntry(int index);
    void ResetTable() { m_nCount = 0; }
    // 1 and later entries move down one place; 0 for an index not below
    // the count.
    int RemoveEntry(int index);
    // 1 appended; 0 when 100 are held (the first time in a run with an
    // error-log message).
    int InsertEntry(const AlertsTableEntry_s& entry);

    int32_t m_nCount;
    AlertsTableEntry_s m_Entries[kMaxEntries];
};

#endif
