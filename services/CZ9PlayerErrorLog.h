// The content player's error log: problems the content service should hear
// about wait here in a small queue until the management task takes them into
// the record table.
#ifndef SERVICES_CZ9PLAYERERRORLOG_H
#define SERVICES_CZ9PLAYERERRORLOG_H

#include <cstdint>

#include "tx_api.h"

// One report or record of the error log.
struct ErrorStruct
{
    int32_t type;
    int32_t code;
    char message[110];
    char source[110];
    char detail[110];
    uint32_t time; // local seconds of the latest occurrence
    int32_t count; // occurrences merged into the record
};

class CZ9PlayerErrorLog
{
  public:
    // Reports that can wait at once; one arriving with this many waiting is lost.
    static const int kQueueLimit = 29;
    static const int kQueueSlots = 31;

    CZ9PlayerErrorLog();
    virtual ~CZ9PlayerErrorLog() {}

    // Queues a report (each text cut to 109 characters, time and count 0)
    // while fewer than 29 wait.  Always 1.
    int AddEntry(int type, int code, const char* message, const char* source, const char* detail);
    // Record count := 0.
    void Reset() { m_nRecords = 0; }
    // "ERROR LOG MUTEX" (created on first use): taken waiting at most 1000
    // ticks (true when taken) and given back.
    bool Lock();
    void PutLock();

    int QueuedCount() const { return m_nQueued; }
    // The waiting report at an index, oldest first; null past the end.
    const ErrorStruct* QueuedEntry(int index) const;

    int32_t m_nRecords; // records of the table
    TX_MUTEX m_Mutex;

  private:
    ErrorStruct m_Queue[kQueueSlots];
    int m_nQueued;
};

#endif
