// The content player in virtual time: its management task (clean-up of
// content not played for the cleanup time, "SYSTEM.XML", the captured frame,
// restarts and stop), its status texts, its requests and sessions against a
// scripted service, the content task's one-second passes, the player
// messages and change-flag poll, and the web client manager's start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "display/CR7Display.h"
#include "fx_api.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CRSASecurity.h"
#include "services/CWebClientManager.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/buffs.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/ShellCommand.h"
#include "tests/system/SystemTestEnv.h"
#include "peripherals/CPeripheral.h"

namespace {

const unsigned long kDay = 86400;
const unsigned long kStart = 1780000000UL;  // GMT seconds, 2026
const char kUrl[] = "http://content.example/svc";

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

// The web client manager as the static initialiser leaves it: kernel objects
// of an earlier run are gone with their kernel.
void FreshManager()
{
    g_WebClientManager.~CWebClientManager();
    new (&g_WebClientManager) CWebClientManager();
}

// Threads of the running kernel with this name.
int ThreadsNamed(const char* name)
{
    int count = 0;
    TX_THREAD* t = tx_thread_created_first();
    for (ULONG i = 0, n = tx_thread_created_count(); t && i < n; ++i) {
        CHAR* text = nullptr;
        TX_THREAD* next = nullptr;
        tx_thread_info_get(t, &text, nullptr, nullptr, nullptr, nullptr, nullptr, &next, nullptr);
        if (text && strcmp(text, name) == 0)
            ++count;
        t = next;
    }
    return count;
}

UINT ThreadState(TX_THREAD* thread)
{
    UINT state = 0xFF;
    tx_thread_info_get(thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return state;
}

void SetNow(unsigned long gmt) { g_Peripheral.m_Clock.SetGMTime(gmt); }

void WriteContent(FX_MEDIA* media, const char* name)
{
    fx_file_create(media, const_cast<CHAR*>(name));
    FX_FILE file;
    memset(&file, 0, sizeof file);
    ASSERT_EQ(FX_SUCCESS, fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE));
    fx_file_write(&file, const_cast<char*>(name), strlen(name));
    fx_file_close(&file);
}

bool Exists(FX_MEDIA* media, const char* name)
{
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size;
    return fx_directory_information_get(media, const_cast<CHAR*>(name), &attributes, &size, &year, &month, &day,
                                        &hour, &minute, &second) == FX_SUCCESS;
}

std::vector<std::string> Records(CZ9PlayerAppLayer& player)
{
    std::vector<std::string> names;
    for (int i = 0; i < player.m_nFileCount; ++i)
        names.push_back(player.m_FileList[i]->name);
    return names;
}

// ---- management task --------------------------------------------------------------

TEST(ContentManagementTask, CleansUpContentNotPlayedForSixtyDays)
{
    FreshBoard();
    FreshManager();
    CZ9PlayerAppLayer& player = Player();
    bool keptHash = true, removedHash = false;
    std::vector<std::string> before, after;
    std::vector<bool> present;
    int threads = 0;
    uint32_t restarts = 0;
    UINT stopped = 0;
    RunInKernel([&] {
        InsertCard();
        InitBuffers();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        fx_directory_create(media, const_cast<CHAR*>("ORVANTIS"));
        FX_LOCAL_PATH path;
        fx_directory_local_path_set(media, &path, const_cast<CHAR*>("\\ORVANTIS"));
        const char* const files[] = {"10.jpg", "11.jpg", "12.jpg", "13.png_KTWB", "14.TMP",
                                     "gone.png", "ErrorLog.xml", "RuntimeLog.txt"};
        for (const char* f : files)
            WriteContent(media, f);
        fx_directory_create(media, const_cast<CHAR*>("SUB"));
        char key10[] = "ORVANTIS\\10.jpg", key12[] = "ORVANTIS\\12.jpg";
        char hash[] = "ABCDEFGHIJKLMNOPQRSTUVW=";
        g_DirectoryFile.m_Cache.PutEntry(key10, hash);
        g_DirectoryFile.m_Cache.PutEntry(key12, hash);

        SetNow(kStart);
        player.LogCurrentContent();
        player.LogCurrentContent();  // every file once
        before = Records(player);
        SetNow(kStart + 1);
        player.LogFilePlayed(const_cast<char*>("11.jpg"));  // expires exactly at the cleanup
        SetNow(kStart + 2);
        player.LogFilePlayed(const_cast<char*>("12.jpg"));  // one second later
        SetNow(kStart + 30 * kDay);
        player.LogFilePlayed(const_cast<char*>("14.TMP"));
        fx_file_delete(media, const_cast<CHAR*>("gone.png"));  // deleted by other means

        // One task for the manager's and the player's own call.
        EXPECT_EQ(1, player.CreateTask());
        EXPECT_EQ(1, player.CreateTask());
        threads = ThreadsNamed("Kavecast Management Task");
        SetNow(kStart + 60 * kDay + 1);
        tx_event_flags_set(&player.m_EventFlags, 0x4, TX_OR);
        tx_thread_sleep(50);
        after = Records(player);
        for (const char* f : files)
            present.push_back(Exists(media, f));
        CACHED_FILE_INFO info;
        memset(&info, 0, sizeof info);
        snprintf(info.name, sizeof info.name, "%s", key10);
        removedHash = g_DirectoryFile.m_Cache.GetEntry(&info) == 0;
        snprintf(info.name, sizeof info.name, "%s", key12);
        keptHash = g_DirectoryFile.m_Cache.GetEntry(&info) == 1;

        player.ResetOrvantisThread();  // the content task's first call: no restart
        player.ResetOrvantisThread();
        restarts = player.m_nThreadRestarts;
        player.m_bStop = 1;
        tx_event_flags_set(&player.m_EventFlags, 0x10000000UL, TX_OR);
        tx_thread_sleep(5);
        stopped = ThreadState(&player.m_ManagerThread);
        fx_directory_local_path_clear(media);
    });
    EXPECT_EQ((std::vector<std::string>{"10.jpg", "11.jpg", "12.jpg", "13.png_KTWB", "14.TMP", "gone.png"}), before);
    EXPECT_EQ((std::vector<std::string>{"12.jpg", "14.TMP"}), after);
    EXPECT_EQ((std::vector<bool>{false, false, true, false, true, false, true, true}), present);
    EXPECT_TRUE(removedHash);
    EXPECT_TRUE(keptHash);
    EXPECT_EQ(1, threads);
    EXPECT_EQ(1u, restarts);
    EXPECT_EQ(TX_COMPLETED, stopped);
    EXPECT_EQ(4, player.m_nLastEvent);
    EXPECT_EQ(1, player.m_bTaskDone);
}

TEST(ContentManagementTask, NoRecordsWithoutAClockOrWithAllInUse)
{
    FreshBoard();
    FreshManager();
    CZ9PlayerAppLayer& player = Player();
    int unset = -1, full = -1;
    RunInKernel([&] {
        SetNow(1000);  // 1970: the clock was never set
        player.CreateFileLog("a.jpg", true);
        unset = player.m_nFileCount;
        SetNow(kStart);
        char name[20];
        for (int i = 0; i < CZ9PlayerAppLayer::kFileRecords + 5; ++i) {
            snprintf(name, sizeof name, "%d.jpg", i);
            player.CreateFileLog(name, false);
        }
        full = player.m_nFileCount;
    });
    EXPECT_EQ(0, unset);
    EXPECT_EQ(CZ9PlayerAppLayer::kFileRecords, full);
}

// "SYSTEM.XML" from flag 0x8 and "DISPLAY.BMP" from a frame capture, both in
// the card's root; the capture leaves the display running.
TEST(ContentManagementTask, WritesTheSystemFileAndTheCapturedFrame)
{
    FreshBoard();
    FreshManager();
    CZ9PlayerAppLayer& player = Player();
    const uint16_t w = 5, h = 3;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(7 * i + 1);
    CImage saved = g_Display.outputImage;
    g_Display.outputImage.SetDepth(24);
    g_Display.outputImage.width = w;
    g_Display.outputImage.height = h;
    g_Display.outputImage.pixels = pixels.data();
    g_Display.outputImage.dataLength = uint32_t(pixels.size());
    g_QuorvaneScheduleManager.scf = 4711;
    std::string system, bmp;
    bool inContent = true;
    void* frameAfter = &player;
    RunInKernel([&] {
        InsertCard();
        InitBuffers();
        ASSERT_EQ(1, player.CreateTask());
        tx_event_flags_set(&player.m_EventFlags, 0x8, TX_OR);
        tx_thread_sleep(20);
        g_Display.CaptureCurrentFrame();
        tx_thread_sleep(20);
        frameAfter = player.m_pCapturedFrame;
        CardFile("SYSTEM.XML", &system);
        CardFile("DISPLAY.BMP", &bmp);
        std::string stray;
        inContent = CardFile("\\ORVANTIS\\DISPLAY.BMP", &stray);
        player.m_bStop = 1;
        tx_event_flags_set(&player.m_EventFlags, 0x10000000UL, TX_OR);
        tx_thread_sleep(2);
    });
    g_Display.outputImage = saved;
    g_QuorvaneScheduleManager.scf = 0;
    EXPECT_NE(std::string::npos, system.find("scf=\"4711\"")) << system;
    EXPECT_EQ(nullptr, frameAfter);
    EXPECT_FALSE(inContent);
    ASSERT_FALSE(bmp.empty());
    // Python's standard library reads the rows back as the frame holds them.
    const std::string dir = BoardFolder();
    FILE* out = fopen((dir + "/d.bmp").c_str(), "wb");
    ASSERT_NE(nullptr, out);
    fwrite(bmp.data(), 1, bmp.size(), out);
    fclose(out);
    const std::string hex = Shell(
        "python3 -c \"import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "off,=struct.unpack_from('<I',d,10);w,h=struct.unpack_from('<ii',d,18)\n"
        "s=(w*3+3)//4*4\n"
        "sys.stdout.write(b''.join(d[off+(h-1-y)*s:off+(h-1-y)*s+w*3] for y in range(h)).hex())\" " +
        dir + "/d.bmp", nullptr, false);
    std::string want;
    char two[3];
    for (uint8_t b : pixels) {
        snprintf(two, sizeof two, "%02x", b);
        want += two;
    }
    EXPECT_EQ(want, hex);
}

TEST(ContentPlayerStatus, TextsOfTheStates)
{
    std::unique_ptr<CZ9PlayerAppLayer> player(new CZ9PlayerAppLayer);
    snprintf(g_Display.m_szPlayerCode, sizeof g_Display.m_szPlayerCode, "%s", "K7Q2-99");
    g_QuorvaneScheduleManager.m_nDownloadPercent = 40;
    const struct {
        uint8_t state;
        uint8_t alert;
        unsigned char detail;
        const char* text;
    } cases[] = {
        {20, 0, 0, "DISABLED"},
        {0, 0, 1, "NORMAL"},
        {1, 0, 0, "CONNECTION ERROR"},
        {2, 0, 0, "UNREGISTERED"},
        {2, 0, 1, "UNREGISTERED - K7Q2-99"},
        {3, 0, 0, "DOWNLOADING CONTENT - 40%"},
        {3, 1, 0, "DOWNLOADING ALERT CONTENT"},
        {4, 0, 0, "ERROR"},
        {6, 0, 0, "PENDING"},
        {5, 0, 0, "NORMAL"},
    };
    for (const auto& c : cases) {
        player->m_nPlayerState = c.state;
        player->m_bAlertDownload = c.alert;
        EXPECT_STREQ(c.text, player->GetPlayerStatus(c.detail)) << int(c.state) << "/" << int(c.detail);
    }
    player->SetCompressionLevel(12);
    EXPECT_EQ(9, player->m_nCompressionLevel);
    g_QuorvaneScheduleManager.m_nDownloadPercent = 0;
    memset(g_Display.m_szPlayerCode, 0, sizeof g_Display.m_szPlayerCode);
}

}  // namespace
