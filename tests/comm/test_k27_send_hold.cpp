// Buffer 1 held by an open K27 send: between the send's blocks, whatever
// else runs on the layer's thread (other commands of the same connection,
// the log, the configuration writer, the mirror) is refused the area and
// goes its way without it; the file is stored as sent, and log lines met
// meanwhile still reach "LOG.XML".  Buffer 2 held by a retrieval likewise.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "K27AppTestSupport.h"
#include "K27FileTest.h"
#include "SystemTestEnv.h"
#include "display/CPlaylistManager.h"
#include "schedule/CScheduleManager.h"
#include "system/CConfigFile.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"
#include "tx_api.h"

namespace {

const std::string kRefusedConfig =
    "<CFG ds=\"Lobby\">\r\n<SCRTY user=\"Admin\" pswrd=\"Gr\xC3\xBCn\xE2\x82\xAC\" auth=\"ON\"/>\r\n</CFG>\r\n";
const std::string kRefusalLine =
    "code=\"11\" ds=\"K27: rename onto CONFIG.XML refused: a password character above U+00FF\"/>\r\n";
const unsigned kSmallLogMax = 4000;

// A card log at or above kSmallLogMax, of whole entries.
std::string FullLog()
{
    std::string log = "<LOG>\r\n";
    char line[80];
    for (int i = 0; log.size() < kSmallLogMax; ++i) {
        snprintf(line, sizeof line, "<ENT sec=\"1\" code=\"11\" ds=\"old entry %03d\"/>\r\n", i);
        log += line;
    }
    return log + "</LOG>\r\n";
}

int Status(const Bytes& reply) { return reply.size() >= 3 ? reply[2] : -1; }

int Rename(K27Host& host, const std::string& from, const std::string& to)
{
    Bytes args = NameField(from);
    const Bytes second = NameField(to);
    args.insert(args.end(), second.begin(), second.end());
    return Status(host.Command(3, 0, args));
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class K27SendHold : public K27FileTest {
protected:
    void SetUp() override
    {
        K27FileTest::SetUp();
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(LOG_DEFAULT_MAX);
    }
    void TearDown() override { g_Log.SetMaxLogSize(LOG_DEFAULT_MAX); }
};

}  // namespace

// The field case: a card file holding a password the controller cannot hold
// renamed onto CONFIG.XML between blocks 1 and 2 of a flash send, on a card
// without a log and on one whose log is full.  The rename is refused, the
// flash file is stored byte for byte, and the refusal is in the log: added
// to the full log while the send holds buffer 1, which is cut back as the
// hold ends.
TEST_F(K27SendHold, ARefusedRenamesLogLineLeavesAFlashSendWhole)
{
    const std::string data = Pattern(3000, 7);
    for (const bool fullLog : {false, true}) {
        SCOPED_TRACE(fullLog ? "full LOG.XML" : "no LOG.XML");
        FreshBoard();
        std::string stored, during, log, cutBack;
        int renamed = -1, last = -1;
        RunInKernel([&] {
            InsertCard();
            if (fullLog) {
                g_Log.SetMaxLogSize(kSmallLogMax);
                CardWrite("LOG.XML", FullLog());
            }
            CardWrite("NEW.XML", kRefusedConfig);
            K27Host host;
            ASSERT_EQ(0, Status(host.Request(SendRequest(1, "_FLASH\\TABLE.BIN", 1600000000, 2, 2000, 3000, 3000))));
            ASSERT_EQ(0, Status(host.Request(BlockRequest(1, data.substr(0, 2000)))));
            renamed = Rename(host, "NEW.XML", "CONFIG.XML");
            CardFile("LOG.XML", &during);
            last = Status(host.Request(BlockRequest(2, data.substr(2000))));
            FlashFile("TABLE.BIN", &stored);
            CardFile("LOG.XML", &log);
            g_Log.AddEntry(11, const_cast<char*>("after the send"), nullptr);
            CardFile("LOG.XML", &cutBack);
        });
        EXPECT_EQ(6, renamed);
        EXPECT_EQ(0, last);
        EXPECT_TRUE(stored == data) << stored.substr(0, 40);
        EXPECT_TRUE(Contains(during, kRefusalLine)) << during;
        EXPECT_TRUE(Contains(log, kRefusalLine)) << log;
        EXPECT_TRUE(XmlWellFormed(log)) << log;
        if (fullLog) {
            // nothing of the old log lost while the send held buffer 1; cut
            // back as its hold ended
            EXPECT_EQ(0u, during.find(FullLog().substr(0, FullLog().size() - 8))) << during;
            EXPECT_LT(log.size(), size_t(kSmallLogMax));
        }
        EXPECT_TRUE(Contains(cutBack, "ds=\"after the send\"")) << cutBack;
        EXPECT_TRUE(XmlWellFormed(cutBack)) << cutBack;
    }
}

// Every taker of buffer 1 that can run on the thread of an open send, between
// its blocks, for a flash file collected in buffer 1 and a card file staged
// there: each is refused the area (the bytes received stay as they are) and
// goes its way without it, and the file is stored as sent.
TEST_F(K27SendHold, NothingElseOnTheSendsThreadWritesIntoBufferOne)
{
    struct Taker {
        const char* what;
        std::function<void()> prepare;            // before the send opens
        std::function<void(K27Host&)> take;       // between blocks 1 and 2
        std::function<void()> check;              // after the send
    };
    const Taker kTakers[] = {
        {"rename of a flash entry, copied through buffer 1: refused as busy",
         [] { FlashWrite("X.BIN", std::string(2500, 'Z')); },
         [](K27Host& host) { EXPECT_EQ(5, Rename(host, "_FLASH\\X.BIN", "_FLASH\\Y.BIN")); },
         [] { EXPECT_EQ(std::string(2500, 'Z'), FlashText("X.BIN")); }},
        {"refused rename onto CONFIG.XML, logged on a card without LOG.XML",
         [] { CardWrite("NEW.XML", kRefusedConfig); },
         [](K27Host& host) { EXPECT_EQ(6, Rename(host, "NEW.XML", "CONFIG.XML")); },
         [] { EXPECT_TRUE(Contains(CardText("LOG.XML"), kRefusalLine)) << CardText("LOG.XML"); }},
        {"delete of a firmware image name, logged",
         nullptr,
         [](K27Host& host) { host.Command(4, 0, NameField("KT4806215.EXE")); },
         [] {
             EXPECT_TRUE(Contains(CardText("LOG.XML"), "code=\"20\" ds=\"App R7CmndDeleteFile: KT4806215.EXE\""))
                 << CardText("LOG.XML");
         }},
        {"a log line on a full LOG.XML",
         [] {
             g_Log.SetMaxLogSize(kSmallLogMax);
             CardWrite("LOG.XML", FullLog());
         },
         [](K27Host&) { g_Log.AddEntry(11, const_cast<char*>("while the send is open"), nullptr); },
         [] { EXPECT_TRUE(Contains(CardText("LOG.XML"), "ds=\"while the send is open\"")) << CardText("LOG.XML"); }},
        {"run schedule: the schedule document and SYSTEM.XML",
         [] { CardWrite("QUORVANE_SCHEDULE.XML", "<SCHEDULE/>"); },
         [](K27Host& host) {
             Bytes name = NameField("QUORVANE_SCHEDULE.XML");
             host.Command(12, 0, name);
             g_ScheduleManager.StopSchedule();
         },
         nullptr},
        {"set dimming: SYSTEM.XML", nullptr, [](K27Host& host) { host.Command(14, 0, Bytes{50}); }, nullptr},
        {"set display mode: SYSTEM.XML", nullptr, [](K27Host& host) { host.Command(16, 0, Bytes{0}); }, nullptr},
        {"the configuration writer, in a heap block of its own", nullptr,
         [](K27Host&) { EXPECT_EQ(1, g_ConfigFile.WriteCurrentConfig(nullptr)); }, nullptr},
        {"the mirror taking a card copy into flash, through a heap block",
         [] {
             FlashWrite("TRANSLATIONTABLE.HEX", "flash copy");
             CardWrite("TRANSLATIONTABLE.HEX", "a longer card copy");
         },
         [](K27Host&) { g_SystemManager.Sync_SDCard_File("TRANSLATIONTABLE.HEX"); },
         [] { EXPECT_EQ("a longer card copy", FlashText("TRANSLATIONTABLE.HEX")); }},
    };
    const std::string data = Pattern(3000, 11);
    for (const bool flash : {true, false}) {
        for (const Taker& t : kTakers) {
            SCOPED_TRACE(std::string(t.what) + (flash ? " / flash send" : " / card send"));
            FreshBoard();
            std::string stored;
            bool areaKept = false;
            RunInKernel([&] {
                InsertCard();
                if (t.prepare)
                    t.prepare();
                K27Host host;
                const char* name = flash ? "_FLASH\\TABLE.BIN" : "TABLE.BIN";
                ASSERT_EQ(0, Status(host.Request(SendRequest(1, name, 1600000000, 2, 2000, 3000, 3000))));
                ASSERT_EQ(0, Status(host.Request(BlockRequest(1, data.substr(0, 2000)))));
                t.take(host);
                areaKept = memcmp(host.Layer().m_pBuffer1, data.data(), 2000) == 0;
                EXPECT_EQ(0, Status(host.Request(BlockRequest(2, data.substr(2000)))));
                if (flash)
                    FlashFile("TABLE.BIN", &stored);
                else
                    CardFile("TABLE.BIN", &stored);
                if (t.check)
                    t.check();
                g_Log.SetMaxLogSize(LOG_DEFAULT_MAX);
            });
            EXPECT_TRUE(areaKept);
            EXPECT_TRUE(stored == data);
        }
    }
}

// The same for a retrieval served from a copy in buffer 2: a rename between
// its blocks enters the renamed file in the hash cache, which reads files
// through buffer 2.  A card rename is done; a flash rename, which copies
// through buffer 1 (before buffer 2 in the lock order), is refused as busy.
// The retrieval serves what it began with.
TEST_F(K27SendHold, ARenameBetweenTheBlocksOfARetrievalLeavesItWhole)
{
    const struct {
        const char* name;
        bool card;
        const char* from;
        const char* to;
        int status;
    } kCases[] = {
        {"RTD.BIN", true, "A.BIN", "B.BIN", 0},
        {"LOG.XML", false, "A.BIN", "B.BIN", 5},  // the flash log, closed for the host
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        std::string before, during;
        int renamed = -1;
        RunInKernel([&] {
            if (c.card) {
                InsertCard();
                CardWrite(c.from, std::string(3000, 'A'));
            } else {
                FlashWrite(c.from, std::string(3000, 'A'));
                for (int i = 0; i < 10; ++i)
                    g_Log.AddEntry(11, const_cast<char*>("an entry to serve"), nullptr);
            }
            K27Host host;
            ASSERT_EQ(0, host.RetrieveFile(c.name, 0, &before));
            Bytes opening = host.Command(2, 0, NameField(c.name));
            ASSERT_EQ(0, opening.size() == 152 ? opening[124] : -1);
            const uint32_t blocks = opening[116] | opening[117] << 8;
            for (uint32_t n = 1; n <= blocks; ++n) {
                const Bytes block = host.Command(6, 0, Bytes{uint8_t(n), uint8_t(n >> 8), 0, 0});
                ASSERT_EQ(0, Status(block));
                during.append(block.begin() + 8, block.end());
                if (n == 1)
                    renamed = Rename(host, c.from, c.to);
            }
        });
        EXPECT_EQ(c.status, renamed);
        ASSERT_GT(before.size(), 246u);
        EXPECT_TRUE(during == before);
    }
}

// A flash send of CONFIG.XML holds buffer 1 and, at its last block, mirrors
// the file to the card under "Mirror Mutex"; meanwhile another thread's
// card copy meets a card without room and logs it.  With the firmware's own
// locks both finish: the mirror's line waits neither on the send's buffer
// nor while "Mirror Mutex" is held.
TEST_F(K27SendHold, AConfigurationSendAndAMirrorLineOnAFullCardBothFinish)
{
    const std::string config = "<CFG ds=\"Lobby\">\r\n<DSP brt=\"60\"/>\r\n</CFG>\r\n";
    const uint32_t size = static_cast<uint32_t>(config.size());
    bool sent = false, copied = false;
    int opened = -1, last = -1, appended = 0;
    std::string onFlash, onCard, log;
    RunInKernel([&] {
        InsertCard(512);  // 256 KB
        K27Host host;
        opened = Status(host.Request(SendRequest(1, "CONFIG.XML", 1600000000, 2, 32, size, size)));
        Status(host.Request(BlockRequest(1, config.substr(0, 32))));
        SpawnThread(
            [&] {
                std::string big(400 * 1024, 'x');
                appended = g_SystemManager.Append_SDCard_File("BIG.BIN", reinterpret_cast<unsigned char*>(&big[0]),
                                                              big.size(), true);
                copied = true;
            },
            12);
        tx_thread_sleep(5);  // the copy finds no room and logs it meanwhile
        last = Status(host.Request(BlockRequest(2, config.substr(32))));
        sent = true;
        for (int i = 0; i < 10 && !copied; ++i)
            tx_thread_sleep(10);
        FlashFile("CONFIG.XML", &onFlash);
        CardFile("CONFIG.XML", &onCard);
        CardFile("LOG.XML", &log);
    });
    EXPECT_EQ(0, opened);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(copied);
    EXPECT_EQ(0, last);
    EXPECT_NE(0, appended);
    EXPECT_EQ(config, onFlash);
    EXPECT_EQ(config, onCard);
    EXPECT_TRUE(Contains(log, "ds=\"No room on the SD card: BIG.BIN not written\"")) << log;
}

// A retrieval of PLAYLIST.XML whose client pauses between blocks holds no
// lock the display needs: another thread takes the playlist at once, and
// the retrieval serves the file as it stood when it opened.
TEST_F(K27SendHold, APausedPlaylistRetrievalLeavesThePlaylistFree)
{
    const std::string file = "<PL>\r\n" + std::string(600, 'p') + "\r\n</PL>";
    std::string served;
    unsigned long id = 0;
    ULONG took = 1;
    RunInKernel([&] {
        InsertCard();
        CardWrite("PLAYLIST.XML", file);
        K27Host host;
        const Bytes opening = host.Command(2, 0, NameField("PLAYLIST.XML"));
        ASSERT_EQ(0, opening.size() == 152 ? opening[124] : -1);
        const uint32_t blocks = opening[116] | opening[117] << 8;
        for (uint32_t n = 1; n <= blocks; ++n) {
            const Bytes block = host.Command(6, 0, Bytes{uint8_t(n), uint8_t(n >> 8), 0, 0});
            served.append(block.begin() + 8, block.end());
            if (n == 1) {
                SpawnThread(
                    [&] {
                        const ULONG asked = tx_time_get();
                        id = g_PlaylistManager.InsertEntry(const_cast<char*>("A.PNG"), 0, 0, 1, 1, 0, 0, 0, 0, 0,
                                                           0, 0);
                        took = tx_time_get() - asked;
                    },
                    8);
                CardWrite("PLAYLIST.XML", "<PL></PL>");
                tx_thread_sleep(100);  // the client pauses
            }
        }
    });
    EXPECT_NE(0u, id);
    EXPECT_EQ(0u, took);
    EXPECT_EQ(file, served.substr(0, file.size()));
}
