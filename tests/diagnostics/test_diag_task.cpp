// The module-link diagnostics task: started by the display's initialisation
// only when the module-link logic identifies itself, first step 2000 ticks
// after it starts, then one a tick.
#include <gtest/gtest.h>

#include <string>

#include "board_host.h"
#include "display/CDisplay.h"
#include "link_diag.h"
#include "module_grid.h"
#include "mon_host.h"
#include "system/CConfigFile.h"
#include "tests/system/SystemTestEnv.h"

namespace {

std::string g_console;

class DiagTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_console.clear();
        MonHostSetConsole(0, [](const char* t, size_t n) { g_console.append(t, n); }, nullptr);
    }
    void TearDown() override { board_config_set("link_logic", "1"); }
    static void Initialize()
    {
        g_Display.Initialize(nullptr, 8, 8, 24, 220, 8, 8, g_ConfigFile.m_Config.GetWexoSignConfig(), nullptr);
    }
    static bool ThreadExists(CHAR** name = nullptr, UINT* priority = nullptr, UINT* threshold = nullptr)
    {
        return tx_thread_info_get(&g_Display.m_DiagTask.m_Thread, name, nullptr, nullptr, priority, threshold,
                                  nullptr, nullptr, nullptr) == TX_SUCCESS;
    }
};

}  // namespace

TEST_F(DiagTaskTest, WithoutModuleLinkLogicNoThreadExists)
{
    board_config_set("link_logic", "0");
    RunInKernel([] {
        Initialize();
        EXPECT_FALSE(ThreadExists());
        tx_thread_sleep(2100);
        EXPECT_EQ(board_link_diag_starts(), 0u);
    });
    EXPECT_EQ(g_console.find("failed to create cadrune task"), std::string::npos);
}

TEST_F(DiagTaskTest, TheThreadStartsWithTheDisplayAndStepsAfter2000Ticks)
{
    RunInKernel([] {
        Initialize();
        const ULONG start = tx_time_get();
        CHAR* name = nullptr;
        UINT priority = 0, threshold = 0;
        ASSERT_TRUE(ThreadExists(&name, &priority, &threshold));
        EXPECT_STREQ(name, "Cadrune4 Diagnostics Thread");
        EXPECT_EQ(priority, 22u);
        EXPECT_EQ(threshold, 22u);
        // A request waits until the first step sends it.
        CCadrune4DiagnosticsAPP& app = g_Display.m_DisplayDriver.m_DiagnosticsAPP;
        app.m_nPollingState = 4;
        board_link_diag_add(0, LINK_MLC, 0);
        Diagnostic_Packet_Tx r = Diagnostic_Packet_Tx();
        r.words[3] = 0x1BC07;
        r.words[4] = 2;
        r.words[7] = 3;
        r.words[8] = 1;
        ASSERT_EQ(0, app.m_MAC.SendDiagnosticRequest(&r));
        tx_thread_sleep(start + 2000 - tx_time_get());
        EXPECT_EQ(board_link_diag_starts(), 0u);
        EXPECT_EQ(board_grid_commands(), 0u);
        tx_thread_sleep(1);
        // The step of the module link, then the module grid's first
        // discovery commands.
        EXPECT_EQ(board_link_diag_starts(), 1u);
        EXPECT_GT(board_grid_commands(), 0u);
        tx_thread_sleep(1);  // one tick on: the read goes again (its first reply is dropped)
        EXPECT_EQ(board_link_diag_starts(), 2u);
        // The kernel refuses a second creation: the message, and start-up goes on.
        EXPECT_EQ(g_Display.m_DiagTask.Init(), 0);
        EXPECT_NE(g_console.find("failed to create cadrune task\n"), std::string::npos);
    });
}
