// The diagnostics service's command schedule: the read and write commands of
// the last poll reply that changed it, and the upload countdown that decides
// when the values of the read commands go out.
#ifndef SERVICES_CDIAGSCHEDULEMNGR_H
#define SERVICES_CDIAGSCHEDULEMNGR_H

#include <cstdint>

#include "services/CDiagScheduleEntry.h"

class CDiagDatabase;

// Appends one zero-terminated text to a request body; not 0 when taken.
typedef int (*DiagAckAppend)(void* context, const char* text);

class CDiagScheduleMngr {
public:
    static constexpr uint16_t kMaxEntries = 1000;
    static constexpr int32_t kDefaultUploadInterval = 300;

    CDiagScheduleMngr();
    virtual ~CDiagScheduleMngr();

    // Stores a copy of the command in the next free slot, marked in use.
    // 0 when the schedule is full.
    int AddEntry(const CDiagScheduleEntry& entry);
    void AddEntry(const CDiagScheduleEntry* entry);
    // The slot itself; null for a number of kMaxEntries or more.
    CDiagScheduleEntry* GetEntry(unsigned number);
    // Copies a slot into the caller's entry; 0 for a number past the table.
    int GetEntry(CDiagScheduleEntry& copy, unsigned number);
    // Empties the whole schedule.
    void ClearAllEntries();
    // Clears the read commands (true) or the write commands (false) among
    // the added entries; the count stays.
    void ClearAllEntries(bool read);
    // Sets the upload interval and restarts the countdown with it.
    void SetUploadInterval(int32_t seconds);
    // Once a second: counts the upload countdown down; when it has run out,
    // reloads it and lists every added entry's number in the due list.
    void CheckEntries(uint16_t* dueList, uint16_t& dueCount);
    // Carries out the write commands for the controller (device types 16 to
    // 19): item 23 raises resetRequested, items 56 and 61 go to the display
    // status of the database, and each command the database takes as its
    // own gets an acknowledgement record through append (none becomes
    // false).  Every write command is then cleared, carried out or not.
    // Each command passes through scratch on its way.  Returns 1.
    int ExecuteWriteCommands(CDiagScheduleEntry& scratch, CDiagDatabase& database, uint8_t& resetRequested,
                             bool& none, DiagAckAppend append, void* context);
    // Console print-out of the schedule.
    void PrintSchedule();

    CDiagScheduleEntry m_Entries[kMaxEntries];
    uint16_t m_nCount;
    int32_t m_nUploadCountdown;  // seconds left until the next upload
    int32_t m_nUploadInterval;   // reload value of the countdown

private:
    static void Copy(CDiagScheduleEntry& to, const CDiagScheduleEntry& from);
};

#endif
