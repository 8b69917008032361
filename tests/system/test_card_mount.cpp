// The card's mount on a card whose every request takes time, as a large
// card's repair does: the other threads run on while it repairs, and one
// that reads the card meanwhile waits for the repaired card; the console
// line of a card that takes no new data names the cause.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MonConsoleCapture.h"
#include "SystemTestEnv.h"
#include "fx_api.h"
#include "system/CBootDots.h"
#include "system/CardMount.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

const unsigned long kSectors = 16384;  // 8 MB

// A RAM card whose sectors each take a while on the kernel's clock (the
// driver polls as the card's own does), with reads of one sector or every
// write failing on request.
std::vector<unsigned char> g_card;
uint32_t g_sectorNs = 0;
unsigned long g_failedRead = ~0UL;
bool g_writesFail = false;

void Wait(ULONG sectors)
{
    for (ULONG i = 0; g_sectorNs && i < sectors; ++i)
        tx_host_poll_delay(g_sectorNs);
}

void SlowCard(FX_MEDIA* media)
{
    media->fx_media_driver_status = FX_SUCCESS;
    const UINT request = media->fx_media_driver_request;
    const bool boot = request == FX_DRIVER_BOOT_READ || request == FX_DRIVER_BOOT_WRITE;
    const ULONG first = boot ? 0 : media->fx_media_driver_logical_sector;
    const ULONG count = boot ? 1 : media->fx_media_driver_sectors;
    switch (request) {
    case FX_DRIVER_READ:
    case FX_DRIVER_BOOT_READ:
        Wait(count);
        if (g_failedRead >= first && g_failedRead < first + count)
            media->fx_media_driver_status = FX_IO_ERROR;
        else
            memcpy(media->fx_media_driver_buffer, &g_card[first * 512], count * 512);
        break;
    case FX_DRIVER_WRITE:
    case FX_DRIVER_BOOT_WRITE:
        Wait(count);
        if (g_writesFail)
            media->fx_media_driver_status = FX_IO_ERROR;
        else
            memcpy(&g_card[first * 512], media->fx_media_driver_buffer, count * 512);
        break;
    default:
        break;
    }
}

FX_MEDIA g_media;
unsigned char g_memory[8192];

UINT Mount()
{
    memset(&g_media, 0, sizeof g_media);
    return r7_card_mount(&g_media, const_cast<CHAR*>("SLOW CARD"), SlowCard, nullptr, g_memory, sizeof g_memory);
}

CHAR* fx(const char* name) { return const_cast<CHAR*>(name); }

// A blank card of kSectors that reads and writes without fault or delay.
void BlankCard()
{
    g_sectorNs = 0;
    g_failedRead = ~0UL;
    g_writesFail = false;
    g_card.assign(kSectors * 512, 0);
}

// A fresh card with a folder "A" of a few files, closed again; the sector
// of the folder's entries.
ULONG FreshCard()
{
    BlankCard();
    FX_MEDIA scratch;
    memset(&scratch, 0, sizeof scratch);
    EXPECT_EQ(FX_SUCCESS, fx_media_format(&scratch, SlowCard, nullptr, g_memory, sizeof g_memory, fx("SLOW"), 2,
                                          512, 0, kSectors, 512, 8, 1, 1));
    EXPECT_EQ(FX_SUCCESS, Mount());
    EXPECT_EQ(FX_SUCCESS, fx_directory_create(&g_media, fx("A")));
    for (const char* name : {"A\\F.TXT", "A\\G.TXT", "A\\H.TXT"}) {
        EXPECT_EQ(FX_SUCCESS, fx_file_create(&g_media, fx(name)));
        FX_FILE file;
        memset(&file, 0, sizeof file);
        EXPECT_EQ(FX_SUCCESS, fx_file_open(&g_media, &file, fx(name), FX_OPEN_FOR_WRITE));
        char text[6000];
        memset(text, 't', sizeof text);
        EXPECT_EQ(FX_SUCCESS, fx_file_write(&file, text, sizeof text));
        fx_file_close(&file);
    }
    FX_FILE file;
    memset(&file, 0, sizeof file);
    EXPECT_EQ(FX_SUCCESS, fx_file_open(&g_media, &file, fx("A\\F.TXT"), FX_OPEN_FOR_READ));
    const ULONG folderSector = file.fx_file_dir_sector;
    fx_file_close(&file);
    EXPECT_EQ(FX_SUCCESS, fx_media_close(&g_media));
    return folderSector;
}

// The console's mount runs on a thread below every other (the monitor's
// command line): a thread that wakes every tick (as the display's does)
// runs on through the repair, and a thread that reads the card meanwhile
// finds it not mounted, or waits: the card it gets is the repaired one, and
// its read did not keep the repair from running.
TEST(CardMount, TheRepairHoldsTheCardNotTheProcessor)
{
    ULONG ticks = 0, wakes = 0;
    FX_CARD_STATE seen = FX_CARD_UNREPAIRED, after = FX_CARD_UNREPAIRED;
    UINT read = FX_IO_ERROR;
    RunInKernel([&] {
        FreshCard();
        static volatile bool mounting = true;
        static volatile ULONG awake = 0;
        mounting = true;
        awake = 0;
        SpawnThread(
            [] {
                while (mounting) {
                    ++awake;
                    tx_thread_sleep(1);
                }
            },
            12);
        SpawnThread(
            [&] {
                tx_thread_sleep(2);
                for (int i = 0; i < 1000 && mounting; ++i) {
                    FX_FILE file;
                    memset(&file, 0, sizeof file);
                    read = fx_file_open(&g_media, &file, fx("A\\G.TXT"), FX_OPEN_FOR_READ);
                    if (read == FX_SUCCESS) {
                        seen = g_media.fx_media_card_state;
                        fx_file_close(&file);
                        return;
                    }
                    tx_thread_sleep(1);
                }
            },
            14);
        UINT old = 0;
        tx_thread_priority_change(tx_thread_identify(), 30, &old);
        g_sectorNs = 5000000;  // 5 ms
        const ULONG start = tx_time_get();
        const ULONG awakeBefore = awake;
        ASSERT_EQ(FX_SUCCESS, Mount());
        ticks = tx_time_get() - start;
        wakes = awake - awakeBefore;
        after = g_media.fx_media_card_state;
        mounting = false;
        g_sectorNs = 0;
        fx_media_close(&g_media);
    });
    ASSERT_GT(ticks, 10u);
    EXPECT_GE(wakes, ticks / 2);
    EXPECT_EQ(UINT(FX_SUCCESS), read);
    EXPECT_EQ(FX_CARD_SOUND, seen);
    EXPECT_EQ(FX_CARD_SOUND, after);
}

// A card that takes no new data: the console line says why.
TEST(CardMount, TheLineOfACardThatTakesNoNewDataNamesTheCause)
{
    struct Case {
        const char* what;
        bool readFails;   // the folder's entries cannot be read
        bool writesFail;  // nothing can be written
        bool copyFails;   // the second FAT cannot be read (the repair reads the first)
        const char* line;
    } const cases[] = {
        {"a read error cuts the walk short", true, false, false, "its folders could not all be read"},
        {"the repair's writes fail", false, true, false, "its repair could not write what it found"},
        {"both", true, true, false, "its folders could not all be read"},
        {"the second FAT unreadable, then the writes fail", false, true, true,
         "its repair could not write what it found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string console;
        FX_CARD_STATE state = FX_CARD_SOUND;
        RunInKernel([&] {
            const ULONG folder = FreshCard();
            // A file's entry gone with its chain left: the repair frees that
            // chain, and so writes.
            std::vector<unsigned char>& card = g_card;
            const std::string name = "H       TXT";
            for (size_t at = folder * 512; at < folder * 512 + 512; at += 32)
                if (std::string(reinterpret_cast<char*>(&card[at]), 11) == name)
                    card[at] = 0xE5;
            const ULONG reserved = card[14] | card[15] << 8, perFat = card[22] | card[23] << 8;
            g_failedRead = c.readFails ? folder : c.copyFails ? reserved + perFat : ~0UL;
            g_writesFail = c.writesFail;
            // At the start, among the progress dots: the line starts a line
            // of its own.
            MonConsoleText().clear();
            g_BootDots.Dot();
            ASSERT_EQ(FX_SUCCESS, Mount());
            state = g_media.fx_media_card_state;
            console = MonConsoleText();
            // A mount outside the start (the console's "open") adds no line.
            fx_media_close(&g_media);
            MonConsoleText().clear();
            ASSERT_EQ(FX_SUCCESS, Mount());
            EXPECT_EQ(0u, MonConsoleText().find("SD card needs a check: ")) << MonConsoleText();
            g_failedRead = ~0UL;
            g_writesFail = false;
            fx_media_close(&g_media);
        });
        EXPECT_EQ(FX_CARD_LOCKED, state);
        // (The capture takes the monitor's lines, not the dot itself.)
        EXPECT_EQ(0u, console.find(std::string("\r\nSD card needs a check: ") + c.line +
                                   "; nothing is written to it until the next start\r\n"))
            << console;
        EXPECT_EQ(1u, [&] {
            size_t n = 0;
            for (size_t at = console.find("SD card needs a check"); at != std::string::npos;
                 at = console.find("SD card needs a check", at + 1))
                ++n;
            return n;
        }()) << console;
    }
}

// A sound card whose folders nest deeper than the repair's walk follows
// (4,100 levels, each folder on a cluster of its own) is one whose folders
// could not all be read, as the README names it, not one with more damage
// than the repair can list.
TEST(CardMount, AFolderTreeDeeperThanTheWalkIsNamedAsFoldersNotAllRead)
{
    std::string console;
    FX_CARD_STATE state = FX_CARD_SOUND;
    RunInKernel([&] {
        BlankCard();
        FX_MEDIA scratch;
        memset(&scratch, 0, sizeof scratch);
        // One sector a cluster: FAT16, a cluster for each level.
        ASSERT_EQ(FX_SUCCESS, fx_media_format(&scratch, SlowCard, nullptr, g_memory, sizeof g_memory,
                                              fx("DEEP"), 2, 512, 0, kSectors, 512, 1, 1, 1));
        std::vector<unsigned char>& card = g_card;
        const ULONG reserved = card[14] | card[15] << 8, perFat = card[22] | card[23] << 8;
        const ULONG root = reserved + 2 * perFat, data = root + 512 * 32 / 512;
        auto entry = [&](ULONG at, const char* name, ULONG cluster) {
            memcpy(&card[at], name, 11);
            card[at + 11] = FX_DIRECTORY;
            card[at + 26] = cluster & 0xFF;
            card[at + 27] = cluster >> 8 & 0xFF;
        };
        const ULONG depth = 4100;
        entry(root * 512, "D          ", 2);
        for (ULONG level = 0; level < depth; ++level) {
            const ULONG cluster = 2 + level, at = (data + level) * 512;
            entry(at, ".          ", cluster);
            entry(at + 32, "..         ", level == 0 ? 0 : cluster - 1);
            if (level + 1 < depth)
                entry(at + 64, "D          ", cluster + 1);
            for (ULONG copy = 0; copy < 2; ++copy) {
                const ULONG fat = (reserved + copy * perFat) * 512 + cluster * 2;
                card[fat] = 0xFF;
                card[fat + 1] = 0xFF;
            }
        }
        MonConsoleText().clear();
        ASSERT_EQ(FX_SUCCESS, Mount());
        state = g_media.fx_media_card_state;
        console = MonConsoleText();
        fx_media_close(&g_media);
    });
    EXPECT_EQ(FX_CARD_LOCKED, state);
    EXPECT_NE(std::string::npos, console.find("SD card needs a check: its folders could not all be read; "
                                              "nothing is written to it until the next start\r\n"))
        << console;
}

}  // namespace
