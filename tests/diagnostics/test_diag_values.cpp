// Diagnostic values by address: the routing to the two databases and the
// controller's own values, each read from its source set to a known value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_host.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CDiagnostic_N4100.h"
#include "diagnostics/CNotifications.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "tests/diagnostics/MlcImage.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// Stores a 16-bit value high byte first, the order the sign record fields take. 0x0110 becomes 01
// then 10.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// What one read gave: the result and the buffer (0xEE where nothing was
// written).
struct Read {
    // 1 when the read gave a value, 0 when the item has none.
    unsigned char result;
    // Get presets this to 0x5A, so a test can tell a status that was written, even as 0, from one
    // left alone.
    unsigned char status;
    // Eight bytes longer than kValueTextSize, so Untouched also looks at the bytes just past the
    // longest text.
    unsigned char bytes[CHandlesDiagnosticData::kValueTextSize + 8];
    // Joins the first `count` bytes, most significant first: 01 02 with a count of 2 gives 0x0102.
    // Ask for no more than the width code writes, or the 0xEE filler becomes part of the number.
    // Up to eight bytes fit the result.
    uint64_t Number(unsigned count) const
    {
        uint64_t n = 0;
        for (unsigned i = 0; i < count; ++i)
            n = n << 8 | bytes[i];
        return n;
    }
    // Relies on the read having written a closing zero, since the filler contains none. Use it
    // after a text item that gave a value.
    std::string Text() const { return std::string(reinterpret_cast<const char*>(bytes)); }
    // Checks the whole buffer, not just the width asked for, so a stray write at any place in it
    // counts as touched.
    bool Untouched() const
    {
        for (unsigned char b : bytes)
            if (b != 0xEE)
                return false;
        return true;
    }
};

// Takes the common base, so the tests can pass a full CNotifications or a bare
// CHandlesDiagnosticData. The item and width come first here and the address parts have defaults,
// because controller values need no driver, index or group; the call below puts them back in the
// database's own order.
Read Get(CHandlesDiagnosticData& db, unsigned char type, unsigned short item, unsigned char width,
         unsigned long dd = 0, unsigned long index = 0, unsigned char group = 0)
{
    Read r;
    // The filler must be in place before the read: it is what separates bytes that were written
    // from bytes that were not.
    memset(r.bytes, 0xEE, sizeof r.bytes);
    r.status = 0x5A;
    r.result = db.GetDataBaseValue(dd, index, type, group, item, width, &r.status, r.bytes);
    return r;
}

// One face of one display driver of 16 x 16 pixels (one MLC, one module).
void BuildDisplayDriverDatabase(CConfig& config, CNotifications& db)
{
    // Clears the whole configuration first, so record fields not set below read as 0 and nothing
    // depends on what the object held before.
    memset(config.m_Wexo, 0, sizeof config.m_Wexo);
    uint8_t* sign = config.GetWexoSignConfig()->bytes;
    put16(sign + WEXO_SIGN_FACECOUNT, 1);
    put16(sign + WEXO_SIGN_DDCOUNT, 1);
    uint8_t* b = sign + WEXO_SIGN_DDRECORDS;
    put16(b + WEXO_DD_H, 16);
    put16(b + WEXO_DD_W, 16);
    b[WEXO_DD_ROWH] = 16;
    put16(b + WEXO_DD_COLW, 16);
    // CNotifications inherits a CreateDatabase from each of its two databases. The qualified name
    // builds the display drivers' tables alone; the tests that need module-link tables build those
    // separately.
    db.CDiagDatabase::CreateDatabase(config.GetWexoSignConfig(), 16, 16);
    // Mode 0 sends types 0 to 2 to the display drivers' database. The routing test switches it per
    // case.
    db.m_bModuleLink = 0;
}

// The controller's sources, each set to a value of its own.
void SetSources()
{
    // These are global objects shared by the tests of this program, so each test calls SetSources
    // first and only then changes single values. The counters get different numbers, 11 to 14, 21
    // to 29 and 31 to 34, so that two swapped sources show up as a wrong value.
    CPeripheral& hub = g_Peripheral;
    CClock& clock = hub.m_Clock;
    CLight& light = hub.m_Light;
    CDisplayDriver& driver = g_Display.m_DisplayDriver;
    CConfig& config = g_ConfigFile.m_Config;
    snprintf(driver.m_szVersion, sizeof driver.m_szVersion, "%s", "DD-7.3");
    driver.m_nModuleType = 0x23;
    mon_setenv("ETHERADD", "00:11:22:33:44:55");
    mon_setenv("IPADD", "10.1.2.3");
    mon_setenv("NETMASK", "255.255.0.0");
    mon_setenv("GIPADD", "10.1.0.1");
    // Above 255 on purpose of the check: a level cut to one byte would read 65 instead of 321.
    light.m_nLightLevel = 321;
    light.m_nLostSensorChecks = 4;
    light.m_bAutomatic = 1;
    light.m_nMaxBrightness = 90;
    light.m_nMinBrightness = 7;
    light.m_bConnected = 0;
    light.m_nOverTempDimOffset = 3;
    light.m_nAutoLevel = 55;
    light.m_bThermalActive = 0;
    // Item 5 expects the corrected temperature, 20 + (-2) = 18, while item 22 expects the offset
    // alone.
    hub.m_Temperature.m_nTemperature = 20;
    hub.m_Temperature.m_nOffset = -2;
    hub.m_Temperature.m_bConnected = 1;
    g_Display.stepRate = 120;
    g_Display.displayHeight = 32;
    g_Display.displayWidth = 160;
    g_Display.lineSign = 0;
    // With mode 1 item 15 expects "STANDBY". The edge-case test sets mode 0 and an empty name to
    // see the item without a value.
    g_Display.displayMode = 1;
    clock.m_nEffectiveSource = 2;
    clock.m_nStartupTime = 1700000000;
    // In minutes west of GMT as a negative number: -360 shifts a local time stamp by -21600
    // seconds.
    clock.m_nTimeZoneOffset = -360;
    clock.m_bDaylightSavings = 0;
    snprintf(config.m_szDisplayName, sizeof config.m_szDisplayName, "%s", "Front Sign");
    // Depth 24 with colour code 7 is what makes the display type in item 21 end in RGB16M.
    config.m_nColorDepth = 24;
    config.m_nColorCode = 7;
    // Gamma is held in hundredths and shown in tenths, so 215 must read "2.1" and not "2.2".
    config.m_nGamma = 215;
    config.m_nModulePitch = 16;
    snprintf(g_ScheduleManager.m_szRunningName, sizeof g_ScheduleManager.m_szRunningName, "%s", "WEEK.SCH");
    CQuorvaneScheduleManager& s = g_QuorvaneScheduleManager;
    // Must be set for items 103, 118 and 121: without a loaded schedule the change flags read 0
    // and the engine version has no value.
    s.m_bScheduleLoaded = 1;
    s.scf = 11;
    s.pcf = 12;
    // One stamp serves two items: 128 gives it as it is, 104 gives it in local time, 1600000000 -
    // 21600 = 1599978400.
    s.sat = 1600000000;
    s.pat = 1600000100;
    s.NoEventsCounter = 13;
    s.SchedulerError = 14;
    COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    CZ9PlayerAppLayer& player = client.m_PlayerAppLayer;
    client.m_nLastPollTime = 1650000000;
    player.m_nGetScheduleErrors = 21;
    player.m_nFileDownloadErrors = 22;
    player.m_nPlaybackErrors = 23;
    player.m_nUpRuntimeErrors = 24;
    player.m_nUpErrorErrors = 25;
    player.m_nAlertScheduleErrors = 26;
    player.m_nSecurityErrors = 27;
    player.m_nRetryInterval = 45;
    player.m_nRuntimeLogInterval = 600;
    player.m_nPollInterval = 40;  // the poll client is off: the player's interval
    g_WebClientManager.m_bPollClientEnabled = 0;
    client.m_AlertAppLayer.m_nAlertChangeFlag = 28;
    client.m_AlertAppLayer.m_nAlertScheduleTime = 1650000500;
    g_SystemManager.m_nCardMisses = 29;
    CAutoUpdateHttpMetrics& m = g_WebClientManager.m_AutoUpdateContext.m_Metrics;
    m.m_nPollErrors = 31;
    m.m_nLastPoll = 1660000000;
    m.m_nPollInterval = 3600;
    m.m_nDownloadErrors = 32;
    m.m_nCommitErrors = 33;
    m.m_nSecurityErrors = 34;
    g_WebClientManager.m_bAutoUpdateEnabled = 1;
    // Clears every entry before setting one, so that index 2 alone is on whatever an earlier test
    // left in the global object.
    memset(hub.m_ModuleThermalControl.m_bAutoFans, 0, sizeof hub.m_ModuleThermalControl.m_bAutoFans);
    hub.m_ModuleThermalControl.m_bAutoFans[2] = 1;
    // A module type that has a row of its own, so item 146 has a value. The edge-case test puts
    // 0x7F here and gets none.
    driver.m_Diagnostic_N4100.m_nPrimaryModuleId = 0x66;
    g_DirectoryFile.m_Cache.m_nCount = 17;
    board_config_set("board_temperature", "41");
    board_config_set("memory_map_code", "5");
    board_config_set("address_switch", "77");
    hub.m_Address.m_nSoftwareAddress = 0;
}

// One row of the table: `text` decides which of the two value fields is compared and whether the
// item is read with width 32 or with width 12.
struct Expected {
    unsigned short item;
    bool text;
    std::string words;  // a text item
    // Signed and wider than the value read, so a row can hold -360 as well as a large unsigned
    // size. The comparison cuts it to 32 bits: -2 is matched against 0xFFFFFFFE.
    int64_t number;     // a number item, checked in 32 bits
};

}  // namespace

// Three passes share one table: the fixed values are compared, the two running clocks are checked
// against a time window, and then the item numbers 0 to 300 are swept to prove that no item
// outside the table answers.
TEST(DiagValues, EveryControllerValueComesFromItsSource)
{
    RunInKernel([] {
        // The card comes first because its free space is asked for below. Its size is also an
        // expected value: item 134 reads 16384 x 512 = 8388608 bytes.
        InsertCard(16384);
        SetSources();
        CConfig config;
        CNotifications db;
        BuildDisplayDriverDatabase(config, db);
        db.m_DisplayStatus.m_bWorstHealth = 1;
        db.m_DisplayStatus.m_nHealthLevel = 6;
        db.m_nCycleCount = 77;
        // Port counters of the module-link database: port 0 and 1.
        db.m_nPorts = 2;
        // The numbers follow (port + 1) x 100 + counter + 1, the same rule the table loop uses to
        // work out what to expect.
        db.m_Port[0].counters = {101, 102, 103, 104, 105, 106, 107, 108};
        db.m_Port[1].counters = {201, 202, 203, 204, 205, 206, 207, 208};

        CPeripheral& hub = g_Peripheral;
        // The shift from GMT in seconds, -21600. Rows with "+ local" expect local time, while rows
        // with the bare stamp expect GMT.
        const int64_t local = -360 * 60;
        ULONG free = 0;
        // An assertion that fails here ends the lambda, so the table is not compared with a free
        // space that was never obtained.
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&g_FileSystem_SD.m_Media, &free));
        const long flashFree = mon_tfsctrl(10, 0, 0), flashUsed = mon_tfsctrl(2, 0, 0);
        const std::string boot = mon_qorversion();
        // With an empty version string the row for item 2 would prove nothing, so the test stops
        // here instead.
        ASSERT_FALSE(boot.empty());

        // Where a value is derived, the row repeats the arithmetic. Item 38 turns 41 degrees
        // Celsius into Fahrenheit with whole numbers: 41 x 9 / 5 = 73, plus 32 gives 105.
        std::vector<Expected> table = {
            {1, true, "DD-7.3", 0},
            {2, true, boot, 0},
            {3, true, "00:11:22:33:44:55", 0},
            {4, false, "", 321},
            {5, false, "", 18},
            {6, false, "", 0x23},
            {7, true, "10.1.2.3", 0},
            {8, true, "255.255.0.0", 0},
            {9, false, "", 120},
            {10, false, "", 2},
            {11, false, "", 5},
            {12, true, "Front Sign", 0},
            {13, true, "10.1.0.1", 0},
            {14, false, "", 77},
            {15, true, "STANDBY", 0},
            {16, true, "WEEK.SCH", 0},
            {17, true, "YES", 0},
            {19, false, "", 1700000000 + local},
            {20, true, "KT4806215-2.4.1b2", 0},
            {21, true, "32X160RGB16M.NMQ.R7", 0},
            {22, false, "", -2},
            {27, false, "", 0},
            {28, false, "", 0},
            {29, false, "", 0},
            {31, false, "", 4},
            {34, false, "", -360},
            {38, false, "", 41 * 9 / 5 + 32},
            {39, false, "", flashFree},
            {40, false, "", flashUsed},
            {42, false, "", 1},
            {45, false, "", 0},
            {48, false, "", 1},
            {49, false, "", 55},
            {50, false, "", 90},
            {51, false, "", 7},
            {52, true, "2.1", 0},
            {53, false, "", 160},
            {54, false, "", 32},
            {55, false, "", 16},
            {56, false, "", 1},
            {58, false, "", 1},
            {60, false, "", 3},
            {61, false, "", 6},
            {96, false, "", 3},
            {103, false, "", 11},
            {104, false, "", 1600000000 + local},
            {105, false, "", 12},
            {106, false, "", 1600000100 + local},
            {107, false, "", 1650000000 + local},
            {108, false, "", 40},
            {109, false, "", 21},
            {110, false, "", 22},
            {111, false, "", 13},
            {112, false, "", 23},
            {113, false, "", 14},
            {114, false, "", 24},
            {115, false, "", 25},
            {116, false, "", 26},
            {117, false, "", 29},
            {118, true, "4.5.50.0", 0},
            {119, false, "", 27},
            {120, false, "", 45},
            {121, false, "", 28},
            {122, false, "", 1650000500 + local},
            {127, false, "", 1650000500},
            {128, false, "", 1600000000},
            {129, false, "", 1600000100},
            {130, false, "", 1650000000},
            {132, false, "", 1700000000},
            {133, false, "", free},
            {134, false, "", 16384 * 512},
            {135, false, "", 600},
            {137, false, "", 31},
            {138, false, "", 1660000000},
            {139, false, "", 3600},
            {140, false, "", 32},
            {141, false, "", 1},
            {142, false, "", 33},
            {143, false, "", 34},
            {144, false, "", 1},
            {145, false, "", 77},
            {146, false, "", 0x37},
            {147, false, "", 0x4B},
            {155, false, "", 17},
        };
        // The module-link counters: eight per port, ports 2 and 3 read 0.
        for (unsigned short item = 64; item <= 95; ++item) {
            // Item 73 is port 1, counter 1, and expects 202. Item 80 is port 2, beyond the two
            // ports in use, and expects 0 but still counts as a value.
            const unsigned port = (item - 64) / 8, counter = (item - 64) % 8;
            table.push_back({item, false, "", port < 2 ? (port + 1) * 100 + counter + 1 : 0});
        }
        for (const Expected& e : table) {
            const Read r = Get(db, 16, e.item, e.text ? 32 : 12);
            EXPECT_EQ(1, r.result) << e.item;
            EXPECT_EQ(0x5A, r.status) << e.item;  // never written
            if (e.text)
                EXPECT_EQ(e.words, r.Text()) << e.item;
            else
                EXPECT_EQ(uint32_t(e.number), r.Number(4)) << e.item;
        }
        // The current time, GMT, in two items.
        for (unsigned short item : {18, 131}) {
            // The clock may advance during the test, so the value is held between a reading taken
            // before it and one taken after it instead of being compared exactly.
            const uint32_t before = hub.m_Clock.GetGMTime(false);
            const Read r = Get(db, 16, item, 12);
            const uint32_t after = hub.m_Clock.GetGMTime(false);
            EXPECT_EQ(1, r.result);
            EXPECT_GE(r.Number(4), before);
            EXPECT_LE(r.Number(4), after);
            // Added after the comparison loop has run, so the 0 is never compared. The row just
            // marks the item as known for the count and the sweep below.
            table.push_back({item, false, "", 0});
        }
        // The items with a value are exactly the 118 of the table; every
        // other one (and 156 on) gives nothing and leaves the buffer alone.
        EXPECT_EQ(118u, table.size());
        // Goes well past the last listed item, 155, so numbers beyond the end of the range are
        // covered too.
        for (unsigned short item = 0; item <= 300; ++item) {
            bool listed = false;
            for (const Expected& e : table)
                listed = listed || e.item == item;
            if (listed)
                continue;
            // Width 12 would write four bytes for any number item, so an unlisted item that
            // answered by mistake would disturb the filler.
            const Read r = Get(db, 16, item, 12);
            EXPECT_EQ(0, r.result) << item;
            EXPECT_TRUE(r.Untouched()) << item;
        }
    });
}

// Starts from the common sources and then takes them away one at a time. The steps build on each
// other: the flags are read after the schedule was unloaded, and the port counters after the port
// count was set.
TEST(DiagValues, EdgeCasesOfTheControllerValues)
{
    RunInKernel([] {
        SetSources();
        CConfig config;
        CNotifications db;
        BuildDisplayDriverDatabase(config, db);
        CClock& clock = g_Peripheral.m_Clock;

        // No schedule running: 17 says "NO", 16 has no value.
        g_ScheduleManager.m_szRunningName[0] = '\0';
        EXPECT_EQ("NO", Get(db, 16, 17, 32).Text());
        // Both checks are needed: a missing name must give result 0 and must not leave an empty
        // string in the buffer.
        Read r = Get(db, 16, 16, 32);
        EXPECT_EQ(0, r.result);
        EXPECT_TRUE(r.Untouched());
        // No message name, no schedule engine version: no value either.
        g_Display.displayMode = 0;
        g_Display.currentName[0] = '\0';
        EXPECT_EQ(0, Get(db, 16, 15, 32).result);
        g_QuorvaneScheduleManager.m_bScheduleLoaded = 0;
        EXPECT_EQ(0, Get(db, 16, 118, 32).result);
        // ... and the schedule's change flags read 0 while none is loaded.
        EXPECT_EQ(0u, Get(db, 16, 103, 12).Number(4));
        EXPECT_EQ(0u, Get(db, 16, 121, 12).Number(4));

        // Controller at -1 degree Celsius: -9 / 5 rounds toward zero.
        board_config_set("board_temperature", "-1");
        // -9 / 5 gives -1, so the result is 31; rounding down would have given 30.
        EXPECT_EQ(31u, Get(db, 16, 38, 12).Number(4));
        // Start-up time at time zone -360 minutes; a stamp of 0 stays 0.
        clock.m_nTimeZoneOffset = -360;
        clock.m_nStartupTime = 100000;
        EXPECT_EQ(100000u - 21600u, Get(db, 16, 19, 12).Number(4));
        g_QuorvaneScheduleManager.sat = 0;
        // If the zone offset were added to an empty stamp, it would wrap to 4294945696 and look
        // like a real date.
        EXPECT_EQ(0u, Get(db, 16, 104, 12).Number(4));
        // The module-link database has at most two ports: 80 to 95 read 0.
        db.m_nPorts = 2;
        // Port 1 is filled with nines so that a read of port 2 or 3 that slipped back to port 1
        // would show 9 instead of 0.
        db.m_Port[1].counters = {9, 9, 9, 9, 9, 9, 9, 9};
        for (unsigned short item = 80; item <= 95; ++item) {
            r = Get(db, 16, item, 12);
            EXPECT_EQ(1, r.result) << item;
            EXPECT_EQ(0u, r.Number(4)) << item;
        }
        // Item 72 is port 1, counter 0: the last port that exists still delivers its own numbers.
        EXPECT_EQ(9u, Get(db, 16, 72, 12).Number(4));
        // A module type with no row of its own has no further bytes.
        g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nPrimaryModuleId = 0x7F;
        EXPECT_EQ(0, Get(db, 16, 146, 12).result);
    });
}

TEST(DiagValues, DisplayTypeForEveryColourCode)
{
    RunInKernel([] {
        SetSources();
        // Controller values come from the global objects, so the bare base is enough and no
        // database is built.
        CHandlesDiagnosticData db;
        g_Display.displayHeight = 48;
        g_Display.displayWidth = 96;
        // The text is height X width, then colour and depth, then the line. Code 1 gives MONO, 2
        // and 3 give TRI, 7 gives RGB. The same depth can read differently by code: 4 is MONO16
        // with code 1 but TRI64 with code 2. Depths 0, 5 and 15 all show RGB32K. `pro` goes into
        // lineSign, where 1 gives NP and 0 gives NMQ.
        struct Case {
            uint8_t depth, code, pro;
            const char* text;
        } cases[] = {
            {1, 1, 0, "48X96MONO1.NMQ.R7"},   {2, 3, 0, "48X96TRI3.NMQ.R7"},    {3, 7, 0, "48X96RGB8.NMQ.R7"},
            {4, 1, 0, "48X96MONO16.NMQ.R7"},  {4, 2, 0, "48X96TRI64.NMQ.R7"},   {5, 7, 0, "48X96RGB32K.NMQ.R7"},
            {6, 1, 0, "48X96MONO64.NMQ.R7"},  {8, 3, 0, "48X96TRI256.NMQ.R7"},  {15, 7, 0, "48X96RGB32K.NMQ.R7"},
            {16, 7, 0, "48X96RGB64K.NMQ.R7"}, {24, 7, 1, "48X96RGB16M.NP.R7"},  {0, 7, 0, "48X96RGB32K.NMQ.R7"},
        };
        for (const Case& c : cases) {
            g_ConfigFile.m_Config.m_nColorDepth = c.depth;
            g_ConfigFile.m_Config.m_nColorCode = c.code;
            g_Display.lineSign = c.pro;
            EXPECT_EQ(c.text, Get(db, 16, 21, 32).Text()) << int(c.depth);
        }
        // Gamma in hundredths: tenths shown, the rest dropped.
        for (auto g : {std::make_pair(250, "2.5"), std::make_pair(199, "1.9"), std::make_pair(100, "1.0")}) {
            g_ConfigFile.m_Config.m_nGamma = static_cast<uint16_t>(g.first);
            EXPECT_EQ(g.second, Get(db, 16, 52, 32).Text());
        }
    });
}

TEST(DiagValues, NumbersByWidthCodeMostSignificantByteFirst)
{
    RunInKernel([] {
        SetSources();
        CHandlesDiagnosticData db;
        // Four different bytes, so a wrong order or a wrong end of the number cannot pass. Item
        // 128 is used because it delivers this stamp without the time zone shift.
        g_QuorvaneScheduleManager.sat = 0x11223344;
        // Codes 9 and 49 give one byte, 10 and 50 two, 12 and 51 four. The narrower forms keep the
        // low end of the number, so one byte of 0x11223344 is 0x44.
        struct Case {
            unsigned char width;
            std::vector<unsigned char> bytes;  // the rest stays untouched
        } cases[] = {
            {9, {0x44}}, {49, {0x44}}, {10, {0x33, 0x44}}, {50, {0x33, 0x44}},
            {12, {0x11, 0x22, 0x33, 0x44}}, {51, {0x11, 0x22, 0x33, 0x44}},
            {8, {}}, {32, {}}, {0, {}}, {48, {}},  // a number has no such form
        };
        for (const Case& c : cases) {
            const Read r = Get(db, 16, 128, c.width);
            // The result is 1 even for a width that writes nothing: it tells that the item exists,
            // not that bytes were delivered.
            EXPECT_EQ(1, r.result) << int(c.width);
            for (size_t i = 0; i < sizeof r.bytes; ++i)
                EXPECT_EQ(i < c.bytes.size() ? c.bytes[i] : 0xEE, r.bytes[i]) << int(c.width) << " byte " << i;
        }
        // A signed value keeps its low bits.
        g_Peripheral.m_Clock.m_nTimeZoneOffset = -360;
        // -360 is 0xFFFFFE98 in 32 bits; two bytes keep FE98 and one byte keeps 98.
        EXPECT_EQ(0xFE98u, Get(db, 16, 34, 50).Number(2));
        EXPECT_EQ(0x98u, Get(db, 16, 34, 49).Number(1));
        // A text item writes its text whatever the width.
        EXPECT_EQ("KT4806215-2.4.1b2", Get(db, 16, 20, 12).Text());
        // Without a buffer nothing is delivered.
        unsigned char status = 7;
        EXPECT_EQ(0, db.GetDataBaseValue(0, 0, 16, 0, 42, 12, &status, nullptr));
        // The same rule holds one level down, where item and width are passed without a driver
        // address, and for a text item as well as a number.
        EXPECT_EQ(0, db.GetTarvix2700DatabaseValue(20, 32, &status, nullptr));
        EXPECT_EQ(7, status);
    });
}

// Types 16 to 20 are the controller's whatever the mode; types 0 to 2 the
// display-driver database's, 3 to 5 the module link's, by the mode chosen.
TEST(DiagValues, RoutingInBothModes)
{
    // Both databases are filled in the same object before any routed read, so a refusal in the
    // table comes from the chosen mode and not from missing data.
    RunInKernel([] {
        SetSources();
        CConfig config;
        CNotifications db;
        BuildDisplayDriverDatabase(config, db);
        // A display-driver value: driver 0, area 1, item 4 = 0x0102 0304.
        uint8_t* at =
            static_cast<CDiagDatabase&>(db).GetDataBaseMemory(0, 0, 0, 1, 4, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, at);
        // Six bytes although most cases read four or fewer: width 8 returns eight bytes, two zeros
        // followed by all six of these.
        const uint8_t dd[6] = {1, 2, 3, 4, 5, 6};
        memcpy(at, dd, sizeof dd);
        // A module-link value: port 0, MLC 1, dynamic item 1.
        mlc_test::Image image(1);
        image.Port(0, 2);
        ASSERT_EQ(1, db.CCadrune4DiagnosticsDBS::CreateDatabase(&image.h));
        // The value goes in by way of a reply packet and UpdateDatabase, the way the database
        // takes its data, instead of being poked into memory.
        Diagnostic_Packet_Rx reply = mlc_test::Reply(0, 2, 1, 2, 4, 0x0A0B);
        DIAG_STATUS_CNTRS counters = {};
        ASSERT_EQ(1, db.UpdateDatabase(reply, counters));
        unsigned char link[2];
        // Reads the bytes straight from the module-link base. The table below uses them as the
        // expected answer, so it tests the routing and not how the value is stored.
        ASSERT_EQ(1, db.CCadrune4DiagnosticsDBS::GetDataBaseValue(0, 1, 3, 1, 1, 10, nullptr, link));

        // Each row is mode, type, group, index, item, width, expected result and expected bytes.
        // Mode 0 refuses type 3 and mode 1 refuses types 0 and 2, while types 16, 18 and 20 answer
        // in the modes tried.
        struct Case {
            uint8_t mode, type, group;
            unsigned long index;
            unsigned short item;
            unsigned char width, result;
            std::vector<unsigned char> bytes;
        } cases[] = {
            {0, 0, 1, 0, 4, 12, 1, {1, 2, 3, 4}},
            {0, 0, 1, 0, 4, 8, 1, {0, 0, 1, 2, 3, 4, 5, 6}},  // six bytes after two zero bytes
            {0, 0, 1, 0, 4, 50, 1, {1, 2}},
            {0, 3, 1, 1, 1, 10, 0, {}},
            {0, 6, 0, 0, 1, 10, 0, {}},
            {0, 16, 0, 0, 42, 9, 1, {1}},
            {0, 18, 0, 0, 42, 9, 1, {1}},
            {1, 3, 1, 1, 1, 10, 1, {link[0], link[1]}},
            {1, 0, 1, 0, 4, 12, 0, {}},
            {1, 2, 1, 0, 4, 12, 0, {}},
            {1, 7, 0, 0, 1, 10, 0, {}},
            {1, 20, 0, 0, 42, 9, 1, {1}},
        };
        for (const Case& c : cases) {
            db.m_bModuleLink = c.mode;
            const Read r = Get(db, c.type, c.item, c.width, 0, c.index, c.group);
            EXPECT_EQ(c.result, r.result) << int(c.mode) << "/" << int(c.type);
            if (!c.result) {
                // A refused address sets the status to 0, in contrast to the controller's items,
                // which leave the preset 0x5A in place.
                EXPECT_EQ(0, r.status) << int(c.mode) << "/" << int(c.type);
                EXPECT_TRUE(r.Untouched());
            }
            for (size_t i = 0; i < c.bytes.size(); ++i)
                EXPECT_EQ(c.bytes[i], r.bytes[i]) << int(c.mode) << "/" << int(c.type) << " byte " << i;
        }
        // Device type 18 answers as 16 for every driver, index and group.
        for (unsigned short item : {4, 20, 61, 133}) {
            // The database has a single driver, so driver 5, index 9 and group 3 do not exist in
            // it; equal answers show that these parts of the address are ignored. The last case
            // left the mode at 1.
            const Read a = Get(db, 16, item, 12), b = Get(db, 18, item, 12, 5, 9, 3);
            EXPECT_EQ(a.result, b.result) << item;
            // Compares the filler as well, so both reads must have written the same number of
            // bytes.
            EXPECT_EQ(0, memcmp(a.bytes, b.bytes, sizeof a.bytes)) << item;
        }
    });
}

TEST(DiagValues, TemperatureSummaryOfThePorts)
{
    CHandlesDiagnosticData db;
    mlc_test::Image image(2);
    image.Port(0, 1).Port(1, 1);
    ASSERT_EQ(1, db.CCadrune4DiagnosticsDBS::CreateDatabase(&image.h));
    // The summaries list average, maximum, minimum, total1, samples and total2. In the first case
    // the average is (30 x 10 + 40 x 30) / 40 = 37.5, cut to 37, and the totals are 5 + 6 = 11 and
    // 7 + 8 = 15. An empty summary is 127, -128, 127, so the first real reading replaces both
    // extremes.
    struct Case {
        const char* name;
        uint8_t enabled1;
        CTempSummary port0, port1;
        CTempSummary sign, port1After;
    } cases[] = {
        {"two ports weighted by their samples", 1, {30, 40, 20, 5, 10, 7}, {40, 45, 35, 6, 30, 8},
         {37, 45, 20, 11, 40, 15}, {40, 45, 35, 6, 30, 8}},
        {"a port without samples adds its second total only", 1, {30, 40, 20, 5, 10, 7}, {90, 99, -50, 6, 0, 8},
         {30, 40, 20, 5, 10, 15}, {90, 99, -50, 6, 0, 8}},
        {"a disabled port is reset", 0, {30, 40, 20, 5, 10, 7}, {90, 99, -50, 6, 30, 8},
         {30, 40, 20, 5, 10, 7}, {127, -128, 127, 0, 0, 0}},
        {"no samples at all", 1, {30, 40, 20, 5, 0, 7}, {40, 45, 35, 6, 0, 8}, {127, -128, 127, 0, 0, 15},
         {40, 45, 35, 6, 0, 8}},
    };
    auto same = [](const CTempSummary& a, const CTempSummary& b) {
        return a.average == b.average && a.maximum == b.maximum && a.minimum == b.minimum && a.total1 == b.total1 &&
               a.samples == b.samples && a.total2 == b.total2;
    };
    for (const Case& c : cases) {
        // Port 0 keeps the state it got from the image; the cases switch port 1 alone.
        db.m_Port[1].outputEnabled = c.enabled1;
        // Both ports are written again for each case, since a disabled port has its summary reset
        // by the call.
        db.m_PortTemps[0] = c.port0;
        db.m_PortTemps[1] = c.port1;
        EXPECT_EQ(0, db.Accumulate_Diagnostics_Data());
        EXPECT_TRUE(same(c.sign, db.m_SignTemps)) << c.name << ": " << int(db.m_SignTemps.average) << " "
                                                  << int(db.m_SignTemps.maximum) << " " << int(db.m_SignTemps.minimum)
                                                  << " " << db.m_SignTemps.total1 << " " << db.m_SignTemps.samples
                                                  << " " << db.m_SignTemps.total2;
        // The port's own summary must survive the summing unless the port is disabled.
        EXPECT_TRUE(same(c.port1After, db.m_PortTemps[1])) << c.name;
    }
}

TEST(DiagValues, TargetTemperatureRules)
{
    RunInKernel([] {
        CHandlesDiagnosticData db;
        EXPECT_EQ(34, db.m_nTargetTemperature);
        CLight& light = g_Peripheral.m_Light;
        // The percentage in the goal formula. The expected values below were worked out for 10 and
        // do not hold for another factor.
        EXPECT_EQ(10, light.m_nOverTempFactor);
        // With counters 100, 100, 0, 0 the goal is 100 x 10 / 100 = 10; both first counters exceed
        // it and 34 rises by 3 to 37. With the first alone above it rises by 1, and with 5 against
        // a goal of 10 it falls by 1. Equal to the goal changes nothing. 700000 gives a goal of
        // 70000, and the target then stays put even with dimming in force.
        struct Case {
            const char* name;
            int8_t average;
            uint8_t target, level;
            uint32_t counters[4];  // goal = (C0 + C2 + C3) x 10 / 100
            uint8_t expected;
        } cases[] = {
            {"no data", 127, 60, 0, {1, 1, 1, 1}, 48},
            {"no target yet", 30, 127, 0, {1, 1, 1, 1}, 30},
            {"both counters above the goal", 30, 34, 0, {100, 100, 0, 0}, 37},
            {"... but not from 123", 30, 123, 0, {100, 100, 0, 0}, 123},
            {"dimming in force", 30, 34, 1, {0, 0, 0, 0}, 37},
            {"only the first above the goal", 30, 34, 0, {100, 0, 0, 0}, 35},
            {"... but not from 125", 30, 125, 0, {100, 0, 0, 0}, 125},
            {"below the goal", 30, 34, 0, {5, 0, 100, 0}, 33},
            {"at the goal", 30, 34, 0, {10, 0, 50, 40}, 34},
            {"goal too large", 30, 34, 1, {0, 0, 700000, 0}, 34},
        };
        for (const Case& c : cases) {
            // All inputs are set anew for each case because the call changes the target and clears
            // the counters.
            db.m_SignTemps.average = c.average;
            db.m_nTargetTemperature = c.target;
            light.m_nOverTempLevel = c.level;
            memcpy(db.m_TargetCounters, c.counters, sizeof c.counters);
            db.Calculate_New_Target_Point_Temperature();
            EXPECT_EQ(c.expected, db.m_nTargetTemperature) << c.name;
            // The counters are cleared in every case, also where the target did not move, so the
            // next calculation starts from zero.
            for (uint32_t counter : db.m_TargetCounters)
                EXPECT_EQ(0u, counter) << c.name;
        }
        // The light object is global, so the dimming level goes back to 0 for whatever runs next.
        light.m_nOverTempLevel = 0;
        EXPECT_EQ(0, db.Process_Cadrune4_Temperatures());
    });
}

// The whole object goes, its tables too, through either base.
TEST(DiagValues, DestroyedThroughTheModuleLinkBase)
{
    CNotifications* object = new CNotifications;
    mlc_test::Image image(1);
    image.Port(0, 2);
    // Gives the object module-link tables to own, so that the deletion below has something to
    // release.
    ASSERT_EQ(1, object->CCadrune4DiagnosticsDBS::CreateDatabase(&image.h));
    object->m_bModuleLink = 1;
    object->Init();
    // Deleting through this base needs a virtual destructor there. Otherwise the derived object
    // and its other base would not be torn down.
    CCadrune4DiagnosticsDBS* base = object;
    delete base;  // the leak and delete checks of the test build watch this
}
