#include "system/buffs.h"

#include "common/cpu/lazy_mutex.h"
#include "common/cpu/mon_calls.h"

TX_MUTEX Buff1Mutex;
TX_MUTEX Buff2Mutex;
TX_MUTEX Buff3Mutex;

namespace {

// The areas: static, uninitialised memory of exactly these sizes.
unsigned char g_buffer1[BUFFER1_SIZE];
unsigned char g_buffer2[BUFFER2_SIZE];
unsigned char g_buffer3[BUFFER3_SIZE];
unsigned char g_systemFileArea[SYSFILE_BUFFER_SIZE];
TX_MUTEX g_systemFileMutex;
bool g_systemFileMutexReady = false;

unsigned char* get(TX_MUTEX* mutex, unsigned char* area, ULONG wait) {
  // A console command runs under the monitor's lock, which the area's
  // holder may need for any monitor call (the clock, the flash, a line
  // printed): the command takes the area only when it is free.
  if (mon_command_runs_here()) wait = TX_NO_WAIT;
  return tx_mutex_get(mutex, wait) == TX_SUCCESS ? area : nullptr;
}

int put(TX_MUTEX* mutex) { return tx_mutex_put(mutex) == TX_SUCCESS ? 1 : 0; }

// An area that a transfer can hold from one command to the next, and the
// thread holding it so (null: none).  Only one kernel thread runs at a
// time, and only the owner of the mutex sets or clears the holder.
struct SharedArea {
  TX_MUTEX* mutex;
  unsigned char* memory;
  TX_THREAD* transferHolder;
};
SharedArea g_area1 = {&Buff1Mutex, g_buffer1, nullptr};
SharedArea g_area2 = {&Buff2Mutex, g_buffer2, nullptr};

TX_THREAD* owner_of(const SharedArea& a) {
  TX_THREAD* owner = nullptr;
  if (tx_mutex_info_get(a.mutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr) != TX_SUCCESS)
    return nullptr;
  return owner;
}

bool held_for_transfer(const SharedArea& a) {
  TX_THREAD* self = tx_thread_identify();
  return self != nullptr && a.transferHolder == self && owner_of(a) == self;
}

unsigned char* get_area(SharedArea& a, ULONG wait = TX_WAIT_FOREVER) {
  if (held_for_transfer(a)) return nullptr;
  unsigned char* area = get(a.mutex, a.memory, wait);
  // A mark left by a hold that ended without its transfer put (the mutex
  // deleted, or given up by the kernel) does not carry over.
  if (area && a.transferHolder == tx_thread_identify()) a.transferHolder = nullptr;
  return area;
}

// Works put off to the end of the next hold of buffer 1 (a transfer's or
// any other), added on any thread.  The list is touched with interrupts
// off: any thread may add to it while a holder takes from it.
const unsigned kPendingCapacity = 16;
void (*g_pending[kPendingCapacity])();
unsigned g_pendingCount = 0;

void add_pending(void (*work)()) {
  UINT posture = tx_interrupt_control(TX_INT_DISABLE);
  bool added = false;
  for (unsigned i = 0; i < g_pendingCount && !added; ++i) added = g_pending[i] == work;
  if (!added && g_pendingCount < kPendingCapacity) g_pending[g_pendingCount++] = work;
  tx_interrupt_control(posture);
}

// Runs the works put off.  Works added meanwhile wait for the next hold's
// end.
void run_pending() {
  void (*due[kPendingCapacity])();
  UINT posture = tx_interrupt_control(TX_INT_DISABLE);
  const unsigned count = g_pendingCount;
  for (unsigned i = 0; i < count; ++i) due[i] = g_pending[i];
  g_pendingCount = 0;
  tx_interrupt_control(posture);
  for (unsigned i = 0; i < count; ++i) due[i]();
}

// Whether the calling thread's put gives the area back (its outermost hold).
bool last_hold(const SharedArea& a) {
  TX_THREAD* owner = nullptr;
  ULONG count = 0;
  return tx_mutex_info_get(a.mutex, nullptr, &count, &owner, nullptr, nullptr, nullptr) == TX_SUCCESS &&
         owner != nullptr && owner == tx_thread_identify() && count == 1;
}

// Buffer 1 given back by its holder's last hold (a transfer's or any
// other): the works put off run first, on this thread, with the area still
// held (a log that grew past its size while a long write held the area is
// cut back as that write ends, not at some later line).  A work added
// between the look at the list and the put, or while the works ran (a line
// of a thread that came first), is done too: the area is taken back at once
// for it, unless another thread took it meanwhile (its put does it then); a
// few rounds at most.
int give_back_area1(SharedArea& a) {
  for (int round = 0;; ++round) {
    if (g_pendingCount != 0) run_pending();
    const int result = put(a.mutex);
    if (!result || round == 3 || g_pendingCount == 0 || !get(a.mutex, a.memory, TX_NO_WAIT)) return result;
  }
}

int put_area(SharedArea& a) {
  if (held_for_transfer(a)) return 0;
  if (&a != &g_area1 || !last_hold(a)) return put(a.mutex);
  return give_back_area1(a);
}

unsigned char* get_for_transfer(SharedArea& a, ULONG wait) {
  TX_THREAD* self = tx_thread_identify();
  if (self == nullptr || owner_of(a) == self) return nullptr;
  unsigned char* area = get(a.mutex, a.memory, wait);
  if (area) a.transferHolder = self;
  return area;
}

bool this_thread_holds_transfer() { return held_for_transfer(g_area1) || held_for_transfer(g_area2); }

// The hold ends.  Buffer 1: the works put off run before the area goes
// back, so that they find it free to take and nobody comes before them.
int put_for_transfer(SharedArea& a) {
  if (!held_for_transfer(a)) return 0;
  a.transferHolder = nullptr;
  return &a == &g_area1 ? give_back_area1(a) : put(a.mutex);
}

const char* thread_name(TX_THREAD* thread) {
  CHAR* name = nullptr;
  if (thread == nullptr ||
      tx_thread_info_get(thread, &name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != TX_SUCCESS ||
      name == nullptr) {
    return "";
  }
  return name;
}

void print_stat(TX_MUTEX* mutex) {
  CHAR* name = nullptr;
  ULONG count = 0, suspendedCount = 0;
  TX_THREAD* owner = nullptr;
  TX_THREAD* firstSuspended = nullptr;
  TX_MUTEX* next = nullptr;
  UINT status =
      tx_mutex_info_get(mutex, &name, &count, &owner, &firstSuspended, &suspendedCount, &next);
  mon_printf("status = %d\n\r", (int)status);
  mon_printf("count = %d\n\r", (int)count);
  if (owner) mon_printf("owner name = %s\n\r", thread_name(owner));
  if (firstSuspended) mon_printf("First Suspended = %s\n\r", thread_name(firstSuspended));
  mon_printf("suspended Count = %d\n\r", (int)suspendedCount);
}

}  // namespace

void InitBuffers() {
  tx_mutex_create(&Buff1Mutex, (CHAR*)"Buff1 Mutex", TX_INHERIT);
  tx_mutex_create(&Buff2Mutex, (CHAR*)"Buff2 Mutex", TX_INHERIT);
  tx_mutex_create(&Buff3Mutex, (CHAR*)"Buff3 Mutex", TX_INHERIT);
}

unsigned char* GetBuffer1() { return get_area(g_area1); }
unsigned char* GetBuffer2() { return get_area(g_area2); }
unsigned char* GetBuffer1Within(ULONG ticks) { return get_area(g_area1, ticks); }
unsigned char* GetBuffer1_NoWait() {
  return held_for_transfer(g_area1) ? nullptr : get(&Buff1Mutex, g_buffer1, TX_NO_WAIT);
}
unsigned char* GetBuffer3() { return get(&Buff3Mutex, g_buffer3, TX_WAIT_FOREVER); }
unsigned char* GetBuffer3_NoWait() { return get(&Buff3Mutex, g_buffer3, TX_NO_WAIT); }

int PutBuffer1() { return put_area(g_area1); }
int PutBuffer2() { return put_area(g_area2); }
int PutBuffer3() { return put(&Buff3Mutex); }

unsigned char* GetBuffer1ForTransfer() { return get_for_transfer(g_area1, TX_WAIT_FOREVER); }
unsigned char* GetBuffer1ForTransferWithin(ULONG ticks) { return get_for_transfer(g_area1, ticks); }
unsigned char* GetBuffer2ForTransfer() { return get_for_transfer(g_area2, TX_WAIT_FOREVER); }
int PutBuffer1ForTransfer() { return put_for_transfer(g_area1); }
int PutBuffer2ForTransfer() { return put_for_transfer(g_area2); }
bool Buffer1HeldForTransfer() { return held_for_transfer(g_area1); }
bool TransferHeldByThisThread() { return this_thread_holds_transfer(); }
bool Buffer1HeldForAnyTransfer() { return g_area1.transferHolder != nullptr; }

unsigned char* GetSystemFileBuffer() {
  lazy_mutex_get(&g_systemFileMutex, &g_systemFileMutexReady, "System File Mutex");
  return g_systemFileArea;
}

void PutSystemFileBuffer() { lazy_mutex_put(&g_systemFileMutex, g_systemFileMutexReady); }

void AfterBuffer1Hold(void (*work)()) { add_pending(work); }

void ResetGPBufferMutexes() {
  g_area1.transferHolder = g_area2.transferHolder = nullptr;
  mon_printf("resetting general purpose buffers\n\r");
  mon_printf("Mutex Delete 1 stat = %d\n\r", (int)tx_mutex_delete(&Buff1Mutex));
  mon_printf("Mutex Delete 2 stat = %d\n\r", (int)tx_mutex_delete(&Buff2Mutex));
  mon_printf("Mutex Delete 3 stat = %d\n\r", (int)tx_mutex_delete(&Buff3Mutex));
  InitBuffers();
  // The holds are gone: what was put off to their end is done now.
  run_pending();
}

void PrintGPBuffersStat() {
  mon_printf("************Buffer 1************\n\r");
  print_stat(&Buff1Mutex);
  mon_printf("\n\r************Buffer 2************\n\r");
  print_stat(&Buff2Mutex);
  mon_printf("\n\r************Buffer 3************\n\r");
  print_stat(&Buff3Mutex);
}
