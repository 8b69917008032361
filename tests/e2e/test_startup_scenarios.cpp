// The controller's start-up as a whole: r7sim boots the firmware on board
// folders prepared for each case (fresh, used, with an address switch, with
// an old monitor), each boot in its own process, in virtual time; the
// results are judged from outside.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "E2eSupport.h"
#include "FactoryConfigGolden.h"

namespace {

const char kImage[] = "KT4806215.EXE";

// "8-4-4-4-12" hexadecimal digits.
bool guid_form(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// The Ethernet address's twelve digits, as the GUID starts with them.
std::string ether_digits(const std::string& ether)
{
    std::string digits;
    for (char c : ether)
        if (c != ':')
            digits += c;
    return digits.substr(0, 8) + "-" + digits.substr(8);
}

bool xml_ok(const std::string& text)
{
    char path[] = "/tmp/r7e2e-xml-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    e2e_write(path, text);
    E2eResult r = e2e_run(std::string("xmllint --noout ") + path);
    remove(path);
    return r.status == 0;
}

std::string zlib_inflate_with_python(const std::string& path)
{
    E2eResult r = e2e_run("python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open('" + path +
                          "','rb').read()))\"");
    return r.status == 0 ? r.output : "";
}

}  // namespace

TEST(StartupScenario, FreshFolderBootsMirrorsAndKeepsItsIdentity)
{
    E2eBoard board;
    E2eResult r = board.Run(200, "--console-at 150:r8 --console-at '151:r8 -d system threads_stat' "
                                 "--console-at '152:r8 -d sd ls' --console-at '153:tfs cat STATUS.XML' "
                                 "--console-at '154:tfs cat DIAGNOSTICS.XML' --console-at '155:tfs cat DIRECTORY.XML'");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(1u, e2e_count(r.output, "Executing KT4806215")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Executing KT4806215....")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("Watchdog")) << r.output;

    // The identity: the Ethernet address's digits, then time and chance.
    const std::string guid = board.Flash("GUID.DAT");
    ASSERT_TRUE(guid_form(guid)) << guid;
    EXPECT_EQ(ether_digits(board.Setting("ETHERADD")), guid.substr(0, 13));

    // The card: clean, the mirrored files equal to flash, with its times.
    std::string fsck;
    EXPECT_EQ(0, board.Fsck(&fsck)) << fsck;
    struct Mirrored {
        const char* name;
        const char* shortName;
    } mirrored[] = {{"CONFIG.XML", "CONFIG.XML"}, {kImage, "KT4806~1EXE"}, {"GUID.DAT", "GUID.DAT"}};
    for (const Mirrored& m : mirrored) {
        EXPECT_EQ(board.Flash(m.name), board.Card(m.name)) << m.name;
        EXPECT_NEAR(double(board.FlashTime(m.name)), double(board.CardTime(m.shortName)), 2.0) << m.name;
    }
    const std::string log = board.Card("LOG.XML");
    EXPECT_NE(std::string::npos, log.find("code=\"1\" ds=\"RESET\"")) << log;

    // The system files the start wrote (volatile flash files), read at the
    // console.
    for (const char* root : {"STATUS", "DIAGNOSTICS", "DIR"}) {
        std::string text = e2e_between(r.output, std::string("<") + root, std::string("</") + root + ">");
        EXPECT_TRUE(!text.empty() && xml_ok(text)) << root << ": " << r.output;
    }

    // The video input's EDID memory, kept in the board folder, got its image.
    E2eResult edid = e2e_run("edid-decode '" + board.Folder() + "/edid.bin'");
    EXPECT_EQ(0, edid.status) << edid.output;
    EXPECT_NE(std::string::npos, edid.output.find("Manufacturer: QOR")) << edid.output;
    EXPECT_NE(std::string::npos, edid.output.find("Checksum: 0xc3")) << edid.output;
    EXPECT_EQ(std::string::npos, edid.output.find("should be")) << edid.output;

    // The console's engineering menu.
    EXPECT_NE(std::string::npos, r.output.find("Quorvane R8\r\n"));
    const std::string threads = e2e_between(r.output, "name = System Management Task", "preempt");
    EXPECT_NE(std::string::npos, threads.find("priority = 2")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("GUID.DAT\r\n")) << r.output;  // r8 -d sd ls

    // A second start keeps the identity.
    r = board.Run(130);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(guid, board.Flash("GUID.DAT"));
    EXPECT_EQ(guid, board.Card("GUID.DAT"));
}

TEST(StartupScenario, SwitchesResetTheControllerRenewItsIdentityAndShowATestPattern)
{
    E2eBoard board;
    {
        const E2eResult first = board.Run(130);
        ASSERT_EQ(0, first.status) << first.output;
    }
    const std::string guid = board.Flash("GUID.DAT");
    ASSERT_TRUE(guid_form(guid));

    // 249: the identity files leave flash and card; a new GUID follows.
    board.PutFlash("KEY.XML", "<KEY/>", 1700000000);
    board.PutCard("KEY.XML", "<KEY/>");
    board.Describe("address_switch", "249");
    E2eResult r = board.Run(20);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Address 0xF9 - Delete GUID.DAT and KEY.XML files")) << r.output;
    EXPECT_FALSE(board.HasFlash("KEY.XML"));
    EXPECT_EQ("<none>", board.Card("KEY.XML"));
    // The wait for display and network ends at the fifth heartbeat only
    // with switch 0: here no GUID is made within 20 s.
    EXPECT_FALSE(board.HasFlash("GUID.DAT"));
    EXPECT_EQ("<none>", board.Card("GUID.DAT"));
    r = board.Run(130);
    ASSERT_TRUE(guid_form(board.Flash("GUID.DAT")));
    EXPECT_NE(guid, board.Flash("GUID.DAT"));

    // 0: display mode 6 (a test pattern) makes the display run once the
    // start-up's calibration run and boot screen, shown in mode 0, have
    // given the mode back; with the static address the wait then ends at
    // the next heartbeat.
    board.RemoveFlash("GUID.DAT");
    board.RemoveCard("GUID.DAT");
    board.Describe("address_switch", "0");
    r = board.Run(45);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(1u, e2e_count(r.output, "Executing KT4806215"));
    EXPECT_TRUE(guid_form(board.Flash("GUID.DAT"))) << r.output;
    EXPECT_EQ(board.Flash("GUID.DAT"), board.Card("GUID.DAT"));

    // 254 on this used folder: flash keeps the firmware image and what this
    // start wrote, the factory configuration; the card is formatted anew.
    board.PutCard("OLD.TXT", "old");
    const std::string image = board.Flash(kImage);
    board.Describe("address_switch", "254");
    r = board.Run(20);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Address 0xFE - reset controller to factory state")) << r.output;
    for (const auto& file : board.FlashNames()) {
        const std::string& name = file.first;
        // The display logic's image is stored again as the display starts.
        EXPECT_TRUE(name == kImage || name == "CONFIG.XML" || name == "LOG.XML" || name == "SYSTEM.XML" ||
                    name == "monrc" || name == "KW9026817.RBF")
            << name;
    }
    EXPECT_EQ(image, board.Flash(kImage));
    EXPECT_EQ(FactoryGolden(), board.Flash("CONFIG.XML"));
    EXPECT_EQ(FactoryGolden(), board.Card("CONFIG.XML"));
    EXPECT_EQ("<none>", board.Card("OLD.TXT"));
    EXPECT_EQ("<none>", board.Card("GUID.DAT"));
    std::string fsck;
    EXPECT_EQ(0, board.Fsck(&fsck)) << fsck;
}

TEST(StartupScenario, OldMonitorGetsTheNewBootLoaderAndRestarts)
{
    struct Case {
        const char* version;
        bool old;
    } cases[] = {
        {"Nov 10 2013 @ 08:00:00, R7 boot monitor 4.11", true},
        {"Nov 11 2013 @ 08:00:00, R7 boot monitor 4.12", false},
    };
    const std::string loader = zlib_inflate_with_python(R7_BOOTLOADER_ZLIB);
    ASSERT_GT(loader.size(), 72u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        E2eBoard board;
        {
            const E2eResult first = board.Run(0.1);
            ASSERT_EQ(0, first.status) << first.output;
        }
        board.Describe("monitor_version", c.version);
        E2eResult r = board.Run(10);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(c.old ? 1u : 0u, e2e_count(r.output, "Running Old bootloader!!")) << r.output;
        EXPECT_EQ(1u, e2e_count(r.output, "Running new bootloader")) << r.output;
        EXPECT_EQ(1u, e2e_count(r.output, "Executing KT4806215")) << r.output;
        if (c.old) {
            EXPECT_NE(std::string::npos, r.output.find("KT4806215.EXE is in protected memory. Moving..."));
            EXPECT_NE(std::string::npos, r.output.find("Rebooting to finish update..."));
            EXPECT_NE(std::string::npos, r.output.find("monitor restart: the firmware boots again"));
            EXPECT_EQ(loader, board.Flash("KX60418.BIN"));
            EXPECT_NE(std::string::npos, r.output.find("Moving KT4806215.EXE to protected drive..."));
        } else {
            EXPECT_FALSE(board.HasFlash("KX60418.BIN"));
        }
        // Protected from then on: the image "bEp", the configuration "p".
        EXPECT_EQ(0x400012ul, strtoul(board.FlashHead(kImage)["flags"].c_str(), nullptr, 0));
        EXPECT_EQ(0x400000ul, strtoul(board.FlashHead("CONFIG.XML")["flags"].c_str(), nullptr, 0));
    }
}

// A differing card key replaces the flash key, logged; one that is empty or
// that the key reader cannot take whole does not: the card copy is written
// afresh from flash.
TEST(StartupScenario, ACardKeyReplacesTheFlashKeyOnlyWhenItReadsWhole)
{
    const std::string flashKey =
        "<RSAKeyValue>\r\n<Modulus>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8w</Modulus>\r\n"
        "<Exponent>AQAB</Exponent>\r\n<P>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY</P>\r\n"
        "<Q>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY</Q>\r\n"
        "<D>MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2Bh</D>\r\n</RSAKeyValue>\r\n";
    std::string cardKey = flashKey;
    cardKey.replace(cardKey.find("AQAB"), 4, "AQAD");
    struct Case {
        const char* what;
        std::string card;
        bool taken;
    } cases[] = {
        {"another whole key", cardKey, true},
        {"an empty file", "", false},
        {"a key without its private exponent", cardKey.substr(0, cardKey.find("<D>")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eBoard board;
        {
            const E2eResult first = board.Run(1);
            ASSERT_EQ(0, first.status) << first.output;
        }
        board.PutFlash("KEY.XML", flashKey, 1600000000);
        board.PutCard("KEY.XML", c.card);
        E2eResult r = board.Run(5);
        ASSERT_EQ(0, r.status) << r.output;
        const std::string kept = c.taken ? c.card : flashKey;
        EXPECT_EQ(kept, board.Flash("KEY.XML"));
        EXPECT_EQ(kept, board.Card("KEY.XML"));
        const std::string log = board.Card("LOG.XML");
        EXPECT_EQ(c.taken, log.find("code=\"10\" ds=\"New RSA KEY found\"") != std::string::npos) << log;
    }
}

TEST(StartupScenario, ThreeMinutesEndByTheirTimeNotByTheWatchdog)
{
    E2eBoard board;
    E2eResult r = board.Run(180);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(1u, e2e_count(r.output, "Executing KT4806215")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("Watchdog")) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("boots again")) << r.output;
    // The wait for a running display ends when the boot screen is over
    // (sixteen pages of 1.5 s after the calibration run), then the GUID is
    // made.
    EXPECT_TRUE(guid_form(board.Flash("GUID.DAT")));
    const double waited = double(board.FlashTime("GUID.DAT")) - double(board.FlashTime("SYSTEM.XML"));
    EXPECT_GE(waited, 15.0);
    EXPECT_LE(waited, 60.0);
}

namespace {

// The TIME element of the STATUS.XML a run printed ("tfs cat STATUS.XML"):
// its GMT seconds and zone.
bool status_time(const std::string& output, long long& gmt, int& zone)
{
    const std::string time = e2e_between(output, "<TIME ", "/>");
    return sscanf(time.c_str(), "<TIME sec=\"%lld\" zn=\"%d\"", &gmt, &zone) == 2;
}

}  // namespace

// The board clock holds local standard time: a new board's clock starts at
// the host's time in the standard time of the board's zone, so that the GMT
// the controller reports is the host's.  The start-up writes STATUS.XML
// within its first minute of simulated time.
TEST(StartupScenario, ANewBoardClockStartsAtTheHostsTimeInItsZone)
{
    E2eBoard board;
    const struct {
        const char* zone;  // board key and CONFIG.XML; null: the factory's
    } cases[] = {{nullptr}, {"60"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone ? c.zone : "factory zone");
        if (c.zone) {
            // Another zone on the same folder: its board clock seeded again.
            ASSERT_EQ(0, remove((board.Folder() + "/rtc.txt").c_str()));
            board.Describe("clock_zone", c.zone);
            std::string config = board.Flash("CONFIG.XML");
            const size_t at = config.find("zn=\"-360\"");
            ASSERT_NE(std::string::npos, at) << config;
            config.replace(at, 9, std::string("zn=\"") + c.zone + "\"");
            board.PutFlash("CONFIG.XML", config, board.FlashTime("CONFIG.XML"));
            board.PutCard("CONFIG.XML", config);
        }
        const long long before = time(nullptr);
        E2eResult r = board.Run(160, "--console-at '155:tfs cat STATUS.XML'");
        const long long after = time(nullptr);
        ASSERT_EQ(0, r.status) << r.output;
        long long gmt = 0;
        int zone = 0;
        ASSERT_TRUE(status_time(r.output, gmt, zone)) << r.output;
        EXPECT_EQ(c.zone ? atoi(c.zone) : -360, zone);
        EXPECT_GE(gmt, before - 5);
        EXPECT_LE(gmt, after + 60);
    }
}

// A SYSTEM.XML whose display mode restarts the controller (an older
// firmware stored them: 5 over K27, 3 while the flash was checked, 10) is
// taken as mode 0: the controller starts once and plays, and the file it
// writes keeps mode 0.  Any other stored mode comes back.
TEST(StartupScenario, AStoredRestartModeStartsOnceInModeZero)
{
    struct Case {
        int stored;
        int kept;
    } cases[] = {{5, 0}, {10, 0}, {3, 0}, {261, 0}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stored mode " + std::to_string(c.stored));
        E2eBoard board;
        {
            const E2eResult first = board.Run(0.1);
            ASSERT_EQ(0, first.status) << first.output;
        }
        const std::string system = "<SYS>\r\n<ORVN eid=\"1\" scf=\"0\" pcf=\"0\" sat=\"0\" pat=\"0\"/>\n"
                                   "<DIM mod=\"1\" val=\"50\"/>\r\n<DSP mod=\"" +
                                   std::to_string(c.stored) +
                                   "\" tp=\"0\" src=\"1\"/>\r\n<SCH name=\"\" tstamp=\"0\"/>\r\n"
                                   "<ADDR dhcp=\"\" ip=\"0.0.0.0\" pri=\"0.0.0.0\" rtime=\"0\"/>\r\n</SYS>";
        board.PutFlash("SYSTEM.XML", system, 1700000000);
        board.PutCard("SYSTEM.XML", system);
        // Without the content-service client, which sets mode 0 at start.
        std::string config = board.Flash("CONFIG.XML");
        const std::string on = ".ashx\" client=\"ON\"";
        ASSERT_NE(std::string::npos, config.find(on)) << config;
        for (size_t at = config.find(on); at != std::string::npos; at = config.find(on, at))
            config.replace(at, on.size(), ".ashx\" client=\"OFF\"");
        board.PutFlash("CONFIG.XML", config, 1700000000);
        board.RemoveCard("CONFIG.XML");
        const E2eResult r = board.Run(15);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(0u, e2e_count(r.output, "the firmware boots again")) << r.output;
        EXPECT_EQ(1u, e2e_count(r.output, "Executing KT4806215")) << r.output;
        const std::string kept = "<DSP mod=\"" + std::to_string(c.kept) + "\"";
        EXPECT_NE(std::string::npos, board.Flash("SYSTEM.XML").find(kept)) << board.Flash("SYSTEM.XML");
        EXPECT_NE(std::string::npos, board.Card("SYSTEM.XML").find(kept)) << board.Card("SYSTEM.XML");
    }
}
