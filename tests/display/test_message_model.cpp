// The message model's records: defaults after Reset and what Reset keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/CImage.h"
#include "display/CMessage.h"
#include "display/EffectCodes.h"

namespace {

// Sets the fields of the message records to values away from their defaults, calls Reset and reads
// them back, which shows both what is cleared and what survives. The records nest: a CMessage
// holds a window, a frame and a text format, and a CFrame holds image slots. Reset on the outer
// record does not reach into these inner ones, so each needs its own call. The other tests cover
// derived values, such as sizes, offsets and line counts, the cutting of long strings, and the
// table of effect names.
TEST(MessageModel, BytesPerPixelFollowsTheDepthRoundedUp)
{
    const struct { unsigned bits; unsigned bytes; } cases[] = {
        {1, 1}, {4, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {24, 3}, {32, 4},
    };
    for (const auto& c : cases) {
        CImage image;
        image.SetDepth(static_cast<uint8_t>(c.bits));
        EXPECT_EQ(c.bits, image.bitsPerPixel);
        EXPECT_EQ(c.bytes, image.bytesPerPixel) << c.bits << " bits";
    }
}

TEST(MessageModel, ImageResetFreesTheSlotButKeepsMemoryNameAndLength)
{
    // The record is given memory that it did not allocate, 36 x 10 pixels of 3 bytes, and Reset
    // leaves the pointer in place so that the slot can be filled again.
    static uint8_t memory[36 * 10 * 3];
    CImage image;
    EXPECT_EQ(1, image.isFree);
    EXPECT_EQ(nullptr, image.pixels);
    EXPECT_STREQ("", image.name);

    image.SetDepth(24);
    image.width = 36;
    image.height = 10;
    image.mark = 9;
    image.isFree = 0;
    image.pixels = memory;
    // ByteSize works from width, height and bytes per pixel, so these come first: 36 x 10 x 3 =
    // 1080.
    image.dataLength = image.ByteSize();
    image.SetName("LOGO.BMP");
    EXPECT_EQ(1080u, image.dataLength);
    // The column is the first argument and the row the second: (3 x 36 + 5) x 3 = byte 339.
    EXPECT_EQ((3u * 36 + 5) * 3, image.PixelOffset(5, 3));

    image.Reset();
    EXPECT_EQ(0, image.bitsPerPixel);
    EXPECT_EQ(0, image.width);
    EXPECT_EQ(0, image.height);
    EXPECT_EQ(0, image.mark);
    EXPECT_EQ(1, image.isFree);
    // After Reset the depth is 0 bits while the bytes per pixel stand at 3, so neither can be
    // worked out from the other until SetDepth runs again.
    EXPECT_EQ(3, image.bytesPerPixel);
    EXPECT_EQ(memory, image.pixels);
    // The length stays at 1080 although width and height are now 0. Whether a slot is in use is
    // told by isFree, not by its length, pointer or name.
    EXPECT_EQ(1080u, image.dataLength);
    EXPECT_STREQ("LOGO.BMP", image.name);
}

TEST(MessageModel, ImageNameIsCutToItsField)
{
    CImage image;
    std::string longName(200, 'n');
    image.SetName(longName.c_str());
    // The name keeps 110 of the 200 characters, and the terminating zero needs one byte more.
    EXPECT_EQ(110u, strlen(image.name));
    // A null name is accepted and clears the long one set before.
    image.SetName(nullptr);
    EXPECT_STREQ("", image.name);
}

// Used for a newly built window and again after Reset, so construction and Reset are held to the
// same defaults.
void ExpectWindowDefaults(const CWindow& w)
{
    EXPECT_EQ(nullptr, w.backgroundImage);
    EXPECT_EQ(256, w.width);
    EXPECT_EQ(64, w.height);
    EXPECT_EQ(0, w.x);
    EXPECT_EQ(0, w.y);
    EXPECT_EQ(1, w.verticalJustification);
    EXPECT_EQ(1, w.lineSpacing);
    EXPECT_EQ(0u, w.entryEffect);
    EXPECT_EQ(0u, w.exitEffect);
    // Code 71 is the effect named HST in the name table, whereas entry and exit start at code 0,
    // INS.
    EXPECT_EQ(71u, w.holdEffect);
    EXPECT_EQ(120u, w.entrySpeed);
    EXPECT_EQ(120u, w.holdSpeed);
    EXPECT_EQ(120u, w.exitSpeed);
    EXPECT_EQ(255u, w.textColor);
    EXPECT_EQ(0u, w.backgroundColor);
    // One sum covers four flags: the caller sets each to 1 before Reset, so a flag left behind
    // makes it at least 1.
    EXPECT_EQ(0, w.noFill + w.keepSeparator + w.wordWrap + w.spare);
    for (const CLine& line : w.lines)
        EXPECT_EQ(0, line.width + line.height + line.x + line.y + line.justification);
}

TEST(MessageModel, WindowResetRestoresEveryDefault)
{
    CWindow window;
    ExpectWindowDefaults(window);
    CImage background;
    window.backgroundImage = &background;
    window.width = 96;
    window.height = 16;
    window.x = -5;
    window.y = 7;
    window.holdEffect = 64;
    window.exitSpeed = 3;
    window.noFill = window.keepSeparator = window.wordWrap = window.spare = 1;
    // Touches the last of the 25 lines and then the first, so a Reset that misses either end of
    // the array is noticed.
    window.lines[24].height = 8;
    window.lines[0].justification = 2;
    window.Reset();
    ExpectWindowDefaults(window);
}

TEST(MessageModel, FirstLineOfHeightZeroEndsTheList)
{
    CWindow window;
    EXPECT_EQ(0u, window.UsedLines());
    window.lines[0].height = 8;
    window.lines[1].height = 8;
    window.lines[3].height = 8;  // after the unused line 2: not in the list
    EXPECT_EQ(2u, window.UsedLines());
    // With no line of height zero left, the count has to stop at the end of the array, at 25.
    for (CLine& line : window.lines)
        line.height = 1;
    EXPECT_EQ(25u, window.UsedLines());
}

TEST(MessageModel, TextFormatResetRestoresEveryDefault)
{
    CTextFormat format;
    strcpy(format.fontName, "Arial12");
    format.fontSize = 12;
    format.textColor = 1;
    format.backgroundColor = 2;
    format.style = CTextFormat::STYLE_BOLD | CTextFormat::STYLE_FLASHING;
    format.style2 = format.style3 = 9;
    format.effectColor = 4;
    format.shadowDepth = format.shadowDepth2 = format.outlineWidth = 5;
    format.Reset();
    // Checks the whole array, not just its first byte: Reset must leave no tail of the old name
    // behind the terminator.
    for (char c : format.fontName)
        EXPECT_EQ(0, c);
    EXPECT_EQ(7, format.fontSize);
    EXPECT_EQ(255u, format.textColor);
    EXPECT_EQ(0u, format.backgroundColor);
    EXPECT_EQ(0, format.style);
    EXPECT_EQ(3, format.style2);
    EXPECT_EQ(3, format.style3);
    EXPECT_EQ(0u, format.effectColor);
    EXPECT_EQ(1, format.shadowDepth);
    EXPECT_EQ(1, format.shadowDepth2);
    EXPECT_EQ(1, format.outlineWidth);
}

TEST(MessageModel, FrameResetKeepsItsTwoSpareWordsAndTheImageCache)
{
    CFrame frame;
    for (const CImage& slot : frame.images)
        EXPECT_EQ(1, slot.isFree);
    CImage background;
    frame.holdTime = 500;
    frame.entryEffect = 3;
    frame.exitEffect = 4;
    frame.holdEffect = 65;
    frame.textColor = 1;
    frame.backgroundColor = 2;
    // These two words get values of their own, 6 and 7, so the checks after Reset can tell that
    // they were kept and not swapped.
    frame.word6 = 6;
    frame.word7 = 7;
    frame.entrySpeed = frame.exitSpeed = frame.holdSpeed = 1;
    frame.backgroundImage = &background;
    strcpy(frame.fontName, "Arial12");
    frame.fontSize = 12;
    // Marks one cached image as in use. Resetting the frame must not free it, or a picture already
    // loaded would be lost.
    frame.images[18].isFree = 0;
    frame.images[18].width = 400;

    frame.Reset();
    EXPECT_EQ(0u, frame.holdTime);
    EXPECT_EQ(0u, frame.entryEffect);
    EXPECT_EQ(0u, frame.exitEffect);
    EXPECT_EQ(71u, frame.holdEffect);
    EXPECT_EQ(255u, frame.textColor);
    EXPECT_EQ(0u, frame.backgroundColor);
    EXPECT_EQ(120u, frame.entrySpeed);
    EXPECT_EQ(120u, frame.exitSpeed);
    EXPECT_EQ(120u, frame.holdSpeed);
    EXPECT_EQ(nullptr, frame.backgroundImage);
    for (char c : frame.fontName)
        EXPECT_EQ(0, c);
    EXPECT_EQ(7, frame.fontSize);
    EXPECT_EQ(6u, frame.word6);
    EXPECT_EQ(7u, frame.word7);
    EXPECT_EQ(0, frame.images[18].isFree);
    EXPECT_EQ(400, frame.images[18].width);
}

TEST(MessageModel, MessageResetClearsOnlyFlagAndCaption)
{
    CMessage message;
    EXPECT_EQ(0, message.colorTable.count);
    EXPECT_EQ(0u, message.colorTable.table);
    // A new message's output port starts with its countdown at -1, not at 0.
    EXPECT_EQ(-1, message.outputPort.m_nCountdown);
    message.flag = 1;
    strcpy(message.caption, "caption");
    message.window.width = 10;
    message.frame.holdTime = 10;
    message.textFormat.fontSize = 10;
    message.colorTable.count = 10;
    message.textKind = CMessage::TEXT_HUMIDITY;
    message.textLength = 10;
    // The nested records and the text run keep their values here, so code that reuses a message
    // must reset those parts itself.
    message.Reset();
    EXPECT_EQ(0, message.flag);
    for (char c : message.caption)
        EXPECT_EQ(0, c);
    EXPECT_EQ(10, message.window.width);
    EXPECT_EQ(10u, message.frame.holdTime);
    EXPECT_EQ(10, message.textFormat.fontSize);
    EXPECT_EQ(10, message.colorTable.count);
    // 9 is the value of TEXT_HUMIDITY, stored before the Reset.
    EXPECT_EQ(9u, message.textKind);
    EXPECT_EQ(10u, message.textLength);
}

TEST(MessageModel, TextRunDataHoldsAPointerOrABoundedFormat)
{
    CMessage message;
    const char* text = "HELLO";
    message.SetTextPointer(text);
    // This compares addresses, not characters: the message keeps the caller's pointer, so the text
    // must outlive its use.
    EXPECT_EQ(text, message.GetTextPointer());
    std::string format(80, 'h');
    message.SetFormatText(format.c_str());
    // Of 80 characters 49 are kept, and the terminator follows as the fiftieth byte.
    EXPECT_EQ(std::string(49, 'h'), reinterpret_cast<const char*>(message.textData));
}

TEST(MessageModel, EffectNamesAreIndexedByCode)
{
    const struct { unsigned code; const char* name; } anchors[] = {
        {0, "INS"}, {1, "BLA"}, {31, "ZOT"}, {53, "FAD"}, {62, "RDM"}, {63, "TLR"},
        {64, "TRL"}, {65, "TTB"}, {66, "TBT"}, {71, "HST"}, {80, "RMB"}, {81, "RDM"},
    };
    for (const auto& a : anchors)
        EXPECT_STREQ(a.name, GetEffectName(a.code)) << a.code;
    // 82 is the first code past the table and gives a null pointer, so callers must check before
    // using the name.
    EXPECT_EQ(nullptr, GetEffectName(82));
    // Every name is three characters and, apart from 81, names one code only.
    for (unsigned i = 0; i < EFFECT_NAME_COUNT; ++i) {
        EXPECT_EQ(3u, strlen(g_EffectNames[i])) << i;
        // Starting at i + 1 compares each pair once. The bound leaves out the last entry, code 81,
        // because its RDM repeats the name of code 62.
        for (unsigned j = i + 1; j < EFFECT_NAME_COUNT - 1; ++j)
            EXPECT_STRNE(g_EffectNames[i], g_EffectNames[j]) << i << " " << j;
    }
}

}  // namespace
