// The LED output driver against the display- and link-logic models: frame
// reordering against an independent reference, frame transfers by DMA,
// headers and link speed, brightness and face calibration.
#include <random>
#include <sstream>
#include <thread>

#include "LedTestEnv.h"
#include "board.h"
#include "common/cpu/mon_calls.h"
#include "tx_api.h"

namespace {

struct ReorderCase {
    unsigned mapByte = 0, depth = 0, rows = 0, columns = 0;
    std::vector<int> kinds;
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> memory;
    size_t sent = 0;
};

std::vector<ReorderCase> ReadReorderCases()
{
    std::vector<ReorderCase> cases;
    for (const std::string& line : PythonLines("gen_reorder.py")) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "CASE") {
            ReorderCase c;
            in >> c.mapByte >> c.depth >> c.rows >> c.columns;
            int k;
            while (in >> k)
                c.kinds.push_back(k);
            cases.push_back(c);
        } else if (tag == "IMAGE") {
            std::string hex;
            in >> hex;
            cases.back().images.push_back(FromHex(hex));
        } else if (tag == "MEMORY") {
            std::string hex;
            in >> hex;
            cases.back().memory = FromHex(hex);
        } else if (tag == "SENT") {
            in >> cases.back().sent;
        }
    }
    return cases;
}

std::vector<uint32_t> HeaderWords(const CDisplayDriver& d, int port)
{
    std::vector<uint32_t> words;
    for (int i = 0; i < CDRN4_HEADER::kWords; ++i)
        if (i != 20)
            words.push_back(d.m_Headers[port].words[i]);
    return words;
}

}  // namespace

class LedOutput : public LedTest {};

TEST_F(LedOutput, ReorderingEqualsTheReferenceForEveryCodeDepthAndKind)
{
    const std::vector<ReorderCase> cases = ReadReorderCases();
    ASSERT_EQ(cases.size(), 61u);
    RunInKernel([&] {
        CDisplayDriver d;
        std::vector<uint8_t> memory;
        for (const ReorderCase& c : cases) {
            SCOPED_TRACE("map " + std::to_string(c.mapByte) + " depth " + std::to_string(c.depth) + " rows " +
                         std::to_string(c.rows));
            board_config_set("memory_map_code", std::to_string(c.mapByte).c_str());
            ASSERT_EQ(1, Configure(d, memory, c.rows, c.columns, c.depth));
            const unsigned framesBefore = board_display_frames();
            for (size_t i = 0; i < c.kinds.size(); ++i)
                ASSERT_EQ(1, d.CopyToDualPort(c.images[i].data(), c.rows, c.columns, c.kinds[i]));
            EXPECT_EQ(memory, c.memory);
            EXPECT_FALSE(d.DMABusy());
            if (c.sent == 0)
                continue;
            ASSERT_EQ(board_display_frames(), framesBefore + 1);
            const std::vector<uint8_t>& shown = board_display_frame();
            ASSERT_EQ(shown.size(), c.sent);
            EXPECT_TRUE(std::equal(shown.begin(), shown.end(), c.memory.begin()));
        }
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(LedOutput, FramesBeforeConfigurationAndNullImages)
{
    RunInKernel([&] {
        CDisplayDriver d;
        uint8_t image[12] = {};
        EXPECT_EQ(1, d.CopyToDualPort(image, 2, 2, 0));  // not configured: nothing happens
        EXPECT_EQ(0u, board_display_frames());
        std::vector<uint8_t> memory;
        ASSERT_EQ(1, Configure(d, memory, 2, 2, 24));
        EXPECT_EQ(0, d.CopyToDualPort(nullptr, 2, 2, 0));
        // A second frame appended past the frame memory is refused.
        EXPECT_EQ(1, d.CopyToDualPort(image, 2, 2, 1));
        EXPECT_EQ(0, d.CopyToDualPort(image, 2, 2, 2));
    });
    EXPECT_TRUE(faults.empty());
}

namespace {

// What the display logic should show for one image, pixel by pixel in its
// three-byte format: a colour of the sign's depth spread over the three
// bytes, a 24-bit pixel as it is.
std::vector<uint8_t> LogicPixels(unsigned depth, const std::vector<uint8_t>& image, size_t pixels)
{
    std::vector<uint8_t> out;
    for (size_t p = 0; p < pixels; ++p) {
        uint8_t px[3] = {0, 0, 0};
        if (depth == 1 || depth == 3) {
            px[2] = image[p] ? 0xFF : 0;
        } else if (depth == 6) {
            px[2] = static_cast<uint8_t>(image[p] * 4);
        } else if (depth == 8) {
            px[2] = image[p];
        } else if (depth == 15) {
            const unsigned v = image[2 * p] | image[2 * p + 1] << 8;
            for (unsigned field = 0; field < 3; ++field)
                px[field] = static_cast<uint8_t>((v >> (5 * field) & 31) * 8);
        } else {
            for (unsigned byte = 0; byte < 3; ++byte)
                px[byte] = image[3 * p + byte];
        }
        out.insert(out.end(), px, px + 3);
    }
    return out;
}

// Rows cut into `bands` bands of `h` rows and sent side by side: the byte at
// (row, column) lands where its place inside its band, times the band count,
// plus its band number puts it. Rows past the last whole band are not sent.
std::vector<uint8_t> Banded(const std::vector<uint8_t>& image, unsigned rows, unsigned columns, unsigned h,
                            unsigned bands)
{
    std::vector<uint8_t> out(static_cast<size_t>(h) * bands * columns, 0);
    for (unsigned row = 0; row < rows; ++row) {
        if (row / h >= bands)
            continue;
        for (unsigned column = 0; column < columns; ++column)
            out[((row % h) * columns + column) * bands + row / h] = image[row * columns + column];
    }
    return out;
}

}  // namespace

// Kinds 0 and 1 start a frame afresh; only kind 2 appends; the transfer
// covers what was assembled and never more than the frame memory. The frame
// shown and the chained descriptors are read from the board.
TEST_F(LedOutput, EveryTransferCarriesTheFrameAssembledSinceTheLastRestartAndStaysInTheFrameMemory)
{
    struct Case {
        unsigned mapByte, depth, rows, columns;
        std::vector<int> kinds;
        // Band layout of the shown bytes (0: the last image in the logic's pixel
        // format), and how many bytes are shown when not just those.
        unsigned bandRows, bands;
        size_t shownBytes;
    };
    const Case cases[] = {
        {0x00, 8, 32, 64, {1, 0}, 0, 0, 0},
        {0x00, 8, 32, 64, {1, 1, 0}, 0, 0, 0},
        {0x00, 24, 32, 64, {1, 0}, 0, 0, 0},
        {0x00, 24, 32, 64, {1, 1, 0}, 0, 0, 0},
        // Frames of more than one DMA block: chained descriptors.
        {0x00, 8, 192, 512, {1, 1, 0}, 0, 0, 0},
        {0x00, 24, 192, 512, {1, 0}, 0, 0, 0},
        // A colour expansion after a banded kind-1 frame: the frame is the expansion.
        {0x01, 1, 16, 4, {1, 2}, 0, 0, 0},
        {0x01, 3, 16, 4, {1, 2}, 0, 0, 0},
        {0x01, 6, 16, 4, {1, 2}, 0, 0, 0},
        {0x01, 15, 16, 4, {1, 2}, 0, 0, 0},
        // Kind 1 twice, then one appended: the second kind-1 frame and the appended one.
        {0x22, 8, 8, 4, {1, 1, 2}, 4, 2, 64},
        // Fewer than 8 rows in bands of 8: no band is written but 7 rows are
        // counted, so with the expansion appended the count passes the 88-byte
        // frame memory; the transfer ends with the memory.
        {0x01, 8, 7, 4, {1, 2}, 0, 0, 88},
    };
    RunInKernel([&] {
        CDisplayDriver d;
        std::vector<uint8_t> memory;
        std::mt19937 rng(5);
        for (const Case& c : cases) {
            std::string kinds;
            for (int k : c.kinds)
                kinds += std::to_string(k);
            SCOPED_TRACE("map " + std::to_string(c.mapByte) + " depth " + std::to_string(c.depth) + " " +
                         std::to_string(c.rows) + "x" + std::to_string(c.columns) + " kinds " + kinds);
            faults.clear();
            board_config_set("memory_map_code", std::to_string(c.mapByte).c_str());
            ASSERT_EQ(1, Configure(d, memory, c.rows, c.columns, c.depth));
            const size_t pixels = static_cast<size_t>(c.rows) * c.columns;
            const unsigned bytesPerPixel = c.depth > 8 ? (c.depth + 7) / 8 : 1;
            std::vector<uint8_t> expected;
            for (int kind : c.kinds) {
                std::vector<uint8_t> image(pixels * bytesPerPixel);
                for (uint8_t& b : image)
                    b = (rng() & 1) ? static_cast<uint8_t>(rng()) : 0;
                if (c.bands == 0) {
                    expected = LogicPixels(c.depth, image, pixels);
                } else {
                    if (kind == 1)
                        expected.clear();
                    const std::vector<uint8_t> banded = Banded(image, c.rows, c.columns, c.bandRows, c.bands);
                    expected.insert(expected.end(), banded.begin(), banded.end());
                }
                ASSERT_EQ(1, d.CopyToDualPort(image.data(), c.rows, c.columns, kind));
            }
            if (c.shownBytes)
                expected.resize(c.shownBytes, 0);
            const unsigned framesBefore = board_display_frames();
            const uint32_t frame = board_address(memory.data());
            if (d.m_nDMAState == 1) {
                const uint8_t* table = static_cast<const uint8_t*>(board_pointer(board_address(d.m_pDescriptors), 200));
                auto be32 = [](const uint8_t* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; };
                for (const uint8_t* q = table; q < table + 200; q += 20) {
                    const uint32_t source = be32(q + 4), words = q[14] << 8 | q[15];
                    EXPECT_GE(source, frame);
                    EXPECT_LE(source - frame + 4u * words, memory.size());
                    if (!(q[12] & 0x80))
                        break;
                }
            }
            EXPECT_FALSE(d.DMABusy());
            EXPECT_TRUE(faults.empty()) << faults.front();
            EXPECT_EQ(board_display_frames(), framesBefore + 1);
            EXPECT_TRUE(board_display_frame() == expected)
                << board_display_frame().size() << " bytes shown, " << expected.size() << " expected";
        }
        board_memory_unregister(memory.data());
        board_memory_unregister(d.m_pDescriptors);
    });
}

// Descriptors are read back from board memory, as the DMA controller reads them.
TEST_F(LedOutput, LargeFramesGoAsChainedBlocksOfAtMostTenDescriptors)
{
    struct Case {
        int rows, columns;
        unsigned descriptors;
        uint16_t lastCount;
    };
    const Case cases[] = {
        {255, 257, 0, 0},       // 65535 words: one block
        {256, 256, 2, 1},       // 65536 words: 65535 and 1
        {1024, 700, 10, 65535}, // 716800 words: cut to ten full blocks
    };
    RunInKernel([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rows);
            CDisplayDriver d;
            std::vector<uint8_t> memory;
            ASSERT_EQ(1, Configure(d, memory, c.rows, c.columns, 32));
            std::vector<uint8_t> image(static_cast<size_t>(c.rows) * c.columns * 4, 0x5A);
            ASSERT_EQ(1, d.CopyToDualPort(image.data(), c.rows, c.columns, 0));
            EXPECT_EQ(d.m_nDMAState, c.descriptors ? 1 : 0);
            if (c.descriptors) {
                const uint32_t table = board_address(d.m_pDescriptors);
                const uint8_t* p = static_cast<const uint8_t*>(board_pointer(table, 200));
                const uint32_t frame = board_address(memory.data());
                for (unsigned i = 0; i < c.descriptors; ++i) {
                    const uint8_t* q = p + 20 * i;
                    auto be32 = [](const uint8_t* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; };
                    const bool last = i + 1 == c.descriptors;
                    EXPECT_EQ(be32(q), 0x8B8803A0u);
                    EXPECT_EQ(be32(q + 4), frame + i * 0x3FFFCu);
                    EXPECT_EQ(q[12] << 8 | q[13], last ? 0 : 0x8000);
                    EXPECT_EQ(q[14] << 8 | q[15], last ? c.lastCount : 0xFFFF);
                    EXPECT_EQ(be32(q + 16), last ? 0u : table + 20 * (i + 1));
                }
            }
            EXPECT_FALSE(d.DMABusy());
            const size_t words = c.descriptors ? (c.descriptors - 1) * 65535u + c.lastCount : 65535u;
            EXPECT_EQ(board_display_frame().size(), words * 4);
            board_memory_unregister(memory.data());
            board_memory_unregister(d.m_pDescriptors);
        }
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(LedOutput, AHeldTransferIsAbandonedAfter180PollsWithALogicReset)
{
    RunInKernel([&] {
        for (int rows : {8, 400}) {  // one block, then a chain
            CDisplayDriver d;
            std::vector<uint8_t> memory;
            ASSERT_EQ(1, Configure(d, memory, rows, 256, 24));
            std::vector<uint8_t> image(static_cast<size_t>(rows) * 256 * 3, 1);
            board_display_hold_transfers(1);
            ASSERT_EQ(1, d.CopyToDualPort(image.data(), rows, 256, 0));
            const unsigned resets = board_logic_resets();
            int busy = 0;
            while (d.DMABusy() && busy < 1000)
                ++busy;
            EXPECT_EQ(busy, 180);
            EXPECT_EQ(board_logic_resets(), resets + 1);
            EXPECT_EQ(d.m_nDMAState, -1);
            board_display_hold_transfers(0);
            board_memory_unregister(memory.data());
            board_memory_unregister(d.m_pDescriptors);
        }
    });
}

TEST_F(LedOutput, SpeedTableSetsTheHeaderTimingAndFrameType)
{
    struct Case {
        uint8_t configured, storedAfter, applied;
        uint16_t frameRate, bankswap, crc, frameType;
    };
    const Case cases[] = {
        {255, 240, 240, 4206, 12500, 18, 1}, {240, 240, 240, 4206, 12500, 18, 1},
        {120, 120, 120, 8413, 25000, 37, 1}, {100, 100, 60, 16827, 50000, 74, 1},
        {60, 60, 60, 16827, 50000, 74, 1},   {50, 50, 50, 20192, 59400, 88, 2},
        {30, 30, 30, 33654, 59050, 93, 1},
    };
    for (const Case& c : cases) {
        CDisplayDriver d;
        d.m_nConfiguredLinkSpeed = c.configured;
        d.SetDynamicCadrune4Registers();
        EXPECT_EQ(d.m_nConfiguredLinkSpeed, c.storedAfter);
        EXPECT_EQ(d.m_nAppliedLinkSpeed, c.applied);
        EXPECT_EQ(d.m_nDefaultFrameType, c.frameType);
        for (const CDRN4_HEADER& h : d.m_Headers) {
            EXPECT_EQ(h.words[5], c.frameType);
            EXPECT_EQ(h.words[6], 0);
            EXPECT_EQ(h.words[7], c.frameRate);
            EXPECT_EQ(h.words[9], c.bankswap);
            EXPECT_EQ(h.words[12], c.crc);
        }
    }
}

TEST_F(LedOutput, HeadersReachTheLinkAs28WordsThenABankSwap)
{
    RunInKernel([&] {
        CDisplayDriver d;
        d.m_Headers[0].words[20] = 0x1234;  // a module count: never sent
        d.Set_Cadrune4_Dimming(0x80);
        EXPECT_EQ(d.m_Headers[0].words[8], 0x8080);
        EXPECT_EQ(d.m_Headers[1].words[8], 0x8080);
        EXPECT_EQ(d.m_Headers[2].words[8], 0x3333);
        EXPECT_EQ(board_link_header(0), HeaderWords(d, 0));
        EXPECT_EQ(board_link_header(1), HeaderWords(d, 1));
        EXPECT_EQ(board_link_header(0).size(), 28u);
        const std::vector<uint32_t> controls = board_link_header_controls();
        const std::vector<uint32_t> expected = {0x00010001, 0x00010002, 0x00020001, 0x00020002, 0x00020004, 0};
        EXPECT_EQ(controls, expected);
        EXPECT_EQ(board_link_bank_swaps(), 1u);

        d.Set_Cadrune4_Frame_Type(0x211);  // face calibration: link gamma off
        EXPECT_EQ(board_link_register(0x10) & 2u, 2u);
        EXPECT_EQ(board_link_header(1)[5], 0x211u);
        d.Set_Cadrune4_Frame_Type(0xFFFF);  // back to the default, gamma on
        EXPECT_EQ(board_link_register(0x10) & 2u, 0u);
        EXPECT_EQ(board_link_header(0)[5], 1u);
        d.Enable_Fans(2);
        EXPECT_EQ(board_link_header(0)[26], 0x2FFu);  // halfword 27 is the 27th word sent
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Without the driver mutex two header sequences would interleave in the link
// logic, which then faults (open without close, wrong lengths).
TEST_F(LedOutput, HeaderChangesFromTwoThreadsNeverInterleave)
{
    CDisplayDriver d;
    RunInKernel([&] {
        SpawnThread([&] {
            for (int i = 0; i < 40; ++i)
                d.Set_Cadrune4_Dimming(static_cast<uint8_t>(i));
        }, 10);
        for (int i = 0; i < 40; ++i)
            d.Enable_Fans(static_cast<uint8_t>(i));
    }, 10);
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(board_link_bank_swaps(), 80u);
}

TEST_F(LedOutput, BrightnessIsAPercentageOnTheTLineAndWrittenOnlyWhenItChanges)
{
    RunInKernel([&] {
        CDisplayDriver d;
        d.m_DiagnosticsAPP.m_nDisplayLineType = 'T';
        d.SetBrightness(50);
        EXPECT_EQ(board_display_register(0x00) & 0xFF, 127);
        EXPECT_EQ(board_link_header(0)[8], 0x7F7Fu);
        const unsigned swaps = board_link_bank_swaps();
        d.SetBrightness(50);
        EXPECT_EQ(board_link_bank_swaps(), swaps);
        d.m_DiagnosticsAPP.m_nDisplayLineType = 'V';
        d.SetBrightness(50);
        EXPECT_EQ(board_display_register(0x00) & 0xFF, 50);
    });
}

TEST_F(LedOutput, ConfigurationProgramsTheLogicAndWritesGeometryGammaAndVersion)
{
    RunInKernel([&] {
        CDisplayDriver d;
        std::vector<uint8_t> memory;
        ASSERT_EQ(1, Configure(d, memory, 64, 256, 24, 220));
        EXPECT_EQ(board_display_register(0x04), 64);
        EXPECT_EQ(board_display_register(0x02), 256);
        EXPECT_EQ(board_display_register(0x06), 220);
        EXPECT_STREQ(d.GetDisplayDriverVersion(), "KW9026817.RBF-3.34");
        EXPECT_EQ(board_link_gamma().size(), 256u);
        EXPECT_EQ(board_display_wexo_block().size(), 4096u);
        EXPECT_EQ(d.GetRefreshRate(), 120);
        // Face calibration: the enable acts once for the same face.
        d.Set_2x14_Face_Cal_Enable(2);
        EXPECT_EQ(board_display_register(0x18), 2);
        EXPECT_EQ(board_link_register(0x30) >> 24, 1u);
        EXPECT_EQ(board_link_register(0x2C) >> 24, 0u);
        reg_write16(0xF0400018u, 0x55);  // a second call of the same face writes nothing
        d.Set_2x14_Face_Cal_Enable(2);
        EXPECT_EQ(board_display_register(0x18), 0x55);
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
}
