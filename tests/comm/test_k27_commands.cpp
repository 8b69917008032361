// The K27 command layer: dispatch, authentication in virtual time, real-time
// data and the controller commands, each request handed to the layer as the
// link layer delivers it.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "K27AppTestSupport.h"
#include "SystemTestEnv.h"
#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "comm/CR7Enet.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "gsoapgenerated/SoapNamespaces.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "tx_api.h"

namespace {

const Bytes kZeros5 = {0, 0, 0, 0, 0};

Bytes Reply8(uint8_t code, uint8_t status) { return {0x80, code, status, 0, 0, 0, 0, 0}; }

void Security(bool on, const char* password)
{
    g_Enet.m_bAuthentication = on ? 1 : 0;
    snprintf(g_Enet.m_szPassword, sizeof g_Enet.m_szPassword, "%s", password);
}

// The 40-byte block, computed by Python from the password as the
// configuration holds it: one character a byte.
Bytes PythonBlock(const std::string& password)
{
    std::string hexPassword;
    char h[3];
    for (unsigned char c : password) {
        snprintf(h, sizeof h, "%02x", c);
        hexPassword += h;
    }
    std::string hex = Shell("python3 -c \"import sys;p=bytes.fromhex(sys.argv[1]).decode('latin-1')[:20];"
                            "b=b''.join(c.to_bytes(2,'little') for c in map(ord,p)).ljust(40,b'\\0');"
                            "print(b.hex())\" " + hexPassword);
    Bytes block;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        block.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return block;
}

Bytes Md5Of(const Bytes& data)
{
    std::string hex;
    char h[3];
    for (uint8_t b : data) {
        snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    std::string digest = Shell("echo " + hex + " | xxd -r -p | openssl dgst -md5 -r | cut -c1-32");
    std::string python = Shell("python3 -c \"import hashlib;print(hashlib.md5(bytes.fromhex('" + hex +
                               "')).hexdigest())\"");
    EXPECT_EQ(digest.substr(0, 32), python.substr(0, 32));
    Bytes out;
    for (size_t i = 0; i + 1 < python.size() && python[i] != '\n'; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(python.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes AuthArgs(uint16_t seconds, const Bytes& proof)
{
    Bytes args;
    Put16(&args, seconds);
    args.insert(args.end(), proof.begin(), proof.end());
    return args;
}

class K27Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        Security(false, "");
        g_Display.displayMode = 0;
        g_Display.calibrationState = 0;
        g_Display.currentName[0] = '\0';
        g_Display.faceCount = 4;
    }
    void TearDown() override { Security(false, ""); }
};

TEST_F(K27Commands, DispatchRepliesOncePerCommand)
{
    RunInKernel([] {
        K27Host host;
        EXPECT_EQ(Reply8(0, 9), host.Command(9, 0));                   // unlisted controller command
        EXPECT_EQ(Bytes(8, 0), host.Request({0x05, 1, 2, 3}));         // legacy command refused
        EXPECT_EQ(Bytes(8, 0), host.Request({0x77}));                   // unknown legacy code
        EXPECT_EQ(1u, host.Replies().size());
        EXPECT_EQ(Reply8(24, 0), host.Command(24, 0, AuthArgs(30, Bytes(40, 0))));  // security off
        EXPECT_EQ(Reply8(26, 0), host.Command(26, 0));
        EXPECT_EQ(1, host.Layer().m_bAuthenticated);
    });
}

TEST_F(K27Commands, AuthenticationModesAndRefusals)
{
    // 22 characters as the configuration holds them, one byte each ("&" and
    // "\xe9" read from "&amp;" and "&#xE9;" or UTF-8)
    const std::string password = "Pa&ss\xe9-twenty-one-chars!";
    Security(true, password.c_str());
    const Bytes block = PythonBlock(password);
    ASSERT_EQ(40u, block.size());
    const Bytes digest = Md5Of(block);
    RunInKernel([&] {
        K27Host host;
        CK27ApplicationLayer& layer = host.Layer();
        layer.m_bAuthenticated = 0;  // as the link layer's configuration leaves it with security on
        // closed: legacy commands are silent, controller commands refused
        EXPECT_TRUE(host.Request({0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).empty());
        EXPECT_EQ(Reply8(25, 15), host.Command(15, 0, kZeros5));
        Bytes wrong = block;
        wrong[0] ^= 1;
        EXPECT_EQ(Reply8(24, 12), host.Command(24, 0, AuthArgs(30, wrong)));
        EXPECT_EQ(Reply8(24, 14), host.Command(24, 0, AuthArgs(0, block)));
        EXPECT_EQ(0, layer.m_bAuthenticated);
        EXPECT_EQ(Reply8(24, 0), host.Command(24, 0, AuthArgs(30, block)));  // mode 0: the block itself
        EXPECT_EQ(1, layer.m_bAuthenticated);
        EXPECT_EQ(Reply8(24, 12), host.Command(24, 2, AuthArgs(30, block)));  // mode 2 closes
        EXPECT_EQ(0, layer.m_bAuthenticated);
        EXPECT_EQ(Reply8(24, 0), host.Command(24, 1, AuthArgs(30, digest)));  // mode 1: its digest
        EXPECT_EQ(1, layer.m_bAuthenticated);
        EXPECT_EQ(Reply8(26, 0), host.Command(26, 0));
        EXPECT_EQ(0, layer.m_bAuthenticated);
    });
}

// Security on with no usable password: neither the empty block nor its
// digest opens the controller.
TEST_F(K27Commands, AnEmptyPasswordOpensNothing)
{
    Security(true, "");
    const Bytes block(40, 0);  // what an empty password gives
    const Bytes digest = Md5Of(block);
    RunInKernel([&] {
        K27Host host;
        host.Layer().m_bAuthenticated = 0;
        EXPECT_EQ(Reply8(24, 12), host.Command(24, 0, AuthArgs(30, block)));
        EXPECT_EQ(Reply8(24, 12), host.Command(24, 1, AuthArgs(30, digest)));
        EXPECT_EQ(0, host.Layer().m_bAuthenticated);
        EXPECT_EQ(Reply8(25, 15), host.Command(15, 0, kZeros5));
    });
}

TEST_F(K27Commands, AuthenticationLapsesAfterTheLastControllerCommand)
{
    Security(true, "secret");
    const Bytes block = PythonBlock("secret");
    RunInKernel([&] {
        K27Host host;
        CK27ApplicationLayer& layer = host.Layer();
        layer.m_bAuthenticated = 0;
        ASSERT_EQ(Reply8(24, 0), host.Command(24, 0, AuthArgs(30, block)));
        tx_thread_sleep(2000);
        EXPECT_EQ(Reply8(0, 9), host.Command(9, 0));  // restarts the 3000 ticks
        tx_thread_sleep(2000);
        Bytes rtd = {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(8u, host.Request(rtd).size());  // legacy: answered, does not extend
        tx_thread_sleep(999);
        EXPECT_EQ(1, layer.m_bAuthenticated);
        tx_thread_sleep(1);
        EXPECT_EQ(0, layer.m_bAuthenticated);
        EXPECT_TRUE(host.Request(rtd).empty());
    });
}

TEST_F(K27Commands, RealTimeDataStaysInsideItsBuffer)
{
    RunInKernel([] {
        K27Host host;
        auto rtd = [&](uint16_t offset, uint16_t length, size_t carried) {
            Bytes r(24, 0);
            r[0] = 0x16;
            r[10] = static_cast<uint8_t>(offset);
            r[11] = static_cast<uint8_t>(offset >> 8);
            r[12] = static_cast<uint8_t>(length);
            r[13] = static_cast<uint8_t>(length >> 8);
            for (size_t i = 0; i < carried; ++i)
                r.push_back(static_cast<uint8_t>('a' + i % 26));
            return host.Request(r);
        };
        EXPECT_EQ((Bytes{0x16, 2, 0, 0, 0, 0, 0, 0}), rtd(19990, 20, 20));
        EXPECT_EQ((Bytes{0x16, 0, 0, 0, 0, 0, 0, 0}), rtd(19980, 20, 20));
        EXPECT_EQ(0, memcmp(g_Peripheral.m_RTD.Read(19980), "abcdefghijklmnopqrst", 20));
        EXPECT_EQ((Bytes{0x16, 2, 0, 0, 0, 0, 0, 0}), rtd(100, 20, 5));  // fewer bytes than declared
    });
}

TEST_F(K27Commands, ControllerCommandStatuses)
{
    RunInKernel([] {
        K27Host host;
        // set time: refused from GPS, else the clock follows
        g_Peripheral.m_Clock.m_nConfiguredSource = 4;
        EXPECT_EQ(Reply8(15, 11), host.Command(15, 0, {0x00, 0x10, 0x5E, 0x65}));
        g_Peripheral.m_Clock.m_nConfiguredSource = 1;
        EXPECT_EQ(Reply8(15, 6), host.Command(15, 1, {0x00, 0x10, 0x5E, 0x65}));
        EXPECT_EQ(Reply8(15, 0), host.Command(15, 0, {0x00, 0x10, 0x5E, 0x65}));
        EXPECT_NEAR(0x655E1000, static_cast<double>(g_Peripheral.m_Clock.GetGMTime(false)), 2);
        // dimming
        EXPECT_EQ(Reply8(14, 3), host.Command(14, 0, {0}));
        EXPECT_EQ(Reply8(14, 0), host.Command(14, 1, {0}));
        EXPECT_EQ(Reply8(14, 0), host.Command(14, 0, {50}));
        // calibration
        EXPECT_EQ(Reply8(28, 3), host.Command(28, 3, {0, 1, 2, 3}));
        EXPECT_EQ(Reply8(28, 0), host.Command(28, 1, {0, 10, 0, 0}));
        EXPECT_EQ(2, g_Display.calibrationState);
        EXPECT_EQ(Reply8(28, 15), host.Command(28, 1, {0, 10, 0, 0}));
        EXPECT_EQ(Reply8(29, 3), host.Command(29, 0x0C, {0}));
        EXPECT_EQ(Reply8(32, 3), host.Command(32, 0, {4}));
        EXPECT_EQ(Reply8(32, 0), host.Command(32, 0, {3}));
        // device boot-load
        Bytes boot = {0x00, 0x00};
        Bytes name = NameField("NODE.HEX", 20);
        boot.insert(boot.end(), name.begin(), name.end());
        EXPECT_EQ(Reply8(30, 6), host.Command(30, 0, boot));
        boot[0] = boot[1] = 0xFF;
        EXPECT_EQ(Reply8(30, 1), host.Command(30, 0, boot));  // no such image
        g_Display.displayMode = 16;
        EXPECT_EQ(Reply8(30, 17), host.Command(30, 0, boot));
        // the display's mode 3 makes the commands busy
        g_Display.displayMode = 3;
        EXPECT_EQ(Reply8(14, 5), host.Command(14, 1, {0}));
        EXPECT_EQ(Reply8(15, 5), host.Command(15, 0, {0, 0, 0, 0}));
        EXPECT_EQ(Reply8(16, 5), host.Command(16, 0, {0}));
        EXPECT_EQ(Reply8(12, 5), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        EXPECT_EQ(Reply8(4, 5), host.Command(4, 0, NameField("A.R7M")));
        g_Display.displayMode = 0;
        // schedules: only the schedule document runs, names are checked
        EXPECT_EQ(Reply8(12, 1), host.Command(12, 0, NameField("OLD.R7S")));
        EXPECT_EQ(Reply8(12, 6), host.Command(12, 0, NameField("..\\QUORVANE_SCHEDULE.XML")));
        // The schedule document runs once the card holds one the engine takes.
        tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
        EXPECT_EQ(Reply8(12, 1), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        InsertCard();
        // A document the engine refuses fails the command and changes
        // nothing: no running schedule, no "SYSTEM.XML" naming it.
        CardWrite("QUORVANE_SCHEDULE.XML", "<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\"><ns2:TimeSpan>");
        EXPECT_EQ(Reply8(12, 1), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        EXPECT_STREQ("", g_ScheduleManager.GetRunningSchedule());
        std::string system;
        EXPECT_FALSE(CardFile("SYSTEM.XML", &system) && system.find("<SCH name=\"QUORVANE") != std::string::npos)
            << system;
        CardWrite("QUORVANE_SCHEDULE.XML", "<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\"><ns2:TimeSpan>"
                                           "<ns2:PlayFile fid=\"1\" ufn=\"A.R7M\" dur=\"PT10S\"/>"
                                           "</ns2:TimeSpan></ns2:Schedule>");
        EXPECT_EQ(Reply8(12, 0), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        EXPECT_TRUE(CardFile("SYSTEM.XML", &system));
        EXPECT_NE(std::string::npos, system.find("<SCH name=\"QUORVANE_SCHEDULE.XML\"")) << system;
    });
}

// A setting whose SYSTEM.XML cannot be stored (the flash refuses it) is not
// answered done: refused as busy, the setting in force before stays, and
// so does the stored file; the log tells of no change.
TEST_F(K27Commands, ASettingThatCannotBeStoredIsRefusedAndUndone)
{
    struct Case {
        const char* what;
        uint8_t code;
        Bytes args;  // byte 2, then the arguments
    };
    const Case kCases[] = {
        {"dimming automatic", 14, {1, 0}},
        {"dimming manual 80%", 14, {0, 80}},
        {"display mode 2, pattern 5", 16, {2, 5}},
        {"display mode 1", 16, {1, 0}},
        {"display mode 7", 16, {7, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        FreshBoard();
        RunInKernel([&] {
            K27Host host;
            g_Peripheral.m_Light.SetMode(false, 50, true);
            g_Display.SetMode(0, 0, 1);
            ASSERT_EQ(Reply8(14, 0), host.Command(14, 0, {20}));  // stored: manual 20%
            const std::string stored = FlashText("SYSTEM.XML");
            ASSERT_NE(std::string::npos, stored.find("<DIM mod=\"0\"")) << stored;
            const uint8_t automatic = g_Peripheral.m_Light.GetMode();
            const uint8_t brightness = g_Peripheral.m_Light.GetSignBrightness();
            const auto sourceLines = [] {
                const std::string log = FlashText("LOG.XML");
                int n = 0;
                for (size_t at = log.find("SRCE:"); at != std::string::npos; at = log.find("SRCE:", at + 1))
                    ++n;
                return n;
            };
            const int logged = sourceLines();
            FailFlashAdd("SYSTEM.XML", true);
            EXPECT_EQ(Reply8(c.code, 5), host.Command(c.code, c.args[0], Bytes(c.args.begin() + 1, c.args.end())));
            FailFlashAdd("SYSTEM.XML", false);
            EXPECT_EQ(logged, sourceLines());
            EXPECT_EQ(automatic, g_Peripheral.m_Light.GetMode());
            EXPECT_EQ(brightness, g_Peripheral.m_Light.GetSignBrightness());
            EXPECT_EQ(0, g_Display.displayMode);
            EXPECT_EQ(stored, FlashText("SYSTEM.XML"));
        });
    }
}

// A schedule document that runs while SYSTEM.XML cannot name it for the
// next start (the flash refuses the file) is not answered done: the run
// cannot be undone (the document that ran before is gone), so the client
// hears of the write that failed.
TEST_F(K27Commands, ARunScheduleThatCannotBeStoredIsNotAnsweredDone)
{
    RunInKernel([] {
        K27Host host;
        // the engine's lock is made afresh in this run of the kernel
        g_QuorvaneScheduleManager.m_bMutexCreated = 0;
        InsertCard();
        CardWrite("QUORVANE_SCHEDULE.XML", "<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\"><ns2:TimeSpan>"
                                           "<ns2:PlayFile fid=\"1\" ufn=\"A.R7M\" dur=\"PT10S\"/>"
                                           "</ns2:TimeSpan></ns2:Schedule>");
        FailFlashAdd("SYSTEM.XML", true);
        EXPECT_EQ(Reply8(12, 2), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        FailFlashAdd("SYSTEM.XML", false);
        EXPECT_EQ(std::string::npos, FlashText("SYSTEM.XML").find("QUORVANE_SCHEDULE.XML"));
        // stored once the flash takes the file again
        EXPECT_EQ(Reply8(12, 0), host.Command(12, 0, NameField("QUORVANE_SCHEDULE.XML")));
        EXPECT_NE(std::string::npos, FlashText("SYSTEM.XML").find("<SCH name=\"QUORVANE_SCHEDULE.XML\""));
    });
}

// Manual calibration paints or shifts the calibration window of the
// calibration image, each byte held within -127..127, and nothing outside.
TEST_F(K27Commands, ManualCalibrationChangesOnlyTheWindow)
{
    RunInKernel([] {
        CImage& image = g_Display.calibrationImage;
        uint8_t* saved = image.pixels;
        const uint16_t savedWidth = image.width, savedHeight = image.height;
        const uint8_t savedBytes = image.bytesPerPixel;
        uint8_t pixels[4 * 3 * 3];
        memset(pixels, 0, sizeof pixels);
        image.pixels = pixels;
        image.width = 4;
        image.height = 3;
        image.bytesPerPixel = 3;
        K27Host host;
        // window of 2 x 1 at (3, 1), one pixel of it outside the image
        ASSERT_EQ(Reply8(27, 0), host.Command(27, 0, {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0}));
        const size_t at = (1 * 4 + 3) * 3;
        pixels[at + 2] = 120;
        pixels[at + 0] = static_cast<uint8_t>(-128);
        EXPECT_EQ(Reply8(28, 0), host.Command(28, 0x41, {0, 10, 0, static_cast<uint8_t>(-5)}));
        EXPECT_EQ(127, static_cast<int8_t>(pixels[at + 2]));
        EXPECT_EQ(-127, static_cast<int8_t>(pixels[at + 0]));
        EXPECT_EQ(0, pixels[at + 1]);
        g_Display.calibrationState = 0;
        EXPECT_EQ(Reply8(28, 0), host.Command(28, 2, {0, 1, 2, 3}));  // fill
        EXPECT_EQ((Bytes{3, 2, 1}), Bytes(pixels + at, pixels + at + 3));
        for (size_t i = 0; i < sizeof pixels; ++i)
            if (i < at || i >= at + 3) {
                EXPECT_EQ(0, pixels[i]) << i;
            }
        image.pixels = saved;
        image.width = savedWidth;
        image.height = savedHeight;
        image.bytesPerPixel = savedBytes;
    });
}

TEST_F(K27Commands, RunningMessageNameAndDisplayMode)
{
    RunInKernel([] {
        K27Host host;
        snprintf(g_Display.currentName, sizeof g_Display.currentName, "%s", "NEWS.R7M");
        g_Display.currentId = 0x01020304;
        g_Display.shownFrame = 0x10007;
        Bytes reply = host.Command(23, 0);
        ASSERT_EQ(128u, reply.size());
        EXPECT_EQ("NEWS.R7M", std::string(reinterpret_cast<char*>(&reply[3])));
        EXPECT_EQ((Bytes{0x04, 0x03, 0x02, 0x01, 0x07, 0x00}), Bytes(reply.begin() + 113, reply.begin() + 119));
        EXPECT_EQ(Reply8(16, 0), host.Command(16, 2, {5}));
        EXPECT_EQ(2, g_Display.displayMode);
        reply = host.Command(23, 0);
        EXPECT_EQ("TEST_PATTERN", std::string(reinterpret_cast<char*>(&reply[3])));
        EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(reply.begin() + 113, reply.begin() + 117));
        // cursor: the calibration window, the pattern redrawn in mode 11
        g_Display.displayMode = 11;
        EXPECT_EQ(Reply8(27, 0), host.Command(27, 0, {2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 5, 0}));
        EXPECT_EQ(2, g_Display.m_Calibrate.m_nCursorColumn);
        EXPECT_EQ(3, g_Display.m_Calibrate.m_nCursorRow);
        EXPECT_EQ(4, g_Display.m_Calibrate.m_nBlockWidth);
        EXPECT_EQ(5, g_Display.m_Calibrate.m_nBlockHeight);
        EXPECT_EQ(0xFFFF, g_Display.patternCounter);
    });
}

TEST_F(K27Commands, ResetDisplayClearsContentKeepsFontsAndRestarts)
{
    RunInKernel([] {
        InsertCard();
        CardWrite("SYSTEM.XML", "<SYSTEM/>");
        CardWrite("A.R7M", "x");
        for (const char* name : {"PLAYLIST.XML", "A.R7M", "B.R7S", "C.OGR", "D.OMS", "E.OSC", "F.FNT", "TIMER.XML",
                                 "KEEP.BIN"})
            FlashWrite(name, "data");
        K27Host host;
        host.Command(11, 1, {1});
        ADD_FAILURE() << "the controller did not restart";
    });
    RemoveCard();
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    std::string data;
    for (const char* gone : {"PLAYLIST.XML", "A.R7M", "B.R7S", "C.OGR", "D.OMS", "E.OSC", "TIMER.XML"})
        EXPECT_FALSE(FlashFile(gone, &data)) << gone;
    EXPECT_TRUE(FlashFile("F.FNT", &data));
    EXPECT_TRUE(FlashFile("KEEP.BIN", &data));
    ASSERT_TRUE(FlashFile("SYSTEM.XML", &data));
    EXPECT_EQ("<SYSTEM/>", data);
}

// The clearing reset on a card behind the card driver, which formats it in
// its own layout.  A card of 2 GB in FAT32 is refused that format: the
// reset answers failed, the card's files as they were (read back with
// mtools), and still restarts with the flash content cleared.  A small
// FAT16 card is formatted: answered done, its files gone.
TEST_F(K27Commands, AClearingResetAnswersFailedWhenTheCardRefusesItsFormat)
{
    struct Case {
        const char* what;
        unsigned long kib;
        const char* mkfs;
        uint8_t status;
        bool kept;
    };
    const Case cases[] = {
        {"2 GB FAT32, format refused", 2100000, "-F 32 -s 8", 1, true},
        {"64 MB FAT16, formatted", 65536, "-F 16", 0, false},
    };
    const unsigned long start = 2048;
    // The restart ends each run with the card open and the command layer
    // inside its command: both are kept, as the other tests keep the media
    // a run leaves open.  The card service is then made new, without a card
    // of its own: the RAM cards of the other tests are not formatted
    // through it.
    static std::vector<std::pair<SD_CARD, FX_MEDIA>>& s_openCards = *new std::vector<std::pair<SD_CARD, FX_MEDIA>>;
    static std::vector<K27Host*>& s_hosts = *new std::vector<K27Host*>;
    const auto freshCardService = [] {
        if (g_FileSystem_SD.m_Media.fx_media_id != 0)
            s_openCards.emplace_back(g_FileSystem_SD.m_Card, g_FileSystem_SD.m_Media);
        g_FileSystem_SD.~CFileSystem_SD();
        new (&g_FileSystem_SD) CFileSystem_SD();
        g_SystemManager.m_bCardReady = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = "/tmp/r7reset-" + std::to_string(getpid()) + ".img";
        const auto mtool = [&](const std::string& tool, const std::string& args) {
            return Shell("MTOOLS_SKIP_CHECK=1 m" + tool + " -i '" + image + "@@" + std::to_string(start * 512) +
                         "' " + args + " 2>&1");
        };
        Shell("rm -f " + image + " && truncate -s " + std::to_string(start * 512 + c.kib * 1024ULL) + " " + image +
              " && mkfs.fat --offset " + std::to_string(start) + " " + c.mkfs + " " + image + " " +
              std::to_string(c.kib) + " >/dev/null && echo 'start=" + std::to_string(start) +
              ", type=6' | sfdisk -q --no-reread " + image + " && printf keep > " + image + ".keep");
        mtool("copy", image + ".keep ::/KEEP.R7M");
        Shell("rm -f " + image + ".keep");
        ASSERT_EQ("keep", mtool("type", "::/KEEP.R7M"));
        K27Host* host = nullptr;
        RunInKernel([&] {
            board_sd_detach();
            ASSERT_EQ(0, board_sd_attach(image.c_str()));
            board_set_interrupt_handlers(external, nullptr);
            freshCardService();
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            g_SystemManager.m_bCardReady = 1;
            FlashWrite("A.R7M", "data");
            host = new K27Host();
            s_hosts.push_back(host);
            host->Command(11, 0, {1});
            ADD_FAILURE() << "the controller did not restart";
        });
        board_set_interrupt_handlers(nullptr, nullptr);
        board_sd_detach();
        board_sd_attach(nullptr);
        freshCardService();
        EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
        ASSERT_NE(nullptr, host);
        ASSERT_FALSE(host->Replies().empty());
        EXPECT_EQ(Reply8(11, c.status), host->Replies().back());
        std::string data;
        EXPECT_FALSE(FlashFile("A.R7M", &data));
        if (c.kept)
            EXPECT_EQ("keep", mtool("type", "::/KEEP.R7M"));
        else
            EXPECT_EQ(std::string::npos, mtool("dir", "-b ::/").find("KEEP.R7M")) << mtool("dir", "::/");
        Shell("rm -f " + image);
    }
}

}  // namespace
