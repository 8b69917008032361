// Memory running out while a picture is loaded: the program is linked with
// --wrap for malloc and the nothrow forms of operator new, and the n-th
// allocation after arming fails.  A decoder that cannot be made is no picture.
#include <gtest/gtest.h>

#include "MediaFixtures.h"
#include "display/CImage.h"
#include "display/CMediaParser.h"
#include "tests/gsoapgenerated/AllocationFailure.h"

namespace {

TEST(MediaAllocation, EveryFailedAllocationEndsTheLoadWithACode)
{
    const struct {
        const char* file;
        int type;
        int failAt;  // allocation that fails
        int code;
    } cases[] = {
        {"rgb24.bmp", 3, 1, 2},   // the decoder itself
        {"global.gif", 4, 1, 2},
        {"colour.jpg", 1, 1, 2},
        {"rgb8.png", 5, 1, 2},
        {"rgb8.png", 5, 2, 8},    // the library's read structure
        {"rgb8.png", 5, 3, 9},    // its info structure
        {"rgb8.png", 5, 4, 9},    // its end-info structure
        {"rgb8.png", 5, 6, 2},    // while decoding
        {"rgb8.png", 5, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " allocation " + std::to_string(c.failAt));
        std::vector<uint8_t> data = ReadHostFile(MediaFixtureFolder() + "/" + c.file);
        std::vector<uint8_t> pixels(360000);
        CImage image;
        image.pixels = pixels.data();
        CMediaParser parser;
        unsigned long play = 0, frame = 0;
        ArmAllocationFailure(c.failAt);
        unsigned char code = parser.LoadMedia(static_cast<unsigned char>(c.type), &image, play, frame, data.data(),
                                              data.size());
        ArmAllocationFailure(0);
        EXPECT_EQ(c.code, code);
    }
}

}  // namespace
