// Processor primitives.  Data moves through memory that the host keeps
// coherent, so the cache-line operations other than dcbz change nothing
// here; the TLB rewrite of the boot flash only changes its caching.
#include "common/cpu/ppc405.h"

#include <string.h>

#include "board.h"

uint32_t ppcMfuiccr(void) { return dcr_read(UIC0_CR); }
void ppcMtuiccr(uint32_t value) { dcr_write(UIC0_CR, value); }
uint32_t ppcMfuicer(void) { return dcr_read(UIC0_ER); }
void ppcMtuicer(uint32_t value) { dcr_write(UIC0_ER, value); }
uint32_t ppcMfuicmsr(void) { return dcr_read(UIC0_MSR); }
uint32_t ppcMfuicpr(void) { return dcr_read(UIC0_PR); }
void ppcMtuicpr(uint32_t value) { dcr_write(UIC0_PR, value); }
uint32_t ppcMfuicsr(void) { return dcr_read(UIC0_SR); }
void ppcMtuicsr(uint32_t value) { dcr_write(UIC0_SR, value); }
uint32_t ppcMfuicsrs(void) { return dcr_read(UIC0_SRS); }
void ppcMtuicsrs(uint32_t value) { dcr_write(UIC0_SRS, value); }
uint32_t ppcMfuictr(void) { return dcr_read(UIC0_TR); }
void ppcMtuictr(uint32_t value) { dcr_write(UIC0_TR, value); }
uint32_t ppcMfuicvr(void) { return dcr_read(UIC0_VR); }
void ppcMtuicvcr(uint32_t value) { dcr_write(UIC0_VCR, value); }

uint32_t ppcMfmsr(void) { return msr_read(); }
void ppcMtmsr(uint32_t value) { msr_write(value); }

uint32_t ppcAndMsr(uint32_t mask) {
  uint32_t old = msr_read();
  msr_write(old & mask);
  return old;
}

uint32_t ppcOrMsr(uint32_t bits) {
  uint32_t old = msr_read();
  msr_write(old | bits);
  return old;
}

uint32_t ppcCntlzw(uint32_t value) { return value == 0 ? 32u : (uint32_t)__builtin_clz(value); }

void ppcDcbi(void*) {}
void ppcDcbf(void*) {}
void ppcDcbst(void*) {}
void ppcIcbi(void*) {}

void ppcDcbz(void* address) {
  // Establishes the 32-byte line that holds the address as zeros.
  uintptr_t line = (uintptr_t)address & ~(uintptr_t)31;
  memset(reinterpret_cast<void*>(line), 0, 32);
}

void ppcIsync(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void ppcSync(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

void ppcHalt(void) { board_halt("ppcHalt"); }

uintptr_t ppcMfsp(void) { return (uintptr_t)__builtin_frame_address(0); }

void ppcMtsp(uintptr_t value) {
  // The stack of a host thread cannot be moved under it.
  board_halt(value ? "ppcMtsp: stack pointer moved" : "ppcMtsp: null stack pointer");
}

uintptr_t ppcMfgpr1(void) { return ppcMfsp(); }
uintptr_t ppcMfgpr2(void) { return 0; }  // no small-data area on this build
uint32_t ppcMfcr(void) { return cr_read(); }
void ppcMtcr(uint32_t value) { cr_write(value); }

#define PPC405_SPR(name, number)                                 \
  uint32_t ppcMf##name(void) { return spr_read(number); }        \
  void ppcMt##name(uint32_t value) { spr_write(number, value); }
PPC405_SPR(sprg0, SPR_SPRG0)
PPC405_SPR(sprg1, SPR_SPRG1)
PPC405_SPR(sprg2, SPR_SPRG2)
PPC405_SPR(sprg3, SPR_SPRG3)
PPC405_SPR(srr0, SPR_SRR0)
PPC405_SPR(srr1, SPR_SRR1)
PPC405_SPR(evpr, SPR_EVPR)
PPC405_SPR(dccr, SPR_DCCR)
PPC405_SPR(iccr, SPR_ICCR)
PPC405_SPR(dbcr0, SPR_DBCR0)
PPC405_SPR(dbcr1, SPR_DBCR1)
PPC405_SPR(dbsr, SPR_DBSR)
PPC405_SPR(iac1, SPR_IAC1)
PPC405_SPR(iac2, SPR_IAC2)
PPC405_SPR(iac3, SPR_IAC3)
PPC405_SPR(iac4, SPR_IAC4)
PPC405_SPR(dac1, SPR_DAC1)
PPC405_SPR(dac2, SPR_DAC2)
PPC405_SPR(dvc1, SPR_DVC1)
PPC405_SPR(dvc2, SPR_DVC2)
#undef PPC405_SPR
uint32_t ppcMfpvr(void) { return spr_read(SPR_PVR); }

#define PPC405_DCR(name, number)                                 \
  uint32_t ppcMf##name(void) { return dcr_read(number); }        \
  void ppcMt##name(uint32_t value) { dcr_write(number, value); }
PPC405_DCR(ocm0isarc, 0x18)
PPC405_DCR(ocm0isctl, 0x19)
PPC405_DCR(ocm0dsarc, 0x1A)
PPC405_DCR(ocm0dsctl, 0x1B)
PPC405_DCR(cpc0cntrl0, 0xB1)
PPC405_DCR(cpc0er, 0xB9)
PPC405_DCR(exisr, 0x40)
PPC405_DCR(exier, 0x42)
#undef PPC405_DCR

void ppcDisBootCache(void) {}
void ppcEnaBootCache(void) {}

void ppc_flushDcache(void*, uint32_t) { ppcSync(); }
void ppc_invalidateIcache(void*, uint32_t) { ppcIsync(); }

// On the board this reads one word in each of 512 lines from address 8 so
// that every dirty line is written back; the host's memory is coherent.
void cache_flush(void) { ppcSync(); }

void reset_logic(void) {
  reg_write16(0xF0200020u, 0xBEEF);
  cpu_spin(10000);
}
