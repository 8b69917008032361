// The start's repair of a card: the clusters a power cut left linked in the
// FAT while the directory never came to name them are freed, a file's chain
// past its size is ended there, the FAT copies are made equal to the first,
// and the long-name pieces of an entry whose short entry never reached the
// card are dropped.
//
// It first finds (one pass over the FAT, then a walk of every folder and
// chain, noting what to change), then applies.  It frees only what it can prove lost.  Where chains cross,
// meet or loop, where an entry's chain runs into a free cluster or a link
// no chain can hold or ends before its file's size, where an entry names no
// cluster it could hold, or where a folder cannot be read, what belongs to
// whom is not known: nothing is freed, ended or dropped and the copies stay
// as they are; only the free clusters that entries name are marked as ends
// of chains, so that no new file is written over what they hold (and so are
// those a further FAT copy still links on such a chain, marked only where
// a copy holds them free: a check may still choose the copy that links
// them; a folder whose chain a further copy so links on takes no new entry,
// so that it never grows over that link).  A folder
// on another's chain, or named twice, is read only to hold what its entries
// name, never to free or mark on their word; so is a file whose first
// cluster another entry's walk held, followed through what others hold
// within its size.  A walk
// that a read error cuts short (or whose findings overflow their lists)
// still writes the marks it found.  The outcome is the card's state
// (CFxVolume::SetCardState), which decides what the layer changes until the
// next mount (CFxVolume::Permit).
#include <algorithm>
#include <utility>
#include <vector>

#include "CFxDirectory.h"
#include "CFxFatScan.h"
#include "CFxVolume.h"
#include "fx_api.h"
#include "fx_internal.h"

namespace
{
const uint32_t kTicksPerProgress = 4096;   // clusters or entries between progress calls
// Marks between progress calls (each a few card requests: a long chain that
// only a further FAT copy links is marked a cluster at a time).
const uint32_t kMarksPerProgress = 64;
// Whether a walk that may pass clusters held before comes back to where it
// has been (Brent's way: a mark moved on at each power of two steps, so
// that a loop is seen within a few of its turns, with nothing kept per
// cluster).
class CLoopWatch
{
public:
    explicit CLoopWatch(uint32_t from) : m_nMark(from), m_nPower(1), m_nSteps(0) {}
    // The next cluster of the walk; true where the walk has been there.
    bool Back(uint32_t cluster)
    {
        if (cluster == m_nMark)
            return true;
        if (++m_nSteps == m_nPower)
        {
            m_nMark = cluster;
            m_nPower *= 2;
            m_nSteps = 0;
        }
        return false;
    }

private:
    uint32_t m_nMark;
    uint64_t m_nPower;
    uint64_t m_nSteps;
};
// Folder levels the walk follows (some 64 bytes a level, what its list of
// later entries holds counted with the findings): any card's tree up to
// this, on a large card about as much as one of its bitmaps; deeper is a
// hostile card, left for a check.
const size_t   kMinDepth = 4096;
const uint32_t kNone = 0xFFFFFFFF;

class CCardRepair
{
public:
    CCardRepair(CFxVolume &volume, void (*progress)(), const CFxRepairKey &key)
        : m_Volume(volume), m_Key(key), m_pProgress(progress), m_nTicks(0), m_Scan(volume, key),
          m_nBudget(volume.ClusterCount() / 32 + 64),
          m_nMaxDepth(std::max<size_t>(kMinDepth, volume.ClusterCount() / 256)), m_bUnsure(false),
          m_bOverflow(false), m_bListsFull(false), m_bTooDeep(false), m_bCleanUnknown(false), m_nTailSteps(0),
          m_nHoldOnlyEntries(0),
          m_nHoldOnlyBudget(uint64_t(volume.ClusterCount()) * (volume.BytesPerCluster() / 32) +
                            volume.RootEntryCount() + 1024),
          m_nMetSteps(0), m_nMetBudget(4 * uint64_t(volume.ClusterCount()) + 4096)
    {
    }

    // The pass over the FAT, then every folder from the root, every chain
    // an entry names; an I/O error cuts it short (its status).
    UINT Walk();
    // Writes what the walk (its status `walked`) found and sets the card's
    // state: the marks always, the rest only when the walk was whole and
    // the card holds no damage but what cuts leave.
    UINT Apply(UINT walked, ULONG &freed);

private:
    // A file entry of a folder walked as its own whose first cluster an
    // earlier entry's walk held: whether an earlier file of the folder has
    // its chain and size (a rename a cut stopped between its entries) is
    // decided once the folder is read.
    struct Later
    {
        uint32_t first;
        uint32_t size;
        uint32_t index;
        uint32_t earliest;   // of its group (first, size), the lowest index of a file
        bool operator<(const Later &other) const
        {
            return first != other.first ? first < other.first : size < other.size;
        }
    };
    struct Level
    {
        CFxDirectory folder;
        uint32_t     cluster;   // 0: the root
        uint32_t     owned;     // the indexes below it belong to entries walked
        // A folder skipped as a folder of its own (on another's chain, or
        // named by two entries): its entries are read only to hold what
        // they name.
        bool         holdOnly;
        std::vector<Later> later;
    };

    void Tick()
    {
        if (m_pProgress && ++m_nTicks % kTicksPerProgress == 0)
            m_pProgress();
    }
    // Whether an entry's walk already holds the cluster (chains that cross,
    // meet or loop), whatever the FAT holds for it: two entries on one
    // cluster the FAT holds free meet there too.
    bool Claimed(uint32_t cluster) const { return CFxFatScan::Test(m_Scan.claimed, cluster); }
    void Claim(uint32_t cluster) { CFxFatScan::Set(m_Scan.claimed, cluster); }
    // The lists of what to change hold no more than a bit a cluster: a card
    // with more damage than that is left to a check.
    bool Room()
    {
        if (m_Ends.size() + m_Marks.size() + m_Found.met.size() + m_Found.held.size() + m_Found.twice.size() +
                m_Found.torn.size() + m_nLater + 2 * m_Pieces.size() <
            m_nBudget)
            return true;
        m_bUnsure = m_bOverflow = m_bListsFull = true;
        return false;
    }
    void Met(uint32_t cluster)
    {
        m_bUnsure = true;
        if (Room())
            m_Found.met.push_back(cluster);
    }
    // Whether this is the first read of the folder from `first` only to
    // hold what it names; notes it read.  The bits are taken on the first
    // such folder (a card that needs a check).
    bool FirstHoldOnlyRead(uint32_t first)
    {
        if (m_HoldOnlyRead.empty())
            m_HoldOnlyRead.assign((uint64_t(m_Volume.ClusterCount()) + 2 + 63) / 64, 0);
        if (CFxFatScan::Test(m_HoldOnlyRead, first))
            return false;
        CFxFatScan::Set(m_HoldOnlyRead, first);
        return true;
    }
    UINT HoldChain(uint32_t first, uint64_t limit, bool holdOnly, bool folder, bool &met);
    UINT HoldWhatACopyLinks(uint32_t from, uint64_t limit, uint64_t &count, bool holdOnly, bool folder,
                            bool &met);
    UINT CopyLinkingOn(uint32_t from, uint32_t &copy, uint32_t &next);
    UINT HoldMetFile(uint32_t first, uint32_t size);
    bool MetStep(uint32_t cluster, CLoopWatch &loop, bool &fresh);
    // A further copy's link the walk followed, kept as it is there.  The
    // bits are taken on the first such link (a card that needs a check).
    void Evidence(uint32_t cluster)
    {
        if (m_Found.evidence.empty())
            m_Found.evidence.assign((uint64_t(m_Volume.ClusterCount()) + 2 + 63) / 64, 0);
        CFxFatScan::Set(m_Found.evidence, cluster);
    }
    // A free cluster an entry names: marked taken, or for an entry of a
    // skipped folder only kept from new data.
    void HoldFree(uint32_t cluster, bool holdOnly)
    {
        if (Room())
            (holdOnly ? m_Found.held : m_Marks).push_back(cluster);
    }
    void Unclean(uint32_t from, uint64_t count);
    UINT HoldTails();
    UINT CleanWhatWasNotUnclean();
    UINT WriteMarks();
    UINT PutRightWhatCutsLeft(ULONG &freed);
    UINT WalkFolders();
    UINT WalkEntry(std::vector<Level> &stack, const FxDirEntry &entry);
    UINT KeepPieces(Level &level, uint32_t to);
    UINT WalkFoldersFrom(std::vector<Level> &stack);
    UINT SameFileEarlier(Level &level);

    CFxVolume &m_Volume;
    const CFxRepairKey m_Key;                             // what asks for the repair's writes
    void (*m_pProgress)();
    uint32_t m_nTicks;
    CFxFatScan m_Scan;                                    // the FAT, and what is claimed
    std::vector<uint32_t> m_Ends;                         // last cluster of a file's size
    std::vector<uint32_t> m_Marks;                        // free clusters entries name
    std::vector<std::pair<uint32_t, uint32_t>> m_Pieces;  // folder, index
    // Chains that are not clean from a cluster on (a count of clusters, 0:
    // to the end): another entry's chain runs into them, or they are not
    // whole.  Taken from the clean ones once the walk is done.
    std::vector<std::pair<uint32_t, uint64_t>> m_Unclean;
    CFxVolume::Findings m_Found;                          // what the mount keeps
    std::vector<uint64_t> m_HoldOnlyRead;                 // folders read only to hold, by first cluster
    size_t m_nBudget;
    size_t m_nMaxDepth;
    bool   m_bUnsure;
    bool   m_bOverflow;     // a finding not kept for want of room, or a folder too deep
    bool   m_bListsFull;    // a finding not kept for want of room
    bool   m_bTooDeep;      // a folder deeper than the walk follows
    // Which clusters are clean is not known: a folder could not be read
    // whole (unreadable or too deep; one skipped as crossed or met counts,
    // as do those below it), the root is on another's chain, or chains met
    // more often than their tails can be followed.
    bool   m_bCleanUnknown;
    uint64_t m_nTailSteps;  // clusters followed past where chains met
    size_t   m_nLater = 0;              // Later entries not yet decided, on every level
    uint64_t m_nHoldOnlyEntries;        // entries read only to hold what they name
    const uint64_t m_nHoldOnlyBudget;   // the card's entries: more is a hostile card
    uint64_t m_nMetSteps;               // clusters followed for files on others' chains
    const uint64_t m_nMetBudget;        // a few passes over the clusters: more is a hostile card
};

// Holds the chain from `first` (valid), at most `limit` clusters (0: all);
// a chain that goes on past the limit is ended there later.  A cluster
// already held (chains that cross or meet, or a loop: *met), a free
// cluster (marked later) and a link no chain can hold end the walk and make
// the card one to check.  With `holdOnly` (an entry of a skipped folder)
// nothing is ended or marked on its word: a free cluster it names is only
// kept from new data.  A `folder`'s chain that a further copy links on
// past where the first ends is kept from new entries (Findings::torn).
UINT CCardRepair::HoldChain(uint32_t first, uint64_t limit, bool holdOnly, bool folder, bool &met)
{
    met = false;
    uint64_t count = 0;
    bool whole = false;   // walked to its end, or to its size
    for (uint32_t cluster = first;;)
    {
        if (Claimed(cluster))
        {
            met = true;
            Met(cluster);
            Unclean(cluster, 0);
            break;
        }
        Claim(cluster);
        ++count;
        Tick();
        uint32_t value = 0;
        UINT status = m_Volume.FatGet(cluster, value);
        if (status != FX_SUCCESS)
            return status;
        if (value == 0)
        {
            m_bUnsure = true;
            HoldFree(cluster, holdOnly);
            if ((status = HoldWhatACopyLinks(cluster, limit, count, holdOnly, folder, met)) != FX_SUCCESS)
                return status;
            break;
        }
        if (m_Volume.IsEndOfChain(value))
        {
            // A file's chain shorter than its size: the rest of its data
            // may be on clusters no entry now names (a further copy may
            // still link them: the repair's mark of a free cluster, a cut
            // before the rest of the marks).
            if (count < limit)
            {
                m_bUnsure = true;
                if ((status = HoldWhatACopyLinks(cluster, limit, count, holdOnly, folder, met)) != FX_SUCCESS)
                    return status;
            }
            else if (!limit)
            {
                // A folder (or an empty file) has no size to show its chain
                // short: a further copy that links on past the end (the
                // repair's own mark of what it held at an earlier start) is
                // what shows it.  Its entries there are not read: what they
                // name is not known.
                const uint64_t before = count;
                if ((status = HoldWhatACopyLinks(cluster, limit, count, holdOnly, folder, met)) != FX_SUCCESS)
                    return status;
                whole = count == before && !met;
                if (!whole)
                    m_bUnsure = m_bCleanUnknown = true;
            }
            else
                whole = true;
            break;
        }
        if (!m_Volume.ValidCluster(value))
        {
            // A link no chain can hold (another writer's fault): a further
            // copy may still link on from here, as from a free cluster.
            m_bUnsure = true;
            if ((status = HoldWhatACopyLinks(cluster, limit, count, holdOnly, folder, met)) != FX_SUCCESS)
                return status;
            break;
        }
        if (limit && count == limit)
        {
            // Past the size the chain may run into another's: a delete
            // would free that too.  (An entry of a skipped folder is on a
            // card that needs a check, where no chain is ended and what
            // lies past the size is held.)
            if (Room())
                m_Ends.push_back(cluster);
            break;
        }
        cluster = value;
    }
    // What an entry of a skipped folder names may be another's (the folder
    // may be another file's data): not clean.
    if (!whole || holdOnly)
        Unclean(first, count);
    return FX_SUCCESS;
}

// Where the first FAT holds a cluster of an entry's chain free, or ends the
// chain there short of the entry's size, a further copy may still link on
// from there (what a torn write of a FAT sector leaves): the clusters that
// copy links, within the entry's size (`count` of it held so far), are held
// as the chain's own.  Those the first copy holds free are marked taken
// there, never in a copy that links on (the mark writes only where a copy
// holds the cluster free), so a check may still choose that copy; none of
// them is clean.  Each link followed there is kept as evidence; a folder
// the copy links on takes no new entry.
UINT CCardRepair::HoldWhatACopyLinks(uint32_t from, uint64_t limit, uint64_t &count, bool holdOnly,
                                     bool folder, bool &met)
{
    uint32_t copy = 0, next = 0;
    UINT status = CopyLinkingOn(from, copy, next);
    if (status != FX_SUCCESS || copy == 0)
        return status;
    if (folder && m_Volume.ValidCluster(next) && Room())
        m_Found.torn.push_back(from);
    // `at`: the cluster whose link in the copy is `next`.
    for (uint32_t at = from; (!limit || count < limit) && m_Volume.ValidCluster(next);)
    {
        Evidence(at);
        if (Claimed(next))
        {
            met = true;
            Met(next);
            Unclean(next, 0);
            break;
        }
        const uint32_t cluster = next;
        Claim(cluster);
        ++count;
        Tick();
        Unclean(cluster, 1);
        uint32_t inFirst = 0;
        if ((status = m_Volume.FatGet(cluster, inFirst)) != FX_SUCCESS ||
            (status = m_Scan.CopyValue(copy, cluster, next)) != FX_SUCCESS)
            return status;
        if (inFirst == 0)
            HoldFree(cluster, holdOnly);
        at = cluster;
    }
    return FX_SUCCESS;
}

// The first further copy whose entry of `from` is not free (`copy`, 0 for
// none) and that entry (`next`).
UINT CCardRepair::CopyLinkingOn(uint32_t from, uint32_t &copy, uint32_t &next)
{
    for (copy = 1; copy < m_Volume.Media()->fx_media_number_of_FATs; ++copy)
    {
        const UINT status = m_Scan.CopyValue(copy, from, next);
        if (status != FX_SUCCESS || next != 0)
            return status;
    }
    copy = 0;
    return FX_SUCCESS;
}

// One cluster of the walk of a file on another's chain: false where the
// walk stops there (it has been there: a loop; or such walks have followed
// more clusters than a card's damage calls for, and the card is left to a
// check with nothing written on it).  `fresh`: no walk held it before; this
// one now does.
bool CCardRepair::MetStep(uint32_t cluster, CLoopWatch &loop, bool &fresh)
{
    fresh = false;
    if (++m_nMetSteps > m_nMetBudget)
    {
        m_bUnsure = m_bOverflow = m_bListsFull = true;
        return false;
    }
    if (loop.Back(cluster))
        return false;
    Tick();
    if (Claimed(cluster))
        return true;
    Claim(cluster);
    fresh = true;
    return true;
}

// A file of `size` bytes whose first cluster another entry's walk held
// (chains that cross, or two entries on one cluster): its chain is not
// walked as its own, but what it names within its size is named still.  It
// is followed through the clusters others hold, in the first copy and,
// where that ends short of the size (a free cluster, an end, a link no
// chain can hold), in a further copy that links on from there, so that
// the clusters no other walk held are held too: those the first copy
// holds free kept from new data (not marked on this entry's word), none
// of them clean.  The caller made the chain in the first copy not clean.
UINT CCardRepair::HoldMetFile(uint32_t first, uint32_t size)
{
    const uint64_t bytes = m_Volume.BytesPerCluster();
    const uint64_t limit = (uint64_t(size) + bytes - 1) / bytes;
    uint64_t count = 0;
    uint32_t cluster = first;
    bool fresh = false;
    {
        CLoopWatch loop(first);
        for (;;)
        {
            // (The first cluster is another's: that is why it is here.)
            if (count > 0 && !MetStep(cluster, loop, fresh))
                return FX_SUCCESS;
            ++count;
            uint32_t value = 0;
            const UINT status = m_Volume.FatGet(cluster, value);
            if (status != FX_SUCCESS)
                return status;
            if (value == 0)
            {
                if (fresh)
                    HoldFree(cluster, true);
                break;
            }
            if (count >= limit || m_Volume.IsEndOfChain(value) || !m_Volume.ValidCluster(value))
                break;
            cluster = value;
        }
    }
    if (count >= limit)
        return FX_SUCCESS;
    uint32_t copy = 0, next = 0;
    UINT status = CopyLinkingOn(cluster, copy, next);
    if (status != FX_SUCCESS || copy == 0)
        return status;
    CLoopWatch loop(cluster);
    // `at`: the cluster whose link in the copy is `next`.
    for (uint32_t at = cluster; count < limit && m_Volume.ValidCluster(next);)
    {
        Evidence(at);
        at = next;
        if (!MetStep(at, loop, fresh))
            break;
        ++count;
        // Held here for this entry too: freed with no other.
        Unclean(at, 1);
        uint32_t inFirst = 0;
        if ((status = m_Volume.FatGet(at, inFirst)) != FX_SUCCESS ||
            (status = m_Scan.CopyValue(copy, at, next)) != FX_SUCCESS)
            return status;
        if (inFirst == 0 && fresh)
            HoldFree(at, true);
    }
    return FX_SUCCESS;
}

// The chain from `from` as the FAT links it, `count` clusters (0: to its
// end), is not clean.  Too many such chains to keep: nothing is clean.
void CCardRepair::Unclean(uint32_t from, uint64_t count)
{
    if (m_bCleanUnknown)
        return;
    if (m_Unclean.size() < m_nBudget)
        m_Unclean.emplace_back(from, count);
    else
        m_bCleanUnknown = true;
}

// Once the walk is done, on a card that needs a check: what it claimed
// (held by its walk for exactly one entry, whose chain it followed whole)
// but the chains found not clean.  The claimed bits become the clean ones.
UINT CCardRepair::CleanWhatWasNotUnclean()
{
    for (const auto &chain : m_Unclean)
    {
        uint64_t steps = 0;
        for (uint32_t cluster = chain.first;
             m_Volume.ValidCluster(cluster) && steps < (chain.second ? chain.second : m_Volume.ClusterCount());
             ++steps)
        {
            // A hostile card's many meetings on a long chain: the work stays
            // within a few passes over the clusters, and nothing is clean.
            if (m_bCleanUnknown ||
                (!chain.second && ++m_nTailSteps > 2 * uint64_t(m_Volume.ClusterCount()) + 1024))
            {
                m_bCleanUnknown = true;
                return FX_SUCCESS;
            }
            Tick();
            CFxFatScan::Clear(m_Scan.claimed, cluster);
            uint32_t value = 0;
            const UINT status = m_Volume.FatGet(cluster, value);
            if (status != FX_SUCCESS)
                return status;
            cluster = value;
        }
    }
    return FX_SUCCESS;
}

// On a card that needs a check no chain is ended at its file's size: what
// the FAT links past it stays as it is, so a free cluster it runs into is
// taken by no new file (else the chain would run on into the new file's).
// Each cluster is followed once (a tail that meets a chain held, or an
// earlier tail, stops there); none of them is clean.
UINT CCardRepair::HoldTails()
{
    for (uint32_t end : m_Ends)
    {
        uint32_t next = 0;
        UINT status = m_Volume.FatGet(end, next);
        if (status != FX_SUCCESS)
            return status;
        const uint32_t from = next;
        uint64_t count = 0;
        for (uint32_t cluster = next; m_Volume.ValidCluster(cluster) && !Claimed(cluster); cluster = next)
        {
            Claim(cluster);
            ++count;
            Tick();
            if ((status = m_Volume.FatGet(cluster, next)) != FX_SUCCESS)
                return status;
            if (next == 0)
            {
                if (Room())
                    m_Found.held.push_back(cluster);
                break;
            }
        }
        if (count)
            Unclean(from, count);
        // Where the tail runs on into a chain another entry holds, that
        // cluster is not clean either: freed with its file, a new file
        // would take it and the tail would run on into the new file's.
        if (m_Volume.ValidCluster(next) && Claimed(next))
            Unclean(next, 0);
    }
    return FX_SUCCESS;
}

// The long-name pieces between the entries walked, kept to be dropped.
UINT CCardRepair::KeepPieces(Level &level, uint32_t to)
{
    if (to <= level.owned)
        return FX_SUCCESS;
    std::vector<uint32_t> found;
    const UINT status = level.folder.OrphanedPieces(level.owned, to, found);
    for (uint32_t index : found)
        if (Room())
            m_Pieces.emplace_back(level.cluster, index);
    return status;
}

// The folder's entries whose first cluster was already held: one with an
// earlier file of the folder on the same chain with the same size is a
// rename that a cut stopped between its two entries (both hold the same),
// the rest met another's chain.  The folder is read again once, however
// many such entries it has.  What the others name within their sizes is
// held (HoldMetFile).
UINT CCardRepair::SameFileEarlier(Level &level)
{
    std::vector<Later> &later = level.later;
    if (later.empty())
        return FX_SUCCESS;
    std::sort(later.begin(), later.end());
    CFxDirectory again(m_Volume, level.cluster);
    FxDirEntry other;
    const uint32_t last = std::max_element(later.begin(), later.end(), [](const Later &a, const Later &b) {
                              return a.index < b.index;
                          })->index;
    while (again.Next(other) == FX_SUCCESS && other.index < last)
    {
        Tick();
        if (other.IsDirectory() || other.IsDot())
            continue;
        const Later key{other.FirstCluster(), other.Size(), 0, 0};
        const auto group = std::lower_bound(later.begin(), later.end(), key);
        if (group != later.end() && !(key < *group) && group->earliest == kNone)
            group->earliest = other.index;
    }
    m_nLater -= later.size();
    UINT status = FX_SUCCESS;
    for (auto group = later.begin(); group != later.end() && status == FX_SUCCESS;)
    {
        const auto end = std::upper_bound(group, later.end(), *group);
        for (auto entry = group; entry != end && status == FX_SUCCESS; ++entry)
        {
            if (group->earliest < entry->index)
            {
                if (Room())
                    m_Found.twice.push_back(entry->first);   // no damage, but neither is written in place
            }
            else
            {
                Met(entry->first);
                Unclean(entry->first, 0);
                status = HoldMetFile(entry->first, entry->size);
            }
        }
        group = end;
    }
    std::vector<Later>().swap(later);
    return status;
}

UINT CCardRepair::Walk()
{
    // The FAT is read once, before any chain is followed: the walk then
    // reads it from there, not from the card.
    UINT status = m_Scan.Begin(m_pProgress);
    if (status != FX_SUCCESS)
        return status;
    status = WalkFolders();
    if (status == FX_SUCCESS && m_bUnsure && !m_bOverflow)
        status = HoldTails();
    if (status == FX_SUCCESS && m_bUnsure && !m_bOverflow && !m_bCleanUnknown)
        status = CleanWhatWasNotUnclean();
    m_Scan.End();
    return status;
}

// What a walk cut short leaves undecided met another's chain.
UINT CCardRepair::WalkFolders()
{
    std::vector<Level> stack;
    const UINT status = WalkFoldersFrom(stack);
    for (const Level &level : stack)
        for (const Later &entry : level.later)
        {
            Met(entry.first);
            Unclean(entry.first, 0);
        }
    return status;
}

UINT CCardRepair::WalkFoldersFrom(std::vector<Level> &stack)
{
    bool met = false;
    UINT status = FX_SUCCESS;
    if (m_Volume.FatBits() == 32 &&
        (status = HoldChain(m_Volume.RootCluster(), 0, false, true, met)) != FX_SUCCESS)
        return status;
    // A root on another's chain is read only to hold what it names.
    stack.push_back(Level{CFxDirectory(m_Volume, 0), 0, 0, met, {}});
    if (met)
        m_bCleanUnknown = true;
    while (!stack.empty())
    {
        Level &level = stack.back();
        FxDirEntry entry;
        const uint32_t from = level.folder.WalkIndex();
        status = level.folder.Next(entry);
        // Folders read only to hold what they name may share their tails
        // (entries naming clusters along one chain as folders): past as
        // many entries as the card holds, the rest is left for a check.
        if (level.holdOnly && (m_nHoldOnlyEntries += level.folder.WalkIndex() - from + 1) > m_nHoldOnlyBudget)
        {
            m_bUnsure = m_bOverflow = m_bListsFull = m_bCleanUnknown = true;
            return FX_SUCCESS;
        }
        if (status == FX_NO_MORE_ENTRIES || status == FX_FILE_CORRUPT)
        {
            // A folder that cannot be read: what its entries hold is not
            // known.  Pieces after the last entry count too.
            if (status == FX_FILE_CORRUPT)
                m_bUnsure = m_bCleanUnknown = true;
            else if (level.holdOnly)
                ;
            else if ((status = KeepPieces(level, level.folder.WalkIndex())) == FX_FILE_CORRUPT)
                m_bUnsure = true;
            else if (status != FX_SUCCESS)
                return status;
            if ((status = SameFileEarlier(level)) != FX_SUCCESS)
                return status;
            stack.pop_back();
            continue;
        }
        if (status != FX_SUCCESS)
            return status;
        Tick();
        if (!level.holdOnly)
        {
            if ((status = KeepPieces(level, entry.firstIndex)) == FX_FILE_CORRUPT)
                m_bUnsure = true;
            else if (status != FX_SUCCESS)
                return status;
            level.owned = entry.index + 1;
        }
        if ((status = WalkEntry(stack, entry)) != FX_SUCCESS)
            return status;
    }
    return FX_SUCCESS;
}

// One entry of the folder on top of the stack: its chain held, a folder
// put on the stack.
UINT CCardRepair::WalkEntry(std::vector<Level> &stack, const FxDirEntry &entry)
{
    const bool holdOnly = stack.back().holdOnly;
    const uint32_t first = entry.FirstCluster();
    if (entry.IsDot())
        return FX_SUCCESS;
    if (!m_Volume.ValidCluster(first))
    {
        // No cluster is right for an empty file only; a cluster past
        // the card names nothing.  The chain such an entry had is not
        // known: it may be among those no entry names.
        if (first != 0 || entry.IsDirectory() || entry.Size() != 0)
            m_bUnsure = true;
        m_bCleanUnknown = m_bCleanUnknown || entry.IsDirectory();
        return FX_SUCCESS;
    }
    bool met = false;
    if (Claimed(first))
    {
        // Two entries hold the chain from here on (a folder's not read as
        // its own): not clean, unless the folder's read shows this file the
        // further entry of a cut rename, whose chain is still one file's
        // (SameFileEarlier decides).
        if (holdOnly || entry.IsDirectory())
        {
            Met(first);
            Unclean(first, 0);
            if (!entry.IsDirectory())
                return HoldMetFile(first, entry.Size());
        }
        else if (Room())
        {
            stack.back().later.push_back(Later{first, entry.Size(), entry.index, kNone});
            ++m_nLater;
        }
        else
            Unclean(first, 0);
        if (!entry.IsDirectory())
            return FX_SUCCESS;
        // A folder another entry's walk already held: read only to hold
        // what it names (from a skipped folder too: what it names may be
        // free in the FAT), none of it clean.
        met = true;
    }
    else
    {
        const uint64_t bytes = m_Volume.BytesPerCluster();
        // A file holds the clusters its size needs; an empty file that
        // names a cluster keeps its chain as it is.
        const uint64_t limit = entry.IsDirectory() ? 0 : (entry.Size() + bytes - 1) / bytes;
        const UINT status = HoldChain(first, limit, holdOnly, entry.IsDirectory(), met);
        if (status != FX_SUCCESS || !entry.IsDirectory())
            return status;
    }
    // A folder read only to hold what it names is read once, however many
    // entries name it: what it names is held from its first read on.
    if ((holdOnly || met) && !FirstHoldOnlyRead(first))
        return FX_SUCCESS;
    if (stack.size() >= m_nMaxDepth)
    {
        // Deeper than the walk follows: what it names is not known.
        m_bUnsure = m_bOverflow = m_bTooDeep = m_bCleanUnknown = true;
        return FX_SUCCESS;
    }
    // A folder on another's chain is not read as one of its own.
    stack.push_back(Level{CFxDirectory(m_Volume, first), first, 0, holdOnly || met, {}});
    return FX_SUCCESS;
}

UINT CCardRepair::Apply(UINT walked, ULONG &freed)
{
    freed = 0;
    UINT status = WriteMarks();
    if (walked != FX_SUCCESS || m_bOverflow || status != FX_SUCCESS)
    {
        // Not every finding is known (or the marks did not all reach the
        // card): a free cluster may be one an entry names, and only the
        // folders read whole are known to be their own.
        m_Volume.SetCardState(FX_CARD_LOCKED, m_Found,
                              walked != FX_SUCCESS   ? FX_CARD_WALK_CUT_SHORT
                              : status != FX_SUCCESS ? FX_CARD_WRITE_FAILED
                              : m_bTooDeep && !m_bListsFull ? FX_CARD_TOO_DEEP
                                                     : FX_CARD_LISTS_FULL);
        return walked != FX_SUCCESS ? walked : status != FX_SUCCESS ? status : UINT(FX_FILE_CORRUPT);
    }
    if (m_bUnsure)
    {
        // What the walk claimed, less what it found not clean (what entries
        // of skipped folders name among it); where a folder could not be
        // read whole, a cluster held once by the walk may be held by an
        // entry there too: only what this mount writes is clean.
        m_Found.clean.swap(m_Scan.claimed);
        if (m_bCleanUnknown)
            std::fill(m_Found.clean.begin(), m_Found.clean.end(), 0);
        m_Volume.SetCardState(FX_CARD_NEEDS_CHECK, m_Found);
        return FX_FILE_CORRUPT;
    }
    status = PutRightWhatCutsLeft(freed);
    m_Volume.SetCardState(status == FX_SUCCESS ? FX_CARD_SOUND : FX_CARD_LOCKED, m_Found, FX_CARD_WRITE_FAILED);
    return status;
}

// Free clusters that entries name are taken first, before anything could
// be allocated on them.
UINT CCardRepair::WriteMarks()
{
    UINT status = FX_SUCCESS;
    for (size_t i = 0; i < m_Marks.size(); ++i)
    {
        if ((status = m_Scan.MarkEndInEveryCopy(m_Marks[i])) != FX_SUCCESS)
            return status;
        if (m_pProgress && (i + 1) % kMarksPerProgress == 0)
            m_pProgress();
    }
    return m_Marks.empty() ? FX_SUCCESS : m_Volume.Settle(m_Volume.Permit(m_Key));
}

UINT CCardRepair::PutRightWhatCutsLeft(ULONG &freed)
{
    // Chains end at their size first, on the card before anything past
    // them is freed: a cut between leaves no chain that runs into a free
    // cluster.
    UINT status = FX_SUCCESS;
    for (uint32_t end : m_Ends)
        if ((status = m_Volume.FatSet(m_Volume.Permit(m_Key), end, 0x0FFFFFFF)) != FX_SUCCESS)
            return status;
    if (!m_Ends.empty() && (status = m_Volume.Settle(m_Volume.Permit(m_Key))) != FX_SUCCESS)
        return status;
    for (const auto &piece : m_Pieces)
        if ((status = CFxDirectory(m_Volume, piece.first)
                          .DropPiece(m_Volume.Permit(m_Key), piece.second)) != FX_SUCCESS)
            return status;
    uint32_t count = 0;
    if ((status = m_Scan.FreeUnheldAndSyncCopies(count, m_pProgress)) != FX_SUCCESS)
        return status;
    freed = count;
    return count || !m_Pieces.empty() ? m_Volume.Settle(m_Volume.Permit(m_Key)) : FX_SUCCESS;
}
}

UINT fx_media_lost_clusters_free(FX_MEDIA *media_ptr, ULONG *freed_ptr, VOID (*progress)(VOID))
{
    fx_preemption_point();
    CFxMediaLock lock(media_ptr);
    if (lock.Status() != FX_SUCCESS)
        return lock.Status();
    if (freed_ptr)
        *freed_ptr = 0;
    if (media_ptr->fx_media_driver_write_protect)
        return FX_WRITE_PROTECT;
    if (media_ptr->fx_media_opened_file_list)
        return FX_ACCESS_ERROR;
    CFxVolume &volume = *fx_volume(media_ptr);
    // What the cache holds goes back under the state it was written in (on
    // a card that needs a check the further FAT copies take only the
    // entries the layer changed); unrepaired until it ends: only the repair
    // writes meanwhile.
    const UINT flushed = volume.Cache().FlushAll();
    if (flushed != FX_SUCCESS)
        return flushed;
    CFxVolume::Findings none;
    volume.SetCardState(FX_CARD_UNREPAIRED, none);
    CCardRepair repair(volume, progress, CFxRepairKey());
    const UINT walked = repair.Walk();
    ULONG freed = 0;
    const UINT status = repair.Apply(walked, freed);
    if (freed_ptr)
        *freed_ptr = freed;
    return status;
}
