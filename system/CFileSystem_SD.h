// SD card file service: owns the FAT media of the card (every file-system
// call of the program uses it), opens and closes it, offers file operations
// between the card and the monitor's flash file system, serves the console's
// "sd" commands and carries a copy-and-compare test run by the worker thread.
//
// Names with the prefix "/tfs/" are flash files (the name after the prefix);
// all others are card files relative to the current directory.
#ifndef SYSTEM_CFILESYSTEM_SD_H
#define SYSTEM_CFILESYSTEM_SD_H

#include <cstdint>

#include "fx_api.h"
#include "system/fx_sd_card_driver.h"
#include "tx_api.h"

// One directory entry as find() reports it.
struct FILESYSTEM_SD_FILE_INFO
{
    char name[256];
    uint32_t attributes;
    uint32_t size;
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
};

class CFileSystem_SD {
public:
    static const uint32_t kBufferSize = 51200;

    CFileSystem_SD();
    virtual ~CFileSystem_SD();

    // 0 ready, 1 failure.
    int Init();
    // The card's mount: opened and repaired before another thread uses it.
    UINT media_open();
    // The console's "open": an open media is closed first, then mounted.
    UINT media_remount();
    // After the console's open or a format: a card left closed counts as absent.
    void KeepOffAClosedCard();
    UINT media_close();
    void media_free();
    int media_fsck();

    // 0 when an entry of exactly that name is in the current directory.
    UINT find(FILESYSTEM_SD_FILE_INFO* info, const char* name);
    // The destination / second / name arguments are printf formats.
    UINT cp(const char* source, const char* destination, ...);
    UINT cmp(const char* first, const char* second, ...);
    UINT rm(const char* name, ...);
    UINT mv(const char* source, const char* destination, ...);
    UINT rename(const char* oldName, const char* newName);
    UINT mkdir(const char* name);
    UINT rmdir(const char* name);
    // ".." goes up one level; any other text becomes the local path, kept in
    // `path` or in the service's own block when none is given.
    UINT cd(const char* name, FX_LOCAL_PATH* path = nullptr);
    void pwd();
    void ls();
    UINT cat(const char* name);
    void EventHandler();

    // One "r8 -d sd" console command (null command: the command list).
    // Returns 0.
    int DebugCommand(const char* command, const char* x, const char* y);

    TX_EVENT_FLAGS_GROUP m_Events;  // "FS SD Events": 0x1 open media, 0x2 close media
    TX_THREAD m_WorkerThread;       // "SD Worker Thread"
    TX_TIMER m_WorkerTimer;         // "SD Worker Timer"
    FX_MEDIA m_Media;               // "SD CARD": every file-system call of the program uses it
    SD_CARD m_Card;                 // the card record of the media driver
    FX_FILE m_ReadFile;
    FX_FILE m_WriteFile;
    FX_LOCAL_PATH m_LocalPath;      // the console's current directory
    uint8_t m_bTestDelete;
    uint32_t m_Boundary1;
    UCHAR m_MediaMemory[kBufferSize];
    uint32_t m_Boundary2;
    UCHAR m_CopyBuffer1[kBufferSize];
    UCHAR m_CopyBuffer2[kBufferSize];

private:
    UINT CopyFile(const char* source, const char* destination);
    UINT CompareFiles(const char* first, const char* second);
    UINT DeleteMatching(const char* pattern);
    UINT Delete(const char* name);
    bool m_bKernelObjects;
};

extern CFileSystem_SD g_FileSystem_SD;

// Entry of the "SD Worker Thread" (argument: the service).
void worker_thread_entry(ULONG_PTR service);

#endif
