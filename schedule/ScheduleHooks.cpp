/*
 * Forwards each call to the function installed in one shared table, or answers with a fixed
 * default while that entry is null, so that callers need no null check of their own.
 */
#include "schedule/ScheduleHooks.h"

ScheduleHooks g_ScheduleHooks = {};

int schedule_hook_get_file(char* name, int id, unsigned long size, char* hash, unsigned char alert)
{
    return g_ScheduleHooks.GetFile ? g_ScheduleHooks.GetFile(name, id, size, hash, alert) : 0;
}

bool schedule_hook_file_needs_update(char* name, int id, unsigned long size, char* hash, bool pending)
{
    return g_ScheduleHooks.FileNeedsUpdate ? g_ScheduleHooks.FileNeedsUpdate(name, id, size, hash, pending) : true;
}

void schedule_hook_download_error(unsigned char kind)
{
    if (g_ScheduleHooks.DownloadError)
        g_ScheduleHooks.DownloadError(kind);
}
