// The content parser at the base of the display object: tells a content
// file's type by its name, writes a frame image as a BMP file for the screen
// capture, and decodes base64 and RLE16 data of pages.
//
// It also holds what the renderer reads of the page being laid out: the
// temperature-field flag, set while the window being laid out shows the
// temperature field and cleared when a page starts.  While it is set, text is
// taken one byte per character and placed from the line's height.
#ifndef DISPLAY_SIMPLEPARSER_H
#define DISPLAY_SIMPLEPARSER_H

#include <stddef.h>
#include <stdint.h>

class CImage;

class SimpleParser {
 public:
  // Message types by the end of the file name.
  enum {
    TYPE_JPEG = 1,
    TYPE_KWIM = 2,
    TYPE_BMP = 3,
    TYPE_GIF = 4,
    TYPE_PNG = 5,
    TYPE_AVI = 6,
    TYPE_UNSUPPORTED = 255
  };
  enum { ROW_BUFFER_SIZE = 5000 };

  SimpleParser();
  virtual ~SimpleParser();

  // The type of a content file by its name (case ignored): stored in
  // `type` with 1, or 255 with 0 (also for names over 111 characters).
  static int FindMessageType(const char* name, unsigned char* type);
  unsigned char GetMessageType() const { return messageType; }
  void SetMessageType(unsigned char type) { messageType = type; }
  // True while the preloaded media is animated (a video).
  bool IsPreloadedMediaAnimated() const { return mediaDuration != 0; }

  // The image as a BMP file image (24 bits, rows bottom-up, each padded
  // with width mod 4 zero bytes) in `out` of `capacity` bytes: its size,
  // or 0 when the image is not of 3 bytes a pixel, a row passes the row
  // buffer or the file does not fit.
  uint32_t WriteImageToBmp(const CImage* image, uint8_t* out, uint32_t capacity);
  // The image as "DISPLAY.BMP" on the card, written to "DISPLAY.TEMP"
  // first through shared buffer 2.  1 when written; 0 when the buffer
  // cannot be had, the image is refused or a file operation fails (the
  // previous "DISPLAY.BMP" then stays).
  int WriteDisplayImage(const CImage* image);

  // Byte `index` of the base64 data in `text`; 0 past the text's end.
  int GetMimeDecodedByte(const char* text, uint32_t index);
  // The 16-bit value at byte `offset` of the RLE16 data held base64 in
  // `text`; offset 0 restarts the decoder, later offsets step forward.
  // 0 once the data runs out.
  uint16_t GetUnRLE16Byte(const char* text, uint32_t offset);

  // 1 while the current window shows a temperature field.
  uint8_t temperatureField;
  // The current message's type and the media's duration (ticks; non-zero
  // only for a video).
  unsigned char messageType;
  uint32_t mediaDuration;

 private:
  void init_conversion_tables();
  // Byte `index` of base64 text known to hold it.
  int DecodeByte(const char* text, uint32_t index) const;

  uint8_t m_RowBuffer[ROW_BUFFER_SIZE];
  uint8_t m_Base64[128];
  // RLE16 decoder position.
  uint32_t m_nRleOffset;
  uint32_t m_nRleInput;
  uint32_t m_nRleRemaining;
  uint16_t m_nRleValue;
  uint8_t m_bRleRepeat;
  size_t m_nRleTextLength;
  uint8_t m_bRleStarted;
};

#endif
