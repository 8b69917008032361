// CONFIG.XML: factory and current writers, the reader with every child
// element, failure paths, and the Wexo block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "FactoryConfigGolden.h"
#include "SystemTestEnv.h"
#include "board_host.h"
#include "mon_host.h"
#include "comm/CComm.h"
#include "comm/CK27ApplicationLayer.h"
#include "comm/CR7Enet.h"
#include "comm/tcp_client.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CDefaultConfigFile.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/ServiceHosts.h"

namespace {

// Destroys the object and constructs it again in the same storage. The address stays the same, so
// other code can go on using the global, and the type needs no assignment operator.
template <class T>
void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

// Every owner of a configuration setting back to its constructed state.
void ResetOwners()
{
    // These owners are globals that outlive a test, so what one test's file sets would otherwise
    // reach the next. The first group is rebuilt whole and the others are set field by field. When
    // the reader learns to fill a further field of the second group, that field needs a line here
    // too.
    Rebuild(g_Comm);
    Rebuild(g_Enet);
    Rebuild(g_WebClientManager);
    Rebuild(g_ThermalDimmingManager);
    Rebuild(g_QuorvaneScheduleManager);
    g_ConfigFile.m_Config = CConfig();
    *r7_staging_config() = CConfig();  // a new start: the reader's staging record too
    g_Peripheral.m_Temperature.SetTemperatureOffset(0);
    g_Peripheral.m_Light.m_nMinBrightness = 6;
    g_Peripheral.m_Light.m_nMaxBrightness = 100;
    g_Peripheral.m_Light.m_nAutoDimStart = 500;
    g_Peripheral.m_Light.m_nAutoDimStop = 6;
    g_Peripheral.m_Address.m_nSoftwareAddress = 0;
    g_Peripheral.m_Address.m_nRTDAddress = 1;
    g_Peripheral.m_DcioBoard.m_bInput1Enabled = 1;
    g_Peripheral.m_IOManager.m_nPorts = 0;
    for (CIOPort& p : g_Peripheral.m_IOManager.m_Ports)
        p = CIOPort();
    CClock& clock = g_Peripheral.m_Clock;
    clock.m_nConfiguredSource = 1;
    clock.m_nTimeZoneOffset = 0;
    clock.m_bDaylightSavings = 1;
    clock.m_bSntpEnabled = 0;
    // An empty first character is enough to clear the two server names, as they are read as
    // terminated strings.
    clock.m_szPrimaryServer[0] = clock.m_szSecondaryServer[0] = 0;
    clock.m_SntpClient.m_nInterval = 600;
    g_Display.stepRate = 120;
    g_Display.bootSequenceOn = 1;
    g_Display.faceCount = 1;
    g_Display.doubleFace = 0;
    g_Display.lineSign = 0;
    g_Display.driverOption1 = g_Display.driverOption2 = 0;
    // Only the driver inside the display is rebuilt; the display's own fields are set singly
    // above.
    Rebuild(g_Display.m_DisplayDriver);
    g_Log.SetLogLevel(255);
    g_Log.SetMaxLogSize(100000);
    CK27ApplicationLayer::m_bUseFlashFileSystem = 0;
    // This is a static member, so it outlives the parser object that set it and has to be cleared
    // for a new start.
    CR7XMLParser::s_bIdentityTaken = 0;
    SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
    g_SystemManager.m_nSDCardMode = 0;
    // The table in ChildValueRules relies on these three values: a refused port or timeout must
    // leave 51000, 53000 or 60 in place.
    tcp_client_set_port_low(51000);
    tcp_client_set_port_high(53000);
    tcp_client_set_timeout(60);
}

// Looks for the code and the description as adjacent attributes. The closing quote is part of the
// pattern, so the description must match to its end: code 6 with CONFIG.XML searches for code="6"
// ds="CONFIG.XML". Text with markup characters would have to be passed as it stands in the log.
bool LogHas(const std::string& log, int code, const char* text)
{
    return log.find("code=\"" + std::to_string(code) + "\" ds=\"" + text + "\"") != std::string::npos;
}

std::string FlashLog()
{
    std::string log;
    FlashFile("LOG.XML", &log);
    return log;
}

// Reads CONFIG.XML through the global object, and the tests call it inside RunInKernel. They
// expect 1 for a file read to its end and 0 for an absent file, a malformed one or one with
// another root element.
int ReadConfig()
{
    return g_ConfigFile.FromFile(nullptr);
}

// Gives a test an empty board and owners at their built-in values. Tests that loop over a table
// repeat both steps themselves, because SetUp runs once per test and not once per row.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        ResetOwners();
    }
};

} // namespace

TEST_F(ConfigFile, MissingFileWritesFactoryTextAndAppliesIt)
{
    // Neither outcome of the reader is -1, so this value would show that the call did not run.
    int result = -1;
    std::string flash, card, log;
    bool haveLog = false;
    RunInKernel([&] {
        InsertCard();
        result = ReadConfig();
        FlashFile("CONFIG.XML", &flash);
        CardFile("CONFIG.XML", &card);
        haveLog = CardFile("LOG.XML", &log);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(flash, FactoryGolden());
    EXPECT_EQ(card, FactoryGolden());
    EXPECT_TRUE(XmlWellFormed(flash));
    // this run: the record keeps its built-in defaults ...
    EXPECT_STREQ(g_ConfigFile.m_Config.m_szDisplayName, "R8 Display");
    // ... while the read-back applied the other owners' settings
    EXPECT_EQ(g_Peripheral.m_Clock.m_nTimeZoneOffset, -360);
    // The reset left 120 here, so 60 can only have come from the factory text being read back.
    EXPECT_EQ(g_Display.stepRate, 60);
    EXPECT_EQ(g_WebClientManager.m_bSchedClientEnabled, 1);
    EXPECT_EQ(g_WebClientManager.m_OrvnWsClient.m_nPollInterval, 30u);
    EXPECT_STREQ(g_Display.m_DisplayDriver.GetDisplayDriverVersion(), "KW9026817.RBF");
    // The interval is the file's frequency times 120 seconds, here 1440 * 120 = 172800, against
    // 600 after the reset.
    EXPECT_EQ(g_Peripheral.m_Clock.m_SntpClient.m_nInterval, 1440u * 120);
    EXPECT_TRUE(haveLog);
    EXPECT_TRUE(LogHas(log, 6, "CONFIG.XML")) << "[" << log << "]";

    // next start: the file is there and reads completely
    ResetOwners();
    RunInKernel([&] { result = ReadConfig(); });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(g_ConfigFile.m_Config.m_szDisplayName, "Varnholt Display");
    EXPECT_EQ(g_ConfigFile.m_Config.m_nGamma, 250);
    EXPECT_EQ(g_ConfigFile.m_Config.m_nHeight, 64);
    EXPECT_EQ(g_ConfigFile.m_Config.m_nWidth, 256);
    EXPECT_EQ(g_ConfigFile.m_Config.m_nColorDepth, 24);
    EXPECT_EQ(g_ThermalDimmingManager.m_nUpperThreshold, 65);
    EXPECT_EQ(g_ThermalDimmingManager.m_nLowerThreshold, 55);
}

TEST_F(ConfigFile, NoCardWritesFlashOnlyAndLogsType6)
{
    // No card is inserted in this run, so flash is the one place where the file and the log can be
    // found.
    RunInKernel([&] { ReadConfig(); });
    std::string flash;
    EXPECT_TRUE(FlashFile("CONFIG.XML", &flash));
    EXPECT_EQ(flash, FactoryGolden());
    EXPECT_TRUE(LogHas(FlashLog(), 6, "CONFIG.XML"));
}

TEST_F(ConfigFile, FactoryTextReadTwiceGivesOnePortTable)
{
    // Factory reset: the factory writer's read-back, then the normal read.
    RunInKernel([&] {
        // ToFile already reads the text back, so ReadConfig applies the same PORT elements a
        // second time. A reader that appended them without regard to the first pass would end with
        // more than five entries.
        CDefaultConfigFile factory;
        factory.ToFile(nullptr, 0);
        ReadConfig();
    });
    ASSERT_EQ(g_Comm.m_nEntries, 5);
    // The row with 3002 is the factory's UDPIP entry for RTD, which shows type 4 as UDPIP and
    // protocol 2 as RTD. That element has no baud attribute; its 19200 is carried over from an
    // earlier PORT.
    struct { uint8_t type; uint16_t port; uint32_t baud; uint8_t protocol; } want[] = {
        {1, 1, 115200, 1}, {1, 2, 19200, 2}, {2, 3001, 0, 1}, {4, 3702, 0, 7}, {4, 3002, 19200, 2}};
    for (int i = 0; i < 5; ++i) {
        CCommEntry* e = g_Comm.GetEntry(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_nType, want[i].type) << i;
        EXPECT_EQ(e->m_nPort, want[i].port) << i;
        EXPECT_EQ(e->m_nProtocol, want[i].protocol) << i;
        // The rate in the table's type 2 row is a filler and is not compared.
        if (e->m_nType != 2) {
            EXPECT_EQ(e->m_nBaudRate, want[i].baud) << i;
        }
    }
}

// The factory configuration leaves room for one more PORT entry. An entry
// that finds the six slots taken is left out, each with one event-log line
// that names it; the entries before it keep their slots.
TEST_F(ConfigFile, PortEntriesBeyondTheTableAreLeftOutAndLogged)
{
    // This text must equal the factory's line to the byte, including the two spaces before
    // protocol, because it is searched for to find the place for the extra entries.
    const std::string udpErtd = "<PORT type=\"UDPIP\" num=\"3002\"  protocol=\"RTD\"/>\r\n";
    const std::string tcpErtd = "<PORT type=\"TCPIP\" num=\"3005\" protocol=\"RTD\"/>\r\n";
    const std::string console = "<PORT type=\"TCPIP\" num=\"2323\" protocol=\"DEBUG\"/>\r\n";
    const std::string modem = "<PORT type=\"MODEM\" num=\"2\" protocol=\"K27\" baud=\"9600\"/>\r\n";
    // The file's order decides who gets the last slots. In the third case TCPIP 3005 and 2323 come
    // first and take slots 4 and 5, so the factory's own UDPIP entry is the one left out and the
    // last port is 2323.
    struct Case {
        const char* what;
        std::string beforeUdp, afterUdp;  // added around the factory's UDP ERTD entry
        std::vector<std::string> leftOut;
        uint16_t lastPort;  // of slot 5
    } const cases[] = {
        {"one more fits", "", tcpErtd, {}, 3005},
        {"TCP ERTD and the console after the factory's", "", tcpErtd + console,
         {"PORT type=TCPIP num=2323 protocol=DEBUG"}, 3005},
        {"both before UDP ERTD", tcpErtd + console, "", {"PORT type=UDPIP num=3002 protocol=RTD"}, 2323},
        {"two beyond", "", tcpErtd + console + modem,
         {"PORT type=TCPIP num=2323 protocol=DEBUG", "PORT type=MODEM num=2 protocol=K27"}, 3005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshBoard();
        ResetOwners();
        std::string config = FactoryGolden();
        const size_t at = config.find(udpErtd);
        ASSERT_NE(at, std::string::npos);
        // The later text goes in first. Inserting the earlier one first would move the factory
        // entry, and the saved position would no longer point to it.
        config.insert(at + udpErtd.size(), c.afterUdp);
        config.insert(at, c.beforeUdp);
        FlashWrite("CONFIG.XML", config);
        int result = -1;
        RunInKernel([&] { result = ReadConfig(); });
        EXPECT_EQ(result, 1);
        // The count stays at six however many entries follow, so slot 5 exists and can be read on
        // the next line.
        ASSERT_EQ(g_Comm.m_nEntries, 6);
        EXPECT_EQ(g_Comm.GetEntry(5)->m_nPort, c.lastPort);
        const std::string log = FlashLog();
        size_t lines = 0;
        // Counting the hits catches a surplus line that the search for the expected ones would
        // miss. With an empty leftOut the count has to be zero.
        for (size_t i = log.find("port table full"); i != std::string::npos; i = log.find("port table full", i + 1))
            ++lines;
        EXPECT_EQ(lines, c.leftOut.size()) << log;
        for (const std::string& entry : c.leftOut)
            EXPECT_TRUE(LogHas(log, 11, ("CONFIG.XML: port table full, " + entry + " left out").c_str())) << log;
    }
}

TEST_F(ConfigFile, FailedFlashStoreDoesNotReadBack)
{
    FailFlashAdd("CONFIG.XML", true);
    int result = -1;
    std::string card, log;
    RunInKernel([&] {
        InsertCard();
        result = ReadConfig();
        CardFile("CONFIG.XML", &card);
        CardFile("LOG.XML", &log);
    });
    // The forced failure is switched off before the checks, since the assertion further down can
    // leave the test early and would then pass the failure on to later tests.
    FailFlashAdd("CONFIG.XML", false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(card, FactoryGolden());  // the card copy is still written
    std::string flash;
    EXPECT_FALSE(FlashFile("CONFIG.XML", &flash));
    // one missing-file entry only: the writer did not start itself again
    size_t first = log.find("code=\"6\" ds=\"CONFIG.XML\"");
    // The first hit must exist before the second search, as first + 1 would wrap to 0 if nothing
    // had been found.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("code=\"6\" ds=\"CONFIG.XML\"", first + 1), std::string::npos);
}

namespace {
// Declared here because OverlongTextsStayInTheirFields calls it above its definition.
std::string WriteCurrent();
// One file that touches many settings, used as the base of several tests. Some values are plain
// and differ from what ResetOwners leaves. Others run into a rule: rfr 50, sdmode 258, retrydur 5,
// pi 1, freq 50000, hpl 80 and the DSC cmp 12 are all changed or refused by the reader. A PORT
// without a baud rate and a second id after the one in ADDR test the effect of order. Changing a
// value here means changing the checks in the tests that read it.
const char* kFullConfig =
    "<CFG type=\"32x96MONO16.NP.R8\" mod=\"32X16\" ds=\"Lobby &amp; Hall\" datakey=\"OFF\" multicast=\"OFF\" "
    "to=\"-3\" rfr=\"50\" logmax=\"50000\" loglevel=\"0x07\" mode=\"1\" mid=\"KX38162.RBF-004\" gamma=\"2.5\" "
    "t_mod=\"40\" thermaldimming_mod=\"OFF\" thermaldimming_mlc=\"OFF\" thermaldimming_onboard=\"OFF\" t_rel=\"70\" "
    "tph=\"75\" tpl=\"60\" ldl=\"10\" hdl=\"90\" autodimstart=\"800\" autodimstop=\"20\" bseq=\"OFF\" pp=\"10\" "
    "dsn=\"11\" csn=\"12\" acsn=\"13\" acman=\"ACME\" sdmode=\"258\" fc=\"DF\" mult=\"4\">\r\n"
    "<ORV url=\"http://c.example/p\" client=\"ON\" cmp=\"5\"/>\r\n"
    "<ORP url=\"http://c.example/poll\" client=\"ON\"/>\r\n"
    "<ORVN retrydur=\"5\" pi=\"1\" mindur=\"250\" maxdur=\"500\" ep=\"ON\" pml=\"0x0\"/>\r\n"
    "<PORT type=\"MODEM\" num=\"1\" protocol=\"K27\" baud=\"9600\" initstr=\"ATZ&amp;W\"/>\r\n"
    "<PORT type=\"DIRECT\" num=\"2\" protocol=\"DEBUG\"/>\r\n"
    "<PORT type=\"TCPIP\" num=\"4000\" protocol=\"RTD\"/>\r\n"
    "<TIME dst=\"1\" zn=\"600\" clk=\"5\" sdt_dst=\"10/01/2024 02:00\" sday_dst=\"sunday\" edt_dst=\"04/01/2025 02:00\" "
    "eday_dst=\"sunday\"/>\r\n"
    "<NTP pri=\"time1.example\" sec=\"time2.example\" freq=\"50000\" client=\"ON\"/>\r\n"
    "<TKR x=\"1\" y=\"2\" w=\"3\" h=\"4\"/>\r\n"
    "<ADDR sw=\"7\" ertd=\"9\" ip=\"10.1.2.3\" msk=\"255.0.0.0\" gtw=\"10.0.0.1\" ping=\"OFF\" http=\"ON\" "
    "dhcp=\"signhost\" hto=\"30\" hpl=\"80\" hph=\"60000\" dsw=\"OFF\" "
    "id=\"00112233-4455-6677-8899-AABBCCDDEEFF\"/>\r\n"
    "<ENET spd=\"100\" dplx=\"FULL\"/>\r\n"
    "<DVI x=\"5\" y=\"6\"/>\r\n"
    "<SCRTY user=\"op\" pswrd=\"p&lt;w\" auth=\"ON\"/>\r\n"
    "<DYNDNS host=\"h.example\" user=\"u\" pswrd=\"pw\" router=\"ON\"/>\r\n"
    "<DNS pri=\"8.8.8.8\" sec=\"9.9.9.9\"/>\r\n"
    "<OUT port=\"3\" id=\"0x4222F\" mask=\"0x0102030405\"/>\r\n"
    "<DSC id=\"11111111-2222-3333-4444-555555555555\" url=\"http://d.example/x\" client=\"OFF\" cmp=\"12\"/>\r\n"
    "<AUC url=\"http://u.example:8080/svc\" port=\"8080\" client=\"ON\"/>\r\n"
    "<NPRO ccrr=\"30000\" ccgg=\"31000\" ccbb=\"32000\" ccrg=\"5\" gtable=\"GAMMA.BIN\" ilctrl=\"0x3c\" "
    "ilmsk=\"0x0123456789ABCDEF\">\r\n"
    "<MX4 ttable=\"TT.HEX\" spd=\"120\"/>\r\n"
    "</NPRO>\r\n"
    "</CFG>";
}

TEST_F(ConfigFile, EveryChildElementReachesItsOwner)
{
    FlashWrite("CONFIG.XML", kFullConfig);
    int result = 0;
    RunInKernel([&] { result = ReadConfig(); });
    ASSERT_EQ(result, 1);
    const CConfig& c = g_ConfigFile.m_Config;
    // The type attribute gives the height before the width, so 32x96 is 32 rows of 96 columns.
    EXPECT_EQ(c.m_nHeight, 32);
    EXPECT_EQ(c.m_nWidth, 96);
    EXPECT_EQ(c.m_nColorCode, 1);
    // The 16 in MONO16 is a number of levels and is kept as a depth in bits, so it becomes 4.
    EXPECT_EQ(c.m_nColorDepth, 4);
    EXPECT_EQ(c.m_nModuleHeight, 32);
    EXPECT_EQ(c.m_nModuleWidth, 16);
    EXPECT_STREQ(c.m_szDisplayName, "Lobby & Hall");
    EXPECT_EQ(c.m_bDataKey, 0);
    EXPECT_EQ(c.m_nGamma, 250);  // "2.5" is 2.50
    EXPECT_EQ(c.m_nModulePitch, 10);
    EXPECT_EQ(c.m_nDsn, 11);
    EXPECT_EQ(c.m_nCsn, 12);
    EXPECT_EQ(c.m_nAcsn, 13);
    EXPECT_STREQ(c.m_szAcman, "ACME");
    // Comes from the NP part of the type. The current writer puts NMQ there, which is why this
    // setting does not survive a rewrite.
    EXPECT_EQ(g_Display.lineSign, 1);
    EXPECT_EQ(g_Enet.m_bMulticast, 0);
    EXPECT_EQ(g_Peripheral.m_Temperature.GetTemperatureOffset(), -3);
    // The rate asked for is 50. The largest divisor of 120 that does not exceed it is 40.
    EXPECT_EQ(g_Display.stepRate, 40);
    EXPECT_EQ(g_Log.GetMaxLogSize(), 50000u);
    EXPECT_EQ(g_Log.GetLogLevel(), 7);
    EXPECT_EQ(CK27ApplicationLayer::m_bUseFlashFileSystem, 1);
    // The driver gets the image name without the suffix -004, while a rewrite still has to write
    // the whole mid text.
    EXPECT_STREQ(g_Display.m_DisplayDriver.GetDisplayDriverVersion(), "KX38162.RBF");
    EXPECT_EQ(g_Display.m_DisplayDriver.GetType(), 4);
    EXPECT_EQ(g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nThermalShare, 40);
    EXPECT_EQ(g_ThermalDimmingManager.m_bModuleEnabled, 0);
    EXPECT_EQ(g_ThermalDimmingManager.m_bMLCEnabled, 0);
    EXPECT_EQ(g_ThermalDimmingManager.m_bControllerEnabled, 0);
    EXPECT_EQ(g_ThermalDimmingManager.m_nReliefLevel, 70);
    EXPECT_EQ(g_ThermalDimmingManager.m_nUpperThreshold, 75);
    EXPECT_EQ(g_ThermalDimmingManager.m_nLowerThreshold, 60);
    EXPECT_EQ(g_Peripheral.m_Light.m_nMinBrightness, 10);
    EXPECT_EQ(g_Peripheral.m_Light.m_nMaxBrightness, 90);
    EXPECT_EQ(g_Peripheral.m_Light.m_nAutoDimStart, 800);
    EXPECT_EQ(g_Peripheral.m_Light.m_nAutoDimStop, 20);
    EXPECT_EQ(g_Display.bootSequenceOn, 0);
    // 258 is 256 + 2, and the low byte alone is kept.
    EXPECT_EQ(g_SystemManager.m_nSDCardMode, 2u);
    // The text DF sets two faces and the double-face flag together, whereas a number such as 3
    // sets the count and leaves the flag at 0.
    EXPECT_EQ(g_Display.faceCount, 2);
    EXPECT_EQ(g_Display.doubleFace, 1);
    EXPECT_EQ(g_Comm.GetK27Multiplier(), 4);
    // web services
    CWebClientManager& web = g_WebClientManager;
    EXPECT_STREQ(web.m_OrvnWsClient.m_PlayerAppLayer.m_szServiceURL, "http://c.example/p");
    EXPECT_STREQ(web.m_szContentUrl, "http://c.example/p");
    EXPECT_EQ(web.m_bSchedClientEnabled, 1);
    EXPECT_EQ(web.m_OrvnWsClient.m_PlayerAppLayer.m_nCompressionLevel, 5);
    EXPECT_STREQ(web.m_OrvnWsClient.m_Notifications.m_pPollUrl, "http://c.example/poll");
    EXPECT_EQ(web.m_bPollClientEnabled, 1);
    // The file asks for 5 and gets the minimum of 20. The poll interval below is raised in the
    // same way from 1 to 3.
    EXPECT_EQ(web.m_OrvnWsClient.m_PlayerAppLayer.m_nRetryInterval, 20u);
    EXPECT_EQ(web.m_OrvnWsClient.m_nPollInterval, 3u);
    EXPECT_EQ(g_QuorvaneScheduleManager.m_ulMinSignDuration, 250u);
    EXPECT_EQ(g_QuorvaneScheduleManager.m_ulMaxSignDuration, 500u);
    EXPECT_EQ(web.m_OrvnWsClient.m_PlayerAppLayer.m_nStartupParseMode, 2);
    EXPECT_EQ(web.m_OrvnWsClient.m_Notifications.m_bMessageSwitch, 0);
    // ports
    ASSERT_EQ(g_Comm.m_nEntries, 5);
    EXPECT_EQ(g_Comm.GetEntry(0)->m_nType, 3);
    EXPECT_EQ(g_Comm.GetEntry(0)->m_nBaudRate, 9600u);
    EXPECT_EQ(g_Comm.GetEntry(1)->m_nProtocol, 5);
    EXPECT_EQ(g_Comm.GetEntry(1)->m_nBaudRate, 9600u);  // repeated from the previous PORT
    EXPECT_EQ(g_Comm.GetEntry(4)->m_nPort, 4000);
    // The entity is decoded before the text is stored, and a carriage return is added at its end.
    EXPECT_STREQ(g_Comm.m_szModemInit, "ATZ&W\r");
    // time
    CClock& clock = g_Peripheral.m_Clock;
    EXPECT_EQ(clock.m_nTimeZoneOffset, 600);
    EXPECT_EQ(clock.m_nConfiguredSource, 5);
    EXPECT_EQ(clock.m_bSntpEnabled, 1);
    EXPECT_EQ(DST_start_mo, 10);
    EXPECT_EQ(DST_start_dt, 1);
    EXPECT_EQ(DST_start_hr, 2);
    // The weekday comes from sday_dst, with 0 for sunday. Without a weekday name a date leaves -1
    // here, as ChildValueRules shows.
    EXPECT_EQ(DST_start_dy, 0);
    EXPECT_EQ(DST_stop_mo, 4);
    EXPECT_EQ(DST_stop_hr, 2);
    EXPECT_STREQ(clock.m_szPrimaryServer, "time1.example");
    EXPECT_STREQ(clock.m_szSecondaryServer, "time2.example");
    // The frequency of 50000 is held at 44000, and 44000 * 120 is 5280000.
    EXPECT_EQ(clock.m_SntpClient.m_nInterval, 5280000u);
    // address and network
    EXPECT_EQ(g_Peripheral.m_Address.m_nSoftwareAddress, 7);
    EXPECT_EQ(g_Peripheral.m_Address.m_nRTDAddress, 9);
    std::string env;
    EXPECT_STREQ(MonHostTable()->getenv("IPADD"), "10.1.2.3");
    EXPECT_STREQ(MonHostTable()->getenv("NETMASK"), "255.0.0.0");
    EXPECT_STREQ(MonHostTable()->getenv("GIPADD"), "10.0.0.1");
    EXPECT_EQ(g_Enet.m_bPing, 0);
    EXPECT_EQ(g_Enet.m_bHttp, 1);
    EXPECT_STREQ(g_Enet.m_szHostName, "signhost");
    EXPECT_EQ(tcp_client_get_timeout(), 30u);
    EXPECT_EQ(tcp_client_get_port_low(), 51000u);   // 80 ignored
    EXPECT_EQ(tcp_client_get_port_high(), 60000u);
    EXPECT_EQ(g_Peripheral.m_DcioBoard.m_bInput1Enabled, 0);
    EXPECT_STREQ(web.m_szGuid, "00112233-4455-6677-8899-AABBCCDDEEFF");  // DSC id ignored after ADDR id
    std::string guid;
    // The identity is also stored in a flash file of its own, as bare text without a line end.
    EXPECT_TRUE(FlashFile("GUID.DAT", &guid));
    EXPECT_EQ(guid, "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(g_Enet.m_nSpeed, 101u);
    EXPECT_EQ(g_Enet.m_nDuplex, 20u);
    EXPECT_EQ(g_Display.driverOption1, 5u);
    EXPECT_EQ(g_Display.driverOption2, 6u);
    EXPECT_STREQ(g_Enet.m_szUserName, "op");
    EXPECT_STREQ(g_Enet.m_szPassword, "p<w");
    EXPECT_EQ(g_Enet.m_bAuthentication, 1);
    EXPECT_STREQ(g_Enet.m_szDynDnsHost, "h.example");
    EXPECT_EQ(g_Enet.m_bRouterCheck, 1);
    unsigned char count = 0;
    // The order of the two calls matters: false starts with the first server and reports the
    // number of servers, and true then moves on to the next.
    EXPECT_STREQ(g_Enet.GetDnsAddress(&count, false), "8.8.8.8");
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, true), "9.9.9.9");
    ASSERT_EQ(g_Peripheral.m_IOManager.m_nPorts, 1);
    const CIOPort& out = g_Peripheral.m_IOManager.m_Ports[0];
    EXPECT_EQ(out.m_nPort, 3);
    EXPECT_EQ(out.m_nBoardId, 0x4222Fu);
    // The mask text is read as hex pairs from left to right, so the first pair after 0x lands in
    // byte 0.
    const uint8_t mask[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(memcmp(out.m_Mask, mask, 5), 0);
    EXPECT_STREQ(web.m_DiagClient.m_szServerURL, "http://d.example/x");
    EXPECT_EQ(web.m_bQWDEnabled, 0);
    EXPECT_EQ(web.m_DiagClient.m_bEnabled, 0);
    // A compression level of 12 is held at 9.
    EXPECT_EQ(web.m_DiagClient.m_nCompressionLevel, 9);
    EXPECT_STREQ(web.m_AutoUpdateContext.GetServerURL(), "http://u.example:8080/svc");
    // The host is cut out of the URL without scheme, port and path.
    EXPECT_STREQ(web.m_AutoUpdateContext.GetHost(), "u.example");
    EXPECT_EQ(web.m_AutoUpdateContext.m_nPort, 8080);
    EXPECT_EQ(web.m_bAutoUpdateEnabled, 1);
    const _CDRN4_SIGN_CONFIG& n = c.m_Cdrn4;
    EXPECT_EQ(n.ccrr, 30000);
    EXPECT_EQ(n.ccgg, 31000);
    EXPECT_EQ(n.ccbb, 32000);
    EXPECT_EQ(n.ccrg, 5);
    EXPECT_STREQ(n.gtable, "GAMMA.BIN");
    EXPECT_EQ(n.ilctrl, 0x3C);
    // Sixteen hex digits do not fit one 32-bit field, so the first eight go to the high half and
    // the last eight to the low half.
    EXPECT_EQ(n.ilmskHigh, 0x01234567u);
    EXPECT_EQ(n.ilmskLow, 0x89ABCDEFu);
    EXPECT_STREQ(n.ttable, "TT.HEX");
    // MX4 sits inside NPRO, so this also shows that elements nested in another child reach their
    // owner.
    EXPECT_EQ(g_Display.m_DisplayDriver.m_nConfiguredLinkSpeed, 120);
}

namespace {
// The numbers the full configuration sets, beside the texts it sets.
std::vector<long long> NumbersSet()
{
    const CConfig& c = g_ConfigFile.m_Config;
    CWebClientManager& web = g_WebClientManager;
    CClock& clock = g_Peripheral.m_Clock;
    // Two results are compared element by element, so the order has no meaning of its own but must
    // stay the same within a run. Brace initialisation refuses narrowing, so an unsigned value as
    // wide as long long needs the cast. Entries 0 and 1 of the port table must exist when this is
    // called.
    return {c.m_nHeight, c.m_nWidth, c.m_nColorCode, c.m_nColorDepth, c.m_nModuleHeight, c.m_nModuleWidth,
            c.m_nGamma, c.m_nModulePitch, c.m_nDsn, c.m_nCsn, c.m_nAcsn, g_Display.stepRate, g_Log.GetMaxLogSize(),
            g_Log.GetLogLevel(), g_ThermalDimmingManager.m_nReliefLevel, g_ThermalDimmingManager.m_nUpperThreshold,
            g_Peripheral.m_Light.m_nAutoDimStart, g_SystemManager.m_nSDCardMode, g_Comm.GetK27Multiplier(),
            web.m_bSchedClientEnabled, web.m_OrvnWsClient.m_PlayerAppLayer.m_nCompressionLevel, web.m_bPollClientEnabled,
            web.m_OrvnWsClient.m_nPollInterval, g_Comm.m_nEntries, g_Comm.GetEntry(0)->m_nBaudRate,
            g_Comm.GetEntry(0)->m_nType, g_Comm.GetEntry(1)->m_nProtocol, clock.m_nTimeZoneOffset,
            clock.m_nConfiguredSource, clock.m_bSntpEnabled, static_cast<long long>(clock.m_SntpClient.m_nInterval),
            g_Peripheral.m_Address.m_nSoftwareAddress, g_Peripheral.m_Address.m_nRTDAddress, g_Enet.m_bPing,
            g_Enet.m_bHttp, static_cast<long long>(tcp_client_get_timeout()),
            static_cast<long long>(tcp_client_get_port_high()), g_Enet.m_nSpeed, g_Enet.m_nDuplex,
            g_Enet.m_bAuthentication, g_Enet.m_bRouterCheck, web.m_DiagClient.m_nCompressionLevel,
            web.m_AutoUpdateContext.m_nPort, web.m_bAutoUpdateEnabled, c.m_Cdrn4.ccrr, c.m_Cdrn4.ccrg, c.m_Cdrn4.ilctrl,
            g_Display.m_DisplayDriver.m_nConfiguredLinkSpeed};
}

// A text field holds a cut (or refused) copy of the long value, ended inside the field.
void ExpectCut(const char* field, size_t size, const std::string& value, const char* what)
{
    // The search for the terminator is bounded by the field, so an unterminated field gives n
    // equal to size and fails the next check instead of running on into the neighbours.
    size_t n = strnlen(field, size);
    EXPECT_LT(n, size) << what;
    EXPECT_EQ(value.compare(0, n, field, n), 0) << what;
}
} // namespace

TEST_F(ConfigFile, OverlongTextsStayInTheirFields)
{
    FlashWrite("CONFIG.XML", kFullConfig);
    RunInKernel([&] { ReadConfig(); });
    // The same file with short texts gives the reference. If a long text ran over its field into a
    // neighbouring number, the second vector could differ from this one.
    const std::vector<long long> normal = NumbersSet();

    // every text value 400 characters long
    const std::string x = "http://" + std::string(400, 'x');
    std::string doc = kFullConfig;
    // The leading space and the quote make each pattern match a whole attribute name. The two NTP
    // patterns are narrower so that the addresses in the DNS element, which also use pri and sec,
    // stay as they are.
    for (const char* attr : {" ds=\"", " acman=\"", " url=\"", " initstr=\"", " dhcp=\"", " user=\"", " pswrd=\"",
                             " host=\"", " gtable=\"", " ttable=\"", "<NTP pri=\"", " sec=\"time"}) {
        // The search goes on one character after the last hit. The inserted value contains none of
        // the patterns, so the loop ends after the original attributes.
        for (size_t at = doc.find(attr); at != std::string::npos; at = doc.find(attr, at + 1)) {
            size_t open = doc.find('"', at) + 1;
            size_t close = doc.find('"', open);
            // The quotes stay and just the text between them is replaced; open is already one past
            // the opening quote.
            doc.replace(open, close - open, x);
        }
    }
    ResetOwners();
    FreshBoard();
    FlashWrite("CONFIG.XML", doc);
    int result = 0;
    RunInKernel([&] { result = ReadConfig(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(NumbersSet(), normal);
    const CConfig& c = g_ConfigFile.m_Config;
    CWebClientManager& web = g_WebClientManager;
    ExpectCut(c.m_szDisplayName, sizeof c.m_szDisplayName, x, "ds");
    // The display name keeps 110 characters, the same limit that
    // LongNameWithMarkupCharactersRoundTrips uses.
    EXPECT_EQ(strlen(c.m_szDisplayName), 110u);
    ExpectCut(c.m_szAcman, sizeof c.m_szAcman, x, "acman");
    ExpectCut(web.m_szContentUrl, sizeof web.m_szContentUrl, x, "ORV url");
    ExpectCut(g_Enet.m_szHostName, sizeof g_Enet.m_szHostName, x, "dhcp");
    ExpectCut(g_Enet.m_szUserName, sizeof g_Enet.m_szUserName, x, "user");
    ExpectCut(g_Enet.m_szPassword, sizeof g_Enet.m_szPassword, x, "pswrd");
    ExpectCut(g_Enet.m_szDynDnsHost, sizeof g_Enet.m_szDynDnsHost, x, "host");
    ExpectCut(g_Peripheral.m_Clock.m_szPrimaryServer, sizeof g_Peripheral.m_Clock.m_szPrimaryServer, x, "NTP pri");
    ExpectCut(g_Peripheral.m_Clock.m_szSecondaryServer, sizeof g_Peripheral.m_Clock.m_szSecondaryServer, x, "NTP sec");
    ExpectCut(c.m_Cdrn4.gtable, sizeof c.m_Cdrn4.gtable, x, "gtable");
    ExpectCut(c.m_Cdrn4.ttable, sizeof c.m_Cdrn4.ttable, x, "ttable");
    // That is 48 characters of the text and the carriage return the reader adds, so the cut makes
    // room for the return.
    EXPECT_EQ(strlen(g_Comm.m_szModemInit), 49u);
    // and the file written from them is whole
    EXPECT_TRUE(XmlWellFormed(WriteCurrent()));
}

namespace {
// Writes the owners' present state and returns the text now in flash. It replaces CONFIG.XML, so a
// ReadConfig after it reads the rewritten file; the round-trip tests depend on this. The string
// stays empty if nothing was stored, so a caller that indexes from the end has to check first.
std::string WriteCurrent()
{
    std::string text;
    RunInKernel([&] {
        g_ConfigFile.ToFile(nullptr, 0);
        FlashFile("CONFIG.XML", &text);
    });
    return text;
}
} // namespace

TEST_F(ConfigFile, WriteReadWriteIsAFixedPoint)
{
    FlashWrite("CONFIG.XML", kFullConfig);
    RunInKernel([&] { ReadConfig(); });
    std::string first = WriteCurrent();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(XmlWellFormed(first)) << first;
    EXPECT_EQ(first.substr(first.size() - 6), "</CFG>");
    // Clearing the owners makes the second text depend on what the first one carried. Without it
    // the old values would still be in memory and a setting lost by the writer would not show.
    ResetOwners();
    int result = 0;
    RunInKernel([&] { result = ReadConfig(); });
    EXPECT_EQ(result, 1);
    std::string second = WriteCurrent();
    // The first rewrite may differ from the input file, for example in the type text. From then
    // on, reading and writing must change nothing.
    EXPECT_EQ(first, second);
    // the rewrite's lines as they are laid out
    EXPECT_NE(first.find("<CFG type=\"32X96MONO16.NMQ.R8\" mid=\"KX38162.RBF-004\" ds=\"Lobby &amp; Hall\" "
                         "gamma=\"2.50\""),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("<PORT type=\"MODEM\" num=\"1\" protocol=\"K27\" baud=\"9600\" initstr=\"ATZ&amp;W\"/>\r\n"),
              std::string::npos);
    EXPECT_NE(first.find("<SCRTY user=\"op\" pswrd=\"p&lt;w\" auth=\"ON\"/>\r\n"), std::string::npos);
    EXPECT_NE(first.find("ilmsk=\"0x0123456789ABCDEF\""), std::string::npos);
    EXPECT_NE(first.find("</NPRO>\r\n</CFG>"), std::string::npos);
    std::string monrc;
    ASSERT_TRUE(FlashFile("monrc", &monrc));
    // The hardware address is not part of the file, so the expected script takes it from the
    // monitor's environment, while the three IP lines come from the ADDR element.
    std::string ether = MonHostTable()->getenv("ETHERADD");
    EXPECT_EQ(monrc, "set ETHERADD " + ether + "\nset IPADD 10.1.2.3\nset NETMASK 255.0.0.0\nset GIPADD 10.0.0.1\n");
    // The monitor's file header carries the flags. The network script must be marked as a script,
    // and the configuration as protected.
    struct tfshdr* h = MonHostTable()->tfsstat("monrc");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->flags & TFS_SCRIPT);
    EXPECT_TRUE(MonHostTable()->tfsstat("CONFIG.XML")->flags & TFS_PROTECTED);
}

// What the current writer does not carry comes back at its built-in value
// after a rewrite and a new start.
TEST_F(ConfigFile, RewriteLosesWhatTheWriterDoesNotCarry)
{
    // The predicate has to be false for the values ResetOwners sets and true once the element has
    // been read; otherwise one of the two checks in the loop says nothing. When the writer starts
    // to carry one of these settings, its row fails and has to be removed.
    struct Case {
        const char* element;  // written into a minimal file
        std::function<bool()> changed;
    };
    // The rows open CFG and leave it open, since the loop adds the closing tag. A row with a child
    // therefore has to close that child itself.
    const Case cases[] = {
        {"<CFG datakey=\"OFF\">", [] { return g_ConfigFile.m_Config.m_bDataKey == 0; }},
        {"<CFG multicast=\"OFF\">", [] { return g_Enet.m_bMulticast == 0; }},
        {"<CFG t_mod=\"40\">", [] { return g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nThermalShare == 40; }},
        {"<CFG thermaldimming_mod=\"OFF\">", [] { return g_ThermalDimmingManager.m_bModuleEnabled == 0; }},
        {"<CFG thermaldimming_mlc=\"OFF\">", [] { return g_ThermalDimmingManager.m_bMLCEnabled == 0; }},
        {"<CFG thermaldimming_onboard=\"OFF\">", [] { return g_ThermalDimmingManager.m_bControllerEnabled == 0; }},
        {"<CFG t_rel=\"50\">", [] { return g_ThermalDimmingManager.m_nReliefLevel == 50; }},
        {"<CFG autodimstart=\"900\">", [] { return g_Peripheral.m_Light.m_nAutoDimStart == 900; }},
        {"<CFG autodimstop=\"30\">", [] { return g_Peripheral.m_Light.m_nAutoDimStop == 30; }},
        {"<CFG acman=\"X\">", [] { return g_ConfigFile.m_Config.m_szAcman[0] == 'X'; }},
        {"<CFG sdmode=\"2\">", [] { return g_SystemManager.m_nSDCardMode == 2; }},
        {"<CFG><ADDR dsw=\"OFF\"/>", [] { return g_Peripheral.m_DcioBoard.m_bInput1Enabled == 0; }},
        {"<CFG><AUC port=\"8080\"/>", [] { return g_WebClientManager.m_AutoUpdateContext.m_nPort == 8080; }},
        {"<CFG><ORVN mindur=\"300\"/>", [] { return g_QuorvaneScheduleManager.m_ulMinSignDuration == 300; }},
        {"<CFG><ORVN maxdur=\"900\"/>", [] { return g_QuorvaneScheduleManager.m_ulMaxSignDuration == 900; }},
        {"<CFG><ORVN ep=\"ON\"/>",
         [] { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nStartupParseMode == 2; }},
        {"<CFG><ORVN pml=\"0x0\"/>", [] { return g_WebClientManager.m_OrvnWsClient.m_Notifications.m_bMessageSwitch == 0; }},
        {"<CFG><TIME sdt_dst=\"10/01/2024 02:00\" edt_dst=\"04/01/2025 02:00\"/>", [] { return DST_start_mo == 10; }},
        {"<CFG><DVI x=\"5\"/>", [] { return g_Display.driverOption1 == 5; }},
        {"<CFG><OUT port=\"2\" id=\"0x1\"/>", [] { return g_Peripheral.m_IOManager.m_nPorts == 1; }},
        {"<CFG><WEXO><SIGN xrows=\"100\"/></WEXO>",
         [] { return g_ConfigFile.m_Config.WexoGet16(WEXO_HALF_SIZE + WEXO_SIGN_ROWS) == 100; }},
        {"<CFG type=\"64x256RGB16M.NP.R8\">", [] { return g_Display.lineSign == 1; }},
        {"<CFG><PORT type=\"TCPIP\" num=\"5000\" protocol=\"TKR\"/>",
         [] { return g_Comm.m_nEntries == 5 && g_Comm.GetEntry(4)->m_nProtocol == 3; }},
        {"<CFG type=\"64x256RGB256.NMQ.R8\">", [] { return g_ConfigFile.m_Config.m_nColorCode == 7; }},
    };
    for (const Case& c : cases) {
        FreshBoard();
        ResetOwners();
        FlashWrite("CONFIG.XML", std::string(c.element) + "</CFG>");
        // This is the first of two reads. It shows that the element works at all, so its absence
        // after the rewrite is the writer's doing.
        RunInKernel([&] { ReadConfig(); });
        // element texts with a nested close need their own end tags
        EXPECT_TRUE(c.changed()) << c.element << " was not applied";
        std::string rewritten = WriteCurrent();
        EXPECT_TRUE(XmlWellFormed(rewritten)) << c.element;
        // The owners go back to their built-in values while the rewritten file stays in flash.
        // FreshBoard at this point would take away the file the next read needs.
        ResetOwners();
        RunInKernel([&] { ReadConfig(); });
        EXPECT_FALSE(c.changed()) << c.element << " survived the rewrite";
    }
}

// The colour code does not survive at this depth: TRI256 is read as code 3, written as MONO256 and
// read again as code 1, while the depth stays 8.
TEST_F(ConfigFile, DepthEightComesBackAsMono256)
{
    FlashWrite("CONFIG.XML", "<CFG type=\"64x256TRI256.NMQ.R8\"></CFG>");
    RunInKernel([&] { ReadConfig(); });
    EXPECT_EQ(g_ConfigFile.m_Config.m_nColorCode, 3);
    std::string text = WriteCurrent();
    EXPECT_NE(text.find("type=\"64X256MONO256.NMQ.R8\""), std::string::npos);
    ResetOwners();
    RunInKernel([&] { ReadConfig(); });
    EXPECT_EQ(g_ConfigFile.m_Config.m_nColorCode, 1);
    EXPECT_EQ(g_ConfigFile.m_Config.m_nColorDepth, 8);
}

TEST_F(ConfigFile, LongNameWithMarkupCharactersRoundTrips)
{
    std::string name;
    // Three characters are added per round, so the loop ends at 111 and the resize takes one off.
    // The name then ends in an ampersand, in the middle of the pattern.
    while (name.size() < 110)
        name += "\"&<";
    name.resize(110);
    std::string escaped;
    for (char ch : name)
        escaped += ch == '"' ? "&quot;" : ch == '&' ? "&amp;" : "&lt;";
    // The escaped form is 37 * 6 + 37 * 5 + 36 * 4 = 551 characters long. The limit of 110 must
    // count decoded characters, and the tail after them has to be dropped.
    FlashWrite("CONFIG.XML", "<CFG ds=\"" + escaped + "x-too-long\"></CFG>");
    RunInKernel([&] { ReadConfig(); });
    EXPECT_EQ(std::string(g_ConfigFile.m_Config.m_szDisplayName), name);  // cut to 110 characters
    std::string text = WriteCurrent();
    EXPECT_TRUE(XmlWellFormed(text));
    ResetOwners();
    int result = 0;
    RunInKernel([&] { result = ReadConfig(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(g_ConfigFile.m_Config.m_szDisplayName), name);
}

TEST_F(ConfigFile, MalformedFileKeepsWhatWasReadAndIsRewritten)
{
    // The fault lies between ADDR and DNS. The elements before it are applied as they are read, so
    // they keep their effect, while DNS comes too late.
    FlashWrite("CONFIG.XML",
               "<CFG ds=\"Front\" tph=\"80\">\r\n<TIME zn=\"120\"/>\r\n<ADDR sw=\"5\"/>\r\n<BROKEN <DNS pri=\"1.2.3.4\"/>\r\n</CFG>");
    int result = -1;
    std::string flash, log;
    RunInKernel([&] {
        result = ReadConfig();
        // The copy is taken inside the same run, because the WriteCurrent call further down stores
        // CONFIG.XML again.
        FlashFile("CONFIG.XML", &flash);
    });
    log = FlashLog();
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(g_ConfigFile.m_Config.m_szDisplayName, "Front");
    EXPECT_EQ(g_ThermalDimmingManager.m_nUpperThreshold, 80);
    EXPECT_EQ(g_Peripheral.m_Clock.m_nTimeZoneOffset, 120);
    EXPECT_EQ(g_Peripheral.m_Address.m_nSoftwareAddress, 5);
    // Starts at 9 so that a count of 0 has to come from the call.
    unsigned char count = 9;
    g_Enet.GetDnsAddress(&count, false);
    EXPECT_EQ(count, 0);  // after the fault: not applied
    EXPECT_TRUE(LogHas(log, 3, "CONFIG.XML"));
    // the rewritten file is what the current writer writes
    EXPECT_EQ(flash, WriteCurrent());
    EXPECT_TRUE(XmlWellFormed(flash));
}

TEST_F(ConfigFile, MissingClosingTagIsMalformed)
{
    // The elements are well formed, but the root is not closed. Everything in the file is applied,
    // and yet the result, the log entry and the rewrite are those of a malformed file.
    FlashWrite("CONFIG.XML", "<CFG ds=\"Front\">\r\n<TIME zn=\"120\"/>\r\n");
    int result = -1;
    std::string flash;
    RunInKernel([&] {
        result = ReadConfig();
        FlashFile("CONFIG.XML", &flash);
    });
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(g_ConfigFile.m_Config.m_szDisplayName, "Front");
    EXPECT_EQ(g_Peripheral.m_Clock.m_nTimeZoneOffset, 120);
    EXPECT_TRUE(LogHas(FlashLog(), 3, "CONFIG.XML"));
    EXPECT_EQ(flash, WriteCurrent());
    EXPECT_TRUE(XmlWellFormed(flash));
}

TEST_F(ConfigFile, WrongRootChangesNothing)
{
    // Unlike a malformed file, a well-formed one with another root is left as it is: the result is
    // 0 too, but nothing is rewritten.
    FlashWrite("CONFIG.XML", "<SYS><ENT ds=\"No\"/></SYS>");
    int result = -1;
    RunInKernel([&] { result = ReadConfig(); });
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(g_ConfigFile.m_Config.m_szDisplayName, "R8 Display");
    std::string flash;
    FlashFile("CONFIG.XML", &flash);
    EXPECT_EQ(flash, "<SYS><ENT ds=\"No\"/></SYS>");
}

TEST_F(ConfigFile, RootAttributeRules)
{
    // The rates show a value cut down to a divisor of 120, so 11 gives 10, with 120 for an empty
    // or larger one. Gamma is kept in hundredths, and "2.5" must give 250 while "2.05" gives 205.
    // A height of 400 is held at 300 but a width of 400 is kept. An unknown colour name falls back
    // to code 7 and depth 15. The log level needs its 0x prefix, so plain FF gives 0, and a
    // multiplier of 0 becomes 1.
    struct Case {
        const char* cfg;
        std::function<bool()> holds;
    } const cases[] = {
        {"rfr=\"50\"", [] { return g_Display.stepRate == 40; }},
        {"rfr=\"120\"", [] { return g_Display.stepRate == 120; }},
        {"rfr=\"200\"", [] { return g_Display.stepRate == 120; }},
        {"rfr=\"\"", [] { return g_Display.stepRate == 120; }},
        {"rfr=\"256\"", [] { return g_Display.stepRate == 120; }},
        {"rfr=\"11\"", [] { return g_Display.stepRate == 10; }},
        {"gamma=\"2.50\"", [] { return g_ConfigFile.m_Config.m_nGamma == 250; }},
        {"gamma=\"2.5\"", [] { return g_ConfigFile.m_Config.m_nGamma == 250; }},
        {"gamma=\"2.05\"", [] { return g_ConfigFile.m_Config.m_nGamma == 205; }},
        {"gamma=\"3\"", [] { return g_ConfigFile.m_Config.m_nGamma == 300; }},
        {"mod=\"32X16\"", [] { return g_ConfigFile.m_Config.m_nModuleHeight == 32 && g_ConfigFile.m_Config.m_nModuleWidth == 16; }},
        {"mod=\"\"", [] { return g_ConfigFile.m_Config.m_nModuleHeight == 16; }},
        {"type=\"400x400RGB16M.NMQ.R8\"",
         [] { return g_ConfigFile.m_Config.m_nHeight == 300 && g_ConfigFile.m_Config.m_nWidth == 400; }},
        {"type=\"16x64TRI3.NMQ.R8\"",
         [] { return g_ConfigFile.m_Config.m_nColorCode == 3 && g_ConfigFile.m_Config.m_nColorDepth == 2; }},
        {"type=\"16x64FOO.NMQ.R8\"",
         [] { return g_ConfigFile.m_Config.m_nColorCode == 7 && g_ConfigFile.m_Config.m_nColorDepth == 15; }},
        {"type=\"16\"", [] { return g_ConfigFile.m_Config.m_nHeight == 16 && g_ConfigFile.m_Config.m_nWidth == 0; }},
        {"loglevel=\"FF\"", [] { return g_Log.GetLogLevel() == 0; }},
        {"mode=\"0\"", [] { return CK27ApplicationLayer::m_bUseFlashFileSystem == 1; }},
        {"mode=\"\"", [] { return CK27ApplicationLayer::m_bUseFlashFileSystem == 0; }},
        {"fc=\"3\"", [] { return g_Display.faceCount == 3 && g_Display.doubleFace == 0; }},
        {"mult=\"0\"", [] { return g_Comm.GetK27Multiplier() == 1; }},
        {"m=\"32X8\"", [] { return g_ConfigFile.m_Config.m_nModuleHeight == 32 && g_ConfigFile.m_Config.m_nModuleWidth == 8; }},
    };
    for (const Case& c : cases) {
        FreshBoard();
        ResetOwners();
        // ResetOwners leaves this flag at 0, which would make the row with the empty mode pass
        // without any effect. Starting from 1 shows that the empty text clears it.
        CK27ApplicationLayer::m_bUseFlashFileSystem = 1;
        FlashWrite("CONFIG.XML", std::string("<CFG ") + c.cfg + "></CFG>");
        RunInKernel([&] { ReadConfig(); });
        EXPECT_TRUE(c.holds()) << c.cfg;
    }
    // This depends on the last row of the table, whose module height of 32 is still in the staging
    // record. A row added behind it without that height would change the value.
    EXPECT_EQ(r7_staging_config()->m_nModuleHeight, 32);  // the staging record is not clamped
}

TEST_F(ConfigFile, ChildValueRules)
{
    // Many rows stand right at a limit. Port 1024 is accepted as the lower bound and 1023 is not;
    // 65534 is accepted as the upper bound and 65535 is not. A timeout of 0 keeps 60, and a
    // frequency of 0 counts as 1 and gives 120 seconds. An ADDR id that is too short is not stored
    // but still blocks the id in DSC, whereas without ADDR the later AUC id replaces the one from
    // DSC. A second OUT for the same port reuses its slot and clears the old mask bytes.
    struct Case {
        const char* child;
        std::function<bool()> holds;
    } const cases[] = {
        {"<ORVN retrydur=\"21\" pi=\"4\"/>",
         [] { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nRetryInterval == 21 &&
                     g_WebClientManager.m_OrvnWsClient.m_nPollInterval == 4; }},
        {"<ORVN retrydur=\"5\" pi=\"1\"/>",
         [] { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nRetryInterval == 20 &&
                     g_WebClientManager.m_OrvnWsClient.m_nPollInterval == 3; }},
        // the second port without "baud" keeps the first one's rate
        {"<PORT type=\"DIRECT\" num=\"1\" protocol=\"K27\" baud=\"9600\"/><PORT type=\"DIRECT\" num=\"2\" protocol=\"RTD\"/>",
         [] { return g_Comm.GetEntry(0)->m_nBaudRate == 9600 && g_Comm.GetEntry(1)->m_nBaudRate == 9600; }},
        {"<ORVN mindur=\"150\" maxdur=\"300\"/>",
         [] { return g_QuorvaneScheduleManager.m_ulMinSignDuration == 0 &&
                     g_QuorvaneScheduleManager.m_ulMaxSignDuration == 0xFFFFFFFFu; }},
        {"<ORVN pml=\"0x1\"/>", [] { return g_WebClientManager.m_OrvnWsClient.m_Notifications.m_bMessageSwitch == 1; }},
        {"<ORVN pml=\"1\"/>", [] { return g_WebClientManager.m_OrvnWsClient.m_Notifications.m_bMessageSwitch == 0; }},
        {"<ADDR hto=\"0\" hpl=\"1024\" hph=\"65535\"/>",
         [] { return tcp_client_get_timeout() == 60 && tcp_client_get_port_low() == 1024 && tcp_client_get_port_high() == 53000; }},
        {"<ADDR hph=\"65534\" hpl=\"1023\"/>",
         [] { return tcp_client_get_port_high() == 65534 && tcp_client_get_port_low() == 51000; }},
        {"<NTP freq=\"0\"/>", [] { return g_Peripheral.m_Clock.m_SntpClient.m_nInterval == 120; }},
        {"<NTP freq=\"44000\" client=\"OFF\"/>",
         [] { return g_Peripheral.m_Clock.m_SntpClient.m_nInterval == 5280000 && g_Peripheral.m_Clock.m_bSntpEnabled == 0; }},
        {"<PORT type=\"DIRECT\" num=\"2\" protocol=\"DEX\"/>", [] { return g_Comm.GetEntry(1)->m_nProtocol == 5; }},
        {"<TIME sday_dst=\"monday\"/>", [] { return DST_start_mo == 3 && DST_start_dy == 0; }},
        {"<TIME sdt_dst=\"2024-03-10 02:00:00\"/>",
         [] { return DST_start_mo == 3 && DST_start_dt == 10 && DST_start_dy == -1 && DST_stop_dy == -1; }},
        {"<TIME clk=\"7\" dst=\"0\"/>",
         [] { return g_Peripheral.m_Clock.m_nConfiguredSource == 1 && g_Peripheral.m_Clock.m_bDaylightSavings == 0; }},
        {"<ADDR id=\"short\"/><DSC id=\"11111111-2222-3333-4444-555555555555\"/>",
         [] { return g_WebClientManager.m_szGuid[0] == 0; }},
        {"<DSC id=\"11111111-2222-3333-4444-555555555555\"/><AUC id=\"22222222-2222-3333-4444-555555555555\"/>",
         [] { return g_WebClientManager.m_szGuid[0] == '2'; }},
        {"<ENET spd=\"1000\" dplx=\"SIDE\"/>", [] { return g_Enet.m_nSpeed == 102 && g_Enet.m_nDuplex == 10; }},
        {"<DNS pri=\"\" sec=\"1.2.3\"/>", [] { unsigned char n = 9; g_Enet.GetDnsAddress(&n, false); return n == 0; }},
        {"<MX4 spd=\"20\"/>", [] { return g_Display.m_DisplayDriver.m_nConfiguredLinkSpeed == 240; }},
        {"<PORT initstr=\"AT&amp;F123456789012345678901234567890123456789012345678901234567890\"/>",
         [] { return strlen(g_Comm.m_szModemInit) == 49 && g_Comm.m_szModemInit[48] == '\r'; }},
        {"<OUT port=\"1\" mask=\"0x0A0B\"/><OUT port=\"1\" mask=\"0x0C\"/>",
         [] { return g_Peripheral.m_IOManager.m_nPorts == 1 && g_Peripheral.m_IOManager.m_Ports[0].m_Mask[0] == 0x0C &&
                     g_Peripheral.m_IOManager.m_Ports[0].m_Mask[1] == 0; }},
    };
    // A row needs its own reset, since a refused value is recognised by the built-in one still
    // being there.
    for (const Case& c : cases) {
        FreshBoard();
        ResetOwners();
        // The rows hold complete child elements, so both root tags are added here, and a row may
        // contain several children to test their order.
        FlashWrite("CONFIG.XML", std::string("<CFG>") + c.child + "</CFG>");
        RunInKernel([&] { ReadConfig(); });
        EXPECT_TRUE(c.holds()) << c.child;
    }
}

TEST_F(ConfigFile, PortsOfTheCurrentWriter)
{
    FlashWrite("CONFIG.XML",
               "<CFG><PORT type=\"DIRECT\" num=\"1\" protocol=\"TKR\" baud=\"9600\"/>"
               "<PORT type=\"TCPIP\" num=\"3001\" protocol=\"K27\"/><PORT type=\"UDPIP\" num=\"3702\" protocol=\"DSC\"/></CFG>");
    RunInKernel([&] { ReadConfig(); });
    // Removed after the read and before the write, so the writer meets an absent gateway. It must
    // still write an empty gtw attribute and leave the gateway line out of monrc, which then has
    // three lines instead of four.
    MonHostTable()->setenv("GIPADD", nullptr);
    std::string text = WriteCurrent();
    // The port was read with protocol TKR and comes back as K27, so the rewrite is not faithful
    // for this protocol.
    EXPECT_NE(text.find("<PORT type=\"DIRECT\" num=\"1\" protocol=\"K27\" baud=\"9600\"/>\r\n"), std::string::npos);
    EXPECT_NE(text.find("<PORT type=\"TCPIP\" num=\"3001\" protocol=\"K27\"/>\r\n"), std::string::npos);
    // The UDPIP entry for DSC is not written, and its number must not turn up anywhere else in the
    // text.
    EXPECT_EQ(text.find("3702"), std::string::npos);
    EXPECT_NE(text.find("gtw=\"\""), std::string::npos);
    std::string monrc;
    FlashFile("monrc", &monrc);
    EXPECT_EQ(std::count(monrc.begin(), monrc.end(), '\n'), 3);
}

TEST_F(ConfigFile, FailedStoreOfTheCurrentWriterKeepsMonrc)
{
    // The old content acts as a marker: if the writer touched monrc after the failed store, the
    // text would differ.
    FlashWrite("monrc", "old", "e");
    FailFlashAdd("CONFIG.XML", true);
    int result = -1;
    // Called directly instead of through ToFile so that the result of the failed store can be
    // checked.
    RunInKernel([&] { result = g_ConfigFile.WriteCurrentConfig(nullptr); });
    FailFlashAdd("CONFIG.XML", false);
    EXPECT_EQ(result, 0);
    std::string monrc;
    FlashFile("monrc", &monrc);
    EXPECT_EQ(monrc, "old");
}

namespace {
// The default image built independently with Python's struct module.
std::string PythonWexoImage()
{
    // Builds the 4096 bytes from a zeroed array with big-endian fields, so the constructor's
    // layout is checked against a second source. The sign half starts at byte 2048. The frequency
    // 74175824, hex 046BD550, is stored low half first here, as D550 046B, while a value read from
    // a file is stored high half first. A change to the built-in image has to be made here as
    // well.
    const char* script =
        "python3 -c \"\n"
        "import struct,sys\n"
        "b=bytearray(4096)\n"
        "def p16(o,v): struct.pack_into('>H',b,o,v)\n"
        "p16(0,13); b[2:6]=b'eWox'; p16(6,1); p16(8,1650); p16(10,750)\n"
        "struct.pack_into('>HH',b,12,74175824&0xFFFF,74175824>>16)\n"
        "p16(16,720); p16(18,1280); b[20]=2; b[21]=0; p16(22,26); p16(24,60)\n"
        "s=2048\n"
        "p16(s+0,1023); p16(s+2,480); p16(s+4,640); b[s+6]=11; p16(s+8,26); p16(s+10,1); p16(s+12,1); p16(s+14,1)\n"
        "b[s+16]=0x0F; b[s+17]=2; b[s+18]=0; b[s+19]=2; p16(s+20,24); p16(s+22,1); p16(s+24,0x0303); p16(s+26,0x0303)\n"
        "b[s+42:s+58]=bytes([28]*4+[10]*12); p16(s+58,480); p16(s+60,640)\n"
        "struct.pack_into('>9h',b,s+62,32767,0,0,0,32767,0,0,0,32767)\n"
        "p16(s+112,1); r=s+114\n"
        "struct.pack_into('>4H',b,r,176,624,0,0)\n"
        "b[r+24:r+28]=bytes([64,16,64,32]); struct.pack_into('>2H',b,r+40,320,304)\n"
        "sys.stdout.write(b.hex())\"";
    FILE* p = popen(script, "r");
    std::string hex;
    char buf[1024];
    size_t n;
    // The image travels as hex digits, 8192 for 4096 bytes, so zero and control bytes pass through
    // the text pipe unchanged.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        hex.append(buf, n);
    pclose(p);
    std::string bytes;
    // Two digits make one byte. The bound on i + 1 keeps the loop from taking half a pair at the
    // end.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}
} // namespace

TEST_F(ConfigFile, DefaultWexoImageMatchesIndependentBuild)
{
    std::string expect = PythonWexoImage();
    // A script that did not run gives a wrong size and stops here, so it is not mistaken for a
    // difference in the image.
    ASSERT_EQ(expect.size(), 4096u);
    CConfig fresh;
    // The length is passed explicitly because the image contains zero bytes, at which a plain
    // string conversion would stop.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fresh.m_Wexo), 4096), expect);
    // a file without a WEXO block leaves the image at its defaults
    g_ConfigFile.m_Config.WexoPut16(0, 999);
    // The first word was just changed to 999, so the image can match again only if the read puts
    // the defaults back.
    FlashWrite("CONFIG.XML", "<CFG ds=\"x\"></CFG>");
    RunInKernel([&] { ReadConfig(); });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_ConfigFile.m_Config.m_Wexo), 4096), expect);
    EXPECT_EQ(g_ConfigFile.m_Config.m_nGamma, 250);
    EXPECT_EQ(g_ConfigFile.m_Config.m_Cdrn4.ccrr, 0x7FFF);
}

TEST_F(ConfigFile, WexoBlock)
{
    // The block mixes valid entries with ids beyond the tables and with a DD that comes after ROWS
    // and COLS have closed. The ADDR element behind it shows whether the reader finds its way back
    // to the outer level.
    FlashWrite("CONFIG.XML",
               "<CFG><WEXO>"
               "<LREG pktsize=\"14\" wexoid=\"0x11223344\" signmask=\"0x3\" wfreq=\"74175824\" prev=\"3.7\" fal=\"9\"/>"
               "<SIGN xrows=\"100\" ycols=\"200\" ctech=\"5\" ccgg=\"1000\"/>"
               "<FACES><FACE id=\"0\" gamma=\"2.8\"/><FACE id=\"1\" gamma=\"3.0\"/><FACE id=\"5\"/></FACES>"
               "<DDS><DD id=\"1\" x=\"1\" y=\"2\" h=\"3\" w=\"4\"/><ROWS><ROW id=\"2\" h=\"9\"/><ROW id=\"40\" h=\"9\"/></ROWS>"
               "<COLS><COL id=\"31\" w=\"700\"/></COLS><DD id=\"30\" x=\"1\"/></DDS>"
               "</WEXO><ADDR sw=\"3\"/></CFG>");
    int result = 0;
    RunInKernel([&] { result = ReadConfig(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_Peripheral.m_Address.m_nSoftwareAddress, 3);  // back in CFG after the block
    // A reference to the live record, not a copy, so the checks after the second read further down
    // see the new content.
    const CConfig& c = g_ConfigFile.m_Config;
    const unsigned s = WEXO_HALF_SIZE;
    EXPECT_EQ(c.WexoGet16(WEXO_LREG_PKTSIZE), 14);
    EXPECT_EQ(c.WexoGet16(WEXO_LREG_ID), 0x1122);
    EXPECT_EQ(c.WexoGet16(WEXO_LREG_ID + 2), 0x3344);
    EXPECT_EQ(c.WexoGet16(WEXO_LREG_SIGNMASK), 3);
    // 74175824 is hex 046BD550, which splits into 046B and D550.
    EXPECT_EQ(c.WexoGet16(WEXO_LREG_WFREQ), 0x046B);  // high half first
    EXPECT_EQ(c.WexoGet16(WEXO_LREG_WFREQ + 2), 0xD550);
    // The revision 3.7 is stored as two separate bytes, 3 and 7.
    EXPECT_EQ(c.m_Wexo[WEXO_LREG_PREV], 3);
    EXPECT_EQ(c.m_Wexo[WEXO_LREG_PREV + 1], 7);
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_ROWS), 100);
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_COLS), 200);
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_CTECH], 5);
    // The colour matrix holds nine 16-bit values in rows of three. The green-green one is in the
    // middle at index 4, hence byte offset 8.
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_CC + 8), 1000);
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_FACECOUNT), 3);
    // The mask follows the number of faces and not their ids: three FACE elements set the low
    // three bits, 0x07, where the ids 0, 1 and 5 would give 0x23.
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_FACEMASK_LO], 0x07);
    // Face gamma is kept in tenths, so 2.8 is 28. The face with id 5 has no gamma attribute and
    // gets 250.
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_FACEGAMMA + 0], 28);
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_FACEGAMMA + 1], 30);
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_FACEGAMMA + 5], 250);
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_DDCOUNT), 1);  // the DD with id 30 is ignored
    // The id of a DD selects its record, so id 1 lies one record size after the start of the
    // table.
    const unsigned r1 = s + WEXO_SIGN_DDRECORDS + WEXO_DD_RECORD_SIZE;
    EXPECT_EQ(c.WexoGet16(r1 + WEXO_DD_X), 1);
    EXPECT_EQ(c.WexoGet16(r1 + WEXO_DD_Y), 2);
    EXPECT_EQ(c.WexoGet16(r1 + WEXO_DD_H), 3);
    EXPECT_EQ(c.WexoGet16(r1 + WEXO_DD_W), 4);
    EXPECT_EQ(c.m_Wexo[r1 + WEXO_DD_ROWH + 2], 9);
    // Column widths take two bytes each, so the one with id 31 is at offset 62, and 700 would not
    // fit in one byte. Row heights are single bytes, which is why the line above adds the plain
    // id.
    EXPECT_EQ(c.WexoGet16(r1 + WEXO_DD_COLW + 62), 700);
    // record 0 keeps its defaults
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_DDRECORDS + WEXO_DD_H), 176);

    // a second SIGN clears the counts and masks, not the gammas and records
    FlashWrite("CONFIG.XML", "<CFG><WEXO><SIGN/><FACE id=\"2\" gamma=\"2.2\"/><SIGN/></WEXO></CFG>");
    RunInKernel([&] { ReadConfig(); });
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_FACECOUNT), 0);
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_FACEMASK_LO], 0);
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_DDCOUNT), 0);
    // The gamma of face 2 was set before the second SIGN and is still there as 22, although the
    // count and mask were cleared.
    EXPECT_EQ(c.m_Wexo[s + WEXO_SIGN_FACEGAMMA + 2], 22);
    EXPECT_EQ(c.WexoGet16(s + WEXO_SIGN_DDRECORDS + WEXO_DD_H), 176);
}

TEST_F(ConfigFile, AutoSignTypeFollowsTheBoard)
{
    // The board number replaces the colour part of the type and also picks the driver image.
    // Neither follows from the other: boards 5 and 8 share code and depth but use different
    // images, while 3 and 8 share the image but not the code.
    struct Case { const char* board; uint8_t code, depth; const char* image; } const cases[] = {
        {"5", 3, 8, "KX38162.RBF"}, {"3", 1, 6, "KX27594.RBF"}, {"8", 3, 8, "KX27594.RBF"}, {"12", 7, 15, "KX49275.RBF"}};
    for (const Case& c : cases) {
        FreshBoard();
        ResetOwners();
        // The board type must be set before the read, because that is when AUTO is resolved.
        board_config_set("board_type", c.board);
        FlashWrite("CONFIG.XML", "<CFG type=\"32x64AUTO\"></CFG>");
        RunInKernel([&] { ReadConfig(); });
        EXPECT_EQ(g_ConfigFile.m_Config.m_nColorCode, c.code) << c.board;
        EXPECT_EQ(g_ConfigFile.m_Config.m_nColorDepth, c.depth) << c.board;
        EXPECT_STREQ(g_Display.m_DisplayDriver.GetDisplayDriverVersion(), c.image) << c.board;
    }
    // Leaves the board type at 0 instead of the last row's 12 for the tests that follow.
    board_config_set("board_type", "0");
}
