// The TCP server and UDP transports in virtual time, against scripted peers
// of the in-process network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/transport_limits.h"
#include "common/cpu/interrupts.h"
#include "tests/comm/EchoStack.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

const ULONG kPeer = NX_HOST_IP(10, 0, 0, 2);

std::vector<std::string> g_console;  // the serial debug console
void (*g_configure)() = nullptr;

void AppDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  echo_transports_initialize();
  // The port set-up runs on a thread, as the port manager's does.
  net_test_thread([](ULONG_PTR) {
    if (g_configure) g_configure();
  }, 0, 9);
}

class Transports : public ::testing::Test {
 protected:
  void SetUp() override {
    g_console.clear();
    g_IsrHooks.monitorConsoleWrite = [](const char* text) { g_console.push_back(text); };
  }
  void Boot(void (*configure)()) {
    nx_host_use_sim();
    g_configure = configure;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(AppDefine, &cfg));
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1));
  }
  void Run(ULONG ticks) { ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(ticks)); }
  void TearDown() override {
    // Every packet came back to the pool (the connections are over by now).
    if (tx_host_booted()) {
      EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
    }
    tx_host_shutdown();
    nx_host_shutdown();
    g_IsrHooks.monitorConsoleWrite = nullptr;
  }
};

std::string Received(NX_SIM_PEER* p) {
  char buf[8192];
  ULONG n = nx_sim_tcp_received(p, buf, sizeof buf);
  return std::string(buf, n);
}

std::vector<ULONG> Segments(NX_SIM_PEER* p) {
  std::vector<ULONG> v;
  for (ULONG i = 0; i < nx_sim_tcp_segments(p); ++i) v.push_back(nx_sim_tcp_segment(p, i, nullptr, 0));
  return v;
}

CEchoTcpStack g_tcp[11];
CEchoUdpStack g_udp[3];

// ---- TCP ----------------------------------------------------------------------------

TEST_F(Transports, OneClientAtATimeAndTheSameRecordListensAgain) {
  Boot([] { g_tcp[0].ConfigureDriver(3001); });
  NX_SIM_PEER* first = nx_sim_tcp_connect(kPeer, 40001, 3001, 1460);
  nx_sim_tcp_send(first, "one", 3);
  Run(5);
  NX_SIM_PEER* second = nx_sim_tcp_connect(kPeer + 1, 40002, 3001, 1460);
  nx_sim_tcp_send(second, "two", 3);
  Run(50);
  EXPECT_EQ("one", Received(first));
  EXPECT_EQ("", Received(second));  // waits in the listen queue
  EXPECT_EQ(NX_SIM_CONNECTING, nx_sim_tcp_state(second));
  EXPECT_EQ(1, server_thread_array[0].connected);

  nx_sim_tcp_close(first);
  Run(20);
  EXPECT_EQ("two", Received(second));  // served once the first ended
  EXPECT_EQ(1, server_thread_array[0].connected);
  for (int i = 1; i < SERVER_THREAD_COUNT; ++i) EXPECT_EQ(1, server_thread_array[i].available) << i;

  nx_sim_tcp_close(second);
  Run(20);
  EXPECT_EQ(NX_TCP_LISTEN_STATE, server_thread_array[0].socket.nx_tcp_socket_state);
  EXPECT_EQ(0, server_thread_array[0].available);
  EXPECT_EQ(0, server_thread_array[0].relisten);
  NX_SIM_PEER* third = nx_sim_tcp_connect(kPeer, 40003, 3001, 1460);
  nx_sim_tcp_send(third, "three", 5);
  Run(20);
  EXPECT_EQ("three", Received(third));
  nx_sim_tcp_close(third);
  Run(20);
}

TEST_F(Transports, SixtySecondsOfSilenceCloseTheConnectionAndThePortListensAgain) {
  Boot([] { g_tcp[0].ConfigureDriver(3001); });
  NX_SIM_PEER* quiet = nx_sim_tcp_connect(kPeer, 40001, 3001, 1460);
  Run(5990);
  EXPECT_EQ(NX_SIM_CONNECTED, nx_sim_tcp_state(quiet));
  Run(20);
  EXPECT_EQ(NX_SIM_CLOSED_BY_CONTROLLER, nx_sim_tcp_state(quiet));
  NX_SIM_PEER* next = nx_sim_tcp_connect(kPeer, 40002, 3001, 1460);
  nx_sim_tcp_send(next, "x", 1);
  Run(20);
  EXPECT_EQ("x", Received(next));
  nx_sim_tcp_close(next);
  Run(10);
}

TEST_F(Transports, RepliesGoOutInChunksOfThePeersMss) {
  struct Case {
    ULONG mss;
    std::vector<ULONG> segments;
  } cases[] = {
      {1460, {1460, 1460, 80}},
      {0, {1460, 1460, 80}},  // MSS not known: 1460
      {536, {536, 536, 536, 536, 536, 320}},
      {9000, {1460, 1460, 80}},  // at most 1460 whatever the peer offers
  };
  Boot([] { g_tcp[0].ConfigureDriver(3001); });
  UINT port = 41000;
  for (const Case& c : cases) {
    NX_SIM_PEER* p = nx_sim_tcp_connect(kPeer, port++, 3001, c.mss);
    nx_sim_tcp_send(p, "BIG", 3);
    Run(20);
    EXPECT_EQ(c.segments, Segments(p)) << "mss " << c.mss;
    EXPECT_EQ(0, g_tcp[0].m_App.m_sendResult);
    nx_sim_tcp_close(p);
    Run(20);
  }
}

ULONG g_endedAt = 0;

TEST_F(Transports, APeerThatLeavesEndsTheBlockedReceiveAtOnce) {
  g_endedAt = 0;
  Boot([] {
    g_tcp[0].m_Server.SetConnectionListener(
        [](void*, bool started) {
          if (!started) g_endedAt = tx_time_get();
        },
        nullptr);
    g_tcp[0].ConfigureDriver(3001);
  });
  NX_SIM_PEER* p = nx_sim_tcp_connect(kPeer, 40001, 3001, 1460);
  nx_sim_tcp_send(p, "a", 1);
  Run(20);
  EXPECT_EQ(0u, g_endedAt);
  nx_sim_tcp_close(p);  // reaches the controller a tick later
  Run(10);
  EXPECT_GE(g_endedAt, 21u);
  EXPECT_LE(g_endedAt, 22u);  // not after the 6000-tick receive wait
  EXPECT_EQ(0, server_thread_array[0].connected);
  EXPECT_EQ(NX_TCP_LISTEN_STATE, server_thread_array[0].socket.nx_tcp_socket_state);
  g_tcp[0].m_Server.SetConnectionListener(nullptr, nullptr);
}

TEST_F(Transports, TwoPortsOfOneServerNeverCrossTheirReplies) {
  Boot([] {
    g_tcp[1].ConfigureDriver(5001);
    g_tcp[1].ConfigureDriver(5002);
  });
  NX_SIM_PEER* a = nx_sim_tcp_connect(kPeer, 40001, 5001, 1460);
  nx_sim_tcp_send(a, "A1", 2);
  Run(10);
  NX_SIM_PEER* b = nx_sim_tcp_connect(kPeer + 1, 40002, 5002, 1460);
  nx_sim_tcp_send(b, "B1", 2);
  Run(20);
  nx_sim_tcp_send(a, "A2", 2);
  Run(20);
  EXPECT_EQ("A1A2", Received(a));
  EXPECT_EQ("", Received(b));  // its thread waits for the stack
  nx_sim_tcp_close(a);
  Run(20);
  nx_sim_tcp_send(b, "B2", 2);
  Run(20);
  EXPECT_EQ("A1A2", Received(a));
  EXPECT_EQ("B1B2", Received(b));
  // A peer that leaves while its thread waits for the stack is never served.
  NX_SIM_PEER* c = nx_sim_tcp_connect(kPeer + 2, 40003, 5001, 1460);
  nx_sim_tcp_send(c, "C1", 2);
  Run(10);
  nx_sim_tcp_close(c);
  Run(10);
  nx_sim_tcp_close(b);
  Run(20);
  EXPECT_EQ("", Received(c));
  std::vector<std::string> expect = {"A1", "A2", "B1", "B2"};
  EXPECT_EQ(expect, g_tcp[1].m_App.m_received);
  NX_SIM_PEER* d = nx_sim_tcp_connect(kPeer + 3, 40004, 5001, 1460);
  nx_sim_tcp_send(d, "D1", 2);
  Run(20);
  EXPECT_EQ("D1", Received(d));
  nx_sim_tcp_close(d);
  Run(20);
}

std::vector<int> g_setup;

TEST_F(Transports, TenRecordsServeAllTcpPorts) {
  g_setup.clear();
  Boot([] {
    for (int i = 0; i < 11; ++i) g_setup.push_back(server_thread_listen_setup(4001 + i, &g_tcp[i].m_Server));
  });
  Run(5);
  std::vector<int> expect(10, 0);
  expect.push_back(1);  // no record left for the eleventh port
  EXPECT_EQ(expect, g_setup);
  EXPECT_TRUE(g_console.empty());
  for (UINT port : {4001u, 4010u, 4011u}) {
    NX_SIM_PEER* p = nx_sim_tcp_connect(kPeer, 40000 + port, port, 1460);
    nx_sim_tcp_send(p, "hi", 2);
    Run(20);
    EXPECT_EQ(port == 4011 ? "" : "hi", Received(p)) << port;
    EXPECT_EQ(port == 4011 ? NX_SIM_REFUSED : NX_SIM_CONNECTED, nx_sim_tcp_state(p)) << port;
    nx_sim_tcp_close(p);
    Run(20);
  }
}

TEST_F(Transports, AListenThatFailsRetiresItsRecordAndSaysSo) {
  g_setup.clear();
  Boot([] {
    g_setup.push_back(server_thread_listen_setup(4001, &g_tcp[0].m_Server));
    // The same port again: every further record fails and is retired.
    g_setup.push_back(server_thread_listen_setup(4001, &g_tcp[1].m_Server));
    g_setup.push_back(server_thread_listen_setup(4002, &g_tcp[2].m_Server));
  });
  Run(5);
  EXPECT_EQ((std::vector<int>{0, 1, 1}), g_setup);
  ASSERT_EQ(9u, g_console.size());
  for (const std::string& line : g_console) EXPECT_EQ("Status 5 = 52\n\r", line);
  for (int i = 1; i < SERVER_THREAD_COUNT; ++i) EXPECT_EQ(0, server_thread_array[i].available) << i;
}

// ---- UDP ----------------------------------------------------------------------------

TEST_F(Transports, UdpRepliesGoToEachSenderAndAThirdEntryIsNotServed) {
  g_setup.clear();
  Boot([] {
    g_udp[0].m_App.m_prefix = "ertd:";
    g_udp[1].m_App.m_prefix = "dsc:";
    g_setup.push_back(udp_thread_listen_setup(5000, &g_udp[0].m_Driver));
    g_setup.push_back(udp_thread_listen_setup(3702, &g_udp[1].m_Driver));
    g_setup.push_back(udp_thread_listen_setup(3703, &g_udp[2].m_Driver));
  });
  EXPECT_EQ((std::vector<int>{0, 0, 1}), g_setup);
  EXPECT_TRUE(g_console.empty());  // not served, without a report
  NX_SIM_PEER* a = nx_sim_udp_peer(kPeer, 1111);
  NX_SIM_PEER* b = nx_sim_udp_peer(kPeer + 1, 2222);
  nx_sim_udp_send(a, kControllerIp, 3702, "probe-a", 7);
  nx_sim_udp_send(b, kControllerIp, 3702, "probe-b", 7);
  nx_sim_udp_send(a, kControllerIp, 5000, "data", 4);
  nx_sim_udp_send(b, kControllerIp, 3703, "nobody", 6);
  nx_sim_udp_send(b, kControllerIp, 3702, "LONG", 4);
  Run(20);
  char buf[64];
  UINT from = 0;
  ASSERT_EQ(2u, nx_sim_udp_datagrams(a));
  buf[nx_sim_udp_datagram(a, 0, buf, sizeof buf, &from)] = 0;
  EXPECT_STREQ("dsc:probe-a", buf);
  EXPECT_EQ(3702u, from);
  buf[nx_sim_udp_datagram(a, 1, buf, sizeof buf, &from)] = 0;
  EXPECT_STREQ("ertd:data", buf);
  EXPECT_EQ(5000u, from);
  ASSERT_EQ(1u, nx_sim_udp_datagrams(b));  // the 2000-byte reply was refused
  buf[nx_sim_udp_datagram(b, 0, buf, sizeof buf, &from)] = 0;
  EXPECT_STREQ("dsc:probe-b", buf);
  EXPECT_EQ(0, g_udp[1].m_App.m_sendResult);
  EXPECT_EQ(kPeer + 1, g_udp[1].m_Driver.m_nPeerAddress);
  EXPECT_EQ(2222u, g_udp[1].m_Driver.m_nPeerPort);
}

// ---- a drained pool ------------------------------------------------------------------

std::vector<NX_PACKET*> g_held;

// Takes every free packet of the pool: the next send finds none.
void DrainPool() {
  NX_PACKET* p = nullptr;
  while (nx_packet_allocate(&g_testPool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS) g_held.push_back(p);
}

// A UDP send that gets no packet of the pool in time drops its reply, and its
// thread goes on serving; the reply does not go out late when packets come
// back.
TEST_F(Transports, AUdpSendThatGetsNoPacketDropsItsReplyAndTheThreadGoesOn) {
  Boot([] { udp_thread_listen_setup(5000, &g_udp[0].m_Driver); });
  NX_SIM_PEER* u = nx_sim_udp_peer(kPeer, 1111);
  CEchoLayer& app = g_udp[0].m_App;
  app.m_prefix.clear();
  app.m_sends = 0;
  app.m_beforeReply = DrainPool;
  nx_sim_udp_send(u, kControllerIp, 5000, "first", 5);
  Run(TRANSPORT_PACKET_WAIT + 20);
  EXPECT_EQ(1, app.m_sends);
  app.m_beforeReply = nullptr;
  for (NX_PACKET* p : g_held) nx_packet_release(p);
  g_held.clear();
  Run(20);
  EXPECT_EQ(0u, nx_sim_udp_datagrams(u));
  nx_sim_udp_send(u, kControllerIp, 5000, "again", 5);
  Run(20);
  EXPECT_EQ(2, app.m_sends);
  char buf[16];
  ASSERT_EQ(1u, nx_sim_udp_datagrams(u));
  EXPECT_EQ("again", std::string(buf, nx_sim_udp_datagram(u, 0, buf, sizeof buf, nullptr)));
}

// On a TCP stream a reply cannot be dropped alone: a send that gets no packet
// in time ends the connection.  Also when it comes from another thread while
// the serving thread waits for data: the peer sees the close at once, not
// after the receive's time-out, and the port serves the next connection.
volatile bool g_sendFromOther = false;

TEST_F(Transports, ATcpSendThatGetsNoPacketEndsTheConnection) {
  g_sendFromOther = false;
  Boot([] {
    g_tcp[0].ConfigureDriver(3001);
    while (!g_sendFromOther) tx_thread_sleep(1);
    static unsigned char reply[3000];
    g_tcp[0].m_Server.SendData(reply, sizeof reply);
  });
  NX_SIM_PEER* first = nx_sim_tcp_connect(kPeer, 41000, 3001, 1460);
  nx_sim_tcp_send(first, "first", 5);
  Run(10);
  EXPECT_EQ("first", Received(first));
  DrainPool();
  g_sendFromOther = true;
  Run(TRANSPORT_PACKET_WAIT + 10);
  EXPECT_EQ(NX_SIM_CLOSED_BY_CONTROLLER, nx_sim_tcp_state(first));
  EXPECT_EQ("first", Received(first));
  for (NX_PACKET* p : g_held) nx_packet_release(p);
  g_held.clear();

  NX_SIM_PEER* next = nx_sim_tcp_connect(kPeer, 41001, 3001, 1460);
  nx_sim_tcp_send(next, "again", 5);
  Run(20);
  EXPECT_EQ("again", Received(next));
  nx_sim_tcp_close(next);
  Run(20);
}

}  // namespace
