// The start's card repair (fx_media_lost_clusters_free) on large cards: the
// sectors it reads and writes, the heap it holds at its peak, and the time
// its reads would take on a card reading 10 MB/s.  Each card is a sparse
// image made by mkfs.fat, then filled through the FAT layer (1000 files of
// 20 KB); on the cards of 4 KB clusters, with one file more whose chain
// of 1,000 or 1,000,000 clusters is scattered over the whole card (each
// link far from the last: the worst case for the FAT sectors the repair
// holds); and once more with files whose chains fill the rest of the card,
// the worst case for following chains.  The files added by hand are
// written into the FAT and the root folder directly (the tests' FAT
// reader).  What the open reads of the card is given apart (the count of
// free clusters comes from the repair's own pass over the FAT).
//
//   bench_fat_repair [--small]     (--small: the 2 GB cards only)
//
// Needs mkfs.fat on the path.  Exit status 0 when every repair succeeded
// and freed nothing (the cards hold no damage).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "fx_api.h"
#include "tests/platform/fs/FatImage.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

// Heap in use through operator new, and its peak since the last reset.
size_t g_heapNow = 0, g_heapPeak = 0;

struct Card {
    int fd = -1;
    uint64_t sectorsRead = 0, sectorsWritten = 0;
};

void driver(FX_MEDIA* media)
{
    Card* card = static_cast<Card*>(media->fx_media_driver_info);
    media->fx_media_driver_status = FX_IO_ERROR;
    const size_t bytes = static_cast<size_t>(media->fx_media_driver_sectors) * 512;
    const off_t at = static_cast<off_t>(media->fx_media_driver_logical_sector) * 512;
    switch (media->fx_media_driver_request) {
    case FX_DRIVER_READ:
        if (pread(card->fd, media->fx_media_driver_buffer, bytes, at) != static_cast<ssize_t>(bytes))
            return;
        card->sectorsRead += media->fx_media_driver_sectors;
        break;
    case FX_DRIVER_WRITE:
        if (pwrite(card->fd, media->fx_media_driver_buffer, bytes, at) != static_cast<ssize_t>(bytes))
            return;
        card->sectorsWritten += media->fx_media_driver_sectors;
        break;
    case FX_DRIVER_BOOT_READ:
        if (pread(card->fd, media->fx_media_driver_buffer, 512, 0) != 512)
            return;
        break;
    case FX_DRIVER_BOOT_WRITE:
        if (pwrite(card->fd, media->fx_media_driver_buffer, 512, 0) != 512)
            return;
        break;
    default:
        break;
    }
    media->fx_media_driver_status = FX_SUCCESS;
}

// Files BIG0.BIN, BIG1.BIN... whose chains run over every free cluster of
// the card (each as long as a file can be), in the root folder.
bool fill_card(CFatImage& card)
{
    const uint32_t perFile = 0xFFFFFFFFu / card.ClusterBytes();
    std::vector<uint32_t> firsts, counts;
    uint32_t previous = 0;
    for (uint32_t c = 2; c < card.Geo().clusters + 2; ++c) {
        if (card.Get(c) != 0)
            continue;
        if (previous && counts.back() < perFile) {
            card.Set(previous, c);
            ++counts.back();
        } else {
            if (previous)
                card.Set(previous, card.EndMark());
            firsts.push_back(c);
            counts.push_back(1);
        }
        previous = c;
    }
    if (previous)
        card.Set(previous, card.EndMark());
    for (size_t i = 0; i < firsts.size(); ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "BIG%-5uBIN", static_cast<unsigned>(i % 10000));
        if (!card.AddEntry(0, name, 0x20, firsts[i], counts[i] * card.ClusterBytes()))
            return false;
    }
    return card.Flush();
}

// One file SCATTER.BIN of `count` clusters taken across the whole card, in
// an order that makes each link lead far from the last (a card written and
// deleted over for years).  Its entry, or at 0 when it does not fit.
CFatImage::Entry scatter(CFatImage& card, uint32_t count)
{
    CFatImage::Entry made;
    std::vector<uint32_t> free;
    for (uint32_t c = 2; c < card.Geo().clusters + 2; ++c)
        if (card.Get(c) == 0)
            free.push_back(c);
    if (count < 2 || free.size() < 2 * static_cast<size_t>(count) ||
        static_cast<uint64_t>(count) * card.ClusterBytes() > 0xFFFFFFFFu)
        return made;
    std::vector<uint32_t> chain;
    const size_t step = free.size() / count;
    for (uint32_t i = 0; i < count; ++i)
        chain.push_back(free[i * step]);
    std::mt19937 random(7);
    std::shuffle(chain.begin(), chain.end(), random);
    for (uint32_t i = 0; i + 1 < count; ++i)
        card.Set(chain[i], chain[i + 1]);
    card.Set(chain.back(), card.EndMark());
    if (!card.AddEntry(0, "SCATTER BIN", 0x20, chain[0], count * card.ClusterBytes(), &made))
        made.at = 0;
    card.Flush();
    return made;
}

// The scattered file gone again: its clusters free, its entry deleted.
void unscatter(CFatImage& card, const CFatImage::Entry& scattered)
{
    for (uint32_t c : card.Chain(scattered.first))
        card.Set(c, 0);
    const uint8_t deleted = 0xE5;
    card.Write(scattered.at, &deleted, 1);
    card.Flush();
}

struct Figures {
    uint64_t mountRead, read, written;
    size_t heap;
    double seconds;
    ULONG freed;
    UINT status;
};

bool measure(const std::string& image, Figures& f)
{
    Card card;
    card.fd = open(image.c_str(), O_RDWR);
    if (card.fd < 0)
        return false;
    FX_MEDIA media;
    std::memset(&media, 0, sizeof media);
    std::vector<UCHAR> memory(51200);
    UINT status = fx_media_open(&media, const_cast<CHAR*>("SD CARD"), driver, &card, memory.data(),
                                static_cast<ULONG>(memory.size()));
    if (status != FX_SUCCESS) {
        close(card.fd);
        return false;
    }
    f.mountRead = card.sectorsRead;
    card.sectorsRead = card.sectorsWritten = 0;
    const size_t base = g_heapNow;
    g_heapPeak = g_heapNow;
    const auto start = std::chrono::steady_clock::now();
    f.freed = 0;
    f.status = fx_media_lost_clusters_free(&media, &f.freed);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.heap = g_heapPeak - base;
    f.read = card.sectorsRead;
    f.written = card.sectorsWritten;
    fx_media_close(&media);
    close(card.fd);
    return true;
}

// 1000 files of 20 KB through the layer.
bool write_files(const std::string& image)
{
    Card card;
    card.fd = open(image.c_str(), O_RDWR);
    FX_MEDIA media;
    std::memset(&media, 0, sizeof media);
    std::vector<UCHAR> memory(51200);
    if (card.fd < 0 || fx_media_open(&media, const_cast<CHAR*>("SD CARD"), driver, &card, memory.data(),
                                     static_cast<ULONG>(memory.size())) != FX_SUCCESS)
        return false;
    std::vector<uint8_t> data(20000, 0x5A);
    // New files only once the repair has walked the (fresh) card.
    bool ok = fx_media_lost_clusters_free(&media, nullptr) == FX_SUCCESS &&
              fx_directory_create(&media, const_cast<CHAR*>("FILES")) == FX_SUCCESS;
    for (int i = 0; ok && i < 1000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "FILES\\file %04d.bin", i);
        FX_FILE file;
        ok = fx_file_create(&media, name) == FX_SUCCESS &&
             fx_file_open(&media, &file, name, FX_OPEN_FOR_WRITE) == FX_SUCCESS &&
             fx_file_write(&file, data.data(), static_cast<ULONG>(data.size())) == FX_SUCCESS &&
             fx_file_close(&file) == FX_SUCCESS;
    }
    ok = fx_media_close(&media) == FX_SUCCESS && ok;
    close(card.fd);
    return ok;
}

// The repair on the card as it is, in a line of the table; 1 when it
// failed or freed anything (the cards hold no damage).
int report(const char* card, const char* content, int bits, const std::string& image)
{
    Figures f{};
    if (!measure(image, f)) {
        std::printf("%-24s %-30s could not be opened\n", card, content);
        return 1;
    }
    std::printf("%-24s %-30s %4d %9.1f %10.1f %8llu %8.1f %9.1fs %7.2f%s\n", card, content, bits,
                f.mountRead * 512 / 1e6, f.read * 512 / 1e6, static_cast<unsigned long long>(f.written),
                f.heap / 1024.0, f.read * 512 / 10e6, f.seconds,
                f.status != FX_SUCCESS ? "  (status not 0)" : f.freed ? "  (freed clusters)" : "");
    return f.status != FX_SUCCESS || f.freed != 0;
}

void no_threads(void*) {}

}  // namespace

// The heap's own calls, kept out of line: g++ would otherwise see the
// replaced operator delete's free() inlined where operator new's memory
// is given back, and take it for a mismatched pair.
[[gnu::noinline]] static void* take(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (p) {
        g_heapNow += malloc_usable_size(p);
        if (g_heapNow > g_heapPeak)
            g_heapPeak = g_heapNow;
    }
    return p;
}
[[gnu::noinline]] static void give_back(void* p)
{
    if (!p)
        return;
    g_heapNow -= malloc_usable_size(p);
    std::free(p);
}

void* operator new(size_t size)
{
    void* p = take(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { give_back(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--small") != 0) {
        std::printf("usage: bench_fat_repair [--small]   (--small: the 2 GB cards only)\n");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const bool small = argc > 1;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    if (tx_host_boot(no_threads, &cfg) != 0)
        return 2;
    fx_system_initialize();
    char folder[] = "/tmp/fatbench.XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    struct Size {
        const char* name;
        uint32_t kib;
        int sectorsPerCluster;
    } sizes[] = {{"2 GB, 4 KB clusters", 1953125, 8},
                 {"2 GB, 32 KB clusters", 1953125, 64},
                 {"32 GB, 4 KB clusters", 31250000, 8},
                 {"32 GB, 32 KB clusters", 31250000, 64}};
    int failures = 0;
    std::printf("%-24s %-30s %4s %9s %10s %8s %8s %10s %7s\n", "card", "content", "FAT", "mount MB", "repair MB",
                "written", "heap KB", "at 10MB/s", "host s");
    for (const Size& s : sizes) {
        if (small && s.kib > 4u * 1024 * 1024)
            continue;
        const std::string image = std::string(folder) + "/card.img";
        std::remove(image.c_str());
        // FAT32 where the cluster count allows it, else FAT16 (a 2 GB card
        // with 32 KB clusters).
        const uint64_t clusters = static_cast<uint64_t>(s.kib) * 2 / s.sectorsPerCluster;
        const int bits = clusters >= 65600 ? 32 : 16;
        const std::string command = "mkfs.fat -C -F " + std::to_string(bits) + " -s " +
                                    std::to_string(s.sectorsPerCluster) + " '" + image + "' " + std::to_string(s.kib) +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !write_files(image)) {
            std::printf("%-24s could not be made\n", s.name);
            ++failures;
            continue;
        }
        // The card as written, then with one file scattered over it
        // (4 KB clusters only: a file of a million 32 KB clusters would
        // pass 4 GB), then full.
        failures += report(s.name, "1000 files of 20 KB", bits, image);
        for (uint32_t count : {1000u, 1000000u}) {
            if (s.sectorsPerCluster != 8 || count > clusters / 2)
                continue;
            CFatImage::Entry scattered;
            {
                CFatImage card(image);
                scattered = scatter(card, count);
            }
            if (!scattered.at) {
                std::printf("%-24s no room for %u scattered clusters\n", s.name, static_cast<unsigned>(count));
                ++failures;
                continue;
            }
            const std::string content = "+ 1 file of " + std::to_string(count) + " scattered";
            failures += report(s.name, content.c_str(), bits, image);
            CFatImage card(image);
            unscatter(card, scattered);
        }
        bool filled;
        {
            CFatImage card(image);
            filled = fill_card(card);
        }
        failures += filled ? report(s.name, "1000 files + card full", bits, image) : 1;
        std::remove(image.c_str());
    }
    rmdir(folder);
    tx_host_shutdown();
    return failures ? 1 : 0;
}
