// Network interface settings held by g_Enet (addresses, names, switches).
#ifndef COMM_CR7ENET_H
#define COMM_CR7ENET_H

#include <cstdint>

#include "comm/http_client.h"
#include "nx_api.h"
#include "tx_api.h"

class CR7Enet {
public:
    CR7Enet();
    virtual ~CR7Enet();

    // Parses dotted IPv4 text into 4 bytes; 0 on success, 1 otherwise.
    static int Address_to_long(const char* text, unsigned char* out);
    // Index 0 sets server 1 only while it is unset; index 1 sets server 2;
    // empty or malformed text is ignored.
    void SetDnsAddress(const char* text, unsigned char index);
    // count (when given) gets 0, 1 or 2; null when server 1 is unset.
    char* GetDnsAddress(unsigned char* count, bool secondary);
    void SetAuthentication(bool on) { m_bAuthentication = on ? 1 : 0; }
    void SetRenewTimeStamp(long t) { m_nRenewTime = static_cast<int32_t>(t); }
    // The system's one name look-up: waits at least 500 ticks for "DNS
    // Mutex" (-1 when not had), then resolves name; the stack's status.
    int dns_host_by_name_get(const char* name, unsigned long* address, unsigned long wait);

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
    NX_PACKET_POOL m_MainPool;  // "NetX Main Packet Pool"
    uint8_t m_bDhcp;
    uint8_t m_DnsServer1[4];
    uint8_t m_DnsServer2[4];
    uint8_t m_RouterAddress[4];  // the public address for dynamic DNS
    uint8_t m_DynDnsServer[4];   // the update service's address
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
    int32_t m_nRenewTime;
    // The DHCP text remembered in "SYSTEM.XML" (compared with the configured one).
    char m_szStoredDhcp[50];
    // "DNS Mutex": name look-ups of the web clients, SNTP and trace route
    // (created by the start-up).
    TX_MUTEX m_DnsMutex;
};

extern CR7Enet g_Enet;

#endif
