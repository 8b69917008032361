// Traces of the schedule document manager on the TCP debug console, gated by
// bits of the content debug level, and the content client it reports to.
#ifndef SCHEDULE_QUORVANETRACE_H
#define SCHEDULE_QUORVANETRACE_H

class CZ9PlayerAppLayer;

enum : unsigned {
    kTraceDownload = 0x01,  // content downloads
    kTraceLoad = 0x02,      // loading, verification, properties
    kTracePlayback = 0x10,  // the playlist feed
};

void QuorvaneTrace(unsigned bit, const char* format, ...) __attribute__((format(printf, 2, 3)));
CZ9PlayerAppLayer& QuorvanePlayer();

#endif
