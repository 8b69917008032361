/*
 * Links the three layers so that received bytes climb from driver through framing to commands and
 * answers return the same way; the address is set before the port.
 */
#include "comm/CERTDUdpStack.h"

#include "peripherals/CPeripheral.h"

CERTDUdpStack::CERTDUdpStack()
{
    m_UdpDriver.SetLayers(&m_TransLayer, nullptr);
    m_TransLayer.SetLayers(&m_CommandLayer, &m_UdpDriver);
    m_CommandLayer.SetLayers(nullptr, &m_TransLayer);
}

CERTDUdpStack::~CERTDUdpStack() {}

int CERTDUdpStack::Poll() { return 1; }

void CERTDUdpStack::ConfigureDriver(unsigned short port)
{
    m_CommandLayer.ConfigureDriver(g_Peripheral.m_Address.m_nRTDAddress);
    m_UdpDriver.ConfigureDriver(port);
}
