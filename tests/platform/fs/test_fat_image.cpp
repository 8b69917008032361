// The tests' FAT reader against cards mkfs.fat and mtools made: on each kind
// of FAT, as a volume and inside a card with a partition table, it finds
// every entry mtools wrote under its long name, and each file's chain holds
// the file's bytes.  Its FAT writes touch only the entry written (FAT12
// packs two entries in three bytes); an entry it adds reads through mtools;
// it finds the chains two entries share and the clusters no entry names.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FatImage.h"
#include "FsTestSupport.h"

namespace
{
class FatImageTest : public FsTest
{
};
}

TEST_F(FatImageTest, ReadsWhatMtoolsWroteOnEachKindOfFat)
{
    const struct
    {
        const char *options;
        uint32_t kib;
        uint32_t bits;
    } kinds[] = {{"-F 12 -s 2", 1440, 12}, {"-F 16 -s 4", 16384, 16}, {"-F 32 -s 1", 40000, 32}};
    // Enough files in the root for a FAT32 root of several clusters.
    std::map<std::string, std::vector<uint8_t>> files = {
        {"/ROOT.BIN", fs_pattern(5000, 1)},
        {"/EMPTY.TXT", {}},
        {"/A folder with a long name/a file with a long name.txt", fs_pattern(1500, 2)},
        {"/A folder with a long name/SUB/Deep file name that needs three pieces of long name.bin", fs_pattern(70, 3)},
    };
    for (int i = 0; i < 20; ++i)
        files["/root file " + std::to_string(i) + ".bin"] = fs_pattern(600, 10 + i);
    for (const auto &kind : kinds)
    {
        SCOPED_TRACE(kind.options);
        fs_run("rm -rf '" + m_Dir + "'/*");
        const std::string volume = MakeImage("volume.img", kind.kib, kind.options);
        std::string cmd = "mmd -i '" + volume + "' '::/A folder with a long name' '::/A folder with a long name/SUB'";
        for (const auto &f : files)
        {
            const std::string local = m_Dir + "/file" + std::to_string(cmd.size());
            fs_write_file(local, f.second);
            cmd += " && mcopy -i '" + volume + "' '" + local + "' '::" + f.first + "'";
        }
        int rc;
        const std::string out = fs_run(cmd, &rc);
        ASSERT_EQ(0, rc) << out;
        const std::string card = MakeCard("card.img", volume, 2048);

        for (const std::string &image : {volume, card})
        {
            SCOPED_TRACE(image);
            const CFatImage fat(image);
            ASSERT_TRUE(fat.Ok());
            EXPECT_EQ(image == card ? 2048u * 512 : 0u, fat.VolumeStart());
            EXPECT_EQ(kind.bits, fat.Geo().bits);
            std::map<std::string, std::vector<uint8_t>> found;
            for (const CFatImage::Entry &e : fat.Walk())
            {
                if (e.Folder())
                    continue;
                std::vector<uint8_t> bytes;
                for (uint32_t c : fat.ChainOf(e))
                {
                    const std::vector<uint8_t> cluster = fat.Cluster(c);
                    bytes.insert(bytes.end(), cluster.begin(), cluster.end());
                }
                bytes.resize(std::min<size_t>(bytes.size(), e.size));
                found[e.path] = bytes;
            }
            EXPECT_TRUE(found == files) << found.size() << " files found";
            CFatImage::Entry sub;
            ASSERT_TRUE(fat.Find("a folder with a long name/sub", &sub));
            EXPECT_TRUE(sub.Folder());
            EXPECT_EQ("SUB        ", sub.shortName);
            if (kind.bits == 32)
            {
                EXPECT_LT(1u, fat.FolderClusters(0).size());
            }
        }

        // A FAT entry set and put back, its neighbours on both sides
        // untouched, every copy alike.
        std::vector<uint8_t> bytes = fs_read_file(volume);
        CFatImage fat(bytes);
        CFatImage::Entry root;
        ASSERT_TRUE(fat.Find("ROOT.BIN", &root));
        for (uint32_t c = root.first; c < root.first + 2; ++c)
        {
            const uint32_t was = fat.Get(c), before = fat.Get(c - 1), after = fat.Get(c + 1);
            fat.Set(c, 0xABC);
            EXPECT_EQ(0xABCu, fat.Get(c, 1));
            EXPECT_EQ(before, fat.Get(c - 1));
            EXPECT_EQ(after, fat.Get(c + 1));
            fat.Set(c, was);
        }
        EXPECT_TRUE(fat.Bytes() == bytes);

        // An entry added by hand reads through mtools: a second name for
        // ROOT.BIN's chain, in the slot after the root's last.
        ASSERT_TRUE(fat.AddEntry(0, "COPY    BIN", 0x20, root.first, root.size));
        fs_write_file(volume, fat.Bytes());
        EXPECT_EQ(files["/ROOT.BIN"], MRead(volume, "/COPY.BIN"));

        // What a check of the volume would find: the two names on one
        // chain, a cluster in use that no entry names.
        EXPECT_EQ(std::vector<std::string>({"/ROOT.BIN", "/COPY.BIN"}), fat.Owners()[root.first]);
        EXPECT_TRUE(fat.Lost().empty());
        const uint32_t lost = fat.FreeCluster();
        fat.Set(lost, fat.EndMark());
        EXPECT_EQ(std::set<uint32_t>({lost}), fat.Lost());
    }
}
