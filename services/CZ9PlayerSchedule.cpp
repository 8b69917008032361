// The schedule fetch of the content player: the request carries the change
// flags of the loaded schedule and what the sign shows; a new document is
// stored as "QUORVANE_SCHEDULE.XML" in the card's root (the two before it
// kept as "_1" and "_2") and handed to the schedule manager, which fetches
// its content and loads it.
#include <cstdio>
#include <cstring>

#include "display/CR7Display.h"
#include "fx_api.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/SdRootScope.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/main.h"

namespace {
const unsigned long kArea = 300000;
const char* const (&kScheduleFiles)[3] = CQuorvaneScheduleManager::kStoredSchedules;

// True when the stored file holds exactly these bytes.
bool StoredIs(FX_MEDIA* media, CHAR* name, const char* data, unsigned long length)
{
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, name, FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    bool same = file.fx_file_current_file_size == length;
    unsigned long at = 0;
    char block[512];
    while (same && at < length) {
        ULONG got = 0;
        const ULONG want = ULONG(length - at < sizeof block ? length - at : sizeof block);
        same = fx_file_read(&file, block, want, &got) == FX_SUCCESS && got == want &&
               memcmp(block, data + at, want) == 0;
        at += want;
    }
    fx_file_close(&file);
    return same;
}
}  // namespace

void CZ9PlayerAppLayer::LoadStoredWhenNoneLoaded()
{
    if (g_QuorvaneScheduleManager.m_bScheduleLoaded)
        return;
    SdRootScope root;
    g_QuorvaneScheduleManager.ParseSchedule(m_nStartupParseMode, true);
}

void CZ9PlayerAppLayer::ContentMissing(bool missing)
{
    m_bContentMissing = missing ? 1 : 0;
    if (missing)
        m_nScheduleChangeFlag = 0;
}

void CZ9PlayerAppLayer::BuildPollRequest()
{
    memset(m_pRequest, 0, kArea);
    char version[40];
    snprintf(version, sizeof version, "%s-%i.%02i.%ib%i", R7_FIRMWARE_PART, 2, 4, 1, 2);
    const char* message = g_Display.GetCurrentMessageName(nullptr);
    snprintf(reinterpret_cast<char*>(m_pRequest), kArea,
             "<PollRequest>\r\n"
             "<cft nm=\"pcf\" val=\"%lu\"/>\r\n"
             "<cft nm=\"scf\" val=\"%lu\"/>\r\n"
             "<pt cat=\"stat\" nm=\"np\" val=\"%s\"/>\r\n"
             "<pt cat=\"stat\" nm=\"pv\" val=\"%s\"/>\r\n"
             "</PollRequest>\r\n",
             static_cast<unsigned long>(m_nPropertiesChangeFlag), static_cast<unsigned long>(m_nScheduleChangeFlag),
             message ? message : "", version);
}

int CZ9PlayerAppLayer::GetSchedule()
{
    // The areas come with Initialize: before the content task set the
    // player up (or with the service off) the console's "getsched" finds none.
    if (!m_pRequest || !m_pReply)
        return 0;
    BuildPollRequest();
    memset(m_pReply, 0, kArea);
    unsigned long length = kArea;
    char* body = reinterpret_cast<char*>(m_pRequest);
    if (!SendHttpRequest(ORVN_GET_SCHEDULE, body, strlen(body), m_pReply, &length, nullptr)) {
        m_nLoadFailures = 0;
        LoadStoredWhenNoneLoaded();
        m_nScheduleChangeFlag = 0;
        m_nPropertiesChangeFlag = 0;
        return 0;
    }
    if (length == 0) {
        if (m_nScheduleChangeFlag != 0) {
            // Nothing newer than what plays.
            m_bScheduleReceived = 1;
            m_bScheduleNotStored = 0;
            return 1;
        }
        snprintf(m_szMessage, sizeof m_szMessage, "%s", "No data in Poll response");
        LogError(1, 0, m_szMessage, "Web Service", "No Data in Schedule response");
        m_nPlayerState = 4;
        LoadStoredWhenNoneLoaded();
        m_nScheduleChangeFlag = 0;
        m_nPropertiesChangeFlag = 0;
        return 0;
    }
    if (length > kArea) {
        LogError(1, 0, "Orvantis Schedule to large!", "DataServices", "Contact ZVR firmware team if problem exists");
        return 0;
    }
    const int result = ParseResponse(reinterpret_cast<char*>(m_pReply), length);
    if (m_bScheduleNotStored) {
        // Logged once until a document is stored again; the schedule that
        // plays (or the one stored before) goes on, and the document is
        // asked for again at the next poll.
        LoadStoredWhenNoneLoaded();
        return 0;
    }
    if (result == 0) {
        // Stored but not loaded: as a failed request, the schedule that
        // plays goes on, a sign without one takes the stored schedule (or
        // the newest whole copy kept before it), and the next request asks
        // afresh.  The exchange itself went well and left the interval of
        // a success; the third such answer in a row waits the retry
        // interval, as a request that failed three times does.
        snprintf(m_szMessage, sizeof m_szMessage, "%s", "Error parsing Poll response");
        LogError(1, 0, "Failed to parse schedule", "Web Service", m_szMessage);
        LoadStoredWhenNoneLoaded();
        m_nScheduleChangeFlag = 0;
        m_nPropertiesChangeFlag = 0;
        if (++m_nLoadFailures >= 3) {
            m_nLoadFailures = 0;
            m_nPollInterval = m_nRetryInterval;
        }
        return 0;
    }
    m_nLoadFailures = 0;
    ContentMissing(result == -1);
    m_bScheduleReceived = 1;
    return 1;
}

int CZ9PlayerAppLayer::ParseResponse(char* data, unsigned long length)
{
    m_bScheduleNotStored = 0;
    if (!g_SystemManager.IsCardReady())
        return 0;
    int result = 0;
    {
        SdRootScope root;
        FX_MEDIA* media = root.Media();
        CHAR* current = const_cast<CHAR*>(kScheduleFiles[0]);
        CHAR* previous = const_cast<CHAR*>(kScheduleFiles[1]);
        CHAR* oldest = const_cast<CHAR*>(kScheduleFiles[2]);
        // The same document again (fetched every second while its content
        // is missing) is not written again: it is handed over as stored.
        bool stored = StoredIs(media, current, data, length);
        if (!stored) {
            // The new document is written whole beside the stored ones
            // before they move up; on a card without room for it nothing
            // moves and the stored documents stay as they were.
            char working[FX_MAX_LONG_NAME_LEN];
            r7_card_working_name(current, working, sizeof working);
            UINT status = r7_card_write_whole(media, working, data, length, false);
            if (status == FX_SUCCESS) {
                const bool had = r7_card_entry_size(media, current, nullptr);
                if (had) {
                    if (r7_card_entry_size(media, previous, nullptr)) {
                        fx_file_delete(media, oldest);
                        fx_file_rename(media, previous, oldest);
                    }
                    fx_file_delete(media, previous);
                    fx_file_rename(media, current, previous);
                }
                status = fx_file_rename(media, working, current);
                if (status != FX_SUCCESS) {
                    fx_file_delete(media, working);
                    if (had)
                        fx_file_rename(media, previous, current);
                }
                fx_media_flush(media);
            }
            stored = status == FX_SUCCESS;
            if (!stored) {
                char detail[48];
                if (status == FX_NO_MORE_SPACE)
                    snprintf(detail, sizeof detail, "%s card full", kScheduleFiles[0]);
                else
                    snprintf(detail, sizeof detail, "%s FileX status %u", kScheduleFiles[0], unsigned(status));
                NoteStoreFailure(kStoreSchedule, 1, "Schedule could not be stored", detail);
            }
        }
        m_bScheduleNotStored = stored ? 0 : 1;
        if (stored)
            NoteStored(kStoreSchedule);
        m_nPlayerState = 3;
        result = stored ? g_QuorvaneScheduleManager.ParseSchedule(0) : 0;
        m_nPlayerState = result == 1 ? 0 : 4;
    }
    return result;
}
