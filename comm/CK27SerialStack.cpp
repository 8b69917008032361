/*
 * Links three member layers so that received bytes climb from the serial layer through the link
 * layer to the application layer.
 */
#include "comm/CK27SerialStack.h"

#include "comm/CR7SerialDriver.h"

CK27SerialStack::CK27SerialStack() {
  m_SerialLayer.SetLayers(&m_LinkLayer, nullptr);
  m_LinkLayer.SetLayers(&m_AppLayer, &m_SerialLayer);
  m_AppLayer.SetLayers(nullptr, &m_LinkLayer);
  m_LinkLayer.Configure(1, true, false, 1);
}

CK27SerialStack::~CK27SerialStack() {}

int CK27SerialStack::Poll() { return m_SerialLayer.Poll() != 0 ? 1 : 0; }

void CK27SerialStack::ConfigureDriver(CSerialDriver* driver) {
  m_SerialLayer.m_pDriver = driver;
  // The cast gives null for a driver of another type.
  m_LinkLayer.SetSerialDriver(dynamic_cast<CR7SerialDriver*>(driver));
}
