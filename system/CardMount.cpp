#include "system/CardMount.h"

#include "common/cpu/mon_calls.h"
#include "system/CBootDots.h"
#include "tx_api.h"

R7CardUse r7_card_use(const FX_MEDIA* media)
{
    // A write-protected card takes no write either, whatever its state: the
    // same rule as a locked card's, so that nothing is begun there, its room
    // counts as none and the lines it refuses are the newest.
    const bool protect = media->fx_media_driver_write_protect != 0;
    switch (media->fx_media_card_state) {
    case FX_CARD_SOUND:
        return {true, true, !protect, !protect};
    case FX_CARD_NEEDS_CHECK:
        // Every finding is known and marked: new data takes none of them,
        // and a delete gives back only the clusters the file system counts
        // clean (fx_file_delete_frees).
        return {false, false, !protect, !protect};
    case FX_CARD_LOCKED:
    case FX_CARD_UNREPAIRED:
    default:
        // Damage not all known: no write is safe, not even an entry's.
        return {false, false, false, false};
    }
}

// How a mount keeps every other thread off the media until its repair ends
// ----------------------------------------------------------------------
// It holds the media's own mutex ("FAT Media Mutex", which every file
// service takes) from the open's first driver request to the repair's end,
// and nothing else: no scheduler lock, so every other thread runs on.
//   - The open makes that mutex before its first driver request and marks
//     the media open only at its end: the mount's driver (below) takes the
//     mutex at that first request, so no thread reaches the open media
//     before the repair ends.  Until the open ends a file service answers
//     FX_MEDIA_NOT_OPEN, as for a card not mounted; from then on it waits
//     for the mutex.  (Should the open make the mutex only later, the mount
//     takes it as soon as the open returns.)
//   - Waits this adds: only file services wait, for the repair's length.
//     The watchdog is fed by the system manager's heartbeat, which touches
//     no card and so runs on (at the start's mount that thread repairs, and
//     the repair feeds the watchdog from its progress calls).  A line of
//     the event log goes to the card's log while the card counts as ready
//     (the console's remount leaves it so until its open has failed): a
//     thread that logs meanwhile waits too, holding the log's mutex, and
//     other loggers wait on that.
//     The mutex inherits priority: a thread waiting on the card lends the
//     mount its priority for the wait (the SD worker's test loop, which a
//     person starts from the console, would lend it 0).
//   - Lock order: the media's mutex is the innermost lock (buffer 1, buffer
//     2, "Mirror Mutex", the playlist's, "System File Mutex" and the log's
//     come before it, system/buffs.h).  The mount takes it holding none of
//     them and takes no other lock while it holds it; the console lines are
//     printed after it is given back.
//   - A mount the open refuses: the open deletes the mutex with it; there
//     is nothing to give back.
namespace {

struct Mounting {
    FX_MEDIA* media;
    FX_MEDIA_DRIVER driver;  // the card's own driver
    bool held;               // the media's mutex taken at the first request
};

// Mounts under way (one per card at most); changed with interrupts off.
Mounting s_mounting[4];

Mounting* mounting_of(const FX_MEDIA* media)
{
    for (Mounting& m : s_mounting)
        if (m.media == media)
            return &m;
    return nullptr;
}

Mounting* claim(FX_MEDIA* media, FX_MEDIA_DRIVER driver)
{
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    Mounting* slot = mounting_of(nullptr);
    if (slot != nullptr && mounting_of(media) == nullptr)
        *slot = Mounting{media, driver, false};
    else
        slot = nullptr;
    tx_interrupt_control(posture);
    return slot;
}

void release(Mounting* slot)
{
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    *slot = Mounting{nullptr, nullptr, false};
    tx_interrupt_control(posture);
}

// The driver the open and the repair go through while a mount runs.
void mount_driver(FX_MEDIA* media)
{
    Mounting* m = mounting_of(media);
    if (m == nullptr) {
        media->fx_media_driver_status = FX_IO_ERROR;
        return;
    }
    if (!m->held && media->fx_media_driver_request == FX_DRIVER_INIT)
        m->held = tx_mutex_get(&media->fx_media_protect, TX_NO_WAIT) == TX_SUCCESS;
    m->driver(media);
}

void say_state(const FX_MEDIA* media, UINT repaired)
{
    if (media->fx_media_card_state == FX_CARD_SOUND)
        return;
    // At the start the line would land among the progress dots.
    g_BootDots.Break();
    switch (media->fx_media_card_state) {
    case FX_CARD_NEEDS_CHECK: {
        mon_printf("SD card needs a check: damaged chains or folders found; nothing was freed\r\n");
        // Such a folder stays as it is (the copy that links it whole is
        // what the check needs): new content for it is refused until then.
        const ULONG torn = media->fx_media_card_torn_folders;
        if (torn)
            mon_printf("SD card needs a check: its FAT copies differ on the chain of %lu folder%s; no file "
                       "is added to, deleted from or renamed in %s until a person checks the card with "
                       "tools/check_card.py\r\n",
                       static_cast<unsigned long>(torn), torn == 1 ? "" : "s", torn == 1 ? "it" : "them");
        return;
    }
    case FX_CARD_LOCKED: {
        const FX_CARD_CAUSE cause = media->fx_media_card_cause;
        const char* why = cause == FX_CARD_WALK_CUT_SHORT || cause == FX_CARD_TOO_DEEP
                              ? "its folders could not all be read"
                          : cause == FX_CARD_WRITE_FAILED ? "its repair could not write what it found"
                                                          : "it has more damage than its repair can list";
        mon_printf("SD card needs a check: %s; nothing is written to it until the next start\r\n", why);
        return;
    }
    default:
        mon_printf("SD card needs a check: its repair did not run to its end (0x%02X%s); nothing is written to "
                   "it until the next start\r\n",
                   repaired, repaired == FX_ACCESS_ERROR ? ", a file was open" : "");
        return;
    }
}

ULONG s_uMounts = 0;

} // namespace

ULONG r7_card_mounts() { return s_uMounts; }

UINT r7_card_mount(FX_MEDIA* media, CHAR* name, FX_MEDIA_DRIVER driver, VOID* driverInfo, VOID* memory,
                   ULONG memorySize)
{
    Mounting* slot = claim(media, driver);
    if (slot == nullptr)
        return FX_PTR_ERROR;  // this media is being mounted already
    const UINT opened = fx_media_open(media, name, mount_driver, driverInfo, memory, memorySize);
    if (opened == FX_SUCCESS)
        ++s_uMounts;
    bool held = slot->held;
    if (opened == FX_SUCCESS && !held)
        held = tx_mutex_get(&media->fx_media_protect, TX_WAIT_FOREVER) == TX_SUCCESS;
    // It reads the whole FAT and every folder: the watchdog is fed as it goes.
    const UINT repaired =
        opened == FX_SUCCESS ? fx_media_lost_clusters_free(media, nullptr, [] { mon_watchdog(); }) : opened;
    if (opened == FX_SUCCESS)
        media->fx_media_driver_entry = driver;
    release(slot);
    if (opened == FX_SUCCESS && held)
        tx_mutex_put(&media->fx_media_protect);
    if (opened == FX_SUCCESS)
        say_state(media, repaired);
    return opened;
}
