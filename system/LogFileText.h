// Reading the text of the event log "LOG.XML" as the card holds it: whether
// it parses, where its start tag line, its entries and its end tag lie, and
// the whole entries of a log that does not parse, each as the log's writer
// writes an entry line.  A log may come from this firmware, from an earlier
// one or from a person's editor: its entries need not be in this writer's
// form (attribute order, `" />`, LF line ends, a declaration first, texts
// not escaped).
#ifndef SYSTEM_LOGFILETEXT_H
#define SYSTEM_LOGFILETEXT_H

#include <cstddef>
#include <string>

struct XML_ParserStruct;

// The end tag is looked for in this many of the log's last bytes.
enum { LOG_TAIL_BYTES = 64 };

// Offset of the end tag "</LOG>" that ends the log (only blanks after it,
// within the last LOG_TAIL_BYTES bytes), length when there is none.
size_t r7_log_end_tag(const char* text, size_t length);
// Length of what comes before the first entry: a byte-order mark or an
// XML declaration, and the start tag line; 0 when text has no start tag of
// "LOG" near its start.
size_t r7_log_head_length(const char* text, size_t length);
// Offset of the first entry's start at or after `from`: "<ENT" followed by
// a blank (a line break inside an entry's text is no entry's start); length
// when there is none.
size_t r7_log_entry_start(const char* text, size_t length, size_t from);
// Length of the whole entry at `text` ("<ENT" and a blank), within `length`
// bytes; 0 when the bytes there are not one.  *line gets it as the writer
// writes an entry line: time, type and text as read, the text escaped where
// it would not parse.
size_t r7_log_entry_at(const char* text, size_t length, std::string* line);

// The whole entries of a log, in order, read from its source in pieces: no
// more of the log is held than the window the caller gives.  Bytes that are
// not an entry are skipped; so is an entry longer than `longest` bytes (an
// entry is judged with that many of its bytes in view).
class CLogEntryReader {
public:
    // Reads up to `size` bytes of the log at `offset`: the bytes read, 0 or
    // less when it cannot.
    typedef long (*ReadFn)(void* source, unsigned long offset, char* out, unsigned long size);
    // The log has `size` bytes; reading starts at `from`.  The window must
    // hold at least `longest` bytes.
    CLogEntryReader(char* window, size_t windowSize, size_t longest, ReadFn read, void* source, unsigned long size,
                    unsigned long from = 0);
    // The next entry as its entry line, with the offset and length of its
    // bytes in the log; false after the last one or when the source failed.
    bool Next(std::string* line, unsigned long* offset = nullptr, size_t* length = nullptr);
    bool Failed() const { return m_bFailed; }

private:
    bool AtEnd() const;
    bool Refill(size_t keep);

    char* m_pWindow;
    size_t m_nWindow;
    size_t m_nLongest;
    ReadFn m_Read;
    void* m_pSource;
    unsigned long m_nSize;
    unsigned long m_nBase;  // offset of the window's first byte in the log
    size_t m_nFilled;
    size_t m_nAt;  // where the next entry is looked for, in the window
    bool m_bFailed;
};

// Whether a log fed in pieces is a well-formed document (UTF-8 unless it
// declares another encoding) whose root element is "LOG" and whose end tag
// lies in its last bytes, where the writer adds the next entry.  The XML
// reader holds at most 1 MB of the heap however large the log.
class CLogParse {
public:
    CLogParse();
    ~CLogParse();
    // The log's next bytes; false once it is known not to parse.
    bool Feed(const char* text, size_t length);
    // After the last bytes, given the log's last ones (`tail`, up to
    // LOG_TAIL_BYTES): 1 when the log parses, 0 when it does not, -1 when
    // the reader's memory ran out before it could tell (a token of most of
    // a megabyte).
    int End(const char* tail, size_t tailLength);
    void Root(const char* name);

private:
    CLogParse(const CLogParse&);
    CLogParse& operator=(const CLogParse&);
    bool Parse(const char* text, size_t length, bool last);

    XML_ParserStruct* m_Parser;
    bool m_bSeen;
    bool m_bLog;
    int m_nState;
};

#endif
