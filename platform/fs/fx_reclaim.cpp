// Freeing what no directory entry reaches: the clusters a power cut left
// linked in the FAT while the directory never came to name them, and the
// long-name pieces of an entry whose short entry never reached the card.
#include <vector>

#include "CFxDirectory.h"
#include "CFxVolume.h"
#include "fx_api.h"
#include "fx_internal.h"

namespace
{
// Marks the chain from `first` as held, at most `limit` clusters (0: all).
// A chain that goes on past the limit gets its last held cluster in *ends.
// The walk stops at a cluster already held (chains that meet, or a loop:
// *met, where given, is set) and at a broken link, as a check of the volume
// ends such a chain.
UINT HoldChain(CFxVolume &volume, std::vector<uint8_t> &held, uint32_t first, uint64_t limit,
               std::vector<uint32_t> &ends, bool *met = nullptr)
{
    uint64_t count = 0;
    for (uint32_t cluster = first; cluster;)
    {
        if (!volume.ValidCluster(cluster))
            break;
        if (held[cluster])
        {
            if (met)
                *met = true;
            break;
        }
        held[cluster] = 1;
        ++count;
        uint32_t next = 0;
        const UINT status = volume.ChainNext(cluster, next);
        if (status == FX_FILE_CORRUPT)
            break;
        if (status != FX_SUCCESS)
            return status;
        if (limit && count == limit && next)
        {
            ends.push_back(cluster);
            break;
        }
        cluster = next;
    }
    return FX_SUCCESS;
}
}

UINT fx_media_lost_clusters_free(FX_MEDIA *media_ptr, ULONG *freed_ptr)
{
    fx_preemption_point();
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (freed_ptr)
        *freed_ptr = 0;
    if (media_ptr->fx_media_driver_write_protect)
        return FX_WRITE_PROTECT;
    if (media_ptr->fx_media_opened_file_list)
        return FX_ACCESS_ERROR;
    CFxVolume &volume = *fx_volume(media_ptr);
    // The first FAT is the one read: the others follow it.
    UINT status = volume.SyncFatCopies();
    if (status != FX_SUCCESS)
        return status;
    const uint32_t last = volume.ClusterCount() + 1;
    std::vector<uint8_t> held(static_cast<size_t>(last) + 1, 0);
    std::vector<uint32_t> ends;

    // Every chain that an entry names, folder by folder from the root.  A
    // folder that cannot be read ends the work with nothing freed: what
    // its entries hold is not known.  On the way, the long-name pieces
    // between entries that no entry owns are dropped, but in a folder whose
    // chain runs into another's (a card already damaged otherwise).
    std::vector<uint32_t> folders(1, 0);
    std::vector<uint8_t> crossed(1, 0);
    if (volume.FatBits() == 32)
        status = HoldChain(volume, held, volume.RootCluster(), 0, ends);
    bool changed = false;
    for (size_t i = 0; i < folders.size() && status == FX_SUCCESS; ++i)
    {
        CFxDirectory folder(volume, folders[i]);
        const bool mayDrop = !crossed[i];
        FxDirEntry entry;
        uint32_t owned = 0;  // the indexes below it belong to entries walked
        while ((status = folder.Next(entry)) == FX_SUCCESS)
        {
            if (mayDrop && entry.firstIndex > owned &&
                (status = folder.DropOrphanedPieces(owned, entry.firstIndex, changed)) != FX_SUCCESS)
                return status;
            owned = entry.index + 1;
            // The high half of the first cluster counts on FAT32 only.
            const uint32_t first = volume.FatBits() == 32 ? entry.FirstCluster() : entry.FirstCluster() & 0xFFFF;
            if (entry.IsDot() || !volume.ValidCluster(first) || held[first])
                continue;
            if (entry.IsDirectory())
            {
                bool met = false;
                status = HoldChain(volume, held, first, 0, ends, &met);
                folders.push_back(first);
                crossed.push_back(met ? 1 : 0);
            }
            else
            {
                // A file holds the clusters its size needs; an empty file
                // that names a cluster keeps its chain as it is.
                const uint64_t bytes = volume.BytesPerCluster();
                status = HoldChain(volume, held, first, (entry.Size() + bytes - 1) / bytes, ends);
            }
            if (status != FX_SUCCESS)
                return status;
        }
        // Pieces after the last entry count too.
        if (status == FX_NO_MORE_ENTRIES)
            status = mayDrop ? folder.DropOrphanedPieces(owned, folder.WalkIndex(), changed) : FX_SUCCESS;
    }
    if (status != FX_SUCCESS)
        return status;

    // Chains end at their size first, on the card before anything past them
    // is freed: a cut between leaves no chain that runs into a free cluster.
    for (uint32_t end : ends)
        if ((status = volume.FatSet(end, 0x0FFFFFFF)) != FX_SUCCESS)
            return status;
    if (!ends.empty() && (status = volume.Flush()) != FX_SUCCESS)
        return status;

    // Then every cluster in use that nothing holds (bad and reserved marks
    // stay).
    const uint32_t bad = volume.FatBits() == 12 ? 0xFF7 : volume.FatBits() == 16 ? 0xFFF7 : 0x0FFFFFF7;
    ULONG freed = 0;
    for (uint32_t cluster = 2; cluster <= last; ++cluster)
    {
        if (held[cluster])
            continue;
        uint32_t value = 0;
        if ((status = volume.FatGet(cluster, value)) != FX_SUCCESS)
            return status;
        if (value == 0 || (value >= bad - 7 && value <= bad))
            continue;
        if ((status = volume.FreeCluster(cluster)) != FX_SUCCESS)
            return status;
        ++freed;
    }
    if (freed_ptr)
        *freed_ptr = freed;
    return freed || changed ? volume.Flush() : FX_SUCCESS;
}
