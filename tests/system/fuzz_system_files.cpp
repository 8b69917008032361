// Fuzz target: any bytes as one of the controller's XML system files in the
// flash file system, read by its owner: the first byte picks the file
// (CONFIG.XML, SYSTEM.XML, PLAYLIST.XML or a schedule table), the rest is the
// file.  Every input must end in a result with no memory error or leak; a
// file that does not read is replaced as the reader does it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "SystemTestEnv.h"
#include "display/CPlaylistManager.h"
#include "schedule/CScheduleManager.h"
#include "system/CConfigFile.h"
#include "system/CSystemFile.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

const char* const kNames[] = {"CONFIG.XML", "SYSTEM.XML", "PLAYLIST.XML", "TABLE.XML"};

// One kernel for the whole run: a worker thread reads each input's file.
TX_THREAD g_worker;
unsigned char g_stack[64 * 1024];
TX_SEMAPHORE g_go;
unsigned g_kind;

void read_one_file()
{
    switch (g_kind) {
    case 0:
        g_ConfigFile.FromFile(nullptr);
        break;
    case 1:
        g_SystemFile.FromFile(nullptr);
        break;
    case 2:
        Rebuild(g_PlaylistManager);
        tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
        g_PlaylistManager.FromFile(nullptr);
        tx_mutex_delete(&g_PlaylistManager.m_Mutex);
        break;
    default:
        Rebuild(g_ScheduleManager);
        tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
        g_ScheduleManager.FromFile(const_cast<char*>("TABLE.XML"));
        tx_mutex_delete(&g_ScheduleManager.m_Mutex);
        break;
    }
}

void worker(ULONG_PTR)
{
    for (;;) {
        tx_semaphore_get(&g_go, TX_WAIT_FOREVER);
        read_one_file();
    }
}

void app_define(void*)
{
    InitBuffers();
    // The start creates the mirror's mutex before any file is read: the
    // playlist's reader asks the mirror which copy is in force.
    tx_mutex_create(&g_SystemManager.m_MirrorMutex, const_cast<CHAR*>("Mirror Mutex"), TX_INHERIT);
    tx_semaphore_create(&g_go, const_cast<CHAR*>("fuzz input"), 0);
    tx_thread_create(&g_worker, const_cast<CHAR*>("fuzz worker"), worker, 0, g_stack, sizeof g_stack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

void boot_once()
{
    static bool booted = false;
    if (booted)
        return;
    booted = true;
    FreshBoard();  // monitor on a temporary board folder, the board's devices
    TX_HOST_CONFIG config;
    tx_host_config_init(&config);
    config.memory_size = 4 * 1024 * 1024;
    if (tx_host_boot(app_define, &config) != 0)
        abort();
    atexit(tx_host_shutdown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    boot_once();
    g_kind = data[0] % 4;
    FlashWrite(kNames[g_kind], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    tx_semaphore_put(&g_go);
    if (tx_host_run_until_idle(1000000) != TX_HOST_RUN_OK)
        abort();
    return 0;
}
