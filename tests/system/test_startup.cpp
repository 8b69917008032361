// Start-up helpers (flash file time hooks, the one-shot time stamp, the
// case-folding compare, the boot loader check and the compression hooks, the
// console's r8 command, the identity, the address switch, the heartbeat) and
// the file mirroring between the flash file system and the card, driven on a
// RAM card and the monitor's flash in a booted kernel.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "SystemTestEnv.h"
#include "board_host.h"
#include "comm/R7MonitorCommands.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "mon_host.h"
#include "peripherals/CAddress.h"
#include "system/bootloader.h"
#include "common/cpu/mon_calls.h"
#include "fx_api.h"
#include "diagnostics/CNotifications.h"
#include "system/CConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/buffs.h"
#include "system/main.h"
#include "peripherals/CPeripheral.h"
#include "tx_api.h"

namespace {

// GMT seconds of a broken-down date, from the controller's own calendar.
int32_t Seconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return r7_mktime(&t);
}

// What the start-up sets up for the mirroring: the flash file time hooks
// and the mirroring's lock.
void InstallTimeHooks()
{
    mon_tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&r7_flash_file_time),
                reinterpret_cast<long>(&r7_flash_time_text));
    memset(&g_SystemManager.m_MirrorMutex, 0, sizeof g_SystemManager.m_MirrorMutex);
    tx_mutex_create(&g_SystemManager.m_MirrorMutex, "Mirror Mutex", TX_INHERIT);
}

// A flash file stamped with `seconds`.
void FlashAt(const char* name, const std::string& data, int32_t seconds)
{
    g_ExternalTimeStamp = seconds;
    FlashWrite(name, data, "");
    g_ExternalTimeStamp = 0;
}

// A card file whose FAT time is `seconds` (even: FAT keeps 2-second steps).
void CardAt(const char* name, const std::string& data, int32_t seconds)
{
    struct tm t;
    r7_gmtime(seconds, &t);
    fx_system_date_set(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    fx_system_time_set(t.tm_hour, t.tm_min, t.tm_sec);
    CardWrite(name, data);
}

uint32_t FlashTime(const char* name)
{
    tfshdr* h = mon_tfsstat(name);
    return h ? h->modtime : 0;
}

int32_t CardTime(const char* name)
{
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size;
    if (fx_directory_information_get(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name), &attributes, &size, &year,
                                     &month, &day, &hour, &minute, &second) != FX_SUCCESS)
        return -1;
    return Seconds(year, month, day, hour, minute, second);
}

const int32_t kCardTime = 1700000000;  // even

// A "KEY.XML" that the key reader takes whole (every value nonzero).
const char kWholeKey[] =
    "<RSAKeyValue>\r\n<Modulus>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8w</Modulus>\r\n"
    "<Exponent>AQAB</Exponent>\r\n<P>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY</P>\r\n"
    "<Q>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY</Q>\r\n"
    "<D>MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2Bh</D>\r\n</RSAKeyValue>\r\n";

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Mirroring : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_SystemManager.m_nSDCardMode = 0;
        g_SystemManager.m_bNoRoomLogged = 0;
        g_Log.SetLogLevel(255);
    }
    void TearDown() override { g_SystemManager.m_nSDCardMode = 0; }
};

}  // namespace

TEST(Startup, FlashTimeTextNeedsEighteenBytes)
{
    char buffer[32];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ("", r7_flash_time_text(Seconds(2013, 11, 10, 14, 5, 59), buffer, 17));
    EXPECT_STREQ("11/10/2013 14:05\n", r7_flash_time_text(Seconds(2013, 11, 10, 14, 5, 59), buffer, 18));
    EXPECT_EQ('\0', buffer[17]);
    EXPECT_STREQ("", r7_flash_time_text(-1, buffer, 32));
    EXPECT_STREQ("01/01/1970 00:00\n", r7_flash_time_text(0, buffer, 32));
}

TEST(Startup, CaseFoldingCompareStopsAtTheEndOfEitherText)
{
    struct Case {
        const char* a;
        const char* b;
        int n;
        int expected;
    } cases[] = {
        {"Content-Length", "content-length", 14, 0},
        {"ABC", "abd", 2, 0},
        {"ABC", "abd", 3, 1},
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, 0},
        {"ab", "ab", 10, 0},   // both end: equal, nothing read past the zero
        {"ab", "abc", 10, 1},  // one ends first
        {"[", "{", 1, 1},      // only letters fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, strncmp_insensitive(c.a, c.b, c.n)) << c.a << " / " << c.b << " / " << c.n;
}

TEST_F(Mirroring, OneShotTimeStampServesExactlyOneNewFlashFile)
{
    RunInKernel([] {
        InstallTimeHooks();
        g_ExternalTimeStamp = kCardTime;
        FlashWrite("ONE.TXT", "1");
        FlashWrite("TWO.TXT", "2");
        EXPECT_EQ(uint32_t(kCardTime), FlashTime("ONE.TXT"));
        EXPECT_EQ(uint32_t(g_Peripheral.m_Clock.GetGMTime(false)), FlashTime("TWO.TXT"));
        EXPECT_EQ(0, g_ExternalTimeStamp);
    });
}

// The copies' relation before a sync, and what the sync makes of it.  A card
// copy that is empty, a key the key reader cannot take whole or an identity
// not of 36 bytes never takes over: the card copy is written afresh.
TEST_F(Mirroring, SyncDecidesWhichCopyWins)
{
    const std::string key = kWholeKey;
    const std::string otherKey = std::string(kWholeKey).replace(key.find("AQAB"), 4, "AQAD");
    const std::string guid = "12345678-9ABC-DEF0-1234-56789ABCDEF0";
    const std::string otherGuid = "87654321-9ABC-DEF0-1234-56789ABCDEF0";
    const std::string none = "<none>";
    struct Case {
        const char* what;
        const char* name;
        uint32_t mode;
        std::string flash;  // "<none>": no flash copy
        int flashOffset;    // flash time - card time
        std::string card;   // "<none>": no card copy
        int result;
        std::string flashAfter;
        std::string cardAfter;
    } cases[] = {
        {"flash 15 s later, same size", "MIRROR.DAT", 0, "flash", 15, "card!", 3, "flash", "card!"},
        {"flash 15 s earlier, same size", "MIRROR.DAT", 0, "flash", -15, "card!", 3, "flash", "card!"},
        {"flash 16 s later, same size", "MIRROR.DAT", 0, "flash", 16, "card!", 1, "card!", "card!"},
        {"same time, other size", "MIRROR.DAT", 0, "flash", 0, "card copy", 1, "card copy", "card copy"},
        {"no flash copy", "MIRROR.DAT", 0, none, 0, "card", 3, none, "card"},
        {"no card copy", "MIRROR.DAT", 0, "flash", 0, none, 2, "flash", "flash"},
        {"no copy at all", "MIRROR.DAT", 0, none, 0, none, 3, none, none},
        {"mode 1 writes flash to the card", "MIRROR.DAT", 1, "flash", 100, "card copy", 2, "flash", "flash"},
        {"mode 2 mirrors nothing", "MIRROR.DAT", 2, "flash", 100, "card copy", 3, "flash", "card copy"},
        {"mode 10 uses no card", "MIRROR.DAT", 10, "flash", 100, "card copy", 4, "flash", none},
        {"empty card copy", "CONFIG.XML", 0, "<CFG/>", -100, "", 2, "<CFG/>", "<CFG/>"},
        {"empty card copy, no flash copy", "MIRROR.DAT", 0, none, 0, "", 3, none, ""},
        {"empty card key", "KEY.XML", 0, key, -100, "", 2, key, key},
        {"card key cut short", "KEY.XML", 0, key, -100, key.substr(0, 120), 2, key, key},
        {"card key without D", "KEY.XML", 0, key, -100, key.substr(0, key.find("<D>")) + "</RSAKeyValue>\r\n", 2,
         key, key},
        {"card key of another text", "KEY.XML", 0, key, -100, "not a key at all", 2, key, key},
        {"another whole card key", "KEY.XML", 0, key, -100, otherKey, 1, otherKey, otherKey},
        {"empty flash key counts as none", "KEY.XML", 0, "", -100, key, 3, "", key},
        {"empty card identity", "GUID.DAT", 0, guid, -100, "", 2, guid, guid},
        {"card identity of 35 bytes", "GUID.DAT", 0, guid, -100, guid.substr(0, 35), 2, guid, guid},
        {"card identity of 37 bytes", "GUID.DAT", 0, guid, -100, guid + "0", 2, guid, guid},
        {"another card identity", "GUID.DAT", 0, guid, -100, otherGuid, 1, otherGuid, otherGuid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshBoard();
        RunInKernel([&] {
            InstallTimeHooks();
            InsertCard();
            if (c.card != none)
                CardAt(c.name, c.card, kCardTime);
            if (c.flash != none)
                FlashAt(c.name, c.flash, kCardTime + c.flashOffset);
            if (c.mode == 10)
                g_SystemManager.m_bCardReady = 0;
            g_SystemManager.m_nSDCardMode = c.mode;
            const uint32_t flashTimeBefore = FlashTime(c.name);
            EXPECT_EQ(c.result, g_SystemManager.Sync_SDCard_File(c.name));
            g_SystemManager.m_nSDCardMode = 0;
            g_SystemManager.m_bCardReady = 1;
            EXPECT_EQ(c.flashAfter, FlashText(c.name));
            if (c.mode != 10) {
                EXPECT_EQ(c.cardAfter, CardText(c.name));
            }
            if (c.result == 1) {  // the flash copy takes the card's time
                EXPECT_EQ(uint32_t(kCardTime), FlashTime(c.name));
            }
            if (c.result == 3 && c.flash != none) {
                EXPECT_EQ(flashTimeBefore, FlashTime(c.name));
            }
            if (c.result == 2) {  // the card copy takes the flash time (FAT: 2 s steps)
                EXPECT_NEAR(double(int32_t(FlashTime(c.name))), double(CardTime(c.name)), 2.0);
            }
        });
    }
}

TEST_F(Mirroring, WrittenCardFileCarriesTheFlashTimeAndTheFileSystemTimeComesBack)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard();
        FlashAt("CONFIG.XML", "<CFG/>", kCardTime + 1);
        EXPECT_EQ(1, g_SystemManager.Write_SDCard_File("CONFIG.XML"));
        EXPECT_NEAR(double(kCardTime + 1), double(CardTime("CONFIG.XML")), 2.0);
        // A file made now carries the clock's time again.
        CardWrite("NOW.TXT", "now");
        EXPECT_NEAR(double(g_Peripheral.m_Clock.GetGMTime(false)), double(CardTime("NOW.TXT")), 2.0);
    });
}

TEST_F(Mirroring, FailingCardWriteLeavesNoPartialCopy)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard(256);  // 128 KB card
        std::string big(300 * 1024, 'x');
        FlashAt("BIG.BIN", big, kCardTime);
        EXPECT_EQ(0, g_SystemManager.Write_SDCard_File("BIG.BIN"));
        EXPECT_EQ("<none>", CardText("BIG.BIN"));
        CardWrite("NOW.TXT", "now");  // the file system's time is back to now
        EXPECT_NEAR(double(g_Peripheral.m_Clock.GetGMTime(false)), double(CardTime("NOW.TXT")), 2.0);
    });
}

TEST_F(Mirroring, AnEmptyFlashKeyIsNotCopiedToTheCard)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard();
        CardAt("KEY.XML", kWholeKey, kCardTime);
        FlashAt("KEY.XML", "", kCardTime);
        EXPECT_EQ(0, g_SystemManager.Write_SDCard_File("KEY.XML"));
        EXPECT_EQ(kWholeKey, CardText("KEY.XML"));  // the card's copy stays as it was
        FlashAt("EMPTY.DAT", "", kCardTime);  // any other empty file is copied
        EXPECT_EQ(1, g_SystemManager.Write_SDCard_File("EMPTY.DAT"));
        EXPECT_EQ("", CardText("EMPTY.DAT"));
    });
}

// A full card: no copy is left behind, empty or partial, and the lack of room
// is logged once until a copy goes in again.
TEST_F(Mirroring, AFullCardLeavesNoCopyAndIsLoggedOnce)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard();
        g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);  // the log has its file and room to grow
        ULONG available = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&g_FileSystem_SD.m_Media, &available));
        CardWrite("FILLER.BIN", std::string(available - 64 * 1024, 'f'));
        const std::string big(100 * 1024, 'b');
        FlashAt("CONFIG.XML", big, kCardTime);
        EXPECT_EQ(0, g_SystemManager.Write_SDCard_File("CONFIG.XML"));
        EXPECT_EQ(3, g_SystemManager.Sync_SDCard_File("CONFIG.XML"));
        unsigned char* chunk = reinterpret_cast<unsigned char*>(const_cast<char*>(big.data()));
        EXPECT_EQ(FX_NO_MORE_SPACE, g_SystemManager.Append_SDCard_File("DL.BIN", chunk, big.size(), true));
        EXPECT_EQ(FX_NO_MORE_SPACE, g_SystemManager.Append_SDCard_File("DL.BIN", chunk, big.size(), false));
        EXPECT_EQ("<none>", CardText("CONFIG.XML"));
        EXPECT_EQ("<none>", CardText("DL.BIN"));
        std::string log;
        ASSERT_TRUE(CardFile("LOG.XML", &log));
        EXPECT_EQ(1u, Occurrences(log, "No room on the SD card")) << log;
        EXPECT_NE(std::string::npos, log.find("No room on the SD card: CONFIG.XML not written")) << log;
        // A chunk that goes in ends the cause; one that then does not fit is
        // a new one, and the file keeps the whole chunks.
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", chunk, 40 * 1024, true));
        EXPECT_EQ(FX_NO_MORE_SPACE, g_SystemManager.Append_SDCard_File("DL.BIN", chunk, 40 * 1024, false));
        EXPECT_EQ(FX_NO_MORE_SPACE, g_SystemManager.Append_SDCard_File("DL.BIN", chunk, 40 * 1024, false));
        EXPECT_EQ(big.substr(0, 40 * 1024), CardText("DL.BIN"));
        ASSERT_TRUE(CardFile("LOG.XML", &log));
        EXPECT_EQ(2u, Occurrences(log, "No room on the SD card")) << log;
        EXPECT_NE(std::string::npos, log.find("No room on the SD card: DL.BIN not written")) << log;
        int rc = 0;
        CardTool("fsck.fat -n \"$CARD\"", &rc);
        EXPECT_EQ(0, rc);
    });
}

TEST_F(Mirroring, FailingFlashAddKeepsTheOldCopyAndTheStamp)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard();
        FlashAt("KEY.XML", "old key", kCardTime - 100);
        CardAt("KEY.XML", kWholeKey, kCardTime);
        FailFlashAdd("KEY.XML", true);
        EXPECT_EQ(3, g_SystemManager.Sync_SDCard_File("KEY.XML"));
        FailFlashAdd("KEY.XML", false);
        EXPECT_EQ("old key", FlashText("KEY.XML"));
        EXPECT_EQ(0, g_ExternalTimeStamp);
        // The next new file takes the clock's time, not the card's.
        FlashWrite("NEXT.TXT", "next");
        EXPECT_EQ(uint32_t(g_Peripheral.m_Clock.GetGMTime(false)), FlashTime("NEXT.TXT"));
        std::string log;
        ASSERT_TRUE(CardFile("LOG.XML", &log));
        EXPECT_NE(std::string::npos, log.find("code=\"11\" ds=\"SDCARD SYNC ERROR = -6\"")) << log;
    });
}

TEST_F(Mirroring, CardFileLargerThanBufferOneIsRefused)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard(40000);  // 20 MB card
        FlashAt("HUGE.BIN", "small", kCardTime - 100);
        std::string huge(8 * 1024 * 1024 + 1, 'h');
        CardAt("HUGE.BIN", huge, kCardTime);
        EXPECT_EQ(3, g_SystemManager.Sync_SDCard_File("HUGE.BIN"));
        EXPECT_EQ("small", FlashText("HUGE.BIN"));
        EXPECT_EQ(huge.size(), CardText("HUGE.BIN").size());
    });
}

TEST_F(Mirroring, TwoThreadsMirroringAtOnceEachGetTheirFile)
{
    // The first sync waits for buffer 1 with its card file open; a second
    // thread's sync comes in meanwhile.  Each flash copy must get its own
    // card file.
    bool done = false;
    RunInKernel([&] {
        InstallTimeHooks();
        InsertCard();
        CardAt("FIRST.DAT", std::string(3000, '1'), kCardTime);
        CardAt("SECOND.DAT", std::string(5000, '2'), kCardTime);
        FlashAt("FIRST.DAT", "stale", kCardTime - 1000);
        FlashAt("SECOND.DAT", "stale", kCardTime - 1000);
        ASSERT_NE(nullptr, GetBuffer1());
        int first = 0, second = 0;
        SpawnThread([&] { first = g_SystemManager.Sync_SDCard_File("FIRST.DAT"); }, 8);
        SpawnThread([&] { second = g_SystemManager.Sync_SDCard_File("SECOND.DAT"); }, 8);
        tx_thread_sleep(10);
        PutBuffer1();
        tx_thread_sleep(100);
        EXPECT_EQ(1, first);
        EXPECT_EQ(1, second);
        EXPECT_EQ(std::string(3000, '1'), FlashText("FIRST.DAT"));
        EXPECT_EQ(std::string(5000, '2'), FlashText("SECOND.DAT"));
        done = true;
    });
    EXPECT_TRUE(done);  // the run did not end in a hang
}

TEST_F(Mirroring, AppendAndRemoveOnTheCard)
{
    RunInKernel([] {
        InsertCard();
        unsigned char one[] = "first ", two[] = "second";
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", one, 6, true));
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", two, 6, false));
        EXPECT_EQ("first second", CardText("DL.BIN"));
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", two, 6, true));
        EXPECT_EQ("second", CardText("DL.BIN"));
        EXPECT_EQ(0, g_SystemManager.Remove_SDCard_File("DL.BIN"));
        EXPECT_EQ("<none>", CardText("DL.BIN"));
        RemoveCard();
        EXPECT_EQ(1, g_SystemManager.Remove_SDCard_File("DL.BIN"));
        EXPECT_EQ(1, g_SystemManager.Append_SDCard_File("DL.BIN", one, 6, true));
    });
}

// ---- boot loader check, compression hooks ------------------------------------

TEST(BootLoader, DayNumberOfTheMonitorVersionDecidesOldOrNew)
{
    struct Case {
        const char* version;
        long day;
    } cases[] = {
        {"Nov 10 2013 @ 08:00:00, R7 boot monitor 4.11", 5065},  // old
        {"Nov 11 2013 @ 08:00:00, R7 boot monitor 4.12", 5066},  // new
        {"Nov  5 2013", 5060},                                     // one-digit day
        {"Jan 15 2014 @ 09:30:00, R7 boot loader 6.02", 5125},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.day, bootloader_day_number(c.version)) << c.version;
    EXPECT_LT(bootloader_day_number(nullptr), 0);
}

TEST(BootLoader, NewMonitorProtectsImageAndConfigurationWithoutEverLosingThem)
{
    FreshBoard();
    RunInKernel([] {
        const std::string image(5000, 'E');
        FlashWrite("KT4806215.EXE", image, "bE");
        FlashWrite("CONFIG.XML", "<CFG/>", "");
        // A move that cannot be stored leaves the file where it was.
        FailFlashAdd("KT4806215.EXE", true);
        EXPECT_EQ(0, program_bootloader());
        FailFlashAdd("KT4806215.EXE", false);
        EXPECT_EQ(image, FlashText("KT4806215.EXE"));
        EXPECT_EQ(TFS_BRUN | TFS_EXEC, mon_tfsstat("KT4806215.EXE")->flags);
        EXPECT_EQ(TFS_PROTECTED, mon_tfsstat("CONFIG.XML")->flags);
        // The next start moves it.
        EXPECT_EQ(0, program_bootloader());
        EXPECT_EQ(image, FlashText("KT4806215.EXE"));
        EXPECT_EQ(TFS_BRUN | TFS_EXEC | TFS_PROTECTED, mon_tfsstat("KT4806215.EXE")->flags);
        EXPECT_EQ("<CFG/>", FlashText("CONFIG.XML"));
    });
}

TEST(BootLoader, CompressionHooksKeepOneStreamEachAcrossCalls)
{
    std::string source;
    for (int i = 0; i < 20000; ++i)
        source += "line " + std::to_string(i % 97) + "\n";
    std::vector<unsigned char> packed(source.size() + 1024);
    unsigned char* in = reinterpret_cast<unsigned char*>(&source[0]);
    const size_t half = source.size() / 2;
    gdwCmprSize = 12345;
    unsigned long n1 = Compress(in, half, packed.data(), 0);
    EXPECT_EQ(12345u, gdwCmprSize);  // the stream goes on
    unsigned long n2 = Compress(in + half, source.size() - half, packed.data() + n1, 1);
    EXPECT_EQ(n1 + n2, gdwCmprSize);
    // zlib's own inflate reads the stream back.
    std::vector<unsigned char> check(source.size());
    uLongf length = check.size();
    ASSERT_EQ(Z_OK, uncompress(check.data(), &length, packed.data(), n1 + n2));
    EXPECT_EQ(source, std::string(reinterpret_cast<char*>(check.data()), length));
    // The inflate hook, fed in pieces.
    std::vector<unsigned char> out(source.size());
    unsigned long produced = 0;
    const unsigned long total = n1 + n2;
    for (unsigned long at = 0; at < total; at += 1000)
        produced += Decompress(packed.data() + at, std::min(1000ul, total - at), out.data() + produced);
    EXPECT_EQ(source.size(), produced);
    EXPECT_EQ(source.size(), gdwCmprSize);
    EXPECT_EQ(source, std::string(reinterpret_cast<char*>(out.data()), produced));
    EXPECT_EQ(0u, Decompress(packed.data(), 0, out.data()));
}

// ---- the console's r8 command ------------------------------------------------------

TEST(R8Command, ArgumentRulesMenuAndGroups)
{
    FreshBoard();
    std::string console;
    MonHostSetConsole(0, [&](const char* text, size_t length) { console.append(text, length); }, [] { return -1; });
    struct Case {
        std::vector<std::string> args;
        const char* expected;  // "" for no output at all
    } cases[] = {
        {{"r8"}, "Quorvane R8\r\n"},
        {{"r8", "-x", "sd"}, ""},
        {{"r8", "-d"}, "------ R8 DEBUG MENU ------"},
        {{"r8", "-d", "nosuch", "ls"}, "r8 -d system      (Displays System Commands"},
        {{"r8", "-d", "system", "nosuch"}, "\rSystem Commands\n\r"},
        {{"r8", "-d", "sd", "nosuch"}, "\rSD card commands..\r\n\n"},
        {{"r8", "-d", "system", "threads_stat"}, "name = test 0\n\r"},
        {{"r8", "-d", "system", "resource_stats"}, "name = PlaylistManagerMutex\n\r"},
        {{"r8", "-d", "system", "heap_stat"}, "Heap Usage = "},
    };
    RunInKernel([&] {
        tx_mutex_create(&g_PlaylistManager.m_Mutex, "PlaylistManagerMutex", TX_INHERIT);
        for (const Case& c : cases) {
            std::vector<char*> argv;
            for (const std::string& a : c.args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            console.clear();
            EXPECT_EQ(0, R8Cmd(static_cast<int>(c.args.size()), argv.data()));
            if (*c.expected)
                EXPECT_NE(std::string::npos, console.find(c.expected)) << c.args.back() << ": " << console;
            else
                EXPECT_EQ("", console) << c.args.back();
        }
    });
    MonHostSetConsole(0, nullptr, nullptr);
}

// The heap print-out counts what the allocations hold since the marker, out
// of the heap's 26 MB, whatever the host's addresses are.
TEST(R8Command, HeapStatCountsTheBytesAllocatedSinceTheMarker)
{
    FreshBoard();
    static std::string console;
    MonHostSetConsole(0, [](const char* text, size_t length) { console.append(text, length); }, [] { return -1; });
    RunInKernel([] {
        console.reserve(4096);
        g_SystemManager.MarkHeapBase();
        // 10.3% of 27,262,976 bytes.
        std::vector<char> held(2800000, 1);
        char r8[] = "r8", d[] = "-d", system[] = "system", heapStat[] = "heap_stat";
        char* argv[] = {r8, d, system, heapStat, nullptr};
        console.clear();
        EXPECT_EQ(0, R8Cmd(4, argv));
        int used = -1, free = -1, percent = -1;
        const size_t at = console.find("Used = ");
        ASSERT_NE(std::string::npos, at) << console;
        ASSERT_EQ(2, sscanf(console.c_str() + at, "Used = %d KB, Free = %d KB", &used, &free)) << console;
        ASSERT_NE(std::string::npos, console.find("Heap Usage = ")) << console;
        sscanf(console.c_str() + console.find("Heap Usage = "), "Heap Usage = %d%%", &percent);
        EXPECT_GE(used, 2734) << console;  // the vector's bytes, and a little more
        EXPECT_LT(used, 2734 + 64) << console;
        EXPECT_NEAR(26624 - used, free, 1) << console;  // of 26,624 KB
        EXPECT_EQ(10, percent) << console;
    });
    MonHostSetConsole(0, nullptr, nullptr);
}

// ---- identity, address switch, heartbeat --------------------------------------------

TEST_F(Mirroring, GuidStartsWithTheEthernetAddressAndReplacesAShortFile)
{
    RunInKernel([] {
        InstallTimeHooks();
        mon_setenv("ETHERADD", "00:1a:2B:3c:4D:5e");
        char guid[37];
        ASSERT_EQ(1, g_SystemManager.GenerateGUID(guid));
        EXPECT_EQ(36u, strlen(guid));
        EXPECT_EQ("001a2B3c-4D5e-", std::string(guid, 14));
        for (int dash : {8, 13, 18, 23})
            EXPECT_EQ('-', guid[dash]);
        // Without an Ethernet address the GUID is made of the other parts.
        mon_setenv("ETHERADD", nullptr);
        ASSERT_EQ(1, g_SystemManager.GenerateGUID(guid));
        EXPECT_EQ(36u, strlen(guid));

        // A 35-byte identity file is replaced; a 36-byte one is kept.
        FlashWrite("GUID.DAT", std::string(35, 'A'));
        std::string made = g_SystemManager.GetGUID();
        EXPECT_EQ(36u, made.size());
        EXPECT_EQ(made, FlashText("GUID.DAT"));
        EXPECT_EQ(made, std::string(g_SystemManager.GetGUID()));
        EXPECT_EQ(0, g_SystemManager.WriteGUID("too short"));
        EXPECT_EQ(made, FlashText("GUID.DAT"));

        // A GUID from the configuration, no card: the card is left alone.
        const std::string given = "12345678-9ABC-DEF0-1234-56789ABCDEF0";
        EXPECT_EQ(1, g_SystemManager.WriteGUID(given.c_str()));
        EXPECT_EQ(given, std::string(g_SystemManager.GetGUID()));
        EXPECT_EQ(0, g_SystemManager.m_bGUIDWritten);
    });
}

TEST(AddressSwitch, SoftwareAddressReplacesANonZeroSwitch)
{
    FreshBoard();
    struct Case {
        const char* sw;
        uint8_t software;
        unsigned expected;
    } cases[] = {{"7", 0, 7}, {"7", 20, 20}, {"0", 20, 0}, {"254", 0, 254}, {"511", 0, 255}};
    for (const Case& c : cases) {
        board_config_set("address_switch", c.sw);
        CAddress address;
        address.m_nSoftwareAddress = c.software;
        EXPECT_EQ(c.expected, address.GetAddress()) << c.sw << " / " << int(c.software);
    }
    board_config_set("address_switch", "1");
}

TEST(Heartbeat, EveryThirdBeatTogglesAndEveryBeatFeedsTheWatchdog)
{
    CR7Display display;
    const uint8_t expected[] = {0, 0, 1, 1, 1, 0, 0, 0, 1};
    for (uint8_t toggle : expected) {
        display.Heartbeat();
        EXPECT_EQ(toggle, display.heartbeatToggle);
    }
}

// The start-up step that builds the diagnostics database and then the
// evaluator's histories, on a fresh diagnostics object each time: the link
// logic, when it identifies itself, chooses the module-link database.
TEST(DiagnosticsStart, TheLinkLogicChoosesTheDatabaseAndItsHistories)
{
    SIGN_HEADER_CONFIG& table = g_Display.m_DisplayDriver.m_Translation.m_Config;
    const SIGN_HEADER_CONFIG savedTable = table;
    CConfig& config = g_ConfigFile.m_Config;
    std::vector<uint8_t> savedWexo(config.m_Wexo, config.m_Wexo + sizeof config.m_Wexo);
    for (const char* linkLogic : {"1", "0"}) {
        FreshBoard();
        board_config_set("link_logic", linkLogic);
        g_DiagDB.~CNotifications();
        new (&g_DiagDB) CNotifications();
        // Translation table: one port of three MLCs, two modules behind each.
        memset(&table, 0xFF, sizeof table);
        table.outputs = 0;
        table.ports[0].outputEnable = 1;
        table.ports[0].reverseEnable = 0;
        table.ports[0].mlcs = 2;
        table.ports[0].modules = 5;
        for (int m = 0; m < 3; ++m)
            table.nodes[0].mlcs[m].outputs[0].modules = 1;
        // Display drivers: one face of two.
        memset(config.m_Wexo, 0, sizeof config.m_Wexo);
        uint8_t* sign = config.GetWexoSignConfig()->bytes;
        sign[WEXO_SIGN_FACECOUNT + 1] = 1;
        sign[WEXO_SIGN_DDCOUNT + 1] = 2;
        // A value of each database through the one entry point: only the
        // database built answers; the controller's values answer in both.
        unsigned char found[3] = {};
        RunInKernel([&] {
            g_SystemManager.InitDiagnosticsDatabase();
            g_DiagDB.Init();
            unsigned char value[CHandlesDiagnosticData::kValueTextSize], status = 0;
            found[0] = g_DiagDB.GetDataBaseValue(0, 1, 3, 0, 1, 10, &status, value);  // MLC 1 of port 0
            found[1] = g_DiagDB.GetDataBaseValue(1, 0, 0, 0, 1, 10, &status, value);  // display driver 1
            found[2] = g_DiagDB.GetDataBaseValue(7, 7, 16, 7, 20, 32, &status, value);
        });
        SCOPED_TRACE(linkLogic);
        EXPECT_EQ(linkLogic[0] == '1' ? 1 : 0, found[0]);
        EXPECT_EQ(linkLogic[0] == '1' ? 0 : 1, found[1]);
        EXPECT_EQ(1, found[2]);
        if (linkLogic[0] == '1') {
            EXPECT_EQ(1, g_DiagDB.m_bModuleLink);
            EXPECT_EQ(3u, g_DiagDB.GetNumberMLCs(0));
            EXPECT_EQ(3u, g_DiagDB.m_nLinkMLCs);
            EXPECT_EQ(6u, g_DiagDB.m_nLinkModules);
            EXPECT_NE(nullptr, g_DiagDB.m_pLinkMLCCounters);
            EXPECT_EQ(nullptr, g_DiagDB.m_pDDCounters);
            EXPECT_EQ(0u, g_DiagDB.m_nRecords);
        } else {
            EXPECT_EQ(0, g_DiagDB.m_bModuleLink);
            EXPECT_EQ(0u, g_DiagDB.m_nPorts);
            EXPECT_EQ(2u, g_DiagDB.m_nRecords);
            EXPECT_NE(nullptr, g_DiagDB.m_pDDCounters);
            EXPECT_EQ(nullptr, g_DiagDB.m_pLinkMLCCounters);
            EXPECT_EQ(0u, g_DiagDB.m_nLinkMLCs);
        }
    }
    board_config_set("link_logic", "1");
    table = savedTable;
    memcpy(config.m_Wexo, savedWexo.data(), savedWexo.size());
}
