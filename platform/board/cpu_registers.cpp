// The processor's own registers: machine state register, special-purpose
// registers, condition register, and the plain device control registers of
// the on-chip memory, the chip control unit, the external interrupt
// registers and the external bus controller (indirect through 0x12/0x13).
//
// MSR[EE] of a kernel thread is the thread's interrupt posture in the kernel
// (on the board the kernel keeps MSR in each thread's context): clearing it
// holds off every interrupt and the fixed-interval timer until it is set again.
#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "board_internal.h"
#include "tx_host.h"

namespace {

const uint32_t kMsrPowerOn = MSR_CE | MSR_EE | MSR_ME;
const uint32_t kPvr = 0x40110082u;  // PPC405GP

uint32_t g_msr;     // MSR outside interrupt context (EE of threads: kernel posture)
uint32_t g_irqMsr;  // MSR while an interrupt handler runs
uint32_t g_cr;
std::map<uint32_t, uint32_t> g_spr;

// Processor device control registers kept as plain storage.
enum : uint32_t {
  DCR_EBC0_CFGADDR = 0x12, DCR_EBC0_CFGDATA = 0x13,
  DCR_OCM0_ISARC = 0x18, DCR_OCM0_ISCNTL = 0x19, DCR_OCM0_DSARC = 0x1A, DCR_OCM0_DSCNTL = 0x1B,
  DCR_EXISR = 0x40, DCR_EXIER = 0x42,
  DCR_CPC0_CR0 = 0xB1, DCR_CPC0_ER = 0xB9,
};
std::map<uint32_t, uint32_t> g_dcr;
uint32_t g_ebcIndex;
std::map<uint32_t, uint32_t> g_ebc;  // bank configuration / access parameters by index

bool known_spr(uint32_t n) {
  switch (n) {
    case SPR_SRR0: case SPR_SRR1: case SPR_SPRG0: case SPR_SPRG1: case SPR_SPRG2: case SPR_SPRG3:
    case SPR_PVR: case SPR_IAC3: case SPR_IAC4: case SPR_DVC1: case SPR_DVC2: case SPR_DBCR1:
    case SPR_EVPR: case SPR_DBSR: case SPR_DBCR0: case SPR_IAC1: case SPR_IAC2: case SPR_DAC1:
    case SPR_DAC2: case SPR_DCCR: case SPR_ICCR:
      return true;
    default:
      return false;
  }
}

uint32_t proc_dcr_read(void*, uint32_t dcrn) {
  if (dcrn == DCR_EBC0_CFGADDR) return g_ebcIndex;
  if (dcrn == DCR_EBC0_CFGDATA) return g_ebc[g_ebcIndex];
  return g_dcr[dcrn];
}

void proc_dcr_write(void*, uint32_t dcrn, uint32_t value) {
  if (dcrn == DCR_EBC0_CFGADDR) {
    g_ebcIndex = value;
  } else if (dcrn == DCR_EBC0_CFGDATA) {
    g_ebc[g_ebcIndex] = value;
  } else if (dcrn == DCR_EXISR) {
    g_dcr[dcrn] &= ~value;  // write one to clear
  } else {
    g_dcr[dcrn] = value;
  }
}

const board_dcr_ops kProcOps = {proc_dcr_read, proc_dcr_write};

}  // namespace

uint32_t msr_read(void) {
  uint32_t v;
  if (tx_host_in_interrupt()) {
    v = g_irqMsr;
  } else if (tx_host_in_thread()) {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    tx_interrupt_control(posture);
    v = (g_msr & ~MSR_EE) | (posture == TX_INT_ENABLE ? (uint32_t)MSR_EE : 0u);
  } else {
    v = g_msr;
  }
  tx_host_preemption_point();
  return v;
}

void msr_write(uint32_t value) {
  if (tx_host_in_interrupt()) {
    g_irqMsr = value;  // an interrupt handler is not interrupted again
  } else {
    g_msr = value;
    if (tx_host_in_thread()) tx_interrupt_control((value & MSR_EE) ? TX_INT_ENABLE : TX_INT_DISABLE);
  }
  tx_host_preemption_point();
}

uint32_t spr_read(uint32_t sprn) {
  if (sprn == SPR_PVR) return kPvr;
  if (!known_spr(sprn)) {
    board_fault("read of unknown special-purpose register %u", sprn);
    return 0xFFFFFFFFu;
  }
  return g_spr[sprn];
}

void spr_write(uint32_t sprn, uint32_t value) {
  if (!known_spr(sprn) || sprn == SPR_PVR) {
    board_fault("write of 0x%08X to special-purpose register %u", value, sprn);
    return;
  }
  if (sprn == SPR_DBSR) {
    g_spr[sprn] &= ~value;
  } else {
    g_spr[sprn] = value;
  }
}

uint32_t cr_read(void) { return g_cr; }
void cr_write(uint32_t value) { g_cr = value; }

void cpu_spin(uint32_t passes) {
  const uint64_t kPassNs = 5;
  uint64_t ns = (uint64_t)passes * kPassNs;
  while (ns > 0) {
    uint32_t step = ns > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)ns;
    tx_host_spin_delay(step);
    ns -= step;
  }
}

void board_halt(const char* why) {
  fprintf(stderr, "board: processor halted: %s\n", why ? why : "");
  if (!tx_host_booted()) abort();
  tx_host_exit(BOARD_STOP_HALTED);
}

namespace r7board {

void cpu_reset() {
  // The monitor hands over with data relocation on; the description can say
  // otherwise (data_relocation = 0).
  g_msr = kMsrPowerOn | (board_config_int("data_relocation", 1) ? (uint32_t)MSR_DR : 0u);
  g_irqMsr = g_msr & ~MSR_EE;
  g_cr = 0;
  g_spr.clear();
  g_dcr.clear();
  g_ebc.clear();
  g_ebcIndex = 0;
}

void cpu_map() {
  board_map_dcrs("external bus controller", DCR_EBC0_CFGADDR, 2, &kProcOps, nullptr);
  board_map_dcrs("on-chip memory", DCR_OCM0_ISARC, 4, &kProcOps, nullptr);
  board_map_dcrs("external interrupt status", DCR_EXISR, 1, &kProcOps, nullptr);
  board_map_dcrs("external interrupt enable", DCR_EXIER, 1, &kProcOps, nullptr);
  board_map_dcrs("chip control 0", DCR_CPC0_CR0, 1, &kProcOps, nullptr);
  board_map_dcrs("chip enable", DCR_CPC0_ER, 1, &kProcOps, nullptr);
}

uint32_t enter_interrupt() {
  uint32_t saved = g_irqMsr;
  g_irqMsr = g_msr & ~(MSR_EE | MSR_WE);
  return saved;
}

void leave_interrupt(uint32_t saved) { g_irqMsr = saved; }

}  // namespace r7board
