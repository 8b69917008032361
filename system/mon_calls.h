// Boot-monitor calls used by the system files, the event log and the clock.
// Each call runs under the monitor lock (see the monitor interface module).
#ifndef SYSTEM_MON_CALLS_H
#define SYSTEM_MON_CALLS_H

#include <time.h>

#include "monlib.h"

extern "C" {
int mon_printf(const char* format, ...);
char* mon_getenv(const char* name);
int mon_setenv(const char* name, const char* value);
struct tfshdr* mon_tfsstat(const char* name);
int mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size);
int mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size);
int mon_tfsunlink(const char* name);
int mon_tfsopen(const char* name, long mode, unsigned char* buffer);
int mon_gettime(struct tm* t);
int mon_settime(struct tm* t);
int mon_enads(int on);
}

// Further monitor calls of the SD card driver and file service.
extern "C" {
int mon_putchar(int c);
int mon_watchdog(void);
int mon_watchdog2(void);
int mon_enawatchdog(int on);
void mon_restart(int how);
long mon_tfsctrl(int request, long arg1, long arg2);
}

#endif
