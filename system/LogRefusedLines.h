// The event log's lines that a card in the slot refused, kept in the flash
// log until a start can add them to the card's log.  They follow a begin
// mark (an entry of the log's own); an end mark closes them where the flash
// log goes on with lines of its own, logged without a card.
#ifndef SYSTEM_LOGREFUSEDLINES_H
#define SYSTEM_LOGREFUSEDLINES_H

#include <cstddef>
#include <utility>
#include <vector>

// Texts of the two marks (entries of type 11).
extern const char LOG_REFUSED_BEGIN[];
extern const char LOG_REFUSED_END[];

// The runs of refused lines in the flash log's text (`used` bytes), in
// order: from the start of a begin mark's line to the end of its end mark's
// line (CR LF included), or to the text's end for the last run when no end
// mark follows it (then *open, where given, is set).
typedef std::vector<std::pair<size_t, size_t>> LogRefusedRuns;
LogRefusedRuns r7_log_refused_runs(const char* text, size_t used, bool* open = nullptr);
// Length of the line that begins at `from` (its CR LF included).
size_t r7_log_line_length(const char* text, size_t used, size_t from);

#endif
