// The start's card repair (fx_media_lost_clusters_free) on large cards: the
// sectors it reads and writes, the heap it holds at its peak, and the time
// its reads would take on a card reading 10 MB/s.  Each card is a sparse
// image made by mkfs.fat, then filled through the FAT layer (1000 files of
// 20 KB), and once more with files whose chains fill the rest of the card
// (written into the FAT directly), the repair's worst case for following
// chains.  The mount's own count of free clusters is given apart.
//
//   bench_fat_repair [--small]     (--small: the 2 GB cards only)
//
// Needs mkfs.fat on the path.  Exit status 0 when every repair succeeded
// and freed nothing (the cards hold no damage).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fx_api.h"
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

uint32_t le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Files BIG0.BIN, BIG1.BIN... whose chains run over every free cluster of
// the card (each as long as a file can be): written into each FAT copy and
// the root folder's first sector.
bool fill_card(int fd)
{
    uint8_t boot[512];
    if (pread(fd, boot, 512, 0) != 512)
        return false;
    const uint32_t reserved = le(boot + 14, 2), fats = boot[16], rootEntries = le(boot + 17, 2);
    uint32_t fatSectors = le(boot + 22, 2), total = le(boot + 19, 2);
    if (!total)
        total = le(boot + 32, 4);
    const bool fat32 = fatSectors == 0;
    if (fat32)
        fatSectors = le(boot + 36, 4);
    const uint32_t spc = boot[13];
    const uint32_t rootSectors = (rootEntries * 32 + 511) / 512;
    const uint32_t dataStart = reserved + fats * fatSectors + rootSectors;
    const uint32_t clusters = (total - dataStart) / spc;
    const uint32_t width = fat32 ? 4 : 2, eoc = fat32 ? 0x0FFFFFFF : 0xFFFF;
    const uint32_t perFile = 0xFFFFFFFFu / (spc * 512);
    std::vector<uint8_t> fat(static_cast<size_t>(fatSectors) * 512);
    if (pread(fd, fat.data(), fat.size(), static_cast<off_t>(reserved) * 512) != static_cast<ssize_t>(fat.size()))
        return false;
    std::vector<uint32_t> firsts, counts;
    uint32_t previous = 0;
    for (uint32_t c = 2; c < clusters + 2 && c < fat.size() / width; ++c) {
        if (le(&fat[static_cast<size_t>(c) * width], static_cast<int>(width)) != 0)
            continue;
        if (previous && counts.back() < perFile) {
            std::memcpy(&fat[static_cast<size_t>(previous) * width], &c, width);
            ++counts.back();
        } else {
            if (previous)
                std::memcpy(&fat[static_cast<size_t>(previous) * width], &eoc, width);
            firsts.push_back(c);
            counts.push_back(1);
        }
        previous = c;
    }
    std::memcpy(&fat[static_cast<size_t>(previous) * width], &eoc, width);
    for (uint32_t copy = 0; copy < fats; ++copy)
        if (pwrite(fd, fat.data(), fat.size(), static_cast<off_t>(reserved + copy * fatSectors) * 512) !=
            static_cast<ssize_t>(fat.size()))
            return false;
    const uint32_t rootCluster = fat32 ? le(boot + 44, 4) : 0;
    const off_t rootAt =
        static_cast<off_t>(fat32 ? dataStart + (rootCluster - 2) * spc : dataStart - rootSectors) * 512;
    uint8_t root[512];
    if (pread(fd, root, 512, rootAt) != 512)
        return false;
    uint8_t* e = root;
    for (size_t i = 0; i < firsts.size(); ++i) {
        while (e < root + 512 && e[0] != 0)
            e += 32;
        if (e == root + 512)
            return false;
        std::memset(e, 0, 32);
        char name[12];
        std::snprintf(name, sizeof name, "BIG%-5uBIN", static_cast<unsigned>(i % 10000));
        std::memcpy(e, name, 11);
        e[11] = 0x20;
        const uint32_t first = firsts[i], size = counts[i] * spc * 512;
        e[20] = static_cast<uint8_t>(first >> 16);
        e[21] = static_cast<uint8_t>(first >> 24);
        e[26] = static_cast<uint8_t>(first);
        e[27] = static_cast<uint8_t>(first >> 8);
        std::memcpy(e + 28, &size, 4);
    }
    return pwrite(fd, root, 512, rootAt) == 512;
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
    bool ok = fx_directory_create(&media, const_cast<CHAR*>("FILES")) == FX_SUCCESS;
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

void no_threads(void*) {}

}  // namespace

void* operator new(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    g_heapNow += malloc_usable_size(p);
    if (g_heapNow > g_heapPeak)
        g_heapPeak = g_heapNow;
    return p;
}
void operator delete(void* p) noexcept
{
    if (!p)
        return;
    g_heapNow -= malloc_usable_size(p);
    std::free(p);
}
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
    std::printf("%-24s %-22s %6s %12s %12s %10s %10s %9s %9s\n", "card", "content", "FAT", "mount MB", "repair MB",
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
        for (int full = 0; full < 2; ++full) {
            if (full) {
                const int fd = open(image.c_str(), O_RDWR);
                const bool ok = fd >= 0 && fill_card(fd);
                if (fd >= 0)
                    close(fd);
                if (!ok) {
                    ++failures;
                    continue;
                }
            }
            Figures f{};
            if (!measure(image, f)) {
                ++failures;
                continue;
            }
            if (f.status != FX_SUCCESS || f.freed != 0)
                ++failures;
            std::printf("%-24s %-22s %6d %12.1f %12.1f %10llu %10.1f %8.1fs %9.2f%s\n", s.name,
                        full ? "1000 files + card full" : "1000 files of 20 KB", bits, f.mountRead * 512 / 1e6,
                        f.read * 512 / 1e6, static_cast<unsigned long long>(f.written), f.heap / 1024.0,
                        f.read * 512 / 10e6, f.seconds, f.status != FX_SUCCESS ? "  (status not 0)" : "");
        }
        std::remove(image.c_str());
    }
    rmdir(folder);
    tx_host_shutdown();
    return failures ? 1 : 0;
}
