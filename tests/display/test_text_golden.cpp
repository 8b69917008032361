// Styled text in every colour form at every depth, drawn with a built-in
// font, against the CRC-32s of pictures that were looked at once.
//
// R7_TEXT_GOLDEN_WRITE=<dir> writes the table and a PNG sheet per depth
// into that folder instead.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RenderTestImage.h"
#include "display/BuiltInFonts.h"
#include "display/CDisplay.h"
#include "display/CKelvaroFont.h"
#include "display/CLine.h"
#include "display/CRender.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"
#include "tools/effectstrip/EffectStrip.h"
#include "tools/png/RgbPng.h"

namespace {

// Each of the 6 depths is drawn in each of the 9 styles on a fresh 64 x 120 image, and its
// checksum is looked up under a key such as "24/0". Normally the checksum must match the stored
// table. In write mode nothing is compared, and the table and sheets are produced instead.
TEST(TextGolden, StylesAndColourFormsAtEveryDepth)
{
    // If the table can't be opened this map stays empty. golden[key] then yields an empty string,
    // so every comparison fails instead of passing unnoticed.
    std::map<std::string, std::string> golden;
    {
        std::ifstream in(R7_DISPLAY_TEST_DIR "/text_golden.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string key, crc;
            if (fields >> key >> crc) golden[key] = crc;
        }
    }
    const char* write = getenv("R7_TEXT_GOLDEN_WRITE");
    std::ostringstream table;
    table << "# depth/style crc32 of the pixels: ten lines, one a colour form\n";
    CR7Display display;
    CRender render(&display);
    CKelvaroFont font;
    font.LoadInternalFont(g_BuiltInFonts[4].data, g_BuiltInFonts[4].name);
    const uint32_t colors[] = {0x0FFFFFE0, 0x0FFFFFE7, 0x0FFFFFFF, 0x10007C1F, 0x200000A5,
                               0x3000002A, 0x40000005, 0x50000006, 0x60000003, 0x00336699};
    const uint8_t styles[] = {0, 1, 2, 4, 8, 1 | 2, 4 | 8, 1 | 4, 0x20};
    for (unsigned depth : {24u, 15u, 8u, 6u, 3u, 1u}) {
        std::vector<uint8_t> sheet;
        const unsigned W = 64, H = 12 * 10;
        for (uint8_t style : styles) {
            TestImage im(depth, W, H);
            for (unsigned k = 0; k < 10; ++k) {
                CWindow window;
                window.x = 0;
                window.y = static_cast<int16_t>(12 * k);
                window.width = W;
                window.height = 12;
                CTextFormat format;
                format.style = style;
                format.style2 = 3;
                format.style3 = 3;
                format.textColor = colors[k];
                // The effect colour is taken four entries further on, wrapping at ten: row 8 uses
                // entry 2. Text and effect therefore never share an entry, and a change to the
                // order of colors alters the checksums.
                format.effectColor = colors[(k + 4) % 10];
                format.shadowDepth = 1;
                format.outlineWidth = 1;
                CLine line;
                line.x = 1;
                line.y = static_cast<uint16_t>(12 * k + 10);
                unsigned char flash = 4;  // a flashing line is off at 4 of 3 + 3
                render.RenderTextString("Ab&amp;\xC3\xA9 9", 12, &line, &window, &format, &im, 0, 0, &flash, &font);
            }
            char key[32], crc[16];
            snprintf(key, sizeof key, "%u/%u", depth, style);
            // The sum covers the image memory as stored at this depth, not the RGB conversion
            // below. Eight padded digits keep the text identical to what the table holds.
            snprintf(crc, sizeof crc, "%08lx", crc32(0, im.memory.data(), static_cast<uInt>(im.memory.size())));
            table << key << " " << crc << "\n";
            if (!write) {
                EXPECT_EQ(golden[key], crc) << key;
            }
            for (unsigned y = 0; y < H; ++y)
                for (unsigned x = 0; x < W; ++x) {
                    // The conversion to RGB only feeds the sheet. Rows are appended style after
                    // style, so the nine images of 120 rows end up as one picture of 1080 rows.
                    uint8_t rgb[3];
                    ToRgb(depth, im.Get(static_cast<int>(x), static_cast<int>(y)), rgb);
                    sheet.insert(sheet.end(), rgb, rgb + 3);
                }
        }
        if (write) {
            // The styles one under the other.
            std::string error;
            // sizeof styles equals the number of styles only because its elements are single
            // bytes. A failure here leaves the test before the table is written.
            ASSERT_TRUE(WriteRgbPng(std::string(write) + "/text-" + std::to_string(depth) + ".png", W,
                                    H * static_cast<unsigned>(sizeof styles), sheet, &error)) << error;
        }
    }
    if (write) std::ofstream(std::string(write) + "/text_golden.txt") << table.str();
}

}  // namespace
