// Where an earlier firmware's whole copy of the event log meets the log.
// The copy was written from the log (its newest part, then the entries
// after it), so the longest run of the copy's entries from its first is
// looked for among the log's, and failing that the longest run of the log's
// entries from its first among the copy's.
//
// The search reads each file a bounded number of times whatever the files
// hold (bursts of equal lines included): it keeps a fixed-size hash of each
// of the copy's entries in a work area (eight bytes an entry) and streams
// the other file past them.  A copy with more entries than the area holds is
// not searched.  Hashes can meet where lines differ: the caller compares the
// run's lines as it writes the join, and where they differ the join is not
// done (the search found what a line-by-line search finds whenever the run's
// lines agree).
#ifndef SYSTEM_LOGJOINSEARCH_H
#define SYSTEM_LOGJOINSEARCH_H

#include <string>

// The log's entries [log, log + shared) are the copy's [copy, copy +
// shared), one of the two starting at its file's first entry.  The join is
// the log before the run, the copy before it, the run, the copy after it,
// the log after it: every entry once, in the order written.
struct LogMeeting {
    unsigned long log;     // the log's entries before the run (LOG_MEETING_ALL: all)
    unsigned long copy;    // the copy's entries before it
    unsigned long shared;  // entries in the run
    bool all;              // every one of the copy's entries is in the log
    bool empty;            // the copy has no entry
};
const unsigned long LOG_MEETING_ALL = ~0UL;

// The two files' entries, each read from its first as often as the search
// asks; one pass at a time.
class CLogJoinFiles {
public:
    virtual ~CLogJoinFiles() {}
    // Starts a pass over the copy's entries (copy true) or the log's; the
    // pass before it ends.
    virtual void Begin(bool copy) = 0;
    // The pass's next entry line; false after its last one or on failure.
    virtual bool Next(std::string* line) = 0;
    // The pass read without failure so far (the file opened, each read
    // succeeded).
    virtual bool Good() const = 0;
};

enum LogSearchResult {
    LOG_SEARCH_UNREADABLE = 0,  // a file could not be read
    LOG_SEARCH_FOUND = 1,
    LOG_SEARCH_TOO_LARGE = -1,  // the copy has more entries than the area holds
};

// Finds where the files meet, with `room` (roomSize bytes, any alignment)
// as the work area.  Reads the copy once and the log once, or where no run
// is shared, once more each (the log only as far as the copy has entries).
LogSearchResult r7_log_find_meeting(CLogJoinFiles* files, unsigned char* room, unsigned long roomSize,
                                    LogMeeting* meeting);

// The most entries a copy may have for a work area of roomSize bytes.
unsigned long r7_log_meeting_most_entries(unsigned long roomSize);

#endif
