// The controller's start-up: what the kernel calls first
// (tx_application_define), the shared kernel objects it creates, the
// boot-monitor lock, and the small helpers that belong to this module.
#ifndef SYSTEM_MAIN_H
#define SYSTEM_MAIN_H

#include <cstdint>

#include "tx_api.h"

// Part number of the firmware image ("KT4806215.EXE" in the flash file system).
#define R7_FIRMWARE_PART "KT4806215"

// "byte pool 0": 0x102048 bytes from the first free memory the kernel hands
// over.  Serves the stacks of the SD worker, peripheral, schedule and
// network threads.
extern TX_BYTE_POOL g_BytePool;
enum : unsigned long { R7_BYTE_POOL_SIZE = 0x102048UL };
// "MicromonitorMutex": every call into the boot monitor runs under it.
extern TX_MUTEX g_MicromonitorMutex;
// Time stamp (GMT seconds) for the next file added to the flash file system;
// 0 for none.  Used once, then cleared.
extern int32_t g_ExternalTimeStamp;
// "Executing KT4806215".
extern char g_sBootString[32];

// Take / give "MicromonitorMutex" (handed to monConnect).
void monLock(void);
void monUnlock(void);

// The flash file system's time hooks: the time of a new file (the one-shot
// stamp when set, else the clock's GMT), and a time as text
// ("MM/DD/YYYY HH:MM\n", empty when the buffer is shorter than 18 bytes or
// the time is -1).
long r7_flash_file_time(void);
char* r7_flash_time_text(long seconds, char* buffer, int length);

// Compares at most n characters with 'A'-'Z' folded to lower case: 0 when
// equal, 1 when different.  Stops at a terminating zero of either text.
int strncmp_insensitive(const char* a, const char* b, int n);

#endif
