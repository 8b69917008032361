// Text: UTF-8 and entity decoding, glyphs, styled strings and travelling text.
#include <string.h>

#include "display/CDisplay.h"
#include "display/CImage.h"
#include "display/CKelvaroFont.h"
#include "display/CLine.h"
#include "display/CRender.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"
#include "display/CWindowState.h"

// Decodes one character at text into *code and returns the bytes it took, so callers add the
// result to their position. It returns -1 with *code untouched for null text, no bytes left, a
// byte that cannot start a character, or a sequence cut off by left. RenderTextString and
// RenderTravelText then skip one byte and try again.
int ConvUTF8toUCS(const char* text, int* code, int left) {
  if (!text || left <= 0) return -1;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned lead = t[0];
  if (lead < 0x80) {
    if (lead == '&') {
      static const struct {
        const char* name;
        int value;
      } kEntities[] = {{"amp;", '&'}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'}};
      // The names include their semicolon: "&lt;" yields '<' and returns 4, while an ampersand
      // that starts none of these four is returned as itself with length 1.
      for (const auto& e : kEntities) {
        const int n = static_cast<int>(strlen(e.name));
        // One byte of left belongs to the ampersand, so the name must fit in the rest before
        // memcmp may read it.
        if (left - 1 >= n && memcmp(text + 1, e.name, static_cast<size_t>(n)) == 0) {
          *code = e.value;
          return n + 1;
        }
      }
    }
    *code = static_cast<int>(lead);
    return 1;
  }
  int n;
  unsigned value;
  // The lead byte's high bits give the sequence length, and its remaining low bits start the
  // value.
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    value = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    n = 5;
    value = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    n = 6;
    value = lead & 0x01;
  } else {
    return -1;
  }
  if (left < n) return -1;
  // Each further byte adds six low bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
  for (int i = 1; i < n; ++i) value = (value << 6) | (t[i] & 0x3F);
  *code = static_cast<int>(value);
  return n;
}

// Draws an unstyled glyph straight into the pixel buffer, clipped to both image and window. The
// bitmap runs column by column, with the top pixel of each group of eight rows in bit 0.
void CRender::RenderChar(CImage* image, const unsigned char* glyph, int left, int top, unsigned char width,
                         unsigned char height, CTextFormat* format, CWindow* window) {
  if (!image || !image->pixels || !glyph || !format || !window) return;
  const unsigned bytes = image->bytesPerPixel;
  if (bytes < 1 || bytes > 3) return;
  // The start is the largest of left, the window edge and 0. It is never below left, so x - left
  // below cannot go negative.
  const int x0 = left > window->x ? (left > 0 ? left : 0) : (window->x > 0 ? window->x : 0);
  const int y0 = top > window->y ? (top > 0 ? top : 0) : (window->y > 0 ? window->y : 0);
  int x1 = left + width, y1 = top + height;
  if (x1 > image->width) x1 = image->width;
  if (x1 > window->x + window->width) x1 = window->x + window->width;
  if (y1 > image->height) y1 = image->height;
  if (y1 > window->y + window->height) y1 = window->y + window->height;
  // Each column is rounded up to whole bytes: a height of 10 takes 2 bytes, and row 10 of a taller
  // glyph is bit 2 of byte 1.
  const unsigned perColumn = (static_cast<unsigned>(height) + 7) / 8;
  const uint32_t v = format->textColor;
  for (int x = x0; x < x1; ++x) {
    const unsigned char* column = glyph + static_cast<unsigned>(x - left) * perColumn;
    for (int y = y0; y < y1; ++y) {
      const unsigned r = static_cast<unsigned>(y - top);
      if (!((column[r / 8] >> (r % 8)) & 1)) continue;
      uint8_t* p = image->pixels + image->PixelOffset(x, y);
      // The colour is stored low byte first, and shallower images keep only its lower bytes.
      p[0] = static_cast<uint8_t>(v);
      if (bytes > 1) p[1] = static_cast<uint8_t>(v >> 8);
      if (bytes > 2) p[2] = static_cast<uint8_t>(v >> 16);
    }
  }
}

// Measures a run of text and, when image is given, also draws it. Both uses add the run's advance
// to line->width and raise line->height where needed, so the line's fields change on each call.
// Characters start at line->x and stand on line->y, which is the bottom edge. The result is 1 even
// when a missing argument ends the call early.
int CRender::RenderTextString(const char* text, unsigned int length, CLine* line, CWindow* window,
                              CTextFormat* format, CImage* image, unsigned int, unsigned int,
                              unsigned char* flashCounter, CKelvaroFont* font) {
  if (!line || !window || !format || !font || (!text && length)) return 1;
  const int H = font->GetFontHeight();
  const int sep = font->GetHorizontalSeparator();
  const bool temperature = m_pDisplay && m_pDisplay->temperatureField;
  const uint8_t S = format->style;
  const bool bold = S & CTextFormat::STYLE_BOLD;
  const bool italic = S & CTextFormat::STYLE_ITALIC;
  const bool shadow = S & CTextFormat::STYLE_SHADOW;
  const bool outline = S & CTextFormat::STYLE_OUTLINE;
  const int ow = format->outlineWidth;
  const int sd = format->shadowDepth;
  int offset = 0;
  if (outline) {
    // Outline and shadow extend below the glyph, so the text is lifted by their sizes: an outline
    // of 1 and a shadow of 2 give -3.
    offset = -ow;
    // Makes room for the outline's left side; the shifted x stays in the line after the call.
    line->x = static_cast<uint16_t>(line->x + ow);
  }
  if (shadow) offset -= sd;
  const bool twoPass = outline || shadow;

  if (image && (format->style & CTextFormat::STYLE_FLASHING)) {
    // From here the flashing bit means "hidden in this step": it is cleared, then set again only
    // in the off phase.
    format->style &= static_cast<uint8_t>(~CTextFormat::STYLE_FLASHING);
    unsigned on = format->style2, off = format->style3;
    const unsigned rate = m_pDisplay ? m_pDisplay->stepRate : 120;
    if (rate < 10) {
      // Below 10 steps a second the times shrink in proportion: 3 at a rate of 5 becomes 1.
      on = static_cast<uint8_t>(on * rate / 10);
      off = static_cast<uint8_t>(off * rate / 10);
    }
    if (flashCounter) {
      // With on and off times of 3, counts up to 3 show the text, 4 to 6 hide it, and 7 starts
      // again at 1.
      if (*flashCounter > on + off)
        *flashCounter = 1;
      else if (*flashCounter > on)
        format->style |= CTextFormat::STYLE_FLASHING;
    }
  }
  const bool draw = image && !(format->style & CTextFormat::STYLE_FLASHING);
  const bool byteChars = ByteCharacters(format);
  const bool styled = (S & 0x0F) != 0;
  const int winRight = window->x + window->width;
  const int winBottom = window->y + window->height;
  auto inWindow = [&](int x, int y) { return x >= 0 && y >= 0 && x >= window->x && x < winRight && y >= window->y && y < winBottom; };

  int advance = 0;
  // Pass 1 paints shadows and outlines for the whole run and pass 2 the text above them, so a
  // character's outline cannot cover its neighbour's face. Measuring needs pass 2 alone.
  for (int pass = (draw && twoPass) ? 1 : 2; pass <= 2; ++pass) {
    // Restarted in each pass so that the run's width is counted once.
    advance = 0;
    unsigned pos = 0;
    while (pos < length) {
      int code;
      int n;
      if (byteChars) {
        code = static_cast<unsigned char>(text[pos]);
        n = 1;
      } else {
        n = ConvUTF8toUCS(text + pos, &code, static_cast<int>(length - pos));
        if (n < 0) {
          ++pos;
          continue;
        }
      }
      pos += static_cast<unsigned>(n);
      // The font is indexed by one byte, so only the low eight bits of the code pick the glyph.
      const unsigned char ch = static_cast<unsigned char>(code & 0xFF);
      const int gw = font->GetFontWidth(ch);
      if (draw && gw) {
        const int left = line->x + advance;
        const int top = line->y + offset - (temperature ? line->height : H);
        if (!styled) {
          if (pass == 2) {
            GetColorValue(image->bitsPerPixel, format);
            RenderChar(image, font->GetFont(ch), left, top, static_cast<unsigned char>(gw),
                       static_cast<unsigned char>(H), format, window);
          }
        } else {
          for (int c = 0; c < gw; ++c) {
            for (int r = 0; r < H; ++r) {
              if (!font->GetPixel(ch, static_cast<unsigned>(c), static_cast<unsigned>(r))) continue;
              int x = left + c;
              const int y = top + r;
              if (!inWindow(x, y)) continue;
              if (italic) {
                // Rows lean further right towards the top: with H = 8, row 0 moves by 5 and row 7
                // by 1. The window test above used the upright x, so the right edge is tested
                // again.
                x = line->x + advance + 1 + c + (H - r) / 2;
                if (x >= winRight) continue;
              }
              const int b = bold ? 1 : 0;
              if (pass == 1) {
                // The shadow is a diagonal trail of sd copies, starting from the extra column when
                // the text is bold.
                if (shadow)
                  for (int k = 1; k <= sd; ++k)
                    if (inWindow(x + b + k, y + k)) SetPixel(image, x + b + k, y + k, format->effectColor);
                if (outline)
                  for (int yy = y - ow; yy <= y + ow; ++yy)
                    for (int xx = x - ow; xx <= x + ow + b; ++xx)
                      if (inWindow(xx, yy)) SetPixel(image, xx, yy, format->effectColor);
              } else {
                if (bold && x + 1 < winRight) SetPixel(image, x + 1, y, format->textColor);
                SetPixel(image, x, y, format->textColor);
              }
            }
          }
        }
      }
      if (gw) {
        // A glyph 5 wide with a gap of 1, bold and with an outline of 1, advances 7 here and 1
        // more below, where the gap is widened to hold both neighbours' outlines.
        advance += gw + sep + (bold ? 1 : 0);
        if (outline) {
          if (sep == 0)
            advance += ow;
          else if (sep < 2 * ow)
            advance += 2 * ow - sep;
        } else if (shadow) {
          if (sep == 0)
            advance += sd / 2;
          else if (sep < sd)
            advance += sd - sep;
        }
      }
    }
  }
  // Leaves room for the lean of the last character.
  if (italic) advance += H / 2;
  line->width = static_cast<uint16_t>(line->width + advance);
  if (line->height < H) line->height = static_cast<uint16_t>(H);
  if (outline) {
    if (line->height < H + ow + 1) line->height = static_cast<uint16_t>(H + ow + 1);
    line->width = static_cast<uint16_t>(line->width + ow);
  }
  if (shadow) {
    if (line->height < H + sd + 1) line->height = static_cast<uint16_t>(H + sd + 1);
    line->width = static_cast<uint16_t>(line->width + sd);
  }
  return 1;
}

// Handles text that moves through a window, for entry effects 64 and 66; other codes measure and
// draw nothing. Without an image it prepares the travel limits, so that call has to come before
// drawing. For code 64 a drawing call paints just one pixel column at the window's right edge.
int CRender::RenderTravelText(const char* text, unsigned int length, CLine* line, CWindow* window,
                              CTextFormat* format, CImage* image, unsigned int, unsigned int, CWindowState* state,
                              CKelvaroFont* font) {
  if (!line || !window || !format || !state || !font || (!text && length)) return 1;
  const int H = font->GetFontHeight();
  const int sep = font->GetHorizontalSeparator();
  const bool byteChars = ByteCharacters(format);
  const bool temperature = m_pDisplay && m_pDisplay->temperatureField;
  auto decode = [&](unsigned pos, int* code) -> int {
    if (byteChars) {
      *code = static_cast<unsigned char>(text[pos]);
      return 1;
    }
    return ConvUTF8toUCS(text + pos, code, static_cast<int>(length - pos));
  };
  const unsigned code = window->entryEffect;
  if (code == 64) {
    if (!image) {
      if (state->distance == 0) {
        // The first run seeds the distance with the window width and later runs add to it, so the
        // text can also travel fully out of view.
        if (state->end == 0) state->end = window->width;
        // Advancing by single bytes still counts a multi-byte character once, because its
        // continuation bytes decode to -1 and are skipped.
        for (unsigned i = 0; i < length; ++i) {
          int c;
          if (decode(i, &c) < 0) continue;
          state->end += font->GetFontWidth(static_cast<unsigned char>(c & 0xFF)) + static_cast<unsigned>(sep);
        }
      }
      if (line->height < H) line->height = static_cast<uint16_t>(H);
      return 1;
    }
    const uint8_t S = format->style;
    const bool outline = S & CTextFormat::STYLE_OUTLINE;
    const bool shadow = S & CTextFormat::STYLE_SHADOW;
    const int offset = -(outline ? 1 : 0) - (shadow ? 1 : 0);
    if (outline) line->x = static_cast<uint16_t>(line->x + 1);
    const uint32_t start = state->runStart;
    // characterIndex counts bytes over all runs, so only the run holding it draws. Testing >=
    // first keeps the unsigned subtraction from wrapping.
    if (state->characterIndex >= start && state->characterIndex - start < length) {
      while (state->characterIndex - start < length) {
        const unsigned pos = state->characterIndex - start;
        int c;
        if (decode(pos, &c) < 0) {
          ++state->characterIndex;
          state->moves = 0;
          continue;
        }
        const unsigned char ch = static_cast<unsigned char>(c & 0xFF);
        const int gw = font->GetFontWidth(ch);
        // With a width of 5 and a gap of 1, moves 0 to 4 select glyph columns, 5 leaves the gap
        // blank, and 6 goes on to the next character.
        if (state->moves >= gw + sep) {
          ++state->characterIndex;
          state->moves = 0;
          continue;
        }
        if (state->moves >= gw) break;
        const int x = window->x + window->width - 1;
        const int top = line->y + offset - (temperature ? line->height : H);
        for (int r = 0; r < H; ++r) {
          if (!font->GetPixel(ch, state->moves, static_cast<unsigned>(r))) continue;
          const int y = top + r;
          if (y < 0 || y < window->y || y >= window->y + window->height) continue;
          SetPixel(image, x, y, format->textColor);
        }
        break;
      }
    }
    // The next run's indexes continue where this one ends, so runs must be drawn in text order.
    state->runStart = start + length;
    return 1;
  }
  if (code == 66) {
    if (!image) {
      if (state->distance == 0) {
        if (state->end == 0) state->end = window->height;
        if (line->height < H) line->height = static_cast<uint16_t>(H);
      }
      for (unsigned i = 0; i < length; ++i) {
        int c;
        if (decode(i, &c) < 0) continue;
        line->width = static_cast<uint16_t>(line->width + font->GetFontWidth(static_cast<unsigned char>(c & 0xFF)));
      }
    } else if (state->distance == 0) {
      PatBltIt(image, window->x, window->y, window->width, window->height, kDefault);
    }
  }
  return 1;
}
