// Ping and trace route in virtual time over routes of the in-process network:
// the lines printed on the monitor's console, the times measured by the
// one-tick timer, the results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/CR7Enet.h"
#include "comm/CTraceRoute.h"
#include "mon_host.h"
#include "tests/comm/TestHosts.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const ULONG kHost = NX_HOST_IP(192, 0, 2, 7);
const ULONG kRouter1 = NX_HOST_IP(172, 16, 0, 1);
const ULONG kRouter2 = NX_HOST_IP(10, 0, 0, 1);
const ULONG kRouter3 = NX_HOST_IP(10, 1, 0, 1);

UCHAR g_poolMemory[40000];
UCHAR g_ipStack[2048];
UCHAR g_arp[1024];
std::string g_console;

// Name look-ups of the tests: "host.example" is kHost, nothing else resolves.
bool LookUp(const char* name, unsigned long* address)
{
    if (strcmp(name, "host.example") != 0)
        return false;
    *address = kHost;
    return true;
}
const bool g_hostsAdded = AddTestHosts(LookUp);

// Tests start with a fresh board and an empty console. Those that use the network call Run with
// two functions: one lays out the route, the other pings or traces. Both run in the kernel thread,
// and the checks follow once Run has returned.
class TraceRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_console.clear();
        // Both monitor devices write to the same string, so text is caught whichever one the code
        // prints on.
        for (int device : {0, 1})
            MonHostSetConsole(device, [](const char* text, size_t length) { g_console.append(text, length); },
                              [] { return -1; });
    }
    void TearDown() override { nx_host_shutdown(); }

    // Runs body in a kernel thread with the interface up on the in-process
    // network and the route to kHost set by routes().
    void Run(void (*routes)(), void (*body)())
    {
        nx_host_use_sim();
        // The lambda below captures nothing, so the two functions reach it through statics, set
        // anew on each call.
        static void (*s_routes)();
        static void (*s_body)();
        s_routes = routes;
        s_body = body;
        RunInKernel(
            [] {
                s_routes();
                s_body();
                // Leak check: after the body, every packet must be back in the pool, also after
                // time-outs.
                EXPECT_EQ(g_Enet.m_MainPool.nx_packet_pool_total, g_Enet.m_MainPool.nx_packet_pool_available);
            },
            10, CreateStack);
    }
    static void CreateStack()
    {
        // g_Enet outlives a kernel run, so its control blocks still hold the previous run's state.
        // They are zeroed before NetX creates them again. The pool comes first because
        // nx_ip_create takes it.
        memset(&g_Enet.m_Ip, 0, sizeof g_Enet.m_Ip);
        memset(&g_Enet.m_MainPool, 0, sizeof g_Enet.m_MainPool);
        ASSERT_EQ(0u, nx_packet_pool_create(&g_Enet.m_MainPool, "NetX Main Packet Pool", 1540, g_poolMemory,
                                            sizeof g_poolMemory));
        ASSERT_EQ(0u, nx_ip_create(&g_Enet.m_Ip, "NetX IP Instance 0", kControllerIp, NX_HOST_IP(255, 255, 0, 0),
                                   &g_Enet.m_MainPool, net_test_driver, g_ipStack, sizeof g_ipStack, 5));
        nx_arp_enable(&g_Enet.m_Ip, g_arp, sizeof g_arp);
        nx_icmp_enable(&g_Enet.m_Ip);
    }
};

struct PingCase {
    const char* name;
    ULONG delay;
    const char* reply;
    int time;
};

// Run takes plain function pointers, so its lambdas cannot capture. g_delay carries a value in,
// the other three carry results out to the checks.
int g_result;
int g_time;
ULONG g_delay;
ULONG g_took;

TEST_F(TraceRouteTest, PingReportsTheAnswerTimeInTheTimersTicks)
{
    const PingCase cases[] = {
        {"within the first tick", 0, "\rReply from  192.0.2.7  Time <10ms\n", 0},
        {"after 37 ticks", 37, "\rReply from  192.0.2.7  Time 370ms\n", 370},
    };
    for (const PingCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_console.clear();
        g_delay = c.delay;
        // Route arguments: host, hops, hop count, the host's delay in ticks of 10 ms, and 1 for a
        // host that does not answer.
        Run([] { nx_sim_icmp_route(kHost, nullptr, 0, g_delay, 0); },
            [] { g_result = g_TraceRoute.Ping(kHost, 1, &g_time); });
        EXPECT_EQ(0, g_result);
        EXPECT_EQ(c.time, g_time);
        EXPECT_EQ(std::string("\rPinging [192.0.2.7]\n") + c.reply, g_console);
        // SetUp runs once for the whole loop, so the network is shut down here before the next
        // case starts it again.
        nx_host_shutdown();
    }
}

// Each wait is 240 ticks, or 2400 ms, and four make 960 ticks. The first three print Timeout, the
// fourth ends the ping with its failure line. Virtual time makes the exact tick count repeatable.
TEST_F(TraceRouteTest, SilentHostCostsFourWaitsThreeTimeoutsAndFails)
{
    Run([] { nx_sim_icmp_route(kHost, nullptr, 0, 0, 1); },
        [] {
            const ULONG start = tx_time_get();
            g_result = g_TraceRoute.Ping(const_cast<char*>("host.example"), 1, &g_time);
            g_took = tx_time_get() - start;
        });
    EXPECT_EQ(1, g_result);
    EXPECT_EQ(2400, g_time);  // the last wait, in ms
    EXPECT_EQ(4u * 240u, g_took);
    EXPECT_EQ("\rPinging host.example [192.0.2.7]\n\rTimeout\n\rTimeout\n\rTimeout\n\rPing failed\n", g_console);
}

// A second argument of 0 drops the heading and the failure line but not the time-outs. The time
// pointer may be null.
TEST_F(TraceRouteTest, QuietPingPrintsOnlyItsTimeouts)
{
    Run([] { nx_sim_icmp_route(kHost, nullptr, 0, 0, 1); },
        [] { g_result = g_TraceRoute.Ping(kHost, 0, nullptr); });
    EXPECT_EQ(1, g_result);
    EXPECT_EQ("\rTimeout\n\rTimeout\n\rTimeout\n", g_console);
}

TEST_F(TraceRouteTest, PingInARoutingLoopEndsAfterThirtyTimeExceeded)
{
    // Every echo dies at hop 128 in the loop: a router answers each attempt.
    Run([] {
            static NX_SIM_HOP hops[128];
            for (auto& h : hops)
                h = {kRouter1, 2, 0};
            nx_sim_icmp_route(kHost, hops, 128, 0, 0);
        },
        [] {
            const ULONG start = tx_time_get();
            g_result = g_TraceRoute.Ping(kHost, 1, nullptr);
            g_took = tx_time_get() - start;
        });
    EXPECT_EQ(1, g_result);
    // Each answer comes after 2 ticks, so 30 attempts take 60. They print no line of their own,
    // being neither a reply nor a time-out.
    EXPECT_EQ(30u * 2u, g_took);
    EXPECT_EQ("\rPinging [192.0.2.7]\n\rPing failed\n", g_console);
}

TEST_F(TraceRouteTest, UnresolvedNameIsPingedAsZero)
{
    // The failed look-up gives address 0, for which no route is set, so the ping ends like one to
    // a silent host.
    Run([] {}, [] { g_result = g_TraceRoute.Ping(const_cast<char*>("nowhere.example"), 1, nullptr); });
    EXPECT_EQ(1, g_result);
    EXPECT_EQ("\rPinging nowhere.example [0.0.0.0]\n\rTimeout\n\rTimeout\n\rTimeout\n\rPing failed\n", g_console);
}

TEST_F(TraceRouteTest, TraceThroughThreeRoutersToTheHost)
{
    Run([] {
            // A hop is router address, delay in ticks and a silent flag. Delays are not added up
            // along the path: 5 ticks print as 50ms, 12 as 120ms, and the host's own 37 as 370ms.
            NX_SIM_HOP hops[3] = {{kRouter1, 0, 0}, {kRouter2, 5, 0}, {kRouter3, 12, 0}};
            nx_sim_icmp_route(kHost, hops, 3, 37, 0);
        },
        [] { g_result = g_TraceRoute.TraceRoute(const_cast<char*>("192.0.2.7"), 1); });
    EXPECT_EQ(0, g_result);
    EXPECT_EQ("\rTracing route to [192.0.2.7]\n"
              "\r1  <10ms  172.16.0.1\n"
              "\r2  50ms  10.0.0.1\n"
              "\r3  120ms  10.1.0.1\n"
              "\r4  370ms  192.0.2.7\n",
              g_console);
}

TEST_F(TraceRouteTest, SilentRouterCostsOneTimeoutAndTheTraceGoesOn)
{
    Run([] {
            // The second router does not answer. Its Timeout line carries no hop number, but the
            // count moves on, so the next line starts with 3.
            NX_SIM_HOP hops[3] = {{kRouter1, 1, 0}, {0, 0, 1}, {kRouter3, 1, 0}};
            nx_sim_icmp_route(kHost, hops, 3, 1, 0);
        },
        [] { g_result = g_TraceRoute.TraceRoute(const_cast<char*>("host.example"), 1); });
    EXPECT_EQ(0, g_result);
    EXPECT_EQ("\rTracing route to host.example [192.0.2.7]\n"
              "\r1  10ms  172.16.0.1\n"
              "\rTimeout\n"
              "\r3  10ms  10.1.0.1\n"
              "\r4  10ms  192.0.2.7\n",
              g_console);
}

TEST_F(TraceRouteTest, SilentHopsToASilentHostEndTheTrace)
{
    Run([] {
            NX_SIM_HOP hops[4] = {{kRouter1, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
            nx_sim_icmp_route(kHost, hops, 4, 0, 1);
        },
        [] { g_result = g_TraceRoute.TraceRoute(kHost, 1); });
    // The result is 0 even though the host was not reached; the failure shows in the console text.
    EXPECT_EQ(0, g_result);
    EXPECT_EQ("\rTracing route to [192.0.2.7]\n"
              "\r1  10ms  172.16.0.1\n"
              "\rTimeout\n\rTimeout\n\rTimeout\n"
              "\rTrace failed\n",
              g_console);
}

TEST_F(TraceRouteTest, TraceSendsNoTimeToLiveAbove255)
{
    // Routers answer every hop up to 255: from hop 254 on their answers
    // count as time-outs, 256 and 257 are not sent.
    Run([] {
            static NX_SIM_HOP hops[255];
            for (auto& h : hops)
                h = {kRouter1, 0, 0};
            nx_sim_icmp_route(kHost, hops, 255, 0, 0);
        },
        [] {
            const ULONG start = tx_time_get();
            g_result = g_TraceRoute.TraceRoute(kHost, 0);
            g_took = tx_time_get() - start;
        });
    EXPECT_EQ(0, g_result);
    EXPECT_EQ("\rTimeout\n\rTimeout\n\rTimeout\n", g_console);
    // A ping's wait is 240 ticks. Staying under 10 shows that neither the answers counted as
    // time-outs nor the unsent probes are waited for.
    EXPECT_LT(g_took, 10u);
    const std::string trace = nx_sim_trace();
    EXPECT_NE(std::string::npos, trace.find("ttl 255"));
    EXPECT_EQ(std::string::npos, trace.find("ttl 256"));
}

TEST_F(TraceRouteTest, NamesAndAddresses)
{
    struct Case {
        const char* host;
        int dns;
        unsigned long address;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"10.0.0.1", 0, NX_HOST_IP(10, 0, 0, 1)},
        {"256.0.0.1", 0, 0},
        {"1.2.3", 0, 0},
        {"host.example", 1, kHost},
        {"10.0.0.1a", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.dns, g_TraceRoute.Is_DNS_Name(const_cast<char*>(c.host)));
        EXPECT_EQ(c.address, g_TraceRoute.GetServerAddress(const_cast<char*>(c.host)));
    }
}

} // namespace

namespace {
std::string g_note;
}

// On the host's sockets in real time: the loopback address answers (a host
// without an ICMP socket says so once, and the test is skipped).
TEST(TraceRouteOnHost, LoopbackAnswersAPing)
{
    FreshBoard();
    g_console.clear();
    g_note.clear();
    for (int device : {0, 1})
        MonHostSetConsole(device, [](const char* text, size_t length) { g_console.append(text, length); },
                          [] { return -1; });
    NX_HOST_NOTE_FN previous = nx_host_set_note_handler([](const char* text) { g_note += text; });
    ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", net_test_port_offset()));
    RunInKernelRealTime(
        [] { g_result = g_TraceRoute.Ping(const_cast<char*>("127.0.0.1"), 1, &g_time); },
        10, [] {
            memset(&g_Enet.m_Ip, 0, sizeof g_Enet.m_Ip);
            memset(&g_Enet.m_MainPool, 0, sizeof g_Enet.m_MainPool);
            nx_packet_pool_create(&g_Enet.m_MainPool, "NetX Main Packet Pool", 1540, g_poolMemory,
                                  sizeof g_poolMemory);
            nx_ip_create(&g_Enet.m_Ip, "NetX IP Instance 0", NX_HOST_IP(127, 0, 0, 1), NX_HOST_IP(255, 0, 0, 0),
                         &g_Enet.m_MainPool, net_test_driver, g_ipStack, sizeof g_ipStack, 5);
            nx_icmp_enable(&g_Enet.m_Ip);
        });
    nx_host_shutdown();
    // Clean-up comes before the checks, because GTEST_SKIP returns from the test.
    nx_host_set_note_handler(previous);
    // Only a failed ping together with a note naming ICMP skips; other failures are still reported
    // below.
    if (g_result != 0 && g_note.find("ICMP") != std::string::npos)
        GTEST_SKIP() << g_note;
    EXPECT_EQ(0, g_result);
    // Position 0 means the console starts with this text. The time after it varies in real time
    // and is left open.
    EXPECT_EQ(0u, g_console.find("\rPinging [127.0.0.1]\n\rReply from  127.0.0.1  Time "));
}
