// Folders the start's repair did not walk as its own.  On a card whose walk
// was cut short (or that was never repaired) no entry of a folder it did
// not read whole is written.  A folder it skipped (on another's chain,
// named by two entries, too deep) still has what its entries name held:
// a free cluster one of them names, or a cluster a walked entry holds too,
// is taken by no new file, whatever the order of the entries.  The cards
// are made by hand with the tests' own FAT reader; fsck.fat -n judges them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FatImage.h"
#include "FsCutSweep.h"
#include "FsTestSupport.h"
#include "../../system/HeapPeak.h"

namespace
{
CHAR *S(const char *text) { return const_cast<CHAR *>(text); }

// `count` clusters at the lowest free ones, chained, each filled with
// `fill` (0: zeros, as a fresh folder's); the first.
uint32_t take(CFatImage &card, uint32_t count, uint8_t fill)
{
    uint32_t first = 0, previous = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t cluster = card.FreeCluster();
        card.Set(cluster, card.EndMark());
        if (previous)
            card.Set(previous, cluster);
        else
            first = cluster;
        previous = cluster;
        const std::vector<uint8_t> bytes(card.ClusterBytes(), fill);
        card.Write(card.Data(cluster), bytes.data(), bytes.size());
    }
    return first;
}

// A folder `name` in `parent` (0: the root, on FAT32 too) on a fresh
// cluster, or on `cluster` when given; its first cluster.
uint32_t add_folder(CFatImage &card, uint32_t parent, const char *name, uint32_t cluster = 0)
{
    const uint32_t first = cluster ? cluster : take(card, 1, 0);
    card.AddEntry(parent, name, 0x10, first, 0);
    card.AddEntry(first, ".          ", 0x10, first, 0);
    card.AddEntry(first, "..         ", 0x10, parent, 0);
    return first;
}

// A fresh FAT16 or FAT32 card in `dir`, as small as each can be (a FAT16
// card `deep` enough for 4,300 folders).
std::string blank(const std::string &dir, bool fat32, bool deep = false)
{
    const std::string path = dir + "/card.img";
    std::remove(path.c_str());
    int rc;
    const std::string options = fat32 ? "-F 32 -s 1" : deep ? "-F 16 -s 2" : "-F 16 -s 1";
    const std::string kib = fat32 ? "34000" : deep ? "8192" : "2400";
    const std::string out = fs_run("mkfs.fat -C " + options + " '" + path + "' " + kib, &rc);
    EXPECT_EQ(0, rc) << out;
    return path;
}
}

class FsUnwalkedTest : public FsTest
{
protected:
    // A fresh FAT16 or FAT32 card, as small as each can be (a FAT16 card
    // `deep` enough for 4,300 folders).
    std::string Blank(bool fat32, bool deep = false) { return blank(m_Dir, fat32, deep); }

    // Files of several clusters each, written until the card's lowest free
    // clusters are taken; the statuses are the caller's to judge.
    void WriteNewFiles(uint32_t clusterBytes, UINT *status = nullptr)
    {
        for (int i = 0; i < 3; ++i)
        {
            const std::string name = "NEW" + std::to_string(i) + ".BIN";
            const std::vector<uint8_t> data = fs_pattern(4 * clusterBytes, 900 + i);
            FX_FILE file;
            UINT s = fx_file_create(&m_Media, S(name.c_str()));
            if (s == FX_SUCCESS)
                s = fx_file_open(&m_Media, &file, S(name.c_str()), FX_OPEN_FOR_WRITE);
            if (s == FX_SUCCESS)
            {
                s = fx_file_write(&file, const_cast<uint8_t *>(data.data()), static_cast<ULONG>(data.size()));
                fx_file_close(&file);
            }
            if (status)
                *status = s;
            else
                EXPECT_EQ(UINT(FX_SUCCESS), s) << name;
        }
    }

    // The card's repair finds it needs a check; new files are written and
    // `cluster` (free in the FAT, holding `bytes`) is still free and whole.
    void ExpectHeldFromNewFiles(const std::string &image, uint32_t cluster, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), m_nRepaired);
        EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
        UINT wrote = FX_SUCCESS;
        WriteNewFiles(static_cast<uint32_t>(bytes.size()), &wrote);
        Close();
        CFatImage after(image);
        EXPECT_EQ(0u, after.Get(cluster)) << "cluster " << cluster << " taken";
        EXPECT_TRUE(bytes == after.Cluster(cluster)) << "cluster " << cluster << " written over";
    }
};

// A read error cuts the walk short inside folder A (once, or on every
// read), after folder B was read whole: no entry of A or of the root is
// created, deleted, renamed or given attributes, though each has a free
// slot.  A card never repaired changes none either.
TEST_F(FsUnwalkedTest, AFolderTheWalkDidNotReadWholeIsNotWritten)
{
    const struct
    {
        const char *what;
        bool fat32;
        bool repaired;   // the repair ran (and was cut short)
        bool once;       // the read fails once, else on every read
    } cases[] = {
        {"FAT16, a read error once", false, true, true},
        {"FAT16, a read error throughout", false, true, false},
        {"FAT32, a read error once", true, true, true},
        {"FAT32, a read error throughout", true, true, false},
        {"FAT16, never repaired", false, false, true},
    };
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.what);
        const std::string image = Blank(k.fat32);
        uint32_t a = 0, b = 0, sector = 0;
        {
            CFatImage card(image);
            const uint32_t root = 0;
            b = add_folder(card, root, "B          ");
            card.AddEntry(b, "F1      BIN", 0x20, take(card, 1, 0x11), 100);
            a = add_folder(card, root, "A          ");
            card.AddEntry(a, "G       BIN", 0x20, take(card, 1, 0x22), 100);
            card.AddEntry(root, "R       BIN", 0x20, take(card, 1, 0x33), 100);
            sector = static_cast<uint32_t>(card.Data(a) / card.Geo().bytesPerSector);
            ASSERT_TRUE(card.Flush());
        }
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        if (k.repaired)
        {
            m_pDriver->failReads = {sector};
            m_pDriver->failReadsLeft = k.once ? 1 : 0xFFFFFFFF;
            EXPECT_EQ(UINT(FX_IO_ERROR), fx_media_lost_clusters_free(&m_Media, nullptr));
            EXPECT_EQ(FX_CARD_LOCKED, m_Media.fx_media_card_state);
        }
        const std::vector<uint8_t> before = fs_read_file(image);
        const UINT refused = k.once ? UINT(FX_FILE_CORRUPT) : UINT(FX_IO_ERROR);
        auto refuses = [&](UINT status, const char *change) {
            // A folder read only on every other try may also be refused
            // with its read's error.
            if (k.once)
                EXPECT_EQ(refused, status) << change;
            else
                EXPECT_TRUE(status == FX_FILE_CORRUPT || status == FX_IO_ERROR) << change << ": " << status;
        };
        refuses(fx_file_create(&m_Media, S("A\\N.BIN")), "create in A");
        refuses(fx_file_delete(&m_Media, S("A\\G.BIN")), "delete in A");
        refuses(fx_file_rename(&m_Media, S("A\\G.BIN"), S("A\\H.BIN")), "rename in A");
        refuses(fx_file_attributes_set(&m_Media, S("A\\G.BIN"), FX_READ_ONLY), "attributes in A");
        refuses(fx_file_rename(&m_Media, S("B\\F1.BIN"), S("A\\F1.BIN")), "rename into A");
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_create(&m_Media, S("N.BIN"))) << "create in the root";
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_delete(&m_Media, S("R.BIN"))) << "delete in the root";
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_rename(&m_Media, S("R.BIN"), S("R2.BIN"))) << "rename in the root";
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_file_attributes_set(&m_Media, S("R.BIN"), FX_HIDDEN)) << "the root";
        ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
        EXPECT_TRUE(before == fs_read_file(image)) << "the card was written";
        m_pDriver->failReads.clear();
        Close();
        CFatImage after(image);
        CFatImage::Entry found;
        EXPECT_TRUE(after.Find("A/G.BIN", &found) && after.Find("R.BIN", &found));
    }
}

namespace
{
// A write at `offset` of file `name` (open, seek, write, close): its status.
UINT write_to(FX_MEDIA *media, const char *name, ULONG offset)
{
    FX_FILE file;
    UINT status = fx_file_open(media, &file, S(name), FX_OPEN_FOR_WRITE);
    if (status != FX_SUCCESS)
        return status;
    status = fx_file_seek(&file, offset);
    if (status == FX_SUCCESS)
        status = fx_file_write(&file, S("more bytes"), 10);
    const UINT closed = fx_file_close(&file);
    return status != FX_SUCCESS ? status : closed;
}

// Each kind of write, in folder B of the card below (what a delete would
// free in `frees`).
struct WriteKind
{
    const char *what;
    std::function<UINT()> write;
};
std::vector<WriteKind> write_kinds(FX_MEDIA *m, ULONG &frees)
{
    return {
        {"a new file", [=] { return fx_file_create(m, S("B\\N.BIN")); }},
        {"a delete", [=] { return fx_file_delete(m, S("B\\F1.BIN")); }},
        {"what a delete frees", [=, &frees] { return fx_file_delete_frees(m, S("B\\F1.BIN"), &frees); }},
        {"a rename", [=] { return fx_file_rename(m, S("B\\F1.BIN"), S("B\\F2.BIN")); }},
        {"a move to the root", [=] { return fx_file_rename(m, S("B\\F1.BIN"), S("F1.BIN")); }},
        {"attributes", [=] { return fx_file_attributes_set(m, S("B\\F1.BIN"), FX_READ_ONLY); }},
        {"a folder made", [=] { return fx_directory_create(m, S("B\\E")); }},
        {"a folder deleted", [=] { return fx_directory_delete(m, S("B\\D")); }},
        {"a write in place", [=] { return write_to(m, "B\\G.BIN", 0); }},
        {"an append", [=] { return write_to(m, "B\\G.BIN", 1500); }},
        {"a size change", [=] { return write_to(m, "B\\F1.BIN", 4000); }},
        {"an empty file written", [=] { return write_to(m, "B\\Z.BIN", 0); }},
    };
}

// Folder B (F1.BIN, G.BIN of three clusters, the empty Z.BIN, folder D),
// then folder A (H.BIN) on a blank card: the first sector of A, whose
// reads fail to lock the card.
uint32_t locked_card(const std::string &image)
{
    CFatImage card(image);
    const uint32_t root = 0;
    const uint32_t b = add_folder(card, root, "B          ");
    card.AddEntry(b, "F1      BIN", 0x20, take(card, 1, 0x11), 100);
    card.AddEntry(b, "G       BIN", 0x20, take(card, 3, 0x22), 1500);
    card.AddEntry(b, "Z       BIN", 0x20, 0, 0);
    add_folder(card, b, "D          ");
    const uint32_t a = add_folder(card, root, "A          ");
    card.AddEntry(a, "H       BIN", 0x20, take(card, 1, 0x33), 100);
    EXPECT_TRUE(card.Flush());
    return static_cast<uint32_t>(card.Data(a) / card.Geo().bytesPerSector);
}
}

// A card locked by a read error in folder A (or never repaired) takes no
// write after its mount, in folder B the walk read whole too: every kind of
// change is refused and the card stays byte for byte as the mount left it.
// The ways out stay: a new mount whose walk reads the card, and a format.
TEST_F(FsUnwalkedTest, ALockedCardTakesNoWriteAfterItsMount)
{
    ULONG frees = 0;
    const std::vector<WriteKind> kinds = write_kinds(&m_Media, frees);
    const struct
    {
        const char *what;
        bool fat32;
        bool repaired;   // the repair ran, cut short by A's reads
    } cases[] = {
        {"FAT16, locked", false, true},
        {"FAT32, locked", true, true},
        {"FAT16, never repaired", false, false},
        {"FAT32, never repaired", true, false},
    };
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.what);
        const std::string image = Blank(k.fat32);
        const uint32_t sector = locked_card(image);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        m_pDriver->failReads = {sector};
        if (k.repaired)
        {
            EXPECT_EQ(UINT(FX_IO_ERROR), fx_media_lost_clusters_free(&m_Media, nullptr));
            ASSERT_EQ(FX_CARD_LOCKED, m_Media.fx_media_card_state);
        }
        const std::vector<uint8_t> mounted = fs_read_file(image);
        // The free clusters counted (a FAT32 card's summary is not written
        // on their count either).
        ULONG space = 0;
        EXPECT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &space));
        for (const auto &kind : kinds)
            EXPECT_EQ(UINT(FX_FILE_CORRUPT), kind.write()) << kind.what;
        EXPECT_EQ(0u, frees);
        ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
        EXPECT_TRUE(mounted == fs_read_file(image)) << "written after the mount";
        const ULONG total = m_Media.fx_media_total_sectors;
        Close();
        EXPECT_TRUE(mounted == fs_read_file(image)) << "written at the close";

        // A new mount whose walk reads A: the card takes writes again.
        m_pDriver->failReads.clear();
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(FX_CARD_SOUND, m_Media.fx_media_card_state);
        EXPECT_EQ(UINT(FX_SUCCESS), write_to(&m_Media, "B\\G.BIN", 1500));
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("B\\F1.BIN")));
        Close();
        EXPECT_EQ("", Fsck(image));

        // Locked again, then formatted.
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        m_pDriver->failReads = {sector};
        if (k.repaired)
        {
            EXPECT_EQ(UINT(FX_IO_ERROR), fx_media_lost_clusters_free(&m_Media, nullptr));
        }
        Close();
        m_pDriver->failReads.clear();
        FX_MEDIA media;
        ASSERT_EQ(UINT(FX_SUCCESS), fx_media_format(&media, FsImageDriver::Entry, m_pDriver.get(),
                                                    m_Memory.data(), static_cast<UINT>(m_Memory.size()),
                                                    S("FORMATTED"), 2, 512, 0, total, 512, 1, 16, 63));
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(FX_CARD_SOUND, m_Media.fx_media_card_state);
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("N.BIN")));
        Close();
        EXPECT_EQ("", Fsck(image));
    }
}

namespace
{
// How the folder S comes to be skipped by the walk.
enum class Skip
{
    Met,       // M.BIN's chain runs into S's second cluster, M walked first
    Crossed,   // X.BIN names S's first cluster, X walked first
};
// What S's entry E.BIN names.
enum class Target
{
    Free,          // a cluster the FAT holds free (the lowest free one)
    Walked,        // W.BIN's cluster
    WalkedFree,    // W.BIN's cluster, which the FAT holds free
};

// What fsck.fat -n names, line by line, less its summary line (the count
// of files changes with every new file), less the lines that name `quiet`.
// Without `lost`, what it would reclaim and the free count that follows
// from it are left out too.
std::set<std::string> findings(const std::string &report, bool lost, const char *quiet = nullptr)
{
    std::set<std::string> lines;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (line.find(" files, ") == std::string::npos && line.rfind("fsck.fat ", 0) != 0 &&
            (lost || (line.rfind("Reclaimed ", 0) != 0 && line.rfind("Free cluster summary", 0) != 0)) &&
            (!quiet || line.find(quiet) == std::string::npos))
            lines.insert(line);
    return lines;
}

std::string beyond(const std::set<std::string> &after, const std::set<std::string> &before)
{
    std::string text;
    for (const std::string &line : after)
        if (!before.count(line))
            text += line + "\n";
    return text;
}
}

namespace
{
// Each way a folder S is skipped, with what its entry E.BIN names.
struct SkippedCard
{
    bool fat32;
    Skip skip;
    Target target;
    bool walkedFirst;   // W before S in the root
};
std::vector<SkippedCard> skipped_cards()
{
    std::vector<SkippedCard> cards;
    for (bool fat32 : {false, true})
        for (Skip skip : {Skip::Met, Skip::Crossed})
        {
            cards.push_back({fat32, skip, Target::Free, false});
            for (Target target : {Target::Walked, Target::WalkedFree})
                for (bool walkedFirst : {true, false})
                    cards.push_back({fat32, skip, target, walkedFirst});
        }
    return cards;
}
std::string skipped_what(const SkippedCard &k)
{
    return std::string(k.fat32 ? "FAT32" : "FAT16") + (k.skip == Skip::Met ? ", met" : ", crossed") +
           (k.target == Target::Free     ? ", on a free cluster"
            : k.target == Target::Walked ? ", on W.BIN's cluster"
                                         : ", on W.BIN's cluster, free in the FAT") +
           (k.target == Target::Free ? "" : k.walkedFirst ? ", W first" : ", S first");
}
// The card on a blank image: the cluster E.BIN names.
uint32_t skipped_card(const std::string &image, const SkippedCard &k)
{
    CFatImage card(image);
    const uint32_t root = 0;
    const uint32_t clusterBytes = card.ClusterBytes();
    // The free cluster first, so that it is the lowest free one.
    const uint32_t spare = take(card, 1, 0x5A);
    // What makes S skipped comes before S.
    uint32_t s = 0;
    if (k.skip == Skip::Met)
    {
        const uint32_t m = take(card, 2, 0);   // its second cluster zeros: S's end
        card.AddEntry(root, "M       BIN", 0x20, m, 2 * clusterBytes);
        s = take(card, 1, 0);
        card.Set(s, card.Chain(m)[1]);
    }
    else
    {
        s = take(card, 1, 0);
        card.AddEntry(root, "X       BIN", 0x20, s, 100);
    }
    const uint32_t w = k.target == Target::Free ? 0 : take(card, 1, 0x77);
    if (k.target != Target::Free && k.walkedFirst)
        card.AddEntry(root, "W       BIN", 0x20, w, 100);
    add_folder(card, root, "S          ", s);
    const uint32_t named = k.target == Target::Free ? spare : w;
    card.AddEntry(s, "E       BIN", 0x20, named, 100);
    if (k.target != Target::Free && !k.walkedFirst)
        card.AddEntry(root, "W       BIN", 0x20, w, 100);
    card.Set(spare, 0);
    if (k.target == Target::WalkedFree)
        card.Set(w, 0);
    EXPECT_TRUE(card.Flush());
    return named;
}
}

// Each way a folder is skipped, its entry E.BIN on a free cluster or on a
// walked entry W.BIN's cluster (in use, or free in the FAT), W before or
// after the folder, FAT16 and FAT32.  The firmware then tries to write
// W.BIN in place, deletes it and writes new files: E.BIN's cluster keeps
// its bytes and is named by no new file; a free cluster E.BIN alone names
// is not marked on its word; fsck.fat -n names nothing new.
TEST_F(FsUnwalkedTest, WhatASkippedFolderNamesIsTakenByNoNewFile)
{
    for (const SkippedCard &k : skipped_cards())
    {
        SCOPED_TRACE(skipped_what(k));
        const std::string image = Blank(k.fat32);
        const uint32_t named = skipped_card(image, k);
        ASSERT_FALSE(HasFailure());
        const uint32_t clusterBytes = CFatImage(image).ClusterBytes();
        const std::vector<uint8_t> bytes = CFatImage(image).Cluster(named);
        // fsck.fat reads no folder named twice: once W.BIN is deleted, the
        // cluster E.BIN holds there is lost in its eyes.  Two entries on
        // one free cluster share it once it is marked: the same damage.
        const bool lost = k.target == Target::Free || k.skip != Skip::Crossed;
        const char *quiet = k.target == Target::WalkedFree ? "E.BIN" : nullptr;
        const std::set<std::string> before = findings(Fsck(image), lost, quiet);
        ASSERT_FALSE(before.empty());

        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(UINT(FX_FILE_CORRUPT), m_nRepaired);
        EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
        if (k.target != Target::Free)
        {
            FX_FILE file;
            const UINT opened = fx_file_open(&m_Media, &file, S("W.BIN"), FX_OPEN_FOR_WRITE);
            EXPECT_EQ(UINT(FX_FILE_CORRUPT), opened) << "W.BIN written in place";
            if (opened == FX_SUCCESS)
            {
                std::vector<uint8_t> over = fs_pattern(100, 5);
                fx_file_write(&file, over.data(), static_cast<ULONG>(over.size()));
                fx_file_close(&file);
            }
            EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("W.BIN")));
        }
        WriteNewFiles(clusterBytes);
        Close();

        CFatImage after(image);
        EXPECT_TRUE(bytes == after.Cluster(named)) << "cluster " << named << " written over";
        const auto owners = after.Owners();
        const auto it = owners.find(named);
        ASSERT_TRUE(it != owners.end());
        for (const std::string &owner : it->second)
            EXPECT_EQ(std::string::npos, owner.find("NEW")) << owner << " took cluster " << named;
        if (k.target == Target::Free)
        {
            EXPECT_EQ(0u, after.Get(named)) << "marked on a skipped folder's word";
        }
        const std::string checked = Fsck(image);
        EXPECT_EQ("", beyond(findings(checked, lost, quiet), before)) << checked;
    }
}

// A folder deeper than the walk follows hides what its entries name (here
// a free cluster): the card is locked, and no new file takes a cluster.
TEST_F(FsUnwalkedTest, AFolderDeeperThanTheWalkFollowsLocksTheCard)
{
    const std::string image = Blank(false, true);
    uint32_t spare = 0, clusterBytes = 0;
    std::vector<uint8_t> bytes;
    {
        CFatImage card(image);
        clusterBytes = card.ClusterBytes();
        spare = take(card, 1, 0x5A);
        // The clusters after the spare one, in turn (all free on a fresh
        // card).
        uint32_t parent = 0;
        for (uint32_t level = 0; level < 4200; ++level)
        {
            card.Set(spare + 1 + level, card.EndMark());
            parent = add_folder(card, parent, "D          ", spare + 1 + level);
        }
        card.AddEntry(parent, "E       BIN", 0x20, spare, 100);
        card.Set(spare, 0);
        bytes = card.Cluster(spare);
        ASSERT_TRUE(card.Flush());
    }
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), m_nRepaired);
    EXPECT_EQ(FX_CARD_LOCKED, m_Media.fx_media_card_state);
    UINT wrote = FX_SUCCESS;
    WriteNewFiles(clusterBytes, &wrote);
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), wrote);
    Close();
    CFatImage after(image);
    EXPECT_TRUE(bytes == after.Cluster(spare));
    EXPECT_EQ(0u, after.Get(spare));
}

namespace
{
// S is skipped (crossed by X.BIN); in S, folder T lies on Y.BIN's
// cluster; T's entry E.BIN names a free cluster: that cluster.
uint32_t folder_in_skipped_card(const std::string &image)
{
    CFatImage card(image);
    const uint32_t root = 0;
    const uint32_t spare = take(card, 1, 0x5A);
    const uint32_t s = take(card, 1, 0);
    card.AddEntry(root, "X       BIN", 0x20, s, 100);
    const uint32_t t = take(card, 1, 0);
    card.AddEntry(root, "Y       BIN", 0x20, t, 100);
    add_folder(card, root, "S          ", s);
    add_folder(card, s, "T          ", t);
    card.AddEntry(t, "E       BIN", 0x20, spare, 100);
    card.Set(spare, 0);
    EXPECT_TRUE(card.Flush());
    return spare;
}

// B.BIN runs into a free cluster within its size (the card needs a
// check); A.BIN's chain runs on past its size into a free cluster: that
// cluster.
uint32_t runs_past_card(const std::string &image)
{
    CFatImage card(image);
    const uint32_t clusterBytes = card.ClusterBytes();
    const uint32_t past = take(card, 1, 0x5A);
    const uint32_t a = take(card, 1, 0x11);
    const uint32_t b = take(card, 1, 0x22);
    const uint32_t bFree = take(card, 1, 0x33);
    card.Set(a, past);
    card.Set(past, 0);
    card.AddEntry(0, "A       BIN", 0x20, a, 100);
    card.Set(b, bFree);
    card.Set(bFree, 0);
    card.AddEntry(0, "B       BIN", 0x20, b, 2 * clusterBytes);
    EXPECT_TRUE(card.Flush());
    return past;
}

// Y.BIN and Z.BIN on one cluster (the card needs a check); A.BIN's chain
// runs on past its size into P.BIN's second cluster (P.BIN alone, or the
// pair P.BIN/Q.BIN of a cut rename): that cluster.
uint32_t runs_into_owned_card(const std::string &image, bool pair)
{
    CFatImage card(image);
    const uint32_t clusterBytes = card.ClusterBytes();
    const uint32_t p = take(card, 2, 0x44);
    const uint32_t into = card.Get(p);
    card.AddEntry(0, "P       BIN", 0x20, p, 2 * clusterBytes);
    if (pair)
        card.AddEntry(0, "Q       BIN", 0x20, p, 2 * clusterBytes);
    const uint32_t a = take(card, 1, 0x11);
    card.Set(a, into);
    card.AddEntry(0, "A       BIN", 0x20, a, 100);
    const uint32_t y = take(card, 1, 0x55);
    card.AddEntry(0, "Y       BIN", 0x20, y, 100);
    card.AddEntry(0, "Z       BIN", 0x20, y, 200);
    EXPECT_TRUE(card.Flush());
    return into;
}
}

// A folder skipped at the second level.  S is skipped (crossed by
// X.BIN); in S, folder T lies on Y.BIN's cluster, walked before S (a
// folder on a shared cluster): the walk meets T inside a skipped folder
// and does not read it, so what T's entry E.BIN names (a free cluster) is
// neither marked nor held, yet the card is left NEEDS_CHECK and takes new
// files.
TEST_F(FsUnwalkedTest, WhatAFolderInASkippedFolderNamesIsTakenByNoNewFile)
{
    for (bool fat32 : {false, true})
    {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        const std::string image = Blank(fat32);
        const uint32_t spare = folder_in_skipped_card(image);
        ASSERT_FALSE(HasFailure());
        const std::vector<uint8_t> bytes = CFatImage(image).Cluster(spare);
        ExpectHeldFromNewFiles(image, spare, bytes);
    }
}

// Chains that jump more often than the scan keeps values for (one
// in eight clusters plus 1,024): the rest are followed on the card.  Two
// files interleaved cluster by cluster, a lost chain at the end: the card
// is sound, the lost chain alone freed, both files read back whole.
TEST_F(FsUnwalkedTest, InterleavedChainsPastTheScansValues)
{
    for (bool fat32 : {false, true})
    {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        const std::string image = Blank(fat32);
        std::vector<uint8_t> a, b;
        uint32_t lost = 0;
        {
            CFatImage card(image);
            const uint32_t bytes = card.ClusterBytes();
            const uint32_t base = card.FreeCluster();
            const uint32_t pairs = (card.Geo().clusters - base) / 2 - 8;
            for (uint32_t i = 0; i < pairs; ++i)
                for (uint32_t f = 0; f < 2; ++f)
                {
                    const uint32_t c = base + 2 * i + f;
                    card.Set(c, i + 1 < pairs ? c + 2 : card.EndMark());
                    const std::vector<uint8_t> fill = fs_pattern(bytes, c);
                    card.Write(card.Data(c), fill.data(), fill.size());
                    (f ? b : a).insert((f ? b : a).end(), fill.begin(), fill.end());
                }
            card.AddEntry(0, "A       BIN", 0x20, base, pairs * bytes);
            card.AddEntry(0, "B       BIN", 0x20, base + 1, pairs * bytes);
            lost = base + 2 * pairs + 2;
            card.Set(lost, lost + 1);
            card.Set(lost + 1, card.EndMark());
            ASSERT_TRUE(card.Flush());
        }
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        UINT repaired = FX_IO_ERROR;
        const long long peak = HeapPeakDuring([&] { repaired = fx_media_lost_clusters_free(&m_Media, nullptr); });
        EXPECT_EQ(UINT(FX_SUCCESS), repaired);
        EXPECT_EQ(FX_CARD_SOUND, m_Media.fx_media_card_state);
        std::printf("repair heap peak %lld bytes, %u clusters: %.2f bits a cluster\n", peak,
                    m_Media.fx_media_total_clusters, peak * 8.0 / m_Media.fx_media_total_clusters);
        Close();
        CFatImage after(image);
        EXPECT_EQ(0u, after.Get(lost));
        EXPECT_EQ(0u, after.Get(lost + 1));
        const auto files = MRead(image, std::vector<std::string>{"A.BIN", "B.BIN"});
        EXPECT_TRUE(files.at("A.BIN") == a);
        EXPECT_TRUE(files.at("B.BIN") == b);
        EXPECT_EQ("", Fsck(image));
    }
}

// A folder D whose n entries all name one folder X of n entries (a
// folder overwritten by data of repeating records): X is read whole a few
// times at most, not again for each entry naming it (n times its size).
TEST_F(FsUnwalkedTest, AFolderNamedByManyEntriesIsReadForEach)
{
    const uint32_t n = 2000;
    const std::string image = Blank(true);
    uint32_t folderClusters = 0;
    {
        CFatImage card(image);
        folderClusters = (n + 2) * 32 / card.ClusterBytes() + 2;
        const uint32_t d = take(card, folderClusters, 0);
        add_folder(card, 0, "D          ", d);
        const uint32_t x = take(card, folderClusters, 0);
        add_folder(card, 0, "X          ", x);
        for (uint32_t i = 0; i < n; ++i)
        {
            char name[12];
            std::snprintf(name, sizeof name, "F%05u  BIN", i);
            ASSERT_TRUE(card.AddEntry(x, name, 0x20, 0, 0));
            std::snprintf(name, sizeof name, "S%05u     ", i);
            ASSERT_TRUE(card.AddEntry(d, name, 0x10, x, 0));
        }
        ASSERT_TRUE(card.Flush());
    }
    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    const uint32_t readsBefore = m_pDriver->requests[FX_DRIVER_READ];
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(&m_Media, nullptr));
    EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
    const uint32_t reads = m_pDriver->requests[FX_DRIVER_READ] - readsBefore;
    // The FAT in pieces of 64 sectors, D once and X twice (as its own,
    // then to hold what it names), a sector a read at worst.
    const uint32_t folderSectors = folderClusters * m_Media.fx_media_sectors_per_cluster;
    const uint32_t bound = uint32_t(m_Media.fx_media_sectors_per_FAT * m_Media.fx_media_number_of_FATs / 64 + 2) +
                           3 * folderSectors + 64;
    EXPECT_LT(reads, bound) << "X read again for each of the " << n << " entries naming it";
}

// Folders that share a tail: D names every cluster of A's long chain (all
// deleted entries) as a folder, each met on A's chain and read to hold
// what it names from there to the chain's end.  The reads stay within a
// few passes over the card; what is past them is left for a check.
TEST_F(FsUnwalkedTest, FoldersSharingATailAreReadWithinThePassesOfTheCard)
{
    const uint32_t k = 1000;
    const std::string image = Blank(true);
    {
        CFatImage card(image);
        const uint32_t a = take(card, k, 0xE5);
        add_folder(card, 0, "A          ", a);
        const uint32_t d = take(card, k * 32 / card.ClusterBytes() + 2, 0);
        add_folder(card, 0, "D          ", d);
        for (uint32_t i = 1; i < k; ++i)
        {
            char name[12];
            std::snprintf(name, sizeof name, "S%05u     ", i);
            ASSERT_TRUE(card.AddEntry(d, name, 0x10, a + i, 0));
        }
        ASSERT_TRUE(card.Flush());
    }
    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    const uint32_t readsBefore = m_pDriver->requests[FX_DRIVER_READ];
    EXPECT_NE(UINT(FX_SUCCESS), fx_media_lost_clusters_free(&m_Media, nullptr));
    const uint32_t reads = m_pDriver->requests[FX_DRIVER_READ] - readsBefore;
    // Each tail read whole: k * k / 2 clusters.
    const uint32_t sectors = m_Media.fx_media_total_clusters * m_Media.fx_media_sectors_per_cluster;
    EXPECT_LT(reads, 3 * sectors) << "tails read again from each of " << k << " folders";
    EXPECT_EQ(FX_CARD_LOCKED, m_Media.fx_media_card_state);
    Close();
}

// On a card that needs a check (B.BIN runs into a free cluster within its
// size), A.BIN's chain runs on past its size into a free cluster: no new
// file takes it, else A.BIN's chain would run on into the new file's.
TEST_F(FsUnwalkedTest, WhatAChainRunsIntoPastItsSizeIsTakenByNoNewFile)
{
    for (bool fat32 : {false, true})
    {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        const std::string image = Blank(fat32);
        const uint32_t past = runs_past_card(image);
        ASSERT_FALSE(HasFailure());
        const std::vector<uint8_t> bytes = CFatImage(image).Cluster(past);
        ExpectHeldFromNewFiles(image, past, bytes);
    }
}

// A rename a cut stopped between its entries leaves OLD.BIN and NEW.BIN on
// one chain with one size: a sound card.  Neither is written in place, and
// deleting one gives back nothing; the one left alone is an ordinary file
// again in the same mount: it takes more bytes, and its delete frees its
// whole chain.  fsck.fat -n then finds the card clean.  Either entry
// deleted first, FAT16 and FAT32; and on a card that needs a check for
// damage elsewhere (Y.BIN and Z.BIN on one cluster), where the pair's
// chain is still one file's and freed by the last entry left.
TEST_F(FsUnwalkedTest, TheEntriesOfACutRenameShareTheirChainUntilOneIsLeft)
{
    for (bool damaged : {false, true})
        for (bool fat32 : {false, true})
            for (const char *gone : {"OLD.BIN", "NEW.BIN"})
            {
                SCOPED_TRACE(std::string(damaged ? "Y.BIN and Z.BIN on one cluster, " : "") +
                             (fat32 ? "FAT32, " : "FAT16, ") + gone + " deleted first");
                const char *left = std::strcmp(gone, "OLD.BIN") ? "OLD.BIN" : "NEW.BIN";
                const std::string image = Blank(fat32);
                uint32_t clusterBytes = 0;
                std::vector<uint8_t> bytes;
                {
                    CFatImage card(image);
                    clusterBytes = card.ClusterBytes();
                    const uint32_t first = take(card, 3, 0x44);
                    const uint32_t size = 2 * clusterBytes + 10;
                    bytes = card.Cluster(first);
                    bytes.resize(size, 0x44);
                    card.AddEntry(0, "OLD     BIN", 0x20, first, size);
                    card.AddEntry(0, "NEW     BIN", 0x20, first, size);
                    if (damaged)
                    {
                        const uint32_t y = take(card, 1, 0x55);
                        card.AddEntry(0, "Y       BIN", 0x20, y, 100);
                        card.AddEntry(0, "Z       BIN", 0x20, y, 200);
                    }
                    ASSERT_TRUE(card.Flush());
                }
                ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
                EXPECT_EQ(damaged ? UINT(FX_FILE_CORRUPT) : UINT(FX_SUCCESS), m_nRepaired);
                EXPECT_EQ(damaged ? FX_CARD_NEEDS_CHECK : FX_CARD_SOUND, m_Media.fx_media_card_state);
                const std::vector<uint8_t> more = fs_pattern(clusterBytes, 3);
                FX_FILE file;
                for (const char *name : {"OLD.BIN", "NEW.BIN"})
                {
                    const UINT opened = fx_file_open(&m_Media, &file, S(name), FX_OPEN_FOR_WRITE);
                    EXPECT_EQ(UINT(FX_FILE_CORRUPT), opened) << name << " written in place";
                    if (opened == FX_SUCCESS)
                    {
                        fx_file_seek(&file, clusterBytes);
                        fx_file_write(&file, const_cast<uint8_t *>(more.data()),
                                      static_cast<ULONG>(more.size()));
                        fx_file_close(&file);
                    }
                }
                ULONG space = 0, spaceAfter = 0;
                ASSERT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &space));
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S(gone)));
                ASSERT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &spaceAfter));
                EXPECT_EQ(space, spaceAfter) << "the chain " << left << " names was freed";

                ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S(left), FX_OPEN_FOR_WRITE));
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_seek(&file, bytes.size()));
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_write(&file, const_cast<uint8_t *>(more.data()),
                                                          static_cast<ULONG>(more.size())));
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
                ASSERT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &space));
                EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S(left)));
                ASSERT_EQ(UINT(FX_SUCCESS), fx_media_space_available(&m_Media, &spaceAfter));
                EXPECT_EQ(space + 4 * clusterBytes, spaceAfter) << left << "'s chain not freed";
                Close();
                if (!damaged) {
                    EXPECT_EQ("", Fsck(image));
                }
            }
}

// A power cut at each card write of a move of F.BIN into folder D, and a
// start after it: the file reads back whole under one of its names, both
// where a cut left two (a card then left for a check, its chain freed by
// neither), and under D once the move answered success; new files written
// after the start take none of its clusters.
TEST_F(FsUnwalkedTest, APowerCutAtAnyWriteOfAMoveToAnotherFolderLosesNoFile)
{
    for (bool fat32 : {false, true})
    {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        const std::string image = Blank(fat32);
        const std::string before = m_Dir + "/before.img";
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        const uint32_t clusterBytes = m_Media.fx_media_bytes_per_sector * m_Media.fx_media_sectors_per_cluster;
        const std::vector<uint8_t> bytes = fs_pattern(3 * clusterBytes + 10, 7);
        FX_FILE file;
        ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(&m_Media, S("D")));
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_create(&m_Media, S("F.BIN")));
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_open(&m_Media, &file, S("F.BIN"), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(UINT(FX_SUCCESS),
                  fx_file_write(&file, const_cast<uint8_t *>(bytes.data()), static_cast<ULONG>(bytes.size())));
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_close(&file));
        Close();
        ASSERT_TRUE(fs_copy_file(image, before));
        // The move's writes, uncut (with those of the close after it).
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        const uint32_t opened = m_pDriver->requests[FX_DRIVER_WRITE];
        ASSERT_EQ(UINT(FX_SUCCESS), fx_file_rename(&m_Media, S("F.BIN"), S("D\\F.BIN")));
        Close();
        const uint32_t writes = m_pDriver->requests[FX_DRIVER_WRITE] - opened;
        ASSERT_GT(writes, 1u);
        for (uint32_t cut = 0; cut < writes; ++cut)
        {
            SCOPED_TRACE("cut before write " + std::to_string(cut + 1) + " of " + std::to_string(writes));
            ASSERT_TRUE(fs_copy_file(before, image));
            ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
            m_pDriver->writesLeft = cut;
            const UINT moved = fx_file_rename(&m_Media, S("F.BIN"), S("D\\F.BIN"));
            fx_media_close(&m_Media);
            m_bOpen = false;
            ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
            EXPECT_NE(FX_CARD_LOCKED, m_Media.fx_media_card_state);
            UINT wrote = FX_SUCCESS;
            WriteNewFiles(clusterBytes, &wrote);
            EXPECT_EQ(UINT(FX_SUCCESS), wrote);
            std::map<std::string, std::vector<uint8_t>> read;
            for (const char *name : {"F.BIN", "D\\F.BIN"})
            {
                if (fx_file_open(&m_Media, &file, S(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
                    continue;
                std::vector<uint8_t> &got = read[name];
                got.resize(bytes.size() + 1);
                ULONG count = 0;
                fx_file_read(&file, got.data(), static_cast<ULONG>(got.size()), &count);
                got.resize(count);
                fx_file_close(&file);
            }
            Close();
            for (const auto &name : read)
                EXPECT_TRUE(name.second == bytes) << name.first << " not F.BIN's bytes";
            EXPECT_TRUE(read["F.BIN"] == bytes || read["D\\F.BIN"] == bytes) << "F.BIN lost";
            if (moved == FX_SUCCESS) {
                EXPECT_TRUE(read["D\\F.BIN"] == bytes) << "the move answered success";
            }
        }
    }
}

// On a card that needs a check (Y.BIN and Z.BIN on one cluster),
// A.BIN's chain runs on past its size into the second cluster of P.BIN's
// chain (held whole by P.BIN, or by the pair P.BIN/Q.BIN of a cut rename).
// P.BIN deleted (Q.BIN too): what A.BIN's chain runs on into is taken by no
// new file, as a free cluster it runs into is not.
TEST_F(FsUnwalkedTest, WhatAChainRunsIntoPastItsSizeStaysHeldWhenItsOwnerGoes)
{
    for (bool pair : {false, true})
    {
        SCOPED_TRACE(pair ? "P.BIN and Q.BIN a cut rename's pair" : "P.BIN alone");
        const std::string image = Blank(false);
        const uint32_t into = runs_into_owned_card(image, pair);
        ASSERT_FALSE(HasFailure());
        const uint32_t clusterBytes = CFatImage(image).ClusterBytes();
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        EXPECT_EQ(FX_CARD_NEEDS_CHECK, m_Media.fx_media_card_state);
        EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("P.BIN")));
        if (pair) {
            EXPECT_EQ(UINT(FX_SUCCESS), fx_file_delete(&m_Media, S("Q.BIN")));
        }
        WriteNewFiles(clusterBytes);
        Close();
        CFatImage after(image);
        EXPECT_NE(0u, after.Get(into)) << "cluster " << into << " (A.BIN's chain runs on into it) freed";
        const auto owners = after.Owners();
        std::string takers;
        if (owners.count(into))
            for (const std::string &path : owners.at(into))
                if (path.find("NEW") != std::string::npos)
                    takers += path + " ";
        EXPECT_EQ("", takers) << "cluster " << into << " (A.BIN's chain runs on into it) taken by a new file";
    }
}

namespace
{
// The cards above as rows of the power-cut sweep: the locked card with
// every kind of write tried in B, each skipped folder's card with W.BIN
// written in place and deleted, and the move of F.BIN into D.
std::vector<FsCutRow> unwalked_rows()
{
    std::vector<FsCutRow> rows;
    for (bool fat32 : {false, true})
    {
        const std::string kind = fat32 ? "FAT32" : "FAT16";
        rows.push_back({"locked by a read error in A, every write tried in B: " + kind,
                        [fat32](FsCutSweepTest &t) {
                            const std::string image = blank(t.Dir(), fat32);
                            locked_card(image);
                            return image;
                        },
                        [](FsCutSweepTest &t) {
                            ULONG frees = 0;
                            for (const WriteKind &kind : write_kinds(&t.Media(), frees))
                                kind.write();
                            fx_media_flush(&t.Media());
                        },
                        {}, {},
                        [](FsCutSweepTest &, FsImageDriver &driver) {
                            const CFatImage card(driver.path);
                            CFatImage::Entry a;
                            EXPECT_TRUE(card.Find("A", &a));
                            const uint64_t at = card.Data(a.first);
                            driver.failReads = {static_cast<uint32_t>(at / card.Geo().bytesPerSector)};
                        }});
    }
    for (const SkippedCard &k : skipped_cards())
    {
        FsCutRow row{"a skipped folder's entry, " + skipped_what(k),
                     [k](FsCutSweepTest &t) {
                         const std::string image = blank(t.Dir(), k.fat32);
                         skipped_card(image, k);
                         return image;
                     },
                     nullptr, {}, {}, nullptr};
        if (k.target != Target::Free)
        {
            row.changes = [](FsCutSweepTest &t) {
                write_to(&t.Media(), "W.BIN", 0);
                t.Delete("W.BIN");
            };
            row.gone = {"/W.BIN"};
        }
        rows.push_back(row);
    }
    for (bool fat32 : {false, true})
    {
        const std::string kind = fat32 ? "FAT32" : "FAT16";
        rows.push_back({"a folder in a skipped folder names a free cluster: " + kind,
                        [fat32](FsCutSweepTest &t) {
                            const std::string image = blank(t.Dir(), fat32);
                            folder_in_skipped_card(image);
                            return image;
                        },
                        nullptr, {}, {}, nullptr});
        rows.push_back({"a chain runs on past its size into a free cluster: " + kind,
                        [fat32](FsCutSweepTest &t) {
                            const std::string image = blank(t.Dir(), fat32);
                            runs_past_card(image);
                            return image;
                        },
                        nullptr, {}, {}, nullptr});
    }
    for (bool pair : {false, true})
        rows.push_back({std::string("a chain runs on past its size into P.BIN's, P.BIN deleted") +
                            (pair ? ", Q.BIN too (a cut rename's pair)" : ""),
                        [pair](FsCutSweepTest &t) {
                            const std::string image = blank(t.Dir(), false);
                            runs_into_owned_card(image, pair);
                            return image;
                        },
                        [](FsCutSweepTest &t) {
                            t.Delete("P.BIN");
                            t.Delete("Q.BIN");
                        },
                        {"/P.BIN", "/Q.BIN"}, {}, nullptr});
    for (bool fat32 : {false, true})
    {
        const auto size = [](FX_MEDIA &media) {
            return 3 * media.fx_media_bytes_per_sector * media.fx_media_sectors_per_cluster + 10;
        };
        rows.push_back({std::string("a move of F.BIN into D: ") + (fat32 ? "FAT32" : "FAT16"),
                        [fat32, size](FsCutSweepTest &t) {
                            const std::string image = blank(t.Dir(), fat32);
                            EXPECT_EQ(UINT(FX_SUCCESS), t.Mount(image));
                            EXPECT_EQ(UINT(FX_SUCCESS), fx_directory_create(&t.Media(), S("D")));
                            EXPECT_TRUE(t.Write("F.BIN", size(t.Media()), 7));
                            t.Unmount();
                            return image;
                        },
                        [size](FsCutSweepTest &t) {
                            if (fx_file_rename(&t.Media(), S("F.BIN"), S("D\\F.BIN")) == FX_SUCCESS &&
                                fx_media_flush(&t.Media()) == FX_SUCCESS)
                                t.Acknowledge("D\\F.BIN", fs_pattern(size(t.Media()), 7));
                        },
                        {}, {"/D"}, nullptr});
    }
    return rows;
}
}

INSTANTIATE_TEST_SUITE_P(UnwalkedTables, FsCutSweepTest, ::testing::ValuesIn(unwalked_rows()),
                         [](const ::testing::TestParamInfo<FsCutRow> &info) {
                             return "Row" + std::to_string(info.index);
                         });
