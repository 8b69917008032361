// The network interface brought up by InitNX on the board's Ethernet in
// virtual time: the monitor's address settings, the DNS client with the
// board's hosts table, "SYSTEM.XML", "DNS Mutex" and the set-up's log texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "board_host.h"
#include "comm/CR7Enet.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "enet_host.h"
#include "mon_host.h"
#include "nx_auto_ip.h"
#include "nx_dns.h"
#include "nx_host.h"
#include "peripherals/CPeripheral.h"
#include "system/main.h"
#include "tests/comm/PythonServer.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

// What the board prints on its console; Fresh empties it, so checks after a second bring-up see
// only the new output.
std::string g_console;
alignas(16) uint8_t g_poolMemory[R7_BYTE_POOL_SIZE];

// The four monitor variables as text. A null pointer stands for a setting that is not given.
struct Settings {
    const char* etherAdd;
    const char* ipAdd;
    const char* netMask;
    const char* gipAdd;
};

const Settings kStatic = {"00:11:22:33:44:55", "10.0.0.20", "255.255.255.0", "10.0.0.1"};

void SetEnv(const char* name, const char* value)
{
    if (value)
        mon_setenv(name, value);
    else
        mon_setenv(name, nullptr);
}

class EnetInterface : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        Fresh();
        // The file lies in the board folder, so it is written only after FreshBoard has set that
        // folder up. The path is a member because a later test appends a name to the same file.
        hosts = BoardFolder() + "/hosts";
        FILE* f = fopen(hosts.c_str(), "w");
        fputs("# the board's own names\n10.9.8.7  time.example.com  clock\n", f);
        fclose(f);
        nx_host_set_hosts_file(hosts.c_str());
    }
    // The controller as after a power-on (the board folder stays).
    void Fresh()
    {
        // SetUp calls this once, and tests call it again for a second bring-up. The flash files
        // and the hosts file survive it, while the console text and the state of g_Enet do not.
        g_console.clear();
        // The input side returns -1, so the console never delivers a key.
        MonHostSetConsole(MonHostConsoleDevice(), [](const char* t, size_t n) { g_console.append(t, n); },
                          [] { return -1; });
        board_config_set("clock_tick_hz", "0");
        board_config_set("fit_hz", "100");
        nx_enet_forget();
        // The global object is destroyed and built again in place, so code that uses g_Enet sees a
        // new interface at the same address. Settings stored in it before this point are lost, so
        // tests that go through a second Fresh set them again.
        g_Enet.~CR7Enet();
        new (&g_Enet) CR7Enet();
        nx_host_use_sim();
        board_set_interrupt_handlers(external, nullptr);
    }
    void TearDown() override
    {
        // An empty name ends a capture that a failed test may have left running, and the lines
        // below take back the other global settings, so nothing carries over to the next test.
        enet_set_capture("");
        nx_host_shutdown();
        nx_host_set_hosts_file(nullptr);
        board_set_interrupt_handlers(nullptr, nullptr);
        g_IsrHooks = IsrHooks();
    }

    // Runs body in a kernel thread after the start-up's part: the byte
    // pool, "DNS Mutex", data relocation on and the monitor's settings.
    void Run(const Settings& s, const std::function<void()>& body, bool relocation = true,
             unsigned long poolSize = R7_BYTE_POOL_SIZE)
    {
        RunInKernel(
            [&] {
                // The variables are set in the kernel thread before the body, because InitNX reads
                // the addresses from them.
                SetEnv("ETHERADD", s.etherAdd);
                SetEnv("IPADD", s.ipAdd);
                SetEnv("NETMASK", s.netMask);
                SetEnv("GIPADD", s.gipAdd);
                body();
            },
            10,
            [&] {
                // InitNX relies on this pool and mutex, so both are created in the start-up part,
                // before the thread runs.
                tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), g_poolMemory, poolSize);
                tx_mutex_create(&g_Enet.m_DnsMutex, const_cast<CHAR*>("DNS Mutex"), TX_INHERIT);
                // Only the data relocation bit of the machine state register is changed. One test
                // clears it to see InitNX refuse to start.
                msr_write(relocation ? (msr_read() | MSR_DR) : (msr_read() & ~uint32_t(MSR_DR)));
                board_start();
            });
    }

    static std::string Flash(const char* name)
    {
        std::string data;
        FlashFile(name, &data);
        return data;
    }

    std::string hosts;
};

} // namespace

TEST_F(EnetInterface, StaticAddressWithGatewayAsDnsServer)
{
    Run(kStatic, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        EXPECT_STREQ(g_Enet.GetIPAddress(), "10.0.0.20");
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_network_mask, 0xFFFFFF00u);
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_gateway_address, NX_HOST_IP(10, 0, 0, 1));
        // The digits are the last three bytes of the hardware address: 00:11:22:33:44:55 gives
        // "334455".
        EXPECT_STREQ(g_Enet.m_szHostName, "qorv334455");
        EXPECT_EQ(g_Enet.m_bDhcp, 0);
        // No DNS server configured: the gateway serves as server 1.
        EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, false), "10.0.0.1");
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(0), NX_HOST_IP(10, 0, 0, 1));
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(1), 0u);
        // An index past the configured servers gives 0 and no error, as the unused entry 1 does.
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(5), 0u);
        const std::string sys = Flash("SYSTEM.XML");
        // A static address has no lease, so the renewal time is written as 0.
        EXPECT_NE(sys.find("ip=\"10.0.0.20\" pri=\"10.0.0.1\" rtime=\"0\""), std::string::npos) << sys;

        // Names from the board's hosts table, in any case; others find no
        // answer on this network once the wait is over.
        unsigned long address = 0;
        EXPECT_EQ(g_Enet.dns_host_by_name_get("TIME.example.com", &address, 100), 0);
        EXPECT_EQ(address, NX_HOST_IP(10, 9, 8, 7));
        EXPECT_EQ(g_Enet.dns_host_by_name_get("clock", &address, 100), 0);
        const ULONG before = tx_time_get();
        EXPECT_EQ(g_Enet.dns_host_by_name_get("nowhere.example.com", &address, 100), int(NX_DNS_QUERY_FAILED));
        EXPECT_EQ(tx_time_get() - before, 500u);  // the wait raised to 500 ticks
    });
    // Four well-formed settings cause no warning on the console.
    EXPECT_EQ(g_console, "");
}

TEST_F(EnetInterface, ConfiguredDnsServersComeFirstAndTheCreationEntryLast)
{
    Run(kStatic, [] {
        // The servers are set before InitNX, which passes them to the DNS client when it creates
        // that client.
        g_Enet.SetDnsAddress("10.0.0.53", 0);
        g_Enet.SetDnsAddress("10.0.0.54", 1);
        ASSERT_EQ(g_Enet.InitNX(), 1);
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(0), NX_HOST_IP(10, 0, 0, 53));
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(1), NX_HOST_IP(10, 0, 0, 54));
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(2), NX_HOST_IP(10, 0, 0, 1));  // the gateway, kept from creation
        EXPECT_EQ(g_Enet.Init_DNS_Client(), 1);                            // once only
    });
}

TEST_F(EnetInterface, MonitorSettingsThatDoNotParse)
{
    struct Case {
        Settings s;
        const char* console;
        uint32_t ip, mask, gateway;
    };
    const Case cases[] = {
        {{"00:11:22:33:44:55", "192.168.1.300", "255.255.255.0", nullptr},
         "Warning: Misformed IP addr - Using Default\n\r", 0xAC10C019u, 0xFFFFFF00u, 0},
        {{"00:11:22:33:44", "10.0.0.20", "255.255.0", "10.0.0"},
         "Warning: Misformed MAC addr - Using Default\n\rWarning: Misformed GIP addr - No Gateway\n\r"
         "Warning: Misformed Net Mask addr - Using Default\n\r",
         NX_HOST_IP(10, 0, 0, 20), 0xFFFF0000u, 0},
        {{"0:1:22:33:44:1FF", nullptr, nullptr, nullptr},
         "Warning: Misformed MAC addr - Using Default\n\rWarning: Misformed IP addr - Using Default\n\r"
         "Warning: Misformed Net Mask addr - Using Default\n\r",
         0xAC10C019u, 0xFFFF0000u, 0},
    };
    for (const Case& c : cases) {
        g_console.clear();
        // A new object for each row, so that an address from the row before cannot pass for the
        // result of this one.
        g_Enet.~CR7Enet();
        new (&g_Enet) CR7Enet();
        g_Enet.SetAddresses(c.s.etherAdd, c.s.ipAdd, c.s.netMask, c.s.gipAdd);
        EXPECT_EQ(g_console, c.console) << c.s.ipAdd;
        EXPECT_EQ(g_Enet.m_nIPAddress, c.ip);
        EXPECT_EQ(g_Enet.m_nNetMask, c.mask);
        EXPECT_EQ(g_Enet.m_nGateway, c.gateway);
    }
}

TEST_F(EnetInterface, NoDataRelocationNoNetwork)
{
    Run(kStatic, [] {
        // The refusal comes before the IP instance is created, which is why its id is still 0.
        EXPECT_EQ(g_Enet.InitNX(), 0);
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_id, 0u);
    }, false);
}

TEST_F(EnetInterface, DnsMutexHeldElsewhere)
{
    Run(kStatic, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        // The other thread holds the mutex for 2000 ticks, well beyond the 500 that the look-up
        // waits.
        SpawnThread([] {
            tx_mutex_get(&g_Enet.m_DnsMutex, TX_WAIT_FOREVER);
            tx_thread_sleep(2000);
            tx_mutex_put(&g_Enet.m_DnsMutex);
        }, 5);
        unsigned long address = 0;
        const ULONG before = tx_time_get();
        // "clock" is in the hosts table, so only the mutex can make this fail. The result is -1,
        // not the DNS error code of an unknown name, and the wait of 10 ticks is raised to 500
        // here too.
        EXPECT_EQ(g_Enet.dns_host_by_name_get("clock", &address, 10), -1);
        EXPECT_EQ(tx_time_get() - before, 500u);
        EXPECT_EQ(address, 0u);
    });
}

TEST_F(EnetInterface, SetUpFailuresAreLogged)
{
    // A byte pool too small for the network's block; then a second bring-up
    // whose pool, IP instance and protocols exist already.
    Run(kStatic, [] {
        // InitNX returns 1 both times although steps of the set-up fail; those failures show only
        // in the log. The second call works on the same g_Enet, without Fresh in between.
        ASSERT_EQ(g_Enet.InitNX(), 1);
        EXPECT_EQ(g_Enet.InitNX(), 1);
    }, true, 100000);
    const std::string log = Flash("LOG.XML");
    for (const char* text : {"BYTE ALLOCATION ERROR", "PACKET POOL ERROR-", "IP ERROR-", "ARP ERROR-", "TCP ERROR-",
                             "ICMP ERROR-", "UDP ENABLE ERROR-"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

TEST_F(EnetInterface, DhcpWithoutServerFallsBackAfterTheAddressWait)
{
    const Settings dhcp = {"00:11:22:33:44:55", "0.0.0.0", "255.255.255.0", nullptr};
    Run(dhcp, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        EXPECT_EQ(g_Enet.m_bDhcp, 1);
        // InitNX returns before DHCP has finished, so there is no address yet, and the loop below
        // waits for the outcome. Its limit of 10000 ticks keeps a broken fall-back from hanging
        // the test.
        EXPECT_STREQ(g_Enet.GetIPAddress(), "0.0.0.0");
        const ULONG start = tx_time_get();
        while (!g_Enet.m_bDhcpDone && tx_time_get() - start < 10000)
            tx_thread_sleep(10);
        ASSERT_EQ(g_Enet.m_bDhcpDone, 1);
        EXPECT_GE(tx_time_get() - start, 2000u);
        EXPECT_EQ(g_Enet.m_bDhcpFailed, 1);
        EXPECT_EQ(g_Enet.m_Dhcp.nx_dhcp_state, NX_DHCP_STATE_NOT_STARTED);  // stopped by the fall-back
        // The renewal time is a point in local time, not a delay: the next try is due 300 s after
        // the fall-back. The margin of 30 covers the time between that moment and this check.
        EXPECT_NEAR(double(g_Enet.m_nRenewTime), double(g_Peripheral.m_Clock.GetLocalTime(false)) + 300, 30);
        EXPECT_STREQ(g_Enet.m_szHostName, "qorv334455");
        const std::string sys = Flash("SYSTEM.XML");
        // The dhcp attribute holds the host name that the controller uses towards a server, and
        // the address is still 0.0.0.0.
        EXPECT_NE(sys.find("<ADDR dhcp=\"qorv334455\" ip=\"0.0.0.0\""), std::string::npos) << sys;
    });
    EXPECT_NE(g_console.find("address failed-"), std::string::npos) << g_console;
    EXPECT_NE(g_console.find("failed to resolve address\n"), std::string::npos) << g_console;
}

namespace {

// One ARP frame of the capture as tshark reads it.
struct ArpLine {
    // Times are in seconds from the first frame of the capture; op is 1 for a request and 2 for a
    // reply.
    double time;
    int op;
    std::string sender, target, senderMac;
};

std::vector<ArpLine> ArpFrames(const std::string& pcap)
{
    std::vector<ArpLine> out;
    // The five fields must stay in the order in which sscanf reads them below. Error output is
    // dropped, but a missing tshark is still noticed, since the shell then ends with a status that
    // the pclose check rejects.
    const std::string cmd = "tshark -r '" + pcap +
                            "' -Y arp -T fields -E separator=' ' -e frame.time_relative -e arp.opcode"
                            " -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 -e arp.src.hw_mac 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        ArpLine a;
        char sender[32], target[32], mac[32];
        if (sscanf(line, "%lf %d %31s %31s %31s", &a.time, &a.op, sender, target, mac) == 5) {
            a.sender = sender;
            a.target = target;
            a.senderMac = mac;
            out.push_back(a);
        } else {
            // A line without all five fields fails the test; skipping it could hide a frame and
            // upset the counts of probes.
            ADD_FAILURE() << "tshark: " << line;
        }
    }
    EXPECT_EQ(pclose(p), 0);
    return out;
}

std::string Dotted(ULONG a)
{
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(a >> 24), unsigned((a >> 16) & 0xFF),
             unsigned((a >> 8) & 0xFF), unsigned(a & 0xFF));
    return text;
}

const Settings kDhcp = {"00:11:22:33:44:55", "0.0.0.0", "255.255.255.0", nullptr};
const char* const kOwnMac = "00:11:22:33:44:55";

// Waits (virtual time) until the interface has an address; the address.
ULONG WaitForAddress(ULONG ticks)
{
    const ULONG start = tx_time_get();
    // Both the flag and the address are needed to end the wait. When the time runs out, the
    // current address is returned, possibly 0, and the callers check the value.
    while (!(g_Enet.m_bAddressAssigned && g_Enet.m_Ip.nx_ip_address != 0) && tx_time_get() - start < ticks)
        tx_thread_sleep(10);
    return g_Enet.m_Ip.nx_ip_address;
}

// The probes and announcements the controller sent for address, in order,
// with their times; checks the spacing the link-local rules ask for.
void ExpectClaim(const std::vector<ArpLine>& frames, const std::string& address)
{
    // The vectors point into frames, which must outlive this call. A temporary passed as the
    // argument does, as it lives until the end of the full expression.
    std::vector<const ArpLine*> probes, announcements;
    for (const ArpLine& a : frames) {
        if (a.senderMac != kOwnMac || a.op != 1 || a.target != address)
            continue;
        if (a.sender == "0.0.0.0")
            probes.push_back(&a);
        else if (a.sender == address)
            announcements.push_back(&a);
    }
    // These two are ASSERTs because the checks below index the vectors by these counts.
    ASSERT_EQ(probes.size(), 3u) << address;
    ASSERT_EQ(announcements.size(), 2u) << address;
    for (int i = 1; i < 3; ++i) {
        const double gap = probes[i]->time - probes[i - 1]->time;
        // Probes are one to two seconds apart, the first announcement follows the last probe by at
        // least two, and the second comes two later. The margins of 0.01 absorb the rounding to
        // ticks.
        EXPECT_GE(gap, 0.99);
        EXPECT_LE(gap, 2.01);
    }
    EXPECT_GE(announcements[0]->time - probes[2]->time, 1.99);
    EXPECT_NEAR(announcements[1]->time - announcements[0]->time, 2.0, 0.01);
}

} // namespace

TEST_F(EnetInterface, NoDhcpServerGivesALinkLocalAddressAndAnotherWhenALinkHostHoldsIt)
{
    const std::string pcap = BoardFolder() + "/ethernet.pcap";
    static ULONG first, second;
    first = second = 0;
    // The capture starts before the bring-up so that the first probe is in it.
    enet_set_capture(pcap);
    Run(kDhcp, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        // The time covers the wait for a DHCP server as well as the probing, because the
        // link-local address is only tried after DHCP has failed.
        first = WaitForAddress(20000);
        EXPECT_EQ(g_Enet.m_bDhcpFailed, 1);
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_network_mask, NX_AUTO_IP_MASK);
        ULONG held = 0;
        EXPECT_EQ(nx_auto_ip_get_address(&g_Enet.m_AutoIp, &held), NX_SUCCESS);
        EXPECT_EQ(held, first);
        EXPECT_STREQ(g_Enet.GetIPAddress(), Dotted(first).c_str());
    });
    // The capture is closed before tshark reads it, so that the file is complete.
    enet_set_capture("");
    ASSERT_GE(first, NX_HOST_IP(169, 254, 1, 0));
    ASSERT_LE(first, NX_HOST_IP(169, 254, 254, 255));
    ExpectClaim(ArpFrames(pcap), Dotted(first));
    EXPECT_NE(g_console.find("failed to resolve address\n"), std::string::npos);

    // The same board again, with a host on the link that holds the address.
    unlink(pcap.c_str());
    // This host answers ARP for the address that the first run chose. The test relies on the same
    // board trying that address first again; the single conflict and the answered probe below
    // confirm that it did.
    board_config_set("enet_hosts", (Dotted(first) + " 02:00:00:00:00:07").c_str());
    board_restart();
    Fresh();
    enet_set_capture(pcap);
    Run(kDhcp, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        second = WaitForAddress(20000);
        EXPECT_EQ(g_Enet.m_AutoIp.nx_auto_ip_conflict_count, 1u);
    });
    enet_set_capture("");
    EXPECT_NE(second, first);
    EXPECT_EQ(second & NX_AUTO_IP_MASK, NX_AUTO_IP_NETWORK);
    const std::vector<ArpLine> frames = ArpFrames(pcap);
    bool answered = false;
    for (const ArpLine& a : frames)
        answered = answered || (a.op == 2 && a.sender == Dotted(first) && a.senderMac == "02:00:00:00:00:07");
    EXPECT_TRUE(answered) << "the link host's answer to a probe";
    // After the conflict the new address needs the full sequence again, three probes and two
    // announcements.
    ExpectClaim(frames, Dotted(second));
}

// Real time on loopback against a DHCP server written from the RFC: the
// lease, its DNS servers (option 6) and renewal time (option 58) reach the
// interface, the DNS client and "SYSTEM.XML"; without option 58 the lease is
// renewed after 300 s.  A suite of its own: it runs on the wall clock, so
// the CMakeLists.txt names it in ANY_CPU_SUITES (any processor, not one).
using EnetInterfaceOnLoopback = EnetInterface;
TEST_F(EnetInterfaceOnLoopback, LeaseFromADhcpServerOnLoopback)
{
    struct Case {
        const char* renewal;
        long expectRenewal;
    };
    // The first row sends a renewal time of 1800 s; with -1 the server leaves option 58 out and
    // the interface uses its own 300 s.
    for (const Case& c : {Case{"1800", 1800}, Case{"-1", 300}}) {
        SCOPED_TRACE(c.renewal);
        // Each row needs a new interface, because the one before has already gone through InitNX.
        Fresh();
        const std::string log = BoardFolder() + "/dhcp.log";
        unlink(log.c_str());
        CPythonServer server(DHCP_SERVER_PY, {"--log", log, "--address", "192.168.50.77", "--dns",
                                              "192.168.50.53,192.168.50.54",
                                      "--lease", "3600", "--renewal", c.renewal});
        ASSERT_NE(server.Port(), 0u);
        // Fresh has just selected the in-process network, so it is shut down before the switch to
        // real sockets.
        nx_host_shutdown();
        ASSERT_EQ(nx_host_use_sockets("127.0.0.1", net_test_port_offset()), 0);
        nx_host_set_dhcp_server(NX_HOST_IP(127, 0, 0, 1), server.Port());
        static long renewal, localTime;
        renewal = c.expectRenewal;
        RunInKernelRealTime(
            [] {
                SetEnv("ETHERADD", "00:11:22:33:44:55");
                SetEnv("IPADD", "0.0.0.0");
                SetEnv("NETMASK", "255.255.0.0");
                SetEnv("GIPADD", nullptr);
                ASSERT_EQ(g_Enet.InitNX(), 1);
                const ULONG start = tx_time_get();
                while (!g_Enet.m_bDhcpDone && tx_time_get() - start < 3000)
                    tx_thread_sleep(5);
                // Read directly after the loop, so that the renewal time can be checked to within
                // 3 s on the wall clock.
                localTime = long(g_Peripheral.m_Clock.GetLocalTime(false));
                ASSERT_EQ(g_Enet.m_bDhcpDone, 1);
                EXPECT_STREQ(g_Enet.GetIPAddress(), "192.168.50.77");
                EXPECT_EQ(g_Enet.m_Ip.nx_ip_network_mask, 0xFFFFFF00u);
                EXPECT_EQ(g_Enet.m_Ip.nx_ip_gateway_address, NX_HOST_IP(192, 168, 50, 1));
                EXPECT_EQ(g_Enet.m_bAddressAssigned, 1);
                EXPECT_EQ(g_Enet.GetNetx_DNS_Server(0), NX_HOST_IP(192, 168, 50, 53));
                EXPECT_EQ(g_Enet.GetNetx_DNS_Server(1), NX_HOST_IP(192, 168, 50, 54));
                EXPECT_NEAR(double(g_Enet.m_nRenewTime), double(localTime + renewal), 3);
                const std::string sys = Flash("SYSTEM.XML");
                char rtime[32];
                snprintf(rtime, sizeof rtime, "rtime=\"%ld\"", long(g_Enet.m_nRenewTime));
                EXPECT_NE(sys.find("ip=\"192.168.50.77\""), std::string::npos) << sys;
                EXPECT_NE(sys.find(rtime), std::string::npos) << sys;
            },
            10,
            [] {
                tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), g_poolMemory, R7_BYTE_POOL_SIZE);
                tx_mutex_create(&g_Enet.m_DnsMutex, const_cast<CHAR*>("DNS Mutex"), TX_INHERIT);
                board_start();
            });
        const std::string requests = ReadTextFile(log);
        // The server notes the host name and hardware address of both steps, the search for a
        // server and the request for the offered address.
        EXPECT_NE(requests.find("DISCOVER qorv334455 00:11:22:33:44:55\n"), std::string::npos) << requests;
        EXPECT_NE(requests.find("REQUEST qorv334455 00:11:22:33:44:55\n"), std::string::npos) << requests;
        if (c.expectRenewal == 300) {
            EXPECT_NE(g_console.find("failed to retrieve renewal time-"), std::string::npos) << g_console;
        }
    }
}

// With the clock before 2002 the renewal is not scheduled: no fall-back, the
// renewal time stays 0.
TEST_F(EnetInterface, ClockBefore2002LeavesTheRenewalTimeAtZero)
{
    Run(kDhcp, [] {
        g_Peripheral.m_Clock.SetGMTime(915148800UL);  // 1999-01-01
        ASSERT_EQ(g_Enet.InitNX(), 1);
        const ULONG start = tx_time_get();
        while (!g_Enet.m_bDhcpDone && tx_time_get() - start < 10000)
            tx_thread_sleep(10);
        ASSERT_EQ(g_Enet.m_bDhcpDone, 1);
        EXPECT_EQ(g_Enet.m_nRenewTime, 0);
        EXPECT_NE(g_Enet.m_Dhcp.nx_dhcp_state, NX_DHCP_STATE_NOT_STARTED);  // not stopped by a fall-back
        // 3000 ticks are longer than the 2000 that the fall-back waits in the test without a
        // server, so one that came late would still be seen.
        tx_thread_sleep(3000);
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_address, 0u);  // and no AutoIP
        EXPECT_NE(Flash("SYSTEM.XML").find("rtime=\"0\""), std::string::npos);
    });
    EXPECT_NE(g_console.find("need to set time\n"), std::string::npos) << g_console;
}

// A static address: "thread 1" resolves the dynamic-DNS update service, the
// SNTP client is bound in unicast mode; without a DNS server thread 1 only
// logs.
TEST_F(EnetInterface, StaticAddressStartsDynamicDnsAndTheTimeServer)
{
    // Opened for appending, so the names that SetUp wrote stay; this has to happen before the
    // bring-up that looks the service up.
    FILE* f = fopen(hosts.c_str(), "a");
    fputs("10.9.8.8 members.dynamicdns.example\n", f);
    fclose(f);
    Run(kStatic, [] {
        strcpy(g_Enet.m_szDynDnsHost, "sign.example.com");
        strcpy(g_Enet.m_szDynDnsUser, "user");
        strcpy(g_Enet.m_szDynDnsPassword, "secret");
        CClock& clock = g_Peripheral.m_Clock;
        clock.m_bSntpEnabled = 1;
        strcpy(clock.m_szPrimaryServer, "10.0.0.5");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        EXPECT_EQ(clock.m_SntpClient.m_nMode, 2);
        EXPECT_EQ(clock.m_SntpClient.m_Udp.socket.nx_udp_socket_port, 123u);
        // The look-up runs in a thread of its own and may not be finished when InitNX returns.
        tx_thread_sleep(100);
        const uint8_t resolved[4] = {10, 9, 8, 8};
        EXPECT_EQ(memcmp(g_Enet.m_DynDnsServer, resolved, 4), 0);
    });
    // This check has to come before the second bring-up: the flash survives Fresh, and that run
    // writes this very text into the log.
    EXPECT_EQ(Flash("LOG.XML").find("Invalid DNS Server address"), std::string::npos);

    Fresh();
    const Settings noGateway = {"00:11:22:33:44:55", "10.0.0.20", "255.255.255.0", nullptr};
    Run(noGateway, [] {
        strcpy(g_Enet.m_szDynDnsHost, "sign.example.com");
        strcpy(g_Enet.m_szDynDnsUser, "user");
        strcpy(g_Enet.m_szDynDnsPassword, "secret");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        tx_thread_sleep(100);
        EXPECT_EQ(g_Enet.m_DynDnsServer[0], 0);
    });
    EXPECT_NE(Flash("LOG.XML").find("Invalid DNS Server address"), std::string::npos);
}

// A refresh on a controller with a static address: no DHCP server answers,
// so the static address comes back, to be tried again in 300 s.
TEST_F(EnetInterface, RefreshWithoutServerFallsBackToTheStaticAddress)
{
    Run(kStatic, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        g_Enet.DHCPRefresh();
        // The refresh returns only after its DHCP attempt is over, so the static address is
        // already back here without further waiting.
        EXPECT_STREQ(g_Enet.GetIPAddress(), "10.0.0.20");
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_network_mask, 0xFFFFFF00u);
        EXPECT_EQ(g_Enet.m_bDhcpFailed, 1);
        EXPECT_NEAR(double(g_Enet.m_nRenewTime), double(g_Peripheral.m_Clock.GetLocalTime(false)) + 300, 30);
        tx_thread_sleep(2000);
        EXPECT_STREQ(g_Enet.GetIPAddress(), "10.0.0.20");  // AutoIP did not take over
    });
    EXPECT_NE(g_console.find("failed to resolve address\n"), std::string::npos) << g_console;
}

namespace {

// A DHCP server on the in-process network: leases 10.0.0.77 for `lease`
// seconds while it answers.
struct SimDhcpServer {
    ULONG lease = 60;
    bool answers = true;
    unsigned acks = 0;
};
SimDhcpServer g_dhcp;
const ULONG kDhcpServer = NX_HOST_IP(10, 0, 0, 1);

// Writes the number with its highest byte first, the byte order of the network: 60 becomes 00 00
// 00 3C.
void PutBe32(uint8_t* p, ULONG v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void ServeDhcp(NX_SIM_PEER* peer, const UCHAR* m, ULONG length, VOID*)
{
    // Messages are ignored while the server is switched off, when they are too short to hold
    // options after the 240 fixed bytes, and when they are not requests (1 in the first byte).
    if (!g_dhcp.answers || length < 244 || m[0] != 1)
        return;
    UCHAR type = 0;
    // Walks the options from offset 240. A zero is padding and takes one byte; any other option
    // takes two bytes plus the length in its second one; 255 ends the list. Option 53 holds the
    // message type.
    for (ULONG i = 240; i + 1 < length && m[i] != 255; i += m[i] ? 2u + m[i + 1] : 1u)
        if (m[i] == 53)
            type = m[i + 2];
    // Only a discover (1) and a request (3) are answered, the first with an offer (2), the second
    // with an acknowledgement (5).
    if (type != 1 && type != 3)
        return;
    // The reply takes 280 bytes: 240 fixed ones, 29 of prepared options, 4 for the lease, 6 for
    // the renewal time and the end mark.
    uint8_t r[300] = {0};
    r[0] = 2;
    r[1] = 1;
    r[2] = 6;
    memcpy(r + 4, m + 4, 4);     // xid
    memcpy(r + 28, m + 28, 16);  // chaddr
    // The address offered to the client stands at offset 16, and the mark that introduces the
    // options at 236.
    PutBe32(r + 16, NX_HOST_IP(10, 0, 0, 77));
    PutBe32(r + 236, 0x63825363UL);
    uint8_t* o = r + 240;
    const uint8_t head[] = {53, 1, uint8_t(type == 1 ? 2 : 5), 54, 4, 10, 0, 0, 1, 1, 4, 255, 255, 255, 0,
                            3, 4, 10, 0, 0, 1, 6, 4, 10, 0, 0, 53, 51, 4};
    memcpy(o, head, sizeof head);
    o += sizeof head;
    PutBe32(o, g_dhcp.lease);
    o += 4;
    *o++ = 58;
    *o++ = 4;
    // The renewal time is half the lease, so a lease of 60 s gives the 30 s that the test checks.
    PutBe32(o, g_dhcp.lease / 2);
    o += 4;
    *o++ = 255;
    // Counts the requests that were granted; the test sees from it that a refresh reached the
    // server.
    if (type == 3)
        ++g_dhcp.acks;
    // Sent as a broadcast to port 68, because a client that is still asking has no address of its
    // own.
    nx_sim_udp_send(peer, NX_HOST_IP(255, 255, 255, 255), 68, r, ULONG(o - r));
}

} // namespace

// A lease that runs out while its server is gone: the address is lost and
// AutoIP gives the interface a link-local one.
TEST_F(EnetInterface, LostLeaseFallsBackToALinkLocalAddress)
{
    // The state is global and the test switches the answers off, so it starts from the defaults.
    g_dhcp = SimDhcpServer();
    nx_host_set_dhcp_server(kDhcpServer, 67);
    NX_SIM_PEER* server = nx_sim_udp_peer(kDhcpServer, 67);
    nx_sim_set_receive(server, ServeDhcp, nullptr);
    Run(kDhcp, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        const ULONG start = tx_time_get();
        while (!g_Enet.m_bDhcpDone && tx_time_get() - start < 3000)
            tx_thread_sleep(10);
        ASSERT_STREQ(g_Enet.GetIPAddress(), "10.0.0.77");
        EXPECT_EQ(g_Enet.m_bDhcpFailed, 0);
        EXPECT_NEAR(double(g_Enet.m_nRenewTime), double(g_Peripheral.m_Clock.GetLocalTime(false)) + 30, 3);

        // The refresh renews the lease with the server.
        const unsigned acks = g_dhcp.acks;
        // Taken just before the refresh, since the renewed lease counts from there.
        const ULONG renewed = tx_time_get();
        g_Enet.DHCPRefresh();
        tx_thread_sleep(50);  // the renewal runs in the client's thread
        EXPECT_GT(g_dhcp.acks, acks);
        EXPECT_STREQ(g_Enet.GetIPAddress(), "10.0.0.77");

        // The server goes away: at the end of the lease the address is lost.
        g_dhcp.answers = false;
        while (g_Enet.m_Ip.nx_ip_address == NX_HOST_IP(10, 0, 0, 77) && tx_time_get() - renewed < 10000)
            tx_thread_sleep(1);
        // The lease of 60 s lasts 6000 ticks, so a tick is 10 ms. The loop above sleeps one tick
        // at a time to meet the margin of 10.
        EXPECT_NEAR(double(tx_time_get() - renewed), 6000.0, 10.0);
        const ULONG linkLocal = WaitForAddress(2000);
        EXPECT_EQ(linkLocal & NX_AUTO_IP_MASK, NX_AUTO_IP_NETWORK) << Dotted(linkLocal);
    });
}
