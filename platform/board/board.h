// The board as the firmware sees it: register and device-control-register
// accessors, the machine state register, special-purpose registers and the
// translation between memory the firmware owns and 32-bit board addresses.
//
// On the board every accessor is one load, store or mfdcr/mtdcr.  Here each one
// goes to the device model mapped at that address; an access to an address
// nothing is mapped at is a board fault (a loud, fatal error).
#ifndef R7_PLATFORM_BOARD_H
#define R7_PLATFORM_BOARD_H

#include <stddef.h>
#include <stdint.h>

// ---- register bus (big-endian, naturally aligned) ----
uint32_t board_bus_read(uint32_t address, unsigned width);
void board_bus_write(uint32_t address, unsigned width, uint32_t value);

inline uint8_t reg_read8(uint32_t address) { return (uint8_t)board_bus_read(address, 1); }
inline uint16_t reg_read16(uint32_t address) { return (uint16_t)board_bus_read(address, 2); }
inline uint32_t reg_read32(uint32_t address) { return board_bus_read(address, 4); }
inline void reg_write8(uint32_t address, uint8_t value) { board_bus_write(address, 1, value); }
inline void reg_write16(uint32_t address, uint16_t value) { board_bus_write(address, 2, value); }
inline void reg_write32(uint32_t address, uint32_t value) { board_bus_write(address, 4, value); }

// ---- device control registers (mfdcr / mtdcr) ----
uint32_t dcr_read(uint32_t dcrn);
void dcr_write(uint32_t dcrn, uint32_t value);

// ---- processor registers ----
enum : uint32_t {
  MSR_WE = 0x00040000,  // wait state enable
  MSR_CE = 0x00020000,  // critical interrupt enable
  MSR_EE = 0x00008000,  // external (and fixed-interval timer) interrupt enable
  MSR_PR = 0x00004000,
  MSR_ME = 0x00001000,
  MSR_DE = 0x00000200,
  MSR_IR = 0x00000020,
  MSR_DR = 0x00000010,
};
// Machine state register.  External interrupts and the fixed-interval timer
// are delivered only while MSR_EE is set.
uint32_t msr_read(void);
void msr_write(uint32_t value);

// Special-purpose registers (SPRG0-3, SRR0/1, PVR, EVPR, DCCR, ICCR, debug
// registers).  PVR is read-only; DBSR is write-one-to-clear.
enum : uint32_t {
  SPR_SRR0 = 26, SPR_SRR1 = 27,
  SPR_SPRG0 = 272, SPR_SPRG1 = 273, SPR_SPRG2 = 274, SPR_SPRG3 = 275,
  SPR_PVR = 287,
  SPR_IAC3 = 948, SPR_IAC4 = 949, SPR_DVC1 = 950, SPR_DVC2 = 951,
  SPR_DBCR1 = 957, SPR_EVPR = 982,
  SPR_DBSR = 1008, SPR_DBCR0 = 1010, SPR_IAC1 = 1012, SPR_IAC2 = 1013,
  SPR_DAC1 = 1014, SPR_DAC2 = 1015, SPR_DCCR = 1018, SPR_ICCR = 1019,
};
uint32_t spr_read(uint32_t sprn);
void spr_write(uint32_t sprn, uint32_t value);

// Condition register.
uint32_t cr_read(void);
void cr_write(uint32_t value);

// The processor runs `passes` turns of an empty delay loop (about 5 ns each):
// time passes on the virtual clock; on the wall clock it costs nothing (the
// loop waits for no device, and the models answer at once).  The host never
// spins.
void cpu_spin(uint32_t passes);

// The processor stops for good (the halt loop of the board).
[[noreturn]] void board_halt(const char* why);

// ---- entropy ----
// Fills `length` bytes with unpredictable bits from the board's entropy
// source (key material, random test bases).  Returns 0, or -1 when the source
// failed (the buffer is then unusable).
int board_entropy(void* buffer, size_t length);

// ---- memory areas at board addresses ----
// Memory that DMA descriptors and device registers point at (frame buffers,
// DMA staging, the network driver's area) is registered with the board; the
// board gives it a 32-bit board address.  Registers and descriptors carry
// board addresses, never host pointers.
uint32_t board_memory_register(const char* name, void* base, uint32_t size);
void board_memory_unregister(void* base);
// Board address of a byte inside a registered area (board fault otherwise).
uint32_t board_address(const void* p);
// Host pointer to `length` bytes at a board address; the whole range must lie
// inside one registered area (board fault otherwise).
void* board_pointer(uint32_t address, uint32_t length);

// ---- the heap ----
// Bytes the program's heap allocations (malloc, new) hold now.  Host heap
// addresses say nothing about how full the board's heap would be; this count
// does.
uint64_t board_heap_in_use(void);

#endif
