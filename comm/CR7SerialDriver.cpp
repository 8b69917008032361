#include "comm/CR7SerialDriver.h"

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/ppc405.h"

namespace {
const uint32_t kIer = 1, kMcr = 4, kLsr = 5;
const uint8_t kIerTransmitEmpty = 0x02, kMcrRts = 0x02, kLsrTransmitterEmpty = 0x40;
const uint32_t kControlRegister = 0xF0200000u;
const unsigned short kLineDriver = 0x0100;
const int kFifoBurst = 15;
const int kEmptyPolls = 200000;

// The rings are shared with the interrupt handlers: every external source is
// held off while a thread touches them.  The thread is not switched out
// meanwhile, and it waits for nothing: the enable register is read and
// written directly, not through the monitor (whose lock another thread may
// hold or be handed).  Switched out or waiting there, it would leave every
// source masked for as long as other threads ran (a card or log write), and
// the UARTs' 16-byte FIFOs would overrun.
class ExternalMasked {
 public:
  ExternalMasked() : m_posture(tx_interrupt_control(TX_INT_DISABLE)), m_saved(ppcMfuicer()) { ppcMtuicer(0); }
  ~ExternalMasked() {
    ppcMtuicer(m_saved);
    tx_interrupt_control(m_posture);
  }

 private:
  UINT m_posture;
  uint32_t m_saved;
};
}  // namespace

CR7SerialDriver::CR7SerialDriver()
    : m_bTxIdle(1), m_pRxEvent(nullptr), m_nRxEventFlags(0x1), m_pControlReg(nullptr), m_pUart(R7_UART0) {}

CR7SerialDriver::~CR7SerialDriver() {}

int CR7SerialDriver::Initialize(int port, int baud, int dataBits, int options, int ringSize) {
  delete m_pRxBuffer;
  delete m_pTxBuffer;
  m_pRxBuffer = new CRingBuffer(ringSize);
  m_pTxBuffer = new CRingBuffer(ringSize);
  m_pUart = port == 0 ? R7_UART0 : R7_UART1;
  mon_cominit(port, baud, dataBits, static_cast<unsigned long>(options));
  m_pControlReg = mon_getCS3ptr();
  SetCTRL(false);
  SetRTS(false);
  return 1;
}

int CR7SerialDriver::WriteChar(unsigned char c) {
  if (!m_pTxBuffer) return 1;
  ExternalMasked masked;
  m_pTxBuffer->Put(c);
  reg_write8(m_pUart + kIer, static_cast<uint8_t>(reg_read8(m_pUart + kIer) | kIerTransmitEmpty));
  return 1;
}

int CR7SerialDriver::ReadChar(int* c) {
  if (!m_pRxBuffer) {
    *c = -1;
    return 0;
  }
  ExternalMasked masked;
  return m_pRxBuffer->Get(c);
}

void CR7SerialDriver::FlushBuffers() {
  ExternalMasked masked;
  CSerialDriver::FlushBuffers();
}

void CR7SerialDriver::RxIsr(unsigned char c) {
  if (m_pRxBuffer) m_pRxBuffer->Put(c);
  if (m_pRxEvent) tx_event_flags_set(m_pRxEvent, m_nRxEventFlags, TX_OR);
}

void CR7SerialDriver::TxIsr() {
  if (m_pTxBuffer && m_pTxBuffer->m_nCount != 0) {
    SetRTS(false);
    SetCTRL(true);
    m_bTxIdle = 0;
    for (int n = 0; n < kFifoBurst && m_pTxBuffer->m_nCount != 0; ++n) {
      int c = -1;
      m_pTxBuffer->Get(&c);
      reg_write8(m_pUart, static_cast<uint8_t>(c));
    }
    return;
  }
  reg_write8(m_pUart + kIer, static_cast<uint8_t>(reg_read8(m_pUart + kIer) & ~kIerTransmitEmpty));
  for (int n = 0; n < kEmptyPolls && !(reg_read8(m_pUart + kLsr) & kLsrTransmitterEmpty); ++n) {
  }
  m_bTxIdle = 1;
  SetRTS(true);
  SetCTRL(false);
}

void CR7SerialDriver::SetRTS(bool on) {
  uint8_t mcr = reg_read8(m_pUart + kMcr);
  reg_write8(m_pUart + kMcr, static_cast<uint8_t>(on ? (mcr | kMcrRts) : (mcr & ~kMcrRts)));
}

void CR7SerialDriver::SetCTRL(bool on) {
  unsigned short value = m_pControlReg ? *m_pControlReg : reg_read16(kControlRegister);
  value = static_cast<unsigned short>(on ? (value | kLineDriver) : (value & ~kLineDriver));
  if (m_pControlReg) *m_pControlReg = value;
  reg_write16(kControlRegister, value);
}
