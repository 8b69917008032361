// The fixture of the K27 file tests: a fresh board, no protocol security,
// nothing on the display.
#ifndef TESTS_COMM_K27FILETEST_H
#define TESTS_COMM_K27FILETEST_H

#include <gtest/gtest.h>

#include "SystemTestEnv.h"
#include "comm/CR7Enet.h"
#include "display/CDisplay.h"

class K27FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_Enet.m_bAuthentication = 0;
        g_Display.displayMode = 0;
        g_Display.currentName[0] = '\0';
    }
};

#endif
