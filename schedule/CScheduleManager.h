// The time-table schedule: its table of entries, the running schedule and
// the time-window tests.  Also the XML object of the schedule-table file.
#ifndef SCHEDULE_CSCHEDULEMANAGER_H
#define SCHEDULE_CSCHEDULEMANAGER_H

#include <cstdint>
#include <ctime>

#include "schedule/CSchedule.h"
#include "schedule/CScheduleEntry.h"
#include "system/CR7XMLParser.h"
#include "tx_api.h"

class CScheduleManager : public CR7XMLParser {
public:
    CScheduleManager();
    ~CScheduleManager() override;

    int AddEntry(unsigned char* entry) override;
    unsigned char* GetEntry(int index) override;
    int GetFileType() override { return R7_FILE_SCHEDULE; }

    // Starts the time-table schedule and its "Schedule Task".  Not built
    // yet: the schedule manager adds it; does nothing.
    void Initialize() {}
    void Lock();
    void Unlock();
    int RemoveEntry(unsigned char index);
    const char* GetRunningSchedule() const { return m_szRunningName; }
    int RunSchedule(char* name);
    int RunOLDK27Schedule(char* name);
    int StopSchedule();
    bool CheckTime(struct tm* now, CScheduleEntry* entry);
    bool CheckDate(struct tm* now, CScheduleEntry* entry);
    bool CheckMasks(struct tm* now, CScheduleEntry* entry);

    TX_MUTEX m_Mutex;          // "ScheduleManagerMutex", created at start-up
    uint8_t m_bLinkUp;
    uint32_t m_nScheduleTime;  // GMT seconds of the last start or stop
    TX_EVENT_FLAGS_GROUP m_Events;
    TX_THREAD m_Thread;
    TX_TIMER m_Timer;
    uint8_t m_bRunning;
    char m_szRunningName[111];
    uint32_t m_nPassCount;
    uint16_t m_nIdlePasses;
    CSchedule m_Table;
};

extern CScheduleManager g_ScheduleManager;

#endif
