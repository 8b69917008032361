// Writers of the event log "LOG.XML" (file type 3).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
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

// Room for the old entries a cut-back keeps, in buffer 1.
const unsigned long kBuffer1Room = XML_BUFFER1_SIZE - strlen(kStartTag) - kLineSize - kEndTagLength;

// Rewrites a full card log (open for reading in *file, size bytes; closed
// here): the start tag line, the newest third of its entries from a line
// boundary, the line given (none when length 0) and the end tag line.  A
// third larger than the room of the buffer keeps the newest part that fits,
// so that the file still ends with whole entries; without a buffer no old
// entry is kept.
int CutBack(FX_FILE* file, const char* name, unsigned long size, unsigned char* buffer, unsigned long room,
            const char* line, unsigned lineLength)
{
    const unsigned long tagsLength = strlen(kStartTag) + kEndTagLength;
    unsigned long kept = 0;
    unsigned long keepFrom = size - size / 3;
    if (size - keepFrom > room)
        keepFrom = size - room;
    if (buffer && size >= tagsLength && fx_file_seek(file, keepFrom) == FX_SUCCESS) {
        ULONG got = 0;
        char c = 0;
        for (int i = 0; i < 1000; ++i) {
            if (fx_file_read(file, &c, 1, &got) != FX_SUCCESS || got != 1 || c == '\n')
                break;
        }
        got = 0;
        fx_file_read(file, buffer, room, &got);
        if (got >= kEndTagLength)
            kept = got - kEndTagLength;  // without the old end tag line
    }
    fx_file_close(file);
    const R7CardPiece pieces[] = {{kStartTag, static_cast<ULONG>(strlen(kStartTag))},
                                  {buffer, static_cast<ULONG>(kept)},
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

// Length of the decimal number (an optional "-", then digits) at `at`, 0
// when there is none.
size_t NumberLength(const char* at, const char* end)
{
    const char* p = at;
    if (p < end && *p == '-')
        ++p;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    return p > digits ? size_t(p - at) : 0;
}

// Length of the reference ("&amp;", "&#x41;", ...) at `at`, 0 when it is not
// one that XML knows.
size_t ReferenceLength(const char* at, const char* end)
{
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* named : kNamed) {
        const size_t n = strlen(named);
        if (size_t(end - at) >= n && memcmp(at, named, n) == 0)
            return n;
    }
    const char* p = at + 1;
    if (p >= end || *p != '#')
        return 0;
    ++p;
    const bool hex = p < end && *p == 'x';
    if (hex)
        ++p;
    const char* digits = p;
    while (p < end && (hex ? isxdigit(static_cast<unsigned char>(*p)) : isdigit(static_cast<unsigned char>(*p))))
        ++p;
    return p > digits && p < end && *p == ';' && p - digits <= 6 ? size_t(p + 1 - at) : 0;
}

// Length of the whole entry line at `at` as the log writes it
// (<ENT sec="n" code="n" ds="text"/> and CR LF, the text escaped), 0 when
// the bytes there are anything else.
size_t EntryLength(const char* at, const char* end)
{
    static const char* const kParts[] = {"<ENT sec=\"", "\" code=\"", "\" ds=\""};
    const char* p = at;
    for (int part = 0; part < 3; ++part) {
        const size_t n = strlen(kParts[part]);
        if (size_t(end - p) < n || memcmp(p, kParts[part], n) != 0)
            return 0;
        p += n;
        if (part < 2) {
            const size_t number = NumberLength(p, end);
            if (number == 0)
                return 0;
            p += number;
        }
    }
    while (p < end && *p != '"') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<' || c == '>' || c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return 0;
        if (c == '&') {
            const size_t reference = ReferenceLength(p, end);
            if (reference == 0)
                return 0;
            p += reference;
        } else {
            ++p;
        }
    }
    static const char kClose[] = "\"/>\r\n";
    const size_t n = strlen(kClose);
    if (size_t(end - p) < n || memcmp(p, kClose, n) != 0)
        return 0;
    return size_t(p + n - at);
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
    const char* end = text + got;
    const size_t start = strlen(kStartTag);
    // Entries follow the start tag one by one; the first bytes that are not
    // a whole entry end what is kept (after a cut only the cut line, or
    // bytes an older copy of the log left in the file's last sectors, can
    // follow; an escaped text holds no "<", so an entry starts at one).
    const char* begin = text;
    bool tagged = false;
    if (from == 0) {
        tagged = got >= start && memcmp(text, kStartTag, start) == 0;
        if (tagged)
            begin += start;
    } else {
        const char* entry = static_cast<const char*>(memchr(text, '<', got));
        begin = entry ? entry : end;
    }
    const char* at = begin;
    for (size_t n; at < end && (n = EntryLength(at, end)) != 0;)
        at += n;
    const bool whole = (from != 0 || tagged) && size_t(end - at) == kEndTagLength &&
                       memcmp(at, kEndTag, kEndTagLength) == 0;
    if (whole)
        return 0;
    const R7CardPiece pieces[] = {{kStartTag, static_cast<ULONG>(start)},
                                  {begin, static_cast<ULONG>(at - begin)},
                                  {kEndTag, kEndTagLength}};
    return CardWriteWhole(name, pieces, 3) == FX_SUCCESS;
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
            block = static_cast<unsigned char*>(malloc(third));
        if (block) {
            result = CutBack(&file, name, size, block, third, line, unsigned(lineLength));
            free(block);
            return result;
        }
        if (size >= tagsLength && (size < maxSize || !buffer)) {
            fx_file_close(&file);
            memset(&file, 0, sizeof file);
            if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) == FX_SUCCESS) {
                char tail[kLineSize + kEndTagLength];
                memcpy(tail, line, size_t(lineLength));
                memcpy(tail + lineLength, kEndTag, kEndTagLength);
                if (fx_file_seek(&file, size - kEndTagLength) == FX_SUCCESS)
                    result = fx_file_write(&file, tail, unsigned(lineLength) + kEndTagLength) == FX_SUCCESS;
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
