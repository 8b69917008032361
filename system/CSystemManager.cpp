#include "system/CSystemManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "comm/CTraceRoute.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CDiagnosticsFile.h"
#include "diagnostics/CNotifications.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CBootDots.h"
#include "system/CConfigFile.h"
#include "system/CDefaultConfigFile.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CStatusFile.h"
#include "system/CSystemFile.h"
#include "system/CardFileWrite.h"
#include "system/DateUtils.h"
#include "system/FileNameCheck.h"
#include "system/SystemFileStore.h"
#include "system/fx_sd_card_driver.h"

// The global managers of the whole program, constructed in this order before
// the kernel starts (and destroyed in the reverse order at exit).
CThermalDimmingManager g_ThermalDimmingManager;
CFileSystem_SD g_FileSystem_SD;
CQuorvaneScheduleManager g_QuorvaneScheduleManager;
CWebClientManager g_WebClientManager;
CLogManager g_Log;
CPeripheral g_Peripheral;
CPlaylistManager g_PlaylistManager;
CR7Display g_Display;  // 64 high and 256 wide until it is configured
CComm g_Comm;
CScheduleManager g_ScheduleManager;
CStatusFile g_StatusFile;
CConfigFile g_ConfigFile;
CR7Enet g_Enet;
CNotifications g_DiagDB;
CDiagnosticsFile g_DiagnosticsFile;
CDirectory g_DirectoryFile;
CSystemFile g_SystemFile;
CTraceRoute g_TraceRoute;

namespace {

const ULONG kStackSize = 32768;
const ULONG kHeartbeatTicks = 50;
const int kWaitHeartbeats = 240;

// Address switch values with an action at start-up.
enum { SWITCH_TEST_PATTERN = 0, SWITCH_DELETE_IDENTITY = 249, SWITCH_FACTORY = 254 };

unsigned address_switch() { return g_Peripheral.m_Address.GetAddress(); }

// Sets the file system's date and time (new card files carry it) from GMT
// seconds.
void set_file_system_time(uint32_t seconds)
{
    struct tm t;
    g_Peripheral.m_Clock.ConvertSecondsToStruct(seconds, &t);
    fx_system_date_set(static_cast<UINT>(t.tm_year + 1900), static_cast<UINT>(t.tm_mon + 1),
                       static_cast<UINT>(t.tm_mday));
    fx_system_time_set(static_cast<UINT>(t.tm_hour), static_cast<UINT>(t.tm_min), static_cast<UINT>(t.tm_sec));
}

// Card files whose flash copy is the master: a card copy a power cut left
// partial is written afresh from flash.
const char* const kMirrored[] = {"CONFIG.XML", "KEY.XML", "GUID.DAT", "SYSTEM.XML", "TRANSLATIONTABLE.HEX",
                                 R7_FIRMWARE_PART ".EXE"};

bool mirrored(const std::string& name)
{
    for (const char* m : kMirrored)
        if (strcasecmp(name.c_str(), m) == 0)
            return true;
    return false;
}

// The log's earlier copy is the log's to join (or keep while it cannot).
const char* const kJoinedByTheLog[] = {"LOG.XML", nullptr};

// What a power cut left on the card, put right before anything reads it
// (the mount has already freed what a cut left lost in the FAT, or kept a
// damaged card as it is for a person to check): the firmware's own working
// files wherever it makes them (replacements finished or undone, cut sends
// and downloads removed), partial mirror copies written afresh from flash,
// and an event log that does not parse written anew with its whole entries.
void recover_card_files(CSystemManager& m)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    std::vector<std::string> partial;
    // Each step can read several megabytes of log or a whole card's
    // folders: the watchdog is fed between them.
    mon_watchdog();
    g_Log.TakeEarlierCardLog();
    mon_watchdog();
    // Lines a card refused in an earlier run, kept in the flash log.
    g_Log.TakeRefusedLines();
    mon_watchdog();
    // Earlier firmware's one-dot working names: for its fixed names only.
    r7_card_recover(media, FirmwareCardFiles(), &partial, kJoinedByTheLog, false);
    mon_watchdog();
    // The firmware's own files writable; what holds a name it cannot write
    // through is named on the console.
    std::vector<std::string> blocked;
    r7_card_own_files_check(media, FirmwareCardFiles(), &blocked);
    for (const std::string& name : blocked)
        r7_card_say_unwritable(name.c_str());
    for (const std::string& name : partial)
        if (mirrored(name))
            m.Write_SDCard_File(name.c_str());
    mon_watchdog();
    g_Log.RepairCardLog();
}

}  // namespace

// The file system's time back to the clock's GMT (used by the mirroring too).
void r7_restore_file_system_time() { set_file_system_time(static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false))); }
void r7_set_file_system_time(uint32_t seconds) { set_file_system_time(seconds); }

CSystemManager::CSystemManager()
    : m_File(), m_Thread(), m_pCopyBuffer(nullptr), m_bCardReady(0), m_nCardMisses(0), m_pHeapBase(nullptr),
      m_nHeapBaseBytes(0),
      m_DirectoryFileMutex(), m_nSDCardMode(0), m_pConsoleBlock(nullptr), m_bGUIDWritten(0), m_GuidBefore(),
      m_MirrorMutex(),
      m_bNoRoomLogged(0)
{
    memset(m_szGUID, 0, sizeof m_szGUID);
}

void CSystemManager::Initialize()
{
    tx_mutex_create(&m_MirrorMutex, "Mirror Mutex", TX_INHERIT);
    void* stack = malloc(kStackSize);
    if (stack == nullptr) {
        mon_printf("malloc failed\n");
        return;
    }
    if (tx_thread_create(&m_Thread, "System Management Task", SystemManagementThreadProc,
                         reinterpret_cast<ULONG_PTR>(this), stack, kStackSize, 2, 2, TX_NO_TIME_SLICE,
                         TX_AUTO_START) != TX_SUCCESS) {
        g_Log.AddEntry(11, const_cast<char*>("tx_thread_create SystemManager ERROR"), nullptr);
        free(stack);
    }
}

bool CSystemManager::IsCardReady()
{
    if (m_bCardReady && sd_card_is_card_present())
        return true;
    if (m_nSDCardMode != 10)
        ++m_nCardMisses;
    return false;
}

unsigned long CSystemManager::OpenFileToBuffer(const char* name, unsigned char* buffer, unsigned long size)
{
    if (name == nullptr || buffer == nullptr)
        return 0;
    if (IsCardReady()) {
        FX_FILE file;
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) == FX_SUCCESS) {
            unsigned long result = 0;
            ULONG length = file.fx_file_current_file_size;
            ULONG got = 0;
            if (length < size &&
                (length == 0 || fx_file_read(&file, buffer, length, &got) == FX_SUCCESS) && got == length)
                result = length;
            fx_file_close(&file);
            return result;
        }
    }
    return OpenFlashFileToBuffer(name, buffer, size);
}

unsigned long CSystemManager::OpenFlashFileToBuffer(const char* name, unsigned char* buffer,
                                                   unsigned long size)
{
    if (name == nullptr || buffer == nullptr)
        return 0;
    struct tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || header->rawsize >= size)
        return 0;
    int n = mon_tfsopen(name, TFS_WHOLEFILE, buffer);
    return n < 0 ? 0 : (unsigned long)n;
}

void CSystemManager::Dot()
{
    g_BootDots.Dot();
    mon_watchdog();
}

void CSystemManager::CleanTFS()
{
    char image[TFSNAMESIZE + 1];
    snprintf(image, sizeof image, "%s.EXE", R7_FIRMWARE_PART);
    tfshdr* header = nullptr;
    while ((header = mon_tfsnext(header)) != nullptr) {
        if (strcmp(header->name, image) != 0) {
            char name[TFSNAMESIZE + 1];
            snprintf(name, sizeof name, "%s", header->name);
            mon_tfsunlink(name);
        }
    }
}

VOID CSystemManager::SystemManagementThreadProc(ULONG_PTR argument)
{
    CSystemManager& m = *reinterpret_cast<CSystemManager*>(argument);
    CConfig& config = g_ConfigFile.m_Config;

    // 1-2
    tx_mutex_create(&m.m_DirectoryFileMutex, "DirectoryFileMutex", TX_INHERIT);
    m.MarkHeapBase();

    // 3: factory state
    if (address_switch() == SWITCH_FACTORY) {
        mon_printf("Address 0x%X - reset controller to factory state\n", SWITCH_FACTORY);
        m.CleanTFS();
        CDefaultConfigFile factory;
        factory.ToFile(nullptr, 0);
    }
    // 4-5: configuration, display
    g_ConfigFile.FromFile(nullptr);
    m.Dot();
    g_Display.Initialize(nullptr, config.m_nHeight, config.m_nWidth, config.m_nColorDepth, config.m_nGamma,
                         config.m_nModuleHeight, config.m_nModuleWidth, config.GetWexoSignConfig(), &config.m_Cdrn4);
    m.Dot();
    // 6-7: file system, card
    _fx_system_initialize();
    // A large card's mount reads tens of megabytes of FAT.
    fx_system_progress_set([] { mon_watchdog(); });
    m.Dot();
    m.m_nCardMisses = 0;
    if (m.m_nSDCardMode == 10) {
        mon_watchdog();
    } else if (sd_card_is_card_present()) {
        mon_watchdog();
        for (int attempt = 0; attempt < 3; ++attempt) {
            int result = g_FileSystem_SD.Init();
            if (result == 0) {
                m.m_bCardReady = 1;
                break;
            }
            // A card whose FAT window the heap cannot spare stays so; its
            // refusal has said why, in its one line.
            if (g_FileSystem_SD.m_Card.window_refused)
                break;
            mon_printf("fx_media_open failed %d\r\n", result);
            mon_watchdog();
        }
    } else {
        ++m.m_nCardMisses;
        mon_watchdog();
    }
    // 8: a factory reset formats the card too
    if (address_switch() == SWITCH_FACTORY && m.IsCardReady()) {
        sd_card_format(&g_FileSystem_SD.m_Card);
        g_FileSystem_SD.KeepOffAClosedCard();
    }
    // 9
    mon_watchdog();
    const bool cardReady = m.IsCardReady();
    if (cardReady) {
        r7_restore_file_system_time();
    } else {
        g_WebClientManager.EnableSchedClient(false);
        ++m.m_nCardMisses;
    }
    // What a power cut left on the card, put right before anything reads it.
    if (cardReady)
        recover_card_files(m);
    // 10
    g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
    // A card that needs a person's check says so in the log at each start.
    g_Log.LogCardNeedsCheck();
    m.Dot();
    // 11: identity files
    if (address_switch() == SWITCH_DELETE_IDENTITY) {
        mon_printf("Address 0x%X - Delete GUID.DAT and KEY.XML files\n", SWITCH_DELETE_IDENTITY);
        m.ForgetIdentity();
    }
    // 12: mirroring
    if (cardReady)
        m.MirrorAtStart();
    // 13
    m.WriteSystemFiles();
    mon_watchdog();
    if (cardReady)
        fx_media_flush(&g_FileSystem_SD.m_Media);
    // 14: a test pattern
    if (address_switch() == SWITCH_TEST_PATTERN)
        g_Display.SetMode(6, 0, 0);
    // 15
    g_Comm.ResumeCommTask();
    g_Display.ResumeDisplayTask();
    // 16: wait for a running display and the network
    for (int beat = 0; beat < kWaitHeartbeats; ++beat) {
        if (beat >= 4) {
            const bool displayRuns = g_Display.displayMode != 0 || g_Display.playbackState != 0;
            const bool networkUp = g_Enet.m_bDhcpDone || (!g_Enet.m_bDhcp && g_Enet.m_nIPAddress != 0);
            if (displayRuns && networkUp)
                break;
        }
        g_Display.Heartbeat();
        tx_thread_sleep(kHeartbeatTicks);
    }
    // 17: identity to the web clients
    g_WebClientManager.SetGuid(m.GetGUID());
    g_WebClientManager.StartServices();
    // 18
    m.SystemTask();
}

void CSystemManager::MirrorAtStart()
{
    Write_SDCard_File("CONFIG.XML");
    Dot();
    Write_SDCard_File(R7_FIRMWARE_PART ".EXE");
    mon_watchdog();
    if (Sync_SDCard_File("KEY.XML") == 1)
        g_Log.AddEntry(10, const_cast<char*>("New RSA KEY found"), nullptr);
    mon_watchdog();
    Write_SDCard_File("TRANSLATIONTABLE.HEX");
    mon_watchdog();
    fx_media_flush(&g_FileSystem_SD.m_Media);
}

void CSystemManager::WriteSystemFiles()
{
    ReadSystemFile();
    Dot();
    g_StatusFile.m_Config = g_ConfigFile.m_Config;
    Dot();
    // The boot screen's choice of the first playback state belongs to the display.
    if (g_WebClientManager.m_bSchedClientEnabled)
        g_Display.ChooseBootPlayback();
    Dot();
    g_Peripheral.m_Clock.Init();
    Dot();
    g_Peripheral.Init();
    Dot();
    g_ScheduleManager.Initialize();
    Dot();
    g_Comm.Initialize();
    Dot();
    InitDiagnosticsDatabase();
    g_DiagDB.Init();
    Dot();
    g_StatusFile.ToFile(nullptr, 0);
    Dot();
    g_DiagnosticsFile.ToFile(nullptr, 0);
    Dot();
    g_DirectoryFile.ToFile(nullptr, 0);
    Dot();
    mon_enawatchdog(0);
    g_DirectoryFile.FromFile(nullptr);
    mon_enawatchdog(255);
    Dot();
    g_DirectoryFile.ToFile(nullptr, 0);
    Dot();
    g_WebClientManager.Initialize();
    g_BootDots.End();
}

// "SYSTEM.XML" is written to flash first, so where the card copy is missing
// or unreadable while the flash copy is whole, the flash copy is the newer:
// it is copied to the card and read, never replaced by the defaults.  So is
// a flash copy stored while the card copy could not be written (marked as
// newer than the card's); a card copy changed while flash held no such mark
// is read.  A card with no room for it leaves the flash copy to be read as
// it is.
void CSystemManager::ReadSystemFile()
{
    static char kName[] = "SYSTEM.XML";
    bool fromFlash = false;
    if (IsCardReady() && r7_flash_xml_whole(kName)) {
        const bool newer = r7_flash_newer_than_card(kName);
        if (newer || !r7_card_xml_whole(kName)) {
            const bool written = Write_SDCard_File(kName) == 1;
            if (newer && written)
                r7_flash_card_caught_up(kName);
            fromFlash = (newer && !written) || !r7_card_xml_whole(kName);
        }
    }
    // Only this read takes the flash copy: the card stays ready for every
    // other thread meanwhile, and the stored schedule starts from it.
    CSystemFile system;
    system.m_bFromFlash = fromFlash;
    system.FromFile(nullptr);
}

int CSystemManager::InitDiagnosticsDatabase()
{
    CDisplayDriver& driver = g_Display.m_DisplayDriver;
    if (driver.Cadrune4_ID_Enable()) {
        g_DiagDB.CCadrune4DiagnosticsDBS::CreateDatabase(driver.m_Translation.GetSignConfig());
        g_DiagDB.m_bModuleLink = 1;
        return 1;
    }
    CConfig& config = g_ConfigFile.m_Config;
    g_DiagDB.CreateDatabase(config.GetWexoSignConfig(),
                                           static_cast<uint16_t>(config.m_nModuleWidth & 0xFFFF),
                                           static_cast<uint16_t>(config.m_nModuleHeight & 0xFFFF));
    g_DiagDB.m_bModuleLink = 0;
    return 1;
}

void CSystemManager::SystemTask()
{
    for (;;) {
        g_Display.Heartbeat();
        tx_thread_sleep(kHeartbeatTicks);
    }
}

// ---- identity ------------------------------------------------------------------

int CSystemManager::GenerateGUID(char* out)
{
    struct tm now;
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    const int32_t seconds = r7_mktime(&now);
    srand(static_cast<unsigned>(seconds));
    char work[200];
    memset(work, 0, sizeof work);
    const char* ether = mon_getenv("ETHERADD");
    snprintf(work, sizeof work, "%s%X%X", ether ? ether : "", static_cast<unsigned>(seconds),
             static_cast<unsigned>(rand()));
    size_t length = strlen(work);
    while (length < 37) {
        snprintf(work + length, sizeof work - length, "%X", static_cast<unsigned>(rand()));
        length = strlen(work);
    }
    static const int kPicks[] = {0, 1, 3, 4, 6, 7, 9, 10, -1, 12, 13, 15, 16, -1, 17, 18, 19, 20, -1,
                                 21, 22, 23, 24, -1, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
    for (int i = 0; i < 36; ++i)
        out[i] = kPicks[i] < 0 ? '-' : work[kPicks[i]];
    out[36] = '\0';
    return 1;
}

int CSystemManager::WriteGUID(const char* text)
{
    if (!text || strlen(text) != 36)
        return 0;
    if (!m_bGUIDWritten) {
        const tfshdr* before = mon_tfsstat("GUID.DAT");
        m_GuidBefore.present = before != nullptr;
        m_GuidBefore.size = before ? before->rawsize : 0;
        m_GuidBefore.time = before ? before->modtime : 0;
    }
    m_bGUIDWritten = 1;
    mon_tfsadd("GUID.DAT", nullptr, "", reinterpret_cast<const unsigned char*>(text), 36);
    return 1;
}

// A configuration's identity is written to the card from flash; where the
// card cannot take it, its old copies stay and flash's stay in force.
char* CSystemManager::GetGUID()
{
    memset(m_szGUID, 0, sizeof m_szGUID);
    if (m_bGUIDWritten) {
        g_ConfigFile.ToFile(nullptr, 0);
        if (IsCardReady())
            Write_SDCard_File("CONFIG.XML");
        MirrorStoredCopy("GUID.DAT", m_GuidBefore.present, m_GuidBefore.size, m_GuidBefore.time);
        m_bGUIDWritten = 0;
    }
    Sync_SDCard_File("GUID.DAT");
    tfshdr* header = mon_tfsstat("GUID.DAT");
    if (header == nullptr || header->rawsize != 36) {
        GenerateGUID(m_szGUID);
        mon_tfsadd("GUID.DAT", nullptr, "", reinterpret_cast<const unsigned char*>(m_szGUID), 36);
        Sync_SDCard_File("GUID.DAT");
    } else {
        mon_tfsopen("GUID.DAT", TFS_WHOLEFILE, reinterpret_cast<unsigned char*>(m_szGUID));
        m_szGUID[36] = '\0';
    }
    return m_szGUID;
}
