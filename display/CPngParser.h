// PNG decoder over libpng, from the file's bytes in memory.
//
// The header is read first and the size checked before anything is decoded.
// Palette pictures become RGB, or RGBA with their tRNS; grey below 8 bits
// becomes 8-bit grey and 16-bit samples 8-bit (the high byte); the tRNS of a
// grey or RGB picture is ignored.  Grey with alpha (2 channels) is refused.
// A pixel whose alpha is 0 gets 0x000421, the colour the renderer takes as
// transparent; a picture with alpha keeps `bytesPerPixel` 4 over its 3-byte
// pixels, which tells the page layout that it is transparent.  Library
// failures (corrupt or cut data) return to the decoder as result 2.
#ifndef DISPLAY_CPNGPARSER_H
#define DISPLAY_CPNGPARSER_H

#include <cstddef>

#include "display/CImageParserBase.h"

struct png_struct_def;
struct png_info_def;

// Input function handed to libpng: copies `count` bytes from the decode's
// CMemoryInput and moves on; a request past the data's end is a library error.
void png_read_function(png_struct_def* png, unsigned char* buffer, size_t count);

class CPngParser final : public CImageParserBase {
public:
    CPngParser();
    ~CPngParser();
    CPngParser(const CPngParser&) = delete;
    CPngParser& operator=(const CPngParser&) = delete;

    // 0; 1 too large; 2 empty input or a library failure; 7 not a PNG;
    // 8, 9 the library's structures cannot be made; 10 two channels or more
    // than four.
    unsigned char LoadImageData(CImage* image, unsigned char* data, unsigned long length) override;

    // 0, or 10 for 2 channels or more than 4 (after the transformations).
    unsigned char IsValid(png_struct_def* png);
    // Turns `channels`-byte pixels of the decoded rows into blue, green, red.
    void Convert(unsigned long height, unsigned long width, unsigned long channels, unsigned char** rows,
                 unsigned char* pixels);

private:
    // Releases the library's read state and the decoded rows.
    void Release();

    png_struct_def* m_pRead;
    png_info_def* m_pInfo;
    png_info_def* m_pEndInfo;
    unsigned char** m_ppRows;
    unsigned char* m_pRowData;
    CMemoryInput m_Input;
};

#endif
