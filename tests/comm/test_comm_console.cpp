// The debug console on the board in virtual time: the TCP console on a port
// of the in-process network (line editing, recall, captured monitor output,
// ip_printf, the tunnel to a peer on UART 1, the login while security is on)
// and the serial console on UART 0 with address switch 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>

#include "board.h"
#include "board_host.h"
#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "comm/R7MonitorCommands.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "comm/ip_printf.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "mon_host.h"
#include "nx_host.h"
#include "system/CConfigFile.h"
#include "system/buffs.h"
#include "system/main.h"
#include "tests/comm/CommBoardTest.h"
#include "tests/comm/K27Frames.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

using commtest::g_console;
using commtest::g_beforeComm;
using commtest::g_feeder;

const UINT kConsolePort = 2323;
const std::string kErase = "\r\n" + std::string(44, ' ') + "\rR8>";

// A display driver on UART 1 that answers every character with "<c>".
void dd_answers(void*, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\r')
            continue;
        uint8_t answer[3] = {'<', data[i], '>'};
        board_uart_inject(1, answer, sizeof answer);
    }
}

// A display driver on UART 1 that echoes each character by itself.
void dd_echoes(void*, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        board_uart_inject(1, &data[i], 1);
}

class Console : public commtest::CommBoardTest {
protected:
    void SetUp() override
    {
        CommBoardTest::SetUp();
        CCommEntry e;
        e.m_nType = COMM_TCP;
        e.m_nPort = kConsolePort;
        e.m_nProtocol = COMM_DEBUG;
        g_Comm.AddEntry(&e);
    }
    void TearDown() override
    {
        CommBoardTest::TearDown();
        DD_TCP_Tunnel_Close(0, nullptr);
    }
    void Boot(int address = 5) { CommBoardTest::Boot(address); }
    // Protocol security on: the console asks for "admin" and "s3cret".
    void BootWithLogin()
    {
        g_beforeComm = [] {
            g_Enet.SetAuthentication(true);
            strcpy(g_Enet.m_szUserName, "admin");
            strcpy(g_Enet.m_szPassword, "s3cret");
        };
        Boot();
    }
    static NX_SIM_PEER* Connect(UINT peerPort = 40000) { return CommBoardTest::Connect(kConsolePort, peerPort); }
    static std::string Received(NX_SIM_PEER* peer) { return ReceivedText(peer); }
    static std::string Uart(int uart) { return UartText(uart); }
    // Types text; what the console sent back meanwhile.
    static std::string Type(NX_SIM_PEER* peer, const std::string& text, ULONG ticks = 20)
    {
        size_t before = Received(peer).size();
        nx_sim_tcp_send(peer, reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()));
        Run(ticks);
        return Received(peer).substr(before);
    }
    static std::string SerialType(const std::string& text, ULONG ticks = 30)
    {
        Uart(0);
        board_uart_inject(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        Run(ticks);
        return Uart(0);
    }
    static CMonitorAppLayer& Layer() { return g_Comm.m_MonitorTcpStack.m_AppLayer; }
};

TEST_F(Console, HelpOverTcpThenThePrompt)
{
    Boot();
    // Trace output before any console data goes nowhere.
    ip_printf("early %d\n\r", 1);
    NX_SIM_PEER* peer = Connect();
    EXPECT_EQ("", Received(peer));
    std::string out = Type(peer, "help\r");
    // The first data prompts; the line is echoed; the monitor's help comes
    // over the connection, then the prompt.
    ASSERT_EQ(0u, out.find("R8>help\n\r")) << out;
    EXPECT_NE(std::string::npos, out.find("r8")) << out;
    EXPECT_EQ(out.size() - 3, out.rfind("R8>"));
    EXPECT_EQ(std::string::npos, out.find("early"));
    // Nothing of it reached the monitor's own console.
    EXPECT_EQ(std::string::npos, g_console.find("help"));

    // Firmware commands too, and ip_printf now reaches the console.
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(peer, "r8\r"));
    ip_printf("trace %d\n\r", 7);
    Run(5);
    std::string all = Received(peer);
    EXPECT_EQ(all.size() - 9, all.find("trace 7\n\r"));
}

TEST_F(Console, LineEditingAndRecall)
{
    Boot();
    NX_SIM_PEER* peer = Connect();
    Type(peer, "\r");  // the first prompt, an empty line
    // Backspace on an empty line sends nothing; otherwise BS, blank, BS.
    EXPECT_EQ("", Type(peer, "\b"));
    EXPECT_EQ("r8x\b \b", Type(peer, "r8x\b"));
    EXPECT_EQ("\n\rQuorvane R8\r\nR8>", Type(peer, "\r"));
    // Up-arrow with one entry: the erase text, then the line.
    EXPECT_EQ("\x1b[A" + kErase + "r8", Type(peer, "\x1b[A"));
    Type(peer, "\r");  // the same line again is stored once
    EXPECT_EQ(0, strcmp("r8", Layer().m_History[0].text));
    EXPECT_EQ(0, Layer().m_History[1].length);

    const char* lines[] = {"r8 -x 1", "r8 -x 2", "r8 -x 3", "r8 -x 4", "r8 -x 5", "r8 -x 6"};
    for (const char* line : lines)
        Type(peer, std::string(line) + "\r");
    // Five entries, newest first; six recalls cycle back to the newest.
    const char* expected[] = {"r8 -x 6", "r8 -x 5", "r8 -x 4", "r8 -x 3", "r8 -x 2", "r8 -x 6"};
    for (const char* e : expected)
        EXPECT_EQ("\x1b[A" + kErase + e, Type(peer, "\x1b[A"));
    // The recalled line runs when the line ends.
    EXPECT_EQ("\n\rR8>", Type(peer, "\r"));
    EXPECT_EQ(0, strcmp("r8 -x 6", Layer().m_History[0].text));

    // Characters past the 127th are dropped, not echoed.
    std::string longLine(130, 'y');
    EXPECT_EQ(std::string(127, 'y'), Type(peer, longLine));
    EXPECT_EQ(127, Layer().m_nLineLength);
    Type(peer, "\r");
}

TEST_F(Console, CapturedOutputIsSentByLines)
{
    Boot();
    NX_SIM_PEER* peer = Connect();
    Type(peer, "\r");
    // With tcp_redirect on, everything the monitor prints goes to the console.
    Type(peer, "r8 -d system tcp_redirect 1\r");
    size_t before = Received(peer).size();
    // Short pieces wait for a line end with more than four characters.
    mon_printf("ab\r");
    Run(5);
    EXPECT_EQ(before, Received(peer).size());
    mon_printf("cdef\n");
    Run(5);
    EXPECT_EQ("ab\rcdef\n", Received(peer).substr(before));
    // A run longer than the collector without a line end is sent when full.
    before = Received(peer).size();
    mon_printf("%s", std::string(450, 'z').c_str());
    Run(5);
    EXPECT_EQ(std::string(400, 'z'), Received(peer).substr(before));
    Type(peer, "r8 -d system tcp_redirect 0\r");
    mon_printf("after\r\n");
    Run(5);
    EXPECT_NE(std::string::npos, g_console.find("after"));
}

TEST_F(Console, TheTunnelToTheDisplayDriverPort)
{
    Boot();
    NX_SIM_PEER* peer = Connect();
    Type(peer, "\r");
    Uart(1);
    // "DD" opens the tunnel and kicks the display driver with a CR.
    EXPECT_EQ("DD\n\rR8>", Type(peer, "DD\r"));
    EXPECT_TRUE(monitor_tunnel_open());
    EXPECT_EQ("\r", Uart(1));
    // A silent display driver: each character comes back with "*".
    EXPECT_EQ("x*q*", Type(peer, "xq", 100));
    EXPECT_EQ("xq", Uart(1));
    // "xquit" and a line end leave: only the last four characters count.
    EXPECT_EQ("u*i*t*\n\rR8>", Type(peer, "uit\r", 100));
    EXPECT_FALSE(monitor_tunnel_open());

    // A display driver that answers: its answer is relayed.
    board_uart_set_output(1, dd_answers, nullptr);
    Type(peer, "DD\r");
    EXPECT_EQ("<a>", Type(peer, "a", 100));
    // The window is lower-cased; bytes after the quitting line end are dropped.
    EXPECT_EQ("<Q><u><I><t>\n\rR8>", Type(peer, "QuIt\rr8\r", 100));
    EXPECT_FALSE(monitor_tunnel_open());
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(peer, "r8\r"));
}

// A display driver that echoes each byte alone: the echo of the kick after
// "DD" and of every key come through at once, 20 keys in a row.  "Comm
// Tasks" waits on the serial ports' receive flag too; no answer may depend
// on which of the two waiters a byte wakes.  What the driver sends between
// keys comes through within a few ticks as well.
TEST_F(Console, EachSingleByteAnswerOfTheDisplayDriverComesThroughWithItsKey)
{
    Boot();
    NX_SIM_PEER* peer = Connect();
    Type(peer, "\r");
    board_uart_set_output(1, dd_echoes, nullptr);
    EXPECT_EQ("DD\n\rR8>\r", Type(peer, "DD\r"));
    ASSERT_TRUE(monitor_tunnel_open());
    for (char key : std::string("abcdefghijklmnopqrst"))
        EXPECT_EQ(std::string(1, key), Type(peer, std::string(1, key), 20));
    const size_t before = Received(peer).size();
    const uint8_t ready[] = {'r', 'e', 'a', 'd', 'y'};
    board_uart_inject(1, ready, sizeof ready);
    Run(5);
    EXPECT_EQ("ready", Received(peer).substr(before));
    EXPECT_EQ("quit\n\rR8>", Type(peer, "quit\r", 100));
}

// Inside the tunnel the console looks at serial port 2 every tick; a
// connection silent for 6000 ticks still ends, and the tunnel with it.
TEST_F(Console, InsideTheTunnelASilentConnectionStillEndsAfter6000Ticks)
{
    Boot();
    NX_SIM_PEER* peer = Connect();
    Type(peer, "\r");
    Type(peer, "DD\r");
    ASSERT_TRUE(monitor_tunnel_open());
    Run(5900);
    EXPECT_EQ(NX_SIM_CONNECTED, nx_sim_tcp_state(peer));
    Run(200);
    EXPECT_EQ(NX_SIM_CLOSED_BY_CONTROLLER, nx_sim_tcp_state(peer));
    EXPECT_FALSE(monitor_tunnel_open());
}

// The tunnel ends with the TCP connection that opened it: the next connection
// finds the console in line mode.  A "DD" typed on the serial console is left
// to the serial console.
TEST_F(Console, ADroppedConnectionInsideTheTunnelClosesIt)
{
    Boot();
    NX_SIM_PEER* peer = Connect(40001);
    Type(peer, "\r");
    EXPECT_EQ("DD\n\rR8>", Type(peer, "DD\r"));
    EXPECT_EQ("x*", Type(peer, "x", 100));
    Uart(1);
    nx_sim_tcp_close(peer);
    Run(20);
    EXPECT_FALSE(monitor_tunnel_open());

    NX_SIM_PEER* next = Connect(40002);
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(next, "r8\r"));
    EXPECT_EQ("", Uart(1));
    nx_sim_tcp_close(next);
    Run(20);

    DD_TCP_Tunnel_Open(0, nullptr);  // as "DD" on the serial console
    NX_SIM_PEER* third = Connect(40003);
    nx_sim_tcp_close(third);
    Run(20);
    EXPECT_TRUE(monitor_tunnel_open());
}

// A display driver that talks without pause (a line every 2 ticks): each key
// still reaches serial port 2 within a few ticks, every line reaches the
// console, and "quit" or the end of the connection leaves the tunnel at once;
// the next client is served in line mode.
TEST_F(Console, ADisplayDriverThatTalksWithoutPauseHoldsNeitherKeysNorTheWayOut)
{
    Boot();
    const std::string line = "status 0042\r\n";
    int said = 0;
    auto talk = [&](ULONG ticks) {
        for (ULONG t = 0; t < ticks; t += 2, ++said) {
            board_uart_inject(1, reinterpret_cast<const uint8_t*>(line.data()), line.size());
            Run(2);
        }
    };
    auto send = [](NX_SIM_PEER* peer, const std::string& text) {
        nx_sim_tcp_send(peer, reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()));
    };
    auto lines = [&](const std::string& text) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
            ++n;
        return n;
    };
    UINT peerPort = 40001;
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "the connection closes");
        NX_SIM_PEER* peer = Connect(peerPort++);
        Type(peer, "\r");
        send(peer, "DD\r");
        talk(20);
        ASSERT_TRUE(monitor_tunnel_open());
        Uart(1);
        const size_t opened = Received(peer).size();
        const int saidBefore = said;
        for (char key : std::string("abcdefghij")) {
            send(peer, std::string(1, key));
            talk(10);
            EXPECT_EQ(std::string(1, key), Uart(1));
        }
        talk(10);
        // What the driver said while the keys went out came through whole
        // (the last line may still be on the wire).
        EXPECT_GE(lines(Received(peer).substr(opened)), said - saidBefore - 1);
        if (quit) {
            send(peer, "quit\r");
            talk(60);
            const std::string out = Received(peer);
            EXPECT_EQ(out.size() - 5, out.rfind("\n\rR8>")) << out.substr(out.size() - 40);
            EXPECT_FALSE(monitor_tunnel_open());
            nx_sim_tcp_close(peer);
        } else {
            nx_sim_tcp_close(peer);
            talk(10);
            EXPECT_FALSE(monitor_tunnel_open());
        }
        talk(10);
        Uart(1);
        NX_SIM_PEER* next = Connect(peerPort++);
        EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(next, "r8\r"));
        EXPECT_EQ("", Uart(1));
        nx_sim_tcp_close(next);
        Run(20);
    }
}

// Keys typed ahead inside the tunnel (a paste, or keys that piled up while
// the controller was busy with a burst of commands), under a silent display
// driver and under one that floods serial port 2 faster than its line
// carries: "quit" or the end of the connection ends the tunnel at once, the
// keys that have not crossed the line yet are dropped and so is what the
// driver still said, and the next client's Enter gets the prompt within a
// second.
TEST_F(Console, KeysTypedAheadInsideTheTunnelHoldNeitherTheWayOutNorTheNextClient)
{
    Boot();
    const std::string said = "status 0042 of a driver that never stops\r\n";
    bool flooding = false;
    // 19200 baud carry about 19 bytes a tick; the flood is 20 lines a tick.
    auto run = [&](ULONG ticks) {
        for (ULONG t = 0; t < ticks; ++t) {
            for (int n = 0; flooding && n < 20; ++n)
                board_uart_inject(1, reinterpret_cast<const uint8_t*>(said.data()), said.size());
            Run(1);
        }
    };
    // Ticks until the text is received after `from`, at most `limit`.
    auto until = [&](NX_SIM_PEER* peer, const std::string& text, size_t from, ULONG limit) {
        ULONG ticks = 0;
        while (Received(peer).find(text, from) == std::string::npos && ticks < limit) {
            run(1);
            ++ticks;
        }
        return ticks;
    };
    auto send = [](NX_SIM_PEER* peer, const std::string& text) {
        nx_sim_tcp_send(peer, reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()));
    };
    const int kKeys = 400;
    UINT peerPort = 40001;
    for (const bool flood : {false, true}) {
        for (const bool quit : {true, false}) {
            SCOPED_TRACE(std::string(flood ? "flooding driver, " : "silent driver, ") +
                         (quit ? "quit" : "the connection closes"));
            flooding = flood;
            NX_SIM_PEER* peer = Connect(peerPort++);
            Type(peer, "\r");
            send(peer, "DD\r");
            run(20);
            ASSERT_TRUE(monitor_tunnel_open());
            Uart(1);
            for (int n = 0; n < kKeys; ++n)
                send(peer, std::string(1, static_cast<char>('a' + n % 26)));
            if (quit) {
                const size_t before = Received(peer).size();
                send(peer, "quit\r");
                EXPECT_LT(until(peer, "\n\rR8>", before, 500), 100u);
                EXPECT_FALSE(monitor_tunnel_open());
                // Nothing of the driver follows the prompt.
                run(50);
                const std::string out = Received(peer);
                EXPECT_EQ(out.size() - 5, out.rfind("\n\rR8>")) << out.substr(out.size() - 60);
                nx_sim_tcp_close(peer);
            } else {
                run(2);
                nx_sim_tcp_close(peer);
                run(5);
                EXPECT_FALSE(monitor_tunnel_open());
            }
            // Keys that had not crossed the line when the tunnel ended never do.
            const std::string crossed = Uart(1);
            EXPECT_LT(crossed.size(), static_cast<size_t>(kKeys));
            run(200);
            EXPECT_EQ("", Uart(1));

            NX_SIM_PEER* next = Connect(peerPort++);
            send(next, "\r");
            EXPECT_LT(until(next, "R8>", 0, 500), 100u);
            EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(next, "r8\r"));
            nx_sim_tcp_close(next);
            flooding = false;
            run(20);
        }
    }
}

// A script that writes its command lines in one go and closes: the lines
// still run, to the last one, but what they print goes nowhere and they
// take no pause each for a client that has gone, so that the next client
// gets its prompt at once (500 "help" lines kept it waiting 25 s).
TEST_F(Console, LinesQueuedByAClientThatClosedRunAtOnceForNobody)
{
    Boot();
    NX_SIM_PEER* script = Connect(40001);
    Type(script, "\r");
    std::string lines;
    for (int n = 0; n < 500; ++n)
        lines += "help\r";
    lines += "r8\r";
    nx_sim_tcp_send(script, reinterpret_cast<const UCHAR*>(lines.data()), static_cast<ULONG>(lines.size()));
    nx_sim_tcp_close(script);

    NX_SIM_PEER* next = Connect(40002);
    nx_sim_tcp_send(next, reinterpret_cast<const UCHAR*>("\r"), 1);
    ULONG ticks = 0;
    while (Received(next).find("R8>") == std::string::npos && ticks < 5000) {
        Run(1);
        ++ticks;
    }
    EXPECT_LT(ticks, 200u);
    EXPECT_STREQ("r8", Layer().m_History[0].text);
    EXPECT_STREQ("help", Layer().m_History[1].text);
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(next, "r8\r"));
}

TEST_F(Console, LoginWhileSecurityIsOn)
{
    BootWithLogin();
    NX_SIM_PEER* peer = Connect(40001);
    EXPECT_EQ("\r\nUser: ", Received(peer));
    // Nothing runs before the login; the password is not echoed.
    EXPECT_EQ("r8\r\nPassword: ", Type(peer, "r8\r\n"));
    EXPECT_EQ("\r\nLogin incorrect\r\nUser: ", Type(peer, "x\r"));
    ip_printf("secret trace\n\r");
    Run(5);
    EXPECT_EQ(std::string::npos, Received(peer).find("secret trace"));
    Type(peer, "admin\r");
    EXPECT_EQ("\r\nR8>", Type(peer, "s3cret\r\n"));
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(peer, "r8\r"));
    nx_sim_tcp_close(peer);
    Run(20);

    // Three failures close the connection.
    NX_SIM_PEER* other = Connect(40002);
    for (int i = 0; i < 3; ++i)
        Type(other, "admin\rwrong\r");
    Run(20);
    EXPECT_NE(NX_SIM_CONNECTED, nx_sim_tcp_state(other));
    EXPECT_EQ(std::string::npos, Received(other).find("R8>"));
}

// A telnet client ends each line with CR NUL: the login and every line run,
// not only the first (the NUL began the next line and emptied it).
TEST_F(Console, LinesEndedWithCrNulAsATelnetClientSendsThemEachRun)
{
    BootWithLogin();
    NX_SIM_PEER* peer = Connect(40001);
    Type(peer, std::string("admin\r\0", 7));
    EXPECT_EQ("\r\nR8>", Type(peer, std::string("s3cret\r\0", 8)));
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", Type(peer, std::string("r8\r\0", 4))) << n;
    EXPECT_STREQ("r8", Layer().m_History[0].text);
}

// A connection opened at once after a logged-in one closed gets its login
// prompt at once, whether the new request reaches the controller before or
// after the close of the old one.
TEST_F(Console, ClosedAfterALoginAndOpenedAtOnceTheLoginPromptEachTime)
{
    BootWithLogin();
    NX_SIM_PEER* peer = Connect(40010);
    for (UINT round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ("\r\nUser: ", Received(peer));
        Type(peer, "admin\r");
        EXPECT_EQ("\r\nR8>", Type(peer, "s3cret\r"));
        NX_SIM_PEER* next = nullptr;
        if (round % 2) {
            next = nx_sim_tcp_connect(commtest::kPeer, 40011 + round, kConsolePort, 1460);
            nx_sim_tcp_close(peer);
        } else {
            nx_sim_tcp_close(peer);
            next = nx_sim_tcp_connect(commtest::kPeer, 40011 + round, kConsolePort, 1460);
        }
        Run(5);
        peer = next;
    }
    EXPECT_EQ("\r\nUser: ", Received(peer));
    nx_sim_tcp_close(peer);
    Run(20);
}

// ---- passwords beyond ASCII -------------------------------------------------

// A firmware job run by a kernel thread of its own while the test's time runs.
std::function<void()> g_job;
void job_thread(ULONG_PTR)
{
    for (;;) {
        if (g_job) {
            g_job();
            g_job = nullptr;
        }
        tx_thread_sleep(1);
    }
}

// CONFIG.XML with a K27 and a console port and security on with this
// password (an attribute value as a person writes it: UTF-8).
std::string SecureConfig(const std::string& password)
{
    return "<CFG>\r\n<PORT type=\"TCPIP\" num=\"3001\" protocol=\"K27\"/>\r\n"
           "<PORT type=\"TCPIP\" num=\"2323\" protocol=\"DEBUG\"/>\r\n"
           "<SCRTY user=\"Admin\" pswrd=\"" + password + "\" auth=\"ON\"/>\r\n</CFG>\r\n";
}

// The 40-byte proof block of a password and its MD5 digest as a host computes
// them, from Python: each character a 16-bit code unit, low byte first.
struct Proof {
    k27test::Bytes block, digest;
};
Proof PythonProof(const std::string& utf8Password)
{
    static std::map<std::string, Proof> s_known;
    auto known = s_known.find(utf8Password);
    if (known != s_known.end())
        return known->second;
    std::string hexPassword;
    char h[3];
    for (unsigned char c : utf8Password) {
        snprintf(h, sizeof h, "%02x", c);
        hexPassword += h;
    }
    const std::string command =
        "python3 -c \"import sys,hashlib;p=bytes.fromhex(sys.argv[1]).decode('utf-8');"
        "b=b''.join(ord(c).to_bytes(2,'little') for c in p[:20]).ljust(40,b'\\0');"
        "print(b.hex()+hashlib.md5(b).hexdigest())\" " + hexPassword;
    std::string hex;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, f))
            hex += buffer;
        pclose(f);
    }
    Proof proof;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        (i < 80 ? proof.block : proof.digest).push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(40u, proof.block.size());
    EXPECT_EQ(16u, proof.digest.size());
    s_known[utf8Password] = proof;
    return proof;
}

class Passwords : public Console {
protected:
    // Boots on the CONFIG.XML of the flash file system, read as start-up reads it.
    void BootOnConfig()
    {
        g_beforeComm = [] {
            static TX_THREAD thread;
            static unsigned char stack[16 * 1024];
            g_ConfigFile.FromFile(nullptr);
            tx_thread_create(&thread, const_cast<CHAR*>("job"), job_thread, 0, stack, sizeof stack, 15, 15,
                             TX_NO_TIME_SLICE, TX_AUTO_START);
        };
        Boot();
    }
    static void Job(std::function<void()> job)
    {
        g_job = std::move(job);
        Run(50);
        EXPECT_FALSE(g_job);
    }
    // The status of a K27 authentication (mode 0 or 1) on a new connection.
    static int K27Status(const std::string& password, uint8_t mode)
    {
        static UINT s_port = 41000;
        const Proof proof = PythonProof(password);
        k27test::Bytes request = {0x80, 24, mode, 60, 0};
        const k27test::Bytes& p = mode == 1 ? proof.digest : proof.block;
        request.insert(request.end(), p.begin(), p.end());
        NX_SIM_PEER* peer = CommBoardTest::Connect(3001, s_port++);
        const k27test::Bytes packet = k27test::packet(5, 0, 1, &request);
        nx_sim_tcp_send(peer, packet.data(), static_cast<ULONG>(packet.size()));
        Run(20);
        const std::string got = ReceivedText(peer);
        nx_sim_tcp_close(peer);
        Run(20);
        const k27test::Bytes ok = k27test::reply(5, 1, 1, {0x80, 24, 0, 0, 0, 0, 0, 0});
        const k27test::Bytes refused = k27test::reply(5, 1, 1, {0x80, 24, 12, 0, 0, 0, 0, 0});
        const std::string answer = got;
        if (answer == std::string(ok.begin(), ok.end()))
            return 0;
        if (answer == std::string(refused.begin(), refused.end()))
            return 12;
        ADD_FAILURE() << "K27 answer of " << answer.size() << " bytes";
        return -1;
    }
    // True when the console lets Admin in with this password (typed as UTF-8).
    static bool ConsoleLogin(const std::string& password)
    {
        static UINT s_port = 42000;
        NX_SIM_PEER* peer = Console::Connect(s_port++);
        EXPECT_EQ("\r\nUser: ", Received(peer));
        Type(peer, "Admin\r");
        const std::string answer = Type(peer, password + "\r");
        nx_sim_tcp_close(peer);
        Run(20);
        if (answer == "\r\nR8>")
            return true;
        EXPECT_EQ("\r\nLogin incorrect\r\nUser: ", answer);
        return false;
    }
    static void ExpectOnlyThisPasswordOpens(const std::string& right, const std::string& wrong)
    {
        SCOPED_TRACE(right);
        EXPECT_EQ(0, K27Status(right, 0));
        EXPECT_EQ(0, K27Status(right, 1));
        EXPECT_TRUE(ConsoleLogin(right));
        EXPECT_EQ(12, K27Status(wrong, 0));
        EXPECT_EQ(12, K27Status(wrong, 1));
        EXPECT_FALSE(ConsoleLogin(wrong));
    }
};

TEST_F(Passwords, ALatin1PasswordOpensK27AndTheConsoleAlsoAfterTheFirmwareWroteItBack)
{
    const std::string password = "Gr\xC3\xBC\xC3\x9F" "e";  // "Grüße" in UTF-8
    FlashWrite("CONFIG.XML", SecureConfig(password));
    BootOnConfig();
    ASSERT_EQ(1, g_Enet.m_bAuthentication);
    ExpectOnlyThisPasswordOpens(password, "Grusse");

    // The firmware writes the configuration back and starts again on it.
    Job([] { g_ConfigFile.ToFile(nullptr, 0); });
    std::string written;
    ASSERT_TRUE(FlashFile("CONFIG.XML", &written));
    EXPECT_NE(std::string::npos, written.find("pswrd=\"Gr&#xFC;&#xDF;e\"")) << written;
    EXPECT_TRUE(XmlWellFormed(written));
    TearDown();
    SetUp();
    FlashWrite("CONFIG.XML", written);
    BootOnConfig();
    ASSERT_EQ(1, g_Enet.m_bAuthentication);
    ExpectOnlyThisPasswordOpens(password, "Grusse");

    // A password the configuration cannot hold is refused at reading and
    // logged; the password held before still opens.
    const std::string euro = "\xE2\x82\xAC" "uro";  // "€uro"
    FlashWrite("CONFIG.XML", SecureConfig(euro));
    Job([] { g_ConfigFile.FromFile(nullptr); });
    std::string log;
    ASSERT_TRUE(FlashFile("LOG.XML", &log));
    EXPECT_NE(std::string::npos, log.find("password refused")) << log;
    EXPECT_EQ(std::string::npos, log.find("uro")) << "the password is not logged";
    ExpectOnlyThisPasswordOpens(password, euro);
}

TEST_F(Console, TheSerialConsoleOnUart0WithAddressSwitch0)
{
    Boot(0);
    EXPECT_EQ(0, MonHostConsoleDevice());
    EXPECT_EQ(115200u, board_uart_baud(0));
    EXPECT_EQ("R8>", Uart(0));
    // The line is echoed by the console; the monitor prints on its console,
    // which is this UART now.
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", SerialType("r8\r"));
    EXPECT_EQ("\n\rR8>", SerialType("\r"));
    // The firmware's serial console print.
    g_IsrHooks.monitorConsoleWrite("+5V Error\r\n");
    Run(5);
    EXPECT_EQ("+5V Error\r\n", Uart(0));
    // "DD" on the serial console sets the flag but the console stays in
    // line mode.
    SerialType("DD\r");
    EXPECT_TRUE(monitor_tunnel_open());
    EXPECT_EQ("r8\n\rQuorvane R8\r\nR8>", SerialType("r8\r"));
}

// The board as it runs: every monitor call under "MicromonitorMutex", the
// watchdog fed only by the heartbeat of a priority-2 thread every 50 ticks.
namespace watchdog {

TX_THREAD g_heartbeat;
unsigned char g_heartbeatStack[16 * 1024];
volatile bool g_hang = false;

void heartbeat(ULONG_PTR)
{
    while (!g_hang) {
        g_Display.Heartbeat();
        tx_thread_sleep(50);
    }
    // A heartbeat that hangs: it never feeds again.
    tx_thread_suspend(tx_thread_identify());
}

void with_monitor_lock_and_heartbeat()
{
    tx_mutex_create(&g_MicromonitorMutex, const_cast<CHAR*>("MicromonitorMutex"), TX_NO_INHERIT);
    monConnect(MON_ENTRY_ADDRESS, monLock, monUnlock);
    g_hang = false;
    tx_thread_create(&g_heartbeat, const_cast<CHAR*>("System Management Task"), heartbeat, 0, g_heartbeatStack,
                     sizeof g_heartbeatStack, 2, 2, TX_NO_TIME_SLICE, TX_AUTO_START);
}

const ULONG kSilentHost = NX_HOST_IP(10, 0, 0, 77);

}  // namespace watchdog

TEST_F(Console, LongCommandsDoNotStarveTheWatchdogAndAHungHeartbeatStillRestarts)
{
    g_feeder = false;
    g_beforeComm = watchdog::with_monitor_lock_and_heartbeat;
    Boot();
    nx_sim_icmp_route(watchdog::kSilentHost, nullptr, 0, 0, 1);
    NX_SIM_PEER* peer = Connect();
    Type(peer, "\r");
    // The tunnel held open for 30 s, a character typed now and then.
    EXPECT_EQ("DD\n\rR8>", Type(peer, "DD\r"));
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ("x*", Type(peer, "x", 200));
    EXPECT_EQ("q*u*i*t*\n\rR8>", Type(peer, "quit\r", 100));
    // Five pings and a trace route of a host that never answers, each
    // command nearly as long as the watchdog's period.
    for (int i = 0; i < 5; ++i) {
        const std::string out = Type(peer, "r8 -d system ping 10.0.0.77\r", 1000);
        EXPECT_NE(std::string::npos, out.find("Ping failed")) << out;
    }
    const std::string trace = Type(peer, "r8 -d system traceroute 10.0.0.77\r", 1000);
    EXPECT_NE(std::string::npos, trace.find("Trace failed")) << trace;
    EXPECT_EQ(MON_STOP_NONE, MonHostStopReason());
    EXPECT_EQ(std::string::npos, g_console.find("Watchdog timeout")) << g_console;

    // A heartbeat that stops feeding restarts the board within the period.
    watchdog::g_hang = true;
    EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));
    EXPECT_NE(TX_HOST_RUN_OK, tx_host_run_for(1000));
    EXPECT_EQ(MON_STOP_WATCHDOG, MonHostStopReason());
    EXPECT_NE(std::string::npos, g_console.find("Watchdog timeout: board restart")) << g_console;
}

}  // namespace
