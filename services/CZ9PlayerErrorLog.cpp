/*
 * Collects error reports, merges repeats into counted records, and carries these to a file on the
 * card and into an upload body. AddEntry puts a report in the queue with interrupts off;
 * FlushQueue later moves it into the table under the mutex, and ToFile and ToBuffer turn the table
 * into XML through FormatRecord. Reading goes the other way: ReadFile hands the text to the
 * parser, and startElement appends the records. ToBuffer notes what it carried and ForgetSent
 * takes out just that, which works because new records go to the end of the table.
 */
#include "services/CZ9PlayerErrorLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/ip_printf.h"
#include "fx_api.h"
#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "services/OrvantisScope.h"
#include "system/CClock.h"
#include "system/DateUtils.h"
#include "system/SystemFileStore.h"
#include "services/LazyMutex.h"
#include "services/LogXmlText.h"
#include "system/XmlText.h"
#include "system/buffs.h"

namespace
{

const char kFileName[] = "ErrorLog.xml";
const unsigned long kMinSpace = 5242880UL; // 5 MiB

// Cuts a long text, where TakeText drops it. A null source leaves the target's text as it was, so
// the caller clears the target first.
void CopyText(char* to, const char* from)
{
    if (from)
        strncpy(to, from, 109);
    // strncpy writes no terminator when the source has 109 characters or more.
    to[109] = '\0';
}

// A record's text: copied only when it fits whole.
void TakeText(char* to, const char* from)
{
    to[0] = '\0';
    if (from && strlen(from) < 110)
        strcpy(to, from);
}

bool WebTrace(uint8_t bit) { return (g_WebClientManager.m_nWebDebugMask & bit) != 0; }

// Local seconds now, the daylight-saving flag cleared.
uint32_t Now()
{
    struct tm t;
    g_Peripheral.m_Clock.GetLocalTime(&t, false);
    // startElement clears the flag too, so times from the clock and times from the file convert
    // alike.
    t.tm_isdst = 0;
    return static_cast<uint32_t>(r7_mktime(&t));
}

} // namespace

CZ9PlayerErrorLog::CZ9PlayerErrorLog()
    : CExpat(true), m_nRecords(0), m_Mutex(), m_Queue(), m_bMutexCreated(0), m_bFileUnread(false), m_nSent(0)
{
    memset(m_Records, 0, sizeof m_Records);
    memset(m_SentCounts, 0, sizeof m_SentCounts);
}

CZ9PlayerErrorLog::~CZ9PlayerErrorLog()
{
    if (m_bMutexCreated)
        tx_mutex_delete(&m_Mutex);
}

bool CZ9PlayerErrorLog::Lock()
{
    bool createFailed = false;
    const bool taken = TakeLazyMutex(&m_Mutex, &m_bMutexCreated, "ERROR LOG MUTEX", 1000, &createFailed);
    if (createFailed)
        mon_printf("Failed to create error log mutex.\n");
    return taken;
}

void CZ9PlayerErrorLog::PutLock()
{
    if (m_bMutexCreated)
        tx_mutex_put(&m_Mutex);
}

int CZ9PlayerErrorLog::AddEntry(int type, int code, const char* message, const char* source, const char* detail)
{
    // The entry is filled before interrupts go off, which keeps the text copying out of that
    // window.
    ErrorStruct entry;
    memset(&entry, 0, sizeof entry);
    entry.type = type;
    entry.code = code;
    CopyText(entry.message, message);
    CopyText(entry.source, source);
    CopyText(entry.detail, detail);
    // Reporters run in any thread: the queue is changed with interrupts off.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (m_Queue.ElemCount < kQueueLimit)
        m_Queue.Enqueue(entry);
    // Puts back the caller's own interrupt state, which may already have been disabled.
    tx_interrupt_control(posture);
    return 1;
}

const ErrorStruct* CZ9PlayerErrorLog::QueuedEntry(int index) const
{
    if (index < 0 || index >= m_Queue.ElemCount)
        return nullptr;
    // The ring wraps, so the index counts from the read position. The pointer leads into the live
    // queue and holds good only until that report is dequeued.
    return &m_Queue.Elements[(m_Queue.ReadIndex + index) % Queue<ErrorStruct>::SLOTS];
}

int CZ9PlayerErrorLog::InsertNew(int type, int code, const char* message, const char* source, const char* detail)
{
    // Takes the lock itself although FlushQueue's caller already holds it. The mutex nests for its
    // owner, so every way out after this point gives it back once.
    if (!Lock()) {
        mon_printf("Failed to get mutex\n");
        return 0;
    }
    if (m_nRecords >= kMaxRecords) {
        PutLock();
        return 0;
    }
    ErrorStruct& record = m_Records[m_nRecords];
    memset(&record, 0, sizeof record);
    record.type = type;
    record.code = code;
    TakeText(record.message, message);
    TakeText(record.source, source);
    TakeText(record.detail, detail);
    record.time = Now();
    record.count = 1;
    ++m_nRecords;
    PutLock();
    return 1;
}

void CZ9PlayerErrorLog::IncrementExisting(int index)
{
    if (!Lock()) {
        mon_printf("Failed to get mutex\n");
        return;
    }
    // The index is checked under the lock, where the record count cannot change beneath it.
    if (index >= 0 && index < m_nRecords) {
        m_Records[index].time = Now();
        ++m_Records[index].count;
    }
    PutLock();
}

void CZ9PlayerErrorLog::FlushQueue()
{
    if (WebTrace(0x20))
        ip_printf("Flush Error log to struct\n\r");
    // One report is taken per turn, with interrupts off just for the dequeue; the long search runs
    // with them on. Reports that arrive meanwhile are picked up by a later turn.
    for (;;) {
        UINT posture = tx_interrupt_control(TX_INT_DISABLE);
        if (m_Queue.ElemCount <= 0) {
            tx_interrupt_control(posture);
            break;
        }
        ErrorStruct entry = m_Queue.Dequeue();
        tx_interrupt_control(posture);
        // Cleaned before the comparison, because the table holds cleaned details: a raw "err:5"
        // would not match the stored "err*5", and each repeat would become a new record.
        RemoveInvalidCharacters(entry.detail, int(strlen(entry.detail)));
        int found = -1;
        // Code and source are not compared. Two reports that differ only in code, say 4 and 7,
        // become one record with count 2 that keeps the first one's code, 4.
        for (int i = 0; i < m_nRecords && found < 0; ++i) {
            const ErrorStruct& record = m_Records[i];
            if (record.type == entry.type && strcmp(record.detail, entry.detail) == 0 &&
                strcmp(record.message, entry.message) == 0)
                found = i;
        }
        if (found >= 0)
            IncrementExisting(found);
        else
            InsertNew(entry.type, entry.code, entry.message, entry.source, entry.detail);
    }
}

unsigned long CZ9PlayerErrorLog::FormatRecord(const ErrorStruct& record, char* out, unsigned long room)
{
    // The texts are written escaped: any message keeps the file readable.
    char message[sizeof record.message * 6];
    char source[sizeof record.source * 6];
    char detail[sizeof record.detail * 6];
    LogXmlEscape(record.message, message, sizeof message);
    LogXmlEscape(record.source, source, sizeof source);
    LogXmlEscape(record.detail, detail, sizeof detail);
    struct tm t;
    r7_localtime(static_cast<int32_t>(record.time), &t);
    const int length =
        snprintf(out, room, "<%s %s=\"%d\" %s=\"%d\" %s=\"%s\" %s=\"%s\" %s=\"%d/%d/%d %d:%02d:%02d\" %s=\"%s\" %s=\"%d\"/>\r\n",
                 "errlt", "elid", int(record.type), "el", int(record.code), "es", message, "cat", source, "dt",
                 t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, "det", detail, "ec",
                 int(record.count));
    // snprintf returns the length the whole line would have had, so a result of room or more means
    // it was cut. With 0 returned the caller does not advance, and its next write covers the
    // partial line.
    if (length < 0 || static_cast<unsigned long>(length) >= room)
        return 0;
    return static_cast<unsigned long>(length);
}

void CZ9PlayerErrorLog::ToFile()
{
    const unsigned long space = OrvantisCardSpace();
    if (space < kMinSpace) {
        if (WebTrace(0x02))
            ip_printf("Error Log to File Failed - low memory = %d\n\r", int(space));
        return;
    }
    if (!Lock()) {
        mon_printf("Failed to get mutex\n");
        return;
    }
    // Done before the card is checked, so the small queue empties into the table even when no file
    // can be written.
    FlushQueue();
    // A card that takes no write cannot hold the file: the table stays for
    // the upload.
    if (!r7_card_use(&g_FileSystem_SD.m_Media).takesWrites) {
        r7_card_say_unwritable("ORVANTIS\\ErrorLog.xml");
        PutLock();
        return;
    }
    // Nor is a file whose records the table lacks written over.
    if (!FileInTable() && m_bFileUnread) {
        PutLock();
        return;
    }
    // Buffer 1 is not waited for: an update download or a transfer may hold
    // it for as long as it runs, and this pass holds the log's lock.  The
    // table stays, and the next pass writes the file.
    unsigned char* buffer = GetBuffer1_NoWait();
    if (!buffer) {
        PutLock();
        return;
    }
    char* text = reinterpret_cast<char*>(buffer);
    unsigned long used = static_cast<unsigned long>(sprintf(text, "<%s>\r\n", "ErrorLog"));
    const unsigned long start = used;
    for (int i = 0; i < m_nRecords; ++i) {
        // The 64 bytes held back leave room for the closing line, which takes 13 and a terminator.
        used += FormatRecord(m_Records[i], text + used, BUFFER1_SIZE - used - 64);
        // Tested after the line is added, so the record that crosses the limit is still in the
        // file. The opening line is 12 bytes, so this happens once used passes 298,812. Later
        // records stay in the table but not in the file.
        if (used - start > kFileLimit) {
            ErrorStruct loss;
            memset(&loss, 0, sizeof loss);
            strcpy(loss.message, "Loss of Logs");
            strcpy(loss.source, "System Error");
            strcpy(loss.detail, "Potential loss of logs!!");
            loss.time = m_Records[i].time;
            loss.count = 1;
            used += FormatRecord(loss, text + used, BUFFER1_SIZE - used - 64);
            break;
        }
    }
    used += static_cast<unsigned long>(sprintf(text + used, "</%s>\r\n", "ErrorLog"));
    {
        // The file the card has no room for leaves the one before whole.
        OrvantisScope folder;
        if (r7_card_write_whole(folder.Media(), kFileName, text, used, true) != FX_SUCCESS)
            r7_card_say_unwritable("ORVANTIS\\ErrorLog.xml");
    }
    PutBuffer1();
    PutLock();
}

unsigned long CZ9PlayerErrorLog::ToBuffer(unsigned char* out)
{
    if (!Lock()) {
        mon_printf("Failed to get mutex\n");
        return 0;
    }
    char* text = reinterpret_cast<char*>(out);
    unsigned long used = static_cast<unsigned long>(sprintf(text, "<%s>\r\n", "ErrorLog"));
    int carried = 0;
    while (carried < m_nRecords && used + 500 < kAreaSize) {
        // At the last permitted start, 299,499, a line has 437 bytes of room; a longer one returns
        // 0.
        const unsigned long length = FormatRecord(m_Records[carried], text + used, kAreaSize - 64 - used);
        // Stops here instead of skipping the record: ForgetSent treats the first m_nSent records
        // as sent, so a gap would remove one that was not.
        if (length == 0)
            break;
        used += length;
        m_SentCounts[carried] = m_Records[carried].count;
        ++carried;
    }
    m_nSent = carried;
    used += static_cast<unsigned long>(sprintf(text + used, "</%s>\r\n", "ErrorLog"));
    PutLock();
    return used;
}

int CZ9PlayerErrorLog::ForgetSent()
{
    if (!Lock()) {
        mon_printf("Failed to get mutex\n");
        // Nothing was removed, so the answer is that records stay; the noted counts remain for
        // another call.
        return 1;
    }
    int kept = 0;
    for (int i = 0; i < m_nRecords; ++i) {
        // Survivors move down in place. kept is never above i, so no record is overwritten before
        // it is read.
        ErrorStruct record = m_Records[i];
        if (i < m_nSent) {
            // Occurrences merged while the body was on its way stay.
            record.count -= m_SentCounts[i];
            // Sent with count 3 and now at 5, a record stays with 2; still at 3, it comes to 0 and
            // leaves.
            if (record.count <= 0)
                continue;
        }
        m_Records[kept++] = record;
    }
    m_nRecords = kept;
    // A second call without a new ToBuffer then removes nothing.
    m_nSent = 0;
    PutLock();
    return kept > 0;
}

void CZ9PlayerErrorLog::Init()
{
    if (!Lock()) {
        mon_printf("Failed to get mutex\n");
        return;
    }
    OrvantisScope folder;
    // A card that takes no write could not delete the file once its records
    // were sent: it stays unread, for a card that takes the delete, rather
    // than go again at every start.
    m_bFileUnread = !r7_card_use(folder.Media()).takesWrites;
    // Start-up may wait for buffer 1, unlike the later try in FileInTable.
    if (!m_bFileUnread)
        ReadFile(folder.Media(), true);
    PutLock();
}

bool CZ9PlayerErrorLog::FileInTable()
{
    if (!m_bFileUnread)
        return true;
    if (g_SystemManager.IsCardReady() && r7_card_use(&g_FileSystem_SD.m_Media).takesWrites) {
        OrvantisScope folder;
        m_bFileUnread = !ReadFile(folder.Media(), false);
    }
    // False even after a successful read, because the answer concerns the time before the call;
    // the next call returns true.
    return false;
}

bool CZ9PlayerErrorLog::ReadFile(FX_MEDIA* media, bool wait)
{
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, const_cast<CHAR*>(kFileName), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return true;  // none (or none to be read)
    unsigned char* buffer = wait ? GetBuffer1() : GetBuffer1_NoWait();
    if (!buffer) {
        fx_file_close(&file);
        return false;
    }
    ULONG got = 0;
    fx_file_read(&file, buffer, kAreaSize, &got);
    fx_file_close(&file);
    // startElement appends records while the parse runs. If 12 were there and 5 were added before
    // an error, setting the count back from 17 to 12 drops those 5.
    const int32_t before = m_nRecords;
    int error = 0;
    if (!ParseText(reinterpret_cast<const char*>(buffer), got, &error)) {
        mon_printf("Error Log XML Error - %d\n", error);
        m_nRecords = before;  // none of the file's records
        fx_file_delete(media, const_cast<CHAR*>(kFileName));
        // Writes the deletion out to the card instead of leaving it in the media's cache.
        fx_media_flush(media);
    }
    PutBuffer1();
    return true;
}

int CZ9PlayerErrorLog::ParseText(const char* text, unsigned long length, int* error)
{
    XML_Reset();
    // The last argument marks the text as the whole document, so one that ends early is an error.
    if (XML_Parse(m_Parser, text, static_cast<int>(length), 1) == XML_STATUS_ERROR) {
        if (error)
            *error = static_cast<int>(XML_GetErrorCode(m_Parser));
        return 0;
    }
    return 1;
}

void CZ9PlayerErrorLog::startElement(const char* name, const char** attributes)
{
    // Compares just the first five characters; the enclosing ErrorLog element is passed over here.
    // An attribute that is absent leaves its field zero or empty.
    if (!name || strncmp(name, "errlt", 5) != 0)
        return;
    int type = 0;
    int code = 0;
    int count = 0;
    uint32_t time = 0;
    char message[110] = {};
    char source[110] = {};
    char detail[110] = {};
    // Names and values alternate in the array, which ends with a null.
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        const char* key = attributes[i];
        // Texts come back as the reader hands them (UTF-8): to their bytes.
        char value[400];
        xml_bytes_from_utf8(attributes[i + 1], value, sizeof value);
        if (strcmp(key, "elid") == 0) {
            type = atoi(value);
        } else if (strcmp(key, "el") == 0) {
            code = atoi(value);
        } else if (strcmp(key, "es") == 0) {
            TakeText(message, value);
        } else if (strcmp(key, "cat") == 0) {
            TakeText(source, value);
        } else if (strcmp(key, "det") == 0) {
            TakeText(detail, value);
        } else if (strcmp(key, "dt") == 0) {
            struct tm t;
            memset(&t, 0, sizeof t);
            ParseTimeString(&t, value);
            // Undoes FormatRecord's offsets: year 2025 becomes 125, and month 1 becomes 0.
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            t.tm_isdst = 0;
            time = static_cast<uint32_t>(r7_mktime(&t));
        } else if (strcmp(key, "ec") == 0) {
            count = atoi(value);
        }
    }
    RemoveInvalidCharacters(detail, int(strlen(detail)));
    // InsertNew sets the time to now and the count to 1, so the file's values are put in
    // afterwards. The last record is the new one only while the caller holds the lock.
    if (InsertNew(type, code, message, source, detail)) {
        m_Records[m_nRecords - 1].time = time;
        m_Records[m_nRecords - 1].count = count;
    }
}

void CZ9PlayerErrorLog::RemoveInvalidCharacters(char* text, int length)
{
    if (!text)
        return;
    // A longer length requires a buffer of at least 110 bytes, as the terminator goes into its
    // last place.
    if (length > 110) {
        text[109] = '\0';
        length = 110;
    }
    for (int i = 0; i < length && text[i]; ++i)
        if (!IsCharValid(text[i]))
            text[i] = '*';
}

// Bytes above 127 fit none of the ranges, whether char is signed or not, so accented letters count
// as invalid.
bool CZ9PlayerErrorLog::IsCharValid(char c)
{
    if (c == ' ' || (c >= 9 && c <= 13))
        return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return c == '/' || c == '-' || c == '_' || c == '.';
}
