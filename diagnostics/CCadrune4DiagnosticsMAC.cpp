/*
 * Sends diagnostic requests one at a time through a memory-mapped FIFO and checks each reply
 * against its request. SendDiagnosticRequest fills the transmit queue; repeated DiagnosticTask
 * calls move a request to m_Current, write it out and leave a reply or a time-out record in the
 * receive queue. No step waits for the hardware, so progress depends on how often DiagnosticTask
 * runs. Hard failures are resent at once, soft ones after a pause. m_Working holds the record
 * being built, and m_nControl is a copy of the FIFO control word.
 */
#include "diagnostics/CCadrune4DiagnosticsMAC.h"

#include <cstring>

#include "board.h"
#include "diagnostics/cadrune_console.h"
#include "tx_api.h"

namespace {
const uint32_t kLinkId = 0xF0500010u;
const uint32_t kFifoData = 0xF0500014u;
const uint32_t kFifoLength = 0xF0500018u;
const uint32_t kFifoControl = 0xF050001Cu;

// Status bits of the FIFO.
const uint32_t kNoWord = 0x80u;
const uint32_t kCrcError = 0x02u;
const uint32_t kHealthErrors = 0x78u;

// Control words of the frames.
const uint32_t kFrameOpen = 0x1FB01u;
const uint32_t kFiller = 0x1BC05u;
const uint32_t kPayloadEnd = 0x1BC06u;
const uint32_t kFrameClose = 0x1FD02u;
const uint32_t kIdle = 0x1BC80u;
const unsigned kIdleWords = 16;
const unsigned kMinPayloadSlots = 8;
// Payload starts at word 8 of a request, after the level, the port, the header words and the count
// in word 7.
const unsigned kMaxPayload = Diagnostic_Packet_Tx::kWords - 8;

// The second frame that follows every request.
const uint32_t kFixedFrame[] = {0x1FB01u, 0x1BC13u, 0x1BC10u, 0, 0x1BC10u, 0, 0x1BC10u, 0,
                                0x1BC10u, 0,        0x1BC08u, 0x1BC06u, 0, 0, 0x1FD02u};

bool link_present() { return (reg_read32(kLinkId) >> 24) == 0x5Au; }
uint32_t fifo_status() { return reg_read32(kFifoControl); }
}  // namespace

CCadrune4DiagnosticsMAC::CCadrune4DiagnosticsMAC()
    : m_Counters(),
      m_nLinkState(LINK_IDLE),
      m_Working(),
      m_Current(),
      m_nControl(0),
      m_nRetryLimit(4),
      m_nReplyTimeout(4),
      m_pSpeedSetting(nullptr),
      m_nStepTime(0),
      m_nWriteTime(0),
      m_nHardFailures(0),
      m_nSoftFailures(0),
      m_bTimeoutPending(0)
{
}

CCadrune4DiagnosticsMAC::~CCadrune4DiagnosticsMAC() {}

void CCadrune4DiagnosticsMAC::ClearQueues()
{
    // Only positions and counts are cleared; a request already in m_Current, the link state and a
    // pending time-out record carry on.
    m_TxQueue.ReadIndex = m_TxQueue.WriteIndex = m_TxQueue.ElemCount = 0;
    m_RxQueue.ReadIndex = m_RxQueue.WriteIndex = m_RxQueue.ElemCount = 0;
}

void CCadrune4DiagnosticsMAC::WriteControl(uint32_t command)
{
    // Only the low byte is replaced, so the port mask in bits 8 to 15 goes out again with every
    // command.
    m_nControl = (m_nControl & ~0xFFu) | (command & 0xFFu);
    reg_write32(kFifoControl, m_nControl);
}

void CCadrune4DiagnosticsMAC::Reset_EPLD_Diag_Fifo()
{
    WriteControl(FIFO_RESET);
    WriteControl(FIFO_NONE);
}

void CCadrune4DiagnosticsMAC::Set_Diagnostic_Port(uint32_t port)
{
    // Changes the copy only; the selection reaches the register with the next WriteControl. Port 1
    // is stored as 0x0200 and replaces the earlier port bit.
    if (port < 2)
        m_nControl = (m_nControl & ~0xFF00u) | ((1u << port) << 8);
}

uint32_t CCadrune4DiagnosticsMAC::Read_Diagnostic_Port() const
{
    // Taken from the copy, not the register: 0x0200 gives port 1, and an empty mask gives 255.
    const uint32_t mask = (m_nControl >> 8) & 0xFFu;
    for (uint32_t port = 0; port < 8; ++port)
        if (mask & (1u << port))
            return port;
    return 255;
}

int CCadrune4DiagnosticsMAC::SendDiagnosticRequest(Diagnostic_Packet_Tx* request)
{
    const uint8_t speed = m_pSpeedSetting ? *m_pSpeedSetting : 0;
    // Set even when the request is refused below, and it also applies to a request already
    // waiting. In timer ticks: a speed of 60, or no setting, gives 4; 61 gives 10.
    m_nReplyTimeout = speed > 60 ? 10 : 4;
    if (!link_present()) {
        if (request->words[0] >= 3)
            cadrune_printf("No Cadrune Outputs Configured.. Reconfig EPLD\n\r");
        return REQUEST_NO_LINK;
    }
    if (m_TxQueue.ElemCount >= QUEUE_FULL) {
        if (request->words[0] >= 4)
            cadrune_printf("Tx Queue Full\n\r");
        return REQUEST_QUEUE_FULL;
    }
    m_TxQueue.Enqueue(*request);
    return REQUEST_QUEUED;
}

void CCadrune4DiagnosticsMAC::Write_Diagnostics()
{
    const Diagnostic_Packet_Tx& r = m_Current;
    // The record holds 20 payload words; a longer count is cut to them.
    const uint32_t n = r.words[7] < kMaxPayload ? r.words[7] : kMaxPayload;
    // Must come before FIFO_LOAD, whose control write carries the new port mask to the hardware.
    Set_Diagnostic_Port(r.words[1]);
    WriteControl(FIFO_LOAD);

    reg_write32(kFifoData, kFrameOpen);
    for (int w = 3; w <= 6; ++w)
        reg_write32(kFifoData, r.words[w]);
    reg_write32(kFifoData, n);
    for (uint32_t i = 0; i < n; ++i)
        reg_write32(kFifoData, r.words[8 + i]);
    // Short payloads are padded to eight slots: n = 3 adds five fillers, n = 8 or more adds none.
    // The count word already sent stays n.
    for (uint32_t i = n; i < kMinPayloadSlots; ++i)
        reg_write32(kFifoData, kFiller);
    reg_write32(kFifoData, kPayloadEnd);
    reg_write32(kFifoData, 0);
    reg_write32(kFifoData, 0);
    reg_write32(kFifoData, kFrameClose);
    for (unsigned i = 0; i < kIdleWords; ++i)
        reg_write32(kFifoData, kIdle);

    for (uint32_t word : kFixedFrame)
        reg_write32(kFifoData, word);
    for (unsigned i = 0; i < kIdleWords; ++i)
        reg_write32(kFifoData, kIdle);

    // Grows with the payload only; fillers and the second frame do not change it.
    reg_write32(kFifoLength, n + 4);
    WriteControl(FIFO_START);

    if (r.words[0] >= 4) {
        cadrune_printf("k%04x ", static_cast<unsigned>(r.words[3]));
        for (int w = 4; w <= 6; ++w)
            cadrune_printf("%04x  ", static_cast<unsigned>(r.words[w]));
        cadrune_printf("%04x  ", static_cast<unsigned>(n));
        for (uint32_t i = 0; i < n; ++i)
            cadrune_printf("%04x  ", static_cast<unsigned>(r.words[8 + i]));
        cadrune_printf("\n\r");
    }
}

void CCadrune4DiagnosticsMAC::Resend()
{
    // Leaves the failure counts alone, so StartNext has to clear them for a new request. The new
    // write time restarts the reply wait.
    Write_Diagnostics();
    m_nWriteTime = m_nStepTime;
    m_nLinkState = LINK_WAITING;
}

void CCadrune4DiagnosticsMAC::StartNext()
{
    if (m_TxQueue.ElemCount == 0) {
        m_nLinkState = LINK_IDLE;
        return;
    }
    m_Current = m_TxQueue.Dequeue();
    m_nHardFailures = 0;
    m_nSoftFailures = 0;
    Resend();
}

// A time-out record waits for room: dropped, it would leave a configuration
// sequence waiting for a reply for ever.
bool CCadrune4DiagnosticsMAC::QueueTimeoutRecord()
{
    // m_Working must stay unchanged until this succeeds, which is why DiagnosticTask does nothing
    // else while the flag is set.
    if (m_RxQueue.ElemCount >= QUEUE_FULL)
        return false;
    m_RxQueue.Enqueue(m_Working);
    m_bTimeoutPending = 0;
    return true;
}

void CCadrune4DiagnosticsMAC::GiveUp(uint32_t port)
{
    DIAG_STATUS_CNTRS& c = CountersOf(port);
    ++c.timeouts;
    c.lastTimeout = m_nStepTime;
    if (m_Current.words[0] >= 3)
        cadrune_printf("Rx Timeout..\n\r");
    // Laid out like a reply, with word 1 set to 1 where a good reply has 0. Request words move up
    // one place (4 to 5, 7 to 8), the same shift Verify_Diagnostic_Header uses.
    memset(&m_Working, 0, sizeof m_Working);
    m_Working.words[0] = static_cast<uint16_t>(m_Current.words[0]);
    m_Working.words[1] = 1;
    m_Working.words[3] = static_cast<uint16_t>(port);
    m_Working.words[5] = static_cast<uint16_t>(m_Current.words[4]);
    m_Working.words[6] = static_cast<uint16_t>(m_Current.words[5]);
    m_Working.words[8] = static_cast<uint16_t>(m_Current.words[7]);
    m_Working.words[9] = static_cast<uint16_t>(m_Current.words[8]);
    m_bTimeoutPending = 1;
    m_nLinkState = LINK_IDLE;
    if (QueueTimeoutRecord())
        StartNext();
}

void CCadrune4DiagnosticsMAC::DiagnosticTask()
{
    // Read once, so all stamps and waits within a step agree.
    m_nStepTime = tx_time_get();
    if (m_bTimeoutPending) {
        if (!QueueTimeoutRecord())
            return;
        StartNext();
        return;
    }
    switch (m_nLinkState) {
    case LINK_IDLE:
        StartNext();
        return;
    case LINK_BACKING_OFF:
        // During a back-off m_nWriteTime marks the start of the pause, not a write.
        if (m_nStepTime - m_nWriteTime > BACK_OFF_TICKS)
            Resend();
        return;
    case LINK_WAITING:
        break;
    default:
        m_nLinkState = LINK_IDLE;
        return;
    }

    // Goes on as soon as a word is there or the wait is over. With a limit of 4, an empty FIFO is
    // accepted as a failure only from the fifth tick.
    if ((fifo_status() & kNoWord) && m_nStepTime - m_nWriteTime <= m_nReplyTimeout)
        return;

    // The first reply to a read is thrown away and the read sent again.
    if (m_nSoftFailures == 0 && IsRead(m_Current.words[3])) {
        // Level 0 keeps this pass silent; its result is ignored and no port counter changes, but
        // the FIFO is emptied or reset before the resend.
        ReceiveDiagnostics(0);
        // Also marks the discard as done, so later resends skip it. A read thus starts with one
        // soft failure already used, a write with none.
        m_nSoftFailures = 1;
        Resend();
        return;
    }

    const uint32_t port = m_Current.words[1];
    const uint32_t level = m_Current.words[0];
    DIAG_STATUS_CNTRS& c = CountersOf(port);
    const int result = ReceiveDiagnostics(level);
    if (result == RX_GOOD) {
        ++c.goodReads;
        c.lastGoodRead = m_nStepTime;
        m_nLinkState = LINK_IDLE;
        m_Working.words[1] = 0;
        // Needs no check for room, because ReceiveDiagnostics returns RX_SOFT when the queue is
        // full.
        m_RxQueue.Enqueue(m_Working);
        return;
    }
    if (result == RX_HARD) {
        ++m_nHardFailures;
        if (level >= 3)
            cadrune_printf("Hard Rx Failed %d\n\r", m_nHardFailures);
        ++c.hardErrors;
        c.lastHardError = m_nStepTime;
        // With the initial limit of 4, hard failures 1 to 4 resend and the fifth gives up. Soft
        // failures in between do not reset the count.
        if (m_nHardFailures <= m_nRetryLimit) {
            Resend();
            return;
        }
    } else {
        ++m_nSoftFailures;
        if (level >= 3)
            cadrune_printf("Soft Rx Failed %d\n\r", m_nSoftFailures);
        ++c.softErrors;
        c.lastSoftError = m_nStepTime;
        if (m_nSoftFailures < SOFT_FAILURE_LIMIT) {
            m_nLinkState = LINK_BACKING_OFF;
            m_nWriteTime = m_nStepTime;
            return;
        }
    }
    GiveUp(port);
}

int CCadrune4DiagnosticsMAC::ReceiveDiagnostics(uint32_t debugLevel)
{
    const uint32_t status = fifo_status();
    const bool print = debugLevel >= 3;
    int result = RX_GOOD;
    if (status & kCrcError) {
        Reset_EPLD_Diag_Fifo();
        if (print)
            cadrune_printf("Rx Diag CRC Error\n");
        return RX_HARD;
    }
    if (status & kHealthErrors) {
        Reset_EPLD_Diag_Fifo();
        if (print)
            cadrune_printf("Rx Health Flag Error %08x\r\n", static_cast<unsigned>(status));
        return RX_HARD;
    }
    if (status & kNoWord) {
        Reset_EPLD_Diag_Fifo();
        if (print)
            cadrune_printf("Rx Fifo Empty\n");
        return RX_HARD;
    }
    // Tested before any word is read. The reset drops the reply, and the soft result lets the
    // request be repeated after a pause, when there may be room.
    if (m_RxQueue.ElemCount >= QUEUE_FULL) {
        Reset_EPLD_Diag_Fifo();
        if (print)
            cadrune_printf("Rx Queue Full\n\r");
        return RX_SOFT;
    }
    if (ProcessDiagnostics(debugLevel) != RX_GOOD) {
        Reset_EPLD_Diag_Fifo();
        if (print)
            cadrune_printf("Overflow/Underflow Error...\n");
        return RX_HARD;
    }
    result = Verify_Diagnostic_Header(debugLevel);
    if (result != RX_GOOD)
        Reset_EPLD_Diag_Fifo();
    return result;
}

int CCadrune4DiagnosticsMAC::ProcessDiagnostics(uint32_t debugLevel)
{
    // Clearing first keeps words of an earlier, longer reply out of a short one.
    memset(&m_Working, 0, sizeof m_Working);
    m_Working.words[0] = static_cast<uint16_t>(debugLevel);
    m_Working.words[3] = static_cast<uint16_t>(Read_Diagnostic_Port());
    unsigned reads = 0;
    unsigned kept = 0;
    // The read limit ends the loop even if the FIFO never reports empty.
    while (!(fifo_status() & kNoWord) && reads < MAX_FIFO_READS) {
        const uint32_t word = reg_read32(kFifoData);
        ++reads;
        // Words past the record are drained and dropped.
        if (kept < MAX_REPLY_WORDS)
            m_Working.words[4 + kept++] = static_cast<uint16_t>(word);
    }
    m_Working.words[2] = static_cast<uint16_t>(kept);
    if (debugLevel >= 4)
        Display_Snooper_Result();
    // Nothing read, a runaway FIFO, or a reply longer than the record.
    if (reads == 0 || reads >= MAX_FIFO_READS || reads > MAX_REPLY_WORDS)
        return RX_HARD;
    return RX_GOOD;
}

int CCadrune4DiagnosticsMAC::Verify_Diagnostic_Header(uint32_t debugLevel)
{
    const bool print = debugLevel >= 3;
    const Diagnostic_Packet_Tx& r = m_Current;
    const uint16_t* w = m_Working.words;
    // Reply words start at record word 4, so request word 4 is matched with w[5]. The request side
    // is cut to 16 bits because the stored reply words are.
    if (w[5] != static_cast<uint16_t>(r.words[4])) {
        if (print)
            cadrune_printf("Packet ID Verify Failed Expected: %04x Received: %04x\n\r", static_cast<unsigned>(r.words[4]),
                       w[5]);
        return RX_HARD;
    }
    if (w[6] != static_cast<uint16_t>(r.words[5])) {
        if (print)
            cadrune_printf("Header Address Failed Expected: %04x Received: %04x,\n\r", static_cast<unsigned>(r.words[5]),
                       w[6]);
        return RX_HARD;
    }
    // Lock bits are tested before the size, so a locked reply counts as soft even if its count
    // differs.
    if (IsWrite(r.words[3]) && (w[7] & 0x20u)) {
        if (print)
            cadrune_printf("Write Locked Type: %02x Addr: %02x CMD %04x: \n\r", static_cast<unsigned>(r.words[4]),
                       static_cast<unsigned>(r.words[5]), static_cast<unsigned>(r.words[8]));
        return RX_SOFT;
    }
    if (IsRead(r.words[3]) && (w[7] & 0x10u)) {
        if (print)
            cadrune_printf("Read Locked Type: %02x Addr: %02x CMD %04x: \n\r", static_cast<unsigned>(r.words[4]),
                       static_cast<unsigned>(r.words[5]), static_cast<unsigned>(r.words[8]));
        return RX_SOFT;
    }
    if (w[8] != static_cast<uint16_t>(r.words[7])) {
        if (print)
            cadrune_printf("Header Size Verify Failed Expected: %04x Received: %04x\n\r", static_cast<unsigned>(r.words[7]),
                       w[8]);
        return RX_HARD;
    }
    return RX_GOOD;
}

void CCadrune4DiagnosticsMAC::Display_Snooper_Result()
{
    const unsigned count = m_Working.words[2];
    cadrune_printf("Port: %d\n\r", m_Working.words[3]);
    for (unsigned i = 0; i < count; ++i) {
        cadrune_printf(i == 0 ? "k%04x  " : "%04x  ", m_Working.words[4 + i]);
        if (i != 0 && i % 12 == 0)
            cadrune_printf("\n\r");
    }
    cadrune_printf("\n\r");
}
