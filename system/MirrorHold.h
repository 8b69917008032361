// What the flash file system holds over the card: a flash copy of a file
// the start may take from the card (the device key, the identity) that is
// newer than the card's copy, because the card could not take it (a card
// locked or left for a check, write-protected, full, a write or a delete
// that failed, or no card in).  While the hold lasts, the card copy it names
// is never read over the flash copy; any other card copy (another card, a
// card copied whole, a file a person put on the card) is judged as if no
// hold were there, and taking it ends the hold.
//
// A hold names the copy it outranks by the card's identification register
// (CID: every card its own; the volume serial is the same on every card the
// controller formats) and that copy's size and time.  Holds live in one
// small flash file of their own, "MIRROR.HLD", so that no mirrored file (the
// firmware image is megabytes) is written again to set or clear one, and
// each keeps its flags.
#ifndef SYSTEM_MIRRORHOLD_H
#define SYSTEM_MIRRORHOLD_H

#include <cstdint>

#include "fx_api.h"

// Two copies are equal when their sizes are and their times lie within this
// many seconds of each other.
const int32_t kR7MirrorToleranceSeconds = 15;

// A card copy of a file as the mirror compares it.
struct R7CardCopy
{
    bool cardKnown; // cid holds the card's register (false: the card was out)
    ULONG cid[4];
    bool present; // the card holds a copy
    ULONG size;
    int32_t time; // its time, GMT seconds
};

// True when the start may take `name` (the flash file's name, exactly)
// from the card (a hold is kept only for such a file: the others are always
// written from flash).
bool r7_mirror_read_back(const char* name);

// Flash's copy of `name` is newer than `outranked`: the hold is recorded
// (replacing one that names another copy).  False when flash cannot take it.
bool r7_mirror_hold(const char* name, const R7CardCopy& outranked);

// True when the flash file system has room for a new file of `size` bytes
// and, beside it, for the hold of `name` over `outranked` (nothing more
// where that very hold is recorded), and for flash's present copy of `name`
// to be stored again, so that a hold that cannot be recorded after all can
// leave flash as it was.
bool r7_mirror_hold_fits(const char* name, const R7CardCopy& outranked, unsigned long size);

// True when a hold of `name` is recorded and `copy` is the copy it outranks:
// the same card (any card for a hold made while the card was out), a copy
// present on both or on neither, of the same size and a time within the
// mirror's tolerance.
bool r7_mirror_holds_over(const char* name, const R7CardCopy& copy);

// True when a hold of `name` is recorded.
bool r7_mirror_held(const char* name);

// A hold file written by a firmware before holds ended in place, holding
// two holds, is written anew so that either can end without room (the
// mirror asks at every look at the card, the first after a start with the
// most room of the run; a no-op once written).  False where flash refused.
bool r7_mirror_holds_in_place();

// True when the hold of `name`, if one is recorded, can end without room in
// flash: it is the only one (the file goes), or the hold file is modifiable
// in place (r7_mirror_holds_in_place).  False, said once a run for the name,
// where flash refused to make it so.
bool r7_mirror_hold_endable(const char* name);

// The hold of `name` ends (the card took the flash copy, or the flash copy
// gave way to a card copy): its line is cleared in place (the last hold's
// file goes).  False, said once a run for the name, where flash refused to
// record the end: the hold stays, and for the rest of the run flash's copy
// is the one in force (r7_mirror_end_refused).
bool r7_mirror_hold_end(const char* name);

// True when this run's last end of the hold of `name` was refused, and no
// hold of it recorded or ended since.
bool r7_mirror_end_refused(const char* name);

// True when a hold of `name` is recorded and flash did not refuse its end
// in this run (the hold then names a copy the card no longer holds).
bool r7_mirror_hold_stands(const char* name);

#endif
