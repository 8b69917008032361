// The time-table schedule and its "Schedule Task": windows and dates, the
// running schedule, the housekeeping table, triggers and actions, the task's
// passes in virtual time and the 02:05 flash check on the monitor's flash.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "SystemTestEnv.h"
#include "can_bus.h"
#include "board_host.h"
#include "display_logic.h"
#include "module_grid.h"
#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "gsoapgenerated/SoapNamespaces.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "system/CLogManager.h"
#include "system/main.h"
#include "tx_api.h"

namespace {

template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

unsigned char g_poolArea[64 * 1024];

// What start-up creates before the time table starts: "byte pool 0" and
// the two managers' mutexes.
void StartupObjects(ULONG poolSize = sizeof g_poolArea)
{
    tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), g_poolArea, poolSize);
    tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
}

// Runs body in the kernel on a fresh board with freshly built managers.
void InKernel(const std::function<void()>& body, ULONG poolSize = sizeof g_poolArea)
{
    FreshBoard();
    Rebuild(g_ScheduleManager);
    Rebuild(g_PlaylistManager);
    g_Display.displayMode = 0;
    g_Log.SetLogLevel(255);
    g_Peripheral.m_Clock.m_bDaylightSavings = 0;
    g_Peripheral.m_Clock.m_nTimeZoneOffset = 0;
    for (CCounter& c : g_Peripheral.m_Counters)
        c = CCounter();
    g_Peripheral.m_nCounterRunMask = 0;
    RunInKernel([&] {
        StartupObjects(poolSize);
        g_Peripheral.m_Clock.m_bDaylightSavings = 0;
        body();
    });
}

CScheduleEntry Entry(uint8_t action, uint8_t trigger, uint8_t owner = 1)
{
    CScheduleEntry e;
    e.m_nAction = action;
    e.m_nTrigger = trigger;
    e.m_nOwner = owner;
    memset(e.m_Parameters, 0, sizeof e.m_Parameters);
    memset(e.m_TriggerData, 0, sizeof e.m_TriggerData);
    e.m_nOptionFlags = e.m_nPosition = e.m_nPriority = e.m_nPlayLimit = e.m_nRotation = 0;
    e.m_nInsertionMode = 1;
    e.m_nExpiry = 0;
    return e;
}

CScheduleEntry Play(const char* name, uint8_t trigger, uint8_t action = SCHEDULE_ACTION_PLAY)
{
    CScheduleEntry e = Entry(action, trigger);
    strncpy(reinterpret_cast<char*>(e.m_Parameters + 4), name, 110);
    return e;
}

// A window from h1:m1 to h2:m2 on every day of 2026.
void Window(CScheduleEntry& e, int h1, int m1, int h2, int m2)
{
    const uint8_t t[17] = {uint8_t(h1), uint8_t(m1), 0, 1, 126, uint8_t(h2), uint8_t(m2), 11, 31, 126,
                           0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF};
    memcpy(e.m_TriggerData, t, sizeof t);
}

CScheduleEntry* Add(const CScheduleEntry& e)
{
    CScheduleEntry copy = e;
    EXPECT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&copy)), 1);
    return reinterpret_cast<CScheduleEntry*>(g_ScheduleManager.GetEntry(g_ScheduleManager.m_Table.GetSize() - 1));
}

struct tm Tm(int year, int month, int day, int hour, int minute, int weekday = 3)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_wday = weekday;
    return t;
}

std::vector<std::string> PlaylistNames()
{
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        CPlaylistEntry* e = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(i));
        if (!e)
            break;
        out.push_back(e->m_szName);
    }
    return out;
}

// The event log where it lives: the flash file system, or the card once
// one is in.
std::string LogText()
{
    std::string flash, card;
    FlashFile("LOG.XML", &flash);
    CardFile("LOG.XML", &card);
    return flash + card;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Poll frames on the board's CAN bus by identifier, taken off the bus.
std::map<uint32_t, int> TakePolls()
{
    std::map<uint32_t, int> out;
    for (const CanFrame& f : board_can_bus().SentFrames())
        ++out[f.identifier];
    board_can_bus().ClearSent();
    return out;
}

// Fan updates so far: each drives one face, face 0 through the module-grid
// status register, faces 1-3 through a module-link header bank swap.
int FanCalls() { return static_cast<int>(board_grid_control_writes() + board_link_bank_swaps()); }

// GMT seconds of a date (the clock runs on GMT here: no zone; the board
// clock's own summer-time rule is left alone by taking winter dates where
// the hour matters).
unsigned long Gmt(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = Tm(year, month, day, hour, minute);
    t.tm_sec = second;
    return static_cast<unsigned long>(timegm(&t));
}

} // namespace

TEST(TimeTable, WindowsAndDates)
{
    struct Case {
        int h1, m1, h2, m2, hour, minute;
        bool inside;
    } windows[] = {
        {22, 0, 6, 0, 23, 0, false}, {22, 0, 6, 0, 3, 0, false},  // across midnight: never
        {0, 0, 23, 59, 0, 0, true},  {0, 0, 23, 59, 23, 59, true}, {8, 30, 8, 30, 8, 30, true},
        {8, 30, 9, 0, 8, 29, false}, {8, 30, 9, 0, 9, 1, false},
    };
    CScheduleEntry e = Entry(SCHEDULE_ACTION_OUTPUT, SCHEDULE_TRIGGER_TIME);
    for (const Case& c : windows) {
        Window(e, c.h1, c.m1, c.h2, c.m2);
        struct tm t = Tm(2026, 5, 5, c.hour, c.minute);
        EXPECT_EQ(g_ScheduleManager.CheckTime(&t, &e), c.inside) << c.h1 << ":" << c.m1 << " " << c.hour;
    }
    // 31 December 2025 to 1 January 2026: exactly those two days.
    const uint8_t range[10] = {0, 0, 11, 31, 125, 0, 0, 0, 1, 126};
    memcpy(e.m_TriggerData, range, sizeof range);
    struct {
        int year, month, day;
        bool inside;
    } dates[] = {{2025, 12, 30, false}, {2025, 12, 31, true}, {2026, 1, 1, true}, {2026, 1, 2, false},
                 {2024, 12, 31, false}, {2026, 12, 31, false}};
    for (auto& d : dates) {
        struct tm t = Tm(d.year, d.month, d.day, 12, 0);
        EXPECT_EQ(g_ScheduleManager.CheckDate(&t, &e), d.inside) << d.year << "-" << d.month << "-" << d.day;
    }
    // Masks: weekday, month and day of month must all have their bit.
    Window(e, 0, 0, 23, 59);
    e.m_TriggerData[10] = 0x3E;  // Monday to Friday
    ScheduleEntryPut32(e.m_TriggerData + 11, 1u << 4);  // the 5th
    e.m_TriggerData[15] = 0;
    e.m_TriggerData[16] = 1u << 4;  // May
    struct tm t = Tm(2026, 5, 5, 12, 0, 2);
    EXPECT_TRUE(g_ScheduleManager.CheckMasks(&t, &e));
    t.tm_wday = 0;
    EXPECT_FALSE(g_ScheduleManager.CheckMasks(&t, &e));
    t = Tm(2026, 6, 5, 12, 0, 5);
    EXPECT_FALSE(g_ScheduleManager.CheckMasks(&t, &e));
    t = Tm(2026, 5, 6, 12, 0, 3);
    EXPECT_FALSE(g_ScheduleManager.CheckMasks(&t, &e));
}

// At start without a card the stored document cannot be read: the run
// gives 0 but is recorded, so that the next start tries again; the stop
// logs the name once and records the time even with nothing running.  With
// a card, the engine's answer decides a client's run: a document it
// refuses changes nothing.
TEST(TimeTable, RunAndStopRecordTheSchedule)
{
    InKernel([] {
        g_Peripheral.m_Clock.SetGMTime(1780000000);
        EXPECT_EQ(g_ScheduleManager.RunSchedule(const_cast<char*>("QUORVANE_SCHEDULE.XML"), true), 0);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "QUORVANE_SCHEDULE.XML");
        EXPECT_EQ(g_ScheduleManager.m_bRunning, 1);
        EXPECT_GE(g_ScheduleManager.m_nScheduleTime, 1780000000u);
        EXPECT_EQ(Count(LogText(), "code=\"4\" ds=\"QUORVANE_SCHEDULE.XML\""), 1);

        EXPECT_EQ(g_ScheduleManager.StopSchedule(), 1);
        EXPECT_EQ(Count(LogText(), "code=\"5\" ds=\"QUORVANE_SCHEDULE.XML\""), 1);
        g_ScheduleManager.m_nScheduleTime = 0;
        EXPECT_EQ(g_ScheduleManager.StopSchedule(), 1);
        EXPECT_GE(g_ScheduleManager.m_nScheduleTime, 1780000000u);
        EXPECT_EQ(Count(LogText(), "code=\"5\""), 1);

        // A stored document the engine takes runs (1); one it refuses does
        // not (0), and the one that ran is still the running schedule.
        InsertCard();
        struct {
            const char* text;
            int result;
        } documents[] = {
            {"<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\"><ns2:TimeSpan>"
             "<ns2:PlayFile fid=\"1\" ufn=\"A.R7M\" dur=\"PT10S\"/></ns2:TimeSpan></ns2:Schedule>",
             1},
            {"<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\"><ns2:TimeSpan>", 0},
        };
        for (auto& d : documents) {
            CardWrite("QUORVANE_SCHEDULE.XML", d.text);
            EXPECT_EQ(g_ScheduleManager.RunSchedule(const_cast<char*>("QUORVANE_SCHEDULE.XML")), d.result);
            EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "QUORVANE_SCHEDULE.XML");
        }
        EXPECT_EQ(g_ScheduleManager.m_bRunning, 1);
        EXPECT_EQ(Count(LogText(), "code=\"4\" ds=\"QUORVANE_SCHEDULE.XML\""), 2);
        EXPECT_EQ(Count(LogText(), "code=\"5\" ds=\"QUORVANE_SCHEDULE.XML\""), 1);
    });
}

TEST(ScheduleTask, InitializeBuildsTheHousekeepingTableAndTheTask)
{
    struct Row {
        uint8_t action, node;
        uint32_t identifier, period;
    };
    const Row always[] = {{5, 1, 0x42101, 10}, {5, 2, 0x42002, 10}, {5, 3, 0x42801, 20}, {5, 4, 0x42901, 10},
                          {13, 0, 0, 2},       {14, 0, 0, 10},      {15, 0, 0, 3},       {19, 0, 0, 40},
                          {20, 0, 0, 600},     {21, 0, 0, 600},     {24, 0, 0, 10}};
    struct Case {
        bool dynDns, sntp;
        std::vector<Row> tail;
    } cases[] = {
        {false, false, {{23, 0, 0, 120}}},
        {true, false, {{16, 0, 0, 28800}, {23, 0, 0, 120}}},
        {true, true, {{16, 0, 0, 28800}, {17, 0, 0, 1}, {23, 0, 0, 120}}},
        {false, true, {{17, 0, 0, 1}, {23, 0, 0, 120}}},
    };
    for (const Case& c : cases) {
        strcpy(g_Enet.m_szDynDnsHost, c.dynDns ? "sign.example.net" : "");
        strcpy(g_Enet.m_szDynDnsUser, "user");
        strcpy(g_Enet.m_szDynDnsPassword, "secret");
        g_Peripheral.m_Clock.m_bSntpEnabled = c.sntp;
        strcpy(g_Peripheral.m_Clock.m_szPrimaryServer, "pool.example.net");
        InKernel([&] {
            ASSERT_EQ(g_ScheduleManager.Initialize(), 1);
            std::vector<Row> want(always, always + sizeof always / sizeof always[0]);
            want.insert(want.end(), c.tail.begin(), c.tail.end());
            ASSERT_EQ(g_ScheduleManager.m_Table.GetSize(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                const CScheduleEntry* e = g_ScheduleManager.m_Table.GetEntry(static_cast<unsigned char>(i));
                EXPECT_EQ(e->m_nAction, want[i].action) << i;
                EXPECT_EQ(e->m_nTrigger, SCHEDULE_TRIGGER_PERIOD);
                EXPECT_EQ(e->m_nOwner, 1);
                EXPECT_EQ(ScheduleEntryGet32(e->m_TriggerData), want[i].period) << i;
                if (e->m_nAction == SCHEDULE_ACTION_POLL) {
                    EXPECT_EQ(e->m_Parameters[0], want[i].node);
                    EXPECT_EQ(ScheduleEntryGet32(e->m_Parameters + 1), want[i].identifier);
                }
            }
            CHAR* name = nullptr;
            UINT priority = 0, threshold = 0;
            ASSERT_EQ(tx_thread_info_get(&g_ScheduleManager.m_Thread, &name, nullptr, nullptr, &priority, &threshold,
                                         nullptr, nullptr, nullptr),
                      TX_SUCCESS);
            EXPECT_STREQ(name, "Schedule Task");
            EXPECT_EQ(priority, 17u);
            EXPECT_EQ(threshold, 17u);
            tx_timer_deactivate(&g_ScheduleManager.m_Timer);
        });
    }
    g_Peripheral.m_Clock.m_bSntpEnabled = 0;
    g_Enet.m_szDynDnsHost[0] = '\0';

    // A byte pool too small for the stack: logged, 0, the entries stay.
    InKernel(
        [] {
            EXPECT_EQ(g_ScheduleManager.Initialize(), 0);
            EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 12);
            EXPECT_EQ(Count(LogText(), "code=\"11\" ds=\"tx_byte_allocate SCHEDULE ERROR\""), 1);
        },
        1024);
}

// The real task over a simulated day: the identification polls at its
// start, every period-10 job first on pass 10 (five seconds after the timer
// starts) and then at its period, the one-off entry gone after pass 120.
TEST(ScheduleTask, PeriodicJobsOverASimulatedDay)
{
    InKernel([] {
        g_Peripheral.m_Clock.SetGMTime(Gmt(2026, 5, 5, 12, 0, 0));
        ASSERT_EQ(g_ScheduleManager.Initialize(), 1);
        tx_thread_sleep(10);
        std::map<uint32_t, int> start = TakePolls();
        EXPECT_EQ(start[0x42002], 1);
        EXPECT_EQ(start[0x42101], 1);
        EXPECT_EQ(start.size(), 2u);

        tx_thread_sleep(490 - 2);  // pass 9 done, pass 10 not yet
        EXPECT_EQ(g_ScheduleManager.m_nPassCount, 9u);
        EXPECT_TRUE(TakePolls().empty());
        EXPECT_EQ(FanCalls(), 0);
        tx_thread_sleep(4);
        EXPECT_EQ(g_ScheduleManager.m_nPassCount, 10u);
        std::map<uint32_t, int> first = TakePolls();
        EXPECT_EQ(first[0x42101], 1);
        EXPECT_EQ(first[0x42002], 1);
        EXPECT_EQ(first[0x42901], 1);
        EXPECT_EQ(first[0x42801], 0);  // period 20
        EXPECT_EQ(FanCalls(), 1);

        // The rest of a day of 172,800 passes; the watchdog the 02:05 check
        // turns on is kicked as the system task would.
        const ULONG day = 172800ul * SCHEDULE_PASS_TICKS;
        const ULONG start_tick = tx_time_get();
        while (tx_time_get() - start_tick < day - 10 * SCHEDULE_PASS_TICKS) {
            mon_watchdog();
            tx_thread_sleep(500);
        }
        mon_enawatchdog(0);
        EXPECT_EQ(g_ScheduleManager.m_nPassCount, 172800u);
        std::map<uint32_t, int> polls = TakePolls();
        EXPECT_EQ(polls[0x42101], 17280 - 1);
        EXPECT_EQ(polls[0x42002], 17280 - 1);
        EXPECT_EQ(polls[0x42901], 17280 - 1);
        EXPECT_EQ(polls[0x42801], 8640);
        EXPECT_EQ(FanCalls(), 17280);
        EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 11);  // entry 23 ended itself
        tx_timer_deactivate(&g_ScheduleManager.m_Timer);
    });
}

TEST(ScheduleTask, TriggersTable)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        struct tm now = Tm(2026, 5, 5, 12, 0);
        // Each case: a level action (counter 1 step) under one trigger; the
        // counter moves on every active pass.
        struct Case {
            const char* what;
            uint8_t trigger;
            uint8_t data[4];
            uint32_t pass, idle, inputs;
            bool counter3Finished;
            bool active;
        } cases[] = {
            {"never", 0, {}, 1, 0, 0, false, false},
            {"unknown", 7, {}, 1, 0, 0, false, false},
            {"always", 5, {}, 1, 0, 0, false, true},
            {"period 10 on pass 20", 3, {0, 0, 0, 10}, 20, 0, 0, false, true},
            {"period 10 on pass 21", 3, {0, 0, 0, 10}, 21, 0, 0, false, false},
            {"period 0", 3, {0, 0, 0, 0}, 20, 0, 0, false, false},
            {"idle 120 after 119", 6, {0, 0, 0, 120}, 1, 119, 0, false, false},
            {"idle 120 after 120", 6, {0, 0, 0, 120}, 1, 120, 0, false, true},
            {"input 3 high, bounds 1-1", 2, {3, 1, 1}, 1, 0, 0x4, false, true},
            {"input 3 low, bounds 1-1", 2, {3, 1, 1}, 1, 0, 0x0, false, false},
            {"input 3 low, bounds 0-0", 2, {3, 0, 0}, 1, 0, 0x0, false, true},
            {"input 32 high", 2, {32, 1, 1}, 1, 0, 0x80000000u, false, true},
            {"input 0", 2, {0, 1, 0}, 1, 0, 0xFFFFFFFFu, false, false},
            {"input 33", 2, {33, 1, 0}, 1, 0, 0xFFFFFFFFu, false, false},
            {"counter 3 reached", 4, {3}, 1, 0, 0, true, true},
            {"counter 3 not reached", 4, {3}, 1, 0, 0, false, false},
            {"counter 0", 4, {0}, 1, 0, 0, true, false},
            {"counter 4", 4, {4}, 1, 0, 0, true, false},
        };
        for (const Case& c : cases) {
            m.m_Table.RemoveAllEntries();
            CScheduleEntry e = Entry(SCHEDULE_ACTION_COUNTER_STEP, c.trigger);
            e.m_Parameters[0] = 1;
            memcpy(e.m_TriggerData, c.data, sizeof c.data);
            CScheduleEntry* stored = Add(e);
            g_Peripheral.m_Counters[0].Set(1, 0, 1000, 0, 0);
            g_Peripheral.m_Counters[0].Start(true);
            g_Peripheral.m_Counters[2].m_bFinished = c.counter3Finished;
            g_Peripheral.m_nCounterRunMask = c.inputs;
            m.m_nPassCount = c.pass;
            m.m_nIdlePasses = static_cast<uint16_t>(c.idle);
            m.CheckScheduleEntry(stored, &now);
            EXPECT_EQ(g_Peripheral.m_Counters[0].m_nValue, c.active ? 1 : 0) << c.what;
        }
    });
}

// The pass count grows before the entries are looked at; idle passes count
// from the last received control frame.
TEST(ScheduleTask, IdleTriggerFollowsReceivedFrames)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        g_Peripheral.m_Clock.SetGMTime(Gmt(2026, 5, 5, 12, 0, 0));
        CScheduleEntry e = Entry(SCHEDULE_ACTION_COUNTER_STEP, SCHEDULE_TRIGGER_IDLE);
        e.m_Parameters[0] = 2;
        ScheduleEntryPut32(e.m_TriggerData, 120);
        Add(e);
        CCounter& c = g_Peripheral.m_Counters[1];
        c.Set(1, 0, 100000, 0, 0);
        c.Start(true);
        for (int i = 0; i < 119; ++i)
            m.CheckSchedule();
        EXPECT_EQ(c.m_nValue, 0);  // 59.5 s without a frame
        m.CheckSchedule();
        EXPECT_EQ(c.m_nValue, 1);  // 60 s
        for (int i = 0; i < 10; ++i)
            m.CheckSchedule();
        EXPECT_EQ(c.m_nValue, 11);  // active until a frame arrives
        m.m_LinkActivity.Note();
        m.CheckSchedule();
        EXPECT_FALSE(m.m_LinkActivity.Noted());
        EXPECT_EQ(m.m_nIdlePasses, 0);
        EXPECT_EQ(c.m_nValue, 11);
        EXPECT_EQ(m.m_nPassCount, 131u);
        // 16-bit idle count wraps.
        m.m_nIdlePasses = 65535;
        m.CheckSchedule();
        EXPECT_EQ(m.m_nIdlePasses, 0);
    });
}

// A play entry on a window adds its file when the window opens and removes
// it when it closes; one on a period adds the file at each period and never
// removes it; a refused insert is tried again on the next active pass.
TEST(ScheduleTask, PlayEntries)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        CScheduleEntry w = Play("WINDOW.R7M", SCHEDULE_TRIGGER_TIME);
        Window(w, 9, 0, 9, 1);
        CScheduleEntry* window = Add(w);
        CScheduleEntry* other = Add(Play("OTHER.R7M", SCHEDULE_TRIGGER_ALWAYS));
        struct tm t = Tm(2026, 5, 5, 8, 59);
        m.CheckScheduleEntry(window, &t);
        m.CheckScheduleEntry(other, &t);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"OTHER.R7M"}));
        t.tm_min = 0;
        t.tm_hour = 9;
        for (int i = 0; i < 3; ++i)
            m.CheckScheduleEntry(window, &t);  // added once
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"OTHER.R7M", "WINDOW.R7M"}));
        const uint32_t id = ScheduleEntryGet32(window->m_Parameters);
        EXPECT_EQ(id, reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(1))->m_nRandomId);
        EXPECT_EQ(reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(1))->m_nOwner, 1);
        t.tm_min = 2;
        m.CheckScheduleEntry(window, &t);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"OTHER.R7M"}));
        EXPECT_EQ(window->m_nState, 0);

        // Period 2: added on every second pass, never removed.
        g_PlaylistManager.RemoveAllEntries();
        m.m_Table.RemoveAllEntries();
        CScheduleEntry p = Play("TICK.R7M", SCHEDULE_TRIGGER_PERIOD);
        ScheduleEntryPut32(p.m_TriggerData, 2);
        CScheduleEntry* period = Add(p);
        for (uint32_t pass = 1; pass <= 6; ++pass) {
            m.m_nPassCount = pass;
            m.CheckScheduleEntry(period, &t);
        }
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>(3, "TICK.R7M"));

        // Action 12 empties the playlist first.
        CScheduleEntry* only = Add(Play("ONLY.R7M", SCHEDULE_TRIGGER_ALWAYS, SCHEDULE_ACTION_BLANK_AND_PLAY));
        m.CheckScheduleEntry(only, &t);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"ONLY.R7M"}));

        // A full playlist refuses: the state stays 0 and the next pass adds.
        g_PlaylistManager.RemoveAllEntries();
        for (int i = 0; i < 250; ++i)
            g_PlaylistManager.InsertEntry(const_cast<char*>("FILL.R7M"), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);
        CScheduleEntry* later = Add(Play("LATER.R7M", SCHEDULE_TRIGGER_ALWAYS));
        m.CheckScheduleEntry(later, &t);
        EXPECT_EQ(later->m_nState, 0);
        g_PlaylistManager.RemoveEntry(const_cast<char*>("FILL.R7M"), 0, false);
        m.CheckScheduleEntry(later, &t);
        EXPECT_EQ(later->m_nState, 1);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"LATER.R7M"}));

        // Blank: the playlist emptied on the rising edge only.
        CScheduleEntry* blank = Add(Entry(SCHEDULE_ACTION_BLANK, SCHEDULE_TRIGGER_ALWAYS));
        m.CheckScheduleEntry(blank, &t);
        EXPECT_TRUE(PlaylistNames().empty());
        g_PlaylistManager.InsertEntry(const_cast<char*>("NEW.R7M"), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);
        m.CheckScheduleEntry(blank, &t);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"NEW.R7M"}));
    });
}

// With no schedule running, owner-0 entries do nothing while the others
// run; stopping the schedule removes them and the files they played.
TEST(ScheduleTask, ScheduleEntriesOnlyWhileAScheduleRuns)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        g_Peripheral.m_Clock.SetGMTime(Gmt(2026, 5, 5, 12, 0, 0));
        Add(Play("OWNED.R7M", SCHEDULE_TRIGGER_ALWAYS));
        CScheduleEntry s = Play("SCHEDULE.R7M", SCHEDULE_TRIGGER_ALWAYS);
        s.m_nOwner = 0;
        Add(s);
        m.CheckSchedule();
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"OWNED.R7M"}));
        m.m_bRunning = 1;
        strcpy(m.m_szRunningName, "OLD.OSC");
        m.CheckSchedule();
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"OWNED.R7M", "SCHEDULE.R7M"}));
        g_PlaylistManager.InsertEntry(const_cast<char*>("K27.R7M"), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);
        m.StopSchedule();
        EXPECT_EQ(m.m_Table.GetSize(), 1);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"K27.R7M"}));
    });
}

// Counters driven by entries until trigger 4 holds; numbers outside 1-3
// touch no counter.
TEST(ScheduleTask, CountersReachTheirTrigger)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        g_Peripheral.m_Clock.SetGMTime(Gmt(2026, 5, 5, 12, 0, 0));
        CScheduleEntry set = Entry(SCHEDULE_ACTION_COUNTER_SET, SCHEDULE_TRIGGER_ALWAYS);
        set.m_Parameters[0] = 2;
        ScheduleEntryPut32(set.m_Parameters + 1, 0);  // start
        ScheduleEntryPut32(set.m_Parameters + 5, 3);  // stop
        ScheduleEntryPut32(set.m_Parameters + 9, 1);  // increment
        set.m_Parameters[13] = 0x10;
        set.m_Parameters[15] = 40;
        Add(set);
        CScheduleEntry start = Entry(SCHEDULE_ACTION_COUNTER_START, SCHEDULE_TRIGGER_ALWAYS);
        start.m_Parameters[0] = 2;
        Add(start);
        CScheduleEntry step = Entry(SCHEDULE_ACTION_COUNTER_STEP, SCHEDULE_TRIGGER_ALWAYS);
        step.m_Parameters[0] = 2;
        Add(step);
        CScheduleEntry done = Play("DONE.R7M", SCHEDULE_TRIGGER_COUNTER);
        done.m_TriggerData[0] = 2;
        Add(done);
        // Out-of-range numbers: nothing happens to any counter.
        for (uint8_t bad : {uint8_t(0), uint8_t(4), uint8_t(255)}) {
            for (uint8_t action : {7, 8, 9, 10}) {
                CScheduleEntry e = Entry(action, SCHEDULE_TRIGGER_ALWAYS);
                e.m_Parameters[0] = bad;
                ScheduleEntryPut32(e.m_Parameters + 9, 5);
                Add(e);
            }
            CScheduleEntry never = Play("NEVER.R7M", SCHEDULE_TRIGGER_COUNTER);
            never.m_TriggerData[0] = bad;
            Add(never);
        }
        CCounter& c = g_Peripheral.m_Counters[1];
        for (int pass = 1; pass <= 3; ++pass) {
            m.CheckSchedule();
            EXPECT_EQ(c.m_nValue, pass);
            EXPECT_EQ(c.m_bFinished, 0);
            EXPECT_TRUE(PlaylistNames().empty());
        }
        m.CheckSchedule();  // at the stop value: reached
        EXPECT_EQ(c.m_bFinished, 1);
        EXPECT_EQ(PlaylistNames(), std::vector<std::string>({"DONE.R7M"}));
        EXPECT_EQ(c.m_nPosition, 40);
        // The set entry fired once: the counter is not set back.
        m.CheckSchedule();
        EXPECT_EQ(c.m_nValue, 3);
        for (int i : {0, 2}) {
            EXPECT_EQ(g_Peripheral.m_Counters[i].m_nValue, 0);
            EXPECT_EQ(g_Peripheral.m_Counters[i].m_bRunning, 0);
            EXPECT_EQ(g_Peripheral.m_Counters[i].m_nStep, 0);
        }
        // The stop entry clears the running flag.
        CScheduleEntry stop = Entry(SCHEDULE_ACTION_COUNTER_STOP, SCHEDULE_TRIGGER_ALWAYS);
        stop.m_Parameters[0] = 2;
        Add(stop);
        m.CheckSchedule();
        EXPECT_EQ(c.m_bRunning, 0);
    });
}

// Entries that end themselves: removed under the pass's own lock; the entry
// that moves into the place is first looked at on the next pass.
TEST(ScheduleTask, OneOffEntryRemovesItself)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        g_Peripheral.m_Clock.SetGMTime(Gmt(2026, 5, 5, 12, 0, 0));
        mon_caninit(1, 6, 200);
        Add(Entry(SCHEDULE_ACTION_ONCE, SCHEDULE_TRIGGER_ALWAYS));
        CScheduleEntry poll = Entry(SCHEDULE_ACTION_POLL, SCHEDULE_TRIGGER_ALWAYS);
        poll.m_Parameters[0] = 1;
        ScheduleEntryPut32(poll.m_Parameters + 1, 0x42101);
        Add(poll);
        board_can_bus().ClearSent();
        ASSERT_EQ(m.CheckSchedule(), 1);
        EXPECT_EQ(m.m_Table.GetSize(), 1);
        EXPECT_TRUE(TakePolls().empty());
        m.CheckSchedule();
        EXPECT_EQ(TakePolls()[0x42101], 1);
        // The lock is free again after the nested take.
        EXPECT_EQ(tx_mutex_get(&m.m_Mutex, TX_NO_WAIT), TX_SUCCESS);
        tx_mutex_put(&m.m_Mutex);
        ULONG count = 9;
        tx_mutex_info_get(&m.m_Mutex, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(count, 0u);
    });
}

// Dimming, standby and the reading log.
TEST(ScheduleTask, DimmingStandbyAndReadings)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        CScheduleEntry d = Entry(SCHEDULE_ACTION_DIM, SCHEDULE_TRIGGER_TIME);
        Window(d, 9, 0, 9, 0);
        d.m_Parameters[0] = 0;
        d.m_Parameters[1] = 40;
        CScheduleEntry* dim = Add(d);
        CScheduleEntry s = Entry(SCHEDULE_ACTION_STANDBY, SCHEDULE_TRIGGER_TIME);
        Window(s, 9, 0, 9, 0);
        CScheduleEntry* standby = Add(s);
        struct tm in = Tm(2026, 5, 5, 9, 0), out = Tm(2026, 5, 5, 9, 1);

        g_Peripheral.m_Light.SetMode(true, 100, false);
        m.CheckScheduleEntry(dim, &in);
        EXPECT_EQ(g_Peripheral.m_Light.GetMode(), 0);
        EXPECT_EQ(g_Peripheral.m_Light.m_nVirtualBrightness, 40);
        g_Peripheral.m_Light.SetMode(true, 100, false);
        m.CheckScheduleEntry(dim, &in);  // level set once per stretch
        EXPECT_EQ(g_Peripheral.m_Light.GetMode(), 1);
        m.CheckScheduleEntry(dim, &out);
        EXPECT_EQ(dim->m_nState, 0);

        // Standby, then back to playback when the stretch ends ...
        m.CheckScheduleEntry(standby, &in);
        EXPECT_EQ(g_Display.displayMode, 1);
        m.CheckScheduleEntry(standby, &out);
        EXPECT_EQ(g_Display.displayMode, 0);
        // ... unless the mode was changed meanwhile.
        m.CheckScheduleEntry(standby, &in);
        g_Display.SetMode(2, 5, 0);
        m.CheckScheduleEntry(standby, &out);
        EXPECT_EQ(g_Display.displayMode, 2);
        EXPECT_EQ(standby->m_nState, 0);

        // Readings on every active pass, as type 10.
        g_Peripheral.m_Temperature.m_nTemperature = 23;
        g_Peripheral.m_Temperature.m_nOffset = -2;
        g_Peripheral.m_Light.m_nLightLevel = 345;
        CScheduleEntry* temp = Add(Entry(SCHEDULE_ACTION_LOG, SCHEDULE_TRIGGER_ALWAYS));
        CScheduleEntry l = Entry(SCHEDULE_ACTION_LOG, SCHEDULE_TRIGGER_ALWAYS);
        ScheduleEntryPut32(l.m_Parameters, 1);
        CScheduleEntry* light = Add(l);
        CScheduleEntry o = Entry(SCHEDULE_ACTION_LOG, SCHEDULE_TRIGGER_ALWAYS);
        ScheduleEntryPut32(o.m_Parameters, 2);
        CScheduleEntry* other = Add(o);
        for (int i = 0; i < 2; ++i) {
            m.CheckScheduleEntry(temp, &in);
            m.CheckScheduleEntry(light, &in);
            m.CheckScheduleEntry(other, &in);
        }
        const std::string log = LogText();
        EXPECT_EQ(Count(log, "code=\"10\" ds=\"TEMP:21\""), 2) << log;
        EXPECT_EQ(Count(log, "code=\"10\" ds=\"LIGHT:345\""), 2);
        EXPECT_EQ(Count(log, "code=\"10\""), 4);
    });
}

// The daily flash check, against the monitor's own flash figures: mode 3
// when less than 2,000,000 bytes are free while more than 500,000 are held
// by deleted files, or when more than 1000 file headers were written.
TEST(ScheduleTask, FlashCheckAtFivePastTwo)
{
    struct Case {
        const char* what;
        long freeBytes, deadBytes;
        int headers;
        int second;
        bool defragment;
    } cases[] = {
        {"short of space", 1500000, 600000, 0, 1, true},
        {"enough space", 2100000, 600000, 0, 1, false},
        {"few deleted bytes", 1500000, 400000, 0, 1, false},
        {"many headers", 2100000, 600000, 1001, 1, true},
        {"after the four seconds", 1500000, 600000, 0, 4, false},
    };
    for (const Case& c : cases) {
        InKernel([&] {
            // Flash as the case wants it: a deleted file, headers, a filler.
            FlashWrite("DEAD.BIN", std::string(static_cast<size_t>(c.deadBytes), 'd'));
            FlashRemove("DEAD.BIN");
            for (int i = 0; i < c.headers; ++i) {
                const std::string name = "H" + std::to_string(i);
                FlashWrite(name.c_str(), "h");
                FlashRemove(name.c_str());
            }
            const long room = mon_tfsctrl(10, 0, 0) - c.freeBytes;
            ASSERT_GT(room, 1000);
            FlashWrite("FILLER.BIN", std::string(static_cast<size_t>(room - 200), 'f'));
            const long freeBytes = mon_tfsctrl(10, 0, 0);
            ASSERT_LE(freeBytes, c.freeBytes + 400) << c.what;
            ASSERT_GE(freeBytes, c.freeBytes - 400) << c.what;
            ASSERT_GT(mon_tfsctrl(3, 0, 0), c.deadBytes - 1) << c.what;

            g_Peripheral.m_Clock.SetGMTime(Gmt(2026, 1, 7, 2, 5, c.second));
            g_Display.displayMode = 0;
            g_ScheduleManager.CheckSchedule();
            EXPECT_EQ(g_Display.displayMode, c.defragment ? 3 : 0) << c.what;
            mon_enawatchdog(0);
        });
    }
}

// The schedule-table writer holds the table for its whole walk: a writer
// started while the schedule task holds it waits, and writes what the
// table holds when it gets it.
TEST(ScheduleTask, TableWriterWaitsForThePass)
{
    InKernel([] {
        CScheduleManager& m = g_ScheduleManager;
        CScheduleEntry e = Entry(SCHEDULE_ACTION_COUNTER_STEP, SCHEDULE_TRIGGER_ALWAYS);
        e.m_Parameters[0] = 1;
        Add(e);
        static int written = -1;
        written = -1;
        ASSERT_EQ(m.Lock(), 1);
        SpawnThread([] { written = g_ScheduleManager.WriteSchedule(const_cast<char*>("TABLE.XML")); }, 20);
        tx_thread_sleep(10);
        EXPECT_EQ(written, -1);
        Add(e);
        m.Unlock();
        tx_thread_sleep(10);
        EXPECT_EQ(written, 1);
        std::string text;
        ASSERT_TRUE(FlashFile("TABLE.XML", &text));
        EXPECT_EQ(Count(text, "<CINC num=\"1\"/>"), 2) << text;
    });
}
