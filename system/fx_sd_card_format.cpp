// The controller's own SD card format: fixed FAT16 layouts for 512 MB and
// 2 GB cards, and the restore of a damaged card's master boot record and
// partition boot sector from templates kept compressed in the firmware.
#include <cstring>

#include <zlib.h>

#include "system/CardMount.h"
#include "system/fx_sd_card_driver.h"
#include "common/cpu/mon_calls.h"

// Master boot record of the 512 MB default card (one FAT16 partition at
// sector 233 of 1,002,263 sectors), zlib-compressed.
const UCHAR fx_sd_card_master_boot_record_512[31] = {
    0x78, 0x9C, 0x63, 0x60, 0x18, 0x05, 0x43, 0x18, 0x30, 0xEB, 0x32, 0xB0, 0x71, 0xBC, 0x78, 0xF4,
    0x12, 0xC8, 0x14, 0xF7, 0xE6, 0x27, 0x59, 0x7B, 0xE8, 0x2A, 0x00, 0xC9, 0x60, 0x04, 0x62};

// Partition boot sector of the 512 MB default card, zlib-compressed.
const UCHAR fx_sd_card_partition_boot_sector_512[66] = {
    0x78, 0x5E, 0x7B, 0x6D, 0x33, 0x41, 0x01, 0x0A, 0x18, 0x98, 0x14, 0x18, 0x19, 0x98, 0x80, 0x90,
    0xE1, 0x47, 0x35, 0x83, 0x3D, 0x83, 0x00, 0xC3, 0x4B, 0x06, 0x06, 0x06, 0x71, 0x6F, 0x7E, 0x86,
    0x06, 0x06, 0xCD, 0x95, 0xB6, 0x06, 0x7F, 0xFC, 0xFC, 0x15, 0xFC, 0x1C, 0x7D, 0x5D, 0x41, 0x4A,
    0xDD, 0x1C, 0x43, 0x0C, 0xCD, 0x40, 0x5A, 0x46, 0xC1, 0x90, 0x06, 0xA1, 0xAB, 0x00, 0xDD, 0x85,
    0x0D, 0xB5};

namespace
{
const ULONG SECTOR = 512;
const ULONG BOOT_SECTOR_512 = 233;

// Stores the value low byte first, as FAT boot sectors require, whatever the processor's own byte
// order. Going byte by byte also allows odd offsets such as 11, 17 and 19. Bits above 16 are
// dropped.
void put16(UCHAR *p, ULONG v)
{
    p[0] = (UCHAR)v;
    p[1] = (UCHAR)(v >> 8);
}

void put32(UCHAR *p, ULONG v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Rounds up, so a partly used sector or cluster is counted whole: 62,638 bytes at 512 each give
// 123 sectors. The divisor must not be 0.
ULONG ceil_div(ULONG a, ULONG b) { return (a + b - 1) / b; }

// Fills the driver fields of the media and calls the driver entry directly. The status is preset
// to FX_IO_ERROR, so a driver that returns without setting it counts as failed.
UINT request(FX_MEDIA *media, UINT what, ULONG sector, ULONG count, UCHAR *buffer)
{
    media->fx_media_driver_request = what;
    media->fx_media_driver_logical_sector = sector;
    media->fx_media_driver_sectors = count;
    media->fx_media_driver_buffer = buffer;
    media->fx_media_driver_sector_type = FX_UNKNOWN_SECTOR;
    media->fx_media_driver_status = FX_IO_ERROR;
    media->fx_media_driver_entry(media);
    return media->fx_media_driver_status;
}

// Writes `count` zeroed sectors from `sector` on; the first one starts with
// `head` (length `headLength`).
UINT clear_sectors(FX_MEDIA *media, UCHAR *memory, ULONG chunk, ULONG sector, ULONG count,
                   const UCHAR *head, ULONG headLength)
{
    // The chunk must be at least 1, or the loop would make no progress. The formatter ensures this
    // by refusing work memory smaller than one sector.
    while (count > 0)
    {
        ULONG n = count < chunk ? count : chunk;
        memset(memory, 0, n * SECTOR);
        if (headLength)
            memcpy(memory, head, headLength);
        // The head belongs to the first sector of the area alone. Later passes clear the buffer
        // again and write plain zeros.
        headLength = 0;
        if (request(media, FX_DRIVER_WRITE, sector, n, memory) != FX_SUCCESS)
            return FX_IO_ERROR;
        sector += n;
        count -= n;
    }
    return FX_SUCCESS;
}

// One stored sector inflated and written at an absolute sector.
UINT restore_sector(SD_CARD *card, const UCHAR *stored, ULONG storedLength, ULONG sector,
                    const char *inflateError, const char *writeError)
{
    UCHAR data[SECTOR];
    uLongf length = sizeof data;
    // The length goes in as the buffer's capacity and comes back as the inflated size. A result
    // shorter than a full sector is refused, so nothing is written from it.
    if (uncompress(data, &length, stored, storedLength) != Z_OK || length != SECTOR)
    {
        mon_printf("%s", inflateError);
        return 1;
    }
    // Remembers whether the mutex was really taken, so that it is given back only after a
    // successful get. Without kernel objects no get is tried.
    bool locked = card->kernel_objects && tx_mutex_get(&card->logic_mutex, 100) == TX_SUCCESS;
    UINT r = sd_card_write_sector(card, sector, 1, data);
    if (locked)
        tx_mutex_put(&card->logic_mutex);
    if (r != 0)
    {
        mon_printf("%s", writeError);
        return 1;
    }
    return 0;
}

// Writes the master boot record to sector 0 and, if that worked, the partition boot sector to
// sector 233. SD_FLAG_BOOT_WRITE is up during both writes and is lowered on success and failure
// alike. Returns 0 or 1.
UINT restore_boot_sectors(SD_CARD *card)
{
    mon_printf("\r!! WRITING DEFAULT MASTER BOOT RECORD -- 512MB CARD !!\r\n");
    card->flags |= SD_FLAG_BOOT_WRITE;
    UINT r = restore_sector(card, fx_sd_card_master_boot_record_512,
                            sizeof fx_sd_card_master_boot_record_512, 0,
                            "uncompression of Master Boot Record failed: sd_card_format()\r\n",
                            "write of Master Boot Record failed: sd_card_format()\r\n");
    if (r == 0)
    {
        mon_printf("\r!! WRITING DEFAULT PARTITION BOOT SECTOR -- 512MB CARD !!\r\n");
        r = restore_sector(card, fx_sd_card_partition_boot_sector_512,
                           sizeof fx_sd_card_partition_boot_sector_512, BOOT_SECTOR_512,
                           "uncompression of Partition Boot Sector failed: sd_card_format()\r\n",
                           "write of Partition Boot Sector failed: sd_card_format()\r\n");
    }
    card->flags &= ~SD_FLAG_BOOT_WRITE;
    if (r == 0)
        mon_printf("\r\n!! BOOT SECTORS RESTORED -- PLEASE reset THEN EXECUTE A format -f0 or "
                   "format -f1 !!\r\n");
    return r;
}

// Gathers the format call's arguments so that the three format modes share one path. The label
// takes 11 characters and a terminator. The brace initialisers below depend on the field order,
// with heads before sectorsPerTrack.
struct FormatParameters
{
    char volume[12];
    UINT fats, entries, hidden;
    ULONG total;
    UINT bytesPerSector, sectorsPerCluster, heads, sectorsPerTrack;
};
}  // namespace

// Formats with the open volume's own layout and reduces the detailed result codes to 0 or 1.
UINT sd_card_format(SD_CARD *card) { return sd_new_card_format(card, 0) == 0 ? 0 : 1; }

// Mode 0 reuses the current layout, 1 and 2 apply the fixed layouts, and 0xFF restores the boot
// sectors. Results are 0 for success, 10 for a wrong card size, 11 for a failed format and 12 for
// an unknown mode; otherwise it is the status of the close or the mount.
UINT sd_new_card_format(SD_CARD *card, UINT mode)
{
    // Handled before the media check, because the restore writes through the card alone and needs
    // no open volume.
    if (mode == 0xFF)
        return restore_boot_sectors(card);
    if (mode > 2)
    {
        mon_printf("\r\n!! NO FORMAT -- UNSUPPORTED FORMAT MODE !!\r\n");
        return 12;
    }
    FX_MEDIA *media = card->media;
    if (media == nullptr)
        return FX_MEDIA_NOT_OPEN;
    ULONG total = media->fx_media_total_sectors;
    ULONG hidden = media->fx_media_hidden_sectors;
    // Decimal megabytes, computed in 64 bits because 8,388,608 sectors of 512 bytes already exceed
    // 32 bits. For the 512 MB layout, (1,002,263 - 233) * 512 / 1,000,000 gives 513. A total not
    // above the hidden count gives 0 instead of wrapping.
    ULONG estimate = (ULONG)(((uint64_t)(total > hidden ? total - hidden : 0) *
                              media->fx_media_bytes_per_sector) / 1000000);
    // Whole thousands of megabytes: 513 gives 0 and 2057 gives 2. Class 0 therefore covers
    // everything below 1000, and class 2 covers 2000 to 2999.
    ULONG size = estimate / 1000;

    FormatParameters p;
    memset(&p, 0, sizeof p);
    if (mode == 0)
    {
        if (size != 0 && size != 2)
        {
            mon_printf("\n\n NO FORMAT -- UNSUPPORTED SD Card Size: approx %d MByte card\r\n",
                       (int)estimate);
            return 10;
        }
        mon_printf("\n\n FORMATTING Estimated Card Size: %d MByte card\r\n", (int)estimate);
        // The open volume's own layout; label and geometry from its boot sector.
        UCHAR boot[SECTOR];
        // Zeroed first, so the label is empty and the geometry 0 when the mutex is not obtained
        // and the sector is not read.
        memset(boot, 0, sizeof boot);
        if (card->kernel_objects && tx_mutex_get(&card->logic_mutex, 100) == TX_SUCCESS)
        {
            sd_card_read_sector(card, card->partition_start, 1, boot);
            tx_mutex_put(&card->logic_mutex);
        }
        // The label sits at offset 43 without a terminator; the twelfth byte of the field, cleared
        // above, supplies it.
        memcpy(p.volume, boot + 43, 11);
        p.fats = media->fx_media_number_of_FATs;
        // A directory entry takes 32 bytes, so 32 root sectors of 512 bytes hold 512 entries.
        p.entries = media->fx_media_root_sectors * media->fx_media_bytes_per_sector / 32;
        p.hidden = hidden;
        p.total = total;
        p.bytesPerSector = media->fx_media_bytes_per_sector;
        p.sectorsPerCluster = media->fx_media_sectors_per_cluster;
        p.sectorsPerTrack = boot[24] | (boot[25] << 8);
        p.heads = boot[26] | (boot[27] << 8);
    }
    else
    {
        // Each fixed layout fits one size class: mode 1 needs class 0 and mode 2 needs class 2.
        if (size != (mode == 1 ? 0u : 2u))
        {
            mon_printf("\n\n NO FORMAT -- INCOMPATIBLE SD Card Size: approx %d MByte card\r\n",
                       (int)estimate);
            return 10;
        }
        if (mode == 1)
        {
            mon_printf("\r!! WRITING DEFAULT FAT16 FORMAT -- 512MB CARD !!\r\n");
            p = FormatParameters{"DEF 512M", 2, 512, 233, 1002263, 512, 32, 16, 63};
        }
        else
        {
            mon_printf("\r!! WRITING DEFAULT FAT16 FORMAT -- 2GB CARD !!\r\n");
            // 64 sectors per cluster keep this card within FAT16: about 62,787 clusters. With 32
            // there would be about 125,560, above the limit of 65,524 that the formatter checks.
            p = FormatParameters{"DEF 2G  ", 2, 512, 243, 4018957, 512, 64, 64, 63};
        }
    }

    // Name, buffer and size are saved before the close, since the format and the new mount both
    // work with them.
    CHAR *name = media->fx_media_name;
    UCHAR *memory = media->fx_media_memory_buffer;
    ULONG memorySize = media->fx_media_memory_size;
    UINT status = fx_media_close(media);
    if (status != FX_SUCCESS)
    {
        mon_printf(" NO FORMAT -- fx_media_close failed:0x%02X sd_card_format()\r\n", status);
        return status;
    }
    // The state is 2 just while the format call runs and becomes 1 whatever its outcome.
    sd_format_state = 2;
    UINT formatStatus = sd_qor_version_fx_media_format(
        media, _fx_sd_card_driver, card, memory, memorySize, p.volume, p.fats, p.entries, p.hidden,
        p.total, p.bytesPerSector, p.sectorsPerCluster, p.heads, p.sectorsPerTrack);
    sd_format_state = 1;
    UINT result = 0;
    if (formatStatus != FX_SUCCESS)
    {
        mon_printf("fx_media_format failed:0x%02X sd_card_format()\r\n", formatStatus);
        result = 11;
    }
    // Mounted as at the start: a card the format left as it was is repaired
    // (or kept as one that needs a check) again.
    status = r7_card_mount(media, name, _fx_sd_card_driver, card, memory, memorySize);
    if (status != FX_SUCCESS)
    {
        if (!card->window_refused)  // a refused window has said so
            mon_printf("fx_media_open failed:0x%02X sd_card_format()\r\n", status);
        // A mount error replaces the 11 of a failed format, and success is reported only when both
        // steps worked.
        result = status;
    }
    if (result == 0)
        mon_printf("\n\n SUCCESSFUL RE-FORMAT! \r\n");
    else
        mon_printf("\n\n RE-FORMAT NOT SUCCESSFUL! \r\n");
    return result;
}

// Builds the boot sector in the work memory, writes it, then clears the FATs and the root
// directory through the driver. Sector numbers count from the boot sector as 0, followed by the
// FATs and then the root directory. The data area is left untouched. Once INIT has succeeded,
// every exit passes through UNINIT.
UINT sd_qor_version_fx_media_format(FX_MEDIA *media, FX_MEDIA_DRIVER driver, VOID *driver_info,
                                    UCHAR *memory, UINT memory_size, CHAR *volume_name,
                                    UINT number_of_fats, UINT directory_entries,
                                    UINT hidden_sectors, ULONG total_sectors,
                                    UINT bytes_per_sector, UINT sectors_per_cluster, UINT heads,
                                    UINT sectors_per_track)
{
    // Checked before the driver is called, so a refusal changes neither media nor card. Later
    // divisions rely on the nonzero cluster size, and the chunk size on at least one sector of
    // memory.
    if (bytes_per_sector != SECTOR || sectors_per_cluster == 0 || number_of_fats == 0 ||
        memory == nullptr || memory_size < SECTOR || total_sectors < 2)
        return FX_IO_ERROR;
    media->fx_media_driver_entry = driver;
    media->fx_media_driver_info = driver_info;
    media->fx_media_memory_buffer = memory;
    media->fx_media_memory_size = memory_size;
    if (request(media, FX_DRIVER_INIT, 0, 0, nullptr) != FX_SUCCESS)
        return FX_IO_ERROR;

    UCHAR *boot = memory;
    memset(boot, 0, bytes_per_sector);
    boot[0] = 0xEB;
    boot[1] = 0x34;
    boot[2] = 0x90;
    memcpy(boot + 3, "QOR     ", 8);
    put16(boot + 11, bytes_per_sector);
    put16(boot + 24, sectors_per_track);
    put16(boot + 26, heads);
    // The media descriptor; the first byte of each FAT repeats the same 0xF8.
    boot[21] = 0xF8;

    ULONG rootSectors = ceil_div(directory_entries * 32, bytes_per_sector);
    // Clusters that would fit if the FATs took no room, after one boot sector and the root
    // directory. The 512 MB layout gives (1,002,262 - 32) / 32 = 31,319.
    ULONG n0 = ((total_sectors - 1) > rootSectors ? (total_sectors - 1) - rootSectors : 0) /
               sectors_per_cluster;
    bool fat12 = true;
    // A FAT12 entry takes one and a half bytes, rounded up for an odd count: 5 clusters need 5 + 2
    // + 1 = 8 bytes.
    ULONG fatBytes = n0 + n0 / 2 + (n0 & 1);
    ULONG fatSectors = ceil_div(fatBytes, bytes_per_sector);
    ULONG n = n0 - ceil_div(fatSectors * number_of_fats, sectors_per_cluster);
    // FAT12 is tried first, and more than 4085 clusters switch to two-byte entries. For the 512 MB
    // layout the FAT becomes 123 sectors; two copies take 246 sectors, or 8 clusters, leaving
    // 31,311.
    if (n > 0xFF5)
    {
        fat12 = false;
        fatSectors = ceil_div(2 * n0, bytes_per_sector);
        n = n0 - ceil_div(fatSectors * number_of_fats, sectors_per_cluster);
        if (n > 0xFFF4)
        {
            mon_printf("\r!! FAT32 DETECTED - THIS FORMATTING NOT CURRENTLY SUPPORTED !!\r\n");
            mon_printf("\r\tPlease Run a   format -f1 (512M DEFAULT) or\r\n");
            mon_printf("\r\t               format -f2 (2G DEFAULT) \r\n");
            request(media, FX_DRIVER_UNINIT, 0, 0, nullptr);
            return FX_IO_ERROR;
        }
    }
    put16(boot + 22, fatSectors);
    boot[38] = 0x29;
    put32(boot + 39, 1);
    // A count too large for the 16-bit field goes to the 32-bit field at offset 32. The field not
    // used stays 0 from the clearing above, which tells a reader to look at the other.
    if (total_sectors < 0xFFFF)
        put16(boot + 19, total_sectors);
    else
        put32(boot + 32, total_sectors);
    put16(boot + 14, 1);
    boot[13] = (UCHAR)sectors_per_cluster;
    boot[16] = (UCHAR)number_of_fats;
    put32(boot + 28, hidden_sectors);
    put16(boot + 17, directory_entries);
    // The label is padded with spaces and has no terminator: "DEF 512M" is followed by three
    // spaces. A null name leaves it blank.
    memset(boot + 43, ' ', 11);
    for (int i = 0; i < 11 && volume_name && volume_name[i]; ++i)
        boot[43 + i] = (UCHAR)volume_name[i];
    memcpy(boot + 54, "FAT16   ", 8);
    boot[bytes_per_sector - 2] = 0x55;
    boot[bytes_per_sector - 1] = 0xAA;
    // Must come before the clearing below, which reuses the same memory and overwrites the boot
    // sector image.
    if (request(media, FX_DRIVER_BOOT_WRITE, 0, 1, boot) != FX_SUCCESS)
    {
        request(media, FX_DRIVER_UNINIT, 0, 0, nullptr);
        return FX_IO_ERROR;
    }

    ULONG chunk = memory_size / bytes_per_sector;
    // The first two FAT entries are reserved: 3 bytes in FAT12, 4 in FAT16. The zeros after them
    // mark all clusters free.
    const UCHAR head12[3] = {0xF8, 0xFF, 0xFF};
    const UCHAR head16[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    mon_printf("\n\n *** CLEARING FAT SECTORS *** \r\n");
    UINT status = FX_SUCCESS;
    // With 123 sectors per FAT, the copies start at sectors 1 and 124 and the root directory at
    // 247. The first failed copy ends the loop.
    for (UINT f = 0; f < number_of_fats && status == FX_SUCCESS; ++f)
        status = clear_sectors(media, memory, chunk, 1 + f * fatSectors, fatSectors,
                               fat12 ? head12 : head16, fat12 ? 3 : 4);
    if (status == FX_SUCCESS)
    {
        mon_printf("\n\n *** CLEARING ROOT DIRECTORY *** \r\n");
        status = clear_sectors(media, memory, chunk, 1 + number_of_fats * fatSectors, rootSectors,
                               nullptr, 0);
    }
    if (status != FX_SUCCESS)
    {
        request(media, FX_DRIVER_UNINIT, 0, 0, nullptr);
        return FX_IO_ERROR;
    }
    return request(media, FX_DRIVER_UNINIT, 0, 0, nullptr);
}
