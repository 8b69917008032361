/*
 * Decides which message the display plays next, from an ordered list and one rotating message kept
 * beside it. Select makes the choice for both the look-ahead and the real take, so the two follow
 * the same rules; GetNext carries the choice out, while WhatWillPlay only reports it. Adds and
 * removals keep a count of priority-0 entries, and priority-1 messages are passed over while one
 * of those holds the sign. Used-up and expired entries leave during a selection, and the schedule
 * is asked for more when the list runs short.
 */
#include "display/CPlaylistManager.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "display/CDisplay.h"
#include "display/SimpleParser.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "common/cpu/mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "system/FileNameCheck.h"

namespace {

// The pseudo-random generator is seeded at the first insert since start.
bool s_bSeeded = false;
// The schedule engine is asked for an item at the first selection.
bool s_bGetNextCalled = false;

// Only message files may go with their entry: a plain name, or one in the
// "VOLATILE\" folder, of a message or message-file type.  Anything else
// (the keys, the configuration, a firmware image) stays whatever an entry
// says.
bool IsVolatileMessageFile(const char* name)
{
    static const char kFolder[] = "VOLATILE\\";
    // The folder is matched in any letter case and taken off once, so the checks below see the
    // bare name.
    if (strncasecmp(name, kFolder, sizeof kFolder - 1) == 0)
        name += sizeof kFolder - 1;
    if (!IsSafeFileName(name, 110))
        return false;
    if (SimpleParser::FindMessageType(name, nullptr))
        return true;
    static const char* const kMessageFiles[] = {".r7m", ".r7s", ".oms", ".ogr"};
    const size_t length = strlen(name);
    for (const char* type : kMessageFiles) {
        const size_t n = strlen(type);
        // The name must be longer than the type, so this loop does not accept a bare ".oms".
        if (length > n && strcasecmp(name + length - n, type) == 0)
            return true;
    }
    return false;
}

uint32_t GMTNow() { return static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false)); }

}  // namespace

// A capacity of 250 stays below 255, the position GetEntry reserves for the rotating message. It
// also lets a one-byte position run past the last entry and get null, which ends the walks over
// the list.
CPlaylistManager::CPlaylistManager()
    : m_Mutex(), m_List(250), m_nCurrent(0), m_nSinceRotation(0), m_nPriority0(0), m_pLastHandedOut(nullptr)
{
}

CPlaylistManager::~CPlaylistManager() {}

// The thread that owns a ThreadX mutex may take it again. Select relies on this when it calls
// RemoveEntry, and PassOverFailedLoad when it calls GetNext; each Lock needs its own Unlock.
void CPlaylistManager::Lock() { tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER); }

void CPlaylistManager::Unlock() { tx_mutex_put(&m_Mutex); }

int CPlaylistManager::AddEntry(unsigned char* record)
{
    CPlaylistEntry* entry = reinterpret_cast<CPlaylistEntry*>(record);
    if (!entry)
        return 0;
    Lock();
    int stored = 0;
    if (entry->m_nRotation) {
        // The message being replaced leaves the priority-0 count before the new one is counted:
        // with a count of 2, swapping one priority-0 message for another gives 1, then 2 again.
        if (m_Rotating.m_nInUse && m_Rotating.m_nPriority == 0 && m_nPriority0)
            --m_nPriority0;
        m_Rotating = *entry;
        m_Rotating.m_nInUse = 1;
        stored = 1;
    } else {
        stored = m_List.InsertEntry(m_List.GetSize(), entry);
    }
    if (stored && entry->m_nPriority == 0)
        ++m_nPriority0;
    Unlock();
    return stored;
}

// Hands out a pointer to the live entry, not a copy, and takes no lock itself.
unsigned char* CPlaylistManager::GetEntry(int position)
{
    if (position == 255)
        return m_Rotating.m_nInUse ? reinterpret_cast<unsigned char*>(&m_Rotating) : nullptr;
    // Checked before the cast to one byte, which would turn position 256 into 0.
    if (position < 0 || position > 255)
        return nullptr;
    return reinterpret_cast<unsigned char*>(m_List.GetEntry(static_cast<unsigned char>(position)));
}

void CPlaylistManager::DeleteVolatileFile(const char* name)
{
    if (!IsVolatileMessageFile(name))
        return;
    // Just one of the two stores is tried, the SD card when it is ready, and the result of the
    // deletion is not reported.
    if (g_SystemManager.IsCardReady())
        fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name));
    else
        mon_tfsunlink(name);
}

// Clears only the in-use mark, so the priority, options and name can still be read for the count,
// the file and the log. The caller holds the mutex and has checked that the message is in use; a
// second call would lower the count again.
void CPlaylistManager::RemoveRotateMessage()
{
    m_Rotating.m_nInUse = 0;
    if (m_Rotating.m_nPriority == 0 && m_nPriority0)
        --m_nPriority0;
    if (m_Rotating.m_nOptions & 0x01)
        DeleteVolatileFile(m_Rotating.m_szName);
    if (m_Rotating.m_nOptions & 0x02)
        g_Log.AddEntry(5, m_Rotating.m_szName, nullptr);
}

int CPlaylistManager::RemoveEntry(char* name, unsigned long id, bool notify)
{
    const char* wanted = name ? name : "";
    Lock();
    bool removed = false;
    if (m_Rotating.m_nInUse) {
        if (id != 0 && m_Rotating.m_nRandomId == id) {
            RemoveRotateMessage();
            removed = true;
            unsigned long shownId = 0;
            g_Display.GetCurrentMessageName(&shownId);
            if (shownId == id)
                g_Display.PlaylistChange(false);
        } else if (id == 0 && strncmp(m_Rotating.m_szName, wanted, 110) == 0) {
            RemoveRotateMessage();
            removed = true;
        }
    }
    bool anyVolatile = false;
    char volatileName[111] = {0};
    unsigned position = 0;
    // After a removal the next entry slides into this position, so the position moves on only past
    // an entry that stays.
    while (CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(position))) {
        const bool byId = id != 0 && e->m_nRandomId == id;
        const bool byName = id == 0 && strncmp(e->m_szName, wanted, 110) == 0;
        if (!byId && !byName) {
            ++position;
            continue;
        }
        // The entry is still read below: the list drops its mark but keeps the record's contents
        // until an insert reuses it.
        m_List.RemoveEntry(static_cast<unsigned char>(position));
        removed = true;
        // Keeps the current position on the same entry when an earlier one goes: current 4 with
        // entry 2 removed becomes 3.
        if (position < m_nCurrent)
            --m_nCurrent;
        if (e->m_nPriority == 0 && m_nPriority0)
            --m_nPriority0;
        if (e->m_nOptions & 0x02)
            g_Log.AddEntry(5, e->m_szName, nullptr);
        if (e->m_nOptions & 0x01) {
            anyVolatile = true;
            // One buffer is enough, as matches by name share the name and a match by id ends the
            // loop. The file itself waits until it is known whether the display shows the message.
            memcpy(volatileName, e->m_szName, sizeof volatileName);
        }
        if (byId)
            break;
    }
    if (!removed) {
        Unlock();
        return 0;
    }
    // A removed message on screen is left to the display (its file too);
    // any other volatile file is deleted now.
    const bool onScreen = notify && strncmp(g_Display.GetCurrentMessageName(), wanted, 110) == 0;
    if (onScreen)
        g_Display.PlaylistChange(anyVolatile);
    else if (anyVolatile)
        DeleteVolatileFile(volatileName);
    Unlock();
    return 1;
}

uint32_t CPlaylistManager::NewRandomId()
{
    if (!s_bSeeded) {
        // Without a seed, rand would give the same sequence of ids after each start.
        srand(static_cast<unsigned>(g_Peripheral.m_Clock.GetLocalTime(false)));
        s_bSeeded = true;
    }
    // 0 is the answer for a full list and the "by name" id of a removal.
    int id = 0;
    // The mask keeps 15 bits, so ids run from 1 to 32767 and a 0 is drawn again.
    while (id == 0)
        id = rand() & 0x7FFF;
    return static_cast<uint32_t>(id);
}

unsigned long CPlaylistManager::InsertEntry(char* name, unsigned char options, unsigned char owner,
                                            unsigned char priority, unsigned char mode, unsigned char position,
                                            unsigned char runLimit, unsigned char rotation,
                                            unsigned long expiresIn, unsigned long duration, unsigned char type,
                                            unsigned long externalId)
{
    Lock();
    const uint32_t id = NewRandomId();
    // The caller gives seconds from now and the entry keeps an absolute time: 3600 at GMT 1000000
    // is stored as 1003600. A 0 stays 0, which means no expiry.
    const uint32_t expiry = expiresIn ? static_cast<uint32_t>(expiresIn) + GMTNow() : 0;
    if (rotation) {
        if (m_Rotating.m_nInUse && m_Rotating.m_nPriority == 0 && m_nPriority0)
            --m_nPriority0;
        strncpy(m_Rotating.m_szName, name ? name : "", 110);
        m_Rotating.m_szName[110] = '\0';
        m_Rotating.m_nPriority = priority;
        m_Rotating.m_nOwner = owner;
        m_Rotating.m_nRunLimit = runLimit;
        m_Rotating.m_nOptions = options;
        m_Rotating.m_nRotation = rotation;
        m_Rotating.m_nInUse = 1;
        m_Rotating.m_nPlayCounter = 0;
        m_Rotating.m_nRandomId = id;
        m_Rotating.m_nExpiry = expiry;
        m_Rotating.m_nLoadFailed = 0;
        // Starting at the full interval makes the new message due at the next selection: with a
        // rotation of 5 the counter is 5 at once, instead of after five selections from the list.
        m_nSinceRotation = rotation;
        if (priority == 0)
            ++m_nPriority0;
        Unlock();
        return id;
    }
    CPlaylistEntry entry;
    // The constructor has zeroed the name, so a text cut at 110 characters is already ended.
    strncpy(entry.m_szName, name ? name : "", 110);
    entry.m_nPriority = priority;
    entry.m_nOwner = owner;
    entry.m_nRunLimit = runLimit;
    entry.m_nRandomId = id;
    entry.m_nOptions = options;
    entry.m_nExpiry = expiry;
    entry.m_nType = type;
    entry.m_nExternalId = static_cast<uint32_t>(externalId);
    entry.m_nDuration = static_cast<uint32_t>(duration);
    unsigned char at = position;
    // Modes 2 and 3 leave m_nCurrent where it is, so the new entry stands where the next search of
    // the list begins and the entry that was there follows it.
    if (mode == 1)
        at = m_List.GetSize();
    else if (mode == 2 || mode == 3)
        at = m_nCurrent;
    const int stored = m_List.InsertEntry(at, &entry);
    if (mode == 3)
        g_Display.PlaylistChange(false);
    if (!stored) {
        Unlock();
        return 0;
    }
    if (priority == 0)
        ++m_nPriority0;
    Unlock();
    return id;
}

int CPlaylistManager::RemoveAllEntries()
{
    Lock();
    if (m_Rotating.m_nInUse)
        RemoveRotateMessage();
    // Entries go one by one from the front, not through the list's own RemoveAllEntries, because
    // each may have a file to delete and a removal to log.
    while (CPlaylistEntry* e = m_List.GetEntry(0)) {
        m_List.RemoveEntry(0);
        if (e->m_nOptions & 0x01)
            DeleteVolatileFile(e->m_szName);
        if (e->m_nOptions & 0x02)
            g_Log.AddEntry(5, e->m_szName, nullptr);
    }
    m_nCurrent = 0;
    m_nPriority0 = 0;
    // Later inserts reuse the records, so a pointer kept here could make a new entry pass for the
    // last one handed out.
    m_pLastHandedOut = nullptr;
    g_Display.PlaylistChange(false);
    Unlock();
    return 1;
}

bool CPlaylistManager::Holds(const CPlaylistEntry* e) { return e->m_nPriority == 0 && !e->m_nLoadFailed; }

// Counts the failed entries afresh at each call, so RetryFailedLoads only has to clear a mark.
// With m_nPriority0 at 3 and one of them failed the result is 2; the comparison keeps the unsigned
// subtraction from going below 0.
unsigned CPlaylistManager::HoldingPriority0() const
{
    unsigned passedOver = m_Rotating.m_nInUse && m_Rotating.m_nPriority == 0 && m_Rotating.m_nLoadFailed ? 1 : 0;
    for (unsigned i = 0; const CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(i)); ++i)
        if (e->m_nPriority == 0 && e->m_nLoadFailed)
            ++passedOver;
    return m_nPriority0 > passedOver ? m_nPriority0 - passedOver : 0;
}

CPlaylistManager::RotatingTurn CPlaylistManager::RotatingMessageTurn() const
{
    // A rotating message that failed to load waits for its retry.
    if (!m_Rotating.m_nInUse || m_Rotating.m_nLoadFailed)
        return kRotatingAbsent;
    const unsigned held = HoldingPriority0();
    // With a rotation of 3 the message is due once three selections have gone to the list. An
    // empty list makes it due at once, as there is nothing to wait for.
    const bool due = m_nSinceRotation >= m_Rotating.m_nRotation || m_List.GetSize() == 0;
    if (!due) {
        // Early play: only as the one priority-0 message held.
        if (m_Rotating.m_nPriority != 0 || held != 1)
            return kRotatingNotDue;
    } else {
        // A priority-1 message gives way to whatever holds the sign. Select restarts the interval
        // in this case too.
        if (m_Rotating.m_nPriority == 1 && held != 0)
            return kRotatingWaits;
        if (m_Rotating.m_nExpiry != 0 && GMTNow() >= m_Rotating.m_nExpiry)
            return kRotatingSpent;
    }
    // Every play, early or due, counts against the run limit.
    if (m_Rotating.m_nRunLimit != 0 && m_Rotating.m_nPlayCounter >= m_Rotating.m_nRunLimit)
        return kRotatingSpent;
    return kRotatingPlays;
}

// Goes through the rotating message's turn, then the last entry handed out if its plays are used
// up, then the list from the current position. Members change only with take; the look-ahead
// adjusts its local count, position and priority0 as if the removals had been made. The caller
// holds the mutex, because the result points into the list or at m_Rotating.
CPlaylistEntry* CPlaylistManager::Select(bool take, unsigned* listCount)
{
    // The priority-0 entries the selection still finds holding the sign: a
    // look-ahead counts out those the selection itself would remove.
    unsigned priority0 = HoldingPriority0();
    const RotatingTurn turn = RotatingMessageTurn();
    // The interval restarts even when the message gives way or is spent, so one that waits comes
    // up again after a further interval.
    if (take && turn != kRotatingAbsent && turn != kRotatingNotDue)
        m_nSinceRotation = 0;
    if (turn == kRotatingPlays) {
        if (take && m_Rotating.m_nPlayCounter < 0xFFFF)
            ++m_Rotating.m_nPlayCounter;
        return &m_Rotating;
    }
    if (turn == kRotatingSpent) {
        if (take) {
            RemoveRotateMessage();
            // The removed message may have been the last one holding the sign, which frees the
            // priority-1 entries below.
            priority0 = HoldingPriority0();
        } else if (Holds(&m_Rotating) && priority0) {
            --priority0;
        }
    }

    unsigned count = m_List.GetSize();
    if (listCount)
        *listCount = count;
    // A current position at the end starts again from the front: with 3 entries, 3 becomes 0.
    unsigned position = m_nCurrent < count ? m_nCurrent : 0;
    if (take)
        m_nCurrent = static_cast<uint8_t>(position);
    if (count == 0)
        return nullptr;
    // The last entry handed out goes once its run limit is reached; the
    // look-ahead passes over it where it still stands.
    CPlaylistEntry* spent = m_pLastHandedOut;
    // The record belongs to the list's fixed pool, so it can be read even if the entry has been
    // removed since; the in-use mark shows that case. With a run limit of 2, the entry is spent
    // once its counter is 2.
    if (!spent || !spent->m_nInUse || spent->m_nRunLimit == 0 || spent->m_nPlayCounter < spent->m_nRunLimit)
        spent = nullptr;
    if (spent) {
        if (take) {
            m_pLastHandedOut = nullptr;
            if (RemoveEntry(spent->m_szName, spent->m_nRandomId, false))
                --count;
            // RemoveEntry may have moved the current position. If entry 2 was handed out and the
            // position stood at 3, it is now 2, where the following entry has moved in; the old
            // value would skip that entry.
            position = m_nCurrent;
            priority0 = HoldingPriority0();
            spent = nullptr;
        } else {
            --count;
            if (Holds(spent) && priority0)
                --priority0;
        }
    }
    if (listCount)
        *listCount = count;
    // Counted before the search, so a selection that finds nothing to play also brings the
    // rotating message nearer.
    if (take)
        ++m_nSinceRotation;
    // At most count positions from the current one, without wrapping round.
    for (unsigned tries = 0; tries < count;) {
        // A position past the end gives null, which uses up a try below. The limit of 255 keeps
        // the cast from turning 256 into 0 and starting over at the front.
        CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(position < 255 ? position : 255));
        // Passed over without using up a try, because count no longer includes it.
        if (e && e == spent) {
            ++position;
            continue;
        }
        ++tries;
        if (take)
            m_pLastHandedOut = e;
        // An entry that failed to load waits for its retry.
        if (!e || e->m_nLoadFailed || (e->m_nPriority == 1 && priority0 != 0)) {
            ++position;
            continue;
        }
        if (e->m_nExpiry != 0 && e->m_nExpiry <= GMTNow()) {
            // Gone: the entry that moves into its place is tried next.
            if (take) {
                m_pLastHandedOut = nullptr;
                // With the position set on the expired entry itself, RemoveEntry does not shift it
                // down. If entry 2 goes, the position stays 2 and the former entry 3 is tried
                // next.
                m_nCurrent = static_cast<uint8_t>(position);
                RemoveEntry(e->m_szName, e->m_nRandomId, true);
                position = m_nCurrent;
                priority0 = HoldingPriority0();
            } else {
                ++position;
                // The look-ahead leaves the entry in place but stops counting it, so a priority-1
                // entry after an expired priority-0 one can be found, as in a real take.
                if (Holds(e) && priority0)
                    --priority0;
            }
            continue;
        }
        if (take)
            m_nCurrent = static_cast<uint8_t>(position + 1);
        return e;
    }
    // After this many tries the position is at or past the end of the list, so the next selection
    // starts from 0.
    if (take)
        m_nCurrent = static_cast<uint8_t>(position < 255 ? position : 255);
    return nullptr;
}

int CPlaylistManager::GetNext(char* name, unsigned long* id, unsigned long* duration, unsigned char* type)
{
    if (type)
        *type = 0;
    Lock();
    if (!s_bGetNextCalled) {
        s_bGetNextCalled = true;
        g_QuorvaneScheduleManager.CheckSchedule(0);
    }
    // The schedule is asked again when the list runs short.
    unsigned count = m_List.GetSize();
    // Select leaves count alone when it returns the rotating message, so the size read above
    // stands in that case.
    CPlaylistEntry* taken = Select(true, &count);
    // The buffer must hold 111 bytes. It is zeroed whole and at most 110 are copied in, so the
    // text is ended.
    memset(name, 0, 111);
    if (!taken) {
        if (id)
            *id = 0;
        // Whatever the schedule adds now is for a later call; this one still answers 0.
        g_QuorvaneScheduleManager.CheckSchedule(0);
        Unlock();
        return 0;
    }
    if (taken->m_nOptions & 0x02)
        g_Log.AddEntry(4, taken->m_szName, nullptr);
    if (taken == &m_Rotating) {
        // Duration and type are not reported for the rotating message.
        if (id)
            *id = taken->m_nRandomId;
    } else {
        // Only list entries are counted here, since Select has already counted the rotating
        // message. The counter stops at 65535 rather than wrapping to 0.
        if (taken->m_nPlayCounter < 0xFFFF)
            ++taken->m_nPlayCounter;
        if (id)
            *id = taken->m_nType == 1 ? taken->m_nExternalId : taken->m_nRandomId;
        if (duration)
            *duration = taken->m_nDuration;
        if (type)
            *type = taken->m_nType;
    }
    memcpy(name, taken->m_szName, 110);
    Unlock();
    if (count <= 1)
        g_QuorvaneScheduleManager.CheckSchedule(0);
    return 1;
}

// The name is emptied first and must have room for 111 bytes. When nothing is to play, externalId
// and duration keep the values the caller gave them.
int CPlaylistManager::WhatWillPlay(char* name, int, unsigned long* externalId, unsigned long* duration)
{
    Lock();
    memset(name, 0, 111);
    CPlaylistEntry* e = Select(false, nullptr);
    if (e) {
        memcpy(name, e->m_szName, 110);
        if (externalId)
            *externalId = e->m_nExternalId;
        if (duration)
            *duration = e == &m_Rotating ? 0 : e->m_nDuration;
    }
    Unlock();
    return e ? 1 : 0;
}

int CPlaylistManager::ScheduleItemWanted()
{
    Lock();
    // A message added with priority 0 holds the sign: what the schedule
    // would append could not play before it goes, and would only pile up.
    // One that failed to load holds nothing while it waits for its retry.
    bool wanted = HoldingPriority0() == 0;
    for (unsigned i = 0; wanted; ++i) {
        const CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(i));
        if (!e)
            break;
        // The schedule's entry that has had its plays goes at the next
        // selection; one still to play is the pick already waiting.
        const bool toPlay = e->m_nRunLimit == 0 || e->m_nPlayCounter < e->m_nRunLimit;
        // A schedule entry that failed to load does not count as waiting, so another pick may be
        // added in the meantime.
        if (e->m_nType == 1 && toPlay && !e->m_nLoadFailed)
            wanted = false;
    }
    Unlock();
    return wanted ? 1 : 0;
}

int CPlaylistManager::PassOverFailedLoad(const char* name, unsigned long retryTicks)
{
    Lock();
    // The mutex stays held from this look-ahead to the take below, so no other thread using it can
    // change the list between the two.
    CPlaylistEntry* e = Select(false, nullptr);
    if (!e || !name || strncmp(e->m_szName, name, 110) != 0) {
        Unlock();
        return 0;
    }
    // Taken as a play (its run limit counts it, the position moves on),
    // then passed over until its retry.
    char taken[112];
    unsigned long id = 0, duration = 0;
    unsigned char type = 0;
    const int result = GetNext(taken, &id, &duration, &type);
    // The take can remove the entry instead, for example when it expires between the two calls;
    // its record is then left alone.
    if (e->m_nInUse) {
        e->m_nLoadFailed = 1;
        e->m_nRetryTick = static_cast<uint32_t>(tx_time_get() + retryTicks);
    }
    Unlock();
    // Holding the sign no more, it leaves the schedule room for its pick.
    g_QuorvaneScheduleManager.CheckSchedule(0);
    return result;
}

void CPlaylistManager::RetryFailedLoads()
{
    Lock();
    const uint32_t now = static_cast<uint32_t>(tx_time_get());
    auto retry = [now](CPlaylistEntry* e) {
        // The signed difference still works when the 32-bit tick count wraps: a retry at
        // 0xFFFFFFF0 seen at 0x00000010 gives 32, so it is due. This holds for waits below half
        // the counter's range.
        if (e->m_nLoadFailed && static_cast<int32_t>(now - e->m_nRetryTick) >= 0)
            e->m_nLoadFailed = 0;
    };
    if (m_Rotating.m_nInUse)
        retry(&m_Rotating);
    for (unsigned i = 0; CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(i)); ++i)
        retry(e);
    Unlock();
}

int CPlaylistManager::RewindWhenNothingAhead()
{
    Lock();
    // Position 0 and positions at or past the end are left out, because Select starts from the
    // front for those anyway.
    const bool rewind = m_nCurrent != 0 && m_nCurrent < m_List.GetSize() && !Select(false, nullptr);
    if (rewind)
        m_nCurrent = 0;
    Unlock();
    return rewind ? 1 : 0;
}

// Compares the whole name, letter case included, and looks only at the list, not at the rotating
// message. The position is written only on a match, and no lock is taken here.
int CPlaylistManager::InPlaylist(char* name, int* position)
{
    if (!name)
        return 0;
    for (unsigned i = 0; CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(i)); ++i) {
        if (strcmp(e->m_szName, name) == 0) {
            if (position)
                *position = static_cast<int>(i);
            return 1;
        }
    }
    return 0;
}
