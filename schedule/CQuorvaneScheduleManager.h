// Schedule document manager: the play-duration limits set by the configuration.
#ifndef SCHEDULE_CQUORVANESCHEDULEMANAGER_H
#define SCHEDULE_CQUORVANESCHEDULEMANAGER_H

#include <cstdint>

class Schedule;

class CQuorvaneScheduleManager {
public:
    CQuorvaneScheduleManager()
        : m_ulMinSignDuration(0), m_ulMaxSignDuration(0xFFFFFFFFu), m_nDownloadPercent(0), scf(0), pcf(0), pat(0),
          sat(0), m_pSchedule(nullptr)
    {
    }
    virtual ~CQuorvaneScheduleManager() {}

    uint32_t m_ulMinSignDuration;  // hundredths of a second; 0 at start
    uint32_t m_ulMaxSignDuration;  // hundredths of a second; no maximum at start

    // Change flags taken over from the schedule engine.
    void SetScheduleChangeFlag(unsigned long flag) { scf = static_cast<uint32_t>(flag); }
    void SetPropertiesChangeFlag(unsigned long flag) { pcf = static_cast<uint32_t>(flag); }

    uint32_t m_nDownloadPercent;  // content download progress, 0 to 100
    uint32_t scf;                 // schedule change flag
    uint32_t pcf;                 // properties change flag
    uint32_t pat;                 // GMT seconds of the last properties flag change
    uint32_t sat;                 // GMT seconds of the last schedule flag change

    // Picks the next item to play and appends it to the playlist.  With no
    // alert due and no schedule loaded nothing is inserted and the answer
    // is 0.
    int CheckSchedule(unsigned long ahead);
    // The schedule engine's loaded schedule; null while none is.
    Schedule* m_pSchedule;
};

extern CQuorvaneScheduleManager g_QuorvaneScheduleManager;

#endif
