// The stack on host sockets in real time: ICMP echo to the loopback address,
// and a local port whose host port cannot be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/net/NetTestSupport.h"

namespace {

std::vector<std::string> g_notes;
UINT g_status = 0xFF;
ULONG g_from = 0;
NX_UDP_SOCKET g_udp;

void AppDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  net_test_thread([](ULONG_PTR) {
    NX_PACKET* r = nullptr;
    g_status = nx_icmp_ping(&g_testIp, NX_HOST_IP(127, 0, 0, 1), const_cast<CHAR*>("TRACE-ROUTE"), 11, &r, 200);
    if (r) {
      const UCHAR* h = r->nx_packet_ip_header;
      g_from = (ULONG(h[12]) << 24) | (ULONG(h[13]) << 16) | (ULONG(h[14]) << 8) | h[15];
      nx_packet_release(r);
    }
  });
  nx_udp_socket_create(&g_testIp, &g_udp, "u", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 10);
  nx_udp_socket_bind(&g_udp, 3702, NX_NO_WAIT);
}

TEST(NetHost, EchoToLoopbackIsAnsweredAndAnUnavailablePortIsSaid) {
  g_notes.clear();
  nx_host_set_note_handler([](const char* text) { g_notes.push_back(text); });
  // 3702 + 65000 lies past the last port: the host chooses one.
  ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", 65000));
  TX_HOST_CONFIG cfg;
  tx_host_config_init(&cfg);
  cfg.virtual_time = 0;
  ASSERT_EQ(0, tx_host_boot(AppDefine, &cfg));
  for (int i = 0; i < 100 && g_status == 0xFF; ++i) ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  UINT hostPort = nx_host_local_port(3702, 1);
  tx_host_shutdown();
  nx_host_shutdown();
  nx_host_set_note_handler(nullptr);

  EXPECT_NE(0u, hostPort);
  bool portSaid = false, icmpSaid = false;
  for (const std::string& n : g_notes) {
    if (n.find("UDP port 3702") != std::string::npos) portSaid = true;
    if (n.find("no ICMP socket") != std::string::npos) icmpSaid = true;
  }
  EXPECT_TRUE(portSaid);
  if (icmpSaid) {
    EXPECT_EQ(NX_NO_RESPONSE, g_status);
    GTEST_SKIP() << "no raw or ping socket on this host: the echo was not sent";
  }
  EXPECT_EQ(NX_SUCCESS, g_status);
  EXPECT_EQ(NX_HOST_IP(127, 0, 0, 1), g_from);
}

}  // namespace
