/*
 * Keeps recently used volume sectors in fixed slots and delays their writes, so that data, FAT and
 * directories reach the media in an order that survives a power cut. Get and GetForWrite both go
 * through Take, which looks the sector up in the index, or else frees the least recently used slot
 * and fills it. Writing back happens on eviction, in FlushAll, or ahead of a data area read while
 * FAT slots may be dirty. Every driver call passes through Request, where write protection and
 * that last rule are applied. SetLayout must come first for FAT sectors to be recognised and
 * mirrored.
 */
#include "CFxSectorCache.h"

#include <algorithm>
#include <cstring>

#include "fx_internal.h"

namespace
{
const uint32_t kMinimumSlots = 8;
}

CFxSectorCache::CFxSectorCache(FX_MEDIA *media, uint8_t *memory, uint32_t memorySize,
                               uint32_t bytesPerSector)
    : m_pMedia(media), m_pMemory(memory), m_nBytesPerSector(bytesPerSector), m_nUseClock(0),
      m_nFatStart(0), m_nFatSectors(0), m_nFatCount(0), m_nDataStart(0), m_bFatDirty(false)
{
    uint32_t slots = bytesPerSector ? memorySize / bytesPerSector : 0;
    // Media memory that holds fewer than eight sectors is not used at all: 3000 bytes at 512 a
    // sector make 5 slots, so the cache allocates 8 * 512 = 4096 bytes of its own.
    if (memory == nullptr || slots < kMinimumSlots)
    {
        slots = kMinimumSlots;
        m_OwnMemory.assign(static_cast<size_t>(slots) * bytesPerSector, 0);
        m_pMemory = m_OwnMemory.data();
    }
    m_Slots.assign(slots, Slot{0, 0, 0, 0, FX_UNKNOWN_SECTOR});
    m_Index.reserve(slots * 2);
}

// Until this is called both the FAT size and the data start are zero: IsFat answers false for
// every sector and Request writes no FAT back ahead of reads.
void CFxSectorCache::SetLayout(uint32_t fatStart, uint32_t fatSectors, uint32_t fatCount,
                               uint32_t dataStart)
{
    m_nFatStart = fatStart;
    m_nFatSectors = fatSectors;
    m_nFatCount = fatCount;
    m_nDataStart = dataStart;
}

UINT CFxSectorCache::Driver(UINT request, uint32_t sector, uint32_t count, uint8_t *buffer,
                            UINT sectorType)
{
    return Writes(request) ? UINT(FX_CALLER_ERROR) : Request(request, sector, count, buffer, sectorType);
}

UINT CFxSectorCache::Driver(const CFxGrant &grant, UINT request, uint32_t sector, uint32_t count,
                            uint8_t *buffer, UINT sectorType)
{
    return grant ? Request(request, sector, count, buffer, sectorType) : grant.Status();
}

UINT CFxSectorCache::Request(UINT request, uint32_t sector, uint32_t count, uint8_t *buffer,
                             UINT sectorType)
{
    if ((request == FX_DRIVER_WRITE || request == FX_DRIVER_BOOT_WRITE) &&
        m_pMedia->fx_media_driver_write_protect)
        return FX_WRITE_PROTECT;
    // Only reads trigger this, and WriteBackFat issues writes to the first copy and further
    // copies, so it does not come back here for the data area. A failed write back fails the read
    // too, as the driver would otherwise follow old chains.
    if (request == FX_DRIVER_READ && m_bFatDirty && m_nDataStart && sector >= m_nDataStart)
    {
        UINT status = WriteBackFat();
        if (status != FX_SUCCESS)
            return status;
    }
    return fx_driver_request(m_pMedia, request, sector, count, buffer, sectorType);
}

UINT CFxSectorCache::WriteBack(Slot &slot, uint8_t *data)
{
    // What a grant made dirty goes back.
    UINT status = Request(FX_DRIVER_WRITE, slot.sector, 1, data, slot.type);
    if (status != FX_SUCCESS)
        return status;
    if (IsFat(slot.sector))
    {
        // IsFat covers the first copy alone. With the FAT at sector 32 and 100 sectors long, slot
        // sector 40 is sector 8 within it, and copy 1 gets it at 140.
        const uint32_t within = slot.sector - m_nFatStart;
        std::vector<uint8_t> further(m_pFurtherCopies ? m_nBytesPerSector : 0);
        for (uint32_t copy = 1; copy < m_nFatCount; ++copy)
        {
            uint8_t *what = data;
            // The assignment inside the call points `what` at the scratch buffer that
            // ChangedSector fills, so the write below sends that buffer instead of the slot's
            // data.
            if (m_pFurtherCopies && !m_pFurtherCopies->ChangedSector(within, copy, what = further.data()))
                continue;
            status = Request(FX_DRIVER_WRITE, slot.sector + copy * m_nFatSectors, 1, what, FX_FAT_SECTOR);
            if (status != FX_SUCCESS)
                return status;
        }
        if (m_pFurtherCopies)
            m_pFurtherCopies->Written(within);
    }
    // Reached only when all the writes succeeded: a failure on a further copy leaves the slot
    // dirty, and the next write back starts again from the first copy.
    slot.dirty = 0;
    return FX_SUCCESS;
}

UINT CFxSectorCache::WriteBackFat()
{
    m_bFatDirty = false;
    for (size_t i = 0; i < m_Slots.size(); ++i)
    {
        Slot &slot = m_Slots[i];
        if (slot.valid && slot.dirty && IsFat(slot.sector))
        {
            UINT status = WriteBack(slot, Data(static_cast<int>(i)));
            if (status != FX_SUCCESS)
            {
                // Slots not yet written are still dirty, so the next data area read has to try
                // again.
                m_bFatDirty = true;
                return status;
            }
        }
    }
    return FX_SUCCESS;
}

// An empty slot is taken at once, else the one unused for longest. FatSet depends on this order:
// it loads the second sector of a straddling entry first, and fetching the other one must not
// evict it.
int CFxSectorCache::Victim()
{
    int best = 0;
    uint32_t bestAge = 0;
    for (size_t i = 0; i < m_Slots.size(); ++i)
    {
        if (!m_Slots[i].valid)
            return static_cast<int>(i);
        // Unsigned subtraction keeps ages right when the clock wraps: clock 2 less last use
        // 0xFFFFFFFE gives 4.
        uint32_t age = m_nUseClock - m_Slots[i].lastUse;
        if (age >= bestAge)
        {
            bestAge = age;
            best = static_cast<int>(i);
        }
    }
    return best;
}

const uint8_t *CFxSectorCache::Get(uint32_t sector, UINT sectorType, UINT &status)
{
    return Take(sector, false, sectorType, status, false);
}

uint8_t *CFxSectorCache::GetForWrite(const CFxGrant &grant, uint32_t sector, UINT sectorType, UINT &status,
                                     bool noRead)
{
    if (!grant)
    {
        status = grant.Status();
        return nullptr;
    }
    return Take(sector, true, sectorType, status, noRead);
}

uint8_t *CFxSectorCache::Take(uint32_t sector, bool forWrite, UINT sectorType, UINT &status, bool noRead)
{
    status = FX_SUCCESS;
    // Refused before the lookup, so no slot becomes dirty that could not be written back.
    if (forWrite && m_pMedia->fx_media_driver_write_protect)
    {
        status = FX_WRITE_PROTECT;
        return nullptr;
    }
    ++m_nUseClock;
    auto it = m_Index.find(sector);
    if (it != m_Index.end())
    {
        // On a hit noRead changes nothing: the caller gets the cached content, not zeros.
        Slot &slot = m_Slots[it->second];
        slot.lastUse = m_nUseClock;
        if (forWrite)
        {
            // A cluster that held file data may now be a folder's, or the
            // other way round: the flush orders it by what it is now.
            slot.type = sectorType;
            slot.dirty = 1;
            m_bFatDirty = m_bFatDirty || IsFat(sector);
        }
        return Data(it->second);
    }
    int index = Victim();
    Slot &slot = m_Slots[index];
    if (slot.valid)
    {
        if (slot.dirty)
        {
            // File data and the FAT may go alone (data before the chain that
            // names it is the flush's order too).  A directory sector may
            // name clusters whose FAT entries or data are still only here:
            // it goes with everything else, in the flush's order, or a power
            // cut would leave an entry on a cluster the card holds free.
            status = slot.type == FX_DATA_SECTOR || IsFat(slot.sector) ? WriteBack(slot, Data(index))
                                                                      : FlushAll();
            // The victim stays indexed and dirty, so its content is not lost when the new sector
            // cannot be taken.
            if (status != FX_SUCCESS)
                return nullptr;
        }
        // The old sector leaves the index before its bytes are overwritten; if the read below
        // fails, the slot is simply empty.
        m_Index.erase(slot.sector);
        slot.valid = 0;
    }
    if (forWrite && noRead)
    {
        std::memset(Data(index), 0, m_nBytesPerSector);
    }
    else
    {
        status = Driver(FX_DRIVER_READ, sector, 1, Data(index), sectorType);
        if (status != FX_SUCCESS)
            return nullptr;
    }
    slot.sector = sector;
    slot.valid = 1;
    slot.dirty = forWrite ? 1 : 0;
    // The flag is only a hint that saves scanning the slots. FlushAll leaves it set, which costs
    // one pass of WriteBackFat that finds nothing to write.
    m_bFatDirty = m_bFatDirty || (forWrite && IsFat(sector));
    slot.type = sectorType;
    slot.lastUse = m_nUseClock;
    m_Index[sector] = index;
    return Data(index);
}

UINT CFxSectorCache::ReadDirect(uint32_t sector, uint32_t count, uint8_t *buffer)
{
    UINT status = Driver(FX_DRIVER_READ, sector, count, buffer, FX_DATA_SECTOR);
    if (status != FX_SUCCESS)
        return status;
    // Dirty slots hold newer data than the media.
    for (uint32_t i = 0; i < count; ++i)
    {
        auto it = m_Index.find(sector + i);
        // Clean slots are skipped, as they hold what was just read. CountFreeClusters relies on
        // the overlay to see FAT entries not yet written.
        if (it != m_Index.end() && m_Slots[it->second].dirty)
            std::memcpy(buffer + static_cast<size_t>(i) * m_nBytesPerSector, Data(it->second),
                        m_nBytesPerSector);
    }
    return FX_SUCCESS;
}

UINT CFxSectorCache::WriteDirect(const CFxGrant &grant, uint32_t sector, uint32_t count,
                                 const uint8_t *buffer, UINT sectorType)
{
    UINT status = Driver(grant, FX_DRIVER_WRITE, sector, count, const_cast<uint8_t *>(buffer), sectorType);
    if (status != FX_SUCCESS)
        return status;
    // Slots of these sectors now match the media.
    for (uint32_t i = 0; i < count; ++i)
    {
        auto it = m_Index.find(sector + i);
        if (it != m_Index.end())
        {
            // A slot left with its old bytes would serve them to the next Get, or write them over
            // the new data if dirty.
            std::memcpy(Data(it->second), buffer + static_cast<size_t>(i) * m_nBytesPerSector,
                        m_nBytesPerSector);
            m_Slots[it->second].dirty = 0;
        }
    }
    return FX_SUCCESS;
}

UINT CFxSectorCache::FlushAll()
{
    std::vector<int> dirty;
    for (size_t i = 0; i < m_Slots.size(); ++i)
        if (m_Slots[i].valid && m_Slots[i].dirty)
            dirty.push_back(static_cast<int>(i));
    // File data first, then the FAT, then the directories: a power cut
    // between them leaves written data in clusters no entry covers yet,
    // never an entry whose new size covers data not yet written.
    auto rank = [](UINT type) { return type == FX_DATA_SECTOR ? 0 : type == FX_FAT_SECTOR ? 1 : 2; };
    // Sectors ascend within each rank; types other than data and FAT, boot sectors included, go
    // last with the directories.
    std::sort(dirty.begin(), dirty.end(), [this, &rank](int a, int b) {
        const int ra = rank(m_Slots[a].type), rb = rank(m_Slots[b].type);
        return ra != rb ? ra < rb : m_Slots[a].sector < m_Slots[b].sector;
    });
    bool driverFlushed = false;
    for (int index : dirty)
    {
        UINT status;
        // A card driver may hold FAT sectors in its own cache: they reach
        // the card before any directory sector does.
        if (!driverFlushed && rank(m_Slots[index].type) == 2)
        {
            driverFlushed = true;
            if ((status = Driver(FX_DRIVER_FLUSH, 0, 0, nullptr, FX_UNKNOWN_SECTOR)) != FX_SUCCESS)
                return status;
        }
        // WriteBack never moves or evicts a slot, so the collected indices stay right. After a
        // failure the remaining slots are still dirty for a later flush.
        status = WriteBack(m_Slots[index], Data(index));
        if (status != FX_SUCCESS)
            return status;
    }
    return FX_SUCCESS;
}

// Dirty content is discarded, so a caller that wants it kept must call FlushAll first.
void CFxSectorCache::DropAll()
{
    for (Slot &slot : m_Slots)
        slot.valid = slot.dirty = 0;
    m_Index.clear();
}
