// A FAT12, FAT16 or FAT32 card image as the tests read and damage it by
// hand: the boot sector (of the volume itself, or of the first partition a
// master boot record names), each FAT copy's entries, the folders walked
// with their long names, and each entry's chain.  It is the tests' judge of
// what a card holds, so it is written apart from the layer's own code and
// shares nothing with it.
//
// The image is an image file (read and changed through a cache of its
// pages, written back at Flush and at the end; a sparse card of tens of
// gigabytes is fine), bytes in memory, or any bytes the caller reads and
// writes for it.  Offsets are bytes from the volume's first sector.
// Every read is bounded: past the image it reads zeros, a chain stops at a
// cluster met before, a walk visits each folder once.
#ifndef TESTS_PLATFORM_FS_FATIMAGE_H
#define TESTS_PLATFORM_FS_FATIMAGE_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CFatImage
{
public:
    // The volume's layout, as its boot sector gives it (in sectors from the
    // volume's start, but bits and clusters).
    struct Geometry
    {
        uint32_t bytesPerSector = 0, sectorsPerCluster = 0, fatStart = 0, fats = 0, fatSectors = 0;
        uint32_t rootStart = 0, rootEntries = 0, dataStart = 0, totalSectors = 0;
        uint32_t clusters = 0;     // clusters 2 .. clusters + 1 are the data area's
        uint32_t rootCluster = 0;  // FAT32's root folder, 0 on FAT12/16
        uint32_t bits = 0;         // 12, 16 or 32, from the count of clusters
        // The copy a reader follows: the first, or on FAT32 with mirroring
        // off the one the boot sector names (one past the copies: not Ok);
        // with mirroring off no other copy is kept.
        uint32_t inUse = 0;
        bool mirrorOff = false;
    };

    // A short directory entry with its long name, where a walk found it.
    struct Entry
    {
        uint64_t at = 0;       // the entry's offset
        std::string path;      // "/KEEP/F1.BIN": the long names where there are any
        std::string shortName; // as stored, 11 bytes ("F1      BIN")
        std::string longName;  // "" when none goes with it
        uint8_t attributes = 0;
        uint32_t first = 0, size = 0;
        uint32_t folder = 0;   // first cluster of the folder it stands in (0: the root)
        bool Folder() const { return (attributes & 0x10) != 0; }
    };

    // What ended a chain.
    enum class ChainEnd
    {
        End,         // an end-of-chain mark
        Free,        // a free cluster (the last one kept)
        Met,         // a cluster already in the chain (a loop)
        OutOfVolume, // a link to no data cluster (bad-cluster marks among them)
        Limit        // as many clusters as asked
    };

    using ReadBytes = std::function<void(uint64_t at, uint8_t *to, size_t n)>;
    using WriteBytes = std::function<void(uint64_t at, const uint8_t *from, size_t n)>;

    // An image file, a whole card or a volume.
    explicit CFatImage(const std::string &path);
    // An image in memory, owned: Bytes() gives it back as changed.
    explicit CFatImage(std::vector<uint8_t> bytes);
    // An image in memory the caller keeps, changed in place.
    CFatImage(uint8_t *bytes, size_t size);
    // An image of `size` bytes the caller reads and writes (no write: read
    // only).
    CFatImage(uint64_t size, ReadBytes read, WriteBytes write = nullptr);
    ~CFatImage();
    CFatImage(const CFatImage &) = delete;
    CFatImage &operator=(const CFatImage &) = delete;

    // Whether the boot sector describes a volume that fits its FAT, and
    // its layout.
    bool Ok() const { return m_Ok; }
    const Geometry &Geo() const { return m_Geo; }
    // Where the volume starts in the image, in bytes.
    uint64_t VolumeStart() const { return m_Volume; }
    // The owned image (empty for the other kinds).
    const std::vector<uint8_t> &Bytes() const { return m_Owned; }
    // Writes the cached changes to the image file (nothing for the others).
    bool Flush();

    void Read(uint64_t at, void *to, size_t n) const;
    void Write(uint64_t at, const void *from, size_t n);
    std::vector<uint8_t> Cluster(uint32_t cluster) const;

    // FAT entries (a FAT32 entry's top four bits left out): of a copy, or
    // of the copy in use.  The walks, chains and counts below read the
    // copy in use.
    uint32_t Get(uint32_t cluster, uint32_t copy) const;
    uint32_t Get(uint32_t cluster) const { return Get(cluster, m_Geo.inUse); }
    void Set(uint32_t cluster, uint32_t value, uint32_t copy);
    void Set(uint32_t cluster, uint32_t value);  // every copy
    uint32_t EndMark() const;
    bool End(uint32_t value) const;
    bool InVolume(uint32_t cluster) const { return cluster >= 2 && cluster < m_Geo.clusters + 2; }
    uint64_t Data(uint32_t cluster) const;
    uint32_t ClusterBytes() const { return m_Geo.bytesPerSector * m_Geo.sectorsPerCluster; }
    // The lowest free cluster, 0 when none is.
    uint32_t FreeCluster() const;

    // The chain from `first` as the FAT links it: it stops at an end mark,
    // a free cluster (kept), a cluster met before, a link out of the
    // volume, or `limit` clusters (0: none).
    std::vector<uint32_t> Chain(uint32_t first, size_t limit = 0, ChainEnd *end = nullptr) const;
    // What an entry names: a folder's whole chain; a file's chain as far as
    // its size (at least its first cluster).
    std::vector<uint32_t> ChainOf(const Entry &entry) const;
    // The clusters of a folder (0: the root; empty for FAT12/16's root).
    std::vector<uint32_t> FolderClusters(uint32_t folder) const;

    // The entries of one folder (0: the root), in order: dot entries,
    // deleted ones, the volume label and long-name pieces left out.
    std::vector<Entry> Entries(uint32_t folder, const std::string &path = "") const;
    // Every entry of the tree, each folder walked once.
    std::vector<Entry> Walk() const;
    // An entry by path ("KEEP/F1.BIN", long or short names, any case).
    bool Find(const std::string &path, Entry *found) const;
    // Every cluster the tree's entries name (as ChainOf has it) and the
    // root folder's chain.
    std::set<uint32_t> Named() const;
    // The same, each with the paths of the entries that name it ("/" for
    // the root folder): where two or more do, their chains cross or meet.
    std::map<uint32_t, std::vector<std::string>> Owners() const;
    // The clusters the FAT holds in use (bad-cluster marks aside) that no
    // entry names: lost, as a check of the volume would reclaim them.
    std::set<uint32_t> Lost() const;

    // A short entry put in the first free slot of a folder's present
    // clusters (0: the root); false when none is free.  A slot taken from
    // the folder's end leaves the end after it.
    bool AddEntry(uint32_t folder, const std::string &shortName, uint8_t attributes, uint32_t first, uint32_t size,
                  Entry *made = nullptr);
    void SetFirst(uint64_t entry, uint32_t cluster);
    void SetSize(uint64_t entry, uint32_t size);
    void SetAttributes(uint64_t entry, uint8_t attributes);

private:
    void ReadImage(uint64_t at, uint8_t *to, size_t n) const;
    void WriteImage(uint64_t at, const uint8_t *from, size_t n);
    void Mount();
    uint64_t FatAt(uint32_t copy, uint32_t cluster) const;
    // A folder's slots: FAT12/16's root area, or each of its clusters
    // (offset and bytes).
    std::vector<std::pair<uint64_t, uint64_t>> FolderAreas(uint32_t folder) const;

    // An image file's pages as read and changed.
    static constexpr size_t kPage = 65536;
    struct Page
    {
        std::vector<uint8_t> bytes;
        bool dirty = false;
    };
    Page &PageAt(uint64_t page) const;
    // `use` on each page of the `n` bytes at `at`: the page, where in it
    // they start, how many went before, how many are in it.
    void EachPage(uint64_t at, size_t n,
                  const std::function<void(Page &, size_t in, size_t done, size_t piece)> &use) const;

    std::vector<uint8_t> m_Owned;
    uint8_t *m_pMemory = nullptr;
    uint64_t m_Size = 0;
    ReadBytes m_Read;
    WriteBytes m_Write;
    int m_Fd = -1;
    mutable std::map<uint64_t, Page> m_Pages;

    uint64_t m_Volume = 0;
    bool m_Ok = false;
    Geometry m_Geo;
};

#endif
