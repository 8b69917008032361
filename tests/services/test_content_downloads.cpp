// Content downloads and the schedule fetch of the content player in virtual
// time against a scripted content service on the in-process network: chunks
// checked and resumed, files installed or held as pending copies, refusals
// before the card is touched, and the schedule stored, rotated and handed to
// the schedule manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/CR7Display.h"
#include "fx_api.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/MD5.h"
#include "system/Base64.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "tests/gsoapreaders/ReadDocument.h"
#include "tests/services/ContentPeer.h"
#include "tests/services/ContentPlayerEnv.h"
#include "tests/system/MonConsoleCapture.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

// Changes to the stored schedule files, as "op NAME [NAME]": the file
// operations the firmware makes pass through here (the link wraps them).
std::vector<std::string> g_scheduleFileOps;

namespace {
void NoteScheduleOp(const char* op, const char* name, const char* other = nullptr)
{
    if (name == nullptr || strncmp(name, "QUORVANE_SCHEDULE", 17) != 0)
        return;
    g_scheduleFileOps.push_back(std::string(op) + " " + name + (other ? std::string(" ") + other : ""));
}
}  // namespace

extern "C" {
UINT __real__Z12fx_file_openP15FX_MEDIA_STRUCTP14FX_FILE_STRUCTPcj(FX_MEDIA*, FX_FILE*, CHAR*, UINT);
UINT __real__Z14fx_file_createP15FX_MEDIA_STRUCTPc(FX_MEDIA*, CHAR*);
UINT __real__Z14fx_file_deleteP15FX_MEDIA_STRUCTPc(FX_MEDIA*, CHAR*);
UINT __real__Z14fx_file_renameP15FX_MEDIA_STRUCTPcS1_(FX_MEDIA*, CHAR*, CHAR*);

UINT __wrap__Z12fx_file_openP15FX_MEDIA_STRUCTP14FX_FILE_STRUCTPcj(FX_MEDIA* media, FX_FILE* file, CHAR* name,
                                                                   UINT type)
{
    if (type != FX_OPEN_FOR_READ)
        NoteScheduleOp("write", name);
    return __real__Z12fx_file_openP15FX_MEDIA_STRUCTP14FX_FILE_STRUCTPcj(media, file, name, type);
}
UINT __wrap__Z14fx_file_createP15FX_MEDIA_STRUCTPc(FX_MEDIA* media, CHAR* name)
{
    NoteScheduleOp("create", name);
    return __real__Z14fx_file_createP15FX_MEDIA_STRUCTPc(media, name);
}
UINT __wrap__Z14fx_file_deleteP15FX_MEDIA_STRUCTPc(FX_MEDIA* media, CHAR* name)
{
    NoteScheduleOp("delete", name);
    return __real__Z14fx_file_deleteP15FX_MEDIA_STRUCTPc(media, name);
}
UINT __wrap__Z14fx_file_renameP15FX_MEDIA_STRUCTPcS1_(FX_MEDIA* media, CHAR* from, CHAR* to)
{
    NoteScheduleOp("rename", from, to);
    return __real__Z14fx_file_renameP15FX_MEDIA_STRUCTPcS1_(media, from, to);
}
}

namespace {

std::string Bytes(size_t n, int seed)
{
    std::string data(n, '\0');
    unsigned state = unsigned(seed) * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    return data;
}

// Error-log entries, as "type:code:message:source:detail": the records the
// management task took into the table, then those still waiting.
std::vector<std::string> Errors()
{
    std::vector<std::string> out;
    const CZ9PlayerErrorLog& log = Player().m_ErrorLog;
    auto add = [&](const ErrorStruct& e) {
        out.push_back(std::to_string(e.type) + ":" + std::to_string(e.code) + ":" + e.message + ":" + e.source + ":" +
                      e.detail);
    };
    for (int i = 0; i < log.m_nRecords; ++i)
        add(log.m_Records[i]);
    for (int i = 0; const ErrorStruct* e = log.QueuedEntry(i); ++i)
        add(*e);
    return out;
}

// A report as the table keeps it: its detail restricted to safe characters.
std::string Stored(const std::string& report)
{
    const size_t at = report.rfind(':') + 1;
    std::string detail = report.substr(at);
    CZ9PlayerErrorLog::RemoveInvalidCharacters(&detail[0], int(detail.size()));
    return report.substr(0, at) + detail;
}

std::string CardList(const char* folder)
{
    return CardTool(std::string("mdir -b -i \"$CARD\" ::/") + folder + " 2>/dev/null | sort");
}

class ContentDownloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetContentPlayer();
        MonConsoleText().clear();
        m_Peer = ContentPeer();
        m_Service = MediaService();
        m_Peer.answer = [this](const std::string& request) { return m_Service.Answer(request); };
    }
    void TearDown() override { EndContentPlayer(); }
    void Run(const std::function<void()>& body, unsigned long sectors = kRoomyCard)
    {
        RunContentPlayer(m_Peer, body, sectors);
    }
    static void EnterContent() { EnterContentFolder(); }
    int Get(const char* name, int id, const std::string& data, unsigned char alert = 0)
    {
        std::string n = name, hash = Md5Text(data);
        Player().m_bSessionRestart = 0;
        return Player().GetFile(&n[0], id, data.size(), &hash[0], alert);
    }
    // A file written into the content folder (inside Run).
    void Put(const char* name, const std::string& text)
    {
        fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
        CardWrite((std::string("ORVANTIS\\") + name).c_str(), text);
        EnterContent();
    }
    // A file of the content folder, read from the card's root (inside Run).
    static std::string Content(const char* name)
    {
        fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
        std::string text;
        const bool found = CardFile((std::string("ORVANTIS\\") + name).c_str(), &text);
        return found ? text : "<missing>";
    }
    // A file of the card's root ("<missing>" when absent), read from the
    // content folder (inside Run).
    static std::string RootFile(const char* name)
    {
        fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
        std::string text;
        const bool found = CardFile(name, &text);
        EnterContent();
        return found ? text : "<missing>";
    }

    ContentPeer m_Peer;
    MediaService m_Service;
};

// ---- downloads ---------------------------------------------------------------

TEST_F(ContentDownloads, ChunksAreFetchedCheckedInstalledAndConfirmed)
{
    const std::string data = Bytes(3500, 1);
    m_Service.media[42] = data;
    std::string cached;
    Run([&] {
        EXPECT_EQ(Get("clip.png", 42, data), 1);
        CACHED_FILE_INFO info = {};
        snprintf(info.name, sizeof info.name, "ORVANTIS\\clip.png");
        if (g_DirectoryFile.m_Cache.GetEntry(&info))
            cached = info.hash;
        EXPECT_EQ(Player().m_nPlayerState, 3);
        EXPECT_EQ(Player().m_bAlertDownload, 0);
        EXPECT_TRUE(Player().m_PartialDownloads.empty());
        EXPECT_TRUE(Content("clip.png") == data);
        // The cached digest is what openssl makes of the installed file.
        const std::string openssl =
            CardTool("mtype -i \"$CARD\" ::/ORVANTIS/clip.png | openssl dgst -md5 -binary | base64");
        EXPECT_EQ(openssl, cached + "\n");
        // Nothing else is left in the folder: no working file, no pending copy.
        EXPECT_EQ(CardList("ORVANTIS"), "::/ORVANTIS/clip.png\n");
        int rc = 1;
        CardTool("fsck.fat -n \"$CARD\" >/dev/null 2>&1", &rc);
        EXPECT_EQ(rc, 0);
    });
    EXPECT_EQ(cached, Md5Text(data));
    const std::vector<std::string> offsets = {"42:0", "42:1000", "42:2000", "42:3000"};
    EXPECT_EQ(m_Service.offsets, offsets);
    EXPECT_EQ(m_Service.confirms, std::vector<std::string>{"5:42"});
    EXPECT_EQ(ContentPeer::Body(m_Peer.requests[0]), "<GetFileChunk mid=\"42\" rb=\"0\"/>\r\n");
}

TEST_F(ContentDownloads, CurrentFilesAreNotFetchedAgain)
{
    const std::string data = Bytes(1200, 2);
    m_Service.media[7] = data;
    Run([&] {
        // A digest already in the cache: not even the card is looked at.
        std::string key = "ORVANTIS\\cached.png", hash = Md5Text(data);
        g_DirectoryFile.m_Cache.PutEntry(&key[0], &hash[0]);
        EXPECT_EQ(Get("cached.png", 7, data), 1);
        // A file on the card of the right size and digest.
        EXPECT_EQ(Get("plain.png", 7, data), 1);
        g_DirectoryFile.m_Cache.RemoveEntry(const_cast<char*>("ORVANTIS\\plain.png"));
        const size_t before = m_Service.offsets.size();
        EXPECT_EQ(Get("plain.png", 7, data), 1);
        EXPECT_EQ(m_Service.offsets.size(), before);
        EXPECT_EQ(Content("cached.png"), "<missing>");
    });
    EXPECT_EQ(m_Service.offsets.size(), 2u);  // plain.png once, in two chunks
}

TEST_F(ContentDownloads, BrokenDownloadsResumeFromTheCardAndRestartOnANewDigest)
{
    const std::string first = Bytes(5000, 3), second = Bytes(4000, 4);
    std::vector<std::string> afterBreak;
    Run([&] {
        m_Service.media[9] = first;
        m_Service.chunksLeft = 3;
        // An empty chunk ends the attempt: 0, no error entry, the working
        // file keeps what came.
        EXPECT_EQ(Get("movie.avi", 9, first), 0);
        EXPECT_TRUE(Errors().empty());
        m_Service.chunksLeft = -1;
        EXPECT_EQ(Get("movie.avi", 9, first), 1);
        afterBreak = m_Service.offsets;

        // The next version breaks off, then the service changes it again:
        // the working file starts afresh.
        m_Service.offsets.clear();
        m_Service.media[9] = second;
        m_Service.chunksLeft = 2;
        EXPECT_EQ(Get("movie.avi", 9, second), 0);
        m_Service.chunksLeft = -1;
        m_Service.media[9] = first + "!";
        EXPECT_EQ(Get("movie.avi", 9, first + "!"), 1);
        EXPECT_TRUE(Content("movie.avi") == first + "!");
    });
    const std::vector<std::string> resumed = {"9:0", "9:1000", "9:2000", "9:3000", "9:3000", "9:4000"};
    EXPECT_EQ(afterBreak, resumed);
    const std::vector<std::string> restarted = {"9:0", "9:1000", "9:2000", "9:0", "9:1000", "9:2000",
                                                "9:3000", "9:4000", "9:5000"};
    EXPECT_EQ(m_Service.offsets, restarted);
    EXPECT_NE(MonConsoleText().find("movie.avi-**offset=3000"), std::string::npos);
}

TEST_F(ContentDownloads, WorkingFileNames)
{
    struct Case {
        const char* name;
        const char* working;
    } const cases[] = {
        {"a.b.c", "a.b.c..GET"},
        {"noext", "noext..GET"},
        {"clip.png", "clip.png..GET"},
        {"clip.jpg", "clip.jpg..GET"},  // not clip.png's
    };
    for (const Case& c : cases) {
        SetUp();
        const std::string data = Bytes(2500, 5);
        m_Service.media[3] = data;
        m_Service.chunksLeft = 1;
        Run([&] {
            EXPECT_EQ(Get(c.name, 3, data), 0);
            EXPECT_TRUE(Content(c.working) == data.substr(0, 1000)) << c.name;
        });
        TearDown();
    }
}

TEST_F(ContentDownloads, FailuresLeaveTheCardConsistent)
{
    const std::string data = Bytes(2000, 6), old = "the old picture";
    Run(
        [&] {
            // No room for 70 MiB beyond the file: nothing is asked for, and
            // the lack of room is logged once, not at every attempt.
            m_Service.media[5] = data;
            EXPECT_EQ(Get("big.png", 5, data), 0);
            EXPECT_EQ(Get("big.png", 5, data), 0);
        },
        16384);
    EXPECT_TRUE(m_Service.offsets.empty());
    const std::vector<std::string> low = {"2:0:Low system memory, failed to download file.:DataServices:big.png_KTWB"};
    EXPECT_EQ(Errors(), low);

    SetUp();
    m_Service.media[5] = data;
    m_Service.badDigest = true;
    Run([&] {
        Put("pic.png", old);
        EXPECT_EQ(Get("pic.png", 5, data), 0);
        EXPECT_EQ(Content("pic.png"), old);  // the installed file stays
    });
    EXPECT_NE(MonConsoleText().find("InValid chunk=0"), std::string::npos);
    EXPECT_TRUE(Errors().empty());

    SetUp();
    m_Service.media[5] = data;
    Run([&] {
        // A request that fails (nobody answers) is an error of the request.
        m_Peer.answer = [](const std::string&) { return std::string(); };
        EXPECT_EQ(Get("pic.png", 5, data), 0);
        EXPECT_EQ(Player().m_nPlayerState, 1);
    });
    EXPECT_FALSE(Errors().empty());
}

TEST_F(ContentDownloads, AFileInUseIsSwappedInLater)
{
    const std::string data = Bytes(1500, 7);
    m_Service.media[11] = data;
    int updated = -1;
    unsigned long waited = 0;
    Run([&] {
        Put("shown.png", "old");
        FX_FILE shown;
        memset(&shown, 0, sizeof shown);
        ASSERT_EQ(fx_file_open(&g_FileSystem_SD.m_Media, &shown, const_cast<CHAR*>("shown.png"), FX_OPEN_FOR_READ),
                  FX_SUCCESS);
        const ULONG start = tx_time_get();
        EXPECT_EQ(Get("shown.png", 11, data), 1);
        waited = tx_time_get() - start;
        EXPECT_EQ(Player().m_bUpdatePending, 1);
        EXPECT_EQ(Player().UpdateContent(), 0);  // still in use
        fx_file_close(&shown);
        updated = Player().UpdateContent();
        EXPECT_EQ(Player().m_bUpdatePending, 0);
        EXPECT_TRUE(Content("shown.png") == data);
        EXPECT_EQ(Content("shown.png_KTWB"), "<missing>");
    });
    EXPECT_GE(waited, 1500u);  // three deletes 500 ticks apart
    EXPECT_EQ(updated, 1);
}

TEST_F(ContentDownloads, UnsafeNamesAreRefusedBeforeTheCard)
{
    const std::string data = Bytes(100, 8);
    m_Service.media[1] = data;
    const char* const names[] = {"../escape.png", "..\\escape.png", "sub\\x.png", "/abs.png", "C:x.png", "", "..",
                                 "a\x01.png"};
    const std::string longName = std::string(107, 'n');
    Run([&] {
        for (const char* name : names)
            EXPECT_EQ(Get(name, 1, data), 0) << name;
        EXPECT_EQ(Get(longName.c_str(), 1, data), 0);
        EXPECT_EQ(Get(std::string(106, 'n').c_str(), 1, data), 1);
        // The schedule manager's report of a refused name.
        snprintf(Player().m_szMessage, sizeof Player().m_szMessage, "../escape.png");
        Player().DownloadError(2);
        EXPECT_EQ(Player().m_nFileDownloadErrors, 1u);
        EXPECT_EQ(CardTool("mdir -/ -b -i \"$CARD\" ::/ 2>/dev/null | grep -c -i -e escape -e abs -e 'x.png'"), "0\n");
    });
    EXPECT_EQ(m_Service.offsets, std::vector<std::string>{"1:0"});
    const std::vector<std::string> logged = {"2:0:File Download Error:ContentManager:../escape.png"};
    EXPECT_EQ(Errors(), logged);
}

TEST_F(ContentDownloads, DigestsCompareAllSixteenBytes)
{
    // Content whose digest begins with a zero byte: a comparison that stops
    // at a zero byte would take any digest with that first byte.
    std::string data;
    unsigned char digest[16];
    for (int i = 0;; ++i) {
        data = "content " + std::to_string(i);
        CalculateMD5(reinterpret_cast<const unsigned char*>(data.data()), int32_t(data.size()), digest);
        if (digest[0] == 0)
            break;
    }
    digest[15] ^= 0xFF;
    char other[30] = {};
    encode_base64(digest, other, 16);
    bool stale = false, current = true, flashOk = false, flashOther = true, flashMissing = true;
    Run([&] {
        Put("zero.bin", data);
        std::string name = "zero.bin", right = Md5Text(data);
        stale = Player().FileNeedsUpdate(&name[0], 0, data.size(), other, false);
        current = Player().FileNeedsUpdate(&name[0], 0, data.size(), &right[0], false);
        // Without a card the flash copy is judged; a missing one is not valid.
        RemoveCard();
        FlashWrite("zero.bin", data);
        flashOk = Player().ValidFileHash("zero.bin", data.size(), right.c_str());
        flashOther = Player().ValidFileHash("zero.bin", data.size(), other);
        flashMissing = Player().ValidFileHash("absent.bin", 10, right.c_str());
        EXPECT_TRUE(Player().FileNeedsUpdate(&name[0], 0, data.size(), &right[0], false));
    });
    EXPECT_TRUE(stale);
    EXPECT_FALSE(current);
    EXPECT_TRUE(flashOk);
    EXPECT_FALSE(flashOther);
    EXPECT_FALSE(flashMissing);
}

TEST_F(ContentDownloads, TwoThreadsFetchingOneFileAreSerialised)
{
    const std::string data = Bytes(6000, 9);
    m_Service.media[21] = data;
    int results[2] = {-1, -1};
    Run([&] {
        for (int i = 0; i < 2; ++i)
            SpawnThread(
                [&, i] {
                    FX_LOCAL_PATH path;
                    fx_directory_local_path_set(&g_FileSystem_SD.m_Media, &path, const_cast<CHAR*>("\\ORVANTIS"));
                    results[i] = Get("shared.avi", 21, data);
                    fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
                },
                12);
        tx_thread_sleep(5000);
        EXPECT_TRUE(Content("shared.avi") == data);
    });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(m_Service.offsets.size(), 6u);  // fetched once; the second found it current
}

// ---- the schedule fetch --------------------------------------------------------

std::string Play(int id, const std::string& name, const std::string& data)
{
    return "<ns2:PlayFile fid=\"" + std::to_string(id) + "\" ufn=\"" + name + "\" dur=\"PT10S\" fh=\"" +
           Md5Text(data) + "\" fs=\"" + std::to_string(data.size()) + "\"/>";
}

std::string Doc(const std::string& plays, int scf)
{
    return Schedule("<ns2:TimeSpan>" + plays + "</ns2:TimeSpan>", "scf=\"" + std::to_string(scf) + "\" pcf=\"2\"");
}

TEST_F(ContentDownloads, ASchedulesIsStoredRotatedAndHandedOver)
{
    const std::string a = Bytes(2300, 10), b = Bytes(900, 11);
    m_Service.media[101] = a;
    m_Service.media[102] = b;
    std::vector<std::string> docs;
    for (int i = 1; i <= 4; ++i)
        docs.push_back(Doc(Play(101, "one101.png", a) + Play(102, "two102.png", b), i));
    std::vector<int> results;
    std::string polled;
    Run([&] {
        for (const std::string& doc : docs) {
            m_Service.schedule = doc;
            results.push_back(Player().GetSchedule());
            Player().m_bSessionRestart = 0;
        }
        EXPECT_EQ(Player().m_nPlayerState, 0);
        EXPECT_EQ(Player().m_bScheduleReceived, 1);
        EXPECT_EQ(Player().m_bContentMissing, 0);
        EXPECT_EQ(g_QuorvaneScheduleManager.m_bScheduleLoaded, 1);
        EXPECT_EQ(Player().m_nScheduleChangeFlag, 4u);
        EXPECT_TRUE(Content("one101.png") == a);
        EXPECT_TRUE(Content("two102.png") == b);
        std::string text;
        EXPECT_TRUE(CardFile("QUORVANE_SCHEDULE.XML", &text) && text == docs[3]);
        EXPECT_TRUE(CardFile("QUORVANE_SCHEDULE_1.XML", &text) && text == docs[2]);
        EXPECT_TRUE(CardFile("QUORVANE_SCHEDULE_2.XML", &text) && text == docs[1]);
    });
    EXPECT_EQ(results, std::vector<int>({1, 1, 1, 1}));
    // Each picture confirmed with every schedule (installed by the first,
    // found in place by the others); each loaded schedule's flag reported.
    for (const char* c : {"5:101", "5:102"})
        EXPECT_EQ(std::count(m_Service.confirms.begin(), m_Service.confirms.end(), c), 4) << c;
    for (const char* c : {"1:1", "2:1", "1:4", "2:4"})
        EXPECT_EQ(std::count(m_Service.confirms.begin(), m_Service.confirms.end(), c), 1) << c;
    // Fetched once each; the later schedules find them current.
    EXPECT_EQ(m_Service.offsets.size(), 4u);
    // The first request carries zero change flags, the second those of the
    // schedule then loaded.
    ASSERT_EQ(m_Service.polls.size(), 4u);
    EXPECT_EQ(Attribute(m_Service.polls[0].substr(m_Service.polls[0].find("scf")), "val"), "0");
    EXPECT_EQ(Attribute(m_Service.polls[1].substr(m_Service.polls[1].find("scf")), "val"), "1");
}

TEST_F(ContentDownloads, PollRequestBody)
{
    std::string body;
    Run([&] {
        Player().m_nPropertiesChangeFlag = 12;
        Player().m_nScheduleChangeFlag = 34;
        Player().BuildPollRequest();
        body = reinterpret_cast<const char*>(Player().m_pRequest);
    });
    const std::string name = g_Display.GetCurrentMessageName(nullptr);
    EXPECT_EQ(body, "<PollRequest>\r\n<cft nm=\"pcf\" val=\"12\"/>\r\n<cft nm=\"scf\" val=\"34\"/>\r\n"
                    "<pt cat=\"stat\" nm=\"np\" val=\"" + name + "\"/>\r\n"
                    "<pt cat=\"stat\" nm=\"pv\" val=\"KT4806215-2.04.1b2\"/>\r\n</PollRequest>\r\n");
}

TEST_F(ContentDownloads, ScheduleAnswersThatAreNotASchedule)
{
    struct Case {
        const char* what;
        std::string reply;  // "" : an empty body
        uint32_t scf;       // the change flag of what plays
        int result;
        const char* logged;  // error message expected ("" none)
        uint8_t state;
        uint32_t scfAfter;
    } const cases[] = {
        {"nothing newer", "", 5, 1, "", 0, 5},
        {"empty on a fresh controller", "", 0, 0, "1:0:No data in Poll response:Web Service:No Data in Schedule response",
         4, 0},
        {"not a schedule", "<nonsense/>", 5, 0, "1:0:Failed to parse schedule:Web Service:Error parsing Poll response",
         4, 0},
        {"longer than the reply area", std::string(300001, 'x'), 5, 0,
         "1:0:(GetSchedule Error) = -11:Web Service:Call to Web Service Failed!", 1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        m_Service.schedule = c.reply;
        int result = -1;
        uint8_t state = 0, received = 0;
        uint32_t scf = 0, pcf = 1;
        Run([&] {
            Player().m_nScheduleChangeFlag = c.scf;
            Player().m_nPropertiesChangeFlag = 3;
            result = Player().GetSchedule();
            state = Player().m_nPlayerState;
            received = Player().m_bScheduleReceived;
            scf = Player().m_nScheduleChangeFlag;
            pcf = Player().m_nPropertiesChangeFlag;
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(state, c.state) << c.what;
        EXPECT_EQ(received, c.result) << c.what;
        EXPECT_EQ(scf, c.scfAfter) << c.what;
        if (c.scfAfter == 0) {
            EXPECT_EQ(pcf, 0u) << c.what;
        }
        const std::vector<std::string> errors = Errors();
        if (*c.logged)
            EXPECT_TRUE(std::find(errors.begin(), errors.end(), c.logged) != errors.end() ||
                        std::find(errors.begin(), errors.end(), Stored(c.logged)) != errors.end())
                << c.what << ::testing::PrintToString(errors);
        else
            EXPECT_TRUE(errors.empty()) << c.what;
        TearDown();
    }
}

// A stored answer the schedule manager cannot load (cut in half) fails as
// a failed request does: a schedule that plays goes on and the next request
// asks afresh; a sign without a schedule takes the newest whole document
// kept before the answer.  Never the kept copy in place of a running one,
// never success.
TEST_F(ContentDownloads, AnAnswerThatDoesNotLoadLeavesWhatPlays)
{
    const std::string a = Bytes(700, 13), b = Bytes(600, 14);
    const std::string older = Doc(Play(301, "old301.png", a), 6), newer = Doc(Play(302, "new302.png", b), 7);
    const std::string cut = newer.substr(0, newer.size() / 2);
    auto engine = [] { return CommonSchedule::Schedule::GetInstance(); };
    const std::string failed = "1:0:Failed to parse schedule:Web Service:Error parsing Poll response";
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "a schedule plays" : "none loaded");
        SetUp();
        m_Service.media[301] = a;
        m_Service.media[302] = b;
        int result = -1;
        Run([&] {
            if (playing) {
                m_Service.schedule = newer;
                ASSERT_EQ(1, Player().GetSchedule());
            } else {
                // Stored before (by a boot whose load of it failed, say).
                Put("old301.png", a);
                fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
                CardWrite(CQuorvaneScheduleManager::kScheduleFile, older);
                EnterContent();
                ASSERT_EQ(0, g_QuorvaneScheduleManager.m_bScheduleLoaded);
            }
            CommonSchedule::ScheduleState* before = engine()->zoneStates["/"];
            m_Service.schedule = cut;
            result = Player().GetSchedule();
            EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE.XML") == cut);
            EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE_1.XML") == (playing ? newer : older));
            EXPECT_EQ(1, g_QuorvaneScheduleManager.m_bScheduleLoaded);
            if (playing) {
                EXPECT_EQ(before, engine()->zoneStates["/"]);
            }
            EXPECT_EQ(playing ? 7 : 6, engine()->GetScheduleChangeFlag());
            EXPECT_EQ(0u, Player().m_nScheduleChangeFlag);
            EXPECT_EQ(4, Player().m_nPlayerState);
        });
        EXPECT_EQ(0, result);
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(1, std::count(errors.begin(), errors.end(), failed)) << ::testing::PrintToString(errors);
        TearDown();
    }
}

TEST_F(ContentDownloads, MissingContentAsksForTheScheduleAfresh)
{
    const std::string a = Bytes(800, 12);
    m_Service.media[201] = a;
    m_Service.schedule = Doc(Play(201, "here201.png", a) + Play(202, "gone202.png", a), 8);
    int result = -1;
    Run([&] {
        result = Player().GetSchedule();
        EXPECT_EQ(Player().m_bContentMissing, 1);
        EXPECT_EQ(Player().m_nScheduleChangeFlag, 0u);
        EXPECT_EQ(Player().m_nPlayerState, 4);
        EXPECT_TRUE(Content("here201.png") == a);
    });
    EXPECT_EQ(result, 1);
    const std::vector<std::string> errors = Errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "2:0:File Download Error:ContentManager:gone202.png"),
              errors.end())
        << ::testing::PrintToString(errors);
    EXPECT_EQ(Player().m_nFileDownloadErrors, 1u);
}


// Fills the room left on the card with one file of the root (inside Run).
void FillCard(const char* name)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    fx_directory_local_path_clear(media);
    ULONG available = 0;
    fx_media_space_available(media, &available);
    CardWrite(name, std::string(available, 'f'));
    fx_media_space_available(media, &available);
    EXPECT_EQ(0u, available);
    EnterContentFolder();
}

TEST_F(ContentDownloads, AScheduleTheCardHasNoRoomForKeepsTheStoredOnesAndIsLoggedOnce)
{
    const std::string first = Doc("", 21), second = Doc("", 22);
    const std::string full = "1:0:Schedule could not be stored:DataServices:QUORVANE_SCHEDULE.XML card full";
    std::vector<std::string> whileFull, afterRoom;
    Run(
        [&] {
            m_Service.schedule = first;
            EXPECT_EQ(1, Player().GetSchedule());
            FillCard("FILLER.BIN");
            m_Service.schedule = second;
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(0, Player().GetSchedule());
                EXPECT_EQ(1, Player().m_bScheduleNotStored);
            }
            whileFull = Errors();
            EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE.XML") == first);
            EXPECT_EQ("<missing>", RootFile("QUORVANE_SCHEDULE_1.XML"));
            EXPECT_EQ(CardList(""), "::/FILLER.BIN\n::/ORVANTIS/\n::/QUORVANE_SCHEDULE.XML\n::/SYSTEM.XML\n");
            EXPECT_EQ(21u, g_QuorvaneScheduleManager.scf);  // the first still plays

            // Room again: stored, the one before kept; a later lack is
            // logged again.
            fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
            fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("FILLER.BIN"));
            EnterContentFolder();
            EXPECT_EQ(1, Player().GetSchedule());
            EXPECT_EQ(0, Player().m_bScheduleNotStored);
            EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE.XML") == second);
            EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE_1.XML") == first);
            FillCard("FILLER.BIN");
            m_Service.schedule = first;
            EXPECT_EQ(0, Player().GetSchedule());
            afterRoom = Errors();
        },
        16384);
    EXPECT_EQ(1, std::count(whileFull.begin(), whileFull.end(), Stored(full))) << ::testing::PrintToString(whileFull);
    EXPECT_EQ(2, std::count(afterRoom.begin(), afterRoom.end(), Stored(full))) << ::testing::PrintToString(afterRoom);
}

TEST_F(ContentDownloads, AnUnchangedScheduleIsNotStoredAgain)
{
    const std::string a = Bytes(800, 13);
    m_Service.media[301] = a;
    const std::string first = Doc(Play(301, "here301.png", a) + Play(302, "gone302.png", a), 9);
    const std::string second = Doc(Play(301, "here301.png", a), 10);
    m_Service.schedule = first;
    std::vector<std::string> unchanged, changed;
    Run([&] {
        EXPECT_EQ(1, Player().GetSchedule());
        EXPECT_FALSE(g_scheduleFileOps.empty());
        // Content is missing: every fetch asks afresh and gets the same
        // document, which is handed over again and its file asked for again.
        g_scheduleFileOps.clear();
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(1, Player().GetSchedule());
        unchanged = g_scheduleFileOps;
        EXPECT_EQ(Player().m_bContentMissing, 1);
        EXPECT_EQ(Player().m_nPlayerState, 4);
        EXPECT_EQ(g_QuorvaneScheduleManager.m_bScheduleLoaded, 1);
        EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE.XML") == first);
        EXPECT_EQ("<missing>", RootFile("QUORVANE_SCHEDULE_1.XML"));

        // A changed document is stored, the one before kept once.
        g_scheduleFileOps.clear();
        m_Service.schedule = second;
        EXPECT_EQ(1, Player().GetSchedule());
        changed = g_scheduleFileOps;
        EXPECT_EQ(Player().m_bContentMissing, 0);
        EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE.XML") == second);
        EXPECT_TRUE(RootFile("QUORVANE_SCHEDULE_1.XML") == first);
        EXPECT_EQ("<missing>", RootFile("QUORVANE_SCHEDULE_2.XML"));
    });
    EXPECT_EQ(std::vector<std::string>(), unchanged);
    EXPECT_EQ(1, std::count(changed.begin(), changed.end(), "rename QUORVANE_SCHEDULE.XML QUORVANE_SCHEDULE_1.XML"))
        << ::testing::PrintToString(changed);
    // Written whole beside the stored ones (under a name of its own until
    // whole), then given its name.
    EXPECT_EQ(1, std::count(changed.begin(), changed.end(), "write QUORVANE_SCHEDULE.XML..NEW..PART"))
        << ::testing::PrintToString(changed);
    EXPECT_EQ(1, std::count(changed.begin(), changed.end(), "rename QUORVANE_SCHEDULE.XML..NEW QUORVANE_SCHEDULE.XML"))
        << ::testing::PrintToString(changed);
    EXPECT_EQ(std::count(m_Service.offsets.begin(), m_Service.offsets.end(), "302:0"), 61);
}

}  // namespace
