#include "system/LogJoinSearch.h"

#include <cstdint>
#include <cstring>

#include "system/LogFileText.h"

namespace {

// Each of the pattern's entries takes one 8-byte slot of the work area: the
// line's hash in the high 40 bits, and in the low 24 the length of the
// longest run from that entry equal to the pattern's own first entries.
const unsigned kRunBits = 24;
const uint64_t kRunMask = (uint64_t(1) << kRunBits) - 1;
const unsigned long kSlot = 8;

uint64_t LineHash(const std::string& line)
{
    uint64_t h = 14695981039346656037ULL;  // FNV-1a, then mixed
    for (const char c : line) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h & ~kRunMask;
}

// The pattern's entries, as slots in the work area.
class Pattern {
public:
    Pattern(unsigned char* room, unsigned long most) : m_pRoom(room), m_nMost(most), m_nCount(0) {}
    unsigned long Count() const { return m_nCount; }
    uint64_t Hash(unsigned long i) const { return Slot(i) & ~kRunMask; }
    unsigned long Run(unsigned long i) const { return static_cast<unsigned long>(Slot(i) & kRunMask); }
    // Adds an entry; false when the area is full.
    bool Add(uint64_t hash)
    {
        if (m_nCount == m_nMost)
            return false;
        SetSlot(m_nCount++, hash);
        return true;
    }
    // Each entry's run against the pattern's start (Z-function).
    void Prepare()
    {
        unsigned long l = 0, r = 0;  // [l, r): the run that reaches furthest
        for (unsigned long k = 1; k < m_nCount; ++k) {
            unsigned long z = 0;
            if (k < r) {
                z = Run(k - l);
                if (z > r - k)
                    z = r - k;
            }
            while (k + z < m_nCount && Hash(z) == Hash(k + z))
                ++z;
            if (k + z > r) {
                l = k;
                r = k + z;
            }
            SetSlot(k, Hash(k) | z);
        }
    }

private:
    uint64_t Slot(unsigned long i) const
    {
        uint64_t v;
        memcpy(&v, m_pRoom + i * kSlot, sizeof v);
        return v;
    }
    void SetSlot(unsigned long i, uint64_t v) { memcpy(m_pRoom + i * kSlot, &v, sizeof v); }

    unsigned char* m_pRoom;
    unsigned long m_nMost;
    unsigned long m_nCount;
};

// Reads up to `limit` entries of a pass into the pattern (its first and
// last lines kept where asked).  False when the pattern is full first.
bool ReadPattern(CLogJoinFiles* files, bool copy, unsigned long limit, Pattern* pattern, std::string* first,
                 std::string* last)
{
    files->Begin(copy);
    std::string line;
    while (pattern->Count() < limit && files->Next(&line)) {
        if (!pattern->Add(LineHash(line)))
            return false;
        if (pattern->Count() == 1 && first)
            *first = line;
        if (last)
            last->swap(line);
    }
    return true;
}

// Streams a pass of the other file past the pattern: for each of its
// entries i where a run equal to the pattern's first entries starts, in
// order, visit(i, run's length, whether the pass ends with the run) until
// visit answers false.  Each entry is read once; the first is kept in
// *first.  Matching statistics from the pattern's Z-function: linear in
// both lengths.
template <typename Visit>
void Stream(CLogJoinFiles* files, bool copy, const Pattern& pattern, std::string* first, Visit visit)
{
    files->Begin(copy);
    first->clear();
    const unsigned long n = pattern.Count();
    std::string line;
    unsigned long l = 0, r = 0;  // the text's [l, r) equals the pattern's [0, r - l); [0, r) read
    uint64_t next = 0;           // the text's entry r, when held
    bool held = false, ended = false;
    auto fetch = [&]() {
        if (!held && !ended) {
            held = files->Next(&line);
            ended = !held;
            if (held && r == 0)
                *first = line;
            if (held)
                next = LineHash(line);
        }
        return held;
    };
    for (unsigned long i = 0;; ++i) {
        unsigned long z = 0;
        if (i < r) {
            const unsigned long known = pattern.Run(i - l);
            if (known < r - i) {
                if (known && !visit(i, known, false))
                    return;
                continue;
            }
            z = r - i;
        } else if (!fetch()) {
            return;
        }
        while (z < n && fetch() && next == pattern.Hash(z)) {
            held = false;
            ++z;
            ++r;
        }
        if (z == 0) {
            held = false;  // the entry at i starts no run
            r = i + 1;
            continue;
        }
        l = i;
        if (!visit(i, z, ended))
            return;
    }
}

} // namespace

unsigned long r7_log_meeting_most_entries(unsigned long roomSize)
{
    const unsigned long most = roomSize / kSlot;
    return most < kRunMask ? most : static_cast<unsigned long>(kRunMask);
}

LogSearchResult r7_log_find_meeting(CLogJoinFiles* files, unsigned char* room, unsigned long roomSize,
                                    LogMeeting* meeting)
{
    *meeting = LogMeeting{0, 0, 0, false, false};
    const unsigned long most = r7_log_meeting_most_entries(roomSize);
    std::string copyFirst, copyLast, logFirst;
    Pattern copy(room, most);
    if (!ReadPattern(files, true, LOG_MEETING_ALL, &copy, &copyFirst, &copyLast))
        return LOG_SEARCH_TOO_LARGE;
    if (!files->Good())
        return LOG_SEARCH_UNREADABLE;
    const unsigned long copyCount = copy.Count();
    meeting->empty = copyCount == 0;
    if (meeting->empty)
        return LOG_SEARCH_FOUND;

    // The copy's first entries in the log (the copy made from the log's
    // newest part, then the log went on or not): the longest run, the
    // latest among equals, but the first that holds the whole copy.
    copy.Prepare();
    unsigned long at = 0, shared = 0;
    bool all = false;
    Stream(files, false, copy, &logFirst, [&](unsigned long i, unsigned long z, bool logEnded) {
        if (z >= shared) {
            shared = z;
            at = i;
            all = z == copyCount;
        }
        // Nothing later can match more: all of the copy, or all the rest
        // of the log, is in this run.
        return !(all || logEnded);
    });
    if (!files->Good())
        return LOG_SEARCH_UNREADABLE;
    if (logFirst.empty()) {
        meeting->log = LOG_MEETING_ALL;  // nothing to meet: the copy is the log
        return LOG_SEARCH_FOUND;
    }
    if (shared) {
        *meeting = LogMeeting{at, 0, shared, all, false};
        return LOG_SEARCH_FOUND;
    }

    // The log's first entries in the copy (the log cut back since the copy
    // was made): the longest run, the earliest among equals.  No run is
    // longer than the copy, so the log is read only as far.
    Pattern log(room, most);
    ReadPattern(files, false, copyCount, &log, nullptr, nullptr);
    if (!files->Good())
        return LOG_SEARCH_UNREADABLE;
    log.Prepare();
    std::string unused;
    Stream(files, true, log, &unused, [&](unsigned long j, unsigned long z, bool) {
        if (z > shared) {
            shared = z;
            at = j;
        }
        return true;
    });
    if (!files->Good())
        return LOG_SEARCH_UNREADABLE;
    if (shared) {
        *meeting = LogMeeting{0, at, shared, false, false};
        return LOG_SEARCH_FOUND;
    }
    // No entry in common: the older of the two goes first, by the times of
    // the copy's last entry and the log's first; the copy follows the log
    // where they cannot tell.
    meeting->log = r7_log_entry_time(copyLast) < r7_log_entry_time(logFirst) ? 0 : LOG_MEETING_ALL;
    return LOG_SEARCH_FOUND;
}
