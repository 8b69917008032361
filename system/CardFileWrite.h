// Whole-file writes to the SD card: a file written through here is on the
// card whole or not at all.  A write that meets a full card (or fails in any
// other way) leaves neither an empty nor a partial file behind, nor a working
// file.  A power cut at any step leaves the old file whole, the new file
// whole, or a working file whose name tells the next start what it holds
// (r7_card_recover puts things right before anything reads them).
//
// The firmware's own working files are named by the file they stand for, two
// dots and a word ("SYSTEM.XML..NEW", "FACE0\RED.BIN..PART"): a name that
// comes from outside never holds "..", so no file a client sent is taken for
// one, and working files of different names or kinds never share a name.
// A card whose damage is not all known (its repair cut short or not run,
// R7CardUse::takesWrites false) takes no write from any function here:
// each is refused as the file system refuses on such a card
// (FX_FILE_CORRUPT, r7_card_recover 0) before anything changes.
#ifndef SYSTEM_CARDFILEWRITE_H
#define SYSTEM_CARDFILEWRITE_H

#include <string>
#include <vector>

#include "fx_api.h"

// The kinds of working file, by the word after the two dots.
enum R7CardWork {
    R7_WORK_WHOLE,     // "..NEW": written whole beside the file it replaces
    R7_WORK_PARTIAL,   // "..PART": may be partial (the old file went first)
    R7_WORK_SEND,      // "..TMP": a control-protocol send being received
    R7_WORK_DOWNLOAD,  // "..GET": a content download being fetched
    R7_WORK_WAITING,   // "..NEXT": whole, waiting to replace its file
};

// The working name of kind `kind` for `name` (a folder part stays in front).
// False when it does not fit `size` characters.
bool r7_card_work_name(const char* name, R7CardWork kind, char* out, unsigned long size);

// Writes `length` bytes as the card file `name` (as the file system resolves
// it for the calling thread), replacing a file of that name, and flushes the
// media.  The bytes never carry `name` before they are all on the card.
//   keepPrevious false: a previous file is deleted first, so that its room
//     serves the new one; the bytes go to the partial working name
//     ("..PART") and take the name once whole.  After a failure the name has
//     no file at all.
//   keepPrevious true: the bytes go to the working name ("..NEW") that
//     replaces the previous file only once it is whole; after a failure the
//     previous file, where there was one, stays as it was.  On a
//     card with no room for both, a new file that fits in the free clusters
//     and the clusters of the previous one takes its place (the previous one
//     is deleted first and the bytes go the "..PART" way, whose entry is made
//     before); a larger one, or one whose working name finds no room in the
//     directory, is refused and the previous one stays.  Without a previous
//     file the bytes go the "..PART" way too, so that a "..NEW" without its
//     name beside it is always whole.  Where the working name cannot be
//     made (something that is not a working file holds it) the bytes go the
//     "..PART" way as well, and where "..PART" is held so, the "..NEW" way.
// On a card that needs a check every write keeps the previous file until
// the new one is whole; where there is no room for both, the previous
// file's clusters count as room only as far as its delete gives them back
// (fx_file_delete_frees: clean clusters only).
// A read-only previous file is made writable before it goes.
// A whole "..NEW" that a refused rename kept for the next start (its name
// missing) takes the name first, so that the write finds it as the previous
// file.
// Each step reaches the card before the next begins (the working file is
// whole there before the previous file goes), so that a power cut leaves
// the states r7_card_recover knows.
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

// Deletes a card file of the firmware's own (`name`), made writable first
// when it is read-only.  FX_SUCCESS, or the file system's status.
UINT r7_card_remove_own(FX_MEDIA* media, const char* name);

// The firmware's own card files (`names`: "NAME" or "FOLDER\NAME",
// null-terminated) made fit to be written: a read-only one is made writable.
// What holds a name the firmware cannot write through goes into `blocked`:
// a folder where a file belongs, a file where a folder belongs (each name
// once).
void r7_card_own_files_check(FX_MEDIA* media, const char* const* names, std::vector<std::string>* blocked);

// The working name that r7_card_write_whole(..., true) writes a whole file
// through ("..NEW").  False when it does not fit `size` characters.
bool r7_card_working_name(const char* name, char* out, unsigned long size);

// `name` missing and its whole "..NEW" there (a rename refused after the
// old file went): the working file takes the name.  True when it did.
bool r7_card_finish_kept(FX_MEDIA* media, const char* name);

// The whole file `from` (in the same folder) takes the place of `name`:
// renamed where there is no file `name`, else through the working name
// ("..NEW") that the next start finishes, so that a power cut at any step
// leaves `name` with its old bytes or its new ones, never neither.  After a
// failure `from` and `name` are as they were.  FX_SUCCESS, or the file
// system's status of the step that failed.
UINT r7_card_put_in_place(FX_MEDIA* media, const char* from, const char* name);

// Clusters of the card that `bytes` take as the file system allocates them.
ULONG r7_card_clusters(FX_MEDIA* media, unsigned long long bytes);

// What a power cut left on the card, put right: first (unless `fat` is
// false: the caller repaired the FAT already) the clusters no entry reaches,
// over the whole card; then the root and every folder of the root
// (the firmware writes no deeper); the thread's own folder is the root
// afterwards.  Only the firmware's own working files are touched (a
// read-only one is made writable first):
//   NAME..PART, NAME..TMP, NAME..GET: may be partial: deleted; a "..PART"'s
//     NAME (when in the root) goes into `partial` so that the caller writes
//     mirrored files afresh.
//   NAME..NEW without NAME: the new file was whole before the old one went:
//     it takes the name.  NAME..NEW beside NAME: the old file is whole, the
//     working one may not be: deleted.
//   NAME..NEXT: whole content that waited for its file to be free (a
//     message on screen when it came): it replaces NAME; without NAME
//     (deleted or renamed since) it is deleted.
// A card written by earlier firmware named its working files by one dot
// ("SYSTEM.XML.NEW"); those are put right the same way for the names in
// `legacy` ("FOLDER\NAME" or a root name, null-terminated list), the
// fixed names that firmware wrote so; any other name that merely ends in
// ".NEW", ".PART" or ".TMP" is a file like any other and stays.
// An earlier firmware's whole copy of a name in `joined` (null-terminated,
// may be null) beside its file stays: its owner joins the two (the event
// log and its "LOG.XML.NEW").
// The number of entries changed.
int r7_card_recover(FX_MEDIA* media, const char* const* legacy, std::vector<std::string>* partial,
                    const char* const* joined = nullptr, bool fat = true);

#endif
