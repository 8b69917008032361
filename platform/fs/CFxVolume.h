// The mounted state of one FAT volume: geometry from the boot sector, the
// sector cache, FAT entries and cluster chains, free-cluster accounting, the
// media's default path and the threads' local paths.
#ifndef PLATFORM_FS_CFXVOLUME_H
#define PLATFORM_FS_CFXVOLUME_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "CFxSectorCache.h"
#include "fx_api.h"

class CFxFatScan;

class CFxVolume final : private CFxSectorCache::FurtherCopies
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
    // The free clusters new data may take: those the FAT holds free,
    // counted by the repair's pass over it (or here on the first call of a
    // mount whose repair did not count them), less the ones the repair
    // holds (Findings::held).  So is fx_media_available_clusters.
    UINT FreeClusters(uint32_t &free);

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
    UINT FatSet(const CFxGrant &grant, uint32_t cluster, uint32_t value);

    // The cluster after `cluster` in its chain: next is 0 at the end of the
    // chain; a free, reserved, bad or out-of-range link is FX_FILE_CORRUPT.
    UINT ChainNext(uint32_t cluster, uint32_t &next);

    // Takes a free cluster, preferably the one after `previous`, marks it as
    // the end of a chain and links it behind `previous` (when not 0), with
    // what Permit(FxChange::Allocate) granted; the clusters the policy
    // keeps from new data are passed over.
    UINT Allocate(const CFxGrant &take, uint32_t previous, uint32_t &cluster);

    // Frees the chain GiveUp granted (bounded walk; a corrupt link ends the
    // walk with FX_FILE_CORRUPT after freeing what came before).  Frees
    // nothing, with FX_SUCCESS, where GiveUp refused: what is given up stays
    // in use, lost clusters a check recovers.
    UINT FreeChain(const CFxGrant &giveUp);

    // The policy: what the card's state (fx_media_card_state, set by the
    // start's repair) lets the layer change.  Every write of the layer
    // goes through a grant made here (CFxGrant).  Refused: FX_FILE_CORRUPT,
    // or the error of reading a chain; fx_api.h lists the refusals state by
    // state.  FxChange::Repair is asked with the repair's key alone
    // (FX_CALLER_ERROR without), and granted only while the card is
    // unrepaired and no file is open: the repair's own writes, before any
    // service uses the media.
    using FxChange = ::FxChange;
    CFxGrant Permit(FxChange change, uint32_t first = 0, uint64_t size = 0);
    CFxGrant Permit(const CFxRepairKey &repair);
    // What an open file writes: granted to a file opened for writing (its
    // open asked for its chain and its folder's entries).
    CFxGrant Permit(const FX_FILE &file);
    // An entry gives up the chain at `first` (deleted, or its file
    // emptied): a Free grant where the chain may go.  A chain the `twice`
    // list holds is freed by none of the entries naming it but the last
    // (one goes from the list each time, refused).
    CFxGrant GiveUp(uint32_t first);

    // The repair's outcome (each list is taken over, in any order):
    //   state   the card's state;
    //   met     the clusters where chains were found to meet;
    //   held    free clusters that entries the walk only held name: no new
    //           data takes them;
    //   twice   the first cluster of a chain that a further entry of its
    //           folder names with the same size (a rename a cut stopped
    //           between its entries), once for each further entry: one
    //           goes each time an entry gives the chain up;
    //   clean   on a card that needs a check, the clusters it found clean
    //           (a bit a cluster: held for exactly one entry, outside the
    //           folders it skipped, whose chain it walked whole), to which
    //           those allocated from here on are added;
    //   torn    the cluster where the first FAT copy ends a folder's chain
    //           (or holds it free, or links it past the card) while a
    //           further copy links on from it: the folder's entries take
    //           no change;
    //   evidence  a bit a cluster (none where the walk followed no further
    //           copy): whose entry in a further copy the walk followed as a
    //           chain's link where the first copy holds none; the layer
    //           writes nothing over it there.
    struct Findings
    {
        std::vector<uint32_t> met, held, twice, torn;
        std::vector<uint64_t> clean, evidence;
    };
    void SetCardState(FX_CARD_STATE state, Findings &found, FX_CARD_CAUSE cause = FX_CARD_NO_CAUSE);
    // One more entry names the chain at `first` (a rename whose old entry
    // could not be removed), as the repair's `twice` list holds it.
    void NamedAgain(uint32_t first);

    // Zeroes a cluster `take` (an Allocate grant) took.
    UINT ZeroCluster(const CFxGrant &take, uint32_t cluster);

    // Writes back the cache, the FAT32 free-cluster summary where `summary`
    // lets it (without: where Permit(FxChange::Summary) does), then asks
    // the driver to flush.  The first failure of the cache's sectors, else
    // the summary's: a summary that fails keeps nothing else off the card.
    UINT Flush();
    UINT Flush(const CFxGrant &summary);
    // The same, answering only whether the cache's sectors reached the
    // card: what a change that must be on the card before its next step
    // (an entry removed before its chain is freed) asks, and the repair,
    // whose writes a summary that fails leaves no less on the card.
    UINT Settle();
    UINT Settle(const CFxGrant &summary);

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
    // The repair's pass over the FAT reads and writes the copies past the
    // cache, keeps the free count, and is read from while it walks.
    friend class CFxFatScan;

    UINT CountFreeClusters();
    // Flush and Settle: the cache's status; the summary's in `summed`.
    UINT Flush(const CFxGrant &summary, UINT &summed);
    // While the card needs a check (or is locked), the entries FatSet
    // changes under its grant, by FAT sector, for the further copies: the
    // cache writes back the first copy's sector whole and, in the same
    // write-back of what the grant made dirty, the others with these
    // entries alone changed (ChangedSector), but for those the repair kept
    // as evidence there (Findings::evidence); Written forgets them.
    void NoteOwnChange(uint32_t cluster, uint32_t value);
    bool ChangedSector(uint32_t sector, uint32_t copy, uint8_t *data) override;
    void Written(uint32_t sector) override;
    static bool Listed(const std::vector<uint32_t> &sorted, uint32_t value);
    // Sectors of the first FAT that hold the entries of every cluster.
    uint32_t FatSectorsInUse() const;
    // The entry of `cluster` in a buffer holding the FAT from sector `base`
    // on (relative to the FAT's start), and its setting.
    uint32_t EntryIn(const uint8_t *fat, uint32_t base, uint32_t cluster) const;
    void SetEntryIn(uint8_t *fat, uint32_t base, uint32_t cluster, uint32_t value) const;
    // A cluster freed: the counts and the driver told, as `grant` lets it.
    void CountFreed(const CFxGrant &grant, uint32_t cluster);
    // The policy's answer (see Permit).
    UINT Decide(FxChange change, uint32_t first, uint64_t size);
    // The FAT's free clusters (the figure the FAT32 summary keeps).
    void SetFreeCount(uint32_t free);
    // Those of them new data may take.  A held cluster is one the FAT holds
    // free (the repair lists it so), and no allocation or free changes its
    // entry.
    uint32_t Available() const
    {
        const uint64_t held = m_Found.held.size();
        return m_nFreeClusters > held ? static_cast<uint32_t>(m_nFreeClusters - held) : 0;
    }
    // The first cluster whose entry begins in FAT sector `sector`, and the
    // one after the last.
    uint64_t FirstClusterOf(uint32_t sector) const
    {
        return static_cast<uint64_t>(sector) * m_nBytesPerSector * 8 / m_nFatBits;
    }

    FX_MEDIA      *m_pMedia;
    CFxSectorCache m_Cache;
    uint32_t m_nBytesPerSector;
    uint32_t m_nSectorsPerCluster;
    uint32_t m_nBytesPerCluster;
    // The FAT copies the layer keeps, the first of them at m_nFatStart
    // (the "first copy" throughout); with mirroring off (FAT32), one: the
    // copy the boot sector names.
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
    bool     m_bFreeKnown;
    uint32_t m_nNextFree;
    bool     m_bOwnChangesOnly;
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> m_OwnChanges;   // cluster, value
    FX_LOCAL_PATH m_DefaultPath;
    Findings      m_Found;    // the repair's, its lists sorted (see SetCardState)
    const CFxFatScan *m_pScan;   // the repair's pass over the FAT, while it walks
};

// The volume of an open media (nullptr while closed).
inline CFxVolume *fx_volume(FX_MEDIA *media)
{
    return static_cast<CFxVolume *>(media->fx_media_volume);
}

#endif
