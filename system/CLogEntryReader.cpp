#include "system/CLogEntryReader.h"

#include <cstring>

#include "system/LogFileText.h"

CLogEntryReader::CLogEntryReader(char* window, size_t windowSize, size_t longest, ReadFn read, void* source,
                                 unsigned long size, unsigned long from)
    : m_pWindow(window), m_nWindow(windowSize), m_nLongest(longest < windowSize ? longest : windowSize),
      m_Read(read), m_pSource(source), m_nSize(size), m_nBase(from < size ? from : size), m_nFilled(0), m_nAt(0),
      m_nStep(2 * m_nLongest), m_bFailed(window == nullptr || windowSize < 8 || read == nullptr)
{
}

bool CLogEntryReader::AtEnd() const
{
    return m_nBase + m_nFilled >= m_nSize;
}

// What the window holds from `keep` on moved to its start, the rest filled
// from the source.
bool CLogEntryReader::Refill(size_t keep)
{
    memmove(m_pWindow, m_pWindow + keep, m_nFilled - keep);
    m_nBase += keep;
    m_nFilled -= keep;
    m_nAt = m_nAt > keep ? m_nAt - keep : 0;
    // The first fills are small and grow to the whole window: a reader
    // that stops after a few entries (the join's comparison of two runs)
    // reads no more than their longest length or two.
    const size_t fill = m_nStep < m_nWindow ? m_nStep : m_nWindow;
    if (m_nStep < m_nWindow)
        m_nStep *= 2;
    while (m_nFilled < fill && !AtEnd()) {
        const unsigned long rest = m_nSize - (m_nBase + m_nFilled);
        const unsigned long want = fill - m_nFilled < rest ? fill - m_nFilled : rest;
        const long got = m_Read(m_pSource, m_nBase + m_nFilled, m_pWindow + m_nFilled, want);
        if (got <= 0 || static_cast<unsigned long>(got) > want) {
            m_bFailed = true;
            return false;
        }
        m_nFilled += static_cast<size_t>(got);
    }
    return true;
}

bool CLogEntryReader::Next(std::string* line, unsigned long* offset, size_t* length)
{
    while (!m_bFailed) {
        const size_t start = r7_log_entry_start(m_pWindow, m_nFilled, m_nAt);
        if (start == m_nFilled) {
            if (AtEnd()) {
                m_nAt = m_nFilled;
                return false;
            }
            // An entry's start may begin in the last four bytes held.
            const size_t rest = m_nFilled - m_nAt;
            Refill(m_nFilled - (rest < 4 ? rest : 4));
            continue;
        }
        // An entry is judged with its longest length in view (or the
        // log's end), so that the window's edge never cuts one.
        if (m_nFilled - start < m_nLongest && !AtEnd()) {
            m_nAt = start;
            Refill(start);
            continue;
        }
        const size_t span = m_nFilled - start < m_nLongest ? m_nFilled - start : m_nLongest;
        const size_t n = r7_log_entry_at(m_pWindow + start, span, line);
        if (n) {
            if (offset)
                *offset = m_nBase + start;
            if (length)
                *length = n;
            m_nAt = start + n;
            return true;
        }
        m_nAt = start + 1;  // not an entry: skipped
    }
    return false;
}

