// The diagnostics client's HTTP exchange: the two send forms over the TCP
// client transport, the reply collected block by block into the reply
// buffers, the reply header's validity and steering values, and the deflate
// compression of request bodies.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <zlib.h>

#include "comm/CComm.h"
#include "comm/ip_printf.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/SdRootScope.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/buffs.h"

namespace {
// Longest waits for http_mutex in the two send forms; when one runs out, that send returns 0 and
// nothing goes out.
const ULONG kMutexWaitBuffer = 1500;  // ticks
const ULONG kMutexWaitText = 1000;

// Compares without regard to case and matches a prefix, so the caller has to step over the colon
// and blank itself. The length test comes first and keeps the comparison inside size, as the text
// need not end with a null.
bool NameAt(const char* text, uint32_t at, uint32_t size, const char* name)
{
    const uint32_t n = uint32_t(std::strlen(name));
    return at + n <= size && strncasecmp(text + at, name, n) == 0;
}

// The position after the next LF from at, or size when there is none.
uint32_t NextLine(const char* text, uint32_t at, uint32_t size)
{
    // For at below size the result is greater than at, so the line loops that step with it come to
    // an end.
    const void* lf = at < size ? std::memchr(text + at, '\n', size - at) : nullptr;
    return lf ? uint32_t(static_cast<const char*>(lf) - text) + 1 : size;
}

void ClearRxFlag()
{
    // TX_NO_WAIT makes this return at once whether or not the flag was set; the flags read into
    // actual are not used.
    ULONG actual = 0;
    tx_event_flags_get(&g_Comm.m_RxEventFlags, CHttpDiagAppLayer::kReplyComplete, TX_OR_CLEAR, &actual, TX_NO_WAIT);
}

void SetRxFlag()
{
    tx_event_flags_set(&g_Comm.m_RxEventFlags, CHttpDiagAppLayer::kReplyComplete, TX_OR);
}
}  // namespace

// Sends a request whose header and body lie apart in the network buffer. The reply state is
// emptied first, because Process fills it through ProcessData and FinishReply judges the exchange
// by it. Returns 1 or 0, unlike the text form, which returns the reply's size.
int CHttpDiagAppLayer::HTTPClientSend(CNetBuffer& buffer)
{
    if (buffer.m_nHeaderLength == 0)
        return 0;
    diag_client.header = buffer.m_pHeader;
    diag_client.headerLength = buffer.m_nHeaderLength;
    diag_client.body = buffer.m_nBodyLength ? buffer.m_pBody : nullptr;
    diag_client.bodyLength = buffer.m_nBodyLength;
    std::memset(m_szReplyHeader, 0, sizeof m_szReplyHeader);
    std::memset(m_ReplyBody, 0, sizeof m_ReplyBody);
    m_nContentLength = 0;
    m_nHeaderSize = 0;
    m_nReceivedOffset = 0;
    m_bReplyRefused = 0;
    if (m_nDebugLevel)
        ip_printf("Send=%d\n\r", int(buffer.m_nHeaderLength));
    if (tx_mutex_get(&http_mutex, kMutexWaitBuffer) != TX_SUCCESS)
        return 0;  // the transport is left alone
    tcp_client_uses_http(&diag_client);
    if (m_nDebugLevel)
        ip_printf("Send Status=%d\n\r", int(diag_client.status));
    if (diag_client.status < 0)
        DoAddressQuery();
    // Process sets this flag when a reply is complete; dropping it here keeps it from carrying
    // over into the next exchange.
    ClearRxFlag();
    tx_mutex_put(&http_mutex);
    return FinishReply() ? 1 : 0;
}

// Sends a request that is one text, header and body together, so the separate body stays empty.
// Returns the size from FinishReply: a 180-byte header with Content-Length 500 gives 680.
int CHttpDiagAppLayer::HTTPClientSend(const char* text, uint32_t length)
{
    if (length == 0 || !text)
        return 0;
    diag_client.header = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
    diag_client.headerLength = length;
    diag_client.body = nullptr;
    diag_client.bodyLength = 0;
    std::memset(m_szReplyHeader, 0, sizeof m_szReplyHeader);
    std::memset(m_ReplyBody, 0, sizeof m_ReplyBody);
    m_nContentLength = 0;
    m_nHeaderSize = 0;
    m_nReceivedOffset = 0;
    m_bReplyRefused = 0;
    if (tx_mutex_get(&http_mutex, kMutexWaitText) != TX_SUCCESS)
        return 0;
    if (m_nDebugLevel)
        ip_printf("diag client send\n\r");
    tcp_client_send_data(&diag_client, reinterpret_cast<const unsigned char*>(text), length);
    if (m_nDebugLevel)
        ip_printf("Ret=%d\n\r", int(diag_client.status));
    if (diag_client.status < 0)
        DoAddressQuery();
    ClearRxFlag();
    tx_mutex_put(&http_mutex);
    return FinishReply();
}

// Turns what Process collected into the send's result. If 600 of 1000 announced bytes came, the
// continuation flag is still set and the reply is refused. A refused reply is wiped with its
// sizes, so a caller can't read part of it.
int CHttpDiagAppLayer::FinishReply()
{
    // A body that ended before its Content-Length is not taken for a reply.
    if (m_bReplyContinuation) {
        // Left set, it would make Process take the next reply's first block for body bytes instead
        // of a header.
        m_bReplyContinuation = 0;
        m_bReplyRefused = 1;
    }
    if (m_bReplyRefused) {
        std::memset(m_szReplyHeader, 0, sizeof m_szReplyHeader);
        std::memset(m_ReplyBody, 0, sizeof m_ReplyBody);
        m_nContentLength = 0;
        m_nHeaderSize = 0;
        m_nReceivedOffset = 0;
        return 0;
    }
    return m_nContentLength + m_nHeaderSize;
}

// Hands a received block to the application layer; without one, the exchange is reported as done.
void CHttpDiagAppLayer::ProcessData(unsigned char* block, unsigned int length, unsigned int* done)
{
    if (pAppLayer)
        pAppLayer->Process(block, uint32_t(length), done);
    else if (done)
        *done = 1;
}

// Takes one received block. The first must hold the whole header, and later ones are appended to
// the body while the continuation flag is set. done becomes 0 when more body is expected,
// otherwise it stays 1.
void CHttpDiagAppLayer::Process(const unsigned char* block, uint32_t length, unsigned int* done)
{
    *done = 1;
    if (m_nDebugLevel)
        ip_printf("Process=%d,off=%d\n\r", int(length), int(m_nReceivedOffset));
    if (m_bReplyRefused)
        return;
    if (m_bReplyContinuation) {
        uint32_t take = length;
        // Can't wrap, since the offset is below the content length while a continuation runs. With
        // 700 of 1000 bytes stored, a block of 500 adds 300.
        const uint32_t room = uint32_t(m_nContentLength - m_nReceivedOffset);
        if (take > room)
            take = room;  // bytes past the announced length are not kept
        std::memcpy(m_ReplyBody + m_nReceivedOffset, block, take);
        m_nReceivedOffset += int32_t(take);
        if (m_nReceivedOffset >= m_nContentLength) {
            m_nReceivedOffset = 0;
            SetRxFlag();
            m_bReplyContinuation = 0;
        } else {
            *done = 0;
        }
        return;
    }
    if (!IsValidHeader(block, length))
        return;
    // The header size found by IsValidHeader is at most length, so this can't go below zero.
    const uint32_t rest = length - uint32_t(m_nHeaderSize);
    // A content length of 0 also stands for a missing Content-Length line; then the bytes behind
    // the header are what must fit the body buffer.
    if (m_nHeaderSize > int32_t(kReplyHeaderSize) || m_nContentLength < 0 ||
        m_nContentLength > int32_t(kReplyBodySize) || (m_nContentLength == 0 && rest > kReplyBodySize)) {
        // A reply longer than its buffers is refused whole.
        m_bReplyRefused = 1;
        return;
    }
    std::memcpy(m_szReplyHeader, block, size_t(m_nHeaderSize));
    uint32_t keep = rest;
    if (m_nContentLength > 0 && keep > uint32_t(m_nContentLength))
        keep = uint32_t(m_nContentLength);
    std::memcpy(m_ReplyBody, block + m_nHeaderSize, keep);
    // Released as soon as the header block is stored, even if body is still to come; the event
    // flag marks the complete reply.
    tx_semaphore_put(&diag_client.receiveSemaphore);
    // A 200-byte header with Content-Length 1000 in a block of 800 leaves 600 body bytes stored,
    // and the next block continues at offset 600.
    if (uint32_t(m_nHeaderSize) + uint32_t(m_nContentLength) > length) {
        *done = 0;
        m_nReceivedOffset += int32_t(rest);
        m_bReplyContinuation = 1;
    } else {
        SetRxFlag();
    }
}

int CHttpDiagAppLayer::IsValidHeader(const unsigned char* block, uint32_t length)
{
    if (m_nDebugLevel)
        ip_printf("ValidHeader=%d\n\r", int(length));
    // In "HTTP/1.1 200" the first status digit is at index 9, so 1xx and 2xx replies pass and
    // others are turned away.
    if (length < 10 || (block[9] != '1' && block[9] != '2'))
        return 0;
    const char* text = reinterpret_cast<const char*>(block);
    for (uint32_t i = 0; i < length; i = NextLine(text, i, length)) {
        // The name's 14 characters plus colon and blank put the number at offset 16.
        if (i + 14 < length && NameAt(text, i, length, "content-length")) {
            m_nContentLength = int32_t(CNetParser::DecimalAt(text, i + 16, length));
        } else if (i + 2 <= length && text[i] == '\r' && text[i + 1] == '\n') {
            // Counts the empty line too, so the body starts exactly at this offset.
            m_nHeaderSize = int32_t(i + 2);
            return 1;
        }
    }
    return 0;
}

// Picks the steering values out of a stored header. A value whose line is absent keeps what an
// earlier reply gave, and the result is 1 for a non-empty header even if no name was found.
int CHttpDiagAppLayer::ParseHeader(const char* header, uint16_t size)
{
    if (size == 0 || !header)
        return 0;
    for (uint32_t i = 0; i < size; i = NextLine(header, i, size)) {
        if (i + 10 < size && NameAt(header, i, size, "changeflag"))
            m_nReplyChangeFlag = int32_t(CNetParser::DecimalAt(header, i + 12, size));
        else if (i + 3 < size && NameAt(header, i, size, "flv"))
            m_nReplyFileListVersion = int32_t(CNetParser::DecimalAt(header, i + 5, size));
        else if (i + 12 < size && NameAt(header, i, size, "pollinterval"))
            m_nHeaderPollInterval = int32_t(CNetParser::DecimalAt(header, i + 14, size));
    }
    return 1;
}

// Replaces the body with its deflate form and returns 1, or returns 0 with the body unchanged. It
// must run before the header is formatted, which needs the final body length and the encoding
// line. Callers that used shared buffer 1 hand it back first, since it is taken again here.
int CHttpDiagAppLayer::UseHttpXmlCompress(CNetBuffer& buffer)
{
    if (m_nCompressionLevel == 0 || buffer.m_nBodyLength == 0 || !buffer.m_pBody || !m_pCompressor)
        return 0;
    z_stream& stream = *m_pCompressor;
    // Null allocator fields make zlib use its own default allocation.
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, m_nCompressionLevel) != Z_OK)
        return 0;
    unsigned char* out = GetBuffer1();
    if (!out) {
        deflateEnd(&stream);
        return 0;
    }
    stream.next_in = buffer.m_pBody;
    stream.avail_in = buffer.m_nBodyLength;
    stream.next_out = out;
    stream.avail_out = uInt(BUFFER1_SIZE);
    // One call has to finish the stream; any status but Z_STREAM_END means the output did not fit
    // or failed.
    const int status = deflate(&stream, Z_FINISH);
    const uint32_t produced = uint32_t(stream.total_out);
    deflateEnd(&stream);
    // The compressed form must fit where the body lies; a header part is
    // started behind whichever of the two forms is longer.
    const uint32_t room = uint32_t(buffer.m_pBase + buffer.m_nCapacity - buffer.m_pBody);
    if (status != Z_STREAM_END || produced >= room) {
        PutBuffer1();
        return 0;
    }
    std::memset(buffer.m_pBody, 0, buffer.m_nBodyLength);
    std::memcpy(buffer.m_pBody, out, produced);
    // Very short bodies can grow: 20 bytes that become 28 move the cursor on by 8 and take 8 from
    // the free space. After shrinking, the cursor stays where it was.
    if (produced > buffer.m_nBodyLength) {
        const uint32_t grow = produced - buffer.m_nBodyLength;
        buffer.m_pCursor += grow;
        buffer.m_nFree -= grow;
    }
    buffer.m_nBodyLength = produced;
    PutBuffer1();
    return 1;
}

// Writes a buffer to the card as a whole file; returns 0 without a ready card or when the write
// fails. Names are cut to 63 characters.
int CHttpDiagAppLayer::BufferToFile(const char* name, const void* data, uint32_t length)
{
    if (!g_SystemManager.IsCardReady())
        return 0;
    SdRootScope root;
    FX_MEDIA* media = root.Media();
    char file_name[64];
    std::snprintf(file_name, sizeof file_name, "%s", name);
    return r7_card_write_whole(media, file_name, data, length, true) == FX_SUCCESS ? 1 : 0;
}
