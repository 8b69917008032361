// The card's mount, and what the state its repair leaves lets the firmware
// do with the card.
//
// Every mount the firmware makes (the start's tries, the console's "open",
// a format's reopen) goes through r7_card_mount: the media is opened and
// the repair (fx_media_lost_clusters_free) walks it before any other thread
// can use it.  A mount whose repair did not run to its end keeps the card
// as one that needs a check, never as a sound one.
#ifndef SYSTEM_CARDMOUNT_H
#define SYSTEM_CARDMOUNT_H

#include "fx_api.h"

// What the firmware may do with the card, from the layer's FX_CARD_STATE
// and its write protection.  A card whose damage is not all known (locked,
// or its repair not run to its end), and a write-protected one, takes no
// write from the firmware's services at all: no entry, FAT value or data
// changes until the next mount (or, for protection, until it is lifted).
// Each writer refuses before it begins, as the file system refuses
// (FX_FILE_CORRUPT), says so once and keeps what it meant to write where it
// has a place for it.  Only a person's explicit choice writes there: the
// console's "open" (a remount with the repair) and "format", a K27 reset
// that formats.
struct R7CardUse {
    bool sound;             // repaired, nothing for a person to check
    bool freesWholeChains;  // every delete gives back its whole chain (else only clean clusters)
    bool takesNewData;      // a cluster may be taken for new data
    bool takesWrites;       // entries, the FAT and data may change at all
};

// The one place the firmware asks the card's state.
R7CardUse r7_card_use(const FX_MEDIA* media);

// Opens `media` over the driver and runs the repair before any other thread
// can use the media: the mount holds the media's own mutex from the open's
// first driver request to the repair's end (how, and what waits meanwhile:
// CardMount.cpp), while every other thread runs on.  Says on the console
// once what a card that needs a check means, and why.  The status of the
// open: the media is open (and usable as its state allows) when it is
// FX_SUCCESS, whatever the repair found; FX_PTR_ERROR while another mount of
// the same media runs.
UINT r7_card_mount(FX_MEDIA* media, CHAR* name, FX_MEDIA_DRIVER driver, VOID* driverInfo, VOID* memory,
                   ULONG memorySize);

// The mounts that opened a media so far: what was learnt of a card's files
// at one mount is learnt again after the next (another card, or the same
// one changed while it was out).
ULONG r7_card_mounts();

#endif
