// The start's repair on cards that hold damage other than a power cut's:
// chains that cross, two files on one first cluster, a folder and a file on
// clusters the FAT holds free, on FAT16 and FAT32.  The start repairs, then
// the firmware writes its next files; after that, every cluster an entry
// names holds what it held, every file whose chain is whole reads back as
// it was (mtools), and fsck.fat -n names nothing it did not name before.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CFxVolume.h"
#include "FatImage.h"
#include "FsCutSweep.h"
#include "FsTestSupport.h"
#include "../../system/HeapPeak.h"

namespace
{
CHAR *S(const char *text) { return const_cast<CHAR *>(text); }

uint32_t le(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A FAT volume image file, read and damaged by hand through the tests' FAT
// reader (only the pieces read or changed are held: the images are large
// and mostly empty).  Entries are the offsets of short entries.
class Card
{
public:
    explicit Card(const std::string &path) : m_Path(path), m_pImage(new CFatImage(path))
    {
        const CFatImage::Geometry &g = m_pImage->Geo();
        bps = g.bytesPerSector;
        spc = g.sectorsPerCluster;
        fatStart = g.fatStart;
        fats = g.fats;
        fatSectors = g.fatSectors;
        rootStart = g.rootStart;
        rootEntries = g.rootEntries;
        dataStart = g.dataStart;
        clusters = g.clusters;
        rootCluster = g.rootCluster;
        bits = g.bits;
        fat32 = bits == 32;
    }

    uint32_t bps, spc, fatStart, fats, fatSectors, rootStart, rootEntries, dataStart, clusters, rootCluster, bits;
    bool fat32;

    const std::string &Path() const { return m_Path; }
    // Writes the changes to the image file.
    void Flush() { EXPECT_TRUE(m_pImage->Flush()) << m_Path; }
    void Read(size_t at, void *to, size_t n) const { m_pImage->Read(at, to, n); }
    void Write(size_t at, const void *from, size_t n) { m_pImage->Write(at, from, n); }

    uint32_t Get(uint32_t cluster, uint32_t copy = 0) const { return m_pImage->Get(cluster, copy); }
    void Set(uint32_t cluster, uint32_t value, uint32_t copy) { m_pImage->Set(cluster, value, copy); }
    void Set(uint32_t cluster, uint32_t value) { m_pImage->Set(cluster, value); }
    uint32_t EndMark() const { return m_pImage->EndMark(); }
    bool End(uint32_t value) const { return m_pImage->End(value); }
    bool Valid(uint32_t cluster) const { return m_pImage->InVolume(cluster); }
    size_t Data(uint32_t cluster) const { return static_cast<size_t>(m_pImage->Data(cluster)); }
    size_t ClusterBytes() const { return m_pImage->ClusterBytes(); }
    std::vector<uint8_t> Cluster(uint32_t cluster) const { return m_pImage->Cluster(cluster); }
    // The chain from `first` as the FAT has it, stopping at a free cluster
    // (kept), the end, a cluster met before, a link past the volume, or
    // `limit` clusters (0: no limit).
    std::vector<uint32_t> Chain(uint32_t first, size_t limit = 0) const { return m_pImage->Chain(first, limit); }
    // Offsets of the short entries of a folder (0: the root), dots left out.
    std::vector<size_t> Entries(uint32_t folder) const
    {
        std::vector<size_t> entries;
        for (const CFatImage::Entry &e : m_pImage->Entries(folder))
            entries.push_back(static_cast<size_t>(e.at));
        return entries;
    }
    uint32_t First(size_t entry) const
    {
        uint8_t e[32];
        Read(entry, e, sizeof e);
        return le(e + 26, 2) | (fat32 ? le(e + 20, 2) << 16 : 0);
    }
    void SetFirst(size_t entry, uint32_t cluster) { m_pImage->SetFirst(entry, cluster); }
    uint32_t Size(size_t entry) const
    {
        uint8_t size[4];
        Read(entry + 28, size, sizeof size);
        return le(size, 4);
    }
    void SetSize(size_t entry, uint32_t size) { m_pImage->SetSize(entry, size); }
    bool Folder(size_t entry) const
    {
        uint8_t attributes;
        Read(entry + 11, &attributes, 1);
        return (attributes & 0x10) != 0;
    }
    size_t Find(uint32_t folder, const char *shortName) const
    {
        for (const CFatImage::Entry &e : m_pImage->Entries(folder))
            if (e.shortName == std::string(shortName, 11))
                return static_cast<size_t>(e.at);
        ADD_FAILURE() << "no entry " << shortName;
        return 0;
    }
    // Every cluster an entry names: the chains of every entry of the tree
    // (a file's as far as its size, a folder's whole); the root folder's
    // own clusters only where an entry names them.
    std::set<uint32_t> Named() const
    {
        std::set<uint32_t> named;
        for (const auto &owned : m_pImage->Owners())
            if (owned.second.size() > 1 || owned.second[0] != "/")
                named.insert(owned.first);
        return named;
    }

private:
    std::string m_Path;
    std::unique_ptr<CFatImage> m_pImage;
};

// fsck.fat -n's findings by entry and kind: the entries it names, the
// entries it finds sharing clusters, the free cluster an entry's chain runs
// into, and the clusters it would reclaim (a lost subtree among them).
struct Findings
{
    std::set<std::string> entries, shared;
    std::map<std::string, long> freeAt;
    long reclaimed = 0;

    explicit Findings(const std::string &report)
    {
        std::istringstream in(report);
        std::string line, names;
        while (std::getline(in, line))
        {
            if (line.rfind("Reclaimed ", 0) == 0)
                reclaimed += std::atol(line.c_str() + 10);
            else if (line[0] == '/' && line.find(" files, ") == std::string::npos)
            {
                std::string name = line.substr(0, line.find("  "));
                if (name.size() > 4 && name.compare(name.size() - 4, 4, " and") == 0)
                    name.resize(name.size() - 4);
                entries.insert(name);
                names += name + " ";
            }
            else if (line[0] == ' ' && !names.empty())
            {
                if (line.find("share clusters") != std::string::npos)
                    shared.insert(names);
                const size_t free = line.find("Contains a free cluster (");
                if (free != std::string::npos)
                    freeAt[names.substr(0, names.size() - 1)] = std::atol(line.c_str() + free + 25);
                names.clear();
            }
        }
    }
    // Two entries ("/A /B ") whose chains ran into the same free cluster:
    // once it is marked taken, they share it (the same damage, seen).
    bool MetOnAFreeCluster(const std::string &pair) const
    {
        const size_t gap = pair.find(' ');
        const auto a = freeAt.find(pair.substr(0, gap));
        const auto b = freeAt.find(pair.substr(gap + 1, pair.size() - gap - 2));
        return a != freeAt.end() && b != freeAt.end() && a->second == b->second;
    }
    // What this names that `before` did not.
    std::string Beyond(const Findings &before) const
    {
        std::string text;
        for (const std::string &e : entries)
            if (!before.entries.count(e))
                text += "  entry " + e + "\n";
        for (const std::string &e : shared)
            if (!before.shared.count(e) && !before.MetOnAFreeCluster(e))
                text += "  shared " + e + "\n";
        if (reclaimed > before.reclaimed)
            text += "  " + std::to_string(reclaimed - before.reclaimed) + " more clusters lost\n";
        return text;
    }
};

const std::string kShortX = "X       BIN", kShortKeep = "KEEP       ";

// The damage of the cards below.
void x_names_keep(Card &c) { c.SetFirst(c.Find(0, kShortX.c_str()), c.First(c.Find(0, kShortKeep.c_str()))); }
// X.BIN's entry names KEEP's first cluster, and that cluster is free in
// every FAT: the two entries meet on a cluster no chain holds.
void x_names_free_keep(Card &c)
{
    x_names_keep(c);
    c.Set(c.First(c.Find(0, kShortKeep.c_str())), 0);
}
void b_names_a(Card &c) { c.SetFirst(c.Find(0, "B       BIN"), c.First(c.Find(0, "A       BIN"))); }
void keep_and_g_free(Card &c)
{
    for (const char *name : {kShortKeep.c_str(), "G       BIN"})
        for (uint32_t cluster : c.Chain(c.First(c.Find(0, name))))
            c.Set(cluster, 0);
}
// A.BIN's chain ended at its third cluster: the rest of its size, two
// clusters, is a chain no entry names.
void a_ends_short(Card &c) { c.Set(c.Chain(c.First(c.Find(0, "A       BIN")))[2], c.EndMark()); }
// B.BIN's entry on A.BIN's first cluster, B.BIN three clusters longer:
// only the second FAT links A.BIN's chain on into them (the first copy ends
// it at A.BIN's size and holds them free), as a torn write of the first
// copy leaves it: the first three free clusters, those the next new file
// would take.  Each of them holds bytes of its own.
void b_longer_on_a_torn(Card &c)
{
    b_names_a(c);
    const std::vector<uint32_t> chain = c.Chain(c.First(c.Find(0, "A       BIN")));
    std::vector<uint32_t> free;
    for (uint32_t cluster = 2; free.size() < 3 && c.Valid(cluster); ++cluster)
        if (c.Get(cluster, 0) == 0 && c.Get(cluster, 1) == 0)
            free.push_back(cluster);
    uint32_t at = chain.back();
    for (uint32_t more : free)
    {
        const std::vector<uint8_t> bytes = fs_pattern(c.ClusterBytes(), more);
        c.Write(c.Data(more), bytes.data(), bytes.size());
        c.Set(at, more, 1);
        at = more;
    }
    c.Set(at, c.EndMark(), 1);
    c.SetSize(c.Find(0, "B       BIN"), static_cast<uint32_t>((chain.size() + 3) * c.ClusterBytes()));
}
// B.BIN's entry names no cluster of the volume, or none at all while its
// size needs one: its own cluster is a chain no entry names.
void b_names_past_the_card(Card &c) { c.SetFirst(c.Find(0, "B       BIN"), c.clusters + 10); }
void b_names_none(Card &c) { c.SetFirst(c.Find(0, "B       BIN"), 0); }
// What cuts leave: a chain of three no entry names at the end of the
// volume, OTHER.BIN's chain run on into a cluster past its size, and a
// free cluster marked in use in the second FAT only.
void cuts_left(Card &c)
{
    const uint32_t last = c.clusters + 1;
    c.Set(last - 3, last - 2);
    c.Set(last - 2, c.EndMark());
    c.Set(c.Chain(c.First(c.Find(0, "OTHER   BIN"))).back(), last - 1);
    c.Set(last - 1, c.EndMark());
    c.Set(last, c.EndMark(), 1);
}
void b_is_a_tail(Card &c)
{
    const size_t b = c.Find(0, "B       BIN");
    c.SetFirst(b, c.Chain(c.First(c.Find(0, "A       BIN")))[1]);
    c.SetSize(b, 8000);   // A.BIN's 9000 bytes but its first cluster's
}
void other_loops(Card &c)
{
    const std::vector<uint32_t> chain = c.Chain(c.First(c.Find(0, "OTHER   BIN")));
    c.Set(chain[1], chain[0]);
    c.Set(c.clusters, 0xFFFF, 1);
}

// The cards made so far in this run, by kind and root order (the folder
// goes at the run's end).
struct MadeCards
{
    std::string dir;
    std::map<std::string, std::string> images;
    ~MadeCards()
    {
        if (!dir.empty())
            fs_run("rm -rf '" + dir + "'");
    }
};
MadeCards g_MadeCards;
}

namespace
{
// A card with KEEP (20 files of 30,000 bytes) and other files, put in
// the root in the order given; `fat32` or FAT16.  Each kind of card is
// made once a run (mkfs.fat and mtools) and copied for each row.
std::string made_card(const std::string &dir, bool fat32, const std::vector<std::string> &rootOrder,
                      std::map<std::string, std::vector<uint8_t>> &files)
{
    for (int i = 0; i < 20; ++i)
        files["KEEP/F" + std::to_string(i) + ".BIN"] = fs_pattern(30000, 100 + i);
    const std::map<std::string, size_t> sizes = {{"X.BIN", 162},  {"A.BIN", 9000},     {"B.BIN", 162},
                                                 {"G.BIN", 7000}, {"OTHER.BIN", 5000}, {"D.BIN", 3001 * 32}};
    for (const auto &s : sizes)
        files[s.first] = fs_pattern(s.second, static_cast<uint32_t>(s.first.size() * 7 + s.second));
    std::string kind = fat32 ? "FAT32" : "FAT16";
    for (const std::string &name : rootOrder)
        kind += " " + name;
    std::string &made = g_MadeCards.images[kind];
    if (made.empty())
    {
        if (g_MadeCards.dir.empty())
        {
            char templ[] = "/tmp/fxcards.XXXXXX";
            EXPECT_NE(nullptr, mkdtemp(templ));
            g_MadeCards.dir = templ;
        }
        const std::string from = g_MadeCards.dir + "/files";
        made = g_MadeCards.dir + "/card" + std::to_string(g_MadeCards.images.size()) + ".img";
        fs_run("mkdir -p '" + from + "/KEEP'");
        for (const auto &file : files)
            fs_write_file(from + "/" + file.first, file.second);
        std::string cmd = "mkfs.fat -C " + std::string(fat32 ? "-F 32 -s 2 '" : "-F 16 -s 4 '") + made +
                          "' " + (fat32 ? "68000" : "16384") + " >/dev/null";
        for (const std::string &name : rootOrder)
            cmd += " && mcopy -s -i '" + made + "' '" + from + "/" + name + "' ::/";
        int rc;
        const std::string out = fs_run(cmd, &rc);
        EXPECT_EQ(0, rc) << out;
    }
    const std::string image = dir + "/card.img";
    EXPECT_TRUE(fs_copy_file(made, image)) << made;
    return image;
}
}

class FsRepairTest : public FsTest
{
protected:
    // A card with KEEP (20 files of 30,000 bytes) and other files, put in
    // the root in the order given; `fat32` or FAT16.
    std::string MakeCard(bool fat32, const std::vector<std::string> &rootOrder)
    {
        return made_card(m_Dir, fat32, rootOrder, m_Files);
    }

    // A card as MakeCard makes it, then damaged by hand: the card as it was
    // then (a copy of the image the tests only read).
    Card MakeDamagedCard(bool fat32, const std::vector<std::string> &rootOrder, void (*damage)(Card &),
                         std::string &image)
    {
        m_Files.clear();
        image = MakeCard(fat32, rootOrder);
        {
            Card card(image);
            damage(card);
            card.Flush();
        }
        const std::string damaged = m_Dir + "/damaged.img";
        EXPECT_TRUE(fs_copy_file(image, damaged));
        return Card(damaged);
    }

    // The start's repair, then the firmware's next files (each of several
    // clusters).  The status the repair gave.
    UINT StartAndWrite(const std::string &image, uint32_t clusterBytes, bool *wroteNothing = nullptr)
    {
        EXPECT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        const std::string before = m_Dir + "/opened.img";
        EXPECT_TRUE(fs_copy_file(image, before));
        ULONG freed = 99;
        const UINT status = fx_media_lost_clusters_free(&m_Media, &freed);
        EXPECT_EQ(0u, freed);
        // From the first FAT on (a FAT32 card's free-cluster summary may be
        // brought up to date).
        const Card opened(before);
        if (wroteNothing)
            *wroteNothing = fs_same_bytes(before, image, static_cast<uint64_t>(opened.fatStart) * opened.bps);
        WriteNewFiles(clusterBytes);
        Close();
        return status;
    }

    // Each file of m_Files under one of the folders `tops` (the root's
    // names) reads back as it was with mtools.
    void ExpectFilesRead(const std::string &image, const std::vector<std::string> &tops,
                         const std::set<std::string> &except = {})
    {
        std::vector<std::string> paths;
        for (const auto &file : m_Files)
            if (!except.count(file.first) &&
                std::count(tops.begin(), tops.end(), file.first.substr(0, file.first.find('/'))))
                paths.push_back("/" + file.first);
        const std::map<std::string, std::vector<uint8_t>> read = MRead(image, paths);
        for (const std::string &path : paths)
            EXPECT_EQ(m_Files[path.substr(1)], read.at(path)) << path.substr(1);
    }

    // The firmware's next files, each of several clusters (`cut`: a power
    // cut may fail any step, and a file left open is let go).
    void WriteNewFiles(size_t clusterBytes, bool cut = false, const std::string &prefix = "NEW")
    {
        for (int i = 0; i < 4; ++i)
        {
            const std::string name = prefix + std::to_string(i) + ".BIN";
            const std::vector<uint8_t> data = fs_pattern(8 * clusterBytes, 900 + i);
            FX_FILE file;
            const UINT created = fx_file_create(&m_Media, S(name.c_str()));
            const UINT opened = fx_file_open(&m_Media, &file, S(name.c_str()), FX_OPEN_FOR_WRITE);
            UINT written = opened;
            if (opened == FX_SUCCESS)
                written =
                    fx_file_write(&file, const_cast<uint8_t *>(data.data()), static_cast<ULONG>(data.size()));
            const UINT closed = opened == FX_SUCCESS ? fx_file_close(&file) : opened;
            if (cut)
                continue;
            EXPECT_EQ(UINT(FX_SUCCESS), created);
            EXPECT_EQ(UINT(FX_SUCCESS), opened);
            EXPECT_EQ(UINT(FX_SUCCESS), written);
            EXPECT_EQ(UINT(FX_SUCCESS), closed);
        }
    }

    std::map<std::string, std::vector<uint8_t>> m_Files;
};

namespace
{
struct DamagedCard
{
    const char *what;
    bool fat32;
    std::vector<std::string> order;
    std::vector<std::string> whole;   // files whose chains stay whole
    void (*damage)(Card &);
};
const DamagedCard kDamagedCards[] = {
    {"X.BIN before KEEP names KEEP's first cluster", false, {"X.BIN", "KEEP", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, x_names_keep},
    {"X.BIN after KEEP names KEEP's first cluster", false, {"KEEP", "X.BIN", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, x_names_keep},
    {"FAT32: X.BIN before KEEP names KEEP's first cluster", true, {"X.BIN", "KEEP", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, x_names_keep},
    {"B.BIN (one cluster) before A.BIN on A's first cluster", false, {"B.BIN", "A.BIN", "KEEP", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, b_names_a},
    {"FAT32: B.BIN before A.BIN on A's first cluster", true, {"B.BIN", "A.BIN", "KEEP", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, b_names_a},
    // (What the second FAT links past A.BIN's chain is B.BIN's only: it
    // is not walked as B.BIN's own, yet held.)
    {"B.BIN after A.BIN on its first cluster, longer where only the second FAT links", false,
     {"A.BIN", "B.BIN", "KEEP", "OTHER.BIN"}, {"KEEP", "OTHER.BIN"}, b_longer_on_a_torn},
    {"FAT32: B.BIN after A.BIN on its first cluster, longer where only the second FAT links", true,
     {"A.BIN", "B.BIN", "KEEP", "OTHER.BIN"}, {"KEEP", "OTHER.BIN"}, b_longer_on_a_torn},
    {"a loop in OTHER.BIN's chain, the second FAT differing", false, {"KEEP", "OTHER.BIN", "X.BIN"},
     {"KEEP", "X.BIN"}, other_loops},
    // What these leave no entry naming may be the data of the file
    // whose entry is damaged: it is not known to be lost.
    {"A.BIN's chain shorter than its size", false, {"A.BIN", "KEEP", "OTHER.BIN"}, {"KEEP", "OTHER.BIN"},
     a_ends_short},
    {"FAT32: B.BIN's first cluster past the last", true, {"B.BIN", "KEEP", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, b_names_past_the_card},
    {"B.BIN of 162 bytes names no cluster", false, {"B.BIN", "KEEP", "OTHER.BIN"}, {"KEEP", "OTHER.BIN"},
     b_names_none},
    {"KEEP's folder cluster and G.BIN's chain free in the FAT", false, {"KEEP", "G.BIN", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, keep_and_g_free},
    {"FAT32: KEEP's folder cluster and G.BIN's chain free in the FAT", true, {"KEEP", "G.BIN", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, keep_and_g_free},
    {"X.BIN before KEEP names KEEP's first cluster, free in the FAT", false, {"X.BIN", "KEEP", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, x_names_free_keep},
    {"X.BIN after KEEP names KEEP's first cluster, free in the FAT", false, {"KEEP", "X.BIN", "OTHER.BIN"},
     {"KEEP", "OTHER.BIN"}, x_names_free_keep},
    {"FAT32: X.BIN before KEEP names KEEP's first cluster, free in the FAT", true,
     {"X.BIN", "KEEP", "OTHER.BIN"}, {"KEEP", "OTHER.BIN"}, x_names_free_keep},
};
}

// Each damaged card: the start frees nothing, ends no chain and leaves the
// FAT copies as they are (a crossing card is not written at all; on a card
// with entries on free clusters only those clusters' FAT entries change),
// and nothing the entries name is written over afterwards.
TEST_F(FsRepairTest, ADamagedCardLosesNothingAtTheStartOrToTheNextFiles)
{
    for (const DamagedCard &k : kDamagedCards)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = MakeDamagedCard(k.fat32, k.order, k.damage, image);
        const std::string report = Fsck(image);
        ASSERT_NE("", report);
        const Findings before(report);
        const std::set<uint32_t> named = card.Named();

        bool wroteNothing = false;
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), StartAndWrite(image, static_cast<uint32_t>(card.ClusterBytes()), &wroteNothing));
        Card after(image);
        // What the repair itself changed: nothing, or the marks.
        const bool freeNamed = std::string(k.what).find("free") != std::string::npos;
        if (!freeNamed)
        {
            EXPECT_TRUE(wroteNothing);
        }
        for (uint32_t cluster : named)
            EXPECT_TRUE(card.Cluster(cluster) == after.Cluster(cluster))
                << "cluster " << cluster << " written over";
        // No cluster in use is freed or linked elsewhere, named or not.
        for (uint32_t cluster = 2; cluster < card.clusters + 2; ++cluster)
            if (card.Get(cluster) != 0)
            {
                EXPECT_EQ(card.Get(cluster), after.Get(cluster)) << "link of cluster " << cluster;
            }
        ExpectFilesRead(image, k.whole);
        const std::string checked = Fsck(image);
        EXPECT_EQ("", Findings(checked).Beyond(before)) << "before:\n" << report << "after:\n" << checked;
    }
}

// What power cuts leave (a chain no entry names, a file's chain past its
// size, FAT copies that differ) is put right on each kind of FAT: fsck.fat
// then finds nothing, every file reads as it was, and a second repair
// writes nothing.
TEST_F(FsRepairTest, WhatCutsLeaveIsPutRightOnEachKindOfFat)
{
    const struct
    {
        const char *options;
        uint32_t kib;
    } kinds[] = {{"-F 12 -s 1", 1440}, {"-F 16 -s 4", 16384}, {"-F 32 -s 1", 40000}};
    for (const auto &kind : kinds)
    {
        SCOPED_TRACE(kind.options);
        m_Files.clear();
        fs_run("rm -rf '" + m_Dir + "'/*");
        const std::string image = MakeImage("card.img", kind.kib, kind.options);
        std::map<std::string, std::vector<uint8_t>> files = {{"ONE.BIN", fs_pattern(5000, 1)},
                                                             {"TWO.BIN", fs_pattern(700, 2)}};
        std::string cmd = "mmd -i '" + image + "' ::/SUB";
        for (const auto &f : files)
        {
            fs_write_file(m_Dir + "/" + f.first, f.second);
            cmd += " && mcopy -i '" + image + "' '" + m_Dir + "/" + f.first + "' ::/SUB/";
        }
        int rc;
        ASSERT_EQ(0, (fs_run(cmd, &rc), rc));
        Card card(image);
        // A lost chain of three at the end of the volume, ONE.BIN's chain
        // run on into another cluster, a free cluster marked in use in the
        // second FAT only.
        const uint32_t last = card.clusters + 1;
        for (uint32_t c : {last - 3, last - 2, last - 1, last})
            ASSERT_EQ(0u, card.Get(c));
        card.Set(last - 3, last - 2);
        card.Set(last - 2, card.EndMark());
        const uint32_t sub = card.First(card.Find(0, "SUB        "));
        const std::vector<uint32_t> one = card.Chain(card.First(card.Find(sub, "ONE     BIN")));
        card.Set(one.back(), last - 1);
        card.Set(last - 1, card.EndMark());
        card.Set(last, card.EndMark(), 1);
        card.Flush();
        ASSERT_NE("", Fsck(image));

        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        ULONG freed = 0;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed));
        EXPECT_EQ(3u, freed);
        Close();
        EXPECT_EQ("", Fsck(image));
        const std::map<std::string, std::vector<uint8_t>> read = MRead(image, std::vector<std::string>{"/SUB/ONE.BIN", "/SUB/TWO.BIN"});
        for (const auto &f : files)
            EXPECT_EQ(f.second, read.at("/SUB/" + f.first)) << f.first;
        const std::string repaired = m_Dir + "/repaired.img";
        ASSERT_TRUE(fs_copy_file(image, repaired));
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed));
        EXPECT_EQ(0u, freed);
        Close();
        EXPECT_TRUE(fs_same_bytes(repaired, image));
    }
}

namespace
{
struct ChangedCard
{
    const char *what;
    bool fat32;
    std::vector<std::string> order;
    const char *victim;   // the file deleted, or added to
    void (*damage)(Card &);
    bool append = false;
};
const ChangedCard kChangedCards[] = {
    {"X.BIN names KEEP/F0.BIN's first cluster", false, {"X.BIN", "KEEP", "OTHER.BIN"}, "X.BIN",
     [](Card &c) {
         const uint32_t keep = c.First(c.Find(0, kShortKeep.c_str()));
         c.SetFirst(c.Find(0, kShortX.c_str()), c.First(c.Find(keep, "F0      BIN")));
     }},
    {"FAT32: OTHER.BIN's chain runs into A.BIN's second cluster", true, {"A.BIN", "KEEP", "OTHER.BIN"},
     "OTHER.BIN",
     [](Card &c) {
         const std::vector<uint32_t> a = c.Chain(c.First(c.Find(0, "A       BIN")));
         c.Set(c.Chain(c.First(c.Find(0, "OTHER   BIN")))[0], a[1]);
     }},
    // B.BIN's one cluster runs on past its size into A.BIN's second,
    // where an append would go on writing.
    {"B.BIN's chain runs on into A.BIN's second cluster, X.BIN on KEEP's", false,
     {"X.BIN", "A.BIN", "B.BIN", "KEEP"}, "B.BIN",
     [](Card &c) {
         x_names_keep(c);
         c.Set(c.First(c.Find(0, "B       BIN")), c.Chain(c.First(c.Find(0, "A       BIN")))[1]);
     },
     true},
    // B.BIN names A.BIN's second cluster, its size the rest of A's
    // chain: any write to it goes over A.BIN's bytes.
    {"B.BIN after A.BIN is the rest of A.BIN's chain", false, {"A.BIN", "B.BIN", "KEEP"}, "B.BIN",
     b_is_a_tail, true},
    {"FAT32: B.BIN before A.BIN is the rest of A.BIN's chain", true, {"B.BIN", "A.BIN", "KEEP"}, "B.BIN",
     b_is_a_tail, true},
    // Both own the one cluster after the marks: an append to X.BIN
    // would write over KEEP's entries.
    {"X.BIN before KEEP on KEEP's first cluster, free in the FAT", false, {"X.BIN", "KEEP", "OTHER.BIN"},
     "X.BIN", x_names_free_keep, true},
    {"X.BIN after KEEP on KEEP's first cluster, free in the FAT", false, {"KEEP", "X.BIN", "OTHER.BIN"},
     "X.BIN", x_names_free_keep, true},
    {"FAT32: X.BIN before KEEP on KEEP's first cluster, free in the FAT", true,
     {"X.BIN", "KEEP", "OTHER.BIN"}, "X.BIN", x_names_free_keep, true},
};
}

// After the repair found chains that cross or meet, the firmware goes on to
// delete, replace and add to its own files.  A file whose chain another
// file shares gives up its entry only: its clusters stay in use (lost, for
// a person's check to recover), so the other owner's clusters are never
// freed and no new file is written over them; a file whose chain runs on
// past its size is not written.
TEST_F(FsRepairTest, ChangingAFileOnAnotherFilesChainLosesNothingWhileTheCardNeedsACheck)
{
    for (const ChangedCard &k : kChangedCards)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = MakeDamagedCard(k.fat32, k.order, k.damage, image);
        const Findings before(Fsck(image));

        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(&m_Media, nullptr));
        if (k.append)
        {
            // Refused: the file is not written at all (were it opened, the
            // write goes to its end as the log's appends do).
            FX_FILE file;
            const UINT opened = fx_file_open(&m_Media, &file, S(k.victim), FX_OPEN_FOR_WRITE);
            EXPECT_EQ(UINT(FX_FILE_CORRUPT), opened);
            if (opened == FX_SUCCESS)
            {
                const std::vector<uint8_t> more = fs_pattern(2 * card.ClusterBytes(), 77);
                fx_file_seek(&file, file.fx_file_current_file_size > 100 ? file.fx_file_current_file_size - 100 : 0);
                fx_file_write(&file, const_cast<uint8_t *>(more.data()), static_cast<ULONG>(more.size()));
                fx_file_close(&file);
            }
        }
        else
        {
            // Its chain meets another's: the delete frees nothing, as the
            // layer says beforehand.
            ULONG frees = 99;
            EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete_frees(&m_Media, S(k.victim), &frees));
            EXPECT_EQ(0u, frees);
            const ULONG available = m_Media.fx_media_available_clusters;
            EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S(k.victim)));
            EXPECT_EQ(available, m_Media.fx_media_available_clusters);
        }
        WriteNewFiles(card.ClusterBytes());
        // What this mount wrote is clean: its delete gives it all back.
        ULONG frees = 0;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete_frees(&m_Media, S("NEW0.BIN"), &frees));
        EXPECT_EQ(8u, frees);
        const ULONG available = m_Media.fx_media_available_clusters;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("NEW0.BIN")));
        EXPECT_EQ(available + frees, m_Media.fx_media_available_clusters);
        Close();
        ExpectFilesRead(image, k.order, {k.victim, "X.BIN"});
        const std::string checked = Fsck(image);
        Findings after(checked);
        after.reclaimed = 0;   // the deleted file's own clusters are left lost
        EXPECT_EQ("", after.Beyond(before)) << checked;
    }
}

namespace
{
uint32_t first_sector(const Card &c, uint32_t cluster) { return c.dataStart + (cluster - 2) * c.spc; }
uint32_t keep_folder(const Card &c) { return first_sector(c, c.First(c.Find(0, kShortKeep.c_str()))); }
uint32_t root_folder(const Card &c) { return c.fat32 ? first_sector(c, c.rootCluster) : c.rootStart; }
// The FAT sector that holds the entry of the last cluster an entry names.
uint32_t last_fat_sector(const Card &c) { return c.fatStart + *c.Named().rbegin() * c.bits / 8 / c.bps; }
void no_damage(Card &) {}
}

namespace
{
struct ReadErrorCard
{
    const char *what;
    bool fat32;
    std::vector<std::string> order;
    void (*damage)(Card &);
    uint32_t (*sector)(const Card &);   // the sector whose reads fail
    bool once;                          // fails once, else all through the repair
    UINT next;                          // the next mount's repair
};
const ReadErrorCard kReadErrorCards[] = {
    {"KEEP's folder, KEEP's cluster and G.BIN's chain free", false, {"KEEP", "G.BIN", "OTHER.BIN"},
     keep_and_g_free, keep_folder, false, FX_FILE_CORRUPT},
    {"KEEP's folder, X.BIN after KEEP on KEEP's free cluster", false, {"KEEP", "X.BIN", "OTHER.BIN"},
     x_names_free_keep, keep_folder, false, FX_FILE_CORRUPT},
    {"the root, KEEP's cluster and G.BIN's chain free", false, {"KEEP", "G.BIN", "OTHER.BIN"},
     keep_and_g_free, root_folder, true, FX_FILE_CORRUPT},
    {"FAT32: the root, KEEP's cluster and G.BIN's chain free", true, {"KEEP", "G.BIN", "OTHER.BIN"},
     keep_and_g_free, root_folder, false, FX_FILE_CORRUPT},
    {"FAT32: KEEP's folder, X.BIN after KEEP on KEEP's free cluster", true, {"KEEP", "X.BIN", "OTHER.BIN"},
     x_names_free_keep, keep_folder, false, FX_FILE_CORRUPT},
    {"a FAT sector, sound card", false, {"KEEP", "OTHER.BIN"}, no_damage, last_fat_sector, true, FX_SUCCESS},
    {"FAT32: a FAT sector, sound card", true, {"KEEP", "OTHER.BIN"}, no_damage, last_fat_sector, false,
     FX_SUCCESS},
};
}

// A read error during the walk cuts it short: what it found is marked, and
// for the rest of that mount no cluster is taken or freed and no file is
// written in place.  The next mount, whose reads succeed, walks the card
// whole.  Every cluster an entry named keeps its bytes throughout.
TEST_F(FsRepairTest, AReadErrorCutsTheWalkShortAndTheMountTakesNoCluster)
{
    for (const ReadErrorCard &k : kReadErrorCards)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = MakeDamagedCard(k.fat32, k.order, k.damage, image);
        const std::string report = Fsck(image);
        const Findings before(report);
        // OTHER.BIN is deleted while the card is locked: its clusters are
        // then no entry's.
        std::set<uint32_t> named = card.Named();
        const size_t other = card.Find(0, "OTHER   BIN");
        for (uint32_t c : card.Chain(card.First(other), (card.Size(other) + card.ClusterBytes() - 1) / card.ClusterBytes()))
            named.erase(c);
        auto keeps_what_entries_named = [&] {
            const Card after(image);
            for (uint32_t cluster : named)
                EXPECT_TRUE(card.Cluster(cluster) == after.Cluster(cluster))
                    << "cluster " << cluster << " written over";
            const std::string checked = Fsck(image);
            Findings found(checked);
            found.reclaimed = 0;   // OTHER.BIN's clusters are left lost
            EXPECT_EQ("", found.Beyond(before)) << "before:\n" << report << "after:\n" << checked;
        };

        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        m_pDriver->failReads = {k.sector(card)};
        m_pDriver->failReadsLeft = k.once ? 1 : 0xFFFFFFFF;
        EXPECT_EQ(UINT(FX_IO_ERROR), fx_media_lost_clusters_free(&m_Media, nullptr));
        m_pDriver->failReads.clear();
        EXPECT_EQ(FX_CARD_LOCKED, m_Media.fx_media_card_state);
        EXPECT_EQ(FX_CARD_WALK_CUT_SHORT, m_Media.fx_media_card_cause);
        const ULONG available = m_Media.fx_media_available_clusters;
        FX_FILE file;
        // The walk was cut before it read the root whole: none of its
        // entries change.
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_create(&m_Media, S("NEW0.BIN")));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_open(&m_Media, &file, S("OTHER.BIN"), FX_OPEN_FOR_WRITE));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_directory_create(&m_Media, S("NEWDIR")));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_delete(&m_Media, S("OTHER.BIN")));
        EXPECT_EQ(available, m_Media.fx_media_available_clusters);
        Close();
        keeps_what_entries_named();

        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        EXPECT_EQ(k.next, fx_media_lost_clusters_free(&m_Media, nullptr));
        EXPECT_EQ(k.next == FX_SUCCESS ? FX_CARD_SOUND : FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
        EXPECT_EQ(FX_CARD_NO_CAUSE, m_Media.fx_media_card_cause);
        fx_file_delete(&m_Media, S("NEW0.BIN"));
        WriteNewFiles(card.ClusterBytes());
        Close();
        keeps_what_entries_named();
        ExpectFilesRead(image, {"KEEP"});
    }
}

namespace
{
struct LockedCard
{
    const char *what;
    bool marks;         // KEEP's folder cluster and G.BIN's chain free in the FAT
    bool folderFails;   // KEEP's folder cannot be read either
    bool writesFail;
    FX_CARD_STATE state;
    FX_CARD_CAUSE cause;
};
const LockedCard kLockedCards[] = {
    {"the copy alone", false, false, false, FX_CARD_SOUND, FX_CARD_NO_CAUSE},
    {"the copy alone, marks to write", true, false, false, FX_CARD_NEEDS_CHECK, FX_CARD_NO_CAUSE},
    {"then the repair's writes fail", false, false, true, FX_CARD_LOCKED, FX_CARD_WRITE_FAILED},
    {"marks to write, then the writes fail", true, false, true, FX_CARD_LOCKED, FX_CARD_WRITE_FAILED},
    {"then KEEP's folder", false, true, false, FX_CARD_LOCKED, FX_CARD_WALK_CUT_SHORT},
};
}

// A further FAT copy that cannot be read is made equal to the first: that
// read locks nothing (nor does it when the repair marks free clusters that
// entries name taken: the mark is written where the copy can be read), and
// a card locked later in the repair names what locked it.
TEST_F(FsRepairTest, ALockedCardNamesWhatLockedItNotAFatCopyReadAgain)
{
    for (const LockedCard &k : kLockedCards)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = k.marks ? MakeDamagedCard(false, {"KEEP", "G.BIN", "OTHER.BIN"}, keep_and_g_free, image)
                                  : MakeDamagedCard(false, {"KEEP", "OTHER.BIN"}, no_damage, image);
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        m_pDriver->failReads.clear();
        for (uint32_t s = card.fatStart + card.fatSectors; s < card.fatStart + 2 * card.fatSectors; ++s)
            if (k.marks || s == card.fatStart + card.fatSectors)
                m_pDriver->failReads.insert(s);
        if (k.folderFails)
            m_pDriver->failReads.insert(keep_folder(card));
        if (k.writesFail)
            m_pDriver->writesLeft = 0;
        fx_media_lost_clusters_free(&m_Media, nullptr);
        EXPECT_NE(0xFFFFFFFFu, m_pDriver->failReadsLeft) << "no read failed";
        EXPECT_EQ(k.state, m_Media.fx_media_card_state);
        EXPECT_EQ(k.cause, m_Media.fx_media_card_cause);
        m_pDriver->failReads.clear();
        m_pDriver->writesLeft = 0xFFFFFFFF;
        Close();
    }
}

// A folder whose chain holds a cluster where chains met is another file's
// data too: none of its entries is written (no new entry, delete, rename,
// attribute or size change, no growth of its chain), while the rest of the
// card takes new files.  KEEP and X.BIN stay byte for byte as they were.
TEST_F(FsRepairTest, AFolderOnAClusterWhereChainsMetIsNotWritten)
{
    const struct
    {
        const char *what;
        bool fat32;
        std::vector<std::string> order;
    } cases[] = {
        {"X.BIN before KEEP", false, {"X.BIN", "KEEP", "OTHER.BIN"}},
        {"X.BIN after KEEP", false, {"KEEP", "X.BIN", "OTHER.BIN"}},
        {"FAT32: X.BIN before KEEP", true, {"X.BIN", "KEEP", "OTHER.BIN"}},
    };
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = MakeDamagedCard(k.fat32, k.order, x_names_keep, image);
        const Findings before(Fsck(image));
        const uint32_t keep = card.First(card.Find(0, kShortKeep.c_str()));
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(&m_Media, nullptr));
        EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
        for (int i = 0; i < 50; ++i)
        {
            const std::string name = "KEEP\\N" + std::to_string(i) + ".BIN";
            EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_create(&m_Media, S(name.c_str()))) << name;
        }
        FX_FILE file;
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_open(&m_Media, &file, S("KEEP\\F2.BIN"), FX_OPEN_FOR_WRITE));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_delete(&m_Media, S("KEEP\\F0.BIN")));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_rename(&m_Media, S("KEEP\\F1.BIN"), S("KEEP\\F1X.BIN")));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_rename(&m_Media, S("OTHER.BIN"), S("KEEP\\OTHER.BIN")));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_attributes_set(&m_Media, S("KEEP\\F3.BIN"), FX_READ_ONLY));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_directory_create(&m_Media, S("KEEP\\SUB")));
        WriteNewFiles(card.ClusterBytes());
        Close();
        const Card after(image);
        for (uint32_t cluster : card.Chain(keep))
            EXPECT_TRUE(card.Cluster(cluster) == after.Cluster(cluster))
                << "cluster " << cluster << " written";
        EXPECT_EQ(card.Chain(keep), after.Chain(keep));
        ExpectFilesRead(image, {"KEEP", "OTHER.BIN"});
        const std::string checked = Fsck(image);
        EXPECT_EQ("", Findings(checked).Beyond(before)) << checked;
    }
}

namespace
{
// Makes folder "D" in the root, "D" in that, `depth` levels in all, and
// a file F.BIN of 100 bytes in the deepest, on the clusters from `from`.
void nest(Card &c, uint32_t depth, uint32_t from)
{
    auto entry = [&](size_t at, const char *name, uint8_t attributes, uint32_t cluster, uint32_t size) {
        c.Write(at, name, 11);
        c.Write(at + 11, &attributes, 1);
        c.SetFirst(at, cluster);
        c.SetSize(at, size);
    };
    if (c.fat32)   // the free-cluster summary
    {
        uint8_t info[2], summary[4];
        c.Read(48, info, sizeof info);
        const size_t at = le(info, 2) * c.bps + 488;
        c.Read(at, summary, sizeof summary);
        const uint32_t free = le(summary, 4) - depth - 1;
        for (int i = 0; i < 4; ++i)
            summary[i] = static_cast<uint8_t>(free >> (8 * i));
        c.Write(at, summary, sizeof summary);
    }
    size_t slot = c.fat32 ? c.Data(c.rootCluster) : static_cast<size_t>(c.rootStart) * c.bps;
    for (uint8_t first = 1; c.Read(slot, &first, 1), first != 0;)
        slot += 32;
    entry(slot, "D          ", 0x10, from, 0);
    for (uint32_t level = 0; level < depth; ++level)
    {
        const uint32_t cluster = from + level;
        ASSERT_EQ(0u, c.Get(cluster));
        c.Set(cluster, c.EndMark());
        const size_t at = c.Data(cluster);
        c.Write(at, std::vector<uint8_t>(c.ClusterBytes()).data(), c.ClusterBytes());
        entry(at, ".          ", 0x10, cluster, 0);
        entry(at + 32, "..         ", 0x10, level ? cluster - 1 : 0, 0);
        if (level + 1 < depth)
            entry(at + 64, "D          ", 0x10, cluster + 1, 0);
        else
        {
            entry(at + 64, "F       BIN", 0x20, cluster + 1, 100);
            c.Set(cluster + 1, c.EndMark());
        }
    }
}
}

// A sound card's folders nested deeper than any path reaches are walked
// whole: the card is sound, nothing is freed or written, and so again at
// the next mount.  Deeper than the walk follows is a hostile card, left
// for a check with nothing freed or taken (what the deepest entries name is
// not known).
TEST_F(FsRepairTest, FoldersNestedThousandsDeepAreWalkedWhole)
{
    const struct
    {
        bool fat32;
        uint32_t depth;
        UINT repaired;
        FX_CARD_STATE state;
    } cases[] = {{false, 130, FX_SUCCESS, FX_CARD_SOUND},
                 {false, 4000, FX_SUCCESS, FX_CARD_SOUND},
                 {true, 130, FX_SUCCESS, FX_CARD_SOUND},
                 {false, 4200, FX_FILE_CORRUPT, FX_CARD_LOCKED}};
    for (const auto &k : cases)
    {
        SCOPED_TRACE(std::string(k.fat32 ? "FAT32, " : "FAT16, ") + std::to_string(k.depth) + " deep");
        fs_run("rm -rf '" + m_Dir + "'/*");
        const std::string image =
            k.fat32 ? MakeImage("card.img", 68000, "-F 32 -s 2") : MakeImage("card.img", 16384, "-F 16 -s 4");
        size_t fat;
        {
            Card card(image);
            nest(card, k.depth, card.fat32 ? card.rootCluster + 1 : 2);
            card.Flush();
            fat = static_cast<size_t>(card.fatStart) * card.bps;
        }
        const std::string nested = m_Dir + "/nested.img";
        ASSERT_TRUE(fs_copy_file(image, nested));
        if (k.repaired == FX_SUCCESS)
        {
            ASSERT_EQ("", Fsck(image));
        }
        for (int mount = 0; mount < 2; ++mount)
        {
            SCOPED_TRACE("mount " + std::to_string(mount + 1));
            ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
            ULONG freed = 99;
            EXPECT_EQ(k.repaired, fx_media_lost_clusters_free(&m_Media, &freed));
            EXPECT_EQ(0u, freed);
            EXPECT_EQ(k.state, m_Media.fx_media_card_state);
            EXPECT_EQ(k.state == FX_CARD_LOCKED ? FX_CARD_TOO_DEEP : FX_CARD_NO_CAUSE,
                      m_Media.fx_media_card_cause);
            Close();
            EXPECT_TRUE(fs_same_bytes(nested, image, fat));
        }
    }
}

// Until the repair has run to its end on this mount (not run, or refused
// while a file is open), a free cluster may be one an entry names and a
// folder's slot one another's chain holds: no cluster is taken or freed,
// no file is written in place and no entry changes.
TEST_F(FsRepairTest, AMountWhoseRepairDidNotRunTakesAndFreesNoCluster)
{
    std::string image;
    MakeDamagedCard(false, {"KEEP", "OTHER.BIN"}, no_damage, image);
    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    FX_FILE file;
    auto refuses_every_change_of_clusters = [&](const char *deleted) {
        EXPECT_EQ(FX_CARD_UNREPAIRED, m_Media.fx_media_card_state);
        const ULONG available = m_Media.fx_media_available_clusters;
        FX_FILE writer;
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_open(&m_Media, &writer, S("KEEP\\F1.BIN"), FX_OPEN_FOR_WRITE));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_directory_create(&m_Media, S("NEWDIR")));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_delete(&m_Media, S(deleted)));
        EXPECT_EQ(available, m_Media.fx_media_available_clusters);
    };
    refuses_every_change_of_clusters("KEEP\\F2.BIN");
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("OTHER.BIN"), FX_OPEN_FOR_READ));
    EXPECT_EQ(UINT(FX_ACCESS_ERROR), fx_media_lost_clusters_free(&m_Media, nullptr));
    refuses_every_change_of_clusters("KEEP\\F3.BIN");
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    ULONG freed = 0;
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, &freed));
    EXPECT_EQ(FX_CARD_SOUND, m_Media.fx_media_card_state);
    EXPECT_EQ(0u, freed);   // nothing was deleted, nothing lost
    WriteNewFiles(Card(image).ClusterBytes());
    Close();
    EXPECT_EQ("", Fsck(image));
}

// On a card that needs a check, a chain the walk found held by one entry
// alone, walked whole within its size, is freed when that file is deleted
// or replaced, as is what this mount wrote; beside a crossed folder read
// whole too.  A file whose chain another shares frees nothing.
TEST_F(FsRepairTest, AFileReplacedAHundredTimesLosesNoClusterWhileTheCardNeedsACheck)
{
    const struct
    {
        const char *what;
        bool fat32;
        std::vector<std::string> order;
        void (*damage)(Card &);
        const char *replaced;   // a file on the card, replaced as well
    } cases[] = {
        {"sound", false, {"A.BIN", "B.BIN", "KEEP", "OTHER.BIN"}, no_damage, "OTHER.BIN"},
        {"B.BIN on A.BIN's first cluster", false, {"A.BIN", "B.BIN", "KEEP", "OTHER.BIN"}, b_names_a, "OTHER.BIN"},
        {"FAT32: B.BIN on A.BIN's first cluster", true, {"A.BIN", "B.BIN", "KEEP", "OTHER.BIN"}, b_names_a,
         "OTHER.BIN"},
        {"X.BIN on KEEP's folder cluster", false, {"X.BIN", "KEEP", "A.BIN", "OTHER.BIN"}, x_names_keep, nullptr},
    };
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = MakeDamagedCard(k.fat32, k.order, k.damage, image);
        const std::string report = Fsck(image);
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(k.damage == no_damage ? FX_CARD_SOUND : FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
        // As the firmware replaces a file: the new one under a working
        // name, the old one deleted, the new one renamed.
        for (int round = 0; round < 100; ++round)
            for (const char *name : {"R.BIN", k.replaced})
            {
                if (!name)
                    continue;
                const std::vector<uint8_t> data = fs_pattern(3 * card.ClusterBytes() - 10, round);
                FX_FILE file;
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("WORK.TMP")));
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("WORK.TMP"), FX_OPEN_FOR_WRITE));
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(data.data()), static_cast<ULONG>(data.size())));
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
                const UINT deleted = fx_file_delete(&m_Media, S(name));
                ASSERT_TRUE(deleted == FX_SUCCESS || (deleted == FX_NOT_FOUND && round == 0)) << deleted;
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_rename(&m_Media, S("WORK.TMP"), S(name)));
            }
        Close();
        const std::string checked = Fsck(image);
        EXPECT_EQ(Findings(report).reclaimed, Findings(checked).reclaimed)
            << "before:\n" << report << "after:\n" << checked;

        // A.BIN shares its first cluster with B.BIN: deleted, it frees
        // none of its clusters.  Beside a crossed folder read whole, it
        // frees its chain, as on a sound card.
        const bool shared = k.damage == b_names_a;
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        const ULONG available = m_Media.fx_media_available_clusters;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("A.BIN")));
        const ULONG aClusters = (9000 + card.ClusterBytes() - 1) / card.ClusterBytes();
        EXPECT_EQ(available + (shared ? 0 : aClusters), m_Media.fx_media_available_clusters);
        WriteNewFiles(card.ClusterBytes());
        Close();
        const Card after(image);
        const size_t a = card.Find(0, "A       BIN");
        if (shared)
        {
            for (uint32_t cluster : card.Chain(card.First(a), (card.Size(a) + card.ClusterBytes() - 1) / card.ClusterBytes()))
                EXPECT_TRUE(card.Cluster(cluster) == after.Cluster(cluster))
                    << "cluster " << cluster << " of A.BIN written over";
        }
    }
}

namespace
{
int g_progressCalls = 0;
void count_progress() { ++g_progressCalls; }
}

// A large card's mount and repair hold far less than its FAT: a bit a
// cluster for the mount, a few for the repair (the board's heap is smaller
// than a 32 GB card's FAT); the repair's read of the FAT calls the progress
// hook (the watchdog's feed) after each piece of 64 sectors.  A 4 GB FAT32
// card with 4 KB clusters: a 4 MB FAT.
TEST_F(FsRepairTest, ALargeCardIsMountedAndRepairedWithinAFewBitsACluster)
{
    const std::string image = MakeImage("large.img", 4u << 20, "-F 32 -s 8");
    const Card card(image);   // its geometry only
    const long long bitACluster = card.clusters / 8;
    UINT opened = FX_IO_ERROR, repaired = FX_IO_ERROR;
    const long long mount = HeapPeakDuring([&] { opened = OpenUnrepaired(image); });
    ASSERT_EQ(UINT(FX_SUCCESS), opened);
    g_progressCalls = 0;
    const long long repair =
        HeapPeakDuring([&] { repaired = fx_media_lost_clusters_free(&m_Media, nullptr, count_progress); });
    EXPECT_EQ(UINT(FX_SUCCESS), repaired);
    EXPECT_GE(g_progressCalls, int(card.clusters * 4 / 512 / 64));
    if (mount < 0)
        GTEST_SKIP() << "no heap count in this build";
    Close();
    EXPECT_LT(mount, bitACluster) << card.clusters << " clusters";
    EXPECT_LT(repair, 4 * bitACluster) << card.clusters << " clusters";
}

namespace
{
struct CutCard
{
    const char *what;
    std::vector<std::string> order;
    void (*damage)(Card &);
};
const CutCard kCutCards[] = {
    {"what cuts leave", {"KEEP", "OTHER.BIN", "A.BIN"}, cuts_left},
    {"KEEP's folder cluster and G.BIN's chain free in the FAT", {"KEEP", "G.BIN", "OTHER.BIN"},
     keep_and_g_free},
};
}

// A power cut between any two card writes of the repair (the marks in each
// FAT copy, the chains ended, the clusters freed, the copies made equal)
// leaves no more damage than the card had, and the next start's repair
// ends where an uncut one ends, every file whole.
TEST_F(FsRepairTest, APowerCutAtAnyWriteOfTheRepairLeavesNoMoreThanItFound)
{
    for (const CutCard &k : kCutCards)
    {
        SCOPED_TRACE(k.what);
        std::string image;
        const Card card = MakeDamagedCard(false, k.order, k.damage, image);
        const std::set<uint32_t> named = card.Named();
        const Findings before(Fsck(image));
        // The repair's writes, uncut, and where it ends.
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        const uint32_t opened = m_pDriver->requests[FX_DRIVER_WRITE];
        fx_media_lost_clusters_free(&m_Media, nullptr);
        Close();
        const uint32_t writes = m_pDriver->requests[FX_DRIVER_WRITE] - opened;
        ASSERT_GT(writes, 0u);
        const std::string uncut = Fsck(image);
        for (uint32_t cut = 0; cut < writes; ++cut)
        {
            SCOPED_TRACE("cut before write " + std::to_string(cut + 1) + " of " + std::to_string(writes));
            ASSERT_TRUE(fs_copy_file(card.Path(), image));
            ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
            m_pDriver->writesLeft = cut;
            fx_media_lost_clusters_free(&m_Media, nullptr);
            fx_media_close(&m_Media);
            m_bOpen = false;
            // A chain past its size may be ended before its tail is freed:
            // the tail is then lost clusters instead, no worse.
            const std::string left = Fsck(image);
            Findings found(left);
            found.reclaimed = 0;
            EXPECT_EQ("", found.Beyond(before)) << left;
            // What entries name stays in use, its chains as they were (or
            // ended at a file's size).
            const Card leftCard(image);
            for (uint32_t cluster : named)
                if (card.Get(cluster) != 0)
                {
                    EXPECT_TRUE(card.Get(cluster) == leftCard.Get(cluster) || leftCard.End(leftCard.Get(cluster)))
                        << "link of cluster " << cluster;
                }
            ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
            fx_media_lost_clusters_free(&m_Media, nullptr);
            Close();
            const std::string next = Fsck(image);
            EXPECT_EQ(Findings(uncut).entries, Findings(next).entries) << "uncut:\n" << uncut << "after the cut:\n" << next;
            EXPECT_EQ(uncut == "", next == "") << next;
            ExpectFilesRead(image, k.order, {"G.BIN"});
        }
    }
}

// A folder of 3000 entries that all name A.BIN's first cluster (a folder
// overwritten by another writer's data looks much like it): whether an
// earlier entry has the same chain and size is found in one more read of
// the folder, not in a read of its earlier entries for each of them (4.5
// million entries).  The watchdog is fed along the walk.
TEST_F(FsRepairTest, AFolderOfCrossingEntriesIsWalkedFeedingTheWatchdog)
{
    const uint32_t entries = 3000;
    std::string image;
    MakeDamagedCard(false, {"A.BIN", "D.BIN"}, [](Card &) {}, image);
    Card card(image);
    const size_t d = card.Find(0, "D       BIN");
    // D.BIN becomes a folder of that many entries.
    std::vector<uint32_t> chain = card.Chain(card.First(d));
    const uint32_t a = card.First(card.Find(0, "A       BIN"));
    std::vector<uint8_t> raw(static_cast<size_t>(entries) * 32);
    for (uint32_t i = 0; i < entries; ++i)
    {
        uint8_t *e = &raw[static_cast<size_t>(i) * 32];
        std::snprintf(reinterpret_cast<char *>(e), 12, "F%04u   BIN", i);
        e[11] = 0x20;
        e[26] = static_cast<uint8_t>(a);
        e[27] = static_cast<uint8_t>(a >> 8);
        e[28] = static_cast<uint8_t>(i + 1);   // sizes all differ: no rename cut's pair
        e[29] = static_cast<uint8_t>((i + 1) >> 8);
    }
    ASSERT_GE(chain.size() * card.ClusterBytes(), raw.size() + 32);
    for (size_t at = 0, i = 0; at < raw.size(); at += card.ClusterBytes(), ++i)
        card.Write(card.Data(chain[i]), &raw[at], std::min(card.ClusterBytes(), raw.size() - at));
    const uint8_t folder = 0x10;
    card.Write(d + 11, &folder, 1);
    card.Flush();

    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    g_progressCalls = 0;
    const uint32_t readsBefore = m_pDriver->requests[FX_DRIVER_READ];
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(&m_Media, nullptr, count_progress));
    const uint32_t reads = m_pDriver->requests[FX_DRIVER_READ] - readsBefore;
    // The FAT in pieces of 64 sectors, the root, D a few times, a sector a
    // read at worst.
    const uint32_t folderSectors = static_cast<uint32_t>(chain.size()) * m_Media.fx_media_sectors_per_cluster;
    const uint32_t bound = uint32_t(m_Media.fx_media_sectors_per_FAT * m_Media.fx_media_number_of_FATs / 64 + 2) +
                           m_Media.fx_media_root_sectors + 3 * folderSectors + 64;
    Close();
    EXPECT_LT(reads, bound) << "D's earlier entries read again for each of its " << entries << " entries";
    EXPECT_GE(g_progressCalls, int(2 * entries / 4096));
}

namespace
{
struct SecondFatCard
{
    const char *what;
    bool fat32;
    size_t from;       // the first cluster of G.BIN's chain the first FAT holds free
    bool cuts;
    bool mirrorOff;    // FAT32: the boot sector marks the first copy the one in use
    bool badLink;      // the first copy links the cluster before `from` past the card
};
const SecondFatCard kSecondFatCards[] = {
    {"FAT16, the whole chain free in the first FAT", false, 0, true, false, false},
    {"FAT16, free from its second cluster", false, 1, true, false, false},
    {"FAT32, the whole chain free in the first FAT", true, 0, true, false, false},
    {"FAT32, free from its second cluster", true, 1, true, false, false},
    {"FAT32, mirroring off: the second copy is not in use", true, 1, false, true, false},
    {"FAT16, a link past the card, then free", false, 1, false, false, true},
    {"FAT32, a link past the card, then free", true, 1, false, false, true},
};
// G.BIN's chain as the row damages it.
void second_fat_damage(Card &card, const SecondFatCard &k)
{
    const std::vector<uint32_t> chain = card.Chain(card.First(card.Find(0, "G       BIN")));
    for (size_t i = k.from; i < chain.size(); ++i)
        card.Set(chain[i], 0, 0);
    if (k.badLink)
        card.Set(chain[k.from - 1], card.clusters + 2, 0);
    if (k.mirrorOff)
    {
        const uint8_t flags[2] = {0x80, 0};
        card.Write(40, flags, 2);
    }
}
}

// A file whose chain the first FAT holds free while the second still links
// it (a torn write of a FAT sector, or another writer's fault): the start
// holds every cluster the second copy links within the file's size, marks
// none of them in that copy, and the layer's later FAT writes put into it
// only the entries they change; so neither the file's data nor the copy a
// check could choose is written over, at the start, by the next files, nor
// across a second start, with a power cut at any write.  On FAT32 with
// mirroring off, the copy not in use is no evidence.
TEST_F(FsRepairTest, AChainOnlyTheSecondFatLinksIsTakenByNoNewFile)
{
    for (const SecondFatCard &k : kSecondFatCards)
    {
        SCOPED_TRACE(k.what);
        m_Files.clear();
        std::string image = MakeCard(k.fat32, {"KEEP", "G.BIN", "OTHER.BIN"});
        std::vector<uint32_t> chain;
        {
            Card card(image);
            const size_t g = card.Find(0, "G       BIN");
            chain = card.Chain(card.First(g));
            ASSERT_EQ((card.Size(g) + card.ClusterBytes() - 1) / card.ClusterBytes(), chain.size());
            second_fat_damage(card, k);
            card.Flush();
        }
        const std::string damagedPath = m_Dir + "/chain-damaged.img";
        ASSERT_TRUE(fs_copy_file(image, damagedPath));
        const Card damaged(damagedPath);
        const uint32_t bytes = static_cast<uint32_t>(damaged.ClusterBytes());
        // Every cluster of G.BIN's chain in the second copy holds its bytes
        // and that copy's link, and (once a start has run to its end) the
        // first copy holds none of them free.
        const auto expectKept = [&](const std::string &path, const std::string &when, bool started = true) {
            const Card after(path);
            for (uint32_t cluster : chain)
            {
                EXPECT_TRUE(damaged.Cluster(cluster) == after.Cluster(cluster))
                    << when << ": cluster " << cluster << " written over";
                EXPECT_EQ(damaged.Get(cluster, 1), after.Get(cluster, 1))
                    << when << ": the second copy's link of cluster " << cluster;
                EXPECT_TRUE(!started || after.Get(cluster, 0) != 0)
                    << when << ": cluster " << cluster << " free in the first copy";
            }
        };

        if (k.mirrorOff)
        {
            ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
            EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(&m_Media, nullptr));
            Close();
            const Card after(image);
            for (size_t i = k.from + 1; i < chain.size(); ++i)
                EXPECT_EQ(0u, after.Get(chain[i], 0))
                    << "cluster " << chain[i] << " held on the second copy's word";
            continue;
        }

        EXPECT_EQ(UINT(FX_FILE_CORRUPT), StartAndWrite(image, bytes));
        expectKept(image, "after the start and the next files");
        ExpectFilesRead(image, {"KEEP", "OTHER.BIN"});
        // A second start, and more files.
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), m_nRepaired);
        WriteNewFiles(bytes, false, "MORE");
        Close();
        expectKept(image, "after a second start");
        if (!k.cuts)
            continue;

        // The writes of the start and the next files, uncut.
        ASSERT_TRUE(fs_copy_file(damagedPath, image));
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        const uint32_t opened = m_pDriver->requests[FX_DRIVER_WRITE];
        fx_media_lost_clusters_free(&m_Media, nullptr);
        WriteNewFiles(bytes);
        Close();
        const uint32_t writes = m_pDriver->requests[FX_DRIVER_WRITE] - opened;
        ASSERT_GT(writes, 0u);
        for (uint32_t cut = 0; cut < writes; ++cut)
        {
            SCOPED_TRACE("cut before write " + std::to_string(cut + 1) + " of " + std::to_string(writes));
            ASSERT_TRUE(fs_copy_file(damagedPath, image));
            ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
            m_pDriver->writesLeft = cut;
            fx_media_lost_clusters_free(&m_Media, nullptr);
            WriteNewFiles(bytes, true);
            fx_media_close(&m_Media);
            m_bOpen = false;
            expectKept(image, "after the cut", false);
            ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
            WriteNewFiles(bytes, true, "MORE");
            Close();
            expectKept(image, "after the next start");
            if (HasFailure())
                break;
        }
    }
}

// A FAT32 card whose boot sector turns mirroring off and names the second
// copy the one in use, the first stale (G.BIN's chain free there): the
// layer reads and writes the second copy alone.  The card is sound, G.BIN
// reads back whole, the next files take none of its clusters and their
// chains are in the second copy, and the first copy stays as it was.  A
// boot sector that names a copy past the card's FATs is refused at the open.
TEST_F(FsRepairTest, WithMirroringOffOnlyTheCopyInUseIsReadAndWritten)
{
    m_Files.clear();
    const std::string image = MakeCard(true, {"KEEP", "G.BIN", "OTHER.BIN"});
    std::vector<uint32_t> chain;
    {
        Card card(image);
        chain = card.Chain(card.First(card.Find(0, "G       BIN")));
        ASSERT_GT(chain.size(), 2u);
        for (uint32_t cluster : chain)
            card.Set(cluster, 0, 0);
        const uint8_t flags[2] = {0x81, 0};
        card.Write(40, flags, 2);
        card.Flush();
    }
    const std::string damagedPath = m_Dir + "/stale-first.img";
    ASSERT_TRUE(fs_copy_file(image, damagedPath));
    const Card damaged(damagedPath);
    const uint32_t bytes = static_cast<uint32_t>(damaged.ClusterBytes());

    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    EXPECT_EQ(UINT(FX_SUCCESS), m_nRepaired);
    const std::vector<uint8_t> &g = m_Files["G.BIN"];
    std::vector<uint8_t> read(g.size() + bytes);
    FX_FILE file;
    ULONG got = 0;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("G.BIN"), FX_OPEN_FOR_READ));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_file_read(&file, read.data(), static_cast<ULONG>(read.size()), &got));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    read.resize(got);
    EXPECT_TRUE(read == g) << "G.BIN read back " << got << " bytes, not as written";
    WriteNewFiles(bytes);
    Close();

    const Card after(image);
    const size_t fatBytes = static_cast<size_t>(damaged.fatSectors) * damaged.bps;
    std::vector<uint8_t> firstWas(fatBytes), firstNow(fatBytes);
    damaged.Read(static_cast<size_t>(damaged.fatStart) * damaged.bps, firstWas.data(), fatBytes);
    after.Read(static_cast<size_t>(after.fatStart) * after.bps, firstNow.data(), fatBytes);
    EXPECT_TRUE(firstWas == firstNow) << "the first FAT copy, not in use, written";
    for (uint32_t cluster : chain)
    {
        EXPECT_EQ(damaged.Get(cluster, 1), after.Get(cluster, 1)) << "G.BIN's link of cluster " << cluster;
        EXPECT_TRUE(damaged.Cluster(cluster) == after.Cluster(cluster))
            << "cluster " << cluster << " written over";
    }
    // Judged on the copy in use: no cluster named twice, none lost, each
    // new file's chain whole there.
    const CFatImage judge(image);
    ASSERT_TRUE(judge.Ok());
    ASSERT_EQ(1u, judge.Geo().inUse);
    for (const auto &owned : judge.Owners())
        EXPECT_EQ(1u, owned.second.size()) << "cluster " << owned.first << " named by " << owned.second[0]
                                           << " and " << owned.second[1];
    EXPECT_TRUE(judge.Lost().empty()) << judge.Lost().size() << " clusters lost";
    for (int i = 0; i < 4; ++i)
    {
        const std::string name = "NEW" + std::to_string(i) + ".BIN";
        CFatImage::Entry e;
        ASSERT_TRUE(judge.Find(name, &e)) << name;
        EXPECT_EQ(8u, judge.ChainOf(e).size()) << name;
        m_Files[name] = fs_pattern(8 * bytes, 900 + i);
    }
    ExpectFilesRead(image, {"KEEP", "G.BIN", "OTHER.BIN", "NEW0.BIN", "NEW1.BIN", "NEW2.BIN", "NEW3.BIN"});

    // A copy in use past the card's two.
    {
        Card card(image);
        const uint8_t flags[2] = {0x82, 0};
        card.Write(40, flags, 2);
        card.Flush();
    }
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), OpenUnrepaired(image));
}

namespace
{
// X.BIN's entry on KEEP's first cluster (the start reads KEEP only to hold
// what it names), and the last cluster of each of ten of KEEP's files free
// in the FAT: ten clusters held, kept from new data but not marked.
const int kHeldFiles = 10;
// KEEP's file F<i>.BIN's short name as stored.
std::string keep_file(int i)
{
    const std::string n = std::to_string(i);
    return "F" + n + std::string(7 - n.size(), ' ') + "BIN";
}
void keep_runs_into_free(Card &c)
{
    x_names_keep(c);
    const uint32_t keep = c.First(c.Find(0, kShortKeep.c_str()));
    for (int i = 0; i < kHeldFiles; ++i)
    {
        c.Set(c.Chain(c.First(c.Find(keep, keep_file(i).c_str()))).back(), 0);
    }
}
}

// The clusters the start holds are no room: the free figure (the media's
// count and fx_media_space_available) is the clusters the FAT holds free
// less the held ones, a file of that size fills the card, and the held
// clusters stay free and as they were.
TEST_F(FsRepairTest, HeldClustersAreNotCountedFree)
{
    std::string image;
    const Card damaged = MakeDamagedCard(false, {"X.BIN", "KEEP", "OTHER.BIN"}, keep_runs_into_free, image);
    uint32_t free = 0;
    for (uint32_t c = 2; c < damaged.clusters + 2; ++c)
        free += damaged.Get(c) == 0;
    const uint32_t bytes = static_cast<uint32_t>(damaged.ClusterBytes());
    const uint32_t room = free - kHeldFiles;

    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), m_nRepaired);
    EXPECT_EQ(room, m_Media.fx_media_available_clusters);
    ULONG available = 0;
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &available));
    EXPECT_EQ(static_cast<uint64_t>(room) * bytes, available);
    // Filled to the figure, then one byte more.
    const std::vector<uint8_t> data = fs_pattern(static_cast<size_t>(room) * bytes, 5);
    FX_FILE file;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("FILL.BIN")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("FILL.BIN"), FX_OPEN_FOR_WRITE));
    EXPECT_EQ(UINT(FX_SUCCESS),
              fx_file_write(&file, const_cast<uint8_t *>(data.data()), static_cast<ULONG>(data.size())));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &available));
    EXPECT_EQ(0u, available);
    uint8_t more = 1;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("MORE.BIN")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("MORE.BIN"), FX_OPEN_FOR_WRITE));
    EXPECT_EQ(UINT(FX_NO_MORE_SPACE), fx_file_write(&file, &more, 1));
    EXPECT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    Close();

    const Card after(image);
    const uint32_t keep = damaged.First(damaged.Find(0, kShortKeep.c_str()));
    for (int i = 0; i < kHeldFiles; ++i)
    {
        const std::vector<uint32_t> chain =
            damaged.Chain(damaged.First(damaged.Find(keep, keep_file(i).c_str())));
        EXPECT_EQ(0u, after.Get(chain.back())) << "held cluster " << chain.back() << " taken";
        EXPECT_TRUE(damaged.Cluster(chain.back()) == after.Cluster(chain.back()))
            << "held cluster " << chain.back() << " written over";
    }
    EXPECT_EQ(data, MRead(image, "/FILL.BIN"));
}

namespace
{
enum MetTarget { kNone, kInKeep, kBelowKeep, kKeepsChain, kUnreadable };
struct MetCard
{
    const char *what;
    bool fat32;
    bool met;          // X.BIN's entry on KEEP's first cluster
    MetTarget target;  // what B.BIN's entry is put on (its second cluster)
};
const MetCard kMetCards[] = {
    {"sound", false, false, kNone},
    {"KEEP met", false, true, kNone},
    {"FAT32: KEEP met", true, true, kNone},
    {"KEEP met, B.BIN on an entry's chain in it", false, true, kInKeep},
    {"KEEP met, B.BIN on an entry's chain in a folder below it", false, true, kBelowKeep},
    {"FAT32: KEEP met, B.BIN on KEEP's own chain", true, true, kKeepsChain},
    {"KEEP met and not read whole, B.BIN on an entry's chain in it", false, true, kUnreadable},
};
// A file of `size` bytes of pattern `seed`, written whole.
void write_file(FX_MEDIA *media, const std::string &name, size_t size, uint32_t seed)
{
    const std::vector<uint8_t> data = fs_pattern(size, seed);
    FX_FILE file;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(media, S(name.c_str())));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(media, &file, S(name.c_str()), FX_OPEN_FOR_WRITE));
    const ULONG length = static_cast<ULONG>(data.size());
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(data.data()), length));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
}

// KEEP grows a second cluster of entries (LATE.BIN and the folder SUB
// among them); MEDIA holds the files replaced at each start.  On the
// mounted card.
void grow_met_card(FX_MEDIA *media, uint32_t bytes)
{
    const auto write = [&](const std::string &name, size_t size, uint32_t seed) {
        write_file(media, name, size, seed);
    };
    for (int i = 0; i < 70; ++i)
    {
        const std::string name = "KEEP\\E" + std::to_string(i) + ".BIN";
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(media, S(name.c_str())));
    }
    write("KEEP\\LATE.BIN", 2 * bytes, 7);
    ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(media, S("KEEP\\SUB")));
    write("KEEP\\SUB\\S.BIN", 2 * bytes, 8);
    ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(media, S("MEDIA")));
    for (int i = 0; i < 10; ++i)
        write("MEDIA\\M" + std::to_string(i) + ".BIN", 3 * bytes, 20 + i);
}

// The row's damage by the tests' reader; LATE.BIN's chain with KEEP's
// (unreachable where KEEP's chain is cut), and SUB's.
void damage_met_card(const std::string &image, const MetCard &k, std::vector<uint32_t> &lateChain,
                     std::vector<uint32_t> &subChain)
{
    CFatImage fat(image);
    CFatImage::Entry keep, b, late, inKeep, below;
    ASSERT_TRUE(fat.Find("KEEP", &keep) && fat.Find("B.BIN", &b));
    ASSERT_TRUE(fat.Find("KEEP/LATE.BIN", &late) && fat.Find("KEEP/F1.BIN", &inKeep) &&
                fat.Find("KEEP/SUB/S.BIN", &below));
    ASSERT_GE(fat.Chain(keep.first).size(), 2u);
    lateChain = fat.Chain(late.first);
    CFatImage::Entry sub;
    ASSERT_TRUE(fat.Find("KEEP/SUB", &sub));
    subChain = fat.Chain(sub.first);
    for (uint32_t cluster : fat.Chain(keep.first))
        lateChain.push_back(cluster);
    const std::map<MetTarget, uint32_t> on = {{kInKeep, fat.Chain(inKeep.first)[1]},
                                              {kBelowKeep, fat.Chain(below.first)[1]},
                                              {kKeepsChain, fat.Chain(keep.first)[1]},
                                              {kUnreadable, fat.Chain(late.first)[1]}};
    if (k.target != kNone)
        fat.SetFirst(b.at, on.at(k.target));
    if (k.target == kUnreadable)
        fat.Set(keep.first, k.fat32 ? 0x0FFFFFF7 : 0xFFF7);   // a bad-cluster mark: read no further
    if (k.met)
    {
        CFatImage::Entry x;
        ASSERT_TRUE(fat.Find("X.BIN", &x));
        fat.SetFirst(x.at, keep.first);
    }
    ASSERT_TRUE(fat.Flush());
}
}

// A card whose folder KEEP another entry's chain meets (X.BIN's entry on
// KEEP's first cluster) is skipped by the walk, its entries and those of the
// folders below it read only to hold what they name.  Read whole, the
// chains outside it that no entry inside names are clean across starts:
// files replaced at each start give their clusters back, as on a sound
// card.  What a chain outside shares with an entry in KEEP, with one in a
// folder below it, or with KEEP's own chain is not freed by the outside
// entry's delete nor taken by new files; nor anything, where KEEP cannot
// be read whole (the old rule: only what this mount wrote is freed); nor is
// what an entry below KEEP names freed by that entry's delete.
TEST_F(FsRepairTest, ACardWithAMetFolderLosesNoMoreAcrossStartsThanASoundCard)
{
    const int cycles = 3;
    for (const MetCard &k : kMetCards)
    {
        SCOPED_TRACE(k.what);
        m_Files.clear();
        const std::string image = MakeCard(k.fat32, {"B.BIN", "X.BIN", "KEEP", "A.BIN"});
        const uint32_t bytes = static_cast<uint32_t>(Card(image).ClusterBytes());
        const auto write = [&](const std::string &name, size_t size, uint32_t seed) {
            write_file(&m_Media, name, size, seed);
        };
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        grow_met_card(&m_Media, bytes);
        Close();
        ASSERT_FALSE(HasFailure());
        std::vector<uint32_t> lateChain;   // unreachable where KEEP's chain is cut
        std::vector<uint32_t> subChain;
        damage_met_card(image, k, lateChain, subChain);
        ASSERT_FALSE(HasFailure());
        const std::string damagedPath = m_Dir + "/met-damaged.img";
        ASSERT_TRUE(fs_copy_file(image, damagedPath));
        const CFatImage damaged(damagedPath);
        // What KEEP's tree names, LATE.BIN's chain and KEEP's own (B.BIN's
        // cluster among them where it is put there), as the damaged card
        // holds them.
        std::set<uint32_t> keeps;
        for (const auto &owned : damaged.Owners())
            for (const std::string &path : owned.second)
                if (path.rfind("/KEEP", 0) == 0)
                    keeps.insert(owned.first);
        keeps.insert(lateChain.begin(), lateChain.end());
        const size_t lostBefore = damaged.Lost().size();
        // On a met card with nothing else damaged, S.BIN (below KEEP) is
        // deleted: its entry goes, its clusters stay.
        const bool deleteBelow = k.met && k.target == kNone;
        if (deleteBelow)
            for (uint32_t cluster : subChain)
                keeps.erase(cluster);

        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
            EXPECT_EQ(k.met ? FX_CARD_NEEDS_CHECK : FX_CARD_SOUND, m_Media.fx_media_card_state);
            if (cycle == 0 && k.target != kNone)
            {
                const ULONG available = m_Media.fx_media_available_clusters;
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("B.BIN")));
                EXPECT_EQ(available, m_Media.fx_media_available_clusters) << "B.BIN's cluster freed";
            }
            if (cycle == 0 && deleteBelow)
            {
                const ULONG available = m_Media.fx_media_available_clusters;
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("KEEP\\SUB\\S.BIN")));
                EXPECT_EQ(available, m_Media.fx_media_available_clusters) << "S.BIN's clusters freed";
            }
            for (int i = 0; i < 10; ++i)
            {
                const std::string name = "MEDIA\\M" + std::to_string(i) + ".BIN";
                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S(name.c_str())));
                write(name, 3 * bytes, 100 * cycle + i);
            }
            WriteNewFiles(bytes, false, "C" + std::to_string(cycle) + "N");
            Close();
        }
        const CFatImage after(image);
        const size_t lost = after.Lost().size() - lostBefore;
        if (k.target == kUnreadable)
            EXPECT_GT(lost, 0u) << "what an earlier start wrote freed beside a folder not read whole";
        else   // S.BIN's two clusters, where it was deleted, and nothing more
            EXPECT_EQ(deleteBelow ? 2u : 0u, lost) << "clusters lost in " << cycles << " starts";
        for (uint32_t cluster : keeps)
        {
            EXPECT_TRUE(damaged.Cluster(cluster) == after.Cluster(cluster))
                << "cluster " << cluster << " written over";
            EXPECT_EQ(damaged.Get(cluster), after.Get(cluster)) << "link of cluster " << cluster;
        }
    }
}

namespace
{
// KEEP grows by `entries` empty files and LATE.BIN (three clusters) after
// them, its entry past KEEP's first cluster (past its second with enough
// entries); on the mounted card.
void grow_keep(FX_MEDIA *media, uint32_t bytes, int entries = 70)
{
    for (int i = 0; i < entries; ++i)
    {
        const std::string name = "KEEP\\E" + std::to_string(i) + ".BIN";
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(media, S(name.c_str())));
    }
    const std::vector<uint8_t> late = fs_pattern(3 * bytes, 77);
    FX_FILE file;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(media, S("KEEP\\LATE.BIN")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(media, &file, S("KEEP\\LATE.BIN"), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(late.data()), 3 * bytes));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
}
// Entries that put LATE.BIN's entry in KEEP's third cluster (KEEP holds
// its dots and 20 files before them).
int entries_past_two_clusters(uint32_t bytes) { return static_cast<int>(2 * (bytes / 32)) - 22 + 3; }

// The first copy's link of KEEP's first cluster torn (`from` 0), or KEEP's
// chain held free there from its second cluster on (`from` 1): KEEP's
// chain and LATE.BIN's as they were.
void tear_keep(const std::string &image, std::vector<uint32_t> &keepChain, std::vector<uint32_t> &lateChain,
               size_t from = 0)
{
    CFatImage fat(image);
    CFatImage::Entry keep, lateEntry;
    ASSERT_TRUE(fat.Find("KEEP", &keep) && fat.Find("KEEP/LATE.BIN", &lateEntry));
    keepChain = fat.Chain(keep.first);
    lateChain = fat.Chain(lateEntry.first);
    ASSERT_GE(keepChain.size(), from + 2);
    if (from == 0)
        fat.Set(keep.first, 0, 0);
    for (size_t i = from ? from : keepChain.size(); i < keepChain.size(); ++i)
        fat.Set(keepChain[i], 0, 0);
    ASSERT_TRUE(fat.Flush());
}

// The changes of KEEP's entries a folder whose chain the second FAT links
// on past the first's end refuses: a new file, a delete, a rename.
struct FolderChange
{
    const char *what;
    std::function<UINT(FX_MEDIA *)> change;
};
const FolderChange kFolderChanges[] = {
    {"a new file in KEEP", [](FX_MEDIA *m) { return fx_file_create(m, S("KEEP\\NEW.BIN")); }},
    {"a delete in KEEP", [](FX_MEDIA *m) { return fx_file_delete(m, S("KEEP\\F0.BIN")); }},
    {"a rename in KEEP", [](FX_MEDIA *m) { return fx_file_rename(m, S("KEEP\\F1.BIN"), S("KEEP\\R1.BIN")); }},
    {"a folder made in KEEP", [](FX_MEDIA *m) { return fx_directory_create(m, S("KEEP\\SUB")); }},
};
}

// A folder whose chain only the second FAT still links past where the
// first copy ends it (the first holds KEEP's first cluster free, or its
// chain from the second cluster on): the start holds the rest and marks it
// taken in the first copy, so that at the next start the first copy ends
// the folder's chain there while the second links on.  A folder has no
// size to show its chain short: every start follows the second copy, holds
// what it links and leaves the card to a check, never counting the files
// in the folder's unread clusters lost nor making the second copy equal to
// the first.  The folder's entries take no change (a new one would grow the
// folder from the first copy's end, and its link would go into the second
// copy over the one only it holds): a new file, a delete, a rename, a
// folder made in it are refused at every start, each FAT copy keeps what
// it held of the folder's and LATE.BIN's chains, and the files in the
// folder's first cluster read as they were.  Files in the root are written.
TEST_F(FsRepairTest, AFolderChainOnlyTheSecondFatLinksIsKeptAcrossStarts)
{
    for (const bool fat32 : {false, true})
        for (const size_t from : {0, 1})
        {
            SCOPED_TRACE(std::string(fat32 ? "FAT32" : "FAT16") +
                         (from ? ", free from its second cluster" : ", its first cluster free"));
            m_Files.clear();
            const std::string image = MakeCard(fat32, {"KEEP", "OTHER.BIN"});
            const uint32_t bytes = static_cast<uint32_t>(Card(image).ClusterBytes());
            ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
            grow_keep(&m_Media, bytes, from ? entries_past_two_clusters(bytes) : 70);
            Close();
            ASSERT_FALSE(HasFailure());
            std::vector<uint32_t> keepChain, lateChain;
            tear_keep(image, keepChain, lateChain, from);
            ASSERT_FALSE(HasFailure());
            const std::string damagedPath = m_Dir + "/folder-damaged.img";
            ASSERT_TRUE(fs_copy_file(image, damagedPath));
            const CFatImage damaged(damagedPath);
            std::vector<uint32_t> kept = keepChain;
            kept.insert(kept.end(), lateChain.begin(), lateChain.end());
            for (int start = 0; start < 2; ++start)
            {
                SCOPED_TRACE("start " + std::to_string(start + 1));
                ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
                EXPECT_EQ(UINT(FX_FILE_CORRUPT), m_nRepaired);
                EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
                EXPECT_EQ(1u, m_Media.fx_media_card_torn_folders);
                for (const FolderChange &change : kFolderChanges)
                    EXPECT_EQ(UINT(FX_FILE_CORRUPT), change.change(&m_Media)) << change.what;
                WriteNewFiles(bytes, false, "S" + std::to_string(start) + "N");
                Close();
                const CFatImage after(image);
                for (uint32_t cluster : kept)
                {
                    EXPECT_TRUE(damaged.Cluster(cluster) == after.Cluster(cluster)) << "cluster " << cluster;
                    // The first copy marks what it held free; the second
                    // keeps every link.
                    const uint32_t was = damaged.Get(cluster, 0), now = after.Get(cluster, 0);
                    EXPECT_TRUE(now == was || (was == 0 && after.End(now)))
                        << "first copy's link of cluster " << cluster << ": " << was << " now " << now;
                    EXPECT_EQ(damaged.Get(cluster, 1), after.Get(cluster, 1))
                        << "second copy's link of cluster " << cluster;
                }
            }
            ExpectFilesRead(image, {"OTHER.BIN"});
            const std::map<std::string, std::vector<uint8_t>> read =
                MRead(image, std::vector<std::string>{"/KEEP/F0.BIN", "/KEEP/F1.BIN"});
            EXPECT_EQ(m_Files["KEEP/F0.BIN"], read.at("/KEEP/F0.BIN"));
            EXPECT_EQ(m_Files["KEEP/F1.BIN"], read.at("/KEEP/F1.BIN"));

            // Whatever the layer should set in the first copy on the
            // folder's chain from where it ends there, the second copy's
            // links stay (set through the layer's own FAT primitive, as
            // no service of it now does).
            ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
            CFxVolume &volume = *fx_volume(&m_Media);
            for (size_t i = from; i < keepChain.size(); ++i)
                EXPECT_EQ(UINT(FX_SUCCESS),
                          volume.FatSet(volume.Permit(FxChange::Allocate), keepChain[i], 0x0FFFFFFF));
            Close();
            const CFatImage set(image);
            for (size_t i = from; i < keepChain.size(); ++i)
                EXPECT_EQ(damaged.Get(keepChain[i], 1), set.Get(keepChain[i], 1))
                    << "second copy's link of cluster " << keepChain[i] << " after the first's was set";
        }
}

// A long file whose chain only the second FAT links (the first holds all of
// it free): the start marks each of its clusters taken in the first copy,
// a few card requests a cluster, feeding the watchdog as it goes.
namespace
{
const FsImageDriver *g_pGapDriver = nullptr;
uint32_t g_nGapFrom = 0, g_nMaxGap = 0;
uint32_t driver_requests()
{
    return g_pGapDriver->requests[FX_DRIVER_READ] + g_pGapDriver->requests[FX_DRIVER_WRITE];
}
void note_gap()
{
    g_nMaxGap = std::max(g_nMaxGap, driver_requests() - g_nGapFrom);
    g_nGapFrom = driver_requests();
}
}

TEST_F(FsRepairTest, MarkingALongChainOnlyTheSecondFatLinksFeedsTheWatchdog)
{
    m_Files.clear();
    const std::string image = MakeCard(true, {"OTHER.BIN"});
    const uint32_t bytes = static_cast<uint32_t>(Card(image).ClusterBytes());
    const uint32_t clusters = 1500;
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    const std::vector<uint8_t> data = fs_pattern(size_t(clusters) * bytes, 5);
    FX_FILE file;
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("LONG.BIN")));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("LONG.BIN"), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(data.data()), ULONG(data.size())));
    ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
    Close();
    std::vector<uint32_t> chain;
    {
        CFatImage fat(image);
        CFatImage::Entry entry;
        ASSERT_TRUE(fat.Find("LONG.BIN", &entry));
        chain = fat.Chain(entry.first);
        ASSERT_EQ(clusters, chain.size());
        for (uint32_t cluster : chain)
            fat.Set(cluster, 0, 0);
        ASSERT_TRUE(fat.Flush());
    }
    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    g_pGapDriver = m_pDriver.get();
    g_nGapFrom = driver_requests();
    g_nMaxGap = 0;
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(&m_Media, nullptr, note_gap));
    note_gap();
    EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
    Close();
    const CFatImage after(image);
    for (uint32_t cluster : chain)
        ASSERT_NE(0u, after.Get(cluster, 0)) << "cluster " << cluster << " left free";
    EXPECT_LE(g_nMaxGap, 512u) << "card requests between two progress calls";
}

// A second FAT that cannot be read, on a card of many folders: the start
// looks at the copy at the end of each folder's chain (whether it links
// on), and reads a sector of it that failed no more than once, not once a
// folder (each failed read a card's retries long).
TEST_F(FsRepairTest, ASecondFatThatCannotBeReadIsTriedOnceASector)
{
    m_Files.clear();
    const std::string image = MakeCard(false, {"KEEP", "OTHER.BIN"});
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    for (int i = 0; i < 60; ++i)
    {
        const std::string name = "D" + std::to_string(i);
        ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(&m_Media, S(name.c_str())));
    }
    Close();
    const Card card(image);
    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    for (uint32_t s = card.fatStart + card.fatSectors; s < card.fatStart + 2 * card.fatSectors; ++s)
        m_pDriver->failReads.insert(s);
    const uint32_t budget = 1000000;
    m_pDriver->failReadsLeft = budget;
    EXPECT_EQ(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, nullptr));
    const uint32_t failed = budget - m_pDriver->failReadsLeft;
    m_pDriver->failReads.clear();
    EXPECT_EQ(FX_CARD_SOUND, m_Media.fx_media_card_state);
    Close();
    EXPECT_LE(failed, 1 + card.fatSectors) << "failed reads of the second FAT";
}

namespace
{
// The cards of the tables above as rows of the power-cut sweep.
std::function<std::string(FsCutSweepTest &)> damaged_card(bool fat32, const std::vector<std::string> &order,
                                                          std::function<void(Card &)> damage)
{
    return [=](FsCutSweepTest &t) {
        std::map<std::string, std::vector<uint8_t>> files;
        const std::string image = made_card(t.Dir(), fat32, order, files);
        Card card(image);
        damage(card);
        card.Flush();
        return image;
    };
}

std::vector<FsCutRow> repair_rows()
{
    std::vector<FsCutRow> rows;
    for (const DamagedCard &k : kDamagedCards)
        rows.push_back({k.what, damaged_card(k.fat32, k.order, k.damage), nullptr, {}, {}, nullptr});
    for (const ChangedCard &k : kChangedCards)
    {
        FsCutRow row{k.what, damaged_card(k.fat32, k.order, k.damage), nullptr, {}, {}, nullptr};
        const std::string victim = k.victim;
        if (k.append)   // refused: were it opened, it writes at the file's end
            row.changes = [victim](FsCutSweepTest &t) {
                FX_FILE file;
                if (fx_file_open(&t.Media(), &file, S(victim.c_str()), FX_OPEN_FOR_WRITE) != FX_SUCCESS)
                    return;
                const FX_MEDIA &m = t.Media();
                const ULONG bytes = m.fx_media_bytes_per_sector * m.fx_media_sectors_per_cluster;
                std::vector<uint8_t> more = fs_pattern(2 * bytes, 77);
                const ULONG size = file.fx_file_current_file_size;
                fx_file_seek(&file, size > 100 ? size - 100 : 0);
                fx_file_write(&file, more.data(), static_cast<ULONG>(more.size()));
                fx_file_close(&file);
                fx_media_flush(&t.Media());
            };
        else
        {
            row.changes = [victim](FsCutSweepTest &t) { t.Delete(victim); };
            row.gone = {"/" + victim};
        }
        rows.push_back(row);
    }
    for (const ReadErrorCard &k : kReadErrorCards)
    {
        FsCutRow row{std::string("locked by a read error: ") + k.what,
                     damaged_card(k.fat32, k.order, k.damage),
                     [](FsCutSweepTest &t) { t.Delete("OTHER.BIN"); }, {"/OTHER.BIN"}, {}, nullptr};
        const ReadErrorCard *card = &k;
        row.driver = [card](FsCutSweepTest &, FsImageDriver &driver) {
            driver.failReads = {card->sector(Card(driver.path))};
            driver.failReadsLeft = card->once ? 1 : 0xFFFFFFFF;
        };
        rows.push_back(row);
    }
    for (const SecondFatCard &k : kSecondFatCards)
    {
        const SecondFatCard *card = &k;
        FsCutRow row{std::string("only the second FAT links G.BIN's chain: ") + k.what,
                     damaged_card(k.fat32, {"KEEP", "G.BIN", "OTHER.BIN"},
                                  [card](Card &c) { second_fat_damage(c, *card); }),
                     nullptr, {}, {}, nullptr};
        row.furtherCopies = !k.mirrorOff;
        rows.push_back(row);
    }
    for (const LockedCard &k : kLockedCards)
    {
        const LockedCard *card = &k;
        rows.push_back({std::string("a second FAT that cannot be read: ") + k.what,
                        k.marks ? damaged_card(false, {"KEEP", "G.BIN", "OTHER.BIN"}, keep_and_g_free)
                                : damaged_card(false, {"KEEP", "OTHER.BIN"}, no_damage),
                        nullptr, {}, {},
                        [card](FsCutSweepTest &, FsImageDriver &driver) {
                            const Card c(driver.path);
                            const uint32_t second = c.fatStart + c.fatSectors;
                            for (uint32_t s = second; s < second + c.fatSectors; ++s)
                                if (card->marks || s == second)
                                    driver.failReads.insert(s);
                            if (card->folderFails)
                                driver.failReads.insert(keep_folder(c));
                            if (card->writesFail)
                                driver.writesLeft = 0;
                        }});
    }
    for (const CutCard &k : kCutCards)
        rows.push_back({std::string("cut in the repair: ") + k.what, damaged_card(false, k.order, k.damage),
                        nullptr, {}, {}, nullptr});
    for (bool fat32 : {false, true})
        rows.push_back({std::string("only the second FAT links KEEP's chain on: ") +
                            (fat32 ? "FAT32" : "FAT16"),
                        [fat32](FsCutSweepTest &t) {
                            std::map<std::string, std::vector<uint8_t>> files;
                            const std::string image = made_card(t.Dir(), fat32, {"KEEP", "OTHER.BIN"}, files);
                            EXPECT_EQ(UINT(FX_SUCCESS), t.Mount(image));
                            grow_keep(&t.Media(), static_cast<uint32_t>(Card(image).ClusterBytes()));
                            t.Unmount();
                            std::vector<uint32_t> keep, late;
                            tear_keep(image, keep, late);
                            t.AlsoNamed(late);
                            return image;
                        },
                        nullptr, {}, {}, nullptr});
    // The same torn folder (its first cluster free in the first copy, or
    // its chain from the second on), and the changes of its entries the
    // layer refuses: judged as if each had been let through.
    for (bool fat32 : {false, true})
        for (size_t from : {0, 1})
            rows.push_back({std::string("KEEP's entries changed, only the second FAT linking its chain on ") +
                                (from ? "from its second cluster: " : "from its first: ") +
                                (fat32 ? "FAT32" : "FAT16"),
                            [fat32, from](FsCutSweepTest &t) {
                                std::map<std::string, std::vector<uint8_t>> files;
                                const std::string image =
                                    made_card(t.Dir(), fat32, {"KEEP", "OTHER.BIN"}, files);
                                EXPECT_EQ(UINT(FX_SUCCESS), t.Mount(image));
                                const uint32_t bytes = static_cast<uint32_t>(Card(image).ClusterBytes());
                                grow_keep(&t.Media(), bytes, from ? entries_past_two_clusters(bytes) : 70);
                                t.Unmount();
                                std::vector<uint32_t> keep, late;
                                tear_keep(image, keep, late, from);
                                t.AlsoNamed(keep);
                                t.AlsoNamed(late);
                                return image;
                            },
                            [](FsCutSweepTest &t) {
                                for (const FolderChange &change : kFolderChanges)
                                    change.change(&t.Media());
                                fx_media_flush(&t.Media());
                            },
                            {}, {}, nullptr});
    for (const MetCard &k : kMetCards)
    {
        const MetCard *card = &k;
        FsCutRow row{std::string("a met folder across starts: ") + k.what, nullptr, nullptr, {}, {}, nullptr};
        row.make = [card](FsCutSweepTest &t) {
            std::map<std::string, std::vector<uint8_t>> files;
            const std::string image =
                made_card(t.Dir(), card->fat32, {"B.BIN", "X.BIN", "KEEP", "A.BIN"}, files);
            EXPECT_EQ(UINT(FX_SUCCESS), t.Mount(image));
            grow_met_card(&t.Media(), static_cast<uint32_t>(Card(image).ClusterBytes()));
            t.Unmount();
            std::vector<uint32_t> late, sub;
            damage_met_card(image, *card, late, sub);
            t.AlsoNamed(late);   // unreached where KEEP's chain is cut
            return image;
        };
        // B.BIN's delete, S.BIN's below KEEP where nothing else is damaged,
        // and two of MEDIA's files replaced.
        const bool deleteBelow = k.met && k.target == kNone;
        row.changes = [card, deleteBelow](FsCutSweepTest &t) {
            if (card->target != kNone)
                t.Delete("B.BIN");
            if (deleteBelow)
                t.Delete("KEEP\\SUB\\S.BIN");
            const ULONG bytes = t.Media().fx_media_bytes_per_sector * t.Media().fx_media_sectors_per_cluster;
            for (uint32_t i = 0; i < 2; ++i)
            {
                const std::string name = "MEDIA\\M" + std::to_string(i) + ".BIN";
                t.Delete(name);
                t.Write(name, 3 * bytes, 100 + i);
            }
        };
        row.gone = {"/B.BIN", "/MEDIA/M0.BIN", "/MEDIA/M1.BIN"};
        row.grown = {"/MEDIA"};
        if (deleteBelow)
        {
            row.gone.push_back("/KEEP/SUB/S.BIN");
            row.grown.push_back("/KEEP/SUB");
        }
        rows.push_back(row);
    }
    return rows;
}
}

INSTANTIATE_TEST_SUITE_P(RepairTables, FsCutSweepTest, ::testing::ValuesIn(repair_rows()),
                         [](const ::testing::TestParamInfo<FsCutRow> &info) {
                             return "Row" + std::to_string(info.index);
                         });
