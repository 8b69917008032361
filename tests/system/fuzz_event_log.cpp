// Fuzz target: any bytes as the card's event log, read as the start reads a
// log: whether it parses, fed in pieces, and its whole entries, read
// through a window.  Every input must end with no memory error; the
// entries found through a small window (refilled in pieces of sizes the
// input chooses) must be those found with the whole log in view, less the
// ones longer than the small window's longest; the entries must make a log
// that parses, and reading that log again must find the same entries.
// The same bytes, read as two logs of a few repeated lines, must be met by
// the join's search where the line-by-line model meets them.  The runs of
// refused lines found in the bytes as a flash log lie in order within them,
// each from a line's start.  Each entry's time is read as a join of
// refused lines reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LogJoinModel.h"
#include "system/CLogEntryReader.h"
#include "system/CLogParse.h"
#include "system/LogFileText.h"
#include "system/LogJoinSearch.h"
#include "system/LogRefusedLines.h"

namespace {

struct Memory {
    const char* data;
    size_t size;
    unsigned long piece;  // the most a read returns (0: all asked)
};

long ReadMemory(void* source, unsigned long offset, char* out, unsigned long size)
{
    const Memory* m = static_cast<const Memory*>(source);
    if (offset > m->size)
        return -1;
    unsigned long n = size < m->size - offset ? size : static_cast<unsigned long>(m->size - offset);
    if (m->piece && n > m->piece)
        n = m->piece;
    memcpy(out, m->data + offset, n);
    return static_cast<long>(n);
}

struct Entry {
    std::string line;
    unsigned long offset;
    size_t length;
    bool operator==(const Entry& o) const { return line == o.line && offset == o.offset && length == o.length; }
};

std::vector<Entry> Read(const Memory& m, size_t window, size_t longest)
{
    std::vector<char> area(window);
    Memory source = m;
    CLogEntryReader reader(area.data(), window, longest, ReadMemory, &source, static_cast<unsigned long>(m.size));
    std::vector<Entry> entries;
    Entry e;
    while (reader.Next(&e.line, &e.offset, &e.length))
        entries.push_back(e);
    if (reader.Failed())
        abort();
    return entries;
}

// 1 parses, 0 not, -1 not judged; the text fed in pieces of `piece` bytes.
int Parses(const char* text, size_t size, size_t piece)
{
    CLogParse parse;
    for (size_t at = 0; at < size; at += piece)
        if (!parse.Feed(text + at, size - at < piece ? size - at : piece))
            break;
    const size_t tail = std::min(size, static_cast<size_t>(LOG_TAIL_BYTES));
    return parse.End(text + size - tail, tail);
}

// Each byte an entry among four lines (its low bits) of the log, up to the
// one the first byte chooses, then of the copy; the second byte sizes the
// search's area.
void CheckJoinSearch(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    logjoin::Lines log, copy;
    const size_t split = 2 + data[0] % (size - 1);
    for (size_t i = 2; i < size; ++i) {
        const unsigned k = data[i] % 4;
        (i < split ? log : copy)
            .push_back("<ENT sec=\"" + std::to_string(k) + "\" code=\"11\" ds=\"" + std::to_string(k) + "\"/>\r\n");
    }
    const size_t slots = data[1];
    std::vector<unsigned char> room(8 * slots + 1);
    logjoin::MemoryFiles files(log, copy);
    LogMeeting found;
    const LogSearchResult result = r7_log_find_meeting(&files, room.data(), 8 * slots, &found);
    if (files.Read() > 2 * (log.size() + copy.size()))
        abort();
    if (copy.size() > slots) {
        if (result != LOG_SEARCH_TOO_LARGE)
            abort();
        return;
    }
    const LogMeeting m = logjoin::Meet(log, copy);
    if (result != LOG_SEARCH_FOUND || found.log != m.log || found.copy != m.copy || found.shared != m.shared ||
        found.all != m.all || found.empty != m.empty)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    CheckJoinSearch(data, size);
    size_t after = 0;
    bool open = false;
    for (const auto& run : r7_log_refused_runs(text, size, &open)) {
        if (run.first < after || run.second <= run.first || run.second > size ||
            (run.first > 0 && text[run.first - 1] != '\n'))
            abort();
        after = run.second;
    }
    // The first bytes choose the small window's sizes.
    const size_t longest = size ? 8 + data[0] % 120 : 8;
    const size_t window = longest + (size > 1 ? data[1] % 64 : 0);
    const unsigned long piece = size > 2 ? data[2] % 17 : 0;
    if (r7_log_head_length(text, size) > size || r7_log_end_tag(text, size) > size ||
        r7_log_entry_start(text, size, size / 2) > size)
        abort();
    if (Parses(text, size, size ? size : 1) != Parses(text, size, 7))
        abort();
    const std::vector<Entry> whole = Read(Memory{text, size, 0}, size + 8, size + 8);
    std::vector<Entry> expected;
    for (const Entry& e : whole)
        if (e.length <= longest)
            expected.push_back(e);
    if (!(Read(Memory{text, size, piece}, window, longest) == expected))
        abort();
    // A join of refused lines orders entries by their time, read from the
    // entry line: whatever the line holds there.
    std::string log = "<LOG>\r\n";
    for (const Entry& e : whole) {
        log += e.line;
        static_cast<void>(r7_log_entry_time(e.line));
    }
    log += "</LOG>\r\n";
    if (Parses(log.data(), log.size(), 5) != 1)
        abort();
    const std::vector<Entry> again = Read(Memory{log.data(), log.size(), 0}, log.size() + 8, log.size() + 8);
    if (again.size() != whole.size())
        abort();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].line != whole[i].line)
            abort();
    return 0;
}
