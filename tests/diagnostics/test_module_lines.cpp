// The 2x14 module tests against the display logic's module lines: module
// types, the output test words, open LEDs by colour and pixel, whole-display
// tests, the pixel buffer's limit and the intensity offset; the console's
// "2x14" commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SystemTestEnv.h"
#include "board.h"
#include "board_host.h"
#include "comm/R7MonitorCommands.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CDiagnostics_2x14.h"
#include "display/CDisplay.h"
#include "mon_host.h"
#include "module_grid.h"

namespace {

std::string g_console;

class ModuleLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        MonHostSetConsole(1, [](const char* t, size_t n) { g_console.append(t, n); }, [] { return -1; });
        MonHostSelectConsole(1);
        g_console.clear();
    }
    static void Size(uint16_t width, uint16_t height)
    {
        reg_write16(0xF0400002u, width);
        reg_write16(0xF0400004u, height);
    }
    CDiagnostics_2x14 tests;
};

}  // namespace

TEST_F(ModuleLines, EightByEightModules)
{
    RunInKernel([&] {
        board_line_set(2, 6, 4);  // id code 6: 8 x 8
        board_line_open_led(2, 0, 0);
        board_line_open_led(2, 4, 255);
        board_line_open_led(2, 1, 5);  // a pass 8 x 8 modules do not have
        board_line_set(0, 6, 1);       // the type is asked of output 0
        EXPECT_EQ(tests.GetModule_ID(1, 0), CDiagnostics_2x14::TYPE_8X8);
        EXPECT_EQ(tests.Validate_Output(4, 2, CDiagnostics_2x14::TYPE_8X8), 0);
        const ULONG start = tx_time_get();
        EXPECT_EQ(tests.Selective_Pixel_Test(4, 2), 0);
        // A type query, three tests (each with its own query) and three
        // open-detect reads, five ticks each.
        EXPECT_EQ(tx_time_get() - start, 5u * (1 + 3 * 2 + 3));
        // Bit 0: module 0's last column, bottom row; bit 255: the fourth
        // module's first pixel.
        EXPECT_EQ(g_console, "Red0: 31,23 \n\rBlue0: 0,16 \n\r");
        g_console.clear();
        // Another module count than the line has fails every test.
        EXPECT_EQ(tests.Validate_Output(3, 2, CDiagnostics_2x14::TYPE_8X8), 0x15);
        EXPECT_EQ(g_console.find("Test: 0 Data: 0000 Expected: 0108\n\r"), 0u);
    });
}

TEST_F(ModuleLines, EightBySixteenModules)
{
    RunInKernel([&] {
        for (int output = 0; output < 4; ++output)
            board_line_set(output, 1, 2);  // id code 1: 8 x 16, two modules
        board_line_open_led(0, 0, 64);
        board_line_open_led(0, 1, 64);
        board_line_open_led(1, 5, 127 + 128);
        board_line_set_test_word(3, 3, 0x0000);
        EXPECT_EQ(tests.Validate_Output(2, 0, CDiagnostics_2x14::TYPE_8X16), 0);
        EXPECT_EQ(tests.Selective_Pixel_Test(2, 0), 0);
        EXPECT_EQ(tests.Selective_Pixel_Test(2, 1), 0);
        EXPECT_EQ(g_console, "Red0: 23,7 \n\rRed1: 23,15 \n\rBlue1: 0,24 \n\r");
        g_console.clear();
        EXPECT_EQ(tests.Validate_Output(2, 3, CDiagnostics_2x14::TYPE_8X16), 0x08);
        EXPECT_EQ(g_console, "Test: 3 Data: 0000 Expected: 0210\n\r");
        g_console.clear();
        EXPECT_EQ(tests.Selective_Pixel_Test(2, 3), 1);
        EXPECT_EQ(g_console, "Test: 3 Data: 0000 Expected: 0210\n\rMod Not Connected Row: 3\n\r");
    });
}

TEST_F(ModuleLines, RefusedTests)
{
    RunInKernel([&] {
        // 76 modules of 8 x 16 fill 608 of the 609 result words; 77 do not.
        board_line_set(0, 1, 77);
        board_line_set(1, 1, 76);
        board_line_open_led(1, 2, 76 * 128 - 1);
        EXPECT_EQ(tests.Selective_Pixel_Test(77, 0), 1);
        EXPECT_EQ(g_console, "Too many modules: 77 (at most 76 of this type)\n\r");
        g_console.clear();
        EXPECT_EQ(tests.Selective_Pixel_Test(76, 1), 0);
        EXPECT_EQ(g_console, "Green0: 0,16 \n\r");
        g_console.clear();
        // Outputs past 7 have no test words.
        EXPECT_EQ(tests.Selective_Pixel_Test(76, 8), 1);
        EXPECT_EQ(g_console, "Output 8 has no test words (outputs 0-7)\n\rMod Not Connected Row: 8\n\r");
        g_console.clear();
        // An id code past the table: no supported type.
        board_line_set(0, 41, 2);
        EXPECT_EQ(tests.GetModule_ID(1, 0), CDiagnostics_2x14::TYPE_NONE);
        tests.Pixel_Test();
        EXPECT_EQ(g_console, "Mod Type not supported.. Test not performed\n\r");
    });
}

TEST_F(ModuleLines, WholeDisplay)
{
    RunInKernel([&] {
        Size(96, 32);
        for (int output = 0; output < 4; ++output)
            board_line_set(output, 12, 12);  // id code 12: 8 x 8
        board_line_open_led(3, 2, 0);
        tests.Pixel_Test();
        EXPECT_EQ(g_console, "Green0: 95,31 \n\r");
        // Output 4 is not fitted: a display one row taller reports it.
        g_console.clear();
        Size(96, 40);
        tests.Pixel_Test();
        EXPECT_NE(g_console.find("Mod Not Connected Row: 4\n\r"), std::string::npos);
    });
}

TEST_F(ModuleLines, IntensityOffset)
{
    struct {
        unsigned percent;
        uint8_t debug;
        uint8_t refused;
        uint16_t written;
        const char* console;
    } cases[] = {
        {50, 2, 0, 127, "Value: 127\n\r"}, {100, 1, 0, 255, ""}, {0, 0, 0, 0, ""},
        {101, 1, 1, 0x55, "Outside Bounds (0-100)\n\r"}, {101, 0, 1, 0x55, ""},
    };
    RunInKernel([&] {
        for (auto& c : cases) {
            SCOPED_TRACE(c.percent);
            reg_write16(0xF0400024u, 0x55);
            g_console.clear();
            EXPECT_EQ(tests.Intensity_Offset_Modify(c.percent, c.debug), c.refused);
            EXPECT_EQ(board_line_intensity(), c.written);
            EXPECT_EQ(g_console, c.console);
        }
    });
}

TEST_F(ModuleLines, ConsoleCommands)
{
    mon_addcommand(R7MonitorCommands);
    RunInKernel([&] {
        board_line_set(0, 1, 2);
        board_line_open_led(0, 0, 0);
        struct {
            const char* line;
            const char* output;
        } cases[] = {
            {"r8 -d 2x14 intensity 50 2", "Value: 127\n\r"},
            {"r8 -d 2x14 intensity 300 1", "Outside Bounds (0-100)\n\r"},
            {"r8 -d 2x14 val_test 2 0", ""},
            {"r8 -d 2x14 val_test 3 0", "Test: 0 Data: 0000 Expected: 0001\n\r"},
            {"r8 -d 2x14 pix_test 2 0", "Red0: 31,7 \n\r"},
            {"r8 -d 2x14 mod_id 1 0", ""},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.line);
            g_console.clear();
            mon_docommand(c.line, 0);
            EXPECT_EQ(g_console.substr(0, strlen(c.output)), c.output);
            if (strcmp(c.line, "r8 -d 2x14 val_test 3 0") != 0) {
                EXPECT_EQ(g_console, c.output);
            }
        }
        // The status word is back at the data register after the tests.
        board_config_set("video_signal", "1");
        EXPECT_EQ(reg_read16(0xF0400022u), 0x10);
    });
}
