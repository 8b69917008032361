#include "system/CFileSystem_Cache.h"

#include <cstring>

#include "services/MD5.h"
#include "system/Base64.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"

CFileSystem_Cache::CFileSystem_Cache() : m_nCount(0), m_Mutex(), m_bMutex(false)
{
    memset(m_Entries, 0, sizeof m_Entries);
}

CFileSystem_Cache::~CFileSystem_Cache()
{
    if (m_bMutex)
        tx_mutex_delete(&m_Mutex);
}

// Users call the cache from the protocol threads, the content-service
// thread and calibration: the table is guarded by a mutex of its own, held
// only while the table is read or changed.
void CFileSystem_Cache::Lock()
{
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (!m_bMutex) {
        tx_mutex_create(&m_Mutex, const_cast<CHAR*>("FileCacheMutex"), TX_INHERIT);
        m_bMutex = true;
    }
    tx_interrupt_control(posture);
    tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER);
}

void CFileSystem_Cache::Unlock() { tx_mutex_put(&m_Mutex); }

// A name is kept whole or not at all: one that does not fit a slot with its
// terminator (110 characters or more) is refused, so that every name
// accepted is found again by the same text.
bool CFileSystem_Cache::Fits(const char* name)
{
    if (!name || name[0] == '\0')
        return false;
    return strnlen(name, sizeof m_Entries[0].name) < sizeof m_Entries[0].name;
}

int CFileSystem_Cache::Find(const char* name)
{
    if (!Fits(name))
        return -1;
    for (int i = 0; i < FILE_CACHE_ENTRIES; ++i)
        if (m_Entries[i].inUse && strcmp(m_Entries[i].name, name) == 0)
            return i;
    return -1;
}

// Fills the first free slot. Called with the lock held.
int CFileSystem_Cache::InsertLocked(const CACHED_FILE_INFO* info)
{
    if (m_nCount >= FILE_CACHE_ENTRIES || !Fits(info->name))
        return 0;
    for (int i = 0; i < FILE_CACHE_ENTRIES; ++i) {
        if (m_Entries[i].inUse)
            continue;
        memcpy(&m_Entries[i], info, sizeof m_Entries[i]);
        m_Entries[i].hash[24] = '\0';
        m_Entries[i].inUse = 1;
        ++m_nCount;
        return 1;
    }
    return 0;
}

// Refreshes the slot of a name already held (also when the table is full),
// else fills the first free slot. Called with the lock held.
int CFileSystem_Cache::Store(const CACHED_FILE_INFO* info)
{
    int i = Find(info->name);
    if (i >= 0) {
        memcpy(m_Entries[i].hash, info->hash, 24);
        m_Entries[i].hash[24] = '\0';
        return 1;
    }
    return InsertLocked(info);
}

int CFileSystem_Cache::InsertNew(CACHED_FILE_INFO* info)
{
    if (!info)
        return 0;
    Lock();
    int result = InsertLocked(info);
    Unlock();
    return result;
}

int CFileSystem_Cache::PutEntry(CACHED_FILE_INFO* info)
{
    if (!info || !Fits(info->name))
        return 0;
    if (info->hash[0] == '\0')
        return PutEntry(info->name);
    Lock();
    int result = Store(info);
    Unlock();
    return result;
}

int CFileSystem_Cache::PutEntry(char* name, char* hash)
{
    if (!Fits(name) || !hash)
        return 0;
    CACHED_FILE_INFO info;
    memset(&info, 0, sizeof info);
    strncpy(info.name, name, sizeof info.name - 1);
    strncpy(info.hash, hash, 24);
    return PutEntry(&info);
}

int CFileSystem_Cache::PutEntry(char* name)
{
    if (!Fits(name))
        return 0;
    // The file is hashed before the table is locked: no lock is held while
    // waiting for buffer 2 or reading the file.
    unsigned char* buffer = GetBuffer2();
    if (!buffer)
        return 0;
    memset(buffer, 0, BUFFER2_SIZE);
    unsigned long length = g_SystemManager.OpenFileToBuffer(name, buffer, BUFFER2_SIZE);
    if (length == 0) {
        PutBuffer2();
        return 0;
    }
    unsigned char digest[16];
    CalculateMD5(buffer, static_cast<int32_t>(length), digest);
    PutBuffer2();

    CACHED_FILE_INFO info;
    memset(&info, 0, sizeof info);
    strncpy(info.name, name, sizeof info.name - 1);
    encode_base64(digest, info.hash, 16);
    info.hash[24] = '\0';
    Lock();
    int result = Store(&info);
    Unlock();
    return result;
}

int CFileSystem_Cache::GetEntry(CACHED_FILE_INFO* info)
{
    if (!info || !Fits(info->name))
        return 0;
    Lock();
    int i = Find(info->name);
    if (i >= 0)
        memcpy(info, &m_Entries[i], sizeof *info);
    Unlock();
    return i >= 0;
}

int CFileSystem_Cache::RemoveEntry(char* name)
{
    if (!Fits(name))
        return 0;
    Lock();
    int i = Find(name);
    if (i >= 0) {
        memset(&m_Entries[i], 0, sizeof m_Entries[i]);
        --m_nCount;
    }
    Unlock();
    return i >= 0;
}

int CFileSystem_Cache::RemoveEntry(CACHED_FILE_INFO* info) { return info ? RemoveEntry(info->name) : 0; }
