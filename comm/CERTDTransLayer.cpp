/*
 * Splits a received byte stream into checked request frames and wraps five-character answers into
 * 19-byte frames. ProcessData feeds the bytes to ProcessByte, which steps m_nState and, once a
 * frame is complete, hands the payload up or answers a checksum error itself. A carriage return
 * diverts the bytes to CarriageReturnByte, which writes them straight into the real-time data
 * buffer. Both directions share m_TxFrame: a request's first header character is kept there and
 * goes out with the answer.
 */
#include "comm/CERTDTransLayer.h"

#include <cstring>

#include "display/CR7Display.h"
#include "peripherals/CPeripheral.h"

namespace {
// Carriage-return mode sub-states.
enum { kCrWait = 1, kCrDigit = 2, kCrNumber2 = 3, kCrNumber3 = 4, kCrNumber1 = 6, kCrSkip = 7, kCrGap = 8, kCrData = 9 };

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

CERTDTransLayer::CERTDTransLayer()
    : m_nState(kHunt), m_byLastDigit(0), m_nPayloadCount(0), m_byChecksum(0), m_byCount(0), m_byError(0),
      m_byCrState(kCrWait), m_bFrameChanged(0), m_nLastFrame(0), m_byConfig(0)
{
    memset(m_Payload, 0, sizeof m_Payload);
    memset(m_Reply, 0, sizeof m_Reply);
    memset(m_RxChecksum, 0, sizeof m_RxChecksum);
    memset(m_FrameNumber, 0, sizeof m_FrameNumber);
    // The fixed parts are laid down once; SendData later fills in only bytes 10 to 14, 16 and 17.
    // Byte 1 also starts as '0', which keeps SendData silent until a request has supplied its
    // first header character.
    memset(m_TxFrame, '0', sizeof m_TxFrame);
    m_TxFrame[0] = ERTD_SYN;
    m_TxFrame[9] = ERTD_SOH;
    m_TxFrame[15] = ERTD_EOT;
    m_TxFrame[18] = ERTD_ETB;
}

CERTDTransLayer::~CERTDTransLayer() {}

// The carriage-return sub-state needs no reset, since ProcessByte sets it on 0x0D. The last digit
// and frame number are kept, so a new connection does not select the same frame again.
void CERTDTransLayer::Restart()
{
    m_nState = kHunt;
    m_nPayloadCount = 0;
    m_byCount = 0;
    m_byError = 0;
}

void CERTDTransLayer::ChckSumToASCII(unsigned char sum, unsigned char* out)
{
    static const char kHex[] = "0123456789ABCDEF";
    out[0] = static_cast<unsigned char>(kHex[sum >> 4]);
    out[1] = static_cast<unsigned char>(kHex[sum & 0x0F]);
}

unsigned char CERTDTransLayer::ASCIIToChckSum() const
{
    // '3' and 'A' give 3 * 16 + 10 = 58.
    const int high = HexValue(m_RxChecksum[0]);
    const int low = HexValue(m_RxChecksum[1]);
    if (high < 0 || low < 0)
        return 0;
    return static_cast<unsigned char>(high * 16 + low);
}

int CERTDTransLayer::SendData(unsigned char* data, unsigned long length)
{
    if (m_TxFrame[1] == '0' || !data || length < ERTD_RESPONSE_SIZE)
        return 0;
    memcpy(m_TxFrame + 10, data, ERTD_RESPONSE_SIZE);
    unsigned char sum = 0;
    // Covers everything from the first header character to the 0x04, but not the leading 0x16.
    // With header character '1' and answer "90003" the sum is 0x282, kept modulo 256 as 0x82 and
    // sent as '8', '2'.
    for (int i = 1; i <= 15; ++i)
        sum = static_cast<unsigned char>(sum + m_TxFrame[i]);
    ChckSumToASCII(sum, m_TxFrame + 16);
    if (m_pLowerLayer)
        m_pLowerLayer->SendData(m_TxFrame, sizeof m_TxFrame);
    return static_cast<int>(sizeof m_TxFrame);
}

int CERTDTransLayer::ProcessData(unsigned char* data, unsigned long length)
{
    if (data)
        for (unsigned long i = 0; i < length; ++i)
            ProcessByte(data[i]);
    return -1;
}

void CERTDTransLayer::ProcessByte(unsigned char c)
{
    // Tested before the state, so both bytes act even in the middle of a frame or in place of its
    // terminator; the switch then handles the same byte in the new state.
    if (c == ERTD_SYN) {
        m_nState = kHunt;
    } else if (c == ERTD_CR) {
        m_nState = kCarriageReturn;
        m_byCrState = kCrWait;
    }
    switch (m_nState) {
    case kHunt:
        if (c == ERTD_SYN) {
            m_byChecksum = 0;
            m_byCount = 0;
            m_nPayloadCount = 0;
            m_byError = 0;
            m_nState = kFirstHeader;
        }
        break;
    case kFirstHeader:
        m_TxFrame[1] = c;
        m_byChecksum = static_cast<uint8_t>(m_byChecksum + c);
        m_byCount = 0;
        m_nState = kHeader;
        break;
    case kHeader:
        m_byChecksum = static_cast<uint8_t>(m_byChecksum + c);
        // Seven more characters complete the header of eight; they matter only to the checksum.
        if (++m_byCount >= 7) {
            m_byCount = 0;
            m_nState = kPayload;
        }
        break;
    case kPayload:
        // Summed before the tests, so the 0x04 and any bytes dropped beyond 20000 still count.
        m_byChecksum = static_cast<uint8_t>(m_byChecksum + c);
        if (c == ERTD_EOT) {
            m_byCount = 0;
            m_nState = kChecksum;
        } else if (m_nPayloadCount < ERTD_MAX_PAYLOAD) {
            m_Payload[m_nPayloadCount++] = c;
        }
        break;
    case kChecksum:
        m_RxChecksum[m_byCount++] = c;
        if (m_byCount >= 2) {
            if (ASCIIToChckSum() != m_byChecksum)
                m_byError = '3';
            m_nState = kComplete;
        }
        break;
    case kComplete:
        m_nState = kHunt;
        if (m_byError) {
            unsigned char reply[ERTD_RESPONSE_SIZE] = {'9', '0', '0', '0', m_byError};
            memcpy(m_Reply, reply, sizeof m_Reply);
            SendData(m_Reply, sizeof m_Reply);
        } else if (m_pUpperLayer) {
            m_pUpperLayer->ProcessData(m_Payload, m_nPayloadCount);
        }
        break;
    case kCarriageReturn:
        CarriageReturnByte(c);
        break;
    default:
        m_nState = kHunt;
        break;
    }
}

void CERTDTransLayer::CarriageReturnByte(unsigned char c)
{
    switch (m_byCrState) {
    case kCrWait:
        if (c == ERTD_CR)
            m_byCrState = kCrDigit;
        break;
    case kCrDigit:
        if (c >= '0' && c <= '9') {
            // A digit other than the last one marks a new frame: it is
            // selected and its data shown at once.
            m_bFrameChanged = c != m_byLastDigit ? 1 : 0;
            // The member starts at 0, which is no digit character, so the first digit received
            // counts as new.
            m_byLastDigit = c;
            m_byCrState = kCrNumber2;
        } else {
            m_byCrState = kCrWait;
        }
        break;
    case kCrNumber2:
        m_FrameNumber[1] = static_cast<char>(c);
        m_byCrState = kCrNumber3;
        break;
    case kCrNumber3:
        m_FrameNumber[2] = static_cast<char>(c);
        m_byCrState = kCrSkip;
        break;
    case kCrSkip:
        m_byCrState = kCrNumber1;
        break;
    case kCrNumber1: {
        m_FrameNumber[0] = static_cast<char>(c);
        m_FrameNumber[3] = '\0';
        int32_t number = 0;
        // The first character arrives last, after a skipped byte: "23x0" gives "023" and number
        // 23. Conversion stops at a non-digit, so a leading space yields 0 and selects nothing.
        for (int i = 0; i < 3 && m_FrameNumber[i] >= '0' && m_FrameNumber[i] <= '9'; ++i)
            number = number * 10 + (m_FrameNumber[i] - '0');
        if (m_bFrameChanged && number > 0 && number != m_nLastFrame) {
            m_nLastFrame = number;
            g_Display.SelectFrame(static_cast<uint16_t>(number), 1, nullptr);
        }
        m_byCount = 0;
        m_byCrState = kCrGap;
        break;
    }
    case kCrGap:
        if (++m_byCount >= 2) {
            // In this mode the count is the write offset; data runs on until 0x16 or 0x0D.
            m_nPayloadCount = 0;
            m_byCrState = kCrData;
        }
        break;
    case kCrData:
        // Bytes past the end of the buffer are dropped.
        if (m_nPayloadCount < ERTD_MAX_PAYLOAD) {
            const char byte = static_cast<char>(c);
            g_Peripheral.m_RTD.Write(static_cast<unsigned short>(m_nPayloadCount), &byte, 1, m_bFrameChanged != 0);
            ++m_nPayloadCount;
        }
        break;
    default:
        m_byCrState = kCrWait;
        break;
    }
}
