// Test double of a media driver: the FileX-style request interface over a
// plain card image file.  Sector 0 of the image may hold a master boot
// record; the partition it names is the volume (logical sector 0 = the
// partition boot sector).  Requests are counted and can be made to fail.
#ifndef TESTS_PLATFORM_FS_FSIMAGEDRIVER_H
#define TESTS_PLATFORM_FS_FSIMAGEDRIVER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fx_api.h"

struct FsImageDriver
{
    std::string path;
    int         fd = -1;
    uint32_t    partitionStart = 0;
    uint32_t    partitionSize = 0;
    uint32_t    requests[9] = {};
    uint32_t    sectorsRead = 0;
    uint32_t    sectorsWritten = 0;
    // Data-area start the driver saw at initialise and boot read (must be 0).
    uint32_t    dataStartAtInit = 0xFFFFFFFF;
    uint32_t    dataStartAtBootRead = 0xFFFFFFFF;
    // A read or write touching this logical sector fails with an I/O error.
    uint32_t    failSector = 0xFFFFFFFF;
    // Reads touching these logical sectors fail, the next `failReadsLeft`
    // times (a sector that reads again later); clear it to end the failing.
    std::set<uint32_t> failReads;
    uint32_t    failReadsLeft = 0xFFFFFFFF;
    bool        protectAtInit = false;
    // Writes after this many fail and reach nothing: a power cut.
    uint32_t    writesLeft = 0xFFFFFFFF;
    // Data-area reads that run from one cluster into the next while the FAT
    // the driver has been given does not link the two (a card driver that
    // reads ahead along the chain would stall there).
    uint32_t    chainBreaks = 0;
    uint32_t    multiClusterReads = 0;
    // Requests other than read and write, in order.
    std::vector<UINT> trail;

    explicit FsImageDriver(const std::string &imagePath) : path(imagePath) {}
    ~FsImageDriver();

    static void Entry(FX_MEDIA *media);
};

#endif
