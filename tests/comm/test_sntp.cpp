// The SNTP client in virtual time against time servers of the in-process
// network: its requests, the clock it sets, server hand-over, and the
// replies it must ignore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/CSNTP_Client.h"
#include "comm/SntpPacket.h"
#include "peripherals/CPeripheral.h"
#include "tests/comm/PythonServer.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const ULONG kPrimary = NX_HOST_IP(10, 0, 0, 5);
const ULONG kSecondary = NX_HOST_IP(10, 0, 0, 6);

// How a scripted server answers: receive = T1 + toReceive, transmit =
// T1 + toTransmit (T1: the request's transmit seconds); copies: how many
// times the reply goes out; originateSkew: added to the echoed originate.
struct ServerScript {
    bool answers = true;
    int32_t toReceive = 0;
    int32_t toTransmit = 0;
    int copies = 1;
    uint32_t originateSkew = 0;
    std::vector<std::vector<uint8_t>> requests;
};

ServerScript g_servers[2];

void Serve(NX_SIM_PEER* peer, const UCHAR* data, ULONG length, VOID* arg)
{
    ServerScript& s = *static_cast<ServerScript*>(arg);
    s.requests.emplace_back(data, data + length);
    if (!s.answers || length < kNtpPacketSize)
        return;
    uint8_t reply[kNtpPacketSize] = {0};
    reply[0] = 0x1C;  // version 3, mode 4
    reply[1] = 2;
    const uint32_t t1 = ntp_get32(data + kNtpTransmit);
    memcpy(reply + kNtpOriginate, data + kNtpTransmit, 8);
    ntp_put32(reply + kNtpOriginate, t1 + s.originateSkew);
    ntp_put32(reply + kNtpReceive, t1 + uint32_t(s.toReceive));
    ntp_put32(reply + kNtpReceive + 4, 0x80000000u);
    ntp_put32(reply + kNtpTransmit, t1 + uint32_t(s.toTransmit));
    ntp_put32(reply + kNtpTransmit + 4, 0x80000001u);
    for (int i = 0; i < s.copies; ++i)
        nx_sim_udp_send(peer, kControllerIp, 123, reply, sizeof reply);
}

class Sntp : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_servers[0] = ServerScript();
        g_servers[1] = ServerScript();
        CClock& clock = g_Peripheral.m_Clock;
        strcpy(clock.m_szPrimaryServer, "10.0.0.5");
        strcpy(clock.m_szSecondaryServer, "");
    }
    void TearDown() override { nx_host_shutdown(); }

    // Runs body on a kernel thread with a client bound to the test stack and
    // the servers on the network.
    void Run(void (*body)(CSNTP_Client&))
    {
        FreshBoard();  // the board clock counts from the kernel's start
        nx_host_use_sim();
        static void (*s_body)(CSNTP_Client&);
        s_body = body;
        RunInKernel(
            [] {
                nx_sim_set_receive(nx_sim_udp_peer(kPrimary, 123), Serve, &g_servers[0]);
                nx_sim_set_receive(nx_sim_udp_peer(kSecondary, 123), Serve, &g_servers[1]);
                CSNTP_Client client;
                client.Init(&g_testIp, nullptr, &g_testPool);
                client.Configure(2, 0);
                client.m_nCountdown = 0;
                s_body(client);
                nx_udp_socket_unbind(&client.m_Udp.socket);
                nx_udp_socket_delete(&client.m_Udp.socket);
                EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
            },
            10, [] { ASSERT_EQ(0u, net_test_create_stack()); });
    }
};

unsigned long Gmt() { return g_Peripheral.m_Clock.GetGMTime(false); }

// The start of a fresh second, so that a request and its answer fall in it.
unsigned long NextSecond()
{
    unsigned long s = Gmt();
    while (Gmt() == s)
        tx_thread_sleep(1);
    return Gmt();
}

TEST_F(Sntp, RequestIsAVersion3ClientPacketWhoseOriginateIsItsTransmitTime)
{
    g_servers[0].answers = false;
    Run([](CSNTP_Client& c) {
        unsigned long s = NextSecond();
        c.Poll();
        tx_thread_sleep(5);
        ASSERT_EQ(1u, g_servers[0].requests.size());
        const std::vector<uint8_t>& r = g_servers[0].requests[0];
        ASSERT_EQ(kNtpPacketSize, r.size());
        EXPECT_EQ(0x1B, r[0]);  // leap 0, version 3, mode 3
        EXPECT_EQ(uint32_t(s + kNtpEpochOffset), ntp_get32(&r[kNtpTransmit]));
        EXPECT_EQ(0, memcmp(&r[kNtpOriginate], &r[kNtpTransmit], 8));
        for (unsigned i = 1; i < kNtpOriginate; ++i)
            EXPECT_EQ(0, r[i]) << i;
        EXPECT_EQ(c.m_nInterval, c.m_nCountdown);
    });
}

TEST_F(Sntp, ARequestThatCannotBeSentGoesBackToThePool)
{
    Run([](CSNTP_Client& c) {
        nx_udp_socket_unbind(&c.m_Udp.socket);
        c.RequestTime(Gmt());
        EXPECT_EQ(0x1B, c.m_Request[0]);  // kept as the last request all the same
    });  // the pool is checked whole after every run
}

TEST_F(Sntp, ReplySetsTheClockByTheComputedOffset)
{
    struct Case {
        int32_t toReceive, toTransmit;
        long moved;
    } cases[] = {
        {3, 3, 3},    // a server 3 s ahead, symmetric path
        {-3, -4, -3}, // a sum of -7 s: rounded toward zero
        {0, 0, 0},
    };
    for (const Case& k : cases) {
        SetUp();
        g_servers[0].toReceive = k.toReceive;
        g_servers[0].toTransmit = k.toTransmit;
        static long s_moved;
        s_moved = k.moved;
        Run([](CSNTP_Client& c) {
            unsigned long s = NextSecond();
            c.Poll();
            tx_thread_sleep(5);
            EXPECT_GT(c.Poll(), 0);
            EXPECT_EQ(static_cast<unsigned long>(long(s) + s_moved), Gmt());
            EXPECT_EQ(1, c.m_bReplied);
        });
        TearDown();
    }
}

TEST_F(Sntp, DuplicatesAndForeignOriginatesChangeNothing)
{
    // The server's reply comes twice: the copy is ignored.
    g_servers[0].toReceive = g_servers[0].toTransmit = 3;
    g_servers[0].copies = 2;
    Run([](CSNTP_Client& c) {
        unsigned long s = NextSecond();
        c.Poll();
        tx_thread_sleep(5);
        c.Poll();
        EXPECT_EQ(s + 3, Gmt());
        EXPECT_EQ(kNtpPacketSize, unsigned(c.Poll()));  // the copy is read
        EXPECT_EQ(s + 3, Gmt());
    });
    TearDown();

    // A reply that answers another request.
    SetUp();
    g_servers[0].toReceive = g_servers[0].toTransmit = 3;
    g_servers[0].originateSkew = 1;
    Run([](CSNTP_Client& c) {
        unsigned long s = NextSecond();
        c.Poll();
        tx_thread_sleep(5);
        EXPECT_EQ(kNtpPacketSize, unsigned(c.Poll()));
        EXPECT_EQ(s, Gmt());
        EXPECT_EQ(0, c.m_bReplied);
    });
}

TEST_F(Sntp, SilentPrimaryHandsOverToTheSecondary)
{
    strcpy(g_Peripheral.m_Clock.m_szSecondaryServer, "10.0.0.6");
    g_servers[0].answers = false;
    g_servers[1].toReceive = g_servers[1].toTransmit = 3;
    Run([](CSNTP_Client& c) {
        c.m_nInterval = 2;
        c.Poll();  // to the primary
        for (int i = 0; i < 2; ++i) {
            tx_thread_sleep(5);
            c.Poll();
        }
        EXPECT_EQ(1u, g_servers[0].requests.size());
        EXPECT_EQ(0u, g_servers[1].requests.size());
        unsigned long s = NextSecond();
        c.Poll();  // unanswered: to the secondary
        EXPECT_EQ(1, c.m_nServerToggle);
        EXPECT_EQ(kSecondary, c.m_nServer);
        tx_thread_sleep(5);
        c.Poll();
        EXPECT_EQ(1u, g_servers[1].requests.size());
        EXPECT_EQ(s + 3, Gmt());
        // Answered: the next request stays with the secondary.
        while (c.m_nCountdown != 0)
            c.Poll();
        c.Poll();
        tx_thread_sleep(5);
        EXPECT_EQ(2u, g_servers[1].requests.size());
        EXPECT_EQ(1u, g_servers[0].requests.size());
    });
}

TEST_F(Sntp, PollsFromTwoThreadsTakeTurns)
{
    // The "Sntp Task" and the Schedule Task both poll.  The first poll
    // waits for a packet to send its request in; a second poll meanwhile
    // must not find the count out as well and ask again.
    strcpy(g_Peripheral.m_Clock.m_szSecondaryServer, "10.0.0.6");
    g_servers[0].answers = false;
    Run([](CSNTP_Client& c) {
        static CSNTP_Client* s_client;
        s_client = &c;
        std::vector<NX_PACKET*> held;
        NX_PACKET* p = nullptr;
        while (nx_packet_allocate(&g_testPool, &p, NX_UDP_PACKET, NX_NO_WAIT) == NX_SUCCESS)
            held.push_back(p);
        SpawnThread([] { s_client->Poll(); }, 20);
        tx_thread_sleep(2);
        SpawnThread([] { s_client->Poll(); }, 15);
        tx_thread_sleep(2);
        for (NX_PACKET* q : held)
            nx_packet_release(q);
        tx_thread_sleep(10);
        EXPECT_EQ(1u, g_servers[0].requests.size() + g_servers[1].requests.size());
        EXPECT_EQ(1u, g_servers[0].requests.size());  // no hand-over
        EXPECT_EQ(0, c.m_nServerToggle);
        EXPECT_EQ(c.m_nInterval - 1, c.m_nCountdown);  // the second poll counted down
    });
}

TEST_F(Sntp, ServersThatDoNotResolveLeaveTheClientQuiet)
{
    struct Case {
        const char* primary;
        const char* secondary;
    } cases[] = {
        {"", ""},
        {"10.0.0.300", ""},  // digits and dots that are no address
        {"1.2.3", "10.0.0.256"},
    };
    for (const Case& k : cases) {
        SetUp();
        static const Case* s_case;
        s_case = &k;
        strcpy(g_Peripheral.m_Clock.m_szPrimaryServer, k.primary);
        strcpy(g_Peripheral.m_Clock.m_szSecondaryServer, k.secondary);
        Run([](CSNTP_Client& c) {
            EXPECT_EQ(0u, c.GetServerAddress()) << s_case->primary;
            EXPECT_EQ(0, c.m_nServerToggle);
            EXPECT_EQ(0, c.Poll());
            EXPECT_EQ(0u, c.m_nServer);
        });
        TearDown();
    }
}

// Real time on loopback against a server written from the RFC, port 123
// mapped to it: the client's request passes its checks and the reply moves
// the clock by the server's offset (the request and the reply fall in one
// second or in two: a second either way).
TEST(SntpLoopback, PythonServerSetsTheClock)
{
    struct Case {
        const char* receive;
        const char* transmit;
        long moved;
    };
    for (const Case& k : {Case{"3", "3", 3}, Case{"-3", "-4", -3}}) {
        SCOPED_TRACE(k.receive);
        FreshBoard();
        const std::string log = BoardFolder() + "/sntp.log";
        CPythonServer server(SNTP_SERVER_PY, {"--log", log, "--receive", k.receive, "--transmit", k.transmit});
        ASSERT_NE(0u, server.Port());
        ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", net_test_port_offset()));
        nx_host_map_remote_port(123, server.Port());
        strcpy(g_Peripheral.m_Clock.m_szPrimaryServer, "127.0.0.1");
        strcpy(g_Peripheral.m_Clock.m_szSecondaryServer, "");
        static long s_moved;
        s_moved = k.moved;
        RunInKernelRealTime(
            [] {
                CSNTP_Client client;
                client.Init(&g_testIp, nullptr, &g_testPool);
                client.Configure(2, 0);
                client.m_nCountdown = 0;
                const unsigned long s = NextSecond();
                client.Poll();
                for (int i = 0; i < 200 && !client.m_bReplied; ++i) {
                    tx_thread_sleep(1);
                    client.Poll();
                }
                EXPECT_EQ(1, client.m_bReplied);
                const long moved = long(Gmt()) - long(s);
                EXPECT_GE(moved, s_moved - 1);
                EXPECT_LE(moved, s_moved + 1);
                nx_udp_socket_unbind(&client.m_Udp.socket);
                nx_udp_socket_delete(&client.m_Udp.socket);
            },
            10, [] { ASSERT_EQ(0u, net_test_create_stack()); });
        nx_host_shutdown();
        EXPECT_EQ("version 3 mode 3 originate=transmit length 48\n", ReadTextFile(log));
    }
}

TEST(SntpText, HostNamesAreTextsWithMoreThanDigitsAndDots)
{
    EXPECT_EQ(0, CSNTP_Client::Is_DNS_Name(""));
    EXPECT_EQ(0, CSNTP_Client::Is_DNS_Name("192.168.1.1"));
    EXPECT_EQ(0, CSNTP_Client::Is_DNS_Name("1.2.3"));
    EXPECT_EQ(1, CSNTP_Client::Is_DNS_Name("0.pool.ntp.org"));
    EXPECT_EQ(1, CSNTP_Client::Is_DNS_Name("10.0.0.1 "));
}

} // namespace
