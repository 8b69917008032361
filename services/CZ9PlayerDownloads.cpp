// Content downloads of the content player: media files fetched from the
// content service in chunks whose size the service chooses, each chunk and
// the whole file checked against the MD5 digests the service sends (base64
// text), broken-off downloads resumed from the bytes already on the card, and
// a finished file installed under its name or held as its "_KTWB" copy until
// UpdateContent swaps it in.  Everything works in the calling thread's
// current folder, which the callers keep at "\ORVANTIS".
#include <cstdio>
#include <cstring>
#include <ctime>

#include "comm/ip_printf.h"
#include "mon_calls.h"
#include "monlib.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/MD5.h"
#include "system/Base64.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/FileNameCheck.h"
#include "system/SystemFileStore.h"

namespace {

const char kPending[] = "_KTWB";
const char kCacheFolder[] = "ORVANTIS\\";
// Free space kept on the card beyond the file being fetched.
const unsigned long long kSpareBytes = 73400320ULL;  // 70 MiB
// The chunk buffer: the content task's third work area.
const unsigned long kChunkCapacity = 120000;
// Names of the derived files: the content name with "_KTWB" or the card
// writer's mark of a download.
enum { kNameSize = 112, kDigestSize = 16 };

// The program's time the partial-download list was last emptied; 0 until
// the first resume check after start-up.
unsigned long s_ulListEmptied = 0;

// The 16 digest bytes of a 24-character base64 text; false for any other text.
bool DecodeDigest(const char* text, unsigned char digest[kDigestSize])
{
    memset(digest, 0, kDigestSize);
    if (!text || strnlen(text, 25) != 24)
        return false;
    unsigned char bytes[24] = {};
    if (decode_base64(text, bytes, 24) < kDigestSize)
        return false;
    memcpy(digest, bytes, kDigestSize);
    return true;
}

// All 16 bytes compared: a zero byte inside a digest ends nothing.
bool SameDigest(const unsigned char a[kDigestSize], const unsigned char b[kDigestSize])
{
    return memcmp(a, b, kDigestSize) == 0;
}

// The name's working file: the whole name with the mark of a download, so
// that no two names share one and no file a client sent is taken for one.
void WorkingName(const char* name, char out[kNameSize])
{
    if (!r7_card_work_name(name, R7_WORK_DOWNLOAD, out, kNameSize))
        out[0] = '\0';
}

unsigned long long FreeBytes(const FX_MEDIA* media)
{
    return static_cast<unsigned long long>(media->fx_media_available_clusters) * media->fx_media_sectors_per_cluster *
           media->fx_media_bytes_per_sector;
}

FX_MEDIA* Media() { return &g_FileSystem_SD.m_Media; }

}  // namespace

// Holds "Content Download Mutex" (made on first use) while it lives; the
// owner may take it again, so GetFile's own checks nest.
class CZ9PlayerAppLayer::DownloadLock {
public:
    explicit DownloadLock(CZ9PlayerAppLayer& player) : m_Player(player)
    {
        if (!m_Player.m_bDownloadMutexCreated) {
            tx_mutex_create(&m_Player.m_DownloadMutex, const_cast<CHAR*>("Content Download Mutex"), TX_INHERIT);
            m_Player.m_bDownloadMutexCreated = 1;
        }
        m_bHeld = tx_mutex_get(&m_Player.m_DownloadMutex, TX_WAIT_FOREVER) == TX_SUCCESS;
        if (m_Player.m_ReadBuffer.empty())
            m_Player.m_ReadBuffer.resize(kReadBufferSize);
    }
    ~DownloadLock()
    {
        if (m_bHeld)
            tx_mutex_put(&m_Player.m_DownloadMutex);
    }

private:
    DownloadLock(const DownloadLock&) = delete;
    DownloadLock& operator=(const DownloadLock&) = delete;
    CZ9PlayerAppLayer& m_Player;
    bool m_bHeld;
};

void CZ9PlayerAppLayer::CloseDownloadFile()
{
    if (m_bDownloadFileOpen)
        fx_file_close(&m_DownloadFile);
    m_bDownloadFileOpen = 0;
}

void CZ9PlayerAppLayer::RemovePartialDownload(const std::string& name)
{
    m_PartialDownloads.remove_if([&](const FileDownload& d) { return d.name == name; });
}

int CZ9PlayerAppLayer::MatchCachedHash(const char* name, const char* hash)
{
    CACHED_FILE_INFO info;
    memset(&info, 0, sizeof info);
    if (snprintf(info.name, sizeof info.name, "%s%s", kCacheFolder, name) >= int(sizeof info.name))
        return -1;
    if (!g_DirectoryFile.m_Cache.GetEntry(&info))
        return -1;
    return strcmp(info.hash, hash) == 0 ? 0 : 1;
}

void CZ9PlayerAppLayer::StoreHash(const char* name, const char* hash)
{
    char key[sizeof(kCacheFolder) + kNameSize];
    snprintf(key, sizeof key, "%s%s", kCacheFolder, name);
    char value[25] = {};
    snprintf(value, sizeof value, "%s", hash);
    g_DirectoryFile.m_Cache.PutEntry(key, value);
}

bool CZ9PlayerAppLayer::FileNeedsUpdate(char* name, int, unsigned long size, char* hash, bool pending)
{
    if (!name || !hash)
        return true;
    if (MatchCachedHash(name, hash) == 0)
        return false;
    if (!g_SystemManager.IsCardReady())
        return true;
    DownloadLock lock(*this);
    CloseDownloadFile();
    char pendingName[kNameSize];
    snprintf(pendingName, sizeof pendingName, "%s%s", name, kPending);
    const char* target = name;
    if (pending && fx_file_open(Media(), &m_DownloadFile, pendingName, FX_OPEN_FOR_READ) == FX_SUCCESS) {
        target = pendingName;
    } else if (fx_file_open(Media(), &m_DownloadFile, name, FX_OPEN_FOR_READ) != FX_SUCCESS) {
        return true;
    }
    fx_file_close(&m_DownloadFile);
    ULONG onCard = 0;
    if (!r7_card_entry_size(Media(), target, &onCard) || onCard != size)
        return true;
    if (fx_file_open(Media(), &m_DownloadFile, const_cast<CHAR*>(target), FX_OPEN_FOR_READ) != FX_SUCCESS) {
        // Whatever keeps it from being read, it cannot be called current.
        mon_printf("failed to open file for digest calculation.\n");
        return true;
    }
    m_bDownloadFileOpen = 1;
    MD5Context_2 context;
    MD5Init_2(&context);
    unsigned long done = 0;
    for (int empty = 0; done < size && empty < 3;) {
        ULONG got = 0;
        const UINT status = fx_file_read(&m_DownloadFile, m_ReadBuffer.data(), kReadBufferSize, &got);
        if (status != FX_SUCCESS && status != FX_END_OF_FILE) {
            mon_printf("read error when calculating the digest-%d,%d\n", 1, int(done));
            CloseDownloadFile();
            return true;
        }
        if (got == 0)
            ++empty;
        MD5Update_2(&context, m_ReadBuffer.data(), unsigned(got));
        done += got;
    }
    CloseDownloadFile();
    unsigned char digest[kDigestSize], expected[kDigestSize];
    MD5Final_2(digest, &context);
    return !(DecodeDigest(hash, expected) && SameDigest(digest, expected));
}

bool CZ9PlayerAppLayer::ValidFileHash(const char* name, unsigned long size, const char* hash)
{
    unsigned char expected[kDigestSize], digest[kDigestSize];
    const bool decoded = DecodeDigest(hash, expected);
    DownloadLock lock(*this);
    if (!g_SystemManager.IsCardReady()) {
        // Without a card the file's copy in the flash file system is
        // judged; a file that is not there is not valid.
        struct tfshdr* header = mon_tfsstat(name);
        if (!header)
            return false;
        std::vector<unsigned char> data(header->rawsize + 1);
        if (mon_tfsopen(name, TFS_WHOLEFILE, data.data()) < 0)
            return false;
        CalculateMD5(data.data(), int32_t(header->rawsize), digest);
        return decoded && SameDigest(digest, expected);
    }
    CloseDownloadFile();
    if (fx_file_open(Media(), &m_DownloadFile, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    m_bDownloadFileOpen = 1;
    MD5Context_2 context;
    MD5Init_2(&context);
    unsigned long done = 0;
    while (done < size) {
        ULONG got = 0;
        const UINT status = fx_file_read(&m_DownloadFile, m_ReadBuffer.data(), 100, &got);
        if ((status != FX_SUCCESS && status != FX_END_OF_FILE) || got == 0) {
            // A read error, or the file ends before its size.
            CloseDownloadFile();
            return false;
        }
        MD5Update_2(&context, m_ReadBuffer.data(), unsigned(got));
        done += got;
    }
    CloseDownloadFile();
    MD5Final_2(digest, &context);
    return decoded && SameDigest(digest, expected);
}

bool CZ9PlayerAppLayer::ValidChunkHash(const unsigned char* data, unsigned long length)
{
    char text[CZ9PlayerHttpLayer::kHashSize + 1] = {};
    if (m_HttpLayer.GetHashString(text) != 0)
        return false;
    unsigned char expected[kDigestSize], digest[kDigestSize];
    if (!DecodeDigest(text, expected))
        return false;
    CalculateMD5(data, int32_t(length), digest);
    return SameDigest(digest, expected);
}

void CZ9PlayerAppLayer::BuildGetFileChunk(int mediaId, unsigned long offset)
{
    memset(m_pRequest, 0, 300000);
    snprintf(reinterpret_cast<char*>(m_pRequest), 300000, "<GetFileChunk mid=\"%d\" rb=\"%lu\"/>\r\n", mediaId,
             offset);
}

unsigned long CZ9PlayerAppLayer::ResumeExistingDownload(FileDownload* download)
{
    const unsigned long now = g_Peripheral.m_Clock.GetLocalTime(false);
    if (s_ulListEmptied == 0)
        s_ulListEmptied = now;
    ip_printf("Searching partial download list...\n");
    ip_printf("CF: name=%s, hash=%s\n", download->name.c_str(), download->hash.c_str());
    unsigned long result = 0;
    for (const FileDownload& entry : m_PartialDownloads) {
        ip_printf("PD: name=%s, hash=%s\n", entry.name.c_str(), entry.hash.c_str());
        if (entry.name != download->name)
            continue;
        ip_printf("File Found\n");
        if (entry.hash != download->hash) {
            ip_printf("Hash doesn't match!\n");
            RemovePartialDownload(download->name);
            return 0;
        }
        ip_printf("Download Found\n");
        ULONG size = 0;
        if (r7_card_entry_size(Media(), download->workName.c_str(), &size))
            result = size;
        break;
    }
    ip_printf("Last Cleanup Time=%d,Current=%d\n", int(s_ulListEmptied), int(now));
    if (s_ulListEmptied + m_nCleanupTime < now) {
        m_PartialDownloads.clear();
        s_ulListEmptied = now;
    }
    ip_printf("Return = %d\n", int(result));
    return result;
}

int CZ9PlayerAppLayer::GetFile(char* name, int mediaId, unsigned long size, char* hash, unsigned char alert)
{
    // The name comes from a schedule or the service: it must stay a plain
    // name inside the content folder before anything is opened by it.
    if (!hash || !IsSafeFileName(name, kMaxContentName)) {
        mon_printf("Download refused: bad file name\n");
        return 0;
    }
    if (!g_SystemManager.IsCardReady())
        return 0;
    DownloadLock lock(*this);
    FX_MEDIA* media = Media();
    m_bAlertDownload = alert ? 1 : 0;
    g_WebClientManager.m_nActivityTime = uint32_t(g_Peripheral.m_Clock.GetLocalTime(false));
    char pendingName[kNameSize];
    snprintf(pendingName, sizeof pendingName, "%s%s", name, kPending);

    if (!FileNeedsUpdate(name, mediaId, size, hash, true)) {
        if (r7_card_entry_size(media, pendingName, nullptr))
            m_bUpdatePending = 1;
        return 1;
    }
    char workName[kNameSize];
    WorkingName(name, workName);
    bool verified = false;
    if (!FileNeedsUpdate(workName, mediaId, size, hash, false)) {
        // The working file is already complete and correct.
        fx_file_delete(media, pendingName);
        CloseDownloadFile();
        fx_file_rename(media, workName, pendingName);
        verified = true;
    }
    if (!verified) {
        if (FreeBytes(media) < size + kSpareBytes) {
            NoteStoreFailure(kStoreDownload, 2, "Low system memory, failed to download file.", pendingName);
            return 0;
        }
        NoteStored(kStoreDownload);
        CloseDownloadFile();
        FileDownload download{name, hash, workName};
        fx_file_delete(media, pendingName);
        unsigned long offset = ResumeExistingDownload(&download);
        if (offset == 0) {
            fx_file_delete(media, workName);
            if (fx_file_create(media, workName) != FX_SUCCESS)
                return 0;
        }
        if (fx_file_open(media, &m_DownloadFile, workName, FX_OPEN_FOR_WRITE) != FX_SUCCESS) {
            // Refused (a card that needs a check): said once a start.
            char shown[kNameSize + 10];
            snprintf(shown, sizeof shown, "ORVANTIS\\%s", workName);
            r7_card_say_unwritable(shown);
            CloseDownloadFile();
            RemovePartialDownload(download.name);
            if (offset == 0)
                fx_file_delete(media, workName);  // the empty file just made
            return 0;
        }
        m_bDownloadFileOpen = 1;
        // Chunks go after the bytes already there.
        fx_file_relative_seek(&m_DownloadFile, 0, FX_SEEK_END);
        struct tm gmt;
        const time_t seconds = time_t(g_Peripheral.m_Clock.GetGMTime(false));
        gmtime_r(&seconds, &gmt);
        fx_system_date_set(UINT(gmt.tm_year + 1900), UINT(gmt.tm_mon + 1), UINT(gmt.tm_mday));
        fx_system_time_set(UINT(gmt.tm_hour), UINT(gmt.tm_min), UINT(gmt.tm_sec));
        m_PartialDownloads.push_back(download);

        while (offset < size) {
            g_WebClientManager.m_nActivityTime = uint32_t(g_Peripheral.m_Clock.GetLocalTime(false));
            m_nPlayerState = 3;
            BuildGetFileChunk(mediaId, offset);
            memset(m_pChunk, 0, 4);
            unsigned long length = kChunkCapacity;
            char* body = reinterpret_cast<char*>(m_pRequest);
            if (!SendHttpRequest(ORVN_GET_FILE_CHUNK, body, strlen(body), m_pChunk, &length, nullptr)) {
                CloseDownloadFile();
                return 0;
            }
            if (length == 0) {
                mon_printf("%s-**offset=%d\n", name, int(offset));
                CloseDownloadFile();
                return 0;
            }
            if (!ValidChunkHash(m_pChunk, length)) {
                mon_printf("InValid chunk=%d\n", int(offset));
                CloseDownloadFile();
                return 0;
            }
            const UINT status = fx_file_write(&m_DownloadFile, m_pChunk, ULONG(length));
            if (status != FX_SUCCESS) {
                mon_printf("sdcard status = %d\n", int(status));
                CloseDownloadFile();
                if (status == FX_NO_MORE_SPACE) {
                    // A card without room keeps no part of the file: the
                    // next attempt starts it afresh once there is room.
                    RemovePartialDownload(download.name);
                    fx_file_delete(media, workName);
                    fx_media_flush(media);
                    NoteStoreFailure(kStoreDownload, 2, "Low system memory, failed to download file.", pendingName);
                }
                return 0;
            }
            offset += length;
        }
        RemovePartialDownload(download.name);
        CloseDownloadFile();
        if (!ValidFileHash(workName, size, hash)) {
            m_bDigestFailed = 1;  // the alert client fetches its schedule again
            return 0;
        }
        CloseDownloadFile();
        fx_file_rename(media, workName, pendingName);
    }

    // Install: the old file goes only once its replacement is verified.
    bool installed = false;
    if (r7_card_entry_size(media, name, nullptr)) {
        for (int attempt = 0; attempt < 3 && !installed; ++attempt) {
            const UINT status = fx_file_delete(media, name);
            if (status == FX_SUCCESS || status == FX_NOT_FOUND) {
                fx_file_rename(media, pendingName, name);
                installed = true;
            } else {
                tx_thread_sleep(500);
            }
        }
    }
    if (!installed && fx_file_rename(media, pendingName, name) != FX_SUCCESS)
        m_bUpdatePending = 1;  // swapped in later by UpdateContent
    fx_media_flush(media);
    LogFilePlayed(name);
    StoreHash(name, hash);
    for (int sends = 0;
         sends < 30 && g_WebClientManager.m_OrvnWsClient.m_Notifications.PlayerMessage(5, static_cast<unsigned long>(mediaId)) != 0;
         ++sends) {
    }
    return 1;
}

void CZ9PlayerAppLayer::DownloadError(unsigned char type)
{
    LogError(type, 0, "File Download Error", "ContentManager", m_szMessage);
    ++m_nFileDownloadErrors;
}
