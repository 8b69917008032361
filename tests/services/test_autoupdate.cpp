// The auto-update client without the network: Poll reply records, the reply
// header and packets, the update window, the image check and the commit's
// failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ShellCommand.h"
#include "peripherals/CPeripheral.h"
#include "services/CAutoUpdateHttpHandler.h"
#include "services/CAutoUpdateHttpRequest.h"
#include "services/CAutoUpdateHttpUpdates.h"
#include "services/CAutoUpdateSchedules.h"
#include "system/CLogManager.h"
#include "system/buffs.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

// An image written by the firmware image tool with the given options.
std::vector<unsigned char> Image(const std::string& options)
{
    // The process number in the name keeps test programs running side by side from overwriting
    // each other's image.
    const std::string path = ScratchPath("au-image.elf");
    // The tool's exit status is not looked at; if it writes nothing, the returned vector is empty.
    Shell("python3 " R7_SOURCE_DIR "/tools/mkfwimage.py " + options + " " + path);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return data;
}

// Has to equal the "an" attribute in the reply bodies below, since records are picked by it.
const char kThisFirmware[] = "DravFirmware";

}  // namespace

TEST(AutoUpdateRecords, PollReplyBodies)
{
    CAutoUpdateHttpRequest record;
    // Set before the first Parse: without an identifier to compare with, the reader could not tell
    // this firmware's records from another's.
    record.UseRequestId(kThisFirmware);
    CAutoUpdateHttpUpdates reader;
    // Two fdt records for this firmware: only the first; a utt of this
    // firmware beside an fdt of another.
    reader.Parse("<r><fdt an=\"DravFirmware\" fn=\"KT4806215.EXE\" fs=\"1000\" fh=\"q2Zk/Tw7hLpu+4m9Vf0xYA==\" "
                 "fid=\"7\"/><fdt an=\"DravFirmware\" fn=\"OTHER.EXE\" fs=\"5\"/>"
                 "<utt an=\"DravFirmware\" avid=\"12\" ust=\"3/14/2012 2:05:00 PM\" ud=\"1800\"/>"
                 "<clt nm=\"Poll Interval\" val=\"10\"/></r>",
                 &record);
    EXPECT_STREQ(record.m_szFileName, "KT4806215.EXE");
    EXPECT_EQ(record.m_nFileSize, 1000);
    EXPECT_EQ(record.m_nFileId, 7);
    EXPECT_EQ(record.m_nUpdateId, 12);
    EXPECT_EQ(record.m_nUpdateDuration, 1800);
    EXPECT_EQ(record.m_nMonth, 3);
    EXPECT_EQ(record.m_nDay, 14);
    EXPECT_EQ(record.m_nYear, 2012);
    // The hour stays as written on the 12-hour clock, with PM kept apart; 2 becomes 14 only when
    // the start timestamp is worked out.
    EXPECT_EQ(record.m_nHour, 2);
    EXPECT_EQ(record.m_nMinute, 5);
    EXPECT_EQ(record.m_nPM, 1);
    EXPECT_EQ(record.GotUpdateRequest(), 1);
    int32_t minutes = 0;
    EXPECT_EQ(record.GotCltPollInterval(&minutes), 1);
    EXPECT_EQ(minutes, 10);
    char name[64];
    EXPECT_EQ(record.GetFileHashName(name), 1);
    // The 24 characters of the hash become 22: the slash, which would split a path, turns into a
    // dash, and the two padding signs go. The plus sign stays.
    EXPECT_STREQ(name, "q2Zk-Tw7hLpu+4m9Vf0xYA");

    // The same interval again is no change; another firmware's fdt is passed
    // over while this firmware's utt is taken; the file size stays.
    reader.Parse("<r><fdt an=\"KavecastFirmware\" fn=\"X.EXE\" fs=\"9\"/><utt an=\"DravFirmware\" ud=\"60\"/>"
                 "<clt nm=\"Poll Interval\" val=\"10\"/></r>",
                 &record);
    // A reply without an fdt for this firmware empties the name left by the reply before it, so an
    // old offer does not live on.
    EXPECT_STREQ(record.m_szFileName, "");
    EXPECT_EQ(record.m_nFileSize, 1000);
    EXPECT_EQ(record.m_nUpdateDuration, 60);
    // The utt was taken, but a start without a file to fetch is no update request.
    EXPECT_EQ(record.GotUpdateRequest(), 0);
    EXPECT_EQ(record.GotCltPollInterval(&minutes), 0);

    // A start time of 80 characters is ignored; a broken document keeps the
    // records before the fault; an empty body changes nothing.
    reader.Parse(("<r><utt ust=\"" + std::string(80, '1') + "\" ud=\"5\"/><fdt fn=\"A.EXE\"/><broken").c_str(),
                 &record);
    EXPECT_EQ(record.m_nHour, 0);
    EXPECT_EQ(record.m_nUpdateDuration, 5);
    // Neither record in this body has an "an" attribute, and both are taken: only a differing name
    // rules a record out.
    EXPECT_STREQ(record.m_szFileName, "A.EXE");
    reader.Parse("", &record);
    EXPECT_STREQ(record.m_szFileName, "A.EXE");

    // Hash names.
    std::strcpy(record.m_szFileHash, "ab");
    // The name is filled in even when the result is 0, so a caller has to look at the result and
    // not at the text.
    EXPECT_EQ(record.GetFileHashName(name), 0);
    EXPECT_STREQ(name, "ab");
}

TEST(AutoUpdateRecords, StartOfTheUpdateToday)
{
    CAutoUpdateHttpRequest record;
    struct tm today = {};
    // struct tm counts years from 1900 and months from 0, so month 11 is December.
    today.tm_year = 2026 - 1900;
    today.tm_mon = 11;
    today.tm_mday = 13;
    const uint32_t midnight = 1797120000u;  // 2026-12-13 00:00:00
    struct Case {
        const char* text;
        uint32_t offset;
    } const cases[] = {
        {"12/1/2012 12:30:00 AM", 30 * 60},
        {"12/1/2012 12:30:00 PM", 12 * 3600 + 30 * 60},
        {"3/14/2012 2:05:00 PM", 14 * 3600 + 5 * 60},
        {"3/14/2012 2:05:00 am", 2 * 3600 + 5 * 60},
    };
    for (const Case& c : cases) {
        // Only the time of day is used from the text; its date in 2012 gives way to today's. At
        // 12:30 AM the hour 12 counts as 0, giving 1800 seconds after midnight, while 12:30 PM
        // gives 45000. The marker is read in either letter case.
        record.UseUttUpdateStartTime(c.text);
        EXPECT_EQ(record.GetTodaysStartTimestamp(today), midnight + c.offset) << c.text;
    }
}

TEST(AutoUpdateImage, Check)
{
    // Every image from the firmware image tool's builder in one run.
    struct Case {
        const char* what;
        const char* build;  // arguments of build(): revision text, type, section name, table outside, no table
        // Expected result. The revision characters need not be digits, as A.BC passes, but a full
        // stop (46 in ASCII) lies below '0' (48) and fails. The section name .r7_rev_idx is
        // accepted while .r7_rev_xx is not.
        int passes;
    } const cases[] = {
        {"REV 3.08", "b'Rez OD Izavezod, REV 3.08'", 1},
        {"REV 2.41 (5441)", "b'Rez OD Izavezod, REV 2.41'", 1},
        {"REV 0.00 (5328)", "b'Rez OD Izavezod, REV 0.00'", 1},
        {"REV A.BC", "b'Rez OD Izavezod, REV A.BC'", 1},
        {"REV ... (below '0')", "b'Rez OD Izavezod, REV ...'", 0},
        {".r7_rev_idx", "b'Rez OD Izavezod, REV 3.08', 2, b'.r7_rev_idx'", 1},
        {"other section name", "b'Rez OD Izavezod, REV 3.08', 2, b'.r7_rev_xx'", 0},
        {"relocatable", "b'Rez OD Izavezod, REV 3.08', 1", 0},
        {"no sections", "b'Rez OD Izavezod, REV 3.08', 2, b'.r7_rev_id', False, True", 0},
        {"table outside", "b'Rez OD Izavezod, REV 3.08', 2, b'.r7_rev_id', True", 0},
    };
    std::string script = "import sys\nsys.path.insert(0, '" R7_SOURCE_DIR "/tools')\nimport mkfwimage\n";
    // One Python run builds all the images. The index in each file name ties an image to its case
    // when the loop below reads it back.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        script += "open('" + ScratchPath("au-" + std::to_string(i) + ".elf") + "', 'wb').write(mkfwimage.build(" + cases[i].build +
                  "))\n";
    const std::string scriptPath = ScratchPath("au-images.py");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(scriptPath) << script;
    Shell("python3 " + scriptPath);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string path = ScratchPath("au-" + std::to_string(i) + ".elf");
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), {});
        std::remove(path.c_str());
        // Without this stop, a builder that failed would let the cases expecting 0 pass for the
        // wrong reason.
        ASSERT_FALSE(image.empty()) << cases[i].what;
        EXPECT_EQ(CAutoUpdateHttpHandler::DoConfirmFirmwareFile(image.data(), uint32_t(image.size())),
                  cases[i].passes)
            << cases[i].what;
        // Cut short of the revision text, the image fails.
        if (cases[i].passes) {
            // The buffer still holds the whole image and only the length passed is shorter, so the
            // check has to go by the length and not find the revision text beyond it.
            for (uint32_t cut : {0u, 4u, 51u, 52u, 100u}) {
                EXPECT_EQ(CAutoUpdateHttpHandler::DoConfirmFirmwareFile(image.data(), cut), 0)
                    << cases[i].what << " cut " << cut;
            }
        }
    }
    std::remove(scriptPath.c_str());
    EXPECT_EQ(CAutoUpdateHttpHandler::DoConfirmFirmwareFile(nullptr, 0), 0);
}

class AutoUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs once before each TEST_F, not between the cases of a table, so the cases within one
        // test follow each other on the same board.
        FreshBoard();
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(100000);
    }
};

TEST_F(AutoUpdate, ReplyHeaderAndPackets)
{
    struct Result {
        int header;
        uint32_t headerLength, contentLength;
        std::string body;
        ULONG done;
        bool complete;
    };
    // Hands the packets to a new handler one by one and copies out what it made of them, so each
    // reply below starts from a clean handler.
    auto feed = [](const std::vector<std::string>& packets) {
        Result r{};
        RunInKernel([&] {
            static CAutoUpdateHttpHandler* h;
            h = new CAutoUpdateHttpHandler;
            // The group has to exist before the first packet, because the handler reports a
            // complete reply through it.
            tx_event_flags_create(&h->m_ReplyFlags, const_cast<CHAR*>("reply"));
            for (const std::string& p : packets) {
                h->DoHttpResponseTests(reinterpret_cast<const unsigned char*>(p.data()), ULONG(p.size()), &r.done);
                // Packets after the one that ends the exchange are not delivered.
                if (r.done)
                    break;
            }
            ULONG actual = 0;
            // With TX_NO_WAIT the call returns at once, so a reply that never completed gives
            // false here instead of blocking the thread.
            r.complete = tx_event_flags_get(&h->m_ReplyFlags, 0x2, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS;
            r.headerLength = h->m_nHeaderLength;
            r.contentLength = h->m_nContentLength;
            r.body.assign(reinterpret_cast<const char*>(h->m_ReplyBody), h->m_nContentLength);
            // The group's control block lies inside the handler and ThreadX keeps created groups
            // in a list, so it has to be deleted before the memory is freed.
            tx_event_flags_delete(&h->m_ReplyFlags);
            delete h;
        });
        return r;
    };
    Result r = feed({"HTTP/1.0 200 OK\r\ncontent-LENGTH: 5\r\n\r\nhello"});
    EXPECT_TRUE(r.complete);
    // 17 bytes of status line, 19 of the length line and 2 of the empty line: the header length
    // includes the empty line. The field name is matched without regard to case.
    EXPECT_EQ(r.headerLength, 38u);
    EXPECT_EQ(r.body, "hello");

    r = feed({"HTTP/1.0 302 Found\r\nContent-Length: 5\r\n\r\nhello"});
    EXPECT_FALSE(r.complete);
    // A refused status leaves the header length at 0, even though the header itself is well
    // formed.
    EXPECT_EQ(r.headerLength, 0u);

    r = feed({"HTTP/1.1 100 Continue\r\nX: y\r\n\r\n"});
    // A header without Content-Length means an empty body, so the reply is complete with its first
    // packet.
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.contentLength, 0u);

    // A body over three packets; the header alone in the first.
    r = feed({"HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n", std::string(1000, 'a'), std::string(234, 'b')});
    // Completion comes only when the body bytes add up to the announced length, here 0 + 1000 +
    // 234 = 1234.
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, std::string(1000, 'a') + std::string(234, 'b'));

    // Cut short: not complete.
    r = feed({"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
    EXPECT_FALSE(r.complete);
    // Three of ten bytes are no error: the handler has not ended the exchange and would still take
    // more packets.
    EXPECT_EQ(r.done, 0u);

    // No empty line in the first packet; a body over its buffer.
    r = feed({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n"});
    // The header has to be whole in the first packet.
    EXPECT_FALSE(r.complete);
    r = feed({"HTTP/1.0 200 OK\r\nContent-Length: 40001\r\n\r\nabc"});
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.headerLength, 0u);
    // This header is 17 + 3 + 1000 + 2 + 2 = 1024 bytes long and is refused for its length,
    // although its status and its empty line are in order.
    r = feed({"HTTP/1.0 200 OK\r\nX: " + std::string(1000, 'x') + "\r\n\r\n"});
    EXPECT_FALSE(r.complete);
}

TEST_F(AutoUpdate, HeaderLines)
{
    RunInKernel([] {
        CAutoUpdateHttpHandler* h = new CAutoUpdateHttpHandler;
        const std::string header = "HTTP/1.0 200 OK\r\nCallAuthorization: abcdefgh\r\nCHUNKHASH: " +
                                   std::string(80, 'h') + "\r\nPercentCompleted: 50\r\n\r\n";
        EXPECT_EQ(h->DoHttpParseResponseHeader(header.c_str(), header.size()), 1);
        EXPECT_STREQ(h->m_szAuthorization, "abcdefgh");
        // The 80 characters sent are cut to 63 instead of running past the field or being dropped.
        EXPECT_EQ(std::string(h->m_szChunkHash), std::string(63, 'h'));
        EXPECT_EQ(h->DoHttpParseResponseHeader("", 0), 0);
        // A failed exchange with signing off clears the restart; with signing
        // on it brings the default token back.
        h->m_bSigningOn = 0;
        h->DoEnableRestartSession();
        EXPECT_EQ(h->m_bSessionRestart, 0);
        h->m_bSigningOn = 1;
        h->DoEnableRestartSession();
        EXPECT_EQ(h->m_bSessionRestart, 1);
        // The token read from the header above had 8 characters, so a length of 28 shows that it
        // was replaced.
        EXPECT_EQ(std::strlen(h->m_szAuthorization), 28u);
        delete h;
    });
}

TEST_F(AutoUpdate, UpdateWindow)
{
    struct Case {
        // The start is given on the 12-hour clock and the allowance in seconds; the present time
        // below is on the 24-hour clock.
        int hour, minute, pm, allowance;
        int nowHour, nowMinute;
        int due;
    } const cases[] = {
        {2, 0, 0, 3600, 1, 59, 0},   {2, 0, 0, 3600, 2, 0, 1},   {2, 0, 0, 3600, 3, 0, 1},
        {2, 0, 0, 3600, 3, 1, 0},    {12, 15, 0, 60, 0, 15, 1},  {12, 15, 0, 60, 12, 15, 0},
        {12, 15, 1, 60, 12, 16, 1},  {11, 30, 1, 7200, 23, 30, 1}, {11, 30, 1, 7200, 23, 59, 1},
        {11, 30, 1, 7200, 0, 10, 0},
    };
    // Both ends of the window count: from 2:00 AM with 3600 seconds, 2:00 and 3:00 are due, 1:59
    // and 3:01 are not. The start is always placed on today's date, so the window does not reach
    // past midnight: 11:30 PM with 7200 seconds is no longer due at 0:10, when today's start is
    // still 23 hours and 20 minutes ahead.
    for (const Case& c : cases) {
        // Neither 0 nor 1, so a kernel run that never gets to the check fails the case.
        int due = -1;
        RunInKernel([&] {
            CClock& clock = g_Peripheral.m_Clock;
            // With no zone offset and no daylight saving, local time equals the time set, and the
            // hours in the table can be used as they are.
            clock.SetTimeZoneOffset(0);
            clock.EnableDaylightSavings(false);
            clock.SetGMTime(1797120000u + uint32_t(c.nowHour * 3600 + c.nowMinute * 60));
            CAutoUpdateSchedules schedules;
            CAutoUpdateHttpRequest record;
            // A name that goes on after the expected file name is still accepted, unlike the one
            // with path parts among the offers below.
            std::strcpy(record.m_szFileName, "KT4806215.EXE.NEW");
            std::strcpy(record.m_szFileHash, "q2Zk/Tw7hLpu+4m9Vf0xYA==");
            record.m_nHour = c.hour;
            record.m_nMinute = c.minute;
            record.m_nPM = c.pm;
            record.m_nUpdateDuration = c.allowance;
            // This call fills the schedule's entry from the record; the next one compares that
            // entry with the clock, so the order matters.
            schedules.CheckForFirmwareUpdateRequest(record);
            due = schedules.CheckForFirmwareUpdateRequestPending();
        });
        EXPECT_EQ(due, c.due) << c.hour << ":" << c.minute << (c.pm ? "PM" : "AM") << " +" << c.allowance << " at "
                              << c.nowHour << ":" << c.nowMinute;
    }
    // Offers that are not assigned: another name, an unsafe name, a hash
    // that is no MD5 in base64.
    struct Offer {
        const char* name;
        const char* hash;
    } const offers[] = {{"OTHER.EXE", "q2Zk/Tw7hLpu+4m9Vf0xYA=="},
                        {"KT4806215.EXE\\..\\X", "q2Zk/Tw7hLpu+4m9Vf0xYA=="},
                        {"KT4806215.EXE", "../../etc"},
                        {"KT4806215.EXE", ""}};
    for (const Offer& o : offers) {
        int assigned = -1;
        RunInKernel([&] {
            CAutoUpdateSchedules schedules;
            // Set beforehand, so that 0 afterwards shows the refused offer cleared an earlier
            // assignment and did not just leave the entry alone.
            schedules.m_Entry.m_bAssigned = 1;
            CAutoUpdateHttpRequest record;
            std::snprintf(record.m_szFileName, sizeof record.m_szFileName, "%s", o.name);
            std::snprintf(record.m_szFileHash, sizeof record.m_szFileHash, "%s", o.hash);
            schedules.CheckForFirmwareUpdateRequest(record);
            assigned = schedules.m_Entry.m_bAssigned;
        });
        EXPECT_EQ(assigned, 0) << o.name << " " << o.hash;
    }
}

TEST_F(AutoUpdate, CommitFailuresKeepTheControllerRunning)
{
    // Built with the tool's default options, so that the commit is not turned down over the
    // image's contents.
    const std::vector<unsigned char> image = Image("");
    struct Case {
        const char* what;
        bool config;
        bool failImage;
        bool failConfig;
    } const cases[] = {
        {"no CONFIG.XML", false, false, false},
        {"image refused", true, true, false},
    };
    for (const Case& c : cases) {
        int result = -1, bufferFree = -1;
        std::string stored;
        RunInKernel([&] {
            if (c.config)
                FlashWrite("CONFIG.XML", "<Config/>");
            else
                FlashRemove("CONFIG.XML");
            // Set in both cases, to true or false, so that neither depends on what went before.
            FailFlashAdd("KT4806215.EXE", c.failImage);
            CAutoUpdateHttpHandler* h = new CAutoUpdateHttpHandler;
            // The buffer, byte count, ready flag and file name are filled in by hand to stand for
            // a finished download, which is the state DoCommitFile starts from.
            h->m_pImage = GetBuffer1();
            std::memcpy(h->m_pImage, image.data(), image.size());
            h->m_nBytesReceived = uint32_t(image.size());
            h->m_bImageReady = 1;
            std::strcpy(h->m_Request.m_szFileName, "KT4806215.EXE");
            result = h->DoCommitFile();
            // The buffer is free again: another thread can take it at once.
            bufferFree = h->m_pImage == nullptr && h->m_bImageReady == 0;
            // Lifted as soon as the commit has returned, so that the refusal does not carry over
            // into later writes of this file.
            FailFlashAdd("KT4806215.EXE", false);
            FlashFile("KT4806215.EXE", &stored);
            delete h;
        });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(bufferFree, 1) << c.what;
        // Nothing may remain under the firmware's name. In the first case the flash would have
        // taken the image, so an empty result there shows that a missing CONFIG.XML alone keeps it
        // from staying.
        EXPECT_TRUE(stored.empty()) << c.what;
    }
}
