// UIC0, the universal interrupt controller, and the timed interrupt sources:
// the fixed-interval timer, the clock-tick line and the frequency-count line.
//
// Status: a source is pending when it was pulsed or set (latched until a one
// is written to its status bit) or, for a level-sensitive source (trigger bit
// 0), while its input is active (polarity bit 1: active high).  A source with
// its trigger bit set latches on the edge to active.  Masked status is status
// and enable.  Enabled, non-critical pending sources drive the external
// interrupt: the firmware's `external` handler runs in interrupt context at
// the kernel's next preemption point, and again as long as a source stays
// pending.  A source raised while masked stays pending and is delivered once
// it is enabled.  Critical sources are not delivered (nothing on this board
// handles a critical interrupt); the vector register names the highest one.
#include "board_internal.h"
#include "tx_host.h"

namespace {

enum : uint32_t {
  DCR_UIC0_SR = 0xC0, DCR_UIC0_SRS = 0xC1, DCR_UIC0_ER = 0xC2, DCR_UIC0_CR = 0xC3,
  DCR_UIC0_PR = 0xC4, DCR_UIC0_TR = 0xC5, DCR_UIC0_MSR = 0xC6, DCR_UIC0_VR = 0xC7,
  DCR_UIC0_VCR = 0xC8,
};

// Consecutive deliveries without the handler taking the source away.
const unsigned kStormLimit = 100000;

struct Uic {
  uint32_t latch;
  uint32_t level;  // input levels as the devices drive them
  uint32_t er, cr, pr, tr, vcr;
  bool posted;
  bool inDelivery;
} g_uic;

void (*g_external)(void);
void (*g_fit)(void);
unsigned long g_externalEntries;
unsigned long g_fitInterrupts;

uint32_t active_inputs() { return (g_uic.level & g_uic.pr) | (~g_uic.level & ~g_uic.pr); }
uint32_t status() { return g_uic.latch | (active_inputs() & ~g_uic.tr); }
uint32_t external_pending() { return status() & g_uic.er & ~g_uic.cr; }

void deliver_external(void*);

void update() {
  if (g_uic.posted || g_uic.inDelivery || g_external == nullptr || !tx_host_booted()) return;
  if (external_pending() == 0) return;
  g_uic.posted = true;
  tx_host_interrupt(deliver_external, nullptr);
}

void deliver_external(void*) {
  g_uic.posted = false;
  if (g_uic.inDelivery || g_external == nullptr) return;
  unsigned rounds = 0;
  while (external_pending() != 0) {
    if (++rounds > kStormLimit) {
      board_fault("interrupt sources 0x%08X stay pending: the handler never serves them",
                  external_pending());
      g_uic.er &= ~external_pending();
      break;
    }
    g_uic.inDelivery = true;
    uint32_t saved = r7board::enter_interrupt();
    ++g_externalEntries;
    g_external();
    r7board::leave_interrupt(saved);
    g_uic.inDelivery = false;
  }
}

uint32_t vector() {
  uint32_t critical = status() & g_uic.er & g_uic.cr;
  if (critical == 0) return 0;
  bool msbFirst = (g_uic.vcr & 1u) != 0;
  unsigned bit = msbFirst ? (unsigned)__builtin_clz(critical) : 31u - (unsigned)__builtin_ctz(critical);
  unsigned position = msbFirst ? bit : 31u - bit;
  return (g_uic.vcr & ~3u) + 512u * position;
}

uint32_t uic_dcr_read(void*, uint32_t dcrn) {
  switch (dcrn) {
    case DCR_UIC0_SR: return status();
    case DCR_UIC0_SRS: return status();
    case DCR_UIC0_ER: return g_uic.er;
    case DCR_UIC0_CR: return g_uic.cr;
    case DCR_UIC0_PR: return g_uic.pr;
    case DCR_UIC0_TR: return g_uic.tr;
    case DCR_UIC0_MSR: return status() & g_uic.er;
    case DCR_UIC0_VR: return vector();
    case DCR_UIC0_VCR: return g_uic.vcr;
  }
  return 0;
}

void uic_dcr_write(void*, uint32_t dcrn, uint32_t value) {
  switch (dcrn) {
    case DCR_UIC0_SR: g_uic.latch &= ~value; break;
    case DCR_UIC0_SRS: g_uic.latch |= value; break;
    case DCR_UIC0_ER: g_uic.er = value; break;
    case DCR_UIC0_CR: g_uic.cr = value; break;
    case DCR_UIC0_PR: g_uic.pr = value; break;
    case DCR_UIC0_TR: g_uic.tr = value; break;
    case DCR_UIC0_VCR: g_uic.vcr = value; break;
    default:
      board_fault("write of 0x%08X to read-only interrupt controller register 0x%X", value, dcrn);
      return;
  }
  update();
}

const board_dcr_ops kUicOps = {uic_dcr_read, uic_dcr_write};

// ---- timed sources ----
struct Periodic {
  uint32_t hz;          // 0: off
  uint32_t batch;       // periods per kernel event
  uint64_t epoch;       // ns
  uint64_t done;        // periods handled
  int event;            // kernel event id, 0 none
  void (*fire)(unsigned count);
};

Periodic g_fitTimer, g_clockTick, g_frequency;

uint64_t periods_at(const Periodic& p, uint64_t ns) {
  return (uint64_t)((unsigned __int128)(ns - p.epoch) * p.hz / 1000000000u);
}

uint64_t time_of(const Periodic& p, uint64_t period) {
  // first ns at which `period` periods have passed
  unsigned __int128 t = (unsigned __int128)period * 1000000000u + p.hz - 1;
  return p.epoch + (uint64_t)(t / p.hz);
}

void periodic_event(void* arg);

void schedule(Periodic& p) {
  p.event = tx_host_event_at(time_of(p, p.done + p.batch), periodic_event, &p);
}

void periodic_event(void* arg) {
  Periodic& p = *static_cast<Periodic*>(arg);
  p.event = 0;
  uint64_t due = periods_at(p, tx_host_now_ns());
  uint64_t count = due > p.done ? due - p.done : 0;
  p.done = due;
  schedule(p);
  while (count > 0) {
    unsigned n = count > 1000000u ? 1000000u : (unsigned)count;
    count -= n;
    p.fire(n);
  }
}

void start(Periodic& p, const char* rateKey, long defaultHz, uint32_t batch) {
  long hz = board_config_int(rateKey, defaultHz);
  p.hz = hz > 0 ? (uint32_t)hz : 0;
  p.batch = batch ? batch : 1;
  p.epoch = tx_host_now_ns();
  p.done = 0;
  if (p.hz) schedule(p);
}

void stop(Periodic& p) {
  if (p.event) tx_host_event_cancel(p.event);
  p.event = 0;
}

void fire_clock_tick(unsigned) { board_uic_pulse(UIC_CLOCK_TICK); }
void fire_frequency(unsigned) { board_uic_pulse(UIC_FREQUENCY); }
void fire_fit(unsigned count) { r7board::deliver_fit(count); }

}  // namespace

void board_set_interrupt_handlers(void (*external)(void), void (*fit)(void)) {
  g_external = external;
  g_fit = fit;
  update();
}

namespace {

// A device on a host thread of its own (outside the kernel's threads, while
// the kernel runs) hands its line change to interrupt context.
struct LineChange {
  uint32_t mask;
  int level;  // 0, 1, or -1 for a pulse
};

bool foreign_thread() {
  return tx_host_booted() && !tx_host_in_thread() && !tx_host_in_interrupt() &&
         !tx_host_in_timer() && !tx_host_in_init();
}

void apply_line_change(void* arg) {
  LineChange* change = static_cast<LineChange*>(arg);
  if (change->level < 0) board_uic_pulse(change->mask);
  else board_uic_set_line(change->mask, change->level);
  delete change;
}

bool marshalled(uint32_t mask, int level) {
  if (!foreign_thread()) return false;
  tx_host_interrupt(apply_line_change, new LineChange{mask, level});
  return true;
}

}  // namespace

void board_uic_set_line(uint32_t mask, int asserted) {
  if (marshalled(mask, asserted ? 1 : 0)) return;
  uint32_t before = active_inputs();
  if (asserted) {
    g_uic.level |= mask;
  } else {
    g_uic.level &= ~mask;
  }
  g_uic.latch |= (active_inputs() & ~before) & g_uic.tr;  // edge-triggered sources latch
  update();
}

void board_uic_pulse(uint32_t mask) {
  if (marshalled(mask, -1)) return;
  g_uic.latch |= mask;
  update();
}

uint32_t board_uic_status(void) { return status(); }
uint32_t board_uic_enable(void) { return g_uic.er; }
unsigned long board_external_entries(void) { return g_externalEntries; }
unsigned long board_fit_interrupts(void) { return g_fitInterrupts; }

void board_start(void) {
  board_stop();
  g_uic.posted = false;
  g_fitTimer.fire = fire_fit;
  g_clockTick.fire = fire_clock_tick;
  g_frequency.fire = fire_frequency;
  start(g_fitTimer, "fit_hz", 3960, (uint32_t)board_config_int("fit_batch", 33));
  start(g_clockTick, "clock_tick_hz", 100, 1);
  start(g_frequency, "frequency_count_hz", 0, 1);
  r7board::uart_kick();
  update();
}

void board_stop(void) {
  stop(g_fitTimer);
  stop(g_clockTick);
  stop(g_frequency);
}

namespace r7board {

void deliver_fit(unsigned count) {
  if (g_fit == nullptr) return;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t saved = enter_interrupt();
    ++g_fitInterrupts;
    g_fit();
    leave_interrupt(saved);
  }
}

void uic_reset() {
  board_stop();
  g_uic = Uic{};
  // As the monitor leaves it: every input active high, level-sensitive.
  g_uic.pr = 0xFFFFFFFFu;
  g_externalEntries = 0;
  g_fitInterrupts = 0;
}

void uic_map() { board_map_dcrs("interrupt controller UIC0", DCR_UIC0_SR, 9, &kUicOps, nullptr); }

}  // namespace r7board
