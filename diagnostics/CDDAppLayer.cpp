/*
 * Polls the display drivers over the serial link and stores their replies in the diagnostics
 * database. A timer sets an event flag, the thread wakes on it, and Task counts those wake-ups to
 * time polling passes and evaluations. GetAllData connects to one driver at a time; Request looks
 * up the storage for each block, notes it in the destination members and sends the command. The
 * send waits for the exchange to finish, and the reply arrives meanwhile through ProcessData,
 * which writes where those members point.
 */
#include "diagnostics/CDDAppLayer.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/CDDLinkLayer.h"
#include "diagnostics/CNotifications.h"
#include "system/CLogManager.h"

TX_EVENT_FLAGS_GROUP g_DiagEventFlgs;

namespace {

const ULONG kTaskPeriod = 500;  // ticks between task ticks
const uint32_t kTimerFlag = 0x1;
const uint32_t kHealthTicks = 120, kResetTicks = 12;
const uint32_t kConnectedPeriod = 12, kSearchingPeriod = 1;

VOID diag_timer_expiration_callback(ULONG_PTR)
{
    // Runs in the timer's context, so it leaves the work to the thread. Expirations during a long
    // pass merge into one flag: Task counts wake-ups, not elapsed time.
    tx_event_flags_set(&g_DiagEventFlgs, kTimerFlag, TX_OR);
}

void log_error(const char* text)
{
    char line[64];
    snprintf(line, sizeof line, "%s", text);
    g_Log.AddEntry(11, line, nullptr);
}

void put_be(uint8_t* at, uint32_t value, unsigned bytes)
{
    // Most significant byte first on any processor: 0x1234 in 2 bytes is shifted by 8, then by 0,
    // giving 12 34.
    for (unsigned i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

CDDAppLayer::CDDAppLayer()
    : m_nOption(0), m_DiagTimer(), m_DiagThread(), m_pDestination(nullptr), m_pDestinationEnd(nullptr),
      m_nMaxValues(0), m_nStride(1), m_nWidth(10), m_bConnected(0), m_pTaskStack(nullptr), m_nPollPeriod(1),
      m_nPassTicks(0), m_nHealthTicks(0), m_nResetTicks(0), m_bThreadCreated(0), m_bTimerCreated(0),
      m_bFlagsCreated(0), m_pDB(&g_DiagDB)
{
    memset(m_szCommand, 0, sizeof m_szCommand);
}

CDDAppLayer::~CDDAppLayer()
{
    // The timer goes first, so that no callback sets a flag in a deleted group, and the thread
    // goes before the group it waits on.
    if (m_bTimerCreated) {
        tx_timer_deactivate(&m_DiagTimer);
        tx_timer_delete(&m_DiagTimer);
    }
    if (m_bThreadCreated) {
        tx_thread_terminate(&m_DiagThread);
        tx_thread_delete(&m_DiagThread);
    }
    if (m_bFlagsCreated)
        tx_event_flags_delete(&g_DiagEventFlgs);
}

void CDDAppLayer::ConfigureDriver(unsigned char option)
{
    m_nOption = option;
    if (m_bThreadCreated)
        return;
    if (m_pTaskStack == nullptr ||
        tx_thread_create(&m_DiagThread, const_cast<CHAR*>("Diagnostics Tasks"), DiagThreadProc,
                         reinterpret_cast<ULONG_PTR>(this), m_pTaskStack, DD_TASK_STACK, 21, 21, TX_NO_TIME_SLICE,
                         TX_AUTO_START) != TX_SUCCESS) {
        log_error("tx_thread_create DIAGNOSTIC ERROR");
        return;
    }
    m_bThreadCreated = 1;
    if (tx_timer_create(&m_DiagTimer, const_cast<CHAR*>("Diagnostic Timer"), diag_timer_expiration_callback, 0,
                        kTaskPeriod, kTaskPeriod, TX_AUTO_ACTIVATE) != TX_SUCCESS) {
        log_error("tx_timer_create DIAGNOSTIC ERROR");
        return;
    }
    m_bTimerCreated = 1;
    if (tx_event_flags_create(&g_DiagEventFlgs, const_cast<CHAR*>("DIAGNOSTIC_EVENT_FLAGS")) != TX_SUCCESS) {
        log_error("tx_event_flags_create DIAGNOSTIC ERROR");
        return;
    }
    m_bFlagsCreated = 1;
}

VOID CDDAppLayer::DiagThreadProc(ULONG_PTR app)
{
    CDDAppLayer* self = reinterpret_cast<CDDAppLayer*>(app);
    for (;;) {
        ULONG actual = 0;
        if (!self->m_bFlagsCreated) {
            tx_thread_sleep(kTaskPeriod);  // the flags come right after the thread starts
            continue;
        }
        if (tx_event_flags_get(&g_DiagEventFlgs, kTimerFlag, TX_OR_CLEAR, &actual, TX_WAIT_FOREVER) == TX_SUCCESS)
            self->Task();
    }
}

// Takes hexadecimal values of fixed width with one separator character between them; the separator
// is skipped by position and not checked.
int CDDAppLayer::ProcessData(unsigned char* data, unsigned long length)
{
    if (m_pDB == nullptr)
        return -1;
    unsigned digits = 0, bytes = 0;
    switch (m_nWidth) {
    case 9: digits = 2; bytes = 1; break;
    case 10: digits = 4; bytes = 2; break;
    case 12: digits = 8; bytes = 4; break;
    default: return -1;
    }
    // A store that cannot have the database is dropped.
    if (tx_mutex_get(&m_pDB->diag_mutex, 500) != TX_SUCCESS)
        return -1;
    const unsigned step = digits + 1;
    // Rounds up because the last value may lack its separator: 9 characters of 4-digit values give
    // (9 + 4) / 5 = 2.
    unsigned long count = (length + step - 1) / step;
    if (count > m_nMaxValues)
        count = m_nMaxValues;
    // Strides in words are doubled to bytes: stride 1 packs 2-byte values, stride 20 puts them 40
    // bytes apart.
    const size_t stride = bytes == 1 ? m_nStride : size_t(m_nStride) * 2;
    uint8_t* at = m_pDestination;
    char value[9];
    for (unsigned long i = 0; at != nullptr && i < count; ++i) {
        if (at + bytes > m_pDestinationEnd)
            break;
        const unsigned long from = i * step;
        const unsigned long take = length - from < digits ? length - from : digits;
        memcpy(value, data + from, take);
        value[take] = '\0';
        put_be(at, ahtoi(value), bytes);
        at += stride;
    }
    tx_mutex_put(&m_pDB->diag_mutex);
    return -1;
}

int CDDAppLayer::Send()
{
    if (m_pLowerLayer == nullptr)
        return 0;
    return m_pLowerLayer->SendData(reinterpret_cast<unsigned char*>(m_szCommand), strlen(m_szCommand));
}

int CDDAppLayer::DDDisconnect()
{
    snprintf(m_szCommand, sizeof m_szCommand, "DS X\r");
    return Send();
}

int CDDAppLayer::DDConnect(uint8_t a, uint8_t b, uint8_t c)
{
    snprintf(m_szCommand, sizeof m_szCommand, "ds %x %x %x\r", a, b, c);
    return Send();
}

int CDDAppLayer::SendCommand(uint8_t type, uint8_t area, uint16_t row, uint16_t column, uint16_t item, uint8_t mode,
                             uint8_t width, uint16_t count)
{
    // The leading S makes the link layer append a checksum and wait for a reply frame. Type 2,
    // area 1, row 0, column 0, item 3, mode 2, width 10 and count 8 give "S 0201 0000 0000
    // 0003[0003 0002 000A]0008|".
    snprintf(m_szCommand, sizeof m_szCommand, "S %02X%02X %04X %04X 0003[%04X %04X %04X]%04X|", type, area, row,
             column, item, mode, width, count);
    return Send();
}

bool CDDAppLayer::Request(unsigned dd, unsigned index, uint8_t type, uint8_t area, uint16_t item, uint8_t mode,
                          uint8_t width, bool moduleRun, unsigned short* run)
{
    unsigned short row = 0, column = 0, length = 0, count = 0;
    uint8_t* at = static_cast<CDiagDatabase*>(m_pDB)->GetDataBaseMemory(dd, index, type, area, item, &row, &column, &length, &count);
    // Display-driver area 2 has no storage: the request carries the count
    // of area 1 and its reply is discarded.
    if (at == nullptr && type == 0)
        static_cast<CDiagDatabase*>(m_pDB)->GetDataBaseMemory(dd, 0, 0, 1, 0, &row, &column, &length, &count);
    uint8_t* end = nullptr;
    if (at != nullptr) {
        const unsigned entry = CDiagDatabase::EntryBytes(type, area);
        const unsigned devices = type == 0 ? 1 : type == 1 ? m_pDB->GetNumMLCs(dd) : m_pDB->GetNumMods(dd);
        // Steps back over the item (in 16-bit words) and the preceding entries to the start of the
        // area, then forward over all devices. With 40-byte entries, index 2, item 3 and 5
        // devices, `at` is at offset 86 and the end at 86 - 6 - 80 + 200 = 200.
        end = at - 2u * item - size_t(index) * entry + size_t(devices) * entry;
    }
    if (run)
        *run = length;
    m_nWidth = width;
    if (moduleRun) {
        // One value per module of the run, each in its own module entry.
        m_nStride = count;
        // The database's count has become the stride, so the run length is what is asked for:
        // length 8 and count 20 request 8 values, 20 words apart.
        count = length;
    } else {
        m_nStride = 1;
    }
    // Has to be set before the send, because ProcessData reads these members while SendCommand is
    // still waiting.
    m_nMaxValues = count;
    m_pDestination = at;
    m_pDestinationEnd = end;
    return SendCommand(type, area, row, column, item, mode, width, count) != 0;
}

int CDDAppLayer::GetAllData()
{
    const uint8_t was = m_bConnected;
    m_bConnected = 0;
    const unsigned drivers = m_pDB->m_pRecords ? m_pDB->m_nRecords : 0;
    for (unsigned i = 0; i < drivers; ++i) {
        for (unsigned k = 0; k < drivers; ++k)
            DDDisconnect();
        m_bConnected = 0;
        bool complete = false;
        uint8_t a = 0, b = 0, c = 0;
        m_pDB->GetDDAddress(i, &a, &b, &c);
        if (DDConnect(a, b, c)) {
            m_bConnected = 1;
            complete = true;
            // &= does not short-circuit, so one failed request does not keep the later ones from
            // being sent.
            for (uint8_t area = 0; area < 3; ++area)
                complete &= Request(i, 0, 0, area, 0, 4, 10, false, nullptr);
            const unsigned mlcs = m_pDB->GetNumMLCs(i);
            for (unsigned j = 0; j < mlcs; ++j)
                for (uint8_t area = 0; area < 3; ++area)
                    complete &= Request(i, j, 1, area, 0, 4, 10, false, nullptr);
            const unsigned modules = m_pDB->GetNumMods(i);
            for (unsigned m = 0; m < modules;) {
                unsigned short run = 0;
                complete &= Request(i, m, 2, 1, 3, 2, 10, true, &run);
                complete &= Request(i, m, 2, 1, 4, 2, 10, true, nullptr);
                complete &= Request(i, m, 2, 2, 10, 2, 12, true, nullptr);
                complete &= Request(i, m, 2, 2, 2, 2, 12, true, nullptr);
                // The four requests covered the whole run, so the next starts behind it; a run of
                // 0 still advances by 1, or the loop would not end.
                m += run ? run : 1;
            }
            // A reply that comes in after this finds no destination and is dropped.
            m_pDestination = nullptr;
            m_pDB->SetDBReady();
            m_pDB->m_bLoggingOn = 1;
        }
        m_pDB->SetCommErr(i, m_bConnected != 0, complete);
        DDDisconnect();
    }
    // The period changes only when the state left by the last driver differs from the previous
    // pass: 12 ticks once it answers, 1 tick when it is lost.
    if (m_bConnected != was)
        m_nPollPeriod = m_bConnected ? kConnectedPeriod : kSearchingPeriod;
    return 1;
}

void CDDAppLayer::Task()
{
    // An open tunnel also stops the counters, so the intervals resume where they stood.
    if (m_pDB == nullptr || m_pDB->m_bTunnelOpen)
        return;
    ++m_nPassTicks;
    ++m_nHealthTicks;
    ++m_nResetTicks;
    if (m_nPassTicks >= m_nPollPeriod) {
        GetAllData();
        m_nPassTicks = 0;
    }
    if (m_nHealthTicks >= kHealthTicks) {
        m_pDB->GetDisplayHealth();
        m_nHealthTicks = 0;
    }
    if (m_nResetTicks >= kResetTicks) {
        m_pDB->GetDDResetViolation(false);
        m_pDB->GetMLCResetViolation(false);
        m_pDB->GetDisplayTemp();
        m_nResetTicks = 0;
    }
}
