/*
 * Chains the TCP server, framing and command layers, and resets the framing whenever a connection
 * starts.
 */
#include "comm/CERTDTcpStack.h"

#include "peripherals/CPeripheral.h"

CERTDTcpStack::CERTDTcpStack()
{
    m_Server.SetLayers(&m_TransLayer, nullptr);
    m_TransLayer.SetLayers(&m_CommandLayer, &m_Server);
    m_CommandLayer.SetLayers(nullptr, &m_TransLayer);
    m_Server.SetConnectionListener(&CERTDTcpStack::OnConnection, this);
}

CERTDTcpStack::~CERTDTcpStack() {}

int CERTDTcpStack::Poll() { return 1; }

void CERTDTcpStack::ConfigureDriver(unsigned short port)
{
    // Set before the server gets its port, so the first command already meets the right address.
    m_CommandLayer.ConfigureDriver(g_Peripheral.m_Address.m_nRTDAddress);
    m_Server.ConfigureDriver(port);
}

void CERTDTcpStack::OnConnection(void* stack, bool started)
{
    // The end of a connection needs no action.
    if (started)
        static_cast<CERTDTcpStack*>(stack)->m_TransLayer.Restart();
}
