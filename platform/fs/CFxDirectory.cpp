/*
 * Reads and edits a FAT directory as an array of 32-byte slots numbered from 0. Locate turns a
 * slot number into a sector and byte offset, and Entry and EntryForWrite fetch that slot through
 * the volume's cache. Next assembles long-name pieces and the short entry behind them into one
 * FxDirEntry; Find and IsEmpty rewind and then run on Next, so they share its walk index. Locate
 * also keeps a remembered chain position that speeds up forward walks. Add and Remove need a grant
 * before they write, and Add reserves its slots before it writes the first one.
 */
#include "CFxDirectory.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fx_internal.h"

namespace
{
const uint32_t kMaxEntries = 65536;   // a FAT directory holds at most this many
const uint8_t  kLongNameAttr = 0x0F;
const uint8_t  kDeleted = 0xE5;
const int      kCharsPerLfn = 13;
// Byte offsets of the 13 two-byte characters in a long-name slot. The gaps leave room for the
// sequence number at 0, the attribute at 11 and the checksum at 13.
const int      kLfnOffsets[kCharsPerLfn] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Rotates the sum right by one bit and adds the next byte, over the 11 raw bytes including
// padding. For "A" followed by a space the sum goes 0x41, then 0x80 + 0x20 + 0x20 = 0xC0. Add
// stores it in each long-name piece and Next compares it, so a piece is tied to its short entry.
uint8_t short_checksum(const uint8_t *name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Expects an upper-cased character: a lower-case ASCII letter is refused. Bytes from 0x80 up pass
// unchanged.
bool short_char_ok(unsigned char c)
{
    if (c >= 0x80 || std::isdigit(c) || std::isupper(c))
        return true;
    // strchr also finds the terminating zero of the list, so a zero byte has to be excluded
    // separately.
    return std::strchr("$%'-_@~`!(){}^#&", c) != nullptr && c != 0;
}

// The length of a short name's part once the spaces that pad it are cut off:
// only trailing spaces pad; one inside ("B X") belongs to the name.
int short_length(const uint8_t *part, int width)
{
    while (width > 0 && part[width - 1] == ' ')
        --width;
    return width;
}

// Turns the padded 11 bytes into "BASE.EXT"; `out` needs 13 bytes (8 + dot + 3 + terminator). It
// also reads raw[12], whose bits 0x08 and 0x10 ask for a lower-case base and extension, so 11
// bytes of input are not enough. A first byte of 0x05 stands for 0xE5, which in that place would
// mean a deleted slot.
void format_short(const uint8_t *raw, char *out)
{
    int n = 0;
    int base = short_length(raw, 8), extension = short_length(raw + 8, 3);
    for (int i = 0; i < base; ++i)
    {
        char c = static_cast<char>(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]);
        out[n++] = (raw[12] & 0x08) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    if (extension > 0)
    {
        out[n++] = '.';
        for (int i = 8; i < 8 + extension; ++i)
            out[n++] = (raw[12] & 0x10) ? static_cast<char>(std::tolower(raw[i])) : static_cast<char>(raw[i]);
    }
    out[n] = 0;
}

// Upper-cased characters fit for a short name into `to` (at most `width`);
// the count placed.  Dots, unfit characters and cut-offs make it lossy.
int short_part(const std::string &part, uint8_t *to, int width, bool &lossy)
{
    int n = 0;
    for (char ch : part)
    {
        unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
        if (c == '.')
        {
            lossy = true;
            continue;
        }
        if (!short_char_ok(c))
        {
            c = '_';
            lossy = true;
        }
        // Tested only when a further character arrives, so a part of exactly `width` characters is
        // not lossy.
        if (n == width)
        {
            lossy = true;
            break;
        }
        to[n++] = c;
    }
    return n;
}

// The 8.3 basis of a long name; lossy when characters were dropped, replaced
// or cut off.
void short_basis(const char *name, uint8_t basis[11], bool &lossy)
{
    std::memset(basis, ' ', 11);
    lossy = false;
    std::string s;
    for (const char *p = name; *p; ++p)
    {
        if (*p == ' ')
        {
            lossy = true;
            continue;
        }
        s += *p;
    }
    // Leading dots go first, or ".profile" would be taken as an empty base with an extension; it
    // becomes "PROFILE" and lossy.
    size_t lead = 0;
    while (lead < s.size() && s[lead] == '.')
        ++lead;
    if (lead)
        lossy = true;
    s = s.substr(lead);
    // The last dot splits the name: "a.tar.gz" gives the base "a.tar", stored as "ATAR", and the
    // extension "GZ".
    size_t dot = s.rfind('.');
    std::string base = dot == std::string::npos ? s : s.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    int n = short_part(base, basis, 8, lossy);
    // Reached only when the name consists of spaces and dots, since an unfit character still
    // yields an underscore.
    if (n == 0)
    {
        basis[0] = '_';
        lossy = true;
    }
    short_part(ext, basis + 8, 3, lossy);
    if (basis[0] == kDeleted)
        basis[0] = 0x05;
}

// Puts "~number" behind the base, cutting the base only as far as needed: "LONGFILE" becomes
// "LONGFI~1" and "LONGF~12", while "AB" becomes "AB~1". The extension stays. The number must stay
// small enough for the tail to fit in 8 bytes; Add stops at 999999, a tail of 7, which leaves one
// base character.
void apply_tail(const uint8_t basis[11], uint32_t number, uint8_t out[11])
{
    std::memcpy(out, basis, 11);
    char tail[12];
    int len = std::snprintf(tail, sizeof(tail), "~%u", static_cast<unsigned>(number));
    int baseLen = 0;
    while (baseLen < 8 && basis[baseLen] != ' ')
        ++baseLen;
    int keep = baseLen < 8 - len ? baseLen : 8 - len;
    for (int i = 0; i < len; ++i)
        out[keep + i] = static_cast<uint8_t>(tail[i]);
    for (int i = keep + len; i < 8; ++i)
        out[i] = ' ';
}

// Creation and last write get the same moment; last access has a date field only. The cluster and
// size fields are left alone.
void stamp_now(uint8_t *raw)
{
    uint16_t date, time;
    CFxVolume::Now(date, time);
    raw[13] = 0;
    fx_put16(raw + 14, time);
    fx_put16(raw + 16, date);
    fx_put16(raw + 18, date);
    fx_put16(raw + 22, time);
    fx_put16(raw + 24, date);
}
}

// The high half at byte 20 counts only on FAT32; elsewhere it is ignored whatever it holds. On
// FAT32, 0x0001 there and 0x0002 at byte 26 give cluster 0x10002.
uint32_t FxDirEntry::FirstCluster() const
{
    return (fat32 ? fx_le16(raw + 20) << 16 : 0) | fx_le16(raw + 26);
}

uint32_t FxDirEntry::Size() const { return fx_le32(raw + 28); }

CFxDirectory::CFxDirectory(CFxVolume &volume, uint32_t cluster)
    : m_Volume(volume), m_nCluster(cluster), m_nWalk(0), m_nPosCluster(0), m_nPosOrdinal(0)
{
}

// Cluster 0 stands for the root. Outside FAT32 the root is a fixed run of sectors with no chain,
// so it can neither be followed nor grown.
bool CFxDirectory::FixedRoot() const { return m_nCluster == 0 && m_Volume.FatBits() != 32; }

uint32_t CFxDirectory::Start() const
{
    return m_nCluster == 0 ? m_Volume.RootCluster() : m_nCluster;
}

void CFxDirectory::SavePosition(uint32_t &cluster, uint32_t &ordinal) const
{
    cluster = m_nPosCluster;
    ordinal = m_nPosOrdinal;
}

// Both values must come from the same SavePosition and the chain must not have changed since:
// Locate trusts the pair unchecked. A cluster of 0 makes it start again from the beginning.
void CFxDirectory::RestorePosition(uint32_t cluster, uint32_t ordinal)
{
    m_nPosCluster = cluster;
    m_nPosOrdinal = ordinal;
}

void CFxDirectory::SetCluster(uint8_t *raw, uint32_t cluster)
{
    fx_put16(raw + 20, cluster >> 16);
    fx_put16(raw + 26, cluster & 0xFFFF);
}

// Makes sure slot `last` exists, growing the chain if it must. With 128 slots per cluster and a
// one-cluster folder, last = 300 lies in cluster ordinal 2, so 2 clusters are missing.
UINT CFxDirectory::Reserve(const CFxGrant &grow, uint32_t last)
{
    if (FixedRoot())
        return last < m_Volume.RootEntryCount() ? FX_SUCCESS : FX_NO_MORE_SPACE;
    if (last >= kMaxEntries)
        return FX_NO_MORE_SPACE;
    uint32_t sector, offset;
    UINT status = Locate(last, sector, offset);
    // Success means the slot is already there; other errors are passed on. Only the end of the
    // chain leads to growth.
    if (status != FX_NO_MORE_ENTRIES)
        return status;
    // The walk stopped on the chain's last cluster: grow only when the volume
    // has every cluster still missing, so that no cluster is taken in vain.
    uint32_t missing = last / (m_Volume.BytesPerCluster() / 32) - m_nPosOrdinal;
    uint32_t free = 0;
    if ((status = m_Volume.FreeClusters(free)) != FX_SUCCESS)
        return status;
    if (free < missing)
        return FX_NO_MORE_SPACE;
    return Locate(last, sector, offset, &grow);
}

// Finds the sector and byte offset of a slot. With 512-byte sectors and 2048-byte clusters a
// cluster holds 64 slots: index 85 is slot 21 of the second cluster, 672 bytes in, so its second
// sector at offset 160. Past the end it returns FX_NO_MORE_ENTRIES, unless `grow` is given, which
// adds clusters to a chain.
UINT CFxDirectory::Locate(uint32_t index, uint32_t &sector, uint32_t &offset, const CFxGrant *grow)
{
    uint32_t bps = m_Volume.BytesPerSector();
    if (FixedRoot())
    {
        if (index >= m_Volume.RootEntryCount())
            return FX_NO_MORE_ENTRIES;
        sector = m_Volume.RootSectorStart() + index * 32 / bps;
        offset = index * 32 % bps;
        return FX_SUCCESS;
    }
    // The inner call uses the last legal index, so it recurses only once, and it leaves
    // m_nPosCluster on the cluster whose link is then checked. `grow` is not passed on, so nothing
    // is allocated here.
    if (index >= kMaxEntries)
    {
        // No directory is longer; a chain that goes on is broken (a loop).
        UINT status = Locate(kMaxEntries - 1, sector, offset);
        uint32_t next = 0;
        if (status == FX_SUCCESS)
            status = m_Volume.ChainNext(m_nPosCluster, next);
        if (status != FX_SUCCESS)
            return status;
        return next ? FX_FILE_CORRUPT : FX_NO_MORE_ENTRIES;
    }
    uint32_t perCluster = m_Volume.BytesPerCluster() / 32;
    uint32_t ordinal = index / perCluster;
    // Chains link forward only, so an earlier cluster means starting over; 0 means no position is
    // known yet.
    if (m_nPosCluster == 0 || ordinal < m_nPosOrdinal)
    {
        m_nPosCluster = Start();
        m_nPosOrdinal = 0;
        if (!m_Volume.ValidCluster(m_nPosCluster))
        {
            // Forget the bad cluster, or the next call would take it as a valid position.
            m_nPosCluster = 0;
            return FX_FILE_CORRUPT;
        }
    }
    while (m_nPosOrdinal < ordinal)
    {
        if (m_nPosOrdinal >= m_Volume.ClusterCount())
            return FX_FILE_CORRUPT;   // longer than the volume: a loop
        uint32_t next;
        UINT status = m_Volume.ChainNext(m_nPosCluster, next);
        if (status != FX_SUCCESS)
            return status;
        if (next == 0)
        {
            if (!grow)
                return FX_NO_MORE_ENTRIES;
            // The new cluster is zeroed because a first byte of 0 ends the folder; old contents
            // would otherwise be read as entries.
            status = m_Volume.Allocate(*grow, m_nPosCluster, next);
            if (status == FX_SUCCESS)
                status = m_Volume.ZeroCluster(*grow, next);
            if (status != FX_SUCCESS)
                return status;
        }
        // The position moves only once the next cluster is good. At the end of the chain it
        // therefore stays on the last cluster, which Reserve relies on to count the missing ones.
        m_nPosCluster = next;
        ++m_nPosOrdinal;
    }
    uint32_t within = (index % perCluster) * 32;
    sector = m_Volume.ClusterSector(m_nPosCluster) + within / bps;
    offset = within % bps;
    return FX_SUCCESS;
}

const uint8_t *CFxDirectory::Entry(uint32_t index, UINT &status, uint32_t &sector, uint32_t &offset)
{
    status = Locate(index, sector, offset);
    if (status != FX_SUCCESS)
        return nullptr;
    const uint8_t *p = m_Volume.Cache().Get(sector, FX_DIRECTORY_SECTOR, status);
    return p ? p + offset : nullptr;
}

// The grant is checked before Locate, so a refused change cannot grow the chain first. On null,
// `status` holds the reason; without `grow` a slot past the end gives FX_NO_MORE_ENTRIES.
uint8_t *CFxDirectory::EntryForWrite(const CFxGrant &grant, uint32_t index, UINT &status, uint32_t &sector,
                                     uint32_t &offset, const CFxGrant *grow)
{
    if (!grant)
    {
        status = grant.Status();
        return nullptr;
    }
    status = Locate(index, sector, offset, grow);
    if (status != FX_SUCCESS)
        return nullptr;
    uint8_t *p = m_Volume.Cache().GetForWrite(grant, sector, FX_DIRECTORY_SECTOR, status);
    return p ? p + offset : nullptr;
}

// Returns the next file or folder, skipping deleted slots, volume labels and stray long-name
// pieces. The long-name state is local, so a name is gathered within one call. At the end or on an
// error m_nWalk stays on that slot, and a further call tries it again.
UINT CFxDirectory::Next(FxDirEntry &entry)
{
    uint16_t lfn[20 * kCharsPerLfn + 1];
    int lfnExpect = 0;          // next sequence number expected, 0: none
    int lfnCount = 0;
    uint8_t lfnSum = 0;
    uint32_t lfnFirst = 0;
    for (;; ++m_nWalk)
    {
        uint32_t sector, offset;
        UINT status;
        const uint8_t *p = Entry(m_nWalk, status, sector, offset);
        if (!p)
            return status;
        if (p[0] == 0)
            return FX_NO_MORE_ENTRIES;
        if (p[0] == kDeleted)
        {
            lfnExpect = 0;
            continue;
        }
        if ((p[11] & 0x3F) == kLongNameAttr)
        {
            int seq = p[0] & 0x1F;
            // Pieces are stored highest number first, the first one flagged 0x40. A name of two
            // pieces comes as 0x42, then 1, then the short entry, and lfnExpect runs 1, 0. A
            // flagged piece always starts afresh, even in the middle of another run.
            if ((p[0] & 0x40) && seq >= 1 && seq <= 20)
            {
                lfnCount = seq;
                lfnSum = p[13];
                lfnFirst = m_nWalk;
                // Clears one unit more than the pieces can fill, so a name that fills its last
                // piece is still terminated.
                for (int i = 0; i <= seq * kCharsPerLfn; ++i)
                    lfn[i] = 0;
            }
            else if (lfnExpect == 0 || seq != lfnExpect || p[13] != lfnSum)
            {
                // A piece out of order, with another checksum or without a flagged start ends the
                // run.
                lfnExpect = 0;
                continue;
            }
            for (int i = 0; i < kCharsPerLfn; ++i)
                lfn[(seq - 1) * kCharsPerLfn + i] =
                    static_cast<uint16_t>(fx_le16(p + kLfnOffsets[i]));
            lfnExpect = seq - 1;
            continue;
        }
        if ((p[11] & FX_VOLUME) && !(p[11] & FX_DIRECTORY))
        {
            lfnExpect = 0;
            continue;
        }
        std::memcpy(entry.raw, p, 32);
        entry.sector = sector;
        entry.offset = offset;
        entry.index = m_nWalk;
        entry.firstIndex = m_nWalk;
        entry.fat32 = m_Volume.FatBits() == 32;
        format_short(p, entry.shortName);
        // lfnExpect is 0 both for a complete run and for a dropped one, so position and checksum
        // are tested too: pieces starting at slot 4 with a count of 2 belong only to a short entry
        // at slot 6.
        bool haveLong = lfnCount > 0 && lfnExpect == 0 && lfnFirst + lfnCount == m_nWalk &&
                        short_checksum(p) == lfnSum;
        if (haveLong)
        {
            int n = 0;
            for (int i = 0; i < lfnCount * kCharsPerLfn && lfn[i] && lfn[i] != 0xFFFF &&
                            n < FX_MAX_LONG_NAME_LEN - 1;
                 ++i)
                entry.name[n++] = lfn[i] < 0x100 ? static_cast<char>(lfn[i]) : '?';
            entry.name[n] = 0;
            entry.firstIndex = lfnFirst;
            // Piece 1 is the last to arrive, so a run broken before it still has the cleared zero
            // at lfn[0]. That gives an empty name here, and the short name is used instead.
            if (n == 0)
                haveLong = false;
        }
        if (!haveLong)
            std::strcpy(entry.name, entry.shortName);
        ++m_nWalk;
        return FX_SUCCESS;
    }
}

bool CFxDirectory::NamesEqual(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    // Equal only if both strings ended together: "AB" against "ABC" compares the terminator with
    // 'C'.
    return *a == *b;
}

// Cuts trailing spaces and dots, then refuses control characters and those FAT reserves. "report.
// ." becomes "report", while "." and ".." come out empty and fail. `out` must have room for the
// terminator and is untouched on failure.
bool CFxDirectory::CleanName(const char *in, char *out, size_t outSize)
{
    size_t n = std::strlen(in);
    while (n && (in[n - 1] == ' ' || in[n - 1] == '.'))
        --n;
    if (n == 0 || n > 255 || n >= outSize)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c))
            return false;
    }
    std::memcpy(out, in, n);
    out[n] = 0;
    return true;
}

// Matches the long or the short name, ignoring case. It moves the walk shared with Next, so a
// listing in progress loses its place unless the caller restores it. On FX_NOT_FOUND `entry` may
// hold the last entry examined.
UINT CFxDirectory::Find(const char *name, FxDirEntry &entry)
{
    Rewind();
    for (;;)
    {
        UINT status = Next(entry);
        if (status == FX_NO_MORE_ENTRIES)
            return FX_NOT_FOUND;
        if (status != FX_SUCCESS)
            return status;
        if (NamesEqual(entry.name, name) || NamesEqual(entry.shortName, name))
            return FX_SUCCESS;
    }
}

// Slots that Next skips do not count as contents, nor do the dot entries. On an error `empty` is
// not set.
UINT CFxDirectory::IsEmpty(bool &empty)
{
    Rewind();
    FxDirEntry entry;
    for (;;)
    {
        UINT status = Next(entry);
        if (status == FX_NO_MORE_ENTRIES)
        {
            empty = true;
            return FX_SUCCESS;
        }
        if (status != FX_SUCCESS)
            return status;
        if (!entry.IsDot())
        {
            empty = false;
            return FX_SUCCESS;
        }
    }
}

// Picks a free short name and a run of slots, then writes the long-name pieces and the short
// entry. The caller must make sure beforehand that the name is not in use: only short names are
// compared here, and a clash leads to a numbered short name, not an error.
UINT CFxDirectory::Add(const char *name, uint8_t attributes, uint32_t firstCluster,
                       uint32_t size, const uint8_t *stamp, FxDirEntry &entry)
{
    uint8_t basis[11];
    bool lossy;
    short_basis(name, basis, lossy);
    char plain[13];
    // format_short reads byte 12, so the basis goes into a zeroed slot. With that byte 0 the
    // result is upper case: "README.TXT" matches itself and needs no pieces, "Readme.txt" does.
    uint8_t probe[32] = {0};
    std::memcpy(probe, basis, 11);
    format_short(probe, plain);
    bool needLong = std::strcmp(plain, name) != 0;
    uint32_t nameLen = static_cast<uint32_t>(std::strlen(name));
    // Rounded up: 13 characters take 1 piece, 14 take 2, and the short entry adds one slot.
    uint32_t longCount = needLong ? (nameLen + kCharsPerLfn - 1) / kCharsPerLfn : 0;
    uint32_t need = longCount + 1;
    const CFxGrant entries = MayChange();
    if (!entries)
        return entries.Status();
    // A folder grows by a cluster taken for new data.
    const CFxGrant grow = m_Volume.Permit(CFxVolume::FxChange::Allocate);

    // One walk: the short names in use, and the first run of free slots.
    std::set<std::string> shorts;
    uint32_t runStart = 0, runLength = 0;
    bool found = false;
    uint32_t index = 0;
    uint32_t endMark = UINT32_MAX;   // the slot that ends the folder, if any
    for (;; ++index)
    {
        uint32_t sector, offset;
        UINT status;
        const uint8_t *p = Entry(index, status, sector, offset);
        if (status == FX_NO_MORE_ENTRIES)
            break;
        if (!p)
            return status;
        if (p[0] == 0 || p[0] == kDeleted)
        {
            // The first run that fits is kept, but the scan goes on to the end, since the short
            // name must differ from those in later slots as well.
            if (!found)
            {
                if (runLength == 0)
                    runStart = index;
                if (++runLength >= need)
                    found = true;
            }
            if (p[0] == 0)
            {
                endMark = index;
                break;
            }
            continue;
        }
        if (!found)
            runLength = 0;
        // A volume label is no name of the folder: a file may take its
        // letters.
        if ((p[11] & 0x3F) != kLongNameAttr && !(p[11] & FX_VOLUME))
            shorts.insert(std::string(reinterpret_cast<const char *>(p), 11));
    }
    // With 128 slots in the chain, the last two free and three needed, the run starts at 126 and
    // its third slot comes from growth.
    if (!found)
    {
        // Continue the last free run past the end (a chain grows; the fixed
        // root cannot).
        if (runLength == 0)
            runStart = index;
        if (FixedRoot() && runStart + need > m_Volume.RootEntryCount())
            return FX_NO_MORE_SPACE;
        if (runStart + need > kMaxEntries)
            return FX_NO_MORE_SPACE;
    }

    uint8_t shortName[11];
    // A lossy basis gets a number even when it is free, so it never poses as the exact name.
    if (!lossy && shorts.count(std::string(reinterpret_cast<char *>(basis), 11)) == 0)
        std::memcpy(shortName, basis, 11);
    else
    {
        uint32_t number = 1;
        for (;; ++number)
        {
            if (number > 999999)
                return FX_NO_MORE_SPACE;
            apply_tail(basis, number, shortName);
            if (shorts.count(std::string(reinterpret_cast<char *>(shortName), 11)) == 0)
                break;
        }
    }
    // Taken after the number is added, because Next computes it from the 11 bytes actually stored.
    uint8_t sum = short_checksum(shortName);

    // Every slot of the run exists before the first piece is written: a name
    // that cannot be placed whole leaves nothing behind.
    UINT room = Reserve(grow, runStart + need - 1);
    if (room != FX_SUCCESS)
        return room;

    // A name put at or past the slot that ends the folder: the slots after
    // the end were never entries (another writer may have left old bytes
    // there), so the slot after the name ends the folder first, on the card
    // before the name is (a cut between leaves the folder as it was).
    if (runStart + need > endMark)
    {
        uint32_t sector, offset;
        UINT status;
        const uint8_t *after = Entry(runStart + need, status, sector, offset);
        // For an end at slot 10 and three slots to write, this is slot 13. If it is already 0, or
        // the chain stops before it, the folder ends there without a write.
        if (after && after[0] != 0)
        {
            uint8_t *end = EntryForWrite(entries, runStart + need, status, sector, offset);
            if (!end)
                return status;
            end[0] = 0;
            if ((status = m_Volume.Cache().FlushAll()) != FX_SUCCESS)
                return status;
        }
        else if (!after && status != FX_NO_MORE_ENTRIES)
            return status;
    }

    // Long-name pieces, highest sequence first, then the short entry.
    for (uint32_t i = 0; i < need; ++i)
    {
        uint32_t sector, offset;
        UINT status;
        uint8_t *p = EntryForWrite(entries, runStart + i, status, sector, offset, &grow);
        if (status == FX_NO_MORE_ENTRIES)
            return FX_NO_MORE_SPACE;
        if (!p)
            return status;
        if (i < longCount)
        {
            uint32_t seq = longCount - i;
            std::memset(p, 0, 32);
            p[0] = static_cast<uint8_t>(seq | (i == 0 ? 0x40 : 0));
            p[11] = kLongNameAttr;
            p[13] = sum;
            for (int k = 0; k < kCharsPerLfn; ++k)
            {
                uint32_t at = (seq - 1) * kCharsPerLfn + k;
                // A 20-character name fills piece 2 with characters 13 to 19, a 0, then 0xFFFF. A
                // name that exactly fills its pieces gets no terminator. Each byte becomes one
                // 16-bit unit, which Next narrows again.
                uint32_t ch = at < nameLen ? static_cast<unsigned char>(name[at])
                                           : (at == nameLen ? 0 : 0xFFFF);
                fx_put16(p + kLfnOffsets[k], ch);
            }
            continue;
        }
        std::memset(p, 0, 32);
        std::memcpy(p, shortName, 11);
        p[11] = attributes;
        if (stamp)
        {
            // Only the times, dates and the byte before them come from `stamp`, a raw entry; its
            // cluster and size are skipped, as the arguments supply those.
            std::memcpy(p + 13, stamp + 13, 7);
            std::memcpy(p + 22, stamp + 22, 4);
        }
        else
            stamp_now(p);
        SetCluster(p, firstCluster);
        fx_put32(p + 28, size);
        // Filled in as Next does it, so the result can go straight to Remove.
        std::memcpy(entry.raw, p, 32);
        entry.sector = sector;
        entry.offset = offset;
        entry.index = runStart + i;
        entry.firstIndex = runStart;
        entry.fat32 = m_Volume.FatBits() == 32;
        format_short(p, entry.shortName);
        std::snprintf(entry.name, sizeof(entry.name), "%s", name);
    }
    return FX_SUCCESS;
}

// Marks the slots from the first long-name piece to the short entry as deleted; the file's
// clusters are not freed here. The indices must still describe this folder. The short entry goes
// last, so a failure on the way leaves the file present under its short name.
UINT CFxDirectory::Remove(const FxDirEntry &entry)
{
    const CFxGrant entries = MayChange();
    if (!entries)
        return entries.Status();
    for (uint32_t index = entry.firstIndex; index <= entry.index; ++index)
    {
        uint32_t sector, offset;
        UINT status;
        uint8_t *p = EntryForWrite(entries, index, status, sector, offset);
        if (!p)
            return status;
        p[0] = kDeleted;
    }
    return FX_SUCCESS;
}

namespace
{
// Tells only that the slot holds a long-name piece in use, not whether a short entry still belongs
// to it.
bool orphan_piece(const uint8_t *p) { return p[0] != 0 && p[0] != kDeleted && p[11] == kLongNameAttr; }
}

// Looks at slots `from` up to but not including `to`. Each piece in that range is reported, so the
// caller must leave out the ones that belong to a live name. Results are appended to `found`, and
// those gathered before an error remain.
UINT CFxDirectory::OrphanedPieces(uint32_t from, uint32_t to, std::vector<uint32_t> &found)
{
    for (uint32_t index = from; index < to; ++index)
    {
        UINT status;
        uint32_t sector, offset;
        const uint8_t *p = Entry(index, status, sector, offset);
        if (!p)
            return status;
        if (orphan_piece(p))
            found.push_back(index);
    }
    return FX_SUCCESS;
}

// Looks at the slot again before writing: if it no longer holds a piece, nothing is changed and
// the call succeeds.
UINT CFxDirectory::DropPiece(const CFxGrant &grant, uint32_t index)
{
    UINT status;
    uint32_t sector, offset;
    const uint8_t *p = Entry(index, status, sector, offset);
    if (!p || !orphan_piece(p))
        return p ? FX_SUCCESS : status;
    uint8_t *piece = EntryForWrite(grant, index, status, sector, offset);
    if (!piece)
        return status;
    piece[0] = kDeleted;
    return FX_SUCCESS;
}

// Writes "." and ".." into the first two slots of cluster `self`, going straight to its sector
// without Locate. A grant for anything but Allocate yields FX_CALLER_ERROR. The other slots are
// not touched, so the cluster must have been zeroed before for the folder to end after them.
UINT CFxDirectory::WriteDots(const CFxGrant &take, uint32_t self, uint32_t parent)
{
    UINT status = FX_CALLER_ERROR;
    const uint32_t sector = m_Volume.ClusterSector(self);
    uint8_t *p = take.Change() == FxChange::Allocate
                     ? m_Volume.Cache().GetForWrite(take, sector, FX_DIRECTORY_SECTOR, status)
                     : nullptr;
    if (!p)
        return status;
    for (int i = 0; i < 2; ++i)
    {
        uint8_t *e = p + 32 * i;
        std::memset(e, 0, 32);
        std::memset(e, ' ', 11);
        e[0] = '.';
        if (i == 1)
            e[1] = '.';
        e[11] = FX_DIRECTORY;
        stamp_now(e);
        SetCluster(e, i == 0 ? self : parent);
    }
    return FX_SUCCESS;
}
