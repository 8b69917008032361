// Media services: open (driver initialise, boot read, mount), close (flush,
// uninitialise), flush, free space, total sectors and write protection.
#include <cstring>
#include <new>
#include <vector>

#include "CFxVolume.h"
#include "fx_api.h"
#include "fx_file_internal.h"
#include "fx_internal.h"

namespace
{
// Brings a media from a bare structure to a mounted volume and back, and answers whole-volume
// requests in between. Opening creates the mutex, starts the driver, reads the boot sector and
// mounts a CFxVolume, which the media structure then owns until it is closed. The other services
// first take a CFxMediaLock and return its status if the media is not open. Closing runs the other
// way: files, cached volume data, driver, volume object, mutex.
bool valid_sector_size(uint32_t bps)
{
    return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
}

// Each request from here names one sector at 0 with the boot type; INIT and UNINIT carry no data
// and pass a null buffer.
UINT call_driver(FX_MEDIA *media, UINT request, UCHAR *buffer)
{
    return fx_driver_request(media, request, 0, 1, buffer, FX_BOOT_SECTOR);
}

// Shared by a failed open and by close. It resets only the geometry and card fields, so the
// callers deal with the volume pointer, the id and the mutex themselves.
void clear_geometry(FX_MEDIA *media)
{
    media->fx_media_bytes_per_sector = 0;
    media->fx_media_sectors_per_cluster = 0;
    media->fx_media_reserved_sectors = 0;
    media->fx_media_number_of_FATs = 0;
    media->fx_media_sectors_per_FAT = 0;
    media->fx_media_root_sectors = 0;
    media->fx_media_root_sector_start = 0;
    media->fx_media_root_cluster_32 = 0;
    media->fx_media_data_sector_start = 0;
    media->fx_media_total_sectors = 0;
    media->fx_media_total_clusters = 0;
    media->fx_media_hidden_sectors = 0;
    media->fx_media_12_bit_FAT = 0;
    media->fx_media_32_bit_FAT = 0;
    media->fx_media_available_clusters = 0;
    media->fx_media_card_state = FX_CARD_UNREPAIRED;
    media->fx_media_card_cause = FX_CARD_NO_CAUSE;
    media->fx_media_card_torn_folders = 0;
}
}

UINT fx_media_open(FX_MEDIA *media_ptr, CHAR *media_name, FX_MEDIA_DRIVER media_driver,
                   VOID *driver_info_ptr, VOID *memory_ptr, ULONG memory_size)
{
    fx_preemption_point();
    if (media_ptr == nullptr || media_driver == nullptr)
        return FX_PTR_ERROR;
    // The id is read before the structure is cleared, so the caller's memory must not happen to
    // hold FX_MEDIA_ID, or the open is refused.
    if (media_ptr->fx_media_id == FX_MEDIA_ID)
        return FX_PTR_ERROR;   // already open

    FX_MEDIA *m = media_ptr;
    std::memset(m, 0, sizeof(*m));
    m->fx_media_name = media_name;
    m->fx_media_driver_entry = media_driver;
    m->fx_media_driver_info = driver_info_ptr;
    m->fx_media_memory_buffer = static_cast<UCHAR *>(memory_ptr);
    m->fx_media_memory_size = memory_size;

    if (tx_mutex_create(&m->fx_media_protect, const_cast<CHAR *>("FAT Media Mutex"), TX_INHERIT) !=
        TX_SUCCESS)
        return FX_CALLER_ERROR;

    // The sector size is known only after the boot sector has been read, so the buffer has room
    // for the largest size accepted, 4096 bytes.
    std::vector<UCHAR> boot(4096, 0);
    UINT status = call_driver(m, FX_DRIVER_INIT, nullptr);
    if (status == FX_SUCCESS)
    {
        status = call_driver(m, FX_DRIVER_BOOT_READ, boot.data());
        if (status == FX_SUCCESS)
        {
            uint32_t bps = fx_le16(&boot[11]);
            // A missing signature means the media holds no boot sector (FX_MEDIA_INVALID); a
            // signature with an unusable sector size is reported as FX_FILE_CORRUPT. Bytes 00 02
            // at offset 11 read as 512 and pass.
            if (boot[510] != 0x55 || boot[511] != 0xAA)
                status = FX_MEDIA_INVALID;
            else if (!valid_sector_size(bps))
                status = FX_FILE_CORRUPT;
            else
            {
                // The nothrow form turns a failed allocation into a status, so the driver shutdown
                // and mutex removal below still run.
                CFxVolume *volume = new (std::nothrow)
                    CFxVolume(m, static_cast<uint8_t *>(memory_ptr), memory_size, bps);
                if (volume == nullptr)
                    status = FX_NOT_ENOUGH_MEMORY;
                else
                {
                    m->fx_media_volume = volume;
                    status = volume->Mount(boot.data());
                    if (status != FX_SUCCESS)
                    {
                        delete volume;
                        m->fx_media_volume = nullptr;
                    }
                }
            }
        }
        // Only a driver that was initialised is shut down again. Its result is dropped so that the
        // caller sees the error that stopped the open.
        if (status != FX_SUCCESS)
            call_driver(m, FX_DRIVER_UNINIT, nullptr);
    }
    if (status != FX_SUCCESS)
    {
        clear_geometry(m);
        tx_mutex_delete(&m->fx_media_protect);
        return status;
    }
    // Set last, so that fx_media_open and _fx_media_format regard the media as open only once the
    // mount has succeeded.
    m->fx_media_id = FX_MEDIA_ID;
    return FX_SUCCESS;
}

// Each step runs even when an earlier one failed, and the first error is returned. The media is
// therefore closed whatever the status says, and the call cannot be repeated to retry a failed
// write.
UINT fx_media_close(FX_MEDIA *media_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    CFxVolume *volume = fx_volume(media_ptr);

    // Open files are closed with their directory entries brought up to date.
    UINT status = FX_SUCCESS;
    // The loop takes the list head each time, so it relies on fx_file_close_locked unlinking the
    // file even when it reports an error.
    while (media_ptr->fx_media_opened_file_list)
    {
        UINT s = fx_file_close_locked(media_ptr->fx_media_opened_file_list);
        if (status == FX_SUCCESS)
            status = s;
    }
    // Must follow the file closes, which may still change directory entries, and come before
    // UNINIT, while the driver can still write.
    UINT s = volume->Flush();
    if (status == FX_SUCCESS)
        status = s;
    s = call_driver(media_ptr, FX_DRIVER_UNINIT, nullptr);
    if (status == FX_SUCCESS)
        status = s;

    delete volume;
    media_ptr->fx_media_volume = nullptr;
    clear_geometry(media_ptr);
    media_ptr->fx_media_id = 0;
    tx_mutex_put(&media_ptr->fx_media_protect);
    tx_mutex_delete(&media_ptr->fx_media_protect);
    return status;
}

UINT fx_media_flush(FX_MEDIA *media_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    UINT status = FX_SUCCESS;
    // The files stay open. Their entries are updated before the volume is flushed, so that sizes
    // and first clusters go out with the data; one file's error does not keep the others from
    // being updated.
    for (FX_FILE *f = media_ptr->fx_media_opened_file_list; f; f = f->fx_file_opened_next)
    {
        UINT s = fx_file_update_entry(f);
        if (status == FX_SUCCESS)
            status = s;
    }
    UINT s = fx_volume(media_ptr)->Flush();
    return status == FX_SUCCESS ? s : status;
}

UINT fx_media_space_available(FX_MEDIA *media_ptr, ULONG *available_bytes_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (available_bytes_ptr == nullptr)
        return FX_PTR_ERROR;
    CFxVolume *volume = fx_volume(media_ptr);
    uint32_t free = 0;
    const UINT status = volume->FreeClusters(free);
    if (status != FX_SUCCESS)
        return status;
    // The product is formed in 64 bits and capped at 0xFFFFFFFF: 300000 free clusters of 32768
    // bytes are 9830400000 bytes and are reported as 4294967295. After an error the caller's value
    // is left untouched.
    uint64_t bytes = static_cast<uint64_t>(free) * volume->BytesPerCluster();
    *available_bytes_ptr = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFul : static_cast<ULONG>(bytes);
    return FX_SUCCESS;
}

UINT fx_media_total_sectors_get(FX_MEDIA *media_ptr, ULONG *total_sectors_ptr)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    // Tested after the lock, so a media that is not open gives the lock's status even when the
    // pointer is null.
    if (total_sectors_ptr == nullptr)
        return FX_PTR_ERROR;
    *total_sectors_ptr = media_ptr->fx_media_total_sectors;
    return FX_SUCCESS;
}

UINT fx_media_write_protect_set(FX_MEDIA *media_ptr, UINT protect)
{
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (protect)
    {
        // Nothing already accepted may be lost: write back before refusing.
        fx_volume(media_ptr)->Flush();
    }
    // Any nonzero argument is stored as 1, and zero lifts the protection again.
    media_ptr->fx_media_driver_write_protect = protect ? 1 : 0;
    return FX_SUCCESS;
}
