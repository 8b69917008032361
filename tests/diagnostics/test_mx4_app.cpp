// The module-link application on its own: the requests it builds, the order
// it polls in, the face evaluation of module replies and its print-outs.
#include <tuple>

#include "Mx4AppEnv.h"
#include "comm/CMonitorAppLayer.h"
#include "comm/R7MonitorCommands.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CNotifications.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"

namespace {

// (port, device type, address, request code) of a request.
typedef std::tuple<int, int, int, int> Asked;

// The indices follow the request layout: word 1 is the port, word 4 the device type, word 5 the
// address and word 7 the payload length, so word 8 is the first payload word, which holds the
// request code.
Asked AskedOf(const Diagnostic_Packet_Tx& r)
{
    return Asked(int(r.words[1]), int(r.words[4]), int(r.words[5]), int(r.words[8]));
}

// Dequeues until the transmit queue is empty and keeps the order of queueing. Because nothing
// stays behind, a test that drains after each poll call can tie every request to the call that
// built it.
std::vector<Asked> Drain(CCadrune4DiagnosticsAPP& app)
{
    std::vector<Asked> out;
    while (app.m_MAC.m_TxQueue.ElemCount > 0)
        out.push_back(AskedOf(app.m_MAC.m_TxQueue.Dequeue()));
    return out;
}

// The arguments are the link port, the device address and the debug level, in that order; the
// level ends up in word 0 of the request.
typedef int (CCadrune4DiagnosticsAPP::*Request)(uint8_t, uint16_t, uint8_t);

}  // namespace

// Runs each request operation through a member pointer on both ports and compares the queued
// packet word by word. The operations share one header layout and differ in the device type and
// the payload, whose first word is the request code: 1 static, 2 dynamic, 3 various, 4 created.
// The various requests carry four payload words, the others three.
TEST_F(Mx4AppTest, EveryRequestOperationBuildsItsRead)
{
    struct Case {
        Request op;
        int type;
        std::vector<uint32_t> payload;
    } cases[] = {
        {&CCadrune4DiagnosticsAPP::LogicCardStaticRequest, 0, {1, 0, 0}},
        {&CCadrune4DiagnosticsAPP::LogicCardDynamicRequest, 0, {2, 0, 0}},
        {&CCadrune4DiagnosticsAPP::LogicCardVariousRequest, 0, {3, 0, 0, 0}},
        {&CCadrune4DiagnosticsAPP::MLCStaticRequest, 2, {1, 0, 0}},
        {&CCadrune4DiagnosticsAPP::MLCDynamicRequest, 2, {2, 0, 0}},
        {&CCadrune4DiagnosticsAPP::MLCVariousRequest, 2, {3, 0, 0, 0}},
        {&CCadrune4DiagnosticsAPP::OmbrixStaticRequest, 3, {1, 0, 0}},
        {&CCadrune4DiagnosticsAPP::OmbrixDynamicRequest, 3, {2, 0, 0}},
        {&CCadrune4DiagnosticsAPP::OmbrixVariousRequest, 3, {3, 0, 0, 0}},
        {&CCadrune4DiagnosticsAPP::MLC_Module_StaticRequest, 5, {1, 0, 0}},
        {&CCadrune4DiagnosticsAPP::MLC_Module_DynamicRequest, 5, {2, 0, 0}},
        {&CCadrune4DiagnosticsAPP::MLC_Module_Created, 5, {4, 0, 0}},
        {&CCadrune4DiagnosticsAPP::ISAC_StaticRequest, 6, {1, 0, 0}},
        {&CCadrune4DiagnosticsAPP::ISAC_DynamicRequest, 6, {2, 0, 0}},
        {&CCadrune4DiagnosticsAPP::ISAC_Master_Created, 6, {4, 0, 0}},
    };
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        // Port 1 is set up reversed and port 0 is not, so the loop below sees both values of word
        // 3: 0x1BC07 on port 0 and 0x1BC0C on port 1.
        PortSpec reverse;
        reverse.reverse = 1;
        Table(d, PortSpec(), reverse);
        for (const Case& c : cases) {
            for (int port = 0; port < 2; ++port) {
                // Zero means the request was queued. The assertion ends the lambda on a refusal,
                // before the next line would dequeue from an empty queue.
                ASSERT_EQ(0, (app.*(c.op))(static_cast<uint8_t>(port), 7, 3));
                const Diagnostic_Packet_Tx r = app.m_MAC.m_TxQueue.Dequeue();
                EXPECT_EQ(r.words[0], 3u);
                EXPECT_EQ(r.words[1], uint32_t(port));
                EXPECT_EQ(r.words[3], port == 0 ? 0x1BC07u : 0x1BC0Cu);
                EXPECT_EQ(r.words[4], uint32_t(c.type));
                EXPECT_EQ(r.words[5], 7u);
                EXPECT_EQ(r.words[6], 0u);
                // Word 7 counts the payload words that start at word 8. It must match before the
                // loop compares them.
                ASSERT_EQ(r.words[7], c.payload.size());
                for (size_t i = 0; i < c.payload.size(); ++i)
                    EXPECT_EQ(r.words[8 + i], c.payload[i]) << c.type << " word " << i;
            }
        }
        // The boot-loader's status request carries the application's level.
        app.m_nDebugLevel = 5;
        // This operation takes the device type first, then the port and the address: (3, 1, 9)
        // becomes port 1, type 3, address 9.
        ASSERT_EQ(0, app.Tx_NodeBootloadStatusRequest(3, 1, 9));
        EXPECT_EQ(AskedOf(app.m_MAC.m_TxQueue.Dequeue()), Asked(1, 3, 9, 1));
        // A full queue refuses; so does a controller without link logic.
        for (int i = 0; i < 29; ++i)
            app.MLCStaticRequest(0, 0, 0);
        // The queue was empty before the loop, so it holds 29 requests and the thirtieth is
        // refused with 2.
        EXPECT_EQ(2, app.MLCStaticRequest(0, 0, 0));
        // Emptied first, so that the refusal below can only come from the absent link logic, which
        // returns 1 instead of 2, and the zero count shows that nothing was queued.
        app.m_MAC.ClearQueues();
        board_config_set("link_logic", "0");
        EXPECT_EQ(1, app.MLCStaticRequest(0, 0, 0));
        EXPECT_EQ(app.m_MAC.m_TxQueue.ElemCount, 0);
    });
}

// Polls port 0 to the end of its cycle and compares the full order of requests, then does the same
// for port 1 and for a full queue. Poll_Devices queues at most one request a call and returns
// nonzero once the port's cycle is finished. Port 0 gives 381 requests: 6 for the logic card and
// MLCs, 360 for 120 modules, 12 in two repeated MLC passes and 3 for the ISAC.
TEST_F(Mx4AppTest, PollingAsksEachDeviceInTurnWithTheMlcsAgainEveryFiftyModules)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        PortSpec p0, p1;
        p0.logicCards = 0;  // one
        p0.mlcs = 1;        // two
        p0.modules = 119;   // 120
        p0.isacs = 0;       // one
        p1.mlcs = 0;        // one
        Table(d, p0, p1);

        std::vector<Asked> asked;
        int calls = 0;
        while (!app.Poll_Devices(0)) {
            ++calls;
            std::vector<Asked> now = Drain(app);
            ASSERT_EQ(now.size(), 1u) << "one request a call";
            asked.push_back(now[0]);
            // m_LastQueued keeps a copy of the request just built, which stays readable after the
            // queue has been drained.
            EXPECT_EQ(AskedOf(app.m_LastQueued), now[0]);
            // Ends the test if the cycle never reports its end; the 381 expected calls stay well
            // below the limit.
            ASSERT_LT(calls, 1000);
        }
        // The repeated pass covers the MLCs of both ports, although only port 0 is being polled:
        // two on port 0 and one on port 1, each asked for static and then dynamic data.
        const std::vector<Asked> pass = {Asked(0, 2, 0, 1), Asked(0, 2, 0, 2), Asked(0, 2, 1, 1),
                                         Asked(0, 2, 1, 2), Asked(1, 2, 0, 1), Asked(1, 2, 0, 2)};
        std::vector<Asked> expected = {Asked(0, 0, 0, 1), Asked(0, 0, 0, 2), Asked(0, 2, 0, 1),
                                       Asked(0, 2, 0, 2), Asked(0, 2, 1, 1), Asked(0, 2, 1, 2)};
        // The pass goes in ahead of the requests of modules 50 and 100. Module 0 gets none, as
        // port 0's own MLCs have just been asked.
        for (int m = 0; m < 120; ++m) {
            if (m == 50 || m == 100)
                expected.insert(expected.end(), pass.begin(), pass.end());
            for (int code : {1, 2, 4})
                expected.push_back(Asked(0, 5, m, code));
        }
        for (int code : {1, 2, 4})
            expected.push_back(Asked(0, 6, 0, code));
        EXPECT_EQ(asked, expected);

        // Port 1 asks its one MLC; a disabled slot finishes at once.
        std::vector<Asked> port1;
        // The at(0) throws if a call reports more to do but queued nothing, so an idle call cannot
        // pass unnoticed.
        while (!app.Poll_Devices(1))
            port1.push_back(Drain(app).at(0));
        EXPECT_EQ(port1, (std::vector<Asked>{Asked(1, 2, 0, 1), Asked(1, 2, 0, 2)}));
        EXPECT_EQ(1, app.Poll_Devices(2));
        EXPECT_TRUE(Drain(app).empty());

        // A refused request is built again at the next call; nothing moves on.
        for (int i = 0; i < 29; ++i)
            app.MLCStaticRequest(1, 5, 0);
        // Port 0 finished its cycle above, so it starts again at the logic card. Both calls return
        // 0, meaning not finished, and the request they build is still the first one. The queue
        // was filled with requests for port 1, address 5, which cannot be mistaken for it.
        EXPECT_EQ(0, app.Poll_Devices(0));
        EXPECT_EQ(0, app.Poll_Devices(0));
        EXPECT_EQ(AskedOf(app.m_LastQueued), Asked(0, 0, 0, 1));
        app.m_MAC.ClearQueues();
        EXPECT_EQ(0, app.Poll_Devices(0));
        EXPECT_EQ(Drain(app), (std::vector<Asked>{Asked(0, 0, 0, 1)}));
    });
}

// Feeds module replies straight into ProcessN4100Diagnostics, without the link, and follows one
// face through fan switching, relief and dimming. Health words collect in m_WorkingHealth and are
// moved to the table behind GetHealthFlags when the face's sweep is complete. The thermal arrays
// are indexed by face plus one, the hysteresis counters by face.
TEST_F(Mx4AppTest, ModuleRepliesBuildHealthWordsAndEachFaceDrivesItsFansAndDimming)
{
    // Eight modules a face; R = 2 and D = 3; modules of id 0x60 (relief at
    // level 1, dimming at level 3).
    g_Display.displayHeight = 32;
    // 64 / 16 columns by 32 / 16 rows of modules make the eight modules of a face.
    g_Display.displayWidth = 64;
    g_Display.moduleHeight = 16;
    g_Display.moduleWidth = 16;
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        d.m_Diagnostic_N4100.m_nReliefNeeded = 2;
        d.m_Diagnostic_N4100.m_nDimmingNeeded = 3;
        CN4100ModuleThermalControl& thermal = g_Peripheral.m_ModuleThermalControl;
        // The thermal control is a global shared with other tests, so it is reset before its flags
        // are checked.
        thermal = CN4100ModuleThermalControl();
        // One sweep of face `face` (link port 0 addresses from face * 8),
        // with the levels of its modules (an inverted level from 16 on).
        auto sweep = [&](int face, const std::vector<int>& levels) {
            for (int m = 0; m < 8; ++m) {
                // Modules beyond the end of the list report level 0, so each sweep still sends all
                // eight replies.
                const int level = m < int(levels.size()) ? levels[m] : 0;
                // Bits 18 to 21 carry the level and bit 22 marks it as inverted. Level 3 gives
                // 0x000C0000; the inverted form, passed as 19, stores 15 - 3 = 12 and gives
                // 0x00700000.
                uint32_t health = level < 16 ? uint32_t(level) << 18 : (uint32_t(15 - (level - 16)) << 18) | 1u << 22;
                // The fifth payload word is the module id, and the last two are the upper and
                // lower halves of the health word.
                app.m_CurrentReply = Reply(0, 5, face * 8 + m,
                                           {4, 0, 0, 0x10, 0x60, 0, 0, uint16_t(health >> 16), uint16_t(health)});
                app.ProcessN4100Diagnostics();
            }
        };
        // Two modules at level 3 (one of them inverted): fans wanted, and
        // the dimming count 2 reaches R but not D: relief.
        for (int i = 0; i < 21; ++i) {
            sweep(0, {3, 16 + 3});
            EXPECT_EQ(thermal.m_bAutoFans[1], 0) << i;
        }
        // The counter rises by one for each sweep that wants fans. Only a sweep that finds it at
        // 21 already switches them on, so the twenty-second does so and leaves the counter where
        // it is.
        EXPECT_EQ(app.m_nFanHysteresis[0], 21);
        EXPECT_EQ(thermal.m_bThermalRelief[1], 1);
        EXPECT_EQ(thermal.m_bThermalDimming[1], 0);
        sweep(0, {3, 16 + 3});
        EXPECT_EQ(thermal.m_bAutoFans[1], 1);
        EXPECT_EQ(app.m_nFanHysteresis[0], 21);
        EXPECT_EQ(app.GetHealthFlags(0, 0), 3u << 18);
        // Once the sweep is complete the working word is cleared, so the next sweep starts without
        // old health bits.
        EXPECT_EQ(app.m_WorkingHealth[0][0], 0u);

        // Three at level 3 set dimming and leave relief as it was.
        sweep(0, {3, 3, 3});
        EXPECT_EQ(thermal.m_bThermalDimming[1], 1);
        EXPECT_EQ(thermal.m_bThermalRelief[1], 1);
        // One module only: below R, dimming and relief clear; the fans stay
        // until the counter has come down below 0.
        for (int i = 0; i < 22; ++i) {
            sweep(0, {3});
            EXPECT_EQ(thermal.m_bAutoFans[1], 1) << i;
        }
        // One module at level 3 is not enough to want fans, so each sweep takes one off: 21 - 22 =
        // -1. The next sweep finds the counter below 0, switches the fans off and does not count
        // further down.
        EXPECT_EQ(app.m_nFanHysteresis[0], -1);
        EXPECT_EQ(thermal.m_bThermalDimming[1] | thermal.m_bThermalRelief[1], 0);
        sweep(0, {3});
        EXPECT_EQ(thermal.m_bAutoFans[1], 0);
        EXPECT_EQ(app.m_nFanHysteresis[0], -1);

        // Face 1 (addresses 8-15) is thermal face 2.  A time-out marks the
        // module at (port, address); silent modules and unknown ids do not
        // count; an answer without a module id changes nothing.
        app.m_CurrentReply = Timeout(1, 5, 0, 4);
        app.ProcessN4100Diagnostics();
        EXPECT_EQ(app.m_WorkingHealth[1][0], 1u);
        for (int m = 1; m < 8; ++m) {
            // Module 1 reports level 3 under an id the evaluation does not know. In the upper half
            // 3 << 2 is the same as 3 << 18 in the whole word, so its health is still stored, as
            // the GetHealthFlags check below shows.
            const uint16_t id = m == 1 ? 0x7F : 0x60;
            app.m_CurrentReply = Reply(0, 5, 8 + m, {4, 0, 0, 0x10, id, 0, 0, uint16_t(m == 1 ? 3 << 2 : 0), 0});
            app.ProcessN4100Diagnostics();
        }
        // No module that counts wants fans, so the face's first sweep takes its counter from 0 to
        // -1.
        EXPECT_EQ(app.m_nFanHysteresis[1], -1);
        EXPECT_EQ(app.GetHealthFlags(1, 0), 1u);
        EXPECT_EQ(app.GetHealthFlags(1, 1), 3u << 18);
        // The id 0xFFFF stands for no module id. The health bits are nearly all set, so storing
        // them by mistake would show in the working word.
        app.m_CurrentReply = Reply(0, 5, 15, {4, 0, 0, 0x10, 0xFFFF, 0, 0, 0x7FFF, 0xFFFF});
        app.ProcessN4100Diagnostics();
        EXPECT_EQ(app.m_nFanHysteresis[1], -1);
        EXPECT_EQ(app.m_WorkingHealth[1][7], 0u);
        // Outside the tables.
        app.m_CurrentReply = Reply(0, 5, 0x401, {4, 0, 0, 0x10, 0x60, 0, 0, 0, 1});
        app.ProcessN4100Diagnostics();
        EXPECT_EQ(app.GetHealthFlags(4, 0), 0u);
    });
}

// Follows an MLC temperature from the dynamic reply through the application's table to the fan
// overrides.
TEST_F(Mx4AppTest, MlcTemperaturesReachTheFanCheck)
{
    RunInKernel([&] {
        // CheckFans is given no application to work on, so the replies go to the one inside the
        // global display rather than to a local driver.
        CCadrune4DiagnosticsAPP& app = g_Display.m_DisplayDriver.m_DiagnosticsAPP;
        g_Peripheral.m_ModuleThermalControl = CN4100ModuleThermalControl();
        g_ThermalDimmingManager = CThermalDimmingManager();
        // Every entry starts at a cool 20, so that only the entry written by the reply can trigger
        // the fan check.
        for (int16_t& t : app.m_nMLCTemperature)
            t = 20;
        app.m_nDebugLevel = 1;
        // The last payload word is the temperature: 90 is 0x5a, as in the print-out that debug
        // level 1 produces.
        app.m_CurrentReply = Reply(0, 2, 1, {2, 0, 0, 0x30, 0, 0, 90});
        app.ProcessN4100Diagnostics();
        app.m_CurrentReply = Reply(0, 2, 7, {2, 0, 0, 0x30, 0, 0, 90});  // no entry
        app.ProcessN4100Diagnostics();
        EXPECT_EQ(app.m_nMLCTemperature[1], 90);
        EXPECT_NE(g_Console.find("Internal Temp:0x0000005a\r\n"), std::string::npos);
        g_ThermalDimmingManager.CheckFans();
        // Only the hot MLC at address 1 may switch an override on; the reply from address 7 has no
        // table entry and must leave the others alone.
        EXPECT_EQ(g_Peripheral.m_ModuleThermalControl.m_nOverrideEnable[2] & 0x01, 1);
        EXPECT_EQ(g_Peripheral.m_ModuleThermalControl.m_nOverrideEnable[3] & 0x01, 0);
        // The application is global, so the level and temperatures are put back for the tests that
        // follow.
        app.m_nDebugLevel = 0;
        for (int16_t& t : app.m_nMLCTemperature)
            t = 0;
    });
}

TEST_F(Mx4AppTest, PollingStateChangesAreRefusedWhileConfiguringOrCheckingBootloads)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Table(d, PortSpec(), PortSpec());
        // State 1 is configuring and state 2 is checking boot-loads. A refused change returns 1
        // and must leave both the state and the request already queued untouched.
        for (uint8_t busy : {1, 2}) {
            app.m_nPollingState = busy;
            app.MLCStaticRequest(0, 0, 0);
            EXPECT_EQ(1, app.Set_Polling_State(3));
            EXPECT_EQ(app.m_nPollingState, busy);
            EXPECT_EQ(app.m_MAC.m_TxQueue.ElemCount, 1);
            app.m_MAC.ClearQueues();
        }
        // Written directly, because Set_Polling_State would refuse to leave state 2.
        app.m_nPollingState = 3;
        EXPECT_EQ(0, app.Set_Polling_State(4));
        EXPECT_EQ(app.m_nPollingState, 4);
        EXPECT_EQ(app.m_nPreviousPollingState, 3);
        // ISAC work takes operations 2, 4 and 6 only.
        app.PerformIsacTask(3, 0xFFFF);
        EXPECT_EQ(app.m_nPollingState, 4);
        // An accepted operation moves the application to state 5 and stores the operation and its
        // target for the work to come; the refused 3 above left state 4 in place.
        app.PerformIsacTask(ISAC_FAN_CONTROL_MODE, 2);
        EXPECT_EQ(app.m_nPollingState, 5);
        EXPECT_EQ(app.m_nIsacOperation, 4u);
        EXPECT_EQ(app.m_nIsacTarget, 2);
    });
}

// Sets up every value the status screen shows, then compares the whole text, so order, padding and
// line ends all count.
TEST_F(Mx4AppTest, StatusPrintOut)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Table(d, PortSpec(), PortSpec());
        d.m_nConfiguredLinkSpeed = 120;
        app.m_nMLCConfigStatus = 1;
        app.m_nRepliesPerSecond = 42;
        app.m_nLastCycleSeconds = 9;
        app.MLCDynamicRequest(1, 3, 0);
        // The print-out takes its last queued line from m_LastQueued, which is set by hand here
        // because the request did not come from polling.
        app.m_LastQueued = app.m_MAC.m_TxQueue.Elements[0];
        app.m_MAC.m_Counters[1].goodReads = 0x12;
        app.m_MAC.m_Counters[1].lastGoodRead = 0xAB;
        app.m_MAC.m_Counters[0].softErrors = 3;
        g_DiagDB.m_ConfigStatusMask[0] = 0x40;
        // Lets the tick count grow to at least 0x21, so the time since reset is not printed as
        // zero.
        tx_thread_sleep(0x21);
        g_Console.clear();
        // Read directly before the print-out, since the expected text holds this exact tick count.
        const ULONG now = tx_time_get();
        app.Display_Status();
        g_DiagDB.m_ConfigStatusMask[0] = 0;
        char ticks[16];
        snprintf(ticks, sizeof ticks, "%08x", unsigned(now));
        const std::string expected =
            "\rTT Status: Success\n\r"
            "\rMLC Config Status: MLC Config Error\n\r"
            "Cfg Stat Details; Port1:0x00000040 - Port2:0x00000000\n\r"
            "\rDiagnostic State: Normal State\n\r"
            "\rDiagnostics Speed: 120 Hz\n\r"
            "\rActual Diagnostics Speed: 42 Hz\n\r"
            "\rSeconds to Complete Last Full Cycle: 9\n\r"
            "\rQueue Status - Tx 1  Rx 0\n\r"
            "\rLast Queued ID: 2 Port: 1 Address: 3\n\r"
            "\rTime Since Reset: " + std::string(ticks) + "\n\r"
            "\r     |    Good Reads     |     Timeouts      |     Hard Errors   |    Soft Errors\n\r"
            "\rPort | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP    \n\r"
            "0    | 00000000 00000000 | 00000000 00000000 | 00000000 00000000 | 00000003 00000000\n\r"
            "1    | 00000012 000000ab | 00000000 00000000 | 00000000 00000000 | 00000000 00000000\n\r";
        EXPECT_EQ(g_Console, expected);
        EXPECT_GE(now, 0x21u);
    });
}

// Types the mx4 console commands and checks what reaches the global application: the request, its
// debug level, the wait flag and the polling state.
TEST_F(Mx4AppTest, ConsoleRowsReachTheApplication)
{
    RunInKernel([&] {
        mon_addcommand(R7MonitorCommands);
        CDisplayDriver& d = g_Display.m_DisplayDriver;
        CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
        Table(d, PortSpec(), PortSpec());
        // State 4 is where Stop_Polling leads. With polling stopped, the queue holds only what the
        // commands put there.
        app.m_nPollingState = 4;
        app.m_MAC.ClearQueues();
        struct Row {
            const char* line;
            Asked asked;
            uint32_t level;
            // Expected value of bProcessingCommand afterwards: the rows with level 2 or 3 wait for
            // the reply, those with level 0 or 1 do not. The last row leaves the level out, which
            // gives 0.
            uint8_t waits;
        } rows[] = {
            {"r8 -d mx4 MLCstatic 1 2 3", Asked(1, 2, 2, 1), 3, 1},
            {"r8 -d mx4 logicvarious 0 4 2", Asked(0, 0, 4, 3), 2, 1},
            {"r8 -d mx4 MLCmodcreated 0 300 1", Asked(0, 5, 300, 4), 1, 0},
            {"r8 -d mx4 ombrixdynamic 1 0", Asked(1, 3, 0, 2), 0, 0},
        };
        for (const Row& r : rows) {
            // Cleared for each row, as the flag is global and would otherwise keep the 1 of an
            // earlier row.
            bProcessingCommand = 0;
            mon_docommand(const_cast<char*>(r.line), 0);
            EXPECT_EQ(bProcessingCommand, r.waits) << r.line;
            ASSERT_EQ(app.m_MAC.m_TxQueue.ElemCount, 1) << r.line;
            const Diagnostic_Packet_Tx tx = app.m_MAC.m_TxQueue.Dequeue();
            EXPECT_EQ(AskedOf(tx), r.asked) << r.line;
            EXPECT_EQ(tx.words[0], r.level) << r.line;
        }
        EXPECT_EQ(g_Console.find("refused"), std::string::npos);
        // A refused request leaves nothing to wait for, and the console
        // says why it was refused: while polling the queue stays full.
        for (int i = 0; i < 29; ++i)
            app.MLCStaticRequest(0, 0, 0);
        g_Console.clear();
        // Level 2 would normally set the wait flag, so the zero below comes from the refusal.
        mon_docommand(const_cast<char*>("r8 -d mx4 MLCdynamic 0 0 2"), 0);
        EXPECT_EQ(bProcessingCommand, 0);
        EXPECT_EQ(g_Console, "\tRequest refused: request queue full\n\r");
        // In state 3, polling, the same refusal carries a longer message that names the command to
        // free the queue.
        app.m_nPollingState = 3;
        g_Console.clear();
        mon_docommand(const_cast<char*>("r8 -d mx4 logicstatic 0 0 0"), 0);
        EXPECT_EQ(g_Console, "\tRequest refused: request queue full while polling (r8 -d mx4 Stop_Polling frees it)\n\r");
        app.m_nPollingState = 4;
        app.m_MAC.ClearQueues();

        // Two different levels in a row show that the second command saves the first level, 4, as
        // the previous one.
        mon_docommand(const_cast<char*>("r8 -d mx4 Set_Debug 4"), 0);
        mon_docommand(const_cast<char*>("r8 -d mx4 Set_Debug 1"), 0);
        EXPECT_EQ(app.m_nDebugLevel, 1);
        EXPECT_EQ(app.m_nPreviousDebugLevel, 4);
        app.m_nDebugLevel = 0;
        mon_docommand(const_cast<char*>("r8 -d mx4 Poll_Nodes"), 0);
        EXPECT_EQ(app.m_nPollingState, 3);
        mon_docommand(const_cast<char*>("r8 -d mx4 Stop_Polling"), 0);
        EXPECT_EQ(app.m_nPollingState, 4);
        EXPECT_EQ(app.m_nPreviousPollingState, 3);
        mon_docommand(const_cast<char*>("r8 -d mx4 confignodes"), 0);
        EXPECT_EQ(app.m_nPollingState, 1);
        g_Console.clear();
        mon_docommand(const_cast<char*>("r8 -d mx4 GS"), 0);
        EXPECT_NE(g_Console.find("\rDiagnostic State: MLC Config State\n\r"), std::string::npos);
        // Set directly, since state 1 refuses a change through Set_Polling_State, and the global
        // application should not stay in configuration.
        app.m_nPollingState = 3;
    });
}
