// One picture in the sign's colour depth.
//
// Every frame buffer, cached image, text layer, calibration image and every
// frame handed to the LED output driver is a CImage.  Pixels run row by row
// from the top, each row left to right, `bytesPerPixel` bytes a pixel, least
// significant byte first: pixel (x, y) begins at ((y * width) + x) *
// bytesPerPixel.  The record only points at its pixel memory; whoever
// allocated it owns it, and no destructor frees it.
#ifndef DISPLAY_CIMAGE_H
#define DISPLAY_CIMAGE_H

#include <cstddef>
#include <cstdint>

class CImage {
public:
    enum { NAME_SIZE = 111 };

    // Starts with no pixel memory, no name, a data length of 0, then Reset.
    CImage();

    // Marks the record free and clears depth and size: bitsPerPixel, mark,
    // width and height 0, isFree 1.  bytesPerPixel, pixels, dataLength and
    // name stay as they are.
    void Reset();

    // Bytes a pixel of `bitsPerPixel` takes: the depth divided by 8, rounded up.
    static uint8_t BytesPerPixelFor(unsigned bitsPerPixel);
    // Sets bitsPerPixel and the bytesPerPixel that follows from it.
    void SetDepth(uint8_t bits);
    // Copies a file name into `name`, cut to 110 characters; null empties it.
    void SetName(const char* text);
    // width * height * bytesPerPixel.
    uint32_t ByteSize() const;
    // Byte offset of pixel (x, y).
    size_t PixelOffset(unsigned x, unsigned y) const
    {
        return (static_cast<size_t>(y) * width + x) * bytesPerPixel;
    }

    uint8_t bitsPerPixel;   // colour depth (the sign's is 24 by default)
    uint8_t bytesPerPixel;  // bytes a pixel: bitsPerPixel / 8 rounded up
    uint16_t width;
    uint16_t height;
    uint8_t mark;           // cleared by Reset; no display operation reads it
    uint8_t isFree;         // 1 while the record holds no image (a free cache slot)
    uint8_t* pixels;        // pixel memory, not owned
    uint32_t dataLength;    // bytes of pixel data held (set when a decoded image is stored)
    char name[NAME_SIZE];   // file the image came from, zero-terminated
};

#endif
