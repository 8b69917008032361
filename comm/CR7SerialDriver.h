// The interrupt-driven driver of one of the board's two 16550 UARTs.  The
// receive interrupt fills the receive ring and sets its flags (0x1 unless
// the port manager adds more) in the port manager's "RX_EVENT_FLAGS"; the
// transmit interrupt empties the transmit ring, up to 15 bytes at a time,
// with the line driver enabled (control bit set, RTS cleared) for the whole
// burst and released once the UART has sent its last bit.
#ifndef COMM_CR7SERIALDRIVER_H
#define COMM_CR7SERIALDRIVER_H

#include <cstdint>

#include "comm/CSerialDriver.h"
#include "tx_api.h"

enum : uint32_t { R7_UART0 = 0xEF600300u, R7_UART1 = 0xEF600400u };

class CR7SerialDriver : public CSerialDriver {
 public:
  CR7SerialDriver();
  ~CR7SerialDriver() override;

  int WriteChar(unsigned char c) override;
  int ReadChar(int* c) override;
  // Port 0 takes UART 0, any other port UART 1; the line goes through the
  // monitor's mon_cominit; both lines off afterwards.
  int Initialize(int port, int baud, int dataBits, int options, int ringSize) override;
  // Empties both rings (the interrupt handlers held off meanwhile).
  void FlushBuffers() override;
  void TxIsr() override;
  void RxIsr(unsigned char c) override;

  void SetRTS(bool on);
  void SetCTRL(bool on);
  // The monitor's device number of this driver's UART (0 or 1).
  int UartDevice() const { return m_pUart == R7_UART0 ? 0 : 1; }

  uint8_t m_bTxIdle;
  TX_EVENT_FLAGS_GROUP* m_pRxEvent;
  ULONG m_nRxEventFlags;  // the flags a received byte sets in m_pRxEvent
  unsigned short* m_pControlReg;
  uint32_t m_pUart;  // board address of the UART's registers
};

#endif
