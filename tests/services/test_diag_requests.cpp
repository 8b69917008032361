// The diagnostics client's requests in virtual time against a scripted
// service of the in-process network: the poll with its configuration
// dataset and the command schedule its reply brings, the upload dataset
// (built alone and sent deflated), the acknowledgement of write commands,
// the file list and the file uploads with their hashes and refusals.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/CR7Enet.h"
#include "diagnostics/CNotifications.h"
#include "display/CR7Display.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/CRSASecurity.h"
#include "mon_calls.h"
#include "mon_host.h"
#include "services/CWebClientManager.h"
#include "system/CDirectory.h"
#include "system/bootloader.h"
#include "system/CSystemManager.h"
#include "system/ServiceHosts.h"
#include "tests/diagnostics/MlcImage.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/ShellCommand.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// Expands a body the client sent. Failure returns a marker text instead of raising an error, so a
// comparison with the expected dataset fails and shows the marker. Damaged input, plain text and
// data that expands past the 4 MiB buffer all end there.
std::string Inflate(const std::string& data)
{
    std::vector<unsigned char> out(4 << 20);
    // In and out value: uncompress reads it as the room available and overwrites it with the
    // length produced, which then sizes the returned string.
    uLongf size = out.size();
    if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK)
        return "<not zlib>";
    return std::string(reinterpret_cast<char*>(out.data()), size);
}

// The body of the network buffer as built so far.
std::string Body(const CNetBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.m_pBody), b.m_nBodyLength);
}

// Reads and clears in one step: TX_OR_CLEAR accepts any set bit and resets the bits it returns.
// Each call therefore reports only what was raised since the previous one, and a second call in a
// row gives 0.
ULONG EventFlags(CHttpDiagAppLayer& c)
{
    // Stays 0 when no flag is set, because TX_NO_WAIT makes the call return at once instead of
    // suspending the test thread.
    ULONG flags = 0;
    tx_event_flags_get(&c.m_EventFlags, 0xFFFFFFFF, TX_OR_CLEAR, &flags, TX_NO_WAIT);
    return flags;
}

// Builds a schedule entry directly, without going through a poll reply. The arguments match the
// reply's attributes: HT is deviceType, GT group, CMDID item, RT width, and CLID or WCID the id.
// With read false the entry is a write command, the kind WriteCmdAck handles.
CDiagScheduleEntry Command(uint8_t deviceType, uint8_t group, uint16_t item, uint8_t width, uint32_t id,
                           bool read = true)
{
    CDiagScheduleEntry e;
    e.m_bRead = read ? 1 : 0;
    e.m_nDeviceType = deviceType;
    e.m_nGroup = group;
    e.m_nItem = item;
    e.m_nWidth = width;
    e.m_nCommandId = id;
    return e;
}

// Holds what the client must strip before sending: a password attribute inside an element that
// otherwise stays, and a whole SCRTY element with a nested child and trailing text, so that
// removal has to reach the matching end tag.
const char kConfig[] =
    "<CFG type=\"x\" ds=\"Sign\">\r\n"
    "<DYNDNS host=\"h.example\" user=\"u\" pswrd=\"dyn-secret\" router=\"ON\"/>\r\n"
    "<SCRTY user=\"Admin\" pswrd=\"tiger\" auth=\"ON\"><X a=\"1\"/>tail</SCRTY>\r\n"
    "<DSC url=\"http://diag.example/svc\" client=\"ON\" cmp=\"9\"/>\r\n"
    "</CFG>";
// kConfig as it must leave the controller. The DYNDNS password is emptied but its attribute stays.
// SCRTY is gone from its start tag to its end tag, while the line break after it remains and shows
// as an empty line. Polls and file uploads are both compared with this text.
const char kConfigSent[] =
    "<CFG type=\"x\" ds=\"Sign\">\r\n"
    "<DYNDNS host=\"h.example\" user=\"u\" pswrd=\"\" router=\"ON\"/>\r\n"
    "\r\n"
    "<DSC url=\"http://diag.example/svc\" client=\"ON\" cmp=\"9\"/>\r\n"
    "</CFG>";

// Supplies a fresh board and a scripted peer for each test. A test sets m_Peer.answer, drives the
// client inside Run, and usually checks m_Peer.requests after Run has returned, because the peer
// belongs to the fixture and outlives the kernel run.
class DiagRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_lookups.clear();
        m_Peer = ContentPeer();
    }
    void TearDown() override { nx_host_shutdown(); }

    // Runs body with a client pointed at the scripted service.
    void Run(const std::function<void(CHttpDiagAppLayer&)>& body)
    {
        // The in-process network has to be selected before the kernel starts, since the stack is
        // created as part of RunInKernel.
        nx_host_use_sim();
        RunInKernel(
            [&] {
                InsertCard();
                // The peer must be listening before the body runs, because the client's requests
                // connect to it.
                m_Peer.Listen();
                // This global outlives a single test. It is zeroed so that DoAddressQuery below
                // starts without an address left by an earlier client.
                g_nDiagTransportAddress = 0;
                // Each test boots a fresh kernel: "http mutex" is made anew.
                memset(&http_mutex, 0, sizeof http_mutex);
                tx_mutex_create(&http_mutex, const_cast<char*>("http mutex"), TX_NO_INHERIT);
                // The directory mutex is a global too, so its control block still holds the state
                // of the previous kernel. It is cleared before tx_mutex_create for the same reason
                // as the one above.
                memset(&g_SystemManager.m_DirectoryFileMutex, 0, sizeof g_SystemManager.m_DirectoryFileMutex);
                tx_mutex_create(&g_SystemManager.m_DirectoryFileMutex, const_cast<char*>("DirectoryFileMutex"),
                                TX_INHERIT);
                std::unique_ptr<CHttpDiagAppLayer> c(new CHttpDiagAppLayer);
                // The harness creates the flag group itself, together with the IP and pool
                // pointers below. EventFlags and the polls that raise an event need it to exist.
                tx_event_flags_create(&c->m_EventFlags, const_cast<char*>("DIAG_EVENT_FLAGS"));
                c->m_pIp = &g_Enet.m_Ip;
                c->m_pPool = &g_Enet.m_MainPool;
                // The GUID comes back as the DataCollectorId header. The URL set next supplies
                // both the request line and the Host header, which holds only "diag.example".
                c->SetGUID("{D1A6-0002}");
                c->SetServerURL("http://diag.example/svc");
                ASSERT_EQ(c->DoAddressQuery(), 1);
                body(*c);
                // The control block lies inside the client, and ThreadX keeps created groups on a
                // list. The group must leave that list before the unique_ptr frees the memory.
                tx_event_flags_delete(&c->m_EventFlags);
            },
            10, CreateContentStack);
    }

    // An index past the last request gives an empty string, so a request that was never sent shows
    // up as a failed comparison and not as an access beyond the vector.
    std::string Request(size_t i) const { return i < m_Peer.requests.size() ? m_Peer.requests[i] : ""; }
    // The header block including the blank line that ends it; the 4 is the length of the two line
    // breaks searched for.
    static std::string Head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }

    ContentPeer m_Peer;
};

// Five polls run against five scripted replies, and a snapshot is taken after each. The replies
// are a refusal, a first schedule, an unchanged flag, a changed flag without a body, and the same
// changed flag again. The requests are then checked for what each poll reported back.
TEST_F(DiagRequests, PollCarriesTheConfigurationOnceAndReplacesTheScheduleOnAChange)
{
    // The text between the tags and attributes such as CID and PT must not disturb the parse: two
    // commands are expected from this body.
    const std::string commands =
        "<PollResponseDataset Upload_Interval_Seconds=\"600\">text between tags"
        "<RCMDS CLID=\"7\" CID=\"1\" HT=\"20\" GT=\"1\" CMDID=\"3\" RT=\"12\" PT=\"0\"/>"
        "<WCMDS WCID=\"9\" HT=\"17\" GT=\"0\" CMDID=\"56\" RT=\"9\" PRMS=\"2\"/>"
        "</PollResponseDataset>";
    // Header names are matched in any letter case, and a repeated one takes the later value:
    // pollinterval 60 followed by PollInterval 45 gives a period of 45.
    std::vector<std::string> replies = {
        "HTTP/1.0 404 Not Found\r\n\r\n",
        ContentPeer::Ok(commands, "changeflag: 5\r\nflv: 0\r\npollinterval: 60\r\nPollInterval: 45\r\n"),
        ContentPeer::Ok("", "CHANGEFLAG: 5\r\n"),  // unchanged: the schedule stays
        ContentPeer::Ok("", "changeflag: 6\r\nflv: 2\r\n"),  // changed, no body
        ContentPeer::Ok("", "changeflag: 6\r\npollinterval: 70\r\npollinterval: 0\r\n"),
    };
    size_t next = 0;
    m_Peer.answer = [&](const std::string&) { return replies[next++]; };
    FlashWrite("CONFIG.XML", kConfig);
    // One row per poll. The values are copied out because the client is destroyed before Run
    // returns.
    struct State {
        int result;
        std::string status;
        uint16_t flags, count;
        int32_t interval, changeFlag;
        uint32_t period;
        ULONG events;
    };
    std::vector<State> states;
    std::string ip;
    Run([&](CHttpDiagAppLayer& c) {
        // Copied while the kernel runs; the checks below expect this value in the PrivateIP
        // header.
        ip = mon_getenv("IPADD") ? mon_getenv("IPADD") : "";
        for (size_t i = 0; i < replies.size(); ++i) {
            const int r = c.Poll();
            // EventFlags clears what it reads, so each row holds only the events of its own poll.
            states.push_back({r, c.m_szStatus, c.m_nStatusFlags, c.m_Schedule.m_nCount,
                              c.m_Schedule.m_nUploadInterval, c.m_nChangeFlag, c.m_nPollPeriod, EventFlags(c)});
            if (i == 1) {
                const CDiagScheduleEntry& rd = c.m_Schedule.m_Entries[0];
                EXPECT_EQ(rd.m_bEmpty, 0);
                EXPECT_EQ(rd.m_bRead, 1);
                EXPECT_EQ(rd.m_nCommandId, 7u);
                EXPECT_EQ(rd.m_nDeviceType, 20);
                EXPECT_EQ(rd.m_nGroup, 1);
                EXPECT_EQ(rd.m_nItem, 3);
                EXPECT_EQ(rd.m_nWidth, 12);
                const CDiagScheduleEntry& wr = c.m_Schedule.m_Entries[1];
                EXPECT_EQ(wr.m_bRead, 0);
                EXPECT_EQ(wr.m_nCommandId, 9u);
                EXPECT_STREQ(wr.m_szParameter, "2");
            }
        }
    });
    ASSERT_EQ(states.size(), 5u);
    // The failed poll keeps the configuration pending; the next one carries it.
    EXPECT_EQ(states[0].result, 0);
    EXPECT_EQ(states[0].status, "QWD Diag:Send Failure");
    // The failed poll sets this status bit and the next successful one clears it again, as the
    // check on states[1] shows.
    EXPECT_EQ(states[0].flags & CHttpDiagAppLayer::kStatusPollSend, CHttpDiagAppLayer::kStatusPollSend);
    EXPECT_EQ(states[1].result, 1);
    EXPECT_EQ(states[1].flags & CHttpDiagAppLayer::kStatusPollSend, 0);
    EXPECT_EQ(states[1].count, 2);
    EXPECT_EQ(states[1].interval, 600);
    EXPECT_EQ(states[1].changeFlag, 5);
    EXPECT_EQ(states[1].period, 45u);
    EXPECT_EQ(states[1].events, 0u);
    EXPECT_EQ(states[2].count, 2);
    // The reply had no pollinterval header, so the period falls back to 30 and does not keep the
    // 45 of the poll before.
    EXPECT_EQ(states[2].period, 30u);
    // A change without a body empties the schedule and keeps the old flag;
    // a new file-list version asks for the list.
    EXPECT_EQ(states[3].count, 0);
    // Keeping 5 although the service announced 6 means the next poll still reports the old flag,
    // and the service can see that the new schedule was not taken.
    EXPECT_EQ(states[3].changeFlag, 5);
    EXPECT_EQ(states[3].events, ULONG(CHttpDiagAppLayer::kEventFileList));
    EXPECT_EQ(states[4].changeFlag, 5);
    // The reply to poll 4 has no flv header, and that must not count as a new file-list version.
    EXPECT_EQ(states[4].events, 0u);

    ASSERT_EQ(m_Peer.requests.size(), 5u);
    // The complete first body: the filtered configuration followed directly by the component line.
    // Its size is also the Content-Length expected below, so any byte added or lost fails twice.
    const std::string dataset = std::string("<PollRequestDataset>\r\n") + kConfigSent +
                                "<DCCMPS CNM=\"Helvox1\" DESC=\"DRAV\" HL=\"101, 802, 1004\" />\r\n"
                                "</PollRequestDataset>\r\n";
    // Request 0 was refused and request 1 accepted, yet both must be identical, because the
    // refusal changed neither the flag, the list version nor the schedule.
    for (size_t i : {0, 1}) {
        EXPECT_EQ(Head(Request(i)), "POST http://diag.example/svc HTTP/1.0\r\n"
                                    "DataCollectorId: {D1A6-0002}\r\n"
                                    "ClientType: 2\r\n"
                                    "PrivateIP: " + ip +
                                        "\r\n"
                                        "SessionName: DRAVSession\r\n"
                                        "DiagAction: Poll\r\n"
                                        "ChangeFlag: 0\r\n"
                                        "Content-Length: " + std::to_string(dataset.size()) + "\r\n"
                                        "Connection: close\r\n"
                                        "Host: diag.example\r\n"
                                        "flv: 0\r\n"
                                        "ScheduleEntries: 0\r\n\r\n");
        EXPECT_EQ(ContentPeer::Body(Request(i)), dataset);
    }
    EXPECT_TRUE(XmlWellFormed(dataset));
    // The configuration was delivered with request 1, so from request 2 on there is no body to
    // send.
    EXPECT_EQ(ContentPeer::Header(Request(2), "Content-Length"), "0");
    EXPECT_EQ(ContentPeer::Header(Request(2), "ChangeFlag"), "5");
    EXPECT_EQ(ContentPeer::Header(Request(2), "ScheduleEntries"), "2");
    // The version taken from reply 3 is reported back in the next request, although that reply's
    // change flag was not adopted.
    EXPECT_EQ(ContentPeer::Header(Request(4), "flv"), "2");
}

// Covers three properties of the poll body: the size limit, reading a compressed configuration,
// and the copies of the reply that a raised debug level leaves on the card.
TEST_F(DiagRequests, PollBodyLimitAndDebugCopies)
{
    // A configuration whose dataset fits its 20,000 bytes but not beside
    // the request's header goes out as an empty body.
    std::string config = "<CFG>" + std::string(19850, 'c') + "</CFG>";
    const std::string body = "<PollResponseDataset><RCMDS CLID=\"3\"/></PollResponseDataset>";
    const std::string header = "changeflag: 4\r\n";
    m_Peer.answer = [&](const std::string&) { return ContentPeer::Ok(body, header); };
    FlashWrite("CONFIG.XML", config);
    std::string savedHeader, savedBody;
    Run([&](CHttpDiagAppLayer& c) {
        uint32_t length = 0;
        // Building the dataset alone still succeeds. This shows that the empty body further down
        // comes from sending it with the header and not from GetPollRequest.
        EXPECT_EQ(c.GetPollRequest(g_DiagPollBody, &length), 1);
        EXPECT_GT(length, 19900u);
        // A compressed "CONFIG.XML" is read expanded and cut as well.
        mon_tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
        std::vector<unsigned char> packed(compressBound(sizeof kConfig));
        uLongf packedSize = packed.size();
        // One byte less than the array, so that the terminating null does not become part of the
        // stored file.
        compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(kConfig), sizeof kConfig - 1);
        FlashWrite("CONFIG.XML", std::string(reinterpret_cast<char*>(packed.data()), packedSize), "c");
        ASSERT_EQ(c.GetPollRequest(g_DiagPollBody, &length), 1);
        EXPECT_NE(std::string(g_DiagPollBody, length).find(kConfigSent), std::string::npos);
        // Puts the oversized configuration back before the poll, since the compressed one would
        // fit and be sent.
        FlashWrite("CONFIG.XML", config);
        // At this level the poll saves the reply's header and body to the card as two files, which
        // are read back while the kernel still runs.
        c.m_nDebugLevel = 2;
        EXPECT_EQ(c.Poll(), 1);
        CardFile("QWD_POLL_RSP_HEADER.XML", &savedHeader);
        CardFile("QWD_POLL_RSP_BODY.XML", &savedBody);
    });
    ASSERT_EQ(m_Peer.requests.size(), 1u);
    EXPECT_EQ(ContentPeer::Header(Request(0), "Content-Length"), "0");
    EXPECT_EQ(ContentPeer::Body(Request(0)), "");
    // The saved header is the raw one, from the status line to the closing blank line.
    EXPECT_EQ(savedHeader, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + header + "\r\n");
    EXPECT_EQ(savedBody, body);
}

// GetConfig adopts the change flag and the file-list version from the reply header. The poll after
// it answers with the same flag 7, so its commands are not read and the count stays 0. The next
// one answers 8 and its single command is taken. Version 3 is known from the start, so neither
// poll asks for the file list.
TEST_F(DiagRequests, GetConfigValuesCountAsKnown)
{
    std::vector<std::string> replies = {
        ContentPeer::Ok("ignored", "changeflag: 7\r\nflv: 3\r\n"),
        ContentPeer::Ok("<PollResponseDataset><RCMDS CLID=\"1\"/></PollResponseDataset>",
                        "changeflag: 7\r\nflv: 3\r\n"),
        ContentPeer::Ok("<PollResponseDataset><RCMDS CLID=\"1\"/></PollResponseDataset>",
                        "changeflag: 8\r\nflv: 3\r\n"),
    };
    size_t next = 0;
    // Once the three replies are used up the peer answers with an empty string, which serves as
    // the missing answer for the last GetConfig.
    m_Peer.answer = [&](const std::string&) { return next < replies.size() ? replies[next++] : std::string(); };
    std::vector<uint16_t> counts;
    std::vector<ULONG> events;
    Run([&](CHttpDiagAppLayer& c) {
        EXPECT_EQ(c.GetConfig(), 1);
        EXPECT_EQ(c.m_nChangeFlag, 7);
        EXPECT_EQ(c.m_nFileListVersion, 3);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c.Poll(), 1);
            counts.push_back(c.m_Schedule.m_nCount);
            events.push_back(EventFlags(c));
        }
        EXPECT_EQ(c.GetConfig(), 1);  // no answer: still 1
    });
    EXPECT_EQ(counts, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(events, (std::vector<ULONG>{0, 0}));
    // Both searches must give the same position: the header from DiagAction to its end is then
    // exactly these lines, with no ChangeFlag, flv or ScheduleEntries among them.
    EXPECT_EQ(Head(Request(0)).find("DiagAction: GetConfig\r\nContent-Length: 0\r\nConnection: close\r\n"
                                    "Host: diag.example\r\n\r\n"),
              Head(Request(0)).find("DiagAction"));
    EXPECT_EQ(ContentPeer::Header(Request(1), "ChangeFlag"), "7");
    EXPECT_EQ(ContentPeer::Header(Request(1), "flv"), "3");
    // With no "CONFIG.XML" in the flash file system the first poll's body is empty.
    EXPECT_EQ(ContentPeer::Body(Request(1)), "");
}

// The client reading a reply body.
struct Reader : CHttpDiagAppLayer {
    // Feeds the parser without a network: the body is placed where a received one would lie and
    // its length is set, then the reader runs in the given mode. The body must fit m_ReplyBody, as
    // no size check is made here.
    void Read(uint8_t mode, const std::string& body)
    {
        memcpy(m_ReplyBody, body.data(), body.size());
        m_nContentLength = int32_t(body.size());
        ReadReplyBody(mode);
    }
};

// Parses replies alone, in poll mode and in file-list mode. Three sources of the upload interval
// are told apart: the attribute (600 or 5), the header value 60 when read commands come without an
// attribute, and 300 when the reply has neither.
TEST(DiagReplyReader, PollRepliesAndFileLists)
{
    struct Case {
        std::string body;
        uint16_t count;
        int32_t interval;  // header "pollinterval" is 60
    } const cases[] = {
        {"<PollResponseDataset Upload_Interval_Seconds=\"600\"><RCMDS CLID=\"7\"/></PollResponseDataset>", 1, 600},
        {"<PollResponseDataset><RCMDS CLID=\"7\"/></PollResponseDataset>", 1, 60},
        // A later interval attribute still sets the interval.
        {"<PollResponseDatasetX><RCMDSX/><PollResponseDataset Upload_Interval_Seconds=\"5\"/><RCMDS/>"
         "</PollResponseDatasetX>",
         2, 5},
        {"<P><WCMDS WCID=\"1\"/><WCMDS/></P>", 2, 300},  // write commands leave the interval alone
        // An XML error keeps what was read before it.
        {"<P><RCMDS CLID=\"1\"/><RCMDS CLID=\"2\"/><broken", 2, 60},
        {"<P><RCMD/><UPLOAD fn=\"A\"/></P>", 0, 300},
    };
    // A new reader for each case, so that no count or interval carries over. The third case shows
    // that names match by their beginning: RCMDSX counts as a read command along with RCMDS, which
    // gives 2, whereas the shorter RCMD in the last case does not count.
    for (const Case& c : cases) {
        std::unique_ptr<Reader> r(new Reader);
        r->m_nHeaderPollInterval = 60;
        r->Read(CHttpDiagAppLayer::kReadPoll, c.body);
        EXPECT_EQ(r->m_Schedule.m_nCount, c.count) << c.body;
        EXPECT_EQ(r->m_Schedule.m_nUploadInterval, c.interval) << c.body;
        // The countdown starts at the full interval, so the two must agree right after parsing.
        EXPECT_EQ(r->m_Schedule.m_nUploadCountdown, c.interval) << c.body;
        EXPECT_EQ(r->m_FileList.m_nCount, 0);
    }
    // A file list: only "UPLOAD" elements count, ten at most.
    std::string list = "<FILES><RCMDS CLID=\"1\"/>";
    // Two more names than the list can hold. F0 to F9 are kept and the last two are dropped, so
    // the entry at index 9 is F9.XML.
    for (int i = 0; i < 12; ++i)
        list += "<UPLOAD fn=\"F" + std::to_string(i) + ".XML\"/>";
    list += "</FILES>";
    std::unique_ptr<Reader> r(new Reader);
    r->Read(CHttpDiagAppLayer::kReadFileList, list);
    // The same element that fills the schedule in poll mode is ignored in file-list mode.
    EXPECT_EQ(r->m_Schedule.m_nCount, 0);
    ASSERT_EQ(r->m_FileList.m_nCount, 10);
    EXPECT_STREQ(r->m_FileList.m_Entries[9].m_szName, "F9.XML");
}

// Sign of 1 x 9 modules of 16 x 16 on one face: the module grid answers
// rows 0 to 7 only.
void SmallSign()
{
    // A height of 144 over modules of 16 gives nine rows, and a width of 16 gives one column. Only
    // eight rows get an id below, 0x60 to 0x67, so row 8 must be absent from any dataset built
    // from this sign.
    g_Display.doubleFace = 0;
    g_Display.faceCount = 1;
    g_Display.moduleWidth = 16;
    g_Display.moduleHeight = 16;
    g_Display.displayWidth = 16;
    g_Display.displayHeight = 144;
    CDiagnostic_N4100& grid = g_Display.m_DisplayDriver.m_Diagnostic_N4100;
    for (int row = 0; row < 8; ++row)
        grid.m_ModuleIds[row][0] = uint8_t(0x60 + row);
}

// Builds the display section for the given commands and returns it as text. It clears the schedule
// first, so one client can serve many cases.
std::string BuildDisplayLine(CHttpDiagAppLayer& c, const std::vector<CDiagScheduleEntry>& commands)
{
    c.m_Schedule.ClearAllEntries();
    std::vector<uint16_t> due;
    for (const CDiagScheduleEntry& e : commands) {
        // The count before the insertion is the index the new entry receives. The upload call
        // takes such indexes and not the entries themselves.
        due.push_back(c.m_Schedule.m_nCount);
        c.m_Schedule.AddEntry(e);
    }
    c.m_NetBuffer.UseNetBuffer3();
    c.m_NetBuffer.UseBodyBuffer();
    EXPECT_EQ(c.GetDirectModUploadRequest(c.m_NetBuffer, due.data(), uint16_t(due.size())), 1);
    // Copied before the buffer is released on the next line, since the body lies inside it.
    const std::string body = Body(c.m_NetBuffer);
    c.m_NetBuffer.ReleaseNetBuffer3();
    return body;
}

// Checks that an enclosing element is written only once there is a value to put in it. A command
// list that yields nothing must give an empty body and not an empty NMQ element.
TEST(DiagUploadDataset, DisplayLineElementsOpenOnlyAroundValues)
{
    std::string modules;
    // The ids are set in hexadecimal but sent in decimal, so 0x60 to 0x67 appear as 96 to 103. The
    // val is 4, the id of the first command in the last case; the second command there, with width
    // 16, adds nothing.
    for (int row = 0; row < 8; ++row)
        modules += "<MOD num=\"" + std::to_string(row) + "\">\r\n<CLID val=\"4\" cv=\"" + std::to_string(0x60 + row) +
                   "\" rc=\"0\"/>\r\n</MOD>\r\n";
    struct Case {
        std::vector<CDiagScheduleEntry> commands;
        std::string body;
    } const cases[] = {
        {{}, ""},
        // Values that are not delivered, write commands and other devices
        // open nothing.
        {{Command(20, 0, 157, 12, 1), Command(4, 2, 3, 9, 2), Command(20, 0, 20, 32, 3, false),
          Command(5, 0, 1, 9, 4)},
         ""},
        {{Command(20, 0, 20, 32, 1), Command(20, 0, 42, 12, 2), Command(4, 2, 3, 9, 3)},
         "<NMQ>\r\n<CLID val=\"1\" cv=\"KT4806215-2.4.1b2\" rc=\"0\"/>\r\n<CLID val=\"2\" cv=\"1\" rc=\"0\"/>\r\n"
         "</NMQ>\r\n"},
        {{Command(4, 2, 1, 9, 4), Command(4, 2, 1, 16, 5)},
         "<NMQ>\r\n<FACE id=\"0\">\r\n" + modules + "</FACE>\r\n</NMQ>\r\n"},
    };
    RunInKernel([&] {
        SmallSign();
        std::unique_ptr<CHttpDiagAppLayer> c(new CHttpDiagAppLayer);
        for (const Case& k : cases)
            EXPECT_EQ(BuildDisplayLine(*c, k.commands), k.body);
    });
}

// Builds the section for modules behind a link: ports, then faces, then MLCs, then modules. The
// state of each module is derived from its health word and the type of the module grid.
TEST(DiagUploadDataset, ModuleLinkSectionAndItsModuleRules)
{
    RunInKernel([&] {
        // Port 0 with 2 MLCs of 3 modules each; port 1 its secondary path.
        CNotifications& db = g_DiagDB;
        // The display is a global, so health words left by other tests would otherwise change the
        // states expected here.
        memset(&g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_HealthFlags, 0,
               sizeof g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_HealthFlags);
        static mlc_test::Image image(2);
        image.Port(0, 2).Port(1, 2, 1, 1);
        // The qualified name calls this class's own version, even if a class derived from it
        // overrides the method.
        ASSERT_EQ(db.CCadrune4DiagnosticsDBS::CreateDatabase(&image.h), 1);
        db.m_bModuleLink = 1;
        // Module-grid type 0x66: relief from level 3, dimming from 15.
        g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nPrimaryModuleId = 0x66;
        // Indexed by MLC and then by module, the same order as the expected states below.
        uint32_t (&health)[4][256] = g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_HealthFlags;
        health[0][0] = 1;                      // no module: state 0
        // The level sits in the bits from 18 up, and bit 22 inverts it. Here it is 3, which
        // reaches the relief limit and gives state 1. In the next word the level is 0 with the
        // inversion set, so 15 - 0 = 15 reaches the dimming limit and gives state 2.
        health[0][1] = 3u << 18;               // level 3: relief
        health[1][2] = (0u << 18) | (1u << 22);  // inverted: level 15, dimming
        std::unique_ptr<CHttpDiagAppLayer> c(new CHttpDiagAppLayer);
        c->m_Schedule.AddEntry(Command(4, 2, 34, 10, 34));
        c->m_Schedule.AddEntry(Command(20, 0, 42, 9, 42));  // not part of this section
        // Both entries are due, but only the item for the module link may appear; the display
        // command at index 1 must leave no trace.
        const uint16_t due[] = {0, 1};
        c->m_NetBuffer.UseNetBuffer3();
        c->m_NetBuffer.UseBodyBuffer();
        ASSERT_EQ(c->GetMX4UploadRequest(c->m_NetBuffer, due, 2), 1);
        std::string expect = "<FRMX4 num=\"0\">\r\n";
        const int states[2][3] = {{0, 1, 0}, {0, 0, 2}};
        for (int k = 0; k < 2; ++k) {
            // Faces are numbered from 1 and MLCs from 0, so the second MLC stands in face 2 as
            // number 1.
            expect += "<FACE id=\"" + std::to_string(k + 1) + "\">\r\n<MLC num=\"" + std::to_string(k) + "\">\r\n";
            for (int h = 0; h < 3; ++h)
                expect += "<MOD num=\"" + std::to_string(h) + "\">\r\n<CLID val=\"34\" cv=\"" +
                          std::to_string(states[k][h]) + "\" rc=\"0\"/>\r\n</MOD>\r\n";
            expect += "</MLC>\r\n</FACE>\r\n";
        }
        expect += "</FRMX4>\r\n";
        EXPECT_EQ(Body(c->m_NetBuffer), expect);
        EXPECT_TRUE(XmlWellFormed("<UploadDataset>\r\n" + expect + "</UploadDataset>"));
        // A module type beyond the type table gives state 0 everywhere.
        g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nPrimaryModuleId = 0x7F;
        // Taking the buffer and its body again starts an empty body. Otherwise the second section
        // would follow the first and the size check below would fail.
        c->m_NetBuffer.UseNetBuffer3();
        c->m_NetBuffer.UseBodyBuffer();
        ASSERT_EQ(c->GetMX4UploadRequest(c->m_NetBuffer, due, 2), 1);
        const std::string body = Body(c->m_NetBuffer);
        EXPECT_EQ(body.find("cv=\"1\""), std::string::npos);
        EXPECT_EQ(body.find("cv=\"2\""), std::string::npos);
        // Each state is a single digit, so an unchanged size shows that every module is still
        // listed and only the values differ.
        EXPECT_EQ(body.size(), expect.size());
        c->m_NetBuffer.ReleaseNetBuffer3();
        // The database is a global and outlives this test, so the switch is turned off again for
        // the tests that follow.
        db.m_bModuleLink = 0;
    });
}

// Sends three uploads: one with nothing due, one deflated with two commands due, and the same one
// uncompressed. The third must equal the expanded second, which ties both paths to one dataset.
TEST_F(DiagRequests, UploadDataIsDeflatedAndWellFormed)
{
    m_Peer.answer = [&](const std::string&) { return ContentPeer::Ok("", "changeflag: 0\r\n"); };
    Run([&](CHttpDiagAppLayer& c) {
        SmallSign();
        // Only supplies a valid pointer. The count passed with it is 0, so the element is not a
        // due entry.
        const uint16_t none[] = {0};
        c.m_NetBuffer.UseNetBuffer3();
        EXPECT_EQ(c.UploadData(none, 0), 1);
        c.m_Schedule.AddEntry(Command(20, 0, 20, 32, 1));
        c.m_Schedule.AddEntry(Command(4, 2, 1, 9, 2));
        const uint16_t due[] = {0, 1};
        c.m_NetBuffer.UseNetBuffer3();
        EXPECT_EQ(c.UploadData(due, 2), 1);
        c.UseHttpXmlCompressLevel(0);
        c.m_NetBuffer.UseNetBuffer3();
        EXPECT_EQ(c.UploadData(due, 2), 1);
        c.m_NetBuffer.ReleaseNetBuffer3();
    });
    ASSERT_EQ(m_Peer.requests.size(), 3u);
    EXPECT_EQ(Inflate(ContentPeer::Body(Request(0))), "<UploadDataset>\r\n</UploadDataset>");
    EXPECT_EQ(ContentPeer::Header(Request(0), "ScheduleEntries"), "0");
    const std::string head = Head(Request(1));
    // Content-Length has to give the deflated size, which is what the service receives, and not
    // the size of the dataset.
    EXPECT_NE(head.find("DiagAction: UploadData\r\nContent-Encoding: deflate\r\nContent-Length: " +
                        std::to_string(ContentPeer::Body(Request(1)).size()) +
                        "\r\nConnection: close\r\nHost: diag.example\r\nScheduleEntries: 2\r\n\r\n"),
              std::string::npos);
    const std::string dataset = Inflate(ContentPeer::Body(Request(1)));
    // Position 0 means the dataset begins with this text. The rest of the modules is left to the
    // check that follows, which only asks for well-formed XML.
    EXPECT_EQ(dataset.find("<UploadDataset>\r\n<NMQ>\r\n<CLID val=\"1\" cv=\"KT4806215-2.4.1b2\" rc=\"0\"/>\r\n"
                           "<FACE id=\"0\">\r\n<MOD num=\"0\">\r\n<CLID val=\"2\" cv=\"96\" rc=\"0\"/>\r\n</MOD>\r\n"),
              0u);
    EXPECT_TRUE(XmlWellFormed(dataset));
    // Level 0: the same dataset, plain, and no "Content-Encoding".
    EXPECT_EQ(ContentPeer::Header(Request(2), "Content-Encoding"), "");
    EXPECT_EQ(ContentPeer::Body(Request(2)), dataset);
}

// With security on and a restart pending, a request that may open a session sends StartSession
// first. A refused request sets the restart pending again, so the next one has to open a new
// session.
TEST_F(DiagRequests, SignedRequestsOpenTheirSessionFirst)
{
    bool fail = false;
    m_Peer.answer = [&](const std::string&) {
        return fail ? std::string("HTTP/1.0 500 Error\r\n\r\n") : ContentPeer::Ok("");
    };
    std::vector<int> results;
    std::string deviceKey;
    Run([&](CHttpDiagAppLayer& c) {
        // The service signs with the controller's own key.
        c.m_Security.DefinePrivateKey();
        char text[300] = {};
        int length = 0;
        c.m_Security.GetPrivateKey(text, &length);
        // Taken out of the kernel run, because the checking object below is created after the
        // client is gone.
        deviceKey = text;
        c.m_Security.DefinePublicKey(text);
        c.m_bSecurityOn = 1;
        c.m_bSessionRestartPending = 1;
        // The acknowledgement waits for the session: nothing is sent and the
        // write command stays.
        c.m_Schedule.AddEntry(Command(17, 0, 56, 9, 11, false));
        // Returns 1 although nothing goes out, and the entry keeps m_bEmpty at 0. The first two
        // results, 1 and 0, record this.
        results.push_back(c.WriteCmdAck());
        results.push_back(c.m_Schedule.m_Entries[0].m_bEmpty);
        const uint16_t none[] = {0};
        c.m_NetBuffer.UseNetBuffer3();
        results.push_back(c.UploadData(none, 0));
        // The session is open by now, so this upload goes out without a StartSession before it.
        // Its refusal gives 0 and leaves the restart pending, which are the fourth and fifth
        // results.
        fail = true;
        c.m_NetBuffer.UseNetBuffer3();
        results.push_back(c.UploadData(none, 0));
        results.push_back(c.m_bSessionRestartPending);
        fail = false;
        results.push_back(c.Poll());
        c.m_NetBuffer.ReleaseNetBuffer3();
    });
    EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 0, 1, 1}));
    std::vector<std::string> actions;
    for (const std::string& r : m_Peer.requests)
        actions.push_back(ContentPeer::Header(r, "DiagAction"));
    // Five requests for four client calls: the acknowledgement sent none, while the first upload
    // and the poll each sent two.
    EXPECT_EQ(actions, (std::vector<std::string>{"StartSession", "UploadData", "UploadData", "StartSession", "Poll"}));
    CRSASecurity check;
    check.DefinePrivateKey();
    check.DefinePublicKey(deviceKey.c_str());
    // Every request is signed, including the StartSession ones.
    for (const std::string& r : m_Peer.requests) {
        EXPECT_EQ(ContentPeer::Header(r, "CallAuthorization"), R7_DEFAULT_SESSION_TOKEN);
        EXPECT_EQ(check.ConfirmSignature(R7_DEFAULT_SESSION_TOKEN, ContentPeer::Header(r, "Signature").c_str()), 1);
    }
}

// Runs three rounds of WriteCmdAck: one with only the link reset command, one with a mixture of
// commands, and one that the service refuses. The first sends nothing, which is why two requests
// are expected.
TEST_F(DiagRequests, WriteCommandAcknowledgements)
{
    std::string reply = ContentPeer::Ok("");
    m_Peer.answer = [&](const std::string&) { return reply; };
    std::vector<int> results;
    std::vector<uint8_t> resets;
    Run([&](CHttpDiagAppLayer& c) {
        // Item 23 alone: no record, nothing sent, the reset waits.
        c.m_Schedule.AddEntry(Command(16, 0, 23, 9, 5, false));
        results.push_back(c.WriteCmdAck());
        resets.push_back(c.m_bLinkResetRequested);
        // Cleared by hand: a reset still pending would restart the controller after the next
        // acknowledgement goes out and end the run here.
        c.m_bLinkResetRequested = 0;
        // Item 56 for type 17 is taken; type 20 and item 57 are cleared
        // without acknowledgement; read commands stay.
        c.m_Schedule.AddEntry(Command(17, 0, 56, 9, 11, false));
        c.m_Schedule.AddEntry(Command(20, 0, 56, 9, 12, false));
        c.m_Schedule.AddEntry(Command(18, 0, 57, 9, 13, false));
        c.m_Schedule.AddEntry(Command(19, 0, 61, 9, 14, false));
        c.m_Schedule.AddEntry(Command(20, 0, 42, 9, 15));
        results.push_back(c.WriteCmdAck());
        // Six entries are walked: the one from the first round, which is not reused, and the five
        // added since. Only the read command at the end is still in use, so the flags are five
        // times 1 and then 0.
        for (unsigned i = 0; i < c.m_Schedule.m_nCount; ++i)
            resets.push_back(c.m_Schedule.m_Entries[i].m_bEmpty);
        // A refused reply: the session restart is asked for (security off:
        // nothing pending), the result is 0.
        c.m_Schedule.AddEntry(Command(17, 0, 61, 9, 16, false));
        reply = "HTTP/1.0 500 Error\r\n\r\n";
        results.push_back(c.WriteCmdAck());
        c.m_NetBuffer.ReleaseNetBuffer3();
    });
    EXPECT_EQ(results, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(resets, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 0}));
    ASSERT_EQ(m_Peer.requests.size(), 2u);
    const std::string body = ContentPeer::Body(Request(0));
    EXPECT_EQ(body.substr(0, 15), "<WriteCmdAck>\r\n");
    // The check stops before the result code. It is enough here that ids 11 and 14 are
    // acknowledged, while 12 and 13 are left out.
    EXPECT_NE(body.find("<WCMDACK wcid=\"11\" rc=\""), std::string::npos);
    EXPECT_NE(body.find("<WCMDACK wcid=\"14\" rc=\""), std::string::npos);
    EXPECT_EQ(body.find("wcid=\"12\""), std::string::npos);
    EXPECT_EQ(body.find("wcid=\"13\""), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 14), "</WriteCmdAck>");
    EXPECT_TRUE(XmlWellFormed(body));
    EXPECT_EQ(ContentPeer::Header(Request(0), "Content-Length"), std::to_string(body.size()));
}

// Fetches the file list twice, the second time with a refusal, and then tries nine uploads. Only
// two of the names may reach the network.
TEST_F(DiagRequests, FileListAndFileUploads)
{
    std::string list = "<FILES>";
    for (int i = 0; i < 12; ++i)
        list += "<UPLOAD fn=\"F" + std::to_string(i) + ".TXT\"/>";
    list += "</FILES>";
    std::vector<std::string> replies = {ContentPeer::Ok(list), "HTTP/1.0 404 Not Found\r\n\r\n"};
    size_t next = 0;
    m_Peer.answer = [&](const std::string& request) {
        // Chosen by action and not by order, so the uploads do not use up the replies meant for
        // the list requests.
        return ContentPeer::Header(request, "DiagAction") == "GetFileList" ? replies[next++] : ContentPeer::Ok("");
    };
    const std::string payload = "line one\r\nline two & three\r\n";
    std::string directory;
    std::vector<int> uploads;
    std::vector<int> counts;
    uint16_t flags = 0;
    FlashWrite("KEY.XML", "<RSAKeyValue>secret</RSAKeyValue>");
    Run([&](CHttpDiagAppLayer& c) {
        CardWrite("F0.TXT", payload);
        CardWrite("CONFIG.XML", kConfig);
        // One byte more than the network buffer can hold, so this upload must be refused without a
        // request.
        CardWrite("BIG.BIN", std::string(CNetBuffer::kCapacity + 1, 'b'));
        c.m_NetBuffer.UseNetBuffer3();
        EXPECT_EQ(c.GetFileList(), 1);
        counts.push_back(c.m_FileList.m_nCount);
        // Read before the second list request, so that the copy compared below belongs to the
        // first one. The file is looked for on the card and then in flash.
        if (!CardFile("DIRECTORY.XML", &directory))
            FlashFile("DIRECTORY.XML", &directory);
        c.m_NetBuffer.UseNetBuffer3();
        EXPECT_EQ(c.GetFileList(), 0);  // the list stays
        counts.push_back(c.m_FileList.m_nCount);
        // Captured before the uploads start, so that the bit tested below comes from the refused
        // list request.
        flags = c.m_nStatusFlags;
        // The first two are sent. The others are the key file in two letter cases and behind a
        // parent directory, a name with a path, an empty name, a file that does not exist and one
        // that is too large.
        const char* const names[] = {"F0.TXT", "CONFIG.XML", "KEY.XML", "key.xml", "..\\KEY.XML", "A/B.TXT", "",
                                     "MISSING.TXT", "BIG.BIN"};
        for (const char* name : names) {
            c.m_NetBuffer.UseNetBuffer3();
            uploads.push_back(c.UploadFile(name));
        }
        c.m_NetBuffer.ReleaseNetBuffer3();
    });
    EXPECT_EQ(counts, (std::vector<int>{10, 10}));
    EXPECT_EQ(flags & CHttpDiagAppLayer::kStatusFileSend, CHttpDiagAppLayer::kStatusFileSend);
    EXPECT_EQ(uploads, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0}));
    // Two list requests and two uploads: a refused name does not even open a request.
    ASSERT_EQ(m_Peer.requests.size(), 4u);
    // The file list request carries the card's "DIRECTORY.XML", deflated.
    EXPECT_NE(Head(Request(0)).find("DiagAction: GetFileList\r\nConnection: close\r\nHost: diag.example\r\n"
                                    "Hash-Alg: MD5\r\nContent-Encoding: deflate\r\nContent-Length: "),
              std::string::npos);
    EXPECT_FALSE(directory.empty());
    EXPECT_EQ(Inflate(ContentPeer::Body(Request(0))), directory);
    // Each upload's hash is the MD5 of the bytes as sent, before deflate.
    const std::pair<std::string, std::string> files[] = {{"F0.TXT", payload}, {"CONFIG.XML", kConfigSent}};
    for (size_t i = 0; i < 2; ++i) {
        // The uploads follow the two list requests, hence the offset of 2. Request returns a
        // temporary, and binding it to a const reference keeps it alive for the loop body.
        const std::string& r = Request(2 + i);
        EXPECT_EQ(ContentPeer::Header(r, "FileName"), files[i].first);
        EXPECT_EQ(ContentPeer::Header(r, "Hash-Alg"), "MD5");
        EXPECT_EQ(Inflate(ContentPeer::Body(r)), files[i].second);
        const std::string path = ScratchPath("upload");
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(files[i].second.data(), 1, files[i].second.size(), f);
        fclose(f);
        // The digest is computed by a separate program over the expected bytes. The header holds
        // the Base64 form of the 16 raw bytes, not the hexadecimal text.
        std::string hash = Shell("openssl dgst -md5 -binary " + path + " | base64", nullptr, false);
        unlink(path.c_str());
        // The base64 tool ends its output with a line break, which the header value does not have.
        hash.erase(hash.find_last_not_of("\n") + 1);
        EXPECT_EQ(ContentPeer::Header(r, "FileHash"), hash);
    }
}

// The configuration flash holds over the card's older copy (one the card
// could not take) is the one uploaded, as a K27 get serves it.
TEST_F(DiagRequests, AnUploadOfTheConfigurationCarriesTheCopyInForce)
{
    m_Peer.answer = [](const std::string&) { return ContentPeer::Ok(""); };
    std::string older = kConfig;
    // The 9 is the length of the replaced attribute. The two copies now differ in their ds value,
    // which is kept when sending, so the uploaded text tells which copy was read.
    older.replace(older.find("ds=\"Sign\""), 9, "ds=\"Old Sign\"");
    FlashWrite("CONFIG.XML", kConfig);
    int uploaded = 0;
    Run([&](CHttpDiagAppLayer& c) {
        CardWrite("CONFIG.XML", older);
        // Precondition of the test: if the card's copy were in force, the upload would say nothing
        // about the choice.
        ASSERT_TRUE(g_SystemManager.FlashCopyInForce("CONFIG.XML"));
        c.m_NetBuffer.UseNetBuffer3();
        uploaded = c.UploadFile("CONFIG.XML");
        c.m_NetBuffer.ReleaseNetBuffer3();
    });
    EXPECT_EQ(1, uploaded);
    ASSERT_FALSE(m_Peer.requests.empty());
    // The expected text has the ds value of the flash copy and the secrets removed, so both rules
    // are checked at once.
    EXPECT_EQ(Inflate(ContentPeer::Body(m_Peer.requests.back())), kConfigSent);
}

}  // namespace

namespace {

// The link-module reset asked for by a write command waits for an
// acknowledgement that goes out, and then restarts the controller.
TEST_F(DiagRequests, LinkModuleResetWaitsForAnAcknowledgementThenRestarts)
{
    // Three replies serve four client calls, because the first acknowledgement sends nothing. The
    // change flags 1 and 2 differ so that each poll takes its new schedule.
    const std::string replies[] = {
        ContentPeer::Ok("<PollResponseDataset><WCMDS WCID=\"5\" HT=\"16\" GT=\"0\" CMDID=\"23\"/></PollResponseDataset>",
                        "changeflag: 1\r\n"),
        ContentPeer::Ok("<PollResponseDataset><WCMDS WCID=\"6\" HT=\"17\" GT=\"4\" CMDID=\"56\" PRMS=\"1\"/>"
                        "</PollResponseDataset>",
                        "changeflag: 2\r\n"),
        ContentPeer::Ok(""),
    };
    size_t next = 0;
    m_Peer.answer = [&](const std::string&) { return next < 3 ? replies[next++] : std::string(); };
    // Both variables live outside the kernel run, so what was recorded before the restart can
    // still be read after it.
    std::vector<int> steps;
    bool returned = false;
    Run([&](CHttpDiagAppLayer& c) {
        steps.push_back(c.Poll());
        steps.push_back(c.WriteCmdAck());  // item 23 alone: nothing to send, the reset waits
        steps.push_back(c.m_bLinkResetRequested);
        steps.push_back(c.Poll());
        // Does not come back: the acknowledgement goes out, and the pending reset then ends the
        // application. The assignment after it is the probe for that.
        c.WriteCmdAck();
        returned = true;
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 0, 1, 1}));
    EXPECT_FALSE(returned);
    // The stop reason tells the intended exit from a run that ended in another way, which the
    // missing return alone would not show.
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    ASSERT_EQ(m_Peer.requests.size(), 3u);
    EXPECT_EQ(ContentPeer::Header(Request(2), "DiagAction"), "WriteCmdAck");
    // Only id 6 is acknowledged. The reset command, id 5, gets no record even though this
    // acknowledgement is the one that sets off its restart.
    EXPECT_EQ(ContentPeer::Body(Request(2)), "<WriteCmdAck>\r\n<WCMDACK wcid=\"6\" rc=\"1\"/>\r\n</WriteCmdAck>");
}

}  // namespace
