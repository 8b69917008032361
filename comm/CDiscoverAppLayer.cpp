/*
 * Answers WS-Discovery probes. ProcessData has ParseProbe run a datagram through expat, whose
 * static handlers collect texts, condition bits and an error count in the global m_DiscoverProbe.
 * If the probe passes, SendResponse adds a fresh message ID and metadata version, has
 * WriteDocument build the reply in a shared buffer and posts it over TCP, header first. The body
 * follows once ProcessResp has seen the server's go-ahead. All steps share that one probe object,
 * so one datagram must be finished before the next is parsed.
 */
#include "comm/CDiscoverAppLayer.h"

#include <expat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "comm/CTraceRoute.h"
#include "common/cpu/mon_calls.h"
#include "display/CR7Display.h"
#include "peripherals/CPeripheral.h"
#include "system/CStatusFile.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/XmlText.h"
#include "system/buffs.h"

// Global because the expat handlers are static and receive just the parser as user data; the reply
// steps read the same object.
CDiscoverProbe m_DiscoverProbe;
TCP_CLIENT_RECORD m_TCP_DiscoverClient;
// Carries the finding of ProcessResp back to SendResponse, since the transport's callback has no
// return value.
uint8_t g_bFoundContinue = 0;

namespace {

const unsigned long kClearedBytes = 2000;

// A number from 0 to 32767, as the firmware's run-time library draws them.
int draw() { return rand() & 0x7FFF; }

// Bounded appends of the reply document.  Texts from the probe arrive as
// expat's UTF-8 and go back as such with the markup characters and the
// white space that a reader would normalise escaped; texts of the settings
// are the controller's bytes and are escaped as its XML files escape them.
class Document {
public:
    // m_nLength never exceeds m_nSize, so the unsigned subtraction m_nSize - m_nLength in the
    // checks below cannot wrap.
    Document(char* out, unsigned long size) : m_pOut(out), m_nSize(size), m_nLength(0), m_bOverflow(false) {}

    void Raw(const char* text, size_t length)
    {
        // Overflow is sticky: after one piece that does not fit, later and shorter ones are
        // refused too, so no document with a gap in it can arise.
        if (m_bOverflow || length > m_nSize - m_nLength) {
            m_bOverflow = true;
            return;
        }
        memcpy(m_pOut + m_nLength, text, length);
        m_nLength += length;
    }
    void Raw(const char* text) { Raw(text, strlen(text)); }
    void Raw(const std::string& text) { Raw(text.data(), text.size()); }
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char piece[64];
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted to write, so a value of 64 or more means the
        // piece was cut. It then counts as overflow instead of going out shortened.
        if (n < 0 || n >= static_cast<int>(sizeof piece)) {
            m_bOverflow = true;
            return;
        }
        Raw(piece, static_cast<size_t>(n));
    }
    void Probe(const std::string& text)
    {
        // The unsigned type matters: with a signed char the bytes of multi-byte UTF-8 characters
        // would be negative and fail the c >= 0x20 test. Other control characters below 0x20 are
        // dropped, as XML 1.0 cannot carry them.
        for (unsigned char c : text) {
            const char* entity = nullptr;
            switch (c) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\t': entity = "&#9;"; break;
            case '\n': entity = "&#10;"; break;
            case '\r': entity = "&#13;"; break;
            default: break;
            }
            if (entity)
                Raw(entity);
            else if (c >= 0x20)
                Raw(reinterpret_cast<const char*>(&c), 1);
        }
    }
    void Setting(const char* text)
    {
        const size_t need = xml_escaped_length(text);
        // Stricter than Raw: a text that would fill the remaining space exactly is refused as
        // well.
        if (m_bOverflow || need >= m_nSize - m_nLength) {
            m_bOverflow = true;
            return;
        }
        m_nLength += xml_escape(text, m_pOut + m_nLength, m_nSize - m_nLength);
    }
    // "<P:name>" and "</P:name>".
    void Open(const std::string& prefix, const char* name) { Tag("<", prefix, name); }
    void Close(const std::string& prefix, const char* name) { Tag("</", prefix, name); }
    void Tag(const char* start, const std::string& prefix, const char* name)
    {
        Raw(start);
        Raw(prefix);
        Raw(":");
        Raw(name);
        Raw(">");
    }
    // Ends with a blank, so declarations can follow one another directly inside the start tag.
    void Declare(const std::string& prefix, const std::string& uri)
    {
        Raw("xmlns:");
        Raw(prefix);
        Raw("=\"");
        Probe(uri);
        Raw("\" ");
    }

    // An overflow is reported as length 0, which SendResponse takes as a reason to send nothing.
    unsigned long Length() const { return m_bOverflow ? 0 : static_cast<unsigned long>(m_nLength); }

private:
    char* m_pOut;
    size_t m_nSize;
    size_t m_nLength;
    bool m_bOverflow;
};

void copy_text(char* out, size_t size, const char* text)
{
    // Cuts a long text to the field, always terminates it and turns a null pointer into an empty
    // text.
    snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

CDiscoverAppLayer::CDiscoverAppLayer() : m_nDatagramLength(0), m_pDatagram(nullptr) {}

CDiscoverAppLayer::~CDiscoverAppLayer() {}

int CDiscoverAppLayer::Poll() { return 0; }

// Nothing is sent through this entry; replies leave by the TCP client in SendResponse.
int CDiscoverAppLayer::SendData(unsigned char*, unsigned long) { return 0; }

// ---- the probe ----------------------------------------------------------------

void CDiscoverAppLayer::CharacterDataCallback(void*, const char* text, int length)
{
    if (length <= 0)
        return;
    m_DiscoverProbe.m_sText.assign(text, static_cast<size_t>(length));
}

void CDiscoverAppLayer::startElementCallback(void* parser, const char* name, const char** attributes)
{
    CDiscoverProbe& p = m_DiscoverProbe;
    // expat counts names and values separately here, two for each attribute, and leaves out
    // attributes defaulted from a DTD.
    const int count = XML_GetSpecifiedAttributeCount(static_cast<XML_Parser>(parser));
    // The parser does no namespace processing, so names arrive as prefix:local. The search accepts
    // any prefix but requires one.
    if (strstr(name, ":Envelope")) {
        p.ParseNamespaces(count, attributes);
        p.m_byConditions |= DSC_ENVELOPE;
    } else if (strstr(name, ":Scopes")) {
        // A nonzero return means failure, as with the other check helpers used in these handlers.
        if (p.ParseScopes(count, attributes))
            ++p.m_nErrors;
        else
            p.m_byConditions |= DSC_SCOPES_ELEMENT;
    }
}

void CDiscoverAppLayer::endElementCallback(void*, const char* name)
{
    CDiscoverProbe& p = m_DiscoverProbe;
    // Valid for an empty text too: element 0 of an empty std::string is its terminator.
    char* text = &p.m_sText[0];
    // Each branch either sets a condition bit or counts an error. The order matters where one name
    // contains another, and the leading colon keeps a ReplyTo element from matching ":To".
    if (strstr(name, ":MessageID")) {
        if (p.CheckReceived(text)) {
            mon_printf("Duplicate Probes received, MessageID %s\n", text);
            ++p.m_nErrors;
        } else {
            p.m_byConditions |= DSC_MESSAGE_ID;
            p.m_sRelatesTo = p.m_sText;
        }
    } else if (strstr(name, ":Address")) {
        if (p.CheckReplyToAddress(text)) {
            ++p.m_nErrors;
        } else {
            p.m_byConditions |= DSC_REPLY_TO;
            p.m_sReplyTo = p.m_sText;
        }
    } else if (strstr(name, ":To")) {
        if (p.m_sText == WSD_TO)
            p.m_byConditions |= DSC_TO;
        else
            ++p.m_nErrors;
    } else if (strstr(name, ":Action")) {
        if (p.m_sText == WSD_PROBE_ACTION) {
            // Action and Types share one bit, so either of them meets the condition, but a wrong
            // value in the other still counts as an error.
            p.m_byConditions |= DSC_ACTION_OR_TYPES;
            p.m_sReplyAction = WSD_PROBE_MATCHES_ACTION;
        } else {
            ++p.m_nErrors;
        }
    } else if (strstr(name, ":Types")) {
        if (p.VerifyTypes(text) == 0)
            p.m_byConditions |= DSC_ACTION_OR_TYPES;
        else
            ++p.m_nErrors;
    } else if (strstr(name, ":Scope")) {
        // This also matches the end tag of a Scopes element, whose name contains ":Scope"; that is
        // how the text inside Scopes gets checked.
        if (p.VerifyScopes(text) == 0)
            p.m_byConditions |= DSC_SCOPE_TEXT;
        else
            ++p.m_nErrors;
    }
    // Without this, an element with no text of its own would be judged by the text of the element
    // before it: the end of ReplyTo comes right after that of Address.
    p.m_sText.clear();
}

bool CDiscoverAppLayer::ParseProbe(const unsigned char* data, unsigned long length)
{
    // The probe object outlives each datagram, so texts, bits and errors are all set back before
    // parsing.
    m_DiscoverProbe.InitVariables();
    m_DiscoverProbe.m_byConditions = 0;
    m_DiscoverProbe.m_nErrors = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        mon_printf("Couldn't allocate memory for parser\n");
        return false;
    }
    // A reset clears the handlers, so it has to come before they are set.
    XML_ParserReset(parser, nullptr);
    XML_UseParserAsHandlerArg(parser);
    XML_SetElementHandler(parser, startElementCallback, endElementCallback);
    XML_SetCharacterDataHandler(parser, CharacterDataCallback);
    // A datagram is far below expat's length limit; what the handlers saw
    // before an error counts.
    if (XML_Parse(parser, reinterpret_cast<const char*>(data), static_cast<int>(length), 1) == XML_STATUS_ERROR)
        mon_printf("Parse error at line %d:\n%s\n", static_cast<int>(XML_GetCurrentLineNumber(parser)),
                   XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    // Both tests are needed: the bits show that each required part was seen, while a single error
    // rejects the probe even when all bits are set.
    return m_DiscoverProbe.m_nErrors == 0 && m_DiscoverProbe.m_byConditions == DSC_ALL;
}

int CDiscoverAppLayer::ProcessData(unsigned char* data, unsigned long length)
{
    m_pDatagram = data;
    m_nDatagramLength = static_cast<uint32_t>(length);
    if (ParseProbe(data, length)) {
        // Answers of several controllers to one multicast probe are spread
        // over less than half a second.
        srand(static_cast<unsigned>(g_Peripheral.m_Clock.GetLocalTime(false)));
        const int r = draw();
        // The division gives 0 to 49 ticks: a draw of 655 gives 0, 656 gives 1 and 32767 gives 49.
        const ULONG wait = static_cast<ULONG>(static_cast<int>(r / 655.36));
        if (wait)
            tx_thread_sleep(wait);
        SendResponse(data, length);
    }
    // Runs for rejected probes as well, and after the reply, which still needs the probe's texts.
    m_DiscoverProbe.DeleteVariables();
    return 0;
}

// ---- the reply ----------------------------------------------------------------

const char* CDiscoverAppLayer::ColorText(unsigned depth, unsigned code)
{
    // The code matters at depths 4 and 8 only, where one depth serves several kinds of display:
    // depth 8 gives MONO256 for code 1 or 16, TRI256 for 3 and RGB256 for 7. An unlisted pair
    // gives an empty text.
    switch (depth) {
    case 1: return "MONO1";
    case 2: return "TRI16";
    case 3: return "RGB8";
    case 4: return code == 1 || code == 16 ? "MONO16" : code == 3 ? "TRI64" : "";
    case 6: return "MONO64";
    case 8: return code == 1 || code == 16 ? "MONO256" : code == 3 ? "TRI256" : code == 7 ? "RGB256" : "";
    case 15: return "RGB32K";
    case 16: return "RGB64K";
    case 24: return "RGB16M";
    default: return "";
    }
}

void CDiscoverAppLayer::GetController(DiscoverController* out)
{
    // Also sets nXAddrs to 0, which the port loop below counts up from.
    memset(out, 0, sizeof *out);
    ULONG address = 0, mask = 0;
    nx_ip_address_get(&g_Enet.m_Ip, &address, &mask);
    out->address = static_cast<uint32_t>(address);
    out->width = g_Display.GetDisplayWidth();
    out->height = g_Display.GetDisplayHeight();
    const CConfig& config = g_StatusFile.m_Config;
    out->color = ColorText(config.m_nColorDepth, config.m_nColorCode);
    copy_text(out->description, sizeof out->description, config.m_szDisplayName);
    out->modulePitch = static_cast<uint16_t>(config.m_nModulePitch);
    out->hwAddress = mon_address();
    copy_text(out->mac, sizeof out->mac, mon_getenv("ETHERADD"));
    // The name is reported only if one is set, DHCP is on or no fixed address is stored, and DHCP
    // has not failed.
    if (g_Enet.m_szHostName[0] && (g_Enet.m_bDhcp || g_Enet.m_nIPAddress == 0) && !g_Enet.m_bDhcpFailed)
        copy_text(out->dhcpName, sizeof out->dhcpName, g_Enet.m_szHostName);
    copy_text(out->guid, sizeof out->guid, g_SystemManager.GetGUID());
    // The table ends at the first null entry. Matching ports beyond kMaxXAddrs are passed over, so
    // the array cannot overrun.
    for (int i = 0; CCommEntry* e = g_Comm.GetEntry(i); ++i)
        if ((e->m_nType == COMM_TCP || e->m_nType == COMM_UDP) && e->m_nProtocol == COMM_K27 &&
            out->nXAddrs < DiscoverController::kMaxXAddrs)
            out->xaddrPorts[out->nXAddrs++] = e->m_nPort;
}

unsigned long CDiscoverAppLayer::WriteDocument(const CDiscoverProbe& p, const DiscoverController& c, char* out,
                                               unsigned long size)
{
    Document d(out, size);
    // The reply reuses the prefixes of the probe, so its element names agree with the declarations
    // repeated in the envelope.
    const std::string& S = p.m_sSoapPrefix;
    const std::string& W = p.m_sWsaPrefix;
    const std::string& D = p.m_sWsdPrefix;
    d.Raw("<");
    d.Raw(S);
    d.Raw(":Envelope ");
    const std::string* known[][2] = {
        {&p.m_sSoapPrefix, &p.m_sSoapNamespace}, {&p.m_sEncodingPrefix, &p.m_sEncodingNamespace},
        {&p.m_sXsiPrefix, &p.m_sXsiNamespace},   {&p.m_sXsdPrefix, &p.m_sXsdNamespace},
        {&p.m_sWsaPrefix, &p.m_sWsaNamespace},   {&p.m_sWsdPrefix, &p.m_sWsdNamespace},
        {&p.m_sContractPrefix, &p.m_sContractNamespace},
    };
    // A namespace the probe did not give is left out rather than declared with an empty URI.
    for (auto& pair : known)
        if (!pair[1]->empty())
            d.Declare(*pair[0], *pair[1]);
    // Prefixes and URIs are kept in two parallel lists; the loop stops at the shorter one.
    for (size_t i = 0; i < p.m_vOtherPrefixes.size() && i < p.m_vOtherNamespaces.size(); ++i)
        d.Declare(p.m_vOtherPrefixes[i], p.m_vOtherNamespaces[i]);
    d.Raw(">");

    d.Open(S, "Header");
    d.Open(W, "MessageID");
    d.Raw("urn:uuid:");
    d.Probe(p.m_sMessageID);
    d.Close(W, "MessageID");
    d.Open(W, "RelatesTo");
    d.Probe(p.m_sRelatesTo);
    d.Close(W, "RelatesTo");
    d.Open(W, "To");
    d.Probe(p.m_sReplyTo);
    d.Close(W, "To");
    if (!p.m_sReplyAction.empty()) {
        d.Open(W, "Action");
        d.Probe(p.m_sReplyAction);
        d.Close(W, "Action");
    }
    d.Close(S, "Header");
    d.Open(S, "Body");
    d.Open(D, "ProbeMatches");
    d.Open(D, "ProbeMatch");

    d.Open(W, "EndpointReference");
    d.Open(W, "Address");
    d.Raw("uuid:");
    d.Setting(c.guid);
    d.Close(W, "Address");
    d.Close(W, "EndpointReference");

    d.Open(D, "Types");
    // Bounded by both the count and the list itself, so a count larger than the list cannot read
    // past its end.
    for (int i = 0; i < p.m_nTypes && i < static_cast<int>(p.m_vTypes.size()); ++i) {
        if (i)
            d.Raw(" ");
        d.Raw(p.m_sContractPrefix);
        d.Raw(":");
        d.Raw(p.m_vTypes[static_cast<size_t>(i)]);
    }
    d.Close(D, "Types");

    d.Raw("<");
    d.Raw(D);
    d.Raw(":Scopes ");
    // The probe's type attribute goes back as it came; a probe without one
    // gets none (an attribute named ":type" would be no qualified name).
    if (!p.m_sScopesTypePrefix.empty()) {
        d.Raw(p.m_sScopesTypePrefix);
        d.Raw(":type=\"");
        d.Probe(p.m_sScopesType);
        d.Raw("\" ");
    }
    d.Raw("MatchBy=\"");
    d.Probe(p.m_sMatchBy);
    d.Raw("\">");
    for (int i = 0; i < p.m_nScopes && i < static_cast<int>(p.m_vScopes.size()); ++i) {
        if (i)
            d.Raw(" ");
        d.Raw(p.m_vScopes[static_cast<size_t>(i)]);
    }
    d.Close(D, "Scopes");

    d.Open(D, "XAddrs");
    // The blank goes before each address but the first, giving a list separated by single blanks.
    // The highest byte of the address is printed first.
    for (int i = 0; i < c.nXAddrs; ++i)
        d.Printf("%shttp://%u.%u.%u.%u:%u", i ? " " : "", unsigned(c.address >> 24), unsigned(c.address >> 16 & 0xFF),
                 unsigned(c.address >> 8 & 0xFF), unsigned(c.address & 0xFF), unsigned(c.xaddrPorts[i]));
    d.Close(D, "XAddrs");
    d.Open(D, "MetadataVersion");
    d.Probe(p.m_sMetadataVersion);
    d.Close(D, "MetadataVersion");

    d.Printf("<Width>%d</Width>", static_cast<int>(c.width));
    d.Printf("<Height>%d</Height>", static_cast<int>(c.height));
    d.Raw("<Color>");
    d.Setting(c.color ? c.color : "");
    d.Raw("</Color><Description>");
    d.Setting(c.description);
    d.Raw("</Description><ProductFamily>Varnholt</ProductFamily>");
    d.Printf("<ModulePitch>%u</ModulePitch>", unsigned(c.modulePitch));
    d.Printf("<HWAddress>%d</HWAddress>", static_cast<int>(c.hwAddress));
    d.Raw("<InterleaveConfig>0x00</InterleaveConfig><MAC>");
    d.Setting(c.mac);
    d.Raw("</MAC><DHCPName>");
    d.Setting(c.dhcpName);
    d.Raw("</DHCPName><DiscoveryVersion>1</DiscoveryVersion>");

    d.Close(D, "ProbeMatch");
    d.Close(D, "ProbeMatches");
    d.Close(S, "Body");
    d.Close(S, "Envelope");
    // The individual writes are not checked; an overflow in any of them shows up here as 0.
    return d.Length();
}

int CDiscoverAppLayer::GeneratePost(unsigned char*, unsigned long length, char* header)
{
    const CDiscoverProbe& p = m_DiscoverProbe;
    memset(header, 0, 4);
    // The length given must be that of the body sent later, as the server reads that many bytes.
    // The Expect line asks it to answer before the body is sent.
    const int n = snprintf(header, CDiscoverProbe::kPostHeaderSize,
                           "POST %s HTTP/1.1\r\n"
                           "Content-Type: application/soap+xml; charset=utf-8\r\n"
                           "Host: %s:%d\r\n"
                           "Content-Length: %lu\r\n"
                           "Expect: 100-continue\r\n\r\n",
                           p.m_sReplyPath.c_str(), p.m_sReplyHost.c_str(), static_cast<int>(p.m_nReplyPort), length);
    // snprintf does not count the terminator, so n equal to the buffer size already means a cut
    // header.
    return n > 0 && n < CDiscoverProbe::kPostHeaderSize ? 1 : 0;
}

int CDiscoverAppLayer::GenerateMDVer(unsigned char* out)
{
    // The conversion gets a copy, so it cannot alter the clock's own record.
    struct tm last = g_Peripheral.m_Clock.m_LastLocalTime;
    srand(static_cast<unsigned>(3 * static_cast<uint32_t>(r7_mktime(&last))));
    char text[64];
    snprintf(text, sizeof text, "%d%d%d%d", draw(), draw(), draw(), draw());
    // Four draws of one to five digits make 4 to 20 characters. Longer texts are cut to ten, so
    // out needs room for 11 bytes; shorter ones already end earlier.
    text[10] = '\0';
    strcpy(reinterpret_cast<char*>(out), text);
    return 0;
}

// The same look-up as the network tools'.
int CDiscoverAppLayer::Is_DNS_Name(char* host) { return g_TraceRoute.Is_DNS_Name(host); }

unsigned long CDiscoverAppLayer::GetServerAddress(char* host) { return g_TraceRoute.GetServerAddress(host); }

// Searches the raw bytes for the go-ahead instead of parsing the status line; in "HTTP/1.1 100
// Continue" it is found at offset 9. *complete is set whether or not it was found, and the result
// travels in g_bFoundContinue.
void CDiscoverAppLayer::ProcessResp(unsigned char* data, unsigned int length, unsigned int* complete)
{
    static const char kContinue[] = "100 Continue";
    const size_t n = sizeof kContinue - 1;
    for (size_t i = 0; data && i + n <= length; ++i)
        if (memcmp(data + i, kContinue, n) == 0) {
            g_bFoundContinue = 1;
            break;
        }
    *complete = 1;
}

// Every path returns 0, so the caller cannot tell a sent reply from an abandoned one. Once the
// buffer is taken, each exit has to give it back with PutBuffer1.
int CDiscoverAppLayer::SendResponse(unsigned char*, unsigned long)
{
    CDiscoverProbe& p = m_DiscoverProbe;
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;
    char guid[40] = {0};
    g_SystemManager.GenerateGUID(guid);
    // Message ID and metadata version must be in the probe object before WriteDocument, which
    // reads them from there.
    p.m_sMessageID = guid;
    unsigned char version[16] = {0};
    GenerateMDVer(version);
    p.m_sMetadataVersion = reinterpret_cast<char*>(version);
    DiscoverController controller;
    GetController(&controller);
    memset(buffer, 0, kClearedBytes);
    const unsigned long length = WriteDocument(p, controller, reinterpret_cast<char*>(buffer), BUFFER1_SIZE);

    const unsigned long server = GetServerAddress(&p.m_sReplyHost[0]);
    if (server == 0) {
        mon_printf("Error getting server IP  %s\n", p.m_sReplyHost.c_str());
        PutBuffer1();
        return 0;
    }
    char header[CDiscoverProbe::kPostHeaderSize];
    // Checked before the socket is touched, so a document or header that does not fit opens no
    // connection.
    if (length == 0 || !GeneratePost(buffer, length, header)) {
        PutBuffer1();
        return 0;
    }
    TCP_CLIENT_RECORD& client = m_TCP_DiscoverClient;
    tcp_client_initialize(&client, &g_Enet.m_Ip, &g_Enet.m_MainPool, ProcessResp);
    // A failure here or in the configuration is just printed; the status after the open decides
    // whether to go on.
    if (client.status != 0)
        mon_printf("Error initializing socket\n");
    tcp_client_configure(&client, server, static_cast<ULONG>(p.m_nReplyPort));
    if (client.status != 0)
        mon_printf("Error configuring socket\n");
    tcpclient_open(&client);
    if (client.status != 0) {
        mon_printf("Error opening socket\n");
        PutBuffer1();
        return 0;
    }
    // Cleared before the header goes out, so an answer to an earlier reply cannot release this
    // body.
    g_bFoundContinue = 0;
    tcpclient_senddata(&client, reinterpret_cast<unsigned char*>(header), static_cast<ULONG>(strlen(header)));
    if (client.status != 0) {
        // The transport has closed and let go of its send mutex.
        mon_printf("Error writing socket\n");
        PutBuffer1();
        return 0;
    }
    tcpclient_read(&client);
    if (client.status != 0) {
        mon_printf("Error reading socket\n");
        tcpclient_close(&client);
        PutBuffer1();
        return 0;
    }
    // Without the go-ahead the body is held back and the connection simply closed.
    if (g_bFoundContinue)
        tcpclient_senddata(&client, buffer, length);
    tcpclient_close(&client);
    PutBuffer1();
    return 0;
}
