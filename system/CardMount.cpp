#include "system/CardMount.h"

#include "common/cpu/mon_calls.h"
#include "tx_api.h"

R7CardUse r7_card_use(const FX_MEDIA* media)
{
    switch (media->fx_media_card_state) {
    case FX_CARD_SOUND:
        return {true, true, true};
    case FX_CARD_NEEDS_CHECK:
        // Every finding is known and marked: new data takes none of them.
        return {false, false, true};
    case FX_CARD_LOCKED:
    case FX_CARD_UNREPAIRED:
    default:
        // Damage not all known: no cluster is safe to take or to give back.
        return {false, false, false};
    }
}

namespace {

void say_state(const FX_MEDIA* media, UINT repaired)
{
    switch (media->fx_media_card_state) {
    case FX_CARD_SOUND:
        return;
    case FX_CARD_NEEDS_CHECK:
        mon_printf("SD card needs a check: damaged chains or folders found; nothing was freed\r\n");
        return;
    case FX_CARD_LOCKED:
        mon_printf("SD card needs a check: its folders could not all be read; nothing is written to it until "
                   "the next start\r\n");
        return;
    default:
        mon_printf("SD card needs a check: its repair did not run to its end (0x%02X%s); nothing is written to "
                   "it until the next start\r\n",
                   repaired, repaired == FX_ACCESS_ERROR ? ", a file was open" : "");
        return;
    }
}

} // namespace

UINT r7_card_mount(FX_MEDIA* media, CHAR* name, FX_MEDIA_DRIVER driver, VOID* driverInfo, VOID* memory,
                   ULONG memorySize)
{
    // No thread preempts this one between the open and the repair's hold of
    // the media: one that runs while this one waits on the card finds the
    // media not open yet, or waits for the repair.
    TX_THREAD* self = tx_thread_identify();
    UINT threshold = 0;
    const bool raised = self != nullptr && tx_thread_preemption_change(self, 0, &threshold) == TX_SUCCESS;
    const UINT opened = fx_media_open(media, name, driver, driverInfo, memory, memorySize);
    // It reads the whole FAT and every folder: the watchdog is fed as it goes.
    const UINT repaired =
        opened == FX_SUCCESS ? fx_media_lost_clusters_free(media, nullptr, [] { mon_watchdog(); }) : opened;
    if (raised)
        tx_thread_preemption_change(self, threshold, &threshold);
    if (opened == FX_SUCCESS)
        say_state(media, repaired);
    return opened;
}
