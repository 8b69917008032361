// Font files built by the tests, byte by byte as the file format lays them
// out: 144-byte file header, font header with height (160), line spacing
// (161) and character spacing (162), size table at 176 (one byte per code,
// or two bytes low byte first in wide files) and the glyph bitmaps.
#ifndef TESTS_DISPLAY_FONTS_FONTFILE_H
#define TESTS_DISPLAY_FONTS_FONTFILE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A glyph as its columns, bit r of a column the pixel of row r.
typedef std::map<int, std::vector<uint32_t>> Glyphs;

inline std::string MakeFontFile(int height, int spacing, bool wide, const Glyphs& glyphs)
{
    const int perColumn = (height + 7) / 8;
    std::string file(wide ? 688 : 432, '\0');
    file[160] = static_cast<char>(height);
    file[161] = 1;
    file[162] = static_cast<char>(spacing);
    std::string bitmaps;
    for (const auto& g : glyphs) {
        unsigned size = static_cast<unsigned>(g.second.size() * perColumn);
        if (wide) {
            file[176 + 2 * g.first] = static_cast<char>(size & 0xFF);
            file[177 + 2 * g.first] = static_cast<char>(size >> 8);
        } else {
            file[176 + g.first] = static_cast<char>(size);
        }
        for (uint32_t column : g.second)
            for (int b = 0; b < perColumn; b++)
                bitmaps += static_cast<char>((column >> (8 * b)) & 0xFF);
    }
    return file + bitmaps;
}

// A small font 15 rows high: "A" 5 columns with distinct columns, "B" one
// column, "i" 300 columns (wide files only: its size entry passes 255).
inline Glyphs SampleGlyphs(bool wide)
{
    Glyphs g;
    g['A'] = {0x7FFE, 0x0201, 0x0203, 0x0201, 0x7FFE};  // column 2 row 9 lit
    g['B'] = {0x4001};
    if (wide)
        g['i'] = std::vector<uint32_t>(300, 0x0100);
    return g;
}

#endif
