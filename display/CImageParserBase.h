// Base of the still-image decoders behind the media parser.
//
// Every decoder delivers the same picture whatever the file held: 24-bit
// colour, three bytes a pixel in the order blue, green, red, rows from the top
// without gaps.  A still picture has at most kMaxPixels pixels, so the caller's
// pixel buffer (`CImage::pixels`) must hold kMaxPixelBytes.
//
// Result codes of the decoders and of the media parser:
//   0 loaded; 1 too large or (BMP) a header check failed; 2 empty input, a
//   GIF that cannot be opened or walked, a JPEG or PNG decoding error; 3 GIF
//   without a colour map; 4 reading a GIF line failed; 7 not a PNG file;
//   8, 9 the PNG library's read or info structures cannot be made; 10 PNG
//   with 2 channels or more than 4; 11 video refused; 12 a frame asked for
//   without a video; 13 the video's last frame was loaded, or there is none
//   of that number; 255 a file type the media parser does not handle.
#ifndef DISPLAY_CIMAGEPARSERBASE_H
#define DISPLAY_CIMAGEPARSERBASE_H

#include <cstdint>

class CImage;

enum MediaResult : unsigned char {
    MEDIA_LOADED = 0,
    MEDIA_REFUSED = 1,
    MEDIA_DECODE_ERROR = 2,
    MEDIA_NO_COLOR_MAP = 3,
    MEDIA_LINE_ERROR = 4,
    MEDIA_NOT_PNG = 7,
    MEDIA_PNG_READ_STRUCT = 8,
    MEDIA_PNG_INFO_STRUCT = 9,
    MEDIA_PNG_CHANNELS = 10,
    MEDIA_VIDEO_REFUSED = 11,
    MEDIA_NO_VIDEO = 12,
    MEDIA_LAST_FRAME = 13,
    MEDIA_UNKNOWN_TYPE = 255,
};

// A file in memory as a library's input function reads it: the data and the
// read position of one decode.
struct CMemoryInput {
    const unsigned char* data;
    unsigned long length;
    unsigned long position;
};

class CImageParserBase {
public:
    static const uint32_t kMaxPixels = 120000;
    static const uint32_t kMaxPixelBytes = 3 * kMaxPixels;

    // Decodes the file held in data[0, length) into `image` (whose `pixels`
    // the caller has set); one of the result codes above.
    virtual unsigned char LoadImageData(CImage* image, unsigned char* data, unsigned long length) = 0;

    // Writes pixel (x, y) of an image `width` pixels wide: `color` holds red in
    // bits 16 to 23, green in 8 to 15, blue in 0 to 7; the bytes go to offset
    // 3 * (x + y * width) in the order blue, green, red.
    static void SetImageData(uint32_t x, uint32_t y, uint32_t color, unsigned char* pixels, uint32_t width);

    // True when a picture of width x height pixels may be decoded: both above
    // 0, each within the image record's 16-bit fields, and at most kMaxPixels.
    static bool FitsStillImage(uint64_t width, uint64_t height);

protected:
    // Decoders are destroyed through their own type (the media parser keeps
    // one slot per kind), never through this base.
    ~CImageParserBase() = default;
    // Sets the fields of a delivered picture: 24 bits, `bytesPerPixel`,
    // the size and dataLength width * height * 3.
    static void SetPictureFields(CImage* image, uint32_t width, uint32_t height, uint8_t bytesPerPixel = 3);
};

#endif
