// Effects that compute pixels: fade, gradients and rotations.  Every pixel
// they touch lies inside all the images they read and write.
//
// Built with floating-point contraction off: the rotations must give the same
// pixels wherever they are built.
#include <math.h>
#include <string.h>

#include <type_traits>

#include "display/CEffect.h"
#include "display/CImage.h"

namespace {

int Blend(int p, int n, int m, int q) { return p + ((n - p) * m) / q; }

// One pixel of P and N blended into O (pixel size by depth).
void BlendPixel(unsigned depth, const uint8_t* p, const uint8_t* n, uint8_t* o, int m, int q, bool fade) {
  switch (depth) {
    case 24:
      for (int i = 0; i < 3; ++i) o[i] = static_cast<uint8_t>(Blend(p[i], n[i], m, q));
      break;
    case 15: {
      const unsigned pv = p[0] | (p[1] << 8);
      const unsigned nv = n[0] | (n[1] << 8);
      unsigned r = 0;
      for (int sh = 0; sh < 15; sh += 5) {
        const int c = Blend((pv >> sh) & 31, (nv >> sh) & 31, m, q);
        r |= (static_cast<unsigned>(c) & 31u) << sh;
      }
      o[0] = static_cast<uint8_t>(r);
      o[1] = static_cast<uint8_t>(r >> 8);
      break;
    }
    case 8: {
      const int ph = p[0] >> 4, pl = p[0] & 15, nh = n[0] >> 4, nl = n[0] & 15;
      int hi, lo;
      if (fade) {
        hi = ph + ((nh - ph) / 2) / q;
        lo = pl + ((nl - pl) / 2) / q;
      } else {
        hi = Blend(ph, nh, m, q);
        lo = Blend(pl, nl, m, q);
      }
      o[0] = static_cast<uint8_t>((hi << 4) | (lo & 15));
      break;
    }
    default:  // 6
      if (fade)
        o[0] = static_cast<uint8_t>(Blend(p[0] & 0x3F, n[0] & 0x3F, 2, q) & 0x3F);
      else
        o[0] = static_cast<uint8_t>(Blend(p[0], n[0], m, q));
      break;
  }
}

// True when every image is of a depth whose pixels take `bytes` bytes.  The
// pixel size follows from the depth, whatever an image's own byte count says
// (a picture with an alpha channel says 4 and holds 3-byte pixels).
bool PixelsOf(unsigned bytes, const CImage* a, const CImage* b, const CImage* c) {
  return CEffect::DepthBytes(a->bitsPerPixel) == bytes && CEffect::DepthBytes(b->bitsPerPixel) == bytes &&
         CEffect::DepthBytes(c->bitsPerPixel) == bytes;
}

// Bytes of an image's pixels at its depth's pixel size.
size_t DepthByteSize(const CImage* im) {
  return static_cast<size_t>(im->width) * im->height * CEffect::DepthBytes(im->bitsPerPixel);
}

// True when (c, r) is a pixel of the image.
bool Holds(const CImage* im, int c, int r) { return c >= 0 && r >= 0 && c < im->width && r < im->height; }

// A rotation's rectangle, pivot, angle and images.
struct RotationFrame {
  int x, y, h, w, px, py;
  float sn, cs;
  CImage *O, *N, *keep;
};

// The pixel of column c of a row whose terms truncate(ry * sin) and
// truncate(ry * cos) are ys and yc (as floats) comes from column px +
// ColumnTurn(RotationX(c, px), cs, ys) and row py + RowTurn(RotationX(c, px),
// sn, yc) of N.  Wherever a source is computed it is computed by these
// operations, in this order and in single precision (SourceOffsets does them
// on four columns at once).  Along a row both are monotone in c: each
// operation (the int to float conversion, the product with a fixed factor,
// the sum with a fixed term, the truncation) keeps or reverses the order of
// its argument.
inline float RotationX(int c, int px) { return static_cast<float>(c - px - 1); }
inline int ColumnTurn(float rx, float cs, float ys) { return static_cast<int>(rx * cs + ys); }
inline int RowTurn(float rx, float sn, float yc) { return static_cast<int>(-rx * sn + yc); }

// One row of a rotation: its terms and where its sources lie in N.
struct RotationRow {
  int px;
  float sn, cs, ys, yc;
  unsigned base;    // byte offset in N of (px, py)
  unsigned stride;  // bytes of a row of N
};

// The byte offsets in N of the sources of columns a, a + 1, .. a + count - 1
// of the row (count rounded up to a multiple of four): base + turned row *
// stride + turned column * kBytes, in unsigned arithmetic (exact modulo 2^32,
// and harmless for the columns past the end).
template <unsigned kBytes>
void SourceOffsets(const RotationRow& t, int a, int count, uint32_t* at) {
  typedef float Float4 __attribute__((vector_size(16)));
  typedef int Int4 __attribute__((vector_size(16)));
  typedef unsigned Unsigned4 __attribute__((vector_size(16)));
  const float sn = t.sn, cs = t.cs, ys = t.ys, yc = t.yc;
  const unsigned base = t.base, stride = t.stride;
  Int4 c = Int4{a, a + 1, a + 2, a + 3} - (t.px + 1);
  for (int i = 0; i < count; i += 4, c += 4) {
    const Float4 rx = __builtin_convertvector(c, Float4);
    const Int4 tc = __builtin_convertvector(rx * cs + ys, Int4);
    const Int4 tr = __builtin_convertvector(-rx * sn + yc, Int4);
    const Unsigned4 off = base + (Unsigned4)tr * stride + (Unsigned4)tc * kBytes;
    memcpy(at + i, &off, sizeof off);
  }
}

// Narrows the columns [from, to) to those where `source`, monotone in the
// column, lies in [lo, hi).
template <class Source>
void NarrowToSources(const Source& source, int lo, int hi, int& from, int& to) {
  if (from >= to) return;
  // The first column of [a, b) where `reached` holds (it holds from some
  // column to the end).
  auto first = [](int a, int b, const auto& reached) {
    while (a < b) {
      const int m = a + (b - a) / 2;
      if (reached(m)) b = m;
      else a = m + 1;
    }
    return a;
  };
  int a, b;
  if (source(from) <= source(to - 1)) {
    a = first(from, to, [&](int c) { return source(c) >= lo; });
    b = first(a, to, [&](int c) { return source(c) >= hi; });
  } else {
    a = first(from, to, [&](int c) { return source(c) < hi; });
    b = first(a, to, [&](int c) { return source(c) < lo; });
  }
  from = a;
  to = b;
}

// Copies the pixels of kBytes bytes at offsets at[0 .. n - 1] of `from` to
// consecutive pixels of `to`.  With kWide, 3-byte pixels move as four bytes
// but the last: each byte read past a pixel must lie inside `from`, and each
// byte written past one is written again by the next.
template <unsigned kBytes, bool kWide>
void CopySources(uint8_t* to, const uint8_t* from, const uint32_t* at, int n) {
  auto one = [&](uint8_t* o, uint32_t off, auto wide) {
    if (kBytes == 3 && decltype(wide)::value) {
      uint32_t v;
      memcpy(&v, from + off, 4);
      memcpy(o, &v, 4);
    } else {
      memcpy(o, from + off, kBytes);
    }
  };
  using Wide = std::integral_constant<bool, kWide>;
  int i = 0;
  for (; i + 4 < n; i += 4, to += 4 * kBytes) {
    one(to, at[i], Wide());
    one(to + kBytes, at[i + 1], Wide());
    one(to + 2 * kBytes, at[i + 2], Wide());
    one(to + 3 * kBytes, at[i + 3], Wide());
  }
  for (; i + 1 < n; ++i, to += kBytes) one(to, at[i], Wide());
  if (i < n) one(to, at[i], std::false_type());
}

// Each pixel of the rectangle from where the rotation carries it in N, or
// else from `keep` (pixels of kBytes bytes).  Along a row the sources inside
// N form one run of columns (the sources are monotone); the run is found by
// bisection and the columns before and after it are copied from `keep` as
// spans.  The run's sources are computed a block at a time, then copied.
template <unsigned kBytes>
void RotateRows(const RotationFrame& f) {
  const int x = f.x, y = f.y, h = f.h, w = f.w, px = f.px, py = f.py;
  const float sn = f.sn, cs = f.cs;
  CImage *O = f.O, *N = f.N, *keep = f.keep;
  // The rectangle's parts inside O, inside N and inside keep.
  auto lo = [](int a, int b) { return a > b ? a : b; };
  auto hi = [](int a, int b) { return a < b ? a : b; };
  const int c0 = lo(x, 0), c1 = hi(x + w, O->width), r0 = lo(y, 0), r1 = hi(y + h, O->height);
  const int nc0 = lo(x, 0), nc1 = hi(x + w, N->width), nr0 = lo(y, 0), nr1 = hi(y + h, N->height);
  const int kc1 = hi(c1, keep->width);
  // N's last pixel can be a source (it has no byte after it to read).
  const bool lastPixel = nc1 == N->width && nr1 == N->height;
  const unsigned stride = static_cast<unsigned>(N->width) * kBytes;
  RotationRow t{px, sn, cs, 0, 0, static_cast<unsigned>(py) * stride + static_cast<unsigned>(px) * kBytes, stride};
  enum { kBlock = 256 };  // a multiple of four
  uint32_t at[kBlock];    // byte offsets in N of a block's sources
  for (int r = r0; r < r1; ++r) {
    const float ry = static_cast<float>(r - py - 1);
    t.ys = static_cast<float>(static_cast<int>(ry * sn));
    t.yc = static_cast<float>(static_cast<int>(ry * cs));
    auto column = [&](int c) { return px + ColumnTurn(RotationX(c, px), cs, t.ys); };
    auto row = [&](int c) { return py + RowTurn(RotationX(c, px), sn, t.yc); };
    uint8_t* const out = CEffect::PixelAddress(O, c0, r);
    int from = c0, to = c1;
    NarrowToSources(column, nc0, nc1, from, to);
    NarrowToSources(row, nr0, nr1, from, to);
    if (from >= to) from = to = c1;
    if (r < keep->height) {
      const uint8_t* const kept = CEffect::PixelAddress(keep, 0, r);
      const int before = hi(from, kc1), after = to;
      if (before > c0) memcpy(out, kept + c0 * kBytes, static_cast<size_t>(before - c0) * kBytes);
      if (kc1 > after)
        memcpy(out + (after - c0) * kBytes, kept + after * kBytes, static_cast<size_t>(kc1 - after) * kBytes);
    }
    // The columns [la, lb) whose source is N's last pixel move it narrow (the
    // run's sources reach N's last row and column at its ends, if at all).
    int la = to, lb = to;
    if (kBytes == 3 && lastPixel && from < to && lo(row(from), row(to - 1)) == N->height - 1 &&
        lo(column(from), column(to - 1)) == N->width - 1) {
      la = from;
      NarrowToSources(row, N->height - 1, N->height, la, lb);
      NarrowToSources(column, N->width - 1, N->width, la, lb);
      if (la >= lb) la = lb = to;
    }
    auto copyRun = [&](int a, int b, auto wide) {
      for (; a < b; a += kBlock) {
        const int n = hi(kBlock, b - a);
        SourceOffsets<kBytes>(t, a, n, at);
        CopySources<kBytes, decltype(wide)::value>(out + (a - c0) * kBytes, N->pixels, at, n);
      }
    };
    copyRun(from, la, std::true_type());
    copyRun(la, lb, std::false_type());
    copyRun(lb, to, std::true_type());
  }
}

}  // namespace

// The 24-bit fade moves every byte alike: p + (n - p) * m / q, rounded
// toward zero and kept modulo 256.  For a difference of size x that is
// x * (m / q) + x * (m % q) / q, and for x < 256 the last part is the high
// half of the product x * ceil(65536 * (m % q) / q): the rounded-up factor
// adds less than 255 / 65536 < 1 / q (q is at most 63), too little to carry
// x * (m % q) / q, a whole number plus at most (q - 1) / q, past the next
// whole number.  `times` is m / q, `part` that rounded-up factor.
template <bool kTimes>
static inline uint8_t FadeByte(uint8_t p, uint8_t n, uint16_t times, uint16_t part) {
  const uint8_t lo = p < n ? p : n;
  const uint8_t x = static_cast<uint8_t>((p < n ? n : p) - lo);
  uint8_t t = static_cast<uint8_t>((static_cast<uint32_t>(x) * part) >> 16);
  if (kTimes) t = static_cast<uint8_t>(t + x * times);
  const uint8_t down = lo == p ? 0 : 0xFF;  // n < p: the step is taken off
  return static_cast<uint8_t>(p + ((t ^ down) - down));
}

// Fixed blocks of bytes, which the compiler turns into vector code.  Kept
// out of line: inlined, the factors lose their 16-bit type and the
// products are no longer taken as high halves.
static const int kFadeBlock = 64;

template <bool kTimes>
__attribute__((noinline)) static void FadeBlocks(const uint8_t* __restrict pp, const uint8_t* __restrict np,
                                                 uint8_t* __restrict op, size_t blocks, uint16_t times, uint16_t part) {
  for (size_t b = 0; b < blocks; ++b, pp += kFadeBlock, np += kFadeBlock, op += kFadeBlock)
    for (int i = 0; i < kFadeBlock; ++i) op[i] = FadeByte<kTimes>(pp[i], np[i], times, part);
}

void CEffect::Fade(int x, int y, int h, int w, unsigned step, unsigned a, CImage* P, CImage* O, CImage* N) {
  const unsigned depth = P->bitsPerPixel;
  if (depth != 24 && depth != 15 && depth != 8 && depth != 6) {
    Change(x, y, h, w, O, N);
    return;
  }
  const int s = static_cast<int>(step & 0xFFFF);
  const int q = depth == 24 ? (127 - s) / 2 : (31 - s) / 2;
  const unsigned bpp = DepthBytes(depth);
  if (!PixelsOf(bpp, P, O, N)) return;
  // The whole frame, as far as all three images hold it.
  size_t bytes = DepthByteSize(P);
  if (DepthByteSize(O) < bytes) bytes = DepthByteSize(O);
  if (DepthByteSize(N) < bytes) bytes = DepthByteSize(N);
  if (s & 1) {
    memcpy(O->pixels, P->pixels, bytes);
  } else if (q <= 0) {
    memcpy(O->pixels, N->pixels, bytes);
  } else if (depth == 24) {
    // Whole pixels only: blocks, then the bytes after the last block.
    const unsigned m = a & 0xFFFF;
    const uint16_t times = static_cast<uint16_t>(m / q);
    const uint16_t part = static_cast<uint16_t>((65536u * (m % q) + static_cast<unsigned>(q) - 1) / q);
    const uint8_t* pp = P->pixels;
    const uint8_t* np = N->pixels;
    uint8_t* op = O->pixels;
    const size_t whole = bytes - bytes % 3;
    const size_t blocks = whole / kFadeBlock;
    if (times)
      FadeBlocks<true>(pp, np, op, blocks, times, part);
    else
      FadeBlocks<false>(pp, np, op, blocks, times, part);
    for (size_t i = blocks * kFadeBlock; i < whole; ++i) op[i] = FadeByte<true>(pp[i], np[i], times, part);
  } else {
    for (size_t i = 0; i + bpp <= bytes; i += bpp)
      BlendPixel(depth, P->pixels + i, N->pixels + i, O->pixels + i, static_cast<int>(a & 0xFFFF), q, true);
  }
}

void CEffect::GradientTransition(int direction, int x, int y, int h, int w, unsigned step, unsigned a, CImage* P,
                                 CImage* O, CImage* N) {
  const unsigned depth = P->bitsPerPixel;
  if (depth < 6) {
    Change(x, y, h, w, O, N);
    return;
  }
  const int s = static_cast<int>(step & 0xFFFF);
  const int L = direction < 2 ? P->height : P->width;
  const int q = (L - s) / 2;
  if (q < 1) {
    Change(x, y, h, w, O, N);
    return;
  }
  if (depth != 24 && depth != 15 && depth != 8 && depth != 6) {
    Change(x, y, h, w, O, N);
    return;
  }
  int r0 = y, r1 = y + h, c0 = x, c1 = x + w;
  if (direction == 0 && y + h - s > y) r0 = y + h - s;
  if (direction == 1 && s <= h) r1 = y + s;
  if (direction == 2 && x + w - s > x) c0 = x + w - s;
  if (direction == 3 && s <= w) c1 = x + s;
  if (!PixelsOf(DepthBytes(depth), P, O, N)) return;
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) {
      if (!Holds(P, c, r) || !Holds(O, c, r) || !Holds(N, c, r)) continue;
      BlendPixel(depth, PixelAddress(P, c, r), PixelAddress(N, c, r), PixelAddress(O, c, r),
                 static_cast<int>(a & 0xFFFF), q, false);
    }
  }
}

void CEffect::Rotation(int type, int x, int y, int h, int w, unsigned s, CImage* P, CImage* O, CImage* N,
                       CImage* T) {
  const unsigned steps = type <= 2 ? 36 : 18;
  if (s == steps) {
    Change(x, y, h, w, O, N);
    return;
  }
  Copy(O, x, y, w, h, P, x, y);
  Rotate(x, y, h, w, s, P, O, N, type <= 2 ? T : nullptr, type);
}

void CEffect::Rotate(int x, int y, int h, int w, unsigned step, CImage* P, CImage* O, CImage* N, CImage* T,
                     int type) {
  const int s = static_cast<int>(step & 0xFFFF);
  int px, py, angle;
  switch (type) {
    case 1: px = x + w / 2; py = y + h / 2; angle = 5 * s + 175; break;
    case 2: px = x + w / 2; py = y + h / 2; angle = 180 - 5 * (s - 1); break;
    case 3: px = x; py = y + h; angle = 5 * s + 270; break;
    case 4: px = x; py = y + h; angle = -5 * s; break;
    case 5: px = x + w; py = y + h; angle = 90 - 5 * s; break;
    default: px = x + w; py = y + h; angle = 5 * s; break;
  }
  CImage* keep = T ? T : P;
  const unsigned bpp = DepthBytes(O->bitsPerPixel);
  if (bpp < 1 || !PixelsOf(bpp, O, N, keep)) return;
  const float theta = static_cast<float>(static_cast<double>(angle) * 3.141592 / 180.0);
  const float sn = static_cast<float>(sin(static_cast<double>(theta)));
  const float cs = static_cast<float>(cos(static_cast<double>(theta)));
  const RotationFrame f{x, y, h, w, px, py, sn, cs, O, N, keep};
  if (bpp == 1) RotateRows<1>(f);
  else if (bpp == 2) RotateRows<2>(f);
  else RotateRows<3>(f);
}
