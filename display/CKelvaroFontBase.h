// What every bitmap font object holds: where its font file lies in memory and
// the three places inside it the font is read from.
//
// Font file layout: a 144-byte file header, then the font header (height at
// file byte 160, line spacing at 161, character spacing at 162), 256 size
// entries at 176 (one byte each in narrow files, two bytes low byte first in
// wide "ssf" files) and the glyph bitmaps from 432 (narrow) or 688 (wide).
#ifndef DISPLAY_CKELVAROFONTBASE_H
#define DISPLAY_CKELVAROFONTBASE_H

#include <stdint.h>

class CKelvaroFontBase {
 public:
  enum {
    kFileHeaderSize = 144,
    kHeightOffset = 16,      // within the font header
    kLineSpacingOffset = 17,
    kSpacingOffset = 18,
    kSizeTableOffset = 176,  // within the file
    kNarrowBitmapOffset = 432,
    kWideBitmapOffset = 688,
  };

  CKelvaroFontBase();
  virtual ~CKelvaroFontBase();

  // Character height in pixel rows (0 while empty).
  uint8_t GetFontHeight() const;
  // Pixel columns the renderer leaves between characters (0 while empty).
  uint8_t GetHorizontalSeparator() const;

 protected:
  uint8_t m_bWide;             // 16-bit size entries
  unsigned char* m_pFileData;  // the whole file when this object owns it
  const unsigned char* m_pFileHeader;
  const unsigned char* m_pFontHeader;
  const unsigned char* m_pBitmaps;
};

#endif
