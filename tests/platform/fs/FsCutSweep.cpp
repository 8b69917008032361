#include "FsCutSweep.h"

#include <algorithm>
#include <cstdio>

#include "FatImage.h"

namespace
{
CHAR *S(const char *text) { return const_cast<CHAR *>(text); }

// "KEEP\F1.BIN" as the tests' reader names it: "/KEEP/F1.BIN".
std::string reader_path(const std::string &path)
{
    std::string out = "/" + path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The clusters FAT copy `copy` links from an entry's first cluster: a
// folder's whole chain, a file's within its size (at least its first).
std::vector<uint32_t> chain_in_copy(const CFatImage &card, const CFatImage::Entry &entry, uint32_t copy)
{
    std::vector<uint32_t> chain;
    const size_t bytes = card.ClusterBytes();
    const size_t limit =
        entry.Folder() ? card.Geo().clusters : std::max<size_t>((entry.size + bytes - 1) / bytes, 1);
    std::set<uint32_t> met;
    for (uint32_t c = entry.first; card.InVolume(c) && chain.size() < limit && met.insert(c).second;)
    {
        chain.push_back(c);
        const uint32_t next = card.Get(c, copy);
        if (next == 0 || card.End(next))
            break;
        c = next;
    }
    return chain;
}
}

bool FsCutSweepTest::Write(const std::string &path, size_t size, uint32_t seed)
{
    m_Created.insert(reader_path(path));
    const std::vector<uint8_t> data = fs_pattern(size, seed);
    FX_FILE file;
    UINT status = fx_file_create(&m_Media, S(path.c_str()));
    if (status == FX_SUCCESS)
        status = fx_file_open(&m_Media, &file, S(path.c_str()), FX_OPEN_FOR_WRITE);
    if (status == FX_SUCCESS)
    {
        status = fx_file_write(&file, const_cast<uint8_t *>(data.data()), static_cast<ULONG>(data.size()));
        const UINT closed = fx_file_close(&file);
        status = status == FX_SUCCESS ? closed : status;
    }
    if (status == FX_SUCCESS)
        status = fx_media_flush(&m_Media);
    if (status == FX_SUCCESS)
        m_Acknowledged[reader_path(path)] = data;
    return status == FX_SUCCESS;
}

UINT FsCutSweepTest::Delete(const std::string &path)
{
    const UINT status = fx_file_delete(&m_Media, S(path.c_str()));
    if (status == FX_SUCCESS && fx_media_flush(&m_Media) == FX_SUCCESS)
        m_Acknowledged.erase(reader_path(path));
    return status;
}

void FsCutSweepTest::Acknowledge(const std::string &path, const std::vector<uint8_t> &bytes)
{
    m_Acknowledged[reader_path(path)] = bytes;
}

void FsCutSweepTest::Scenario(const FsCutRow &row, const std::string &prefix)
{
    if (row.changes)
        row.changes(*this);
    const uint32_t bytes = m_Media.fx_media_bytes_per_sector * m_Media.fx_media_sectors_per_cluster;
    for (uint32_t i = 0; i < 3; ++i)
        Write(prefix + std::to_string(i) + ".BIN", 4 * bytes - 10, 900 + i);
}

void FsCutSweepTest::Named(const FsCutRow &row, const std::string &damaged)
{
    const CFatImage before(damaged);
    const uint32_t copies = row.furtherCopies ? before.Geo().fats : 1;
    m_Kept.clear();
    for (uint32_t cluster : m_AlsoNamed)
    {
        Kept &kept = m_Kept[cluster];
        kept.bytes = before.Cluster(cluster);
        for (uint32_t c = 0; c < copies; ++c)
            kept.links.push_back(before.Get(cluster, c));
    }
    for (const CFatImage::Entry &entry : before.Walk())
    {
        if (std::count(row.gone.begin(), row.gone.end(), entry.path))
            continue;
        const bool grows = std::count(row.grown.begin(), row.grown.end(), entry.path) != 0;
        for (uint32_t copy = 0; copy < copies; ++copy)
            for (uint32_t cluster : chain_in_copy(before, entry, copy))
            {
                Kept &kept = m_Kept[cluster];
                if (!grows && kept.bytes.empty())
                    kept.bytes = before.Cluster(cluster);
                if (grows)
                    kept.bytes.clear();
                kept.grown = kept.grown || grows;
                kept.links.resize(copies);
                for (uint32_t c = 0; c < copies; ++c)
                    kept.links[c] = before.Get(cluster, c);
            }
    }
}

void FsCutSweepTest::Judge()
{
    const CFatImage after(m_Image);
    const auto owners = after.Owners();
    // The new file whose entry names `cluster` ("" for none).
    const auto newOwner = [&](uint32_t cluster) {
        const auto owned = owners.find(cluster);
        if (owned != owners.end())
            for (const std::string &path : owned->second)
                if (m_Created.count(path))
                    return path;
        return std::string();
    };
    for (const auto &named : m_Kept)
    {
        const uint32_t cluster = named.first;
        if (!named.second.grown)
        {
            EXPECT_TRUE(named.second.bytes == after.Cluster(cluster))
                << "cluster " << cluster << " written over";
        }
        // In each copy that held it in use, it stays so: linked on as it
        // was, or ended (a file's chain at its size).  A further copy that
        // differs from the first there keeps its own value: it is the copy
        // a check could choose.
        const std::vector<uint32_t> &links = named.second.links;
        for (uint32_t copy = 0; copy < links.size(); ++copy)
        {
            const uint32_t now = after.Get(cluster, copy);
            if (links[copy] != 0)
            {
                EXPECT_NE(0u, now) << "cluster " << cluster << " freed in copy " << copy;
                EXPECT_TRUE(now == links[copy] || after.End(now))
                    << "cluster " << cluster << " linked elsewhere in copy " << copy << ": " << now;
            }
            if (copy > 0 && links[copy] != links[0])
            {
                EXPECT_EQ(links[copy], now) << "copy " << copy << "'s own value of cluster " << cluster;
            }
        }
        EXPECT_EQ("", newOwner(cluster)) << "cluster " << cluster << " given to a new file";
    }
    // No chain of an entry the scenario did not write runs, within its
    // size or past it, into a new file's clusters.
    for (const CFatImage::Entry &entry : after.Walk())
        if (!m_Created.count(entry.path))
            for (uint32_t cluster : after.Chain(entry.first))
            {
                EXPECT_EQ("", newOwner(cluster)) << entry.path << "'s chain runs into cluster " << cluster;
            }
    for (const auto &file : m_Acknowledged)
    {
        CFatImage::Entry entry;
        if (!after.Find(file.first.substr(1), &entry))
        {
            ADD_FAILURE() << file.first << " acknowledged, not found";
            continue;
        }
        std::vector<uint8_t> read;
        for (uint32_t cluster : after.ChainOf(entry))
        {
            const std::vector<uint8_t> bytes = after.Cluster(cluster);
            read.insert(read.end(), bytes.begin(), bytes.end());
        }
        read.resize(std::min<size_t>(read.size(), entry.size));
        EXPECT_TRUE(read == file.second) << file.first << " acknowledged, not read back whole";
    }
}

// Each row uncut, then cut before each write of the mount's repair and
// of the first writes after it (the scenario's changes, its first new
// file), each followed by the next start and its new files.
TEST_P(FsCutSweepTest, APowerCutAtAnyWriteOfTheMountAndAfterLosesNothingNamedOrAcknowledged)
{
    const FsCutRow &row = GetParam();
    const std::string damaged = row.make(*this);
    ASSERT_FALSE(HasFailure());
    const std::string kept = m_Dir + "/sweep-damaged.img";
    ASSERT_TRUE(fs_copy_file(damaged, kept));
    Named(row, kept);
    const std::string &image = m_Image = m_Dir + "/sweep.img";
    // The writes swept: the mount's, and the first after it (the changes',
    // the first new file's); the ones after those repeat what these do.
    const uint32_t kWritesAfter = 6;
    uint32_t writes = 0, mounted = 0;
    for (uint32_t cut = 0; cut <= writes; ++cut)
    {
        // The first run is uncut: it counts the writes.
        const bool counting = cut == 0 && writes == 0;
        SCOPED_TRACE(counting ? std::string("uncut") : "cut before write " + std::to_string(cut) + " of " +
                                                           std::to_string(writes));
        m_Created.clear();
        m_Acknowledged.clear();
        ASSERT_TRUE(fs_copy_file(kept, image));
        ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
        if (row.driver)
            row.driver(*this, *m_pDriver);
        const uint32_t opened = m_pDriver->requests[FX_DRIVER_WRITE];
        if (!counting)
            m_pDriver->writesLeft = cut - 1;
        fx_media_lost_clusters_free(&m_Media, nullptr);
        if (counting)
            mounted = m_pDriver->requests[FX_DRIVER_WRITE] - opened;
        Scenario(row, "NEW");
        fx_media_close(&m_Media);
        m_bOpen = false;
        if (counting)
            writes = std::min(m_pDriver->requests[FX_DRIVER_WRITE] - opened, mounted + kWritesAfter);
        // The next start, and its new files.
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        const uint32_t bytes = m_Media.fx_media_bytes_per_sector * m_Media.fx_media_sectors_per_cluster;
        for (uint32_t i = 0; i < 2; ++i)
            Write("MORE" + std::to_string(i) + ".BIN", 4 * bytes - 10, 700 + i);
        Close();
        Judge();
        if (HasFailure())
            break;
        if (counting)
            std::printf("%s: %u cuts (%u in the mount)\n", row.what.c_str(), writes, mounted);
        if (counting)
            cut = 0;
    }
}
