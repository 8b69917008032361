// The diagnostics client's exchange: URL and reply-header texts, the network
// buffer, replies fed block by block, compression, and whole exchanges in
// virtual time against a scripted service on the in-process network
// (address look-up, refusals, security initialisation and signed sessions).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/CR7Enet.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/CRSASecurity.h"
#include "services/CWebClientManager.h"
#include "system/ServiceHosts.h"
#include "tests/services/ContentPeer.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// The client carries its reply body as an array inside the object, more than 15000 bytes of it, so
// it is created on the heap and not on a thread's stack.
std::unique_ptr<CHttpDiagAppLayer> NewClient()
{
    return std::unique_ptr<CHttpDiagAppLayer>(new CHttpDiagAppLayer);
}

// Unpacks a compressed body for comparison. uncompress wants the zlib format with its header and
// checksum, so a raw deflate stream yields the marker text, as would a result over 1 MiB, and the
// comparison then fails.
std::string Inflate(const unsigned char* data, uint32_t length)
{
    std::vector<unsigned char> out(1 << 20);
    // Goes in as the room in out and comes back as the unpacked length.
    uLongf size = out.size();
    if (uncompress(out.data(), &size, data, length) != Z_OK)
        return "<not zlib>";
    return std::string(reinterpret_cast<char*>(out.data()), size);
}

TEST(DiagNetParser, HostOfUrl)
{
    // The size counts the terminator: with 7, "abcdef" just fits, while "abcdefg" needs 8 and is
    // refused with an empty text. A URL without a scheme is accepted too.
    struct Case {
        const char* url;
        int size;
        int ok;
        const char* host;
    } const cases[] = {
        {"http://diag.example:8080/svc/x.qorx", 160, 1, "diag.example"},
        {"https://diag.example/svc", 160, 1, "diag.example"},
        {"diag.example/svc:x", 160, 1, "diag.example/svc"},  // the colon is looked for first
        {"diag.example/svc", 160, 1, "diag.example"},
        {"10.0.0.90", 160, 1, "10.0.0.90"},
        {"http://10.0.0.90", 160, 1, "10.0.0.90"},
        {"", 160, 1, ""},
        {"http://abcdef/x", 7, 1, "abcdef"},
        {"http://abcdefg/x", 7, 0, ""},  // longer than size - 1
        {"http://a/x", 0, 0, ""},
    };
    for (const Case& c : cases) {
        char out[200];
        // The fill holds no terminator, so a result that was not ended properly shows up in the
        // comparison.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(CNetParser::HttpAddressInURI(c.url, out, c.size), c.ok) << c.url;
        // With size 0 there is no room even for a terminator, so out need not hold a string and
        // must not be compared as one.
        if (c.size > 0) {
            EXPECT_STREQ(out, c.host) << c.url;
        }
    }
    const struct {
        const char* text;
        int dns;
    } names[] = {{"10.0.0.90", 0}, {"", 0}, {"diag.example", 1}, {"10.0.0.9a", 1}, {"10-0-0-90", 1}};
    for (const auto& n : names)
        EXPECT_EQ(CNetParser::UseDNS(n.text), n.dns) << n.text;
}

TEST(DiagNetParser, PollPeriodAndNumbers)
{
    // The second argument is the fallback: a missing name, a name without a value, another
    // spelling in case and a value of 0 all give 30. ParseHeader differs, as it finds
    // "pollinterval" in small letters as well.
    const struct {
        const char* header;
        int period;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nPollInterval: 60\r\n\r\n", 60},
        {"HTTP/1.0 200 OK\r\npollinterval: 60\r\n\r\n", 30},  // case-sensitive
        {"HTTP/1.0 200 OK\r\nPollInterval: 0\r\n\r\n", 30},
        {"HTTP/1.0 200 OK\r\n\r\n", 30},
        {"X-PollInterval: 45\r\n", 45},  // anywhere in the text
        {"PollInterval", 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CNetParser::PollInterval(c.header, 30), c.period) << c.header;
    // The pattern's first character is not held against the text. From position 1, "ab" matches
    // the pattern's second and third characters and the position moves by two to 3. The next call
    // finds "c" where "d" is wanted, and a mismatch leaves the position at 3.
    int at = 1;
    EXPECT_EQ(CNetParser::Compare("xabcd", &at, "?ab", 3), 1);
    EXPECT_EQ(at, 3);
    EXPECT_EQ(CNetParser::Compare("xabcd", &at, "?dx", 3), 0);
    EXPECT_EQ(at, 3);
    // atoi's reading, bounded by the end given.
    const struct {
        const char* text;
        unsigned end;
        int value;
    } numbers[] = {{"  42x", 5, 42}, {"-7", 2, -7}, {"+9", 2, 9}, {"123", 2, 12}, {"99999999999", 11, 0x7FFFFFFF},
                   {"abc", 3, 0}};
    for (const auto& n : numbers)
        EXPECT_EQ(CNetParser::DecimalAt(n.text, 0, n.end), n.value) << n.text;
}

TEST(DiagNetBuffer, PartsAndRefusals)
{
    // Walks the buffer through its life: claim, start the body, append, start the header part
    // behind it, release. Releasing or appending before the claim is refused with 0.
    std::unique_ptr<CNetBuffer> b(new CNetBuffer);
    EXPECT_EQ(b->ReleaseNetBuffer3(), 0);
    EXPECT_EQ(b->UseBodyBuffer("x", 0), 0);  // not claimed
    ASSERT_EQ(b->UseNetBuffer3(), 1);
    b->UseBodyBuffer();
    EXPECT_EQ(b->m_pBody, b->m_pBase);  // nothing appended yet
    // Length 0 means a zero-terminated text, any other length that many bytes. The two calls join
    // up to "<a>xy", five bytes.
    EXPECT_EQ(b->UseBodyBuffer("<a>", 0), 1);
    EXPECT_EQ(b->UseBodyBuffer("xy", 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pBody), b->m_nBodyLength), "<a>xy");
    b->UseHttpBuffer();
    // The header starts one byte after the body: the body keeps its terminator.
    EXPECT_EQ(b->m_pHeader, b->m_pBody + 6);
    EXPECT_EQ(b->m_pBody[5], 0);
    // Five body bytes and their terminator are used up, and the whole remainder is room for the
    // header.
    EXPECT_EQ(b->m_nFree, CNetBuffer::kCapacity - 6);
    EXPECT_EQ(b->HeaderRoom(), CNetBuffer::kCapacity - 6);
    // A text must be shorter than the free space; explicit lengths must fit.
    std::vector<unsigned char> big(b->m_nFree + 1, 'a');
    // One byte more than is free, given by explicit length: refused.
    EXPECT_EQ(b->UseBodyBuffer(big.data(), uint32_t(big.size())), 0);
    // Two zeros at the end turn the same array into a text of free - 1 characters, the longest one
    // accepted. It leaves a single free byte.
    big.back() = 0;
    big[big.size() - 2] = 0;
    EXPECT_EQ(b->UseBodyBuffer(big.data(), 0), 1);  // free - 1 characters
    EXPECT_EQ(b->m_nFree, 1u);
    EXPECT_EQ(b->UseBodyBuffer("z", 0), 0);
    // The last byte can be filled by explicit length but not by a text, because a text needs room
    // for its terminator as well.
    EXPECT_EQ(b->UseBodyBuffer("z", 1), 1);
    EXPECT_EQ(b->m_nFree, 0u);
    EXPECT_EQ(b->ReleaseNetBuffer3(), 1);
    EXPECT_EQ(b->m_pBase, nullptr);
    EXPECT_EQ(b->m_nCapacity, 0u);
}

// Replies handed to the receive callback the way the transport hands them:
// the result is the send's value once the blocks are taken.
struct Blocks {
    // The blocks fed, what FinishReply made of them, and the done flag of each block. Feeding
    // stops at the first block that sets the flag, so done can be shorter than blocks.
    std::vector<std::string> blocks;
    int sendValue;
    int32_t contentLength, headerSize;
    std::string body;
    std::vector<unsigned> done;
};

Blocks Feed(CHttpDiagAppLayer& c, const std::vector<std::string>& blocks)
{
    // The same client is fed one reply after another without going through a send, so the state of
    // the previous reply has to be cleared by hand.
    std::memset(c.m_szReplyHeader, 0, sizeof c.m_szReplyHeader);
    std::memset(c.m_ReplyBody, 0, sizeof c.m_ReplyBody);
    c.m_nContentLength = c.m_nHeaderSize = c.m_nReceivedOffset = 0;
    c.m_bReplyRefused = 0;
    // Makes the next block count as the start of a reply, where the status line and header are
    // looked for, and not as more body.
    c.m_bReplyContinuation = 0;
    Blocks r;
    r.blocks = blocks;
    for (const std::string& b : blocks) {
        unsigned done = 0;
        CHttpDiagAppLayer::ProcessData(reinterpret_cast<unsigned char*>(const_cast<char*>(b.data())),
                                       unsigned(b.size()), &done);
        r.done.push_back(done);
        if (done)
            break;
    }
    // The body is copied before FinishReply, while length and header size are read after it: a
    // reply cut short must end with both at 0. The check for a positive length keeps a negative
    // one from becoming a huge size.
    r.body = std::string(reinterpret_cast<char*>(c.m_ReplyBody), c.m_nContentLength > 0 ? c.m_nContentLength : 0);
    r.sendValue = c.FinishReply();
    r.contentLength = c.m_nContentLength;
    r.headerSize = c.m_nHeaderSize;
    return r;
}

TEST(DiagReply, BlocksAndHeaders)
{
    auto c = NewClient();
    // The header of this reply is 17 + 19 + 2 = 38 bytes and the body 5, so its send value is 43.
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const std::string body15k(15000, 'b');
    const std::string head15k = "HTTP/1.1 200 OK\r\ncontent-length: 15000\r\nflv: 4\r\n\r\n";
    // In the case of 15000 bytes the blocks bring the body to 1000, 8000 and 14999 bytes, none of
    // them enough. The last block adds the missing byte and some trailing text, and only it
    // reports done. A refused reply reports done at once, so nothing more of it is taken.
    const struct Case {
        const char* name;
        std::vector<std::string> blocks;
        int sendValue;  // -1: content length + header size
        int32_t contentLength, headerSize;
        std::vector<unsigned> done;
    } cases[] = {
        {"one block", {ok}, -1, 5, 38, {1}},
        {"404 stores nothing", {"HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nhello"}, 0, 0, 0, {1}},
        {"continue status is a reply", {"HTTP/1.0 100 Continue\r\n\r\n"}, -1, 0, 25, {1}},
        // Without its blank line the header is not taken, yet the length read
        // makes the send report success (the header parse then fails).
        {"no blank line", {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\nflv: 3\r\n"}, 12, 12, 0, {1}},
        {"no content length", {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nrest of block"}, -1, 0, 25, {1}},
        {"15000 in blocks",
         {head15k + body15k.substr(0, 1000), body15k.substr(1000, 7000), body15k.substr(8000, 6999),
          body15k.substr(14999) + "trailing"},
         -1, 15000, int32_t(head15k.size()), {0, 0, 0, 1}},
        {"body cut short", {head15k + body15k.substr(0, 1000), body15k.substr(1000, 100)}, 0, 0, 0, {0, 0}},
        {"body over 20000", {"HTTP/1.0 200 OK\r\nContent-Length: 20001\r\n\r\nx"}, 0, 0, 0, {1}},
        {"negative length", {"HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\nx"}, 0, 0, 0, {1}},
        {"header over 1000", {"HTTP/1.0 200 OK\r\nX: " + std::string(990, 'h') + "\r\n\r\n"}, 0, 0, 0, {1}},
        {"short status line", {"HTTP/1.0"}, 0, 0, 0, {1}},
    };
    // All cases go through one client, accepted and refused replies in turn, so a value surviving
    // from one reply would spoil the next case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Blocks r = Feed(*c, k.blocks);
        EXPECT_EQ(r.contentLength, k.contentLength);
        EXPECT_EQ(r.headerSize, k.headerSize);
        EXPECT_EQ(r.sendValue, k.sendValue < 0 ? k.contentLength + k.headerSize : k.sendValue);
        EXPECT_EQ(r.done, k.done);
    }
    EXPECT_EQ(Feed(*c, {ok}).body, "hello");
    EXPECT_EQ(std::string(c->m_szReplyHeader), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n");
    // Here the last block carries 7000 bytes of body and then more. Exactly 15000 bytes may be
    // stored, so the byte behind them must still be 0.
    const std::vector<std::string> split = {head15k + body15k.substr(0, 1000), body15k.substr(1000, 7000),
                                            body15k.substr(8000) + "trailing"};
    EXPECT_EQ(Feed(*c, split).body, body15k);
    EXPECT_EQ(c->m_ReplyBody[15000], 0);  // bytes past the length are not kept
}

TEST(DiagReply, SteeringValues)
{
    auto c = NewClient();
    // Names match in capitals and small letters, and values may be negative. The poll interval has
    // no fallback here: when it is absent the field stays 0.
    const struct {
        const char* header;
        int32_t changeFlag, flv, pollInterval;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nCHANGEFLAG: 7\r\n\r\n", 7, 0, 0},
        {"HTTP/1.0 200 OK\r\nchangeflag: -3\r\nFLV: 12\r\nPollInterval: 60\r\n\r\n", -3, 12, 60},
        {"HTTP/1.0 200 OK\r\npollinterval: 45\r\n\r\n", 0, 0, 45},
        // A name on the header's last bytes has no value to read.
        {"changeflag", 0, 0, 0},
    };
    for (const auto& k : cases) {
        // Cleared for each case so that a value read from the previous header cannot pass for one
        // found in this one.
        c->m_nReplyChangeFlag = c->m_nReplyFileListVersion = c->m_nHeaderPollInterval = 0;
        EXPECT_EQ(c->ParseHeader(k.header, uint16_t(std::strlen(k.header))), 1) << k.header;
        EXPECT_EQ(c->m_nReplyChangeFlag, k.changeFlag) << k.header;
        EXPECT_EQ(c->m_nReplyFileListVersion, k.flv) << k.header;
        EXPECT_EQ(c->m_nHeaderPollInterval, k.pollInterval) << k.header;
    }
    // The length argument decides, not the text: a header of length 0 is a failure even though the
    // text holds a complete one.
    EXPECT_EQ(c->ParseHeader("HTTP/1.0 200 OK\r\n\r\n", 0), 0);
}

class DiagCompress : public ::testing::Test {
protected:
    void SetUp() override { FreshBoard(); }
    void TearDown() override { nx_host_shutdown(); }
};

TEST_F(DiagCompress, LevelsAndBodies)
{
    // The long run of one letter compresses well, so both real levels must come out shorter than
    // the text.
    const std::string body = std::string(3000, 'a') + "<UploadDataset>\r\n</UploadDataset>";
    RunInKernel([&] {
        auto c = NewClient();
        CNetBuffer& b = c->m_NetBuffer;
        // Level 0 means no compression: the call returns 0 and the body stays as it was. At 1 and
        // 9 the body part itself is replaced, pointer and length then describing the zlib data,
        // which is why each round fills the buffer again.
        for (int level : {0, 1, 9}) {
            SCOPED_TRACE(level);
            c->UseHttpXmlCompressLevel(level);
            b.UseNetBuffer3();
            b.UseBodyBuffer();
            b.UseBodyBuffer(body.c_str(), 0);
            const int done = c->UseHttpXmlCompress(b);
            EXPECT_EQ(done, level ? 1 : 0);
            const std::string sent(reinterpret_cast<char*>(b.m_pBody), b.m_nBodyLength);
            EXPECT_EQ(level ? Inflate(b.m_pBody, b.m_nBodyLength) : sent, body);
            if (level) {
                EXPECT_LT(b.m_nBodyLength, body.size());
            }
        }
        // Noise grows under deflate: the header part still starts behind it.
        std::string noise(4000, '\0');
        // A fixed start value gives the same noise in each run. The product wraps at 32 bits, and
        // the top byte is taken because the low bits of such a generator repeat quickly.
        uint32_t x = 1;
        for (char& ch : noise)
            ch = char((x = x * 1103515245u + 12345u) >> 24);
        b.UseNetBuffer3();
        b.UseBodyBuffer();
        // The length is given explicitly because the noise may contain zero bytes, which would end
        // it as a text.
        b.UseBodyBuffer(noise.data(), uint32_t(noise.size()));
        ASSERT_EQ(c->UseHttpXmlCompress(b), 1);
        // zlib can only store such data and adds its own header, block headers and checksum. The
        // compressed body is thus longer than the input, and the header part must start behind the
        // new length, not the old one.
        EXPECT_GT(b.m_nBodyLength, noise.size());
        b.UseHttpBuffer();
        EXPECT_GT(b.m_pHeader, b.m_pBody + b.m_nBodyLength - 1);
        EXPECT_EQ(Inflate(b.m_pBody, b.m_nBodyLength), noise);
        // An empty body stays as it is.
        b.UseNetBuffer3();
        b.UseBodyBuffer();
        EXPECT_EQ(c->UseHttpXmlCompress(b), 0);
        // Values outside 0 to 9 are ignored. The -1 shows that they are not moved to the nearest
        // limit, which would have given 0.
        c->UseHttpXmlCompressLevel(10);
        EXPECT_EQ(c->m_nCompressionLevel, 9);
        c->UseHttpXmlCompressLevel(-1);
        EXPECT_EQ(c->m_nCompressionLevel, 9);
    });
}

// Fixture that calls the client's methods directly from a kernel thread. Neither Initialize nor
// Run of the client is used, so no client thread or timer interferes and a test decides when each
// request goes out.
class DiagExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_lookups.clear();
        m_Peer = ContentPeer();
    }
    void TearDown() override { nx_host_shutdown(); }

    void Run(const std::function<void(CHttpDiagAppLayer&)>& body)
    {
        nx_host_use_sim();
        RunInKernel(
            [&] {
                m_Peer.Listen();
                g_nDiagTransportAddress = 0;
                // The global mutex still holds the block of the previous kernel run, so it is
                // zeroed before it is created anew. The sends depend on it.
                std::memset(&http_mutex, 0, sizeof http_mutex);
                tx_mutex_create(&http_mutex, const_cast<CHAR*>("http mutex"), TX_NO_INHERIT);
                auto c = NewClient();
                // The IP instance and the packet pool are set by hand because Initialize is not
                // called here.
                c->m_pIp = &g_Enet.m_Ip;
                c->m_pPool = &g_Enet.m_MainPool;
                c->SetGUID("{D1A6-0001}");
                body(*c);
            },
            10, CreateContentStack);
    }

    std::vector<std::string> Actions() const
    {
        std::vector<std::string> out;
        for (const std::string& r : m_Peer.requests)
            out.push_back(ContentPeer::Header(r, "DiagAction"));
        return out;
    }

    ContentPeer m_Peer;
};

TEST_F(DiagExchange, AddressesOfUrls)
{
    const std::string longHost(80, 'h');
    const struct {
        std::string url;
        int ok;
        const char* host;
        const char* status;
    } cases[] = {
        {"http://diag.example/R7Service/Diag.qorx", 1, "diag.example", "Pending..."},
        {"http://10.0.0.90:80/x", 1, "10.0.0.90", "Pending..."},
        {"10.0.0.90", 1, "10.0.0.90", "Pending..."},
        {"http://unknown.example/x", 0, "", "DNS Error: name:!unknown.example!,stat:67"},
        {"http://10.0.0.300/x", 0, "10.0.0.300", "Addr Error: address:!10.0.0.300!"},
        {"http://" + longHost + "/x", 0, "", "Pending..."},  // no room in the Host field
        {"", 0, "", "Pending..."},
    };
    Run([&](CHttpDiagAppLayer& c) {
        for (const auto& k : cases) {
            SCOPED_TRACE(k.url);
            // A new client for each URL, because status text and flags would otherwise carry over
            // from the case before.
            std::unique_ptr<CHttpDiagAppLayer> fresh(new CHttpDiagAppLayer);
            fresh->SetServerURL(k.url.c_str());
            EXPECT_EQ(fresh->GetServerAddress(), k.ok);
            EXPECT_STREQ(fresh->m_szHostName, k.host);
            EXPECT_STREQ(fresh->m_szStatus, k.status);
            // An empty URL fails without the flag: having no address configured is not reported as
            // an address error.
            EXPECT_EQ(fresh->m_nStatusFlags & CHttpDiagAppLayer::kStatusAddress,
                      (k.ok || k.url.empty()) ? 0 : int(CHttpDiagAppLayer::kStatusAddress));
            if (k.ok) {
                EXPECT_EQ(fresh->m_nServerAddress, kContentServer);
            }
        }
        (void)c;
    });
    EXPECT_EQ(g_lookups["diag.example"], 1);
    // Uses count because indexing with [] would itself add the entry.
    EXPECT_EQ(g_lookups.count("10.0.0.90"), 0u);
}

TEST_F(DiagExchange, SendFormsAndRefusals)
{
    m_Peer.segment = 700;
    // The answer function returns whatever this holds at the time, so it must be set before each
    // send.
    std::string next;
    m_Peer.answer = [&](const std::string&) { return next; };
    std::vector<int> results;
    Run([&](CHttpDiagAppLayer& c) {
        c.SetServerURL("http://diag.example/svc");
        // The address has to be known first: HTTPClientSend is given only the request text, not
        // where it goes.
        ASSERT_EQ(c.DoAddressQuery(), 1);
        const char request[] = "POST http://diag.example/svc HTTP/1.0\r\nDiagAction: Poll\r\n\r\n";
        auto text = [&](const std::string& reply) {
            next = reply;
            results.push_back(c.HTTPClientSend(request, uint32_t(std::strlen(request))));
        };
        const std::string body(15000, 'q');
        text(ContentPeer::Ok(body, "changeflag: 3\r\n"));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(c.m_ReplyBody), 15000), body);
        text("HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno");
        text("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort");  // closed early
        text(ContentPeer::Ok(std::string(20001, 'x')));
        text("");  // closed without a reply
        // The buffer form passes header and body in order.
        CNetBuffer& b = c.m_NetBuffer;
        b.UseNetBuffer3();
        b.UseBodyBuffer();
        // The body is written before the header although it is sent after it, because the header
        // states the body's length. SetHeaderLength then tells the buffer how much of the header
        // part is used.
        b.UseBodyBuffer("<WriteCmdAck>\r\n</WriteCmdAck>", 0);
        b.UseHttpBuffer();
        const int n = std::snprintf(reinterpret_cast<char*>(b.m_pHeader), b.HeaderRoom(),
                                    "POST /x HTTP/1.0\r\nDiagAction: WriteCmdAck\r\nContent-Length: %u\r\n\r\n",
                                    unsigned(b.m_nBodyLength));
        b.SetHeaderLength(uint32_t(n));
        next = ContentPeer::Ok("");
        results.push_back(c.HTTPClientSend(b));
        // "http mutex" held elsewhere: nothing goes out.
        tx_mutex_get(&http_mutex, TX_NO_WAIT);
        SpawnThread([&] { results.push_back(c.HTTPClientSend(request, uint32_t(std::strlen(request)))); }, 9);
        // Long enough for the other thread to give up and store its 0. Releasing the mutex any
        // earlier could let the request go out after all.
        tx_thread_sleep(2000);
        tx_mutex_put(&http_mutex);
        b.ReleaseNetBuffer3();
    });
    const int ok = int(std::string("HTTP/1.0 200 OK\r\nContent-Length: 15000\r\nchangeflag: 3\r\n\r\n").size()) + 15000;
    const int okEmpty = int(ContentPeer::Ok("").size());
    // The text form returns header plus body, here 57 + 15000 = 15057, and 0 for each of the four
    // bad replies. The buffer form returns just 1, and the send without the mutex 0.
    const std::vector<int> expected = {ok, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(results, expected);
    (void)okEmpty;
    // Five text requests and one from the buffer. The seventh send never reached the service.
    ASSERT_EQ(m_Peer.requests.size(), 6u);
    EXPECT_EQ(ContentPeer::Body(m_Peer.requests[5]), "<WriteCmdAck>\r\n</WriteCmdAck>");
}

// The service of this test signs with the controller's own key; it answers
// SecurityInit with the key it is told to give (empty: security stays off).
TEST_F(DiagExchange, SecurityInitAndSessions)
{
    std::string serviceKey;
    // While set, the service answers everything with 500, so a step that still succeeds must have
    // sent nothing.
    bool fail = false;
    m_Peer.answer = [&](const std::string& request) {
        if (fail)
            return std::string("HTTP/1.0 500 Error\r\n\r\n");
        if (ContentPeer::Header(request, "DiagAction") == "SecurityInit")
            return ContentPeer::Ok(serviceKey);
        return ContentPeer::Ok("");
    };
    std::string deviceKey;
    std::vector<int> results;
    Run([&](CHttpDiagAppLayer& c) {
        c.SetServerURL("http://diag.example/svc");
        ASSERT_EQ(c.DoAddressQuery(), 1);
        // Security off: no session, no signature, no restart on failures.
        results.push_back(c.SecurityInit());
        EXPECT_EQ(c.m_bSecurityOn, 0);
        // With security off, starting a session counts as success without a request, and asking
        // for a restart has no effect. Callers can thus go through the same steps in both modes.
        results.push_back(c.StartSession());  // nothing to send
        c.EnableRestartSession();
        EXPECT_EQ(c.m_bSessionRestartPending, 0);
        // Security on with the service key.
        CRSASecurity device;
        device.DefinePrivateKey();
        char text[300] = {};
        int length = 0;
        device.GetPrivateKey(text, &length);
        // The copy in serviceKey changes what the service answers from the next SecurityInit on.
        // The one in deviceKey is for checking the requests after the run.
        deviceKey = serviceKey = text;
        results.push_back(c.SecurityInit());
        EXPECT_EQ(c.m_bSecurityOn, 1);
        // Switching security on leaves a restart pending, since no session exists yet. The
        // StartSession that follows clears it.
        EXPECT_EQ(c.m_bSessionRestartPending, 1);
        results.push_back(c.StartSession());
        EXPECT_EQ(c.m_bSessionRestartPending, 0);
        results.push_back(c.SecuritySteps());  // signs, sends nothing
        fail = true;
        results.push_back(c.SecuritySteps());  // no restart pending: only signs
        // Now a session start is due, and the service refuses it. SecuritySteps returns 0 and the
        // restart stays pending, so the next call tries again and succeeds once the service
        // answers.
        c.EnableRestartSession();
        results.push_back(c.SecuritySteps());  // the session fails
        EXPECT_EQ(c.m_bSessionRestartPending, 1);
        EXPECT_STREQ(c.m_szSessionToken, R7_DEFAULT_SESSION_TOKEN);
        fail = false;
        results.push_back(c.SecuritySteps());
        EXPECT_EQ(c.m_bSessionRestartPending, 0);
    });
    // The single 0 is the refused session start. The two calls of SecuritySteps before it return
    // 1, the second of them although the service was already failing.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 1}));
    const std::vector<std::string> actions = Actions();
    // Five requests for eight calls: the StartSession without security and the two steps that only
    // signed are missing, while the refused session start is included.
    EXPECT_EQ(actions, (std::vector<std::string>{"SecurityInit", "SecurityInit", "StartSession", "StartSession",
                                                 "StartSession"}));
    // SecurityInit: the device key as body, no session lines.
    const std::string& init = m_Peer.requests[0];
    EXPECT_EQ(init.substr(0, init.find("\r\n")), "POST http://diag.example/svc HTTP/1.0");
    // This request went out before the test read the key, so the key text must be the same for the
    // client's own security object and for the test's.
    EXPECT_EQ(ContentPeer::Body(init), deviceKey);
    EXPECT_EQ(ContentPeer::Header(init, "DataCollectorName"), "DRAVSession");
    EXPECT_EQ(ContentPeer::Header(init, "DataCollectorId"), "{D1A6-0001}");
    EXPECT_EQ(ContentPeer::Header(init, "ClientType"), "2");
    EXPECT_EQ(ContentPeer::Header(init, "Host"), "diag.example");
    EXPECT_EQ(ContentPeer::Header(init, "SessionName"), "");
    EXPECT_EQ(ContentPeer::Header(init, "CallAuthorization"), "");
    // Every session start is signed with the default token, verifiably.
    CRSASecurity check;
    check.DefinePrivateKey();
    check.DefinePublicKey(deviceKey.c_str());
    // The first two requests are SecurityInit, which is not signed. The other three include the
    // refused session start, whose signature must be just as valid.
    for (size_t i = 2; i < m_Peer.requests.size(); ++i) {
        const std::string& r = m_Peer.requests[i];
        EXPECT_EQ(ContentPeer::Header(r, "SessionName"), "DRAVSession");
        EXPECT_EQ(ContentPeer::Header(r, "CallAuthorization"), R7_DEFAULT_SESSION_TOKEN);
        EXPECT_EQ(check.ConfirmSignature(R7_DEFAULT_SESSION_TOKEN, ContentPeer::Header(r, "Signature").c_str()), 1);
        EXPECT_EQ(ContentPeer::Header(r, "Content-Length"), "0");
    }
}

}  // namespace
