// Directory services: create, delete, name test, information, the full-entry
// walk, the media's default directory and the threads' local paths.
#include <cstdio>
#include <cstring>

#include "CFxDirectory.h"
#include "CFxPath.h"
#include "CFxVolume.h"
#include "fx_api.h"
#include "fx_internal.h"

namespace
{
// A null target is skipped, so a caller of the information and walk services can leave out the
// fields it does not want.
void put(UINT *to, UINT value)
{
    if (to)
        *to = value;
}

// Unpacks the entry's last-written time and date from its raw bytes, the same two fields
// fx_file_update_entry stamps. The time holds 5 bits of hour, 6 of minute and 5 of two-second
// units: 0x6D4F gives 13, 42 and 15 * 2 = 30, so 13:42:30.
void report(const FxDirEntry &entry, UINT *attributes, ULONG *size, UINT *year, UINT *month,
            UINT *day, UINT *hour, UINT *minute, UINT *second)
{
    uint32_t date = fx_le16(entry.raw + 24);
    uint32_t time = fx_le16(entry.raw + 22);
    put(attributes, entry.Attributes());
    if (size)
        *size = entry.Size();
    // The top 7 bits count years from 1980, so the range ends at 1980 + 127 = 2107.
    put(year, 1980 + (date >> 9));
    put(month, (date >> 5) & 0x0F);
    put(day, date & 0x1F);
    put(hour, time >> 11);
    put(minute, (time >> 5) & 0x3F);
    put(second, (time & 0x1F) * 2);
}

// Shared by the default and the local path services. Nothing is written to path until every check
// has passed, so on failure it keeps what it held.
UINT set_path(CFxVolume &volume, FX_LOCAL_PATH *path, const char *name)
{
    FxResolved where;
    uint32_t cluster;
    UINT status = CFxPath::ResolveDirectory(volume, name, where, cluster);
    // A missing directory and a name that is no directory both answer as a bad path; other
    // failures, such as media errors, pass through unchanged.
    if (status == FX_NOT_DIRECTORY || status == FX_NOT_FOUND)
        return FX_INVALID_PATH;
    if (status != FX_SUCCESS)
        return status;
    // The snprintf below would silently cut a longer text, and a cut path can name a different
    // directory than the cluster stored beside it.
    if (!where.absoluteFits)
        return FX_INVALID_PATH;
    path->fx_path_media_ptr = volume.Media();
    std::snprintf(path->fx_path_string, sizeof(path->fx_path_string), "%s", where.absolute);
    path->fx_path_directory_cluster = cluster;
    // A search position only means something within one directory, so a newly set path starts its
    // walk from the beginning.
    path->fx_path_search_index = 0;
    path->fx_path_search_cluster = 0;
    path->fx_path_search_cluster_index = 0;
    // The id and the media pointer are what fx_directory_local_path_restore tests before it
    // accepts the structure again.
    path->fx_path_id = FX_MEDIA_ID;
    return FX_SUCCESS;
}

// One step of the full-entry walk. The position is kept in the thread's path between calls, not in
// the caller's hands, so the steps of a walk must all run with the same path in force.
UINT walk(FX_MEDIA *media, bool first, CHAR *name, UINT *attributes, ULONG *size, UINT *year,
          UINT *month, UINT *day, UINT *hour, UINT *minute, UINT *second)
{
    CFxMediaLock lock(media);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (name == nullptr)
        return FX_PTR_ERROR;
    CFxVolume &volume = *fx_volume(media);
    FX_LOCAL_PATH *context = volume.ThreadPath();
    CFxDirectory dir(volume, context->fx_path_directory_cluster);
    if (first)
    {
        // All three go back together: a cluster left from an earlier walk would not match index 0.
        context->fx_path_search_index = 0;
        context->fx_path_search_cluster = 0;
        context->fx_path_search_cluster_index = 0;
    }
    dir.Rewind(context->fx_path_search_index);
    dir.RestorePosition(context->fx_path_search_cluster, context->fx_path_search_cluster_index);
    FxDirEntry entry;
    UINT status = dir.Next(entry);
    // The position is stored before the status is looked at, so it follows wherever Next stopped,
    // also when it found no entry or failed.
    context->fx_path_search_index = dir.WalkIndex();
    uint32_t cluster, ordinal;
    dir.SavePosition(cluster, ordinal);
    context->fx_path_search_cluster = cluster;
    context->fx_path_search_cluster_index = ordinal;
    if (status != FX_SUCCESS)
        return status;
    // The caller's buffer must hold FX_MAX_LONG_NAME_LEN bytes, whatever the length of the name
    // found.
    std::snprintf(name, FX_MAX_LONG_NAME_LEN, "%s", entry.name);
    report(entry, attributes, size, year, month, day, hour, minute, second);
    return FX_SUCCESS;
}
}

// Builds the new directory's cluster completely before the parent names it, so a failure before
// the last step leaves no entry to take back.
UINT fx_directory_create(FX_MEDIA *media_ptr, CHAR *directory_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.ChangeStatus(directory_name) != FX_SUCCESS)
        return lock.ChangeStatus(directory_name);
    CFxVolume &volume = *fx_volume(media_ptr);
    FxResolved where;
    char name[FX_MAX_LONG_NAME_LEN];
    UINT status = CFxPath::ResolveNew(volume, directory_name, where, name);
    if (status != FX_SUCCESS)
        return status;
    CFxDirectory parent(volume, where.parent);
    FxDirEntry entry;
    // Asked before the cluster is taken: one taken in vain may not be
    // given back on a card that needs a check.
    if ((status = parent.MayChange().Status()) != FX_SUCCESS)
        return status;

    const CFxGrant take = volume.Permit(CFxVolume::FxChange::Allocate);
    uint32_t cluster;
    // The second argument is the cluster to chain on to, as in fx_file_write; 0 starts a new
    // chain.
    status = volume.Allocate(take, 0, cluster);
    if (status != FX_SUCCESS)
        return status;
    // A zero first byte ends a FAT directory, so data left in the cluster by an earlier owner
    // would otherwise read as entries.
    status = volume.ZeroCluster(take, cluster);
    if (status == FX_SUCCESS)
    {
        CFxDirectory fresh(volume, cluster);
        status = fresh.WriteDots(take, cluster, where.parent);
    }
    if (status == FX_SUCCESS)
        status = parent.Add(name, FX_DIRECTORY, cluster, 0, nullptr, entry);
    // Whichever step failed, no entry was added for the cluster, so it goes back. The caller gets
    // the step's own error, not the result of freeing.
    if (status != FX_SUCCESS)
        volume.FreeChain(volume.GiveUp(cluster));
    return status;
}

UINT fx_directory_delete(FX_MEDIA *media_ptr, CHAR *directory_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.ChangeStatus(directory_name) != FX_SUCCESS)
        return lock.ChangeStatus(directory_name);
    CFxVolume &volume = *fx_volume(media_ptr);
    FxResolved where;
    // Resolves to parent and last name, not to the directory itself, because the entry to be
    // removed lies in the parent.
    UINT status = CFxPath::Resolve(volume, directory_name, where);
    if (status != FX_SUCCESS)
        return status;
    if (where.name[0] == 0)
        return FX_ACCESS_ERROR;   // the root or a context directory by "."
    CFxDirectory parent(volume, where.parent);
    FxDirEntry entry;
    status = parent.Find(where.name, entry);
    if (status != FX_SUCCESS)
        return status;
    if (!entry.IsDirectory())
        return FX_NOT_DIRECTORY;
    if (entry.Attributes() & FX_READ_ONLY)
        return FX_WRITE_PROTECT;
    uint32_t cluster = entry.FirstCluster();
    // The start cluster comes from the card, so it is tested before the directory is read through
    // it or anything is removed.
    if (!volume.ValidCluster(cluster))
        return FX_FILE_CORRUPT;
    CFxDirectory dir(volume, cluster);
    bool empty = false;
    status = dir.IsEmpty(empty);
    if (status != FX_SUCCESS)
        return status;
    // Removing a directory that still has entries would leave their chains allocated with no path
    // leading to them.
    if (!empty)
        return FX_DIR_NOT_EMPTY;
    status = parent.Remove(entry);
    if (status != FX_SUCCESS)
        return status;
    // The entry is gone from the card before its cluster is free: a cut
    // in between never leaves it naming a cluster another file may take.
    status = volume.Settle();
    if (status != FX_SUCCESS)
        return status;
    // The directory is already gone here, so the answer is success whatever freeing its chain
    // gives.
    volume.FreeChain(volume.GiveUp(cluster));
    return FX_SUCCESS;
}

// A malformed path answers the same as a missing one; a name that exists but is no directory keeps
// its own status.
UINT fx_directory_name_test(FX_MEDIA *media_ptr, CHAR *directory_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (directory_name == nullptr)
        return FX_PTR_ERROR;
    FxResolved where;
    uint32_t cluster;
    UINT status = CFxPath::ResolveDirectory(*fx_volume(media_ptr), directory_name, where, cluster);
    return status == FX_INVALID_PATH ? FX_NOT_FOUND : status;
}

UINT fx_directory_information_get(FX_MEDIA *media_ptr, CHAR *directory_name, UINT *attributes,
                                  ULONG *size, UINT *year, UINT *month, UINT *day, UINT *hour,
                                  UINT *minute, UINT *second)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (directory_name == nullptr)
        return FX_PTR_ERROR;
    CFxVolume &volume = *fx_volume(media_ptr);
    FxResolved where;
    UINT status = CFxPath::Resolve(volume, directory_name, where);
    if (status == FX_INVALID_PATH)
        return FX_NOT_FOUND;
    if (status != FX_SUCCESS)
        return status;
    if (where.name[0] == 0)
        return FX_NOT_FOUND;   // the root has no entry
    // The entry is looked up in the parent, since that is where attributes, size and time are
    // held. Its kind is not tested, so a file's name is answered too and the attributes tell the
    // two apart.
    CFxDirectory dir(volume, where.parent);
    FxDirEntry entry;
    status = dir.Find(where.name, entry);
    if (status != FX_SUCCESS)
        return status;
    report(entry, attributes, size, year, month, day, hour, minute, second);
    return FX_SUCCESS;
}

// Here directory_name is an output buffer, not a name to look up: the directory walked is the one
// the thread's path stands on.
UINT fx_directory_first_full_entry_find(FX_MEDIA *media_ptr, CHAR *directory_name,
                                        UINT *attributes, ULONG *size, UINT *year, UINT *month,
                                        UINT *day, UINT *hour, UINT *minute, UINT *second)
{
    return walk(media_ptr, true, directory_name, attributes, size, year, month, day, hour, minute,
                second);
}

// Goes on from the position stored in the path. After a path is newly set that position is zero,
// so this then starts at the first entry.
UINT fx_directory_next_full_entry_find(FX_MEDIA *media_ptr, CHAR *directory_name,
                                       UINT *attributes, ULONG *size, UINT *year, UINT *month,
                                       UINT *day, UINT *hour, UINT *minute, UINT *second)
{
    return walk(media_ptr, false, directory_name, attributes, size, year, month, day, hour, minute,
                second);
}

UINT fx_directory_default_set(FX_MEDIA *media_ptr, CHAR *new_path_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    CFxVolume &volume = *fx_volume(media_ptr);
    // Works on a copy, so a path that does not resolve leaves the default as it was.
    FX_LOCAL_PATH candidate = volume.DefaultPath();
    // The default path is taken relative to itself, not to a local path.
    FX_LOCAL_PATH *saved = volume.ThreadLocalPath();
    volume.SetThreadLocalPath(nullptr);
    // A null name selects the root directory.
    UINT status = set_path(volume, &candidate, new_path_name ? new_path_name : const_cast<CHAR *>("\\"));
    // Put back before the status is tested, so the thread keeps its local path on failure as well.
    volume.SetThreadLocalPath(saved);
    if (status == FX_SUCCESS)
        volume.DefaultPath() = candidate;
    return status;
}

// Hands out a pointer to the media's own string, not a copy: a later fx_directory_default_set
// changes the text behind it.
UINT fx_directory_default_get(FX_MEDIA *media_ptr, CHAR **return_path_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (return_path_name == nullptr)
        return FX_PTR_ERROR;
    *return_path_name = fx_volume(media_ptr)->DefaultPath().fx_path_string;
    return FX_SUCCESS;
}

UINT fx_directory_local_path_set(FX_MEDIA *media_ptr, FX_LOCAL_PATH *local_path_ptr,
                                 CHAR *new_path_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (local_path_ptr == nullptr || new_path_name == nullptr)
        return FX_PTR_ERROR;
    CFxVolume &volume = *fx_volume(media_ptr);
    // Resolved into a local structure first, so on failure both the caller's structure and the
    // thread's path stay unchanged.
    FX_LOCAL_PATH candidate;
    std::memset(&candidate, 0, sizeof(candidate));
    UINT status = set_path(volume, &candidate, new_path_name);
    if (status != FX_SUCCESS)
        return status;
    *local_path_ptr = candidate;
    volume.SetThreadLocalPath(local_path_ptr);
    return FX_SUCCESS;
}

// A thread without a local path gets a null pointer together with FX_SUCCESS, so callers must test
// the pointer too.
UINT fx_directory_local_path_get(FX_MEDIA *media_ptr, CHAR **return_path_name)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (return_path_name == nullptr)
        return FX_PTR_ERROR;
    FX_LOCAL_PATH *path = fx_volume(media_ptr)->ThreadLocalPath();
    *return_path_name = path ? path->fx_path_string : nullptr;
    return FX_SUCCESS;
}

// Puts a structure filled earlier by fx_directory_local_path_set back in force without resolving
// its name again; its directory cluster and search position are used as stored.
UINT fx_directory_local_path_restore(FX_MEDIA *media_ptr, FX_LOCAL_PATH *local_path_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (local_path_ptr == nullptr)
        return FX_PTR_ERROR;
    if (local_path_ptr->fx_path_id != FX_MEDIA_ID || local_path_ptr->fx_path_media_ptr != media_ptr)
        return FX_INVALID_PATH;   // never set on this media
    fx_volume(media_ptr)->SetThreadLocalPath(local_path_ptr);
    return FX_SUCCESS;
}

// Leaves the structure itself untouched, with its id and media pointer, so it can be given to
// fx_directory_local_path_restore later.
UINT fx_directory_local_path_clear(FX_MEDIA *media_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    fx_volume(media_ptr)->SetThreadLocalPath(nullptr);
    return FX_SUCCESS;
}
