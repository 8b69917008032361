// File mirroring between the monitor's flash file system and the SD card.
// Every operation runs under the manager's recursive "Mirror Mutex", which
// also guards the manager's one file block.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/cpu/mon_calls.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/buffs.h"

void r7_restore_file_system_time();
void r7_set_file_system_time(uint32_t seconds);

namespace {

// Two copies are equal when their sizes are and the flash time lies within
// this many seconds either side of the card time.
const int32_t kToleranceSeconds = 15;

class MirrorLock {
public:
    explicit MirrorLock(TX_MUTEX* mutex) : m_pMutex(mutex), m_bHeld(tx_mutex_get(mutex, TX_WAIT_FOREVER) == TX_SUCCESS) {}
    ~MirrorLock()
    {
        if (m_bHeld)
            tx_mutex_put(m_pMutex);
    }
    MirrorLock(const MirrorLock&) = delete;
    MirrorLock& operator=(const MirrorLock&) = delete;

private:
    TX_MUTEX* m_pMutex;
    bool m_bHeld;
};

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }
CHAR* fx_name(const char* name) { return const_cast<CHAR*>(name); }

}  // namespace

int CSystemManager::Write_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    if (m_nSDCardMode == 2 || !IsCardReady())
        return 0;
    fx_file_delete(media(), fx_name(name));
    tfshdr* header = mon_tfsstat(name);
    if (header == nullptr)
        return 0;
    const uint32_t flashTime = header->modtime;
    const uint32_t size = header->rawsize;
    // A compressed flash file is expanded through buffer 1 first.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + header->hdrsize;
    unsigned char* expanded = nullptr;
    if (header->flags & TFS_CPRS) {
        expanded = size <= BUFFER1_SIZE ? GetBuffer1() : nullptr;
        if (expanded == nullptr || mon_tfsopen(name, TFS_WHOLEFILE, expanded) != static_cast<int>(size)) {
            if (expanded)
                PutBuffer1();
            return 0;
        }
        data = expanded;
    }
    r7_set_file_system_time(flashTime);
    mon_watchdog();
    FX_FILE file;
    memset(&file, 0, sizeof file);
    UINT status = fx_file_create(media(), fx_name(name));
    if (status == FX_SUCCESS)
        status = fx_file_open(media(), &file, fx_name(name), FX_OPEN_FOR_WRITE);
    if (status == FX_SUCCESS) {
        UINT written = size ? fx_file_write(&file, const_cast<unsigned char*>(data), size) : UINT(FX_SUCCESS);
        UINT closed = fx_file_close(&file);
        status = written != FX_SUCCESS ? written : closed;
    }
    if (expanded)
        PutBuffer1();
    // A card copy that could not be written whole is not left behind; one
    // that was is on the card for good (the directory is flushed).
    if (status != FX_SUCCESS)
        fx_file_delete(media(), fx_name(name));
    fx_media_flush(media());
    r7_restore_file_system_time();
    return status == FX_SUCCESS ? 1 : 0;
}

int CSystemManager::Read_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    tfshdr* header = mon_tfsstat(name);
    if (header == nullptr) {
        fx_file_close(&m_File);
        return 0;
    }
    UINT attributes = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ULONG cardSize = 0;
    if (fx_directory_information_get(media(), fx_name(name), &attributes, &cardSize, &year, &month, &day, &hour,
                                     &minute, &second) != FX_SUCCESS) {
        fx_file_close(&m_File);
        return 0;
    }
    mon_watchdog();
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = static_cast<int>(month) - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    const int32_t cardSeconds = r7_mktime(&t);
    const int64_t difference = int64_t(static_cast<int32_t>(header->modtime)) - cardSeconds;
    if (header->rawsize == cardSize && difference >= -kToleranceSeconds && difference <= kToleranceSeconds) {
        fx_file_close(&m_File);
        return 0;
    }
    char flags[4];
    char* f = flags;
    if (header->flags & TFS_BRUN)
        *f++ = 'b';
    if (header->flags & TFS_EXEC)
        *f++ = 'E';
    if (header->flags & TFS_PROTECTED)
        *f++ = 'p';
    *f = '\0';
    // A card file larger than buffer 1 cannot be taken into flash in one piece.
    if (cardSize > BUFFER1_SIZE) {
        fx_file_close(&m_File);
        return 0;
    }
    m_pCopyBuffer = GetBuffer1();
    if (m_pCopyBuffer == nullptr) {
        fx_file_close(&m_File);
        return 0;
    }
    ULONG got = 0;
    UINT readStatus = cardSize ? fx_file_read(&m_File, m_pCopyBuffer, cardSize, &got) : UINT(FX_SUCCESS);
    if (readStatus == FX_SUCCESS && got != cardSize)
        readStatus = FX_END_OF_FILE;
    if (readStatus != FX_SUCCESS)
        mon_printf("read error - %d\n", readStatus);
    UINT closeStatus = fx_file_close(&m_File);
    if (closeStatus != FX_SUCCESS)
        mon_printf("close error - %d\n", closeStatus);
    if (readStatus != FX_SUCCESS || closeStatus != FX_SUCCESS) {
        m_pCopyBuffer = nullptr;
        PutBuffer1();
        return 0;
    }
    // An add over the existing name replaces it only when it succeeds, so a
    // failed add keeps the old flash copy.
    g_ExternalTimeStamp = cardSeconds;
    int status = mon_tfsadd(name, nullptr, flags, m_pCopyBuffer, static_cast<int>(cardSize));
    m_pCopyBuffer = nullptr;
    PutBuffer1();
    if (status != TFS_OKAY) {
        g_ExternalTimeStamp = 0;
        char text[40];
        snprintf(text, sizeof text, "SDCARD SYNC ERROR = %d", status);
        g_Log.AddEntry(11, text, nullptr);
        return 0;
    }
    header = mon_tfsstat(name);
    if (header != nullptr && static_cast<int32_t>(header->modtime) == cardSeconds)
        return 1;
    fx_file_delete(media(), fx_name(name));
    return 0;
}

int CSystemManager::Sync_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    if (m_nSDCardMode == 1) {
        if (Write_SDCard_File(name))
            return 2;
    } else if (m_nSDCardMode == 2) {
        return 3;
    }
    if (!IsCardReady())
        return 4;
    memset(&m_File, 0, sizeof m_File);
    UINT status = fx_file_open(media(), &m_File, fx_name(name), FX_OPEN_FOR_READ);
    if (status == FX_SUCCESS)
        return Read_SDCard_File(name) == 1 ? 1 : 3;
    if (status == FX_FILE_CORRUPT) {
        fx_file_close(&m_File);
        fx_file_delete(media(), fx_name(name));
    }
    return Write_SDCard_File(name) ? 2 : 3;
}

int CSystemManager::Remove_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    if (!IsCardReady())
        return 1;
    fx_file_delete(media(), fx_name(name));
    return 0;
}

int CSystemManager::Append_SDCard_File(const char* name, unsigned char* data, unsigned long size, bool fresh)
{
    MirrorLock lock(&m_MirrorMutex);
    if (!IsCardReady())
        return 1;
    if (fresh)
        fx_file_delete(media(), fx_name(name));
    FX_FILE file;
    memset(&file, 0, sizeof file);
    UINT status = fx_file_open(media(), &file, fx_name(name), FX_OPEN_FOR_WRITE);
    if (status != FX_SUCCESS) {
        status = fx_file_create(media(), fx_name(name));
        if (status != FX_SUCCESS)
            return static_cast<int>(status);
        memset(&file, 0, sizeof file);
        status = fx_file_open(media(), &file, fx_name(name), FX_OPEN_FOR_WRITE);
        if (status != FX_SUCCESS)
            return static_cast<int>(status);
    }
    status = fx_file_relative_seek(&file, 0, FX_SEEK_END);
    if (status == FX_SUCCESS && size)
        status = fx_file_write(&file, data, size);
    UINT closed = fx_file_close(&file);
    if (status == FX_SUCCESS)
        status = closed;
    return static_cast<int>(status);
}
