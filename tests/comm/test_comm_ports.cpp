// The port manager on the board in virtual time: "Comm Tasks" assigns the
// ports from the table at its start, then K27 link packets go in on UART 0
// and on TCP ports of the in-process network and their replies come back.
// The monitor's console device 0 is UART 0's line, device 1 a capture.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "board.h"
#include "board_host.h"
#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "comm/transport_limits.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "mon_host.h"
#include "nx_host.h"
#include "peripherals/CPeripheral.h"
#include "system/buffs.h"
#include "system/main.h"
#include "tests/comm/ERTDFrames.h"
#include "tests/comm/CommBoardTest.h"
#include "tests/comm/K27Frames.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

using namespace k27test;
using namespace commtest;

// A modem on UART 0: everything sent comes back.
void echo(void*, const uint8_t* data, size_t length) { board_uart_inject(0, data, length); }

class PortManager : public commtest::CommBoardTest {
protected:
    // One exchange on a UART's line: what came back.
    static Bytes Serial(int uart, const Bytes& out, ULONG ticks = 20)
    {
        Collect(uart);
        board_uart_inject(uart, out.data(), out.size());
        Run(ticks);
        return Collect(uart);
    }
    static Bytes Collect(int uart)
    {
        std::string text = UartText(uart);
        return Bytes(text.begin(), text.end());
    }
    static Bytes Tcp(NX_SIM_PEER* peer, const Bytes& out)
    {
        size_t before = ReceivedText(peer).size();
        nx_sim_tcp_send(peer, out.data(), out.size());
        Run(10);
        std::string all = ReceivedText(peer);
        return Bytes(all.begin() + static_cast<long>(before), all.end());
    }
    // One datagram from a new peer to a controller UDP port: every reply the
    // peer got, one after the other.
    static std::string Udp(UINT port, UINT peerPort, const std::string& request)
    {
        NX_SIM_PEER* sender = nx_sim_udp_peer(kPeer, peerPort);
        nx_sim_udp_send(sender, 0x0A000014, port, request.data(), static_cast<ULONG>(request.size()));
        Run(10);
        std::string replies;
        char text[2048];
        for (ULONG i = 0; i < nx_sim_udp_datagrams(sender); ++i)
            replies.append(text, nx_sim_udp_datagram(sender, i, text, sizeof text, nullptr));
        return replies;
    }
};

CCommEntry Entry(uint8_t type, uint16_t port, uint32_t baud, uint8_t protocol)
{
    CCommEntry e;
    e.m_nType = type;
    e.m_nPort = port;
    e.m_nBaudRate = baud;
    e.m_nProtocol = protocol;
    return e;
}

TEST_F(PortManager, TheDefaultTableRunsK27OnSerialPort1AndTcpPort3001)
{
    Boot(5);
    EXPECT_EQ(115200u, board_uart_baud(0));
    EXPECT_EQ(&g_Comm.m_SerialDriver1, g_Comm.m_K27SerialStack.m_SerialLayer.m_pDriver);
    EXPECT_EQ(5, g_Comm.m_K27SerialStack.m_LinkLayer.m_byAddress);
    EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), Serial(0, packet(5, 3, 1)));
    // A link query split over two arrivals is put together.
    Bytes query = packet(5, 7, 2);
    Bytes first(query.begin(), query.begin() + 3), rest(query.begin() + 3, query.end());
    EXPECT_TRUE(Serial(0, first).empty());
    EXPECT_EQ(reply(5, 7, 2, {0x02, 0xFF, 1}), Serial(0, rest));

    NX_SIM_PEER* peer = Connect(3001);
    EXPECT_EQ(NX_SIM_CONNECTED, nx_sim_tcp_state(peer));
    EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), Tcp(peer, packet(5, 3, 1)));
    EXPECT_EQ(0, g_Comm.m_bModemFound);
}

TEST_F(PortManager, PortEntriesAreAssignedByTypePortAndProtocol)
{
    struct Case {
        const char* what;
        std::vector<CCommEntry> entries;
        int address;
        std::function<void()> check;
    } cases[] = {
        {"an unsupported rate runs at the protocol's default", {Entry(1, 1, 300, 1)}, 5,
         [] {
             EXPECT_EQ(115200u, board_uart_baud(0));
             EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), Serial(0, packet(5, 3, 1)));
         }},
        {"a supported rate is used", {Entry(1, 1, 57600, 1)}, 5,
         [] {
             EXPECT_EQ(57600u, board_uart_baud(0));
             EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), Serial(0, packet(5, 3, 1), 30));
         }},
        {"a direct port 3 is ignored", {Entry(1, 3, 9600, 1)}, 5,
         [] { EXPECT_EQ(0, g_Comm.GetEntry(4)->m_nType); }},
        {"the ticker protocol has no stack", {Entry(1, 1, 300, 3)}, 5,
         [] {
             EXPECT_EQ(9600u, g_Comm.GetEntry(0)->m_nBaudRate);
             EXPECT_EQ(nullptr, g_Comm.m_K27SerialStack.m_SerialLayer.m_pDriver);
         }},
        {"address 0 makes serial port 1 the debug console", {}, 0,
         [] {
             EXPECT_EQ(5, g_Comm.GetEntry(0)->m_nProtocol);
             EXPECT_EQ(nullptr, g_Comm.m_K27SerialStack.m_SerialLayer.m_pDriver);
             EXPECT_EQ(&g_Comm.m_SerialDriver1, g_Comm.m_MonitorSerialStack.m_SerialLayer.m_pDriver);
         }},
        {"a third K27 TCP entry makes the second stack listen on two ports",
         {Entry(2, 3001, 0, 1), Entry(2, 4000, 0, 1), Entry(2, 4001, 0, 1)}, 7,
         [] {
             for (UINT port : {3001u, 4000u, 4001u}) {
                 NX_SIM_PEER* peer = Connect(port, 40000 + port);
                 EXPECT_EQ(reply(7, 3, 1, {0x02, 0xFF}), Tcp(peer, packet(7, 3, 1))) << port;
                 nx_sim_tcp_close(peer);
                 Run(10);
             }
             EXPECT_EQ(&g_Comm.m_K27TcpStack[1].m_Server, server_thread_array[1].owner);
             EXPECT_EQ(&g_Comm.m_K27TcpStack[1].m_Server, server_thread_array[2].owner);
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (CCommEntry& e : c.entries)
            g_Comm.AddEntry(&e);
        Boot(c.address);
        c.check();
        TearDown();
    }
}

TEST_F(PortManager, WithoutTheNetworkTcpPortsAreNotServed)
{
    g_relocation = false;  // the network cannot come up
    Boot(5);
    NX_SIM_PEER* peer = Connect(3001);
    EXPECT_NE(NX_SIM_CONNECTED, nx_sim_tcp_state(peer));
    EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), Serial(0, packet(5, 3, 1)));
}

TEST_F(PortManager, Address255TurnsSecurityOffAndRewritesTheConfiguration)
{
    g_beforeComm = [] { g_Enet.SetAuthentication(true); };
    FlashRemove("CONFIG.XML");
    Boot(255);
    EXPECT_EQ(0, g_Enet.m_bAuthentication);
    std::string config;
    ASSERT_TRUE(FlashFile("CONFIG.XML", &config));
    EXPECT_NE(std::string::npos, config.find("auth=\"OFF\""));
    std::string monrc;
    EXPECT_TRUE(FlashFile("monrc", &monrc));
    // 255 is no controller address: nothing is answered.
    EXPECT_TRUE(Serial(0, packet(255, 3, 1)).empty());
}

TEST_F(PortManager, TheModemCheckAtAddress1)
{
    // No modem: "AT\r" goes out unanswered, then a line feed.
    Boot(1);
    EXPECT_EQ(0, g_Comm.m_bModemFound);
    std::string sent;
    for (uint8_t b : Collect(0))
        sent += static_cast<char>(b);
    EXPECT_EQ("AT\r\n", sent);
    EXPECT_EQ(1, MonHostConsoleDevice());
    TearDown();

    // A modem echoes every character.
    SetUp();
    board_uart_set_output(0, echo, nullptr);
    Boot(1);
    EXPECT_EQ(1, g_Comm.m_bModemFound);
    EXPECT_EQ(1, MonHostConsoleDevice());
    // The K27 stack has the line afterwards (its replies come back too).
    board_uart_set_output(0, nullptr, nullptr);
    EXPECT_EQ(reply(1, 3, 1, {0x02, 0xFF}), Serial(0, packet(1, 3, 1)));
}

TEST_F(PortManager, ABaudRateChangeIsAcknowledgedAtTheOldRate)
{
    Boot(5);
    Bytes slow = rate_bytes(9600);
    EXPECT_EQ(reply(5, 2, 1), Serial(0, packet(5, 12, 1, &slow)));
    EXPECT_EQ(115200u, board_uart_baud(0));
    // The acknowledgement leaves while the line still runs at 115200; then
    // the monitor sets the new rate.
    Bytes fast = rate_bytes(57600);
    EXPECT_EQ(reply(5, 1, 2), Serial(0, packet(5, 12, 2, &fast)));
    EXPECT_EQ(57600u, board_uart_baud(0));
    EXPECT_EQ(57600, MonHostBaudRate(0));
    EXPECT_EQ(reply(5, 3, 3, {0x02, 0xFF}), Serial(0, packet(5, 3, 3), 30));

    // On TCP a rate is acknowledged and no UART changes.
    NX_SIM_PEER* peer = Connect(3001);
    Bytes other = rate_bytes(19200);
    EXPECT_EQ(reply(5, 1, 4), Tcp(peer, packet(5, 12, 4, &other)));
    EXPECT_EQ(57600u, board_uart_baud(0));
}

TEST_F(PortManager, TheConsoleSwapMovesSerialPort1ToUart1)
{
    Boot(5);
    g_Comm.DebugSerialPort(false);
    Run(5);
    EXPECT_EQ(0, MonHostConsoleDevice());
    EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), Serial(1, packet(5, 3, 1)));
    // A rate change now addresses UART 1.
    Bytes fast = rate_bytes(38400);
    EXPECT_EQ(reply(5, 1, 2), Serial(1, packet(5, 12, 2, &fast)));
    EXPECT_EQ(38400u, board_uart_baud(1));
    EXPECT_EQ(115200u, board_uart_baud(0));
    g_Comm.DebugSerialPort(true);
    Run(5);
    EXPECT_EQ(1, MonHostConsoleDevice());
    EXPECT_EQ(reply(5, 3, 3, {0x02, 0xFF}), Serial(0, packet(5, 3, 3)));
}

TEST_F(PortManager, EveryTcpConnectionStartsAfresh)
{
    Boot(5);
    Bytes b241 = {241};
    NX_SIM_PEER* first = Connect(3001, 40001);
    EXPECT_EQ(reply(5, 1, 5), Tcp(first, packet(5, 8, 5, &b241)));
    // Cut short: the next connection does not continue this packet.
    Bytes cut = packet(5, 11, 6);
    cut.resize(4);
    Tcp(first, cut);
    nx_sim_tcp_close(first);
    Run(20);
    NX_SIM_PEER* second = Connect(3001, 40002);
    // The same tag on a new connection is a new packet, not a repeat.
    EXPECT_EQ(reply(5, 11, 5, {0x01, 0x00}), Tcp(second, packet(5, 11, 5)));
    nx_sim_tcp_close(second);
    Run(20);

    // With security on, link requests other than queries are refused on
    // every new connection.
    g_Comm.m_K27TcpStack[0].m_LinkLayer.Configure(5, false, true, 1);
    NX_SIM_PEER* third = Connect(3001, 40003);
    EXPECT_EQ(reply(5, 2, 1), Tcp(third, packet(5, 8, 1, &b241)));
    EXPECT_EQ(reply(5, 3, 2, {0x02, 0xFF}), Tcp(third, packet(5, 3, 2)));
    EXPECT_EQ(0, g_Comm.m_K27TcpStack[0].m_AppLayer.m_bAuthenticated);
}

// ERTD on serial port 2 (19200 by default) and on the TCP and UDP ports of
// the configuration, each with the configured ERTD address.
TEST_F(PortManager, ErtdRunsOnSerialPort2AndOnItsTcpAndUdpPorts)
{
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    CCommEntry tcp = Entry(2, 3003, 0, 2), udp = Entry(4, 3004, 0, 2);
    g_Comm.AddEntry(&tcp);
    g_Comm.AddEntry(&udp);
    g_beforeComm = [] { g_Peripheral.m_Address.m_nRTDAddress = 3; };
    Boot(5);
    EXPECT_EQ(19200u, board_uart_baud(1));
    EXPECT_EQ(bytes(ertdtest::response("00")), Serial(1, bytes(ertdtest::frame("004" "0100000\x02" "SERIAL"))));
    EXPECT_EQ(bytes(ertdtest::response("05")), Serial(1, bytes(ertdtest::frame("00001"))));

    NX_SIM_PEER* peer = Connect(3003);
    EXPECT_EQ(bytes(ertdtest::response("00")), Tcp(peer, bytes(ertdtest::frame("004" "0100010\x02" "TCP"))));
    // A frame cut by the end of a connection is not continued by the next.
    const std::string half = ertdtest::frame("00003").substr(0, 8);
    Tcp(peer, bytes(half));
    nx_sim_tcp_close(peer);
    Run(20);
    peer = Connect(3003, 40001);
    EXPECT_EQ(bytes(ertdtest::response("00")), Tcp(peer, bytes(ertdtest::frame("00003"))));

    EXPECT_EQ(ertdtest::response("00"), Udp(3004, 5000, ertdtest::frame("004" "0100020\x02" "UDP")));
    EXPECT_EQ("SERIAL", std::string(g_Peripheral.m_RTD.Read(0), 6));
    EXPECT_EQ("TCP", std::string(g_Peripheral.m_RTD.Read(10), 3));
    EXPECT_EQ("UDP", std::string(g_Peripheral.m_RTD.Read(20), 3));
}

TEST_F(PortManager, SerialPort2AsConsoleWhilePort1IsTheConsoleRunsErtd)
{
    CCommEntry console = Entry(1, 2, 9600, 5);
    g_Comm.AddEntry(&console);
    Boot(0);
    EXPECT_EQ(&g_Comm.m_SerialDriver2, g_Comm.m_ERTDSerialStack.m_SerialLayer.m_pDriver);
    EXPECT_EQ(9600u, board_uart_baud(1));
}

// A thousand datagrams to the ERTD port in one burst: its socket keeps a
// few and the rest are dropped, so the main packet pool is never drained.
// K27 over TCP answers during and after the burst, ERTD answers again, and
// every packet is back in the pool at the end.
TEST_F(PortManager, ABurstOfDatagramsDoesNotStallTheNetwork)
{
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    CCommEntry udp = Entry(4, 3002, 0, 2);
    g_Comm.AddEntry(&udp);
    g_beforeComm = [] { g_Peripheral.m_Address.m_nRTDAddress = 3; };
    Boot(5);
    NX_SIM_PEER* k27 = Connect(3001);
    ASSERT_EQ(NX_SIM_CONNECTED, nx_sim_tcp_state(k27));

    // Frames with a bad checksum: each one is answered with an error.
    std::string junk = ertdtest::frame("00001");
    junk.replace(junk.size() - 3, 2, "ZZ");
    NX_SIM_PEER* flood = nx_sim_udp_peer(kPeer, 5000);
    for (int i = 0; i < 1000; ++i) {
        nx_sim_udp_send(flood, 0x0A000014, 3002, junk.data(), static_cast<ULONG>(junk.size()));
        if (i == 500)  // a link query in the same tick as the burst
            nx_sim_tcp_send(k27, packet(5, 3, 1).data(), static_cast<ULONG>(packet(5, 3, 1).size()));
    }
    Run(10);
    EXPECT_EQ(reply(5, 3, 1, {0x02, 0xFF}), bytes(ReceivedText(k27)));
    Run(100);
    const ULONG answered = nx_sim_udp_datagrams(flood);
    EXPECT_GE(answered, 1u);
    EXPECT_LE(answered, static_cast<ULONG>(UDP_RECEIVE_QUEUE));

    EXPECT_EQ(reply(5, 3, 2, {0x02, 0xFF}), Tcp(k27, packet(5, 3, 2)));
    EXPECT_EQ(ertdtest::response("00"), Udp(3002, 5001, ertdtest::frame("004" "0100020\x02" "AFTER")));
    EXPECT_EQ("AFTER", std::string(g_Peripheral.m_RTD.Read(20), 5));

    nx_sim_tcp_close(k27);
    Run(20);
    ULONG total = 0, free = 0;
    ASSERT_EQ(NX_SUCCESS, nx_packet_pool_info_get(&g_Enet.m_MainPool, &total, &free, nullptr, nullptr, nullptr));
    EXPECT_EQ(total, free);
}

// A K27 retrieval whose block reply cannot go out whole (no packet of the
// pool in time, or a peer that stopped reading) ends the connection: the
// peer sees it close with no piece of that reply, and the port serves the
// next connection.
TEST_F(PortManager, ARetrievalBlockThatCannotGoOutWholeEndsTheConnection)
{
    const std::string content = [] {
        std::string c(70000, '\0');
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = static_cast<char>('A' + i % 23);
        return c;
    }();
    FlashWrite("BIG.BIN", content);
    // Long blocks of 65016 bytes: more than a closed window lets through.
    g_beforeComm = [] { g_Comm.SetK27Multiplier(255); };
    Boot(5);
    Bytes retrieve = {0x80, 2, 1};
    const std::string name = "_FLASH\\BIG.BIN";
    retrieve.insert(retrieve.end(), name.begin(), name.end());
    retrieve.resize(3 + 110, 0);
    const Bytes block1 = {0x80, 6, 0, 1, 0, 0, 0};
    // Header, 8 bytes of reply and the data padded to 255 x 255, checksum.
    const size_t kBlockReply = 6 + 255 * 255 + 1;

    std::vector<NX_PACKET*> held;
    const struct {
        const char* what;
        std::function<void(NX_SIM_PEER*)> fault, mend;
        ULONG bound;
    } cases[] = {
        {"pool held empty",
         [&held](NX_SIM_PEER*) {
             // One packet is left for the request to come in on.
             NX_PACKET* p = nullptr;
             while (nx_packet_allocate(&g_Enet.m_MainPool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS)
                 held.push_back(p);
             nx_packet_release(held.back());
             held.pop_back();
         },
         [&held](NX_SIM_PEER*) {
             for (NX_PACKET* p : held)
                 nx_packet_release(p);
             held.clear();
         },
         TRANSPORT_PACKET_WAIT},
        {"peer stops reading", [](NX_SIM_PEER* peer) { nx_sim_tcp_set_reading(peer, 0); },
         [](NX_SIM_PEER* peer) { nx_sim_tcp_set_reading(peer, 1); }, TRANSPORT_SEND_WAIT},
    };
    UINT port = 41000;
    uint8_t tag = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NX_SIM_PEER* peer = Connect(3001, port++);
        const Bytes opened = Tcp(peer, packet(5, 0, tag, &retrieve));
        ASSERT_EQ(6u + 152u + 1u, opened.size());
        EXPECT_EQ(0, opened[6 + 124]);  // done
        tag = static_cast<uint8_t>(tag % 15 + 1);
        const size_t before = ReceivedText(peer).size();
        c.fault(peer);
        const Bytes request = packet(5, 0, tag, &block1);
        nx_sim_tcp_send(peer, request.data(), static_cast<ULONG>(request.size()));
        tag = static_cast<uint8_t>(tag % 15 + 1);
        Run(c.bound - 20);
        EXPECT_EQ(NX_SIM_CONNECTED, nx_sim_tcp_state(peer));
        Run(60);
        EXPECT_EQ(NX_SIM_CLOSED_BY_CONTROLLER, nx_sim_tcp_state(peer));
        c.mend(peer);
        Run(20);
        EXPECT_EQ(before, ReceivedText(peer).size()) << "a piece of the cut reply reached the peer";

        // The port listens again and serves the next connection whole.
        NX_SIM_PEER* next = Connect(3001, port++);
        EXPECT_EQ(opened.size(), Tcp(next, packet(5, 0, tag, &retrieve)).size());
        tag = static_cast<uint8_t>(tag % 15 + 1);
        const Bytes reply = Tcp(next, packet(5, 0, tag, &block1));
        tag = static_cast<uint8_t>(tag % 15 + 1);
        ASSERT_EQ(kBlockReply, reply.size());
        EXPECT_EQ(content.substr(0, 65016), std::string(reply.begin() + 14, reply.begin() + 14 + 65016));
        nx_sim_tcp_close(next);
        Run(20);
    }
    ULONG total = 0, free = 0;
    ASSERT_EQ(NX_SUCCESS, nx_packet_pool_info_get(&g_Enet.m_MainPool, &total, &free, nullptr, nullptr, nullptr));
    EXPECT_EQ(total, free);
}

}  // namespace
