/*
 * Turns a BMP held whole in memory into the top-down blue, green, red pixels of an image record.
 * LoadImageData runs the steps in a fixed order: ParseHeader decodes the headers, IsValid refuses
 * what cannot be shown, SourceBytes is compared with the data left, and only then does Convert
 * write pixels. Convert checks the bit count but no lengths, so a direct caller must first make
 * sure that the source and the pixel buffer are large enough.
 */
#include "display/CBmpParser.h"

#include "comm/ip_printf.h"
#include "display/ByteOrder.h"
#include "display/CImage.h"

namespace {

bool supported_bit_count(unsigned bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24; }

}  // namespace

// Rounds the row's bits up to 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes for 15 bytes of colour.
uint64_t CBmpParser::RowBytes(uint64_t width, unsigned bitCount) { return (width * bitCount + 31) / 32 * 4; }

// 4 bytes times 2 to the power of bitCount: 8, 64 and 1024 bytes for 1, 4 and 8 bits.
uint32_t CBmpParser::TableBytes(unsigned bitCount) { return bitCount <= 8 ? 4u << bitCount : 0; }

uint64_t CBmpParser::SourceBytes(uint64_t height, uint64_t width, unsigned bitCount)
{
    return TableBytes(bitCount) + height * RowBytes(width, bitCount);
}

void CBmpParser::ParseInfoHeader(_tagBITMAPINFOHEADER& info, const unsigned char* p)
{
    info.biSize = read_le32(p);
    // The sign is kept so that IsValid can recognise and refuse a negative width or height.
    info.biWidth = static_cast<int32_t>(read_le32(p + 4));
    info.biHeight = static_cast<int32_t>(read_le32(p + 8));
    info.biPlanes = read_le16(p + 12);
    info.biBitCount = read_le16(p + 14);
    info.biCompression = read_le32(p + 16);
    info.biSizeImage = read_le32(p + 20);
    info.biXPelsPerMeter = static_cast<int32_t>(read_le32(p + 24));
    info.biYPelsPerMeter = static_cast<int32_t>(read_le32(p + 28));
    info.biClrUsed = read_le32(p + 32);
    info.biClrImportant = read_le32(p + 36);
}

unsigned long CBmpParser::ParseHeader(_tagBITMAPFILEHEADER& file, _tagBITMAPINFOHEADER& info, unsigned char* data)
{
    file.bfType = read_le16(data);
    file.bfSize = read_le32(data + 2);
    file.bfReserved1 = read_le16(data + 6);
    file.bfReserved2 = read_le16(data + 8);
    file.bfOffBits = read_le32(data + 10);
    ParseInfoHeader(info, data + 14);
    return kHeaderBytes;
}

unsigned char CBmpParser::IsValid(_tagBITMAPFILEHEADER, _tagBITMAPINFOHEADER info)
{
    // A height of 0 or less (rows stored top-down) is refused with the size
    // check, as is a picture too wide or tall for the image record.
    if (info.biSizeImage > kMaxPixelBytes || !FitsStillImage(info.biWidth > 0 ? info.biWidth : 0,
                                                             info.biHeight > 0 ? info.biHeight : 0)) {
        ip_printf("BMP to large error\n\r");
        return 1;
    }
    if (info.biCompression != 0) {
        ip_printf("BMP compression not supported!\n\r");
        return 5;
    }
    if (!supported_bit_count(info.biBitCount)) {
        ip_printf("BMP unsupported b/pixel\n\r");
        return 6;
    }
    return 0;
}

unsigned char CBmpParser::Convert(unsigned long height, unsigned long width, unsigned short bitCount,
                                  unsigned char* source, unsigned char* pixels)
{
    // Must come first: in the index selection below, an unlisted count would be read as 1 bit a
    // pixel.
    if (!supported_bit_count(bitCount))
        return 6;
    const unsigned char* table = source;
    const unsigned char* rows = source + TableBytes(bitCount);
    const uint64_t stride = RowBytes(width, bitCount);
    for (unsigned long r = 0; r < height; ++r) {
        const unsigned char* row = rows + r * stride;
        // The first stored row is the bottom one: with height 4, r = 0 goes to y = 3 and r = 3 to
        // y = 0.
        const uint32_t y = static_cast<uint32_t>(height - 1 - r);
        for (unsigned long x = 0; x < width; ++x) {
            uint32_t color;
            if (bitCount == 24) {
                const unsigned char* p = row + 3 * x;
                color = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
            } else {
                // The leftmost pixel takes the highest bits of its byte: at 4 bits x = 5 is the
                // low half of byte 2, at 1 bit x = 10 is bit 5 of byte 1.
                unsigned index;
                if (bitCount == 8)
                    index = row[x];
                else if (bitCount == 4)
                    index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    index = (row[x / 8] >> (7 - (x & 7))) & 1;
                const unsigned char* entry = table + 4 * index;
                color = entry[0] | (entry[1] << 8) | (static_cast<uint32_t>(entry[2]) << 16);
            }
            SetImageData(static_cast<uint32_t>(x), y, color, pixels, static_cast<uint32_t>(width));
        }
    }
    return 0;
}

unsigned char CBmpParser::LoadImageData(CImage* image, unsigned char* data, unsigned long length)
{
    if (length == 0)
        return 2;
    // Besides covering the header reads, this keeps length - offset below from wrapping.
    if (length < kHeaderBytes)
        return 1;
    _tagBITMAPFILEHEADER file;
    _tagBITMAPINFOHEADER info;
    unsigned long offset = ParseHeader(file, info, data);
    if (IsValid(file, info) != 0)
        return 1;
    const uint32_t width = static_cast<uint32_t>(info.biWidth);
    const uint32_t height = static_cast<uint32_t>(info.biHeight);
    // The colour table and every filled row must lie inside the data.
    if (SourceBytes(height, width, info.biBitCount) > length - offset)
        return 1;
    // Every refusal returns before this point, so a rejected file leaves the image as it was.
    Convert(height, width, info.biBitCount, data + offset, image->pixels);
    SetPictureFields(image, width, height);
    return 0;
}
