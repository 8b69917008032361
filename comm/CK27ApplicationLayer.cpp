// The K27 command layer: dispatch, authentication and real-time data.
#include "comm/CK27ApplicationLayer.h"

#include <cstring>

#include "comm/CR7Enet.h"
#include "comm/K27Fields.h"
#include "common/cpu/mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/MD5Auth.h"

uint8_t CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
uint32_t CK27ApplicationLayer::m_nFileSystemAvailableMemory = 0;
uint32_t CK27ApplicationLayer::m_nFileSystemDeadMemory = 0;

namespace {

// Membership only decides whether a message is printed: codes inside and outside this table get
// the same eight zero bytes from CmndUnsupported.
const unsigned char kLegacyCodes[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                      0x0E, 0x0F, 0x10, 0x11, 0x12, 0x15, 0x1A, 0x1B, 0x1E, 0x23, 0x24, 0x25};

}  // namespace

CK27ApplicationLayer::CK27ApplicationLayer()
    : m_nAuthTimeout(0), m_AuthTimer(), m_bTimerCreated(0), m_byMultiplier(1), m_szFileName(), m_szFinalName(),
      m_bReceiving(0), m_bTempFile(0), m_bCompressed(0), m_bCardFile(0), m_bCardOpen(0), m_bInPlace(0),
      m_bHoldBuffer1(0), m_nBlockCount(0), m_nBlockSize(0), m_nFileSize(0), m_nStoredSize(0), m_nStoredSoFar(0),
      m_nFileTime(0), m_pWrite(nullptr), m_pBuffer1(nullptr), m_nPending(0), m_nFlashOffset(0), m_File(),
      m_Inflate(), m_bInflateOpen(0), m_bStreamEnded(0), m_nLastCommandTick(0), m_szRetrieveName(),
      m_bRetrieving(0), m_bRetrieveOpen(0), m_bHoldBuffer2(0), m_bInPlaceRead(0),
      m_nRetrieveSize(0), m_nRetrieveBlocks(0), m_nRetrieveBlockSize(0), m_bLongBlocks(0),
      m_pRetrieveArea(nullptr), m_pRead(nullptr), m_nRetrieveFlashAddress(0), m_RetrieveFile(), m_BlockReply(),
      m_Request()
{
}

// The timer carries a pointer to this layer as its argument, so it must be gone before the object
// is. inflateEnd releases zlib's memory if decompression is still open.
CK27ApplicationLayer::~CK27ApplicationLayer()
{
    if (m_bInflateOpen)
        inflateEnd(&m_Inflate);
    if (m_bTimerCreated)
        tx_timer_delete(&m_AuthTimer);
}

// Creates a one-shot timer that does not run yet; RestartAuthTimer sets the real delay. If
// creation fails, m_bTimerCreated stays 0 and the next command tries again.
void CK27ApplicationLayer::TimerInit()
{
    if (tx_timer_create(&m_AuthTimer, "Authentication_Timer", CloseAuthentication,
                        reinterpret_cast<ULONG_PTR>(this), 1, 0, TX_NO_ACTIVATE) == TX_SUCCESS)
        m_bTimerCreated = 1;
}

void CK27ApplicationLayer::CloseAuthentication(ULONG_PTR layer)
{
    reinterpret_cast<CK27ApplicationLayer*>(layer)->m_bAuthenticated = 0;
}

void CK27ApplicationLayer::SendReply(unsigned char* reply, unsigned long length)
{
    if (m_pLowerLayer)
        m_pLowerLayer->SendData(reply, length);
}

void CK27ApplicationLayer::Reply(unsigned char code, unsigned char status)
{
    unsigned char reply[8] = {0x80, code, status, 0, 0, 0, 0, 0};
    SendReply(reply, sizeof reply);
}

int CK27ApplicationLayer::ProcessData(unsigned char* data, unsigned long length)
{
    if (!m_bTimerCreated)
        TimerInit();
    if (!data || length < 2)
        return static_cast<int>(length);
    // The count includes the payload checksum byte after the payload.
    const unsigned long payload = length - 1 > static_cast<unsigned long>(kMaxPayload) ? static_cast<unsigned long>(kMaxPayload) : length - 1;
    // A length of 9 means 8 payload bytes and one checksum byte, which is not copied. Handlers
    // work on this copy, whose 256 spare bytes leave room for the zeros even after the longest
    // payload.
    memcpy(m_Request, data, payload);
    // fixed fields past a short request read as 0 (they all lie in the
    // first 256 bytes; names and data are bounded by the length)
    memset(m_Request + payload, 0, sizeof m_Request - payload < 256 ? sizeof m_Request - payload : 256);
    const unsigned char code = m_Request[0];
    // Legacy commands without authentication are dropped with no reply. Those starting 0x80 pass,
    // because ProcessR7Command has to receive the authentication command itself.
    if (code != 0x80 && !m_bAuthenticated)
        return static_cast<int>(length);
    if (code == 0x80) {
        ProcessR7Command(m_Request, payload);
    } else if (code == 0x16) {
        CmndSendRTD(m_Request, payload);
    } else {
        if (!memchr(kLegacyCodes, code, sizeof kLegacyCodes))
            mon_printf("Unsupported command\n");
        CmndUnsupported();
    }
    return static_cast<int>(length);
}

int CK27ApplicationLayer::ProcessR7Command(unsigned char* data, unsigned long length)
{
    const unsigned char code = data[1];
    // Command 24 is how a host authenticates, so it alone skips the check; the others are answered
    // with code 25 and not run.
    if (code != 24 && !m_bAuthenticated) {
        R7CmndUnAuthenticated(code);
        return 0;
    }
    switch (code) {
    case 1: R7CmndSendFile(data, false); break;
    case 2: R7CmndRetrieveFile(data); break;
    case 3: R7CmndRenameFile(data); break;
    case 4: R7CmndDeleteFile(data); break;
    case 5: R7CmndSendFileBlock(data, length); break;
    case 6: R7CmndRetrieveFileBlock(data); break;
    case 11: R7CmndResetDisplay(data); break;
    case 12: R7CmndRunSchedule(data); break;
    case 14: R7CmndSetDimming(data); break;
    case 15: R7CmndSetTime(data); break;
    case 16: R7CmndSetDisplayMode(data); break;
    case 20: R7CmndSendFile(data, true); break;
    case 23: R7CmndGetRunningMsgName(data); break;
    case 24: R7CmndAuthenticate(data); break;
    case 26: R7CmndCloseAuthentication(data); break;
    case 27: R7CmndCursorControl(data); break;
    case 28: R7CmndManualCalibrate(data); break;
    case 29: R7CmndFileCalibrate(data, length); break;
    case 30: R7CmndDeviceBootload(data, length); break;
    case 32: R7CmndSetCalibrationFaceNum(data); break;
    default: R7CmndUnsupported(code); break;
    }
    // Commands that get this far restart the period even when they failed, so the validity counts
    // from the last controller command, not from the login. Real-time data (0x16) does not pass
    // here and does not extend it.
    if (m_bAuthenticated && m_nAuthTimeout != 0)
        RestartAuthTimer();
    return 0;
}

void CK27ApplicationLayer::RestartAuthTimer()
{
    if (!m_bTimerCreated)
        TimerInit();
    if (tx_timer_deactivate(&m_AuthTimer) != TX_SUCCESS) {
        // the timer belonged to a kernel that is gone
        m_bTimerCreated = 0;
        TimerInit();
    }
    // ThreadX wants a timer stopped before this change, and an expired one-shot timer needs the
    // change before it can be activated again. The 0 keeps it one-shot.
    tx_timer_change(&m_AuthTimer, m_nAuthTimeout, 0);
    tx_timer_activate(&m_AuthTimer);
}

void CK27ApplicationLayer::R7CmndUnAuthenticated(unsigned char code)
{
    unsigned char reply[8] = {0x80, 25, code, 0, 0, 0, 0, 0};
    SendReply(reply, sizeof reply);
}

void CK27ApplicationLayer::R7CmndUnsupported(unsigned char code)
{
    unsigned char reply[8] = {0x80, 0, code, 0, 0, 0, 0, 0};
    SendReply(reply, sizeof reply);
}

void CK27ApplicationLayer::CmndUnsupported()
{
    unsigned char reply[8] = {};
    SendReply(reply, sizeof reply);
}

// The password as the host must prove it: the configured password holds one
// character a byte (U+0000 to U+00FF, as the configuration reader keeps
// every text), and each of its first 20 characters is a 16-bit code unit,
// low byte first; zeros after.
static void BuildPasswordBlock(unsigned char block[40])
{
    memset(block, 0, 40);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(g_Enet.m_szPassword);
    const size_t length = strnlen(g_Enet.m_szPassword, sizeof g_Enet.m_szPassword);
    // "AB" becomes 0x41, 0, 0x42, 0 and 36 zeros; characters beyond the twentieth are left out.
    for (size_t unit = 0; unit < 20 && unit < length; ++unit)
        block[unit * 2] = text[unit];
}

// The request holds the mode in byte 2, the validity in seconds in bytes 3 and 4, and the proof
// from byte 5. Mode 1 brings the MD5 digest of the 40-byte block, mode 2 is refused, and other
// modes bring the block itself.
void CK27ApplicationLayer::R7CmndAuthenticate(unsigned char* request)
{
    if (!g_Enet.m_bAuthentication) {
        Reply(24, K27_DONE);
        return;
    }
    unsigned char block[40];
    BuildPasswordBlock(block);
    const unsigned char mode = request[2];
    bool match;
    if (g_Enet.m_szPassword[0] == '\0') {
        // With security on and no usable password (none configured, or the
        // configured one refused at reading) nobody gets in: a block of
        // zeros would otherwise open the controller, as an empty line never
        // logs in at the console either.
        match = false;
    } else if (mode == 1) {
        unsigned char digest[16];
        MD5_H(digest, block, sizeof block);
        match = memcmp(digest, request + 5, sizeof digest) == 0;
    } else if (mode == 2) {
        // Unlike a wrong password, this mode also ends an authentication already in force.
        m_bAuthenticated = 0;
        Reply(24, K27_AUTH_FAILED);
        return;
    } else {
        match = memcmp(block, request + 5, sizeof block) == 0;
    }
    if (!match) {
        Reply(24, K27_AUTH_FAILED);
        return;
    }
    // Looked at only after the proof has matched, so a wrong password with zero validity is
    // answered 12, not 14.
    const uint16_t seconds = read_le16(request + 3);
    if (seconds == 0) {
        Reply(24, K27_AUTH_ZERO_VALIDITY);
        return;
    }
    // Counts 100 ticks a second: 300 seconds give 30000, and the largest value, 65535, gives
    // 6553500. ProcessR7Command starts the timer once this handler returns.
    m_nAuthTimeout = static_cast<uint32_t>(seconds) * 100;
    m_bAuthenticated = 1;
    Reply(24, K27_DONE);
}

void CK27ApplicationLayer::R7CmndCloseAuthentication(unsigned char*)
{
    // With security off the flag must stay as it is: R7CmndAuthenticate would not set it again,
    // and later commands would be refused.
    if (g_Enet.m_bAuthentication)
        m_bAuthenticated = 0;
    Reply(26, K27_DONE);
}

void CK27ApplicationLayer::CmndSendRTD(unsigned char* request, unsigned long length)
{
    // Offset, count and text sit at bytes 10, 12 and 24, so ten characters need a payload of at
    // least 34 bytes. The length is compared with 24 first because the unsigned subtraction would
    // otherwise wrap. The reply starts as failed (2) and turns 0 only after a successful write.
    const uint16_t offset = read_le16(request + 10);
    const uint16_t count = read_le16(request + 12);
    unsigned char reply[8] = {0x16, 2, 0, 0, 0, 0, 0, 0};
    // the data must be in the request whole
    if (length >= 24 && length - 24 >= count &&
        WriteToRTDBuffer(offset, reinterpret_cast<const char*>(request + 24), count, true))
        reply[1] = 0;
    SendReply(reply, sizeof reply);
}

int CK27ApplicationLayer::WriteToRTDBuffer(unsigned short position, const char* text, unsigned short length, bool both)
{
    return g_Peripheral.m_RTD.Write(position, text, length, both);
}

void CK27ApplicationLayer::CheckTransferTimeout()
{
    // The unsigned difference stays right when the tick counter wraps. At the 100 ticks a second
    // used for authentication, 6000 ticks are one minute.
    if (TransferOpen() && tx_time_get() - m_nLastCommandTick >= kSerialIdleTicks)
        FileRxTimeoutHandler();
}
