// K27 file transfer: files sent to the card (a RAM card judged by fsck.fat
// and mtools) and the flash file system, fetched back in normal and long
// blocks, renamed and deleted; firmware images from the image tool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "K27AppTestSupport.h"
#include "K27FileTest.h"
#include "SystemTestEnv.h"
#include "board.h"
#include "comm/CR7Enet.h"
#include "display/CDisplay.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CardFileWrite.h"
#include "system/FileNameCheck.h"
#include "system/buffs.h"
#include "system/main.h"
#include "common/cpu/mon_calls.h"
#include "tx_api.h"

namespace {

Bytes Reply8(uint8_t code, uint8_t status) { return {0x80, code, status, 0, 0, 0, 0, 0}; }

// Text that compresses well (so that one block inflates to a lot).
std::string Text(size_t size)
{
    std::string s;
    unsigned line = 0;
    while (s.size() < size)
        s += "<ENTRY n=\"" + std::to_string(line++) + "\" text=\"lorem ipsum dolor sit amet\"/>\n";
    s.resize(size);
    return s;
}

bool Buffer1Free()
{
    TX_THREAD* owner = nullptr;
    tx_mutex_info_get(&Buff1Mutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
    return owner == nullptr;
}

// The flash file system's time hooks, as the start-up lends them.
void FlashTimes()
{
    mon_tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&r7_flash_file_time),
                reinterpret_cast<long>(&r7_flash_time_text));
}

using K27Files = K27FileTest;

TEST_F(K27Files, CardFilesGoAndComeBackByteForByte)
{
    const std::string big = Text(2500000);   // inflates past buffer 3 and past a card batch
    const std::string small = Pattern(600);
    const std::string odd = Pattern(1500, 7);
    RunInKernel([&] {
        InsertCard(16384);
        K27Host host(4);
        EXPECT_EQ(0, host.SendFile("ORVANTIS\\BIG.XML", big, 60000, true));
        EXPECT_EQ(0, host.SendFile("SMALL.BIN", small, 246));
        EXPECT_EQ(0, host.SendFile("ODD.BIN", odd, 100));
        std::string back;
        ASSERT_TRUE(CardFile("ORVANTIS\\BIG.XML", &back));
        EXPECT_TRUE(back == big);
        // normal blocks of 246: the last one padded with zeros
        Bytes opening;
        EXPECT_EQ(0, host.RetrieveFile("SMALL.BIN", 0, &back, &opening));
        EXPECT_EQ((Bytes{3, 0, 246, 0, 0x58, 0x02, 0, 0}), Bytes(opening.begin() + 116, opening.begin() + 124));
        ASSERT_EQ(738u, back.size());
        EXPECT_EQ(small, back.substr(0, 600));
        EXPECT_EQ(std::string(138, '\0'), back.substr(600));
        // long blocks with multiplier 4: 1011 bytes, the last cut to what remains
        EXPECT_EQ(0, host.RetrieveFile("ODD.BIN", 1, &back, &opening));
        EXPECT_EQ((Bytes{2, 0, 0xF3, 0x03}), Bytes(opening.begin() + 116, opening.begin() + 120));
        EXPECT_EQ(odd, back);
        EXPECT_EQ(0, host.RetrieveFile("ORVANTIS\\BIG.XML", 1, &back));
        EXPECT_TRUE(back == big);
        int rc = -1;
        std::string fsck = CardTool("fsck.fat -n \"$CARD\"", &rc);
        EXPECT_EQ(0, rc) << fsck;
        EXPECT_TRUE(CardTool("mcopy -n -i \"$CARD\" ::ORVANTIS/BIG.XML -") == big);
        EXPECT_TRUE(CardTool("mcopy -n -i \"$CARD\" ::ODD.BIN -") == odd);
    });
}

// A power cut at any card write of a send that replaces a file: after the
// start's sweep the card is clean for fsck.fat (no cluster that no file
// owns, no FAT copies that differ) and holds no part of a file: the old
// file or the new one, never neither.
TEST_F(K27Files, APowerCutAtAnyWriteOfASendLeavesACleanCard)
{
    const std::string old = Pattern(70000, 3), sent = Pattern(150000, 5);
    RunInKernel([&] {
        InsertCard(4096);
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        K27Host host(4);
        ASSERT_EQ(0, host.SendFile("SENT.BIN", old, 1000));
        ASSERT_EQ(FX_SUCCESS, fx_media_flush(media));
        const std::vector<unsigned char> before = CardImage();
        int status = -1;
        const CardWrites writes = RecordCardWrites([&] { status = host.SendFile("SENT.BIN", sent, 1000); });
        ASSERT_EQ(0, status);
        ASSERT_GT(writes.size(), 5u);
        for (size_t cut = 0; cut <= writes.size(); ++cut) {
            SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes.size()));
            InsertCardImage(ImageAfterWrites(before, writes, cut));
            r7_card_recover(media, FirmwareCardFiles(), nullptr);
            const std::string now = CardText("SENT.BIN");
            EXPECT_TRUE(now == old || now == sent) << now.size() << " bytes";
            int rc = -1;
            EXPECT_EQ("", CardTool("fsck.fat -n \"$CARD\" >/dev/null || fsck.fat -n \"$CARD\"", &rc));
            if (::testing::Test::HasFailure())
                return;
        }
    });
}

TEST_F(K27Files, BlocksAreCheckedAgainstTheTransfer)
{
    const std::string data = Pattern(1000);
    RunInKernel([&] {
        InsertCard();
        K27Host host;
        EXPECT_EQ(Reply8(5, 4), host.Request(BlockRequest(1, data.substr(0, 246))));
        EXPECT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "FIVE.BIN", 1700000000, 5, 246, 1000, 1000)));
        for (uint32_t n = 1; n <= 4; ++n)
            ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(n, data.substr((n - 1) * 246, 246))));
        EXPECT_EQ(Reply8(5, 3), host.Request(BlockRequest(0, "x")));
        EXPECT_EQ(Reply8(5, 3), host.Request(BlockRequest(6, "x")));
        EXPECT_EQ(Reply8(5, 3), host.Request(BlockRequest(5, data.substr(984, 10))));  // short of its 16 bytes
        Bytes flagged = BlockRequest(5, data.substr(984));
        flagged[2] = 1;
        EXPECT_EQ(Reply8(5, 6), host.Request(flagged));
        std::string back;
        EXPECT_FALSE(CardFile("FIVE.BIN", &back));  // still open
        EXPECT_EQ(Reply8(5, 0), host.Request(BlockRequest(5, data.substr(984, 16))));
        ASSERT_TRUE(CardFile("FIVE.BIN", &back));
        EXPECT_EQ(data, back);
        EXPECT_FALSE(CardFile("FIVE.BIN..TMP", &back));
        // blocks that cannot carry the declared size
        EXPECT_EQ(Reply8(1, 3), host.Request(SendRequest(1, "X.BIN", 0, 2, 100, 300, 300)));
        EXPECT_EQ(Reply8(1, 3), host.Request(SendRequest(1, "X.BIN", 0, 0, 100, 0, 0)));
    });
}

TEST_F(K27Files, BadCompressedDataKeepsTheOldFile)
{
    const std::string old = "old content";
    const std::string data = Text(20000);
    RunInKernel([&] {
        InsertCard();
        CardWrite("KEEP.XML", old);
        K27Host host;
        std::string wire = Deflate(data);
        struct Case {
            const char* what;
            std::string wire;
            uint32_t declared;
        };
        std::string corrupt = wire;
        corrupt[wire.size() / 2] ^= 0x55;
        const Case cases[] = {
            {"corrupt stream", corrupt, static_cast<uint32_t>(data.size())},
            {"declared larger", wire, static_cast<uint32_t>(data.size() + 1)},
            {"declared smaller", wire, static_cast<uint32_t>(data.size() - 1)},
            {"data after the stream", wire + "xyz", static_cast<uint32_t>(data.size())},
        };
        for (const Case& c : cases) {
            ASSERT_EQ(Reply8(20, 0), host.Request(SendRequest(20, "KEEP.XML", 0, 1, static_cast<uint16_t>(c.wire.size()),
                                                               static_cast<uint32_t>(c.wire.size()), c.declared)))
                << c.what;
            EXPECT_EQ(Reply8(5, 2), host.Request(BlockRequest(1, c.wire))) << c.what;
            std::string back;
            ASSERT_TRUE(CardFile("KEEP.XML", &back));
            EXPECT_EQ(old, back) << c.what;
            EXPECT_FALSE(CardFile("KEEP.XML..TMP", &back)) << c.what;
            EXPECT_TRUE(Buffer1Free()) << c.what;
        }
    });
}

TEST_F(K27Files, AbandonedTransfersFreeTheirBuffersAndKeepTheOldFile)
{
    const std::string data = Pattern(2000);
    RunInKernel([&] {
        InsertCard();
        CardWrite("OLD.BIN", "old");
        K27Host host;
        ASSERT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "OLD.BIN", 0, 2, 1000, 2000, 2000)));
        ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(1, data.substr(0, 1000))));
        EXPECT_FALSE(Buffer1Free());
        // the connection ends: buffer 1 is free at once, the old file untouched
        host.Layer().AbandonTransfers();
        EXPECT_TRUE(Buffer1Free());
        std::string back;
        ASSERT_TRUE(CardFile("OLD.BIN", &back));
        EXPECT_EQ("old", back);
        EXPECT_FALSE(CardFile("OLD.BIN..TMP", &back));
        EXPECT_EQ(Reply8(5, 4), host.Request(BlockRequest(2, data.substr(1000))));
        // a serial transfer left for 6000 ticks is abandoned by its thread
        ASSERT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "_FLASH\\F.BIN", 0, 2, 1000, 2000, 2000)));
        tx_thread_sleep(5999);
        host.Layer().CheckTransferTimeout();
        EXPECT_TRUE(host.Layer().TransferOpen());
        tx_thread_sleep(1);
        host.Layer().CheckTransferTimeout();
        EXPECT_FALSE(host.Layer().TransferOpen());
        EXPECT_TRUE(Buffer1Free());
    });
}

// The new content of the message on screen waits whole under a working name
// of its own: a send of another file of the same stem ("NEWS.PNG") leaves
// it, and the next start puts it in place.
TEST_F(K27Files, MessageOnScreenKeepsItsFileAndGetsTheNewContentAsTmp)
{
    RunInKernel([] {
        InsertCard();
        CardWrite("NEWS.R7M", "old");
        CardWrite("SPORT.R7M", "old");
        snprintf(g_Display.currentName, sizeof g_Display.currentName, "NEWS.R7M");
        K27Host host;
        EXPECT_EQ(0, host.SendFile("NEWS.R7M", "new", 246));
        EXPECT_EQ(0, host.SendFile("SPORT.R7M", "new", 246));
        EXPECT_EQ(0, host.SendFile("NEWS.PNG", "picture", 246));
        std::string back;
        ASSERT_TRUE(CardFile("NEWS.R7M", &back));
        EXPECT_EQ("old", back);
        ASSERT_TRUE(CardFile("NEWS.R7M..NEXT", &back));
        EXPECT_EQ("new", back);
        ASSERT_TRUE(CardFile("SPORT.R7M", &back));
        EXPECT_EQ("new", back);
        EXPECT_FALSE(CardFile("SPORT.R7M..TMP", &back));
        EXPECT_EQ("picture", CardText("NEWS.PNG"));
        // deleting the message on screen answers 0 and keeps the file
        EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField("NEWS.R7M")));
        EXPECT_TRUE(CardFile("NEWS.R7M", &back));
        EXPECT_EQ(1, g_Display.playlistChanged);
        EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField("SPORT.R7M")));
        EXPECT_FALSE(CardFile("SPORT.R7M", &back));
        EXPECT_EQ(Reply8(4, 1), host.Command(4, 0, NameField("SPORT.R7M")));
        // the next start: nothing on screen yet
        r7_card_recover(&g_FileSystem_SD.m_Media, nullptr, nullptr);
        EXPECT_EQ("new", CardText("NEWS.R7M"));
        EXPECT_EQ("<none>", CardText("NEWS.R7M..NEXT"));
        EXPECT_EQ("picture", CardText("NEWS.PNG"));
    });
}

// Bytes of a rename request.
Bytes RenameArgs(const std::string& from, const std::string& to)
{
    Bytes names = NameField(from), second = NameField(to);
    names.insert(names.end(), second.begin(), second.end());
    return names;
}

// A name as the client sees it: its content fetched back, "<none>" when
// the retrieval finds no file.
std::string Fetched(K27Host& host, const char* name)
{
    std::string back;
    const int status = host.RetrieveFile(name, 1, &back);
    return status == 0 ? back : status == 1 ? std::string("<none>") : "status " + std::to_string(status);
}

// Once a send to the message on screen is answered 0, the name stands for
// the new content in every later command (a retrieval serves it, a delete
// takes it with the file, a rename carries it, a send replaces it), and the
// next start changes nothing a client sees: it puts waiting content in
// place only for a name that still holds it.
TEST_F(K27Files, ANameStandsForWhatWasSentWhileItsMessageWasOnScreen)
{
    struct Case {
        const char* what;
        bool stillOnScreen;
        std::function<void(K27Host&)> then;
        const char* news;   // NEWS.R7M afterwards
        const char* moved;  // MOVED.R7M afterwards
    };
    const Case cases[] = {
        {"nothing more", false, [](K27Host&) {}, "new", "<none>"},
        {"deleted", false,
         [](K27Host& h) {
             EXPECT_EQ(Reply8(4, 0), h.Command(4, 0, NameField("NEWS.R7M")));
             EXPECT_EQ("<none>", CardText("NEWS.R7M..NEXT"));  // gone with its file
         },
         "<none>", "<none>"},
        {"renamed", false,
         [](K27Host& h) { EXPECT_EQ(Reply8(3, 0), h.Command(3, 0, RenameArgs("NEWS.R7M", "MOVED.R7M"))); },
         "<none>", "new"},
        {"sent again", false, [](K27Host& h) { EXPECT_EQ(0, h.SendFile("NEWS.R7M", "third", 246)); }, "third",
         "<none>"},
        {"sent again on screen", true, [](K27Host& h) { EXPECT_EQ(0, h.SendFile("NEWS.R7M", "third", 246)); },
         "third", "<none>"},
        // a message on screen without its file takes what is sent at once
        {"renamed on screen, then sent again", true,
         [](K27Host& h) {
             EXPECT_EQ(Reply8(3, 0), h.Command(3, 0, RenameArgs("NEWS.R7M", "MOVED.R7M")));
             EXPECT_EQ(0, h.SendFile("NEWS.R7M", "third", 246));
         },
         "third", "new"},
        // the message on screen keeps its file when deleted, and what waits
        {"deleted on screen", true,
         [](K27Host& h) { EXPECT_EQ(Reply8(4, 0), h.Command(4, 0, NameField("NEWS.R7M"))); }, "new", "<none>"},
        // the file removed by the firmware itself (as the playlist removes a
        // volatile message): what waited for it belongs to nothing, also
        // once another file is renamed to its name
        {"removed by the playlist", false,
         [](K27Host&) { fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("NEWS.R7M")); }, "<none>",
         "<none>"},
        {"removed by the playlist, another renamed to it", false,
         [](K27Host& h) {
             fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("NEWS.R7M"));
             CardWrite("OTHER.R7M", "other");
             EXPECT_EQ(Reply8(3, 0), h.Command(3, 0, RenameArgs("OTHER.R7M", "NEWS.R7M")));
         },
         "other", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunInKernel([&] {
            InsertCard();
            CardWrite("NEWS.R7M", "old");
            snprintf(g_Display.currentName, sizeof g_Display.currentName, "NEWS.R7M");
            K27Host host;
            ASSERT_EQ(0, host.SendFile("NEWS.R7M", "new", 246));
            EXPECT_EQ("old", CardText("NEWS.R7M"));  // on screen still
            EXPECT_EQ("new", Fetched(host, "NEWS.R7M"));
            if (!c.stillOnScreen)
                snprintf(g_Display.currentName, sizeof g_Display.currentName, "OTHER.R7M");
            c.then(host);
            EXPECT_EQ(c.news, Fetched(host, "NEWS.R7M"));
            EXPECT_EQ(c.moved, Fetched(host, "MOVED.R7M"));
            // the next start: nothing on screen yet
            g_Display.currentName[0] = '\0';
            r7_card_recover(&g_FileSystem_SD.m_Media, FirmwareCardFiles(), nullptr);
            EXPECT_EQ(c.news, CardText("NEWS.R7M"));
            EXPECT_EQ(c.moved, CardText("MOVED.R7M"));
            for (const char* working : {"NEWS.R7M..NEXT", "NEWS.R7M..NEW", "MOVED.R7M..NEXT"})
                EXPECT_EQ("<none>", CardText(working)) << working;
            int rc = -1;
            const std::string fsck = CardTool("fsck.fat -n \"$CARD\"", &rc);
            EXPECT_EQ(0, rc) << fsck;
        });
    }
}

// A name that ends in dots or spaces (or whose folder does) is taken as the
// card stores it, on the card and in the flash file system alike: the file
// it was stored as is found again by it and by its plain form, whatever
// command names it.
TEST_F(K27Files, ANameEndingInDotsOrSpacesFindsTheFileItWasStoredAs)
{
    struct Case {
        bool card;
        const char* sent;
        const char* plain;
        const char* renamed;  // as the rename names it
        const char* moved;    // its plain form
    };
    const Case cases[] = {
        {true, "TRAIL.TXT.", "TRAIL.TXT", "MOVED.TXT .", "MOVED.TXT"},
        {true, "TRAIL.R7M ", "TRAIL.R7M", "MOVED.R7M. ", "MOVED.R7M"},
        {true, "ORVANTIS. \\TRAIL.TXT . .", "ORVANTIS\\TRAIL.TXT", "ORVANTIS.\\MOVED.TXT.", "ORVANTIS\\MOVED.TXT"},
        {true, "_FLASH\\TRAIL.BIN.", "_FLASH\\TRAIL.BIN", "_FLASH\\MOVED.BIN ", "_FLASH\\MOVED.BIN"},
        {true, "_FLASH\\SYSTEM.XML ", "_FLASH\\SYSTEM.XML", "_FLASH\\MOVED.XML.", "_FLASH\\MOVED.XML"},
        {false, "NOCARD.TXT. ", "NOCARD.TXT", "MOVED.TXT.", "MOVED.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        RunInKernel([&] {
            if (c.card) {
                InsertCard();
                ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS")));
            }
            K27Host host;
            const std::string data = std::string("sent as ") + c.sent;
            ASSERT_EQ(0, host.SendFile(c.sent, data, 246));
            EXPECT_EQ(data, Fetched(host, c.sent));
            EXPECT_EQ(data, Fetched(host, c.plain));
            EXPECT_EQ(Reply8(3, 0), host.Command(3, 0, RenameArgs(c.sent, c.renamed)));
            EXPECT_EQ("<none>", Fetched(host, c.plain));
            EXPECT_EQ(data, Fetched(host, c.moved));
            EXPECT_EQ(data, Fetched(host, c.renamed));
            // one file of each name in the flash file system
            for (struct tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) {
                const std::string flash = h->name;
                EXPECT_TRUE(flash.back() != '.' && flash.back() != ' ') << "\"" << flash << "\"";
            }
            EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField(c.renamed)));
            EXPECT_EQ("<none>", Fetched(host, c.moved));
        });
    }
}

// A file a client sends is never the firmware's to put right at a start:
// names of the form an earlier firmware gave the working files of its own
// (LOG.XML.NEW, FACE0\RED.BIN.PART), which the start still finishes or
// deletes, are refused, sent or renamed to; other names that only look like
// working files are stored and stay over the next start as they were.
TEST_F(K27Files, NoFileAClientSendsIsTouchedByTheNextStart)
{
    RunInKernel([] {
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        for (const char* folder : {"FACE0", "ORVANTIS"})
            ASSERT_EQ(UINT(FX_SUCCESS), fx_directory_create(media, const_cast<CHAR*>(folder)));
        CardWrite("LOG.XML", "the log");
        CardWrite("ORVANTIS\\ErrorLog.xml", "<E/>");
        K27Host host;
        const struct {
            const char* name;
            bool stored;
        } cases[] = {
            {"LOG.XML.NEW", false},
            {"SYSTEM.XML.NEW", false},
            {"CONFIG.XML.NEW. ", false},
            {"log.xml.part", false},
            {"FACE0\\RED.BIN.PART", false},
            {"FACE0\\RED.BIN.NEW", false},
            {"ORVANTIS\\ErrorLog.xml.NEW", false},
            {"QUORVANE_SCHEDULE.XML.NEW.PART", false},
            {"NOTES.TXT.NEW", true},
            {"DATA.PART", true},
            {"FACE0\\RED2.BIN.PART", true},
            {"ORVANTIS\\USER.PNG.NEW", true},
            {"LOG.XML.OLD", true},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.stored, host.SendFile(c.name, std::string("sent ") + c.name, 246) == 0) << c.name;
        ASSERT_EQ(0, host.SendFile("PLAIN.TXT", "plain", 246));
        Bytes names = NameField("PLAIN.TXT"), to = NameField("SYSTEM.XML.NEW");
        names.insert(names.end(), to.begin(), to.end());
        EXPECT_NE(Reply8(3, 0), host.Command(3, 0, names));

        r7_card_recover(media, FirmwareCardFiles(), nullptr);
        for (const auto& c : cases)
            EXPECT_EQ(c.stored ? std::string("sent ") + c.name : std::string("<none>"), CardText(c.name)) << c.name;
        EXPECT_EQ("plain", CardText("PLAIN.TXT"));
        EXPECT_EQ("the log", CardText("LOG.XML"));
        EXPECT_EQ("<E/>", CardText("ORVANTIS\\ErrorLog.xml"));
        EXPECT_EQ("<none>", CardText("SYSTEM.XML"));
        EXPECT_EQ("<none>", CardText("CONFIG.XML"));
        EXPECT_EQ("<none>", CardText("FACE0\\RED.BIN"));
    });
}

TEST_F(K27Files, FlashFilesAppearOnlyAfterTheirLastBlock)
{
    const std::string data = Pattern(3000, 3);
    RunInKernel([&] {
        FlashTimes();
        K27Host host;
        ASSERT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "_FLASH\\TABLE.BIN", 1600000000, 2, 2000, 3000, 3000)));
        ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(1, data.substr(0, 2000))));
        std::string back;
        EXPECT_FALSE(FlashFile("TABLE.BIN", &back));
        ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(2, data.substr(2000))));
        ASSERT_TRUE(FlashFile("TABLE.BIN", &back));
        EXPECT_EQ(data, back);
        EXPECT_EQ(1600000000u, MonHostTable()->tfsstat("TABLE.BIN")->modtime);
        // fetched back through the prefix, read in place; its time stamp most significant byte first
        Bytes opening;
        EXPECT_EQ(0, host.RetrieveFile("_FLASH\\TABLE.BIN", 1, &back, &opening));
        EXPECT_EQ(data, back);
        EXPECT_EQ((Bytes{0x5F, 0x5E, 0x10, 0x00}), Bytes(opening.begin() + 112, opening.begin() + 116));
        // script and volatile files get their attributes
        EXPECT_EQ(0, host.SendFile("BOOT.SCR", "echo hi\r\n", 246));
        EXPECT_EQ(0, host.SendFile("VOLATILE\\V.R7M", "v", 246));
        EXPECT_EQ(TFS_BRUN | TFS_SCRIPT, MonHostTable()->tfsstat("BOOT.SCR")->flags & (TFS_BRUN | TFS_SCRIPT));
        EXPECT_NE(0u, MonHostTable()->tfsstat("VOLATILE\\V.R7M")->flags & TFS_VOLATILE);
        // rename inside the flash file system, then delete
        EXPECT_EQ(Reply8(3, 1), host.Command(3, 0, [] {
            Bytes a = NameField("_FLASH\\TABLE.BIN"), b = NameField("OTHER.BIN");
            a.insert(a.end(), b.begin(), b.end());
            return a;
        }()));
        Bytes names = NameField("_FLASH\\TABLE.BIN"), to = NameField("_FLASH\\MOVED.BIN");
        names.insert(names.end(), to.begin(), to.end());
        EXPECT_EQ(Reply8(3, 0), host.Command(3, 0, names));
        EXPECT_FALSE(FlashFile("TABLE.BIN", &back));
        ASSERT_TRUE(FlashFile("MOVED.BIN", &back));
        EXPECT_EQ(data, back);
        EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField("_FLASH\\MOVED.BIN")));
        EXPECT_FALSE(FlashFile("MOVED.BIN", &back));
    });
}

// A flash file read in place and replaced or deleted by another client
// half-way through its retrieval: the retrieval ends with the file as it was
// when it opened (its bytes stay in flash until the next start); the next
// retrieval finds the new file, or none.
TEST_F(K27Files, AFlashRetrievalOutlivesItsFileBeingReplacedOrDeleted)
{
    const std::string old = Pattern(3000, 5), replacement = Pattern(2000, 6);
    struct Case {
        const char* name;
        bool deleted;
        uint8_t mode;
    } const cases[] = {{"_FLASH\\TABLE.BIN", false, 0}, {"_FLASH\\TABLE.BIN", true, 1}, {"NOCARD.TXT", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.deleted ? " deleted" : " replaced"));
        RunInKernel([&] {
            K27Host reader, other;
            ASSERT_EQ(0, other.SendFile(c.name, old, 246));
            Bytes opening = reader.Command(2, c.mode, NameField(c.name));
            ASSERT_EQ(152u, opening.size());
            ASSERT_EQ(0, opening[124]);
            const uint32_t blocks = opening[116] | (opening[117] << 8);
            std::string back;
            for (uint32_t n = 1; n <= blocks; ++n) {
                if (n == 2) {
                    if (c.deleted)
                        ASSERT_EQ(Reply8(4, 0), other.Command(4, 0, NameField(c.name)));
                    else
                        ASSERT_EQ(0, other.SendFile(c.name, replacement, 246));
                }
                Bytes number;
                Put32(&number, n);
                Bytes block = reader.Command(6, 0, number);
                ASSERT_GE(block.size(), 8u);
                ASSERT_EQ(0, block[2]) << "block " << n;
                back.append(block.begin() + 8, block.end());
            }
            back.resize(old.size());
            EXPECT_EQ(old, back);
            EXPECT_EQ(c.deleted ? 1 : 0, reader.RetrieveFile(c.name, c.mode, &back));
            if (!c.deleted) {
                EXPECT_EQ(replacement, back.substr(0, replacement.size()));
                EXPECT_EQ(Reply8(4, 0), other.Command(4, 0, NameField(c.name)));
            }
        });
    }
}

// A flash rename copies through buffer 1, where an open flash send of the
// same layer collects its file: the rename is refused as busy and the file
// being received is stored as sent.
TEST_F(K27Files, AFlashRenameDuringAFlashSendLeavesTheSendWhole)
{
    const std::string data = Pattern(3000, 5);
    std::string stored, moved;
    RunInKernel([&] {
        K27Host host;
        FlashWrite("X.BIN", std::string(2500, 'Z'));
        ASSERT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "_FLASH\\TABLE.BIN", 1600000000, 2, 2000, 3000, 3000)));
        ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(1, data.substr(0, 2000))));
        Bytes names = NameField("_FLASH\\X.BIN"), to = NameField("_FLASH\\Y.BIN");
        names.insert(names.end(), to.begin(), to.end());
        EXPECT_EQ(Reply8(3, 5), host.Command(3, 0, names));
        EXPECT_EQ(Reply8(5, 0), host.Request(BlockRequest(2, data.substr(2000))));
        EXPECT_TRUE(FlashFile("TABLE.BIN", &stored));
        // once the send is over the rename goes through
        EXPECT_EQ(Reply8(3, 0), host.Command(3, 0, names));
        EXPECT_TRUE(FlashFile("Y.BIN", &moved));
    });
    EXPECT_TRUE(stored == data);
    EXPECT_EQ(std::string(2500, 'Z'), moved);
}

TEST_F(K27Files, WithoutACardGeneralFilesAreWrittenInPlaceIntoFlash)
{
    const std::string data = Pattern(700, 5);
    RunInKernel([&] {
        K27Host host;
        EXPECT_EQ(0, host.SendFile("PIC.BMP", data, 246));
        std::string back;
        ASSERT_TRUE(FlashFile("PIC.BMP", &back));
        EXPECT_EQ(data, back);
        EXPECT_EQ('\0', g_Display.inPlaceFileName[0]);
        // an abandoned one is removed
        ASSERT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "HALF.BMP", 0, 2, 246, 400, 400)));
        EXPECT_STREQ("HALF.BMP", g_Display.inPlaceFileName);
        ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(1, data.substr(0, 246))));
        host.Layer().FileRxTimeoutHandler();
        EXPECT_FALSE(FlashFile("HALF.BMP", &back));
        // rename and delete use the flash file system too
        Bytes names = NameField("PIC.BMP"), to = NameField("PIC2.BMP");
        names.insert(names.end(), to.begin(), to.end());
        EXPECT_EQ(Reply8(3, 0), host.Command(3, 0, names));
        EXPECT_TRUE(FlashFile("PIC2.BMP", &back));
        EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField("PIC2.BMP")));
        EXPECT_EQ(Reply8(4, 1), host.Command(4, 0, NameField("PIC2.BMP")));
    });
}

TEST_F(K27Files, ReceivedConfigurationBuildsTheStartupScript)
{
    const std::string config =
        "<CONFIG>\n <NET ip=\"10.1.2.3\" msk=\"255.255.255.0\" gtw=\"10.1.2.1\" xmsk=\"1.1.1.1\"/>\n"
        " <PORT type=\"MODEM\" num=\"1\" initstr=\"ATZ\"/>\n"
        " <PORT type=\"MODEM\" num=\"2\" initstr=\"AT&#13;reset\r\nboot\"/>\n"
        " <X ip=\"" + std::string(101, '9') + "\"/>\n</CONFIG>\n";
    RunInKernel([&] {
        InsertCard();
        CardWrite("CONFIG.XML", "stale");
        K27Host host;
        EXPECT_EQ(0, host.SendFile("CONFIG.XML", config, 200));
    });
    std::string script, stored;
    ASSERT_TRUE(FlashFile("monrc", &script));
    std::string ether = MonHostTable()->getenv("ETHERADD");
    EXPECT_EQ("set ETHERADD " + ether + "\r\nset IPADD 10.1.2.3\r\nset NETMASK 255.255.255.0\r\n"
              "set GIPADD 10.1.2.1\r\nset MODEMINIT ATZ\r\n",
              script);
    EXPECT_NE(0u, MonHostTable()->tfsstat("monrc")->flags & TFS_SCRIPT);
    ASSERT_TRUE(FlashFile("CONFIG.XML", &stored));
    EXPECT_EQ(config, stored);
    EXPECT_NE(0u, MonHostTable()->tfsstat("CONFIG.XML")->flags & TFS_PROTECTED);
}

std::string FirmwareImage(const std::string& options)
{
    char path[] = "/tmp/r7fw-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    Shell("python3 " R7_SOURCE_DIR "/tools/mkfwimage.py " + options + " " + path);
    std::string image = Shell(std::string("cat ") + path);
    unlink(path);
    return image;
}

TEST_F(K27Files, MalformedFirmwareImagesAreRefusedWithNothingRemoved)
{
    const struct {
        const char* options;
    } cases[] = {{"--type 1"}, {"--no-rev"}, {"--cut 120"}, {"--shoff-oob"}};
    for (const auto& c : cases) {
        const std::string image = FirmwareImage(c.options);
        ASSERT_FALSE(image.empty());
        EXPECT_FALSE(CK27ApplicationLayer::CheckEXE(reinterpret_cast<const unsigned char*>(image.data()),
                                                    static_cast<uint32_t>(image.size())))
            << c.options;
        FreshBoard();
        RunInKernel([&] {
            FlashWrite("OLD.EXE", "old image", "bE");
            K27Host host;
            EXPECT_EQ(8, host.SendFile("NEW.EXE", image, 246)) << c.options;
            EXPECT_TRUE(Buffer1Free());
        });
        std::string data;
        EXPECT_TRUE(FlashFile("OLD.EXE", &data)) << c.options;
        EXPECT_FALSE(FlashFile("NEW.EXE", &data)) << c.options;
    }
}

TEST_F(K27Files, FirmwareIsInstalledBesideTheConfigurationAndRestarts)
{
    const std::string image = FirmwareImage("");
    ASSERT_TRUE(CK27ApplicationLayer::CheckEXE(reinterpret_cast<const unsigned char*>(image.data()),
                                               static_cast<uint32_t>(image.size())));
    std::vector<Bytes> replies;
    RunInKernel([&] {
        InsertCard();
        CardWrite("KX71536.EXE", "image before");
        FlashWrite("OLD.EXE", "old image", "bE");
        FlashWrite("CONFIG.XML", "<CONFIG/>", "p");
        K27Host host;
        ASSERT_EQ(Reply8(1, 0), host.Request(SendRequest(1, "KX71536.EXE", 1650000000, 2, 200,
                                                         static_cast<uint32_t>(image.size()),
                                                         static_cast<uint32_t>(image.size()))));
        ASSERT_EQ(Reply8(5, 0), host.Request(BlockRequest(1, image.substr(0, 200))));
        host.Request(BlockRequest(2, image.substr(200)));
        ADD_FAILURE() << "the controller did not restart";
    });
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    std::string data;
    ASSERT_TRUE(FlashFile("KX71536.EXE", &data));
    EXPECT_EQ(image, data);
    EXPECT_EQ(TFS_BRUN | TFS_EXEC, MonHostTable()->tfsstat("KX71536.EXE")->flags & (TFS_BRUN | TFS_EXEC));
    EXPECT_FALSE(FlashFile("OLD.EXE", &data));
    ASSERT_TRUE(FlashFile("CONFIG.XML", &data));
    EXPECT_EQ("<CONFIG/>", data);
    // The card keeps its copy of the image until the next start's mirror
    // writes the new one in its place.
    RunInKernel([] {
        RemoveCard();
        ReinsertCard();
        EXPECT_EQ("image before", CardText("KX71536.EXE"));
        RemoveCard();
    });
}

TEST_F(K27Files, RetrievalOfSpecialNames)
{
    g_Enet.m_bAuthentication = 0;
    RunInKernel([] {
        InsertCard();
        K27Host host;
        g_Peripheral.m_RTD.Write(0, "HELLO", 5, true);
        std::string back;
        Bytes opening;
        EXPECT_EQ(0, host.RetrieveFile("RTD.BIN", 1, &back, &opening));
        EXPECT_EQ(20000u, back.size());  // multiplier 1: long blocks are the normal 246
        EXPECT_EQ("HELLO", back.substr(0, 5));
        FlashWrite("KEY.XML", "<KEY/>");
        EXPECT_EQ(6, host.RetrieveFile("KEY.XML", 0, &back));
        EXPECT_EQ(6, host.RetrieveFile("_FLASH\\KEY.XML", 0, &back));
        EXPECT_EQ(1, host.RetrieveFile("MISSING.BIN", 0, &back));
        EXPECT_EQ(6, host.RetrieveFile("..\\CONFIG.XML", 0, &back));
        EXPECT_EQ(6, host.RetrieveFile("A.BIN", 2, &back));
        EXPECT_EQ(0, host.RetrieveFile("STATUS.XML", 0, &back));
        EXPECT_NE(std::string::npos, back.find("<STATUS")) << back.substr(0, 200);
        EXPECT_EQ(0, host.RetrieveFile("DIAGNOSTICS.XML", 0, &back));
        EXPECT_EQ(0u, back.find("<DIAGNOSTICS>")) << back.substr(0, 200);
        EXPECT_TRUE(XmlWellFormed(back)) << back;
        Bytes number;
        Put32(&number, 1);
        EXPECT_EQ(Reply8(6, 4), host.Command(6, 0, number));
        EXPECT_EQ(Reply8(4, 6), host.Command(4, 0, NameField("A\\B\\C.BIN")));
        Bytes names = NameField("A.BIN"), to = NameField("C:B.BIN");
        names.insert(names.end(), to.begin(), to.end());
        EXPECT_EQ(Reply8(3, 6), host.Command(3, 0, names));
        EXPECT_EQ(Reply8(1, 6), host.Request(SendRequest(1, "_FLASH\\..", 0, 1, 10, 5, 5)));
    });
    g_Enet.m_bAuthentication = 1;
    RunInKernel([] {
        K27Host host;
        std::string back;
        EXPECT_EQ(0, host.RetrieveFile("KEY.XML", 0, &back));  // an open session with security on
        EXPECT_EQ("<KEY/>", back.substr(0, 6));
    });
    g_Enet.m_bAuthentication = 0;
}

// Without a card the event log is read from the flash file system up to its
// first erased byte and closed with "</LOG>".
TEST_F(K27Files, EventLogWithoutACardIsClosedForTheHost)
{
    RunInKernel([] {
        K27Host host;
        std::string back;
        EXPECT_EQ(1, host.RetrieveFile("LOG.XML", 0, &back));
        FlashWrite("LOG.XML", "<LOG><E/>" + std::string(20, '\xFF'));
        Bytes opening;
        EXPECT_EQ(0, host.RetrieveFile("LOG.XML", 1, &back, &opening));
        EXPECT_EQ((Bytes{15, 0, 0, 0}), Bytes(opening.begin() + 120, opening.begin() + 124));
        EXPECT_EQ("<LOG><E/></LOG>", back.substr(0, 15));
        EXPECT_EQ(0, host.RetrieveFile("DIRECTORY.XML", 0, &back));
        EXPECT_NE(std::string::npos, back.find("<ENT name=\"LOG.XML\"")) << back.substr(0, 200);
    });
}

TEST_F(K27Files, DeletingTheErrorLogEmptiesIt)
{
    RunInKernel([] {
        InsertCard();
        fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
        CardWrite("ORVANTIS\\ErrorLog.xml", "<LOG/>");
        CZ9PlayerErrorLog& log = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
        log.m_nRecords = 12;
        K27Host host;
        EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField("ORVANTIS\\ErrorLog.xml")));
        EXPECT_EQ(0, log.m_nRecords);
        // renaming a card file to its own name changes nothing
        CardWrite("SAME.BIN", "same");
        Bytes names = NameField("SAME.BIN"), to = NameField("SAME.BIN");
        names.insert(names.end(), to.begin(), to.end());
        EXPECT_EQ(Reply8(3, 0), host.Command(3, 0, names));
        std::string back;
        EXPECT_TRUE(CardFile("SAME.BIN", &back));
    });
}

// A delete that meets its file open on another thread for a moment (the
// display loading the picture) waits for it to be closed: answered 0 and
// gone.  A file held open longer than the wait is answered 1 and kept.
TEST_F(K27Files, ADeleteWaitsAMomentForAFileOpenElsewhere)
{
    static ULONG s_hold;
    for (ULONG hold : {30UL, 100000UL}) {
        SCOPED_TRACE(hold);
        FreshBoard();
        s_hold = hold;
        std::vector<unsigned char> reply;
        std::string back;
        bool kept = false;
        RunInKernel([&] {
            InsertCard();
            CardWrite("PIC.BMP", std::string(900, 'p'));
            SpawnThread(
                [] {
                    FX_FILE file;
                    memset(&file, 0, sizeof file);
                    if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>("PIC.BMP"),
                                     FX_OPEN_FOR_READ) != FX_SUCCESS)
                        return;
                    tx_thread_sleep(s_hold);
                    fx_file_close(&file);
                },
                5);
            K27Host host;
            reply = host.Command(4, 0, NameField("PIC.BMP"));
            kept = CardFile("PIC.BMP", &back);
        });
        EXPECT_EQ(Reply8(4, hold < 100 ? 0 : 1), reply);
        EXPECT_EQ(hold >= 100, kept);
    }
}

// Volatile files live in the flash file system's volatile area, with a card
// in the slot too: sent there, deleted there (an absent one answers 1), and
// gone for a retrieval afterwards.
TEST_F(K27Files, VolatileFilesAreDeletedFromTheFlashFileSystem)
{
    RunInKernel([] {
        InsertCard();
        K27Host host;
        for (const char* name : {"VOLATILE\\V.R7M", "volatile\\W.TXT"}) {
            SCOPED_TRACE(name);
            std::string back;
            ASSERT_EQ(0, host.SendFile(name, "volatile text", 246));
            ASSERT_NE(nullptr, MonHostTable()->tfsstat(name));
            EXPECT_NE(0u, MonHostTable()->tfsstat(name)->flags & TFS_VOLATILE);
            EXPECT_FALSE(CardFile(name, &back));
            EXPECT_EQ(Reply8(4, 0), host.Command(4, 0, NameField(name)));
            EXPECT_EQ(nullptr, MonHostTable()->tfsstat(name));
            EXPECT_EQ(1, host.RetrieveFile(name, 0, &back));
            EXPECT_EQ(Reply8(4, 1), host.Command(4, 0, NameField(name)));
        }
    });
}

// A few hundred new names sent and deleted again, on the card and in the
// flash file system, and one flash file sent again and again: what the
// controller holds comes back to within a bound. The flash file system's
// deleted and replaced files used to stay in memory until the next start
// (the "dead" bytes of flash, which only a start reclaims); only the latest
// few of them are kept now.
TEST_F(K27Files, NewNamesSentAndDeletedLeaveTheHeapWithinABound)
{
    const std::string data = Pattern(3000);
    struct Case {
        const char* prefix;
        bool sameName;  // sent again and again, never deleted
    } const cases[] = {{"NEW", false}, {"ORVANTIS\\NEW", false}, {"_FLASH\\NEW", false}, {"_FLASH\\SAME", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        int64_t grown = -1;
        RunInKernel([&] {
            InsertCard();
            K27Host host;
            auto name = [&](int i) { return c.prefix + std::to_string(c.sameName ? 0 : i) + ".TXT"; };
            auto sendAndDelete = [&](int first, int count) {
                for (int i = first; i < first + count; ++i)
                    ASSERT_EQ(0, host.SendFile(name(i), data, 246)) << i;
                for (int i = first; i < first + count && !c.sameName; ++i)
                    ASSERT_EQ(Reply8(4, 0), host.Command(4, 0, NameField(name(i)))) << i;
            };
            // What is made once, at the first send or delete, is made here.
            sendAndDelete(0, 20);
            const uint64_t before = board_heap_in_use();
            sendAndDelete(1000, 300);
            grown = int64_t(board_heap_in_use()) - int64_t(before);
        });
        EXPECT_LT(grown, 64 * 1024);
    }
}

}  // namespace
