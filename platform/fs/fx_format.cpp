// The standard media format (FAT12, FAT16 or FAT32 by cluster count) and the
// partition-offset helper that reads a master boot record.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fx_api.h"
#include "fx_internal.h"

namespace
{
// Lays an empty FAT volume onto a media through its driver and, separately, finds where a volume
// starts from the contents of sector 0. For a format, layout_for sizes the FAT for one entry width
// after another until a cluster count fits its width, and the boot sector is built in memory
// before the driver is started. The driver then receives the boot sector, the FAT32 reserved
// sectors, the FAT copies and the root directory, in that order, with one shared status that skips
// the rest after a failure. The media structure only carries the requests and is zeroed once the
// driver is shut down.
const uint32_t kWriteChunk = 64;   // sectors per driver write while clearing

struct FormatLayout
{
    uint32_t bits;
    uint32_t reserved;
    uint32_t rootSectors;
    uint32_t fatSectors;
    uint32_t clusters;
};

// FAT size and cluster count for one entry width: the FAT must describe every
// cluster that the space left after it holds.
bool layout_for(uint32_t bits, uint32_t total, uint32_t bps, uint32_t spc, uint32_t fats,
                uint32_t rootEntries, FormatLayout &out)
{
    out.bits = bits;
    out.reserved = bits == 32 ? 32 : 1;
    // Directory entries take 32 bytes each and the area is rounded up to whole sectors: 224
    // entries at 512 bytes give 14. FAT32 has no fixed area because its root is a cluster chain.
    out.rootSectors = bits == 32 ? 0 : (rootEntries * 32 + bps - 1) / bps;
    // The FAT size and the cluster count depend on each other, so the search starts at one sector
    // and grows until the FAT is large enough. With 2880 sectors of 512 bytes, one sector per
    // cluster, two FATs and 224 root entries, FAT12 first finds 2863 clusters needing 9 sectors;
    // with 9 assumed, 2847 clusters still need 9, and the loop ends.
    uint32_t fatSectors = 1;
    for (int round = 0; round < 64; ++round)
    {
        uint64_t overhead = static_cast<uint64_t>(out.reserved) + out.rootSectors +
                            static_cast<uint64_t>(fats) * fatSectors;
        if (overhead >= total)
            return false;
        uint32_t clusters = static_cast<uint32_t>((total - overhead) / spc);
        // Two extra entries are counted because cluster numbers start at 2. The added byte covers
        // the half byte that the division drops for an odd number of 12-bit entries: 2849 entries
        // take 4273.5 bytes, counted as 4274.
        uint64_t fatBytes = (static_cast<uint64_t>(clusters) + 2) * bits / 8 + (bits == 12 ? 1 : 0);
        uint32_t need = static_cast<uint32_t>((fatBytes + bps - 1) / bps);
        if (need <= fatSectors)
        {
            out.fatSectors = fatSectors;
            out.clusters = clusters;
            return clusters > 0;
        }
        fatSectors = need;
    }
    return false;
}

UINT request(FX_MEDIA *media, UINT what, uint32_t sector, uint32_t count, UCHAR *buffer)
{
    return fx_driver_request(media, what, sector, count, buffer,
                             sector == 0 ? FX_BOOT_SECTOR : FX_UNKNOWN_SECTOR);
}

// Fills a fixed-width field: short text is padded with blanks, long text is cut at width, a null
// text leaves only blanks, and no terminating zero is stored.
void put_text(uint8_t *to, const char *text, size_t width)
{
    std::memset(to, ' ', width);
    for (size_t i = 0; i < width && text && text[i]; ++i)
        to[i] = static_cast<uint8_t>(text[i]);
}
}

UINT _fx_media_format(FX_MEDIA *media_ptr, FX_MEDIA_DRIVER driver, VOID *driver_info_ptr,
                      UCHAR *memory_ptr, UINT memory_size, CHAR *volume_name,
                      UINT number_of_fats, UINT directory_entries, UINT hidden_sectors,
                      ULONG total_sectors, UINT bytes_per_sector, UINT sectors_per_cluster,
                      UINT heads, UINT sectors_per_track)
{
    fx_preemption_point();
    if (media_ptr == nullptr || driver == nullptr)
        return FX_PTR_ERROR;
    if (media_ptr->fx_media_id == FX_MEDIA_ID)
        return FX_ACCESS_ERROR;   // an open media is not formatted under its files
    uint32_t bps = bytes_per_sector, spc = sectors_per_cluster;
    // Clearing the lowest set bit of spc must leave zero, which admits only powers of two. The
    // smallest sector size of 512 also keeps the fixed offsets up to 511 inside the one-sector
    // buffers below.
    if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 || spc > 128 ||
        (spc & (spc - 1)) || number_of_fats == 0 || number_of_fats > 4 || total_sectors == 0)
        return FX_INVALID_OPTION;

    FormatLayout layout;
    // The width follows from the cluster count, never from a caller's choice: below 4085 is FAT12,
    // below 65525 FAT16, the rest FAT32. Each width is laid out afresh because its own FAT size
    // changes the count, and layout.clusters is read only after layout_for has succeeded and set
    // it.
    bool ok = layout_for(12, total_sectors, bps, spc, number_of_fats, directory_entries, layout) &&
              layout.clusters < 4085;
    if (!ok)
        ok = layout_for(16, total_sectors, bps, spc, number_of_fats, directory_entries, layout) &&
             layout.clusters >= 4085 && layout.clusters < 65525;
    if (!ok)
        ok = layout_for(32, total_sectors, bps, spc, number_of_fats, 0, layout) &&
             layout.clusters >= 65525;
    // FAT12 and FAT16 need a root area; with zero entries rootSectors would be 0 and the
    // rootSectors - 1 further down would wrap.
    if (!ok || (layout.bits != 32 && directory_entries == 0))
        return FX_INVALID_OPTION;

    std::memset(media_ptr, 0, sizeof(*media_ptr));
    media_ptr->fx_media_driver_entry = driver;
    media_ptr->fx_media_driver_info = driver_info_ptr;
    media_ptr->fx_media_memory_buffer = memory_ptr;
    media_ptr->fx_media_memory_size = memory_size;
    media_ptr->fx_media_bytes_per_sector = bps;
    media_ptr->fx_media_sectors_per_cluster = spc;
    media_ptr->fx_media_total_sectors = total_sectors;
    media_ptr->fx_media_hidden_sectors = hidden_sectors;

    uint16_t date, time;
    fx_system_now(date, time);
    uint32_t serial = (static_cast<uint32_t>(date) << 16) | time;

    std::vector<UCHAR> boot(bps, 0);
    uint8_t *b = boot.data();
    b[0] = 0xEB;
    // The jump lands just past the fields written below: 2 + 0x3C is 62 and 2 + 0x58 is 90, which
    // is where the type text at ext + 18 ends in each layout.
    b[1] = layout.bits == 32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    put_text(b + 3, "R7CARD", 8);
    fx_put16(b + 11, bps);
    b[13] = static_cast<uint8_t>(spc);
    fx_put16(b + 14, layout.reserved);
    b[16] = static_cast<uint8_t>(number_of_fats);
    fx_put16(b + 17, layout.bits == 32 ? 0 : directory_entries);
    // Only one of the two total fields is filled; a zero at offset 19 sends the reader to offset
    // 32. So 2880 sectors go to offset 19, while 65536, or any FAT32 size, goes to offset 32.
    if (total_sectors < 0x10000 && layout.bits != 32)
        fx_put16(b + 19, total_sectors);
    else
        fx_put32(b + 32, total_sectors);
    b[21] = 0xF8;
    fx_put16(b + 24, sectors_per_track);
    fx_put16(b + 26, heads);
    fx_put32(b + 28, hidden_sectors);
    const char *label = volume_name && volume_name[0] ? volume_name : "NO NAME";
    // The drive number, serial, label and type text have the same order in both layouts, but FAT32
    // places 28 bytes of its own fields ahead of them.
    uint32_t ext = 36;
    if (layout.bits == 32)
    {
        fx_put32(b + 36, layout.fatSectors);
        fx_put32(b + 44, 2);   // root directory cluster
        fx_put16(b + 48, 1);   // FSInfo sector
        fx_put16(b + 50, 6);   // backup boot sector
        ext = 64;
    }
    else
        fx_put16(b + 22, layout.fatSectors);
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    fx_put32(b + ext + 3, serial);
    put_text(b + ext + 7, label, 11);
    put_text(b + ext + 18, layout.bits == 12 ? "FAT12" : (layout.bits == 16 ? "FAT16" : "FAT32"), 8);
    b[510] = 0x55;
    b[511] = 0xAA;

    // If the driver does not initialise, the function returns without UNINIT. After this point
    // there is no early return, so UNINIT below is reached whatever fails.
    UINT status = request(media_ptr, FX_DRIVER_INIT, 0, 0, nullptr);
    if (status != FX_SUCCESS)
        return status;
    status = request(media_ptr, FX_DRIVER_BOOT_WRITE, 0, 1, b);

    std::vector<UCHAR> zero(static_cast<size_t>(kWriteChunk) * bps, 0);
    // Shares status with the code around it: it does nothing after an earlier failure and stops at
    // its own first one. A count of 100 is written as 64 and then 36 sectors; a count of 0 writes
    // nothing.
    auto clear = [&](uint32_t from, uint32_t count) {
        for (uint32_t s = 0; status == FX_SUCCESS && s < count; s += kWriteChunk)
        {
            uint32_t n = count - s < kWriteChunk ? count - s : kWriteChunk;
            status = request(media_ptr, FX_DRIVER_WRITE, from + s, n, zero.data());
        }
    };

    if (layout.bits == 32 && status == FX_SUCCESS)
    {
        std::vector<UCHAR> info(bps, 0);
        fx_put32(&info[0], 0x41615252);
        fx_put32(&info[484], 0x61417272);
        fx_put32(&info[488], layout.clusters - 1);   // the root takes one
        fx_put32(&info[492], 3);
        fx_put32(&info[508], 0xAA550000);
        // This must come before the three writes below, since sectors 1 to 31 include the FSInfo
        // sector and both backup sectors.
        clear(1, layout.reserved - 1);
        if (status == FX_SUCCESS)
            status = request(media_ptr, FX_DRIVER_WRITE, 1, 1, info.data());
        if (status == FX_SUCCESS)
            status = request(media_ptr, FX_DRIVER_WRITE, 6, 1, b);
        if (status == FX_SUCCESS)
            status = request(media_ptr, FX_DRIVER_WRITE, 7, 1, info.data());
    }

    // FATs: cleared, then the media byte and end marks of their first sector.
    std::vector<UCHAR> head(bps, 0);
    uint32_t fatStart = layout.reserved;
    if (layout.bits == 12)
    {
        // The first two FAT entries are reserved. Packed as 12-bit values, these three bytes hold
        // 0xFF8, with the media byte in its low part, and 0xFFF.
        head[0] = 0xF8;
        head[1] = 0xFF;
        head[2] = 0xFF;
    }
    else if (layout.bits == 16)
    {
        fx_put16(&head[0], 0xFFF8);
        fx_put16(&head[2], 0xFFFF);
    }
    else
    {
        fx_put32(&head[0], 0x0FFFFFF8);
        fx_put32(&head[4], 0x0FFFFFFF);
        fx_put32(&head[8], 0x0FFFFFFF);   // root directory cluster
    }
    for (uint32_t f = 0; f < number_of_fats && status == FX_SUCCESS; ++f)
    {
        uint32_t start = fatStart + f * layout.fatSectors;
        status = request(media_ptr, FX_DRIVER_WRITE, start, 1, head.data());
        clear(start + 1, layout.fatSectors - 1);
    }

    // Root directory, with the volume label when one was given.
    uint32_t rootStart = fatStart + number_of_fats * layout.fatSectors;
    // Cluster 2 is the first one after the FATs, so rootStart fits FAT32 as well; there the root
    // is one cluster of spc sectors, ended by the third FAT entry above.
    uint32_t rootSectors = layout.bits == 32 ? spc : layout.rootSectors;
    if (status == FX_SUCCESS)
    {
        std::vector<UCHAR> first(bps, 0);
        if (volume_name && volume_name[0])
        {
            put_text(&first[0], volume_name, 11);
            first[11] = FX_VOLUME;
            fx_put16(&first[22], time);
            fx_put16(&first[24], date);
        }
        status = request(media_ptr, FX_DRIVER_WRITE, rootStart, 1, first.data());
        clear(rootStart + 1, rootSectors - 1);
    }
    if (status == FX_SUCCESS)
        status = request(media_ptr, FX_DRIVER_FLUSH, 0, 0, nullptr);
    // The driver is shut down even after a failed write. The earlier error is the one returned,
    // and the result of UNINIT counts only when everything before it succeeded.
    UINT uninit = request(media_ptr, FX_DRIVER_UNINIT, 0, 0, nullptr);
    std::memset(media_ptr, 0, sizeof(*media_ptr));
    return status == FX_SUCCESS ? uninit : status;
}

UINT fx_media_format(FX_MEDIA *media_ptr, FX_MEDIA_DRIVER driver, VOID *driver_info_ptr,
                     UCHAR *memory_ptr, UINT memory_size, CHAR *volume_name,
                     UINT number_of_fats, UINT directory_entries, UINT hidden_sectors,
                     ULONG total_sectors, UINT bytes_per_sector, UINT sectors_per_cluster,
                     UINT heads, UINT sectors_per_track)
{
    return _fx_media_format(media_ptr, driver, driver_info_ptr, memory_ptr, memory_size,
                            volume_name, number_of_fats, directory_entries, hidden_sectors,
                            total_sectors, bytes_per_sector, sectors_per_cluster, heads,
                            sectors_per_track);
}

// Reads bytes 0 to 511 of the given sector, so the caller must supply at least that many. Both
// results are zeroed before the checks and stay zero on FX_NOT_FOUND.
UINT _fx_partition_offset_calculate(VOID *partition_sector, UINT partition,
                                    ULONG *partition_start, ULONG *partition_size)
{
    if (partition_sector == nullptr || partition_start == nullptr || partition_size == nullptr)
        return FX_PTR_ERROR;
    const uint8_t *s = static_cast<const uint8_t *>(partition_sector);
    *partition_start = 0;
    *partition_size = 0;
    if (s[510] != 0x55 || s[511] != 0xAA)
        return FX_NOT_FOUND;

    // A FAT boot sector in sector 0: the volume starts there.
    uint32_t bps = fx_le16(s + 11);
    uint32_t spc = s[13];
    // A master boot record ends in the same signature, so the jump byte and plausible sector,
    // cluster and FAT counts tell a boot sector apart. On a match the partition argument plays no
    // part and the start stays 0.
    if ((s[0] == 0xEB || s[0] == 0xE9) && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) &&
        spc && (spc & (spc - 1)) == 0 && s[16] != 0)
    {
        uint32_t total = fx_le16(s + 19);
        *partition_size = total ? total : fx_le32(s + 32);
        return FX_SUCCESS;
    }
    if (partition > 3)
        return FX_NOT_FOUND;
    // The table holds four entries of 16 bytes from offset 446, so partition 1 is read at 462.
    // Type is at byte 4, first sector at 8 and sector count at 12; a zero in any of them means
    // there is no such partition.
    const uint8_t *entry = s + 446 + 16 * partition;
    uint32_t start = fx_le32(entry + 8);
    uint32_t size = fx_le32(entry + 12);
    if (entry[4] == 0 || start == 0 || size == 0)
        return FX_NOT_FOUND;
    *partition_start = start;
    *partition_size = size;
    return FX_SUCCESS;
}
