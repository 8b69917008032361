// The FAT layer against the outside tools: what it writes, mtools and
// fsck.fat read; what mtools writes, it reads; FAT12, FAT16 and FAT32; a card
// with a master boot record; the standard media format.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "FatImage.h"
#include "FsTestSupport.h"

namespace
{
// One card format the parameterised tests run on. MakeImage builds the image from kib and options,
// while label appears in test names and failure output.
struct Layout
{
    const char *label;
    // Size in KiB, so twice as many 512-byte sectors: 1440 gives 2880.
    uint32_t    kib;
    const char *options;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Layout. Without it a failing parameter is printed as raw bytes, pointers included.
void PrintTo(const Layout &layout, std::ostream *os) { *os << layout.label; }

const Layout kLayouts[] = {
    {"FAT12", 1440, "-F 12"},
    {"FAT16", 16384, "-F 16"},
    {"FAT32", 40960, "-F 32"},
};

// Creates the file, then opens, fills and closes it, and returns the first failure met. A name
// that cannot be created ends the call before anything is opened or written. With empty data the
// loop is skipped and the file stays at length 0.
UINT write_file(FX_MEDIA *media, const char *name, const std::vector<uint8_t> &data)
{
    UINT status = fx_file_create(media, const_cast<CHAR *>(name));
    if (status != FX_SUCCESS)
        return status;
    FX_FILE file;
    status = fx_file_open(media, &file, const_cast<CHAR *>(name), FX_OPEN_FOR_WRITE);
    if (status != FX_SUCCESS)
        return status;
    // Odd-sized pieces so that partial and whole sectors both occur.
    size_t at = 0;
    while (status == FX_SUCCESS && at < data.size())
    {
        // 300000 bytes go out as 42 pieces of 7001 and a last one of 5958. With 512-byte sectors,
        // 7001 is 13 sectors and 345 bytes, so the second piece starts in the middle of a sector.
        size_t n = data.size() - at < 7001 ? data.size() - at : 7001;
        status = fx_file_write(&file, const_cast<uint8_t *>(data.data() + at), static_cast<ULONG>(n));
        at += n;
    }
    // The FX_FILE lives in this stack frame, so it is closed after a failed write too. The write's
    // error then wins over the status of the close.
    UINT closed = fx_file_close(&file);
    return status == FX_SUCCESS ? closed : status;
}

// Collects the file piece by piece until the layer reports its end, which counts as success here.
// If a read fails midway the bytes so far are still returned, so a caller that wants to tell a
// short file from an error passes result; null is allowed.
std::vector<uint8_t> read_file(FX_MEDIA *media, const char *name, UINT *result = nullptr)
{
    std::vector<uint8_t> data;
    FX_FILE file;
    UINT status = fx_file_open(media, &file, const_cast<CHAR *>(name), FX_OPEN_FOR_READ);
    if (status == FX_SUCCESS)
    {
        std::vector<uint8_t> chunk(5000);
        ULONG got = 0;
        // A short last piece has to come with FX_SUCCESS, its length in got, since bytes are
        // appended on success alone. For 123457 bytes that is 24 full chunks, one of 3457, and
        // then a call that returns FX_END_OF_FILE.
        while ((status = fx_file_read(&file, chunk.data(), static_cast<ULONG>(chunk.size()), &got)) ==
               FX_SUCCESS)
            data.insert(data.end(), chunk.begin(), chunk.begin() + got);
        if (status == FX_END_OF_FILE)
            status = FX_SUCCESS;
        fx_file_close(&file);
    }
    if (result)
        *result = status;
    return data;
}
}

// Adds the parameter to FsTest by a second base, so that FsTest itself stays plain and the TEST_F
// cases below can use it without a layout.
class FsInteropTest : public FsTest, public ::testing::WithParamInterface<Layout>
{
};

TEST_P(FsInteropTest, ToolsReadWhatTheLayerWrote)
{
    std::string image = MakeImage("card.img", GetParam().kib, GetParam().options);
    ASSERT_EQ(FX_SUCCESS, Open(image));
    // The clock is set before the first create, so that the date and time mdir lists further down
    // are known in advance.
    ASSERT_EQ(FX_SUCCESS, fx_system_date_set(2023, 5, 17));
    ASSERT_EQ(FX_SUCCESS, fx_system_time_set(14, 31, 42));

    std::vector<uint8_t> big = fs_pattern(300000, 1);
    std::vector<uint8_t> small = fs_pattern(100, 2);
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, const_cast<CHAR *>("Content")));
    // This path uses a backslash and the one for lower.txt a leading slash; both must lead into
    // the same folder.
    ASSERT_EQ(FX_SUCCESS, write_file(&m_Media, "Content\\Long File Name.bin", big));
    ASSERT_EQ(FX_SUCCESS, write_file(&m_Media, "README.TXT", small));
    ASSERT_EQ(FX_SUCCESS, write_file(&m_Media, "/Content/lower.txt", small));
    ASSERT_EQ(FX_SUCCESS, write_file(&m_Media, "empty.dat", {}));
    // The tools open the image file on their own, so the volume has to be closed before they look
    // at it.
    Close();

    EXPECT_EQ("", Fsck(image));
    EXPECT_EQ(big, MRead(image, "/Content/Long File Name.bin"));
    EXPECT_EQ(small, MRead(image, "/README.TXT"));
    // Differs in case from the name written, since FAT names are matched without regard to case.
    EXPECT_EQ(small, MRead(image, "/content/LOWER.TXT"));
    EXPECT_TRUE(MRead(image, "/empty.dat").empty());

    std::string listing = fs_run("mdir -i '" + image + "' ::/Content");
    EXPECT_NE(std::string::npos, listing.find("Long File Name.bin")) << listing;
    EXPECT_NE(std::string::npos, listing.find("lower.txt")) << listing;
    EXPECT_NE(std::string::npos, listing.find("2023-05-17  14:31")) << listing;
}

TEST_P(FsInteropTest, LayerReadsWhatMtoolsWrote)
{
    std::string image = MakeImage("card.img", GetParam().kib, GetParam().options);
    std::string host = m_Dir + "/Some Long Host Name.data";
    std::vector<uint8_t> data = fs_pattern(123457, 9);
    fs_write_file(host, data);
    int rc;
    // FAT stores local time with no zone, so touch and mcopy both run in UTC; otherwise the hour
    // checked below would depend on the host. The -m makes mcopy keep the file's time instead of
    // stamping the current one.
    std::string out = fs_run("TZ=UTC touch -d '2021-03-04 05:06:08' '" + host + "' && TZ=UTC mmd -i '" +
                                 image + "' ::/Media ::/Media/Deeper && TZ=UTC mcopy -m -i '" + image +
                                 "' '" + host + "' ::/Media/Deeper/",
                             &rc);
    ASSERT_EQ(0, rc) << out;

    ASSERT_EQ(FX_SUCCESS, Open(image));
    UINT status;
    EXPECT_EQ(data, read_file(&m_Media, "media\\deeper\\some long host name.DATA", &status));
    EXPECT_EQ(FX_SUCCESS, status);

    UINT attr, year, month, day, hour, minute, second;
    ULONG size;
    ASSERT_EQ(FX_SUCCESS, fx_directory_information_get(&m_Media, const_cast<CHAR *>("\\Media\\Deeper\\Some Long Host Name.data"),
                                                       &attr, &size, &year, &month, &day, &hour,
                                                       &minute, &second));
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(2021u, year);
    EXPECT_EQ(3u, month);
    EXPECT_EQ(4u, day);
    EXPECT_EQ(5u, hour);
    EXPECT_EQ(6u, minute);
    // FAT keeps seconds in steps of two, so an even value is needed to come back unchanged: 8 is
    // stored as 4.
    EXPECT_EQ(8u, second);
    EXPECT_EQ(0u, attr & FX_DIRECTORY);

    // The listing of the folder: ".", "..", then the file with its long name.
    FX_LOCAL_PATH path;
    // The first and next calls take no path; they list the folder set here.
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &path, const_cast<CHAR *>("\\MEDIA\\Deeper")));
    CHAR name[FX_MAX_LONG_NAME_LEN];
    std::vector<std::string> names;
    status = fx_directory_first_full_entry_find(&m_Media, name, &attr, &size, &year, &month, &day,
                                                &hour, &minute, &second);
    while (status == FX_SUCCESS)
    {
        names.push_back(name);
        status = fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &year, &month,
                                                   &day, &hour, &minute, &second);
    }
    // The loop stops on any status but success, so this tells a complete listing from one cut
    // short by an error.
    EXPECT_EQ(FX_NO_MORE_ENTRIES, status);
    EXPECT_EQ((std::vector<std::string>{".", "..", "Some Long Host Name.data"}), names);
    Close();
    EXPECT_EQ("", Fsck(image));
}

// A short name with a space inside ("B X.BIN", legal, left by older tools)
// is a name of its own: only trailing spaces pad.  With a real B.BIN after
// it in the folder, every service on B.BIN reaches B.BIN, and the other
// file keeps its name, chain and bytes.  mtools reads both entries for
// B.BIN, so the tests' own reader judges them (and fsck.fat the volume).
TEST_P(FsInteropTest, ShortNameWithASpaceInsideIsNotTheNameWithout)
{
    std::string image = MakeImage("card.img", GetParam().kib, GetParam().options);
    std::vector<uint8_t> other = fs_pattern(9000, 11), mine = fs_pattern(5000, 12);
    std::vector<uint8_t> more = fs_pattern(700, 13);
    fs_write_file(m_Dir + "/other", other);
    fs_write_file(m_Dir + "/mine", mine);
    int rc;
    // The order of the copies matters: BX.BIN goes first to get the earlier root entry, so a
    // lookup that dropped inner spaces would meet the wrong file before B.BIN.
    std::string out = fs_run("mcopy -i '" + image + "' '" + m_Dir + "/other' ::/BX.BIN && mcopy -i '" +
                                 image + "' '" + m_Dir + "/mine' ::/B.BIN",
                             &rc);
    ASSERT_EQ(0, rc) << out;
    {
        CFatImage card(image);
        CFatImage::Entry spaced;
        ASSERT_TRUE(card.Find("BX.BIN", &spaced));
        // Overwrites just the 11 name bytes, eight for the name and three for the extension, both
        // padded with spaces. The entry's size and first cluster stay as mcopy left them.
        card.Write(spaced.at, "B X     BIN", 11);
        ASSERT_TRUE(card.Flush());
    }
    // Shows the volume is sound before the layer touches it, so a complaint at the end of the test
    // comes from the layer's own changes.
    ASSERT_EQ("", Fsck(image));
    // The root's files by their stored short names, with their bytes.
    auto files = [&]() {
        std::map<std::string, std::vector<uint8_t>> found;
        // The image is loaded anew on each call, as it changes between calls. Call this only while
        // the volume is closed.
        CFatImage card(image);
        for (const CFatImage::Entry &entry : card.Entries(0))
        {
            std::vector<uint8_t> bytes;
            for (uint32_t cluster : card.ChainOf(entry))
            {
                std::vector<uint8_t> piece = card.Cluster(cluster);
                bytes.insert(bytes.end(), piece.begin(), piece.end());
            }
            // Chains come in whole clusters, so the slack after the file's end is cut off before
            // comparing.
            bytes.resize(entry.size);
            found[entry.shortName] = bytes;
        }
        return found;
    };
    using Files = std::map<std::string, std::vector<uint8_t>>;

    ASSERT_EQ(FX_SUCCESS, Open(image));
    EXPECT_EQ(mine, read_file(&m_Media, "B.BIN"));
    EXPECT_EQ(other, read_file(&m_Media, "B X.BIN"));
    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, const_cast<CHAR *>("B.BIN"), FX_OPEN_FOR_WRITE));
    // Offset 0 from the end makes the write an append: 5000 bytes become 5700.
    ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&file, 0, FX_SEEK_END));
    ASSERT_EQ(FX_SUCCESS, fx_file_write(&file, more.data(), static_cast<ULONG>(more.size())));
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));
    Close();
    mine.insert(mine.end(), more.begin(), more.end());
    // Comparing whole maps also catches an entry too many or one missing from the root.
    EXPECT_EQ((Files{{"B X     BIN", other}, {"B       BIN", mine}}), files());

    ASSERT_EQ(FX_SUCCESS, Open(image));
    ASSERT_EQ(FX_SUCCESS, fx_file_rename(&m_Media, const_cast<CHAR *>("B.BIN"), const_cast<CHAR *>("C.BIN")));
    Close();
    EXPECT_EQ((Files{{"B X     BIN", other}, {"C       BIN", mine}}), files());

    ASSERT_EQ(FX_SUCCESS, Open(image));
    ASSERT_EQ(FX_SUCCESS, fx_file_rename(&m_Media, const_cast<CHAR *>("C.BIN"), const_cast<CHAR *>("B.BIN")));
    ASSERT_EQ(FX_SUCCESS, fx_file_delete(&m_Media, const_cast<CHAR *>("B.BIN")));
    // With B.BIN gone, a lookup that ignored the inner space would now find the other file, delete
    // it and report success.
    EXPECT_EQ(FX_NOT_FOUND, fx_file_delete(&m_Media, const_cast<CHAR *>("B.BIN")));
    Close();
    EXPECT_EQ((Files{{"B X     BIN", other}}), files());
    EXPECT_EQ("", Fsck(image));
}

// The label becomes the test name's suffix, so labels must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, FsInteropTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.label); });

// A shop-formatted card: master boot record, FAT16 partition at sector 233.
TEST_F(FsTest, CardWithMasterBootRecordMountsItsPartition)
{
    std::string volume = MakeImage("part.img", 20000, "-F 16 -h 233");
    std::string card = MakeCard("card.img", volume, 233);
    ASSERT_EQ(FX_SUCCESS, Open(card));
    // Two sources have to agree: the driver's start of the partition, and the hidden sectors that
    // -h 233 put into the volume's boot sector.
    EXPECT_EQ(233u, m_pDriver->partitionStart);
    EXPECT_EQ(233u, m_Media.fx_media_hidden_sectors);
    EXPECT_EQ(40000u, m_Media.fx_media_total_sectors);
    // The driver sees no data-area start until the volume is mounted.
    EXPECT_EQ(0u, m_pDriver->dataStartAtInit);
    EXPECT_EQ(0u, m_pDriver->dataStartAtBootRead);
    EXPECT_NE(0u, m_Media.fx_media_data_sector_start);
    std::vector<uint8_t> data = fs_pattern(70000, 4);
    ASSERT_EQ(FX_SUCCESS, write_file(&m_Media, "STATUS.XML", data));
    Close();
    // The close's flush asks the driver to flush before the directory
    // sectors and again at its end.
    EXPECT_EQ((std::vector<UINT>{FX_DRIVER_INIT, FX_DRIVER_BOOT_READ, FX_DRIVER_FLUSH, FX_DRIVER_FLUSH,
                                 FX_DRIVER_UNINIT}),
              m_pDriver->trail);

    // The @@ suffix gives mtools the volume's start in bytes: 233 * 512 = 119296.
    std::string offset = std::to_string(233 * 512);
    EXPECT_EQ(data, MRead(card + "@@" + offset, "/STATUS.XML"));
    int rc;
    // fsck.fat expects the volume at the start of its file, so the partition is copied out over
    // the earlier part.img, which is no longer needed.
    fs_run("dd if='" + card + "' of='" + volume + "' bs=512 skip=233 status=none", &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ("", Fsck(volume));
}

// The standard format makes volumes the tools accept, FAT12 to FAT32.
TEST_F(FsTest, StandardFormatMakesCleanVolumes)
{
    // The cluster count decides the FAT type: below 4085 is FAT12, below 65525 FAT16, above that
    // FAT32. 2880 sectors at 1 per cluster stay under the first limit, 65536 at 4 give at most
    // 16384, and 140000 at 1 leave well over 65525 even after the FATs are taken off.
    struct Case
    {
        uint32_t sectors;
        uint32_t perCluster;
        const char *type;
    } cases[] = {{2880, 1, "FAT12"}, {65536, 4, "FAT16"}, {140000, 1, "FAT32"}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type);
        std::string image = m_Dir + "/fmt.img";
        // Removing the file first gives each case an image of zeros at its exact size, with
        // nothing left from the case before.
        fs_run("rm -f '" + image + "' && truncate -s " + std::to_string(c.sectors * 512ull) + " '" + image + "'");
        FsImageDriver driver(image);
        FX_MEDIA media;
        // After the label come the number of FATs, root entries, hidden sectors, total sectors,
        // bytes per sector, sectors per cluster, heads and sectors per track. The two 512s are
        // thus different things: root entries first, then bytes per sector.
        ASSERT_EQ(FX_SUCCESS, fx_media_format(&media, FsImageDriver::Entry, &driver, m_Memory.data(),
                                              static_cast<UINT>(m_Memory.size()), const_cast<CHAR *>("FACTORY"),
                                              2, 512, 0, c.sectors, 512, c.perCluster, 16, 63));
        EXPECT_EQ("", Fsck(image));
        std::string info = fs_run("minfo -i '" + image + "' ::");
        EXPECT_NE(std::string::npos, info.find(c.type)) << info;

        ASSERT_EQ(FX_SUCCESS, Open(image));
        // FAT16 is the case where both flags are 0.
        EXPECT_EQ(std::string(c.type) == "FAT12" ? 1u : 0u, m_Media.fx_media_12_bit_FAT);
        EXPECT_EQ(std::string(c.type) == "FAT32" ? 1u : 0u, m_Media.fx_media_32_bit_FAT);
        std::vector<uint8_t> data = fs_pattern(20000, 5);
        ASSERT_EQ(FX_SUCCESS, write_file(&m_Media, "first file.txt", data));
        Close();
        EXPECT_EQ("", Fsck(image));
        EXPECT_EQ(data, MRead(image, "/first file.txt"));
        std::string label = fs_run("mlabel -s -i '" + image + "' ::");
        EXPECT_NE(std::string::npos, label.find("FACTORY")) << label;
    }
}

// A file larger than memory is refused cleanly when the volume is full, and
// nothing is half written.
TEST_F(FsTest, FullVolumeRefusesTheWholeWrite)
{
    std::string image = MakeImage("small.img", 360, "-F 12");
    ASSERT_EQ(FX_SUCCESS, Open(image));
    ULONG before;
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &before));
    // The space was measured before this create, and the figure still holds after it: a FAT12 root
    // directory has its own fixed area, so a new entry there takes no cluster.
    ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, const_cast<CHAR *>("big.bin")));
    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, const_cast<CHAR *>("big.bin"), FX_OPEN_FOR_WRITE));
    // One byte more than the free space, the smallest write that cannot fit.
    std::vector<uint8_t> data = fs_pattern(before + 1, 3);
    EXPECT_EQ(FX_NO_MORE_SPACE, fx_file_write(&file, data.data(), static_cast<ULONG>(data.size())));
    EXPECT_EQ(0u, file.fx_file_current_file_size);
    // Filling the volume to the last byte works only if the refused write kept no cluster.
    EXPECT_EQ(FX_SUCCESS, fx_file_write(&file, data.data(), before));
    ULONG after;
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &after));
    EXPECT_EQ(0u, after);
    EXPECT_EQ(FX_SUCCESS, fx_file_close(&file));
    Close();
    EXPECT_EQ("", Fsck(image));
    data.resize(before);
    EXPECT_EQ(data, MRead(image, "/big.bin"));
}

// Sector 0 of a card: a master boot record names the partition; a FAT boot
// sector is a card without one (the volume starts at 0); anything else has
// no volume.
TEST(FsPartitionOffset, MasterBootRecordOrBootSector)
{
    std::vector<uint8_t> mbr(512, 0);
    // The partition table starts at byte 446 with 16 bytes per entry: the type at +4, the start
    // sector at +8 and the sector count at +12, the latter two little-endian.
    mbr[446 + 4] = 0x06;
    mbr[446 + 8] = 233;                       // start 233
    mbr[446 + 12] = 0x17;                     // 1,002,263 sectors = 0x000F4B17
    mbr[446 + 13] = 0x4B;
    mbr[446 + 14] = 0x0F;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // Neither expected result is 1, so a call that reported success without setting them would be
    // caught.
    ULONG start = 1, size = 1;
    EXPECT_EQ(FX_SUCCESS, _fx_partition_offset_calculate(mbr.data(), 0, &start, &size));
    EXPECT_EQ(233u, start);
    EXPECT_EQ(1002263u, size);
    // The second table entry is all zeros, which means no such partition.
    EXPECT_EQ(FX_NOT_FOUND, _fx_partition_offset_calculate(mbr.data(), 1, &start, &size));

    // This sector ends in the same 0x55 0xAA as the master boot record, so that signature alone
    // cannot tell the two apart; the jump byte and the volume's fields at the front have to.
    std::vector<uint8_t> boot(512, 0);
    boot[0] = 0xEB;
    boot[11] = 0x00;
    boot[12] = 0x02;                          // 512 bytes per sector
    boot[13] = 32;
    boot[16] = 2;
    // The 16-bit sector count at byte 19 is left 0, which is how a FAT boot sector says that the
    // 32-bit count here applies.
    boot[32] = 0x17;                          // 32-bit total sectors
    boot[33] = 0x4B;
    boot[34] = 0x0F;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    EXPECT_EQ(FX_SUCCESS, _fx_partition_offset_calculate(boot.data(), 0, &start, &size));
    EXPECT_EQ(0u, start);
    EXPECT_EQ(1002263u, size);

    std::vector<uint8_t> blank(512, 0);
    EXPECT_EQ(FX_NOT_FOUND, _fx_partition_offset_calculate(blank.data(), 0, &start, &size));
    EXPECT_EQ(FX_PTR_ERROR, _fx_partition_offset_calculate(nullptr, 0, &start, &size));
}
