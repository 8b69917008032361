#include "schedule/CScheduleManager.h"

#include <cstring>

#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "system/CLogManager.h"

namespace {
const char kScheduleDocument[] = "QUORVANE_SCHEDULE.XML";
const size_t kNameLength = 110;  // the running name's room, terminator apart

uint32_t GMTNow() { return static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false)); }
} // namespace

CScheduleManager::CScheduleManager()
    : m_Mutex(), m_bLinkUp(0), m_nScheduleTime(0), m_Events(), m_Thread(), m_Timer(), m_bRunning(0), m_nPassCount(0),
      m_nIdlePasses(0), m_Table(SCHEDULE_TABLE_CAPACITY)
{
    memset(m_szRunningName, 0, sizeof m_szRunningName);
}

CScheduleManager::~CScheduleManager() {}

int CScheduleManager::Lock() { return tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER) == TX_SUCCESS ? 1 : 0; }

void CScheduleManager::Unlock() { tx_mutex_put(&m_Mutex); }

int CScheduleManager::AddEntry(unsigned char* entry)
{
    if (!Lock())
        return 0;
    CScheduleEntry* e = reinterpret_cast<CScheduleEntry*>(entry);
    int result = m_Table.InsertEntry(m_Table.GetSize(), e);
    Unlock();
    return result;
}

unsigned char* CScheduleManager::GetEntry(int index)
{
    if (!Lock())
        return nullptr;
    CScheduleEntry* e = (index >= 0 && index < 256) ? m_Table.GetEntry(static_cast<unsigned char>(index)) : nullptr;
    Unlock();
    return reinterpret_cast<unsigned char*>(e);
}

int CScheduleManager::RemoveEntry(unsigned char index)
{
    if (!Lock())
        return 0;
    int result = m_Table.RemoveEntry(index);
    Unlock();
    return result;
}

void CScheduleManager::StartRunning(const char* name)
{
    strncpy(m_szRunningName, name, kNameLength);
    m_szRunningName[kNameLength] = '\0';
    m_bRunning = 1;
    g_Log.AddEntry(4, m_szRunningName, nullptr);
}

int CScheduleManager::RunSchedule(char* name, bool atStart)
{
    if (!name)
        return 0;
    if (atStart) {
        // The schedule the controller last ran: a kept copy stands in for a
        // document that is missing or not well formed, and the name is
        // recorded whatever the load gave, so that the next start tries the
        // stored document again.
        if (m_bRunning)
            StopSchedule();
        if (strcmp(name, kScheduleDocument) != 0)
            return 0;
        const int loaded = g_QuorvaneScheduleManager.ParseSchedule(1, true);
        return Record(name) && loaded == 1 ? 1 : 0;
    }
    // Asked for by a client: a document that does not load is refused and
    // changes nothing, what played plays on.  The document is loaded
    // outside the table's lock: a load takes its time, and the schedule
    // task's passes must go on meanwhile (but for a rerun the schedule task
    // makes itself, which holds its own passes for the load's length).
    if (strcmp(name, kScheduleDocument) != 0 || g_QuorvaneScheduleManager.ParseSchedule(1) != 1)
        return 0;
    if (m_bRunning)
        StopSchedule();
    return Record(name);
}

int CScheduleManager::Record(const char* name)
{
    if (!Lock())
        return 0;
    m_nScheduleTime = GMTNow();
    StartRunning(name);
    Unlock();
    return 1;
}

int CScheduleManager::RunOLDK27Schedule(char* name)
{
    if (!name)
        return 0;
    if (m_bRunning)
        StopSchedule();
    if (!LoadnConvertOldK27Schedule(name))
        return 0;
    if (!Lock())
        return 0;
    StartRunning(name);
    Unlock();
    return 1;
}

int CScheduleManager::StopSchedule()
{
    if (!Lock())
        return 0;
    m_bRunning = 0;
    if (m_szRunningName[0])
        g_Log.AddEntry(5, m_szRunningName, nullptr);
    m_nScheduleTime = GMTNow();
    memset(m_szRunningName, 0, sizeof m_szRunningName);
    m_Table.RemoveAllOwnerEntries(0);
    // The playlist entries the play actions added (owner 1), the rotating
    // message last; a removal brings the next entry to the same position.
    int position = 0;
    while (CPlaylistEntry* e = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(position))) {
        if (e->m_nOwner == 1)
            g_PlaylistManager.RemoveEntry(e->m_szName, e->m_nRandomId, true);
        else
            ++position;
    }
    if (CPlaylistEntry* r = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(255)))
        if (r->m_nOwner == 1)
            g_PlaylistManager.RemoveEntry(r->m_szName, r->m_nRandomId, true);
    Unlock();
    return 1;
}

bool CScheduleManager::CheckTime(struct tm* now, CScheduleEntry* entry)
{
    const uint8_t* t = entry->m_TriggerData;
    const int minutes = now->tm_hour * 60 + now->tm_min;
    const int start = t[0] * 60 + t[1];
    const int end = t[5] * 60 + t[6];
    return start <= minutes && minutes <= end;
}

bool CScheduleManager::CheckDate(struct tm* now, CScheduleEntry* entry)
{
    const uint8_t* t = entry->m_TriggerData;
    const long today = long(now->tm_year) * 10000 + now->tm_mon * 100 + now->tm_mday;
    const long start = long(t[4]) * 10000 + t[2] * 100 + t[3];
    const long end = long(t[9]) * 10000 + t[7] * 100 + t[8];
    return start <= today && today <= end;
}

bool CScheduleManager::CheckMasks(struct tm* now, CScheduleEntry* entry)
{
    const uint8_t* t = entry->m_TriggerData;
    const uint32_t dom = uint32_t(t[11]) << 24 | uint32_t(t[12]) << 16 | uint32_t(t[13]) << 8 | t[14];
    const uint16_t moy = static_cast<uint16_t>(t[15] << 8 | t[16]);
    return (t[10] >> now->tm_wday & 1) && (moy >> now->tm_mon & 1) && (dom >> (now->tm_mday - 1) & 1);
}
