/*
 * Sets the network interface's start values and converts its DNS server addresses between dotted
 * text and four bytes. SetDnsAddress parses text through Address_to_long and stores the result;
 * GetDnsAddress formats the stored bytes again. Both treat a first byte of 0 as an unset server,
 * so no separate flag exists.
 */
#include "comm/CR7Enet.h"

#include <cstdio>
#include <cstring>

#include "nx_api.h"

CR7Enet::CR7Enet()
    : m_bDnsCreated(0), m_bDhcpFailed(1), m_bAddressAssigned(0), m_bDhcpDone(0), m_bRouterCheck(0), m_bDhcp(0),
      m_nIPAddress(0xAC10C019u), m_nGateway(0), m_nNetMask(0xFFFF0000u), m_nSpeed(102), m_nDuplex(10), m_bPing(1),
      m_bHttp(1), m_bAuthentication(0), m_bMulticast(1), m_nRenewTime(0)
{
    memset(&m_Ip, 0, sizeof m_Ip);
    memset(&m_MainPool, 0, sizeof m_MainPool);
    memset(&m_DynDnsClient, 0, sizeof m_DynDnsClient);
    memset(m_RouterAddress, 0, sizeof m_RouterAddress);
    memset(m_DynDnsServer, 0, sizeof m_DynDnsServer);
    memset(&m_Dns, 0, sizeof m_Dns);
    memset(&m_Thread0, 0, sizeof m_Thread0);
    memset(&m_Thread1, 0, sizeof m_Thread1);
    memset(&m_Thread2, 0, sizeof m_Thread2);
    memset(&m_Dhcp, 0, sizeof m_Dhcp);
    memset(m_DhcpDnsServers, 0, sizeof m_DhcpDnsServers);
    memset(&m_AutoIp, 0, sizeof m_AutoIp);
    m_bMulticastJoined = 0;
    m_bIgmpEnabled = 0;
    m_nAddressSeen = 0;
    m_nLastLinkLocal = 0;
    memset(m_szHostName, 0, sizeof m_szHostName);
    memset(&m_DnsMutex, 0, sizeof m_DnsMutex);
    memset(m_szStoredDhcp, 0, sizeof m_szStoredDhcp);
    memset(m_szUserName, 0, sizeof m_szUserName);
    strcpy(m_szUserName, "Admin");
    memset(m_szPassword, 0, sizeof m_szPassword);
    memset(m_szDynDnsHost, 0, sizeof m_szDynDnsHost);
    memset(m_szDynDnsUser, 0, sizeof m_szDynDnsUser);
    memset(m_szDynDnsPassword, 0, sizeof m_szDynDnsPassword);
    memset(m_DnsServer1, 0, sizeof m_DnsServer1);
    memset(m_DnsServer2, 0, sizeof m_DnsServer2);
}

CR7Enet::~CR7Enet() {}

int CR7Enet::Address_to_long(const char* text, unsigned char* out)
{
    if (!text || !out)
        return 1;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9')
            return 1;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + unsigned(*p - '0');
            // Checked at each digit, so value cannot overflow: "256" fails at its third digit,
            // "0001" at its fourth.
            if (++digits > 3 || value > 255)
                return 1;
            ++p;
        }
        // Stored before the rest is checked: "1.2.x" returns 1 with out[0] and out[1] already
        // changed.
        out[part] = static_cast<unsigned char>(value);
        if (part < 3) {
            if (*p != '.')
                return 1;
            ++p;
        } else if (*p != '\0') {
            return 1;
        }
    }
    return 0;
}

void CR7Enet::SetDnsAddress(const char* text, unsigned char index)
{
    if (!text || !*text)
        return;
    // Parsing into a local copy keeps the stored server intact when the text is malformed.
    unsigned char bytes[4];
    if (Address_to_long(text, bytes) != 0)
        return;
    if (index == 0) {
        // The first address stored wins; a later one for index 0 is dropped without notice.
        if (m_DnsServer1[0] == 0)
            memcpy(m_DnsServer1, bytes, 4);
    } else {
        memcpy(m_DnsServer2, bytes, 4);
    }
}

char* CR7Enet::GetDnsAddress(unsigned char* count, bool secondary)
{
    static char s_Primary[16];
    static char s_Secondary[16];
    const bool one = m_DnsServer1[0] != 0;
    const bool two = m_DnsServer2[0] != 0;
    // Server 2 counts only alongside server 1; alone it gives 0 and a null result.
    if (count)
        *count = static_cast<unsigned char>(one ? (two ? 2 : 1) : 0);
    if (!one)
        return nullptr;
    const uint8_t* a = secondary ? m_DnsServer2 : m_DnsServer1;
    char* out = secondary ? s_Secondary : s_Primary;
    snprintf(out, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return out;
}
