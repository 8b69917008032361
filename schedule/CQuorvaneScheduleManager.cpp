// The schedule document manager: the stored schedule into the engine, its
// content downloaded and verified, its change flags and properties taken
// over, alert schedules and the engine's version.  The playlist feed is in
// CQuorvaneSchedulePlayback.cpp, the properties in
// CQuorvaneScheduleProperties.cpp.
#include "schedule/CQuorvaneScheduleManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "comm/ip_printf.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/QuorvaneTrace.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/SystemFileStore.h"
#include "system/FileNameCheck.h"
#include "system/buffs.h"

const char* const CQuorvaneScheduleManager::kScheduleFile = "QUORVANE_SCHEDULE.XML";
const char* const CQuorvaneScheduleManager::kStoredSchedules[3] = {"QUORVANE_SCHEDULE.XML", "QUORVANE_SCHEDULE_1.XML",
                                                                   "QUORVANE_SCHEDULE_2.XML"};
const char* const CQuorvaneScheduleManager::kContentFolder = "ORVANTIS";

namespace {

const char* const kCommonSchedule = "Common Schedule";
const char* const kContentManager = "ContentManager";
const char* const kContentInvalid = "Schedule Content Invalid!!";
// Longest content file name the playlist and the error log hold.
const size_t kMaxContentName = 109;

// The content folder as the calling thread's local path, made when the
// card's root lacks it; the path is cleared again when the object goes.
class ContentFolder {
public:
    ContentFolder()
    {
        memset(&m_Path, 0, sizeof m_Path);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        fx_directory_local_path_clear(media);
        CHAR* folder = const_cast<CHAR*>(CQuorvaneScheduleManager::kContentFolder);
        if (fx_directory_name_test(media, folder) == FX_NOT_FOUND)
            fx_directory_create(media, folder);
        m_bSet = fx_directory_local_path_set(media, &m_Path, folder) == FX_SUCCESS;
    }
    ~ContentFolder() { fx_directory_local_path_clear(&g_FileSystem_SD.m_Media); }
    bool IsSet() const { return m_bSet; }

private:
    FX_LOCAL_PATH m_Path;
    bool m_bSet;
};

// A name from a document or the service, as the controller may open it.
bool SafeContentName(const std::string& name)
{
    return name.size() <= kMaxContentName && IsSafeFileName(name.c_str(), kMaxContentName);
}

// What the content service knows of a listed play file.
struct ListedFile {
    uint32_t id;
    std::string hash;  // base64 MD5
    uint32_t size;
    std::string name;
};

// The list's play file at i (the activity time noted); false for another kind.
bool ListedAt(EventWrappers::Events* files, int i, ListedFile* out)
{
    g_WebClientManager.m_nActivityTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
    auto* event = dynamic_cast<EventWrappers::PlayFileEvent*>(files->GetEvent(i));
    if (event == nullptr)
        return false;
    out->id = event->GetFileId();
    out->hash = event->GetFileHash();
    out->size = event->GetFileSize();
    out->name = event->GetUniqueFilename();
    return true;
}

} // namespace

CZ9PlayerAppLayer& QuorvanePlayer() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

void QuorvaneTrace(unsigned bit, const char* format, ...)
{
    if ((g_WebClientManager.m_nWebDebugMask & bit) == 0)
        return;
    char text[IP_PRINTF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ip_printf("%s", text);
}

CQuorvaneScheduleManager::CQuorvaneScheduleManager()
    : m_bScheduleLoaded(0), m_iTimeZoneOffset(0), m_bTimeGiven(0), m_bMutexCreated(0), m_nDownloadPercent(0),
      scf(0), pcf(0), pat(0), sat(0), SchedulerError(0), NoEventsCounter(0), m_ulMinSignDuration(0),
      m_ulMaxSignDuration(0xFFFFFFFFu), m_bSetClock(0), m_bPropertiesApplied(0), m_ulParseTime(0),
      m_ulNoEventTime(0)
{
    memset(m_szLastError, 0, sizeof m_szLastError);
    memset(&m_tmControllerTime, 0, sizeof m_tmControllerTime);
    memset(m_szAlertFile, 0, sizeof m_szAlertFile);
    memset(&m_Mutex, 0, sizeof m_Mutex);
    memset(m_szVersion, 0, sizeof m_szVersion);
    CommonSchedule::Schedule::GetInstance();
}

CQuorvaneScheduleManager::~CQuorvaneScheduleManager() {}

// ---- the mutex --------------------------------------------------------------

namespace {
bool CreateOnce(TX_MUTEX* mutex, uint8_t* created)
{
    // Two threads asking first at once: the second sees the flag set.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (!*created && tx_mutex_create(mutex, const_cast<CHAR*>("Quorvane Schedule Mutex"), TX_INHERIT) == TX_SUCCESS)
        *created = 1;
    tx_interrupt_control(posture);
    return *created != 0;
}
} // namespace

bool CQuorvaneScheduleManager::Lock()
{
    if (CreateOnce(&m_Mutex, &m_bMutexCreated) && tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER) == TX_SUCCESS)
        return true;
    ip_printf("Failed to get schedule mutex!\n\r");
    mon_printf("Failed to get schedule mutex\n\r");
    return false;
}

bool CQuorvaneScheduleManager::TryLock()
{
    return CreateOnce(&m_Mutex, &m_bMutexCreated) && tx_mutex_get(&m_Mutex, TX_NO_WAIT) == TX_SUCCESS;
}

void CQuorvaneScheduleManager::Unlock()
{
    if (m_bMutexCreated)
        tx_mutex_put(&m_Mutex);
}

// ---- reading and loading ------------------------------------------------------

int CQuorvaneScheduleManager::ParseSchedule(unsigned char kind, bool orKeptCopy)
{
    if (kind > 3)
        return 0;
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;  // as a document that could not be read
    m_ulParseTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
    m_sFileText.clear();
    memset(buffer, 0, BUFFER1_SIZE);
    m_bSetClock = (kind == 0 || kind == 2) ? 1 : 0;

    unsigned long length = 0;
    const int read = LoadScheduleToBuffer(buffer, &length, orKeptCopy);
    if (read != 1) {
        PutBuffer1();
        if (read < 0) {
            // Longer than the service ever stores: refused whole, the
            // running schedule stays.
            ++SchedulerError;
            snprintf(m_szLastError, sizeof m_szLastError, "Schedule file longer than %lu bytes",
                     static_cast<unsigned long>(kMaxScheduleBytes));
            QuorvanePlayer().LogError(0, 0, "Call to UpdateSchedule Failed!", kCommonSchedule, m_szLastError);
        }
        return 0;
    }
    m_sFileText.assign(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), length));
    PutBuffer1();

    int result = 1;
    if (kind == 0 || kind == 3) {
        if (DownloadScheduleFiles(m_sFileText) != 1) {
            QuorvanePlayer().LogError(0, 0, "Schedule Missing Content!", "Data Services", "Missing Schedule Content");
            ++SchedulerError;
            result = -1;
        }
        if (kind == 3) {
            if (VerifyScheduleContent(true) == 0) {
                QuorvanePlayer().LogError(0, 0, "Content could not be verified", kCommonSchedule, kContentInvalid);
                ++SchedulerError;
            }
            return result;
        }
    }

    // A document the engine refuses leaves its trees as they were: the
    // schedule that ran before goes on, loaded flag and version with it.
    if (!Lock())
        return 0;
    const int loaded = LoadNewSchedule(m_sFileText);
    Unlock();
    return loaded ? result : 0;
}

int CQuorvaneScheduleManager::LoadScheduleToBuffer(unsigned char* buffer, unsigned long* length, bool orKeptCopy)
{
    // The stored document, else (for a sign without a schedule) the newest
    // whole one kept before it: a missing or unreadable document (a card
    // cut in the middle of storing one) does not leave the sign blank.
    // Without a whole one, the stored document goes to the engine as it is
    // (and is refused there, logged).  A load that replaces a running
    // schedule never takes a kept copy: the document asked for is refused,
    // and what plays goes on.
    *length = 0;
    if (!g_SystemManager.IsCardReady())
        return 0;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    fx_directory_local_path_clear(media);
    // Bytes read (one more than the limit tells a file that is too long),
    // 0 when the file cannot be read.
    auto read = [&](const char* name) -> ULONG {
        FX_FILE file;
        memset(&file, 0, sizeof file);
        if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
            return 0;
        ULONG got = 0;
        const UINT status = fx_file_read(&file, buffer, kMaxScheduleBytes + 1, &got);
        fx_file_close(&file);
        return status == FX_SUCCESS ? got : 0;
    };
    const ULONG stored = read(kScheduleFile);
    if (stored > kMaxScheduleBytes)
        return -1;
    ULONG got = stored;
    auto whole = [&](ULONG n) {
        return n && n <= kMaxScheduleBytes && r7_xml_whole(reinterpret_cast<const char*>(buffer), n);
    };
    if (orKeptCopy && !whole(got)) {
        for (int i = 1; i < 3 && !whole(got); ++i)
            got = read(kStoredSchedules[i]);
        if (!whole(got)) {
            memset(buffer, 0, kMaxScheduleBytes + 1);
            got = stored ? read(kScheduleFile) : 0;
        }
    }
    if (got == 0 || got > kMaxScheduleBytes)
        return 0;
    *length = got;
    return 1;
}

int CQuorvaneScheduleManager::LoadNewSchedule(const std::string& text)
{
    m_sScheduleText = text;
    struct tm now;
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    QuorvaneTrace(kTraceLoad, "update schedule\n\r");
    CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
    const int status = engine ? engine->UpdateSchedule(m_sScheduleText, true, &now) : -1;
    if (status != 0) {
        ++SchedulerError;
        snprintf(m_szLastError, sizeof m_szLastError, "Update Schedule Error = %d", status);
        QuorvanePlayer().LogError(0, 0, "Call to UpdateSchedule Failed!", kCommonSchedule, m_szLastError);
        QuorvaneTrace(kTraceLoad, "update schedule Failed = %d\n", status);
        return 0;
    }
    QuorvaneTrace(kTraceLoad, "update schedule done\n\r");
    if (VerifyContentLocked(true) == 0) {
        QuorvanePlayer().LogError(0, 0, "Content could not be verified", kCommonSchedule, kContentInvalid);
        ++SchedulerError;
    }
    UpdateChangeFlags();
    m_bScheduleLoaded = 1;
    return 1;
}

// ---- content --------------------------------------------------------------------

int CQuorvaneScheduleManager::DownloadScheduleFiles(const std::string& text)
{
    std::unique_ptr<EventWrappers::Events> files(CommonSchedule::Schedule::GetFilesForDownloadFromXML(text));
    if (!files)
        return 0;
    ConfirmExistingMedia(files.get());
    const int n = files->GetSize();
    int failures = 0;
    for (int i = 0; i < n; ++i) {
        m_nDownloadPercent = static_cast<uint32_t>(i * 100 / n);
        ListedFile f;
        if (!ListedAt(files.get(), i, &f))
            continue;
        QuorvaneTrace(kTraceDownload, "[%d%%]Download File-%s\n\r", static_cast<int>(m_nDownloadPercent),
                      f.name.c_str());
        if (f.hash.empty()) {
            ip_printf("No Hash\n\r");
            continue;
        }
        bool fetched = false;
        if (SafeContentName(f.name)) {
            ContentFolder folder;
            fetched = folder.IsSet() &&
                      QuorvanePlayer().GetFile(&f.name[0], static_cast<int>(f.id), f.size, &f.hash[0], 0);
        }
        if (!fetched) {
            QuorvaneTrace(kTraceDownload, "Download File ERROR\n\r");
            snprintf(QuorvanePlayer().m_szMessage, sizeof QuorvanePlayer().m_szMessage, "%s", f.name.c_str());
            QuorvanePlayer().DownloadError(2);
            ++failures;
        }
    }
    m_nDownloadPercent = 100;
    return failures == 0 ? 1 : 0;
}

int CQuorvaneScheduleManager::ConfirmExistingMedia(void* list)
{
    auto* files = static_cast<EventWrappers::Events*>(list);
    if (files == nullptr)
        return 1;
    for (int i = 0; i < files->GetSize(); ++i) {
        ListedFile f;
        if (!ListedAt(files, i, &f))
            continue;
        if (f.hash.empty()) {
            mon_printf("No Hash *Confirmation\n\r");
            continue;
        }
        if (!SafeContentName(f.name))
            continue;  // never opened: the download reports it
        bool current = false;
        {
            ContentFolder folder;
            current = folder.IsSet() && !QuorvanePlayer().FileNeedsUpdate(&f.name[0], static_cast<int>(f.id), f.size,
                                                                      &f.hash[0], true);
        }
        // The service is told until it takes it, 30 sends at most.
        COrvantisNotifications& messages = g_WebClientManager.m_OrvnWsClient.m_Notifications;
        if (current)
            for (int sends = 0; sends < 30 && messages.PlayerMessage(5, f.id) != 0; ++sends) {
            }
    }
    return 1;
}

int CQuorvaneScheduleManager::VerifyScheduleContent(bool all)
{
    if (!Lock())
        return 0;
    const int result = VerifyContentLocked(all);
    Unlock();
    return result;
}

int CQuorvaneScheduleManager::VerifyContentLocked(bool all)
{
    CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
    if (engine == nullptr)
        return 1;
    std::unique_ptr<EventWrappers::Events> files(engine->GetFileListForDownload(all));
    if (!files)
        return 1;
    // Without a card nothing can be told: the marks stay as they are.
    if (!g_SystemManager.IsCardReady())
        return 1;
    ContentFolder folder;
    const int n = files->GetSize();
    for (int i = 0; i < n; ++i) {
        auto* event = dynamic_cast<EventWrappers::PlayFileEvent*>(files->GetEvent(i));
        if (event == nullptr)
            continue;
        const std::string name = event->GetUniqueFilename();
        QuorvaneTrace(kTraceLoad, "[%d%%]Verify File-%s\n\r", i * 100 / n, name.c_str());
        bool found = false;
        if (folder.IsSet() && SafeContentName(name)) {
            UINT attributes, year, month, day, hour, minute, second;
            ULONG size;
            found = fx_directory_information_get(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name.c_str()),
                                                 &attributes, &size, &year, &month, &day, &hour, &minute,
                                                 &second) == FX_SUCCESS;
        }
        event->SetVerifiedStatus(found);
        if (!found) {
            QuorvanePlayer().LogError(0, 0, "Could not verify file!", kContentManager, name.c_str());
            ++SchedulerError;
            QuorvanePlayer().LogError(11, 0, "Verification Failed!", kContentManager, name.c_str());
            QuorvaneTrace(kTraceLoad, "Verification Failed-%s\n\r", name.c_str());
        }
    }
    return 1;
}

// ---- alerts and version -------------------------------------------------------------

int CQuorvaneScheduleManager::UpdateInterruptSchedule(char* text)
{
    if (!Lock())
        return 0;
    struct tm now;
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
    if (engine == nullptr || engine->UpdateInterruptSchedule(text ? std::string(text) : std::string(), false, &now) != 0)
        QuorvanePlayer().LogError(0, 0, "Schedule could not be updated", kCommonSchedule, kContentInvalid);
    Unlock();
    return 1;
}

char* CQuorvaneScheduleManager::GetSchedulerVersion()
{
    if (!m_bScheduleLoaded || !Lock())
        return nullptr;
    memset(m_szVersion, 0, sizeof m_szVersion);
    snprintf(m_szVersion, sizeof m_szVersion, "%s", CommonSchedule::Schedule::GetVersion().c_str());
    Unlock();
    return m_szVersion;
}
