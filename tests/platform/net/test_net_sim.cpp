// The stack in virtual time over the in-process network: statuses, packets,
// TCP, UDP, ICMP, callbacks on the IP thread, repeatable runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/net/NetTestSupport.h"

namespace {

const ULONG kPeer = NX_HOST_IP(10, 1, 2, 3);
const ULONG kGroup = NX_HOST_IP(239, 255, 255, 250);

// What a test adds once the stack is made. It is a plain function pointer, so the lambdas given to
// Boot capture nothing and share their results with the test through file-scope variables.
void (*g_app)() = nullptr;

// Runs as the kernel's define step, outside a thread. A failed assertion returns from here before
// g_app runs, so the test's sockets are not made on a stack that failed.
void AppDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  if (g_app) g_app();
}

class NetSim : public ::testing::Test {
 protected:
  // The simulated network is chosen before the kernel boots, because the stack is made during the
  // boot. An assertion that fails in here ends only Boot, not the test that called it.
  void Boot(void (*app)()) {
    nx_host_use_sim();
    g_app = app;
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(AppDefine, &cfg));
  }
  // Googletest calls this after a failed assertion in the test body too, so the next test boots
  // afresh. The kernel stops before the network under it.
  void TearDown() override {
    tx_host_shutdown();
    nx_host_shutdown();
  }
};

// Reads from the first packet's buffer only, although nx_packet_length counts the whole chain. Use
// it for data that fits one packet; on a chain it would read past the buffer.
std::string Text(NX_PACKET* p) {
  return std::string(reinterpret_cast<char*>(p->nx_packet_prepend_ptr), p->nx_packet_length);
}

// ---- statuses -------------------------------------------------------------------

struct StatusCase {
  const char* what;
  UINT expected;
  UINT actual;
};
// Filled while the kernel initialises and runs, and compared only after the run has returned, so
// one wrong status does not cut the sequence short.
std::vector<StatusCase> g_cases;
NX_IP g_bareIp;  // an IP instance with nothing enabled
UCHAR g_bareStack[2048];
TX_THREAD* g_victim = nullptr;
NX_TCP_SOCKET g_server, g_spare;
NX_UDP_SOCKET g_udp;
// Starts as 0, which differs from NX_WAIT_ABORTED, so a receive that never came back fails its
// case.
UINT g_abortStatus = 0;

// The call under test is an argument and has therefore finished before the case is stored. Where a
// case needs preparation, a comma expression runs the steps left to right and keeps only the last
// status.
void Case(const char* what, UINT expected, UINT actual) { g_cases.push_back({what, expected, actual}); }

// Nothing is sent to port 4000, so this wait can end only by the abort at the end of StatusBody.
void Victim(ULONG_PTR) {
  NX_PACKET* p = nullptr;
  g_abortStatus = nx_udp_socket_receive(&g_udp, &p, TX_WAIT_FOREVER);
}

// The cases form one sequence on shared sockets, and many rely on what an earlier one left behind:
// a bound port, a connection, a listen entry. Moving a case can change the status of later ones.
void StatusBody(ULONG_PTR) {
  NX_PACKET* p = nullptr;
  ULONG actual = 0;
  Case("status check: link enabled", NX_SUCCESS, nx_ip_status_check(&g_testIp, NX_IP_LINK_ENABLED, &actual, 100));
  Case("TCP enabled again", NX_ALREADY_ENABLED, nx_tcp_enable(&g_testIp));
  Case("UDP enabled again", NX_ALREADY_ENABLED, nx_udp_enable(&g_testIp));
  Case("ICMP enabled again", NX_ALREADY_ENABLED, nx_icmp_enable(&g_testIp));
  Case("IGMP enabled again", NX_ALREADY_ENABLED, nx_igmp_enable(&g_testIp));
  // Static because sockets created further down are not deleted: the IP instance still refers to
  // them after this thread's body has returned. The failed creates on g_bareIp leave both free to
  // be created again on g_testIp.
  static NX_TCP_SOCKET tcp;
  static NX_UDP_SOCKET udp;
  Case("TCP socket before TCP is enabled", NX_NOT_ENABLED,
       nx_tcp_socket_create(&g_bareIp, &tcp, "t", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL));
  Case("UDP socket before UDP is enabled", NX_NOT_ENABLED,
       nx_udp_socket_create(&g_bareIp, &udp, "u", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 10));
  Case("ping before ICMP is enabled", NX_NOT_ENABLED,
       nx_icmp_ping(&g_bareIp, kPeer, const_cast<CHAR*>("x"), 1, &p, 10));
  Case("join before IGMP is enabled", NX_NOT_ENABLED, nx_igmp_multicast_join(&g_bareIp, kGroup));
  // g_bareIp was created with address 0, so there is no address to report.
  Case("address not resolved, no wait", NX_NOT_SUCCESSFUL,
       nx_ip_status_check(&g_bareIp, NX_IP_ADDRESS_RESOLVED, &actual, NX_NO_WAIT));
  Case("gateway outside the network", NX_IP_ADDRESS_ERROR,
       nx_ip_gateway_address_set(&g_testIp, NX_HOST_IP(192, 168, 1, 1)));
  Case("gateway inside the network", NX_SUCCESS, nx_ip_gateway_address_set(&g_testIp, NX_HOST_IP(172, 16, 0, 1)));
  Case("ping to 0.0.0.0", NX_IP_ADDRESS_ERROR, nx_icmp_ping(&g_testIp, 0, const_cast<CHAR*>("x"), 1, &p, 10));
  Case("driver: unhandled command", NX_UNHANDLED_COMMAND,
       nx_ip_driver_direct_command(&g_testIp, NX_LINK_GET_SPEED, &actual));
  Case("UDP receive, nothing waiting", NX_NO_PACKET, nx_udp_socket_receive(&g_udp, &p, NX_NO_WAIT));
  // Port 4000 has belonged to g_udp since Boot. The create's status is dropped by the comma, and
  // only the bind's is recorded.
  Case("UDP bind of a taken port", NX_PORT_UNAVAILABLE,
       (nx_udp_socket_create(&g_testIp, &udp, "u2", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 10),
        nx_udp_socket_bind(&udp, 4000, NX_NO_WAIT)));
  Case("listen twice on a port", NX_DUPLICATE_LISTEN,
       (nx_tcp_socket_create(&g_testIp, &tcp, "t2", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL),
        nx_tcp_server_socket_listen(&g_testIp, 3001, &tcp, 1, NX_NULL)));
  // A request waits in the listen queue while the socket is away: relisten
  // gives it to the socket at once.
  nx_tcp_server_socket_unaccept(&g_server);
  // The request comes from port 5000 of the peer to port 3001, where no socket is attached at this
  // moment. The sleep after it gives the request time to reach the listen queue; without that the
  // relisten might find nothing pending.
  nx_sim_tcp_connect(kPeer, 5000, 3001, 1460);
  tx_thread_sleep(5);
  // NX_CONNECTION_PENDING is no failure here: the socket has been given the queued request, which
  // is why the next accept succeeds without waiting.
  Case("relisten with a request waiting", NX_CONNECTION_PENDING,
       nx_tcp_server_socket_relisten(&g_testIp, 3001, &g_server));
  Case("accept of the waiting request", NX_SUCCESS, nx_tcp_server_socket_accept(&g_server, NX_NO_WAIT));
  Case("relisten of a port nobody listens on", NX_ENTRY_NOT_FOUND,
       nx_tcp_server_socket_relisten(&g_testIp, 3999, &g_spare));
  // This and the next two cases need g_spare created but neither bound nor connected, so they must
  // stay ahead of the bind to 51000.
  Case("receive on a socket never connected", NX_NOT_CONNECTED, nx_tcp_socket_receive(&g_spare, &p, 10));
  Case("connect of an unbound socket", NX_NOT_BOUND, nx_tcp_client_socket_connect(&g_spare, kPeer, 80, 10));
  Case("unbind of an unbound socket", NX_NOT_BOUND, nx_tcp_client_socket_unbind(&g_spare));
  // No simulated server exists at port 80 of kPeer. The failed connect leaves g_spare bound to
  // 51000, and the later case about a port held by another socket depends on that.
  Case("connect to a host with no listener", NX_NOT_CONNECTED,
       (nx_tcp_client_socket_bind(&g_spare, 51000, NX_NO_WAIT),
        nx_tcp_client_socket_connect(&g_spare, kPeer, 80, 100)));
  // The same pointer is released twice with no allocation in between. Otherwise the packet could
  // have a new owner by the second release.
  Case("double release of a packet", NX_ALREADY_RELEASED,
       (nx_packet_allocate(&g_testPool, &p, NX_TCP_PACKET, NX_NO_WAIT), nx_packet_release(p), nx_packet_release(p)));
  Case("unlisten", NX_SUCCESS, nx_tcp_server_socket_unlisten(&g_testIp, 3001));
  // The socket is first disconnected and unaccepted, so that the missing listen entry is what the
  // relisten reports, not a connection left over from the accept above.
  Case("relisten after unlisten", NX_ENTRY_NOT_FOUND,
       (nx_tcp_socket_disconnect(&g_server, 4), nx_tcp_server_socket_unaccept(&g_server),
        nx_tcp_server_socket_relisten(&g_testIp, 3001, &g_server)));
  static NX_TCP_SOCKET other;
  nx_tcp_socket_create(&g_testIp, &other, "o", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL);
  Case("bind of a port another socket holds", NX_PORT_UNAVAILABLE,
       nx_tcp_client_socket_bind(&other, 51000, NX_NO_WAIT));
  Case("join of a group", NX_SUCCESS, nx_igmp_multicast_join(&g_testIp, kGroup));
  Case("leave of the group", NX_SUCCESS, nx_igmp_multicast_leave(&g_testIp, kGroup));
  // The leave just before removed the only membership, so the same call now finds no entry.
  Case("leave of a group not joined", NX_ENTRY_NOT_FOUND, nx_igmp_multicast_leave(&g_testIp, kGroup));
  static int changes = 0;
  // The lambda captures nothing; the counter reaches it through the info argument. It is
  // registered before the single address change below, which is why exactly 1 is expected.
  nx_ip_address_change_notify(&g_testIp, [](NX_IP*, VOID* info) { ++*static_cast<int*>(info); }, &changes);
  // Moves the controller to another network, so this comes after the gateway cases, which are
  // judged against the address the stack was created with.
  nx_ip_address_set(&g_testIp, NX_HOST_IP(169, 254, 1, 2), NX_HOST_IP(255, 255, 0, 0));
  ULONG address = 0, mask = 0;
  nx_ip_address_get(&g_testIp, &address, &mask);
  Case("address-change callback ran with its argument", 1, static_cast<UINT>(changes));
  Case("address as set", 1, address == NX_HOST_IP(169, 254, 1, 2) ? 1u : 0u);
  // A wait ended by the kernel's wait abort.
  tx_thread_wait_abort(g_victim);
  // Lets Victim run and store the status of its ended receive before it is read.
  tx_thread_sleep(1);
  Case("receive ended by a wait abort", NX_WAIT_ABORTED, g_abortStatus);
}

TEST_F(NetSim, StatusValuesAsTheFirmwareReliesOnThem) {
  g_cases.clear();
  Boot([] {
    // Shares the pool and the test driver with g_testIp, but no protocol is enabled on it; the
    // NX_NOT_ENABLED cases need exactly that.
    ASSERT_EQ(0u, nx_ip_create(&g_bareIp, "bare", 0, 0, &g_testPool, net_test_driver, g_bareStack,
                               sizeof g_bareStack, 6));
    nx_tcp_socket_create(&g_testIp, &g_server, "server", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL);
    nx_tcp_socket_create(&g_testIp, &g_spare, "spare", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL);
    nx_tcp_server_socket_listen(&g_testIp, 3001, &g_server, 1, NX_NULL);
    nx_udp_socket_create(&g_testIp, &g_udp, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 10);
    nx_udp_socket_bind(&g_udp, 4000, NX_NO_WAIT);
    // Blocking calls outside a thread fail at once.
    NX_PACKET* p = nullptr;
    // These calls run in the define step, where there is no thread to suspend. A wait option alone
    // is no error, though: the allocation below also passes 100 and succeeds, because a packet is
    // there at once.
    Case("blocking receive in initialisation", NX_CALLER_ERROR, nx_udp_socket_receive(&g_udp, &p, 100));
    Case("blocking accept in initialisation", NX_CALLER_ERROR, nx_tcp_server_socket_accept(&g_server, 100));
    Case("packet wait in initialisation, pool not empty", NX_SUCCESS,
         nx_packet_allocate(&g_testPool, &p, NX_UDP_PACKET, 100));
    nx_packet_release(p);
    // The control block and the stack are in use long after this lambda has returned, so neither
    // may be a local.
    static TX_THREAD victim;
    static UCHAR victimStack[8192];
    // Priority 8 runs ahead of the status thread's 10 (a lower number goes first), so Victim is
    // already waiting on g_udp when the cases begin.
    tx_thread_create(&victim, const_cast<CHAR*>("victim"), Victim, 0, victimStack, sizeof victimStack, 8, 8,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    g_victim = &victim;
    net_test_thread(StatusBody);
  });
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(300));
  ASSERT_FALSE(g_cases.empty());
  for (const StatusCase& c : g_cases) EXPECT_EQ(c.expected, c.actual) << c.what;
  EXPECT_STREQ("receive ended by a wait abort", g_cases.back().what);  // the body ran to its end
}

// ---- packets ----------------------------------------------------------------------

TEST_F(NetSim, PacketPoolAppendChainsAndEveryPacketComesBack) {
  // No thread is started; the test body itself makes the pool calls, outside a thread, so they use
  // NX_NO_WAIT.
  Boot(nullptr);
  ASSERT_EQ(1540u, g_testPool.nx_packet_pool_payload_size);
  ULONG total = g_testPool.nx_packet_pool_total;
  // Twenty packets from 40000 bytes means at most 2000 bytes each, which leaves up to 460 for
  // bookkeeping beside the 1540 of payload.
  ASSERT_GE(total, 20u);
  NX_PACKET* p = nullptr;
  ASSERT_EQ(0u, nx_packet_allocate(&g_testPool, &p, NX_TCP_PACKET, NX_NO_WAIT));
  // The packet type is also the number of bytes kept free in front for headers. That is why the
  // first packet takes 1484 bytes of data and not 1540.
  EXPECT_EQ(p->nx_packet_data_start + NX_TCP_PACKET, p->nx_packet_prepend_ptr);
  std::vector<UCHAR> data(4000);
  // The pattern repeats after 256 bytes, and neither 1484 nor 1540 is a multiple of that, so
  // packets joined in the wrong order or shifted by a byte would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(i * 7);
  ASSERT_EQ(0u, nx_packet_data_append(p, data.data(), static_cast<ULONG>(data.size()), &g_testPool, NX_NO_WAIT));
  EXPECT_EQ(4000u, p->nx_packet_length);
  ASSERT_NE(nullptr, p->nx_packet_next);
  ASSERT_NE(nullptr, p->nx_packet_next->nx_packet_next);  // 1484 + 1540 + 976
  EXPECT_EQ(total - 3, g_testPool.nx_packet_pool_available);
  std::vector<UCHAR> back(4000);
  ULONG copied = 0;
  ASSERT_EQ(0u, nx_packet_data_retrieve(p, back.data(), &copied));
  EXPECT_EQ(4000u, copied);
  EXPECT_EQ(data, back);
  // An append that cannot have its packets changes nothing.
  std::vector<NX_PACKET*> held;
  NX_PACKET* q = nullptr;
  while (nx_packet_allocate(&g_testPool, &q, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS) held.push_back(q);
  // The last packet holds 976 bytes and has 564 free, so 2000 more would need another packet while
  // the pool is empty. The unchanged length shows that the 564 were not filled either.
  EXPECT_EQ(NX_NO_PACKET, nx_packet_data_append(p, data.data(), 2000, &g_testPool, NX_NO_WAIT));
  EXPECT_EQ(4000u, p->nx_packet_length);
  for (NX_PACKET* h : held) nx_packet_release(h);
  // Releasing the head gives back all three packets of the chain, as the next check confirms.
  ASSERT_EQ(0u, nx_packet_release(p));
  EXPECT_EQ(total, g_testPool.nx_packet_pool_available);
}

NX_PACKET* g_waited = nullptr;
ULONG g_waitedAt = 0;

// One thread empties the pool, then starts a second one that must wait for a packet. The release
// at tick 50 has to wake the waiter in that same tick.
TEST_F(NetSim, AllocationWaitsForAPacketReleasedLater) {
  Boot([] {
    net_test_thread([](ULONG_PTR) {
      std::vector<NX_PACKET*> held;
      NX_PACKET* q = nullptr;
      while (nx_packet_allocate(&g_testPool, &q, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS) held.push_back(q);
      net_test_thread([](ULONG_PTR) {
        // The 1000-tick wait is far longer than the 50 ticks until the release, so a timeout
        // cannot pass for success.
        nx_packet_allocate(&g_testPool, &g_waited, NX_RECEIVE_PACKET, 1000);
        g_waitedAt = tx_time_get();
      }, 0, 9);
      // The new thread's priority 9 beats this one's 10, so it is already suspended in its
      // allocation when this sleep starts at tick 0.
      tx_thread_sleep(50);
      nx_packet_release(held.back());
      held.pop_back();
      tx_thread_sleep(5);
      for (NX_PACKET* h : held) nx_packet_release(h);
      // The waiter never releases its packet, so it is done here; without it the pool would end
      // one short. Afterwards g_waited is only compared with null.
      nx_packet_release(g_waited);
    });
  });
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));
  EXPECT_NE(nullptr, g_waited);
  EXPECT_EQ(50u, g_waitedAt);
  EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
}

// ---- TCP --------------------------------------------------------------------------------

NX_TCP_SOCKET g_sock;
std::vector<ULONG> g_lengths;
std::vector<TX_THREAD*> g_callbackThreads;
ULONG g_mss = 0;
UINT g_endStatus = 0;

// The peer's 4000 bytes reach the socket in packets filled to the pool's payload size: 1540 + 1540
// + 920. Both callbacks note the thread they run on, which must be the IP thread and not the one
// that accepts and receives.
TEST_F(NetSim, ServerSegmentsPacketsMssAndDisconnectOnTheIpThread) {
  g_lengths.clear();
  g_callbackThreads.clear();
  Boot([] {
    nx_tcp_socket_create(&g_testIp, &g_sock, "s", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL,
                         [](NX_TCP_SOCKET*) { g_callbackThreads.push_back(tx_thread_identify()); });
    nx_tcp_server_socket_listen(&g_testIp, 3001, &g_sock, 1,
                                [](NX_TCP_SOCKET*, UINT port) { g_callbackThreads.push_back(tx_thread_identify()); });
    net_test_thread([](ULONG_PTR) {
      if (nx_tcp_server_socket_accept(&g_sock, 500) != NX_SUCCESS) return;
      nx_tcp_socket_mss_peer_get(&g_sock, &g_mss);
      NX_PACKET* p = nullptr;
      UINT st;
      // The status that ends the loop is kept. The peer closes after 20 ticks, well within the
      // 200-tick wait, so NX_NOT_CONNECTED shows that the close ended it and not the time.
      while ((st = nx_tcp_socket_receive(&g_sock, &p, 200)) == NX_SUCCESS) {
        g_lengths.push_back(p->nx_packet_length);
        nx_packet_release(p);
      }
      g_endStatus = st;
      // Reply after the peer left: one segment still goes out of CLOSE_WAIT.
      nx_packet_allocate(&g_testPool, &p, NX_TCP_PACKET, 10);
      nx_packet_data_append(p, const_cast<char*>("bye"), 3, &g_testPool, 10);
      nx_tcp_socket_send(&g_sock, p, 10);
      nx_tcp_socket_disconnect(&g_sock, 10);
    });
  });
  NX_SIM_PEER* peer = nx_sim_tcp_connect(kPeer, 40000, 3001, 9000);
  std::vector<UCHAR> big(4000, 'x');
  nx_sim_tcp_send(peer, big.data(), 4000);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
  EXPECT_EQ(NX_SIM_CONNECTED, nx_sim_tcp_state(peer));
  nx_sim_tcp_close(peer);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(20));
  EXPECT_EQ((std::vector<ULONG>{1540, 1540, 920}), g_lengths);
  EXPECT_EQ(1460u, g_mss);  // 9000 offered, at most 1460 reported
  EXPECT_EQ(NX_NOT_CONNECTED, g_endStatus);
  ASSERT_EQ(2u, g_callbackThreads.size());  // listen, then disconnect
  EXPECT_EQ(&g_testIp.nx_ip_thread, g_callbackThreads[0]);
  EXPECT_EQ(&g_testIp.nx_ip_thread, g_callbackThreads[1]);
  ASSERT_EQ(1u, nx_sim_tcp_segments(peer));
  char buf[8] = {};
  nx_sim_tcp_segment(peer, 0, buf, sizeof buf);
  // The buffer starts zeroed and is longer than the three bytes, so the segment reads as a
  // terminated string.
  EXPECT_STREQ("bye", buf);
  EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
}

// A peer that stops reading: once the socket's transmit queue of full
// segments is held, a send waits for it; reading again lets the held
// segments and the waiting send through in order.  A send whose wait ends
// first fails with the packet still the caller's, and a disconnect whose wait
// ends first resets the connection: the held bytes never reach the peer.
std::vector<UINT> g_sendStatus;

TEST_F(NetSim, APeerThatStopsReadingHoldsSendsBackAndADisconnectResetsIt) {
  g_sendStatus.clear();
  Boot([] {
    nx_tcp_socket_create(&g_testIp, &g_sock, "s", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL);
    // The 3 is the transmit queue's depth, the number of segments held before a send has to wait.
    nx_tcp_socket_transmit_configure(&g_sock, 3, 300, 10, 0);
    nx_tcp_server_socket_listen(&g_testIp, 3001, &g_sock, 1, NX_NULL);
    net_test_thread([](ULONG_PTR) {
      if (nx_tcp_server_socket_accept(&g_sock, 500) != NX_SUCCESS) return;
      // Four full segments with a 100-tick wait, a pause, then four with a
      // 20-tick one.
      for (ULONG wait : {100, 100, 100, 100, 20, 20, 20, 20}) {
        // True once, before the fifth send. The fourth goes through at about tick 50 and the test
        // stops the peer again at 55; the pause keeps the fifth from being sent before that.
        if (g_sendStatus.size() == 4) tx_thread_sleep(20);
        NX_PACKET* p = nullptr;
        nx_packet_allocate(&g_testPool, &p, NX_TCP_PACKET, 10);
        // The letter follows the count of finished sends, 'a' for the first and 'h' for the
        // eighth, so the received bytes show which sends arrived and in what order.
        std::string text(1460, static_cast<char>('a' + g_sendStatus.size()));
        nx_packet_data_append(p, &text[0], 1460, &g_testPool, 10);
        UINT st = nx_tcp_socket_send(&g_sock, p, wait);
        g_sendStatus.push_back(st);
        // A successful send hands the packet to the stack, so only a failed one is released here.
        // Without this the pool count at the end would be one short.
        if (st != NX_SUCCESS) {
          nx_packet_release(p);
          break;
        }
      }
      // Segments e to g are still held and the peer is not reading, so the 4 ticks run out. The
      // call returns NX_SUCCESS all the same, as checked below.
      g_endStatus = nx_tcp_socket_disconnect(&g_sock, 4);
    });
  });
  NX_SIM_PEER* peer = nx_sim_tcp_connect(kPeer, 40000, 3001, 1460);
  // Set before the first run, so that even the first segment is held.
  nx_sim_tcp_set_reading(peer, 0);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(50));
  EXPECT_EQ(0u, nx_sim_tcp_segments(peer));
  EXPECT_EQ((std::vector<UINT>{NX_SUCCESS, NX_SUCCESS, NX_SUCCESS}), g_sendStatus);  // the fourth waits
  // Tick 50 lies within the fourth send's 100-tick wait, so that send can still succeed.
  nx_sim_tcp_set_reading(peer, 1);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  nx_sim_tcp_set_reading(peer, 0);
  // Covers the sender's 20-tick pause, the 20-tick wait of the last send and the 4 ticks of the
  // disconnect.
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));
  // a to d came through in order; e to g are held; h found no room in time.
  std::string got(4 * 1460, '\0');
  ASSERT_EQ(4u * 1460, nx_sim_tcp_received(peer, &got[0], static_cast<ULONG>(got.size())));
  EXPECT_EQ(std::string(1460, 'a') + std::string(1460, 'b') + std::string(1460, 'c') + std::string(1460, 'd'), got);
  EXPECT_EQ((std::vector<UINT>{NX_SUCCESS, NX_SUCCESS, NX_SUCCESS, NX_SUCCESS, NX_SUCCESS, NX_SUCCESS, NX_SUCCESS,
                               NX_WINDOW_OVERFLOW}),
            g_sendStatus);
  EXPECT_EQ(NX_SUCCESS, g_endStatus);
  EXPECT_EQ(NX_SIM_CLOSED_BY_CONTROLLER, nx_sim_tcp_state(peer));
  // Reading again would let held segments through if any were left; the count staying at 4 shows
  // that e to g were discarded.
  nx_sim_tcp_set_reading(peer, 1);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  EXPECT_EQ(4u, nx_sim_tcp_segments(peer));
  EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
}

std::string g_reply;

TEST_F(NetSim, ClientBindsConnectsAndSendsEachPacketAsOneSegment) {
  g_reply.clear();
  // A value the disconnect does not return on success, so a thread that gave up early is noticed.
  g_endStatus = 0xFF;
  Boot([] {
    nx_tcp_socket_create(&g_testIp, &g_sock, "c", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 10000, NX_NULL, NX_NULL);
    net_test_thread([](ULONG_PTR) {
      if (nx_tcp_client_socket_bind(&g_sock, NX_ANY_PORT, 10) != NX_SUCCESS) return;
      if (nx_tcp_client_socket_connect(&g_sock, kPeer, 80, 100) != NX_SUCCESS) return;
      // The request is split over two packets, and the peer must count two segments: the stack
      // does not join them.
      for (const char* part : {"GET / HTTP/1.0\r\n", "\r\n"}) {
        NX_PACKET* p = nullptr;
        nx_packet_allocate(&g_testPool, &p, NX_TCP_PACKET, 10);
        nx_packet_data_append(p, const_cast<char*>(part), static_cast<ULONG>(strlen(part)), &g_testPool, 10);
        nx_tcp_socket_send(&g_sock, p, 10);
      }
      NX_PACKET* p = nullptr;
      while (nx_tcp_socket_receive(&g_sock, &p, 100) == NX_SUCCESS) {
        g_reply += Text(p);
        nx_packet_release(p);
      }
      g_endStatus = nx_tcp_socket_disconnect(&g_sock, 10);
      // The port is given up only after the disconnect has ended the connection.
      nx_tcp_client_socket_unbind(&g_sock);
    });
  });
  // The server is registered before the first run, when the client thread connects; with no
  // listener the connect would fail.
  NX_SIM_PEER* server = nx_sim_tcp_server(kPeer, 80, 1460);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  NX_SIM_PEER* conn = nx_sim_tcp_accepted(server, 0);
  ASSERT_NE(nullptr, conn);
  EXPECT_EQ(2u, nx_sim_tcp_segments(conn));
  EXPECT_GE(nx_sim_tcp_controller_port(conn), static_cast<UINT>(NX_SEARCH_PORT_START));
  // 23 is the text without its terminator: 15 for the status line, 4 for the line ends, 4 for
  // "good".
  nx_sim_tcp_send(conn, "HTTP/1.0 200 OK\r\n\r\ngood", 23);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  nx_sim_tcp_close(conn);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(200));
  EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\ngood", g_reply);
  EXPECT_EQ(NX_SUCCESS, g_endStatus);
  EXPECT_EQ(NX_SIM_CLOSED_BY_PEER, nx_sim_tcp_state(conn));
}

// ---- UDP --------------------------------------------------------------------------------

std::vector<std::string> g_got;

// The socket's thread records each datagram and sends the same packet back with its first byte
// changed. Neither the 1541-byte datagram, one byte over a packet's payload, nor the one sent to
// the group before the join may be delivered.
TEST_F(NetSim, UdpSourcesLongDatagramsAndMulticastGroups) {
  g_got.clear();
  Boot([] {
    nx_udp_socket_create(&g_testIp, &g_udp, "u", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000);
    nx_udp_socket_bind(&g_udp, 3702, NX_NO_WAIT);
    net_test_thread([](ULONG_PTR) {
      NX_PACKET* p = nullptr;
      while (nx_udp_socket_receive(&g_udp, &p, 300) == NX_SUCCESS) {
        ULONG from = 0;
        UINT port = 0;
        // The sender is read before the packet is reused, since the reply goes to that address and
        // port.
        nx_udp_source_extract(p, &from, &port);
        g_got.push_back(Text(p) + "@" + std::to_string(port));
        p->nx_packet_prepend_ptr[0] = 'R';
        nx_udp_socket_send(&g_udp, p, from, port);  // the packet goes back as the reply
      }
    });
  });
  NX_SIM_PEER* a = nx_sim_udp_peer(kPeer, 1111);
  NX_SIM_PEER* b = nx_sim_udp_peer(kPeer + 1, 2222);
  nx_sim_udp_send(a, kControllerIp, 3702, "ping-a", 6);
  nx_sim_udp_send(b, kControllerIp, 3702, "ping-b", 6);
  std::vector<UCHAR> tooLong(1541, 'z');
  nx_sim_udp_send(a, kControllerIp, 3702, tooLong.data(), 1541);
  nx_sim_udp_send(a, kGroup, 3702, "group-before", 12);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  EXPECT_EQ(0u, nx_igmp_multicast_join(&g_testIp, kGroup));
  nx_sim_udp_send(a, kGroup, 3702, "group-after", 11);
  // After the last datagram the receive waits 300 ticks and fails, so within these 400 the thread
  // has ended and holds no packet when the pool is counted.
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(400));
  EXPECT_EQ((std::vector<std::string>{"ping-a@1111", "ping-b@2222", "group-after@1111"}), g_got);
  EXPECT_EQ(1u, g_udp.nx_udp_socket_dropped);
  ASSERT_EQ(1u, g_testDriverGroups.size());
  EXPECT_EQ(0x5E7FFFFAUL, g_testDriverGroups[0]);  // 01:00:5E:7F:FF:FA
  char buf[16] = {};
  UINT from = 0;
  // Peer a gets replies to "ping-a" and "group-after" only.
  ASSERT_EQ(2u, nx_sim_udp_datagrams(a));
  nx_sim_udp_datagram(a, 0, buf, sizeof buf, &from);
  EXPECT_STREQ("Ring-a", buf);
  EXPECT_EQ(3702u, from);
  ASSERT_EQ(1u, nx_sim_udp_datagrams(b));
  EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);

  // Datagrams nobody reads hold packets until their socket goes.
  static NX_UDP_SOCKET idle;
  ASSERT_EQ(0u, nx_udp_socket_create(&g_testIp, &idle, "idle", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 2));
  ASSERT_EQ(0u, nx_udp_socket_bind(&idle, 3703, NX_NO_WAIT));
  for (const char* text : {"1", "2", "3"}) nx_sim_udp_send(a, kControllerIp, 3703, text, 1);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  EXPECT_EQ(2u, idle.nx_udp_socket_receive_count);  // the queue holds 2
  EXPECT_EQ(1u, idle.nx_udp_socket_dropped);
  EXPECT_EQ(g_testPool.nx_packet_pool_total - 2, g_testPool.nx_packet_pool_available);
  // A bound socket cannot be deleted; the unbind has to come first. Once both are done, the two
  // queued packets are back in the pool.
  EXPECT_EQ(NX_STILL_BOUND, nx_udp_socket_delete(&idle));
  EXPECT_EQ(0u, nx_udp_socket_unbind(&idle));
  EXPECT_EQ(0u, nx_udp_socket_delete(&idle));
  EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
}

// ---- ICMP ---------------------------------------------------------------------------------

struct Ping {
  UINT ttl;
  UINT status;
  // Source address of the answer, or 0 when no packet came.
  ULONG from;
  // Ticks the call took, not a point in time.
  ULONG at;
};
std::vector<Ping> g_pings;

TEST_F(NetSim, EchoAndTimeExceededOverAScriptedRoute) {
  g_pings.clear();
  Boot([] {
    net_test_thread([](ULONG_PTR) {
      // The route has three routers, so 1 to 3 run out on the way, while 4 is the smallest value
      // that reaches the destination.
      for (UINT ttl : {1u, 2u, 3u, 4u, 128u}) {
        NX_PACKET* r = nullptr;
        ULONG start = tx_time_get();
        UINT st = nx_icmp_ping_ttl(&g_testIp, NX_HOST_IP(8, 8, 8, 8), const_cast<CHAR*>("TRACE-ROUTE"), 11, &r, 240,
                                   ttl);
        ULONG from = 0;
        // Tests the packet and not the status: a time-exceeded message is handed over together
        // with NX_NO_RESPONSE, and it must be released as well.
        if (r) {
          const UCHAR* h = r->nx_packet_ip_header;
          // Bytes 12 to 15 of the IP header hold the source address, highest byte first: 172, 16,
          // 0, 1 gives 0xAC100001.
          from = (ULONG(h[12]) << 24) | (ULONG(h[13]) << 16) | (ULONG(h[14]) << 8) | h[15];
          nx_packet_release(r);
        }
        g_pings.push_back({ttl, st, from, tx_time_get() - start});
      }
    });
  });
  // The first router answers after 2 ticks and the second after 5; the last entry, flagged 1,
  // stays silent, so that ping uses up its whole 240.
  NX_SIM_HOP hops[3] = {{NX_HOST_IP(172, 16, 0, 1), 2, 0}, {NX_HOST_IP(10, 0, 0, 1), 5, 0}, {0, 0, 1}};
  nx_sim_icmp_route(NX_HOST_IP(8, 8, 8, 8), hops, 3, 37, 0);
  // The five pings need about 2 + 5 + 240 + 37 + 37 = 321 ticks.
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1000));
  ASSERT_EQ(5u, g_pings.size());
  EXPECT_EQ(NX_NO_RESPONSE, g_pings[0].status);
  EXPECT_EQ(NX_HOST_IP(172, 16, 0, 1), g_pings[0].from);
  EXPECT_EQ(2u, g_pings[0].at);
  EXPECT_EQ(NX_NO_RESPONSE, g_pings[1].status);
  EXPECT_EQ(NX_HOST_IP(10, 0, 0, 1), g_pings[1].from);
  EXPECT_EQ(NX_NO_RESPONSE, g_pings[2].status);  // silent router: no message at all
  EXPECT_EQ(0u, g_pings[2].from);
  EXPECT_EQ(240u, g_pings[2].at);
  for (int i : {3, 4}) {
    EXPECT_EQ(NX_SUCCESS, g_pings[i].status);
    EXPECT_EQ(NX_HOST_IP(8, 8, 8, 8), g_pings[i].from);
    EXPECT_EQ(37u, g_pings[i].at);
  }
  EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
}

// ---- repeatable runs ------------------------------------------------------------------------

std::string RunScenario() {
  // Boots and shuts down by itself instead of using the fixture, because one test needs two
  // complete runs.
  nx_host_use_sim();
  g_app = [] {
    nx_tcp_socket_create(&g_testIp, &g_sock, "s", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, NX_NULL);
    nx_tcp_server_socket_listen(&g_testIp, 3001, &g_sock, 1, NX_NULL);
    net_test_thread([](ULONG_PTR) {
      for (;;) {
        if (nx_tcp_server_socket_accept(&g_sock, 1000) == NX_SUCCESS) {
          NX_PACKET* p = nullptr;
          while (nx_tcp_socket_receive(&g_sock, &p, 50) == NX_SUCCESS) nx_tcp_socket_send(&g_sock, p, 10);
        }
        // This also follows an accept that timed out. The socket is freed of its old connection
        // before the relisten, which can then take up the queued request.
        nx_tcp_socket_disconnect(&g_sock, 4);
        nx_tcp_server_socket_unaccept(&g_sock);
        nx_tcp_server_socket_relisten(&g_testIp, 3001, &g_sock);
      }
    });
  };
  TX_HOST_CONFIG cfg;
  tx_host_config_init(&cfg);
  // Not an ASSERT, because those return without a value and this function returns a string.
  EXPECT_EQ(0, tx_host_boot(AppDefine, &cfg));
  nx_sim_set_latency(3);
  NX_SIM_PEER* peers[3];
  // One request is taken by the socket and one fits the listen queue of 1, so the third is turned
  // away.
  for (int i = 0; i < 3; ++i) {
    peers[i] = nx_sim_tcp_connect(kPeer + i, 4000 + i, 3001, 1460);
    nx_sim_tcp_send(peers[i], "abc", 3);
  }
  tx_host_run_for(100);
  nx_sim_tcp_close(peers[0]);
  tx_host_run_for(400);
  std::string trace = nx_sim_trace();
  tx_host_shutdown();
  nx_host_shutdown();
  return trace;
}

TEST(NetSimRuns, RepeatedRunsGiveIdenticalTraces) {
  std::string first = RunScenario();
  std::string second = RunScenario();
  // These two searches also keep the comparison from passing on two empty traces.
  EXPECT_NE(std::string::npos, first.find("refused"));  // the third request found the queue full
  EXPECT_NE(std::string::npos, first.find("closed by :3001"));
  EXPECT_EQ(first, second);
}

}  // namespace
