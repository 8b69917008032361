// The still-picture decoders through the media parser: every fixture of
// gen_media.py decodes to exactly the generator's pixels or gives its code,
// the refusals print their fixed text, and nothing is written past the
// caller's 360000-byte pixel buffer.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <jpeglib.h>

#include "MediaFixtures.h"
#include "display/CImage.h"
#include "display/CMediaParser.h"

namespace {

// Loads still pictures from memory through CMediaParser and holds the return code, the picture
// record and the pixels against files in the fixture folder. The table from still_cases drives the
// broad comparison, while load is the single way into LoadMedia and checks the play and frame
// counters on each call. Each Picture supplies the pixel memory that the parser fills. Debug text
// gathers in state shared by the whole program, so a test that compares it first takes away what
// is already there.
struct StillCase {
    std::string file;
    int type;
    int code;
    int width;
    int height;
    int bytesPerPixel;
};

// Fields are split at white space, so a file name cannot contain a blank. Reading ends at the
// first record that does not parse, and a file that cannot be opened gives an empty list, not an
// error.
std::vector<StillCase> still_cases()
{
    std::vector<StillCase> cases;
    std::ifstream in(MediaFixtureFolder() + "/cases.txt");
    StillCase c;
    while (in >> c.file >> c.type >> c.code >> c.width >> c.height >> c.bytesPerPixel)
        cases.push_back(c);
    return cases;
}

// A picture record over exactly the pixel memory a still picture may fill.
struct Picture {
    // 360000 bytes hold 400 x 300 pixels of 3 bytes each; a width of 401 would need 360900.
    std::vector<uint8_t> memory = std::vector<uint8_t>(360000, 0xEE);
    CImage image;
    // The record points into this object's own vector, so a copied Picture would still aim at the
    // original's memory. Pass it by reference, as load does.
    Picture() { image.pixels = memory.data(); }
};

// The data comes by value, which gives the parser a writable buffer of its own that lives until
// LoadMedia has returned.
unsigned char load(CMediaParser& parser, int type, Picture& picture, std::vector<uint8_t> data)
{
    // Starting at 99 makes the zero checks below meaningful: the parser must write both counters,
    // also when it refuses the picture.
    unsigned long play = 99, frame = 99;
    unsigned char code = parser.LoadMedia(static_cast<unsigned char>(type), &picture.image, play, frame,
                                          data.empty() ? nullptr : data.data(), data.size());
    EXPECT_EQ(0u, play);
    EXPECT_EQ(0u, frame);
    return code;
}

TEST(MediaDecoders, EveryFixtureGivesTheGeneratorsPixelsOrItsCode)
{
    std::vector<StillCase> cases = still_cases();
    // Without this check a missing or shortened case table would leave the loop with little or
    // nothing to do and the test would still pass.
    ASSERT_GT(cases.size(), 40u);
    for (const StillCase& c : cases) {
        SCOPED_TRACE(c.file);
        Picture picture;
        CMediaParser parser;
        ASSERT_EQ(c.code, load(parser, c.type, picture, ReadHostFile(MediaFixtureFolder() + "/" + c.file)));
        if (c.code != 0)
            continue;
        const CImage& image = picture.image;
        EXPECT_EQ(24, image.bitsPerPixel);
        EXPECT_EQ(c.bytesPerPixel, image.bytesPerPixel);
        EXPECT_EQ(c.width, image.width);
        EXPECT_EQ(c.height, image.height);
        // Rows are packed without padding: a picture 11 pixels wide takes 33 bytes a row, not 36.
        EXPECT_EQ(static_cast<uint32_t>(c.width * c.height * 3), image.dataLength);
        std::vector<uint8_t> expected = ReadHostFile(MediaFixtureFolder() + "/" + c.file + ".bgr");
        // This has to stop the test on a mismatch, because std::equal below reads as many bytes
        // from the picture as the expected file holds.
        ASSERT_EQ(expected.size(), image.dataLength);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.pixels)) << "pixels differ";
    }
}

TEST(MediaDecoders, RefusalsPrintTheirFixedText)
{
    const struct {
        const char* file;
        int type;
        const char* text;
    } cases[] = {
        {"rgb24_401x300.bmp", 3, "BMP to large error\n\r"},
        {"negative_height.bmp", 3, "BMP to large error\n\r"},
        {"rle8.bmp", 3, "BMP compression not supported!\n\r"},
        {"rgb16.bmp", 3, "BMP unsupported b/pixel\n\r"},
        {"rgb32.bmp", 3, "BMP unsupported b/pixel\n\r"},
        {"rows_cut.bmp", 3, ""},
        {"not_gif.gif", 4, "GIF Header Read Failure\n\r"},
        {"screen_401x300.gif", 4, "GIF to large error\n\r"},
        {"no_map.gif", 4, "No color map exists in this file\n"},
        {"smaller_than_screen.gif", 4, "Error reading Line 2\r\n"},
        {"size_401x300.jpg", 1, "JPEG to large error\n\r"},
        {"rgb_401x300.png", 5, "PNG too large error\n\r"},
        {"not_png.png", 5, "Not a PNG file\r\n"},
        {"grey_alpha.png", 5, ""},
    };
    // Drops text left by earlier tests, which would otherwise be counted to the first case.
    TakeDebugText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Picture picture;
        CMediaParser parser;
        EXPECT_NE(0, load(parser, c.type, picture, ReadHostFile(MediaFixtureFolder() + "/" + c.file)));
        // Taking the text in each round also empties it for the next one. An empty expected text
        // means that the refusal prints nothing.
        EXPECT_EQ(c.text, TakeDebugText());
    }
    // A JPEG the library cannot read: its own message, then the decoder's.
    Picture picture;
    CMediaParser parser;
    EXPECT_EQ(2, load(parser, 1, picture, ReadHostFile(MediaFixtureFolder() + "/not_jpeg.jpg")));
    std::string text = TakeDebugText();
    EXPECT_NE(std::string::npos, text.find("jpeg decompress error - size = 13\n\r")) << text;
    // Text longer than the decoder's own line shows that something else, the library's message,
    // was printed too.
    EXPECT_GT(text.size(), std::string("jpeg decompress error - size = 13\n\r").size());
}

TEST(MediaDecoders, EmptyInputAndTypesNotHandled)
{
    for (int type : {1, 3, 4, 5}) {
        Picture picture;
        CMediaParser parser;
        EXPECT_EQ(2, load(parser, type, picture, {})) << type;
    }
    for (int type : {0, 2, 7, 200, 255}) {  // 2 is a Kwim page
        Picture picture;
        CMediaParser parser;
        EXPECT_EQ(255, load(parser, type, picture, {1, 2, 3})) << type;
    }
    Picture picture;
    CMediaParser parser;
    unsigned long frame = 7;
    EXPECT_EQ(12, parser.LoadFrame(0, &picture.image, frame));  // no video opened
    EXPECT_EQ(0u, frame);
}

TEST(MediaDecoders, OneParserDecodesAgainWithItsDecoder)
{
    // Each load starts from its own read position; the decoder's earlier state goes.
    CMediaParser parser;
    // The codes of these loads are ignored on purpose; they only leave the decoder in different
    // states before the load that counts.
    for (const char* file : {"rgba8.png", "adam7.png", "cut.png", "rgb8.png"}) {
        Picture picture;
        load(parser, 5, picture, ReadHostFile(MediaFixtureFolder() + "/" + file));
    }
    Picture picture;
    ASSERT_EQ(0, load(parser, 5, picture, ReadHostFile(MediaFixtureFolder() + "/grey16.png")));
    EXPECT_EQ(11, picture.image.width);
    for (const char* file : {"global.gif", "cut.gif", "interlaced.gif"}) {
        Picture gif;
        load(parser, 4, gif, ReadHostFile(MediaFixtureFolder() + "/" + file));
    }
    Picture gif;
    ASSERT_EQ(0, load(parser, 4, gif, ReadHostFile(MediaFixtureFolder() + "/local.gif")));
    EXPECT_EQ(6, gif.image.width);
}

// A four-component JPEG written through the library itself.
std::vector<uint8_t> four_component_jpeg(J_COLOR_SPACE space)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which already reports its
    // failures through it.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    // A null buffer with size 0 makes jpeg_mem_dest allocate the memory itself and leaves it to
    // the caller to free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // jpeg_set_defaults picks the file's colour space from in_color_space, so the wanted one has
    // to be set after it or it would be overwritten.
    jpeg_set_colorspace(&cinfo, space);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(16 * 4);
    // The cast wraps at 256: sample 20 is 260 and becomes 4.
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint8_t>(i * 13);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress, and the bytes must be copied
    // before the free.
    std::vector<uint8_t> data(buffer, buffer + size);
    free(buffer);
    return data;
}

TEST(MediaDecoders, JpegThatCannotBecomeRgbEndsInTheErrorPath)
{
    // The library converts YCCK to CMYK but neither of them to RGB, so both streams are valid JPEG
    // data that still cannot be decoded here.
    for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        Picture picture;
        CMediaParser parser;
        TakeDebugText();
        EXPECT_EQ(2, load(parser, 1, picture, four_component_jpeg(space))) << space;
        EXPECT_NE(std::string::npos, TakeDebugText().find("jpeg decompress error")) << space;
    }
}

}  // namespace
