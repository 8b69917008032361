// Console, commands, settings and the board-facing calls of the monitor.
#include <cstring>
#include <deque>
#include <fstream>

#include "MonTestBoard.h"
#include "can_bus.h"
#include "can_nodes.h"

namespace {

// Exercises the monitor's call table from plain test code, without booting the kernel: console,
// command lines, settings, file listing, board registers, logic programming and CAN frames. The
// fixture ties both console devices to g_out and g_in, so a test queues input before a call and
// reads the printed text after it. Registered commands and hooks are plain function pointers with
// no context argument, so they reach the monitor and the tests' results through file-level
// globals. Those outlive a single test, which is why SetUp clears the console ones.
std::string g_out[2];
std::deque<int> g_in[2];
std::string g_hooked;
const monInterface* g_mon = nullptr;

int Hook(int c)
{
    // Collects what the monitor prints while the hook is installed, one character per call, apart
    // from g_out.
    g_hooked += static_cast<char>(c);
    return c;
}

// A registered command that prints through the monitor again.
int EchoCmd(int argc, char* argv[])
{
    // Index 0 is the command word itself, so "echo a" prints [echo][a].
    for (int i = 0; i < argc; ++i) g_mon->printf("[%s]", argv[i]);
    g_mon->printf("\n");
    // An argc of 1 means no words followed the command. The text has been printed by then, so a
    // failing call still leaves "[echo]" and a newline in g_out.
    return argc == 1 ? CMD_PARAM_ERROR : CMD_SUCCESS;
}

// A command that runs another command line (nested interpreter use).
int NestCmd(int, char*[]) { return g_mon->docommand("echo inner", 0); }

// The order of the entries matters: the summary, then the arguments shown after "Usage: echo",
// then free help lines up to the null pointer.
const char* kEchoHelp[] = {"Echo the words", "{words}", " every word in brackets", nullptr};
// The entry with a null name ends the table, as addcommand receives no length.
const monCommand kCommands[] = {
    {"echo", EchoCmd, kEchoHelp, 0},
    {"nest", NestCmd, kEchoHelp, 0},
    {nullptr, nullptr, nullptr, 0},
};

class Monitor : public MonTestBoard {
protected:
    void SetUp() override
    {
        // Must come first: the base SetUp boots the monitor and sets mon, which is copied to g_mon
        // below.
        MonTestBoard::SetUp();
        for (int d = 0; d < 2; ++d) {
            g_out[d].clear();
            g_in[d].clear();
            // Both callbacks capture d by value because they are called long after this loop has
            // ended.
            MonHostSetConsole(
                d, [d](const char* t, size_t n) { g_out[d].append(t, n); },
                [d]() {
                    // With -1 the reader reports that no character is waiting; any other value is
                    // taken from the front of the queue.
                    if (g_in[d].empty()) return -1;
                    int c = g_in[d].front();
                    g_in[d].pop_front();
                    return c;
                });
        }
        g_hooked.clear();
        g_mon = mon;
    }
};

}  // namespace

TEST_F(Monitor, EntryWordLeadsToTheTable)
{
    EXPECT_EQ(MON_ENTRY_ADDRESS, reg_read32(MON_ENTRY_WORD));
    EXPECT_EQ(MonHostTable(), monEntry(reg_read32(MON_ENTRY_WORD)));
    // An address that is not the table's gives null instead of a pointer.
    EXPECT_EQ(nullptr, monEntry(0x12345678));
}

TEST_F(Monitor, ConsoleOutputGoesToTheDeviceOrTheHook)
{
    mon->printf("IP %d.%d\n", 10, 1);
    mon->putchar('x');
    EXPECT_EQ("IP 10.1\nx", g_out[0]);
    // The hook replaces the device and does not copy to it: the final comparison of g_out[0] goes
    // from "x" straight to "back", without the 700 characters.
    EXPECT_EQ(0, mon->com(MON_COM_OUTPUT_HOOK, reinterpret_cast<void*>(Hook), nullptr, nullptr));
    mon->printf("%s", std::string(700, 'y').c_str());   // longer than the short buffer
    EXPECT_EQ(std::string(700, 'y'), g_hooked);
    mon->com(MON_COM_OUTPUT_HOOK, nullptr, nullptr, nullptr);
    mon->printf("back");
    EXPECT_EQ("IP 10.1\nxback", g_out[0]);

    EXPECT_EQ(0, mon->gotachar());
    g_in[0] = {'A', 'T'};
    // Asking whether a character waits does not consume it; 'A' is still there for the getchar
    // that follows.
    EXPECT_EQ(1, mon->gotachar());
    EXPECT_EQ('A', mon->getchar());
    EXPECT_EQ('T', mon->getchar());
    EXPECT_EQ(-1, mon->getchar());   // outside a kernel thread nothing can arrive

    // "idev -d1 console" moves the console to the second device.
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("idev -d1 console", 0));
    EXPECT_EQ(1, MonHostConsoleDevice());
    g_in[1] = {'Z'};
    mon->printf("on one");
    EXPECT_EQ("on one", g_out[1]);
    EXPECT_EQ('Z', mon->getchar());
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("idev -d0 console", 0));
    EXPECT_EQ(0, MonHostConsoleDevice());
}

TEST_F(Monitor, RegisteredAndOwnCommandsRun)
{
    EXPECT_EQ(0, mon->addcommand(kCommands));
    // Quotes join words and are removed: "b c" arrives as one argument, so argc is 3.
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("echo a \"b c\"", 0));
    EXPECT_EQ("[echo][a][b c]\n", g_out[0]);
    EXPECT_EQ(CMD_PARAM_ERROR, mon->docommand("echo", 0));
    // The failed call above has printed too, so the buffer is emptied before the next exact
    // comparison.
    g_out[0].clear();
    // NestCmd calls docommand while the outer docommand is still running, so the interpreter must
    // keep the two argument lists apart.
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("nest", 0));
    EXPECT_EQ("[echo][inner]\n", g_out[0]);

    g_out[0].clear();
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("help", 0));
    EXPECT_NE(std::string::npos, g_out[0].find("echo"));
    EXPECT_NE(std::string::npos, g_out[0].find("Echo the words"));
    EXPECT_NE(std::string::npos, g_out[0].find("flash"));
    // Every line ends in CR LF, as the firmware's commands print them.
    for (size_t at = g_out[0].find('\n'); at != std::string::npos; at = g_out[0].find('\n', at + 1))
        EXPECT_TRUE(at > 0 && g_out[0][at - 1] == '\r') << g_out[0].substr(0, at);
    g_out[0].clear();
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("help echo", 0));
    EXPECT_EQ("Echo the words\r\nUsage: echo {words}\r\n every word in brackets\r\n", g_out[0]);

    g_out[0].clear();
    EXPECT_EQ(CMD_NOT_FOUND, mon->docommand("bogus 1", 0));
    EXPECT_EQ("Command not found: bogus\r\n", g_out[0]);
    // A line of blanks holds no command and counts as success, unlike an unknown word.
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("   ", 0));
    // An unclosed quote and a line of 600 characters are refused as bad lines, a different result
    // from a command's own parameter error.
    EXPECT_EQ(CMD_LINE_ERROR, mon->docommand("echo \"open", 0));
    EXPECT_EQ(CMD_LINE_ERROR, mon->docommand(std::string(600, 'a').c_str(), 0));

    // Protection reads -1 until a command has set it.
    EXPECT_EQ(-1, MonHostFlashProtection());
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("flash prot 63", 0));
    EXPECT_EQ(63, MonHostFlashProtection());
    EXPECT_EQ(CMD_PARAM_ERROR, mon->docommand("flash prot many", 0));

    EXPECT_EQ(CMD_SUCCESS, mon->docommand("idev -d0 baud 19200", 0));
    EXPECT_EQ(19200, MonHostBaudRate(0));
    EXPECT_EQ(19200u, board_uart_baud(0));
    // A number that is not an accepted rate is refused; the rate of 19200 set above was checked on
    // the UART itself as well.
    EXPECT_EQ(CMD_PARAM_ERROR, mon->docommand("idev -d0 baud 7", 0));
    EXPECT_EQ(0, mon->cominit(1, 9600, 8, 4385));
    EXPECT_EQ(9600u, board_uart_baud(1));
    // Same call as the one that worked, but with 9 data bits.
    EXPECT_EQ(-1, mon->cominit(1, 9600, 9, 4385));
}

namespace {
// Exactly one day in seconds, so TimeText divides 86400 by 86400 and writes "day 1".
long FixedTime() { return 86400; }
char* TimeText(long seconds, char* buffer, int length)
{
    // The text ends in a newline, yet the listing below shows "day 1" followed by the info text on
    // the same line, so the listing has to drop it.
    snprintf(buffer, static_cast<size_t>(length), "day %ld\n", seconds / 86400);
    return buffer;
}
}  // namespace

TEST_F(Monitor, FileListingUsesTheTimeTextHookAndShowsTheInfoText)
{
    // The two hooks travel as long values: first the one that gives the time, then the one that
    // turns it into text.
    mon->tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(FixedTime), reinterpret_cast<long>(TimeText));
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("KT4806215.EXE", nullptr, "bEp", (const unsigned char*)"ELF", 3));
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("SYSTEM.XML", "NEWER THAN CARD", "", (const unsigned char*)"<S/>", 4));
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("tfs ls", 1));
    EXPECT_EQ(0u, g_out[0].find("tfs ls\r\n"));   // verbose: the line first
    EXPECT_NE(std::string::npos, g_out[0].find(" KT4806215.EXE "));
    EXPECT_NE(std::string::npos, g_out[0].find("0xFF840000  bEp    day 1\r\n"));   // no info: nothing after the time
    EXPECT_NE(std::string::npos, g_out[0].find(" SYSTEM.XML "));
    EXPECT_NE(std::string::npos, g_out[0].find("       day 1  NEWER THAN CARD\r\n"));
    EXPECT_NE(std::string::npos, g_out[0].find("Total: 2 files\r\n"));
}

TEST_F(Monitor, SettingsLiveInTheBoardFolder)
{
    const char* mac = mon->getenv("ETHERADD");
    ASSERT_NE(nullptr, mac);
    ASSERT_EQ(17u, strlen(mac));
    for (int i = 0; i < 17; ++i) {
        // Six pairs of digits and five colons make 17 characters, with the colons at 2, 5, 8, 11
        // and 14, where i % 3 is 2.
        if (i % 3 == 2) {
            EXPECT_EQ(':', mac[i]);
        } else {
            EXPECT_TRUE(isxdigit(static_cast<unsigned char>(mac[i])) && !islower(mac[i])) << mac;
        }
    }
    // strtol stops at the first colon, so this tests the first byte alone. Bit 1 must be set and
    // bit 0 clear: 0x02 & 3 is 2 and passes, 0x03 & 3 is 3 and fails.
    EXPECT_EQ(2, (strtol(mac, nullptr, 16) & 3));   // locally administered, unicast
    EXPECT_STREQ("172.16.192.25", mon->getenv("IPADD"));
    EXPECT_STREQ("255.255.0.0", mon->getenv("NETMASK"));
    EXPECT_EQ(nullptr, mon->getenv("TZ"));
    // Copied because Restart takes the monitor down, and the comparison after it should not rest
    // on a pointer from the earlier boot.
    std::string savedMac = mac;

    const char* oldIp = mon->getenv("IPADD");
    EXPECT_EQ(0, mon->setenv("IPADD", "10.0.0.7"));
    EXPECT_STREQ("172.16.192.25", oldIp);   // a text handed out stays readable
    EXPECT_EQ(0, mon->setenv("TZ", "-360"));
    // Settings are kept as NAME=value lines, so a blank in a name and a newline in a value are
    // both refused.
    EXPECT_EQ(-1, mon->setenv("BAD NAME", "x"));
    EXPECT_EQ(-1, mon->setenv("NL", "a\nb"));
    // A null value leaves the name unset, and the check after the restart shows that this is kept
    // too.
    EXPECT_EQ(0, mon->setenv("GIPADD", nullptr));
    // Everything after the name becomes the value, including the blank between the two words.
    EXPECT_EQ(CMD_SUCCESS, mon->docommand("set MODEMINIT AT&F E0", 0));
    EXPECT_STREQ("AT&F E0", mon->getenv("MODEMINIT"));

    Restart();
    EXPECT_STREQ(savedMac.c_str(), mon->getenv("ETHERADD"));
    EXPECT_STREQ("10.0.0.7", mon->getenv("IPADD"));
    EXPECT_STREQ("-360", mon->getenv("TZ"));
    EXPECT_EQ(nullptr, mon->getenv("GIPADD"));
    EXPECT_STREQ("AT&F E0", mon->getenv("MODEMINIT"));
    std::ifstream file(folder + "/monitor.env");
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, all.find("IPADD=10.0.0.7\n"));
}

TEST_F(Monitor, BoardCallsReachTheBoard)
{
    board_config_set("address_switch", "254");
    board_config_set("board_temperature", "41");
    EXPECT_EQ(254, mon->address());
    EXPECT_EQ(41, mon->gettemp());

    mon->setdcr(0xC2, 0x3F0000);   // UIC enable
    EXPECT_EQ(0x3F0000ul, mon->getdcr(0xC2));
    EXPECT_EQ(0x3F0000u, board_uic_enable());

    // A first argument of 0 writes the value; with 1 the call returns the register, and the 0
    // passed along is not what comes back.
    EXPECT_EQ(0x1234, mon->readnwriteCS3(0, 0x1234));
    EXPECT_EQ(0x1234, board_cs3_register());
    EXPECT_EQ(0x1234, *mon->getCS3ptr());
    EXPECT_EQ(0x1234, mon->readnwriteCS3(1, 0));
    // Changes the register without the monitor call, so the next read would fail if the monitor
    // answered from a private copy.
    reg_write16(0xF0200000, 0x0100);          // a driver writing the register itself
    EXPECT_EQ(0x0100, mon->readnwriteCS3(1, 0));

    EXPECT_FALSE(MonHostPio(0, 18));
    // 0x12 is 18, the bit that MonHostPio reads back.
    EXPECT_EQ(0, mon->pioset(0, 0x12));
    EXPECT_TRUE(MonHostPio(0, 18));
    EXPECT_EQ(0, mon->pioclr(0, 0x12));
    EXPECT_FALSE(MonHostPio(0, 18));
    EXPECT_EQ(-1, mon->pioset(0, 32));

    // The version text starts with a build date, month day year.
    std::string v = mon->version();
    ASSERT_GE(v.size(), 11u);
    EXPECT_TRUE(isupper(v[0]) && islower(v[1]) && islower(v[2]) && v[3] == ' ' && v[6] == ' ') << v;
    // Position 4 is left out on purpose: a date such as "Jul  4 2024" has a blank there, while
    // position 5 is a digit for any day.
    EXPECT_TRUE(isdigit(v[5]) && isdigit(v[7]) && isdigit(v[10])) << v;
    EXPECT_EQ("5.08", std::string(mon->qorversion() + 8));
}

namespace {
std::string g_programmed;
std::vector<uint8_t> g_image;
int Programmer(void*, const char* name, const uint8_t* image, size_t length)
{
    g_programmed = name;
    // Copies the bytes so that the test can compare them after the call, whatever becomes of the
    // image buffer.
    g_image.assign(image, image + length);
    return length > 0;
}
}  // namespace

TEST_F(Monitor, LogicIsProgrammedFromAFlashFile)
{
    board_set_logic_programmer(Programmer, nullptr);
    // The file is not in flash yet, so the call returns 0; once it is stored the same call returns
    // non-zero.
    EXPECT_EQ(0, mon->progepld("KW9026817.RBF"));
    const unsigned char image[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("KW9026817.RBF", nullptr, "", image, 5));
    EXPECT_NE(0, mon->progepld("KW9026817.RBF"));
    EXPECT_EQ("KW9026817.RBF", g_programmed);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), g_image);
    // The programmer is registered with the board, not the fixture, so it is taken out again
    // before the next test.
    board_set_logic_programmer(nullptr, nullptr);
}

namespace {
// A node that answers every frame on its identifier + 128.
class EchoNode : public CCanNodeModel {
public:
    void OnFrame(CCanBus& bus, const CanFrame& f) override
    {
        ++frames;
        CanFrame r = f;
        // The reply to 0x42002 goes out on 0x42082, which is the identifier the test expects from
        // canrx.
        r.identifier = f.identifier + 128;
        r.data[0] = 0x40;
        bus.NodeSend(r);
    }
    int frames = 0;
};
}  // namespace

TEST_F(Monitor, CanFramesGoToNodesAndRepliesQueueForTheController)
{
    // the board's own sensor models stay off the bus for this test
    board_config_set("can_light_sensor", "0");
    board_config_set("can_temperature_sensor", "0");
    // Loads the nodes after both settings are made, so that they are taken into account.
    board_can_nodes_load();
    EchoNode node;
    board_can_bus().Attach(&node);
    const unsigned char poll[8] = {0x02, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(-1, mon->cantx(0x42002, 0, 8, poll));   // controller not started
    // The last argument is the depth of the receive queue, which the overflow check below relies
    // on.
    EXPECT_EQ(0, mon->caninit(1, 6, 2));
    EXPECT_EQ(0, mon->cantx(0x42002, 0, 8, poll));
    EXPECT_EQ(1, node.frames);
    EXPECT_TRUE(board_uic_status() & UIC_PERIPHERAL);

    unsigned long id = 0;
    // Starts at 9 so that the 0 expected later proves canrx wrote the flag.
    unsigned char flag = 9, len = 0, data[8] = {0};
    EXPECT_EQ(1, mon->canrx(&id, &flag, &len, data));
    EXPECT_EQ(0x42082ul, id);
    EXPECT_EQ(0, flag);
    EXPECT_EQ(8, len);
    EXPECT_EQ(0x40, data[0]);
    EXPECT_EQ(0, mon->canrx(&id, &flag, &len, data));   // one frame at a time, then none

    // The queue keeps two frames; the third is lost.
    for (int i = 0; i < 3; ++i) mon->cantx(0x42101, 0, 8, poll);
    // The queue was empty before the loop, so of three replies two wait and one is counted as
    // dropped.
    EXPECT_EQ(2u, board_can_bus().Pending());
    EXPECT_EQ(1ul, board_can_bus().Dropped());
    EXPECT_EQ(-1, mon->caninit(1, 6, 0));
    // A frame carries at most 8 data bytes.
    EXPECT_EQ(-1, mon->cantx(0x42002, 0, 9, poll));
    // The node lives on this function's stack, so the bus must let go of it before the test
    // returns.
    board_can_bus().Detach(&node);
}
