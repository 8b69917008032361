// Video through the content parser in virtual time: videos written by
// gen_media.py are put on a card image with mcopy, preloaded into an image
// slot, and a loading thread decodes their frames ahead into the frame ring
// under its semaphore while the test steps the display's frames.
#include <gtest/gtest.h>

#include <cstring>

#include "MediaFixtures.h"
#include "RecordingParser.h"
#include "SdTestSupport.h"
#include "display/CDisplay.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"

namespace {

const uint64_t kPartition = 233;  // first sector of the shop card's partition

std::vector<uint8_t> ExpectedFrame(const std::string& video, unsigned index)
{
    return ReadHostFile(MediaFixtureFolder() + "/avi/" + video + ".f" + std::to_string(index) + ".bgr");
}

std::vector<uint8_t> Pixels(const CImage* image)
{
    return image ? std::vector<uint8_t>(image->pixels, image->pixels + image->dataLength) : std::vector<uint8_t>();
}

// The Message Loading Task's frame loop: one frame cached each time the
// ring's semaphore is had, under the preload mutex; the semaphore given back
// once when caching stops.
RecordingParser* g_parser;
TX_MUTEX g_preloadMutex;
int g_cached;
bool g_loaderDone;

void LoaderEntry(ULONG_PTR)
{
    for (;;) {
        if (tx_semaphore_get(&g_parser->aviSemaphore, TX_WAIT_FOREVER) != TX_SUCCESS)
            break;
        tx_mutex_get(&g_preloadMutex, TX_WAIT_FOREVER);
        const int cached = g_parser->CacheFrame();
        tx_mutex_put(&g_preloadMutex);
        if (!cached) {
            tx_semaphore_put(&g_parser->aviSemaphore);
            break;
        }
        ++g_cached;
    }
    g_loaderDone = true;
}

class ContentVideo : public SdTest {
protected:
    void SetUp() override
    {
        SdTest::SetUp();
        g_Display.displayHeight = 64;
        g_Display.displayWidth = 256;
        g_iAVIErrorCounter = 0;
        m_Image = ShopCard(BOARD_SD_512MB);
        int rc = 0;
        std::string out = Mtools("mcopy", m_Image, kPartition, MediaFixtureFolder() + "/avi/*.AVI ::", &rc);
        ASSERT_EQ(0, rc) << out;
        Attach(m_Image);
        TakeDebugText();
    }

    // Runs body with the card mounted and a recording parser for a sign of
    // 64 x 256 at 24 bits.
    void OnCard(std::function<void(RecordingParser&)> body)
    {
        ASSERT_TRUE(Run([&] {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            g_SystemManager.m_bCardReady = 1;
            InitBuffers();
            RecordingParser parser;
            g_parser = &parser;
            g_cached = 0;
            g_loaderDone = false;
            tx_mutex_create(&g_preloadMutex, const_cast<CHAR*>("preload mutex"), TX_NO_INHERIT);
            body(parser);
            StopLoader();
            tx_mutex_delete(&g_preloadMutex);
            fx_media_close(&g_FileSystem_SD.m_Media);
        }));
        TakeDebugText();
    }

    void StartLoader()
    {
        static unsigned char stack[16384];
        tx_thread_create(&m_Loader, const_cast<CHAR*>("Message Loading Task"), LoaderEntry, 0, stack, sizeof stack,
                         16, 16, TX_NO_TIME_SLICE, TX_AUTO_START);
        m_LoaderMade = true;
    }
    void StopLoader()
    {
        if (!m_LoaderMade)
            return;
        tx_thread_terminate(&m_Loader);
        tx_thread_delete(&m_Loader);
        m_LoaderMade = false;
    }

    // Preloads a video and makes it the current message as the display does.
    static void Play(RecordingParser& p, const char* name)
    {
        strcpy(p.messageName, name);
        p.FinishLoad(0, SimpleParser::TYPE_AVI);
        p.SetMessageType(SimpleParser::TYPE_AVI);
        p.Take();
    }

    // Ring frames the writer is ahead of the reader.
    static uint32_t Ahead(const RecordingParser& p)
    {
        const size_t distance = (p.ringWrite.pixels - p.ringRead.pixels + p.ring.size()) % p.ring.size();
        return uint32_t(distance / p.ringFrameSize);
    }

    // Steps the display one tick apart until the message ends: the pictures
    // of the frames shown, in order.
    std::vector<std::vector<uint8_t>> StepToTheEnd(RecordingParser& p, unsigned maxSteps = 2000)
    {
        std::vector<std::vector<uint8_t>> shown;
        for (unsigned step = 0; step < maxSteps; ++step) {
            const uint32_t before = p.currentFrame;
            const int going = p.ParseNextFrame();
            EXPECT_LE(Ahead(p), p.ringFrames - 1);
            if (p.currentFrame != before)
                shown.push_back(Pixels(p.message.frame.backgroundImage));
            if (!going)
                return shown;
            tx_thread_sleep(1);
        }
        ADD_FAILURE() << "the video did not end";
        return shown;
    }

    std::string m_Image;
    TX_THREAD m_Loader;
    bool m_LoaderMade = false;
};

TEST_F(ContentVideo, FramesComeThroughTheRingInTheDecodersOrder)
{
    OnCard([&](RecordingParser& p) {
        EXPECT_EQ(49152u, p.ringFrameSize);
        EXPECT_EQ(30u, p.ringFrames);  // 1572864 / 49152 = 32, at most 30
        ASSERT_EQ(1, p.PreloadImage("HUNDRED.AVI", true));
        EXPECT_TRUE(p.IsPreloadedMediaAnimated());
        EXPECT_NE(nullptr, p.mediaParser);  // the video stays open
        EXPECT_EQ(400u, p.mediaDuration);
        EXPECT_EQ(4u, p.mediaFramePeriod);
        EXPECT_EQ(100u, p.videoFrameTotal);
        EXPECT_EQ(Pixels(p.FindImage("HUNDRED.AVI")), ExpectedFrame("HUNDRED.AVI", 0));
        StartLoader();
        tx_thread_sleep(10);
        // The writer fills the ring up to one frame short and waits.
        EXPECT_EQ(29, g_cached);
        EXPECT_EQ(29u, Ahead(p));
        EXPECT_FALSE(g_loaderDone);
        Play(p, "HUNDRED.AVI");
        EXPECT_EQ(SimpleParser::FRAME_OPEN, p.lastFrame);
        EXPECT_EQ(400u, p.messageDurationTicks);
        const auto shown = StepToTheEnd(p);
        ASSERT_EQ(100u, shown.size());
        for (unsigned i = 0; i < shown.size(); ++i)
            EXPECT_EQ(ExpectedFrame("HUNDRED.AVI", i), shown[i]) << "frame " << i;
        EXPECT_EQ(99u, p.lastFrame);
        EXPECT_EQ(0u, p.messageDurationTicks);
        EXPECT_TRUE(g_loaderDone);
        EXPECT_EQ(nullptr, p.mediaParser);
        EXPECT_EQ(0u, Ahead(p));
        // Every frame after the first holds for the video's frame period.
        const auto calls = p.Take();
        EXPECT_EQ("frame dur=4 video=HUNDRED.AVI", calls.at(0));
        EXPECT_EQ("frame dur=4 video=ring", calls.at(2));
        EXPECT_EQ(0, g_iAVIErrorCounter);
    });
}

TEST_F(ContentVideo, VideosThatEndBeforeTheyPlayOrFailHalfway)
{
    g_WebClientManager.m_bSchedClientEnabled = 1;
    CZ9PlayerErrorLog& errors = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
    const struct {
        const char* file;
        unsigned frames;       // frames shown
        uint32_t lastFrame;    // as the frame cache records it
        int cached;            // CacheFrame calls that returned 1
        const char* error;     // detail of the error report, if any
    } cases[] = {
        // Decoded whole before the message became current: the end stands.
        {"ODDWIDTH.AVI", 3, 2, 2, nullptr},
        // Frame 0 is the last: a one-frame video.
        {"SINGLE.AVI", 1, 0, 1, nullptr},
        // Item 1 is an audio chunk: the video ends after the frames cached.
        {"AUDIO.AVI", 1, 0, 0, "File: AUDIO.AVI, Frame: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int queued = errors.QueuedCount();
        OnCard([&](RecordingParser& p) {
            strcpy(p.messageName, c.file);
            ASSERT_EQ(1, p.PreloadImage(c.file, true));
            StartLoader();
            tx_thread_sleep(10);
            EXPECT_TRUE(g_loaderDone);
            EXPECT_EQ(c.cached, g_cached);
            EXPECT_EQ(c.lastFrame, p.decodedLastFrame);
            Play(p, c.file);
            EXPECT_EQ(c.lastFrame, p.lastFrame);
            const auto shown = StepToTheEnd(p);
            ASSERT_EQ(c.frames, shown.size());
            for (unsigned i = 0; i < shown.size(); ++i)
                EXPECT_EQ(ExpectedFrame(c.file, i), shown[i]) << "frame " << i;
            EXPECT_EQ(0, g_iAVIErrorCounter);
            EXPECT_EQ(std::vector<std::string>(), [&] {
                std::vector<std::string> resets;
                for (const auto& call : p.calls)
                    if (call.find("Reset") == 0)
                        resets.push_back(call);
                return resets;
            }());
        });
        if (c.error) {
            ASSERT_EQ(queued + 1, errors.QueuedCount());
            const ErrorStruct* e = errors.QueuedEntry(queued);
            EXPECT_EQ(3, e->type);
            EXPECT_STREQ("AVI FRAME LOAD ERROR!", e->message);
            EXPECT_STREQ("ContentManager", e->source);
            EXPECT_STREQ(c.error, e->detail);
        } else {
            EXPECT_EQ(queued, errors.QueuedCount());
        }
    }
    g_WebClientManager.m_bSchedClientEnabled = 0;
}

TEST_F(ContentVideo, AnEmptyRingForMoreThan180StepsResetsTheDisplay)
{
    g_Log.SetLogLevel(255);
    OnCard([&](RecordingParser& p) {
        ASSERT_EQ(1, p.PreloadImage("HUNDRED.AVI", true));
        Play(p, "HUNDRED.AVI");
        ASSERT_EQ(1, p.ParseNextFrame());  // frame 0 from its slot
        p.Take();
        for (int step = 1; step <= 180; ++step) {
            EXPECT_EQ(1, p.ParseNextFrame());
            EXPECT_EQ(nullptr, p.message.frame.backgroundImage);
        }
        EXPECT_TRUE(p.Take().empty());
        EXPECT_EQ(180, g_iAVIErrorCounter);
        EXPECT_EQ(1, p.ParseNextFrame());
        EXPECT_EQ((std::vector<std::string>{"SetBootSequence(false)", "Reset(1)"}), p.Take());
        EXPECT_STREQ("AVI LOCKUP", g_Log.m_Entry.m_szText);
        // A frame arriving ends the count.
        ASSERT_EQ(1, p.CacheFrame());
        EXPECT_EQ(1, p.ParseNextFrame());
        EXPECT_EQ(0, g_iAVIErrorCounter);
        EXPECT_EQ(2u, p.currentFrame);
    });
}

TEST_F(ContentVideo, AVideoPreloadedWhileAnotherPlaysKeepsItsOwnEnd)
{
    OnCard([&](RecordingParser& p) {
        ASSERT_EQ(1, p.PreloadImage("HUNDRED.AVI", true));
        StartLoader();
        tx_thread_sleep(10);
        Play(p, "HUNDRED.AVI");
        std::vector<std::vector<uint8_t>> first;
        while (p.currentFrame < 80) {
            const uint32_t before = p.currentFrame;
            ASSERT_EQ(1, p.ParseNextFrame());
            if (p.currentFrame != before)
                first.push_back(Pixels(p.message.frame.backgroundImage));
            tx_thread_sleep(1);
        }
        // The whole video is decoded; its last twenty frames wait in the ring
        // while the loading task preloads the next message, a short video.
        EXPECT_TRUE(g_loaderDone);
        StopLoader();
        p.ResetImages();
        ASSERT_EQ(1, p.PreloadImage("ODDWIDTH.AVI", true));
        g_loaderDone = false;
        StartLoader();
        tx_thread_sleep(5);
        EXPECT_TRUE(g_loaderDone);
        EXPECT_EQ(22u, Ahead(p));
        EXPECT_EQ(99u, p.lastFrame);
        const auto rest = StepToTheEnd(p);
        first.insert(first.end(), rest.begin(), rest.end());
        ASSERT_EQ(100u, first.size());
        for (unsigned i = 0; i < first.size(); ++i)
            EXPECT_EQ(ExpectedFrame("HUNDRED.AVI", i), first[i]) << "frame " << i;
        Play(p, "ODDWIDTH.AVI");
        EXPECT_EQ(2u, p.lastFrame);
        const auto second = StepToTheEnd(p);
        ASSERT_EQ(3u, second.size());
        for (unsigned i = 0; i < second.size(); ++i)
            EXPECT_EQ(ExpectedFrame("ODDWIDTH.AVI", i), second[i]) << "frame " << i;
        EXPECT_EQ(0, g_iAVIErrorCounter);
    });
}

TEST_F(ContentVideo, APageWithAVideoIsLaidOutAgainForEveryFrame)
{
    OnCard([&](RecordingParser& p) {
        p.files["V.KWIM"] = "<kwim width=\"64\" height=\"32\"><div left=\"1\">Hi<video src=\"HUNDRED.AVI\" left=\"2\"/>"
                            "</div><div top=\"16\">after</div></kwim>";
        ASSERT_EQ(1, p.PreloadImage("V.KWIM", true));
        EXPECT_EQ((std::vector<std::string>{"preload V.KWIM", "preload HUNDRED.AVI"}), p.Take());
        EXPECT_TRUE(p.IsPreloadedMediaAnimated());
        p.FinishLoad(900, SimpleParser::TYPE_KWIM);
        p.SetMessageType(SimpleParser::TYPE_KWIM);
        strcpy(p.messageName, "V.KWIM");
        EXPECT_EQ(400u, p.messageDurationTicks);
        // Frame 0 comes from the slot; the ring is still empty after it: the
        // layout stops at the video and the page waits, frame number kept.
        ASSERT_EQ(1, p.ParseNextFrame());
        EXPECT_EQ(1u, p.currentFrame);
        auto calls = p.Take();
        EXPECT_EQ("frame dur=4 video=-", calls.at(calls.size() - 2));
        EXPECT_EQ(1, p.ParseNextFrame());
        EXPECT_EQ(1u, p.currentFrame);
        calls = p.Take();
        EXPECT_EQ("clear", calls.at(0));
        EXPECT_EQ(std::string::npos, calls.back().find("frame")) << calls.back();
        for (const auto& call : calls)
            EXPECT_EQ(std::string::npos, call.find("after")) << "the rest of the page waits";
        // With the frames decoded ahead, every frame lays the page out again.
        StartLoader();
        tx_thread_sleep(5);
        std::vector<std::vector<uint8_t>> shown;
        for (unsigned step = 0; step < 2000; ++step) {
            const uint32_t before = p.currentFrame;
            const int going = p.ParseNextFrame();
            if (p.currentFrame != before) {
                shown.push_back(Pixels(&p.videoFrameImage));
                calls = p.Take();
                EXPECT_EQ("frame dur=4 video=-", calls.at(calls.size() - 2));
            }
            if (!going)
                break;
            tx_thread_sleep(1);
        }
        ASSERT_EQ(99u, shown.size());
        for (unsigned i = 0; i < shown.size(); ++i)
            EXPECT_EQ(ExpectedFrame("HUNDRED.AVI", i + 1), shown[i]) << "frame " << i + 1;
        EXPECT_EQ(0u, p.messageDurationTicks);
    });
}

TEST_F(ContentVideo, AVideoLargerThanARingFrameIsRefused)
{
    OnCard([&](RecordingParser& p) {
        // An 8-bit sign of 3 x 5: ring frames of 15 bytes, a 5 x 3 video needs 45.
        p.Configure(3, 5, 8);
        EXPECT_EQ(0, p.PreloadImage("ODDWIDTH.AVI", true));
        EXPECT_EQ(11, p.lastStatus);
        EXPECT_EQ(nullptr, p.mediaParser);
        EXPECT_EQ(0u, p.mediaParserUses);
        EXPECT_FALSE(p.IsPreloadedMediaAnimated());
        EXPECT_EQ(nullptr, p.FindImage("ODDWIDTH.AVI"));
        // A video that cannot be opened.
        EXPECT_EQ(0, p.PreloadImage("MISSING.AVI", true));
        EXPECT_EQ(11, p.lastStatus);
        EXPECT_EQ(nullptr, p.mediaParser);
    });
}

}  // namespace
