// Shared large buffers: three fixed areas for whole files, compressed
// transfers and uploads, each guarded by its own kernel mutex (recursive for
// its owner, with priority inheritance).  Take an area, work in it, give it
// back.
//
//   buffer 1  8 MB    "Buff1 Mutex"  XML system files, schedules, transfers, uploads
//   buffer 2  3 MB    "Buff2 Mutex"  hash cache, calibration, display captures
//   buffer 3  1.5 MB  "Buff3 Mutex"  inflating, preloading, thermal log
//
// The system files of a few hundred bytes (SYSTEM.XML) have a small area of
// their own, "System File Mutex": a change is stored while a transfer holds
// buffer 1, and start-up never waits for a transfer's client.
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
// Buffer 1 waiting at most `ticks`: null when it is still held then.  For a
// command that must answer while its client still waits (another port's
// transfer may hold the area for as long as its own client pauses).
unsigned char* GetBuffer1Within(ULONG ticks);
unsigned char* GetBuffer3();
// Buffer 3 only when no other thread holds it; null at once otherwise.
unsigned char* GetBuffer3_NoWait();

// Give an area back: 1 when released, 0 when the kernel refused (for example
// the caller does not hold it).
int PutBuffer1();
int PutBuffer2();
int PutBuffer3();

// Buffer 1 only when no other thread holds it: null at once otherwise, and
// on the thread of a transfer hold as for GetBuffer1.  For work that must
// never wait on a transfer (a log line).
unsigned char* GetBuffer1_NoWait();

// Buffers 1 and 2 held for a transfer: a holder that keeps its data in the
// area from one command to the next (a K27 send collects or stages its file
// in buffer 1, a retrieval serves a copy from buffer 2).  While an area is
// held so, its plain get and put on the holder's own thread are refused
// (null, 0) instead of entering the area again, so whatever else runs on
// that thread goes its way without the area and cannot write over the
// transfer's data; other threads wait as for any holder.
//
// The gets wait as the plain ones do; null also when the caller already
// holds the area (it is in use further up its own call).  The limited one
// waits at most `ticks`, null when the area is still held then.
unsigned char* GetBuffer1ForTransfer();
unsigned char* GetBuffer1ForTransferWithin(ULONG ticks);
unsigned char* GetBuffer2ForTransfer();
// End the hold: 1 when released, 0 when the caller held no transfer.
int PutBuffer1ForTransfer();
int PutBuffer2ForTransfer();
// Whether the calling thread holds buffer 1 for a transfer.
bool Buffer1HeldForTransfer();
// Whether the calling thread holds buffer 1 or buffer 2 for a transfer.
bool TransferHeldByThisThread();
// Whether any thread holds buffer 1 for a transfer: work that must answer at
// once and needs the area (a schedule run) is refused as busy meanwhile,
// instead of waiting for as long as the transfer's client keeps it.
bool Buffer1HeldForAnyTransfer();

// Work for the end of the next hold of buffer 1, a transfer's or any other,
// on the holder's thread (the log's cut-back after lines written without
// the area): done as the holder gives the area back, before it goes to
// anyone else, so that it finds the area free to take.  Each work once
// however often it was put off.  The work takes only locks that come last
// in the order below (the log's mutex).  No setting is stored this way: a
// change answered done is stored before its answer.
void AfterBuffer1Hold(void (*work)());

// Lock order.  A thread that holds one of these waits only for those after
// it, never for one before it:
//
//   buffer 1 ("Buff1 Mutex")  ->  buffer 2 ("Buff2 Mutex")  ->  "Mirror Mutex"
//     ->  "PlaylistManagerMutex"  ->  "System File Mutex"  ->  the log's "Log Mutex"
//
// - The monitor's lock ("MicromonitorMutex") comes after every one of them,
//   the log's too: any holder may call the monitor.  A console command runs
//   under it, so there the areas are taken only when free: a get answers
//   null at once when another thread holds the area.
// - The log's mutex is last of the firmware's: a line may be logged under
//   any of the others.
//   Under it the log takes buffer 1 only without waiting (a line is written
//   without the area when it is busy, and the log cut back later), so no log
//   line waits on a transfer, and no lock held around a log line can.
// - A transfer holds its area across commands: a send buffer 1, a retrieval
//   buffer 2 (a retrieved playlist is copied there; the playlist's mutex is
//   not held across commands).  Meanwhile its thread does not wait for
//   buffer 1 (its own send's is refused to it; a retrieval's thread may not
//   wait for a lock before buffer 2): what must answer at once and needs
//   buffer 1 is refused as busy.  A K27 command on another thread waits
//   for a held buffer 1 no longer than its client would (GetBuffer1Within,
//   GetBuffer1ForTransferWithin), then answers busy.  A received running
//   schedule is run again by the schedule task, on its first pass that
//   finds the area free: no K27 thread waits for the area or the engine
//   for it.
// - The mirror never takes buffer 1 (its copies are heap blocks of the
//   file's size), so it waits for no transfer: a send's completion mirrors
//   "CONFIG.XML" while it still holds buffer 1, and start-up's mirroring
//   goes on while a client holds a send open.
// - "System File Mutex" is taken under any of the locks before it (a
//   setting changed inside a send, the mirror's card write); under it only
//   the flash, the card and the log are used.

// The system files' area (created on first use): SYSTEM.XML is built and
// stored in it (and the card's copy read into it before a card format),
// and every card write of a mirrored system file is made under it, so that
// no two writers of one such file meet.  Held only for
// the write, never across a wait for anything but the flash and the card.
enum : unsigned long { SYSFILE_BUFFER_SIZE = 0x4000UL };
unsigned char* GetSystemFileBuffer();
void PutSystemFileBuffer();

// Deletes and re-creates the three mutexes.
void ResetGPBufferMutexes();
// Prints the state of the three mutexes on the monitor console.
void PrintGPBuffersStat();

#endif
