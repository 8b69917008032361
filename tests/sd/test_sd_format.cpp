// The controller's own card format on the shop-formatted cards of the SD
// logic, judged by sfdisk, minfo and fsck.fat; the boot-sector restore; the
// refusals.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "SdTestSupport.h"
#include "SparseImage.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/fx_sd_card_driver.h"

namespace {

// What fsck.fat says beyond its banner, its summary and the remark on a
// label kept in the boot sector only.
std::string FsckRemarks(const std::string& report)
{
    std::string rest, line;
    std::istringstream in(report);
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Label in boot sector is", 0) == 0 ||
            line.find("Auto-removing label from boot sector") != std::string::npos ||
            line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos)
            continue;
        rest += line + "\n";
    }
    return rest;
}


class SdFormatTest : public SdTest {
protected:
    // Formats with `mode` after writing a file; the format's result.
    UINT Format(UINT mode)
    {
        UINT result = 0xFFFF;
        EXPECT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            FX_MEDIA* m = &g_FileSystem_SD.m_Media;
            fx_file_create(m, const_cast<CHAR*>("OLD.TXT"));
            fx_media_flush(m);
            result = sd_new_card_format(&g_FileSystem_SD.m_Card, mode);
            FX_FILE f;
            if (result == 0) {  // the fresh volume is empty and takes files
                EXPECT_EQ(FX_NOT_FOUND, fx_file_open(m, &f, const_cast<CHAR*>("OLD.TXT"), FX_OPEN_FOR_READ));
                EXPECT_EQ(FX_SUCCESS, fx_file_create(m, const_cast<CHAR*>("NEW.TXT")));
            } else if (result == 10 || result == 12) {  // refused: the volume is untouched
                EXPECT_EQ(FX_SUCCESS, fx_file_open(m, &f, const_cast<CHAR*>("OLD.TXT"), FX_OPEN_FOR_READ));
            }
            fx_media_close(m);
        }));
        return result;
    }
};

struct Layout {
    int card;
    UINT mode;
    uint64_t start, sectors;
    int sectorsPerCluster, sectorsPerFat;
};

TEST_F(SdFormatTest, ModesWriteTheDefaultLayouts)
{
    const Layout cases[] = {
        {BOARD_SD_512MB, 0, 233, 1002263, 32, 123},
        {BOARD_SD_512MB, 1, 233, 1002263, 32, 123},
        {BOARD_SD_2GB, 2, 243, 4018957, 64, 246},
        {BOARD_SD_2GB, 0, 243, 4018957, 64, 246},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " card " + std::to_string(c.card));
        std::string image = ShopCard(c.card);
        Attach(image);
        ClearOutput();
        ASSERT_EQ(0u, Format(c.mode)) << Output();
        EXPECT_NE(std::string::npos, Output().find("SUCCESSFUL RE-FORMAT!")) << Output();

        char line[96];
        snprintf(line, sizeof line, "start=%12llu, size=%12llu, type=6", (unsigned long long)c.start,
                 (unsigned long long)c.sectors);
        std::string table = sd_run("sfdisk -d " + image);
        EXPECT_NE(std::string::npos, table.find(line)) << table;

        std::string info = Mtools("minfo", image, c.start, "");
        for (const std::string& want :
             {std::string("banner:\"QOR     \""),
              "cluster size: " + std::to_string(c.sectorsPerCluster) + " sectors",
              "sectors per fat: " + std::to_string(c.sectorsPerFat) + "\n",
              "hidden sectors: " + std::to_string(c.start) + "\n",
              "big size: " + std::to_string(c.sectors) + " sectors"})
            EXPECT_NE(std::string::npos, info.find(want)) << want << "\n" << info;

        int rc = 0;
        std::string report = Fsck(image, c.start, c.sectors, &rc);
        // The only remark: the label lives in the boot sector only.
        EXPECT_EQ("", FsckRemarks(report)) << report;
        if (c.mode != 0)  // AUTO keeps the volume's own label
        {
            EXPECT_NE(std::string::npos, report.find("Label in boot sector is 'DEF ")) << report;
        }
        board_sd_detach();
        std::remove(image.c_str());
    }
}

TEST_F(SdFormatTest, RefusesCardsOfAnotherSizeAndUnknownModes)
{
    const struct {
        int card;
        UINT mode, result;
        const char* text;
    } cases[] = {
        {BOARD_SD_2GB, 1, 10, "INCOMPATIBLE SD Card Size: approx 2057 MByte"},
        {BOARD_SD_512MB, 2, 10, "INCOMPATIBLE SD Card Size: approx 513 MByte"},
        {BOARD_SD_512MB, 7, 12, "UNSUPPORTED FORMAT MODE"},
    };
    for (const auto& c : cases) {
        std::string image = ShopCard(c.card);
        Attach(image);
        ClearOutput();
        EXPECT_EQ(c.result, Format(c.mode));
        EXPECT_NE(std::string::npos, Output().find(c.text)) << Output();
        board_sd_detach();
        std::remove(image.c_str());
    }
}

TEST_F(SdFormatTest, CardOfFifteenHundredMegabytesIsRefused)
{
    // A 1.5 GB volume: neither default layout fits, AUTO refuses too.
    std::string image = m_Dir + "/mid.img";
    int rc = 0;
    std::string out = sd_run("truncate -s 1536000K " + image + " && echo 'start=243, type=6' | sfdisk -q " + image +
                             " && mkfs.fat -F 16 -s 64 --offset 243 -h 243 " + image + " 1535878", &rc);
    ASSERT_EQ(0, rc) << out;
    Attach(image);
    EXPECT_EQ(10u, Format(0));
    EXPECT_NE(std::string::npos, Output().find("UNSUPPORTED SD Card Size: approx 1572 MByte")) << Output();
    EXPECT_EQ(10u, Format(1));
}

// A format refused after the volume was closed (the card's own layout is
// FAT32) opens the same card again: a card that needed a check still does,
// so a file deleted then gives back no cluster that may be another's.
TEST_F(SdFormatTest, ARefusedFormatKeepsACardThatNeedsACheckSo)
{
    const uint32_t start = 2048;
    std::string image = MkfsCard("fat32-2g.img", 2100000, "-F 32 -s 8", start);
    Mtools("mcopy", image, start, "-o /dev/null ::/SHORT.BIN");
    {
        // SHORT.BIN's size made larger than its chain: a card to check.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> head(16 << 20);
        f.read(head.data(), std::streamsize(head.size()));
        const std::string name = "SHORT   BIN";
        const auto at = std::search(head.begin(), head.end(), name.begin(), name.end());
        ASSERT_NE(head.end(), at);
        f.clear();
        f.seekp(std::streamoff(at - head.begin()) + 28);
        const char size[4] = {0, 0, 1, 0};
        f.write(size, 4);
    }
    Attach(image);
    EXPECT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        FX_MEDIA* m = &g_FileSystem_SD.m_Media;
        ASSERT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(m, nullptr));
        ASSERT_GE(m->fx_media_card_state, FX_CARD_NEEDS_CHECK);
        EXPECT_NE(0u, sd_new_card_format(&g_FileSystem_SD.m_Card, 0));
        ASSERT_EQ(UINT(FX_MEDIA_ID), UINT(m->fx_media_id));
        EXPECT_GE(m->fx_media_card_state, FX_CARD_NEEDS_CHECK);
        fx_media_close(m);
    }, 2000000));
    EXPECT_NE(std::string::npos, Output().find("FAT32 DETECTED")) << Output();
}

TEST_F(SdFormatTest, BootSectorRestoreWritesSectorsZeroAnd233Only)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    ASSERT_EQ(0u, Format(1));  // the controller's own boot sector (jump EB 34 90)
    EXPECT_EQ(0x34, sd_image_sector(image, 233)[1]);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        g_FileSystem_SD.DebugCommand("fill", "0", "0xDEADBEEF");
        fx_media_flush(&g_FileSystem_SD.m_Media);
    }));
    EXPECT_EQ(0xDE, sd_image_sector(image, 0)[0]);
    std::string damaged = m_Dir + "/damaged.img";
    sd_run("cp --sparse=always " + image + " " + damaged);
    ClearOutput();
    UINT result = 99;
    ASSERT_TRUE(Run([&] {
        // The damaged card no longer mounts; the console brings the card up alone.
        EXPECT_EQ(1, g_FileSystem_SD.Init());
        g_FileSystem_SD.DebugCommand("init", "", "");
        g_FileSystem_SD.DebugCommand("format", "-f0xff", "");
        result = 0;
    }));
    EXPECT_EQ(0u, result);
    EXPECT_NE(std::string::npos, Output().find("Formatting in MASTER BOOT RESTORE mode")) << Output();
    EXPECT_NE(std::string::npos, Output().find("BOOT SECTORS RESTORED")) << Output();
    EXPECT_EQ((std::set<uint64_t>{0, 233}), SparseChangedSectors(damaged, image));
    EXPECT_EQ(0x3C, sd_image_sector(image, 233)[1]);  // the stored template's jump
    std::string table = sd_run("sfdisk -d " + image);
    EXPECT_NE(std::string::npos, table.find("start=         233, size=     1002263, type=6")) << table;
    std::string info = Mtools("minfo", image, 233, "");
    EXPECT_NE(std::string::npos, info.find("banner:\"        \"")) << info;
}

}  // namespace
