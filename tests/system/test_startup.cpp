// Start-up helpers (flash file time hooks, the one-shot time stamp, the
// case-folding compare) and the file mirroring between the flash file system
// and the card, driven on a RAM card and the monitor's flash in a booted
// kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SystemTestEnv.h"
#include "common/cpu/mon_calls.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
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

void InstallTimeHooks()
{
    mon_tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&r7_flash_file_time),
                reinterpret_cast<long>(&r7_flash_time_text));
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

std::string Flash(const char* name)
{
    std::string data;
    return FlashFile(name, &data) ? data : "<none>";
}

std::string Card(const char* name)
{
    std::string data;
    return CardFile(name, &data) ? data : "<none>";
}

const int32_t kCardTime = 1700000000;  // even

class Mirroring : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_SystemManager.m_nSDCardMode = 0;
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

// The copies' relation before a sync, and what the sync makes of it.
TEST_F(Mirroring, SyncDecidesWhichCopyWins)
{
    struct Case {
        const char* what;
        uint32_t mode;
        const char* flash;  // null: no flash copy
        int flashOffset;    // flash time - card time
        const char* card;   // null: no card copy
        int result;
        const char* flashAfter;
        const char* cardAfter;
    } cases[] = {
        {"flash 15 s later, same size", 0, "flash", 15, "card!", 3, "flash", "card!"},
        {"flash 15 s earlier, same size", 0, "flash", -15, "card!", 3, "flash", "card!"},
        {"flash 16 s later, same size", 0, "flash", 16, "card!", 1, "card!", "card!"},
        {"same time, other size", 0, "flash", 0, "card copy", 1, "card copy", "card copy"},
        {"no flash copy", 0, nullptr, 0, "card", 3, "<none>", "card"},
        {"no card copy", 0, "flash", 0, nullptr, 2, "flash", "flash"},
        {"no copy at all", 0, nullptr, 0, nullptr, 3, "<none>", "<none>"},
        {"mode 1 writes flash to the card", 1, "flash", 100, "card copy", 2, "flash", "flash"},
        {"mode 2 mirrors nothing", 2, "flash", 100, "card copy", 3, "flash", "card copy"},
        {"mode 10 uses no card", 10, "flash", 100, "card copy", 4, "flash", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshBoard();
        RunInKernel([&] {
            InstallTimeHooks();
            InsertCard();
            if (c.card)
                CardAt("MIRROR.DAT", c.card, kCardTime);
            if (c.flash)
                FlashAt("MIRROR.DAT", c.flash, kCardTime + c.flashOffset);
            if (c.mode == 10)
                g_SystemManager.m_bCardReady = 0;
            g_SystemManager.m_nSDCardMode = c.mode;
            const uint32_t flashTimeBefore = FlashTime("MIRROR.DAT");
            EXPECT_EQ(c.result, g_SystemManager.Sync_SDCard_File("MIRROR.DAT"));
            g_SystemManager.m_nSDCardMode = 0;
            g_SystemManager.m_bCardReady = 1;
            EXPECT_EQ(c.flashAfter, Flash("MIRROR.DAT"));
            if (c.mode != 10) {
                EXPECT_EQ(c.cardAfter, Card("MIRROR.DAT"));
            }
            if (c.result == 1) {  // the flash copy takes the card's time
                EXPECT_EQ(uint32_t(kCardTime), FlashTime("MIRROR.DAT"));
            }
            if (c.result == 3 && c.flash) {
                EXPECT_EQ(flashTimeBefore, FlashTime("MIRROR.DAT"));
            }
            if (c.result == 2) {  // the card copy takes the flash time (FAT: 2 s steps)
                EXPECT_NEAR(double(int32_t(FlashTime("MIRROR.DAT"))), double(CardTime("MIRROR.DAT")), 2.0);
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
        EXPECT_EQ("<none>", Card("BIG.BIN"));
        CardWrite("NOW.TXT", "now");  // the file system's time is back to now
        EXPECT_NEAR(double(g_Peripheral.m_Clock.GetGMTime(false)), double(CardTime("NOW.TXT")), 2.0);
    });
}

TEST_F(Mirroring, FailingFlashAddKeepsTheOldCopyAndTheStamp)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard();
        FlashAt("KEY.XML", "old key", kCardTime - 100);
        CardAt("KEY.XML", "new key from the card", kCardTime);
        FailFlashAdd("KEY.XML", true);
        EXPECT_EQ(3, g_SystemManager.Sync_SDCard_File("KEY.XML"));
        FailFlashAdd("KEY.XML", false);
        EXPECT_EQ("old key", Flash("KEY.XML"));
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
        EXPECT_EQ("small", Flash("HUGE.BIN"));
        EXPECT_EQ(huge.size(), Card("HUGE.BIN").size());
    });
}

TEST_F(Mirroring, TwoThreadsMirroringAtOnceEachGetTheirFile)
{
    RunInKernel([] {
        InstallTimeHooks();
        InsertCard();
        for (int i = 0; i < 4; ++i) {
            std::string name = "A" + std::to_string(i) + ".DAT";
            FlashAt(name.c_str(), std::string(20000 + i, 'a'), kCardTime);
            name = "B" + std::to_string(i) + ".DAT";
            CardAt(name.c_str(), std::string(30000 + i, 'b'), kCardTime);
            FlashAt(name.c_str(), "stale", kCardTime - 1000);
        }
        int resultsA[4] = {}, resultsB[4] = {};
        SpawnThread([&] {
            for (int i = 0; i < 4; ++i)
                resultsA[i] = g_SystemManager.Sync_SDCard_File(("A" + std::to_string(i) + ".DAT").c_str());
        }, 10);
        SpawnThread([&] {
            for (int i = 0; i < 4; ++i)
                resultsB[i] = g_SystemManager.Sync_SDCard_File(("B" + std::to_string(i) + ".DAT").c_str());
        }, 10);
        tx_thread_sleep(1000);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(2, resultsA[i]) << i;
            EXPECT_EQ(1, resultsB[i]) << i;
            EXPECT_EQ(std::string(20000 + i, 'a'), Card(("A" + std::to_string(i) + ".DAT").c_str()));
            EXPECT_EQ(std::string(30000 + i, 'b'), Flash(("B" + std::to_string(i) + ".DAT").c_str()));
        }
    });
}

TEST_F(Mirroring, AppendAndRemoveOnTheCard)
{
    RunInKernel([] {
        InsertCard();
        unsigned char one[] = "first ", two[] = "second";
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", one, 6, true));
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", two, 6, false));
        EXPECT_EQ("first second", Card("DL.BIN"));
        EXPECT_EQ(0, g_SystemManager.Append_SDCard_File("DL.BIN", two, 6, true));
        EXPECT_EQ("second", Card("DL.BIN"));
        EXPECT_EQ(0, g_SystemManager.Remove_SDCard_File("DL.BIN"));
        EXPECT_EQ("<none>", Card("DL.BIN"));
        RemoveCard();
        EXPECT_EQ(1, g_SystemManager.Remove_SDCard_File("DL.BIN"));
        EXPECT_EQ(1, g_SystemManager.Append_SDCard_File("DL.BIN", one, 6, true));
    });
}
