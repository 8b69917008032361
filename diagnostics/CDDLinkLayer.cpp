/*
 * Carries commands to a display driver one echoed character at a time and parses the framed
 * replies. SendData blocks on event flags that Receive sets from the incoming bytes, so
 * ProcessData has to be fed while a send is waiting. Outside a frame a byte counts as echo or
 * prompt; inside one it is summed and collected, and a frame with a matching checksum goes to the
 * upper layer.
 */
#include "diagnostics/CDDLinkLayer.h"

#include <cstdio>
#include <cstring>

namespace {
const ULONG kEchoWait = 100, kPromptWait = 100, kFrameWait = 500;
}

unsigned char Char2Hex(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    return 255;
}

uint32_t ahtoi(const char* text)
{
    uint32_t value = 0;
    // Eight digits fill the 32 bits, so nothing is shifted out; the terminating NUL is no digit
    // and ends shorter texts: "1A" gives 0x1A.
    for (int i = 0; text && i < 8; ++i) {
        const unsigned char digit = Char2Hex(static_cast<unsigned char>(text[i]));
        if (digit == 255)
            break;
        value = value << 4 | digit;
    }
    return value;
}

CDDLinkLayer::CDDLinkLayer()
    : m_nOption(0), m_nReplyLength(0), m_nRxState(OUTSIDE), m_nCount(0), m_nSum(0), m_bOverrun(0),
      m_bFlagsCreated(0), dd_event_flags()
{
    memset(m_ReplyData, 0, sizeof m_ReplyData);
    memset(m_szChecksum, 0, sizeof m_szChecksum);
}

CDDLinkLayer::~CDDLinkLayer()
{
    if (m_bFlagsCreated)
        tx_event_flags_delete(&dd_event_flags);
}

void CDDLinkLayer::ConfigureDriver(unsigned char option)
{
    m_nOption = option;
    if (!m_bFlagsCreated && tx_event_flags_create(&dd_event_flags, const_cast<CHAR*>("DD_EVENT_FLAGS")) == TX_SUCCESS)
        m_bFlagsCreated = 1;
}

bool CDDLinkLayer::WaitFor(uint32_t flag, ULONG ticks)
{
    if (!m_bFlagsCreated)
        return false;
    ULONG actual = 0;
    return tx_event_flags_get(&dd_event_flags, flag, TX_OR_CLEAR, &actual, ticks) == TX_SUCCESS;
}

bool CDDLinkLayer::SendEchoed(unsigned char c)
{
    if (m_pLowerLayer == nullptr)
        return false;
    m_pLowerLayer->SendData(&c, 1);
    return WaitFor(DD_FLAG_ECHO, kEchoWait);
}

int CDDLinkLayer::SendData(unsigned char* text, unsigned long length)
{
    // Abandons a frame left unfinished by an earlier exchange, which would otherwise swallow the
    // echoes of this command.
    m_nRxState = OUTSIDE;
    if (text == nullptr || length == 0)
        return 0;
    const unsigned char first = text[0];
    if (first == 'd' || first == 'D') {
        for (unsigned long i = 0; i < length; ++i)
            if (!SendEchoed(text[i]))
                return 0;
        return WaitFor(DD_FLAG_PROMPT, kPromptWait) ? 1 : 0;
    }
    if (first != 'S')
        return 0;
    uint16_t sum = 0;
    for (unsigned long i = 0; i < length; ++i) {
        if (!SendEchoed(text[i]))
            return 0;
        sum = static_cast<uint16_t>(sum + text[i]);
    }
    char checksum[8];
    // The sum covers the whole command but not these digits, modulo 65536: "S " alone would be
    // 0x53 + 0x20, sent as "0073" and a carriage return.
    snprintf(checksum, sizeof checksum, "%04X\r", static_cast<unsigned>(sum));
    memset(m_ReplyData, 0, 1000);
    for (const char* p = checksum; *p; ++p)
        if (!SendEchoed(static_cast<unsigned char>(*p)))
            return 0;
    const bool frame = WaitFor(DD_FLAG_FRAME, kFrameWait);
    // Waited for even when the frame did not come, so that its prompt is not left to satisfy the
    // next command.
    const bool prompt = WaitFor(DD_FLAG_PROMPT, kPromptWait);
    return frame && prompt ? 1 : 0;
}

int CDDLinkLayer::ProcessData(unsigned char* bytes, unsigned long length)
{
    for (unsigned long i = 0; bytes && i < length; ++i)
        Receive(bytes[i]);
    return 0;
}

void CDDLinkLayer::Receive(unsigned char c)
{
    // An R starts a new frame from any state and is itself summed by the HEADER case below. The
    // application layer's commands contain no R, so their echoes cannot start one.
    if (c == 'R') {
        m_nRxState = HEADER;
        m_nSum = 0;
        m_bOverrun = 0;
    }
    switch (m_nRxState) {
    case OUTSIDE:
        if (m_bFlagsCreated)
            tx_event_flags_set(&dd_event_flags, c == '>' ? DD_FLAG_PROMPT : DD_FLAG_ECHO, TX_OR);
        break;
    case HEADER:
        m_nSum = static_cast<uint16_t>(m_nSum + c);
        m_nCount = 0;
        if (c == '{')
            m_nRxState = DATA;
        break;
    case DATA:
        m_nSum = static_cast<uint16_t>(m_nSum + c);
        if (c == '}') {
            m_nReplyLength = m_nCount;
            m_nCount = 0;
            m_nRxState = TRAILER;
        } else if (m_nCount < DD_REPLY_BUFFER) {
            m_ReplyData[m_nCount++] = static_cast<char>(c);
        } else {
            m_bOverrun = 1;  // longer than the buffer: the frame is dropped
        }
        break;
    case TRAILER:
        m_nSum = static_cast<uint16_t>(m_nSum + c);
        if (c == '|') {
            m_nCount = 0;
            m_nRxState = CHECKSUM;
        }
        break;
    case CHECKSUM:
        if (c == '\r') {
            // At most 4 digits are kept and further characters ignored, so the terminator fits the
            // 5-byte buffer.
            m_szChecksum[m_nCount < 4 ? m_nCount : 4] = '\0';
            const uint16_t expected = static_cast<uint16_t>(ahtoi(m_szChecksum));
            // The values are handed up before the frame flag is set. The other way round, the
            // waiting sender could go on and point the destination at the next block before these
            // were stored.
            if (expected == m_nSum && !m_bOverrun && m_pUpperLayer != nullptr)
                m_pUpperLayer->ProcessData(reinterpret_cast<unsigned char*>(m_ReplyData),
                                           static_cast<unsigned long>(m_nReplyLength));
            m_nRxState = OUTSIDE;
            // Set for a dropped frame too: it tells the sender that the frame has ended, not that
            // its values were accepted.
            if (m_bFlagsCreated)
                tx_event_flags_set(&dd_event_flags, DD_FLAG_FRAME, TX_OR);
        } else if (m_nCount < 4) {
            m_szChecksum[m_nCount++] = static_cast<char>(c);
        }
        break;
    default:
        m_nRxState = OUTSIDE;
        break;
    }
}
