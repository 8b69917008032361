// The connection test in virtual time over scripted routes and hosts of the
// in-process network: the captured "CONN_DIAG.TXT" against golden texts, the
// result records, and starts during and after a run.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <regex>
#include <string>

#include "comm/CConnectionDiagnostics.h"
#include "comm/CR7Enet.h"
#include "mon_host.h"
#include "services/CWebClientManager.h"
#include "tests/comm/TestHosts.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const ULONG kContent = NX_HOST_IP(192, 0, 2, 10);  // answers after 3 ticks, two routers away
const ULONG kSilent = NX_HOST_IP(192, 0, 2, 20);   // one router away, never answers
const ULONG kRouter1 = NX_HOST_IP(172, 16, 0, 1);
const ULONG kRouter2 = NX_HOST_IP(10, 0, 0, 2);
// The same address as kRouter1: the gateway is the first hop of both traces and also a host that
// is pinged directly.
const ULONG kGateway = NX_HOST_IP(172, 16, 0, 1);
const ULONG kDns1 = NX_HOST_IP(10, 0, 0, 53);      // answers after 2 ticks
const ULONG kDns2 = NX_HOST_IP(10, 0, 0, 54);      // silent

// At 1540 bytes of payload at most 25 packets fit (25 x 1540 = 38500), as each packet's header
// takes room too.
UCHAR g_poolMemory[40000];
UCHAR g_ipStack[2048];
UCHAR g_arp[1024];

// Raw storage, so that each test can build and destroy its own object at a fixed address. Diag()
// may be used only between the placement new in SetUp and the destructor call in TearDown.
alignas(CConnectionDiagnostics) unsigned char g_diagMemory[sizeof(CConnectionDiagnostics)];
CConnectionDiagnostics& Diag() { return *reinterpret_cast<CConnectionDiagnostics*>(g_diagMemory); }

// Name look-ups of the tests: two names, nothing else resolves.
bool LookUp(const char* name, unsigned long* address)
{
    // Whole names are compared, so "content.example:8080" is not found. On false *address is left
    // as it was.
    if (strcmp(name, "content.example") == 0)
        *address = kContent;
    else if (strcmp(name, "silent.example") == 0)
        *address = kSilent;
    else
        return false;
    return true;
}
// The initializer is there for its effect: it registers LookUp before any test runs.
const bool g_hostsAdded = AddTestHosts(LookUp);

// Which services are on, with their URLs (null: disabled), and whether the
// DNS client has its two servers.
struct Services {
    const char* content = nullptr;
    const char* diagnostics = nullptr;
    const char* autoUpdate = nullptr;
    bool dnsServers = true;
};
// Set by a test before Run, which reads it inside the kernel thread and in CreateStack. It is
// global because the bodies are plain function pointers and cannot capture locals.
Services g_services;

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        new (g_diagMemory) CConnectionDiagnostics();
        g_services = Services();
    }
    void TearDown() override
    {
        nx_host_shutdown();
        Diag().~CConnectionDiagnostics();
        CWebClientManager& web = g_WebClientManager;
        // The manager is a global that outlives the test. Only the switches are cleared here; Run
        // writes the URLs anew each time.
        web.m_bSchedClientEnabled = web.m_bQWDEnabled = web.m_bAutoUpdateEnabled = 0;
    }

    // Runs body in a kernel thread with the interface up on the in-process
    // network, the routes of the hosts and the services of g_services.
    static void Run(void (*body)())
    {
        nx_host_use_sim();
        // Static, because the lambda below has to convert to a plain function pointer and so
        // cannot capture body. It is assigned on every call; an initializer would keep the first
        // test's body for all later ones.
        static void (*s_body)();
        s_body = body;
        RunInKernel(
            [] {
                // Each hop gives a router and its delay in ticks, and the last two arguments of
                // the route are the host's own delay and whether it stays silent. One tick reads
                // as 10 ms in the captured text, so this route traces as 10, 20 and 30 ms.
                NX_SIM_HOP content[2] = {{kRouter1, 1, 0}, {kRouter2, 2, 0}};
                nx_sim_icmp_route(kContent, content, 2, 3, 0);
                NX_SIM_HOP silent[1] = {{kRouter1, 1, 0}};
                nx_sim_icmp_route(kSilent, silent, 1, 0, 1);
                nx_sim_icmp_route(kGateway, nullptr, 0, 1, 0);
                nx_sim_icmp_route(kDns1, nullptr, 0, 2, 0);
                nx_sim_icmp_route(kDns2, nullptr, 0, 0, 1);
                CWebClientManager& web = g_WebClientManager;
                const Services& s = g_services;
                // A null URL turns the service off and is replaced by an empty string, since null
                // must not reach "%s".
                web.m_bSchedClientEnabled = s.content != nullptr;
                snprintf(web.m_szContentUrl, sizeof web.m_szContentUrl, "%s", s.content ? s.content : "");
                web.m_bQWDEnabled = s.diagnostics != nullptr;
                web.m_DiagClient.SetServerURL(s.diagnostics ? s.diagnostics : "");
                web.m_bAutoUpdateEnabled = s.autoUpdate != nullptr;
                web.m_AutoUpdateContext.UseServerURL(s.autoUpdate ? s.autoUpdate : "");
                s_body();
                // Checked once the body is back, so a body has to wait for the end of its run: a
                // packet still in use by the diagnostics thread would count as lost.
                EXPECT_EQ(g_Enet.m_MainPool.nx_packet_pool_total, g_Enet.m_MainPool.nx_packet_pool_available);
            },
            10, CreateStack);
    }
    // Builds the stack in the global g_Enet. The order matters: the IP instance takes its packets
    // from the pool, and the DNS client needs the IP instance. The control blocks are zeroed first
    // because they still hold what the previous test left in them.
    static void CreateStack()
    {
        memset(&g_Enet.m_Ip, 0, sizeof g_Enet.m_Ip);
        memset(&g_Enet.m_MainPool, 0, sizeof g_Enet.m_MainPool);
        memset(&g_Enet.m_Dns, 0, sizeof g_Enet.m_Dns);
        ASSERT_EQ(0u, nx_packet_pool_create(&g_Enet.m_MainPool, "NetX Main Packet Pool", 1540, g_poolMemory,
                                            sizeof g_poolMemory));
        ASSERT_EQ(0u, nx_ip_create(&g_Enet.m_Ip, "NetX IP Instance 0", kControllerIp, NX_HOST_IP(255, 255, 0, 0),
                                   &g_Enet.m_MainPool, net_test_driver, g_ipStack, sizeof g_ipStack, 5));
        nx_arp_enable(&g_Enet.m_Ip, g_arp, sizeof g_arp);
        nx_icmp_enable(&g_Enet.m_Ip);
        nx_udp_enable(&g_Enet.m_Ip);
        // The gateway test is expected to ping this address.
        g_Enet.m_nGateway = kGateway;
        ASSERT_EQ(0u, nx_dns_create(&g_Enet.m_Dns, &g_Enet.m_Ip, "DNS Instance"));
        // The order of adding gives the numbers in the captured text: kDns1 is "DNS Server: 0",
        // kDns2 is "DNS Server: 1".
        if (g_services.dnsServers) {
            nx_dns_server_add(&g_Enet.m_Dns, kDns1);
            nx_dns_server_add(&g_Enet.m_Dns, kDns2);
        }
    }

    // Starts a run and waits until it has ended.
    static void StartAndWait()
    {
        Diag().Start();
        WaitForTheRun();
    }
    // Polls the diagnostics thread every 50 ticks until its entry function has returned. Call it
    // only after Start: once a run has ended, the state stays TX_COMPLETED until the thread is
    // started again, and the wait would end on the old run.
    static void WaitForTheRun()
    {
        for (;;) {
            tx_thread_sleep(50);
            UINT state = 0;
            tx_thread_info_get(&Diag().m_Thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
            if (state == TX_COMPLETED)
                return;
        }
    }
};

// The captured file without its first line, which must be the time line.
std::string Captured()
{
    std::string text;
    // A missing file yields a text that no expected text equals, so the caller's comparison fails
    // and shows the cause.
    if (!FlashFile("CONN_DIAG.TXT", &text))
        return "(no CONN_DIAG.TXT)";
    // Without a line end, find gives npos and end + 1 wraps to 0: first is then empty, the pattern
    // check fails and the whole text is returned.
    const size_t end = text.find('\n');
    const std::string first = text.substr(0, end + 1);
    // The time differs from run to run, so only its form is checked; the rest of the file can then
    // be compared literally.
    EXPECT_TRUE(std::regex_match(first, std::regex("Current Time = \\d+:\\d+:\\d+ \\d+/\\d+/\\d{4}\n"))) << first;
    return text.substr(end + 1);
}

// Filled in the kernel thread and checked after Run has returned. Four slots for three services,
// so a surplus record would show up in g_count.
ConnResult g_results[4];
int g_count;

// Reads from index 0 up to the first record that GetResult does not deliver. A disabled service
// leaves no gap: with the second service off, the third one's record is at index 1.
void ReadResults()
{
    g_count = 0;
    while (g_count < 4 && Diag().GetResult(g_count, &g_results[g_count]))
        ++g_count;
}

// An unresolved host is never pinged, so its record must show nothing sent; any other host gets
// five pings.
void ExpectRecord(const ConnResult& r, const char* name, int received, int minimum, int maximum, int average,
                  int unresolved = 0)
{
    SCOPED_TRACE(name);
    EXPECT_STREQ(name, r.szName);
    EXPECT_EQ(unresolved ? 0 : 5, r.nSent);
    EXPECT_EQ(received, r.nReceived);
    EXPECT_EQ(minimum, r.nMinTime);
    EXPECT_EQ(maximum, r.nMaxTime);
    EXPECT_EQ(average, r.nAvgTime);
    EXPECT_EQ(unresolved, r.bUnresolved);
}

// Each disabled service still writes its line to the file but leaves no result record.
TEST_F(ConnectionTest, AllClientsDisabled)
{
    Run([] {
        StartAndWait();
        ReadResults();
    });
    EXPECT_EQ("Orvantis client disabled\nQWD client disabled\nAU client disabled\n", Captured());
    EXPECT_EQ(0, g_count);
}

// Pieces of the captured text (the capture drops a line end that follows
// another, so the "\r" that opens most lines is gone).
std::string Pings(const char* address, int count, int ms)
{
    // A negative ms stands for a silent host: each ping then shows three timeouts before it fails,
    // so five pings give 15 "Timeout" lines.
    std::string one = std::string("Pinging [") + address + "]\n";
    one += ms < 0 ? "Timeout\nTimeout\nTimeout\nPing failed\n"
                  : std::string("Reply from  ") + address + "  Time " + std::to_string(ms) + "ms\n";
    std::string all;
    for (int i = 0; i < count; ++i)
        all += one;
    return all;
}
std::string Statistics(const char* address, int sent, int received, int minimum, int maximum, int average)
{
    // The loss is a whole percentage: 5 sent and 0 received give 5 * 100 / 5 = 100. sent must not
    // be 0.
    return std::string("Ping statistics for [") + address + "]:\n    Sent = " + std::to_string(sent) +
           ", Received = " + std::to_string(received) + ", Lost = " + std::to_string(sent - received) + " (" +
           std::to_string((sent - received) * 100 / sent) + "% loss)\nRound Trip Times:\n    Min = " +
           std::to_string(minimum) + "ms, Max = " + std::to_string(maximum) + "ms, Average = " +
           std::to_string(average) + "ms\n";
}
const std::string kContentTest = Pings("192.0.2.10", 5, 30) + Statistics("192.0.2.10", 5, 5, 30, 30, 30) +
                                 "Tracing route to [192.0.2.10]\n"
                                 "1  10ms  172.16.0.1\n"
                                 "2  20ms  10.0.0.2\n"
                                 "3  30ms  192.0.2.10\n";
// The gateway gets four pings where a tested host gets five. The "\r" survives in this heading
// because a space stands between it and the preceding line end.
const std::string kGatewayTest =
    " \rTesting Gateway\n" + Pings("172.16.0.1", 4, 10) + Statistics("172.16.0.1", 4, 4, 10, 10, 10);

TEST_F(ConnectionTest, EveryHostAnswering)
{
    g_services.content = "http://content.example/embeddedplayerservice/playerservice.ashx";
    g_services.diagnostics = "HTTP://192.0.2.10/R7Service/Diagnostics.qorx";
    Run([] {
        StartAndWait();
        ReadResults();
    });
    EXPECT_EQ(" \rTesting Host:content.example\n" + kContentTest + " \rTesting Host:192.0.2.10\n" + kContentTest +
                  "AU client disabled\n",
              Captured());
    ASSERT_EQ(2, g_count);
    ExpectRecord(g_results[0], "ORVN", 5, 30, 30, 30);
    ExpectRecord(g_results[1], "QWD", 5, 30, 30, 30);
}

TEST_F(ConnectionTest, ASilentHostBringsTheGatewayTestAndTheTrace)
{
    g_services.content = "http://silent.example/embeddedplayerservice/playerservice.ashx";
    g_services.autoUpdate = "http://content.example/httphandler/service.ashx";
    Run([] {
        StartAndWait();
        ReadResults();
    });
    // Expected order for a silent host: its pings and statistics, the gateway test, then the
    // trace, which shows the one router that answers and gives up after three timeouts. The next
    // service is tested normally afterwards.
    EXPECT_EQ(" \rTesting Host:silent.example\n" + Pings("192.0.2.20", 5, -1) +
                  Statistics("192.0.2.20", 5, 0, 10000, 0, 0) + kGatewayTest +
                  "Tracing route to [192.0.2.20]\n"
                  "1  10ms  172.16.0.1\n"
                  "Timeout\nTimeout\nTimeout\nTrace failed\n"
                  "Orvantis connection problem\n"
                  "QWD client disabled\n"
                  " \rTesting Host:content.example\n" +
                  kContentTest,
              Captured());
    ASSERT_EQ(2, g_count);
    // With no reply at all the minimum stays at 10000 while maximum and average are 0, so here the
    // minimum exceeds the maximum.
    ExpectRecord(g_results[0], "ORVN", 0, 10000, 0, 0);
    ExpectRecord(g_results[1], "AU", 5, 30, 30, 30);
}

TEST_F(ConnectionTest, UnresolvedHostsPingTheDnsServersAndTheGatewayOnce)
{
    // The third URL's host keeps its port: that name is not found either.
    g_services.content = "http://nowhere.example/embeddedplayerservice/playerservice.ashx";
    g_services.diagnostics = "http://nowhere.example/R7Service/Diagnostics.qorx";
    g_services.autoUpdate = "http://content.example:8080/httphandler/service.ashx";
    Run([] {
        StartAndWait();
        ReadResults();
    });
    // Only the first unresolved host brings the DNS server and gateway tests; the two after it add
    // just their own lines. The second server is silent, so its four pings give 12 timeouts and
    // 100% loss.
    EXPECT_EQ(" \rTesting Host:nowhere.example\n"
              "Unable to resolve host:nowhere.example\n"
              " \rTesting DNS Servers\n"
              "DNS Server: 0\n" +
                  Pings("10.0.0.53", 4, 20) + Statistics("10.0.0.53", 4, 4, 20, 20, 20) + "DNS Server: 1\n" +
                  Pings("10.0.0.54", 4, -1) + Statistics("10.0.0.54", 4, 0, 10000, 0, 0) + kGatewayTest +
                  "Orvantis connection problem\n"
                  " \rTesting Host:nowhere.example\n"
                  "Unable to resolve host:nowhere.example\n"
                  "QWD connection problem\n"
                  " \rTesting Host:content.example:8080\n"
                  "Unable to resolve host:content.example:8080\n"
                  "AU connection problem\n",
              Captured());
    ASSERT_EQ(3, g_count);
    // The minimum is 0 here, not the 10000 of a silent host, because no ping was started.
    ExpectRecord(g_results[0], "ORVN", 0, 0, 0, 0, 1);
    ExpectRecord(g_results[1], "QWD", 0, 0, 0, 0, 1);
    ExpectRecord(g_results[2], "AU", 0, 0, 0, 0, 1);
}

TEST_F(ConnectionTest, NoDnsServerConfigured)
{
    g_services.content = "http://nowhere.example/";
    // CreateStack then adds no server. The DNS section shrinks to one line, and the gateway is
    // still tested.
    g_services.dnsServers = false;
    Run([] { StartAndWait(); });
    EXPECT_EQ(" \rTesting Host:nowhere.example\n"
              "Unable to resolve host:nowhere.example\n"
              " \rTesting DNS Servers\n"
              "No DNS servers configured\n" +
                  kGatewayTest +
                  "Orvantis connection problem\n"
                  "QWD client disabled\n"
                  "AU client disabled\n",
              Captured());
}

TEST_F(ConnectionTest, TheHostOfAUrl)
{
    struct Case {
        const char* url;
        int result;
        const char* host;
    } cases[] = {
        {"http://content.example/service.ashx", 1, "content.example"},
        {"HTTP://192.0.2.10/x", 1, "192.0.2.10"},
        {"Http://content.example/x", 1, "Http:"},  // only the two spellings are skipped
        {"content.example:8080/x", 1, "content.example:8080"},
        {"http://content.example", 1, "content.example"},
        // 39 characters are looked at: 32 after "http://".
        {"http://abcdefghijklmnopqrstuvwxyz0123456789.example/", 1, "abcdefghijklmnopqrstuvwxyz012345"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Zeroed, and GetHost is told one byte less than the size, so a zero remains behind even
        // the longest host.
        char host[CConnectionDiagnostics::kHostSize] = {};
        // The URLs are string literals, so the cast relies on GetHost only reading through the
        // pointer.
        EXPECT_EQ(c.result, Diag().GetHost(const_cast<char*>(c.url), host, CConnectionDiagnostics::kHostSize - 1));
        EXPECT_STREQ(c.host, host);
    }
}

ULONG g_resultWait;
int g_duringRun;

// The silent host keeps the first run busy beyond the 100 ticks of sleep and the 400 that
// GetResult waits before it gives up with 0. The second Start falls into that run and must leave
// it alone: one record with five pings comes out.
TEST_F(ConnectionTest, StartDuringARunChangesNothingAndAfterItStartsAfresh)
{
    g_services.content = "http://silent.example/";
    Run([] {
        Diag().Start();
        tx_thread_sleep(100);
        // The run holds the results: the screen gets nothing meanwhile.
        ConnResult r;
        const ULONG start = tx_time_get();
        g_duringRun = Diag().GetResult(0, &r);
        g_resultWait = tx_time_get() - start;
        Diag().Start();
        WaitForTheRun();
        ReadResults();
        // A failure here leaves only this body, skipping the second run; the packet check in Run
        // still takes place.
        ASSERT_EQ(1, g_count);
        ExpectRecord(g_results[0], "ORVN", 0, 10000, 0, 0);

        // A new run with the diagnostics service in place of the content
        // service: fresh results and a fresh file.
        CWebClientManager& web = g_WebClientManager;
        // Written straight to the manager, because Run has already copied g_services into it
        // before the body began.
        web.m_bSchedClientEnabled = 0;
        web.m_bQWDEnabled = 1;
        web.m_DiagClient.SetServerURL("http://content.example/R7Service/Diagnostics.qorx");
        StartAndWait();
        ReadResults();
    });
    EXPECT_EQ(0, g_duringRun);
    EXPECT_EQ(400u, g_resultWait);
    // A single record, now of the other service: the first run's record is gone and not merely
    // followed by a new one.
    ASSERT_EQ(1, g_count);
    ExpectRecord(g_results[0], "QWD", 5, 30, 30, 30);
    // Nothing of the silent host is left in the text, so the second run replaced the file instead
    // of appending to it.
    EXPECT_EQ("Orvantis client disabled\n \rTesting Host:content.example\n" + kContentTest + "AU client disabled\n",
              Captured());
}

}  // namespace
