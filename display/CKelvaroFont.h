// One bitmap font in memory: a font file read from the SD card or the flash
// file system, or a view of a font built into the firmware image.  Answers
// the renderer's questions: character widths, glyph bitmaps, single pixels.
//
// A glyph is stored column by column, left to right, (height + 7) / 8 bytes
// a column, bit 0 of a column's first byte the top row.  A glyph's width is
// its size entry divided by the bytes per column.
#ifndef DISPLAY_CKELVAROFONT_H
#define DISPLAY_CKELVAROFONT_H

#include <stdint.h>

#include "display/CKelvaroFontBase.h"

class CKelvaroFont : public CKelvaroFontBase {
 public:
  enum { kNameLength = 110 };

  CKelvaroFont();
  ~CKelvaroFont() override;

  // Reads the font file at `path`: from the card while it is ready (relative
  // to the calling thread's current folder), else from the flash file
  // system.  `name` becomes the font's name; a name ending in lower-case
  // "ssf" marks a wide file.  1 when loaded; 0 with the object empty when
  // the file is missing, unreadable or not a font file, or a name is unsafe
  // or longer than 110 characters.
  int LoadFont(const char* path, const char* name);
  // Takes over `data` (allocated with new[]) as the font file of `length`
  // bytes: the step every load ends with.  The file must hold its header and
  // size table, a height above 0 and every glyph its sizes announce; else
  // the data is released, the object left empty and 0 returned.
  int LoadFontImage(unsigned char* data, unsigned long length, const char* name);
  // Makes the object a view of a narrow font file that stays in the firmware
  // image; the object does not own it and sets no timestamp.
  void LoadInternalFont(const unsigned char* data, const char* name);
  // Releases the file data it owns and empties the object.
  void Clear();

  bool IsLoaded() const { return m_bLoaded != 0; }
  unsigned long GetTimestamp() const { return m_nTimestamp; }
  // Local time of the controller's clock, in seconds.
  void UpdateTimestamp();
  const char* GetFontName() const { return m_szName; }

  uint8_t GetFontWidth(unsigned char character) const;
  // Start of the glyph's bitmap (null while empty).
  const unsigned char* GetFont(unsigned char character) const;
  // 1 when that pixel of the glyph is lit; 0 outside the glyph.
  int GetPixel(unsigned char character, unsigned int column, unsigned int row) const;

 protected:
  uint16_t m_nBytesPerColumn;
  uint32_t m_GlyphOffsets[257];  // entry c: offset of c's bitmap; 256: all bitmaps
  char m_szName[kNameLength + 1];
  uint32_t m_nTimestamp;
  uint8_t m_bLoaded;

 private:
  void SetName(const char* name);
  // Offsets from the size table, bitmaps start, bytes per column; false when
  // the sizes pass `length` (0: not checked).
  bool Index(const unsigned char* file, unsigned long length);
  CKelvaroFont(const CKelvaroFont&);
  CKelvaroFont& operator=(const CKelvaroFont&);
};

#endif
