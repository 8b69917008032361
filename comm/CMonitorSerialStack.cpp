/*
 * Links a console layer above a serial layer, so typed bytes climb and echoes descend, while the
 * first prompt and WriteString text enter at the serial layer directly.
 */
#include "comm/CMonitorSerialStack.h"

#include <cstring>

CMonitorSerialStack::CMonitorSerialStack()
{
    m_SerialLayer.SetLayers(&m_AppLayer, nullptr);
    m_AppLayer.SetLayers(nullptr, &m_SerialLayer);
}

CMonitorSerialStack::~CMonitorSerialStack() {}

int CMonitorSerialStack::Poll() { return m_SerialLayer.Poll() != 0 ? 1 : 0; }

void CMonitorSerialStack::ConfigureDriver(CSerialDriver* driver)
{
    m_AppLayer.m_bTcp = 0;
    m_SerialLayer.m_pDriver = driver;
    // The driver must be set first, since this prompt leaves through it.
    m_SerialLayer.SendData(reinterpret_cast<unsigned char*>(const_cast<char*>("R8>")), 3);
}

void CMonitorSerialStack::WriteString(const char* text)
{
    if (text)
        m_SerialLayer.SendData(reinterpret_cast<unsigned char*>(const_cast<char*>(text)), strlen(text));
}
