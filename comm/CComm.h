// Port manager: the port table filled from the configuration's PORT entries,
// the protocol stacks and the two serial drivers, the "Comm Tasks" thread
// that assigns the ports at its start and then polls the serial stacks, the
// exchange of the UARTs with the monitor's console and the modem check.
#ifndef COMM_CCOMM_H
#define COMM_CCOMM_H

#include <cstdint>

#include "comm/CCommEntry.h"
#include "comm/CDiscoverUdpStack.h"
#include "comm/CERTDSerialStack.h"
#include "comm/CERTDTcpStack.h"
#include "comm/CERTDUdpStack.h"
#include "comm/CK27SerialStack.h"
#include "comm/CK27TcpStack.h"
#include "comm/CMonitorSerialStack.h"
#include "comm/CMonitorTcpStack.h"
#include "comm/CR7SerialDriver.h"
#include "diagnostics/CDDSerialStack.h"
#include "tx_api.h"

enum { COMM_MAX_ENTRIES = 6, COMM_MODEM_INIT_SIZE = 50 };
// Flags of "RX_EVENT_FLAGS" (0x2 is the diagnostics web client's).
enum : ULONG { COMM_RX_DATA = 0x1, COMM_RX_TUNNEL = 0x4 };

// Port types and protocols of the table.
enum : uint8_t {
    COMM_DIRECT = 1, COMM_TCP = 2, COMM_MODEM = 3, COMM_UDP = 4,
    COMM_K27 = 1, COMM_ERTD = 2, COMM_TICKER = 3, COMM_BR = 4, COMM_DEBUG = 5, COMM_DD = 6, COMM_DISCOVERY = 7,
};

class CComm {
public:
    CComm();
    virtual ~CComm();

    // Copies a port entry into the table (fixed slots first); non-zero when stored.
    int AddEntry(CCommEntry* entry);
    // Entry i, or null when i is not below the entry count.
    CCommEntry* GetEntry(int i);
    void SetK27Multiplier(unsigned char m);
    unsigned char GetK27Multiplier() const { return m_nK27Multiplier; }
    // Returns the table to its constructed state (four fixed slots, the
    // once-per-run replacement flags clear); done before each read of the
    // configuration so that a second read does not add its ports again.
    void ResetPortTable();
    // "RX_EVENT_FLAGS", the UART interrupt routes and the "Comm Tasks" thread
    // (created suspended); 1, or 0 when a kernel object could not be made.
    int Initialize();
    // The start-up's last step for communications: "Comm Tasks" runs.
    void ResumeCommTask();
    // The port assignment, once, at the start of "Comm Tasks".
    void InitPorts();
    // false: serial driver 1 to UART 1, driver 2 to UART 0 and the monitor's
    // console to UART 0; true: back.  Nothing when already so.
    void DebugSerialPort(bool normal);
    // 1 when a modem echoes "AT\r" on serial port 1 (through the monitor's
    // console on UART 0), else 0.
    int CheckForModem();
    // The serial driver whose UART is at that board address (null: none).
    CR7SerialDriver* DriverOfUart(uint32_t uart);
    static VOID CommThreadProc(ULONG_PTR comm);

    uint8_t m_nEntries;
    char m_szModemInit[COMM_MODEM_INIT_SIZE];
    uint8_t m_bModemFound;
    CK27SerialStack m_K27SerialStack;
    uint8_t m_bK27TcpStackTaken;
    CK27TcpStack m_K27TcpStack[2];
    CERTDSerialStack m_ERTDSerialStack;
    CERTDTcpStack m_ERTDTcpStack;
    CERTDUdpStack m_ERTDUdpStack;
    CDiscoverUdpStack m_DiscoverUdpStack;
    CMonitorSerialStack m_MonitorSerialStack;  // the serial debug console
    CMonitorTcpStack m_MonitorTcpStack;        // the TCP debug console
    // The display drivers' serial diagnostics; no port of the set-up binds a
    // driver to it, so its Poll returns at once unless one is bound.
    CDDSerialStack m_DDSerialStack;
    CR7SerialDriver m_SerialDriver1;  // command port 1 (UART 0 unless swapped)
    CR7SerialDriver m_SerialDriver2;  // command port 2 (UART 1 unless swapped)
    // "RX_EVENT_FLAGS": 0x1 serial data (both drivers; "Comm Tasks" waits
    // for it), COMM_RX_TUNNEL data on serial driver 2 as well (the TCP
    // console's tunnel waits for it: a flag taken with clear wakes one of
    // two waiters only, and neither may take the other's byte).
    TX_EVENT_FLAGS_GROUP m_RxEventFlags;
    TX_THREAD m_CommThread;               // "Comm Tasks"
    uint8_t m_bTcpK27Taken;   // slot 2 replaced by a configured TCP K27 port
    uint8_t m_bUdpDscTaken;   // slot 3 replaced by a configured discovery port
    CCommEntry m_Entries[COMM_MAX_ENTRIES];
    uint8_t m_bConsoleSwapped;
    uint8_t m_bDiscovery;
    uint8_t m_nK27Multiplier;
    uint8_t m_bThreadCreated;
    void* m_pCommStack;  // "Comm Tasks"' stack from the heap

private:
    void CommTask();
    void AssignSerial(CCommEntry& entry, unsigned char address, bool security);
    void AssignNetwork(CCommEntry& entry, unsigned char address, bool security);
};

extern CComm g_Comm;

#endif
