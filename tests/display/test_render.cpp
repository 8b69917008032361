// The renderer: colour values, UTF-8, rectangle primitives, text drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RenderTestImage.h"
#include "display/BuiltInFonts.h"
#include "display/CDisplay.h"
#include "display/CKelvaroFont.h"
#include "display/CLine.h"
#include "display/CRender.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"

namespace {

// A narrow font file of height 8 and separator `sep`: glyph 'A' three
// columns fully lit, 'B' two columns with only row 0 lit, 0xE9 one column
// with rows 0-1, 0x00 one column with row 7.
CKelvaroFont* TinyFont(unsigned sep = 1)
{
    // The font image and the font object are kept per separator, so sep must be 0 to 3. A later
    // call with the same sep reloads that font and returns the same pointer, so an earlier pointer
    // then sees the new image.
    static std::vector<unsigned char> files[4];
    static CKelvaroFont fonts[4];
    std::vector<unsigned char>& f = files[sep];
    // The 432 bytes are 176 before the width table plus its 256 entries, one for each character
    // code. The column bytes of the glyphs are appended after them.
    f.assign(432, 0);
    f[160] = 8;
    f[162] = static_cast<unsigned char>(sep);
    // Each byte is one column and bit n is row n: 0x80 lights row 7 and 0x03 lights rows 0 and 1.
    // Codes left out of this list keep width 0 and so add no columns to a line.
    struct { unsigned char ch; std::vector<unsigned char> cols; } glyphs[] = {
        {0x00, {0x80}}, {'A', {0xFF, 0xFF, 0xFF}}, {'B', {0x01, 0x01}}, {0xE9, {0x03}}};
    for (auto& g : glyphs) f[176 + g.ch] = static_cast<unsigned char>(g.cols.size());
    // The columns go in by ascending character code, the same order as the width table. A glyph
    // added to the list has to keep that order.
    for (auto& g : glyphs) f.insert(f.end(), g.cols.begin(), g.cols.end());
    // The font is handed a heap buffer of its own, so refilling f on the next call does not touch
    // the bytes it was given.
    unsigned char* data = new unsigned char[f.size()];
    memcpy(data, f.data(), f.size());
    fonts[sep].LoadFontImage(data, f.size(), "TINY");
    return &fonts[sep];
}

// Members are constructed in the order they are declared, so display already exists when render is
// given its address. Keep display first.
struct Renderer {
    CR7Display display;
    CRender render{&display};
};

TEST(RenderColors, ValuesBecomePixelsOfEachDepth)
{
    // An 8-bit pixel holds red in its high four bits and green in its low four. So 0x93 becomes
    // 0x90 and 0x30 in the red and green bytes at 24 bits. At 15 bits it gives 18 and 6 in the
    // five-bit fields, and 18 * 1024 + 6 * 32 is 0x48C0. A 6-bit pixel has red only: 9 * 4 is
    // 0x24. Where the value's own form already suits the depth, or no conversion applies, it can
    // come back with its top bits still on, as 0x10007C00 does at 15 bits.
    const struct { uint32_t value; unsigned depth; uint32_t pixel; } cases[] = {
        {0x0FFFFFE0, 24, 0}, {0x0FFFFFE0, 6, 0},
        {0x0FFFFFE7, 6, 63}, {0x0FFFFFE7, 8, 0xFF}, {0x0FFFFFE7, 15, 0xFFFF}, {0x0FFFFFE7, 24, 0xFFFFFF},
        {0x0FFFFFE7, 1, 7},
        {0x0FFFFFFF, 6, 0x85}, {0x0FFFFFFF, 8, 0x85}, {0x0FFFFFFF, 3, 0x85},
        {0x0FFFFFFF, 15, 0x0421}, {0x0FFFFFFF, 24, 0x0421},
        {0x40000003, 8, 0xFF}, {0x40000003, 15, 0xFFE0}, {0x40000003, 24, 0xFFFF00}, {0x60000001, 6, 63},
        {0x50000004, 15, 0x001F}, {0x40000002, 6, 0},
        {0x20000093, 8, 0x93}, {0x20000093, 15, 0x48C0}, {0x20000093, 24, 0x903000}, {0x20000093, 6, 0x24},
        {0x10007C00, 8, 0xF0}, {0x10007C00, 6, 0x3E}, {0x10007C00, 15, 0x10007C00},
        {0x3000003F, 24, 0xFC0000}, {0x3000003F, 15, 0x7C00}, {0x3000003F, 8, 0xF0}, {0x3000002A, 6, 0x2A},
        {0x00123456, 24, 0x123456}, {0x00123456, 8, 0x56}, {0x70000012, 6, 0x12}, {0x20000093, 1, 0x20000093},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pixel, CRender::ConvertColor(c.depth, c.value)) << std::hex << c.value << " at " << std::dec << c.depth;
}

// Pixel 1 takes bytes 2 and 3 of the row, and 0x0421 goes in low byte first. Byte 0 shows that the
// neighbouring pixel is not written.
TEST(RenderColors, DefaultColourInA16BitImageIsStoredAsTheKeyBytes)
{
    Renderer r;
    TestImage im(15, 2, 1);
    r.render.SetPixel(&im, 1, 0, 0x0FFFFFFF);
    EXPECT_EQ(0x21, im.pixels[2]);
    EXPECT_EQ(0x04, im.pixels[3]);
    EXPECT_EQ(0, im.pixels[0]);
}

TEST(RenderText, Utf8AndEntitiesDecodeWithinTheText)
{
    // The third column is the number of bytes used, or -1 when nothing can be decoded. The limit
    // is the count of bytes left, not the terminator: with one byte left, C3 A9 fails although A9
    // follows in memory. An entity that is unknown or cut short is no failure, and its '&' is then
    // taken as a plain character of one byte. The old five and six byte forms are accepted too, so
    // codes can lie above the Unicode range: F8 88 80 80 80 gives 8 * 262144, which is 0x200000.
    const struct { const char* text; int left; int bytes; int code; } cases[] = {
        {"a", 1, 1, 'a'},
        {"&amp;x", 6, 5, '&'}, {"&quot;", 6, 6, '"'}, {"&lt;", 4, 4, '<'}, {"&gt;", 4, 4, '>'},
        {"&apos;", 6, 1, '&'}, {"&amp", 4, 1, '&'}, {"&amp;", 4, 1, '&'},  // entity cut by the text's end
        {"\xC3\xA9", 2, 2, 0xE9}, {"\xF0\x9F\x98\x80", 4, 4, 0x1F600}, {"\xE2\x82\xAC", 3, 3, 0x20AC},
        {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000}, {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x4000000},
        {"\xA9", 1, -1, 0}, {"\xFE", 1, -1, 0}, {"\xFF", 1, -1, 0},
        {"\xC3\xA9", 1, -1, 0}, {"\xF0\x9F\x98", 3, -1, 0}, {"a", 0, -1, 0},
    };
    for (const auto& c : cases) {
        // The starting value -7 is no code a text can give, so finding it afterwards proves that a
        // failed decode leaves the output alone.
        int code = -7;
        EXPECT_EQ(c.bytes, ConvUTF8toUCS(c.text, &code, c.left)) << c.text;
        EXPECT_EQ(c.bytes < 0 ? -7 : c.code, code) << c.text;
    }
    // A letter, an entity, a letter: three characters of 1, 5 and 1 bytes.
    const char* text = "a&amp;b";
    int pos = 0, code = 0;
    std::vector<int> codes, sizes;
    // The position goes 0, 1, 6, 7. The loop depends on a valid text, because a result of -1 would
    // move it backwards.
    while (pos < 7) {
        const int n = ConvUTF8toUCS(text + pos, &code, 7 - pos);
        codes.push_back(code);
        sizes.push_back(n);
        pos += n;
    }
    EXPECT_EQ((std::vector<int>{'a', '&', 'b'}), codes);
    EXPECT_EQ((std::vector<int>{1, 5, 1}), sizes);
}

TEST(RenderBlits, CopiesConvertBetweenEveryPairOfDepths)
{
    Renderer r;
    // Source pixel values and what each destination depth gets; 0xDEAD: the
    // pair draws nothing (destination keeps its fill 0).
    const uint32_t none = 0xDEAD;
    // Depths 1 to 3 hold one bit each for red (1), green (2) and blue (4). Green alone therefore
    // turns to 0 in a 6-bit image, which has red only, and blue alone turns to 0 in an 8-bit
    // image, which has red and green. Between 6 and 15 bits the lowest red bit travels in bit 15:
    // 0x3F pairs with 0xFC00, and 0x3E with 0x7C00.
    const struct { unsigned dd, sd; uint32_t s; uint32_t d; } cases[] = {
        {1, 3, 5, 5}, {3, 2, 6, 6},
        {6, 1, 1, 63}, {6, 2, 2, 0}, {6, 8, 0xA5, 0x28}, {6, 15, 0xFC00, 0x3F}, {6, 15, 0x7C00, 0x3E}, {6, 6, 0x2A, 0x2A},
        {8, 3, 3, 0xFF}, {8, 1, 4, 0}, {8, 6, 0x3F, 0xF0}, {8, 8, 0x5A, 0x5A}, {8, 15, 0x7FFF, 0xFF}, {8, 24, 0x123456, none},
        {15, 3, 7, 0xFFFF}, {15, 6, 0x3F, 0xFC00}, {15, 6, 0x3E, 0x7C00}, {15, 8, 0x93, 0x48C0}, {15, 15, 0x1234, 0x1234},
        {15, 24, 0x123456, none},
        {24, 24, 0xABCDEF, 0xABCDEF}, {24, 15, 0x7FFF, none}, {24, 8, 0xFF, none}, {1, 8, 0x11, none},
    };
    for (const auto& c : cases) {
        // None of the source values is the transparent one of its depth, so the plain and the
        // keyed copy must give the same pixels.
        for (unsigned long mode : {0ul, 0x0FFFFFFFul}) {
            TestImage src(c.sd, 3, 2), dst(c.dd, 4, 3);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) src.Put(x, y, c.s);
            // The 3 by 2 copy placed at (1, 1) ends exactly at pixel (3, 2), so checking that
            // pixel shows the full width and height were covered, while (0, 0) lies just outside.
            r.render.BitBltIt(&dst, 1, 1, 3, 2, &src, 0, 0, mode, 0x2104);
            const uint32_t want = c.d == none ? 0 : c.d;
            EXPECT_EQ(want, dst.Get(3, 2)) << c.dd << " <- " << c.sd << " mode " << mode;
            EXPECT_EQ(0u, dst.Get(0, 0));
        }
    }
}

TEST(RenderBlits, NegativePositionsAndRectanglesOutsideAreCut)
{
    Renderer r;
    TestImage src(8, 10, 10), dst(8, 12, 4);
    for (int x = 0; x < 10; ++x) src.Put(x, 0, static_cast<uint32_t>(x + 1));
    // Three columns fall off the left edge, and the source start has to move by the same three:
    // target 0 gets source pixel 3, whose value is 4, and target 6 gets the last one, 10.
    r.render.BitBltIt(&dst, -3, 0, 10, 1, &src, 0, 0, 0, 0x2104);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(x < 7 ? static_cast<uint32_t>(x + 4) : 0u, dst.Get(x, 0)) << x;

    TestImage fill(8, 12, 2);
    r.render.PatBltIt(&fill, -3, 0, 10, 1, 0x20000011);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(x < 7 ? 0x11u : 0u, fill.Get(x, 0)) << x;
    // These calls lie wholly outside the target or, in the last one, start past the source's right
    // edge. Most of them aim at row 1, which is still empty, so the check of that row at the end
    // would reveal a stray pixel.
    r.render.PatBltIt(&fill, -12, 1, 10, 1, 0x20000011);
    r.render.PatBltIt(&fill, 12, 1, 10, 1, 0x20000011);
    r.render.PatBltIt(&fill, 0, 2, 10, 1, 0x20000011);
    r.render.BitBltIt(&fill, 0, 5, 3, 3, &src, 0, 0, 0, 0);
    r.render.BitBltIt(&fill, 0, 1, 3, 3, &src, 10, 0, 0, 0);
    // A source position above the source moves the copy down.
    r.render.BitBltIt(&fill, 0, 0, 1, 2, &src, 0, -1, 0, 0);
    // Source row -1 does not exist, so target row 0 is skipped and keeps its 0x11, while source
    // row 0 lands on target row 1 with its value 1 at x 0.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(x == 0 ? 1u : 0u, fill.Get(x, 1)) << x;
    EXPECT_EQ(0x11u, fill.Get(0, 0));
}

TEST(RenderBlits, KeyedCopiesLeaveTransparentPixelsOut)
{
    Renderer r;
    // The key is compared with the source pixel at the source's depth, before any conversion. At
    // 24 bits only the low 16 bits decide: 0xFF0421 is left out like 0x000421, while 0x000422 is
    // copied.
    const struct { unsigned sd, dd; uint32_t key; uint32_t other; } cases[] = {
        {8, 8, 0x85, 0x12}, {3, 8, 0x85, 0x1}, {15, 15, 0x0421, 0x1234}, {24, 24, 0x000421, 0x000422}, {24, 24, 0xFF0421, 0x010203},
        {6, 6, 0x85, 0x3F},
    };
    for (const auto& c : cases) {
        TestImage src(c.sd, 2, 1), keyed(c.dd, 2, 1, 0x33), opaque(c.dd, 2, 1, 0x33);
        src.Put(0, 0, c.key);
        src.Put(1, 0, c.other);
        r.render.BitBltIt(&keyed, 0, 0, 2, 1, &src, 0, 0, 0x0FFFFFFF, 0x2104);
        r.render.BitBltIt(&opaque, 0, 0, 2, 1, &src, 0, 0, 0, 0x2104);
        // The expected background is read from an image with the same fill, so the test need not
        // know what pixel value the fill gives at each depth.
        TestImage untouched(c.dd, 1, 1, 0x33);
        EXPECT_EQ(untouched.Get(0, 0), keyed.Get(0, 0)) << c.sd << "->" << c.dd;
        EXPECT_NE(untouched.Get(0, 0), keyed.Get(1, 0)) << c.sd << "->" << c.dd;
        EXPECT_EQ(opaque.Get(1, 0), keyed.Get(1, 0));
        // With different depths the transparent pixel is converted on the way, so its raw value
        // can only be expected back when both depths are equal.
        if (c.sd == c.dd) {
            EXPECT_EQ(c.key, opaque.Get(0, 0));
        }
    }
}

TEST(RenderBlits, KeyedCopiesOfLongRowsFollowEveryPixel)
{
    // Runs of every length from 0 to 19 pixels, transparent and not, across
    // a row of 300 pixels at an odd offset: each pixel is copied or left as
    // its own key says.
    Renderer r;
    const struct { unsigned depth; uint32_t key, keyOther, opaque; } cases[] = {
        {24, 0x000421, 0xFF0421, 0x000422}, {24, 0x000421, 0x7F0421, 0x002104}, {15, 0x0421, 0x0421, 0x2104},
        {8, 0x85, 0x85, 0x86},
    };
    for (const auto& c : cases) {
        const unsigned W = 300;
        TestImage src(c.depth, W, 2), dst(c.depth, W, 2, 0x33);
        std::vector<bool> transparent(W);
        unsigned x = 0, run = 0;
        bool clear = true;
        while (x < W) {
            for (unsigned i = 0; i < run && x < W; ++i, ++x) {
                transparent[x] = clear;
                // Transparent pixels alternate between two forms of the key; at 24 bits these
                // differ in the top byte, which must not matter. Opaque values change with x % 3,
                // so a pixel copied from a neighbouring column shows up, and none of them reaches
                // the key.
                src.Put(x, 1, clear ? (x % 2 ? c.keyOther : c.key) : c.opaque + (x % 3));
            }
            run = (run * 7 + 3) % 20;
            clear = !clear;
        }
        // Source and target both start at column 3 so that pixels keep their column. Columns 0 to
        // 2 must keep the fill, whatever the source holds there.
        r.render.BitBltIt(&dst, 3, 1, W - 3, 1, &src, 3, 1, 0x0FFFFFFF, 0x2104);
        const TestImage untouched(c.depth, 1, 1, 0x33);
        for (unsigned i = 0; i < W; ++i) {
            const uint32_t want = i >= 3 && !transparent[i] ? src.Get(i, 1) : untouched.Get(0, 0);
            EXPECT_EQ(want, dst.Get(i, 1)) << "depth " << c.depth << " pixel " << i;
        }
    }
}

TEST(RenderBlits, InvertingTwiceRestoresTheRectangle)
{
    Renderer r;
    for (unsigned depth : {1u, 6u, 8u, 15u, 24u}) {
        TestImage im(depth, 6, 5);
        im.Pattern(depth);
        const std::vector<uint8_t> before = im.memory;
        r.render.PatBltIt(&im, 1, 1, 3, 3, 0x0FFFFFF7);
        // Without this check an operation that did nothing would pass, since the comparison after
        // the second call only asks that the whole memory, inside and outside the rectangle, is as
        // before.
        EXPECT_EQ(static_cast<uint8_t>(~before[im.PixelOffset(2, 2)]), im.pixels[im.PixelOffset(2, 2)]);
        EXPECT_EQ(before[0], im.pixels[0]);
        r.render.PatBltIt(&im, 1, 1, 3, 3, 0x0FFFFFF7);
        EXPECT_EQ(before, im.memory) << depth;
    }
}

TEST(RenderBlits, MasksSelectColumnsAndRowsAnchoredAtTheImage)
{
    Renderer r;
    // The mask width is in bytes, so 1 repeats every 8 columns and 2 every 16, with the lowest bit
    // at the left: 0x8001 selects columns 0, 15 and 16 of the 20. Each row still takes a full
    // 16-bit word.
    const struct { uint16_t width; std::vector<uint16_t> rows; int top; } cases[] = {
        {2, {0x5555}, 0}, {1, {0x00FF, 0x0000}, 0}, {1, {0x00FF, 0x0000}, 1}, {2, {0x8001, 0x0000, 0xFFFF}, 2},
    };
    for (const auto& c : cases) {
        TestImage src(24, 20, 6), dst(24, 20, 6);
        src.Pattern(3);
        // The mask image points into this copy, so rows must stay alive and unresized until the
        // blit is done.
        std::vector<uint16_t> rows = c.rows;
        CImage mask;
        mask.bitsPerPixel = 0;
        mask.width = c.width;
        mask.height = static_cast<uint16_t>(rows.size());
        mask.pixels = reinterpret_cast<uint8_t*>(rows.data());
        r.render.MaskBltIt(&dst, 0, c.top, 20, 6, &src, 0, c.top, &mask, 0, 0, 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 20; ++x) {
                const unsigned bits = c.width == 2 ? 16 : 8;
                // The mask row follows from y itself, not from y - top. With top 1 and the rows
                // 0x00FF, 0x0000, the first row of the rectangle uses the blank mask row, and
                // drawing starts at y 2.
                const bool set = y >= c.top && ((rows[static_cast<size_t>(y) % rows.size()] >> (x % bits)) & 1);
                EXPECT_EQ(set ? src.Get(x, y) : 0u, dst.Get(x, y)) << x << "," << y;
            }
    }
}

TEST(RenderBlits, ShiftsMoveWholePixelsAndClearTheStrip)
{
    Renderer r;
    // Direction 2 moves the pixels left and 3 moves them right. The amounts 7 and 9 equal or
    // exceed the rectangle's width of 7, so nothing survives and all of it is cleared.
    const struct { unsigned depth; unsigned amount; unsigned char dir; } cases[] = {
        {24, 1, 2}, {24, 3, 3}, {15, 2, 2}, {8, 1, 3}, {24, 7, 2}, {24, 9, 2},
    };
    for (const auto& c : cases) {
        TestImage im(c.depth, 9, 3);
        im.Pattern(1);
        TestImage before = im;
        // Copying the image also copies its pixel pointer, which still points into im. Without
        // this line the saved picture would change together with the shifted one.
        before.pixels = before.memory.data();
        r.render.ShiftBltIt(&im, 1, 1, 7, 1, c.amount, c.dir);
        const uint32_t clear = CRender::ConvertColor(c.depth, 0x0FFFFFFF);
        for (int x = 0; x < 9; ++x) {
            uint32_t want = before.Get(x, 1);
            if (x >= 1 && x < 8) {
                // This finds the column a pixel came from. With amount 3 to the right, column 4
                // gets column 1, while columns 1 to 3 would draw from outside the rectangle and
                // take the transparent colour instead.
                const int from = c.dir == 2 ? x + static_cast<int>(c.amount) : x - static_cast<int>(c.amount);
                want = (from >= 1 && from < 8) ? before.Get(from, 1) : clear;
            }
            EXPECT_EQ(want, im.Get(x, 1)) << c.depth << " x " << x << " by " << c.amount;
            EXPECT_EQ(before.Get(x, 0), im.Get(x, 0));
        }
    }
    TestImage im(24, 2, 1);
    im.Put(0, 0, 0x112233);
    im.Put(1, 0, 0x445566);
    r.render.ShiftBltIt(&im, 0, 0, 2, 1, 1, 2);
    EXPECT_EQ(0x445566u, im.Get(0, 0));
    // The vacated pixel holds the transparent colour 0x000421, stored low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0x04, 0x00}), std::vector<uint8_t>(im.pixels + 3, im.pixels + 6));
}

TEST(RenderBlits, BackgroundFillsThenCopiesThePicture)
{
    Renderer r;
    EXPECT_EQ(0, r.render.RenderBackground(0, 0, 4, 4, 0x0FFFFFE7, nullptr, nullptr));
    TestImage im(8, 6, 2), picture(8, 2, 1);
    picture.Put(0, 0, 0x85);
    picture.Put(1, 0, 0x12);
    // The fill covers columns 1 to 4 of both rows, and the 2 by 1 picture then overwrites columns
    // 1 and 2 of the top row. Column 5 is outside.
    EXPECT_EQ(1, r.render.RenderBackground(1, 0, 4, 2, 0x0FFFFFE7, &im, &picture));
    EXPECT_EQ(0x85u, im.Get(1, 0));  // opaque: the transparent pixel is copied too
    EXPECT_EQ(0x12u, im.Get(2, 0));
    EXPECT_EQ(0xFFu, im.Get(3, 0));
    EXPECT_EQ(0xFFu, im.Get(4, 1));
    EXPECT_EQ(0u, im.Get(5, 1));
    // These two colour values mean no fill at all, so the 9 already in the image has to remain.
    for (uint32_t none : {0x0FFFFFEEu, 0x0FFFFFEFu}) {
        TestImage keep(8, 2, 2, 9);
        r.render.RenderBackground(0, 0, 2, 2, none, &keep, nullptr);
        EXPECT_EQ(9u, keep.Get(1, 1));
    }
}

TEST(RenderBlits, TestPatternRowsAndColumns)
{
    Renderer r;
    TestImage im(8, 5, 4);
    r.render.SetOddRows(&im, 0x20000001);
    r.render.SetEvenColumns(&im, 0x20000002);
    r.render.SetRow(&im, 2, 0x20000003);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            // The order of the calls decides where they cross: row 2 was set last and wins, then
            // the even columns, then the odd rows. Rows and columns count from 0, so the odd rows
            // are 1 and 3.
            uint32_t want = y == 2 ? 3 : x % 2 == 0 ? 2 : y % 2 ? 1 : 0;
            EXPECT_EQ(want, im.Get(x, y)) << x << "," << y;
        }
    r.render.SetEvenRows(&im, 0x0FFFFFE0);
    r.render.SetOddColumns(&im, 0x0FFFFFE0);
    r.render.SetColumn(&im, 4, 0x0FFFFFE0);
    // Only column 0 in an odd row escapes all three clearing calls: (1, 1) goes with the odd
    // columns and (4, 1) with column 4.
    EXPECT_EQ(2u, im.Get(0, 1));
    EXPECT_EQ(0u, im.Get(1, 1));
    EXPECT_EQ(0u, im.Get(4, 1));
}

// Lit pixels of an image as a text picture, for comparing drawings.
std::vector<std::string> Picture(const TestImage& im)
{
    std::vector<std::string> rows;
    for (int y = 0; y < im.height; ++y) {
        std::string row;
        for (int x = 0; x < im.width; ++x) {
            const uint32_t v = im.Get(x, y);
            // The signs match the colours that TextCase sets, as they come out at 8 bits: 0xFF is
            // the text colour and 0x0F the effect colour. A '?' marks a value neither should give.
            row += v == 0 ? '.' : v == 0xFF ? '#' : v == 0x0F ? 'o' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// RenderTextString writes its results into the line, so the tests build a new case for each
// drawing instead of using one twice.
struct TextCase {
    CTextFormat format;
    CWindow window;
    CLine line;
    TextCase(uint8_t style, uint16_t w = 40, uint16_t h = 16)
    {
        format.style = style;
        format.textColor = 0x0FFFFFE7;
        format.effectColor = 0x2000000F;
        format.outlineWidth = 1;
        format.shadowDepth = 1;
        window.width = w;
        window.height = h;
        line.x = 1;
        // The y position is the lower end of the glyph: at 12, the eight rows of a plain letter
        // fill rows 4 to 11.
        line.y = 12;
    }
};

TEST(RenderText, StylesMeasureAsTheyDraw)
{
    Renderer r;
    CKelvaroFont* font = TinyFont(1);
    // In the last case each letter takes 3 columns, 1 separator, 1 for bold and 1 for the outline,
    // so two take 12. The outline and the shadow then add one column each for the whole text,
    // giving 14.
    const struct { uint8_t style; uint16_t width; uint16_t height; } cases[] = {
        {0, 2 * 4, 8},                // A A: 3 + 1 each
        {CTextFormat::STYLE_BOLD, 2 * 5, 8},
        {CTextFormat::STYLE_ITALIC, 2 * 4 + 4, 8},
        {CTextFormat::STYLE_OUTLINE, 2 * 5 + 1, 10},   // width + 1 + 1 a character, then the outline
        {CTextFormat::STYLE_SHADOW, 2 * 4 + 1, 10},
        {CTextFormat::STYLE_OUTLINE | CTextFormat::STYLE_SHADOW | CTextFormat::STYLE_BOLD, 2 * 6 + 2, 10},
    };
    for (const auto& c : cases) {
        TextCase measured(c.style), drawn(c.style);
        // With a null image the text is only measured. The second call draws, and both must report
        // the same size, or a layout worked out beforehand would not fit the drawing.
        r.render.RenderTextString("AA", 2, &measured.line, &measured.window, &measured.format, nullptr, 0, 0, nullptr, font);
        TestImage im(8, 40, 16);
        r.render.RenderTextString("AA", 2, &drawn.line, &drawn.window, &drawn.format, &im, 0, 0, nullptr, font);
        EXPECT_EQ(c.width, measured.line.width) << int(c.style);
        EXPECT_EQ(c.height, measured.line.height) << int(c.style);
        EXPECT_EQ(measured.line.width, drawn.line.width);
        EXPECT_EQ(measured.line.height, drawn.line.height);
    }
}

TEST(RenderText, StylesDrawTheirPixels)
{
    Renderer r;
    CKelvaroFont* font = TinyFont(1);
    const struct { uint8_t style; std::vector<std::string> rows; } cases[] = {
        {0, {".###.", ".###."}},
        {CTextFormat::STYLE_BOLD, {".####", ".####"}},
        {CTextFormat::STYLE_SHADOW, {".###.", ".###o"}},
        {CTextFormat::STYLE_OUTLINE, {"o###o", "o###o"}},
    };
    for (const auto& c : cases) {
        TextCase t(c.style, 5, 2);
        t.line.y = 2 + (c.style & CTextFormat::STYLE_OUTLINE ? 1 : 0) + (c.style & CTextFormat::STYLE_SHADOW ? 1 : 0);
        // The outline takes a column of its own to the left of the letter, so starting at 0 puts
        // the letter itself in column 1, as in the other styles.
        t.line.x = (c.style & CTextFormat::STYLE_OUTLINE) ? 0 : 1;
        TestImage im(8, 5, 2);
        // Rows 6 and 7 of the glyph land on the image's two rows.
        t.line.y = static_cast<uint16_t>(t.line.y - 6 + 8 - 2);
        r.render.RenderTextString("A", 1, &t.line, &t.window, &t.format, &im, 0, 0, nullptr, font);
        EXPECT_EQ(c.rows, Picture(im)) << int(c.style);
    }
}

TEST(RenderText, ItalicLeansByHalfTheHeightLeftOfTheBaseline)
{
    Renderer r;
    CKelvaroFont* font = TinyFont(1);
    TextCase t(CTextFormat::STYLE_ITALIC, 12, 8);
    t.line.x = 0;
    t.line.y = 8;
    TestImage im(8, 12, 8);
    r.render.RenderTextString("A", 1, &t.line, &t.window, &t.format, &im, 0, 0, nullptr, font);
    // Row r is drawn from column 1 + (8 - r) / 2.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            // The division drops the remainder, so the lean moves in steps of two rows: row 7
            // starts at column 1, rows 6 and 5 at 2, and so on up to row 0 at column 5.
            const int first = 1 + (8 - y) / 2;
            EXPECT_EQ(x >= first && x < first + 3 ? 0xFFu : 0u, im.Get(x, y)) << x << "," << y;
        }
}

TEST(RenderText, Utf8SelectsGlyphsAndInvalidBytesAreSkipped)
{
    Renderer r;
    CKelvaroFont* font = TinyFont(0);
    // The font has separator 0, so a width is the plain sum of glyph columns. The '&' from the
    // entity has no glyph and adds nothing, which leaves the 2 of 'B'. The literal for A9 is split
    // from the 'A' because the hex escape would otherwise swallow that letter.
    const struct { const char* text; unsigned len; uint16_t width; } cases[] = {
        {"\xC3\xA9", 2, 1}, {"\xA9" "A", 2, 3}, {"\xF0\x9F\x98\x80", 4, 1}, {"A\xC3", 2, 3}, {"&amp;B", 6, 2},
    };
    for (const auto& c : cases) {
        TextCase t(0);
        r.render.RenderTextString(c.text, c.len, &t.line, &t.window, &t.format, nullptr, 0, 0, nullptr, font);
        EXPECT_EQ(c.width, t.line.width) << c.text;
    }
    // One byte a character when the page holds the temperature field.
    Renderer temp;
    temp.display.temperatureField = 1;
    TextCase t(0);
    temp.render.RenderTextString("\xC3\xA9", 2, &t.line, &t.window, &t.format, nullptr, 0, 0, nullptr, font);
    // Taken byte by byte, C3 and A9 are two codes without a glyph, so the width is 0. Decoded
    // together they would be 0xE9, with width 1.
    EXPECT_EQ(0, t.line.width);
    // The emoji draws glyph 0 (row 7 lit).
    TextCase e(0, 4, 8);
    e.line.x = 0;
    e.line.y = 8;
    TestImage im(8, 4, 8);
    r.render.RenderTextString("\xF0\x9F\x98\x80", 4, &e.line, &e.window, &e.format, &im, 0, 0, nullptr, font);
    EXPECT_EQ(0xFFu, im.Get(0, 7));
    EXPECT_EQ(0u, im.Get(0, 6));
}

TEST(RenderText, GlyphAtTheCornerIsCut)
{
    Renderer r;
    CKelvaroFont* font = TinyFont(1);
    for (unsigned depth : {8u, 15u, 24u}) {
        TestImage im(depth, 6, 4);
        // The window is far larger than the image, so it is the image's own edge that must stop
        // the drawing: of 3 columns and 8 rows only columns 4 and 5 and rows 2 and 3 fit.
        TextCase t(0, 100, 100);
        t.line.x = 4;
        t.line.y = 4 + 8 - 2;  // glyph top at row 2
        r.render.RenderTextString("A", 1, &t.line, &t.window, &t.format, &im, 0, 0, nullptr, font);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(x >= 4 && y >= 2 ? CRender::ConvertColor(depth, 0x0FFFFFE7) : 0u, im.Get(x, y));
    }
}

TEST(RenderText, FlashCountersDrawAndHide)
{
    Renderer r;
    CKelvaroFont* font = TinyFont(1);
    // The counter runs through the shown steps first and then the hidden ones: with 3 and 3,
    // values 1 to 3 draw and 4 to 6 hide. A value past the sum, such as 7, starts again at 1 and
    // draws. Within the range the call leaves the counter as it is, so stepping it is up to the
    // caller.
    const struct { unsigned rate; unsigned char counter; bool drawn; unsigned char after; } cases[] = {
        {120, 1, true, 1}, {120, 3, true, 3}, {120, 4, false, 4}, {120, 6, false, 6}, {120, 7, true, 1},
        {5, 1, true, 1}, {5, 2, false, 2}, {5, 3, true, 1},  // times 3 and 3 become 1 and 1 at 5 steps a second
    };
    for (const auto& c : cases) {
        r.display.stepRate = static_cast<uint8_t>(c.rate);
        TextCase t(CTextFormat::STYLE_FLASHING, 8, 16);
        t.format.style2 = 3;
        t.format.style3 = 3;
        TestImage im(8, 8, 16);
        unsigned char counter = c.counter;
        r.render.RenderTextString("A", 1, &t.line, &t.window, &t.format, &im, 0, 0, &counter, font);
        // Pixel (2, 10) lies inside the letter, which covers columns 1 to 3 and rows 4 to 11.
        EXPECT_EQ(c.drawn ? 0xFFu : 0u, im.Get(2, 10)) << c.rate << " " << int(c.counter);
        EXPECT_EQ(c.after, counter);
        EXPECT_EQ(4, t.line.width);  // advances either way
    }
}

TEST(RenderText, BuiltInFontsDrawEveryStyleAtEveryDepth)
{
    Renderer r;
    CKelvaroFont font;
    font.LoadInternalFont(g_BuiltInFonts[4].data, g_BuiltInFonts[4].name);
    // This is no style, each of the four low style bits alone, and all four together.
    const uint8_t styles[] = {0, 1, 2, 4, 8, 15};
    for (unsigned depth : {1u, 6u, 8u, 15u, 24u})
        for (uint8_t style : styles) {
            TextCase m(style, 200, 30), d(style, 200, 30);
            TestImage im(depth, 200, 30);
            r.render.RenderTextString("Hello, W\xC3\xA9lt!", 14, &m.line, &m.window, &m.format, nullptr, 0, 0, nullptr, &font);
            r.render.RenderTextString("Hello, W\xC3\xA9lt!", 14, &d.line, &d.window, &d.format, &im, 0, 0, nullptr, &font);
            EXPECT_EQ(m.line.width, d.line.width);
            int lit = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 200; ++x) lit += im.Get(x, y) != 0;
            // The exact number of lit pixels varies with the style and the depth, so the test only
            // asks for clearly more than a few stray ones.
            EXPECT_GT(lit, 20) << depth << " style " << int(style);
        }
}

}  // namespace
