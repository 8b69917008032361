// The network interface g_Enet: brings the controller onto the network (the
// IP instance over the Ethernet driver, its pools, the DNS client and the
// helper threads) and keeps its addresses, names and switches.
#ifndef COMM_CR7ENET_H
#define COMM_CR7ENET_H

#include <cstdint>

#include "comm/http_client.h"
#include "nx_api.h"
#include "nx_auto_ip.h"
#include "nx_dhcp.h"
#include "nx_dns.h"
#include "tx_api.h"

// Layout of the network's fixed 1 MB area: the driver's receive pool and
// descriptors first, then the DHCP and DNS work areas, then the main pool.
enum : uint32_t {
    ENET_AREA_SIZE = 0x100000u,
    ENET_DHCP_AREA_OFFSET = 0x16910u,
    ENET_DNS_AREA_OFFSET = 0x16C0Cu,
    ENET_MAIN_POOL_OFFSET = 0x17000u,
    ENET_MAIN_POOL_SIZE = 40000u,
    ENET_BYTE_BLOCK_SIZE = 224032u,
};

// Carved from the byte block: the three helper threads' stacks, the IP
// thread's stack, the ARP cache, the AutoIP stack, the server and UDP stacks.
enum : uint32_t {
    ENET_HELPER_STACK = 4096u,
    ENET_IP_STACK = 2048u,
    ENET_ARP_CACHE = 1024u,
    ENET_AUTOIP_STACK = 4096u,
    ENET_SERVER_STACK = 20048u,
    ENET_SERVER_THREADS = 10u,
    ENET_UDP_STACK = 2048u,
    ENET_UDP_THREADS = 2u,
};
static_assert(3 * ENET_HELPER_STACK + ENET_IP_STACK + ENET_ARP_CACHE + ENET_AUTOIP_STACK +
                      ENET_SERVER_THREADS * ENET_SERVER_STACK + ENET_UDP_THREADS * ENET_UDP_STACK ==
                  ENET_BYTE_BLOCK_SIZE,
              "the network's byte block holds exactly its stacks and cache");

class CR7Enet {
public:
    CR7Enet();
    virtual ~CR7Enet();

    // 1 when the network is up, 0 when it is not available.
    int InitNX();
    void SetAddresses(const char* etherAdd, const char* ipAdd, const char* netMask, const char* gipAdd);
    // Parses dotted IPv4 text into 4 bytes; 0 on success, 1 otherwise.
    static int Address_to_long(const char* text, unsigned char* out);
    // The system's one name look-up (under "DNS Mutex"); -1 when the mutex
    // was not had within the wait (at least 500 ticks).
    int dns_host_by_name_get(const char* name, unsigned long* address, unsigned long wait);
    // The interface's current address as dotted text (static buffer).
    char* GetIPAddress();
    // Index 0 sets server 1 only while it is unset; index 1 sets server 2;
    // empty or malformed text is ignored.
    void SetDnsAddress(const char* text, unsigned char index);
    // count (when given) gets 0, 1 or 2; null when server 1 is unset.
    char* GetDnsAddress(unsigned char* count, bool secondary);
    // Entry i (0..4) of the DNS client's server list; 0 otherwise.
    unsigned long GetNetx_DNS_Server(int i);
    void SetAuthentication(bool on) { m_bAuthentication = on ? 1 : 0; }
    void SetRenewTimeStamp(long t) { m_nRenewTime = static_cast<int32_t>(t); }
    int Init_DNS_Client();
    void EnableMulticast();
    // Run by the schedule task's DHCP-refresh entry.
    void DHCPRefresh();
    // DHCP: a lease asked for (start) or renewed; 1 when the address and
    // options came.
    int RenewDHCP(bool start);
    void SetRenewTime(const uint8_t* value);
    void StartDHCPRenewEvent();
    void ReleaseDHCP();
    static VOID dhcp_init_thread(ULONG_PTR self);
    static VOID thread_f_ul_callback(NX_DHCP* client, UCHAR state);
    // "thread 1": dynamic DNS for a static address, once.
    static VOID Router_Information(ULONG_PTR self);
    // "thread 2": AutoIP once the link is up.
    static VOID AutoIP_Thread(ULONG_PTR self);
    // The interface's address changed (autoip: the AutoIP instance).
    static VOID ip_address_changed(NX_IP* ip, VOID* autoip);
    // Init_DNS_Client, then dynamic DNS when it is configured.
    void StartDnsServices();

    // Dynamic DNS.  The first run after an address is obtained: resolves the
    // update service, creates its HTTP client, takes the public address and
    // updates when due; 0 when the look-up or the client failed.
    int DYN_DNS_Server_Request();
    // The public address from the IP-check page; 1 when the page was fetched.
    int GetRouterAddress();
    // 1 when the public address answers a ping.
    int PingRouter();
    // 1 when the public address differs from the last one logged in
    // "IP_LOG.dat", or the log entry is 28 days old (less 200 s).
    int IsDynDnsUpdateNeeded();
    // Sends the update; 1 when the service answered "good".
    int DYN_DNS_Update();
    // The address text of the IP-check page in the bytes [buffer, end);
    // false when the text would lie beyond them.
    static bool FindCheckedAddress(const unsigned char* buffer, const unsigned char* end, char* text);

    NX_IP m_Ip;  // first member: the interface
    uint8_t m_bDnsCreated;
    uint8_t m_bDhcpFailed;
    uint8_t m_bAddressAssigned;
    uint8_t m_bDhcpDone;
    char m_szHostName[50];
    char m_szUserName[40];
    char m_szPassword[40];
    char m_szDynDnsHost[50];
    char m_szDynDnsUser[40];
    char m_szDynDnsPassword[40];
    uint8_t m_bRouterCheck;
    NX_PACKET_POOL m_MainPool;
    NX_DNS m_Dns;
    // "DNS Mutex": serialises every name look-up (created by the start-up).
    TX_MUTEX m_DnsMutex;
    uint8_t m_bDhcp;
    uint8_t m_DnsServer1[4];
    uint8_t m_DnsServer2[4];
    uint8_t m_DhcpDnsServers[100];
    uint8_t m_RouterAddress[4];
    uint8_t m_DynDnsServer[4];
    uint32_t m_nIPAddress;
    uint32_t m_nGateway;
    uint32_t m_nNetMask;
    uint32_t m_nSpeed;   // 100 automatic, 101 100 Mbit/s, 102 10 Mbit/s
    uint32_t m_nDuplex;  // 10 half, 20 full, 100 automatic
    uint8_t m_bPing;
    uint8_t m_bHttp;
    uint8_t m_bAuthentication;
    uint8_t m_bMulticast;
    NX_HTTP_CLIENT m_DynDnsClient;  // "R7 DNS Update Client"
    TX_THREAD m_Thread0;  // "thread 0": DHCP
    TX_THREAD m_Thread1;  // "thread 1": dynamic-DNS start
    TX_THREAD m_Thread2;  // "thread 2": AutoIP
    NX_DHCP m_Dhcp;
    NX_AUTO_IP m_AutoIp;  // "AutoIP 0"
    int32_t m_nRenewTime;
    // The DHCP text remembered in "SYSTEM.XML" (compared with the configured one).
    char m_szStoredDhcp[50];

    void Log(unsigned char type, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    bool DynDnsConfigured() const;

    uint8_t m_bMulticastJoined;
    uint8_t m_bIgmpEnabled;
    uint32_t m_nAddressSeen;     // the address the change callback saw last
    uint32_t m_nLastLinkLocal;   // the last 169.254.x.y address held
};

extern CR7Enet g_Enet;

// The fixed 1 MB area of the network (registered with the board at start).
extern uint8_t* g_pEnetArea;

#endif
