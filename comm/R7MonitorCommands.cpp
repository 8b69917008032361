#include "comm/R7MonitorCommands.h"

#include <cstdlib>
#include <cstring>

#include "comm/R8Mx4.h"
#include "common/cpu/mon_calls.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"

namespace {

const char* R8CmdHelp[] = {
    "Firmware Specific Debug Cmds",
    " -[d] arguments",
    " -d {arguments} issue a debug command to the firmware",
    nullptr,
};

void menu()
{
    mon_printf("\r------ R8 DEBUG MENU ------\r\n");
    mon_printf("Debug Menu Commands\r\n");
    mon_printf("r8 -d sd          (issue debug command to the sd card)\r\n");
    if (r8_mx4_present())
        mon_printf("r8 -d mx4         (issue debug command for Cadrune4)\r\n");
    mon_printf("r8 -d 2x14        (issue debug command for 2x14)\r\n");
    if (g_WebClientManager.m_bSchedClientEnabled)
        mon_printf("r8 -d orvn        (Orvantis Commands)\r\n");
    mon_printf("r8 -d display     (Display Thread Commands)\r\n");
    mon_printf("r8 -d system      (Displays System Commands\n\r");
    mon_printf("r8 -d autoup    (Displays Autoupdater Commands\n\r");
    mon_printf("r8 -d qwd       (Display QWD communication Commands\n\r");
}

// Group "system": the system manager's statistics.
struct SystemRow {
    const char* command;
    const char* help;
};
const SystemRow kSystemRows[] = {
    {"heap_stat", "r8 -d system heap_stat\t\t(display heap usage)\r\n"},
    {"malloc", "r8 -d system malloc X\t\t(X=bytes to allocate)\r\n"},
    {"free", "r8 -d system free\t\t(free the block of malloc)\r\n"},
    {"resource_stats", "r8 -d system resource_stats\t(mutexes and semaphores)\r\n"},
    {"threads_stat", "r8 -d system threads_stat\t(threads)\r\n"},
};

void system_group(const char* command, const char* x)
{
    CSystemManager& m = g_SystemManager;
    if (strcmp(command, "heap_stat") == 0) {
        mon_printf("Heap Usage = %d%%\n\r", m.GetHeapUsage());
    } else if (strcmp(command, "malloc") == 0) {
        if (*x)
            m.Malloc(static_cast<unsigned long>(atoi(x)));
    } else if (strcmp(command, "free") == 0) {
        m.Free();
    } else if (strcmp(command, "resource_stats") == 0) {
        m.DisplayMutexStats();
        m.DisplaySemaphoreStats();
    } else if (strcmp(command, "threads_stat") == 0) {
        m.DisplayThreadsStat();
    } else {
        mon_printf("\rSystem Commands\n\r");
        for (const SystemRow& row : kSystemRows)
            mon_printf("%s", row.help);
    }
}

void autoup_group(const char* command)
{
    if (strcmp(command, "stat") == 0) {
        g_WebClientManager.m_AutoUpdateHandler.PrintDetails();
    } else {
        mon_printf("\rAutoUpdater Commands\n\r");
        mon_printf("r8 -d autoup stat\t\t(auto-updater status and counters)\r\n");
    }
}

}  // namespace

int R8Cmd(int argc, char* argv[])
{
    if (argc < 2) {
        mon_printf("Quorvane R8\r\n");
        return 0;
    }
    if (strcmp(argv[1], "-d") != 0)
        return 0;
    // A missing argument counts as an empty text.
    auto arg = [&](int i) -> const char* { return i < argc && argv[i] ? argv[i] : ""; };
    const char* group = arg(2);
    const char* command = arg(3);
    if (strcmp(group, "sd") == 0)
        g_FileSystem_SD.DebugCommand(command, arg(4), arg(5));
    else if (strcmp(group, "system") == 0)
        system_group(command, arg(4));
    else if (strcmp(group, "mx4") == 0)
        r8_mx4_group(command, arg(4), arg(5), arg(6));
    else if (strcmp(group, "autoup") == 0)
        autoup_group(command);
    else
        menu();
    return 0;
}

struct monCommand R7MonitorCommands[] = {
    {"r8", R8Cmd, R8CmdHelp, 0},
    {nullptr, nullptr, nullptr, 0},
};
