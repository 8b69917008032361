// Shared set-up of the LED output tests: a fresh board with the display and
// link logics, the monitor on a fresh folder, board faults collected, and a
// driver configured on a frame memory of its own.
#ifndef TESTS_COMMON_DISPLAYDRIVER_LEDTESTENV_H
#define TESTS_COMMON_DISPLAYDRIVER_LEDTESTENV_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "board_host.h"
#include "display_logic.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "system/CConfigFile.h"
#include "tests/system/SystemTestEnv.h"

class LedTest : public ::testing::Test {
public:
    static std::vector<std::string> faults;
    static void Collect(const char* message) { faults.push_back(message); }

protected:
    void SetUp() override
    {
        FreshBoard();
        faults.clear();
        old_ = board_set_fault_handler(&LedTest::Collect);
    }
    void TearDown() override
    {
        board_set_fault_handler(old_);
        board_config_set("memory_map_code", "0");
        board_config_set("link_logic", "1");
    }
    // Configures `d` on `memory` (resized for the frame, zeroed).
    static int Configure(CDisplayDriver& d, std::vector<uint8_t>& memory, int rows, int columns, uint8_t depth,
                         uint16_t gamma = 220)
    {
        memory.assign(CDisplayDriver::FrameMemorySize(rows, columns, depth), 0);
        return d.Configure(memory.data(), rows, columns, depth, gamma, 16, 16,
                           g_ConfigFile.m_Config.GetWexoSignConfig(), 0, 0);
    }

private:
    board_fault_handler old_ = nullptr;
};

// Lines printed by a Python script of this folder.
inline std::vector<std::string> PythonLines(const std::string& script, const std::string& args = "")
{
    std::vector<std::string> lines;
    // The system's interpreter: it has the distribution's imaging module.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = python + " " + std::string(R7_LED_TEST_DIR) + "/" + script + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string line;
    int c;
    while ((c = fgetc(pipe)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    pclose(pipe);
    return lines;
}

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The value of a generator's "HEX <hex>" line as file bytes, or "".
inline std::string HexLineBytes(const std::string& line)
{
    if (line.compare(0, 4, "HEX ") != 0)
        return "";
    std::vector<uint8_t> b = FromHex(line.substr(4));
    return std::string(b.begin(), b.end());
}

#endif
