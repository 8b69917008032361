#include "system/CardFileWrite.h"

#include <cstdio>
#include <cstring>

namespace {

CHAR* fx_name(const char* name) { return const_cast<CHAR*>(name); }

// Creates `name` and writes the pieces into it; a file this made is removed
// again when the bytes do not all go in.
UINT create_and_write(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count)
{
    UINT status = fx_file_create(media, fx_name(name));
    if (status != FX_SUCCESS)
        return status;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    status = fx_file_open(media, &file, fx_name(name), FX_OPEN_FOR_WRITE);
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

// True when the pieces are no larger than the file `name` now on the card,
// so that they go into the room it leaves.
bool fits_in_place(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count)
{
    unsigned long long length = 0;
    for (int i = 0; i < count; ++i)
        length += pieces[i].length;
    ULONG size = 0;
    return r7_card_entry_size(media, name, &size) && length <= size;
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
    const int n = snprintf(out, size, "%s.NEW", name);
    return n > 0 && static_cast<unsigned long>(n) < size;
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
    UINT status;
    if (!keepPrevious) {
        fx_file_delete(media, fx_name(name));
        status = create_and_write(media, name, pieces, count);
    } else {
        char working[FX_MAX_LONG_NAME_LEN];
        if (!r7_card_working_name(name, working, sizeof working))
            return FX_INVALID_NAME;
        fx_file_delete(media, fx_name(working));  // one a power cut left behind
        status = create_and_write(media, working, pieces, count);
        if (status == FX_NO_MORE_SPACE && fits_in_place(media, name, pieces, count)) {
            // No room for both: the new file takes the old one's place.
            fx_file_delete(media, fx_name(name));
            status = create_and_write(media, name, pieces, count);
        } else if (status == FX_SUCCESS) {
            const UINT gone = fx_file_delete(media, fx_name(name));
            status = gone == FX_SUCCESS || gone == FX_NOT_FOUND ? fx_file_rename(media, fx_name(working), fx_name(name))
                                                                : gone;
            if (status != FX_SUCCESS)
                fx_file_delete(media, fx_name(working));
        }
    }
    fx_media_flush(media);
    return status;
}
