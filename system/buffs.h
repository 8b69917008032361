// Shared large buffers: three fixed areas for whole files, compressed
// transfers and uploads, each guarded by its own kernel mutex (recursive for
// its owner, with priority inheritance).  Take an area, work in it, give it
// back.
//
//   buffer 1  8 MB    "Buff1 Mutex"  XML system files, schedules, transfers, uploads
//   buffer 2  3 MB    "Buff2 Mutex"  hash cache, calibration, display captures
//   buffer 3  1.5 MB  "Buff3 Mutex"  inflating, preloading, thermal log
#ifndef SYSTEM_BUFFS_H
#define SYSTEM_BUFFS_H

#include "tx_api.h"

enum : unsigned long {
  BUFFER1_SIZE = 0x800000UL,
  BUFFER2_SIZE = 0x300000UL,
  BUFFER3_SIZE = 0x180000UL,
};

extern TX_MUTEX Buff1Mutex;
extern TX_MUTEX Buff2Mutex;
extern TX_MUTEX Buff3Mutex;

// Creates the three mutexes, 1, 2, 3 (once, at start-up).
void InitBuffers();

// Take an area, waiting for ever; null when the kernel refuses the get.
unsigned char* GetBuffer1();
unsigned char* GetBuffer2();
unsigned char* GetBuffer3();
// Buffer 3 only when no other thread holds it; null at once otherwise.
unsigned char* GetBuffer3_NoWait();

// Give an area back: 1 when released, 0 when the kernel refused (for example
// the caller does not hold it).
int PutBuffer1();
int PutBuffer2();
int PutBuffer3();

// Buffers 1 and 2 held for a transfer: a holder that keeps its data in the
// area from one command to the next (a K27 send collects or stages its file
// in buffer 1, a retrieval serves a copy from buffer 2).  While an area is
// held so, its plain get and put on the holder's own thread are refused
// (null, 0) instead of entering the area again, so whatever else runs on
// that thread goes its way without the area and cannot write over the
// transfer's data; other threads wait as for any holder.
//
// The gets wait as the plain ones do; null also when the caller already
// holds the area (it is in use further up its own call).
unsigned char* GetBuffer1ForTransfer();
unsigned char* GetBuffer2ForTransfer();
// End the hold: 1 when released, 0 when the caller held no transfer.
int PutBuffer1ForTransfer();
int PutBuffer2ForTransfer();
// Whether the calling thread holds buffer 1 for a transfer.
bool Buffer1HeldForTransfer();

// Deletes and re-creates the three mutexes.
void ResetGPBufferMutexes();
// Prints the state of the three mutexes on the monitor console.
void PrintGPBuffersStat();

#endif
