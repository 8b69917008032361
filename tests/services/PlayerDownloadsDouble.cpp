/*
 * Sends three of the player's download operations either to a test's replacement or to the
 * player's own code. With the linker's wrap option, calls from other objects land in the __wrap_
 * functions, and the __real_ names lead back to the originals. Each wrapper looks at its entry in
 * g_PlayerDownloads at every call, so a test can swap entries between calls without setting the
 * player up again.
 */
#include "tests/services/PlayerDownloadsDouble.h"

#include "services/CZ9PlayerAppLayer.h"

// All entries start null, so a program that sets none of them gets the player's own behaviour.
PlayerDownloadsDouble g_PlayerDownloads = {};

// The player's own operations (the linker's names for them) and the entries
// the wrapped calls reach.
extern "C" {
int __real__ZN17CZ9PlayerAppLayer7GetFileEPcimS0_h(CZ9PlayerAppLayer*, char*, int, unsigned long, char*,
                                                    unsigned char);
bool __real__ZN17CZ9PlayerAppLayer15FileNeedsUpdateEPcimS0_b(CZ9PlayerAppLayer*, char*, int, unsigned long, char*,
                                                             bool);
void __real__ZN17CZ9PlayerAppLayer13DownloadErrorEh(CZ9PlayerAppLayer*, unsigned char);

int __wrap__ZN17CZ9PlayerAppLayer7GetFileEPcimS0_h(CZ9PlayerAppLayer* player, char* name, int id,
                                                    unsigned long size, char* hash, unsigned char alert)
{
    // The replacement is not handed the player: it sees only the arguments of the call.
    if (g_PlayerDownloads.GetFile)
        return g_PlayerDownloads.GetFile(name, id, size, hash, alert);
    return __real__ZN17CZ9PlayerAppLayer7GetFileEPcimS0_h(player, name, id, size, hash, alert);
}

bool __wrap__ZN17CZ9PlayerAppLayer15FileNeedsUpdateEPcimS0_b(CZ9PlayerAppLayer* player, char* name, int id,
                                                             unsigned long size, char* hash, bool pending)
{
    if (g_PlayerDownloads.FileNeedsUpdate)
        return g_PlayerDownloads.FileNeedsUpdate(name, id, size, hash, pending);
    return __real__ZN17CZ9PlayerAppLayer15FileNeedsUpdateEPcimS0_b(player, name, id, size, hash, pending);
}

void __wrap__ZN17CZ9PlayerAppLayer13DownloadErrorEh(CZ9PlayerAppLayer* player, unsigned char kind)
{
    if (g_PlayerDownloads.DownloadError)
        g_PlayerDownloads.DownloadError(kind);
    else
        __real__ZN17CZ9PlayerAppLayer13DownloadErrorEh(player, kind);
}
}
