// The event log "LOG.XML": typed, time-stamped one-line entries, filtered by
// a level mask, kept on the SD card when it is ready, else (or where the
// card refuses a line) in the monitor's flash file system, and cut back to
// its newest third when full.
#ifndef SYSTEM_CLOGMANAGER_H
#define SYSTEM_CLOGMANAGER_H

#include <cstdint>
#include <functional>

#include "tx_api.h"
#include "system/CR7XMLParser.h"

// Optional timer record of a log entry (not written to the file).
struct ExtTimer {
    uint32_t value;
    uint16_t value2;
};

class CLogEntry {
public:
    CLogEntry() : m_nTime(0), m_nType(0), m_nTimer(0), m_nTimer2(0) { m_szText[0] = '\0'; }
    virtual ~CLogEntry() {}

    uint32_t m_nTime;  // local standard time, seconds
    uint8_t m_nType;
    char m_szText[111];
    uint32_t m_nTimer;
    uint16_t m_nTimer2;
};

enum { LOG_DEFAULT_MAX = 100000, LOG_TEXT_MAX = 110 };

class CLogManager : public CR7XMLParser {
public:
    CLogManager();
    ~CLogManager() override;

    using CR7XMLParser::AddEntry;
    // Filters by the level mask (0 when dropped) and writes the entry; 1 when it passed.
    int AddEntry(unsigned char type, char* text, ExtTimer* timer);
    bool CheckLevel();
    void SetLogLevel(unsigned char level) { m_nLogLevel = level; }
    void SetMaxLogSize(unsigned int size) { m_nMaxLogSize = size; }
    unsigned int GetMaxLogSize() const { return m_nMaxLogSize; }
    unsigned char GetLogLevel() const { return m_nLogLevel; }
    // Share of the maximum size in use, in percent (0..255), of the log
    // that is served (below).
    unsigned char GetPerLog();
    // The log served as LOG.XML is the flash log without a card, and on a
    // card that takes no writes while flash holds a log: the card's log
    // stopped where the card stopped taking lines, and they wait in flash.
    bool ServedFromFlash();
    // Start-up, card ready: a card log that does not parse (a power cut left
    // its last entry unfinished, or another writer's bytes are in it) is
    // written anew with every whole entry it holds (what a cut-back keeps
    // of them when they come to the maximum size); one that parses stays as
    // it is.  1 when the file was rewritten.
    int RepairCardLog();
    // Start-up, card ready, before the working files are swept: the whole
    // copy "LOG.XML.NEW" an earlier firmware left beside the log is joined
    // with it, so that neither's entries are lost, each entry once.  A join
    // that cannot be done leaves both as they were and says so on the
    // console.  1 when joined.
    int TakeEarlierCardLog();
    // Start-up, card ready and taking writes (sound or needing a check;
    // after the join above): the lines a card refused in an earlier run,
    // kept in the flash log, are joined with the card's log, once and in
    // order; only then are they cleared from the flash log.  1 when joined.
    int TakeRefusedLines();
    // Start-up, after the card's repair: one entry (type 11) when the card
    // needs a person's check, so that whoever reads the log sees it.  1 when
    // logged.
    int LogCardNeedsCheck();
    unsigned char* GetEntry(int index) override;
    int GetFileType() override { return R7_FILE_LOG; }

    // True when type passes mask.
    static bool Passes(unsigned char type, unsigned char mask);
    // Cuts the card log back to its size when lines written without buffer
    // 1 took it past (the work for the end of any hold of the area).
    static void CutBackAfterHold();

    CLogEntry m_Entry;
    uint32_t m_nMaxLogSize;
    uint8_t m_nLogLevel;

private:
    // The maximum size in effect (0 stands for the default).
    unsigned int MaxSize() const;
    bool Lock();
    void Unlock();
    // Writes an entry to the flash log, the caller holding the log's mutex:
    // one the card refused after the begin mark of refused lines, one for
    // want of a card after their end mark.
    void FlashLine(const CLogEntry& entry, bool refused);
    void FlashMark(const CLogEntry& entry, const char* text);
    int CardWork(const std::function<int(unsigned char*)>& work);
    TX_MUTEX m_Mutex;
    uint8_t m_bMutexReady;
};

extern CLogManager g_Log;

// The line of one entry ("<ENT sec=.. code=.. ds=../>" and CR LF), text escaped.
int r7_log_entry_line(char* out, unsigned size, uint32_t time, unsigned type, const char* text);
// The card log at or above maxSize cut back to the newest third of its
// entries, with no new entry; nothing when buffer 1 cannot be had at once.
// 1 when cut back.  The caller holds the log's mutex.
int r7_card_log_cut_back(const char* name, unsigned int maxSize);
// The start's work on the card log, through the buffer 1 area `buffer`
// (held by the caller with the log's mutex); the heap holds no more than an
// entry line or two, however large the files.
// The card log that does not parse written anew with every whole entry it
// holds, or, at or above maxSize, what a cut-back keeps of them; 1 when
// rewritten.
int r7_card_log_repair(const char* name, unsigned char* buffer, unsigned int maxSize);
// The card log joined with the whole copy `earlier` beside it, which then
// goes: every entry of both once, in order (at or above maxSize, what a
// cut-back keeps of them).  A join that cannot be done (a file unreadable,
// no room on the card, a copy of more entries than buffer 1 holds hashes
// for) leaves both as they were and says so on the console.  It reads each
// file at most four times, whatever their lines.  1 when joined.
int r7_card_log_take_earlier(const char* name, const char* earlier, unsigned char* buffer, unsigned int maxSize);
// The same for the lines a card refused, written beside the log as a copy
// (`refused`): they may join another card's log, whose lines may be newer,
// so each goes in its place among the log's by its time.
int r7_card_log_take_refused(const char* name, const char* refused, unsigned char* buffer,
                             unsigned int maxSize);

#endif
