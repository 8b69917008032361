// The network interface brought up: addresses from the boot monitor, the IP
// instance over the Ethernet driver, its pools and protocols, the DNS client
// and the discovery group.
#include "comm/CR7Enet.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "comm/UDPDriver.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "comm/server.h"
#include "common/cpu/mon_calls.h"
#include "system/CLogManager.h"
#include "system/CSystemFile.h"
#include "system/logic.h"
#include "system/main.h"
#include "peripherals/CPeripheral.h"

namespace {

alignas(16) uint8_t s_EnetArea[ENET_AREA_SIZE];

const ULONG kDiscoveryGroup = 0xEFFFFFFAUL;  // 239.255.255.250
// The least wait in ticks for dns_host_by_name_get, used both for the mutex and for the lookup.
const ULONG kDnsMutexWait = 500;

uint32_t ToLong(const unsigned char* b)
{
    // Each byte is widened first, because a first byte of 128 or more shifted as int would reach
    // the sign bit.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Six hexadecimal numbers below 256 separated by ':' and ending the text.
bool ParseMac(const char* text, uint8_t* out)
{
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        unsigned value = 0;
        int digits = 0;
        for (;; ++p, ++digits) {
            char c = *p;
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                break;
            value = value * 16 + unsigned(d);
            // Tested after every digit, so value cannot overflow however long the number is. "1FF"
            // runs 1, 31, 511 and fails at the third digit, while leading zeros are accepted.
            if (value > 255)
                return false;
        }
        // Catches an empty group such as "::", which would otherwise pass as zero.
        if (digits == 0)
            return false;
        out[i] = uint8_t(value);
        if (i < 5) {
            if (*p != ':')
                return false;
            ++p;
        } else if (*p != '\0') {
            return false;
        }
    }
    return true;
}

bool ParseAddress(const char* text, uint32_t* out)
{
    unsigned char b[4];
    // The result is written only after a successful parse, which lets SetAddresses keep the
    // earlier value as the default.
    if (!text || CR7Enet::Address_to_long(text, b) != 0)
        return false;
    *out = ToLong(b);
    return true;
}

// Group n (0 first) of a ':'-separated text, at most two characters.
void Group(const char* text, int n, char* out)
{
    // Emptied first, so a null text or one with too few groups yields an empty string. The buffer
    // must hold three characters.
    out[0] = '\0';
    if (!text)
        return;
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        p = strchr(p, ':');
        if (!p)
            return;
        ++p;
    }
    size_t len = 0;
    while (len < 2 && p[len] && p[len] != ':')
        ++len;
    memcpy(out, p, len);
    out[len] = '\0';
}

}  // namespace

uint8_t* g_pEnetArea = s_EnetArea;

void CR7Enet::Log(unsigned char type, const char* format, ...)
{
    // Messages are cut to 99 characters.
    char text[100];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_Log.AddEntry(type, text, nullptr);
}

// Each setting is parsed separately, so one malformed value does not stop the others, and the
// member it belongs to keeps what it had.
void CR7Enet::SetAddresses(const char* etherAdd, const char* ipAdd, const char* netMask, const char* gipAdd)
{
    uint8_t mac[6];
    if (ParseMac(etherAdd, mac))
        nx_set_mac_address(reinterpret_cast<const char*>(mac));
    else
        mon_printf("Warning: Misformed MAC addr - Using Default\n\r");
    if (!ParseAddress(ipAdd, &m_nIPAddress))
        mon_printf("Warning: Misformed IP addr - Using Default\n\r");
    // The gateway is optional: a missing one is passed over silently, and only a malformed one is
    // reported.
    if (gipAdd && !ParseAddress(gipAdd, &m_nGateway))
        mon_printf("Warning: Misformed GIP addr - No Gateway\n\r");
    if (!ParseAddress(netMask, &m_nNetMask))
        mon_printf("Warning: Misformed Net Mask addr - Using Default\n\r");
}

// Brings the interface up in dependency order: settings, memory, packet pool, IP instance,
// protocols, servers, then the address. Most failures are logged and the work goes on, so a return
// of 1 does not prove that every step succeeded.
int CR7Enet::InitNX()
{
    // With data address translation off in the processor's machine state register, nothing is set
    // up.
    if (!(msr_read() & MSR_DR))
        return 0;
    const char* etherAdd = mon_getenv("ETHERADD");
    const char* gipAdd = mon_getenv("GIPADD");
    SetAddresses(etherAdd, mon_getenv("IPADD"), mon_getenv("NETMASK"), gipAdd);
    // A configured name is kept. Otherwise the last three groups of the hardware address make one,
    // so groups 3C, 4D and 5E give "qorv3C4D5E".
    if (m_szHostName[0] == '\0') {
        char g3[3], g4[3], g5[3];
        Group(etherAdd, 3, g3);
        Group(etherAdd, 4, g4);
        Group(etherAdd, 5, g5);
        snprintf(m_szHostName, sizeof m_szHostName, "qorv%.2s%.2s%.2s", g3, g4, g5);
    }
    nx_set_speed(m_nSpeed, m_nDuplex, gbyR7Revision < 2 ? 1 : 0);

    // Cleared before its parts are handed out, since doing it after a pool exists would wipe the
    // pool's own bookkeeping.
    memset(s_EnetArea, 0, sizeof s_EnetArea);
    board_memory_register("network area", s_EnetArea, sizeof s_EnetArea);
    nx_set_packet_pool_address(s_EnetArea);
    nx_dhcp_set_pool_area(s_EnetArea + ENET_DHCP_AREA_OFFSET);
    nx_dns_set_pool_area(s_EnetArea + ENET_DNS_AREA_OFFSET);

    uint8_t* block = nullptr;
    VOID* memory = nullptr;
    // TX_NO_WAIT makes this fail at once when memory is short. block then stays null, and the
    // steps that test it are skipped: helper threads, AutoIP and both server groups.
    if (tx_byte_allocate(&g_BytePool, &memory, ENET_BYTE_BLOCK_SIZE, TX_NO_WAIT) != TX_SUCCESS)
        Log(11, "BYTE ALLOCATION ERROR");
    else
        block = static_cast<uint8_t*>(memory);
    mon_watchdog();
    // One allocation is divided in sequence: three helper stacks, IP stack, ARP cache, AutoIP
    // stack, server stacks, UDP stacks. Each part starts where the one before ends, so
    // ENET_BYTE_BLOCK_SIZE must cover the sum of all their sizes.
    uint8_t* threadStacks = block;
    uint8_t* ipStack = block ? threadStacks + 3 * ENET_HELPER_STACK : nullptr;
    uint8_t* arpCache = block ? ipStack + ENET_IP_STACK : nullptr;
    uint8_t* autoIpStack = block ? arpCache + ENET_ARP_CACHE : nullptr;
    uint8_t* serverStacks = block ? autoIpStack + ENET_AUTOIP_STACK : nullptr;
    uint8_t* udpStacks = block ? serverStacks + ENET_SERVER_THREADS * ENET_SERVER_STACK : nullptr;
    if (block) {
        struct Helper {
            TX_THREAD* thread;
            const char* name;
            VOID (*entry)(ULONG_PTR);
            UINT priority;
        };
        // The threads are created without being started. Thread 0 is resumed below when there is
        // no fixed address, thread 1 when dynamic DNS is configured with one, and thread 2 by
        // StartDHCPRenewEvent when DHCP has failed.
        const Helper helpers[] = {{&m_Thread0, "thread 0", dhcp_init_thread, 3},
                                  {&m_Thread1, "thread 1", Router_Information, 3},
                                  {&m_Thread2, "thread 2", AutoIP_Thread, 6}};
        for (unsigned i = 0; i < 3; ++i) {
            const Helper& h = helpers[i];
            UINT t = tx_thread_create(h.thread, const_cast<CHAR*>(h.name), h.entry, reinterpret_cast<ULONG_PTR>(this),
                                      threadStacks + i * ENET_HELPER_STACK, ENET_HELPER_STACK, h.priority, h.priority,
                                      TX_NO_TIME_SLICE, TX_DONT_START);
            if (t != TX_SUCCESS)
                Log(11, "THREAD CREATE ERROR -%d", int(t));
        }
    }

    // Must precede nx_ip_create, which takes this pool for the IP instance's own packets.
    UINT status = nx_packet_pool_create(&m_MainPool, "NetX Main Packet Pool", 1540,
                                        s_EnetArea + ENET_MAIN_POOL_OFFSET, ENET_MAIN_POOL_SIZE);
    if (status != NX_SUCCESS)
        Log(17, "PACKET POOL ERROR-%d", int(status));
    status = nx_ip_create(&m_Ip, "NetX IP Instance 0", m_nIPAddress, m_nNetMask, &m_MainPool, nx_ppc405_driver,
                          ipStack, ENET_IP_STACK, 5);
    if (status != NX_SUCCESS)
        Log(17, "IP ERROR-%d", int(status));
    status = nx_arp_enable(&m_Ip, arpCache, ENET_ARP_CACHE);
    if (status != NX_SUCCESS)
        Log(17, "ARP ERROR-%d", int(status));
    if (m_nGateway != 0) {
        status = nx_ip_gateway_address_set(&m_Ip, m_nGateway);
        if (status != NX_SUCCESS) {
            Log(17, "GATEWAY SET ERROR-%d", int(status));
            mon_printf("Status 6 = %d\n\r", int(status));
        }
    }
    status = nx_tcp_enable(&m_Ip);
    if (status != NX_SUCCESS)
        Log(17, "TCP ERROR-%d", int(status));
    if (m_bPing) {
        status = nx_icmp_enable(&m_Ip);
        if (status != NX_SUCCESS)
            Log(17, "ICMP ERROR-%d", int(status));
    }
    status = nx_udp_enable(&m_Ip);
    if (status != NX_SUCCESS)
        Log(17, "UDP ENABLE ERROR-%d", int(status));

    // Set before the notification is registered, so that the first change is compared with the
    // address the instance started with.
    m_nAddressSeen = m_nIPAddress;
    // The callback works on m_AutoIp, so it is registered only once that instance exists.
    if (block && nx_auto_ip_create(&m_AutoIp, "AutoIP 0", &m_Ip, autoIpStack, ENET_AUTOIP_STACK, 1) == NX_SUCCESS)
        nx_ip_address_change_notify(&m_Ip, ip_address_changed, &m_AutoIp);

    mon_watchdog();
    if (block) {
        // The servers come after TCP and UDP are enabled, because their sockets need those
        // protocols.
        server_thread_initialize(&m_Ip, serverStacks, &m_MainPool);
        udp_thread_initialize(&m_Ip, udpStacks, &m_MainPool);
    }

    // A zero address means DHCP. Thread 0 then obtains the lease and starts the DNS services
    // itself, so neither is done here.
    if (m_nIPAddress == 0) {
        nx_ip_address_set(&m_Ip, 0, m_nNetMask);
        m_bDhcp = 1;
        tx_thread_resume(&m_Thread0);
    } else {
        if (m_DnsServer1[0] != 0 || m_DnsServer2[0] != 0) {
            Init_DNS_Client();
        } else if (m_nGateway != 0) {
            // With no DNS server configured the gateway is used as one. It has to be set before
            // Init_DNS_Client reads the server addresses.
            SetDnsAddress(gipAdd, 0);
            Init_DNS_Client();
        }
        // A fixed address has no lease to renew.
        m_nRenewTime = 0;
        CSystemFile system;
        system.ToFile(nullptr, 0);
    }
    // Under DHCP this is left to StartDnsServices, since no address exists yet to register.
    if (DynDnsConfigured() && m_nIPAddress != 0)
        tx_thread_resume(&m_Thread1);
    CClock& clock = g_Peripheral.m_Clock;
    if (clock.m_bSntpEnabled && clock.m_szPrimaryServer[0]) {
        clock.m_SntpClient.Init(&m_Ip, nullptr, &m_MainPool);
        clock.m_SntpClient.Configure(2, 0);
    }
    // Without an address the join is left to ip_address_changed, which makes it when one arrives.
    if (m_nIPAddress != 0 && m_bMulticast)
        EnableMulticast();
    return 1;
}

bool CR7Enet::DynDnsConfigured() const
{
    return m_szDynDnsHost[0] && m_szDynDnsUser[0] && m_szDynDnsPassword[0];
}

void CR7Enet::StartDnsServices()
{
    // Safe to repeat after each refresh, because Init_DNS_Client returns 1 at once when the client
    // is already set up.
    if (Init_DNS_Client() && DynDnsConfigured())
        DYN_DNS_Server_Request();
}

// Runs once and ends, and its thread is not resumed for a second round.
VOID CR7Enet::Router_Information(ULONG_PTR self)
{
    CR7Enet* e = reinterpret_cast<CR7Enet*>(self);
    if (e->m_DnsServer1[0] != 0)
        e->DYN_DNS_Server_Request();
    else
        e->Log(14, "Invalid DNS Server address");
}

VOID CR7Enet::AutoIP_Thread(ULONG_PTR self)
{
    CR7Enet* e = reinterpret_cast<CR7Enet*>(self);
    nx_ip_address_set(&e->m_Ip, 0, e->m_Ip.nx_ip_network_mask);
    for (;;) {
        // AutoIP probes the network for a free address, so the thread first waits for the link,
        // looking again every 1000 ticks.
        while (nx_poll_phy() != 1)
            tx_thread_sleep(1000);
        // A starting address of 0 lets AutoIP choose one itself.
        UINT status = nx_auto_ip_start(&e->m_AutoIp, 0);
        if (status != NX_SUCCESS) {
            mon_printf("Auto IP Start Error-%d", int(status));
        } else {
            // Sleeps until StartDHCPRenewEvent resumes this thread. A failed start skips this and
            // is tried again after 1000 ticks.
            tx_thread_suspend(&e->m_Thread2);
        }
        tx_thread_sleep(1000);
    }
}

VOID CR7Enet::ip_address_changed(NX_IP* ip, VOID* autoip)
{
    CR7Enet& e = g_Enet;
    NX_AUTO_IP* a = static_cast<NX_AUTO_IP*>(autoip);
    const ULONG address = ip->nx_ip_address;
    // Read before it is overwritten, because only the change from an address to none restarts
    // AutoIP. A change from zero to zero does nothing.
    const ULONG previous = e.m_nAddressSeen;
    e.m_nAddressSeen = address;
    if (address != 0) {
        e.m_bAddressAssigned = 1;
        // Remembered for the lost-address branch, for when AutoIP can no longer report its
        // address.
        if ((address & NX_AUTO_IP_MASK) == NX_AUTO_IP_NETWORK)
            e.m_nLastLinkLocal = address;
        if (e.m_bMulticast)
            e.EnableMulticast();
        nx_auto_ip_stop(a);
    } else if (previous != 0) {
        // The address is lost: AutoIP again, with the address it held last.
        ULONG last = 0;
        // Asked before the stop below. If no link-local address was ever held, last is 0 and
        // AutoIP chooses freely.
        if (nx_auto_ip_get_address(a, &last) != NX_SUCCESS)
            last = e.m_nLastLinkLocal;
        nx_auto_ip_stop(a);
        nx_auto_ip_start(a, last);
    }
}

char* CR7Enet::GetIPAddress()
{
    // All callers share this buffer, so a returned text lasts only until the next call. Sixteen
    // bytes fit the longest address, 15 characters, and its terminator.
    static char s_Address[16];
    const uint32_t a = m_Ip.nx_ip_address;
    snprintf(s_Address, sizeof s_Address, "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF),
             int((a >> 8) & 0xFF), int(a & 0xFF));
    return s_Address;
}

int CR7Enet::dns_host_by_name_get(const char* name, unsigned long* address, unsigned long wait)
{
    // The same wait applies to the mutex and then to the lookup, so a call with 200 can take up to
    // about 500 + 500 ticks.
    if (wait < kDnsMutexWait)
        wait = kDnsMutexWait;
    // The threads share one DNS client and take turns through this mutex. A timeout gives -1,
    // distinct from the NetX status codes, and *address is written only on success.
    if (tx_mutex_get(&m_DnsMutex, wait) != TX_SUCCESS)
        return -1;
    ULONG found = 0;
    UINT status = nx_dns_host_by_name_get(&m_Dns, name, &found, wait);
    if (status == NX_SUCCESS && address)
        *address = found;
    tx_mutex_put(&m_DnsMutex);
    return int(status);
}

unsigned long CR7Enet::GetNetx_DNS_Server(int i)
{
    // The id is checked so that the server list is not read before nx_dns_create has filled in the
    // instance.
    if (i < 0 || i >= int(NX_DNS_MAX_SERVERS) || m_Dns.nx_dns_id != NX_DNS_ID)
        return 0;
    return m_Dns.nx_dns_server_ip_array[i];
}

// Sets the client up once. Configured servers go first, and the lease's servers are used only when
// none is configured and DHCP has not failed. A rejected server returns 0 with m_bDnsCreated still
// clear, so the next call starts over.
int CR7Enet::Init_DNS_Client()
{
    if (m_bDnsCreated)
        return 1;
    UINT status = nx_dns_create(&m_Dns, &m_Ip, "DNS Instance");
    // NX_ALREADY_ENABLED is accepted, since an earlier attempt may have created the client and
    // then failed on a server.
    if (status != NX_SUCCESS && status != NX_ALREADY_ENABLED) {
        Log(14, "DNS CREATE ERROR-%d", int(status));
        return 0;
    }
    // Saved before the list is emptied and added again at the end, behind the servers chosen here.
    const ULONG kept = m_Dns.nx_dns_server_ip_array[0];
    nx_dns_server_remove_all(&m_Dns);
    // Adds one server; a rejection ends the set-up with its log entry.
    auto add = [this](ULONG server, bool primary) {
        UINT s = nx_dns_server_add(&m_Dns, server);
        if (s == NX_SUCCESS)
            return true;
        if (s == NX_IP_ADDRESS_ERROR)
            Log(14, primary ? "Invalid DNS Server Address" : "Invalid Secondary DNS Server Address");
        else
            Log(14, "DNS SERVER ERROR-%d", int(s));
        return false;
    };
    const bool one = m_DnsServer1[0] != 0;
    const bool two = m_DnsServer2[0] != 0;
    if (one && !add(ToLong(m_DnsServer1), true))
        return 0;
    if (two && !add(ToLong(m_DnsServer2), false))
        return 0;
    if (!one && !two && !m_bDhcpFailed) {
        // Four bytes for each server, 25 at most. With two servers in the option, byte 8 is still
        // zero from the clearing in RenewDHCP and ends the loop.
        for (int i = 0; i < 25 && m_DhcpDnsServers[i * 4] != 0; ++i) {
            if (!add(ToLong(m_DhcpDnsServers + i * 4), false))
                return 0;
        }
    }
    m_bDnsCreated = 1;
    if (kept != 0)
        nx_dns_server_add(&m_Dns, kept);
    return 1;
}

void CR7Enet::EnableMulticast()
{
    // A membership held from before is left and joined again, so that the group is announced under
    // the new address. The flag is cleared first, so a failed join does not leave it set.
    if (m_bMulticastJoined) {
        nx_igmp_multicast_leave(&m_Ip, kDiscoveryGroup);
        m_bMulticastJoined = 0;
    } else if (!m_bIgmpEnabled) {
        // IGMP is enabled once, before the first join. NX_ALREADY_ENABLED counts as success and
        // sets the flag as well.
        UINT status = nx_igmp_enable(&m_Ip);
        if (status != NX_SUCCESS && status != NX_ALREADY_ENABLED)
            mon_printf("error enabling igmp error = %d\n", int(status));
        else
            m_bIgmpEnabled = 1;
    }
    UINT status = nx_igmp_multicast_join(&m_Ip, kDiscoveryGroup);
    if (status != NX_SUCCESS)
        mon_printf("error joining multicast, error %d\n", int(status));
    else
        m_bMulticastJoined = 1;
}
