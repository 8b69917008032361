// The requests of the diagnostics client: their header lines and bodies, the
// upload dataset of the values the service asked for, the configuration
// dataset of the first poll, the acknowledgement of write commands, the
// file list and the upload of each listed file, and what each request does
// with its reply.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/ip_printf.h"
#include "diagnostics/CNotifications.h"
#include "display/CR7Display.h"
#include "mon_calls.h"
#include "services/CHttpDiagAppLayer.h"
#include "services/DiagDataset.h"
#include "services/MD5.h"
#include "system/Base64.h"
#include "system/CDirectory.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"
#include "system/buffs.h"

namespace {
// Room for the value a diagnostic value operation writes (texts are bounded
// well below it).
const size_t kValueSize = 512;
const uint32_t kBuffer1Size = 8388608;
// "CONFIG.XML" is read into the lower half of shared buffer 1 and goes out
// from the upper half, without its secrets.
const uint32_t kConfigReadSize = kBuffer1Size / 2;
const size_t kUploadNameSize = 110;

const char* Deflated(int compressed) { return compressed ? "Content-Encoding: deflate\r\n" : ""; }
}  // namespace

// ---------------------------------------------------------------------------
// Poll and configuration

int CHttpDiagAppLayer::GetPollRequest(char* buffer, uint32_t* length)
{
    *length = 0;
    buffer[0] = '\0';
    struct tfshdr* header = mon_tfsstat("CONFIG.XML");
    if (!header)
        return 0;
    const bool helvoxLine = g_Display.IsCustomVarnholt() || g_Display.Is4000Retro() || g_Display.Is4300Retro() ||
                            g_Display.IsVGAEmulator();
    if (!(header->flags & TFS_CPRS)) {
        const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + header->hdrsize;
        *length = uint32_t(DiagConfigDataset(data, header->filsize, helvoxLine, buffer, kRequestSize));
        return *length ? 1 : 0;
    }
    // A compressed file is read expanded: its stored bytes are no text
    // whose secrets could be left out.
    unsigned char* area = GetBuffer1();
    if (!area)
        return 0;
    if (header->rawsize < kBuffer1Size) {
        const int read = mon_tfsopen("CONFIG.XML", TFS_WHOLEFILE, area);
        if (read > 0 && uint32_t(read) <= header->rawsize)
            *length = uint32_t(DiagConfigDataset(area, size_t(read), helvoxLine, buffer, kRequestSize));
    }
    PutBuffer1();
    return *length ? 1 : 0;
}

// Formats a text-form request ("Poll", "GetConfig") into the request text:
// the common lines, the kind's lines (lines holds one %d, the body's
// length) and the body.  A body that does not fit with its header goes out
// empty.  Returns the request's length, 0 when not even the header fits.
static uint32_t FormatTextRequest(CHttpDiagAppLayer& c, const char* action, const char* lines, const char* body,
                                  uint32_t bodyLength)
{
    std::memset(c.m_szRequest, 0, sizeof c.m_szRequest);
    const int head = c.FormatRequestHead(c.m_szRequest, sizeof c.m_szRequest, action);
    if (!head)
        return 0;
    for (;;) {
        const size_t room = sizeof c.m_szRequest - size_t(head);
        const int n = std::snprintf(c.m_szRequest + head, room, lines, int(bodyLength));
        if (n > 0 && size_t(n) + bodyLength < room) {
            std::memcpy(c.m_szRequest + head + n, body, bodyLength);
            c.m_szRequest[head + n + int(bodyLength)] = '\0';
            return uint32_t(head + n) + bodyLength;
        }
        if (bodyLength == 0) {
            std::memset(c.m_szRequest, 0, sizeof c.m_szRequest);
            return 0;
        }
        bodyLength = 0;
    }
}

int CHttpDiagAppLayer::GetConfig()
{
    ComputeSignature();
    char lines[200];
    std::snprintf(lines, sizeof lines, "Content-Length: %%d\r\nConnection: close\r\nHost: %s\r\n\r\n", m_szHostName);
    const uint32_t length = FormatTextRequest(*this, "GetConfig", lines, "", 0);
    // The values of this reply count as known.
    if (length && HTTPClientSend(m_szRequest, length) && ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize))) {
        m_nChangeFlag = m_nReplyChangeFlag;
        m_nFileListVersion = m_nReplyFileListVersion;
    }
    return 1;
}

int CHttpDiagAppLayer::Poll()
{
    if (!SecuritySteps())
        return 0;
    uint32_t bodyLength = 0;
    g_DiagPollBody[0] = '\0';
    if (m_bConfigPending)
        GetPollRequest(g_DiagPollBody, &bodyLength);
    // The host and the header values have fixed widths; the "%%d" is the
    // body's length.
    char lines[300];
    std::snprintf(lines, sizeof lines,
                  "ChangeFlag: %d\r\nContent-Length: %%d\r\nConnection: close\r\nHost: %s\r\nflv: %d\r\n"
                  "ScheduleEntries: %u\r\n\r\n",
                  int(m_nChangeFlag), m_szHostName, int(m_nFileListVersion), unsigned(m_Schedule.m_nCount));
    const uint32_t length = FormatTextRequest(*this, "Poll", lines, g_DiagPollBody, bodyLength);
    if (m_nDebugLevel)
        ip_printf("Poll\n\r");
    if (!length || !HTTPClientSend(m_szRequest, length)) {
        m_nStatusFlags |= kStatusPollSend;
        std::snprintf(m_szStatus, sizeof m_szStatus, "%s", "QWD Diag:Send Failure");
        EnableRestartSession();
        return 0;
    }
    m_nStatusFlags &= uint16_t(~kStatusPollSend);
    if (m_nDebugLevel)
        mon_printf("Old changeflag=%d\n\r", int(m_nChangeFlag));
    m_bConfigPending = 0;
    if (!ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize))) {
        std::snprintf(m_szStatus, sizeof m_szStatus, "%s", "QWD Diag:Parse Header Error");
        EnableRestartSession();
        return 0;
    }
    if (m_nDebugLevel) {
        ip_printf("Header size=%d\n\r", int(m_nHeaderSize));
        ip_printf("New changeflag=%d\n\r", int(m_nReplyChangeFlag));
        ip_printf("Poll Success, size=%d,poll period=%d\n\r", int(m_nContentLength), int(m_nPollPeriod));
    }
    // The values are compared with those last acted on: a change that an
    // upload's or an acknowledgement's reply brought first is acted on here.
    if (m_nReplyFileListVersion != m_nFileListVersion) {
        m_nFileListVersion = m_nReplyFileListVersion;
        tx_event_flags_set(&m_EventFlags, kEventFileList, TX_OR);
    }
    m_nPollPeriod = uint32_t(CNetParser::PollInterval(m_szReplyHeader, kDefaultPollPeriod));
    if (m_nReplyChangeFlag != m_nChangeFlag) {
        // Without a body the old flag stays, so that the next poll asks
        // again.
        if (m_nContentLength != 0)
            m_nChangeFlag = m_nReplyChangeFlag;
        if (m_nDebugLevel > 1) {
            BufferToFile("QWD_POLL_RSP_HEADER.XML", m_szReplyHeader, uint32_t(m_nHeaderSize));
            BufferToFile("QWD_POLL_RSP_BODY.XML", m_ReplyBody, ReplyBodyLength());
        }
        m_Schedule.ClearAllEntries();
        m_bUploadIntervalGiven = 0;
        ReadReplyBody(kReadPoll);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Requests built in the network buffer

// Formats the header part of a network-buffer request behind its body: the
// common lines and the kind's lines (ending with the empty line).  0 when
// it does not fit.
static int FormatBufferHeader(CHttpDiagAppLayer& c, const char* action, const char* lines)
{
    CNetBuffer& b = c.m_NetBuffer;
    b.UseHttpBuffer();
    const uint32_t room = b.HeaderRoom();
    if (!room)
        return 0;
    char* out = reinterpret_cast<char*>(b.m_pHeader);
    const int head = c.FormatRequestHead(out, room, action);
    if (!head)
        return 0;
    const int n = std::snprintf(out + head, room - uint32_t(head), "%s", lines);
    if (n < 0 || uint32_t(head + n) >= room)
        return 0;
    b.SetHeaderLength(uint32_t(head + n));
    return 1;
}

// The failure path of a request: its status flag, its trace and a session
// restart; returns 0.
static int RequestFailed(CHttpDiagAppLayer& c, uint16_t flag, const char* trace)
{
    c.m_nStatusFlags |= flag;
    if (c.m_nDebugLevel)
        ip_printf("%s", trace);
    c.EnableRestartSession();
    return 0;
}

int CHttpDiagAppLayer::GetWriteCmdAckRequest(CNetBuffer& buffer, bool& none)
{
    none = true;
    return m_Schedule.ExecuteWriteCommands(
        m_ScratchCommand, g_DiagDB, m_bLinkResetRequested, none,
        [](void* context, const char* text) { return static_cast<CNetBuffer*>(context)->UseBodyBuffer(text, 0); },
        &buffer);
}

int CHttpDiagAppLayer::WriteCmdAck()
{
    if (m_bSecurityOn && m_bSessionRestartPending)
        return 1;
    ComputeSignature();
    CNetBuffer& b = m_NetBuffer;
    b.UseNetBuffer3();
    b.UseBodyBuffer();
    if (!b.UseBodyBuffer("<WriteCmdAck>\r\n", 0))
        return 0;
    bool none = true;
    GetWriteCmdAckRequest(b, none);
    if (none)
        return 0;
    char lines[200];
    int sent = 0;
    if (b.UseBodyBuffer("</WriteCmdAck>", 0)) {
        std::snprintf(lines, sizeof lines, "Content-Length: %u\r\nConnection: close\r\nHost: %s\r\n\r\n",
                      unsigned(b.m_nBodyLength), m_szHostName);
        sent = FormatBufferHeader(*this, "WriteCmdAck", lines) && HTTPClientSend(b) &&
               ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize));
    }
    if (!sent) {
        EnableRestartSession();
        return 0;
    }
    char success[] = "WriteCmdAck Success";
    g_Log.AddEntry(22, success, nullptr);
    if (m_bLinkResetRequested) {
        m_bLinkResetRequested = 0;
        char reset[] = "Tarvix Reset Command Issued";
        g_Log.AddEntry(22, reset, nullptr);
        g_Display.Reset(1);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Upload dataset

int CHttpDiagAppLayer::AddXmlValues(CNetBuffer& buffer, const CDiagScheduleEntry& entry, const unsigned char* value,
                                    uint8_t rc)
{
    char record[DIAG_RECORD_SIZE];
    if (!DiagValueRecord(record, sizeof record, entry.m_nCommandId, entry.m_nWidth, value, kValueSize - 1, rc))
        return 1;
    return buffer.UseBodyBuffer(record, 0);
}

int CHttpDiagAppLayer::AddXmlPrefix(CNetBuffer& buffer, char* opening)
{
    if (!opening[0])
        return 1;
    const int ok = buffer.UseBodyBuffer(opening, 0);
    opening[0] = '\0';
    return ok;
}

int CHttpDiagAppLayer::AddXmlSuffix(CNetBuffer& buffer, const char* opening, const char* closing)
{
    if (opening[0])
        return 1;
    return buffer.UseBodyBuffer(closing, 0);
}

namespace {
// The read command of a due entry of the device type, or none.
const CDiagScheduleEntry* DueCommand(CDiagScheduleMngr& schedule, uint16_t number, uint8_t deviceType)
{
    const CDiagScheduleEntry* e = schedule.GetEntry(number);
    if (!e || e->m_bEmpty || !e->m_bRead || e->m_nDeviceType != deviceType)
        return nullptr;
    return e;
}

bool AnyDue(CDiagScheduleMngr& schedule, const uint16_t* dueList, uint16_t dueCount, uint8_t deviceType)
{
    for (uint16_t i = 0; i < dueCount; ++i) {
        if (DueCommand(schedule, dueList[i], deviceType))
            return true;
    }
    return false;
}

// The thermal state (0, 1, 2) of a module of the module link from its health
// word, with the thresholds of the display line's module type.
uint16_t ModuleThermalState(uint32_t health)
{
    if (health & 1u)
        return 0;
    uint32_t level = (health >> 18) & 0xFu;
    if ((health >> 22) & 3u)
        level = 15 - level;
    const unsigned row = g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nPrimaryModuleId & 0x1Fu;
    if (row >= MOD_INFO_ENTRIES)
        return 0;
    const ModInfoEntry& info = ModInfo[row];
    return level >= info.dimming ? 2 : level >= info.relief ? 1 : 0;
}
}  // namespace

int CHttpDiagAppLayer::GetDirectModUploadRequest(CNetBuffer& buffer, const uint16_t* dueList, uint16_t dueCount)
{
    const int faces = g_Display.doubleFace ? 2 : 1;
    const int across = g_Display.moduleWidth > 0 ? g_Display.GetDisplayWidth() / g_Display.moduleWidth : 0;
    const int down = g_Display.moduleHeight > 0 ? g_Display.GetDisplayHeight() / g_Display.moduleHeight : 0;
    char nmq[16] = "<NMQ>\r\n";
    unsigned char value[kValueSize];
    for (uint16_t i = 0; i < dueCount; ++i) {
        const CDiagScheduleEntry* e = DueCommand(m_Schedule, dueList[i], 20);
        if (!e)
            continue;
        uint8_t rc = 0;
        std::memset(value, 0, sizeof value);
        if (g_DiagDB.GetDataBaseValue(0, 0, 20, e->m_nGroup, e->m_nItem, e->m_nWidth, &rc, value) &&
            !(AddXmlPrefix(buffer, nmq) && AddXmlValues(buffer, *e, value, rc)))
            return 0;
    }
    // The module grid answers rows 0 to 7 and columns 0 to 31 only; the
    // modules beyond give no value and so no element.
    CDiagnostic_N4100& grid = g_Display.m_DisplayDriver.m_Diagnostic_N4100;
    if (AnyDue(m_Schedule, dueList, dueCount, 4)) {
        for (int f = 0; f < faces; ++f) {
            char face[40];
            std::snprintf(face, sizeof face, "<FACE id=\"%d\">\r\n", f);
            for (int r = 0; r < down && r < CDiagnostic_N4100::kRows; ++r) {
                for (int c = 0; c < across && f * 16 + c < CDiagnostic_N4100::kColumns; ++c) {
                    char mod[40];
                    std::snprintf(mod, sizeof mod, "<MOD num=\"%d\">\r\n", r * across + c);
                    for (uint16_t i = 0; i < dueCount; ++i) {
                        const CDiagScheduleEntry* e = DueCommand(m_Schedule, dueList[i], 4);
                        if (!e)
                            continue;
                        uint8_t rc = 0;
                        std::memset(value, 0, sizeof value);
                        if (grid.GetModDataBaseValue(unsigned(r), unsigned(f * 16 + c), 4, e->m_nGroup, e->m_nItem,
                                                     e->m_nWidth, &rc, value) &&
                            !(AddXmlPrefix(buffer, nmq) && AddXmlPrefix(buffer, face) &&
                              AddXmlPrefix(buffer, mod) && AddXmlValues(buffer, *e, value, rc)))
                            return 0;
                    }
                    if (!AddXmlSuffix(buffer, mod, "</MOD>\r\n"))
                        return 0;
                }
            }
            if (!AddXmlSuffix(buffer, face, "</FACE>\r\n"))
                return 0;
        }
    }
    return AddXmlSuffix(buffer, nmq, "</NMQ>\r\n");
}

namespace {
// Writes the values of one device of the module link: each due read command
// of the device type asked at (port, index) and written after the enclosing
// elements were opened.  item34 and item1 apply the module rules.
struct Mx4Writer {
    CHttpDiagAppLayer& client;
    CNetBuffer& buffer;
    const uint16_t* dueList;
    uint16_t dueCount;
    uint8_t rc;  // cleared once per section

    // Openings from the outside in, ended by a null; 0 when an append failed.
    int Values(unsigned long port, unsigned long index, uint8_t deviceType, char* const* openings,
               const uint32_t* moduleHealth = nullptr)
    {
        unsigned char value[kValueSize];
        for (uint16_t i = 0; i < dueCount; ++i) {
            const CDiagScheduleEntry* e = DueCommand(client.m_Schedule, dueList[i], deviceType);
            if (!e)
                continue;
            std::memset(value, 0, sizeof value);
            unsigned char delivered =
                g_DiagDB.GetDataBaseValue(port, index, deviceType, e->m_nGroup, e->m_nItem, e->m_nWidth, &rc, value);
            if (moduleHealth && e->m_nItem == 34) {
                const uint16_t state = ModuleThermalState(*moduleHealth);
                value[0] = uint8_t(state >> 8);
                value[1] = uint8_t(state);
                delivered = 1;
            } else if (moduleHealth && e->m_nItem == 1 && e->m_nWidth != 9 && delivered) {
                // Only bits 16 to 23 of the 32-bit value are kept.
                value[0] = 0;
                value[2] = 0;
                value[3] = 0;
            }
            if (!delivered)
                continue;
            for (char* const* o = openings; *o; ++o) {
                if (!client.AddXmlPrefix(buffer, *o))
                    return 0;
            }
            if (!client.AddXmlValues(buffer, *e, value, rc))
                return 0;
        }
        return 1;
    }

    // One element per device of a kind: "<TAG num=..>" inside the port.
    int Devices(unsigned long port, unsigned long count, uint8_t deviceType, const char* tag, char* frmx4)
    {
        if (!AnyDue(client.m_Schedule, dueList, dueCount, deviceType))
            return 1;
        for (unsigned long n = 0; n < count; ++n) {
            char open[40];
            char close[16];
            std::snprintf(open, sizeof open, "<%s num=\"%d\">\r\n", tag, int(n));
            std::snprintf(close, sizeof close, "</%s>\r\n", tag);
            char* const openings[] = {frmx4, open, nullptr};
            if (!Values(port, n, deviceType, openings) || !client.AddXmlSuffix(buffer, open, close))
                return 0;
        }
        return 1;
    }
};
}  // namespace

int CHttpDiagAppLayer::GetMX4UploadRequest(CNetBuffer& buffer, const uint16_t* dueList, uint16_t dueCount)
{
    CCadrune4DiagnosticsDBS& db = g_DiagDB;
    CCadrune4DiagnosticsAPP& app = g_Display.m_DisplayDriver.m_DiagnosticsAPP;
    for (unsigned long p = 0; p < db.m_nPorts; ++p) {
        if (db.IsSecondaryPath(p))
            continue;
        char frmx4[40];
        std::snprintf(frmx4, sizeof frmx4, "<FRMX4 num=\"%d\">\r\n", int(p));
        Mx4Writer w = {*this, buffer, dueList, dueCount, 0};
        if (!w.Devices(p, db.GetIsacCount(p), 5, "ISAC", frmx4))
            return 0;
        unsigned long modulesBefore = 0;
        const unsigned long mlcs = db.GetNumberMLCs(p);
        for (unsigned long k = 0; k < mlcs; ++k) {
            char face[40];
            char mlc[40];
            std::snprintf(face, sizeof face, "<FACE id=\"%d\">\r\n", int(k + 1));
            std::snprintf(mlc, sizeof mlc, "<MLC num=\"%d\">\r\n", int(k));
            char* const mlcOpenings[] = {frmx4, face, mlc, nullptr};
            if (!w.Values(p, k, 3, mlcOpenings))
                return 0;
            const unsigned long modules = db.GetNumberMLCsMODs(p, k);
            for (unsigned long h = 0; h < modules && AnyDue(m_Schedule, dueList, dueCount, 4); ++h) {
                char mod[40];
                std::snprintf(mod, sizeof mod, "<MOD num=\"%d\">\r\n", int(h));
                char* const modOpenings[] = {frmx4, face, mlc, mod, nullptr};
                const uint32_t health = app.GetHealthFlags(unsigned(k), unsigned(h));
                if (!w.Values(p, modulesBefore + h, 4, modOpenings, &health) ||
                    !AddXmlSuffix(buffer, mod, "</MOD>\r\n"))
                    return 0;
            }
            modulesBefore += modules;
            if (!mlc[0] && !(AddXmlSuffix(buffer, mlc, "</MLC>\r\n") && AddXmlSuffix(buffer, face, "</FACE>\r\n")))
                return 0;
        }
        if (!w.Devices(p, db.GetNumberLogicCards(p), 8, "LCD", frmx4) ||
            !w.Devices(p, db.GetNumberPanelControllers(p), 6, "PNL", frmx4) ||
            !w.Devices(p, db.GetNumberOmbrixDrivers(p), 7, "PXL", frmx4) ||
            !w.Devices(p, db.GetNumberRepeaterCards(p), 9, "RPT", frmx4) ||
            !AddXmlSuffix(buffer, frmx4, "</FRMX4>\r\n"))
            return 0;
    }
    return 1;
}

int CHttpDiagAppLayer::UploadData(const uint16_t* dueList, uint16_t dueCount)
{
    if (m_nDebugLevel)
        ip_printf("Upload Data\n\r");
    if (!SecuritySteps())
        return 0;
    if (m_nDebugLevel)
        ip_printf("Build Body\n\r");
    CNetBuffer& b = m_NetBuffer;
    b.UseBodyBuffer();
    if (!b.UseBodyBuffer("<UploadDataset>\r\n", 0))
        return 0;
    if (m_nDebugLevel)
        ip_printf("Build Sign Body\n\r");
    if (!GetDirectModUploadRequest(b, dueList, dueCount))
        return 0;
    if (!g_Display.doubleFace && g_Display.faceCount >= 2 && !GetMX4UploadRequest(b, dueList, dueCount))
        return 0;
    if (!b.UseBodyBuffer("</UploadDataset>", 0))
        return 0;
    const int compressed = UseHttpXmlCompress(b);
    if (m_nDebugLevel)
        ip_printf("Body Ready\n\r");
    char lines[300];
    std::snprintf(lines, sizeof lines,
                  "%sContent-Length: %u\r\nConnection: close\r\nHost: %s\r\nScheduleEntries: %u\r\n\r\n",
                  Deflated(compressed), unsigned(b.m_nBodyLength), m_szHostName, unsigned(dueCount));
    if (!FormatBufferHeader(*this, "UploadData", lines))
        return 0;
    if (m_nDebugLevel)
        ip_printf("UploadData Send\n\r");
    if (!HTTPClientSend(b))
        return RequestFailed(*this, kStatusUploadSend, "UploadData Problem2\n\r");
    m_nStatusFlags &= uint16_t(~kStatusUploadSend);
    if (!ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize)))
        return RequestFailed(*this, kStatusUploadHeader, "UploadData Problem\n\r");
    if (m_nDebugLevel)
        ip_printf("UploadData Success\n\r");
    m_nStatusFlags &= uint16_t(~kStatusUploadHeader);
    return 1;
}

// ---------------------------------------------------------------------------
// File list and file uploads

int CHttpDiagAppLayer::GetFileList()
{
    if (m_nDebugLevel)
        ip_printf("GetFileList\n\r");
    if (!SecuritySteps())
        return 0;
    if (m_nDebugLevel)
        ip_printf("Build GetFileList Body\n\r");
    if (tx_mutex_get(&g_SystemManager.m_DirectoryFileMutex, TX_WAIT_FOREVER) != TX_SUCCESS)
        return 0;
    g_DirectoryFile.ToFile(nullptr, 0);
    CNetBuffer& b = m_NetBuffer;
    b.UseBodyBuffer();
    int compressed = 0;
    unsigned char* area = GetBuffer1();
    if (area) {
        std::memset(area, 0, kBuffer1Size);
        const unsigned long read = g_SystemManager.OpenFileToBuffer("DIRECTORY.XML", area, CNetBuffer::kCapacity);
        const int appended = read ? b.UseBodyBuffer(area, 0) : 0;
        PutBuffer1();
        if (appended)
            compressed = UseHttpXmlCompress(b);
    }
    if (m_nDebugLevel)
        ip_printf("Body Ready\n\r");
    char lines[300];
    std::snprintf(lines, sizeof lines,
                  "Connection: close\r\nHost: %s\r\nHash-Alg: %s\r\n%sContent-Length: %u\r\n\r\n", m_szHostName, "MD5",
                  Deflated(compressed), unsigned(b.m_nBodyLength));
    const int formatted = FormatBufferHeader(*this, "GetFileList", lines);
    tx_mutex_put(&g_SystemManager.m_DirectoryFileMutex);
    if (!formatted)
        return 0;
    if (m_nDebugLevel)
        ip_printf("GetFileList Send\n\r");
    if (!HTTPClientSend(b))
        return RequestFailed(*this, kStatusFileSend, "GetFileList Send Problem\n\r");
    m_nStatusFlags &= uint16_t(~kStatusFileListHeader);
    if (!ParseHeader(m_szReplyHeader, uint16_t(m_nHeaderSize))) {
        if (m_nDebugLevel)
            ip_printf("GetFileList Problem, header size %d\n\r", int(m_nHeaderSize));
        m_nStatusFlags |= kStatusFileListHeader;
        EnableRestartSession();
        return 0;
    }
    if (m_nDebugLevel)
        ip_printf("GetFileList Success, header size %d\n\r", int(m_nHeaderSize));
    m_FileList.Reset();
    ReadReplyBody(kReadFileList);
    return 1;
}

// A name the service may have: a plain file name of the working folder, and
// never the controller's private key.
static bool UploadAllowed(const char* name)
{
    return name && IsSafeFileName(name, kUploadNameSize - 1) && strcasecmp(name, "KEY.XML") != 0;
}

int CHttpDiagAppLayer::UploadFile(const char* name)
{
    if (m_nDebugLevel)
        ip_printf("UploadFile=%s\n\r", name ? name : "");
    if (!UploadAllowed(name))
        return 0;
    if (!SecuritySteps())
        return 0;
    if (m_nDebugLevel)
        ip_printf("Build UploadFile Body\n\r");
    // The copy in force goes: flash's where it holds one newer than the
    // card's, which the card could not take.  Asked before buffer 1 is
    // taken (the mirror's lock is never held while waiting for it).
    const bool fromFlash = g_SystemManager.FlashCopyInForce(name);
    CNetBuffer& b = m_NetBuffer;
    b.UseBodyBuffer();
    unsigned char* area = GetBuffer1();
    if (!area)
        return 0;
    std::memset(area, 0, kBuffer1Size);
    const bool config = strcasecmp(name, "CONFIG.XML") == 0;
    const unsigned char* data = area;
    const unsigned long room = config ? kConfigReadSize : kBuffer1Size;
    size_t size = fromFlash ? g_SystemManager.OpenFlashFileToBuffer(name, area, room)
                            : g_SystemManager.OpenFileToBuffer(name, area, room);
    if (size && config) {
        // The configuration goes with the same omissions as its dataset.
        char* cut = reinterpret_cast<char*>(area + kConfigReadSize);
        if (!DiagConfigWithoutSecrets(area, size, cut, kBuffer1Size - kConfigReadSize, &size))
            size = 0;
        data = reinterpret_cast<unsigned char*>(cut);
    }
    if (!size) {
        PutBuffer1();
        return 0;
    }
    ip_printf("Upload Data [%s], size = %d\n\r", name, int(size));
    unsigned char digest[16];
    CalculateMD5(data, int32_t(size), digest);
    char hash[32] = {};
    encode_base64(digest, hash, sizeof digest);
    ip_printf("MD5E: %s\n\r", hash);
    // A file larger than the network buffer is not sent.
    const int appended = b.UseBodyBuffer(data, uint32_t(size));
    PutBuffer1();
    if (!appended)
        return 0;
    const int compressed = UseHttpXmlCompress(b);
    if (m_nDebugLevel)
        ip_printf("Body Ready\n\r");
    char lines[500];
    std::snprintf(lines, sizeof lines,
                  "FileName: %s\r\nFileHash: %s\r\nHash-Alg: %s\r\nConnection: close\r\nHost: %s\r\n%s"
                  "Content-Length: %u\r\n\r\n",
                  name, hash, "MD5", m_szHostName, Deflated(compressed), unsigned(b.m_nBodyLength));
    if (!FormatBufferHeader(*this, "UploadFile", lines))
        return 0;
    if (m_nDebugLevel)
        ip_printf("UploadFile Send\n\r");
    if (!HTTPClientSend(b))
        return RequestFailed(*this, kStatusFileSend, "UploadFile Send Problem\n\r");
    if (m_nDebugLevel)
        ip_printf("UploadFile Success\n\r");
    return 1;
}
