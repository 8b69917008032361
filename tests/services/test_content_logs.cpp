// The content player's run-time (proof-of-play) log and error log in virtual
// time: lines and records on the card, the files closed off and queued, the
// restart, low space, and both uploads to a scripted content service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/LazyMutex.h"
#include "system/DateUtils.h"
#include "system/buffs.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/ShellCommand.h"
#include "tests/services/SignedService.h"
#include "system/CFileSystem_SD.h"
#include "tests/system/MonConsoleCapture.h"
#include "tests/system/SystemTestEnv.h"
#include "fx_api.h"
#include "tx_api.h"

namespace {

const unsigned long kBigCard = 64 * 2048;  // 64 MB: room above the 10 MiB floor

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

uint32_t Seconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<uint32_t>(r7_mktime(&t));
}

// The player's logs as after construction, outside any kernel.
void FreshLogs()
{
    CZ9PlayerAppLayer& p = Player();
    p.m_RuntimeQueue = Queue<RuntimeLogStruct>();
    p.m_bRuntimeOpen = 0;
    p.m_nRuntimeWakes = 0;
    p.m_nEventId = 0;
    p.m_nCurrentFileSize = 0;
    p.m_nLogFileCount = 0;
    p.m_nLogFileRead = 0;
    p.m_nNextLogFile = 0;
    p.m_bLowSpace = 0;
    p.m_bRuntimeMutexCreated = 0;
    p.m_RuntimeMutex = TX_MUTEX();
    p.m_nLoggingInterval = 1800;
    p.m_nRuntimeLogInterval = 900;
    p.m_nErrorLogInterval = 900;
    p.m_bSessionRestart = 0;
    p.m_bSessionFailed = 0;
    p.m_EventFlags = TX_EVENT_FLAGS_GROUP();
    p.m_ErrorLog.~CZ9PlayerErrorLog();
    new (&p.m_ErrorLog) CZ9PlayerErrorLog();
    // The exchange's sockets belonged to the kernel of the last test.
    p.m_HttpLayer.~CZ9PlayerHttpLayer();
    new (&p.m_HttpLayer) CZ9PlayerHttpLayer();
    g_WebClientManager.m_bSchedClientEnabled = 1;
}

RuntimeLogStruct Record(uint32_t mediaId, uint32_t first, uint32_t second, uint32_t start, const char* zone)
{
    RuntimeLogStruct r = {};
    snprintf(r.name, sizeof r.name, "clip_%u.mpg", mediaId);
    snprintf(r.zone, sizeof r.zone, "%s", zone);
    r.mediaId = mediaId;
    r.first = first;
    r.second = second;
    r.startTime = start;
    return r;
}

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", unsigned(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The reference lines of records numbered from eid on.
std::string ReferenceLines(const std::vector<RuntimeLogStruct>& records, unsigned eid)
{
    std::string json = "[";
    for (const RuntimeLogStruct& r : records) {
        if (json.size() > 1)
            json += ",";
        json += "[" + std::to_string(eid++) + "," + std::to_string(r.mediaId) + "," + std::to_string(r.first) + "," +
                std::to_string(r.second) + "," + std::to_string(r.startTime) + "," + Json(r.zone) + "]";
    }
    json += "]";
    const std::string input = ScratchPath("runtime_records.json");
    FILE* f = fopen(input.c_str(), "w");
    fwrite(json.data(), 1, json.size(), f);
    fclose(f);
    int rc = 0;
    const std::string out =
        Shell("python3 " R7_SOURCE_DIR "/tests/services/runtime_line_ref.py < " + input, &rc, false);
    EXPECT_EQ(rc, 0);
    return out;
}

std::vector<std::string> QueuedErrors() { return QueuedErrorReports(); }

bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    for (const std::string& s : list)
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

class ContentLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        FreshLogs();
        m_Peer = ContentPeer();
        m_Request.assign(300001, 0);
        m_Reply.assign(300001, 0);
    }
    void TearDown() override { nx_host_shutdown(); }

    // Runs body on a card of `sectors` with the player's areas, its URL and
    // an unsigned exchange to the scripted service.
    void Run(const std::function<void()>& body, unsigned long sectors = kBigCard)
    {
        nx_host_use_sim();
        RunInKernel(
            [&] {
                InsertCard(sectors);
                fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
                m_Peer.Listen();
                CZ9PlayerAppLayer& p = Player();
                p.m_pRequest = m_Request.data();
                p.m_pReply = m_Reply.data();
                p.m_HttpLayer.Initialize();
                p.m_HttpLayer.m_bSecurityOn = 0;
                p.SetServiceURL("http://10.0.0.90/svc");
                p.SetPlayerId("{0A1B2C3D-0000-1111-2222-333344445555}");
                body();
            },
            10, CreateContentStack);
    }

    ContentPeer m_Peer;
    std::vector<unsigned char> m_Request, m_Reply;
};

TEST(RuntimeLog, MediaIdOfNames)
{
    struct Case {
        const char* name;
        unsigned long id;
    } const cases[] = {
        {"clip_1234.mpg", 1234}, {"1234.jpg", 1234}, {"logo.png", 0},     {"noext", 0},
        {"a12.b34.png", 34},     {"x.5.png", 5},     {"12.x.png", 0},     {"", 0},
        {"99999999999.gif", 99999999999UL},  // eleven digits are the most
        {"123456789012.gif", 23456789012UL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CZ9PlayerAppLayer::GetMediaID(c.name), c.id) << c.name;
}

TEST_F(ContentLogs, LinesMatchTheReferenceAndUploadWhole)
{
    const uint32_t march5 = Seconds(2010, 3, 5, 9, 7, 3);
    const std::vector<RuntimeLogStruct> records = {
        Record(1234, 250, 750, march5, "0"),
        Record(7, 500, 500, march5 + 1, "Zone 1"),  // equal counts after other ones: 0.000000
        Record(8, 0, 1, Seconds(2026, 12, 31, 23, 59, 59), "a&b <c> \"d\"\tx\x7f"),
        Record(4000000000u, 123456789, 123456799, Seconds(2000, 2, 29, 0, 0, 0), ""),
        Record(9, 750, 250, march5, "back"),  // second below the first
    };
    std::string file, body;
    int uploads = 0;
    m_Peer.answer = [&](const std::string& request) {
        ++uploads;
        body = ContentPeer::Body(request);
        return ContentPeer::Ok("");
    };
    std::vector<std::string> names;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        p.m_nEventId = 17;
        for (const RuntimeLogStruct& r : records)
            p.m_RuntimeQueue.Enqueue(r);
        EXPECT_EQ(p.RuntimeLogToFile(), 1);
        EXPECT_EQ(p.m_RuntimeQueue.ElemCount, 0);
        EXPECT_EQ(p.m_nEventId, 17u + records.size());
        EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog.txt", &file));
        EXPECT_EQ(p.m_nCurrentFileSize, file.size());
        p.UpdateRuntimeLogTracking();
        EXPECT_EQ(p.m_nNextLogFile, 1);
        EXPECT_EQ(p.UploadRunTimeLog(), 1);
        EXPECT_EQ(p.m_nLogFileCount, 0);
        EXPECT_EQ(p.m_nRuntimeLogInterval, 1800u);
        std::string left;
        EXPECT_FALSE(CardFile("ORVANTIS/RuntimeLog_1.txt", &left));
        EXPECT_FALSE(CardFile("ORVANTIS/RuntimeLog.txt", &left));
    });
    EXPECT_EQ(file, ReferenceLines(records, 17));
    EXPECT_NE(file.find("eid=\"17\" mfid=\"1234\" pd=\"2.500000\" med=\"5.000000\" dt=\"3/5/2010 9:07:03\" zn=\"0\""),
              std::string::npos);
    EXPECT_NE(file.find("pd=\"5.000000\" med=\"0.000000\""), std::string::npos);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(m_Peer.actions["UploadRuntimeLog"], 1);
    EXPECT_EQ(body, "<RuntimeLog>\r\n" + file + "</RuntimeLog>\r\n");
    EXPECT_TRUE(XmlWellFormed(body));
}

TEST_F(ContentLogs, RecordQueueDropsTheThirtiethAndTheDisabledService)
{
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        for (int i = 0; i < 30; ++i) {
            p.StartRuntimeEvent("clip_1.mpg", 1, 0, nullptr);
            EXPECT_EQ(p.LogRuntimeEvent(nullptr, 0, 100, 200), 1);
        }
        EXPECT_EQ(p.m_RuntimeQueue.ElemCount, 29);
        const std::vector<std::string> errors = QueuedErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "5|Runtime Logging Queue Full!|Data Services|Failing to Write RT Entries");
        EXPECT_STREQ(p.m_RuntimeQueue.Elements[0].zone, "0");
        // Nothing open: nothing queued.
        EXPECT_EQ(p.LogRuntimeEvent(nullptr, 0, 1, 2), 1);
        g_WebClientManager.m_bSchedClientEnabled = 0;
        p.StartRuntimeEvent("clip_1.mpg", 1, 0, "z");
        EXPECT_EQ(p.LogRuntimeEvent(nullptr, 0, 1, 2), 0);
        g_WebClientManager.m_bSchedClientEnabled = 1;
    });
}

TEST_F(ContentLogs, FullFileIsClosedOffBeforeTheLineThatWouldPassTheLimit)
{
    const RuntimeLogStruct record = Record(5, 100, 300, Seconds(2011, 1, 2, 3, 4, 5), "Z");
    const std::string line = ReferenceLines({record}, 1);
    struct Case {
        unsigned long held;
        bool closedOff;
    } const cases[] = {
        {299000 - line.size(), false},
        {299000 - line.size() + 1, true},
        {298990, true},
    };
    for (const Case& c : cases) {
        SetUp();
        std::string current, numbered;
        bool hasNumbered = false;
        Run([&] {
            CZ9PlayerAppLayer& p = Player();
            CardWrite("ORVANTIS/RuntimeLog.txt", std::string(c.held, 'x'));
            p.UpdateRuntimeLogTracking();
            p.m_nCurrentFileSize = uint32_t(c.held);
            p.m_nEventId = 1;
            p.m_RuntimeQueue.Enqueue(record);
            EXPECT_EQ(p.RuntimeLogToFile(), 1);
            CardFile("ORVANTIS/RuntimeLog.txt", &current);
            hasNumbered = CardFile("ORVANTIS/RuntimeLog_1.txt", &numbered);
            EXPECT_EQ(p.m_nLogFileCount, c.closedOff ? 1 : 0) << c.held;
        });
        if (c.closedOff) {
            EXPECT_EQ(current, line) << c.held;
            ASSERT_TRUE(hasNumbered) << c.held;
            EXPECT_EQ(numbered.size(), c.held);
        } else {
            EXPECT_EQ(current.size(), 299000u) << c.held;
            EXPECT_FALSE(hasNumbered) << c.held;
        }
        TearDown();
    }
}

TEST_F(ContentLogs, RestartContinuesTheLineNumbersAndQueuesTheOldFile)
{
    std::string fresh;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        std::string old;
        for (int eid = 30; eid <= 41; ++eid)
            old += "<evtlt eid=\"" + std::to_string(eid) + "\" mfid=\"1\" pd=\"1.000000\" med=\"0.000000\" "
                   "dt=\"1/1/2020 0:00:00\" zn=\"0\" et=\"0\"/>\r\n";
        CardWrite("ORVANTIS/RuntimeLog.txt", old);
        CardWrite("ORVANTIS/RuntimeLog_7.txt", "x\r\n");
        p.m_nEventId = 0;  // the counter restarted
        p.UpdateRuntimeLogTracking();
        EXPECT_EQ(p.m_nNextLogFile, 8);
        p.InitRuntimeLogging();
        EXPECT_EQ(p.m_nEventId, 42u);
        EXPECT_EQ(p.m_nLogFileCount, 2);
        std::string moved;
        EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog_8.txt", &moved));
        EXPECT_EQ(moved, old);
        p.m_RuntimeQueue.Enqueue(Record(3, 1, 2, 0, "0"));
        p.RuntimeLogToFile();
        CardFile("ORVANTIS/RuntimeLog.txt", &fresh);
        // A counter already ahead of the file is kept.
        p.m_nEventId = 500;
        p.InitRuntimeLogging();
        EXPECT_EQ(p.m_nEventId, 500u);
    });
    EXPECT_EQ(fresh.rfind("<evtlt eid=\"42\" mfid=\"3\"", 0), 0u) << fresh;
}

TEST_F(ContentLogs, UploadSkipsOversizedDropsEmptyAndKeepsFailures)
{
    int status = 200;
    std::vector<std::string> bodies;
    m_Peer.answer = [&](const std::string& request) {
        if (ContentPeer::Header(request, "Action") == "UploadRuntimeLog")
            bodies.push_back(ContentPeer::Body(request));
        return status == 200 ? ContentPeer::Ok("") : "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    };
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        CardWrite("ORVANTIS/RuntimeLog_3.txt", "");
        CardWrite("ORVANTIS/RuntimeLog_4.txt", std::string(299001, 'o'));
        CardWrite("ORVANTIS/RuntimeLog_5.txt", "five\r\n");
        CardWrite("ORVANTIS/RuntimeLog_6.txt", "six\r\n");
        p.UpdateRuntimeLogTracking();
        ASSERT_EQ(p.m_nLogFileCount, 4);
        // Failures: every file stays queued and on the card.
        status = 500;
        EXPECT_EQ(p.UploadRunTimeLog(), 1);
        std::string text;
        EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog_5.txt", &text));
        EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog_6.txt", &text));
        EXPECT_EQ(p.m_nLogFileCount, 3);  // the empty one left the queue
        EXPECT_TRUE(Contains(QueuedErrors(), "5|RuntimeLog_3.txt, size = 0|DataServices|Runtime Log Empty!"));
        EXPECT_TRUE(Contains(QueuedErrors(), "5|RuntimeLog_4.txt, size = 299001|DataServices|Runtime Log to Large"));
        status = 200;
        p.m_bSessionRestart = 0;  // the service is back
        EXPECT_EQ(p.UploadRunTimeLog(), 1);
        EXPECT_FALSE(CardFile("ORVANTIS/RuntimeLog_5.txt", &text));
        EXPECT_FALSE(CardFile("ORVANTIS/RuntimeLog_6.txt", &text));
        EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog_3.txt", &text));  // empty: stays on the card
        EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog_4.txt", &text));  // oversized: stays and is skipped
        EXPECT_EQ(p.m_nLogFileCount, 1);
    });
    ASSERT_GE(bodies.size(), 3u);
    EXPECT_EQ(bodies[bodies.size() - 2] + bodies.back(),
              "<RuntimeLog>\r\nfive\r\n</RuntimeLog>\r\n<RuntimeLog>\r\nsix\r\n</RuntimeLog>\r\n");
    for (const std::string& b : bodies)
        EXPECT_TRUE(XmlWellFormed(b)) << b;
}

TEST_F(ContentLogs, AFailedSessionEndsTheUploadCall)
{
    std::vector<std::string> bodies;
    m_Peer.answer = [&](const std::string& request) {
        if (ContentPeer::Header(request, "Action") == "UploadRuntimeLog")
            bodies.push_back(ContentPeer::Body(request));
        return "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    };
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        for (int n = 1; n <= 7; ++n)
            CardWrite(("ORVANTIS/RuntimeLog_" + std::to_string(n) + ".txt").c_str(), std::to_string(n) + "\r\n");
        p.UpdateRuntimeLogTracking();
        EXPECT_EQ(p.UploadRunTimeLog(), 1);
        EXPECT_EQ(p.m_nLogFileCount, 7);
    });
    // The upload failed, the new session too: no further file was tried.
    ASSERT_FALSE(bodies.empty());
    for (const std::string& b : bodies)
        EXPECT_EQ(b, bodies[0]);
    EXPECT_GT(m_Peer.actions["SecurityInit"], 0);
}

// The session comes back every time but the uploads fail: five failed files
// in a row end the call, a success in between starts the count again; what
// failed or was not tried stays queued and on the card.
TEST_F(ContentLogs, FiveFailedUploadsInARowEndTheCall)
{
    struct Case {
        const char* accepted;  // files whose upload the service takes ("" none)
        std::vector<std::string> tried;
        int left;
    } const cases[] = {
        {"", {"1", "2", "3", "4", "5"}, 9},
        {"3", {"1", "2", "3", "4", "5", "6", "7", "8"}, 8},
    };
    for (const Case& c : cases) {
        SetUp();
        std::vector<std::string> tried;
        std::vector<bool> onCard;
        SignedService service;
        m_Peer.answer = [&](const std::string& request) {
            const std::string action = ContentPeer::Header(request, "Action");
            if (action == "SecurityInit")
                return ContentPeer::Ok(service.keyXml);
            if (action != "UploadRuntimeLog")
                return service.Signed("");
            std::string number = ContentPeer::Body(request);
            number = number.substr(number.find('\n') + 1);
            number = number.substr(0, number.find('\r'));
            if (tried.empty() || tried.back() != number)
                tried.push_back(number);
            return number == c.accepted ? service.Signed("")
                                        : "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
        };
        int queued = -1;
        Run([&] {
            CZ9PlayerAppLayer& p = Player();
            service.Make();
            p.m_bSessionRestart = 1;
            for (int n = 1; n <= 9; ++n)
                CardWrite(("ORVANTIS/RuntimeLog_" + std::to_string(n) + ".txt").c_str(),
                          std::to_string(n) + "\r\n");
            p.UpdateRuntimeLogTracking();
            EXPECT_EQ(p.UploadRunTimeLog(), 1);
            EXPECT_FALSE(p.m_bSessionFailed);
            queued = p.m_nLogFileCount;
            std::string text;
            for (int n = 1; n <= 9; ++n)
                onCard.push_back(CardFile(("ORVANTIS/RuntimeLog_" + std::to_string(n) + ".txt").c_str(), &text));
        });
        EXPECT_EQ(tried, c.tried) << c.accepted;
        EXPECT_EQ(queued, c.left) << c.accepted;
        for (int n = 1; n <= 9; ++n)
            EXPECT_EQ(onCard[n - 1], std::to_string(n) != c.accepted) << n;
        // Every failed file was sent with its three attempts, each after a
        // new session (only the one after the success needed none).
        const int sends = 3 * int(c.tried.size()) - (*c.accepted ? 2 : 0);
        EXPECT_EQ(m_Peer.actions["UploadRuntimeLog"], sends) << c.accepted;
        EXPECT_EQ(m_Peer.actions["StartSession"], sends - (*c.accepted ? 1 : 0)) << c.accepted;
        TearDown();
    }
}

// A restart of the management task gives back both log locks, also when the
// restarting thread holds them: the new run writes the run-time lines and
// "ErrorLog.xml" at once.
TEST_F(ContentLogs, RestartedManagementTaskGetsBothLogLocks)
{
    std::string lines, errors;
    bool haveLines = false, haveErrors = false;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        p.UpdateRuntimeLogTracking();
        ASSERT_EQ(p.CreateTask(), 1);
        ASSERT_TRUE(TakeLazyMutex(&p.m_RuntimeMutex, &p.m_bRuntimeMutexCreated, "RUNTIME LOG MUTEX", 0));
        ASSERT_TRUE(p.m_ErrorLog.Lock());
        p.ResetOrvantisThread();
        p.m_RuntimeQueue.Enqueue(Record(3, 100, 200, Seconds(2012, 6, 1, 8, 0, 0), "0"));
        p.LogError(7, 0, "Seen once", "Tests", "restart");
        tx_event_flags_set(&p.m_EventFlags, 0x1, TX_OR);
        tx_thread_sleep(100);  // shorter than either lock's wait
        haveLines = CardFile("ORVANTIS/RuntimeLog.txt", &lines);
        haveErrors = CardFile("ORVANTIS/ErrorLog.xml", &errors);
    });
    ASSERT_TRUE(haveLines);
    EXPECT_NE(lines.find("mfid=\"3\""), std::string::npos) << lines;
    ASSERT_TRUE(haveErrors);
    EXPECT_NE(errors.find("es=\"Seen once\""), std::string::npos) << errors;
}

// A card that takes no new data (its start's walk cut short): the
// management task's error-log write waits neither for buffer 1, which an
// update download holds for as long as it runs, nor writes; the records
// stay in the table for the upload.
// One management pass after an error is logged, buffer 1 held meanwhile
// (as a download into it holds it) where `held`: whether the pass ended,
// its last event and the records the table keeps.
struct ErrorLogPass {
    int done = 0, event = 0, records = 0;
};

static ErrorLogPass PassWithBuffer1(bool held, const char* detail)
{
    ErrorLogPass out;
    CZ9PlayerAppLayer& p = Player();
    p.UpdateRuntimeLogTracking();
    if (held && GetBuffer1() == nullptr) {
        ADD_FAILURE() << "buffer 1 not taken";
        return out;
    }
    if (p.CreateTask() != 1) {
        ADD_FAILURE() << "no management task";
        return out;
    }
    p.LogError(7, 0, "Seen once", "Tests", detail);
    tx_thread_sleep(100);
    out.done = p.m_bTaskDone;
    out.event = p.m_nLastEvent;
    out.records = p.m_ErrorLog.m_nRecords;
    if (held)
        PutBuffer1();
    return out;
}

TEST_F(ContentLogs, ErrorLogOnACardThatTakesNoNewDataWaitsForNoBuffer)
{
    ErrorLogPass pass;
    Run([&] {
        InsertLockedCard();
        pass = PassWithBuffer1(true, "locked");
    });
    EXPECT_EQ(pass.event, 2);
    EXPECT_EQ(pass.done, 1);
    EXPECT_EQ(pass.records, 1);
}

// On a card that needs a check (it takes new data) an update download that
// started over in memory (the downloads folder's chain met) holds buffer 1
// for as long as it runs, as on a locked card: the management task's
// error-log write must not stall on it with the error log's lock held.
TEST_F(ContentLogs, ErrorLogOnACardThatNeedsACheckWaitsForNoDownloadsBuffer)
{
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "buffer 1 held by the download" : "buffer 1 free (control)");
    SetUp();
    ErrorLogPass pass;
    int state = -1;
    Run([&] {
        CardWrite("A.BIN", std::string(4096, 'a'));
        CardWrite("SHARER.BIN", "s");
        ShareFirstCluster("A.BIN", "SHARER.BIN");
        state = int(g_FileSystem_SD.m_Media.fx_media_card_state);
        pass = PassWithBuffer1(held, "needs check");
        tx_thread_sleep(100);
    });
    ASSERT_EQ(state, int(FX_CARD_NEEDS_CHECK));
    EXPECT_EQ(pass.event, 2);
    EXPECT_EQ(pass.done, 1);
    EXPECT_EQ(pass.records, 1);
    TearDown();
  }
}

TEST_F(ContentLogs, LowSpaceWritesNothingAndClosesOffAndLogsOnce)
{
    Run(
        [&] {
            CZ9PlayerAppLayer& p = Player();
            CardWrite("ORVANTIS/RuntimeLog.txt", "old line\r\n");
            p.UpdateRuntimeLogTracking();
            p.m_RuntimeQueue.Enqueue(Record(1, 1, 2, 0, "0"));
            EXPECT_EQ(p.RuntimeLogToFile(), 0);
            EXPECT_EQ(p.RuntimeLogToFile(), 0);
            EXPECT_EQ(p.m_RuntimeQueue.ElemCount, 1);
            EXPECT_EQ(p.m_nLogFileCount, 1);  // closed off once
            std::string text;
            EXPECT_FALSE(CardFile("ORVANTIS/RuntimeLog.txt", &text));
            EXPECT_TRUE(CardFile("ORVANTIS/RuntimeLog_1.txt", &text));
            // Logged once while the room lacks, not at every pass.
            const std::vector<std::string> errors = QueuedErrors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], "13|Low Memory!|Web Service|Less than 10 MB remains.");
        },
        16384);  // 8 MB
}

// ---- error log ----

struct Report {
    int type;
    const char* message;
    const char* source;
    const char* detail;
};

void Log(const std::vector<Report>& reports)
{
    for (const Report& r : reports)
        Player().LogError(r.type, 0, r.message, r.source, r.detail);
}

// A card whose damage is not all known takes no write.  The run-time log's
// records stay in their queue and no file is made or closed off (each hour
// left an empty numbered file); the numbered files already there are not
// uploaded, nor the error log's file read at the start: their delete once
// sent would be refused, so they would go again at every start.  They wait
// for a card that takes the delete.  The error log's new records still go.
// The console names each log once a start.  Where the card takes writes
// again in the same run (the console's remount), the error log's file left
// unread is neither written over nor deleted unsent: its records join the
// table first and go up once.
TEST_F(ContentLogs, OnALockedCardTheLogsWriteNothingAndSendNothingTwice)
{
    std::vector<std::string> errorBodies;
    m_Peer.answer = [&](const std::string& request) {
        if (ContentPeer::Header(request, "Action") == "UploadErrorLog")
            errorBodies.push_back(ContentPeer::Body(request));
        return ContentPeer::Ok("");
    };
    CardWrites writes;
    std::string console, left;
    int queued = -1;
    size_t locked = 0;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        CardWrite("ORVANTIS/RuntimeLog.txt", "<evtlt eid=\"5\"/>\r\n");
        CardWrite("ORVANTIS/RuntimeLog_3.txt", "<evtlt eid=\"4\"/>\r\n");
        CardWrite("ORVANTIS/ErrorLog.xml", "<ErrorLog>\r\n<errlt elid=\"7\" el=\"0\" es=\"old\" cat=\"c\" "
                                           "dt=\"1/1/2020 0:00:00\" det=\"d\" ec=\"1\"/>\r\n</ErrorLog>\r\n");
        // ORVANTIS is read whole before the walk meets A.
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media, const_cast<CHAR*>("A")));
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media, const_cast<CHAR*>("A\\F.TXT")));
        LockCardAt("A\\F.TXT");
        ASSERT_EQ(FX_CARD_LOCKED, media->fx_media_card_state);
        MonConsoleText().clear();
        writes = RecordCardWrites([&] {
            // The start, then an hour's work twice.
            p.UpdateRuntimeLogTracking();
            p.InitRuntimeLogging();
            p.m_ErrorLog.Init();
            for (int hour = 0; hour < 2; ++hour) {
                p.m_RuntimeQueue.Enqueue(Record(1, 1, 2, 0, "0"));
                EXPECT_EQ(p.RuntimeLogToFile(), 0);
                p.QueueLog();
                EXPECT_EQ(p.UploadRunTimeLog(), 1);
                Log({{1, "new", "s", "d"}});
                p.WriteErrorLog();
                EXPECT_EQ(p.UploadErrorLog(), 1);
            }
            fx_media_flush(media);
        });
        queued = p.m_RuntimeQueue.ElemCount;
        console = MonConsoleText();
        locked = errorBodies.size();
        // The remount: the card reads whole and takes writes.
        RemoveCard();
        ReinsertCard();
        ASSERT_EQ(FX_CARD_SOUND, media->fx_media_card_state);
        for (const char* message : {"newer", "newest", "last"}) {
            Log({{1, message, "s", "d"}});
            p.WriteErrorLog();
            EXPECT_EQ(p.UploadErrorLog(), 1);
        }
        left = CardText("ORVANTIS/ErrorLog.xml");
    });
    EXPECT_EQ(0u, writes.size());
    EXPECT_EQ(2, queued);
    EXPECT_EQ(0, m_Peer.actions["UploadRuntimeLog"]);
    ASSERT_EQ(2u, locked);
    const std::string oldRecord = "es=\"old\"";
    int old = 0;
    for (size_t i = 0; i < errorBodies.size(); ++i) {
        const std::string& body = errorBodies[i];
        if (i < locked) {
            EXPECT_NE(std::string::npos, body.find("es=\"new\"")) << body;
            EXPECT_EQ(std::string::npos, body.find(oldRecord)) << body;
        }
        for (size_t at = body.find(oldRecord); at != std::string::npos; at = body.find(oldRecord, at + 1))
            ++old;
    }
    EXPECT_EQ(1, old) << "the record of the file left unread, sent after the remount";
    EXPECT_EQ(std::string::npos, left.find(oldRecord)) << left;
    // Said once a start (and so not again where an earlier test said it).
    for (const char* line : {"SD card: ORVANTIS\\RuntimeLog.txt cannot be written\r\n",
                             "SD card: ORVANTIS\\ErrorLog.xml cannot be written\r\n"}) {
        const size_t first = console.find(line);
        if (first != std::string::npos) {
            EXPECT_EQ(std::string::npos, console.find(line, first + 1)) << console;
        }
    }
}

TEST_F(ContentLogs, ReportsMergeIntoRecords)
{
    const std::string longMessage(115, 'm');
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        Log({{4, "same", "Web Service", "d"},
             {4, "same", "Web Service", "d"},
             {4, "same", "Web Service", "d"},
             {4, "same", "Web Service", "d"},
             {4, "same", "ContentManager", "d"},  // only the source differs: merged
             {4, "same", "Web Service", "other"},
             {6, "same", "Web Service", "d"},
             {7, "x", "y", "a<b>c?d e/f-g_h.i&j\"k"},
             {8, longMessage.c_str(), "s", "d"}});
        p.WriteErrorLog();
        ASSERT_EQ(p.m_ErrorLog.m_nRecords, 5);
        const ErrorStruct* r = p.m_ErrorLog.m_Records;
        EXPECT_EQ(r[0].count, 5);
        EXPECT_STREQ(r[0].source, "Web Service");
        EXPECT_EQ(r[1].count, 1);
        EXPECT_EQ(r[2].type, 6);
        EXPECT_STREQ(r[3].detail, "a*b*c*d e/f-g_h.i*j*k");
        EXPECT_EQ(std::string(r[4].message), longMessage.substr(0, 109));
        // The event of the reports was raised.
        ULONG flags = 0;
        EXPECT_EQ(tx_event_flags_get(&p.m_EventFlags, 0x2, TX_OR_CLEAR, &flags, TX_NO_WAIT), TX_SUCCESS);
        // From 9,995 records on a report is refused and wakes nobody.
        p.m_ErrorLog.m_nRecords = 9995;
        EXPECT_EQ(p.LogError(1, 0, "m", "s", "d"), 0);
        EXPECT_NE(tx_event_flags_get(&p.m_EventFlags, 0x2, TX_OR_CLEAR, &flags, TX_NO_WAIT), TX_SUCCESS);
        p.m_ErrorLog.m_nRecords = 9994;
        EXPECT_EQ(p.LogError(1, 0, "m", "s", "d"), 1);
        // The table's last slots fill, then nothing more goes in.
        p.m_ErrorLog.m_nRecords = 9999;
        EXPECT_EQ(p.m_ErrorLog.InsertNew(1, 0, "m", "s", "d"), 1);
        EXPECT_EQ(p.m_ErrorLog.InsertNew(1, 0, "m", "s", "d"), 0);
        p.m_ErrorLog.Reset();
        // Reports are dropped while the content service is off.
        g_WebClientManager.m_bSchedClientEnabled = 0;
        EXPECT_EQ(p.LogError(1, 0, "m", "s", "d"), 0);
        g_WebClientManager.m_bSchedClientEnabled = 1;
    });
}

TEST_F(ContentLogs, ErrorLogFileReadsBackAfterRestart)
{
    std::string file;
    std::vector<ErrorStruct> before, after;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        Log({{1, "say \"hi\" & <b>bye</b>", "Web & Service", "plain detail"},
             {2, "caf\xe9\r\nline \x7f", "<src>", "tab\there"},
             {3, "", "", ""}});
        p.WriteErrorLog();
        p.LogError(1, 0, "say \"hi\" & <b>bye</b>", "Web & Service", "plain detail");
        p.WriteErrorLog();
        CardFile("ORVANTIS/ErrorLog.xml", &file);
        before.assign(p.m_ErrorLog.m_Records, p.m_ErrorLog.m_Records + p.m_ErrorLog.m_nRecords);
        // A restart: the table comes back from the file.
        p.m_ErrorLog.~CZ9PlayerErrorLog();
        new (&p.m_ErrorLog) CZ9PlayerErrorLog();
        p.m_ErrorLog.Init();
        after.assign(p.m_ErrorLog.m_Records, p.m_ErrorLog.m_Records + p.m_ErrorLog.m_nRecords);
    });
    EXPECT_TRUE(XmlWellFormed(file)) << file;
    EXPECT_EQ(file.rfind("<ErrorLog>\r\n<errlt elid=\"1\" el=\"0\" es=\"say &quot;hi&quot; &amp; &lt;b&gt;bye&lt;/b&gt;\" "
                         "cat=\"Web &amp; Service\" dt=\"",
                         0),
              0u)
        << file;
    EXPECT_NE(file.find("det=\"plain detail\" ec=\"2\"/>\r\n"), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 13), "</ErrorLog>\r\n");
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after.size(), 3u);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].type, before[i].type) << i;
        EXPECT_STREQ(after[i].message, before[i].message) << i;
        EXPECT_STREQ(after[i].source, before[i].source) << i;
        EXPECT_STREQ(after[i].detail, before[i].detail) << i;
        EXPECT_EQ(after[i].time, before[i].time) << i;
        EXPECT_EQ(after[i].count, before[i].count) << i;
    }
    EXPECT_STREQ(after[1].message, "caf\xe9\r\nline \x7f");
}

TEST_F(ContentLogs, UnreadableErrorLogIsDeletedAtStart)
{
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        // As older firmware wrote a message holding "<".
        CardWrite("ORVANTIS/ErrorLog.xml",
                  "<ErrorLog>\r\n<errlt elid=\"1\" el=\"0\" es=\"a<b\" cat=\"c\" dt=\"1/1/2020 0:00:00\" det=\"d\" "
                  "ec=\"1\"/>\r\n</ErrorLog>\r\n");
        p.m_ErrorLog.Init();
        EXPECT_EQ(p.m_ErrorLog.m_nRecords, 0);
        std::string text;
        EXPECT_FALSE(CardFile("ORVANTIS/ErrorLog.xml", &text));
        // Absent attributes read as 0 or empty; texts of 110 characters
        // come back empty; other elements are not records.
        CardWrite("ORVANTIS/ErrorLog.xml", "<ErrorLog><other elid=\"3\"/><errlt elid=\"9\" es=\"" +
                                               std::string(110, 'q') + "\" det=\"x&lt;y\"/></ErrorLog>");
        p.m_ErrorLog.Init();
        ASSERT_EQ(p.m_ErrorLog.m_nRecords, 1);
        const ErrorStruct& r = p.m_ErrorLog.m_Records[0];
        EXPECT_EQ(r.type, 9);
        EXPECT_STREQ(r.message, "");
        EXPECT_STREQ(r.detail, "x*y");
        EXPECT_EQ(r.count, 0);
    });
}

// Records until the record lines pass `bytes`.
void FillTable(unsigned long bytes)
{
    CZ9PlayerErrorLog& log = Player().m_ErrorLog;
    unsigned long written = 0;
    for (int i = 0; written <= bytes; ++i) {
        char message[40];
        snprintf(message, sizeof message, "failure number %06d", i);
        ASSERT_EQ(log.InsertNew(5, 0, message, "DataServices", "In FCN Something Long Enough"), 1);
        written += 120;  // a little less than a line: enough lines
    }
}

TEST_F(ContentLogs, LargeTablesEndWithLossOfLogsInTheFileOnly)
{
    std::string file, body;
    int records = 0;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        FillTable(320000);
        records = p.m_ErrorLog.m_nRecords;
        p.WriteErrorLog();
        CardFile("ORVANTIS/ErrorLog.xml", &file);
        const unsigned long length = p.BuildUploadErrorLog();
        body.assign(reinterpret_cast<char*>(p.m_pRequest), length);
    });
    EXPECT_TRUE(XmlWellFormed(file));
    EXPECT_TRUE(XmlWellFormed(body));
    const size_t loss = file.find("es=\"Loss of Logs\" cat=\"System Error\"");
    ASSERT_NE(loss, std::string::npos);
    EXPECT_NE(file.find("det=\"Potential loss of logs!!\" ec=\"1\"/>\r\n</ErrorLog>\r\n", loss), std::string::npos);
    // The lines before it are just past the limit.
    const size_t lines = file.rfind("<errlt", loss) - strlen("<ErrorLog>\r\n");
    EXPECT_GT(lines, 298800u);
    EXPECT_LT(lines, 298800u + 200);
    EXPECT_EQ(body.find("Loss of Logs"), std::string::npos);
    EXPECT_LT(body.size(), 300000u);
    EXPECT_GT(body.size(), 299000u);
    EXPECT_LT(std::count(body.begin(), body.end(), '\n'), records);
}

TEST_F(ContentLogs, UploadRemovesOnlyWhatItCarried)
{
    int mode = 0;  // 0 ok, 1 ok and reports merge during the send, 2 refused
    std::vector<std::string> bodies;
    m_Peer.answer = [&](const std::string& request) {
        if (ContentPeer::Header(request, "Action") != "UploadErrorLog")
            return std::string("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        bodies.push_back(ContentPeer::Body(request));
        if (mode == 1) {
            // The management task merges while the body is on its way.
            CZ9PlayerErrorLog& log = Player().m_ErrorLog;
            ++log.m_Records[0].count;
            ErrorStruct& added = log.m_Records[log.m_nRecords++];
            added = ErrorStruct();
            added.type = 99;
            added.count = 1;
        }
        return mode == 2 ? std::string("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
                         : ContentPeer::Ok("");
    };
    std::string file;
    Run([&] {
        CZ9PlayerAppLayer& p = Player();
        EXPECT_EQ(p.UploadErrorLog(), 1);  // empty: nothing sent
        EXPECT_TRUE(bodies.empty());
        Log({{1, "a \"&<", "s", "d"}, {2, "b", "s", "d"}});
        p.WriteErrorLog();
        mode = 2;
        EXPECT_EQ(p.UploadErrorLog(), 0);
        EXPECT_EQ(p.m_ErrorLog.m_nRecords, 2);
        p.m_ErrorLog.Reset();  // without the failure's own reports
        Log({{1, "a \"&<", "s", "d"}, {2, "b", "s", "d"}});
        p.WriteErrorLog();
        CardFile("ORVANTIS/ErrorLog.xml", &file);
        mode = 0;
        p.m_bSessionRestart = 0;  // the service is back
        p.m_nLoggingInterval = 600;
        EXPECT_EQ(p.UploadErrorLog(), 1);
        EXPECT_EQ(p.m_ErrorLog.m_nRecords, 0);
        EXPECT_EQ(p.m_nErrorLogInterval, 600u);
        std::string text;
        EXPECT_FALSE(CardFile("ORVANTIS/ErrorLog.xml", &text));
        // Merged and added during the send: kept for the next upload.
        Log({{1, "a", "s", "d"}, {2, "b", "s", "d"}});
        p.WriteErrorLog();
        mode = 1;
        EXPECT_EQ(p.UploadErrorLog(), 1);
        ASSERT_EQ(p.m_ErrorLog.m_nRecords, 2);
        EXPECT_EQ(p.m_ErrorLog.m_Records[0].type, 1);
        EXPECT_EQ(p.m_ErrorLog.m_Records[0].count, 1);
        EXPECT_EQ(p.m_ErrorLog.m_Records[1].type, 99);
        // Past what one body holds: the rest stays.
        p.m_ErrorLog.Reset();
        mode = 0;
        FillTable(320000);
        const int total = p.m_ErrorLog.m_nRecords;
        EXPECT_EQ(p.UploadErrorLog(), 1);
        EXPECT_GT(p.m_ErrorLog.m_nRecords, 0);
        EXPECT_LT(p.m_ErrorLog.m_nRecords, total);
        EXPECT_EQ(atoi(p.m_ErrorLog.m_Records[0].message + 15), total - p.m_ErrorLog.m_nRecords);
    });
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], file);
    for (const std::string& b : bodies)
        EXPECT_TRUE(XmlWellFormed(b));
    EXPECT_EQ(m_Peer.actions["UploadErrorLog"], 4);
}

}  // namespace
