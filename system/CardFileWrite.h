// Whole-file writes to the SD card: a file written through here is on the
// card whole or not at all.  A write that meets a full card (or fails in any
// other way) leaves neither an empty nor a partial file behind, nor a working
// file.
#ifndef SYSTEM_CARDFILEWRITE_H
#define SYSTEM_CARDFILEWRITE_H

#include "fx_api.h"

// Writes `length` bytes as the card file `name` (as the file system resolves
// it for the calling thread), replacing a file of that name, and flushes the
// media.
//   keepPrevious false: a previous file is deleted first, so that its room
//     serves the new one; after a failure the name has no file at all.
//   keepPrevious true: the bytes go to a working file (the name with ".NEW"
//     added) that replaces the previous file only once it is whole; after a
//     failure the previous file, where there was one, stays as it was.  On a
//     card with no room for both, a new file no larger than the previous one
//     takes its place (the previous one is deleted first, and its room is
//     enough); a larger one is refused and the previous one stays.
// FX_SUCCESS, or the file system's status of the step that failed.
UINT r7_card_write_whole(FX_MEDIA* media, const char* name, const void* data, ULONG length, bool keepPrevious);

// One run of bytes of a file written in pieces.
struct R7CardPiece {
    const void* data;
    ULONG length;
};

// As r7_card_write_whole, for a file whose bytes are the pieces in order.
UINT r7_card_write_pieces(FX_MEDIA* media, const char* name, const R7CardPiece* pieces, int count,
                          bool keepPrevious);

// True when the card has an entry `name`; its size in `size` (may be null).
bool r7_card_entry_size(FX_MEDIA* media, const char* name, ULONG* size);

// The working name that r7_card_write_whole(..., true) writes through.
// False when it does not fit `size` characters.
bool r7_card_working_name(const char* name, char* out, unsigned long size);

#endif
