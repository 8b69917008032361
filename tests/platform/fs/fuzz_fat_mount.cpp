// Fuzz target: any bytes as a small card, mounted and repaired as at the
// controller's start, then written to as the firmware goes on: a file
// deleted, one renamed, one replaced (deleted and written anew under its
// name), two new files in the root, and more bytes at the end of one of the
// card's files, each where the layer lets it.  Some of the card's sectors
// may fail every read.  Beyond no crash, hang or sanitizer report, each
// input is judged by the tests' own FAT reader (CFatImage, not the layer's
// walk), which reads what the card's entries name before the mount and
// what the card holds after the writes.
//
// What an entry names: a folder's or the root's whole chain, a file's chain
// as far as the reader can follow it in the first FAT copy (past its size
// too), and where that chain runs into a cluster the first copy holds free,
// the clusters another copy links on from there within the file's size (a
// torn write of the first copy leaves them; the second copy still holds
// the file).  On FAT32 with mirroring off, the copy the boot sector names
// is the first here, and no other copy is evidence or changes.  A deleted
// or replaced file names nothing once it is gone.
//
// The promise checked: a cluster an entry named before keeps its FAT value
// in every copy, and a file's cluster its bytes, with these changes allowed
// only:
//   - a cluster a copy held free becomes an end of chain there (the repair
//     marks what entries name so that no new file takes it), but not in a
//     copy that links on from it; a further copy may take the first copy's
//     value (a write of a FAT sector writes each copy), but not where it
//     links on where the first holds free;
//   - on a card the repair found sound (FX_CARD_SOUND), a file's chain past
//     its size is ended at its size and the clusters past it are freed (and
//     may then be taken by new files);
//   - a folder's clusters take new entries and new sizes, and its last
//     cluster (its end mark, or the free cluster its chain ran into) may
//     link on to clusters no entry named (the folder grows);
//   - the file appended to takes its new bytes;
//   - the clusters only a deleted or replaced file named may be freed and
//     taken.
// A cluster that any other entry also named is kept even when it lies in
// the chain of the file appended to or deleted: a write to either owner
// never goes over it, a delete never frees it (on a sound card, an entry
// that named it only past its size no longer does).  No new file's chain,
// and no cluster the append added, holds a cluster named before (but for
// the freed ones above); every entry found before is found again at its
// place with the same first cluster (the renamed one under its new name),
// and no entry appears but the new files (stale bytes past a folder's end
// mark must stay past it).
// On a card the repair did not find sound, the mount changes nothing but
// its marks (free clusters turned into ends of chains, the free-cluster
// count of FAT32's information sector); on a card it left locked (or
// unrepaired) nothing on the card changes after the mount.
// Lost chains (named by no entry) are none of this check's business.
//
// The input: kOptions bytes of options, then the card's sectors that are
// not all zeros, each as a 3-byte sector number, a 2-byte length (at most
// 512) and that many bytes (the rest of the sector zeros); every other
// sector reads as zeros.  The options, in the order of Option: the file
// appended to (any value: an index into the files, those an entry's path
// finds); the sectors whose reads fail (0: none, else the N-th of the
// input's sectors, N the low 7 bits, with the 7 after it where the top bit
// is set); the file deleted, renamed and replaced (the low 7 bits: 0 none,
// else the N-th file; a file picked twice is used once).  The file
// operations come first, then the new files and the append.  A renamed
// file is named "Renamed file.txt" in its own folder, or in the root where
// the top bit of its option is set.  A card has at most kMostSectors
// sectors of 512 bytes (FAT32 needs 65,525 clusters: a card of 33 MB, most
// of it zeros).
// tests/platform/fs/make_fat_seeds.cpp writes the seeds.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FatImage.h"
#include "fx_api.h"
#include "tx_host.h"

namespace
{
const uint32_t kSector = 512;
const uint32_t kMostSectors = 1u << 17;

// The options' bytes, in the input's order.
enum Option
{
    kAppend,
    kFailingReads,
    kDelete,
    kRename,
    kReplace,
    kOptions
};

// The card: its sectors that are not all zeros, and those whose reads fail.
struct Card
{
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    std::set<uint32_t> failing;

    void Read(uint64_t at, uint8_t *to, size_t n) const
    {
        for (size_t done = 0; done < n;)
        {
            const uint64_t where = at + done;
            const size_t in = static_cast<size_t>(where % kSector), piece = std::min<size_t>(n - done, kSector - in);
            const auto s = sectors.find(static_cast<uint32_t>(where / kSector));
            if (s == sectors.end())
                std::memset(to + done, 0, piece);
            else
                std::memcpy(to + done, s->second.data() + in, piece);
            done += piece;
        }
    }
    void Write(uint64_t at, const uint8_t *from, size_t n)
    {
        for (size_t done = 0; done < n;)
        {
            const uint64_t where = at + done;
            const size_t in = static_cast<size_t>(where % kSector), piece = std::min<size_t>(n - done, kSector - in);
            std::vector<uint8_t> &s = sectors[static_cast<uint32_t>(where / kSector)];
            s.resize(kSector);
            std::memcpy(s.data() + in, from + done, piece);
            done += piece;
        }
    }
    bool Fails(uint64_t first, uint64_t count) const
    {
        const auto f = failing.lower_bound(static_cast<uint32_t>(std::min<uint64_t>(first, kMostSectors)));
        return f != failing.end() && *f < first + count;
    }
};

void driver(FX_MEDIA *media)
{
    Card *card = static_cast<Card *>(media->fx_media_driver_info);
    // The volume's sectors may be larger than the card's.
    const uint64_t bytes = media->fx_media_bytes_per_sector ? media->fx_media_bytes_per_sector : kSector;
    const uint64_t at = media->fx_media_driver_logical_sector * bytes;
    const uint64_t n = media->fx_media_driver_sectors * bytes;
    media->fx_media_driver_status = FX_IO_ERROR;
    switch (media->fx_media_driver_request)
    {
    case FX_DRIVER_READ:
    case FX_DRIVER_WRITE:
        if (at + n > uint64_t(kMostSectors) * kSector)
            return;
        if (media->fx_media_driver_request == FX_DRIVER_READ)
        {
            if (card->Fails(at / kSector, (n + kSector - 1) / kSector))
                return;
            card->Read(at, media->fx_media_driver_buffer, n);
        }
        else
            card->Write(at, media->fx_media_driver_buffer, n);
        break;
    case FX_DRIVER_BOOT_READ:
        if (card->Fails(0, 1))
            return;
        card->Read(0, media->fx_media_driver_buffer, kSector);
        break;
    case FX_DRIVER_BOOT_WRITE:
        card->Write(0, media->fx_media_driver_buffer, kSector);
        break;
    default:
        break;
    }
    media->fx_media_driver_status = FX_SUCCESS;
}

CFatImage *reader(const Card &card)
{
    return new CFatImage(
        uint64_t(kMostSectors) * kSector, [&card](uint64_t at, uint8_t *to, size_t n) { card.Read(at, to, n); });
}

// What the layer did, for the report of a broken promise.
std::string g_context;

[[noreturn]] void broken(const std::string &what)
{
    std::string text = what + " (" + g_context + ")";
    for (char &c : text)
        if (c < ' ' || c > '~')
            c = '?';
    std::fprintf(stderr, "fuzz_fat_mount: %s\n", text.c_str());
    std::abort();
}

bool same_path(const std::string &a, const std::string &b)
{
    auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// An entry's hold on a cluster.
struct Owner
{
    int entry = -1;       // index into the entries found before; -1: the root
    bool within = true;   // a folder's, or within a file's size
    bool last = false;    // a file's last cluster within its size, its chain going on
};

// A cluster the entries named before, with what it held.
struct Named
{
    std::vector<Owner> owners;
    std::vector<uint32_t> fat;   // its value in each FAT copy
    std::vector<bool> heldBy;    // each copy: held only by its links on from a cluster the first holds free
    std::vector<uint8_t> bytes;
};

// What happened to the entries, for the judgement.
struct Roles
{
    int appended = -1;
    std::set<int> released;  // deleted or replaced, their entries gone
    int renamed = -1;
    std::string renamedTo;   // the path it went to
    std::string replacedPath;
    // Where the replaced file's name holds bytes past ASCII, or ends in a
    // dot or a space (a new name loses those), the layer names the new file
    // its own way: one new file in that folder is it.
    bool replacedRenamed = false;
    uint32_t replacedFolder = 0;
    bool sound = false;

    bool Kept(const Owner &o) const { return o.entry < 0 || !released.count(o.entry); }
};

void no_threads(void *) {}

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>((i * 131 + seed * 7919 + (i >> 9)) | 1);
    return data;
}

std::string layer_path(const std::string &path)
{
    std::string name = path;
    for (char &c : name)
        if (c == '/')
            c = '\\';
    return name;
}

// A new file of `size` bytes; false when the layer refused it anywhere.
bool write_file(FX_MEDIA *media, const std::string &path, size_t size, uint32_t seed)
{
    std::string name = layer_path(path);
    std::vector<uint8_t> data = pattern(size, seed);
    FX_FILE file;
    if (name.size() >= FX_MAXIMUM_PATH || fx_file_create(media, &name[0]) != FX_SUCCESS ||
        fx_file_open(media, &file, &name[0], FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        return false;
    fx_file_write(&file, data.data(), static_cast<ULONG>(data.size()));
    return fx_file_close(&file) == FX_SUCCESS;
}

void append(FX_MEDIA *media, const std::string &path, size_t size)
{
    std::string name = layer_path(path);
    FX_FILE file;
    if (name.size() >= FX_MAXIMUM_PATH ||
        fx_file_open(media, &file, &name[0], FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        return;
    std::vector<uint8_t> data = pattern(size, 3);
    if (fx_file_relative_seek(&file, 0, FX_SEEK_END) == FX_SUCCESS)
        fx_file_write(&file, data.data(), static_cast<ULONG>(data.size()));
    fx_file_close(&file);
}

bool remove_file(FX_MEDIA *media, const std::string &path)
{
    std::string name = layer_path(path);
    return name.size() < FX_MAXIMUM_PATH && fx_file_delete(media, &name[0]) == FX_SUCCESS;
}

bool rename_file(FX_MEDIA *media, const std::string &from, const std::string &to)
{
    std::string a = layer_path(from), b = layer_path(to);
    return a.size() < FX_MAXIMUM_PATH && b.size() < FX_MAXIMUM_PATH &&
           fx_file_rename(media, &a[0], &b[0]) == FX_SUCCESS;
}

// Where a sector of the card lies, for a report.
std::string sector_name(const CFatImage &image, uint32_t sector)
{
    const CFatImage::Geometry &g = image.Geo();
    const int64_t at = int64_t(sector) * kSector - int64_t(image.VolumeStart());
    const int64_t bps = g.bytesPerSector;
    std::string name = "sector " + std::to_string(sector);
    if (at < 0)
        return name + " (before the volume)";
    if (at < int64_t(g.fatStart) * bps)
        return name + " (the reserved sectors)";
    if (at < int64_t(g.rootStart) * bps)
        return name + " (FAT copy " + std::to_string((at / bps - g.fatStart) / g.fatSectors) + ")";
    if (at < int64_t(g.dataStart) * bps)
        return name + " (the root area)";
    return name + " (cluster " + std::to_string((at / bps - g.dataStart) / g.sectorsPerCluster + 2) + ")";
}

// Every cluster the entries name before the mount, with what it holds.
std::map<uint32_t, Named> read_named(const CFatImage &image, const std::vector<CFatImage::Entry> &entries,
                                     const Card &card)
{
    std::map<uint32_t, Named> named;
    const CFatImage::Geometry &g = image.Geo();
    for (uint32_t c : image.FolderClusters(0))
        named[c].owners.push_back(Owner());
    // Whether the layer can read the FAT entry of a cluster in a copy.
    auto readable = [&](uint32_t cluster, uint32_t copy) {
        const uint64_t at = image.VolumeStart() + (uint64_t(g.fatStart) + uint64_t(copy) * g.fatSectors) *
                                                      g.bytesPerSector + uint64_t(cluster) * g.bits / 8;
        return !card.Fails(at / kSector, (at + 3) / kSector - at / kSector + 1);
    };
    // A FAT32 card whose boot sector turns mirroring off uses one copy (the
    // reader's): the others are no evidence.
    const bool mirrored = !g.mirrorOff;
    std::map<uint32_t, std::vector<bool>> held;
    for (size_t index = 0; index < entries.size(); ++index)
    {
        const CFatImage::Entry &e = entries[index];
        CFatImage::ChainEnd end;
        std::vector<uint32_t> chain = image.Chain(e.first, 0, &end);
        size_t within = e.Folder() ? chain.size() : image.ChainOf(e).size();
        if (!e.Folder() && end == CFatImage::ChainEnd::Free && mirrored)
        {
            // Where the first copy holds the chain's next cluster free,
            // another copy may still link on within the file's size.
            const size_t size = (uint64_t(e.size) + image.ClusterBytes() - 1) / image.ClusterBytes();
            std::vector<uint32_t> more;
            for (uint32_t copy = 1; copy < g.fats && more.empty(); ++copy)
            {
                std::set<uint32_t> seen(chain.begin(), chain.end());
                for (uint32_t c = chain.back(); chain.size() + more.size() < size && readable(c, copy);)
                {
                    const uint32_t next = image.Get(c, copy);
                    if (!image.InVolume(next) || !seen.insert(next).second)
                        break;
                    more.push_back(next);
                    std::vector<bool> &by = held[next];
                    by.resize(g.fats);
                    by[copy] = true;
                    c = next;
                }
            }
            chain.insert(chain.end(), more.begin(), more.end());
            within += more.size();
        }
        for (size_t i = 0; i < chain.size(); ++i)
        {
            Owner o;
            o.entry = static_cast<int>(index);
            o.within = i < within;
            o.last = !e.Folder() && i + 1 == within && within < chain.size();
            named[chain[i]].owners.push_back(o);
        }
    }
    for (auto &n : named)
    {
        for (uint32_t copy = 0; copy < g.fats; ++copy)
            n.second.fat.push_back(image.Get(n.first, copy));
        n.second.heldBy = held.count(n.first) ? held[n.first] : std::vector<bool>(g.fats, false);
        n.second.bytes = image.Cluster(n.first);
    }
    return named;
}

// The promise (see the top of this file), judged on the card after the
// writes.
void check(const CFatImage &after, const std::vector<CFatImage::Entry> &entries,
           const std::map<uint32_t, Named> &named, const Roles &roles)
{
    auto names = [&](const Named &n) {
        std::string text;
        for (size_t i = 0; i < n.owners.size() && i < 4; ++i)
        {
            const Owner &o = n.owners[i];
            text += (i ? ", " : "") +
                    (o.entry < 0 ? std::string("the root") : entries[size_t(o.entry)].path) +
                    (o.within ? "" : " past its size") + (roles.Kept(o) ? "" : " (deleted)");
        }
        return text;
    };
    // Named only by files deleted, or past a file's size on a sound card:
    // may be freed, and taken once free.
    auto freed = [&](uint32_t c) {
        const auto n = named.find(c);
        if (n == named.end())
            return false;
        for (const Owner &o : n->second.owners)
            if (roles.Kept(o) && (o.within || !roles.sound))
                return false;
        return true;
    };
    auto taken = [&](uint32_t c) { return named.count(c) && !freed(c); };
    for (const auto &item : named)
    {
        const uint32_t c = item.first;
        const Named &n = item.second;
        if (freed(c))
            continue;
        bool appended = false, othersWithin = false, othersPast = false, folder = false, last = false;
        bool folderOnly = true;
        for (const Owner &o : n.owners)
        {
            if (!roles.Kept(o))
                continue;
            const bool isFolder = o.entry < 0 || entries[size_t(o.entry)].Folder();
            folder = folder || isFolder;
            folderOnly = folderOnly && isFolder;
            last = last || o.last;
            if (o.entry >= 0 && o.entry == roles.appended)
                appended = true;
            else
                (o.within ? othersWithin : othersPast) = true;
        }
        // The copy in use: the first, or with mirroring off the one named
        // (the others then stay as they were).
        const uint32_t use = after.Geo().inUse, was = n.fat[use];
        const uint32_t value = after.Get(c);
        // The file appended to alone (a tail past another file's size
        // ended on a sound card) may take its new clusters after its own.
        if (appended && !othersWithin && (roles.sound || !othersPast))
        {
            if (value == 0 && was != 0)
                broken("cluster " + std::to_string(c) + " of " + names(n) + " freed");
            continue;
        }
        // A folder grows by clusters no entry named, from its end (or the
        // free cluster its chain ran into, marked its end).
        const bool grew = folderOnly && (was == 0 || after.End(was)) && after.InVolume(value);
        if (grew)
            for (uint32_t more : after.Chain(value))
                if (taken(more))
                    broken("a folder of " + names(n) + " grew over named cluster " + std::to_string(more));
        const bool kept = value == was || (was == 0 && after.End(value)) ||
                          (roles.sound && last && after.End(value)) || grew;
        if (!kept)
            broken("cluster " + std::to_string(c) + " of " + names(n) + " linked " +
                   std::to_string(was) + " before, " + std::to_string(value) + " after");
        for (uint32_t copy = 0; copy < n.fat.size(); ++copy)
        {
            if (copy == use)
                continue;
            const uint32_t other = after.Get(c, copy);
            const bool mirrored =
                !after.Geo().mirrorOff && (other == value || (n.fat[copy] == 0 && after.End(other)));
            // A copy that holds the cluster free too may take the mount's
            // end mark there; one that links on from it keeps its link.
            const bool marked = n.fat[copy] == 0 && after.End(other);
            if (other != n.fat[copy] && (n.heldBy[copy] ? !marked : !mirrored))
                broken("cluster " + std::to_string(c) + " of " + names(n) + " linked " +
                       std::to_string(n.fat[copy]) + " before in FAT copy " + std::to_string(copy) + ", " +
                       std::to_string(other) + " after" +
                       (n.heldBy[copy] ? " (the first copy holds it free)" : ""));
        }
        if (!folder && after.Cluster(c) != n.bytes)
            broken("cluster " + std::to_string(c) + " of " + names(n) + " written over");
    }
    std::map<uint64_t, int> old;
    for (size_t i = 0; i < entries.size(); ++i)
        old[entries[i].at] = static_cast<int>(i);
    auto new_file = [&](const CFatImage::Entry &e) {
        for (uint32_t c : after.Chain(e.first))
            if (taken(c))
                broken("new file " + e.path + " took named cluster " + std::to_string(c));
    };
    std::set<int> found;
    bool replacedFound = false;
    std::set<uint64_t> slots;
    for (const CFatImage::Entry &e : after.Walk())
    {
        if (!slots.insert(e.at).second)
            continue;
        const auto was = old.find(e.at);
        const int index = was == old.end() ? -1 : was->second;
        const bool same = index >= 0 && entries[size_t(index)].shortName == e.shortName;
        // A slot whose entry was deleted or renamed may hold a new file of
        // the same short name.
        const bool left = index >= 0 && (roles.released.count(index) || index == roles.renamed);
        const bool fresh =
            !e.Folder() && (same_path(e.path, "/NEW1.BIN") || same_path(e.path, "/New file two.bin") ||
                            (!roles.replacedPath.empty() && same_path(e.path, roles.replacedPath)));
        if (same && !left && index == roles.appended)
        {
            // Only what the append added is new.
            for (uint32_t c : after.Chain(e.first))
            {
                const auto n = named.find(c);
                if (n == named.end() || freed(c))
                    continue;
                bool own = false;
                for (const Owner &o : n->second.owners)
                    own = own || o.entry == roles.appended;
                if (!own)
                    broken("the append to " + e.path + " took named cluster " + std::to_string(c));
            }
            found.insert(index);
        }
        else if (same && !left)
        {
            if (e.first != entries[size_t(index)].first)
                broken(e.path + " names cluster " + std::to_string(e.first) + ", not " +
                       std::to_string(entries[size_t(index)].first));
            found.insert(index);
        }
        else if (roles.renamed >= 0 && same_path(e.path, roles.renamedTo))
        {
            const CFatImage::Entry &was = entries[size_t(roles.renamed)];
            if (e.first != was.first || e.size != was.size || found.count(roles.renamed))
                broken(was.path + " renamed to " + e.path + " names cluster " + std::to_string(e.first) +
                       " and " + std::to_string(e.size) + " bytes, not " + std::to_string(was.first) +
                       " and " + std::to_string(was.size));
            found.insert(roles.renamed);
        }
        else if (fresh)
            new_file(e);
        else if (!e.Folder() && roles.replacedRenamed && e.folder == roles.replacedFolder && !replacedFound)
        {
            replacedFound = true;
            new_file(e);
        }
        else if (same)
            broken(e.path + " is still there after its " + (index == roles.renamed ? "rename" : "delete"));
        else
            broken("entry " + e.path + " appeared at " + std::to_string(e.at));
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (!found.count(int(i)) && !roles.released.count(int(i)))
            broken(entries[i].path + " is gone" +
                   (int(i) == roles.renamed ? " (renamed to " + roles.renamedTo + ")" : std::string()));
}

// The sectors whose bytes differ from one card to the other.
std::vector<uint32_t> changed(const Card &was, const Card &is)
{
    std::set<uint32_t> sectors;
    for (const auto &s : was.sectors)
        sectors.insert(s.first);
    for (const auto &s : is.sectors)
        sectors.insert(s.first);
    std::vector<uint32_t> differ;
    for (uint32_t s : sectors)
    {
        uint8_t a[kSector], b[kSector];
        was.Read(uint64_t(s) * kSector, a, kSector);
        is.Read(uint64_t(s) * kSector, b, kSector);
        if (std::memcmp(a, b, kSector))
            differ.push_back(s);
    }
    return differ;
}

// On a card the repair did not find sound, what the mount changed: only
// its marks, free clusters made ends of chains.  A mark the reader finds
// no entry for (the layer takes an entry with both the label and the
// folder bit for a folder, where the reader and fsck.fat take it for a
// label) only leaves a lost cluster.
void check_mount(const CFatImage &before, const CFatImage &mounted, const Card &was, const Card &is)
{
    const CFatImage::Geometry &g = before.Geo();
    uint8_t boot[512];
    before.Read(0, boot, sizeof boot);
    const uint32_t fsInfo = g.bits == 32 ? uint32_t(boot[48] | boot[49] << 8) : 0;
    for (uint32_t s : changed(was, is))
    {
        uint8_t a[kSector], b[kSector];
        was.Read(uint64_t(s) * kSector, a, kSector);
        is.Read(uint64_t(s) * kSector, b, kSector);
        const int64_t at = int64_t(s) * kSector - int64_t(before.VolumeStart());
        const int64_t bps = g.bytesPerSector, fatAt = int64_t(g.fatStart) * bps;
        // FAT32's count of free clusters (and where the next is) follows
        // the marks.
        if (fsInfo && at == int64_t(fsInfo) * bps && !std::memcmp(a, b, 488) &&
            !std::memcmp(a + 496, b + 496, 16))
            continue;
        if (at < fatAt || at >= int64_t(g.rootStart) * bps)
            broken("the mount wrote " + sector_name(before, s));
        const uint32_t copy = uint32_t((at - fatAt) / (int64_t(g.fatSectors) * bps));
        const uint64_t in = uint64_t(at - fatAt) % (uint64_t(g.fatSectors) * bps);
        const uint64_t from = in * 8 / g.bits, to = std::min<uint64_t>((in + kSector) * 8 / g.bits + 1,
                                                                     uint64_t(g.clusters) + 2);
        for (uint64_t c = from; c < to; ++c)
        {
            const uint32_t old = before.Get(uint32_t(c), copy), now = mounted.Get(uint32_t(c), copy);
            if (old != now && (old != 0 || !mounted.End(now)))
                broken("the mount changed cluster " + std::to_string(c) + " in FAT copy " +
                       std::to_string(copy) + " from " + std::to_string(old) + " to " + std::to_string(now));
        }
    }
}

// On a locked card, nothing changes after the mount.
void check_unchanged(const CFatImage &image, const Card &mounted, const Card &is)
{
    for (uint32_t s : changed(mounted, is))
        broken("a card the repair left locked changed after the mount: " + sector_name(image, s));
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kOptions)
        return 0;
    Card card;
    for (size_t at = kOptions; at + 5 <= size;)
    {
        const uint32_t sector = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
        size_t length = std::min<size_t>(data[at + 3] | data[at + 4] << 8, kSector);
        at += 5;
        length = std::min(length, size - at);
        if (sector < kMostSectors)
        {
            std::vector<uint8_t> &s = card.sectors[sector];
            s.assign(kSector, 0);
            std::memcpy(s.data(), data + at, length);
        }
        at += length;
    }
    if (const uint8_t pick = data[kFailingReads] & 0x7F)
        if (!card.sectors.empty())
        {
            auto s = card.sectors.begin();
            std::advance(s, (pick - 1) % card.sectors.size());
            for (uint32_t i = 0; i < (data[kFailingReads] & 0x80 ? 8u : 1u); ++i)
                card.failing.insert(s->first + i);
        }
    const Card original = card;

    // What the entries name, as the reader finds it.
    const std::unique_ptr<CFatImage> before(reader(original));
    // Each slot once: where folders' chains meet, the walk reads a slot
    // under more than one path, yet it holds one entry.
    std::vector<CFatImage::Entry> entries;
    std::set<uint64_t> slots;
    if (before->Ok())
        for (const CFatImage::Entry &e : before->Walk())
            if (slots.insert(e.at).second)
                entries.push_back(e);
    // A file its path finds (not one behind another of the same name, nor
    // one whose name holds a zero byte: no path names it).
    std::vector<int> files;
    CFatImage::Entry found;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].Folder() && entries[i].path.find('\0') == std::string::npos &&
            before->Find(entries[i].path, &found) && found.at == entries[i].at)
            files.push_back(static_cast<int>(i));
    std::set<int> picked;
    auto pick = [&](Option option) {
        const uint8_t value = data[option] & (option == kAppend ? 0xFF : 0x7F);
        if (files.empty() || (option != kAppend && value == 0))
            return -1;
        const int file = files[(option == kAppend ? value : value - 1u) % files.size()];
        return picked.insert(file).second ? file : -1;
    };
    Roles roles;
    roles.appended = pick(kAppend);
    const int deleted = pick(kDelete), renamed = pick(kRename), replaced = pick(kReplace);
    const std::map<uint32_t, Named> named = read_named(*before, entries, original);

    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    if (tx_host_boot(no_threads, &cfg) != 0)
        broken("no kernel");
    fx_system_initialize();
    FX_MEDIA media;
    std::memset(&media, 0, sizeof media);
    std::vector<UCHAR> memory(16384);
    if (fx_media_open(&media, const_cast<CHAR *>("SD CARD"), driver, &card, memory.data(),
                      static_cast<ULONG>(memory.size())) != FX_SUCCESS)
    {
        tx_host_shutdown();
        return 0;
    }
    // The judge and the layer must read the same volume for the judgement
    // to hold.
    const CFatImage::Geometry &g = before->Geo();
    const bool judged = before->Ok() && media.fx_media_total_clusters == g.clusters &&
                        media.fx_media_data_sector_start == g.dataStart &&
                        media.fx_media_reserved_sectors == g.fatStart &&
                        media.fx_media_sectors_per_cluster == g.sectorsPerCluster &&
                        media.fx_media_number_of_FATs == g.fats && media.fx_media_sectors_per_FAT == g.fatSectors &&
                        (media.fx_media_32_bit_FAT != 0) == (g.bits == 32) &&
                        (media.fx_media_12_bit_FAT != 0) == (g.bits == 12);
    ULONG freedCount = 0;
    const UINT repaired = fx_media_lost_clusters_free(&media, &freedCount);
    const FX_CARD_STATE state = media.fx_media_card_state;
    roles.sound = repaired == FX_SUCCESS && state == FX_CARD_SOUND;
    const Card mounted = card;
    const size_t clusterBytes = size_t(media.fx_media_sectors_per_cluster) * media.fx_media_bytes_per_sector;
    std::string done;
    if (deleted >= 0 && remove_file(&media, entries[size_t(deleted)].path))
    {
        roles.released.insert(deleted);
        done += "; deleted " + entries[size_t(deleted)].path;
    }
    if (renamed >= 0)
    {
        const std::string &path = entries[size_t(renamed)].path;
        const std::string to =
            (data[kRename] & 0x80 ? std::string() : folder_of(path)) + "/Renamed file.txt";
        if (rename_file(&media, path, to))
        {
            roles.renamed = renamed;
            roles.renamedTo = to;
            done += "; renamed " + path + " to " + to;
        }
    }
    if (replaced >= 0 && remove_file(&media, entries[size_t(replaced)].path))
    {
        roles.released.insert(replaced);
        roles.replacedPath = entries[size_t(replaced)].path;
        roles.replacedFolder = entries[size_t(replaced)].folder;
        for (char c : roles.replacedPath)
            roles.replacedRenamed = roles.replacedRenamed || c < ' ' || c > '~';
        roles.replacedRenamed = roles.replacedRenamed || roles.replacedPath.back() == '.' ||
                                roles.replacedPath.back() == ' ';
        write_file(&media, roles.replacedPath, clusterBytes + 50, 4);
        done += "; replaced " + roles.replacedPath;
    }
    write_file(&media, "NEW1.BIN", 2 * clusterBytes + 100, 1);
    if (roles.appended >= 0)
    {
        append(&media, entries[size_t(roles.appended)].path, clusterBytes + 200);
        done += "; appended to " + entries[size_t(roles.appended)].path;
    }
    write_file(&media, "New file two.bin", 3 * clusterBytes, 2);
    fx_media_close(&media);
    tx_host_shutdown();

    if (judged)
    {
        const std::unique_ptr<CFatImage> after(reader(card)), onMount(reader(mounted));
        g_context = "the repair gave " + std::to_string(repaired) + ", card state " + std::to_string(state) +
                    ", " + std::to_string(freedCount) + " freed" + done;
        if (!card.failing.empty())
            g_context += "; reads of sectors " + std::to_string(*card.failing.begin()) + " to " +
                         std::to_string(*card.failing.rbegin()) + " fail";
        check(*after, entries, named, roles);
        if (!roles.sound)
            check_mount(*before, *onMount, original, mounted);
        if (state == FX_CARD_LOCKED || state == FX_CARD_UNREPAIRED)
            check_unchanged(*before, mounted, card);
    }
    return 0;
}
