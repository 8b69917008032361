// Processor primitives of the PowerPC 405: the interrupt controller's device
// control registers, the machine state register, special-purpose and debug
// registers, the on-chip memory and chip-control registers, caches, and two
// board-logic routines.  Each is one instruction or register move on the
// board; here each goes through the board's accessors.
#ifndef COMMON_CPU_PPC405_H
#define COMMON_CPU_PPC405_H

#include <stdint.h>

// UIC0 device control registers
enum : uint32_t {
  UIC0_SR = 0xC0, UIC0_SRS = 0xC1, UIC0_ER = 0xC2, UIC0_CR = 0xC3, UIC0_PR = 0xC4,
  UIC0_TR = 0xC5, UIC0_MSR = 0xC6, UIC0_VR = 0xC7, UIC0_VCR = 0xC8,
};

uint32_t ppcMfuiccr(void);
void ppcMtuiccr(uint32_t value);
uint32_t ppcMfuicer(void);
void ppcMtuicer(uint32_t value);
uint32_t ppcMfuicmsr(void);
uint32_t ppcMfuicpr(void);
void ppcMtuicpr(uint32_t value);
uint32_t ppcMfuicsr(void);
void ppcMtuicsr(uint32_t value);
uint32_t ppcMfuicsrs(void);
void ppcMtuicsrs(uint32_t value);
uint32_t ppcMfuictr(void);
void ppcMtuictr(uint32_t value);
uint32_t ppcMfuicvr(void);
void ppcMtuicvcr(uint32_t value);

// Machine state register.  ppcAndMsr / ppcOrMsr return the old value.
uint32_t ppcMfmsr(void);
void ppcMtmsr(uint32_t value);
uint32_t ppcAndMsr(uint32_t mask);
uint32_t ppcOrMsr(uint32_t bits);

uint32_t ppcCntlzw(uint32_t value);

// One cache line at an address.
void ppcDcbi(void* address);
void ppcDcbf(void* address);
void ppcDcbst(void* address);
void ppcDcbz(void* address);
void ppcIcbi(void* address);
void ppcIsync(void);
void ppcSync(void);
[[noreturn]] void ppcHalt(void);

// Stack and small-data pointers, condition register.
uintptr_t ppcMfsp(void);
void ppcMtsp(uintptr_t value);
uintptr_t ppcMfgpr1(void);
uintptr_t ppcMfgpr2(void);
uint32_t ppcMfcr(void);
void ppcMtcr(uint32_t value);

#define PPC405_SPR_ACCESSORS(name) \
  uint32_t ppcMf##name(void);      \
  void ppcMt##name(uint32_t value);
PPC405_SPR_ACCESSORS(sprg0)
PPC405_SPR_ACCESSORS(sprg1)
PPC405_SPR_ACCESSORS(sprg2)
PPC405_SPR_ACCESSORS(sprg3)
PPC405_SPR_ACCESSORS(srr0)
PPC405_SPR_ACCESSORS(srr1)
PPC405_SPR_ACCESSORS(evpr)
PPC405_SPR_ACCESSORS(dccr)
PPC405_SPR_ACCESSORS(iccr)
PPC405_SPR_ACCESSORS(dbcr0)
PPC405_SPR_ACCESSORS(dbcr1)
PPC405_SPR_ACCESSORS(dbsr)
PPC405_SPR_ACCESSORS(iac1)
PPC405_SPR_ACCESSORS(iac2)
PPC405_SPR_ACCESSORS(iac3)
PPC405_SPR_ACCESSORS(iac4)
PPC405_SPR_ACCESSORS(dac1)
PPC405_SPR_ACCESSORS(dac2)
PPC405_SPR_ACCESSORS(dvc1)
PPC405_SPR_ACCESSORS(dvc2)
// Device control registers: on-chip memory, chip control, external interrupts.
PPC405_SPR_ACCESSORS(ocm0isarc)
PPC405_SPR_ACCESSORS(ocm0isctl)
PPC405_SPR_ACCESSORS(ocm0dsarc)
PPC405_SPR_ACCESSORS(ocm0dsctl)
PPC405_SPR_ACCESSORS(cpc0cntrl0)
PPC405_SPR_ACCESSORS(cpc0er)
PPC405_SPR_ACCESSORS(exier)
PPC405_SPR_ACCESSORS(exisr)
#undef PPC405_SPR_ACCESSORS
uint32_t ppcMfpvr(void);

// TLB entry 16 maps 0xFF000000 with caching off / on.
void ppcDisBootCache(void);
void ppcEnaBootCache(void);

void ppc_flushDcache(void* address, uint32_t length);
void ppc_invalidateIcache(void* address, uint32_t length);
// Whole data cache (around DMA transfers).
void cache_flush(void);

// Board logic: reset the display logic (0xBEEF to 0xF0200020).
void reset_logic(void);

#endif
