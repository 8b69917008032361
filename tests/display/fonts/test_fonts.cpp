// Bitmap font objects: the built-in fonts against their published metrics,
// narrow and wide font files read from memory, from the SD card and from the
// flash file system, and the files refused.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "FontFile.h"
#include "SystemTestEnv.h"
#include "display/BuiltInFonts.h"
#include "display/CKelvaroFont.h"

namespace {

// Returns a new[] buffer that the tests pass to LoadFontImage and do not delete themselves. Each
// load gets its own copy, because loading a wide file rewrites the size table inside the buffer.
unsigned char* Copy(const std::string& file)
{
    // An empty file still gets one byte, so the "empty file" case passes a real buffer with length
    // 0.
    unsigned char* data = new unsigned char[file.size() ? file.size() : 1];
    memcpy(data, file.data(), file.size());
    return data;
}

// Codes that must have a glyph. Set A counts 95 + 41 + 3 + 1 + 9 = 149. A kind other than 'A' or
// 'G' runs up to 127.
std::set<int> CodesOf(char kind)
{
    std::set<int> codes;
    if (kind == 'A') {
        for (int c = 32; c <= 126; c++) codes.insert(c);
        for (int c = 128; c <= 168; c++) codes.insert(c);
        for (int c = 171; c <= 173; c++) codes.insert(c);
        codes.insert(219);
        for (int c = 240; c <= 248; c++) codes.insert(c);
    } else {
        int last = kind == 'G' ? 125 : 127;
        for (int c = 32; c <= last; c++) codes.insert(c);
    }
    return codes;
}

// Expected metrics of one font. perColumn is the height rounded up to whole bytes, so 23 rows take
// 3 and 36 rows take 5. The widths are in columns, and bitmapBytes is the sum of the whole size
// table.
struct BuiltIn
{
    const char* name;
    int height, lineSpacing, spacing, perColumn, bitmapBytes, widest, widthA, width0;
    char codes;  // 'A' set A (149), 'G' 32 to 125, 'W' 32 to 127
};

// Rows are paired with g_BuiltInFonts by index, so both must keep the same order, and a font added
// there needs its row here.
const BuiltIn kBuiltIns[14] = {
    {"07X04_1.FNT", 7, 1, 1, 1, 578, 5, 4, 4, 'A'},
    {"07X06_2.FNT", 7, 1, 1, 1, 799, 7, 6, 6, 'A'},
    {"FW07X5_1.FNT", 7, 1, 1, 1, 745, 5, 5, 5, 'A'},
    {"07GRAPH.FNT", 7, 0, 0, 1, 1219, 32, 7, 24, 'G'},
    {"08X06_2.FNT", 8, 1, 1, 1, 786, 7, 6, 6, 'A'},
    {"08X04_1.FNT", 8, 1, 1, 1, 597, 6, 4, 4, 'A'},
    {"FW08X5_1.FNT", 8, 1, 1, 1, 744, 5, 5, 5, 'A'},
    {"15X08_2.FNT", 15, 1, 1, 2, 2058, 13, 9, 8, 'A'},
    {"15GRAPH.FNT", 15, 0, 0, 2, 3466, 32, 12, 31, 'G'},
    {"16X08_2.FNT", 16, 1, 1, 2, 2194, 12, 9, 8, 'A'},
    {"FUJ23X15.FNT", 23, 2, 2, 3, 5007, 22, 15, 15, 'A'},
    {"FUJ31X13.FNT", 31, 2, 2, 4, 7600, 28, 13, 13, 'A'},
    {"FW15X9_2.FNT", 15, 1, 1, 2, 2682, 9, 9, 9, 'A'},
    {"FWFUJ36.FNT", 36, 2, 2, 5, 9505, 20, 20, 20, 'W'},
};

}  // namespace

TEST(BuiltInFonts, EveryFontMeetsItsPublishedMetrics)
{
    for (int i = 0; i < BUILT_IN_FONT_COUNT; i++) {
        const BuiltIn& want = kBuiltIns[i];
        const BUILT_IN_FONT& f = g_BuiltInFonts[i];
        SCOPED_TRACE(want.name);
        // A name that differs means the rows are out of step, so the test stops before comparing
        // the metrics of two different fonts.
        ASSERT_STREQ(f.name, want.name);
        CKelvaroFont font;
        font.LoadInternalFont(f.data, f.name);
        ASSERT_TRUE(font.IsLoaded());
        EXPECT_STREQ(font.GetFontName(), want.name);
        EXPECT_EQ(font.GetFontHeight(), want.height);
        EXPECT_EQ(f.data[161], want.lineSpacing);
        EXPECT_EQ(font.GetHorizontalSeparator(), want.spacing);
        // 432 is the 176-byte header plus 256 one-byte sizes; the bitmaps follow. The first font
        // is therefore 432 + 578 = 1010 bytes long.
        EXPECT_EQ(f.size, 432u + want.bitmapBytes) << "a complete narrow file";

        std::set<int> codes = CodesOf(want.codes);
        int total = 0, widest = 0, lastHeightByte = (want.height - 1) / 8;
        // Bit 0 is the upper row of each byte, so the high bits of a column's last byte can lie
        // below the glyph. Height 15 shifts by 7 and leaves 0x80, height 36 shifts by 4 and leaves
        // 0xF0, and height 8 shifts by 8, which the cast turns into 0: no spare bits.
        unsigned char spareBits = static_cast<unsigned char>(0xFF << ((want.height - 1) % 8 + 1));
        for (int c = 0; c < 256; c++) {
            int size = f.data[176 + c];
            total += size;
            // A size that is no multiple of perColumn would lose its remainder in the division
            // that gives the width.
            EXPECT_EQ(size % want.perColumn, 0) << "code " << c;
            int width = font.GetFontWidth(static_cast<unsigned char>(c));
            EXPECT_EQ(width, size / want.perColumn);
            // Checked both ways: a listed code must have columns and an unlisted one must have
            // none.
            EXPECT_EQ(width > 0, codes.count(c) == 1) << "code " << c;
            widest = std::max(widest, width);
            bool lit = false;
            const unsigned char* glyph = font.GetFont(static_cast<unsigned char>(c));
            // Unlisted codes have width 0, so their glyph pointer is not read.
            for (int x = 0; x < width; x++) {
                EXPECT_EQ(glyph[x * want.perColumn + lastHeightByte] & spareBits, 0)
                    << "code " << c << " draws below the last row";
                for (int y = 0; y < want.height; y++)
                    lit = lit || font.GetPixel(static_cast<unsigned char>(c), x, y);
            }
            // The space is blank by nature, and the 'G' fonts are exempt as well, so their glyphs
            // may be empty.
            if (width > 0 && c != ' ' && want.codes != 'G') {
                EXPECT_TRUE(lit) << "code " << c << " is blank";
            }
        }
        // Together with the file size check this proves that the size table accounts for each byte
        // after offset 432.
        EXPECT_EQ(total, want.bitmapBytes);
        EXPECT_EQ(widest, want.widest);
        EXPECT_EQ(font.GetFontWidth('A'), want.widthA);
        EXPECT_EQ(font.GetFontWidth('0'), want.width0);
        // Fonts whose name begins with "FW" must give codes 33 to 126 the width of the space.
        // "FUJ" names do not match and may vary.
        if (want.name[0] == 'F' && want.name[1] == 'W') {
            for (int c = 33; c <= 126; c++)
                EXPECT_EQ(font.GetFontWidth(static_cast<unsigned char>(c)), font.GetFontWidth(' ')) << "code " << c;
        }
    }
}

TEST(FontFromMemory, NarrowAndWideFilesReadTheSameGlyphs)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        std::string file = MakeFontFile(15, 2, wide, SampleGlyphs(wide));
        // The name's ending selects how the size table is read, so it has to agree with the way
        // the file was built.
        const char* name = wide ? "SAMPLE15.ssf" : "SAMPLE15.FNT";
        CKelvaroFont font;
        ASSERT_EQ(font.LoadFontImage(Copy(file), file.size(), name), 1);
        EXPECT_TRUE(font.IsLoaded());
        EXPECT_STREQ(font.GetFontName(), name);
        EXPECT_EQ(font.GetFontHeight(), 15);
        EXPECT_EQ(font.GetHorizontalSeparator(), 2);
        // 5 columns of 2 bytes: size entry 10, width 5
        EXPECT_EQ(font.GetFontWidth('A'), 5);
        EXPECT_EQ(font.GetFontWidth('B'), 1);
        EXPECT_EQ(font.GetFontWidth('C'), 0);
        // column 2, row 9: bit 1 of the glyph's byte 2 x 2 + 1 = 5
        EXPECT_EQ(font.GetFont('A')[5], 0x02);
        EXPECT_EQ(font.GetPixel('A', 2, 9), 1);
        // Row 8 is bit 0 of the same byte, which catches a row shifted by one.
        EXPECT_EQ(font.GetPixel('A', 2, 8), 0);
        EXPECT_EQ(font.GetPixel('A', 0, 14), 1);
        // Without a range check, column 5 would land on the first byte of 'B', which follows
        // directly in memory.
        EXPECT_EQ(font.GetPixel('A', 5, 1), 0) << "column equal to the width";
        EXPECT_EQ(font.GetPixel('A', 1, 15), 0) << "row equal to the height";
        EXPECT_EQ(font.GetPixel('B', 0, 0), 1);
        // Glyphs are packed in code order without padding: 'A' takes 5 x 2 = 10 bytes, so 'B'
        // starts 10 further on.
        EXPECT_EQ(font.GetFont('B'), font.GetFont('A') + 10);
        if (wide) {
            // 300 columns of 2 bytes: 600, kept to 8 bits of width
            EXPECT_EQ(font.GetFontWidth('i'), 300 & 0xFF);
            // 300 & 0xFF is 44, so column 43 is the last one inside the reported width.
            EXPECT_EQ(font.GetPixel('i', 43, 8), 1);
        }
        // After Clear the same object must answer with zeros, as a font without data does.
        font.Clear();
        EXPECT_FALSE(font.IsLoaded());
        EXPECT_EQ(font.GetFontWidth('A'), 0);
        EXPECT_EQ(font.GetPixel('A', 0, 1), 0);
    }
}

// Only a lower-case "ssf" ending makes a wide file: the upper-case name reads
// the first size byte of the wide table (10, low byte) as the size of code 0.
TEST(FontFromMemory, WideOnlyForLowerCaseSsf)
{
    Glyphs g;
    // Height 8 needs one byte per column, so this glyph has size 5 and width 5.
    g[0] = {0x01, 0x02, 0x03, 0x04, 0x05};
    std::string file = MakeFontFile(8, 1, true, g);
    CKelvaroFont upper;
    ASSERT_EQ(upper.LoadFontImage(Copy(file), file.size(), "SAMPLE.SSF"), 1);
    // Both readings give 5 here, because the low byte of the wide entry comes first. The width
    // cannot tell them apart; the pixels below do.
    EXPECT_EQ(upper.GetFontWidth(0), 5);
    CKelvaroFont lower;
    ASSERT_EQ(lower.LoadFontImage(Copy(file), file.size(), "sample.ssf"), 1);
    EXPECT_EQ(lower.GetFontWidth(0), 5);
    // Column 2 holds 0x03, which lights rows 0 and 1.
    EXPECT_EQ(lower.GetPixel(0, 2, 0), 1);
    EXPECT_EQ(lower.GetPixel(0, 2, 1), 1);
    // Narrow bitmaps start at 432, so column 2 is byte 434. In the wide table that is the low byte
    // of entry (434 - 176) / 2 = 129, a code without a glyph, hence 0.
    EXPECT_EQ(upper.GetPixel(0, 2, 0), 0) << "narrow reading starts its bitmaps inside the wide table";
}

// After a wide file is loaded its size table holds processor-order values.
TEST(FontFromMemory, WideSizeTableRewrittenInNativeOrder)
{
    std::string file = MakeFontFile(15, 1, true, SampleGlyphs(true));
    // The pointer is kept so that the buffer can be inspected after loading, which works on it in
    // place.
    unsigned char* data = Copy(file);
    CKelvaroFont font;
    ASSERT_EQ(font.LoadFontImage(data, file.size(), "NATIVE.ssf"), 1);
    uint16_t a, i;
    // Wide entries take two bytes each, so 'A' (65) sits at 176 + 130 = 306. memcpy avoids an
    // unaligned or aliased read.
    memcpy(&a, data + 176 + 2 * 'A', 2);
    memcpy(&i, data + 176 + 2 * 'i', 2);
    EXPECT_EQ(a, 10);
    // 600 does not fit in one byte, so this entry would show swapped bytes or a lost high byte.
    EXPECT_EQ(i, 600);
}

TEST(FontFromMemory, DamagedFilesAndLongNamesAreRefused)
{
    std::string narrow = MakeFontFile(15, 1, false, SampleGlyphs(false));
    std::string wide = MakeFontFile(15, 1, true, SampleGlyphs(true));
    std::string noHeight = narrow;
    // Byte 160 of the header is the height, which the width calculation depends on.
    noHeight[160] = 0;
    // 106 letters and the 4 of ".FNT" make 110, the longest name accepted.
    std::string name110(106, 'N');
    name110 += ".FNT";
    struct Case
    {
        const char* what;
        std::string file;
        // The length is stated apart from the contents, so a case can claim one byte less than the
        // buffer really holds. The table limits are 176 + 256 = 432 for narrow files and 176 + 512
        // = 688 for wide ones.
        unsigned long length;
        std::string name;
        int result;
    } cases[] = {
        {"narrow file complete", narrow, narrow.size(), "N.FNT", 1},
        {"narrow file one byte short of its glyphs", narrow, narrow.size() - 1, "N.FNT", 0},
        {"narrow header and size table only", narrow.substr(0, 432), 432, "N.FNT", 0},
        {"narrow file shorter than its size table", narrow.substr(0, 431), 431, "N.FNT", 0},
        {"wide file one byte short", wide, wide.size() - 1, "W.ssf", 0},
        {"wide file shorter than its size table", wide.substr(0, 687), 687, "W.ssf", 0},
        {"a narrow file named as wide", narrow, narrow.size(), "N.ssf", 0},
        {"height 0", noHeight, noHeight.size(), "N.FNT", 0},
        {"empty file", std::string(), 0, "N.FNT", 0},
        {"name of 110 characters", narrow, narrow.size(), name110, 1},
        {"name of 111 characters", narrow, narrow.size(), "X" + name110, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKelvaroFont font;
        EXPECT_EQ(font.LoadFontImage(Copy(c.file), c.length, c.name.c_str()), c.result);
        EXPECT_EQ(font.IsLoaded(), c.result == 1);
        // A refused load must leave the font as if nothing had been loaded.
        if (c.result == 0) {
            EXPECT_EQ(font.GetFont('A'), nullptr);
            EXPECT_EQ(font.GetFontHeight(), 0);
        } else {
            EXPECT_STREQ(font.GetFontName(), c.name.c_str());
        }
    }
}

// Font files written on the card and in the flash file system, read by name.
TEST(FontFiles, ReadFromTheCardWhileReadyElseFromFlash)
{
    std::string narrow = MakeFontFile(15, 1, false, SampleGlyphs(false));
    std::string wide = MakeFontFile(15, 1, true, SampleGlyphs(true));
    RunInKernel([&] {
        InsertCard();
        CardWrite("CARD15.FNT", narrow);
        CardWrite("CARD15.ssf", wide);
        CardWrite("EMPTY.FNT", "");
        // 300 bytes end inside the size table, which needs 432.
        CardWrite("SHORT.FNT", narrow.substr(0, 300));
        FlashWrite("FLASH15.FNT", narrow);
        FlashWrite("FLASH15.ssf", wide);
        // The last three names carry a folder part and are refused, although CARD15.FNT itself is
        // on the card.
        struct Case
        {
            const char* name;
            int result;
        } onCard[] = {
            {"CARD15.FNT", 1}, {"CARD15.ssf", 1}, {"EMPTY.FNT", 0}, {"SHORT.FNT", 0}, {"MISSING.FNT", 0},
            {"FLASH15.FNT", 0},  // the card is ready: flash is not asked
            {"..\\CARD15.FNT", 0}, {"\\CARD15.FNT", 0}, {"SUB/CARD15.FNT", 0},
        };
        for (const Case& c : onCard) {
            SCOPED_TRACE(c.name);
            CKelvaroFont font;
            EXPECT_EQ(font.LoadFont(c.name, c.name), c.result);
            EXPECT_EQ(font.IsLoaded(), c.result == 1);
            if (c.result) {
                EXPECT_EQ(font.GetFontWidth('A'), 5);
                EXPECT_EQ(font.GetPixel('A', 2, 9), 1);
            }
        }
        // From here the same LoadFont call looks in flash, so the card's own file counts as
        // missing.
        RemoveCard();
        Case inFlash[] = {{"FLASH15.FNT", 1}, {"FLASH15.ssf", 1}, {"CARD15.FNT", 0}, {"MISSING.FNT", 0}};
        for (const Case& c : inFlash) {
            SCOPED_TRACE(c.name);
            CKelvaroFont font;
            EXPECT_EQ(font.LoadFont(c.name, c.name), c.result);
            if (c.result) {
                EXPECT_EQ(font.GetFontWidth('A'), 5);
                EXPECT_EQ(font.GetPixel('A', 2, 9), 1);
                // Character 8 follows the dot in "FLASH15.": 's' marks the wide file, where 'i'
                // reports 44 columns. The narrow file has no such glyph and gives 0.
                EXPECT_EQ(font.GetFontWidth('i'), c.name[8] == 's' ? 300 & 0xFF : 0);
            }
        }
    });
}
