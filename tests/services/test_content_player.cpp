// The content player in virtual time: its management task (clean-up of
// content not played for the cleanup time, "SYSTEM.XML", the captured frame,
// restarts and stop), its status texts, its requests and sessions against a
// scripted service, the content task's one-second passes, the player
// messages and change-flag poll, and the web client manager's start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "display/CR7Display.h"
#include "fx_api.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/buffs.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/ShellCommand.h"
#include "tests/services/SignedService.h"
#include "tests/system/SystemTestEnv.h"
#include "peripherals/CPeripheral.h"

namespace {

const unsigned long kDay = 86400;
const unsigned long kStart = 1780000000UL;  // GMT seconds, 2026
const char kUrl[] = "http://content.example/svc";

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

// The web client manager as the static initialiser leaves it: kernel objects
// of an earlier run are gone with their kernel.
void FreshManager()
{
    // The object is rebuilt in its own storage, so Player() and every use of g_WebClientManager
    // keep the same address. Each test calls this before it sets manager fields, because the
    // rebuild discards them.
    g_WebClientManager.~CWebClientManager();
    new (&g_WebClientManager) CWebClientManager();
}

// Threads of the running kernel with this name.
int ThreadsNamed(const char* name)
{
    int count = 0;
    TX_THREAD* t = tx_thread_created_first();
    // ThreadX links its created threads in a ring, where the last one points back to the first.
    // The count ends the walk; the null test alone would not.
    for (ULONG i = 0, n = tx_thread_created_count(); t && i < n; ++i) {
        CHAR* text = nullptr;
        TX_THREAD* next = nullptr;
        tx_thread_info_get(t, &text, nullptr, nullptr, nullptr, nullptr, nullptr, &next, nullptr);
        if (text && strcmp(text, name) == 0)
            ++count;
        t = next;
    }
    return count;
}

UINT ThreadState(TX_THREAD* thread)
{
    // 0xFF is no ThreadX state, so a failed query cannot pass for TX_COMPLETED or TX_SUSPENDED.
    UINT state = 0xFF;
    tx_thread_info_get(thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return state;
}

void SetNow(unsigned long gmt) { g_Peripheral.m_Clock.SetGMTime(gmt); }

void WriteContent(FX_MEDIA* media, const char* name)
{
    // The result is not checked here, because a failed creation shows in the open that follows.
    // The file's content is its own name.
    fx_file_create(media, const_cast<CHAR*>(name));
    FX_FILE file;
    memset(&file, 0, sizeof file);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(FX_SUCCESS, fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE));
    fx_file_write(&file, const_cast<char*>(name), strlen(name));
    fx_file_close(&file);
}

bool Exists(FX_MEDIA* media, const char* name)
{
    // The name is resolved against the calling thread's current directory, which the clean-up test
    // sets to \ORVANTIS. The attributes, size and time are fetched only because the call fills
    // them; its status alone decides.
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size;
    return fx_directory_information_get(media, const_cast<CHAR*>(name), &attributes, &size, &year, &month, &day,
                                        &hour, &minute, &second) == FX_SUCCESS;
}

std::vector<std::string> Records(CZ9PlayerAppLayer& player)
{
    // The names are copied into strings, so a list taken before the clean-up stays valid after the
    // records have gone.
    std::vector<std::string> names;
    for (int i = 0; i < player.m_nFileCount; ++i)
        names.push_back(player.m_FileList[i]->name);
    return names;
}

// ---- management task --------------------------------------------------------------

TEST(ContentManagementTask, CleansUpContentNotPlayedForSixtyDays)
{
    FreshBoard();
    FreshManager();
    CZ9PlayerAppLayer& player = Player();
    bool keptHash = true, removedHash = false;
    std::vector<std::string> before, after;
    std::vector<bool> present;
    int threads = 0;
    uint32_t restarts = 0;
    UINT stopped = 0;
    RunInKernel([&] {
        InsertCard();
        InitBuffers();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        fx_directory_create(media, const_cast<CHAR*>("ORVANTIS"));
        // FileX keeps a pointer to this structure for the thread, so it has to live until
        // fx_directory_local_path_clear at the end of the body.
        FX_LOCAL_PATH path;
        fx_directory_local_path_set(media, &path, const_cast<CHAR*>("\\ORVANTIS"));
        // The last two names are log files. They and the SUB directory get no record, so the
        // clean-up leaves them alone however old they are.
        const char* const files[] = {"10.jpg", "11.jpg", "12.jpg", "13.png_KTWB", "14.TMP",
                                     "gone.png", "ErrorLog.xml", "RuntimeLog.txt"};
        for (const char* f : files)
            WriteContent(media, f);
        fx_directory_create(media, const_cast<CHAR*>("SUB"));
        // The cache keys carry the directory but no leading backslash. One key belongs to a file
        // that expires and one to a file that stays, so both outcomes for a stored hash are seen.
        char key10[] = "ORVANTIS\\10.jpg", key12[] = "ORVANTIS\\12.jpg";
        char hash[] = "ABCDEFGHIJKLMNOPQRSTUVW=";
        g_DirectoryFile.m_Cache.PutEntry(key10, hash);
        g_DirectoryFile.m_Cache.PutEntry(key12, hash);

        // All six records start with this time. At the clean-up, 60 days and 1 second later,
        // 10.jpg is past the limit, 11.jpg is exactly 60 days old and goes too, 12.jpg is one
        // second short and stays, and 14.TMP is only about 30 days old.
        SetNow(kStart);
        player.LogCurrentContent();
        player.LogCurrentContent();  // every file once
        before = Records(player);
        SetNow(kStart + 1);
        player.LogFilePlayed(const_cast<char*>("11.jpg"));  // expires exactly at the cleanup
        SetNow(kStart + 2);
        player.LogFilePlayed(const_cast<char*>("12.jpg"));  // one second later
        SetNow(kStart + 30 * kDay);
        player.LogFilePlayed(const_cast<char*>("14.TMP"));
        // The record of gone.png stays behind without a file. The clean-up must drop it although
        // there is nothing left to delete.
        fx_file_delete(media, const_cast<CHAR*>("gone.png"));  // deleted by other means

        // One task for the manager's and the player's own call.
        EXPECT_EQ(1, player.CreateTask());
        EXPECT_EQ(1, player.CreateTask());
        threads = ThreadsNamed("Kavecast Management Task");
        SetNow(kStart + 60 * kDay + 1);
        // This is the same flag that a content task pass raises once an hour, which Raised()
        // reports as "cleanup".
        tx_event_flags_set(&player.m_EventFlags, 0x4, TX_OR);
        // The sleep hands the processor to the management task, so the records and files are read
        // after the clean-up and not before it.
        tx_thread_sleep(50);
        after = Records(player);
        for (const char* f : files)
            present.push_back(Exists(media, f));
        CACHED_FILE_INFO info;
        memset(&info, 0, sizeof info);
        snprintf(info.name, sizeof info.name, "%s", key10);
        // GetEntry gives 0 when the key is not in the cache: the hash of 10.jpg has to go with its
        // file, or a later lookup would vouch for content that is no longer there.
        removedHash = g_DirectoryFile.m_Cache.GetEntry(&info) == 0;
        snprintf(info.name, sizeof info.name, "%s", key12);
        keptHash = g_DirectoryFile.m_Cache.GetEntry(&info) == 1;

        player.ResetOrvantisThread();  // the content task's first call: no restart
        player.ResetOrvantisThread();
        restarts = player.m_nThreadRestarts;
        // The stop mark is set before the flag that wakes the task, so the task finds it as soon
        // as it runs.
        player.m_bStop = 1;
        tx_event_flags_set(&player.m_EventFlags, 0x10000000UL, TX_OR);
        tx_thread_sleep(5);
        // TX_COMPLETED means that the thread's entry function returned by itself; a thread ended
        // from outside would be in TX_TERMINATED.
        stopped = ThreadState(&player.m_ManagerThread);
        fx_directory_local_path_clear(media);
    });
    EXPECT_EQ((std::vector<std::string>{"10.jpg", "11.jpg", "12.jpg", "13.png_KTWB", "14.TMP", "gone.png"}), before);
    EXPECT_EQ((std::vector<std::string>{"12.jpg", "14.TMP"}), after);
    // The values follow the order of files[]: of the content only 12.jpg and 14.TMP are left, and
    // both log files are still there.
    EXPECT_EQ((std::vector<bool>{false, false, true, false, true, false, true, true}), present);
    EXPECT_TRUE(removedHash);
    EXPECT_TRUE(keptHash);
    EXPECT_EQ(1, threads);
    EXPECT_EQ(1u, restarts);
    EXPECT_EQ(TX_COMPLETED, stopped);
    // The last event still reads 4, the clean-up flag, so the flag that woke the task for its stop
    // was not recorded over it.
    EXPECT_EQ(4, player.m_nLastEvent);
    EXPECT_EQ(1, player.m_bTaskDone);
}

TEST(ContentManagementTask, NoRecordsWithoutAClockOrWithAllInUse)
{
    FreshBoard();
    FreshManager();
    CZ9PlayerAppLayer& player = Player();
    // Starting at -1 keeps a body that never ran apart from a true count of 0.
    int unset = -1, full = -1;
    RunInKernel([&] {
        SetNow(1000);  // 1970: the clock was never set
        player.CreateFileLog("a.jpg", true);
        unset = player.m_nFileCount;
        SetNow(kStart);
        char name[20];
        // Five more names than there are records. The surplus has to be dropped without the count
        // growing past kFileRecords, since Records() and others index the list by that count.
        for (int i = 0; i < CZ9PlayerAppLayer::kFileRecords + 5; ++i) {
            snprintf(name, sizeof name, "%d.jpg", i);
            player.CreateFileLog(name, false);
        }
        full = player.m_nFileCount;
    });
    EXPECT_EQ(0, unset);
    EXPECT_EQ(CZ9PlayerAppLayer::kFileRecords, full);
}

// "SYSTEM.XML" from flag 0x8 and "DISPLAY.BMP" from a frame capture, both in
// the card's root; the capture leaves the display running.
TEST(ContentManagementTask, WritesTheSystemFileAndTheCapturedFrame)
{
    FreshBoard();
    FreshManager();
    CZ9PlayerAppLayer& player = Player();
    // A width of 5 is chosen to need padding: a row has 15 bytes of pixels, and BMP rows are
    // filled up to a multiple of 4, here 16.
    const uint16_t w = 5, h = 3;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    // Since 7 is odd, the 45 bytes are all different even after wrapping at 256 (index 37 gives
    // 260, stored as 4). A swapped colour, a shifted row or a flipped image therefore changes the
    // comparison.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(7 * i + 1);
    // The display is global and outlives the local pixel buffer, so its former image is put back
    // right after the kernel run and before any ASSERT that could leave the test early.
    CImage saved = g_Display.outputImage;
    g_Display.outputImage.SetDepth(24);
    g_Display.outputImage.width = w;
    g_Display.outputImage.height = h;
    g_Display.outputImage.pixels = pixels.data();
    g_Display.outputImage.dataLength = uint32_t(pixels.size());
    g_QuorvaneScheduleManager.scf = 4711;
    std::string system, bmp;
    bool inContent = true;
    // Starts as some non-null address, so the null expected at the end can only come from reading
    // m_pCapturedFrame after the capture was written.
    void* frameAfter = &player;
    RunInKernel([&] {
        InsertCard();
        InitBuffers();
        // Inside the lambda a failed ASSERT ends only the lambda, so the display and schedule
        // values are still restored below.
        ASSERT_EQ(1, player.CreateTask());
        tx_event_flags_set(&player.m_EventFlags, 0x8, TX_OR);
        // Lets the management task finish the system file before the capture gives it its next
        // job.
        tx_thread_sleep(20);
        g_Display.CaptureCurrentFrame();
        tx_thread_sleep(20);
        frameAfter = player.m_pCapturedFrame;
        CardFile("SYSTEM.XML", &system);
        CardFile("DISPLAY.BMP", &bmp);
        std::string stray;
        // Looks for the bitmap in the content directory as well, where it must not appear.
        inContent = CardFile("\\ORVANTIS\\DISPLAY.BMP", &stray);
        player.m_bStop = 1;
        tx_event_flags_set(&player.m_EventFlags, 0x10000000UL, TX_OR);
        tx_thread_sleep(2);
    });
    g_Display.outputImage = saved;
    g_QuorvaneScheduleManager.scf = 0;
    EXPECT_NE(std::string::npos, system.find("scf=\"4711\"")) << system;
    EXPECT_EQ(nullptr, frameAfter);
    EXPECT_FALSE(inContent);
    ASSERT_FALSE(bmp.empty());
    // Python's standard library reads the rows back as the frame holds them.
    const std::string dir = BoardFolder();
    FILE* out = fopen((dir + "/d.bmp").c_str(), "wb");
    ASSERT_NE(nullptr, out);
    fwrite(bmp.data(), 1, bmp.size(), out);
    fclose(out);
    // The script takes the pixel offset from byte 10 and the width and height from byte 18. For 5
    // by 3 the row step is (15+3)//4*4 = 16. BMP stores the bottom row first, so row 0 is read at
    // offset + 2*16, and 15 bytes of each row are kept without the padding. The result is the
    // frame from top to bottom, in the byte order it had.
    const std::string hex = Shell(
        "python3 -c \"import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "off,=struct.unpack_from('<I',d,10);w,h=struct.unpack_from('<ii',d,18)\n"
        "s=(w*3+3)//4*4\n"
        "sys.stdout.write(b''.join(d[off+(h-1-y)*s:off+(h-1-y)*s+w*3] for y in range(h)).hex())\" " +
        dir + "/d.bmp", nullptr, false);
    std::string want;
    char two[3];
    for (uint8_t b : pixels) {
        // Lower-case digits, two for each byte, match what Python's hex() prints.
        snprintf(two, sizeof two, "%02x", b);
        want += two;
    }
    EXPECT_EQ(want, hex);
}

TEST(ContentPlayerStatus, TextsOfTheStates)
{
    std::unique_ptr<CZ9PlayerAppLayer> player(new CZ9PlayerAppLayer);
    snprintf(g_Display.m_szPlayerCode, sizeof g_Display.m_szPlayerCode, "%s", "K7Q2-99");
    g_QuorvaneScheduleManager.m_nDownloadPercent = 40;
    // The detail argument adds the player code in state 2. In state 3 the alert mark replaces the
    // percentage with a text of its own. States 0 and 5 both read NORMAL.
    const struct {
        uint8_t state;
        uint8_t alert;
        unsigned char detail;
        const char* text;
    } cases[] = {
        {20, 0, 0, "DISABLED"},
        {0, 0, 1, "NORMAL"},
        {1, 0, 0, "CONNECTION ERROR"},
        {2, 0, 0, "UNREGISTERED"},
        {2, 0, 1, "UNREGISTERED - K7Q2-99"},
        {3, 0, 0, "DOWNLOADING CONTENT - 40%"},
        {3, 1, 0, "DOWNLOADING ALERT CONTENT"},
        {4, 0, 0, "ERROR"},
        {6, 0, 0, "PENDING"},
        {5, 0, 0, "NORMAL"},
    };
    for (const auto& c : cases) {
        player->m_nPlayerState = c.state;
        player->m_bAlertDownload = c.alert;
        EXPECT_STREQ(c.text, player->GetPlayerStatus(c.detail)) << int(c.state) << "/" << int(c.detail);
    }
    // Levels above 9 are cut to 9, not refused.
    player->SetCompressionLevel(12);
    EXPECT_EQ(9, player->m_nCompressionLevel);
    // These values sit in globals, so they are cleared for the tests that follow.
    g_QuorvaneScheduleManager.m_nDownloadPercent = 0;
    memset(g_Display.m_szPlayerCode, 0, sizeof g_Display.m_szPlayerCode);
}

// ---- requests and sessions ----------------------------------------------------------

// A content service with signed sessions: SecurityInit answers with its key
// (or as unpaired), StartSession and every request answered in full hand out
// a new signed authorization; a request takes the next outcome of the
// script (false: status 500).
struct ScriptedService : SignedService {
    // One entry is used up by each request other than SecurityInit and StartSession. An empty
    // script means success, so a test lists outcomes only as far as it needs them.
    std::deque<bool> script;
    bool unpaired = false;

    std::string Answer(const std::string& request)
    {
        const std::string action = ContentPeer::Header(request, "Action");
        if (action == "SecurityInit")
            return unpaired ? ContentPeer::Ok("", "registered: NO\r\nregid: PAIR-4321\r\n") : ContentPeer::Ok(keyXml);
        if (action == "StartSession")
            return Signed("");
        // The front entry is read before it is popped; the empty case is tested first because
        // front() on an empty deque is undefined.
        const bool ok = script.empty() || script.front();
        if (!script.empty())
            script.pop_front();
        return ok ? Signed("<done/>") : "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    }
};

class ContentRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        FreshManager();
        g_lookups.clear();
        // Set after FreshManager, which would otherwise rebuild the manager and lose it.
        g_WebClientManager.m_bSchedClientEnabled = 1;
    }
    void TearDown() override
    {
        nx_host_shutdown();
        g_WebClientManager.m_bSchedClientEnabled = 0;
    }
};

TEST_F(ContentRequests, AttemptsSessionsCountersAndIntervals)
{
    // Every failed attempt is followed by a new session, so the number of sessions equals the
    // number of attempts, at most three. "third attempt" fails twice and then succeeds: 3
    // sessions, 2 failures counted and a result of 1.
    struct Case {
        const char* what;
        unsigned char kind;
        std::deque<bool> script;
        int result;
        int sessions;           // SecurityInit and StartSession exchanges each
        uint32_t kindCounter;   // the kind's failure counter afterwards
        uint32_t pollInterval;
        // State 1 is the one that GetPlayerStatus shows as CONNECTION ERROR; here it appears only
        // when all three attempts failed.
        uint8_t state;
    } const cases[] = {
        {"first attempt", ORVN_GET_SCHEDULE, {true}, 1, 1, 0, 0, 0},
        {"third attempt", ORVN_GET_SCHEDULE, {false, false, true}, 1, 3, 2, 0, 0},
        {"three failures", ORVN_GET_SCHEDULE, {false, false, false}, 0, 3, 3, 120, 1},
        {"chunks count nowhere", ORVN_GET_FILE_CHUNK, {false, false, false}, 0, 3, 0, 120, 1},
        {"run-time log", ORVN_UPLOAD_RUNTIME_LOG, {false, true}, 1, 2, 1, 0, 0},
        {"error log", ORVN_UPLOAD_ERROR_LOG, {false, true}, 1, 2, 1, 0, 0},
        {"alert schedule", ORVN_GET_ALERT_SCHEDULE, {false, true}, 1, 2, 1, 0, 0},
    };
    ContentPeer peer;
    ScriptedService service;
    peer.answer = [&](const std::string& request) { return service.Answer(request); };
    std::vector<std::string> lines;
    nx_host_use_sim();
    RunInKernel(
        [&] {
            InsertCard();
            peer.Listen();
            service.Make();
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                // A new player for each case starts without a session and with its own counters
                // and error log, so nothing carries over from the case before.
                std::unique_ptr<CZ9PlayerAppLayer> player(new CZ9PlayerAppLayer);
                player->SetServiceURL(kUrl);
                player->SetPlayerId("{PLAYER}");
                player->m_HttpLayer.Initialize();
                // 77 is neither of the expected values, so the 0 after a success and the 120 after
                // three failures must both have been written by the request.
                player->m_nPollInterval = 77;
                service.script = c.script;
                // The peer lives through all cases, so its counts are cleared to show only this
                // case's exchanges.
                peer.actions.clear();
                std::vector<unsigned char> reply(1000);
                // Goes in as the size of the reply buffer and comes back as the number of bytes
                // received, which the comparison with "<done/>" relies on.
                unsigned long length = reply.size();
                char body[] = "<q/>";
                EXPECT_EQ(c.result, player->SendHttpRequest(c.kind, body, 4, reply.data(), &length, nullptr));
                EXPECT_EQ(c.sessions, peer.actions["SecurityInit"]);
                EXPECT_EQ(c.sessions, peer.actions["StartSession"]);
                const uint32_t counters[] = {player->m_nGetScheduleErrors, player->m_nUpErrorErrors,
                                             player->m_nUpRuntimeErrors, player->m_nAlertScheduleErrors};
                // Adding up all four counters shows that a failure was counted once and not under
                // a second kind as well.
                uint32_t sum = 0;
                for (uint32_t n : counters)
                    sum += n;
                EXPECT_EQ(c.kindCounter, sum);
                EXPECT_EQ(c.pollInterval, player->m_nPollInterval);
                EXPECT_EQ(c.state, player->m_nPlayerState);
                EXPECT_EQ(0u, player->m_nSecurityErrors);
                // The restart mark stays set after three failures and is clear after a success.
                EXPECT_EQ(c.result ? 0 : 1, player->m_bSessionRestart);
                if (c.result) {
                    EXPECT_EQ("<done/>", std::string(reinterpret_cast<char*>(reply.data()), length));
                }
                // Every failed attempt is in the error log, the service's text as its detail.
                for (int i = 0; const ErrorStruct* e = player->m_ErrorLog.QueuedEntry(i); ++i)
                    lines.push_back(std::to_string(e->type) + ":" + e->message + ":" + e->detail);
            }
        },
        10, CreateContentStack);
    // Stops here when nothing was logged, because the lines below index into the list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("1:(GetSchedule Error) = -4:HTTP/1.0 500 Internal Server Error", lines[0]);
    // The first case logs no failure, the second logs entries 0 and 1, and the third 2 to 4. Entry
    // 5 is thus the first failed chunk request: it is logged although no counter counts it.
    EXPECT_EQ("1:(GetFileChunk Error) = -4:HTTP/1.0 500 Internal Server Error", lines[5]);
}

TEST_F(ContentRequests, UnpairedControllerForgetsItsStoredSchedule)
{
    const char* const names[] = {"QUORVANE_SCHEDULE.XML", "QUORVANE_SCHEDULE_1.XML", "QUORVANE_SCHEDULE_2.XML"};
    for (bool withMain : {true, false}) {
        SCOPED_TRACE(withMain ? "main schedule present" : "only the older copies");
        // Each pass runs its own SetUp and TearDown besides the fixture's, so the second one
        // starts from a fresh board and manager and not with what the first left behind.
        SetUp();
        ContentPeer peer;
        ScriptedService service;
        service.unpaired = true;
        peer.answer = [&](const std::string& request) { return service.Answer(request); };
        int result = -1;
        std::vector<bool> present;
        // Created outside the kernel body because its state is checked after the kernel has ended.
        std::unique_ptr<CZ9PlayerAppLayer> player(new CZ9PlayerAppLayer);
        nx_host_use_sim();
        RunInKernel(
            [&] {
                InsertCard();
                peer.Listen();
                for (const char* name : names)
                    if (withMain || strcmp(name, names[0]) != 0)
                        CardWrite(name, "<Schedule/>");
                player->SetServiceURL(kUrl);
                player->m_HttpLayer.Initialize();
                std::vector<unsigned char> reply(1000);
                unsigned long length = reply.size();
                char body[] = "";
                result = player->SendHttpRequest(ORVN_GET_SCHEDULE, body, 0, reply.data(), &length, nullptr);
                std::string text;
                for (const char* name : names)
                    present.push_back(CardFile(name, &text));
            },
            10, CreateContentStack);
        EXPECT_EQ(0, result);
        // An unpaired answer is final: one SecurityInit, no second attempt and no GetSchedule,
        // where a failed request would be tried three times. The next try comes after 30, not 120.
        EXPECT_EQ(1, peer.actions["SecurityInit"]);
        EXPECT_EQ(0, peer.actions["GetSchedule"]);
        EXPECT_EQ(2, player->m_nPlayerState);
        EXPECT_EQ(30u, player->m_nPollInterval);
        EXPECT_EQ(ORVN_NOT_REGISTERED, player->m_nLastStatus);
        // The code comes from the "regid" header of the answer, and GetPlayerStatus(1) shows it
        // below.
        EXPECT_STREQ("PAIR-4321", g_Display.m_szPlayerCode);
        EXPECT_EQ(1, g_Display.registrationPending);
        EXPECT_STREQ("UNREGISTERED - PAIR-4321", player->GetPlayerStatus(1));
        // The removal depends on the main file. When it is there, all three go; when it is already
        // missing, the older copies are left untouched.
        EXPECT_EQ(withMain ? (std::vector<bool>{false, false, false}) : (std::vector<bool>{false, true, true}),
                  present);
        // The display is global, so the mark is cleared before the next pass checks it again.
        g_Display.registrationPending = 0;
        TearDown();
    }
}

// ---- the content task's one-second passes -------------------------------------------

// The jobs one pass raised ("" for none), taken from their groups.
std::string Raised(COrvnWsClient& client)
{
    std::string out;
    ULONG got = 0;
    // TX_OR_CLEAR takes the flag away, so the next pass reports only its own jobs, and TX_NO_WAIT
    // keeps the test from blocking on a flag that was not raised. Two jobs in one pass would read
    // as "schedule+poll" and fail a comparison with a single name.
    auto take = [&](TX_EVENT_FLAGS_GROUP* group, ULONG flag, const char* name) {
        if (tx_event_flags_get(group, flag, TX_OR_CLEAR, &got, TX_NO_WAIT) == TX_SUCCESS)
            out += std::string(out.empty() ? "" : "+") + name;
    };
    take(&client.m_ScheduleFlags, COrvnWsClient::kJobSchedule, "schedule");
    take(&client.m_ScheduleFlags, COrvnWsClient::kJobAlerts, "alerts");
    take(&client.m_PollFlags, COrvnWsClient::kPollFlag, "poll");
    take(&client.m_ScheduleFlags, COrvnWsClient::kJobRuntimeLog, "runtime");
    take(&client.m_ScheduleFlags, COrvnWsClient::kJobErrorLog, "error");
    take(&client.m_PlayerAppLayer.m_EventFlags, 0x4, "cleanup");
    const bool woken = tx_event_flags_get(&client.m_WakeFlags, COrvnWsClient::kWakeFlag, TX_OR_CLEAR, &got,
                                          TX_NO_WAIT) == TX_SUCCESS;
    // The wake flag must be set exactly when a job for the content task was raised. The clean-up
    // goes to the management task through its own group, so alone it must not wake the content
    // task.
    if (woken != (!out.empty() && out != "cleanup"))
        out += "(wake flag wrong)";
    return out;
}

// A content client with its groups, outside any running task.
std::unique_ptr<COrvnWsClient> IdleClient()
{
    std::unique_ptr<COrvnWsClient> client(new COrvnWsClient);
    // No thread or timer is started here, so time passes for this client only when a test adds
    // seconds and calls CheckEvents itself.
    tx_event_flags_create(&client->m_WakeFlags, const_cast<CHAR*>("ORVN_WS_CLIENT_FLAGS"));
    EXPECT_EQ(1, client->CreateWebEvents());
    client->m_PlayerAppLayer.CreateEventFlags();
    Raised(*client);  // the first fetch that the creation raises
    CZ9PlayerAppLayer& player = client->m_PlayerAppLayer;
    // The passes below count against these values: 100 for the schedule, 900 for each log and 60
    // for the alert retry.
    player.m_nPollInterval = 100;
    player.m_nRuntimeLogInterval = 900;
    player.m_nErrorLogInterval = 900;
    client->m_AlertAppLayer.m_nRetryWait = 60;
    return client;
}

TEST(ContentTaskPasses, OneJobPerPassInItsOrder)
{
    FreshBoard();
    FreshManager();
    RunInKernel([&] {
        std::unique_ptr<COrvnWsClient> holder = IdleClient();
        COrvnWsClient& c = *holder;
        CZ9PlayerAppLayer& player = c.m_PlayerAppLayer;
        // CheckEvents works from the growth of m_nSeconds since its last call, so a jump of
        // several seconds reaches the counters as one step.
        auto pass = [&](uint32_t seconds) {
            c.m_nSeconds += seconds;
            c.CheckEvents();
            return Raised(c);
        };
        // Two seconds counted during a long job arrive as one delta of 2.
        c.m_nRuntimeLogCounter = 898;
        // 898 + 2 reaches the interval of 900. The run-time counter starts again at 0, while the
        // other two have advanced by the full 2.
        EXPECT_EQ("runtime", pass(2));
        EXPECT_EQ(2u, c.m_nErrorLogCounter);
        EXPECT_EQ(2u, c.m_nScheduleCounter);
        EXPECT_EQ(0u, c.m_nRuntimeLogCounter);
        // Both logs due: the run-time log first, the error log a pass later.
        c.m_nRuntimeLogCounter = 900;
        c.m_nErrorLogCounter = 900;
        EXPECT_EQ("runtime", pass(1));
        // The error log was already due in the pass before and kept its count, so it follows at
        // once. The third pass is empty because both counters were reset.
        EXPECT_EQ("error", pass(1));
        EXPECT_EQ("", pass(1));
        // The hourly clean-up takes its pass alone; the due fetch follows.
        c.m_nCleanupCounter = 3599;
        c.m_nScheduleCounter = 99;
        // The clean-up reaches 3600 and the schedule reaches 100 in the same pass; only the
        // clean-up is raised, and the fetch is not lost.
        EXPECT_EQ("cleanup", pass(1));
        EXPECT_EQ(0u, c.m_nCleanupCounter);
        EXPECT_EQ("schedule", pass(1));
        EXPECT_EQ(0, player.m_bScheduleChanged);
        // The address refresh does not end the pass.
        c.m_nAddressCounter = 3599;
        c.m_nScheduleCounter = 99;
        c.m_Notifications.m_HttpLayer.m_bLookupRequired = 0;
        player.m_HttpLayer.m_bLookupRequired = 0;
        // At 3600 the refresh marks both HTTP layers to look up their address again, and the fetch
        // that is due goes out in the same pass.
        EXPECT_EQ("schedule", pass(1));
        EXPECT_EQ(1, c.m_Notifications.m_HttpLayer.m_bLookupRequired);
        EXPECT_EQ(1, player.m_HttpLayer.m_bLookupRequired);
        EXPECT_EQ(0u, c.m_nAddressCounter);
        // After a success the fetch interval is 0: a fetch every pass.
        player.m_nPollInterval = 0;
        EXPECT_EQ("schedule", pass(1));
        EXPECT_EQ("schedule", pass(1));
        // Alerts wait for their changed flag and the retry wait.
        player.m_nPollInterval = 100;
        c.m_nAlertCounter = 60;
        // The retry wait of 60 has passed, but without the changed flag nothing is raised. Raising
        // the job then clears that flag, so one change leads to one fetch.
        EXPECT_EQ("", pass(1));
        c.m_AlertAppLayer.m_bAlertChanged = 1;
        EXPECT_EQ("alerts", pass(1));
        EXPECT_EQ(0, c.m_AlertAppLayer.m_bAlertChanged);

        // Poll mode: the fetch waits for a change the poll reported.
        player.m_bPollReady = 1;
        g_WebClientManager.m_bPollClientEnabled = 1;
        player.m_bScheduleChanged = 0;
        // 500 is far beyond the fetch interval of 100, so only the missing change can be what
        // holds the fetch back in the next two passes.
        c.m_nScheduleCounter = 500;
        c.m_nPollInterval = 10;
        c.m_nPollCounter = 9;
        EXPECT_EQ("poll", pass(1));
        EXPECT_EQ("", pass(1));
        player.m_bScheduleChanged = 1;
        EXPECT_EQ("schedule", pass(1));
        // Content missing: a new fetch every 900 seconds only.
        player.m_bContentMissing = 1;
        player.m_bScheduleChanged = 1;
        c.m_nScheduleCounter = 898;
        // Keeps the poll, due every 10 seconds here, out of the two passes that follow. They then
        // show 899 as too early and 900 as due, even with a change reported.
        c.m_nPollCounter = 0;
        EXPECT_EQ("", pass(1));
        EXPECT_EQ("schedule", pass(1));
        player.m_bContentMissing = 0;
        g_WebClientManager.m_bPollClientEnabled = 0;
        player.m_bPollReady = 0;

        // A schedule the card had no room for: without the poll client it
        // is asked for again once a poll interval passed, not every pass.
        player.m_bScheduleNotStored = 1;
        player.m_nPollInterval = 0;
        c.m_nScheduleCounter = 0;
        // Keeps both logs from coming due during the run of passes below.
        c.m_nRuntimeLogCounter = c.m_nErrorLogCounter = 0;
        for (int second = 1; second < 10; ++second)
            EXPECT_EQ("", pass(1)) << second;
        // The content client's poll interval is still the 10 set above, so nine passes stay empty
        // and the tenth asks again, although the player's own interval is 0.
        EXPECT_EQ("schedule", pass(1));
        player.m_bScheduleNotStored = 0;
        EXPECT_EQ("schedule", pass(1));

        // A poll job that finds the poll off ends without an exchange.
        c.m_nCurrentJob = 0;
        // Task() is called directly on this thread, so its flag is raised beforehand for the call
        // to find a job. m_nCurrentJob stays 0 here; a poll that does take place leaves 99, as the
        // next test shows.
        tx_event_flags_set(&c.m_PollFlags, COrvnWsClient::kPollFlag, TX_OR);
        c.Task();
        EXPECT_EQ(0, c.m_nCurrentJob);
        EXPECT_EQ(1, c.m_bPollRequested);
        EXPECT_EQ(1, c.m_bJobDone);
    });
}

// ---- player messages and the change-flag poll ----------------------------------------

TEST(ContentPoll, ChangeFlagsAndPlayerMessages)
{
    FreshBoard();
    FreshManager();
    g_lookups.clear();
    ContentPeer peer;
    std::deque<std::string> answers;
    peer.answer = [&](const std::string&) {
        // Only the polls queue their own answers. A player message finds the queue empty and gets
        // a plain success without flags.
        std::string a = answers.empty() ? ContentPeer::Ok("") : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    };
    // A poll compares the flags last received with those loaded. After "scf: 5" is received, an
    // answer without flags still counts as 5, so a loaded 5 gives no change. The refused poll
    // reports no change at all, although the remembered 5 differs from the loaded 0.
    struct Step {
        const char* what;
        std::string answer;
        uint32_t loaded;  // schedule flag of the loaded document
        int32_t status;
        uint8_t schedule, properties, alerts;
    } const steps[] = {
        {"no flags before any answer", ContentPeer::Ok(""), 0, 0, 0, 0, 0},
        {"new schedule flag", ContentPeer::Ok("", "scf: 5\r\n"), 0, 0, 1, 0, 0},
        {"no flags: the last answer's", ContentPeer::Ok(""), 5, 0, 0, 0, 0},
        {"properties and alerts", ContentPeer::Ok("", "pcf: 2\r\nacf: 3\r\n"), 5, 0, 0, 1, 1},
        {"refused", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 0, ORVN_REFUSED, 0, 0, 0},
    };
    std::vector<std::string> kinds;
    nx_host_use_sim();
    RunInKernel(
        [&] {
            peer.Listen();
            std::unique_ptr<COrvnWsClient> holder = IdleClient();
            COrvnWsClient& c = *holder;
            COrvantisNotifications& n = c.m_Notifications;
            EXPECT_EQ(0, n.PlayerMessage(1, 1));  // no reply area yet: nothing sent
            n.InitializePollService(c.m_pRequestArea, c.m_pPollReply);
            n.SetPollUrl("http://poll.example/poll");
            for (const Step& s : steps) {
                SCOPED_TRACE(s.what);
                answers.push_back(s.answer);
                // The property and alert flags are passed as 0, so the 2 and 3 received in the
                // fourth step both count as changes.
                EXPECT_EQ(s.status, n.PollForChangeFlags(s.loaded, 0, 0));
                EXPECT_EQ(s.schedule, n.m_bScheduleChanged);
                EXPECT_EQ(s.properties, n.m_bPropertiesChanged);
                EXPECT_EQ(s.alerts, n.m_bAlertsChanged);
            }
            EXPECT_EQ(0, n.PlayerMessage(5, 4242));
            n.SetPlayerMessageLevel(0);  // "pml" 0 in CONFIG.XML
            // At level 0 the message is dropped without a request and still returns 0; the list of
            // requests at the end shows that it never went out.
            EXPECT_EQ(0, n.PlayerMessage(2, 1));
            n.SetPlayerMessageLevel(1);

            // The poll job: a new schedule flag makes the next pass fetch.
            CZ9PlayerAppLayer& player = c.m_PlayerAppLayer;
            player.m_bPollReady = 1;
            g_WebClientManager.m_bPollClientEnabled = 1;
            player.m_bScheduleChanged = 0;
            player.m_nScheduleChangeFlag = 5;
            // The 6 received differs from the 5 held by the player, which sets its schedule mark;
            // the alert flag sets the alert layer's mark in the same job.
            answers.push_back(ContentPeer::Ok("", "scf: 6\r\npcf: 2\r\nacf: 3\r\n"));
            tx_event_flags_set(&c.m_PollFlags, COrvnWsClient::kPollFlag, TX_OR);
            c.Task();
            EXPECT_EQ(99, c.m_nCurrentJob);
            EXPECT_EQ(1, player.m_bScheduleChanged);
            EXPECT_EQ(1, c.m_AlertAppLayer.m_bAlertChanged);
            const uint32_t now = uint32_t(g_Peripheral.m_Clock.GetGMTime(false));
            // The difference is unsigned, so a poll time later than the present would wrap to a
            // huge number and fail as well.
            EXPECT_LE(now - c.m_nLastPollTime, 1u);
            player.m_nPollInterval = 0;  // as after a successful request
            c.m_nSeconds += 1;
            c.CheckEvents();
            EXPECT_EQ("schedule", Raised(c));
            g_WebClientManager.m_bPollClientEnabled = 0;
        },
        10, CreateContentStack);
    nx_host_shutdown();
    for (const std::string& r : peer.requests)
        kinds.push_back(r.substr(0, r.find(" HTTP/1.0")) + "/" + ContentPeer::Header(r, "KIND") + "/" +
                        ContentPeer::Header(r, "ID"));
    // Polls carry neither KIND nor ID, so both places are empty.
    const std::string poll = "POST /poll//";
    // Five polls from the steps, one message and the poll job. The message sent before the reply
    // area was set and the one at level 0 are absent.
    EXPECT_EQ((std::vector<std::string>{poll, poll, poll, poll, poll, "POST /poll/5/4242", poll}), kinds);
    // Index 5 is the message, after the five polls.
    EXPECT_EQ("CONFIRM", ContentPeer::Header(peer.requests[5], "Action"));
}

// ---- the web client manager's start-up -------------------------------------------

TEST(WebClientStartUp, ContentClientOnlyWithACardAndOnce)
{
    for (bool card : {false, true}) {
        SCOPED_TRACE(card ? "card ready" : "no card");
        FreshBoard();
        FreshManager();
        int managers = -1, tasks = -1;
        UINT taskState = 0;
        RunInKernel([&] {
            // The configuration switched the content service on; without a
            // card the start-up switches it off again.
            g_WebClientManager.EnableSchedClient(true);
            if (!card)
                g_WebClientManager.EnableSchedClient(false);
            g_WebClientManager.Initialize();
            // The second call must not create a second thread, which the counts below would show
            // as 2.
            g_WebClientManager.Initialize();
            g_WebClientManager.StartServices();
            managers = ThreadsNamed("Kavecast Management Task");
            tasks = ThreadsNamed("Orvn WebServices Task");
            COrvnWsClient& c = g_WebClientManager.m_OrvnWsClient;
            taskState = ThreadState(&c.m_Thread);
            // Stop what runs before the kernel goes.
            tx_thread_terminate(&c.m_Thread);
            tx_timer_deactivate(&c.m_Timer);
            tx_thread_terminate(&c.m_PlayerAppLayer.m_ManagerThread);
        });
        EXPECT_EQ(card ? 0 : 1, managers);  // with the service on, the content task creates it
        EXPECT_EQ(card ? 1 : 0, tasks);
        if (card) {
            // A thread created without being started would be in TX_SUSPENDED, so this shows that
            // StartServices left the content task able to run.
            EXPECT_NE(TX_SUSPENDED, taskState);
        }
    }
    // The manager is global, so the service is left switched off for the tests that follow.
    g_WebClientManager.EnableSchedClient(false);
}

}  // namespace
