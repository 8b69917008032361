// The system files the controller writes: STATUS.XML, DIRECTORY.XML with the
// file hash cache, SYSTEM.XML, DIAGNOSTICS.XML, PLAYLIST.XML and the
// schedule-table file, judged by xmllint, openssl and their exact layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "SystemTestEnv.h"
#include "board_host.h"
#include "comm/CK27ApplicationLayer.h"
#include "comm/CR7Enet.h"
#include "diagnostics/CDiagnosticsFile.h"
#include "diagnostics/CNotifications.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "fx_api.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "sd_logic.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CStatusFile.h"
#include "system/CSystemFile.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/FileNameCheck.h"
#include "system/MirrorHold.h"
#include "system/SystemFileStore.h"
#include "system/buffs.h"
#include "common/cpu/mon_calls.h"

namespace {

// The display logic's registers read by the writers: memory map (0x08) and
// the video-input status (0x22).
uint16_t g_displayRegs[0x40];
uint32_t DisplayRead(void*, uint32_t offset, unsigned) { return offset < 0x80 ? g_displayRegs[offset / 2] : 0; }
void DisplayWrite(void*, uint32_t, unsigned, uint32_t) {}
const board_device_ops kDisplayOps = {DisplayRead, DisplayWrite};

template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

class SystemFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        board_unmap_registers(0xF0400000u);  // the board's own window gives way to the test's
        board_map_registers("display logic (test)", 0xF0400000u, 0x80, &kDisplayOps, nullptr);
        memset(g_displayRegs, 0, sizeof g_displayRegs);
        Rebuild(g_DiagDB);
        Rebuild(g_DirectoryFile);
        Rebuild(g_PlaylistManager);
        Rebuild(g_ScheduleManager);
        Rebuild(g_QuorvaneScheduleManager);
        g_Display.displayMode = 0;
        g_Display.testPattern = 0;
        g_Display.modeSource = 0;
        g_Display.currentName[0] = '\0';
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(100000);
        g_Peripheral.m_Clock.m_bDaylightSavings = 0;
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId = 0;
        CK27ApplicationLayer::m_bUseFlashFileSystem = 1;
    }
};

std::string Flash(const char* name)
{
    std::string text;
    EXPECT_TRUE(FlashFile(name, &text)) << name;
    return text;
}

// The value of attribute `name` in the first element that has it.
std::string Attr(const std::string& text, const std::string& name)
{
    size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "<none>";
    at += name.size() + 3;
    return text.substr(at, text.find('"', at) - at);
}

std::string HostMd5Base64(const std::string& data)
{
    char path[] = "/tmp/r7digest-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    std::string cmd = std::string("openssl dgst -md5 -binary '") + path + "' | base64";
    FILE* p = popen(cmd.c_str(), "r");
    char line[64] = {0};
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    unlink(path);
    std::string out = line;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Every line break is CR LF, except those listed as bare LF by line index.
void ExpectLineEnds(const std::string& text, std::initializer_list<int> bareLf = {})
{
    int line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n')
            continue;
        const bool cr = i > 0 && text[i - 1] == '\r';
        const bool bare = std::find(bareLf.begin(), bareLf.end(), line) != bareLf.end();
        EXPECT_EQ(cr, !bare) << "line " << line << " of\n" << text;
        ++line;
    }
}

// The mutexes that the start-up creates for the two table managers.
void CreateManagerMutexes()
{
    tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
}

void CardMkdir(const char* name)
{
    ASSERT_EQ(fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name)), FX_SUCCESS);
}

} // namespace

// ---- STATUS.XML -----------------------------------------------------------

TEST_F(SystemFiles, StatusWithoutCardLayoutAndValues)
{
    RunInKernel([] {
        g_ConfigFile.m_Config.m_nColorDepth = 24;
        g_StatusFile.m_Config.m_nColorCode = 0;
        strcpy(g_StatusFile.m_Config.m_szDisplayName, "Main & \"North\" <sign>");
        g_Display.displayHeight = 32;
        g_Display.displayWidth = 160;
        g_Display.lineSign = 0;
        strcpy(g_Display.currentName, "HELLO.R7M");
        g_Display.currentId = 77;
        g_Display.shownFrame = 3;
        g_Peripheral.m_Temperature.m_nTemperature = 20;
        g_Peripheral.m_Temperature.SetTemperatureOffset(-2);
        g_Peripheral.m_Light.SetMode(false, 50, true);
        g_Enet.SetAuthentication(true);
        for (int i = 0; i < 40; ++i)
            g_Log.AddEntry(4, const_cast<char*>("a message played on the sign, logged in flash"), nullptr);
        const long ramFree = mon_tfsctrl(21, 0, 0);  // before the volatile file takes its room
        ASSERT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);
        const std::string text = Flash("STATUS.XML");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        ExpectLineEnds(text);
        // Layout: the start tag with its attributes in order, TIME, end tag.
        const std::string expected =
            "<STATUS mem=\"13631487\" fmem=\"" + Attr(text, "fmem") + "\" dmem=\"" + Attr(text, "dmem") +
            "\" vmem=\"3892508\" vfmem=\"" + std::to_string(ramFree) +
            "\" vr=\"KT4806215-2.4.1b2\" temp=\"18\" to=\"-2\" dim=\"50\" adim=\"50\" dm=\"0\" "
            "type=\"32X160RGB16M.NMQ.R8\" ms=\"HELLO.R7M\" id=\"77\" fr=\"3\" sch=\"\" tstamp=\"0\" "
            "ds=\"Main &amp; &quot;North&quot; &lt;sign&gt;\" logsz=\"" +
            Attr(text, "logsz") + "\" auth=\"ON\">\r\n<TIME sec=\"" + Attr(text, "sec") +
            "\" zn=\"0\" dst=\"0\" dsta=\"0\" clk=\"" + Attr(text, "clk") + "\" dclk=\"" + Attr(text, "dclk") +
            "\"/>\r\n</STATUS>\r\n";
        EXPECT_EQ(text, expected);
        const long available = CK27ApplicationLayer::m_nFileSystemAvailableMemory;
        const long dead = CK27ApplicationLayer::m_nFileSystemDeadMemory;
        EXPECT_EQ(Attr(text, "fmem"), std::to_string(available + dead));
        EXPECT_EQ(Attr(text, "dmem"), std::to_string(dead));
        EXPECT_GT(available, 0);
        // The log lives in the flash file system: its fill level is reported.
        EXPECT_EQ(Attr(text, "logsz"), std::to_string(g_Log.GetPerLog()));
        EXPECT_NE(Attr(text, "logsz"), "0");
        std::string log = Flash("LOG.XML");  // an in-place file: erased bytes at its end
        while (!log.empty() && static_cast<unsigned char>(log.back()) == 0xFF)
            log.pop_back();
        EXPECT_EQ(Attr(text, "logsz"), std::to_string(log.size() * 100 / 100000));
    });
}

TEST_F(SystemFiles, StatusTypeWordsAndCardFigures)
{
    RunInKernel([] {
        struct Case { unsigned bits; unsigned code; bool line; const char* type; } cases[] = {
            {1, 0, false, "16X96MONO1.NMQ.R8"},  {2, 0, false, "16X96TRI3.NMQ.R8"},
            {3, 0, false, "16X96RGB8.NMQ.R8"},   {4, 1, false, "16X96MONO16.NMQ.R8"},
            {4, 2, false, "16X96TRI64.NMQ.R8"},  {6, 0, true, "16X96MONO64.NP.R8"},
            {8, 0, false, "16X96MONO256.NMQ.R8"}, {16, 0, false, "16X96RGB64K.NMQ.R8"},
            {15, 0, false, "16X96RGB32K.NMQ.R8"},
        };
        g_Display.displayHeight = 16;
        g_Display.displayWidth = 96;
        for (const Case& c : cases) {
            g_ConfigFile.m_Config.m_nColorDepth = uint8_t(c.bits);
            g_StatusFile.m_Config.m_nColorCode = uint8_t(c.code);
            g_Display.lineSign = c.line;
            ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
            EXPECT_EQ(Attr(Flash("STATUS.XML"), "type"), c.type);
        }
        g_Display.lineSign = 0;

        // With a card: its size in bytes, its free bytes, no dead bytes;
        // the file still goes to the flash file system.
        InsertCard();
        for (int i = 0; i < 50; ++i)
            g_Log.AddEntry(4, const_cast<char*>("played something long enough to fill the log a little"), nullptr);
        ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
        const std::string text = Flash("STATUS.XML");
        ULONG freeBytes = 0;
        fx_media_space_available(&g_FileSystem_SD.m_Media, &freeBytes);
        EXPECT_EQ(Attr(text, "mem"), std::to_string(g_FileSystem_SD.m_Media.fx_media_total_sectors * 512));
        EXPECT_EQ(Attr(text, "fmem"), std::to_string(freeBytes));
        EXPECT_EQ(Attr(text, "dmem"), "0");
        EXPECT_EQ(text.compare(0, 12, "<STATUS mem="), 0);
        // The log lives on the card: its fill level is reported.
        std::string log;
        ASSERT_TRUE(CardFile("LOG.XML", &log));
        EXPECT_EQ(Attr(text, "logsz"), std::to_string(log.size() * 100 / 100000));
        EXPECT_NE(Attr(text, "logsz"), "0");
        std::string none;
        EXPECT_FALSE(CardFile("STATUS.XML", &none));
    });
}

// A card a person must check (damage known, or not all known, or a repair
// that did not run to its end) says so in STATUS.XML, after the other
// attributes; a sound card, or none, says nothing of it.
TEST_F(SystemFiles, StatusSaysACardNeedsACheck)
{
    const struct {
        FX_CARD_STATE state;
        const char* said;
    } cases[] = {{FX_CARD_SOUND, nullptr}, {FX_CARD_UNREPAIRED, "CHECK"}, {FX_CARD_NEEDS_CHECK, "CHECK"},
                 {FX_CARD_LOCKED, "CHECK"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.state));
        RunInKernel([&] {
            InsertCard();
            g_FileSystem_SD.m_Media.fx_media_card_state = c.state;
            ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
            g_FileSystem_SD.m_Media.fx_media_card_state = FX_CARD_SOUND;
            const std::string text = Flash("STATUS.XML");
            EXPECT_TRUE(XmlWellFormed(text)) << text;
            const std::string last = " auth=\"" + Attr(text, "auth") + "\" sdcard=\"CHECK\">\r\n";
            if (c.said)
                EXPECT_NE(text.find(last), std::string::npos) << text;
            else
                EXPECT_EQ(text.find("sdcard"), std::string::npos) << text;
            RemoveCard();
            ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
            EXPECT_EQ(Flash("STATUS.XML").find("sdcard"), std::string::npos);
        });
    }
}

TEST_F(SystemFiles, StatusRefusedByTheMonitorKeepsTheOldFile)
{
    RunInKernel([] {
        ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
        const std::string before = Flash("STATUS.XML");
        FailFlashAdd("STATUS.XML", true);
        strcpy(g_Display.currentName, "OTHER.R7M");
        EXPECT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 0);
        EXPECT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);  // the file object reports 1 in any case
        FailFlashAdd("STATUS.XML", false);
        EXPECT_EQ(Flash("STATUS.XML"), before);
    });
}

TEST_F(SystemFiles, CardFreeSpaceQueryFailing)
{
    RunInKernel([] {
        FlashWrite("DIRECTORY.XML", "<DIR/>");
        // A card reported ready whose media is not open: its free-space query fails.
        board_sd_set_present(1);
        g_SystemManager.m_bCardReady = 1;
        CK27ApplicationLayer::m_nFileSystemAvailableMemory = 1000;
        CK27ApplicationLayer::m_nFileSystemDeadMemory = 24;
        // STATUS.XML leaves "mem" out and keeps the figures.
        ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
        const std::string text = Flash("STATUS.XML");
        EXPECT_EQ(text.compare(0, 30, "<STATUS fmem=\"1024\" dmem=\"24\" "), 0) << text;
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        // DIRECTORY.XML is not written.
        EXPECT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 0);
        EXPECT_EQ(Flash("DIRECTORY.XML"), "<DIR/>");
        EXPECT_EQ(PutBuffer1(), 0);  // buffer 1 given back
        g_SystemManager.m_bCardReady = 0;
        board_sd_set_present(0);
    });
}

// A card that takes no writes (locked, or write-protected at the console)
// has no room for a send however much its FAT counts free: STATUS.XML and
// DIRECTORY.XML say 0 available, the card's size still its size.  Its log
// stopped where it stopped taking lines, which go to the flash log: "logsz"
// is that log's fill level.
TEST_F(SystemFiles, ACardThatTakesNoWritesHasNoRoomAndItsLogInFlash)
{
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "write-protected");
        SetUp();
        RunInKernel([locked] {
            InsertCard();
            char line[] = "played something long enough to fill the log a little";
            for (int i = 0; i < 50; ++i)
                g_Log.AddEntry(4, line, nullptr);
            CardMkdir("A");
            CardWrite("A\\F.TXT", "f");
            if (locked) {
                LockCardAt("A\\F.TXT");
                ASSERT_FALSE(r7_card_use(&g_FileSystem_SD.m_Media).takesWrites);
            } else {
                fx_media_write_protect_set(&g_FileSystem_SD.m_Media, 1);
            }
            g_Log.AddEntry(4, const_cast<char*>("after the lock"), nullptr);
            ULONG counted = 0;
            fx_media_space_available(&g_FileSystem_SD.m_Media, &counted);
            ASSERT_GT(counted, 0u);
            CK27ApplicationLayer::m_nFileSystemDeadMemory = 24;
            ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
            const std::string status = Flash("STATUS.XML");
            const std::string size = std::to_string(g_FileSystem_SD.m_Media.fx_media_total_sectors * 512);
            EXPECT_EQ(Attr(status, "mem"), size);
            EXPECT_EQ(Attr(status, "fmem"), "0");
            EXPECT_EQ(Attr(status, "dmem"), "0");
            EXPECT_EQ(CK27ApplicationLayer::m_nFileSystemAvailableMemory, 0u);
            std::string flashLog;
            ASSERT_TRUE(FlashFile("LOG.XML", &flashLog));
            const size_t used = std::min(flashLog.find('\xFF'), flashLog.size());
            EXPECT_EQ(Attr(status, "logsz"), std::to_string(used * 100 / 100000));
            std::string cardLog;
            ASSERT_TRUE(CardFile("LOG.XML", &cardLog));
            EXPECT_NE(Attr(status, "logsz"), std::to_string(cardLog.size() * 100 / 100000));
            ASSERT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 1);
            const std::string listing = Flash("DIRECTORY.XML");
            EXPECT_EQ(Attr(listing, "mem"), size);
            EXPECT_EQ(Attr(listing, "fmem"), "0");
            fx_media_write_protect_set(&g_FileSystem_SD.m_Media, 0);
        });
    }
}

// ---- DIRECTORY.XML and the hash cache ---------------------------------------

TEST_F(SystemFiles, DirectoryListsCardOneLevelDeepThenFlash)
{
    RunInKernel([] {
        InsertCard();
        CardMkdir("FACE0");
        CardMkdir("FACE0\\DEEPER");
        CardWrite("FACE0\\RED.BIN", std::string(1000, 'r'));
        CardWrite("FACE0\\DEEPER\\HIDDEN.BIN", "x");
        // Card times: A.TXT in winter, FACE1\GREEN.BIN in summer; a second
        // first-level directory after a root file.
        fx_system_date_set(2026, 1, 15);
        fx_system_time_set(8, 30, 10);
        CardWrite("A.TXT", "hello card");
        fx_system_date_set(2026, 7, 1);
        fx_system_time_set(12, 0, 0);
        CardMkdir("FACE1");
        CardWrite("FACE1\\GREEN.BIN", "g");
        FlashWrite("CONFIG.XML", "<CFG/>");
        FlashWrite("//SD/SDNAME.BIN", "sd", "");  // flagged 0x200000: its plain name
        ASSERT_EQ(g_DirectoryFile.ToFile(nullptr, 0), 1);
        const std::string text = Flash("DIRECTORY.XML");
        auto sec = [](const std::string& listing, const std::string& name) {
            const size_t at = listing.find("name=\"" + name + "\"");
            return at == std::string::npos ? std::string("<none>") : Attr(listing.substr(at - 1), "sec");
        };
        // FAT times as standard time in seconds since 1970 (python3 calendar.timegm).
        EXPECT_EQ(sec(text, "A.TXT"), "1768465810");
        EXPECT_EQ(sec(text, "FACE1\\GREEN.BIN"), "1782907200");
        EXPECT_LT(text.find("FACE1\\GREEN.BIN"), text.find("name=\"A.TXT\""));
        EXPECT_NE(text.find("<ENT name=\"//SD/SDNAME.BIN\" size=\"2\" sec=\""), std::string::npos) << text;
        // With daylight saving on, the summer time gains an hour, the winter one not.
        g_Peripheral.m_Clock.EnableDaylightSavings(true);
        ASSERT_EQ(g_DirectoryFile.ToFile(nullptr, 0), 1);
        const std::string summer = Flash("DIRECTORY.XML");
        g_Peripheral.m_Clock.EnableDaylightSavings(false);
        EXPECT_EQ(sec(summer, "A.TXT"), "1768465810");
        EXPECT_EQ(sec(summer, "FACE1\\GREEN.BIN"), "1782910800");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        ExpectLineEnds(text);
        EXPECT_EQ(text.substr(text.size() - 6), "</DIR>");
        const size_t red = text.find("name=\"FACE0\\RED.BIN\" size=\"1000\"");
        const size_t a = text.find("name=\"A.TXT\" size=\"10\"");
        const size_t cfg = text.find("name=\"_FLASH\\CONFIG.XML\"");
        const size_t rtd = text.find("<ENT name=\"RTD.BIN\"/>\r\n<ENT name=\"DIAGDB.BIN\"/>\r\n</DIR>");
        ASSERT_NE(red, std::string::npos) << text;
        ASSERT_NE(a, std::string::npos) << text;
        ASSERT_NE(cfg, std::string::npos) << text;
        ASSERT_NE(rtd, std::string::npos) << text;
        EXPECT_LT(red, a);
        EXPECT_LT(a, cfg);
        EXPECT_LT(cfg, rtd);
        EXPECT_EQ(text.find("HIDDEN"), std::string::npos);
        EXPECT_EQ(Attr(text, "dmem"), "0");
        EXPECT_EQ(Attr(text, "mem"), std::to_string(g_FileSystem_SD.m_Media.fx_media_total_sectors * 512));

        // The cache digests of the card files agree with openssl.
        for (const char* name : {"FACE0\\RED.BIN", "A.TXT"}) {
            ASSERT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>(name)), 1);
            CACHED_FILE_INFO info;
            memset(&info, 0, sizeof info);
            strcpy(info.name, name);
            ASSERT_EQ(g_DirectoryFile.m_Cache.GetEntry(&info), 1);
            std::string data;
            ASSERT_TRUE(CardFile(name, &data));
            EXPECT_EQ(std::string(info.hash), HostMd5Base64(data)) << name;
        }
        // An empty or missing file is not entered.
        CardWrite("EMPTY.BIN", "");
        EXPECT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("EMPTY.BIN")), 0);
        EXPECT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("NOPE.BIN")), 0);
        EXPECT_EQ(g_DirectoryFile.m_Cache.m_nCount, 2u);
        // Files are hashed whole below 3 MB (buffer 2); one of 3 MB is not entered.
        std::string big(3145727, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + (i >> 9));
        CardWrite("BIG.BIN", big);
        ASSERT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("BIG.BIN")), 1);
        CACHED_FILE_INFO bigInfo;
        memset(&bigInfo, 0, sizeof bigInfo);
        strcpy(bigInfo.name, "BIG.BIN");
        ASSERT_EQ(g_DirectoryFile.m_Cache.GetEntry(&bigInfo), 1);
        EXPECT_EQ(std::string(bigInfo.hash), HostMd5Base64(big));
        CardWrite("BIG.BIN", big + "x");
        EXPECT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("BIG.BIN")), 0);
        ASSERT_EQ(g_DirectoryFile.m_Cache.GetEntry(&bigInfo), 1);
        EXPECT_EQ(std::string(bigInfo.hash), HostMd5Base64(big));  // the old digest stays
    });
}

TEST_F(SystemFiles, DirectoryGoldenLayout)
{
    RunInKernel([] {
        // Only known files: the flash file system emptied first.
        while (struct tfshdr* h = mon_tfsnext(nullptr)) {
            std::string name = h->name;
            mon_tfsunlink(name.c_str());
            if (mon_tfsstat(name.c_str()))
                break;
        }
        InsertCard();
        CardMkdir("FACE0");
        CardWrite("FACE0\\RED.BIN", "red");
        CardWrite("A&B.TXT", "ab");
        FlashWrite("CONFIG.XML", "<CFG/>");
        ASSERT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 1);
        std::string text = Flash("DIRECTORY.XML");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        // Times vary: every "sec" value is checked for digits and then masked.
        size_t at = 0;
        while ((at = text.find(" sec=\"", at)) != std::string::npos) {
            at += 6;
            size_t end = text.find('"', at);
            EXPECT_GT(end, at);
            EXPECT_EQ(text.find_first_not_of("0123456789", at), end);
            text.replace(at, end - at, "S");
        }
        const std::string golden = "<DIR mem=\"" + Attr(text, "mem") + "\" fmem=\"" + Attr(text, "fmem") +
                                   "\" dmem=\"0\" vmem=\"3892508\" vfmem=\"" + Attr(text, "vfmem") + "\">\r\n"
                                   "<ENT name=\"FACE0\\RED.BIN\" size=\"3\" sec=\"S\"/>\r\n"
                                   "<ENT name=\"A&amp;B.TXT\" size=\"2\" sec=\"S\"/>\r\n"
                                   "<ENT name=\"_FLASH\\CONFIG.XML\" size=\"6\" sec=\"S\"/>\r\n"
                                   "<ENT name=\"RTD.BIN\"/>\r\n"
                                   "<ENT name=\"DIAGDB.BIN\"/>\r\n"
                                   "</DIR>";
        EXPECT_EQ(text, golden);
    });
}

TEST_F(SystemFiles, DirectoryWithoutCardNamesFlashFilesPlainly)
{
    RunInKernel([] {
        FlashWrite("CONFIG.XML", "<CFG/>");
        ASSERT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 1);
        const std::string text = Flash("DIRECTORY.XML");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        EXPECT_EQ(text.compare(0, 23, "<DIR mem=\"13631487\" fme"), 0) << text;
        EXPECT_NE(text.find("<ENT name=\"CONFIG.XML\" size=\"6\" sec=\""), std::string::npos) << text;
        EXPECT_EQ(text.find("_FLASH"), std::string::npos);
        // Flash file digests (no card) agree with openssl too.
        ASSERT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("CONFIG.XML")), 1);
        CACHED_FILE_INFO info;
        memset(&info, 0, sizeof info);
        strcpy(info.name, "CONFIG.XML");
        ASSERT_EQ(g_DirectoryFile.m_Cache.GetEntry(&info), 1);
        EXPECT_EQ(std::string(info.hash), HostMd5Base64("<CFG/>"));
    });
}

TEST_F(SystemFiles, HashCacheSlotsAndAFullTable)
{
    RunInKernel([] {
        CFileSystem_Cache& cache = g_DirectoryFile.m_Cache;
        char h1[] = "AAAAAAAAAAAAAAAAAAAAAA==";
        char h2[] = "BBBBBBBBBBBBBBBBBBBBBB==xtra";
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("ORVANTIS\\one.png"), h1), 1);
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("ORVANTIS\\one.png"), h2), 1);
        EXPECT_EQ(cache.m_nCount, 1u);
        EXPECT_STREQ(cache.m_Entries[0].hash, "BBBBBBBBBBBBBBBBBBBBBB==");
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("two"), h1), 1);
        EXPECT_EQ(cache.RemoveEntry(const_cast<char*>("ORVANTIS\\one.png")), 1);
        EXPECT_EQ(cache.RemoveEntry(const_cast<char*>("ORVANTIS\\one.png")), 0);
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("three"), h1), 1);
        EXPECT_STREQ(cache.m_Entries[0].name, "three");  // the freed first slot
        EXPECT_EQ(cache.PutEntry(const_cast<char*>(""), h1), 0);
        CACHED_FILE_INFO missing;
        memset(&missing, 0, sizeof missing);
        strcpy(missing.name, "nothere");
        EXPECT_EQ(cache.GetEntry(&missing), 0);

        // A name is kept whole or refused: every form of put refuses one
        // with no room for its terminator, and what was accepted is found
        // and removed by the same text.
        const uint32_t before = cache.m_nCount;
        InsertCard();
        CardMkdir("DIR");
        for (size_t length : {109u, 110u, 150u}) {
            const std::string text = "DIR\\" + std::string(length - 4, 'n');
            char* n = const_cast<char*>(text.c_str());
            const int fits = length < 110;
            CardWrite(n, "named file");
            CACHED_FILE_INFO record;
            memset(&record, 0, sizeof record);
            memcpy(record.name, text.data(), std::min(text.size(), sizeof record.name));
            strcpy(record.hash, h1);
            EXPECT_EQ(cache.PutEntry(n, h1), fits) << length;
            EXPECT_EQ(cache.PutEntry(&record), fits) << length;
            EXPECT_EQ(cache.PutEntry(n), fits) << length;
            EXPECT_EQ(cache.InsertNew(&record), fits) << length;  // a second slot of the name
            EXPECT_EQ(cache.m_nCount, before + (fits ? 2u : 0u)) << length;
            EXPECT_EQ(cache.GetEntry(&record), fits) << length;
            EXPECT_EQ(cache.RemoveEntry(n), fits) << length;
            EXPECT_EQ(cache.RemoveEntry(&record), fits) << length;
            EXPECT_EQ(cache.m_nCount, before) << length;
        }
        RemoveCard();

        // 1000 names: a new name is refused, a present name gets its new digest.
        char name[32];
        for (int i = 0; cache.m_nCount < 1000; ++i) {
            snprintf(name, sizeof name, "FILE%04d.BIN", i);
            ASSERT_EQ(cache.PutEntry(name, h1), 1);
        }
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("NEW.BIN"), h1), 0);
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("FILE0500.BIN"), h2), 1);
        CACHED_FILE_INFO info;
        memset(&info, 0, sizeof info);
        strcpy(info.name, "FILE0500.BIN");
        ASSERT_EQ(cache.GetEntry(&info), 1);
        EXPECT_STREQ(info.hash, "BBBBBBBBBBBBBBBBBBBBBB==");
        // ... also when the new digest is computed from the file.
        FlashWrite("FILE0501.BIN", "content of 501");
        EXPECT_EQ(cache.PutEntry(const_cast<char*>("FILE0501.BIN")), 1);
        strcpy(info.name, "FILE0501.BIN");
        ASSERT_EQ(cache.GetEntry(&info), 1);
        EXPECT_EQ(std::string(info.hash), HostMd5Base64("content of 501"));
        EXPECT_EQ(cache.m_nCount, 1000u);
    });
}

TEST_F(SystemFiles, HashCacheDoesNotLockTheTableWhileWaitingForBufferTwo)
{
    RunInKernel(
        [] {
            FlashWrite("A.BIN", "aaa");
            // A lower-priority thread holds buffer 2; the hashing caller
            // waits for it, and meanwhile a third thread uses the table.
            static volatile int phase = 0;
            SpawnThread(
                [] {
                    GetBuffer2();
                    phase = 1;
                    tx_thread_sleep(50);
                    phase = 2;
                    PutBuffer2();
                },
                12);
            tx_thread_sleep(1);
            ASSERT_EQ(phase, 1);
            SpawnThread(
                [] {
                    char h[] = "CCCCCCCCCCCCCCCCCCCCCC==";
                    EXPECT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("B.BIN"), h), 1);
                    EXPECT_EQ(phase, 1);  // done while buffer 2 was still taken
                },
                11);
            EXPECT_EQ(g_DirectoryFile.m_Cache.PutEntry(const_cast<char*>("A.BIN")), 1);
            EXPECT_EQ(phase, 2);
            EXPECT_EQ(g_DirectoryFile.m_Cache.m_nCount, 2u);
        },
        10);
}

// ---- SYSTEM.XML ---------------------------------------------------------------

TEST_F(SystemFiles, SystemWrittenAndReadBack)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId = 41;
        g_QuorvaneScheduleManager.scf = 5;
        g_QuorvaneScheduleManager.pcf = 6;
        g_QuorvaneScheduleManager.sat = 1700000000;
        g_QuorvaneScheduleManager.pat = 1700000100;
        g_Peripheral.m_Light.SetMode(false, 40, true);
        g_Display.displayMode = 9;
        g_Display.testPattern = 3;
        g_Display.modeSource = 1;
        g_ScheduleManager.m_nScheduleTime = 1699999999;
        strcpy(g_Enet.m_szHostName, "sign&co");
        // A leased address: "ip" is the interface's, not the configured one.
        g_Enet.m_nIPAddress = 0;
        g_Enet.m_Ip.nx_ip_address = 0x0A000105;
        g_Enet.SetDnsAddress("10.0.0.53", 0);
        g_Enet.SetRenewTimeStamp(1234);
        ASSERT_EQ(g_SystemFile.ToFile(nullptr, 0), 0);  // the file object reports 0 for this type
        const std::string text = Flash("SYSTEM.XML");
        std::string card;
        ASSERT_TRUE(CardFile("SYSTEM.XML", &card));
        EXPECT_EQ(card, text);
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        const std::string expected =
            "<SYS>\r\n"
            "<ORVN eid=\"41\" scf=\"5\" pcf=\"6\" sat=\"1700000000\" pat=\"1700000100\"/>\n"
            "<DIM mod=\"0\" val=\"40\"/>\r\n"
            "<DSP mod=\"4\" tp=\"3\" src=\"1\"/>\r\n"
            "<SCH name=\"\" tstamp=\"1699999999\"/>\r\n"
            "<ADDR dhcp=\"sign&amp;co\" ip=\"10.0.1.5\" pri=\"10.0.0.53\" rtime=\"1234\"/>\r\n"
            "</SYS>";
        EXPECT_EQ(text, expected);

        // Read back into fresh state.
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId = 0;
        Rebuild(g_QuorvaneScheduleManager);
        g_QuorvaneScheduleManager.pcf = 99;  // set since start-up: kept
        g_Peripheral.m_Light.SetMode(false, 90, true);
        g_Display.displayMode = 0;
        g_Enet.SetRenewTimeStamp(0);
        g_ScheduleManager.m_nScheduleTime = 0;
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_EQ(g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId, 42u);
        EXPECT_EQ(g_QuorvaneScheduleManager.scf, 5u);
        EXPECT_EQ(g_QuorvaneScheduleManager.pcf, 99u);
        EXPECT_EQ(g_QuorvaneScheduleManager.sat, 1700000000u);
        EXPECT_EQ(g_Peripheral.m_Light.GetSignBrightness(), 40);
        EXPECT_EQ(g_Peripheral.m_Light.GetMode(), 0);
        EXPECT_EQ(g_Display.displayMode, 4);
        EXPECT_EQ(g_Display.modeSource, 1);
        EXPECT_EQ(g_Enet.m_nIPAddress, 0u);  // stays on DHCP at the next start
        g_Enet.m_Ip.nx_ip_address = 0;
        EXPECT_EQ(g_Enet.m_nRenewTime, 1234);
        EXPECT_STREQ(g_Enet.m_szStoredDhcp, "sign&co");
        EXPECT_EQ(g_ScheduleManager.m_nScheduleTime, 1699999999u);

        // A counter already set keeps its value.
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId = 5;
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_EQ(g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId, 5u);
    });
}

// Flash's mark "newer than the card" after a write of SYSTEM.XML: set by a
// setting made from outside (a K27 command, the enclosure input) whose card
// copy could not be written; the firmware's own rewrite (the start's event
// counter, the lease, the content client's change flags) sets one only
// where the card refused it and keeps an older copy (which stays as it
// was), and leaves a mark flash holds; any write that reaches the card
// clears it.
TEST_F(SystemFiles, OnlyASettingTheCardCouldNotTakeMarksFlashAsNewer)
{
    RunInKernel([] {
        CreateManagerMutexes();
        enum Card { kNone, kWritable, kFolder, kProtected };
        struct Case {
            Card card;
            bool held, setting, marked;
        } cases[] = {
            {kNone, false, true, true},      {kNone, false, false, false},
            {kNone, true, true, true},       {kNone, true, false, true},
            {kWritable, false, true, false}, {kWritable, false, false, false},
            {kWritable, true, true, false},  {kWritable, true, false, false},
            {kFolder, false, true, true},    {kFolder, false, false, false},
            {kFolder, true, true, true},     {kFolder, true, false, true},
            {kProtected, false, true, true}, {kProtected, false, false, true},
        };
        const std::string before = "<SYS><DIM mod=\"0\" val=\"37\"/></SYS>";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.card == kNone       ? "no card"
                                     : c.card == kWritable ? "card"
                                     : c.card == kFolder   ? "folder on the card"
                                                           : "write-protected card") +
                         (c.held ? ", mark held" : "") + (c.setting ? ", a setting" : ", bookkeeping"));
            RemoveCard();
            if (c.card != kNone) {
                InsertCard();
                if (c.card == kFolder)
                    CardMkdir("SYSTEM.XML");
                if (c.card == kProtected) {
                    CardWrite("SYSTEM.XML", "<SYS/>");
                    fx_media_write_protect_set(&g_FileSystem_SD.m_Media, 1);
                }
            }
            FlashRemove("SYSTEM.XML");
            ASSERT_EQ(TFS_OKAY, mon_tfsadd("SYSTEM.XML", c.held ? "NEWER THAN CARD" : nullptr, "",
                                           reinterpret_cast<const unsigned char*>(before.data()),
                                           int(before.size())));
            g_Peripheral.m_Light.SetMode(false, 50, true);
            if (c.setting) {
                EXPECT_EQ(1, g_SystemFile.StoreSetting());
            } else {
                g_SystemFile.ToFile(nullptr, 0);
            }
            const std::string text = Flash("SYSTEM.XML");
            EXPECT_NE(std::string::npos, text.find("<DIM mod=\"0\" val=\"50\"/>")) << text;
            EXPECT_EQ(c.marked, r7_flash_newer_than_card("SYSTEM.XML"));
            if (c.card == kWritable) {
                EXPECT_EQ(text, CardText("SYSTEM.XML"));
            }
            if (c.card == kProtected) {
                EXPECT_EQ("<SYS/>", CardText("SYSTEM.XML"));  // the old copy stays
                fx_media_write_protect_set(&g_FileSystem_SD.m_Media, 0);
            }
        }
        RemoveCard();
    });
}

// The display mode as SYSTEM.XML keeps it: a mode that restarts the
// controller as 0 (a start never restarts for it again), the display error
// as 4, and while the boot screen after a calibration run stands in for a
// mode, that mode.
TEST_F(SystemFiles, TheDisplayModeKeptIsTheOneToStartIn)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        struct Case {
            uint8_t mode, playback, saved;
            const char* kept;
        } cases[] = {
            {5, 1, 0, "0"}, {10, 1, 0, "0"}, {3, 1, 0, "0"}, {9, 1, 0, "4"}, {1, 1, 0, "1"},
            {0, 0, 1, "1"},  // the boot screen, mode 1 to follow
            {0, 1, 1, "0"},  // the boot screen over, mode 0 set since
        };
        for (const Case& c : cases) {
            g_Display.displayMode = c.mode;
            g_Display.playbackState = c.playback;
            g_Display.savedMode = c.saved;
            g_SystemFile.ToFile(nullptr, 0);
            const std::string text = Flash("SYSTEM.XML");
            EXPECT_NE(std::string::npos, text.find(std::string("<DSP mod=\"") + c.kept + "\""))
                << int(c.mode) << " " << int(c.playback) << " " << int(c.saved) << ":\n" << text;
        }
        g_Display.savedMode = 0;
        g_Display.displayMode = 0;
    });
}

// A card with no room left: a system file rewritten no larger than before
// still takes its place, a larger one leaves the old one whole, and nothing
// is left behind under a working name.
TEST_F(SystemFiles, RewrittenOnAFullCardWholeOrNotAtAll)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        g_Display.displayMode = 9;
        ASSERT_EQ(g_SystemFile.ToFile(nullptr, 0), 0);
        ASSERT_EQ(r7_card_write_whole(media, "OLD.BIN", std::string(3000, 'o').data(), 3000, true), UINT(FX_SUCCESS));
        ULONG available = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        CardWrite("FILLER.BIN", std::string(available, 'f'));
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        ASSERT_EQ(0u, available);

        g_Display.displayMode = 3;
        g_SystemFile.ToFile(nullptr, 0);
        std::string card;
        ASSERT_TRUE(CardFile("SYSTEM.XML", &card));
        EXPECT_EQ(card, Flash("SYSTEM.XML"));

        struct Case {
            const char* name;
            size_t length;
            bool keepPrevious;
            UINT status;
            const char* after;  // the file's bytes after the write: 'o' old, 'n' new, "" none
        };
        const Case cases[] = {
            {"NEW.BIN", 100, true, FX_NO_MORE_SPACE, ""},
            {"NEW.BIN", 100, false, FX_NO_MORE_SPACE, ""},
            {"OLD.BIN", 64 * 1024, true, FX_NO_MORE_SPACE, "o"},
            {"OLD.BIN", 2000, true, FX_SUCCESS, "n"},
        };
        for (const Case& c : cases) {
            const std::string bytes(c.length, 'n');
            EXPECT_EQ(c.status, r7_card_write_whole(media, c.name, bytes.data(), ULONG(c.length), c.keepPrevious))
                << c.name << " " << c.length;
            std::string now;
            const bool there = CardFile(c.name, &now);
            if (*c.after == 0)
                EXPECT_FALSE(there) << c.name << ": " << now.size() << " bytes";
            else
                EXPECT_EQ(now, std::string(*c.after == 'o' ? 3000 : c.length, *c.after)) << c.name << " " << c.length;
            EXPECT_FALSE(CardFile((std::string(c.name) + "..NEW").c_str(), &now)) << c.name;
        }
    });
}

// The card's rename (fx_file_rename, wrapped by the linker under its
// mangled name) refuses the one whose old name, or new name, is set here,
// once.
std::string g_refusedRename, g_refusedRenameTo;
// Called at each rename the card is asked for, before it is made (the
// moment a power cut would meet).
void (*g_atRename)(const char* from);
extern "C" UINT __real__Z14fx_file_renameP15FX_MEDIA_STRUCTPcS1_(FX_MEDIA* media, CHAR* from, CHAR* to);
extern "C" UINT __wrap__Z14fx_file_renameP15FX_MEDIA_STRUCTPcS1_(FX_MEDIA* media, CHAR* from, CHAR* to)
{
    if (!g_refusedRename.empty() && g_refusedRename == from) {
        g_refusedRename.clear();
        return FX_IO_ERROR;
    }
    if (!g_refusedRenameTo.empty() && g_refusedRenameTo == to) {
        g_refusedRenameTo.clear();
        return FX_IO_ERROR;
    }
    if (g_atRename)
        g_atRename(from);
    return __real__Z14fx_file_renameP15FX_MEDIA_STRUCTPcS1_(media, from, to);
}

// A power cut while the mirror writes the card's copy of the key, the new
// copy whole beside the old one: the card keeps its old copy, and flash's
// newer one must already outrank it, or the next start reads the old key
// over the new.
TEST_F(SystemFiles, ACutDuringTheMirrorsCardWriteLeavesTheNewerFlashCopyInForce)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        const std::string old(600, 'o'), newer(700, 'n');
        ASSERT_EQ(UINT(FX_SUCCESS),
                  r7_card_write_whole(media, "KEY.XML", old.data(), ULONG(old.size()), true));
        FlashWrite("KEY.XML", newer);
        static bool s_cutMet, s_heldAtCut;
        s_cutMet = s_heldAtCut = false;
        g_atRename = [](const char* from) {
            if (strcmp(from, "KEY.XML..NEW") != 0)
                return;
            s_cutMet = true;
            s_heldAtCut = r7_mirror_held("KEY.XML");
        };
        EXPECT_EQ(1, g_SystemManager.Write_SDCard_File("KEY.XML"));
        g_atRename = nullptr;
        ASSERT_TRUE(s_cutMet);
        EXPECT_TRUE(s_heldAtCut);
        // Written whole: flash holds nothing more over the card.
        EXPECT_FALSE(r7_mirror_held("KEY.XML"));
        std::string now;
        ASSERT_TRUE(CardFile("KEY.XML", &now));
        EXPECT_TRUE(now == newer);
    });
}

// A rename that fails after the old file went keeps the whole new one under
// its working name, and the next start gives it the name.
TEST_F(SystemFiles, ARenameRefusedAfterTheOldFileWentIsFinishedAtTheNextStart)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        const std::string old(3000, 'o'), fresh(5000, 'n');
        ASSERT_EQ(UINT(FX_SUCCESS), r7_card_write_whole(media, "OLD.BIN", old.data(), ULONG(old.size()), true));
        g_refusedRename = "OLD.BIN..NEW";
        EXPECT_NE(UINT(FX_SUCCESS), r7_card_write_whole(media, "OLD.BIN", fresh.data(), ULONG(fresh.size()), true));
        std::string now;
        EXPECT_FALSE(CardFile("OLD.BIN", &now));
        ASSERT_TRUE(CardFile("OLD.BIN..NEW", &now));
        EXPECT_TRUE(now == fresh);

        std::vector<std::string> partial;
        EXPECT_EQ(1, r7_card_recover(media, nullptr, &partial));
        EXPECT_TRUE(partial.empty());
        ASSERT_TRUE(CardFile("OLD.BIN", &now));
        EXPECT_TRUE(now == fresh);
        EXPECT_FALSE(CardFile("OLD.BIN..NEW", &now));
    });
}

// Room on a full card is counted in clusters, as the file system allocates
// it: a rewrite goes in when the clusters the old file holds take it,
// however few bytes the old file had; one cluster more is refused with the
// old file whole.  Nothing is left under a working name either way.
TEST_F(SystemFiles, AFullCardTakesARewriteThatFitsTheOldFilesClusters)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        const ULONG cluster = media->fx_media_bytes_per_sector * media->fx_media_sectors_per_cluster;
        ASSERT_GT(cluster, 0u);
        const std::string old(2 * cluster + 10, 'o');  // three clusters, most of the last one free
        struct Case {
            const char* what;
            size_t length;
            bool keepPrevious;
            bool stored;
        };
        const Case cases[] = {
            {"one byte longer", old.size() + 1, true, true},
            {"the old file's clusters full", 3 * cluster, true, true},
            {"shorter", cluster, true, true},
            {"one byte longer, the old one deleted first", old.size() + 1, false, true},
            {"one cluster longer", 3 * cluster + 1, true, false},
            {"much longer", 40 * cluster, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(UINT(FX_SUCCESS), r7_card_write_whole(media, "OLD.BIN", old.data(), ULONG(old.size()), true));
            ULONG available = 0;
            ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
            if (available)
                CardWrite("FILLER.BIN", std::string(available, 'f'));
            ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
            ASSERT_EQ(0u, available);

            const std::string bytes(c.length, 'n');
            const UINT status = r7_card_write_whole(media, "OLD.BIN", bytes.data(), ULONG(c.length), c.keepPrevious);
            std::string now;
            ASSERT_TRUE(CardFile("OLD.BIN", &now));
            // Compared as a whole, reported by size (the texts are long).
            const std::string& expected = c.stored ? bytes : old;
            EXPECT_EQ(c.stored ? UINT(FX_SUCCESS) : UINT(FX_NO_MORE_SPACE), status);
            EXPECT_EQ(expected.size(), now.size());
            EXPECT_TRUE(now == expected);
            for (const char* working : {"OLD.BIN..NEW", "OLD.BIN..PART"})
                EXPECT_FALSE(CardFile(working, &now)) << working;
            fx_file_delete(media, const_cast<CHAR*>("FILLER.BIN"));
        }
    });
}

// The card's ready flag as each flash read of "SYSTEM.XML" found it
// (mon_tfsopen wrapped by the linker).
std::vector<int> g_cardReadyAtSystemRead;
extern "C" int __real_mon_tfsopen(const char* name, long mode, unsigned char* buffer);
extern "C" int __wrap_mon_tfsopen(const char* name, long mode, unsigned char* buffer)
{
    if (name && strcmp(name, "SYSTEM.XML") == 0)
        g_cardReadyAtSystemRead.push_back(g_SystemManager.m_bCardReady);
    return __real_mon_tfsopen(name, mode, buffer);
}

// "SYSTEM.XML" missing on a card with no cluster free: the flash copy is
// read (not replaced by the defaults), and the card stays ready for every
// other thread meanwhile.
TEST_F(SystemFiles, ASystemFileAFullCardLacksIsReadFromFlashWithTheCardReady)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard(4096);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        const std::string stored = "<SYS><DIM mod=\"0\" val=\"37\"/></SYS>";
        FlashWrite("SYSTEM.XML", stored);
        ULONG available = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        CardWrite("FILLER.BIN", std::string(available, 'f'));
        g_Peripheral.m_Light.SetMode(true, 0, false);
        g_cardReadyAtSystemRead.clear();

        g_SystemManager.ReadSystemFile();
        EXPECT_EQ(0, g_Peripheral.m_Light.GetMode());
        EXPECT_EQ(stored, FlashText("SYSTEM.XML"));
        EXPECT_EQ("<none>", CardText("SYSTEM.XML"));
        ASSERT_FALSE(g_cardReadyAtSystemRead.empty());
        for (int ready : g_cardReadyAtSystemRead)
            EXPECT_EQ(1, ready);
    });
}

// A card whose root holds no further entry and no free cluster: a rewrite
// that fits the old file's clusters but whose working name finds no entry
// is refused with the old file whole, not stored in its place by deleting
// it first.
TEST_F(SystemFiles, AFullRootRefusesARewriteWithTheOldFileWhole)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard(4096);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        const ULONG cluster = media->fx_media_bytes_per_sector * media->fx_media_sectors_per_cluster;
        const std::string old(2 * cluster + 10, 'o');
        ASSERT_EQ(UINT(FX_SUCCESS), r7_card_write_whole(media, "OLD.BIN", old.data(), ULONG(old.size()), true));
        for (int i = 0; fx_file_create(media, const_cast<CHAR*>(("E" + std::to_string(i)).c_str())) == FX_SUCCESS; ++i)
            ASSERT_LT(i, 100000);
        ULONG available = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        ASSERT_GT(available, 0u);
        // The entries are all taken: the rest of the room goes to one that is.
        CardWrite("E0", std::string(available, 'f'));
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        ASSERT_EQ(0u, available);

        const std::string longer(old.size() + 1, 'n');
        EXPECT_NE(UINT(FX_SUCCESS), r7_card_write_whole(media, "OLD.BIN", longer.data(), ULONG(longer.size()), true));
        EXPECT_TRUE(CardText("OLD.BIN") == old) << CardText("OLD.BIN").size() << " bytes";
    });
}

// A card that needs a check (here a file whose chain is shorter than its
// size) gives back a deleted file's clusters only where each is clean (the
// start's walk followed its chain whole for it alone, or this run wrote
// it).  On a full card a rewrite that fits only in the old file's clusters
// takes its place where they are clean (its room counted as the file
// system frees it), and is refused with the old file whole where they are
// not (the damaged file's), whether or not the writer keeps the previous
// file on a sound card.
TEST_F(SystemFiles, ACardThatNeedsACheckRewritesInTheOldFilesCleanClustersOnly)
{
    const struct {
        const char* name;
        bool clean;
    } rows[] = {{"OLD.BIN", true}, {"SHORT.BIN", false}};
    RunInKernel([&] {
        CreateManagerMutexes();
        for (const auto& row : rows) {
            for (const bool keepPrevious : {true, false}) {
                SCOPED_TRACE(std::string(row.name) +
                             (keepPrevious ? ", previous kept" : ", previous deleted first"));
                InsertCard(4096);
                FX_MEDIA* media = &g_FileSystem_SD.m_Media;
                const ULONG cluster = media->fx_media_bytes_per_sector * media->fx_media_sectors_per_cluster;
                const std::string old(2 * cluster + 10, 'o');
                ASSERT_EQ(UINT(FX_SUCCESS),
                          r7_card_write_whole(media, "OLD.BIN", old.data(), ULONG(old.size()), true));
                CardWrite("SHORT.BIN", "s");
                ULONG available = 0;
                ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
                CardWrite("FILLER.BIN", std::string(available, 'f'));
                ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
                std::vector<unsigned char> image = CardImage();
                const std::string name = "SHORT   BIN";
                const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
                ASSERT_NE(image.end(), at);
                at[28 + 1] = 0x40;  // its size 16 KB and a byte: more than its one cluster
                InsertCardImage(image);
                ASSERT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(media, nullptr));
                ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
                ASSERT_EQ(0u, available);

                const std::string before = CardText(row.name);
                const std::string longer(row.clean ? old.size() + 1 : cluster + 1, 'n');
                const UINT written =
                    r7_card_write_whole(media, row.name, longer.data(), ULONG(longer.size()), keepPrevious);
                if (row.clean) {
                    EXPECT_EQ(UINT(FX_SUCCESS), written);
                    EXPECT_TRUE(CardText(row.name) == longer) << CardText(row.name).size() << " bytes";
                } else {
                    EXPECT_NE(UINT(FX_SUCCESS), written);
                    EXPECT_TRUE(CardText(row.name) == before) << CardText(row.name).size() << " bytes";
                }
            }
        }
    });
}

// A power cut at any write that reaches the card during a replacement,
// then the start's sweep: the name holds the old file whole or the new one
// whole (or, where the old file had to go first, nothing), no working file
// is left, and every file keeps its clusters (a card filled afterwards
// leaves them as they were).  The name's entry sits sectors of entries
// before its working file's, so that the directory changes of a step reach
// the card in more than one write.
TEST_F(SystemFiles, APowerCutAtAnyWriteOfAReplacementLeavesAWholeFile)
{
    RunInKernel([] {
        CreateManagerMutexes();
        struct Case {
            const char* what;
            bool fullCard;
            bool keepPrevious;
        };
        const Case cases[] = {
            {"room for both", false, true},
            {"no room for both: the old file goes first", true, true},
            {"the old file deleted first", false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            InsertCard(4096);
            FX_MEDIA* media = &g_FileSystem_SD.m_Media;
            const ULONG cluster = media->fx_media_bytes_per_sector * media->fx_media_sectors_per_cluster;
            const std::string old(2 * cluster + 10, 'o'), fresh(2 * cluster + 11, 'n');
            ASSERT_EQ(UINT(FX_SUCCESS), r7_card_write_whole(media, "OLD.BIN", old.data(), ULONG(old.size()), true));
            std::vector<std::string> others;
            for (int i = 0; i < 40; ++i) {
                others.push_back("OTHER FILE NUMBER " + std::to_string(i) + ".TXT");
                CardWrite(others.back().c_str(), std::string(100 + i, char('a' + i % 26)));
            }
            if (c.fullCard) {
                ULONG available = 0;
                ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
                CardWrite("FILLER.BIN", std::string(available, 'f'));
            }
            ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
            const std::vector<unsigned char> before = CardImage();
            UINT status = FX_IO_ERROR;
            const CardWrites writes = RecordCardWrites([&] {
                status = r7_card_write_whole(media, "OLD.BIN", fresh.data(), ULONG(fresh.size()), c.keepPrevious);
            });
            ASSERT_EQ(UINT(FX_SUCCESS), status);
            ASSERT_FALSE(writes.empty());

            for (size_t cut = 0; cut <= writes.size(); ++cut) {
                SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes.size()));
                InsertCardImage(ImageAfterWrites(before, writes, cut));
                std::vector<std::string> partial;
                r7_card_recover(media, nullptr, &partial);
                std::string now;
                const bool there = CardFile("OLD.BIN", &now);
                if (there)
                    EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
                else
                    EXPECT_FALSE(c.keepPrevious && !c.fullCard) << "neither file";
                for (const char* working : {"OLD.BIN..NEW", "OLD.BIN..PART"})
                    EXPECT_FALSE(CardFile(working, &now)) << working;
                int rc = -1;
                EXPECT_EQ("", CardTool("fsck.fat -n \"$CARD\" >/dev/null || fsck.fat -n \"$CARD\"", &rc));
                ULONG available = 0;
                ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
                if (available)
                    CardWrite("FILL AFTER.BIN", std::string(available, 'x'));
                if (there) {
                    EXPECT_TRUE(CardFile("OLD.BIN", &now));
                    EXPECT_TRUE(now == old || now == fresh) << "its clusters went to another file";
                }
                for (size_t i = 0; i < others.size(); ++i)
                    EXPECT_EQ(std::string(100 + i, char('a' + i % 26)), CardText(others[i].c_str()));
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    });
}

// Every file of the card with its bytes, by its path ("FOLDER\NAME").
std::map<std::string, std::string> CardFiles()
{
    std::map<std::string, std::string> files;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    std::vector<std::string> folders = {""};
    for (size_t f = 0; f < folders.size(); ++f) {
        FX_LOCAL_PATH path;
        memset(&path, 0, sizeof path);
        const std::string where = "\\" + folders[f];
        EXPECT_EQ(UINT(FX_SUCCESS), fx_directory_local_path_set(media, &path, const_cast<CHAR*>(where.c_str())));
        std::vector<std::string> names;
        char entry[FX_MAX_LONG_NAME_LEN];
        UINT attributes, year, month, day, hour, minute, second;
        ULONG size;
        for (UINT status = fx_directory_first_full_entry_find(media, entry, &attributes, &size, &year, &month, &day,
                                                              &hour, &minute, &second);
             status == FX_SUCCESS; status = fx_directory_next_full_entry_find(media, entry, &attributes, &size, &year,
                                                                              &month, &day, &hour, &minute, &second)) {
            const std::string name = folders[f].empty() ? entry : folders[f] + "\\" + entry;
            if (attributes & FX_DIRECTORY) {
                if (strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0)
                    folders.push_back(name);
            } else if (!(attributes & FX_VOLUME)) {
                names.push_back(name);
            }
        }
        fx_directory_local_path_clear(media);
        for (const std::string& name : names)
            files[name] = CardText(("\\" + name).c_str());
    }
    return files;
}

// The start's sweep acts on the firmware's own working files wherever they
// are (the calibration folders, a send's folder, the content folder), and on
// an earlier firmware's for its fixed names only; files a client sent under
// names that merely look like working files stay as they were.  Its own are
// put right even when read-only.  The card is clean for fsck.fat afterwards.
TEST_F(SystemFiles, TheStartsSweepTouchesOnlyTheFirmwaresOwnWorkingFiles)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        for (const char* folder : {"ORVANTIS", "FACE0", "FACE1", "FACE2", "SHOWS"})
            ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(media, const_cast<CHAR*>(folder)));
        // Sent by a client: stay.
        const std::map<std::string, std::string> sent = {
            {"DATA.PART", "data"}, {"NOTES.TXT.NEW", "notes"}, {"NOTES.TXT", "older notes"},
            {"ORVANTIS\\USER2.PART", "user2"}, {"ORVANTIS\\USER3.TMP", "user3"},
            {"ORVANTIS\\USER.PNG.NEW", "user png"}, {"ORVANTIS\\MSG.TMP", "msg tmp"}, {"ORVANTIS\\MSG.R7M", "msg"},
            {"FACE2\\GREEN.BIN.NEW", "not one of the fixed names given"}, {"SHOWS\\SHOW.PNG", "png"}};
        for (const auto& f : sent)
            CardWrite(("\\" + f.first).c_str(), f.second);
        // The firmware's own, and what the sweep makes of them ("" gone).
        struct Own {
            const char* path;
            const char* bytes;
            bool readOnly;
        };
        const Own own[] = {
            {"FACE0\\RED.BIN..NEW", "red table", false},          // becomes FACE0\RED.BIN
            {"FACE1\\INTENSITY.BIN", "old table", false},
            {"FACE1\\INTENSITY.BIN..NEW", "cut table", true},     // beside its name: goes
            {"FACE1\\BLUE.BIN..PART", "cut", false},
            {"CLIP.BIN..TMP", "cut send", false},
            {"SHOWS\\SHOW.R7M..TMP", "cut send", false},
            {"ORVANTIS\\A.PNG..GET", "cut download", false},
            {"ORVANTIS\\SHOW.R7M", "shown", false},
            {"ORVANTIS\\SHOW.R7M..NEXT", "waited", false},        // takes SHOW.R7M's place
            {"SYSTEM.XML..PART", "<SY", false},
            {"LOG.XML", "log", false},
            // an earlier firmware's, for the fixed names given
            {"CONFIG.XML.NEW", "<CFG/>", false},                  // becomes CONFIG.XML
            {"LOG.XML.NEW", "<LO", true},                          // read-only, beside its name: goes
            {"QUORVANE_SCHEDULE.XML.NEW.PART", "<Sch", false},
            {"FACE2\\BLUE.BIN.PART", "cut", false},
            {"ORVANTIS\\ErrorLog.xml", "<E/>", false},
            {"ORVANTIS\\ErrorLog.xml.NEW", "<E", false},
        };
        for (const Own& o : own) {
            const std::string path = std::string("\\") + o.path;
            CardWrite(path.c_str(), o.bytes);
            if (o.readOnly) {
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_attributes_set(media, const_cast<CHAR*>(path.c_str()),
                                                                   FX_READ_ONLY | FX_ARCHIVE));
            }
        }
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
        const char* const legacy[] = {"CONFIG.XML", "LOG.XML", "QUORVANE_SCHEDULE.XML", "FACE2\\BLUE.BIN",
                                      "ORVANTIS\\ErrorLog.xml", nullptr};
        std::vector<std::string> partial;
        EXPECT_EQ(13, r7_card_recover(media, legacy, &partial));
        std::sort(partial.begin(), partial.end());
        EXPECT_EQ((std::vector<std::string>{"QUORVANE_SCHEDULE.XML.NEW", "SYSTEM.XML"}), partial);

        std::map<std::string, std::string> expected = sent;
        expected["FACE0\\RED.BIN"] = "red table";
        expected["FACE1\\INTENSITY.BIN"] = "old table";
        expected["ORVANTIS\\SHOW.R7M"] = "waited";
        expected["LOG.XML"] = "log";
        expected["CONFIG.XML"] = "<CFG/>";
        expected["ORVANTIS\\ErrorLog.xml"] = "<E/>";
        EXPECT_EQ(expected, CardFiles());
        UINT attributes = 0;
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_attributes_read(media, const_cast<CHAR*>("FACE0\\RED.BIN"), &attributes));
        EXPECT_EQ(0u, attributes & FX_READ_ONLY);
        // Nothing more to do at the next start.
        EXPECT_EQ(0, r7_card_recover(media, legacy, nullptr));
        int rc = -1;
        const std::string out = CardTool("fsck.fat -n \"$CARD\"", &rc);
        EXPECT_EQ(0, rc) << out;
    });
}

// Content that waited for its message to leave the screen takes the
// message's place at the start only where the message still has its file
// (one deleted or renamed since took it along).  A power cut at any write of
// that start leaves the message its old content or the new one, never
// neither, and the next start leaves no working file behind.  (Clusters a
// cut leaves unowned are not judged here.)
TEST_F(SystemFiles, WaitingContentTakesOnlyANameThatStillHoldsItWhateverCutsTheStart)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(media, const_cast<CHAR*>("ORVANTIS")));
        const std::string old(3000, 'o'), fresh(5000, 'n');
        CardWrite("\\ORVANTIS\\SHOW.R7M", old);
        CardWrite("\\ORVANTIS\\SHOW.R7M..NEXT", fresh);
        CardWrite("\\GONE.R7M..NEXT", "deleted since");
        CardWrite("\\ORVANTIS\\GONE.R7M..NEXT", "renamed since");
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
        const std::vector<unsigned char> before = CardImage();
        const CardWrites writes = RecordCardWrites([&] { r7_card_recover(media, FirmwareCardFiles(), nullptr); });
        ASSERT_FALSE(writes.empty());
        for (size_t cut = 0; cut <= writes.size(); ++cut) {
            SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes.size()));
            InsertCardImage(ImageAfterWrites(before, writes, cut));
            r7_card_recover(media, FirmwareCardFiles(), nullptr);
            const std::map<std::string, std::string> files = CardFiles();
            std::string names;
            for (const auto& f : files)
                names += f.first + " ";
            ASSERT_EQ("ORVANTIS\\SHOW.R7M ", names);
            const std::string& shown = files.begin()->second;
            EXPECT_TRUE(shown == old || shown == fresh) << shown.size() << " bytes";
            if (cut == 0 || cut == writes.size()) {
                EXPECT_TRUE(shown == fresh);
                int rc = -1;
                const std::string out = CardTool("fsck.fat -n \"$CARD\"", &rc);
                EXPECT_EQ(0, rc) << out;
            }
            if (::testing::Test::HasFailure())
                return;
        }
    });
}

// What holds a working name does not keep a file off the card: a folder of
// that name (the writer's or an earlier firmware's), or a read-only working
// file the firmware left.  SYSTEM.XML still reaches the card whole, and no
// working file stays.
TEST_F(SystemFiles, WhatHoldsAWorkingNameDoesNotKeepTheFileOffTheCard)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        struct Case {
            const char* what;
            const char* folder;     // a folder made under this name
            const char* readOnly;   // a read-only file made under this name
            bool before;            // SYSTEM.XML on the card before the write
        };
        const Case cases[] = {
            {"a folder SYSTEM.XML.NEW", "SYSTEM.XML.NEW", nullptr, true},
            {"a folder SYSTEM.XML..NEW", "SYSTEM.XML..NEW", nullptr, true},
            {"a folder SYSTEM.XML..NEW, no SYSTEM.XML", "SYSTEM.XML..NEW", nullptr, false},
            {"a read-only SYSTEM.XML..NEW", nullptr, "SYSTEM.XML..NEW", true},
            {"a read-only SYSTEM.XML..PART, no SYSTEM.XML", nullptr, "SYSTEM.XML..PART", false},
        };
        int level = 10;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fx_file_delete(media, const_cast<CHAR*>("SYSTEM.XML"));
            if (c.before)
                CardWrite("SYSTEM.XML", "<SYS/>");
            if (c.folder) {
                ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(media, const_cast<CHAR*>(c.folder)));
            }
            if (c.readOnly) {
                CardWrite(c.readOnly, "<S");
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_attributes_set(media, const_cast<CHAR*>(c.readOnly),
                                                                   FX_READ_ONLY | FX_ARCHIVE));
            }
            g_Peripheral.m_Light.SetMode(true, level++, false);
            g_SystemFile.ToFile(nullptr, 0);
            EXPECT_EQ(Flash("SYSTEM.XML"), CardText("SYSTEM.XML"));
            EXPECT_EQ("<none>", CardText("SYSTEM.XML..NEW"));
            EXPECT_EQ("<none>", CardText("SYSTEM.XML..PART"));
            if (c.folder)
                fx_directory_delete(media, const_cast<CHAR*>(c.folder));
        }
    });
}

// A whole log kept under its working name (a cut-back whose rename the card
// refused after the old log went) is still the log when the next line comes:
// its entries stay, with no fresh log's first entry before the new line.
TEST_F(SystemFiles, ALogKeptUnderItsWorkingNameTakesTheNextLine)
{
    RunInKernel([] {
        CreateManagerMutexes();
        InsertCard();
        g_Log.SetMaxLogSize(2000);
        g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
        g_refusedRenameTo = "\\LOG.XML";
        std::string last;
        for (int i = 0; i < 200 && !g_refusedRenameTo.empty(); ++i) {
            last = "line " + std::to_string(i);
            g_Log.AddEntry(11, const_cast<char*>(last.c_str()), nullptr);
        }
        ASSERT_TRUE(g_refusedRenameTo.empty()) << "no cut-back";
        EXPECT_EQ("<none>", CardText("LOG.XML"));
        g_Log.AddEntry(11, const_cast<char*>("the next line"), nullptr);
        const std::string after = CardText("LOG.XML");
        EXPECT_TRUE(XmlWellFormed(after)) << after;
        EXPECT_NE(std::string::npos, after.find("\"" + last + "\"")) << after;
        EXPECT_NE(std::string::npos, after.find("the next line")) << after;
        EXPECT_EQ(std::string::npos, after.find("code=\"7\"")) << after;
        g_Log.SetMaxLogSize(100000);
    });
}

TEST_F(SystemFiles, SystemReadingCases)
{
    RunInKernel([] {
        CreateManagerMutexes();
        // The connection test (mode 2, pattern 22) comes back as mode 0
        // with pattern 22; the stored source is restored.
        FlashWrite("SYSTEM.XML", "<SYS><DSP mod=\"2\" tp=\"22\" src=\"2\"/><DIM mod=\"1\" val=\"7\"/></SYS>");
        g_Display.displayMode = 5;
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_EQ(g_Display.displayMode, 0);
        EXPECT_EQ(g_Display.modeSource, 2);
        EXPECT_EQ(g_Peripheral.m_Light.GetMode(), 1);

        // A stored mode 2 with another pattern is restored as it was.
        FlashWrite("SYSTEM.XML", "<SYS><DSP mod=\"2\" tp=\"5\" src=\"0\"/></SYS>");
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_EQ(g_Display.displayMode, 2);
        EXPECT_EQ(g_Display.testPattern, 5);

        // The stored schedule runs again; an overlong name is cut to 110.
        FlashWrite("SYSTEM.XML", "<SYS><SCH name=\"QUORVANE_SCHEDULE.XML\" tstamp=\"10\"/></SYS>");
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "QUORVANE_SCHEDULE.XML");
        FlashWrite("SYSTEM.XML", "<SYS><SCH name=\"" + std::string(300, 'N') + "\" tstamp=\"10\"/></SYS>");
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_EQ(strlen(sScheduleName), 110u);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "");  // not a schedule document: stopped

        // A stored name ending in ".OSC" runs through the old-format conversion.
        std::string osc(40 * 32, '\0');
        const unsigned char dimming[13] = {2, 0x55, 1, 1, 6, 0, 12, 31, 22, 0, 0x7F, 0x01, 0x3F};
        memcpy(&osc[0], dimming, sizeof dimming);
        FlashWrite("OLD.OSC", osc);
        FlashWrite("SYSTEM.XML", "<SYS><SCH name=\"OLD.OSC\" tstamp=\"10\"/></SYS>");
        ASSERT_EQ(g_SystemFile.FromFile(nullptr), 1);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "OLD.OSC");
        EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 1);

        // A broken file is logged, rewritten, and the reading reports 0.
        FlashWrite("SYSTEM.XML", "<SYS><DSP mod=");
        EXPECT_EQ(g_SystemFile.FromFile(nullptr), 0);
        EXPECT_TRUE(XmlWellFormed(Flash("SYSTEM.XML")));

        // Display mode 6 (the start-up test pattern) writes nothing and
        // reports success, leaving buffer 1 free.
        FlashRemove("SYSTEM.XML");
        g_Display.displayMode = 6;
        EXPECT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
        std::string none;
        EXPECT_FALSE(FlashFile("SYSTEM.XML", &none));
        EXPECT_EQ(PutBuffer1(), 0);  // nobody holds it
        g_Display.displayMode = 0;

        // A refused flash store reports 0 and leaves the card alone.
        InsertCard();
        FailFlashAdd("SYSTEM.XML", true);
        EXPECT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 0);
        FailFlashAdd("SYSTEM.XML", false);
        EXPECT_FALSE(CardFile("SYSTEM.XML", &none));
    });
}

TEST_F(SystemFiles, ScheduleTableReadsThatEndBeforeTheirEnd)
{
    RunInKernel([] {
        CreateManagerMutexes();
        // An old-format name is not parsed: the stored schedule is converted
        // and run, and no reading state is logged for it.
        std::string osc(40 * 32, '\0');
        const unsigned char dimming[13] = {2, 0x55, 1, 1, 6, 0, 12, 31, 22, 0, 0x7F, 0x01, 0x3F};
        memcpy(&osc[0], dimming, sizeof dimming);
        FlashWrite("OLD.OSC", osc);
        strcpy(sScheduleName, "OLD.OSC");
        EXPECT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("OLD.OSC")), 0);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "OLD.OSC");
        EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 1);
        std::string log = Flash("LOG.XML");
        EXPECT_NE(log.find("code=\"4\" ds=\"OLD.OSC\""), std::string::npos) << log;
        EXPECT_EQ(log.find("Error Parsing State"), std::string::npos) << log;

        // A well-formed table file without "SCH" logs the reading state.
        FlashWrite("OTHER.XML", "<TABLE><ENT own=\"0\"/></TABLE>");
        EXPECT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("OTHER.XML")), 0);
        log = Flash("LOG.XML");
        EXPECT_NE(log.find("code=\"4\" ds=\"Error Parsing State\""), std::string::npos) << log;
    });
}

TEST_F(SystemFiles, NamesWithBytesAbove127StayWellFormedAndReadBack)
{
    RunInKernel([] {
        CreateManagerMutexes();
        CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
        InsertCard();
        // mtools writes "CAF\u00c9.JPG" as a short name in its code page and
        // "Caf\u00e9 menu.jpg" with a long name; both are bytes above 127 here.
        int rc = -1;
        const std::string out = CardTool("printf x > \"$CARD.src\" && mcopy -i \"$CARD\" \"$CARD.src\" \"::CAF\xC3\x89.JPG\" && "
                                         "mcopy -i \"$CARD\" \"$CARD.src\" \"::Caf\xC3\xA9 menu.jpg\"; r=$?; rm -f \"$CARD.src\"; exit $r",
                                         &rc);
        ASSERT_EQ(rc, 0) << out;
        std::vector<std::string> names;
        char entry[FX_MAX_LONG_NAME_LEN];
        UINT status = fx_directory_first_full_entry_find(&g_FileSystem_SD.m_Media, entry, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr);
        for (; status == FX_SUCCESS; status = fx_directory_next_full_entry_find(&g_FileSystem_SD.m_Media, entry,
                                                                                 nullptr, nullptr, nullptr, nullptr,
                                                                                 nullptr, nullptr, nullptr, nullptr))
            names.push_back(entry);
        ASSERT_EQ(names.size(), 2u);
        for (const std::string& n : names)
            EXPECT_NE(std::find_if(n.begin(), n.end(), [](char c) { return (unsigned char)c >= 0x80; }), n.end()) << n;

        // A control byte that XML cannot carry at all does not break the files either.
        const std::string odd = "ODD\x01\x7F\xFF&<>\".R7M";
        for (const std::string& n : names) {
            g_Log.AddEntry(4, const_cast<char*>(n.c_str()), nullptr);
            CPlaylistEntry e;
            strcpy(e.m_szName, n.c_str());
            ASSERT_EQ(g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        }
        g_Log.AddEntry(4, const_cast<char*>(odd.c_str()), nullptr);
        ASSERT_EQ(g_DirectoryFile.ToFile(nullptr, 0), 1);
        ASSERT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 1);

        std::string log, playlist;
        ASSERT_TRUE(CardFile("LOG.XML", &log));
        ASSERT_TRUE(CardFile("PLAYLIST.XML", &playlist));
        const std::string directory = Flash("DIRECTORY.XML");
        for (const std::string* text : std::vector<const std::string*>{&directory, &log, &playlist}) {
            EXPECT_TRUE(XmlWellFormed(*text)) << *text;
            for (const std::string& n : names) {
                std::string escaped;
                for (unsigned char c : n) {
                    char ref[8];
                    snprintf(ref, sizeof ref, c >= 0x80 ? "&#x%02X;" : "%c", c);
                    escaped += ref;
                }
                EXPECT_NE(text->find("\"" + escaped + "\""), std::string::npos) << escaped << " in\n" << *text;
            }
        }
        EXPECT_NE(log.find("ds=\"ODD?\x7F&#xFF;&amp;&lt;&gt;&quot;.R7M\""), std::string::npos) << log;

        // The firmware's own reader gives back the bytes of each name.
        Rebuild(g_PlaylistManager);
        CreateManagerMutexes();
        ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
        for (size_t i = 0; i < names.size(); ++i) {
            auto* e = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(int(i)));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::string(e->m_szName), names[i]);
        }
        // A file written elsewhere: a character up to U+00FF is one byte, one
        // above keeps its UTF-8 bytes.
        Rebuild(g_PlaylistManager);
        CreateManagerMutexes();
        CardWrite("PLAYLIST.XML", "<PL><ENT name=\"a&#xE9;\xC3\xA9&#x4E2D;\xE4\xB8\xAD\"/></PL>");
        ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
        auto* e = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(0));
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->m_szName, "a\xE9\xE9\xE4\xB8\xAD\xE4\xB8\xAD");
    });
}

// ---- DIAGNOSTICS.XML ------------------------------------------------------------

namespace {
// A module-link sign image: `ports` ports, port 0 with `mlcs` MLCs (one
// module on output 0 each) and `plcs` pixel drivers.
SIGN_HEADER_CONFIG* SignImage(unsigned ports, unsigned mlcs, unsigned plcs)
{
    static SIGN_HEADER_CONFIG image;
    memset(&image, 0xFF, sizeof image);
    image.revision = 1;
    image.displayDriver = 0;
    image.face = 0;
    image.rows = 31;
    image.columns = 159;
    image.outputs = ports - 1;
    for (unsigned p = 0; p < ports; ++p) {
        image.ports[p].outputEnable = 1;
        image.ports[p].reverseEnable = 0;
        image.ports[p].mlcs = p == 0 ? mlcs - 1 : 0xFFFFFFFF;
        image.ports[p].pixelDrivers = p == 0 ? plcs - 1 : 0xFFFFFFFF;
        image.ports[p].modules = mlcs ? mlcs - 1 : 0xFFFFFFFF;
        for (unsigned m = 0; m < 24; ++m)
            image.nodes[p].mlcs[m].outputs[0].modules = 0;
    }
    return &image;
}

void StaticReply(unsigned port, unsigned mlc, uint16_t base)
{
    Diagnostic_Packet_Rx reply;
    memset(&reply, 0, sizeof reply);
    reply.words[1] = 0;
    reply.words[3] = uint16_t(port);
    reply.words[5] = 2;
    reply.words[6] = uint16_t(mlc);
    reply.words[9] = 1;
    reply.words[12] = 20;  // stop index: 20 data words follow
    for (int i = 1; i <= 20; ++i)
        reply.words[12 + i] = uint16_t(base + i);
    DIAG_STATUS_CNTRS counters;
    memset(&counters, 0, sizeof counters);
    counters.goodReads = 1;
    EXPECT_EQ(g_DiagDB.UpdateDatabase(reply, counters), 1);
}
} // namespace

TEST_F(SystemFiles, DiagnosticsWithoutModuleLink)
{
    RunInKernel([] {
        mon_setenv("GIPADD", nullptr);
        mon_setenv("NETMASK", nullptr);
        g_displayRegs[0x08 / 2] = 0x0123;
        g_displayRegs[0x22 / 2] = 0x10;
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nPlayerState = 3;
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_bAlertDownload = 1;
        g_Peripheral.m_Light.Init(0x42002);
        g_Peripheral.m_Temperature.Init(0x42101);
        g_Peripheral.m_Temperature.m_nTemperature = -5;
        g_Peripheral.m_Temperature.SetTemperatureOffset(0);
        g_Peripheral.m_Light.m_nIdentA = 7;
        g_Peripheral.m_Light.m_nIdentB = 12;
        mon_setenv("ETHERADD", "00:11:22:33:44:55");
        mon_setenv("IPADD", "10.0.0.9");
        ASSERT_EQ(g_DiagnosticsFile.ToFile(nullptr, 0), 0);
        const std::string text = Flash("DIAGNOSTICS.XML");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        ExpectLineEnds(text);
        auto line = [](const std::string& ds, const std::string& val) {
            return "<ENT ds=\"" + ds + "\" val=\"" + val + "\"/>\r\n";
        };
        const std::string golden =
            "<DIAGNOSTICS>\r\n" + line("INTERNAL TEMPERATURE", std::to_string(mon_gettemp())) +
            line("DISPLAY DRIVER VERSION", g_Display.m_DisplayDriver.GetDisplayDriverVersion()) +
            line("BOOTLOADER VERSION", mon_qorversion()) + line("MLC MICRO TYPE", "2") + line("MLC MICRO REV", "3") +
            line("MLC EPLD TYPE", "4") + line("MLC EPLD REV", "5") + line("MAC ADDRESS", "00:11:22:33:44:55") +
            line("LIGHT 2", "65535") + line("TEMP 1", "-5") + line("LIGHT VERSION 2", "12") +
            line("TEMP VERSION 1", "0") + line("LIGHT TYPE 2", "7") + line("TEMP TYPE 1", "0") +
            line("MODULE TYPE", std::to_string(g_Display.m_DisplayDriver.GetType())) +
            line("IP ADDRESS", "10.0.0.9") + line("NET MASK", "") +
            line("REFRESH RATE", std::to_string(g_Display.stepRate)) +
            line("DETECTED CLK", std::to_string(g_Peripheral.m_Clock.m_nEffectiveSource)) +
            line("MEMORY MAP", "35") + line("DVI SIGNAL", "PRESENT") + line("ORVANTIS", "DOWNLOADING ALERT CONTENT") +
            "<ENT ds=\"SD CARD VENDER ID\" val=\"NOT PRESENT\"/>\r\n</DIAGNOSTICS>";
        EXPECT_EQ(text, golden);
        EXPECT_EQ(text.compare(0, 15, "<DIAGNOSTICS>\r\n"), 0);
        EXPECT_EQ(text.substr(text.size() - 14), "</DIAGNOSTICS>");
        EXPECT_EQ(text.find("GATEWAY ADDRESS"), std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"NET MASK\" val=\"\"/>\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("<ENT ds=\"MLC MICRO TYPE\" val=\"2\"/>\r\n<ENT ds=\"MLC MICRO REV\" val=\"3\"/>"),
                  std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"LIGHT 2\" val=\"65535\"/>"), std::string::npos) << text;
        EXPECT_NE(text.find("<ENT ds=\"TEMP 1\" val=\"-5\"/>"), std::string::npos) << text;
        EXPECT_NE(text.find("<ENT ds=\"LIGHT VERSION 2\" val=\"12\"/>"), std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"LIGHT TYPE 2\" val=\"7\"/>"), std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"MEMORY MAP\" val=\"35\"/>"), std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"DVI SIGNAL\" val=\"PRESENT\"/>"), std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"ORVANTIS\" val=\"DOWNLOADING ALERT CONTENT\"/>"), std::string::npos);
        EXPECT_EQ(text.find("MX4 MLC COMM STATUS"), std::string::npos);
        EXPECT_NE(text.find("<ENT ds=\"SD CARD VENDER ID\" val=\"NOT PRESENT\"/>\r\n</DIAGNOSTICS>"),
                  std::string::npos);

        mon_setenv("GIPADD", "10.0.0.1");
        g_displayRegs[0x22 / 2] = 0;
        g_FileSystem_SD.m_Card.cid[0] = 0x1B534D00u;  // maker byte 0x1B
        ASSERT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 1);
        g_FileSystem_SD.m_Card.cid[0] = 0;
        const std::string second = Flash("DIAGNOSTICS.XML");
        EXPECT_NE(second.find("<ENT ds=\"SD CARD VENDER ID\" val=\"27\"/>\r\n</DIAGNOSTICS>"), std::string::npos)
            << second;
        EXPECT_NE(second.find("<ENT ds=\"GATEWAY ADDRESS\" val=\"10.0.0.1\"/>"), std::string::npos);
        EXPECT_NE(second.find("<ENT ds=\"DVI SIGNAL\" val=\"NOT PRESENT\"/>"), std::string::npos);
    });
}

TEST_F(SystemFiles, DiagnosticsMlcSectionFromTheDatabase)
{
    RunInKernel([] {
        SIGN_HEADER_CONFIG* image = SignImage(2, 3, 0);
        image->ports[1].mlcs = 0;  // port 1: one MLC, never configured
        ASSERT_EQ(g_DiagDB.CreateDatabase(image), 1);
        g_DiagDB.m_bModuleLink = 1;
        // MLCs 0 and 2 configured and answering, MLC 1 never configured (255).
        g_DiagDB.UseMLCsConfigStatus(0, 0, 0);
        g_DiagDB.UseMLCsConfigStatus(0, 2, 0);
        StaticReply(0, 0, 100);
        StaticReply(0, 2, 200);
        ASSERT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 1);
        const std::string text = Flash("DIAGNOSTICS.XML");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        ExpectLineEnds(text);
        const std::string section =
            "<ENT ds=\"MX4 MLC COMM STATUS\" val=\"2\">\r\n"
            "<MLC port=\"0\" addr=\"0\" cstat=\"0\" hdwr_id=\"101\" epld_type=\"104\" epld_rev=\"105\" up_type=\"102\" "
            "up_rev=\"103\" bl_epld_type=\"113\" bl_epld_rev=\"114\" bl_up_type=\"111\" bl_up_rev=\"112\"/>\r\n"
            "<MLC port=\"0\" addr=\"1\" cstat=\"255\"/>\r\n"
            "<MLC port=\"0\" addr=\"2\" cstat=\"0\" hdwr_id=\"201\" epld_type=\"204\" epld_rev=\"205\" up_type=\"202\" "
            "up_rev=\"203\" bl_epld_type=\"213\" bl_epld_rev=\"214\" bl_up_type=\"211\" bl_up_rev=\"212\"/>\r\n"
            "<MLC port=\"1\" addr=\"0\" cstat=\"255\"/>\r\n"
            "</ENT>\r\n"
            "<ENT ds=\"SD CARD VENDER ID\"";
        EXPECT_NE(text.find(section), std::string::npos) << text;
        EXPECT_LT(text.find("ds=\"ORVANTIS\""), text.find("MX4 MLC COMM STATUS"));
    });
}

TEST_F(SystemFiles, DiagnosticsPixelDriverSection)
{
    RunInKernel([] {
        ASSERT_EQ(g_DiagDB.CreateDatabase(SignImage(1, 0, 2)), 1);
        g_DiagDB.m_bModuleLink = 1;
        g_DiagDB.UseMLCsConfigStatus(0, 1, 0);
        ASSERT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 1);
        const std::string text = Flash("DIAGNOSTICS.XML");
        EXPECT_TRUE(XmlWellFormed(text)) << text;
        EXPECT_NE(text.find("<ENT ds=\"MX4 MLC COMM STATUS\" val=\"1\">\r\n"
                            "<PLC port=\"0\" addr=\"0\" cstat=\"255\"/>\r\n"
                            "<PLC port=\"0\" addr=\"1\" cstat=\"0\"/>\r\n</ENT>\r\n"),
                  std::string::npos)
            << text;
        // Without the module-link flag there is no section.
        g_DiagDB.m_bModuleLink = 0;
        ASSERT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 1);
        EXPECT_EQ(Flash("DIAGNOSTICS.XML").find("MX4"), std::string::npos);
    });
}

TEST_F(SystemFiles, DiagnosticsDatabaseDumpOnTheCard)
{
    RunInKernel([] {
        InsertCard();
        SIGN_HEADER_CONFIG* image = SignImage(1, 2, 0);
        image->ports[0].isacs = 0;  // one ISAC, never filled (0xFF): skipped
        ASSERT_EQ(g_DiagDB.CreateDatabase(image), 1);
        Diagnostic_Packet_Rx reply;
        memset(&reply, 0, sizeof reply);
        reply.words[5] = 2;
        reply.words[6] = 1;
        reply.words[9] = 2;  // dynamic block of MLC 1
        reply.words[12] = 3;
        reply.words[13] = 0x0102;
        reply.words[14] = 0x0304;
        reply.words[15] = 0x0506;
        DIAG_STATUS_CNTRS counters;
        memset(&counters, 0, sizeof counters);
        ASSERT_EQ(g_DiagDB.UpdateDatabase(reply, counters), 1);
        g_DiagDB.ToFile();
        g_DiagDB.ToFile();  // appended behind what the file holds
        std::string dump;
        ASSERT_TRUE(CardFile("TARVIX_DIAG2.HEX", &dump));
        const std::string record("\xFE\xFD\x00\x03\x01\x02\x03\x04\x05\x06", 10);
        EXPECT_EQ(dump, record + record);
    });
}

// ---- PLAYLIST.XML and the schedule table ------------------------------------------

TEST_F(SystemFiles, PlaylistWrittenAndReadBack)
{
    RunInKernel([] {
        CreateManagerMutexes();
        CPlaylistEntry e;
        strcpy(e.m_szName, "A&B.R7M");
        e.m_nPriority = 0;
        e.m_nRunLimit = 2;
        e.m_nExternalId = 9;
        e.m_nDuration = 300;
        ASSERT_EQ(g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        strcpy(e.m_szName, "SCHED.R7M");
        e.m_nOwner = 1;
        e.m_nDuration = 0;
        ASSERT_EQ(g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        CPlaylistEntry r;
        strcpy(r.m_szName, "ROT.R7M");
        r.m_nRotation = 4;
        r.m_nPriority = 1;
        r.m_nRandomId = 1234;
        ASSERT_EQ(g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&r)), 1);
        ASSERT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 1);
        const std::string text = Flash("PLAYLIST.XML");
        const std::string expected =
            "<PL>\r\n"
            "<ENT name=\"A&amp;B.R7M\" pr=\"0\" nrt=\"2\" own=\"0\" ctr=\"0\" opt=\"0\" id=\"9\" rot=\"0\" exp=\"0\" "
            "dur=\"300\" type=\"0\"/>\n"
            "<ENT name=\"SCHED.R7M\" pr=\"0\" nrt=\"2\" own=\"1\" ctr=\"0\" opt=\"0\" id=\"9\" rot=\"0\" exp=\"0\" "
            "dur=\"0\" type=\"0\"/>\n"
            "<ENT name=\"ROT.R7M\" pr=\"1\" nrt=\"0\" own=\"0\" ctr=\"0\" opt=\"0\" id=\"1234\" rot=\"4\" exp=\"0\"/>\r\n"
            "</PL>";
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(XmlWellFormed(text));

        // Read back: the schedule's own entry is not restored; a line
        // without "dur" keeps the duration read before it.
        Rebuild(g_PlaylistManager);
        CreateManagerMutexes();
        FlashWrite("PLAYLIST.XML", "<PL><ENT name=\"ONE\" dur=\"55\"/><ENT name=\"TWO\"/>"
                                   "<ENT name=\"S\" own=\"1\"/><ENT name=\"R\" own=\"0\" rot=\"3\"/></PL>");
        ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
        auto* one = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(0));
        auto* two = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(1));
        ASSERT_NE(one, nullptr);
        ASSERT_NE(two, nullptr);
        EXPECT_STREQ(two->m_szName, "TWO");
        EXPECT_EQ(two->m_nDuration, 55u);
        EXPECT_EQ(g_PlaylistManager.GetEntry(2), nullptr);
        auto* rot = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(255));
        ASSERT_NE(rot, nullptr);
        EXPECT_STREQ(rot->m_szName, "R");

        // Without the flash file system flag the walk stops at the first ".OMS".
        Rebuild(g_PlaylistManager);
        CreateManagerMutexes();
        for (const char* n : {"A.R7M", "B.OMS", "C.R7M"}) {
            CPlaylistEntry x;
            strcpy(x.m_szName, n);
            g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&x));
        }
        CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
        InsertCard();
        ASSERT_EQ(g_PlaylistManager.WritePlaylist(const_cast<char*>("PLAYLIST.XML")), 1);
        std::string card;
        ASSERT_TRUE(CardFile("PLAYLIST.XML", &card));
        EXPECT_NE(card.find("A.R7M"), std::string::npos);
        EXPECT_EQ(card.find("B.OMS"), std::string::npos);
        EXPECT_EQ(card.find("C.R7M"), std::string::npos);
    });
}

TEST_F(SystemFiles, ScheduleTableWrittenAndReadBack)
{
    RunInKernel([] {
        CreateManagerMutexes();
        CScheduleEntry e;
        e.m_nOwner = 1;
        e.m_nState = 0;
        memset(e.m_Parameters, 0, sizeof e.m_Parameters);
        memset(e.m_TriggerData, 0, sizeof e.m_TriggerData);
        // time window 08:05-17:30, 2 Jan 126 to 3 Feb 126, weekdays, all days and months; dimming
        const uint8_t window[17] = {8, 5, 0, 2, 126, 17, 30, 1, 3, 126, 0x3E, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF};
        memcpy(e.m_TriggerData, window, 17);
        e.m_nTrigger = 1;
        e.m_nAction = 2;
        e.m_Parameters[0] = 0;
        e.m_Parameters[1] = 60;
        ASSERT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        // an owner-0 entry is not written
        e.m_nOwner = 0;
        ASSERT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        // counter set, always
        e.m_nOwner = 1;
        e.m_nTrigger = 5;
        e.m_nAction = 10;
        const uint8_t set[16] = {2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF6, 0, 0, 0, 3, 4, 0, 7};
        memcpy(e.m_Parameters, set, 16);
        ASSERT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        ASSERT_EQ(g_ScheduleManager.WriteSchedule(const_cast<char*>("TABLE.XML")), 1);
        const std::string text = Flash("TABLE.XML");
        const std::string expected =
            "<SCH>\n"
            "<ENT own=\"1\">\n"
            "<TIME srtt=\"08:05\" stpt=\"17:30\" srtd=\"00/02/126\" stpd=\"01/03/126\" dow=\"0x3e\" dom=\"0xffffffff\" "
            "moy=\"0xfff\" />\n"
            "<DIM mod=\"MAN\"  val=\"60\"/>\n"
            "</ENT>\n"
            "<ENT own=\"1\">\n"
            "<ALW/>\n"
            "<CSET num=\"2\" srt=\"1\" stp=\"-10\" inc=\"3\" opt=\"4\" crtd=\"7\"/>\n"
            "</ENT>\n"
            "</SCH>";
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(XmlWellFormed(text));
        EXPECT_EQ(text.find('\r'), std::string::npos);

        // Read back: the owner-1 dimming entry (action below 7) is dropped,
        // the owner-1 counter entry is added with its values.
        Rebuild(g_ScheduleManager);
        CreateManagerMutexes();
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("TABLE.XML")), 1);
        ASSERT_EQ(g_ScheduleManager.m_Table.GetSize(), 1);
        CScheduleEntry* got = reinterpret_cast<CScheduleEntry*>(g_ScheduleManager.GetEntry(0));
        EXPECT_EQ(got->m_nAction, 10);
        EXPECT_EQ(got->m_nTrigger, 5);
        EXPECT_EQ(memcmp(got->m_Parameters, set, 16), 0);

        // An owner-0 time entry with a message is added with its window.
        FlashWrite("T2.XML", "<SCH><ENT own=\"0\"><MS ms=\"HELLO.R7M\" apr=\"HIGH\" mpr=\"LOW\" nrt=\"3\"/>"
                             "<TIME srtt=\"08:05\" stpt=\"17:30\" srtd=\"00/02/126\" stpd=\"01/03/126\" dow=\"0x3e\" "
                             "dom=\"0xffffffff\" moy=\"fff\" /></ENT></SCH>");
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("T2.XML")), 1);
        ASSERT_EQ(g_ScheduleManager.m_Table.GetSize(), 2);
        got = reinterpret_cast<CScheduleEntry*>(g_ScheduleManager.GetEntry(1));
        EXPECT_EQ(got->m_nAction, 1);
        EXPECT_STREQ(reinterpret_cast<char*>(got->m_Parameters + 4), "HELLO.R7M");
        EXPECT_EQ(got->m_nInsertionMode, 2);
        EXPECT_EQ(got->m_nPriority, 1);
        EXPECT_EQ(got->m_nPlayLimit, 3);
        EXPECT_EQ(memcmp(got->m_TriggerData, window, 15), 0);
        EXPECT_EQ(got->m_TriggerData[15], 0);  // "fff" without "0x" reads as 0
        EXPECT_EQ(got->m_TriggerData[16], 0);

        // A table of owner-0 entries only is the two tags alone.
        Rebuild(g_ScheduleManager);
        CreateManagerMutexes();
        e.m_nOwner = 0;
        ASSERT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        ASSERT_EQ(g_ScheduleManager.WriteSchedule(const_cast<char*>("TABLE.XML")), 1);
        EXPECT_EQ(Flash("TABLE.XML"), "<SCH>\n</SCH>");

        // A counter start carries the activation time of its own counter
        // (3 here), and reading it sets that counter's time at once.
        Rebuild(g_ScheduleManager);
        CreateManagerMutexes();
        e.m_nOwner = 1;
        e.m_nTrigger = 5;
        e.m_nAction = 8;
        memset(e.m_Parameters, 0, sizeof e.m_Parameters);
        e.m_Parameters[0] = 3;
        e.m_Parameters[1] = 1;
        ASSERT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
        g_Peripheral.m_Counters[0].SetActivationTime(1111);
        g_Peripheral.m_Counters[2].SetActivationTime(4321);
        ASSERT_EQ(g_ScheduleManager.WriteSchedule(const_cast<char*>("TABLE.XML")), 1);
        EXPECT_NE(Flash("TABLE.XML").find("<CSRT num=\"3\" opt=\"1\"  srtt=\"4321\"/>\n"), std::string::npos)
            << Flash("TABLE.XML");
        g_Peripheral.m_Counters[2].SetActivationTime(0);
        Rebuild(g_ScheduleManager);
        CreateManagerMutexes();
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("TABLE.XML")), 1);
        EXPECT_EQ(g_Peripheral.m_Counters[2].m_nActivationTime, 4321u);
        EXPECT_EQ(g_Peripheral.m_Counters[0].m_nActivationTime, 1111u);
        EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 1);

        // A piece that the flash refuses: reported, and no half-written table stays.
        FailFlashIpmod(TFSERR_FLASHFULL);
        EXPECT_EQ(g_ScheduleManager.WriteSchedule(const_cast<char*>("TABLE.XML")), 0);
        FailFlashIpmod(0);
        std::string none;
        EXPECT_FALSE(FlashFile("TABLE.XML", &none));
    });
}
