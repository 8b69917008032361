#include "system/LogRefusedLines.h"

#include <algorithm>
#include <cstring>
#include <string>

const char LOG_REFUSED_BEGIN[] = "SDCARD REFUSED LOG.XML, LINES KEPT FOR IT";
const char LOG_REFUSED_END[] = "SDCARD REFUSED LINES END";

namespace {

// A mark as its entry line holds it (its text is not escaped: it has no
// character that would be): the attributes' quotes can be no text's.
std::string MarkPattern(const char* text)
{
    return std::string("code=\"11\" ds=\"") + text + "\"/>";
}

// Where the entry line holding offset `at` begins.
size_t LineStart(const char* text, size_t at)
{
    while (at > 0 && text[at - 1] != '\n')
        --at;
    return at;
}

} // namespace

LogRefusedRuns r7_log_refused_runs(const char* text, size_t used, bool* open)
{
    const std::string begin = MarkPattern(LOG_REFUSED_BEGIN), end = MarkPattern(LOG_REFUSED_END);
    LogRefusedRuns runs;
    const char* const last = text + used;
    bool in = false;
    size_t from = 0;
    for (const char* at = text;;) {
        const std::string& want = in ? end : begin;
        at = std::search(at, last, want.begin(), want.end());
        if (at == last)
            break;
        const size_t offset = static_cast<size_t>(at - text);
        if (in) {
            runs.emplace_back(from, offset + r7_log_line_length(text, used, offset));
        } else {
            from = LineStart(text, offset);
        }
        in = !in;
        at += want.size();
    }
    if (in)
        runs.emplace_back(from, used);
    if (open)
        *open = in;
    return runs;
}

size_t r7_log_line_length(const char* text, size_t used, size_t from)
{
    size_t at = from;
    while (at < used && text[at] != '\n')
        ++at;
    return (at < used ? at + 1 : used) - from;
}
