// Every effect code at depths 24, 15, 8 and 6, its first, a middle and its
// last step drawn as a strip (a window at an offset inside the frame, the
// built-in old and new pictures), against the CRC-32s of strips that were
// looked at once.  Travel and the hold effects run in the hold phase.
//
// The same codes again on a sign of 1024 x 512 pixels of 24 bits, where the
// rows are long: the whole frame at one step a call for the first steps,
// and a window at odd offsets in large advances to the end.
//
// R7_EFFECT_GOLDEN_WRITE=<file> (R7_EFFECT_WIDE_WRITE=<file>) writes the
// table afresh instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include <zlib.h>

#include "display/CImage.h"
#include "display/CRender.h"
#include "display/CWindowState.h"
#include "tools/effectstrip/EffectStrip.h"
#include "tools/png/RgbPng.h"

namespace {

std::map<std::pair<int, int>, std::string> ReadGolden(const char* file) {
  std::map<std::pair<int, int>, std::string> golden;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int code, kind;
    std::string crc;
    if (fields >> code >> kind >> crc) golden[{code, kind}] = crc;
  }
  return golden;
}

// A picture of the whole sign at 24 bits, every byte varying.
struct WidePicture {
  CImage image;
  std::vector<uint8_t> memory;
  WidePicture(unsigned w, unsigned h, int seed) {
    image.SetDepth(24);
    image.width = static_cast<uint16_t>(w);
    image.height = static_cast<uint16_t>(h);
    memory.resize(static_cast<size_t>(w) * h * 3);
    image.pixels = memory.data();
    image.isFree = 0;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        uint8_t* p = &memory[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<uint8_t>(x * seed + y / 5);
        p[1] = static_cast<uint8_t>(y * 3 + seed + x / 7);
        p[2] = static_cast<uint8_t>((x + y) ^ (seed * 40));
      }
  }
};

// The CRC of the work image after each call of the effect: `calls` calls of
// `advance` steps in the rectangle, or until the effect ends.
uint32_t WideRun(int code, int x, int y, int w, int h, unsigned advance, int calls) {
  const unsigned W = 1024, H = 512;
  CRender render(nullptr);
  CEffect::SeedRandom(1);
  CEffect::ForgetTwinkleStep();
  WidePicture shown(W, H, 1), incoming(W, H, 7), layer(W, H, 3);
  WidePicture work(W, H, 1);
  render.PatBltIt(&layer.image, 0, 0, W, H, CRender::kDefault);
  const bool hold = (code >= 64 && code <= 66) || code >= 71;
  const bool travel = code >= 64 && code <= 66;
  CWindowState state;
  uint32_t crc = 0;
  for (int call = 0; call < calls; ++call) {
    const int done = render.RenderEffect(static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                                         static_cast<unsigned short>(h), static_cast<unsigned char>(code),
                                         static_cast<int>(120 * advance), &state, hold ? 3 : 2, &shown.image,
                                         &work.image, &incoming.image, &layer.image, travel ? &incoming.image : nullptr,
                                         true);
    crc = static_cast<uint32_t>(crc32(crc, work.memory.data(), static_cast<uInt>(work.memory.size())));
    if (done && !hold) break;
  }
  return crc;
}

TEST(EffectGolden, EveryCodeOnAWideSignMatchesItsCrc)
{
  const auto golden = ReadGolden(R7_DISPLAY_TEST_DIR "/effect_golden_wide.txt");
  const char* write = getenv("R7_EFFECT_WIDE_WRITE");
  std::ostringstream table;
  table << "# effect run crc32 (frame 1024x512 at 24 bits; run 0: the frame, steps 1-3; "
           "run 1: window 5,3,1013,505 in five advances)\n";
  CRender render(nullptr);
  for (int code = 0; code < CEffect::kEffectCodes; ++code) {
    const unsigned steps = render.GetEffectSteps(static_cast<unsigned>(code), 505, 1013);
    const uint32_t crcs[2] = {WideRun(code, 0, 0, 1024, 512, 1, 3),
                              WideRun(code, 5, 3, 1013, 505, (steps + 3) / 4, 6)};
    for (int run = 0; run < 2; ++run) {
      char crc[16];
      snprintf(crc, sizeof crc, "%08x", crcs[run]);
      table << code << " " << run << " " << crc << "\n";
      if (!write) {
        const auto it = golden.find({code, run});
        EXPECT_TRUE(it != golden.end() && it->second == crc) << "effect " << code << " run " << run;
      }
    }
  }
  if (write) {
    std::ofstream out(write);
    out << table.str();
  }
}

TEST(EffectGolden, EveryCodeAtEveryDepthMatchesItsStrip)
{
    const auto golden = ReadGolden(R7_DISPLAY_TEST_DIR "/effect_golden.txt");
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
            if (!write) {
                EXPECT_EQ(golden.count({code, depth}) ? golden.at({code, depth}) : "", crc)
                    << "effect " << code << " depth " << depth;
            }
        }
    if (write) {
        std::ofstream out(write);
        out << table.str();
    }
}

}  // namespace
