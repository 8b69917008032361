// The diagnostics client's thread and timer in virtual time against a
// scripted service of the in-process network: the session start loop and its
// timing, polls every poll period + 1 s, the status text, uploads at the
// upload interval, the file list and the file uploads, signed sessions with
// their restarts, and the debug copies of a changed poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/CR7Enet.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/CRSASecurity.h"
#include "services/CWebClientManager.h"
#include "system/CSystemManager.h"
#include "system/ServiceHosts.h"
#include "tests/services/ContentPeer.h"
#include "tests/system/MonConsoleCapture.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// The host part is a name, not a dotted address, so reaching the service takes a look-up before
// the first request can go out.
const char kUrl[] = "http://diag.example/R7Service/Diag.qorx";

// One request as the service received it. The tick counts from m_Start, which Run takes just
// before the client starts, so 1000 means 1000 ticks into the client's life and not into the
// kernel's.
struct Seen {
    ULONG tick;
    std::string action;
    std::string request;
};

// Fixture that runs a whole client with its own thread and timer. A test scripts the service
// through Run's reply function, then judges m_Seen, the console text and whatever its check
// function copied out, because the client itself no longer exists once Run returns.
class DiagClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_lookups.clear();
        m_Peer = ContentPeer();
        m_Seen.clear();
        // These are globals, not members of the client, so they outlive it. Without the reset a
        // session or poll state left by one run would be the starting state of the next.
        g_bDiagSessionUp = 0;
        g_bDiagPollOK = 0;
        g_nDiagSessionRetries = 0;
        g_nDiagTimerCount = 0;
        g_nDiagTransportAddress = 0;
        // The console text gathers over a run and the tests search all of it, so a line left from
        // an earlier test could satisfy or break a later expectation.
        MonConsoleText().clear();
    }
    // Some tests also call TearDown and SetUp themselves between two runs, so the pair has to
    // bring the fixture back to its starting state at any point outside Run.
    void TearDown() override { nx_host_shutdown(); }

    // Runs the client's thread from Run for the given ticks; reply(action,
    // request) answers each request, and check runs before the client ends.
    void Run(const char* url, ULONG ticks, const std::function<std::string(const std::string&, const std::string&)>& reply,
             const std::function<void(CHttpDiagAppLayer&)>& check = nullptr,
             const std::function<void(CHttpDiagAppLayer&)>& setup = nullptr)
    {
        // The lambda holds references to Run's own parameters, so it is valid only while this call
        // lasts. Each Run installs a fresh one before the kernel starts.
        m_Peer.answer = [&](const std::string& request) {
            const std::string action = ContentPeer::Header(request, "DiagAction");
            // The request is recorded before reply is asked. Inside a reply function m_Seen
            // therefore already ends with the request being answered, and m_Seen.size() is the
            // index the next request will get.
            m_Seen.push_back({tx_time_get() - m_Start, action, request});
            return reply(action, request);
        };
        nx_host_use_sim();
        // The limit lies far beyond the sleep below, which leaves ticks for the preparation and
        // the ending: a run of 3000 ticks gets a limit of 103000.
        SetKernelTickLimit(ticks + 100000);
        RunInKernel(
            [&] {
                InsertCard();
                m_Peer.Listen();
                // The mutexes are globals whose control blocks still hold what the preceding
                // kernel run left in them. ThreadX expects a block that is not already in use, so
                // each is zeroed before it is created again.
                std::memset(&http_mutex, 0, sizeof http_mutex);
                tx_mutex_create(&http_mutex, const_cast<CHAR*>("http mutex"), TX_NO_INHERIT);
                std::memset(&g_SystemManager.m_DirectoryFileMutex, 0, sizeof g_SystemManager.m_DirectoryFileMutex);
                tx_mutex_create(&g_SystemManager.m_DirectoryFileMutex, const_cast<CHAR*>("DirectoryFileMutex"),
                                TX_INHERIT);
                // Client and stack belong to this lambda and are freed when it returns. The
                // client's thread must therefore be terminated and deleted before the end of the
                // scope, or it would run on freed memory.
                std::unique_ptr<CHttpDiagAppLayer> c(new CHttpDiagAppLayer);
                std::unique_ptr<unsigned char[]> stack(new unsigned char[CHttpDiagAppLayer::kStackSize]);
                c->SetGUID("{D1A6-0003}");
                c->SetServerURL(url);
                c->SetMemArea(stack.get());
                // The hook comes before Initialize and Run, so files it puts on the card and
                // fields it sets are in place before the client's first pass.
                if (setup)
                    setup(*c);
                // A failed ASSERT here leaves only the lambda, not the test. The test body then
                // goes on with few or no requests, which is why the tests check sizes before they
                // index.
                ASSERT_EQ(c->Initialize(nullptr, nullptr), 1);
                EXPECT_EQ(c->m_pIp, &g_Enet.m_Ip);
                // The zero point of the recorded ticks. It has to be set before the client starts,
                // since the answer function subtracts it from the current tick.
                m_Start = tx_time_get();
                c->Run();
                // The client does its work while this thread sleeps, so the argument is the length
                // of the client's life in ticks.
                tx_thread_sleep(ticks);
                // The check sees the client with its thread and timer still in existence, so a
                // state such as "still in the start loop" can be observed.
                if (check)
                    check(*c);
                // The order matters: the timer stops first so that it cannot expire into a client
                // being taken apart, the thread is terminated because ThreadX deletes only a
                // finished or terminated thread, and the event flags go last, when neither timer
                // nor thread is left to use them.
                tx_timer_deactivate(&c->m_Timer);
                tx_thread_terminate(&c->m_Thread);
                tx_thread_delete(&c->m_Thread);
                tx_timer_delete(&c->m_Timer);
                tx_event_flags_delete(&c->m_EventFlags);
            },
            10, CreateContentStack);
    }

    std::vector<std::string> Actions() const
    {
        std::vector<std::string> out;
        for (const Seen& s : m_Seen)
            out.push_back(s.action);
        return out;
    }
    // Arrival ticks of one action, in order, from which the tests measure the gaps between
    // requests. Refused requests are included, because recording does not depend on the reply.
    std::vector<ULONG> Ticks(const std::string& action) const
    {
        std::vector<ULONG> out;
        for (const Seen& s : m_Seen)
            if (s.action == action)
                out.push_back(s.tick);
        return out;
    }

    ContentPeer m_Peer;
    std::vector<Seen> m_Seen;
    ULONG m_Start = 0;
};

// Builds the header lines a reply steers the client with. A negative period leaves the
// PollInterval line out, while 0 would be written. Steering(0, 0, 5) gives "changeflag: 0", "flv:
// 0" and "PollInterval: 5", each ended by CR LF so that the text fits in front of a header's blank
// line.
std::string Steering(int changeFlag, int flv, int period)
{
    std::string lines = "changeflag: " + std::to_string(changeFlag) + "\r\nflv: " + std::to_string(flv) + "\r\n";
    if (period >= 0)
        lines += "PollInterval: " + std::to_string(period) + "\r\n";
    return lines;
}

TEST_F(DiagClient, SessionStartsAfterTenPassesThenPollsEveryPeriodPlusOneSecond)
{
    // Security stays off: the service gives no key.
    int polls = 0;
    std::vector<std::string> statuses;
    Run(kUrl, 3000, [&](const std::string& action, const std::string&) {
        // The count goes up only for polls, since && skips it for other actions. The third poll is
        // refused, and the gaps checked below include the one after it: a failed poll must not
        // change the rhythm.
        if (action == "Poll" && ++polls == 3)
            return std::string("HTTP/1.0 503 Busy\r\n\r\n");
        return ContentPeer::Ok("", Steering(0, 0, action == "Poll" ? 5 : -1));
    }, [&](CHttpDiagAppLayer& c) {
        statuses.push_back(c.m_szStatus);
        EXPECT_EQ(c.m_nPollPeriod, 5u);
        EXPECT_NE(c.m_nLastPollTime, 0u);
    });
    const std::vector<std::string> actions = Actions();
    // Six is the SecurityInit, the GetConfig and the four polls that the timing checks need. With
    // polls near 1100, 1200, 1800 and 2400 they fit into 3000 ticks.
    ASSERT_GE(actions.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 4),
              (std::vector<std::string>{"SecurityInit", "GetConfig", "Poll", "Poll"}));
    // The first attempt after ten passes of 100 ticks; the poll follows the
    // session at once, then every poll period + 1 s.
    EXPECT_NEAR(double(m_Seen[0].tick), 1000.0, 10.0);
    const std::vector<ULONG> poll = Ticks("Poll");
    ASSERT_GE(poll.size(), 4u);
    EXPECT_LE(poll[0] - m_Seen[1].tick, 110u);  // the start loop's last sleep
    // The timer counted on while the start loop ran: the second poll comes
    // with its next expiry.
    EXPECT_LE(poll[1] - poll[0], 100u);
    // The loop starts at 2 because the first gap is the short one checked above. A period of 5 s
    // plus 1 s at 100 ticks a second makes 600 ticks.
    for (size_t i = 2; i < poll.size(); ++i)
        EXPECT_NEAR(double(poll[i] - poll[i - 1]), 600.0, 50.0) << i;
    for (const Seen& s : m_Seen) {
        EXPECT_EQ(ContentPeer::Header(s.request, "CallAuthorization"), "") << s.action;
        EXPECT_EQ(ContentPeer::Header(s.request, "Signature"), "") << s.action;
    }
    // One entry shows that the check really ran. The text is the good one again although the third
    // poll failed, because the fourth succeeded before the run ended.
    EXPECT_EQ(std::vector<std::string>{"QWD-Poll:OK"}, statuses);
}

TEST_F(DiagClient, StatusTextAndFlagsFollowThePolls)
{
    // OK, OK, failure, OK: the text is rewritten only after the failure.
    std::vector<std::string> script = {"ok", "ok", "fail", "ok"};
    size_t poll = 0;
    std::vector<std::string> texts;
    std::vector<uint16_t> flags;
    // Set by the setup hook and used by the reply function. It points to an object that lives only
    // inside Run, so it must not be used after Run returns.
    CHttpDiagAppLayer* client = nullptr;
    Run(kUrl, 3500, [&](const std::string& action, const std::string&) {
        if (action != "Poll")
            return ContentPeer::Ok("", Steering(0, 0, 5));
        // A poll's outcome is visible only once the next poll arrives, so texts[i] and flags[i]
        // describe the client after poll i. The first arrival has no outcome before it and is
        // skipped. Four results therefore need five polls, which 3500 ticks allow.
        if (poll > 0) {
            texts.push_back(client->m_szStatus);
            flags.push_back(client->m_nStatusFlags);
        }
        const std::string what = poll < script.size() ? script[poll] : "ok";
        // Written while the second poll is being answered, after its predecessor's text was saved.
        // The second poll succeeds, so the marker must still be there when the third arrives.
        if (poll == 1)  // a later good poll must leave this text alone
            std::snprintf(client->m_szStatus, sizeof client->m_szStatus, "%s", "marker");
        ++poll;
        if (what == "fail")
            return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
        return ContentPeer::Ok("", Steering(0, 0, 5));
    }, nullptr, [&](CHttpDiagAppLayer& c) { client = &c; });
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "QWD-Poll:OK");
    EXPECT_EQ(texts[1], "marker");  // kept through a good poll
    EXPECT_EQ(texts[2], "QWD Diag:Send Failure");
    EXPECT_EQ(flags[2] & CHttpDiagAppLayer::kStatusPollSend, CHttpDiagAppLayer::kStatusPollSend);
    EXPECT_EQ(texts[3], "QWD-Poll:OK");
    EXPECT_EQ(flags[3] & CHttpDiagAppLayer::kStatusPollSend, 0);
}

TEST_F(DiagClient, EmptyUrlOrUnknownHostNeverSendsAndRetriesEveryElevenPasses)
{
    // An empty URL leaves the first status text and no flag. An unknown host sets the address flag
    // and is looked up again: attempts near ticks 1000, 2100 and 3200 make three in a run of 3500,
    // and the next would come near 4300.
    const struct {
        const char* url;
        const char* status;
        uint16_t flags;
        int lookups;
    } cases[] = {
        {"", "Pending...", 0, 0},
        {"http://unknown.example/x", "DNS Error: name:!unknown.example!,stat:67", CHttpDiagAppLayer::kStatusAddress, 3},
    };
    std::vector<std::string> status;
    std::vector<uint16_t> flags;
    // Both clients in one run: the second's start loop runs beside the first's.
    Run(cases[0].url, 3500, [&](const std::string&, const std::string&) { return ContentPeer::Ok(""); },
        [&](CHttpDiagAppLayer& c) {
            status.push_back(c.m_szStatus);
            flags.push_back(c.m_nStatusFlags);
            EXPECT_EQ(c.m_bBusy, 1);  // still in the start loop
        });
    EXPECT_TRUE(m_Seen.empty());
    EXPECT_EQ(g_lookups.size(), 0u);
    // Starts the fixture over between the runs, so that the requests and look-ups counted next
    // belong to the second URL alone.
    TearDown();
    SetUp();
    Run(cases[1].url, 3500, [&](const std::string&, const std::string&) { return ContentPeer::Ok(""); },
        [&](CHttpDiagAppLayer& c) {
            status.push_back(c.m_szStatus);
            flags.push_back(c.m_nStatusFlags);
        });
    EXPECT_TRUE(m_Seen.empty());
    EXPECT_EQ(g_lookups["unknown.example"], cases[1].lookups);
    ASSERT_EQ(status.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(status[i], cases[i].status);
        EXPECT_EQ(flags[i], cases[i].flags);
    }
}

TEST_F(DiagClient, ReadCommandsBringUploadsFileListsBringUploadsOfTheListedFiles)
{
    // Two read commands and an upload interval of 2 s. Uploads are then due every 3 s, or 300
    // ticks, and each must report two schedule entries.
    const std::string commands =
        "<PollResponseDataset Upload_Interval_Seconds=\"2\">"
        "<RCMDS CLID=\"7\" HT=\"20\" GT=\"1\" CMDID=\"3\" RT=\"12\"/>"
        "<RCMDS CLID=\"8\" HT=\"4\" GT=\"1\" CMDID=\"3\" RT=\"12\"/>"
        "</PollResponseDataset>";
    // Twelve names are listed and all twelve files exist, yet only F0 to F9 are uploaded. The last
    // two are dropped without a console line and do not count as unprocessed.
    std::string names;
    for (int i = 0; i < 12; ++i)
        names += "<UPLOAD fn=\"F" + std::to_string(i) + ".TXT\"/>";
    // The flag and the version stay raised once the second poll has set them. Later replies repeat
    // the same values, which must not fetch the list again: that would push the UploadFile count
    // over ten.
    int polls = 0, changeFlag = 0, flv = 0;
    Run(kUrl, 2500, [&](const std::string& action, const std::string&) {
        if (action == "Poll") {
            // The second poll brings the commands and a new file list.
            if (++polls == 2)
                changeFlag = 1, flv = 4;
            return ContentPeer::Ok(polls == 2 ? commands : "", Steering(changeFlag, flv, 9));
        }
        if (action == "GetFileList")
            return ContentPeer::Ok("<FileList>" + names + "</FileList>", Steering(changeFlag, flv, -1));
        return ContentPeer::Ok("", Steering(changeFlag, flv, -1));
    }, [&](CHttpDiagAppLayer& c) {
        EXPECT_EQ(c.m_Schedule.m_nCount, 2);
        EXPECT_EQ(c.m_FileList.GetUnprocessedCount(), 0);
        EXPECT_EQ(c.m_NetBuffer.m_pBase, nullptr);  // released after each request
    }, [&](CHttpDiagAppLayer&) {
        for (int i = 0; i < 12; ++i)
            CardWrite(("F" + std::to_string(i) + ".TXT").c_str(), "file " + std::to_string(i));
    });
    const std::vector<std::string> actions = Actions();
    const std::vector<ULONG> polls_at = Ticks("Poll"), uploads = Ticks("UploadData");
    ASSERT_GE(polls_at.size(), 2u);
    // File list and uploads follow the poll that announced them, in the pass.
    std::vector<std::string> after;
    // Data uploads run on their own interval and may fall between the file uploads, so they are
    // left out. File uploads are listed by file name, so one list shows both the order of the
    // steps and the order of the files.
    for (const Seen& s : m_Seen)
        if (s.tick >= polls_at[1] && s.action != "UploadData")
            after.push_back(s.action == "UploadFile" ? ContentPeer::Header(s.request, "FileName") : s.action);
    ASSERT_GE(after.size(), 12u);
    EXPECT_EQ(after[0], "Poll");
    EXPECT_EQ(after[1], "GetFileList");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(after[2 + i], "F" + std::to_string(i) + ".TXT");
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "UploadFile"), 10);
    // Uploads every upload interval + 1 s, each with both entries.
    ASSERT_GE(uploads.size(), 3u);
    for (size_t i = 1; i < uploads.size(); ++i)
        EXPECT_NEAR(double(uploads[i] - uploads[i - 1]), 300.0, 60.0) << i;
    for (const Seen& s : m_Seen)
        if (s.action == "UploadData") {
            EXPECT_EQ(ContentPeer::Header(s.request, "ScheduleEntries"), "2");
            EXPECT_EQ(ContentPeer::Header(s.request, "Content-Encoding"), "deflate");
        }
    const std::string console = MonConsoleText();
    EXPECT_NE(console.find("QWD FileService Success: F9.TXT\n\r"), std::string::npos);
    EXPECT_EQ(console.find("FileService Success: F10.TXT"), std::string::npos);
    EXPECT_EQ(console.find("FileService Error: F10.TXT"), std::string::npos);
}

TEST_F(DiagClient, RefusedFilesCountAsDone)
{
    // The list version becomes 1 with the second poll and stays there. A third poll near tick 1600
    // repeats it, and A.TXT must still have been uploaded only once.
    int polls = 0;
    Run(kUrl, 1700, [&](const std::string& action, const std::string&) {
        if (action == "Poll")
            return ContentPeer::Ok("", Steering(0, ++polls >= 2 ? 1 : 0, 3));
        if (action == "GetFileList")
            return ContentPeer::Ok("<L><UPLOAD fn=\"KEY.XML\"/><UPLOAD fn=\"NONE.TXT\"/><UPLOAD fn=\"../X\"/>"
                                   "<UPLOAD fn=\"A.TXT\"/></L>");
        return ContentPeer::Ok("");
    }, [&](CHttpDiagAppLayer& c) { EXPECT_EQ(c.m_FileList.GetUnprocessedCount(), 0); },
        [&](CHttpDiagAppLayer&) { CardWrite("A.TXT", "a"); });
    // A.TXT stands last in the list, so its upload shows that the three refused names before it
    // did not stop the walk. The unprocessed count of 0 shows that they are not kept for another
    // try.
    std::vector<std::string> uploaded;
    for (const Seen& s : m_Seen)
        if (s.action == "UploadFile")
            uploaded.push_back(ContentPeer::Header(s.request, "FileName"));
    EXPECT_EQ(uploaded, std::vector<std::string>{"A.TXT"});
    const std::string console = MonConsoleText();
    for (const char* refused : {"KEY.XML", "NONE.TXT", "../X"})
        EXPECT_NE(console.find(std::string("QWD FileService Error: ") + refused + "\n\r"), std::string::npos)
            << refused;
    EXPECT_NE(console.find("QWD FileService Success: A.TXT\n\r"), std::string::npos);
}

// The service signs nothing; it hands its key (the controller's own) in
// SecurityInit, and refuses the third poll, after which the client restarts
// its session before the next request.
TEST_F(DiagClient, SignedSessionsRestartAfterAFailure)
{
    // Filled by the setup hook before the client starts and handed out by the reply function, so
    // it is ready when SecurityInit arrives.
    std::string deviceKey;
    int polls = 0;
    Run(kUrl, 2600, [&](const std::string& action, const std::string&) {
        if (action == "SecurityInit")
            return ContentPeer::Ok(deviceKey);
        // The second poll is the one refused here. The StartSession before the third poll, in the
        // list expected below, is the restart it causes.
        if (action == "Poll" && ++polls == 2)
            return std::string("HTTP/1.0 500 Error\r\n\r\n");
        return ContentPeer::Ok("", Steering(0, 0, 3));
    }, [&](CHttpDiagAppLayer& c) { EXPECT_EQ(c.m_bSecurityOn, 1); },
        [&](CHttpDiagAppLayer&) {
            CRSASecurity device;
            device.DefinePrivateKey();
            char text[300] = {};
            int length = 0;
            device.GetPrivateKey(text, &length);
            deviceKey = text;
        });
    const std::vector<std::string> actions = Actions();
    ASSERT_GE(actions.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 7),
              (std::vector<std::string>{"SecurityInit", "StartSession", "GetConfig", "Poll", "Poll", "StartSession",
                                        "Poll"}));
    CRSASecurity check;
    check.DefinePrivateKey();
    check.DefinePublicKey(deviceKey.c_str());
    // Index 0 is SecurityInit, which goes out before there is a session and carries no signature.
    // From StartSession on, each request must carry the token and a signature that verifies
    // against it.
    for (size_t i = 1; i < m_Seen.size(); ++i) {
        const std::string& r = m_Seen[i].request;
        const std::string authorization = ContentPeer::Header(r, "CallAuthorization");
        EXPECT_EQ(authorization, R7_DEFAULT_SESSION_TOKEN) << i;
        EXPECT_EQ(check.ConfirmSignature(authorization.c_str(), ContentPeer::Header(r, "Signature").c_str()), 1) << i;
    }
}

TEST_F(DiagClient, DebugLevelTwoKeepsAChangedPollOnTheCard)
{
    const std::string commands = "<PollResponseDataset><RCMDS CLID=\"1\" HT=\"20\" GT=\"0\" CMDID=\"1\" RT=\"9\"/>"
                                 "</PollResponseDataset>";
    int polls = 0;
    std::string header, body;
    Run(kUrl, 1300, [&](const std::string& action, const std::string&) {
        if (action == "Poll" && ++polls == 1)
            return ContentPeer::Ok(commands, Steering(3, 0, 2));
        // Before the first poll the flag is 0, so that the poll's 3 is a change. After it the 3 is
        // only repeated, with an empty body, and the copies on the card must still be those of the
        // first poll.
        return ContentPeer::Ok("", Steering(polls ? 3 : 0, 0, 2));
    }, [&](CHttpDiagAppLayer&) {
        CardFile("QWD_POLL_RSP_HEADER.XML", &header);
        CardFile("QWD_POLL_RSP_BODY.XML", &body);
    }, [&](CHttpDiagAppLayer& c) { c.m_nDebugLevel = 2; });
    // The saved header is the reply's header byte for byte, including the blank line that ends it,
    // with the body in a file of its own.
    EXPECT_EQ(header, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(commands.size()) + "\r\n" +
                          Steering(3, 0, 2) + "\r\n");
    EXPECT_EQ(body, commands);
}

// A service whose values change while uploads run: its new file-list
// version, or its new change flag with new commands, reaches the client
// first on an upload's reply.  The next poll still acts on it, once: the
// list is fetched, the commands are read (the poll echoes the change flag
// the client had).
TEST_F(DiagClient, AVersionOrChangeFlagFirstCarriedByAnUploadReplyIsActedOn)
{
    const std::string rcmd7 = "<RCMDS CLID=\"7\" HT=\"20\" GT=\"1\" CMDID=\"3\" RT=\"12\"/>";
    const std::string rcmd8 = "<RCMDS CLID=\"8\" HT=\"20\" GT=\"1\" CMDID=\"4\" RT=\"12\"/>";
    const std::string first = "<PollResponseDataset Upload_Interval_Seconds=\"2\">" + rcmd7 + "</PollResponseDataset>";
    const std::string second =
        "<PollResponseDataset Upload_Interval_Seconds=\"2\">" + rcmd7 + rcmd8 + "</PollResponseDataset>";
    // The first case raises only the list version, so one list is fetched and the schedule keeps
    // its one entry. The second raises only the change flag, so no list is fetched and the
    // schedule grows to two.
    const struct {
        const char* name;
        int changeFlag, flv;  // from the second upload's reply on
        size_t lists;         // file lists fetched after it
        const char* entries;  // of the last upload
    } cases[] = {
        {"file-list version", 1, 5, 1, "1"},
        {"change flag", 2, 0, 0, "2"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        int changeFlag = 0, flv = 0, uploads = 0;
        size_t bumped = 0;
        uint16_t count = 0;
        Run(kUrl, 3000, [&](const std::string& action, const std::string&) {
            if (action == "Poll")
                changeFlag = std::max(changeFlag, 1);  // the first poll brings the commands
            // The new values first travel on the reply to the second upload. That upload is
            // already recorded, so bumped is the index of the first request after it.
            if (action == "UploadData" && ++uploads == 2) {
                changeFlag = k.changeFlag;
                flv = k.flv;
                bumped = m_Seen.size();
            }
            const std::string body = action == "Poll"          ? (changeFlag == 2 ? second : first)
                                     : action == "GetFileList" ? "<FileList></FileList>"
                                                               : "";
            return ContentPeer::Ok(body, Steering(changeFlag, flv, action == "Poll" ? 3 : -1));
        }, [&](CHttpDiagAppLayer& c) { count = c.m_Schedule.m_nCount; });
        // A value of 0 means that the second upload never came. The test has to stop here, because
        // bumped - 1 would wrap around.
        ASSERT_GT(bumped, 0u);
        ASSERT_EQ(m_Seen[bumped - 1].action, "UploadData");
        const auto poll = std::find_if(m_Seen.begin() + long(bumped), m_Seen.end(),
                                       [](const Seen& s) { return s.action == "Poll"; });
        ASSERT_NE(poll, m_Seen.end());
        // The poll must still send the old values, 1 and 0. If the client had taken over the new
        // ones from the upload's reply, the poll's reply would look unchanged and the new list or
        // commands would be missed.
        EXPECT_EQ(ContentPeer::Header(poll->request, "ChangeFlag"), "1");
        EXPECT_EQ(ContentPeer::Header(poll->request, "flv"), "0");
        size_t lists = 0;
        std::string entries;  // of the last upload
        for (auto s = m_Seen.begin(); s != m_Seen.end(); ++s) {
            if (s->action == "GetFileList") {
                EXPECT_GT(s, poll) << "a list only after the poll that followed the change";
                ++lists;
            }
            // Overwritten by each later upload, so the last one counts, when the commands of the
            // following poll have been read.
            if (s > poll && s->action == "UploadData")
                entries = ContentPeer::Header(s->request, "ScheduleEntries");
        }
        // Later polls keep repeating the new version, so an exact count also shows that the change
        // is acted on once.
        EXPECT_EQ(lists, k.lists);
        EXPECT_EQ(entries, k.entries);
        EXPECT_EQ(count, uint16_t(k.entries[0] - '0'));
    }
}

}  // namespace
