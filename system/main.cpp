// Start-up: from the kernel's first call to the running System Management
// Task.  Creates the kernel objects every subsystem shares, connects to the
// boot monitor, keeps the monitor's boot loader current, protects the
// monitor's flash, arms the watchdog and prints the boot string.
#include "system/main.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "board.h"
#include "comm/CR7Enet.h"
#include "comm/R7MonitorCommands.h"
#include "common/cpu/mon_calls.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/bootloader.h"
#include "system/buffs.h"

TX_BYTE_POOL g_BytePool;
TX_MUTEX g_MicromonitorMutex;
int32_t g_ExternalTimeStamp = 0;
char g_sBootString[32];

// The system manager belongs to this module.
CSystemManager g_SystemManager;

namespace startup {
namespace {

// Writes text character by character on the monitor console, no newline.
// Private to this module: the C library's puts stays untouched.
void puts(const char* text)
{
    while (*text)
        mon_putchar(static_cast<unsigned char>(*text++));
}

}  // namespace
}  // namespace startup

void monLock(void) { tx_mutex_get(&g_MicromonitorMutex, TX_WAIT_FOREVER); }

void monUnlock(void) { tx_mutex_put(&g_MicromonitorMutex); }

long r7_flash_file_time(void)
{
    if (g_ExternalTimeStamp != 0) {
        long stamp = g_ExternalTimeStamp;
        g_ExternalTimeStamp = 0;
        return stamp;
    }
    return static_cast<long>(g_Peripheral.m_Clock.GetGMTime(false));
}

char* r7_flash_time_text(long seconds, char* buffer, int length)
{
    if (buffer == nullptr)
        return buffer;
    if (length < 18 || seconds == -1) {
        if (length > 0)
            buffer[0] = '\0';
        return buffer;
    }
    struct tm t;
    r7_gmtime(static_cast<int32_t>(seconds), &t);
    snprintf(buffer, static_cast<size_t>(length), "%02d/%02d/%04d %02d:%02d\n", t.tm_mon + 1, t.tm_mday,
             t.tm_year + 1900, t.tm_hour, t.tm_min);
    return buffer;
}

int strncmp_insensitive(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return 1;
        if (x == '\0')
            return 0;
    }
    return 0;
}

extern "C" VOID tx_application_define(VOID* first_unused_memory)
{
    // 1-2: the byte pool and the monitor lock.
    tx_byte_pool_create(&g_BytePool, "byte pool 0", first_unused_memory, R7_BYTE_POOL_SIZE);
    tx_mutex_create(&g_MicromonitorMutex, "MicromonitorMutex", TX_NO_INHERIT);
    // 3: the monitor's entry address is the word the board keeps for it.
    monConnect(reg_read32(MON_ENTRY_WORD), monLock, monUnlock);
    // 4: the console commands.
    mon_addcommand(R7MonitorCommands);
    // 5: mutexes of other subsystems.
    tx_mutex_create(&g_PlaylistManager.m_Mutex, "PlaylistManagerMutex", TX_INHERIT);
    tx_mutex_create(&g_ScheduleManager.m_Mutex, "ScheduleManagerMutex", TX_INHERIT);
    tx_mutex_create(&g_Enet.m_DnsMutex, "DNS Mutex", TX_INHERIT);
    // 6: the shared large buffers.
    InitBuffers();
    // 7-8: the boot loader, with the watchdog off while it may be rewritten.
    mon_enawatchdog(0);
    if (program_bootloader())
        mon_restart(1);
    // 9-12: flash protection, watchdog, flash file times.
    mon_docommand("flash prot 63", 0);
    mon_enawatchdog(255);
    mon_tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&r7_flash_file_time),
                reinterpret_cast<long>(&r7_flash_time_text));
    mon_watchdog();
    // 13: the boot string.
    snprintf(g_sBootString, sizeof g_sBootString, "Executing %s", R7_FIRMWARE_PART);
    startup::puts(g_sBootString);
    // 14: the System Management Task.
    g_SystemManager.Initialize();
}
