// The video input: the IIC driver, the receiver and clock tables and the EDID
// memory, against the board's IIC0 controller and chip models.
#include <fstream>
#include <sstream>

#include "LedTestEnv.h"
#include "common/DisplayDriver/dvi.h"
#include "common/DisplayDriver/i2c.h"
#include "display/CDisplay.h"
#include "iic.h"
#include "mon_host.h"
#include "system/logic.h"
#include "tx_host.h"

namespace {

// Bit 0x04 of both registers is the error flag that the tests below look at after a transfer to an
// address where no chip answers.
const uint32_t kStatus = 0xEF600508u;
const uint32_t kExtendedStatus = 0xEF600509u;

// Gives each test a detached bus, a blank writable EDID memory and an empty console buffer. The
// chips' log and registers belong to the board model, so tests that compare whole write sequences
// also clear the log themselves.
class VideoInputTest : public LedTest {
protected:
    void SetUp() override
    {
        LedTest::SetUp();
        board_iic_detach();
        board_config_set("edid_writable", "1");
        std::vector<uint8_t> blank(BOARD_EDID_SIZE, 0xFF);
        board_iic_set_edid(blank.data(), blank.size());
        // This driver flag is global and stays set after the first EDID write in the process.
        // Unless it is cleared, the read-back of the first write would depend on which test ran
        // earlier.
        g_bEDIDWritten = false;
        console_.clear();
        MonHostSetConsole(0, [this](const char* text, size_t n) { console_.append(text, n); }, nullptr);
    }
    void TearDown() override
    {
        // The callback set in SetUp captures this fixture, so it has to go before the fixture is
        // destroyed; later console output would otherwise write into a dead string.
        MonHostSetConsole(0, nullptr, nullptr);
        board_config_set("edid_writable", "1");
        board_iic_detach();
        LedTest::TearDown();
    }
    // Register writes the chip at `address` saw, in order.
    static std::vector<std::pair<uint8_t, uint8_t>> Writes(uint8_t address)
    {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        // The log holds the accesses to all chips in bus order. Picking one address keeps the
        // order within that chip but loses the order between chips, so tests that need the latter
        // read the log directly.
        for (const BoardIicAccess& a : board_iic_log()) {
            if (a.address == address && !a.read)
                out.emplace_back(a.reg, a.value);
        }
        return out;
    }
    static std::vector<uint8_t> Image() { return std::vector<uint8_t>(byEDID, byEDID + EDID_SIZE); }

    std::string console_;
};

// Runs a command and returns its whole output. The status is the wait status from pclose, 0 only
// for a normal exit with code 0, or -1 when the command could not be started; a null status
// pointer is allowed.
std::string Shell(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // An int and not a char, so that an output byte 0xFF is not taken for EOF.
    int c;
    while (p && (c = fgetc(p)) != EOF)
        out += static_cast<char>(c);
    const int rc = p ? pclose(p) : -1;
    if (status)
        *status = rc;
    return out;
}

}  // namespace

TEST_F(VideoInputTest, BusStartUpWritesAndReadsReachTheChipsAndAbsentAddressesChangeNothing)
{
    RunInKernel([&] {
        i2c_init();
        // the start-up write: register pointer 0x20, then two zeros from there on
        EXPECT_EQ(Writes(0x38), (std::vector<std::pair<uint8_t, uint8_t>>{{0x20, 0x00}, {0x21, 0x00}}));
        EXPECT_EQ(0, i2c_write_byte(0x98, 0x11, 0xA5));
        EXPECT_EQ(0, i2c_write_byte(0x98, 0x12, 0x5A));
        EXPECT_EQ(0xA5, i2c_read_byte(0x98, 0x11));
        EXPECT_EQ(0x5A, i2c_read_byte(0x98, 0x12));
        EXPECT_EQ(0, reg_read8(kStatus) & 0x04);

        // nobody at 0x50: error status, no chip touched
        const size_t seen = board_iic_log().size();
        // The write returns 0 although no chip answers. A missing chip shows only in the status
        // registers and the error count, not in the return value; 1 is kept for timeouts.
        EXPECT_EQ(0, i2c_write_byte(0x50, 0x11, 0x77));
        EXPECT_EQ(1u, board_iic_errors());
        EXPECT_EQ(0x04, reg_read8(kStatus) & 0x04);
        EXPECT_EQ(0x04, reg_read8(kExtendedStatus) & 0x04);
        EXPECT_EQ(seen, board_iic_log().size());
        EXPECT_EQ(0xA5, board_iic_register(0x98, 0x11));
        // the next transfer starts afresh (the status is cleared first)
        EXPECT_EQ(0, i2c_write_byte(0x98, 0x11, 0x01));
        EXPECT_EQ(0x01, board_iic_register(0x98, 0x11));
    });
    EXPECT_TRUE(faults.empty());
}

TEST_F(VideoInputTest, AWriteThatIsNeverTakenTimesOutWithinItsBound)
{
    RunInKernel([&] {
        board_iic_hold(1);
        // The bound checked below is 62500 x 8 x 50 = 25,000,000 ns, so a held write must spend at
        // least 25 ms on this clock before it gives up.
        const uint64_t before = tx_host_now_ns();
        EXPECT_EQ(1, i2c_write_byte(0x98, 0x01, 0x41));
        // 62500 rounds of 8 polls, each a bus read
        EXPECT_GE(tx_host_now_ns() - before, 62500ull * 8 * 50);
        EXPECT_EQ(0, board_iic_register(0x98, 0x01));
        // the controller still busy: the next write gives up before it starts
        EXPECT_EQ(1, i2c_write_byte(0x98, 0x01, 0x41));
        // Once the bus is released the next write succeeds without another i2c_init, so a timeout
        // leaves nothing behind that blocks the driver.
        board_iic_hold(0);
        EXPECT_EQ(0, i2c_write_byte(0x98, 0x01, 0x41));
        EXPECT_EQ(0x41, board_iic_register(0x98, 0x01));
    });
}

TEST_F(VideoInputTest, EachReceiverTypeProgramsItsTableThenTheClockStartUpValues)
{
    struct Case {
        int type;
        const uint8_t* table;
        uint8_t reg1;  // the register that tells the tables apart
    };
    // Type 7 expects the 800 x 600 table, the same as type 0: a type without a table of its own
    // falls back to that one.
    const Case cases[] = {
        {0, DVIRES_800_600, 0x41}, {1, DVIRES_1024_768, 0x53}, {2, DVIRES_1280_720, 0x67},
        {3, DVIRES_1280_768, 0x67}, {7, DVIRES_800_600, 0x41},
    };
    const uint8_t common[32] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x48, 0x50, 0x30, 0x18, 0xE9,
                                0x20, 0x11, 0x20, 0x80, 0x01, 0x01, 0x80, 0x83, 0x10, 0x29, 0x00,
                                0xFF, 0x84, 0x00, 0x04, 0x00, 0x2A, 0x00, 0xF0, 0xFF, 0x0F};
    // There is no entry for register 0x09: the start-up goes from 0x08 straight to 0x0A. The whole
    // list is compared in order, so an extra write would fail the test too.
    const std::vector<std::pair<uint8_t, uint8_t>> ics = {
        {0x00, 0x01}, {0x01, 0x33}, {0x02, 0x18}, {0x03, 0x03}, {0x04, 0x00}, {0x05, 0x01},
        {0x06, 0x02}, {0x07, 0x00}, {0x08, 0x5A}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RunInKernel([&] {
            board_iic_clear_log();
            i2c_init();
            Init_DVI_Type(c.type);
            std::vector<std::pair<uint8_t, uint8_t>> expected;
            for (uint8_t r = 0; r < DVIRES_SIZE; ++r) {
                expected.emplace_back(r, c.table[r]);
                EXPECT_EQ(c.table[r], board_iic_register(0x98, r)) << int(r);
                // Registers 0 to 7 differ between the tables and the rest are shared, so common[0]
                // belongs to register 8. Its 32 values reach register 39, which limits DVIRES_SIZE
                // to 40 unless this array grows with it.
                if (r >= 8) {
                    EXPECT_EQ(common[r - 8], board_iic_register(0x98, r)) << int(r);
                }
            }
            EXPECT_EQ(c.reg1, board_iic_register(0x98, 1));
            EXPECT_EQ(expected, Writes(0x98));
            EXPECT_EQ(ics, Writes(0x4C));
        });
    }
}

TEST_F(VideoInputTest, TheVgaClockModesAndTheEmulatorLogicSetTheClockGenerator)
{
    struct Case {
        int mode;
        uint8_t values[6];
        uint8_t reg7;
    };
    const Case cases[] = {{0, {0x40, 0x14, 0x11, 0x00, 0x00, 0x01}, 0x99}, {1, {0x40, 0x14, 0x3C, 0x01, 0x00, 0x01}, 0xEA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RunInKernel([&] {
            board_iic_clear_log();
            Set_ICS_VGA(c.mode);
            std::vector<std::pair<uint8_t, uint8_t>> expected;
            for (uint8_t r = 0; r < 6; ++r)
                expected.emplace_back(r, c.values[r]);
            // Register 6 is written twice, first 0 and then 2, with registers 7 and 8 set in
            // between. A list of final register values would not show this, so the writes are
            // compared in sequence.
            expected.insert(expected.end(), {{6, 0}, {7, c.reg7}, {8, 0x5A}, {6, 2}});
            EXPECT_EQ(expected, Writes(0x4C));
            // the decoder's register comes between the two writes of register 6
            const auto& log = board_iic_log();
            // Writes() sees one chip at a time, so the order across chips is taken from the end of
            // the log. The last entry should be the 2 for register 6, and the one before it the
            // decoder's write.
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(0x88, log[log.size() - 2].address);
            EXPECT_EQ(0xC4, log[log.size() - 2].reg);
            EXPECT_EQ(0, log[log.size() - 2].value);
        });
    }
    // The VGA emulator's logic image first sets clock mode 0; other images
    // leave the video input alone.
    RunInKernel([&] {
        board_iic_clear_log();
        char other[] = "KX93751.RBF";
        get_logic(other);
        EXPECT_TRUE(board_iic_log().empty());
        char vga[] = "KX15862.RBF";
        get_logic(vga);
        EXPECT_EQ(0x11, board_iic_register(0x4C, 2));
        EXPECT_EQ(0x99, board_iic_register(0x4C, 7));
        EXPECT_EQ(0x02, board_iic_register(0x4C, 6));
    });
}

TEST_F(VideoInputTest, TheEdidMemoryIsWrittenOnlyWhereItDiffers)
{
    std::vector<uint8_t> changed = Image();
    changed[10] = 0x61;
    // Byte 10 went up by one, so the checksum byte goes down by one and the sum modulo 256 stays
    // the same. The memory holds a consistent EDID that is still not ours.
    changed[127] = static_cast<uint8_t>(changed[127] - 1);  // still a valid image
    struct Case {
        const char* what;
        std::vector<uint8_t> before;
        bool writable;
        std::vector<uint8_t> writtenBytes;  // indexes written, in order
        std::vector<uint8_t> after;
    };
    const std::vector<uint8_t> blank(EDID_SIZE, 0xFF);
    std::vector<uint8_t> notBlank;  // every byte of the image that a blank memory lacks
    // The driver skips bytes that already match, so image bytes of 0xFF cause no write on a blank
    // memory and are missing from the expected list.
    for (size_t i = 0; i < EDID_SIZE; ++i)
        if (byEDID[i] != 0xFF)
            notBlank.push_back(static_cast<uint8_t>(i));
    // In the last case the memory ignores writes. An EDID starts with 0x00, which differs from the
    // blank 0xFF, so byte 0 is the first write; its read-back fails and the driver stops there,
    // leaving the memory blank.
    const Case cases[] = {
        {"blank", blank, true, notBlank, Image()},
        {"already the image", Image(), true, {}, Image()},
        {"another byte 10", changed, true, {10, 127}, Image()},
        {"not writable", blank, false, {0}, blank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board_config_set("edid_writable", c.writable ? "1" : "0");
        board_iic_set_edid(c.before.data(), c.before.size());
        // The earlier cases leave the flag set, and with it set the read-back that ends the
        // unwritable case after one write would not take place.
        g_bEDIDWritten = false;
        console_.clear();
        RunInKernel([&] {
            board_iic_clear_log();
            i2c_init();
            init_EDID();
        });
        std::vector<uint8_t> written;
        for (const auto& w : Writes(0xA0))
            written.push_back(w.first);
        EXPECT_EQ(c.writtenBytes, written);
        EXPECT_EQ(c.after, board_iic_edid());
        if (!c.writable) {
            // the write read back, then nothing more
            const auto& log = board_iic_log();
            ASSERT_GE(log.size(), 2u);
            EXPECT_TRUE(log.back().read);
            EXPECT_EQ(0, log.back().reg);
            EXPECT_FALSE(log[log.size() - 2].read);
        }
        // This holds for the unwritable memory too: giving up after the first write also skips the
        // final check that would print the differences.
        EXPECT_EQ("", console_);
    }
}

TEST_F(VideoInputTest, DifferencesLeftAfterTheWritesArePrinted)
{
    // Only the first write ever is checked: a memory that stops taking writes
    // later keeps its old bytes, and the check prints each difference.
    g_bEDIDWritten = true;
    board_config_set("edid_writable", "0");
    std::vector<uint8_t> before = Image();
    // Each printed line gives the position, the expected value and the value read. Byte 10 should
    // be 60 and reads 61. That raises the sum by one, so the bytes read call for checksum c2 while
    // c3 is stored at 7f.
    before[10] = 0x61;
    board_iic_set_edid(before.data(), before.size());
    RunInKernel([&] {
        i2c_init();
        init_EDID();
    });
    EXPECT_EQ(before, board_iic_edid());
    // byte 10 differs; the stored checksum no longer matches the bytes read
    EXPECT_EQ("EDID ERROR 0a 60 61\r\nEDID ERROR 7f c2 c3\r\n", console_);
}

TEST_F(VideoInputTest, StartUpProgramsTheVideoInputAndTheEdidPassesEdidDecode)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/r7edid-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    ASSERT_EQ(0, board_iic_setup(folder.c_str()));
    RunInKernel([&] {
        board_iic_clear_log();
        g_Display.Initialize(nullptr, 8, 8, 24, 220, 8, 8, g_ConfigFile.m_Config.GetWexoSignConfig(),
                             &g_ConfigFile.m_Config.m_Cdrn4);
    });
    // The sign's normal start-up is expected to pick the 1280 x 720 table, the one Init_DVI_Type
    // uses for type 2.
    for (uint8_t r = 0; r < DVIRES_SIZE; ++r)
        EXPECT_EQ(DVIRES_1280_720[r], board_iic_register(0x98, r)) << int(r);
    const uint8_t ics[][2] = {{0, 0x01}, {1, 0x33}, {2, 0x18}, {3, 0x03}, {4, 0x00}, {5, 0x01},
                              {6, 0x02}, {7, 0x00}, {8, 0x5A}, {0x0A, 0}, {0x0B, 0}, {0x0C, 0}};
    for (const auto& r : ics)
        EXPECT_EQ(r[1], board_iic_register(0x4C, r[0])) << int(r[0]);
    EXPECT_EQ(Image(), board_iic_edid());

    // The memory's bytes as the board folder keeps them, read by edid-decode.
    const std::string path = folder + "/edid.bin";
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function instead of reading the file.
    const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(byEDID, byEDID + EDID_SIZE), kept);
    int status = -1;
    // Error output is merged into the text, so a missing edid-decode or its complaint appears in
    // the failure message. The tool has to be installed for this test to pass.
    const std::string decoded = Shell("edid-decode '" + path + "' 2>&1", &status);
    EXPECT_EQ(0, status) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("Manufacturer: QOR")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("EDID Structure Version & Revision: 1.3")) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("Made in: week 1 of 2009")) << decoded;
    // the four detailed timings: 108 MHz, three of 1280 x 720 and one of 1280 x 768
    size_t timings720 = 0, timings768 = 0;
    std::istringstream lines(decoded);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("DTD") == std::string::npos || line.find("108.000000 MHz") == std::string::npos)
            continue;
        // The comparison adds 0 or 1, so each timing line with the right clock is counted under
        // the resolution it names.
        timings720 += line.find("1280x720") != std::string::npos;
        timings768 += line.find("1280x768") != std::string::npos;
    }
    EXPECT_EQ(3u, timings720) << decoded;
    EXPECT_EQ(1u, timings768) << decoded;
    EXPECT_NE(std::string::npos, decoded.find("Checksum: 0xc3")) << decoded;
    // edid-decode adds these words to the checksum line when the stored value is wrong, so their
    // absence confirms the checksum.
    EXPECT_EQ(std::string::npos, decoded.find("should be")) << decoded;

    // A second start on the same folder finds the image and writes nothing.
    board_iic_detach();
    // The model is blanked after detaching, so the image found after the next setup must have come
    // from the folder and not from memory left over from the first start.
    std::vector<uint8_t> blank(BOARD_EDID_SIZE, 0xFF);
    board_iic_set_edid(blank.data(), blank.size());
    ASSERT_EQ(0, board_iic_setup(folder.c_str()));
    EXPECT_EQ(Image(), board_iic_edid());
    RunInKernel([&] {
        board_iic_clear_log();
        i2c_init();
        init_EDID();
    });
    EXPECT_TRUE(Writes(0xA0).empty());
    // Detach first, so that the model no longer uses the folder when it is deleted.
    board_iic_detach();
    system(("rm -rf '" + folder + "'").c_str());
}
