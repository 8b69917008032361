// Writers that append to a card file the card refuses to open for writing:
// a card that needs a check, the file's first cluster also named by another
// file's entry.  Each says once a start on the console that its file cannot
// be written, and the shared cluster keeps the other file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/CDisplay.h"
#include "fx_api.h"
#include "services/CZ9PlayerAppLayer.h"
#include "system/CFileSystem_SD.h"
#include "tests/services/ContentPlayerEnv.h"
#include "tests/system/MonConsoleCapture.h"
#include "tests/system/SystemTestEnv.h"

namespace {

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }
CHAR* fx(const char* name) { return const_cast<CHAR*>(name); }

void put(const char* name, const std::string& data)
{
    ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), fx(name)));
    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &file, fx(name), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(FX_SUCCESS, fx_file_write(&file, const_cast<char*>(data.data()), ULONG(data.size())));
    fx_file_close(&file);
}

uint32_t le(const std::vector<unsigned char>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

// The card again, as the next start finds it, with the entry of `other`
// (8.3, as stored: "OTHER   BIN") on the first cluster of `shortName`.
void ShareFirstCluster(const std::string& shortName, const std::string& other)
{
    std::vector<unsigned char> image = CardImage();
    const auto find = [&](const std::string& name) {
        const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
        EXPECT_NE(image.end(), at) << name;
        return size_t(at - image.begin());
    };
    const size_t owner = find(shortName), sharer = find(other);
    image[sharer + 26] = image[owner + 26];
    image[sharer + 27] = image[owner + 27];
    image[sharer + 28] = 1;  // one byte: within the first cluster
    image[sharer + 29] = image[sharer + 30] = image[sharer + 31] = 0;
    EXPECT_NE(0u, le(image, owner + 26, 2));
    InsertCardImage(image);
}

size_t said(const std::string& text)
{
    const std::string& console = MonConsoleText();
    size_t n = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
        ++n;
    return n;
}

class CardWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetContentPlayer();
        MonConsoleText().clear();
    }
    void TearDown() override { EndContentPlayer(); }
};

TEST_F(CardWriters, ARefusedAppendIsSaidOnceAStart)
{
    struct Case {
        const char* what;
        const char* folder;  // the folder the writer works in (null: the root)
        const char* name;
        const char* shortName;
        const char* said;
        void (*write)();
    };
    const Case cases[] = {
        {"run-time log", "ORVANTIS", "ORVANTIS\\RuntimeLog.txt", "RUNTIM~1TXT",
         "SD card: ORVANTIS\\RuntimeLog.txt cannot be written",
         [] {
             RuntimeLogStruct r = {};
             snprintf(r.name, sizeof r.name, "clip_1.mpg");
             snprintf(r.zone, sizeof r.zone, "0");
             r.mediaId = 1;
             r.first = 1;
             r.second = 2;
             Player().m_RuntimeQueue.Enqueue(r);
             Player().RuntimeLogToFile();
         }},
        {"boot-sequence flag", nullptr, "bootseq", "BOOTSEQ    ", "SD card: bootseq cannot be written",
         [] { g_Display.SetBootSequence(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentPeer peer;
        RunContentPlayer(peer, [&] {
            fx_directory_local_path_clear(media());
            const std::string before(3000, 'k');
            put(c.name, before);
            put("SHARER.BIN", "s");
            ASSERT_EQ(FX_SUCCESS, fx_media_flush(media()));
            ShareFirstCluster(c.shortName, "SHARER  BIN");
            ASSERT_EQ(FX_CARD_NEEDS_CHECK, media()->fx_media_card_state);
            MonConsoleText().clear();
            if (c.folder)
                EnterContentFolder();
            c.write();
            c.write();
            EXPECT_EQ(1u, said(c.said)) << c.what << ": " << MonConsoleText();
            fx_directory_local_path_clear(media());
            std::string now;
            EXPECT_TRUE(CardFile(c.name, &now));
            EXPECT_EQ(before, now);
        });
    }
}

}  // namespace
