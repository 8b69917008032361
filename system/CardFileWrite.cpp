#include "system/CardFileWrite.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const char kWholeSuffix[] = ".NEW";
const char kPartialSuffix[] = ".PART";

CHAR* fx_name(const char* name) { return const_cast<CHAR*>(name); }

bool suffixed(const char* name, const char* suffix, char* out, unsigned long size)
{
    const int n = snprintf(out, size, "%s%s", name, suffix);
    return n > 0 && static_cast<unsigned long>(n) < size;
}

// Writes the pieces into the empty file `name`; the file is removed again
// when the bytes do not all go in.
UINT write_into(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count)
{
    FX_FILE file;
    memset(&file, 0, sizeof file);
    UINT status = fx_file_open(media, &file, fx_name(name), FX_OPEN_FOR_WRITE);
    if (status == FX_SUCCESS) {
        UINT written = FX_SUCCESS;
        for (int i = 0; i < count && written == FX_SUCCESS; ++i)
            if (pieces[i].length)
                written = fx_file_write(&file, const_cast<void*>(pieces[i].data), pieces[i].length);
        const UINT closed = fx_file_close(&file);
        status = written != FX_SUCCESS ? written : closed;
    }
    if (status != FX_SUCCESS)
        fx_file_delete(media, fx_name(name));
    return status;
}

// Creates `name` and writes the pieces into it; a file this made is removed
// again when the bytes do not all go in.
UINT create_and_write(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count)
{
    const UINT status = fx_file_create(media, fx_name(name));
    return status != FX_SUCCESS ? status : write_into(media, name, pieces, count);
}

unsigned long long total_length(const R7CardPiece* pieces, int count)
{
    unsigned long long length = 0;
    for (int i = 0; i < count; ++i)
        length += pieces[i].length;
    return length;
}

// True when the pieces fit in the free clusters and those the file `name`
// holds now, as the file system would allocate them.
bool fits_in_place(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count)
{
    ULONG size = 0;
    if (!r7_card_entry_size(media, name, &size))
        return false;
    const unsigned long long room =
        static_cast<unsigned long long>(media->fx_media_available_clusters) + r7_card_clusters(media, size);
    return r7_card_clusters(media, total_length(pieces, count)) <= room;
}

// The previous file goes first and its room serves the new one; the bytes
// take the name only once whole.  The working name's entry is made while the
// previous file is still there: a directory without room for it, or (with
// `onlyWhereItFits`) clusters too few once it is made, leave the previous
// file as it was.
UINT write_old_first(FX_MEDIA* media, const char* name, const char* partial, const R7CardPiece* pieces, int count,
                     bool onlyWhereItFits)
{
    fx_file_delete(media, fx_name(partial));  // one a power cut left behind
    UINT status = fx_file_create(media, fx_name(partial));
    if (status != FX_SUCCESS)
        return status;
    if (onlyWhereItFits && !fits_in_place(media, name, pieces, count)) {
        fx_file_delete(media, fx_name(partial));
        return FX_NO_MORE_SPACE;
    }
    const UINT gone = fx_file_delete(media, fx_name(name));
    if (gone != FX_SUCCESS && gone != FX_NOT_FOUND) {
        fx_file_delete(media, fx_name(partial));
        return gone;
    }
    status = write_into(media, partial, pieces, count);
    // Whole on the card before it takes the name.
    if (status == FX_SUCCESS && (status = fx_media_flush(media)) == FX_SUCCESS)
        status = fx_file_rename(media, fx_name(partial), fx_name(name));
    if (status != FX_SUCCESS)
        fx_file_delete(media, fx_name(partial));
    return status;
}

bool ends_with(const std::string& name, const char* suffix)
{
    const size_t n = strlen(suffix);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// Whether the folder holds `name` (any case, as the file system compares).
bool holds(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

}  // namespace

bool r7_card_entry_size(FX_MEDIA* media, const char* name, ULONG* size)
{
    UINT attributes, year, month, day, hour, minute, second;
    ULONG ignored = 0;
    return fx_directory_information_get(media, fx_name(name), &attributes, size ? size : &ignored, &year, &month,
                                        &day, &hour, &minute, &second) == FX_SUCCESS;
}

bool r7_card_working_name(const char* name, char* out, unsigned long size)
{
    return suffixed(name, kWholeSuffix, out, size);
}

ULONG r7_card_clusters(FX_MEDIA* media, unsigned long long bytes)
{
    const unsigned long long cluster =
        static_cast<unsigned long long>(media->fx_media_bytes_per_sector) * media->fx_media_sectors_per_cluster;
    if (cluster == 0)
        return bytes ? 0xFFFFFFFFUL : 0;
    const unsigned long long clusters = (bytes + cluster - 1) / cluster;
    return clusters > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : static_cast<ULONG>(clusters);
}

UINT r7_card_write_whole(FX_MEDIA* media, const char* name, const void* data, ULONG length, bool keepPrevious)
{
    const R7CardPiece whole = {data, length};
    return r7_card_write_pieces(media, name, &whole, 1, keepPrevious);
}

UINT r7_card_write_pieces(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count,
                          bool keepPrevious)
{
    if (media == nullptr || name == nullptr || (pieces == nullptr && count != 0))
        return FX_PTR_ERROR;
    for (int i = 0; i < count; ++i)
        if (pieces[i].data == nullptr && pieces[i].length != 0)
            return FX_PTR_ERROR;
    char working[FX_MAX_LONG_NAME_LEN];
    char partial[FX_MAX_LONG_NAME_LEN];
    if (!suffixed(name, kWholeSuffix, working, sizeof working) ||
        !suffixed(name, kPartialSuffix, partial, sizeof partial))
        return FX_INVALID_NAME;
    UINT status;
    if (!keepPrevious || !r7_card_entry_size(media, name, nullptr)) {
        fx_file_delete(media, fx_name(working));  // never to be taken for a whole file
        status = write_old_first(media, name, partial, pieces, count, false);
    } else {
        fx_file_delete(media, fx_name(working));  // ones a power cut left behind
        fx_file_delete(media, fx_name(partial));
        status = create_and_write(media, working, pieces, count);
        if (status == FX_NO_MORE_SPACE && fits_in_place(media, name, pieces, count)) {
            // No room for both: the new file takes the old one's place.
            status = write_old_first(media, name, partial, pieces, count, true);
        } else if (status == FX_SUCCESS) {
            // The working file is whole on the card before the previous one
            // goes (not known to be: the previous one stays).
            status = fx_media_flush(media);
            const UINT gone = status == FX_SUCCESS ? fx_file_delete(media, fx_name(name)) : status;
            if (gone == FX_SUCCESS || gone == FX_NOT_FOUND) {
                // A rename that fails now keeps the whole working file: the
                // next start gives it the name.
                status = fx_file_rename(media, fx_name(working), fx_name(name));
            } else {
                status = gone;
                fx_file_delete(media, fx_name(working));
            }
        }
    }
    fx_media_flush(media);
    return status;
}

int r7_card_recover_folder(FX_MEDIA* media, const char* folder, bool contentFolder,
                           std::vector<std::string>* partial)
{
    if (media == nullptr || folder == nullptr)
        return 0;
    FX_LOCAL_PATH path;
    memset(&path, 0, sizeof path);
    if (*folder) {
        char where[FX_MAX_LONG_NAME_LEN];
        snprintf(where, sizeof where, "\\%s", folder);
        if (fx_directory_local_path_set(media, &path, where) != FX_SUCCESS) {
            fx_directory_local_path_clear(media);
            return 0;
        }
    } else {
        fx_directory_local_path_clear(media);
    }
    // The names first, then the changes: the folder is not walked while it
    // changes.
    std::vector<std::string> names;
    char entry[FX_MAX_LONG_NAME_LEN];
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size;
    UINT status = fx_directory_first_full_entry_find(media, entry, &attributes, &size, &year, &month, &day, &hour,
                                                     &minute, &second);
    while (status == FX_SUCCESS) {
        if (!(attributes & (FX_DIRECTORY | FX_VOLUME)))
            names.emplace_back(entry);
        status = fx_directory_next_full_entry_find(media, entry, &attributes, &size, &year, &month, &day, &hour,
                                                   &minute, &second);
    }
    int changed = 0;
    // Partial files first: a ".NEW" written the ".PART" way ends in both.
    for (const std::string& name : names) {
        if (!ends_with(name, kPartialSuffix))
            continue;
        if (fx_file_delete(media, fx_name(name.c_str())) == FX_SUCCESS) {
            ++changed;
            if (partial && !*folder)
                partial->push_back(name.substr(0, name.size() - strlen(kPartialSuffix)));
        }
    }
    for (const std::string& name : names) {
        if (!ends_with(name, kWholeSuffix))
            continue;
        const std::string target = name.substr(0, name.size() - strlen(kWholeSuffix));
        // Only the writer's own: the name it replaces has an extension.
        if (target.find('.') == std::string::npos)
            continue;
        const bool beside = r7_card_entry_size(media, target.c_str(), nullptr);
        const UINT done = beside ? fx_file_delete(media, fx_name(name.c_str()))
                                 : fx_file_rename(media, fx_name(name.c_str()), fx_name(target.c_str()));
        if (done == FX_SUCCESS)
            ++changed;
    }
    if (contentFolder) {
        for (const std::string& name : names) {
            if (!ends_with(name, ".TMP"))
                continue;
            const std::string message = name.substr(0, name.size() - 4) + ".R7M";
            if (!holds(names, message) && fx_file_delete(media, fx_name(name.c_str())) == FX_SUCCESS)
                ++changed;
        }
    }
    if (changed)
        fx_media_flush(media);
    fx_directory_local_path_clear(media);
    return changed;
}
