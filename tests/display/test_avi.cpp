// AVI video from the SD card: videos written by gen_media.py's RIFF writer
// are put on a shop-formatted card image with mcopy and read through the SD
// driver and the FAT layer; every frame must equal the generator's pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "MediaFixtures.h"
#include "SdTestSupport.h"
#include "display/CAVIParser.h"
#include "display/CDisplay.h"
#include "display/CImage.h"
#include "display/CMediaParser.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"

namespace {

const uint64_t kPartition = 233;  // first sector of the shop card's partition

// A frame image over exactly the pixel memory of a sign of 64 x 256.
struct Frame {
    std::vector<uint8_t> memory = std::vector<uint8_t>(64 * 256 * 3, 0xEE);
    CImage image;
    explicit Frame(const char* name)
    {
        image.pixels = memory.data();
        image.SetName(name);
    }
};

std::vector<uint8_t> expected_frame(const std::string& video, unsigned index)
{
    return ReadHostFile(MediaFixtureFolder() + "/avi/" + video + ".f" + std::to_string(index) + ".bgr");
}

bool same_pixels(const CImage& image, const std::vector<uint8_t>& expected)
{
    return image.dataLength == expected.size() && std::equal(expected.begin(), expected.end(), image.pixels);
}

class AviTest : public SdTest {
protected:
    void SetUp() override
    {
        SdTest::SetUp();
        g_Display.displayHeight = 64;
        g_Display.displayWidth = 256;
        m_Image = ShopCard(BOARD_SD_512MB);
        int rc = 0;
        std::string out = Mtools("mcopy", m_Image, kPartition, MediaFixtureFolder() + "/avi/*.AVI ::", &rc);
        ASSERT_EQ(0, rc) << out;
        Attach(m_Image);
        TakeDebugText();
    }

    // Runs body with the card mounted and ready.
    void OnCard(std::function<void()> body)
    {
        ASSERT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            g_SystemManager.m_bCardReady = 1;
            body();
            fx_media_close(&g_FileSystem_SD.m_Media);
        }));
    }

    std::string m_Image;
};

TEST_F(AviTest, VideosPlayFrameByFrameAsTheirHeadersSay)
{
    const struct {
        const char* file;
        unsigned char first;      // LoadMedia: frame 0
        unsigned long playTicks;  // 10 ms ticks
        unsigned long frameTicks;
        uint32_t totalFrames;
        std::vector<int> later;   // LoadFrame 1, 2, ...: 0 or 13 decodes the next generator frame, 11 a refused item
        unsigned width, height;
        const char* refusedText = "pChunk was malformed somehow\r\n";  // the monitor console's text for a refused item
    } cases[] = {
        {"ODDWIDTH.AVI", 0, 12, 4, 3, {0, 13}, 5, 3},     // rows filled to 4 bytes
        {"JUNK.AVI", 0, 12, 4, 3, {0, 13}, 4, 2},         // JUNK and INFO passed over, not counted
        {"ODDCHUNK.AVI", 0, 8, 4, 2, {13}, 2, 2},         // odd-sized chunks skipped with their pad byte
        {"SINGLE.AVI", 13, 3, 3, 1, {}, 3, 3},            // 33333 us a frame
        {"AUDIO.AVI", 0, 8, 4, 2, {11, 0, 11}, 3, 2},     // audio items keep their numbers
        {"RECLIST.AVI", 0, 12, 4, 3, {11, 13}, 2, 3, "Didn't get a pChunk out of the item list\r\n"},
        {"LONG.AVI", 13, 10000000, 10, 1000000, {}, 2, 2},  // play time past 32 bits before the division
        {"HUGE.AVI", 13, 0xFFFFFFFFul, 429496, 0xFFFFFFFFu, {}, 2, 2},
    };
    OnCard([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            Frame frame(c.file);
            CMediaParser parser;
            unsigned long play = 0, ticks = 0;
            ASSERT_EQ(c.first, parser.LoadMedia(6, &frame.image, play, ticks, nullptr, 0));
            EXPECT_EQ(c.playTicks, play);
            EXPECT_EQ(c.frameTicks, ticks);
            EXPECT_EQ(c.totalFrames, parser.GetVideoFrameTotal());
            EXPECT_EQ(c.width, frame.image.width);
            EXPECT_EQ(c.height, frame.image.height);
            EXPECT_EQ(24, frame.image.bitsPerPixel);
            EXPECT_EQ(3, frame.image.bytesPerPixel);
            unsigned next = 0;
            EXPECT_TRUE(same_pixels(frame.image, expected_frame(c.file, next++))) << "frame 0";
            for (size_t i = 0; i < c.later.size(); ++i) {
                ClearOutput();
                Frame later(c.file);
                EXPECT_EQ(c.later[i], parser.LoadFrame(i + 1, &later.image, ticks)) << "item " << i + 1;
                if (c.later[i] == 11) {
                    EXPECT_EQ(c.refusedText, Output());
                    continue;
                }
                EXPECT_TRUE(same_pixels(later.image, expected_frame(c.file, next++))) << "item " << i + 1;
            }
        }
        EXPECT_EQ("", TakeDebugText());
    });
}

TEST_F(AviTest, HundredFramesAtFortyMilliseconds)
{
    OnCard([&] {
        Frame frame("HUNDRED.AVI");
        CMediaParser parser;
        unsigned long play = 0, ticks = 0;
        ASSERT_EQ(0, parser.LoadMedia(6, &frame.image, play, ticks, nullptr, 0));
        EXPECT_EQ(400u, play);
        EXPECT_EQ(4u, ticks);
        // Frames in any order; the last one closes the file.
        for (unsigned i : {57u, 3u, 98u, 0u, 99u}) {
            Frame f("HUNDRED.AVI");
            EXPECT_EQ(i == 99 ? 13 : 0, parser.LoadFrame(i, &f.image, ticks)) << i;
            EXPECT_TRUE(same_pixels(f.image, expected_frame("HUNDRED.AVI", i))) << i;
        }
        EXPECT_EQ(13, parser.LoadFrame(100, &frame.image, ticks));  // n items: frame n is past the end
        EXPECT_EQ(36, parser.LoadFrame(5, &frame.image, ticks));    // the file was closed
    });
}

TEST_F(AviTest, RefusedVideos)
{
    const struct {
        const char* file;
        unsigned char loadFile;  // CAVIParser::LoadFile
        const char* debugText;
    } cases[] = {
        {"NOTRIFF.AVI", 37, ""},
        {"SHORT.AVI", 36, ""},  // a RIFF header shorter than 12 bytes
        {"WAVE.AVI", 11, ""},
        {"INDEXED.AVI", 11, ""},  // must be played through its index
        {"WIDE.AVI", 11, "AVI too large error\n\r"},  // 320 x 240 on a sign 256 wide
        {"BITS16.AVI", 11, ""},
        {"MISMATCH.AVI", 11, ""},  // format 3 wide, main header 2
        {"NOFORMAT.AVI", 11, ""},
        {"NOMOVI.AVI", 11, ""},
        {"MISSING.AVI", 34, ""},
        {"..\\ODDWIDTH.AVI", 34, ""},  // not a plain file name
        {"", 34, ""},
    };
    OnCard([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            Frame frame(c.file);
            unsigned long play = 77;
            {
                CAVIParser avi;
                EXPECT_EQ(c.loadFile, avi.LoadFile(&frame.image, play));
                EXPECT_EQ(c.debugText, TakeDebugText());
                unsigned long ticks = 0;
                EXPECT_EQ(13, avi.LoadFrame(0, ticks, &frame.image));  // nothing kept of a refused video
            }
            CMediaParser parser;
            unsigned long ticks = 0;
            EXPECT_EQ(11, parser.LoadMedia(6, &frame.image, play, ticks, nullptr, 0));
            TakeDebugText();
        }
        // A frame chunk of width x height x 3 bytes whose rows need filling.
        Frame frame("UNPADDED.AVI");
        CMediaParser parser;
        unsigned long play = 0, ticks = 0;
        EXPECT_EQ(11, parser.LoadMedia(6, &frame.image, play, ticks, nullptr, 0));
        // No image, and a card that is not ready.
        CAVIParser avi;
        EXPECT_EQ(33, avi.LoadFile(nullptr, play));
        g_SystemManager.m_bCardReady = 0;
        EXPECT_EQ(14, avi.LoadFile(&frame.image, play));
        g_SystemManager.m_bCardReady = 1;
    });
}

TEST_F(AviTest, NamesAreRelativeToTheThreadsCurrentFolder)
{
    int rc = 0;
    std::string out = Mtools("mmd", m_Image, kPartition, "'::Media Files'", &rc);
    ASSERT_EQ(0, rc) << out;
    out = Mtools("mcopy", m_Image, kPartition,
                 MediaFixtureFolder() + "/avi/ODDCHUNK.AVI '::Media Files/Clip Two.avi'", &rc);
    ASSERT_EQ(0, rc) << out;
    OnCard([&] {
        Frame frame("Clip Two.avi");
        unsigned long play = 0, ticks = 0;
        {
            CMediaParser parser;
            EXPECT_EQ(11, parser.LoadMedia(6, &frame.image, play, ticks, nullptr, 0));  // not in the root
        }
        FX_LOCAL_PATH path;
        ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&g_FileSystem_SD.m_Media, &path,
                                                          const_cast<CHAR*>("Media Files")));
        CMediaParser parser;
        EXPECT_EQ(0, parser.LoadMedia(6, &frame.image, play, ticks, nullptr, 0));
        EXPECT_TRUE(same_pixels(frame.image, expected_frame("ODDCHUNK.AVI", 0)));
        fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
    });
}

}  // namespace
