// The small HTTP client and dynamic DNS in virtual time, against scripted
// web servers of the in-process network, with "IP_LOG.dat" in the boot
// monitor's flash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/CR7Enet.h"
#include "comm/HttpReply.h"
#include "peripherals/CPeripheral.h"
#include "system/Base64.h"
#include "system/CLogManager.h"
#include "system/ServiceHosts.h"
#include "tests/comm/PythonServer.h"
#include "tests/comm/TestHosts.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const ULONG kUpdateServer = NX_HOST_IP(10, 0, 0, 80);
const ULONG kCheckServer = NX_HOST_IP(10, 0, 0, 81);
// Where the look-ups send the two service hosts.
ULONG g_updateServer = kUpdateServer;
ULONG g_checkServer = kCheckServer;

// A web server: records each request and answers it with its reply, then
// closes the connection.
struct WebScript {
    std::string reply;
    std::vector<std::string> requests;
};
// Entry 0 plays the update service and entry 1 the address check; the order matches the peers that
// Run sets up.
WebScript g_web[2];

// Each call of this receive callback stores one entry, so the counts and texts in the tests expect
// a request, headers and body together, to arrive in one piece.
void Answer(NX_SIM_PEER* peer, const UCHAR* data, ULONG length, VOID* arg)
{
    WebScript& w = *static_cast<WebScript*>(arg);
    w.requests.emplace_back(reinterpret_cast<const char*>(data), length);
    // With an empty reply the request is still recorded, but the client gets no answer.
    if (!w.reply.empty())
        nx_sim_tcp_send(peer, w.reply.data(), static_cast<ULONG>(w.reply.size()));
}

// The header block has no Content-Length, so the client cannot learn the length of the body from
// the server.
std::string Ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// Packets of 1540 payload bytes are cut from this memory, so it holds at most 25 of them (40000 /
// 1540), fewer once their headers are counted.
UCHAR g_poolMemory[40000];
UCHAR g_ipStack[2048];
UCHAR g_arp[1024];

// Name look-ups of the tests: the two service hosts.
bool LookUp(const char* name, unsigned long* address)
{
    // For any other name the function returns false and leaves *address untouched.
    if (strcmp(name, R7_DYNDNS_UPDATE_HOST) == 0)
        *address = g_updateServer;
    else if (strcmp(name, R7_IP_CHECK_HOST) == 0)
        *address = g_checkServer;
    else
        return false;
    return true;
}
// The call runs in the initialiser of a namespace-scope constant, so no test has to register the
// names itself; the constant exists only to carry that call.
const bool g_hostsAdded = AddTestHosts(LookUp);

class DynDns : public ::testing::Test {
protected:
    // The table tests call SetUp and TearDown again for each row, inside the pair that the test
    // framework runs. Both must therefore stand being called twice in a row.
    void SetUp() override
    {
        g_web[0] = WebScript();
        g_web[1] = WebScript();
        FreshBoard();
        // g_Enet is global and outlives a test. A control block that still holds a client is
        // refused by the create call with NX_PTR_ERROR, so each test has to start from a zeroed
        // one.
        memset(&g_Enet.m_DynDnsClient, 0, sizeof g_Enet.m_DynDnsClient);
        strcpy(g_Enet.m_szDynDnsHost, "sign.example.org");
        strcpy(g_Enet.m_szDynDnsUser, "user");
        strcpy(g_Enet.m_szDynDnsPassword, "pass");
        g_Enet.m_bRouterCheck = 0;
    }
    void TearDown() override { nx_host_shutdown(); }

    void Run(void (*body)())
    {
        nx_host_use_sim();
        // The body is kept in a static so that the lambda below can reach it without a capture. It
        // is assigned on its own line because an initialiser would run on the first call only, and
        // later calls would repeat the first body.
        static void (*s_body)();
        s_body = body;
        RunInKernel(
            [] {
                // Both servers must listen before the body runs, since the code under test
                // connects to port 80 at once.
                nx_sim_set_receive(nx_sim_tcp_server(kUpdateServer, 80, 1460), Answer, &g_web[0]);
                nx_sim_set_receive(nx_sim_tcp_server(kCheckServer, 80, 1460), Answer, &g_web[1]);
                s_body();
                // This runs even when an ASSERT in the body fails, because such an ASSERT returns
                // from the body only. The sleep then gives the closing connection 20 ticks to hand
                // its packets back before they are counted.
                http_client_close(&g_Enet.m_DynDnsClient, 10);
                tx_thread_sleep(20);
                // A leak check for each test that uses Run: a packet that the client or the body
                // took and did not release leaves fewer available than the total.
                EXPECT_EQ(g_Enet.m_MainPool.nx_packet_pool_total, g_Enet.m_MainPool.nx_packet_pool_available);
            },
            10, CreateStack);
    }
    // The interface's pool and IP instance with TCP and ICMP.
    static void CreateStack()
    {
        // The order matters: the IP instance draws on the packet pool, and ARP, TCP and ICMP are
        // enabled on an instance that already exists.
        ASSERT_EQ(0u, nx_packet_pool_create(&g_Enet.m_MainPool, "NetX Main Packet Pool", 1540, g_poolMemory,
                                            sizeof g_poolMemory));
        ASSERT_EQ(0u, nx_ip_create(&g_Enet.m_Ip, "NetX IP Instance 0", kControllerIp, NX_HOST_IP(255, 255, 0, 0),
                                   &g_Enet.m_MainPool, net_test_driver, g_ipStack, sizeof g_ipStack, 5));
        nx_arp_enable(&g_Enet.m_Ip, g_arp, sizeof g_arp);
        nx_tcp_enable(&g_Enet.m_Ip);
        nx_icmp_enable(&g_Enet.m_Ip);
    }
};

// Seconds of the board's local time, the same clock that stamps the lines of the log, so tests can
// compare the two directly.
long Now() { return static_cast<long>(g_Peripheral.m_Clock.GetLocalTime(false)); }

std::string IpLog()
{
    std::string data;
    if (!FlashFile("IP_LOG.dat", &data))
        return "<none>";
    EXPECT_EQ(20000u, data.size());
    return data.substr(0, data.find('\xFF'));
}

void WriteIpLog(const std::string& lines)
{
    // The lines may take up at most 20000 bytes; with more, the unsigned subtraction wraps round
    // and the string constructor throws.
    std::string data = lines + std::string(20000 - lines.size(), '\xFF');
    FlashWrite("IP_LOG.dat", data, "i");
}

std::string Line(const char* address, long t) { return std::string(address) + "&" + std::to_string(t) + "\n\r"; }

// ---- HTTP client --------------------------------------------------------------

TEST_F(DynDns, RequestsCarryTheirLinesAndCredentials)
{
    g_web[0].reply = Ok("good 1.2.3.4");
    Run([] {
        NX_HTTP_CLIENT& c = g_Enet.m_DynDnsClient;
        ASSERT_EQ(0u, _nxe_http_client_create(&c, const_cast<CHAR*>("R7 DNS Update Client"), &g_Enet.m_Ip,
                                              &g_Enet.m_MainPool, 570));
        EXPECT_EQ(NX_PTR_ERROR, _nxe_http_client_create(&c, const_cast<CHAR*>("again"), &g_Enet.m_Ip,
                                                        &g_Enet.m_MainPool, 570));
        char text[6] = {0};
        // A GET of a resource without "/", with credentials.
        ASSERT_EQ(0u, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("nic/x?a=1"), nullptr, 0,
                                                     const_cast<CHAR*>("user"), const_cast<CHAR*>("pass"), 400, text));
        EXPECT_STREQ("good ", text);
        // The start call returns once the beginning of the body is known, and the reply counts as
        // unread until its packets are fetched or the client is closed. That is why a close stands
        // between the requests below.
        EXPECT_EQ(NX_HTTP_STATE_READING, c.state);
        // A second request must wait for the reads to end.
        EXPECT_EQ(NX_HTTP_NOT_READY, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/"), nullptr,
                                                                    0, nullptr, nullptr, 400, text));
        http_client_close(&c, 100);
        // A POST with a body, without credentials (one of them missing).
        CHAR body[] = "abc";
        ASSERT_EQ(0u, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/post"), body, 3,
                                                     const_cast<CHAR*>("user"), nullptr, 400, text));
        http_client_close(&c, 100);
        // A body of length 0 is a GET.
        ASSERT_EQ(0u, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("http://a.example/"), body,
                                                     0, nullptr, nullptr, 400, text));
        http_client_close(&c, 100);
    });
    ASSERT_EQ(3u, g_web[0].requests.size());
    // The whole text is compared, including the space before the first line end. The Basic value
    // is the base64 form of "user:pass".
    EXPECT_EQ("GET /nic/x?a=1 HTTP/1.0 \r\n"
              "Host: " R7_DYNDNS_UPDATE_HOST "\r\n"
              "Authorization: Basic dXNlcjpwYXNz\r\n"
              "User-Agent: R7 Firmware/3.11 Quorvane INC\r\n"
              "\r\n",
              g_web[0].requests[0]);
    EXPECT_EQ("POST /post HTTP/1.0 \r\n"
              "Host: " R7_DYNDNS_UPDATE_HOST "\r\n"
              "User-Agent: R7 Firmware/3.11 Quorvane INC\r\n"
              "Content-Length: 3\r\n"
              "\r\n"
              "abc",
              g_web[0].requests[1]);
    // The resource does not begin with "/", so the client puts one in front, even before a full
    // URL.
    EXPECT_EQ(0u, g_web[0].requests[2].find("GET /http://a.example/ HTTP/1.0 \r\n"));
    EXPECT_EQ(std::string::npos, g_web[0].requests[2].find("Content-Length"));
}

TEST_F(DynDns, CredentialsUpToTheLimitTravelWholeAndLongerOnesAreRefusedBeforeConnecting)
{
    g_web[0].reply = Ok("good");
    Run([] {
        NX_HTTP_CLIENT& c = g_Enet.m_DynDnsClient;
        ASSERT_EQ(0u, _nxe_http_client_create(&c, const_cast<CHAR*>("c"), &g_Enet.m_Ip, &g_Enet.m_MainPool, 570));
        // 30 + 1 + 30 gives 61 characters with the colon, which is refused; the 59 tried below are
        // accepted. A length of 60 is not tried.
        std::string user(30, 'u'), password(30, 'p');
        char text[6] = {0};
        EXPECT_EQ(NX_HTTP_ERROR, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/"), nullptr, 0,
                                                                &user[0], &password[0], 400, text));
        // Checked inside the body, before the second request, to show that the refused one never
        // reached the server. The same client then takes the shorter password without a close.
        EXPECT_EQ(0u, g_web[0].requests.size());
        password.resize(28);  // 59 characters with the colon
        ASSERT_EQ(0u, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/"), nullptr, 0, &user[0],
                                                     &password[0], 400, text));
        http_client_close(&c, 100);
    });
    ASSERT_EQ(1u, g_web[0].requests.size());
    const std::string& r = g_web[0].requests[0];
    size_t at = r.find("Basic ") + 6;
    std::string encoded = r.substr(at, r.find("\r\n", at) - at);
    // Base64 turns each started group of three bytes into four characters: 59 bytes make 20
    // groups, hence 80.
    EXPECT_EQ(80u, encoded.size());
    // 80 characters decode to 60 bytes at most, so the buffer is large enough, and its zeros end
    // the decoded text for the comparison below.
    unsigned char decoded[64] = {0};
    decode_base64(encoded.c_str(), decoded, static_cast<unsigned>(encoded.size()));
    EXPECT_EQ(std::string(30, 'u') + ":" + std::string(28, 'p'), reinterpret_cast<char*>(decoded));
}

TEST_F(DynDns, ReplyBodyIsHandedOutUpToItsExpectedLength)
{
    // 158 bytes in all: "good " replaces the first five, and 153 times "b" follow.
    std::string body(158, 'b');
    body.replace(0, 5, "good ");
    g_web[0].reply = Ok(body);
    Run([] {
        NX_HTTP_CLIENT& c = g_Enet.m_DynDnsClient;
        ASSERT_EQ(0u, _nxe_http_client_create(&c, const_cast<CHAR*>("c"), &g_Enet.m_Ip, &g_Enet.m_MainPool, 570));
        char text[6] = {0};
        ASSERT_EQ(0u, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/"), nullptr, 0, nullptr,
                                                     nullptr, 400, text));
        NX_PACKET* p = nullptr;
        ASSERT_EQ(0u, _nxe_http_client_get_packet(&c, &p, 100));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(158u, p->nx_packet_length);
        EXPECT_EQ(0, memcmp(p->nx_packet_prepend_ptr, "good bbb", 8));
        // The caller owns a packet it was handed; without this release the pool check at the end
        // of Run fails.
        nx_packet_release(p);
        // The end of the body is reported by a call of its own, which clears the pointer and makes
        // the client ready again. A further call then fails because no request is under way.
        EXPECT_EQ(NX_HTTP_GET_DONE, _nxe_http_client_get_packet(&c, &p, 100));
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(NX_HTTP_STATE_READY, c.state);
        EXPECT_EQ(NX_HTTP_NOT_READY, _nxe_http_client_get_packet(&c, &p, 100));
    });
}

TEST_F(DynDns, RefusedRepliesAndBadCallsFail)
{
    g_web[0].reply = "HTTP/1.0 401 Unauthorized\r\n\r\nbadauth";
    Run([] {
        NX_HTTP_CLIENT& c = g_Enet.m_DynDnsClient;
        char text[6] = {0};
        EXPECT_EQ(NX_PTR_ERROR, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/"), nullptr, 0,
                                                               nullptr, nullptr, 400, text));  // not created
        NX_IP other;
        // An all-zero NX_IP was never created as an instance, and the client refuses it. Neither
        // this nor the null pool spoils the control block, as the proper create after them
        // succeeds.
        memset(&other, 0, sizeof other);
        EXPECT_EQ(NX_PTR_ERROR, _nxe_http_client_create(&c, const_cast<CHAR*>("c"), &other, &g_Enet.m_MainPool, 570));
        EXPECT_EQ(NX_PTR_ERROR, _nxe_http_client_create(&c, const_cast<CHAR*>("c"), &g_Enet.m_Ip, nullptr, 570));
        ASSERT_EQ(0u, _nxe_http_client_create(&c, const_cast<CHAR*>("c"), &g_Enet.m_Ip, &g_Enet.m_MainPool, 570));
        EXPECT_EQ(NX_PTR_ERROR, _nxe_http_client_get_start_DNS(&c, kUpdateServer, nullptr, nullptr, 0, nullptr,
                                                               nullptr, 400, text));
        EXPECT_EQ(NX_HTTP_FAILED, _nxe_http_client_get_start_DNS(&c, kUpdateServer, const_cast<CHAR*>("/"), nullptr,
                                                                 0, nullptr, nullptr, 400, text));
        // The first five characters of the body are handed out even when the status refuses the
        // request, so a caller can still see the reason. The client is ready again without a
        // close.
        EXPECT_STREQ("badau", text);
        EXPECT_EQ(NX_HTTP_STATE_READY, c.state);
        // Nobody listens there: the request is not started.
        EXPECT_EQ(NX_HTTP_ERROR, _nxe_http_client_get_start_DNS(&c, NX_HOST_IP(10, 0, 0, 99), const_cast<CHAR*>("/"),
                                                                nullptr, 0, nullptr, nullptr, 100, text));
    });
}

TEST(HttpReply, BodyStartAndReplyText)
{
    // The status line "HTTP/1.0 200 OK" has 15 characters and the blank line ends four later, so
    // the body starts at 19. Without a blank line the scan stops three bytes before the end, here
    // 21 - 3 = 18. A zero byte stops it as well; that row passes its length because the literal
    // contains one.
    struct Case {
        std::string data;
        unsigned long start;
        std::string text;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\ngood 1.2.3.4", 19, "good "},
        {"HTTP/1.0 200 OK\r\n\r\nab", 19, "ab"},
        {"HTTP/1.0 200 OK\r\nX: y", 18, ": y"},  // no blank line: where the scan stopped
        {std::string("HTTP/1.0 200\0\r\n\r\nxx", 19), 12, ""},
        {"", 0, ""},
    };
    for (const Case& k : cases) {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(k.data.data());
        unsigned long start = http_body_start(d, k.data.size());
        EXPECT_EQ(k.start, start) << k.data;
        // The ones before the last byte reveal a missing terminator: "ab" would otherwise read as
        // "ab" followed by three stray characters.
        char text[6] = {1, 1, 1, 1, 1, 0};
        http_reply_text(d, k.data.size(), start, text);
        EXPECT_EQ(k.text, std::string(text)) << k.data;
    }
}

// ---- dynamic DNS ------------------------------------------------------------------

TEST_F(DynDns, FirstUpdateIsSentAndGoodCreatesTheLog)
{
    g_web[0].reply = Ok("good 172.16.192.25");
    // Static because the body is passed as a plain function pointer, so its lambda cannot capture
    // a local variable.
    static long s_time;
    Run([] {
        s_time = Now();
        EXPECT_EQ(1, g_Enet.DYN_DNS_Server_Request());
    });
    ASSERT_EQ(1u, g_web[0].requests.size());
    EXPECT_EQ(0u, g_web[0].requests[0].find("GET /nic/update?system=dyndns&hostname=sign.example.org&myip=172.16.192.25"
                                             "&wildcard=NOCHG HTTP/1.0 \r\n"));
    EXPECT_EQ(Line("172.16.192.25", s_time), IpLog());
    EXPECT_EQ(0u, g_web[1].requests.size());  // no address check unless asked
}

TEST_F(DynDns, UpdateIsDueByAddressAndAge)
{
    struct Case {
        const char* log;  // "" no file
        long age;
        int due;
    } cases[] = {
        {"", 0, 1},
        {"172.16.192.25", 27 * 86400, 0},
        {"172.16.192.25", 29 * 86400, 1},
        {"172.16.192.26", 60, 1},
        {"172.16.192.2", 60, 1},
    };
    for (const Case& k : cases) {
        SetUp();
        static const Case* s_case;
        s_case = &k;
        Run([] {
            // The older line in front holds another address and a very early time. It would make
            // the update due, so a row that expects 0 proves that only the last line is judged.
            if (s_case->log[0])
                WriteIpLog(Line("10.1.1.1", 5) + Line(s_case->log, Now() - s_case->age));
            uint8_t own[4] = {172, 16, 192, 25};
            // The check is called on its own here, so the test supplies the address that it
            // compares with the log.
            memcpy(g_Enet.m_RouterAddress, own, 4);
            EXPECT_EQ(s_case->due, g_Enet.IsDynDnsUpdateNeeded()) << s_case->log << " " << s_case->age;
        });
        TearDown();
    }
}

TEST_F(DynDns, DamagedLogMakesTheUpdateDue)
{
    Run([] {
        uint8_t own[4] = {172, 16, 192, 25};
        memcpy(g_Enet.m_RouterAddress, own, 4);
        // A last line without "&" in its first 41 characters.
        WriteIpLog(Line("172.16.192.25", Now()) + std::string(60, '1') + "\n\r");
        // The intact line before the damaged one holds the right address and the current time, so
        // it alone would mean no update. The 1 comes from the last line.
        EXPECT_EQ(1, g_Enet.IsDynDnsUpdateNeeded());
        EXPECT_STREQ("Error, IP_Log-Please Delete file", g_Log.m_Entry.m_szText);
        // A log of the wrong size.
        FlashWrite("IP_LOG.dat", Line("172.16.192.25", Now()), "i");
        // The file holds only that one line instead of its 20000 bytes, so even a matching, fresh
        // entry does not count.
        EXPECT_EQ(1, g_Enet.IsDynDnsUpdateNeeded());
    });
}

TEST_F(DynDns, RepliesOfTheServiceAreLoggedAndNochgStillRecords)
{
    struct Case {
        std::string reply;
        int result;
        const char* logged;
        bool recorded;
    } cases[] = {
        {Ok("nochg 172.16.192.25"), 0, "NO_CHANGE_ABUSE", true},
        {"HTTP/1.0 401 Unauthorized\r\n\r\nbadauth", 0, "badauth", false},
        {Ok("notfqdn"), 0, "notfqdn", false},
        {Ok("911"), 0, "GET ERROR-0", false},
        {"HTTP/1.0 500 Oops\r\n\r\n", 0, "GET_START ERROR-226", false},
    };
    for (const Case& k : cases) {
        SetUp();
        g_web[0].reply = k.reply;
        static const Case* s_case;
        s_case = &k;
        Run([] {
            // The call returns 1 for each of these replies, good or bad; the outcome shows in the
            // log text and in whether an update is still due.
            EXPECT_EQ(1, g_Enet.DYN_DNS_Server_Request());
            EXPECT_STREQ(s_case->logged, g_Log.m_Entry.m_szText);
            // Only a recorded update settles the matter. After a refusal nothing is written, so
            // the next check finds the update due again.
            EXPECT_EQ(s_case->recorded ? 0 : 1, g_Enet.IsDynDnsUpdateNeeded());
        });
        EXPECT_EQ(k.recorded, IpLog() != "<none>") << k.logged;
        TearDown();
    }
}

TEST_F(DynDns, AFullLogStartsAfresh)
{
    g_web[0].reply = Ok("good");
    static long s_time;
    Run([] {
        std::string lines;
        // Each line has 15 bytes, so the loop ends at 1332 lines or 19980 bytes. That leaves 20,
        // too few for the new line, which takes 26 with a ten-digit time.
        while (lines.size() < 20000 - 30)
            lines += Line("10.1.1.1", 1000);
        WriteIpLog(lines);
        s_time = Now();
        EXPECT_EQ(1, g_Enet.DYN_DNS_Server_Request());
    });
    EXPECT_EQ(Line("172.16.192.25", s_time), IpLog());
}

TEST_F(DynDns, RouterCheckRegistersThePublicAddress)
{
    // The page as the address check serves it; "Address:" lands in the
    // window the reader searches.
    g_web[1].reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: check\r\nContent-Length: 105\r\n\r\n"
                     "<html><head><title>Current IP Check</title></head><body>Current IP Address: 203.0.113.7"
                     "</body></html>\r\n";
    // In the page above, 80 bytes of headers and 67 of body come before "Address:", so it starts
    // at offset 147 of the reply. A change to either part moves it.
    g_web[0].reply = Ok("good 203.0.113.7");
    g_Enet.m_bRouterCheck = 1;
    Run([] { EXPECT_EQ(1, g_Enet.DYN_DNS_Server_Request()); });
    ASSERT_EQ(1u, g_web[1].requests.size());
    EXPECT_EQ(0u, g_web[1].requests[0].find("GET /http://" R7_IP_CHECK_HOST "/ HTTP/1.0 \r\n"));
    ASSERT_EQ(1u, g_web[0].requests.size());
    // The "&" on both sides makes sure that the address is sent whole and without extra text.
    EXPECT_NE(std::string::npos, g_web[0].requests[0].find("&myip=203.0.113.7&"));
}

// Real time on loopback against Python's http.server (port 80 mapped to it):
// the request line as sent, the Basic credentials as the server decodes
// them, the address from the check page, and the log line of the update.
// A suite of its own: it runs on the wall clock, so the CMakeLists.txt
// names it in ANY_CPU_SUITES (any processor, not one).
using DynDnsOnLoopback = DynDns;
TEST_F(DynDnsOnLoopback, UpdateAgainstPythonHttpServer)
{
    const std::string log = BoardFolder() + "/web.log";
    CPythonServer server(DYNDNS_SERVER_PY, {"--log", log, "--user", "user", "--password", "pass"});
    ASSERT_NE(0u, server.Port());
    ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", net_test_port_offset()));
    // The client connects to port 80, while the script listens on the port it reports.
    nx_host_map_remote_port(80, server.Port());
    // One script plays both services, so both names lead to it. The ASSERTs come before this line,
    // so a failure there cannot leave the changed addresses behind for other tests.
    g_updateServer = g_checkServer = NX_HOST_IP(127, 0, 0, 1);
    g_Enet.m_bRouterCheck = 1;
    static long s_time;
    // Run would select the in-process network, so this test starts the kernel itself and repeats
    // the close and the pool check.
    RunInKernelRealTime(
        [] {
            s_time = Now();
            EXPECT_EQ(1, g_Enet.DYN_DNS_Server_Request());
            http_client_close(&g_Enet.m_DynDnsClient, 10);
            tx_thread_sleep(20);
            EXPECT_EQ(g_Enet.m_MainPool.nx_packet_pool_total, g_Enet.m_MainPool.nx_packet_pool_available);
        },
        10, CreateStack);
    g_updateServer = kUpdateServer;
    g_checkServer = kCheckServer;
    // The address check is sent with the credentials "x:x" and only the update with the configured
    // ones. The line ends appear as backslash text because the script logs the bytes in Python
    // notation.
    EXPECT_EQ("line b'GET /http://" R7_IP_CHECK_HOST "/ HTTP/1.0 \\r\\n'\n"
              "credentials x:x\n"
              "line b'GET /nic/update?system=dyndns&hostname=sign.example.org&myip=203.0.113.9&wildcard=NOCHG"
              " HTTP/1.0 \\r\\n'\n"
              "credentials user:pass\n",
              ReadTextFile(log));
    const std::string line = IpLog();
    // On the wall clock a second may pass between reading s_time and writing the log; the tests in
    // virtual time demand the exact second.
    EXPECT_TRUE(line == Line("203.0.113.9", s_time) || line == Line("203.0.113.9", s_time + 1)) << line;
}

TEST(DynDnsPage, TheAddressTextStaysWithinTheReceivedBytes)
{
    // The address starts at offset 144, after 124 dots and the 20 characters of "Current IP
    // Address: ". The cut at 124 + 27 = 151 therefore leaves seven characters of it, "198.51.".
    std::string page(124, '.');
    page += "Current IP Address: 198.51.100.4</body>";
    char text[26];
    const unsigned char* d = reinterpret_cast<const unsigned char*>(page.data());
    ASSERT_TRUE(CR7Enet::FindCheckedAddress(d, d + page.size(), text));
    EXPECT_STREQ("198.51.100.4", text);
    // Cut short: no "<", the text ends with the data.
    ASSERT_TRUE(CR7Enet::FindCheckedAddress(d, d + 124 + 27, text));
    EXPECT_STREQ("198.51.", text);
    // Shorter than the window: no address.
    EXPECT_FALSE(CR7Enet::FindCheckedAddress(d, d + 100, text));
    // 134 bytes end just before "Address:", which starts at 124 + 11 = 135.
    EXPECT_FALSE(CR7Enet::FindCheckedAddress(d, d + 124 + 10, text));
}

} // namespace
