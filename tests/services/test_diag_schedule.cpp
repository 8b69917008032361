// The diagnostics service's command schedule (upload countdown, due lists,
// write commands against the display status, print-out) and its upload
// file list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/CDiagDatabase.h"
#include "services/CDiagScheduleMngr.h"
#include "services/CQWDFileManagement.h"
#include "system/CExpat.h"
#include "tests/system/MonConsoleCapture.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

// Builds one schedule entry. The width is fixed at 12, which the copy test checks, and a parameter
// longer than its field is cut by snprintf with the terminator kept.
CDiagScheduleEntry Command(bool read, uint32_t id, uint8_t type, uint8_t group, uint16_t item,
                           const char* parameter = "")
{
    CDiagScheduleEntry e;
    e.m_bRead = read ? 1 : 0;
    e.m_nCommandId = id;
    e.m_nDeviceType = type;
    e.m_nGroup = group;
    e.m_nItem = item;
    e.m_nWidth = 12;
    snprintf(e.m_szParameter, sizeof e.m_szParameter, "%s", parameter);
    return e;
}

TEST(DiagSchedule, AddEntryCopiesTheCommandUntilTheTableIsFull)
{
    CDiagScheduleMngr* s = new CDiagScheduleMngr;
    // The id is above 2147483647, the largest signed 32-bit value, so it would come back changed
    // if it passed through a signed field or a narrower one.
    CDiagScheduleEntry w = Command(false, 4000000000u, 16, 4, 61, "7");
    EXPECT_EQ(1, s->AddEntry(w));
    const CDiagScheduleEntry* got = s->GetEntry(0);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0, got->m_bEmpty);
    EXPECT_EQ(0, got->m_bRead);
    EXPECT_EQ(4000000000u, got->m_nCommandId);
    EXPECT_EQ(16, got->m_nDeviceType);
    EXPECT_EQ(4, got->m_nGroup);
    EXPECT_EQ(61, got->m_nItem);
    EXPECT_EQ(12, got->m_nWidth);
    EXPECT_STREQ("7", got->m_szParameter);

    // A parameter without its terminator is cut at the field's end.
    CDiagScheduleEntry loose = Command(true, 2, 20, 1, 3);
    // Filling the whole field leaves no terminator, so AddEntry has to bound its own copy. The
    // stored text is then one character shorter than the field.
    memset(loose.m_szParameter, 'x', sizeof loose.m_szParameter);
    s->AddEntry(&loose);
    EXPECT_EQ(sizeof loose.m_szParameter - 1, strlen(s->GetEntry(1)->m_szParameter));

    // Two entries are already in the table, so the loop starts at id 2 and each id equals its
    // index. That is why entry 999 is expected to hold id 999.
    while (s->m_nCount < CDiagScheduleMngr::kMaxEntries)
        ASSERT_EQ(1, s->AddEntry(Command(true, s->m_nCount, 20, 1, 3)));
    EXPECT_EQ(0, s->AddEntry(Command(true, 5000, 20, 1, 3)));
    // The pointer overload must also leave a full table alone; the unchanged count shows it.
    s->AddEntry(&loose);
    EXPECT_EQ(CDiagScheduleMngr::kMaxEntries, s->m_nCount);
    EXPECT_EQ(999u, s->GetEntry(999)->m_nCommandId);
    EXPECT_EQ(nullptr, s->GetEntry(1000));

    CDiagScheduleEntry copy;
    EXPECT_EQ(1, s->GetEntry(copy, 0));
    EXPECT_EQ(4000000000u, copy.m_nCommandId);
    EXPECT_EQ(0, s->GetEntry(copy, 1000));

    // Clearing sets the count to 0, yet GetEntry(0) still returns the slot, now marked empty. A
    // non-null entry therefore does not mean a live command; m_bEmpty has to be checked.
    s->ClearAllEntries();
    EXPECT_EQ(0, s->m_nCount);
    EXPECT_EQ(1, s->GetEntry(0)->m_bEmpty);
    delete s;
}

TEST(DiagSchedule, ClearingOneKindLeavesTheOtherAndTheCount)
{
    CDiagScheduleMngr* s = new CDiagScheduleMngr;
    s->AddEntry(Command(true, 1, 20, 1, 3));
    s->AddEntry(Command(false, 2, 16, 4, 56, "1"));
    s->AddEntry(Command(true, 3, 4, 0, 9));
    // The argument selects by the read flag: false empties the write commands, true the read
    // commands. Slots are marked in place and nothing moves up, so the indexes of the remaining
    // commands stay valid and the count stays 3.
    s->ClearAllEntries(false);
    EXPECT_EQ(3, s->m_nCount);
    EXPECT_EQ(0, s->GetEntry(0)->m_bEmpty);
    EXPECT_EQ(1, s->GetEntry(1)->m_bEmpty);
    EXPECT_EQ(0, s->GetEntry(2)->m_bEmpty);
    s->ClearAllEntries(true);
    EXPECT_EQ(3, s->m_nCount);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(1, s->GetEntry(i)->m_bEmpty) << i;
    delete s;
}

// The client's timer in small: every 100 ticks the countdown is checked and
// every due list kept with the second it came in.
struct Countdown {
    // The timer function works on this state through a pointer, so it must outlive the timer. The
    // index array has room for a full table, since one check can report every entry as due.
    CDiagScheduleMngr schedule;
    uint16_t due[CDiagScheduleMngr::kMaxEntries];
    uint16_t dueCount = 0;
    unsigned second = 0;
    std::vector<unsigned> uploadSeconds;
    std::vector<std::vector<uint16_t>> lists;
};

// Timer expiry function, one call per simulated second. The input carries the Countdown's address
// as an integer.
VOID CountdownTimer(ULONG_PTR input)
{
    Countdown* c = reinterpret_cast<Countdown*>(input);
    ++c->second;
    // CheckEntries has to write the count on each call, zero included. A value left over from the
    // previous second would otherwise be recorded as another upload.
    c->dueCount = 0xffff;
    c->schedule.CheckEntries(c->due, c->dueCount);
    // An empty schedule shows its uploads only by the countdown's reload.
    const bool reloaded = c->schedule.m_nUploadCountdown == c->schedule.m_nUploadInterval;
    // With no commands the due count is 0 even when an upload falls due, so the reload stands in
    // for it. With interval 1 the reload shows at seconds 2, 4 and 6.
    if (c->dueCount != 0 || (c->schedule.m_nCount == 0 && reloaded)) {
        c->uploadSeconds.push_back(c->second);
        c->lists.emplace_back(c->due, c->due + c->dueCount);
    }
}

// An interval of n gives an upload every n + 1 seconds: 300 leads to uploads at 301 and 602, and 2
// leads to 3, 6 and 9. Zero and negative intervals upload every second.
TEST(DiagSchedule, UploadsComeEveryIntervalPlusOneSecondWithEveryEntryOnce)
{
    struct Case {
        const char* name;
        bool setInterval;
        int32_t interval;
        unsigned commands;
        unsigned seconds;
        std::vector<unsigned> uploads;
    } cases[] = {
        {"default 300, 300 commands", false, 0, 300, 605, {301, 602}},
        {"interval 0", true, 0, 2, 5, {1, 2, 3, 4, 5}},
        {"interval 2", true, 2, 1, 10, {3, 6, 9}},
        {"negative counts as 0", true, -5, 1, 3, {1, 2, 3}},
        {"no commands: the countdown still runs", true, 1, 0, 6, {2, 4, 6}},
    };
    for (const Case& c : cases) {
        Countdown* state = new Countdown;
        for (unsigned i = 0; i < c.commands; ++i)
            state->schedule.AddEntry(Command(true, i, 20, 1, static_cast<uint16_t>(i)));
        // Without this call the schedule keeps the interval it was constructed with, which the
        // first case expects to be 300.
        if (c.setInterval)
            state->schedule.SetUploadInterval(c.interval);
        RunInKernel([&] {
            TX_TIMER timer;
            ASSERT_EQ(TX_SUCCESS, tx_timer_create(&timer, "Http Client Timer", CountdownTimer,
                                                  reinterpret_cast<ULONG_PTR>(state), 100, 100, TX_AUTO_ACTIVATE));
            // The extra 50 ticks end the run midway between two expiries. For 5 seconds the sleep
            // is 550 ticks: the expiry at 500 is included and the one at 600 is not, so the number
            // of calls is exact.
            tx_thread_sleep(100 * c.seconds + 50);
            // The timer block is a local of this lambda and ThreadX keeps a pointer to it while
            // the timer exists, so it must be deleted before the lambda returns.
            tx_timer_delete(&timer);
        });
        EXPECT_EQ(c.uploads, state->uploadSeconds) << c.name;
        // Entries were added with numbers 0 to n - 1, and each due list must hold exactly these in
        // that order. Without commands the expected lists are empty.
        std::vector<uint16_t> every;
        for (uint16_t i = 0; i < c.commands; ++i)
            every.push_back(i);
        for (const std::vector<uint16_t>& list : state->lists)
            EXPECT_EQ(every, list) << c.name;
        delete state;
    }
}

int AppendText(void* context, const char* text)
{
    *static_cast<std::string*>(context) += text;
    return 1;
}

// Type 16 commands in group 4 change the display status: item 56 the worst-health flag, item 61
// the health level, where 0 and 8 are taken but -1 and 9 give rc 5. Type 17 gives rc 2 and
// automatic evaluation rc 1. Item 23 in group 0 asks for a reset and writes no record.
TEST(DiagSchedule, WriteCommandsAreCarriedOutOnceAndAcknowledgedWhenTheDisplayStatusTakesThem)
{
    // The last three fields are the state expected after the first pass. Rows whose command
    // changes nothing expect worst 0 and health 1, the values a new CDiagDatabase starts with.
    struct Case {
        const char* name;
        bool automatic;
        std::vector<CDiagScheduleEntry> commands;
        const char* records;
        uint8_t reset;
        uint8_t worst;
        uint32_t health;
    } cases[] = {
        {"worst-health flag set", false, {Command(false, 10, 16, 4, 56, "1")},
         "<WCMDACK wcid=\"10\" rc=\"0\"/>\r\n", 0, 1, 1},
        {"health level set", false, {Command(false, 11, 16, 4, 61, "8")}, "<WCMDACK wcid=\"11\" rc=\"0\"/>\r\n", 0, 0,
         8},
        {"health out of range", false, {Command(false, 12, 16, 4, 61, "9")}, "<WCMDACK wcid=\"12\" rc=\"5\"/>\r\n", 0,
         0, 1},
        {"type 17 still acknowledged", false, {Command(false, 13, 17, 4, 56, "1")},
         "<WCMDACK wcid=\"13\" rc=\"2\"/>\r\n", 0, 0, 1},
        {"automatic evaluation refuses", true, {Command(false, 14, 16, 4, 56, "1")},
         "<WCMDACK wcid=\"14\" rc=\"1\"/>\r\n", 0, 0, 1},
        {"type 20 cleared silently", false, {Command(false, 15, 20, 4, 56, "1")}, "", 0, 0, 1},
        {"type 15 cleared silently", false, {Command(false, 16, 15, 4, 61, "3")}, "", 0, 0, 1},
        {"other item cleared silently", false, {Command(false, 17, 16, 4, 57, "1")}, "", 0, 0, 1},
        {"read command not executed", false, {Command(true, 18, 16, 4, 56, "1")}, "", 0, 0, 1},
        {"item 23 alone: reset asked, nothing to acknowledge", false, {Command(false, 19, 19, 0, 23)}, "", 1, 0, 1},
        {"item 23 with an acknowledged one", false,
         {Command(false, 20, 18, 0, 23), Command(false, 21, 16, 4, 61, "-1"), Command(false, 22, 16, 4, 61, "0")},
         "<WCMDACK wcid=\"21\" rc=\"5\"/>\r\n<WCMDACK wcid=\"22\" rc=\"0\"/>\r\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        CDiagScheduleMngr* s = new CDiagScheduleMngr;
        CDiagDatabase db;
        db.m_bAutomaticEvaluation = c.automatic ? 1 : 0;
        // This read command sits at index 0 and must survive both passes. It also shifts the
        // case's own commands by one, hence the i + 1 below.
        s->AddEntry(Command(true, 99, 20, 1, 3));
        for (const CDiagScheduleEntry& e : c.commands)
            s->AddEntry(e);
        CDiagScheduleEntry scratch;
        uint8_t reset = 0;
        bool none = false;
        std::string body;
        // The result is 1 even when a command is refused; refusals show only in the rc of the
        // acknowledgement record.
        EXPECT_EQ(1, s->ExecuteWriteCommands(scratch, db, reset, none, AppendText, &body));
        EXPECT_EQ(c.records, body) << c.name;
        // The flag means that no record was written, not that nothing was done: item 23 alone sets
        // it and still asks for a reset.
        EXPECT_EQ(body.empty(), none) << c.name;
        EXPECT_EQ(c.reset, reset) << c.name;
        EXPECT_EQ(c.worst, db.m_DisplayStatus.m_bWorstHealth) << c.name;
        EXPECT_EQ(c.health, db.m_DisplayStatus.m_nHealthLevel) << c.name;
        // Write commands are gone, read commands stay, and a second pass has
        // nothing to do.
        EXPECT_EQ(1 + c.commands.size(), s->m_nCount) << c.name;
        EXPECT_EQ(0, s->GetEntry(0)->m_bEmpty) << c.name;
        for (unsigned i = 0; i < c.commands.size(); ++i)
            EXPECT_EQ(!c.commands[i].m_bRead, s->GetEntry(i + 1)->m_bEmpty) << c.name << " " << i;
        // Text and reset request are cleared so that anything found afterwards comes from the
        // second pass. The none flag is left as it was, so in rows with records the second pass
        // must turn it from false to true.
        body.clear();
        reset = 0;
        s->ExecuteWriteCommands(scratch, db, reset, none, AppendText, &body);
        EXPECT_EQ("", body) << c.name;
        EXPECT_TRUE(none) << c.name;
        EXPECT_EQ(0, reset) << c.name;
        delete s;
    }
}

TEST(DiagSchedule, PrintOutListsTheReadCommandsFourToALine)
{
    CDiagScheduleMngr* s = new CDiagScheduleMngr;
    for (uint16_t i = 0; i < 5; ++i)
        s->AddEntry(Command(true, i, static_cast<uint8_t>(3 + i), 1, static_cast<uint16_t>(0x20 + i)));
    // The write command counts towards the 6 entries but gets no item in the printed list.
    s->AddEntry(Command(false, 9, 16, 4, 56, "1"));
    s->SetUploadInterval(42);
    MonConsoleText().clear();
    s->PrintSchedule();
    // The number after CID is the item, not the command id: the first entry has id 0 and item
    // 0x20. The separator stands only between items, so the fourth ends its line without one and
    // the fifth starts a new line.
    EXPECT_EQ("*****QWD Diagnostics Schedule*****\n\r"
              "Entries = 6\n\r"
              "upload cntr = 42\n\r"
              "HT = 0x03-CID=0x20  :  HT = 0x04-CID=0x21  :  HT = 0x05-CID=0x22  :  HT = 0x06-CID=0x23\n\r"
              "HT = 0x07-CID=0x24\n\r",
              MonConsoleText());

    // Clearing the entries leaves the upload counter at 42.
    s->ClearAllEntries();
    MonConsoleText().clear();
    s->PrintSchedule();
    EXPECT_EQ("*****QWD Diagnostics Schedule*****\n\rEntries = 0\n\rupload cntr = 42\n\r", MonConsoleText());
    delete s;
}

// A file-list reply read the way the client reads it: every element of the
// body goes to the list.
class FileListReader : public CExpat {
public:
    // Only a reference is kept, so the list must outlive the reader.
    explicit FileListReader(CQWDFileManagement& list) : m_List(list) {}
    void startElement(const char* name, const char** attributes) override { m_List.Use(name, attributes); }
    void Read(const std::string& body)
    {
        // The parser has already taken a final buffer when a reader is used again, and expat
        // accepts no further document until it is reset. The list itself is not cleared here.
        XML_Reset();
        // The final 1 marks the body as complete. The result is ignored: elements reported before
        // an XML error have already reached the list and stay there.
        XML_Parse(m_Parser, body.data(), static_cast<int>(body.size()), 1);
    }
    CQWDFileManagement& m_List;
};

std::vector<std::string> UploadAll(CQWDFileManagement& list)
{
    std::vector<std::string> names;
    // The count is taken once before the loop, because each completed upload lowers it.
    const int n = list.GetUploadCount();
    for (int i = 0; i < n; ++i) {
        char name[110] = "?";
        const int number = list.GetNextUploadName(name, sizeof name);
        names.push_back(name);
        // Completing the entry is what makes the next call move on; without it GetNextUploadName
        // would return the same file again.
        list.UploadComplete(number);
    }
    return names;
}

TEST(UploadFileList, RepliesListTheirFilesInOrderUpToTen)
{
    // These lengths lie on either side of the limit: 109 characters plus terminator fill the
    // 110-byte buffer used in UploadAll and are listed, 110 characters are not.
    const std::string longName(110, 'L');
    const std::string longestName(109, 'M');
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> files;
    } cases[] = {
        {"twelve give the first ten",
         [] {
             std::string b = "<FileList>";
             for (int i = 1; i <= 12; ++i)
                 b += "<UPLOAD fn=\"F" + std::to_string(i) + ".TXT\"/>";
             return b + "</FileList>";
         }(),
         {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT", "F6.TXT", "F7.TXT", "F8.TXT", "F9.TXT", "F10.TXT"}},
        {"names and keywords by their beginnings; the last name wins",
         "<L><UPLOADFILE fname=\"A.XML\" fn=\"B.XML\"/><UPLOADS x=\"1\" fn=\"C.XML\"/><FILE fn=\"D.XML\"/>"
         "<upload fn=\"E.XML\"/></L>",
         {"B.XML", "C.XML"}},
        {"no name, an empty name and a name too long list nothing",
         "<L><UPLOAD/><UPLOAD fn=\"\"/><UPLOAD fn=\"" + longName + "\"/><UPLOAD fn=\"" + longestName + "\"/></L>",
         {longestName}},
        {"an empty list", "<FileList/>", {}},
        {"elements before an XML error still count", "<L><UPLOAD fn=\"A\"/><UPLOAD fn=\"B\"></L>", {"A", "B"}},
    };
    for (const Case& c : cases) {
        CQWDFileManagement list;
        FileListReader reader(list);
        MonConsoleText().clear();
        reader.Read(c.body);
        EXPECT_EQ(static_cast<int>(c.files.size()), list.GetUnprocessedCount()) << c.name;
        EXPECT_EQ(c.files, UploadAll(list)) << c.name;
        EXPECT_EQ(0, list.GetUploadCount()) << c.name;
        EXPECT_EQ(0, list.GetUnprocessedCount()) << c.name;
        char name[8] = "keep";
        // When nothing is left to upload, the result equals the entry count, one past the last
        // index, and the buffer is untouched. With two files, numbers 0 and 1 are entries and 2
        // means none.
        EXPECT_EQ(list.m_nCount, list.GetNextUploadName(name, sizeof name)) << c.name;
        EXPECT_STREQ("keep", name) << c.name;
    }
}

TEST(UploadFileList, PrintsEveryListedNameAndReplacesTheListOnReset)
{
    CQWDFileManagement list;
    FileListReader reader(list);
    MonConsoleText().clear();
    // Both attributes of the first element begin with fn, so both are printed, but they make one
    // entry that keeps the later name, B.XML.
    reader.Read("<L><UPLOAD fn=\"A.XML\" fn2=\"B.XML\"/><UPLOAD fn=\"C.XML\"/></L>");
    EXPECT_EQ("Upload: A.XML\n\rUpload: B.XML\n\rUpload: C.XML\n\r", MonConsoleText());

    // The first is done, the second not yet: a new list, even an empty one,
    // drops both.
    char name[110];
    // The inner call runs first, fills the name and returns the number to complete. That leaves
    // C.XML as the one pending upload.
    list.UploadComplete(list.GetNextUploadName(name, sizeof name));
    EXPECT_STREQ("B.XML", name);
    EXPECT_EQ(1, list.GetUploadCount());
    // Reading a reply adds to the list, as the unlisted entry below shows by surviving one, so the
    // old list has to be dropped by Reset first.
    list.Reset();
    reader.Read("<FileList></FileList>");
    EXPECT_EQ(0, list.m_nCount);
    EXPECT_EQ(0, list.GetUnprocessedCount());

    // Entries not made from an element count as unprocessed but are not
    // uploaded; numbers outside the list change nothing.
    FileMgmtEntry unlisted = {};
    snprintf(unlisted.m_szName, sizeof unlisted.m_szName, "X");
    // This entry takes number 0, so the Y read next becomes number 1, and GetNextUploadName must
    // skip over 0 to reach it.
    list.AddEntry(unlisted);
    reader.Read("<L><UPLOAD fn=\"Y\"/></L>");
    EXPECT_EQ(2, list.GetUnprocessedCount());
    EXPECT_EQ(1, list.GetUploadCount());
    // The list holds ten entries, numbered 0 to 9, so -1 and 10 are the nearest numbers outside
    // it.
    list.UploadComplete(-1);
    list.UploadComplete(10);
    EXPECT_EQ(1, list.GetNextUploadName(name, sizeof name));
    EXPECT_STREQ("Y", name);

    // A buffer too small for the name gets an empty one, never a cut name.
    char small[2] = "?";
    // Two bytes are just enough for Y and its terminator.
    EXPECT_EQ(1, list.GetNextUploadName(small, sizeof small));
    EXPECT_STREQ("Y", small);
    char tiny[1] = {'?'};
    // The entry's number is returned even though the name did not fit, so a caller has to look for
    // an empty name to notice it.
    EXPECT_EQ(1, list.GetNextUploadName(tiny, sizeof tiny));
    EXPECT_EQ('\0', tiny[0]);
}

}  // namespace
