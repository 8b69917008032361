// The stored schedule played end to end in virtual time: a card with
// "QUORVANE_SCHEDULE.XML" (a shop sign's week from schedule_model.py) and its
// files in "\ORVANTIS", "SYSTEM.XML" naming it, CONFIG.XML's duration
// limits.  A player thread stands in for the display task (the real one
// renders every frame, far too slow for a week): when the playlist holds at
// most one entry it asks the schedule for more, as the playlist manager does,
// takes the first entry, keeps the display's message duration and ticks,
// waits the duration and removes the entry, recording what it played.  The
// record is compared with the model's replay; a restart on the same card
// carries on as a fresh start; missing, unreachable, malformed and oversized
// stored files lose nothing; loads on a low-priority thread never disturb
// one pick a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SystemTestEnv.h"
#include "display/CPlaylistEntry.h"
#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CLogManager.h"
#include "system/CSystemFile.h"
#include "system/CFileSystem_SD.h"
#include "system/DateUtils.h"
#include "tx_api.h"

namespace {

CQuorvaneScheduleManager& Q() { return g_QuorvaneScheduleManager; }

template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

const int32_t kDay = 86400;
const unsigned long kTicks = 100;  // per second
// Monday 2030-01-07 06:00, standard time all week.
const int32_t kMonday = 1893996000;
const uint32_t kMin = 700, kMax = 1500;  // CONFIG.XML's "mindur" and "maxdur"

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof block, p)) > 0)
            out.append(block, n);
        pclose(p);
    }
    return out;
}

std::string Model(const std::string& args)
{
    return Shell("python3 " R7_SCHEDULE_TEST_DIR "/schedule_model.py " + args);
}

// ---- the player --------------------------------------------------------------

struct Played {
    uint32_t time;
    std::string name;
    uint32_t duration;
    uint32_t id;
};

std::vector<Played> g_record;
uint32_t g_playUntil = 0;
bool g_playerDone = false;

int Entries()
{
    int n = 0;
    while (g_PlaylistManager.GetEntry(n) != nullptr)
        ++n;
    return n;
}

void PlayerThread()
{
    CClock& clock = g_Peripheral.m_Clock;
    for (;;) {
        const uint32_t now = static_cast<uint32_t>(clock.GetLocalTime(false));
        if (now >= g_playUntil)
            break;
        if (Entries() == 0) {
            g_Display.messageDuration = 0;
            g_Display.messageTicks = 0;
            Q().CheckSchedule(0);
        }
        unsigned char* first = g_PlaylistManager.GetEntry(0);
        if (first == nullptr) {
            tx_thread_sleep(kTicks);  // nothing to play: ask again a second later
            continue;
        }
        const CPlaylistEntry entry = *reinterpret_cast<CPlaylistEntry*>(first);
        g_Display.messageDuration = entry.m_nDuration;
        g_Display.messageTicks = 0;
        if (Entries() <= 1)
            Q().CheckSchedule(0);
        g_record.push_back({now, entry.m_szName, entry.m_nDuration, entry.m_nExternalId});
        tx_thread_sleep(entry.m_nDuration ? entry.m_nDuration : 1);
        g_Display.messageTicks = entry.m_nDuration;
        g_PlaylistManager.RemoveEntry(const_cast<char*>(entry.m_szName), entry.m_nRandomId, false);
    }
    g_playerDone = true;
}

void StartPlayer(uint32_t until)
{
    g_record.clear();
    g_playUntil = until;
    g_playerDone = false;
    SpawnThread(PlayerThread, 12);
}

void WaitForPlayer()
{
    while (!g_playerDone)
        tx_thread_sleep(3600 * kTicks);
}

// "T NAME DURATION" lines of the record.
std::vector<std::string> RecordLines()
{
    std::vector<std::string> lines;
    for (const Played& p : g_record)
        lines.push_back(std::to_string(p.time) + " " + p.name + " " + std::to_string(p.duration));
    return lines;
}

// The model's picks from `from` to `to` as the record shows them: each
// duration in hundredths held between the limits.
std::vector<std::string> ModelLines(const std::string& file, int32_t from, int32_t to, uint32_t low, uint32_t high)
{
    const std::string out = Model("replay " + file + " " + std::to_string(from) + " " + std::to_string(to) +
                                  " clamp:" + std::to_string(low) + ":" + std::to_string(high));
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string kind, name;
    long long time, ms;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        if (!(words >> kind) || kind != "pick" || !(words >> time >> name >> ms))
            continue;
        const long long held = std::min<long long>(std::max<long long>(ms / 10, low), high);
        lines.push_back(std::to_string(time) + " " + name + " " + std::to_string(held));
    }
    return lines;
}

std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& expected)
{
    size_t k = 0;
    while (k < got.size() && k < expected.size() && got[k] == expected[k])
        ++k;
    if (k == got.size() && k == expected.size())
        return "";
    return "first difference at " + std::to_string(k) + " of " + std::to_string(got.size()) + "/" +
           std::to_string(expected.size()) + ": player \"" + (k < got.size() ? got[k] : "-") + "\" model \"" +
           (k < expected.size() ? expected[k] : "-") + "\"";
}

// ---- the card and the start-up's steps -----------------------------------------

void SetClock(int32_t local)
{
    struct tm t;
    r7_gmtime(local, &t);
    g_Peripheral.m_Clock.SetLTime(&t);
}

void PutContent(const std::string& name)
{
    fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
    CardWrite(("\\ORVANTIS\\" + name).c_str(), "content of " + name);
}

// A card as the content service leaves it: the schedule, its files and
// "SYSTEM.XML" naming it.
void PrepareCard(const std::string& schedule)
{
    std::regex ufn("ufn=\"([^\"]+)\"");
    std::set<std::string> names;
    for (std::sregex_iterator it(schedule.begin(), schedule.end(), ufn), end; it != end; ++it)
        names.insert((*it)[1]);
    for (const std::string& name : names)
        PutContent(name);
    CardWrite(CQuorvaneScheduleManager::kScheduleFile, schedule);
    CardWrite("SYSTEM.XML", "<SYS>\r\n<SCH name=\"QUORVANE_SCHEDULE.XML\" tstamp=\"0\"/>\r\n</SYS>");
}

std::vector<std::pair<unsigned long, unsigned long>> g_messages;

} // namespace

// Player messages are recorded here in place of leaving through the content
// client's exchange (the link wraps the sender).
extern "C" int32_t __wrap__ZN22COrvantisNotifications13PlayerMessageEmm(void*, unsigned long kind,
                                                                         unsigned long value)
{
    g_messages.emplace_back(kind, value);
    return 0;
}

namespace {

// Fresh globals as a start-up has them (the engine too), the configuration
// read, then "SYSTEM.XML": it runs the stored schedule.
void StartUp(int32_t at)
{
    tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
    FlashWrite("CONFIG.XML", "<CFG><ORVN mindur=\"700\" maxdur=\"1500\"/></CFG>");
    ASSERT_EQ(1, g_ConfigFile.FromFile(nullptr));
    ASSERT_EQ(kMin, Q().m_ulMinSignDuration);
    ASSERT_EQ(kMax, Q().m_ulMaxSignDuration);
    g_Peripheral.m_Clock.m_bDaylightSavings = 0;
    g_WebClientManager.m_bSchedClientEnabled = 1;  // its error log takes reports
    g_Log.SetLogLevel(255);
    SetClock(at);
    ASSERT_EQ(1, g_SystemFile.FromFile(nullptr));
}

class ScheduleWeek : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        Reset();
        SetKernelTickLimit(9ul * kDay * kTicks);
    }
    void TearDown() override
    {
        SetKernelTickLimit(1000000);
        delete CommonSchedule::Schedule::instance;
    }
    static void Reset()
    {
        delete CommonSchedule::Schedule::instance;
        Rebuild(g_QuorvaneScheduleManager);
        Rebuild(g_PlaylistManager);
        Rebuild(g_ScheduleManager);
        Rebuild(g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog);
        memset(&g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_EventFlags, 0,
               sizeof g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_EventFlags);
        g_WebClientManager.m_bSchedClientEnabled = 1;
        g_Display.messageDuration = 0;
        g_Display.messageTicks = 0;
        g_messages.clear();
    }
    // The week's document, also as a file for the model.
    std::string Week(const std::string& file)
    {
        const std::string text = Model("generate 1 3 " + std::to_string(kMonday) + " 0");
        std::ofstream(file) << text;
        return text;
    }
    std::string Temp(const char* name) { return BoardFolder() + "/" + name; }
};

TEST_F(ScheduleWeek, AWeekPlaysAsTheModelSays)
{
    const std::string file = Temp("week.xml");
    const std::string week = Week(file);
    ASSERT_NE(std::string::npos, week.find("<Schedule"));
    std::string playlist, log, system;
    RunInKernel([&] {
        InsertCard();
        PrepareCard(week);
        StartUp(kMonday);
        ASSERT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_STREQ("QUORVANE_SCHEDULE.XML", g_ScheduleManager.GetRunningSchedule());
        // What the content task does on flag 0x8.
        g_SystemFile.ToFile(nullptr, 0);
        StartPlayer(kMonday + 7 * kDay);
        tx_thread_sleep(static_cast<ULONG>(3 * kDay + 12 * 3600) * kTicks);
        g_PlaylistManager.ToFile(nullptr, 0);
        EXPECT_TRUE(CardFile("PLAYLIST.XML", &playlist));
        WaitForPlayer();
        EXPECT_TRUE(CardFile("LOG.XML", &log));
        EXPECT_TRUE(CardFile("SYSTEM.XML", &system));
    });
    const std::vector<std::string> expected = ModelLines(file, kMonday, kMonday + 7 * kDay, kMin, kMax);
    ASSERT_GT(expected.size(), 20000u);
    const std::vector<std::string> got = RecordLines();
    EXPECT_EQ("", FirstDifference(got, expected));
    // Each pick carries its file's id (the number in its name).
    for (const Played& p : g_record)
        ASSERT_EQ(p.id, static_cast<uint32_t>(atoi(p.name.c_str() + p.name.find_first_of("0123456789")))) << p.name;

    EXPECT_TRUE(XmlWellFormed(playlist)) << playlist;
    EXPECT_NE(std::string::npos, playlist.find("<ENT name=\"")) << playlist;
    EXPECT_TRUE(XmlWellFormed(log)) << log;
    EXPECT_NE(std::string::npos, log.find("QUORVANE_SCHEDULE.XML")) << log;
    EXPECT_TRUE(XmlWellFormed(system)) << system;
    char orvn[160];
    snprintf(orvn, sizeof orvn, "<ORVN eid=\"0\" scf=\"1\" pcf=\"0\" sat=\"%u\" pat=\"0\"/>", Q().sat);
    EXPECT_NE(std::string::npos, system.find(orvn)) << system;
    EXPECT_NE(0u, Q().sat);
}

TEST_F(ScheduleWeek, ARestartMidWeekStartsAfresh)
{
    const std::string file = Temp("week.xml");
    const std::string week = Week(file);
    const int32_t restart = kMonday + 2 * kDay + 5 * 3600 + 17;
    uint32_t scf = 0, sat = 0;
    RunInKernel([&] {
        InsertCard();
        PrepareCard(week);
        StartUp(kMonday);
        g_SystemFile.ToFile(nullptr, 0);
        StartPlayer(restart);
        WaitForPlayer();
    });
    scf = Q().scf;
    sat = Q().sat;
    ASSERT_EQ(1u, scf);
    ASSERT_NE(0u, sat);

    // Kernel and globals rebuilt on the same card and flash folder.
    Reset();
    RunInKernel([&] {
        ReinsertCard();
        StartUp(restart);
        ASSERT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_EQ(scf, Q().scf);
        EXPECT_EQ(sat, Q().sat);
        StartPlayer(restart + 6 * 3600);
        WaitForPlayer();
    });
    // The same schedule: only its flag reported, no change.
    EXPECT_EQ((std::vector<std::pair<unsigned long, unsigned long>>{{1, 1}}), g_messages);
    EXPECT_EQ("", FirstDifference(RecordLines(), ModelLines(file, restart, restart + 6 * 3600, kMin, kMax)));
}

TEST_F(ScheduleWeek, MissingOrUnreachableStoredFilesLoseNothing)
{
    const std::string file = Temp("week.xml");
    const std::string week = Week(file);
    RunInKernel(
        [&] {
            InsertCard();
            PrepareCard(week);
            StartUp(kMonday);
            StartPlayer(kMonday + 3600);
            CommonSchedule::ScheduleState* running = CommonSchedule::Schedule::GetInstance()->zoneStates["/"];
            tx_thread_sleep(600 * kTicks);
            fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(CQuorvaneScheduleManager::kScheduleFile));
            EXPECT_EQ(0, g_ScheduleManager.RunSchedule(const_cast<char*>("QUORVANE_SCHEDULE.XML")));
            tx_thread_sleep(600 * kTicks);
            RemoveCard();
            EXPECT_EQ(0, Q().ParseSchedule(1));
            tx_thread_sleep(600 * kTicks);
            ReinsertCard();
            EXPECT_EQ(running, CommonSchedule::Schedule::GetInstance()->zoneStates["/"]);
            EXPECT_EQ(1, Q().m_bScheduleLoaded);
            WaitForPlayer();
            // Only the refusals below in the error log (the clamped plays
            // reported theirs).
            Rebuild(g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog);

            // Malformed, then too large: 0 with their log entries; the
            // refused document leaves the running tree in place.
            CardWrite(CQuorvaneScheduleManager::kScheduleFile, week.substr(0, week.size() / 2));
            EXPECT_EQ(0, Q().ParseSchedule(1));
            EXPECT_EQ(running, CommonSchedule::Schedule::GetInstance()->zoneStates["/"]);
            CardWrite(CQuorvaneScheduleManager::kScheduleFile,
                      week + std::string(CQuorvaneScheduleManager::kMaxScheduleBytes, ' '));
            EXPECT_EQ(0, Q().ParseSchedule(1));
            EXPECT_EQ(running, CommonSchedule::Schedule::GetInstance()->zoneStates["/"]);
        },
        20);
    EXPECT_EQ("", FirstDifference(RecordLines(), ModelLines(file, kMonday, kMonday + 3600, kMin, kMax)));
    std::vector<std::string> errors;
    const CZ9PlayerErrorLog& log = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
    for (int i = 0; const ErrorStruct* e = log.QueuedEntry(i); ++i)
        errors.push_back(std::string(e->message) + ":" + e->detail);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Call to UpdateSchedule Failed!:Update Schedule Error = ")) << errors[0];
    EXPECT_EQ("Call to UpdateSchedule Failed!:Schedule file longer than 300000 bytes", errors[1]);
}

TEST_F(ScheduleWeek, LoadsOnALowPriorityThreadNeverDisturbTheFeed)
{
    auto doc = [](const char* prefix, int scf) {
        std::string text = "<Schedule scf=\"" + std::to_string(scf) + "\"><TimeSpan>";
        for (int k = 1; k <= 3; ++k)
            text += "<PlayFile fid=\"" + std::to_string(k) + "\" ufn=\"" + prefix + std::to_string(k) +
                    ".jpg\" dur=\"PT1S\"/>";
        return text + "</TimeSpan></Schedule>";
    };
    const std::string first = doc("x", 1), second = doc("y", 2);
    int loads = 0;
    RunInKernel(
        [&] {
            InsertCard();
            PrepareCard(first);
            for (int k = 1; k <= 3; ++k)
                PutContent("y" + std::to_string(k) + ".jpg");
            StartUp(kMonday);
            Q().m_ulMinSignDuration = 0;
            ASSERT_EQ(1, Q().m_bScheduleLoaded);
            StartPlayer(kMonday + 3600);
            while (!g_playerDone) {
                CardWrite(CQuorvaneScheduleManager::kScheduleFile, loads % 2 ? first : second);
                EXPECT_EQ(1, Q().ParseSchedule(1));
                ++loads;
                tx_thread_sleep(7 * kTicks + 3);
            }
        },
        20);
    ASSERT_GT(loads, 500);
    // One pick a second (a load costs at most the second it overlaps), every
    // pick from a whole document.
    EXPECT_GE(g_record.size(), static_cast<size_t>(3600 - loads));
    std::set<std::string> names;
    for (const Played& p : g_record) {
        names.insert(p.name);
        EXPECT_EQ(100u, p.duration);
    }
    EXPECT_EQ((std::set<std::string>{"x1.jpg", "x2.jpg", "x3.jpg", "y1.jpg", "y2.jpg", "y3.jpg"}), names);
}

} // namespace
