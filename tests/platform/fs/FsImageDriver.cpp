/*
 * Serves the media layer's requests from an image file with pread and pwrite. Initialising opens
 * the file and finds the volume; later requests add its start to their logical sectors, so
 * initialising must come first. Each request is counted before it is tried, failures a test has
 * set are applied ahead of the transfer, and reads are also checked against the FAT as it stands
 * on the image.
 */
#include "FsImageDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace
{
const uint32_t kSector = 512;

// The value is read from the first FAT copy on the image, not from the media's cached sectors, so
// a link still held in memory does not count. A failed read gives 0, which check_chain then counts
// as a break.
uint32_t fat_entry(FsImageDriver *d, FX_MEDIA *m, uint32_t cluster)
{
    uint32_t bits = m->fx_media_12_bit_FAT ? 12 : (m->fx_media_32_bit_FAT ? 32 : 16);
    // On FAT12, cluster 3 starts at bit 36, so the read begins at byte 4, and its odd number
    // selects the upper 12 bits of the 16 read there.
    uint64_t at = (static_cast<uint64_t>(d->partitionStart) + m->fx_media_reserved_sectors) * kSector +
                  static_cast<uint64_t>(cluster) * bits / 8;
    uint8_t b[4] = {};
    if (pread(d->fd, b, 4, static_cast<off_t>(at)) != 4)
        return 0;
    uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (bits == 12)
        return (cluster & 1) ? ((v >> 4) & 0xFFF) : (v & 0xFFF);
    return bits == 16 ? (v & 0xFFFF) : (v & 0x0FFFFFFF);
}

// Checks the FAT on the image links every cluster boundary a read crosses.
void check_chain(FsImageDriver *d, FX_MEDIA *m, uint32_t logical, uint32_t count)
{
    uint32_t data = m->fx_media_data_sector_start;
    uint32_t spc = m->fx_media_sectors_per_cluster;
    // No data start is known while the volume is being mounted, and sectors before the data area
    // belong to no cluster.
    if (data == 0 || spc == 0 || logical < data)
        return;
    bool crossed = false;
    // With data at 100 and 4 sectors per cluster, a read of 4 from 102 crosses after sector 103:
    // cluster 2 must link to 3.
    for (uint32_t s = logical; s + 1 < logical + count; ++s)
    {
        if ((s + 1 - data) % spc != 0)
            continue;
        crossed = true;
        uint32_t cluster = (s - data) / spc + 2;
        if (fat_entry(d, m, cluster) != cluster + 1)
            ++d->chainBreaks;
    }
    d->multiClusterReads += crossed ? 1 : 0;
}

// A short transfer counts as a failure, as when a read runs past the end of the file.
bool transfer(FsImageDriver *d, bool write, uint32_t absolute, uint32_t count, UCHAR *buffer)
{
    size_t bytes = static_cast<size_t>(count) * kSector;
    off_t at = static_cast<off_t>(absolute) * kSector;
    ssize_t done = write ? pwrite(d->fd, buffer, bytes, at) : pread(d->fd, buffer, bytes, at);
    return done == static_cast<ssize_t>(bytes);
}
}

// Closes the file when the media was not uninitialised, for example after an initialise that
// failed once the file was open.
FsImageDriver::~FsImageDriver()
{
    if (fd >= 0)
        close(fd);
}

void FsImageDriver::Entry(FX_MEDIA *media)
{
    FsImageDriver *d = static_cast<FsImageDriver *>(media->fx_media_driver_info);
    UINT request = media->fx_media_driver_request;
    if (request < 9)
        ++d->requests[request];
    if (request != FX_DRIVER_READ && request != FX_DRIVER_WRITE)
        d->trail.push_back(request);
    // Failure is the answer until a case succeeds, so every early return below reports an I/O
    // error.
    media->fx_media_driver_status = FX_IO_ERROR;
    uint32_t logical = media->fx_media_driver_logical_sector;
    uint32_t count = media->fx_media_driver_sectors;
    switch (request)
    {
    case FX_DRIVER_INIT:
    {
        d->dataStartAtInit = media->fx_media_data_sector_start;
        // A descriptor still open from an earlier initialise is used again.
        if (d->fd < 0)
            d->fd = open(d->path.c_str(), O_RDWR);
        if (d->fd < 0)
            return;
        std::vector<UCHAR> zero(kSector);
        if (!transfer(d, false, 0, 1, zero.data()))
            return;
        ULONG start, size;
        if (_fx_partition_offset_calculate(zero.data(), 0, &start, &size) != FX_SUCCESS)
        {
            // A blank image (about to be formatted) is one volume.
            off_t end = lseek(d->fd, 0, SEEK_END);
            start = 0;
            size = static_cast<ULONG>(end / kSector);
        }
        d->partitionStart = start;
        d->partitionSize = size;
        media->fx_media_driver_write_protect = d->protectAtInit ? 1 : 0;
        media->fx_media_driver_status = FX_SUCCESS;
        return;
    }
    case FX_DRIVER_UNINIT:
        if (d->fd >= 0)
            close(d->fd);
        // Marks the file closed: transfers fail until the next initialise opens it again, and the
        // destructor does not close it twice.
        d->fd = -1;
        media->fx_media_driver_status = FX_SUCCESS;
        return;
    case FX_DRIVER_BOOT_READ:
        d->dataStartAtBootRead = media->fx_media_data_sector_start;
        // A failSector of 0 makes the boot read fail too, as this request does not reach the range
        // check of the ordinary reads.
        if (d->fd >= 0 && d->failSector != 0 &&
            transfer(d, false, d->partitionStart, 1, media->fx_media_driver_buffer))
            media->fx_media_driver_status = FX_SUCCESS;
        return;
    case FX_DRIVER_BOOT_WRITE:
        if (d->fd >= 0 && transfer(d, true, d->partitionStart, 1, media->fx_media_driver_buffer))
            media->fx_media_driver_status = FX_SUCCESS;
        return;
    case FX_DRIVER_READ:
    case FX_DRIVER_WRITE:
    {
        bool write = request == FX_DRIVER_WRITE;
        if (d->fd < 0 || count == 0)
            return;
        // Subtracting after the first test keeps logical + count from overflowing. A partition
        // size of 0 turns the check off.
        if (d->partitionSize && (logical >= d->partitionSize || count > d->partitionSize - logical))
            return;   // past the end of the partition
        if (d->failSector >= logical && d->failSector - logical < count)
            return;
        // With writesLeft at 2, two writes pass and the third fails before it touches the image.
        // Writes refused by the checks above use none of the allowance.
        if (write && d->writesLeft == 0)
            return;
        if (!write && d->failReadsLeft)
        {
            // The first listed sector at or after the start decides: with 10 and 50 listed, a read
            // of 4 from 8 finds 10, and 10 - 8 is below 4. The request uses up one failure however
            // many listed sectors it covers.
            const auto hit = d->failReads.lower_bound(logical);
            if (hit != d->failReads.end() && *hit - logical < count)
            {
                --d->failReadsLeft;
                return;
            }
        }
        if (write)
            --d->writesLeft;
        if (!write)
            check_chain(d, media, logical, count);
        if (!transfer(d, write, d->partitionStart + logical, count, media->fx_media_driver_buffer))
            return;
        (write ? d->sectorsWritten : d->sectorsRead) += count;
        media->fx_media_driver_status = FX_SUCCESS;
        return;
    }
    case FX_DRIVER_FLUSH:
    case FX_DRIVER_ABORT:
    case FX_DRIVER_RELEASE_SECTORS:
        media->fx_media_driver_status = FX_SUCCESS;
        return;
    default:
        return;
    }
}
