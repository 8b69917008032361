// Fuzz target: any bytes as the card's event log, read as the start reads a
// log that does not parse.  Every input must end with no memory error, the
// whole entries found must make a log that parses, and reading that log
// again must find the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/LogFileText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    r7_log_text_whole(text, size);
    r7_log_tail_whole(text, size);
    if (r7_log_head_length(text, size) > size || r7_log_end_tag(text, size) > size ||
        r7_log_entry_start(text, size, size / 2) > size)
        abort();
    std::vector<std::string> lines;
    r7_log_entries(text, size, &lines);
    std::string log = "<LOG>\r\n";
    for (const std::string& line : lines)
        log += line;
    log += "</LOG>\r\n";
    if (!r7_log_text_whole(log.data(), log.size()))
        abort();
    std::vector<std::string> again;
    r7_log_entries(log.data(), log.size(), &again);
    if (again != lines)
        abort();
    return 0;
}
