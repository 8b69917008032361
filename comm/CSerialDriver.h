// A serial port driver: the device under the byte-stream serial layer.  Its
// rings are shared between the port's interrupt handlers and the thread that
// reads or writes; ReadChar and WriteChar mask the external interrupts while
// they touch a ring.
#ifndef COMM_CSERIALDRIVER_H
#define COMM_CSERIALDRIVER_H

#include "comm/CRingBuffer.h"

class CSerialDriver {
 public:
  CSerialDriver() : m_pTxBuffer(nullptr), m_pRxBuffer(nullptr) {}
  CSerialDriver(const CSerialDriver&) = delete;
  CSerialDriver& operator=(const CSerialDriver&) = delete;

  // Queues one byte and starts the transmitter; 1.
  virtual int WriteChar(unsigned char c) = 0;
  // The oldest received byte into *c (-1 when none); 1 when more remain.
  virtual int ReadChar(int* c) = 0;
  // Port, baud rate, data bits, option word, ring size: sets the port up and
  // creates both rings; 1.
  virtual int Initialize(int port, int baud, int dataBits, int options, int ringSize) = 0;
  virtual ~CSerialDriver() {
    delete m_pTxBuffer;
    delete m_pRxBuffer;
  }
  virtual int GetRxFree() { return m_pRxBuffer ? m_pRxBuffer->Free() : 0; }
  virtual int GetRxSize() { return m_pRxBuffer ? m_pRxBuffer->m_nSize : 0; }
  virtual void FlushBuffers() {
    if (m_pTxBuffer) m_pTxBuffer->Flush();
    if (m_pRxBuffer) m_pRxBuffer->Flush();
  }
  virtual void TxIsr() = 0;
  virtual void RxIsr(unsigned char c) = 0;

  CRingBuffer* m_pTxBuffer;
  CRingBuffer* m_pRxBuffer;
};

#endif
