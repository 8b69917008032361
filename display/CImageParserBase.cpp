/*
 * Shared helpers of the still-image decoders: size check, pixel writing and the fields of a
 * finished picture.
 */
#include "display/CImageParserBase.h"

#include "display/CImage.h"

void CImageParserBase::SetImageData(uint32_t x, uint32_t y, uint32_t color, unsigned char* pixels, uint32_t width)
{
    // SetImageData checks no bounds; callers pass the size check first.
    unsigned char* p = pixels + 3 * (static_cast<uint64_t>(x) + static_cast<uint64_t>(y) * width);
    p[0] = static_cast<unsigned char>(color);
    p[1] = static_cast<unsigned char>(color >> 8);
    p[2] = static_cast<unsigned char>(color >> 16);
}

bool CImageParserBase::FitsStillImage(uint64_t width, uint64_t height)
{
    // The 16-bit limits are tested before the product, so it cannot overflow.
    return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF && width * height <= kMaxPixels;
}

void CImageParserBase::SetPictureFields(CImage* image, uint32_t width, uint32_t height, uint8_t bytesPerPixel)
{
    image->bitsPerPixel = 24;
    image->bytesPerPixel = bytesPerPixel;
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    // Counts three bytes a pixel whatever `bytesPerPixel` is.
    image->dataLength = width * height * 3;
}
