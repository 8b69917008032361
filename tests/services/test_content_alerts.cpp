// The content service's alerts in virtual time: the alert scheduler's picks
// (exclusive, rotational, multi-frame), its tables' limits and expiries, and
// the alert-schedule answer read in its passes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/DateUtils.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/PlayerDownloadsDouble.h"
#include "tests/services/SignedService.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// These three reach into one global client, so whatever a test leaves in it is still there for the
// next one; SetUp clears the parts these tests rely on.
CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }
CAlertAppLayer& Client() { return g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer; }
CZ9PlayerSchedule& Alerts() { return Client().m_Schedule; }

// Table date-time (full year, month 1-12) of now plus `offset` seconds.
struct tm TableTime(long offset)
{
    // The clock fills in years since 1900 and months from 0, which is the form r7_mktime takes;
    // the table form is made only at the end.
    struct tm now;
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    now.tm_isdst = 0;
    struct tm out;
    // Adding the offset in seconds lets it carry through days, months and years: 50 seconds after
    // 23:59:50 on 31 December falls in January of the next year.
    r7_gmtime(r7_mktime(&now) + int32_t(offset), &out);
    out.tm_year += 1900;
    out.tm_mon += 1;
    return out;
}

// Builds an alert whose start is startOffset seconds from now, negative for one already running,
// and whose end is a day ahead. The exclusive phase begins with all its seconds left. Fields not
// set, such as the turn counter, are zero.
AlertsTableEntry_s Alert(uint32_t eventId, uint32_t playlistId, int32_t exclusive, int32_t rotational,
                         int32_t interval, long startOffset, uint8_t frames)
{
    AlertsTableEntry_s a = {};
    a.eventId = eventId;
    a.type = 1;
    a.exclusiveLeft = a.exclusiveDuration = exclusive;
    a.rotationalDuration = rotational;
    a.rotationInterval = interval;
    a.start = TableTime(startOffset);
    a.end = TableTime(86400);
    a.playlistId = playlistId;
    a.frames = frames;
    return a;
}

// The delete date stays zero, which stands for none; a test that wants an expiry sets it
// afterwards. The duration is in seconds here, while CheckAlerts hands it out in hundredths.
PlayListsTableEntry_s Entry(uint32_t playlistId, uint32_t mediaId, const char* name, uint32_t seconds)
{
    PlayListsTableEntry_s e = {};
    e.playlistId = playlistId;
    e.mediaId = mediaId;
    snprintf(e.name, sizeof e.name, "%s", name);
    e.duration = seconds;
    return e;
}

// Names of `picks` picks, "-" for a pick without an alert.
std::string Picks(int picks)
{
    // Each pick moves the scheduler on, so two calls in a row continue the same rotation and do
    // not start it again.
    std::string out;
    for (int i = 0; i < picks; ++i) {
        // Cleared for each pick, so a name from the one before cannot appear in the result.
        char name[110] = {};
        unsigned long duration = 0, id = 0;
        if (!out.empty())
            out += " ";
        out += Alerts().CheckAlerts(name, &duration, &id) ? name : "-";
    }
    return out;
}

std::vector<std::string> QueuedErrors() { return QueuedErrorReports(); }

// Each fetch is noted as name:id:size:alert and each download error as kind:message, in call
// order, so one vector comparison checks both the arguments and the order.
std::vector<std::string> g_fetched;
std::vector<std::string> g_downloadErrors;
bool g_failDigest = false;

// Fixture that replaces the player's downloads with recorders. No file is transferred: a test sees
// which ones the alert client asked for and decides whether they succeed.
class ContentAlerts : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_fetched.clear();
        g_downloadErrors.clear();
        g_failDigest = false;
        g_WebClientManager.m_bSchedClientEnabled = 1;
        g_PlayerDownloads = {};
        g_PlayerDownloads.GetFile = [](char* name, int id, unsigned long size, char*, unsigned char alert) {
            g_fetched.push_back(std::string(name) + ":" + std::to_string(id) + ":" + std::to_string(size) + ":" +
                                std::to_string(alert));
            // A failing fetch does two things together: it raises the player's digest flag and
            // returns 0. The tests of stopped passes and of retries build on both.
            if (g_failDigest)
                Player().m_bDigestFailed = 1;
            return g_failDigest ? 0 : 1;
        };
        g_PlayerDownloads.DownloadError = [](unsigned char kind) {
            // The name comes from the player's message buffer and is copied at once into the
            // recorded string, so later use of that buffer cannot change it.
            g_downloadErrors.push_back(std::to_string(kind) + ":" + Player().m_szMessage);
        };
        // The log is a member of a global object, so it is destroyed and built again in place.
        // Reports queued by an earlier test would otherwise be counted in the exact sizes checked
        // below.
        Player().m_ErrorLog.~CZ9PlayerErrorLog();
        new (&Player().m_ErrorLog) CZ9PlayerErrorLog();
        Alerts().ResetAlertsData();
        Client().m_nAlertChangeFlag = 0;
    }
    void TearDown() override { g_PlayerDownloads = {}; }

    // Runs the body inside the kernel with a card inserted and the content folder made, since the
    // tests place files in that folder. The tables are emptied once more here, so the body starts
    // without entries.
    void Run(const std::function<void()>& body)
    {
        RunInKernel([&] {
            InsertCard();
            fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
            Alerts().ResetAlertsData();
            body();
        });
    }
};

// Each case fills the two tables and compares a row of picks as text. The expected text gives the
// order of turns, with "-" where regular content would play.
TEST_F(ContentAlerts, PicksTakeTurnsAsTheRulesSay)
{
    struct Case {
        const char* what;
        std::vector<AlertsTableEntry_s> alerts;
        std::vector<PlayListsTableEntry_s> entries;
        int picks;
        const char* shown;
    };
    Run([&] {
        // Built inside the kernel run, as Alert() counts its offsets from the clock at this
        // moment. An alert started 100 s ago with 60 s exclusive is 40 s into its rotational
        // phase; with interval 3 it lets three picks pass and takes the fourth, alone or beside an
        // exclusive alert.
        const Case cases[] = {
            {"one exclusive alert every pick",
             {Alert(1, 10, 3600, 0, 0, -5, 1)},
             {Entry(10, 100, "A.JPG", 8)},
             4,
             "A.JPG A.JPG A.JPG A.JPG"},
            {"three entries in turn",
             {Alert(1, 10, 3600, 0, 0, -5, 3)},
             {Entry(10, 100, "A.JPG", 8), Entry(10, 101, "B.JPG", 8), Entry(10, 102, "C.JPG", 8)},
             7,
             "A.JPG B.JPG C.JPG A.JPG B.JPG C.JPG A.JPG"},
            {"two exclusive alerts alternate",
             {Alert(1, 10, 3600, 0, 0, -5, 1), Alert(2, 20, 3600, 0, 0, -5, 1)},
             {Entry(10, 100, "A.JPG", 8), Entry(20, 200, "X.JPG", 8)},
             4,
             "A.JPG X.JPG A.JPG X.JPG"},
            {"rotation interval 3 between exclusive picks",
             {Alert(1, 10, 3600, 0, 0, -5, 1), Alert(2, 20, 60, 1000, 3, -100, 1)},
             {Entry(10, 100, "A.JPG", 8), Entry(20, 200, "R.JPG", 8)},
             9,
             "A.JPG A.JPG A.JPG R.JPG A.JPG A.JPG A.JPG R.JPG A.JPG"},
            {"rotational alone: every fourth pick",
             {Alert(2, 20, 60, 1000, 3, -100, 1)},
             {Entry(20, 200, "R.JPG", 8)},
             8,
             "- - - R.JPG - - - R.JPG"},
            {"not yet started", {Alert(1, 10, 3600, 0, 0, 50, 1)}, {Entry(10, 100, "A.JPG", 8)}, 2, "- -"},
        };
        for (const Case& c : cases) {
            // The turn counters are kept in the table entries, so emptying the tables also keeps
            // one case's rotation out of the next.
            Alerts().ResetAlertsData();
            for (const AlertsTableEntry_s& a : c.alerts)
                Alerts().m_AlertsTable.InsertEntry(a);
            for (const PlayListsTableEntry_s& e : c.entries)
                Alerts().m_PlayListsTable.InsertEntry(e);
            // The left side is a std::string, so the texts are compared by content and not by
            // pointer.
            EXPECT_EQ(Picks(c.picks), c.shown) << c.what;
        }
        // What a pick hands over: duration in hundredths, the media id.
        Alerts().ResetAlertsData();
        Alerts().m_AlertsTable.InsertEntry(Alert(1, 10, 3600, 0, 0, -5, 1));
        Alerts().m_PlayListsTable.InsertEntry(Entry(10, 4321, "A.JPG", 8));
        char name[110] = {};
        unsigned long duration = 0, id = 0;
        EXPECT_EQ(Alerts().CheckAlerts(name, &duration, &id), 1);
        // 8 seconds * 100 = 800.
        EXPECT_EQ(duration, 800u);
        EXPECT_EQ(id, 4321u);
    });
}

TEST_F(ContentAlerts, MissingEntriesLimitsAndPhases)
{
    Run([&] {
        // An alert without its playlist entry.
        Alerts().m_AlertsTable.InsertEntry(Alert(1, 9, 3600, 0, 0, -5, 1));
        // The only entry belongs to playlist 10 while the alert names 9, so the table is not empty
        // but the lookup still fails.
        Alerts().m_PlayListsTable.InsertEntry(Entry(10, 100, "A.JPG", 8));
        EXPECT_EQ(Picks(1), "-");
        std::vector<std::string> errors = QueuedErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "3|Could not find playlist entry! Missing File(s)|Scheduler|"
                             "File with playlist id = 9 is missing!");

        // The 101st alert and the 1,001st entry: refused, one message each.
        Alerts().ResetAlertsData();
        // Event ids 0 to 99 fill the table exactly; each of these inserts must still report 1.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(Alerts().m_AlertsTable.InsertEntry(Alert(i, 10, 3600, 0, 0, -5, 1)), 1);
        EXPECT_EQ(Alerts().m_AlertsTable.InsertEntry(Alert(100, 10, 3600, 0, 0, -5, 1)), 0);
        // A second refused insert, which must not queue a second message; the count of three
        // reports below depends on that.
        EXPECT_EQ(Alerts().m_AlertsTable.InsertEntry(Alert(101, 10, 3600, 0, 0, -5, 1)), 0);
        // All share playlist 10, so the limit is on rows in the table and not on playlists.
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ(Alerts().m_PlayListsTable.InsertEntry(Entry(10, i, "A.JPG", 8)), 1);
        EXPECT_EQ(Alerts().m_PlayListsTable.InsertEntry(Entry(10, 1000, "A.JPG", 8)), 0);
        EXPECT_EQ(Alerts().m_PlayListsTable.InsertEntry(Entry(10, 1001, "A.JPG", 8)), 0);
        // Reading the reports does not remove them: the missing-entry report from the start is
        // still first, and one for each full table follows, three in all.
        errors = QueuedErrors();
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_EQ(errors[1], "8|Max Number of Alert Entries exceeded!|DataServices|"
                             "Contact ZVR engineering of this message exists");
        EXPECT_EQ(errors[2], "8|Max Number of PlayList Entries exceeded!|DataServices|"
                             "Contact ZVR engineering of this message exists");

        // Phases: started 100 s ago with 60 s exclusive.
        struct Phase {
            // The alert ends when its exclusive and rotational seconds are both used up. With 60 s
            // exclusive and 100 s gone, 30 and 39 end at 90 and 99 and are removed; 40 ends
            // exactly at 100 and still stays.
            int32_t rotational;
            int32_t count;  // alerts left after one pick
        } const phases[] = {{30, 0}, {39, 0}, {40, 1}, {100, 1}};
        for (const Phase& p : phases) {
            Alerts().ResetAlertsData();
            Alerts().m_AlertsTable.InsertEntry(Alert(1, 10, 60, p.rotational, 5, -100, 1));
            Alerts().m_PlayListsTable.InsertEntry(Entry(10, 100, "A.JPG", 8));
            // The result is not needed; the pick is made because it also removes finished alerts
            // and updates the seconds left.
            Picks(1);
            EXPECT_EQ(Alerts().m_AlertsTable.m_nCount, p.count) << p.rotational;
            if (p.count) {
                // The 60 exclusive seconds passed 40 s ago, and what is left stops at 0 and does
                // not go negative.
                EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].exclusiveLeft, 0);
            }
        }
    });
}

// A playlist entry past its delete date loses its file during a pick. The same name in the card's
// root shows that the deletion works in the content folder, whatever folder was current before.
TEST_F(ContentAlerts, ExpiredMediaIsDeletedInTheContentFolderOnly)
{
    Run([&] {
        CardWrite("ORVANTIS/OLD.JPG", "old");
        CardWrite("ORVANTIS/KEEP.JPG", "keep");
        CardWrite("ORVANTIS/LATER.JPG", "later");
        CardWrite("OLD.JPG", "a file of the card's root by the same name");
        PlayListsTableEntry_s old = Entry(10, 1, "OLD.JPG", 8);
        // One second in the past is enough to expire, while the entry with an hour to go must keep
        // its file.
        old.deleteDate = TableTime(-1);
        PlayListsTableEntry_s keep = Entry(10, 2, "KEEP.JPG", 8);  // no delete date
        PlayListsTableEntry_s later = Entry(10, 3, "LATER.JPG", 8);
        later.deleteDate = TableTime(3600);
        for (const PlayListsTableEntry_s& e : {old, keep, later})
            Alerts().m_PlayListsTable.InsertEntry(e);
        // There is no alert to show, yet the pick still goes through the playlist table and
        // deletes the expired file.
        EXPECT_EQ(Picks(1), "-");
        std::string text;
        EXPECT_FALSE(CardFile("ORVANTIS/OLD.JPG", &text));
        EXPECT_TRUE(CardFile("OLD.JPG", &text));
        EXPECT_TRUE(CardFile("ORVANTIS/KEEP.JPG", &text));
        EXPECT_TRUE(CardFile("ORVANTIS/LATER.JPG", &text));
        EXPECT_EQ(Alerts().m_PlayListsTable.m_nCount, 3);  // entries stay
    });
}

// ---- the alert-schedule answer ----

std::string Answer(const std::string& alts, const std::string& plts, const char* root = "GetAlertsResponse")
{
    // The root name goes into both the opening and the closing tag, so even a foreign or prefixed
    // root gives balanced tags; that case tests the root check and not the XML reader.
    return std::string("<?xml version=\"1.0\"?><") + root + ">" + alts + plts + "</" + root + ">";
}

// One alert element with 3600 s exclusive, 600 s rotational and interval 2, running from 2020 to
// the end of 2099. Extra text is placed inside the tag as further attributes.
std::string Alt(int eid, int pid, const char* extra = "")
{
    char text[400];
    snprintf(text, sizeof text,
             "<alt aeid=\"%d\" atid=\"1\" apm=\"0\" edur=\"3600\" rdur=\"600\" ri=\"2\" sd=\"1/1/2020 0:00:00\" "
             "ed=\"12/31/2099 23:59:59\" pid=\"%d\" %s/>",
             eid, pid, extra);
    return text;
}

// One playlist element of 10 bytes and 7 seconds. The extra argument replaces the default po="1"
// and is not added to it, so a caller passing its own text must include po if it wants one.
std::string Plt(int pid, int mid, const char* name, const char* extra = "po=\"1\"")
{
    char text[400];
    snprintf(text, sizeof text, "<plt pid=\"%d\" mid=\"%d\" fn=\"%s\" fs=\"10\" fh=\"aGFzaA==\" dur=\"7\" %s/>", pid,
             mid, name, extra);
    return text;
}

// ParseResponse takes a writable buffer, so it gets a local copy and the caller's text stays as it
// was.
int Parse(const std::string& text)
{
    std::string copy = text;
    return Client().ParseResponse(&copy[0], copy.size());
}

TEST_F(ContentAlerts, AnswerPassesFillTheTables)
{
    Run([&] {
        // Two alerts (the second "deleted" as text yet taken), a playlist,
        // a child file and an unsafe name.
        const std::string doc =
            Answer(Alt(1, 10) + Alt(2, 20, "df=\"true\"") + Alt(3, 30, "df=\"1\""),
                   Plt(10, 100, "A.JPG") + Plt(20, 200, "B.JPG") + Plt(20, 201, "C.JPG") +
                       Plt(0, 300, "LIST.kwim", "po=\"0\"") + Plt(0, 301, "CHILD.JPG", "po=\"0\"") +
                       Plt(10, 102, "..\\EVIL.JPG") + Plt(40, 400, "ORPHAN.JPG"));
        // Fetches come in a fixed order: the child file of playlist 0 first, then the entries of
        // playlists that an alert names, in document order, and the .kwim list last. ORPHAN.JPG is
        // not fetched, as no alert names playlist 40.
        ASSERT_EQ(Parse(doc), 1);
        EXPECT_EQ(Client().m_nOutcome, 0);
        const std::vector<std::string> fetched = {"CHILD.JPG:301:10:1", "A.JPG:100:10:1", "B.JPG:200:10:1",
                                                  "C.JPG:201:10:1", "LIST.kwim:300:10:1"};
        EXPECT_EQ(g_fetched, fetched);
        ASSERT_EQ(g_downloadErrors.size(), 1u);
        // The name with a parent folder in it is reported with kind 15 and is missing from the
        // fetches, while the rest of the answer is still taken.
        EXPECT_EQ(g_downloadErrors[0], "15:..\\EVIL.JPG");
        // Three alerts were sent. The one with df="1" is left out, while df="true" does not count
        // as deleted.
        ASSERT_EQ(Alerts().m_AlertsTable.m_nCount, 2);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[1].eventId, 2u);
        // The frame count is not in the answer; it is the number of entries of the alert's
        // playlist, here B.JPG and C.JPG.
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[1].frames, 2);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[1].start.tm_year, 2020);
        // Seven elements less the refused name. ORPHAN.JPG is among the six, so an entry can stand
        // in the table without having been fetched.
        EXPECT_EQ(Alerts().m_PlayListsTable.m_nCount, 6);  // not the unsafe name
        EXPECT_EQ(Alerts().m_PlayListsTable.m_Entries[0].deleteDate.tm_year, 0);
        EXPECT_EQ(Alerts().m_PlayListsTable.m_Entries[0].duration, 7u);

        // A repeated "aeid" keeps its turn counter; a missing alert goes.
        Alerts().m_AlertsTable.m_Entries[0].turns = 5;
        // A value the answer does not contain, to tell kept fields from renewed ones. After the
        // next answer the 77 and the turn counter remain, while the seconds left, the playlist and
        // the frame count come from the new text.
        Alerts().m_AlertsTable.m_Entries[0].exclusiveDuration = 77;
        g_fetched.clear();
        ASSERT_EQ(Parse(Answer(Alt(1, 11), Plt(11, 110, "D.JPG"))), 1);
        ASSERT_EQ(Alerts().m_AlertsTable.m_nCount, 1);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].turns, 5);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].exclusiveDuration, 77);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].exclusiveLeft, 3600);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].playlistId, 11u);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].frames, 1);

        // Refused answers change nothing.
        struct Refused {
            // The outcome tells the two kinds of refusal apart: 0 for well-formed XML under
            // another root, 2 for text that breaks off. ParseResponse returns 0 for both.
            const char* what;
            std::string text;
            int outcome;
        } const refused[] = {
            {"foreign root", Answer(Alt(7, 70), Plt(70, 700, "F.JPG"), "Other"), 0},
            {"prefixed root", Answer(Alt(7, 70), Plt(70, 700, "F.JPG"), "a:GetAlertsResponse"), 0},
            {"not XML", "<GetAlertsResponse><alt aeid=\"7\"", 2},
        };
        // Emptied first, so that finding it empty after the loop proves that no refused answer led
        // to a fetch.
        g_fetched.clear();
        for (const Refused& r : refused) {
            EXPECT_EQ(Parse(r.text), 0) << r.what;
            EXPECT_EQ(Client().m_nOutcome, r.outcome) << r.what;
            EXPECT_EQ(Alerts().m_AlertsTable.m_nCount, 1) << r.what;
            EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].eventId, 1u) << r.what;
        }
        EXPECT_TRUE(g_fetched.empty());
        // The schedule's own namespace as default: read as it stands.
        EXPECT_EQ(Parse("<GetAlertsResponse xmlns=\"http://example.invalid/alerts/1_1\">" + Alt(8, 80) +
                        Plt(80, 800, "G.JPG") + "</GetAlertsResponse>"),
                  1);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].eventId, 8u);

        // A digest failure stops the passes before the tables.
        g_failDigest = true;
        // The fetches come before the tables are replaced, so a failure among them leaves alert 8
        // in force and not a half-filled schedule.
        EXPECT_EQ(Parse(Answer(Alt(9, 90), Plt(90, 900, "H.JPG"))), 0);
        EXPECT_EQ(Client().m_bDownloadFailed, 1);
        EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].eventId, 8u);
    });
}

// ---- the fetch over a signed session ----

TEST_F(ContentAlerts, FetchedScheduleFillsTheTablesAndRetriesDigestFailures)
{
    // Runs GetAlertsSchedule against a simulated service. The answer function holds references to
    // body, acf and refuse, so the test steers each following request by changing them between
    // calls.
    ContentPeer peer;
    SignedService service;
    std::string body;
    int acf = 0;
    bool refuse = false;
    std::vector<std::string> messages;
    peer.answer = [&](const std::string& request) {
        const std::string action = ContentPeer::Header(request, "Action");
        if (action == "SecurityInit")
            return ContentPeer::Ok(service.keyXml);
        // Status messages are recorded as KIND:ID in the order they arrive, for the comparison at
        // the end of the test.
        if (action == "CONFIRM") {
            messages.push_back(ContentPeer::Header(request, "KIND") + ":" + ContentPeer::Header(request, "ID"));
            return ContentPeer::Ok("");
        }
        // Only the schedule request is refused; the session requests are still answered, so the
        // failure cannot come from the session.
        if (refuse && action == "GetAlertSchedule")
            return std::string("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        // Other actions get a signed empty body, but with the same acf header, so they too carry
        // the current change flag.
        return service.Signed(action == "GetAlertSchedule" ? body : "", "acf: " + std::to_string(acf) + "\r\n");
    };
    // The layers are handed bare pointers to these buffers, so they are declared outside the
    // kernel run and outlive it. The request buffer is shared by the player, poll and alert
    // layers, while the poll reply has its own.
    std::vector<unsigned char> request(300001), reply(300001), pollReply(300001);
    nx_host_use_sim();
    RunInKernel(
        [&] {
            InsertCard();
            fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
            Alerts().ResetAlertsData();
            service.Make();
            peer.Listen();
            CZ9PlayerAppLayer& p = Player();
            // Destroyed and built again in place, then initialized, so no connection state from an
            // earlier test is carried into this session.
            p.m_HttpLayer.~CZ9PlayerHttpLayer();
            new (&p.m_HttpLayer) CZ9PlayerHttpLayer();
            p.m_HttpLayer.Initialize();
            p.m_pRequest = request.data();
            p.m_pReply = reply.data();
            p.m_bSessionRestart = 1;
            // This is the value expected in m_nRetryWait after a failed fetch.
            p.m_nRetryInterval = 120;
            p.SetServiceURL("http://10.0.0.90/svc");
            p.SetPlayerId("{0A1B2C3D-0000-1111-2222-333344445555}");
            COrvantisNotifications& notes = g_WebClientManager.m_OrvnWsClient.m_Notifications;
            notes.InitializePollService(request.data(), pollReply.data());
            notes.SetPollUrl("http://10.0.0.90/poll");
            notes.SetPlayerMessageLevel(1);
            CAlertAppLayer& client = Client();
            client.Initialize(request.data(), reply.data());

            // A new schedule: read, the tables filled, messages 3 and 4.
            acf = 5;
            // From here on, a new acf value means a changed schedule. The flag is stored only once
            // the answer has been taken, which the later steps check.
            body = Answer(Alt(1, 10), Plt(10, 100, "A.JPG"));
            EXPECT_EQ(client.GetAlertsSchedule(), 1);
            EXPECT_EQ(client.m_nAlertChangeFlag, 5u);
            EXPECT_EQ(Alerts().m_AlertsTable.m_nCount, 1);
            EXPECT_NE(client.m_nAlertScheduleTime, 0u);
            // The same flag again: nothing to do.
            body = Answer(Alt(2, 20), Plt(20, 200, "B.JPG"));
            EXPECT_EQ(client.GetAlertsSchedule(), 1);
            // The body already holds alert 2, but the flag is still 5, so the table keeps alert 1:
            // the flag decides, not the content.
            EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].eventId, 1u);
            // An empty answer with a new flag: the alerts end, no message.
            acf = 6;
            body.clear();
            EXPECT_EQ(client.GetAlertsSchedule(), 1);
            EXPECT_EQ(Alerts().m_AlertsTable.m_nCount, 0);
            EXPECT_EQ(client.m_nAlertChangeFlag, 6u);
            // A foreign root changes nothing and fails.
            acf = 7;
            body = Answer(Alt(3, 30), Plt(30, 300, "C.JPG"), "Other");
            EXPECT_EQ(client.GetAlertsSchedule(), 0);
            // The stored flag stays at 6 after the failure, so the service's 7 still counts as new
            // and the next call fetches again.
            EXPECT_EQ(client.m_nAlertChangeFlag, 6u);
            EXPECT_EQ(client.m_nRetryWait, 120u);
            // A digest failure: fetched again three times, then a failure.
            body = Answer(Alt(3, 30), Plt(30, 300, "C.JPG"));
            g_failDigest = true;
            for (int attempt = 1; attempt <= 4; ++attempt) {
                // Cleared before each call so that a 1 seen afterwards was set by that call. The
                // first three failures return 1 and set it to ask for another fetch; the fourth
                // gives up with 0 and leaves it clear.
                client.m_bAlertChanged = 0;
                EXPECT_EQ(client.GetAlertsSchedule(), attempt <= 3 ? 1 : 0) << attempt;
                EXPECT_EQ(client.m_bAlertChanged, attempt <= 3 ? 1 : 0) << attempt;
            }
            g_failDigest = false;
            // The flag was not stored by the four failures, so the same 7 is read again, now with
            // working downloads, and only then is it taken over.
            EXPECT_EQ(client.GetAlertsSchedule(), 1);
            EXPECT_EQ(client.m_nAlertChangeFlag, 7u);
            EXPECT_EQ(Alerts().m_AlertsTable.m_Entries[0].eventId, 3u);
            // The service refuses: the retry interval.
            refuse = true;
            acf = 8;
            // Still 120 from the foreign root, so it is cleared to show that the refusal sets it
            // again.
            client.m_nRetryWait = 0;
            EXPECT_EQ(client.GetAlertsSchedule(), 0);
            EXPECT_EQ(client.m_nRetryWait, 120u);
            EXPECT_EQ(Alerts().m_AlertsTable.m_nCount, 1);
            // The notifications object is global and outlasts the test, so its message level is
            // put back.
            g_WebClientManager.m_OrvnWsClient.m_Notifications.SetPlayerMessageLevel(0);
        },
        10, CreateContentStack);
    nx_host_shutdown();
    // Kind 3 is sent for each schedule received and kind 4 once its tables are filled. Flag 7
    // gives six of kind 3, from the foreign root, the four digest failures and the final success,
    // but one of kind 4. The unchanged flag, the empty answer and the refusal add none.
    const std::vector<std::string> expected = {"3:5", "4:5", "3:7", "3:7", "3:7", "3:7", "3:7", "3:7", "4:7"};
    EXPECT_EQ(messages, expected);
}

}  // namespace
