#include "CFxVolume.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "CFxFatScan.h"
#include "fx_internal.h"

namespace
{
// The local path block of each thread (the key is the thread's control block;
// nullptr stands for initialisation context).
std::map<const void *, FX_LOCAL_PATH *> g_FxThreadPaths;

bool power_of_two(uint32_t v) { return v && (v & (v - 1)) == 0; }

const uint32_t kFsInfoLead = 0x41615252;
const uint32_t kFsInfoStruct = 0x61417272;
const uint32_t kFsInfoTrail = 0xAA550000;
}

CFxVolume::CFxVolume(FX_MEDIA *media, uint8_t *memory, uint32_t memorySize,
                     uint32_t bytesPerSector)
    : m_pMedia(media), m_Cache(media, memory, memorySize, bytesPerSector),
      m_nBytesPerSector(bytesPerSector), m_nSectorsPerCluster(0), m_nBytesPerCluster(0),
      m_nFatStart(0), m_nFatSectors(0), m_nFatCount(0), m_nRootStart(0), m_nRootEntries(0),
      m_nDataStart(0), m_nTotalSectors(0), m_nClusterCount(0), m_nFatBits(0),
      m_nEndOfChainMin(0), m_nRootCluster(0), m_nFsInfoSector(0), m_nFreeClusters(0),
      m_bFreeKnown(false), m_nNextFree(2), m_bOwnChangesOnly(false), m_pScan(nullptr)
{
    std::memset(&m_DefaultPath, 0, sizeof(m_DefaultPath));
    m_DefaultPath.fx_path_media_ptr = media;
    m_DefaultPath.fx_path_string[0] = '\\';
}

UINT CFxVolume::Mount(const uint8_t *boot)
{
    if (boot[510] != 0x55 || boot[511] != 0xAA || (boot[0] != 0xEB && boot[0] != 0xE9))
        return FX_MEDIA_INVALID;

    uint32_t bps = fx_le16(boot + 11);
    uint32_t spc = boot[13];
    uint32_t reserved = fx_le16(boot + 14);
    uint32_t fats = boot[16];
    uint32_t rootEntries = fx_le16(boot + 17);
    uint32_t total = fx_le16(boot + 19);
    uint32_t fatSize = fx_le16(boot + 22);
    if (total == 0)
        total = fx_le32(boot + 32);
    bool fat32Layout = (fatSize == 0);
    if (fat32Layout)
        fatSize = fx_le32(boot + 36);

    if (bps != m_nBytesPerSector || !power_of_two(spc) || spc > 128 || reserved == 0 ||
        fats == 0 || fats > 4 || fatSize == 0 || total == 0)
        return FX_FILE_CORRUPT;

    uint32_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
    uint64_t dataStart = static_cast<uint64_t>(reserved) + static_cast<uint64_t>(fats) * fatSize +
                         rootSectors;
    if (dataStart >= total)
        return FX_FILE_CORRUPT;
    uint32_t clusters = static_cast<uint32_t>((total - dataStart) / spc);
    if (clusters == 0)
        return FX_FILE_CORRUPT;

    uint32_t bits = clusters < 4085 ? 12 : (clusters < 65525 ? 16 : 32);
    if ((bits == 32) != fat32Layout || (bits != 32 && rootEntries == 0))
        return FX_FILE_CORRUPT;
    // Clusters beyond what the FAT can describe are not used.
    uint64_t fatEntries = static_cast<uint64_t>(fatSize) * bps * 8 / bits;
    if (fatEntries < 3)
        return FX_FILE_CORRUPT;
    if (clusters > fatEntries - 2)
        clusters = static_cast<uint32_t>(fatEntries - 2);

    // A FAT32 card whose boot sector turns mirroring off keeps one copy up
    // to date, the one it names: the layer reads and writes that copy
    // alone, as the card's only FAT (the others may be stale, and nobody
    // keeps them).  A copy named past the card's FATs leaves no FAT known
    // to be the card's: refused, as a boot sector whose geometry does not
    // add up.
    const bool oneFat = fat32Layout && (fx_le16(boot + 40) & 0x80);
    const uint32_t inUse = oneFat ? fx_le16(boot + 40) & 0x0F : 0;
    if (inUse >= fats)
        return FX_FILE_CORRUPT;

    m_nSectorsPerCluster = spc;
    m_nBytesPerCluster = spc * bps;
    m_nFatStart = reserved + inUse * fatSize;
    m_nFatSectors = fatSize;
    m_nFatCount = oneFat ? 1 : fats;
    m_nRootStart = static_cast<uint32_t>(reserved + fats * fatSize);
    m_nRootEntries = bits == 32 ? 0 : rootEntries;
    m_nDataStart = static_cast<uint32_t>(dataStart);
    m_nTotalSectors = total;
    m_nClusterCount = clusters;
    m_nFatBits = bits;
    m_nEndOfChainMin = bits == 12 ? 0xFF8 : (bits == 16 ? 0xFFF8 : 0x0FFFFFF8);
    if (bits == 32)
    {
        m_nRootCluster = fx_le32(boot + 44);
        if (!ValidCluster(m_nRootCluster))
            return FX_FILE_CORRUPT;
        m_nFsInfoSector = fx_le16(boot + 48);
        if (m_nFsInfoSector == 0 || m_nFsInfoSector >= reserved)
            m_nFsInfoSector = 0;
    }
    m_Cache.SetLayout(m_nFatStart, m_nFatSectors, m_nFatCount, m_nDataStart);

    FX_MEDIA *m = m_pMedia;
    m->fx_media_bytes_per_sector = bps;
    m->fx_media_sectors_per_cluster = spc;
    m->fx_media_reserved_sectors = reserved;
    m->fx_media_number_of_FATs = fats;
    m->fx_media_sectors_per_FAT = fatSize;
    m->fx_media_root_sectors = bits == 32 ? 0 : rootSectors;
    m->fx_media_root_sector_start = m_nRootStart;
    m->fx_media_root_cluster_32 = m_nRootCluster;
    m->fx_media_total_sectors = total;
    m->fx_media_total_clusters = clusters;
    m->fx_media_hidden_sectors = fx_le32(boot + 28);
    m->fx_media_12_bit_FAT = bits == 12;
    m->fx_media_32_bit_FAT = bits == 32;
    m->fx_media_data_sector_start = m_nDataStart;
    // The free clusters are counted by the repair's pass over the FAT (a
    // FAT32 card's own summary may be stale: a cut, or another writer).
    m->fx_media_available_clusters = 0;
    return FX_SUCCESS;
}

UINT CFxVolume::FreeClusters(uint32_t &free)
{
    const UINT status = m_bFreeKnown ? UINT(FX_SUCCESS) : CountFreeClusters();
    free = Available();
    return status;
}

void CFxVolume::SetFreeCount(uint32_t free)
{
    m_nFreeClusters = free;
    m_bFreeKnown = true;
    m_pMedia->fx_media_available_clusters = Available();
}

UINT CFxVolume::CountFreeClusters()
{
    // A mount whose repair did not count them: read directly, a piece at a
    // time, past the cache (its dirty FAT sectors are newer): no copy of a
    // large card's FAT is held, and the progress hook is called after each
    // piece (32 MB on a 32 GB card).  A FAT12's entries straddle sectors:
    // its FAT, a few sectors, is one piece.
    const uint32_t sectors = FatSectorsInUse();
    const uint32_t chunk = m_nFatBits == 12 ? sectors : 64;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk) * m_nBytesPerSector + 2, 0);
    const uint64_t end = static_cast<uint64_t>(m_nClusterCount) + 2;
    uint32_t free = 0;
    bool hintSet = false;
    for (uint32_t s = 0; s < sectors; s += chunk)
    {
        const uint32_t n = sectors - s < chunk ? sectors - s : chunk;
        UINT status = m_Cache.ReadDirect(m_nFatStart + s, n, buffer.data());
        if (status != FX_SUCCESS)
            return status;
        fx_system_progress();
        const uint64_t to = std::min(FirstClusterOf(s + n), end);
        for (uint64_t c = std::max<uint64_t>(FirstClusterOf(s), 2); c < to; ++c)
        {
            if (EntryIn(buffer.data(), s, static_cast<uint32_t>(c)) != 0)
                continue;
            ++free;
            if (!hintSet)
            {
                m_nNextFree = static_cast<uint32_t>(c);
                hintSet = true;
            }
        }
    }
    SetFreeCount(free);
    return FX_SUCCESS;
}

UINT CFxVolume::FatGet(uint32_t cluster, uint32_t &value)
{
    if (m_pScan && m_pScan->Value(cluster, value))
        return FX_SUCCESS;
    UINT status;
    if (m_nFatBits == 12)
    {
        uint32_t offset = cluster + cluster / 2;
        uint32_t sector = m_nFatStart + offset / m_nBytesPerSector;
        uint32_t within = offset % m_nBytesPerSector;
        const uint8_t *p = m_Cache.Get(sector, FX_FAT_SECTOR, status);
        if (!p)
            return status;
        uint32_t low = p[within];
        uint32_t high;
        if (within + 1 < m_nBytesPerSector)
            high = p[within + 1];
        else
        {
            p = m_Cache.Get(sector + 1, FX_FAT_SECTOR, status);
            if (!p)
                return status;
            high = p[0];
        }
        uint32_t v = low | (high << 8);
        value = (cluster & 1) ? (v >> 4) : (v & 0xFFF);
        return FX_SUCCESS;
    }
    uint32_t width = m_nFatBits / 8;
    uint32_t offset = cluster * width;
    const uint8_t *p = m_Cache.Get(m_nFatStart + offset / m_nBytesPerSector, FX_FAT_SECTOR, status);
    if (!p)
        return status;
    p += offset % m_nBytesPerSector;
    value = width == 2 ? fx_le16(p) : (fx_le32(p) & 0x0FFFFFFF);
    return FX_SUCCESS;
}

UINT CFxVolume::FatSet(const CFxGrant &grant, uint32_t cluster, uint32_t value)
{
    UINT status;
    if (m_nFatBits == 12)
    {
        uint32_t offset = cluster + cluster / 2;
        uint32_t sector = m_nFatStart + offset / m_nBytesPerSector;
        uint32_t within = offset % m_nBytesPerSector;
        value &= 0xFFF;
        // An entry that straddles two sectors has both in the cache before
        // either half changes: a read that fails leaves no half set.
        if (within + 1 == m_nBytesPerSector && grant && !m_Cache.Get(sector + 1, FX_FAT_SECTOR, status))
            return status;
        uint8_t *p = m_Cache.GetForWrite(grant, sector, FX_FAT_SECTOR, status);
        if (!p)
            return status;
        if (cluster & 1)
            p[within] = static_cast<uint8_t>((p[within] & 0x0F) | ((value << 4) & 0xF0));
        else
            p[within] = static_cast<uint8_t>(value);
        uint8_t *q;
        uint32_t at;
        if (within + 1 < m_nBytesPerSector)
        {
            q = p;
            at = within + 1;
        }
        else
        {
            q = m_Cache.GetForWrite(grant, sector + 1, FX_FAT_SECTOR, status);
            if (!q)
                return status;
            at = 0;
        }
        if (cluster & 1)
            q[at] = static_cast<uint8_t>(value >> 4);
        else
            q[at] = static_cast<uint8_t>((q[at] & 0xF0) | ((value >> 8) & 0x0F));
        NoteOwnChange(cluster, value);
        return FX_SUCCESS;
    }
    uint32_t width = m_nFatBits / 8;
    uint32_t offset = cluster * width;
    uint8_t *p = m_Cache.GetForWrite(grant, m_nFatStart + offset / m_nBytesPerSector, FX_FAT_SECTOR, status);
    if (!p)
        return status;
    p += offset % m_nBytesPerSector;
    if (width == 2)
        fx_put16(p, value);
    else
        fx_put32(p, (fx_le32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
    NoteOwnChange(cluster, value);
    return FX_SUCCESS;
}

void CFxVolume::NoteOwnChange(uint32_t cluster, uint32_t value)
{
    if (!m_bOwnChangesOnly)
        return;
    // A FAT12 entry may straddle two sectors: it is noted in both.
    const uint64_t byte = static_cast<uint64_t>(cluster) * m_nFatBits / 8;
    const uint32_t last = static_cast<uint32_t>((byte + (m_nFatBits == 12 ? 1 : 0)) / m_nBytesPerSector);
    for (uint32_t sector = static_cast<uint32_t>(byte / m_nBytesPerSector); sector <= last; ++sector)
    {
        std::vector<std::pair<uint32_t, uint32_t>> &changes = m_OwnChanges[sector];
        auto noted = std::find_if(changes.begin(), changes.end(),
                                  [cluster](const std::pair<uint32_t, uint32_t> &c) {
                                      return c.first == cluster;
                                  });
        if (noted == changes.end())
            changes.emplace_back(cluster, value);
        else
            noted->second = value;
    }
}

bool CFxVolume::ChangedSector(uint32_t sector, uint32_t copy, uint8_t *data)
{
    const auto changes = m_OwnChanges.find(sector);
    if (changes == m_OwnChanges.end() || copy == 0 || copy >= m_nFatCount)
        return false;
    // The sector, and for FAT12 its neighbours (an entry may straddle
    // two); only the sector itself is written.
    const uint32_t from = m_nFatBits == 12 && sector > 0 ? sector - 1 : sector;
    const uint32_t to = m_nFatBits == 12 ? std::min(sector + 2, m_nFatSectors) : sector + 1;
    std::vector<uint8_t> sectors(static_cast<size_t>(to - from) * m_nBytesPerSector);
    // A copy that cannot be read is left as it is (the scan counts it
    // differing; it is no evidence).
    if (m_Cache.Driver(FX_DRIVER_READ, m_nFatStart + copy * m_nFatSectors + from, to - from, sectors.data(),
                       FX_FAT_SECTOR) != FX_SUCCESS)
        return false;
    // A link the repair followed in a further copy is the check's
    // evidence: that copy keeps it, whatever the first now holds.
    bool any = false;
    for (const auto &change : changes->second)
        if (m_Found.evidence.empty() || !CFxFatScan::Test(m_Found.evidence, change.first))
        {
            SetEntryIn(sectors.data(), from, change.first, change.second);
            any = true;
        }
    if (!any)
        return false;
    std::memcpy(data, &sectors[static_cast<size_t>(sector - from) * m_nBytesPerSector], m_nBytesPerSector);
    return true;
}

void CFxVolume::Written(uint32_t sector) { m_OwnChanges.erase(sector); }

UINT CFxVolume::ChainNext(uint32_t cluster, uint32_t &next)
{
    if (!ValidCluster(cluster))
        return FX_FILE_CORRUPT;
    uint32_t value;
    UINT status = FatGet(cluster, value);
    if (status != FX_SUCCESS)
        return status;
    if (IsEndOfChain(value))
    {
        next = 0;
        return FX_SUCCESS;
    }
    if (!ValidCluster(value))
        return FX_FILE_CORRUPT;
    next = value;
    return FX_SUCCESS;
}

UINT CFxVolume::Allocate(const CFxGrant &take, uint32_t previous, uint32_t &cluster)
{
    if (m_pMedia->fx_media_driver_write_protect)
        return FX_WRITE_PROTECT;
    if (take.Change() != FxChange::Allocate)
        return FX_CALLER_ERROR;
    UINT permitted = take.Status();
    if (permitted != FX_SUCCESS)
        return permitted;
    uint32_t free = 0;
    if ((permitted = FreeClusters(free)) != FX_SUCCESS)
        return permitted;
    if (free == 0)
        return FX_NO_MORE_SPACE;
    uint32_t last = m_nClusterCount + 1;
    uint32_t start = (previous && previous < last) ? previous + 1 : m_nNextFree;
    if (start < 2 || start > last)
        start = 2;
    uint32_t candidate = start;
    for (uint32_t tried = 0; tried < m_nClusterCount; ++tried)
    {
        uint32_t value;
        UINT status = FatGet(candidate, value);
        if (status != FX_SUCCESS)
            return status;
        if (value == 0 && Decide(FxChange::Allocate, candidate, 0) == FX_SUCCESS)
        {
            status = FatSet(take, candidate, 0x0FFFFFFF);
            if (status != FX_SUCCESS)
                return status;
            // A link that cannot be set gives the cluster back: it is no
            // chain's (its FAT sector is the one just changed).
            if (previous && (status = FatSet(take, previous, candidate)) != FX_SUCCESS)
            {
                FatSet(take, candidate, 0);
                return status;
            }
            SetFreeCount(m_nFreeClusters - 1);
            m_nNextFree = candidate < last ? candidate + 1 : 2;
            cluster = candidate;
            if (!m_Found.clean.empty())
                CFxFatScan::Set(m_Found.clean, candidate);
            return FX_SUCCESS;
        }
        candidate = candidate < last ? candidate + 1 : 2;
    }
    // The count said there was room but the FAT has none but the held
    // clusters.
    SetFreeCount(static_cast<uint32_t>(m_Found.held.size()));
    return FX_NO_MORE_SPACE;
}

bool CFxVolume::Listed(const std::vector<uint32_t> &sorted, uint32_t value)
{
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

void CFxVolume::SetCardState(FX_CARD_STATE state, Findings &found, FX_CARD_CAUSE cause)
{
    m_pMedia->fx_media_card_state = state;
    m_pMedia->fx_media_card_cause = state == FX_CARD_LOCKED ? cause : FX_CARD_NO_CAUSE;
    // On a damaged card a further FAT copy may link what the first holds
    // free (a torn write of a FAT sector): the layer writes into it only
    // the entries it changes itself, so a check may still choose it.
    m_bOwnChangesOnly = state == FX_CARD_NEEDS_CHECK || state == FX_CARD_LOCKED;
    m_Cache.SetFurtherCopies(m_bOwnChangesOnly ? this : nullptr);
    m_OwnChanges.clear();
    std::swap(m_Found, found);
    for (std::vector<uint32_t> *list : {&m_Found.met, &m_Found.held, &m_Found.torn})
    {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    std::sort(m_Found.twice.begin(), m_Found.twice.end());
    m_pMedia->fx_media_card_torn_folders = static_cast<ULONG>(m_Found.torn.size());
    if (state != FX_CARD_NEEDS_CHECK)
        std::vector<uint64_t>().swap(m_Found.clean);
    if (m_bFreeKnown)
        SetFreeCount(m_nFreeClusters);   // less the clusters now held
}

void CFxVolume::NamedAgain(uint32_t first)
{
    if (first)
        m_Found.twice.insert(std::upper_bound(m_Found.twice.begin(), m_Found.twice.end(), first), first);
}

CFxGrant CFxVolume::Permit(FxChange change, uint32_t first, uint64_t size)
{
    return CFxGrant(change == FxChange::Repair ? UINT(FX_CALLER_ERROR) : Decide(change, first, size), change,
                    first);
}

CFxGrant CFxVolume::Permit(const CFxRepairKey &)
{
    return CFxGrant(Decide(FxChange::Repair, 0, 0), FxChange::Repair, 0);
}

CFxGrant CFxVolume::Permit(const FX_FILE &file)
{
    UINT status = Decide(FxChange::WriteFile, file.fx_file_first_cluster, file.fx_file_current_file_size);
    if (status == FX_SUCCESS && (file.fx_file_id != FX_FILE_ID || file.fx_file_media_ptr != m_pMedia ||
                                 file.fx_file_open_mode != FX_OPEN_FOR_WRITE))
        status = FX_ACCESS_ERROR;
    return CFxGrant(status, FxChange::WriteFile, file.fx_file_first_cluster);
}

CFxGrant CFxVolume::GiveUp(uint32_t first)
{
    // An entry that gives up a chain another entry still names (deleted,
    // or its file emptied) leaves one fewer naming it: the last one left
    // alone on it is an ordinary file again.
    const auto named = std::lower_bound(m_Found.twice.begin(), m_Found.twice.end(), first);
    if (first && named != m_Found.twice.end() && *named == first)
    {
        m_Found.twice.erase(named);
        return CFxGrant(FX_FILE_CORRUPT, FxChange::Free, first);
    }
    return Permit(FxChange::Free, first);
}

UINT CFxVolume::Decide(FxChange change, uint32_t first, uint64_t size)
{
    const FX_CARD_STATE state = m_pMedia->fx_media_card_state;
    // The repair writes before any service uses the media, and only then
    // (a write-protected card refuses its writes as every other's).
    if (change == FxChange::Repair)
        return state == FX_CARD_UNREPAIRED && !m_pMedia->fx_media_opened_file_list ? FX_SUCCESS
                                                                                   : FX_FILE_CORRUPT;
    // A free cluster an entry names, which the repair could only hold, is
    // no new data's.
    if (change == FxChange::Allocate && first && Listed(m_Found.held, first))
        return FX_FILE_CORRUPT;
    if (change == FxChange::Free || change == FxChange::WriteChain)
    {
        // A chain that another entry still names is neither written in
        // place nor freed (GiveUp counts the entry that gives it up).
        if (first && std::binary_search(m_Found.twice.begin(), m_Found.twice.end(), first))
            return FX_FILE_CORRUPT;
    }
    if (state == FX_CARD_SOUND)
        return FX_SUCCESS;
    // Until a repair has walked every folder and put every finding on the
    // card, a free cluster may be one an entry names, a folder's slot one
    // another entry's chain holds, and a chain another file's too: nothing
    // is written.
    if (state != FX_CARD_NEEDS_CHECK)
        return FX_FILE_CORRUPT;
    switch (change)
    {
    case FxChange::Allocate:
    case FxChange::WriteFile:   // its open asked for its chain and its folder
    case FxChange::Summary:
        return FX_SUCCESS;
    case FxChange::Repair:
        return FX_FILE_CORRUPT;
    case FxChange::Free:
        if (m_Found.clean.empty())
            return FX_FILE_CORRUPT;
        // Freed only where every cluster of the chain is clean.
        for (uint64_t count = 0; first; ++count)
        {
            if (count > m_nClusterCount || !ValidCluster(first) || !CFxFatScan::Test(m_Found.clean, first))
                return FX_FILE_CORRUPT;
            const UINT status = ChainNext(first, first);
            if (status != FX_SUCCESS)
                return status;
        }
        return FX_SUCCESS;
    case FxChange::WriteChain:
    case FxChange::WriteEntries:
        break;
    }
    if (change == FxChange::WriteEntries && first == 0)
    {
        if (m_nFatBits != 32)
            return FX_SUCCESS;   // the fixed root area is no chain's
        first = m_nRootCluster;
    }
    if (first == 0)
        return FX_SUCCESS;       // an empty file
    if (m_Found.met.empty() && m_Found.torn.empty() && change == FxChange::WriteEntries)
        return FX_SUCCESS;
    // A chain that holds a cluster where chains met is another's too; a
    // file's chain that runs on past its size may run into another's.  A
    // folder whose chain a further copy links on past where the first
    // ends holds entries the walk could not read: a new one would grow it
    // from there, over the link the check needs.
    uint64_t count = 0;
    for (uint32_t cluster = first; cluster;)
    {
        if (Listed(m_Found.met, cluster) || Listed(m_Found.torn, cluster) || ++count > m_nClusterCount)
            return FX_FILE_CORRUPT;
        const UINT status = ChainNext(cluster, cluster);
        if (status != FX_SUCCESS)
            return status;
    }
    if (change == FxChange::WriteChain && count > (size + m_nBytesPerCluster - 1) / m_nBytesPerCluster)
        return FX_FILE_CORRUPT;
    return FX_SUCCESS;
}

UINT CFxVolume::FreeChain(const CFxGrant &giveUp)
{
    if (giveUp.Change() != FxChange::Free)
        return FX_CALLER_ERROR;
    if (!giveUp)
        return FX_SUCCESS;
    uint32_t cluster = giveUp.First();
    for (uint32_t steps = 0; cluster; ++steps)
    {
        if (steps > m_nClusterCount || !ValidCluster(cluster))
            return FX_FILE_CORRUPT;
        uint32_t value;
        UINT status = FatGet(cluster, value);
        if (status != FX_SUCCESS)
            return status;
        if (value == 0)
            return FX_FILE_CORRUPT;  // already free: the chain is broken
        if ((status = FatSet(giveUp, cluster, 0)) != FX_SUCCESS)
            return status;
        CountFreed(giveUp, cluster);
        if (IsEndOfChain(value))
            break;
        cluster = value;
    }
    return FX_SUCCESS;
}

uint32_t CFxVolume::FatSectorsInUse() const
{
    const uint64_t bytes = (static_cast<uint64_t>(m_nClusterCount) + 2) * m_nFatBits / 8 + 2;
    const uint64_t sectors = (bytes + m_nBytesPerSector - 1) / m_nBytesPerSector;
    return sectors < m_nFatSectors ? static_cast<uint32_t>(sectors) : m_nFatSectors;
}

uint32_t CFxVolume::EntryIn(const uint8_t *fat, uint32_t base, uint32_t cluster) const
{
    const size_t at = static_cast<size_t>(cluster) * m_nFatBits / 8 - static_cast<size_t>(base) * m_nBytesPerSector;
    if (m_nFatBits == 12)
    {
        const uint32_t v = fx_le16(fat + at);
        return (cluster & 1) ? (v >> 4) : (v & 0xFFF);
    }
    return m_nFatBits == 16 ? fx_le16(fat + at) : (fx_le32(fat + at) & 0x0FFFFFFF);
}

void CFxVolume::SetEntryIn(uint8_t *fat, uint32_t base, uint32_t cluster, uint32_t value) const
{
    uint8_t *p = fat + static_cast<size_t>(cluster) * m_nFatBits / 8 - static_cast<size_t>(base) * m_nBytesPerSector;
    if (m_nFatBits == 12)
    {
        const uint32_t v = fx_le16(p);
        fx_put16(p, (cluster & 1) ? ((v & 0x000F) | ((value & 0xFFF) << 4)) : ((v & 0xF000) | (value & 0xFFF)));
    }
    else if (m_nFatBits == 16)
        fx_put16(p, value);
    else
        fx_put32(p, (fx_le32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
}

void CFxVolume::CountFreed(const CFxGrant &grant, uint32_t cluster)
{
    if (m_bFreeKnown)
        SetFreeCount(m_nFreeClusters + 1);
    if (cluster < m_nNextFree)
        m_nNextFree = cluster;
    if (m_pMedia->fx_media_driver_free_sector_update)
        m_Cache.Driver(grant, FX_DRIVER_RELEASE_SECTORS, ClusterSector(cluster), m_nSectorsPerCluster,
                       nullptr, FX_DATA_SECTOR);
}

UINT CFxVolume::ZeroCluster(const CFxGrant &take, uint32_t cluster)
{
    if (take.Change() != FxChange::Allocate)
        return FX_CALLER_ERROR;
    std::vector<uint8_t> zero(m_nBytesPerCluster, 0);
    return m_Cache.WriteDirect(take, ClusterSector(cluster), m_nSectorsPerCluster, zero.data());
}

UINT CFxVolume::Flush() { return Flush(Permit(FxChange::Summary)); }

UINT CFxVolume::Flush(const CFxGrant &summary)
{
    UINT summed = FX_SUCCESS;
    const UINT status = Flush(summary, summed);
    return status != FX_SUCCESS ? status : summed;
}

UINT CFxVolume::Settle() { return Settle(Permit(FxChange::Summary)); }

UINT CFxVolume::Settle(const CFxGrant &summary)
{
    UINT summed = FX_SUCCESS;
    return Flush(summary, summed);
}

UINT CFxVolume::Flush(const CFxGrant &summary, UINT &summed)
{
    // The summary is a hint: a card whose information sector cannot be
    // read or written still takes the entries and FAT sectors held here.
    summed = FX_SUCCESS;
    if (m_nFatBits == 32 && m_nFsInfoSector && m_bFreeKnown && !m_pMedia->fx_media_driver_write_protect &&
        summary)
    {
        const uint8_t *p = m_Cache.Get(m_nFsInfoSector, FX_BOOT_SECTOR, summed);
        if (p && fx_le32(p) == kFsInfoLead && fx_le32(p + 484) == kFsInfoStruct &&
            fx_le32(p + 508) == kFsInfoTrail &&
            (fx_le32(p + 488) != m_nFreeClusters || fx_le32(p + 492) != m_nNextFree))
        {
            uint8_t *q = m_Cache.GetForWrite(summary, m_nFsInfoSector, FX_BOOT_SECTOR, summed);
            if (q)
            {
                fx_put32(q + 488, m_nFreeClusters);
                fx_put32(q + 492, m_nNextFree);
            }
        }
    }
    const UINT status = m_Cache.FlushAll();
    if (status != FX_SUCCESS)
        return status;
    return m_Cache.Driver(FX_DRIVER_FLUSH, 0, 0, nullptr, FX_UNKNOWN_SECTOR);
}

void CFxVolume::Now(uint16_t &date, uint16_t &time) { fx_system_now(date, time); }

FX_LOCAL_PATH *CFxVolume::ThreadLocalPath()
{
    auto it = g_FxThreadPaths.find(tx_thread_identify());
    if (it == g_FxThreadPaths.end())
        return nullptr;
    FX_LOCAL_PATH *path = it->second;
    if (path->fx_path_id != FX_MEDIA_ID || path->fx_path_media_ptr != m_pMedia)
        return nullptr;   // none on this media
    return path;
}

FX_LOCAL_PATH *CFxVolume::ThreadPath()
{
    FX_LOCAL_PATH *path = ThreadLocalPath();
    return path ? path : &m_DefaultPath;
}

void CFxVolume::SetThreadLocalPath(FX_LOCAL_PATH *path)
{
    const void *thread = tx_thread_identify();
    if (path)
        g_FxThreadPaths[thread] = path;
    else
        g_FxThreadPaths.erase(thread);
}

void CFxVolume::ForgetThreadPaths() { g_FxThreadPaths.clear(); }
