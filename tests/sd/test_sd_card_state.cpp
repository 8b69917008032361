// A card that needs a check stays one over every mount the firmware makes:
// the console's "open" mounts it again through the same repair as the
// start, so the chains it keeps stay kept.  The card: two files whose
// chains meet (B.BIN's entry names the third cluster of A.BIN's chain).
// Judged from the image: the FAT, and B.BIN as mtools reads it.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "SdTestSupport.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"

namespace {

const uint32_t kStart = 2048;  // partition start sector

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }

uint32_t le16(const std::vector<char>& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}

// The image's first bytes: boot sector, FATs and root folder of the volume.
std::vector<char> head(const std::string& image)
{
    std::ifstream f(image, std::ios::binary);
    std::vector<char> bytes(4 << 20);
    f.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// The first FAT's entry of a cluster (FAT16).
uint32_t fat_entry(const std::string& image, uint32_t cluster)
{
    const std::vector<char> b = head(image);
    const size_t boot = size_t(kStart) * 512;
    const size_t fat = boot + size_t(le16(b, boot + 14)) * 512;
    return le16(b, fat + size_t(cluster) * 2);
}

class SdCardStateTest : public SdTest {
protected:
    // A.BIN of four clusters, B.BIN of two whose entry is made to name the
    // third cluster of A.BIN: its own two are lost, the two chains meet.
    std::string MeetingChains(uint32_t* shared)
    {
        std::string image = MkfsCard("meet.img", 65536, "-F 16 -s 4", kStart);
        sd_write_file(m_Dir + "/A.BIN", sd_pattern(8192, 1));
        sd_write_file(m_Dir + "/B.BIN", sd_pattern(4096, 2));
        Mtools("mcopy", image, kStart, m_Dir + "/A.BIN " + m_Dir + "/B.BIN ::/");
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> bytes = head(image);
        const auto entry = [&](const std::string& name) {
            const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
            EXPECT_NE(bytes.end(), at) << name;
            return size_t(at - bytes.begin());
        };
        const size_t a = entry("A       BIN"), b = entry("B       BIN");
        *shared = le16(bytes, a + 26) + 2;
        const char first[2] = {char(*shared & 0xFF), char(*shared >> 8)};
        f.seekp(std::streamoff(b + 26));
        f.write(first, 2);
        return image;
    }
};

size_t count(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

// The console's "open" (after "close", or on the open media) mounts the
// card again: the repair finds the meeting chains again, the card still
// needs a check, and a delete of A.BIN then frees no cluster of B.BIN's
// chain, which a new file could otherwise take and write over.
TEST_F(SdCardStateTest, TheConsoleRemountKeepsACardThatNeedsACheckSo)
{
    const std::vector<std::vector<const char*>> cases = {{"close", "open"}, {"open"}};
    for (const auto& commands : cases) {
        SCOPED_TRACE(commands.size() == 2 ? "close, open" : "open");
        uint32_t shared = 0;
        const std::string image = MeetingChains(&shared);
        const std::vector<uint8_t> sharedBytes = MRead(image, kStart, "/B.BIN");
        Attach(image);
        ClearOutput();
        ASSERT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            ASSERT_EQ(FX_CARD_NEEDS_CHECK, media()->fx_media_card_state);
            for (const char* command : commands)
                g_FileSystem_SD.DebugCommand(command, nullptr, nullptr);
            ASSERT_EQ(UINT(FX_MEDIA_ID), UINT(media()->fx_media_id));
            EXPECT_EQ(FX_CARD_NEEDS_CHECK, media()->fx_media_card_state);
            EXPECT_EQ(0u, g_FileSystem_SD.rm("A.BIN"));
            // A new file as large as the whole of A.BIN.
            FX_FILE file;
            ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("C.BIN")));
            ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &file, const_cast<CHAR*>("C.BIN"), FX_OPEN_FOR_WRITE));
            std::vector<uint8_t> data = sd_pattern(8192, 3);
            EXPECT_EQ(FX_SUCCESS, fx_file_write(&file, data.data(), ULONG(data.size())));
            fx_file_close(&file);
            EXPECT_EQ(FX_SUCCESS, fx_media_close(media()));
        }));
        EXPECT_NE(0u, fat_entry(image, shared));
        EXPECT_NE(0u, fat_entry(image, shared + 1));
        EXPECT_EQ(sharedBytes, MRead(image, kStart, "/B.BIN"));
        const std::string line = "SD card needs a check: damaged chains or folders found; nothing was freed";
        EXPECT_EQ(2u, count(Output(), line)) << Output();
        board_sd_detach();
    }
}

}  // namespace
