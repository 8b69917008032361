// Every effect code at depths 24, 15, 8 and 6, its first, a middle and its
// last step drawn as a strip (a window at an offset inside the frame, the
// built-in old and new pictures), against the CRC-32s of strips that were
// looked at once.  Travel and the hold effects run in the hold phase.
//
// R7_EFFECT_GOLDEN_WRITE=<file> writes the table afresh instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "tools/effectstrip/EffectStrip.h"
#include "tools/png/RgbPng.h"

namespace {

TEST(EffectGolden, EveryCodeAtEveryDepthMatchesItsStrip)
{
    std::map<std::pair<int, int>, std::string> golden;
    {
        std::ifstream in(R7_DISPLAY_TEST_DIR "/effect_golden.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            int code, depth;
            std::string crc;
            if (fields >> code >> depth >> crc) golden[{code, depth}] = crc;
        }
    }
    const char* write = getenv("R7_EFFECT_GOLDEN_WRITE");
    std::ostringstream table;
    table << "# effect depth crc32 (frame 64x24, window 4,2,52,20, steps first,mid,last)\n";
    for (int code = 0; code < 82; ++code)
        for (int depth : {24, 15, 8, 6}) {
            StripOptions o;
            o.effect = code;
            o.depth = static_cast<unsigned>(depth);
            o.frameW = 64;
            o.frameH = 24;
            o.wx = 4;
            o.wy = 2;
            o.ww = 52;
            o.wh = 20;
            o.steps = "first,mid,last";
            o.phase = (code >= 64 && code <= 66) || code >= 71 ? 3 : 2;
            unsigned w, h;
            std::vector<uint8_t> rgb;
            std::string error;
            ASSERT_TRUE(DrawEffectStrip(o, &w, &h, &rgb, &error)) << code << ": " << error;
            char crc[16];
            snprintf(crc, sizeof crc, "%08x", RgbCrc32(rgb));
            table << code << " " << depth << " " << crc << "\n";
            if (!write) EXPECT_EQ(golden[std::make_pair(code, depth)], crc) << "effect " << code << " depth " << depth;
        }
    if (write) {
        std::ofstream out(write);
        out << table.str();
    }
}

}  // namespace
