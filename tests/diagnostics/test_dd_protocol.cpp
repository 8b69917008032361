// The display drivers' serial diagnostics in virtual time: reply frames
// taken apart by the link layer, and polling passes against a scripted line
// of display drivers that echoes every character, answers read requests
// from value tables and ends each command with the prompt; and one pass
// through the serial driver on UART 1's board model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board_host.h"
#include "comm/CR7SerialDriver.h"
#include "common/cpu/interrupts.h"
#include "diagnostics/CDDSerialStack.h"
#include "diagnostics/CNotifications.h"
#include "system/CConfig.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One face of `drivers` drivers of 32 x 32 pixels: one MLC, 2 x 2 modules
// of 16 pixels.
void MakeSign(CConfig& config, CNotifications& db, unsigned drivers)
{
    memset(config.m_Wexo, 0, sizeof config.m_Wexo);
    uint8_t* sign = config.GetWexoSignConfig()->bytes;
    put16(sign + WEXO_SIGN_FACECOUNT, 1);
    put16(sign + WEXO_SIGN_DDCOUNT, static_cast<uint16_t>(drivers));
    for (unsigned d = 0; d < drivers; ++d) {
        uint8_t* b = sign + WEXO_SIGN_DDRECORDS + d * WEXO_DD_RECORD_SIZE;
        put16(b + WEXO_DD_H, 32);
        put16(b + WEXO_DD_W, 32);
        b[WEXO_DD_ROWH] = 32;
        put16(b + WEXO_DD_COLW, 32);
    }
    db.CreateDatabase(config.GetWexoSignConfig(), 16, 16);
}

// The value a scripted driver holds for an item of a device at a pixel place.
uint16_t Value(unsigned dd, unsigned type, unsigned area, unsigned row, unsigned column, unsigned item)
{
    return static_cast<uint16_t>(0x1000 + dd * 0x700 + type * 0x131 + area * 17 + row * 3 + column * 5 + item * 11);
}

uint16_t Sum(const std::string& s)
{
    uint16_t sum = 0;
    for (unsigned char c : s)
        sum = static_cast<uint16_t>(sum + c);
    return sum;
}

// A line of display drivers, as a lower layer of the link layer (every
// character is echoed at once: the echo reaches the link layer before the
// sender waits for it), or on the far end of a board UART's line (what the
// UART sends is taken, the answers arrive on its receive line).
class ScriptedLine : public CProtocol {
public:
    CDDLinkLayer* link = nullptr;
    std::vector<std::string> commands;
    std::set<unsigned> silent;  // addresses that never answer a connect
    bool wrongChecksum = false;
    bool lowerCase = false;
    int connected = -1;
    int uart = -1;  // the far end of this board UART's line, else under the link layer

    int Poll() override { return 0; }
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
    int SendData(unsigned char* data, unsigned long length) override
    {
        for (unsigned long i = 0; i < length; ++i)
            Take(static_cast<char>(data[i]));
        return static_cast<int>(length);
    }

private:
    std::string line_;
    bool mute_ = false;

    void Feed(const std::string& s)
    {
        if (uart >= 0)
            board_uart_inject(uart, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        else
            link->ProcessData(reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), s.size());
    }

public:
    // A character the controller put on the line.
    void Take(char c)
    {
        if (mute_) {  // the sender gave up on the silent connect
            mute_ = false;
            line_.clear();
        }
        if (line_.empty() && c == 'd')
            connected = -1;
        line_ += c;
        if (line_.rfind("ds ", 0) == 0 && c == '\r') {
            unsigned a = 0, b = 0, z = 0;
            sscanf(line_.c_str(), "ds %x %x %x", &a, &b, &z);
            if (!silent.count(a))
                connected = static_cast<int>(a);
        }
        if (line_.size() == 4 && line_.rfind("ds ", 0) == 0 && silent.count(static_cast<unsigned>(c - '0'))) {
            mute_ = true;  // the addressed driver does not answer
            commands.push_back(line_);
            return;
        }
        Feed(std::string(1, c));
        if (c != '\r')
            return;
        const std::string command = line_.substr(0, line_.size() - 1);
        line_.clear();
        if (command[0] != 'S') {
            commands.push_back(command);
            Feed(">");
            return;
        }
        // A read request: the text to "|", then its checksum.
        const size_t bar = command.find('|');
        commands.push_back(command.substr(0, bar + 1));
        unsigned type = 0, area = 0, row = 0, column = 0, item = 0, mode = 0, width = 0, count = 0;
        sscanf(command.c_str(), "S %2x%2x %4x %4x 0003[%4x %4x %4x]%4x|", &type, &area, &row, &column, &item, &mode,
               &width, &count);
        EXPECT_EQ(Sum(command.substr(0, bar + 1)), std::stoul(command.substr(bar + 1), nullptr, 16));
        std::string frame = "R00{";
        for (unsigned k = 0; k < count; ++k) {
            const bool modules = type == 2;
            const uint16_t v = Value(connected < 0 ? 99 : connected, type, area, row, column + (modules ? 16 * k : 0),
                                     item + (modules ? 0 : k));
            char text[16];
            if (width == 0xC)
                snprintf(text, sizeof text, "%04X%04X", v, v);
            else
                snprintf(text, sizeof text, "%04X", v);
            frame += text;
            if (k + 1 < count)
                frame += ' ';
        }
        frame += "}00|";
        char sum[8];
        snprintf(sum, sizeof sum, lowerCase ? "%04x\r" : "%04X\r", Sum(frame) + (wrongChecksum ? 1 : 0));
        Feed(frame + sum + ">");
    }
};

struct Rig {
    CConfig config;
    CNotifications db;
    CDDSerialStack stack;
    ScriptedLine line;
    explicit Rig(unsigned drivers)
    {
        MakeSign(config, db, drivers);
        db.Init();
        stack.m_AppLayer.m_pDB = &db;
        stack.m_LinkLayer.SetLayers(&stack.m_AppLayer, &line);
        line.link = &stack.m_LinkLayer;
        stack.m_LinkLayer.ConfigureDriver(0);
    }
    uint32_t Get(unsigned dd, unsigned index, uint8_t type, uint8_t area, uint16_t item, uint8_t width)
    {
        uint8_t v[4] = {}, status = 0;
        EXPECT_EQ(1, db.CDiagDatabase::GetDataBaseValue(dd, index, type, area, item, width, &status, v));
        return width == 10 ? uint32_t(v[0] << 8 | v[1]) : uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
    }
};

// The session commands of a pass over two drivers ("DS X" twice before each
// connect and once after), checked; they are returned.
std::vector<std::string> ExpectTwoDriverSessions(const std::vector<std::string>& commands)
{
    std::vector<std::string> sessions;
    for (const std::string& c : commands)
        if (c[0] != 'S')
            sessions.push_back(c);
    const std::vector<std::string> expected = {"DS X", "DS X", "ds 0 0 0", "DS X", "DS X", "DS X", "ds 1 0 0", "DS X"};
    EXPECT_EQ(expected, sessions);
    return sessions;
}

}  // namespace

TEST(DdProtocol, ReplyFramesStoreOnlyWhatIsAskedAndChecked)
{
    // Checksum: 0 correct, 1 wrong, 2 correct in lower case; the sum runs
    // from the last "R".
    struct Case {
        const char* name;
        std::string frame;
        int checksum;
        std::vector<uint16_t> stored;  // the five places after the frame
    } cases[] = {
        {"three values", "R{0001 0002 0003}|", 0, {1, 2, 3, 0xEEEE, 0xEEEE}},
        {"wrong checksum", "R{0001 0002 0003}|", 1, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}},
        {"lower-case checksum", "R{00aa 00bb 00cc}|", 2, {0xAA, 0xBB, 0xCC, 0xEEEE, 0xEEEE}},
        {"R mid-frame", "R{0009 00R{0001 0002 0003}|", 0, {1, 2, 3, 0xEEEE, 0xEEEE}},
        {"more than asked", "R{0001 0002 0003 0004 0005 0006}|", 0, {1, 2, 3, 4, 0xEEEE}},
        {"header and trailer count", "Rxy{0001}ab|", 0, {1, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}},
    };
    RunInKernel([&] {
        for (const Case& c : cases) {
            Rig rig(1);
            std::string frame = c.frame;
            char sum[8];
            snprintf(sum, sizeof sum, c.checksum == 2 ? "%04x\r" : "%04X\r",
                     Sum(frame.substr(frame.rfind('R'))) + (c.checksum == 1 ? 1 : 0));
            frame += sum;
            uint8_t area[12];
            memset(area, 0xEE, sizeof area);
            CDDAppLayer& app = rig.stack.m_AppLayer;
            app.m_pDestination = area;
            app.m_pDestinationEnd = area + 8;  // four values fit
            app.m_nMaxValues = 5;
            app.m_nStride = 1;
            app.m_nWidth = 10;
            rig.stack.m_LinkLayer.ProcessData(reinterpret_cast<unsigned char*>(&frame[0]), frame.size());
            for (size_t i = 0; i < c.stored.size(); ++i)
                EXPECT_EQ(c.stored[i], area[2 * i] << 8 | area[2 * i + 1]) << c.name << " value " << i;
            ULONG flags = 0;
            EXPECT_EQ(TX_SUCCESS, tx_event_flags_get(&rig.stack.m_LinkLayer.dd_event_flags, DD_FLAG_FRAME, TX_OR_CLEAR,
                                                     &flags, TX_NO_WAIT))
                << c.name;
        }
        // Data longer than the buffer drop the frame.
        Rig rig(1);
        uint8_t area[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        CDDAppLayer& app = rig.stack.m_AppLayer;
        app.m_pDestination = area;
        app.m_pDestinationEnd = area + 4;
        app.m_nMaxValues = 2;
        app.m_nWidth = 10;
        std::string frame = "R{0001 " + std::string(DD_REPLY_BUFFER, '0') + "}|";
        char sum[8];
        snprintf(sum, sizeof sum, "%04X\r", Sum(frame));
        frame += sum;
        rig.stack.m_LinkLayer.ProcessData(reinterpret_cast<unsigned char*>(&frame[0]), frame.size());
        EXPECT_EQ(0xEE, area[1]);
    });
}

TEST(DdProtocol, PassCopiesEveryAreaAndPacesTheCommands)
{
    RunInKernel([&] {
        Rig rig(2);
        CDDAppLayer& app = rig.stack.m_AppLayer;
        EXPECT_EQ(1, app.GetAllData());
        const std::vector<std::string> sessions = ExpectTwoDriverSessions(rig.line.commands);
        // Each driver: three own requests, three for its MLC, four for each
        // of its two module runs.
        EXPECT_EQ(2u * (3 + 3 + 8), rig.line.commands.size() - sessions.size());
        EXPECT_EQ("S 0000 0000 0000 0003[0000 0004 000A]0041|", rig.line.commands[3]);
        EXPECT_EQ("S 0201 0010 0000 0003[0003 0002 000A]0002|", rig.line.commands[13]);
        for (unsigned dd = 0; dd < 2; ++dd) {
            for (uint16_t item : {0, 1, 64})
                EXPECT_EQ(Value(dd, 0, 0, 0, 0, item), rig.Get(dd, 0, 0, 0, item, 10));
            EXPECT_EQ(Value(dd, 0, 1, 0, 0, 53), rig.Get(dd, 0, 0, 1, 53, 10));
            for (uint8_t area = 0; area < 3; ++area)
                EXPECT_EQ(Value(dd, 1, area, 0, 0, 6), rig.Get(dd, 0, 1, area, 6, 10));
            for (unsigned m = 0; m < 4; ++m) {
                const unsigned row = m / 2 * 16, column = m % 2 * 16;
                EXPECT_EQ(Value(dd, 2, 1, row, column, 3), rig.Get(dd, m, 2, 1, 3, 10)) << m;
                EXPECT_EQ(Value(dd, 2, 1, row, column, 4), rig.Get(dd, m, 2, 1, 4, 10)) << m;
                const uint32_t v10 = Value(dd, 2, 2, row, column, 10), v2 = Value(dd, 2, 2, row, column, 2);
                EXPECT_EQ(v10 << 16 | v10, rig.Get(dd, m, 2, 2, 10, 12)) << m;
                EXPECT_EQ(v2 << 16 | v2, rig.Get(dd, m, 2, 2, 2, 12)) << m;
                EXPECT_EQ(0x7F7Fu, rig.Get(dd, m, 2, 1, 5, 10)) << m;  // untouched default
            }
            uint32_t count = 9;
            bool responded = false, complete = false;
            rig.db.GetCommErr(dd, &count, &responded, &complete);
            EXPECT_EQ(0u, count);
            EXPECT_TRUE(responded && complete);
        }
        EXPECT_EQ(12u, app.m_nPollPeriod);
        EXPECT_EQ(1, rig.db.m_bDBReady);
        EXPECT_EQ(1, rig.db.m_bLoggingOn);

        // The last driver falls silent: its connect fails after 100 ticks,
        // the failure is counted and the period returns to 1.
        rig.line.silent.insert(1);
        rig.line.commands.clear();
        const ULONG before = tx_time_get();
        app.GetAllData();
        const ULONG spent = tx_time_get() - before;
        EXPECT_GE(spent, 100u);
        EXPECT_LT(spent, 200u);
        uint32_t count = 0;
        bool responded = true, complete = true;
        rig.db.GetCommErr(1, &count, &responded, &complete);
        EXPECT_EQ(1u, count);
        EXPECT_FALSE(responded);
        EXPECT_FALSE(complete);
        EXPECT_EQ(1u, app.m_nPollPeriod);
        EXPECT_EQ("ds 1", rig.line.commands[rig.line.commands.size() - 2]);  // then the disconnect
    });
}

TEST(DdProtocol, WrongChecksumsStoreNothingYetSucceedAndLowerCaseIsRead)
{
    RunInKernel([&] {
        Rig rig(1);
        rig.line.wrongChecksum = true;
        rig.stack.m_AppLayer.GetAllData();
        EXPECT_EQ(0x0040u, rig.Get(0, 0, 0, 0, 0, 10));  // the default stays
        bool responded = false, complete = false;
        rig.db.GetCommErr(0, nullptr, &responded, &complete);
        EXPECT_TRUE(responded && complete);
        rig.line.wrongChecksum = false;
        rig.line.lowerCase = true;
        rig.stack.m_AppLayer.GetAllData();
        EXPECT_EQ(Value(0, 0, 0, 0, 0, 0), rig.Get(0, 0, 0, 0, 0, 10));
    });
}

TEST(DdProtocol, TaskTicksFollowThePeriodAndStopWhileTheTunnelIsOpen)
{
    RunInKernel([&] {
        Rig rig(1);
        CDDAppLayer& app = rig.stack.m_AppLayer;
        app.Task();  // period 1: a pass at once, then period 12
        EXPECT_EQ(12u, app.m_nPollPeriod);
        const size_t afterFirst = rig.line.commands.size();
        for (int i = 0; i < 11; ++i)
            app.Task();
        EXPECT_EQ(afterFirst, rig.line.commands.size());
        rig.db.m_bTunnelOpen = 1;
        app.Task();
        EXPECT_EQ(11u, app.m_nPassTicks);
        EXPECT_EQ(afterFirst, rig.line.commands.size());
        rig.db.m_bTunnelOpen = 0;
        app.Task();
        EXPECT_EQ(0u, app.m_nPassTicks);
        EXPECT_EQ(2 * afterFirst, rig.line.commands.size());
    });
}

TEST(DdProtocol, HexHelpers)
{
    EXPECT_EQ(255, Char2Hex('g'));
    EXPECT_EQ(10, Char2Hex('a'));
    EXPECT_EQ(15, Char2Hex('F'));
    EXPECT_EQ(0x12AB34CDu, ahtoi("12ab34CD99"));
    EXPECT_EQ(0x7Fu, ahtoi("7F 00"));
    EXPECT_EQ(0u, ahtoi("x1"));
}

namespace {
CR7SerialDriver* g_uartDriver;
void UartSent(void* line, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        static_cast<ScriptedLine*>(line)->Take(static_cast<char>(data[i]));
}
}  // namespace

TEST(DdProtocol, APassOverUartOnesLineBoundThroughTheSerialDriver)
{
    // The stack on UART 1's model as a test binds it: bytes out through the
    // serial driver's transmit interrupt, echoes and replies back through its
    // receive interrupt, taken by the stack's poll ("Comm Tasks" role).
    FreshBoard();
    std::unique_ptr<Rig> made;
    CR7SerialDriver driver;
    g_uartDriver = &driver;
    g_IsrHooks = IsrHooks{};
    g_IsrHooks.serialTxIsr = [](uint32_t uart) {
        if (uart == g_uartDriver->m_pUart)
            g_uartDriver->TxIsr();
    };
    g_IsrHooks.serialRxIsr = [](uint32_t uart, uint8_t c) {
        if (uart == g_uartDriver->m_pUart)
            g_uartDriver->RxIsr(c);
    };
    board_set_interrupt_handlers(external, fit_handler);
    RunInKernel([&] {
        made.reset(new Rig(2));  // its kernel objects belong to this run
        Rig& rig = *made;
        rig.line.uart = 1;
        board_uart_set_output(1, UartSent, &rig.line);
        driver.Initialize(1, 115200, 8, 4385, 4096);
        rig.stack.m_LinkLayer.SetLayers(&rig.stack.m_AppLayer, &rig.stack.m_SerialLayer);
        rig.stack.ConfigureDriver(&driver);
        bool done = false;
        SpawnThread(
            [&] {
                while (!done) {
                    while (rig.stack.Poll()) {
                    }
                    rig.stack.Poll();
                    tx_thread_sleep(1);
                }
            },
            9);
        EXPECT_EQ(1, rig.stack.m_AppLayer.GetAllData());
        const std::vector<std::string> sessions = ExpectTwoDriverSessions(rig.line.commands);
        EXPECT_EQ(2u * (3 + 3 + 8), rig.line.commands.size() - sessions.size());
        // Driver 1 falls silent: no echo, its connect fails after 100 ticks
        // and the disconnect follows.
        rig.line.silent.insert(1);
        rig.line.commands.clear();
        const ULONG before = tx_time_get();
        rig.stack.m_AppLayer.GetAllData();
        const ULONG spent = tx_time_get() - before;
        EXPECT_GE(spent, 100u);  // driver 0's pass takes a tick per echoed character on top
        const std::vector<std::string> silentTail = {"DS X", "ds 1", "DS X"};
        ASSERT_GE(rig.line.commands.size(), 3u);
        EXPECT_EQ(silentTail, std::vector<std::string>(rig.line.commands.end() - 3, rig.line.commands.end()));
        rig.line.silent.clear();
        done = true;
        tx_thread_sleep(2);
    });
    board_uart_set_output(1, nullptr, nullptr);
    board_set_interrupt_handlers(nullptr, nullptr);
    g_IsrHooks = IsrHooks{};
    ASSERT_TRUE(made);
    Rig& rig = *made;
    EXPECT_EQ(115200u, board_uart_baud(1));
    for (unsigned dd = 0; dd < 2; ++dd) {
        uint32_t count = 9;
        bool responded = false, complete = false;
        rig.db.GetCommErr(dd, &count, &responded, &complete);
        EXPECT_EQ(dd, count) << dd;  // the silent pass counted against driver 1
        EXPECT_EQ(dd == 0, responded && complete) << dd;
        for (uint16_t item : {0, 1, 64})
            EXPECT_EQ(Value(dd, 0, 0, 0, 0, item), rig.Get(dd, 0, 0, 0, item, 10)) << dd;
        for (unsigned m = 0; m < 4; ++m)
            EXPECT_EQ(Value(dd, 2, 1, m / 2 * 16, m % 2 * 16, 3), rig.Get(dd, m, 2, 1, 3, 10)) << dd << " " << m;
    }
}
