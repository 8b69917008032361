// The file hash cache: up to 1000 file names with the base64 text of the
// MD5 digest of each file's content, in memory only.
#ifndef SYSTEM_CFILESYSTEM_CACHE_H
#define SYSTEM_CFILESYSTEM_CACHE_H

#include <cstdint>

#include "tx_api.h"

enum { FILE_CACHE_ENTRIES = 1000 };

struct CACHED_FILE_INFO {
    char name[110];
    char hash[25];
    uint8_t inUse;
};

class CFileSystem_Cache {
public:
    CFileSystem_Cache();
    virtual ~CFileSystem_Cache();

    // Each returns 1 for success and 0 for refusal or absence.  A name of
    // 110 characters or more (no room for it whole) is refused.
    int PutEntry(char* name);              // hashes the named file
    int PutEntry(char* name, char* hash);  // the first 24 characters of hash
    int PutEntry(CACHED_FILE_INFO* info);  // an empty hash is computed
    int GetEntry(CACHED_FILE_INFO* info);
    int RemoveEntry(char* name);
    int RemoveEntry(CACHED_FILE_INFO* info);
    int InsertNew(CACHED_FILE_INFO* info);

    uint32_t m_nCount;
    CACHED_FILE_INFO m_Entries[FILE_CACHE_ENTRIES];

private:
    static bool Fits(const char* name);
    int Find(const char* name);
    int Store(const CACHED_FILE_INFO* info);
    int InsertLocked(const CACHED_FILE_INFO* info);
    void Lock();
    void Unlock();
    TX_MUTEX m_Mutex;  // "FileCacheMutex": guards the table, created on first use
    bool m_bMutex;
};

#endif
