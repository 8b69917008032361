// Whole-file writes to the SD card: a file written through here is on the
// card whole or not at all.  A write that meets a full card (or fails in any
// other way) leaves neither an empty nor a partial file behind, nor a working
// file.  A power cut at any step leaves the old file whole, the new file
// whole, or a working file whose name tells the next start what it holds
// (r7_card_recover_folder puts things right before anything reads them).
#ifndef SYSTEM_CARDFILEWRITE_H
#define SYSTEM_CARDFILEWRITE_H

#include <string>
#include <vector>

#include "fx_api.h"

// Writes `length` bytes as the card file `name` (as the file system resolves
// it for the calling thread), replacing a file of that name, and flushes the
// media.  The bytes never carry `name` before they are all on the card.
//   keepPrevious false: a previous file is deleted first, so that its room
//     serves the new one; the bytes go to the partial working name (the name
//     with ".PART" added) and take the name once whole.  After a failure the
//     name has no file at all.
//   keepPrevious true: the bytes go to the working name (the name with ".NEW"
//     added) that replaces the previous file only once it is whole; after a
//     failure the previous file, where there was one, stays as it was.  On a
//     card with no room for both, a new file that fits in the free clusters
//     and the clusters of the previous one takes its place (the previous one
//     is deleted first and the bytes go the ".PART" way, whose entry is made
//     before); a larger one, or one whose working name finds no room in the
//     directory, is refused and the previous one stays.  Without a previous
//     file the bytes go the ".PART" way too, so that a ".NEW" without its
//     name beside it is always whole.
// Each step reaches the card before the next begins (the working file is
// whole there before the previous file goes), so that a power cut leaves
// the states r7_card_recover_folder knows.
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

// The working name that r7_card_write_whole(..., true) writes a whole file
// through (the name with ".NEW" added).  False when it does not fit `size`
// characters.
bool r7_card_working_name(const char* name, char* out, unsigned long size);

// Clusters of the card that `bytes` take as the file system allocates them.
ULONG r7_card_clusters(FX_MEDIA* media, unsigned long long bytes);

// What a power cut left in one folder of the card ("" the root, else a
// folder of the root), put right; the thread's own folder is the root
// afterwards.  For every working file:
//   NAME.NEW without NAME: the new file was whole before the old one went:
//     it takes the name.  NAME.NEW beside NAME: the old file is whole, the
//     working one may not be: it is deleted.  (Only where NAME has an
//     extension, as every name the writer replaces has: another file that
//     merely ends in ".NEW" is left alone.)
//   NAME.PART: may be partial: deleted; its NAME (when in the root) goes
//     into `partial` so that the caller writes mirrored files afresh.
//   With `contentFolder`: a NAME.TMP beside NAME.R7M is the new content of a
//     message that was on screen and stays; any other ".TMP" is a send or
//     download cut short and is deleted.
// The number of entries changed.
int r7_card_recover_folder(FX_MEDIA* media, const char* folder, bool contentFolder,
                           std::vector<std::string>* partial);

#endif
