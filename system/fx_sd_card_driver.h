// SD card media driver of the FAT file system: brings the card up behind the
// board's SD logic, moves 512-byte sectors by DMA (reads) and programmed I/O
// (writes), keeps a write-back cache of the FAT and root-directory sectors and
// feeds the logic's read-ahead along the cluster chain.  Also the controller's
// own card format and the console's low-level card commands.
#ifndef SYSTEM_FX_SD_CARD_DRIVER_H
#define SYSTEM_FX_SD_CARD_DRIVER_H

#include "fx_api.h"
#include "tx_api.h"

#define SD_CARD_MAGIC_INIT    0x53445256UL  // "SDRV": initialised
#define SD_CARD_MAGIC_UNINIT  0x53445255UL  // "SDRU": uninitialised

// Card record flags.
#define SD_FLAG_READ_AHEAD_UNTRUSTED 0x01
#define SD_FLAG_BOOT_WRITE           0x02
#define SD_FLAG_CHAIN_END_QUEUED     0x08

// Driver cache slot states.
#define SD_SLOT_NOT_LOADED 0x01
#define SD_SLOT_DIRTY      0x02

#define SD_FAT_UNSUPPORTED 0
#define SD_FAT16           1
#define SD_FAT32           2

#define SD_DRIVER_REVISION 8

// The card record: the driver information handed to the media.
struct SD_CARD
{
    ULONG magic;
    UCHAR flags;
    UCHAR fat_type;
    UCHAR driver_revision;
    UCHAR rca[2];                 // high byte first
    ULONG cid[4];                 // most significant word first
    ULONG csd[4];
    ULONG logic_revision;
    ULONG partition_start;
    ULONG partition_size;
    ULONG sectors_written;        // of the current write
    ULONG last_sector_read;
    ULONG logic_cache_hits;
    ULONG logic_cache_misses;
    UCHAR *cache_data;
    UCHAR *cache_state;
    ULONG cache_first_sector;     // absolute
    ULONG cache_last_sector;
    ULONG next_read_ahead_sector;
    ULONG read_hits;
    ULONG read_misses;
    ULONG write_hits;
    ULONG write_misses;
    FX_MEDIA *media;
    TX_MUTEX logic_mutex;         // "SD Logic Mutex"
    TX_EVENT_FLAGS_GROUP events;  // "SD EVENT_FLAGS": 0x1 DMA done, 0x2 DMA error
    ULONG fat_sectors;            // sectors of one FAT (chain look-ups stay in the first)
    UCHAR kernel_objects;         // mutex and event group exist
    UCHAR window_refused;         // the last initialisation refused the FAT window (tried again: the same)
};

// 1 normally, 2 while a format runs (writes and flushes bypass the cache).
extern ULONG sd_format_state;

// Media driver entry.
VOID _fx_sd_card_driver(FX_MEDIA *media);

UINT sd_card_init(SD_CARD *card);
UINT sd_card_read_sector(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer);
UINT sd_card_write_sector(SD_CARD *card, ULONG sector, ULONG count, UCHAR *buffer);
UINT sd_card_send_cmd(ULONG word, ULONG argument);
ULONG sd_card_get_card_status(SD_CARD *card);
UINT sd_card_is_card_ready(SD_CARD *card);
int sd_card_is_card_present();
UINT sd_card_does_logic_support_sd_card();
ULONG sd_card_get_logic_revision();
VOID sd_card_reset_logic(SD_CARD *card);
VOID sd_card_rx_isr(SD_CARD *card);
UCHAR sd_card_get_vender_id(SD_CARD *card);
UINT sd_card_cache_create(SD_CARD *card);

// The board's heap (26 MB; the system manager's heap statistics count
// against it too), and what of it the driver's FAT window must leave the
// rest of the firmware (about 10 MB after the start, with room for what
// content and transfers take while it runs): the window takes at most the
// difference, 12 MB.  A card whose window would take more is not used.
#define SD_BOARD_HEAP_BYTES       (26UL * 1024 * 1024)
#define SD_FIRMWARE_RESERVE_BYTES (14UL * 1024 * 1024)

// The driver's FAT window over a card's partition: the sectors from the
// first FAT's through the first root-folder sectors, one 512-byte slot and
// one state byte each, taken from the heap for the whole run.
struct SD_WINDOW
{
    UCHAR fat_type;              // SD_FAT16 or SD_FAT32; SD_FAT_UNSUPPORTED: none
    const char *unsupported;     // the console's reason when none: "Unsupported FAT"
    ULONG first_sector;          // absolute
    ULONG last_sector;
    ULONG fat_sectors;           // of one FAT
    ULONG cluster_bytes;
    unsigned long long heap_bytes;
};

// The window of the partition starting at `partition_start` whose boot
// sector is `boot`: a card's own record, and r7sim's look at an image.
SD_WINDOW sd_card_window(const UCHAR *boot, ULONG partition_start);
// Whether the window leaves the firmware its reserve of the board's heap;
// when not, `reason` (at least 160 bytes) says so in one line, without an
// end of line: "SD card not used: FAT window of 14.6 MB (2 KB clusters) ...".
bool sd_card_window_fits(const SD_WINDOW &window, char *reason, unsigned long size);
UINT sd_card_cache_flush(SD_CARD *card);

// Console routines.
VOID sd_debug_prompt_dump_registers(SD_CARD *card);
VOID sd_debug_prompt_read_sector(SD_CARD *card, ULONG sector);
VOID sd_debug_prompt_write_sector(SD_CARD *card, ULONG sector, ULONG value, UINT fill);
VOID sd_debug_prompt_write_protect(SD_CARD *card);
VOID sd_debug_prompt_write_unprotect(SD_CARD *card);
VOID sd_debug_prompt_send_cmd(SD_CARD *card, ULONG word, ULONG argument);

// Default format (see fx_sd_card_format.cpp).
UINT sd_card_format(SD_CARD *card);
UINT sd_new_card_format(SD_CARD *card, UINT mode);
UINT sd_qor_version_fx_media_format(FX_MEDIA *media, FX_MEDIA_DRIVER driver, VOID *driver_info,
                                    UCHAR *memory, UINT memory_size, CHAR *volume_name,
                                    UINT number_of_fats, UINT directory_entries,
                                    UINT hidden_sectors, ULONG total_sectors,
                                    UINT bytes_per_sector, UINT sectors_per_cluster, UINT heads,
                                    UINT sectors_per_track);

#endif
