// Reading the text of the event log "LOG.XML" as the card holds it: where
// its start tag line, its entries and its end tag lie, and each whole entry
// as the log's writer writes an entry line.  A log may come from this firmware, from an earlier
// one or from a person's editor: its entries need not be in this writer's
// form (attribute order, `" />`, LF line ends, a declaration first, texts
// not escaped).
#ifndef SYSTEM_LOGFILETEXT_H
#define SYSTEM_LOGFILETEXT_H

#include <cstddef>
#include <string>

// The end tag is looked for in this many of the log's last bytes.
enum { LOG_TAIL_BYTES = 64 };

// Offset of the end tag "</LOG>" that ends the log (only blanks after it,
// within the last LOG_TAIL_BYTES bytes), length when there is none.
size_t r7_log_end_tag(const char* text, size_t length);
// Length of what comes before the first entry: a byte-order mark or an
// XML declaration, and the start tag line; 0 when text has no start tag of
// "LOG" near its start.
size_t r7_log_head_length(const char* text, size_t length);
// Offset of the first entry's start at or after `from`: "<ENT" followed by
// a blank (a line break inside an entry's text is no entry's start); length
// when there is none.
size_t r7_log_entry_start(const char* text, size_t length, size_t from);
// Length of the whole entry at `text` ("<ENT" and a blank), within `length`
// bytes; 0 when the bytes there are not one.  *line gets it as the writer
// writes an entry line: time, type and text as read, the text escaped where
// it would not parse.
size_t r7_log_entry_at(const char* text, size_t length, std::string* line);
// The time of an entry line in the writer's form (as r7_log_entry_at gives
// it), in the log's seconds; 0 where the line holds no number there.
long r7_log_entry_time(const std::string& line);

#endif
