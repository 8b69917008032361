// Writers of "CONFIG.XML": the factory text and the configuration in force,
// and the monitor's start-up script "monrc".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/CComm.h"
#include "comm/CK27ApplicationLayer.h"
#include "comm/CR7Enet.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfig.h"
#include "system/CConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/ServiceHosts.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "common/cpu/mon_calls.h"

namespace {
// Room for the configuration's text: far more than a configuration takes.
const unsigned long kConfigTextSize = 0x40000UL;

const char* OnOff(unsigned flag) { return flag ? "ON" : "OFF"; }

// An unset monitor variable comes back as a null pointer; turning it into "" lets callers hand the
// result straight to Attr or a %s format.
const char* EnvOrEmpty(const char* name)
{
    const char* v = mon_getenv(name);
    return v ? v : "";
}

// Gives the colour part of the "type" attribute. The depth alone picks the word except at 4, where
// the low bit of the colour code decides: code 1 gives MONO16, code 2 gives TRI64. A depth without
// a case of its own, such as 15 or 0, becomes RGB32K.
const char* ColourWordOf(const CConfig& c)
{
    switch (c.m_nColorDepth) {
    case 1: return "MONO1";
    case 2: return "TRI3";
    case 3: return "RGB8";
    case 4: return (c.m_nColorCode & 1) ? "MONO16" : "TRI64";
    case 6: return "MONO64";
    case 8: return "MONO256";
    case 16: return "RGB64K";
    case 24: return "RGB16M";
    default: return "RGB32K";
    }
}

// One factory element: "<NAME attrs>" then "</NAME>" (closed) or "/>" (empty), CR LF.
struct Attr {
    const char* name;
    const char* value;
};

// Writes the attributes in array order, so the order of the initialisers is the order in the file.
// The caller passes count by hand and nothing checks it against the array. The blanks argument
// works only as a switch: its text is never written, and non-null adds one extra space before
// "protocol".
void Element(CXmlText& out, const char* name, const Attr* attrs, size_t count, bool closed, const char* blanks = nullptr)
{
    out.Printf("<%s", name);
    for (size_t i = 0; i < count; ++i) {
        if (blanks && strcmp(attrs[i].name, "protocol") == 0)
            out.Raw(" ");
        out.Attr(attrs[i].name, attrs[i].value);
    }
    if (closed)
        out.Printf("></%s>\r\n", name);
    else
        out.Raw("/>\r\n");
}

// Stores text in the flash file system; 0 on success.
int StoreFlash(const char* name, const char* flags, const char* text, size_t length)
{
    // The text goes over with an explicit length, as a byte count that has to fit an int, so the
    // terminator is not part of the stored file.
    return mon_tfsadd(name, nullptr, flags, reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
}
} // namespace

// Builds the factory text from constants alone and reads no running state, so it can be used when
// no valid configuration exists. BuildCurrentConfig writes many of the same elements from live
// values; an attribute added here usually has a counterpart to consider there.
static void BuildFactoryConfig(CXmlText& out)
{
    const Attr cfg[] = {{"type", "64x256RGB16M.NMQ.R8"}, {"mid", "KW9026817.RBF"}, {"ds", "Varnholt Display"},
                        {"gamma", "2.50"}, {"logmax", "100000"}, {"tph", "65"}, {"tpl", "55"}, {"ldl", "6"},
                        {"hdl", "100"}, {"mode", "0"}, {"rfr", "60"}, {"bseq", "ON"}, {"mod", "16X16"},
                        {"fc", "1"}, {"loglevel", "0xFF"}, {"to", "0"}};
    out.Raw("<CFG");
    // CFG is opened by hand and not through Element, because it encloses the elements below and is
    // closed only at the end.
    for (const Attr& a : cfg)
        out.Attr(a.name, a.value);
    out.Raw(">\r\n");
    const Attr addr[] = {{"sw", "0"}, {"ertd", "1"}, {"ip", "172.16.192.25"}, {"msk", "255.255.0.0"},
                         {"gtw", "0.0.0.0"}, {"ping", "ON"}, {"http", "OFF"}, {"dhcp", ""}, {"hto", "120"},
                         {"hpl", "51000"}, {"hph", "53000"}};
    // The 11 must match the initialisers above, as must the counts in the calls below. Too large a
    // count reads past the array, too small a one silently drops the last attributes.
    Element(out, "ADDR", addr, 11, true);
    const Attr dns[] = {{"pri", "0.0.0.0"}, {"sec", "0.0.0.0"}};
    Element(out, "DNS", dns, 2, true);
    const Attr p1[] = {{"type", "DIRECT"}, {"num", "1"}, {"protocol", "K27"}, {"baud", "115200"}};
    Element(out, "PORT", p1, 4, false);
    const Attr p2[] = {{"type", "DIRECT"}, {"num", "2"}, {"protocol", "RTD"}, {"baud", "19200"}};
    Element(out, "PORT", p2, 4, false);
    const Attr p3[] = {{"type", "TCPIP"}, {"num", "3001"}, {"protocol", "K27"}};
    // Any non-null text here would have the same effect: one more space in front of protocol.
    Element(out, "PORT", p3, 3, false, "two blanks");
    const Attr p4[] = {{"type", "UDPIP"}, {"num", "3002"}, {"protocol", "RTD"}};
    Element(out, "PORT", p4, 3, false, "two blanks");
    const Attr time[] = {{"dst", "1"}, {"zn", "-360"}, {"clk", "1"}};
    Element(out, "TIME", time, 3, true);
    const Attr ntp[] = {{"pri", R7_DEFAULT_TIME_SERVER_1}, {"sec", R7_DEFAULT_TIME_SERVER_2}, {"freq", "1440"},
                        {"client", "ON"}};
    Element(out, "NTP", ntp, 4, true);
    // The address is joined by the compiler from adjacent literals, so the host macros must expand
    // to string literals, not to variables.
    const Attr auc[] = {{"url", "http://" R7_AUTOUPDATE_HOST "/httphandler/service.ashx"}, {"client", "ON"}};
    Element(out, "AUC", auc, 2, true);
    const Attr dsc[] = {{"url", "http://" R7_DIAGNOSTICS_HOST "/R7Service/Diagnostics.qorx"}, {"client", "ON"},
                        {"cmp", "9"}};
    Element(out, "DSC", dsc, 3, true);
    const Attr orv[] = {{"url", "http://" R7_CONTENT_HOST "/embeddedplayerservice/playerservice.ashx"},
                        {"client", "ON"}, {"cmp", "9"}};
    Element(out, "ORV", orv, 3, true);
    const Attr orp[] = {{"url", "http://" R7_CONTENT_HOST "/poll.ashx"}, {"client", "ON"}};
    Element(out, "ORP", orp, 2, true);
    const Attr enet[] = {{"spd", "AUTO"}, {"dplx", "AUTO"}};
    Element(out, "ENET", enet, 2, true);
    const Attr scrty[] = {{"user", "Admin"}, {"pswrd", ""}, {"auth", "OFF"}};
    Element(out, "SCRTY", scrty, 3, true);
    const Attr dim[] = {{"ld", "OFF"}};
    Element(out, "DIM", dim, 1, true);
    const Attr orvn[] = {{"retrydur", "120"}, {"pi", "30"}};
    Element(out, "ORVN", orvn, 2, true);
    out.Raw("</CFG>");
}

// Writes the factory text to flash, copies it to the SD card if one is ready, then loads it by
// parsing the flash file. The result is 1 only when the flash store worked and the parse reached
// its end state; the outcome on the card does not change it. A null name means "CONFIG.XML".
int CR7XMLParser::WriteDravDefaultConfig(char* name)
{
    if (!name)
        name = const_cast<char*>("CONFIG.XML");
    // Buffer 1 stays taken until the parse below has finished, so each return after this point has
    // to give it back with PutBuffer1.
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;
    CXmlText out(reinterpret_cast<char*>(buffer), XML_BUFFER1_SIZE);
    BuildFactoryConfig(out);
    const bool flashOk = StoreFlash(name, "p", out.Text(), out.Length()) == TFS_OKAY;
    if (!flashOk)
        mon_printf("Error saving to flash\n");
    bool cardOk = false;
    if (g_SystemManager.IsCardReady()) {
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        // Removing the old file first matters because writing over a longer one would leave its
        // tail behind the new text. Delete fails harmlessly when there is no such file, so the
        // statuses here are ignored and the open below decides.
        fx_file_delete(media, name);
        fx_file_create(media, name);
        FX_FILE file;
        // The control block lives on the stack; clearing it keeps leftover bytes from passing for
        // a file that is already open.
        memset(&file, 0, sizeof file);
        if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) == FX_SUCCESS) {
            cardOk = fx_file_write(&file, const_cast<char*>(out.Text()), out.Length()) == FX_SUCCESS;
            fx_file_close(&file);
        } else {
            mon_printf("Error saving to SD CARD\n");
        }
    }
    // The read-back reads the flash file system only: after a failed flash
    // store it would find no file and start this writer again.
    if (!flashOk) {
        PutBuffer1();
        return 0;
    }
    (void)cardOk;
    // The parser's state has to be set before ParseFile, so that the read starts by expecting the
    // CFG element.
    m_nReadingState = R7_STATE_EXPECT_CFG;
    const int parsed = ParseFile(name);
    // Both tests are needed: a parse that reports success but stops before R7_STATE_DONE still
    // counts as a failure.
    const int result = (parsed && m_nReadingState == R7_STATE_DONE) ? 1 : 0;
    PutBuffer1();
    return result;
}

// Collects the text from the live objects, not from the file last read, so changes made at run
// time are included. Returns false when the text did not fit, and the caller must then not store
// it.
bool CR7XMLParser::BuildCurrentConfig(CXmlText& out)
{
    const CConfig& c = g_ConfigFile.m_Config;
    CDisplayDriver& driver = g_Display.m_DisplayDriver;

    char text[160];
    out.Raw("<CFG");
    // Height comes before width: height 64, width 256 and depth 24 give "64X256RGB16M.NMQ.R8".
    snprintf(text, sizeof text, "%dX%d%s.NMQ.R8", static_cast<int>(c.m_nHeight), static_cast<int>(c.m_nWidth),
             ColourWordOf(c));
    out.Attr("type", text);
    const char* version = driver.GetDisplayDriverVersion();
    // Keeps the version up to its first dash, or all of it if there is none, and appends the
    // driver type. A version "AB-7" with type 5 becomes "AB-005", and with type 12 "AB-012".
    size_t head = strcspn(version, "-");
    snprintf(text, sizeof text, "%.*s-0%02d", static_cast<int>(head), version, static_cast<int>(driver.GetType()));
    out.Attr("mid", text);
    out.Attr("ds", c.m_szDisplayName);
    // Gamma is held in hundredths. The %02d keeps the leading zero of the fraction: 250 gives
    // "2.50" and 205 gives "2.05", not "2.5".
    out.Printf(" gamma=\"%d.%02d\"", c.m_nGamma / 100, c.m_nGamma % 100);
    out.AttrUnsigned("logmax", g_Log.GetMaxLogSize());
    out.AttrInt("tph", g_ThermalDimmingManager.m_nUpperThreshold);
    out.AttrInt("tpl", g_ThermalDimmingManager.m_nLowerThreshold);
    out.AttrInt("ldl", g_Peripheral.m_Light.m_nMinBrightness);
    out.AttrInt("hdl", g_Peripheral.m_Light.m_nMaxBrightness);
    out.AttrInt("mode", CK27ApplicationLayer::m_bUseFlashFileSystem ? 1 : 0);
    out.AttrInt("rfr", g_Display.stepRate);
    out.Attr("bseq", OnOff(g_Display.bootSequenceOn));
    out.AttrInt("pp", c.m_nModulePitch);
    out.AttrInt("dsn", c.m_nDsn);
    out.AttrInt("csn", c.m_nCsn);
    out.AttrInt("acsn", c.m_nAcsn);
    snprintf(text, sizeof text, "%dX%d", static_cast<int>(c.m_nModuleHeight), static_cast<int>(c.m_nModuleWidth));
    out.Attr("mod", text);
    if (g_Display.doubleFace) {
        out.Attr("fc", "DF");
    } else {
        // This changes the display object itself and not just the text: a face count of 0 becomes
        // 1 for the running system as well.
        if (g_Display.faceCount == 0)
            g_Display.faceCount = 1;
        out.AttrInt("fc", g_Display.faceCount);
    }
    out.Printf(" loglevel=\"0x%02X\"", g_Log.GetLogLevel());
    out.AttrInt("to", g_Peripheral.m_Temperature.GetTemperatureOffset());
    out.AttrInt("mult", g_Comm.GetK27Multiplier());
    out.Raw(">\r\n");

    out.Raw("<ADDR");
    out.AttrInt("sw", g_Peripheral.m_Address.m_nSoftwareAddress);
    out.AttrInt("ertd", g_Peripheral.m_Address.m_nRTDAddress);
    // The three addresses are taken from the monitor's environment, the same source the "monrc"
    // script uses, so both files agree. An unset one is written as an empty attribute.
    out.Attr("ip", EnvOrEmpty("IPADD"));
    out.Attr("msk", EnvOrEmpty("NETMASK"));
    out.Attr("gtw", EnvOrEmpty("GIPADD"));
    out.Attr("ping", OnOff(g_Enet.m_bPing));
    out.Attr("http", OnOff(g_Enet.m_bHttp));
    out.Attr("dhcp", g_Enet.m_szHostName);
    out.AttrUnsigned("hto", g_WebClientManager.GetHttpTimeout());
    out.AttrUnsigned("hpl", g_WebClientManager.GetLowPort());
    out.AttrUnsigned("hph", g_WebClientManager.GetHighPort());
    out.Raw("/>\r\n");

    unsigned char servers = 0;
    char* primary = g_Enet.GetDnsAddress(&servers, false);
    // The call above fills in the server count. With no server the whole element is left out, and
    // "sec" appears only when the count is exactly 2.
    if (servers >= 1 && primary) {
        out.Raw("<DNS");
        out.Attr("pri", primary);
        if (servers == 2)
            out.Attr("sec", g_Enet.GetDnsAddress(nullptr, true));
        out.Raw("/>\r\n");
    }
    // The element is written only when host, user and password are all filled in; one empty field
    // drops it entirely.
    if (g_Enet.m_szDynDnsHost[0] && g_Enet.m_szDynDnsUser[0] && g_Enet.m_szDynDnsPassword[0]) {
        out.Raw("<DYNDNS");
        out.Attr("host", g_Enet.m_szDynDnsHost);
        out.Attr("user", g_Enet.m_szDynDnsUser);
        out.Attr("pswrd", g_Enet.m_szDynDnsPassword);
        out.Attr("router", OnOff(g_Enet.m_bRouterCheck));
        out.Raw("/>\r\n");
    }
    // The list ends at the first null entry, so the entries must be contiguous. Those with
    // protocol 7 are passed over and get no PORT element.
    for (int i = 0;; ++i) {
        CCommEntry* e = g_Comm.GetEntry(i);
        if (!e)
            break;
        if (e->m_nProtocol == 7)
            continue;
        // Type 1 and any unlisted type read as DIRECT, and any unlisted protocol reads as K27. The
        // baud rate below is tied to the numbers 1 and 3, not to the word, so an unlisted type
        // gives DIRECT without a baud attribute.
        const char* type = e->m_nType == 2 ? "TCPIP" : e->m_nType == 3 ? "MODEM" : e->m_nType == 4 ? "UDPIP" : "DIRECT";
        const char* protocol =
            e->m_nProtocol == 2 ? "RTD" : e->m_nProtocol == 5 ? "DEBUG" : e->m_nProtocol == 6 ? "DD" : "K27";
        out.Raw("<PORT");
        out.Attr("type", type);
        out.AttrUnsigned("num", e->m_nPort);
        out.Attr("protocol", protocol);
        if (e->m_nType == 1 || e->m_nType == 3)
            out.AttrUnsigned("baud", e->m_nBaudRate);
        if (e->m_nType == 3) {
            char init[COMM_MODEM_INIT_SIZE];
            // Works on a copy, so cutting at the carriage return leaves the string in g_Comm
            // whole. "ATZ\r" is written as "ATZ"; without a carriage return the cut lands on the
            // terminator and changes nothing.
            snprintf(init, sizeof init, "%s", g_Comm.m_szModemInit);
            init[strcspn(init, "\r")] = '\0';
            out.Attr("initstr", init);
        }
        out.Raw("/>\r\n");
    }
    const CClock& clock = g_Peripheral.m_Clock;
    out.Raw("<TIME");
    out.AttrInt("dst", clock.m_bDaylightSavings ? 1 : 0);
    out.AttrInt("zn", clock.m_nTimeZoneOffset);
    out.AttrInt("clk", clock.m_nConfiguredSource);
    out.Raw("/>\r\n");
    if (clock.m_szPrimaryServer[0]) {
        out.Raw("<NTP");
        out.Attr("pri", clock.m_szPrimaryServer);
        if (clock.m_szSecondaryServer[0])
            out.Attr("sec", clock.m_szSecondaryServer);
        // Integer division drops the remainder: an interval of 172800 gives 1440, and 179 gives 1.
        out.AttrUnsigned("freq", clock.m_SntpClient.m_nInterval / 120);
        out.Attr("client", OnOff(clock.m_bSntpEnabled));
        out.Raw("/>\r\n");
    }
    CWebClientManager& web = g_WebClientManager;
    out.Raw("<DSC");
    out.Attr("url", web.m_DiagClient.m_szServerURL);
    out.Attr("client", OnOff(web.m_bQWDEnabled));
    out.AttrInt("cmp", web.m_DiagClient.m_nCompressionLevel);
    out.Raw("/>\r\n<AUC");
    out.Attr("url", web.m_AutoUpdateContext.GetServerURL());
    out.Attr("client", OnOff(web.m_bAutoUpdateEnabled));
    out.Raw("/>\r\n<ORV");
    out.Attr("url", web.m_OrvnWsClient.m_PlayerAppLayer.m_szServiceURL);
    out.Attr("client", OnOff(web.m_bSchedClientEnabled));
    out.AttrInt("cmp", web.m_OrvnWsClient.m_PlayerAppLayer.m_nCompressionLevel);
    out.Raw("/>\r\n<ORP");
    // The poll address is a pointer that may be null, so it is replaced by an empty string here.
    out.Attr("url", web.m_OrvnWsClient.m_Notifications.m_pPollUrl ? web.m_OrvnWsClient.m_Notifications.m_pPollUrl : "");
    out.Attr("client", OnOff(web.m_bPollClientEnabled));
    out.Raw("/>\r\n<ORVN");
    out.AttrUnsigned("retrydur", web.m_OrvnWsClient.m_PlayerAppLayer.m_nRetryInterval);
    out.AttrUnsigned("pi", web.m_OrvnWsClient.m_nPollInterval);
    out.Raw("/>\r\n");

    // These are codes, not speeds: 100 means AUTO, while the speed "100" is code 101. An unknown
    // code gives an empty attribute, and the duplex codes below work the same way.
    const char* speed = g_Enet.m_nSpeed == 100 ? "AUTO" : g_Enet.m_nSpeed == 101 ? "100" : g_Enet.m_nSpeed == 102 ? "10" : "";
    const char* duplex =
        g_Enet.m_nDuplex == 10 ? "HALF" : g_Enet.m_nDuplex == 20 ? "FULL" : g_Enet.m_nDuplex == 100 ? "AUTO" : "";
    out.Raw("<ENET");
    out.Attr("spd", speed);
    out.Attr("dplx", duplex);
    out.Raw("/>\r\n<SCRTY");
    out.Attr("user", g_Enet.m_szUserName);
    out.Attr("pswrd", g_Enet.m_szPassword);
    out.Attr("auth", OnOff(g_Enet.m_bAuthentication));
    out.Raw("/>\r\n");

    const _CDRN4_SIGN_CONFIG& n = c.m_Cdrn4;
    out.Raw("<NPRO");
    out.AttrInt("ccrr", n.ccrr);
    out.AttrInt("ccrg", n.ccrg);
    out.AttrInt("ccrb", n.ccrb);
    out.AttrInt("ccgr", n.ccgr);
    out.AttrInt("ccgg", n.ccgg);
    out.AttrInt("ccgb", n.ccgb);
    out.AttrInt("ccbr", n.ccbr);
    out.AttrInt("ccbg", n.ccbg);
    out.AttrInt("ccbb", n.ccbb);
    out.Printf(" ilctrl=\"0x%02X\"", n.ilctrl);
    // The 64-bit mask is written as two zero-padded halves, high one first: high 1 and low 2 give
    // 0x0000000100000002. Without the padding the digits of the low half would shift.
    out.Printf(" ilmsk=\"0x%08X%08X\"", n.ilmskHigh, n.ilmskLow);
    char table[sizeof n.gtable + 1];
    // The precision stops the read at the end of the field, so a table that fills it without a
    // terminator is still copied correctly. The same local array serves ttable below, so its size,
    // taken from gtable, limits that text too.
    snprintf(table, sizeof table, "%.*s", static_cast<int>(sizeof n.gtable), n.gtable);
    out.Attr("gtable", table);
    out.Raw(">\r\n<MX4");
    snprintf(table, sizeof table, "%.*s", static_cast<int>(sizeof n.ttable), n.ttable);
    out.Attr("ttable", table);
    out.AttrInt("spd", driver.m_nAppliedLinkSpeed);
    out.Raw("/>\r\n</NPRO>\r\n</CFG>");
    // Overflow is checked once here for everything written above, which is why the single writes
    // carry no checks.
    return !out.Overflow();
}

// Stores the running configuration and then the start-up script, both in flash only. The result is
// 1 only if both stores succeed. If the configuration does not fit or its store fails, "monrc" is
// left as it was.
int CR7XMLParser::WriteCurrentConfig(char* name)
{
    if (!name)
        name = const_cast<char*>("CONFIG.XML");
    // A heap block of its own, not buffer 1: start-up writes the file while
    // a K27 client may hold a send open, and waits for no client.
    const unsigned long size = kConfigTextSize;
    char* block = static_cast<char*>(malloc(size));
    if (!block)
        return 0;
    int result = 0;
    CXmlText out(block, size);
    if (BuildCurrentConfig(out) && StoreFlash(name, "p", out.Text(), out.Length()) == TFS_OKAY) {
        // The script is built in the same block and overwrites the configuration text, so this
        // must come after the store above, and out must not be used from here on.
        CXmlText script(block, size);
        script.Printf("set ETHERADD %s\n", EnvOrEmpty("ETHERADD"));
        script.Printf("set IPADD %s\n", EnvOrEmpty("IPADD"));
        script.Printf("set NETMASK %s\n", EnvOrEmpty("NETMASK"));
        const char* gateway = mon_getenv("GIPADD");
        // Unlike the three settings above, which are written even when empty, the gateway line is
        // left out if the variable is not set.
        if (gateway)
            script.Printf("set GIPADD %s\n", gateway);
        // The "e" flag marks the file as an executable script for the monitor's file system,
        // unlike the configuration stored above.
        result = StoreFlash("monrc", "e", script.Text(), script.Length()) == TFS_OKAY ? 1 : 0;
    }
    free(block);
    return result;
}
