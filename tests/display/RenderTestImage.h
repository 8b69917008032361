// A CImage that owns its pixels, for the renderer's tests.
#ifndef TESTS_DISPLAY_RENDERTESTIMAGE_H
#define TESTS_DISPLAY_RENDERTESTIMAGE_H

#include <cstdint>
#include <vector>

#include "display/CImage.h"

// The base class's `pixels` points into `memory`, so `memory` must not be resized after
// construction. Get and Put do no range check; coordinates have to lie inside the image.
class TestImage : public CImage {
public:
    TestImage(unsigned depth, unsigned w, unsigned h, uint8_t fill = 0)
    {
        // Goes first, because the buffer size below depends on bytesPerPixel.
        SetDepth(static_cast<uint8_t>(depth));
        width = static_cast<uint16_t>(w);
        height = static_cast<uint16_t>(h);
        memory.assign(static_cast<size_t>(w) * h * bytesPerPixel, fill);
        pixels = memory.data();
        isFree = 0;
    }
    uint32_t Get(int x, int y) const
    {
        const uint8_t* p = pixels + PixelOffset(x, y);
        uint32_t v = 0;
        // Low byte first, matching Put: at three bytes a pixel, 0x123456 is stored as 56 34 12.
        for (unsigned i = 0; i < bytesPerPixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
        return v;
    }
    void Put(int x, int y, uint32_t v)
    {
        uint8_t* p = pixels + PixelOffset(x, y);
        for (unsigned i = 0; i < bytesPerPixel; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Every pixel a distinct value of the depth's width.
    void Pattern(uint32_t seed)
    {
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                uint32_t v = (x * 7 + y * 131 + seed * 977) * 2654435761u;
                // Brings high bits down, as Put keeps only the low bytes at small depths.
                v ^= v >> 13;
                // Values with these low bits are moved up by one, 0x85 to 0x86, so they do not
                // occur in the pattern.
                if (v % 256 == 0x85) ++v;
                if ((v & 0xFFFF) == 0x0421 || ((v & 0xFFFF) == 0x2104)) ++v;
                Put(static_cast<int>(x), static_cast<int>(y), v);
            }
    }
    std::vector<uint8_t> memory;
};

#endif
