// JPEG decoder over libjpeg, from the file's bytes in memory.  Output is
// always three-component RGB (a grey picture shows grey), turned into blue,
// green, red; what the library cannot turn into RGB (CMYK, YCCK) ends in its
// error path.  A picture above 120000 pixels is refused from its header,
// before decoding.
#ifndef DISPLAY_CJPEGPARSER_H
#define DISPLAY_CJPEGPARSER_H

#include "display/CImageParserBase.h"

class CJpegParser final : public CImageParserBase {
public:
    // 0; 1 too large; 2 empty input or a decoding error (the library's
    // message and "jpeg decompress error - size = %d\n\r" on the debug console).
    unsigned char LoadImageData(CImage* image, unsigned char* data, unsigned long length) override;
};

#endif
