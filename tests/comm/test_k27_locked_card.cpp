// A card whose repair a read error cut short (a folder it could not read):
// for the rest of the run no cluster is taken for new data on it.  A K27
// send to the card answers "no room" (2) and leaves the card as it was; a
// setting goes to flash marked as newer than the card, as for a card that
// cannot be written; the start's mount says once what such a card means.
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

}  // namespace
