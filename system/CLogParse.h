// Whether the event log parses, judged in pieces.
#ifndef SYSTEM_CLOGPARSE_H
#define SYSTEM_CLOGPARSE_H

#include <cstddef>

struct XML_ParserStruct;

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
