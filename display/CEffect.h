// Transition effects: one step of an effect, drawn from the window's old and
// new content into the work image.
//
// Every effect takes the window's rectangle (x, y, height, width), the step,
// the advance of the transition and four images of the frame's size: the
// previous picture (what the work image held after the last step), the work
// image being drawn, the new content and a spare image.  Effects draw
// through the three primitives the renderer supplies, apart from the fade,
// the gradients and the rotations, which compute pixels and clip to the
// images themselves, and the twinkle and the venetians of columns, which
// write the pixels that the primitives' many small copies would leave
// (same bytes, same clipping), a row at a time.
#ifndef DISPLAY_CEFFECT_H
#define DISPLAY_CEFFECT_H

#include <stdint.h>

class CDisplay;
class CImage;

class CEffect {
 public:
  enum {
    kBlack = 0x0FFFFFE0,
    kFullOn = 0x0FFFFFE7,
    kInvert = 0x0FFFFFF7,
    kEffectCodes = 82,
    kRandMax = 32767
  };

  explicit CEffect(CDisplay* display);
  virtual ~CEffect();

  // Copies the rectangle of `src` at (sx, sy) to (x, y) of `dst`.
  virtual int BitBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, CImage* src, int sx,
                       int sy, unsigned long mode, unsigned short key) = 0;
  // Fills (or inverts) the rectangle with a colour value.
  virtual int PatBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height,
                       unsigned long color) = 0;
  // Copies the pixels whose mask bit is set.
  virtual int MaskBltIt(CImage* dst, int x, int y, unsigned int width, unsigned int height, CImage* src, int sx,
                        int sy, CImage* mask, unsigned int, unsigned int, unsigned long) = 0;

  // Number of steps of effect `code` over a rectangle of that size; codes
  // above 81 count as code 0.
  unsigned int GetEffectSteps(unsigned int code, unsigned int height, unsigned int width);
  // 1 for the slow codes 2-6, 31-40, 43-49 and 72-80.
  static int IsSlowEffect(unsigned char code);
  // Draws step `step` of effect `code` into `output`.
  void DoEffect(unsigned int code, unsigned int x, unsigned int y, unsigned int height, unsigned int width,
                unsigned int step, unsigned int advance, CImage* previous, CImage* output, CImage* incoming,
                CImage* spare);

  // The one pseudo-random source of the effects (twinkle, random codes):
  // values 0 to 32767, the sequence fixed by the seed.
  static void SeedRandom(unsigned int seed);
  static int Random();
  // Forgets the twinkle's last drawn step (for tools that draw an effect
  // afresh).
  static void ForgetTwinkleStep();

  // Bytes of a pixel the primitives draw at `depth`: 1 for the colour flags
  // (1 to 3), 6 and 8, 2 for 15, 3 for 24; 0 for a depth they do not draw.
  static unsigned DepthBytes(unsigned depth);
  // Pixel (x, y) of an image of a depth the primitives draw, found as they
  // find it: by the depth's pixel size, whatever the image's own byte count
  // says (a picture with an alpha channel says 4 and holds 3-byte pixels).
  static uint8_t* PixelAddress(const CImage* image, long x, long y);

 protected:
  CDisplay* m_pDisplay;

  // Primitives with signed sizes: nothing for a width or height of 0 or
  // less; a negative source position moves the rectangle instead of being read.
  void Copy(CImage* dst, int x, int y, int w, int h, CImage* src, int sx, int sy);
  void Fill(CImage* dst, int x, int y, int w, int h, unsigned long color);
  // Copy cut at the rectangle (cx, cy, cw, ch) of the destination.
  void CopyCutSource(CImage* dst, int x, int y, int w, int h, CImage* src, int sx, int sy, int cx, int cy, int cw,
                     int ch);
  void CopyCut(CImage* dst, int x, int y, int w, int h, CImage* src, int cx, int cy, int cw, int ch) {
    CopyCutSource(dst, x, y, w, h, src, x, y, cx, cy, cw, ch);
  }
  void Pattern(int x, int y, int w, int h, CImage* output, CImage* incoming, const uint16_t* rows,
               unsigned rowCount, unsigned widthField);

  void Change(int x, int y, int h, int w, CImage* O, CImage* N);
  void Blank(int x, int y, int h, int w, CImage* O);
  void Quake(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N);
  void Flash(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N, unsigned long color);

  // Scrolls, rolls, wands, unveils (kind 0-3 per family: left, right, up, down;
  // 4-7: in, out, close, open).
  void Scroll(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N);
  void Roll(int kind, int x, int y, int h, int w, int s, CImage* P, CImage* O, CImage* N);
  void Wand(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N);
  void Unveil(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N);
  void Venetian(int kind, int x, int y, int h, int w, int s, CImage* P, CImage* O, CImage* N);
  void SpliceHorizontal(bool wide, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N);
  void SpliceVertical(bool wide, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N);

  void Coalesce(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N);
  void Kaleidoscope(unsigned code, int x, int y, int h, int w, unsigned s, CImage* O, CImage* N);
  void Twinkle(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N);
  void Bijou(bool clockwise, bool twice, int x, int y, int h, int w, unsigned s, CImage* O, CImage* N);
  void BijouLights(bool clockwise, int x, int y, int h, int w, unsigned s, CImage* O, bool twice);

  void Radar(int x, int y, int h, int w, unsigned s, CImage* P, CImage* O, CImage* N);
  void PageTurn(int corner, int x, int y, int h, int w, unsigned s, unsigned a, CImage* P, CImage* O, CImage* N);
  void Zoom(int kind, int x, int y, int h, int w, unsigned s, CImage* P, CImage* O, CImage* N);
  void WandDiamond(bool out, int x, int y, int h, int w, unsigned s, unsigned a, CImage* P, CImage* O,
                   CImage* N);
  void Wave(int x, int y, int h, int w, unsigned s, CImage* O, CImage* N);
  void SlotMachine(int x, int y, int h, int w, unsigned s, unsigned a, CImage* P, CImage* O, CImage* N,
                   CImage* T);

  void Fade(int x, int y, int h, int w, unsigned s, unsigned a, CImage* P, CImage* O, CImage* N);
  void GradientTransition(int direction, int x, int y, int h, int w, unsigned s, unsigned a, CImage* P,
                          CImage* O, CImage* N);
  void Rotation(int type, int x, int y, int h, int w, unsigned s, CImage* P, CImage* O, CImage* N, CImage* T);
  void Rotate(int x, int y, int h, int w, unsigned s, CImage* P, CImage* O, CImage* N, CImage* T, int type);

 private:
  static uint32_t s_randomState;
  static uint32_t s_twinkleStep;
};

#endif
