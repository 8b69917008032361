// Damaged cards: broken chains, impossible geometry, sizes the chain cannot
// hold and failing sectors end with "corrupt" (8) or an I/O error (0x90),
// never with a hang or a crash.  Random damage is survived as well.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "FatImage.h"
#include "FsTestSupport.h"

namespace
{
CHAR *S(const char *text) { return const_cast<CHAR *>(text); }

// Geometry of a FAT16 volume image, read from its boot sector.
struct Geometry
{
    uint32_t bps, spc, fatStart, fatSectors, fats, rootStart, rootSectors, dataStart;

    explicit Geometry(const std::vector<uint8_t> &v)
    {
        bps = v[11] | (v[12] << 8);
        spc = v[13];
        fatStart = v[14] | (v[15] << 8);
        fats = v[16];
        uint32_t rootEntries = v[17] | (v[18] << 8);
        fatSectors = v[22] | (v[23] << 8);
        rootStart = fatStart + fats * fatSectors;
        rootSectors = rootEntries * 32 / bps;
        dataStart = rootStart + rootSectors;
    }
    size_t Fat(uint32_t copy, uint32_t cluster) const
    {
        return static_cast<size_t>(fatStart + copy * fatSectors) * bps + cluster * 2;
    }
    size_t Data(uint32_t cluster) const
    {
        return static_cast<size_t>(dataStart + (cluster - 2) * spc) * bps;
    }
};

void set_fat(std::vector<uint8_t> &v, const Geometry &g, uint32_t cluster, uint32_t value)
{
    for (uint32_t copy = 0; copy < g.fats; ++copy)
    {
        v[g.Fat(copy, cluster)] = static_cast<uint8_t>(value);
        v[g.Fat(copy, cluster) + 1] = static_cast<uint8_t>(value >> 8);
    }
}

uint32_t get_fat(const std::vector<uint8_t> &v, const Geometry &g, uint32_t cluster)
{
    return v[g.Fat(0, cluster)] | (v[g.Fat(0, cluster) + 1] << 8);
}

// The root entry with the 11-character short name given.
size_t root_entry(const std::vector<uint8_t> &v, const Geometry &g, const char *shortName)
{
    for (size_t at = static_cast<size_t>(g.rootStart) * g.bps;
         at < static_cast<size_t>(g.dataStart) * g.bps; at += 32)
        if (std::memcmp(&v[at], shortName, 11) == 0)
            return at;
    return 0;
}

uint32_t first_cluster(const std::vector<uint8_t> &v, size_t entry)
{
    return v[entry + 26] | (v[entry + 27] << 8);
}
}

class FsCorruptTest : public FsTest
{
protected:
    // A FAT16 volume with DATA.BIN (three clusters and a bit) and the folder
    // BIG holding enough entries to need several clusters.
    void SetUp() override
    {
        FsTest::SetUp();
        m_Image = MakeImage("card.img", 8192, "-F 16 -s 2");
        fs_write_file(m_Dir + "/DATA.BIN", fs_pattern(3 * 1024 + 100, 1));
        fs_run("mkdir '" + m_Dir + "/BIG'");
        for (int i = 0; i < 40; ++i)
            fs_write_file(m_Dir + "/BIG/file number " + std::to_string(i) + ".bin", fs_pattern(3000, i));
        std::string cmd = "mcopy -s -i '" + m_Image + "' '" + m_Dir + "/DATA.BIN' '" + m_Dir + "/BIG' ::/";
        int rc;
        std::string out = fs_run(cmd, &rc);
        ASSERT_EQ(0, rc) << out;
        m_Bytes = fs_read_file(m_Image);
    }
    void Save() { fs_write_file(m_Image, m_Bytes); }
    UINT OpenData()
    {
        FX_FILE file;
        UINT status = fx_file_open(&m_Media, &file, S("DATA.BIN"), FX_OPEN_FOR_READ);
        if (status == FX_SUCCESS)
            fx_file_close(&file);
        return status;
    }
    UINT ListBig()
    {
        FX_LOCAL_PATH path;
        UINT status = fx_directory_local_path_set(&m_Media, &path, S("\\BIG"));
        CHAR name[FX_MAX_LONG_NAME_LEN];
        UINT attr, y, mo, d, h, mi, s;
        ULONG size;
        int count = 0;
        if (status == FX_SUCCESS)
            status = fx_directory_first_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
        while (status == FX_SUCCESS && ++count < 100000)
            status = fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
        fx_directory_local_path_clear(&m_Media);
        return status;
    }
    std::string m_Image;
    std::vector<uint8_t> m_Bytes;
};

TEST_F(FsCorruptTest, BrokenChainsAndSizesAreCorrupt)
{
    Geometry g(m_Bytes);
    size_t data = root_entry(m_Bytes, g, "DATA    BIN");
    ASSERT_NE(0u, data);
    uint32_t c1 = first_cluster(m_Bytes, data);
    uint32_t c2 = get_fat(m_Bytes, g, c1);
    uint32_t c3 = get_fat(m_Bytes, g, c2);
    const std::vector<uint8_t> good = m_Bytes;

    struct Damage
    {
        const char *what;
        void (*apply)(std::vector<uint8_t> &, const Geometry &, size_t, uint32_t, uint32_t, uint32_t);
    } damages[] = {
        {"looping chain", [](std::vector<uint8_t> &v, const Geometry &g, size_t, uint32_t a, uint32_t, uint32_t c) { set_fat(v, g, c, a); }},
        {"link past the end", [](std::vector<uint8_t> &v, const Geometry &g, size_t, uint32_t, uint32_t b, uint32_t) { set_fat(v, g, b, 0xFFF0); }},
        {"free cluster in the chain", [](std::vector<uint8_t> &v, const Geometry &g, size_t, uint32_t, uint32_t b, uint32_t) { set_fat(v, g, b, 0); }},
        {"first cluster past the end", [](std::vector<uint8_t> &v, const Geometry &, size_t e, uint32_t, uint32_t, uint32_t) { v[e + 26] = 0xF0; v[e + 27] = 0xFF; }},
        {"size past the chain", [](std::vector<uint8_t> &v, const Geometry &, size_t e, uint32_t, uint32_t, uint32_t) { v[e + 30] = 0x10; }},
        {"size without a chain", [](std::vector<uint8_t> &v, const Geometry &, size_t e, uint32_t, uint32_t, uint32_t) { v[e + 26] = 0; v[e + 27] = 0; }},
    };
    for (const Damage &d : damages)
    {
        SCOPED_TRACE(d.what);
        m_Bytes = good;
        d.apply(m_Bytes, g, data, c1, c2, c3);
        Save();
        ASSERT_EQ(FX_SUCCESS, Open(m_Image));
        EXPECT_EQ(FX_FILE_CORRUPT, OpenData());
        // The rest of the card stays usable, and the damaged file can go.
        EXPECT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S("NEW.TXT")));
        EXPECT_EQ(FX_SUCCESS, fx_file_delete(&m_Media, S("DATA.BIN")));
        Close();
    }
}

TEST_F(FsCorruptTest, LoopingDirectoryChainEndsTheWalk)
{
    Geometry g(m_Bytes);
    size_t big = root_entry(m_Bytes, g, "BIG        ");
    ASSERT_NE(0u, big);
    uint32_t first = first_cluster(m_Bytes, big);
    uint32_t last = first, steps = 0;
    while (get_fat(m_Bytes, g, last) < 0xFFF8 && ++steps < 100)
        last = get_fat(m_Bytes, g, last);
    ASSERT_NE(first, last) << "the folder should span several clusters";
    // The last cluster holds the end-of-entries mark; fill it with used
    // entries so the walk must follow the chain, then loop it.
    for (size_t at = g.Data(last); at < g.Data(last) + g.spc * g.bps; at += 32)
        if (m_Bytes[at] == 0)
        {
            std::memcpy(&m_Bytes[at], "FILLER  BIN", 11);
            m_Bytes[at + 11] = 0x20;
        }
    set_fat(m_Bytes, g, last, first);
    Save();
    ASSERT_EQ(FX_SUCCESS, Open(m_Image));
    EXPECT_EQ(FX_FILE_CORRUPT, ListBig());
    UINT status = fx_file_create(&m_Media, S("\\BIG\\one more.txt"));
    EXPECT_TRUE(status == FX_FILE_CORRUPT) << status;
    FX_FILE file;
    EXPECT_EQ(FX_FILE_CORRUPT, fx_file_open(&m_Media, &file, S("BIG\\missing.bin"), FX_OPEN_FOR_READ));
    Close();
}

TEST_F(FsCorruptTest, ImpossibleBootSectorsAreRefused)
{
    const std::vector<uint8_t> good = m_Bytes;
    struct Case
    {
        size_t at;
        uint8_t value;
        UINT expected;
    } cases[] = {
        {13, 0, FX_FILE_CORRUPT},      // 0 sectors per cluster
        {13, 3, FX_FILE_CORRUPT},      // not a power of two
        {16, 0, FX_FILE_CORRUPT},      // no FAT
        {22, 0, FX_FILE_CORRUPT},      // FAT of 0 sectors (and no FAT32 size)
        {12, 0, FX_FILE_CORRUPT},      // 0 bytes per sector
        {510, 0, FX_MEDIA_INVALID},    // no boot signature
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.at);
        m_Bytes = good;
        m_Bytes[c.at] = c.value;
        if (c.at == 22)
            m_Bytes[23] = 0;
        Save();
        EXPECT_EQ(c.expected, Open(m_Image));
        if (m_bOpen)
            Close();
        else
            EXPECT_EQ(FX_DRIVER_UNINIT, m_pDriver->trail.back());
    }
}

TEST_F(FsCorruptTest, FailingSectorsGiveIoErrors)
{
    Geometry g(m_Bytes);
    uint32_t c1 = first_cluster(m_Bytes, root_entry(m_Bytes, g, "DATA    BIN"));
    ASSERT_EQ(FX_SUCCESS, Open(m_Image));
    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("DATA.BIN"), FX_OPEN_FOR_READ));
    m_pDriver->failSector = g.dataStart + (c1 - 2) * g.spc + 1;
    std::vector<uint8_t> buffer(4000);
    ULONG got;
    EXPECT_EQ(FX_IO_ERROR, fx_file_read(&file, buffer.data(), 4000, &got));
    EXPECT_LT(got, 4000u);
    fx_file_close(&file);

    // A FAT that cannot be read: nothing that needs it succeeds.
    m_pDriver->failSector = g.fatStart + 1;
    std::vector<uint8_t> data = fs_pattern(300000, 2);
    ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S("LARGE.BIN")));
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("LARGE.BIN"), FX_OPEN_FOR_WRITE));
    EXPECT_EQ(FX_IO_ERROR, fx_file_write(&file, data.data(), static_cast<ULONG>(data.size())));
    fx_file_close(&file);
    m_pDriver->failSector = 0xFFFFFFFF;
    Close();
    // Boot read failing: the open fails and the driver is released.
    FsImageDriver *driver = new FsImageDriver(m_Image);
    driver->failSector = 0;
    m_pDriver.reset(driver);
    EXPECT_EQ(FX_IO_ERROR, fx_media_open(&m_Media, S("SD CARD"), FsImageDriver::Entry, driver,
                                         m_Memory.data(), static_cast<ULONG>(m_Memory.size())));
    EXPECT_EQ((std::vector<UINT>{FX_DRIVER_INIT, FX_DRIVER_BOOT_READ, FX_DRIVER_UNINIT}), driver->trail);
    EXPECT_EQ(FX_MEDIA_NOT_OPEN, fx_media_flush(&m_Media));
}

// A write that fails part way leaves the file's chain matching its size:
// what it allocated past the data it got down goes back to the free space.
TEST_F(FsCorruptTest, FailedWritesGiveBackWhatTheyAllocated)
{
    Geometry g(m_Bytes);
    uint32_t free = 2;
    while (get_fat(m_Bytes, g, free) != 0)
        ++free;
    const uint32_t bpc = g.spc * g.bps;
    std::vector<uint8_t> data = fs_pattern(12 * bpc, 3);
    ASSERT_EQ(FX_SUCCESS, Open(m_Image));
    ULONG before = 0, after = 0;
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &before));
    // The sixth cluster of the new file fails: the one write gets nothing
    // down, then an append after two good clusters keeps those two.
    m_pDriver->failSector = g.dataStart + (free - 2 + 5) * g.spc;
    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S("ONE.BIN")));
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("ONE.BIN"), FX_OPEN_FOR_WRITE));
    EXPECT_EQ(FX_IO_ERROR, fx_file_write(&file, data.data(), static_cast<ULONG>(data.size())));
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &after));
    EXPECT_EQ(before, after);
    ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S("TWO.BIN")));
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("TWO.BIN"), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(FX_SUCCESS, fx_file_write(&file, data.data(), 2 * bpc));
    EXPECT_EQ(FX_IO_ERROR, fx_file_write(&file, data.data() + 2 * bpc, 10 * bpc));
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));
    m_pDriver->failSector = 0xFFFFFFFF;
    Close();
    EXPECT_EQ("", Fsck(m_Image));
    EXPECT_TRUE(MRead(m_Image, "/ONE.BIN").empty());
    std::vector<uint8_t> two = MRead(m_Image, "/TWO.BIN");
    EXPECT_GE(two.size(), 2u * bpc);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), data.begin()));
}

namespace
{
int g_progressCalls = 0;
void count_progress() { ++g_progressCalls; }
}

// What power cuts leave in the FAT (a chain no entry names, a file's chain
// past its size, FAT copies that differ, a rename cut between its two
// entries: both on one chain) is put right over the whole volume: fsck.fat
// then finds nothing but the rename's second name, every file reads as
// before, and a second pass finds nothing to do.
TEST_F(FsCorruptTest, ClustersNoEntryReachesAreFreed)
{
    Geometry g(m_Bytes);
    size_t data = root_entry(m_Bytes, g, "DATA    BIN");
    ASSERT_NE(0u, data);
    uint32_t last = first_cluster(m_Bytes, data);
    while (get_fat(m_Bytes, g, last) < 0xFFF8)
        last = get_fat(m_Bytes, g, last);
    // Free clusters near the end of the volume.
    const uint32_t total = static_cast<uint32_t>((m_Bytes.size() / g.bps - g.dataStart) / g.spc);
    const uint32_t lost1 = total - 2, lost2 = total - 1, past = total, other = total + 1;
    for (uint32_t c : {lost1, lost2, past, other})
        ASSERT_EQ(0u, get_fat(m_Bytes, g, c)) << c;
    set_fat(m_Bytes, g, lost1, lost2);
    set_fat(m_Bytes, g, lost2, 0xFFFF);
    set_fat(m_Bytes, g, last, past);
    set_fat(m_Bytes, g, past, 0xFFFF);
    m_Bytes[g.Fat(1, other)] = 0xFF;  // the second copy only
    m_Bytes[g.Fat(1, other) + 1] = 0xFF;
    size_t renamed = root_entry(m_Bytes, g, std::string(11, '\0').c_str());
    ASSERT_NE(0u, renamed);
    std::memcpy(&m_Bytes[renamed], &m_Bytes[data], 32);
    std::memcpy(&m_Bytes[renamed], "RENAMED BIN", 11);
    Save();
    ASSERT_NE("", Fsck(m_Image));

    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(m_Image));
    ULONG freed = 0;
    g_progressCalls = 0;
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed, count_progress));
    EXPECT_EQ(3u, freed);
    EXPECT_LT(0, g_progressCalls);
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed));
    EXPECT_EQ(0u, freed);
    Close();
    const std::string report = Fsck(m_Image);
    EXPECT_EQ(std::string::npos, report.find("Reclaimed")) << report;
    EXPECT_EQ(std::string::npos, report.find("differ")) << report;
    EXPECT_NE(std::string::npos, report.find("/RENAMED.BIN")) << report;
    EXPECT_EQ(fs_pattern(3 * 1024 + 100, 1), MRead(m_Image, "/RENAMED.BIN"));
    EXPECT_EQ(fs_pattern(3 * 1024 + 100, 1), MRead(m_Image, "/DATA.BIN"));
    for (int i : {0, 39})
        EXPECT_EQ(fs_pattern(3000, i), MRead(m_Image, "/BIG/file number " + std::to_string(i) + ".bin"));
}

// A cut between the sectors of an entry being added leaves its long name
// without its short entry: the start's reclaim drops those pieces, as
// fsck.fat does, and every other entry keeps its name.  Made here by hand:
// the short entry of one of BIG's files marked deleted, its pieces left.
TEST_F(FsCorruptTest, LongNamePiecesNoEntryOwnsAreDropped)
{
    Geometry g(m_Bytes);
    const size_t big = root_entry(m_Bytes, g, "BIG        ");
    ASSERT_NE(0u, big);
    static const int kChars[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::string name;
    bool cut = false;
    for (uint32_t cluster = first_cluster(m_Bytes, big); cluster >= 2 && cluster < 0xFFF8 && !cut;
         cluster = get_fat(m_Bytes, g, cluster))
    {
        for (size_t at = g.Data(cluster); at < g.Data(cluster) + g.spc * g.bps && !cut; at += 32)
        {
            uint8_t *e = &m_Bytes[at];
            if (e[11] == 0x0F && e[0] != 0xE5)
            {
                // The pieces come last first.
                std::string piece;
                for (int offset : kChars)
                    if (e[offset] && e[offset] != 0xFF)
                        piece += static_cast<char>(e[offset]);
                name = (e[0] & 0x40) ? piece : piece + name;
                continue;
            }
            if (name == "file number 7.bin")
            {
                e[0] = 0xE5;
                cut = true;
            }
            name.clear();
        }
    }
    ASSERT_TRUE(cut);
    Save();
    ASSERT_NE(std::string::npos, Fsck(m_Image).find("Orphaned long file name part"));

    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(m_Image));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, nullptr));
    Close();
    EXPECT_EQ("", Fsck(m_Image));
    for (int i : {0, 6, 8, 39})
        EXPECT_EQ(fs_pattern(3000, i), MRead(m_Image, "/BIG/file number " + std::to_string(i) + ".bin"));
    EXPECT_EQ(fs_pattern(3 * 1024 + 100, 1), MRead(m_Image, "/DATA.BIN"));
}

// On FAT16 the high half of an entry's first cluster is not part of it
// (other writers keep other things there): the file reads as mtools reads
// it, and the start's repair holds its chain rather than freeing it.
TEST_F(FsCorruptTest, TheHighHalfOfTheFirstClusterCountsOnFat32Only)
{
    Geometry g(m_Bytes);
    const size_t data = root_entry(m_Bytes, g, "DATA    BIN");
    ASSERT_NE(0u, data);
    m_Bytes[data + 20] = 0x34;
    m_Bytes[data + 21] = 0x12;
    Save();
    const std::vector<uint8_t> expected = fs_pattern(3 * 1024 + 100, 1);
    ASSERT_EQ(expected, MRead(m_Image, "/DATA.BIN"));

    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(m_Image));
    ULONG freed = 0;
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed));
    EXPECT_EQ(0u, freed);
    FX_FILE file;
    std::vector<uint8_t> back(expected.size() + 10);
    ULONG got = 0;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("DATA.BIN"), FX_OPEN_FOR_READ));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_file_read(&file, back.data(), static_cast<ULONG>(back.size()), &got));
    fx_file_close(&file);
    back.resize(got);
    EXPECT_EQ(expected, back);
    Close();
    EXPECT_EQ(expected, MRead(m_Image, "/DATA.BIN"));
}

// Random damage to the FAT and directory areas of a small FAT12 card: every
// service answers with a status; nothing crashes or loops.
TEST_F(FsTest, RandomDamageIsSurvived)
{
    std::string image = MakeImage("fuzz.img", 360, "-F 12");
    fs_write_file(m_Dir + "/f.bin", fs_pattern(5000, 3));
    std::string cmd = "mmd -i '" + image + "' ::/A ::/A/B";
    for (const char *name : {"::/one.bin", "::/A/two long name.bin", "::/A/B/three.bin", "::/A/B/FOUR.BIN"})
        cmd += std::string(" && mcopy -i '") + image + "' '" + m_Dir + "/f.bin' '" + name + "'";
    int rc;
    ASSERT_EQ(0, (fs_run(cmd, &rc), rc));
    const std::vector<uint8_t> good = fs_read_file(image);
    Geometry g(good);
    size_t areaEnd = static_cast<size_t>(g.dataStart + 12 * g.spc) * g.bps;

    std::mt19937 random(12345);
    for (int round = 0; round < 150; ++round)
    {
        std::vector<uint8_t> bytes = good;
        int flips = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < flips; ++i)
        {
            size_t at = g.bps + random() % (areaEnd - g.bps);   // the boot sector stays
            bytes[at] = static_cast<uint8_t>(random());
        }
        fs_write_file(image, bytes);
        if (Open(image) != FX_SUCCESS)
            continue;
        // Walk two levels, read every file, then change something.
        const char *folders[] = {"\\", "\\A", "\\A\\B"};
        for (const char *folder : folders)
        {
            FX_LOCAL_PATH path;
            if (fx_directory_local_path_set(&m_Media, &path, S(folder)) != FX_SUCCESS)
                continue;
            CHAR name[FX_MAX_LONG_NAME_LEN];
            UINT attr, y, mo, d, h, mi, s;
            ULONG size;
            UINT status = fx_directory_first_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
            for (int n = 0; status == FX_SUCCESS && n < 5000; ++n)
            {
                if (!(attr & FX_DIRECTORY))
                {
                    FX_FILE file;
                    if (fx_file_open(&m_Media, &file, name, FX_OPEN_FOR_READ) == FX_SUCCESS)
                    {
                        std::vector<uint8_t> buffer(8192);
                        ULONG got;
                        for (int k = 0; k < 64 && fx_file_read(&file, buffer.data(), 8192, &got) == FX_SUCCESS; ++k)
                        {
                        }
                        fx_file_close(&file);
                    }
                }
                status = fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
            }
            fx_file_create(&m_Media, S("new file.txt"));
            fx_file_delete(&m_Media, S("one.bin"));
            fx_directory_create(&m_Media, S("C"));
        }
        fx_directory_local_path_clear(&m_Media);
        fx_media_close(&m_Media);
        m_bOpen = false;
    }
}

// Power cuts while the cache gives up sectors: a long write in small pieces
// keeps its FAT sector in use while other sectors go cold; the cut is the
// card as it is then, judged after the start's reclaim.
class FsCutTest : public FsTest
{
protected:
    void WriteSmall(const char *name)
    {
        FX_FILE file;
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S(name)));
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S(name), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(m_Small.data()), 162));
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    }
    // The long write, the cut taken before it ends; `image` is closed after.
    std::string CutDuringALongWrite(const std::string &image, const char *name)
    {
        const std::vector<uint8_t> piece = fs_pattern(100, 8);
        FX_FILE file;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S(name)));
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S(name), FX_OPEN_FOR_WRITE));
        for (int i = 0; i < 3000; ++i)
            EXPECT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(piece.data()), 100));
        const std::string cut = m_Dir + "/cut.img";
        fs_write_file(cut, fs_read_file(image));
        fx_file_close(&file);
        Close();
        return cut;
    }
    void ExpectCleanAfterReclaim(const std::string &cut)
    {
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(cut));
        ULONG freed = 0;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed));
        Close();
        EXPECT_EQ("", Fsck(cut));
    }
    const std::vector<uint8_t> m_Small = fs_pattern(162, 7);
};

// A small file written and closed, then a long write in small pieces by
// another writer before anyone flushes: the sectors the cache gives up on the
// way must reach the card in the flush's order, so that a power cut at that
// moment, followed by the start's reclaim, leaves a card fsck.fat finds clean
// and no entry naming a cluster the FAT holds free.
TEST_F(FsCutTest, ACutWhileTheCacheGivesUpSectorsLeavesNoEntryOnAFreeCluster)
{
    const std::string image = MakeImage("card.img", 8192, "-F 16 -s 2");
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    WriteSmall("SMALL.TXT");
    const std::string cut = CutDuringALongWrite(image, "BIG.BIN");
    ExpectCleanAfterReclaim(cut);
    const std::string listing = fs_run("mdir -b -i '" + cut + "' ::/");
    if (listing.find("SMALL.TXT") != std::string::npos)
    {
        EXPECT_EQ(m_Small, MRead(cut, "/SMALL.TXT"));
    }
}

// A deleted file's cluster taken by a new folder: the folder's first sector,
// still held in the cache from the file's last write, names the folder's
// files from then on and must leave the cache in the flush's order like any
// directory sector.
TEST_F(FsCutTest, AFolderOnAFormerFilesClusterLeavesNoEntryOnAFreeCluster)
{
    const std::string image = MakeImage("card.img", 8192, "-F 16 -s 2");
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    WriteSmall("OLD.TXT");
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("OLD.TXT")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(&m_Media, S("LOGS")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
    WriteSmall("LOGS\\SMALL.TXT");
    ExpectCleanAfterReclaim(CutDuringALongWrite(image, "LOGS\\BIG.BIN"));
}

// A folder removed: its entry leaves the card before its cluster is free
// there, whatever the cache writes next (here a read of file data, which
// sends the FAT to the driver first).
TEST_F(FsTest, AFolderRemovedLeavesNoEntryOnAFreeCluster)
{
    const std::string image = MakeImage("card.img", 8192, "-F 16 -s 2");
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    const std::vector<uint8_t> data = fs_pattern(4096, 3);
    FX_FILE file;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("DATA.BIN")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("DATA.BIN"), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(data.data()), 4096));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(&m_Media, S("OLD")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_delete(&m_Media, S("OLD")));
    std::vector<uint8_t> back(4096);
    ULONG got = 0;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("DATA.BIN"), FX_OPEN_FOR_READ));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_read(&file, back.data(), 4096, &got));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    const std::string cut = m_Dir + "/cut.img";
    fs_write_file(cut, fs_read_file(image));
    Close();
    EXPECT_EQ("", Fsck(cut));
}

// A delete's entry reaches the card before its chain is freed.  A FAT32
// card whose information sector cannot be read still takes the removal
// (the free-cluster summary is a hint) and the chain is freed for new data;
// where the removal itself cannot be written, the delete answers the
// failure and nothing is freed.
TEST_F(FsTest, ADeleteFreesNothingBeforeItsEntryIsOnTheCard)
{
    const std::string image = MakeImage("card.img", 34000, "-F 32 -s 1");
    const std::vector<uint8_t> old = fs_pattern(3 * 512 + 100, 41);
    fs_write_file(m_Dir + "/X.BIN", old);
    int rc;
    const std::string out = fs_run("mcopy -i '" + image + "' '" + m_Dir + "/X.BIN' ::/", &rc);
    ASSERT_EQ(0, rc) << out;
    std::vector<uint32_t> chain;
    uint32_t rootSector = 0;
    {
        CFatImage card(image);
        CFatImage::Entry x;
        ASSERT_TRUE(card.Find("X.BIN", &x));
        chain = card.ChainOf(x);
        rootSector = static_cast<uint32_t>(card.Data(card.Geo().rootCluster) / card.Geo().bytesPerSector);
    }
    ASSERT_EQ(4u, chain.size());

    // The information sector (sector 1) fails every read from the mount on.
    m_pDriver.reset(new FsImageDriver(image));
    m_pDriver->failReads = {1};
    ASSERT_EQ(UINT(FX_SUCCESS), fx_media_open(&m_Media, S("SD CARD"), FsImageDriver::Entry, m_pDriver.get(),
                                              m_Memory.data(), static_cast<ULONG>(m_Memory.size())));
    m_bOpen = true;
    fx_media_lost_clusters_free(&m_Media, nullptr);
    ASSERT_EQ(FX_CARD_SOUND, m_Media.fx_media_card_state);
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("X.BIN")));
    {
        CFatImage card(image);
        CFatImage::Entry x;
        EXPECT_FALSE(card.Find("X.BIN", &x)) << "the delete answered 0 with its entry still on the card";
    }
    const std::vector<uint8_t> data = fs_pattern(4 * 512, 42);
    FX_FILE file;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("NEW.BIN")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("NEW.BIN"), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(data.data()), 4 * 512));
    fx_file_close(&file);
    fx_media_flush(&m_Media);
    m_pDriver->failReads.clear();
    Close();
    EXPECT_EQ("", Fsck(image));
    EXPECT_TRUE(data == MRead(image, "/NEW.BIN"));

    // The root's sector cannot be written: the delete of NEW.BIN answers
    // the failure and its chain stays linked on the card and in the layer.
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    std::vector<uint32_t> newChain;
    {
        CFatImage card(image);
        CFatImage::Entry found;
        ASSERT_TRUE(card.Find("NEW.BIN", &found));
        newChain = card.ChainOf(found);
    }
    m_pDriver->failSector = rootSector;
    EXPECT_EQ(UINT(FX_IO_ERROR), fx_file_delete(&m_Media, S("NEW.BIN")));
    m_pDriver->failSector = 0xFFFFFFFF;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
    Close();
    CFatImage card(image);
    for (uint32_t cluster : newChain)
        EXPECT_NE(0u, card.Get(cluster)) << "cluster " << cluster << " freed";
}
