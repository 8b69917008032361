// The schedule document manager on a booted kernel with a RAM card: the
// stored schedule read and loaded by kind, content downloaded through the
// content client's hooks (copying from a fixture), confirmed and verified,
// refusals, the version, the properties and change flags, and the playlist
// feed with its clamping and evaluation time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "display/CPlaylistEntry.h"
#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/DateUtils.h"
#include "tests/gsoapreaders/ReadDocument.h"
#include "tests/services/PlayerDownloadsDouble.h"
#include "comm/ip_printf.h"
#include "SystemTestEnv.h"
#include "tests/system/MonConsoleCapture.h"
#include "tests/system/ScheduleStamp.h"
#include "tx_api.h"

namespace {

std::string g_ipText;
// Appends by length, so the data needs no terminating zero; SetUp installs it as the sender and
// clears the text.
void IpSender(const unsigned char* data, unsigned long length) { g_ipText.append(reinterpret_cast<const char*>(data), length); }

} // namespace

namespace {

CQuorvaneScheduleManager& Q() { return g_QuorvaneScheduleManager; }
CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

// Destroys and constructs a global again at the same address, so pointers and references to it
// held elsewhere stay valid while its state returns to that of a new object.
template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

// ---- the content client as the hooks see it --------------------------------

std::map<std::string, std::string> g_fixture;  // files the service would send
// Names are noted before the fixture is searched, so a file that the fixture lacks is listed as
// well.
std::vector<std::string> g_fetched;
// Pairs of message kind and value, in the order sent.
std::vector<std::pair<unsigned long, unsigned long>> g_messages;
// The answer given to the sender of a player message: 0 ends the sending, while the 7 used further
// down makes it repeat.
unsigned long g_messageStatus = 0;
bool g_current = false;  // FileNeedsUpdate answers "present and current"
std::vector<std::string> g_downloadErrors;

// Writes the fixture's bytes into the caller's current folder.
int FetchFromFixture(char* name, int, unsigned long, char*, unsigned char)
{
    g_fetched.push_back(name);
    auto f = g_fixture.find(name);
    if (f == g_fixture.end())
        return 0;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // The result is not looked at, since the file may be there already; the open below decides
    // whether the fetch succeeds.
    fx_file_create(media, name);
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS)
        return 0;
    fx_file_write(&file, const_cast<char*>(f->second.data()), f->second.size());
    fx_file_close(&file);
    return 1;
}

} // namespace

// Player messages are recorded here in place of leaving through the content
// client's exchange (the link wraps the sender).
extern "C" int32_t __wrap__ZN22COrvantisNotifications13PlayerMessageEmm(void*, unsigned long kind,
                                                                         unsigned long value)
{
    // The mangled name stands for a member function, so the unnamed void pointer takes its object.
    // The message is recorded whatever status is returned, which lets a test count repeated sends.
    g_messages.emplace_back(kind, value);
    return static_cast<int32_t>(g_messageStatus);
}

namespace {

void InstallHooks()
{
    // Cleared first, so that a hook not assigned below is empty and not left over from an earlier
    // test.
    g_PlayerDownloads = {};
    g_PlayerDownloads.GetFile = FetchFromFixture;
    // Reads g_current when called, so a test may set the flag after the hooks are in place.
    g_PlayerDownloads.FileNeedsUpdate = [](char*, int, unsigned long, char*, bool) { return !g_current; };
    g_PlayerDownloads.DownloadError = [](unsigned char kind) {
        // The text is copied during the call because m_szMessage is shared and may hold another
        // message later; to_string prints the kind as a number, not as a character.
        g_downloadErrors.push_back(std::to_string(kind) + ":" + Player().m_szMessage);
    };
}

// Waiting error reports as "type:message:detail".
std::vector<std::string> Errors()
{
    std::vector<std::string> out;
    // A null entry marks the end of the queue. Reading leaves the entries there, so a later call
    // in the same test sees the earlier reports again and counts add up.
    for (int i = 0; const ErrorStruct* e = Player().m_ErrorLog.QueuedEntry(i); ++i)
        out.push_back(std::to_string(e->type) + ":" + e->message + ":" + e->detail);
    return out;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Builds one play element. An empty hash leaves out both the hash and the size attribute, which is
// how a test gets a file without hash; the size is a fixed 4 whatever the fixture holds.
std::string Play(int id, const std::string& name, const std::string& dur = "PT10S", const std::string& hash = "aGFzaA==")
{
    std::string text = "<ns2:PlayFile fid=\"" + std::to_string(id) + "\" ufn=\"" + name + "\" dur=\"" + dur + "\"";
    if (!hash.empty())
        text += " fh=\"" + hash + "\" fs=\"4\"";
    return text + "/>";
}

// Wraps the plays in one time span without start or end, so they are due whenever the test runs.
// The properties go ahead of the span, and attrs carries the change flags.
std::string Doc(const std::string& plays, const std::string& attrs = "scf=\"3\"", const std::string& props = "")
{
    return Schedule(props + "<ns2:TimeSpan>" + plays + "</ns2:TimeSpan>", attrs);
}

// Names and values go in unescaped, so they must not contain quotes, ampersands or angle brackets.
std::string Props(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string text = "<ns2:Properties>";
    for (const auto& e : entries)
        text += "<ns2:Property name=\"" + e.first + "\" value=\"" + e.second + "\"/>";
    return text + "</ns2:Properties>";
}

// Replaces the stored file and nothing more: the manager notices it at the next ParseSchedule.
void Store(const std::string& text) { CardWrite(CQuorvaneScheduleManager::kScheduleFile, text); }

// A content file already in place.
void PutContent(const std::string& name)
{
    // The folder may exist from an earlier call, so the result is ignored. Tests that load with
    // kind 1, which downloads nothing, need their files placed this way.
    fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
    CardWrite(("\\ORVANTIS\\" + name).c_str(), "x");
}

bool InContent(const std::string& name)
{
    std::string text;
    return CardFile(("\\ORVANTIS\\" + name).c_str(), &text);
}

std::vector<CPlaylistEntry> Playlist()
{
    std::vector<CPlaylistEntry> out;
    // GetEntry returns null past the last entry. The entries are copied out, so the result
    // outlives later changes to the list.
    for (int i = 0; unsigned char* e = g_PlaylistManager.GetEntry(i); ++i)
        out.push_back(*reinterpret_cast<CPlaylistEntry*>(e));
    return out;
}

// One pick as the playlist manager asks for it; the entry it appended.
bool Pick(CPlaylistEntry* entry, unsigned long remaining = 0)
{
    // With the list emptied first, entry 0 can only come from the check below.
    g_PlaylistManager.RemoveAllEntries();
    // The time left on the current message, in hundredths of a second; with no ticks elapsed the
    // whole duration is still to run.
    g_Display.messageDuration = static_cast<uint32_t>(remaining);
    g_Display.messageTicks = 0;
    Q().CheckSchedule(0);
    std::vector<CPlaylistEntry> list = Playlist();
    if (list.empty())
        return false;
    *entry = list[0];
    return true;
}

// Gives each test a fresh board, manager, playlist and engine. Tests that loop over cases call
// SetUp and TearDown themselves as well, so either may run twice in a row without the other in
// between.
class Quorvane : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        // The engine is a singleton, and its zones would otherwise carry over from the previous
        // test.
        delete CommonSchedule::Schedule::instance;
        Rebuild(g_QuorvaneScheduleManager);
        Rebuild(g_PlaylistManager);
        Rebuild(Player().m_ErrorLog);
        Player().m_nEventId = 0;
        g_WebClientManager.m_bSchedClientEnabled = 1;
        g_WebClientManager.m_nWebDebugMask = 0x13;
        g_Display.messageDuration = 0;
        g_Display.messageTicks = 0;
        // Without zone or daylight saving, local time and GMT agree, and a test can tell whether a
        // load changed the clock.
        g_Peripheral.m_Clock.m_bDaylightSavings = 0;
        g_Peripheral.m_Clock.m_nTimeZoneOffset = 0;
        // Zeroed, the control block stands for a group not yet created; the test that needs the
        // flags creates them itself.
        memset(&Player().m_EventFlags, 0, sizeof Player().m_EventFlags);
        g_fixture.clear();
        g_fetched.clear();
        g_messages.clear();
        g_messageStatus = 0;
        g_current = false;
        g_downloadErrors.clear();
        Player().m_nLoggingInterval = 0;
        g_ipText.clear();
        MonConsoleText().clear();
        ip_printf_set_sender(IpSender);
        InstallHooks();
    }
    void TearDown() override
    {
        g_PlayerDownloads = {};
        ip_printf_set_sender(nullptr);
        delete CommonSchedule::Schedule::instance;
        // The daylight rule lives in globals that no Rebuild reaches and that a document's
        // properties can change, so fixed dates are set again here.
        SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
    }
    // Runs the body inside the kernel with the card inserted and the playlist mutex in place. The
    // body is a function of its own, so a failing ASSERT leaves just that function and the mutex
    // is still deleted, ready to be created by the next Run.
    void Run(const std::function<void()>& body)
    {
        RunInKernel([&] {
            InsertCard();
            tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
            body();
            tx_mutex_delete(&g_PlaylistManager.m_Mutex);
        });
    }
};

// ---- reading, downloading and loading by kind ---------------------------------

TEST_F(Quorvane, KindsDownloadLoadAndVerifyAsTheyAreMeantTo)
{
    // One row per kind: 0 downloads, loads and marks the clock for setting; 1 only loads; 2 loads
    // and marks the clock; 3 only downloads.
    struct Case {
        unsigned char kind;
        int result;
        size_t fetched;
        uint8_t loaded;
        uint8_t setClock;
        uint32_t errors;  // SchedulerError: each file missing after a load
    } cases[] = {
        {0, 1, 2, 1, 1, 0},
        {1, 1, 0, 1, 0, 2},
        {2, 1, 0, 1, 1, 2},
        {3, 1, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        g_fixture = {{"A1.JPG", "aaaa"}, {"B2.JPG", "bbbb"}};
        Run([&] {
            Store(Doc(Play(1, "A1.JPG") + Play(2, "B2.JPG")));
            EXPECT_EQ(c.result, Q().ParseSchedule(c.kind)) << int(c.kind);
            EXPECT_EQ(c.fetched, g_fetched.size()) << int(c.kind);
            // Kinds that don't fetch must leave both files absent, so the two sides are compared
            // as truth values.
            EXPECT_EQ(c.fetched != 0, InContent("A1.JPG") && InContent("B2.JPG")) << int(c.kind);
            EXPECT_EQ(c.loaded, Q().m_bScheduleLoaded) << int(c.kind);
            EXPECT_EQ(c.setClock, Q().m_bSetClock) << int(c.kind);
            EXPECT_EQ(c.errors, Q().SchedulerError) << int(c.kind);
            // One report is looked for per file, type 11 for A1.JPG and type 0 for B2.JPG; with
            // both files missing, kinds 1 and 2 reach the expected 2.
            EXPECT_EQ(c.errors, Count(Errors(), "11:Verification Failed!:A1.JPG") +
                                    Count(Errors(), "0:Could not verify file!:B2.JPG"))
                << int(c.kind);
            // The root zone "/" exists in the engine once a schedule has been loaded; kind 3
            // leaves it out.
            EXPECT_EQ(c.loaded ? 1u : 0u, CommonSchedule::Schedule::GetInstance()->zoneStates.count("/"));
            EXPECT_EQ(c.fetched ? 100u : 0u, Q().m_nDownloadPercent);
        });
        TearDown();
    }
}

TEST_F(Quorvane, AFailedDownloadIsReportedAndTheScheduleStillLoads)
{
    g_fixture = {{"A1.JPG", "aaaa"}};
    Run([&] {
        // Three outcomes in one document: a file the service has, one it lacks, and a name that
        // points out of the content folder.
        Store(Doc(Play(1, "A1.JPG") + Play(2, "GONE2.JPG") + Play(3, "..\\UP.JPG")));
        // The result tells of the failed downloads, not of the load, which goes through as the
        // next check shows.
        EXPECT_EQ(-1, Q().ParseSchedule(0));
        EXPECT_EQ(1, Q().m_bScheduleLoaded);
        // The refused name never reaches the service; both are download errors.
        EXPECT_EQ((std::vector<std::string>{"A1.JPG", "GONE2.JPG"}), g_fetched);
        EXPECT_EQ((std::vector<std::string>{"2:GONE2.JPG", "2:..\\UP.JPG"}), g_downloadErrors);
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(1u, Count(errors, "0:Schedule Missing Content!:Missing Schedule Content"));
        EXPECT_EQ(1u, Count(errors, "11:Verification Failed!:GONE2.JPG"));
        EXPECT_EQ(1u, Count(errors, "11:Verification Failed!:..\\UP.JPG"));
        // One for the missing content as a whole plus two for the files: 1 + 2 = 3.
        EXPECT_EQ(3u, Q().SchedulerError);  // one per parse, one per file not verified
        // The refused name is never played.
        g_PlaylistManager.RemoveAllEntries();
        // The list is emptied once ahead of the loop, so it holds whatever the six checks
        // appended.
        for (int i = 0; i < 6; ++i)
            Q().CheckSchedule(0);
        for (const CPlaylistEntry& e : Playlist())
            EXPECT_STRNE("..\\UP.JPG", e.m_szName);
    });
}

TEST_F(Quorvane, ConfirmationsAndFilesWithoutHash)
{
    // Status 0 accepts the confirmation at the first send; with 7 it is sent again until 30 sends
    // have been made.
    struct Case {
        unsigned long status;
        size_t sends;
    } cases[] = {{0, 1}, {7, 30}};
    for (const Case& c : cases) {
        SetUp();
        // The service's check now says that nothing needs an update, yet A1.JPG is still expected
        // to be fetched once.
        g_current = true;
        g_messageStatus = c.status;
        g_fixture = {{"A1.JPG", "a"}};
        Run([&] {
            Store(Doc(Play(41, "A1.JPG") + Play(42, "N2.JPG", "PT10S", "")));
            Q().ParseSchedule(3);
            size_t fives = 0;
            // Kind 5 messages carry the file id of the play, so 41 may appear and 42, the file
            // without hash, must not.
            for (const auto& m : g_messages)
                if (m.first == 5) {
                    EXPECT_EQ(41u, m.second);
                    ++fives;
                }
            EXPECT_EQ(c.sends, fives);
            EXPECT_EQ((std::vector<std::string>{"A1.JPG"}), g_fetched);  // the file without hash: neither
            // The notice goes out on two channels with different wording, one caught by IpSender
            // and one by the console capture.
            EXPECT_NE(std::string::npos, g_ipText.find("No Hash\n\r"));
            EXPECT_NE(std::string::npos, MonConsoleText().find("No Hash *Confirmation\n\r"));
        });
        TearDown();
    }
}

TEST_F(Quorvane, RefusalsVersionAndStoredFileLimits)
{
    // The time span is opened but not closed, so the document is not well formed and the engine
    // refuses it.
    const std::string cut = "<ns2:Schedule " NS2_DECL "><ns2:TimeSpan></ns2:Schedule>";
    Run([&] {
        // Refused with nothing loaded: still nothing.
        Store(cut);
        EXPECT_EQ(0, Q().ParseSchedule(1));
        EXPECT_EQ(0, Q().m_bScheduleLoaded);
        EXPECT_EQ(nullptr, Q().GetSchedulerVersion());
        EXPECT_EQ(0, Q().CheckSchedule(0));
        // Copied into a string because the manager's buffer is written again by later refusals;
        // the same document is refused once more below and must give the same text.
        const std::string firstRefusal = Q().m_szLastError;

        g_fixture = {{"A1.JPG", "a"}};
        Store(Doc(Play(1, "A1.JPG")));
        ASSERT_EQ(1, Q().ParseSchedule(0));
        ASSERT_NE(nullptr, Q().GetSchedulerVersion());
        EXPECT_STREQ("4.5.50.0", Q().GetSchedulerVersion());
        // The address serves as identity: finding the same state object later proves that a
        // refused document did not replace the running schedule.
        CommonSchedule::ScheduleState* running = CommonSchedule::Schedule::GetInstance()->zoneStates["/"];

        // Not read: the engine and the loaded flag stay, nothing logged.
        const uint32_t errors = Q().SchedulerError;
        // Three ways of having nothing to read follow, each answered with 0: no file, an empty
        // file and no card.
        fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(CQuorvaneScheduleManager::kScheduleFile));
        EXPECT_EQ(0, Q().ParseSchedule(1));
        Store("");
        EXPECT_EQ(0, Q().ParseSchedule(1));
        RemoveCard();
        EXPECT_EQ(0, Q().ParseSchedule(1));
        InsertCard();
        EXPECT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_EQ(errors, Q().SchedulerError);
        EXPECT_EQ(running, CommonSchedule::Schedule::GetInstance()->zoneStates["/"]);

        // Exactly the limit loads; one byte more is refused whole.
        std::string exact = Doc(Play(1, "A1.JPG"));
        // The padding goes ahead of the closing tag to keep the document well formed, and 7 is the
        // length of the comment's opening and closing marks. A document of 400 bytes gets 300000 -
        // 400 - 7 = 299593 letters, and 400 + 7 + 299593 is the limit again.
        exact.insert(exact.size() - std::string("</ns2:Schedule>").size(),
                     "<!--" + std::string(CQuorvaneScheduleManager::kMaxScheduleBytes - exact.size() - 7, 'x') + "-->");
        ASSERT_EQ(size_t(CQuorvaneScheduleManager::kMaxScheduleBytes), exact.size());
        Store(exact);
        EXPECT_EQ(1, Q().ParseSchedule(0));
        // This load succeeded, so the state object to compare against is fetched anew.
        running = CommonSchedule::Schedule::GetInstance()->zoneStates["/"];
        // A trailing blank is legal after the root element, so length alone causes this refusal.
        Store(exact + " ");
        EXPECT_EQ(0, Q().ParseSchedule(1));
        EXPECT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_EQ(running, CommonSchedule::Schedule::GetInstance()->zoneStates["/"]);
        EXPECT_EQ(errors + 1, Q().SchedulerError);
        EXPECT_EQ(1u, Count(Errors(), "0:Call to UpdateSchedule Failed!:Schedule file longer than 300000 bytes"));

        // A document the engine refuses: logged, and the schedule that ran
        // goes on with its version.
        Store(cut);
        EXPECT_EQ(0, Q().ParseSchedule(1));
        EXPECT_EQ(1, Q().m_bScheduleLoaded);
        EXPECT_EQ(running, CommonSchedule::Schedule::GetInstance()->zoneStates["/"]);
        // The count stands two above the start: one for the long file and one for this document.
        EXPECT_EQ(errors + 2, Q().SchedulerError);
        // The prefix is 24 characters long, and the engine's error number follows it directly;
        // atoi would give 0 if no number stood there.
        EXPECT_EQ(0, strncmp(Q().m_szLastError, "Update Schedule Error = ", 24));
        EXPECT_NE(0, atoi(Q().m_szLastError + 24));
        EXPECT_EQ(firstRefusal, Q().m_szLastError);
        // Two, because the refusal at the start of the test left the same line in the log.
        EXPECT_EQ(2u, Count(Errors(), std::string("0:Call to UpdateSchedule Failed!:") + Q().m_szLastError));
        EXPECT_STREQ("4.5.50.0", Q().GetSchedulerVersion());
        CPlaylistEntry e;
        ASSERT_TRUE(Pick(&e));
        EXPECT_STREQ("A1.JPG", e.m_szName);
    });
}

// ---- properties, clock and change flags ----------------------------------------

TEST_F(Quorvane, PropertiesReachTheContentClientAndTheRule)
{
    // Lies above the 40 of the first document and below the 77 of the second: a lower id is
    // ignored and a higher one taken over.
    Player().m_nEventId = 50;
    Run([&] {
        Store(Doc(Play(1, "A1.JPG"), "scf=\"3\" pcf=\"4\"",
                  Props({{"UpdatePollInterval", "1"},
                         {"DnsTimeToLive", "300"},
                         {"LoggingInterval", "0"},
                         {"SmallFileCleanUpDelay", "3"},
                         {"EventLogId", "40"},
                         {"TimeZone", "-06:00"},
                         {"sdt_dst", "2030-03-31T03:00:00"},
                         {"sday_dst", "Sunday"},
                         {"edt_dst", "10/27/2030 04:00:00"},
                         {"eday_dst", "sunday"},
                         {"td", "2030-01-15T08:00:00"}})));
        ASSERT_EQ(1, Q().ParseSchedule(1));
        // The document asks for 1 and gets 2, the smallest interval accepted here.
        EXPECT_EQ(2u, g_WebClientManager.m_OrvnWsClient.m_nPollInterval);
        EXPECT_EQ(300u, g_WebClientManager.m_OrvnWsClient.m_nDnsTimeToLive);
        // The 0 is raised to 120, and the one property sets the two log intervals below as well.
        EXPECT_EQ(120u, Player().m_nLoggingInterval);
        EXPECT_EQ(120u, Player().m_nRuntimeLogInterval);
        EXPECT_EQ(120u, Player().m_nErrorLogInterval);
        // The property is in days: 3 * 86400 = 259200.
        EXPECT_EQ(259200u, Player().m_nCleanupTime);
        EXPECT_EQ(50u, Player().m_nEventId);
        // Held in minutes: -6 * 60 = -360.
        EXPECT_EQ(-360, Q().m_iTimeZoneOffset);
        // The rule with the start weekday left at -1 ("Sunday" is not a day).
        EXPECT_EQ(3, DST_start_mo);
        EXPECT_EQ(31, DST_start_dt);
        EXPECT_EQ(3, DST_start_hr);
        EXPECT_EQ(-1, DST_start_dy);
        // The end date is written month first with slashes, so both date forms are covered by one
        // document.
        EXPECT_EQ(10, DST_stop_mo);
        EXPECT_EQ(27, DST_stop_dt);
        EXPECT_EQ(4, DST_stop_hr);
        // In lower case the weekday is recognized, as day 0.
        EXPECT_EQ(0, DST_stop_dy);
        EXPECT_EQ(1, isDST(2030, 6, 3, 12));
        // The day before the rule starts on 31 March; the next line tests a day after it ends on
        // 27 October.
        EXPECT_EQ(0, isDST(2030, 3, 30, 12));
        EXPECT_EQ(0, isDST(2030, 11, 2, 12));
        // Kind 1: the date was read, the clock is not set.
        EXPECT_EQ(1, Q().m_bTimeGiven);
        // The manager holds -360 by now, but the clock keeps its own 0 until a kind that sets it
        // is loaded.
        EXPECT_EQ(0, g_Peripheral.m_Clock.GetTimeZoneOffset());
        // The bound lies in January 2027, well below the 2030 date in "td", so a clock set by
        // mistake would show.
        EXPECT_LT(g_Peripheral.m_Clock.GetGMTime(false), 1800000000ul);

        // Kind 2 sets it: GMT from "td" and the zone taken over.
        Store(Doc(Play(1, "A1.JPG"), "scf=\"3\" pcf=\"5\"",
                  Props({{"EventLogId", "77"}, {"sdt_dst", "2030-04-01T02:00:00"}})));
        // This document has neither "td" nor "TimeZone"; the checks on the clock below rest on the
        // values read from the first one.
        ASSERT_EQ(1, Q().ParseSchedule(2));
        EXPECT_EQ(77u, Player().m_nEventId);
        EXPECT_EQ(3, DST_start_mo);  // one rule date alone changes nothing
        EXPECT_EQ(31, DST_start_dt);
        EXPECT_EQ(-360, g_Peripheral.m_Clock.GetTimeZoneOffset());
        const unsigned long gmt = g_Peripheral.m_Clock.GetGMTime(false);
        // "td" counts as GMT: the zone of -360 minutes is not worked into it.
        const int32_t td = 1894694400;  // 2030-01-15 08:00:00, standard time
        EXPECT_GE(gmt, static_cast<unsigned long>(td));
        // The clock runs on after being set, so two seconds of delay are allowed.
        EXPECT_LE(gmt, static_cast<unsigned long>(td + 2));
    });
}

TEST_F(Quorvane, TimeZoneTexts)
{
    // Offsets come out in minutes, whatever the method's name says, and minutes in the text are
    // dropped: "-14:30" gives -14 * 60 = -840. More than 14 hours writes nothing, while text
    // without digits writes 0.
    struct Case {
        const char* text;
        int offset;
    } cases[] = {{"-06:00", -360}, {"+5", 300}, {"abc", 0},       {"14", 840},
                 {"+15", 99},      {"-0000012", -60}, {"12345678", 99}, {"-14:30", -840}};
    for (const Case& c : cases) {
        // Not a multiple of 60, so 99 can't be a converted value and shows that nothing was
        // written; the return value is 1 in either case and can't tell.
        int offset = 99;
        EXPECT_EQ(1, Q().TimeZoneStringToSecOffset(c.text, &offset));
        EXPECT_EQ(c.offset, offset) << c.text;
    }
}

TEST_F(Quorvane, ChangeFlagsAndTheFirstDocumentRule)
{
    // As read from "SYSTEM.XML": the stored flags equal the document's.
    Q().SetScheduleChangeFlag(3);
    Q().SetPropertiesChangeFlag(4);
    // An arbitrary mark that must survive the first load, since an unchanged schedule flag leaves
    // this time alone.
    Q().sat = 1111;
    Run([&] {
        // The group has to exist for the two tx_event_flags_get calls below to tell a raised flag
        // from a missing one.
        Player().CreateEventFlags();
        Store(Doc(Play(1, "A1.JPG"), "scf=\"3\" pcf=\"4\"", Props({{"UpdatePollInterval", "9"}})));
        ASSERT_EQ(1, Q().ParseSchedule(1));
        // Nothing changed: only message 1, no "SYSTEM.XML" asked for; the
        // properties still apply and the service hears a properties flag 0.
        EXPECT_EQ((std::vector<std::pair<unsigned long, unsigned long>>{{1, 3}}), g_messages);
        EXPECT_EQ(1111u, Q().sat);
        EXPECT_EQ(9u, g_WebClientManager.m_OrvnWsClient.m_nPollInterval);
        EXPECT_EQ(0u, Q().pcf);
        EXPECT_EQ(3u, Player().m_nScheduleChangeFlag);
        EXPECT_EQ(0u, Player().m_nPropertiesChangeFlag);
        ULONG flags = 0;
        // With TX_NO_WAIT an unset flag is reported at once, where a wait would block the test
        // thread.
        EXPECT_NE(TX_SUCCESS, tx_event_flags_get(&Player().m_EventFlags, 0x8, TX_OR_CLEAR, &flags, TX_NO_WAIT));

        // New flags: messages 2 and 6, both times noted, 0x8 raised.
        g_messages.clear();
        Store(Doc(Play(1, "A1.JPG"), "scf=\"8\" pcf=\"9\"", Props({{"UpdatePollInterval", "12"}})));
        ASSERT_EQ(1, Q().ParseSchedule(1));
        // Messages 1 and 2 carry the schedule flag 8, message 6 the properties flag 9.
        EXPECT_EQ((std::vector<std::pair<unsigned long, unsigned long>>{{1, 8}, {2, 8}, {6, 9}}), g_messages);
        EXPECT_EQ(8u, Q().scf);
        EXPECT_EQ(9u, Q().pcf);
        EXPECT_EQ(Q().sat, Q().pat);
        EXPECT_EQ(static_cast<uint32_t>(g_Peripheral.m_Clock.GetGMTime(false)), Q().sat);
        EXPECT_EQ(12u, g_WebClientManager.m_OrvnWsClient.m_nPollInterval);
        EXPECT_EQ(TX_SUCCESS, tx_event_flags_get(&Player().m_EventFlags, 0x8, TX_OR_CLEAR, &flags, TX_NO_WAIT));
        // Deleted while the kernel still runs, then zeroed so that the block again stands for a
        // group not created.
        tx_event_flags_delete(&Player().m_EventFlags);
        memset(&Player().m_EventFlags, 0, sizeof Player().m_EventFlags);
    });
}

// ---- the playlist feed ------------------------------------------------------------

TEST_F(Quorvane, AlertsGoFirstWithTheirDuration)
{
    CZ9PlayerSchedule& alerts = g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer.m_Schedule;
    // Two values show that the duration is taken from the playlist entry and is not a constant.
    for (uint32_t seconds : {6u, 9u}) {
        Run([&] {
            // An exclusive alert whose window holds now, one playlist entry.
            alerts.ResetAlertsData();
            struct tm now;
            g_Peripheral.m_Clock.GetLocalTime(&now, false);
            AlertsTableEntry_s alert = {};
            alert.eventId = 1;
            alert.type = 1;
            alert.exclusiveLeft = alert.exclusiveDuration = 3600;
            alert.start = now;
            // struct tm counts years from 1900 and months from 0, while the alert table expects
            // the full year and months from 1: January 2024 turns from 124 and 0 into 2024 and 1.
            alert.start.tm_year += 1900;
            alert.start.tm_mon += 1;
            alert.end = alert.start;
            // Starting now and ending a year later, the window is open whatever the date of the
            // run.
            alert.end.tm_year += 1;
            // The same id in the playlist entry below ties the file to this alert; without a match
            // there would be nothing to play.
            alert.playlistId = 5;
            alert.frames = 1;
            alerts.m_AlertsTable.InsertEntry(alert);
            PlayListsTableEntry_s entry = {};
            entry.playlistId = 5;
            entry.mediaId = 7;
            strcpy(entry.name, "ALERT7.JPG");
            entry.duration = seconds;
            alerts.m_PlayListsTable.InsertEntry(entry);
            CPlaylistEntry e;
            ASSERT_TRUE(Pick(&e));  // nothing loaded: the alert all the same
            EXPECT_STREQ("ALERT7.JPG", e.m_szName);
            // The table holds seconds and the playlist hundredths, so 6 becomes 600.
            EXPECT_EQ(seconds * 100, e.m_nDuration);
            EXPECT_EQ(7u, e.m_nExternalId);
            EXPECT_EQ(1, e.m_nType);
            EXPECT_EQ(1, e.m_nRunLimit);
            EXPECT_EQ(1, e.m_nPriority);
            EXPECT_EQ(0, Q().m_szAlertFile[0]);
            // SetUp doesn't rebuild the alert tables, and an alert left behind would go ahead of
            // the schedule in later tests.
            alerts.ResetAlertsData();
        });
    }
}

TEST_F(Quorvane, DurationsAreClampedAndLogged)
{
    // Limits and results are in hundredths of a second, with fractions cut off: 1.234 s is 123 and
    // is raised to 200, 20 s is 2000 and is lowered to 1500, 0.015 s becomes 1 and 0.009 s becomes
    // 0. A duration within its limits logs nothing, even when it is 0.
    struct Case {
        const char* dur;
        uint32_t min, max;
        uint32_t duration;
        const char* logged;
    } cases[] = {
        {"PT1.234S", 200, 0xFFFFFFFFu, 200, "Duration returned less than min sign duration"},
        {"PT20S", 0, 1500, 1500, "Duration returned greater than max sign duration"},
        {"PT0.015S", 0, 0xFFFFFFFFu, 1, nullptr},
        {"PT0.009S", 0, 0xFFFFFFFFu, 0, nullptr},
        {"PT0.009S", 300, 0xFFFFFFFFu, 300, "Duration returned less than min sign duration"},
    };
    for (const Case& c : cases) {
        SetUp();
        Run([&] {
            Store(Doc(Play(5, "F5.JPG", c.dur)));
            g_fixture = {{"F5.JPG", "f"}};
            ASSERT_EQ(1, Q().ParseSchedule(0));
            Q().m_ulMinSignDuration = c.min;
            Q().m_ulMaxSignDuration = c.max;
            // Taken after the load, so the difference below covers the pick alone.
            const uint32_t errors = Q().SchedulerError;
            CPlaylistEntry e;
            ASSERT_TRUE(Pick(&e)) << c.dur;
            EXPECT_EQ(c.duration, e.m_nDuration) << c.dur;
            EXPECT_EQ(5u, e.m_nExternalId);
            EXPECT_EQ(c.logged ? 1u : 0u, Q().SchedulerError - errors) << c.dur;
            if (c.logged) {
                // The report names the file, which lets the log be traced to a play.
                EXPECT_EQ(1u, Count(Errors(), std::string("0:") + c.logged + ":F5.JPG")) << c.dur;
            }
        });
        TearDown();
    }
}

TEST_F(Quorvane, TheEngineIsAskedWhenTheCurrentMessageEnds)
{
    Run([&] {
        // The two spans are placed around the present second, with a gap of one second between the
        // end of the first and the start of the second.
        const int32_t now = static_cast<int32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
        // "early" until 20 s from now, "late" from 21 s on.
        Store(Schedule("<ns2:TimeSpan sdt=\"" + ScheduleStamp(now - 3600) + "\" edt=\"" + ScheduleStamp(now + 20) + "\">" +
                       Play(1, "EARLY1.JPG") + "</ns2:TimeSpan><ns2:TimeSpan sdt=\"" + ScheduleStamp(now + 21) + "\" edt=\"" +
                       ScheduleStamp(now + 3600) + "\">" + Play(2, "LATE2.JPG") + "</ns2:TimeSpan>",
                       "scf=\"1\""));
        // Both files are placed by hand because kind 1 loads without downloading.
        PutContent("EARLY1.JPG");
        PutContent("LATE2.JPG");
        ASSERT_EQ(1, Q().ParseSchedule(1));
        struct Case {
            // Given in hundredths: 2350 asks 23.5 s ahead, past the change at 21 s, and 1950 asks
            // 19.5 s ahead, before it. The distance from the change leaves room for the time the
            // test itself takes.
            unsigned long remaining;
            uint32_t max;
            const char* name;
        } cases[] = {
            {0, 0xFFFFFFFFu, "EARLY1.JPG"},
            {2350, 0xFFFFFFFFu, "LATE2.JPG"},  // 23 s ahead
            {1950, 0xFFFFFFFFu, "EARLY1.JPG"}, // 19 s ahead
            {2350, 2000, "EARLY1.JPG"},        // beyond the maximum: now
        };
        for (const Case& c : cases) {
            Q().m_ulMaxSignDuration = c.max;
            CPlaylistEntry e;
            ASSERT_TRUE(Pick(&e, c.remaining));
            EXPECT_STREQ(c.name, e.m_szName) << c.remaining << " " << c.max;
        }
    });
}

TEST_F(Quorvane, EmptyChecksCountOncePerSecondAndALoadInProgressIsNotDisturbed)
{
    Run([&] {
        // Nothing loaded, no alert: 0 and nothing appended.
        CPlaylistEntry e;
        EXPECT_FALSE(Pick(&e));
        // 0 means that no schedule is loaded; once one is, a check that finds nothing due answers
        // 1.
        EXPECT_EQ(0, Q().CheckSchedule(0));

        // A span that ended long ago gives a loaded schedule without anything to play.
        Store(Schedule("<ns2:TimeSpan sdt=\"2000-01-01T00:00:00\" edt=\"2000-01-02T00:00:00\">" +
                           Play(1, "OLD1.JPG") + "</ns2:TimeSpan>",
                       "scf=\"1\""));
        ASSERT_EQ(1, Q().ParseSchedule(1));
        EXPECT_EQ(1, Q().CheckSchedule(0));
        EXPECT_EQ(1, Q().CheckSchedule(0));
        // Two checks ran within the same second, and they count as one.
        EXPECT_EQ(1u, Q().NoEventsCounter);
        // 100 ticks make one second, enough for the next check to be counted.
        tx_thread_sleep(100);
        EXPECT_EQ(1, Q().CheckSchedule(0));
        EXPECT_EQ(2u, Q().NoEventsCounter);
        EXPECT_TRUE(Playlist().empty());

        // Another thread holds the mutex as a load does: nothing is picked.
        PutContent("A1.JPG");
        Store(Doc(Play(1, "A1.JPG")));
        ASSERT_EQ(1, Q().ParseSchedule(1));
        SpawnThread([] {
            // The thread keeps the mutex while it sleeps, so the check below meets it locked; it
            // must come back with 1 instead of waiting.
            Q().Lock();
            tx_thread_sleep(50);
            Q().Unlock();
        }, 5);
        EXPECT_EQ(1, Q().CheckSchedule(0));
        EXPECT_TRUE(Playlist().empty());
        // 60 ticks outlast the holder's 50, so the mutex is free for the next check.
        tx_thread_sleep(60);
        EXPECT_EQ(1, Q().CheckSchedule(0));
        EXPECT_EQ(1u, Playlist().size());
    });
}

// A message added with priority 0 holds the sign while the schedule runs
// behind it, wherever it lands in the list: the selections that pass over
// the schedule's entries find nothing and ask the feed again, yet the list
// keeps at most the one pick that waits; once the message goes, the
// schedule's files play again in their order.
TEST_F(Quorvane, APriorityZeroMessageHoldsTheSignAndTheFeedKeepsOnePickWaiting)
{
    const std::vector<std::string> files = {"A1.JPG", "B2.JPG", "C3.JPG"};
    // Asks for one selection and puts its name in picked, empty if nothing was found. True means a
    // file of the schedule; the message and an empty selection both give false, and picked tells
    // them apart.
    auto next = [](std::string* picked) {
        char name[112] = {0};
        unsigned long id = 0, duration = 0;
        unsigned char type = 0;
        const int taken = g_PlaylistManager.GetNext(name, &id, &duration, &type);
        *picked = name;
        return taken == 1 && type == 1;  // one of the schedule's
    };
    // Where the message lands: with the list empty, or once the schedule's
    // first pick is handed out (still listed) and its next one waits.
    struct Case {
        const char* order;
        bool scheduleRuns;
        // Mode 0 inserts at the given position and mode 1 adds at the end, as the cases' texts
        // show.
        unsigned char mode, position;
    } cases[] = {
        {"alone, the list empty", false, 1, 0},
        {"first, ahead of the picks", true, 0, 0},
        {"between the pick handed out and the one waiting", true, 0, 1},
        {"last, behind the waiting pick", true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        SetUp();
        Run([&] {
            std::string plays;
            for (size_t i = 0; i < files.size(); ++i) {
                PutContent(files[i]);
                plays += Play(static_cast<int>(i + 1), files[i]);
            }
            Store(Doc(plays));
            ASSERT_EQ(1, Q().ParseSchedule(1));
            std::string picked;
            // The first selection may find the list still empty.
            if (c.scheduleRuns) {
                // The second call is made if the first one found nothing.
                ASSERT_TRUE(next(&picked) || next(&picked));
            }
            char me[] = "ME.PNG";
            ASSERT_NE(0u, g_PlaylistManager.InsertEntry(me, 0, 0, 0, c.mode, c.position, 0, 0, 0, 0, 0, 0));
            // The schedule's entries listed, by random id: none is added
            // while the message holds the sign.
            auto scheduleEntries = [] {
                // Random ids tell apart two entries for the same file, which names alone could
                // not.
                std::set<uint32_t> ids;
                for (const CPlaylistEntry& e : Playlist())
                    if (e.m_nType == 1)
                        ids.insert(e.m_nRandomId);
                return ids;
            };
            // The picks listed when the message arrives. From here on entries may disappear, but
            // an id outside this set would mean that the feed appended behind the message's back.
            const std::set<uint32_t> landed = scheduleEntries();
            int held = 0;
            for (int call = 0; call < 100; ++call) {
                EXPECT_FALSE(next(&picked)) << "call " << call << ": " << picked;
                held += picked == "ME.PNG";
                const std::set<uint32_t> listed = scheduleEntries();
                ASSERT_LE(listed.size(), 1u) << "call " << call;
                // std::includes needs sorted input, which the two sets provide.
                ASSERT_TRUE(std::includes(landed.begin(), landed.end(), listed.begin(), listed.end()))
                    << "call " << call;
            }
            // Selections that find nothing may come in between, so half of the hundred is enough.
            EXPECT_GE(held, 50);

            // The message goes: the schedule's files in order, the first
            // within the next two selections.
            ASSERT_EQ(1, g_PlaylistManager.RemoveEntry(me, 0, true));
            std::vector<std::string> picks;
            // The bound of 12 ends the loop even if the schedule doesn't resume; four picks from
            // three files take the order once past its end.
            for (int call = 0; call < 12 && picks.size() < 4; ++call) {
                if (next(&picked))
                    picks.push_back(picked);
                else if (picks.empty()) {
                    EXPECT_LT(call, 2) << picked;
                }
            }
            ASSERT_EQ(4u, picks.size());
            // Any of the files may come first. Starting with C3.JPG at index 2, the expected order
            // is C3, A1, B2 and C3 again, through the remainder by 3.
            const size_t first = std::find(files.begin(), files.end(), picks[0]) - files.begin();
            // A name not in the list gives index 3 and stops here, before it is used as a starting
            // point.
            ASSERT_LT(first, files.size()) << picks[0];
            for (size_t i = 0; i < picks.size(); ++i)
                EXPECT_EQ(files[(first + i) % files.size()], picks[i]) << i;
        });
        TearDown();
    }
}

TEST_F(Quorvane, AlertSchedulesReachTheEngine)
{
    Run([&] {
        Store(Doc(Play(1, "A1.JPG")));
        ASSERT_EQ(1, Q().ParseSchedule(1));
        char bad[] = "<not an alert";
        // The call answers 1 even for text that is no alert; the refusal shows in the error log
        // alone.
        EXPECT_EQ(1, Q().UpdateInterruptSchedule(bad));
        EXPECT_EQ(1u, Count(Errors(), "0:Schedule could not be updated:Schedule Content Invalid!!"));
        // A1.JPG was neither placed nor downloaded in this test, and the result is 1 all the same.
        EXPECT_EQ(1, Q().VerifyScheduleContent(false));
    });
}

} // namespace
