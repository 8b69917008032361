// The ERTD real-time data protocol through its framing and command layers,
// in virtual time: frames and their responses, every command against the
// playlist, the real-time data buffer, a RAM card and the flash file system,
// and the unframed carriage-return mode of scoreboards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/CERTDCommandLayer.h"
#include "comm/CERTDTransLayer.h"
#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "tests/comm/ERTDFrames.h"
#include "tests/system/SystemTestEnv.h"

using namespace ertdtest;

namespace {
struct Selection {
    int frame;
    int option;
    std::string name;
};
std::vector<Selection> g_selections;
} // namespace

// The display's frame selections, recorded.
extern "C" int __wrap__ZN10CR7Display11SelectFrameEthPc(CR7Display*, uint16_t frame, uint8_t option, char* name)
{
    g_selections.push_back({frame, option, name ? name : "<none>"});
    return 0;
}

namespace {

// Keeps every response frame the framing layer sends.
class Wire : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(unsigned char* data, unsigned long length) override
    {
        sent.emplace_back(reinterpret_cast<char*>(data), length);
        return 0;
    }
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
    std::vector<std::string> sent;
};

struct Stack {
    Stack()
    {
        trans.SetLayers(&command, &wire);
        command.SetLayers(nullptr, &trans);
    }
    // Feeds the bytes; the responses they caused, in one string.
    std::string Feed(const std::string& bytes)
    {
        wire.sent.clear();
        trans.ProcessData(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
        std::string all;
        for (const std::string& s : wire.sent)
            all += s;
        return all;
    }
    Wire wire;
    CERTDTransLayer trans;
    CERTDCommandLayer command;
};

std::string Shown(int offset, int length) { return std::string(g_Peripheral.m_RTD.Read(offset), length); }
std::string Pending(int offset, int length) { return std::string(g_Peripheral.m_RTD.m_pWork + offset, length); }

std::vector<std::string> Playlist()
{
    std::vector<std::string> names;
    for (int i = 0;; ++i) {
        auto* e = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(i));
        if (!e)
            break;
        names.push_back(e->m_szName);
    }
    return names;
}

std::string Field(const std::string& text, size_t width) { return (text + std::string(width, ' ')).substr(0, width); }

// 002 (short names) or 009 (long names): address, mode, duration, a byte
// not read, folder and file.
std::string Sequence(bool longNames, const std::string& address, char mode, const std::string& duration,
                     const std::string& folder, const std::string& file)
{
    const size_t width = longNames ? 32 : 8;
    return std::string(longNames ? "009" : "002") + address + mode + duration + " " + Field(folder, width) +
           Field(file, width);
}

class Ertd : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_selections.clear();
        g_PlaylistManager.RemoveAllEntries();
        memset(g_Peripheral.m_RTD.m_pDisplay, ' ', RTD_SIZE);
        memset(g_Peripheral.m_RTD.m_pWork, ' ', RTD_SIZE);
        g_Peripheral.m_RTD.m_bChanged = 0;
        g_Display.rtdFlags = 0;
    }
};

TEST_F(Ertd, FramesAreAnsweredUnlessTheirFirstHeaderCharacterIsZero)
{
    RunInKernel([] {
        Stack s;
        const std::string data = frame(std::string("0040100100\x02") + "HELLO");
        EXPECT_EQ(response("00"), s.Feed(data));
        EXPECT_EQ("HELLO", Shown(100, 5));
        EXPECT_EQ(1, g_Display.rtdFlags & 1);

        // Executed, never answered.
        EXPECT_EQ("", s.Feed(frame(std::string("0040100200\x02") + "QUIET", "01234567")));
        EXPECT_EQ("QUIET", Shown(200, 5));
        // The response carries the request's first header character.
        EXPECT_EQ(response("04", 'Z'), s.Feed(frame("777", "Z1234567")));
    });
}

TEST_F(Ertd, ChecksumErrorsAreAnsweredWith03AndNotExecuted)
{
    RunInKernel([] {
        Stack s;
        std::string bad = frame(std::string("0040100300\x02") + "WRONG");
        bad[bad.size() - 2] ^= 1;
        EXPECT_EQ(response("03"), s.Feed(bad));
        EXPECT_EQ("     ", Shown(300, 5));

        std::string silent = frame(std::string("0040100300\x02") + "WRONG", "00000000");
        silent[silent.size() - 2] ^= 1;
        EXPECT_EQ("", s.Feed(silent));

        // Checksum characters other than "0"-"9" and "A"-"F" read as 0: "ab"
        // fails a frame whose sum is 0xAB, "g0" passes one whose sum is 0.
        const std::string body = "10000000\x01" "004" "0100400\x02";
        auto withSum = [&body](unsigned wanted) {
            std::string data = "A";
            while (checksum(body + data + "\x04") != checksum(std::string(1, static_cast<char>(wanted))))
                data.back() = static_cast<char>(data.back() + 1);
            return "\x16" + body + data + "\x04";
        };
        EXPECT_EQ(response("03"), s.Feed(withSum(0xAB) + "ab\x17"));
        EXPECT_EQ(response("00"), s.Feed(withSum(0x00) + "g0\x17"));
    });
}

TEST_F(Ertd, AFrameCutByTheNextStartOrACarriageReturnIsLost)
{
    RunInKernel([] {
        Stack s;
        std::string first = frame(std::string("0040100000\x02") + "FIRST");
        first.pop_back();  // no terminator: the next 0x16 ends it
        const std::string second = frame(std::string("0040100010\x02") + "SECOND");
        EXPECT_EQ(response("00"), s.Feed(first + second));
        EXPECT_EQ("     ", Shown(0, 5));
        EXPECT_EQ("SECOND", Shown(10, 6));

        // A 0x0D inside the payload leaves the frame for carriage-return
        // mode: "\r", frame digit 1, number characters "2" "3", a skipped
        // byte, "0" (frame 023), two ignored bytes, then data from offset 0.
        std::string cut = frame(std::string("0040100500\x02") + "NEVER");
        cut = cut.substr(0, 14) + "\r" "123x0ab" "DATA";
        EXPECT_EQ("", s.Feed(cut));
        EXPECT_EQ("     ", Shown(500, 5));
        EXPECT_EQ("DATA", Shown(0, 4));
        ASSERT_EQ(1u, g_selections.size());
        EXPECT_EQ(23, g_selections[0].frame);
    });
}

TEST_F(Ertd, CarriageReturnModeSelectsFramesAndWritesWithAndWithoutImmediateUpdate)
{
    RunInKernel([] {
        Stack s;
        // Frame digit 1 differs from the start's 0: frame 23 selected, data shown.
        s.Feed("\r" "123x0ab" "ONE");
        ASSERT_EQ(1u, g_selections.size());
        EXPECT_EQ(23, g_selections[0].frame);
        EXPECT_EQ(1, g_selections[0].option);
        EXPECT_EQ("<none>", g_selections[0].name);
        EXPECT_EQ("ONE", Shown(0, 3));

        // The same digit again: no selection, the data waits in the work copy.
        s.Feed("\r" "145x0ab" "TWO");
        EXPECT_EQ(1u, g_selections.size());
        EXPECT_EQ("ONE", Shown(0, 3));
        EXPECT_EQ("TWO", Pending(0, 3));

        // A new digit with the frame already selected: shown, not selected again.
        s.Feed("\r" "223x0ab" "SIX");
        EXPECT_EQ(1u, g_selections.size());
        EXPECT_EQ("SIX", Shown(0, 3));

        // A new digit and frame number 0: nothing selected.
        s.Feed("\r" "300x0ab" "NIL");
        EXPECT_EQ(1u, g_selections.size());

        // Not a digit after the carriage return: everything waits for the next one.
        s.Feed("\r" "X" "123x0ab" "BAD");
        EXPECT_EQ("NIL", Shown(0, 3));

        // Data past the end of the buffer is dropped, also beyond 65,535
        // bytes.
        s.Feed("\r" "423x0ab" + std::string(20000, 'B') + std::string(50000, 'C'));
        EXPECT_EQ("BB", Shown(0, 1) + Shown(19999, 1));

        // A frame starts again with 0x16.
        EXPECT_EQ(response("00"), s.Feed(frame(std::string("0040100000\x02") + "FRAMED")));
    });
}

TEST_F(Ertd, RealTimeDataRangesStayInsideTheBuffer)
{
    struct Case {
        const char* what;
        std::string command;
        const char* code;
    } cases[] = {
        {"offset 19990 with 10 bytes", std::string("0119990\x02") + "0123456789", "00"},
        {"offset 19995 with 10 bytes", std::string("0119995\x02") + "0123456789", "13"},
        {"an offset past the buffer", std::string("0199999\x02") + "X", "13"},
        {"an immediate flag other than 0 or 1", std::string("0200000\x02") + "X", "04"},
        {"no 0x02 before the data", std::string("0100000X") + "X", "04"},
        {"arguments cut short", "010", "04"},
        {"no arguments", "", "04"},
        {"no command number", "", "04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        static std::string s_request;
        static std::string s_code;
        s_request = strcmp(c.what, "no command number") == 0 ? "00" : "004" + c.command;
        s_code = c.code;
        RunInKernel([] {
            Stack s;
            EXPECT_EQ(response(s_code), s.Feed(frame(s_request)));
        });
    }
    SetUp();
    RunInKernel([] {
        Stack s;
        // Without immediate update the data waits in the work copy.
        EXPECT_EQ(response("00"), s.Feed(frame(std::string("004") + "0019990\x02" + "0123456789")));
        EXPECT_EQ("0123456789", Pending(19990, 10));
        EXPECT_EQ("          ", Shown(19990, 10));
        EXPECT_EQ(0, g_Display.rtdFlags & 1);
    });
}

TEST_F(Ertd, BlankRealTimeDataFillsTenRangesAndStopsAtOneOutsideTheBuffer)
{
    RunInKernel([] {
        Stack s;
        memset(g_Peripheral.m_RTD.m_pDisplay, 'x', RTD_SIZE);
        std::string ranges = "00000000050010000005";
        for (int i = 2; i < 10; ++i)
            ranges += "0000000000";
        EXPECT_EQ(response("00"), s.Feed(frame("008" "01" + ranges)));
        EXPECT_EQ("     xxxxx", Shown(0, 10));
        EXPECT_EQ("x     x", Shown(99, 7));
        EXPECT_EQ(1, g_Display.rtdFlags & 1);

        memset(g_Peripheral.m_RTD.m_pDisplay, 'x', RTD_SIZE);
        std::string beyond = "00200000051999500010";
        for (int i = 2; i < 10; ++i)
            beyond += "0000000000";
        EXPECT_EQ(response("13"), s.Feed(frame("008" "01" + beyond)));
        EXPECT_EQ("     ", Shown(200, 5));  // the range before stays blanked
        EXPECT_EQ("xxxxx", Shown(19995, 5));

        EXPECT_EQ(response("04"), s.Feed(frame("008" "07" + ranges)));
    });
}

TEST_F(Ertd, BlankSignAndTheAddressCheck)
{
    RunInKernel([] {
        Stack s;
        s.command.ConfigureDriver(7);
        g_PlaylistManager.InsertEntry(const_cast<char*>("A.R7M"), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(response("05"), s.Feed(frame("00001")));
        EXPECT_EQ(1u, Playlist().size());
        EXPECT_EQ(response("05"), s.Feed(frame(Sequence(false, "01", '0', "00100", "", "A"))));
        EXPECT_EQ(response("05"), s.Feed(frame("0030100001")));
        EXPECT_EQ(response("00"), s.Feed(frame("00007")));
        EXPECT_TRUE(Playlist().empty());
        // Unlisted commands; the number is taken modulo 256.
        EXPECT_EQ(response("04"), s.Feed(frame("00107")));
        EXPECT_EQ(response("04"), s.Feed(frame("0A007")));
        EXPECT_EQ(response("00"), s.Feed(frame("25607")));
    });
}

TEST_F(Ertd, StartSequenceFindsTheMessageOnTheCardOrInTheFlash)
{
    RunInKernel([] {
        InsertCard();
        CardWrite("A.R7M", "x");
        fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
        CardWrite("ORVANTIS\\SCORE.R7M", "x");
        FlashWrite("LongScoreboardName.r7m", "x");
        Stack s;
        g_PlaylistManager.InsertEntry(const_cast<char*>("OLD.R7M"), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);

        EXPECT_EQ(response("00"), s.Feed(frame(Sequence(false, "01", '0', "00300", "", "A"))));
        EXPECT_EQ(std::vector<std::string>{"A.R7M"}, Playlist());
        auto* entry = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(0));
        EXPECT_EQ(300u & 0xFF, entry->m_nDuration);

        EXPECT_EQ(response("00"), s.Feed(frame(Sequence(false, "01", '1', "00300", "ORVANTIS", "SCORE   "))));
        EXPECT_EQ(std::vector<std::string>{"ORVANTIS\\SCORE.R7M"}, Playlist());
        entry = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(0));
        EXPECT_EQ(0u, entry->m_nDuration);

        // Long names; the flash file system matched regardless of case, the
        // entry under the flash file's own name.
        EXPECT_EQ(response("00"), s.Feed(frame(Sequence(true, "01", '1', "00000", "", "LONGSCOREBOARDNAME"))));
        EXPECT_EQ(std::vector<std::string>{"LongScoreboardName.r7m"}, Playlist());

        // Missing, or a name that would leave its folder: 15, playlist kept.
        EXPECT_EQ(response("15"), s.Feed(frame(Sequence(false, "01", '0', "00100", "", "MISSING"))));
        EXPECT_EQ(response("15"), s.Feed(frame(Sequence(false, "01", '0', "00100", "..", "A"))));
        EXPECT_EQ(response("15"), s.Feed(frame(Sequence(false, "01", '0', "00100", "", ""))));
        EXPECT_EQ(response("15"), s.Feed(frame(Sequence(true, "01", '0', "00100", "_FLASH", "A"))));
        EXPECT_EQ(std::vector<std::string>{"LongScoreboardName.r7m"}, Playlist());
        // A mode that is no digit, or a field cut short: 04.
        EXPECT_EQ(response("04"), s.Feed(frame(Sequence(false, "01", 'M', "00100", "", "A"))));
        EXPECT_EQ(response("04"), s.Feed(frame(Sequence(false, "01", '0', "00100", "", "A").substr(0, 20))));
    });
}

TEST_F(Ertd, Mode2EmptiesThePlaylistAndKeepsTheNameForTheNextFrameSelection)
{
    RunInKernel([] {
        InsertCard();
        fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
        CardWrite("ORVANTIS\\GAME.R7M", "x");
        Stack s;
        g_PlaylistManager.InsertEntry(const_cast<char*>("OLD.R7M"), 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(response("00"), s.Feed(frame(Sequence(false, "01", '2', "00000", "ORVANTIS", "GAME"))));
        EXPECT_TRUE(Playlist().empty());
        EXPECT_EQ(response("00"), s.Feed(frame("003010042")));
        EXPECT_EQ(response("00"), s.Feed(frame("003010043")));
        ASSERT_EQ(2u, g_selections.size());
        EXPECT_EQ(42, g_selections[0].frame);
        EXPECT_EQ(1, g_selections[0].option);
        EXPECT_EQ("ORVANTIS\\GAME.R7M", g_selections[0].name);
        EXPECT_EQ("", g_selections[1].name);
    });
}

} // namespace
