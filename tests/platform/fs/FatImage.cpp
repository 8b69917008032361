/*
 * Reads and edits a FAT12, FAT16 or FAT32 volume held in a host file, in memory or behind a pair
 * of callbacks, and works out which clusters its folders account for. Each constructor sets up one
 * store and runs Mount, which finds the volume, fills m_Geo and sets m_Ok once the layout has
 * passed its checks. Read and Write take offsets within the volume and go through ReadImage and
 * WriteImage, which pick the store. Only the file store uses the page cache, and its changes reach
 * the file in Flush. Chains and entries are computed afresh on each call, so they show earlier
 * edits at once.
 */
#include "FatImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
// Little-endian, lowest byte first: the bytes 34 12 give 0x1234. At most four bytes fit the
// result.
uint32_t le(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void put_le(uint8_t *p, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Zero has to be ruled out by itself, since 0 & (0 - 1) is 0 as well.
bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

// The most entries a walk reads: a bound on any image's work.
const size_t kMostEntries = 1u << 20;

// "F1      BIN" as a name: "F1.BIN".
std::string display_name(const std::string &stored)
{
    std::string base = stored.substr(0, 8), ext = stored.substr(8, 3);
    // For a part that is all spaces the search gives npos, and npos + 1 wraps to 0, so the whole
    // part is erased.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    // A stored first byte of 0xE5 marks a deleted entry, so a name that really starts with 0xE5 is
    // stored with 0x05 instead.
    if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05)
        base[0] = static_cast<char>(0xE5);
    return ext.empty() ? base : base + "." + ext;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. Each long-name piece
// carries this value for its short name, which lets Entries tell whether they belong together.
uint8_t checksum(const uint8_t *shortName)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

// Encodes one 16-bit unit in one to three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper is undefined for negative values other than EOF, which a plain char above
               // 0x7F can be, hence the casts.
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}
}

CFatImage::CFatImage(const std::string &path)
{
    m_Fd = open(path.c_str(), O_RDWR);
    // A file that may only be read still mounts, but its edits stay in the page cache and Flush
    // returns false. If neither open works, reads give zeros and Mount rejects the geometry.
    if (m_Fd < 0)
        m_Fd = open(path.c_str(), O_RDONLY);
    if (m_Fd >= 0)
    {
        const off_t end = lseek(m_Fd, 0, SEEK_END);
        m_Size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    Mount();
}

CFatImage::CFatImage(std::vector<uint8_t> bytes) : m_Owned(std::move(bytes))
{
    m_pMemory = m_Owned.data();
    m_Size = m_Owned.size();
    Mount();
}

// The bytes are borrowed: they must outlive this object, and writes change them directly.
CFatImage::CFatImage(uint8_t *bytes, size_t size) : m_pMemory(bytes), m_Size(size) { Mount(); }

CFatImage::CFatImage(uint64_t size, ReadBytes read, WriteBytes write)
    : m_Size(size), m_Read(std::move(read)), m_Write(std::move(write))
{
    Mount();
}

CFatImage::~CFatImage()
{
    // Must come before the close, because dirty pages are written through m_Fd.
    Flush();
    if (m_Fd >= 0)
        close(m_Fd);
}

// Only the file store fills m_Pages, so for the other stores this does nothing and returns true.
bool CFatImage::Flush()
{
    bool ok = true;
    for (auto &p : m_Pages)
        if (p.second.dirty)
        {
            const uint64_t at = p.first * kPage;
            // The last page is cut at the image's end, so that writing it back doesn't make the
            // file longer.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kPage, m_Size - at));
            // The write stands before "&& ok" so that later pages are still written after one has
            // failed.
            ok = pwrite(m_Fd, p.second.bytes.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) && ok;
            p.second.dirty = false;
        }
    return ok;
}

CFatImage::Page &CFatImage::PageAt(uint64_t page) const
{
    Page &p = m_Pages[page];
    // Empty bytes mean that the page hasn't been loaded yet. A failed or short read leaves a page
    // of zeros.
    if (p.bytes.empty())
    {
        p.bytes.assign(kPage, 0);
        const uint64_t at = page * kPage;
        // The page must start inside the image or this subtraction wraps. ReadImage and WriteImage
        // clip their ranges before they get here.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPage, m_Size - at));
        if (pread(m_Fd, p.bytes.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            std::fill(p.bytes.begin(), p.bytes.end(), 0);
    }
    return p;
}

// Splits a range at page borders. Thirty bytes that start 10 before a border give a piece of 10
// with done at 0, then one of 20 with in at 0 and done at 10.
void CFatImage::EachPage(uint64_t at, size_t n,
                         const std::function<void(Page &, size_t in, size_t done, size_t piece)> &use) const
{
    for (size_t done = 0; done < n;)
    {
        const uint64_t where = at + done;
        const size_t in = static_cast<size_t>(where % kPage), piece = std::min(n - done, kPage - in);
        use(PageAt(where / kPage), in, done, piece);
        done += piece;
    }
}

void CFatImage::ReadImage(uint64_t at, uint8_t *to, size_t n) const
{
    // Clearing first makes whatever lies past the image's end read as zero, so callers such as
    // Mount need no size check of their own.
    std::memset(to, 0, n);
    if (at >= m_Size)
        return;
    n = static_cast<size_t>(std::min<uint64_t>(n, m_Size - at));
    if (m_pMemory)
        std::memcpy(to, m_pMemory + at, n);
    else if (m_Read)
        m_Read(at, to, n);
    else if (m_Fd >= 0)
        EachPage(at, n, [to](Page &p, size_t in, size_t done, size_t piece) {
            std::memcpy(to + done, p.bytes.data() + in, piece);
        });
}

// The image never grows: bytes past its end are dropped without a report.
void CFatImage::WriteImage(uint64_t at, const uint8_t *from, size_t n)
{
    if (at >= m_Size)
        return;
    n = static_cast<size_t>(std::min<uint64_t>(n, m_Size - at));
    if (m_pMemory)
        std::memcpy(m_pMemory + at, from, n);
    else if (m_Write)
        m_Write(at, from, n);
    else if (m_Fd >= 0)
        EachPage(at, n, [from](Page &p, size_t in, size_t done, size_t piece) {
            std::memcpy(p.bytes.data() + in, from + done, piece);
            p.dirty = true;
        });
}

void CFatImage::Read(uint64_t at, void *to, size_t n) const { ReadImage(m_Volume + at, static_cast<uint8_t *>(to), n); }

void CFatImage::Write(uint64_t at, const void *from, size_t n)
{
    WriteImage(m_Volume + at, static_cast<const uint8_t *>(from), n);
}

// Each early return leaves m_Ok unset, and Chain, Entries, Lost and AddEntry test it before they
// trust the geometry.
void CFatImage::Mount()
{
    uint8_t boot[512];
    ReadImage(0, boot, sizeof boot);
    // A boot sector starts with a jump; a master boot record names its
    // first partition at byte 446 (its start at 8, in 512-byte sectors).
    const bool jump = boot[0] == 0xEB || boot[0] == 0xE9;
    // The jump is tested first because a boot sector ends in 55 AA too. Byte 4 of the partition
    // record is its type, and zero means the slot is unused.
    if (!jump && boot[510] == 0x55 && boot[511] == 0xAA && boot[446 + 4] != 0)
    {
        m_Volume = static_cast<uint64_t>(le(boot + 446 + 8, 4)) * 512;
        ReadImage(m_Volume, boot, sizeof boot);
    }
    Geometry &g = m_Geo;
    g.bytesPerSector = le(boot + 11, 2);
    g.sectorsPerCluster = boot[13];
    g.fatStart = le(boot + 14, 2);
    g.fats = boot[16];
    g.rootEntries = le(boot + 17, 2);
    g.totalSectors = le(boot + 19, 2);
    // The 16-bit field is zero when the count is kept in the 32-bit one. The FAT size below works
    // the same way.
    if (!g.totalSectors)
        g.totalSectors = le(boot + 32, 4);
    g.fatSectors = le(boot + 22, 2);
    if (!g.fatSectors)
        g.fatSectors = le(boot + 36, 4);
    // Besides turning away nonsense, this keeps zero out of the divisors used below.
    if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !power_of_two(g.bytesPerSector) ||
        !power_of_two(g.sectorsPerCluster) || !g.fatStart || !g.fats || !g.fatSectors)
        return;
    // Rounded up to whole sectors: 500 entries take 16,000 bytes, which is 32 sectors of 512.
    const uint64_t rootSectors = (static_cast<uint64_t>(g.rootEntries) * 32 + g.bytesPerSector - 1) / g.bytesPerSector;
    const uint64_t rootStart = g.fatStart + static_cast<uint64_t>(g.fats) * g.fatSectors;
    const uint64_t dataStart = rootStart + rootSectors;
    // The sums are 64-bit so that a huge FAT size can't wrap and pass. After this check both
    // starts are below totalSectors, so they fit in 32 bits.
    if (dataStart >= g.totalSectors)
        return;
    g.rootStart = static_cast<uint32_t>(rootStart);
    g.dataStart = static_cast<uint32_t>(dataStart);
    g.clusters = static_cast<uint32_t>((g.totalSectors - dataStart) / g.sectorsPerCluster);
    // The cluster count alone decides the kind: 4084 clusters make FAT12, 4085 make FAT16 and
    // 65525 make FAT32.
    g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
    // Clusters past what the FAT can describe are none of the volume's.
    const uint64_t entries = static_cast<uint64_t>(g.fatSectors) * g.bytesPerSector * 8 / g.bits;
    if (entries < 3 || !g.clusters)
        return;
    // The first two FAT entries describe no cluster. Nine sectors of 512 bytes hold 3072 entries
    // of 12 bits, so at most 3070 clusters.
    g.clusters = static_cast<uint32_t>(std::min<uint64_t>(g.clusters, entries - 2));
    if (g.bits == 32)
    {
        // The FAT32 root is an ordinary cluster chain, so it has no fixed area.
        g.rootEntries = 0;
        g.rootCluster = le(boot + 44, 4);
        // Mirroring off: one copy is kept, the one named.
        g.mirrorOff = (le(boot + 40, 2) & 0x80) != 0;
        if (g.mirrorOff)
            g.inUse = le(boot + 40, 2) & 0x0F;
        // The field can name copies up to 15, so it is checked against the number there are.
        if (g.inUse >= g.fats)
            return;
    }
    m_Ok = true;
}

uint64_t CFatImage::FatAt(uint32_t copy, uint32_t cluster) const
{
    // The cluster is multiplied by the bits before dividing by 8. For 12 bits cluster 3 gives 36 /
    // 8 = 4, the byte in which its entry begins halfway.
    return (static_cast<uint64_t>(m_Geo.fatStart) + static_cast<uint64_t>(copy) * m_Geo.fatSectors) *
               m_Geo.bytesPerSector +
           static_cast<uint64_t>(cluster) * m_Geo.bits / 8;
}

uint32_t CFatImage::Get(uint32_t cluster, uint32_t copy) const
{
    uint8_t v[4] = {};
    Read(FatAt(copy, cluster), v, m_Geo.bits == 12 ? 2 : m_Geo.bits / 8);
    // Two FAT12 entries share three bytes. An odd cluster has the upper 12 bits of the pair read
    // here, an even one the lower 12.
    if (m_Geo.bits == 12)
        return (cluster & 1) ? le(v, 2) >> 4 : le(v, 2) & 0xFFF;
    return m_Geo.bits == 16 ? le(v, 2) : le(v, 4) & 0x0FFFFFFF;
}

void CFatImage::Set(uint32_t cluster, uint32_t value, uint32_t copy)
{
    const uint64_t at = FatAt(copy, cluster);
    uint8_t v[4] = {};
    if (m_Geo.bits == 12)
    {
        Read(at, v, 2);
        const uint32_t old = le(v, 2);
        // The four bits that belong to the neighbouring entry are kept. Writing 0x123 over 0xABCD
        // gives 0x123D for an odd cluster and 0xA123 for an even one.
        put_le(v, (cluster & 1) ? (old & 0x000F) | (value & 0xFFF) << 4 : (old & 0xF000) | (value & 0xFFF), 2);
        Write(at, v, 2);
    }
    else if (m_Geo.bits == 16)
    {
        put_le(v, value, 2);
        Write(at, v, 2);
    }
    else
    {
        // The top four bits are kept as they are.
        Read(at, v, 4);
        put_le(v, (le(v, 4) & 0xF0000000) | (value & 0x0FFFFFFF), 4);
        Write(at, v, 4);
    }
}

// Writes all copies, whatever mirrorOff and inUse say. The overload that takes a copy makes them
// differ.
void CFatImage::Set(uint32_t cluster, uint32_t value)
{
    for (uint32_t copy = 0; copy < m_Geo.fats; ++copy)
        Set(cluster, value, copy);
}

uint32_t CFatImage::EndMark() const
{
    return m_Geo.bits == 32 ? 0x0FFFFFFF : m_Geo.bits == 16 ? 0xFFFF : 0xFFF;
}

// The last eight values all end a chain: 0xFFF8 to 0xFFFF on FAT16.
bool CFatImage::End(uint32_t value) const { return value >= EndMark() - 7; }

// Cluster 2 is the first in the data area. A smaller number would wrap in the subtraction, so
// callers must pass one inside the volume.
uint64_t CFatImage::Data(uint32_t cluster) const
{
    return (static_cast<uint64_t>(m_Geo.dataStart) + static_cast<uint64_t>(cluster - 2) * m_Geo.sectorsPerCluster) *
           m_Geo.bytesPerSector;
}

std::vector<uint8_t> CFatImage::Cluster(uint32_t cluster) const
{
    std::vector<uint8_t> bytes(ClusterBytes());
    Read(Data(cluster), bytes.data(), bytes.size());
    return bytes;
}

uint32_t CFatImage::FreeCluster() const
{
    for (uint32_t c = 2; c < m_Geo.clusters + 2; ++c)
        if (Get(c) == 0)
            return c;
    return 0;
}

// Follows the FAT from first and reports through end why it stopped. The set of clusters seen
// breaks loops: 5 to 9 and back to 5 returns {5, 9} with Met. A limit of 0 means none, and Limit
// is reported only when the chain goes on past it.
std::vector<uint32_t> CFatImage::Chain(uint32_t first, size_t limit, ChainEnd *end) const
{
    std::vector<uint32_t> chain;
    std::set<uint32_t> seen;
    ChainEnd why = ChainEnd::OutOfVolume;
    for (uint32_t c = first; m_Ok;)
    {
        if (!InVolume(c))
        {
            why = ChainEnd::OutOfVolume;
            break;
        }
        if (!seen.insert(c).second)
        {
            why = ChainEnd::Met;
            break;
        }
        if (limit && chain.size() == limit)
        {
            why = ChainEnd::Limit;
            break;
        }
        chain.push_back(c);
        const uint32_t next = Get(c);
        if (next == 0 || End(next))
        {
            why = next == 0 ? ChainEnd::Free : ChainEnd::End;
            break;
        }
        c = next;
    }
    if (end)
        *end = why;
    return chain;
}

std::vector<uint32_t> CFatImage::ChainOf(const Entry &entry) const
{
    if (entry.Folder())
        return Chain(entry.first);
    // Rounded up: 1025 bytes in clusters of 512 need 3. At least 1 is passed, since 0 would lift
    // the limit. Clusters chained beyond the file's size are left out, so Lost can report them.
    const size_t clusters = (static_cast<uint64_t>(entry.size) + ClusterBytes() - 1) / ClusterBytes();
    return Chain(entry.first, std::max<size_t>(clusters, 1));
}

std::vector<uint32_t> CFatImage::FolderClusters(uint32_t folder) const
{
    // Folder 0 stands for the root, which on FAT12 and FAT16 lies in a fixed area and owns no
    // clusters.
    if (folder == 0 && m_Geo.bits != 32)
        return {};
    return Chain(folder ? folder : m_Geo.rootCluster);
}

std::vector<std::pair<uint64_t, uint64_t>> CFatImage::FolderAreas(uint32_t folder) const
{
    std::vector<std::pair<uint64_t, uint64_t>> areas;
    if (folder == 0 && m_Geo.bits != 32)
        areas.emplace_back(static_cast<uint64_t>(m_Geo.rootStart) * m_Geo.bytesPerSector,
                           static_cast<uint64_t>(m_Geo.rootEntries) * 32);
    else
        for (uint32_t c : FolderClusters(folder))
            areas.emplace_back(Data(c), ClusterBytes());
    return areas;
}

// Reads a folder's slots in order up to the first that was never used. Each Entry keeps its offset
// in at, which is what SetFirst, SetSize and SetAttributes take.
std::vector<CFatImage::Entry> CFatImage::Entries(uint32_t folder, const std::string &path) const
{
    std::vector<Entry> entries;
    if (!m_Ok)
        return entries;
    const std::vector<std::pair<uint64_t, uint64_t>> areas = FolderAreas(folder);
    // Long-name pieces waiting for their short entry: the name so far, the
    // number the next piece must carry, the checksum they share.
    std::vector<uint16_t> units;
    int expect = 0;
    uint8_t sum = 0;
    size_t read = 0;
    for (const auto &area : areas)
        for (uint64_t at = area.first; at < area.first + area.second; at += 32)
        {
            if (++read > kMostEntries)
                return entries;
            uint8_t e[32];
            Read(at, e, sizeof e);
            if (e[0] == 0)
                return entries;
            if (e[0] == 0xE5)
            {
                expect = 0;
                continue;
            }
            if ((e[11] & 0x3F) == 0x0F)
            {
                const int number = e[0] & 0x1F;
                // Pieces are stored last one first, and 0x40 marks that last one. A name of 20
                // units has number 2 first, filling units 13 to 25, then number 1 for units 0 to
                // 12. The number is at most 31, so units never exceeds 403.
                if (e[0] & 0x40)
                {
                    if (number == 0)
                    {
                        expect = 0;
                        continue;
                    }
                    units.assign(static_cast<size_t>(number) * 13, 0xFFFF);
                    sum = e[13];
                }
                else if (expect <= 0 || number != expect || e[13] != sum)
                {
                    expect = 0;
                    continue;
                }
                static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int i = 0; i < 13; ++i)
                    units[static_cast<size_t>(number - 1) * 13 + static_cast<size_t>(i)] =
                        static_cast<uint16_t>(le(e + kOffsets[i], 2));
                // -1: whole, its short entry comes next.
                expect = number > 1 ? number - 1 : -1;
                continue;
            }
            // Both tests are needed: piece 1 must come directly before this entry, and the
            // checksum must fit its short name. Otherwise the pieces are stale and the short name
            // is used.
            const bool named = expect == -1 && checksum(e) == sum;
            expect = 0;
            // Skips the dot entries, which lead back to the folder itself and its parent, and the
            // volume label.
            if (e[0] == '.' || (e[11] & 0x08))
                continue;
            Entry entry;
            entry.at = at;
            entry.shortName.assign(reinterpret_cast<const char *>(e), 11);
            if (named)
                for (uint16_t u : units)
                {
                    // A zero ends the name and 0xFFFF pads it. A name that fills its pieces
                    // exactly has neither.
                    if (u == 0 || u == 0xFFFF)
                        break;
                    append_utf8(entry.longName, u);
                }
            entry.attributes = e[11];
            entry.first = le(e + 26, 2) | (m_Geo.bits == 32 ? le(e + 20, 2) << 16 : 0);
            entry.size = le(e + 28, 4);
            entry.folder = folder;
            entry.path = path + "/" + (entry.longName.empty() ? display_name(entry.shortName) : entry.longName);
            entries.push_back(entry);
        }
    return entries;
}

std::vector<CFatImage::Entry> CFatImage::Walk() const
{
    std::vector<Entry> all;
    std::set<uint32_t> walked;
    if (m_Geo.bits == 32)
        walked.insert(m_Geo.rootCluster);
    std::vector<std::pair<uint32_t, std::string>> todo(1, std::make_pair(0u, std::string()));
    while (!todo.empty() && all.size() < kMostEntries)
    {
        const auto folder = todo.back();
        todo.pop_back();
        for (const Entry &e : Entries(folder.first, folder.second))
        {
            all.push_back(e);
            // A folder is listed each time it is named but entered only once, so folders that loop
            // can't keep the walk going. The InVolume test also keeps a bad first cluster out of
            // the queue.
            if (e.Folder() && InVolume(e.first) && walked.insert(e.first).second)
                todo.emplace_back(e.first, e.path);
        }
    }
    return all;
}

// Goes down one path part at a time, matching without regard to case against the long name, the
// short name and its raw 11-character form. One trailing slash is allowed. The root has no entry,
// so "/" gives false, and found is written only on success.
bool CFatImage::Find(const std::string &path, Entry *found) const
{
    uint32_t folder = 0;
    size_t from = path.find_first_not_of('/');
    while (from != std::string::npos && from < path.size())
    {
        const size_t slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        bool matched = false;
        for (const Entry &e : Entries(folder))
            if (same_name(part, e.longName) || same_name(part, display_name(e.shortName)) ||
                same_name(part, e.shortName))
            {
                if (slash == std::string::npos || slash + 1 == path.size())
                {
                    *found = e;
                    return true;
                }
                if (!e.Folder())
                    return false;
                folder = e.first;
                matched = true;
                break;
            }
        if (!matched)
            return false;
        from = slash + 1;
    }
    return false;
}

std::set<uint32_t> CFatImage::Named() const
{
    std::set<uint32_t> named;
    for (const auto &owned : Owners())
        named.insert(owned.first);
    return named;
}

// A cluster with more than one path here is shared between entries. The root appears as "/" only
// where it has clusters, on FAT32.
std::map<uint32_t, std::vector<std::string>> CFatImage::Owners() const
{
    std::map<uint32_t, std::vector<std::string>> owners;
    for (uint32_t c : FolderClusters(0))
        owners[c].push_back("/");
    for (const Entry &e : Walk())
        for (uint32_t c : ChainOf(e))
            owners[c].push_back(e.path);
    return owners;
}

std::set<uint32_t> CFatImage::Lost() const
{
    const std::set<uint32_t> named = Named();
    std::set<uint32_t> lost;
    // The value just below the end marks, 0xFFF7 on FAT16, flags a bad cluster, which is in use by
    // nobody and so isn't lost.
    const uint32_t bad = EndMark() - 8;
    for (uint32_t c = 2; m_Ok && c < m_Geo.clusters + 2; ++c)
    {
        const uint32_t value = Get(c);
        if (value != 0 && value != bad && !named.count(c))
            lost.insert(c);
    }
    return lost;
}

// Takes the first deleted or unused slot and never extends the folder, so a full one gives false.
// The name must be the raw 11 characters, padded with spaces, and isn't checked for duplicates.
bool CFatImage::AddEntry(uint32_t folder, const std::string &shortName, uint8_t attributes, uint32_t first,
                         uint32_t size, Entry *made)
{
    const std::vector<std::pair<uint64_t, uint64_t>> areas = FolderAreas(folder);
    for (size_t i = 0; m_Ok && shortName.size() == 11 && i < areas.size(); ++i)
        for (uint64_t at = areas[i].first; at < areas[i].first + areas[i].second; at += 32)
        {
            uint8_t e[32];
            Read(at, e, sizeof e);
            if (e[0] != 0 && e[0] != 0xE5)
                continue;
            const bool end = e[0] == 0;
            std::memset(e, 0, sizeof e);
            std::memcpy(e, shortName.data(), 11);
            e[11] = attributes;
            Write(at, e, sizeof e);
            SetFirst(at, first);
            SetSize(at, size);
            const uint64_t next = at + 32 < areas[i].first + areas[i].second ? at + 32
                                  : i + 1 < areas.size()                     ? areas[i + 1].first
                                                                             : 0;
            const uint8_t mark = 0;
            // When the slot that ended the folder is taken, the end moves to the next slot,
            // perhaps in the next cluster. Without this, old bytes there would be read as entries.
            if (end && next)
                Write(next, &mark, 1);
            if (made)
                for (const Entry &entry : Entries(folder))
                    if (entry.at == at)
                        *made = entry;
            return true;
        }
    return false;
}

void CFatImage::SetFirst(uint64_t entry, uint32_t cluster)
{
    uint8_t v[2];
    put_le(v, cluster & 0xFFFF, 2);
    Write(entry + 26, v, 2);
    // Bytes 20 and 21 hold the high half of the cluster number only on FAT32, so the other kinds
    // keep what is there.
    if (m_Geo.bits == 32)
    {
        put_le(v, cluster >> 16, 2);
        Write(entry + 20, v, 2);
    }
}

void CFatImage::SetSize(uint64_t entry, uint32_t size)
{
    uint8_t v[4];
    put_le(v, size, 4);
    Write(entry + 28, v, 4);
}

void CFatImage::SetAttributes(uint64_t entry, uint8_t attributes) { Write(entry + 11, &attributes, 1); }
