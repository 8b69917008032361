// Writes the seed cards of fuzz_fat_mount: a small card of each kind of FAT
// (FAT12, FAT16, FAT32: mkfs.fat, files put on by mtools), sound and with
// each kind of damage the start's repair meets, in fuzz_fat_mount's input
// form (its bytes of options, then the sectors that are not all zeros).
//
//   make_fat_seeds <folder>
//
// Needs mkfs.fat and mtools on the path.  Each seed is a few kilobytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FatImage.h"

namespace
{
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

uint32_t first(const CFatImage &c, const char *path)
{
    CFatImage::Entry e;
    if (!c.Find(path, &e))
    {
        std::fprintf(stderr, "make_fat_seeds: no %s\n", path);
        std::exit(1);
    }
    return e.first;
}

uint64_t entry(const CFatImage &c, const char *path)
{
    CFatImage::Entry e;
    c.Find(path, &e);
    return e.at;
}

// The damage, by name; where `unreadable` names an entry, the reads of its
// first cluster's first sector fail.
struct Damage
{
    const char *name;
    void (*apply)(CFatImage &);
    const char *unreadable = nullptr;
} kDamage[] = {
    {"sound", [](CFatImage &) {}},
    // What cuts leave: a chain of two no entry names, A.BIN's chain run on
    // one cluster past its size.
    {"cut",
     [](CFatImage &c) {
         const uint32_t lost = c.FreeCluster();
         c.Set(lost, c.EndMark());
         const uint32_t lost2 = c.FreeCluster();
         c.Set(lost2, c.EndMark());
         c.Set(lost, lost2);
         const uint32_t tail = c.FreeCluster();
         c.Set(tail, c.EndMark());
         c.Set(c.Chain(first(c, "A.BIN")).back(), tail);
     }},
    {"x-on-keep", [](CFatImage &c) { c.SetFirst(entry(c, "X.BIN"), first(c, "KEEP")); }},
    {"b-on-a", [](CFatImage &c) { c.SetFirst(entry(c, "B.BIN"), first(c, "A.BIN")); }},
    {"other-into-a",
     [](CFatImage &c) { c.Set(c.Chain(first(c, "OTHER.BIN")).back(), c.Chain(first(c, "A.BIN"))[1]); }},
    {"g-free",
     [](CFatImage &c) {
         for (uint32_t cluster : c.Chain(first(c, "G.BIN")))
             c.Set(cluster, 0);
     }},
    {"keep-free", [](CFatImage &c) { c.Set(first(c, "KEEP"), 0); }},
    {"a-loops",
     [](CFatImage &c) {
         const std::vector<uint32_t> a = c.Chain(first(c, "A.BIN"));
         c.Set(a[1], a[0]);
     }},
    {"a-short", [](CFatImage &c) { c.Set(c.Chain(first(c, "A.BIN"))[1], c.EndMark()); }},
    // Two entries on one cluster the FAT holds free.
    {"b-x-on-free",
     [](CFatImage &c) {
         const uint32_t free = c.FreeCluster();
         c.SetFirst(entry(c, "B.BIN"), free);
         c.SetFirst(entry(c, "X.BIN"), free);
     }},
    // A torn write of the first FAT copy: A.BIN's chain free there whole,
    // or from its second cluster, the second copy still linking it.
    {"a-free-in-first-copy",
     [](CFatImage &c) {
         for (uint32_t cluster : c.Chain(first(c, "A.BIN")))
             c.Set(cluster, 0, 0);
     }},
    {"a-tail-free-in-first-copy",
     [](CFatImage &c) {
         const std::vector<uint32_t> a = c.Chain(first(c, "A.BIN"));
         for (size_t i = 1; i < a.size(); ++i)
             c.Set(a[i], 0, 0);
     }},
    // A card whose reads fail: in a file's data (the card stays sound), in
    // a folder (the walk is cut short).
    {"b-unreadable", [](CFatImage &) {}, "B.BIN"},
    {"keep-unreadable", [](CFatImage &) {}, "KEEP"},
};

// A card in fuzz_fat_mount's input form: append to the second file, delete
// the third, rename the fourth, replace the fifth; the reads of sector
// `unreadable` fail (0: none).
void write_seed(const std::string &path, const CFatImage &image, uint64_t unreadable)
{
    const std::vector<uint8_t> &bytes = image.Bytes();
    std::vector<uint8_t> seed = {1, 0, 3, 4, 5};
    size_t listed = 0;
    for (size_t sector = 0; sector * 512 < bytes.size(); ++sector)
    {
        size_t length = 512;
        while (length && bytes[sector * 512 + length - 1] == 0)
            --length;
        if (!length)
            continue;
        if (unreadable && sector == unreadable)
            seed[1] = static_cast<uint8_t>(listed + 1);
        ++listed;
        const uint8_t head[5] = {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8),
                                 static_cast<uint8_t>(sector >> 16), static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(length >> 8)};
        seed.insert(seed.end(), head, head + 5);
        seed.insert(seed.end(), bytes.begin() + static_cast<long>(sector * 512),
                    bytes.begin() + static_cast<long>(sector * 512 + length));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
}
}

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_fat_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    char temporary[] = "/tmp/fatseeds.XXXXXX";
    if (!mkdtemp(temporary))
        return 1;
    const std::string work = temporary;
    const struct
    {
        const char *name, *options;
        int kib;
    } kinds[] = {{"fat12", "-F 12 -s 1 -r 64", 64}, {"fat16", "-F 16 -s 1", 2200}, {"fat32", "-F 32 -s 1", 33500}};
    // The files: 512-byte clusters, so A.BIN has three.
    const struct
    {
        const char *name;
        size_t size;
    } files[] = {{"A.BIN", 1300}, {"B.BIN", 200}, {"X.BIN", 100}, {"G.BIN", 900}, {"OTHER.BIN", 700},
                 {"KEEP/F1.BIN", 600}, {"KEEP/a long name.txt", 40}};
    std::string put = "mmd -i '" + work + "/card' ::/KEEP";
    for (const auto &f : files)
    {
        std::string bytes(f.size, '\0');
        for (size_t i = 0; i < f.size; ++i)
            bytes[i] = static_cast<char>('a' + (i * 7 + f.size) % 26);
        const std::string local = work + "/" + std::string(f.name).substr(std::string(f.name).find('/') + 1);
        std::ofstream(local, std::ios::binary) << bytes;
        put += " && mcopy -i '" + work + "/card' '" + local + "' '::/" + f.name + "'";
    }
    for (const auto &k : kinds)
        for (const Damage &d : kDamage)
        {
            const std::string card = work + "/card";
            std::remove(card.c_str());
            if (!run(std::string("mkfs.fat -C ") + k.options + " '" + card + "' " + std::to_string(k.kib)) ||
                !run("MTOOLS_SKIP_CHECK=1 " + put))
            {
                std::fprintf(stderr, "make_fat_seeds: mkfs.fat or mtools failed\n");
                return 1;
            }
            CFatImage image(read_file(card));
            d.apply(image);
            write_seed(folder + "/" + k.name + "-" + d.name, image,
                       d.unreadable ? image.Data(first(image, d.unreadable)) / 512 : 0);
        }
    // A FAT32 root of one cluster filled by 15 files: the new files make
    // it grow.
    std::string fill = "mkfs.fat -C -F 32 -s 1 '" + work + "/card' 33500";
    for (int i = 1; i <= 15; ++i)
    {
        const std::string local = work + "/F" + std::to_string(100 + i).substr(1) + ".BIN";
        std::ofstream(local, std::ios::binary) << std::string(100 + i, 'f');
        fill += " && MTOOLS_SKIP_CHECK=1 mcopy -i '" + work + "/card' '" + local + "' ::/";
    }
    std::remove((work + "/card").c_str());
    if (!run(fill))
    {
        std::fprintf(stderr, "make_fat_seeds: mkfs.fat or mtools failed\n");
        return 1;
    }
    write_seed(folder + "/fat32-root-full", CFatImage(read_file(work + "/card")), 0);
    // FAT32 with mirroring off and the second copy the one kept: the first
    // is stale (A.BIN's chain free there).
    std::remove((work + "/card").c_str());
    if (!run("mkfs.fat -C -F 32 -s 1 '" + work + "/card' 33500") || !run("MTOOLS_SKIP_CHECK=1 " + put))
    {
        std::fprintf(stderr, "make_fat_seeds: mkfs.fat or mtools failed\n");
        return 1;
    }
    CFatImage second(read_file(work + "/card"));
    for (uint32_t cluster : second.Chain(first(second, "A.BIN")))
        second.Set(cluster, 0, 0);
    const uint8_t mirroringOff[2] = {0x81, 0};
    second.Write(40, mirroringOff, 2);
    write_seed(folder + "/fat32-mirroring-off-second-copy-kept", second, 0);
    run("rm -rf '" + work + "'");
    return 0;
}
