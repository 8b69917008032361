// The card driver against the SD logic model: mounting, reading and writing
// through the FAT layer, the read-ahead along the cluster chain, the driver
// cache, the logic mutex, and cards the driver refuses.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>

#include "SdTestSupport.h"
#include "SparseImage.h"
#include "board.h"
#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/fx_sd_card_driver.h"

namespace {

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }

UINT write_file(const char* name, const std::vector<uint8_t>& data)
{
    fx_file_delete(media(), const_cast<CHAR*>(name));
    UINT s = fx_file_create(media(), const_cast<CHAR*>(name));
    if (s != FX_SUCCESS) return s;
    FX_FILE f;
    s = fx_file_open(media(), &f, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE);
    if (s != FX_SUCCESS) return s;
    if (!data.empty()) s = fx_file_write(&f, const_cast<uint8_t*>(data.data()), data.size());
    UINT c = fx_file_close(&f);
    return s != FX_SUCCESS ? s : c;
}

std::vector<uint8_t> read_file(const char* name, UINT* status = nullptr)
{
    std::vector<uint8_t> data;
    FX_FILE f;
    UINT s = fx_file_open(media(), &f, const_cast<CHAR*>(name), FX_OPEN_FOR_READ);
    if (s == FX_SUCCESS) {
        data.resize(f.fx_file_current_file_size);
        ULONG got = 0;
        if (!data.empty()) s = fx_file_read(&f, data.data(), data.size(), &got);
        data.resize(got);
        fx_file_close(&f);
    }
    if (status) *status = s;
    return data;
}

class SdDriverTest : public SdTest {};

TEST_F(SdDriverTest, MountsShopCardWritesAndToolsReadBack)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    auto small = sd_pattern(1000, 1), big = sd_pattern(700000, 2);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(233u, g_FileSystem_SD.m_Card.partition_start);
        EXPECT_EQ(SD_FAT16, g_FileSystem_SD.m_Card.fat_type);
        EXPECT_EQ(0x27, sd_card_get_vender_id(&g_FileSystem_SD.m_Card));
        fx_system_date_set(2024, 3, 9);
        fx_system_time_set(13, 45, 30);
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("Content Folder")));
        ASSERT_EQ(FX_SUCCESS, write_file("small.txt", small));
        ASSERT_EQ(FX_SUCCESS, write_file("Content Folder\\A Long Picture Name.bin", big));
        EXPECT_EQ(big, read_file("Content Folder\\A Long Picture Name.bin"));
        EXPECT_EQ(FX_SUCCESS, fx_media_close(media()));
    }));
    EXPECT_EQ(small, MRead(image, 233, "small.txt"));
    EXPECT_EQ(big, MRead(image, 233, "Content Folder/A Long Picture Name.bin"));
    std::string dir = Mtools("mdir", image, 233, "'::Content Folder'");
    EXPECT_NE(std::string::npos, dir.find("2024-03-09")) << dir;
    EXPECT_NE(std::string::npos, dir.find("13:45")) << dir;
    EXPECT_NE(std::string::npos, dir.find("A Long Picture Name.bin")) << dir;
    int rc = 0;
    std::string report = Fsck(image, 233, 1002263, &rc);
    EXPECT_EQ(0, rc) << report;
}

// One request straight to the driver of the open media (as the FAT layer
// makes them); the driver's status.
UINT driver_request(UINT request, ULONG logical, ULONG count, UCHAR* buffer)
{
    FX_MEDIA* m = media();
    m->fx_media_driver_request = request;
    m->fx_media_driver_logical_sector = logical;
    m->fx_media_driver_sectors = count;
    m->fx_media_driver_buffer = buffer;
    m->fx_media_driver_status = FX_IO_ERROR;
    _fx_sd_card_driver(m);
    return m->fx_media_driver_status;
}

TEST_F(SdDriverTest, ReadAheadFollowsTheClusterChain)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    const size_t cluster = 32 * 512;
    auto a = sd_pattern(12 * cluster + 100, 3), b = sd_pattern(12 * cluster, 4);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        // Two files written a cluster at a time in turn: both chains jump.
        FX_FILE fa, fb;
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("A.BIN")));
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("B.BIN")));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &fa, const_cast<CHAR*>("A.BIN"), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &fb, const_cast<CHAR*>("B.BIN"), FX_OPEN_FOR_WRITE));
        for (size_t at = 0; at < a.size(); at += cluster) {
            size_t n = std::min(cluster, a.size() - at);
            ASSERT_EQ(FX_SUCCESS, fx_file_write(&fa, &a[at], n));
            if (at < b.size()) {
                ASSERT_EQ(FX_SUCCESS, fx_file_write(&fb, &b[at], cluster));
            }
        }
        fx_file_close(&fa);
        fx_file_close(&fb);
        ASSERT_EQ(FX_SUCCESS, fx_media_close(media()));
        ASSERT_EQ(FX_SUCCESS, g_FileSystem_SD.media_open());

        // A sequential read of the fragmented file: one read-ahead start.
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &fa, const_cast<CHAR*>("A.BIN"), FX_OPEN_FOR_READ));
        std::vector<uint8_t> got(a.size());
        ULONG n = 0;
        uint32_t before = board_sd_readahead_starts();
        uint32_t runs = board_sd_runs_queued();
        for (size_t at = 0; at < got.size(); at += 5000) {
            ASSERT_EQ(FX_SUCCESS, fx_file_read(&fa, &got[at], std::min<size_t>(5000, got.size() - at), &n));
        }
        EXPECT_EQ(a, got);
        EXPECT_EQ(1u, board_sd_readahead_starts() - before);
        EXPECT_GE(board_sd_runs_queued() - runs, 12u);  // one run per fragment
        // A jump elsewhere in the file: one more start, data still right.
        ASSERT_EQ(FX_SUCCESS, fx_file_seek(&fa, 3 * cluster + 7));
        std::vector<uint8_t> part(2 * cluster);
        ASSERT_EQ(FX_SUCCESS, fx_file_read(&fa, part.data(), part.size(), &n));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), a.begin() + 3 * cluster + 7));
        EXPECT_EQ(2u, board_sd_readahead_starts() - before);
        EXPECT_GT(g_FileSystem_SD.m_Card.logic_cache_hits, 10u);
        fx_file_close(&fa);
        EXPECT_EQ(b, read_file("B.BIN"));
        fx_media_close(media());
    }));
}

// The 2 GB card's layout (64 sectors a cluster, partition at 243): files
// written in turn fragment each other; each reads back along its chain with
// one read-ahead start, and the tools agree.
TEST_F(SdDriverTest, TwoGigabyteCardReadsAlongFragmentedChains)
{
    std::string image = ShopCard(BOARD_SD_2GB);
    Attach(image);
    const size_t cluster = 64 * 512;
    auto a = sd_pattern(6 * cluster + 300, 41), b = sd_pattern(6 * cluster - 5, 42);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(243u, g_FileSystem_SD.m_Card.partition_start);
        FX_FILE fa, fb;
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("First Clip.avi")));
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("Second Clip.avi")));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &fa, const_cast<CHAR*>("First Clip.avi"), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &fb, const_cast<CHAR*>("Second Clip.avi"), FX_OPEN_FOR_WRITE));
        for (size_t at = 0; at < a.size(); at += cluster) {
            ASSERT_EQ(FX_SUCCESS, fx_file_write(&fa, &a[at], std::min(cluster, a.size() - at)));
            if (at < b.size()) {
                ASSERT_EQ(FX_SUCCESS, fx_file_write(&fb, &b[at], std::min(cluster, b.size() - at)));
            }
        }
        fx_file_close(&fa);
        fx_file_close(&fb);
        ASSERT_EQ(FX_SUCCESS, fx_media_close(media()));
        ASSERT_EQ(FX_SUCCESS, g_FileSystem_SD.media_open());
        for (const auto& f : {std::make_pair("First Clip.avi", &a), std::make_pair("Second Clip.avi", &b)}) {
            ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &fa, const_cast<CHAR*>(f.first), FX_OPEN_FOR_READ));
            std::vector<uint8_t> got(f.second->size());
            ULONG n = 0;
            uint32_t before = board_sd_readahead_starts();
            for (size_t at = 0; at < got.size(); at += 7000) {
                ASSERT_EQ(FX_SUCCESS, fx_file_read(&fa, &got[at], std::min<size_t>(7000, got.size() - at), &n));
            }
            EXPECT_EQ(1u, board_sd_readahead_starts() - before) << f.first;
            EXPECT_EQ(*f.second, got) << f.first;
            fx_file_close(&fa);
        }
        fx_media_close(media());
    }));
    EXPECT_EQ(a, MRead(image, 243, "First Clip.avi"));
    EXPECT_EQ(b, MRead(image, 243, "Second Clip.avi"));
    int rc = 0;
    std::string report = Fsck(image, 243, 4018957, &rc);
    EXPECT_EQ(0, rc) << report;
}

TEST_F(SdDriverTest, SectorsJustWrittenReadBackNew)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    auto old = sd_pattern(200000, 5), fresh = sd_pattern(100000, 6);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ASSERT_EQ(FX_SUCCESS, write_file("F.BIN", old));
        FX_FILE r, w;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &r, const_cast<CHAR*>("F.BIN"), FX_OPEN_FOR_READ));
        std::vector<uint8_t> head(50000);
        ULONG n = 0;
        // the logic reads ahead into the part about to change
        ASSERT_EQ(FX_SUCCESS, fx_file_read(&r, head.data(), head.size(), &n));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &w, const_cast<CHAR*>("F.BIN"), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(FX_SUCCESS, fx_file_seek(&w, 50000));
        ASSERT_EQ(FX_SUCCESS, fx_file_write(&w, fresh.data(), fresh.size()));
        ASSERT_EQ(FX_SUCCESS, fx_file_close(&w));
        std::vector<uint8_t> rest(150000);
        ASSERT_EQ(FX_SUCCESS, fx_file_read(&r, rest.data(), rest.size(), &n));
        fx_file_close(&r);
        std::vector<uint8_t> want(old.begin() + 50000, old.end());
        std::copy(fresh.begin(), fresh.end(), want.begin());
        EXPECT_TRUE(rest == want);
        fx_media_close(media());
    }));
}

TEST_F(SdDriverTest, DirtyCacheSlotsAreNeverReplacedByCardData)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        SD_CARD& card = g_FileSystem_SD.m_Card;
        // Last root-directory sector (inside the cache window) and the first
        // data sector (outside).
        ULONG lastRoot = card.cache_last_sector - card.partition_start;
        ASSERT_EQ(lastRoot + 1, media()->fx_media_data_sector_start);
        std::vector<UCHAR> mine(512, 0xA5), two(1024, 0), fresh(1024, 0x3C);
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_WRITE, lastRoot, 1, mine.data()));
        EXPECT_EQ(1u, card.write_hits);
        // A range reaching outside the window comes from the card, but the
        // dirty slot wins over what the card still holds.
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_READ, lastRoot, 2, two.data()));
        EXPECT_TRUE(std::equal(mine.begin(), mine.end(), two.begin()));
        EXPECT_EQ(0, two[512]);
        // Written to the card across the window's end: the loaded slot takes it.
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_WRITE, lastRoot, 2, fresh.data()));
        std::vector<UCHAR> one(512, 0);
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_READ, lastRoot, 1, one.data()));
        EXPECT_TRUE(std::equal(one.begin(), one.end(), fresh.begin()));
        // The flush has nothing stale to write back over it.
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_FLUSH, 0, 0, nullptr));
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_READ, lastRoot, 2, two.data()));
        EXPECT_TRUE(std::all_of(two.begin(), two.end(), [](UCHAR c) { return c == 0x3C; }));
        fx_media_close(media());
    }));
    EXPECT_EQ(0x3C, sd_image_sector(image, 511)[0]);
}

// A console access: a thread of higher priority that takes the SD logic
// mutex at once and keeps it for `ticks`.
TX_THREAD* hold_logic_mutex(ULONG ticks)
{
    static TX_THREAD holder;
    static unsigned char stack[16384];
    static ULONG holdTicks;
    holdTicks = ticks;
    tx_thread_create(&holder, "console", [](ULONG_PTR) {
        tx_mutex_get(&g_FileSystem_SD.m_Card.logic_mutex, TX_WAIT_FOREVER);
        tx_thread_sleep(holdTicks);
        tx_mutex_put(&g_FileSystem_SD.m_Card.logic_mutex);
    }, 0, stack, sizeof stack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
    return &holder;
}

// A read that finds the logic busy waits for it over the driver's five
// tries of 100 ticks: a hold past the first try is no card error; only one
// past all five fails the read.
TEST_F(SdDriverTest, BusyLogicMutexIsTriedAgainThenGivesIoError)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    for (ULONG hold : {50u, 150u, 600u}) {
        SCOPED_TRACE(hold);
        ClearOutput();
        UINT status = 0xFF;
        ULONG waited = 0;
        ASSERT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            TX_THREAD* holder = hold_logic_mutex(hold);
            std::vector<UCHAR> buffer(512);
            ULONG start = tx_time_get();
            status = driver_request(FX_DRIVER_READ, 0, 1, buffer.data());
            waited = tx_time_get() - start;
            tx_thread_sleep(hold);
            tx_thread_delete(holder);
            fx_media_close(media());
        }));
        if (hold < 500) {
            EXPECT_EQ(FX_SUCCESS, status);
            EXPECT_GE(waited, hold);
            EXPECT_EQ(std::string::npos, Output().find("unable to get mutex")) << Output();
        } else {
            EXPECT_EQ(FX_IO_ERROR, status);
            EXPECT_EQ(500u, waited);
            EXPECT_NE(std::string::npos, Output().find("unable to get mutex read")) << Output();
        }
    }
}

// A console access holding the logic mutex while a file is written: a hold
// within the driver's five tries only delays the write; a longer one fails
// it with an I/O error, and the card stays consistent either way.
TEST_F(SdDriverTest, FileWriteWaitsForTheLogicMutex)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    auto data = sd_pattern(200000, 17);
    for (ULONG hold : {60u, 150u, 600u}) {
        SCOPED_TRACE(hold);
        ClearOutput();
        UINT written = 0xFF;
        ASSERT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            ASSERT_EQ(FX_SUCCESS, write_file("BASE.TXT", sd_pattern(100, 2)));
            fx_file_delete(media(), const_cast<CHAR*>("WAITED.BIN"));  // writes the card at once
            ASSERT_EQ(FX_SUCCESS, fx_media_flush(media()));
            TX_THREAD* holder = hold_logic_mutex(hold);
            FX_FILE f;
            ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("WAITED.BIN")));
            ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>("WAITED.BIN"), FX_OPEN_FOR_WRITE));
            written = fx_file_write(&f, data.data(), data.size());
            fx_file_close(&f);
            tx_thread_sleep(hold);
            tx_thread_delete(holder);
            if (written == FX_SUCCESS) {
                EXPECT_EQ(data, read_file("WAITED.BIN"));
            }
            EXPECT_EQ(FX_SUCCESS, fx_media_close(media()));
        }));
        if (hold < 500) {
            EXPECT_EQ(FX_SUCCESS, written);
        } else {
            EXPECT_EQ(FX_IO_ERROR, written);
            EXPECT_NE(std::string::npos, Output().find("unable to get mutex write")) << Output();
        }
        int rc = 0;
        std::string report = Fsck(image, 233, 1002263, &rc);
        EXPECT_EQ(0, rc) << report;
        board_sd_detach();
        Attach(image);
    }
}

TEST_F(SdDriverTest, ControllerReadsWhatMtoolsWrote)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    auto one = sd_pattern(3 * 1024 * 1024 + 17, 7), two = sd_pattern(999, 8);
    sd_write_file(m_Dir + "/one", one);
    sd_write_file(m_Dir + "/two", two);
    int rc = 0;
    std::string out = Mtools("mmd", image, 233, "'::Media Files'", &rc);
    ASSERT_EQ(0, rc) << out;
    out = Mtools("mcopy", image, 233, m_Dir + "/one '::Media Files/Big Video Clip.avi'", &rc);
    ASSERT_EQ(0, rc) << out;
    out = Mtools("mcopy", image, 233, m_Dir + "/two ::TWO.TXT", &rc);
    ASSERT_EQ(0, rc) << out;
    Attach(image);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(one, read_file("media files\\BIG VIDEO CLIP.AVI"));
        EXPECT_EQ(two, read_file("two.txt"));
        fx_media_close(media());
    }));
}

TEST_F(SdDriverTest, Fat32CardMountsAndStaysClean)
{
    std::string image = MkfsCard("fat32.img", 70000, "-F 32", 2048);
    Attach(image);
    auto data = sd_pattern(400000, 9);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(SD_FAT32, g_FileSystem_SD.m_Card.fat_type);
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("Sub Dir")));
        for (int i = 0; i < 20; ++i) {
            std::string name = "Sub Dir\\file number " + std::to_string(i) + ".dat";
            ASSERT_EQ(FX_SUCCESS, write_file(name.c_str(), std::vector<uint8_t>(data.begin(), data.begin() + 1000 * i)));
        }
        ASSERT_EQ(FX_SUCCESS, write_file("LARGE.DAT", data));
        EXPECT_EQ(data, read_file("LARGE.DAT"));
        fx_media_close(media());
    }));
    EXPECT_EQ(data, MRead(image, 2048, "LARGE.DAT"));
    int rc = 0;
    std::string report = Fsck(image, 2048, 70000 * 2, &rc);
    EXPECT_EQ(0, rc) << report;
}

TEST_F(SdDriverTest, RefusedCards)
{
    struct Case {
        const char* what;
        std::function<std::string()> make;
        const char* message;
        bool alone;  // the cause is the mount's one line (a refusal, no failure)
    };
    const Case cases[] = {
        {"FAT12", [&] { return MkfsCard("f12.img", 8192, "-F 12", 63); }, "Unsupported FAT, FAT12", false},
        {"no card", [] { return std::string(); }, "_fx_sd_card_driver: no sd card detected", false},
        {"0 sectors per cluster", [&] {
             std::string image = ShopCard(BOARD_SD_512MB, "zero.img");
             sd_run("printf '\\000' | dd of=" + image + " bs=1 seek=$((233*512+13)) conv=notrunc status=none");
             return image;
         }, "Unsupported FAT", false},
        // FAT32 of 1 GB in 512-byte clusters: both FATs take 15.8 MB of the
        // board's heap, past what the firmware can spare (made sparse).
        {"FAT window past the heap's spare", [&] {
             const std::string image = m_Dir + "/window.img";
             int rc = 0;
             const std::string out = sd_run("truncate -s 1025M " + image +
                                                " && echo 'start=2048, type=c' | sfdisk -q --no-reread " +
                                                image + " && mkfs.fat --offset 2048 -F 32 -s 1 " + image +
                                                " 1048576 >/dev/null",
                                            &rc);
             EXPECT_EQ(0, rc) << out;
             return image;
         }, "SD card not used: FAT window of 15.8 MB (512-byte clusters) would leave the firmware less "
            "than 14 MB of the board's 26 MB heap\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = c.make();
        Attach(image);
        ClearOutput();
        ASSERT_TRUE(Run([&] {
            EXPECT_EQ(1, g_FileSystem_SD.Init());
            EXPECT_FALSE(g_SystemManager.IsCardReady());
        }));
        // The cause in one line, once for the mount; the same for the
        // console's mount ("r8 -d sd open"), which names a failed open.
        for (const bool console : {false, true}) {
            SCOPED_TRACE(console ? "the console's open" : "the start's mount");
            if (console) {
                ClearOutput();
                ASSERT_TRUE(Run([&] { g_FileSystem_SD.DebugCommand("open", nullptr, nullptr); }));
            }
            const size_t at = Output().find(c.message);
            EXPECT_NE(std::string::npos, at) << Output();
            EXPECT_EQ(std::string::npos, Output().find(c.message, at + 1)) << Output();
            // A failure is followed by the driver's status (and the
            // console's open by its own); a refusal is not.
            const std::string out = Output();
            EXPECT_EQ(c.alone, out.find("fx_media_driver_status failed") == std::string::npos) << out;
            EXPECT_EQ(c.alone || !console, out.find("fx_media_open failed") == std::string::npos) << out;
            if (c.alone) {
                EXPECT_EQ(std::string::npos, Output().find("sd_card_cache_create failed")) << Output();
            }
        }
        board_sd_detach();
    }
    // After the refusals a good card mounts and works on the same service.
    Attach(ShopCard(BOARD_SD_512MB, "good.img"));
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(FX_SUCCESS, write_file("OK.TXT", sd_pattern(100, 1)));
        EXPECT_EQ(FX_SUCCESS, fx_media_close(media()));
    }));
}

TEST_F(SdDriverTest, LoopingChainEndsWithAnErrorNotAHang)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    auto data = sd_pattern(5 * 16384, 10);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ASSERT_EQ(FX_SUCCESS, write_file("LOOP.BIN", data));
        fx_media_close(media());
    }));
    // The file's third cluster points back at its second.
    std::vector<uint8_t> fat = sd_image_sector(image, 234);
    uint32_t first = 0;
    for (uint32_t c = 2; c < 256; ++c)
        if (fat[2 * c] | fat[2 * c + 1]) { first = c; break; }
    ASSERT_NE(0u, first);
    uint32_t third = first + 2;
    std::string patch = "printf '\\x" + std::string(1, "0123456789abcdef"[((first + 1) >> 4) & 15]) +
                        std::string(1, "0123456789abcdef"[(first + 1) & 15]) + "\\x00'";
    for (uint32_t fatCopy = 0; fatCopy < 2; ++fatCopy)
        sd_run(patch + " | dd of=" + image + " bs=1 seek=" + std::to_string((234 + fatCopy * 123) * 512 + 2 * third) +
               " conv=notrunc status=none");
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        UINT status = FX_SUCCESS;
        read_file("LOOP.BIN", &status);
        EXPECT_TRUE(status == FX_FILE_CORRUPT || status == FX_IO_ERROR) << status;
        fx_media_close(media());
    }));
}

// Little-endian 16-bit words put into an image at byte offsets.
void patch_words(const std::string& image, const std::vector<std::pair<uint64_t, uint16_t>>& words)
{
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& w : words) {
        f.seekp((std::streamoff)w.first);
        f.put((char)(w.second & 0xFF));
        f.put((char)(w.second >> 8));
    }
}

uint16_t le16_at(const std::vector<uint8_t>& v, size_t at) { return (uint16_t)(v[at] | (v[at + 1] << 8)); }

TEST_F(SdDriverTest, DamagedFilesGiveCorruptOrIoErrorWithoutAHang)
{
    // The shop card's 512 MB layout: FATs at 234 and 357, root at 480.
    const uint64_t fat1 = 234 * 512ull, fat2 = 357 * 512ull, root = 480 * 512ull;
    std::string good = ShopCard(BOARD_SD_512MB, "good.img");
    Attach(good);
    auto data = sd_pattern(3 * 16384 + 100, 15);  // four clusters
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ASSERT_EQ(FX_SUCCESS, write_file("DATA.BIN", data));
        fx_media_close(media());
    }));
    board_sd_detach();
    std::vector<uint8_t> dir = sd_image_sector(good, 480), fat = sd_image_sector(good, 234);
    size_t entry = 0;
    while (entry < 512 && memcmp(&dir[entry], "DATA    BIN", 11) != 0) entry += 32;
    ASSERT_LT(entry, 512u);
    uint16_t c1 = le16_at(dir, entry + 26), c2 = le16_at(fat, 2 * c1);
    ASSERT_GE(c2, 2);

    const struct {
        const char* what;
        std::vector<std::pair<uint64_t, uint16_t>> words;
    } cases[] = {
        {"link past the end", {{fat1 + 2 * c2, 0xFFF0}, {fat2 + 2 * c2, 0xFFF0}}},
        {"free cluster in the chain", {{fat1 + 2 * c2, 0}, {fat2 + 2 * c2, 0}}},
        {"first cluster past the end", {{root + entry + 26, 0xFFF0}}},
        {"size past the chain", {{root + entry + 30, 0x0010}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = m_Dir + "/damaged.img";
        sd_run("cp --sparse=always " + good + " " + image);
        patch_words(image, c.words);
        Attach(image);
        UINT status = FX_SUCCESS;
        ASSERT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            read_file("DATA.BIN", &status);
            // The rest of the card still serves.
            EXPECT_EQ(FX_SUCCESS, write_file("OTHER.TXT", data));
            EXPECT_EQ(data, read_file("OTHER.TXT"));
            fx_media_close(media());
        }, 20000));
        EXPECT_TRUE(status == FX_FILE_CORRUPT || status == FX_IO_ERROR) << status;
        board_sd_detach();
    }
}

// r7sim's board folder: the card image made by the board set-up, written by
// the controller, then a firmware restart (board restart and SD logic reset)
// while the logic still reads ahead for a file.  The card mounts again with
// everything on it and stays clean.
TEST_F(SdDriverTest, BoardFolderCardStaysConsistentAcrossARestart)
{
    board_config_set("sd_card", "1");
    board_config_set("sd_card_size", "512");
    ASSERT_EQ(0, board_sd_setup(m_Board.c_str()));
    const std::string image = m_Board + "/sdcard.img", flushed = m_Dir + "/flushed.img";
    auto big = sd_pattern(3 * 1024 * 1024 + 5, 31), small = sd_pattern(4000, 32);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("Logs")));
        ASSERT_EQ(FX_SUCCESS, write_file("Logs\\Run Log.txt", small));
        ASSERT_EQ(FX_SUCCESS, write_file("Big Content.bin", big));
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media()));
        sd_run("cp --sparse=always " + image + " " + flushed);
        FX_FILE f;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>("Big Content.bin"), FX_OPEN_FOR_READ));
        std::vector<uint8_t> head(100000);
        ULONG n = 0;
        ASSERT_EQ(FX_SUCCESS, fx_file_read(&f, head.data(), head.size(), &n));
        fx_file_close(&f);
        fx_media_close(media());
    }));
    // Nothing was left to write after the flush: the card at the restart is
    // the card right after the flush.
    EXPECT_EQ(std::set<uint64_t>{}, SparseChangedSectors(image, flushed));
    reg_write32(0xF030002C, 0);
    EXPECT_GT(reg_read32(0xF0300030), 0u);  // read-ahead data waiting in the FIFO

    board_restart();
    board_sd_reset();
    reg_write32(0xF030002C, 0);
    EXPECT_EQ(0u, reg_read32(0xF0300030));
    EXPECT_EQ(1, board_sd_present());
    g_FileSystem_SD.~CFileSystem_SD();
    new (&g_FileSystem_SD) CFileSystem_SD();
    g_IsrHooks.sdCardRxIsr = nullptr;
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(big, read_file("Big Content.bin"));
        EXPECT_EQ(small, read_file("logs\\run log.TXT"));
        ASSERT_EQ(FX_SUCCESS, write_file("Logs\\After Restart.txt", small));
        fx_media_close(media());
    }));
    int rc = 0;
    std::string report = Fsck(image, 233, 1002263, &rc);
    EXPECT_EQ(0, rc) << report;
    EXPECT_EQ(small, MRead(image, 233, "Logs/After Restart.txt"));
    EXPECT_EQ(big, MRead(image, 233, "Big Content.bin"));
}

// Writes carry the byte address in 32 bits: on an image larger than 4 GiB a
// sector past that limit cannot be addressed and is refused; it never lands
// on the sector its address wraps to.
TEST_F(SdDriverTest, SectorsPastTheByteAddressLimitAreRefused)
{
    std::string image = m_Dir + "/big.img";
    int rc = 0;
    std::string out = sd_run("truncate -s 4200M " + image + " && mkfs.fat -F 32 " + image, &rc);
    ASSERT_EQ(0, rc) << out;
    Attach(image);
    const ULONG limit = 0x800000;  // 4 GiB in sectors
    const std::vector<uint8_t> fat = sd_image_sector(image, 32);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        std::vector<UCHAR> data(1024, 0x5A);
        EXPECT_EQ(FX_IO_ERROR, driver_request(FX_DRIVER_WRITE, limit + 32, 2, data.data()));
        EXPECT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_WRITE, limit - 2, 2, data.data()));
        fx_media_close(media());
    }));
    EXPECT_EQ(fat, sd_image_sector(image, 32));  // where limit + 32 would have wrapped to
    EXPECT_EQ(0x5A, sd_image_sector(image, limit - 1)[0]);
}

// A card image cut short (its volume claims more sectors than the file
// holds): sectors past the end give I/O errors, quickly, and the rest of the
// card still serves.
TEST_F(SdDriverTest, TruncatedImageGivesIoErrorsPastItsEnd)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    sd_run("truncate -s 300M " + image);
    Attach(image);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ULONG past = 700000 - 233;
        std::vector<UCHAR> buffer(64 * 512, 0x11);
        EXPECT_EQ(FX_IO_ERROR, driver_request(FX_DRIVER_READ, past, 64, buffer.data()));
        EXPECT_EQ(FX_IO_ERROR, driver_request(FX_DRIVER_WRITE, past, 64, buffer.data()));
        auto data = sd_pattern(50000, 16);
        EXPECT_EQ(FX_SUCCESS, write_file("STILL.BIN", data));
        EXPECT_EQ(data, read_file("STILL.BIN"));
        fx_media_close(media());
    }, 20000));
    // No retries without end: generous, so that a loaded machine passes.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 60.0);
}

TEST_F(SdDriverTest, CrcErrorsAreRetriedAndPersistentOnesGiveIoError)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    auto data = sd_pattern(100000, 13);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        board_sd_fail_writes(1);
        EXPECT_EQ(FX_SUCCESS, write_file("RETRY.BIN", data));
        EXPECT_EQ(FX_SUCCESS, fx_media_flush(media()));
        ASSERT_EQ(FX_SUCCESS, fx_media_close(media()));
        ASSERT_EQ(FX_SUCCESS, g_FileSystem_SD.media_open());
        board_sd_fail_reads(1);
        EXPECT_EQ(data, read_file("RETRY.BIN"));
        // Every try fails: the file system sees an I/O error, and recovers after.
        ASSERT_EQ(FX_SUCCESS, fx_media_close(media()));
        ASSERT_EQ(FX_SUCCESS, g_FileSystem_SD.media_open());
        board_sd_fail_reads(1000);
        UINT status = FX_SUCCESS;
        read_file("RETRY.BIN", &status);
        EXPECT_EQ(FX_IO_ERROR, status);
        board_sd_fail_reads(0);
        EXPECT_EQ(data, read_file("RETRY.BIN"));
        fx_media_close(media());
    }));
    EXPECT_NE(std::string::npos, Output().find("sd_card_write_sector failed: data crc")) << Output();
    EXPECT_NE(std::string::npos, Output().find("sd_card_crc_check_read crc error")) << Output();
    EXPECT_NE(std::string::npos, Output().find("read error:")) << Output();
    EXPECT_EQ(data, MRead(image, 233, "RETRY.BIN"));
}

// Thousands of creates, writes, appends, overwrites, renames and deletes
// across folders, files up to several MB, with a log kept open for writing
// the whole time; fsck.fat judges a copy taken right after a flush (log still
// open) and the card at the end; everything reads back identical.
TEST_F(SdDriverTest, ChurnAcrossFoldersStaysClean)
{
    auto started = std::chrono::steady_clock::now();
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<uint8_t> log, logAtFlush;
    std::string flushed = m_Dir + "/flushed.img";
    const int operations = 2500;
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        const char* dirs[] = {"", "Alpha\\", "Alpha\\Beta Gamma\\", "Delta\\"};
        fx_directory_create(media(), const_cast<CHAR*>("Alpha"));
        fx_directory_create(media(), const_cast<CHAR*>("Alpha\\Beta Gamma"));
        fx_directory_create(media(), const_cast<CHAR*>("Delta"));
        FX_FILE logFile;
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("Run Log.txt")));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &logFile, const_cast<CHAR*>("Run Log.txt"), FX_OPEN_FOR_WRITE));
        uint32_t x = 12345;
        auto next = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
        auto size = [&]() -> size_t {
            uint32_t r = next() % 100;
            if (r < 2) return 1000000 + next() % 4000000;
            return r < 35 ? next() % 600000 : next() % 5000;
        };
        for (int op = 0; op < operations; ++op) {
            uint32_t r = next();
            std::string name = std::string(dirs[r % 4]) + "File " + std::to_string(next() % 40) + ".dat";
            auto it = files.find(name);
            switch (next() % 6) {
            case 0:
            case 1: {
                files[name] = sd_pattern(size(), next());
                ASSERT_EQ(FX_SUCCESS, write_file(name.c_str(), files[name])) << name;
                break;
            }
            case 2:
                if (it != files.end()) {
                    ASSERT_EQ(FX_SUCCESS, fx_file_delete(media(), const_cast<CHAR*>(name.c_str())));
                    files.erase(it);
                }
                break;
            case 3: {
                std::string to = std::string(dirs[next() % 4]) + "Renamed " + std::to_string(next() % 30) + ".bin";
                if (it != files.end() && files.count(to) == 0) {
                    ASSERT_EQ(FX_SUCCESS, fx_file_rename(media(), const_cast<CHAR*>(name.c_str()),
                                                         const_cast<CHAR*>(to.c_str())));
                    files[to] = it->second;
                    files.erase(name);
                }
                break;
            }
            case 4:
            case 5:
                if (it != files.end()) {  // append, or overwrite from a point inside
                    std::vector<uint8_t>& data = it->second;
                    ULONG at = (next() % 2 || data.empty()) ? (ULONG)data.size() : next() % (ULONG)data.size();
                    std::vector<uint8_t> more = sd_pattern(next() % 3 ? next() % 20000 : next() % 300000, next());
                    FX_FILE f;
                    ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>(name.c_str()), FX_OPEN_FOR_WRITE));
                    ASSERT_EQ(FX_SUCCESS, fx_file_seek(&f, at));
                    if (!more.empty()) {
                        ASSERT_EQ(FX_SUCCESS, fx_file_write(&f, more.data(), more.size())) << name;
                    }
                    ASSERT_EQ(FX_SUCCESS, fx_file_close(&f));
                    if (data.size() < at + more.size()) data.resize(at + more.size());
                    std::copy(more.begin(), more.end(), data.begin() + at);
                }
                break;
            }
            std::string line = "operation " + std::to_string(op) + "\r\n";
            ASSERT_EQ(FX_SUCCESS, fx_file_write(&logFile, const_cast<char*>(line.data()), line.size()));
            log.insert(log.end(), line.begin(), line.end());
            if (op == operations / 2) {
                ASSERT_EQ(FX_SUCCESS, fx_media_flush(media()));
                sd_run("cp --sparse=always " + image + " " + flushed);
                logAtFlush = log;
            }
        }
        ASSERT_EQ(FX_SUCCESS, fx_file_close(&logFile));
        files["Run Log.txt"] = log;
        for (const auto& f : files) EXPECT_EQ(f.second, read_file(f.first.c_str())) << f.first;
        ASSERT_EQ(FX_SUCCESS, fx_media_close(media()));
    }, 2000000));
    int rc = 0;
    std::string report = Fsck(flushed, 233, 1002263, &rc);
    EXPECT_EQ(0, rc) << report;
    EXPECT_EQ(logAtFlush, MRead(flushed, 233, "Run Log.txt"));
    report = Fsck(image, 233, 1002263, &rc);
    EXPECT_EQ(0, rc) << report;
    int checked = 0;
    for (const auto& f : files) {
        if (checked++ % 5) continue;  // a sample through mtools
        std::string path = f.first;
        for (char& c : path)
            if (c == '\\') c = '/';
        EXPECT_EQ(f.second, MRead(image, 233, path)) << path;
    }
    // Speed is the card benchmark's business (bench/); here it is only reported.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("card churn: %d operations, %zu files, %.1f s\n", operations, files.size(), seconds);
}

TEST_F(SdDriverTest, ReadsAskedAcrossAStaleChainGetTheSectorsAsked)
{
    // The FAT layer may know a newer chain than the driver cache holds (its
    // own FAT changes not written yet): a contiguous request must still get
    // the sectors it names, never the data of the older chain.
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    const size_t cluster = 32 * 512;
    auto data = sd_pattern(4 * cluster, 14);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ASSERT_EQ(FX_SUCCESS, write_file("C.BIN", data));
        ASSERT_EQ(FX_SUCCESS, fx_media_close(media()));
        ASSERT_EQ(FX_SUCCESS, g_FileSystem_SD.media_open());
        FX_FILE f;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>("C.BIN"), FX_OPEN_FOR_READ));
        ULONG first = f.fx_file_first_cluster;
        fx_file_close(&f);
        ULONG D = media()->fx_media_data_sector_start;
        std::vector<UCHAR> fat(512), stale;
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_READ, 1, 1, fat.data()));
        stale = fat;
        stale[2 * first] = (UCHAR)(first + 7);  // the cache now says: first -> first + 7
        stale[2 * first + 1] = 0;
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_WRITE, 1, 1, stale.data()));
        std::vector<UCHAR> got(2 * cluster);
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_READ, D + (first - 2) * 32, 64, got.data()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        got.resize(cluster);
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_READ, D + first * 32, 32, got.data()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 2 * cluster));
        ASSERT_EQ(FX_SUCCESS, driver_request(FX_DRIVER_WRITE, 1, 1, fat.data()));
        fx_media_close(media());
    }));
}

}  // namespace

// A file closed in a folder while another writer goes on: the folder's
// sector, given up by the file system's cache, reaches the card; the FAT
// entries it names must be there before it, not only in the driver's cache.
TEST_F(SdDriverTest, ACutWhileTheCacheGivesUpAFolderSectorLeavesNoEntryOnAFreeCluster)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    const std::string cut = m_Dir + "/cut.img";
    auto small = sd_pattern(162, 7), piece = sd_pattern(100, 8);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("Logs")));
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media()));
        ASSERT_EQ(FX_SUCCESS, write_file("Logs\\ErrorLog.xml", small));
        FX_FILE f;
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("Logs\\Big.bin")));
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>("Logs\\Big.bin"), FX_OPEN_FOR_WRITE));
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(FX_SUCCESS, fx_file_write(&f, piece.data(), 100));
        // The cut: the card as the driver last wrote it.
        sd_run("cp --sparse=always " + image + " " + cut);
        fx_file_close(&f);
        fx_media_close(media());
    }));
    int rc = 0;
    std::string report = Fsck(cut, 233, 1002263, &rc);
    EXPECT_EQ(std::string::npos, report.find("free cluster")) << report;
}
