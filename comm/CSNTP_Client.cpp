/*
 * Polls a time server over UDP and corrects the clock from its replies. A periodic timer resumes a
 * thread that runs one Poll per wake-up, and each poll either counts down or picks a server and
 * sends a request, then looks for one waiting packet. m_Request and m_Reply carry the last
 * exchange into the judging of the next packet, while m_bReplied carries its outcome into the next
 * choice of server. Init has to precede Run, because it makes the mutex and the UDP client that
 * polling uses.
 */
#include "comm/CSNTP_Client.h"

#include <cstdlib>
#include <cstring>

#include "comm/CR7Enet.h"
#include "comm/SntpPacket.h"
#include "peripherals/CPeripheral.h"

namespace {
const UINT kNtpPort = 123;
const uint32_t kFractionBase = 437479356u;

void PutTimestamp(uint8_t* p, uint32_t seconds)
{
    ntp_put32(p, seconds);
    // The clock value fills the seconds word only; the fraction is pseudo-random and carries no
    // time.
    ntp_put32(p + 4, static_cast<uint32_t>(rand()) + kFractionBase);
}
} // namespace

// m_bReplied starts at 1 so that the first request is not taken for one after a silent server.
// With the countdown at 20, twenty polls only count down and the twenty-first sends.
CSNTP_Client::CSNTP_Client()
    : m_nServer(0), m_nMode(0), m_nCountdown(20), m_nInterval(120), m_nDelay(0), m_bReplied(1), m_nServerToggle(0),
      m_bUdpReady(0)
{
    memset(&m_Thread, 0, sizeof m_Thread);
    memset(&m_Timer, 0, sizeof m_Timer);
    memset(&m_Lock, 0, sizeof m_Lock);
    memset(&m_Udp, 0, sizeof m_Udp);
    memset(m_Request, 0, sizeof m_Request);
    memset(m_Reply, 0, sizeof m_Reply);
}

CSNTP_Client::~CSNTP_Client()
{
    tx_mutex_delete(&m_Lock);
}

void CSNTP_Client::Init(NX_IP* ip, void*, NX_PACKET_POOL* pool)
{
    // A second Init keeps the mutex it made the first time.
    tx_mutex_create(&m_Lock, const_cast<CHAR*>("SNTP Mutex"), TX_INHERIT);
    m_bUdpReady = udp_client_initialize(&m_Udp, ip, pool) == NX_SUCCESS ? 1 : 0;
}

void CSNTP_Client::Configure(unsigned char mode, unsigned long address)
{
    m_nServer = static_cast<uint32_t>(address);
    m_nMode = mode;
    if (m_bUdpReady)
        udp_client_configure(&m_Udp, kNtpPort, address, kNtpPort);
}

void CSNTP_Client::Run()
{
    const ULONG size = 1024;
    void* stack = malloc(size);
    if (!stack)
        return;
    if (tx_thread_create(&m_Thread, const_cast<CHAR*>("Sntp Task"), ThreadProc, reinterpret_cast<ULONG_PTR>(this),
                         stack, size, 23, 23, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS) {
        // The stack is given back only when the thread was not created; from then on the running
        // thread uses it.
        free(stack);
        return;
    }
    tx_timer_create(&m_Timer, const_cast<CHAR*>("SNTP Timer"), TimerProc, reinterpret_cast<ULONG_PTR>(&m_Thread), 50,
                    50, TX_AUTO_ACTIVATE);
}

void CSNTP_Client::ThreadProc(ULONG_PTR self)
{
    CSNTP_Client* client = reinterpret_cast<CSNTP_Client*>(self);
    for (;;) {
        client->Poll();
        // The thread parks itself until the next timer tick. A tick that comes while a poll is
        // still busy resumes nothing and is not saved up, so slow look-ups do not cause a burst of
        // polls.
        tx_thread_suspend(tx_thread_identify());
    }
}

void CSNTP_Client::TimerProc(ULONG_PTR thread)
{
    tx_thread_resume(reinterpret_cast<TX_THREAD*>(thread));
}

int CSNTP_Client::Poll()
{
    if (m_nMode != 2)
        return 0;
    // Two steps at once would both find the count out and both ask, the
    // second switching to the other server when there is one.
    if (tx_mutex_get(&m_Lock, TX_WAIT_FOREVER) != TX_SUCCESS)
        return 0;
    const int read = PollLocked();
    tx_mutex_put(&m_Lock);
    return read;
}

int CSNTP_Client::PollLocked()
{
    // Checked again because the mode may have changed while this caller waited for the mutex.
    if (m_nMode != 2)
        return 0;
    if (m_nCountdown != 0) {
        --m_nCountdown;
        return ProcessResponses();
    }
    unsigned long address = GetServerAddress();
    if (address) {
        Configure(2, address);
        // Cleared before sending, so that a request still unanswered when the countdown ends makes
        // GetServerAddress try the other server.
        m_bReplied = 0;
        RequestTime(g_Peripheral.m_Clock.GetGMTime(false));
        m_nCountdown = m_nInterval;
        return ProcessResponses();
    }
    // The countdown stays at 0 when no address was found, so the next poll tries again instead of
    // waiting a whole interval.
    return 0;
}

bool CSNTP_Client::HasSecondary() const
{
    return g_Peripheral.m_Clock.m_szSecondaryServer[0] != '\0';
}

int CSNTP_Client::Is_DNS_Name(const char* text)
{
    if (!text)
        return 0;
    for (; *text; ++text) {
        if ((*text < '0' || *text > '9') && *text != '.')
            return 1;
    }
    return 0;
}

unsigned long CSNTP_Client::Resolve()
{
    CClock& clock = g_Peripheral.m_Clock;
    // One byte longer than the stored field, so the copy is terminated even when the text fills
    // the field.
    char text[sizeof clock.m_szPrimaryServer + 1];
    const char* source = m_nServerToggle ? clock.m_szSecondaryServer : clock.m_szPrimaryServer;
    memcpy(text, source, sizeof clock.m_szPrimaryServer);
    text[sizeof clock.m_szPrimaryServer] = '\0';
    if (!text[0])
        return 0;
    unsigned long address = 0;
    if (Is_DNS_Name(text)) {
        if (g_Enet.dns_host_by_name_get(text, &address, 500) != NX_SUCCESS)
            return 0;
    } else {
        // Digits and dots that do not form an address are a failed look-up.
        unsigned char b[4];
        if (CR7Enet::Address_to_long(text, b) != 0)
            return 0;
        address = (static_cast<unsigned long>(b[0]) << 24) | (static_cast<unsigned long>(b[1]) << 16) |
                  (static_cast<unsigned long>(b[2]) << 8) | b[3];
    }
    if (address)
        m_nServer = static_cast<uint32_t>(address);
    return address;
}

// After a silent server with a secondary set, the other one is looked up first. Otherwise the
// address in m_nServer is reused without a look-up, even after silence when there is no secondary.
unsigned long CSNTP_Client::GetServerAddress()
{
    if (!m_bReplied && HasSecondary()) {
        m_nServerToggle ^= 1;
        unsigned long address = Resolve();
        if (address)
            return address;
    } else {
        if (m_nServer)
            return m_nServer;
        unsigned long address = Resolve();
        if (address)
            return address;
        if (!HasSecondary())
            return 0;
    }
    m_nServerToggle ^= 1;
    unsigned long address = Resolve();
    if (address)
        return address;
    // Both look-ups failed: the toggle returns to the server this call tried first.
    m_nServerToggle ^= 1;
    return 0;
}

void CSNTP_Client::RequestTime(unsigned long gmt)
{
    uint8_t record[kNtpRecordSize];
    memset(record, 0, sizeof record);
    record[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
    PutTimestamp(record + kNtpTransmit, static_cast<uint32_t>(gmt) + kNtpEpochOffset);
    // The originate field repeats the transmit stamp, and the record kept in m_Request is later
    // compared with the reply through sntp_evaluate_reply.
    memcpy(record + kNtpOriginate, record + kNtpTransmit, 8);
    if (m_bUdpReady)
        udp_client_send_data(&m_Udp, record, kNtpPacketSize);
    memcpy(m_Request, record, sizeof m_Request);
}

int CSNTP_Client::ProcessResponses()
{
    CClock& clock = g_Peripheral.m_Clock;
    // One clock reading serves both t4 and the correction below, so the offset is added to the
    // same second it was worked out from.
    const uint32_t gmt = static_cast<uint32_t>(clock.GetGMTime(false));
    const uint32_t t4 = gmt + kNtpEpochOffset;
    if (!m_bUdpReady)
        return 0;
    uint8_t packet[kNtpPacketSize];
    memset(packet, 0, sizeof packet);
    ULONG length = udp_client_receive_data(&m_Udp, packet, sizeof packet, NX_NO_WAIT);
    if (length == 0)
        return 0;
    SntpVerdict v = sntp_evaluate_reply(packet, static_cast<unsigned>(length), m_nMode, m_Request, m_Reply, t4);
    if (v.accepted) {
        if (m_nMode == 2) {
            m_bReplied = 1;
            m_nDelay = static_cast<uint32_t>(v.delay);
            // Added in 64 bits so that a negative offset works: 1000 with an offset of -3 sets
            // 997.
            clock.SetGMTime(static_cast<uint32_t>(int64_t(gmt) + v.offset));
        } else {
            clock.SetGMTime(v.gmt);
        }
    }
    // Kept even when the packet was not accepted, since the next evaluation is given it as the
    // previous reply.
    if (v.expectedMode) {
        memset(m_Reply, 0, sizeof m_Reply);
        memcpy(m_Reply, packet, kNtpPacketSize);
    }
    return static_cast<int>(length);
}
