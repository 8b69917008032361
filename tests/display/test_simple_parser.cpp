// The content parser's own pieces: message types by name, the BMP file
// image of a frame (and "DISPLAY.BMP" on a card image read back with mtools
// and judged by a Python standard-library reader), base64 and RLE16 data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SdTestSupport.h"
#include "display/CImage.h"
#include "RecordingParser.h"
#include "display/SimpleParser.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/buffs.h"

namespace
{

TEST(SimpleParserTypes, ByTheEndOfTheName)
{
    const struct
    {
        std::string name;
        int result;
        unsigned char type;
    } cases[] = {
        {"A.JPEG", 1, 1},
        {"b.jpg", 1, 1},
        {"CLIP.AVI", 1, 6},
        {"page.kwim", 1, 2},
        {"x.Bmp", 1, 3},
        {"x.gif", 1, 4},
        {"x.PNG", 1, 5},
        {"notes.txt", 0, 255},
        {"jpg", 0, 255},
        {"", 0, 255},
        {std::string(107, 'n') + ".png", 1, 5}, // 111 characters
        {std::string(108, 'n') + ".png", 0, 255},
    };
    for (const auto& c : cases)
    {
        unsigned char type = 0;
        EXPECT_EQ(c.result, SimpleParser::FindMessageType(c.name.c_str(), &type)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
    }
}

// A w x h image of 3 bytes a pixel whose bytes count up from `seed`.
struct Picture
{
    std::vector<uint8_t> memory;
    CImage image;
    Picture(uint16_t w, uint16_t h, uint8_t seed = 1)
    {
        memory.resize(size_t(w) * h * 3);
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<uint8_t>(seed + i);
        image.SetDepth(24);
        image.width = w;
        image.height = h;
        image.pixels = memory.data();
        image.dataLength = static_cast<uint32_t>(memory.size());
    }
};

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(SimpleParserBmp, LayoutPaddingAndRefusals)
{
    RecordingParser parser;
    std::vector<uint8_t> out(4096, 0xAA);
    Picture two(2, 2);
    ASSERT_EQ(70u, parser.WriteImageToBmp(&two.image, out.data(), out.size()));
    EXPECT_EQ('B', out[0]);
    EXPECT_EQ('M', out[1]);
    EXPECT_EQ(70u, le32(&out[2]));
    EXPECT_EQ(54u, le32(&out[10]));
    EXPECT_EQ(40u, le32(&out[14]));
    EXPECT_EQ(2u, le32(&out[18]));
    EXPECT_EQ(2u, le32(&out[22]));
    EXPECT_EQ(24, out[28]);
    EXPECT_EQ(16u, le32(&out[34]));
    // Last row first, each followed by two zero bytes.
    EXPECT_EQ(0, memcmp(&out[54], &two.memory[6], 6));
    EXPECT_EQ(0, out[60]);
    EXPECT_EQ(0, out[61]);
    EXPECT_EQ(0, memcmp(&out[62], &two.memory[0], 6));
    EXPECT_EQ(0, out[68]);
    EXPECT_EQ(0, out[69]);

    Picture four(4, 1);
    EXPECT_EQ(54u + 12u, parser.WriteImageToBmp(&four.image, out.data(), out.size()));

    Picture wide(1700, 1); // a row of 5100 bytes
    EXPECT_EQ(0u, parser.WriteImageToBmp(&wide.image, out.data(), 100000));
    Picture eight(2, 2);
    eight.image.SetDepth(8);
    EXPECT_EQ(0u, parser.WriteImageToBmp(&eight.image, out.data(), out.size()));
    EXPECT_EQ(0u, parser.WriteImageToBmp(&two.image, out.data(), 69)); // does not fit
}

TEST(SimpleParserData, Base64AndRle16)
{
    RecordingParser parser;
    // "TWFu" is "Man"; past the text's end nothing is read.
    const char* man = "TWFuTQ";
    EXPECT_EQ('M', parser.GetMimeDecodedByte(man, 0));
    EXPECT_EQ('a', parser.GetMimeDecodedByte(man, 1));
    EXPECT_EQ('n', parser.GetMimeDecodedByte(man, 2));
    EXPECT_EQ('M', parser.GetMimeDecodedByte(man, 3));
    EXPECT_EQ(0, parser.GetMimeDecodedByte(man, 4));
    EXPECT_EQ(0, parser.GetMimeDecodedByte(man, 900));

    // Runs: 0x83 repeats 0x1234 three times, 0x02 gives 0xABCD and 0x0001.
    // bytes 83 12 34 02 AB CD 00 01 -> base64 (Python's base64.b64encode)
    const char* rle = "gxI0AqvNAAE=";
    const uint16_t expected[] = {0x1234, 0x1234, 0x1234, 0xABCD, 0x0001};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], parser.GetUnRLE16Byte(rle, 2 * i)) << i;
    EXPECT_EQ(0xABCD, parser.GetUnRLE16Byte(rle, 6)); // restarts for an earlier offset
    EXPECT_EQ(0x1234, parser.GetUnRLE16Byte(rle, 0));
    EXPECT_EQ(0x0001, parser.GetUnRLE16Byte(rle, 8)); // skips forward
    EXPECT_EQ(0, parser.GetUnRLE16Byte(rle, 10));     // past the data
    EXPECT_EQ(0, parser.GetUnRLE16Byte("gw", 0));     // a run cut short
}

class DisplayBmpTest : public SdTest
{
};

TEST_F(DisplayBmpTest, DisplayBmpOnTheCardReadsBackPixelForPixel)
{
    const uint64_t kPartition = 233;
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    Picture frame(7, 3, 40);
    ASSERT_TRUE(Run(
        [&]
        {
            InitBuffers();
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            RecordingParser parser;
            EXPECT_EQ(1, parser.WriteDisplayImage(&frame.image));
            Picture bad(2, 2);
            bad.image.SetDepth(16);
            EXPECT_EQ(0, parser.WriteDisplayImage(&bad.image)); // refused: the first picture stays
            fx_media_close(&g_FileSystem_SD.m_Media);
        }));
    std::vector<uint8_t> file = MRead(image, kPartition, "DISPLAY.BMP");
    ASSERT_EQ(54u + 3u * (21u + 3u), file.size());
    EXPECT_EQ(std::string::npos, Mtools("mdir", image, kPartition, "-b ::").find("DISPLAY.TEMP"));
    sd_write_file(m_Dir + "/d.bmp", file);
    // Python's standard library reads the rows back top-down as the image holds them.
    std::string script = m_Dir + "/read.py";
    std::string py = "import struct,sys\n"
                     "d=open(sys.argv[1],'rb').read()\n"
                     "off,=struct.unpack_from('<I',d,10);w,h=struct.unpack_from('<ii',d,18);bpp,=struct."
                     "unpack_from('<H',d,28)\n"
                     "assert d[:2]==b'BM' and bpp==24\n"
                     "stride=(w*3+3)//4*4\n"
                     "rows=[d[off+(h-1-y)*stride:off+(h-1-y)*stride+w*3] for y in range(h)]\n"
                     "sys.stdout.write(b''.join(rows).hex())\n";
    sd_write_file(script, std::vector<uint8_t>(py.begin(), py.end()));
    std::string hex = sd_run("python3 " + script + " " + m_Dir + "/d.bmp");
    std::string want;
    char two[3];
    for (uint8_t b : frame.memory)
    {
        snprintf(two, sizeof two, "%02x", b);
        want += two;
    }
    EXPECT_EQ(want, hex);
}

} // namespace
