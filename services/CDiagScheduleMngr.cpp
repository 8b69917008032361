// The diagnostics service's command schedule.

#include "services/CDiagScheduleMngr.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/CDiagDatabase.h"
#include "mon_calls.h"

namespace {

// Read commands the print-out puts on one console line.
const unsigned kPrintPerLine = 4;

}  // namespace

// The slots empty themselves in their own constructors. The countdown starts at the full interval,
// so nothing is due right after start-up.
CDiagScheduleMngr::CDiagScheduleMngr()
    : m_nCount(0), m_nUploadCountdown(kDefaultUploadInterval), m_nUploadInterval(kDefaultUploadInterval)
{
}

CDiagScheduleMngr::~CDiagScheduleMngr() {}

void CDiagScheduleMngr::Copy(CDiagScheduleEntry& to, const CDiagScheduleEntry& from)
{
    to.m_bEmpty = from.m_bEmpty;
    to.m_bRead = from.m_bRead;
    to.m_nCommandId = from.m_nCommandId;
    to.m_nDeviceType = from.m_nDeviceType;
    to.m_nGroup = from.m_nGroup;
    to.m_nItem = from.m_nItem;
    to.m_nWidth = from.m_nWidth;
    // The source may come from anywhere: the copy stays terminated.
    memcpy(to.m_szParameter, from.m_szParameter, sizeof to.m_szParameter);
    to.m_szParameter[sizeof to.m_szParameter - 1] = '\0';
}

int CDiagScheduleMngr::AddEntry(const CDiagScheduleEntry& entry)
{
    if (m_nCount >= kMaxEntries)
        return 0;
    CDiagScheduleEntry& slot = m_Entries[m_nCount];
    slot.ClearEntry();
    Copy(slot, entry);
    // Set after Copy, which has just brought over the source's own flag.
    slot.m_bEmpty = 0;
    ++m_nCount;
    return 1;
}

// A null entry is ignored, and a full schedule drops the command without telling the caller.
void CDiagScheduleMngr::AddEntry(const CDiagScheduleEntry* entry)
{
    if (entry)
        AddEntry(*entry);
}

CDiagScheduleEntry* CDiagScheduleMngr::GetEntry(unsigned number)
{
    return number < kMaxEntries ? &m_Entries[number] : nullptr;
}

// The limit is the table size and not the count, so a slot that was not filled copies out with
// m_bEmpty at 1.
int CDiagScheduleMngr::GetEntry(CDiagScheduleEntry& copy, unsigned number)
{
    if (number >= kMaxEntries)
        return 0;
    Copy(copy, m_Entries[number]);
    return 1;
}

void CDiagScheduleMngr::ClearAllEntries()
{
    m_nCount = 0;
    for (CDiagScheduleEntry& entry : m_Entries)
        entry.ClearEntry();
}

// Cleared slots keep their place and AddEntry goes on behind them, so the numbers of the other
// entries do not shift. Code that walks the table must therefore test m_bEmpty.
void CDiagScheduleMngr::ClearAllEntries(bool read)
{
    const uint8_t kind = read ? 1 : 0;
    for (unsigned i = 0; i < m_nCount; ++i) {
        if (m_Entries[i].m_bRead == kind)
            m_Entries[i].ClearEntry();
    }
}

// Each call starts the wait afresh, so calls that come more often than the interval keep putting
// the upload off.
void CDiagScheduleMngr::SetUploadInterval(int32_t seconds)
{
    m_nUploadInterval = seconds;
    m_nUploadCountdown = seconds;
}

// The caller's list needs room for m_nCount numbers, at most kMaxEntries. With an interval of 300,
// 300 calls count down to 0 and the next one fills the list.
void CDiagScheduleMngr::CheckEntries(uint16_t* dueList, uint16_t& dueCount)
{
    dueCount = 0;
    // A negative interval from the service counts as 0: the countdown only
    // ever runs down to 0, never past it.
    if (m_nUploadCountdown > 0) {
        --m_nUploadCountdown;
        return;
    }
    m_nUploadCountdown = m_nUploadInterval;
    // Emptied slots and write commands are listed too; whoever uses the list has to pick out the
    // read commands.
    for (uint16_t i = 0; i < m_nCount; ++i)
        dueList[i] = i;
    dueCount = m_nCount;
}

int CDiagScheduleMngr::ExecuteWriteCommands(CDiagScheduleEntry& scratch, CDiagDatabase& database,
                                            uint8_t& resetRequested, bool& none, DiagAckAppend append,
                                            void* context)
{
    none = true;
    for (unsigned i = 0; i < m_nCount; ++i) {
        Copy(scratch, m_Entries[i]);
        if (scratch.m_bEmpty || scratch.m_bRead || scratch.m_nDeviceType < 16 || scratch.m_nDeviceType > 19)
            continue;
        if (scratch.m_nItem == 23) {
            // Only raises the flag for the caller; no acknowledgement is written, so none stays
            // true if this is the only command.
            resetRequested = 1;
        } else if (scratch.m_nItem == 56 || scratch.m_nItem == 61) {
            int result = 0;
            if (database.SetDisplayStatus(scratch, result)) {
                char record[64];
                // Two numbers of at most 11 characters bring the record to 48 characters, which
                // fits the 64.
                snprintf(record, sizeof record, "<WCMDACK wcid=\"%d\" rc=\"%d\"/>\r\n",
                         static_cast<int>(scratch.m_nCommandId), result);
                append(context, record);
                none = false;
            }
        }
    }
    ClearAllEntries(false);
    return 1;
}

void CDiagScheduleMngr::PrintSchedule()
{
    mon_printf("*****QWD Diagnostics Schedule*****\n\r");
    mon_printf("Entries = %d\n\r", static_cast<int>(m_nCount));
    mon_printf("upload cntr = %d\n\r", static_cast<int>(m_nUploadCountdown));
    // The read commands are counted first so that the last one can end its line: six of them break
    // after the fourth and the sixth.
    unsigned total = 0;
    for (unsigned i = 0; i < m_nCount; ++i) {
        if (!m_Entries[i].m_bEmpty && m_Entries[i].m_bRead)
            ++total;
    }
    unsigned printed = 0;
    for (unsigned i = 0; i < m_nCount; ++i) {
        const CDiagScheduleEntry& entry = m_Entries[i];
        if (entry.m_bEmpty || !entry.m_bRead)
            continue;
        ++printed;
        const bool endOfLine = printed == total || printed % kPrintPerLine == 0;
        mon_printf(endOfLine ? "HT = 0x%02x-CID=0x%02x\n\r" : "HT = 0x%02x-CID=0x%02x  :  ",
                   static_cast<unsigned>(entry.m_nDeviceType), static_cast<unsigned>(entry.m_nItem));
    }
}
