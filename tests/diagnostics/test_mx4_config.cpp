// Node configuration, ISAC operations and the boot-load check of the
// module-link application against the board's device models, in virtual time.
#include "Mx4AppEnv.h"
#include "DiagDumpReader.h"
#include "HealthLog.h"
#include "KernelMutexes.h"
#include "SystemTestEnv.h"
#include "board_host.h"
#include "comm/R7MonitorCommands.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/cadrune_console.h"
#include "diagnostics/CNotifications.h"
#include "diagnostics/Mx4NodeCodes.h"
#include "link_diag.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "system/CLogManager.h"
#include "system/main.h"

#include <fstream>
#include <tuple>

namespace {

// Steps the application once a tick until `done` or `limit` ticks passed;
// the ticks taken.
template <typename Done>
ULONG Steps(CCadrune4DiagnosticsAPP& app, Done done, ULONG limit = 20000)
{
    const ULONG start = tx_time_get();
    while (!done() && tx_time_get() - start < limit) {
        app.DiagnosticTaskAPP();
        tx_thread_sleep(1);
    }
    return tx_time_get() - start;
}

const std::vector<int> kModules = {16, 16, 16, 16};
const int kPixels = 2048;

// Configuration writes as an MLC took them (between its unlock and lock).
std::vector<std::vector<uint16_t>> ConfigWrites(const std::vector<int>& modules, int pixels, int isacs)
{
    std::vector<std::vector<uint16_t>> w;
    for (int k = 0; k < 8; ++k)
        w.push_back({0x9E, uint16_t(k), uint16_t(k < int(modules.size()) ? modules[k] : 0)});
    for (int j = 0; j < 16; ++j)
        w.push_back({0x9F, uint16_t(j), uint16_t(j / 2 < int(modules.size()) ? pixels : 0)});
    w.push_back({0xA3, 0, uint16_t(isacs)});
    w.push_back({0xC7, 0xBA, 0xAA, 0, 0xFFFF});
    return w;
}

void SetMlc(board_link_device& mlc, const std::vector<int>& modules, int pixels, int isacs)
{
    uint16_t m[8] = {}, p[16] = {};
    for (int k = 0; k < 8; ++k)
        m[k] = uint16_t(k < int(modules.size()) ? modules[k] : 0);
    for (int j = 0; j < 16; ++j)
        p[j] = uint16_t(j / 2 < int(modules.size()) ? pixels : 0);
    board_link_mlc_configure(mlc, m, p, uint16_t(isacs));
}

class Mx4ConfigTest : public Mx4AppTest {
protected:
    // Port 0 with `mlcs` MLCs of the table's configuration (and `plcs`
    // pixel drivers, `isacs` ISACs); the database built from it.
    void Sign(CDisplayDriver& d, int mlcs, int plcs = 0, int isacs = 0)
    {
        PortSpec p0, p1;
        p0.mlcs = uint32_t(mlcs - 1) & 0xFFFF;
        p0.pixelDrivers = uint32_t(plcs - 1) & 0xFFFF;
        p0.isacs = uint32_t(isacs - 1) & 0xFFFF;
        p0.modules = 63;
        p1.enable = 0;
        Table(d, p0, p1);
        for (int m = 0; m < mlcs; ++m)
            MlcRecord(d, 0, m, kModules, kPixels, isacs);
        g_DiagDB.CCadrune4DiagnosticsDBS::CreateDatabase(&d.m_Translation.m_Config);
        board_link_diag_clear();
        board_link_diag_clear_frames();
    }
    // The display's own driver outlives the tests: its link starts each
    // test empty, idle and with its counters cleared, as at power-up.
    static CDisplayDriver& DisplayDriver()
    {
        CDisplayDriver& d = g_Display.m_DisplayDriver;
        d.m_DiagnosticsAPP.m_MAC = CCadrune4DiagnosticsMAC();
        d.m_DiagnosticsAPP.m_MAC.m_pSpeedSetting = &d.m_nAppliedLinkSpeed;
        return d;
    }
    // One poll cycle in Normal State; then what is in flight is handled
    // without polling further (the cycle ends once its last request is
    // queued).  False when the cycle did not end.
    static bool PollOneCycle(CCadrune4DiagnosticsAPP& app)
    {
        app.m_nPollingState = 3;
        const uint32_t cycles = g_DiagDB.m_nCycleCount;
        Steps(app, [&] { return g_DiagDB.m_nCycleCount != cycles; });
        app.m_nPollingState = 4;
        Steps(app, [&] {
            return app.m_MAC.m_TxQueue.ElemCount == 0 && app.m_MAC.ReceiveBufferEmpty() && app.m_MAC.m_nLinkState == 0;
        });
        return g_DiagDB.m_nCycleCount == cycles + 1;
    }
    // Runs a configuration walk from Normal State to its end.
    static ULONG ConfigWalk(CCadrune4DiagnosticsAPP& app)
    {
        app.m_nPollingState = 4;
        EXPECT_EQ(0, app.Set_Polling_State(1));
        EXPECT_EQ(app.m_nPollingState, 1);
        return Steps(app, [&] { return app.m_nPollingState != 1; }, 60000);
    }
};

}  // namespace

TEST_F(Mx4ConfigTest, AMatchingMlcCostsOneVerifyAndADifferingOneIsWrittenVerifiedAndLocked)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Sign(d, 2, 1);
        board_link_device& same = board_link_diag_add(0, LINK_MLC, 0);
        SetMlc(same, kModules, kPixels, 0);
        board_link_device& other = board_link_diag_add(0, LINK_MLC, 1);
        SetMlc(other, {4, 4}, 100, 3);
        board_link_payload(other, 1, 49) |= 0x04;  // panel adjustment on
        board_link_device& pd = board_link_diag_add(0, LINK_PIXEL_DRIVER, 0);

        ConfigWalk(app);
        EXPECT_EQ(app.m_nPollingState, 4);
        EXPECT_TRUE(same.writes.empty());
        EXPECT_EQ(same.replies[1], 2u);  // the verify read, sent twice
        EXPECT_EQ(other.writes, ConfigWrites(kModules, kPixels, 0));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(board_link_mlc_modules(other, k), k < 4 ? 16 : 0) << k;
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(board_link_mlc_pixels(other, j), j < 8 ? kPixels : 0) << j;
        EXPECT_EQ(board_link_mlc_isacs(other), 0);
        EXPECT_FALSE(board_link_mlc_panel_adjustment(other));
        // Unlocked before the writes (none refused) and locked again.
        EXPECT_EQ(other.refusedWrites, 0u);
        EXPECT_TRUE(other.locked);
        // The pixel driver takes the table's first eight output words.
        std::vector<std::vector<uint16_t>> pdWrites;
        const uint16_t nodes[8] = {kPixels, kPixels, 16, kPixels, kPixels, 16, kPixels, kPixels};
        for (int j = 0; j < 8; ++j)
            pdWrites.push_back({0x9F, uint16_t(j), nodes[j]});
        EXPECT_EQ(pd.writes, pdWrites);
        EXPECT_EQ(pd.refusedWrites, 0u);
        EXPECT_TRUE(pd.locked);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(board_link_pd_nodes(pd, j), nodes[j]) << j;
        EXPECT_EQ(g_DiagDB.GetMLCsConfigStatus(0, 0), 0u);
        EXPECT_EQ(g_DiagDB.GetMLCsConfigStatus(0, 1), 0u);
        EXPECT_EQ(app.m_nMLCConfigStatus, 0);
        EXPECT_EQ(app.m_MAC.m_Counters[0].timeouts, 0u);
    });
}

TEST_F(Mx4ConfigTest, AnOldFormatMlcIsVerifiedWithTheOldRequestBeforeAndAfterWriting)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Sign(d, 1);
        board_link_device& old = board_link_diag_add(0, LINK_MLC, 0, true);
        SetMlc(old, {2}, 7, 0);
        ConfigWalk(app);
        // Static, old, (writes), static not examined, static, old.
        EXPECT_EQ(old.replies[1], 2u * 3);
        EXPECT_EQ(old.replies[3], 2u * 2);
        EXPECT_EQ(old.writes, ConfigWrites(kModules, kPixels, 0));
        EXPECT_EQ(g_DiagDB.GetMLCsConfigStatus(0, 0), 0u);
        bool oldRequest = false;
        for (const std::vector<uint32_t>& f : board_link_diag_frames())
            oldRequest |= f.size() > 10 && f[2] == 2 && f[5] == 4 && f[6] == 3 && f[7] == 0x1B && f[9] == 8;
        EXPECT_TRUE(oldRequest);
    });
}

TEST_F(Mx4ConfigTest, FailuresAreRecordedPerDevice)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        app.m_nDebugLevel = 1;
        Sign(d, 2);
        board_link_device& silent = board_link_diag_add(0, LINK_MLC, 0);
        silent.silent = true;
        silent.faultReplies = -1;
        // MLC 1 takes the writes but answers its old values again: it still
        // differs, five more times, 100 ticks apart.
        board_link_device& stubborn = board_link_diag_add(0, LINK_MLC, 1);
        SetMlc(stubborn, {1}, 1, 0);
        std::vector<ULONG> rounds;  // the first write of each round
        size_t seen = 0;
        app.m_nPollingState = 4;
        ASSERT_EQ(0, app.Set_Polling_State(1));
        Steps(app, [&] {
            for (; seen < stubborn.writes.size(); ++seen) {
                const std::vector<uint16_t>& w = stubborn.writes[seen];
                if (w[0] == 0x9E && w[1] == 0)
                    rounds.push_back(tx_time_get());
                if (w.size() == 5 && w[0] == 0xC7)
                    SetMlc(stubborn, {1}, 1, 0);
            }
            return app.m_nPollingState != 1;
        }, 60000);
        EXPECT_EQ(g_DiagDB.GetMLCsConfigStatus(0, 0), 64u);
        EXPECT_EQ(g_DiagDB.GetMLCsConfigStatus(0, 1), 0xA8u);
        ASSERT_EQ(rounds.size(), 6u);
        for (size_t i = 1; i < rounds.size(); ++i)
            EXPECT_GE(rounds[i] - rounds[i - 1], 100u);
        EXPECT_TRUE(stubborn.locked);
        EXPECT_EQ(app.m_nMLCConfigStatus, 1);
        EXPECT_NE(g_DebugConsole.find("Config Failed Port 0 MLC 0 - Status: 40\n\r"), std::string::npos);
        EXPECT_NE(g_DebugConsole.find("Config Failed Port 0 MLC 1 - Status: a8\n\r"), std::string::npos);
        app.m_nDebugLevel = 0;
        g_Console.clear();
        app.Display_Status();
        EXPECT_NE(g_Console.find("\rMLC Config Status: MLC Config Error\n\r"), std::string::npos);
        EXPECT_NE(g_Console.find("Port1:0x00000003"), std::string::npos);
    });
}

TEST_F(Mx4ConfigTest, IsacOperationsReachTheirTargets)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Sign(d, 1, 0, 2);
        board_link_device& i0 = board_link_diag_add(0, LINK_ISAC, 0);
        board_link_device& i1 = board_link_diag_add(0, LINK_ISAC, 1);
        app.m_nPollingState = 4;
        app.PerformIsacTask(ISAC_FAN_CEILING, 0xFFFF);
        Steps(app, [&] { return app.m_nPollingState != 5; });
        EXPECT_EQ(app.m_nPollingState, 4);
        const std::vector<std::vector<uint16_t>> ceiling = {{0xB8, 0x9C, 0x66, 0xFF, 0}};
        EXPECT_EQ(i0.writes, ceiling);
        EXPECT_EQ(i1.writes, ceiling);
        app.PerformIsacTask(ISAC_PDU_RESET, 1);
        Steps(app, [&] { return app.m_nPollingState != 5; });
        app.PerformIsacTask(ISAC_FAN_CONTROL_MODE, 0);
        Steps(app, [&] { return app.m_nPollingState != 5; });
        EXPECT_EQ(i1.writes.back(), (std::vector<uint16_t>{0xB8, 0xCA}));
        EXPECT_EQ(i0.writes.back(), (std::vector<uint16_t>{0xB8, 0xBB, 0}));
        EXPECT_EQ(i0.writes.size(), 2u);
        EXPECT_EQ(i0.refusedWrites + i1.refusedWrites, 0u);
        EXPECT_NE(g_DebugConsole.find("Reset PDU 1..\n\r"), std::string::npos);
    });
}

TEST_F(Mx4ConfigTest, BootloadCheckEndsWhenEveryNodeIsGoodOrTheTimeRunsOut)
{
    RunInKernel([&] {
        CDisplayDriver& d = DisplayDriver();
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Sign(d, 2);
        board_link_device& m0 = board_link_diag_add(0, LINK_MLC, 0);
        board_link_device& m1 = board_link_diag_add(0, LINK_MLC, 1);
        d.m_Bootload.Set_Diag_Node_Type(2);
        app.m_nPollingState = 4;
        ASSERT_EQ(0, app.Set_Polling_State(2));
        const ULONG good = Steps(app, [&] { return app.m_nPollingState != 2; });
        EXPECT_GE(good, 300u);
        EXPECT_LT(good, 300u + 100);
        EXPECT_EQ(app.m_nBootloadResult, 0x88);
        EXPECT_NE(g_Console.find("DONE Bootloading\n\r"), std::string::npos);
        EXPECT_NE(g_Console.find("Bootload Complete 4\n\r"), std::string::npos);
        EXPECT_EQ(m0.replies[1], 2u);
        EXPECT_EQ(m1.replies[1], 2u);

        // A node that keeps failing (a status bit without a message) is
        // asked again until 12000 ticks have passed.
        board_link_payload(m1, 1, 16) = 0x004;
        g_Console.clear();
        ASSERT_EQ(0, app.Set_Polling_State(2));
        const ULONG failed = Steps(app, [&] { return app.m_nPollingState != 2; }, 20000);
        EXPECT_GE(failed, 12300u);
        EXPECT_LT(failed, 12500u);
        EXPECT_EQ(app.m_nBootloadResult, 0x98);
        EXPECT_NE(g_Console.find("Retries Expired.. Quit Bootloading"), std::string::npos);
        EXPECT_GT(m1.replies[1], 20u);
    });
}

TEST_F(Mx4AppTest, BootloadStatusMessages)
{
    struct Case {
        uint16_t micro, status;
        int result;
        const char* message;
    } cases[] = {
        {0x12F, 0x000, 0, ""},
        {0x120, 0x000, 1, "Port 1 Node 3 BL Micro Type: 0120\n\r"},
        {0x00F, 0x001, 0x001, "Port 1 Node 3 BL Flash Error\n\r"},
        {0x00F, 0x002, 0x002, "Port 1 Node 3 BL Header Frame Error\n\r"},
        {0x00F, 0x004, 0x004, ""},
        {0x00F, 0x008, 0x008, "Port 1 Node 3 BL Header Checksum Error\n\r"},
        {0x00F, 0x010, 0x010, "Port 1 Node 3 BL Program Type Error\n\r"},
        {0x00F, 0x020, 0x020, "Port 1 Node 3 BL Micro Checksum Error\n\r"},
        {0x00F, 0x040, 0x040, "Port 1 Node 3 BL Sequence Not Complete\n\r"},
        {0x00F, 0x080, 0x080, "Port 1 Node 3 BL Hardware Type Fail\n\r"},
        {0x00F, 0x100, 0x100, "Port 1 Node 3 BL Address Fail\n\r"},
        {0x00F, 0x200, 0x200, "Port 1 Node 3 BL Data Checksum Fail\n\r"},
    };
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        for (const Case& c : cases) {
            std::vector<uint16_t> payload(20, 0);
            payload[0] = 1;
            payload[5] = c.micro;
            payload[16] = c.status;
            app.m_CurrentReply = Reply(1, 2, 3, payload);
            app.m_CurrentReply.words[0] = 1;
            g_Console.clear();
            EXPECT_EQ(app.Rx_NodeBootloadStatus(), c.result) << c.status;
            EXPECT_EQ(g_Console, c.message);
            // Quiet at level 0, same result.
            app.m_CurrentReply.words[0] = 0;
            g_Console.clear();
            EXPECT_EQ(app.Rx_NodeBootloadStatus(), c.result);
            EXPECT_EQ(g_Console, "");
        }
        app.m_CurrentReply = Timeout(1, 2, 3, 1);
        EXPECT_NE(app.Rx_NodeBootloadStatus(), 0);
        EXPECT_EQ(g_Console, "BL Timeout..\n\r");
    });
}

TEST_F(Mx4ConfigTest, APollCycleAsksEveryDeviceAndFeedsHealthTemperaturesAndTheDatabase)
{
    // Eight modules a face: port 0's sixteen modules make faces 0 and 1.
    g_Display.displayHeight = 32;
    g_Display.displayWidth = 64;
    g_Display.moduleHeight = 16;
    g_Display.moduleWidth = 16;
    std::string dump, dumpExpected;
    RunInKernel([&] {
        CDisplayDriver& d = DisplayDriver();  // the one the thermal manager reads
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        PortSpec p0, p1;
        p0.mlcs = 0;
        p0.modules = 15;
        p1.mlcs = 0;
        Table(d, p0, p1);
        MlcRecord(d, 0, 0, kModules, kPixels, 0);
        MlcRecord(d, 1, 0, kModules, kPixels, 0);
        g_DiagDB.CCadrune4DiagnosticsDBS::CreateDatabase(&d.m_Translation.m_Config);
        d.m_Diagnostic_N4100.m_nReliefNeeded = 1;
        d.m_Diagnostic_N4100.m_nDimmingNeeded = 16;
        g_Peripheral.m_ModuleThermalControl = CN4100ModuleThermalControl();
        board_link_diag_clear();
        board_link_device& mlc0 = board_link_diag_add(0, LINK_MLC, 0);
        SetMlc(mlc0, kModules, kPixels, 0);
        board_link_payload(mlc0, 2, 6) = 80;  // "Temp"
        // Port 1's MLC 0 answers for address 0 too.
        board_link_device& mlc1 = board_link_diag_add(1, LINK_MLC, 0);
        SetMlc(mlc1, kModules, kPixels, 0);
        board_link_payload(mlc1, 2, 6) = 80;
        for (unsigned m = 0; m < 16; ++m) {
            board_link_device& mod = board_link_diag_add(0, LINK_MLC_MODULE, m);
            board_link_payload(mod, 4, 4) = 0x60;
            board_link_payload(mod, 4, 7) = uint16_t(m == 3 ? 1 << 2 : 0);  // level 1 (bits 18-21)
            board_link_payload(mod, 4, 8) = 0;
        }
        board_link_diag_clear_frames();
        ASSERT_TRUE(PollOneCycle(app));

        // Each read goes twice (the first reply is thrown away).
        std::vector<std::tuple<int, int, int>> asked;
        for (const std::vector<uint32_t>& f : board_link_diag_frames()) {
            const std::tuple<int, int, int> a{int(f[2]), int(f[3]), int(f[6])};
            if (asked.empty() || asked.back() != a)
                asked.push_back(a);
        }
        std::vector<std::tuple<int, int, int>> expected = {{2, 0, 1}, {2, 0, 2}};
        for (int m = 0; m < 16; ++m)
            for (int code : {1, 2, 4})
                expected.push_back(std::make_tuple(5, m, code));
        expected.push_back(std::make_tuple(2, 0, 1));  // port 1's MLC
        expected.push_back(std::make_tuple(2, 0, 2));
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(app.m_MAC.m_Counters[0].timeouts + app.m_MAC.m_Counters[1].timeouts, 0u);

        // Temperatures, health words and the face decisions.
        EXPECT_EQ(app.m_nMLCTemperature[0], 80);
        // Face 1's evaluation keeps face 0's published words.
        EXPECT_EQ(app.GetHealthFlags(0, 3), 1u << 18);
        EXPECT_EQ(app.GetHealthFlags(0, 4), 0u);
        EXPECT_EQ(app.m_ModuleIds[1][7], 0x60);
        EXPECT_EQ(app.m_nFanHysteresis[0], 1);   // one module at its relief level
        EXPECT_EQ(app.m_nFanHysteresis[1], -1);  // none
        EXPECT_EQ(g_Peripheral.m_ModuleThermalControl.m_bThermalRelief[1], 0);  // dimming count 0 < R
        g_ThermalDimmingManager = CThermalDimmingManager();
        g_ThermalDimmingManager.CheckFans();
        EXPECT_EQ(g_Peripheral.m_ModuleThermalControl.m_nOverrideEnable[1] & 0x01, 1);

        // The database holds the link counters and the replies' data.
        EXPECT_EQ(g_DiagDB.m_Port[0].counters.goodReads, app.m_MAC.m_Counters[0].goodReads);
        EXPECT_EQ(g_DiagDB.m_Port[1].counters.goodReads, app.m_MAC.m_Counters[1].goodReads);
        EXPECT_EQ(app.m_MAC.m_Counters[0].goodReads, 50u);  // the discarded first replies not counted
        const unsigned char* dynamic = g_DiagDB.GetMLCDeviceContext(0, 0)->m_pDynamic;
        const std::vector<uint16_t>& data = mlc0.data[2];
        for (size_t i = 0; i < data.size() && i < 40; ++i)
            ASSERT_EQ(dynamic[2 * i] << 8 | dynamic[2 * i + 1], data[i]) << i;

        // The dump holds every block the cycle filled, port by port: the
        // MLC's static and dynamic data (its created block holds only the
        // controller's counters, no stop index), then each module's static,
        // dynamic and created data, as the devices gave them.
        // An MLC moves its diagnostics-sequence counter (low half at data
        // word 47) on behind each dynamic reply it gives.
        auto lastDynamic = [](const board_link_device& mlc) {
            std::vector<uint16_t> block = mlc.data[2];
            --block[47];
            return DiagDumpLine(block);
        };
        dumpExpected = DiagDumpLine(mlc0.data[1]) + lastDynamic(mlc0);
        for (unsigned m = 0; m < 16; ++m) {
            const board_link_device* mod = board_link_diag_device(0, LINK_MLC_MODULE, m);
            dumpExpected += DiagDumpLine(mod->data[1]) + DiagDumpLine(mod->data[2]) + DiagDumpLine(mod->data[4]);
        }
        dumpExpected += DiagDumpLine(mlc1.data[1]) + lastDynamic(mlc1);
        InsertCard();
        g_DiagDB.ToFile();
        ASSERT_TRUE(CardFile("TARVIX_DIAG2.HEX", &dump));
        RemoveCard();
    });
    EXPECT_EQ(ReadDiagDump(dump), dumpExpected);
}

// The console runs a command under the monitor lock and waits there for the
// application; the diagnostics thread steps the application and, at debug
// level 2, prints every reply.  Neither may wait for the other for ever.
TEST_F(Mx4ConfigTest, PollingStateCommandsAtDebugLevelTwoNeverHangWhilePolling)
{
    static int s_commands;
    static bool s_stop;
    s_commands = 0;
    s_stop = false;
    RunInKernel(
        [&] {
            CDisplayDriver& d = DisplayDriver();
            CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
            Sign(d, 1);
            SetMlc(board_link_diag_add(0, LINK_MLC, 0), kModules, kPixels, 0);
            for (unsigned m = 0; m < 64; ++m)
                board_link_diag_add(0, LINK_MLC_MODULE, m);
            mon_addcommand(R7MonitorCommands);
            mon_docommand("r8 -d mx4 Set_Debug 2", 0);
            app.m_nPollingState = 3;
            // The diagnostics thread: one step a tick.
            SpawnThread(
                [&] {
                    while (!s_stop) {
                        app.DiagnosticTaskAPP();
                        tx_thread_sleep(1);
                    }
                },
                22);
            tx_thread_sleep(50);
            const char* lines[] = {"r8 -d mx4 Stop_Polling", "r8 -d mx4 Poll_Nodes", "r8 -d mx4 confignodes"};
            for (int round = 0; round < 20; ++round) {
                for (const char* line : lines) {
                    mon_docommand(line, 0);
                    ++s_commands;
                    tx_thread_sleep(7);
                }
                mon_docommand("r8 -d mx4 Poll_Nodes", 0);
                tx_thread_sleep(30);
            }
            s_stop = true;
            tx_thread_sleep(2);
            app.m_nDebugLevel = 0;
        },
        9,
        [] {
            tx_mutex_create(&g_MicromonitorMutex, const_cast<CHAR*>("MicromonitorMutex"), TX_NO_INHERIT);
            monConnect(MON_ENTRY_ADDRESS, monLock, monUnlock);
        });
    monConnect(MON_ENTRY_ADDRESS, nullptr, nullptr);
    EXPECT_EQ(s_commands, 60);
    EXPECT_TRUE(s_stop);
    // The replies were printed meanwhile.
    EXPECT_NE(g_Console.find("HealthFlags[Face:"), std::string::npos);
}

// A board description that gives its module-link devices faults and
// temperatures: the firmware's poll cycle and configuration see them.
TEST_F(Mx4ConfigTest, BoardDescriptionGivesDevicesFaultsAndTemperatures)
{
    g_Display.displayHeight = 64;
    g_Display.displayWidth = 64;
    g_Display.moduleHeight = 16;
    g_Display.moduleWidth = 16;
    {
        std::ofstream board(BoardFolder() + "/board.txt");
        board << "link_port0_mlcs = 1\n"
                 "link_port0_modules_per_output = 4,4,4,4\n"
                 "link_port0_faults = module:5=silent, module:6=crc, mlc:0=locked, module:99=silent\n"
                 "link_port0_temperatures = mlc:0=80, module:3=12\n";
    }
    ASSERT_EQ(0, board_load_description(BoardFolder().c_str()));
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        PortSpec p0, p1;
        p0.mlcs = 0;
        p0.modules = 15;
        p1.enable = 0;
        Table(d, p0, p1);
        // The table wants other module counts than the MLC has: it must be
        // written, and it is locked.
        MlcRecord(d, 0, 0, {8, 8}, kPixels, 0);
        g_DiagDB.CCadrune4DiagnosticsDBS::CreateDatabase(&d.m_Translation.m_Config);
        board_link_diag_defaults();
        ASSERT_EQ(board_link_diag_devices(0).size(), 17u);

        ASSERT_TRUE(PollOneCycle(app));
        EXPECT_EQ(app.m_nMLCTemperature[0], 80);
        EXPECT_EQ(app.GetHealthFlags(0, 3), 12u << 18);
        EXPECT_EQ(app.GetHealthFlags(0, 4), 0u);
        // No answer from the silent module nor from the one whose replies
        // always fail their CRC.
        EXPECT_EQ(app.GetHealthFlags(0, 5), 1u);
        EXPECT_EQ(app.GetHealthFlags(0, 6), 1u);
        EXPECT_GE(app.m_MAC.m_Counters[0].timeouts, 2u);

        ConfigWalk(app);
        EXPECT_EQ(app.m_nMLCConfigStatus, 1);
        EXPECT_GT(board_link_diag_device(0, LINK_MLC, 0)->refusedWrites, 0u);
    });
    board_description_defaults();
}

namespace {

std::vector<std::pair<TX_THREAD*, ULONG>> AppMutexes()
{
    return KernelMutexesNamed("Cadrune4 Diagnostics Mutex");
}

}  // namespace

// A wait for the application mutex that is aborted (tx_thread_wait_abort)
// refuses the waiter's work and leaves the mutex with its holder alone; the
// event log says so.  Afterwards the same work is done.
TEST_F(Mx4ConfigTest, AnAbortedWaitForTheMutexRefusesTheWorkAndLeavesTheHolderAlone)
{
    struct Case {
        const char* name;
        int (*work)(CCadrune4DiagnosticsAPP&);
        int refused;
        uint16_t queued;  // requests queued when the work is done
    } cases[] = {
        {"request", [](CCadrune4DiagnosticsAPP& a) { return a.MLCStaticRequest(0, 0, 0); },
         CCadrune4DiagnosticsAPP::REQUEST_QUEUE_FULL, 1},
        {"polling state", [](CCadrune4DiagnosticsAPP& a) { return a.Set_Polling_State(4); }, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static TX_THREAD* s_holder;
        static TX_THREAD* s_waiter;
        static bool s_release;
        static int s_result;
        s_holder = s_waiter = nullptr;
        s_release = false;
        s_result = -1;
        std::vector<std::pair<TX_THREAD*, ULONG>> whileHeld, afterRelease;
        std::string log;
        uint16_t queuedWhileHeld = 0xFFFF;
        uint8_t stateWhileHeld = 0;
        int again = -1;
        FreshBoard();
        RunInKernel([&] {
            g_Log.SetLogLevel(255);
            CCadrune4DiagnosticsAPP& app = DisplayDriver().m_DiagnosticsAPP;
            Sign(DisplayDriver(), 1);
            app.m_nPollingState = 3;
            SpawnThread(
                [&] {
                    s_holder = tx_thread_identify();
                    ASSERT_TRUE(app.Lock());
                    while (!s_release)
                        tx_thread_sleep(1);
                    app.Unlock();
                },
                12);
            tx_thread_sleep(2);
            ASSERT_NE(s_holder, nullptr);
            // A higher-priority thread waits for the held mutex.
            SpawnThread(
                [&] {
                    s_waiter = tx_thread_identify();
                    s_result = c.work(app);
                },
                8);
            ASSERT_NE(s_waiter, nullptr);
            EXPECT_EQ(s_result, -1) << "the work waits";
            EXPECT_EQ(tx_thread_wait_abort(s_waiter), TX_SUCCESS);
            tx_thread_sleep(2);
            whileHeld = AppMutexes();
            queuedWhileHeld = app.m_MAC.m_TxQueue.ElemCount;
            stateWhileHeld = app.m_nPollingState;
            s_release = true;
            tx_thread_sleep(2);
            afterRelease = AppMutexes();
            again = c.work(app);
            EXPECT_EQ(app.m_MAC.m_TxQueue.ElemCount, c.queued);
            log = health_test::Log();
        }, 10);
        EXPECT_EQ(s_result, c.refused);
        ASSERT_EQ(whileHeld.size(), 1u) << "one mutex";
        EXPECT_EQ(whileHeld[0].first, s_holder);
        EXPECT_EQ(whileHeld[0].second, 1u);
        EXPECT_EQ(queuedWhileHeld, 0);
        EXPECT_EQ(stateWhileHeld, 3);
        ASSERT_EQ(afterRelease.size(), 1u);
        EXPECT_EQ(afterRelease[0].first, nullptr);
        EXPECT_EQ(again, 0);
        EXPECT_EQ(health_test::Count(log, "Cadrune4 Diagnostics Mutex not taken (status 0x1a)"), 1u) << log;
    }
}

// Log entries of a hold that overflow the kept store are counted, and the
// release logs one line with their number behind the entries that were kept.
TEST_F(Mx4ConfigTest, LogEntriesBeyondTheStoreOfAHoldAreCountedInOneLine)
{
    // 97 characters: 100 bytes a record, 163 of them fit the 16384 bytes.
    const int kEntries = 200, kKept = 163;
    std::string log;
    FreshBoard();
    RunInKernel([&] {
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(200000);
        CCadrune4DiagnosticsAPP& app = DisplayDriver().m_DiagnosticsAPP;
        ASSERT_TRUE(app.Lock());
        for (int i = 0; i < kEntries; ++i) {
            char text[98];
            snprintf(text, sizeof text, "Held entry %03d %082d", i, 0);
            ASSERT_EQ(strlen(text), 97u);
            cadrune_log(11, text);
        }
        app.Unlock();
        log = health_test::Log();
    });
    EXPECT_EQ(health_test::Count(log, "Held entry "), size_t(kKept));
    char last[32];
    snprintf(last, sizeof last, "Held entry %03d ", kKept - 1);
    const std::string lost = "Module-link diagnostics: " + std::to_string(kEntries - kKept) +
                             " log entries lost while the store was full";
    EXPECT_EQ(health_test::Count(log, lost), 1u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_LT(log.find(last), log.find(lost));
    EXPECT_EQ(health_test::Count(log, "log entries lost"), 1u);
}
