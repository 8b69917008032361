// A card whose repair a read error cut short (a folder it could not read):
// for the rest of the run no cluster is taken for new data on it.  A K27
// send to the card answers "no room" (2) and leaves the card as it was; a
// setting goes to flash marked as newer than the card, as for a card that
// cannot be written; the start's mount says once what such a card means.
// And the room a send to the card counts on, on a sound card and on one
// that needs a check; the console's remount of the card; and the event log
// a client reads from a locked card.
#include <gtest/gtest.h>

#include <string>

#include "K27AppTestSupport.h"
#include "MonConsoleCapture.h"
#include "SystemTestEnv.h"
#include "fx_api.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/SystemFileStore.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "tx_api.h"
#include <vector>

namespace {

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }

// What fsck.fat -n says of the card, without its closing count of files
// and clusters.
std::string CardFindings()
{
    const std::string out = CardTool("fsck.fat -n \"$CARD\"");
    std::string findings;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        if (line.compare(0, 12, "/tmp/r7card-") != 0)
            findings += line;
        at = end;
    }
    return findings;
}

class LockedCard : public ::testing::Test {
protected:
    void SetUp() override { FreshBoard(); }
};

TEST_F(LockedCard, ASendToTheCardAnswersNoRoomAndChangesNothing)
{
    RunInKernel([] {
        MonConsoleText().clear();
        InsertLockedCard();
        ASSERT_EQ(FX_CARD_LOCKED, media()->fx_media_card_state);
        const std::string console = MonConsoleText();
        EXPECT_NE(std::string::npos, console.find("SD card needs a check: its folders could not all be read; "
                                                  "nothing is written to it until the next start"))
            << console;
        ULONG before = 0;
        fx_media_space_available(media(), &before);
        K27Host host;
        EXPECT_EQ(2, host.SendFile("SENT.BIN", "new data", 246));
        EXPECT_EQ(2, host.SendFile("ORVANTIS\\PLAY.R7M", "message", 246));
        ULONG after = 0;
        fx_media_space_available(media(), &after);
        EXPECT_EQ(before, after);
        std::string text;
        EXPECT_FALSE(CardFile("SENT.BIN", &text));
        // The flash file system still takes what belongs there.
        EXPECT_EQ(0, host.SendFile("_FLASH\\NOTE.TXT", "flash", 246));
    });
}

TEST_F(LockedCard, ASettingGoesToFlashMarkedNewerThanTheCard)
{
    RunInKernel([] {
        InsertLockedCard();
        ASSERT_EQ(FX_CARD_LOCKED, media()->fx_media_card_state);
        MonConsoleText().clear();
        K27Host host;
        g_Peripheral.m_Light.SetMode(false, 50, true);
        std::string before;
        FlashFile("SYSTEM.XML", &before);
        ASSERT_EQ((Bytes{0x80, 14, 0, 0, 0, 0, 0, 0}), host.Command(14, 0, {30}));
        EXPECT_TRUE(r7_flash_newer_than_card("SYSTEM.XML"));
        std::string flash;
        ASSERT_TRUE(FlashFile("SYSTEM.XML", &flash));
        EXPECT_NE(before, flash);
        std::string card;
        EXPECT_FALSE(CardFile("SYSTEM.XML", &card) && card == flash);
        const std::string console = MonConsoleText();
        EXPECT_NE(std::string::npos, console.find("SD card: SYSTEM.XML cannot be written")) << console;
    });
}

// The card's log stopped where the card stopped taking writes: the lines
// since, the start's word on the card among them, wait in the flash log.  A
// retrieval of LOG.XML serves those, a whole log a reader takes; a sound
// card serves its own.  Where flash could not take them, its log holds only
// lines older than the card's (logged once without a card): the card's log
// is served.
TEST_F(LockedCard, TheLogRetrievedHoldsTheLinesSinceTheCardStoppedTakingThem)
{
    enum Case { SOUND, LOCKED, LOCKED_FLASH_FULL };
    for (const Case c : {SOUND, LOCKED, LOCKED_FLASH_FULL}) {
        const bool locked = c != SOUND;
        SCOPED_TRACE(c == SOUND    ? "a sound card"
                     : c == LOCKED ? "a locked card"
                                   : "a locked card, flash full");
        FreshBoard();
        int status = -1;
        std::string log;
        RunInKernel([&] {
            g_Log.AddEntry(11, const_cast<char*>("WITHOUT A CARD"), nullptr);
            InsertCard();
            g_Log.AddEntry(11, const_cast<char*>("BEFORE THE LOCK"), nullptr);
            ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("A")));
            ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("A\\F.TXT")));
            FailFlashAdd("LOG.XML", c == LOCKED_FLASH_FULL);
            FailFlashIpmod(c == LOCKED_FLASH_FULL ? TFSERR_FLASHFULL : 0);
            if (locked)
                LockCardAt("A\\F.TXT");
            g_Log.AddEntry(11, const_cast<char*>("AFTER THE START"), nullptr);
            if (c == LOCKED) {
                ASSERT_EQ(1, g_Log.LogCardNeedsCheck());
            }
            K27Host host;
            status = host.RetrieveFile("LOG.XML", 1, &log);
            FailFlashAdd("LOG.XML", false);
            FailFlashIpmod(0);
        });
        EXPECT_EQ(0, status);
        EXPECT_EQ(c != LOCKED_FLASH_FULL, log.find("AFTER THE START") != std::string::npos) << log;
        EXPECT_EQ(c == LOCKED, log.find("SDCARD NEEDS CHECK") != std::string::npos) << log;
        EXPECT_EQ(c != LOCKED, log.find("BEFORE THE LOCK") != std::string::npos) << log;
        EXPECT_TRUE(XmlWellFormed(log)) << log;
    }
}

// Folder A is one the start could not read: no file in it may be deleted.
// The card service's delete by pattern (the console's "rm", the update's
// clearing of a folder) is refused as the delete of the one file is, not
// answered "not found", and the file stays.
TEST_F(LockedCard, ADeleteByPatternIsRefusedAsTheSingleDeleteIs)
{
    RunInKernel([] {
        InsertLockedCard();
        ASSERT_EQ(FX_CARD_LOCKED, media()->fx_media_card_state);
        ASSERT_EQ(UINT(FX_SUCCESS), g_FileSystem_SD.cd("\\A"));
        const UINT one = g_FileSystem_SD.rm("F.TXT");
        EXPECT_NE(UINT(FX_SUCCESS), one);
        EXPECT_NE(UINT(FX_NOT_FOUND), one);
        for (const char* name : {"F*", "*.TXT", "*"})
            EXPECT_EQ(one, g_FileSystem_SD.rm("%s", name)) << name;
        EXPECT_EQ(UINT(FX_NOT_FOUND), g_FileSystem_SD.rm("Z*")) << "nothing matched";
        fx_directory_local_path_clear(media());
        std::string text;
        EXPECT_TRUE(CardFile("A\\F.TXT", &text));
    });
}

Bytes RenameArgs(const std::string& from, const std::string& to)
{
    Bytes names = NameField(from), second = NameField(to);
    names.insert(names.end(), second.begin(), second.end());
    return names;
}

// A card whose damage is not all known takes no write of the firmware's,
// even in a folder its walk read whole (K here, folder A unread): a
// K27 delete or rename of a card file answers 1 (refused), the update
// client's remove and append and the card writer's functions are refused,
// and the card's bytes stay as they were.  On a sound card (the control)
// each one writes.
TEST_F(LockedCard, NoWriterOfTheFirmwareChangesALockedCard)
{
    using Write = int (*)(K27Host&);  // 0 when done
    static unsigned char chunk[3] = {1, 2, 3};
    const struct {
        const char* what;
        Write write;
    } rows[] = {
        {"K27 delete", [](K27Host& h) { return int(h.Command(4, 0, NameField("K\\X.BIN")).at(2)); }},
        {"K27 rename",
         [](K27Host& h) { return int(h.Command(3, 0, RenameArgs("K\\Y.BIN", "K\\Z.BIN")).at(2)); }},
        {"update's remove", [](K27Host&) { return g_SystemManager.Remove_SDCard_File("K\\X.BIN"); }},
        {"update's append",
         [](K27Host&) { return g_SystemManager.Append_SDCard_File("K\\Y.BIN", chunk, 3, false); }},
        {"update's first chunk",
         [](K27Host&) { return g_SystemManager.Append_SDCard_File("K\\NEW.BIN", chunk, 3, true); }},
        {"whole write",
         [](K27Host&) { return int(r7_card_write_whole(media(), "K\\Y.BIN", "new", 3, true)); }},
        {"own file removed", [](K27Host&) { return int(r7_card_remove_own(media(), "K\\X.BIN")); }},
        {"put in place", [](K27Host&) { return int(r7_card_put_in_place(media(), "K\\X.BIN", "K\\Y.BIN")); }},
        {"a kept copy finished", [](K27Host&) { return r7_card_finish_kept(media(), "K\\V.BIN") ? 0 : 1; }},
        {"the start's sweep",
         [](K27Host&) { return r7_card_recover(media(), nullptr, nullptr) > 0 ? 0 : 1; }},
    };
    for (const auto& row : rows) {
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (locked ? ", locked card" : ", sound card"));
            FreshBoard();
            int outcome = -1;
            CardWrites writes;
            std::string console;
            RunInKernel([&] {
                InsertCard();
                // K is read whole before the walk meets A.
                ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("K")));
                CardWrite("K\\X.BIN", "x");
                CardWrite("K\\Y.BIN", "yy");
                CardWrite("K\\W.BIN..PART", "w");
                CardWrite("K\\V.BIN..NEW", "v");
                ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("A")));
                ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("A\\F.TXT")));
                if (locked) {
                    LockCardAt("A\\F.TXT");
                } else {
                    RemoveCard();
                    ReinsertCard();
                }
                ASSERT_EQ(locked ? FX_CARD_LOCKED : FX_CARD_SOUND, media()->fx_media_card_state);
                ASSERT_EQ(FX_SUCCESS, fx_media_flush(media()));
                MonConsoleText().clear();
                K27Host host;
                writes = RecordCardWrites([&] {
                    outcome = row.write(host);
                    fx_media_flush(media());
                });
                console = MonConsoleText();
            });
            if (locked) {
                EXPECT_NE(0, outcome);
                EXPECT_EQ(0u, writes.size());
            } else {
                EXPECT_EQ(0, outcome);
                EXPECT_NE(0u, writes.size());
            }
        }
    }
}

// A K27 delete the locked card refuses (answer 1) changes nothing before
// the refusal: the schedule of that name runs on, the playlist keeps the
// message (on screen too: the display is not told), no firmware image
// delete is logged, and the card's bytes stay as they were.  A name the
// card does not hold goes ahead, looked for in flash, and is logged.
TEST_F(LockedCard, ARefusedDeleteStopsNothingAndRemovesNothing)
{
    RunInKernel([] {
        InsertCard();
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("K")));
        CardWrite("K\\SHOW.R7S", "schedule");
        CardWrite("K\\NEWS.R7M", "message");
        CardWrite("KT4806215.EXE", "image");
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("A")));
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("A\\F.TXT")));
        LockCardAt("A\\F.TXT");
        ASSERT_EQ(FX_CARD_LOCKED, media()->fx_media_card_state);
        g_ScheduleManager.m_bRunning = 1;
        snprintf(g_ScheduleManager.m_szRunningName, sizeof g_ScheduleManager.m_szRunningName, "K\\SHOW.R7S");
        char message[] = "K\\NEWS.R7M";
        ASSERT_NE(0u, g_PlaylistManager.InsertEntry(message, 0, 0, 1, 1, 0, 0, 0, 0, 10, 0, 0));
        const std::vector<unsigned char> image = CardImage();
        K27Host host;
        for (const bool onScreen : {false, true}) {
            snprintf(g_Display.currentName, sizeof g_Display.currentName, "%s", onScreen ? message : "");
            g_Display.playlistChanged = 0;
            for (const char* name : {"K\\SHOW.R7S", "K\\NEWS.R7M", "KT4806215.EXE"}) {
                SCOPED_TRACE(std::string(name) + (onScreen ? ", the message on screen" : ""));
                const Bytes reply = host.Command(4, 0, NameField(name));
                ASSERT_EQ(8u, reply.size());
                EXPECT_EQ(1, reply[2]);
                EXPECT_EQ(1, g_ScheduleManager.m_bRunning);
                EXPECT_STREQ("K\\SHOW.R7S", g_ScheduleManager.GetRunningSchedule());
                int position = -1;
                EXPECT_EQ(1, g_PlaylistManager.InPlaylist(message, &position));
                EXPECT_EQ(0, g_Display.playlistChanged);
            }
        }
        g_Display.currentName[0] = '\0';
        EXPECT_EQ(std::string::npos, FlashText("LOG.XML").find("App R7CmndDeleteFile"))
            << FlashText("LOG.XML");
        EXPECT_TRUE(image == CardImage());
        FlashWrite("KX71536.EXE", "image");
        EXPECT_EQ(0, host.Command(4, 0, NameField("KX71536.EXE")).at(2));
        EXPECT_EQ("<none>", FlashText("KX71536.EXE"));
        EXPECT_NE(std::string::npos, FlashText("LOG.XML").find("App R7CmndDeleteFile: KX71536.EXE"));
    });
}

// The console's "rm" and "mkdir" say what they did: done, nothing found (a
// folder of that name there already) or refused, with the status.
TEST_F(LockedCard, TheConsolesRmAndMkdirSayWhatTheyDid)
{
    const struct {
        bool locked;
        const char* command;
        const char* name;
        const char* line;
    } rows[] = {
        {false, "rm", "X.BIN", "\rdone\r\n"},
        {false, "rm", "NONE.BIN", "\rnot found\r\n"},
        {false, "rm", "*.ZZZ", "\rnot found\r\n"},
        {false, "mkdir", "D", "\rdone\r\n"},
        {false, "mkdir", "A", "\ralready there\r\n"},
        {true, "rm", "A\\F.TXT", "\rrefused:0x"},
        {true, "mkdir", "D", "\rrefused:0x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.name + (row.locked ? ", locked card" : ""));
        FreshBoard();
        std::string console;
        RunInKernel([&] {
            InsertCard();
            CardWrite("X.BIN", "x");
            ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("A")));
            ASSERT_EQ(FX_SUCCESS, fx_file_create(media(), const_cast<CHAR*>("A\\F.TXT")));
            if (row.locked)
                LockCardAt("A\\F.TXT");
            MonConsoleText().clear();
            g_FileSystem_SD.DebugCommand(row.command, row.name, "");
            console = MonConsoleText();
        });
        EXPECT_EQ(0u, console.find(row.line)) << console;
    }
}

// A send that replaces a file writes its bytes beside the old file, which
// stays whole until they are all in: only the free room counts (a card that
// needs a check frees even less).  A send that fits only in the old file's
// room answers "no room" at its opening, before a sector is written.
TEST_F(LockedCard, AReplacingSendLargerThanTheFreeRoomIsRefusedBeforeAWrite)
{
    for (const bool needsCheck : {false, true}) {
        SCOPED_TRACE(needsCheck ? "a card that needs a check" : "a sound card");
        RunInKernel([needsCheck] {
            InsertCard(2048);  // 1 MB
            const std::string old(64 * 1024, 'o');
            CardWrite("OLD.BIN", old);
            if (needsCheck) {
                CardWrite("A.BIN", std::string(4096, 'a'));
                CardWrite("SHARER.BIN", "s");
                ShareFirstCluster("A.BIN", "SHARER.BIN");
                ASSERT_EQ(FX_CARD_NEEDS_CHECK, media()->fx_media_card_state);
            }
            ULONG free = 0;
            fx_media_space_available(media(), &free);
            ASSERT_GT(free, 32768u);
            CardWrite("FILL.BIN", std::string(free - 16384, 'f'));
            fx_media_space_available(media(), &free);
            const std::string sent(free + 8192, 'n');
            K27Host host;
            const CardWrites writes =
                RecordCardWrites([&] { EXPECT_EQ(2, host.SendFile("OLD.BIN", sent, 1024)); });
            EXPECT_EQ(0u, writes.size());
            EXPECT_TRUE(CardText("OLD.BIN") == old);
        });
    }
}

// On a card that needs a check, a send's working file that this run wrote
// and left behind (its delete failed) is deleted before the next send of
// that name, and gives its clusters back (they are this run's): its room
// serves the send.
TEST_F(LockedCard, ALeftoverWorkingFileThisRunWroteServesTheNextSend)
{
    RunInKernel([] {
        InsertCard(2048);  // 1 MB
        CardWrite("A.BIN", std::string(4096, 'a'));
        CardWrite("SHARER.BIN", "s");
        ShareFirstCluster("A.BIN", "SHARER.BIN");
        ASSERT_EQ(FX_CARD_NEEDS_CHECK, media()->fx_media_card_state);
        const std::string findings = CardFindings();  // as a start finds the card
        ASSERT_NE(std::string::npos, findings.find("share clusters")) << findings;
        char working[FX_MAX_LONG_NAME_LEN];
        ASSERT_TRUE(r7_card_work_name("X.BIN", R7_WORK_SEND, working, sizeof working));
        CardWrite(working, std::string(32 * 1024, 'w'));
        ULONG free = 0;
        fx_media_space_available(media(), &free);
        CardWrite("FILL.BIN", std::string(free - 8192, 'f'));
        fx_media_space_available(media(), &free);
        ASSERT_LE(free, 8192u);
        const std::string sent(24 * 1024, 'x');
        K27Host host;
        EXPECT_EQ(0, host.SendFile("X.BIN", sent, 1024));
        EXPECT_TRUE(CardText("X.BIN") == sent);
        std::string left;
        EXPECT_FALSE(CardFile(working, &left));
        // A check names the meeting chains and nothing the send touched.
        EXPECT_EQ(findings, CardFindings());
    });
}

}  // namespace

// While the console's `r8 -d sd open` repairs a card that is in the slot,
// a K27 send of a card file comes.  The card is there before and after; the
// file belongs on it, not in flash (where a later delete of the card's copy
// would leave it to be read back).  Here the remount's repair frees one lost cluster (written
// straight into the FAT beforehand), and the send comes at that write.
namespace {

void LoseOneCluster()
{
    FX_MEDIA* m = media();
    ASSERT_EQ(FX_SUCCESS, fx_media_flush(m));
    ASSERT_EQ(0u, m->fx_media_12_bit_FAT);
    const unsigned width = m->fx_media_32_bit_FAT ? 4 : 2;
    const unsigned cluster = 100;
    std::vector<unsigned char> sector(m->fx_media_bytes_per_sector);
    for (unsigned copy = 0; copy < m->fx_media_number_of_FATs; ++copy) {
        const ULONG at = m->fx_media_reserved_sectors + copy * m->fx_media_sectors_per_FAT;
        for (UINT request : {UINT(FX_DRIVER_READ), UINT(FX_DRIVER_WRITE)}) {
            if (request == FX_DRIVER_WRITE) {
                for (unsigned i = 0; i < width; ++i) {
                    ASSERT_EQ(0, sector[cluster * width + i]) << "cluster 100 is free";
                    sector[cluster * width + i] = i == 3 ? 0x0F : 0xFF;
                }
            }
            m->fx_media_driver_request = request;
            m->fx_media_driver_logical_sector = at;
            m->fx_media_driver_sectors = 1;
            m->fx_media_driver_buffer = sector.data();
            m->fx_media_driver_sector_type = FX_FAT_SECTOR;
            m->fx_media_driver_entry(m);
            ASSERT_EQ(UINT(FX_SUCCESS), m->fx_media_driver_status);
        }
    }
}

}  // namespace

TEST_F(LockedCard, ASendDuringTheConsoleRemountGoesToTheCard)
{
    int status = -1, during = -1, retrieved = -1, resent = -1;
    Bytes deleted;
    std::string onCard, inFlash, got;
    const std::string data(3000, 'r');
    RunInKernel([&] {
        InsertCard(131072);  // 64 MB: a FAT of 16 bits
        LoseOneCluster();
        static TX_SEMAPHORE go;
        tx_semaphore_create(&go, const_cast<CHAR*>("send go"), 0);
        SpawnThread([&] {
            tx_semaphore_get(&go, TX_WAIT_FOREVER);
            K27Host host;
            status = host.SendFile("NEW.BIN", data, 246);
        }, 5);
        bool fired = false;
        SetCardWriteTap([&](unsigned long, const unsigned char*, unsigned long) {
            if (fired)
                return;
            fired = true;
            during = g_SystemManager.m_bCardReady;
            tx_semaphore_put(&go);
        });
        // CFileSystem_SD::media_remount's steps, on the test card's driver
        // (it names the board's SD driver, which the tests' card is not).
        FX_MEDIA* m = media();
        const FX_MEDIA_DRIVER driver = m->fx_media_driver_entry;
        VOID* const memory = m->fx_media_memory_buffer;
        const ULONG memorySize = m->fx_media_memory_size;
        fx_media_close(m);
        ASSERT_EQ(UINT(FX_SUCCESS), r7_card_mount(m, const_cast<CHAR*>("SD CARD"), driver, nullptr, memory, memorySize));
        SetCardWriteTap(nullptr);
        tx_thread_sleep(50);
        ASSERT_TRUE(fired) << "the remount's repair wrote nothing";
        CardFile("NEW.BIN", &onCard);
        FlashFile("NEW.BIN", &inFlash);
        // Later, the card ready: the file sent again (to the card), then
        // deleted; a retrieval after the delete answered 0.
        K27Host host;
        resent = host.SendFile("NEW.BIN", "second", 246);
        deleted = host.Command(4, 0, NameField("NEW.BIN"));
        retrieved = host.RetrieveFile("NEW.BIN", 1, &got);
    });
    EXPECT_EQ(1, during) << "the card counts as ready while the remount runs";
    // Refused while the card is repaired (the client sends again), or done
    // on the card: never done elsewhere.
    EXPECT_TRUE(status == 2 || status == 0) << status;
    if (status == 0) {
        EXPECT_TRUE(onCard == data) << "NEW.BIN on the card: " << onCard.size() << " bytes";
    }
    EXPECT_TRUE(inFlash.empty()) << "NEW.BIN in flash: " << inFlash.size() << " bytes";
    EXPECT_EQ(0, resent);
    ASSERT_GE(deleted.size(), 3u);
    EXPECT_EQ(0, deleted[2]) << "the delete answered done";
    EXPECT_NE(0, retrieved) << "NEW.BIN, deleted (answered 0), is read back: " << got.size() << " bytes"
                            << (got == data ? ", the first send's, from flash" : "");
}

// The console's `r8 -d sd open`, and its `r8 -d sd format`, whose mount
// of the card fails: the slot reports a card, but its first sector cannot
// be read (the board's SD logic has no card image behind it; the test card
// is a RAM disk the console's own driver does not reach).  The media stays
// closed, and the card counts as not ready as after a start whose mount
// failed: a K27 send of a card file goes to flash in its place and is read
// back from there, and so is a line of the event log; nothing is answered
// done with its data nowhere.
TEST_F(LockedCard, AConsoleMountThatFailsLeavesTheCardNotReady)
{
    const struct {
        const char* command;
        bool driverKnowsTheMedia;  // as the board's driver sets it at its init (the format asks it)
        const char* line;          // the console's line of the failed mount
    } rows[] = {
        {"open", false, "fx_media_open failed "},
        {"format", true, "fx_media_open failed"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.command);
        FreshBoard();
        int ready = -1, sent = -1, retrieved = -1, logRetrieved = -1;
        ULONG mediaId = 0;
        std::string console, inFlash, got, log;
        const std::string data(3000, row.command[0]);
        const std::string marker = std::string("AFTER THE ") + row.command;
        RunInKernel([&] {
            InsertCard();
            if (row.driverKnowsTheMedia)
                g_FileSystem_SD.m_Card.media = media();
            MonConsoleText().clear();
            g_FileSystem_SD.DebugCommand(row.command, "", "");
            console = MonConsoleText();
            ready = g_SystemManager.m_bCardReady;
            mediaId = media()->fx_media_id;
            K27Host host;
            sent = host.SendFile("NEW.BIN", data, 246);
            FlashFile("NEW.BIN", &inFlash);
            retrieved = host.RetrieveFile("NEW.BIN", 1, &got);
            g_Log.AddEntry(5, const_cast<char*>(marker.c_str()), nullptr);
            logRetrieved = host.RetrieveFile("LOG.XML", 1, &log);
        });
        EXPECT_NE(std::string::npos, console.find(row.line)) << console;
        EXPECT_NE(ULONG(FX_MEDIA_ID), mediaId) << "the media is open";
        EXPECT_EQ(0, ready) << "the card counts as ready with its media closed";
        EXPECT_EQ(0, sent);
        EXPECT_TRUE(inFlash == data) << "NEW.BIN in flash: " << inFlash.size() << " bytes";
        EXPECT_EQ(0, retrieved);
        EXPECT_TRUE(got == data) << "NEW.BIN read back: " << got.size() << " bytes";
        EXPECT_EQ(0, logRetrieved);
        EXPECT_NE(std::string::npos, log.find(marker)) << log;
    }
}

namespace {

// A card whose root folder cannot be read where a file's entry lies (a worn
// card): whether it holds the file is not known, so a K27 delete of that
// name is refused (1) and touches neither the card nor the flash file
// system's file of the same name.  Where the folder reads again (the card
// still locked), a name the card does not hold is looked for in flash.
TEST_F(LockedCard, ADeleteInAFolderThatCannotBeReadLeavesTheFlashNamesake)
{
    Bytes unread, flashOnly;
    std::string flash, other;
    RunInKernel([&] {
        InsertCard();
        CardWrite("NOTE.TXT", "card");
        FlashWrite("NOTE.TXT", "flash");
        FlashWrite("OTHER.TXT", "flash");
        LockCardAt("NOTE.TXT", true);
        ASSERT_EQ(FX_CARD_LOCKED, media()->fx_media_card_state);
        K27Host host;
        unread = host.Command(4, 0, NameField("NOTE.TXT"));
        FlashFile("NOTE.TXT", &flash);
        LockCardAt("NOTE.TXT");
        ASSERT_EQ(FX_CARD_LOCKED, media()->fx_media_card_state);
        flashOnly = host.Command(4, 0, NameField("OTHER.TXT"));
        FlashFile("OTHER.TXT", &other);
    });
    ASSERT_GE(unread.size(), 3u);
    EXPECT_EQ(1, unread[2]) << "a delete whose card folder cannot be read";
    EXPECT_EQ("flash", flash) << "the flash file of that name is deleted in its place";
    ASSERT_GE(flashOnly.size(), 3u);
    EXPECT_EQ(0, flashOnly[2]);
    EXPECT_EQ("", other);
}

}  // namespace
