// The time table: a fixed pool of entry records and their order.
#ifndef SCHEDULE_CSCHEDULE_H
#define SCHEDULE_CSCHEDULE_H

#include <cstdint>

#include "schedule/CScheduleEntry.h"

class CSchedule {
public:
    explicit CSchedule(int capacity);
    virtual ~CSchedule();

    // 0 when full; a position past the count appends.
    int InsertEntry(unsigned char position, CScheduleEntry* entry);
    int RemoveEntry(unsigned char index);
    CScheduleEntry* GetEntry(unsigned char index);
    unsigned char GetSize() const { return m_nCount; }
    int RemoveAllOwnerEntries(unsigned char owner);
    int RemoveAllEntries();

private:
    CScheduleEntry* m_pPool;
    CScheduleEntry** m_pIndex;
    uint8_t m_nCount;
    uint8_t m_nCapacity;
};

#endif
