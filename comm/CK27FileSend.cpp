// K27 file send: commands 1 (plain) and 20 (one zlib stream), opened by one
// command and carried in numbered blocks by command 5.
//
// Where a file goes is decided by its name: flash files are collected whole
// in buffer 1 and added to the monitor's flash file system after the last
// block; general files go to the SD card under a working name (the old file
// stays until the new one is complete) or, without a card, are written in
// place into a flash entry made at their final size.
#include "comm/CK27ApplicationLayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "comm/K27Fields.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "system/CConfigPasswordCheck.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/FileNameCheck.h"
#include "system/MirrorHold.h"
#include "system/buffs.h"
#include "system/main.h"

namespace {

const uint32_t kFlashFileLimit = 8388608;   // firmware images and the configuration
const uint32_t kCardBatch = 1310720;        // staged bytes written to the card at once
const uint32_t kVolatileFileLimit = 1000;
const int kChangeClient = 3;                // this module's flash-change client

FX_MEDIA* Media() { return &g_FileSystem_SD.m_Media; }

uint32_t FlashFree() { return static_cast<uint32_t>(mon_tfsctrl(TFS_MEMAVAIL, 0, 0)); }

uint32_t VolatileFileCount()
{
    uint32_t count = 0;
    for (struct tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h))
        if (h->flags & TFS_VOLATILE)
            ++count;
    return count;
}

// The working name of a card file being received: the whole name with the
// card writer's mark of a send (never a name a client can send, nor the
// working name of another file).
void WorkingName(const char* name, char* out, size_t size)
{
    if (!r7_card_work_name(name, R7_WORK_SEND, out, size))
        out[0] = '\0';
}

int FlashAdd(const char* name, const char* flags, const unsigned char* data, uint32_t size)
{
    int rc = mon_tfsadd(name, "", flags, data, static_cast<int>(size));
    if (rc != TFS_OKAY) {
        char text[111];
        snprintf(text, sizeof text, "K27 flash add %s failed %d", name, rc);
        g_Log.AddEntry(18, text, nullptr);
    }
    return rc;
}

struct FreeBlock {
    void operator()(unsigned char* block) const { free(block); }
};

// A device key or an identity, which the start would otherwise read back
// from the card's older copy, stored in flash: the card copy is written
// from it, or outranked by it where the card cannot take it.  A failure
// leaves flash and the card as they were: where flash has no room to hold
// the new copy over the card's (and to put its copy back), nothing is
// stored (no room); where it cannot hold it all the same, flash's copy is
// put back.  Where even that fails (another writer took the room, or a
// write error) the new copy stays in force, unheld: it is stored, and the
// console says that the card's copy may come back at a start.
int StoreReadBackCopy(const char* name, const unsigned char* data, uint32_t size)
{
    // The sent copy's time is for its own add alone: no other flash file
    // takes it where this returns before that add.
    const int32_t sentTime = g_ExternalTimeStamp;
    g_ExternalTimeStamp = 0;
    if (!g_SystemManager.RoomToHoldStoredCopy(name, size))
        return TFSERR_FLASHFULL;
    const tfshdr* prior = mon_tfsstat(name);
    const bool had = prior != nullptr;
    const unsigned long priorSize = had ? prior->rawsize : 0;
    const uint32_t priorTime = had ? prior->modtime : 0;
    // Flash's copy may be as large as any flash file a client sends: where
    // the heap has no room for it, nothing is stored.
    const std::unique_ptr<unsigned char, FreeBlock> before(
        static_cast<unsigned char*>(malloc(priorSize ? priorSize : 1)));
    if (!before)
        return TFSERR_FLASHFULL;
    if (priorSize && mon_tfsopen(name, TFS_WHOLEFILE, before.get()) != static_cast<int>(priorSize))
        return TFSERR_FLASHFULL;
    // An add takes the time before anything can fail it: none is left over.
    g_ExternalTimeStamp = sentTime;
    const int rc = FlashAdd(name, "", data, size);
    if (rc != TFS_OKAY || g_SystemManager.MirrorStoredCopy(name, had, priorSize, priorTime))
        return rc;
    bool putBack;
    if (had) {
        g_ExternalTimeStamp = static_cast<int32_t>(priorTime);
        putBack = mon_tfsadd(name, nullptr, "", before.get(), static_cast<int>(priorSize)) == TFS_OKAY;
    } else {
        putBack = mon_tfsunlink(name) == TFS_OKAY;
    }
    if (putBack)
        return TFSERR_FLASHFULL;
    mon_printf("K27: %s stored, not held over the card's older copy, which a start may read back\r\n", name);
    return TFS_OKAY;
}

}  // namespace

void CK27ApplicationLayer::R7CmndSendFile(unsigned char* request, bool compressed)
{
    const unsigned char code = compressed ? 20 : 1;
    m_nLastCommandTick = tx_time_get();
    FileRxTimeoutHandler();
    if (g_Display.displayMode == 3) {
        Reply(code, K27_BUSY);
        return;
    }
    if (request[2] != 0 || !IsSafeRequestFileName(request + 3, kNameField, false)) {
        Reply(code, K27_REFUSED);
        return;
    }
    char name[kNameField + 1];
    memcpy(name, request + 3, kNameField);
    name[kNameField] = '\0';
    StoredRequestFileName(name);
    m_nFileTime = read_le32(request + 113);
    m_nBlockCount = read_le16(request + 117) | (static_cast<uint32_t>(read_le16(request + 129)) << 16);
    m_nBlockSize = read_le16(request + 119);
    m_nFileSize = read_le32(request + 121);
    m_nStoredSize = compressed ? read_le32(request + 125) : m_nFileSize;
    m_bCompressed = compressed ? 1 : 0;
    // blocks that cannot carry the declared bytes would end the file short
    if (m_nBlockCount == 0 || static_cast<uint64_t>(m_nBlockCount) * m_nBlockSize < m_nFileSize) {
        Reply(code, K27_BAD_ARGUMENT);
        return;
    }

    // the name's class and its size limit
    bool flash = true;
    const char* stored = name;
    uint32_t limit = 0;
    if (K27StartsWith(name, "_FLASH\\")) {
        stored = name + 7;
        limit = FlashFree();
    } else if (K27EndsWith(name, "EXE")) {
        limit = kFlashFileLimit;
    } else if (strcmp(name, "TRANSLATIONTABLE.HEX") == 0 || strcmp(name, "INSTALLFW.BIN") == 0 ||
               K27EndsWith(name, "RBF") || K27EndsWith(name, "SCR") || K27StartsWith(name, "KX60418.BIN") ||
               K27StartsWith(name, "monrc")) {
        limit = FlashFree();
    } else if (strcmp(name, "CONFIG.XML") == 0) {
        limit = kFlashFileLimit;
    } else if (IsVolatileName(name)) {
        if (VolatileFileCount() >= kVolatileFileLimit) {
            Reply(code, K27_TOO_MANY_FILES);
            return;
        }
        limit = static_cast<uint32_t>(mon_tfsctrl(TFS_RAMAVAIL, 0, 0));
    } else {
        flash = false;
    }
    const bool card = !flash && g_SystemManager.IsCardReady();
    // A card whose damage is not all known takes no new data: no room for
    // the send, refused before anything changes.
    if (card && !r7_card_use(Media()).takesNewData) {
        Reply(code, K27_NO_ROOM);
        return;
    }
    if (flash) {
        if (limit > BUFFER1_SIZE)
            limit = BUFFER1_SIZE;
        if (strlen(stored) > TFSNAMESIZE)
            limit = 0;
    } else if (card) {
        ULONG available = 0;
        fx_media_space_available(Media(), &available);
        m_nFileSystemAvailableMemory = static_cast<uint32_t>(available);
        // The bytes go into the working file while the file they replace
        // stays whole until they are all in: its room is not free for
        // them.  A working file an earlier send left is deleted first; its
        // room counts as far as its delete gives clusters back (on a card
        // that needs a check, only a chain all of whose clusters are clean,
        // as one this run wrote).
        uint64_t free = available;
        char working[256];
        WorkingName(name, working, sizeof working);
        ULONG freed = 0;
        if (working[0] && strcmp(working, name) != 0 &&
            fx_file_delete_frees(Media(), working, &freed) == FX_SUCCESS)
            free += uint64_t(freed) * Media()->fx_media_bytes_per_sector * Media()->fx_media_sectors_per_cluster;
        limit = free > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(free);
    } else {
        if (mon_tfschange(kChangeClient))
            m_nFileSystemAvailableMemory = FlashFree();
        limit = m_nFileSystemAvailableMemory;
    }
    if (m_nStoredSize > limit) {
        Reply(code, K27_NO_ROOM);
        return;
    }

    snprintf(m_szFileName, sizeof m_szFileName, "%s", stored);
    m_szFinalName[0] = '\0';
    m_bCardFile = flash ? 0 : 1;
    m_bInPlace = 0;
    m_nStoredSoFar = 0;
    m_nPending = 0;
    m_nFlashOffset = 0;
    m_bStreamEnded = 0;
    if (compressed) {
        memset(&m_Inflate, 0, sizeof m_Inflate);
        if (inflateInit(&m_Inflate) != Z_OK) {
            Reply(code, K27_NO_ROOM);
            return;
        }
        m_bInflateOpen = 1;
    }

    unsigned char status = K27_DONE;
    if (flash) {
        // busy while another port's send keeps buffer 1 past the wait
        status = TakeBuffer1();
    } else if (card) {
        snprintf(m_szFinalName, sizeof m_szFinalName, "%s", name);
        status = OpenCardFile();
    } else {
        m_bInPlace = 1;
        snprintf(g_Display.inPlaceFileName, sizeof g_Display.inPlaceFileName, "%s", name);
        g_ExternalTimeStamp = static_cast<int32_t>(m_nFileTime);
        if (FlashAdd(name, "i", nullptr, m_nStoredSize) != TFS_OKAY) {
            g_Display.inPlaceFileName[0] = '\0';
            m_bInPlace = 0;
            status = K27_NO_ROOM;
        }
    }
    if (status != K27_DONE) {
        EndSend(true);
        Reply(code, status);
        return;
    }
    m_bReceiving = 1;
    Reply(code, K27_DONE);
}

// Buffer 1 for this send, from its opening to its end: busy when it is not
// had within the wait, before anything is changed.
unsigned char CK27ApplicationLayer::TakeBuffer1()
{
    m_pBuffer1 = GetBuffer1ForTransferWithin(kBufferWaitTicks);
    m_bHoldBuffer1 = m_pBuffer1 ? 1 : 0;
    m_pWrite = m_pBuffer1;
    return m_pBuffer1 ? K27_DONE : K27_BUSY;
}

unsigned char CK27ApplicationLayer::OpenCardFile()
{
    // the staging area first: a send that cannot have it leaves the card
    // as it was
    const unsigned char taken = TakeBuffer1();
    if (taken != K27_DONE)
        return taken;
    const char* name = m_szFinalName;
    const char* separator = strchr(name, '\\');
    if (separator) {
        char folder[256];
        snprintf(folder, sizeof folder, "%.*s", static_cast<int>(separator - name), name);
        if (fx_directory_name_test(Media(), folder) == FX_NOT_FOUND)
            fx_directory_create(Media(), folder);
    }
    WorkingName(name, m_szFileName, sizeof m_szFileName);
    m_bTempFile = K27EndsWith(name, "R7M") ? 1 : 0;
    DeleteCardFile(m_szFileName);
    if (fx_file_create(Media(), m_szFileName) != FX_SUCCESS)
        return K27_NO_ROOM;
    if (fx_file_open(Media(), &m_File, m_szFileName, FX_OPEN_FOR_WRITE) != FX_SUCCESS) {
        fx_file_delete(Media(), m_szFileName);
        return K27_NO_ROOM;
    }
    m_bCardOpen = 1;
    struct tm t;
    g_Peripheral.m_Clock.ConvertSecondsToStruct(m_nFileTime, &t);
    fx_system_date_set(static_cast<UINT>(t.tm_year + 1900), static_cast<UINT>(t.tm_mon + 1),
                       static_cast<UINT>(t.tm_mday));
    fx_system_time_set(static_cast<UINT>(t.tm_hour), static_cast<UINT>(t.tm_min), static_cast<UINT>(t.tm_sec));
    return K27_DONE;
}

// Stores bytes of the file, never more than the declared size.
unsigned char CK27ApplicationLayer::StoreBytes(const unsigned char* data, uint32_t length)
{
    if (length > m_nStoredSize - m_nStoredSoFar)
        return K27_NO_ROOM;
    if (m_bInPlace) {
        if (length && mon_tfsipmod(m_szFileName, data, static_cast<int>(m_nFlashOffset), static_cast<int>(length)) !=
                          TFS_OKAY)
            return K27_NO_ROOM;
        m_nFlashOffset += length;
    } else if (!m_bCardFile) {
        if (static_cast<uint64_t>(m_pWrite - m_pBuffer1) + length > BUFFER1_SIZE)
            return K27_NO_ROOM;
        memcpy(m_pWrite, data, length);
        m_pWrite += length;
    } else {
        if (static_cast<uint64_t>(m_nPending) + length > BUFFER1_SIZE)
            return K27_NO_ROOM;
        memcpy(m_pBuffer1 + m_nPending, data, length);
        m_nPending += length;
        if (m_nPending > kCardBatch) {
            unsigned char status = FlushCard(false);
            if (status != K27_DONE)
                return status;
        }
    }
    m_nStoredSoFar += length;
    return K27_DONE;
}

// Writes the staged bytes to the card file: all of them, or the largest
// multiple of 512 with the rest moved to the front of buffer 1.
unsigned char CK27ApplicationLayer::FlushCard(bool all)
{
    uint32_t count = all ? m_nPending : (m_nPending & ~511u);
    if (count == 0)
        return K27_DONE;
    // A write the card has no room for fails: the caller ends the send,
    // which closes and removes the working file (the old file stays).
    if (fx_file_write(&m_File, m_pBuffer1, count) != FX_SUCCESS)
        return K27_NO_ROOM;
    memmove(m_pBuffer1, m_pBuffer1 + count, m_nPending - count);
    m_nPending -= count;
    return K27_DONE;
}

// Inflates one block through buffer 3 (held by the caller), as many rounds
// as its output needs.  The stream must not go on past its end, and the last
// block must end it at exactly the declared size.
unsigned char CK27ApplicationLayer::InflateBlock(const unsigned char* data, uint32_t length, bool last)
{
    unsigned char* out = GetBuffer3();
    if (!out)
        return K27_NO_ROOM;
    unsigned char status = K27_DONE;
    m_Inflate.next_in = const_cast<Bytef*>(data);
    m_Inflate.avail_in = length;
    while (status == K27_DONE) {
        if (m_bStreamEnded) {
            if (m_Inflate.avail_in != 0)
                status = K27_NO_ROOM;
            break;
        }
        m_Inflate.next_out = out;
        m_Inflate.avail_out = BUFFER3_SIZE;
        int rc = inflate(&m_Inflate, Z_NO_FLUSH);
        uint32_t produced = static_cast<uint32_t>(BUFFER3_SIZE - m_Inflate.avail_out);
        if (produced)
            status = StoreBytes(out, produced);
        if (status != K27_DONE)
            break;
        if (rc == Z_STREAM_END) {
            m_bStreamEnded = 1;
            continue;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && m_Inflate.avail_in == 0)) {
            status = K27_NO_ROOM;
            break;
        }
        if (m_Inflate.avail_in == 0 && m_Inflate.avail_out != 0)
            break;
    }
    PutBuffer3();
    if (status == K27_DONE && last && (!m_bStreamEnded || m_nStoredSoFar != m_nStoredSize))
        status = K27_NO_ROOM;
    return status;
}

void CK27ApplicationLayer::R7CmndSendFileBlock(unsigned char* request, unsigned long length)
{
    m_nLastCommandTick = tx_time_get();
    if (g_Display.displayMode == 3) {
        Reply(5, K27_BUSY);
        return;
    }
    if (request[2] != 0) {
        Reply(5, K27_REFUSED);
        return;
    }
    if (!m_bReceiving) {
        Reply(5, K27_NO_TRANSFER);
        return;
    }
    if (!GetBuffer3()) {
        Reply(5, K27_NO_ROOM);
        return;
    }
    const uint32_t number = read_le32(request + 3);
    const bool last = number == m_nBlockCount;
    uint32_t blockLength = m_nBlockSize;
    if (last) {
        uint64_t before = static_cast<uint64_t>(m_nBlockCount - 1) * m_nBlockSize;
        uint64_t rest = m_nFileSize > before ? m_nFileSize - before : 0;
        if (rest < blockLength)
            blockLength = static_cast<uint32_t>(rest);
    }
    // a block number out of range, or fewer bytes than the block holds
    if (number == 0 || number > m_nBlockCount || length < 9 || length - 9 < blockLength) {
        PutBuffer3();
        Reply(5, K27_BAD_ARGUMENT);
        return;
    }
    const unsigned char* data = request + 9;
    unsigned char status =
        m_bCompressed ? InflateBlock(data, blockLength, last) : StoreBytes(data, blockLength);
    if (status == K27_DONE && !m_bCompressed && last && m_nStoredSoFar != m_nStoredSize)
        status = K27_NO_ROOM;
    if (status == K27_DONE && last && m_bCardFile && !m_bInPlace)
        status = FlushCard(true);
    PutBuffer3();
    if (status != K27_DONE) {
        // a file that could not be stored whole is not kept
        EndSend(true);
        Reply(5, status);
        return;
    }
    if (!last) {
        Reply(5, K27_DONE);
        return;
    }
    m_bReceiving = 0;
    status = CompleteSend();
    if (status != kAlreadyReplied)
        Reply(5, status);
}

// A card file that another thread has open for a moment (the display
// loading a picture, a retrieval's copy) is deleted once it is closed: tried
// again for up to about a second, then FileX's answer stands.
UINT CK27ApplicationLayer::DeleteCardFile(const char* name)
{
    UINT rc = FX_ACCESS_ERROR;
    for (int attempt = 0; attempt < 10 && rc == FX_ACCESS_ERROR; ++attempt) {
        if (attempt)
            tx_thread_sleep(10);
        rc = fx_file_delete(Media(), const_cast<CHAR*>(name));
    }
    return rc;
}

unsigned char CK27ApplicationLayer::CompleteSend()
{
    if (m_bInflateOpen) {
        inflateEnd(&m_Inflate);
        m_bInflateOpen = 0;
    }
    char storedName[256];
    unsigned char status = K27_DONE;
    if (!m_bCardFile) {
        snprintf(storedName, sizeof storedName, "%s", m_szFileName);
        status = CompleteFlashFile();
        if (status == kAlreadyReplied)
            return status;
    } else if (m_bInPlace) {
        g_Display.inPlaceFileName[0] = '\0';
        m_bInPlace = 0;
        snprintf(storedName, sizeof storedName, "%s", m_szFileName);
    } else {
        PutBuffer1ForTransfer();
        m_bHoldBuffer1 = 0;
        fx_file_close(&m_File);
        m_bCardOpen = 0;
        fx_media_flush(Media());
        snprintf(storedName, sizeof storedName, "%s", m_szFinalName);
        if (strcmp(m_szFileName, m_szFinalName) != 0) {
            // The message on screen keeps its file (where it has one).
            bool onScreen = false;
            if (m_bTempFile) {
                const char* current = g_Display.GetCurrentMessageName(nullptr);
                size_t length = strlen(m_szFinalName);
                onScreen = length >= 4 && strncmp(current, m_szFinalName, length - 4) == 0 &&
                           r7_card_entry_size(Media(), m_szFinalName, nullptr);
            }
            // Whole content that waits for the message to leave the screen
            // (the next start puts it in place); a newer send replaces it.
            char waiting[256];
            if (!r7_card_work_name(m_szFinalName, R7_WORK_WAITING, waiting, sizeof waiting))
                waiting[0] = '\0';
            if (onScreen && waiting[0]) {
                fx_file_delete(Media(), waiting);
                if (fx_file_rename(Media(), m_szFileName, waiting) == FX_SUCCESS)
                    snprintf(storedName, sizeof storedName, "%s", waiting);
                else
                    onScreen = false;
            }
            if (!onScreen || !waiting[0]) {
                // In place: the waiting content goes once the new one
                // holds the name (until then it is what the name stands
                // for).
                UINT rc = r7_card_put_in_place(Media(), m_szFileName, m_szFinalName);
                if (rc != FX_SUCCESS) {
                    mon_printf("status = %d\n\r", rc);
                    fx_file_delete(Media(), m_szFileName);
                    status = K27_NO_ROOM;
                } else if (waiting[0] && fx_file_delete(Media(), waiting) == FX_SUCCESS) {
                    g_DirectoryFile.m_Cache.RemoveEntry(waiting);
                }
            }
            fx_media_flush(Media());
        }
        m_bTempFile = 0;
    }
    if (status == K27_DONE) {
        g_DirectoryFile.m_Cache.PutEntry(storedName);
        // Run again by the schedule task once this block is answered: no
        // K27 thread waits for the load.
        if (strcmp(g_ScheduleManager.GetRunningSchedule(), storedName) == 0)
            g_ScheduleManager.m_Rerun.Request(storedName);
    }
    return status;
}

unsigned char CK27ApplicationLayer::CompleteFlashFile()
{
    const char* name = m_szFileName;
    const uint32_t size = static_cast<uint32_t>(m_pWrite - m_pBuffer1);
    m_pWrite = m_pBuffer1;
    g_ExternalTimeStamp = static_cast<int32_t>(m_nFileTime);
    if (K27EndsWith(name, "EXE"))
        return InstallFirmware();
    int rc;
    if (K27EndsWith(name, "TNS")) {
        rc = FlashAdd(name, "", m_pBuffer1, size);
        fx_file_delete(Media(), const_cast<CHAR*>(name));
        fx_media_flush(Media());
    } else if (K27EndsWith(name, "SCR")) {
        rc = FlashAdd(name, "be", m_pBuffer1, size);
    } else if (K27StartsWith(name, "monrc")) {
        rc = FlashAdd(name, "e", m_pBuffer1, size);
    } else if (strcmp(name, "CONFIG.XML") == 0) {
        if (!ConfigTextAccepted(m_pBuffer1, size, "K27: CONFIG.XML refused")) {
            // nothing is stored: the configuration, its card copy and the
            // start-up script stay as they were
            PutBuffer1ForTransfer();
            m_bHoldBuffer1 = 0;
            return K27_REFUSED;
        }
        const uint32_t scriptSize = 8192;
        char* script = static_cast<char*>(malloc(scriptSize));
        rc = TFSERR_BADARG;
        if (script) {
            uint32_t length =
                BuildStartupScript(reinterpret_cast<const char*>(m_pBuffer1), size, script, scriptSize);
            rc = FlashAdd("monrc", "e", reinterpret_cast<unsigned char*>(script), length);
            free(script);
        }
        if (rc == TFS_OKAY) {
            g_ExternalTimeStamp = static_cast<int32_t>(m_nFileTime);
            rc = FlashAdd(name, "p", m_pBuffer1, size);
        }
        // The card copy is written from flash; where the card cannot take
        // it, its old copy stays and the flash copy is the one in force.
        if (rc == TFS_OKAY)
            g_SystemManager.Write_SDCard_File(name);
    } else if (IsVolatileName(name)) {
        rc = FlashAdd(name, "v", m_pBuffer1, size);
    } else if (r7_mirror_read_back(name)) {
        rc = StoreReadBackCopy(name, m_pBuffer1, size);
    } else {
        rc = FlashAdd(name, "", m_pBuffer1, size);
    }
    PutBuffer1ForTransfer();
    m_bHoldBuffer1 = 0;
    return rc == TFS_OKAY ? K27_DONE : K27_NO_ROOM;
}

// A configuration that names a password the controller cannot hold (a
// character above U+00FF) is refused: the reader would drop it at the next
// start, and with no password held before, nobody could open the protocol
// or the console again.  The refusal is logged with the given text.
bool CK27ApplicationLayer::ConfigTextAccepted(const unsigned char* text, uint32_t length, const char* what)
{
    CConfigPasswordCheck check;
    if (check.Check(reinterpret_cast<const char*>(text), length))
        return true;
    LogConfigRefused(what);
    return false;
}

void CK27ApplicationLayer::LogConfigRefused(const char* what)
{
    char entry[111];
    snprintf(entry, sizeof entry, "%s: a password character above U+00FF", what);
    g_Log.AddEntry(11, entry, nullptr);
}

// A received firmware image: checked, stored with the configuration kept
// beside it, the other images removed, then the controller restarts.  Sends
// its own replies.
unsigned char CK27ApplicationLayer::InstallFirmware()
{
    const char* name = m_szFileName;
    unsigned char* image = m_pBuffer1;
    const uint32_t imageSize = m_nStoredSoFar;
    unsigned char status = K27_DONE;
    struct tfshdr* config = mon_tfsstat("CONFIG.XML");
    uint32_t configSize = config ? config->filsize : 0;
    uint32_t configTime = config ? config->modtime : 0;
    const char* configFlags = config && (config->flags & TFS_CPRS) ? "cp" : "p";
    if (!CheckEXE(image, imageSize)) {
        status = K27_BAD_FIRMWARE;
    } else if (static_cast<uint64_t>(imageSize) + configSize > 7800000u) {
        status = K27_NO_ROOM;
    }
    if (status != K27_DONE) {
        Reply(5, status);
        PutBuffer1ForTransfer();
        m_bHoldBuffer1 = 0;
        return kAlreadyReplied;
    }
    if (config)
        memcpy(image + imageSize, reinterpret_cast<unsigned char*>(config) + config->hdrsize, configSize);
    Reply(5, K27_DONE);
    g_ExternalTimeStamp = static_cast<int32_t>(m_nFileTime);
    if (FlashAdd(name, "bEp", image, imageSize) != TFS_OKAY) {
        status = K27_NO_ROOM;
    } else if (config) {
        g_ExternalTimeStamp = static_cast<int32_t>(configTime);
        if (FlashAdd("CONFIG.XML", configFlags, image + imageSize, configSize) != TFS_OKAY)
            status = K27_NO_ROOM;
    }
    const bool card = g_SystemManager.IsCardReady();
    if (status == K27_DONE) {
        // the other images go, from the flash file system and the card
        const size_t nameLength = strlen(name);
        struct tfshdr* h = mon_tfsnext(nullptr);
        for (int i = 0; h && i < 31; ++i, h = mon_tfsnext(h)) {
            if (K27EndsWith(h->name, "EXE") && strncmp(h->name, name, nameLength) != 0) {
                char other[TFSNAMESIZE + 1];
                snprintf(other, sizeof other, "%s", h->name);
                mon_tfsunlink(other);
                if (card)
                    fx_file_delete(Media(), other);
            }
        }
        // The image's own card copy stays until the next start's mirror
        // has written the new one whole in its place.
        if (card)
            fx_media_flush(Media());
    }
    PutBuffer1ForTransfer();
    m_bHoldBuffer1 = 0;
    Reply(5, status);
    if (status == K27_DONE) {
        tx_thread_sleep(500);
        g_Display.Reset(1);
    }
    return kAlreadyReplied;
}

// Gives up an open send: a partial card file or in-place flash entry is
// removed when asked (an old card file of the same name stays), the inflate
// stream ends and buffer 1 goes back.
void CK27ApplicationLayer::EndSend(bool removePartial)
{
    if (m_bInflateOpen) {
        inflateEnd(&m_Inflate);
        m_bInflateOpen = 0;
    }
    if (m_bCardOpen) {
        fx_file_close(&m_File);
        m_bCardOpen = 0;
        if (removePartial)
            fx_file_delete(Media(), m_szFileName);
        fx_media_flush(Media());
    }
    if (m_bInPlace) {
        if (removePartial)
            mon_tfsunlink(m_szFileName);
        g_Display.inPlaceFileName[0] = '\0';
        m_bInPlace = 0;
    }
    if (m_bHoldBuffer1) {
        PutBuffer1ForTransfer();
        m_bHoldBuffer1 = 0;
    }
    m_pBuffer1 = nullptr;
    m_pWrite = nullptr;
    m_nPending = 0;
    m_bTempFile = 0;
    m_bReceiving = 0;
}
