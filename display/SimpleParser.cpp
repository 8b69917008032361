/*
 * Holds the parser's construction and its data helpers: telling a content type from a file ending,
 * saving a picture to the card as a bitmap, and reading base64 and RLE16 text. WriteDisplayImage
 * borrows shared buffer 2, has WriteImageToBmp fill it and swaps the result in through a temporary
 * file. GetUnRLE16Byte draws its bytes through DecodeByte, whose lookup table the constructor
 * fills. The RLE16 position is kept in members, so one parser follows one text at a time and a new
 * text has to begin at offset 0.
 */
#include "display/SimpleParser.h"

#include <cstring>
#include <strings.h>

#include "display/CImage.h"
#include "display/CMediaParser.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/buffs.h"

namespace {

// Stores the low byte first whatever the processor's own order, as BMP headers need: 0x1234
// becomes 0x34, 0x12.
void put16(uint8_t* p, uint32_t v)
{
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

int32_t g_iAVIErrorCounter = 0;

// Until the display supplies the ring, ringFrames stays 0, which makes CacheNextImages turn videos
// down and SetNextCachePointer do nothing.
SimpleParser::SimpleParser()
    : currentLine(0),
      message(),
      slotCapacity(),
      temperatureField(0),
      textToRender(0),
      ringBase(nullptr),
      ringFrameSize(0),
      ringFrames(0),
      aviSemaphore(),
      currentFrame(0),
      lastFrame(0),
      videoFrameTotal(0),
      messageDurationTicks(0),
      preloadMask(0),
      messageName(),
      effectCode(0),
      effectSpeed(120),
      effectGiven(0),
      kwimParser(),
      rootDiv(),
      pageBuffer(),
      pageSize(0),
      messageType(TYPE_UNSUPPORTED),
      exitEffectFlag(0),
      fontNameBuffer(),
      zoneMediaRecorded(0),
      zoneMediaId(0),
      zoneId(),
      mediaParser(nullptr),
      mediaParserUses(0),
      framePeriod(0),
      mediaFramePeriod(0),
      mediaDuration(0),
      videoPlaying(0),
      nextDecodeFrame(1),
      decodingParser(nullptr),
      videoEndKnown(0),
      decodedLastFrame(0),
      decodingCurrent(0),
      fieldText(),
      m_RowBuffer(),
      m_Base64(),
      m_nRleOffset(0),
      m_nRleInput(0),
      m_nRleRemaining(0),
      m_nRleValue(0),
      m_bRleRepeat(0),
      m_nRleTextLength(0),
      m_bRleStarted(0)
{
  message.SetTextPointer(nullptr);
  init_conversion_tables();
}

SimpleParser::~SimpleParser()
{
  // The page tree belongs to the parser: its divs go before the root.
  rootDiv.Reset();
  CleanMediaParser();
}

int SimpleParser::FindMessageType(const char* name, unsigned char* type)
{
  static const struct {
    const char* end;
    unsigned char type;
  } kTypes[] = {{".jpg", TYPE_JPEG}, {".jpeg", TYPE_JPEG}, {".kwim", TYPE_KWIM}, {".bmp", TYPE_BMP},
                {".gif", TYPE_GIF},  {".png", TYPE_PNG},   {".avi", TYPE_AVI}};
  unsigned char found = TYPE_UNSUPPORTED;
  // Null is given length 112, the same value strnlen returns for a name of 112 characters or more,
  // so both fail the test below and end as unsupported.
  const size_t length = name ? strnlen(name, 112) : 112;
  if (length <= 111) {
    for (const auto& t : kTypes) {
      const size_t n = strlen(t.end);
      if (length >= n && strcasecmp(name + length - n, t.end) == 0) {
        found = t.type;
        break;
      }
    }
  }
  if (type)
    *type = found;
  return found != TYPE_UNSUPPORTED;
}

uint32_t SimpleParser::WriteImageToBmp(const CImage* image, uint8_t* out, uint32_t capacity)
{
  if (!image || !out || !image->pixels || image->bytesPerPixel != 3)
    return 0;
  const uint32_t w = image->width, h = image->height;
  // Adding width mod 4 bytes rounds the row up to a multiple of four, as the format requires: a
  // width of 5 gives 15 + 1 = 16.
  const uint32_t rowBytes = 3 * w, padding = w % 4;
  if (rowBytes + padding > ROW_BUFFER_SIZE)
    return 0;
  const uint32_t dataSize = h * (rowBytes + padding);
  if (54u + dataSize > capacity)
    return 0;
  memset(out, 0, 54);
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, 54 + dataSize);
  put32(out + 10, 54);
  put32(out + 14, 40);
  put32(out + 18, w);
  put32(out + 22, h);
  put16(out + 26, 1);
  put16(out + 28, 24);
  put32(out + 34, dataSize);
  uint8_t* at = out + 54;
  // Rows go out last first because a positive height in the header means a bottom-up picture. The
  // test comes before the decrement, so the unsigned counter ends cleanly after row 0.
  for (uint32_t row = h; row-- > 0;) {
    memcpy(m_RowBuffer, image->pixels + static_cast<size_t>(row) * rowBytes, rowBytes);
    memset(m_RowBuffer + rowBytes, 0, padding);
    memcpy(at, m_RowBuffer, rowBytes + padding);
    at += rowBytes + padding;
  }
  return 54 + dataSize;
}

int SimpleParser::WriteDisplayImage(const CImage* image)
{
  unsigned char* buffer = GetBuffer2();
  if (!buffer)
    return 0;
  const uint32_t size = WriteImageToBmp(image, buffer, BUFFER2_SIZE);
  FX_MEDIA* media = &g_FileSystem_SD.m_Media;
  CHAR temp[] = "DISPLAY.TEMP";
  CHAR final[] = "DISPLAY.BMP";
  bool written = false;
  if (size) {
    // A leftover temporary file would make the create call fail.
    fx_file_delete(media, temp);
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_create(media, temp) == FX_SUCCESS && fx_file_open(media, &file, temp, FX_OPEN_FOR_WRITE) == FX_SUCCESS) {
      const bool ok = fx_file_write(&file, buffer, size) == FX_SUCCESS;
      // The file is closed even after a failed write; success needs write, close and flush
      // together.
      const bool closed = fx_file_close(&file) == FX_SUCCESS;
      written = ok && closed && fx_media_flush(media) == FX_SUCCESS;
    }
    // Only a whole new picture replaces the one on the card.
    if (written) {
      // Not found is accepted because the first capture has no older picture to remove. The delete
      // must come before the rename, which fails if the target name exists.
      const UINT gone = fx_file_delete(media, final);
      written = (gone == FX_SUCCESS || gone == FX_NOT_FOUND) && fx_file_rename(media, temp, final) == FX_SUCCESS;
    }
    fx_file_delete(media, temp);
    fx_media_flush(media);
  }
  PutBuffer2();
  return written ? 1 : 0;
}

void SimpleParser::init_conversion_tables()
{
  // Characters outside the alphabet, '=' included, keep the value 0.
  memset(m_Base64, 0, sizeof m_Base64);
  for (int i = 0; i < 26; ++i) {
    m_Base64['A' + i] = static_cast<uint8_t>(i);
    m_Base64['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    m_Base64['0' + i] = static_cast<uint8_t>(52 + i);
  m_Base64[static_cast<uint8_t>('+')] = 62;
  m_Base64[static_cast<uint8_t>('/')] = 63;
}

int SimpleParser::GetMimeDecodedByte(const char* text, uint32_t index)
{
  if (!text)
    return 0;
  const size_t group = 4 * static_cast<size_t>(index / 3);
  // Byte 4, for example, has group 4 and part 1; it is built from characters 5 and 6, so the text
  // needs at least 7.
  const unsigned part = index % 3;
  // The two characters the byte is made of must lie inside the text.
  if (strnlen(text, group + part + 2) < group + part + 2)
    return 0;
  return DecodeByte(text, index);
}

// Joins bits of two neighbouring 6-bit values, the cast dropping what lies above the byte. For
// "TWFu", T is 19 and W is 22, so byte 0 is 76 | 1 = 77, the letter M. It makes no length check,
// so callers make sure the characters exist.
int SimpleParser::DecodeByte(const char* text, uint32_t index) const
{
  const size_t group = 4 * static_cast<size_t>(index / 3);
  const unsigned part = index % 3;
  const uint8_t* c = reinterpret_cast<const uint8_t*>(text) + group;
  auto v = [&](unsigned k) { return static_cast<unsigned>(m_Base64[c[k] & 0x7F]); };
  switch (part) {
    case 0: return static_cast<uint8_t>((v(0) << 2) | (v(1) >> 4));
    case 1: return static_cast<uint8_t>((v(1) << 4) | (v(2) >> 2));
    default: return static_cast<uint8_t>((v(2) << 6) | v(3));
  }
}

uint16_t SimpleParser::GetUnRLE16Byte(const char* text, uint32_t offset)
{
  if (!text)
    return 0;
  // Asking again for the current offset returns the held value without consuming input.
  if (m_bRleStarted && offset != 0 && offset == m_nRleOffset)
    return m_nRleValue;
  // Going backwards also restarts, since runs can only be decoded forwards. The text length is
  // measured here alone and holds for the following calls.
  if (offset == 0 || !m_bRleStarted || offset < m_nRleOffset) {
    m_bRleStarted = 1;
    m_nRleOffset = 0;
    m_nRleInput = 0;
    m_nRleRemaining = 0;
    m_bRleRepeat = 0;
    m_nRleValue = 0;
    m_nRleTextLength = strlen(text);
  } else {
    m_nRleOffset += 2;
  }
  // Whole bytes the text holds (each four characters give three).
  const uint32_t available = static_cast<uint32_t>(m_nRleTextLength / 4 * 3 + (m_nRleTextLength % 4 ? m_nRleTextLength % 4 - 1 : 0));
  auto next = [&]() -> int {
    if (m_nRleInput >= available)
      return -1;
    return DecodeByte(text, m_nRleInput++);
  };
  auto readValue = [&]() -> bool {
    const int hi = next(), lo = next();
    if (hi < 0 || lo < 0)
      return false;
    m_nRleValue = static_cast<uint16_t>((hi << 8) | lo);
    return true;
  };
  for (;;) {
    if (m_nRleRemaining == 0) {
      const int control = next();
      if (control < 0)
        return 0;
      // The low seven bits count values and the top bit marks a repeat: 0x83 0x00 0x05 yields 5
      // three times, while 0x02 is followed by two separate values. A count of 0 is skipped.
      m_nRleRemaining = static_cast<uint32_t>(control & 0x7F);
      m_bRleRepeat = (control & 0x80) ? 1 : 0;
      if (m_nRleRemaining == 0)
        continue;
      if (m_bRleRepeat && !readValue())
        return 0;
    }
    if (!m_bRleRepeat && !readValue())
      return 0;
    --m_nRleRemaining;
    // When the caller jumps ahead, the values between are decoded and dropped, two bytes of offset
    // each.
    if (m_nRleOffset >= offset)
      return m_nRleValue;
    m_nRleOffset += 2;
  }
}
