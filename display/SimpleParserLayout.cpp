// The content parser's page layout: a Kwim page tree laid out, div by div
// and image by image, into windows and lines handed to the display, and the
// preload walk over the fonts and pictures a page names.
#include <cctype>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "comm/ip_printf.h"
#include "display/CStyle.h"
#include "display/SimpleParser.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "tx_api.h"

namespace {

// The comparison turns tracing on for mask values from 16 up, so a mask that uses just the low
// four bits leaves these prints off.
bool Tracing() { return g_WebClientManager.m_nWebDebugMask > 15; }

// The leading decimal digits of a text and where they end; the number
// stays at its largest value once it passes it.
int64_t LeadingNumber(const std::string& text, size_t* end)
{
  // Sixty-four bits are needed: the check against 1000000000 comes before the multiplication, so
  // the result can reach ten digits, 9999999999 at most, which a 32-bit int cannot hold.
  int64_t n = 0;
  size_t i = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
    if (n < 1000000000)
      n = n * 10 + (text[i] - '0');
    // Digits are still stepped over once the number has stopped growing, so the end always lands
    // on the first character that is no digit and callers can compare the unit there.
    // "12345678901%" gives 1234567890 with the end at the "%".
    ++i;
  }
  *end = i;
  return n;
}

// A digits-only value as one byte (taken modulo 256).
uint8_t DigitByte(const std::string& text)
{
  unsigned value = 0;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c)))
      break;
    // Masking at each step keeps the value below 256, so no length of text can overflow it. "300"
    // runs 3, 30, 300 and ends as 44; "4px" stops at the "p" and gives 4; an empty text gives 0.
    value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFF;
  }
  return static_cast<uint8_t>(value);
}

// An alignment text as the work buffer holds it: at most 49 characters.
std::string Cut49(const std::string& text) { return text.substr(0, SimpleParser::FIELD_SIZE - 1); }

// The comparison is case-sensitive: ".avi" does not match a name ending in ".AVI".
bool EndsWith(const std::string& text, const char* end)
{
  const size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Narrowing happens just for the window's 16-bit fields. The boxes handed down to children keep
// the full int values, so nested origins are added up before anything is cut to 16 bits.
int16_t Coordinate(int64_t value) { return static_cast<int16_t>(value); }
// A box edge: the sum of a length and an origin, held within int range
// however deep pages nest.
int Edge(int64_t value)
{
  const int64_t limit = 1000000000;
  return static_cast<int>(value > limit ? limit : value < -limit ? -limit : value);
}
uint16_t Length(int64_t value) { return static_cast<uint16_t>(value); }

}  // namespace

// The percent rule applies only when "%" is all that follows the digits: with base 720, "50%"
// gives 360, while "50px" and "50 %" both give 50. A text without leading digits, such as an empty
// one or "-5", gives 0, so callers test for an empty text first when absence must leave a value
// alone.
int SimpleParser::ConvertKwimUnit(int base, const std::string& value)
{
  size_t end = 0;
  const int64_t n = LeadingNumber(value, &end);
  if (value.compare(end, std::string::npos, "%") == 0)
    return Edge(static_cast<int64_t>(base) * n / 100);
  return Edge(n);
}

// Seconds are scaled to hundredths and other numbers are returned as they stand: "5secs" gives 500
// and "5" gives 5. The suffix must follow the digits directly and match exactly, so "5 secs" also
// gives 5.
int SimpleParser::ConvertKwimTime(const std::string& value)
{
  size_t end = 0;
  const int64_t n = LeadingNumber(value, &end);
  if (value.compare(end, std::string::npos, "secs") == 0)
    return Edge(n * 100);
  return Edge(n);
}

// Looks for a selector such as "div.title" in the styles of the given div, then of each ancestor;
// the nearest match wins. If it names a further style, the search goes on for "style." plus that
// name. Only the last style of such a chain is returned, and nothing is merged in from the ones
// before it. The result is null when the root is passed without a match.
CStyle* SimpleParser::GetStyle(CDiv* div, const char* kind, const std::string& className)
{
  std::string selector = std::string(kind) + "." + className;
  unsigned hops = 0;
  while (div) {
    CStyle* match = nullptr;
    for (CStyle* style : div->styles) {
      if (style->id == selector) {
        match = style;
        break;
      }
    }
    if (!match) {
      div = div->parent;
      continue;
    }
    if (match->className.empty())
      return match;
    // The style names a further style: look that up from the same div.
    if (++hops > STYLE_HOPS_MAX)
      return nullptr;
    selector = "style." + match->className;
  }
  return nullptr;
}

// Builds a font file name from family, size and weight: "Arial", "24" and "bold" give
// "Arial24bold.ssf". The buffer must hold NAME_SIZE + 1 bytes. On a return of 0 it is left
// untouched, so callers may read it only after a 1.
int SimpleParser::GetFontName(const CStyle* style, char* out)
{
  if (!style || !out || style->fontSize.empty() || EndsWith(style->fontFamily, ".FNT"))
    return 0;
  std::string name = style->fontFamily + style->fontSize;
  const std::string& weight = style->fontWeight;
  if (weight == "bold" || weight == "Bold")
    name += "bold";
  else if (weight == "italics" || weight == "Italics")
    name += "italics";
  name += ".ssf";
  if (name.size() > NAME_SIZE)
    return 0;
  memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

// The buffer must hold FIELD_SIZE bytes; it is cleared first and its last byte forced to zero, so
// it is terminated whatever the clock writes. A negative length from the clock is turned into 0,
// which RenderDivText treats as nothing to show.
int SimpleParser::GetKwimTimeDateString(const char* format, char* out)
{
  message.SetFormatText(format);
  message.clockOption = 0;
  struct tm now;
  memset(&now, 0, sizeof now);
  CClock& clock = g_Peripheral.m_Clock;
  clock.GetLocalTime(&now);
  // The format must be in the message before the clock call below, because the clock reads it from
  // textData.
  memset(out, 0, FIELD_SIZE);
  const int length =
      clock.GetTimeDateField(0, reinterpret_cast<const char*>(message.textData), out, FIELD_SIZE, &now);
  out[FIELD_SIZE - 1] = '\0';
  return length < 0 ? 0 : static_cast<int>(strnlen(out, FIELD_SIZE - 1));
}

int SimpleParser::GetKwimTempString(const char* format, char* out)
{
  // "%D" becomes the degree sign; other "%x" pass through; a run of "%"
  // counts as one and a "%" at the end goes.
  char rewritten[FIELD_SIZE];
  size_t n = 0;
  for (size_t i = 0; format && format[i] != '\0' && n < FIELD_SIZE - 1; ++i) {
    if (format[i] != '%') {
      rewritten[n++] = format[i];
      continue;
    }
    // Afterwards i stands on the last "%" of the run, so "%%D" is handled just like "%D".
    while (format[i + 1] == '%')
      ++i;
    const char next = format[i + 1];
    if (next == '\0')
      break;
    ++i;
    if (next == 'D' || next == 'd') {
      // 0xB0 is the degree sign in Latin-1, a single byte, so the text is not UTF-8 here.
      rewritten[n++] = static_cast<char>(0xB0);
    } else if (n + 2 <= FIELD_SIZE - 1) {
      // The pair is written whole or not at all; a buffer filling up between the two would leave a
      // lone "%" at the end of the format.
      rewritten[n++] = '%';
      rewritten[n++] = next;
    } else {
      break;
    }
  }
  rewritten[n] = '\0';
  message.SetFormatText(rewritten);
  message.clockOption = 0;
  memset(out, 0, FIELD_SIZE);
  g_Peripheral.m_Temperature.GetTemperatureField(reinterpret_cast<const char*>(message.textData), out, FIELD_SIZE,
                                                  nullptr);
  out[FIELD_SIZE - 1] = '\0';
  return static_cast<int>(strnlen(out, FIELD_SIZE - 1));
}

// Percentages are taken of the parent's height and width, not of the box being changed. A style's
// width and height go into both window and box, so children inherit them, but its top and left
// move the window alone: children keep the parent's origin unless the div itself has a top or
// left. LayOutDiv applies the div's own values afterwards, so those win.
void SimpleParser::ApplyDivStyle(const CStyle* style, int height, int width, int x, int y, int box[4])
{
  CWindow& window = message.window;
  CTextFormat& format = message.textFormat;
  if (!style->top.empty())
    window.y = Coordinate(static_cast<int64_t>(ConvertKwimUnit(height, style->top)) + y);
  if (!style->left.empty())
    window.x = Coordinate(static_cast<int64_t>(ConvertKwimUnit(width, style->left)) + x);
  if (!style->width.empty()) {
    box[1] = ConvertKwimUnit(width, style->width);
    window.width = Length(box[1]);
  }
  if (!style->height.empty()) {
    box[0] = ConvertKwimUnit(height, style->height);
    window.height = Length(box[0]);
  }
  window.wordWrap = style->wordWrap;
  unsigned long colour = 0;
  // A colour that cannot be read leaves noFill at the 1 set by LayOutDiv, so the window stays
  // unfilled.
  if (!style->backgroundColor.empty() && CKwimParser::GetColorValue(style->backgroundColor, &colour)) {
    window.backgroundColor = static_cast<uint32_t>(colour);
    window.noFill = 0;
  }
  const std::string horizontal = Cut49(style->horzAlign);
  // -1 means no known alignment was given, and the lines then keep the justification they have.
  // Vertical alignment differs: there an empty text sets top.
  int align = -1;
  if (strcasecmp(horizontal.c_str(), "center") == 0)
    align = 1;
  else if (strcasecmp(horizontal.c_str(), "left") == 0)
    align = 0;
  else if (strcasecmp(horizontal.c_str(), "right") == 0)
    align = 2;
  if (align >= 0) {
    window.lines[currentLine].justification = static_cast<uint8_t>(align);
    // The later lines get the same justification, so text that runs on past the current line stays
    // aligned with it.
    for (unsigned line = currentLine + 1u; line < CWindow::LINE_COUNT; ++line)
      window.lines[line].justification = window.lines[currentLine].justification;
  }
  const std::string vertical = Cut49(style->verticalAlign);
  if (vertical.empty() || strcasecmp(vertical.c_str(), "top") == 0)
    window.verticalJustification = 0;
  else if (strcasecmp(vertical.c_str(), "center") == 0)
    window.verticalJustification = 1;
  else if (strcasecmp(vertical.c_str(), "bottom") == 0)
    window.verticalJustification = 2;
  char font[NAME_SIZE + 1];
  // LayOutDiv resets the text colour and style bits but not the font name, so without a usable
  // font here the name already in the format stays.
  if (GetFontName(style, font))
    memcpy(format.fontName, font, sizeof font);
  if (!style->color.empty() && CKwimParser::GetColorValue(style->color, &colour))
    format.textColor = static_cast<uint32_t>(colour);
  if (!style->outlineWidth.empty())
    format.outlineWidth = DigitByte(style->outlineWidth);
  // Outline and shadow share effectColor. With both given the shadow's colour, set second,
  // replaces the outline's, while both style bits stay set. Each bit is set even if its colour
  // cannot be read.
  if (!style->outlineColor.empty()) {
    if (CKwimParser::GetColorValue(style->outlineColor, &colour))
      format.effectColor = static_cast<uint32_t>(colour);
    format.style |= CTextFormat::STYLE_OUTLINE;
  }
  if (!style->shadowColor.empty()) {
    if (CKwimParser::GetColorValue(style->shadowColor, &colour))
      format.effectColor = static_cast<uint32_t>(colour);
    format.shadowDepth = format.shadowDepth2 = DigitByte(style->shadowDepth);
    format.style |= CTextFormat::STYLE_SHADOW;
  }
}

// Runs the text through OnRenderText twice, with false and then true, and closes each pass with
// OnEndDimRendering even when nothing was shown. Text and field are set up anew for each pass.
void SimpleParser::RenderDivText(CDiv* div)
{
  const bool timeField = div->dataSrc == "#TimeDate" || div->dataSrc == "sys_clock";
  const bool tempField = div->dataSrc == "#Temp" || div->dataSrc == "sys_temp";
  // The div's formatPicString takes precedence; dataFld serves as the format only when that is
  // empty.
  const std::string& fieldFormat = div->formatPicString.empty() ? div->dataFld : div->formatPicString;
  // Kept outside the loop: a time that gave text in the first pass is rendered in the second too,
  // even if it then comes back empty.
  bool timeShown = false;
  for (int pass = 0; pass < 2; ++pass) {
    bool show = false;
    if (!div->text.empty()) {
      message.textKind = CMessage::TEXT_PLAIN;
      message.SetTextPointer(div->text.c_str());
      message.textLength = static_cast<uint32_t>(div->text.size());
      show = true;
    }
    if (timeField) {
      // The field replaces the div's own text in the message but does not clear show, so a div
      // with both is rendered with the field's text, even at length 0.
      const int length = GetKwimTimeDateString(fieldFormat.c_str(), fieldText);
      message.textKind = CMessage::TEXT_PLAIN;
      message.SetTextPointer(fieldText);
      message.textLength = static_cast<uint32_t>(length);
      if (length > 0)
        timeShown = true;
      show = show || timeShown;
    } else if (tempField) {
      temperatureField = 1;
      const int length = GetKwimTempString(fieldFormat.c_str(), fieldText);
      message.textKind = CMessage::TEXT_PLAIN;
      message.SetTextPointer(fieldText);
      message.textLength = static_cast<uint32_t>(length);
      show = show || length > 0;
    }
    if (show) {
      currentLine = 0;
      OnRenderText(pass == 1);
    }
    OnEndDimRendering();
  }
}

// The box is the div's final one, in the order height, width, x, y. Returns 0 only when an AVI
// gives no frame, which makes ParseDiv abandon the rest of the page.
int SimpleParser::ParseDivImages(CDiv* div, const int box[4])
{
  const int childH = box[0], childW = box[1], childX = box[2], childY = box[3];
  CWindow& window = message.window;
  for (CImg* img : div->images) {
    // Each image starts from a reset window at the div's origin, so neither the div's window
    // settings nor the previous image's placement carry over.
    window.Reset();
    message.textFormat.textColor = 0xFFFFFF;
    window.noFill = 0;
    window.x = Coordinate(childX);
    window.y = Coordinate(childY);
    // The order decides precedence: the class style is applied first and the image's own
    // attributes second, so the latter win wherever both give a value.
    const CVisual* places[2] = {nullptr, img};
    if (!img->className.empty())
      places[0] = GetStyle(div->parent, EndsWith(img->src, ".avi") ? "video" : "img", img->className);
    for (const CVisual* place : places) {
      if (!place)
        continue;
      if (!place->top.empty())
        window.y = Coordinate(static_cast<int64_t>(ConvertKwimUnit(childH, place->top)) + childY);
      if (!place->left.empty())
        window.x = Coordinate(static_cast<int64_t>(ConvertKwimUnit(childW, place->left)) + childX);
      if (!place->width.empty())
        window.width = Length(ConvertKwimUnit(childW, place->width));
      if (!place->height.empty())
        window.height = Length(ConvertKwimUnit(childH, place->height));
    }
    CImage* picture = nullptr;
    if (!img->src.empty()) {
      const char* src = img->src.c_str();
      // Only the first image with a source met in a zone div is recorded; the flag keeps later
      // ones from replacing it.
      if (div->isZone && !zoneMediaRecorded) {
        zoneMediaRecorded = 1;
        zoneMediaId = static_cast<uint32_t>(CZ9PlayerAppLayer::GetMediaID(src));
        memset(zoneId, 0, sizeof zoneId);
        // One byte less than the buffer is copied into cleared memory, so a long id is cut but
        // still terminated.
        strncpy(zoneId, div->id.c_str(), sizeof zoneId - 1);
      }
      if (Tracing())
        ip_printf("find image = %s\n\r", src);
      unsigned char type = TYPE_UNSUPPORTED;
      FindMessageType(src, &type);
      if (type == TYPE_AVI) {
        picture = ParseAviFrame(src);
        if (!picture)
          return 0;
      } else if (type != TYPE_UNSUPPORTED) {
        picture = FindImage(src);
        message.frame.backgroundImage = nullptr;
        if (!picture) {
          // A missing still picture does not end the layout: a default of the size the page asked
          // for takes its place and the missing file is reported.
          picture = LoadDefaultImage(src, window.height, window.width);
          OnEmbeddedFileNotFound(src);
        }
      }
    }
    if (!picture)
      continue;
    // From here the window has the picture's real size, so the page's width and height do not
    // scale it.
    window.height = picture->height;
    window.width = picture->width;
    if (picture->bytesPerPixel == 4)
      window.noFill = 1;
    window.backgroundImage = picture;
    if (DrawsWindows())
      RenderWindowFound();
  }
  return 1;
}

// Sets the shared message up from scratch for one div, draws it, and leaves in box the area its
// children are laid out in. Later steps override earlier ones: parent's box, then class style,
// then the div's own values.
int SimpleParser::LayOutDiv(CDiv* div, int height, int width, int x, int y, int box[4])
{
  CWindow& window = message.window;
  CTextFormat& format = message.textFormat;
  // 1: a fresh window
  currentLine = 0;
  temperatureField = 0;
  message.textLength = 0;
  message.textKind = CMessage::TEXT_PLAIN;
  message.SetTextPointer(nullptr);
  window.Reset();
  format.style = 0;
  window.backgroundImage = nullptr;
  window.noFill = 1;
  format.textColor = 0xFFFFFF;
  if (message.frame.holdTime == 0)
    messageDurationTicks = PAGE_DEFAULT_DURATION;
  // 2: the parent's box
  window.height = Length(height);
  window.width = Length(width);
  window.x = Coordinate(x);
  window.y = Coordinate(y);
  box[0] = height;
  box[1] = width;
  box[2] = x;
  box[3] = y;
  // 3: the div's style
  if (!div->className.empty()) {
    // The search starts at the parent, so styles held by the div itself serve its children and
    // images' ancestors, not the div.
    const CStyle* style = GetStyle(div->parent, "div", div->className);
    if (style)
      ApplyDivStyle(style, height, width, x, y, box);
  }
  // 4: the div's own place, which also moves its children's origin
  if (!div->top.empty()) {
    // With a parent 480 high at y 100, a top of "25%" gives 120 + 100 = 220, for the window and
    // for the children's origin alike.
    box[3] = Edge(static_cast<int64_t>(ConvertKwimUnit(height, div->top)) + y);
    window.y = Coordinate(box[3]);
  }
  if (!div->left.empty()) {
    box[2] = Edge(static_cast<int64_t>(ConvertKwimUnit(width, div->left)) + x);
    window.x = Coordinate(box[2]);
  }
  if (!div->width.empty()) {
    box[1] = ConvertKwimUnit(width, div->width);
    window.width = Length(box[1]);
  }
  if (!div->height.empty()) {
    box[0] = ConvertKwimUnit(height, div->height);
    window.height = Length(box[0]);
  }
  unsigned long colour = 0;
  if (!div->backgroundColor.empty() && CKwimParser::GetColorValue(div->backgroundColor, &colour)) {
    window.backgroundColor = static_cast<uint32_t>(colour);
    window.noFill = 0;
  }
  // 5 to 7: the window, its text in two passes, the window again
  if (DrawsWindows())
    RenderWindowFound();
  RenderDivText(div);
  if (DrawsWindows())
    RenderWindowFound();
  // 8: its images
  return ParseDivImages(div, box);
}

// Walks the tree with a list of its own instead of recursion, so deep nesting does not use up the
// call stack. A div is drawn before its children, and each child's whole subtree before the next
// sibling. Every entry carries its parent's box, since the message's window is overwritten by each
// div.
int SimpleParser::ParseDiv(CDiv* div, int height, int width, int x, int y)
{
  if (!div)
    return 1;
  // A layout that stopped early leaves entries behind, so the list is emptied before each walk.
  m_Pending.clear();
  m_Pending.push_back(PendingDiv{div, {height, width, x, y}});
  while (!m_Pending.empty()) {
    // This must be a copy: the entry is popped at once, and the children pushed below may reuse or
    // move its storage.
    const PendingDiv next = m_Pending.back();
    m_Pending.pop_back();
    int box[4];
    if (!LayOutDiv(next.div, next.box[0], next.box[1], next.box[2], next.box[3], box))
      return 0;
    // Children in order: the first one comes off the list first.
    for (auto child = next.div->children.rbegin(); child != next.div->children.rend(); ++child)
      m_Pending.push_back(PendingDiv{*child, {box[0], box[1], box[2], box[3]}});
  }
  return 1;
}

// Visits the divs in the same order as ParseDiv but with a local list, leaving m_Pending alone. A
// missing font is logged and the walk goes on. The result is that of the last load tried, or 1 if
// there was none.
int SimpleParser::ParseDivForImages(CDiv* root)
{
  int result = 1;
  std::vector<CDiv*> pending;
  if (root)
    pending.push_back(root);
  while (!pending.empty()) {
    CDiv* div = pending.back();
    pending.pop_back();
    if (!div->className.empty()) {
      memset(fontNameBuffer, 0, sizeof fontNameBuffer);
      // The same lookup as in LayOutDiv, so the font loaded ahead is the one the layout will name.
      const CStyle* style = GetStyle(div->parent, "div", div->className);
      if (style && GetFontName(style, fontNameBuffer)) {
        result = PreloadFont(fontNameBuffer);
        if (!result)
          LogContentError(11, "Missing Font!", fontNameBuffer);
      }
    }
    for (CImg* img : div->images) {
      if (img->src.empty())
        continue;
      if (Tracing())
        ip_printf("Preload Kwim Image = %s-ticks = %lu\n\r", img->src.c_str(),
                  static_cast<unsigned long>(tx_time_get()));
      result = PreloadImage(img->src.c_str(), true);
    }
    for (auto child = div->children.rbegin(); child != div->children.rend(); ++child)
      pending.push_back(*child);
  }
  return result;
}
