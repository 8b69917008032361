// The two 16550 UARTs: UART0 at 0xEF600300 (UIC 0x80000000) and UART1 at
// 0xEF600400 (UIC 0x40000000), byte registers only.
//
//   +0 receive buffer / transmit holding (divisor latch low with LCR 0x80)
//   +1 interrupt enable: 0x01 data, 0x02 transmit empty, 0x04 line status,
//      0x08 modem status (divisor latch high with LCR 0x80)
//   +2 interrupt identification (read) / FIFO control (write)
//   +3 line control  +4 modem control (0x02 RTS, 0x10 loop)
//   +5 line status: 0x01 data ready, 0x02 overrun, 0x20 holding empty,
//      0x40 transmitter empty  +6 modem status  +7 scratch
//
// Sixteen-byte FIFOs both ways.  Sent bytes leave at the line speed of the
// divisor latch on the kernel clock (the whole FIFO as one burst); once the
// FIFO is empty the transmit-empty interrupt is raised.  Enabling that
// interrupt while the holding register is empty raises it at once.  Received
// bytes come from the host side (board_uart_inject) and wait on the line; they
// enter the receive FIFO at the line speed, however fast the host side wrote
// them, a few at a time (kRxBatch) as each has fully arrived.  A byte that
// finds the FIFO full is lost, marks an overrun in the line status and counts
// (board_uart_overruns: a status the firmware reads clears the mark, the
// count stays until the next power-on or restart).  With
// no line speed (divisor 0) the FIFO takes waiting bytes as it has room.  The
// scratch register keeps its value across a firmware restart.
//
// A host side standing for a cable (a pseudo-terminal, a TCP client) asks
// board_uart_line_room before it takes bytes from its peer: the line then
// holds no more than it carries in kCableNs, and the peer's own buffers fill
// and slow it, as a writer on a real line is slowed.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "board_internal.h"
#include "tx_host.h"

namespace {

const size_t kFifo = 16;
// Bytes that enter the receive FIFO together: the last of them has fully
// arrived when they do, so no byte comes earlier than the line allows.
const size_t kRxBatch = 8;
const size_t kLineBuffer = 1u << 20;
// What a cable holds ahead of the line: the bytes the line carries in 40 ms,
// at least two FIFOs' worth.
const uint64_t kCableNs = 40000000;
const size_t kCableMin = 32;
const uint32_t kDefaultBaud = 115200;

enum : uint8_t {
  IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08,
  LSR_DR = 0x01, LSR_OE = 0x02, LSR_ERRORS = 0x1E, LSR_THRE = 0x20, LSR_TEMT = 0x40,
  LCR_DLAB = 0x80, MCR_LOOP = 0x10,
};

struct Uart {
  int index;
  uint32_t base;
  uint32_t uicLine;
  uint8_t ier, lcr, mcr, scr, fcr, dll, dlm;
  uint8_t lsrErrors;
  unsigned long overruns;  // bytes lost to a full receive FIFO
  uint8_t modemInputs, modemDeltas;
  std::deque<uint8_t> rx, tx;
  bool threPending;
  bool shifting;
  uint64_t busyUntil;
  int txEvent;
  // receiving at the line speed (kernel context)
  int rxEvent;
  size_t rxComing;     // bytes the pending rxEvent brings in
  uint64_t rxLineFree; // when the last byte brought in had fully arrived
  // host side, shared with other host threads
  std::mutex lock;
  std::deque<uint8_t> line;
  size_t cable = kCableMin;     // bytes a cable may keep waiting on the line
  std::condition_variable room;  // the line has taken bytes
  bool arrivalPosted;
  std::string collected;
  void (*output)(void*, const uint8_t*, size_t);
  void* outputCtx;
};

Uart g_uart[2];

uint32_t baud(const Uart& u) {
  uint32_t divisor = ((uint32_t)u.dlm << 8) | u.dll;
  if (divisor == 0) return 0;
  return (uint32_t)board_config_int("uart_clock_hz", 11059200) / 16u / divisor;
}

uint64_t byte_ns(const Uart& u) {
  uint32_t b = baud(u);
  if (b == 0) return 0;
  unsigned bits = 1 + 5 + (u.lcr & 3) + ((u.lcr & 0x08) ? 1 : 0) + ((u.lcr & 0x04) ? 2 : 1);
  return (uint64_t)bits * 1000000000ull / b;
}

// Kernel context, after a change of the line speed or the character size.
void set_cable(Uart& u) {
  uint64_t perByte = byte_ns(u);
  size_t bytes = perByte == 0 ? kCableMin : (size_t)(kCableNs / perByte);
  std::lock_guard<std::mutex> g(u.lock);
  u.cable = bytes < kCableMin ? kCableMin : bytes;
  u.room.notify_all();
}

// Bytes left the line; caller holds u.lock.  A cable waiting for room is
// woken once half of what it may keep has gone.
void line_taken(Uart& u) {
  if (u.line.size() <= u.cable / 2) u.room.notify_all();
}

unsigned trigger_level(const Uart& u) {
  static const unsigned levels[4] = {1, 4, 8, 14};
  return (u.fcr & 1) ? levels[u.fcr >> 6] : 1;
}

uint8_t interrupt_id(const Uart& u) {
  if ((u.ier & IER_RLS) && (u.lsrErrors & LSR_ERRORS)) return 0x06;
  if ((u.ier & IER_RDA) && !u.rx.empty()) return u.rx.size() >= trigger_level(u) ? 0x04 : 0x0C;
  if ((u.ier & IER_THRE) && u.threPending) return 0x02;
  if ((u.ier & IER_MS) && (u.modemDeltas & 0x0F)) return 0x00;
  return 0x01;
}

void update_line(Uart& u) { board_uic_set_line(u.uicLine, interrupt_id(u) != 0x01); }

// One received byte into the FIFO; a full FIFO loses it (overrun).
void receive(Uart& u, uint8_t value) {
  if (u.rx.size() < kFifo) {
    u.rx.push_back(value);
  } else {
    u.lsrErrors |= LSR_OE;
    ++u.overruns;
  }
}

void schedule_receive(Uart& u);

// With no line speed the FIFO takes waiting bytes as it has room.  With one,
// a register access starts the delivery of bytes that wait on the line with
// none due (they came before the kernel ran).
void refill_unpaced(Uart& u) {
  if (byte_ns(u) != 0 && tx_host_booted()) {
    schedule_receive(u);
    return;
  }
  std::lock_guard<std::mutex> g(u.lock);
  while (u.rx.size() < kFifo && !u.line.empty()) {
    u.rx.push_back(u.line.front());
    u.line.pop_front();
  }
  line_taken(u);
}

void rx_due(void* arg);

// The next bytes waiting on the line, due when the last of them has fully
// arrived at the line speed.  Kernel context.
void schedule_receive(Uart& u) {
  if (u.rxEvent) return;
  uint64_t perByte = byte_ns(u);
  if (perByte == 0) {
    refill_unpaced(u);
    return;
  }
  size_t coming;
  {
    std::lock_guard<std::mutex> g(u.lock);
    coming = u.line.size() < kRxBatch ? u.line.size() : kRxBatch;
  }
  if (coming == 0) return;
  uint64_t now = tx_host_now_ns();
  uint64_t start = u.rxLineFree > now ? u.rxLineFree : now;
  u.rxComing = coming;
  u.rxLineFree = start + coming * perByte;
  u.rxEvent = tx_host_event_at(u.rxLineFree, rx_due, &u);
}

void rx_due(void* arg) {
  Uart& u = *static_cast<Uart*>(arg);
  u.rxEvent = 0;
  {
    std::lock_guard<std::mutex> g(u.lock);
    for (; u.rxComing > 0 && !u.line.empty(); --u.rxComing) {
      receive(u, u.line.front());
      u.line.pop_front();
    }
    u.rxComing = 0;
    line_taken(u);
  }
  schedule_receive(u);
  update_line(u);
}

void arrival(void* arg) {
  Uart& u = *static_cast<Uart*>(arg);
  {
    std::lock_guard<std::mutex> g(u.lock);
    u.arrivalPosted = false;
  }
  schedule_receive(u);
  update_line(u);
}

void post_arrival(Uart& u) {  // caller holds u.lock
  if (!u.arrivalPosted && tx_host_booted()) {
    u.arrivalPosted = true;
    tx_host_interrupt(arrival, &u);
  }
}

void emit(Uart& u) {
  std::string bytes(u.tx.begin(), u.tx.end());
  u.tx.clear();
  if (bytes.empty()) return;
  if (u.mcr & MCR_LOOP) {  // sent at the line speed already
    for (char c : bytes) receive(u, static_cast<uint8_t>(c));
    return;
  }
  if (u.output) {
    u.output(u.outputCtx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return;
  }
  std::lock_guard<std::mutex> g(u.lock);
  u.collected += bytes;
}

void transmit_done(void* arg);

void schedule_done(Uart& u) {
  u.txEvent = tx_host_event_at(u.busyUntil, transmit_done, &u);
}

void transmitter_empty(Uart& u) {
  emit(u);
  u.shifting = false;
  u.threPending = true;
  update_line(u);
}

void transmit_done(void* arg) {
  Uart& u = *static_cast<Uart*>(arg);
  u.txEvent = 0;
  if (tx_host_now_ns() < u.busyUntil) {
    schedule_done(u);
    return;
  }
  transmitter_empty(u);
}

// The transmitter finished while nobody looked (an interrupt handler polling
// the line status runs before the kernel's events).
void catch_up(Uart& u) {
  if (u.shifting && tx_host_booted() && tx_host_now_ns() >= u.busyUntil) {
    if (u.txEvent) tx_host_event_cancel(u.txEvent);
    u.txEvent = 0;
    transmitter_empty(u);
  }
}

void write_thr(Uart& u, uint8_t value) {
  if (u.tx.size() >= kFifo) return;  // holding FIFO full: the byte is lost
  u.tx.push_back(value);
  u.threPending = false;
  uint64_t perByte = byte_ns(u);
  if (perByte == 0 || !tx_host_booted()) {
    transmitter_empty(u);
    return;
  }
  if (u.shifting) {
    u.busyUntil += perByte;
  } else {
    u.shifting = true;
    u.busyUntil = tx_host_now_ns() + perByte;
    schedule_done(u);
  }
  update_line(u);
}

uint32_t uart_read(void* ctx, uint32_t offset, unsigned width) {
  Uart& u = *static_cast<Uart*>(ctx);
  if (width != 1) {
    board_fault("%u-byte read of UART%d register +%u", width, u.index, offset);
    return 0xFFFFFFFFu;
  }
  catch_up(u);
  uint8_t v = 0;
  switch (offset) {
    case 0:
      if (u.lcr & LCR_DLAB) return u.dll;
      if (!u.rx.empty()) {
        v = u.rx.front();
        u.rx.pop_front();
      }
      refill_unpaced(u);
      break;
    case 1: return (u.lcr & LCR_DLAB) ? u.dlm : u.ier;
    case 2:
      refill_unpaced(u);
      v = interrupt_id(u) | ((u.fcr & 1) ? 0xC0 : 0);
      if ((v & 0x0F) == 0x02) u.threPending = false;  // reading the id takes it
      break;
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5:
      refill_unpaced(u);
      v = (u.rx.empty() ? 0 : LSR_DR) | u.lsrErrors;
      if (u.tx.empty()) v |= LSR_THRE;
      if (u.tx.empty() && !u.shifting) v |= LSR_TEMT;
      u.lsrErrors = 0;
      break;
    case 6: {
      uint8_t inputs = u.modemInputs;
      if (u.mcr & MCR_LOOP) {  // DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD
        inputs = (uint8_t)(((u.mcr & 0x01) << 5) | ((u.mcr & 0x02) << 3) | ((u.mcr & 0x04) << 4) |
                           ((u.mcr & 0x08) << 4));
      }
      v = inputs | u.modemDeltas;
      u.modemDeltas = 0;
      break;
    }
    case 7: return u.scr;
  }
  update_line(u);
  return v;
}

void uart_write(void* ctx, uint32_t offset, unsigned width, uint32_t value) {
  Uart& u = *static_cast<Uart*>(ctx);
  if (width != 1) {
    board_fault("%u-byte write of UART%d register +%u", width, u.index, offset);
    return;
  }
  catch_up(u);
  uint8_t v = (uint8_t)value;
  switch (offset) {
    case 0:
      if (u.lcr & LCR_DLAB) {
        u.dll = v;
        set_cable(u);
      } else {
        write_thr(u, v);
      }
      break;
    case 1:
      if (u.lcr & LCR_DLAB) {
        u.dlm = v;
        set_cable(u);
        break;
      }
      if ((v & IER_THRE) && !(u.ier & IER_THRE) && u.tx.empty()) u.threPending = true;
      u.ier = v & 0x0F;
      break;
    case 2:
      if (v & 0x02) {
        u.rx.clear();
        refill_unpaced(u);
      }
      if (v & 0x04) u.tx.clear();
      u.fcr = v & 0xC1;
      break;
    case 3:
      u.lcr = v;
      set_cable(u);
      break;
    case 4: u.mcr = v & 0x1F; break;
    case 5: case 6: break;  // status registers: writes ignored
    case 7: u.scr = v; break;
  }
  update_line(u);
}

const board_device_ops kUartOps = {uart_read, uart_write};

Uart* uart_at(int n) {
  if (n < 0 || n > 1) {
    board_fault("no UART%d on this board", n);
    return nullptr;
  }
  return &g_uart[n];
}

}  // namespace

size_t board_uart_inject(int n, const uint8_t* data, size_t length) {
  Uart* u = uart_at(n);
  if (u == nullptr) return 0;
  std::lock_guard<std::mutex> g(u->lock);
  size_t room = kLineBuffer - u->line.size();
  size_t take = length < room ? length : room;
  u->line.insert(u->line.end(), data, data + take);
  post_arrival(*u);
  return take;
}

size_t board_uart_line_room(int n, int timeoutMs) {
  Uart* u = uart_at(n);
  if (u == nullptr) return 0;
  std::unique_lock<std::mutex> g(u->lock);
  u->room.wait_for(g, std::chrono::milliseconds(timeoutMs), [u] { return u->line.size() <= u->cable / 2; });
  return u->line.size() < u->cable ? u->cable - u->line.size() : 0;
}

size_t board_uart_collect(int n, uint8_t* out, size_t max) {
  Uart* u = uart_at(n);
  if (u == nullptr) return 0;
  std::lock_guard<std::mutex> g(u->lock);
  size_t take = u->collected.size() < max ? u->collected.size() : max;
  u->collected.copy(reinterpret_cast<char*>(out), take);
  u->collected.erase(0, take);
  return take;
}

void board_uart_set_output(int n, void (*output)(void*, const uint8_t*, size_t), void* ctx) {
  if (Uart* u = uart_at(n)) {
    u->output = output;
    u->outputCtx = ctx;
  }
}

uint32_t board_uart_baud(int n) {
  Uart* u = uart_at(n);
  return u ? baud(*u) : 0;
}

unsigned long board_uart_overruns(int n) {
  Uart* u = uart_at(n);
  return u ? u->overruns : 0;
}

uint8_t board_uart_mcr(int n) {
  Uart* u = uart_at(n);
  return u ? u->mcr : 0;
}

uint8_t board_uart_scratch(int n) {
  Uart* u = uart_at(n);
  return u ? u->scr : 0;
}

void board_uart_set_scratch(int n, uint8_t value) {
  if (Uart* u = uart_at(n)) u->scr = value;
}

void board_uart_set_modem_inputs(int n, uint8_t lines) {
  Uart* u = uart_at(n);
  if (u == nullptr) return;
  uint8_t changed = (uint8_t)((u->modemInputs ^ lines) & 0xF0);
  u->modemDeltas |= (uint8_t)(((changed & 0x10) ? 0x01 : 0) | ((changed & 0x20) ? 0x02 : 0) |
                              ((changed & 0x80) ? 0x08 : 0) |
                              ((u->modemInputs & 0x40) && !(lines & 0x40) ? 0x04 : 0));
  u->modemInputs = lines & 0xF0;
  update_line(*u);
}

namespace r7board {

void uart_reset(bool keepScratch) {
  for (int n = 0; n < 2; ++n) {
    Uart& u = g_uart[n];
    if (u.txEvent) tx_host_event_cancel(u.txEvent);
    if (u.rxEvent) tx_host_event_cancel(u.rxEvent);
    u.index = n;
    u.base = n == 0 ? 0xEF600300u : 0xEF600400u;
    u.uicLine = n == 0 ? UIC_UART0 : UIC_UART1;
    uint32_t divisor = (uint32_t)board_config_int("uart_clock_hz", 11059200) / 16u / kDefaultBaud;
    // As the monitor leaves the line: 115200 8N1, FIFOs on, interrupts off.
    u.ier = 0;
    u.lcr = 0x03;
    u.mcr = 0;
    u.fcr = 0x01;
    u.dll = (uint8_t)divisor;
    u.dlm = (uint8_t)(divisor >> 8);
    if (!keepScratch) u.scr = 0;
    u.lsrErrors = 0;
    u.overruns = 0;
    u.modemInputs = 0xB0;  // CTS, DSR, DCD
    u.modemDeltas = 0;
    u.rx.clear();
    u.tx.clear();
    u.threPending = false;
    u.shifting = false;
    u.busyUntil = 0;
    u.txEvent = 0;
    u.rxEvent = 0;
    u.rxComing = 0;
    u.rxLineFree = 0;
    set_cable(u);
    std::lock_guard<std::mutex> g(u.lock);
    u.line.clear();
    u.room.notify_all();
    u.arrivalPosted = false;
    u.collected.clear();
    if (!keepScratch) {
      u.output = nullptr;
      u.outputCtx = nullptr;
    }
  }
}

void uart_map() {
  for (Uart& u : g_uart) {
    board_map_registers(u.index == 0 ? "UART0" : "UART1", u.base, 8, &kUartOps, &u);
  }
}

void uart_kick() {
  for (Uart& u : g_uart) {
    std::lock_guard<std::mutex> g(u.lock);
    if (!u.line.empty()) post_arrival(u);
  }
}

}  // namespace r7board
