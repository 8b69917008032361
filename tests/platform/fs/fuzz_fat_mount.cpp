// Fuzz target: any bytes as a small card, mounted and repaired as at the
// controller's start, then written to as the firmware goes on: two new
// files in the root, and more bytes at the end of one of the card's files
// where the layer lets it.  Beyond no crash, hang or sanitizer report, each
// input is judged by the tests' own FAT reader (CFatImage, not the layer's
// walk), which reads what the card's entries name before the mount and
// what the card holds after the writes.
//
// The promise checked: a cluster an entry named before (a folder's or the
// root's whole chain, a file's chain as far as the reader can follow it)
// keeps its FAT value, and a file's cluster its bytes, with these changes
// allowed only:
//   - a cluster the FAT held free becomes an end of chain (the repair marks
//     what entries name so that no new file takes it);
//   - on a card the repair found sound (FX_CARD_SOUND), a file's chain past
//     its size is ended at its size and the clusters past it are freed (and
//     may then be taken by new files);
//   - a folder's clusters take new entries and new sizes (their FAT values
//     are still kept), the file appended to takes its new bytes.
// A cluster that any other entry also named is kept even when it lies in
// the chain of the file appended to: a write to either owner never goes
// over it (on a sound card, an entry that named it only past its size no
// longer does).  No new file's chain, and no cluster the append added, holds a
// cluster named before (but for the freed ones above); every entry found
// before is found again at its place with the same first cluster, and no
// entry appears but the new files (stale bytes past a folder's end mark
// must stay past it).
// Lost chains (named by no entry) are none of this check's business.
//
// The input: a byte of options (which file is appended to), then the card's
// sectors that are not all zeros, each as a 3-byte sector number, a 2-byte
// length (at most 512) and that many bytes (the rest of the sector zeros);
// every other sector reads as zeros.  A card has at most kMostSectors sectors
// of 512 bytes (FAT32 needs 65,525 clusters: a card of 33 MB, most of it
// zeros).  tests/platform/fs/make_fat_seeds.cpp writes the seeds.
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

// The card: its sectors that are not all zeros.
struct Card
{
    std::map<uint32_t, std::vector<uint8_t>> sectors;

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
};

void driver(FX_MEDIA *media)
{
    Card *card = static_cast<Card *>(media->fx_media_driver_info);
    const uint64_t first = media->fx_media_driver_logical_sector, count = media->fx_media_driver_sectors;
    media->fx_media_driver_status = FX_IO_ERROR;
    switch (media->fx_media_driver_request)
    {
    case FX_DRIVER_READ:
    case FX_DRIVER_WRITE:
        if (first + count > kMostSectors)
            return;
        if (media->fx_media_driver_request == FX_DRIVER_READ)
            card->Read(first * kSector, media->fx_media_driver_buffer, count * kSector);
        else
            card->Write(first * kSector, media->fx_media_driver_buffer, count * kSector);
        break;
    case FX_DRIVER_BOOT_READ:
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

CFatImage *reader(Card &card)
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

// What the entries name, cluster by cluster.
struct Named
{
    uint32_t owners = 0;        // entries (and the root) whose chains hold it
    std::string names;          // theirs, for a report
    // Owners but the file appended to: those that hold it within their
    // size (folders: anywhere), those past their size.
    uint32_t othersWithin = 0, othersPast = 0;
    bool folder = false;        // a folder's or the root's
    bool withinSize = false;    // a folder's, or within a file's size
    bool lastWithinSize = false;  // a file's last cluster within its size
    bool appended = false;      // in the chain of the file appended to
    uint32_t fat = 0;
    std::vector<uint8_t> bytes;
};

void no_threads(void *) {}

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>((i * 131 + seed * 7919 + (i >> 9)) | 1);
    return data;
}

// A new file of `size` bytes; false when the layer refused it anywhere.
bool write_file(FX_MEDIA *media, const char *name, size_t size, uint32_t seed)
{
    std::vector<uint8_t> data = pattern(size, seed);
    FX_FILE file;
    if (fx_file_create(media, const_cast<CHAR *>(name)) != FX_SUCCESS ||
        fx_file_open(media, &file, const_cast<CHAR *>(name), FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        return false;
    fx_file_write(&file, data.data(), static_cast<ULONG>(data.size()));
    return fx_file_close(&file) == FX_SUCCESS;
}

void append(FX_MEDIA *media, const std::string &path, size_t size)
{
    std::string name = path;
    for (char &c : name)
        if (c == '/')
            c = '\\';
    FX_FILE file;
    if (name.size() >= FX_MAXIMUM_PATH ||
        fx_file_open(media, &file, const_cast<CHAR *>(name.c_str()), FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        return;
    std::vector<uint8_t> data = pattern(size, 3);
    if (fx_file_relative_seek(&file, 0, FX_SEEK_END) == FX_SUCCESS)
        fx_file_write(&file, data.data(), static_cast<ULONG>(data.size()));
    fx_file_close(&file);
}

// Every cluster the entries name before the mount, with what it holds.
std::map<uint32_t, Named> read_named(const CFatImage &image, const std::vector<CFatImage::Entry> &entries,
                                     const CFatImage::Entry *appended)
{
    std::map<uint32_t, Named> named;
    for (uint32_t c : image.FolderClusters(0))
    {
        Named &n = named[c];
        ++n.owners;
        ++n.othersWithin;
        n.names = "the root";
        n.folder = n.withinSize = true;
    }
    for (const CFatImage::Entry &e : entries)
    {
        const std::vector<uint32_t> chain = image.Chain(e.first);
        const size_t within = e.Folder() ? chain.size() : image.ChainOf(e).size();
        for (size_t i = 0; i < chain.size(); ++i)
        {
            Named &n = named[chain[i]];
            if (n.owners++ < 4)
                n.names += (n.names.empty() ? "" : ", ") + e.path + (i < within ? "" : " past its size");
            n.folder = n.folder || e.Folder();
            n.withinSize = n.withinSize || i < within;
            n.lastWithinSize = n.lastWithinSize || (!e.Folder() && i + 1 == within && within < chain.size());
            if (appended && e.at == appended->at)
                n.appended = true;
            else
                ++(i < within ? n.othersWithin : n.othersPast);
        }
    }
    for (auto &n : named)
    {
        n.second.fat = image.Get(n.first);
        n.second.bytes = image.Cluster(n.first);
    }
    return named;
}

// The promise (see the top of this file), judged on the card after the
// writes.
void check(const CFatImage &after, const std::vector<CFatImage::Entry> &entries,
           const std::map<uint32_t, Named> &named, const CFatImage::Entry *appended, bool sound)
{
    // Past a file's size on a sound card: freed, and free to take.
    auto freed = [&](uint32_t c) {
        const auto n = named.find(c);
        return n != named.end() && sound && !n->second.withinSize;
    };
    for (const auto &item : named)
    {
        const uint32_t c = item.first;
        const Named &n = item.second;
        if (freed(c))
            continue;
        const uint32_t value = after.Get(c);
        // The file appended to alone (a tail past another file's size
        // ended on a sound card) may take its new clusters after its own.
        if (n.appended && n.othersWithin == 0 && (sound || n.othersPast == 0))
        {
            if (value == 0 && n.fat != 0)
                broken("cluster " + std::to_string(c) + " of " + n.names + " freed");
            continue;
        }
        const bool kept = value == n.fat || (n.fat == 0 && after.End(value)) ||
                          (sound && n.lastWithinSize && after.End(value));
        if (!kept)
            broken("cluster " + std::to_string(c) + " of " + n.names + " linked " + std::to_string(n.fat) +
                   " before, " + std::to_string(value) + " after");
        if (!n.folder && after.Cluster(c) != n.bytes)
            broken("cluster " + std::to_string(c) + " of " + n.names + " written over");
    }
    std::map<uint64_t, const CFatImage::Entry *> old;
    for (const CFatImage::Entry &e : entries)
        old[e.at] = &e;
    std::set<uint64_t> found;
    for (const CFatImage::Entry &e : after.Walk())
    {
        const auto was = old.find(e.at);
        const bool same = was != old.end() && was->second->shortName == e.shortName;
        if (same && appended && e.at == appended->at)
        {
            // Only what the append added is new.
            for (uint32_t c : after.Chain(e.first))
                if (named.count(c) && !named.at(c).appended && !freed(c))
                    broken("the append to " + e.path + " took named cluster " + std::to_string(c));
        }
        else if (same)
        {
            if (e.first != was->second->first)
                broken(e.path + " names cluster " + std::to_string(e.first) + ", not " +
                       std::to_string(was->second->first));
        }
        else if (e.folder == 0 && (e.path == "/NEW1.BIN" || e.path == "/New file two.bin"))
        {
            for (uint32_t c : after.Chain(e.first))
                if (named.count(c) && !freed(c))
                    broken("new file " + e.path + " took named cluster " + std::to_string(c));
        }
        else
            broken("entry " + e.path + " appeared at " + std::to_string(e.at));
        found.insert(e.at);
    }
    for (const CFatImage::Entry &e : entries)
        if (!found.count(e.at))
            broken(e.path + " is gone");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Card card;
    for (size_t at = 1; at + 5 <= size;)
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

    // What the entries name, as the reader finds it.
    const std::unique_ptr<CFatImage> before(reader(card));
    std::vector<CFatImage::Entry> entries;
    if (before->Ok())
        entries = before->Walk();
    // A file its path finds (not one behind another of the same name).
    std::vector<const CFatImage::Entry *> files;
    CFatImage::Entry found;
    for (const CFatImage::Entry &e : entries)
        if (!e.Folder() && before->Find(e.path, &found) && found.at == e.at)
            files.push_back(&e);
    const CFatImage::Entry *appended = files.empty() ? nullptr : files[data[0] % files.size()];
    const std::map<uint32_t, Named> named = read_named(*before, entries, appended);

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
    const bool sound = repaired == FX_SUCCESS && state == FX_CARD_SOUND;
    const size_t clusterBytes = size_t(media.fx_media_sectors_per_cluster) * media.fx_media_bytes_per_sector;
    write_file(&media, "NEW1.BIN", 2 * clusterBytes + 100, 1);
    if (appended)
        append(&media, appended->path, clusterBytes + 200);
    write_file(&media, "New file two.bin", 3 * clusterBytes, 2);
    fx_media_close(&media);
    tx_host_shutdown();

    if (judged)
    {
        const std::unique_ptr<CFatImage> after(reader(card));
        g_context = "the repair gave " + std::to_string(repaired) + ", card state " +
                    std::to_string(state) + ", " + std::to_string(freedCount) + " freed" +
                    (appended ? "; appended to " + appended->path : std::string());
        check(*after, entries, named, appended, sound);
    }
    return 0;
}
