// The event log: level mask, entry lines, card and flash files and their
// cut-back, concurrent callers.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HeapPeak.h"
#include "LogJoinModel.h"
#include "SystemTestEnv.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CardFileWrite.h"
#include "system/FileNameCheck.h"
#include "system/LogJoinSearch.h"
#include "system/LogRefusedLines.h"
#include "system/SystemFileStore.h"
#include "system/XmlBuffers.h"
#include "system/buffs.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

class EventLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(100000);
        g_Peripheral.m_Clock.m_bDaylightSavings = 0;
    }
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Splits one entry line into its time, code and text; false when the line
// is not an entry line of exactly that form.
bool ParseEntry(const std::string& line, long* sec, std::string* code, std::string* ds)
{
    const std::string a = "<ENT sec=\"", b = "\" code=\"", c = "\" ds=\"", d = "\"/>";
    if (line.compare(0, a.size(), a) != 0 || line.size() < a.size() + d.size() ||
        line.compare(line.size() - d.size(), d.size(), d) != 0)
        return false;
    size_t pb = line.find(b, a.size());
    if (pb == std::string::npos)
        return false;
    size_t pc = line.find(c, pb + b.size());
    if (pc == std::string::npos)
        return false;
    *sec = std::stol(line.substr(a.size(), pb - a.size()));
    *code = line.substr(pb + b.size(), pc - pb - b.size());
    *ds = line.substr(pc + c.size(), line.size() - d.size() - pc - c.size());
    return ds->find('"') == std::string::npos;
}

// "code:text" of the entry lines, in file order.
std::vector<std::string> Texts(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(text)) {
        long sec;
        std::string code, ds;
        if (ParseEntry(line, &sec, &code, &ds))
            out.push_back(code + ":" + ds);
    }
    return out;
}

std::string FlashLogText()
{
    std::string data;
    FlashFile("LOG.XML", &data);
    size_t end = data.find('\xFF');
    return data.substr(0, end);
}

} // namespace

TEST_F(EventLog, LevelMask)
{
    struct Case { unsigned mask; std::vector<int> pass; } const cases[] = {
        {0x01, {1, 2, 9, 11, 12, 22}},
        {0x02, {13, 14, 15, 16, 17}},
        {0x04, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x08, {18}},
        {0x00, {}},
        {0x0F, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 22}},
    };
    for (const Case& c : cases) {
        for (int t = 0; t < 30; ++t) {
            bool expect = std::find(c.pass.begin(), c.pass.end(), t) != c.pass.end();
            EXPECT_EQ(CLogManager::Passes(static_cast<unsigned char>(t), static_cast<unsigned char>(c.mask)), expect)
                << "mask " << c.mask << " type " << t;
        }
    }
    for (int t = 0; t < 256; ++t)
        EXPECT_TRUE(CLogManager::Passes(static_cast<unsigned char>(t), 255));
    int dropped = -1, kept = -1;
    RunInKernel([&] {
        g_Log.SetLogLevel(0);
        dropped = g_Log.AddEntry(1, const_cast<char*>("x"), nullptr);
        g_Log.SetLogLevel(0x01);
        kept = g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
        g_Log.AddEntry(4, const_cast<char*>("not me"), nullptr);
    });
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(Texts(FlashLogText()), (std::vector<std::string>{"7:LOG.XML", "1:RESET"}));
}

TEST_F(EventLog, FirstEntryOnAnEmptyCard)
{
    std::string text;
    std::string longText(130, 'a');
    RunInKernel([&] {
        InsertCard();
        g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
        g_Log.AddEntry(11, nullptr, nullptr);
        g_Log.AddEntry(11, const_cast<char*>(longText.c_str()), nullptr);
        g_Log.AddEntry(3, const_cast<char*>("A \"q\" & <b>"), nullptr);
        CardFile("LOG.XML", &text);
    });
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], "<LOG>");
    EXPECT_EQ(lines[6], "</LOG>");
    EXPECT_EQ(text.substr(text.size() - 8), "</LOG>\r\n");
    unsigned long now = 0;
    RunInKernel([&] { now = g_Peripheral.m_Clock.GetLocalTime(false); });
    long sec = 0;
    std::string code, ds;
    ASSERT_TRUE(ParseEntry(lines[1], &sec, &code, &ds)) << lines[1];
    EXPECT_EQ(code + ":" + ds, "7:LOG.XML");
    EXPECT_NEAR(sec, static_cast<long>(now), 5);
    EXPECT_EQ(Texts(text), (std::vector<std::string>{"7:LOG.XML", "1:RESET", "11:", "11:" + std::string(110, 'a'),
                                                     "3:A &quot;q&quot; &amp; &lt;b&gt;"}));
    EXPECT_TRUE(XmlWellFormed(text));
}

// A thread working in a folder of its own (the firmware downloads, the
// content player) logs into the root's file, not into a file of its folder.
TEST_F(EventLog, CardEntriesGoToTheRootWhateverTheThreadsFolder)
{
    std::string root, inFolder;
    bool folderHasLog = true;
    RunInKernel([&] {
        InsertCard();
        g_Log.AddEntry(1, const_cast<char*>("from the root"), nullptr);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        ASSERT_EQ(fx_directory_create(media, const_cast<CHAR*>("DOWNLOADS")), UINT(FX_SUCCESS));
        static FX_LOCAL_PATH path;
        ASSERT_EQ(fx_directory_local_path_set(media, &path, const_cast<CHAR*>("DOWNLOADS")), UINT(FX_SUCCESS));
        g_Log.AddEntry(24, const_cast<char*>("from DOWNLOADS"), nullptr);
        g_Log.AddEntry(1, const_cast<char*>("again"), nullptr);
        fx_directory_local_path_clear(media);
        CardFile("LOG.XML", &root);
        folderHasLog = CardFile("DOWNLOADS\\LOG.XML", &inFolder);
    });
    EXPECT_EQ(Texts(root), (std::vector<std::string>{"7:LOG.XML", "1:from the root", "24:from DOWNLOADS", "1:again"}));
    EXPECT_FALSE(folderHasLog) << inFolder;
}

TEST_F(EventLog, CardCutBackKeepsTheNewestThird)
{
    std::string before, after;
    RunInKernel([&] {
        InsertCard();
        g_Log.SetMaxLogSize(3000);
        for (int i = 0; i < 200; ++i) {
            char text[32];
            snprintf(text, sizeof text, "entry %03d", i);
            g_Log.AddEntry(11, text, nullptr);
            std::string now;
            CardFile("LOG.XML", &now);
            if (now.size() >= 3000 && before.empty()) {
                before = now;
                g_Log.AddEntry(11, const_cast<char*>("the new one"), nullptr);
                CardFile("LOG.XML", &after);
                break;
            }
        }
    });
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(XmlWellFormed(after)) << after;
    EXPECT_EQ(after.substr(0, 7), "<LOG>\r\n");
    EXPECT_EQ(after.substr(after.size() - 8), "</LOG>\r\n");
    std::vector<std::string> old = Texts(before), now = Texts(after);
    ASSERT_GE(now.size(), 2u);
    EXPECT_EQ(now.back(), "11:the new one");
    now.pop_back();
    // the kept entries are the newest of the old ones, in order
    ASSERT_LE(now.size(), old.size());
    EXPECT_TRUE(std::equal(now.begin(), now.end(), old.end() - now.size()));
    EXPECT_GT(now.size(), old.size() / 3 - 3);
    EXPECT_LE(now.size(), old.size() / 3 + 1);
    EXPECT_LT(after.size(), 3000u * 2 / 3);
}

// A card with no room: the first entry leaves no log file rather than an
// empty one, and a full log is still cut back on a card that has no room
// for a second copy of it.
TEST_F(EventLog, AFullCardLeavesNoEmptyLogAndStillCutsBack)
{
    bool logMade = true;
    std::string made, before, after;
    int rc = -1;
    RunInKernel([&] {
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        ULONG available = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        CardWrite("FILLER.BIN", std::string(available, 'f'));
        g_Log.AddEntry(11, const_cast<char*>("no room"), nullptr);
        logMade = CardFile("LOG.XML", &made);
        fx_file_delete(media, const_cast<CHAR*>("FILLER.BIN"));
        g_Log.SetMaxLogSize(3000);
        for (int i = 0; i < 200 && before.size() < 3000; ++i) {
            g_Log.AddEntry(11, const_cast<char*>("an entry of the full log"), nullptr);
            CardFile("LOG.XML", &before);
        }
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        CardWrite("FILLER.BIN", std::string(available, 'f'));
        g_Log.AddEntry(11, const_cast<char*>("the new one"), nullptr);
        CardFile("LOG.XML", &after);
        CardTool("fsck.fat -n \"$CARD\"", &rc);
    });
    EXPECT_FALSE(logMade) << made.size() << " bytes: " << made;
    ASSERT_GE(before.size(), 3000u);
    EXPECT_TRUE(XmlWellFormed(after)) << after;
    EXPECT_LT(after.size(), before.size());
    ASSERT_FALSE(Texts(after).empty());
    EXPECT_EQ(Texts(after).back(), "11:the new one");
    EXPECT_EQ(0, rc);
}

TEST_F(EventLog, CardCutBackOfALogLargerThanThreeBuffers)
{
    // A maximum above three times buffer 1: the kept part is the newest that
    // fits in the buffer, from a line boundary, and the file stays whole.
    const unsigned long max = XML_BUFFER1_SIZE * 3 + 300000;
    std::string big = "<LOG>\r\n";
    char line[80];
    for (int i = 0; big.size() < max; ++i) {
        snprintf(line, sizeof line, "<ENT sec=\"1\" code=\"11\" ds=\"entry %08d\"/>\r\n", i);
        big += line;
    }
    const std::string lastOld = line;
    big += "</LOG>\r\n";
    std::string after;
    RunInKernel([&] {
        InsertCard(64 * 2048);  // 64 MB
        CardWrite("LOG.XML", big);
        g_Log.SetMaxLogSize(static_cast<unsigned int>(max));
        g_Log.AddEntry(11, const_cast<char*>("the new one"), nullptr);
        CardFile("LOG.XML", &after);
    });
    ASSERT_GT(after.size(), 1000u);
    EXPECT_LT(after.size(), static_cast<size_t>(XML_BUFFER1_SIZE));
    EXPECT_EQ(after.substr(0, 7), "<LOG>\r\n");
    EXPECT_EQ(after.substr(7, 5), "<ENT ");
    const std::string tail = lastOld + "<ENT";
    EXPECT_NE(after.find(tail), std::string::npos);  // the newest old entry is kept, whole
    std::vector<std::string> t = Texts(after);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.back(), "11:the new one");
    EXPECT_EQ(after.substr(after.size() - 8), "</LOG>\r\n");
    EXPECT_TRUE(XmlWellFormed(after));
}

TEST_F(EventLog, FlashCutBackWritesMarkerThenTheEntry)
{
    RunInKernel([&] {
        g_Log.SetMaxLogSize(3000);
        for (int i = 0; i < 200; ++i) {
            char text[32];
            snprintf(text, sizeof text, "entry %03d", i);
            g_Log.AddEntry(11, text, nullptr);
        }
    });
    std::string text = FlashLogText();
    struct tfshdr* h = MonHostTable()->tfsstat("LOG.XML");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->filsize, 3000u);
    EXPECT_TRUE(h->flags & TFS_IPMOD);
    EXPECT_TRUE(XmlWellFormed(text + "</LOG>")) << text;
    std::vector<std::string> t = Texts(text);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "11:entry 199");
    auto marker = std::find(t.begin(), t.end(), "8:LOG.XML");
    ASSERT_NE(marker, t.end());
    // the entries run on without gaps, across each marker too: the entry
    // that found the file full follows its marker
    int previous = -1;
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (*it == "8:LOG.XML" || *it == "7:LOG.XML")
            continue;
        int n = std::stoi(it->substr(9));
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1);
        }
        previous = n;
    }
}

TEST_F(EventLog, FlashEntryOfMarkupCharactersIsWhole)
{
    // 130 characters of markup: cut to 110 before escaping, never inside an entity
    std::string raw;
    while (raw.size() < 130)
        raw += "\"&<";
    raw.resize(130);
    std::string escaped;
    for (size_t i = 0; i < 110; ++i)
        escaped += raw[i] == '"' ? "&quot;" : raw[i] == '&' ? "&amp;" : "&lt;";
    RunInKernel([&] {
        g_Log.AddEntry(11, const_cast<char*>(raw.c_str()), nullptr);
        g_Log.AddEntry(1, const_cast<char*>("after"), nullptr);
    });
    std::string text = FlashLogText();
    EXPECT_TRUE(XmlWellFormed(text + "</LOG>")) << text;
    EXPECT_EQ(Texts(text), (std::vector<std::string>{"7:LOG.XML", "11:" + escaped, "1:after"}));
}

TEST_F(EventLog, FlashFailureOtherThanRoomKeepsTheLog)
{
    RunInKernel([&] {
        g_Log.AddEntry(1, const_cast<char*>("one"), nullptr);
        FailFlashIpmod(TFSERR_HOSTIO);
        g_Log.AddEntry(1, const_cast<char*>("lost"), nullptr);
        FailFlashIpmod(0);
        g_Log.AddEntry(1, const_cast<char*>("two"), nullptr);
    });
    EXPECT_EQ(Texts(FlashLogText()), (std::vector<std::string>{"7:LOG.XML", "1:one", "1:two"}));
}

TEST_F(EventLog, MaximumChangeRecreatesTheFlashLog)
{
    RunInKernel([&] {
        g_Log.AddEntry(1, const_cast<char*>("one"), nullptr);
        g_Log.SetMaxLogSize(5000);
        g_Log.AddEntry(1, const_cast<char*>("two"), nullptr);
    });
    EXPECT_EQ(Texts(FlashLogText()), (std::vector<std::string>{"7:LOG.XML", "1:two"}));
    EXPECT_EQ(MonHostTable()->tfsstat("LOG.XML")->filsize, 5000u);
}

TEST_F(EventLog, PercentInUseWhereTheLogLives)
{
    unsigned flash = 0, card = 0, tiny = 0;
    RunInKernel([&] {
        g_Log.SetMaxLogSize(10000);
        g_Log.AddEntry(1, const_cast<char*>("x"), nullptr);
        flash = g_Log.GetPerLog();
        InsertCard();
        for (int i = 0; i < 40; ++i)
            g_Log.AddEntry(1, const_cast<char*>("0123456789012345678901234567890123456789"), nullptr);
        card = g_Log.GetPerLog();
        g_Log.SetMaxLogSize(50);
        tiny = g_Log.GetPerLog();
        g_Log.SetMaxLogSize(0);
        EXPECT_EQ(g_Log.GetPerLog(), 0);
    });
    std::string f = FlashLogText();
    EXPECT_EQ(flash, f.size() / 100);
    EXPECT_GT(card, flash);
    EXPECT_EQ(tiny, 255u);
}

TEST_F(EventLog, ThreadsLoggingWhileOneHoldsBufferOne)
{
    for (bool onCard : {true, false}) {
        FreshBoard();
        std::string text;
        RunInKernel(
            [&] {
                if (onCard)
                    InsertCard();
                // a reader holds buffer 1 and logs while another thread logs too
                SpawnThread(
                    [] {
                        for (int i = 0; i < 20; ++i) {
                            g_Log.AddEntry(11, const_cast<char*>("from B with a long enough text to be interesting"), nullptr);
                            tx_thread_sleep(1);
                        }
                    },
                    10);
                GetBuffer1();
                for (int i = 0; i < 20; ++i) {
                    g_Log.AddEntry(3, const_cast<char*>("from A while holding buffer 1"), nullptr);
                    tx_thread_sleep(1);
                }
                PutBuffer1();
                tx_thread_sleep(100);
                if (onCard)
                    CardFile("LOG.XML", &text);
            },
            10);
        if (!onCard)
            text = FlashLogText() + "</LOG>";
        EXPECT_TRUE(XmlWellFormed(text)) << onCard;
        std::vector<std::string> t = Texts(text);
        EXPECT_EQ(std::count(t.begin(), t.end(), "3:from A while holding buffer 1"), 20) << onCard;
        EXPECT_EQ(std::count(t.begin(), t.end(), "11:from B with a long enough text to be interesting"), 20) << onCard;
        EXPECT_EQ(t.size(), 41u) << onCard;
    }
}

// A line never waits on another thread's hold of buffer 1 (a transfer's,
// or any other, taken twice over on the holder's own thread): it is added at
// once, after the last one even to a full log, and the log is cut back to
// its size as the holder gives the area back, not before.
TEST_F(EventLog, ALineDuringAHoldOfBufferOneIsAddedAtOnceAndCutBackAtItsEnd)
{
    std::string full = "<LOG>\r\n";
    for (int i = 0; full.size() < 3000; ++i)
        full += "<ENT sec=\"1\" code=\"11\" ds=\"old entry " + std::to_string(i) + "\"/>\r\n";
    full += "</LOG>\r\n";
    for (bool transfer : {true, false}) {
        FreshBoard();
        std::string during, inner, after;
        ULONG took = 1;
        static bool s_transfer;
        s_transfer = transfer;
        RunInKernel([&] {
            InsertCard();
            g_Log.SetMaxLogSize(3000);
            CardWrite("LOG.XML", full);
            SpawnThread(
                [] {
                    if (s_transfer) {
                        GetBuffer1ForTransfer();
                        tx_thread_sleep(1000);
                        PutBuffer1ForTransfer();
                    } else {
                        GetBuffer1();
                        GetBuffer1();
                        tx_thread_sleep(500);
                        PutBuffer1();  // still held once
                        tx_thread_sleep(500);
                        PutBuffer1();
                    }
                },
                9);
            const ULONG asked = tx_time_get();
            g_Log.AddEntry(11, const_cast<char*>("while another thread holds buffer 1"), nullptr);
            took = tx_time_get() - asked;
            CardFile("LOG.XML", &during);
            tx_thread_sleep(700);
            CardFile("LOG.XML", &inner);
            tx_thread_sleep(400);
            CardFile("LOG.XML", &after);
        });
        EXPECT_EQ(0u, took) << transfer;
        EXPECT_EQ(0u, during.find(full.substr(0, full.size() - 8))) << during;
        EXPECT_EQ("11:while another thread holds buffer 1", Texts(during).back());
        EXPECT_EQ(during, inner) << transfer;
        EXPECT_TRUE(XmlWellFormed(after)) << after;
        EXPECT_LT(after.size(), 3000u * 2 / 3) << transfer;
        EXPECT_EQ("11:while another thread holds buffer 1", Texts(after).back());
    }
}

// However long a hold lasts, the lines written meanwhile keep the log
// bounded (past its size by at most its size again), well formed, with the
// newest entries and every line added at once.
TEST_F(EventLog, LinesDuringALongHoldKeepTheLogBounded)
{
    const unsigned max = 3000;
    std::vector<size_t> sizes;
    std::string last;
    ULONG took = 1;
    RunInKernel([&] {
        InsertCard();
        g_Log.SetMaxLogSize(max);
        SpawnThread(
            [] {
                GetBuffer1ForTransfer();
                tx_thread_sleep(100000);
                PutBuffer1ForTransfer();
            },
            9);
        const ULONG asked = tx_time_get();
        for (int i = 0; i < 400; ++i) {
            const std::string text = "during a long hold " + std::to_string(i);
            g_Log.AddEntry(11, const_cast<char*>(text.c_str()), nullptr);
            std::string now;
            CardFile("LOG.XML", &now);
            sizes.push_back(now.size());
            last = now;
        }
        took = tx_time_get() - asked;
    });
    EXPECT_EQ(0u, took);
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 2u * max + 200) << last;
    EXPECT_TRUE(XmlWellFormed(last)) << last;
    const std::vector<std::string> texts = Texts(last);
    ASSERT_GE(texts.size(), 10u) << last;
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ("11:during a long hold " + std::to_string(390 + i), texts[texts.size() - 10 + i]);
}

namespace {
void LogFromInterrupt(void*) { g_Log.AddEntry(11, const_cast<char*>("from an interrupt"), nullptr); }
void LogFromTimer(ULONG_PTR) { g_Log.AddEntry(11, const_cast<char*>("from a timer"), nullptr); }

} // namespace

TEST_F(EventLog, EntriesWhereNoThreadMayWaitAreDropped)
{
    for (bool onCard : {false, true}) {
        FreshBoard();
        std::string text;
        ULONG mutexes = 0, mutexesAfter = 0;
        RunInKernel(
            [&] {
                if (onCard)
                    InsertCard();
                g_Log.AddEntry(11, const_cast<char*>("thread first"), nullptr);
                mutexes = tx_mutex_created_count();
                TX_TIMER timer;
                memset(&timer, 0, sizeof timer);
                tx_timer_create(&timer, const_cast<CHAR*>("log timer"), LogFromTimer, 0, 1, 0, TX_AUTO_ACTIVATE);
                tx_host_event_at(tx_host_now_ns() + 2 * TX_HOST_TICK_NS, LogFromInterrupt, nullptr);
                tx_thread_sleep(5);
                g_Log.AddEntry(11, const_cast<char*>("thread again"), nullptr);
                tx_timer_delete(&timer);
                mutexesAfter = tx_mutex_created_count();
                if (onCard)
                    CardFile("LOG.XML", &text);
            },
            10, [] { g_Log.AddEntry(11, const_cast<char*>("from initialisation"), nullptr); });
        if (!onCard)
            text = FlashLogText() + "</LOG>";
        const std::vector<std::string> expected = {"7:LOG.XML", "11:thread first", "11:thread again"};
        EXPECT_EQ(Texts(text), expected) << onCard;
        EXPECT_EQ(mutexesAfter, mutexes) << onCard;  // created once, never over a live one
    }
}

// A card log a power cut left unfinished is ended after its last whole entry
// at start, so that the lines that follow keep it well formed; a whole log
// is not touched.
TEST_F(EventLog, ALogCutByAPowerCutIsEndedAfterItsLastWholeEntry)
{
    const std::string head = "<LOG>\r\n";
    const std::string entries = "<ENT sec=\"1\" code=\"7\" ds=\"LOG.XML\"/>\r\n<ENT sec=\"2\" code=\"1\" ds=\"RESET\"/>\r\n";
    const std::string whole = head + entries + "</LOG>\r\n";
    struct Case {
        const char* what;
        std::string card;
        bool rewritten;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> both = {"7:LOG.XML", "1:RESET"};
    const Case cases[] = {
        {"whole", whole, false, both},
        {"cut in an entry", head + entries + "<ENT sec=\"3\" co", true, both},
        {"cut in the end tag", head + entries + "</LO", true, both},
        {"an entry over the end tag, cut", whole.substr(0, whole.size() - 8) + "<ENT sec=", true, both},
        {"zeros after the last entry", head + entries + std::string(512, '\0'), true, both},
        {"cut in the first entry", head + "<ENT sec=\"1\" code", true, {}},
        {"cut in the start tag", "<LO", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string after;
        int rewritten = -1;
        RunInKernel([&] {
            InsertCard();
            CardWrite("LOG.XML", c.card);
            rewritten = g_Log.RepairCardLog();
            CardFile("LOG.XML", &after);
            std::string none;
            EXPECT_FALSE(CardFile("LOG.XML..NEW", &none));
            EXPECT_FALSE(CardFile("LOG.XML..PART", &none));
            g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
            std::string next;
            CardFile("LOG.XML", &next);
            EXPECT_TRUE(XmlWellFormed(next)) << next;
            std::vector<std::string> texts = c.kept;
            texts.push_back("1:RESET");
            EXPECT_EQ(texts, Texts(next));
        });
        EXPECT_EQ(c.rewritten ? 1 : 0, rewritten);
        EXPECT_TRUE(XmlWellFormed(after)) << after;
        if (!c.rewritten) {
            EXPECT_EQ(whole, after);
        }
    }
}

// A line is on the card once AddEntry returns, not only in the file system's
// cache: a restart that follows at once (the flash check's, after its
// "DEFRAG" line) keeps it.
TEST_F(EventLog, ALineIsOnTheCardWhenAddEntryReturns)
{
    std::vector<std::string> texts;
    RunInKernel([&] {
        InsertCard();
        g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
        g_Log.AddEntry(12, const_cast<char*>("DEFRAG"), nullptr);
        InsertCardImage(CardImage());  // what the restart finds
        texts = Texts(CardText("LOG.XML"));
    });
    EXPECT_EQ((std::vector<std::string>{"7:LOG.XML", "1:RESET", "12:DEFRAG"}), texts);
}

namespace {

// The entries of a log as an XML reader (UTF-8) takes them, "code:text";
// false when the log does not parse.
bool ReadLog(const std::string& text, std::vector<std::string>* entries)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, entries);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
        if (strcmp(name, "ENT") != 0)
            return;
        std::string code, ds;
        for (const XML_Char** a = attributes; *a; a += 2) {
            if (strcmp(a[0], "code") == 0)
                code = a[1];
            else if (strcmp(a[0], "ds") == 0)
                ds = a[1];
        }
        static_cast<std::vector<std::string>*>(data)->push_back(code + ":" + ds);
    });
    const bool whole = XML_Parse(parser, text.data(), int(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return whole;
}

// The names whose earlier firmware's copy the start's sweep leaves to
// their owner, as the start gives them.
const char* const kJoinedByTheLog[] = {"LOG.XML", nullptr};

// The start's work on the card's files, as the start does it: the join of
// an earlier firmware's log copy, the sweep of working files, the repair.
void StartCardWork()
{
    g_Log.TakeEarlierCardLog();
    r7_card_recover(&g_FileSystem_SD.m_Media, FirmwareCardFiles(), nullptr, kJoinedByTheLog);
    g_Log.RepairCardLog();
}

} // namespace

// A power cut at any card write of many appends to a log that is cut back
// on the way (on a card where clusters holding older copies of it lie free
// and come back into it), then the start's sweep and repair: the log
// parses, holds every whole entry written since the last cut-back, in the
// order written, and takes the next line.  The texts are those the firmware
// logs: a display mode's source line with its raw line break (a cut-back
// must not start inside it), markup characters and bytes of 0x80 and more.
TEST_F(EventLog, APowerCutAtAnyWriteOfAppendsLeavesALogThatParses)
{
    RunInKernel([] {
        InsertCard(4096);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        g_Log.SetMaxLogSize(3000);
        // Lines of different lengths, so that no line ends where an older
        // copy's does.
        auto text = [](int i) {
            static const char* const kinds[] = {"SRCE: K27 port 1 mode 0\n\r", "A \"q\" & <b> -> 'c'",
                                                ("Gr\xFC\xDF" "e \xC3\xBC"), "SRCE: console\n\r"};
            return std::string(kinds[i % 4]) + std::to_string(i) + std::string(size_t(i * 7 % 23), 'x');
        };
        int next = 0;
        for (; next < 150; ++next)
            g_Log.AddEntry(22, const_cast<char*>(text(next).c_str()), nullptr);
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
        const std::vector<unsigned char> before = CardImage();
        // For each entry: the writes by its end, and the log's entries then.
        CardWrites writes;
        SetCardWriteTap([&](unsigned long sector, const unsigned char* data, unsigned long count) {
            writes.emplace_back(sector, std::vector<unsigned char>(data, data + count * 512));
        });
        std::vector<size_t> doneAt;
        std::vector<std::vector<std::string>> logged(1);
        ASSERT_TRUE(ReadLog(CardText("LOG.XML"), &logged[0]));
        int cutBacks = 0;
        for (; next < 230; ++next) {
            g_Log.AddEntry(22, const_cast<char*>(text(next).c_str()), nullptr);
            doneAt.push_back(writes.size());
            logged.emplace_back();
            const std::string log = CardText("LOG.XML");
            ReadLog(log, &logged.back());
            // A cut-back leaves no fragment of a line before the first entry.
            EXPECT_EQ("<LOG>\r\n<ENT ", log.substr(0, 12));
            cutBacks += logged.back().size() < logged[logged.size() - 2].size();
        }
        SetCardWriteTap(nullptr);
        ASSERT_GT(cutBacks, 2);

        for (size_t cut = 0; cut <= writes.size(); ++cut) {
            SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes.size()));
            InsertCardImage(ImageAfterWrites(before, writes, cut));
            r7_card_recover(media, nullptr, nullptr);
            g_Log.RepairCardLog();
            const std::string log = CardText("LOG.XML");
            std::vector<std::string> entries;
            EXPECT_TRUE(ReadLog(log, &entries)) << log;
            // Every entry of the log as the last entry done by the cut left
            // it, in order; or, where the entry under way cut the log back
            // and its new log took the name, that log.
            size_t done = 0;
            while (done < doneAt.size() && doneAt[done] <= cut)
                ++done;
            const std::vector<std::string>* expected = &logged[done];
            if (done + 1 < logged.size() && logged[done + 1].size() < logged[done].size() && !entries.empty() &&
                entries.back() == logged[done + 1].back())
                expected = &logged[done + 1];
            auto at = entries.begin();
            for (const std::string& e : *expected) {
                at = std::find(at, entries.end(), e);
                ASSERT_NE(at, entries.end()) << "lost: " << e << "\n" << log;
            }
            int rc = -1;
            EXPECT_EQ("", CardTool("fsck.fat -n \"$CARD\" >/dev/null || fsck.fat -n \"$CARD\"", &rc));
            g_Log.AddEntry(11, const_cast<char*>("after the start"), nullptr);
            entries.clear();
            EXPECT_TRUE(ReadLog(CardText("LOG.XML"), &entries));
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ("11:after the start", entries.back());
            if (::testing::Test::HasFailure())
                return;
        }
        g_Log.SetMaxLogSize(100000);
    });
}

// Logs as other writers leave them, and as faults do: one that parses stays
// as it is at the start and takes the next line where its end tag stands;
// one that does not is written anew with every whole entry it holds.  An
// earlier firmware's whole copy beside a cut log loses nothing either.
TEST_F(EventLog, AStartKeepsEveryWholeEntryOfALogInAnyForm)
{
    auto entry = [](int i, const std::string& text) {
        return "<ENT sec=\"" + std::to_string(1000 + i) + "\" code=\"11\" ds=\"" + text + "\"/>\r\n";
    };
    // Five entries, the third as the case gives it.
    auto entries = [&](const std::string& third) {
        return entry(1, "one") + entry(2, "two") + third + entry(4, "four") + entry(5, "five");
    };
    const std::string head = "<LOG>\r\n", end = "</LOG>\r\n";
    const std::vector<std::string> plain = {"11:one", "11:two", "11:three", "11:four", "11:five"};
    auto with = [&](const std::string& third) {
        std::vector<std::string> v = plain;
        v[2] = third;
        return v;
    };
    std::string lf = head + entries(entry(3, "three")) + end;
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;)
        lf.erase(at, 1);
    struct Case {
        const char* what;
        std::string log;
        bool parses;
        std::vector<std::string> kept;
        std::string earlier;  // LOG.XML.NEW beside it
    };
    const Case cases[] = {
        {"LF line ends", lf, true, plain, ""},
        {"XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + head + entries(entry(3, "three")) + end,
         true, plain, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + head + entries(entry(3, "three")) + end, true, plain, ""},
        {"\" />", head + entries("<ENT sec=\"3\" code=\"11\" ds=\"three\" />\r\n") + end, true, plain, ""},
        {"other attribute order", head + entries("<ENT ds=\"three\" code=\"11\" sec=\"3\"/>\r\n") + end, true, plain,
         ""},
        {"-> in a text", head + entries(entry(3, "mode 3 -> 0")) + end, true, with("11:mode 3 -> 0"), ""},
        {"valid UTF-8", head + entries(entry(3, "Gr\xC3\xBC\xC3\x9F" "e")) + end, true,
         with("11:Gr\xC3\xBC\xC3\x9F" "e"), ""},
        {"a cut-back's fragment of a source line", head + "\r\"/>\r\n" + entries(entry(3, "three")) + end, true, plain,
         ""},
        {"raw Latin-1 byte", head + entries(entry(3, "\xFC" "ber")) + end, false, with("11:\xC3\xBC" "ber"), ""},
        {"unescaped &", head + entries(entry(3, "A & B")) + end, false, with("11:A & B"), ""},
        {"text not escaped", head + entries(entry(3, "A \"q\" <b> & 'c'")) + end, false,
         with("11:A \"q\" <b> & 'c'"), ""},
        {"bytes that are no entry between entries",
         head + entry(1, "one") + entry(2, "two") + "\r\"/>\r\n<ENT sec=\"9\" co\x01\xFF" + entry(3, "three") +
             entry(4, "four") + entry(5, "five") + end,
         false, plain, ""},
        {"LOG.XML.NEW beside a cut LOG.XML", head + entry(1, "one") + entry(2, "two") + entry(3, "three") + "<ENT sec",
         false, {"11:one", "11:two", "11:three", "11:four", "11:five", "11:six"},
         head + entries(entry(3, "three")) + entry(6, "six") + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string repaired, next, earlier;
        RunInKernel([&] {
            InsertCard();
            CardWrite("LOG.XML", c.log);
            if (!c.earlier.empty())
                CardWrite("LOG.XML.NEW", c.earlier);
            StartCardWork();
            repaired = CardText("LOG.XML");
            earlier = CardText("LOG.XML.NEW");
            g_Log.AddEntry(11, const_cast<char*>("after the start"), nullptr);
            next = CardText("LOG.XML");
        });
        std::vector<std::string> read;
        EXPECT_EQ(c.parses, ReadLog(c.log, &read));
        if (c.parses) {
            EXPECT_EQ(c.log, repaired);
        }
        read.clear();
        EXPECT_TRUE(ReadLog(repaired, &read)) << repaired;
        EXPECT_EQ(c.kept, read) << repaired;
        EXPECT_EQ("<none>", earlier);
        read.clear();
        EXPECT_TRUE(ReadLog(next, &read)) << next;
        std::vector<std::string> kept = c.kept;
        kept.push_back("11:after the start");
        EXPECT_EQ(kept, read) << next;
    }
}

// A power cut at any card write of the start's join of an earlier firmware's
// copy with the log, or of its repair of a log that does not parse: the
// next start still has every entry of both, each once and in order.
TEST_F(EventLog, APowerCutAtAnyWriteOfTheJoinOrRepairLosesNoEntry)
{
    auto entry = [](int i) {
        return "<ENT sec=\"" + std::to_string(1000 + i) + "\" code=\"11\" ds=\"entry " + std::to_string(i) + "\"/>\r\n";
    };
    auto run = [&](int from, int to, int skip = -1) {
        std::string text;
        for (int i = from; i < to; ++i)
            if (i != skip)
                text += entry(i);
        return text;
    };
    struct Case {
        const char* what;
        std::string log, copy;  // no copy: the repair's writes are cut
    };
    const Case cases[] = {
        // The copy's earlier firmware was cut before its log went.
        {"the copy goes past the log's last entry", "<LOG>\r\n" + run(0, 30) + "<ENT sec",
         "<LOG>\r\n" + run(20, 31) + "</LOG>\r\n"},
        // Then a later firmware, which left the copy, logged on.
        {"the log went on after the copy", "<LOG>\r\n" + run(0, 31, 25) + "</LOG>\r\n",
         "<LOG>\r\n" + run(20, 26) + "</LOG>\r\n"},
        {"a log that does not parse", "<LOG>\r\n" + run(0, 15) + "<ENT sec=\"9\" co\x01" + run(15, 31) + "<ENT s",
         ""},
    };
    std::vector<std::string> all;
    for (int i = 0; i < 31; ++i)
        all.push_back("11:entry " + std::to_string(i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunInKernel([&] {
            InsertCard(4096);
            FX_MEDIA* media = &g_FileSystem_SD.m_Media;
            CardWrite("LOG.XML", c.log);
            if (!c.copy.empty())
                CardWrite("LOG.XML.NEW", c.copy);
            ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
            const std::vector<unsigned char> before = CardImage();
            const CardWrites writes = RecordCardWrites([&] {
                if (c.copy.empty())
                    ASSERT_EQ(1, g_Log.RepairCardLog());
                else
                    ASSERT_EQ(1, g_Log.TakeEarlierCardLog());
            });
            ASSERT_GT(writes.size(), 3u);
            for (size_t cut = 0; cut <= writes.size(); ++cut) {
                SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " +
                             std::to_string(writes.size()));
                InsertCardImage(ImageAfterWrites(before, writes, cut));
                StartCardWork();
                std::vector<std::string> entries;
                EXPECT_TRUE(ReadLog(CardText("LOG.XML"), &entries));
                EXPECT_EQ(all, entries);
                EXPECT_EQ("<none>", CardText("LOG.XML.NEW"));
                EXPECT_EQ("<none>", CardText("LOG.XML..JOIN"));
                EXPECT_EQ("<none>", CardText("LOG.XML..NEW"));
                if (::testing::Test::HasFailure())
                    return;
            }
        });
    }
}

// A joined log that could not take the log's name (its rename refused after
// the old log went), then lines logged before the next start into a log of
// their own: that start keeps both, the joined entries first, and so does a
// start after a power cut at any of that start's card writes.  Left as the
// two were, the joined log took the name over the newer lines.
TEST_F(EventLog, AJoinedLogThatCouldNotTakeTheNameLosesNoLaterLine)
{
    auto entry = [](int i) {
        return "<ENT sec=\"" + std::to_string(1000 + i) + "\" code=\"11\" ds=\"entry " + std::to_string(i) + "\"/>\r\n";
    };
    std::string joined = "<LOG>\r\n", later = "<LOG>\r\n";
    std::vector<std::string> all;
    for (int i = 0; i < 33; ++i) {
        (i < 30 ? joined : later) += entry(i);
        all.push_back("11:entry " + std::to_string(i));
    }
    RunInKernel([&] {
        InsertCard(4096);
        CardWrite("LOG.XML..JOIN", joined + "</LOG>\r\n");
        CardWrite("LOG.XML", later + "</LOG>\r\n");
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(&g_FileSystem_SD.m_Media));
        const std::vector<unsigned char> before = CardImage();
        const CardWrites writes = RecordCardWrites(StartCardWork);
        for (size_t cut = writes.size() + 1; cut-- > 0;) {
            SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes.size()));
            InsertCardImage(ImageAfterWrites(before, writes, cut));
            StartCardWork();
            std::vector<std::string> entries;
            EXPECT_TRUE(ReadLog(CardText("LOG.XML"), &entries)) << CardText("LOG.XML");
            EXPECT_EQ(all, entries);
            EXPECT_EQ("<none>", CardText("LOG.XML..JOIN"));
            EXPECT_EQ("<none>", CardText("LOG.XML.NEW"));
            int rc = -1;
            EXPECT_EQ("", CardTool("fsck.fat -n \"$CARD\" >/dev/null || fsck.fat -n \"$CARD\"", &rc));
            if (::testing::Test::HasFailure())
                return;
        }
    });
}

// A log larger than the start reads at once, with an earlier firmware's copy
// beside it: none of the log's older entries go for the copy's sake.
TEST_F(EventLog, AJoinKeepsTheOlderEntriesOfALogLargerThanBufferOne)
{
    auto entry = [](int i) {
        return "<ENT sec=\"" + std::to_string(1000 + i) + "\" code=\"11\" ds=\"entry " + std::to_string(i) + "\"/>\r\n";
    };
    std::string log = "<LOG>\r\n", copy = "<LOG>\r\n";
    int count = 0;
    while (log.size() < XML_BUFFER1_SIZE + 4096)
        log += entry(count++);
    for (int i = count - 10; i < count; ++i)
        copy += entry(i);
    log += "</LOG>\r\n";
    copy += entry(count) + "</LOG>\r\n";
    std::string joined;
    g_Log.SetMaxLogSize(4 * XML_BUFFER1_SIZE);  // nothing is cut back
    RunInKernel([&] {
        InsertCard(2 * XML_BUFFER1_SIZE / 512 + 8192);
        CardWrite("LOG.XML", log);
        CardWrite("LOG.XML.NEW", copy);
        StartCardWork();
        joined = CardText("LOG.XML");
    });
    // The first entry is still there.
    EXPECT_EQ(0u, joined.find("<LOG>\r\n" + entry(0)));
}

namespace {

// Entries from..to-1 but `skip` put after `text`: the i-th of a log, a
// line of about 100 bytes.
void AppendLongRun(std::string* text, int from, int to, int skip = -1)
{
    char line[160];
    for (int i = from; i < to; ++i)
        if (i != skip) {
            const int n = snprintf(line, sizeof line,
                                   "<ENT sec=\"%d\" code=\"11\" ds=\"entry %d of a long log, padded to a line of "
                                   "some hundred bytes\"/>\r\n",
                                   100000 + i, i);
            text->append(line, size_t(n));
        }
}

// The same as a text of its own.
std::string LongRun(int from, int to, int skip = -1)
{
    std::string text;
    AppendLongRun(&text, from, to, skip);
    return text;
}

// The heap the start's log work may hold at most, whatever the files'
// sizes: a small part of the board's 26 MB.
const long long kStartLogHeap = 2 * 1024 * 1024;

// The start's card work with the heap's peak during it; the figure is
// printed for the record.
long long StartCardWorkPeak(const char* what)
{
    const long long peak = HeapPeakDuring(StartCardWork);
    printf("heap peak during the start's log work (%s): %lld bytes\n", what, peak);
    return peak;
}

} // namespace

// The join of a log with an earlier firmware's copy, however their entries
// meet: the copy made before the log went on (its last entry never reached
// the log), or before the log was cut back, or sharing no entry with it.
// Every entry once, in the order written; and for a log of several
// megabytes the heap held during the start stays within a small bound.
TEST_F(EventLog, AJoinKeepsEachEntryOnceInOrderWithinABoundedHeap)
{
    auto log = [](const std::string& entries) { return "<LOG>\r\n" + entries + "</LOG>\r\n"; };
    struct Case {
        const char* what;
        std::string log, copy, expected;
    };
    const Case cases[] = {
        {"the log went on after the copy", log(LongRun(0, 43, 32)), log(LongRun(20, 33)), log(LongRun(0, 43))},
        {"the log cut back since the copy", log(LongRun(25, 43, 32)), log(LongRun(20, 33)), log(LongRun(20, 43))},
        {"nothing in common, the copy older", log(LongRun(40, 50)), log(LongRun(20, 33)),
         log(LongRun(20, 33) + LongRun(40, 50))},
        {"nothing in common, the copy newer", log(LongRun(0, 11)), log(LongRun(20, 26)), log(LongRun(0, 11) + LongRun(20, 26))},
        {"an 8.3 MB log and a 2.9 MB copy, the log went on after it", log(LongRun(0, 81500, 78500)),
         log(LongRun(50500, 78501)), log(LongRun(0, 81500))},
    };
    g_Log.SetMaxLogSize(64 * 1024 * 1024);  // nothing is cut back
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long long peak = 0;
        std::string joined, left;
        RunInKernel([&] {
            InsertCard(static_cast<unsigned long>((3 * c.log.size() + c.copy.size()) / 512 + 8192));
            CardWrite("LOG.XML", c.log);
            CardWrite("LOG.XML.NEW", c.copy);
            peak = StartCardWorkPeak(c.what);
            joined = CardText("LOG.XML");
            left = CardText("LOG.XML.NEW");
        });
        EXPECT_EQ("<none>", left);
        EXPECT_TRUE(joined == c.expected) << "sizes " << joined.size() << " and " << c.expected.size()
                                          << (joined.size() < 20000 ? "\n" + joined : "");
        if (peak >= 0) {
            EXPECT_LT(peak, kStartLogHeap);
        }
    }
    g_Log.SetMaxLogSize(100000);
}

// The repair at the start of a log of several megabytes that does not parse
// (bytes that are no entry in its middle, its last entry unfinished): every
// whole entry kept, or, for a log over its maximum size, exactly what the
// cut-back keeps of them; the heap held during the start stays within a
// small bound.
TEST_F(EventLog, ARepairOfALogOfSeveralMegabytesKeepsItsEntriesWithinABoundedHeap)
{
    const int count = 81500;
    const std::string broken = "<LOG>\r\n" + LongRun(0, count / 2) + "\r\"/>\r\n<ENT sec=\"9\" co\x01\xFF" +
                               LongRun(count / 2, count) + "<ENT sec=\"1\" code=\"1";
    const std::string whole = "<LOG>\r\n" + LongRun(0, count) + "</LOG>\r\n";
    // What a cut-back of the whole log keeps: the start tag line, the entries
    // from the first that starts in its newest third, the end tag line.
    const size_t third = whole.find("<ENT ", whole.size() - whole.size() / 3);
    const std::string cutBack = "<LOG>\r\n" + whole.substr(third, whole.size() - 8 - third) + "</LOG>\r\n";
    struct Case {
        const char* what;
        unsigned int max;
        const std::string* expected;
    };
    const Case cases[] = {
        {"below its maximum", 64 * 1024 * 1024, &whole},
        {"over its maximum", 1024 * 1024, &cutBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_Log.SetMaxLogSize(c.max);
        long long peak = 0;
        std::string repaired;
        RunInKernel([&] {
            InsertCard(static_cast<unsigned long>(3 * broken.size() / 512 + 8192));
            CardWrite("LOG.XML", broken);
            peak = StartCardWorkPeak(c.what);
            repaired = CardText("LOG.XML");
        });
        EXPECT_TRUE(repaired == *c.expected) << "sizes " << repaired.size() << " and " << c.expected->size();
        if (peak >= 0) {
            EXPECT_LT(peak, kStartLogHeap);
        }
    }
    g_Log.SetMaxLogSize(100000);
}

// A join that cannot be done, for want of room on the card: both files stay
// byte for byte (the copy is not swept away), the console says so once at
// each start, and a start that finds room joins them.
TEST_F(EventLog, AJoinWithoutRoomOnTheCardLeavesBothFilesAndSaysSo)
{
    const std::string log = "<LOG>\r\n" + LongRun(0, 400, 300) + "<ENT sec=\"1\" co";
    const std::string copy = "<LOG>\r\n" + LongRun(200, 301) + "</LOG>\r\n";
    std::string console;
    MonHostSetConsole(0, [&](const char* text, size_t length) { console.append(text, length); }, [] { return -1; });
    RunInKernel([&] {
        InsertCard(4096);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        CardWrite("LOG.XML", log);
        CardWrite("LOG.XML.NEW", copy);
        // The card filled up to less than the log's size.
        ULONG available = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
        CardWrite("FILLER.BIN", std::string(available - 16 * 1024, 'f'));
        for (int start = 0; start < 2; ++start) {
            console.clear();
            StartCardWork();
            EXPECT_TRUE(CardText("LOG.XML") == log);
            EXPECT_TRUE(CardText("LOG.XML.NEW") == copy);
            EXPECT_EQ("SD card: LOG.XML.NEW not joined with LOG.XML, both kept\r\n", console);
        }
        ASSERT_EQ(FX_SUCCESS, fx_file_delete(media, const_cast<CHAR*>("FILLER.BIN")));
        console.clear();
        StartCardWork();
        EXPECT_EQ("", console);
        EXPECT_EQ("<none>", CardText("LOG.XML.NEW"));
        EXPECT_TRUE(CardText("LOG.XML") == "<LOG>\r\n" + LongRun(0, 400) + "</LOG>\r\n");
    });
    MonHostSetConsole(0, nullptr, nullptr);
}

// What the start's log work reads of the card and holds of the heap, where
// the copy's first entry is one of a burst of equal lines in the log (a
// fault logged many times in one second), or of a log of nothing else: the
// search reads each file at most twice, the join's writing twice more, the
// repair's check the joined log once, so the reads stay within five times
// the files' sizes whatever they hold (before, each equal line of the log
// opened both files again: a start took hours).  A copy of more entries
// than buffer 1 holds hashes for is not joined: it is read once as far as
// that, both files stay, and the start says so.
TEST_F(EventLog, AJoinReadsTheFilesAFewTimesOverWhereLinesRepeat)
{
    const std::string ddcv = "<ENT sec=\"5000\" code=\"21\" ds=\"DDCV,n=1,d=2,l=3\n\r\"/>\r\n";
    const std::string reset = "<ENT sec=\"5001\" code=\"1\" ds=\"RESET\"/>\r\n";
    const std::string shortest = "<ENT sec=\"1\" code=\"1\" ds=\"\"/>\r\n";
    // A log file's text, its pieces in turn: a line `count` times, or the
    // long entries from..to-1 but `skip`.  Made in one string: the files
    // run to tens of megabytes, and every copy of one cost about as much
    // again.
    struct Piece {
        const std::string* line;
        int count, from, to, skip;
    };
    auto times = [](const std::string& line, int count) { return Piece{&line, count, 0, 0, -1}; };
    auto run = [](int from, int to, int skip = -1) { return Piece{nullptr, 0, from, to, skip}; };
    auto log = [](std::initializer_list<Piece> pieces) {
        size_t size = 32;
        for (const Piece& p : pieces)
            size += p.line ? p.line->size() * size_t(p.count) : size_t(p.to - p.from) * 112;
        std::string text;
        text.reserve(size);
        text += "<LOG>\r\n";
        for (const Piece& p : pieces) {
            if (!p.line) {
                AppendLongRun(&text, p.from, p.to, p.skip);
                continue;
            }
            // Doubled until there are `count` (a million appends of a line
            // took seconds).
            const size_t at = text.size(), end = at + p.line->size() * size_t(p.count);
            if (p.count > 0)
                text += *p.line;
            while (text.size() < end)
                text.append(text, at, std::min(text.size() - at, end - text.size()));
        }
        text += "</LOG>\r\n";
        return text;
    };
    // The most entries buffer 1 holds hashes for, beside the reading window.
    const int most = int((XML_BUFFER1_SIZE - 256 * 1024) / 8);
    struct Case {
        const char* what;
        std::string log, copy;
        std::string expected;  // empty: not joined, both kept
    };
    const Case cases[] = {
        {"an 8.3 MB log and a 2.9 MB copy", log({run(0, 81500, 78500)}), log({run(50500, 78501)}),
         log({run(0, 81500)})},
        {"a burst of 1000 equal lines, the copy from its last 100",
         log({run(0, 20000), times(ddcv, 1000), run(20000, 30000)}), log({times(ddcv, 100), run(20000, 30001)}),
         log({run(0, 20000), times(ddcv, 1000), run(20000, 30001)})},
        // The copy made from the log's newest half, a start, then more of
        // the same line.
        {"200,000 equal lines, the copy from the last 100,000, a RESET and 100 more", log({times(ddcv, 200000)}),
         log({times(ddcv, 100000), times(reset, 1), times(ddcv, 100)}),
         log({times(ddcv, 200000), times(reset, 1), times(ddcv, 100)})},
        // Made from the log's last 1000 entries, then a million less those.
        {"a copy of a million entries", log({times(ddcv, 1000), times(shortest, 1000)}),
         log({times(shortest, 1000000), times(reset, 1)}),
         log({times(ddcv, 1000), times(shortest, 1000000), times(reset, 1)})},
        {"a copy of more entries than buffer 1 holds hashes for", log({times(ddcv, 1000)}),
         log({times(shortest, most + 1)}), ""},
    };
    g_Log.SetMaxLogSize(256 * 1024 * 1024);  // nothing is cut back
    std::string console;
    MonHostSetConsole(0, [&](const char* text, size_t length) { console.append(text, length); }, [] { return -1; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned long long read = 0;
        long long peak = 0;
        std::string joined, left;
        console.clear();
        RunInKernel([&] {
            InsertCard(static_cast<unsigned long>(3 * (c.log.size() + c.copy.size()) / 512 + 8192));
            CardWrite("LOG.XML", c.log);
            CardWrite("LOG.XML.NEW", c.copy);
            const unsigned long long before = CardSectorsRead();
            peak = StartCardWorkPeak(c.what);
            read = (CardSectorsRead() - before) * 512;
            joined = CardText("LOG.XML");
            left = CardText("LOG.XML.NEW");
        });
        const double files = double(c.log.size() + c.copy.size());
        printf("the start's log work (%s): %.1f MB read, %.1f times the files, %.0f s at 5 MB/s\n", c.what,
               double(read) / 1e6, double(read) / files, double(read) / 5e6);
        if (c.expected.empty()) {
            EXPECT_TRUE(joined == c.log);
            EXPECT_TRUE(left == c.copy);
            EXPECT_EQ("SD card: LOG.XML.NEW not joined with LOG.XML, both kept\r\n", console);
            // The copy as far as the search's room, the log's check.
            EXPECT_LE(double(read), 1.1 * files);
        } else {
            EXPECT_TRUE(joined == c.expected) << "sizes " << joined.size() << " and " << c.expected.size();
            EXPECT_EQ("<none>", left);
            EXPECT_EQ("", console);
            // Five times, and the file system's reads of the FAT beside.
            EXPECT_LE(double(read), 5.1 * files);
        }
        if (peak >= 0) {
            EXPECT_LT(peak, kStartLogHeap);
        }
    }
    MonHostSetConsole(0, nullptr, nullptr);
    g_Log.SetMaxLogSize(100000);
}

namespace {

// Entry lines drawn from a few texts (equal lines in bursts and runs that
// repeat), the copy often made from part of the log or the log from part
// of the copy, as an earlier firmware and a cut-back leave them.
struct RandomPair {
    logjoin::Lines log, copy;
};

RandomPair MakeRandomPair(std::mt19937* random)
{
    auto pick = [&](unsigned n) { return unsigned((*random)() % n); };
    const unsigned kinds = 1 + pick(4);
    auto lines = [&](unsigned count) {
        logjoin::Lines out;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned k = pick(kinds);
            out.push_back("<ENT sec=\"" + std::to_string(1000 + k) + "\" code=\"11\" ds=\"text " + std::to_string(k) +
                          "\"/>\r\n");
        }
        return out;
    };
    auto slice = [&](const logjoin::Lines& from) {
        const size_t begin = from.empty() ? 0 : pick(unsigned(from.size()));
        logjoin::Lines out(from.begin() + long(begin), from.end());
        const logjoin::Lines tail = lines(pick(6));
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    RandomPair pair;
    switch (pick(3)) {
    case 0:
        pair.log = lines(pick(30));
        pair.copy = lines(pick(30));
        break;
    case 1:
        pair.log = lines(pick(30));
        pair.copy = slice(pair.log);
        break;
    default:
        pair.copy = lines(pick(30));
        pair.log = slice(pair.copy);
        break;
    }
    return pair;
}

std::string MeetingText(const LogMeeting& m)
{
    return "log " + std::to_string(long(m.log)) + " copy " + std::to_string(m.copy) + " shared " +
           std::to_string(m.shared) + (m.all ? " all" : "") + (m.empty ? " empty" : "");
}

std::string LogText(const logjoin::Lines& entries)
{
    std::string text = "<LOG>\r\n";
    for (const std::string& e : entries)
        text += e;
    return text + "</LOG>\r\n";
}

} // namespace

// The join's search finds the copy where the line-by-line search (the
// model) does, on logs of bursts of equal lines and repeated runs: the same
// run, the same place among equal runs, the same fallbacks; it reads each
// file at most twice, and a copy of more entries than its area holds is
// refused as too large.  Then the whole start's join on the card, for some
// of these pairs, gives byte for byte the model's joined log.
TEST_F(EventLog, AJoinMeetsTheCopyWhereALineByLineSearchDoes)
{
    std::mt19937 random(73);
    std::vector<unsigned char> room(8 * 64);
    for (int round = 0; round < 20000; ++round) {
        const RandomPair pair = MakeRandomPair(&random);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(pair.log.size()) + " and " +
                     std::to_string(pair.copy.size()) + " entries");
        logjoin::MemoryFiles files(pair.log, pair.copy);
        const unsigned long slots = random() % 40;
        LogMeeting found;
        const LogSearchResult result = r7_log_find_meeting(&files, room.data(), 8 * slots, &found);
        EXPECT_LE(files.Read(), 2 * (pair.log.size() + pair.copy.size()));
        if (pair.copy.size() > slots) {
            EXPECT_EQ(LOG_SEARCH_TOO_LARGE, result);
            EXPECT_LE(files.Read(), slots + 1);
        } else {
            EXPECT_EQ(LOG_SEARCH_FOUND, result);
            EXPECT_EQ(MeetingText(logjoin::Meet(pair.log, pair.copy)), MeetingText(found));
        }
        if (::testing::Test::HasFailure())
            return;
    }
    g_Log.SetMaxLogSize(64 * 1024 * 1024);  // nothing is cut back
    for (int round = 0; round < 40; ++round) {
        RandomPair pair = MakeRandomPair(&random);
        // Both files hold an entry (the fallbacks above are covered by the
        // rows of the other join tests on the card).
        if (pair.log.empty() || pair.copy.empty()) {
            --round;
            continue;
        }
        const LogMeeting m = logjoin::Meet(pair.log, pair.copy);
        const std::string expected = LogText(logjoin::Join(pair.log, pair.copy, m));
        std::string joined, left;
        RunInKernel([&] {
            InsertCard(4096);
            CardWrite("LOG.XML", LogText(pair.log));
            CardWrite("LOG.XML.NEW", LogText(pair.copy));
            StartCardWork();
            joined = CardText("LOG.XML");
            left = CardText("LOG.XML.NEW");
        });
        EXPECT_EQ(expected, joined) << MeetingText(m);
        EXPECT_EQ("<none>", left);
        if (::testing::Test::HasFailure())
            break;
    }
    g_Log.SetMaxLogSize(100000);
}

// A card with more damage than the start's repair keeps a list of: the
// layer then writes no file in place for the rest of the mount.  The log
// is not written anew for each entry (each copy's clusters would stay in
// use until the card is checked, filling it): the card's free room stays
// as it was, and the lines wait in the flash log.
TEST_F(EventLog, ACardBeyondTheRepairsListsIsNotFilledByTheLog)
{
    RunInKernel([] {
        InsertCard(131072);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        g_Log.AddEntry(1, const_cast<char*>("RESET"), nullptr);
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media, const_cast<CHAR*>("D")));
        const ULONG cluster = media->fx_media_bytes_per_sector * media->fx_media_sectors_per_cluster;
        const unsigned files = static_cast<unsigned>(media->fx_media_total_clusters / 32 + 100);
        for (unsigned i = 0; i < files; ++i) {
            char name[32];
            snprintf(name, sizeof name, "D\\F%04u.BIN", i % 10000);
            CardWrite(name, std::string(cluster + 1, 'x'));
        }
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
        // Each file's size cut to a byte: every chain runs past its size.
        std::vector<unsigned char> image = CardImage();
        unsigned cut = 0;
        for (size_t at = 0; at + 32 <= image.size(); at += 32)
            if (image[at] == 'F' && memcmp(&image[at + 8], "BIN", 3) == 0 && image[at + 28] == 1 &&
                image[at + 29] == (cluster >> 8 & 0xFF)) {
                image[at + 29] = 0;
                ++cut;
            }
        ASSERT_EQ(files, cut);
        InsertCardImage(image);
        ASSERT_EQ(UINT(FX_FILE_CORRUPT), fx_media_lost_clusters_free(media, nullptr));
        const ULONG before = media->fx_media_available_clusters;
        for (int i = 0; i < 30; ++i)
            g_Log.AddEntry(11, const_cast<char*>("an entry"), nullptr);
        EXPECT_LE(before - media->fx_media_available_clusters, 2u);
        // The lines the card refused wait in the flash log for it.
        EXPECT_EQ(FX_CARD_LOCKED, media->fx_media_card_state);
        const std::vector<std::string> flash = Texts(FlashLogText());
        EXPECT_EQ(30, std::count(flash.begin(), flash.end(), "11:an entry"));
        EXPECT_EQ(1, std::count(flash.begin(), flash.end(), std::string("11:") + LOG_REFUSED_BEGIN));
    });
}

// Lines logged while the card in the slot refuses the log's writes (here
// it is write-protected, as a card whose damage keeps the log from being
// written): they go to the flash log after a begin mark; a line logged
// without a card follows an end mark.  The next start with a sound card
// joins only the refused lines, marks and all, with the card's log, once
// and in order, and clears them from the flash log; so does a start after
// a power cut at any card write of that start (the flash log still holds
// them then).  Before, the refused lines were lost.
TEST_F(EventLog, LinesACardRefusedJoinItsLogAtTheNextStartThatCanWrite)
{
    const std::string begin = std::string("11:") + LOG_REFUSED_BEGIN, end = std::string("11:") + LOG_REFUSED_END;
    const std::vector<std::string> card = {"7:LOG.XML",  "11:on the card", begin, "11:refused 1",
                                           "11:refused 2", end,             begin, "11:refused 3"};
    const std::vector<std::string> flash = {"7:LOG.XML", "11:without a card"};
    for (const bool needsCheck : {false, true}) {
        SCOPED_TRACE(needsCheck ? "a card that needs a check" : "a sound card");
        SetUp();
        RunInKernel([&] {
            InsertCard(4096);
            FX_MEDIA* media = &g_FileSystem_SD.m_Media;
            auto log = [](const char* text) { g_Log.AddEntry(11, const_cast<char*>(text), nullptr); };
            log("on the card");
            fx_media_write_protect_set(media, 1);
            log("refused 1");
            log("refused 2");
            RemoveCard();
            log("without a card");
            ReinsertCard();
            fx_media_write_protect_set(media, 1);
            log("refused 3");
            ASSERT_EQ(std::vector<std::string>({"7:LOG.XML", "11:on the card"}), Texts(CardText("LOG.XML")));
            std::string flashLog;
            ASSERT_TRUE(FlashFile("LOG.XML", &flashLog));
            // The start: the card put right (sound, or one that needs a
            // check: the mount has done its work), then the log's work.
            fx_media_write_protect_set(media, 0);
            if (needsCheck) {
                CardWrite("B.BIN", std::string(4096, 'b'));
                CardWrite("SHARER.BIN", "s");
                ShareFirstCluster("B.BIN", "SHARER.BIN");
                ASSERT_EQ(FX_CARD_NEEDS_CHECK, media->fx_media_card_state);
            } else {
                ASSERT_EQ(FX_SUCCESS, fx_media_lost_clusters_free(media, nullptr));
            }
            ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
            const std::vector<unsigned char> before = CardImage();
            auto start = [] {
                g_Log.TakeEarlierCardLog();
                g_Log.TakeRefusedLines();
                r7_card_recover(&g_FileSystem_SD.m_Media, FirmwareCardFiles(), nullptr, kJoinedByTheLog);
                g_Log.RepairCardLog();
            };
            CardWrites writes;
            const long long peak = HeapPeakDuring([&] { writes = RecordCardWrites(start); });
            ASSERT_GT(writes.size(), 3u);
            if (peak >= 0) {
                EXPECT_LT(peak, kStartLogHeap);
            }
            for (size_t cut = 0; cut <= writes.size() + 1; ++cut) {
                SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " +
                             std::to_string(writes.size()));
                // Past the last write: the start that cleared the flash log, and
                // one more start after it.
                if (cut <= writes.size()) {
                    InsertCardImage(ImageAfterWrites(before, writes, cut));
                    FlashWrite("LOG.XML", flashLog, "i");
                    if (!needsCheck) {
                        ASSERT_EQ(FX_SUCCESS, fx_media_lost_clusters_free(&g_FileSystem_SD.m_Media, nullptr));
                    }
                }
                start();
                std::vector<std::string> entries;
                EXPECT_TRUE(ReadLog(CardText("LOG.XML"), &entries));
                EXPECT_EQ(card, entries);
                EXPECT_EQ(flash, Texts(FlashLogText()));
                EXPECT_EQ("<none>", CardText("LOG.XML..FLASH"));
                EXPECT_EQ("<none>", CardText("LOG.XML..JOIN"));
                if (::testing::Test::HasFailure())
                    return;
            }
            // The next line goes to the card, the flash log as it was.
            log("after the start");
            EXPECT_EQ("11:after the start", Texts(CardText("LOG.XML")).back());
            EXPECT_EQ(flash, Texts(FlashLogText()));
        });
    }
}

// Lines a card refused wait in the flash log for the next start whose card
// takes the log: one that needs a check takes them as a sound one does, so
// that they stand before that run's lines in the card's log (they waited
// for a sound card, to join after all the lines since); one whose damage is
// not all known takes no write, and they wait on, in order with its run's.
TEST_F(EventLog, RefusedLinesJoinAtTheNextStartWhoseCardTakesTheLog)
{
    const struct {
        FX_CARD_STATE state;
        bool joined;
    } rows[] = {{FX_CARD_SOUND, true}, {FX_CARD_NEEDS_CHECK, true}, {FX_CARD_LOCKED, false}};
    const std::string begin = std::string("11:") + LOG_REFUSED_BEGIN;
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.state));
        SetUp();
        std::vector<std::string> card, flash;
        int joined = -1;
        RunInKernel([&] {
            InsertCard(4096);
            FX_MEDIA* media = &g_FileSystem_SD.m_Media;
            auto log = [](const char* text) { g_Log.AddEntry(11, const_cast<char*>(text), nullptr); };
            log("on the card");
            CardWrite("B.BIN", std::string(4096, 'b'));
            CardWrite("SHARER.BIN", "s");
            ASSERT_EQ(FX_SUCCESS, fx_directory_create(media, const_cast<CHAR*>("D")));
            ASSERT_EQ(FX_SUCCESS, fx_file_create(media, const_cast<CHAR*>("D\\F.TXT")));
            fx_media_write_protect_set(media, 1);
            log("refused");
            fx_media_write_protect_set(media, 0);
            // The next start.
            if (row.state == FX_CARD_NEEDS_CHECK) {
                ShareFirstCluster("B.BIN", "SHARER.BIN");
            } else if (row.state == FX_CARD_LOCKED) {
                LockCardAt("D\\F.TXT");
            } else {
                RemoveCard();
                ReinsertCard();
            }
            ASSERT_EQ(row.state, media->fx_media_card_state);
            joined = g_Log.TakeRefusedLines();
            log("after the start");
            card = Texts(CardText("LOG.XML"));
            flash = Texts(FlashLogText());
        });
        const std::vector<std::string> before = {"7:LOG.XML", "11:on the card"};
        const std::vector<std::string> refused = {begin, "11:refused"};
        EXPECT_EQ(row.joined ? 1 : 0, joined);
        if (row.joined) {
            std::vector<std::string> expected = before;
            expected.insert(expected.end(), refused.begin(), refused.end());
            expected.push_back("11:after the start");
            EXPECT_EQ(expected, card);
            EXPECT_EQ(std::vector<std::string>({"7:LOG.XML"}), flash);
        } else {
            EXPECT_EQ(before, card);
            std::vector<std::string> expected = {"7:LOG.XML"};
            expected.insert(expected.end(), refused.begin(), refused.end());
            expected.push_back("11:after the start");
            EXPECT_EQ(expected, flash);
        }
    }
}

// The start's entry for a card that needs a person's check: one for each
// start on such a card (damage known, or not all known, or a repair that
// did not run to its end), none otherwise.
TEST_F(EventLog, AStartOnACardThatNeedsACheckSaysSoInTheLog)
{
    const struct {
        FX_CARD_STATE state;
        int entries;
    } cases[] = {{FX_CARD_SOUND, 0}, {FX_CARD_UNREPAIRED, 1}, {FX_CARD_NEEDS_CHECK, 1}, {FX_CARD_LOCKED, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.state));
        std::vector<std::string> texts;
        RunInKernel([&] {
            InsertCard();
            // The flash log keeps what earlier rows refused.
            const size_t flashBefore = Texts(FlashLogText()).size();
            g_FileSystem_SD.m_Media.fx_media_card_state = c.state;
            EXPECT_EQ(c.entries, g_Log.LogCardNeedsCheck());
            g_FileSystem_SD.m_Media.fx_media_card_state = FX_CARD_SOUND;
            // On the card, or in the flash log where the card refuses new
            // data (a repair cut short or not run).
            texts = Texts(CardText("LOG.XML"));
            const std::vector<std::string> flash = Texts(FlashLogText());
            texts.insert(texts.end(), flash.begin() + long(std::min(flashBefore, flash.size())), flash.end());
        });
        EXPECT_EQ(c.entries, std::count(texts.begin(), texts.end(), "11:SDCARD NEEDS CHECK"));
    }
}

// Lines refused by one card, then by another, wait in the flash log (a line
// logged without a card between them closes the first run); the next
// start's card is a third controller's, whose log holds lines older than
// them, between them and newer.  Each refused line, and each run's marks,
// joins that log in its place by its time; before, they all went after its
// newest line.
TEST_F(EventLog, RefusedLinesJoinAnotherCardsLogInTimeOrder)
{
    const std::string begin = std::string("11:") + LOG_REFUSED_BEGIN;
    const std::string end = std::string("11:") + LOG_REFUSED_END;
    std::vector<std::pair<long, std::string>> joined;
    std::vector<std::string> flash;
    RunInKernel([&] {
        auto log = [](const char* text) { g_Log.AddEntry(11, const_cast<char*>(text), nullptr); };
        InsertCard(4096);
        const long t0 = long(g_Peripheral.m_Clock.GetLocalTime(false));
        fx_media_write_protect_set(&g_FileSystem_SD.m_Media, 1);
        log("refused by A");
        tx_thread_sleep(200);
        RemoveCard();
        log("without a card");
        tx_thread_sleep(200);
        InsertCard(4096);
        fx_media_write_protect_set(&g_FileSystem_SD.m_Media, 1);
        log("refused by C");
        RemoveCard();
        InsertCard(4096);
        auto entry = [t0](long at, const char* text) {
            return "<ENT sec=\"" + std::to_string(t0 + at) + "\" code=\"11\" ds=\"" + text + "\"/>\r\n";
        };
        CardWrite("LOG.XML", "<LOG>\r\n" + entry(-10, "B before") + entry(1, "B between") +
                                 entry(3, "B later") + entry(6, "B newest") + "</LOG>\r\n");
        ASSERT_EQ(1, g_Log.TakeRefusedLines());
        for (const std::string& line : Lines(CardText("LOG.XML"))) {
            long sec;
            std::string code, ds;
            if (ParseEntry(line, &sec, &code, &ds))
                joined.emplace_back(sec - t0, code + ":" + ds);
        }
        flash = Texts(FlashLogText());
    });
    const std::vector<std::pair<long, std::string>> expected = {
        {-10, "11:B before"}, {0, begin},         {0, "11:refused by A"}, {1, "11:B between"}, {2, end},
        {3, "11:B later"},    {4, begin},         {4, "11:refused by C"}, {6, "11:B newest"},
    };
    EXPECT_EQ(expected, joined);
    EXPECT_EQ(std::vector<std::string>({"7:LOG.XML", "11:without a card"}), flash);
}

// A flash log cut back while a card refuses the lines (a small maximum):
// the run's begin mark goes before the third that is kept, so that the
// next start with a sound card still joins those lines with the card's log.
TEST_F(EventLog, RefusedLinesKeepTheirMarkThroughAFlashCutBack)
{
    g_Log.SetMaxLogSize(3000);
    RunInKernel([&] {
        InsertCard(4096);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        g_Log.AddEntry(11, const_cast<char*>("on the card"), nullptr);
        fx_media_write_protect_set(media, 1);
        for (int i = 0; i < 80; ++i)
            g_Log.AddEntry(11, const_cast<char*>(("refused " + std::to_string(i)).c_str()), nullptr);
        const std::vector<std::string> flash = Texts(FlashLogText());
        ASSERT_EQ("11:refused 79", flash.back());
        ASSERT_EQ(flash.end(), std::find(flash.begin(), flash.end(), "11:refused 0"));  // cut back
        // Every refused line the flash log kept goes to the card's log, the
        // first run's mark before them; none stays in flash.
        auto refused = [](const std::vector<std::string>& texts) {
            std::vector<std::string> out;
            for (const std::string& t : texts)
                if (t.compare(0, 11, "11:refused ") == 0)
                    out.push_back(t);
            return out;
        };
        fx_media_write_protect_set(media, 0);
        ASSERT_EQ(FX_SUCCESS, fx_media_lost_clusters_free(media, nullptr));
        EXPECT_EQ(1, g_Log.TakeRefusedLines());
        const std::vector<std::string> joined = Texts(CardText("LOG.XML"));
        ASSERT_GT(joined.size(), 3u);
        EXPECT_EQ(std::string("11:") + LOG_REFUSED_BEGIN, joined[2]);
        EXPECT_EQ(refused(flash), refused(joined));
        EXPECT_EQ(std::vector<std::string>(), refused(Texts(FlashLogText())));
    });
    g_Log.SetMaxLogSize(100000);
}
