// The picks the schedule feed gives the playlist when the operator or the
// start-up touches the running schedule, in virtual time: a card with
// "QUORVANE_SCHEDULE.XML" (one list of three files), its files in
// "\ORVANTIS" and "SYSTEM.XML" naming it, run by the start-up's reading of
// "SYSTEM.XML".  A stand-in for the display takes entries from the playlist
// manager's GetNext, which asks the feed for more as the display's loading
// does, and holds each for its duration.  A cut document sent over K27 and
// run is refused while the running schedule goes on in order; the content
// client of the factory configuration, its service unreachable or serving a
// cut document, leaves the running schedule alone.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "K27AppTestSupport.h"
#include "SystemTestEnv.h"
#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "system/CConfigFile.h"
#include "system/CDefaultConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemFile.h"
#include "system/main.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/ContentPlayerEnv.h"
#include "tests/services/SignedService.h"
#include "tx_api.h"

namespace {

CQuorvaneScheduleManager& Q() { return g_QuorvaneScheduleManager; }

template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

const ULONG kTicks = 100;  // per second

// Three files in a list, ten seconds each, all the time.
const char kList[] =
    "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"1\">"
    "<ns2:TimeSpan aid=\"always\">"
    "<ns2:PlayFile fid=\"11\" ufn=\"A11.PNG\" dur=\"PT10S\"/>"
    "<ns2:PlayFile fid=\"12\" ufn=\"B12.PNG\" dur=\"PT10S\"/>"
    "<ns2:PlayFile fid=\"13\" ufn=\"C13.PNG\" dur=\"PT10S\"/>"
    "</ns2:TimeSpan></ns2:Schedule>";

// An older schedule, as "QUORVANE_SCHEDULE_1.XML" keeps it: one file.
const char kOlder[] =
    "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"9\">"
    "<ns2:TimeSpan aid=\"always\">"
    "<ns2:PlayFile fid=\"14\" ufn=\"D14.PNG\" dur=\"PT10S\"/>"
    "</ns2:TimeSpan></ns2:Schedule>";

// The card as the service or the operator leaves it (the stored document,
// "nullptr" for none, and the copy kept before it, if any); the locks the
// start-up makes; then the start-up's reading of "SYSTEM.XML" runs the
// stored schedule.
void StartWithStoredSchedule(const char* stored = kList, const char* kept = nullptr)
{
    InsertCard();
    tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
    fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
    for (const char* name : {"A11.PNG", "B12.PNG", "C13.PNG", "D14.PNG"})
        CardWrite((std::string("\\ORVANTIS\\") + name).c_str(), std::string("content of ") + name);
    if (stored)
        CardWrite(CQuorvaneScheduleManager::kScheduleFile, stored);
    if (kept)
        CardWrite(CQuorvaneScheduleManager::kStoredSchedules[1], kept);
    CardWrite("SYSTEM.XML", "<SYS>\r\n<SCH name=\"QUORVANE_SCHEDULE.XML\" tstamp=\"0\"/>\r\n</SYS>");
    ASSERT_EQ(1, g_SystemFile.FromFile(nullptr));
    ASSERT_EQ(1, Q().m_bScheduleLoaded);
}

// The "Schedule Task" with its byte pool, as the start-up makes it: it runs
// a running schedule received anew over K27 again.
void StartScheduleTask()
{
    static unsigned char pool[64 * 1024];
    memset(&g_BytePool, 0, sizeof g_BytePool);
    ASSERT_EQ(TX_SUCCESS, tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), pool, sizeof pool));
    ASSERT_EQ(1, g_ScheduleManager.Initialize());
}

// What the stand-in took, as "NAME/ID".
std::vector<std::string> g_picks;

// Takes entries for `seconds` as the display does: each held for its
// duration (a second's wait while there is none).
void Play(unsigned seconds)
{
    const ULONG until = tx_time_get() + seconds * kTicks;
    while (tx_time_get() < until) {
        char name[112] = {0};
        unsigned long id = 0, duration = 0;
        unsigned char type = 0;
        if (!g_PlaylistManager.GetNext(name, &id, &duration, &type)) {
            tx_thread_sleep(kTicks);
            continue;
        }
        g_picks.push_back(std::string(name) + "/" + std::to_string(id));
        tx_thread_sleep(duration ? duration : 1);
    }
}

// The factory configuration, with the content client on; its task starts
// (inside the kernel).
void StartFactoryContentClient()
{
    CDefaultConfigFile factory;
    factory.ToFile(nullptr, 0);
    ASSERT_EQ(1, g_ConfigFile.FromFile(nullptr));
    ASSERT_EQ(1, g_WebClientManager.m_bSchedClientEnabled);
    ASSERT_EQ(1, Player().m_nStartupParseMode);
    g_WebClientManager.Init_Orvantis_Services();
    g_WebClientManager.SetGuid("{0A1B2C3D-0000-1111-2222-333344445555}");
    g_WebClientManager.Start_Orvantis_Services();
}

void StopContentClient()
{
    COrvnWsClient& c = g_WebClientManager.m_OrvnWsClient;
    tx_thread_terminate(&c.m_Thread);
    tx_timer_deactivate(&c.m_Timer);
    tx_thread_terminate(&c.m_PlayerAppLayer.m_ManagerThread);
}

const std::vector<std::string> kInOrder = {"A11.PNG/11", "B12.PNG/12", "C13.PNG/13",
                                           "A11.PNG/11", "B12.PNG/12", "C13.PNG/13"};

class ScheduleFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetContentPlayer();  // the content client on, as the factory has it
        Rebuild(g_PlaylistManager);
        Rebuild(g_ScheduleManager);
        g_picks.clear();
        g_Display.displayMode = 0;
        g_Display.calibrationState = 0;
        g_Display.currentName[0] = '\0';
        g_Display.messageDuration = 0;
        g_Display.messageTicks = 0;
        g_Peripheral.m_Clock.m_bDaylightSavings = 0;
    }
    void TearDown() override
    {
        delete CommonSchedule::Schedule::instance;
        g_WebClientManager.m_bSchedClientEnabled = 0;
    }
};

TEST_F(ScheduleFeed, ACutDocumentSentAndRunOverK27IsRefusedAndTheRunningScheduleGoesOn)
{
    RunInKernel([&] {
        StartWithStoredSchedule();
        StartScheduleTask();
        Play(20);
        // The operator sends a cut copy of the running schedule (its
        // arrival runs it again) and runs it.
        K27Host host;
        const std::string text = kList;
        EXPECT_EQ(0, host.SendFile("QUORVANE_SCHEDULE.XML", text.substr(0, text.size() - 30), 256));
        EXPECT_EQ((Bytes{0x80, 12, 1, 0, 0, 0, 0, 0}), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        Play(40);
        EXPECT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_STREQ("4.5.50.0", Q().GetSchedulerVersion());
        // "SYSTEM.XML" still names it; both refusals are logged.
        std::string system;
        EXPECT_TRUE(CardFile("SYSTEM.XML", &system));
        EXPECT_NE(std::string::npos, system.find("<SCH name=\"QUORVANE_SCHEDULE.XML\"")) << system;
        int refusals = 0;
        const CZ9PlayerErrorLog& log = Player().m_ErrorLog;
        for (int i = 0; const ErrorStruct* e = log.QueuedEntry(i); ++i)
            refusals += strcmp(e->message, "Call to UpdateSchedule Failed!") == 0;
        EXPECT_EQ(2, refusals);
    });
    EXPECT_EQ(kInOrder, g_picks);
}

// The copy kept before the stored document stands in for it at start only.
// A cut document sent over K27 beside a whole older copy: its arrival and
// the run schedule command are refused (status 1), and the schedule that
// played goes on in order, not the older copy.
TEST_F(ScheduleFeed, AKeptCopyNeverTakesTheRunningSchedulesPlaceOverK27)
{
    Bytes reply;
    RunInKernel([&] {
        StartWithStoredSchedule(kList, kOlder);
        StartScheduleTask();
        Play(20);
        K27Host host;
        const std::string text = kList;
        EXPECT_EQ(0, host.SendFile("QUORVANE_SCHEDULE.XML", text.substr(0, text.size() / 2), 256));
        reply = host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML"));
        Play(40);
        EXPECT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_STREQ("QUORVANE_SCHEDULE.XML", g_ScheduleManager.GetRunningSchedule());
    });
    EXPECT_EQ((Bytes{0x80, 12, 1, 0, 0, 0, 0, 0}), reply);
    EXPECT_EQ(kInOrder, g_picks);
}

// A start whose stored document is missing or cut plays the copy kept
// before it.
TEST_F(ScheduleFeed, AtStartAKeptCopyStandsInForAMissingOrCutDocument)
{
    const std::string cut = std::string(kList).substr(0, sizeof kList / 2);
    for (const char* stored : {static_cast<const char*>(nullptr), cut.c_str()}) {
        SCOPED_TRACE(stored ? "cut" : "missing");
        SetUp();
        RunInKernel([&] {
            StartWithStoredSchedule(stored, kOlder);
            Play(20);
        });
        EXPECT_EQ((std::vector<std::string>{"D14.PNG/14", "D14.PNG/14"}), g_picks);
        TearDown();
    }
}

TEST_F(ScheduleFeed, TheFactoryContentClientWithoutItsServiceLeavesTheRunningListInOrder)
{
    nx_host_use_sim();
    uint8_t state = 0;
    int securityInits = 0;
    ContentPeer unreachable;  // never listening
    RunInKernel(
        [&] {
            StartWithStoredSchedule();
            StartFactoryContentClient();
            Play(60);
            state = Player().m_nPlayerState;
            securityInits = static_cast<int>(Player().m_nSecurityErrors);
            StopContentClient();
        },
        10, CreateContentStack);
    EndContentPlayer();
    // The service was tried and found unreachable within the minute.
    EXPECT_EQ(1, state);
    EXPECT_GE(securityInits, 1);
    EXPECT_EQ(kInOrder, g_picks);
}

// The factory content client for ten minutes against a service that opens
// its sessions but whose schedule answer fails: with status 500, or as a
// cut document that is stored and does not load.  The cut document is asked
// for as often as the failing request: three tries, then the retry
// interval; the running list plays on in order either way.
TEST_F(ScheduleFeed, ACutDocumentFromTheServiceIsAskedForAsAFailedRequestIs)
{
    const std::string cut = std::string(kList).substr(0, sizeof kList - 40);
    std::map<bool, int> fetches;
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "status 500" : "a cut document");
        // Web clients of their own for each run.
        Rebuild(g_WebClientManager);
        SetUp();
        ContentPeer peer;
        SignedService service;
        peer.answer = [&](const std::string& request) {
            const std::string action = ContentPeer::Header(request, "Action");
            if (action == "SecurityInit")
                return ContentPeer::Ok(service.keyXml);
            if (action != "GetSchedule")
                return service.Signed("");
            return failing ? std::string("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
                           : service.Signed(cut);
        };
        nx_host_use_sim();
        RunInKernel(
            [&] {
                StartWithStoredSchedule();
                peer.Listen();
                service.Make();
                StartFactoryContentClient();
                Play(600);
                StopContentClient();
                EXPECT_EQ(1, Q().m_bScheduleLoaded);
                EXPECT_EQ(1u, Q().scf);
            },
            10, CreateContentStack);
        EndContentPlayer();
        fetches[failing] = peer.actions["GetSchedule"];
        std::vector<std::string> inOrder;
        while (inOrder.size() < 60)
            inOrder.insert(inOrder.end(), kInOrder.begin(), kInOrder.begin() + 3);
        EXPECT_EQ(inOrder, g_picks);
        TearDown();
    }
    // Three tries every 120 seconds, the first at the start.
    EXPECT_GE(fetches[true], 15);
    EXPECT_LE(fetches[true], 18);
    EXPECT_EQ(fetches[true], fetches[false]);
}

}  // namespace
