// Writers of the event log "LOG.XML" (file type 3).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/CFileSystem_SD.h"
#include "system/CLogEntryReader.h"
#include "system/CLogManager.h"
#include "system/CLogParse.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/LogFileText.h"
#include "system/LogJoinSearch.h"
#include "system/LogRefusedLines.h"
#include "system/XmlBuffers.h"
#include "common/cpu/mon_calls.h"

namespace {
const char kStartTag[] = "<LOG>\r\n";
const char kEndTag[] = "</LOG>\r\n";  // 8 bytes
const unsigned kEndTagLength = 8;
// One entry line: the escaped text can grow to six times its length.
const unsigned kLineSize = LOG_TEXT_MAX * 6 + 80;

int EntryLine(char* out, const CLogEntry* entry)
{
    return r7_log_entry_line(out, kLineSize, entry->m_nTime, entry->m_nType, entry->m_szText);
}

int CreatedLine(char* out, const CLogEntry* entry, unsigned code)
{
    return r7_log_entry_line(out, kLineSize, entry->m_nTime, code, "LOG.XML");
}

// Writes the file anew from its pieces, in order: on the card whole or not
// at all; the old log stays until the new one (a cut-back, the smaller) can
// take its place.
UINT CardWriteWhole(const char* name, const R7CardPiece* pieces, int count)
{
    return r7_card_write_pieces(&g_FileSystem_SD.m_Media, name, pieces, count, true);
}

// Offset just after the last byte of a flash file that is not erased.
unsigned long FlashUsed(const struct tfshdr* header)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + header->hdrsize;
    unsigned long n = header->filsize;
    while (n > 0 && data[n - 1] == 0xFF)
        --n;
    return n;
}

// Appends text at the end of the written part of a flash file; the monitor's result.
int FlashAppend(const char* name, const char* text, unsigned long length)
{
    struct tfshdr* header = mon_tfsstat(name);
    if (!header)
        return TFSERR_NOFILE;
    return mon_tfsipmod(name, reinterpret_cast<const unsigned char*>(text), static_cast<int>(FlashUsed(header)),
                        static_cast<int>(length));
}

int FlashCreate(const char* name, unsigned int size)
{
    return mon_tfsadd(name, nullptr, "i", nullptr, static_cast<int>(size));
}

// Room for what stands before a log's first entry (a declaration, the start
// tag line), at the start of the buffer of a cut-back.
const unsigned long kHeadRoom = 512;
// Room for the old entries a cut-back keeps, in buffer 1 after the head.
const unsigned long kBuffer1Room = XML_BUFFER1_SIZE - kHeadRoom - kLineSize - kEndTagLength;

// Where the part of a log of `size` bytes that a cut-back keeps begins
// (its first entry at or after it): the newest third, or the newest `room`
// bytes where the third is larger.
unsigned long long CutBackFrom(unsigned long long size, unsigned long room)
{
    const unsigned long long from = size - size / 3;
    return size - from > room ? size - room : from;
}

// Rewrites a full card log (open for reading in *file, size bytes; closed
// here): what stands before its first entry, the newest third of its
// entries from an entry's start, the line given (none when length 0) and
// the end tag line.  `buffer` holds kHeadRoom bytes and `room` more.  A
// third larger than the room keeps the newest part that fits, so that the
// file still ends with whole entries; without a buffer no old entry is kept.
int CutBack(FX_FILE* file, const char* name, unsigned long size, unsigned char* buffer, unsigned long room,
            const char* line, unsigned lineLength)
{
    const unsigned long tagsLength = strlen(kStartTag) + kEndTagLength;
    const char* head = kStartTag;
    size_t headLength = strlen(kStartTag);
    const unsigned char* kept = nullptr;
    size_t keptLength = 0;
    ULONG got = 0;
    if (buffer && size >= tagsLength && fx_file_seek(file, 0) == FX_SUCCESS &&
        fx_file_read(file, buffer, kHeadRoom, &got) == FX_SUCCESS) {
        if (const size_t n = r7_log_head_length(reinterpret_cast<const char*>(buffer), got)) {
            head = reinterpret_cast<const char*>(buffer);
            headLength = n;
        }
        const unsigned long keepFrom = static_cast<unsigned long>(CutBackFrom(size, room));
        unsigned char* part = buffer + kHeadRoom;
        got = 0;
        if (fx_file_seek(file, keepFrom) == FX_SUCCESS && fx_file_read(file, part, room, &got) == FX_SUCCESS) {
            const char* text = reinterpret_cast<const char*>(part);
            const size_t first = r7_log_entry_start(text, got, 0);
            const size_t last = r7_log_end_tag(text, got);
            if (first < last) {
                kept = part + first;
                keptLength = last - first;
            }
        }
    }
    fx_file_close(file);
    const R7CardPiece pieces[] = {{head, static_cast<ULONG>(headLength)},
                                  {kept, static_cast<ULONG>(keptLength)},
                                  {line, static_cast<ULONG>(lineLength)},
                                  {kEndTag, kEndTagLength}};
    return CardWriteWhole(name, pieces, 4) == FX_SUCCESS;
}
} // namespace

int r7_card_log_cut_back(const char* name, unsigned int maxSize)
{
    unsigned char* buffer = GetBuffer1_NoWait();
    if (!buffer)
        return 0;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    int result = 0;
    if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) == FX_SUCCESS) {
        const unsigned long size = file.fx_file_current_file_size;
        if (size >= maxSize && size >= strlen(kStartTag) + kEndTagLength)
            result = CutBack(&file, name, size, buffer, kBuffer1Room, nullptr, 0);
        else
            fx_file_close(&file);
    }
    PutBuffer1();
    return result;
}

namespace {

// The start's work on the card log (its repair, the join of an earlier
// firmware's copy) reads the files through windows of buffer 1 and writes
// through another: however large the files, it holds no more of them than
// these, and of the heap only an entry line or two.
const unsigned long kWindow = 256 * 1024;
// An entry longer than this is no entry of a log (this writer's are some
// hundred bytes; a text is cut at 110 characters).
const size_t kLongestEntry = 16 * 1024;
static_assert(4 * kWindow <= XML_BUFFER1_SIZE, "the windows lie in buffer 1");

// A card file read in pieces.
struct CardSource {
    FX_FILE file;
    unsigned long at;    // the file's read position
    unsigned long size;
    bool open;
};

long ReadCard(void* source, unsigned long offset, char* out, unsigned long size)
{
    CardSource* card = static_cast<CardSource*>(source);
    if (offset != card->at) {
        if (fx_file_seek(&card->file, offset) != FX_SUCCESS)
            return -1;
        card->at = offset;
    }
    ULONG got = 0;
    if (fx_file_read(&card->file, out, size, &got) != FX_SUCCESS || got == 0)
        return -1;
    card->at += got;
    // A log of many megabytes takes a while on a real card.
    mon_watchdog();
    return static_cast<long>(got);
}

bool OpenCard(CardSource* card, const char* name)
{
    memset(card, 0, sizeof *card);
    if (fx_file_open(&g_FileSystem_SD.m_Media, &card->file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    card->size = card->file.fx_file_current_file_size;
    card->open = true;
    return true;
}

void CloseCard(CardSource* card)
{
    if (card->open)
        fx_file_close(&card->file);
    card->open = false;
}

// A log's entries read from the card through a window of buffer 1.
class CardEntries {
public:
    CardEntries(unsigned char* window, const char* name, unsigned long from = 0)
        : m_bOpen(OpenCard(&m_Card, name)),
          m_Reader(reinterpret_cast<char*>(window), kWindow, kLongestEntry, ReadCard, &m_Card,
                   m_bOpen ? m_Card.size : 0, from)
    {
    }
    ~CardEntries() { CloseCard(&m_Card); }
    bool Next(std::string* line, unsigned long* offset = nullptr) { return m_Reader.Next(line, offset); }
    // True when the file opened and every read of it succeeded.
    bool Good() const { return m_bOpen && !m_Reader.Failed(); }

private:
    CardEntries(const CardEntries&);
    CardEntries& operator=(const CardEntries&);
    CardSource m_Card;
    bool m_bOpen;
    CLogEntryReader m_Reader;
};

// A log written anew: its start tag line, entry lines and end tag line.
// Without a file it only counts the bytes (the size the log would have);
// with one, the lines that begin before `keepFrom` (what a cut-back of that
// size would drop) are left out.
class LogWriter {
public:
    LogWriter(unsigned char* buffer, unsigned long keepFrom)
        : m_pBuffer(reinterpret_cast<char*>(buffer)), m_nHeld(0), m_nSize(0), m_nKeepFrom(keepFrom),
          m_nStatus(FX_SUCCESS), m_bOpen(false)
    {
        memset(&m_File, 0, sizeof m_File);
    }
    UINT Create(const char* name)
    {
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        m_nStatus = fx_file_create(media, const_cast<CHAR*>(name));
        if (m_nStatus == FX_SUCCESS)
            m_nStatus = fx_file_open(media, &m_File, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE);
        m_bOpen = m_nStatus == FX_SUCCESS;
        Start();
        return m_nStatus;
    }
    void Start() { Put(kStartTag, strlen(kStartTag)); }
    void Entry(const std::string& line)
    {
        if (m_nSize >= m_nKeepFrom || !m_pBuffer)
            Put(line.data(), line.size());
        else
            m_nSize += line.size();
    }
    // The end tag line written, the file closed: FX_SUCCESS when every
    // byte went in.
    UINT Finish()
    {
        Put(kEndTag, kEndTagLength);
        Spill();
        if (m_bOpen) {
            const UINT closed = fx_file_close(&m_File);
            if (m_nStatus == FX_SUCCESS)
                m_nStatus = closed;
            m_bOpen = false;
        }
        return m_nStatus;
    }
    unsigned long long Size() const { return m_nSize; }

private:
    void Put(const char* text, size_t length)
    {
        m_nSize += length;
        if (!m_bOpen)
            return;
        while (length > 0 && m_nStatus == FX_SUCCESS) {
            const size_t n = length < kWindow - m_nHeld ? length : kWindow - m_nHeld;
            memcpy(m_pBuffer + m_nHeld, text, n);
            m_nHeld += n;
            text += n;
            length -= n;
            if (m_nHeld == kWindow)
                Spill();
        }
    }
    void Spill()
    {
        if (m_bOpen && m_nHeld && m_nStatus == FX_SUCCESS)
            m_nStatus = fx_file_write(&m_File, m_pBuffer, m_nHeld);
        m_nHeld = 0;
    }

    char* m_pBuffer;
    size_t m_nHeld;
    unsigned long long m_nSize;
    unsigned long long m_nKeepFrom;
    UINT m_nStatus;
    bool m_bOpen;
    FX_FILE m_File;
};

// Where a log of `size` bytes written anew begins to keep entries: a log
// at or above its maximum keeps what the cut-back would keep of it.
unsigned long long KeepFrom(unsigned long long size, unsigned int maxSize)
{
    return size < maxSize ? 0 : CutBackFrom(size, kBuffer1Room);
}

// The log written anew as `working` by `emit` (called once to measure the
// log, once to write it); the working file is removed again when it is not
// whole.  FX_SUCCESS, or the file system's status.
template <typename Emit>
UINT WriteLog(const char* working, unsigned char* buffer, unsigned int maxSize, Emit emit)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    LogWriter measure(nullptr, 0);
    measure.Start();
    if (!emit(measure))
        return FX_IO_ERROR;
    measure.Finish();
    LogWriter writer(buffer, KeepFrom(measure.Size(), maxSize));
    r7_card_remove_own(media, working);  // one a power cut left behind
    UINT status = writer.Create(working);
    if (status == FX_SUCCESS && !emit(writer))
        status = FX_IO_ERROR;
    const UINT finished = writer.Finish();
    if (status == FX_SUCCESS)
        status = finished;
    // Whole on the card before anything it replaces goes.
    if (status == FX_SUCCESS)
        status = fx_media_flush(media);
    if (status != FX_SUCCESS) {
        r7_card_remove_own(media, working);
        fx_media_flush(media);
    }
    return status;
}

// The name the working file of a log written anew, or of a join, has.
std::string Working(const char* name, const char* word)
{
    return std::string(name) + word;
}

// The whole working file takes the log's place.
void TakeThePlace(const char* working, const char* name)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    const UINT gone = r7_card_remove_own(media, name);
    if (gone == FX_SUCCESS || gone == FX_NOT_FOUND)
        fx_file_rename(media, const_cast<CHAR*>(working), const_cast<CHAR*>(name));
    fx_media_flush(media);
}

// The log written anew with its whole entries and `line` (if any) after
// them; the new log is whole on the card before the old one goes.  1 when
// done.
int WriteAnewWith(const char* name, unsigned char* buffer, unsigned int maxSize, const char* line, size_t length)
{
    const std::string working = Working(name, "..NEW");
    const UINT status = WriteLog(working.c_str(), buffer + kWindow, maxSize, [&](LogWriter& out) {
        CardEntries entries(buffer, name);
        std::string entry;
        while (entries.Next(&entry))
            out.Entry(entry);
        if (line)
            out.Entry(std::string(line, length));
        return entries.Good();
    });
    if (status != FX_SUCCESS)
        return 0;
    TakeThePlace(working.c_str(), name);
    return 1;
}

bool IsFile(const char* name)
{
    UINT attributes = 0, year, month, day, hour, minute, second;
    ULONG size = 0;
    return fx_directory_information_get(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name), &attributes, &size, &year,
                                        &month, &day, &hour, &minute, &second) == FX_SUCCESS &&
           !(attributes & (FX_DIRECTORY | FX_VOLUME));
}

// Whether the card log parses, judged through a window of buffer 1: 1 it
// does, 0 it does not, -1 it cannot be told (unreadable, or a token larger
// than the XML reader's memory).
int CardLogParses(const char* name, unsigned char* window)
{
    CardSource card;
    if (!OpenCard(&card, name))
        return -1;
    CLogParse parse;
    char tail[LOG_TAIL_BYTES];
    size_t tailLength = 0;
    bool read = true;
    for (unsigned long at = 0; at < card.size && read;) {
        const unsigned long want = card.size - at < kWindow ? card.size - at : kWindow;
        const long got = ReadCard(&card, at, reinterpret_cast<char*>(window), want);
        read = got > 0;
        if (!read)
            break;
        const size_t n = static_cast<size_t>(got);
        // The last bytes kept for the end tag.
        if (n >= LOG_TAIL_BYTES) {
            memcpy(tail, window + n - LOG_TAIL_BYTES, LOG_TAIL_BYTES);
            tailLength = LOG_TAIL_BYTES;
        } else {
            const size_t keep = tailLength + n > LOG_TAIL_BYTES ? LOG_TAIL_BYTES - n : tailLength;
            memmove(tail, tail + tailLength - keep, keep);
            memcpy(tail + keep, window, n);
            tailLength = keep + n;
        }
        at += n;
        if (!parse.Feed(reinterpret_cast<const char*>(window), n))
            break;
    }
    CloseCard(&card);
    return read ? parse.End(tail, tailLength) : -1;
}

} // namespace

int r7_card_log_repair(const char* name, unsigned char* buffer, unsigned int maxSize)
{
    // A log that parses stays as it is, whatever its writer's form; one
    // that cannot be judged too.
    if (CardLogParses(name, buffer) != 0)
        return 0;
    // Otherwise every whole entry it holds is kept (a power cut's unfinished
    // line, bytes an older copy left in the file's last sectors, or anything
    // else that is no entry is skipped), written anew in the writer's form;
    // a log at or above its maximum keeps what a cut-back would.  The new
    // log is whole on the card before the old one goes: where there is no
    // room for both, the old one stays.
    return WriteAnewWith(name, buffer, maxSize, nullptr, 0);
}

namespace {

// The two files of a join read for its search, each pass through the first
// window of buffer 1.
class JoinFiles : public CLogJoinFiles {
public:
    JoinFiles(unsigned char* window, const char* log, const char* copy)
        : m_pWindow(window), m_pLog(log), m_pCopy(copy)
    {
    }
    void Begin(bool copy) override
    {
        m_Pass.reset();
        m_Pass.reset(new CardEntries(m_pWindow, copy ? m_pCopy : m_pLog));
    }
    bool Next(std::string* line) override { return m_Pass->Next(line); }
    bool Good() const override { return m_Pass->Good(); }

private:
    unsigned char* m_pWindow;
    const char* m_pLog;
    const char* m_pCopy;
    std::unique_ptr<CardEntries> m_Pass;
};

// Where the copy meets the log.  The search keeps a hash of each of the
// copy's entries in buffer 1 after its window: a copy of more entries than
// that holds is not joined (both kept, said so), so that the start's reads
// stay a few times the files' sizes whatever they hold.  Both files are
// closed again on return.
LogSearchResult FindMeeting(const char* name, const char* earlier, unsigned char* buffer, LogMeeting* meeting)
{
    JoinFiles files(buffer, name, earlier);
    return r7_log_find_meeting(&files, buffer + kWindow, XML_BUFFER1_SIZE - kWindow, meeting);
}

} // namespace

namespace {

// The joined log's entries in time order: every one of the log's, and each
// of the copy's before the first of the log's that is later than it (after
// those of its own second).  For lines the card refused, which may join
// another card's log: none of them is in it.
bool EmitByTime(LogWriter& out, CardEntries& log, CardEntries& copy)
{
    std::string line, other;
    bool inLog = log.Next(&line), inCopy = copy.Next(&other);
    while (inLog || inCopy) {
        if (inCopy && (!inLog || r7_log_entry_time(other) < r7_log_entry_time(line))) {
            out.Entry(other);
            inCopy = copy.Next(&other);
        } else {
            out.Entry(line);
            inLog = log.Next(&line);
        }
    }
    return log.Good() && copy.Good();
}

// The copy `earlier` joined with the log; `byTime`: where the two share no
// entry, the copy's entries each in its place among the log's by its time
// (else the copy's whole run before or after the log's).
int TakeCopy(const char* name, const char* earlier, unsigned char* buffer, unsigned int maxSize, bool byTime)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // A log written anew whose rename a refusal stopped: it is the log.
    r7_card_finish_kept(media, name);
    // A join a power cut or a refusal stopped.  The joined log is whole on
    // the card before the log goes, and the log goes before the copy: so
    // beside the log and the copy it may be partial (written again); without
    // the log it is whole; beside a log but no copy, that log was begun
    // after it (lines logged while its rename was refused; or a cut in the
    // rename left both names on one chain): it is then the log's earlier
    // copy, joined as one.
    const std::string joined = Working(name, "..JOIN");
    if (IsFile(joined.c_str())) {
        const bool log = r7_card_entry_size(media, name, nullptr);
        if (!log) {
            r7_card_remove_own(media, earlier);
            fx_media_flush(media);
            TakeThePlace(joined.c_str(), name);
            return 1;
        }
        const UINT done = IsFile(earlier) ? r7_card_remove_own(media, joined.c_str())
                                          : fx_file_rename(media, const_cast<CHAR*>(joined.c_str()),
                                                           const_cast<CHAR*>(earlier));
        fx_media_flush(media);
        if (done != FX_SUCCESS) {
            mon_printf("SD card: %s not joined with %s, both kept\r\n", earlier + 1, name + 1);
            return 0;
        }
    }
    if (!r7_card_entry_size(media, name, nullptr) || !IsFile(earlier))
        return 0;
    // From here a join that cannot be done leaves both files as they were,
    // and says so; it is tried again at the next start.
    LogMeeting meeting;
    if (FindMeeting(name, earlier, buffer, &meeting) != LOG_SEARCH_FOUND) {
        mon_printf("SD card: %s not joined with %s, both kept\r\n", earlier + 1, name + 1);
        return 0;
    }
    // The copy has no entry, or the log holds every one of them: only the
    // copy goes.
    if (meeting.empty || meeting.all) {
        r7_card_remove_own(media, earlier);
        fx_media_flush(media);
        return meeting.all ? 1 : 0;
    }
    const UINT status = WriteLog(joined.c_str(), buffer + 2 * kWindow, maxSize, [&](LogWriter& out) {
        CardEntries log(buffer, name);
        CardEntries copy(buffer + kWindow, earlier);
        if (byTime && meeting.shared == 0)
            return EmitByTime(out, log, copy);
        std::string line;
        auto pass = [&](CardEntries& from, unsigned long count, bool write) {
            for (unsigned long i = 0; i < count && from.Next(&line); ++i)
                if (write)
                    out.Entry(line);
        };
        pass(log, meeting.log, true);
        pass(copy, meeting.copy, true);
        // The run, in both: where its lines differ (hashes that met), no
        // join.
        std::string other;
        for (unsigned long i = 0; i < meeting.shared; ++i) {
            if (!log.Next(&line) || !copy.Next(&other) || line != other)
                return false;
            out.Entry(line);
        }
        pass(copy, LOG_MEETING_ALL, true);
        pass(log, LOG_MEETING_ALL, true);
        return log.Good() && copy.Good();
    });
    // The log goes before the copy (see above); a log that cannot go keeps
    // both as they were.
    const UINT gone = status == FX_SUCCESS ? r7_card_remove_own(media, name) : status;
    if (gone != FX_SUCCESS && gone != FX_NOT_FOUND) {
        r7_card_remove_own(media, joined.c_str());
        fx_media_flush(media);
        mon_printf("SD card: %s not joined with %s, both kept\r\n", earlier + 1, name + 1);
        return 0;
    }
    fx_media_flush(media);
    r7_card_remove_own(media, earlier);
    fx_media_flush(media);
    TakeThePlace(joined.c_str(), name);
    return 1;
}

} // namespace

int r7_card_log_take_earlier(const char* name, const char* earlier, unsigned char* buffer,
                             unsigned int maxSize)
{
    return TakeCopy(name, earlier, buffer, maxSize, false);
}

int r7_card_log_take_refused(const char* name, const char* refused, unsigned char* buffer,
                             unsigned int maxSize)
{
    return TakeCopy(name, refused, buffer, maxSize, true);
}

// Buffer 1 holds the newest part of a log that is cut back; a line never
// waits for it.  When another thread holds it, or this thread for a
// transfer, the entry is still written, added after the last one even to a
// full log, which is cut back later (the log manager's work for the end of
// the hold, or the next entry written with the buffer).
int CR7XMLParser::WriteFileXLogEntry(char* name, unsigned int maxSize)
{
    const CLogEntry* entry = reinterpret_cast<const CLogEntry*>(GetEntry(0));
    if (!entry)
        return 0;
    char line[kLineSize];
    int lineLength = EntryLine(line, entry);
    if (lineLength < 0)
        return 0;
    unsigned char* buffer = GetBuffer1_NoWait();
    const unsigned long tagsLength = strlen(kStartTag) + kEndTagLength;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    int result = 0;
    UINT status = fx_file_open(media, &file, name, FX_OPEN_FOR_READ);
    // A whole log that a refused rename kept under its working name is the
    // log: it takes the name before a line is added.
    if (status == FX_NOT_FOUND && r7_card_finish_kept(media, name))
        status = fx_file_open(media, &file, name, FX_OPEN_FOR_READ);
    if (status == FX_NOT_FOUND) {
        char created[kLineSize];
        int createdLength = CreatedLine(created, entry, 7);
        const R7CardPiece pieces[] = {{kStartTag, static_cast<ULONG>(strlen(kStartTag))},
                                      {created, static_cast<ULONG>(createdLength)},
                                      {line, static_cast<ULONG>(lineLength)},
                                      {kEndTag, kEndTagLength}};
        result = CardWriteWhole(name, pieces, 4) == FX_SUCCESS;
    } else if (status == FX_SUCCESS) {
        const unsigned long size = file.fx_file_current_file_size;
        // While buffer 1 is away (a transfer may hold it for minutes) lines
        // go past the size, up to twice it: there the newest third is kept
        // through a block of the heap instead (at most the log's size), so
        // that the log stays bounded for as long as a hold lasts.  Only
        // where the heap has no such block does it grow on, to be cut back
        // as the hold ends.
        unsigned char* block = nullptr;
        const unsigned long third = (size / 3 < maxSize ? size / 3 : maxSize) + 1;
        if (!buffer && size >= 2UL * maxSize && size >= tagsLength)
            block = static_cast<unsigned char*>(malloc(kHeadRoom + third));
        if (block) {
            result = CutBack(&file, name, size, block, third, line, unsigned(lineLength));
            free(block);
            return result;
        }
        if (size >= tagsLength && (size < maxSize || !buffer)) {
            fx_file_close(&file);
            memset(&file, 0, sizeof file);
            const UINT opened = fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE);
            if (opened == FX_FILE_CORRUPT && buffer && !r7_card_use(media).sound && r7_card_use(media).takesNewData) {
                // Refused for writing in place (a card that needs a check,
                // and a chain past the log's size or shared with another
                // file): written anew with the line, the next lines go in
                // place again.  (On a card where no file is written in
                // place, each line would leave a copy's clusters in use
                // until the card is checked: the lines are not kept.)
                result = WriteAnewWith(name, buffer, maxSize, line, size_t(lineLength));
            } else if (opened == FX_SUCCESS) {
                // The line goes where the end tag stands (a log of another
                // writer's form may end it otherwise); without one, after
                // the last byte, losing nothing.  Blanks fill what the old
                // end leaves beyond the new one.
                char tail[kLineSize + kEndTagLength + LOG_TAIL_BYTES];
                const unsigned long tailFrom = size > LOG_TAIL_BYTES ? size - LOG_TAIL_BYTES : 0;
                ULONG got = 0;
                unsigned long at = size;
                if (fx_file_seek(&file, tailFrom) == FX_SUCCESS &&
                    fx_file_read(&file, tail, size - tailFrom, &got) == FX_SUCCESS)
                    at = tailFrom + r7_log_end_tag(tail, got);
                if (at > size)
                    at = size;
                memcpy(tail, line, size_t(lineLength));
                memcpy(tail + lineLength, kEndTag, kEndTagLength);
                unsigned long length = unsigned(lineLength) + kEndTagLength;
                if (size - at > length) {
                    memset(tail + length, ' ', size - at - length);
                    length = size - at;
                }
                if (fx_file_seek(&file, at) == FX_SUCCESS)
                    result = fx_file_write(&file, tail, length) == FX_SUCCESS;
                fx_file_close(&file);
                // On the card before the call returns: a restart that
                // follows the line (the flash check's) keeps it.
                fx_media_flush(media);
            }
        } else {
            // Full (or too short to hold its tags): keep the newest third
            // from a line boundary, then the new entry.
            result = CutBack(&file, name, size, buffer, kBuffer1Room, line, unsigned(lineLength));
            if (buffer)
                PutBuffer1();
            return result;
        }
    }
    if (status == FX_SUCCESS && file.fx_file_id == FX_FILE_ID)
        fx_file_close(&file);
    if (buffer)
        PutBuffer1();
    return result;
}

int CR7XMLParser::WriteLogEntry(char* name, unsigned int maxSize)
{
    if (g_SystemManager.IsCardReady())
        return WriteFileXLogEntry(name, maxSize);
    return WriteFlashLogEntry(name, maxSize);
}

int CR7XMLParser::WriteFlashLogEntry(char* name, unsigned int maxSize)
{
    const CLogEntry* entry = reinterpret_cast<const CLogEntry*>(GetEntry(0));
    if (!entry)
        return 0;
    char line[kLineSize];
    int lineLength = EntryLine(line, entry);
    if (lineLength < 0)
        return 0;
    struct tfshdr* header = mon_tfsstat(name);
    if (!header || header->filsize != maxSize) {
        if (FlashCreate(name, maxSize) != TFS_OKAY)
            return 0;
        char created[kLineSize];
        int createdLength = CreatedLine(created, entry, 7);
        FlashAppend(name, kStartTag, strlen(kStartTag));
        FlashAppend(name, created, unsigned(createdLength));
    }
    int status = FlashAppend(name, line, unsigned(lineLength));
    if (status == TFS_OKAY)
        return 1;
    if (status != TFSERR_WRITEMAX)
        return 0;  // any other failure: keep the log as it is, drop the entry

    // No room: keep the newest third from an entry boundary.
    header = mon_tfsstat(name);
    if (!header)
        return 0;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + header->hdrsize;
    const unsigned long used = FlashUsed(header);
    unsigned long from = (static_cast<unsigned long>(maxSize) / 3) * 2;
    unsigned long start = from + 1000;
    for (unsigned long i = from; i < from + 1000 && i < used; ++i) {
        if (data[i] == '<') {
            start = i;
            break;
        }
    }
    unsigned long keepLength = start < used ? used - start : 0;
    char* kept = static_cast<char*>(malloc(keepLength ? keepLength : 1));
    if (!kept)
        return 0;
    memcpy(kept, data + (start < used ? start : used), keepLength);
    // Lines a card refused whose begin mark the cut drops keep it before
    // them, so that a later start still joins them with the card's log.
    char mark[kLineSize];
    size_t markLength = 0;
    for (const auto& run : r7_log_refused_runs(reinterpret_cast<const char*>(data), used)) {
        if (run.first < start && start < run.second) {
            markLength = r7_log_line_length(reinterpret_cast<const char*>(data), used, run.first);
            if (markLength > sizeof mark)
                markLength = 0;
            memcpy(mark, data + run.first, markLength);
        }
    }
    int result = 0;
    if (FlashCreate(name, maxSize) == TFS_OKAY) {
        char cut[kLineSize];
        int cutLength = CreatedLine(cut, entry, 8);
        FlashAppend(name, kStartTag, strlen(kStartTag));
        if (markLength)
            FlashAppend(name, mark, markLength);
        if (keepLength)
            FlashAppend(name, kept, keepLength);
        FlashAppend(name, cut, unsigned(cutLength));
        result = FlashAppend(name, line, unsigned(lineLength)) == TFS_OKAY;
    }
    free(kept);
    return result;
}
