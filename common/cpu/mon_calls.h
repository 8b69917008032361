// The firmware's calls into the resident boot monitor.
//
// Start-up reads the monitor's entry address from the word at MON_ENTRY_WORD
// (0xFFFFFFF4) and hands it to `monConnect(entry, lock, unlock)` (declared in
// monlib.h).  From then on each mon_* call below goes through the monitor's
// entry-point table, between `lock()` and `unlock()`, so that the threads'
// calls into the monitor never overlap.  The lock is the firmware's
// "MicromonitorMutex"; a kernel mutex is recursive for its owner, so a
// registered console command that `mon_docommand` runs may call the monitor
// again.  The watchdog feeds are the exception: they never wait for the lock.
//
// A call made outside a kernel thread (an interrupt handler, a timer expiry
// function, start-up before any thread runs) cannot wait for a mutex and runs
// without the lock.  Before `monConnect` succeeds every call fails: -1, null
// or 0 as its result type allows, nothing for the calls without a result.
#ifndef COMMON_CPU_MON_CALLS_H
#define COMMON_CPU_MON_CALLS_H

#include <stdint.h>
#include <time.h>

#include "monlib.h"

#ifdef __cplusplus
extern "C" {
#endif

// console
int mon_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int mon_putchar(int c);
int mon_getchar(void);
int mon_gotachar(void);
int mon_com(int operation, void* arg1, void* arg2, void* arg3);
int mon_cominit(int port, long baud, int databits, unsigned long options);
int mon_addcommand(const struct monCommand* table);
int mon_docommand(const char* line, int verbose);
// True on the thread whose command line `mon_docommand` is running: it holds
// the monitor lock that every other thread's monitor call waits for.
int mon_command_runs_here(void);

// settings
char* mon_getenv(const char* name);
int mon_setenv(const char* name, const char* value);

// flash file system
struct tfshdr* mon_tfsstat(const char* name);
struct tfshdr* mon_tfsnext(struct tfshdr* previous);
int mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size);
int mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size);
int mon_tfsunlink(const char* name);
int mon_tfsopen(const char* name, long mode, unsigned char* buffer);
long mon_tfsctrl(int request, long arg1, long arg2);
int mon_tfschange(int client);

// watchdog, restart
int mon_watchdog(void);
int mon_watchdog2(void);
int mon_enawatchdog(int on);
void mon_restart(int how);
void mon_appexit(int status);

// clock and board
int mon_gettime(struct tm* t);
int mon_settime(struct tm* t);
int mon_enads(int on);
int mon_address(void);
int mon_gettemp(void);
char* mon_version(void);
char* mon_qorversion(void);
unsigned long mon_getdcr(int dcr);
void mon_setdcr(int dcr, unsigned long value);
int mon_pioset(int port, int bit);
int mon_pioclr(int port, int bit);
unsigned short mon_readnwriteCS3(int read, unsigned short value);
unsigned short* mon_getCS3ptr(void);
int mon_progepld(const char* filename);

// CAN
int mon_caninit(int mode, int bitrate, int queue);
int mon_cantx(unsigned long identifier, int flag, int length, const unsigned char* data);
int mon_canrx(unsigned long* identifier, unsigned char* flag, unsigned char* length, unsigned char* data);

#ifdef __cplusplus
}
#endif

#endif
