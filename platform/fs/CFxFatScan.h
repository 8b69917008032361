// The start's repair's pass over the FAT, its marks and what it writes at
// the end: every copy read once before any chain is followed, the free
// clusters that entries name marked taken, and the pass after the walk that
// frees what no entry holds and makes the copies equal.
#ifndef PLATFORM_FS_CFXFATSCAN_H
#define PLATFORM_FS_CFXFATSCAN_H

#include <cstdint>
#include <deque>
#include <vector>

#include "CFxGrant.h"
#include "fx_api.h"

class CFxVolume;

// What the start's repair learns of the FAT in its one pass over it, before
// it follows any chain: each cluster's entry in two bits (free, linked to
// the next cluster, the end of a chain, or anything else), and the values
// of the "anything else" entries in cluster order (a few where a card's
// files lie in runs; up to one in eight clusters, past that the rest are
// read from the card as they are needed); for each FAT sector whether a
// further copy differs there; and the bit a cluster the walk claims for an
// entry.  Whether two entries meet is the claimed bit's alone, whatever the
// FAT holds for the cluster.
class CFxFatScan
{
public:
    enum : uint32_t { kFree = 0, kNext = 1, kEnd = 2, kOther = 3 };
    static const uint32_t kBlock = 256;     // clusters a count of jumps before covers

    CFxFatScan(CFxVolume &volume, const CFxRepairKey &key) : m_Volume(volume), m_Key(key) {}
    CFxFatScan(const CFxFatScan &) = delete;
    CFxFatScan &operator=(const CFxFatScan &) = delete;

    std::vector<uint64_t> claimed, codeLow, codeHigh, differs;
    // The "anything else" values, in cluster order (in pieces: a card's
    // worth is not held twice while it grows).
    std::deque<uint32_t> jumps;
    std::vector<uint32_t> jumpsBefore;      // per block of clusters: the jumps before it
    uint64_t jumpsEnd = 0;                  // from this cluster on `jumps` holds none

    static bool Test(const std::vector<uint64_t> &bits, uint32_t i) { return (bits[i / 64] >> (i % 64)) & 1; }
    static void Set(std::vector<uint64_t> &bits, uint32_t i) { bits[i / 64] |= uint64_t(1) << (i % 64); }
    static void Clear(std::vector<uint64_t> &bits, uint32_t i) { bits[i / 64] &= ~(uint64_t(1) << (i % 64)); }
    uint32_t Code(uint32_t i) const { return uint32_t(Test(codeLow, i)) | uint32_t(Test(codeHigh, i)) << 1; }
    // The value of an "anything else" entry; false where `jumps` does not
    // hold it.
    bool Jump(uint32_t i, uint32_t &value) const;

    // The pass over the FAT: every copy read once, chunk by chunk
    // (`progress`, may be null, called after each); the free clusters
    // counted (the count the mount keeps from then on).  Until End the
    // volume reads its FAT entries from here, not from the card.
    UINT Begin(void (*progress)());
    void End();
    // What the scan holds of a cluster's entry; false where only the card
    // does.
    bool Value(uint32_t cluster, uint32_t &value) const;

    // The entry of `cluster` in further copy `copy`, evidence of a chain,
    // else 0 (a FAT32 card with mirroring off has no further copy: the one
    // in use is the layer's only FAT, the others are no evidence); so is
    // the entry of a copy that cannot be read.  Read from the card only
    // where the copy differs from the first.
    UINT CopyValue(uint32_t copy, uint32_t cluster, uint32_t &value);

    // Marks a cluster the first FAT holds free as the end of a chain, in
    // every copy where it is free; the rest of each copy stays as it is
    // (copies that differ still differ), and so does a further copy that
    // cannot be read.  Fails where the first copy cannot be read or a
    // write fails.
    UINT MarkEndInEveryCopy(uint32_t cluster);

    // One more pass over the FAT: every cluster in use that the walk did
    // not claim is freed (bad and reserved marks stay), and every further
    // copy is made equal to the first (a cut between the copies' writes
    // leaves them differing).  Only the sectors that change are read again
    // and written.  `progress` (may be null) is called after each chunk.
    // `freed` gets the clusters freed.
    UINT FreeUnheldAndSyncCopies(uint32_t &freed, void (*progress)());

private:
    // Whether the pass after the walk leaves the cluster's entry as it is.
    bool Kept(uint32_t cluster) const;
    // A free, bad or reserved entry.
    bool Unused(uint32_t value) const;

    CFxVolume &m_Volume;
    const CFxRepairKey m_Key;   // the repair's: its writes are asked with it
    std::vector<uint8_t> m_CopySectors;     // of CopyValue: the sectors last read
    std::vector<uint64_t> m_CopyUnreadable; // of CopyValue: a bit a copy's sector whose read failed
    uint32_t m_nCopyRead = 0, m_nCopyBase = 0;
};

#endif
