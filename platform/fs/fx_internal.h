// Helpers shared by the services of the FAT layer (not part of its API).
#ifndef PLATFORM_FS_FX_INTERNAL_H
#define PLATFORM_FS_FX_INTERNAL_H

#include <cstdint>

#include "fx_api.h"

// Little-endian fields of on-media structures, byte by byte.
inline uint32_t fx_le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
inline uint32_t fx_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void fx_put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void fx_put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One request to the media's driver: the request fields are filled, the
// status preset to FX_IO_ERROR, the driver called; FX_SUCCESS or FX_IO_ERROR.
UINT fx_driver_request(FX_MEDIA *media, UINT request, ULONG sector, ULONG count, UCHAR *buffer,
                       UINT sectorType);

// What fx_system_progress_set gave (nullptr: none).
void fx_system_progress();

// The file-system clock, packed as a directory entry's date and time.
void fx_system_now(uint16_t &date, uint16_t &time);

// Holds the media's mutex for the lifetime of the object.  Status() is
// FX_MEDIA_NOT_OPEN (and nothing is held) when the media is not open.
class CFxMediaLock
{
public:
    explicit CFxMediaLock(FX_MEDIA *media);
    ~CFxMediaLock();
    UINT Status() const { return m_nStatus; }
    // Status for a service that changes the volume and names something:
    // the lock's status, FX_PTR_ERROR without a name, FX_WRITE_PROTECT.
    UINT ChangeStatus(const void *name) const;

private:
    CFxMediaLock(const CFxMediaLock &) = delete;
    CFxMediaLock &operator=(const CFxMediaLock &) = delete;
    FX_MEDIA *m_pMedia;
    UINT      m_nStatus;
    bool      m_bHeld;
};

// Every service starts with a preemption point of the kernel emulation.
void fx_preemption_point();

#endif
