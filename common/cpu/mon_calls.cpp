// The firmware's side of the boot monitor's entry-point table: the connection
// and one wrapper per entry point, each between the lock and unlock callbacks.
#include "common/cpu/mon_calls.h"

#include <stdarg.h>

#include "tx_api.h"

namespace {

const monInterface* g_pMonitor = nullptr;
void (*g_pMonLock)(void) = nullptr;
void (*g_pMonUnlock)(void) = nullptr;

// Holds the monitor lock for one call.  Only a kernel thread can wait for
// it; interrupt handlers, timer functions and start-up before the first
// thread call without it.
class MonitorCall {
 public:
  MonitorCall() : m_bLocked(g_pMonLock != nullptr && tx_thread_identify() != TX_NULL) {
    if (m_bLocked) g_pMonLock();
  }
  ~MonitorCall() {
    if (m_bLocked) g_pMonUnlock();
  }
  MonitorCall(const MonitorCall&) = delete;
  MonitorCall& operator=(const MonitorCall&) = delete;

 private:
  bool m_bLocked;
};

// One call of a table entry with a result; `failed` when not connected.
template <class R, class Entry, class... Args>
R call(R failed, Entry monInterface::*entry, Args... args) {
  if (g_pMonitor == nullptr) return failed;
  MonitorCall lock;
  return (g_pMonitor->*entry)(args...);
}

// One call of a table entry without a result; nothing when not connected.
template <class Entry, class... Args>
void call_void(Entry monInterface::*entry, Args... args) {
  if (g_pMonitor == nullptr) return;
  MonitorCall lock;
  (g_pMonitor->*entry)(args...);
}

}  // namespace

extern "C" {

int monConnect(uint32_t entry, void (*lock)(void), void (*unlock)(void)) {
  // No monitor answering at `entry` leaves the firmware without one: a
  // table from an earlier connection is not the monitor at this address.
  const monInterface* table = monEntry(entry);
  g_pMonitor = nullptr;
  g_pMonLock = nullptr;
  g_pMonUnlock = nullptr;
  if (table == nullptr) return -1;
  // A lock without its unlock (or the reverse) would leave the monitor
  // locked for ever: both or neither.
  bool withLock = lock != nullptr && unlock != nullptr;
  g_pMonLock = withLock ? lock : nullptr;
  g_pMonUnlock = withLock ? unlock : nullptr;
  g_pMonitor = table;
  return 0;
}

// ---- console ----------------------------------------------------------------

int mon_printf(const char* format, ...) {
  if (g_pMonitor == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int n;
  {
    MonitorCall lock;
    n = g_pMonitor->vprintf(format, args);
  }
  va_end(args);
  return n;
}

int mon_putchar(int c) { return call(-1, &monInterface::putchar, c); }
int mon_getchar(void) { return call(-1, &monInterface::getchar); }
int mon_gotachar(void) { return call(0, &monInterface::gotachar); }

int mon_com(int operation, void* arg1, void* arg2, void* arg3) {
  return call(-1, &monInterface::com, operation, arg1, arg2, arg3);
}

int mon_cominit(int port, long baud, int databits, unsigned long options) {
  return call(-1, &monInterface::cominit, port, baud, databits, options);
}

int mon_addcommand(const struct monCommand* table) { return call(-1, &monInterface::addcommand, table); }

namespace {
TX_THREAD* g_pCommandThread = nullptr;  // the thread running a command line, under the lock
}

int mon_docommand(const char* line, int verbose) {
  if (g_pMonitor == nullptr) return CMD_FAILURE;
  MonitorCall lock;
  TX_THREAD* const outer = g_pCommandThread;
  g_pCommandThread = tx_thread_identify();
  const int result = g_pMonitor->docommand(line, verbose);
  g_pCommandThread = outer;
  return result;
}

int mon_command_runs_here(void) {
  TX_THREAD* const self = tx_thread_identify();
  return self != TX_NULL && self == g_pCommandThread;
}

// ---- settings ---------------------------------------------------------------

char* mon_getenv(const char* name) { return call<char*>(nullptr, &monInterface::getenv, name); }
int mon_setenv(const char* name, const char* value) { return call(-1, &monInterface::setenv, name, value); }

// ---- flash file system ------------------------------------------------------

struct tfshdr* mon_tfsstat(const char* name) {
  return call<tfshdr*>(nullptr, &monInterface::tfsstat, name);
}

struct tfshdr* mon_tfsnext(struct tfshdr* previous) {
  return call<tfshdr*>(nullptr, &monInterface::tfsnext, previous);
}

int mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size) {
  return call(-1, &monInterface::tfsadd, name, info, flags, data, size);
}

int mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size) {
  return call(-1, &monInterface::tfsipmod, name, data, offset, size);
}

int mon_tfsunlink(const char* name) { return call(-1, &monInterface::tfsunlink, name); }

int mon_tfsopen(const char* name, long mode, unsigned char* buffer) {
  return call(-1, &monInterface::tfsopen, name, mode, buffer);
}

long mon_tfsctrl(int request, long arg1, long arg2) {
  return call(-1L, &monInterface::tfsctrl, request, arg1, arg2);
}

int mon_tfschange(int client) { return call(0, &monInterface::tfschange, client); }

// ---- watchdog, restart ------------------------------------------------------

// A feed never waits for the monitor lock: it is one store in the monitor,
// safe at any moment (interrupt handlers feed too), and a console command
// may hold the lock for seconds (a ping of a silent host, a trace route).
// The watchdog then still watches what it is meant to: a heartbeat that
// stops feeding restarts the board.
int mon_watchdog(void) { return g_pMonitor ? g_pMonitor->watchdog() : -1; }
int mon_watchdog2(void) { return g_pMonitor ? g_pMonitor->watchdog2() : -1; }
int mon_enawatchdog(int on) { return call(-1, &monInterface::enawatchdog, on); }
void mon_restart(int how) { call_void(&monInterface::restart, how); }
void mon_appexit(int status) { call_void(&monInterface::appexit, status); }

// ---- clock and board --------------------------------------------------------

int mon_gettime(struct tm* t) { return call(-1, &monInterface::gettime, t); }
int mon_settime(struct tm* t) { return call(-1, &monInterface::settime, t); }
int mon_enads(int on) { return call(-1, &monInterface::enads, on); }
int mon_address(void) { return call(0, &monInterface::address); }
int mon_gettemp(void) { return call(0, &monInterface::gettemp); }
char* mon_version(void) { return call<char*>(nullptr, &monInterface::version); }
char* mon_qorversion(void) { return call<char*>(nullptr, &monInterface::qorversion); }
unsigned long mon_getdcr(int dcr) { return call(0UL, &monInterface::getdcr, dcr); }
void mon_setdcr(int dcr, unsigned long value) { call_void(&monInterface::setdcr, dcr, value); }
int mon_pioset(int port, int bit) { return call(-1, &monInterface::pioset, port, bit); }
int mon_pioclr(int port, int bit) { return call(-1, &monInterface::pioclr, port, bit); }

unsigned short mon_readnwriteCS3(int read, unsigned short value) {
  return call<unsigned short>(0, &monInterface::readnwriteCS3, read, value);
}

unsigned short* mon_getCS3ptr(void) { return call<unsigned short*>(nullptr, &monInterface::getCS3ptr); }
int mon_progepld(const char* filename) { return call(0, &monInterface::progepld, filename); }

// ---- CAN --------------------------------------------------------------------

int mon_caninit(int mode, int bitrate, int queue) { return call(-1, &monInterface::caninit, mode, bitrate, queue); }

int mon_cantx(unsigned long identifier, int flag, int length, const unsigned char* data) {
  return call(-1, &monInterface::cantx, identifier, flag, length, data);
}

int mon_canrx(unsigned long* identifier, unsigned char* flag, unsigned char* length, unsigned char* data) {
  return call(0, &monInterface::canrx, identifier, flag, length, data);
}

}  // extern "C"
