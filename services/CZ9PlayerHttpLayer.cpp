// The content service's HTTP exchange: request envelopes, the session
// (SecurityInit, StartSession, signed requests), the answer gathered from the
// transport and its header lines.
#include "services/CZ9PlayerHttpLayer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/CR7Enet.h"
#include "comm/ip_printf.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CardFileWrite.h"
#include "system/ServiceHosts.h"
#include "system/main.h"

// Carries a request to the content service and reduces the answer to one status. HttpGetStart
// finds the server's address, builds the request in m_Request and passes it to HTTPClientSend; the
// transport delivers the answer through ProcessData to the object pHttpLayer names, where Process
// gathers header and body, and ParseHeader then reads the header lines. SecurityInit has to
// succeed before StartSession does anything, and while a session restart is pending the other
// actions are turned away. Buffers, lengths and result are members shared by these steps, and
// pHttpLayer is global, so two exchanges must not overlap, not even on different objects.
CZ9PlayerHttpLayer* pHttpLayer = nullptr;

namespace {
// The index is the OrvnAction value, so the order here has to follow that enum.
const char kActions[9][50] = {"SecurityInit", "StartSession",     "GetSchedule",      "GetFileChunk", "UploadErrorLog",
                              "UploadRuntimeLog", "POLL",         "GetAlertSchedule", "CONFIRM"};
const char kSessionName[] = "Kavecast Session";

bool Traced()
{
    // Bit 0 of the mask switches the ip_printf traces guarded by this test; the mon_printf
    // messages do not depend on it.
    return (g_WebClientManager.m_nWebDebugMask & 0x01) != 0;
}

const char* PrivateIp()
{
    // An unset variable becomes an empty text, because the result goes straight into a %s of the
    // request formats.
    const char* ip = mon_getenv("IPADD");
    return ip ? ip : "";
}

// The value of a header line: after its name's colon and blanks, up to the
// CR or LF that ends it, cut to size - 1 characters.
void LineValue(const char* from, const char* end, char* out, size_t size)
{
    while (from < end && (*from == ' ' || *from == '\t'))
        ++from;
    size_t n = 0;
    while (from + n < end && from[n] != '\r' && from[n] != '\n')
        ++n;
    // size must be at least 1, or size - 1 would wrap. A 25-character regid read into its 20-byte
    // field keeps 19 characters and the terminator.
    if (n > size - 1)
        n = size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
}

// The line at `line` names `name` (any case) followed by a colon; returns
// where its value starts, or null.
const char* HeaderValue(const char* line, const char* end, const char* name)
{
    const size_t n = strlen(name);
    // The length test comes first so that line[n] lies inside the header. The colon must follow
    // the name at once, which keeps short names apart from longer ones: "ch" matches "CH: x" but
    // not "Charset: x".
    if (size_t(end - line) <= n || strncasecmp(line, name, n) != 0 || line[n] != ':')
        return nullptr;
    return line + n + 1;
}

const char* NextLine(const char* line, const char* end)
{
    // Without a further LF the result is end, which stops the callers' loops.
    const void* lf = memchr(line, '\n', size_t(end - line));
    return lf ? static_cast<const char*>(lf) + 1 : end;
}
}  // namespace

const char* OrvnActionName(unsigned int action)
{
    return action < 9 ? kActions[action] : "";
}

const char* OrvnPlayerName()
{
    // Built on the first call and kept; callers share this one buffer and must not change it. The
    // %02i turns 4 into 04.
    static char name[40];
    if (!name[0])
        snprintf(name, sizeof name, "%s-%i.%02i.%ib%i", R7_FIRMWARE_PART, 2, 4, 1, 2);
    return name;
}

// The event group and the transport record are left to Initialize; until that has succeeded
// HttpGetStart returns ORVN_NOT_INITIALIZED. The lookup flag starts at 1, so the first named host
// is resolved and not sought in the empty cache.
CZ9PlayerHttpLayer::CZ9PlayerHttpLayer()
    : m_Client(), m_ReplyFlags(), m_nCaptureCount(0), m_nScheduleChangeFlag(0), m_nPropertiesChangeFlag(0),
      m_nAlertChangeFlag(0), m_bInitialized(0), m_nServerAddress(0), m_pReply(nullptr), m_nContentLength(0),
      m_nHeaderLength(0), m_nResult(ORVN_NOTHING_TAKEN), m_nReplyCapacity(kReplyCapacity), m_bSecurityOn(0),
      m_bSessionRestart(0), m_nReceived(0), m_bLookupRequired(1), m_bHeaderSeen(0), m_nHeaderGathered(0),
      m_nRequestLength(0)
{
    memset(m_Request, 0, sizeof m_Request);
    memset(m_Header, 0, sizeof m_Header);
    memset(m_szContentHash, 0, sizeof m_szContentHash);
    memset(m_szHost, 0, sizeof m_szHost);
    memset(m_szRegistrationCode, 0, sizeof m_szRegistrationCode);
    memset(m_szCallAuthorization, 0, sizeof m_szCallAuthorization);
    snprintf(m_szCallAuthorization, sizeof m_szCallAuthorization, "%s", R7_DEFAULT_SESSION_TOKEN);
    ClearDNSCache();
}

CZ9PlayerHttpLayer::~CZ9PlayerHttpLayer()
{
    // Taken back before the kernel objects go, so that a ProcessData call from then on finds no
    // object and merely reports done. Another object's claim on the pointer is left alone.
    if (pHttpLayer == this)
        pHttpLayer = nullptr;
    if (m_bInitialized) {
        tx_event_flags_delete(&m_ReplyFlags);
        nx_tcp_socket_delete(&m_Client.socket);
        tx_semaphore_delete(&m_Client.receiveSemaphore);
    }
}

void CZ9PlayerHttpLayer::Initialize()
{
    if (!m_bInitialized)
        InitHttpClient();
}

void CZ9PlayerHttpLayer::InitHttpClient()
{
    // On failure m_bInitialized stays 0, so a later Initialize tries again.
    if (tx_event_flags_create(&m_ReplyFlags, const_cast<CHAR*>("Z9PLAYER_HTTP_EVENT_FLAGS")) != TX_SUCCESS)
        return;
    // Setting 0 with TX_AND clears all flags of the group.
    tx_event_flags_set(&m_ReplyFlags, 0, TX_AND);
    tcp_client_initialize(&m_Client, &g_Enet.m_Ip, &g_Enet.m_MainPool, ProcessData);
    m_bInitialized = 1;
}

void CZ9PlayerHttpLayer::GetRegistrationCode(char* out)
{
    // The code outlives answers that bring none, because ParseHeader clears it only when a regid
    // line arrives. The content hash is different: it is cleared for each header parsed.
    memcpy(out, m_szRegistrationCode, sizeof m_szRegistrationCode);
    out[sizeof m_szRegistrationCode - 1] = '\0';
}

int CZ9PlayerHttpLayer::GetHashString(char* out)
{
    if (!m_szContentHash[0]) {
        memset(out, 0, 25);
        return -5;
    }
    memcpy(out, m_szContentHash, sizeof m_szContentHash);
    return 0;
}

// ---- host and address ----

void CZ9PlayerHttpLayer::GetHost(char* url)
{
    // Splits url in place: after an optional scheme, "name/svc/x" leaves "name" in m_szHost and
    // "/svc/x" in url. Without a slash url becomes empty. The buffer must therefore be writable,
    // which is why HttpGetStart passes its own copy.
    const char* from = url;
    if (strncmp(url, "http://", 7) == 0 || strncmp(url, "HTTP://", 7) == 0)
        from += 7;
    const char* slash = strchr(from, '/');
    size_t n = slash ? size_t(slash - from) : strlen(from);
    if (n > sizeof m_szHost - 1)
        n = sizeof m_szHost - 1;
    memset(m_szHost, 0, sizeof m_szHost);
    memcpy(m_szHost, from, n);
    // The path slides down within the same buffer and the ranges may overlap, hence memmove; the +
    // 1 takes the terminator along.
    if (slash)
        memmove(url, slash, strlen(slash) + 1);
    else
        url[0] = '\0';
}

uint32_t CZ9PlayerHttpLayer::CheckDNSCache(const char* host)
{
    // Address 0 marks a free entry and is also the answer for a miss, so 0 can never be a cached
    // result.
    for (const DnsEntry& e : m_DnsCache)
        if (e.address != 0 && strcmp(e.host, host) == 0)
            return e.address;
    return 0;
}

void CZ9PlayerHttpLayer::InsertIntoDNSCache(const char* host, uint32_t address)
{
    // Does not look for an entry of the same name; UpdateDNSCache does that first. With both
    // entries taken nothing is stored, and a third name is resolved again whenever it is needed.
    for (DnsEntry& e : m_DnsCache)
        if (e.address == 0) {
            snprintf(e.host, sizeof e.host, "%s", host);
            e.address = address;
            return;
        }
}

void CZ9PlayerHttpLayer::UpdateDNSCache(const char* host, uint32_t address)
{
    // A known host is overwritten in place, so a changed address does not use up the second entry.
    for (DnsEntry& e : m_DnsCache)
        if (e.address != 0 && strcmp(e.host, host) == 0) {
            e.address = address;
            return;
        }
    InsertIntoDNSCache(host, address);
}

void CZ9PlayerHttpLayer::ClearDNSCache()
{
    memset(m_DnsCache, 0, sizeof m_DnsCache);
}

int CZ9PlayerHttpLayer::GetHostAddress(const char* host)
{
    uint32_t address = 0;
    // The flag is raised by HTTPClientSend after a transport failure. It bypasses the cache once,
    // so that a server that has moved is found again through the name lookup.
    if (!m_bLookupRequired) {
        address = CheckDNSCache(host);
        if (Traced())
            ip_printf("host = %s, val = %d.%d.%d.%d\n\r", host, int(address >> 24), int((address >> 16) & 0xFF),
                      int((address >> 8) & 0xFF), int(address & 0xFF));
    }
    if (address == 0) {
        // A leading digit means a dotted address, which skips both the name lookup and the cache.
        // The bytes are packed first byte highest: 1, 2, 3, 4 give 0x01020304.
        if (isdigit(static_cast<unsigned char>(host[0]))) {
            unsigned char b[4] = {};
            if (CR7Enet::Address_to_long(host, b) != 0)
                return 0;
            address = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        } else {
            // Cleared before the lookup, whatever comes of it: if this lookup fails, the next call
            // tries a cached address first.
            m_bLookupRequired = 0;
            unsigned long resolved = 0;
            const int status = g_Enet.dns_host_by_name_get(host, &resolved, 500);
            if (status != 0 || resolved == 0) {
                if (Traced())
                    ip_printf("Could not resolve address = \"%s\" status = %d\n\r", host, status);
                return 0;
            }
            address = uint32_t(resolved);
            UpdateDNSCache(host, address);
        }
    }
    if (Traced())
        ip_printf("host2 = %s, val = %d.%d.%d.%d\n\r", host, int(address >> 24), int((address >> 16) & 0xFF),
                  int((address >> 8) & 0xFF), int(address & 0xFF));
    m_nServerAddress = address;
    return 1;
}

// ---- requests ----

int CZ9PlayerHttpLayer::Append(const char* format, ...)
{
    // Once a piece has not fitted, the length stands at the buffer size and later calls fail here
    // too. A caller may therefore chain several calls and test the last result alone.
    if (m_nRequestLength >= sizeof m_Request)
        return 0;
    va_list args;
    va_start(args, format);
    const size_t room = sizeof m_Request - m_nRequestLength;
    const int n = vsnprintf(m_Request + m_nRequestLength, room, format, args);
    va_end(args);
    // vsnprintf returns the length the text needed without its terminator, so n equal to room is
    // already too long: 10 characters do not fit 10 bytes.
    if (n < 0 || size_t(n) >= room) {
        // A request that does not fit is not sent.
        m_Request[0] = '\0';
        m_nRequestLength = sizeof m_Request;
        return 0;
    }
    m_nRequestLength += uint32_t(n);
    return 1;
}

int CZ9PlayerHttpLayer::AssembleOrvantisPacket(const char* path, const char* action, const char* playerId,
                                               const char* body, unsigned long bodyLength,
                                               const Custom_Header* headers)
{
    memset(m_Request, 0, sizeof m_Request);
    m_nRequestLength = 0;
    // With security on, the request also carries the session name, the current authorization and a
    // signature computed over that authorization text. The signature does not cover the body.
    if (m_bSecurityOn) {
        char signature[CRSASecurity::kTextMax + 1] = {};
        m_Security.ComputeSignature(m_szCallAuthorization, signature);
        Append("POST %s HTTP/1.0\r\nPlayerId: %s\r\nName: %s\r\nPrivateIP: %s\r\nHost: %s\r\nAction: %s\r\n"
               "SessionName: %s\r\nCallAuthorization: %s\r\nSignature: %s\r\n",
               path, playerId, OrvnPlayerName(), PrivateIp(), m_szHost, action, kSessionName, m_szCallAuthorization,
               signature);
    } else {
        Append("POST %s HTTP/1.0\r\nPlayerId: %s\r\nName: %s\r\nPrivateIP: %s\r\nHost: %s\r\nAction: %s\r\n", path,
               playerId, OrvnPlayerName(), PrivateIp(), m_szHost, action);
    }
    // The precision limits reading to the 110 bytes of each array, so a name or value that fills
    // its array without a terminator is not read past its end.
    for (const Custom_Header* h = headers; h; h = h->next)
        Append("%.*s: %.*s\r\n", int(sizeof h->name), h->name, int(sizeof h->value), h->value);
    if (Traced())
        ip_printf("Header: %s\n\r", m_Request);
    if (!body)
        bodyLength = 0;
    // This result also stands for the pieces before it, since Append keeps failing after the first
    // one that did not fit.
    if (!Append("Content-Length: %lu\r\n\r\n", bodyLength))
        return 0;
    // The body goes out as the bytes its length announces.
    if (bodyLength > sizeof m_Request - m_nRequestLength) {
        m_Request[0] = '\0';
        m_nRequestLength = 0;
        return 0;
    }
    // Copied by length, so the body may hold zero bytes. It may fill the buffer to the last byte,
    // because the length is passed on separately and no terminator is needed.
    memcpy(m_Request + m_nRequestLength, body, bodyLength);
    m_nRequestLength += uint32_t(bodyLength);
    return 1;
}

int CZ9PlayerHttpLayer::AssemblePollServicePacket(const char* path, const char* playerId)
{
    memset(m_Request, 0, sizeof m_Request);
    m_nRequestLength = 0;
    // The three change flags sent come from the app layers, not from this object's members of the
    // same names, which ParseHeader fills. This request is not signed, even with security on.
    const COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    return Append("POST %s HTTP/1.0\r\npid: %s\r\nPrivateIP: %s\r\nacf: %d\r\nscf: %d\r\npcf: %d\r\nHost: %s\r\n"
                  "Content-Length: 0\r\n\r\n",
                  path, playerId, PrivateIp(), int(client.m_AlertAppLayer.m_nAlertChangeFlag),
                  int(client.m_PlayerAppLayer.m_nScheduleChangeFlag),
                  int(client.m_PlayerAppLayer.m_nPropertiesChangeFlag), m_szHost);
}

int CZ9PlayerHttpLayer::AssembleGetAlertSchedulePacket(const char* path, const char* action, const char* playerId)
{
    memset(m_Request, 0, sizeof m_Request);
    m_nRequestLength = 0;
    // This action exists only in signed form, so without security nothing is built and
    // HttpGetStart returns ORVN_NOTHING_TAKEN.
    if (!m_bSecurityOn)
        return 0;
    char signature[CRSASecurity::kTextMax + 1] = {};
    m_Security.ComputeSignature(m_szCallAuthorization, signature);
    return Append("POST %s HTTP/1.0\r\nPlayerId: %s\r\nName: %s\r\nPrivateIP: %s\r\nHost: %s\r\nAction: %s\r\n"
                  "SessionName: %s\r\nacf: %d\r\nCallAuthorization: %s\r\nSignature: %s\r\nContent-Length: 0\r\n\r\n",
                  path, playerId, OrvnPlayerName(), PrivateIp(), m_szHost, action, kSessionName,
                  int(g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer.m_nAlertChangeFlag), m_szCallAuthorization,
                  signature);
}

// ---- the session ----

void CZ9PlayerHttpLayer::EnableRestartSession()
{
    // Returns to the default token and marks a new session as due. With security off there is no
    // session to restart, and the flag is cleared so that HttpGetStart lets unsigned requests
    // through.
    if (m_bSecurityOn) {
        memset(m_szCallAuthorization, 0, sizeof m_szCallAuthorization);
        snprintf(m_szCallAuthorization, sizeof m_szCallAuthorization, "%s", R7_DEFAULT_SESSION_TOKEN);
        m_bSessionRestart = 1;
    } else {
        m_bSessionRestart = 0;
    }
}

int32_t CZ9PlayerHttpLayer::DoSecurityInit(const char* path, const char* playerId, char* body)
{
    m_Security.DefinePrivateKey();
    char key[300] = {};
    int length = 0;
    m_Security.GetPrivateKey(key, &length);
    // Taken from the text itself, at most 299, so that Content-Length agrees with what the %s
    // below sends.
    length = int(strnlen(key, sizeof key - 1));
    // A non-null body is an output here and needs room for up to 300 bytes.
    if (body)
        memcpy(body, key, size_t(length) + 1);
    memset(m_Request, 0, sizeof m_Request);
    m_nRequestLength = 0;
    if (!Append("POST %s HTTP/1.0\r\nPlayerId: %s\r\nName: %s\r\nPrivateIP: %s\r\nHost: %s\r\nAction: SecurityInit\r\n"
                "Content-Length: %d\r\n\r\n%s",
                path, playerId, OrvnPlayerName(), PrivateIp(), m_szHost, length, key))
        return ORVN_NOTHING_TAKEN;
    int32_t status = HTTPClientSend(m_Request, m_nRequestLength);
    if (status != 0)
        return status;
    status = ParseHeader(m_Header, m_nHeaderLength);
    if (status != 0)
        return status;
    if (m_nContentLength == 0)
        return ORVN_NO_SERVICE_KEY;
    // The answer's body has no terminator; the string copies exactly the received length and
    // supplies one.
    const std::string serviceKey(reinterpret_cast<const char*>(m_pReply), m_nContentLength);
    m_Security.DefinePublicKey(serviceKey.c_str());
    m_bSecurityOn = uint8_t(m_Security.GetSecurityEnabled() ? 1 : 0);
    if (!m_bSecurityOn)
        return ORVN_NO_SERVICE_KEY;
    // A new session starts from the default authorization.
    EnableRestartSession();
    return 0;
}

int32_t CZ9PlayerHttpLayer::StartSession(const char* path, const char* playerId)
{
    // Works only after a successful SecurityInit and while a restart is pending; a session already
    // running is left untouched.
    if (!m_bSecurityOn || !m_bSessionRestart)
        return ORVN_NOTHING_TAKEN;
    if (!AssembleOrvantisPacket(path, OrvnActionName(ORVN_START_SESSION), playerId, "", 0, nullptr))
        return ORVN_NOTHING_TAKEN;
    int32_t status = HTTPClientSend(m_Request, m_nRequestLength);
    if (status != 0) {
        EnableRestartSession();
        return status;
    }
    status = ParseHeader(m_Header, m_nHeaderLength);
    if (status == 0)
        m_bSessionRestart = 0;
    else
        EnableRestartSession();  // an authorization the answer brought unchecked is dropped
    return status;
}

// ---- one exchange ----

int32_t CZ9PlayerHttpLayer::HttpGetStart(const char* url, unsigned char action, const char* playerId, char* body,
                                         unsigned long bodyLength, unsigned char* reply,
                                         unsigned long* replyLength, unsigned long, const Custom_Header* headers)
{
    // Reset before the early returns, so that they do not leave the result or the reply buffer of
    // an earlier exchange behind.
    m_nResult = ORVN_NOTHING_TAKEN;
    m_pReply = reply;
    // Process writes up to this many bytes into reply. If replyLength is null or holds 0, the
    // caller's buffer must really have 300,000 bytes.
    m_nReplyCapacity = (replyLength && *replyLength) ? uint32_t(*replyLength) : uint32_t(kReplyCapacity);
    m_bHeaderSeen = 0;
    char path[kUrlSize] = {};
    snprintf(path, sizeof path, "%s", url ? url : "");
    if (Traced())
        ip_printf("Http ACTION - %s-%s\n\r", OrvnActionName(action), path);
    if (!m_bInitialized) {
        mon_printf("Http Layer not initialized!!\n\r");
        return ORVN_NOT_INITIALIZED;
    }
    if (!reply)
        return ORVN_NOTHING_TAKEN;
    GetHost(path);
    if (Traced())
        ip_printf("get host = %s\n\r", m_szHost);
    if (!GetHostAddress(m_szHost))
        return ORVN_NO_ADDRESS;
    tcp_client_configure(&m_Client, m_nServerAddress, kServerPort);
    if (!playerId)
        playerId = "";
    if (action == ORVN_START_SESSION)
        return StartSession(path, playerId);
    if (action == ORVN_SECURITY_INIT)
        return DoSecurityInit(path, playerId, body);
    // Tested after the two session actions, because StartSession is what clears the flag; tested
    // earlier, it would lock the session out for good.
    if (m_bSessionRestart)
        return ORVN_SESSION_PENDING;
    int built;
    // The caller's body and extra headers go out only in the last of the three forms; poll and
    // alert requests announce a length of 0.
    if (action == ORVN_POLL)
        built = AssemblePollServicePacket(path, playerId);
    else if (action == ORVN_GET_ALERT_SCHEDULE)
        built = AssembleGetAlertSchedulePacket(path, OrvnActionName(action), playerId);
    else
        built = AssembleOrvantisPacket(path, OrvnActionName(action), playerId, body, bodyLength, headers);
    if (!built)
        return ORVN_NOTHING_TAKEN;
    int32_t status = HTTPClientSend(m_Request, m_nRequestLength);
    // Set before the status is judged, so callers must look at the status first. After
    // ORVN_REFUSED this is the length of the status line, after ORVN_TOO_LONG the announced
    // length, which exceeds the buffer. The two session actions return earlier and leave it
    // unchanged.
    if (replyLength)
        *replyLength = m_nContentLength;
    if (Traced())
        ip_printf("Client Send Status = %d, %d\n\r", int(status), int(m_nContentLength));
    if (status == 0) {
        status = ParseHeader(m_Header, m_nHeaderLength);
        // With security on, any parse failure ends the session and is reported as
        // ORVN_BAD_SIGNATURE, ORVN_NOT_REGISTERED included. With security off the parser's own
        // status is returned.
        if (m_bSecurityOn && status != 0) {
            EnableRestartSession();
            return ORVN_BAD_SIGNATURE;
        }
    }
    return status;
}

int32_t CZ9PlayerHttpLayer::HTTPClientSend(const char* request, unsigned long length)
{
    // The gathering state must be clean before the send, because Process appends to whatever these
    // counters say. An exchange broken off halfway would otherwise leave its bytes in front of the
    // new answer.
    m_nReceived = 0;
    m_nHeaderGathered = 0;
    m_nContentLength = 0;
    m_nHeaderLength = 0;
    m_bHeaderSeen = 0;
    m_nResult = ORVN_NOTHING_TAKEN;
    pHttpLayer = this;
    // ANDing with the complement clears kReplyFlag and leaves the group's other flags as they are.
    tx_event_flags_set(&m_ReplyFlags, ~ULONG(kReplyFlag), TX_AND);
    if (Traced())
        ip_printf("orvn send, size = %d\n\r", int(length));
    tcp_client_send_data(&m_Client, reinterpret_cast<const unsigned char*>(request), ULONG(length));
    int32_t status = m_Client.status;
    if (status < 0) {
        mon_printf("lookup set to true\n\r");
        m_bLookupRequired = 1;
        // Moves transport failures out of the range of the ORVN_ codes: -5 becomes 1005. The next
        // named host is then looked up afresh.
        status = 1000 - status;
    }
    if (Traced())
        ip_printf("ORVN return status = %d, Body Ret Size = %d, Hdr size = %d\n\r", int(status), int(m_nContentLength),
                  int(m_nHeaderLength));
    // Counts down one per exchange, failed ones included.
    if (m_nCaptureCount > 0) {
        mon_printf("ORVN Data Capture\n\r");
        WritePacketToFile();
        --m_nCaptureCount;
    }
    // A transport failure takes precedence. Otherwise the result is what Process decided, or still
    // ORVN_NOTHING_TAKEN if no answer was completed.
    return status != 0 ? status : m_nResult;
}

void CZ9PlayerHttpLayer::ProcessData(unsigned char* data, unsigned int length, unsigned int* done)
{
    // With no exchange active the data is dropped and the transport is told that nothing more is
    // expected. Process writes done without testing it for null.
    if (pHttpLayer)
        pHttpLayer->Process(data, length, done);
    else if (done)
        *done = 1;
}

void CZ9PlayerHttpLayer::Process(const unsigned char* data, unsigned int length, unsigned int* done)
{
    *done = 1;
    if (!m_pReply)
        return;
    if (!m_bHeaderSeen) {
        // The header is gathered until its empty line, which may come in a
        // later segment than the status line.
        const uint32_t before = m_nHeaderGathered;
        uint32_t take = uint32_t(length);
        if (take > kHeaderSize - before)
            take = kHeaderSize - before;
        memcpy(m_Header + before, data, take);
        m_nHeaderGathered = before + take;
        uint32_t end = 0;
        // Starts three bytes back, because the four-byte mark may be split between segments. With
        // 500 bytes gathered before, a mark at 498 to 501 is found because the search begins at
        // 497.
        for (uint32_t i = before >= 3 ? before - 3 : 0; i + 4 <= m_nHeaderGathered && !end; ++i)
            if (memcmp(m_Header + i, "\r\n\r\n", 4) == 0)
                end = i + 4;
        if (!end && m_nHeaderGathered < kHeaderSize) {
            *done = 0;  // more header to come
            return;
        }
        if (!end || !IsValidHeader(reinterpret_cast<const unsigned char*>(m_Header), end)) {
            // Called for its side effect: the first call was skipped as no end was found, and this
            // one puts a refusal's status line into the reply buffer. A full header buffer without
            // an empty line is refused in any case.
            if (end == 0)
                IsValidHeader(reinterpret_cast<const unsigned char*>(m_Header), m_nHeaderGathered);
            m_nResult = ORVN_REFUSED;
            ip_printf("return invalid header\n\r");
            tx_event_flags_set(&m_ReplyFlags, kReplyFlag, TX_OR);
            return;
        }
        if (m_nContentLength > m_nReplyCapacity) {
            m_nResult = ORVN_TOO_LONG;
            tx_event_flags_set(&m_ReplyFlags, kReplyFlag, TX_OR);
            return;
        }
        // Body bytes of this segment start after its part of the header.
        const uint32_t bodyAt = end - before;
        uint32_t rest = uint32_t(length) > bodyAt ? uint32_t(length) - bodyAt : 0;
        if (rest > m_nContentLength)
            rest = m_nContentLength;
        memcpy(m_pReply, data + bodyAt, rest);
        // Without a content-length line the length is 0, so the exchange completes here with an
        // empty body.
        if (rest < m_nContentLength) {
            m_nReceived = rest;
            m_bHeaderSeen = 1;
            *done = 0;
        } else {
            m_nResult = 0;
            tx_event_flags_set(&m_ReplyFlags, kReplyFlag, TX_OR);
        }
        return;
    }
    // The content length was held against the capacity with the header.
    uint32_t take = uint32_t(length);
    // Cannot wrap: while m_bHeaderSeen is set, m_nReceived is below the content length. Bytes
    // beyond the announced length are dropped.
    if (take > m_nContentLength - m_nReceived)
        take = m_nContentLength - m_nReceived;
    memcpy(m_pReply + m_nReceived, data, take);
    m_nReceived += take;
    if (m_nReceived >= m_nContentLength) {
        m_nReceived = 0;
        m_nResult = 0;
        m_bHeaderSeen = 0;
        tx_event_flags_set(&m_ReplyFlags, kReplyFlag, TX_OR);
    } else {
        *done = 0;
    }
}

int CZ9PlayerHttpLayer::IsValidHeader(const unsigned char* data, unsigned long length)
{
    m_nContentLength = 0;
    m_nHeaderLength = 0;
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + length;
    // The header ends after its first empty line.
    uint32_t headerEnd = 0;
    for (const char* line = text; line < end; line = NextLine(line, end))
        if (end - line >= 2 && line[0] == '\r' && line[1] == '\n') {
            headerEnd = uint32_t(line + 2 - text);
            break;
        }
    if (headerEnd > kHeaderSize)
        headerEnd = kHeaderSize;
    // Character 9 of "HTTP/1.0 200 OK" is the first digit of the status code; the length test
    // makes sure it exists.
    if (length >= 10 && (text[9] == '2' || text[9] == '1')) {
        if (!headerEnd)
            return 0;
        for (const char* line = text; line < text + headerEnd; line = NextLine(line, end)) {
            if (end - line > 16 && strncasecmp(line, "content-length", 14) == 0) {
                const char* digits = line + 14;
                while (digits < end && (*digits == ':' || *digits == ' '))
                    ++digits;
                char number[16] = {};
                for (size_t i = 0; i < sizeof number - 1 && digits + i < end && isdigit((unsigned char)digits[i]); ++i)
                    number[i] = digits[i];
                const unsigned long long value = strtoull(number, nullptr, 10);
                // At most 15 digits are read, so strtoull cannot overflow. 5000000000 is clipped
                // to 4294967295 instead of wrapping to 705032704, and so still fails the capacity
                // check in Process.
                m_nContentLength = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
            }
        }
        m_nHeaderLength = headerEnd;
        return 1;
    }
    // A refusal: its status line goes to the caller for the error log.
    size_t n = 0;
    // Takes at most 98 characters of the status line, and fewer if the reply buffer is smaller,
    // leaving room for the terminator. m_nContentLength then carries this text's length to the
    // caller.
    while (n < length && n < 98 && text[n] != '\r' && text[n] != '\n')
        ++n;
    if (m_pReply && m_nReplyCapacity > 0) {
        if (n > m_nReplyCapacity - 1)
            n = m_nReplyCapacity - 1;
        memcpy(m_pReply, text, n);
        m_pReply[n] = 0;
        m_nContentLength = uint32_t(n);
    }
    m_nHeaderLength = headerEnd;
    return 0;
}

int32_t CZ9PlayerHttpLayer::ParseHeader(const char* header, unsigned long length)
{
    memset(m_szContentHash, 0, sizeof m_szContentHash);
    char signature[CRSASecurity::kTextMax + 1] = {};
    char registered[8] = {};
    bool authorizationGiven = false;
    const char* end = header + length;
    for (const char* line = header; line < end; line = NextLine(line, end)) {
        const char* v;
        if ((v = HeaderValue(line, end, "callauthorization"))) {
            // Stored before it is checked, since its signature may stand on a later line.
            // StartSession and, with security on, HttpGetStart put the default token back when the
            // status is bad.
            memset(m_szCallAuthorization, 0, sizeof m_szCallAuthorization);
            LineValue(v, end, m_szCallAuthorization, sizeof m_szCallAuthorization);
            authorizationGiven = true;
        } else if ((v = HeaderValue(line, end, "signature"))) {
            LineValue(v, end, signature, sizeof signature);
        } else if ((v = HeaderValue(line, end, "regid"))) {
            memset(m_szRegistrationCode, 0, sizeof m_szRegistrationCode);
            LineValue(v, end, m_szRegistrationCode, sizeof m_szRegistrationCode);
        } else if ((v = HeaderValue(line, end, "registered"))) {
            LineValue(v, end, registered, sizeof registered);
        } else if ((v = HeaderValue(line, end, "ch"))) {
            LineValue(v, end, m_szContentHash, sizeof m_szContentHash);
        } else {
            static const char* const kFlags[3] = {"scf", "pcf", "acf"};
            // Runs parallel to kFlags, so both arrays need the same order. A flag the answer does
            // not mention keeps its earlier value.
            uint32_t* const fields[3] = {&m_nScheduleChangeFlag, &m_nPropertiesChangeFlag, &m_nAlertChangeFlag};
            for (int i = 0; i < 3; ++i)
                if ((v = HeaderValue(line, end, kFlags[i]))) {
                    char number[16];
                    LineValue(v, end, number, sizeof number);
                    *fields[i] = uint32_t(strtoul(number, nullptr, 10));
                    if (Traced())
                        ip_printf("%s = %d\n\r", kFlags[i], int(*fields[i]));
                }
        }
    }
    // Decided before any signature check. An answer without this line leaves the text empty and
    // counts as registered.
    if (strncmp(registered, "NO", 2) == 0)
        return ORVN_NOT_REGISTERED;
    // The service signs every authorization it issues: while security is
    // on, an unsigned one is as untrusted as a wrongly signed one.
    if (m_bSecurityOn && (signature[0] || authorizationGiven) &&
        !VerifySignature(m_szCallAuthorization, signature))
        return ORVN_BAD_SIGNATURE;
    return 0;
}

int CZ9PlayerHttpLayer::VerifySignature(const char* authorization, const char* signature)
{
    if (!signature || !signature[0])
        return 0;
    return m_Security.ConfirmSignature(authorization, signature);
}

void CZ9PlayerHttpLayer::WritePacketToFile()
{
    // The capture is a fresh file, on the card whole or not at all.
    char stamp[40];
    // The text takes at most 28 characters even with a 20-digit number, so n is the true length of
    // what stands in stamp.
    const int n = snprintf(stamp, sizeof stamp, "\r\nENT=%lu\r\n", g_Peripheral.m_Clock.GetLocalTime(false));
    std::string capture(stamp, size_t(n));
    capture.append(reinterpret_cast<const char*>(m_Header), m_nHeaderLength);
    if (m_pReply) {
        // After ORVN_TOO_LONG the content length is larger than the reply buffer, so the copy is
        // limited to what the buffer holds.
        uint32_t body = m_nContentLength;
        if (body > m_nReplyCapacity)
            body = m_nReplyCapacity;
        capture.append(reinterpret_cast<const char*>(m_pReply), body);
    }
    r7_card_write_whole(&g_FileSystem_SD.m_Media, "ORVN_PACKET.HEX", capture.data(), ULONG(capture.size()), false);
}
