// Text layout of the display: justification, word wrap, the text kinds of a
// run (real-time data fields, counters, counters as times) and travelling
// text, measured through the display's callbacks on a display of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "display/CDisplay.h"
#include "display/CKelvaroFont.h"
#include "peripherals/CPeripheral.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// A fresh display (its own font cache) inside a kernel run.
void WithDisplay(const std::function<void(CR7Display&)>& body) {
  // The display lives only as long as this lambda, so a body must not keep the reference or
  // pointers into it after it returns.
  RunInKernel([&] {
    std::unique_ptr<CR7Display> d(new CR7Display);
    d->textToRender = 1;
    d->playbackState = 2;
    d->message.window.Reset();
    d->message.textFormat.Reset();
    // The font name goes in after Reset, so the run's font does not depend on what Reset leaves in
    // the format.
    snprintf(d->message.textFormat.fontName, sizeof d->message.textFormat.fontName, "07X04_1.FNT");
    d->currentLine = 0;
    body(*d);
  });
}

// Width of `text` measured on a line of its own with the run's format.
int Measure(CR7Display& d, const std::string& text) {
  // The text is laid out on a local line, so the window's own lines keep their widths. The window
  // and text format are the current ones, however: a style or font set before the call changes the
  // result.
  CLine line;
  CKelvaroFont* font = d.GetKelvaroFont(d.message.textFormat.fontName);
  d.m_Render.RenderTextString(text.data(), static_cast<unsigned>(text.size()), &line, &d.message.window,
                              &d.message.textFormat, nullptr, 64, 256, nullptr, font);
  return line.width;
}

// Measures one run of the given kind and data; the width of line 0.
int MeasureRun(CR7Display& d, uint32_t kind, const void* data, size_t size, uint32_t length = 0, bool fresh = true) {
  // Pass fresh as false to keep window settings made by the caller, such as a hold effect, which
  // Reset would lose.
  if (fresh) d.message.window.Reset();
  d.currentLine = 0;
  d.message.textKind = kind;
  // Clearing first means that data shorter than the buffer is followed by zeros, not by the
  // previous run's bytes. The copy below has no bounds check, so size must not exceed textData.
  memset(d.message.textData, 0, sizeof d.message.textData);
  memcpy(d.message.textData, data, size);
  d.message.textLength = length;
  d.OnRenderText(false);
  return d.message.window.lines[0].width;
}

}  // namespace

// Types 1, 2 and 3 move the text left, right and to the centre within the same length, and spaces
// between characters stay. When centring leaves an odd space it goes to the right: " ABC" has one
// spare, 1 / 2 = 0 go in front, giving "ABC ".
TEST(DisplayText, RealTimeFieldJustification) {
  struct Case {
    const char* in;
    int type;
    const char* out;
  } cases[] = {
      {"  AB  ", 1, "AB    "}, {"  AB  ", 2, "    AB"}, {"  AB  ", 3, "  AB  "}, {"      ", 1, "      "},
      {"      ", 2, "      "}, {"      ", 3, "      "}, {"A B   ", 2, "   A B"}, {"   AB ", 3, "  AB  "},
      {"AB    ", 4, "AB    "}, {"    AB", 2, "    AB"}, {" ABC", 3, "ABC "},
  };
  for (const Case& c : cases) {
    char text[16];
    snprintf(text, sizeof text, "%s", c.in);
    // The field is rewritten in place, hence the writable copy of each literal.
    CDisplay::SetRTDJustification(text, static_cast<int>(strlen(text)), c.type);
    EXPECT_STREQ(c.out, text) << "'" << c.in << "' type " << c.type;
  }
}

TEST(DisplayText, LinesAreJustifiedInTheirWindow) {
  WithDisplay([](CR7Display& d) {
    CWindow w;
    w.Reset();
    w.x = 3;
    w.y = 2;
    w.width = 10;
    w.height = 20;
    struct Case {
      int width;
      int justification;
      int x;
    } cases[] = {{5, 0, 3}, {5, 1, 3 + 2}, {5, 2, 3 + 5}, {12, 1, 3}, {12, 2, 3}, {10, 2, 3}};
    for (const auto& c : cases) {
      CLine line;
      line.width = static_cast<uint16_t>(c.width);
      line.justification = static_cast<uint8_t>(c.justification);
      d.SetHorizontalJustification(&w, &line);
      EXPECT_EQ(c.x, line.x) << c.width << " " << c.justification;
    }
    // Vertical: two lines of 7 and 5 with spacing 1 (total 14) in 20 rows.
    struct VCase {
      int justification;
      int height;
      int y0, y1, after;
    } vcases[] = {{0, 20, 2 + 7, 2 + 7 + 5 + 1, 0}, {1, 20, 2 + 7 + 3, 2 + 7 + 3 + 6, 1}, {2, 20, 2 + 7 + 6, 2 + 7 + 6 + 6, 2},
                  {2, 10, 2 + 7, 2 + 7 + 6, 0}};
    for (const auto& c : vcases) {
      // Each case starts from a reset window because the call writes the lines' y and may change
      // verticalJustification.
      w.Reset();
      w.y = 2;
      w.height = static_cast<uint16_t>(c.height);
      w.lineSpacing = 1;
      w.verticalJustification = static_cast<uint8_t>(c.justification);
      w.lines[0].height = 7;
      w.lines[1].height = 5;
      w.lines[3].height = 9;  // after the unused line 2: not counted
      d.SetVerticalJustification(&w, &w.lines[0]);
      EXPECT_EQ(c.y0, w.lines[0].y) << c.justification;
      EXPECT_EQ(c.y1, w.lines[1].y) << c.justification;
      EXPECT_EQ(c.after, w.verticalJustification);
    }
  });
}

TEST(DisplayText, WordWrapBreaksAtTheLastSpaceOrInsideALongWord) {
  WithDisplay([](CR7Display& d) {
    CKelvaroFont* font = d.GetKelvaroFont("07X04_1.FNT");
    CWindow& w = d.message.window;
    const int sep = font->GetHorizontalSeparator();
    auto width = [&](const char* s) {
      int sum = 0;
      // One separator is counted for each character, the last included. The cast keeps codes above
      // 127 from becoming negative.
      for (const char* p = s; *p; ++p) sum += sep + font->GetFontWidth(static_cast<unsigned char>(*p));
      return sum;
    };
    w.width = static_cast<uint16_t>(width("AB CD E") - 1);  // "AB CD " fits, the E overflows
    // The result is the number of characters for this line. The break falls on the space at index
    // 5, which is itself not counted.
    EXPECT_EQ(5, d.WordWrap("AB CD EF", 8, &w, &d.message.textFormat, font));
    // A text exactly as wide as the window still fits, so four characters are taken; with no space
    // to break at, the word is split there.
    w.width = static_cast<uint16_t>(width("ABCD"));
    EXPECT_EQ(4, d.WordWrap("ABCDEFGH", 8, &w, &d.message.textFormat, font));
    EXPECT_EQ(3, d.WordWrap("ABC", 3, &w, &d.message.textFormat, font));
    // Bold counts two more a character.
    d.message.textFormat.style = CTextFormat::STYLE_BOLD;
    // The window is exactly four plain characters wide, so the eight extra pixels of bold push at
    // least one out.
    EXPECT_LT(d.WordWrap("ABCD", 4, &w, &d.message.textFormat, font), 4);
    // Returns how many leading spaces to skip; a text of spaces alone is skipped whole.
    EXPECT_EQ(2, CDisplay::IgnoreWordWrapSpaces("  x", 3));
    EXPECT_EQ(3, CDisplay::IgnoreWordWrapSpaces("   ", 3));
  });
}

TEST(DisplayText, WrappedRunFillsFurtherLines) {
  WithDisplay([](CR7Display& d) {
    CWindow& w = d.message.window;
    static const char text[] = "HELLO WORLD";
    d.message.SetTextPointer(text);
    d.message.textKind = CMessage::TEXT_PLAIN;
    d.message.textLength = 11;
    w.wordWrap = 1;
    // The W fits but the O does not, so the break goes back to the space. The widths checked below
    // show that this space is drawn on neither line.
    w.width = static_cast<uint16_t>(Measure(d, "HELLO W"));
    d.OnRenderText(false);
    // currentLine is an index, so 1 means two lines were filled.
    EXPECT_EQ(1, d.currentLine);
    EXPECT_EQ(Measure(d, "HELLO"), w.lines[0].width);
    EXPECT_EQ(Measure(d, "WORLD"), w.lines[1].width);
    // A window narrower than one character still ends (one character a line).
    w.Reset();
    w.wordWrap = 1;
    w.width = 1;
    // Reset does not touch the display's line index, so it is set back by hand; the text pointer,
    // kind and length still stand from the first run.
    d.currentLine = 0;
    d.OnRenderText(false);
    EXPECT_GT(d.currentLine, 0);
  });
}

TEST(DisplayText, RightJustifiedLineLosesItsTrailingGap) {
  WithDisplay([](CR7Display& d) {
    CKelvaroFont* font = d.GetKelvaroFont("07X04_1.FNT");
    const int sep = font->GetHorizontalSeparator();
    // With a gap of 0 the trimmed and untrimmed widths would be equal and the test would show
    // nothing.
    ASSERT_GT(sep, 0);
    for (int keep = 0; keep < 2; ++keep) {
      for (int justification = 0; justification < 3; ++justification) {
        CWindow& w = d.message.window;
        // The width is trimmed in place, so every combination starts from a reset window and a
        // width of 20.
        w.Reset();
        w.keepSeparator = static_cast<uint8_t>(keep);
        w.lines[0].width = 20;
        w.lines[0].justification = static_cast<uint8_t>(justification);
        d.OnLineBreakFound(false);
        const int expected = (justification == 2 && !keep) ? 20 - sep : 20;
        EXPECT_EQ(expected, w.lines[0].width) << keep << " " << justification;
      }
    }
  });
}

TEST(DisplayText, CounterRunsAcceptOneIntegerConversion) {
  WithDisplay([](CR7Display& d) {
    // The first data byte is a counter number starting at 1, so the 2 below selects this element;
    // the format string follows from byte 1.
    g_Peripheral.m_Counters[1].m_nValue = 42;
    struct Case {
      const char* format;
      const char* shown;  // null: nothing drawn
    } cases[] = {
        {"%d", "42"},          {"N=%05d", "N=00042"}, {"%x!", "2a!"},  {"%-4i|", "42  |"}, {"100%% %u", "100% 42"},
        {"%s", nullptr},       {"%n", nullptr},       {"%d%d", nullptr}, {"plain", nullptr},  {"%ld", nullptr},
        {"%%d", nullptr},      {"%*d", nullptr},      {"%", nullptr},
    };
    for (const Case& c : cases) {
      uint8_t data[50] = {2};
      snprintf(reinterpret_cast<char*>(data + 1), 49, "%s", c.format);
      const int width = MeasureRun(d, CMessage::TEXT_COUNTER, data, sizeof data);
      // A refused format leaves the line at width 0. Accepted ones are compared by width with the
      // same text drawn plainly.
      EXPECT_EQ(c.shown ? Measure(d, c.shown) : 0, width) << c.format;
    }
    // Counter numbers above 3 count as counter 1.
    g_Peripheral.m_Counters[0].m_nValue = 7;
    uint8_t data[50] = {9, '%', 'd'};
    EXPECT_EQ(Measure(d, "7"), MeasureRun(d, CMessage::TEXT_COUNTER, data, sizeof data));
  });
}

TEST(DisplayText, CounterAsTimeShowsTheSignOfNegativeValues) {
  WithDisplay([](CR7Display& d) {
    uint8_t data[50] = {1};
    // snprintf turns each doubled percent sign into one, so the stored format is %M:%S.
    snprintf(reinterpret_cast<char*>(data + 1), 49, "%%M:%%S");
    g_Peripheral.m_Counters[0].m_nValue = -90;
    EXPECT_EQ(Measure(d, "-01:30"), MeasureRun(d, CMessage::TEXT_COUNTER_TIME, data, sizeof data));
    // 3725 seconds are 1 h 2 min 5 s. Minutes wrap at the hour, so 02 is shown, not 62.
    g_Peripheral.m_Counters[0].m_nValue = 3725;
    EXPECT_EQ(Measure(d, "02:05"), MeasureRun(d, CMessage::TEXT_COUNTER_TIME, data, sizeof data));
  });
}

TEST(DisplayText, RealTimeFieldsStayInsideTheBuffer) {
  WithDisplay([](CR7Display& d) {
    CRTD& rtd = g_Peripheral.m_RTD;
    rtd.Write(19998, "AB", 2, true);
    rtd.Write(0, "XY", 2, true);
    auto field = [](unsigned address, unsigned width, unsigned attributes, unsigned justification) {
      std::string f(5, '\0');
      // The address is stored low byte first: 19998 is 0x4E1E, giving 1E then 4E.
      f[0] = static_cast<char>(address & 0xFF);
      f[1] = static_cast<char>(address >> 8);
      f[2] = static_cast<char>(width);
      f[3] = static_cast<char>(attributes);
      f[4] = static_cast<char>(justification);
      return f;
    };
    // Fields are drawn as byte characters, so the reference widths are taken in that style. It is
    // then cleared so that the runs start from a plain format.
    d.message.textFormat.style = CTextFormat::STYLE_BYTE_CHARACTERS;
    const int ab = Measure(d, "AB  ");
    const int xy = Measure(d, "XY");
    d.message.textFormat.style = 0;
    // Past the buffer's end: spaces.
    std::string f = field(19998, 4, 0, 0);
    EXPECT_EQ(ab, MeasureRun(d, CMessage::TEXT_REALTIME_FIELD, f.data(), f.size()));
    // Attribute bytes before offset 0 are absent: the format stays.
    f = field(0, 2, 1, 0);
    EXPECT_EQ(xy, MeasureRun(d, CMessage::TEXT_REALTIME_FIELD, f.data(), f.size()));
    EXPECT_STREQ("07X04_1.FNT", d.message.textFormat.fontName);
    // Attributes in the buffer: the font of code 1 while the field is drawn,
    // then the format comes back; style bit 6 is cleared again.
    rtd.Write(100, "\x80\x81\x80\x00QQ", 6, true);
    f = field(104, 2, 1, 0);
    const int wide = MeasureRun(d, CMessage::TEXT_REALTIME_FIELD, f.data(), f.size());
    EXPECT_STREQ("07X04_1.FNT", d.message.textFormat.fontName);
    EXPECT_EQ(0, d.message.textFormat.style);
    // The expected width needs the format overwritten, so this comes after the checks that the run
    // restored it.
    snprintf(d.message.textFormat.fontName, sizeof d.message.textFormat.fontName, "07X06_2.FNT");
    d.message.textFormat.style = CTextFormat::STYLE_BYTE_CHARACTERS;
    EXPECT_EQ(Measure(d, "QQ"), wide);
    d.message.textFormat.style = 0;
  });
}

TEST(DisplayText, RealTimeAttributeFontsAndColours) {
  struct Case {
    unsigned code;
    int height;
    const char* font;
  } fonts[] = {{0, 7, "07X04_1.FNT"},  {0, 8, "08X04_1.FNT"},   {1, 8, "08X06_2.FNT"},  {2, 16, "FW07X5_1.FNT"},
               {3, 8, "07GRAPH.FNT"},  {4, 16, "16X08_2.FNT"},  {4, 17, "15X08_2.FNT"}, {5, 7, "07X04_1.FNT"},
               {6, 32, "FUJ23X15.FNT"}, {7, 9, "FUJ31X13.FNT"}, {8, 64, "FW15X9_2.FNT"}, {99, 64, "07X04_1.FNT"}};
  // Some codes choose by height as well, as code 4 does between 16 and 17; an unknown code such as
  // 99 gets the 07X04_1 font.
  for (const Case& c : fonts) EXPECT_STREQ(c.font, CDisplay::RTDFontName(c.code, c.height)) << c.code << " " << c.height;
  // The second argument is the pixel depth, so one code gives a different value at each: code 5
  // fills the outer two bytes at 24 bits.
  EXPECT_EQ(0xFF00FFu, CDisplay::RTDColor(5, 24));
  EXPECT_EQ(0xFC1Fu, CDisplay::RTDColor(5, 15));
  EXPECT_EQ(0xFFu, CDisplay::RTDColor(6, 8));
  EXPECT_EQ(0u, CDisplay::RTDColor(1, 8));
  EXPECT_EQ(6u, CDisplay::RTDColor(3, 2));
  EXPECT_EQ(0u, CDisplay::RTDColor(7, 6));
}

TEST(DisplayText, OnlyHoldEffectsSixtyFourToSixtySixMakeTextTravel) {
  WithDisplay([](CR7Display& d) {
    static const char text[] = "GO";
    // 63 and 67 are the neighbours just outside the travelling range.
    for (uint32_t hold : {63u, 64u, 65u, 66u, 67u}) {
      CWindow& w = d.message.window;
      w.Reset();
      w.holdEffect = hold;
      d.playbackState = 3;
      d.windowIndex = 1;
      d.windowStates[1].ResetWindowState(true);
      d.message.textKind = CMessage::TEXT_PLAIN;
      d.message.SetTextPointer(text);
      d.message.textLength = 2;
      d.OnRenderText(false);
      const bool travels = hold >= 64 && hold <= 66;
      // A travelling hold effect is copied into the window's entryEffect; otherwise the 0 left by
      // Reset remains.
      EXPECT_EQ(travels ? hold : 0u, w.entryEffect) << hold;
      if (!travels) {
        EXPECT_EQ(Measure(d, "GO"), w.lines[0].width) << hold;
      }
    }
    // Kinds 2, 7, 8 and 9 in a travelling window draw nothing.
    for (uint32_t kind : {2u, 7u, 8u, 9u}) {
      CWindow& w = d.message.window;
      w.Reset();
      w.holdEffect = 64;
      d.windowStates[1].ResetWindowState(true);
      uint8_t data[50] = {1, '%', 'd'};
      // fresh is false because a Reset here would drop the hold effect of 64 and the window would
      // no longer travel.
      MeasureRun(d, kind, data, sizeof data, 0, false);
      // The state was reset for this kind, so an end of 0 shows that no travel distance was
      // measured.
      EXPECT_EQ(0u, d.windowStates[1].end) << kind;
      EXPECT_EQ(0, w.lines[0].width) << kind;
    }
  });
}
