// Fuzz target: a font file from memory.  The first byte chooses the name
// (narrow ".FNT" or wide "ssf"); the rest is the file.  Every glyph of a font
// that loads is measured and read pixel by pixel.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "display/CKelvaroFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* name = (data[0] & 1) ? "FUZZ.ssf" : "FUZZ.FNT";
    size_t length = size - 1;
    unsigned char* file = new unsigned char[length ? length : 1];
    if (length)
        memcpy(file, data + 1, length);
    CKelvaroFont font;
    if (!font.LoadFontImage(file, length, name))
        return 0;
    unsigned height = font.GetFontHeight();
    unsigned lit = 0;
    for (int c = 0; c < 256; c++) {
        unsigned char ch = static_cast<unsigned char>(c);
        unsigned width = font.GetFontWidth(ch);
        (void)font.GetFont(ch);
        for (unsigned x = 0; x <= width; x++)
            for (unsigned y = 0; y <= height; y++)
                lit += static_cast<unsigned>(font.GetPixel(ch, x, y));
    }
    return lit == 0xFFFFFFFFu ? 1 : 0;
}
