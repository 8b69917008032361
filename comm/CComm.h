// Port manager: the port table filled from the configuration's PORT entries.
#ifndef COMM_CCOMM_H
#define COMM_CCOMM_H

#include <cstdint>

#include "comm/CCommEntry.h"

enum { COMM_MAX_ENTRIES = 6, COMM_MODEM_INIT_SIZE = 50 };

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
    // The monitor's side of exchanging the two UARTs between the debug
    // console and the other serial port: with false, unless already done,
    // the monitor takes the other device as its console ("idev -d0
    // console"); with true the reverse ("idev -d1 console").  Moving the
    // serial drivers between the UARTs comes with the serial driver.
    void DebugSerialPort(bool back);
    // "RX_EVENT_FLAGS" and the "Comm Tasks" thread (created suspended), and
    // its resumption at the end of the start-up.  Not built yet: the
    // command protocol adds them; both do nothing.
    void Initialize() {}
    void ResumeCommTask() {}

    uint8_t m_nEntries;
    char m_szModemInit[COMM_MODEM_INIT_SIZE];
    uint8_t m_bModemFound;
    uint8_t m_bTcpK27Taken;   // slot 2 replaced by a configured TCP K27 port
    uint8_t m_bUdpDscTaken;   // slot 3 replaced by a configured discovery port
    CCommEntry m_Entries[COMM_MAX_ENTRIES];
    uint8_t m_bConsoleSwapped;
    uint8_t m_bDiscovery;
    uint8_t m_nK27Multiplier;
};

extern CComm g_Comm;

#endif
