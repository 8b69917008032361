/*
 * Maps configured ports onto protocol stacks and moves received serial bytes through them. The
 * table is filled with AddEntry before the communications thread starts; Initialize then creates
 * the event group, interrupt hooks and suspended thread, and ResumeCommTask lets it run. The
 * thread first binds the table's entries to drivers and stacks in InitPorts, then loops, waiting
 * for the receive flag and polling the serial stacks in bounded turns. Interrupts find their
 * driver by its current UART address, so exchanging the two addresses in DebugSerialPort also
 * redirects the interrupts.
 */
#include "comm/CComm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/CR7Enet.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"
#include "peripherals/CPeripheral.h"
#include "system/CConfigFile.h"
#include "system/CLogManager.h"

namespace {
const ULONG kCommStack = 10000;
const UINT kCommPriority = 9;
const ULONG kPollWait = 1000;
// One stack's turn in "Comm Tasks": at most this many received bytes, and
// no further byte once a tick has passed in the turn (a console line runs
// its command and sleeps), so that a line that never pauses leaves the
// other lines theirs.
const int kTurnBytes = 512;
const int kDataBits = 8;
const int kOptions = 4385;
const int kRingSize = 65535;
// Stands in an entry for "no usable rate"; or_default turns it into the default of the port or
// protocol. It must stay out of the list in supported_rate.
const uint32_t kBaudMarker = 1;
// Upper bound on stale characters dropped before the modem check, so a line that keeps sending
// cannot hold the check up.
const int kModemFlush = 300;
// Poll budget shared by all three characters of the modem check, not granted to each one.
const long kModemPolls = 200000;

bool supported_rate(uint32_t rate) {
    static const uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200};
    for (uint32_t r : kRates)
        if (r == rate)
            return true;
    return false;
}

// A rate of 14400 on port 1 is not in the list, so AssignSerial sets it to 1 and this returns
// 115200 for K27, or 9600 for the ticker. A listed rate such as 38400 comes back unchanged.
uint32_t or_default(uint32_t rate, uint32_t fallback) { return rate == kBaudMarker ? fallback : rate; }

bool tunnel_closed() { return !monitor_tunnel_open(); }

// Polls a serial stack for one turn while `may` allows; true when its driver
// still holds bytes at the end of the turn.
bool poll_turn(CProtocolStack& stack, bool (*may)() = nullptr)
{
    // Only a change of the tick count matters, so a turn that starts late in a tick may end after
    // few bytes. The test comes after Poll, so a turn that is allowed to run polls at least once.
    const ULONG start = tx_time_get();
    for (int n = 0; n < kTurnBytes; ++n) {
        // Asked before each byte, so a tunnel that opens in mid-turn stops the polling at the next
        // byte. The false result also keeps CommTask from spinning on bytes that belong to the
        // tunnel.
        if (may && !may())
            return false;
        if (stack.Poll() == 0)
            return false;
        if (tx_time_get() != start)
            return true;
    }
    return true;
}

void serial_tx_isr(uint32_t uart)
{
    // An interrupt from a UART that neither driver currently owns is ignored.
    if (CR7SerialDriver* driver = g_Comm.DriverOfUart(uart))
        driver->TxIsr();
}

void serial_console_write(const char* text) { g_Comm.m_MonitorSerialStack.WriteString(text); }

void serial_rx_isr(uint32_t uart, uint8_t c)
{
    if (CR7SerialDriver* driver = g_Comm.DriverOfUart(uart))
        driver->RxIsr(c);
}

// The configuration's word for a code (words[code]), or the code's number.
template <size_t N>
void config_word(const char* const (&words)[N], unsigned code, char (&out)[8])
{
    // Code 0 has a null word and codes past the table have none, so both are printed as numbers:
    // protocol 6 gives "DD", protocol 9 gives "9". The output holds seven characters and the
    // terminator; snprintf cuts anything longer.
    if (code < N && words[code])
        snprintf(out, sizeof out, "%s", words[code]);
    else
        snprintf(out, sizeof out, "%u", code);
}

// A PORT entry that finds the port table full is left out: one event-log
// line names it in the configuration's words.
void log_left_out(const CCommEntry& entry)
{
    // Indexed by the COMM_ type and protocol values, so the order here must follow those enums.
    static const char* const kTypes[] = {nullptr, "DIRECT", "TCPIP", "MODEM", "UDPIP"};
    static const char* const kProtocols[] = {nullptr, "K27", "RTD", "TKR", "BR", "DEBUG", "DD", "DSC"};
    char type[8], protocol[8];
    config_word(kTypes, entry.m_nType, type);
    config_word(kProtocols, entry.m_nProtocol, protocol);
    char text[LOG_TEXT_MAX + 1];
    snprintf(text, sizeof text, "CONFIG.XML: port table full, PORT type=%s num=%u protocol=%s left out", type,
             static_cast<unsigned>(entry.m_nPort), protocol);
    g_Log.AddEntry(11, text, nullptr);
}
}  // namespace

CComm::CComm()
    : m_nEntries(0), m_bModemFound(0), m_bK27TcpStackTaken(0), m_bTcpK27Taken(0), m_bUdpDscTaken(0),
      m_bConsoleSwapped(0), m_bDiscovery(1), m_nK27Multiplier(1), m_bThreadCreated(0), m_pCommStack(nullptr)
{
    memset(&m_RxEventFlags, 0, sizeof m_RxEventFlags);
    memset(&m_CommThread, 0, sizeof m_CommThread);
    memset(m_szModemInit, 0, sizeof m_szModemInit);
    strcpy(m_szModemInit, "AT&F&D0&C0&K0V0S0=1&W0\r");
    m_SerialDriver2.m_pUart = R7_UART1;
    // The TCP console's tunnel reaches the display-driver port (serial port 2).
    m_MonitorTcpStack.m_AppLayer.m_pTunnelDriver = &m_SerialDriver2;
    m_MonitorTcpStack.m_AppLayer.m_pTunnelEvent = &m_RxEventFlags;
    m_MonitorTcpStack.m_AppLayer.m_nTunnelFlag = COMM_RX_TUNNEL;
    ResetPortTable();
}

CComm::~CComm()
{
    // Both stacks come from malloc in Initialize; the pointers are null if it never got that far,
    // which free accepts.
    free(m_pCommStack);
    free(m_DDSerialStack.m_AppLayer.m_pTaskStack);
}

void CComm::ResetPortTable()
{
    for (auto& e : m_Entries)
        e = CCommEntry();
    // The slot numbers are fixed: AddEntry overwrites slots 0 to 3 by index, and AssignSerial
    // looks at slot 0 to see whether port 1 is the console.
    m_Entries[0].m_nType = COMM_DIRECT;
    m_Entries[0].m_nPort = 1;
    m_Entries[0].m_nBaudRate = 115200;
    m_Entries[0].m_nProtocol = COMM_K27;
    m_Entries[1].m_nType = COMM_DIRECT;
    m_Entries[1].m_nPort = 2;
    m_Entries[1].m_nBaudRate = 19200;
    m_Entries[1].m_nProtocol = COMM_ERTD;
    m_Entries[2].m_nType = COMM_TCP;
    m_Entries[2].m_nPort = 3001;
    m_Entries[2].m_nProtocol = COMM_K27;
    m_Entries[3].m_nType = COMM_UDP;
    m_Entries[3].m_nPort = 3702;
    m_Entries[3].m_nProtocol = COMM_DISCOVERY;
    m_nEntries = 4;
    m_bTcpK27Taken = 0;
    m_bUdpDscTaken = 0;
}

int CComm::AddEntry(CCommEntry* entry)
{
    if (!entry)
        return 0;
    // Serial ports 1 and 2 update their slots in place, so a repeated entry for the same port
    // replaces the earlier one and uses no further slot.
    if ((entry->m_nType == COMM_DIRECT || entry->m_nType == COMM_MODEM) && entry->m_nPort == 1) {
        m_Entries[0].m_nType = entry->m_nType;
        m_Entries[0].m_nBaudRate = entry->m_nBaudRate;
        m_Entries[0].m_nOption = entry->m_nOption;
        m_Entries[0].m_nProtocol = entry->m_nProtocol;
        return 1;
    }
    if (entry->m_nType == COMM_DIRECT && entry->m_nPort == 2) {
        m_Entries[1].m_nType = COMM_DIRECT;
        m_Entries[1].m_nBaudRate = entry->m_nBaudRate;
        m_Entries[1].m_nOption = entry->m_nOption;
        m_Entries[1].m_nProtocol = entry->m_nProtocol;
        return 1;
    }
    // Only the first TCP K27 entry replaces the default on port 3001; a second one fails this test
    // and is appended as an additional port.
    if (entry->m_nType == COMM_TCP && entry->m_nProtocol == COMM_K27 && !m_bTcpK27Taken) {
        m_bTcpK27Taken = 1;
        m_Entries[2] = *entry;
        return m_nEntries < COMM_MAX_ENTRIES;
    }
    if (entry->m_nType == COMM_UDP && entry->m_nProtocol == COMM_DISCOVERY && !m_bUdpDscTaken) {
        m_bUdpDscTaken = 1;
        m_Entries[3] = *entry;
        return m_nEntries < COMM_MAX_ENTRIES;
    }
    // Four of the six slots are taken from the start, so two additional ports fit and a third is
    // logged and dropped.
    if (m_nEntries >= COMM_MAX_ENTRIES) {
        log_left_out(*entry);
        return 0;
    }
    m_Entries[m_nEntries++] = *entry;
    return m_nEntries < COMM_MAX_ENTRIES;
}

CCommEntry* CComm::GetEntry(int i)
{
    if (i < 0 || i >= m_nEntries)
        return nullptr;
    return &m_Entries[i];
}

void CComm::SetK27Multiplier(unsigned char m)
{
    // Zero is stored as 1, so the TCP K27 stacks never receive a multiplier of 0.
    m_nK27Multiplier = m ? m : 1;
}

int CComm::Initialize()
{
    if (tx_event_flags_create(&m_RxEventFlags, const_cast<CHAR*>("RX_EVENT_FLAGS")) != TX_SUCCESS) {
        g_Log.AddEntry(11, const_cast<char*>("tx_event_flags_create COMM ERROR"), nullptr);
        return 0;
    }
    // The drivers get the event group only after it exists, and before the interrupt hooks below
    // can lead to them.
    m_SerialDriver1.m_pRxEvent = &m_RxEventFlags;
    m_SerialDriver2.m_pRxEvent = &m_RxEventFlags;
    m_SerialDriver2.m_nRxEventFlags = COMM_RX_DATA | COMM_RX_TUNNEL;
    g_IsrHooks.serialTxIsr = serial_tx_isr;
    g_IsrHooks.serialRxIsr = serial_rx_isr;
    g_IsrHooks.monitorConsoleWrite = serial_console_write;
    if (m_DDSerialStack.m_AppLayer.m_pTaskStack == nullptr)
        m_DDSerialStack.m_AppLayer.m_pTaskStack = malloc(DD_TASK_STACK);
    void* stack = malloc(kCommStack);
    m_pCommStack = stack;
    if (!stack || tx_thread_create(&m_CommThread, const_cast<CHAR*>("Comm Tasks"), &CComm::CommThreadProc,
                                   reinterpret_cast<ULONG_PTR>(this), stack, kCommStack, kCommPriority,
                                   kCommPriority, TX_NO_TIME_SLICE, TX_DONT_START) != TX_SUCCESS) {
        free(stack);
        // Cleared after the free so that the destructor does not free the same block again.
        m_pCommStack = nullptr;
        g_Log.AddEntry(11, const_cast<char*>("tx_thread_create COMM ERROR"), nullptr);
        return 0;
    }
    m_bThreadCreated = 1;
    return 1;
}

void CComm::ResumeCommTask()
{
    if (m_bThreadCreated)
        tx_thread_resume(&m_CommThread);
}

CR7SerialDriver* CComm::DriverOfUart(uint32_t uart)
{
    // Compares the drivers' current addresses, so the answer changes after DebugSerialPort has
    // exchanged them.
    if (m_SerialDriver1.m_pUart == uart)
        return &m_SerialDriver1;
    if (m_SerialDriver2.m_pUart == uart)
        return &m_SerialDriver2;
    return nullptr;
}

void CComm::InitPorts()
{
    // Paired with the mon_enawatchdog(255) after the loop; a return added in between would skip
    // that call.
    mon_enawatchdog(0);
    const unsigned char address = g_Peripheral.m_Address.GetAddress();
    // Without a network the TCP and UDP entries are passed over, while the serial ports are still
    // assigned.
    const bool network = g_Enet.InitNX() != 0;
    // Address 0 forces the debug console onto serial port 1 whatever the configuration says. This
    // must precede the loop, because the assignment of port 2 checks slot 0 for it.
    if (address == 0) {
        m_Entries[0].m_nProtocol = COMM_DEBUG;
    } else if (address == 255) {
        g_Enet.SetAuthentication(false);
        g_ConfigFile.ToFile(nullptr, 0);
    }
    // Read after the address 255 branch, so that the K27 link layers are configured with the
    // setting that branch leaves behind.
    const bool security = g_Enet.m_bAuthentication != 0;
    for (int i = 0; i < m_nEntries; ++i) {
        CCommEntry& entry = m_Entries[i];
        if (entry.m_nType == COMM_DIRECT || entry.m_nType == COMM_MODEM)
            AssignSerial(entry, address, security);
        else if (network && (entry.m_nType == COMM_TCP || entry.m_nType == COMM_UDP))
            AssignNetwork(entry, address, security);
    }
    mon_enawatchdog(255);
}

// Serial entries.  Serial port 2 runs ERTD unless it is the debug console.
void CComm::AssignSerial(CCommEntry& entry, unsigned char address, bool security)
{
    if (!supported_rate(entry.m_nBaudRate))
        entry.m_nBaudRate = kBaudMarker;
    if (entry.m_nPort == 1) {
        switch (entry.m_nProtocol) {
        // Ticker and BR entries only get their rate settled here; no driver is started and no
        // stack bound for them.
        case COMM_TICKER:
            entry.m_nBaudRate = or_default(entry.m_nBaudRate, 9600);
            return;
        case COMM_BR:
            entry.m_nBaudRate = or_default(entry.m_nBaudRate, 115200);
            return;
        case COMM_DEBUG:
            // A rate outside the list runs the console at 115200.
            entry.m_nBaudRate = or_default(entry.m_nBaudRate, 115200);
            m_SerialDriver1.Initialize(0, static_cast<int>(entry.m_nBaudRate), kDataBits, kOptions, kRingSize);
            m_MonitorSerialStack.ConfigureDriver(&m_SerialDriver1);
            mon_docommand("idev -d0 console", 0);
            return;
        default:
            break;
        }
        entry.m_nBaudRate = or_default(entry.m_nBaudRate, 115200);
        m_K27SerialStack.m_LinkLayer.Configure(address, false, security, 1);
        m_SerialDriver1.Initialize(0, static_cast<int>(entry.m_nBaudRate), kDataBits, kOptions, kRingSize);
        // The modem is probed only at address 1, and before the K27 stack is bound to the driver.
        if (address == 1 && CheckForModem() > 0)
            m_bModemFound = 1;
        m_K27SerialStack.ConfigureDriver(&m_SerialDriver1);
        m_K27SerialStack.m_AppLayer.m_byMultiplier = 1;
        return;
    }
    if (entry.m_nPort == 2) {
        // There is one serial monitor stack, so port 2 becomes the console only when port 1 is
        // not. Otherwise a DEBUG entry on port 2 runs ERTD.
        const bool console = entry.m_nProtocol == COMM_DEBUG && m_Entries[0].m_nProtocol != COMM_DEBUG;
        if (!console)
            entry.m_nBaudRate = or_default(entry.m_nBaudRate, 19200);
        m_SerialDriver2.Initialize(1, console ? 19200 : static_cast<int>(entry.m_nBaudRate), kDataBits, kOptions,
                                   kRingSize);
        if (console) {
            m_MonitorSerialStack.ConfigureDriver(&m_SerialDriver2);
            mon_docommand("idev -d1 console", 0);
        } else {
            m_ERTDSerialStack.ConfigureDriver(&m_SerialDriver2);
        }
        return;
    }
    // Any other serial port number has no driver; type 0 matches none of the port types.
    entry.m_nType = 0;
}

// TCP and UDP entries while the network is up: K27, ERTD and the debug
// console on TCP, ERTD and discovery on UDP.
void CComm::AssignNetwork(CCommEntry& entry, unsigned char address, bool security)
{
    if (entry.m_nType == COMM_UDP && entry.m_nProtocol == COMM_DISCOVERY) {
        if (m_bDiscovery)
            m_DiscoverUdpStack.ConfigureDriver(entry.m_nPort);
        return;
    }
    if (entry.m_nProtocol == COMM_ERTD) {
        if (entry.m_nType == COMM_TCP)
            m_ERTDTcpStack.ConfigureDriver(entry.m_nPort);
        else
            m_ERTDUdpStack.ConfigureDriver(entry.m_nPort);
        return;
    }
    if (entry.m_nType == COMM_TCP && entry.m_nProtocol == COMM_DEBUG) {
        m_MonitorTcpStack.ConfigureDriver(entry.m_nPort);
        return;
    }
    if (entry.m_nType != COMM_TCP || entry.m_nProtocol != COMM_K27)
        return;
    // The first TCP K27 entry in table order takes stack 0, which is slot 2 because that slot
    // holds a K27 port by default and after replacement.
    CK27TcpStack& stack = m_K27TcpStack[m_bK27TcpStackTaken ? 1 : 0];
    m_bK27TcpStackTaken = 1;
    stack.m_LinkLayer.Configure(address, false, security, m_nK27Multiplier);
    stack.m_AppLayer.m_byMultiplier = m_nK27Multiplier;
    stack.ConfigureDriver(entry.m_nPort);
}

void CComm::DebugSerialPort(bool normal)
{
    // The flag makes repeated calls harmless: only a real change of state moves the UARTs and
    // reissues the console command.
    if (!normal && !m_bConsoleSwapped) {
        m_SerialDriver1.m_pUart = R7_UART1;
        m_SerialDriver2.m_pUart = R7_UART0;
        mon_docommand("idev -d0 console", 0);
        m_bConsoleSwapped = 1;
    } else if (normal && m_bConsoleSwapped) {
        m_SerialDriver1.m_pUart = R7_UART0;
        m_SerialDriver2.m_pUart = R7_UART1;
        mon_docommand("idev -d1 console", 0);
        m_bConsoleSwapped = 0;
    }
}

int CComm::CheckForModem()
{
    // The echo is read through the monitor's console: the serial driver's
    // receive interrupt on UART 0 is held off meanwhile so that it does not
    // take the echo away.
    const unsigned long enable = mon_getdcr(UIC0_ER);
    // Masks just the UART 0 bit; the saved value is written back at the end, on success and
    // failure alike.
    mon_setdcr(UIC0_ER, enable & ~static_cast<unsigned long>(INT_UART0));
    mon_docommand("idev -d0 console", 0);
    for (int n = 0; n < kModemFlush && mon_gotachar(); ++n)
        mon_getchar();
    static const char kAt[] = "AT\r";
    long budget = kModemPolls;
    int echoed = 0;
    bool failed = false;
    for (const char* p = kAt; *p && !failed; ++p) {
        mon_putchar(*p);
        // Waits for the echo of the character just sent. Once the budget is spent, the remaining
        // characters are still sent but not waited for, so echoed stays below 3 and the check
        // fails.
        while (budget > 0) {
            mon_watchdog();
            --budget;
            if (mon_gotachar()) {
                if (mon_getchar() != *p)
                    failed = true;
                else
                    ++echoed;
                break;
            }
        }
    }
    const bool found = !failed && echoed == 3;
    if (!found)
        mon_putchar('\n');
    mon_docommand("idev -d1 console", 0);
    mon_setdcr(UIC0_ER, enable);
    return found ? 1 : 0;
}

VOID CComm::CommThreadProc(ULONG_PTR comm)
{
    reinterpret_cast<CComm*>(comm)->CommTask();
}

void CComm::CommTask()
{
    InitPorts();
    bool more = false;
    for (;;) {
        ULONG flags = 0;
        // The flag is cleared before the stacks are polled, so one set during the round ends the
        // next wait at once. The timeout lets CheckTransferTimeout run even when the lines are
        // silent.
        tx_event_flags_get(&m_RxEventFlags, COMM_RX_DATA, TX_OR_CLEAR, &flags, more ? TX_NO_WAIT : kPollWait);
        // Each stack in turn until its driver is empty or its turn is over;
        // what is left waits for the next round, which comes at once.
        more = poll_turn(m_K27SerialStack);
        // While the TCP console's tunnel is open it reads serial port 2 itself.
        more = poll_turn(m_ERTDSerialStack, tunnel_closed) || more;
        // The poll stands left of the "||" on purpose: the other way round, a true "more" would
        // skip this stack's turn.
        more = poll_turn(m_DDSerialStack, tunnel_closed) || more;
        m_K27SerialStack.m_AppLayer.CheckTransferTimeout();
        more = poll_turn(m_MonitorSerialStack) || more;
    }
}
