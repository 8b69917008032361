// Translation table, gamma table and node boot-loading against the link
// logic model, with files from independent Python generators.
#include <cmath>
#include <sstream>

#include "LedTestEnv.h"
#include "display/CDisplay.h"

namespace {

// The result of one generator run: the file to load, and the values that loading it must leave
// behind. The generator works these out independently, so a mistake in the driver's parser cannot
// hide in the expected values.
struct Table {
    std::string hex;
    std::vector<uint32_t> general, data;
    std::string title;
    std::vector<std::vector<uint32_t>> ports;
    std::vector<std::vector<uint32_t>> mlcs;
};

// Reads decimal numbers until extraction fails, which uses up the rest of the line. A tag's
// leading fields, such as the port number, must therefore be taken from the stream before this
// call.
std::vector<uint32_t> Words(std::istringstream& in)
{
    std::vector<uint32_t> w;
    uint32_t v;
    while (in >> v)
        w.push_back(v);
    return w;
}

// Sorts the generator's output by the tag that starts each line. The numbers on PORT and MLC lines
// are read only to get past them: an entry's index in ports or mlcs is its position in the output,
// so the generator has to print them in ascending order.
Table Generate(const std::string& variant)
{
    Table t;
    for (const std::string& line : PythonLines("gen_ttable.py", variant)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "HEX") {
            t.hex = HexLineBytes(line);
        } else if (tag == "GENERAL") {
            t.general = Words(in);
        } else if (tag == "TITLE") {
            // The title may contain spaces, so the rest of the line is taken whole; std::ws drops
            // only the blanks between tag and title.
            std::getline(in >> std::ws, t.title);
        } else if (tag == "PORT") {
            uint32_t n;
            in >> n;
            t.ports.push_back(Words(in));
        } else if (tag == "MLC") {
            uint32_t port, index;
            in >> port >> index;
            t.mlcs.push_back(Words(in));
        } else if (tag == "DATA") {
            t.data = Words(in);
        }
    }
    return t;
}

// Copies a configuration struct out as 32-bit words, so that it compares with the generator's
// number lists in one step. The count is in words, not bytes, and the struct must hold at least
// that many.
std::vector<uint32_t> AsWords(const void* p, size_t count)
{
    std::vector<uint32_t> w(count);
    memcpy(w.data(), p, count * 4);
    return w;
}

}  // namespace

class LedTranslation : public LedTest {};

TEST_F(LedTranslation, GeneratedTableLandsInTheLinkAndTheImage)
{
    const Table t = Generate("good");
    ASSERT_FALSE(t.hex.empty());
    FlashWrite("TRANSLATIONTABLE.HEX", t.hex);
    RunInKernel([&] {
        CDisplayDriver d;
        CCadruneTranslation& tt = d.m_Translation;
        // Starts from a value other than 1, so that the 1 checked at the end can only come from
        // the load.
        d.m_DiagnosticsAPP.m_nPollingState = 3;
        ASSERT_EQ(0, tt.SendTranslationTable("TRANSLATIONTABLE.HEX", 1));
        EXPECT_EQ(tt.GetStatus(), 0);
        EXPECT_EQ(board_link_table(), t.data);
        EXPECT_EQ(board_link_register(0x08), t.data.size());
        EXPECT_EQ(board_link_register(0x04), 0x12u);
        const SIGN_HEADER_CONFIG& c = *tt.GetSignConfig();
        EXPECT_EQ(AsWords(&c, 13), t.general);
        // The text field has 100 characters and need not end in a zero when full, hence the
        // bounded length.
        EXPECT_EQ(std::string(c.title.text, strnlen(c.title.text, 100)), t.title);
        EXPECT_EQ(c.sensorCount, 2u);
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(AsWords(&c.ports[p], 14), t.ports[p]);
        // The node block came over three records.
        EXPECT_EQ(c.nodes[0].numBytes, 673u);
        for (size_t m = 0; m < 24; ++m)
            EXPECT_EQ(AsWords(&c.nodes[0].mlcs[m], 28), t.mlcs[m]) << m;
        // Outputs: both ports forward; port 1 has the reverse path and its
        // header carries the port's counts.
        EXPECT_EQ(board_link_register(0x2C), 0x01000000u);
        EXPECT_EQ(board_link_register(0x30), 0x01004000u);
        EXPECT_EQ(board_link_register(0x3C), 0x00003FFFu);
        EXPECT_EQ(board_link_register(0x40), 0x01007FFFu);
        EXPECT_EQ(d.m_DiagnosticsAPP.m_bReversePath[1], 1);
        EXPECT_EQ(d.m_DiagnosticsAPP.m_bReversePath[0], 0);
        EXPECT_EQ(d.m_Headers[1].words[14], 1);
        EXPECT_EQ(d.m_Headers[1].words[20], 31);
        EXPECT_EQ(d.m_Headers[1].words[3], 0xFFFF);
        EXPECT_EQ(d.m_Headers[0].words[14], 0);
        // Header word 20 is left out when a header is sent, so sent and stored indexes agree only
        // below 20. Index 14 is the same word in both.
        EXPECT_EQ(board_link_header(1)[14], 1u);
        // MLCs configured: the diagnostics start polling them.
        EXPECT_EQ(d.m_DiagnosticsAPP.m_nPollingState, 1);
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(LedTranslation, TableFailuresStopTheLoadWithTheirStatus)
{
    struct Case {
        const char* variant;
        int result;
        uint8_t status;
    };
    // Return value and status are separate codes. They agree for a bad record, but a file without
    // its end record returns 3 and leaves status 5.
    const Case cases[] = {
        {"badrecord", 2, 2}, {"badheader", 2, 2}, {"baddata", 2, 2}, {"noeof", 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        FlashWrite("T.HEX", Generate(c.variant).hex);
        RunInKernel([&] {
            CDisplayDriver d;
            EXPECT_EQ(c.result, d.m_Translation.SendTranslationTable("T.HEX", 1));
            EXPECT_EQ(d.m_Translation.GetStatus(), c.status);
            EXPECT_EQ(board_link_register(0x04), 0x12u);  // the load is always closed
            EXPECT_NE(d.m_DiagnosticsAPP.m_nPollingState, 1);
        });
    }
    RunInKernel([&] {
        CDisplayDriver d;
        EXPECT_EQ(1, d.m_Translation.SendTranslationTable("NONE.HEX", 1));
        EXPECT_EQ(d.m_Translation.GetStatus(), 1);
    });
    // T.HEX still holds the variant without an end record, which returned 3 above. Getting 5 now
    // shows that the link logic setting decides the result before the file's contents do.
    board_config_set("link_logic", "0");
    RunInKernel([&] {
        CDisplayDriver d;
        EXPECT_EQ(5, d.m_Translation.SendTranslationTable("T.HEX", 2));
        EXPECT_EQ(d.m_Translation.GetStatus(), 5);
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(LedTranslation, TableEdgeCasesOfRoutingAndNodeBlocks)
{
    FlashWrite("T674.HEX", Generate("size674").hex);
    const Table type4 = Generate("type4");
    FlashWrite("T4.HEX", type4.hex);
    const Table port2 = Generate("port2");
    FlashWrite("TP2.HEX", port2.hex);
    FlashWrite("TDF.HEX", Generate("datafirst").hex);
    const Table big = Generate("bigtext");
    FlashWrite("TBIG.HEX", big.hex);
    const Table general = Generate("biggeneral");
    FlashWrite("TGEN.HEX", general.hex);
    RunInKernel([&] {
        CDisplayDriver d;
        CCadruneTranslation& tt = d.m_Translation;
        // This reference is taken once and read after every load below, so the loads have to
        // refill the same configuration object in place.
        const SIGN_HEADER_CONFIG& c = *tt.GetSignConfig();

        ASSERT_EQ(0, tt.SendTranslationTable("T674.HEX", 1));  // a block of 675 words is refused
        // The load still returns 0: a node block that is too long is dropped without failing the
        // table, and only the missing size shows it.
        EXPECT_NE(c.nodes[0].numBytes, 674u);

        ASSERT_EQ(0, tt.SendTranslationTable("T4.HEX", 1));  // device type 4: 12-word MLC records
        for (size_t m = 0; m < 24; ++m)
            EXPECT_EQ(AsWords(&c.nodes[0].mlcs[m], 12), type4.mlcs[m]) << m;

        ASSERT_EQ(0, tt.SendTranslationTable("TP2.HEX", 1));  // port 2 and what follows are ignored
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(AsWords(&c.ports[p], 14), port2.ports[p]);
        // All ones is what an entry holds when no record has filled it, so port 2 was skipped and
        // not stored.
        EXPECT_EQ(c.ports[2].numBytes, 0xFFFFFFFFu);
        EXPECT_EQ(c.sensorBytes, 3u);

        // Data before any configuration: the outputs come from the cleared image.
        ASSERT_EQ(0, tt.SendTranslationTable("TDF.HEX", 1));
        EXPECT_EQ(board_link_register(0x2C), 0u);
        EXPECT_EQ(board_link_register(0x30), 0u);

        // Oversized records stop at the end of their part.
        ASSERT_EQ(0, tt.SendTranslationTable("TBIG.HEX", 1));
        EXPECT_EQ(std::string(c.title.text, 100), big.title);
        // The title fills all 100 characters with no terminator to stop it, so creation.word is
        // checked to have kept its own value.
        EXPECT_EQ(c.creation.word, 0x12u);
        ASSERT_EQ(0, tt.SendTranslationTable("TGEN.HEX", 1));
        EXPECT_EQ(AsWords(&c, 13), general.general);
        EXPECT_EQ(c.title.word, 0x11u);
        tt.Display_Config();  // bounded print-out of what was read
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(LedTranslation, DefaultTableForOneAndTwoFaces)
{
    RunInKernel([&] {
        CDisplayDriver d;
        CCadruneTranslation& tt = d.m_Translation;
        const CONFIG_PORT& p = tt.GetSignConfig()->ports[0];
        g_Display.faceCount = 1;
        EXPECT_EQ(0, tt.Varnholt4100Hack(64, 256, 16, 16));
        EXPECT_EQ(tt.GetStatus(), 0);
        EXPECT_EQ(p.outputEnable, 0u);
        EXPECT_EQ(p.mlcs, 0xFFFFFFu);
        // Limits are stored as the last index, one less than the count: 64 x 256 pixels give 16383
        // here. Below, 16 x 4 modules give 63 and the 16 modules of one output give 15.
        EXPECT_EQ(p.endAddress, 64u * 256 - 1);
        EXPECT_EQ(board_link_register(0x2C), 0u);
        g_Display.faceCount = 2;
        EXPECT_EQ(0, tt.Varnholt4100Hack(64, 256, 16, 16));
        EXPECT_EQ(p.outputEnable, 1u);
        EXPECT_EQ(p.mlcs, 0u);
        EXPECT_EQ(p.modules, 16u * 4 - 1);
        const MLC_CONFIG& mlc = tt.GetSignConfig()->nodes[0].mlcs[0];
        EXPECT_EQ(mlc.address, 0u);
        EXPECT_EQ(mlc.outputs[3].highPixels, 16u * 8 * 16 - 1);
        EXPECT_EQ(mlc.outputs[3].modules, 15u);
        // Four outputs, 0 to 3, carry the 64 modules at 16 each. Output 4 is the first unused one
        // and keeps the all-ones filler, as does the address of the second MLC.
        EXPECT_EQ(mlc.outputs[4].modules, 0xFFFFFFu);
        EXPECT_EQ(tt.GetSignConfig()->nodes[0].mlcs[1].address, 0xFFFFFFFFu);
        EXPECT_EQ(board_link_register(0x2C), 0x01000000u);
        // g_Display is global and outlives this test, so one face is restored for whatever runs
        // next. The checks above are EXPECTs, which do not leave the function, so a failed check
        // cannot skip this line.
        g_Display.faceCount = 1;
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// ---- gamma ----

TEST_F(LedTranslation, ComputedGammaEqualsTheFloatReference)
{
    for (const char* g : {"0", "1.0", "2.2", "4.0"}) {
        SCOPED_TRACE(g);
        // The same text goes to the Python reference and, through strtof, to the driver, so both
        // work from one gamma value. Line i of the output is table entry i.
        std::vector<std::string> lines = PythonLines("gen_gamma.py", std::string("table ") + g);
        ASSERT_EQ(lines.size(), 256u);
        RunInKernel([&] {
            CDisplayDriver d;
            ASSERT_EQ(0, d.m_Gamma.SendGammaTableArray(strtof(g, nullptr), 0));
            const std::vector<uint32_t>& table = board_link_gamma();
            ASSERT_EQ(table.size(), 256u);
            for (int i = 0; i < 256; ++i)
                EXPECT_EQ(table[i], std::stoul(lines[i])) << i;
        });
    }
    RunInKernel([&] {
        CDisplayDriver d;
        const std::vector<uint32_t> before = board_link_gamma();
        const unsigned writes = board_link_header_controls().size();
        // The accepted range is 0 to 4.0 with both ends included, as the loop above loads them.
        // 4.0001 is just outside, and a refusal has to come before the first write to the link.
        EXPECT_EQ(4, d.m_Gamma.SendGammaTableArray(4.0001f, 1));
        EXPECT_EQ(4, d.m_Gamma.SendGammaTableArray(-0.5f, 1));
        EXPECT_EQ(board_link_gamma(), before);  // the previous table stays
        EXPECT_EQ(board_link_header_controls().size(), writes);
    });
}

TEST_F(LedTranslation, GammaFilesLoadAndABadLineLeavesTheLoadOpen)
{
    std::vector<std::string> lines = PythonLines("gen_gamma.py", "hex");
    ASSERT_EQ(lines.size(), 2u);
    // The first line is the whole file written as hex digits, which keeps the file's own line ends
    // intact through output that is read line by line. The second line lists the expected table.
    std::vector<uint8_t> good = FromHex(lines[0]);
    FlashWrite("GAMMA.HEX", std::string(good.begin(), good.end()));
    std::vector<uint8_t> bad = good;
    // The replacement is still a valid digit and the length is unchanged, so the record looks well
    // formed and only its checksum can expose the change.
    bad[40] = bad[40] == '0' ? '1' : '0';  // a data digit of the second record
    FlashWrite("BAD.HEX", std::string(bad.begin(), bad.end()));
    RunInKernel([&] {
        CDisplayDriver d;
        ASSERT_EQ(0, d.m_Gamma.SendGammaTableFile("GAMMA.HEX", 2));
        std::istringstream in(lines[1]);
        EXPECT_EQ(board_link_gamma(), Words(in));
        EXPECT_EQ(board_link_register(0x04), 0x12u);
        EXPECT_EQ(2, d.m_Gamma.SendGammaTableFile("BAD.HEX", 1));
        // 0x12 marks a closed load, as after the good file above. A failed gamma file returns
        // without that closing step, unlike a failed translation table, which ends at 0x12 as
        // well.
        EXPECT_EQ(board_link_register(0x04), 0x0Au);
        EXPECT_EQ(1, d.m_Gamma.SendGammaTableFile("NONE.HEX", 1));
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}
