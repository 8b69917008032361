// The diagnostics client's configuration, the service address, security
// initialisation and sessions, and its console report.
#include "services/CHttpDiagAppLayer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <zlib.h>

#include "comm/CR7Enet.h"
#include "comm/ip_printf.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "system/ServiceHosts.h"

CHttpDiagAppLayer* pAppLayer = nullptr;
TCP_CLIENT_RECORD diag_client;
TX_MUTEX http_mutex;
uint8_t g_bDiagSessionUp = 0;
uint8_t g_bDiagPollOK = 0;
uint32_t g_nDiagSessionRetries = 0;
uint32_t g_nDiagTimerCount = 0;
uint32_t g_nDiagTransportAddress = 0;
char g_DiagPollBody[20000];
char g_DiagDeviceKey[5000];

namespace {
const ULONG kDnsWait = 500;      // ticks
const ULONG kUnusedLocalPort = 1700;
const ULONG kServicePort = 80;

// Wipes the whole field before copying, so nothing of a longer old text remains and null leaves it
// empty. The text must not lie inside the field itself, as it would be wiped before it is read.
void CopyCut(char* field, size_t size, const char* text)
{
    std::memset(field, 0, size);
    if (text)
        std::snprintf(field, size, "%s", text);
}
}  // namespace

// The deflate stream is allocated without throwing, so m_pCompressor can be null. Its value
// initialisation zeroes the structure, which leaves zlib's allocator fields null, the setting that
// selects zlib's default allocators.
CHttpDiagAppLayer::CHttpDiagAppLayer()
    : CExpat(true), m_pCompressor(new (std::nothrow) z_stream_s()), m_bConfigPending(1), m_nServerAddress(0), m_nChangeFlag(0), m_nPollPeriod(kDefaultPollPeriod),
      m_nReadingMode(kReadPoll), m_pStack(nullptr), m_nContentLength(0), m_nHeaderSize(0), m_nHeaderPollInterval(0),
      m_pIp(nullptr), m_pPool(nullptr), m_bEnabled(1), m_nDueCount(0), m_bSecurityOn(0), m_bSessionRestartPending(0),
      m_bLinkResetRequested(0), m_nCompressionLevel(9), m_nReceivedOffset(0), m_bBusy(0), m_nFileListVersion(0),
      m_nLastPollTime(0), m_nStatusFlags(0), m_nDebugLevel(0), m_bUploadIntervalGiven(0), m_bReplyContinuation(0),
      m_bReplyRefused(0), m_nReplyChangeFlag(0), m_nReplyFileListVersion(0), m_bObjectsCreated(false)
{
    std::memset(&m_EventFlags, 0, sizeof m_EventFlags);
    std::memset(&m_Thread, 0, sizeof m_Thread);
    std::memset(&m_Timer, 0, sizeof m_Timer);
    std::memset(m_szGUID, 0, sizeof m_szGUID);
    std::memset(m_szServerURL, 0, sizeof m_szServerURL);
    std::memset(m_szRequest, 0, sizeof m_szRequest);
    std::memset(m_szHostName, 0, sizeof m_szHostName);
    std::memset(m_ReplyBody, 0, sizeof m_ReplyBody);
    std::memset(m_szReplyHeader, 0, sizeof m_szReplyHeader);
    std::memset(m_DueList, 0, sizeof m_DueList);
    std::memset(m_szSignature, 0, sizeof m_szSignature);
    CopyCut(m_szSessionName, sizeof m_szSessionName, "DRAVSession");
    CopyCut(m_szSessionToken, sizeof m_szSessionToken, R7_DEFAULT_SESSION_TOKEN);
    CopyCut(m_szStatus, sizeof m_szStatus, "Pending...");
    UseHttpXmlCompressLevel(9);
    pAppLayer = this;
}

CHttpDiagAppLayer::~CHttpDiagAppLayer()
{
    // A client built later may have taken over the pointer, and then it must stay.
    if (pAppLayer == this)
        pAppLayer = nullptr;
    // The header only declares z_stream_s, so the delete belongs here, where zlib.h makes the type
    // complete.
    delete m_pCompressor;
}

void CHttpDiagAppLayer::SetGUID(const char* text)
{
    CopyCut(m_szGUID, sizeof m_szGUID, text);
}

void CHttpDiagAppLayer::SetServerURL(const char* text)
{
    CopyCut(m_szServerURL, sizeof m_szServerURL, text);
}

void CHttpDiagAppLayer::UseHttpXmlCompressLevel(int level)
{
    m_nCompressionLevel = (level < 0 || level > 9) ? 9 : level;
}

void CHttpDiagAppLayer::SetMemArea(void* stack)
{
    m_pStack = static_cast<unsigned char*>(stack);
}

// Takes the host out of the service URL and sets m_nServerAddress, by DNS for a name or by direct
// conversion for a dotted address. Returns 1 on success. A failure leaves the last good address in
// place and raises kStatusAddress, except that an empty URL returns 0 without touching the flags.
int CHttpDiagAppLayer::GetServerAddress()
{
    if (!m_szServerURL[0])
        return 0;
    char host[160];
    if (!CNetParser::HttpAddressInURI(m_szServerURL, host, int(sizeof host)) ||
        std::strlen(host) >= sizeof m_szHostName) {
        // A host longer than its field would go out cut in every "Host" line.
        m_nStatusFlags |= kStatusAddress;
        return 0;
    }
    if (CNetParser::UseDNS(host)) {
        unsigned long address = 0;
        const int status = g_Enet.dns_host_by_name_get(host, &address, kDnsWait);
        if (status == 0) {
            m_nServerAddress = uint32_t(address);
            m_nStatusFlags &= uint16_t(~kStatusAddress);
            CopyCut(m_szHostName, sizeof m_szHostName, host);
            return 1;
        }
        // The name is cut at 60 characters so that the status number behind it still fits the
        // 100-byte status text.
        std::snprintf(m_szStatus, sizeof m_szStatus, "DNS Error: name:!%.60s!,stat:%d", host, status);
        m_nStatusFlags |= kStatusAddress;
        return 0;
    }
    CopyCut(m_szHostName, sizeof m_szHostName, host);
    unsigned char bytes[4] = {0, 0, 0, 0};
    if (CR7Enet::Address_to_long(host, bytes) == 0) {
        m_nServerAddress = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
                           uint32_t(bytes[3]);
        m_nStatusFlags &= uint16_t(~kStatusAddress);
        return 1;
    }
    std::snprintf(m_szStatus, sizeof m_szStatus, "Addr Error: address:!%.70s!", host);
    m_nStatusFlags |= kStatusAddress;
    return 0;
}

// Must succeed before a request is sent, since it gives the transport its peer. The transport is
// set up again only when the address differs from the one it last received; the same address
// leaves the client record as it is.
int CHttpDiagAppLayer::DoAddressQuery()
{
    if (!GetServerAddress())
        return 0;
    if (m_nServerAddress != g_nDiagTransportAddress) {
        tcp_client_initialize(&diag_client, m_pIp, m_pPool, ProcessData);
        (void)kUnusedLocalPort;  // the transport binds from its own port range
        tcp_client_configure(&diag_client, m_nServerAddress, kServicePort);
        g_nDiagTransportAddress = m_nServerAddress;
    }
    return 1;
}

// Builds the head in steps, each starting where the last one ended. SecurityInit goes out before
// any session exists, so it carries neither the session name nor the token and signature. With
// security on, m_szSignature must already belong to the current token.
int CHttpDiagAppLayer::FormatRequestHead(char* out, uint32_t size, const char* action)
{
    const bool init = std::strcmp(action, "SecurityInit") == 0;
    const char* ip = mon_getenv("IPADD");
    int n = std::snprintf(out, size, "POST %s HTTP/1.0\r\nDataCollectorId: %s\r\nClientType: 2\r\nPrivateIP: %s\r\n",
                          m_szServerURL, m_szGUID, ip ? ip : "");
    // snprintf returns the length the full text would have had, so a result of size or more means
    // it was cut. Returning here also keeps the remaining size in the next step from wrapping
    // below zero.
    if (n < 0 || uint32_t(n) >= size)
        return 0;
    int m = 0;
    if (!init)
        m = std::snprintf(out + n, size - uint32_t(n), "SessionName: %s\r\n", m_szSessionName);
    if (m < 0 || uint32_t(n + m) >= size)
        return 0;
    n += m;
    m = 0;
    if (m_bSecurityOn && !init)
        m = std::snprintf(out + n, size - uint32_t(n), "CallAuthorization: %s\r\nSignature: %s\r\n", m_szSessionToken,
                          m_szSignature);
    if (m < 0 || uint32_t(n + m) >= size)
        return 0;
    n += m;
    m = std::snprintf(out + n, size - uint32_t(n), "DiagAction: %s\r\n", action);
    if (m < 0 || uint32_t(n + m) >= size)
        return 0;
    return n + m;
}

void CHttpDiagAppLayer::ComputeSignature()
{
    std::memset(m_szSignature, 0, sizeof m_szSignature);
    m_Security.ComputeSignature(m_szSessionToken, m_szSignature);
}

int CHttpDiagAppLayer::SecuritySteps()
{
    if (!m_bSecurityOn)
        return 1;
    // The session restart comes before the signature, so that the request is signed with the token
    // held after the restart.
    if (m_bSessionRestartPending && !StartSession())
        return 0;
    ComputeSignature();
    return 1;
}

// Goes back to the default token, which the next StartSession then signs and sends. With security
// off there is no session to restart, so the mark is cleared.
void CHttpDiagAppLayer::EnableRestartSession()
{
    if (m_bSecurityOn) {
        CopyCut(m_szSessionToken, sizeof m_szSessionToken, R7_DEFAULT_SESSION_TOKEN);
        m_bSessionRestartPending = 1;
    } else {
        m_bSessionRestartPending = 0;
    }
}

// Exchanges keys with the service: sends this client's key as the request body and reads the
// service's key from the reply body. Returns 1 when the exchange went through, even if security
// then turns out to be off; 0 means a request that did not fit, a failed send or a bad header.
int CHttpDiagAppLayer::SecurityInit()
{
    m_Security.DefinePrivateKey();
    int length = 0;
    std::memset(g_DiagDeviceKey, 0, sizeof g_DiagDeviceKey);
    m_Security.GetPrivateKey(g_DiagDeviceKey, &length);
    // Measured on the text and not taken from GetPrivateKey, because "%s" below writes the body up
    // to its terminator and Content-Length has to agree with that.
    const int bodyLength = int(strnlen(g_DiagDeviceKey, sizeof g_DiagDeviceKey - 1));
    std::memset(m_szRequest, 0, sizeof m_szRequest);
    int n = FormatRequestHead(m_szRequest, sizeof m_szRequest, "SecurityInit");
    if (!n)
        return 0;
    const int m = std::snprintf(m_szRequest + n, sizeof m_szRequest - size_t(n),
                                "DataCollectorName: %s\r\nContent-Length: %d\r\nConnection: close\r\nHost: %s\r\n\r\n%s",
                                m_szSessionName, bodyLength, m_szHostName, g_DiagDeviceKey);
    if (m < 0 || size_t(n + m) >= sizeof m_szRequest)
        return 0;
    n += m;
    if (!HTTPClientSend(m_szRequest, uint32_t(n)) || !ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize)))
        return 0;
    m_Security.DefinePublicKey(reinterpret_cast<const char*>(m_ReplyBody));
    m_bSecurityOn = uint8_t(m_Security.GetSecurityEnabled() ? 1 : 0);
    // The new keys have no session yet; the mark makes the next SecuritySteps or StartSession open
    // one.
    if (m_bSecurityOn)
        m_bSessionRestartPending = 1;
    return 1;
}

// Returns 1 at once when security is off or no restart is pending, so it can be called freely. It
// signs the token itself instead of going through SecuritySteps, which would call back into this
// method.
int CHttpDiagAppLayer::StartSession()
{
    if (!m_bSecurityOn || !m_bSessionRestartPending)
        return 1;
    ComputeSignature();
    std::memset(m_szRequest, 0, sizeof m_szRequest);
    int n = FormatRequestHead(m_szRequest, sizeof m_szRequest, "StartSession");
    if (n) {
        const int m = std::snprintf(m_szRequest + n, sizeof m_szRequest - size_t(n),
                                    "Content-Length: %d\r\nConnection: close\r\nHost: %s\r\n\r\n", 0, m_szHostName);
        // A request that does not fit becomes length 0, which skips the send and takes the failure
        // path below.
        n = (m < 0 || size_t(n + m) >= sizeof m_szRequest) ? 0 : n + m;
    }
    if (n && HTTPClientSend(m_szRequest, uint32_t(n)) && ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize))) {
        m_bSessionRestartPending = 0;
        return 1;
    }
    // Restores the default token and keeps the restart pending, so the next attempt begins from
    // the same state as the first.
    EnableRestartSession();
    return 0;
}

void CHttpDiagAppLayer::WriteStatus()
{
    CClock& clock = g_Peripheral.m_Clock;
    struct tm t;
    std::memset(&t, 0, sizeof t);
    clock.ConvertSecondsToStruct(m_nLastPollTime, &t);
    // struct tm counts months from 0 and years from 1900, so month 4 of year 124 prints as 5 and
    // 2024.
    mon_printf("Last Diag Poll = %d:%d:%d %d/%d/%d\n\r", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday,
               t.tm_year + 1900);
    mon_printf("Poll Period = %d\n\r", int(m_nPollPeriod));
    mon_printf("FileListVersion = %d\n\r", int(m_nFileListVersion));
    mon_printf("Status: %s\n\r", m_szStatus);
    mon_printf("Status Flags: 0x%x\n\r", unsigned(m_nStatusFlags));
}
