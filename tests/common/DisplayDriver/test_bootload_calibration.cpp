// Node boot-loading, calibration tables and the choice of the logic image.
#include <fstream>
#include <sstream>

#include "LedTestEnv.h"
#include "display/CDisplay.h"
#include "display/CImage.h"
#include "system/CDirectory.h"
#include "system/CLogManager.h"
#include "system/logic.h"

namespace {

// hex holds the decoded bytes of the image file, not their hex digits; pass holds the words a
// boot-loading pass is expected to start with.
struct MlcImage {
    std::string hex;
    std::vector<uint32_t> pass;
};

// Runs gen_mlc.py for the variant and sorts its lines by their first word. A HEX line sets the
// file bytes, PASS lines append decimal words, other lines are ignored. If the script prints
// nothing, both members stay empty.
MlcImage Mlc(const char* variant)
{
    MlcImage m;
    for (const std::string& line : PythonLines("gen_mlc.py", variant)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "HEX") {
            m.hex = HexLineBytes(line);
        } else if (tag == "PASS") {
            uint32_t w;
            while (in >> w)
                m.pass.push_back(w);
        }
    }
    return m;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    int c;
    while (p && (c = fgetc(p)) != EOF)
        out += static_cast<char>(c);
    if (p)
        pclose(p);
    // Tools such as base64 end their output with a line break, which would spoil a comparison.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace

class LedBootload : public LedTest {};

// Follows one boot-load from start to completion. Bootload_Device moves the display to mode 16,
// lowers the link speed from 240 to 120 and turns dimming and DMA off; Bootload_Complete must undo
// each of these.
TEST_F(LedBootload, AnMlcImageGoesAsTenPassesAndTheCompletionRestoresEverything)
{
    const MlcImage image = Mlc("mlc");
    // Without this, a generator that failed would give an empty range, and std::equal below would
    // pass on it.
    ASSERT_FALSE(image.pass.empty());
    FlashWrite("MLC.HEX", image.hex);
    RunInKernel([&] {
        CDisplayDriver& d = g_Display.m_DisplayDriver;
        d.m_nConfiguredLinkSpeed = 240;
        d.SetDynamicCadrune4Registers();
        // The value 0x40 shows up as 0x4040 in header word 8. That word must be 0 during the load
        // and come back afterwards.
        d.Set_Cadrune4_Dimming(0x40);
        g_Display.SetMode(0, 0, 0);
        ASSERT_EQ(1u, d.m_Bootload.Bootload_Device("MLC.HEX", false));
        EXPECT_EQ(board_link_bootload_passes(), 10u);
        const std::vector<uint32_t>& pass = board_link_bootload_pass();
        ASSERT_EQ(pass.size(), 262142u);
        EXPECT_TRUE(std::equal(image.pass.begin(), image.pass.end(), pass.begin()));
        // The pass is 262142 words long: the image comes first, and the rest is filled with
        // all-ones words.
        for (size_t i = image.pass.size(); i < pass.size(); ++i)
            ASSERT_EQ(pass[i], 0xFFFFFFFFu) << i;
        EXPECT_EQ(board_link_header(0)[5], 0x100u);
        EXPECT_EQ(board_link_header(0)[8], 0u);
        EXPECT_EQ(board_link_register(0x10) & 3u, 3u);  // gamma and pseudo-random off
        EXPECT_EQ(d.m_nAppliedLinkSpeed, 120);
        EXPECT_EQ(d.m_bDMAEnabled, 0);
        EXPECT_EQ(g_Display.displayMode, 16);
        EXPECT_EQ(d.m_DiagnosticsAPP.m_nPollingState, 2);

        // The diagnostics walk the MLCs of the enabled ports, then finish.
        d.m_Translation.Varnholt4100Hack(64, 256, 16, 16);
        d.m_DiagnosticsAPP.m_nPollingState = 2;
        for (int i = 0; i < 4; ++i)  // one face: port 0 is off, nothing is asked
            EXPECT_NE(1, d.m_Bootload.Bootload_Node_Status_Request());
        EXPECT_EQ(d.m_DiagnosticsAPP.m_MAC.m_TxQueue.ElemCount, 0);
        d.m_Bootload.Bootload_Complete();
        EXPECT_EQ(board_link_bootload_ends(), 1u);
        EXPECT_EQ(d.m_bDMAEnabled, 1);
        EXPECT_EQ(board_link_register(0x10) & 3u, 0u);
        EXPECT_EQ(board_link_header(0)[5], 1u);
        EXPECT_EQ(board_link_header(0)[8], 0x4040u);
        EXPECT_EQ(d.m_nAppliedLinkSpeed, 240);
        EXPECT_EQ(g_Display.displayMode, 0);
    });
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// The result tells refusals apart: 0 for a file that was read and rejected, 0xFFFFFFFF for one
// that does not exist. Link speed, display mode and DMA must be as before, since no
// Bootload_Complete follows to restore them.
TEST_F(LedBootload, RefusedImagesSendNothing)
{
    FlashWrite("OMB.HEX", Mlc("ombrix").hex);
    FlashWrite("BAD.HEX", Mlc("corrupt").hex);
    FlashWrite("DF.HEX", Mlc("datafirst").hex);
    RunInKernel([&] {
        CDisplayDriver& d = g_Display.m_DisplayDriver;
        d.m_nConfiguredLinkSpeed = 240;
        d.SetCadrune4SpeedRegisters();
        g_Display.SetMode(0, 0, 0);
        EXPECT_EQ(0u, d.m_Bootload.Bootload_Device("OMB.HEX", false));
        // The device name is taken from the image even though the image is then refused.
        EXPECT_STREQ(d.m_Bootload.m_szDevice, "ombrix");
        EXPECT_EQ(0u, d.m_Bootload.Bootload_Device("BAD.HEX", false));
        EXPECT_EQ(0u, d.m_Bootload.Bootload_Device("DF.HEX", false));
        EXPECT_EQ(0xFFFFFFFFu, d.m_Bootload.Bootload_Device("NONE.HEX", false));
        EXPECT_EQ(board_link_bootload_passes(), 0u);
        EXPECT_EQ(d.m_nAppliedLinkSpeed, 240);
        EXPECT_EQ(g_Display.displayMode, 0);
        EXPECT_EQ(d.m_bDMAEnabled, 1);
    });
}

TEST_F(LedBootload, StatusWalkQueuesOneRequestPerNodeOfTheEnabledPorts)
{
    RunInKernel([&] {
        CDisplayDriver d;
        // The face count is global and matters while the translation is set up, so it is raised
        // just for that call.
        g_Display.faceCount = 3;  // two MLCs on port 0
        d.m_Translation.Varnholt4100Hack(64, 256, 16, 16);
        g_Display.faceCount = 1;
        d.m_Bootload.Set_Diag_Node_Type(2);
        // Brings the walk to its end, reported by 2, so that the six calls below start from the
        // first node. The limit of 8 keeps a walk without an end from hanging the test.
        for (int i = 0; i < 8 && d.m_Bootload.Bootload_Node_Status_Request() != 2; ++i) {
        }
        d.m_DiagnosticsAPP.m_MAC.ClearQueues();
        std::vector<int> results;
        for (int i = 0; i < 6; ++i)
            results.push_back(d.m_Bootload.Bootload_Node_Status_Request());
        // 1 means a request was queued, 0 that the step queued nothing, 2 that the walk ended. Two
        // nodes give two requests, and the last 1 already opens the next walk, which makes three
        // in the queue.
        EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 0, 2, 1}));
        EXPECT_EQ(d.m_DiagnosticsAPP.m_MAC.m_TxQueue.ElemCount, 3);
        const Diagnostic_Packet_Tx r = d.m_DiagnosticsAPP.m_MAC.m_TxQueue.Dequeue();
        EXPECT_EQ(r.words[3], 0x1BC07u);
        EXPECT_EQ(r.words[4], 2u);
        EXPECT_EQ(r.words[7], 3u);
        EXPECT_EQ(r.words[8], 1u);
        // The diagnostics refuse a new state while boot-loading.
        d.m_DiagnosticsAPP.m_nPollingState = 2;
        EXPECT_EQ(1, d.m_DiagnosticsAPP.Set_Polling_State(3));
        EXPECT_EQ(d.m_DiagnosticsAPP.m_nPollingState, 2);
    });
}

// ---- calibration ----

class CalibrationTest : public LedTest {
protected:
    // Five pixels of 3 bytes make a 15-byte row, which a bitmap pads to 16 and a raw table does
    // not, so a loader that ignores padding is caught. The whole table is 45 bytes.
    static const int kRows = 3, kColumns = 5;
    void Attach()
    {
        // 0xEE marks pixels not yet written, as distinct from the zeros a refused load leaves.
        pixels_.assign(kRows * kColumns * 3, 0xEE);
        image_.width = kColumns;
        image_.height = kRows;
        image_.SetDepth(24);
        image_.pixels = pixels_.data();
        CCalibrate& c = g_Display.m_Calibrate;
        c.SetCalImage(&image_, static_cast<uint32_t>(pixels_.size()));
        c.m_nKind = 1;
        c.m_nFace = 0;
    }
    std::vector<uint8_t> pixels_;
    CImage image_;
};

TEST_F(CalibrationTest, BitmapsAndRawTablesLoadOrAreRefused)
{
    const std::string dir = BoardFolder();
    const std::vector<std::string> rgb =
        PythonLines("gen_bmp.py", "bmp 5 3 RGB " + dir + "/good.bmp");  // rows padded to 16 bytes
    ASSERT_EQ(rgb.size(), 1u);
    PythonLines("gen_bmp.py", "bmp 5 3 L " + dir + "/grey.bmp");
    PythonLines("gen_bmp.py", "bmp 4 3 RGB " + dir + "/small.bmp");
    std::string good = ReadFile(dir + "/good.bmp");
    std::string offset = good;
    // Bytes 10 and 11 are the low half of the bitmap header's little-endian data offset, which
    // becomes 0x7FF0, or 32752.
    offset[10] = static_cast<char>(0xF0);  // pixel data past the file
    offset[11] = static_cast<char>(0x7F);
    FlashWrite("GOOD.CAL", good);
    FlashWrite("GREY.CAL", ReadFile(dir + "/grey.bmp"));
    FlashWrite("SMALL.CAL", ReadFile(dir + "/small.bmp"));
    FlashWrite("OFFSET.CAL", offset);
    std::string raw(kRows * kColumns * 3, '\0');
    // Values run from 1 to 133 without repeats, so a shifted or swapped byte shows.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>(i * 3 + 1);
    FlashWrite("RAW.BIN", raw);
    FlashWrite("SHORT.BIN", raw.substr(1));
    RunInKernel([&] {
        Attach();
        CCalibrate& c = g_Display.m_Calibrate;
        // With true as its last argument the call loads a table without saving it. The refused
        // files pass false, so the missing INTENSITY.BIN at the end shows that a refusal also
        // stops the save.
        EXPECT_EQ(1, c.LoadCalFile("GOOD.CAL", true, true));
        EXPECT_EQ(pixels_, FromHex(rgb[0]));
        for (const char* refused : {"GREY.CAL", "SMALL.CAL", "OFFSET.CAL"}) {
            EXPECT_EQ(-1, c.LoadCalFile(refused, true, false)) << refused;
            // A refused bitmap leaves the table cleared; the one loaded before it is not kept.
            EXPECT_EQ(pixels_, std::vector<uint8_t>(pixels_.size(), 0)) << refused;
        }
        // -1 is a file of the wrong size, here 44 bytes instead of 45; 0 is a file that does not
        // exist.
        EXPECT_EQ(-1, c.LoadCalFile("SHORT.BIN", false, false));
        EXPECT_EQ(0, c.LoadCalFile("NONE.BIN", false, false));
        EXPECT_EQ(1, c.LoadCalFile("RAW.BIN", false, true));
        EXPECT_EQ(std::string(pixels_.begin(), pixels_.end()), raw);
        c.m_nKind = 2;
        EXPECT_EQ(0, c.LoadCalFile("RAW.BIN", false, true));  // only intensity tables load
    });
    std::string saved;
    EXPECT_FALSE(FlashFile("FACE0\\INTENSITY.BIN", &saved));  // nothing refused was saved
    std::string log;
    EXPECT_TRUE(FlashFile("LOG.XML", &log));
    EXPECT_NE(log.find("INTENSITY.BIN Size Invalid"), std::string::npos);
}

TEST_F(CalibrationTest, ATableIsSavedOnTheCardAndInFlashWithItsDigest)
{
    std::string raw(kRows * kColumns * 3, '\0');
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>(200 - i);
    FlashWrite("RAW.BIN", raw);
    std::string card, flash;
    char hash[64] = {};
    RunInKernel([&] {
        InsertCard();
        Attach();
        CCalibrate& c = g_Display.m_Calibrate;
        EXPECT_EQ(1, c.LoadCalFile("RAW.BIN", false, false));  // not on the card: from flash
        // read back by mtools from the card's image
        int rc = -1;
        card = CardTool("mtype -i \"$CARD\" ::FACE0/INTENSITY.BIN", &rc);
        EXPECT_EQ(0, rc) << card;
        CACHED_FILE_INFO info;
        memset(&info, 0, sizeof info);
        strcpy(info.name, "FACE0\\INTENSITY.BIN");
        EXPECT_EQ(1, g_DirectoryFile.m_Cache.GetEntry(&info));
        // An MD5 digest is 16 bytes, which base64 turns into 24 characters. The zeroed array
        // supplies the terminator.
        memcpy(hash, info.hash, 24);
        // Face selection loads the face's table again only when it changes.
        c.SetFace(0, true);
        c.SetFace(7, true);
        EXPECT_EQ(c.m_nFace, 0);
    });
    EXPECT_EQ(card, raw);
    ASSERT_TRUE(FlashFile("FACE0\\INTENSITY.BIN", &flash));
    EXPECT_EQ(flash, raw);
    const std::string path = BoardFolder() + "/raw.bin";
    // The temporary stream is destroyed at the end of this statement, so the file is closed before
    // openssl reads it.
    std::ofstream(path, std::ios::binary) << raw;
    EXPECT_EQ(std::string(hash), Shell("openssl dgst -md5 -binary '" + path + "' | base64"));
}

// ---- logic images ----

TEST_F(LedBootload, LogicImagesAreReplacedWhenOlderThanTheEmbeddedOnes)
{
    struct Case {
        const char* name;
        uint8_t flashRevision;  // 0: no flash file
        uint8_t revisionAfter;
        int result;
    };
    // An older file is replaced, 9 becoming 10; an equal or newer one is kept, 11 staying 11; with
    // no file the embedded image is used.
    const Case cases[] = {
        {"KX93751.RBF", 9, 10, 1},    {"KX93751.RBF", 10, 10, 1},  {"KX93751.RBF", 11, 11, 1},
        {"KW9026817.RBF", 33, 34, 1}, {"KW9026817.RBF", 34, 34, 1}, {"KT2957184.RBF", 7, 8, 1},
        {"KX82647.RBF", 6, 7, 1},     {"KT5928304.RBF", 5, 6, 1},   {"KX11111.RBF", 0, 34, 1},
        {"KX11111.RBF", 0x20, 0x20, 0},  // a loaded image of revision 0 is not usable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flashRevision));
        // SetUp ran once for all cases, so each one gets its own fresh board and fault handler.
        FreshBoard();
        board_set_fault_handler(&LedTest::Collect);
        if (c.flashRevision) {
            std::vector<uint8_t> image = board_logic_image(c.name, c.flashRevision, 120, 64);
            FlashWrite(c.name, std::string(image.begin(), image.end()));
        }
        RunInKernel([&] {
            char name[32];
            strcpy(name, c.name);
            EXPECT_EQ(c.result, get_logic(name));
            EXPECT_EQ(board_display_revision(), c.revisionAfter);
            EXPECT_EQ(gbyR7Revision, 2);
        });
    }
}

TEST_F(LedBootload, ARefusedLogicImageIsLoggedAndTheDriverStaysUnconfigured)
{
    FlashWrite("KX11111.RBF", "not a logic image");
    FlashWrite("KX22222.RBF", "not a logic image either");
    std::string log;
    RunInKernel([&] {
        CDisplayDriver d;
        char id[] = "KX11111.RBF-2";
        d.SetModuleID(id);
        std::vector<uint8_t> memory;
        EXPECT_EQ(0, Configure(d, memory, 8, 8, 24));
        EXPECT_EQ(d.m_bConfigured, 0);
        uint8_t image[8 * 8 * 3] = {};
        // An unconfigured driver refuses the copy with 1, and no frame reaches the display.
        EXPECT_EQ(1, d.CopyToDualPort(image, 8, 8, 0));
        EXPECT_EQ(board_display_frames(), 0u);
        // At start-up the display then shows its error mode.
        char other[] = "KX22222.RBF";
        g_Display.m_DisplayDriver.SetModuleID(other);
        // Starts from mode 0, so the 9 checked below comes from Initialize.
        g_Display.SetMode(0, 0, 0);
        g_Display.Initialize(nullptr, 8, 8, 24, 220, 8, 8, g_ConfigFile.m_Config.GetWexoSignConfig(),
                             &g_ConfigFile.m_Config.m_Cdrn4);
        EXPECT_EQ(g_Display.displayMode, 9);
    });
    EXPECT_TRUE(FlashFile("LOG.XML", &log));
    EXPECT_NE(log.find("KX11111.RBF"), std::string::npos);
}
