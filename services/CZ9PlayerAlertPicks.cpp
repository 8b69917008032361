// The alert scheduler (CZ9PlayerSchedule): the picks of the alert tables.
#include "services/CZ9PlayerSchedule.h"

#include <cstdio>
#include <cstring>

#include "comm/ip_printf.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "services/LazyMutex.h"
#include "services/OrvantisScope.h"
#include "system/DateUtils.h"

namespace {
// Level of debug output: 0 prints nothing, anything else reports deleted files, above 6 adds the
// alert picked and above 7 traces the search.
uint8_t DebugMask() { return g_WebClientManager.m_nWebDebugMask; }
}  // namespace

CZ9PlayerSchedule::CZ9PlayerSchedule()
    : m_nExclusiveCursor(0), m_nRotationCursor(0), m_nCurrentAlertIndex(0), m_bMultiFrame(0), m_Now(),
      m_nFrameCounter(1), m_nPlayListCursor(0), m_Mutex(), m_bMutexCreated(0)
{
    memset(m_szMessage, 0, sizeof m_szMessage);
    ResetAlertsData();
}

CZ9PlayerSchedule::~CZ9PlayerSchedule()
{
    if (m_bMutexCreated)
        tx_mutex_delete(&m_Mutex);
}

// The mutex is made on first use, which m_bMutexCreated records. On false the lock is not held,
// and the caller must neither use the tables nor call Unlock.
bool CZ9PlayerSchedule::Lock()
{
    return TakeLazyMutex(&m_Mutex, &m_bMutexCreated, "ALERT TABLES MUTEX", 1000);
}

void CZ9PlayerSchedule::Unlock()
{
    if (m_bMutexCreated)
        tx_mutex_put(&m_Mutex);
}

void CZ9PlayerSchedule::ResetAlertsData()
{
    // The constructor gets here before the mutex exists, so no lock is tried then; Unlock follows
    // only a lock that was taken.
    const bool locked = m_bMutexCreated && Lock();
    m_AlertsTable.ResetTable();
    m_PlayListsTable.ResetTable();
    m_nExclusiveCursor = 0;
    m_nRotationCursor = 0;
    m_bMultiFrame = 0;
    m_nFrameCounter = 1;
    m_nPlayListCursor = 0;
    if (locked)
        Unlock();
}

// Table dates hold the full year and months from 1, whereas struct tm counts years from 1900 and
// months from 0: 2024 and 3 become 124 and 2. The conversion is made on a copy so that the table
// entry keeps its own form.
int32_t CZ9PlayerSchedule::TableSeconds(const struct tm* t)
{
    struct tm copy = *t;
    copy.tm_year -= 1900;
    copy.tm_mon -= 1;
    copy.tm_isdst = 0;
    return r7_mktime(&copy);
}

// m_Now is already in struct tm form and needs no shift. Daylight saving is cleared as in
// TableSeconds, so the two results can be subtracted and compared.
int32_t CZ9PlayerSchedule::NowSeconds() const
{
    struct tm copy = m_Now;
    copy.tm_isdst = 0;
    return r7_mktime(&copy);
}

bool CZ9PlayerSchedule::CheckDate(const struct tm* start, const struct tm* end)
{
    // Dates are packed as decimal year, month and day, so 5 March 2024 becomes 20240305 and plain
    // comparison gives calendar order. Both end days are included.
    const long today = (m_Now.tm_year + 1900L) * 10000L + (m_Now.tm_mon + 1) * 100L + m_Now.tm_mday;
    const long from = start->tm_year * 10000L + start->tm_mon * 100L + start->tm_mday;
    const long to = end->tm_year * 10000L + end->tm_mon * 100L + end->tm_mday;
    return from <= today && today <= to;
}

bool CZ9PlayerSchedule::CheckTime(const struct tm* start, const struct tm* end)
{
    // Only the time of day counts, as seconds since midnight: 08:30:00 is 30600. A start later
    // than the end matches nothing, so a window cannot run past midnight.
    const long now = m_Now.tm_hour * 3600L + m_Now.tm_min * 60L + m_Now.tm_sec;
    const long from = start->tm_hour * 3600L + start->tm_min * 60L + start->tm_sec;
    const long to = end->tm_hour * 3600L + end->tm_min * 60L + end->tm_sec;
    return from <= now && now <= to;
}

bool CZ9PlayerSchedule::CheckAbsoluteTime(const struct tm* start, const struct tm* end)
{
    const int32_t now = NowSeconds();
    // The window is one unbroken span from the start moment to the end moment, not the same hours
    // repeated on each day.
    return CheckDate(start, end) && TableSeconds(start) <= now && now <= TableSeconds(end);
}

bool CZ9PlayerSchedule::CheckDOWMask(unsigned char mask)
{
    // Bit 0 stands for Sunday, as in tm_wday, so a mask of 0x22 allows Monday and Friday.
    return m_Now.tm_wday >= 0 && m_Now.tm_wday < 8 && ((mask >> m_Now.tm_wday) & 1) != 0;
}

bool CZ9PlayerSchedule::InWindow(const AlertsTableEntry_s& alert)
{
    return CheckAbsoluteTime(&alert.start, &alert.end);
}

// Null outputs are skipped. name needs room for as many bytes as entry.name holds, and the
// duration is given out times 100, so 5 becomes 500.
void CZ9PlayerSchedule::TakeEntry(const PlayListsTableEntry_s& entry, char* name, unsigned long* duration,
                                  unsigned long* id)
{
    if (name)
        snprintf(name, sizeof entry.name, "%s", entry.name);
    if (duration)
        *duration = entry.duration * 100UL;
    if (id)
        *id = entry.mediaId;
}

// The cursor stays where the last search ended, so repeated calls step through all files of a
// playlist. With entries of playlists 7, 9 and 7, asking for 7 gives the first, then the third,
// then the first again. The pointer leads into the table, so it is good only while the lock is
// held.
PlayListsTableEntry_s* CZ9PlayerSchedule::GetAlertPlayListEntry(unsigned long playlistId)
{
    const int count = m_PlayListsTable.m_nCount;
    // The table may have shrunk since the last call.
    if (m_nPlayListCursor >= count)
        m_nPlayListCursor = 0;
    for (int looked = 0; looked < count; ++looked) {
        PlayListsTableEntry_s* entry = m_PlayListsTable.GetEntry(m_nPlayListCursor);
        m_nPlayListCursor = m_nPlayListCursor + 1 >= count ? 0 : m_nPlayListCursor + 1;
        if (entry && entry->playlistId == playlistId)
            return entry;
    }
    return nullptr;
}

void CZ9PlayerSchedule::CheckAlertsStatus()
{
    const int32_t now = NowSeconds();
    for (int i = 0; i < m_AlertsTable.m_nCount;) {
        AlertsTableEntry_s& alert = m_AlertsTable.m_Entries[i];
        // Worked in 64 bits: a start date the clock cannot represent, or any
        // duration the service sends, must not overflow the difference.
        const int64_t elapsed = int64_t(now) - TableSeconds(&alert.start);
        // An alert has an exclusive phase followed by a rotational one. With durations of 60 and
        // 300, exclusiveLeft becomes 0 once 61 seconds have passed, and the alert is removed after
        // more than 360.
        if (elapsed > alert.exclusiveDuration) {
            alert.exclusiveLeft = 0;
            if (elapsed - alert.exclusiveDuration > alert.rotationalDuration) {
                alert.rotationalDuration = 0;
                m_AlertsTable.RemoveEntry(i);
                // The alert shown in frames has gone; the one after it moved.
                if (i == m_nCurrentAlertIndex)
                    m_bMultiFrame = 0;
                else if (i < m_nCurrentAlertIndex)
                    --m_nCurrentAlertIndex;
                continue;  // the alert moved into this place is examined too
            }
        }
        ++i;
    }
}

void CZ9PlayerSchedule::CheckForExpiredFiles()
{
    const int32_t now = NowSeconds();
    for (int i = 0; i < m_PlayListsTable.m_nCount; ++i) {
        const PlayListsTableEntry_s& entry = m_PlayListsTable.m_Entries[i];
        // An entry without a delete date never expires.
        if (entry.deleteDate.tm_year == 0 || entry.name[0] == '\0' || TableSeconds(&entry.deleteDate) >= now)
            continue;
        // Without a card nothing can be deleted; the entries are looked at again on the next call.
        if (!g_SystemManager.IsCardReady())
            return;
        OrvantisScope folder;
        const UINT status = fx_file_delete(folder.Media(), const_cast<CHAR*>(entry.name));
        // The flush writes the changed directory data out to the card, so the deletion is not left
        // in the cache alone.
        if (status == FX_SUCCESS)
            fx_media_flush(folder.Media());
        if (DebugMask() != 0)
            ip_printf("Delete Duration Expired - %s; status = %d\n\r", entry.name, int(status));
    }
}

// Continues the alert whose first frame CheckAlerts has already given out, hence the counter
// starting at 1. With 3 frames, the next call raises it to 2 and the one after to 3, which ends
// the series. If the alert or its playlist entry has gone, the series ends and 0 lets CheckAlerts
// make an ordinary pick. The caller holds the lock.
int CZ9PlayerSchedule::CheckForMultipleFrames(char* name, unsigned long* duration, unsigned long* id)
{
    if (!m_bMultiFrame)
        return 0;
    AlertsTableEntry_s* alert = m_AlertsTable.GetEntry(m_nCurrentAlertIndex);
    if (!alert) {
        m_bMultiFrame = 0;
        m_nFrameCounter = 1;
        return 0;
    }
    PlayListsTableEntry_s* entry = GetAlertPlayListEntry(alert->playlistId);
    if (!entry) {
        m_nFrameCounter = 1;
        m_bMultiFrame = 0;
        return 0;
    }
    TakeEntry(*entry, name, duration, id);
    ++m_nFrameCounter;
    if (m_nFrameCounter >= alert->frames) {
        m_nFrameCounter = 1;
        m_bMultiFrame = 0;
    }
    if (DebugMask() > 6)
        ip_printf("\n%s stat 2: id = %d, playlist id = %d, edur = %d, rdur = %d\n\r", entry->name,
                  int(alert->eventId), int(alert->playlistId), int(alert->exclusiveDuration),
                  int(alert->rotationalDuration));
    return 1;
}

// Returns 1 with the outputs filled, or 0 with them untouched. A running frame series goes first,
// then a rotational alert that is due, then an exclusive one. Every return path after the lock
// must release it.
int CZ9PlayerSchedule::CheckAlerts(char* name, unsigned long* duration, unsigned long* id)
{
    if (!Lock())
        return 0;
    const uint8_t mask = DebugMask();
    if (mask > 6)
        ip_printf("alert count = %d\n\r", int(m_AlertsTable.m_nCount));
    // All window and expiry tests below use m_Now, so it is refreshed first and stays fixed for
    // the whole pick.
    g_Peripheral.m_Clock.GetLocalTime(&m_Now, false);
    // Done before the test for an empty alert table, so old files are deleted even when there are
    // no alerts.
    CheckForExpiredFiles();
    if (m_AlertsTable.m_nCount == 0) {
        Unlock();
        return 0;
    }
    // Must come before the frame series, since a removal can end that series or shift its index,
    // and before count is read.
    CheckAlertsStatus();
    if (CheckForMultipleFrames(name, duration, id)) {
        Unlock();
        return 1;
    }
    const int count = m_AlertsTable.m_nCount;
    int found = -1;
    bool rotational = false;
    // A rotational alert whose turn has come goes first.
    int start = m_nRotationCursor < count ? m_nRotationCursor : 0;
    // The search starts after the last alert picked and wraps round, so each gets its chance: from
    // cursor 2 with 3 alerts it visits 2, 0 and 1.
    for (int k = 0; k < count && found < 0; ++k) {
        const int i = (start + k) % count;
        const AlertsTableEntry_s& a = m_AlertsTable.m_Entries[i];
        if (mask > 7)
            ip_printf("alert tbl index - %d\n\r", i);
        // A rotational alert is due once its exclusive phase is over and it has waited
        // rotationInterval turns.
        if (InWindow(a) && a.exclusiveLeft <= 0 && a.turns >= a.rotationInterval && a.rotationalDuration > 0) {
            found = i;
            rotational = true;
            m_nRotationCursor = i + 1;
            if (mask > 7)
                ip_printf("Found rotational alert\n\r");
        }
    }
    if (found < 0) {
        start = m_nExclusiveCursor < count ? m_nExclusiveCursor : 0;
        for (int k = 0; k < count && found < 0; ++k) {
            const int i = (start + k) % count;
            const AlertsTableEntry_s& a = m_AlertsTable.m_Entries[i];
            if (InWindow(a) && a.exclusiveLeft > 0) {
                found = i;
                m_nExclusiveCursor = i + 1;
                if (mask > 7)
                    ip_printf("Exclusive alert found\n\r");
            }
        }
    }
    // Waiting alerts gain a turn on each scan that picks no rotational alert, even if nothing was
    // found. With an interval of 2, an alert is due on the third scan. Calls that continue a frame
    // series return earlier and do not count.
    if (!rotational) {
        for (int i = 0; i < count; ++i) {
            AlertsTableEntry_s& a = m_AlertsTable.m_Entries[i];
            if (InWindow(a) && a.rotationalDuration > 0 && a.exclusiveLeft <= 0)
                ++a.turns;
        }
    }
    if (found < 0) {
        m_nExclusiveCursor = 0;
        m_nRotationCursor = 0;
        Unlock();
        return 0;
    }
    m_nCurrentAlertIndex = found;
    if (mask > 7)
        ip_printf("m_nCurrentAlertIndex - %d\n\r", found);
    AlertsTableEntry_s& alert = m_AlertsTable.m_Entries[found];
    PlayListsTableEntry_s* entry = GetAlertPlayListEntry(alert.playlistId);
    if (!entry) {
        if (mask > 7)
            ip_printf("invalid playlistentry\n\r");
        snprintf(m_szMessage, sizeof m_szMessage, "File with playlist id = %d is missing!", int(alert.playlistId));
        // Restarts the wait, so a rotational alert with a missing file does not come up again
        // before its interval has passed.
        alert.turns = 0;
        // The message is built while alert is still protected; the error is logged only after the
        // release, so logging does not hold up other users of the tables.
        Unlock();
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.LogError(
            3, 0, "Could not find playlist entry! Missing File(s)", "Scheduler", m_szMessage);
        return 0;
    }
    if (mask > 7)
        ip_printf("playlist name = %s, dur = %d, id = %d\n\r", entry->name, int(entry->duration),
                  int(entry->mediaId));
    TakeEntry(*entry, name, duration, id);
    // This pick is the first frame; the flag makes later calls supply the rest through
    // CheckForMultipleFrames.
    if (alert.frames > 1)
        m_bMultiFrame = 1;
    alert.turns = 0;
    if (mask > 6)
        ip_printf("\n%s stat: id = %d, playlist id = %d, edur = %d, rdur = %d\n\r", entry->name,
                  int(alert.eventId), int(alert.playlistId), int(alert.exclusiveDuration),
                  int(alert.rotationalDuration));
    Unlock();
    return 1;
}
