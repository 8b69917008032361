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
        const char* said;
        void (*write)();
    };
    const Case cases[] = {
        {"run-time log", "ORVANTIS", "ORVANTIS\\RuntimeLog.txt",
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
        {"boot-sequence flag", nullptr, "bootseq", "SD card: bootseq cannot be written",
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
            ShareFirstCluster(c.name, "SHARER.BIN");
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
