// Write-back cache of volume sectors in the media's sector memory, in front of
// the media driver.  FAT sectors are mirrored to every FAT copy when they are
// written back (on a damaged card the further copies get only the entries
// the volume changed).  Whole-sector runs of file data bypass the cache
// (ReadDirect, WriteDirect) but stay coherent with the slots it holds.
//
// What a grant made dirty is written back without one: the slot's sector,
// and the further FAT copies' sectors written with it.
//
// A card driver may follow cluster chains in the FAT it has been given to
// read ahead; so changed FAT sectors reach the driver before any read of the
// data area.
#ifndef PLATFORM_FS_CFXSECTORCACHE_H
#define PLATFORM_FS_CFXSECTORCACHE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "CFxGrant.h"
#include "fx_api.h"

class CFxSectorCache
{
public:
    // What the further FAT copies get of a FAT sector of the first (`sector`
    // from the FAT's start) that the cache writes back: ChangedSector puts
    // into `data` the sector of further copy `copy` as the card holds it,
    // with the entries the layer changed there set, and answers false where
    // that copy keeps its sector (nothing changed there, or it cannot be
    // read); Written tells that every copy of the sector is written.
    class FurtherCopies
    {
    public:
        virtual bool ChangedSector(uint32_t sector, uint32_t copy, uint8_t *data) = 0;
        virtual void Written(uint32_t sector) = 0;

    protected:
        ~FurtherCopies() = default;
    };

    CFxSectorCache(FX_MEDIA *media, uint8_t *memory, uint32_t memorySize, uint32_t bytesPerSector);

    // FAT copies to mirror on write-back: first FAT sector, sectors per FAT,
    // copies; and the first sector of the data area.
    void SetLayout(uint32_t fatStart, uint32_t fatSectors, uint32_t fatCount, uint32_t dataStart);
    // Where set, a FAT sector written back goes whole into the first copy
    // only and `copies` says what the further ones get; else each copy gets
    // the first's sector (nullptr: the default).
    void SetFurtherCopies(FurtherCopies *copies) { m_pFurtherCopies = copies; }

    // A pointer to the cached sector, valid until the next call on the cache.
    const uint8_t *Get(uint32_t sector, UINT sectorType, UINT &status);
    // The same, to write what `grant` lets write: the slot becomes dirty;
    // with noRead the sector's old content is not read from the media.
    uint8_t *GetForWrite(const CFxGrant &grant, uint32_t sector, UINT sectorType, UINT &status,
                         bool noRead = false);

    UINT ReadDirect(uint32_t sector, uint32_t count, uint8_t *buffer);
    UINT WriteDirect(const CFxGrant &grant, uint32_t sector, uint32_t count, const uint8_t *buffer,
                     UINT sectorType = FX_DATA_SECTOR);

    UINT FlushAll();          // write back every dirty slot
    void DropAll();           // forget every slot (nothing written)

    // One request to the driver that writes nothing on the card (a read,
    // a flush); the status it answers, FX_CALLER_ERROR for one that writes.
    UINT Driver(UINT request, uint32_t sector, uint32_t count, uint8_t *buffer, UINT sectorType);
    // One request that writes or gives sectors up, as `grant` lets it.
    UINT Driver(const CFxGrant &grant, UINT request, uint32_t sector, uint32_t count, uint8_t *buffer,
                UINT sectorType);

private:
    static bool Writes(UINT request)
    {
        return request == FX_DRIVER_WRITE || request == FX_DRIVER_BOOT_WRITE ||
               request == FX_DRIVER_RELEASE_SECTORS;
    }
    UINT Request(UINT request, uint32_t sector, uint32_t count, uint8_t *buffer, UINT sectorType);
    // The slot of `sector` (see Get).
    uint8_t *Take(uint32_t sector, bool forWrite, UINT sectorType, UINT &status, bool noRead);
    struct Slot
    {
        uint32_t sector;
        uint32_t lastUse;
        uint8_t  valid;
        uint8_t  dirty;
        UINT     type;
    };

    UINT WriteBack(Slot &slot, uint8_t *data);
    UINT WriteBackFat();
    bool IsFat(uint32_t sector) const
    {
        return m_nFatSectors && sector >= m_nFatStart && sector < m_nFatStart + m_nFatSectors;
    }
    int  Victim();
    uint8_t *Data(int index) { return m_pMemory + static_cast<size_t>(index) * m_nBytesPerSector; }

    FX_MEDIA *m_pMedia;
    uint8_t  *m_pMemory;
    std::vector<uint8_t> m_OwnMemory;   // used when the media memory is too small
    uint32_t  m_nBytesPerSector;
    uint32_t  m_nUseClock;
    uint32_t  m_nFatStart;
    uint32_t  m_nFatSectors;
    uint32_t  m_nFatCount;
    uint32_t  m_nDataStart;
    bool      m_bFatDirty;      // a FAT slot may be dirty
    FurtherCopies *m_pFurtherCopies = nullptr;
    std::vector<Slot> m_Slots;
    std::unordered_map<uint32_t, int> m_Index;
};

#endif
