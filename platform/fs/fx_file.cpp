// File services: create, open, read, write, seek, close, delete, rename.
//
// An open file keeps its chain's first and last cluster and length, and the
// cluster that holds the current offset, so sequential reads and writes and
// forward seeks never walk the chain again.  Whole sectors move between the
// caller's buffer and the media in runs as long as the chain is contiguous;
// partial sectors go through the sector cache.
#include <cstdio>
#include <cstring>
#include <optional>

#include "CFxDirectory.h"
#include "CFxPath.h"
#include "CFxVolume.h"
#include "fx_api.h"
#include "fx_file_internal.h"
#include "fx_internal.h"

namespace
{
bool same_entry(const FX_FILE *a, uint32_t sector, uint32_t offset)
{
    return a->fx_file_dir_sector == sector && a->fx_file_dir_offset == offset;
}

FX_FILE *open_on(FX_MEDIA *media, uint32_t sector, uint32_t offset, const FX_FILE *except,
                 bool writersOnly)
{
    for (FX_FILE *f = media->fx_media_opened_file_list; f; f = f->fx_file_opened_next)
        if (f != except && same_entry(f, sector, offset) &&
            (!writersOnly || f->fx_file_open_mode == FX_OPEN_FOR_WRITE))
            return f;
    return nullptr;
}

bool is_open(FX_MEDIA *media, const FX_FILE *file)
{
    for (FX_FILE *f = media->fx_media_opened_file_list; f; f = f->fx_file_opened_next)
        if (f == file)
            return true;
    return false;
}

// A reader sees what a writer of the same file has written so far.
void follow_writer(FX_FILE *file)
{
    if (file->fx_file_open_mode == FX_OPEN_FOR_WRITE)
        return;
    FX_FILE *writer = open_on(file->fx_file_media_ptr, file->fx_file_dir_sector,
                              file->fx_file_dir_offset, file, true);
    if (writer == nullptr)
        return;
    file->fx_file_current_file_size = writer->fx_file_current_file_size;
    if (file->fx_file_first_cluster != writer->fx_file_first_cluster)
    {
        file->fx_file_current_cluster = 0;
        file->fx_file_current_cluster_index = 0;
    }
    file->fx_file_first_cluster = writer->fx_file_first_cluster;
    file->fx_file_last_cluster = writer->fx_file_last_cluster;
    file->fx_file_total_clusters = writer->fx_file_total_clusters;
}

// The cluster at `ordinal` in the file's chain (0 when the chain is shorter).
UINT cluster_at(CFxVolume &volume, FX_FILE *file, uint32_t ordinal, uint32_t &cluster)
{
    if (ordinal >= file->fx_file_total_clusters)
    {
        cluster = 0;
        return FX_SUCCESS;
    }
    if (ordinal == file->fx_file_total_clusters - 1)
    {
        cluster = file->fx_file_last_cluster;
        return FX_SUCCESS;
    }
    if (file->fx_file_current_cluster == 0 || ordinal < file->fx_file_current_cluster_index)
    {
        file->fx_file_current_cluster = file->fx_file_first_cluster;
        file->fx_file_current_cluster_index = 0;
    }
    while (file->fx_file_current_cluster_index < ordinal)
    {
        uint32_t next;
        UINT status = volume.ChainNext(file->fx_file_current_cluster, next);
        if (status != FX_SUCCESS)
            return status;
        if (next == 0)
            return FX_FILE_CORRUPT;
        file->fx_file_current_cluster = next;
        ++file->fx_file_current_cluster_index;
    }
    cluster = file->fx_file_current_cluster;
    return FX_SUCCESS;
}

// Sectors that follow `cluster` (from sector `within` of it) contiguously on
// the media along the chain, up to `wanted`.
UINT contiguous_run(CFxVolume &volume, FX_FILE *file, uint32_t ordinal, uint32_t cluster,
                    uint32_t within, uint32_t wanted, uint32_t &run)
{
    uint32_t spc = volume.SectorsPerCluster();
    run = spc - within;
    while (run < wanted && ordinal + 1 < file->fx_file_total_clusters)
    {
        uint32_t next;
        UINT status = volume.ChainNext(cluster, next);
        if (status != FX_SUCCESS)
            return status;
        if (next != cluster + 1)
            break;
        cluster = next;
        ++ordinal;
        file->fx_file_current_cluster = cluster;
        file->fx_file_current_cluster_index = ordinal;
        run += spc;
    }
    if (run > wanted)
        run = wanted;
    return FX_SUCCESS;
}

// Moves `length` bytes between the caller's buffer and the file at its
// offset: whole-sector runs straight to or from the media, partial sectors
// through the cache.  The offset (and, when writing, the size) follow.
// Writes as `grant` lets (the writer's, CFxVolume::Permit(FX_FILE)); reads
// without one.
UINT transfer(CFxVolume &volume, FX_FILE *file, uint8_t *buffer, uint32_t length, const CFxGrant *grant,
              ULONG &moved)
{
    const bool write = grant != nullptr;
    uint32_t bps = volume.BytesPerSector();
    uint32_t bpc = volume.BytesPerCluster();
    uint32_t oldSize = file->fx_file_current_file_size;
    UINT status = FX_SUCCESS;
    while (length)
    {
        uint32_t offset = file->fx_file_current_file_offset;
        uint32_t ordinal = offset / bpc;
        uint32_t cluster;
        status = cluster_at(volume, file, ordinal, cluster);
        if (status == FX_SUCCESS && cluster == 0)
            status = FX_FILE_CORRUPT;
        if (status != FX_SUCCESS)
            break;
        uint32_t within = offset % bpc;
        uint32_t sectorInCluster = within / bps;
        uint32_t byteInSector = within % bps;
        uint32_t sector = volume.ClusterSector(cluster) + sectorInCluster;
        uint32_t done;
        if (byteInSector == 0 && length >= bps)
        {
            uint32_t run;
            status = contiguous_run(volume, file, ordinal, cluster, sectorInCluster, length / bps, run);
            if (status == FX_SUCCESS)
                status = write ? volume.Cache().WriteDirect(*grant, sector, run, buffer)
                               : volume.Cache().ReadDirect(sector, run, buffer);
            if (status != FX_SUCCESS)
                break;
            done = run * bps;
        }
        else
        {
            // A sector wholly past the old end holds nothing worth reading.
            bool fresh = write && offset - byteInSector >= oldSize;
            done = bps - byteInSector < length ? bps - byteInSector : length;
            if (write)
            {
                uint8_t *p = volume.Cache().GetForWrite(*grant, sector, FX_DATA_SECTOR, status, fresh);
                if (!p)
                    break;
                std::memcpy(p + byteInSector, buffer, done);
            }
            else
            {
                const uint8_t *p = volume.Cache().Get(sector, FX_DATA_SECTOR, status);
                if (!p)
                    break;
                std::memcpy(buffer, p + byteInSector, done);
            }
        }
        buffer += done;
        length -= done;
        moved += done;
        file->fx_file_current_file_offset = offset + done;
        if (write)
        {
            if (offset + done > file->fx_file_current_file_size)
                file->fx_file_current_file_size = offset + done;
            file->fx_file_modified = 1;
        }
    }
    return status;
}

// A write that failed part way keeps the clusters its data reached (and
// those the file had before); the rest of what it allocated goes back, so
// that the chain always matches the file's size.
void release_unwritten(CFxVolume &volume, FX_FILE *file, uint32_t oldTotal, uint32_t oldLast)
{
    uint32_t bpc = volume.BytesPerCluster();
    uint32_t keep = static_cast<uint32_t>((static_cast<uint64_t>(file->fx_file_current_file_size) + bpc - 1) / bpc);
    if (keep < oldTotal)
        keep = oldTotal;
    if (file->fx_file_total_clusters <= keep || file->fx_file_first_cluster == 0)
        return;
    uint32_t surplus = 0;
    if (keep == 0)
    {
        surplus = file->fx_file_first_cluster;
        file->fx_file_first_cluster = 0;
        file->fx_file_last_cluster = 0;
    }
    else
    {
        uint32_t at = oldTotal ? oldLast : file->fx_file_first_cluster;
        for (uint32_t index = oldTotal ? oldTotal - 1 : 0; index + 1 < keep; ++index)
            if (volume.ChainNext(at, at) != FX_SUCCESS || at == 0)
                return;
        if (volume.ChainNext(at, surplus) != FX_SUCCESS ||
            volume.FatSet(volume.Permit(*file), at, 0x0FFFFFFF) != FX_SUCCESS)
            return;
        file->fx_file_last_cluster = at;
    }
    file->fx_file_total_clusters = keep;
    file->fx_file_current_cluster = 0;
    file->fx_file_current_cluster_index = 0;
    file->fx_file_modified = 1;
    if (surplus)
        volume.FreeChain(volume.GiveUp(surplus));
}

// Holds the media's mutex for a service on an open file.
class CFileLock
{
public:
    explicit CFileLock(FX_FILE *file) : m_nStatus(FX_SUCCESS)
    {
        if (file == nullptr)
            m_nStatus = FX_PTR_ERROR;
        else if (file->fx_file_id != FX_FILE_ID)
            m_nStatus = FX_NOT_OPEN;
        else
        {
            m_Lock.emplace(file->fx_file_media_ptr);
            m_nStatus = m_Lock->Status();
            if (m_nStatus == FX_SUCCESS && !is_open(file->fx_file_media_ptr, file))
                m_nStatus = FX_NOT_OPEN;
        }
    }
    UINT Status() const { return m_nStatus; }

private:
    std::optional<CFxMediaLock> m_Lock;
    UINT m_nStatus;
};

UINT find_file(CFxVolume &volume, const char *name, FxResolved &where, FxDirEntry &entry)
{
    UINT status = CFxPath::Resolve(volume, name, where);
    if (status != FX_SUCCESS)
        return status;
    if (where.name[0] == 0)
        return FX_NOT_A_FILE;
    CFxDirectory dir(volume, where.parent);
    status = dir.Find(where.name, entry);
    if (status == FX_SUCCESS && (entry.IsDirectory() || (entry.Attributes() & FX_VOLUME)))
        return FX_NOT_A_FILE;
    return status;
}

// find_file for a file that must not be open (FX_ACCESS_ERROR when it is).
UINT find_closed_file(FX_MEDIA *media, const char *name, FxResolved &where, FxDirEntry &entry)
{
    UINT status = find_file(*fx_volume(media), name, where, entry);
    if (status == FX_SUCCESS && open_on(media, entry.sector, entry.offset, nullptr, false))
        return FX_ACCESS_ERROR;
    return status;
}
}

UINT fx_file_update_entry(FX_FILE *file)
{
    if (!file->fx_file_modified)
        return FX_SUCCESS;
    CFxVolume &volume = *fx_volume(file->fx_file_media_ptr);
    UINT status;
    const CFxGrant grant = volume.Permit(*file);
    uint8_t *p = volume.Cache().GetForWrite(grant, file->fx_file_dir_sector, FX_DIRECTORY_SECTOR, status);
    if (!p)
        return status;
    p += file->fx_file_dir_offset;
    uint16_t date, time;
    CFxVolume::Now(date, time);
    p[11] |= FX_ARCHIVE;
    CFxDirectory::SetCluster(p, file->fx_file_first_cluster);
    fx_put32(p + 28, file->fx_file_current_file_size);
    fx_put16(p + 18, date);
    fx_put16(p + 22, time);
    fx_put16(p + 24, date);
    file->fx_file_modified = 0;
    return FX_SUCCESS;
}

UINT fx_file_close_locked(FX_FILE *file)
{
    FX_MEDIA *media = file->fx_file_media_ptr;
    UINT status = fx_file_update_entry(file);
    for (FX_FILE **link = &media->fx_media_opened_file_list; *link; link = &(*link)->fx_file_opened_next)
    {
        if (*link == file)
        {
            *link = file->fx_file_opened_next;
            break;
        }
    }
    --media->fx_media_opened_file_count;
    file->fx_file_id = 0;
    file->fx_file_opened_next = nullptr;
    return status;
}

UINT fx_file_create(FX_MEDIA *media_ptr, CHAR *file_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.ChangeStatus(file_name) != FX_SUCCESS)
        return lock.ChangeStatus(file_name);
    CFxVolume &volume = *fx_volume(media_ptr);
    FxResolved where;
    char name[FX_MAX_LONG_NAME_LEN];
    UINT status = CFxPath::ResolveNew(volume, file_name, where, name);
    if (status != FX_SUCCESS)
        return status;
    CFxDirectory dir(volume, where.parent);
    FxDirEntry entry;
    return dir.Add(name, FX_ARCHIVE, 0, 0, nullptr, entry);
}

UINT fx_file_open(FX_MEDIA *media_ptr, FX_FILE *file_ptr, CHAR *file_name, UINT open_type)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (file_ptr == nullptr || file_name == nullptr)
        return FX_PTR_ERROR;
    if (open_type != FX_OPEN_FOR_READ && open_type != FX_OPEN_FOR_WRITE &&
        open_type != FX_OPEN_FOR_READ_FAST)
        return FX_ACCESS_ERROR;
    if (file_ptr->fx_file_id == FX_FILE_ID && is_open(media_ptr, file_ptr))
        return FX_PTR_ERROR;
    CFxVolume &volume = *fx_volume(media_ptr);
    FxResolved where;
    FxDirEntry entry;
    UINT status = find_file(volume, file_name, where, entry);
    if (status != FX_SUCCESS)
        return status;
    if (open_type == FX_OPEN_FOR_WRITE)
    {
        if (media_ptr->fx_media_driver_write_protect)
            return FX_WRITE_PROTECT;
        if (entry.Attributes() & FX_READ_ONLY)
            return FX_ACCESS_ERROR;
        if (open_on(media_ptr, entry.sector, entry.offset, nullptr, true))
            return FX_ACCESS_ERROR;
    }

    // Walk the chain once: its length and end, and whether it holds the size.
    uint32_t first = entry.FirstCluster();
    uint32_t size = entry.Size();
    uint32_t count = 0, last = 0;
    if (first != 0)
    {
        if (!volume.ValidCluster(first))
            return FX_FILE_CORRUPT;
        uint32_t cluster = first;
        for (count = 1;; ++count)
        {
            uint32_t next;
            status = volume.ChainNext(cluster, next);
            if (status != FX_SUCCESS)
                return status;
            if (next == 0)
                break;
            if (count >= volume.ClusterCount())
                return FX_FILE_CORRUPT;   // a loop
            cluster = next;
        }
        last = cluster;
    }
    if (static_cast<uint64_t>(count) * volume.BytesPerCluster() < size)
        return FX_FILE_CORRUPT;
    // A writer changes the chain in place and the entry in its folder.
    if (open_type == FX_OPEN_FOR_WRITE &&
        ((status = volume.Permit(CFxVolume::FxChange::WriteChain, first, size).Status()) != FX_SUCCESS ||
         (status = CFxDirectory(volume, where.parent).MayChange().Status()) != FX_SUCCESS))
        return status;

    std::memset(file_ptr, 0, sizeof(*file_ptr));
    file_ptr->fx_file_media_ptr = media_ptr;
    file_ptr->fx_file_open_mode = open_type == FX_OPEN_FOR_WRITE ? FX_OPEN_FOR_WRITE : FX_OPEN_FOR_READ;
    file_ptr->fx_file_current_file_size = size;
    std::snprintf(file_ptr->fx_file_name, sizeof(file_ptr->fx_file_name), "%s", entry.name);
    file_ptr->fx_file_dir_sector = entry.sector;
    file_ptr->fx_file_dir_offset = entry.offset;
    file_ptr->fx_file_first_cluster = first;
    file_ptr->fx_file_last_cluster = last;
    file_ptr->fx_file_total_clusters = count;
    file_ptr->fx_file_current_cluster = first;
    file_ptr->fx_file_opened_next = media_ptr->fx_media_opened_file_list;
    media_ptr->fx_media_opened_file_list = file_ptr;
    ++media_ptr->fx_media_opened_file_count;
    file_ptr->fx_file_id = FX_FILE_ID;
    follow_writer(file_ptr);
    return FX_SUCCESS;
}

UINT fx_file_read(FX_FILE *file_ptr, VOID *buffer_ptr, ULONG request_size, ULONG *actual_size)
{
    CFileLock lock(file_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (buffer_ptr == nullptr || actual_size == nullptr)
        return FX_PTR_ERROR;
    *actual_size = 0;
    CFxVolume &volume = *fx_volume(file_ptr->fx_file_media_ptr);
    follow_writer(file_ptr);

    uint32_t offset = file_ptr->fx_file_current_file_offset;
    uint32_t size = file_ptr->fx_file_current_file_size;
    if (offset >= size)
        return FX_END_OF_FILE;
    uint32_t length = size - offset < request_size ? size - offset : request_size;
    return transfer(volume, file_ptr, static_cast<uint8_t *>(buffer_ptr), length, nullptr, *actual_size);
}

UINT fx_file_write(FX_FILE *file_ptr, VOID *buffer_ptr, ULONG size)
{
    CFileLock lock(file_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    FX_MEDIA *media = file_ptr->fx_file_media_ptr;
    if (file_ptr->fx_file_open_mode != FX_OPEN_FOR_WRITE)
        return FX_ACCESS_ERROR;
    if (media->fx_media_driver_write_protect)
        return FX_WRITE_PROTECT;
    if (buffer_ptr == nullptr && size)
        return FX_PTR_ERROR;
    if (size == 0)
        return FX_SUCCESS;
    CFxVolume &volume = *fx_volume(media);
    const CFxGrant grant = volume.Permit(*file_ptr);
    if (!grant)
        return grant.Status();
    uint32_t bpc = volume.BytesPerCluster();
    uint32_t offset = file_ptr->fx_file_current_file_offset;
    uint64_t end = static_cast<uint64_t>(offset) + size;
    if (end > 0xFFFFFFFFull)
        return FX_NO_MORE_SPACE;

    // The whole write is given room first, so that it either fits or fails
    // before anything is written.
    uint64_t needed = (end + bpc - 1) / bpc;
    const uint32_t oldTotal = file_ptr->fx_file_total_clusters, oldLast = file_ptr->fx_file_last_cluster;
    if (needed > file_ptr->fx_file_total_clusters)
    {
        const CFxGrant take = volume.Permit(CFxVolume::FxChange::Allocate);
        uint32_t free = 0;
        const UINT counted = volume.FreeClusters(free);
        if (counted != FX_SUCCESS)
            return counted;
        if (needed - file_ptr->fx_file_total_clusters > free)
            return FX_NO_MORE_SPACE;
        while (file_ptr->fx_file_total_clusters < needed)
        {
            uint32_t cluster;
            UINT status = volume.Allocate(take, file_ptr->fx_file_last_cluster, cluster);
            if (status != FX_SUCCESS)
            {
                release_unwritten(volume, file_ptr, oldTotal, oldLast);
                return status;
            }
            if (file_ptr->fx_file_first_cluster == 0)
            {
                file_ptr->fx_file_first_cluster = cluster;
                file_ptr->fx_file_current_cluster = cluster;
                file_ptr->fx_file_current_cluster_index = 0;
            }
            file_ptr->fx_file_last_cluster = cluster;
            ++file_ptr->fx_file_total_clusters;
            file_ptr->fx_file_modified = 1;
        }
    }

    ULONG moved = 0;
    UINT status = transfer(volume, file_ptr, static_cast<uint8_t *>(buffer_ptr), size, &grant, moved);
    if (status != FX_SUCCESS)
        release_unwritten(volume, file_ptr, oldTotal, oldLast);
    return status;
}

UINT fx_file_seek(FX_FILE *file_ptr, ULONG byte_offset)
{
    return fx_file_relative_seek(file_ptr, byte_offset, FX_SEEK_BEGIN);
}

UINT fx_file_relative_seek(FX_FILE *file_ptr, ULONG byte_offset, UINT seek_from)
{
    CFileLock lock(file_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    follow_writer(file_ptr);
    uint32_t size = file_ptr->fx_file_current_file_size;
    uint32_t now = file_ptr->fx_file_current_file_offset;
    uint64_t target;
    switch (seek_from)
    {
    case FX_SEEK_BEGIN:
        target = byte_offset;
        break;
    case FX_SEEK_END:
        target = byte_offset > size ? 0 : size - byte_offset;
        break;
    case FX_SEEK_FORWARD:
        target = static_cast<uint64_t>(now) + byte_offset;
        break;
    case FX_SEEK_BACK:
        target = byte_offset > now ? 0 : now - byte_offset;
        break;
    default:
        return FX_INVALID_OPTION;
    }
    // Past the end positions at the end.
    if (target > size)
        target = size;
    file_ptr->fx_file_current_file_offset = static_cast<ULONG>(target);
    return FX_SUCCESS;
}

UINT fx_file_close(FX_FILE *file_ptr)
{
    CFileLock lock(file_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    return fx_file_close_locked(file_ptr);
}

namespace
{
// Calls `act(volume, dir, entry)` with the media held, for the file a
// delete would remove: found, neither read-only nor open.
template <typename Act>
UINT with_deletable(FX_MEDIA *media, CHAR *name, Act act)
{
    CFxMediaLock lock(media);
    if (lock.ChangeStatus(name) != FX_SUCCESS)
        return lock.ChangeStatus(name);
    CFxVolume &volume = *fx_volume(media);
    FxResolved where;
    FxDirEntry entry;
    UINT status = find_file(volume, name, where, entry);
    if (status != FX_SUCCESS)
        return status;
    if (entry.Attributes() & FX_READ_ONLY)
        return FX_WRITE_PROTECT;
    if (open_on(media, entry.sector, entry.offset, nullptr, false))
        return FX_ACCESS_ERROR;   // in use
    CFxDirectory dir(volume, where.parent);
    return act(volume, dir, entry);
}
}  // namespace

UINT fx_file_delete(FX_MEDIA *media_ptr, CHAR *file_name)
{
    return with_deletable(media_ptr, file_name, [](CFxVolume &volume, CFxDirectory &dir, const FxDirEntry &entry) {
        // Where another entry still names the chain (a rename that a power
        // cut stopped between its two entries), freeing it gives back
        // nothing: only this entry goes.
        const uint32_t first = entry.FirstCluster();
        UINT status = dir.Remove(entry);
        if (status != FX_SUCCESS)
            return status;
        if (first)
        {
            // The entry reaches the media before its clusters are freed: a
            // power cut between leaves clusters that no entry holds, never an
            // entry on free clusters.  A broken chain is freed as far as it
            // is sound.  Where the removal could not be written, nothing
            // is freed and the delete answers the failure.
            if ((status = volume.Settle()) != FX_SUCCESS)
                return status;
            volume.FreeChain(volume.GiveUp(first));
        }
        return UINT(FX_SUCCESS);
    });
}

UINT fx_file_delete_frees(FX_MEDIA *media_ptr, CHAR *file_name, ULONG *clusters_ptr)
{
    if (clusters_ptr == nullptr)
        return FX_PTR_ERROR;
    *clusters_ptr = 0;
    return with_deletable(media_ptr, file_name, [&](CFxVolume &volume, CFxDirectory &dir, const FxDirEntry &entry) {
        UINT status = dir.MayChange().Status();
        if (status != FX_SUCCESS)
            return status;   // the delete itself is refused
        const uint32_t first = entry.FirstCluster();
        if (first == 0 || !volume.Permit(CFxVolume::FxChange::Free, first))
            return UINT(FX_SUCCESS);
        ULONG count = 0;
        for (uint32_t cluster = first; cluster;)
        {
            if (++count > volume.ClusterCount())
                return UINT(FX_FILE_CORRUPT);
            status = volume.ChainNext(cluster, cluster);
            if (status != FX_SUCCESS)
                return status;
        }
        *clusters_ptr = count;
        return UINT(FX_SUCCESS);
    });
}

UINT fx_file_attributes_read(FX_MEDIA *media_ptr, CHAR *file_name, UINT *attributes_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (attributes_ptr == nullptr)
        return FX_PTR_ERROR;
    FxResolved where;
    FxDirEntry entry;
    UINT status = find_file(*fx_volume(media_ptr), file_name, where, entry);
    if (status == FX_SUCCESS)
        *attributes_ptr = entry.Attributes();
    return status;
}

UINT fx_file_attributes_set(FX_MEDIA *media_ptr, CHAR *file_name, UINT attributes)
{
    CFxMediaLock lock(media_ptr);
    if (lock.ChangeStatus(file_name) != FX_SUCCESS)
        return lock.ChangeStatus(file_name);
    FxResolved where;
    FxDirEntry entry;
    UINT status = find_closed_file(media_ptr, file_name, where, entry);
    if (status != FX_SUCCESS)
        return status;
    const CFxGrant entries = CFxDirectory(*fx_volume(media_ptr), where.parent).MayChange();
    uint8_t *p =
        fx_volume(media_ptr)->Cache().GetForWrite(entries, entry.sector, FX_DIRECTORY_SECTOR, status);
    if (!p)
        return status;
    const uint8_t settable = FX_READ_ONLY | FX_HIDDEN | FX_SYSTEM | FX_ARCHIVE;
    p[entry.offset + 11] = static_cast<uint8_t>((p[entry.offset + 11] & ~settable) | (attributes & settable));
    return FX_SUCCESS;
}

UINT fx_file_rename(FX_MEDIA *media_ptr, CHAR *old_file_name, CHAR *new_file_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.ChangeStatus(old_file_name) != FX_SUCCESS)
        return lock.ChangeStatus(old_file_name);
    if (new_file_name == nullptr)
        return FX_PTR_ERROR;
    CFxVolume &volume = *fx_volume(media_ptr);
    FxResolved from;
    FxDirEntry entry;
    UINT status = find_closed_file(media_ptr, old_file_name, from, entry);
    if (status != FX_SUCCESS)
        return status;

    FxResolved to;
    status = CFxPath::Resolve(volume, new_file_name, to);
    if (status != FX_SUCCESS)
        return status;
    char name[FX_MAX_LONG_NAME_LEN];
    if (!CFxDirectory::CleanName(to.name, name, sizeof(name)))
        return FX_INVALID_NAME;
    CFxDirectory target(volume, to.parent);
    FxDirEntry existing;
    status = target.Find(name, existing);
    bool sameEntry = status == FX_SUCCESS && existing.sector == entry.sector &&
                     existing.offset == entry.offset;
    if (status == FX_SUCCESS && !sameEntry)
        return FX_ALREADY_CREATED;
    if (status != FX_SUCCESS && status != FX_NOT_FOUND)
        return status;

    CFxDirectory source(volume, from.parent);
    FxDirEntry added;
    if ((status = source.MayChange().Status()) != FX_SUCCESS ||
        (status = target.MayChange().Status()) != FX_SUCCESS)
        return status;
    if (!sameEntry)
    {
        // The new entry reaches the media before the old one goes: a power
        // cut between them leaves both names on the one chain, never
        // neither.  In the one directory deleting either then takes only
        // its entry; across two, the next start leaves the card for a check
        // with the chain held by both.  Until the new entry is on the media
        // the old one stays, and both name the chain.
        status = target.Add(name, entry.Attributes(), entry.FirstCluster(), entry.Size(), entry.raw, added);
        if (status == FX_SUCCESS)
        {
            status = volume.Settle();
            if (status == FX_SUCCESS)
                status = source.Remove(entry);
            if (status != FX_SUCCESS)
                volume.NamedAgain(entry.FirstCluster());
            return status;
        }
        // Another directory's room is not made by the old entry going.
        if (from.parent != to.parent || (status != FX_NO_MORE_SPACE && status != FX_NO_MORE_ENTRIES))
            return status;
    }
    // The old entry goes first so that its slots and short name are free
    // again (the same entry, or no room for both in the one directory);
    // should the new one not fit, the old one is put back.
    status = source.Remove(entry);
    if (status != FX_SUCCESS)
        return status;
    status = target.Add(name, entry.Attributes(), entry.FirstCluster(), entry.Size(), entry.raw, added);
    if (status != FX_SUCCESS)
    {
        FxDirEntry back;
        source.Add(entry.name, entry.Attributes(), entry.FirstCluster(), entry.Size(), entry.raw,
                   back);
    }
    return status;
}
