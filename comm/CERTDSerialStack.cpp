/*
 * Chains the byte-stream, framing and command layers, so received bytes climb to the commands and
 * answers return the same way.
 */
#include "comm/CERTDSerialStack.h"

#include "peripherals/CPeripheral.h"

CERTDSerialStack::CERTDSerialStack()
{
    m_SerialLayer.SetLayers(&m_TransLayer, nullptr);
    m_TransLayer.SetLayers(&m_CommandLayer, &m_SerialLayer);
    m_CommandLayer.SetLayers(nullptr, &m_TransLayer);
}

CERTDSerialStack::~CERTDSerialStack() {}

int CERTDSerialStack::Poll() { return m_SerialLayer.Poll() != 0 ? 1 : 0; }

void CERTDSerialStack::ConfigureDriver(CSerialDriver* driver)
{
    // The address is copied, so a later change needs another call.
    m_CommandLayer.ConfigureDriver(g_Peripheral.m_Address.m_nRTDAddress);
    m_SerialLayer.m_pDriver = driver;
}
