// Operations of the content-service client that the schedule managers call
// before those services are part of the build.  Each owner installs its
// entry when it starts; an entry left empty acts as its owner with the
// service off (the comments say how).  Once an owner's operation is called
// directly, its entry goes; the table goes when it is empty.
#ifndef SCHEDULE_SCHEDULEHOOKS_H
#define SCHEDULE_SCHEDULEHOOKS_H

struct ScheduleHooks {
    // Downloads one content file into the calling thread's current folder;
    // non-zero on success.  Empty: 0, the download fails.
    int (*GetFile)(char* name, int id, unsigned long size, char* hash, unsigned char alert);
    // True when the file (or its pending copy) is missing, has another size
    // or another MD5 than the base64 digest.  Empty: true.
    bool (*FileNeedsUpdate)(char* name, int id, unsigned long size, char* hash, bool pending);
    // Enters a download error of the kind for the name in the content
    // client's message buffer.  Empty: nothing.
    void (*DownloadError)(unsigned char kind);
};

extern ScheduleHooks g_ScheduleHooks;

// Callers: the installed entry, or the empty behaviour above.
int schedule_hook_get_file(char* name, int id, unsigned long size, char* hash, unsigned char alert);
bool schedule_hook_file_needs_update(char* name, int id, unsigned long size, char* hash, bool pending);
void schedule_hook_download_error(unsigned char kind);

#endif
