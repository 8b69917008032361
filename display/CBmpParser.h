// BMP decoder (no library): uncompressed 1, 4, 8 and 24-bit pictures, rows
// stored bottom-up, each row filled to a multiple of 4 bytes.  The colour
// table of 2, 16 or 256 entries follows the two headers directly and the rows
// follow the table; the file's pixel-data offset and colours-used field are
// not consulted.  The AVI decoder converts its frames with Convert.
#ifndef DISPLAY_CBMPPARSER_H
#define DISPLAY_CBMPPARSER_H

#include <cstdint>

#include "display/CImageParserBase.h"

// The 14-byte file header as read from the file (little-endian there).
struct _tagBITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

// The 40-byte info header as read from the file (little-endian there).
struct _tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

class CBmpParser final : public CImageParserBase {
public:
    static const unsigned long kHeaderBytes = 54;

    unsigned char LoadImageData(CImage* image, unsigned char* data, unsigned long length) override;

    // Reads both headers from data[0, 54); returns 54.
    unsigned long ParseHeader(_tagBITMAPFILEHEADER& file, _tagBITMAPINFOHEADER& info, unsigned char* data);
    // Reads the 40-byte info header at `p` (also the format of a video stream).
    static void ParseInfoHeader(_tagBITMAPINFOHEADER& info, const unsigned char* p);
    // 0 valid; 1 too large (or a width or height of 0 or less); 5 compressed;
    // 6 bit count not supported.  Prints the check's message on failure.
    unsigned char IsValid(_tagBITMAPFILEHEADER file, _tagBITMAPINFOHEADER info);
    // Converts colour table and rows at `source` (the table first, for 1, 4
    // and 8 bits) into top-down blue, green, red pixels; 0, or 6 for a bit
    // count other than 1, 4, 8, 24.  Reads exactly SourceBytes(...) bytes.
    unsigned char Convert(unsigned long height, unsigned long width, unsigned short bitCount, unsigned char* source,
                          unsigned char* pixels);

    // Bytes of one stored row: width * bitCount bits rounded up to 4 bytes.
    static uint64_t RowBytes(uint64_t width, unsigned bitCount);
    // Bytes of the colour table (4 per entry; none for 24 bits).
    static uint32_t TableBytes(unsigned bitCount);
    // Colour table and rows together.
    static uint64_t SourceBytes(uint64_t height, uint64_t width, unsigned bitCount);
};

#endif
