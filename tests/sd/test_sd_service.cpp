// The SD card file service and its console commands, and the system
// manager's card state and whole-file reads, on a card behind the SD logic.
#include <algorithm>
#include <cstring>

#include "SdTestSupport.h"
#include "fx_api.h"
#include "mon_host.h"
#include "monlib.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"

namespace {

// Hands the tests the service's own media object, so a file made here through FileX, the local
// path and an open or closed state are the ones the service itself sees.
FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }
CFileSystem_SD& fs() { return g_FileSystem_SD; }

// Writes a file straight through FileX, without the service's copy code. The name is taken
// relative to the current local path. A failed ASSERT returns from put alone; the calling test
// goes on.
void put(const char* name, const std::vector<uint8_t>& data)
{
    // The result is left unchecked because the file may already exist; the open below fails if
    // there is really no file.
    fx_file_create(media(), const_cast<CHAR*>(name));
    FX_FILE f;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE));
    if (!data.empty()) {
        ASSERT_EQ(FX_SUCCESS, fx_file_write(&f, const_cast<uint8_t*>(data.data()), data.size()));
    }
    fx_file_close(&f);
}

// True for folders as well as files, as the tests ask for "B" and "." too. A name without a path
// is looked up in the current folder, so the answer depends on the last cd.
bool exists(const char* name)
{
    FILESYSTEM_SD_FILE_INFO info;
    return fs().find(&info, name) == 0;
}

// Copies a flash file's bytes out of the monitor's file store, where the data begins hdrsize bytes
// after the start of the header. A missing file and an empty one both come back as an empty
// vector.
std::vector<uint8_t> flash(const char* name)
{
    struct tfshdr* h = MonHostTable()->tfsstat(name);
    if (!h) return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(h) + h->hdrsize;
    return std::vector<uint8_t>(p, p + h->filsize);
}

// Puts a 512 MB card in place before each test. The tests open the media themselves with Init
// inside Run and close it at the end of the same body. An ASSERT that fails inside that body
// leaves only the lambda, not the test around it.
class SdServiceTest : public SdTest {
protected:
    void SetUp() override
    {
        SdTest::SetUp();
        Attach(ShopCard(BOARD_SD_512MB));
    }
};

// Follows one set of seven files through a leading, a trailing and a lone asterisk, checking after
// each pass both what went and what had to stay.
TEST_F(SdServiceTest, WildcardDeletion)
{
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        // TEST1.BIN fits both "*.BIN" and "TE*", but goes in the first pass, so TE.DAT is the only
        // match left for the second. BIN has the letters of the extension without the dot.
        for (const char* n : {"A.BIN", "TEST1.BIN", "BIN", "AB", "X", "KEEP.TXT", "TE.DAT"}) put(n, {1, 2, 3});
        EXPECT_EQ(0u, fs().rm("*.BIN"));
        EXPECT_FALSE(exists("A.BIN"));
        EXPECT_FALSE(exists("TEST1.BIN"));
        // The text after the asterisk is ".BIN" with its dot, so the bare name BIN does not end in
        // it.
        EXPECT_TRUE(exists("BIN"));
        EXPECT_EQ(0u, fs().rm("TE*"));
        EXPECT_FALSE(exists("TE.DAT"));
        EXPECT_EQ(FX_NOT_FOUND, fs().rm("ZZ*"));    // nothing matched
        EXPECT_EQ(FX_NOT_FOUND, fs().rm("K*T"));    // an asterisk in the middle
        EXPECT_TRUE(exists("KEEP.TXT"));
        // BIN, AB, X and KEEP.TXT are left at this point; the lone asterisk takes the two names of
        // three characters or more.
        EXPECT_EQ(0u, fs().rm("*"));
        EXPECT_FALSE(exists("KEEP.TXT"));
        EXPECT_FALSE(exists("BIN"));
        EXPECT_TRUE(exists("AB"));  // names of one or two characters stay
        EXPECT_TRUE(exists("X"));
        // rm builds its name from a format and arguments, here "X". An exact name deletes even a
        // one-character file that the wildcard left alone, and the second call finds nothing.
        EXPECT_EQ(0u, fs().rm("%s", "X"));
        EXPECT_EQ(FX_NOT_FOUND, fs().rm("X"));
        fx_media_close(media());
    }));
}

// Walks down two folders and back up, with a pwd at each stop. The printed paths are compared as
// one string after the run, so their order counts too.
TEST_F(SdServiceTest, DirectoriesAndTheLocalPath)
{
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        fs().pwd();
        EXPECT_EQ(0u, fs().mkdir("A"));
        EXPECT_EQ(0u, fs().mkdir("A\\B"));
        EXPECT_EQ(0u, fs().cd("\\A\\B"));
        // The bare name lands in \A\B because put follows the local path; the rm by full path
        // further down relies on that.
        put("IN_B.TXT", {7});
        fs().pwd();
        EXPECT_EQ(0u, fs().cd(".."));
        fs().pwd();
        EXPECT_TRUE(exists("B"));
        EXPECT_EQ(0u, fs().cd(".."));
        fs().pwd();
        EXPECT_TRUE(exists("A"));
        EXPECT_EQ(0u, fs().cd(".."));  // no local path: nothing to do
        EXPECT_NE(0u, fs().rmdir("A\\B"));  // not empty
        // Emptying the folder is what lets the same rmdir that was refused above succeed.
        EXPECT_EQ(0u, fs().rm("A\\B\\IN_B.TXT"));
        EXPECT_EQ(0u, fs().rmdir("A\\B"));
        fx_media_close(media());
    }));
    // The four pwd calls in order: the root, \A\B, \A after one "..", and the root again after the
    // second. The third ".." has no pwd after it.
    EXPECT_NE(std::string::npos, Output().find("\r\\\r\n\r\\A\\B\r\n\r\\A\r\n\r\\\r\n")) << Output();
}

// Names starting with "/tfs/" mean flash and the others the card, so cp is taken through all four
// pairings. The second name of cp and cmp is a format: "/TEST1/%d.BIN" with 7 gives /TEST1/7.BIN.
TEST_F(SdServiceTest, CopiesMovesAndComparesBetweenCardAndFlash)
{
    auto one = sd_pattern(120000, 11), two = sd_pattern(5000, 12);
    ASSERT_EQ(0, MonHostTable()->tfsadd("ONE.BIN", nullptr, "", one.data(), (int)one.size()));
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        EXPECT_EQ(0u, fs().cp("/tfs/ONE.BIN", "ONE.BIN"));                  // flash to card
        EXPECT_EQ(0u, fs().cmp("/tfs/ONE.BIN", "ONE.BIN"));
        EXPECT_EQ(0u, fs().mkdir("TEST1"));
        EXPECT_EQ(0u, fs().cp("ONE.BIN", "/TEST1/%d.BIN", 7));              // card to card
        EXPECT_EQ(0u, fs().cmp("ONE.BIN", "/TEST1/%d.BIN", 7));
        EXPECT_EQ(0u, fs().cp("/TEST1/7.BIN", "/tfs/BACK.BIN"));           // card to flash
        EXPECT_EQ(0u, fs().cp("/tfs/BACK.BIN", "/tfs/AGAIN.BIN"));          // flash to flash
        put("TWO.BIN", two);
        // 120000 bytes against 5000: unequal lengths have a result code of their own, apart from
        // differing contents.
        EXPECT_EQ(0xE0u, fs().cmp("ONE.BIN", "TWO.BIN"));                   // lengths differ
        std::vector<uint8_t> changed = one;
        // One flipped bit at offset 100000 keeps the length at 120000, so only a comparison that
        // reads the contents that far can tell the files apart.
        changed[100000] ^= 0x40;
        put("CHG.BIN", changed);
        EXPECT_NE(0u, fs().cmp("/tfs/ONE.BIN", "CHG.BIN"));
        // A move of a missing file fails and deletes nothing.
        EXPECT_EQ(FX_NOT_FOUND, fs().mv("MISSING.BIN", "TWO.BIN"));
        EXPECT_TRUE(exists("TWO.BIN"));
        EXPECT_EQ(0u, fs().mv("TWO.BIN", "MOVED.BIN"));
        EXPECT_FALSE(exists("TWO.BIN"));
        EXPECT_TRUE(exists("MOVED.BIN"));
        EXPECT_EQ(0u, fs().rename("MOVED.BIN", "Renamed Long.bin"));
        EXPECT_TRUE(exists("Renamed Long.bin"));
        fx_media_close(media());
    }));
    // The copies form a chain: flash ONE.BIN, card ONE.BIN, card 7.BIN, flash BACK.BIN, flash
    // AGAIN.BIN. A byte lost at an early step would show in both of these checks.
    EXPECT_EQ(one, flash("BACK.BIN"));
    EXPECT_EQ(one, flash("AGAIN.BIN"));
    EXPECT_NE(std::string::npos, Output().find("name:BACK.BIN\r\nsize:120000\r\n")) << Output();
}

// Sends each command as a verb and two strings, with "" for an argument that is not given, and
// judges most of them by the text they print.
TEST_F(SdServiceTest, ConsoleCommands)
{
    // Ten bytes of text: the size is looked for in the ls listing and the text itself in the
    // output of cat.
    ASSERT_EQ(0, MonHostTable()->tfsadd("NOTE.TXT", nullptr, "", (const unsigned char*)"hello card", 10));
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        fs().DebugCommand("cp", "/tfs/NOTE.TXT", "NOTE.TXT");
        fs().DebugCommand("mkdir", "Folder", "");
        fs().DebugCommand("ls", "", "");
        fs().DebugCommand("cat", "NOTE.TXT", "");
        fs().DebugCommand("cmp", "/tfs/NOTE.TXT", "NOTE.TXT");
        // Comparing a file with a folder is reported as a difference.
        fs().DebugCommand("cmp", "/tfs/NOTE.TXT", "Folder");
        fs().DebugCommand("mv", "NOPE.TXT", "X.TXT");
        // Console text is never taken as a format.
        fs().DebugCommand("cp", "NOTE.TXT", "%s%s%n.TXT");
        fs().DebugCommand("rm", "%n%s*", "");
        // Fills a raw sector with one repeated word, which the read after it must print back as
        // DEADBEEF.
        fs().DebugCommand("fill", "600000", "0xDEADBEEF");
        fs().DebugCommand("read", "600000", "");
        fs().DebugCommand("registers", "", "");
        fs().DebugCommand("card", "", "");
        fs().DebugCommand("free", "", "");
        fs().DebugCommand("format", "?", "");
        fs().DebugCommand("delete", "1", "");
        // An unknown verb brings up the command list, which the last two expected strings look
        // for.
        fs().DebugCommand("nonsense", "", "");
        fx_media_close(media());
    }));
    const std::string out = Output();
    // Every string is searched for on its own from the start of the output, so this list checks
    // presence and not order.
    for (const char* want : {
             "\r      Size  Date        Time      Attr   Name\r\n",
             "  <dir>  Folder\r\n",
             "        10  ",
             "\r\nhello card\r\n",
             "\rfiles match\r\n",
             "\rfiles differ\r\n",
             "failure\r\n",
             "\rattempt to write sd physical sector:600000...\r\nsuccess\r\n",
             "DEADBEEF DEADBEEF DEADBEEF DEADBEEF \r\n",
             "Driver Revision:8\r\n",
             "card status:0x",
             "\rbyte free:",
             "\r\t -f0xff -- MASTER BOOT RESTORE Mode\r\n",
             "Delete File Enabled\r\n",
             "\rSD card commands..\r\n\n",
             "r8 -d sd cat X\t\t(X=filename)\r\n",
         })
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n---\n" << out;
    // The "delete 1" command leaves its setting in the global service object, where it can still
    // be read after the run.
    EXPECT_EQ(1, fs().m_bTestDelete);
}

// The console's wildcards work in the current folder only; paths with either
// separator; ".." climbs one level at a time; refusals change nothing.
TEST_F(SdServiceTest, ConsoleWildcardsAndPathsInAFolder)
{
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        fs().DebugCommand("mkdir", "A", "");
        fs().DebugCommand("mkdir", "A\\B", "");
        fs().DebugCommand("mkdir", "A\\B\\Sub Folder", "");
        // These paths are given from the root, so the files must be made before the cd below.
        // ROOT.BIN stays outside the folder to show whether a wildcard reaches beyond it.
        for (const char* n : {"ROOT.BIN", "A\\B\\X.BIN", "A\\B\\TEST1.BIN", "A\\B\\BIN", "A\\B\\AB",
                              "A\\B\\Long Name.txt"})
            put(n, {1, 2});
        // Forward slashes are accepted on input, while pwd prints the path with backslashes.
        fs().DebugCommand("cd", "/A/B", "");
        fs().DebugCommand("pwd", "", "");
        fs().DebugCommand("rm", "R*T.BIN", "");  // an asterisk in the middle deletes nothing
        fs().DebugCommand("rm", "*.BIN", "");
        EXPECT_FALSE(exists("X.BIN"));
        EXPECT_FALSE(exists("TEST1.BIN"));
        EXPECT_TRUE(exists("BIN"));
        // Takes BIN and the long name. AB stays for its two characters, and the folder entries
        // stay because they are not files.
        fs().DebugCommand("rm", "*", "");
        EXPECT_FALSE(exists("BIN"));
        EXPECT_FALSE(exists("Long Name.txt"));
        EXPECT_TRUE(exists("AB"));
        EXPECT_TRUE(exists("Sub Folder"));  // folders are not files
        EXPECT_TRUE(exists("."));
        EXPECT_TRUE(exists(".."));
        fs().DebugCommand("cd", "..", "");
        fs().DebugCommand("pwd", "", "");
        EXPECT_TRUE(exists("B"));
        // The pwd after this prints \A a second time, which is why that path appears twice in the
        // expected output.
        fs().DebugCommand("cd", "NOWHERE", "");  // a missing folder keeps the path
        fs().DebugCommand("pwd", "", "");
        fs().DebugCommand("cd", "..", "");
        fs().DebugCommand("pwd", "", "");
        // The name would fit both "*.BIN" and "*", so its survival shows that neither pass left
        // the folder \A\B.
        EXPECT_TRUE(exists("ROOT.BIN"));  // the root was never touched
        // The source is looked for before the destination is touched: the move prints "failure"
        // and ROOT.BIN is still there.
        fs().DebugCommand("mv", "MISSING.BIN", "ROOT.BIN");
        EXPECT_TRUE(exists("ROOT.BIN"));
        fx_media_close(media());
    }));
    // Each rm says what it did: the asterisk in the middle found nothing.
    EXPECT_NE(std::string::npos, Output().find("\r\\A\\B\r\n\rnot found\r\n\rdone\r\n\rdone\r\n"
                                               "\r\\A\r\n\r\\A\r\n\r\\\r\nfailure\r\n"))
        << Output();
}

// The console's card-level commands: write protection, a raw sector
// written with the test pattern, a logic reset and a card re-initialisation
// under an open media, and closing and reopening the media.
TEST_F(SdServiceTest, ConsoleCardCommandsKeepTheMediaUsable)
{
    auto data = sd_pattern(300000, 23);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        put("BEFORE.BIN", data);
        // Protection shows up as FileX's own error on a create; after "unprotect" the identical
        // call goes through.
        fs().DebugCommand("protect", "", "");
        EXPECT_EQ(FX_WRITE_PROTECT, fx_file_create(media(), const_cast<CHAR*>("P.TXT")));
        fs().DebugCommand("unprotect", "", "");
        EXPECT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("P.TXT")));
        fs().DebugCommand("write", "700000", "");
        fs().DebugCommand("reset", "", "");
        std::vector<uint8_t> back(data.size());
        ULONG got = 0;
        FX_FILE f;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media(), &f, const_cast<CHAR*>("BEFORE.BIN"), FX_OPEN_FOR_READ));
        EXPECT_EQ(FX_SUCCESS, fx_file_read(&f, back.data(), 100000, &got));
        fs().DebugCommand("init", "", "");  // the card brought up again half way through a read
        // The offset and the length are worked out from got before the call stores a new count in
        // it: the first read leaves 100000, so this one asks for the remaining 200000 bytes at
        // offset 100000.
        EXPECT_EQ(FX_SUCCESS, fx_file_read(&f, back.data() + got, back.size() - got, &got));
        fx_file_close(&f);
        EXPECT_EQ(data, back);
        fs().DebugCommand("rename", "P.TXT", "Renamed By Console.txt");
        // A create on the closed media must be refused. After "open" the renamed file has to be
        // found again, so the rename must have reached the card.
        fs().DebugCommand("close", "", "");
        EXPECT_EQ(FX_MEDIA_NOT_OPEN, fx_file_create(media(), const_cast<CHAR*>("X.TXT")));
        fs().DebugCommand("open", "", "");
        EXPECT_TRUE(exists("Renamed By Console.txt"));
        fx_media_close(media());
    }));
    std::vector<uint8_t> sector = sd_image_sector(m_Dir + "/sdcard.img", 700000);
    // The cast wraps at 256, so the pattern counts 0 to 255 and starts again: byte 256 must be 0.
    for (size_t i = 0; i < sector.size(); ++i) ASSERT_EQ((uint8_t)i, sector[i]) << i;
    EXPECT_NE(std::string::npos, Output().find("\rattempt to write sd physical sector:700000...\r\nsuccess\r\n"));
    EXPECT_EQ(std::string::npos, Output().find("error")) << Output();
    EXPECT_EQ(std::string::npos, Output().find("timeout")) << Output();
    int rc = 0;
    // Checks the file system in the card image after the raw write, the re-initialisation and the
    // reopening. A result of 0 is a pass; the report is shown otherwise.
    std::string report = Fsck(m_Dir + "/sdcard.img", 233, 1002263, &rc);
    EXPECT_EQ(0, rc) << report;
}

// Drives the media through event flags: 0x2 asks for a close and 0x1 for an open. EventHandler is
// called directly and uses up the flag it acts on, so a second call finds nothing to do.
TEST_F(SdServiceTest, MediaEventsCloseAndOpenTheMedia)
{
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        put("KEPT.TXT", {1, 2, 3});
        tx_event_flags_set(&fs().m_Events, 0x2, TX_OR);
        fs().EventHandler();
        EXPECT_EQ(FX_MEDIA_NOT_OPEN, fx_file_create(media(), const_cast<CHAR*>("X.TXT")));
        fs().EventHandler();  // nothing asked: nothing done
        tx_event_flags_set(&fs().m_Events, 0x1, TX_OR);
        fs().EventHandler();
        EXPECT_TRUE(exists("KEPT.TXT"));
        fx_media_close(media());
    }));
    // The two messages must stand directly one after the other, which also proves that the call
    // between them printed nothing.
    EXPECT_NE(std::string::npos, Output().find("CFS_SD::EH closing media\r\nCFS_SD::EH opening media\r\n")) << Output();
}

// Lets the worker copy two flash files to the card again and again, then stops it and looks at the
// copies. TEST1.BIN and TEST2.BIN in flash are its sources, and numbered files in \TEST1 and
// \TEST2 the results.
TEST_F(SdServiceTest, WorkerThreadCopiesAndComparesWhileStarted)
{
    auto a = sd_pattern(60000, 21), b = sd_pattern(30000, 22);
    ASSERT_EQ(0, MonHostTable()->tfsadd("TEST1.BIN", nullptr, "", a.data(), (int)a.size()));
    ASSERT_EQ(0, MonHostTable()->tfsadd("TEST2.BIN", nullptr, "", b.data(), (int)b.size()));
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, fs().Init());
        // Set to 1 first so that the check after "start" can see the command clear it.
        g_SystemManager.m_bCardReady = 1;
        // With deletion off the copies outlast the passes; otherwise there might be nothing to
        // examine after the stop.
        fs().DebugCommand("delete", "0", "");
        fs().DebugCommand("start", "", "");
        EXPECT_EQ(0, g_SystemManager.m_bCardReady);  // the rest of the system keeps off the card
        // Each pass runs at the highest priority and takes a while of card
        // time; the timer resumes the worker every 10 ticks.
        tx_thread_sleep(400);
        fs().DebugCommand("stop", "", "");
        // Waits three of the timer's 10-tick periods after the stop before the test uses the card
        // itself.
        tx_thread_sleep(30);
        EXPECT_TRUE(exists("TEST1.BIN"));
        fs().cd("\\TEST1");
        EXPECT_TRUE(exists("1.BIN"));
        EXPECT_TRUE(exists("2.BIN"));
        fs().cd("..");
        EXPECT_EQ(0u, fs().cmp("/tfs/TEST2.BIN", "/TEST2/%d.BIN", 2));
        fx_media_close(media());
    }));
    const std::string out = Output();
    EXPECT_NE(std::string::npos, out.find("filex sd worker thread startup without delete\r\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Count:0\r\n")) << out;
    // The count begins at 0, so reaching 2 means that at least three passes were started.
    EXPECT_NE(std::string::npos, out.find("Count:2\r\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("differs")) << out;
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
}

// Whole-file reads take the card's copy when the card is ready and the flash copy otherwise. The
// copies differ in length, so the returned size tells which one was read.
TEST_F(SdServiceTest, SystemManagerCardStateAndWholeFileReads)
{
    ASSERT_EQ(0, MonHostTable()->tfsadd("ONLY.TXT", nullptr, "", (const unsigned char*)"flash copy", 10));
    ASSERT_EQ(0, MonHostTable()->tfsadd("BOTH.TXT", nullptr, "", (const unsigned char*)"flash", 5));
    ASSERT_TRUE(Run([&] {
        CSystemManager& sm = g_SystemManager;
        std::vector<unsigned char> buffer(100, 0);
        EXPECT_FALSE(sm.IsCardReady());
        EXPECT_EQ(1u, sm.m_nCardMisses);
        // Not ready: the flash copy.
        EXPECT_EQ(5u, sm.OpenFileToBuffer("BOTH.TXT", buffer.data(), buffer.size()));
        EXPECT_EQ(0, memcmp(buffer.data(), "flash", 5));
        sm.m_nSDCardMode = 10;
        EXPECT_FALSE(sm.IsCardReady());
        EXPECT_EQ(2u, sm.m_nCardMisses);  // counted by the read above, not in mode 10
        sm.m_nSDCardMode = 0;

        ASSERT_EQ(0, fs().Init());
        // The ready flag is set by hand, since this test runs without the code that would normally
        // report the card.
        sm.m_bCardReady = 1;
        EXPECT_TRUE(sm.IsCardReady());
        put("BOTH.TXT", std::vector<uint8_t>{'c', 'a', 'r', 'd', '!', '!'});
        EXPECT_EQ(6u, sm.OpenFileToBuffer("BOTH.TXT", buffer.data(), buffer.size()));
        EXPECT_EQ(0, memcmp(buffer.data(), "card!!", 6));
        // The file must be smaller than the buffer: 6 bytes into 6 gives 0. The 5-byte flash copy
        // would fit, but it is not used in place of a card file that is too large.
        EXPECT_EQ(0u, sm.OpenFileToBuffer("BOTH.TXT", buffer.data(), 6));  // not smaller than the buffer
        // A file missing from the card is still found in flash even though the card is ready.
        EXPECT_EQ(10u, sm.OpenFileToBuffer("ONLY.TXT", buffer.data(), buffer.size()));
        EXPECT_EQ(0u, sm.OpenFileToBuffer("ONLY.TXT", buffer.data(), 10));
        EXPECT_EQ(0u, sm.OpenFileToBuffer("NONE.TXT", buffer.data(), buffer.size()));
        // The card taken out of the slot: not ready any more.
        board_sd_set_present(0);
        // m_bCardReady is still 1 from above, so the answer must also depend on the card being in
        // the slot.
        EXPECT_FALSE(sm.IsCardReady());
        // The card goes back in before the media is closed, as closing may still write to it.
        board_sd_set_present(1);
        fx_media_close(media());
    }));
}

}  // namespace
