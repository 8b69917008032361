// Thermal dimming stepped as the schedule task steps it: thresholds, the
// controller's temperature from the board, module relief and dimming, the
// climb back, fan overrides and the event-log entries.
#include <gtest/gtest.h>

#include <string>

#include "SystemTestEnv.h"
#include "board_host.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "system/CLogManager.h"

namespace {

// Runs the global thermal manager against a simulated board. SetUp puts every input at a known
// cool state, a test then raises one temperature or module flag, and Step plays the periodic task.
// Results are read back from the light, the manager's flags, the fan overrides and the event log
// on the card. The manager, peripherals and display are globals shared between tests, so SetUp and
// TearDown both reset them.
class ThermalDimming : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_Log.SetLogLevel(255);
        // Assigning a new manager drops the flags and counters of the previous test and makes the
        // next step a first step again.
        g_ThermalDimmingManager = CThermalDimmingManager();
        CLight& light = g_Peripheral.m_Light;
        light.m_bAutomatic = 1;
        light.m_nAutoLevel = 100;
        light.m_bThermalActive = 0;
        // The tests count steps between these two limits: dimming ends at 6 and the climb back at
        // 100.
        light.m_nMinBrightness = 6;
        light.m_nMaxBrightness = 100;
        g_Peripheral.m_Temperature.m_nTemperature = 22;
        g_Peripheral.m_Temperature.m_bNoReading = 0;
        g_Peripheral.m_Temperature.SetTemperatureOffset(0);
        g_Peripheral.m_ModuleThermalControl = CN4100ModuleThermalControl();
        // The loop variable is a reference, so 30 is written into the driver's own array, not a
        // copy.
        for (int16_t& t : g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_nMLCTemperature)
            t = 30;
        Controller(50);
    }
    void TearDown() override
    {
        board_config_set("board_temperature", "25");
        g_Peripheral.m_Light.m_bThermalActive = 0;
        g_ThermalDimmingManager = CThermalDimmingManager();
    }
    static void Controller(int degrees) { board_config_set("board_temperature", std::to_string(degrees).c_str()); }
    static int Brightness() { return g_Peripheral.m_Light.GetSignBrightness(); }
    // Calls the manager directly, so n steps need no waiting for the schedule task.
    static void Step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            g_ThermalDimmingManager.ProcessDisplayThermals();
    }
    static std::string LogText()
    {
        std::string text;
        CardFile("LOG.XML", &text);
        return text;
    }
    // Counts matches by searching again one character after each hit, so overlapping matches count
    // too.
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

}  // namespace

// The three cases are limits out of range (90/30 becomes 85/40), an upper limit below the lower
// one (60/65 becomes 70/65) and a valid pair that stays as it is.
TEST_F(ThermalDimming, ThresholdsAreValidatedAtTheFirstStep)
{
    struct {
        int upper, lower, wantUpper, wantLower;
    } cases[] = {{90, 30, 85, 40}, {60, 65, 70, 65}, {75, 60, 75, 60}};
    RunInKernel([&] {
        for (auto& c : cases) {
            // Validation belongs to the first step, so each case needs a new manager.
            g_ThermalDimmingManager = CThermalDimmingManager();
            g_ThermalDimmingManager.m_nUpperThreshold = c.upper;
            g_ThermalDimmingManager.m_nLowerThreshold = c.lower;
            Step();
            EXPECT_EQ(g_ThermalDimmingManager.m_nUpperThreshold, c.wantUpper);
            EXPECT_EQ(g_ThermalDimmingManager.m_nLowerThreshold, c.wantLower);
        }
    });
}

TEST_F(ThermalDimming, HotControllerDimsToSixAndRecovers)
{
    RunInKernel([&] {
        InsertCard();
        Controller(71);
        Step();
        EXPECT_EQ(g_ThermalDimmingManager.m_nThermalFlags, 0x100u);
        EXPECT_EQ(Brightness(), 99);
        // Each step takes one point: 100 - 1 - 92 = 7. The next step reaches the minimum of 6, and
        // three more must not go below it.
        Step(92);
        EXPECT_EQ(Brightness(), 7);
        Step();
        EXPECT_EQ(Brightness(), 6);
        Step(3);
        EXPECT_EQ(Brightness(), 6);
        std::string log = LogText();
        EXPECT_EQ(Count(log, "Thermal dimming enabled Controller=71C External=22C"), 1);
        EXPECT_EQ(Count(log, "Thermal dimming minimum reached (6) External=22C"), 1);
        EXPECT_TRUE(XmlWellFormed(log));
        // the held condition is logged again every 1800 steps
        Step(1800);
        // 97 + 1800 = 1897 steps have run since the condition began, enough for one repeat but not
        // for a second.
        EXPECT_EQ(Count(LogText(), "Thermal dimming enabled Controller=71C External=22C"), 2);

        Controller(64);
        Step();
        EXPECT_EQ(g_ThermalDimmingManager.m_nThermalFlags, 0u);
        EXPECT_EQ(Count(LogText(), "Thermal dimming disabled Controller=64C External=22C"), 1);
        EXPECT_EQ(Brightness(), 7);
        // The climb is also one point a step: 7 + 93 = 100. Thermal control stays active at full
        // brightness and is released only by the following step.
        Step(93);
        EXPECT_EQ(Brightness(), 100);
        EXPECT_EQ(g_Peripheral.m_Light.m_bThermalActive, 1);
        Step();
        EXPECT_EQ(g_Peripheral.m_Light.m_bThermalActive, 0);
        EXPECT_EQ(Brightness(), 100);
        EXPECT_TRUE(XmlWellFormed(LogText()));
    });
}

TEST_F(ThermalDimming, ModuleReliefStopsAtTheReliefLevelAndDimmingTakesOver)
{
    RunInKernel([&] {
        InsertCard();
        CN4100ModuleThermalControl& modules = g_Peripheral.m_ModuleThermalControl;
        modules.m_bThermalRelief[0] = 1;
        // Thirty steps would reach 70 if nothing stopped them; relief holds at 80.
        Step(30);
        EXPECT_EQ(Brightness(), 80);
        EXPECT_EQ(Count(LogText(), "Thermal relief enabled Primary mods External=22C"), 1);
        EXPECT_EQ(Count(LogText(), "Thermal relief minimum reached (80) External=22C"), 1);

        // The relief input stays set, yet dimming replaces it: only flag 0x10 remains and relief
        // is logged as disabled.
        modules.m_bThermalDimming[0] = 1;
        Step();
        EXPECT_EQ(g_ThermalDimmingManager.m_nThermalFlags, 0x10u);
        std::string log = LogText();
        EXPECT_EQ(Count(log, "Thermal relief disabled Primary mods External=22C"), 1);
        EXPECT_EQ(Count(log, "Thermal dimming enabled Primary mods External=22C"), 1);
        // From 80, 74 steps reach 6; the 81 taken here also show that it holds.
        Step(80);
        EXPECT_EQ(Brightness(), 6);

        // an MLC above the upper threshold is a condition of its own
        modules.m_bThermalDimming[0] = 0;
        modules.m_bThermalRelief[0] = 0;
        // Index 1 appears in the log as MLC2, since log names count from one.
        g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_nMLCTemperature[1] = 75;
        Step();
        EXPECT_EQ(g_ThermalDimmingManager.m_nThermalFlags, 0x400u);
        EXPECT_EQ(Count(LogText(), "Thermal dimming enabled MLC2=75C External=22C"), 1);
        EXPECT_EQ(Count(LogText(), "Thermal dimming disabled Primary mods External=22C"), 1);
        EXPECT_TRUE(XmlWellFormed(LogText()));
    });
}

// The order of the steps matters: the override starts at 68 and holds down to 63, so 65 reads as
// enabled only because 68 came before it. It ends at 62.
TEST_F(ThermalDimming, FanOverrideFollowsTheLowerThreshold)
{
    struct {
        int controller;
        uint8_t enabled;
    } steps[] = {{66, 0}, {67, 0}, {68, 1}, {65, 1}, {63, 1}, {62, 0}};
    RunInKernel([&] {
        const uint8_t* enable = g_Peripheral.m_ModuleThermalControl.m_nOverrideEnable;
        for (auto& s : steps) {
            Controller(s.controller);
            Step();
            EXPECT_EQ(enable[0] & 0x01, s.enabled) << s.controller;
            if (s.enabled) {
                EXPECT_EQ(g_Peripheral.m_ModuleThermalControl.m_nOverrideState[0] & 0x01, 1);
            }
        }
        // The controller's override is in entry 0, while the MLC at index 2 drives entry 3.
        g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_nMLCTemperature[2] = 70;
        Step();
        EXPECT_EQ(enable[3] & 0x01, 1);
        // Log returns -1 for 0x3, which has two bits set, and for the single bit 0x1000000.
        EXPECT_EQ(g_ThermalDimmingManager.Log(0x3), -1);
        EXPECT_EQ(g_ThermalDimmingManager.Log(0x1000000), -1);
    });
}
