/*
 * Fetches the alert schedule, downloads the files it names and fills the alert and playlist
 * tables. GetAlertsSchedule makes the request and does nothing more when the change flag is the
 * one already loaded. ParseResponse runs the same XML through the parser four times, and m_nPass
 * tells startElement what to do: check the root, fetch child files, fetch playlist files, fill the
 * tables. The parser callbacks return nothing, so m_bDownloadFailed and m_nOutcome carry failures
 * out of them. ParseResponse touches the tables only after the downloads succeeded, so a failed
 * file leaves the current alerts in place.
 */
#include "services/CAlertAppLayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "comm/ip_printf.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "services/OrvantisScope.h"
#include "system/CClock.h"
#include "system/CardFileWrite.h"
#include "system/FileNameCheck.h"

namespace {

// Bytes cleared in the reply buffer and offered to the request, so the buffer given to Initialize
// must hold at least this many.
const unsigned long kAreaSize = 300000UL;
// Failed digest checks of alert files fetched again with the whole schedule.
int32_t s_nDigestRetries = 0;

bool Traced() { return (g_WebClientManager.m_nWebDebugMask & 0x04) != 0; }

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

const char* Attribute(const char** attributes, const char* name)
{
    // Expat passes names and values in turn, ended by a null. The returned text belongs to the
    // parser and is valid only during the callback.
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2)
        if (strcmp(attributes[i], name) == 0)
            return attributes[i + 1];
    return nullptr;
}

unsigned long Number(const char** attributes, const char* name)
{
    const char* value = Attribute(attributes, name);
    // A missing attribute and one that does not start with a number both give 0.
    return value ? strtoul(value, nullptr, 10) : 0;
}

long Signed(const char** attributes, const char* name)
{
    const char* value = Attribute(attributes, name);
    return value ? strtol(value, nullptr, 10) : 0;
}

void Text(const char** attributes, const char* name, char* out, size_t size)
{
    const char* value = Attribute(attributes, name);
    // Text too long for the field is cut, and the result is terminated either way.
    snprintf(out, size, "%s", value ? value : "");
}

// A date-time attribute as the tables keep it: full year, month 1-12.
void DateTime(const char** attributes, const char* name, struct tm* out)
{
    memset(out, 0, sizeof *out);
    if (const char* value = Attribute(attributes, name))
        ParseTimeString(out, value);
}

// The fields of a "plt" common to the passes.
void ReadPlaylistEntry(const char** attributes, PlayListsTableEntry_s* entry)
{
    // Fields not read here, such as the duration and the delete date, start at zero.
    memset(entry, 0, sizeof *entry);
    entry->playlistId = static_cast<uint32_t>(Number(attributes, "pid"));
    entry->mediaId = static_cast<uint32_t>(Number(attributes, "mid"));
    Text(attributes, "fn", entry->name, sizeof entry->name);
    entry->size = static_cast<uint32_t>(Number(attributes, "fs"));
    Text(attributes, "fh", entry->hash, sizeof entry->hash);
    entry->po = static_cast<uint32_t>(Number(attributes, "po"));
}

// A name the content folder can take: checked before anything is stored or
// fetched by it.
bool NameAccepted(const char** attributes)
{
    const char* name = Attribute(attributes, "fn");
    // Looks at the raw attribute, since the copy in an entry is cut to the field and would hide a
    // name that is too long.
    return name && IsSafeFileName(name, sizeof(PlayListsTableEntry_s::name) - 1);
}

}  // namespace

CAlertAppLayer::CAlertAppLayer()
    : CExpat(true), m_pHttpLayer(nullptr), m_pRequest(nullptr), m_pReply(nullptr), m_nRetryWait(0),
      m_nOutcome(kGood), m_nPass(kPassRoot), m_nRootState(255), m_nAlertChangeFlag(0), m_nAlertScheduleTime(0),
      m_nNodes(0), m_bAlertChanged(0), m_bDownloadFailed(0)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    memset(m_Nodes, 0, sizeof m_Nodes);
    // The size matches the limit in SetURL, which also copes with a failed allocation.
    m_pURL = static_cast<char*>(calloc(250, 1));
}

CAlertAppLayer::~CAlertAppLayer()
{
    free(m_pURL);
}

// The buffers are only borrowed: the destructor frees the URL and leaves them alone.
int CAlertAppLayer::Initialize(unsigned char* request, unsigned char* reply)
{
    m_pRequest = request;
    m_pReply = reply;
    m_pHttpLayer = &Player().m_HttpLayer;
    return 1;
}

void CAlertAppLayer::SetPlayerId(const char* text)
{
    memset(m_szPlayerId, 0, sizeof m_szPlayerId);
    if (text)
        snprintf(m_szPlayerId, sizeof m_szPlayerId, "%s", text);
}

void CAlertAppLayer::SetURL(const char* text)
{
    if (m_pURL && text)
        snprintf(m_pURL, 250, "%s", text);
}

int CAlertAppLayer::InsertNode(const AlertTypeNode_s& node)
{
    // A full list refuses the node and says so with 0.
    if (m_nNodes >= kMaxNodes)
        return 0;
    m_Nodes[m_nNodes++] = node;
    return 1;
}

// With duplicate ids the first node wins. The pointer leads into m_Nodes and is good only while
// the list stays as it is.
AlertTypeNode_s* CAlertAppLayer::GetNodeByID(unsigned long playlistId)
{
    for (int i = 0; i < m_nNodes; ++i)
        if (m_Nodes[i].playlistId == playlistId)
            return &m_Nodes[i];
    return nullptr;
}

AlertTypeNode_s* CAlertAppLayer::GetNodeByIndex(int index)
{
    return index >= 0 && index < m_nNodes ? &m_Nodes[index] : nullptr;
}

bool CAlertAppLayer::IsChildFile(const char* name)
{
    const size_t length = name ? strlen(name) : 0;
    // Names of up to five characters are not child files whatever their ending: "a.jpg" has
    // exactly five and is treated like "show.kwim", while "ab.jpg" is a child file.
    if (length <= 5)
        return false;
    return strcasecmp(name + length - 5, ".kwim") != 0;
}

int CAlertAppLayer::GetAlertsSchedule()
{
    CZ9PlayerAppLayer& player = Player();
    const uint32_t loaded = m_nAlertChangeFlag;
    if (m_pReply)
        memset(m_pReply, 0, kAreaSize);
    m_bDownloadFailed = 0;
    // Goes in as the room in the buffer and is read afterwards as the size of the reply.
    unsigned long length = kAreaSize;
    bool ok = m_pReply && player.SendHttpRequest(ORVN_GET_ALERT_SCHEDULE, reinterpret_cast<char*>(m_pRequest), 0,
                                                  m_pReply, &length, nullptr);
    if (ok) {
        // Read after the request and from the HTTP layer, not from the XML, so an unchanged
        // schedule is recognised without parsing it.
        const uint32_t flag = m_pHttpLayer ? m_pHttpLayer->m_nAlertChangeFlag : 0;
        if (length == 0) {
            // No alert schedule: the alerts end.
            if (flag != loaded) {
                m_nAlertScheduleTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false));
                m_Schedule.ResetAlertsData();
                m_nAlertChangeFlag = flag;
            }
            return 1;
        }
        if (flag == loaded)
            return 1;
        char* text = reinterpret_cast<char*>(m_pReply);
        if (Traced() && g_SystemManager.IsCardReady()) {
            OrvantisScope folder;
            r7_card_write_whole(folder.Media(), "AlertSchedule.xml", text, length, true);
        }
        g_WebClientManager.m_OrvnWsClient.m_Notifications.PlayerMessage(3, flag);
        ok = ParseResponse(text, length) != 0;
        if (ok) {
            // The schedule manager gets the text only now that ParseResponse has succeeded and the
            // wanted files are there.
            g_QuorvaneScheduleManager.UpdateInterruptSchedule(text);
            g_QuorvaneScheduleManager.VerifyScheduleContent(false);
            m_nRetryWait = 0;
            // Taken over only on success. After a failure the flag still differs from the loaded
            // one, so the next call parses the schedule again.
            m_nAlertChangeFlag = flag;
            m_nAlertScheduleTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false));
            g_WebClientManager.m_OrvnWsClient.m_Notifications.PlayerMessage(4, flag);
            return 1;
        }
    }
    // A failed request, bad XML or a file that failed for another reason waits for the player's
    // retry interval and starts the digest count afresh.
    if (!m_bDownloadFailed) {
        m_nRetryWait = player.m_nRetryInterval;
        s_nDigestRetries = 0;
        return 0;
    }
    // An alert file failed its digest check: the schedule is fetched again.
    if (s_nDigestRetries++ < 3) {
        m_bAlertChanged = 1;
        return 1;
    }
    s_nDigestRetries = 0;
    return 0;
}

int CAlertAppLayer::ParseResponse(char* data, unsigned long length)
{
    m_nOutcome = kGood;
    m_nPass = kPassRoot;
    m_nRootState = 255;
    if (Traced())
        ip_printf("Alt: Parse New Schedule, Size = %d\n\r", int(length));
    const int size = static_cast<int>(length);

    // Expat takes no more input after a final buffer, so each pass has to reset the parser first.
    // The last argument of XML_Parse marks the text as complete.
    XML_Reset();
    if (XML_Parse(m_Parser, data, size, 1) == XML_STATUS_ERROR) {
        m_nOutcome = kXmlError;
        return 0;
    }
    // Well-formed XML with another root element ends here, before anything is downloaded.
    if (m_nRootState != 0)
        return 0;

    m_nPass = kPassChildFiles;
    if (Traced())
        ip_printf("Alt; Download Child Files\n\r");
    XML_Reset();
    if (XML_Parse(m_Parser, data, size, 1) == XML_STATUS_ERROR) {
        ip_printf("Alt: Download Child Files Error = %d\n\r", int(XML_GetErrorCode(m_Parser)));
        m_nOutcome = kXmlError;
        return 0;
    }
    // Only a digest failure stops here. A file that failed otherwise has set m_nOutcome, the next
    // pass still fetches its files, and the check after that pass rejects the schedule.
    if (m_bDownloadFailed)
        return 0;

    m_nPass = kPassPlaylistFiles;
    if (Traced())
        ip_printf("Alt: Download kwim Files\n\r");
    XML_Reset();
    if (XML_Parse(m_Parser, data, size, 1) == XML_STATUS_ERROR) {
        ip_printf("Download kwim Files Error = %d\n\r", int(XML_GetErrorCode(m_Parser)));
        m_nOutcome = kXmlError;
        DeleteList();
        return 0;
    }
    DeleteList();
    if (m_bDownloadFailed || m_nOutcome == kFileFailed)
        return 0;

    m_nPass = kPassTables;
    if (Traced())
        ip_printf("Alt: Parse table\n\r");
    // The playlist side reads the tables: they change under its lock.
    const bool locked = m_Schedule.Lock();
    // Marks every alert stale; AddAlert clears the mark of those found again, and
    // CleanInactiveAlerts removes the rest. Known alerts keep their progress this way, while the
    // playlist table is simply emptied and refilled.
    PrepareCurrentFiles();
    m_Schedule.m_PlayListsTable.ResetTable();
    m_Schedule.m_nPlayListCursor = 0;
    XML_Reset();
    if (XML_Parse(m_Parser, data, size, 1) == XML_STATUS_ERROR) {
        ip_printf("Alt: Parse Table Error = %d\n\r", int(XML_GetErrorCode(m_Parser)));
        m_nOutcome = kXmlError;
        if (locked)
            m_Schedule.Unlock();
        return 0;
    }
    if (Traced())
        ip_printf("Alt: Complete = %d\n\r", int(m_nOutcome));
    CleanInactiveAlerts();
    if (locked)
        m_Schedule.Unlock();
    m_nRetryWait = 0;
    return 1;
}

void CAlertAppLayer::PlaylistFile(const char** attributes)
{
    PlayListsTableEntry_s entry;
    ReadPlaylistEntry(attributes, &entry);
    // Without a name or a hash there is nothing to fetch or to check against.
    if (entry.name[0] == '\0' || entry.hash[0] == '\0')
        return;
    bool wanted;
    // The child pass takes entries without a playlist id whose name is a child file. In the
    // playlist pass an entry with "pid" 7 and "po" 1 is fetched only if an "alt" with "pid" 7 came
    // before it in the document; with "po" 0 the name alone decides, so "x.kwim" is fetched.
    if (m_nPass == kPassChildFiles)
        wanted = entry.playlistId == 0 && IsChildFile(entry.name);
    else if (entry.playlistId != 0 && entry.po != 0)
        wanted = GetNodeByID(entry.playlistId) != nullptr;
    else
        wanted = !IsChildFile(entry.name);
    if (!wanted)
        return;
    if (!NameAccepted(attributes)) {
        // Never fetched nor stored: the service hears of the name.
        CZ9PlayerAppLayer& player = Player();
        const char* name = Attribute(attributes, "fn");
        snprintf(player.m_szMessage, sizeof player.m_szMessage, "%s", name ? name : "");
        player.DownloadError(15);
        return;
    }
    DownloadAlertFile(&entry, true);
}

void CAlertAppLayer::startElement(const char* name, const char** attributes)
{
    // Once a digest check has failed, the parser still runs to the end of the text, but the
    // remaining elements are ignored.
    if (m_bDownloadFailed || !name)
        return;
    switch (m_nPass) {
    case kPassRoot:
        // 255 means no element seen yet, so only the first one decides. The test of the character
        // at 17 makes the match exact and keeps out longer names with the same beginning.
        if (m_nRootState == 255)
            m_nRootState = strncmp(name, "GetAlertsResponse", 17) == 0 && name[17] == '\0' ? 0 : 2;
        break;
    case kPassPlaylistFiles:
        // Collected in the same pass that uses them, so that PlaylistFile can look up the playlist
        // of a later "plt".
        if (strcmp(name, "alt") == 0) {
            AlertTypeNode_s node;
            node.playlistId = static_cast<uint32_t>(Number(attributes, "pid"));
            const char* deleted = Attribute(attributes, "df");
            node.deleted = deleted && strcmp(deleted, "true") == 0 ? 1 : 0;
            node.type = static_cast<uint32_t>(Number(attributes, "atid"));
            InsertNode(node);
        } else if (strcmp(name, "plt") == 0) {
            PlaylistFile(attributes);
        }
        break;
    case kPassChildFiles:
        if (strcmp(name, "plt") == 0)
            PlaylistFile(attributes);
        break;
    case kPassTables:
        if (strcmp(name, "alt") == 0) {
            AlertsTableEntry_s alert;
            memset(&alert, 0, sizeof alert);
            alert.eventId = static_cast<uint32_t>(Number(attributes, "aeid"));
            alert.type = static_cast<uint32_t>(Number(attributes, "atid"));
            alert.apm = static_cast<uint32_t>(Number(attributes, "apm"));
            alert.exclusiveLeft = static_cast<int32_t>(Signed(attributes, "edur"));
            // A new alert starts with its whole exclusive time left. For a known one AddAlert
            // takes over the time left but not this length.
            alert.exclusiveDuration = alert.exclusiveLeft;
            alert.rotationalDuration = static_cast<int32_t>(Signed(attributes, "rdur"));
            alert.rotationInterval = static_cast<int32_t>(Signed(attributes, "ri"));
            DateTime(attributes, "sd", &alert.start);
            DateTime(attributes, "ed", &alert.end);
            alert.playlistId = static_cast<uint32_t>(Number(attributes, "pid"));
            // "df" as a number: the text "true" reads as 0.
            const long deleted = Signed(attributes, "df");
            // An alert with "df" 1 or another type is not added. If its event is already in the
            // table, that entry stays stale and is removed after the pass.
            if (alert.type >= 1 && alert.type <= 3 && deleted == 0)
                AddAlert(&alert);
        } else if (strcmp(name, "plt") == 0) {
            // Checked again because a refused name does not fail the download passes, so the entry
            // turns up here too.
            if (!NameAccepted(attributes))
                break;
            PlayListsTableEntry_s entry;
            ReadPlaylistEntry(attributes, &entry);
            entry.duration = static_cast<uint32_t>(Number(attributes, "dur"));
            // Without "dd" the entry never expires (year 0).
            DateTime(attributes, "dd", &entry.deleteDate);
            // Counts the frame on the first alert with this playlist. The "alt" has to precede its
            // "plt" entries, or there is no alert yet to count on.
            for (int i = 0; i < m_Schedule.m_AlertsTable.m_nCount; ++i) {
                AlertsTableEntry_s& alert = m_Schedule.m_AlertsTable.m_Entries[i];
                if (alert.playlistId == entry.playlistId) {
                    ++alert.frames;
                    break;
                }
            }
            m_Schedule.m_PlayListsTable.InsertEntry(entry);
        }
        break;
    default:
        ip_printf("Parser State Error - %d\n\r", int(m_nPass));
        break;
    }
}

// Updates the entry with the same event id in place, or inserts a new one. A new entry was zeroed
// by the caller and so is not stale.
void CAlertAppLayer::AddAlert(AlertsTableEntry_s* entry)
{
    CAlertsTable& table = m_Schedule.m_AlertsTable;
    for (int i = 0; i < table.m_nCount; ++i) {
        AlertsTableEntry_s& alert = table.m_Entries[i];
        if (Traced())
            ip_printf("id1 = %d, id2 = %d\n\r", int(alert.eventId), int(entry->eventId));
        if (alert.eventId != entry->eventId)
            continue;
        if (Traced())
            ip_printf("Keep id = %d\n\r", int(alert.eventId));
        alert.eventId = entry->eventId;
        alert.type = entry->type;
        alert.apm = entry->apm;
        alert.rotationInterval = entry->rotationInterval;
        alert.start = entry->start;
        alert.end = entry->end;
        alert.playlistId = entry->playlistId;
        alert.rotationalDuration = entry->rotationalDuration;
        // The exclusive time left is taken again (the next pick ends it when
        // the phase is over); the phase's length and the turns stay.
        alert.exclusiveLeft = entry->exclusiveLeft;
        // The frames are counted again from the "plt" elements that follow; without the reset
        // every reload would add to the old number.
        alert.frames = 0;
        alert.stale = 0;
        return;
    }
    table.InsertEntry(*entry);
}

int CAlertAppLayer::DownloadAlertFile(PlayListsTableEntry_s* entry, bool)
{
    if (Traced())
        ip_printf("Download:!%s!\n\r", entry->name);
    CZ9PlayerAppLayer& player = Player();
    // Cleared first, so that afterwards it speaks for this file alone.
    player.m_bDigestFailed = 0;
    if (player.GetFile(entry->name, static_cast<int>(entry->mediaId), entry->size, entry->hash, 1))
        return 1;
    // A digest failure is not reported here: it ends the downloads and lets GetAlertsSchedule
    // fetch the schedule again. Other failures are reported, and the passes carry on with the next
    // file.
    if (player.m_bDigestFailed) {
        m_bDownloadFailed = 1;
        return 0;
    }
    // The fixed text has 32 characters, so with at most 67 of the name the message needs no more
    // than 100 bytes with its terminator.
    snprintf(player.m_szMessage, sizeof player.m_szMessage, "Alert File Failed to Download - %.67s", entry->name);
    player.DownloadError(15);
    m_nOutcome = kFileFailed;
    return 0;
}

void CAlertAppLayer::PrepareCurrentFiles()
{
    for (int i = 0; i < m_Schedule.m_AlertsTable.m_nCount; ++i)
        m_Schedule.m_AlertsTable.m_Entries[i].stale = 1;
}

void CAlertAppLayer::CleanInactiveAlerts()
{
    CAlertsTable& table = m_Schedule.m_AlertsTable;
    // The index stays after a removal, because another entry may have moved into that place;
    // stepping on would skip it.
    for (int i = 0; i < table.m_nCount;) {
        if (table.m_Entries[i].stale)
            table.RemoveEntry(i);
        else
            ++i;
    }
    // Indexes into the table moved: the next pick starts afresh.
    m_Schedule.m_bMultiFrame = 0;
    m_Schedule.m_nFrameCounter = 1;
}
