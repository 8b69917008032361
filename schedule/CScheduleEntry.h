// One record of the time-table schedule: a trigger paired with an action.
#ifndef SCHEDULE_CSCHEDULEENTRY_H
#define SCHEDULE_CSCHEDULEENTRY_H

#include <cstdint>
#include <cstring>

class CScheduleEntry {
public:
    CScheduleEntry() : m_nAction(0), m_nTrigger(0), m_nState(0), m_nInUse(0)
    {
        memset(m_Parameters + 4, 0, 111);  // the message file name of play actions
    }
    virtual ~CScheduleEntry() {}

    uint8_t m_nAction;
    uint8_t m_nTrigger;
    uint8_t m_nState;
    uint8_t m_nInUse;
    uint8_t m_nOwner;
    // By action: play (1, 12): 32-bit playlist entry id, then the message file
    // name (111 bytes); dimming (2): automatic flag, level; ...
    uint8_t m_Parameters[115];
    uint8_t m_nOptionFlags;
    uint8_t m_nPosition;
    uint8_t m_nInsertionMode;
    uint32_t m_nExpiry;
    uint8_t m_nPriority;
    uint8_t m_nPlayLimit;
    uint8_t m_nRotation;
    // By trigger: time window (1): start hour, minute, month (0-11), day,
    // year (since 1900), end hour, minute, month, day, year, day-of-week
    // mask, day-of-month mask (32 bits), month mask (16 bits).
    uint8_t m_TriggerData[17];
};

// Multi-byte fields of an entry's parameter and trigger areas, big-endian.
inline uint32_t ScheduleEntryGet32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t ScheduleEntryGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void ScheduleEntryPut32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void ScheduleEntryPut16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

#endif
