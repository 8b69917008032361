// The mounted state of one FAT volume: geometry from the boot sector, the
// sector cache, FAT entries and cluster chains, free-cluster accounting, the
// media's default path and the threads' local paths.
#ifndef PLATFORM_FS_CFXVOLUME_H
#define PLATFORM_FS_CFXVOLUME_H

#include <cstdint>
#include <vector>

#include "CFxSectorCache.h"
#include "fx_api.h"

// What the start's repair learns of the first FAT while it follows chains:
// two bits a cluster, kept apart: claimed by an entry's walk, and unused
// (free, marked bad or reserved where the walk read its FAT sector); and
// for each FAT sector whether the walk read it and whether a further copy
// differs there.  Whether two entries meet is the claimed bit's alone,
// whatever the FAT holds for the cluster.
struct FxFatScan
{
    std::vector<uint64_t> claimed, unused, seen, differs;

    static bool Test(const std::vector<uint64_t> &bits, uint32_t i) { return (bits[i / 64] >> (i % 64)) & 1; }
    static void Set(std::vector<uint64_t> &bits, uint32_t i) { bits[i / 64] |= uint64_t(1) << (i % 64); }
    static void Clear(std::vector<uint64_t> &bits, uint32_t i) { bits[i / 64] &= ~(uint64_t(1) << (i % 64)); }
    // Whether the pass after the walk leaves the cluster's entry as it is.
    bool Kept(uint32_t i) const { return Test(claimed, i) || Test(unused, i); }
};

class CFxVolume
{
public:
    CFxVolume(FX_MEDIA *media, uint8_t *memory, uint32_t memorySize, uint32_t bytesPerSector);

    // Reads the geometry of a boot sector into the volume and the media.
    UINT Mount(const uint8_t *boot);

    CFxSectorCache &Cache() { return m_Cache; }
    FX_MEDIA *Media() { return m_pMedia; }

    uint32_t BytesPerSector() const { return m_nBytesPerSector; }
    uint32_t SectorsPerCluster() const { return m_nSectorsPerCluster; }
    uint32_t BytesPerCluster() const { return m_nBytesPerCluster; }
    uint32_t FatBits() const { return m_nFatBits; }
    uint32_t ClusterCount() const { return m_nClusterCount; }
    uint32_t RootCluster() const { return m_nRootCluster; }        // FAT32, else 0
    uint32_t RootSectorStart() const { return m_nRootStart; }     // FAT12/16
    uint32_t RootEntryCount() const { return m_nRootEntries; }    // FAT12/16
    uint32_t FreeClusters() const { return m_nFreeClusters; }

    bool ValidCluster(uint32_t cluster) const
    {
        return cluster >= 2 && cluster <= m_nClusterCount + 1;
    }
    bool IsEndOfChain(uint32_t value) const { return value >= m_nEndOfChainMin; }
    uint32_t ClusterSector(uint32_t cluster) const
    {
        return m_nDataStart + (cluster - 2) * m_nSectorsPerCluster;
    }

    UINT FatGet(uint32_t cluster, uint32_t &value);
    UINT FatSet(uint32_t cluster, uint32_t value);

    // The cluster after `cluster` in its chain: next is 0 at the end of the
    // chain; a free, reserved, bad or out-of-range link is FX_FILE_CORRUPT.
    UINT ChainNext(uint32_t cluster, uint32_t &next);

    // Takes a free cluster, preferably the one after `previous`, marks it as
    // the end of a chain and links it behind `previous` (when not 0).
    // Refused as Permit(FxChange::Allocate) says.
    UINT Allocate(uint32_t previous, uint32_t &cluster);

    // Frees the chain that starts at `first` (bounded walk; a corrupt link
    // ends the walk with FX_FILE_CORRUPT after freeing what came before).
    // Frees nothing, with FX_SUCCESS, where Permit(FxChange::Free, first)
    // refuses: what is given up stays in use, lost clusters a check
    // recovers.
    UINT FreeChain(uint32_t first);

    // What the card's state (fx_media_card_state, set by the start's
    // repair) lets the layer change; every change that could go over what
    // another entry names asks here first.  FX_SUCCESS, FX_FILE_CORRUPT
    // when refused, or the error of reading a chain.  fx_api.h lists the
    // refusals state by state.
    enum class FxChange
    {
        Allocate,      // take a free cluster for new data
        Free,          // give back the chain at `first`
        WriteChain,    // write in place on the chain at `first` of a file of `size` bytes
        WriteEntries,  // change the entries of the folder at `first` (0: the root)
    };
    UINT Permit(FxChange change, uint32_t first = 0, uint64_t size = 0);

    // The repair's outcome: the card's state, the clusters where chains
    // were found to meet, and on a card that needs a check the clusters it
    // found clean (a bit a cluster: held for exactly one entry whose chain
    // it walked whole), to which those allocated from here on are added.
    void SetCardState(FX_CARD_STATE state, std::vector<uint32_t> &met, std::vector<uint64_t> *clean = nullptr);

    // Marks a cluster the first FAT holds free as the end of a chain, in
    // every copy where it is free; the rest of each copy stays as it is
    // (copies that differ still differ).
    UINT MarkEndInEveryCopy(uint32_t cluster);

    // From BeginScan to EndScan, each sector of the first FAT read into the
    // cache is noted in `scan` (FAT16 and FAT32): its free and bad clusters
    // are marked unused, and the further copies' sector is compared with it.
    void BeginScan(FxFatScan &scan);
    void EndScan();

    // One pass over the FAT: every cluster in use that the scan does not
    // keep is freed (bad and reserved marks stay), and every further copy
    // is made equal to the first, the one read (a cut between the copies'
    // writes leaves them differing).  A sector the scan read is read again
    // only where it has to be written; the others are read once, chunk by
    // chunk.  `progress` (may be null) is called after each chunk.  *freed
    // gets the clusters freed.
    UINT FreeUnheldAndSyncCopies(const FxFatScan &scan, uint32_t &freed, void (*progress)());

    // Frees one cluster whatever its link (a cluster no chain reaches).
    UINT FreeCluster(uint32_t cluster);

    UINT ZeroCluster(uint32_t cluster);

    // Writes back the cache, the FAT32 free-cluster summary, then asks the
    // driver to flush.
    UINT Flush();

    // The current file-system date and time, packed as in a directory entry.
    static void Now(uint16_t &date, uint16_t &time);

    FX_LOCAL_PATH &DefaultPath() { return m_DefaultPath; }

    // The calling thread's local path on this media, or the default path.
    FX_LOCAL_PATH *ThreadPath();
    FX_LOCAL_PATH *ThreadLocalPath();                 // nullptr when none is set
    void SetThreadLocalPath(FX_LOCAL_PATH *path);     // nullptr clears

    // Threads keep their local path across a close and reopen of the media
    // (the block holds the path); system initialisation forgets them all.
    static void ForgetThreadPaths();

private:
    UINT CountFreeClusters();
    // Sectors of the first FAT that hold the entries of every cluster.
    uint32_t FatSectorsInUse() const;
    // The entry of `cluster` in a buffer holding the FAT from sector `base`
    // on (relative to the FAT's start), and its setting.
    uint32_t EntryIn(const uint8_t *fat, uint32_t base, uint32_t cluster) const;
    void SetEntryIn(uint8_t *fat, uint32_t base, uint32_t cluster, uint32_t value) const;
    // A cluster freed outside the cache: the counts and the driver told.
    void CountFreed(uint32_t cluster);
    static void ObserveFatSector(void *volume, uint32_t fatSector, const uint8_t *data);
    // The first cluster whose entry begins in FAT sector `sector`, and the
    // one after the last.
    uint64_t FirstClusterOf(uint32_t sector) const
    {
        return static_cast<uint64_t>(sector) * m_nBytesPerSector * 8 / m_nFatBits;
    }
    uint32_t BadMark() const { return m_nFatBits == 12 ? 0xFF7 : m_nFatBits == 16 ? 0xFFF7 : 0x0FFFFFF7; }
    bool Unused(uint32_t value) const { return value == 0 || (value >= BadMark() - 7 && value <= BadMark()); }

    FX_MEDIA      *m_pMedia;
    CFxSectorCache m_Cache;
    uint32_t m_nBytesPerSector;
    uint32_t m_nSectorsPerCluster;
    uint32_t m_nBytesPerCluster;
    uint32_t m_nFatStart;
    uint32_t m_nFatSectors;
    uint32_t m_nFatCount;
    uint32_t m_nRootStart;
    uint32_t m_nRootEntries;
    uint32_t m_nDataStart;
    uint32_t m_nTotalSectors;
    uint32_t m_nClusterCount;
    uint32_t m_nFatBits;
    uint32_t m_nEndOfChainMin;
    uint32_t m_nRootCluster;
    uint32_t m_nFsInfoSector;
    uint32_t m_nFreeClusters;
    uint32_t m_nNextFree;
    FX_LOCAL_PATH m_DefaultPath;
    std::vector<uint32_t> m_Met;    // where chains met, sorted
    std::vector<uint64_t> m_Clean;  // clusters a delete may free (see SetCardState)
    FxFatScan    *m_pScan;
    std::vector<uint8_t> m_ScanCopy;
};

// The volume of an open media (nullptr while closed).
inline CFxVolume *fx_volume(FX_MEDIA *media)
{
    return static_cast<CFxVolume *>(media->fx_media_volume);
}

#endif
