// The display's drawing engine: colour values into pixels of every depth,
// rectangle copies, fills, masked copies and shifts, text in bitmap fonts
// with their styles, the stepping of transition effects and travelling text.
//
// It owns no pictures: every operation draws into the CImage it is given.
//
// Pixel formats by colour depth (bytes stored least significant first):
//   1, 2, 3  one byte of colour flags: bit 0 red, bit 1 green, bit 2 blue
//   6        one byte, an intensity 0 to 63
//   8        one byte, red in bits 4-7, green in bits 0-3
//   15       two bytes, blue 0-4, green 5-9, red 10-14, bit 15 the low bit
//            of a six-bit red
//   24       three bytes blue, green, red
// The transparent pixel is 0x85 in one-byte formats, 0x0421 at depth 15 and
// any pixel with blue 0x21 and green 0x04 at depth 24.
//
// Colour values (32 bits) name black (0x0FFFFFE0), full white (0x0FFFFFE7),
// the transparent default (0x0FFFFFFF), no background (0x0FFFFFEE,
// 0x0FFFFFEF) and invert (0x0FFFFFF7); any other value carries a format tag
// in its top four bits: 1 a 15-bit colour, 2 an 8-bit colour, 3 an
// intensity, 4 to 6 colour flags, anything else a pixel of the depth itself.
#ifndef DISPLAY_CRENDER_H
#define DISPLAY_CRENDER_H

#include <stdint.h>

#include "display/CEffect.h"

class CDisplay;
class CImage;
class CKelvaroFont;
class CLine;
class CTextFormat;
class CWindow;
class CWindowState;

// Decodes one character of message text (UTF-8 and the entities "&amp;",
// "&quot;", "&lt;", "&gt;") from at most `left` bytes; the bytes consumed,
// or -1 for an invalid lead byte or a sequence cut by the end of the text.
int ConvUTF8toUCS(const char* text, int* code, int left);

class CRender : public CEffect {
 public:
  enum {
    kDefault = 0x0FFFFFFF,
    kNoBackground1 = 0x0FFFFFEE,
    kNoBackground2 = 0x0FFFFFEF,
    kTransparentKey = 0x2104
  };

  explicit CRender(CDisplay* display);
  ~CRender() override;

  // Colour value to the pixel value of `depth`.
  static uint32_t ConvertColor(unsigned depth, uint32_t value);
  // Converts the text, background and effect colours of the format in place.
  void GetColorValue(unsigned char depth, CTextFormat* format);
  int ConvertUTF8toUCS(const char* text, int* code, int left) { return ConvUTF8toUCS(text, code, left); }

  int BitBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, CImage* src, int sx, int sy,
               unsigned long mode, unsigned short key) override;
  int PatBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, unsigned long color) override;
  int MaskBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, CImage* src, int sx, int sy,
                CImage* mask, unsigned int, unsigned int, unsigned long) override;
  // Slides the rectangle by `amount` towards the left (direction 2) or the
  // right (3) and fills the uncovered strip with the transparent colour.
  int ShiftBltIt(CImage* image, int x, int y, unsigned int width, unsigned int height, unsigned int amount,
                 unsigned char direction);

  void RenderChar(CImage* image, const unsigned char* glyph, int left, int top, unsigned char width,
                  unsigned char height, CTextFormat* format, CWindow* window);
  int RenderTextString(const char* text, unsigned int length, CLine* line, CWindow* window, CTextFormat* format,
                       CImage* image, unsigned int, unsigned int, unsigned char* flashCounter, CKelvaroFont* font);
  int RenderBackground(short x, short y, unsigned short width, unsigned short height, unsigned long color,
                       CImage* image, CImage* picture);
  void SetPixel(CImage* image, int x, int y, unsigned long color);
  void SetRow(CImage* image, int row, unsigned long color);
  void SetColumn(CImage* image, int column, unsigned long color);
  void SetOddRows(CImage* image, unsigned long color);
  void SetEvenRows(CImage* image, unsigned long color);
  void SetOddColumns(CImage* image, unsigned long color);
  void SetEvenColumns(CImage* image, unsigned long color);

  // Greatest common divisor, counting down from the smaller; 1 below 1.
  static int GetLCD(int a, int b);
  // One display step of a window's (or the frame's) effect in phase 2
  // (entry), 3 (hold) or 4 (exit); 1 when done or nothing to do.
  int RenderEffect(short x, short y, unsigned short width, unsigned short height, unsigned char code, int speed,
                   CWindowState* state, unsigned char phase, CImage* shown, CImage* work, CImage* incoming,
                   CImage* layer, CImage* picture, bool window);
  int Travel(unsigned char code, unsigned short x, unsigned short y, unsigned short width, unsigned short height,
             unsigned short distance, unsigned char step, CImage* work, CImage* picture, CImage* shown, CImage* layer,
             unsigned char);
  int RenderTravelText(const char* text, unsigned int length, CLine* line, CWindow* window, CTextFormat* format,
                       CImage* image, unsigned int, unsigned int, CWindowState* state, CKelvaroFont* font);

 private:
  bool ByteCharacters(const CTextFormat* format) const;
};

#endif
