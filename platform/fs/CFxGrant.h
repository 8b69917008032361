// What the card's policy (CFxVolume::Permit) lets one change write.  Only
// the policy makes one, and every primitive that writes to the card takes
// one: a FAT entry set, a sector taken for writing from the cache or written
// past it, a driver request that writes or gives sectors up.  A refused
// grant writes nothing (the primitive answers its status), so no service
// reaches the card without having asked.  A grant lives for the one call
// that asked for it: it is neither copied nor kept.
#ifndef PLATFORM_FS_CFXGRANT_H
#define PLATFORM_FS_CFXGRANT_H

#include <cstdint>

#include "fx_api.h"

// The kinds of change the policy decides (CFxVolume::Permit says how).
enum class FxChange
{
    Allocate,      // take a free cluster for new data (`first`: the one taken)
    Free,          // give back the chain at `first`
    WriteChain,    // write in place on the chain at `first` of a file of `size` bytes
    WriteEntries,  // change the entries of the folder at `first` (0: the root)
    WriteFile,     // what a file open for writing writes: its data, chain and entry
    Summary,       // bring a FAT32 card's free-cluster summary up to date
    Repair,        // the start's repair: its marks, ends, frees, copies, pieces
};

// Only the start's repair (fx_media_lost_clusters_free) makes one, and
// only with it does the policy grant FxChange::Repair: no service can ask
// for the repair's writes.
class CFxRepairKey
{
    friend UINT fx_media_lost_clusters_free(FX_MEDIA *, ULONG *, VOID (*)(VOID));
    CFxRepairKey() {}   // provided, so that no one else makes one as an aggregate
};

class CFxGrant
{
public:
    CFxGrant(const CFxGrant &) = delete;
    CFxGrant &operator=(const CFxGrant &) = delete;

    UINT Status() const { return m_nStatus; }
    explicit operator bool() const { return m_nStatus == FX_SUCCESS; }
    FxChange Change() const { return m_Change; }
    uint32_t First() const { return m_nFirst; }

private:
    friend class CFxVolume;
    CFxGrant(UINT status, FxChange change, uint32_t first)
        : m_nStatus(status), m_Change(change), m_nFirst(first)
    {
    }

    UINT     m_nStatus;
    FxChange m_Change;
    uint32_t m_nFirst;
};

#endif
