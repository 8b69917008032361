// The message model's records: defaults after Reset and what Reset keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/CImage.h"

namespace {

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
    image.dataLength = image.ByteSize();
    image.SetName("LOGO.BMP");
    EXPECT_EQ(1080u, image.dataLength);
    EXPECT_EQ((3u * 36 + 5) * 3, image.PixelOffset(5, 3));

    image.Reset();
    EXPECT_EQ(0, image.bitsPerPixel);
    EXPECT_EQ(0, image.width);
    EXPECT_EQ(0, image.height);
    EXPECT_EQ(0, image.mark);
    EXPECT_EQ(1, image.isFree);
    EXPECT_EQ(3, image.bytesPerPixel);
    EXPECT_EQ(memory, image.pixels);
    EXPECT_EQ(1080u, image.dataLength);
    EXPECT_STREQ("LOGO.BMP", image.name);
}

TEST(MessageModel, ImageNameIsCutToItsField)
{
    CImage image;
    std::string longName(200, 'n');
    image.SetName(longName.c_str());
    EXPECT_EQ(110u, strlen(image.name));
    image.SetName(nullptr);
    EXPECT_STREQ("", image.name);
}

}  // namespace
