// The auto-update client's requests, its HTTP exchange over the TCP client
// transport and the reply header it reads.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/ip_printf.h"
#include "mon_calls.h"
#include "services/CAutoUpdateHttpContext.h"
#include "services/CAutoUpdateHttpHandler.h"
#include "services/CWebClientManager.h"
#include "system/ServiceHosts.h"

namespace {
// Gives the status as a signed number, so that DoHttpExchange can test it for a negative value.
int32_t TransportStatus(const TCP_CLIENT_RECORD& record)
{
    return int32_t(record.status);
}

const ULONG kReplyWait = 200;  // ticks for the completion flag

// Compares as many characters as "what" holds. Received data need not end in a NUL at the edge of
// a packet, so callers first check that more than that many characters are left.
bool BeginsNoCase(const char* line, const char* what)
{
    return strncasecmp(line, what, std::strlen(what)) == 0;
}

// The value of a header line: after its first blank, up to the CR that ends
// it (or the end of the header), at most size - 1 characters.
void LineValue(const char* line, const char* end, char* out, size_t size)
{
    const char* blank = static_cast<const char*>(std::memchr(line, ' ', size_t(end - line)));
    // Emptied first, so a search that finds no blank gives an empty text.
    out[0] = '\0';
    if (!blank)
        return;
    const char* from = blank + 1;
    const char* to = from;
    while (to < end && *to != '\r' && *to != '\n')
        ++to;
    size_t n = size_t(to - from);
    // One place is kept for the NUL: a buffer of 100 takes at most 99 characters and a longer
    // value is cut.
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, from, n);
    out[n] = '\0';
}
}  // namespace

// Returns the text's length, or 0 when there is nothing to send. The arguments must not point into
// m_szRequest, which is being written while they are read; m_szRequestBody is a separate buffer
// for that reason.
int CAutoUpdateHttpHandler::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(m_szRequest, sizeof m_szRequest, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so 1000 or more means it was cut. The
    // longest request is 999 characters, body included.
    if (n < 0 || n >= int(sizeof m_szRequest)) {
        // A request that does not fit its text is not sent.
        m_szRequest[0] = '\0';
        return 0;
    }
    return n;
}

// With signing on, puts the default token back and marks a restart, which makes SignRequest open a
// session before it signs. With signing off there is no session, so a pending restart is dropped.
void CAutoUpdateHttpHandler::DoEnableRestartSession()
{
    if (m_bSigningOn) {
        std::snprintf(m_szAuthorization, sizeof m_szAuthorization, "%s", R7_DEFAULT_SESSION_TOKEN);
        m_bSessionRestart = 1;
    } else {
        m_bSessionRestart = 0;
    }
}

// Sends this side's key as the request body and takes the service's key from the reply body.
// Returns 1 once the exchange succeeds, even if signing stays off afterwards; the caller then
// stops repeating the step.
int CAutoUpdateHttpHandler::DoHttpSecurityInit()
{
    if (!m_bInitialized || !m_pContext)
        return 0;
    m_Security.DefinePrivateKey();
    int length = 0;
    char key[300];
    m_Security.GetPrivateKey(key, &length);
    std::snprintf(m_szRequestBody, sizeof m_szRequestBody, "%s", key);
    // Measured on the text as copied, not taken from GetPrivateKey, so Content-Length agrees with
    // the body that is sent.
    m_nRequestBodyLength = uint32_t(std::strlen(m_szRequestBody));
    CAutoUpdateHttpContext& c = *m_pContext;
    if (!Format("POST %s HTTP/1.0\r\nAction: SecurityInit\r\nMachineId: %s\r\nClientType: %s\r\nClientName: %s\r\n"
                "PrivateIP: %s\r\nContent-Length: %d\r\nConnection: close\r\nHost: %s\r\n\r\n%s",
                c.GetServerURL(), c.GetMachineId(), c.GetClientType(), c.GetDataCollectorName(),
                mon_getenv("IPADD") ? mon_getenv("IPADD") : "", int(m_nRequestBodyLength), c.GetHost(),
                m_szRequestBody))
        return 0;
    if (!DoHttpExchange(m_szRequest))
        return 0;
    if (DoHttpParseResponseHeader(m_szReplyHeader, m_nHeaderLength)) {
        // The body can be read as text because DoHttpExchange zeroes the buffer, which has one
        // byte more than the largest body accepted.
        m_Security.DefinePublicKey(reinterpret_cast<const char*>(m_ReplyBody));
        // From here on requests carry an authorization and a signature, and ReplyTrusted starts to
        // check replies.
        m_bSigningOn = uint8_t(m_Security.GetSecurityEnabled());
        if (m_bSigningOn)
            m_bSessionRestart = 1;
    }
    return 1;
}

// Signs the authorization in hand and sends a request without a body. It goes straight to
// SessionExchange, not through SignRequest, which calls this method and would recurse. The new
// authorization, if the reply brings one, is stored by the header parse.
int CAutoUpdateHttpHandler::DoHttpStartSession()
{
    if (!m_bInitialized || !m_pContext)
        return 0;
    m_szSignature[0] = '\0';
    m_Security.ComputeSignature(m_szAuthorization, m_szSignature);
    CAutoUpdateHttpContext& c = *m_pContext;
    if (!Format("POST %s HTTP/1.0\r\nAction: StartSession\r\nMachineId: %s\r\nClientType: %s\r\nPrivateIP: %s\r\n"
                "SessionName: %s\r\nCallAuthorization: %s\r\nSignature: %s\r\nContent-Length: %d\r\n"
                "Connection: close\r\nHost: %s\r\n\r\n",
                c.GetServerURL(), c.GetMachineId(), c.GetClientType(), mon_getenv("IPADD") ? mon_getenv("IPADD") : "",
                c.GetSessionName(), m_szAuthorization, m_szSignature, 0, c.GetHost()))
        return 0;
    return SessionExchange();
}

// Every failure leaves an empty body and a length of 0, a matching pair, so DoHttpPoll can still
// send a poll without a body.
void CAutoUpdateHttpHandler::BuildHttpPollXml(int* length)
{
    m_szRequestBody[0] = '\0';
    *length = 0;
    // An empty text means the hash is not known yet; once filled it is reused, so the file is not
    // read again for each poll.
    if (!m_szImageHash[0] && !CalculateFileHash(GetFullExeName(), m_szImageHash)) {
        ip_printf("Failed to calculate AU file hash.\n\r");
        return;
    }
    const char* firmware = GetFirmwareName();
    const int n = std::snprintf(m_szRequestBody, sizeof m_szRequestBody,
                                "<Req>\r\n<pat an=\"%s\"/>\r\n<fdt fn=\"%s\" fh=\"%s\"/>\r\n</Req>\r\n",
                                firmware ? firmware : "", GetFullExeName(), m_szImageHash);
    // A cut body would be broken XML, so none is sent.
    if (n < 0 || n >= int(sizeof m_szRequestBody)) {
        m_szRequestBody[0] = '\0';
        return;
    }
    *length = n;
}

// With readReply the reply is parsed into m_Request and offered to the schedules. Without it only
// the success of the exchange counts and m_Request keeps the update being worked on, as Task needs
// between download and commit.
int CAutoUpdateHttpHandler::DoHttpPoll(bool readReply)
{
    if (!m_bInitialized || !m_pContext || !SignRequest())
        return 0;
    int length = 0;
    BuildHttpPollXml(&length);
    m_nRequestBodyLength = uint32_t(length);
    CAutoUpdateHttpContext& c = *m_pContext;
    int n;
    // Header and body share the one request text: a body of 700 characters leaves 299 for the
    // header, beyond which Format returns 0.
    if (m_bSigningOn)
        n = Format("POST %s HTTP/1.0\r\nAction: Poll\r\nMachineId: %s\r\nCallAuthorization: %s\r\nSignature: %s\r\n"
                   "Content-Length: %d\r\nConnection: close\r\nHash-Alg: %s\r\nHash-Enc: %s\r\nHost: %s\r\n\r\n%s",
                   c.GetServerURL(), c.GetMachineId(), m_szAuthorization, m_szSignature, length, "MD5", "Base64",
                   c.GetHost(), m_szRequestBody);
    else
        n = Format("POST %s HTTP/1.0\r\nAction: Poll\r\nMachineId: %s\r\nContent-Length: %d\r\nConnection: close\r\n"
                   "Hash-Alg: %s\r\nHash-Enc: %s\r\nHost: %s\r\n\r\n%s",
                   c.GetServerURL(), c.GetMachineId(), length, "MD5", "Base64", c.GetHost(), m_szRequestBody);
    if (!n || !SessionExchange())
        return 0;
    if (readReply) {
        // The parse is given m_Request to fill, so it has to come before the schedule check that
        // reads it.
        m_Updates.Parse(reinterpret_cast<const char*>(m_ReplyBody), &m_Request);
        m_Schedules.CheckForFirmwareUpdateRequest(m_Request);
    }
    return 1;
}

// Asks for the file's next piece from m_nBytesReceived on: with 80000 bytes received it sends
// "ReceivedBytes: 80000". The data is left in m_ReplyBody and its hash in m_szChunkHash. The count
// is not advanced here, so a repeated call asks for the same piece.
int CAutoUpdateHttpHandler::DoHttpGetFileChunk()
{
    if (!m_bInitialized || !m_pContext)
        return 0;
    CAutoUpdateHttpMetrics& metrics = m_pContext->m_Metrics;
    if (!SignRequest()) {
        ++metrics.m_nDownloadErrors;
        return 0;
    }
    CAutoUpdateHttpContext& c = *m_pContext;
    int n;
    if (m_bSigningOn)
        n = Format("POST %s HTTP/1.0\r\nAction: GetFileChunk\r\nMachineId: %s\r\nCallAuthorization: %s\r\n"
                   "Signature: %s\r\nFileId: %d\r\nReceivedBytes: %d\r\nContent-Length: %d\r\nConnection: close\r\n"
                   "Hash-Alg: %s\r\nHash-Enc: %s\r\nHost: %s\r\n\r\n",
                   c.GetServerURL(), c.GetMachineId(), m_szAuthorization, m_szSignature, int(m_Request.m_nFileId),
                   int(m_nBytesReceived), 0, "MD5", "Base64", c.GetHost());
    else
        n = Format("POST %s HTTP/1.0\r\nAction: GetFileChunk\r\nMachineId: %s\r\nFileId: %d\r\nReceivedBytes: %d\r\n"
                   "Content-Length: %d\r\nConnection: close\r\nHash-Alg: %s\r\nHash-Enc: %s\r\nHost: %s\r\n\r\n",
                   c.GetServerURL(), c.GetMachineId(), int(m_Request.m_nFileId), int(m_nBytesReceived), 0, "MD5",
                   "Base64", c.GetHost());
    // No exchange took place, so the restart is asked for here; when an exchange fails,
    // SessionExchange has already done it.
    if (!n) {
        ++metrics.m_nDownloadErrors;
        DoEnableRestartSession();
        return 0;
    }
    if (!SessionExchange()) {
        ++metrics.m_nDownloadErrors;
        return 0;
    }
    return 1;
}

// Call this before formatting the request: a session start writes its own text to m_szRequest and
// may replace m_szAuthorization, which the request quotes.
int CAutoUpdateHttpHandler::SignRequest()
{
    if (!m_bSigningOn)
        return 1;
    if (m_bSessionRestart && !DoHttpStartSession())
        return 0;
    // Signed again after a session start, because the signature must belong to the authorization
    // now held.
    m_szSignature[0] = '\0';
    m_Security.ComputeSignature(m_szAuthorization, m_szSignature);
    return 1;
}

// The parse runs only after a successful exchange, so a failed one changes the stored
// authorization only by way of DoEnableRestartSession.
int CAutoUpdateHttpHandler::SessionExchange()
{
    if (!DoHttpExchange(m_szRequest)) {
        DoEnableRestartSession();
        return 0;
    }
    if (DoHttpParseResponseHeader(m_szReplyHeader, m_nHeaderLength))
        m_bSessionRestart = 0;
    return 1;
}

// Sends the request and blocks until DoHttpResponseTests, called with the received data, flags a
// complete reply or the wait runs out. Returns 0 on failure, otherwise the reply's length; header
// and body stay in their buffers until the next exchange clears them.
int CAutoUpdateHttpHandler::DoHttpExchange(const char* request)
{
    const size_t length = request ? std::strlen(request) : 0;
    if (length == 0)
        return 0;
    // The reset must come before the send: DoHttpResponseTests knows the first piece of a reply by
    // the zero counts, and the buffers' zeros end the texts copied into them.
    std::memset(m_szReplyHeader, 0, sizeof m_szReplyHeader);
    std::memset(m_ReplyBody, 0, sizeof m_ReplyBody);
    m_nContentLength = 0;
    m_nHeaderLength = 0;
    m_nBodyGathered = 0;
    m_bReplyRefused = false;
    tcp_client_send_data(&m_TcpClient, reinterpret_cast<unsigned char*>(const_cast<char*>(request)), ULONG(length));
    // Sets the address again for later requests; this request is not repeated.
    if (TransportStatus(m_TcpClient) < 0)
        ResolveAddress();
    ULONG actual = 0;
    // TX_OR_CLEAR uses up the flag, so it cannot complete the next exchange as well. A timeout
    // shows as the missing bit in actual, which the test below catches.
    tx_event_flags_get(&m_ReplyFlags, kReplyComplete, TX_OR_CLEAR, &actual, kReplyWait);
    // A reply refused for its size, or whose body ended before its
    // Content-Length, fails the exchange.
    if (m_bReplyRefused || m_nHeaderLength == 0)
        return 0;
    if (!(actual & kReplyComplete))
        return 0;
    if (!ReplyTrusted())
        return 0;
    // Accepted replies have at most 1000 + 40000 = 41000 bytes, so the remainder is the plain sum:
    // a header of 300 and a body of 2000 give 2300. The header is not empty here, so success is
    // never 0.
    return int((m_nHeaderLength + m_nContentLength) % 65536) ? int((m_nHeaderLength + m_nContentLength) % 65536) : 1;
}

// Static, to serve as the TCP client's plain callback; the global pointer leads back to the
// object. Without one, *done = 1 says that no more data is awaited.
void CAutoUpdateHttpHandler::HandleHttpResponse(unsigned char* data, ULONG length, ULONG* done)
{
    if (ptrAutoUpdateHttpHandler)
        ptrAutoUpdateHttpHandler->DoHttpResponseTests(data, length, done);
    else if (done)
        *done = 1;
}

// Puts a reply together from the pieces received; *done is 0 only while body bytes are
// outstanding. With a header of 200 and a Content-Length of 1000, a first piece of 700 bytes
// stores 500 of the body. If 600 more follow, 500 are taken and the completion flag is set.
void CAutoUpdateHttpHandler::DoHttpResponseTests(const unsigned char* data, ULONG length, ULONG* done)
{
    *done = 1;
    if (m_bReplyRefused)
        return;
    // Both counts are tested, since a first piece holding just the header leaves m_nBodyGathered
    // at 0 and the next piece is body all the same.
    if (m_nBodyGathered == 0 && m_nHeaderLength == 0) {
        // The header must be whole in one piece. Otherwise nothing is stored and the next piece is
        // tried as a first one.
        if (!DoHttpResponseTestHeader(data, length))
            return;
        // Checked before copying. The limits themselves still fit, with the buffers' spare byte
        // left as the terminator.
        if (m_nHeaderLength > kReplyHeaderSize || m_nContentLength > kReplyBodySize) {
            // Longer than its buffers: refused whole.
            m_bReplyRefused = true;
            // A zero header length also makes DoHttpExchange fail. The completion flag is not set,
            // so it first waits its full time.
            m_nHeaderLength = 0;
            m_nContentLength = 0;
            return;
        }
        std::memcpy(m_szReplyHeader, data, m_nHeaderLength);
        uint32_t rest = uint32_t(length) - m_nHeaderLength;
        // Bytes beyond Content-Length are not part of the body.
        if (rest > m_nContentLength)
            rest = m_nContentLength;
        std::memcpy(m_ReplyBody, data + m_nHeaderLength, rest);
        if (m_nHeaderLength + m_nContentLength <= length) {
            tx_event_flags_set(&m_ReplyFlags, kReplyComplete, TX_OR);
        } else {
            m_nBodyGathered = rest;
            *done = 0;
        }
        return;
    }
    uint32_t take = uint32_t(length);
    // The same limit for later pieces; it keeps the copy inside m_ReplyBody, as m_nContentLength
    // was checked against its size.
    if (m_nBodyGathered + take > m_nContentLength)
        take = m_nContentLength - m_nBodyGathered;
    std::memcpy(m_ReplyBody + m_nBodyGathered, data, take);
    m_nBodyGathered += take;
    if (m_nBodyGathered >= m_nContentLength) {
        m_nBodyGathered = 0;
        tx_event_flags_set(&m_ReplyFlags, kReplyComplete, TX_OR);
    } else {
        *done = 0;
    }
}

// In "HTTP/1.0 200 OK" the character at index 9 is the first digit of the status, so only 1xx and
// 2xx replies pass. The lines are then walked up to the empty one that ends the header.
int CAutoUpdateHttpHandler::DoHttpResponseTestHeader(const unsigned char* data, unsigned long length)
{
    if (length < 10 || (data[9] != '1' && data[9] != '2'))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    unsigned long at = 0;
    while (at < length) {
        const char* line = text + at;
        const unsigned long left = length - at;
        if (left >= 2 && line[0] == '\r' && line[1] == '\n') {
            m_nHeaderLength = uint32_t(at + 2);
            return 1;
        }
        if (left > 14 && BeginsNoCase(line, "content-length")) {
            char digits[16] = {};
            // The name takes 14 characters, the colon and one blank 2 more, so the digits start at
            // 16. No digits there give a length of 0, and the reply is then complete with its
            // header.
            for (unsigned long i = 16, n = 0; i < left && n < sizeof digits - 1 && std::isdigit((unsigned char)line[i]);
                 ++i, ++n)
                digits[n] = line[i];
            m_nContentLength = uint32_t(std::strtoul(digits, nullptr, 10));
        }
        const void* lf = std::memchr(line, '\n', left);
        if (!lf)
            break;
        at = static_cast<unsigned long>(static_cast<const char*>(lf) - text) + 1;
    }
    // The header did not end in this piece, so a length already read from it must not remain for
    // the next try.
    m_nContentLength = 0;
    return 0;
}

// Runs before DoHttpParseResponseHeader, so a refused authorization never reaches
// m_szAuthorization. The signature is checked over the authorization the reply offers, or over the
// one in hand when it offers none.
bool CAutoUpdateHttpHandler::ReplyTrusted()
{
    char authorization[100] = {}, signature[265] = {};
    bool offered = false, signed_ = false;
    const char* header = m_szReplyHeader;
    const char* end = header + m_nHeaderLength;
    for (const char* line = header; line < end;) {
        const size_t left = size_t(end - line);
        if (left > 17 && BeginsNoCase(line, "callauthorization")) {
            LineValue(line, end, authorization, sizeof authorization);
            offered = true;
        } else if (left > 9 && BeginsNoCase(line, "signature")) {
            LineValue(line, end, signature, sizeof signature);
            signed_ = true;
        }
        const void* lf = std::memchr(line, '\n', left);
        if (!lf)
            break;
        line = static_cast<const char*>(lf) + 1;
    }
    m_bReplyVerified = 0;
    if (signed_ && m_bSigningOn)
        m_bReplyVerified = uint8_t(m_Security.ConfirmSignature(offered ? authorization : m_szAuthorization, signature));
    // While signing is on, a new authorization is taken only with the
    // service's valid signature over it.
    return !(m_bSigningOn && offered && !m_bReplyVerified);
}

// Keeps what later steps need: the authorization for the next request and the hash of the chunk
// just received. Returns 0 only for an empty header.
int CAutoUpdateHttpHandler::DoHttpParseResponseHeader(const char* header, unsigned long length)
{
    // A reply without a chunk hash must not leave the previous chunk's hash standing.
    std::memset(m_szChunkHash, 0, sizeof m_szChunkHash);
    const char* end = header + length;
    for (const char* line = header; line < end;) {
        const size_t left = size_t(end - line);
        if (left > 17 && BeginsNoCase(line, "callauthorization")) {
            std::memset(m_szAuthorization, 0, sizeof m_szAuthorization);
            LineValue(line, end, m_szAuthorization, sizeof m_szAuthorization);
        } else if (left > 9 && BeginsNoCase(line, "chunkhash")) {
            LineValue(line, end, m_szChunkHash, sizeof m_szChunkHash);
        }
        // "signature" was checked with the reply; "percentcompleted" is not used.
        const void* lf = std::memchr(line, '\n', left);
        if (!lf)
            break;
        line = static_cast<const char*>(lf) + 1;
    }
    return length > 0 ? 1 : 0;
}
