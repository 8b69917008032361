// The content player's management task "Kavecast Management Task": it writes
// what other threads hand it through "Orvantis Event Flags" (run-time and
// error logs, "SYSTEM.XML", the captured frame) and cleans up content not
// played for the cleanup time.  Also the player's status text and the
// console print-outs of the task and the cleanup.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

#include "comm/ip_printf.h"
#include "common/cpu/lazy_mutex.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/SdRootScope.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemFile.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"

namespace {
// Runs a background thread that does the content player's card work, so that other threads need
// only set an event flag. KavecastThreadProc waits for flags and passes them to Task, which serves
// the set bits in turn. The cleanup works on the records in m_FileList under m_CleanupMutex:
// ContentCleanup deletes expired files and marks their records, ClearDeadFileLogs closes the gaps,
// and LogCurrentContent goes through the files on the card. File names are relative, so this work
// depends on EnterContentFolder having made the content folder current for the thread.
const ULONG kStackSize = 4096;
const UINT kPriority = 18;
// Task acts on the bits 0x1 to 0x10. Other bits of the mask wake the thread and are cleared
// without work of their own.
const ULONG kWaitMask = 0xF00000FFUL;
const ULONG kCleanupWait = 500;

bool Traced()
{
    // A different mask bit from the HTTP layer's, so the two traces can be switched separately.
    return (g_WebClientManager.m_nWebDebugMask & 0x20) != 0;
}

// The calling thread's current folder is "\ORVANTIS".
bool InContentFolder()
{
    CHAR* current = nullptr;
    fx_directory_local_path_get(&g_FileSystem_SD.m_Media, &current);
    return current && (current[0] == '\\' || current[0] == '/') && strcasecmp(current + 1, "ORVANTIS") == 0;
}

bool EndsWith(const char* name, const char* tail)
{
    const size_t n = strlen(name), t = strlen(tail);
    // The length test keeps the pointer from starting before the name. Case counts: "A.XML" does
    // not end with ".xml".
    return n >= t && strcmp(name + n - t, tail) == 0;
}

// Expiry of a record as the print-outs show it: one hour later while
// daylight saving is in force.
void LocalParts(unsigned long seconds, struct tm* t)
{
    CClock& clock = g_Peripheral.m_Clock;
    // Converted first without the extra hour, because the daylight saving test needs the
    // broken-down date.
    clock.ConvertSecondsToStruct(seconds, t);
    if (clock.IsDaylightSavings(t))
        clock.ConvertSecondsToStruct(seconds + 3600, t);
}
}  // namespace

bool CZ9PlayerAppLayer::TakeCleanupMutex(unsigned long wait)
{
    // Not created yet in this kernel: made now (a get on a mutex never
    // created is a fault).
    return lazy_mutex_make(&m_CleanupMutex, "Content Cleanup Monitor MUTEX", TX_INHERIT) &&
           tx_mutex_get(&m_CleanupMutex, wait) == TX_SUCCESS;
}

void CZ9PlayerAppLayer::EnterContentFolder()
{
    if (InContentFolder())
        return;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // Dropped first, so that the relative name ORVANTIS is not looked up, or created, inside
    // whatever folder was current.
    fx_directory_local_path_clear(media);
    if (fx_directory_name_test(media, const_cast<CHAR*>("ORVANTIS")) != FX_SUCCESS)
        fx_directory_create(media, const_cast<CHAR*>("ORVANTIS"));
    // FileX goes on using m_ManagerPath after this call, so it has to be a member and not a local
    // variable.
    fx_directory_local_path_set(media, &m_ManagerPath, const_cast<CHAR*>("\\ORVANTIS"));
}

int CZ9PlayerAppLayer::CreateTask()
{
    CreateEventFlags();
    TX_EVENT_FLAGS_GROUP* group = nullptr;
    // Succeeds only for a group that exists, which shows whether CreateEventFlags worked; without
    // the group the thread would have nothing to wait on.
    if (tx_event_flags_info_get(&m_EventFlags, nullptr, nullptr, nullptr, nullptr, &group) != TX_SUCCESS)
        return 0;
    // The second call (the player's own initialisation after the web client
    // manager's) finds the task running.
    if (tx_thread_info_get(&m_ManagerThread, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr) == TX_SUCCESS)
        return 1;
    // Kept after a failed thread creation, so a later call reuses the stack and does not allocate
    // a second one.
    if (!m_pManagerStack)
        m_pManagerStack = new (std::nothrow) uint8_t[kStackSize];
    if (!m_pManagerStack ||
        tx_thread_create(&m_ManagerThread, const_cast<CHAR*>("Kavecast Management Task"), KavecastThreadProc,
                         ULONG_PTR(this), m_pManagerStack, kStackSize, kPriority, kPriority, TX_NO_TIME_SLICE,
                         TX_AUTO_START) != TX_SUCCESS) {
        mon_printf("failed to create kavecast management task\n\r");
        return 0;
    }
    return 1;
}

void CZ9PlayerAppLayer::KavecastThreadProc(ULONG_PTR player)
{
    // A terminated earlier run may have held it.
    PutBuffer1();
    CZ9PlayerAppLayer* self = reinterpret_cast<CZ9PlayerAppLayer*>(player);
    while (!self->m_bStop) {
        ULONG flags = 0;
        // TX_OR_CLEAR fetches and clears the flags in one step. An event set while Task runs stays
        // for the next pass; several of the same kind merge into one. m_bStop is tested only
        // between passes, so a waiting thread needs an event to notice it.
        if (tx_event_flags_get(&self->m_EventFlags, kWaitMask, TX_OR_CLEAR, &flags, TX_WAIT_FOREVER) != TX_SUCCESS)
            break;
        self->Task(flags);
    }
}

void CZ9PlayerAppLayer::ResetOrvantisThread()
{
    // The order matters: ThreadX resets only a terminated or completed thread, and leaves it
    // suspended until it is resumed at its entry function. The call must come from another thread,
    // as nothing after the terminate would run in the task itself.
    tx_thread_terminate(&m_ManagerThread);
    tx_thread_reset(&m_ManagerThread);
    tx_thread_resume(&m_ManagerThread);
    // The terminated run's locks went back with it; both log locks are
    // given back as well in case this thread holds them.
    ReleaseLogMutexes();
    // The first call only notes the start; later ones count as restarts.
    if (m_bThreadStarted)
        ++m_nThreadRestarts;
    m_bThreadStarted = 1;
}

void CZ9PlayerAppLayer::Task(unsigned long flags)
{
    const bool traced = Traced();
    CSystemFile writer;
    // Start time, last event and done mark exist for DisplayOrvantisTaskStatus. If a step hangs,
    // the print-out shows its event number with Done at 0.
    g_Peripheral.m_Clock.GetLocalTime(&m_TaskStart, false);
    m_bTaskDone = 0;
    if (traced)
        ip_printf("ORVN Manager Task\n\r");
    EnterContentFolder();
    if (traced)
        ip_printf("Check Manager Events - %d\n\r", int(flags));
    if (flags & 0x1) {
        m_nLastEvent = 1;
        if (g_Display.calibrationState == 2 || g_Display.calibrationState == 5) {
            // Written in a later pass.
            tx_thread_sleep(10);
            // Setting the flag again brings the thread straight back to this event. The sleep
            // before it keeps the retries from spinning while the calibration state lasts.
            tx_event_flags_set(&m_EventFlags, 0x1, TX_OR);
        } else {
            if (traced)
                ip_printf("Write Runtime Log\n\r");
            RuntimeLogToFile();
        }
    }
    if (flags & 0x2) {
        m_nLastEvent = 2;
        if (traced)
            ip_printf("Write Error Log\n\r");
        WriteErrorLog();
    }
    if (flags & 0x4) {
        m_nLastEvent = 4;
        if (traced)
            ip_printf("Content Cleanup Event\n\r");
        ContentCleanup();
    }
    if (flags & 0x8) {
        m_nLastEvent = 8;
        if (traced)
            ip_printf("Write System File\n\r");
        SdRootScope root;
        writer.ToFile(nullptr, 0);
    }
    if (m_pCapturedFrame) {
        if (flags & 0x10) {
            m_nLastEvent = 0x10;
            {
                // Written beside the system files, not among the content.
                SdRootScope root;
                g_Display.WriteDisplayImage(m_pCapturedFrame);
            }
            // Cleared once the image is written and before the display thread resumes, so that the
            // frame no longer counts as pending when that thread runs again.
            m_pCapturedFrame = nullptr;
            if (g_Display.threadsCreated)
                tx_thread_resume(&g_Display.displayThread);
        } else {
            // A frame is waiting but its event was not in this pass, so the event is raised here
            // and the next pass writes the image.
            tx_event_flags_set(&m_EventFlags, 0x10, TX_OR);
        }
    }
    if (traced)
        ip_printf("Orvantis Manager Task Cycle Complete\n\r");
    m_bTaskDone = 1;
}

void CZ9PlayerAppLayer::LogCurrentContent()
{
    if (g_SystemManager.IsCardReady()) {
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        char entry[FX_MAX_LONG_NAME_LEN];
        UINT attributes, year, month, day, hour, minute, second;
        ULONG size;
        // Lists the calling thread's current folder, so the content folder must be current at this
        // point.
        UINT status = fx_directory_first_full_entry_find(media, entry, &attributes, &size, &year, &month, &day,
                                                         &hour, &minute, &second);
        while (status == FX_SUCCESS) {
            // Sub-folders are no content: a record of one could never be removed.
            if (!(attributes & FX_DIRECTORY) && !EndsWith(entry, ".xml") && !EndsWith(entry, ".txt"))
                CreateFileLog(entry, true);
            status = fx_directory_next_full_entry_find(media, entry, &attributes, &size, &year, &month, &day, &hour,
                                                       &minute, &second);
        }
    }
    UpdateRuntimeLogTracking();
}

void CZ9PlayerAppLayer::ContentCleanup()
{
    CClock& clock = g_Peripheral.m_Clock;
    const unsigned long now = clock.GetLocalTime(false);
    mon_printf("ContentCleanup = %d\n", int(m_nFileCount));
    if (!TakeCleanupMutex(kCleanupWait))
        return;
    struct tm parts = {};
    clock.ConvertSecondsToStruct(now, &parts);
    // Stored with the daylight saving hour included, so PrintCleanupStatus shows it unchanged. The
    // expiry comparison uses now without that hour.
    m_nLastCleanupTime = uint32_t(now + (clock.IsDaylightSavings(&parts) ? 3600 : 0));
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    for (int i = 0; i < m_nFileCount; ++i) {
        FilePlayedRecord* record = m_FileList[i];
        // Last played at 1,000,000 with a cleanup time of 86,400 expires at 1,086,400; the file is
        // removed from that very second on.
        const unsigned long expires = static_cast<unsigned long>(record->lastPlayed) + m_nCleanupTime;
        mon_printf("file - %s\n", record->name);
        mon_printf("time = %d <> %d, %d\n", int(now), int(expires), int(m_nCleanupTime));
        if (now < expires)
            continue;
        mon_printf("Remove file - %s\n", record->name);
        if (!g_SystemManager.IsCardReady())
            continue;
        mon_printf("remove - %s\n", record->name);
        const UINT status = fx_file_delete(media, record->name);
        // A file that is already gone counts as removed, or its record would stay for good. After
        // other errors, or with no card ready, the record is kept and the next cleanup tries
        // again.
        if (status == FX_SUCCESS || status == FX_NOT_FOUND)
            record->removed = 1;
        else
            mon_printf("error deleting file-%s,%d\n", record->name, int(status));
    }
    // Takes the mutex again while this method holds it. ThreadX counts nested gets by the owning
    // thread, so both puts are needed to release it.
    ClearDeadFileLogs();
    g_Display.m_FontManager.CleanUnusedFonts(m_nCleanupTime);
    LogCurrentContent();
    tx_mutex_put(&m_CleanupMutex);
}

void CZ9PlayerAppLayer::ClearDeadFileLogs()
{
    if (!TakeCleanupMutex(kCleanupWait))
        return;
    mon_printf("Clear Dead File Logs\n");
    EnterContentFolder();
    bool removed = false;
    int kept = 0;
    for (int i = 0; i < m_nFileCount; ++i) {
        FilePlayedRecord* record = m_FileList[i];
        if (!record->removed) {
            // Kept records move down in their old order. If records 1 and 3 of five are removed,
            // 0, 2 and 4 end up in slots 0 to 2, and slots 3 and 4 are set to null.
            m_FileList[kept++] = record;
            continue;
        }
        // Must come before the memset, because the cache key is built from the record's name.
        RemoveHashFromCache(record->name);
        mon_printf("Remove = %s\n", record->name);
        memset(record, 0, sizeof *record);
        removed = true;
    }
    for (int i = kept; i < m_nFileCount; ++i)
        m_FileList[i] = nullptr;
    m_nFileCount = kept;
    mon_printf("clear finished\n");
    // The directory file is written only when a record was dropped, which spares the card a write
    // after an uneventful cleanup.
    if (removed)
        g_DirectoryFile.ToFile(nullptr, 0);
    // The directory writer leaves the card's root current.
    EnterContentFolder();
    mon_printf("directory file written\n");
    tx_mutex_put(&m_CleanupMutex);
}

void CZ9PlayerAppLayer::RemoveHashFromCache(const char* name)
{
    char key[120];
    // The cache key includes the folder, so a record "a.png" is sought as "ORVANTIS\a.png". Keys
    // are cut at 119 characters.
    snprintf(key, sizeof key, "ORVANTIS\\%s", name);
    g_DirectoryFile.m_Cache.RemoveEntry(key);
}

const char* CZ9PlayerAppLayer::GetPlayerStatus(unsigned char detail)
{
    // Some states return a literal, others the shared m_szStatusText, which a later call
    // overwrites; copy the text to keep it. At 42 percent state 3 gives "DOWNLOADING CONTENT -
    // 42%", while an alert download shows no percentage.
    switch (m_nPlayerState) {
    case 1:
        return "CONNECTION ERROR";
    case 2:
        if (!detail)
            return "UNREGISTERED";
        snprintf(m_szStatusText, sizeof m_szStatusText, "%s - %s", "UNREGISTERED", g_Display.m_szPlayerCode);
        return m_szStatusText;
    case 3:
        if (m_bAlertDownload)
            return "DOWNLOADING ALERT CONTENT";
        snprintf(m_szStatusText, sizeof m_szStatusText, "%s - %d%%", "DOWNLOADING CONTENT",
                 int(g_QuorvaneScheduleManager.m_nDownloadPercent));
        return m_szStatusText;
    case 4:
        return "ERROR";
    case 6:
        return "PENDING";
    case 20:
        return "DISABLED";
    default:
        return "NORMAL";
    }
}

void CZ9PlayerAppLayer::DisplayOrvantisTaskStatus()
{
    const struct tm& t = m_TaskStart;
    // struct tm counts months from 0 and years from 1900, so month 0 prints as 1 and year 100 as
    // 2000.
    mon_printf("\n\rOrvantis Cmd = %d; %d:%d:%d %d/%d/%d - Done - %d\n\r", int(m_nLastEvent), t.tm_hour, t.tm_min,
               t.tm_sec, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, int(m_bTaskDone));
}

void CZ9PlayerAppLayer::PrintCleanupStatus()
{
    mon_printf("Orvantis Cleanup Service Status\n\r");
    mon_printf("Cleanup Time = %d\n\r", int(m_nCleanupTime));
    struct tm last = {};
    g_Peripheral.m_Clock.ConvertSecondsToStruct(m_nLastCleanupTime, &last);
    ip_printf("Last Cleanup Time/Date: %d:%d:%d %d/%d/%d,DOW = %d,DOY=%d,DST = %d\n\r", last.tm_hour, last.tm_min,
              last.tm_sec, last.tm_mon + 1, last.tm_mday, last.tm_year + 1900, last.tm_wday, last.tm_yday,
              g_Peripheral.m_Clock.IsDaylightSavings(&last));
    // The times above are printed without the lock, but the list needs it, because
    // ClearDeadFileLogs moves entries and zeroes records. If the mutex is not obtained in time,
    // the list is left out.
    if (!TakeCleanupMutex(kCleanupWait))
        return;
    mon_printf("Cleanup FileCount=%d\n\r", int(m_nFileCount));
    for (int i = 0; i < m_nFileCount; ++i) {
        const FilePlayedRecord* record = m_FileList[i];
        struct tm expires = {};
        LocalParts(static_cast<unsigned long>(record->lastPlayed) + m_nCleanupTime, &expires);
        mon_printf("File - %s, Expires: %d:%d:%d %d/%d/%d\n\r", record->name, expires.tm_hour, expires.tm_min,
                   expires.tm_sec, expires.tm_mon + 1, expires.tm_mday, expires.tm_year + 1900);
    }
    tx_mutex_put(&m_CleanupMutex);
}
