// The shared check of file names from outside.
#include <gtest/gtest.h>

#include <string>

#include "system/FileNameCheck.h"

namespace {

struct NameCase {
    const char* name;
    bool safe;
};

TEST(FileNameCheck, PlainNamesPassAndEscapesAreRefused)
{
    const NameCase cases[] = {
        {"A.BMP", true},
        {"clip.avi", true},
        {"Arial12bold.ssf", true},
        {"page one.kwim", true},
        {".hidden", true},
        {"a.b.c", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {" . ", false},
        {"..\\CONFIG.XML", false},
        {"a..b", false},
        {"sub\\A.BMP", false},
        {"sub/A.BMP", false},
        {"\\A.BMP", false},
        {"/etc/passwd", false},
        {"C:A.BMP", false},
        {"_FLASH\\CONFIG.XML", false},
        {"_flash", false},
        {"_FLASHY.BMP", false},
        {"A*.BMP", false},
        {"A?.BMP", false},
        {"A<B", false},
        {"A|B", false},
        {"A\"B", false},
        {"A\tB", false},
        {"A\x7f" "B", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(c.safe, IsSafeFileName(c.name, 110)) << '"' << c.name << '"';
    EXPECT_FALSE(IsSafeFileName(nullptr, 110));
}

TEST(FileNameCheck, LengthIsBounded)
{
    std::string name(110, 'a');
    EXPECT_TRUE(IsSafeFileName(name.c_str(), 110));
    name += 'a';
    EXPECT_FALSE(IsSafeFileName(name.c_str(), 110));
    EXPECT_TRUE(IsSafeFileName("x", 1));
    EXPECT_FALSE(IsSafeFileName("x", 0));
}

}  // namespace
