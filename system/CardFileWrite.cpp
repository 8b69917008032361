#include "system/CardFileWrite.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "system/CardMount.h"

namespace {

// The words of the kinds, in the order of R7CardWork.
const char* const kWorkWords[] = {"NEW", "PART", "TMP", "GET", "NEXT"};

CHAR* fx_name(const char* name) { return const_cast<CHAR*>(name); }

// The attributes (and size) of the entry `name`, file or folder; false when
// there is none.
bool entry_attributes(FX_MEDIA* media, const char* name, UINT* attributes, ULONG* size = nullptr);

bool suffixed(const char* name, const char* suffix, char* out, unsigned long size)
{
    const int n = snprintf(out, size, "%s%s", name, suffix);
    return n > 0 && static_cast<unsigned long>(n) < size;
}

// A working file of the firmware's own goes whatever its attributes: a
// read-only one is made writable first.
UINT remove_own(FX_MEDIA* media, const char* name)
{
    UINT status = fx_file_delete(media, fx_name(name));
    if (status == FX_WRITE_PROTECT && fx_file_attributes_set(media, fx_name(name), FX_ARCHIVE) == FX_SUCCESS)
        status = fx_file_delete(media, fx_name(name));
    return status;
}

// The same for a working file that takes its name: the file it becomes is
// written again later, so it is not left read-only.
UINT rename_own(FX_MEDIA* media, const char* from, const char* to)
{
    UINT attributes = 0;
    if (fx_file_attributes_read(media, fx_name(from), &attributes) == FX_SUCCESS && (attributes & FX_READ_ONLY))
        fx_file_attributes_set(media, fx_name(from), attributes & ~static_cast<UINT>(FX_READ_ONLY));
    return fx_file_rename(media, fx_name(from), fx_name(to));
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

// True when the pieces fit in the free clusters and those the delete of the
// file `name` gives back, as the file system would allocate them.  On a card
// that needs a check that is only its clean clusters (none where one of
// them is not).
bool fits_in_place(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count)
{
    ULONG size = 0;
    if (!r7_card_entry_size(media, name, &size))
        return false;
    ULONG freed = 0;
    if (fx_file_delete_frees(media, fx_name(name), &freed) != FX_SUCCESS)
        // A read-only file is made writable before it goes: as much.
        freed = r7_card_use(media).freesWholeChains ? r7_card_clusters(media, size) : 0;
    const unsigned long long room = static_cast<unsigned long long>(media->fx_media_available_clusters);
    return r7_card_clusters(media, total_length(pieces, count)) <= room + freed;
}

// A card whose damage is not all known takes no write of the firmware's.
bool takes_no_write(const FX_MEDIA* media) { return !r7_card_use(media).takesWrites; }

// The previous file goes first and its room serves the new one; the bytes
// take the name only once whole.  The working name's entry is made while the
// previous file is still there: a directory without room for it, or (with
// `onlyWhereItFits`) clusters too few once it is made, leave the previous
// file as it was.
UINT write_old_first(FX_MEDIA* media, const char* name, const char* partial, const R7CardPiece* pieces, int count,
                     bool onlyWhereItFits)
{
    remove_own(media, partial);  // one a power cut left behind
    UINT status = fx_file_create(media, fx_name(partial));
    if (status != FX_SUCCESS)
        return status;
    if (onlyWhereItFits && !fits_in_place(media, name, pieces, count)) {
        fx_file_delete(media, fx_name(partial));
        return FX_NO_MORE_SPACE;
    }
    const UINT gone = remove_own(media, name);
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

// The bytes go to the working name first; the previous file goes only once
// they are whole on the card, and a rename that fails then keeps the whole
// working file (the next start gives it the name).
UINT write_new_first(FX_MEDIA* media, const char* name, const char* working, const R7CardPiece* pieces, int count)
{
    UINT status = create_and_write(media, working, pieces, count);
    if (status != FX_SUCCESS)
        return status;
    status = fx_media_flush(media);
    const UINT gone = status == FX_SUCCESS ? remove_own(media, name) : status;
    if (gone == FX_SUCCESS || gone == FX_NOT_FOUND)
        return fx_file_rename(media, fx_name(working), fx_name(name));
    remove_own(media, working);
    return gone;
}

bool ends_with(const std::string& name, const char* suffix)
{
    const size_t n = strlen(suffix);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

}  // namespace

bool r7_card_entry_size(FX_MEDIA* media, const char* name, ULONG* size)
{
    UINT attributes = 0;
    return entry_attributes(media, name, &attributes, size);
}

namespace {

bool entry_attributes(FX_MEDIA* media, const char* name, UINT* attributes, ULONG* size)
{
    UINT year, month, day, hour, minute, second;
    ULONG ignored = 0;
    return fx_directory_information_get(media, fx_name(name), attributes, size ? size : &ignored, &year, &month,
                                        &day, &hour, &minute, &second) == FX_SUCCESS;
}

}  // namespace

UINT r7_card_remove_own(FX_MEDIA* media, const char* name)
{
    if (media == nullptr || name == nullptr)
        return FX_PTR_ERROR;
    return takes_no_write(media) ? UINT(FX_FILE_CORRUPT) : remove_own(media, name);
}

void r7_card_own_files_check(FX_MEDIA* media, const char* const* names, std::vector<std::string>* blocked)
{
    if (media == nullptr || takes_no_write(media))
        return;
    std::vector<std::string> folders;
    for (const char* const* n = names; n && *n; ++n) {
        const char* separator = strchr(*n, '\\');
        // A file in a folder: a file that holds the folder's name keeps
        // every one of them off the card.
        const std::string entry = separator ? std::string(*n, size_t(separator - *n)) : std::string(*n);
        bool seen = false;
        for (const std::string& f : folders)
            seen = seen || strcasecmp(f.c_str(), entry.c_str()) == 0;
        if (seen)
            continue;
        UINT attributes = 0;
        if (!entry_attributes(media, entry.c_str(), &attributes))
            continue;
        if (separator) {
            folders.push_back(entry);
            if (!(attributes & FX_DIRECTORY))
                blocked->push_back(entry);
        } else if (attributes & FX_DIRECTORY) {
            blocked->push_back(entry);  // a folder holds the file's name
        } else if (attributes & FX_READ_ONLY) {
            fx_file_attributes_set(media, fx_name(*n), attributes & ~static_cast<UINT>(FX_READ_ONLY));
        }
    }
    fx_media_flush(media);
}

bool r7_card_work_name(const char* name, R7CardWork kind, char* out, unsigned long size)
{
    char suffix[8];
    snprintf(suffix, sizeof suffix, "..%s", kWorkWords[kind]);
    return suffixed(name, suffix, out, size);
}

bool r7_card_working_name(const char* name, char* out, unsigned long size)
{
    return r7_card_work_name(name, R7_WORK_WHOLE, out, size);
}

bool r7_card_finish_kept(FX_MEDIA* media, const char* name)
{
    char working[FX_MAX_LONG_NAME_LEN];
    if (media == nullptr || name == nullptr || takes_no_write(media) ||
        !r7_card_working_name(name, working, sizeof working) || r7_card_entry_size(media, name, nullptr) ||
        !r7_card_entry_size(media, working, nullptr))
        return false;
    const bool done = rename_own(media, working, name) == FX_SUCCESS;
    if (done)
        fx_media_flush(media);
    return done;
}

UINT r7_card_put_in_place(FX_MEDIA* media, const char* from, const char* name)
{
    if (media == nullptr || from == nullptr || name == nullptr)
        return FX_PTR_ERROR;
    if (takes_no_write(media))
        return FX_FILE_CORRUPT;
    UINT status;
    if (!r7_card_entry_size(media, name, nullptr)) {
        status = rename_own(media, from, name);
        fx_media_flush(media);
        return status;
    }
    char working[FX_MAX_LONG_NAME_LEN];
    if (!r7_card_working_name(name, working, sizeof working))
        return FX_INVALID_NAME;
    remove_own(media, working);  // one a power cut left behind
    status = rename_own(media, from, working);
    if (status == FX_SUCCESS)
        status = fx_media_flush(media);
    if (status != FX_SUCCESS)
        return status;
    // Whole under the working name: the old bytes may go.
    status = fx_file_delete(media, fx_name(name));
    if (status != FX_SUCCESS) {
        fx_file_rename(media, fx_name(working), fx_name(from));
        fx_media_flush(media);
        return status;
    }
    fx_media_flush(media);
    // A rename that fails now keeps the whole working file: the next start
    // gives it the name.
    status = fx_file_rename(media, fx_name(working), fx_name(name));
    fx_media_flush(media);
    return status;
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
    if (!r7_card_work_name(name, R7_WORK_WHOLE, working, sizeof working) ||
        !r7_card_work_name(name, R7_WORK_PARTIAL, partial, sizeof partial))
        return FX_INVALID_NAME;
    const R7CardUse use = r7_card_use(media);
    // Refused before anything is begun (the previous file stays as it is).
    if (!use.takesWrites || !use.takesNewData)
        return FX_FILE_CORRUPT;
    r7_card_finish_kept(media, name);
    // On a card that needs a check a delete may give back nothing: the
    // previous file is kept until the new one is whole, and where there is
    // no room for both, its clean clusters serve (fits_in_place).
    keepPrevious = keepPrevious || !use.freesWholeChains;
    UINT status;
    if (!keepPrevious || !r7_card_entry_size(media, name, nullptr)) {
        remove_own(media, working);  // never to be taken for a whole file
        status = write_old_first(media, name, partial, pieces, count, false);
        // Something that is no working file holds the "..PART" name (a
        // folder of that name): the bytes go the "..NEW" way.
        if (status == FX_ALREADY_CREATED)
            status = write_new_first(media, name, working, pieces, count);
    } else {
        remove_own(media, working);  // ones a power cut left behind
        remove_own(media, partial);
        status = write_new_first(media, name, working, pieces, count);
        if (status == FX_ALREADY_CREATED) {
            // Something that is no working file holds the name (a folder
            // of that name): the bytes go the "..PART" way.
            status = write_old_first(media, name, partial, pieces, count, false);
        } else if (status == FX_NO_MORE_SPACE && fits_in_place(media, name, pieces, count)) {
            // No room for both: the new file takes the old one's place.
            status = write_old_first(media, name, partial, pieces, count, true);
        }
    }
    fx_media_flush(media);
    return status;
}

namespace {

// What the sweep does with one entry of a folder.
enum Act { ACT_NONE, ACT_DELETE, ACT_WHOLE, ACT_WAITING };

// Whether `name` is the firmware's own working file, what to do with it and
// the name it stands for.  `folder` is "" for the root.
Act classify(const std::string& folder, const std::string& name, const char* const* legacy, std::string* target)
{
    const size_t dots = name.rfind("..");
    if (dots != std::string::npos && dots > 0) {
        const std::string word = name.substr(dots + 2);
        *target = name.substr(0, dots);
        for (int kind = 0; kind < int(sizeof kWorkWords / sizeof kWorkWords[0]); ++kind) {
            if (strcasecmp(word.c_str(), kWorkWords[kind]) != 0)
                continue;
            switch (kind) {
            case R7_WORK_WHOLE: return ACT_WHOLE;
            case R7_WORK_WAITING: return ACT_WAITING;
            default: return ACT_DELETE;
            }
        }
    }
    // Earlier firmware's: one dot, for its fixed names only.
    static const char* const kLegacyWords[] = {".PART", ".NEW"};
    for (const char* word : kLegacyWords) {
        if (!ends_with(name, word))
            continue;
        std::string stood = name.substr(0, name.size() - strlen(word));
        // The schedule's whole copy was itself written the ".PART" way.
        std::string base = stood;
        if (word == kLegacyWords[0] && ends_with(base, ".NEW"))
            base = base.substr(0, base.size() - 4);
        const std::string path = folder.empty() ? base : folder + "\\" + base;
        for (const char* const* l = legacy; l && *l; ++l) {
            if (strcasecmp(*l, path.c_str()) == 0) {
                *target = stood;
                return word == kLegacyWords[0] ? ACT_DELETE : ACT_WHOLE;
            }
        }
    }
    return ACT_NONE;
}

// Whether `name` is an earlier firmware's whole copy (".NEW") of one of the
// names in `joined`, whose owner joins it with the file beside it.
bool joined_copy(const std::string& folder, const std::string& name, const char* const* joined)
{
    if (!ends_with(name, ".NEW") || ends_with(name, "..NEW"))
        return false;
    const std::string base = name.substr(0, name.size() - 4);
    const std::string path = folder.empty() ? base : folder + "\\" + base;
    for (const char* const* j = joined; j && *j; ++j)
        if (strcasecmp(*j, path.c_str()) == 0)
            return true;
    return false;
}

// One folder ("" the root) put right; `folders` gets the root's folders.
int recover_folder(FX_MEDIA* media, const std::string& folder, const char* const* legacy,
                   std::vector<std::string>* partial, std::vector<std::string>* folders,
                   const char* const* joined)
{
    FX_LOCAL_PATH path;
    memset(&path, 0, sizeof path);
    if (!folder.empty()) {
        const std::string where = "\\" + folder;
        if (fx_directory_local_path_set(media, &path, fx_name(where.c_str())) != FX_SUCCESS) {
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
        else if ((attributes & FX_DIRECTORY) && folders && strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0)
            folders->emplace_back(entry);
        status = fx_directory_next_full_entry_find(media, entry, &attributes, &size, &year, &month, &day, &hour,
                                                   &minute, &second);
    }
    int changed = 0;
    // What may be partial first (a whole copy written the ".PART" way ends
    // in both), then the whole ones.
    for (const Act pass : {ACT_DELETE, ACT_WHOLE, ACT_WAITING}) {
        for (const std::string& name : names) {
            std::string target;
            if (classify(folder, name, legacy, &target) != pass || target.empty())
                continue;
            UINT done = FX_NOT_FOUND;
            if (pass == ACT_DELETE) {
                done = remove_own(media, name.c_str());
                if (done == FX_SUCCESS && partial && folder.empty() && ends_with(name, "PART"))
                    partial->push_back(target);
            } else if (pass == ACT_WAITING) {
                // Content that waited for its file: the file is free at the
                // start, so the new content takes its place; a file deleted
                // or renamed since took its waiting content with it.
                if (r7_card_entry_size(media, target.c_str(), nullptr))
                    done = r7_card_put_in_place(media, name.c_str(), target.c_str());
                else
                    done = remove_own(media, name.c_str());
            } else if (!r7_card_entry_size(media, target.c_str(), nullptr)) {
                done = rename_own(media, name.c_str(), target.c_str());
            } else if (joined_copy(folder, name, joined)) {
                continue;  // its owner's to join, or to keep while it cannot
            } else {
                done = remove_own(media, name.c_str());
            }
            if (done == FX_SUCCESS)
                ++changed;
        }
    }
    if (changed)
        fx_media_flush(media);
    fx_directory_local_path_clear(media);
    return changed;
}

}  // namespace

int r7_card_recover(FX_MEDIA* media, const char* const* legacy, std::vector<std::string>* partial,
                    const char* const* joined, bool fat)
{
    if (media == nullptr || takes_no_write(media))
        return 0;
    // Clusters a cut left linked that no entry names (and a chain past its
    // file's size) are freed first, over the whole card.
    if (fat)
        fx_media_lost_clusters_free(media, nullptr);
    std::vector<std::string> folders;
    int changed = recover_folder(media, "", legacy, partial, &folders, joined);
    for (const std::string& folder : folders)
        changed += recover_folder(media, folder, legacy, nullptr, nullptr, joined);
    return changed;
}
