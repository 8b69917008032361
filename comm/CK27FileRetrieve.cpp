// K27 file retrieval (commands 2 and 6), rename (3) and delete (4), and the
// abandoning of open transfers.
//
// A retrieval reads a card file block by block, or serves memory: a copy in
// the buffer 2 area (generated system files, real-time data, compressed
// flash files) or a flash file read in place.
#include "comm/CK27ApplicationLayer.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/CR7Enet.h"
#include "comm/K27Fields.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CDiagnosticsFile.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfigPasswordCheck.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CStatusFile.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/FileNameCheck.h"
#include "system/SystemFileStore.h"
#include "system/buffs.h"

namespace {

FX_MEDIA* Media() { return &g_FileSystem_SD.m_Media; }

// The device key: given only to an authenticated session with security on.
bool IsDeviceKey(const char* name)
{
    const char* base = strrchr(name, '\\');
    base = base ? base + 1 : name;
    const char* slash = strrchr(base, '/');
    base = slash ? slash + 1 : base;
    return strcasecmp(base, "KEY.XML") == 0;
}

void CopyName(char* to, const unsigned char* field, size_t size)
{
    memcpy(to, field, size);
    to[size] = '\0';
}

// The content that waits on the card for the file `name` (sent while that
// message was on screen): its name in `waiting`, true when it is there
// beside its file.  Until the next start puts it in place, the name stands
// for it.  Without its file (removed other than by a client's delete, as
// the playlist removes a volatile message) it belongs to nothing: the next
// start deletes it.
bool HasWaitingContent(const char* name, char* waiting, size_t size)
{
    return r7_card_work_name(name, R7_WORK_WAITING, waiting, size) &&
           r7_card_entry_size(Media(), waiting, nullptr) && r7_card_entry_size(Media(), name, nullptr);
}

// Waiting content that belongs to nothing goes before a file takes `name`:
// the next start would put it in place of that file.
void DropStrayWaitingContent(const char* name)
{
    char waiting[FX_MAX_LONG_NAME_LEN];
    if (r7_card_work_name(name, R7_WORK_WAITING, waiting, sizeof waiting) &&
        !r7_card_entry_size(Media(), name, nullptr) && fx_file_delete(Media(), waiting) == FX_SUCCESS) {
        fx_media_flush(Media());
        g_DirectoryFile.m_Cache.RemoveEntry(waiting);
    }
}

// Whether a card that is ready takes a delete of `name`: FX_SUCCESS on a
// card that takes writes.  One whose damage is not all known takes none:
// FX_NOT_FOUND where its folders do not hold the name (looked for in flash
// as on any card); else the delete is refused (said once), for a name it
// holds or one that a folder it cannot read may hold.
UINT CardTakesDelete(const char* name)
{
    if (r7_card_use(Media()).takesWrites)
        return FX_SUCCESS;
    UINT attributes = 0;
    UINT rc = fx_directory_information_get(Media(), const_cast<CHAR*>(name), &attributes, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc == FX_SUCCESS)
        rc = FX_FILE_CORRUPT;
    if (rc != FX_NOT_FOUND)
        r7_card_say_unwritable(name);
    return rc;
}

// The card's copy of `name` is served where it is the one in force: never
// where flash holds a newer one that the card could not take.  Asked only
// once the get's own refusals are past (it may read the card's copy whole).
bool CardCopyServed(const char* name)
{
    return g_SystemManager.IsCardReady() && !g_SystemManager.FlashCopyInForce(name);
}

}  // namespace

void CK27ApplicationLayer::FileRxTimeoutHandler()
{
    if (m_bReceiving || m_bHoldBuffer1 || m_bCardOpen || m_bInPlace)
        EndSend(true);
    if (m_bRetrieving || m_bHoldBuffer2 || m_bRetrieveOpen)
        EndRetrieve();
}

void CK27ApplicationLayer::EndRetrieve()
{
    if (m_bRetrieveOpen) {
        fx_file_close(&m_RetrieveFile);
        m_bRetrieveOpen = 0;
    }
    if (m_bHoldBuffer2) {
        PutBuffer2ForTransfer();
        m_bHoldBuffer2 = 0;
    }
    m_bInPlaceRead = 0;
    m_bRetrieving = 0;
    m_bLongBlocks = 0;
    m_pRead = nullptr;
}

namespace {
// A flash file's bytes into `area` (BUFFER2_SIZE), expanded when stored
// compressed: the bytes, or a negative number when they could not be read.
int ReadFlashBytes(const struct tfshdr* h, const char* name, unsigned char* area, uint32_t size)
{
    if (h->flags & (TFS_CPRS | TFS_SDFILE))
        return mon_tfsopen(name, TFS_WHOLEFILE, area);
    memcpy(area, reinterpret_cast<const unsigned char*>(h) + h->hdrsize, size);
    return static_cast<int>(size);
}

// A retrieval reply's time stamp of the file, most significant byte first.
void PutFileTime(unsigned char* reply, uint32_t time)
{
    reply[112] = static_cast<unsigned char>(time >> 24);
    reply[113] = static_cast<unsigned char>(time >> 16);
    reply[114] = static_cast<unsigned char>(time >> 8);
    reply[115] = static_cast<unsigned char>(time);
}
}  // namespace

// Copies a whole flash file into the buffer 2 area (expanded when stored
// compressed); holds buffer 2 for the retrieval until it ends, so that
// nothing else on this thread (a rename entering the hash cache, a
// calibration) writes over what is being served.
unsigned char CK27ApplicationLayer::CopyFlashFile(const char* name, uint32_t* size)
{
    struct tfshdr* h = mon_tfsstat(name);
    if (!h)
        return K27_FAILED;
    const uint32_t flags = h->flags;
    const uint32_t raw = (flags & TFS_CPRS) ? h->rawsize : h->filsize;
    if (raw == 0xFFFFFFFFu || raw > BUFFER2_SIZE)
        return K27_NO_ROOM;
    unsigned char* area = GetBuffer2ForTransfer();
    if (!area)
        return K27_NO_ROOM;
    m_bHoldBuffer2 = 1;
    const int got = ReadFlashBytes(h, name, area, raw);
    if (got < 0 || static_cast<uint32_t>(got) > BUFFER2_SIZE)
        return K27_NO_ROOM;
    m_pRetrieveArea = area;
    m_pRead = area;
    *size = static_cast<uint32_t>(got);
    return K27_DONE;
}

// "PLAYLIST.XML" as it stands, copied into the buffer 2 area under the
// playlist's lock: the lock is not held across commands, so that a client
// pausing inside the retrieval stops neither the display (which takes it
// every step) nor, by the lock order, this thread's other commands.  The
// card's file, else the flash file system's (its time stamp in the reply).
unsigned char CK27ApplicationLayer::CopyPlaylistFile(bool card, unsigned char* reply)
{
    unsigned char* area = GetBuffer2ForTransfer();
    if (!area)
        return K27_NO_ROOM;
    m_bHoldBuffer2 = 1;
    m_bCardFile = 0;
    m_pRetrieveArea = m_pRead = area;
    unsigned char status = K27_FAILED;
    g_PlaylistManager.Lock();
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (card && fx_file_open(Media(), &file, const_cast<CHAR*>("PLAYLIST.XML"), FX_OPEN_FOR_READ) == FX_SUCCESS) {
        const ULONG size = file.fx_file_current_file_size;
        ULONG got = 0;
        if (size > BUFFER2_SIZE)
            status = K27_NO_ROOM;
        else if (fx_file_read(&file, area, size, &got) == FX_SUCCESS && got == size)
            status = K27_DONE;
        fx_file_close(&file);
        m_nRetrieveSize = static_cast<uint32_t>(got);
    } else if (struct tfshdr* h = mon_tfsstat("PLAYLIST.XML")) {
        const uint32_t modtime = h->modtime;
        const uint32_t size = (h->flags & TFS_CPRS) ? h->rawsize : h->filsize;
        if (size > BUFFER2_SIZE) {
            status = K27_NO_ROOM;
        } else {
            const int got = ReadFlashBytes(h, "PLAYLIST.XML", area, size);
            if (got >= 0 && static_cast<uint32_t>(got) <= BUFFER2_SIZE) {
                m_nRetrieveSize = static_cast<uint32_t>(got);
                PutFileTime(reply, modtime);
                status = K27_DONE;
            }
        }
    }
    g_PlaylistManager.Unlock();
    return status;
}

// Looks a name up in the flash file system for a retrieval: a compressed
// entry, a card-device entry or a "//SD/" name is copied, any other read in
// place.  Fills the reply's time stamp.
unsigned char CK27ApplicationLayer::RetrieveFromFlash(const char* name, unsigned char* reply)
{
    m_bCardFile = 0;
    struct tfshdr* h = mon_tfsstat(name);
    if (!h)
        return K27_FAILED;
    const uint32_t modtime = h->modtime;
    unsigned char status;
    if ((h->flags & (TFS_CPRS | TFS_SDFILE)) || K27StartsWith(name, "//SD/")) {
        status = CopyFlashFile(name, &m_nRetrieveSize);
    } else {
        m_pRetrieveArea = reinterpret_cast<unsigned char*>(h) + h->hdrsize;
        m_pRead = m_pRetrieveArea;
        m_nRetrieveSize = h->filsize;
        m_nRetrieveFlashAddress = h->addr;
        m_bInPlaceRead = (h->flags & TFS_VOLATILE) ? 1 : 0;
        status = K27_DONE;
    }
    if (status == K27_DONE)
        PutFileTime(reply, modtime);
    return status;
}

void CK27ApplicationLayer::R7CmndRetrieveFile(unsigned char* request)
{
    m_nLastCommandTick = tx_time_get();
    FileRxTimeoutHandler();
    m_bCardFile = 1;
    unsigned char reply[kRetrieveReplySize] = {};
    reply[0] = 0x80;
    reply[1] = 2;
    unsigned char status = K27_DONE;
    bool open = false;
    const unsigned char mode = request[2];
    if (g_Display.displayMode == 3) {
        status = K27_BUSY;
    } else if (mode > 1 || !IsSafeRequestFileName(request + 3, kNameField, true)) {
        status = K27_REFUSED;
    } else {
        char name[kNameField + 1];
        CopyName(name, request + 3, kNameField);
        memcpy(reply + 2, name, strlen(name));  // the name as asked
        StoredRequestFileName(name);
        snprintf(m_szRetrieveName, sizeof m_szRetrieveName, "%s", name);
        m_bLongBlocks = mode == 1 ? 1 : 0;
        m_nRetrieveSize = 0;
        if (IsDeviceKey(name) && !(g_Enet.m_bAuthentication && m_bAuthenticated)) {
            status = K27_REFUSED;
        } else if (strcmp(name, "DIRECTORY.XML") == 0 || strcmp(name, "STATUS.XML") == 0 ||
                   strcmp(name, "DIAGNOSTICS.XML") == 0) {
            // Made afresh in buffer 1: busy while another port's transfer
            // holds it on this thread, or past the wait on another one.
            if (TransferHeldByThisThread() || !GetBuffer1Within(kBufferWaitTicks)) {
                status = K27_BUSY;
            } else {
                if (name[1] == 'I' && name[2] == 'R')
                    g_DirectoryFile.ToFile(nullptr, 0);
                else if (name[0] == 'S')
                    g_StatusFile.ToFile(nullptr, 0);
                else
                    g_DiagnosticsFile.ToFile(nullptr, 0);
                PutBuffer1();
            }
            if (status != K27_BUSY && mon_tfsstat(name)) {
                m_bCardFile = 0;
                status = CopyFlashFile(name, &m_nRetrieveSize);
                open = status == K27_DONE;
            }
        } else if (strcmp(name, "RTD.BIN") == 0) {
            m_bCardFile = 0;
            const char* rtd = g_Peripheral.m_RTD.Read(0);
            unsigned char* area = rtd ? GetBuffer2ForTransfer() : nullptr;
            if (!area) {
                status = K27_FAILED;
            } else {
                m_bHoldBuffer2 = 1;
                memcpy(area, rtd, 20000);
                m_pRetrieveArea = m_pRead = area;
                m_nRetrieveSize = 20000;
                open = true;
            }
        } else if (strcmp(name, "LOG.XML") == 0 && g_Log.ServedFromFlash()) {
            m_bCardFile = 0;
            uint32_t size = 0;
            status = mon_tfsstat(name) ? CopyFlashFile(name, &size) : static_cast<unsigned char>(K27_FAILED);
            if (status == K27_DONE) {
                const unsigned char* end =
                    static_cast<const unsigned char*>(memchr(m_pRead, 0xFF, size));
                uint32_t count = end ? static_cast<uint32_t>(end - m_pRead) : size;
                if (count + 6 > BUFFER2_SIZE) {
                    status = K27_NO_ROOM;
                } else {
                    memcpy(const_cast<unsigned char*>(m_pRead) + count, "</LOG>", 6);
                    m_nRetrieveSize = count + 6;
                    open = true;
                }
            }
        } else if (K27StartsWith(name, "_FLASH\\")) {
            status = RetrieveFromFlash(name + 7, reply);
            open = status == K27_DONE;
        } else if (strcmp(name, "PLAYLIST.XML") == 0) {
            status = CopyPlaylistFile(CardCopyServed(name), reply);
            open = status == K27_DONE;
        } else {
            char waiting[FX_MAX_LONG_NAME_LEN];
            if (CardCopyServed(name) && !IsVolatileName(name) && !K27StartsWith(name, "//SD/") &&
                fx_file_open(Media(), &m_RetrieveFile,
                             HasWaitingContent(name, waiting, sizeof waiting) ? waiting : name,
                             FX_OPEN_FOR_READ) == FX_SUCCESS) {
                m_bRetrieveOpen = 1;
                m_bCardFile = 1;
                m_nRetrieveSize = static_cast<uint32_t>(m_RetrieveFile.fx_file_current_file_size);
                status = K27_DONE;
            } else {
                status = RetrieveFromFlash(name, reply);
            }
            open = status == K27_DONE;
        }
    }
    if (open) {
        m_nRetrieveBlockSize = static_cast<uint16_t>(m_bLongBlocks ? 255 * (m_byMultiplier ? m_byMultiplier : 1) - 9 : 246);
        m_nRetrieveBlocks = (m_nRetrieveSize + m_nRetrieveBlockSize - 1) / m_nRetrieveBlockSize;
        m_bRetrieving = 1;
        K27Put16(reply + 116, m_nRetrieveBlocks);
        K27Put16(reply + 118, m_nRetrieveBlockSize);
        K27Put32(reply + 120, m_nRetrieveSize);
        K27Put16(reply + 129, m_nRetrieveBlocks >> 16);
    } else {
        EndRetrieve();
        memset(reply + 112, 0, 4);
    }
    reply[124] = status;
    SendReply(reply, sizeof reply);
}

void CK27ApplicationLayer::R7CmndRetrieveFileBlock(unsigned char* request)
{
    m_nLastCommandTick = tx_time_get();
    unsigned char status = K27_DONE;
    const uint32_t number = read_le32(request + 3);
    if (g_Display.displayMode == 3)
        status = K27_BUSY;
    else if (request[2] != 0)
        status = K27_REFUSED;
    else if (!m_bRetrieving)
        status = K27_NO_TRANSFER;
    else if (number == 0 || number > m_nRetrieveBlocks)
        status = K27_BAD_ARGUMENT;
    if (status != K27_DONE) {
        Reply(6, status);
        return;
    }
    const uint32_t blockSize = m_nRetrieveBlockSize;
    const uint32_t offset = (number - 1) * blockSize;
    const uint32_t count = m_nRetrieveSize - offset < blockSize ? m_nRetrieveSize - offset : blockSize;
    unsigned char* reply = m_BlockReply;
    memset(reply, 0, 8 + blockSize);
    reply[0] = 0x80;
    reply[1] = 6;
    if (m_bCardFile) {
        ULONG got = 0;
        if (fx_file_seek(&m_RetrieveFile, offset) != FX_SUCCESS ||
            fx_file_read(&m_RetrieveFile, reply + 8, count, &got) != FX_SUCCESS || got != count)
            status = K27_FAILED;
    } else {
        // A flash file's bytes stay where they are until the next start,
        // also once it is replaced or deleted: the retrieval ends with the
        // file as it was opened.  A volatile file's memory is given back
        // when it goes, so it must still be the one the retrieval opened.
        if (m_bInPlaceRead) {
            struct tfshdr* h = mon_tfsstat(m_szRetrieveName + (K27StartsWith(m_szRetrieveName, "_FLASH\\") ? 7 : 0));
            if (!h || h->addr != m_nRetrieveFlashAddress || h->filsize != m_nRetrieveSize)
                status = K27_FAILED;
            else
                m_pRead = reinterpret_cast<unsigned char*>(h) + h->hdrsize;
        }
        if (status == K27_DONE)
            memcpy(reply + 8, m_pRead + offset, count);
    }
    if (status != K27_DONE) {
        memset(reply + 8, 0, count);
        EndRetrieve();
        Reply(6, status);
        return;
    }
    unsigned long length = 8 + blockSize;
    if (number == m_nRetrieveBlocks) {
        if (m_bLongBlocks)
            length = 8 + count;
        EndRetrieve();
    }
    SendReply(reply, length);
}

// Copies a flash entry to a new name, raw (a compressed entry stays
// compressed), with the attribute letters the new name asks for, and
// removes the old one.
unsigned char CK27ApplicationLayer::CopyFlashEntry(const char* from, const char* to)
{
    if (strcmp(from, to) == 0)
        return mon_tfsstat(from) ? K27_DONE : K27_FAILED;
    struct tfshdr* h = mon_tfsstat(from);
    if (!h)
        return K27_FAILED;
    // Refused as busy while this thread holds a transfer: an open send's
    // buffer 1 holds the file being received, and a retrieval's thread may
    // not wait for buffer 1 (the lock order).
    if (TransferHeldByThisThread())
        return K27_BUSY;
    // another port's send may hold buffer 1 for as long as its client pauses
    unsigned char* area = GetBuffer1Within(kBufferWaitTicks);
    if (!area)
        return K27_BUSY;
    const uint32_t size = h->filsize;
    char flags[8] = "";
    if (size <= BUFFER1_SIZE) {
        memcpy(area, reinterpret_cast<unsigned char*>(h) + h->hdrsize, size);
        if (h->flags & TFS_CPRS)
            strcat(flags, "c");
        if (K27EndsWith(to, "EXE"))
            strcat(flags, "bE");
        else if (K27EndsWith(to, "SCR"))
            strcat(flags, "be");
    }
    unsigned char status = K27_NO_ROOM;
    if (size <= BUFFER1_SIZE) {
        mon_enawatchdog(0);
        int rc = mon_tfsadd(to, "", flags, area, static_cast<int>(size));
        mon_enawatchdog(255);
        if (rc == TFS_OKAY) {
            mon_tfsunlink(from);
            status = K27_DONE;
        }
    }
    PutBuffer1();
    return status;
}

// The file a rename would make "CONFIG.XML", judged as a received one: a
// card file read a piece at a time, or a flash entry read in place (a
// compressed one inflated a piece at a time).  A missing file is left to
// the rename, which fails on it.
bool CK27ApplicationLayer::ConfigFileAccepted(const char* source, bool card, const char* what)
{
    CConfigPasswordCheck check;
    check.Start();
    char piece[512];
    if (card) {
        FX_FILE file;
        memset(&file, 0, sizeof file);
        if (fx_file_open(Media(), &file, const_cast<CHAR*>(source), FX_OPEN_FOR_READ) != FX_SUCCESS)
            return true;
        while (check.Reading()) {
            ULONG got = 0;
            const UINT rc = fx_file_read(&file, piece, sizeof piece, &got);
            const bool last = rc != FX_SUCCESS || got < sizeof piece;
            check.Feed(piece, got, last);
            if (last)
                break;
        }
        fx_file_close(&file);
    } else {
        struct tfshdr* h = mon_tfsstat(source);
        if (!h)
            return true;
        const unsigned char* data = reinterpret_cast<const unsigned char*>(h) + h->hdrsize;
        if (!(h->flags & TFS_CPRS)) {
            check.Feed(reinterpret_cast<const char*>(data), h->filsize, true);
        } else {
            z_stream z;
            memset(&z, 0, sizeof z);
            if (inflateInit(&z) != Z_OK) {
                LogConfigRefused(what);  // not judged: not taken
                return false;
            }
            z.next_in = const_cast<Bytef*>(data);
            z.avail_in = h->filsize;
            while (check.Reading()) {
                z.next_out = reinterpret_cast<Bytef*>(piece);
                z.avail_out = sizeof piece;
                const bool last = inflate(&z, Z_NO_FLUSH) != Z_OK;
                check.Feed(piece, sizeof piece - z.avail_out, last);
                if (last)
                    break;
            }
            inflateEnd(&z);
        }
    }
    if (check.Holdable())
        return true;
    LogConfigRefused(what);
    return false;
}

void CK27ApplicationLayer::R7CmndRenameFile(unsigned char* request)
{
    unsigned char status = K27_FAILED;
    if (g_Display.displayMode == 3) {
        Reply(3, K27_BUSY);
        return;
    }
    if (request[2] != 0 || !IsSafeRequestFileName(request + 3, kNameField, false) ||
        !IsSafeRequestFileName(request + 113, kNameField, false)) {
        Reply(3, K27_REFUSED);
        return;
    }
    char from[kNameField + 1], to[kNameField + 1];
    CopyName(from, request + 3, kNameField);
    CopyName(to, request + 113, kNameField);
    StoredRequestFileName(from);
    StoredRequestFileName(to);
    // A file that becomes the configuration is judged as a received one: a
    // flash entry renamed within the flash, or a card file (a flash entry
    // without a card).
    const bool fromFlash = K27StartsWith(from, "_FLASH\\");
    const bool card = !fromFlash && g_SystemManager.IsCardReady();
    // A card file with content waiting for it: the rename carries that
    // content to the new name, and the old content goes.
    char waiting[FX_MAX_LONG_NAME_LEN];
    const bool carried = card && strcmp(from, to) != 0 && HasWaitingContent(from, waiting, sizeof waiting);
    const char* const source = fromFlash ? from + 7 : carried ? waiting : from;
    const char* const target = !fromFlash ? to : K27StartsWith(to, "_FLASH\\") ? to + 7 : nullptr;
    if (target && strcmp(target, "CONFIG.XML") == 0 && strcmp(from, to) != 0 &&
        !ConfigFileAccepted(source, card, "K27: rename onto CONFIG.XML refused")) {
        Reply(3, K27_REFUSED);
        return;
    }
    if (fromFlash) {
        if (K27StartsWith(to, "_FLASH\\"))
            status = CopyFlashEntry(from + 7, to + 7);
    } else if (strcmp(from, to) == 0) {
        status = K27_DONE;
    } else if (card && !r7_card_use(Media()).takesWrites) {
        // A card whose damage is not all known takes no rename: refused
        // before anything changes.
        r7_card_say_unwritable(from);
    } else if (card) {
        DropStrayWaitingContent(to);
        UINT rc;
        if (!carried) {
            rc = fx_file_rename(Media(), from, to);
        } else {
            // The new name holds the new content before the old goes: a
            // power cut between leaves both, never neither.
            rc = fx_file_rename(Media(), waiting, to);
            if (rc == FX_SUCCESS) {
                fx_media_flush(Media());
                rc = fx_file_delete(Media(), from);
                if (rc != FX_SUCCESS)
                    fx_file_rename(Media(), to, waiting);  // as it was
                else
                    g_DirectoryFile.m_Cache.RemoveEntry(waiting);
            }
        }
        if (rc != FX_SUCCESS)
            mon_printf("status = %d\n\r", rc);
        else
            status = K27_DONE;
        fx_media_flush(Media());
    } else {
        status = CopyFlashEntry(from, to);
    }
    if (status == K27_DONE && strcmp(from, to) != 0) {
        g_DirectoryFile.m_Cache.RemoveEntry(from);
        g_DirectoryFile.m_Cache.PutEntry(to);
    }
    Reply(3, status);
}

void CK27ApplicationLayer::R7CmndDeleteFile(unsigned char* request)
{
    if (request[2] != 0 || !IsSafeRequestFileName(request + 3, kNameField, false)) {
        Reply(4, K27_REFUSED);
        return;
    }
    if (g_Display.displayMode == 3) {
        Reply(4, K27_BUSY);
        return;
    }
    char name[kNameField + 1];
    CopyName(name, request + 3, kNameField);
    StoredRequestFileName(name);
    // A delete the card refuses is answered before anything changes: the
    // running schedule, the playlist and the log stay as they were.
    const bool cardName = !K27StartsWith(name, "_FLASH\\") && !IsVolatileName(name);
    const UINT onCard = cardName && g_SystemManager.IsCardReady() ? CardTakesDelete(name) : FX_SUCCESS;
    if (onCard != FX_SUCCESS && onCard != FX_NOT_FOUND) {
        Reply(4, K27_FAILED);
        return;
    }
    if (K27EndsWithText(name, ".R7S") && g_ScheduleManager.m_bRunning &&
        strcmp(g_ScheduleManager.GetRunningSchedule(), name) == 0)
        g_ScheduleManager.StopSchedule();
    static const char* const kLogged[] = {"KX71536.EXE", "KT7390142.EXE", "KT4806215.EXE"};
    for (const char* image : kLogged) {
        if (K27StartsWith(name, image)) {
            char text[111];
            snprintf(text, sizeof text, "App R7CmndDeleteFile: %s", image);
            g_Log.AddEntry(20, text, nullptr);
        }
    }
    if (K27EndsWith(name, "R7M"))
        g_PlaylistManager.RemoveEntry(name, 0, true);
    unsigned char status = K27_DONE;
    if (strcmp(g_Display.GetCurrentMessageName(nullptr), name) == 0) {
        // the message on screen keeps its file; the display moves on
        g_Display.PlaylistChange(true);
    } else if (K27StartsWith(name, "_FLASH\\")) {
        status = mon_tfsunlink(name + 7) == TFS_OKAY ? K27_DONE : K27_FAILED;
    } else if (IsVolatileName(name)) {
        // kept in the flash file system's volatile area, never on the card
        status = mon_tfsunlink(name) == TFS_OKAY ? K27_DONE : K27_FAILED;
    } else if (g_SystemManager.IsCardReady()) {
        // (This link's own retrieval of the file keeps it open across
        // commands: no wait would close it.)
        const bool ownRetrieval = m_bRetrieveOpen && strcasecmp(m_szRetrieveName, name) == 0;
        // On a card that takes no writes the name is one its folders do not
        // hold: looked for in flash.
        const UINT rc = onCard == FX_NOT_FOUND ? onCard
                        : ownRetrieval         ? fx_file_delete(Media(), name)
                                               : DeleteCardFile(name);
        if (rc == FX_NOT_FOUND)
            status = mon_tfsunlink(name) == TFS_OKAY ? K27_DONE : K27_FAILED;
        else if (rc != FX_SUCCESS)
            status = K27_FAILED;
        // content that waited for the file goes with it
        if (rc == FX_SUCCESS)
            DropStrayWaitingContent(name);
        fx_media_flush(Media());
        if (rc == FX_SUCCESS && strcmp(name, "ORVANTIS\\ErrorLog.xml") == 0) {
            CZ9PlayerErrorLog& log = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
            if (log.Lock()) {
                log.Reset();
                log.PutLock();
            }
        }
    } else {
        status = mon_tfsunlink(name) == TFS_OKAY ? K27_DONE : K27_FAILED;
    }
    if (status == K27_DONE)
        g_DirectoryFile.m_Cache.RemoveEntry(name);
    Reply(4, status);
}
