/*
 * Passes received bytes up singly through Poll and outgoing bytes down through SendData, keeping
 * no buffer of its own.
 */
#include "comm/CK27SerialProtocol.h"

#include "comm/CSerialDriver.h"

int CK27SerialProtocol::Poll() {
  if (!m_pDriver) return 0;
  int c = -1;
  int more = m_pDriver->ReadChar(&c);
  // When c is still -1 nothing goes up, but more is returned all the same.
  if (c >= 0 && c <= 255 && m_pUpperLayer) {
    unsigned char byte = static_cast<unsigned char>(c);
    m_pUpperLayer->ProcessData(&byte, 1);
  }
  return more;
}

int CK27SerialProtocol::SendData(unsigned char* data, unsigned long length) {
  if (m_pDriver && data) {
    for (unsigned long i = 0; i < length; ++i) m_pDriver->WriteChar(data[i]);
  }
  return static_cast<int>(length);
}

int CK27SerialProtocol::ProcessData(unsigned char*, unsigned long) { return -1; }
