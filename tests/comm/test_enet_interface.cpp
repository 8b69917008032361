// The network interface brought up by InitNX on the board's Ethernet in
// virtual time: the monitor's address settings, the DNS client with the
// board's hosts table, "SYSTEM.XML", "DNS Mutex" and the set-up's log texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "board.h"
#include "board_host.h"
#include "comm/CR7Enet.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "enet_host.h"
#include "mon_host.h"
#include "nx_dns.h"
#include "nx_host.h"
#include "peripherals/CPeripheral.h"
#include "system/main.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

std::string g_console;
alignas(16) uint8_t g_poolMemory[R7_BYTE_POOL_SIZE];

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
        g_console.clear();
        MonHostSetConsole(MonHostConsoleDevice(), [](const char* t, size_t n) { g_console.append(t, n); },
                          [] { return -1; });
        board_config_set("clock_tick_hz", "0");
        board_config_set("fit_hz", "100");
        nx_enet_forget();
        g_Enet.~CR7Enet();
        new (&g_Enet) CR7Enet();
        nx_host_use_sim();
        board_set_interrupt_handlers(external, nullptr);
        hosts = BoardFolder() + "/hosts";
        FILE* f = fopen(hosts.c_str(), "w");
        fputs("# the board's own names\n10.9.8.7  time.example.com  clock\n", f);
        fclose(f);
        nx_host_set_hosts_file(hosts.c_str());
    }
    void TearDown() override
    {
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
                SetEnv("ETHERADD", s.etherAdd);
                SetEnv("IPADD", s.ipAdd);
                SetEnv("NETMASK", s.netMask);
                SetEnv("GIPADD", s.gipAdd);
                body();
            },
            10,
            [&] {
                tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), g_poolMemory, poolSize);
                tx_mutex_create(&g_Enet.m_DnsMutex, const_cast<CHAR*>("DNS Mutex"), TX_INHERIT);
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
        EXPECT_STREQ(g_Enet.m_szHostName, "qorv334455");
        EXPECT_EQ(g_Enet.m_bDhcp, 0);
        // No DNS server configured: the gateway serves as server 1.
        EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, false), "10.0.0.1");
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(0), NX_HOST_IP(10, 0, 0, 1));
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(1), 0u);
        EXPECT_EQ(g_Enet.GetNetx_DNS_Server(5), 0u);
        const std::string sys = Flash("SYSTEM.XML");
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
    EXPECT_EQ(g_console, "");
}

TEST_F(EnetInterface, ConfiguredDnsServersComeFirstAndTheCreationEntryLast)
{
    Run(kStatic, [] {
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
        EXPECT_EQ(g_Enet.InitNX(), 0);
        EXPECT_EQ(g_Enet.m_Ip.nx_ip_id, 0u);
    }, false);
}

TEST_F(EnetInterface, DnsMutexHeldElsewhere)
{
    Run(kStatic, [] {
        ASSERT_EQ(g_Enet.InitNX(), 1);
        SpawnThread([] {
            tx_mutex_get(&g_Enet.m_DnsMutex, TX_WAIT_FOREVER);
            tx_thread_sleep(2000);
            tx_mutex_put(&g_Enet.m_DnsMutex);
        }, 5);
        unsigned long address = 0;
        const ULONG before = tx_time_get();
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
        EXPECT_STREQ(g_Enet.GetIPAddress(), "0.0.0.0");
        const ULONG start = tx_time_get();
        while (!g_Enet.m_bDhcpDone && tx_time_get() - start < 10000)
            tx_thread_sleep(10);
        ASSERT_EQ(g_Enet.m_bDhcpDone, 1);
        EXPECT_GE(tx_time_get() - start, 2000u);
        EXPECT_EQ(g_Enet.m_bDhcpFailed, 1);
        EXPECT_EQ(g_Enet.m_Dhcp.nx_dhcp_state, NX_DHCP_STATE_NOT_STARTED);  // stopped by the fall-back
        EXPECT_NEAR(double(g_Enet.m_nRenewTime), double(g_Peripheral.m_Clock.GetLocalTime(false)) + 300, 30);
        EXPECT_STREQ(g_Enet.m_szHostName, "qorv334455");
        const std::string sys = Flash("SYSTEM.XML");
        EXPECT_NE(sys.find("<ADDR dhcp=\"qorv334455\" ip=\"0.0.0.0\""), std::string::npos) << sys;
    });
    EXPECT_NE(g_console.find("address failed-"), std::string::npos) << g_console;
    EXPECT_NE(g_console.find("failed to resolve address\n"), std::string::npos) << g_console;
}
