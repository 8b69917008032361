/*
 * Keeps one table entry per port number: AddEntry defines the port, and InitPort later gives that
 * entry its times.
 */
#include "peripherals/CIOManager.h"

void CIOManager::AddEntry(CIOPort* port)
{
    if (!port)
        return;
    int index = -1;
    for (int i = 0; i < m_nPorts; ++i) {
        if (m_Ports[i].m_nPort == port->m_nPort) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (m_nPorts >= IO_MAX_PORTS)
            return;
        index = m_nPorts++;
    }
    CIOPort& e = m_Ports[index];
    e.m_nPort = port->m_nPort;
    memcpy(e.m_Mask, port->m_Mask, sizeof e.m_Mask);
    e.m_nBoardId = port->m_nBoardId;
    // Defining a port again also wipes its times and active state, not just its mask and board.
    e.m_nOnTime = 0;
    e.m_nOffTime = 0;
    e.m_nCountdown = -1;
    e.m_bActive = 0;
}

void CIOManager::InitPort(CIOPort* port)
{
    if (!port || port->m_nOnTime == 0)
        return;
    for (int i = 0; i < m_nPorts; ++i) {
        CIOPort& e = m_Ports[i];
        if (e.m_nPort != port->m_nPort)
            continue;
        e.m_nOnTime = port->m_nOnTime;
        e.m_nOffTime = port->m_nOffTime;
        // An idle port gets countdown 0. An active one with on time 5 and a non-zero off time gets
        // 6, and without an off time it gets -1.
        if (!e.m_bActive)
            e.m_nCountdown = 0;
        else
            e.m_nCountdown = e.m_nOffTime != 0 ? static_cast<int32_t>(e.m_nOnTime + 1) : -1;
    }
}
