// A plain model of where the start's join puts an earlier firmware's copy
// of the event log beside the log, on entry lines held in memory: the
// line-by-line search the join made before it kept hashes, one comparison
// from each place, as the reference for the join's search and its output.
#ifndef TESTS_SYSTEM_LOGJOINMODEL_H
#define TESTS_SYSTEM_LOGJOINMODEL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "system/LogJoinSearch.h"

namespace logjoin {

typedef std::vector<std::string> Lines;

// How many of a's entries from i equal b's from j, one by one.
inline unsigned long Common(const Lines& a, size_t i, const Lines& b, size_t j)
{
    unsigned long n = 0;
    while (i + n < a.size() && j + n < b.size() && a[i + n] == b[j + n])
        ++n;
    return n;
}

// Where `from`'s first entries run longest in `within`: from each entry of
// `within` equal to from's first, the run compared afresh; the latest among
// equals when `latest`; the search stops after a run that reaches the end
// of either.  The run's length (0: none), its place, and whether it holds
// all of `from`.
inline unsigned long Longest(const Lines& within, const Lines& from, bool latest, unsigned long* at, bool* whole)
{
    unsigned long best = 0;
    *at = 0;
    *whole = false;
    for (size_t i = 0; i < within.size(); ++i) {
        if (within[i] != from[0])
            continue;
        const unsigned long n = Common(within, i, from, 0);
        if (n > best || (latest && n == best)) {
            best = n;
            *at = i;
            *whole = n == from.size();
        }
        if (n == from.size() || i + n == within.size())
            break;
    }
    return best;
}

inline long Time(const std::string& line)
{
    return strtol(line.c_str() + 10, nullptr, 10);  // after <ENT sec="
}

inline LogMeeting Meet(const Lines& log, const Lines& copy)
{
    LogMeeting m{0, 0, 0, false, false};
    if (copy.empty()) {
        m.empty = true;
        return m;
    }
    if (log.empty()) {
        m.log = LOG_MEETING_ALL;
        return m;
    }
    unsigned long at = 0;
    bool whole = false;
    if (unsigned long n = Longest(log, copy, true, &at, &whole))
        return LogMeeting{at, 0, n, whole, false};
    if (unsigned long n = Longest(copy, log, false, &at, &whole))
        return LogMeeting{0, at, n, false, false};
    m.log = Time(copy.back()) < Time(log.front()) ? 0 : LOG_MEETING_ALL;
    return m;
}

// The joined entries for a meeting: the log before the run, the copy before
// it, the run, the copy after it, the log after it.
inline Lines Join(const Lines& log, const Lines& copy, const LogMeeting& m)
{
    if (m.empty || m.all)
        return log;
    const size_t logBefore = m.log == LOG_MEETING_ALL ? log.size() : m.log;
    Lines out(log.begin(), log.begin() + long(logBefore));
    out.insert(out.end(), copy.begin(), copy.begin() + long(m.copy));
    out.insert(out.end(), log.begin() + long(logBefore), log.begin() + long(logBefore + m.shared));
    out.insert(out.end(), copy.begin() + long(m.copy + m.shared), copy.end());
    out.insert(out.end(), log.begin() + long(logBefore + m.shared), log.end());
    return out;
}

// The two files of a join held as entry lines, for the search; the entries
// its passes read are counted.
class MemoryFiles : public CLogJoinFiles {
public:
    MemoryFiles(const Lines& log, const Lines& copy) : m_Log(log), m_Copy(copy) {}
    void Begin(bool copy) override
    {
        m_pPass = copy ? &m_Copy : &m_Log;
        m_nAt = 0;
    }
    bool Next(std::string* line) override
    {
        if (m_nAt >= m_pPass->size())
            return false;
        *line = (*m_pPass)[m_nAt++];
        ++m_nRead;
        return true;
    }
    bool Good() const override { return true; }
    size_t Read() const { return m_nRead; }

private:
    const Lines& m_Log;
    const Lines& m_Copy;
    const Lines* m_pPass = nullptr;
    size_t m_nAt = 0;
    size_t m_nRead = 0;
};

} // namespace logjoin

#endif
