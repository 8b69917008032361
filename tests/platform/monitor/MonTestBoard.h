// Test fixture: a fresh board folder, the board powered on, the monitor up.
#ifndef TESTS_PLATFORM_MONITOR_MONTESTBOARD_H
#define TESTS_PLATFORM_MONITOR_MONTESTBOARD_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board_host.h"
#include "mon_host.h"
#include "monlib.h"
#include "tx_host.h"

class MonTestBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/r7mon.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        folder = tmpl;
        folder += "/board";
        board_description_defaults();
        board_power_on();
        config.factoryClock = 1700000000;   // 2023-11-14 22:13:20
        Boot();
    }

    void TearDown() override
    {
        MonHostShutdown();
        tx_host_shutdown();
        std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
    }

    // (Re)start the monitor on the board folder, as a restart of the board does.
    void Boot()
    {
        ASSERT_TRUE(MonHostInit(folder, config));
        mon = monEntry(MON_ENTRY_ADDRESS);
        ASSERT_NE(nullptr, mon);
    }

    void Restart()
    {
        MonHostShutdown();
        tx_host_shutdown();
        board_restart();
        Boot();
    }

    std::string folder;
    MonHostConfig config;
    const monInterface* mon = nullptr;
};

#endif
