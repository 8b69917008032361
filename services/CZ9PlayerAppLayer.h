// Content player manager of the content service: URL, identity, timing.
#ifndef SERVICES_CZ9PLAYERAPPLAYER_H
#define SERVICES_CZ9PLAYERAPPLAYER_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>
#include <ctime>

#include "common/DisplayDriver/Queue.h"
#include "fx_api.h"
#include "services/CZ9PlayerErrorLog.h"
#include "services/CZ9PlayerHttpLayer.h"
#include "tx_api.h"

// One closed run-time (proof-of-play) record.
struct RuntimeLogStruct {
    char name[110];
    char zone[110];
    uint32_t mediaId;
    uint32_t first;
    uint32_t second;
    uint32_t startTime;  // local seconds when the record was opened
};

// One content file watched for the clean-up of content not played for long.
struct FilePlayedRecord {
    char name[110];
    uint8_t inUse;
    uint8_t removed;
    uint32_t lastPlayed;  // local seconds
};

// One download in progress: the file's name as the service gives it, the
// base64 MD5 of the whole file, and the working file the chunks go into.
struct FileDownload {
    std::string name;
    std::string hash;
    std::string workName;
};

class CZ9PlayerAppLayer {
public:
    CZ9PlayerAppLayer();
    virtual ~CZ9PlayerAppLayer();

    // ---- requests and the session ----
    // Records the exchange and the three areas of the content task
    // (request and reply of 300,000 bytes, chunks of 120,000), initialises
    // the exchange, creates the management task and readies the logs.
    void Initialize(unsigned char* request, unsigned char* reply, unsigned char* chunk);
    // Sends one request of `kind` (an action number) with its body, opening
    // a session first when one is needed; three attempts.  replyLength: on
    // entry the bytes of `reply` cleared before each send (its capacity), on
    // return the body's length.  1 on success, 0 on failure.
    int SendHttpRequest(unsigned char kind, char* body, unsigned long bodyLength, unsigned char* reply,
                        unsigned long* replyLength, Custom_Header* headers);
    // 0 when the service took the controller's key, else the exchange's
    // status (-10: not registered).
    int32_t SecurityInit();
    // 1 when the session opened, else 0.
    int StartSession();
    // The service does not know the controller: the stored schedules go,
    // the display shows the pairing code.
    void UnregisteredPlayer();
    // One session exchange through the session buffers, and its failure
    // in the error log (type 10).
    int32_t SessionExchange(unsigned char kind);
    void LogSessionError(unsigned char kind, int32_t status);

    // ---- the management task "Kavecast Management Task" ----
    // Creates "Orvantis Event Flags" and, when the group is there, the task
    // (started at once); a task already running is kept.  1 when it runs.
    int CreateTask();
    static void KavecastThreadProc(ULONG_PTR player);
    // One pass over the events received, in the order 0x1, 0x2, 0x4, 0x8,
    // 0x10.
    void Task(unsigned long flags);
    // Terminates, resets and resumes the task; every call but the first
    // counts a restart.
    void ResetOrvantisThread();
    // Every file of the current folder not ending in ".xml" or ".txt" gets a
    // played-file record (once).
    void LogCurrentContent();
    // Deletes the content files not played for the cleanup time and frees
    // their records.
    void ContentCleanup();
    // Frees the records of removed files and their hash-cache entries.
    void ClearDeadFileLogs();
    void RemoveHashFromCache(const char* name);
    // Console print-outs of the task and the cleanup.
    void DisplayOrvantisTaskStatus();
    void PrintCleanupStatus();

    // ---- run-time (proof-of-play) log, in "\ORVANTIS" ----
    // Sends every numbered run-time file queued for upload (the current file
    // is closed off first) and deletes each one sent; always 1.
    int UploadRunTimeLog();
    // Management task, event 0x1: writes the waiting records as lines of
    // "RuntimeLog.txt".  1 when the queue was emptied, 0 when it stopped
    // early (low space, lock refused).
    int RuntimeLogToFile();
    // Closes off "RuntimeLog.txt" as the next numbered file and queues it.
    void QueueLog();
    // Start-up: the line numbers continue after the last one of the old
    // file, which is then queued for upload.
    void InitRuntimeLogging();
    // Rebuilds the file-number queue from the numbered files of the folder.
    void UpdateRuntimeLogTracking();
    // Sets the logging interval and both upload intervals.
    void SetLoggingInterval(unsigned long seconds);
    // File-number queue: the name of the file at the read index (0 when the
    // queue is empty), move past it, drop it.
    int DequeueLog(char* name);
    void SkipQueueEntry();
    void AdvanceQueue();
    // The upload body around a file's bytes in the request buffer; its length.
    unsigned long BuildUploadRunTimeLog(unsigned char* data, unsigned long length);
    // One record's line into the line buffer (eid: the event counter); its
    // length.
    int FormatRuntimeLine(const RuntimeLogStruct& record);

    // ---- error log ----
    // Management task, event 0x2: writes "ErrorLog.xml" when reports wait
    // or records are held.
    void WriteErrorLog();
    // Sends the record table; 1 when it was empty or sent, 0 on failure.
    int UploadErrorLog();
    // The upload body in the request buffer; its length.
    unsigned long BuildUploadErrorLog();
    // Gives back the two log locks after the management task was restarted
    // while it held them.
    void ReleaseLogMutexes();

    // Deflate level of request bodies; values above 9 become 9.
    void SetCompressionLevel(unsigned char level) { m_nCompressionLevel = level > 9 ? 9 : level; }
    void SetPlayerId(const char* text);
    void SetServiceURL(const char* text);
    // The player's status text for its state; with detail, state 2 adds the
    // registration code.
    const char* GetPlayerStatus(unsigned char detail);

    // The program-wide sink for problems the content service should hear
    // about: dropped (0) while the content service is disabled or the error
    // log holds 9,995 records; else queued in the error log and flag 0x2 of
    // "Orvantis Event Flags" raised (1).  Types 3 and 11 count a playback
    // error.
    int LogError(int type, int code, const char* message, const char* source, const char* detail);
    // The media identifier of a content file name: the run of digits (at
    // most 11) that ends just before the last dot; 0 when there is none.
    static unsigned long GetMediaID(const char* name);
    // Creates "Orvantis Event Flags" (once).
    void CreateEventFlags();

    // Run-time records: opens the record of the item now shown (the zone
    // text "0" when none is given); closes it with the two counts into the
    // record queue (dropped with an error while 29 wait) and wakes the
    // management task (flag 0x1) at once during frames held 10 ticks or
    // more, else every eleventh record.  0 while the content service is
    // disabled.
    void StartRuntimeEvent(const char* name, unsigned long mediaId, unsigned long number, const char* zone);
    int LogRuntimeEvent(const char*, unsigned long, unsigned long first, unsigned long second);
    // Played-file records of the content clean-up: the file's last-played
    // time, a new record when it has none.  Skipped while the clean-up holds
    // its mutex.
    void LogFilePlayed(const char* name);
    void CreateFileLog(const char* name, bool unique);
    // ---- content downloads (all in the calling thread's current folder,
    // "\ORVANTIS") ----
    // Makes sure the named file of that size and base64 MD5 is on the card:
    // 1 when it is current or was installed (perhaps as its pending copy),
    // 0 on any failure (a name that is not a plain file name of at most
    // kMaxContentName characters is refused before the card is touched).
    int GetFile(char* name, int mediaId, unsigned long size, char* hash, unsigned char alert);
    // True when the file (or, with `pending`, its pending copy when there is
    // one) must be fetched: missing, another size or another digest.
    bool FileNeedsUpdate(char* name, int mediaId, unsigned long size, char* hash, bool pending);
    // Logs "File Download Error" with the message buffer's text as detail,
    // as an error of `type`, and counts it.
    void DownloadError(unsigned char type);
    // Steps of a download, named for the tests.
    unsigned long ResumeExistingDownload(FileDownload* download);
    // 0: the cache holds this digest for the file; 1: another; -1: none.
    int MatchCachedHash(const char* name, const char* hash);
    void BuildGetFileChunk(int mediaId, unsigned long offset);
    bool ValidChunkHash(const unsigned char* data, unsigned long length);
    bool ValidFileHash(const char* name, unsigned long size, const char* hash);
    void StoreHash(const char* name, const char* hash);
    // Longest content file name: room for "_KTWB" and the terminator in 112.
    enum { kMaxContentName = 106, kReadBufferSize = 100000 };

    // ---- schedule fetch and hand-over ----
    // Asks the service for the schedule and hands a new one over: 1 when one
    // was obtained or nothing is newer, 0 on failure.
    int GetSchedule();
    void BuildPollRequest();
    // Rotates the stored schedules, writes the reply as the current one and
    // loads it with its content: ParseSchedule(0)'s result.
    int ParseResponse(char* data, unsigned long length);
    // Content of the loaded schedule is missing: the next request asks for
    // the schedule afresh.
    void ContentMissing(bool missing);
    // A card file of the content player that could not be stored, by
    // cause: the failure is logged (error `type`, source "DataServices")
    // the first time only, until NoteStored of that cause.
    enum { kStoreSchedule = 0x1, kStoreDownload = 0x2 };
    void NoteStoreFailure(uint8_t cause, int type, const char* message, const char* detail);
    void NoteStored(uint8_t cause);
    // Without the service, or with a document that did not load: the
    // stored schedule (or the newest whole copy kept before it) with the
    // fallback load kind, only while none is loaded (a loaded one plays on
    // undisturbed); the calling thread's folder is kept.
    void LoadStoredWhenNoneLoaded();

    // Swaps pending "_KTWB" copies of downloaded files into place in the
    // calling thread's current folder: 1 when no swap failed (also when
    // nothing was pending), 0 otherwise (the pending flag set again).
    int UpdateContent();

    uint32_t m_nEventId;
    CZ9PlayerHttpLayer m_HttpLayer;
    CZ9PlayerHttpLayer* m_pHttpLayer;
    char m_szPlayerId[50];
    unsigned char* m_pRequest;  // 300,000 bytes
    unsigned char* m_pReply;    // 300,000 bytes
    unsigned char* m_pChunk;    // 120,000 bytes
    char m_szServiceURL[250];
    // Seconds the content task waits before its next schedule fetch.
    uint32_t m_nPollInterval;
    uint8_t m_nPlayerState;
    int32_t m_nLastStatus;
    uint32_t m_nFileDownloadErrors;  // "FileDownloadErr"
    uint8_t m_bContentMissing;
    uint32_t m_nRetryInterval;       // seconds, at least 20
    uint8_t m_nStartupParseMode;     // fallback load kind: the stored schedule without the service
    uint8_t m_bScheduleChanged;
    // The last schedule received could not be stored on the card: the
    // content task asks for it again at its next poll, not at once.
    uint8_t m_bScheduleNotStored;
    // Schedule answers in a row that were stored but did not load: the
    // third waits the retry interval, as a request that failed three times.
    uint8_t m_nLoadFailures;
    // Causes whose store failure is logged and not yet followed by a store.
    uint8_t m_nStoreFailures;
    // Upload intervals of the run-time and error logs, seconds.
    uint32_t m_nRuntimeLogInterval;
    uint32_t m_nErrorLogInterval;
    // Copied into the poll interval after a successful request.
    uint32_t m_nPostSuccessInterval;
    unsigned char m_SessionRequest[2000];
    unsigned char m_SessionReply[2000];
    uint8_t m_bSessionRestart;       // open a session before the next request
    // Failure counters of the console and the diagnostic values.
    uint32_t m_nGetScheduleErrors;   // "GetScheduleError"
    uint32_t m_nUpRuntimeErrors;     // "UpRuntimeError"
    uint32_t m_nUpErrorErrors;       // "UpErrorError"
    uint32_t m_nSecurityErrors;      // "Security Error"
    uint32_t m_nAlertScheduleErrors; // "AlertScheduleErr"
    uint8_t m_bScheduleReceived;
    uint8_t m_bSessionFailed;        // a SecurityInit of the current request failed
    // The change-flag poll runs: the poll client's switch of CONFIG.XML,
    // taken when the content task sets up its layers.
    uint8_t m_bPollReady;
    uint8_t m_nCompressionLevel;
    uint8_t m_bAlertDownload;    // 1 while the file being fetched belongs to an alert
    // Set by a download whose whole file failed its digest check (the alert
    // client fetches its schedule again).
    uint8_t m_bDigestFailed;
    char m_szStatusText[100];    // formatted status texts
    CZ9PlayerErrorLog m_ErrorLog;
    uint32_t m_nPlaybackErrors;  // "PlaybackError" counter
    // "Orvantis Event Flags": 0x1 run-time records wait, 0x2 an error
    // report waits, 0x10 a captured frame, 0x10000000 the controller stops.
    TX_EVENT_FLAGS_GROUP m_EventFlags;
    // The open run-time record.
    uint32_t m_nRuntimeMediaId;
    char m_szRuntimeName[110];
    uint32_t m_nRuntimeNumber;
    uint32_t m_nRuntimeStart;
    char m_szRuntimeZone[110];
    uint8_t m_bRuntimeOpen;
    Queue<RuntimeLogStruct> m_RuntimeQueue;
    uint8_t m_nRuntimeWakes;
    // Run-time files: the line being written, the bytes of the current
    // "RuntimeLog.txt" and the size at which it is closed off.
    char m_szLineBuffer[1000];
    char m_szNumberBuffer[40];
    uint32_t m_nCurrentFileSize;
    uint32_t m_nMaxFileSize;
    // Numbers N of the files "RuntimeLog_N.txt" waiting for upload.
    enum { kMaxQueuedLogs = 500 };
    uint16_t m_LogFileQueue[kMaxQueuedLogs];
    int32_t m_nLogFileCount;
    int32_t m_nLogFileRead;
    int32_t m_nNextLogFile;
    // "RUNTIME LOG MUTEX": the current file and the file-number queue.
    TX_MUTEX m_RuntimeMutex;
    uint8_t m_bRuntimeMutexCreated;
    // Seconds between uploads after the first (the schedule's
    // "LoggingInterval").
    uint32_t m_nLoggingInterval;
    // Set while the card is too full for run-time lines.
    uint8_t m_bLowSpace;
    // Played-file records and their list, guarded by
    // "Content Cleanup Monitor MUTEX".
    enum { kFileRecords = 1000 };
    FilePlayedRecord m_FileRecords[kFileRecords];
    FilePlayedRecord* m_FileList[kFileRecords];
    int32_t m_nFileCount;
    TX_MUTEX m_CleanupMutex;
    // Takes "Content Cleanup Monitor MUTEX" (created on first use).
    bool TakeCleanupMutex(unsigned long wait);
    // A downloaded file waits as its "_KTWB" copy.
    uint8_t m_bUpdatePending;
    // Set by the display's reset before it raises 0x10000000.
    uint8_t m_bStop;
    // Frame handed over by the display's capture, written as "DISPLAY.BMP".
    class CImage* m_pCapturedFrame;
    // Content not played for this long (seconds) is cleaned up; the
    // schedule's "SmallFileCleanUpDelay" sets it.
    uint32_t m_nCleanupTime;
    // The change flags of the loaded schedule reported to the service.
    uint32_t m_nScheduleChangeFlag;
    uint32_t m_nPropertiesChangeFlag;
    // Text of the next error entry (a failed download's file name).
    char m_szMessage[100];
    // Downloads: the one file handle and read buffer that GetFile,
    // FileNeedsUpdate and ValidFileHash share, serialised by "Content
    // Download Mutex" (the web task and the console both fetch).
    FX_FILE m_DownloadFile;
    uint8_t m_bDownloadFileOpen;
    std::vector<unsigned char> m_ReadBuffer;
    TX_MUTEX m_DownloadMutex;
    uint8_t m_bDownloadMutexCreated;
    std::list<FileDownload> m_PartialDownloads;

    // The management task, its folder and its console state.
    TX_THREAD m_ManagerThread;
    uint8_t* m_pManagerStack;
    FX_LOCAL_PATH m_ManagerPath;
    uint8_t m_bTaskDone;
    struct tm m_TaskStart;
    uint8_t m_nLastEvent;
    uint32_t m_nThreadRestarts;  // "Orvn Thread Restarts"
    uint8_t m_bThreadStarted;
    uint32_t m_nLastCleanupTime; // local seconds (plus an hour in summer)

private:
    class DownloadLock;
    void CloseDownloadFile();
    void RemovePartialDownload(const std::string& name);
    // Makes "\ORVANTIS" the calling thread's current folder (created when
    // missing).
    void EnterContentFolder();
};

#endif
