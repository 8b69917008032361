// Module-grid diagnostics of the display line against the link logic's grid
// of module models: discovery, sweeps and health words, the fan and thermal
// hysteresis, the module counters and values; the module thermal control
// driving face 0's fan bit and the link faces' fan commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KernelMutexes.h"
#include "SystemTestEnv.h"
#include "board.h"
#include "board_host.h"
#include "comm/R7MonitorCommands.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CDiagnostic_N4100.h"
#include "display/CDisplay.h"
#include "display_logic.h"
#include "mon_host.h"
#include "module_grid.h"
#include "peripherals/CPeripheral.h"

namespace {

std::string g_console;

class ModuleGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        MonHostSetConsole(1, [](const char* t, size_t n) { g_console.append(t, n); }, [] { return -1; });
        MonHostSelectConsole(1);
        g_console.clear();
        g_Peripheral.m_ModuleThermalControl = CN4100ModuleThermalControl();
        diag.reset(new CDiagnostic_N4100);
    }

    // Fills rows x columns from row 0, column 0.
    static void Fill(int rows, int columns, uint8_t id, uint8_t revision = 1, uint8_t level = 0)
    {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                board_grid_set_module(r, c, id, revision, level, 0);
    }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            diag->DiagnosticTaskAPP();
    }
    // Steps until the diagnostics run (or give up); the steps taken.
    int Discover(int limit = 200)
    {
        int steps = 0;
        while (diag->m_nMode != CDiagnostic_N4100::MODE_RUNNING && steps < limit) {
            diag->DiagnosticTaskAPP();
            ++steps;
        }
        return steps;
    }
    // Sweeps counted at the corner, which is never a module in these tests.
    uint32_t SweepsDone() const { return diag->m_NoModuleCount[7][31] + diag->m_ModuleCount[7][31]; }
    void Sweeps(int n)
    {
        const uint32_t target = SweepsDone() + static_cast<uint32_t>(n);
        for (int guard = 0; SweepsDone() < target && guard < 700 * n; ++guard)
            diag->DiagnosticTaskAPP();
        ASSERT_EQ(SweepsDone(), target);
    }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::unique_ptr<CDiagnostic_N4100> diag;
};

}  // namespace

TEST_F(ModuleGrid, DiscoveryDecidesIdAndNeededCounts)
{
    struct Case {
        const char* what;
        int rows, columns;
        uint8_t id;
        int32_t share;
        uint8_t wantId;
        uint32_t n, r, d;
        uint8_t lastRow, lastColumn;
    } cases[] = {
        {"40 of 0x60", 2, 20, 0x60, 100, 0x60, 40, 4, 40, 1, 19},
        {"40 of 0x66 at 40 percent", 4, 10, 0x66, 40, 0x66, 40, 4, 16, 3, 9},
        {"41 modules need 5 for relief", 1, 32, 0x61, 100, 0x61, 32, 4, 32, 0, 31},
        {"none valid: N is 1", 2, 4, 0xFF, 100, 0x60, 1, 1, 1, 0, 0},
        {"none valid at 40 percent", 2, 4, 0xFF, 40, 0x60, 1, 1, 0, 0, 0},
    };
    RunInKernel([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            board_grid_clear();
            diag.reset(new CDiagnostic_N4100);
            diag->m_nThermalShare = c.share;
            Fill(c.rows, c.columns, c.id);
            const int steps = Discover();
            ASSERT_EQ(diag->m_nMode, CDiagnostic_N4100::MODE_RUNNING);
            // Two passes of 32 columns and a wrap each; the verdict comes
            // with the first response of the third.
            EXPECT_EQ(steps, 2 * 33 + 2);
            EXPECT_EQ(diag->m_nPrimaryModuleId, c.wantId);
            EXPECT_EQ(board_display_latched_id(), c.wantId);
            EXPECT_EQ(diag->m_nValidModules, c.n);
            EXPECT_EQ(diag->m_nReliefNeeded, c.r);
            EXPECT_EQ(diag->m_nDimmingNeeded, c.d);
            EXPECT_EQ(diag->m_nLastRow, c.lastRow);
            EXPECT_EQ(diag->m_nLastColumn, c.lastColumn);
        }
        // 41 modules: 41 / 10 + 0.99 = 5.09, so five.
        board_grid_clear();
        diag.reset(new CDiagnostic_N4100);
        Fill(1, 32, 0x60);
        Fill(2, 9, 0x60);
        Discover();
        EXPECT_EQ(diag->m_nValidModules, 41u);
        EXPECT_EQ(diag->m_nReliefNeeded, 5u);
    });
}

TEST_F(ModuleGrid, UnusableIdsStayInDiscovery)
{
    RunInKernel([&] {
        // The id the first row agrees on is 0x69: never used.
        Fill(2, 8, 0x69);
        diag->m_nDebugLevel = 2;
        EXPECT_EQ(Discover(1000), 1000);
        EXPECT_EQ(diag->m_nMode, CDiagnostic_N4100::MODE_DISCOVERY);
        // One verdict every two passes.
        EXPECT_GE(Count(g_console, "Invalid Module ID From Algorithm\r\n"), 14);
        EXPECT_NE(g_console.find("Using Module ID:0x69\r\n"), std::string::npos);
        // No module at all: nothing answers, nothing is decided.
        board_grid_clear();
        diag.reset(new CDiagnostic_N4100);
        EXPECT_EQ(Discover(300), 300);
        EXPECT_EQ(board_display_latched_id(), 0x69);
    });
}

TEST_F(ModuleGrid, SweepPublishesHealthWords)
{
    RunInKernel([&] {
        Fill(2, 20, 0x60);
        board_grid_set_module(0, 1, 0x60, 0, 3, 0);      // revision 0: bits 0 and 1 only
        board_grid_set_module(0, 2, 0x60, 1, 5, 0);      // 1 + 4
        board_grid_set_module(0, 3, 0x60, 3, 15, 0x41);  // revision 3: bits 2 and 3; red 0 and blank
        board_grid_set_module(1, 4, 0x60, 1, 0, 0x02);   // red 1
        Discover();
        const uint32_t commands = board_grid_commands();
        Sweeps(1);
        // Each position gets its fourteen commands, one half per step, from
        // row 0, column 0         // through the last module at row 1, column 19 (52 positions) and
        // the first half of the next one.
        EXPECT_EQ(board_grid_commands() - commands, 52u * 14 + 6);
        Sweeps(1);
        EXPECT_EQ(board_grid_commands() - commands, 52u * 14 + 6 + 256 * 14);
        struct {
            int row, column;
            uint32_t health, revision;
        } want[] = {{0, 0, 0, 1}, {0, 1, 0x06, 0}, {0, 2, 0x22, 1}, {0, 3, 0x70, 3}, {1, 4, 0x10, 1}, {2, 0, 0, 0}};
        for (auto& w : want) {
            SCOPED_TRACE(std::to_string(w.row) + "," + std::to_string(w.column));
            EXPECT_EQ(diag->GetHealthFlags(w.row, w.column), w.health);
            EXPECT_EQ(diag->GetModuleDiagnosticRev(w.row, w.column), w.revision);
        }
        EXPECT_EQ(diag->GetHealthFlags(8, 0), 0u);
        EXPECT_EQ(diag->GetHealthFlags(0, 32), 0u);
        EXPECT_EQ(diag->GetModuleDiagnosticRev(8, 0), 0u);

        // A type without a second red half does not count red 1.
        board_grid_clear();
        Fill(1, 4, 0x64);
        board_grid_set_module(0, 1, 0x64, 1, 0, 0x02);
        diag.reset(new CDiagnostic_N4100);
        Discover();
        Sweeps(1);
        EXPECT_EQ(diag->GetHealthFlags(0, 1), 0u);
    });
}

TEST_F(ModuleGrid, ChangedModulesAndTheReturnToDiscovery)
{
    RunInKernel([&] {
        Fill(2, 20, 0x60);
        Discover();
        Sweeps(1);
        // A module of another valid type: 0x01 and 0x08, and running goes on.
        board_grid_set_module(0, 5, 0x62, 1, 0, 0);
        Sweeps(1);
        EXPECT_EQ(diag->GetHealthFlags(0, 5), 0x09u);
        EXPECT_EQ(diag->m_nMode, CDiagnostic_N4100::MODE_RUNNING);
        Sweeps(1);
        EXPECT_EQ(diag->GetHealthFlags(0, 5), 0x01u);

        // A module of the type in use where none sat: back to discovery at
        // the sweep's end, which then finds 41 modules.
        board_grid_set_module(3, 0, 0x60, 1, 0, 0);
        diag->m_nDebugLevel = 3;
        g_console.clear();
        Sweeps(1);
        EXPECT_EQ(diag->m_nMode, CDiagnostic_N4100::MODE_DISCOVERY);
        // (its revision is learnt only from the next sweep on)
        EXPECT_EQ(diag->GetHealthFlags(3, 0) & 0x19u, 0x08u);
        EXPECT_NE(g_console.find("Row->0x03, Col->0x00 New Mod\r\nGet Mod ID Again\r\n"), std::string::npos);
        diag->m_nDebugLevel = 0;
        Discover();
        EXPECT_EQ(diag->m_nValidModules, 41u);
        EXPECT_EQ(diag->m_nLastRow, 3);
        EXPECT_EQ(diag->m_nLastColumn, 0);
    });
}

TEST_F(ModuleGrid, FanAndDimmingHysteresis)
{
    CN4100ModuleThermalControl& thermal = g_Peripheral.m_ModuleThermalControl;
    RunInKernel([&] {
        Fill(2, 20, 0x60);  // R 4, D 40; relief from level 1, dimming from 3
        Discover();
        // Three warm modules are not enough.
        for (int c = 0; c < 3; ++c)
            board_grid_set_temperature(0, c, 3);
        Sweeps(25);
        EXPECT_EQ(thermal.m_bAutoFans[0], 0);
        EXPECT_EQ(thermal.GetModuleThermalRelief(), 0u);
        EXPECT_EQ(diag->m_nFanHysteresis, -1);

        // Four: from a count of -1 the counts climb to 21 in 22 sweeps; the
        // 23rd switches the fans on, and relief rather than dimming.
        board_grid_set_temperature(0, 3, 3);
        Sweeps(22);
        EXPECT_EQ(thermal.m_bAutoFans[0], 0);
        EXPECT_EQ(thermal.GetModuleThermalRelief(), 0u);
        Sweeps(1);
        EXPECT_EQ(thermal.m_bAutoFans[0], 1);
        EXPECT_EQ(thermal.GetModuleThermalRelief(), 0x01u);
        EXPECT_EQ(thermal.GetModuleThermalDimming(), 0u);

        // Every module hot: dimming as well.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 20; ++c)
                board_grid_set_temperature(r, c, 3);
        Sweeps(1);
        EXPECT_EQ(thermal.GetModuleThermalDimming(), 0x10u);

        // Cooled down: fans and flags stay until the counts fall below 0.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 20; ++c)
                board_grid_set_temperature(r, c, 0);
        Sweeps(22);
        EXPECT_EQ(thermal.m_bAutoFans[0], 1);
        EXPECT_EQ(thermal.GetModuleThermalDimming(), 0x10u);
        Sweeps(1);
        EXPECT_EQ(thermal.m_bAutoFans[0], 0);
        EXPECT_EQ(thermal.GetModuleThermalDimming(), 0u);
        EXPECT_EQ(thermal.GetModuleThermalRelief(), 0u);
    });
}

TEST_F(ModuleGrid, ModuleValuesForTheUpload)
{
    RunInKernel([&] {
        g_Peripheral.m_Clock.SetGMTime(1700000000ul);
        Fill(2, 20, 0x66);  // relief from level 3, dimming from 15
        board_grid_set_module(0, 1, 0x66, 1, 3, 0x01);
        board_grid_set_module(0, 2, 0x66, 1, 15, 0);
        Discover();
        Sweeps(3);
        struct Case {
            int row, column, item, width;
            uint32_t want;
        } cases[] = {
            {0, 0, 1, 9, 0x66},   {0, 1, 4, 12, 0x16}, {0, 1, 14, 50, 3},  {0, 1, 10, 51, 3},
            {0, 0, 14, 10, 0},    {5, 5, 6, 12, 3},    {0, 1, 34, 9, 1},   {0, 2, 34, 49, 2},
            {0, 0, 34, 9, 0},     {5, 5, 34, 9, 0},    {0, 2, 2, 12, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("item " + std::to_string(c.item) + " at " + std::to_string(c.row) + "," +
                         std::to_string(c.column));
            uint32_t value = 0xA5A5A5A5u;
            unsigned char status = 7;
            ASSERT_EQ(diag->GetModDataBaseValue(c.row, c.column, 4, 2, c.item, c.width, &status,
                                                reinterpret_cast<unsigned char*>(&value)),
                      1);
            EXPECT_EQ(status, 0);
            const uint32_t mask = c.width == 9 || c.width == 49 ? 0xFFu : c.width == 10 || c.width == 50 ? 0xFFFFu : ~0u;
            EXPECT_EQ(value & mask, c.want);
            EXPECT_EQ(value & ~mask, 0xA5A5A5A5u & ~mask);  // nothing past the width
        }
        // Times: the sweeps' clock.
        uint32_t t = 0;
        unsigned char status = 0;
        for (int item : {8, 12, 16}) {
            t = 0;
            ASSERT_EQ(diag->GetModDataBaseValue(item == 8 ? 5 : 0, 1, 4, 2, item, 12, &status,
                                                reinterpret_cast<unsigned char*>(&t)),
                      1);
            EXPECT_GE(t, 1700000000u);
            EXPECT_LT(t, 1700000100u);
        }
        // Refused: other types and groups, no value, unknown items and
        // widths, outside the grid.
        struct Refused {
            unsigned long row, column;
            unsigned char type, group;
            unsigned short item;
            unsigned char width;
        } refused[] = {{0, 0, 3, 2, 1, 9}, {0, 0, 4, 1, 1, 9}, {0, 0, 4, 2, 3, 9},
                       {0, 0, 4, 2, 1, 11}, {8, 0, 4, 2, 1, 9}, {0, 32, 4, 2, 1, 9}};
        for (const Refused& r : refused) {
            t = 0x5A5A5A5Au;
            EXPECT_EQ(diag->GetModDataBaseValue(r.row, r.column, r.type, r.group, r.item, r.width, &status,
                                                reinterpret_cast<unsigned char*>(&t)),
                      0);
            EXPECT_EQ(t, 0x5A5A5A5Au);
        }
        EXPECT_EQ(diag->GetModDataBaseValue(0, 0, 4, 2, 1, 9, &status, nullptr), 0);
    });
}

TEST_F(ModuleGrid, CommandFifoFullSkipsTheStep)
{
    RunInKernel([&] {
        Fill(1, 4, 0x60);
        Discover();
        diag->m_nDebugLevel = 2;
        g_console.clear();
        board_grid_hold_commands(1);
        const unsigned before = board_grid_commands();
        Steps(5);  // 6 + 8 + 6 commands, then the FIFO shows full
        const unsigned taken = board_grid_commands();
        EXPECT_EQ(taken - before, 6u + 8u + 6u);
        EXPECT_GE(Count(g_console, "Diagnostic Command Fifo Full\r\n"), 3);
        board_grid_hold_commands(0);
        Steps(1);
        EXPECT_GT(board_grid_commands(), taken);
    });
}

// The console's poll: a hundred steps under the grid's mutex, so it waits
// while the diagnostics thread holds it.
TEST_F(ModuleGrid, ConsolePollRunsAHundredStepsUnderTheGridMutex)
{
    CDiagnostic_N4100& grid = g_Display.m_DisplayDriver.m_Diagnostic_N4100;
    mon_addcommand(R7MonitorCommands);
    RunInKernel([&] {
        Fill(2, 20, 0x60);
        SpawnThread(
            [&] {
                grid.Lock();
                grid.DiagnosticTaskAPP();
                tx_thread_sleep(50);
                grid.Unlock();
            },
            5);
        tx_thread_sleep(1);
        const ULONG start = tx_time_get();
        const unsigned before = board_grid_commands();
        mon_docommand("r8 -d n4100 poll", 0);
        EXPECT_GE(tx_time_get() - start, 49u);
        const unsigned byConsole = board_grid_commands() - before;
        // The same grid stepped directly: its first step (the thread's) and
        // then a hundred more give the console's count.
        diag.reset(new CDiagnostic_N4100);
        Steps(1);
        const unsigned first = board_grid_commands();
        Steps(100);
        EXPECT_EQ(byConsole, board_grid_commands() - first);
        // More than nine steps' discovery (a column of eight per step).
        EXPECT_GT(byConsole, 72u);
    });
}

// ---- module thermal control ----

TEST(ModuleThermal, FacesInTurnOverridesAndFlags)
{
    FreshBoard();
    CN4100ModuleThermalControl& t = g_Peripheral.m_ModuleThermalControl;
    t = CN4100ModuleThermalControl();
    RunInKernel([&] {
        // Align the turn to face 0: four calls drive faces 0-3 once each.
        while (true) {
            const unsigned writes = board_grid_control_writes();
            t.UpdateFanState();
            if (board_grid_control_writes() != writes)
                break;
        }
        t.UpdateFanState();
        t.UpdateFanState();
        t.UpdateFanState();
        const unsigned swaps = board_link_bank_swaps(), writes = board_grid_control_writes();
        t.m_bAutoFans[0] = 1;
        t.m_bAutoFans[2] = 1;
        t.EnableFanOverride(1, 0x04, true);   // test pattern on
        t.EnableFanOverride(1, 0x02, false);  // console off: the higher bit decides
        t.EnableFanOverride(2, 0x02, false);
        t.EnableFanOverride(3, 0x01, true);
        for (int face = 0; face < 4; ++face)
            t.UpdateFanState();
        EXPECT_EQ(board_grid_control_writes() - writes, 1u);
        EXPECT_EQ(board_link_bank_swaps() - swaps, 3u);
        EXPECT_EQ(board_grid_control() & 0x08u, 0x08u);
        EXPECT_EQ(t.m_bFansApplied[0], 1);
        EXPECT_EQ(t.m_bFansApplied[1], 1);
        EXPECT_EQ(t.m_bFansApplied[2], 0);
        EXPECT_EQ(t.m_bFansApplied[3], 1);
        // The last face driven was 3, on: the link header's fan command.
        EXPECT_EQ(board_link_header(0)[26], 0x3FFu);

        // Every override of face 2 cleared: its automatic fans again.
        t.DisableFanOverride(2, 0x02);
        t.m_bAutoFans[0] = 0;
        for (int face = 0; face < 4; ++face)
            t.UpdateFanState();
        EXPECT_EQ(t.m_bFansApplied[2], 1);
        EXPECT_EQ(board_grid_control() & 0x08u, 0u);
        EXPECT_EQ(t.GetFansEnable(), 1);
        t.m_bAutoFans[2] = 0;
        EXPECT_EQ(t.GetFansEnable(), 0);
    });
    t.m_bThermalDimming[1] = 1;
    t.m_bThermalDimming[3] = 1;
    t.m_bThermalRelief[0] = 1;
    t.m_bThermalRelief[2] = 1;
    EXPECT_EQ(t.GetModuleThermalDimming(), 0xA0u);
    EXPECT_EQ(t.GetModuleThermalRelief(), 0x05u);
}

// The console's poll holds the grid's mutex across its steps.  A wait for it
// that is aborted (tx_thread_wait_abort) waits again, since its caller cannot
// be told: the holder keeps the one mutex alone, and the waiter gets it once
// the holder lets go.
TEST_F(ModuleGrid, AnAbortedWaitForTheMutexWaitsAgain)
{
    static TX_THREAD* s_holder;
    static TX_THREAD* s_waiter;
    static bool s_release, s_waiterIn, s_waiterInWhileHeld;
    s_holder = s_waiter = nullptr;
    s_release = s_waiterIn = s_waiterInWhileHeld = false;
    std::vector<std::pair<TX_THREAD*, ULONG>> mutexes;  // owner and count of each "Module Grid Mutex"
    RunInKernel([&] {
        CDiagnostic_N4100& grid = *diag;
        SpawnThread(
            [&] {
                s_holder = tx_thread_identify();
                grid.Lock();
                while (!s_release)
                    tx_thread_sleep(1);
                s_waiterInWhileHeld = s_waiterIn;
                grid.Unlock();
            },
            12);
        tx_thread_sleep(2);
        SpawnThread(
            [&] {
                s_waiter = tx_thread_identify();
                grid.Lock();
                s_waiterIn = true;
                grid.Unlock();
            },
            8);
        ASSERT_NE(s_waiter, nullptr);
        EXPECT_EQ(tx_thread_wait_abort(s_waiter), TX_SUCCESS);
        tx_thread_sleep(2);
        mutexes = KernelMutexesNamed("Module Grid Mutex");
        s_release = true;
        tx_thread_sleep(2);
    });
    ASSERT_EQ(mutexes.size(), 1u);
    EXPECT_EQ(mutexes[0].first, s_holder);
    EXPECT_EQ(mutexes[0].second, 1u);
    EXPECT_FALSE(s_waiterInWhileHeld);
    EXPECT_TRUE(s_waiterIn);
}
