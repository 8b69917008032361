// One directory of a volume: walking its entries (long names assembled from
// their VFAT entries), finding a name case-insensitively, adding an entry with
// a long name and a unique short name, and removing an entry.
//
// A directory is named by its first cluster; 0 is the root (the fixed root
// area of FAT12/16, the root cluster chain of FAT32).
#ifndef PLATFORM_FS_CFXDIRECTORY_H
#define PLATFORM_FS_CFXDIRECTORY_H

#include <cstdint>
#include <vector>

#include "CFxVolume.h"
#include "fx_api.h"

struct FxDirEntry
{
    uint8_t  raw[32];                      // the short entry as on the media
    char     name[FX_MAX_LONG_NAME_LEN];   // long name, else the short name
    char     shortName[13];                // "NAME.EXT"
    uint32_t sector;                       // where the short entry lives
    uint32_t offset;
    uint32_t index;                        // its index in the directory
    uint32_t firstIndex;                   // first of its long-name entries
    bool     fat32 = false;                // the high half of the first cluster counts

    uint8_t  Attributes() const { return raw[11]; }
    bool     IsDirectory() const { return (raw[11] & FX_DIRECTORY) != 0; }
    // The high half (bytes 20-21) counts on FAT32 only: FAT12/16 writers
    // keep other things there.
    uint32_t FirstCluster() const;
    uint32_t Size() const;
    bool     IsDot() const { return raw[0] == '.'; }
};

class CFxDirectory
{
public:
    CFxDirectory(CFxVolume &volume, uint32_t cluster);

    // Position of entry `index`; FX_NO_MORE_ENTRIES past the end (with
    // `grow`, an Allocate grant, the directory grows by a zeroed cluster
    // instead, where it can).
    UINT Locate(uint32_t index, uint32_t &sector, uint32_t &offset, const CFxGrant *grow = nullptr);

    // Makes entries up to `last` exist, growing the directory by zeroed
    // clusters as `grow` lets it; FX_NO_MORE_SPACE, with nothing taken,
    // when it cannot.
    UINT Reserve(const CFxGrant &grow, uint32_t last);

    // The 32 bytes of entry `index` in the cache (valid until the next cache
    // call), its sector and offset; nullptr with the status otherwise.
    const uint8_t *Entry(uint32_t index, UINT &status, uint32_t &sector, uint32_t &offset);
    // The same, to write as `grant` lets it (and to grow as `grow` does).
    uint8_t *EntryForWrite(const CFxGrant &grant, uint32_t index, UINT &status, uint32_t &sector,
                           uint32_t &offset, const CFxGrant *grow = nullptr);

    // The next entry in use from the walk position (volume labels and
    // long-name pieces are not entries); FX_NO_MORE_ENTRIES at the end.
    UINT Next(FxDirEntry &entry);
    void Rewind(uint32_t index = 0) { m_nWalk = index; }
    uint32_t WalkIndex() const { return m_nWalk; }

    // The walk position's cluster, kept by callers that walk across calls.
    void SavePosition(uint32_t &cluster, uint32_t &ordinal) const;
    void RestorePosition(uint32_t cluster, uint32_t ordinal);

    UINT Find(const char *name, FxDirEntry &entry);
    UINT IsEmpty(bool &empty);

    // What the card's state lets change of this folder's entries (see
    // CFxVolume::Permit); Add and Remove ask it first.
    CFxGrant MayChange() { return m_Volume.Permit(CFxVolume::FxChange::WriteEntries, m_nCluster); }

    // Adds `name` with the attributes, first cluster and size given; dates
    // come from `stamp` when given (a rename keeps them), else from now.
    UINT Add(const char *name, uint8_t attributes, uint32_t firstCluster, uint32_t size,
             const uint8_t *stamp, FxDirEntry &entry);
    UINT Remove(const FxDirEntry &entry);
    // The long-name pieces among the entries [from, to), which the walk gave
    // to no entry (a cut between the two sectors of an entry being added
    // leaves its long name without its short entry): only slots whose
    // attribute is exactly a long name's.  Their indexes go to `found`.
    UINT OrphanedPieces(uint32_t from, uint32_t to, std::vector<uint32_t> &found);
    // Marks entry `index` deleted while it still is such a piece, as
    // `grant` (the repair's) lets it.
    UINT DropPiece(const CFxGrant &grant, uint32_t index);

    // Writes the "." and ".." entries of a fresh directory on the cluster
    // `take` (an Allocate grant) took.
    UINT WriteDots(const CFxGrant &take, uint32_t self, uint32_t parent);

    // A name fit for an entry: not empty, no more than 255 characters, none
    // of the characters FAT forbids.  Trailing dots and spaces are dropped.
    static bool CleanName(const char *in, char *out, size_t outSize);
    static bool NamesEqual(const char *a, const char *b);
    static void SetCluster(uint8_t *raw, uint32_t cluster);

private:
    uint32_t Start() const;
    bool     FixedRoot() const;

    CFxVolume &m_Volume;
    uint32_t   m_nCluster;         // as given: 0 for the root
    uint32_t   m_nWalk;            // next index for Next()
    uint32_t   m_nPosCluster;      // cluster of ordinal m_nPosOrdinal (0: unknown)
    uint32_t   m_nPosOrdinal;
};

#endif
