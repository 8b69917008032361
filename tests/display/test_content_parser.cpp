// The content parser driven the way the display drives it: files preloaded
// into the image slots, messages made current and stepped frame by frame,
// and Kwim pages laid out into the windows, lines, text runs and text
// formats that a recording display sees.  The window sequences are worked
// out by hand from the layout rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecordingParser.h"
#include "display/CStyle.h"
#include "display/SimpleParser.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"

namespace
{

using Calls = std::vector<std::string>;

// A w x h picture of 3 bytes a pixel as a BMP file, through the parser's own
// writer (the BMP decoder gives the bytes back in the same order).
std::string Bmp(uint16_t w, uint16_t h, uint8_t seed = 1)
{
    // Three bytes a pixel with no row padding, which is the layout the writer takes; the padding
    // appears only in the file.
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    // The bytes count up from the seed and wrap at 256, so pictures made with different seeds
    // differ in content even when their sizes match.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(seed + i);
    CImage image;
    image.SetDepth(24);
    image.width = w;
    image.height = h;
    image.pixels = pixels.data();
    // 54 bytes of headers, then rows padded to a multiple of four. For 3 bytes a pixel the padding
    // is w % 4: a row of 301 pixels is 903 + 1 = 904 bytes, a row of 2 is 6 + 2 = 8.
    std::vector<uint8_t> file(54 + size_t(h) * (3 * w + w % 4));
    RecordingParser writer;
    // The writer returns the number of bytes written, so a wrong row padding above shows up here
    // as a size mismatch.
    EXPECT_EQ(file.size(), writer.WriteImageToBmp(&image, file.data(), uint32_t(file.size())));
    return std::string(file.begin(), file.end());
}

// A picture record of `bytes` bytes of data (3 bytes a pixel, 100 wide).
struct Synthetic
{
    // Owns the pixels that image points into, so a record must outlive each use of its image, and
    // a copied Synthetic would still point at the first one's memory.
    std::vector<uint8_t> memory;
    CImage image;
    explicit Synthetic(uint32_t bytes, uint8_t fill = 7) : memory(bytes, fill)
    {
        image.SetDepth(24);
        image.width = 100;
        // Whole rows only: 300000 bytes give 1000 rows, 400000 give 1333 with 100 bytes left over,
        // and 30 bytes give none. The exact byte count is kept in dataLength.
        image.height = uint16_t(bytes / 300);
        image.pixels = memory.data();
        image.dataLength = bytes;
    }
};

// Turns a slot pointer into its index by pointer difference, so the pointer must be null or lie
// inside this parser's own image array. Null, meaning nothing stored or found, becomes -1.
int SlotOf(RecordingParser& p, const CImage* slot)
{
    return slot ? int(slot - p.message.frame.images) : -1;
}

// Builds the text a recorded window call is compared with; the default "-" stands for a window
// without a picture.
std::string Line(const char* pos, const char* size, const std::string& rest, const char* image = "-")
{
    return std::string("window ") + pos + " " + size + " " + rest + " img=" + image;
}
// One alignment digit for each of a window's 25 lines: 0 is left, 2 is right.
const std::string kLeft(25, '0');
const std::string kRight(25, '2');

// Makes the page current as the display does after its preload.
void LoadPage(RecordingParser& p, const std::string& name, const std::string& page, uint32_t duration = 700)
{
    // The page must be in the parser's file table before the preload, which reads it from there by
    // name.
    p.files[name] = page;
    // A failed ASSERT leaves only this helper, not the test that called it, so the first failure
    // reported here explains the ones that follow in the test.
    ASSERT_EQ(1, p.PreloadImage(name.c_str(), true));
    p.FinishLoad(duration, SimpleParser::TYPE_KWIM);
    p.SetMessageType(SimpleParser::TYPE_KWIM);
    strcpy(p.messageName, name.c_str());
    // Drops the calls recorded while preloading, so the test's next Take holds layout calls alone.
    p.Take();
}

TEST(ContentParserFrames, StillShowsOneFrameThenEnds)
{
    RecordingParser p;
    p.files["PIC.BMP"] = Bmp(4, 2);
    ASSERT_EQ(1, p.PreloadImage("PIC.BMP", true));
    EXPECT_EQ(1u, p.preloadMask);
    EXPECT_FALSE(p.IsPreloadedMediaAnimated());
    EXPECT_EQ(nullptr, p.mediaParser);  // a still picture's decoder is gone
    // An image stored without the preload flag belongs to the message before.
    Synthetic old(30);
    // Slot 0 holds PIC.BMP, so this goes to slot 1. Without the preload flag it gets no bit in
    // preloadMask, and that is why FinishLoad frees it below while PIC.BMP stays.
    ASSERT_EQ(1, SlotOf(p, p.StoreImageToImageArray(&old.image, "OLD.BMP", false)));
    p.FinishLoad(500, SimpleParser::TYPE_BMP);
    EXPECT_EQ(nullptr, p.FindImage("OLD.BMP"));
    p.SetMessageType(SimpleParser::TYPE_BMP);
    strcpy(p.messageName, "PIC.BMP");
    p.Take();
    // 1 means a frame was put out. The next call returns 0, sets the duration to zero and records
    // nothing, which is how a still ends.
    EXPECT_EQ(1, p.ParseNextFrame());
    EXPECT_EQ((Calls{"clear", "window 0,0 4x2 bg=000000 fill=1 va=1 wrap=0 lines=" + kLeft + " img=PIC.BMP",
                     "frame dur=500 video=-", "endFrame"}),
              p.Take());
    EXPECT_EQ(0u, p.preloadMask);
    EXPECT_EQ(500u, p.messageDurationTicks);
    EXPECT_EQ(0, p.ParseNextFrame());
    EXPECT_EQ(0u, p.messageDurationTicks);
    EXPECT_TRUE(p.Take().empty());
}

TEST(ContentParserFrames, StillNotLoadedShowsThePlaceholderOrEnds)
{
    RecordingParser p;
    // Nothing was preloaded, so the lookup by name fails and a 256x64 placeholder stands in under
    // the name asked for.
    p.FinishLoad(300, SimpleParser::TYPE_PNG);
    p.SetMessageType(SimpleParser::TYPE_PNG);
    strcpy(p.messageName, "GONE.PNG");
    EXPECT_EQ(1, p.ParseNextFrame());
    EXPECT_EQ((Calls{"clear", "window 0,0 256x64 bg=000000 fill=1 va=1 wrap=0 lines=" + kLeft + " img=GONE.PNG",
                     "frame dur=300 video=-", "endFrame"}),
              p.Take());
    // With every large slot taken there is no placeholder: the message ends.
    p.FinishLoad(300, SimpleParser::TYPE_PNG);
    // Each call takes another large slot even though the name is the same. All three succeed only
    // because FinishLoad has just freed the slot of the earlier placeholder.
    for (int k = 0; k < 3; ++k)
        ASSERT_NE(nullptr, p.LoadDefaultImage("TAKEN", 64, 256));
    EXPECT_EQ(0, p.ParseNextFrame());
    EXPECT_EQ(0u, p.messageDurationTicks);
    EXPECT_TRUE(p.Take().empty());
    // A name of no known type has no frames.
    p.SetMessageType(SimpleParser::TYPE_UNSUPPORTED);
    p.FinishLoad(300, SimpleParser::TYPE_UNSUPPORTED);
    EXPECT_EQ(0, p.ParseNextFrame());
}

TEST(ContentParserStore, SlotChoices)
{
    // Large slots of 300 x 512 x 3 = 460800 bytes.
    RecordingParser p(128, 512);
    // Sizes on either side of the limits: 270000 just fills a small slot, 300000 needs a large
    // one, and 400000 still fits within 460800.
    Synthetic small(270000), middle(300000), large(400000);
    EXPECT_EQ(0, SlotOf(p, p.StoreImageToImageArray(&small.image, "S", true)));
    // Slots 0 to 15 are the small ones and 16 to 18 the large ones, so a picture too big for a
    // small slot starts at 16.
    EXPECT_EQ(16, SlotOf(p, p.StoreImageToImageArray(&middle.image, "M", true)));
    EXPECT_EQ(17, SlotOf(p, p.StoreImageToImageArray(&large.image, "L", false)));
    // Bit n stands for slot n. Slot 17 was filled without the preload flag and so has no bit.
    EXPECT_EQ((1u << 0) | (1u << 16), p.preloadMask);
    const CImage& slot = p.message.frame.images[16];
    EXPECT_EQ(300000u, slot.dataLength);
    EXPECT_EQ(1000u, slot.height);
    EXPECT_EQ(24, slot.bitsPerPixel);
    EXPECT_STREQ("M", slot.name);
    EXPECT_EQ(0, memcmp(slot.pixels, middle.memory.data(), middle.memory.size()));
    EXPECT_EQ(18, SlotOf(p, p.StoreImageToImageArray(&large.image, "L2", false)));
    // The large slots are full: neither fits anywhere now.
    EXPECT_EQ(-1, SlotOf(p, p.StoreImageToImageArray(&middle.image, "M2", true)));
    EXPECT_EQ(-1, SlotOf(p, p.StoreImageToImageArray(&large.image, "L3", true)));
    // Full large slots do not affect small pictures, and the two refused stores used up nothing:
    // the next small slot is still 1.
    EXPECT_EQ(1, SlotOf(p, p.StoreImageToImageArray(&small.image, "S2", true)));
    p.ResetImages();
    EXPECT_EQ(0u, p.preloadMask);
    EXPECT_EQ(nullptr, p.FindImage("S"));
}

TEST(ContentParserStore, DecodedPicturesThroughThePreload)
{
    RecordingParser p;
    // 300 x 300 pixels is 270000 bytes: a small slot; one column more is not.
    EXPECT_EQ(0, p.CacheNextImages("A.BMP", 3, (unsigned char*)Bmp(300, 300).data(), 54 + 300 * 900, true));
    // 301 x 300 x 3 = 270900 bytes, 900 more than a small slot holds.
    const std::string wide = Bmp(301, 300);
    for (int large = 16; large <= 18; ++large)
    {
        EXPECT_EQ(0, p.CacheNextImages("B.BMP", 3, (unsigned char*)wide.data(), uint32_t(wide.size()), true));
        EXPECT_EQ(large, SlotOf(p, p.FindImage("B.BMP")));
        // Spoils the stored name so that FindImage in the next round can only match the newly
        // filled slot, not this one.
        p.message.frame.images[large].name[0] = 'x';
    }
    // -1 means that no slot could take the decoded picture. The decoder must be released on this
    // path too, as the next two checks show.
    EXPECT_EQ(-1, p.CacheNextImages("B.BMP", 3, (unsigned char*)wide.data(), uint32_t(wide.size()), true));
    EXPECT_EQ(nullptr, p.mediaParser);
    EXPECT_EQ(0u, p.mediaParserUses);
    // A decoder error comes back as its status.
    EXPECT_EQ(1, p.CacheNextImages("C.BMP", 3, (unsigned char*)"BMxx", 4, true));
    EXPECT_EQ(nullptr, p.mediaParser);
}

TEST(ContentParserStore, SmallSlotsOfAnEightBitSignRefuseWhatTheyCannotHold)
{
    // 120000 bytes a small slot, and as much a large one (300 x 400 x 1).
    RecordingParser p(64, 256, 8);
    Synthetic fits(120000), over(120600);
    // 120000 bytes match the small slot exactly; the 120600 of the other record are too many for
    // the small and the large slots alike.
    EXPECT_EQ(0, SlotOf(p, p.StoreImageToImageArray(&fits.image, "F", true)));
    EXPECT_EQ(-1, SlotOf(p, p.StoreImageToImageArray(&over.image, "O", true)));
    // 201 x 200 x 3 = 120600 bytes, so the decoding path meets the same limit as the direct store.
    const std::string picture = Bmp(201, 200);
    EXPECT_EQ(-1, p.CacheNextImages("O.BMP", 3, (unsigned char*)picture.data(), uint32_t(picture.size()), true));
    // Only slot 0 may be in use: a refused picture must not leave a slot marked as taken.
    for (const CImage& slot : p.message.frame.images)
        EXPECT_EQ(&slot == &p.message.frame.images[0] ? 0 : 1, slot.isFree);
}

TEST(ContentParserStore, PlaceholderAndFindImage)
{
    RecordingParser p;
    // Fills past the placeholder's size with a known byte, so the checks below can tell exactly
    // how far the clearing goes.
    memset(p.message.frame.images[16].pixels, 0x55, 60000);
    // The size asked for only decides whether the slot is big enough: 300 x 400 x 3 = 360000 bytes
    // fit. The placeholder itself stays 256 x 64 x 3 = 49152 bytes.
    CImage* blank = p.LoadDefaultImage("ASKED.PNG", 300, 400);
    ASSERT_EQ(16, SlotOf(p, blank));
    EXPECT_EQ(256, blank->width);
    EXPECT_EQ(64, blank->height);
    EXPECT_EQ(3, blank->bytesPerPixel);
    EXPECT_EQ(24, blank->bitsPerPixel);
    EXPECT_EQ(49152u, blank->dataLength);
    EXPECT_EQ(std::vector<uint8_t>(49152, 0), std::vector<uint8_t>(blank->pixels, blank->pixels + 49152));
    EXPECT_EQ(0x55, blank->pixels[49152]);
    // One more row makes 301 x 400 x 3 = 361200 bytes, over the large slot's 360000, so this fails
    // although large slots are still free.
    EXPECT_EQ(nullptr, p.LoadDefaultImage("TOO.PNG", 301, 400));
    EXPECT_EQ(0u, p.preloadMask);
    // Up to a double quote.
    EXPECT_EQ(blank, p.FindImage("ASKED.PNG\" alt=\"x"));
    EXPECT_EQ(blank, p.FindImage("ASKED.PNG"));
    // The whole name has to match, with case: neither a shorter prefix nor a lower-case spelling
    // finds the slot.
    EXPECT_EQ(nullptr, p.FindImage("ASKED.PN"));
    EXPECT_EQ(nullptr, p.FindImage("asked.png"));
    EXPECT_EQ(nullptr, p.FindImage(std::string(200, 'A').c_str()));
}

TEST(ContentParserLayout, UnitsTimesAndFontNames)
{
    // 110 characters fill the 111-byte output buffer by themselves, so adding the size and ".ssf"
    // would run past its end.
    static const std::string kLongFamily(110, 'F');
    const struct
    {
        // What a percentage is taken of; plain and "px" values ignore it. Fractions are cut, so
        // 33% of 7 gives 2, negative values give 0, and huge ones stop at 1000000000.
        int base;
        const char* value;
        int pixels;
    } units[] = {
        {256, "50%", 128}, {0, "50%", 0}, {300, "10px", 10}, {300, "10", 10},   {300, "-5", 0},
        {100, "12.5%", 12}, {64, "100%", 64}, {64, "%", 0},   {64, "", 0},      {7, "33%", 2},
        {100, "99999999999999%", 1000000000},
    };
    for (const auto& u : units)
        EXPECT_EQ(u.pixels, SimpleParser::ConvertKwimUnit(u.base, u.value)) << u.base << " " << u.value;
    // "secs" directly after the number multiplies by 100. With a space between them the unit is
    // not seen and the 5 stands as it is.
    EXPECT_EQ(500, SimpleParser::ConvertKwimTime("5secs"));
    EXPECT_EQ(5, SimpleParser::ConvertKwimTime("5"));
    EXPECT_EQ(5, SimpleParser::ConvertKwimTime("5 secs"));

    const struct
    {
        // The name is family, size, weight and ".ssf" joined. "Bold" and "Italics" add a
        // lower-case suffix, while "normal" and the all-capitals "BOLD" add nothing.
        const char *family, *size, *weight;
        const char* name;  // null: no font name
    } fonts[] = {
        {"Arial", "12", "Bold", "Arial12bold.ssf"}, {"Arial", "12", "normal", "Arial12.ssf"},
        {"Arial", "12", "Italics", "Arial12italics.ssf"}, {"Arial", "12", "BOLD", "Arial12.ssf"},
        {"07X04_1.FNT", "7", "", nullptr},          {"Arial", "", "bold", nullptr},
        {kLongFamily.c_str(), "1", "", nullptr},
    };
    RecordingParser p;
    for (const auto& f : fonts)
    {
        CStyle style;
        style.fontFamily = f.family;
        style.fontSize = f.size;
        style.fontWeight = f.weight;
        // The marker text shows that a refused font name leaves the caller's buffer unwritten.
        char out[111] = "untouched";
        EXPECT_EQ(f.name ? 1 : 0, p.GetFontName(&style, out)) << f.family;
        EXPECT_STREQ(f.name ? f.name : "untouched", out);
    }
}

TEST(ContentParserLayout, StylesFoundByKindAndClassUpwards)
{
    RecordingParser p;
    std::string page =
        "<kwim><style id=\"div.a\" class=\"b\" color=\"red\"/><style id=\"style.b\" color=\"blue\"/>"
        "<style id=\"div.broken\" class=\"nosuch\"/>"
        "<style id=\"div.loop\" class=\"x\"/><style id=\"style.x\" class=\"y\"/><style id=\"style.y\" class=\"x\"/>"
        "<div id=\"outer\"><style id=\"div.a\" color=\"green\"/><div id=\"inner\"/></div></kwim>";
    p.kwimParser.ParseFile(&p.rootDiv, &page[0], page.size());
    // The kwim element becomes the root div itself, so the root's first child is already the outer
    // div.
    CDiv& outer = *p.rootDiv.children.at(0);
    CDiv& inner = *outer.children.at(0);
    // The inner div has no styles, so the search climbs to the outer one and stops there, before
    // the root's style of the same id.
    CStyle* found = p.GetStyle(&inner, "div", "a");
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("green", found->color);  // the nearest div's style
    found = p.GetStyle(&p.rootDiv, "div", "a");
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("blue", found->color);   // answered by the style its class names
    // A style whose class leads to no style gives null, not the style itself.
    EXPECT_EQ(nullptr, p.GetStyle(&inner, "div", "broken"));
    // Here x names y and y names x, so following classes must end by itself instead of circling.
    EXPECT_EQ(nullptr, p.GetStyle(&inner, "div", "loop"));
    EXPECT_EQ(nullptr, p.GetStyle(&inner, "img", "a"));
    EXPECT_EQ(nullptr, p.GetStyle(nullptr, "div", "a"));
    p.rootDiv.Reset();
}

TEST(ContentParserLayout, StyledDivsChildrenAndDefaults)
{
    RecordingParser p;
    LoadPage(p, "P.KWIM",
             "abc<kwim width=\"256\" height=\"64\">"
             "<style id=\"div.box\" top=\"8\" left=\"50%\" width=\"50%\" horz-align=\"Right\""
             " vertical-align=\"bottom\" color=\"red\" font-family=\"Arial\" font-size=\"12\" font-weight=\"Bold\""
             " outline-color=\"nope\" outline-width=\"258\" shadow-color=\"#00FF00\" shadow-depth=\"3\""
             " background-color=\"blue\"/>"
             "<style id=\"div.mid\" vertical-align=\"middle\" horz-align=\"justify\"/>"
             "<style id=\"div.up\" vertical-align=\"\"/>"
             "<div class=\"box\">Styled<div top=\"4\" left=\"10\" width=\"10px\" height=\"10\">Child</div></div>"
             "<div>Plain</div><div class=\"mid\" background-color=\"nocolour\">M</div><div class=\"up\"/>"
             "</kwim>");
    // The three characters before the kwim tag are cut off and not counted in the page size.
    EXPECT_EQ(p.files["P.KWIM"].size() - 3, p.pageSize);
    EXPECT_EQ(1, p.ParseNextFrame());
    // The outline width is kept in 8 bits, so 258 becomes 2. "nope" is no colour, and the effect
    // colour comes from shadow-color.
    const std::string styledFormat = "font=Arial12bold.ssf color=ff0000 style=12 effect=00ff00 outline=2 shadow=3,3";
    // Font, effect colour, outline and shadow carry over from the box to all later divs, while
    // text colour and style go back to white and 0 for each div.
    const std::string laterFormat = "font=Arial12bold.ssf color=ffffff style=0 effect=00ff00 outline=2 shadow=3,3";
    const std::string root = Line("0,0", "256x64", "bg=000000 fill=0 va=1 wrap=0 lines=" + kLeft);
    // 50% of the page's 256 gives both left and width 128. No height is set, so it stays the
    // page's 64 and is not reduced by the top of 8.
    const std::string box = Line("128,8", "128x64", "bg=0000ff fill=1 va=2 wrap=1 lines=" + kRight);
    // The box has its position from a style, and that does not move its child's origin: the child
    // sits at 10,4 and not at 138,12.
    const std::string child = Line("10,4", "10x10", "bg=000000 fill=0 va=1 wrap=0 lines=" + kLeft);
    const std::string plain = Line("0,0", "256x64", "bg=000000 fill=0 va=1 wrap=0 lines=" + kLeft);
    const std::string mid = Line("0,0", "256x64", "bg=000000 fill=0 va=1 wrap=1 lines=" + kLeft);
    // An empty vertical-align gives va=0, whereas leaving the attribute out gives 1.
    const std::string up = Line("0,0", "256x64", "bg=000000 fill=0 va=0 wrap=1 lines=" + kLeft);
    // Each div sets its window, draws or skips its text in two passes with a dim after each, then
    // sets the window again; children follow their parent.
    EXPECT_EQ((Calls{"clear",
                     root, "dim", "dim", root,
                     box, "text1 'Styled' kind=1 line=0 temp=0 " + styledFormat, "dim",
                     "text2 'Styled' kind=1 line=0 temp=0 " + styledFormat, "dim", box,
                     child, "text1 'Child' kind=1 line=0 temp=0 " + laterFormat, "dim",
                     "text2 'Child' kind=1 line=0 temp=0 " + laterFormat, "dim", child,
                     plain, "text1 'Plain' kind=1 line=0 temp=0 " + laterFormat, "dim",
                     "text2 'Plain' kind=1 line=0 temp=0 " + laterFormat, "dim", plain,
                     mid, "text1 'M' kind=1 line=0 temp=0 " + laterFormat, "dim",
                     "text2 'M' kind=1 line=0 temp=0 " + laterFormat, "dim", mid,
                     up, "dim", "dim", up,
                     "frame dur=700 video=-", "endFrame"}),
              p.Take());
    // A page has one frame.
    EXPECT_EQ(0, p.ParseNextFrame());
    EXPECT_EQ(0u, p.messageDurationTicks);
    EXPECT_TRUE(p.Take().empty());
}

TEST(ContentParserLayout, FieldsReplaceTheDivsText)
{
    RecordingParser p;
    CTemperature& sensor = g_Peripheral.m_Temperature;
    // The sensor is a global shared with other tests, so reading, validity and offset are all set
    // here. 21 degrees come out as 69 Fahrenheit, 69.8 with the fraction cut.
    sensor.m_nTemperature = 21;
    sensor.m_bNoReading = 0;
    sensor.m_nOffset = 0;
    LoadPage(p, "F.KWIM",
             "<kwim width=\"100\" height=\"16\">"
             "<div datasrc=\"#TimeDate\" format-picstring=\"\" datafld=\"Now\">C</div>"
             "<div datasrc=\"#Temp\" datafld=\"%C%d\">T</div>"
             "<div datasrc=\"sys_temp\" format-picstring=\"\" datafld=\"\">gone</div>"
             "</kwim>",
             0);
    EXPECT_EQ(1, p.ParseNextFrame());
    const std::string window = Line("0,0", "100x16", "bg=000000 fill=0 va=1 wrap=0 lines=" + kLeft);
    // The format of a page without any styles: no font name, white text, outline 1 and shadow 1,1.
    const std::string format = "font= color=ffffff style=0 effect=000000 outline=1 shadow=1,1";
    EXPECT_EQ((Calls{"clear", window, "dim", "dim", window,
                     window, "text1 'Now' kind=1 line=0 temp=0 " + format, "dim",
                     "text2 'Now' kind=1 line=0 temp=0 " + format, "dim", window,
                     window, "text1 '21\xB0' kind=1 line=0 temp=1 " + format, "dim",
                     "text2 '21\xB0' kind=1 line=0 temp=1 " + format, "dim", window,
                     // an empty field still replaces the text
                     window, "text1 '' kind=1 line=0 temp=1 " + format, "dim",
                     "text2 '' kind=1 line=0 temp=1 " + format, "dim", window,
                     "frame dur=0 video=-", "endFrame"}),
              p.Take());
    // A page with no duration plays 2000 ticks.
    EXPECT_EQ(2000u, p.messageDurationTicks);

    const struct
    {
        const char* format;
        // The expected text. After the degree byte the literal is split, because a hex escape
        // would otherwise swallow the digits 69. An unknown or unfinished % sequence adds nothing.
        const char* text;
    } temperatures[] = {
        {"%C%d", "21\xB0"}, {"%D%F", "\xB0" "69"}, {"%%%C", "21"}, {"%C%", "21"}, {"t=%C", "t=21"},
        {"%%%%", ""},
    };
    for (const auto& t : temperatures)
    {
        char out[SimpleParser::FIELD_SIZE];
        EXPECT_EQ(int(strlen(t.text)), p.GetKwimTempString(t.format, out)) << t.format;
        EXPECT_STREQ(t.text, out) << t.format;
    }
    // Formats are cut at 49 characters.
    char out[SimpleParser::FIELD_SIZE];
    EXPECT_EQ(49, p.GetKwimTimeDateString(std::string(80, 'x').c_str(), out));
}

TEST(ContentParserLayout, ImagesTheirStylesZonesAndMissingPictures)
{
    RecordingParser p;
    g_WebClientManager.m_bSchedClientEnabled = 0;
    p.files["PIC.BMP"] = Bmp(4, 2);
    p.files["AD123.BMP"] = Bmp(2, 2, 9);
    p.files["AD456.BMP"] = Bmp(2, 1, 5);
    // The page counts as preloaded although GONE.gif is missing, because the result is that of the
    // last picture, AD456.BMP.
    LoadPage(p, "I.KWIM",
             "<kwim width=\"200\" height=\"40\">"
             "<style id=\"img.pic\" left=\"5\" top=\"6\" width=\"20\" height=\"10\"/>"
             "<style id=\"video.pic\" left=\"50%\"/>"
             "<div left=\"3\" top=\"4\" width=\"100\" height=\"30\"><style id=\"img.pic\" left=\"90\"/>"
             "<img class=\"pic\" src=\"PIC.BMP\" left=\"2\"/><img class=\"pic\" src=\"GONE.gif\"/>"
             "<img src=\"notes.txt\"/><img src=\"\"/></div>"
             "<zone id=\"z1\"><img src=\"AD123.BMP\"/></zone><zone id=\"z2\"><img src=\"AD456.BMP\"/></zone>"
             "</kwim>");
    EXPECT_EQ(1, p.ParseNextFrame());
    const std::string root = Line("0,0", "200x40", "bg=000000 fill=0 va=1 wrap=0 lines=" + kLeft);
    const std::string div = Line("3,4", "100x30", "bg=000000 fill=0 va=1 wrap=0 lines=" + kLeft);
    const std::string rest = "bg=000000 fill=1 va=1 wrap=0 lines=" + kLeft;
    // Picture windows take the picture's size, not the style's 20x10. Left is the div's 3 plus the
    // image's own 2, or plus 5 from the root's style; the div's own left of 90 is not used. Top is
    // 4 + 6. Sources of no picture type add no window.
    EXPECT_EQ((Calls{"clear", root, "dim", "dim", root,
                     div, "dim", "dim", div,
                     Line("5,10", "4x2", rest, "PIC.BMP"),
                     "missing GONE.gif", Line("8,10", "256x64", rest, "GONE.gif"),
                     root, "dim", "dim", root, Line("0,0", "2x2", rest, "AD123.BMP"),
                     root, "dim", "dim", root, Line("0,0", "2x1", rest, "AD456.BMP"),
                     "frame dur=700 video=-", "endFrame"}),
              p.Take());
    // Only the first zone picture of a frame is recorded: number 123 from AD123.BMP in z1, which
    // AD456.BMP in z2 does not replace.
    EXPECT_EQ(1, p.zoneMediaRecorded);
    EXPECT_EQ(123u, p.zoneMediaId);
    EXPECT_STREQ("z1", p.zoneId);
    // The next frame starts without a zone record.
    p.ParseNextFrame();
    EXPECT_EQ(0, p.zoneMediaRecorded);
}

TEST(ContentParserLayout, PreloadWalksFontsAndPicturesInOrder)
{
    RecordingParser p;
    g_WebClientManager.m_bSchedClientEnabled = 1;
    CZ9PlayerErrorLog& errors = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
    // The error log is global and may already hold entries, so the checks count from here.
    const int before = errors.QueuedCount();
    p.fonts = {"Big12.ssf"};
    p.files["A.BMP"] = Bmp(2, 2);
    p.files["W.KWIM"] = "<kwim><style id=\"div.t\" font-family=\"Big\" font-size=\"12\"/>"
                        "<style id=\"div.m\" font-family=\"Gone\" font-size=\"9\" font-weight=\"bold\"/>"
                        "<div class=\"t\"><img src=\"A.BMP\"/><div class=\"m\"><img src=\"B.PNG\"/></div></div>"
                        "<div><img src=\"A.BMP\"/></div></kwim>";
    // The last picture preloads: the page does.
    EXPECT_EQ(1, p.PreloadImage("W.KWIM", true));
    // Depth first, each div's font before its pictures. A.BMP is asked for again at its second
    // use, and neither the missing font nor the missing B.PNG stops the walk.
    EXPECT_EQ((Calls{"preload W.KWIM", "font Big12.ssf", "preload A.BMP", "font Gone9bold.ssf", "preload B.PNG",
                     "preload A.BMP"}),
              p.Take());
    // Exactly one entry: the missing font is reported, the missing picture is not.
    ASSERT_EQ(before + 1, errors.QueuedCount());
    const ErrorStruct* e = errors.QueuedEntry(before);
    EXPECT_EQ(11, e->type);
    EXPECT_STREQ("Missing Font!", e->message);
    EXPECT_STREQ("ContentManager", e->source);
    EXPECT_STREQ("Gone9bold.ssf", e->detail);
    // The walk's tree is gone; the page stays in the page buffer.
    EXPECT_TRUE(p.rootDiv.children.empty());
    EXPECT_EQ(p.files["W.KWIM"].size(), p.pageSize);
    // The flag is global, so it is cleared again for the tests that run after this one.
    g_WebClientManager.m_bSchedClientEnabled = 0;
    // Larger than the page buffer: refused.
    std::string big(SimpleParser::PAGE_BUFFER_SIZE + 1, ' ');
    EXPECT_EQ(0, p.CacheKwimImages(&big[0], uint32_t(big.size())));
}

TEST(ContentParserLayout, DeepPagesAreLaidOutWithoutRecursion)
{
    RecordingParser p;
    std::string page = "<kwim>";
    // Deep enough that one stack frame or more per level would be likely to exhaust a thread's
    // stack.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i)
        page += "<div left=\"1\">";
    for (int i = 0; i < depth; ++i)
        page += "</div>";
    page += "</kwim>";
    p.kwimParser.ParseFile(&p.rootDiv, &page[0], page.size());
    EXPECT_EQ(1, p.ParseDiv(&p.rootDiv, 0, 0, 0, 0));
    // Each div moves its children's origin one pixel on; the 16-bit left edge wraps.
    const std::string last = p.calls.back();
    // A find result of 0 means the text begins with this window. The innermost div is laid out
    // last, with its left edge at 20000 x 1.
    EXPECT_EQ(0u, last.find("window 20000,0 ")) << last;
    // The preload walk has to get through the same depth; with no pictures on the page it returns
    // 1.
    EXPECT_EQ(1, p.ParseDivForImages(&p.rootDiv));
    p.rootDiv.Reset();
}

} // namespace
