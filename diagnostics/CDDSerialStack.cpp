/*
 * Chains the serial, link and application layers from bottom to top; polling enters at the serial
 * layer and yields 0 until ConfigureDriver has bound a driver.
 */
#include "diagnostics/CDDSerialStack.h"

CDDSerialStack::CDDSerialStack()
{
    m_SerialLayer.SetLayers(&m_LinkLayer, nullptr);
    m_LinkLayer.SetLayers(&m_AppLayer, &m_SerialLayer);
    m_AppLayer.SetLayers(nullptr, &m_LinkLayer);
}

CDDSerialStack::~CDDSerialStack() {}

int CDDSerialStack::Poll()
{
    if (m_SerialLayer.m_pDriver == nullptr)
        return 0;
    return m_SerialLayer.Poll() != 0 ? 1 : 0;
}

void CDDSerialStack::ConfigureDriver(CSerialDriver* driver)
{
    m_SerialLayer.m_pDriver = driver;
    m_AppLayer.ConfigureDriver(0);
    m_LinkLayer.ConfigureDriver(0);
}
