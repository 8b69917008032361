#include "system/buffs.h"

#include "common/cpu/mon_calls.h"

TX_MUTEX Buff1Mutex;
TX_MUTEX Buff2Mutex;
TX_MUTEX Buff3Mutex;

namespace {

// The areas: static, uninitialised memory of exactly these sizes.
unsigned char g_buffer1[BUFFER1_SIZE];
unsigned char g_buffer2[BUFFER2_SIZE];
unsigned char g_buffer3[BUFFER3_SIZE];

unsigned char* get(TX_MUTEX* mutex, unsigned char* area, ULONG wait) {
  return tx_mutex_get(mutex, wait) == TX_SUCCESS ? area : nullptr;
}

int put(TX_MUTEX* mutex) { return tx_mutex_put(mutex) == TX_SUCCESS ? 1 : 0; }

// The thread holding buffer 1 for a transfer (null: none).  Only one kernel
// thread runs at a time, and only the owner of the mutex sets or clears it.
TX_THREAD* g_transferHolder = nullptr;

TX_THREAD* buffer1_owner() {
  TX_THREAD* owner = nullptr;
  if (tx_mutex_info_get(&Buff1Mutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr) != TX_SUCCESS)
    return nullptr;
  return owner;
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

unsigned char* GetBuffer1() {
  if (Buffer1HeldForTransfer()) return nullptr;
  unsigned char* area = get(&Buff1Mutex, g_buffer1, TX_WAIT_FOREVER);
  // A mark left by a hold that ended without PutBuffer1ForTransfer (the
  // mutex deleted, or given up by the kernel) does not carry over.
  if (area && g_transferHolder == tx_thread_identify()) g_transferHolder = nullptr;
  return area;
}
unsigned char* GetBuffer2() { return get(&Buff2Mutex, g_buffer2, TX_WAIT_FOREVER); }
unsigned char* GetBuffer3() { return get(&Buff3Mutex, g_buffer3, TX_WAIT_FOREVER); }
unsigned char* GetBuffer3_NoWait() { return get(&Buff3Mutex, g_buffer3, TX_NO_WAIT); }

int PutBuffer1() { return Buffer1HeldForTransfer() ? 0 : put(&Buff1Mutex); }
int PutBuffer2() { return put(&Buff2Mutex); }
int PutBuffer3() { return put(&Buff3Mutex); }

unsigned char* GetBuffer1ForTransfer() {
  TX_THREAD* self = tx_thread_identify();
  if (self == nullptr || buffer1_owner() == self) return nullptr;
  unsigned char* area = get(&Buff1Mutex, g_buffer1, TX_WAIT_FOREVER);
  if (area) g_transferHolder = self;
  return area;
}

int PutBuffer1ForTransfer() {
  if (!Buffer1HeldForTransfer()) return 0;
  g_transferHolder = nullptr;
  return put(&Buff1Mutex);
}

bool Buffer1HeldForTransfer() {
  TX_THREAD* self = tx_thread_identify();
  return self != nullptr && g_transferHolder == self && buffer1_owner() == self;
}

void ResetGPBufferMutexes() {
  g_transferHolder = nullptr;
  mon_printf("resetting general purpose buffers\n\r");
  mon_printf("Mutex Delete 1 stat = %d\n\r", (int)tx_mutex_delete(&Buff1Mutex));
  mon_printf("Mutex Delete 2 stat = %d\n\r", (int)tx_mutex_delete(&Buff2Mutex));
  mon_printf("Mutex Delete 3 stat = %d\n\r", (int)tx_mutex_delete(&Buff3Mutex));
  InitBuffers();
}

void PrintGPBuffersStat() {
  mon_printf("************Buffer 1************\n\r");
  print_stat(&Buff1Mutex);
  mon_printf("\n\r************Buffer 2************\n\r");
  print_stat(&Buff2Mutex);
  mon_printf("\n\r************Buffer 3************\n\r");
  print_stat(&Buff3Mutex);
}
