/*
 * Links the discovery layer and the UDP driver to each other at construction; received data then
 * needs no polling here.
 */
#include "comm/CDiscoverUdpStack.h"

CDiscoverUdpStack::CDiscoverUdpStack()
{
    m_UdpDriver.SetLayers(&m_AppLayer, nullptr);
    m_AppLayer.SetLayers(nullptr, &m_UdpDriver);
}

CDiscoverUdpStack::~CDiscoverUdpStack() {}

int CDiscoverUdpStack::Poll() { return 1; }

void CDiscoverUdpStack::ConfigureDriver(unsigned short port) { m_UdpDriver.ConfigureDriver(port); }
