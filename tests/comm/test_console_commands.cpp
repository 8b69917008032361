// The firmware's monitor commands ("playlist", "DD", "quit", "nx_arp", "r8")
// as the monitor runs them, with the monitor's console captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/CMonitorAppLayer.h"
#include "comm/R7MonitorCommands.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CR7Display.h"
#include "board.h"
#include "board_host.h"
#include "display/CPlaylistManager.h"
#include "mon_host.h"
#include "services/CWebClientManager.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// Everything the monitor prints lands here through the callback given in SetUp. Run empties it
// before a command; a test that prints with mon_printf directly has to clear it first, or older
// output is compared too.
std::string g_out;

// Each test gets a fresh board and an empty playlist, since the managers and the display are
// globals that outlive a test. Tests go through Run, so a command line passes the monitor's own
// parsing and command table rather than calling a handler directly.
class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        MonHostSetConsole(1, [](const char* t, size_t n) { g_out.append(t, n); }, [] { return -1; });
        MonHostSelectConsole(1);
        // The table has to be added before a test runs a line, because mon_docommand finds "r8",
        // "playlist" and the others by name.
        mon_addcommand(R7MonitorCommands);
        g_PlaylistManager.RemoveAllEntries();
        g_Display.displayMode = 0;  // normal, whatever an earlier test of the program left
        // Cleared last, so that anything printed during the set-up is dropped.
        g_out.clear();
    }
    // Runs a line as the monitor does; its output.
    static std::string Run(const char* line, int* result = nullptr)
    {
        // With the buffer emptied here the returned string holds this command's output alone. It
        // is returned as a copy, so a test can keep it while further commands run.
        g_out.clear();
        int r = mon_docommand(line, 0);
        if (result)
            *result = r;
        return g_out;
    }
};

// The menu with both optional groups, orvn and mx4, left out. It is compared byte for byte, so the
// mix of "\r\n" and "\n\r" line ends and the column spacing are part of the expectation.
const char kMenu[] =
    "\r------ R8 DEBUG MENU ------\r\nDebug Menu Commands\r\n"
    "r8 -d sd          (issue debug command to the sd card)\r\n"
    "r8 -d 2x14        (issue debug command for 2x14)\r\n"
    "r8 -d display     (Display Thread Commands)\r\n"
    "r8 -d system      (Displays System Commands\n\r"
    "r8 -d autoup    (Displays Autoupdater Commands\n\r"
    "r8 -d qwd       (Display QWD communication Commands\n\r";

TEST_F(ConsoleCommands, R8ArgumentsAndTheMenu)
{
    // Both switches add a line to the menu, so both must be off before the output can equal kMenu.
    // The test then turns each on by itself and looks just for the added line.
    board_config_set("link_logic", "0");
    g_WebClientManager.m_bSchedClientEnabled = 0;
    EXPECT_EQ("Quorvane R8\r\n", Run("r8"));
    EXPECT_EQ("", Run("r8 -x sd ls"));
    EXPECT_EQ(kMenu, Run("r8 -d"));
    EXPECT_EQ(kMenu, Run("r8 -d nosuchgroup ls"));
    // The content-service group is listed while its client is enabled.
    g_WebClientManager.m_bSchedClientEnabled = 1;
    EXPECT_NE(std::string::npos, Run("r8 -d").find("r8 -d orvn        (Orvantis Commands)\r\n"));
    g_WebClientManager.m_bSchedClientEnabled = 0;
    // Without the module-link logic every mx4 command is unknown.
    EXPECT_EQ("\tunknown command..\n\r", Run("r8 -d mx4 GS"));
    board_config_set("link_logic", "1");
    EXPECT_NE(std::string::npos, Run("r8 -d").find("r8 -d mx4         (issue debug command for Cadrune4)\r\n"));
    // A position of 0 is stricter than a mere find: the group's help must be the first thing
    // printed, with no "unknown command" text ahead of it.
    EXPECT_EQ(0u, Run("r8 -d mx4 nosuch").find("\rCadrune4 Commands\r\n"));
    // n4100 says nothing to an unknown command; other groups print their help.
    EXPECT_EQ("", Run("r8 -d n4100 nosuch"));
    EXPECT_EQ(0u, Run("r8 -d display nosuch").find("\rDisplay Commands\n\r"));
    std::string help = Run("r8 -d 2x14");
    EXPECT_EQ(0u, help.find("\r2x14 Module Diagnostics Commands\n\r"));
    EXPECT_NE(std::string::npos, help.find("\t  14 - Mod_Temp \r\n"));
}

TEST_F(ConsoleCommands, GroupSettingsAndMessages)
{
    // The rows run from top to bottom and share state: setdebug 66 comes before getdebug, which
    // shows the value in hex (66 = 4 * 16 + 2 = 0x42). The mod_data rows try a range that ends
    // before it starts, one that ends a word past the limit of 4096, and one that ends right on
    // it.
    struct Case {
        const char* line;
        const char* output;  // nullptr: not checked
    } cases[] = {
        {"r8 -d orvn debug_mask 0x07", ""},
        {"r8 -d n4100 setdebug 66", ""},
        {"r8 -d n4100 getdebug", "N4100 Debug Level->0x42\r\n"},
        {"r8 -d n4100 fanson 2", "Forcing Fans For Face[2] On\r\n"},
        {"r8 -d n4100 getthermaldimming", "Thermal Dimming Off\r\n"},
        {"r8 -d qwd set_change_flag 70000", ""},
        {"r8 -d qwd schedule", "*****QWD Diagnostics Schedule*****\n\rEntries = 0\n\rupload cntr = 300\n\r"},
        {"r8 -d orvn wc_thread_restart", "Restarting web client thread...\n\rThread Reset\n\r"},
        {"r8 -d orvn tcp_stat", ""},
        {"r8 -d display stat", nullptr},
        {"r8 -d 2x14 mod_data 10 5", "\tmod_data: words 10 to 5 do not fit (at most 4096)\r\n"},
        {"r8 -d 2x14 mod_data 0 4097", "\tmod_data: words 0 to 4097 do not fit (at most 4096)\r\n"},
        {"r8 -d 2x14 mod_data 0 4096", ""},
        {"r8 -d orvn getsched", "Getting Schedule...\n\rDone\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = Run(c.line);
        // A row without an expected text still runs its command; its output is checked further
        // down, once the counters have known values.
        if (c.output) {
            EXPECT_EQ(c.output, out);
        }
    }
    EXPECT_EQ(7, g_WebClientManager.m_nWebDebugMask);
    EXPECT_EQ(66, g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nDebugLevel);
    // The change flag is a 16-bit value.
    EXPECT_EQ(70000u & 0xFFFF, g_WebClientManager.m_DiagClient.m_nChangeFlag);
    // Three characters are too short for a mask: the list is shown.
    EXPECT_EQ(0u, Run("r8 -d orvn debug_mask 0x7").find("Debug Mask Values\n\r"));
    EXPECT_EQ(7, g_WebClientManager.m_nWebDebugMask);
    // No frame shown yet: a dropped share of 0.
    g_Display.servedSteps = 0;
    g_Display.missedSteps = 0;
    EXPECT_NE(std::string::npos, Run("r8 -d display stat").find("Display Frames = 0, Frames Dropped = 0, % = 0%\n\r"));
    // The share is taken of the served steps, not of served and missed together: 50 / 200 gives
    // 25%, while 50 / 250 would give 20%.
    g_Display.servedSteps = 200;
    g_Display.missedSteps = 50;
    EXPECT_NE(std::string::npos, Run("r8 -d display stat").find("Display Frames = 200, Frames Dropped = 50, % = 25%\n\r"));
}

TEST_F(ConsoleCommands, ContentServiceGroup)
{
    COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    CZ9PlayerAppLayer& player = client.m_PlayerAppLayer;
    // The capture count takes 0 to 10; anything else stops capturing.
    const struct {
        const char* value;
        int32_t count;
    } captures[] = {{"5", 5}, {"10", 10}, {"11", 0}, {"-1", 0}, {"", 0}};
    for (const auto& c : captures) {
        // Starts from a count that is in no row, so a result of 0 shows that the command wrote it
        // and did not just leave the old value.
        player.m_HttpLayer.m_nCaptureCount = 3;
        EXPECT_EQ("", Run((std::string("r8 -d orvn capture_packet ") + c.value).c_str()));
        EXPECT_EQ(c.count, player.m_HttpLayer.m_nCaptureCount) << c.value;
    }

    // Three different values, so that a counter printed under another one's label would be
    // noticed.
    player.m_nSecurityErrors = 3;
    player.m_nFileDownloadErrors = 7;
    player.m_nThreadRestarts = 2;
    const std::string counters = Run("r8 -d orvn view_error_counters");
    EXPECT_EQ(0u, counters.find("****Orvantis Error Counters****\n\rSecurity Error              = 3\n\r")) << counters;
    EXPECT_NE(std::string::npos, counters.find("FileDownloadErr             = 7\n\r"));
    EXPECT_NE(std::string::npos, counters.find("Orvn Thread Restarts        = 2\n\r"));
    // Each counter line holds one equals sign and the title has none, so this counts the lines: a
    // counter added to the command changes the 12.
    EXPECT_EQ(12, std::count(counters.begin(), counters.end(), '='));

    // Seconds left to each job: its interval less the seconds counted.
    client.m_nPollInterval = 10;
    client.m_nPollCounter = 4;
    client.m_AlertAppLayer.m_nRetryWait = 60;
    client.m_nAlertCounter = 61;
    player.m_nPollInterval = 120;
    client.m_nScheduleCounter = 20;
    player.m_nRuntimeLogInterval = 900;
    client.m_nRuntimeLogCounter = 0;
    player.m_nErrorLogInterval = 900;
    client.m_nErrorLogCounter = 899;
    EXPECT_EQ("***Seconds To:***\n\rNext Poll = 6\n\rGetAlert    = -1\n\rGetSchedule = 100\n\r"
              "Upload Runtime Logs = 900\n\rUpload Error Logs = 1\n\r",
              Run("r8 -d orvn service_counters"));

    client.m_AlertAppLayer.m_nAlertChangeFlag = 44;
    EXPECT_NE(std::string::npos, Run("r8 -d orvn view_change_flags").find("Alert Change Flag\t   = 44\n\r"));
    // State 2 is shown as UNREGISTERED, followed by the player code, which the command takes from
    // the display object and not from the client.
    player.m_nPlayerState = 2;
    snprintf(g_Display.m_szPlayerCode, sizeof g_Display.m_szPlayerCode, "%s", "AB12");
    const std::string stat = Run("r8 -d orvn stat");
    EXPECT_NE(std::string::npos, stat.find("Secure Service Status = UNREGISTERED - AB12\n\r")) << stat;
    EXPECT_NE(std::string::npos, stat.find("\n\rOrvantis Cmd = ")) << stat;
    EXPECT_EQ(0u, Run("r8 -d orvn cleanup_stat").find("Orvantis Cleanup Service Status\n\rCleanup Time = 5184000\n\r"));
    EXPECT_EQ("Restarting Orvantiis Manager Thread...\n\rThread Reset\n\r", Run("r8 -d orvn orvn_thread_restart"));
    // The player belongs to the global web client manager, so the state and the error counters are
    // set again here for tests that run later in the same program.
    player.m_nPlayerState = 20;
    player.m_nSecurityErrors = 0;
    player.m_nFileDownloadErrors = 0;
    player.m_nThreadRestarts = 0;
}

TEST_F(ConsoleCommands, PlaylistShowsAddsAndRemoves)
{
    int result = 0;
    // An add without a name and an rm with two names are parameter errors, whereas an unknown
    // subcommand prints nothing and returns 0.
    Run("playlist add", &result);
    EXPECT_EQ(CMD_PARAM_ERROR, result);
    Run("playlist rm A B", &result);
    EXPECT_EQ(CMD_PARAM_ERROR, result);
    EXPECT_EQ("", Run("playlist other", &result));
    EXPECT_EQ(0, result);

    // No card here: the name is added all the same, and the console says so.
    EXPECT_EQ("add A.BMP\r\nA.BMP is not on the card\r\n", Run("playlist add A.BMP"));
    Run("playlist add B.KWIM");
    std::string list = Run("playlist");
    EXPECT_NE(std::string::npos, list.find("Mode:\t\tNORMAL\r\n")) << list;
    EXPECT_NE(std::string::npos, list.find(" Name                          ID   PR  NRT  OWN  OPT  FRQ  CNT\r\n"));
    // The spaces around each name match its padded table column, and comparing the two positions
    // shows that entries are listed in the order they were added.
    size_t a = list.find(" A.BMP     "), b = list.find(" B.KWIM    ");
    ASSERT_NE(std::string::npos, a);
    ASSERT_NE(std::string::npos, b);
    EXPECT_LT(a, b);
    EXPECT_EQ("remove A.BMP\r\n", Run("playlist rm A.BMP"));
    EXPECT_EQ(std::string::npos, Run("playlist").find("A.BMP"));
    Run("playlist rm all");
    // No entry at index 0 means the list is empty: B.KWIM, still there after the single removal,
    // is gone as well.
    EXPECT_EQ(nullptr, g_PlaylistManager.GetEntry(0));
}

TEST_F(ConsoleCommands, DDAndQuitSetAndClearTheTunnelFlag)
{
    EXPECT_EQ("", Run("DD"));
    EXPECT_TRUE(monitor_tunnel_open());
    EXPECT_EQ("", Run("quit"));
    EXPECT_FALSE(monitor_tunnel_open());
    // "help DD" shows the table's help lines.
    EXPECT_NE(std::string::npos, Run("help DD").find("DD Command allows the user to tunnel"));
}

TEST_F(ConsoleCommands, FileCaptureCollapsesLineEndsAndStoresAVolatileFile)
{
    EnableFileRedirect("CAPTURE.TXT", 100);
    // Four line-end characters in a row shrink to one "\r", so six characters in become three in
    // the file.
    mon_printf("a\r\n\r\nb");
    EndFileRedirect();
    struct tfshdr* h = mon_tfsstat("CAPTURE.TXT");
    ASSERT_NE(nullptr, h);
    // The file's data begins hdrsize bytes after the start of its header and is filsize bytes
    // long; it is not read as a terminated string.
    EXPECT_EQ(std::string("a\rb"), std::string(reinterpret_cast<char*>(h) + h->hdrsize, h->filsize));
    EXPECT_TRUE(h->flags & TFS_VOLATILE);
    // Output goes to the console again.
    g_out.clear();
    mon_printf("x");
    EXPECT_EQ("x", g_out);

    // A capture keeps the first `size` characters.
    EnableFileRedirect("SHORT.TXT", 4);
    mon_printf("abcdefgh");
    EndFileRedirect();
    h = mon_tfsstat("SHORT.TXT");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(4u, h->filsize);

    // 1 MB or more starts nothing; ending a capture that never started
    // stores nothing.
    EnableFileRedirect("BIG.TXT", 1048576);
    EXPECT_EQ(nullptr, g_pbyTempRedirBuf);
    EndFileRedirect();
    EXPECT_EQ(nullptr, mon_tfsstat("BIG.TXT"));
}

}  // namespace
