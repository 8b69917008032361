// LOG.XML as the display-health tests read it back.
#ifndef TESTS_DIAGNOSTICS_HEALTHLOG_H
#define TESTS_DIAGNOSTICS_HEALTHLOG_H

#include <string>

#include "tests/system/SystemTestEnv.h"

namespace health_test {

// The flash copy of the event log, without the erased rest of its file.
inline std::string Log()
{
    std::string log;
    FlashFile("LOG.XML", &log);
    return log.substr(0, log.find('\xFF'));
}

// Occurrences of `what` in `text`.
inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace health_test

#endif
