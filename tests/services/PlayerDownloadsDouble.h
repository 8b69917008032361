// The content player's download operations as the schedule manager and the
// alert client reach them, replaceable by a test: a program set up with
// r7_player_downloads_double (cmake/r7.cmake) sends their calls through the
// entries below; an empty entry runs the player's own operation.  Calls the
// player makes inside its own downloads stay its own.  No gtest here: fuzz
// targets use it too.
#ifndef TESTS_SERVICES_PLAYERDOWNLOADSDOUBLE_H
#define TESTS_SERVICES_PLAYERDOWNLOADSDOUBLE_H

struct PlayerDownloadsDouble {
    int (*GetFile)(char* name, int id, unsigned long size, char* hash, unsigned char alert);
    bool (*FileNeedsUpdate)(char* name, int id, unsigned long size, char* hash, bool pending);
    void (*DownloadError)(unsigned char kind);
};

extern PlayerDownloadsDouble g_PlayerDownloads;

#endif
