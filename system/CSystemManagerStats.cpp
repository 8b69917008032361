// The system manager's console statistics: heap use since the heap base
// marker, and the kernel's mutexes, semaphores and threads.  On the host the
// heap's addresses say nothing about how full it is: the bytes the
// allocations hold are counted instead (the block addresses are still shown).
#include <cstdint>
#include <cstdlib>

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "display/CPlaylistManager.h"
#include "system/CSystemManager.h"
#include "system/fx_sd_card_driver.h"

namespace {

// The heap the statistics measure against: the board's, as the card
// driver's FAT window is measured against it.
const int64_t kHeapBytes = SD_BOARD_HEAP_BYTES;

// Gives a name fit for "%s" in every case: a null thread, a failed query and a thread without a
// name all come back as "". Otherwise the pointer is the one the kernel holds for the thread, so
// it is not the caller's to free.
const char* thread_name(TX_THREAD* thread)
{
    CHAR* name = nullptr;
    if (thread == nullptr ||
        tx_thread_info_get(thread, &name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
            TX_SUCCESS ||
        name == nullptr)
        return "";
    return name;
}

// Bytes allocated since the marker was taken, never below 0.
int64_t heap_used(uint64_t base)
{
    const uint64_t now = board_heap_in_use();
    // Compared before subtracting because both counts are unsigned: with a base of 5000 and 4000
    // in use now, the difference would wrap to a huge number instead of giving 0.
    return now > base ? static_cast<int64_t>(now - base) : 0;
}

// Prints the KB figures and returns the percentage, all cut down to whole numbers: 1536 bytes used
// shows as 1 KB. Use beyond kHeapBytes gives a negative Free and more than 100 percent.
int usage_lines(int64_t used)
{
    mon_printf("Used = %lld KB, Free = %lld KB\n\r", static_cast<long long>(used / 1024),
               static_cast<long long>((kHeapBytes - used) / 1024));
    // Multiplied before dividing: the other way round, anything short of a full heap would come
    // out as 0.
    return static_cast<int>(used * 100 / kHeapBytes);
}

}  // namespace

// Sets the zero that Malloc and GetHeapUsage measure from. The count is taken after the one-byte
// block is freed, so that block is no part of it. A later call moves the zero, and whatever is
// allocated by then stops counting as used.
void CSystemManager::MarkHeapBase()
{
    void* marker = malloc(1);
    // Only an address to show: the block is freed on the next line, so this pointer must not be
    // read through or freed.
    m_pHeapBase = marker;
    free(marker);
    m_nHeapBaseBytes = board_heap_in_use();
}

// Leaves the block allocated for Free to release. The figures printed are those from before it, so
// its bytes first show in the next measurement.
void CSystemManager::Malloc(unsigned long size)
{
    const int64_t used = heap_used(m_nHeapBaseBytes);  // before the block, as its address measured
    m_pConsoleBlock = malloc(size);
    // A failed allocation shows here as 0x0, and the usage lines still follow.
    mon_printf("Malloc Results = 0x%llx, size = %lu\n\r",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_pConsoleBlock)), size);
    int percent = usage_lines(used);
    mon_printf("Percent Used = %d\n\r", percent);
}

void CSystemManager::Free()
{
    free(m_pConsoleBlock);
    // Cleared so that a second Free passes null, which free() ignores.
    m_pConsoleBlock = nullptr;
}

// The two blocks serve only to show where new and malloc place them; both are released before the
// return, so the call leaves heap use as it found it.
int CSystemManager::GetHeapUsage()
{
    const int64_t used = heap_used(m_nHeapBaseBytes);  // before the array, as its address measured
    char* array = new char[100000];
    void* block = malloc(100000);
    mon_printf("value = 0x%llx, new = 0x%llx, malloc = 0x%llx\n\r",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_pHeapBase)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(array)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
    int percent = usage_lines(used);
    delete[] array;
    free(block);
    return percent;
}

void CSystemManager::DisplayMutexStats()
{
    // The kernel links its created mutexes in a ring, so the walk can start from any of them; this
    // one has to be created already.
    TX_MUTEX* first = &g_PlaylistManager.m_Mutex;
    TX_MUTEX* mutex = first;
    // The ring normally ends the walk by coming back to `first`. The count is the backstop should
    // `first` leave the ring meanwhile: with 3 mutexes, at most 4 passes.
    for (ULONG n = 0; mutex != nullptr && n <= tx_mutex_created_count(); ++n) {
        CHAR* name = nullptr;
        ULONG count = 0, suspended = 0;
        TX_THREAD* owner = nullptr;
        TX_THREAD* firstSuspended = nullptr;
        TX_MUTEX* next = nullptr;
        UINT status = tx_mutex_info_get(mutex, &name, &count, &owner, &firstSuspended, &suspended, &next);
        // Printed before it is tested, so a walk that stops early shows the status that stopped
        // it.
        mon_printf("Get Mutex Stat = %d\n\r", static_cast<int>(status));
        if (status != TX_SUCCESS)
            return;
        mon_printf("name = %s\n\r", name ? name : "");
        mon_printf("status = %d\n\r", static_cast<int>(status));
        mon_printf("count = %d\n\r", static_cast<int>(count));
        if (owner)
            mon_printf("owner name = %s\n\r", thread_name(owner));
        else
            mon_printf("owner thread pointer unavailable\n\r");
        if (firstSuspended)
            mon_printf("First Suspended = %s\n\r", thread_name(firstSuspended));
        else
            mon_printf("first suspended thread pointer unavailable\n\r");
        mon_printf("suspended Count = %d\n\r", static_cast<int>(suspended));
        mutex = next;
        // Tested after the step, as `mutex` equals `first` on entry too; a lone mutex links to
        // itself and is shown once.
        if (mutex == first)
            break;
    }
}

void CSystemManager::DisplaySemaphoreStats()
{
    // Null when no semaphore exists, and then nothing is printed.
    TX_SEMAPHORE* first = tx_semaphore_created_first();
    TX_SEMAPHORE* semaphore = first;
    for (ULONG n = 0; semaphore != nullptr && n <= tx_semaphore_created_count(); ++n) {
        CHAR* name = nullptr;
        ULONG count = 0, suspended = 0;
        TX_THREAD* firstSuspended = nullptr;
        TX_SEMAPHORE* next = nullptr;
        UINT status = tx_semaphore_info_get(semaphore, &name, &count, &firstSuspended, &suspended, &next);
        mon_printf("Get Semaphore Stat = %d\n\r", static_cast<int>(status));
        if (status != TX_SUCCESS)
            return;
        mon_printf("name = %s\n\r", name ? name : "");
        mon_printf("status = %d\n\r", static_cast<int>(status));
        mon_printf("count = %d\n\r", static_cast<int>(count));
        if (firstSuspended)
            mon_printf("First Suspended = %s\n\r", thread_name(firstSuspended));
        else
            mon_printf("first suspended thread pointer unavailable\n\r");
        mon_printf("suspended Count = %d\n\r", static_cast<int>(suspended));
        semaphore = next;
        if (semaphore == first)
            break;
    }
}

void CSystemManager::DisplayThreadsStat()
{
    // Starts with the calling thread; outside thread context there is none, and the first created
    // thread serves instead.
    TX_THREAD* first = tx_thread_identify();
    if (first == nullptr)
        first = tx_thread_created_first();
    TX_THREAD* thread = first;
    for (ULONG n = 0; thread != nullptr && n <= tx_thread_created_count(); ++n) {
        CHAR* name = nullptr;
        UINT state = 0, priority = 0, preempt = 0;
        ULONG runs = 0, slice = 0;
        TX_THREAD* next = nullptr;
        TX_THREAD* suspended = nullptr;
        // `next` follows in the ring of created threads, while `suspended` is the thread after
        // this one in the list waiting on the same object, so it is null for a thread that is not
        // waiting.
        UINT status = tx_thread_info_get(thread, &name, &state, &runs, &priority, &preempt, &slice, &next, &suspended);
        mon_printf("Get Info Stat = %d\n\r", static_cast<int>(status));
        if (status != TX_SUCCESS)
            return;
        mon_printf("name = %s\n\r", name ? name : "");
        // The kernel's raw state number: 0 is a ready thread.
        mon_printf("state = %d\n\r", static_cast<int>(state));
        mon_printf("run count = %d\n\r", static_cast<int>(runs));
        mon_printf("priority = %d\n\r", static_cast<int>(priority));
        mon_printf("preempt = %d\n\r", static_cast<int>(preempt));
        if (next)
            mon_printf("Next Thread = %s\n\r", thread_name(next));
        else
            mon_printf("Next Thread Pointer unavailable\n\r");
        if (suspended)
            mon_printf("Suspended Thread = %s\n\r", thread_name(suspended));
        else
            mon_printf("Suspended Thread Pointer unavailable\n\r");
        thread = next;
        if (thread == first)
            break;
    }
}
