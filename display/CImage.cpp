/*
 * Manages a picture's descriptive fields without allocating or freeing pixel memory. Reset keeps
 * the memory attached, so a cache slot can be reused.
 */
#include "display/CImage.h"

#include <cstring>

CImage::CImage() : bitsPerPixel(0), bytesPerPixel(0), width(0), height(0), mark(0), isFree(1),
                   pixels(nullptr), dataLength(0)
{
    memset(name, 0, sizeof name);
    Reset();
}

void CImage::Reset()
{
    bitsPerPixel = 0;
    mark = 0;
    width = 0;
    height = 0;
    isFree = 1;
}

uint8_t CImage::BytesPerPixelFor(unsigned bits)
{
    // Rounds up, so 12 bits take 2 bytes.
    return static_cast<uint8_t>((bits + 7) / 8);
}

void CImage::SetDepth(uint8_t bits)
{
    bitsPerPixel = bits;
    bytesPerPixel = BytesPerPixelFor(bits);
}

void CImage::SetName(const char* text)
{
    memset(name, 0, sizeof name);
    // Copying one byte less than the cleared array holds keeps the terminating zero.
    if (text)
        strncpy(name, text, sizeof name - 1);
}

uint32_t CImage::ByteSize() const
{
    return static_cast<uint32_t>(width) * height * bytesPerPixel;
}
