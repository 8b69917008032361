// The display line's module diagnostics in the whole controller: r7sim on a
// board whose link logic carries a grid of 40 modules; the console's "n4100"
// commands discover it and force the face-0 fans, which the board shows.
#include <gtest/gtest.h>

#include <string>

#include "E2eSupport.h"

TEST(ModuleScenario, ConsoleDiscoversTheGridAndForcesTheFans)
{
    E2eBoard board;
    ASSERT_EQ(0, board.Run(1).status);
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
