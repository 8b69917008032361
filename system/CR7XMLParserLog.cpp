// Writers of the event log "LOG.XML" (file type 3).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/LogFileText.h"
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
        unsigned long keepFrom = size - size / 3;
        if (size - keepFrom > room)
            keepFrom = size - room;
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

// Reads the card file `name` into *text: all of it, or the newest `limit`
// bytes of a larger one; false when it cannot be read.
bool ReadCardFile(const char* name, std::string* text, unsigned long limit)
{
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    const unsigned long size = file.fx_file_current_file_size;
    const unsigned long from = size > limit ? size - limit : 0;
    text->assign(size - from, '\0');
    ULONG got = 0;
    const bool read = fx_file_seek(&file, from) == FX_SUCCESS &&
                      (text->empty() || fx_file_read(&file, &(*text)[0], ULONG(text->size()), &got) == FX_SUCCESS) &&
                      got == text->size();
    fx_file_close(&file);
    return read;
}

// A log of the given entry lines, written anew in the writer's form.
UINT WriteEntries(const char* name, const std::vector<std::string>& lines)
{
    std::string text = kStartTag;
    for (const std::string& line : lines)
        text += line;
    text += kEndTag;
    const R7CardPiece whole = {text.data(), static_cast<ULONG>(text.size())};
    return CardWriteWhole(name, &whole, 1);
}

} // namespace

int r7_card_log_repair(const char* name, unsigned char* buffer)
{
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return 0;
    // The newest part that buffer 1 holds, from an entry's start when the
    // log is larger.
    const unsigned long size = file.fx_file_current_file_size;
    const unsigned long room = XML_BUFFER1_SIZE - sizeof kStartTag - sizeof kEndTag;
    const unsigned long from = size > room ? size - room : 0;
    ULONG got = 0;
    const bool read = fx_file_seek(&file, from) == FX_SUCCESS &&
                      fx_file_read(&file, buffer, size - from, &got) == FX_SUCCESS && got == size - from;
    fx_file_close(&file);
    if (!read)
        return 0;
    const char* text = reinterpret_cast<const char*>(buffer);
    size_t begin = 0;
    if (from != 0)
        begin = r7_log_entry_start(text, got, 0);
    // A log that parses stays as it is, whatever its writer's form.
    if (from == 0 ? r7_log_text_whole(text, got) : r7_log_tail_whole(text + begin, got - begin))
        return 0;
    // Otherwise every whole entry it holds is kept (a power cut's unfinished
    // line, bytes an older copy left in the file's last sectors, or anything
    // else that is no entry is skipped), written anew in the writer's form.
    std::vector<std::string> lines;
    r7_log_entries(text + begin, got - begin, &lines);
    return WriteEntries(name, lines) == FX_SUCCESS;
}

int r7_card_log_take_earlier(const char* name, const char* earlier)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // A join that a power cut stopped between the log's delete and its
    // whole new copy's rename: that copy is the log.  Left to the sweep, the
    // earlier copy could take the name first and the older entries go.
    r7_card_finish_kept(media, name);
    ULONG size = 0;
    if (!r7_card_entry_size(media, name, &size) || !r7_card_entry_size(media, earlier, nullptr))
        return 0;
    // A log larger than is read at once would lose its older part to the
    // join: it stays as it is, and the copy goes with the sweep.
    if (size > XML_BUFFER1_SIZE)
        return 0;
    // Either unreadable (a folder of that name, a failing card): nothing is
    // joined, and the sweep deals with the copy as with any working file.
    std::string log, kept;
    if (!ReadCardFile(name, &log, XML_BUFFER1_SIZE) || !ReadCardFile(earlier, &kept, XML_BUFFER1_SIZE))
        return 0;
    std::vector<std::string> ours, theirs;
    r7_log_entries(log.data(), log.size(), &ours);
    r7_log_entries(kept.data(), kept.size(), &theirs);
    if (theirs.empty())
        return 0;  // nothing to add: the sweep removes the copy
    // The whole copy was written from the log (its newest part, or all of
    // it, and the entries after): where it starts in the log it takes the
    // log's place from there on, and what the log holds after the copy's
    // last entry follows it.  A copy found nowhere in the log follows it.
    size_t at = ours.size();
    bool within = false;
    for (size_t i = 0; i < ours.size() && !theirs.empty(); ++i) {
        size_t n = 0;
        while (i + n < ours.size() && n < theirs.size() && ours[i + n] == theirs[n])
            ++n;
        if (i + n == ours.size() || n == theirs.size()) {
            at = i;
            within = n == theirs.size();
            break;
        }
    }
    std::vector<std::string> lines(ours.begin(), ours.begin() + long(at));
    lines.insert(lines.end(), theirs.begin(), theirs.end());
    if (within)
        lines.insert(lines.end(), ours.begin() + long(at + theirs.size()), ours.end());
    if (WriteEntries(name, lines) != FX_SUCCESS)
        return 0;
    fx_file_delete(media, const_cast<CHAR*>(earlier));
    fx_media_flush(media);
    return 1;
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
            if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) == FX_SUCCESS) {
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
    int result = 0;
    if (FlashCreate(name, maxSize) == TFS_OKAY) {
        char cut[kLineSize];
        int cutLength = CreatedLine(cut, entry, 8);
        FlashAppend(name, kStartTag, strlen(kStartTag));
        if (keepLength)
            FlashAppend(name, kept, keepLength);
        FlashAppend(name, cut, unsigned(cutLength));
        result = FlashAppend(name, line, unsigned(lineLength)) == TFS_OKAY;
    }
    free(kept);
    return result;
}
