// Text layout: text runs turned into characters (plain text, real-time data
// fields, time and date, temperature, counters, humidity), measured, wrapped
// at the window's width, justified and drawn into the text layer, or sent
// travelling across the window; and the one-line texts of the display's own
// screens.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/CDisplay.h"
#include "display/CKelvaroFont.h"
#include "peripherals/CPeripheral.h"

namespace {
// A field width is one data byte, so 255 characters hold the widest real-time field; the layout
// buffer adds one more for the terminator.
const int kTextBuffer = 255;
const int kFieldBuffer = 50;

// Real-time data field of a text run: buffer address (little-endian), field
// width, attribute flag and justification in the run's data bytes 0 to 4.
struct RtdField {
  unsigned address;
  unsigned width;
  unsigned attributes;
  unsigned justification;
};
RtdField rtd_field(const CMessage& m) {
  RtdField f;
  // Data bytes 0x34 and 0x12 give address 0x1234.
  f.address = static_cast<unsigned>(m.textData[0]) | (static_cast<unsigned>(m.textData[1]) << 8);
  f.width = m.textData[2];
  f.attributes = m.textData[3];
  f.justification = m.textData[4];
  return f;
}

// Byte `position` of the real-time data buffer, or -1 outside it.
int rtd_byte(long position) {
  // The position stays a long until it has passed this test, so an address minus 4 that falls
  // below zero is turned away instead of wrapping round in the cast to unsigned short.
  if (position < 0 || position >= RTD_SIZE) return -1;
  const char* p = g_Peripheral.m_RTD.Read(static_cast<unsigned short>(position));
  return p ? static_cast<unsigned char>(*p) : -1;
}

// A counter format is accepted with exactly one conversion among "diouxX"
// (flags, width and precision allowed) besides "%%"; anything else would
// hand the formatter arguments it does not get.
bool counter_format_ok(const char* format) {
  // Conversions are counted over the whole string: "%05d" passes, "%d %d" counts two and is
  // refused, and "%s" or "%ld" stops at a letter outside the list.
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The end of the string is tested first because strchr would also find the terminating zero. A
    // format ending in a lone "%" is refused here, before the loop can step past its end.
    if (!*p || !strchr("diouxX", *p)) return false;
    ++conversions;
  }
  return conversions == 1;
}

CCounter& counter_of(uint8_t number) {
  // Numbers outside 1 to 3 fall back to counter 1, which keeps the index within 0 to 2.
  if (number < 1 || number > 3) number = 1;
  return g_Peripheral.m_Counters[number - 1];
}
}  // namespace

// The tests run in order: code 3 has one font for every height, then signs of up to 8 rows settle
// all codes but 1 and 2, and the switch serves the rest. Code 6 gives "07X04_1.FNT" on a 7-row
// sign but "FUJ23X15.FNT" on a 16-row one.
const char* CDisplay::RTDFontName(unsigned code, int signHeight) {
  if (code == 3) return "07GRAPH.FNT";
  if (signHeight <= 8 && code != 1 && code != 2) return signHeight <= 7 ? "07X04_1.FNT" : "08X04_1.FNT";
  switch (code) {
    case 1: return signHeight == 8 ? "08X06_2.FNT" : "07X06_2.FNT";
    case 2: return signHeight == 8 ? "FW08X5_1.FNT" : "FW07X5_1.FNT";
    case 4: return signHeight <= 16 ? "16X08_2.FNT" : "15X08_2.FNT";
    case 5: return "15GRAPH.FNT";
    case 6: return "FUJ23X15.FNT";
    case 7: return "FUJ31X13.FNT";
    case 8: return "FW15X9_2.FNT";
    default: return "07X04_1.FNT";
  }
}

// Each of the three low bits adds its table entry for the depth: bits 5 at depth 24 give 0xFF |
// 0xFF0000 = 0xFF00FF. A depth without a table gives 0, which TextLayout takes as "keep the run's
// colour".
uint32_t CDisplay::RTDColor(unsigned bits, unsigned depth) {
  static const uint32_t kTri[3] = {4, 2, 1};
  static const uint32_t k8[3] = {0, 0x0F, 0xF0};
  static const uint32_t k15[3] = {0x1F, 0x3E0, 0xFC00};
  static const uint32_t k24[3] = {0xFF, 0xFF00, 0xFF0000};
  const uint32_t* table = nullptr;
  if (depth >= 1 && depth <= 3)
    table = kTri;
  else if (depth == 8)
    table = k8;
  else if (depth == 15)
    table = k15;
  else if (depth == 24)
    table = k24;
  if (!table) return 0;
  uint32_t color = 0;
  for (int b = 0; b < 3; ++b)
    if (bits & (1u << b)) color |= table[b];
  return color;
}

void CDisplay::SetHorizontalJustification(CWindow* w, CLine* line) {
  // A line wider than the window goes to the left edge, and the change stays in the line.
  // Otherwise, with a window at x 10, 100 wide, and a line of 40, centring gives x 40 and right
  // justification x 70.
  if (w->width < line->width) line->justification = 0;
  switch (line->justification) {
    case 1: line->x = static_cast<uint16_t>(w->x + (static_cast<int>(w->width) - static_cast<int>(line->width)) / 2); break;
    case 2: line->x = static_cast<uint16_t>(w->x + static_cast<int>(w->width) - static_cast<int>(line->width)); break;
    default: line->x = static_cast<uint16_t>(w->x); break;
  }
}

// `first` must point into the window's own line array, since the number of lines left is taken
// from its distance to the end. Lines count up to the first one of height 0, each with its
// spacing. Two lines of 7 with spacing 1 make 16; centred in a window of 32 rows at y 0 they get y
// 15 and 23.
void CDisplay::SetVerticalJustification(CWindow* w, CLine* first) {
  int total = 0;
  const int count = static_cast<int>(&w->lines[CWindow::LINE_COUNT] - first);
  int used = 0;
  for (int i = 0; i < count && first[i].height != 0; ++i, ++used) total += w->lineSpacing + first[i].height;
  // Text taller than the window starts at the top, and the window keeps that setting.
  if (w->height < total) w->verticalJustification = 0;
  // A line's y lies its own height below its top edge, so the first line's height is added in
  // every case.
  const int h = first->height;
  switch (w->verticalJustification) {
    case 1: first->y = static_cast<uint16_t>(w->y + h + (static_cast<int>(w->height) - total) / 2); break;
    case 2: first->y = static_cast<uint16_t>(w->y + h + static_cast<int>(w->height) - total); break;
    default: first->y = static_cast<uint16_t>(w->y + h); break;
  }
  for (int i = 1; i < used; ++i) first[i].y = static_cast<uint16_t>(first[i - 1].y + first[i].height + w->lineSpacing);
}

// Moves the text between the outer spaces within a field of fixed width; inner spaces stay. In a
// field of 6, " AB   " becomes "    AB" with type 2 and "  AB  " with type 3. A type other than 1
// to 3 leaves the field as it is.
void CDisplay::SetRTDJustification(char* text, int width, int type) {
  if (!text || width <= 0) return;
  int first = 0;
  while (first < width && text[first] == ' ') ++first;
  if (first == width) return;  // spaces only
  int last = width - 1;
  while (last > 0 && text[last] == ' ') --last;
  const int length = last - first + 1;
  int start;
  switch (type) {
    case 1: start = 0; break;
    case 2: start = width - length; break;
    case 3: start = (width - length) / 2; break;
    default: return;
  }
  if (start == first) return;
  // Old and new place may overlap, hence memmove, and the padding is written afterwards because it
  // may cover the old place.
  memmove(text + start, text + first, static_cast<size_t>(length));
  memset(text, ' ', static_cast<size_t>(start));
  memset(text + start + length, ' ', static_cast<size_t>(width - start - length));
}

// Returns how many bytes of the text go on the current line. With characters 6 wide, separator 1
// and a window of 20, "A BCD" reaches 21 at the "B", so the search back finds the space and
// returns 1. Without a font nothing can be measured and the whole count is returned.
int CDisplay::WordWrap(const char* text, int count, CWindow* w, CTextFormat* format, CKelvaroFont* font) {
  if (!font) return count;
  const int sep = font->GetHorizontalSeparator();
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    int code;
    // The loop steps byte by byte; a position where no character can be decoded adds no width.
    if (m_Render.ConvertUTF8toUCS(text + i, &code, count - i) < 0) continue;
    sum += sep + font->GetFontWidth(static_cast<unsigned char>(code & 0xFF));
    if (format->style & CTextFormat::STYLE_OUTLINE) sum += 2;
    if (format->style & CTextFormat::STYLE_BOLD) sum += 2;
    if (format->style & CTextFormat::STYLE_SHADOW) sum += 1;
    if (sum > w->width) {
      // The search stops before index 0, so a leading space is no break. Without a space the word
      // is cut at i, which is 0 when the first character alone is too wide; TextLayout handles
      // that case.
      for (int j = i; j >= 1; --j)
        if (text[j] == ' ') return j;
      return i;
    }
  }
  return count;
}

// Counts the spaces to drop at a break so that the next line starts with its word. UTF-8
// continuation bytes are stepped over too, so the result does not point into the middle of a
// character.
int CDisplay::IgnoreWordWrapSpaces(const char* text, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (c != ' ') return i;
  }
  return count;
}

int CDisplay::PreloadFont(const char* name) {
  CKelvaroFont* font = name ? GetKelvaroFont(name) : nullptr;
  // The names are compared because getting a font back does not prove that it is the one asked
  // for.
  return font && strcmp(font->GetFontName(), name) == 0 ? 1 : 0;
}

// With false, the line just measured is finished; with true, the window's run counters start
// again.
void CDisplay::OnLineBreakFound(bool flag) {
  CWindow& w = message.window;
  if (!flag) {
    CLine& line = w.lines[currentLine < CWindow::LINE_COUNT ? currentLine : 0];
    if (line.justification == 2 && !w.keepSeparator) {
      CKelvaroFont* font = GetKelvaroFont(message.textFormat.fontName);
      const int sep = font ? font->GetHorizontalSeparator() : 0;
      // The separator after the last character would hold right-justified text off the edge. The
      // test above keeps the unsigned width from passing below zero.
      if (line.width > sep) line.width = static_cast<uint16_t>(line.width - sep);
    }
  } else {
    windowStates[windowIndex].runStart = 0;
    windowStates[windowIndex].characterIndex = 0;
  }
}

void CDisplay::OnEndDimRendering() {
  CWindow& w = message.window;
  // Runs between measuring and drawing, while the line widths still hold measured sizes.
  SetVerticalJustification(&w, &w.lines[0]);
  for (unsigned i = 0; i < w.UsedLines(); ++i) {
    SetHorizontalJustification(&w, &w.lines[i]);
    // From here on width is the drawing position, starting at the justified x. The justification
    // needs the measured width and must come first.
    w.lines[i].width = w.lines[i].x;
  }
}

// Places the lines as OnEndDimRendering does, but leaves their y alone.
void CDisplay::OnHorizontalJustification() {
  if (!textToRender) return;
  CWindow& w = message.window;
  for (unsigned i = 0; i < w.UsedLines(); ++i) {
    SetHorizontalJustification(&w, &w.lines[i]);
    w.lines[i].width = w.lines[i].x;
  }
}

void CDisplay::OnRenderText(bool draw) {
  CWindow& w = message.window;
  // Hold effects 64 to 66 send the text travelling; they replace the entry effect and go ahead
  // even when textToRender is not set.
  if (w.holdEffect >= 64 && w.holdEffect <= 66) {
    w.entryEffect = w.holdEffect;
    TravelText(draw);
    return;
  }
  if (textToRender) TextLayout(draw);
}

void CDisplay::TravelText(bool draw) {
  const uint32_t kind = message.textKind;
  // Travelling needs playback state 3 and handles three kinds: 1 is the message's own text, 3 time
  // and date, 4 temperature.
  if (playbackState != 3 || (kind != 1 && kind != 3 && kind != 4)) return;
  CWindow& w = message.window;
  CTextFormat& format = message.textFormat;
  CWindowState& state = windowStates[windowIndex];
  currentFont = GetKelvaroFont(format.fontName);
  char field[kFieldBuffer];
  const char* text = nullptr;
  int length = 0;
  const char* fieldFormat = reinterpret_cast<const char*>(message.textData);
  if (kind == 4) {
    // The last temperature is kept in a member between steps and put back to -200 when a travel
    // starts at distance 0.
    if (state.distance == 0) previousTemperature = -200;
    field[0] = '\0';
    g_Peripheral.m_Temperature.GetTemperatureField(fieldFormat, field, sizeof field, &previousTemperature);
    text = field;
    length = static_cast<int>(strnlen(field, sizeof field));
  } else if (kind == 3) {
    // The time is read once per travel, so the characters and their width do not change while the
    // text crosses the window.
    if (state.distance == 0 || !timeRemembered) {
      g_Peripheral.m_Clock.GetLocalTime(&rememberedTime, false);
      timeRemembered = 1;
    }
    // Starts empty, so a field that gets no text ends at the length test below.
    field[0] = '\0';
    g_Peripheral.m_Clock.GetTimeDateField(message.clockOption, fieldFormat, field, sizeof field, &rememberedTime);
    text = field;
    length = static_cast<int>(strnlen(field, sizeof field));
  } else {
    text = message.GetTextPointer();
    length = text ? static_cast<int>(message.textLength) : 0;
  }
  if (!text || length <= 0) return;
  const uint8_t line = currentLine < CWindow::LINE_COUNT ? currentLine : 0;
  m_Render.RenderTravelText(text, static_cast<unsigned>(length), &w.lines[line], &w, &format, draw ? &effectImage : nullptr,
                            static_cast<unsigned>(displayHeight), static_cast<unsigned>(displayWidth), &state, currentFont);
}

// Runs once to measure (draw false, no image) and once to draw into textImage. The switch gets the
// run's text and length; the loop then hands it to the renderer line by line. currentLine is a
// member, so the next run goes on where this one stopped.
void CDisplay::TextLayout(bool draw) {
  CWindow& w = message.window;
  CTextFormat& format = message.textFormat;
  char buffer[kTextBuffer + 1];
  buffer[0] = '\0';
  const char* text = buffer;
  int length = 0;
  bool attributesApplied = false;
  CTextFormat saved;
  const char* fieldFormat = reinterpret_cast<const char*>(message.textData);
  char format50[kFieldBuffer];
  memcpy(format50, message.textData, sizeof format50);
  format50[sizeof format50 - 1] = '\0';
  switch (message.textKind) {
    case CMessage::TEXT_PLAIN:
      text = message.GetTextPointer();
      length = text ? static_cast<int>(message.textLength) : 0;
      break;
    case CMessage::TEXT_REALTIME_FIELD: {
      const RtdField f = rtd_field(message);
      const int width = static_cast<int>(f.width > kTextBuffer ? kTextBuffer : f.width);
      for (int i = 0; i < width; ++i) {
        const int c = rtd_byte(static_cast<long>(f.address) + i);
        // Bytes outside the buffer become spaces, so the field keeps its full width.
        buffer[i] = c < 0 ? ' ' : static_cast<char>(c);
      }
      buffer[width] = '\0';
      SetRTDJustification(buffer, width, static_cast<int>(f.justification));
      // Three bytes ahead of the field, at address minus 4 to minus 2, can change flashing, font
      // and colour; each counts only with its top bit set. 0x81 turns flashing on, 0x80 off, and a
      // font byte of 0x84 selects code 4.
      if (f.attributes == 1) {
        saved = format;
        attributesApplied = true;
        const int a0 = rtd_byte(static_cast<long>(f.address) - 4);
        const int a1 = rtd_byte(static_cast<long>(f.address) - 3);
        const int a2 = rtd_byte(static_cast<long>(f.address) - 2);
        // The sign is tested as well because -1, a byte outside the buffer, has bit 0x80 set.
        if (a0 >= 0 && (a0 & 0x80))
          format.style = static_cast<uint8_t>((format.style & ~CTextFormat::STYLE_FLASHING) | ((a0 & 1) ? CTextFormat::STYLE_FLASHING : 0));
        if (a1 >= 0 && (a1 & 0x80))
          snprintf(format.fontName, sizeof format.fontName, "%s", RTDFontName(static_cast<unsigned>(a1 & 0x7F), displayHeight));
        if (a2 >= 0 && (a2 & 0x80)) {
          const uint32_t color = RTDColor(static_cast<unsigned>(a2 & 7), textImage.bitsPerPixel);
          if (color) format.textColor = color;
        }
      }
      length = width;
      // Set after the format was saved, so the restored format does not carry it.
      format.style |= CTextFormat::STYLE_BYTE_CHARACTERS;
      break;
    }
    case CMessage::TEXT_TIME_DATE: {
      struct tm now;
      g_Peripheral.m_Clock.GetLocalTime(&now, false);
      g_Peripheral.m_Clock.GetTimeDateField(message.clockOption, fieldFormat, buffer, kFieldBuffer, &now);
      length = static_cast<int>(strnlen(buffer, kFieldBuffer));
      break;
    }
    case CMessage::TEXT_TEMPERATURE: {
      int cache = -200;
      g_Peripheral.m_Temperature.GetTemperatureField(fieldFormat, buffer, kFieldBuffer, &cache);
      length = static_cast<int>(strnlen(buffer, kFieldBuffer));
      break;
    }
    case CMessage::TEXT_COUNTER:
    case CMessage::TEXT_COUNTER_TIME: {
      // Byte 0 holds the counter number, the format text starts at byte 1.
      const CCounter& counter = counter_of(message.textData[0]);
      char counterFormat[kFieldBuffer];
      memcpy(counterFormat, message.textData + 1, sizeof counterFormat - 1);
      counterFormat[sizeof counterFormat - 1] = '\0';
      if (message.textKind == CMessage::TEXT_COUNTER) {
        // A refused format leaves the buffer empty and the run draws nothing.
        if (counter_format_ok(counterFormat)) snprintf(buffer, kFieldBuffer, counterFormat, counter.m_nValue);
      } else {
        // Widened before the sign is turned, since the lowest int has no positive counterpart.
        long long value = counter.m_nValue;
        // One byte longer than the format, to make room for the minus sign.
        char timeFormat[kFieldBuffer + 1];
        if (value < 0) {
          value = -value;
          snprintf(timeFormat, sizeof timeFormat, "-%s", counterFormat);
        } else {
          snprintf(timeFormat, sizeof timeFormat, "%s", counterFormat);
        }
        const time_t seconds = static_cast<time_t>(value);
        struct tm t;
        // Taking the value as UTC seconds keeps the local time zone out of it: 3661 becomes
        // 01:01:01, and 90000 becomes 01:00:00 on the following day.
        if (!gmtime_r(&seconds, &t)) memset(&t, 0, sizeof t);
        g_Peripheral.m_Clock.GetTimeDateField(message.clockOption, timeFormat, buffer, kFieldBuffer, &t);
      }
      length = static_cast<int>(strnlen(buffer, kFieldBuffer));
      break;
    }
    case CMessage::TEXT_HUMIDITY:
      g_Peripheral.m_Humidity.GetHumidityField(fieldFormat, buffer, kFieldBuffer);
      length = static_cast<int>(strnlen(buffer, kFieldBuffer));
      break;
    default:
      break;
  }
  (void)format50;
  if (!text) length = 0;
  // Looked up after the switch because a real-time field may have changed the font name.
  currentFont = GetKelvaroFont(format.fontName);
  CWindowState& state = windowStates[windowIndex];
  int remaining = length;
  int position = 0;
  int piece = w.wordWrap ? WordWrap(text, remaining, &w, &format, currentFont) : remaining;
  int total = 0;
  while (remaining > 0) {
    // A character wider than the window goes on its line alone.
    if (w.wordWrap && piece <= 0) {
      int code;
      const int n = m_Render.ConvertUTF8toUCS(text + position, &code, remaining);
      // At least one byte is taken even if nothing can be decoded; a piece of 0 could leave the
      // loop without progress.
      piece = n > 0 ? n : 1;
    }
    const uint8_t index = currentLine < CWindow::LINE_COUNT ? currentLine : CWindow::LINE_COUNT - 1;
    CLine& line = w.lines[index];
    if (draw) {
      m_Render.RenderTextString(text + position, static_cast<unsigned>(piece), &line, &w, &format, &textImage,
                                static_cast<unsigned>(displayHeight), static_cast<unsigned>(displayWidth),
                                &state.flashCounter, currentFont);
      // The next run on this line starts where this one ended.
      line.x = line.width;
    } else {
      m_Render.RenderTextString(text + position, static_cast<unsigned>(piece), &line, &w, &format, nullptr,
                                static_cast<unsigned>(displayHeight), static_cast<unsigned>(displayWidth), nullptr,
                                currentFont);
    }
    // Without wrapping the whole run stays on one line.
    if (!w.wordWrap) break;
    position += piece;
    // For "A BCD" cut after 1 byte, 1 space is dropped and 3 bytes remain.
    const int spaces = IgnoreWordWrapSpaces(text + position, remaining - piece);
    position += spaces;
    const int rest = remaining - piece - spaces;
    total += line.height;
    // The last line has no successor: text beyond it stays on that line.
    if (rest > 0 && currentLine + 1 < CWindow::LINE_COUNT) {
      state.runStart = 0;
      state.characterIndex = 0;
      ++currentLine;
    }
    remaining = rest;
    // Lines that have filled the window's height end the run, and the rest of the text is dropped.
    if (remaining <= 0 || total >= w.height) break;
    piece = WordWrap(text + position, remaining, &w, &format, currentFont);
  }
  // Clears the flag for fields that saved no format; the restore below then undoes any attribute
  // changes for the following passes.
  format.style &= static_cast<uint8_t>(~CTextFormat::STYLE_BYTE_CHARACTERS);
  if (attributesApplied) format = saved;
}

void CDisplay::SetTextWindow(int x, int y, int width, int height) {
  CWindow& w = message.window;
  // Reset comes first, as it would undo the settings below. The current message's own window and
  // text format are overwritten.
  w.Reset();
  w.x = static_cast<int16_t>(x);
  w.y = static_cast<int16_t>(y);
  w.width = static_cast<uint16_t>(width);
  w.height = static_cast<uint16_t>(height);
  w.backgroundColor = kBlack;
  w.textColor = kFullOn;
  w.lineSpacing = 0;
  w.entryEffect = 0;
  w.exitEffect = 0;
  w.holdEffect = 71;
  w.backgroundImage = nullptr;
  CTextFormat& f = message.textFormat;
  f.fontSize = 10;
  f.textColor = kFullOn;
  f.backgroundColor = kBlack;
  f.style = 0;
}

// One line of text in a window of its own: measured first, justified, then
// drawn into the output image.
void CDisplay::SimpleRenderText(int x, int y, int width, int height, const char* text, const char* font,
                                unsigned char justification, const uint32_t* color) {
  SetTextWindow(x, y, width, height);
  CWindow& w = message.window;
  // One value serves both directions: 0 is left and top, 1 centred, 2 right and bottom.
  w.verticalJustification = justification;
  CTextFormat& f = message.textFormat;
  snprintf(f.fontName, sizeof f.fontName, "%s", font);
  if (color) f.textColor = *color;
  CLine& line = w.lines[0];
  line.Reset();
  line.justification = justification;
  const unsigned length = text ? static_cast<unsigned>(strlen(text)) : 0;
  currentFont = GetKelvaroFont(f.fontName);
  // The first pass has no image and fills in the line's size, which both justifications need.
  m_Render.RenderTextString(text, length, &line, &w, &f, nullptr, static_cast<unsigned>(displayHeight),
                            static_cast<unsigned>(displayWidth), nullptr, currentFont);
  SetHorizontalJustification(&w, &line);
  SetVerticalJustification(&w, &line);
  // The second pass draws from width, so it must hold the start position by now.
  line.width = line.x;
  currentFont = GetKelvaroFont(f.fontName);
  m_Render.RenderTextString(text, length, &line, &w, &f, &outputImage, static_cast<unsigned>(displayHeight),
                            static_cast<unsigned>(displayWidth), nullptr, currentFont);
}

void CDisplay::SimpleRenderTextString(int x, int y, int width, int height, const char* text) {
  SimpleRenderText(x, y, width, height, text, "07X04_1.FNT", 1, nullptr);
}

void CDisplay::SimpleRenderTextStringLeft(int x, int y, int width, int height, const char* text, uint32_t color) {
  // The address of the parameter is enough, as the colour is copied before the call returns.
  SimpleRenderText(x, y, width, height, text, "SYSTEM_FONT", 0, &color);
}
