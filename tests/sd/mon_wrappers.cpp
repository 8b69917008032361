// The firmware's boot-monitor calls, straight into the monitor's entry table
// (the tests run one firmware thread at a time, so no monitor lock is needed).
#include <cstdarg>

#include "mon_host.h"
#include "monlib.h"

namespace {
// Asked for again on every call, so no wrapper keeps a table pointer from before a monitor
// shutdown and a new start.
const monInterface* table() { return MonHostTable(); }
}  // namespace

extern "C" {
// Variable arguments cannot be passed on as they stand, so they go to the table's vprintf as a
// va_list. The result is held in n because va_end has to run before the return.
int mon_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = table()->vprintf(format, args);
    va_end(args);
    return n;
}
int mon_putchar(int c) { return table()->putchar(c); }
char* mon_getenv(const char* name) { return table()->getenv(name); }
int mon_setenv(const char* name, const char* value) { return table()->setenv(name, value); }
struct tfshdr* mon_tfsstat(const char* name) { return table()->tfsstat(name); }
struct tfshdr* mon_tfsnext(struct tfshdr* previous) { return table()->tfsnext(previous); }
int mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size)
{
    return table()->tfsadd(name, info, flags, data, size);
}
int mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size)
{
    return table()->tfsipmod(name, data, offset, size);
}
int mon_tfsunlink(const char* name) { return table()->tfsunlink(name); }
// The buffer pointer is handed on without a copy made here, so any lifetime the table's entry
// needs from it is up to the caller.
int mon_tfsopen(const char* name, long mode, unsigned char* buffer) { return table()->tfsopen(name, mode, buffer); }
long mon_tfsctrl(int request, long arg1, long arg2) { return table()->tfsctrl(request, arg1, arg2); }
int mon_gettime(struct tm* t) { return table()->gettime(t); }
int mon_settime(struct tm* t) { return table()->settime(t); }
int mon_enads(int on) { return table()->enads(on); }
int mon_watchdog(void) { return table()->watchdog(); }
int mon_watchdog2(void) { return table()->watchdog2(); }
int mon_enawatchdog(int on) { return table()->enawatchdog(on); }
void mon_restart(int how) { table()->restart(how); }
void mon_appexit(int status) { table()->appexit(status); }
unsigned short mon_readnwriteCS3(int read, unsigned short value) { return table()->readnwriteCS3(read, value); }
int mon_pioclr(int port, int bit) { return table()->pioclr(port, bit); }
int mon_pioset(int port, int bit) { return table()->pioset(port, bit); }
// The value passes at the full width of unsigned long, 64 bits on a 64-bit Linux host; nothing
// here cuts it to 32.
void mon_setdcr(int dcr, unsigned long value) { table()->setdcr(dcr, value); }
unsigned long mon_getdcr(int dcr) { return table()->getdcr(dcr); }
}
