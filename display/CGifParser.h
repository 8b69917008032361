// GIF decoder over giflib: the first image of the file, as many lines of the
// logical screen's width as the screen is high, each pixel an index into the
// image's local colour map or else the file's global one.  An interlaced
// image's lines are placed in picture row order; an index outside the map
// draws black.  Extensions (delay, transparency, disposal) have no effect.
#ifndef DISPLAY_CGIFPARSER_H
#define DISPLAY_CGIFPARSER_H

#include "display/CImageParserBase.h"

struct GifFileType;

// Input function handed to giflib: copies up to `count` bytes from the
// decode's CMemoryInput (the file's user data) and moves on; never past the
// data's end.  Returns the bytes copied.
int GifRead(GifFileType* gif, unsigned char* buffer, int count);

class CGifParser final : public CImageParserBase {
public:
    unsigned char LoadImageData(CImage* image, unsigned char* data, unsigned long length) override;

    // Opens the GIF held in `input` and walks to its first image descriptor.
    // The giflib file (to be closed with DGifCloseFile), or null with the
    // result code in `result` (2).
    GifFileType* ParseHeader(CMemoryInput& input, unsigned char& result);
    // 0, 1 (the logical screen above 120000 pixels, or empty) or 3 (no colour map).
    unsigned char IsValid(GifFileType* gif);
    // Reads height lines of width pixels into top-down pixels; 0 or 4.
    unsigned char Convert(unsigned long height, unsigned long width, GifFileType* gif, unsigned char* pixels);

    // Picture row of the i-th line stored in an interlaced image of
    // `height` rows (passes from rows 0, 4, 2, 1 in steps of 8, 8, 4, 2).
    static unsigned long InterlacedRow(unsigned long line, unsigned long height);
};

#endif
