/*
 * Holds the player's start-up state and its error-report path. LogError filters a report, queues
 * it in m_ErrorLog and raises flag 0x2, on which the management task calls WriteErrorLog to put
 * the log on the card. UploadErrorLog builds its body in the request area, sends it through
 * SendHttpRequest and then drops only the records that were sent. NoteStoreFailure and NoteStored
 * stand in front of LogError so that a lasting store failure is reported once per cause. The
 * request and reply areas must be set before an upload.
 */
#include "services/CZ9PlayerAppLayer.h"

#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "services/OrvantisScope.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CardMount.h"

#include <cstdio>
#include <cstring>

// The work areas start null, so Initialize must hand them over before a body is built. Unplayed
// content is kept for 5184000 seconds, which is 60 days of 86400, until the schedule sets another
// time.
CZ9PlayerAppLayer::CZ9PlayerAppLayer()
    : m_nEventId(0), m_pHttpLayer(nullptr), m_pRequest(nullptr), m_pReply(nullptr), m_pChunk(nullptr),
      m_nPollInterval(0), m_nPlayerState(20), m_nLastStatus(0),
      m_nFileDownloadErrors(0), m_bContentMissing(0), m_nRetryInterval(120), m_nStartupParseMode(1),
      m_bScheduleChanged(1), m_bScheduleNotStored(0), m_nLoadFailures(0), m_nStoreFailures(0),
      m_nRuntimeLogInterval(900), m_nErrorLogInterval(900), m_nPostSuccessInterval(0), m_bSessionRestart(1), m_nGetScheduleErrors(0),
      m_nUpRuntimeErrors(0), m_nUpErrorErrors(0), m_nSecurityErrors(0), m_nAlertScheduleErrors(0),
      m_bScheduleReceived(0), m_bSessionFailed(0), m_bPollReady(0), m_nCompressionLevel(9), m_bAlertDownload(0), m_bDigestFailed(0),
      m_nPlaybackErrors(0), m_EventFlags(), m_nRuntimeMediaId(0), m_nRuntimeNumber(0), m_nRuntimeStart(0),
      m_bRuntimeOpen(0), m_nRuntimeWakes(0), m_nCurrentFileSize(0),
      m_nMaxFileSize(299000), m_nLogFileCount(0), m_nLogFileRead(0), m_nNextLogFile(0), m_RuntimeMutex(),
      m_bRuntimeMutexCreated(0), m_nLoggingInterval(1800), m_bLowSpace(0), m_nFileCount(0), m_CleanupMutex(),
      m_bUpdatePending(0), m_bStop(0), m_pCapturedFrame(nullptr), m_nCleanupTime(5184000),
      m_nScheduleChangeFlag(0), m_nPropertiesChangeFlag(0), m_DownloadFile(), m_bDownloadFileOpen(0),
      m_DownloadMutex(), m_bDownloadMutexCreated(0),
      m_ManagerThread(), m_pManagerStack(nullptr),
      m_ManagerPath(), m_bTaskDone(0), m_TaskStart(), m_nLastEvent(0), m_nThreadRestarts(0), m_bThreadStarted(0),
      m_nLastCleanupTime(0)
{
    memset(m_szRuntimeName, 0, sizeof m_szRuntimeName);
    memset(m_szRuntimeZone, 0, sizeof m_szRuntimeZone);
    memset(m_szLineBuffer, 0, sizeof m_szLineBuffer);
    memset(m_szNumberBuffer, 0, sizeof m_szNumberBuffer);
    memset(m_LogFileQueue, 0, sizeof m_LogFileQueue);
    // Zeroed records have inUse 0, which is how CreateFileLog recognises a free slot.
    memset(m_FileRecords, 0, sizeof m_FileRecords);
    memset(m_FileList, 0, sizeof m_FileList);
    memset(m_szStatusText, 0, sizeof m_szStatusText);
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    memset(m_szServiceURL, 0, sizeof m_szServiceURL);
    memset(m_szMessage, 0, sizeof m_szMessage);
    memset(m_SessionRequest, 0, sizeof m_SessionRequest);
    memset(m_SessionReply, 0, sizeof m_SessionReply);
}

CZ9PlayerAppLayer::~CZ9PlayerAppLayer()
{
    // Refused without a kernel or a task.
    tx_thread_terminate(&m_ManagerThread);
    // ThreadX deletes only a completed or terminated thread, so the terminate comes first; the
    // stack goes last because the task runs on it.
    tx_thread_delete(&m_ManagerThread);
    delete[] m_pManagerStack;
}

void CZ9PlayerAppLayer::SetPlayerId(const char* text)
{
    // Clearing first makes null leave an empty id; longer text is cut to 49 characters plus the
    // terminator.
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    if (text)
        snprintf(m_szPlayerId, sizeof m_szPlayerId, "%s", text);
}

void CZ9PlayerAppLayer::SetServiceURL(const char* text)
{
    memset(m_szServiceURL, 0, sizeof m_szServiceURL);
    if (text)
        snprintf(m_szServiceURL, sizeof m_szServiceURL, "%s", text);
}

void CZ9PlayerAppLayer::CreateEventFlags()
{
    // Refused when the group exists in this kernel.
    tx_event_flags_create(&m_EventFlags, const_cast<CHAR*>("Orvantis Event Flags"));
}

int CZ9PlayerAppLayer::LogError(int type, int code, const char* message, const char* source, const char* detail)
{
    // This test precedes the playback count and the missing-content mark, so a dropped report
    // changes neither.
    if (!g_WebClientManager.m_bSchedClientEnabled || m_ErrorLog.m_nRecords >= 9995)
        return 0;
    if (type == 3 || type == 11)
        ++m_nPlaybackErrors;
    // Type 11 passes both tests: it counts as a playback error and also marks content as missing.
    if (type == 2 || type == 11)
        ContentMissing(true);
    m_ErrorLog.AddEntry(type, code, message, source, detail);
    CreateEventFlags();
    // The entry is queued before the flag goes up, so the woken task finds it; TX_OR leaves other
    // pending flags set.
    tx_event_flags_set(&m_EventFlags, 0x2, TX_OR);
    return 1;
}

void CZ9PlayerAppLayer::NoteStoreFailure(uint8_t cause, int type, const char* message, const char* detail)
{
    // Each cause has its own bit: with 0x1 already noted, cause 0x2 gives 0x1 & 0x2 = 0, so it is
    // logged and the mask becomes 0x3.
    if (m_nStoreFailures & cause)
        return;
    m_nStoreFailures |= cause;
    LogError(type, 0, message, "DataServices", detail);
}

void CZ9PlayerAppLayer::NoteStored(uint8_t cause)
{
    // Clears this cause alone, so 0x3 with cause 0x2 leaves 0x1, and the next failure of that
    // cause is logged again.
    m_nStoreFailures &= static_cast<uint8_t>(~cause);
}

void CZ9PlayerAppLayer::WriteErrorLog()
{
    if (m_ErrorLog.QueuedCount() > 0 || m_ErrorLog.m_nRecords > 0)
        m_ErrorLog.ToFile();
}

unsigned long CZ9PlayerAppLayer::BuildUploadErrorLog()
{
    memset(m_pRequest, 0, CZ9PlayerErrorLog::kAreaSize);
    return m_ErrorLog.ToBuffer(m_pRequest);
}

int CZ9PlayerAppLayer::UploadErrorLog()
{
    // Nothing to send counts as success, but this return leaves m_nErrorLogInterval unchanged.
    if (m_ErrorLog.m_nRecords == 0)
        return 1;
    const unsigned long length = BuildUploadErrorLog();
    memset(m_pReply, 0, CZ9PlayerErrorLog::kAreaSize);
    unsigned long replyLength = CZ9PlayerErrorLog::kAreaSize;
    if (!SendHttpRequest(ORVN_UPLOAD_ERROR_LOG, reinterpret_cast<char*>(m_pRequest), length, m_pReply, &replyLength,
                         nullptr))
        return 0;
    // Only what the body carried leaves the table; the file goes, and is
    // written again by the management task when records stay.
    if (m_ErrorLog.Lock()) {
        const int kept = m_ErrorLog.ForgetSent();
        // (A card that takes no write keeps its file: the records in it
        // were not read, and wait for a card that takes the delete; so does
        // a file whose records join the table only now.)
        if (g_SystemManager.IsCardReady() && r7_card_use(&g_FileSystem_SD.m_Media).takesWrites &&
            m_ErrorLog.FileInTable()) {
            OrvantisScope folder;
            fx_file_delete(folder.Media(), const_cast<CHAR*>("ErrorLog.xml"));
            fx_media_flush(folder.Media());
        }
        g_DirectoryFile.m_Cache.RemoveEntry(const_cast<char*>("ErrorLog.xml"));
        m_ErrorLog.PutLock();
        if (kept) {
            CreateEventFlags();
            tx_event_flags_set(&m_EventFlags, 0x2, TX_OR);
        }
    }
    // The first successful send moves the interval from its starting 900 seconds to the logging
    // interval, 1800 unless the schedule set another.
    m_nErrorLogInterval = m_nLoggingInterval;
    return 1;
}

unsigned long CZ9PlayerAppLayer::GetMediaID(const char* name)
{
    if (!name)
        return 0;
    const char* dot = strrchr(name, '.');
    if (!dot)
        return 0;
    // Walks back from the last dot over digits: "clip_4711.mp4" gives 4711, while "clip.mp4"
    // leaves start at the dot and gives 0. Of a longer run only the last 11 digits count.
    const char* start = dot;
    while (start > name && start[-1] >= '0' && start[-1] <= '9' && dot - start < 11)
        --start;
    // Eleven digits reach 99999999999, more than 32 bits hold, so the sum is kept in 64 bits until
    // the return.
    unsigned long long id = 0;
    for (const char* p = start; p < dot; ++p)
        id = id * 10 + static_cast<unsigned>(*p - '0');
    return static_cast<unsigned long>(id);
}
