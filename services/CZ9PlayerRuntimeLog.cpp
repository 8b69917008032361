// The content player's run-time (proof-of-play) files in "\ORVANTIS": the
// closed records become lines of "RuntimeLog.txt"; a full file is closed off
// as "RuntimeLog_N.txt" and waits in the file-number queue until it is
// uploaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/ip_printf.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/OrvantisScope.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CardMount.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/SystemFileStore.h"
#include "services/LazyMutex.h"
#include "services/LogXmlText.h"
#include "system/buffs.h"

namespace {

const char kCurrentLog[] = "RuntimeLog.txt";
// The underscore keeps the current RuntimeLog.txt out of the directory scan.
const char kNumberedPrefix[] = "RuntimeLog_";
const unsigned long kMinRuntimeSpace = 10485760UL;  // 10 MiB
// Also the most that InitRuntimeLogging reads into buffer 1, so that buffer must be at least this
// large.
const unsigned long kAreaSize = 300000UL;           // request and reply areas
const ULONG kLockWait = 500;

}  // namespace

// False when the card is ready but takes no write of the firmware's (its
// damage not all known).
static bool CardTakesWrites()
{
    // Also true when no card is ready, so a caller that needs the card must still ask IsCardReady.
    return !g_SystemManager.IsCardReady() || r7_card_use(&g_FileSystem_SD.m_Media).takesWrites;
}

// Takes "RUNTIME LOG MUTEX", waiting at most `wait` ticks.
static bool RuntimeLock(TX_MUTEX* mutex, uint8_t* created, ULONG wait)
{
    return TakeLazyMutex(mutex, created, "RUNTIME LOG MUTEX", wait);
}

// m_nLoggingInterval keeps the configured value, from which UploadRunTimeLog reloads
// m_nRuntimeLogInterval after each run.
void CZ9PlayerAppLayer::SetLoggingInterval(unsigned long seconds)
{
    m_nLoggingInterval = static_cast<uint32_t>(seconds);
    m_nRuntimeLogInterval = static_cast<uint32_t>(seconds);
    m_nErrorLogInterval = static_cast<uint32_t>(seconds);
}

// Builds the line in the shared m_szLineBuffer, where it lasts until the next call, and returns
// its length without the terminator. It uses m_nEventId but leaves the increment to the caller.
int CZ9PlayerAppLayer::FormatRuntimeLine(const RuntimeLogStruct& record)
{
    struct tm start;
    r7_localtime(static_cast<int32_t>(record.startTime), &start);
    // The zone is the only text of the line: written escaped, so that any
    // zone name keeps the line well formed.
    char zone[sizeof record.zone * 6];
    LogXmlEscape(record.zone, zone, sizeof zone);
    // Seconds in single precision, as the service expects them.
    const float played = static_cast<float>(record.first) / 100.0f;
    // Both values are hundredths of a second. With first = 250 and second = 1000, played is 2.5
    // and rest is 7.5. The signed 64-bit difference gives a negative rest when second is the
    // smaller, where unsigned arithmetic would wrap to a huge number.
    const float rest =
        static_cast<float>(static_cast<int64_t>(record.second) - static_cast<int64_t>(record.first)) / 100.0f;
    memset(m_szLineBuffer, 0, sizeof m_szLineBuffer);
    int length = snprintf(m_szLineBuffer, sizeof m_szLineBuffer,
                          "<%s %s=\"%u\" %s=\"%u\" %s=\"%f\" %s=\"%f\" %s=\"%d/%d/%d %d:%02d:%02d\" %s=\"%s\" %s=\"%d\"/>\r\n",
                          "evtlt", "eid", unsigned(m_nEventId), "mfid", unsigned(record.mediaId), "pd", double(played), "med",
                          double(rest), "dt", start.tm_mon + 1, start.tm_mday, start.tm_year + 1900, start.tm_hour,
                          start.tm_min, start.tm_sec, "zn", zone, "et", 0);
    if (length < 0)
        length = 0;
    // snprintf returns the length it wanted, not what fitted; without this limit the caller would
    // write bytes from beyond the buffer.
    if (length >= int(sizeof m_szLineBuffer))
        length = int(sizeof m_szLineBuffer) - 1;
    return length;
}

// Empties the record queue into the current file, one line per record. Returns 1 when the queue
// has been worked off, even if the card refused lines, and 0 when records were left because of an
// unwritable card, low space or a refused lock.
int CZ9PlayerAppLayer::RuntimeLogToFile()
{
    // A card that takes no write holds no line: the records stay in their
    // queue (filling it, as on a full card), and no empty file is made.
    if (!CardTakesWrites()) {
        if (m_RuntimeQueue.ElemCount > 0)
            r7_card_say_unwritable("ORVANTIS\\RuntimeLog.txt");
        return 0;
    }
    OrvantisScope folder;
    FX_MEDIA* media = folder.Media();
    while (m_RuntimeQueue.ElemCount > 0) {
        if (OrvantisCardSpace() < kMinRuntimeSpace) {
            // Once until the room returns, not at every pass that finds it
            // lacking.
            if (!m_bLowSpace) {
                LogError(13, 0, "Low Memory!", "Web Service", "Less than 10 MB remains.");
                QueueLog();  // the current file can then be uploaded and deleted
            }
            m_bLowSpace = 1;
            return 0;
        }
        m_bLowSpace = 0;
        // The record leaves the queue only once the file is ours: a refused
        // lock leaves it for the next pass.
        if (!RuntimeLock(&m_RuntimeMutex, &m_bRuntimeMutexCreated, kLockWait))
            return 0;
        // LogRuntimeEvent adds records without taking the mutex, so interrupts are held off to
        // keep a dequeue from being cut in two by another thread.
        UINT posture = tx_interrupt_control(TX_INT_DISABLE);
        const RuntimeLogStruct record = m_RuntimeQueue.Dequeue();
        tx_interrupt_control(posture);
        const int length = FormatRuntimeLine(record);
        // Counts up even if the write below fails, so a number may be missing from the log but is
        // not given twice in one run.
        ++m_nEventId;
        // Tested before the write, so that the line goes whole into the next file. With a limit of
        // 1000, a size of 950 and a line of 80, 1030 is too much: QueueLog renames the file and
        // sets the size to 0, and the line makes it 80. QueueLog takes the mutex already held
        // here, which ThreadX allows to the owning thread.
        if (m_nCurrentFileSize + unsigned(length) > m_nMaxFileSize)
            QueueLog();
        m_nCurrentFileSize += unsigned(length);
        // The file is opened and closed around each line: the upload may
        // close it off between two lines.
        FX_FILE file;
        memset(&file, 0, sizeof file);
        bool open = fx_file_open(media, &file, const_cast<CHAR*>(kCurrentLog), FX_OPEN_FOR_WRITE) == FX_SUCCESS;
        if (open) {
            fx_file_relative_seek(&file, 0, FX_SEEK_END);
        } else {
            // No current file could be opened, as after a rename, so the size starts over with
            // this line alone.
            m_nCurrentFileSize = unsigned(length);
            fx_file_create(media, const_cast<CHAR*>(kCurrentLog));
            open = fx_file_open(media, &file, const_cast<CHAR*>(kCurrentLog), FX_OPEN_FOR_WRITE) == FX_SUCCESS;
        }
        // Stays in place when neither open succeeds, so that the report below covers that case as
        // well as a failed write.
        UINT written = FX_NOT_OPEN;
        if (open) {
            written = fx_file_write(&file, m_szLineBuffer, ULONG(length));
            // A failed close counts as a failed write too, but does not replace an earlier write
            // error.
            const UINT closed = fx_file_close(&file);
            if (written == FX_SUCCESS)
                written = closed;
        }
        // A log the card refuses (one that needs a check) loses its lines:
        // the console says so, once a start.
        if (written != FX_SUCCESS)
            r7_card_say_unwritable("ORVANTIS\\RuntimeLog.txt");
        tx_mutex_put(&m_RuntimeMutex);
    }
    fx_media_flush(media);
    return 1;
}

// Closes off the current file and appends its number to the queue. With m_nNextLogFile at 7,
// RuntimeLog.txt becomes RuntimeLog_7.txt, 7 joins the queue, the next number is 8 and the size
// starts at 0. It takes the mutex itself, so callers may hold it or not.
void CZ9PlayerAppLayer::QueueLog()
{
    char name[40];
    snprintf(name, sizeof name, "%s_%d.txt", "RuntimeLog", int(m_nNextLogFile));
    if (!RuntimeLock(&m_RuntimeMutex, &m_bRuntimeMutexCreated, kLockWait)) {
        LogError(5, 0, "Failed to get RT Log Mutex", "DataServices", "In FCN QueueLog");
        return;
    }
    // With the queue full the current file keeps its name and goes on growing until an upload
    // frees an entry.
    if (m_nLogFileCount >= kMaxQueuedLogs) {
        LogError(5, 0, "Max runtime limit reached!", "DataServices", "In FCN QueueLog");
        tx_mutex_put(&m_RuntimeMutex);
        return;
    }
    // On a card that takes no write the current file is not closed off: it
    // stays where it is (a rename each hour made empty numbered files).
    if (g_SystemManager.IsCardReady() && CardTakesWrites()) {
        OrvantisScope folder;
        const UINT status = fx_file_rename(folder.Media(), const_cast<CHAR*>(kCurrentLog), name);
        fx_media_flush(folder.Media());
        if (status == FX_SUCCESS) {
            m_LogFileQueue[m_nLogFileCount++] = static_cast<uint16_t>(m_nNextLogFile);
            ++m_nNextLogFile;
            m_nCurrentFileSize = 0;
        } else {
            // FX_NOT_FOUND only means that nothing has been logged since the last rename, so it is
            // no error.
            if (status != FX_NOT_FOUND) {
                snprintf(m_szMessage, sizeof m_szMessage, "Failed to Queue Runtime Log = %d", int(status));
                LogError(5, 0, m_szMessage, "System Error", "Error Queueing Runtime Log!");
            }
            // Rebuilding from the card also gets past a number already in use there, since the
            // next one is chosen above the largest collected.
            UpdateRuntimeLogTracking();
        }
    }
    tx_mutex_put(&m_RuntimeMutex);
}

// Rebuilds the file-number queue from the names in the folder, in directory order, with reading
// back at the first entry. QueueLog calls it with the mutex held, as it must be while the queue
// changes. Without a ready card the queue ends up empty.
void CZ9PlayerAppLayer::UpdateRuntimeLogTracking()
{
    OrvantisScope folder;
    m_nLogFileCount = 0;
    m_nLogFileRead = 0;
    m_nNextLogFile = 0;
    long largest = -1;
    if (g_SystemManager.IsCardReady()) {
        char entry[FX_MAX_LONG_NAME_LEN];
        UINT attributes, year, month, day, hour, minute, second;
        ULONG size;
        UINT status = fx_directory_first_full_entry_find(folder.Media(), entry, &attributes, &size, &year, &month,
                                                         &day, &hour, &minute, &second);
        while (status == FX_SUCCESS) {
            if (strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0 &&
                strncmp(entry, kNumberedPrefix, sizeof kNumberedPrefix - 1) == 0 &&
                m_nLogFileCount < kMaxQueuedLogs) {
                const char* digits = entry + sizeof kNumberedPrefix - 1;
                unsigned long number = 0;
                // Stops at the first character that is no digit: RuntimeLog_12.txt gives 12.
                for (int i = 0; i < 10 && digits[i] >= '0' && digits[i] <= '9'; ++i)
                    number = number * 10 + unsigned(digits[i] - '0');
                m_LogFileQueue[m_nLogFileCount++] = static_cast<uint16_t>(number);
                if (long(number) > largest)
                    largest = long(number);
            }
            status = fx_directory_next_full_entry_find(folder.Media(), entry, &attributes, &size, &year, &month, &day,
                                                       &hour, &minute, &second);
        }
    }
    // With files 3 and 12 the next number is 13; with none it is 1.
    m_nNextLogFile = largest < 0 ? 1 : int32_t(largest + 1);
}

// Carries the event numbers on from the last run by reading them from the end of the current log,
// then has that file closed off. Without a buffer only the numbering step is left out.
void CZ9PlayerAppLayer::InitRuntimeLogging()
{
    unsigned char* buffer = GetBuffer1();
    if (buffer) {
        unsigned long length = 0;
        if (g_SystemManager.IsCardReady()) {
            OrvantisScope folder;
            FX_FILE file;
            memset(&file, 0, sizeof file);
            if (fx_file_open(folder.Media(), &file, const_cast<CHAR*>(kCurrentLog), FX_OPEN_FOR_READ) ==
                FX_SUCCESS) {
                ULONG got = 0;
                fx_file_read(&file, buffer, kAreaSize, &got);
                length = got;
                fx_file_close(&file);
            }
        } else {
            length = g_SystemManager.OpenFileToBuffer(kCurrentLog, buffer, kAreaSize);
        }
        // The numbers of the last lines: each "eid" with its quoted value.
        const char* text = reinterpret_cast<const char*>(buffer);
        // Only the last 200 bytes are searched, since the newest number is the one wanted.
        const unsigned long from = length > 200 ? length - 200 : 0;
        long candidate = -1;
        // Each complete match replaces the one before, so the last in the text counts. For an eid
        // with the quoted value 41, open and close land on the two quotes, the 2 bytes between are
        // copied and candidate becomes 42. A value cut off at the end of the text is passed over.
        for (unsigned long i = from; i + 3 <= length; ++i) {
            if (memcmp(text + i, "eid", 3) != 0)
                continue;
            unsigned long open = i + 3;
            while (open < length && open < i + 6 && text[open] != '"')
                ++open;
            if (open >= length || text[open] != '"')
                continue;
            unsigned long close = open + 1;
            while (close < length && close <= open + 15 && text[close] != '"')
                ++close;
            if (close >= length || close > open + 15 || text[close] != '"')
                continue;
            char number[20] = {};
            // The limit on close allows at most 14 characters, so the zeroed array of 20 stays
            // terminated for atol.
            memcpy(number, text + open + 1, close - open - 1);
            candidate = atol(number) + 1;
        }
        // Only ever raises the number. With no match candidate is still -1 and nothing changes.
        if (candidate > 0 && static_cast<unsigned long>(candidate) > m_nEventId)
            m_nEventId = static_cast<uint32_t>(candidate);
        PutBuffer1();
    }
    // Must come after the read, because the rename takes the name RuntimeLog.txt away. If there is
    // no current file, the failed rename makes QueueLog rebuild the queue, which is held only in
    // memory, from the card.
    QueueLog();
}

// Only looks: the entry stays queued until AdvanceQueue removes it. The caller holds the mutex and
// gives room for at least 21 characters, as RuntimeLog_65535.txt with its terminator needs.
int CZ9PlayerAppLayer::DequeueLog(char* name)
{
    if (m_nLogFileCount <= 0)
        return 0;
    if (m_nLogFileRead >= m_nLogFileCount)
        m_nLogFileRead = 0;
    sprintf(name, "%s_%d.txt", "RuntimeLog", int(m_LogFileQueue[m_nLogFileRead]));
    return 1;
}

// Leaves the entry in the queue for a later upload and moves on, from the last entry back to the
// first.
void CZ9PlayerAppLayer::SkipQueueEntry()
{
    ++m_nLogFileRead;
    if (m_nLogFileRead >= m_nLogFileCount)
        m_nLogFileRead = 0;
}

// Removes the entry being read by moving the later ones down, so the read index then stands on the
// following file. From 4, 5, 6 with index 1, one entry moves, leaving 4, 6 and the index on 6. If
// the last entry is removed, reading goes back to the first.
void CZ9PlayerAppLayer::AdvanceQueue()
{
    if (m_nLogFileCount <= 0)
        return;
    if (m_nLogFileRead >= m_nLogFileCount)
        m_nLogFileRead = 0;
    memmove(&m_LogFileQueue[m_nLogFileRead], &m_LogFileQueue[m_nLogFileRead + 1],
            sizeof m_LogFileQueue[0] * size_t(m_nLogFileCount - m_nLogFileRead - 1));
    --m_nLogFileCount;
    if (m_nLogFileCount == 0) {
        // An empty queue starts the numbering over at 0. Should a file with that number still be
        // on the card, the rename in QueueLog fails and the rebuild finds a free one.
        m_nLogFileRead = 0;
        m_nNextLogFile = 0;
    } else if (m_nLogFileRead >= m_nLogFileCount) {
        m_nLogFileRead = 0;
    }
}

// Puts the lines inside one RuntimeLog element in m_pRequest and returns the length of the whole
// body. The data must not lie in m_pRequest, which is cleared first.
unsigned long CZ9PlayerAppLayer::BuildUploadRunTimeLog(unsigned char* data, unsigned long length)
{
    memset(m_pRequest, 0, kAreaSize);
    char* out = reinterpret_cast<char*>(m_pRequest);
    unsigned long used = static_cast<unsigned long>(snprintf(out, kAreaSize, "<%s>\r\n", "RuntimeLog"));
    // The 20 bytes kept back hold the closing tag with its line end and terminator, 16 in all. The
    // opening line takes 14, so 299966 bytes are left for data; longer data loses its end.
    const unsigned long room = kAreaSize - used - 20;
    if (length > room)
        length = room;
    memcpy(out + used, data, length);
    used += length;
    used += static_cast<unsigned long>(snprintf(out + used, kAreaSize - used, "</%s>\r\n", "RuntimeLog"));
    return used;
}

// Closes off the current file, then sends the queued files one at a time and deletes those that
// were accepted. The mutex is held while a file is read and while the queue is changed, but not
// during a send. The result is 1 in every case, so it does not tell whether anything was sent.
int CZ9PlayerAppLayer::UploadRunTimeLog()
{
    // A card that takes no write cannot delete what was sent: the files
    // wait for a card that takes the delete, rather than go again at every
    // start.
    if (!CardTakesWrites()) {
        m_nRuntimeLogInterval = m_nLoggingInterval;
        return 1;
    }
    QueueLog();
    // Limits the passes to the files queued at the start; a skipped file stays queued and would
    // otherwise come round again without end.
    const int queued = m_nLogFileCount;
    int failures = 0;
    for (int pass = 0; pass < queued && m_nLogFileCount > 0; ++pass) {
        char name[40];
        if (!RuntimeLock(&m_RuntimeMutex, &m_bRuntimeMutexCreated, kLockWait))
            break;
        if (!DequeueLog(name)) {
            tx_mutex_put(&m_RuntimeMutex);
            break;
        }
        // Read after DequeueLog, which has brought the read index back into range.
        const uint16_t number = m_LogFileQueue[m_nLogFileRead];
        g_WebClientManager.m_nActivityTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
        memset(m_pReply, 0, kAreaSize);
        unsigned long length = 0;
        bool skip = false;
        if (g_SystemManager.IsCardReady()) {
            OrvantisScope folder;
            UINT attributes, year, month, day, hour, minute, second;
            ULONG size = 0;
            const UINT found = fx_directory_information_get(folder.Media(), name, &attributes, &size, &year, &month,
                                                            &day, &hour, &minute, &second);
            // A file that is too large is passed over but keeps its entry and its place on the
            // card. One of at most a byte loses its entry, though the file itself is not deleted.
            if (found == FX_SUCCESS && size > m_nMaxFileSize) {
                snprintf(m_szMessage, sizeof m_szMessage, "%s, size = %d", name, int(size));
                LogError(5, 0, m_szMessage, "DataServices", "Runtime Log to Large");
                SkipQueueEntry();
                skip = true;
            } else if (found == FX_SUCCESS && size <= 1) {
                snprintf(m_szMessage, sizeof m_szMessage, "%s, size = %d", name, int(size));
                LogError(5, 0, m_szMessage, "DataServices", "Runtime Log Empty!");
                AdvanceQueue();
                skip = true;
            } else if (found == FX_SUCCESS) {
                FX_FILE file;
                memset(&file, 0, sizeof file);
                if (fx_file_open(folder.Media(), &file, name, FX_OPEN_FOR_READ) == FX_SUCCESS) {
                    ULONG got = 0;
                    // The reply area serves as the file buffer here, so m_nMaxFileSize must not
                    // exceed its size.
                    fx_file_read(&file, m_pReply, m_nMaxFileSize, &got);
                    length = got;
                    fx_file_close(&file);
                }
            }
        }
        // Reached when the card is not ready, or the file is not found, does not open or yields no
        // bytes. Only the queue entry is dropped.
        if (!skip && length == 0) {
            LogError(5, 0, "Missing Log", "DataServices", name);
            AdvanceQueue();
            skip = true;
        }
        // Released before the send, which can take three attempts with their timeouts;
        // RuntimeLogToFile waits only 500 ticks for this mutex.
        tx_mutex_put(&m_RuntimeMutex);
        if (skip)
            continue;

        // Copies the lines into m_pRequest, which frees m_pReply to receive the answer.
        const unsigned long bodyLength = BuildUploadRunTimeLog(m_pReply, length);
        unsigned long replyLength = kAreaSize;
        const int sent = SendHttpRequest(ORVN_UPLOAD_RUNTIME_LOG, reinterpret_cast<char*>(m_pRequest), bodyLength,
                                         m_pReply, &replyLength, nullptr);
        if (!RuntimeLock(&m_RuntimeMutex, &m_bRuntimeMutexCreated, kLockWait))
            break;
        // The queue may have been rebuilt during the send: find the file's
        // entry again before it is dropped or passed.
        int index = m_nLogFileRead < m_nLogFileCount && m_LogFileQueue[m_nLogFileRead] == number ? m_nLogFileRead : -1;
        for (int i = 0; i < m_nLogFileCount && index < 0; ++i)
            if (m_LogFileQueue[i] == number)
                index = i;
        if (sent) {
            failures = 0;
            if (g_SystemManager.IsCardReady()) {
                OrvantisScope folder;
                fx_file_delete(folder.Media(), name);
                fx_media_flush(folder.Media());
                g_DirectoryFile.m_Cache.RemoveEntry(name);
            }
            if (index >= 0) {
                m_nLogFileRead = index;
                AdvanceQueue();
            }
            tx_mutex_put(&m_RuntimeMutex);
        } else {
            memset(m_szMessage, 0, sizeof m_szMessage);
            ++failures;
            // A failed security exchange would stop the other files as well, and five failures in
            // a row, since a success resets the count, end the run too. The entry is not skipped,
            // so this file stays queued for a later upload.
            if (m_bSessionFailed || failures >= 5) {
                tx_mutex_put(&m_RuntimeMutex);
                break;
            }
            if (index >= 0) {
                m_nLogFileRead = index;
                SkipQueueEntry();
            }
            tx_mutex_put(&m_RuntimeMutex);
        }
    }
    // The loop's early exits come here too, so the next upload is timed by the configured interval
    // whether or not this one succeeded.
    m_nRuntimeLogInterval = m_nLoggingInterval;
    return 1;
}

// Gives back one level of ownership of each log lock. ThreadX refuses a put from a thread that
// does not own the mutex, but the mutex must exist, hence the test of the created flag.
void CZ9PlayerAppLayer::ReleaseLogMutexes()
{
    if (m_bRuntimeMutexCreated)
        tx_mutex_put(&m_RuntimeMutex);
    m_ErrorLog.PutLock();
}
