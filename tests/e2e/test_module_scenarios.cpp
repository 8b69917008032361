// The module diagnostics in the whole controller.  The display line's: r7sim
// on a board whose link logic carries a grid of 40 modules; the console's
// "n4100" commands discover it and force the face-0 fans, which the board
// shows.  The module link's: a sign configured with two faces polls the MLC
// and the modules of the board's port 0 from twenty seconds on and
// configures them on request.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "E2eSupport.h"

TEST(ModuleScenario, ConsoleDiscoversTheGridAndForcesTheFans)
{
    E2eBoard board;
    {
        const E2eResult first = board.Run(1);
        ASSERT_EQ(0, first.status) << first.output;
    }
    board.Describe("module_grid", "0x60 2x20");
    std::string script = "--console-at '15:r8 -d n4100 setdebug 2' --console-at '16:r8 -d n4100 setthermaldebug 1'";
    for (int second = 21; second <= 28; ++second)
        script += " --console-at '" + std::to_string(second) + ":r8 -d n4100 poll'";
    script += " --console-at '35:r8 -d n4100 getmodid' --console-at '40:r8 -d n4100 fanson 0'";
    E2eResult r = board.Run(70, script);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Using Module ID:0x60\r\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Last Mod Row:0x01 Column:0x13\r\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Primary Module ID->0x60\r\n")) << r.output;
    // The fans come on at the next turn of face 0 after the command, never
    // before it.
    const size_t forced = r.output.find("Forcing Fans For Face[0] On\r\n");
    const size_t shown = r.output.find("r7sim: module-grid fans on\r\n");
    ASSERT_NE(std::string::npos, forced) << r.output;
    ASSERT_NE(std::string::npos, shown) << r.output;
    EXPECT_LT(forced, shown);
    const size_t because = r.output.find("Enable[0] Fans Because Of An Override Condition");
    EXPECT_LT(forced, because);
    EXPECT_LT(because, shown);
}

namespace {

// Good reads and time-outs of port 0 in each module-link status print-out.
std::vector<std::pair<unsigned long, unsigned long>> Port0Counts(const std::string& out)
{
    std::vector<std::pair<unsigned long, unsigned long>> counts;
    const std::string row = "\n\r0    | ";
    for (size_t at = out.find(row); at != std::string::npos; at = out.find(row, at + 1)) {
        unsigned long good = 0, goodTime = 0, timeouts = 0;
        if (sscanf(out.c_str() + at + row.size(), "%lx %lx | %lx", &good, &goodTime, &timeouts) == 3)
            counts.emplace_back(good, timeouts);
    }
    return counts;
}

}  // namespace

TEST(ModuleScenario, ATwoFaceSignPollsTheModuleLinkFromTwentySecondsOnAndConfiguresItOnRequest)
{
    E2eBoard board;
    {
        const E2eResult first = board.Run(1, "--card none");
        ASSERT_EQ(0, first.status) << first.output;
    }
    // The factory configuration has one face, whose built-in table leaves
    // the link's port 0 off; the board's default devices are those of the
    // built-in table of a two-face sign.
    std::string config = board.Flash("CONFIG.XML");
    ASSERT_NE(std::string::npos, config.find(" fc=\"1\"")) << config;
    config = std::regex_replace(config, std::regex(" fc=\"1\""), " fc=\"2\"");
    board.PutFlash("CONFIG.XML", config, board.FlashTime("CONFIG.XML"));

    // The table built at start-up asks for the nodes' configuration, which
    // waits for the diagnostics thread's first step, 20 s after the display
    // started; "confignodes" asks again, and the status typed right behind
    // it still finds the configuration state.
    E2eResult r = board.Run(60, "--console-at '19:r8 -d mx4 GS' --console-at '25:r8 -d mx4 GS'"
                                " --console-at '35:r8 -d mx4 GS' --console-at '40:r8 -d mx4 confignodes'"
                                " --console-at '40:r8 -d mx4 GS' --console-at '55:r8 -d mx4 GS'");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("BOARD FAULT")) << r.output;
    std::vector<std::string> states;
    const std::regex state("Diagnostic State: ([A-Za-z ]+)\n");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), state), end; it != end; ++it)
        states.push_back((*it)[1]);
    const std::vector<std::string> expected = {"MLC Config State", "Normal State", "Normal State",
                                               "MLC Config State", "Normal State"};
    EXPECT_EQ(expected, states) << r.output;
    EXPECT_EQ(5u, e2e_count(r.output, "TT Status: Success")) << r.output;
    const auto counts = Port0Counts(r.output);
    ASSERT_EQ(5u, counts.size()) << r.output;
    // Nothing before the first step, then rising good reads without a
    // time-out.
    EXPECT_EQ(0u, counts[0].first);
    EXPECT_GT(counts[1].first, 0u);
    EXPECT_GT(counts[2].first, counts[1].first);
    EXPECT_GE(counts[3].first, counts[2].first);
    EXPECT_GT(counts[4].first, counts[3].first);
    for (const auto& c : counts)
        EXPECT_EQ(0u, c.second) << r.output;
    // The MLC matches its table: the configuration succeeds each time.
    EXPECT_EQ(1u, e2e_count(r.output, "MLC Config Status: MLC Config Pending")) << r.output;
    EXPECT_EQ(4u, e2e_count(r.output, "MLC Config Status: Success")) << r.output;
}
