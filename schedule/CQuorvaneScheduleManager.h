// Schedule document manager: the play-duration limits set by the configuration.
#ifndef SCHEDULE_CQUORVANESCHEDULEMANAGER_H
#define SCHEDULE_CQUORVANESCHEDULEMANAGER_H

#include <cstdint>

class CQuorvaneScheduleManager {
public:
    CQuorvaneScheduleManager() : m_ulMinSignDuration(0), m_ulMaxSignDuration(0xFFFFFFFFu) {}
    virtual ~CQuorvaneScheduleManager() {}

    uint32_t m_ulMinSignDuration;  // hundredths of a second; 0 at start
    uint32_t m_ulMaxSignDuration;  // hundredths of a second; no maximum at start
};

extern CQuorvaneScheduleManager g_QuorvaneScheduleManager;

#endif
