// Test environment of the system-file tests: a booted kernel running each
// scenario in a kernel thread, the boot monitor on a temporary board folder,
// and an SD card on a RAM disk.
#ifndef TESTS_SYSTEM_SYSTEMTESTENV_H
#define TESTS_SYSTEM_SYSTEMTESTENV_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Boots the kernel and the monitor (on a fresh board folder unless keep is
// set), runs body in a kernel thread of priority prio until everything is
// idle, then shuts the kernel down. Extra threads can be added with SpawnThread.
// init, when given, runs in initialisation context before the first thread.
void RunInKernel(const std::function<void()>& body, unsigned prio = 10,
                 const std::function<void()>& init = nullptr);
// The same on the real-time clock (for peers outside the process); the run
// ends when body returns.
void RunInKernelRealTime(const std::function<void()>& body, unsigned prio = 10,
                         const std::function<void()>& init = nullptr);
// The shared locks the start-up makes before any thread runs ("Mirror
// Mutex", the playlist's and the time-table schedule's): RunInKernel makes
// them; other kernels of the tests call this in their initialisation (a
// lock used but never made fails the run).
void CreateStartupMutexes();
// The most virtual time (ticks) a RunInKernel may take; 1,000,000 unless set.
void SetKernelTickLimit(unsigned long ticks);
// Creates another kernel thread (from inside RunInKernel).
void SpawnThread(const std::function<void()>& body, unsigned prio);

// Board folder of the current monitor.
const std::string& BoardFolder();
// Starts the monitor on a fresh board folder (removes the old one).
void FreshBoard();
// The monitor started again on the same board folder, as at a start: the
// bytes of flash files replaced or removed are free again.  What the
// firmware keeps for a run in its own memory stays as it was.
void RestartMonitor();

// SD card: a formatted RAM disk mounted on g_FileSystem_SD's media as the
// firmware mounts a card (opened and repaired); the card is reported present
// and the system manager's card-ready flag is set.
void InsertCard(unsigned long sectors = 16384);  // a RAM card of 8 MB by default
void RemoveCard();
// InsertCard, then the card mounted again while the first sector of its
// folder "A" cannot be read: the repair's walk is cut short there, and the
// card takes no new data (FX_CARD_LOCKED).  The reads work again after.
void InsertLockedCard(unsigned long sectors = 16384);
// The card in the slot again, as the next start finds it, with the sector
// that holds the entry of the file `name` unreadable at the mount: the walk
// is cut short in that file's folder (FX_CARD_LOCKED).  With
// `readsStayFailing` that sector stays unreadable after the mount, as on a
// worn card, until the next InsertCard or LockCardAt.
void LockCardAt(const char* name, bool readsStayFailing = false);
// The same card again, as it was when removed (a restart on the same card).
void ReinsertCard();
// The card of the last InsertLockedCard again, its folder "A" failing the
// mount's reads once more: the next start on a card still locked.
void ReinsertLockedCard(bool readsStayFailing = false);
// The card again, as the next start finds it, with the entry of the file
// `sharer` made one byte long on the first cluster of the file `owner`
// (paths from the root): the chains meet, and the card needs a check.
void ShareFirstCluster(const char* owner, const char* sharer);
// The same with the cluster that holds the entry of the file `inFolder`:
// the chain of that file's folder meets the sharer's.
void ShareFolderCluster(const char* inFolder, const char* sharer);
// From now on the card's sector that holds byte `offset` of the file `name`
// fails every read (a worn card), until CardReadsWorkAgain or the next
// InsertCard.
void FailCardReadAt(const char* name, unsigned long offset);
void CardReadsWorkAgain();
// The card's bytes as the RAM disk holds them: what a power cut leaves.
std::vector<unsigned char> CardImage();
// A card of these bytes inserted and opened, as a start finds it.  Each
// card InsertCard makes has an identification register (CID) of its own;
// InsertCardImage keeps the card's, InsertCardCopy gives the bytes another
// card's (a card copied whole).
void InsertCardImage(const std::vector<unsigned char>& image);
void InsertCardCopy(const std::vector<unsigned char>& image);
// Called with every write of sectors as it reaches the RAM disk, in order
// (empty: none).
void SetCardWriteTap(const std::function<void(unsigned long sector, const unsigned char* data,
                                              unsigned long count)>& tap);
// The sectors read from the card so far (every read of the RAM disk).
unsigned long long CardSectorsRead();
// The sector writes that reached the card while `body` ran, in order; and
// `image` with the first `count` of them applied: what a power cut after
// them leaves.
using CardWrites = std::vector<std::pair<unsigned long, std::vector<unsigned char>>>;
CardWrites RecordCardWrites(const std::function<void()>& body);
std::vector<unsigned char> ImageAfterWrites(std::vector<unsigned char> image, const CardWrites& writes,
                                            size_t count);
// Whole card file as text ("" and false when missing).
bool CardFile(const char* name, std::string* text);
// The same for comparing: "<none>" when missing.
std::string CardText(const char* name);
void CardWrite(const char* name, const std::string& text);
// Runs a shell command on the card's image (its path in $CARD; MTOOLS_SKIP_CHECK
// set), with the media closed around it; returns the command's output and
// its exit status in *rc.
std::string CardTool(const std::string& command, int* rc = nullptr);

// Flash file as bytes; false when missing.
bool FlashFile(const char* name, std::string* data);
// The same for comparing: "<none>" when missing.
std::string FlashText(const char* name);
void FlashWrite(const char* name, const std::string& data, const char* flags = "");
void FlashRemove(const char* name);

// Runs xmllint --noout on text; true when well formed.
bool XmlWellFormed(const std::string& text);
// Makes the next flash stores of name fail (monitor result) while set.
void FailFlashAdd(const char* name, bool fail);
// Makes every in-place flash write fail with result (0: normal again).
void FailFlashIpmod(int result);

#endif
