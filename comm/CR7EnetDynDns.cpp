// Dynamic DNS: the public address (own, or as the IP-check page reports it),
// the log of accepted updates in the flash file "IP_LOG.dat", and the update
// request to the dynamic-DNS service.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "monlib.h"
#include "peripherals/CPeripheral.h"
#include "system/CLogManager.h"
#include "system/ServiceHosts.h"

namespace {

const char kIpLog[] = "IP_LOG.dat";
const int kIpLogSize = 20000;
// An unchanged address is registered again after 28 days less 200 seconds.
const long kReRegisterSeconds = 2419000;
// These waits are in ticks. dns_host_by_name_get raises shorter ones to its own minimum of 500, so
// the lookups here really wait up to 500.
const ULONG kLookupWait = 200;
const ULONG kRequestWait = 400;
const ULONG kPacketWait = 200;
const ULONG kDisconnectWait = 100;

void LogEntry(unsigned char type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogEntry(unsigned char type, const char* format, ...)
{
    // Longer messages are cut to 119 characters.
    char text[120];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_Log.AddEntry(type, text, nullptr);
}

void FormatAddress(const uint8_t* a, char* out, size_t size)
{
    snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

void PutAddress(uint8_t* out, unsigned long address)
{
    // Highest byte first, so 0x0A000001 becomes 10, 0, 0, 1. GetAddress is the inverse.
    out[0] = uint8_t(address >> 24);
    out[1] = uint8_t(address >> 16);
    out[2] = uint8_t(address >> 8);
    out[3] = uint8_t(address);
}

unsigned long GetAddress(const uint8_t* a)
{
    // The bytes are widened before the shift, since a first byte of 128 or more would otherwise
    // run into the sign bit of int.
    return (static_cast<unsigned long>(a[0]) << 24) | (static_cast<unsigned long>(a[1]) << 16) |
           (static_cast<unsigned long>(a[2]) << 8) | a[3];
}

long LocalTime()
{
    return static_cast<long>(g_Peripheral.m_Clock.GetLocalTime(false));
}

// The log's data when it exists with its proper size, else null.
const unsigned char* IpLogData()
{
    struct tfshdr* hdr = mon_tfsstat(kIpLog);
    if (!hdr || hdr->filsize != static_cast<uint32_t>(kIpLogSize))
        return nullptr;
    // The contents follow the file header in memory, so the log is read in place without a copy.
    return reinterpret_cast<const unsigned char*>(hdr) + hdr->hdrsize;
}

// Bytes written so far: up to the first erased (0xFF) byte.
int IpLogWritten(const unsigned char* data)
{
    int n = 0;
    while (n < kIpLogSize && data[n] != 0xFF)
        ++n;
    // A full log has no erased byte and gives kIpLogSize, which leaves no room for another append.
    return n;
}

bool EnsureIpLog()
{
    if (IpLogData())
        return true;
    // Reached also when a file of another size exists, because IpLogData reports that as absent.
    // The full size is reserved at once, since later appends change the file in place.
    if (mon_tfsadd(kIpLog, "", "i", nullptr, kIpLogSize) != TFS_OKAY) {
        LogEntry(18, "TFS ADD ERROR");
        return false;
    }
    return true;
}

// Appends "address&time\n\r" after the written data; the monitor's status.
int AppendIpLog(const char* address)
{
    const unsigned char* data = IpLogData();
    if (!data)
        return TFSERR_NOFILE;
    char line[64];
    // A 10-character address and a 10-digit time make 10 + 1 + 10 + 2 = 23 bytes.
    // IsDynDnsUpdateNeeded depends on this exact layout, including the order of the two end
    // characters.
    int length = snprintf(line, sizeof line, "%s&%ld\n\r", address, LocalTime());
    return mon_tfsipmod(kIpLog, reinterpret_cast<const unsigned char*>(line), IpLogWritten(data), length);
}

} // namespace

// Resolves the update host, makes sure the HTTP client exists, settles the address to register and
// sends it if the log calls for that. The 1 returned says only that the lookup and the client
// succeeded, because the result of the update itself is not passed on.
int CR7Enet::DYN_DNS_Server_Request()
{
    unsigned long address = 0;
    int status = dns_host_by_name_get(R7_DYNDNS_UPDATE_HOST, &address, kLookupWait);
    if (status != NX_SUCCESS) {
        LogEntry(14, "DNS GET ERROR-%d", status);
        return 0;
    }
    PutAddress(m_DynDnsServer, address);
    // The client is kept between requests and its id shows that it has been created, so this step
    // runs once.
    if (m_DynDnsClient.id != NX_HTTP_ID) {
        status = static_cast<int>(_nxe_http_client_create(&m_DynDnsClient, const_cast<CHAR*>("R7 DNS Update Client"),
                                                          &m_Ip, &m_MainPool, 570));
        if (status != NX_SUCCESS) {
            LogEntry(15, "CLIENT CREATE ERROR-%d", status);
            return 0;
        }
    }
    ULONG own = 0, mask = 0;
    nx_ip_address_get(&m_Ip, &own, &mask);
    // The interface's own address is the starting value. GetRouterAddress replaces it only after
    // reading a valid one from the page.
    PutAddress(m_RouterAddress, own);
    if (m_bRouterCheck)
        GetRouterAddress();
    if (IsDynDnsUpdateNeeded())
        DYN_DNS_Update();
    return 1;
}

int CR7Enet::GetRouterAddress()
{
    unsigned long server = 0;
    int status = dns_host_by_name_get(R7_IP_CHECK_HOST, &server, kLookupWait);
    if (status != NX_SUCCESS) {
        LogEntry(14, "DNS GET ERROR-%d", status);
        return 0;
    }
    char reply[6] = {0};
    status = static_cast<int>(_nxe_http_client_get_start_DNS(
        &m_DynDnsClient, server, const_cast<CHAR*>("http://" R7_IP_CHECK_HOST "/"), nullptr, 0,
        const_cast<CHAR*>("x"), const_cast<CHAR*>("x"), kRequestWait, reply));
    if (status != NX_SUCCESS) {
        LogEntry(15, "CheckIp_Get Error-%d", status);
        return 0;
    }
    NX_PACKET* packet = nullptr;
    status = static_cast<int>(_nxe_http_client_get_packet(&m_DynDnsClient, &packet, kPacketWait));
    if (status != NX_SUCCESS || !packet) {
        LogEntry(14, "CheckIp_Get_Packet Error-%d", status);
        // The client is closed on this path as well, so that the next request does not find it
        // still busy.
        http_client_close(&m_DynDnsClient, kDisconnectWait);
        return 0;
    }
    // The received packet belongs to this method, not to the client, so it outlives the close and
    // is released below after the text has been copied out.
    http_client_close(&m_DynDnsClient, kDisconnectWait);

    // Room for the 25 characters FindCheckedAddress copies at most, plus the terminator.
    char text[26];
    const bool found = FindCheckedAddress(packet->nx_packet_data_start, packet->nx_packet_append_ptr, text);
    nx_packet_release(packet);
    if (!found) {
        mon_printf("Router Address Error!\n\r");
        return 0;
    }
    // Parsed into a local array, so that a malformed text leaves m_RouterAddress unchanged.
    uint8_t parsed[4];
    if (Address_to_long(text, parsed) != 0) {
        mon_printf("Router Address Error!\n\r");
        return 1;
    }
    memcpy(m_RouterAddress, parsed, 4);
    return 1;
}

bool CR7Enet::FindCheckedAddress(const unsigned char* buffer, const unsigned char* end, char* text)
{
    // "ress:" (of "Address:") at one of 40 places from 124 bytes into the
    // buffer, else the last of them; the address follows 6 characters on, up
    // to "<" and at most 25 characters, all within the received bytes.
    text[0] = '\0';
    if (end - buffer < 124)
        return false;
    const unsigned char* first = buffer + 124;
    // Without a match this stays at offset 124 + 39 = 163, and the text is then taken from offset
    // 169.
    const unsigned char* at = first + 39;
    for (const unsigned char* p = first; p < first + 40; ++p) {
        // The remaining length is signed and tested first, so a short reply is never compared
        // beyond its end.
        if (end - p >= 5 && memcmp(p, "ress:", 5) == 0) {
            at = p;
            break;
        }
    }
    if (end - at < 6)
        return false;
    // Skips the five matched characters and the one after them. With the match at offset 130 the
    // text begins at 136. What was copied is not checked here, which is left to the caller's
    // parse.
    const unsigned char* p = at + 6;
    int n = 0;
    while (p < end && *p != '<' && n < 25)
        text[n++] = static_cast<char>(*p++);
    text[n] = '\0';
    return true;
}

int CR7Enet::PingRouter()
{
    NX_PACKET* response = nullptr;
    // The 6 is the length of the data sent and 80 the wait in ticks. InitNX enables ICMP only when
    // m_bPing is set, and without it the ping fails and the result is 0.
    UINT status = nx_icmp_ping(&m_Ip, GetAddress(m_RouterAddress), const_cast<CHAR*>("ZENBOX"), 6, &response, 80);
    if (response)
        nx_packet_release(response);
    return status == NX_SUCCESS ? 1 : 0;
}

// Compares the current address with the last logged one and answers 1 whenever the log cannot
// settle the matter: no file, no complete line, no separator or another address. Only a matching
// and recent entry gives 0.
int CR7Enet::IsDynDnsUpdateNeeded()
{
    char address[16];
    FormatAddress(m_RouterAddress, address, sizeof address);
    const unsigned char* data = IpLogData();
    if (!data)
        return 1;
    int end = IpLogWritten(data);
    // The last line: before its "\n\r" and last character, back to the byte
    // after the previous line end.
    int start = end - 3;
    if (start < 0)
        return 1;
    while (start > 0 && data[start - 1] != '\n' && data[start - 1] != '\r')
        --start;
    const int lineEnd = end - 2;
    int amp = -1;
    for (int i = start; i < lineEnd && i < start + 41; ++i) {
        if (data[i] == '&') {
            amp = i;
            break;
        }
    }
    if (amp < 0) {
        LogEntry(11, "Error, IP_Log-Please Delete file");
        return 1;
    }
    const size_t length = static_cast<size_t>(amp - start);
    // Lengths are compared first, so that an address which is merely the beginning of another does
    // not match.
    if (length != strlen(address) || memcmp(data + start, address, length) != 0)
        return 1;
    long logged = 0;
    for (int i = amp + 1; i < lineEnd && data[i] >= '0' && data[i] <= '9'; ++i)
        logged = logged * 10 + (data[i] - '0');
    // With a logged time of 1000 the limit is 2420000: at that second the answer is still 0, one
    // second later it is 1.
    return logged + kReRegisterSeconds < LocalTime() ? 1 : 0;
}

// Sends the request and judges it by the first characters of the service's reply. The client's
// status serves only for the log entries.
int CR7Enet::DYN_DNS_Update()
{
    char address[16];
    FormatAddress(m_RouterAddress, address, sizeof address);
    char path[200];
    snprintf(path, sizeof path, "/nic/update?system=dyndns&hostname=%s&myip=%s&wildcard=NOCHG", m_szDynDnsHost,
             address);
    char reply[6] = {0};
    int status = static_cast<int>(_nxe_http_client_get_start_DNS(&m_DynDnsClient, GetAddress(m_DynDnsServer), path,
                                                                 nullptr, 0, m_szDynDnsUser, m_szDynDnsPassword,
                                                                 kRequestWait, reply));
    http_client_close(&m_DynDnsClient, kDisconnectWait);
    if (reply[0] == '\0') {
        LogEntry(15, "GET_START ERROR-%d", status);
        return 0;
    }
    if (strncmp(reply, "good", 4) == 0) {
        // TFSERR_WRITEMAX means the line no longer fits. The log is then deleted, created again
        // and given this one entry, which is enough because only the last line is ever read back.
        if (EnsureIpLog() && AppendIpLog(address) == TFSERR_WRITEMAX) {
            mon_tfsunlink(kIpLog);
            if (EnsureIpLog())
                AppendIpLog(address);
        }
        return 1;
    }
    if (strncmp(reply, "nochg", 5) == 0) {
        LogEntry(16, "NO_CHANGE_ABUSE");
        // The service already holds this address. Logging it makes the next IsDynDnsUpdateNeeded
        // find a match and hold back a repeated request.
        if (EnsureIpLog())
            AppendIpLog(address);
        return 0;
    }
    static const struct {
        const char* begins;
        const char* logged;
    } kReplies[] = {
        {"badsy", "badsys"},   {"badag", "badagent"}, {"!dona", "!donator"}, {"badau", "badauth"},
        {"notfq", "notfqdn"},  {"nohos", "nohost"},   {"!your", "!yours"},   {"abuse", "abuse"},
        {"numho", "numhost"},  {"dnser", "dnserr"},
    };
    for (const auto& r : kReplies) {
        // Each entry's beginning is exactly five characters long, matching the length compared
        // here. A new entry must keep to that.
        if (strncmp(reply, r.begins, 5) == 0) {
            LogEntry(16, "%s", r.logged);
            return 0;
        }
    }
    LogEntry(15, "GET ERROR-%d", status);
    return 0;
}
