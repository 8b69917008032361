// Fuzz targets of the still-picture decoders: any bytes go through the media
// parser as one file type, into exactly the pixel memory a still picture may
// fill, from a copy of exactly the input's size (so that a read or a write
// past either end is a memory error).
#ifndef TESTS_DISPLAY_FUZZSTILL_H
#define TESTS_DISPLAY_FUZZSTILL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/CImage.h"
#include "display/CMediaParser.h"

inline int FuzzStill(unsigned char type, const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> pixels(360000);  // made once: a fresh one each run costs more than a decode
    std::vector<uint8_t> file(data, data + size);
    CImage image;
    image.pixels = pixels.data();
    CMediaParser parser;
    unsigned long playTicks = 0, frameTicks = 0;
    parser.LoadMedia(type, &image, playTicks, frameTicks, file.empty() ? nullptr : file.data(), file.size());
    return 0;
}

#endif
