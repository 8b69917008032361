#include "comm/CComm.h"

#include "common/cpu/mon_calls.h"

#include <cstring>

CComm::CComm() : m_nEntries(0), m_bModemFound(0), m_bTcpK27Taken(0), m_bUdpDscTaken(0), m_bConsoleSwapped(0),
                 m_bDiscovery(1), m_nK27Multiplier(1)
{
    memset(m_szModemInit, 0, sizeof m_szModemInit);
    strcpy(m_szModemInit, "AT&F&D0&C0&K0V0S0=1&W0\r");
    ResetPortTable();
}

CComm::~CComm() {}

void CComm::ResetPortTable()
{
    for (auto& e : m_Entries)
        e = CCommEntry();
    m_Entries[0].m_nType = 1;
    m_Entries[0].m_nPort = 1;
    m_Entries[0].m_nBaudRate = 115200;
    m_Entries[0].m_nProtocol = 1;
    m_Entries[1].m_nType = 1;
    m_Entries[1].m_nPort = 2;
    m_Entries[1].m_nBaudRate = 19200;
    m_Entries[1].m_nProtocol = 2;
    m_Entries[2].m_nType = 2;
    m_Entries[2].m_nPort = 3001;
    m_Entries[2].m_nProtocol = 1;
    m_Entries[3].m_nType = 4;
    m_Entries[3].m_nPort = 3702;
    m_Entries[3].m_nProtocol = 7;
    m_nEntries = 4;
    m_bTcpK27Taken = 0;
    m_bUdpDscTaken = 0;
}

int CComm::AddEntry(CCommEntry* entry)
{
    if (!entry)
        return 0;
    if ((entry->m_nType == 1 || entry->m_nType == 3) && entry->m_nPort == 1) {
        m_Entries[0].m_nType = entry->m_nType;
        m_Entries[0].m_nBaudRate = entry->m_nBaudRate;
        m_Entries[0].m_nOption = entry->m_nOption;
        m_Entries[0].m_nProtocol = entry->m_nProtocol;
        return 1;
    }
    if (entry->m_nType == 1 && entry->m_nPort == 2) {
        m_Entries[1].m_nType = 1;
        m_Entries[1].m_nBaudRate = entry->m_nBaudRate;
        m_Entries[1].m_nOption = entry->m_nOption;
        m_Entries[1].m_nProtocol = entry->m_nProtocol;
        return 1;
    }
    if (entry->m_nType == 2 && entry->m_nProtocol == 1 && !m_bTcpK27Taken) {
        m_bTcpK27Taken = 1;
        m_Entries[2] = *entry;
        return m_nEntries < COMM_MAX_ENTRIES;
    }
    if (entry->m_nType == 4 && entry->m_nProtocol == 7 && !m_bUdpDscTaken) {
        m_bUdpDscTaken = 1;
        m_Entries[3] = *entry;
        return m_nEntries < COMM_MAX_ENTRIES;
    }
    if (m_nEntries >= COMM_MAX_ENTRIES)
        return 0;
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
    m_nK27Multiplier = m ? m : 1;
}

void CComm::DebugSerialPort(bool back)
{
    if (!back) {
        if (m_bConsoleSwapped)
            return;
        m_bConsoleSwapped = 1;
        mon_docommand("idev -d0 console", 0);
    } else {
        if (!m_bConsoleSwapped)
            return;
        m_bConsoleSwapped = 0;
        mon_docommand("idev -d1 console", 0);
    }
}
