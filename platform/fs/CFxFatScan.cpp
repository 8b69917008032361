#include "CFxFatScan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CFxVolume.h"
#include "fx_internal.h"

bool CFxFatScan::Jump(uint32_t i, uint32_t &value) const
{
    if (i >= jumpsEnd)
        return false;
    // The jumps before it: those before its block, then those of its block
    // before it (the clusters coded "anything else" have both bits).
    size_t index = jumpsBefore[i / kBlock];
    for (uint32_t word = i / kBlock * kBlock / 64; word <= i / 64; ++word)
    {
        uint64_t both = codeLow[word] & codeHigh[word];
        if (word == i / 64)
            both &= (uint64_t(1) << (i % 64)) - 1;
        index += static_cast<size_t>(__builtin_popcountll(both));
    }
    value = jumps[index];
    return true;
}

UINT CFxFatScan::Begin(void (*progress)())
{
    CFxVolume &v = m_Volume;
    // The card is read past the cache: what the cache holds is written
    // first.
    UINT status = v.m_Cache.FlushAll();
    if (status != FX_SUCCESS)
        return status;
    const uint32_t sectors = v.FatSectorsInUse();
    const uint64_t clusters = v.FirstClusterOf(sectors) + 1;
    const uint64_t end = static_cast<uint64_t>(v.m_nClusterCount) + 2;
    claimed.assign(static_cast<size_t>((clusters + 63) / 64), 0);
    codeLow = codeHigh = claimed;
    differs.assign((sectors + 63) / 64, 0);
    jumps.clear();
    jumpsBefore.assign(static_cast<size_t>(clusters / kBlock + 1), 0);
    jumpsEnd = clusters;
    m_CopySectors.clear();
    m_CopyUnreadable.clear();
    // Up to one value in eight clusters is kept (four bits a cluster at
    // most); a card whose chains jump more often than that has the rest
    // read from the card when they are followed.
    const size_t room = v.m_nClusterCount / 8 + 1024;
    // A FAT12 entry may straddle two sectors: its FAT (a few sectors) is
    // one chunk.
    const uint32_t chunk = v.m_nFatBits == 12 ? sectors : 64;
    std::vector<uint8_t> first(static_cast<size_t>(chunk) * v.m_nBytesPerSector + 2, 0), copy(first.size());
    uint32_t free = 0;
    bool hintSet = false;
    for (uint32_t s = 0; s < sectors; s += chunk)
    {
        const uint32_t n = sectors - s < chunk ? sectors - s : chunk;
        if ((status = v.m_Cache.Driver(FX_DRIVER_READ, v.m_nFatStart + s, n, first.data(), FX_FAT_SECTOR)) !=
            FX_SUCCESS)
            return status;
        for (uint32_t c = 1; c < v.m_nFatCount; ++c)
        {
            if (v.m_Cache.Driver(FX_DRIVER_READ, v.m_nFatStart + c * v.m_nFatSectors + s, n, copy.data(),
                                 FX_FAT_SECTOR) != FX_SUCCESS)
            {
                // An unreadable copy is made equal to the first.
                for (uint32_t i = 0; i < n; ++i)
                    Set(differs, s + i);
                continue;
            }
            for (uint32_t i = 0; i < n; ++i)
            {
                const size_t off = static_cast<size_t>(i) * v.m_nBytesPerSector;
                if (std::memcmp(&first[off], &copy[off], v.m_nBytesPerSector) != 0)
                    Set(differs, s + i);
            }
        }
        const uint64_t to = std::min(v.FirstClusterOf(s + n), end);
        for (uint64_t c = std::max<uint64_t>(v.FirstClusterOf(s), 2); c < to; ++c)
        {
            const uint32_t cluster = static_cast<uint32_t>(c);
            if (cluster % kBlock == 0)
                jumpsBefore[cluster / kBlock] = static_cast<uint32_t>(jumps.size());
            const uint32_t value = v.EntryIn(first.data(), s, cluster);
            uint32_t code = kOther;
            if (value == 0)
            {
                code = kFree;
                ++free;
                if (!hintSet)
                {
                    v.m_nNextFree = cluster;
                    hintSet = true;
                }
            }
            else if (value == cluster + 1)
                code = kNext;
            else if (v.IsEndOfChain(value))
                code = kEnd;
            else if (jumpsEnd == clusters && jumps.size() < room)
                jumps.push_back(value);
            else if (jumpsEnd == clusters)
                jumpsEnd = cluster;
            if (code & 1)
                Set(codeLow, cluster);
            if (code & 2)
                Set(codeHigh, cluster);
        }
        if (progress)
            progress();
    }
    v.SetFreeCount(free);
    v.m_pScan = this;
    return FX_SUCCESS;
}

void CFxFatScan::End() { m_Volume.m_pScan = nullptr; }

bool CFxFatScan::Value(uint32_t cluster, uint32_t &value) const
{
    if (!m_Volume.ValidCluster(cluster))
        return false;
    switch (Code(cluster))
    {
    case kFree:
        value = 0;
        return true;
    case kNext:
        value = cluster + 1;
        return true;
    case kEnd:
        value = m_Volume.m_nEndOfChainMin | 7;
        return true;
    default:
        return Jump(cluster, value);
    }
}

UINT CFxFatScan::CopyValue(uint32_t copy, uint32_t cluster, uint32_t &value)
{
    CFxVolume &v = m_Volume;
    value = 0;
    if (copy == 0 || copy >= v.m_nFatCount || !v.ValidCluster(cluster))
        return FX_SUCCESS;
    const uint64_t byte = static_cast<uint64_t>(cluster) * v.m_nFatBits / 8;
    const uint32_t base = static_cast<uint32_t>(byte / v.m_nBytesPerSector);
    // A FAT12 entry may straddle two sectors.
    const uint32_t count = v.m_nFatBits == 12 && base + 1 < v.m_nFatSectors ? 2 : 1;
    bool differ = false;
    for (uint32_t i = 0; i < count; ++i)
        differ = differ || (base + i < differs.size() * 64 && Test(differs, base + i));
    if (!differ)
        return v.FatGet(cluster, value);   // the copies are equal there
    // A sector of a further copy that failed a read is not read again (each
    // failed read is the card's retries long, and the walk may ask at the
    // end of every folder's chain).
    if (m_CopyUnreadable.empty())
        m_CopyUnreadable.assign(differs.size() * (v.m_nFatCount - 1), 0);
    const uint32_t unreadable = static_cast<uint32_t>((copy - 1) * differs.size() * 64 + base);
    if (Test(m_CopyUnreadable, unreadable))
        return FX_SUCCESS;
    if (m_CopySectors.empty() || m_nCopyRead != copy || m_nCopyBase != base)
    {
        m_CopySectors.assign(static_cast<size_t>(2) * v.m_nBytesPerSector, 0);
        if (v.m_Cache.Driver(FX_DRIVER_READ, v.m_nFatStart + copy * v.m_nFatSectors + base, count,
                             m_CopySectors.data(), FX_FAT_SECTOR) != FX_SUCCESS)
        {
            m_CopySectors.clear();
            Set(m_CopyUnreadable, unreadable);
            return FX_SUCCESS;
        }
        m_nCopyRead = copy;
        m_nCopyBase = base;
    }
    value = v.EntryIn(m_CopySectors.data(), base, cluster);
    return FX_SUCCESS;
}

bool CFxFatScan::Unused(uint32_t value) const
{
    const uint32_t bits = m_Volume.m_nFatBits;
    const uint32_t bad = bits == 12 ? 0xFF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    return value == 0 || (value >= bad - 7 && value <= bad);
}

bool CFxFatScan::Kept(uint32_t cluster) const
{
    if (!m_Volume.ValidCluster(cluster) || Test(claimed, cluster))
        return true;
    const uint32_t code = Code(cluster);
    uint32_t value = 0;
    // An entry the scan did not keep is looked at on the card.
    return code == kFree || (code == kOther && Jump(cluster, value) && Unused(value));
}

UINT CFxFatScan::MarkEndInEveryCopy(uint32_t cluster)
{
    CFxVolume &v = m_Volume;
    if (!v.ValidCluster(cluster))
        return FX_FILE_CORRUPT;
    // Written past the cache: what it holds of the FAT is written back
    // first and forgotten after.
    UINT status = v.m_Cache.FlushAll();
    if (status != FX_SUCCESS)
        return status;
    const uint32_t base =
        static_cast<uint32_t>(static_cast<uint64_t>(cluster) * v.m_nFatBits / 8 / v.m_nBytesPerSector);
    // A FAT12 entry may straddle two sectors.
    const uint32_t count = base + 1 < v.m_nFatSectors ? 2 : 1;
    std::vector<uint8_t> sectors(static_cast<size_t>(count) * v.m_nBytesPerSector);
    bool wasFree = false;
    for (uint32_t copy = 0; copy < v.m_nFatCount; ++copy)
    {
        const uint32_t at = v.m_nFatStart + copy * v.m_nFatSectors + base;
        if ((status = v.m_Cache.Driver(FX_DRIVER_READ, at, count, sectors.data(), FX_FAT_SECTOR)) !=
            FX_SUCCESS)
        {
            // A further copy that cannot be read is left as it is, as the
            // scan leaves it: the copies differ there until the card is
            // next put right (the first copy is the one read).
            if (copy == 0)
                return status;
            continue;
        }
        if (v.EntryIn(sectors.data(), base, cluster) != 0)
            continue;
        wasFree = wasFree || copy == 0;
        v.SetEntryIn(sectors.data(), base, cluster, 0x0FFFFFFF);
        if ((status = v.m_Cache.Driver(v.Permit(m_Key), FX_DRIVER_WRITE, at, count, sectors.data(),
                                       FX_FAT_SECTOR)) != FX_SUCCESS)
            return status;
    }
    v.m_Cache.DropAll();
    if (wasFree && v.m_bFreeKnown && v.m_nFreeClusters)
        v.SetFreeCount(v.m_nFreeClusters - 1);
    return FX_SUCCESS;
}

UINT CFxFatScan::FreeUnheldAndSyncCopies(uint32_t &freed, void (*progress)())
{
    CFxVolume &v = m_Volume;
    freed = 0;
    UINT status = v.m_Cache.FlushAll();
    if (status != FX_SUCCESS)
        return status;
    const uint32_t sectors = v.FatSectorsInUse();
    const uint32_t bps = v.m_nBytesPerSector;
    // A FAT12 entry may straddle two sectors: its FAT (a few sectors) is
    // one chunk, read whole.
    const uint32_t chunk = v.m_nFatBits == 12 ? sectors : 64;
    std::vector<uint8_t> first(static_cast<size_t>(chunk) * bps + 2);
    // Per sector of a chunk: whether it is read (a cluster to free, or a
    // copy differing) and whether the first copy changed.
    std::vector<uint8_t> read(chunk), changed(chunk);
    for (uint32_t s = 0; s < sectors; s += chunk)
    {
        const uint32_t n = sectors - s < chunk ? sectors - s : chunk;
        bool any = false;
        for (uint32_t i = 0; i < n; ++i)
        {
            changed[i] = 0;
            read[i] = v.m_nFatBits == 12 || Test(differs, s + i);
            for (uint64_t c = v.FirstClusterOf(s + i); c < v.FirstClusterOf(s + i + 1) && !read[i]; ++c)
                read[i] = !Kept(static_cast<uint32_t>(c));
            any = any || read[i];
        }
        for (uint32_t i = 0; any && i < n;)
        {
            uint32_t run = 0;
            while (i + run < n && read[i + run])
                ++run;
            if (run && (status = v.m_Cache.Driver(FX_DRIVER_READ, v.m_nFatStart + s + i, run,
                                                  &first[static_cast<size_t>(i) * bps], FX_FAT_SECTOR)) !=
                           FX_SUCCESS)
                return status;
            i += run ? run : 1;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            if (!read[i])
                continue;
            for (uint64_t c = v.FirstClusterOf(s + i); c < v.FirstClusterOf(s + i + 1); ++c)
            {
                const uint32_t cluster = static_cast<uint32_t>(c);
                if (!v.ValidCluster(cluster) || Test(claimed, cluster) ||
                    Unused(v.EntryIn(first.data(), s, cluster)))
                    continue;
                v.SetEntryIn(first.data(), s, cluster, 0);
                // A FAT12 entry may straddle two sectors.
                const uint64_t byte = static_cast<uint64_t>(cluster) * v.m_nFatBits / 8;
                const uint32_t at = static_cast<uint32_t>(byte / bps) - s;
                changed[at] = 1;
                if (v.m_nFatBits == 12 && byte % bps == bps - 1 && at + 1 < n)
                    changed[at + 1] = 1;
                v.CountFreed(v.Permit(m_Key), cluster);
                ++freed;
            }
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            const size_t off = static_cast<size_t>(i) * bps;
            if (changed[i] &&
                (status = v.m_Cache.WriteDirect(v.Permit(m_Key), v.m_nFatStart + s + i, 1,
                                                &first[off], FX_FAT_SECTOR)) != FX_SUCCESS)
                return status;
            if (!changed[i] && !Test(differs, s + i))
                continue;
            for (uint32_t c = 1; c < v.m_nFatCount; ++c)
                if ((status = v.m_Cache.Driver(v.Permit(m_Key), FX_DRIVER_WRITE,
                                               v.m_nFatStart + c * v.m_nFatSectors + s + i, 1, &first[off],
                                               FX_FAT_SECTOR)) != FX_SUCCESS)
                    return status;
        }
        if (progress)
            progress();
    }
    return FX_SUCCESS;
}
