/*
 * Draws into images whose pixels lie row after row without padding: plain and keyed copies, fills,
 * masked copies and shifts. Each primitive cuts its rectangle to the image, takes the pixel size
 * from the colour depth and reaches the pixels through PixelAt. PatBltIt turns a colour value into
 * a pixel with ConvertColor, and the pixel, row and column setters, the shift's uncovered strip
 * and the background fill all go through it. The primitives return 1 whether or not they drew
 * anything.
 */
#include "display/CRender.h"

#include <string.h>

#include "display/CDisplay.h"
#include "display/CImage.h"
#include "display/CTextFormat.h"

namespace {

const uint32_t kBlackValue = 0x0FFFFFE0;
const uint32_t kWhiteValue = 0x0FFFFFE7;
const uint32_t kDefaultValue = 0x0FFFFFFF;
const uint32_t kInvertValue = 0x0FFFFFF7;

bool IsFlags(unsigned depth) { return depth >= 1 && depth <= 3; }

uint32_t ReadPixel(const uint8_t* p, unsigned bytes) {
  uint32_t v = p[0];
  if (bytes > 1) v |= static_cast<uint32_t>(p[1]) << 8;
  if (bytes > 2) v |= static_cast<uint32_t>(p[2]) << 16;
  return v;
}

void WritePixel(uint8_t* p, unsigned bytes, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  if (bytes > 1) p[1] = static_cast<uint8_t>(v >> 8);
  if (bytes > 2) p[2] = static_cast<uint8_t>(v >> 16);
}

// The key holds the first stored byte in its high half: key 0x2104 matches the bytes 0x21, 0x04,
// which read as a pixel are 0x0421. One-byte pixels ignore the key, and the third byte of a 24-bit
// pixel is not looked at.
bool Transparent(const uint8_t* p, unsigned bytes, unsigned short key) {
  if (bytes == 1) return p[0] == 0x85;
  if (bytes == 2) return ((p[0] << 8) | p[1]) == key;
  return ((p[0] << 8) | p[1]) == key;
}

// Finds the ends of runs of transparent pixels in rows: eight pixels at a
// time compared whole in machine words against the transparent pixel's
// bytes, the rest one by one.
class TransparentRuns {
 public:
  TransparentRuns(unsigned bytes, unsigned short key) : m_bytes(bytes), m_key(key) {
    // Eight pixels of bytes: the pattern, and which of its bytes count (the
    // third byte of a 24-bit pixel does not).
    uint8_t pattern[24], care[24];
    for (unsigned j = 0; j < 8 * bytes; ++j) {
      const unsigned b = j % bytes;
      // Must follow the byte order Transparent uses. For three bytes and key 0x2104 the pattern
      // repeats 21 04 04 and the care bytes FF FF 00, so the last byte never counts.
      pattern[j] = bytes == 1 ? 0x85 : static_cast<uint8_t>(b == 0 ? key >> 8 : key);
      care[j] = b < 2 ? 0xFF : 0;
    }
    memcpy(m_pattern, pattern, 8 * bytes);
    memcpy(m_care, care, 8 * bytes);
  }

  // The end of the run that starts at pixel `i` of the row (`w` at most).
  long End(const uint8_t* row, long i, long w) const {
    if (m_bytes == 1) return End<1>(row, i, w);
    if (m_bytes == 2) return End<2>(row, i, w);
    return End<3>(row, i, w);
  }

 private:
  static uint64_t Load(const uint8_t* p) {
    uint64_t v;
    // Copied rather than read through a cast pointer, because a row position need not be aligned
    // for a 64-bit word.
    memcpy(&v, p, sizeof v);
    return v;
  }

  template <unsigned kBytes>
  long End(const uint8_t* row, long i, long w) const {
    const uint64_t p0 = m_pattern[0], p1 = m_pattern[1], p2 = m_pattern[2];
    const uint64_t m0 = m_care[0], m1 = m_care[1], m2 = m_care[2];
    const uint8_t* at = row + i * kBytes;
    // Eight pixels fill exactly one, two or three words, and the bound keeps the reads inside the
    // row. A block holding any other pixel ends the loop, and the single steps below find the
    // exact place: with the first opaque pixel at 10, block 0-7 passes, block 8-15 differs, and
    // pixels 8 and 9 are stepped over.
    for (; i + 8 <= w; i += 8, at += 8 * kBytes) {
      uint64_t differ = (Load(at) ^ p0) & m0;
      if (kBytes > 1) differ |= (Load(at + 8) ^ p1) & m1;
      if (kBytes > 2) differ |= (Load(at + 16) ^ p2) & m2;
      if (differ) break;
    }
    while (i < w && Transparent(row + i * kBytes, kBytes, m_key)) ++i;
    return i;
  }

  unsigned m_bytes;
  unsigned short m_key;
  uint64_t m_pattern[3] = {}, m_care[3] = {};
};

// Copies the pixels 0 to end-1 of a row whose bits are set in the mask word
// (`columns` bits a repeat; pixel 0 at bit `bit`): the set bits are
// visited one by one, a repeat at a time.
template <unsigned kBytes>
void MaskRow(uint8_t* dst, const uint8_t* src, long end, uint32_t word, unsigned columns, unsigned bit) {
  // `bit` must be below `columns`, and `columns` below 32 for the shift. With 8 columns, word
  // 0x05, bit 6 and end 12, the first span covers pixels 0 and 1 and copies none, the next copies
  // pixels 2 and 4, and the last, cut to two pixels, copies pixel 10.
  word &= (1u << columns) - 1u;
  for (long i = 0; i < end;) {
    long span = static_cast<long>(columns - bit);
    uint32_t bits = word >> bit;
    if (span > end - i) {
      span = end - i;
      bits &= (1u << span) - 1u;
    }
    while (bits) {
      // The loop condition keeps zero away from __builtin_ctz, whose result is undefined for it.
      const long at = (i + __builtin_ctz(bits)) * kBytes;
      memcpy(dst + at, src + at, kBytes);
      // Clears the lowest set bit, so the loop runs once per copied pixel.
      bits &= bits - 1;
    }
    i += span;
    bit = 0;
  }
}

void MaskRow(uint8_t* dst, const uint8_t* src, unsigned bytes, long end, uint32_t word, unsigned columns,
             unsigned bit) {
  if (bytes == 1) MaskRow<1>(dst, src, end, word, columns, bit);
  else if (bytes == 2) MaskRow<2>(dst, src, end, word, columns, bit);
  else MaskRow<3>(dst, src, end, word, columns, bit);
}

// Converted value of a source pixel; false when the pair of depths draws nothing.
bool ConvertPixel(unsigned dd, unsigned sd, const uint8_t* src, uint32_t* out) {
  const uint32_t s = ReadPixel(src, CEffect::DepthBytes(sd));
  const bool red = s & 1, green = s & 2, blue = s & 4;
  if (IsFlags(dd)) {
    if (!IsFlags(sd)) return false;
    *out = s;
    return true;
  }
  switch (dd) {
    case 6:
      // Intensity comes from red alone. From depth 8 the red nibble lands in bits 2-5, so 0xF0
      // gives 60; from depth 15 the five red bits move to bits 1-5 and bit 15 becomes the lowest,
      // so 0xFC00 gives 63.
      if (IsFlags(sd)) *out = red ? 63 : 0;
      else if (sd == 8) *out = (s >> 2) & 0x3C;
      else if (sd == 15) *out = ((s >> 9) & 0x3E) | (s >> 15);
      else *out = src[0];
      return true;
    case 8:
      // Red goes to the high nibble and green to the low one; blue has no place here. Intensity 63
      // becomes 0xF0, pure red, and a depth 15 source loses the low bits of its red and green.
      if (IsFlags(sd)) *out = (red ? 0xF0u : 0u) | (green ? 0x0Fu : 0u);
      else if (sd == 6) *out = (s << 2) & 0xF0;
      else if (sd == 8) *out = s;
      else if (sd == 15) *out = ((s >> 7) & 0xF0) | ((s >> 6) & 0x0F);
      else return false;
      return true;
    case 15:
      // Intensity 63 becomes 0xFC00, its lowest bit kept in bit 15. A depth 8 pixel fills only the
      // upper four bits of each five-bit field, so 0xFF becomes 0x7BC0.
      if (IsFlags(sd)) *out = (red ? 0xFC00u : 0u) | (green ? 0x03E0u : 0u) | (blue ? 0x001Fu : 0u);
      else if (sd == 6) *out = ((s & 0x3E) << 9) | ((s & 1) << 15);
      else if (sd == 8) *out = ((s & 0xF0) << 7) | ((s & 0x0F) << 6);
      else if (sd == 15) *out = s;
      else return false;
      return true;
    case 24:
      if (sd != 24) return false;
      *out = s;
      return true;
    default:
      return false;
  }
}

bool SameFormat(unsigned a, unsigned b) { return a == b || (IsFlags(a) && IsFlags(b)); }

// Cuts (x, y, w, h) at the image's edges after the common rules.
void ClipCommon(const CImage* im, int& x, int& y, long& w, long& h) {
  // A negative start moves to 0 without shortening the size, so a caller that wants the hidden
  // part cut off does that first. A start beyond the edge leaves a size of 0 at most, hence the
  // callers' tests for w and h afterwards.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > im->width) x = im->width;
  if (y > im->height) y = im->height;
  if (x + w > im->width) w = im->width - x;
  if (y + h > im->height) h = im->height - y;
}

// The size of a pixel follows from the depth.  A picture decoded with an
// alpha channel says 4 bytes a pixel but holds 3-byte pixels of depth 24.
bool Usable(const CImage* im) { return im && im->pixels && CEffect::DepthBytes(im->bitsPerPixel) != 0; }

// Bytes a pixel of the image takes: its depth's; for a depth the primitives
// do not draw (only a fill meets one), its bytes per pixel.
unsigned PixelBytes(const CImage* im) {
  const unsigned bytes = CEffect::DepthBytes(im->bitsPerPixel);
  return bytes ? bytes : im->bytesPerPixel;
}

uint8_t* PixelAt(const CImage* im, unsigned bytes, long x, long y) {
  // The coordinates must already be clipped, as a negative one would turn into a huge size_t.
  return im->pixels + (static_cast<size_t>(y) * im->width + static_cast<size_t>(x)) * bytes;
}

}  // namespace

CRender::CRender(CDisplay* display) : CEffect(display) {}

CRender::~CRender() {}

uint32_t CRender::ConvertColor(unsigned depth, uint32_t v) {
  // The named values have 0 in their top four bits, so they are tested before the tag; otherwise
  // they would pass as plain pixels.
  if (v == kBlackValue) return 0;
  if (v == kWhiteValue) {
    switch (depth) {
      case 6: return 63;
      case 8: return 0xFF;
      case 15: return 0xFFFF;
      case 24: return 0xFFFFFF;
      default: return 7;
    }
  }
  // These are the pixels a copy with kTransparentKey leaves out: 0x0421 is stored as 0x21, 0x04.
  if (v == kDefaultValue) return (depth == 15 || depth == 24) ? 0x0421 : 0x85;
  const unsigned tag = v >> 28;
  const bool red = v & 1, green = v & 2, blue = v & 4;
  switch (depth) {
    case 6:
      switch (tag) {
        case 1: return (v >> 9) & 0xFE;
        case 2: return (v >> 2) & 0x3C;
        case 3: return v & 0xFF;
        case 4: case 5: case 6: return red ? 63 : 0;
        default: return v & 0xFF;
      }
    case 8:
      switch (tag) {
        // The masks also drop the tag: 0x10007FFF gives 0xF0 for red and 0x0F for green, together
        // 0xFF.
        case 1: return ((v >> 7) & 0xF0) | ((v >> 6) & 0x0F);
        case 2: return v & 0xFF;
        case 3: return (v & 0x3C) << 2;
        case 4: case 5: case 6: return (red ? 0xF0u : 0u) | (green ? 0x0Fu : 0u);
        default: return v & 0xFF;
      }
    case 15:
      switch (tag) {
        case 2: return ((v & 0xF0) << 7) | ((v & 0x0F) << 6);
        case 3: return (v << 9) & 0xFC00;
        case 4: case 5: case 6: return (red ? 0xFC00u : 0u) | (green ? 0x03E0u : 0u) | (blue ? 0x001Fu : 0u);
        // The tag stays in the result: 0x10007C00 comes back whole, and WritePixel stores only its
        // low two bytes, 0x7C00.
        default: return v;
      }
    case 24:
      switch (tag) {
        // Each nibble goes to the top of its colour byte, so 0xFF becomes 0xF0F000.
        case 2: return ((v & 0xF0) << 16) | ((v & 0x0F) << 12);
        case 3: return (v & 0x3F) << 18;
        case 4: case 5: case 6:
          return (red ? 0xFF0000u : 0u) | (green ? 0x00FF00u : 0u) | (blue ? 0x0000FFu : 0u);
        default: return v;
      }
    default:
      return v;
  }
}

void CRender::GetColorValue(unsigned char depth, CTextFormat* format) {
  if (!format) return;
  // Converting a format twice changes nothing more, since ConvertColor returns an already
  // converted value as it is.
  format->textColor = ConvertColor(depth, format->textColor);
  format->backgroundColor = ConvertColor(depth, format->backgroundColor);
  format->effectColor = ConvertColor(depth, format->effectColor);
}

int CRender::BitBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, CImage* src, int sx,
                      int sy, unsigned long mode, unsigned short key) {
  if (!Usable(dst) || !Usable(src)) return 1;
  long w = width, h = height;
  if (x < 0) {
    // Skips the source columns that would fall left of the image: x -3 with sx 0 becomes x 0 with
    // sx 3. The width is not reduced here.
    sx -= x;
    x = 0;
  }
  if (y < 0) {
    sy -= y;
    y = 0;
  }
  // A source position left of or above the source moves the copy instead of
  // being read.
  if (sx < 0) {
    // With sx -4, x 10 and width 20, the copy starts at x 14, is 16 wide and reads from source
    // column 0.
    x -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    y -= sy;
    h += sy;
    sy = 0;
  }
  ClipCommon(dst, x, y, w, h);
  if (sx >= src->width || sy >= src->height) return 1;
  if (sx + w > src->width) w = src->width - sx;
  if (sy + h > src->height) h = src->height - sy;
  if (w <= 0 || h <= 0) return 1;
  const unsigned dd = dst->bitsPerPixel, sd = src->bitsPerPixel;
  const unsigned db = PixelBytes(dst), sb = PixelBytes(src);
  // Only this mode value leaves transparent pixels out; with any other, `key` has no effect.
  const bool keyed = mode == kDefaultValue;
  if (SameFormat(dd, sd) && db == sb) {
    // Same pixel format: the bytes are copied as they are (a keyed copy
    // leaves the transparent pixels out).
    const TransparentRuns runs(sb, key);
    for (long j = 0; j < h; ++j) {
      uint8_t* dp = PixelAt(dst, db, x, y + j);
      const uint8_t* sp = PixelAt(src, sb, sx, sy + j);
      if (!keyed) {
        // memmove keeps a row whole when both images are the same and the columns overlap.
        memmove(dp, sp, static_cast<size_t>(w) * db);
        continue;
      }
      // Runs of pixels that are not transparent, copied whole.
      for (long i = 0; i < w;) {
        // For a row of two transparent pixels, two opaque, one transparent and one opaque, this
        // stops at pixel 2 and then at 5, giving copies of two pixels and one.
        i = runs.End(sp, i, w);
        if (i >= w) break;
        long end = i + 1;
        while (end < w && !Transparent(sp + end * sb, sb, key)) ++end;
        memmove(dp + i * db, sp + i * sb, static_cast<size_t>(end - i) * db);
        i = end;
      }
    }
    return 1;
  }
  for (long j = 0; j < h; ++j) {
    for (long i = 0; i < w; ++i) {
      const uint8_t* sp = PixelAt(src, sb, sx + i, sy + j);
      // Tested in the source's format, before conversion could change the key's bytes.
      if (keyed && Transparent(sp, sb, key)) continue;
      uint32_t v;
      if (dd == 6 && !IsFlags(sd) && sd != 8 && sd != 15) {
        // The source byte at the pixel's index.
        v = src->pixels[(static_cast<size_t>(sy + j) * src->width + sx + i)];
      } else if (!ConvertPixel(dd, sd, sp, &v)) {
        // Whether a conversion exists depends on the two depths alone, so this happens at the
        // first pixel converted, before anything is written.
        return 1;
      }
      WritePixel(PixelAt(dst, db, x + i, y + j), db, v);
    }
  }
  return 1;
}

int CRender::PatBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, unsigned long color) {
  if (!dst || !dst->pixels) return 1;
  const unsigned bytes = PixelBytes(dst);
  // WritePixel handles one to three bytes, so an image with any other pixel size is left alone.
  if (bytes < 1 || bytes > 3) return 1;
  long w = width, h = height;
  if (x < 0) {
    // The part left of the image is cut off here, because ClipCommon would only move the start: x
    // -3 with width 10 fills columns 0 to 6.
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  ClipCommon(dst, x, y, w, h);
  if (w <= 0 || h <= 0) return 1;
  // Handled before ConvertColor, which has no case for invert. Every byte is flipped, so inverting
  // the same rectangle twice restores it.
  if (color == kInvertValue) {
    for (long j = 0; j < h; ++j) {
      uint8_t* p = PixelAt(dst, bytes, x, y + j);
      for (long i = 0; i < w * static_cast<long>(bytes); ++i) p[i] = static_cast<uint8_t>(~p[i]);
    }
    return 1;
  }
  const uint32_t v = ConvertColor(dst->bitsPerPixel, static_cast<uint32_t>(color));
  // The first row pixel by pixel, the others copied from it.
  uint8_t* first = PixelAt(dst, bytes, x, y);
  for (long i = 0; i < w; ++i) WritePixel(first + i * bytes, bytes, v);
  for (long j = 1; j < h; ++j) memcpy(PixelAt(dst, bytes, x, y + j), first, static_cast<size_t>(w) * bytes);
  return 1;
}

int CRender::MaskBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, CImage* src, int, int sy,
                       CImage* mask, unsigned int, unsigned int, unsigned long) {
  if (!Usable(dst) || !Usable(src) || !mask || !mask->pixels || mask->height == 0) return 1;
  const unsigned bytes = PixelBytes(dst);
  // Pixels are copied without conversion, so both images need the same pixel size.
  if (PixelBytes(src) != bytes) return 1;
  long w = width, h = height;
  if (y < 0) sy -= y;
  ClipCommon(dst, x, y, w, h);
  if (w <= 0 || h <= 0) return 1;
  const uint16_t* rows = reinterpret_cast<const uint16_t*>(mask->pixels);
  // The mask holds one 16-bit word per row. A mask width of 2 uses all 16 bits as columns; any
  // other width uses the low 8.
  const unsigned columns = mask->width == 2 ? 16 : 8;
  for (long j = 0; j < h; ++j) {
    const long r = y + j;
    const long srow = sy + j;
    if (srow < 0) continue;
    if (srow >= src->height) break;
    uint16_t word;
    // The pattern is anchored to the image, not to the rectangle, in rows here and in columns
    // through x % columns below. Neighbouring rectangles therefore continue it without a seam.
    memcpy(&word, rows + (r % mask->height), sizeof word);
    // The source is read at the destination's column, so the row ends where the source does: x
    // 100, width 50 and a source 128 wide leave 28 pixels.
    const long end = x < src->width ? (w < src->width - x ? w : src->width - x) : 0;
    MaskRow(PixelAt(dst, bytes, x, r), PixelAt(src, bytes, x, srow), bytes, end, word, columns,
            static_cast<unsigned>(x % columns));
  }
  return 1;
}

int CRender::ShiftBltIt(CImage* image, int x, int y, unsigned int width, unsigned int height, unsigned int amount,
                        unsigned char direction) {
  if (!Usable(image)) return 1;
  long w = width, h = height;
  ClipCommon(image, x, y, w, h);
  if (w <= 0 || h <= 0 || amount == 0 || (direction != 2 && direction != 3)) return 1;
  // Nothing would be left to move, and w - amount below must stay above zero.
  if (amount >= static_cast<unsigned long>(w)) {
    PatBltIt(image, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), kDefaultValue);
    return 1;
  }
  const unsigned bytes = PixelBytes(image);
  const size_t moved = static_cast<size_t>(w - amount) * bytes;
  for (long j = 0; j < h; ++j) {
    uint8_t* row = PixelAt(image, bytes, x, y + j);
    // The old and new places overlap whenever the amount is less than half the width, so this has
    // to be memmove.
    if (direction == 2)
      memmove(row, row + amount * bytes, moved);
    else
      memmove(row + amount * bytes, row, moved);
  }
  // The strip lies on the side the pixels came from: x 10, width 32 and amount 4 towards the left
  // clear columns 38 to 41. A keyed copy later lets whatever is below show through it.
  if (direction == 2)
    PatBltIt(image, x + static_cast<int>(w - amount), y, amount, static_cast<unsigned>(h), kDefaultValue);
  else
    PatBltIt(image, x, y, amount, static_cast<unsigned>(h), kDefaultValue);
  return 1;
}

int CRender::RenderBackground(short x, short y, unsigned short width, unsigned short height, unsigned long color,
                              CImage* image, CImage* picture) {
  if (!image) return 0;
  // With either no-background value the image keeps its old pixels under the picture.
  if (color != kNoBackground1 && color != kNoBackground2) PatBltIt(image, x, y, width, height, color);
  // Mode 0 copies the picture whole, including any transparent pixels in it.
  if (picture) BitBltIt(image, x, y, width, height, picture, 0, 0, 0, kTransparentKey);
  return 1;
}

// A pixel outside the image is cut to nothing by PatBltIt, so callers need not check the position.
void CRender::SetPixel(CImage* image, int x, int y, unsigned long color) { PatBltIt(image, x, y, 1, 1, color); }

void CRender::SetRow(CImage* image, int row, unsigned long color) {
  if (image) PatBltIt(image, 0, row, image->width, 1, color);
}

void CRender::SetColumn(CImage* image, int column, unsigned long color) {
  if (image) PatBltIt(image, column, 0, 1, image->height, color);
}

void CRender::SetOddRows(CImage* image, unsigned long color) {
  if (image)
    for (int r = 1; r < image->height; r += 2) SetRow(image, r, color);
}

void CRender::SetEvenRows(CImage* image, unsigned long color) {
  if (image)
    for (int r = 0; r < image->height; r += 2) SetRow(image, r, color);
}

void CRender::SetOddColumns(CImage* image, unsigned long color) {
  if (image)
    for (int c = 1; c < image->width; c += 2) SetColumn(image, c, color);
}

void CRender::SetEvenColumns(CImage* image, unsigned long color) {
  if (image)
    for (int c = 0; c < image->width; c += 2) SetColumn(image, c, color);
}

bool CRender::ByteCharacters(const CTextFormat* format) const {
  // The display's flag is enough by itself; without it the style decides, and `format` must then
  // not be null.
  return (m_pDisplay && m_pDisplay->temperatureField) || (format->style & CTextFormat::STYLE_BYTE_CHARACTERS);
}
