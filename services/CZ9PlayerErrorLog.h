// The content player's error log: problems the content service should hear
// about wait in a small queue until the management task merges them into the
// record table, which is kept as "ErrorLog.xml" in "\ORVANTIS", read back at
// start-up and uploaded.
#ifndef SERVICES_CZ9PLAYERERRORLOG_H
#define SERVICES_CZ9PLAYERERRORLOG_H

#include <cstdint>

#include "common/DisplayDriver/Queue.h"
#include "system/CExpat.h"
#include "fx_api.h"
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

class CZ9PlayerErrorLog : public CExpat
{
  public:
    // Reports that can wait at once; one arriving with this many waiting is lost.
    static const int kQueueLimit = 29;
    static const int kMaxRecords = 10000;
    // Bytes of record lines after which "ErrorLog.xml" ends with a
    // "Loss of Logs" line, and the size of the upload areas.
    static const unsigned long kFileLimit = 298800UL;
    static const unsigned long kAreaSize = 300000UL;

    CZ9PlayerErrorLog();
    ~CZ9PlayerErrorLog() override;

    // Queues a report (each text cut to 109 characters, time and count 0)
    // while fewer than 29 wait.  Always 1.  Any thread.
    int AddEntry(int type, int code, const char* message, const char* source, const char* detail);
    // Appends a record (texts of 110 characters or more stay empty), time
    // now and count 1: 1, or 0 when the table is full or the lock refused.
    int InsertNew(int type, int code, const char* message, const char* source, const char* detail);
    // One more occurrence of a record, now.
    void IncrementExisting(int index);
    // Merges the waiting reports into the table: a record of the same type,
    // message and detail counts one more, else a new record.  Lock held.
    void FlushQueue();
    // Merges the queue and writes the table as "\ORVANTIS\ErrorLog.xml"
    // (not below 5 MiB free).
    void ToFile();
    // The table as the upload body (records while the text stays below
    // 299,500 bytes) into a 300,000-byte area; its length.  The records
    // carried and their counts are kept for ForgetSent.
    unsigned long ToBuffer(unsigned char* out);
    // After an upload of ToBuffer's body: the records it carried leave the
    // table, except occurrences merged into them since; 1 when records stay.
    int ForgetSent();
    // Start-up: the table read back from "ErrorLog.xml" (a file that does
    // not parse is deleted).  A card that takes no write keeps the file
    // unread (see FileInTable).
    void Init();
    // Lock held.  True when the table has held the file's records since
    // before this call, so that the file may be written over or deleted.
    // Otherwise (the start left the file unread) its records join the table
    // now where the card takes writes again (a remount) and buffer 1 is
    // free, and the file stays until they are sent: false.
    bool FileInTable();
    // Reads one document's records into the table.  0 and expat's error
    // code in *error when it does not parse.
    int ParseText(const char* text, unsigned long length, int* error);
    void startElement(const char* name, const char** attributes) override;
    // "ERROR LOG MUTEX" (created on first use): taken waiting at most 1000
    // ticks (true when taken; its owner may take it again) and given back.
    bool Lock();
    void PutLock();
    // Record count := 0.
    void Reset()
    {
        m_nRecords = 0;
        m_nSent = 0;
    }
    // The first `length` characters (at most 110) of text: anything but
    // letters, digits, space, tab to carriage return and "/-_." becomes "*".
    static void RemoveInvalidCharacters(char* text, int length);
    static bool IsCharValid(char c);

    int QueuedCount() const { return m_Queue.ElemCount; }
    // The waiting report at an index, oldest first; null past the end.
    const ErrorStruct* QueuedEntry(int index) const;

    ErrorStruct m_Records[kMaxRecords];
    int32_t m_nRecords; // records of the table
    TX_MUTEX m_Mutex;

  private:
    // One record's line at out (at most `room` bytes); its length, 0 when
    // it does not fit.
    static unsigned long FormatRecord(const ErrorStruct& record, char* out, unsigned long room);
    Queue<ErrorStruct> m_Queue;
    uint8_t m_bMutexCreated;
    // The start left "ErrorLog.xml" unread (a card that took no write).
    bool m_bFileUnread;
    // The file's records into the table through buffer 1, waited for or
    // not (one that does not parse adds none and is deleted).  Lock held.
    // False when buffer 1 was away (nothing read).
    bool ReadFile(FX_MEDIA* media, bool wait);
    // What the last upload body carried: the first m_nSent records with
    // these counts.
    int32_t m_nSent;
    int32_t m_SentCounts[kMaxRecords];
};

#endif
