/*
 * Decodes the first image of a GIF in memory through giflib. LoadImageData wraps the bytes in a
 * CMemoryInput, which giflib reads through GifRead; ParseHeader walks to the image, IsValid checks
 * size and colour map, and Convert writes the pixels. The calls must keep that order, because
 * giflib reads the data as a forward stream. The picture's fields are set after every line has
 * been converted, so a failed decode leaves them as they were.
 */
#include "display/CGifParser.h"

#include <gif_lib.h>

#include <cstring>
#include <new>

#include "comm/ip_printf.h"
#include "display/CImage.h"

// Returns 0 at the end of the data, which giflib takes as a read failure. The check of position
// against length comes first so that the unsigned subtraction cannot wrap.
int GifRead(GifFileType* gif, unsigned char* buffer, int count)
{
    CMemoryInput* input = static_cast<CMemoryInput*>(gif->UserData);
    if (input == nullptr || count <= 0 || input->position >= input->length)
        return 0;
    unsigned long n = input->length - input->position;
    if (n > static_cast<unsigned long>(count))
        n = static_cast<unsigned long>(count);
    memcpy(buffer, input->data + input->position, n);
    input->position += n;
    return static_cast<int>(n);
}

unsigned long CGifParser::InterlacedRow(unsigned long line, unsigned long height)
{
    static const unsigned long kStart[4] = {0, 4, 2, 1};
    static const unsigned long kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        // Row count rounded up; the comparison stops the unsigned subtraction from wrapping when a
        // low image has no rows in this pass.
        unsigned long rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (line < rows)
            return kStart[pass] + line * kStep[pass];
        line -= rows;
    }
    return line;  // not reached for line < height
}

// On success the caller owns the open file, and `result` is left untouched; on failure the file is
// closed here. `input` must outlive the file, which keeps a pointer to it.
GifFileType* CGifParser::ParseHeader(CMemoryInput& input, unsigned char& result)
{
    int error = 0;
    GifFileType* gif = DGifOpen(&input, GifRead, &error);
    if (gif == nullptr) {
        ip_printf("GIF Header Read Failure\n\r");
        result = 2;
        return nullptr;
    }
    // Each turn consumes input, so the loop ends at the latest when the data runs out.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            ip_printf("Error getting record type\r\n");
            break;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                break;
            return gif;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                ip_printf("Error getting extensions\r\n");
                break;
            }
            bool failed = false;
            // An extension's data blocks must all be read, up to the null block, before the next
            // record can be.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    ip_printf("Error getting next extensions\r\n");
                    failed = true;
                    break;
                }
            }
            if (failed)
                break;
        } else if (type != SCREEN_DESC_RECORD_TYPE && type != TERMINATE_RECORD_TYPE) {
            break;  // undefined record type
        }
    }
    DGifCloseFile(gif, &error);
    result = 2;
    return nullptr;
}

unsigned char CGifParser::IsValid(GifFileType* gif)
{
    // Negative sizes become 0, which FitsStillImage refuses, instead of huge unsigned values.
    if (!FitsStillImage(static_cast<uint64_t>(gif->SWidth > 0 ? gif->SWidth : 0),
                        static_cast<uint64_t>(gif->SHeight > 0 ? gif->SHeight : 0))) {
        ip_printf("GIF to large error\n\r");
        return 1;
    }
    // Only reported; decoding goes on.
    if (gif->SColorResolution > 8)
        ip_printf("GIF unsupported BITCOUNT [%d] - WHAT DOES THIS LIBRARY ALL SUPPORT??\n\r",
                  static_cast<int>(gif->SColorResolution));
    if (gif->Image.ColorMap == nullptr && gif->SColorMap == nullptr) {
        ip_printf("No color map exists in this file\n");
        return 3;
    }
    return 0;
}

unsigned char CGifParser::Convert(unsigned long height, unsigned long width, GifFileType* gif,
                                  unsigned char* pixels)
{
    // A local colour map takes precedence over the global one.
    const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    unsigned char* line = new (std::nothrow) unsigned char[width];
    if (line == nullptr)
        return 4;
    const bool interlaced = gif->Image.Interlace;
    unsigned char result = 0;
    for (unsigned long i = 0; i < height; ++i) {
        if (DGifGetLine(gif, line, static_cast<int>(width)) == GIF_ERROR) {
            ip_printf("Error reading Line %d\r\n", static_cast<int>(i + 1));
            result = 4;
            break;
        }
        // Lines arrive in stored order, so an interlaced one is sent to its picture row.
        const unsigned long row = interlaced ? InterlacedRow(i, height) : i;
        for (unsigned long x = 0; x < width; ++x) {
            uint32_t color = 0;  // black outside the map
            if (map != nullptr && line[x] < map->ColorCount) {
                const GifColorType& c = map->Colors[line[x]];
                color = (static_cast<uint32_t>(c.Red) << 16) | (c.Green << 8) | c.Blue;
            }
            SetImageData(static_cast<uint32_t>(x), static_cast<uint32_t>(row), color, pixels,
                         static_cast<uint32_t>(width));
        }
    }
    delete[] line;
    return result;
}

unsigned char CGifParser::LoadImageData(CImage* image, unsigned char* data, unsigned long length)
{
    if (length == 0)
        return 2;
    CMemoryInput input = {data, length, 0};
    unsigned char result = 0;
    GifFileType* gif = ParseHeader(input, result);
    if (gif == nullptr)
        return result;
    result = IsValid(gif);
    if (result == 0) {
        const unsigned long width = static_cast<unsigned long>(gif->SWidth);
        const unsigned long height = static_cast<unsigned long>(gif->SHeight);
        // `image->pixels` may already be partly overwritten when this fails.
        result = Convert(height, width, gif, image->pixels);
        if (result == 0)
            SetPictureFields(image, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
    int error = 0;
    // Also reached after a refusal or failed conversion, so the giflib file is released on every
    // path.
    DGifCloseFile(gif, &error);
    return result;
}
