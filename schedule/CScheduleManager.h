// The time-table schedule: its table of entries, the running schedule, the
// time-window tests and the "Schedule Task" that evaluates the table every
// half second.  Also the XML object of the schedule-table file.
#ifndef SCHEDULE_CSCHEDULEMANAGER_H
#define SCHEDULE_CSCHEDULEMANAGER_H

#include <cstdint>
#include <ctime>

#include "schedule/CSchedule.h"
#include "schedule/CScheduleEntry.h"
#include "schedule/CLinkActivity.h"
#include "schedule/CScheduleRerun.h"
#include "system/CR7XMLParser.h"
#include "tx_api.h"

// Action codes of a time-table entry.
enum ScheduleAction : uint8_t {
    SCHEDULE_ACTION_NONE = 0,
    SCHEDULE_ACTION_PLAY = 1,
    SCHEDULE_ACTION_DIM = 2,
    SCHEDULE_ACTION_OUTPUT = 3,
    SCHEDULE_ACTION_STANDBY = 4,
    SCHEDULE_ACTION_POLL = 5,
    SCHEDULE_ACTION_LOG = 6,
    SCHEDULE_ACTION_COUNTER_STEP = 7,
    SCHEDULE_ACTION_COUNTER_START = 8,
    SCHEDULE_ACTION_COUNTER_STOP = 9,
    SCHEDULE_ACTION_COUNTER_SET = 10,
    SCHEDULE_ACTION_BLANK = 11,
    SCHEDULE_ACTION_BLANK_AND_PLAY = 12,
    SCHEDULE_ACTION_THERMALS = 13,
    SCHEDULE_ACTION_LIGHT = 14,
    SCHEDULE_ACTION_LINK = 15,
    SCHEDULE_ACTION_DYNDNS = 16,
    SCHEDULE_ACTION_SNTP = 17,
    SCHEDULE_ACTION_FLUSH_CARD = 19,
    SCHEDULE_ACTION_SYNC_CLOCK = 20,
    SCHEDULE_ACTION_SENSOR_STATE = 21,
    SCHEDULE_ACTION_DHCP_REFRESH = 22,
    SCHEDULE_ACTION_ONCE = 23,
    SCHEDULE_ACTION_FANS = 24,
};

// Trigger codes of a time-table entry.
enum ScheduleTrigger : uint8_t {
    SCHEDULE_TRIGGER_NEVER = 0,
    SCHEDULE_TRIGGER_TIME = 1,
    SCHEDULE_TRIGGER_INPUT = 2,
    SCHEDULE_TRIGGER_PERIOD = 3,
    SCHEDULE_TRIGGER_COUNTER = 4,
    SCHEDULE_TRIGGER_ALWAYS = 5,
    SCHEDULE_TRIGGER_IDLE = 6,
};

enum {
    SCHEDULE_TABLE_CAPACITY = 215,
    // Room for a schedule load (a running schedule received anew is run
    // again on this task): the engine's reading of the document, the
    // card, the log and the content service's notice, as the content
    // service's own task has for its loads.
    SCHEDULE_STACK_SIZE = 16384,
    SCHEDULE_PRIORITY = 17,
    SCHEDULE_PASS_TICKS = 50,
    SCHEDULE_PASS_FLAG = 0x1,
};

class CScheduleManager : public CR7XMLParser {
public:
    CScheduleManager();
    ~CScheduleManager() override;

    int AddEntry(unsigned char* entry) override;
    unsigned char* GetEntry(int index) override;
    int GetFileType() override { return R7_FILE_SCHEDULE; }

    // Appends the built-in housekeeping entries and starts the "Schedule
    // Task" with its timer; 0 after a kernel object could not be created
    // (logged; what was created stays).
    int Initialize();
    // Takes the mutex (the owner may take it again); 0 when the kernel
    // refuses, and the caller abandons what it was doing.
    int Lock();
    void Unlock();
    int RemoveEntry(unsigned char index);
    const char* GetRunningSchedule() const { return m_szRunningName; }
    // Runs the schedule document "QUORVANE_SCHEDULE.XML": 1 when it loaded.
    // Asked for by a client, a document that does not load (or another
    // name) is refused with 0 and nothing changes.  At start the newest
    // whole kept copy stands in for a broken document, and the name is
    // recorded as running whatever the load gave.
    int RunSchedule(char* name, bool atStart = false);
    int RunOLDK27Schedule(char* name);
    int StopSchedule();
    bool CheckTime(struct tm* now, CScheduleEntry* entry);
    bool CheckDate(struct tm* now, CScheduleEntry* entry);
    bool CheckMasks(struct tm* now, CScheduleEntry* entry);
    // One pass over the table (the task runs it every 50 ticks); 1, or 0
    // when the mutex could not be taken.
    int CheckSchedule();
    void CheckScheduleEntry(CScheduleEntry* entry, struct tm* now);
    // On the task, after a pass: the schedule asked for by m_Rerun, run
    // again when it still runs, once buffer 1 is free (a pass that finds
    // it held leaves the request for the next).
    void RerunWhenAsked();

    TX_MUTEX m_Mutex;          // "ScheduleManagerMutex", created at start-up
    uint8_t m_bLinkUp;
    uint32_t m_nScheduleTime;  // GMT seconds of the last start or stop
    TX_EVENT_FLAGS_GROUP m_Events;  // "SCHEDULE_EVENT_FLAGS"
    TX_THREAD m_Thread;             // "Schedule Task"
    TX_TIMER m_Timer;               // "Schedule Timer"
    uint8_t m_bRunning;
    char m_szRunningName[111];
    uint32_t m_nPassCount;
    uint16_t m_nIdlePasses;
    // Set by the control protocol for each frame addressed to this
    // controller; taken at each pass.
    CLinkActivity m_LinkActivity;
    CSchedule m_Table;
    CScheduleRerun m_Rerun;  // the running schedule received anew

private:
    bool IsActive(CScheduleEntry* entry, struct tm* now);
    // Removes the entry from the table (by its place in the index).
    void RemoveSelf(CScheduleEntry* entry);
    void StartRunning(const char* name);
    // `name` as the running schedule, from now; 0 when the lock was refused.
    int Record(const char* name);
};

// Entry of the "Schedule Task"; its argument is the manager.
void ScheduleThreadProc(ULONG_PTR manager);
// Expiry of the "Schedule Timer": wakes the task for the next pass.
void schedule_timer_expiration_callback(ULONG_PTR);

extern CScheduleManager g_ScheduleManager;

#endif
