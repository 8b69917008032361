/*
 * Plays one display effect call by call and lays the chosen states out as enlarged tiles in a
 * single RGB image. The old and new pictures come from PNG files or are drawn here; the renderer
 * then changes a work copy of the old one, and the pixels are saved as its counter moves. Pixels
 * stay in the packed format of the chosen depth until the tiles are written, so FromRgb and ToRgb
 * must agree on the layout. The display object is static and the effect seed is set on the class,
 * so calls must not overlap.
 */
#include "tools/effectstrip/EffectStrip.h"

#include <cstring>

#include "display/BuiltInFonts.h"
#include "display/CDisplay.h"
#include "display/CImage.h"
#include "display/CKelvaroFont.h"
#include "display/CLine.h"
#include "display/CRender.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"
#include "display/CWindowState.h"
#include "tools/png/RgbPng.h"

namespace {

// Accepts a text only if the number runs to its end: "12x" stops at the x and fails, as do an
// empty text and a value above max. On failure *out is left alone.
bool ParseUnsigned(const char* text, unsigned long max, unsigned* out) {
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || v > max) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// An image with its own pixel memory.
struct Picture {
  CImage image;
  std::vector<uint8_t> memory;
  // The depth is set first because the buffer size uses bytesPerPixel.
  Picture(unsigned depth, unsigned w, unsigned h) {
    image.SetDepth(static_cast<uint8_t>(depth));
    image.width = static_cast<uint16_t>(w);
    image.height = static_cast<uint16_t>(h);
    memory.assign(static_cast<size_t>(w) * h * image.bytesPerPixel, 0);
    // Points into the vector, so it must be set again if memory gets another buffer. A copied
    // Picture would still point at the source's pixels.
    image.pixels = memory.data();
    image.isFree = 0;
  }
};

// The lowest byte comes first, as PutPixel stores it: 0x123456 in three bytes lies as 56 34 12.
// Neither function checks x and y.
uint32_t GetPixel(const CImage& im, unsigned x, unsigned y) {
  const uint8_t* p = im.pixels + im.PixelOffset(x, y);
  uint32_t v = 0;
  for (unsigned i = 0; i < im.bytesPerPixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void PutPixel(CImage& im, unsigned x, unsigned y, uint32_t v) {
  uint8_t* p = im.pixels + im.PixelOffset(x, y);
  for (unsigned i = 0; i < im.bytesPerPixel; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// RGB to the pixel of a depth.
uint32_t FromRgb(unsigned depth, unsigned r, unsigned g, unsigned b) {
  // Depth 8 keeps four bits each of red and green, and depth 6 keeps just red. The default case
  // sets one bit per channel from 128 up and cuts to the depth, so at depth 1 pure green becomes
  // 0.
  switch (depth) {
    case 24: return (r << 16) | (g << 8) | b;
    case 15: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 8: return ((r >> 4) << 4) | (g >> 4);
    case 6: return r >> 2;
    default: {
      const uint32_t flags = (r >= 128 ? 1u : 0u) | (g >= 128 ? 2u : 0u) | (b >= 128 ? 4u : 0u);
      return flags & ((1u << depth) - 1u);
    }
  }
}

}  // namespace

// Undoes FromRgb as far as the depth allows; channels that were dropped come back as 0. The
// factors stretch a full value to 255 (31 * 255 / 31, 15 * 17), where a plain shift would end at
// 248 or 240. The caller provides three bytes.
void ToRgb(unsigned depth, uint32_t v, uint8_t* rgb) {
  switch (depth) {
    case 24:
      rgb[0] = static_cast<uint8_t>(v >> 16);
      rgb[1] = static_cast<uint8_t>(v >> 8);
      rgb[2] = static_cast<uint8_t>(v);
      break;
    case 15:
      rgb[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
      rgb[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
      rgb[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
      break;
    case 8:
      rgb[0] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
      rgb[1] = static_cast<uint8_t>((v & 15) * 17);
      rgb[2] = 0;
      break;
    case 6:
      rgb[0] = static_cast<uint8_t>((v & 63) * 255 / 63);
      rgb[1] = rgb[2] = 0;
      break;
    default:
      rgb[0] = (v & 1) ? 255 : 0;
      rgb[1] = (v & 2) ? 255 : 0;
      rgb[2] = (v & 4) ? 255 : 0;
      break;
  }
}

namespace {

// One of the two built-in pictures: stripes or a checker board, with a word.
void BuiltInPicture(CRender& render, Picture& pic, bool isNew) {
  CImage& im = pic.image;
  for (unsigned y = 0; y < im.height; ++y)
    for (unsigned x = 0; x < im.width; ++x) {
      unsigned r, g, b;
      if (!isNew) {
        const bool stripe = (y / 4) % 2 == 0;
        r = stripe ? 40 : 0;
        // Green climbs from 40 towards 200 across the width, so columns within a stripe differ: at
        // x = 32 of 64 it is 120.
        g = stripe ? 40 + (x * 160) / (im.width ? im.width : 1) : 0;
        b = stripe ? 200 : 120;
      } else {
        const bool check = ((x / 8) + (y / 8)) % 2 == 0;
        r = check ? 220 : 60 + (y * 150) / (im.height ? im.height : 1);
        g = check ? 30 : 0;
        b = check ? 30 : 0;
      }
      PutPixel(im, x, y, FromRgb(im.bitsPerPixel, r, g, b));
    }
  CKelvaroFont font;
  const int fontIndex = im.height >= 20 ? 7 : 4;
  font.LoadInternalFont(g_BuiltInFonts[fontIndex].data, g_BuiltInFonts[fontIndex].name);
  CWindow window;
  window.x = 0;
  window.y = 0;
  window.width = im.width;
  window.height = im.height;
  CTextFormat format;
  format.textColor = isNew ? 0x0FFFFFE7 : 0x40000003;  // white, yellow
  format.style = isNew ? CTextFormat::STYLE_BOLD : 0;
  const char* word = isNew ? "NEW" : "OLD";
  // The first pass has no target image and just yields the word's width, which the centring needs
  // before the second pass draws.
  CLine measure;
  render.RenderTextString(word, 3, &measure, &window, &format, nullptr, 0, 0, nullptr, &font);
  CLine line;
  // A word wider than the picture starts at 0; the negative difference would otherwise wrap to a
  // large 16-bit position.
  line.x = static_cast<uint16_t>(im.width > measure.width ? (im.width - measure.width) / 2 : 0);
  // Adding the font height gives the lower edge of a centred word: 32 rows and a height of 10 make
  // 21.
  line.y = static_cast<uint16_t>((im.height + font.GetFontHeight()) / 2);
  render.RenderTextString(word, 3, &line, &window, &format, &im, 0, 0, nullptr, &font);
}

bool LoadPicture(const std::string& file, Picture& pic, std::string* error) {
  unsigned w, h;
  std::vector<uint8_t> rgb;
  if (!ReadRgbPng(file, &w, &h, &rgb, error)) return false;
  CImage& im = pic.image;
  // The file is neither scaled nor centred: it fills from the top left, surplus is cut, and pixels
  // it does not reach stay 0.
  for (unsigned y = 0; y < im.height && y < h; ++y)
    for (unsigned x = 0; x < im.width && x < w; ++x) {
      // Rows in the buffer are as long as the file's width w, not the picture's.
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      PutPixel(im, x, y, FromRgb(im.bitsPerPixel, p[0], p[1], p[2]));
    }
  return true;
}

// Holds a full copy of the pixels, because the renderer goes on changing the work image. The step
// is the counter value after the call.
struct Shot {
  unsigned step;
  std::vector<uint8_t> pixels;
};

}  // namespace

// The options come by value, so defaults can be filled in here. Width, height and strip are
// written only after all checks have passed.
bool DrawEffectStrip(StripOptions o, unsigned* width, unsigned* height, std::vector<uint8_t>* strip,
                     std::string* error) {
  if (o.effect < 0 || o.effect > 255) {
    if (error) *error = "effect code must be 0-255";
    return false;
  }
  if (o.ww < 0) o.ww = static_cast<int>(o.frameW);
  if (o.wh < 0) o.wh = static_cast<int>(o.frameH);
  // The renderer reads the display's step rate and flags; the sizes are the frame's.
  static CR7Display display;
  display.displayHeight = static_cast<int>(o.frameH);
  display.displayWidth = static_cast<int>(o.frameW);
  display.frameEffectActive = 0;
  display.temperatureField = 0;
  CRender render(&display);
  CEffect::SeedRandom(o.seed);
  CEffect::ForgetTwinkleStep();

  const unsigned W = o.frameW, H = o.frameH, D = o.depth;
  Picture shown(D, W, H), work(D, W, H), incoming(D, W, H), layer(D, W, H);
    if (o.oldFile.empty()) BuiltInPicture(render, shown, false);
  else if (!LoadPicture(o.oldFile, shown, error)) {
    if (error) *error = o.oldFile + ": " + *error;
    return false;
  }
  if (o.newFile.empty()) BuiltInPicture(render, incoming, true);
  else if (!LoadPicture(o.newFile, incoming, error)) {
    if (error) *error = o.newFile + ": " + *error;
    return false;
  }
  // The effect starts from the old picture. Both buffers have the same size, so the copy fits the
  // one that work.image.pixels points at.
  work.memory = shown.memory;
  render.PatBltIt(&layer.image, 0, 0, W, H, 0x0FFFFFFF);

  const unsigned char code = static_cast<unsigned char>(o.effect);
  // In phase 3 these three codes are followed by distance instead of progress, get the incoming
  // image as their picture, and may end by themselves. In other phases they run like the rest.
  const bool travel = code >= 64 && code <= 66 && o.phase == 3;
  CImage* picture = travel ? &incoming.image : nullptr;
  CWindowState state;
  std::vector<Shot> shots;
  shots.push_back({0, work.memory});
  const int speed = static_cast<int>(120 * o.advance);
  // Other effects in phase 3 are not ended by the renderer's result, so the number of calls bounds
  // them: the given one, or the effect's step count if it is negative.
  const int holdCalls = o.calls >= 0 ? o.calls
                                     : static_cast<int>(render.GetEffectSteps(code, static_cast<unsigned>(o.wh),
                                                                              static_cast<unsigned>(o.ww)));
  // The upper limit ends the loop even if the effect does not report that it is done, for example
  // when the speed is 0 and nothing advances.
  for (int call = 0; call < 100000; ++call) {
    if (o.phase == 3 && !travel && call >= holdCalls) break;
    if (travel && o.calls >= 0 && call >= o.calls) break;
    const uint32_t before = travel ? state.distance : state.progress;
    const int done = render.RenderEffect(static_cast<short>(o.wx), static_cast<short>(o.wy),
                                         static_cast<unsigned short>(o.ww), static_cast<unsigned short>(o.wh), code,
                                         speed, &state, static_cast<unsigned char>(o.phase), &shown.image,
                                         &work.image, &incoming.image, &layer.image, picture, true);
    const uint32_t now = travel ? state.distance : state.progress;
    // Several calls may pass before the counter moves, and those add no shot. The hold phase saves
    // every call, so step numbers can repeat there. Saving comes before the exit test, so the
    // final state is included.
    if (now != before || (o.phase == 3 && !travel)) shots.push_back({now, work.memory});
    if (done && (o.phase != 3 || travel)) break;
  }

  // The chosen frames: shot 0 is the old content.
  std::vector<const Shot*> chosen;
  if (o.steps.empty()) {
    // Pointers into shots are good from here on, since the vector no longer grows.
    for (const Shot& s : shots) chosen.push_back(&s);
  } else {
    size_t start = 0;
    // For "first,12" start goes 0, 6, 9 and passes the length 8, which ends the loop. Empty items
    // are skipped.
    while (start <= o.steps.size()) {
      size_t comma = o.steps.find(',', start);
      if (comma == std::string::npos) comma = o.steps.size();
      const std::string item = o.steps.substr(start, comma - start);
      start = comma + 1;
      if (item.empty()) continue;
      const Shot* pick = nullptr;
      // With five shots "first" is index 1, "mid" 2 and "last" 4. The old content at index 0 is
      // taken by these words only when it is the sole shot.
      if (item == "first") pick = shots.size() > 1 ? &shots[1] : &shots[0];
      else if (item == "last") pick = &shots.back();
      else if (item == "mid") pick = &shots[shots.size() > 1 ? (shots.size()) / 2 : 0];
      else {
        unsigned n;
        if (!ParseUnsigned(item.c_str(), 0xFFFFFFFFul, &n)) {
    if (error) *error = "bad step: " + item;
    return false;
  }
        // There is no break, so among shots with the same step number the last one wins.
        for (const Shot& s : shots)
          if (s.step == n) pick = &s;
        if (!pick) {
    if (error) *error = "the effect never reaches step " + item;
    return false;
  }
      }
      chosen.push_back(pick);
    }
  }
  // A list of bare commas ends here; going on would make cols 0 and divide by it.
  if (chosen.empty()) {
    if (error) *error = "no step chosen";
    return false;
  }

  const unsigned gap = 2, S = o.scale;
  const unsigned cols = chosen.size() < o.columns ? static_cast<unsigned>(chosen.size()) : o.columns;
  // Rounds up: five shots in three columns need (5 + 2) / 3 = 2 rows. The column option must be at
  // least 1.
  const unsigned rows = static_cast<unsigned>((chosen.size() + cols - 1) / cols);
  const unsigned stripW = cols * W * S + (cols - 1) * gap;
  const unsigned stripH = rows * H * S + (rows - 1) * gap;
  // The grey fill stays visible in the gaps and in unused cells of the last row.
  strip->assign(static_cast<size_t>(stripW) * stripH * 3, 0x60);
  Picture view(D, W, H);
  for (size_t k = 0; k < chosen.size(); ++k) {
    view.memory = chosen[k]->pixels;
    // The assignment may have moved the buffer, so the pointer is taken anew for each tile.
    view.image.pixels = view.memory.data();
    // With three columns, W = 64 and S = 2, shot 4 falls in column 1 of row 1, so ox is 128 + 2 =
    // 130.
    const unsigned ox = static_cast<unsigned>(k % cols) * (W * S + gap);
    const unsigned oy = static_cast<unsigned>(k / cols) * (H * S + gap);
    for (unsigned y = 0; y < H; ++y)
      for (unsigned x = 0; x < W; ++x) {
        uint8_t rgb[3];
        ToRgb(D, GetPixel(view.image, x, y), rgb);
        // Each pixel becomes a block of S by S. The offset is computed in size_t, so a large strip
        // does not overflow 32 bits where size_t is wider.
        for (unsigned sy = 0; sy < S; ++sy)
          for (unsigned sx = 0; sx < S; ++sx)
            memcpy(&(*strip)[((static_cast<size_t>(oy + y * S + sy)) * stripW + ox + x * S + sx) * 3], rgb, 3);
      }
  }
  *width = stripW;
  *height = stripH;
  return true;
}
