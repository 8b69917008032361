#include "FsImageDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace
{
const uint32_t kSector = 512;

bool transfer(FsImageDriver *d, bool write, uint32_t absolute, uint32_t count, UCHAR *buffer)
{
    size_t bytes = static_cast<size_t>(count) * kSector;
    off_t at = static_cast<off_t>(absolute) * kSector;
    ssize_t done = write ? pwrite(d->fd, buffer, bytes, at) : pread(d->fd, buffer, bytes, at);
    return done == static_cast<ssize_t>(bytes);
}
}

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
    media->fx_media_driver_status = FX_IO_ERROR;
    uint32_t logical = media->fx_media_driver_logical_sector;
    uint32_t count = media->fx_media_driver_sectors;
    switch (request)
    {
    case FX_DRIVER_INIT:
    {
        d->dataStartAtInit = media->fx_media_data_sector_start;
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
        d->fd = -1;
        media->fx_media_driver_status = FX_SUCCESS;
        return;
    case FX_DRIVER_BOOT_READ:
        d->dataStartAtBootRead = media->fx_media_data_sector_start;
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
        if (d->partitionSize && (logical >= d->partitionSize || count > d->partitionSize - logical))
            return;   // past the end of the partition
        if (d->failSector >= logical && d->failSector - logical < count)
            return;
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
