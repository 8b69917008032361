// The content service's HTTP exchange in virtual time against a scripted
// service of the in-process network: URLs and name look-ups, the request
// envelopes, answers in segments, refusals and lengths, and the signed
// session with its restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mon_calls.h"
#include "services/CRSASecurity.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerHttpLayer.h"
#include "system/Base64.h"
#include "system/ServiceHosts.h"
#include "tests/services/ContentPeer.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// Drives the player's HTTP layer through whole exchanges and checks both ends: the status and body
// its caller gets, and the raw requests the scripted peer recorded. A fixture test sets the peer's
// answer function, then gives Run a body that makes the exchanges on a fresh layer inside the
// kernel; the recorded requests can still be read after Run returns. Look-up counts and the
// player's change flags are globals that outlive a layer, so they are reset between uses. In the
// signed session each step depends on the state the one before it left behind.
const char kPlayer[] = "{0A1B2C3D-0000-1111-2222-333344445555}";

// An authorization value as the service hands them out: base64 of 20 bytes.
std::string Token(int n)
{
    unsigned char bytes[20];
    // The bytes follow from n, so equal numbers give equal tokens and a test can rebuild an
    // expected one: Token(1) encodes bytes 31 to 50, Token(2) bytes 62 to 81.
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<unsigned char>(n * 31 + i);
    // 20 bytes become 28 base64 characters, so the zeroed buffer ends the string in any case.
    char text[40] = {};
    encode_base64(bytes, text, 20);
    return text;
}

// What the caller of one exchange sees. The body is compared only for success and for refusals;
// after a transport failure or an answer that is too long the tests look at the status alone.
struct Outcome {
    int32_t status;
    std::string body;
};

// Makes one exchange with the fixed player id and copies the answer out of the buffer. The default
// capacity is roomy; a smaller one is passed to test the limit.
Outcome Exchange(CZ9PlayerHttpLayer& layer, const char* url, unsigned char action, unsigned long capacity = 300000,
                 const char* body = "", const Custom_Header* headers = nullptr)
{
    // One byte more than the layer is told about, so a body that fills the capacity still has a
    // zero byte behind it.
    std::vector<unsigned char> reply(capacity + 1);
    // Goes in as the room available and comes back as the length of the answer.
    unsigned long length = capacity;
    char text[400] = {};
    // Request bodies are cut at 399 characters, and the length passed on is that of the cut text.
    snprintf(text, sizeof text, "%s", body);
    const int32_t status = layer.HttpGetStart(url, action, kPlayer, text, strlen(text), reply.data(), &length, 6000,
                                              headers);
    // The smaller of the two lengths is used, so a reported length above the capacity cannot make
    // the string read past the buffer.
    return {status, std::string(reinterpret_cast<char*>(reply.data()), std::min<unsigned long>(length, capacity))};
}

class ContentExchange : public ::testing::Test {
protected:
    // Also called by hand for each row of the table tests. It replaces the peer, which drops its
    // recorded requests, its segment size and its answer function, so those have to be set after
    // this call.
    void SetUp() override
    {
        FreshBoard();
        g_lookups.clear();
        m_Peer = ContentPeer();
    }
    void TearDown() override { nx_host_shutdown(); }

    // Runs body with a fresh, initialised exchange.
    void Run(const std::function<void(CZ9PlayerHttpLayer&)>& body)
    {
        nx_host_use_sim();
        RunInKernel(
            [&] {
                // The peer listens before the body runs; an exchange with an address where nobody
                // listens ends in a transport status.
                m_Peer.Listen();
                // The layer is destroyed when this lambda returns, still inside the kernel.
                // Whatever a test checks after Run has to be copied out within the body.
                std::unique_ptr<CZ9PlayerHttpLayer> layer(new CZ9PlayerHttpLayer);
                layer->Initialize();
                body(*layer);
            },
            10, CreateContentStack);
    }

    ContentPeer m_Peer;
};

TEST(ContentUrl, HostAndPath)
{
    // GetHost puts the host in m_szHost and leaves the path in the buffer it was given. A port
    // stays part of the host, a URL without a path leaves an empty string, and an unrecognised
    // scheme is split at its first slash like any other text.
    struct Case {
        const char* url;
        const char* host;
        const char* path;
    } const cases[] = {
        {"http://content.example/path/x", "content.example", "/path/x"},
        {"HTTP://content.example/path/x", "content.example", "/path/x"},
        // Only the two spellings are a scheme.
        {"Http://content.example/p", "Http:", "//content.example/p"},
        {"content.example:8080/svc", "content.example:8080", "/svc"},
        {"http://content.example", "content.example", ""},
    };
    std::unique_ptr<CZ9PlayerHttpLayer> layer(new CZ9PlayerHttpLayer);
    for (const Case& c : cases) {
        // GetHost changes its argument, so it gets a writable copy and not the literal.
        char work[250];
        snprintf(work, sizeof work, "%s", c.url);
        layer->GetHost(work);
        EXPECT_STREQ(layer->m_szHost, c.host) << c.url;
        EXPECT_STREQ(work, c.path) << c.url;
    }
}

TEST_F(ContentExchange, RequestEnvelopesAndAnswerHeaders)
{
    // Only the schedule answer carries flags and a hash, so the later exchanges show what happens
    // when those headers are absent.
    m_Peer.answer = [](const std::string& request) {
        if (ContentPeer::Header(request, "Action") == "GetSchedule")
            return ContentPeer::Ok("<Schedule/>", "scf: 7\r\npcf: 3\r\nacf: 9\r\nch: abcdefghijklmnopqrstuvwx\r\n");
        return ContentPeer::Ok("");
    };
    std::string ip;
    Run([&](CZ9PlayerHttpLayer& layer) {
        // The address is read inside the kernel and kept for the comparisons after Run. The null
        // check is needed because a std::string cannot be built from a null pointer.
        ip = mon_getenv("IPADD") ? mon_getenv("IPADD") : "";
        const Outcome got = Exchange(layer, "http://content.example/svc/x.asmx", ORVN_GET_SCHEDULE, 300000, "hello");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.body, "<Schedule/>");
        EXPECT_EQ(layer.m_nScheduleChangeFlag, 7u);
        EXPECT_EQ(layer.m_nPropertiesChangeFlag, 3u);
        EXPECT_EQ(layer.m_nAlertChangeFlag, 9u);
        char hash[30];
        EXPECT_EQ(layer.GetHashString(hash), 0);
        EXPECT_STREQ(hash, "abcdefghijklmnopqrstuvwx");
        // A player message: the extra headers before the length.
        Custom_Header id = {"ID", "42", nullptr}, kind = {"KIND", "5", &id};
        // The headers are a linked list sent from its head: kind points to id, so KIND comes
        // before ID in the request.
        EXPECT_EQ(Exchange(layer, "http://content.example/poll", ORVN_CONFIRM, 300000, "", &kind).status, 0);
        EXPECT_EQ(layer.GetHashString(hash), -5);  // the answer had no "ch"
        // Flags kept from the earlier answer go out with the poll.
        CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
        // The poll takes these values from the global player and not from the layer under test,
        // which read 7 and 3 from the first answer.
        player.m_nScheduleChangeFlag = 11;
        player.m_nPropertiesChangeFlag = 12;
        EXPECT_EQ(Exchange(layer, "http://content.example/poll", ORVN_POLL).status, 0);
        // The player outlives this test, so flags left set would show up in later polls.
        player.m_nScheduleChangeFlag = 0;
        player.m_nPropertiesChangeFlag = 0;
        // Without security the alert request is not sent at all.
        EXPECT_EQ(Exchange(layer, "http://content.example/svc", ORVN_GET_ALERT_SCHEDULE).status, ORVN_NOTHING_TAKEN);
    });
    // Four exchanges but three requests, as the alert request never left. The assertion also
    // guards the indexing below.
    ASSERT_EQ(m_Peer.requests.size(), 3u);
    EXPECT_EQ(m_Peer.requests[0], "POST /svc/x.asmx HTTP/1.0\r\nPlayerId: " + std::string(kPlayer) +
                                      "\r\nName: KT4806215-2.04.1b2\r\nPrivateIP: " + ip +
                                      "\r\nHost: content.example\r\nAction: GetSchedule\r\nContent-Length: 5\r\n\r\n"
                                      "hello");
    EXPECT_EQ(m_Peer.requests[1], "POST /poll HTTP/1.0\r\nPlayerId: " + std::string(kPlayer) +
                                      "\r\nName: KT4806215-2.04.1b2\r\nPrivateIP: " + ip +
                                      "\r\nHost: content.example\r\nAction: CONFIRM\r\nKIND: 5\r\nID: 42\r\n"
                                      "Content-Length: 0\r\n\r\n");
    // A poll has a shorter envelope: pid in place of PlayerId, no Name and no Action, and the
    // three change flags.
    EXPECT_EQ(m_Peer.requests[2], "POST /poll HTTP/1.0\r\npid: " + std::string(kPlayer) + "\r\nPrivateIP: " + ip +
                                      "\r\nacf: 0\r\nscf: 11\r\npcf: 12\r\nHost: content.example\r\n"
                                      "Content-Length: 0\r\n\r\n");
}

TEST_F(ContentExchange, AnswersInSegmentsRefusalsAndLengths)
{
    const std::string big(5000, 'x');
    struct Case {
        const char* what;
        std::string reply;
        // The size the peer cuts its answer into: at 100, a body of 5000 bytes needs at least 50
        // pieces, and at 7 even single header lines are split.
        size_t segment;
        unsigned long capacity;
        int32_t status;     // 1: any positive transport status
        std::string body;
    } const cases[] = {
        {"status 500", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 1400, 300000, ORVN_REFUSED,
         "HTTP/1.0 500 Internal Server Error"},
        {"many segments", ContentPeer::Ok(big), 100, 300000, 0, big},
        {"header in pieces", ContentPeer::Ok("abc", "X-Pad: " + std::string(300, 'p') + "\r\n"), 7, 300000, 0, "abc"},
        {"exactly the capacity", ContentPeer::Ok(std::string(2000, 'y')), 1400, 2000, 0, std::string(2000, 'y')},
        {"one byte over", ContentPeer::Ok(std::string(2001, 'y')), 1400, 2000, ORVN_TOO_LONG, ""},
        {"no length", "HTTP/1.0 200 OK\r\n\r\n", 1400, 300000, 0, ""},
        {"cut body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'z'), 1400, 300000, 1, ""},
        {"silence", "", 1400, 300000, 1, ""},
        {"garbage", "\x01\x02 not http at all\r\n\r\n", 1400, 300000, ORVN_REFUSED, "\x01\x02 not http at all"},
    };
    for (const Case& c : cases) {
        // Each row needs its own kernel and peer. The framework calls SetUp and TearDown around
        // the whole test as well, so both must stand being run twice in a row.
        SetUp();
        m_Peer.segment = c.segment;
        m_Peer.answer = [&](const std::string&) { return c.reply; };
        Outcome got;
        Run([&](CZ9PlayerHttpLayer& layer) {
            got = Exchange(layer, "http://content.example/svc", ORVN_GET_SCHEDULE, c.capacity);
        });
        if (c.status == 1)
            EXPECT_GT(got.status, 0) << c.what;
        else
            EXPECT_EQ(got.status, c.status) << c.what;
        // For a refusal the expected body is the first line of the answer without its line end,
        // also when that line is not HTTP.
        if (c.status <= 0 && c.status != ORVN_TOO_LONG) {
            EXPECT_EQ(got.body, c.body) << c.what;
        }
        TearDown();
    }
}

TEST_F(ContentExchange, NameLookupsAndTheirCache)
{
    m_Peer.answer = [](const std::string&) { return ContentPeer::Ok(""); };
    Run([&](CZ9PlayerHttpLayer& layer) {
        struct Step {
            const char* url;
            int32_t status;
            int a, b, c;  // look-ups so far
        } const steps[] = {
            {"http://10.0.0.90/x", 0, 0, 0, 0},  // numeric: no look-up, not cached
            {"http://a.example/x", 0, 1, 0, 0},
            {"http://a.example/x", 0, 1, 0, 0},
            {"http://b.example/x", 0, 1, 1, 0},
            {"http://b.example/x", 0, 1, 1, 0},
            // Both entries are taken: a third name is asked every time.
            {"http://c.example/x", 0, 1, 1, 1},
            {"http://c.example/x", 0, 1, 1, 2},
            {"http://a.example/x", 0, 1, 1, 2},
            {"http://unknown.example/x", ORVN_NO_ADDRESS, 1, 1, 2},
        };
        // All steps share one layer, so the cache filled by one step serves the next, and the
        // counts are running totals.
        for (const Step& s : steps) {
            EXPECT_EQ(Exchange(layer, s.url, ORVN_GET_SCHEDULE).status, s.status) << s.url;
            // Indexing the map creates a zero entry for a name not yet asked, which is what the
            // early steps compare with.
            EXPECT_EQ(g_lookups["a.example"], s.a) << s.url;
            EXPECT_EQ(g_lookups["b.example"], s.b) << s.url;
            EXPECT_EQ(g_lookups["c.example"], s.c) << s.url;
        }
        EXPECT_EQ(layer.CheckDNSCache("10.0.0.90"), 0u);
        // A transport failure (nobody listens there) asks the name again
        // at the next exchange.
        const int32_t failed = Exchange(layer, "http://10.0.0.91/x", ORVN_GET_SCHEDULE).status;
        EXPECT_GT(failed, 1000);
        EXPECT_EQ(Exchange(layer, "http://a.example/x", ORVN_GET_SCHEDULE).status, 0);
        // The count goes from 1 to 2 although the name was cached, because the failure at another
        // address came in between.
        EXPECT_EQ(g_lookups["a.example"], 2);
        // So does the time-to-live's refresh.
        layer.m_bLookupRequired = 1;
        EXPECT_EQ(Exchange(layer, "http://a.example/x", ORVN_GET_SCHEDULE).status, 0);
        EXPECT_EQ(g_lookups["a.example"], 3);
    });
    // Eight of the nine steps reach the peer, then the two repeats of a.example. The unknown name
    // and the address without a listener add nothing.
    EXPECT_EQ(m_Peer.requests.size(), 10u);
}

// The service of these tests signs with the controller's own key: the
// controller checks the service's signatures against the key it was given.
TEST_F(ContentExchange, SignedSessionRefusalsAndRestarts)
{
    // Filled inside Run before the first exchange. The answer function holds these by reference
    // and divides by the number of tokens, so the list must not be empty when a signed request
    // arrives.
    std::string keyXml;
    std::vector<std::string> tokens, signatures;
    enum Mode { kGood, kBadSignature, kUnsigned } mode = kGood;
    size_t issued = 0;
    m_Peer.answer = [&](const std::string& request) {
        const std::string action = ContentPeer::Header(request, "Action");
        if (action == "SecurityInit")
            return ContentPeer::Ok(keyXml);
        if (ContentPeer::Header(request, "CallAuthorization").empty())
            return ContentPeer::Ok("");
        // Only requests that carry an authorization advance the count, so the four tokens are
        // handed out in turn: the fifth signed request gets the first token again.
        const size_t n = issued++ % tokens.size();
        std::string extra = "CallAuthorization: " + tokens[n] + "\r\n";
        if (mode == kGood)
            extra += "Signature: " + signatures[n] + "\r\n";
        else if (mode == kBadSignature)
            extra += "Signature: " + signatures[(n + 1) % tokens.size()] + "\r\n";
        return ContentPeer::Ok("", extra);
    };
    std::vector<int32_t> statuses;
    int verified = 0, signedRequests = 0;
    Run([&](CZ9PlayerHttpLayer& layer) {
        CRSASecurity device;
        device.DefinePrivateKey();
        char text[300] = {};
        int length = 0;
        // This text is both the key the service answers with and the one the checking object loads
        // below.
        device.GetPrivateKey(text, &length);
        keyXml = text;
        for (int i = 1; i <= 4; ++i) {
            tokens.push_back(Token(i));
            char signature[CRSASecurity::kTextMax + 1] = {};
            device.ComputeSignature(tokens.back().c_str(), signature);
            signatures.push_back(signature);
        }
        const char* url = "http://content.example/svc";
        // Statuses are collected in order, so the step numbers beside the calls are the indexes
        // into the expected list.
        auto step = [&](unsigned char action) { statuses.push_back(Exchange(layer, url, action).status); };
        step(ORVN_GET_SCHEDULE);   // 0: unsigned before security
        step(ORVN_SECURITY_INIT);  // 1: 0, a session is now pending
        step(ORVN_GET_SCHEDULE);   // 2: -14, not sent
        step(ORVN_START_SESSION);  // 3: 0, signed with the default token
        EXPECT_STREQ(layer.m_szCallAuthorization, tokens[0].c_str());
        step(ORVN_GET_SCHEDULE);   // 4: 0, signed with the issued token
        mode = kBadSignature;
        step(ORVN_GET_SCHEDULE);   // 5: -8
        // A refused signature puts the default token back, and requests are held until a new
        // session starts.
        EXPECT_STREQ(layer.m_szCallAuthorization, R7_DEFAULT_SESSION_TOKEN);
        step(ORVN_GET_FILE_CHUNK); // 6: -14
        step(ORVN_START_SESSION);  // 7: -8 (badly signed session answer)
        mode = kGood;
        step(ORVN_START_SESSION);  // 8: 0
        mode = kUnsigned;
        step(ORVN_GET_SCHEDULE);   // 9: -8, an unsigned authorization is not taken
        step(ORVN_GET_SCHEDULE);   // 10: -14
        mode = kGood;
        step(ORVN_START_SESSION);  // 11: 0
        step(ORVN_GET_ALERT_SCHEDULE);  // 12: 0, signed alert request
        step(ORVN_START_SESSION);  // 13: -2, no restart pending
        // The service's view: every signed request verifies against the
        // controller's key.
        CRSASecurity check;
        check.DefinePrivateKey();
        check.DefinePublicKey(keyXml.c_str());
        for (const std::string& r : m_Peer.requests) {
            const std::string authorization = ContentPeer::Header(r, "CallAuthorization");
            if (authorization.empty())
                continue;
            ++signedRequests;
            // Adds the result of each check, so the total matches the number of signed requests
            // only if every check returns 1.
            verified += check.ConfirmSignature(authorization.c_str(), ContentPeer::Header(r, "Signature").c_str());
        }
    });
    const std::vector<int32_t> expected = {0, 0, -14, 0, 0, -8, -14, -8, 0, -8, -14, 0, 0, -2};
    EXPECT_EQ(statuses, expected);
    // Of fourteen steps, four send nothing (2, 6, 10 and 13) and two go out unsigned (0 and 1),
    // which leaves eight.
    EXPECT_EQ(signedRequests, 8);
    EXPECT_EQ(verified, signedRequests);
    ASSERT_EQ(m_Peer.actions["StartSession"], 4);
    // The first session starts from the default token; the request after it
    // carries what the session's answer issued.
    EXPECT_EQ(ContentPeer::Header(m_Peer.requests[2], "CallAuthorization"), R7_DEFAULT_SESSION_TOKEN);
    EXPECT_EQ(ContentPeer::Header(m_Peer.requests[3], "CallAuthorization"), Token(1));
    EXPECT_EQ(ContentPeer::Header(m_Peer.requests[3], "SessionName"), "Kavecast Session");
    // The last request is the alert request of step 12, since step 13 sent nothing.
    EXPECT_EQ(ContentPeer::Header(m_Peer.requests.back(), "acf"), "0");
    // Exchange passed an empty body here, so the key text in this request was put in by the layer
    // itself.
    EXPECT_EQ(ContentPeer::Body(m_Peer.requests[1]), keyXml);
}

TEST_F(ContentExchange, SecurityInitAnswers)
{
    // The registration code is kept whatever the status. Only the exact "NO" means not registered;
    // a lower-case "no" goes on to the key, and fails there because the body is empty.
    struct Case {
        const char* what;
        std::string reply;
        int32_t status;
        const char* code;
    } const cases[] = {
        {"unpaired, code cut to 19", ContentPeer::Ok("", "registered: NO\r\nregid: 0123456789ABCDEFGHIJKL\r\n"),
         ORVN_NOT_REGISTERED, "0123456789ABCDEFGHI"},
        {"paired is not NO", ContentPeer::Ok("", "registered: no\r\nregid: R1\r\n"), ORVN_NO_SERVICE_KEY, "R1"},
        {"no key", ContentPeer::Ok(""), ORVN_NO_SERVICE_KEY, ""},
        {"not a key", ContentPeer::Ok("<RSAKeyValue></RSAKeyValue>"), ORVN_NO_SERVICE_KEY, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        m_Peer.answer = [&](const std::string&) { return c.reply; };
        Outcome got;
        // Holds 19 characters and the terminator, which is where the 22-character code of the
        // first row is cut.
        char code[20] = {};
        // Starts at 1, so the 0 expected below can only have come from the layer.
        uint8_t security = 1;
        Run([&](CZ9PlayerHttpLayer& layer) {
            got = Exchange(layer, "http://content.example/svc", ORVN_SECURITY_INIT);
            layer.GetRegistrationCode(code);
            security = layer.m_bSecurityOn;
        });
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_STREQ(code, c.code) << c.what;
        EXPECT_EQ(security, 0) << c.what;
        TearDown();
    }
}

}  // namespace
