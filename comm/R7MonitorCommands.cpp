/*
 * Console commands for the boot monitor: showing and editing the playlist, printing the ARP cache
 * and passing debug commands on to their groups. The table at the end ties each command word to
 * its handler and help text. Handlers take the words of the typed line with the command itself as
 * argv[0], work directly on the global display, playlist, network and card objects, and print
 * through mon_printf. No state is kept here between commands.
 */
#include "comm/R7MonitorCommands.h"

#include <cstdio>
#include <cstring>

#include "comm/CMonitorAppLayer.h"
#include "comm/CR7Enet.h"
#include "comm/R8Groups.h"
#include "comm/R8Mx4.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"

namespace {

// The closing nullptr has to stay last in this and the other help lists, because the table passes
// on only the array's address and no length.
const char* PlaylistHelp[] = {
    "View / Modify Playlist",
    "-[b:c:f:i:rs:] [filename]",
    " -b {adr}  specify buffer base address",
    " -c {cmd}  in-line command",
    " -f {flgs} file flags (see tfs)",
    " -i {info} file info (see tfs)",
    " -m {size} specify allocation size for buffer",
    " -r        do not automatically remove carriage returns from file",
    " -s {size} size of buffer",
    " -t        convert tabs to spaces",
    nullptr,
};

const char* DD_TCP_TunnelHelp[] = {
    "DD Command allows the user to tunnel their commands to the DD via TCP<->serial.",
    "\n\rCommand              Action",
    "-------------------------------------------------------",
    "DD                   Enters DD tunneling mode.",
    "quit\t\t     Returns controller to normal mode.",
    nullptr,
};

const char* ArpHelp[] = {
    "Prints the arp cache",
    " ",
    nullptr,
};

const char* R8CmdHelp[] = {
    "Firmware Specific Debug Cmds",
    " -[d] arguments",
    " -d {arguments} issue a debug command to the firmware",
    nullptr,
};

const char* mode_line(unsigned mode)
{
    switch (mode) {
    case 0: return "Mode:\t\tNORMAL\r\n";
    case 1: return "Mode:\t\tSTANDBY\r\n";
    case 2: return "Mode:\t\tTEST_PATTERN\r\n";
    case 3: return "Mode:\t\tDEFRAG\r\n";
    case 4: return "Mode:\t\tBOOT\r\n";
    case 5: return "Mode:\t\tRESET\r\n";
    case 6: return "Mode:\t\tDIP_SWITCH_TEST_PATTERN\r\n";
    // Catches any mode outside 0 to 6, so the caller always gets a printable line.
    default: return "Mode:\t\tUNKNOWN\r\n";
    }
}

void show_playlist()
{
    CDisplay& d = g_Display;
    mon_printf("\r\n");
    // Height is printed first: a display 48 high and 96 wide shows as 48X96.
    mon_printf("Display:\t%dX%d\r\n", static_cast<int>(d.displayHeight), static_cast<int>(d.displayWidth));
    mon_printf("Module:\t\t%d\r\n", d.m_DisplayDriver.GetType());
    mon_printf("%s", mode_line(d.displayMode));
    mon_printf("Schedule:\t%s\r\n", g_ScheduleManager.GetRunningSchedule());
    mon_printf("Message:\t%s Frame:\t%i\r\n", d.GetCurrentMessageName(nullptr), static_cast<int>(d.shownFrame));
    CLight& light = g_Peripheral.m_Light;
    // Any mode other than 0 shows as AUTO. Both formats take the same single argument, so the
    // brightness is printed in either case.
    mon_printf(light.GetMode() ? "Dimming:\tAUTO\t%i\r\n" : "Dimming:\tMANUAL\t%i\r\n", light.GetSignBrightness());
    mon_printf(" Name                          ID   PR  NRT  OWN  OPT  FRQ  CNT\r\n");
    // Positions 0 to 254 are the list (255 names the rotating message).
    for (int i = 0; i < 255; ++i) {
        const CPlaylistEntry* e = reinterpret_cast<const CPlaylistEntry*>(g_PlaylistManager.GetEntry(i));
        // The first position without an entry ends the listing.
        if (!e)
            break;
        // The casts make each argument match its %ld; a variable argument list does not convert a
        // narrower field to long by itself.
        mon_printf(" %-23s  %7ld  %3ld  %3ld  %3ld  %3ld  %3ld  %3ld\r\n", e->m_szName, static_cast<long>(e->m_nRandomId),
                   static_cast<long>(e->m_nPriority), static_cast<long>(e->m_nRunLimit),
                   static_cast<long>(e->m_nOwner), static_cast<long>(e->m_nOptions),
                   static_cast<long>(e->m_nRotation), static_cast<long>(e->m_nPlayCounter));
    }
}

// Whether the card's content folder holds the message file.
bool content_on_card(const char* name)
{
    // The name is checked before it becomes part of a path, and nothing is asked of the file
    // system while the card is not ready.
    if (!g_SystemManager.IsCardReady() || !IsSafeFileName(name, 110))
        return false;
    char path[128];
    // The folder prefix takes 10 characters and Playlist passes at most 110, so with the NUL 121
    // of the 128 bytes are used.
    snprintf(path, sizeof path, "\\ORVANTIS\\%s", name);
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size = 0;
    // The date and time are fetched only because the call returns them. The attributes matter: a
    // folder with the same name does not count as a message.
    return fx_directory_information_get(&g_FileSystem_SD.m_Media, path, &attributes, &size, &year, &month, &day,
                                        &hour, &minute, &second) == FX_SUCCESS &&
           !(attributes & FX_DIRECTORY);
}

}  // namespace

// Without arguments it shows the playlist. "add" and "rm" need exactly one name and otherwise
// return CMD_PARAM_ERROR, while any other word is ignored with a result of 0.
int Playlist(int argc, char* argv[])
{
    if (argc < 2) {
        show_playlist();
        return 0;
    }
    const bool add = strcmp(argv[1], "add") == 0;
    const bool rm = strcmp(argv[1], "rm") == 0;
    if (!add && !rm)
        return 0;
    if (argc != 3)
        return CMD_PARAM_ERROR;
    char name[111];
    // Cut to 110 characters for both "add" and "rm", so the same long name typed twice is
    // shortened the same way.
    snprintf(name, sizeof name, "%s", argv[2]);
    if (add) {
        mon_printf("add %s\r\n", name);
        // Added all the same: the file may come later (it plays once it is
        // there and can be loaded).
        if (!content_on_card(name))
            mon_printf("%s is not on the card\r\n", name);
        // Only the name comes from the console; the other arguments are the same for each entry
        // added here.
        g_PlaylistManager.InsertEntry(name, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    } else if (strcmp(name, "all") == 0) {
        // "all" is a reserved word for "rm" only, so an entry with exactly that name cannot be
        // removed singly; "add" treats it as an ordinary name.
        g_PlaylistManager.RemoveAllEntries();
    } else {
        g_PlaylistManager.RemoveEntry(name, 0, true);
        mon_printf("remove %s\r\n", name);
    }
    return 0;
}

int Arp(int, char*[])
{
    mon_printf("Internet Address\t\tPhysical Address\r\n");
    // The index has no upper bound of its own: the loop ends at the first one for which the lookup
    // does not succeed.
    for (UINT i = 0;; ++i) {
        ULONG address = 0, msw = 0, lsw = 0;
        if (nx_arp_dynamic_entry_get(&g_Enet.m_Ip, i, &address, &msw, &lsw) != NX_SUCCESS)
            break;
        // The 48-bit hardware address comes as its upper 16 bits in msw and its lower 32 in lsw:
        // 0x0011 and 0x22334455 print as 00-11-22-33-44-55.
        mon_printf("%d.%d.%d.%d\t\t\t%02x-%02x-%02x-%02x-%02x-%02x\n\r", static_cast<int>((address >> 24) & 0xFF),
                   static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                   static_cast<int>(address & 0xFF), static_cast<int>((msw >> 8) & 0xFF),
                   static_cast<int>(msw & 0xFF), static_cast<int>((lsw >> 24) & 0xFF),
                   static_cast<int>((lsw >> 16) & 0xFF), static_cast<int>((lsw >> 8) & 0xFF),
                   static_cast<int>(lsw & 0xFF));
    }
    return 0;
}

namespace {

// The conditions decide only what is listed. R8Cmd passes "mx4" and "orvn" on to their groups
// without testing them.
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

}  // namespace

// Expects "r8 -d group command ...": for "r8 -d system x", argv[2] selects the group and argv[3]
// is its command. A bare "r8" prints the name line, and a first argument other than "-d" does
// nothing.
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
    // Since a missing word reads as empty, "r8 -d" alone matches no group and ends in the menu, as
    // does an unknown group name.
    const char* group = arg(2);
    const char* command = arg(3);
    if (strcmp(group, "sd") == 0)
        g_FileSystem_SD.DebugCommand(command, arg(4), arg(5));
    else if (strcmp(group, "mx4") == 0)
        r8_mx4_group(command, arg(4), arg(5), arg(6));
    else if (strcmp(group, "n4100") == 0)
        r8_n4100_group(command, arg(4), arg(5));
    else if (strcmp(group, "2x14") == 0)
        r8_2x14_group(command, arg(4), arg(5));
    else if (strcmp(group, "orvn") == 0)
        r8_orvn_group(command, arg(4));
    else if (strcmp(group, "display") == 0)
        r8_display_group(command);
    else if (strcmp(group, "system") == 0)
        r8_system_group(command, arg(4));
    else if (strcmp(group, "autoup") == 0)
        r8_autoup_group(command);
    else if (strcmp(group, "qwd") == 0)
        r8_qwd_group(command, arg(4));
    else
        menu();
    // The groups' outcomes are not passed on; the monitor gets 0 in each case.
    return 0;
}

// The entry of null pointers marks the end of the table, so new commands belong before it. "DD"
// and "quit" share one help text, as they open and close the same tunnel.
struct monCommand R7MonitorCommands[] = {
    {"playlist", Playlist, PlaylistHelp, 0},
    {"DD", DD_TCP_Tunnel_Open, DD_TCP_TunnelHelp, 0},
    {"quit", DD_TCP_Tunnel_Close, DD_TCP_TunnelHelp, 0},
    {"nx_arp", Arp, ArpHelp, 0},
    {"r8", R8Cmd, R8CmdHelp, 0},
    {nullptr, nullptr, nullptr, 0},
};
