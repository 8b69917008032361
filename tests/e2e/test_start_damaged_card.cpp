// Starts on a card that holds damage only a person should judge: the
// factory card with the ORVANTIS folder's cluster free in the FAT, and a
// root file X.BIN whose entry names the first cluster of folder KEEP (X.BIN
// before KEEP).  While the damage lasts, each start says once on the console
// that the card needs a check; it writes its own files (SYSTEM.XML,
// LOG.XML...) without taking a cluster an entry names, and frees nothing:
// the folders' files read back and fsck.fat -n names no entry it did not
// name before.  Judged from outside: r7sim's console, the card image
// through mtools and fsck.fat.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace {

const char kCheckLine[] = "SD card needs a check: damaged chains or folders found; nothing was freed\r\n";

// The FAT16 volume of the board's card, read and changed in place.
class CardVolume {
public:
    CardVolume(const std::string& image, uint64_t partitionStart)
        : m_file(image, std::ios::in | std::ios::out | std::ios::binary), m_base(partitionStart * 512)
    {
        unsigned char boot[512] = {};
        Read(0, boot, sizeof boot);
        m_bps = Le(boot + 11, 2);
        m_spc = boot[13];
        m_fatStart = Le(boot + 14, 2);
        m_fats = boot[16];
        m_rootEntries = Le(boot + 17, 2);
        m_fatSectors = Le(boot + 22, 2);
        m_rootStart = m_fatStart + m_fats * m_fatSectors;
    }
    // The root entry of an 8.3 name as stored ("KEEP       "): its offset.
    uint64_t Entry(const std::string& shortName)
    {
        for (unsigned i = 0; i < m_rootEntries; ++i) {
            unsigned char e[32];
            const uint64_t at = uint64_t(m_rootStart) * m_bps + i * 32;
            Read(at, e, sizeof e);
            if (e[0] == 0)
                break;
            if (e[0] != 0xE5 && e[11] != 0x0F && std::string(reinterpret_cast<char*>(e), 11) == shortName)
                return at;
        }
        ADD_FAILURE() << "no root entry " << shortName;
        return 0;
    }
    unsigned First(uint64_t entry)
    {
        unsigned char e[32];
        Read(entry, e, sizeof e);
        return Le(e + 26, 2);
    }
    void SetFirst(uint64_t entry, unsigned cluster)
    {
        const unsigned char low[2] = {static_cast<unsigned char>(cluster), static_cast<unsigned char>(cluster >> 8)};
        Write(entry + 26, low, 2);
    }
    // The FAT entry of a cluster in the first copy.
    unsigned Fat(unsigned cluster)
    {
        unsigned char v[2];
        Read(uint64_t(m_fatStart) * m_bps + cluster * 2, v, 2);
        return Le(v, 2);
    }
    // The first cluster the FAT holds free.
    unsigned FreeCluster()
    {
        for (unsigned c = 2; c < m_fatSectors * m_bps / 2; ++c)
            if (Fat(c) == 0)
                return c;
        ADD_FAILURE() << "no free cluster";
        return 0;
    }
    // The chain of an entry made one cluster longer than its size needs
    // (what a cut in an append leaves).
    void LengthenChain(uint64_t entry)
    {
        unsigned last = First(entry);
        while (Fat(last) < 0xFFF8)
            last = Fat(last);
        const unsigned added = FreeCluster();
        SetFat(added, 0xFFFF);
        SetFat(last, added);
    }
    // The FAT entry of a cluster in every copy.
    void SetFat(unsigned cluster, unsigned value)
    {
        const unsigned char v[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
        for (unsigned copy = 0; copy < m_fats; ++copy)
            Write(uint64_t(m_fatStart + copy * m_fatSectors) * m_bps + cluster * 2, v, 2);
    }

private:
    static unsigned Le(const unsigned char* p, int n)
    {
        unsigned v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    }
    void Read(uint64_t at, unsigned char* to, size_t n)
    {
        m_file.seekg(static_cast<std::streamoff>(m_base + at));
        m_file.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
    }
    void Write(uint64_t at, const unsigned char* from, size_t n)
    {
        m_file.seekp(static_cast<std::streamoff>(m_base + at));
        m_file.write(reinterpret_cast<const char*>(from), static_cast<std::streamsize>(n));
        m_file.flush();
    }
    std::fstream m_file;
    uint64_t m_base;
    unsigned m_bps = 0, m_spc = 0, m_fatStart = 0, m_fats = 0, m_rootEntries = 0, m_fatSectors = 0, m_rootStart = 0;
};

// The entries fsck.fat -n names.
std::set<std::string> named_entries(const std::string& report)
{
    std::set<std::string> names;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '/' && line.find(" files, ") == std::string::npos)
            names.insert(line.substr(0, line.find("  ")));
    return names;
}

std::string pattern(size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 7)) & 0xFF);
    return text;
}

}  // namespace

TEST(StartOnADamagedCard, EachStartSaysOnceTheCardNeedsACheckAndLosesNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;  // folder/name, written in this order
        void (*damage)(CardVolume&);
        bool lasts;  // the damage is still there at the second start
    } cases[] = {
        // The first start marks the folder's one cluster as its chain's
        // end: the folder is whole again.
        {"the ORVANTIS folder's cluster free",
         {"ORVANTIS/MEDIA1.BIN", "ORVANTIS/MEDIA2.BIN", "ORVANTIS/LIST.XML"},
         [](CardVolume& v) { v.SetFat(v.First(v.Entry("ORVANTIS   ")), 0); }, false},
        {"X.BIN before KEEP names KEEP's first cluster",
         {"X.BIN", "KEEP/F1.BIN", "KEEP/F2.BIN", "KEEP/F3.BIN"},
         [](CardVolume& v) { v.SetFirst(v.Entry("X       BIN"), v.First(v.Entry("KEEP       "))); }, true},
        // The start replaces SYSTEM.XML (it reads as no settings file):
        // the old chain, which is U.BIN's from its second cluster, is not
        // freed, and the second start finds U.BIN whole and the card sound.
        {"SYSTEM.XML names U.BIN's second cluster",
         {"U.BIN"},
         [](CardVolume& v) { v.SetFirst(v.Entry("SYSTEM  XML"), v.Fat(v.First(v.Entry("U       BIN")))); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eBoard board;
        const E2eResult factory = board.Run(130);
        ASSERT_EQ(0, factory.status) << factory.output;
        EXPECT_EQ(0u, e2e_count(factory.output, kCheckLine));
        const std::string image = board.Folder() + "/sdcard.img";
        const std::string at = "'" + image + "@@" + std::to_string(board.PartitionStart() * 512) + "'";
        std::vector<std::string> contents;
        for (size_t i = 0; i < c.files.size(); ++i) {
            const std::string& name = c.files[i];
            const size_t slash = name.find('/');
            if (slash != std::string::npos)
                e2e_run("MTOOLS_SKIP_CHECK=1 mmd -D s -i " + at + " '::" + name.substr(0, slash) + "' 2>/dev/null");
            contents.push_back(name == "X.BIN" ? pattern(162, 1) : pattern(30000, static_cast<unsigned>(i + 2)));
            board.PutCard(name, contents.back());
        }
        {
            CardVolume volume(image, board.PartitionStart());
            c.damage(volume);
        }
        std::string report;
        board.Fsck(&report);
        const std::set<std::string> before = named_entries(report);
        ASSERT_FALSE(before.empty()) << report;

        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start ? "second start" : "first start");
            const E2eResult r = board.Run(20);
            ASSERT_EQ(0, r.status) << r.output;
            EXPECT_EQ(start == 0 || c.lasts ? 1u : 0u, e2e_count(r.output, kCheckLine)) << r.output;
            for (size_t i = 0; i < c.files.size(); ++i)
                if (c.files[i] != "X.BIN")
                {
                    const std::string back = board.Card(c.files[i]);
                    EXPECT_TRUE(back == contents[i]) << c.files[i] << ": " << back.size() << " bytes";
                }
            EXPECT_NE("<none>", board.Card("SYSTEM.XML"));
            std::string now;
            board.Fsck(&now);
            for (const std::string& entry : named_entries(now))
                EXPECT_TRUE(before.count(entry)) << entry << " named afresh:\n" << now << "before:\n" << report;
        }
    }
}

// A log whose chain a cut left one cluster past its size, on a card that
// needs a check: the layer refuses to write it in place (the cluster past
// its size may be another file's), and the log goes on all the same, the
// start's entry in it.
TEST(StartOnADamagedCard, TheLogGoesOnWhenItsChainRunsPastItsSize)
{
    E2eBoard board;
    const E2eResult factory = board.Run(130);
    ASSERT_EQ(0, factory.status) << factory.output;
    const std::string image = board.Folder() + "/sdcard.img";
    const std::string at = "'" + image + "@@" + std::to_string(board.PartitionStart() * 512) + "'";
    board.PutCard("X.BIN", pattern(162, 1));
    e2e_run("MTOOLS_SKIP_CHECK=1 mmd -D s -i " + at + " '::KEEP' 2>/dev/null");
    board.PutCard("KEEP/F1.BIN", pattern(30000, 2));
    const size_t resets = e2e_count(board.Card("LOG.XML"), "RESET");
    ASSERT_LT(0u, resets);
    {
        CardVolume v(image, board.PartitionStart());
        v.SetFirst(v.Entry("X       BIN"), v.First(v.Entry("KEEP       ")));
        v.LengthenChain(v.Entry("LOG     XML"));
    }
    const E2eResult r = board.Run(20);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(1u, e2e_count(r.output, kCheckLine)) << r.output;
    EXPECT_EQ(resets + 1, e2e_count(board.Card("LOG.XML"), "RESET"));
    EXPECT_TRUE(board.Card("KEEP/F1.BIN") == pattern(30000, 2));
}
