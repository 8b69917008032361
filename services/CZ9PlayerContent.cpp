// The content player's records of played files and the swap of downloaded
// files that waited as pending copies.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "comm/ip_printf.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "services/CZ9PlayerAppLayer.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"

namespace {
// Local seconds of 2007-01-01: earlier clocks are not set.
const unsigned long kClockSet = 1167609600UL;
// UpdateContent cuts this ending off by its length, written there as 5; a change here must be
// matched there.
const char kPending[] = "_KTWB";
}  // namespace

// Adds a record only when the clock is set and a slot is free. With unique, a name already listed
// gets no second record; without it, the caller must have ruled out a duplicate.
void CZ9PlayerAppLayer::CreateFileLog(const char* name, bool unique)
{
    if (!name)
        return;
    if (!TakeCleanupMutex(500))
        return;
    const unsigned long now = g_Peripheral.m_Clock.GetLocalTime(false);
    FilePlayedRecord* record = nullptr;
    // A record stamped by an unset clock would look long unplayed once the clock is set, and the
    // clean-up would take its file.
    if (now >= kClockSet) {
        for (int i = 0; i < kFileRecords && !record; ++i)
            if (!m_FileRecords[i].inUse)
                record = &m_FileRecords[i];
        if (record && unique)
            for (int i = 0; i < m_nFileCount; ++i)
                if (strncmp(m_FileList[i]->name, name, sizeof record->name) == 0)
                    record = nullptr;
    }
    if (record && m_nFileCount < kFileRecords) {
        record->inUse = 1;
        record->removed = 0;
        snprintf(record->name, sizeof record->name, "%s", name);
        record->lastPlayed = static_cast<uint32_t>(now);
        // The list points into m_FileRecords, so a slot must not be reused while its pointer is
        // still listed.
        m_FileList[m_nFileCount++] = record;
    }
    tx_mutex_put(&m_CleanupMutex);
}

void CZ9PlayerAppLayer::LogFilePlayed(const char* name)
{
    if (!name)
        return;
    const unsigned long now = g_Peripheral.m_Clock.GetLocalTime(false);
    // Does not wait, so playback is not held up by a running clean-up; this play then goes
    // unrecorded.
    if (!TakeCleanupMutex(TX_NO_WAIT)) {
        ip_printf("File unable to be logged!, content cleanup busy..\n\r");
        return;
    }
    bool found = false;
    for (int i = 0; i < m_nFileCount && !found; ++i) {
        // Comparing 109 characters lets an overlong name match its stored copy, which snprintf cut
        // to that length.
        if (strncmp(m_FileList[i]->name, name, sizeof m_FileList[i]->name - 1) == 0) {
            m_FileList[i]->lastPlayed = static_cast<uint32_t>(now);
            found = true;
        }
    }
    if (!found)
        CreateFileLog(name, false);  // the mutex is taken again by its owner
    tx_mutex_put(&m_CleanupMutex);
}

int CZ9PlayerAppLayer::UpdateContent()
{
    if (!m_bUpdatePending)
        return 1;
    // Cleared before the walk, so that a copy GetFile leaves pending meanwhile can set it again.
    m_bUpdatePending = 0;
    if (!g_SystemManager.IsCardReady())
        return 1;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // The pending names are collected a few at a time before they are
    // renamed: renaming while the folder is walked would move the walk.
    enum { kBatch = 8, kNameSize = 111 };
    bool failed = false;
    // With ten pending copies the first round renames eight and the second finds the other two;
    // renamed files no longer carry the ending, so each round starts from the top.
    for (;;) {
        char names[kBatch][kNameSize];
        int count = 0;
        char entry[FX_MAX_LONG_NAME_LEN];
        UINT attributes, year, month, day, hour, minute, second;
        ULONG size;
        UINT status = fx_directory_first_full_entry_find(media, entry, &attributes, &size, &year, &month, &day,
                                                         &hour, &minute, &second);
        while (status == FX_SUCCESS && count < kBatch) {
            const size_t n = strlen(entry);
            // More than five characters means a name remains after the cut, and the upper limit
            // leaves room for the terminator.
            if (!(attributes & FX_DIRECTORY) && n > 5 && n < kNameSize && strcmp(entry + n - 5, kPending) == 0)
                memcpy(names[count++], entry, n + 1);
            status = fx_directory_next_full_entry_find(media, entry, &attributes, &size, &year, &month, &day, &hour,
                                                       &minute, &second);
        }
        bool roundFailed = false;
        for (int i = 0; i < count; ++i) {
            char target[kNameSize];
            memcpy(target, names[i], sizeof target);
            // "clip.mp4_KTWB" has 13 characters, so the terminator lands at index 8 and leaves
            // "clip.mp4".
            target[strlen(target) - 5] = '\0';
            // FileX refuses to rename onto an existing name, so the old file goes first. If it
            // cannot be deleted, the pending copy stays for a later call.
            if (fx_directory_information_get(media, target, &attributes, &size, &year, &month, &day, &hour, &minute,
                                             &second) == FX_SUCCESS &&
                fx_file_delete(media, target) != FX_SUCCESS) {
                roundFailed = true;
                continue;
            }
            if (fx_file_rename(media, names[i], target) != FX_SUCCESS)
                roundFailed = true;
        }
        failed = failed || roundFailed;
        // A short batch means the whole folder was walked. A failed name would be found again
        // every round, so a failure must end the loop too.
        if (count < kBatch || roundFailed)
            break;
    }
    if (failed) {
        m_bUpdatePending = 1;
        return 0;
    }
    return 1;
}
