/*
 * Copies, compares, deletes and lists files on a FileX SD card and exchanges them with the
 * monitor's flash files, which are picked out by the prefix "/tfs/". Init mounts the card and
 * creates a dormant test thread; DebugCommand maps console words onto the file methods and the
 * sector-level card calls. Copy, compare and cat share the two file handles and the copy buffers
 * held in the object, so two such operations on one object must not overlap. The test thread runs
 * one pass of copies and compares, suspends itself, and is resumed by a periodic timer.
 */
#include "system/CFileSystem_SD.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "system/CSystemManager.h"
#include "system/CardMount.h"
#include "common/cpu/mon_calls.h"

extern TX_BYTE_POOL g_BytePool;

namespace
{
const char kFlashPrefix[] = "/tfs/";
const size_t kFlashPrefixLength = 5;
const size_t kNameFormatLength = 50;   // formatted names: at most 50 characters
const ULONG kWorkerStack = 2048;
const uint32_t kUart0Scratch = 0xEF600307u;

// The test is case sensitive: "/tfs/A.BIN" is the flash file "A.BIN", five characters on, while
// "/TFS/A.BIN" is taken as a card name.
bool is_flash(const char *name) { return strncmp(name, kFlashPrefix, kFlashPrefixLength) == 0; }

// A name formatted from a caller's format into at most 50 characters.
std::string format_name(const char *format, va_list args)
{
    // One byte more than the limit, for the terminator; vsnprintf cuts longer text and still
    // terminates it.
    char text[kNameFormatLength + 1];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

// The whole data of a flash file (expanded when stored compressed).
struct FlashData
{
    // Points either straight into flash or into expanded below. It is valid only while this object
    // lives, and a copy of the object would still point into the first one's vector.
    const UCHAR *data = nullptr;
    ULONG size = 0;
    std::vector<UCHAR> expanded;
};

// Finds a flash file by its name without the prefix. A plain file is not copied: out->data points
// just behind its header. A compressed one is expanded into memory owned by out.
bool flash_data(const char *name, FlashData *out)
{
    struct tfshdr *header = mon_tfsstat(name);
    if (header == nullptr)
        return false;
    if (header->flags & TFS_CPRS)
    {
        // At least one byte is reserved, so that data() gives a real address even for an empty
        // file.
        out->expanded.resize(header->rawsize ? header->rawsize : 1);
        // A negative answer means failure; otherwise it is the length used from here on, not
        // rawsize.
        int n = mon_tfsopen(name, TFS_WHOLEFILE, out->expanded.data());
        if (n < 0)
            return false;
        out->data = out->expanded.data();
        out->size = (ULONG)n;
        return true;
    }
    out->data = reinterpret_cast<const UCHAR *>(header) + header->hdrsize;
    out->size = header->filsize;
    return true;
}

bool ends_with(const char *name, const char *tail)
{
    // The length test comes first, so name + n - t cannot point before the name. With "LOG1.TXT"
    // and ".txt", n is 8 and t is 4, and the last four characters are compared without regard to
    // case.
    size_t n = strlen(name), t = strlen(tail);
    return n >= t && strncasecmp(name + n - t, tail, t) == 0;
}

// Flash too small for `size` bytes: the controller restarts so that the
// monitor cleans the flash up.
bool flash_room_or_restart(ULONG size)
{
    // Space exactly equal to the size is enough.
    if ((ULONG)mon_tfsctrl(TFS_MEMAVAIL, 0, 0) >= size)
        return true;
    // Bit 0 is set without changing the other seven bits. The sleep of 10 ticks lets other threads
    // run before the restart.
    reg_write8(kUart0Scratch, (uint8_t)(reg_read8(kUart0Scratch) | 0x01));
    tx_thread_sleep(10);
    mon_restart(0);
    return false;
}

// One entry of a directory walk.
struct Entry
{
    // The name buffer must have FileX's full long-name length, because the find calls take no
    // buffer size.
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size;
};

// Every entry of the current directory in turn, until `visit` returns false.
void walk_directory(FX_MEDIA *media, const std::function<bool(const Entry &)> &visit)
{
    Entry e;
    // FileX keeps the position of a walk itself, not in Entry, so visit must not start another
    // walk on the same media.
    UINT status = fx_directory_first_full_entry_find(media, e.name, &e.attributes, &e.size, &e.year,
                                                     &e.month, &e.day, &e.hour, &e.minute, &e.second);
    // The status is tested first, so visit never sees an entry that was not filled in. The same
    // Entry is used again for the next name; a visitor that wants to keep something must copy it.
    while (status == FX_SUCCESS && visit(e))
        status = fx_directory_next_full_entry_find(media, e.name, &e.attributes, &e.size, &e.year,
                                                   &e.month, &e.day, &e.hour, &e.minute, &e.second);
}

// The first resume starts the worker, which was created suspended; later ones wake it from the
// suspend that ends a pass. A resume that comes while a pass is still running has no effect, so
// expiries do not queue up.
void worker_timer_expiry(ULONG_PTR service)
{
    tx_thread_resume(&reinterpret_cast<CFileSystem_SD *>(service)->m_WorkerThread);
}
}  // namespace

CFileSystem_SD::CFileSystem_SD()
    : m_bTestDelete(0), m_Boundary1(0), m_Boundary2(0), m_bKernelObjects(false)
{
    memset(&m_Events, 0, sizeof m_Events);
    memset(&m_WorkerThread, 0, sizeof m_WorkerThread);
    memset(&m_WorkerTimer, 0, sizeof m_WorkerTimer);
    // The zero matters: media_remount and KeepOffAClosedCard take the media as open only if its id
    // equals FX_MEDIA_ID.
    memset(&m_Media, 0, sizeof m_Media);
    memset(&m_Card, 0, sizeof m_Card);
    memset(&m_ReadFile, 0, sizeof m_ReadFile);
    memset(&m_WriteFile, 0, sizeof m_WriteFile);
    memset(&m_LocalPath, 0, sizeof m_LocalPath);
    memset(m_MediaMemory, 0, sizeof m_MediaMemory);
}

CFileSystem_SD::~CFileSystem_SD() {}

// Answers 1 only when the mount fails. Trouble with the worker is printed but still answers 0,
// since the card can be used without the test thread.
int CFileSystem_SD::Init()
{
    tx_event_flags_create(&m_Events, "FS SD Events");
    if (media_open() != FX_SUCCESS)
        return 1;
    // The thread and timer are made once per object, though Init may run again from the console
    // command "fxinit".
    if (m_bKernelObjects)
        return 0;  // the worker exists from an earlier start
    VOID *stack = nullptr;
    // On this failure m_bKernelObjects stays false, so a later Init tries to create the worker
    // again.
    if (tx_byte_allocate(&g_BytePool, &stack, kWorkerStack, TX_NO_WAIT) != TX_SUCCESS)
    {
        mon_printf("CFS_SD::Init tx_byte_allocate failed\r\n");
        return 0;
    }
    memset(stack, 0xEF, kWorkerStack);
    // Priority and preemption threshold are both 0, the highest in ThreadX. TX_DONT_START leaves
    // the thread suspended until the timer first resumes it.
    if (tx_thread_create(&m_WorkerThread, "SD Worker Thread", worker_thread_entry,
                         reinterpret_cast<ULONG_PTR>(this), stack, kWorkerStack, 0, 0,
                         TX_NO_TIME_SLICE, TX_DONT_START) != TX_SUCCESS)
        mon_printf("CFS_SD::Init tx_thread_create failed\r\n");
    // First expiry after 10 ticks, then every 10 ticks, but not before the console command "start"
    // activates the timer.
    if (tx_timer_create(&m_WorkerTimer, "SD Worker Timer", worker_timer_expiry,
                        reinterpret_cast<ULONG_PTR>(this), 10, 10, TX_NO_ACTIVATE) != TX_SUCCESS)
        mon_printf("CFS_SD::Init tx_time_create failed\r\n");
    m_bKernelObjects = true;
    return 0;
}

UINT CFileSystem_SD::media_open()
{
    return r7_card_mount(&m_Media, const_cast<CHAR *>("SD CARD"), _fx_sd_card_driver, &m_Card, m_MediaMemory,
                         sizeof m_MediaMemory);
}

// Closes a media that is open before mounting again, because FileX refuses to open a control block
// that is already open.
UINT CFileSystem_SD::media_remount()
{
    if (m_Media.fx_media_id == FX_MEDIA_ID)
        media_close();
    const UINT status = media_open();
    if (status != FX_SUCCESS && !m_Card.window_refused)  // a refused window has said so
        mon_printf("fx_media_open failed %d\r\n", (int)status);
    KeepOffAClosedCard();
    return status;
}

void CFileSystem_SD::KeepOffAClosedCard()
{
    // A mount the console or a format made that left the media closed: as
    // after a start whose mount failed, the rest of the system keeps off
    // the card (flash in its place) until the next start.  A card open
    // keeps its flag as it was.
    if (m_Media.fx_media_id != FX_MEDIA_ID)
        g_SystemManager.m_bCardReady = 0;
}

UINT CFileSystem_SD::media_close() { return fx_media_close(&m_Media); }

void CFileSystem_SD::media_free()
{
    // Both start at zero, so that the line printed has defined values even if the FileX calls
    // fail.
    ULONG available = 0, total = 0;
    fx_media_space_available(&m_Media, &available);
    fx_media_total_sectors_get(&m_Media, &total);
    mon_printf("\rbyte free:%d, used:%d\r\n", (int)available, (int)(total * 512 - available));
}

int CFileSystem_SD::media_fsck() { return 0; }

// Searches the current directory only, by exact, case-sensitive name; a name with a path matches
// no entry. On FX_NOT_FOUND info is left as it was.
UINT CFileSystem_SD::find(FILESYSTEM_SD_FILE_INFO *info, const char *name)
{
    bool found = false;
    walk_directory(&m_Media, [&](const Entry &e) {
        if (strcmp(e.name, name) != 0)
            return true;
        snprintf(info->name, sizeof info->name, "%s", e.name);
        info->attributes = e.attributes;
        info->size = e.size;
        info->year = e.year;
        info->month = e.month;
        info->day = e.day;
        info->hour = e.hour;
        info->minute = e.minute;
        info->second = e.second;
        found = true;
        return false;
    });
    return found ? 0 : FX_NOT_FOUND;
}

// Only the destination is a format; the source is taken literally. Text from outside must go in
// through "%s", or a percent sign in it would be read as a conversion.
UINT CFileSystem_SD::cp(const char *source, const char *destination, ...)
{
    va_list args;
    va_start(args, destination);
    std::string to = format_name(destination, args);
    va_end(args);
    return CopyFile(source, to.c_str());
}

// Chooses among four routes by the prefix of each name: card to card, flash to card, card to flash
// and flash to flash. Any failure it detects answers FX_NOT_FOUND, whatever the cause.
UINT CFileSystem_SD::CopyFile(const char *source, const char *destination)
{
    bool fromFlash = is_flash(source), toFlash = is_flash(destination);
    if (!fromFlash && !toFlash)
    {
        CHAR *src = const_cast<CHAR *>(source), *dst = const_cast<CHAR *>(destination);
        // The source is opened before the destination is deleted, so a missing source costs
        // nothing. A file copied onto itself survives too: FileX refuses to delete an open file,
        // and the create then fails because the name exists.
        if (fx_file_open(&m_Media, &m_ReadFile, src, FX_OPEN_FOR_READ) != FX_SUCCESS)
            return FX_NOT_FOUND;
        // The status is not needed: a missing destination is normal, and if an existing one could
        // not be deleted the create below fails.
        fx_file_delete(&m_Media, dst);
        if (fx_file_create(&m_Media, dst) != FX_SUCCESS ||
            fx_file_open(&m_Media, &m_WriteFile, dst, FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        {
            fx_file_close(&m_ReadFile);
            return FX_NOT_FOUND;
        }
        UINT result = 0;
        for (;;)
        {
            ULONG got = 0;
            UINT s = fx_file_read(&m_ReadFile, m_CopyBuffer1, kBufferSize, &got);
            // End of file is no error here. A file of exactly two buffers gives two full reads,
            // then a third with got at 0, and the short count ends the loop.
            if (s != FX_SUCCESS && s != FX_END_OF_FILE)
            {
                mon_printf("fx_file_read failed:0x%02X\r\n", s);
                result = FX_NOT_FOUND;
                break;
            }
            if (got > 0)
            {
                s = fx_file_write(&m_WriteFile, m_CopyBuffer1, got);
                if (s != FX_SUCCESS)
                {
                    mon_printf("fx_file_write failed:0x%02X\r\n", s);
                    result = FX_NOT_FOUND;
                    break;
                }
            }
            if (got < kBufferSize)
                break;
        }
        fx_file_close(&m_ReadFile);
        // FileX brings the directory entry up to date at the close, so a failure here means the
        // copy cannot be relied on, even if every write succeeded.
        if (fx_file_close(&m_WriteFile) != FX_SUCCESS)
            result = FX_NOT_FOUND;
        return result;
    }
    if (fromFlash && !toFlash)
    {
        FlashData data;
        // Looked up before the old destination is deleted, so a missing flash file leaves the card
        // as it was. A compressed file reaches the card expanded.
        if (!flash_data(source + kFlashPrefixLength, &data))
            return FX_NOT_FOUND;
        CHAR *dst = const_cast<CHAR *>(destination);
        fx_file_delete(&m_Media, dst);
        if (fx_file_create(&m_Media, dst) != FX_SUCCESS ||
            fx_file_open(&m_Media, &m_WriteFile, dst, FX_OPEN_FOR_WRITE) != FX_SUCCESS)
            return FX_NOT_FOUND;
        // An empty file needs no write; the create has already made it with length zero.
        UINT s = data.size ? fx_file_write(&m_WriteFile, const_cast<UCHAR *>(data.data), data.size)
                           : FX_SUCCESS;
        if (s != FX_SUCCESS)
            mon_printf("fx_file_write failed:0x%02X\r\n", s);
        // Closed even after a failed write, so that m_WriteFile can be opened again; both results
        // must be good.
        UINT c = fx_file_close(&m_WriteFile);
        return (s == FX_SUCCESS && c == FX_SUCCESS) ? 0 : FX_NOT_FOUND;
    }
    // Both routes left write to flash, so the destination is known to carry the prefix.
    const char *flashName = destination + kFlashPrefixLength;
    if (!fromFlash)
    {
        if (fx_file_open(&m_Media, &m_ReadFile, const_cast<CHAR *>(source), FX_OPEN_FOR_READ) !=
            FX_SUCCESS)
            return FX_NOT_FOUND;
        ULONG size = m_ReadFile.fx_file_current_file_size;
        // Checked while the old flash copy still exists, so there must be room for the new file
        // beside it. With too little room the controller is restarted.
        if (!flash_room_or_restart(size))
        {
            fx_file_close(&m_ReadFile);
            return FX_NOT_FOUND;
        }
        mon_printf("name:%s\r\n", flashName);
        mon_printf("size:%d\r\n", (int)size);
        UINT result = 0;
        // The old copy goes first, then a file of the full size is added without data, and the
        // loop fills it in place. In this way a file larger than the copy buffer needs no memory
        // of its own size.
        mon_tfsunlink(flashName);
        if (mon_tfsadd(flashName, nullptr, "i", nullptr, (int)size) != TFS_OKAY)
            result = FX_NOT_FOUND;
        // The loop is skipped if the add failed, and ends if a block could not be put in place.
        // For two full buffers and a rest, the offsets are 0, kBufferSize and 2 * kBufferSize.
        for (ULONG offset = 0; result == 0;)
        {
            ULONG got = 0;
            UINT s = fx_file_read(&m_ReadFile, m_CopyBuffer1, kBufferSize, &got);
            if (s != FX_SUCCESS && s != FX_END_OF_FILE)
            {
                mon_printf("fx_file_read failed:0x%02X\r\n", s);
                result = FX_NOT_FOUND;
                break;
            }
            if (got > 0 && mon_tfsipmod(flashName, m_CopyBuffer1, (int)offset, (int)got) != TFS_OKAY)
                result = FX_NOT_FOUND;
            offset += got;
            if (got < kBufferSize)
                break;
        }
        fx_file_close(&m_ReadFile);
        return result;
    }
    // flash to flash
    FlashData data;
    if (!flash_data(source + kFlashPrefixLength, &data))
        return FX_NOT_FOUND;
    if (!flash_room_or_restart(data.size))
        return FX_NOT_FOUND;
    std::vector<UCHAR> copy(data.data, data.data + data.size);  // the source may move
    // The two watchdog calls are a pair around the add: a return placed between them would leave
    // the first setting in force. The empty flags mean that a source stored compressed is written
    // expanded.
    mon_enawatchdog(0);
    mon_tfsadd(flashName, nullptr, "", copy.data(), (int)copy.size());
    mon_enawatchdog(1);
    return 0;
}

UINT CFileSystem_SD::cmp(const char *first, const char *second, ...)
{
    va_list args;
    va_start(args, second);
    std::string other = format_name(second, args);
    va_end(args);
    return CompareFiles(first, other.c_str());
}

// Answers 0 for equal files, a FileX status if opening or reading fails, 0xE0 if a block differs
// in length, else the difference of the first unequal bytes. These values can overlap, so callers
// should test only for zero. The first file may be in flash; the second is looked up on the card.
UINT CFileSystem_SD::CompareFiles(const char *first, const char *second)
{
    FlashData flash;
    bool fromFlash = is_flash(first);
    if (fromFlash && !flash_data(first + kFlashPrefixLength, &flash))
        return FX_NOT_FOUND;
    if (!fromFlash)
    {
        UINT s = fx_file_open(&m_Media, &m_ReadFile, const_cast<CHAR *>(first), FX_OPEN_FOR_READ);
        if (s != FX_SUCCESS)
            return s;
    }
    // The write handle serves here as a second read handle, since the first may be in use.
    UINT s = fx_file_open(&m_Media, &m_WriteFile, const_cast<CHAR *>(second), FX_OPEN_FOR_READ);
    if (s != FX_SUCCESS)
    {
        // m_ReadFile was opened only for a card file; closing it in the flash case would act on a
        // handle this call never opened.
        if (!fromFlash)
            fx_file_close(&m_ReadFile);
        return s;
    }
    UINT result = 0;
    ULONG offset = 0;
    for (;;)
    {
        mon_watchdog2();
        ULONG a = 0, b = 0;
        const UCHAR *pa = m_CopyBuffer1;
        if (fromFlash)
        {
            // Imitates the counts of a file read. A flash file of two buffers and 100 bytes gives
            // full, full, 100; one of exactly two buffers gives 0 in the third round, as the card
            // file does.
            a = flash.size - offset < kBufferSize ? flash.size - offset : kBufferSize;
            pa = flash.data + offset;
        }
        else
        {
            s = fx_file_read(&m_ReadFile, m_CopyBuffer1, kBufferSize, &a);
            if (s != FX_SUCCESS && s != FX_END_OF_FILE)
            {
                result = s;
                break;
            }
        }
        s = fx_file_read(&m_WriteFile, m_CopyBuffer2, kBufferSize, &b);
        if (s != FX_SUCCESS && s != FX_END_OF_FILE)
        {
            result = s;
            break;
        }
        // Lengths are compared block by block, so this also catches a file that is only the
        // beginning of the other.
        if (a != b)
        {
            result = 0xE0;
            break;
        }
        for (ULONG i = 0; i < a; ++i)
        {
            if (pa[i] != m_CopyBuffer2[i])
            {
                // Bytes 0x41 and 0x42 give -1, which becomes 0xFFFFFFFF as a UINT; unequal bytes
                // cannot give 0. The break leaves only the inner loop, and the test of result
                // below ends the outer one.
                result = (UINT)(pa[i] - m_CopyBuffer2[i]);
                break;
            }
        }
        offset += a;
        if (result != 0 || a < kBufferSize)
            break;
    }
    if (!fromFlash)
        fx_file_close(&m_ReadFile);
    fx_file_close(&m_WriteFile);
    return result;
}

// The star is looked for after formatting, so one that arrives through "%s" counts as a wildcard
// too.
UINT CFileSystem_SD::rm(const char *name, ...)
{
    va_list args;
    va_start(args, name);
    std::string text = format_name(name, args);
    va_end(args);
    const char *star = strchr(text.c_str(), '*');
    if (star == nullptr)
        return Delete(text.c_str());
    return DeleteMatching(text.c_str());
}

UINT CFileSystem_SD::Delete(const char *name)
{
    if (is_flash(name))
        return mon_tfsunlink(name + kFlashPrefixLength) == TFS_OKAY ? 0 : FX_NOT_FOUND;
    return fx_file_delete(&m_Media, const_cast<CHAR *>(name));
}

UINT CFileSystem_SD::DeleteMatching(const char *pattern)
{
    size_t length = strlen(pattern);
    std::string head, tail;
    if (length == 1)
        ;  // "*": every entry of three characters or more
    else if (pattern[0] == '*' && strchr(pattern + 1, '*') == nullptr)
        tail = pattern + 1;
    else if (pattern[length - 1] == '*' && strchr(pattern, '*') == pattern + length - 1)
        head.assign(pattern, length - 1);
    else
        return FX_NOT_FOUND;

    // The names first, then the deletions: the walk must not see its own changes.
    std::vector<std::string> names;
    walk_directory(&m_Media, [&](const Entry &e) {
        bool match;
        // An empty tail marks the "text*" form, because a pattern "*text" has at least two
        // characters and so leaves a tail that is not empty.
        if (length == 1)
            match = strlen(e.name) >= 3;
        else if (!tail.empty())
            match = ends_with(e.name, tail.c_str());
        else
            match = strncasecmp(e.name, head.c_str(), head.size()) == 0;
        // A pattern like "*." would otherwise match both "." and "..".
        if (match && strcmp(e.name, ".") != 0 && strcmp(e.name, "..") != 0)
            names.push_back(e.name);
        return true;
    });
    // Files that matched but whose deletes were all refused (a card that
    // needs a check refuses changes in some folders) answer the refusal, as
    // a single name would: the files are there, not missing.  A folder that
    // matched is no file to delete.
    bool deleted = false;
    UINT refused = FX_NOT_FOUND;
    for (const std::string &n : names)
    {
        UINT status = fx_file_delete(&m_Media, const_cast<CHAR *>(n.c_str()));
        if (status == FX_SUCCESS)
            deleted = true;
        else if (refused == FX_NOT_FOUND && status != FX_NOT_FOUND && status != FX_NOT_A_FILE)
            refused = status;
    }
    return deleted ? 0 : refused;
}

// Copies and then deletes, which works between card and flash where a rename cannot. The source is
// deleted only after CopyFile answered 0; if that delete fails, both files remain and the answer
// is FX_NOT_FOUND.
UINT CFileSystem_SD::mv(const char *source, const char *destination, ...)
{
    va_list args;
    va_start(args, destination);
    std::string to = format_name(destination, args);
    va_end(args);
    if (CopyFile(source, to.c_str()) != 0)
        return FX_NOT_FOUND;
    return Delete(source) == 0 ? 0 : FX_NOT_FOUND;
}

// Both names are card names; the flash prefix has no meaning here.
UINT CFileSystem_SD::rename(const char *oldName, const char *newName)
{
    return fx_file_rename(&m_Media, const_cast<CHAR *>(oldName), const_cast<CHAR *>(newName));
}

UINT CFileSystem_SD::mkdir(const char *name)
{
    return fx_directory_create(&m_Media, const_cast<CHAR *>(name));
}

// FileX refuses to delete a directory that still has entries.
UINT CFileSystem_SD::rmdir(const char *name)
{
    return fx_directory_delete(&m_Media, const_cast<CHAR *>(name));
}

// Sets the FileX local path, which belongs to the calling thread. FileX goes on using the block,
// so a caller's own block must outlive the path; with a null path the object's single block is
// used, which then serves one thread at a time.
UINT CFileSystem_SD::cd(const char *name, FX_LOCAL_PATH *path)
{
    FX_LOCAL_PATH *block = path ? path : &m_LocalPath;
    if (strcmp(name, "..") == 0)
    {
        CHAR *current = nullptr;
        // With no local path set there is nothing above, and ".." counts as done.
        if (fx_directory_local_path_get(&m_Media, &current) != FX_SUCCESS || current == nullptr)
            return 0;
        // Works on a copy, because current points at the path FileX itself is using.
        char up[FX_MAXIMUM_PATH];
        snprintf(up, sizeof up, "%s", current);
        char *back = strrchr(up, '\\'), *slash = strrchr(up, '/');
        // Takes the later of the two separators. "\A\B" becomes "\A"; "\A" becomes empty, and so
        // does "A", which has no separator.
        char *cut = back > slash ? back : slash;
        if (cut)
            *cut = '\0';
        else
            up[0] = '\0';
        // An empty result means the root, reached by clearing the local path instead of setting an
        // empty one.
        if (up[0] == '\0')
            return fx_directory_local_path_clear(&m_Media);
        return fx_directory_local_path_set(&m_Media, block, up);
    }
    return fx_directory_local_path_set(&m_Media, block, const_cast<CHAR *>(name));
}

void CFileSystem_SD::pwd()
{
    CHAR *current = nullptr;
    // No path, or an empty one, is shown as a single backslash for the root.
    if (fx_directory_local_path_get(&m_Media, &current) == FX_SUCCESS && current && current[0])
        mon_printf("\r%s\r\n", current);
    else
        mon_printf("\r\\\r\n");
}

void CFileSystem_SD::ls()
{
    mon_printf("\r      Size  Date        Time      Attr   Name\r\n");
    walk_directory(&m_Media, [](const Entry &e) {
        mon_printf("%10d  %02d/%02d/%04d  %02d/%02d/%02d  %s  %s\r\n", (int)e.size, e.month, e.day,
                   e.year, e.hour, e.minute, e.second,
                   (e.attributes & FX_DIRECTORY) ? "<dir>" : "     ", e.name);
        return true;
    });
}

UINT CFileSystem_SD::cat(const char *name)
{
    mon_printf("\r\n");
    UINT s = fx_file_open(&m_Media, &m_ReadFile, const_cast<CHAR *>(name), FX_OPEN_FOR_READ);
    if (s != FX_SUCCESS)
        return s;
    s = fx_file_seek(&m_ReadFile, 0);
    if (s != FX_SUCCESS)
    {
        fx_file_close(&m_ReadFile);
        return s;
    }
    // Reads go into m_CopyBuffer1, so this must not be made larger than kBufferSize.
    const ULONG chunk = 2048;
    for (;;)
    {
        ULONG got = 0;
        s = fx_file_read(&m_ReadFile, m_CopyBuffer1, chunk, &got);
        if (s != FX_SUCCESS && s != FX_END_OF_FILE)
        {
            fx_file_close(&m_ReadFile);
            return s;
        }
        for (ULONG i = 0; i < got; ++i)
        {
            // Printed character by character, so a zero byte in the file does not end the output
            // and a percent sign is not taken as a format.
            mon_printf("%c", m_CopyBuffer1[i]);
            mon_watchdog();
        }
        if (got < chunk)
            break;
    }
    mon_printf("\r\n");
    return fx_file_close(&m_ReadFile);
}

// Carries out requests posted as event flags, in the thread that calls it, without waiting. Close
// is handled before open, so with both flags set one call closes and reopens the card. Reading
// clears a flag, and a request posted twice before that counts once.
void CFileSystem_SD::EventHandler()
{
    ULONG actual = 0;
    if (tx_event_flags_get(&m_Events, 0x2, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS)
    {
        mon_printf("CFS_SD::EH closing media\r\n");
        media_close();
    }
    if (tx_event_flags_get(&m_Events, 0x1, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS)
    {
        mon_printf("CFS_SD::EH opening media\r\n");
        media_open();
    }
}

namespace
{
const char *const kHelp[] = {
    "r8 -d sd init\t\t(initialize the sd card)\r\n",
    "r8 -d sd fxinit\t\t(open the card's file system)\r\n",
    "r8 -d sd fill X Y\t(X=physical sector, Y=32-bit fill value)\r\n",
    "r8 -d sd write X\t(X=physical sector)\r\n",
    "r8 -d sd read X\t\t(X=physical sector)\r\n",
    "r8 -d sd format X\t(X=-f0, -f1, -f2, -f0xff or ? for the options)\r\n",
    "r8 -d sd registers\t(dump the card registers and counters)\r\n",
    "r8 -d sd protect\t(write protect the media)\r\n",
    "r8 -d sd unprotect\t(write unprotect the media)\r\n",
    "r8 -d sd cmd X Y\t(X=command word, Y=argument register)\r\n",
    "r8 -d sd ls\t\t(list the current directory)\r\n",
    "r8 -d sd pwd\t\t(print the current directory)\r\n",
    "r8 -d sd cat X\t\t(X=filename)\r\n",
    "r8 -d sd cd X\t\t(X=directory or ..)\r\n",
    "r8 -d sd mkdir X\t(X=directory)\r\n",
    "r8 -d sd rmdir X\t(X=directory)\r\n",
    "r8 -d sd rename X Y\t(X=old filename, Y=new filename)\r\n",
    "r8 -d sd rm X\t\t(X=filename, *, *text or text*)\r\n",
    "r8 -d sd cp X Y\t\t(X=source, Y=destination, /tfs/ for flash files)\r\n",
    "r8 -d sd mv X Y\t\t(X=source, Y=destination)\r\n",
    "r8 -d sd cmp X Y\t(X=first file, Y=second file)\r\n",
    "r8 -d sd start\t\t(start the worker thread test)\r\n",
    "r8 -d sd stop\t\t(stop the worker thread test)\r\n",
    "r8 -d sd delete X\t(X=1 delete test files, 0 keep them)\r\n",
    "r8 -d sd reset\t\t(reset the sd logic)\r\n",
    "r8 -d sd card\t\t(card status)\r\n",
    "r8 -d sd free\t\t(free bytes)\r\n",
    "r8 -d sd fsck\t\t(check the media)\r\n",
    "r8 -d sd open\t\t(open the media)\r\n",
    "r8 -d sd close\t\t(close the media)\r\n",
};

// Base 0 lets the prefix decide: "16" and "0x10" both give 16, and "010" gives 8. Text that is no
// number gives 0.
ULONG number(const char *text) { return text ? (ULONG)strtoul(text, nullptr, 0) : 0; }

// What a console command that changes the card did: done, nothing found
// to do it to (for a folder made: one of that name there already), or
// refused with the file system's status.
void say_outcome(UINT status)
{
    if (status == FX_SUCCESS)
        mon_printf("\rdone\r\n");
    else if (status == FX_NOT_FOUND || status == FX_INVALID_PATH)
        mon_printf("\rnot found\r\n");
    else if (status == FX_ALREADY_CREATED)
        mon_printf("\ralready there\r\n");
    else
        mon_printf("\rrefused:0x%02X\r\n", status);
}
}  // namespace

// Runs one console command. A null or unknown command prints the help. The answer is 0 whatever
// happened; results are told only by what is printed.
int CFileSystem_SD::DebugCommand(const char *command, const char *x, const char *y)
{
    std::string c = command ? command : "";
    // The branches below build strings from x and y or pass them to atoi, neither of which accepts
    // null.
    if (!x)
        x = "";
    if (!y)
        y = "";
    // Console text is handed on as text, never as a format.
    if (c == "init")
        sd_card_init(&m_Card);
    else if (c == "fxinit")
        Init();
    else if (c == "fill")
        sd_debug_prompt_write_sector(&m_Card, (ULONG)atoi(x), number(y), 1);
    else if (c == "write")
        sd_debug_prompt_write_sector(&m_Card, (ULONG)atoi(x), 0, 0);
    else if (c == "read")
        sd_debug_prompt_read_sector(&m_Card, (ULONG)atoi(x));
    else if (c == "format")
    {
        // Apart from "?", which only lists the options, text that is not recognised formats the
        // card in AUTO mode, and so does no text at all.
        std::string o = x;
        if (o == "-f1")
        {
            mon_printf("\r\tFormatting in 512M DEFAULT mode\r\n");
            sd_new_card_format(&m_Card, 1);
        }
        else if (o == "-f2")
        {
            mon_printf("\r\tFormatting in 2G DEFAULT mode\r\n");
            sd_new_card_format(&m_Card, 2);
        }
        else if (o == "-f0xff")
        {
            mon_printf("\r\tFormatting in MASTER BOOT RESTORE mode\r\n");
            sd_new_card_format(&m_Card, 0xFF);
        }
        else if (o == "?")
        {
            mon_printf("\rFormatting Options:\r\n");
            mon_printf("\r\t -f0 -- AUTO Mode\r\n");
            mon_printf("\r\t -f1 -- 512M DEFAULT Mode\r\n");
            mon_printf("\r\t -f2 -- 2G DEFAULT Mode\r\n");
            mon_printf("\r\t -f0xff -- MASTER BOOT RESTORE Mode\r\n");
            mon_printf("\r\t no options specified -- AUTO Mode\r\n");
        }
        else
        {
            mon_printf("\r\tFormatting in AUTO mode\r\n");
            sd_new_card_format(&m_Card, 0);
        }
        KeepOffAClosedCard();
    }
    else if (c == "registers")
        sd_debug_prompt_dump_registers(&m_Card);
    else if (c == "protect")
        sd_debug_prompt_write_protect(&m_Card);
    else if (c == "unprotect")
        sd_debug_prompt_write_unprotect(&m_Card);
    else if (c == "cmd")
        sd_debug_prompt_send_cmd(&m_Card, number(x), number(y));
    else if (c == "ls")
        ls();
    else if (c == "pwd")
        pwd();
    else if (c == "cat")
        cat(x);
    else if (c == "cd")
        cd(x, nullptr);
    else if (c == "mkdir")
        say_outcome(mkdir(x));
    else if (c == "rmdir")
        rmdir(x);
    else if (c == "rename")
    {
        if (rename(x, y) != 0)
            mon_printf("failure\r\n");
    }
    else if (c == "rm")
        say_outcome(rm("%s", x));
    else if (c == "cp")
    {
        if (cp(x, "%s", y) != 0)
            mon_printf("failure\r\n");
    }
    else if (c == "mv")
    {
        if (mv(x, "%s", y) != 0)
            mon_printf("failure\r\n");
    }
    else if (c == "cmp")
        mon_printf(cmp(x, "%s", y) == 0 ? "\rfiles match\r\n" : "\rfiles differ\r\n");
    else if (c == "start")
    {
        // Cleared so that the rest of the system keeps off the card while the test uses it. The
        // command "stop" does not set it again.
        g_SystemManager.m_bCardReady = 0;
        tx_timer_activate(&m_WorkerTimer);
        mon_printf("\rworker thread starting...(may take several seconds)\r\n");
    }
    else if (c == "stop")
    {
        // Only the wake-ups stop. A pass under way runs to its end and the thread then stays
        // suspended; a later "start" goes on with the next pass number.
        tx_timer_deactivate(&m_WorkerTimer);
        mon_printf("\rworker thread stopping...(may take several seconds)\r\n");
    }
    else if (c == "delete")
    {
        // The worker reads this in every pass, so a change takes effect while the test is running.
        m_bTestDelete = (uint8_t)atoi(x);
        mon_printf(m_bTestDelete ? "Delete File Enabled\r\n" : "Delete File Disabled\r\n");
    }
    else if (c == "reset")
        sd_card_reset_logic(&m_Card);
    else if (c == "card")
        mon_printf("card status:0x%08X\r\n", sd_card_get_card_status(&m_Card));
    else if (c == "free")
        media_free();
    else if (c == "fsck")
        media_fsck();
    else if (c == "open")
        media_remount();
    else if (c == "close")
        media_close();
    else
    {
        mon_printf("\rSD card commands..\r\n\n");
        for (const char *line : kHelp)
            mon_printf("%s", line);
    }
    return 0;
}

// ---------------------------------------------------------------- worker

namespace
{
// The constructor sets both words to zero and no method here changes them, so a nonzero value
// means that something else wrote over them. Each text is used as a format and must take exactly
// one unsigned value.
void guards(CFileSystem_SD *fs, const char *first, const char *second, bool always)
{
    if (always || fs->m_Boundary1 || fs->m_Boundary2)
    {
        mon_printf(first, fs->m_Boundary1);
        mon_printf(second, fs->m_Boundary2);
    }
}
}  // namespace

// Loads two test files from flash to the card and checks them once, then copies and compares them
// under a new number in each pass. Failures are printed and the test goes on.
void worker_thread_entry(ULONG_PTR service)
{
    CFileSystem_SD *fs = reinterpret_cast<CFileSystem_SD *>(service);
    FX_MEDIA *media = &fs->m_Media;
    mon_printf(fs->m_bTestDelete ? "filex sd worker thread startup with delete\r\n"
                                 : "filex sd worker thread startup without delete\r\n");
    // The results are not looked at, since the folders may exist from an earlier run.
    fs->mkdir("TEST1");
    fs->mkdir("TEST2");
    // The flash prefix is stripped by CopyFile, so this reads the flash file "TEST1.BIN" and
    // writes a card file of the same name.
    if (fs->cp("/tfs/TEST1.BIN", "TEST1.BIN") != 0)
        mon_printf("failed to load TEST1.BIN to the SD Card\r\n");
    // Writes what FileX still holds in its cache out to the card.
    fx_media_flush(media);
    if (fs->cp("/tfs/TEST2.BIN", "TEST2.BIN") != 0)
        mon_printf("failed to load TEST2.BIN to the SD Card\r\n");
    fx_media_flush(media);
    // The flash file has to come first, because CompareFiles opens its second file on the card.
    if (fs->cmp("/tfs/TEST1.BIN", "TEST1.BIN") != 0)
        mon_printf("/tfs/TEST1.BIN differs from TEST1.BIN\r\n");
    fx_media_flush(media);
    if (fs->cmp("/tfs/TEST2.BIN", "TEST2.BIN") != 0)
        mon_printf("/tfs/TEST2.BIN differs from TEST2.BIN\r\n");
    fx_media_flush(media);

    for (int pass = 1;; ++pass)
    {
        fx_media_flush(media);
        // Requests to close or open the card are served here, between passes, when the test has no
        // file open.
        fs->EventHandler();
        // Prints the passes already finished: the first pass shows 0 and writes 1.BIN, the second
        // shows 1 and writes 2.BIN.
        mon_printf("Count:%d\r\n", pass - 1);
        guards(fs, "m_Boundary1.:0x%08X\r\n", "m_Boundary2.:0x%08X\r\n", false);
        // Numbers begin at 1 again after a restart; a file left from an earlier run is replaced,
        // as CopyFile deletes the destination first.
        if (fs->cp("TEST1.BIN", "/TEST1/%d.BIN", pass) != 0)
            mon_printf("failed to copy TEST1.BIN to Test Directory\r\n");
        if (fs->cp("TEST2.BIN", "/TEST2/%d.BIN", pass) != 0)
            mon_printf("failed to copy TEST2.BIN to Test Directory\r\n");
        if (fs->cmp("TEST1.BIN", "/TEST1/%d.BIN", pass) != 0)
        {
            mon_printf("TEST1.BIN differs from /TEST1/%d.BIN\r\n", pass);
            guards(fs, "m_Boundary1:0x%08X\r\n", "m_Boundary2:0x%08X\r\n", true);
        }
        if (fs->cmp("TEST2.BIN", "/TEST2/%d.BIN", pass) != 0)
        {
            mon_printf("TEST2.BIN differs from /TEST2/%d.BIN\r\n", pass);
            guards(fs, "m_Boundary1:0x%08X\r\n", "m_Boundary2:0x%08X\r\n", true);
        }
        guards(fs, "m_Boundary1..:0x%08X\r\n", "m_Boundary2..:0x%08X\r\n", false);
        // With deletion off, each pass leaves two more files on the card.
        if (fs->m_bTestDelete)
        {
            if (fs->rm("/TEST1/%d.BIN", pass) != 0)
                mon_printf("failed to delete /TEST1/%d.BIN\r\n", pass);
            if (fs->rm("/TEST2/%d.BIN", pass) != 0)
                mon_printf("failed to delete /TEST2/%d.BIN\r\n", pass);
        }
        // Waits for the next timer expiry. Without this the loop would run on at the highest
        // priority, and "stop" would have no effect on it.
        tx_thread_suspend(&fs->m_WorkerThread);
    }
}
