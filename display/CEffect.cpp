/*
 * Draws single steps of the transitions between a window's old and new content. DoEffect picks the
 * effect by its code, and GetEffectSteps tells how many steps that code takes for a window's size.
 * The simple effects here go through Copy, Fill, CopyCutSource and Pattern, which check or cut
 * signed sizes before calling the three primitives a derived class supplies. The random state is
 * static, so all effect objects draw from one sequence.
 */
#include "display/CEffect.h"

#include "display/CImage.h"

uint32_t CEffect::s_randomState = 1;

CEffect::CEffect(CDisplay* display) : m_pDisplay(display) {}

CEffect::~CEffect() {}

void CEffect::SeedRandom(unsigned int seed) { s_randomState = seed; }

// The result is the pixel size used by PixelAddress; with 0 every position there would yield the
// image's first byte.
unsigned CEffect::DepthBytes(unsigned depth) {
  if ((depth >= 1 && depth <= 3) || depth == 6 || depth == 8) return 1;
  if (depth == 15) return 2;
  if (depth == 24) return 3;
  return 0;
}

// Rows follow each other without padding: in an image 64 wide at depth 24, pixel (2, 1) starts at
// byte (64 + 2) * 3 = 198. Nothing is checked here, so the caller must keep x and y inside the
// image.
uint8_t* CEffect::PixelAddress(const CImage* image, long x, long y) {
  return image->pixels +
         (static_cast<size_t>(y) * image->width + static_cast<size_t>(x)) * DepthBytes(image->bitsPerPixel);
}

int CEffect::Random() {
  // The product wraps at 32 bits, which unsigned arithmetic allows. From state 1 the new state is
  // 1103527590, and dividing by 65536 gives 16838; the division drops the low bits, which repeat
  // after short periods in such a generator.
  s_randomState = s_randomState * 1103515245u + 12345u;
  return static_cast<int>((s_randomState / 65536u) % 32768u);
}

namespace {

// Step kind of every code; 255: no kind (one step).
const uint8_t kStepKinds[CEffect::kEffectCodes] = {
    255, 255, 10, 0,  0,  0,  0,  2,  2,  1,  1,  2,  2,  1,  1,  2,  2,  1,  1,  4,  4,
    3,   3,   2,  2,  1,  1,  4,  4,  3,  3,  5,  5,  5,  5,  5,  5,  6,  6,  6,  6,  1,
    1,   7,   8,  10, 0,  10, 10, 0,  11, 11, 1,  12, 2,  2,  14, 14, 15, 15, 15, 15, 255,
    255, 255, 255, 255, 1, 2, 2,  16, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 255};

}  // namespace

unsigned int CEffect::GetEffectSteps(unsigned int code, unsigned int height, unsigned int width) {
  // Keeps the index inside the table of 82 entries.
  if (code >= kEffectCodes) code = 0;
  const unsigned h = height;
  const unsigned w = width;
  // Sizes that do not divide evenly are rounded up: code 19 over a width of 65 takes 33 steps,
  // code 31 takes 72 / 8 = 9. A height or width of 0 can give 0 steps.
  switch (kStepKinds[code]) {
    case 0: return 8;
    case 1: return h;
    case 2: return w;
    case 3: return (h + 1) / 2;
    case 4: return (w + 1) / 2;
    case 5: return (w + 7) / 8;
    case 6: return (h + w + 7) / 8;
    // Rounded up to an even number, so 7 rows give 8 steps, and cut to 16 bits.
    case 7: return ((h + 1) & ~1u) & 0xFFFFu;
    case 8: return 24;
    case 10: return 16;
    case 11: return (h + w) / 2;
    case 12: return 128;
    case 13: return 4;
    case 14: return 36;
    case 15: return 18;
    case 16: return h + w;
    // Kind 255 ends here, for codes that are done in one step.
    default: return 1;
  }
}

int CEffect::IsSlowEffect(unsigned char code) {
  return (code >= 2 && code <= 6) || (code >= 31 && code <= 40) || (code >= 43 && code <= 49) ||
                 (code >= 72 && code <= 80)
             ? 1
             : 0;
}

void CEffect::DoEffect(unsigned int code, unsigned int ux, unsigned int uy, unsigned int height,
                       unsigned int width, unsigned int step, unsigned int advance, CImage* P, CImage* O,
                       CImage* N, CImage* T) {
  // The spare image is not tested; it is passed on for code 43 and codes 56 to 61, and the other
  // codes do without it.
  if (!P || !O || !N) return;
  // Window sizes come from 16-bit fields; positions past the images are cut
  // by the primitives.
  const int x = static_cast<int>(ux & 0xFFFF);
  // After the mask each value fits a signed int without turning negative, so effects can subtract
  // from it freely.
  const int y = static_cast<int>(uy & 0xFFFF);
  const int h = static_cast<int>(height & 0xFFFF);
  const int w = static_cast<int>(width & 0xFFFF);
  // Some effects get this signed, cut step, others the unsigned step as it came in; the type of
  // the parameter in each effect decides.
  const int s = static_cast<int>(step & 0xFFFFFF);
  const int a = static_cast<int>(advance & 0xFFFF);
  switch (code) {
    case 1: Blank(x, y, h, w, O); break;
    case 2: Coalesce(x, y, h, w, step, O, N); break;
    case 3: Venetian(0, x, y, h, w, s, P, O, N); break;
    case 4: Venetian(1, x, y, h, w, s, P, O, N); break;
    case 5: Venetian(2, x, y, h, w, s, P, O, N); break;
    case 6: Venetian(3, x, y, h, w, s, P, O, N); break;
    // Within a family the first code is taken off to get the kind: code 9 is roll kind 2, upwards.
    case 7: case 8: case 9: case 10: Roll(code - 7, x, y, h, w, s, P, O, N); break;
    case 11: case 12: case 13: case 14: Scroll(code - 11, x, y, h, w, s, a, P, O, N); break;
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
      Wand(code - 15, x, y, h, w, s, a, P, O, N);
      break;
    case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30:
      Unveil(code - 23, x, y, h, w, s, a, P, O, N);
      break;
    case 31: case 32: case 33: case 34: case 35: case 36: Zoom(code - 31, x, y, h, w, step, P, O, N); break;
    // The corners do not follow the codes: 37 to 40 mean corners 2, 3, 0 and 1.
    case 37: PageTurn(2, x, y, h, w, step, advance, P, O, N); break;
    case 38: PageTurn(3, x, y, h, w, step, advance, P, O, N); break;
    case 39: PageTurn(0, x, y, h, w, step, advance, P, O, N); break;
    case 40: PageTurn(1, x, y, h, w, step, advance, P, O, N); break;
    case 41: SpliceVertical(false, x, y, h, w, s, a, P, O, N); break;
    case 42: SpliceVertical(true, x, y, h, w, s, a, P, O, N); break;
    case 43: SlotMachine(x, y, h, w, step, advance, P, O, N, T); break;
    case 44: Radar(x, y, h, w, step, P, O, N); break;
    case 45: case 46: case 47: case 48: case 49: Kaleidoscope(code, x, y, h, w, step, O, N); break;
    case 50: WandDiamond(true, x, y, h, w, step, advance, P, O, N); break;
    case 51: WandDiamond(false, x, y, h, w, step, advance, P, O, N); break;
    case 52: GradientTransition(0, x, y, h, w, step, advance, P, O, N); break;
    case 53: Fade(x, y, h, w, step, advance, P, O, N); break;
    case 54: SpliceHorizontal(false, x, y, h, w, s, a, P, O, N); break;
    case 55: SpliceHorizontal(true, x, y, h, w, s, a, P, O, N); break;
    case 56: Rotation(1, x, y, h, w, step, P, O, N, T); break;
    case 57: Rotation(2, x, y, h, w, step, P, O, N, T); break;
    case 58: Rotation(3, x, y, h, w, step, P, O, N, T); break;
    case 59: Rotation(4, x, y, h, w, step, P, O, N, T); break;
    // Codes 60 and 61 take types 6 and 5, against the run of the codes before them.
    case 60: Rotation(6, x, y, h, w, step, P, O, N, T); break;
    case 61: Rotation(5, x, y, h, w, step, P, O, N, T); break;
    case 67: GradientTransition(1, x, y, h, w, step, advance, P, O, N); break;
    case 68: GradientTransition(2, x, y, h, w, step, advance, P, O, N); break;
    case 69: GradientTransition(3, x, y, h, w, step, advance, P, O, N); break;
    case 70: Wave(x, y, h, w, step, O, N); break;
    case 72: Twinkle(x, y, h, w, step, O, N); break;
    case 73: Flash(x, y, h, w, step, O, N, kBlack); break;
    case 74: Flash(x, y, h, w, step, O, N, kFullOn); break;
    case 75:
      // Inverting changes what is already in the work image, so the new content is put there
      // first; otherwise an odd step would invert the result of the step before.
      Change(x, y, h, w, O, N);
      Flash(x, y, h, w, step, O, N, kInvert);
      break;
    case 76: Bijou(true, false, x, y, h, w, step, O, N); break;
    case 77: Bijou(false, false, x, y, h, w, step, O, N); break;
    case 78: Bijou(true, true, x, y, h, w, step, O, N); break;
    case 79: Bijou(false, true, x, y, h, w, step, O, N); break;
    case 80: Quake(x, y, h, w, step, O, N); break;
    // Codes 0, 62 to 66, 71 and those above 80 show the new content at once.
    default: Change(x, y, h, w, O, N); break;
  }
}

void CEffect::Copy(CImage* dst, int x, int y, int w, int h, CImage* src, int sx, int sy) {
  // The renderer moves the copy where the source position is negative.
  if (!dst || !src || w <= 0 || h <= 0) return;
  // The sizes were tested before the casts because a width of -1 would turn into a huge unsigned
  // one.
  BitBltIt(dst, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), src, sx, sy, 0, 0);
}

void CEffect::Fill(CImage* dst, int x, int y, int w, int h, unsigned long color) {
  if (!dst || w <= 0 || h <= 0) return;
  PatBltIt(dst, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), color);
}

void CEffect::CopyCutSource(CImage* dst, int x, int y, int w, int h, CImage* src, int sx, int sy, int cx, int cy,
                            int cw, int ch) {
  // The far edges are taken before x and y move, or the cut would push them outwards. Copying 20
  // columns from x 0 into a cut at 8, 8 wide, gives x 8, source 8 further on and 8 columns.
  int x1 = x + w;
  int y1 = y + h;
  if (x < cx) {
    sx += cx - x;
    x = cx;
  }
  if (y < cy) {
    sy += cy - y;
    y = cy;
  }
  if (x1 > cx + cw) x1 = cx + cw;
  if (y1 > cy + ch) y1 = cy + ch;
  // A rectangle wholly outside the cut ends with a size of 0 or less, which Copy ignores.
  Copy(dst, x, y, x1 - x, y1 - y, src, sx, sy);
}

// Draws the incoming pixels selected by a small bit mask, each at its own position. The rows are
// copied because the mask image needs writable pixels; rowCount must not exceed 16, the size of
// that copy.
void CEffect::Pattern(int x, int y, int w, int h, CImage* output, CImage* incoming, const uint16_t* rows,
                      unsigned rowCount, unsigned widthField) {
  if (w <= 0 || h <= 0) return;
  uint16_t copy[16];
  for (unsigned i = 0; i < rowCount && i < 16; ++i) copy[i] = rows[i];
  CImage mask;
  mask.bitsPerPixel = 0;
  mask.bytesPerPixel = 2;
  mask.width = static_cast<uint16_t>(widthField);
  mask.height = static_cast<uint16_t>(rowCount);
  mask.pixels = reinterpret_cast<uint8_t*>(copy);
  MaskBltIt(output, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), incoming, x, y, &mask, 0, 0, 0);
}

void CEffect::Change(int x, int y, int h, int w, CImage* O, CImage* N) { Copy(O, x, y, w, h, N, x, y); }

void CEffect::Blank(int x, int y, int h, int w, CImage* O) { Fill(O, x, y, w, h, kBlack); }

void CEffect::Quake(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N) {
  Fill(O, x, y, w, h, kBlack);
  // The new content moves left and up by 0, 1 or 2 pixels in turn: step 5 gives 2. The black fill
  // before it shows as strips of that width at the right and bottom.
  const int f = static_cast<int>(s % 3);
  Copy(O, x, y, w - f, h - f, N, x + f, y + f);
}

void CEffect::Flash(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N, unsigned long color) {
  // Odd steps show the colour, even steps the new content.
  if (s & 1)
    Fill(O, x, y, w, h, color);
  else
    Copy(O, x, y, w, h, N, x, y);
}
