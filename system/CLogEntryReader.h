// The whole entries of the event log read in pieces (see LogFileText.h for
// what an entry is).
#ifndef SYSTEM_CLOGENTRYREADER_H
#define SYSTEM_CLOGENTRYREADER_H

#include <cstddef>
#include <string>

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
    size_t m_nStep;  // what the next refill fills the window to
    bool m_bFailed;
};

#endif
