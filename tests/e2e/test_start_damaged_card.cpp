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

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "tests/platform/fs/FatImage.h"

namespace {

const char kCheckLine[] = "SD card needs a check: damaged chains or folders found; nothing was freed\r\n";

// Where an entry of the card stands, and the first cluster it names.
uint64_t entry(const CFatImage& card, const char* path)
{
    CFatImage::Entry e;
    EXPECT_TRUE(card.Find(path, &e)) << "no entry " << path;
    return e.at;
}
uint32_t first(const CFatImage& card, const char* path)
{
    CFatImage::Entry e;
    EXPECT_TRUE(card.Find(path, &e)) << "no entry " << path;
    return e.first;
}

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
        void (*damage)(CFatImage&);
        bool lasts;  // the damage is still there at the second start
    } cases[] = {
        // The first start marks the folder's one cluster as its chain's
        // end: the folder is whole again.
        {"the ORVANTIS folder's cluster free",
         {"ORVANTIS/MEDIA1.BIN", "ORVANTIS/MEDIA2.BIN", "ORVANTIS/LIST.XML"},
         [](CFatImage& v) { v.Set(first(v, "ORVANTIS"), 0); }, false},
        {"X.BIN before KEEP names KEEP's first cluster",
         {"X.BIN", "KEEP/F1.BIN", "KEEP/F2.BIN", "KEEP/F3.BIN"},
         [](CFatImage& v) { v.SetFirst(entry(v, "X.BIN"), first(v, "KEEP")); }, true},
        // The start replaces SYSTEM.XML (it reads as no settings file):
        // the old chain, which is U.BIN's from its second cluster, is not
        // freed, and the second start finds U.BIN whole and the card sound.
        {"SYSTEM.XML names U.BIN's second cluster",
         {"U.BIN"},
         [](CFatImage& v) { v.SetFirst(entry(v, "SYSTEM.XML"), v.Get(first(v, "U.BIN"))); }, false},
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
            CFatImage card(image);
            ASSERT_EQ(board.PartitionStart() * 512, card.VolumeStart());
            c.damage(card);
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
        CFatImage v(image);
        v.SetFirst(entry(v, "X.BIN"), first(v, "KEEP"));
        // One cluster more than its size needs (what a cut in an append
        // leaves).
        const uint32_t added = v.FreeCluster();
        v.Set(added, v.EndMark());
        v.Set(v.Chain(first(v, "LOG.XML")).back(), added);
    }
    const E2eResult r = board.Run(20);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(1u, e2e_count(r.output, kCheckLine)) << r.output;
    EXPECT_EQ(resets + 1, e2e_count(board.Card("LOG.XML"), "RESET"));
    EXPECT_TRUE(board.Card("KEEP/F1.BIN") == pattern(30000, 2));
}
