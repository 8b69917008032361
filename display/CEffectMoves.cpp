// Effects that move straight edges across the window: scrolls, rolls, wands,
// unveils, venetians and splices.
#include "display/CDisplay.h"
#include "display/CEffect.h"
#include "display/CImage.h"

#include <string.h>

void CEffect::Scroll(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N) {
  switch (kind) {
    case 0:
      Copy(O, x, y, w - s, h, P, x + a, y);
      Copy(O, x + w - s, y, s, h, N, x, y);
      break;
    case 1:
      Copy(O, x + s, y, w - s, h, P, x + s - a, y);
      Copy(O, x, y, s, h, N, x + w - s, y);
      break;
    case 2:
      Copy(O, x, y, w, h - s, P, x, y + a);
      Copy(O, x, y + h - s, w, s, N, x, y);
      break;
    default:
      Copy(O, x, y + s, w, h - s, P, x, y + s - a);
      Copy(O, x, y, w, s, N, x, y + h - s);
      break;
  }
}

void CEffect::Roll(int kind, int x, int y, int h, int w, int s, CImage* P, CImage* O, CImage* N) {
  switch (kind) {
    case 0:
      Copy(O, x, y, w - s, h, P, x, y);
      Copy(O, x + w - s, y, s, h, N, x, y);
      break;
    case 1:
      Copy(O, x + s, y, w - s, h, P, x + s, y);
      Copy(O, x, y, s, h, N, x + w - s, y);
      break;
    case 2:
      Copy(O, x, y, w, h - s, P, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y);
      break;
    default:
      Copy(O, x, y + s, w, h - s, P, x, y + s);
      Copy(O, x, y, w, s, N, x, y + h - s);
      break;
  }
}

// Close and open draw the step before the middle as four steps further when
// the advance is 8.
static int CloseOpenStep(int h, int s, int a) { return (a == 8 && s == h / 2 - 1) ? s + 4 : s; }

void CEffect::Wand(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N) {
  const int w2 = w / 2;
  const int h2 = h / 2;
  if (kind >= 6) s = CloseOpenStep(h, s, a);
  switch (kind) {
    case 0:  // left
      Copy(O, x, y, w - s, h, P, x, y);
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      break;
    case 1:  // right
      Copy(O, x + s, y, w - s, h, P, x + s, y);
      Copy(O, x, y, s, h, N, x, y);
      break;
    case 2:  // up
      Copy(O, x, y, w, h - s, P, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      break;
    case 3:  // down
      Copy(O, x, y + s, w, h - s, P, x, y + s);
      Copy(O, x, y, w, s, N, x, y);
      break;
    case 4:  // in
      Copy(O, x + s, y, w - 2 * s, h, P, x + s, y);
      Copy(O, x, y, s, h, N, x, y);
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      break;
    case 5:  // out
      Copy(O, x + w2 + s, y, w2 - s, h, P, x + w2 + s, y);
      Copy(O, x, y, w2 - s, h, P, x, y);
      Copy(O, x + w2 - s, y, 2 * s, h, N, x + w2 - s, y);
      break;
    case 6:  // close
      Copy(O, x, y + s, w, h - 2 * s, P, x, y + s);
      Copy(O, x, y, w, s, N, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      break;
    default:  // open
      Copy(O, x, y, w, h2 - s, P, x, y);
      Copy(O, x, y + h2 + s, w, h2 - s, P, x, y + h2 + s);
      Copy(O, x, y + h2 - s, w, 2 * s, N, x, y + h2 - s);
      break;
  }
}

void CEffect::Unveil(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N) {
  const int w2 = w / 2;
  const int h2 = h / 2;
  if (kind >= 6) s = CloseOpenStep(h, s, a);
  switch (kind) {
    case 0:
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      Copy(O, x, y, w - s, h, P, x + a, y);
      break;
    case 1:
      Copy(O, x, y, s, h, N, x, y);
      Copy(O, x + s, y, w - s, h, P, x + s - a, y);
      break;
    case 2:
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      Copy(O, x, y, w, h - s, P, x, y + a);
      break;
    case 3:
      Copy(O, x, y, w, s, N, x, y);
      Copy(O, x, y + s, w, h - s, P, x, y + s - a);
      break;
    case 4:  // in
      Copy(O, x, y, s, h, N, x, y);
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      Copy(O, x + s, y, w2 - s, h, P, x + s - a, y);
      Copy(O, x + w2, y, w2 - s, h, P, x + w2 + a, y);
      break;
    case 5:  // out
      Copy(O, x + w2 - s, y, 2 * s, h, N, x + w2 - s, y);
      Copy(O, x, y, w2 - s, h, P, x + a, y);
      Copy(O, x + w2 + s, y, w2 - s, h, P, x + w2 + s - a, y);
      break;
    case 6:  // close
      Copy(O, x, y, w, s, N, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      Copy(O, x, y + s, w, h2 - s, P, x, y + s - a);
      Copy(O, x, y + h2, w, h2 - s, P, x, y + h2 + a);
      break;
    default:  // open
      Copy(O, x, y + h2 - s, w, 2 * s, N, x, y + h2 - s);
      Copy(O, x, y, w, h2 - s, P, x, y + a);
      Copy(O, x, y + h2 + s, w, h2 - s, P, x, y + h2 + s - a);
      break;
  }
}

namespace {

template <unsigned kBytes>
void Move(uint8_t* dst, const uint8_t* src) {
  memcpy(dst, src, kBytes);
}

// A copy of kWord to 2 kWord bytes: a word at its start and one at its end
// (`tail` bytes further).
template <unsigned kWord>
void CopyFew(uint8_t* dst, const uint8_t* src, unsigned tail) {
  Move<kWord>(dst, src);
  Move<kWord>(dst + tail, src + tail);
}

// `count` copies of `n` bytes (kWord to 2 kWord), each kStride bytes after
// the one before, four a turn.
template <unsigned kWord, unsigned kStride>
void CopyStrided(uint8_t* dst, const uint8_t* src, unsigned n, long count) {
  const unsigned tail = n - kWord;
  long i = 0;
  for (; i + 4 <= count; i += 4, dst += 4 * kStride, src += 4 * kStride) {
    CopyFew<kWord>(dst, src, tail);
    CopyFew<kWord>(dst + kStride, src + kStride, tail);
    CopyFew<kWord>(dst + 2 * kStride, src + 2 * kStride, tail);
    CopyFew<kWord>(dst + 3 * kStride, src + 3 * kStride, tail);
  }
  for (; i < count; ++i, dst += kStride, src += kStride) CopyFew<kWord>(dst, src, tail);
}

template <unsigned kStride>
void CopyStrided(uint8_t* dst, const uint8_t* src, unsigned n, long count) {
  if (n > 16) {
    for (long i = 0; i < count; ++i, dst += kStride, src += kStride) memcpy(dst, src, n);
  } else if (n >= 8) {
    CopyStrided<8, kStride>(dst, src, n, count);
  } else if (n >= 4) {
    CopyStrided<4, kStride>(dst, src, n, count);
  } else if (n >= 2) {
    CopyStrided<2, kStride>(dst, src, n, count);
  } else if (n == 1) {
    CopyStrided<1, kStride>(dst, src, n, count);
  }
}

// `count` copies of `n` bytes between different images, one in each slat of
// 8 pixels of `bytes` bytes.
void CopySlats(uint8_t* dst, const uint8_t* src, unsigned bytes, unsigned n, long count) {
  if (bytes == 1) CopyStrided<8>(dst, src, n, count);
  else if (bytes == 2) CopyStrided<16>(dst, src, n, count);
  else CopyStrided<24>(dst, src, n, count);
}

// Three distinct images of one size and a depth that the primitives draw,
// which copies between them move as they are.
bool SameFrames(const CImage* P, const CImage* O, const CImage* N) {
  return O->pixels && N->pixels && P->pixels && O->pixels != N->pixels && O->pixels != P->pixels &&
         CEffect::DepthBytes(O->bitsPerPixel) != 0 && N->bitsPerPixel == O->bitsPerPixel &&
         P->bitsPerPixel == O->bitsPerPixel && N->width == O->width && P->width == O->width &&
         N->height == O->height && P->height == O->height;
}

// The slats of columns of `VenetianLeft` (left) and `VenetianRight` that lie
// whole in the window and the images, drawn a row at a time over the window
// the caller filled or copied from P; the number of such slats (0 when the
// images are not three distinct ones of one size and depth, or the step is
// not 1 to 8).  Each slat shows s columns of N and 8 - s of what the caller
// drew: the smaller part is copied slat by slat, and when that is the old
// part (from P, not black), the new part is first copied for all slats at
// once, shifted across the row.
int VenetianSlats(bool left, int x, int y, int h, int w, int s, bool black, CImage* P, CImage* O, CImage* N) {
  if (s < 1 || s > 8 || !SameFrames(P, O, N)) return 0;
  const unsigned bytes = CEffect::DepthBytes(O->bitsPerPixel);
  // A slat at x0 is whole while its new part ends inside the window and
  // the image and its source inside the image.
  const long right = x + w < O->width ? x + w : O->width;
  const long reach = left ? 8 : s;       // the new part's end in the slat
  const long source = left ? s : 8;      // its source's end
  long slats = 0;
  if (right - x >= reach && O->width - x >= source)
    slats = ((right - x - reach) < (O->width - x - source) ? right - x - reach : O->width - x - source) / 8 + 1;
  const long bottom = y + h < O->height ? y + h : O->height;
  if (slats == 0 || bottom <= y) return static_cast<int>(slats);
  const long newAt = left ? 8 - s : 0, newFrom = left ? 0 : 8 - s;  // the new part in the slat, its source
  const long oldAt = left ? 0 : s;                                      // the old part
  const bool wholeRow = !black && s > 4;
  for (long r = y; r < bottom; ++r) {
    uint8_t* out = CEffect::PixelAddress(O, x, r);
    const uint8_t* in = CEffect::PixelAddress(N, x, r);
    if (!wholeRow) {
      CopySlats(out + newAt * bytes, in + newFrom * bytes, bytes, static_cast<unsigned>(s) * bytes, slats);
      continue;
    }
    // The new parts of all slats in one copy, which also covers the old
    // parts between them; then those old parts again from P.
    memcpy(out + newAt * bytes, in + newFrom * bytes, static_cast<size_t>(8 * (slats - 1) + s) * bytes);
    const uint8_t* old = CEffect::PixelAddress(P, x, r);
    const long first = left ? 1 : 0;  // the slats whose old part the copy covered
    CopySlats(out + (8 * first + oldAt) * bytes, old + (8 * first + oldAt) * bytes, bytes,
              static_cast<unsigned>(8 - s) * bytes, slats - 1);
  }
  return static_cast<int>(slats);
}

// True when the bands of a splice, which move the contents along a `length`
// of the window (its width or height), overwrite every pixel of the window,
// so that the copy of P that starts the step cannot show: three distinct
// images of one size and depth, the window inside them, and no band copy
// reaching outside its source (the step between the advance and the length).
bool SpliceCovers(int x, int y, int h, int w, int s, int a, int length, const CImage* P, const CImage* O,
                  const CImage* N) {
  return SameFrames(P, O, N) && static_cast<long>(x) + w <= O->width && static_cast<long>(y) + h <= O->height &&
         a >= 0 && a <= s && s <= length;
}

}  // namespace

// Slats of 8 pixels; the last slat is cut at the window's edge.
void CEffect::Venetian(int kind, int x, int y, int h, int w, int s, CImage* P, CImage* O, CImage* N) {
  const bool across = kind == 0 || kind == 1;  // left, right: slats of columns
  const bool black = across && m_pDisplay && m_pDisplay->temperatureField;
  if (black)
    Fill(O, x, y, w, h, kBlack);
  else
    Copy(O, x, y, w, h, P, x, y);
  const int size = across ? w : h;
  if (size <= 0) return;
  const int n = (size - 1) / 8 + 1;
  const int drawn = across ? VenetianSlats(kind == 0, x, y, h, w, s, black, P, O, N) : 0;
  for (int i = drawn; i < n; ++i) {
    switch (kind) {
      case 0: {  // left
        const int x0 = x + 8 * i;
        CopyCutSource(O, x0 + 8 - s, y, s, h, N, x0, y, x, y, w, h);
        break;
      }
      case 1: {  // right
        const int x0 = x + 8 * i;
        CopyCutSource(O, x0, y, s, h, N, x0 + 8 - s, y, x, y, w, h);
        break;
      }
      case 2: {  // up
        const int y0 = y + 8 * i;
        CopyCutSource(O, x, y0 + 8 - s, w, s, N, x, y0, x, y, w, h);
        break;
      }
      default: {  // down
        const int y0 = y + 8 * i;
        CopyCutSource(O, x, y0, w, s, N, x, y0 + 8 - s, x, y, w, h);
        break;
      }
    }
  }
}

void CEffect::SpliceHorizontal(bool wide, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O,
                               CImage* N) {
  if (!SpliceCovers(x, y, h, w, s, a, w, P, O, N)) Copy(O, x, y, w, h, P, x, y);
  int b = wide ? h / 4 : h / 8;
  if (b < 1) b = 1;
  for (int parity = 0; parity < 2; ++parity) {
    for (int start = y + parity * b; start < y + h; start += 2 * b) {
      const int bh = start + b <= y + h ? b : y + h - start;
      if (parity == 0) {
        Copy(O, x, start, s, bh, N, x + w - s, start);
        Copy(O, x + s, start, w - s, bh, P, x + s - a, start);
      } else {
        Copy(O, x + w - s, start, s, bh, N, x, start);
        Copy(O, x, start, w - s, bh, P, x + a, start);
      }
      if (bh < b) break;
    }
  }
}

void CEffect::SpliceVertical(bool wide, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O,
                             CImage* N) {
  if (!SpliceCovers(x, y, h, w, s, a, h, P, O, N)) Copy(O, x, y, w, h, P, x, y);
  int b = wide ? w / 8 : w / 16;
  if (b < 1) b = 1;
  for (int parity = 0; parity < 2; ++parity) {
    for (int start = x + parity * b; start < x + w; start += 2 * b) {
      const int bw = start + b < x + w ? b : x + w - start;
      if (parity == 0) {
        Copy(O, start, y, bw, s, N, start, y + h - s);
        Copy(O, start, y + s, bw, h - s, P, start, y + s - a);
      } else {
        Copy(O, start, y + h - s, bw, s, N, start, y);
        Copy(O, start, y, bw, h - s, P, start, y + a);
      }
      if (start + b >= x + w) break;
    }
  }
}
