// A card whose repair a read error cut short (a folder it could not read):
// for the rest of the run no cluster is taken for new data on it.  A K27
// send to the card answers "no room" (2) and leaves the card as it was; a
// setting goes to flash marked as newer than the card, as for a card that
// cannot be written; the start's mount says once what such a card means.
// And the room a send to the card counts on, on a sound card and on one
// that needs a check.
#include <gtest/gtest.h>

#include <string>

#include "K27AppTestSupport.h"
#include "MonConsoleCapture.h"
#include "SystemTestEnv.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "system/SystemFileStore.h"

namespace {

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }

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

}  // namespace
