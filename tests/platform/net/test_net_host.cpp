// The stack on host sockets in real time: ICMP echo to the loopback address,
// local ports whose host ports cannot be had, remote ports sent to other
// host ports, for every address or for one, and clients that come and go
// while the port is busy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// ---- a TCP client's local port -----------------------------------------------------

UINT g_serverPort = 0;  // a host socket of the test listens there
UINT g_localPort = 0;
UINT g_connectStatus = 0xFF;
NX_TCP_SOCKET g_client;

void ClientDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  net_test_thread([](ULONG_PTR) {
    UINT st = nx_tcp_socket_create(&g_testIp, &g_client, const_cast<CHAR*>("client"), NX_IP_NORMAL,
                                   NX_FRAGMENT_OKAY, 128, 8192, NX_NULL, NX_NULL);
    if (st == NX_SUCCESS) st = nx_tcp_client_socket_bind(&g_client, g_localPort, NX_NO_WAIT);
    if (st == NX_SUCCESS) st = nx_tcp_client_socket_connect(&g_client, NX_HOST_IP(127, 0, 0, 1), g_serverPort, 500);
    g_connectStatus = st;
  });
}

// A listening loopback socket on `port` (0: the host's choice); its port
// through *bound.
int Listener(UINT port, UINT* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound) *bound = ntohs(a.sin_port);
  return fd;
}

// A TCP client's local port P goes out from host port P + offset when that
// fits and is free; otherwise from a port of the host's choice, without a
// word each time (clients take a new local port for every connection).
TEST(NetHost, AClientsLocalPortIsItselfPlusTheOffsetWhenItFitsElseAnyWithoutANote) {
  // Local ports whose host ports the offset was chosen to have free (no
  // other process's tests use them): elsewhere another program's port may
  // be the very one, taken or not as the case wants it.
  const int offset = net_test_port_offset();
  const struct {
    const char* what;
    int offset;
    UINT local;
    bool taken;  // another program holds P + offset
  } cases[] = {
      {"P + offset fits", offset, 3009, false},
      {"P + offset lies past the last port", 60000, 51000, false},
      {"P + offset is taken", offset, 3010, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_notes.clear();
    nx_host_set_note_handler([](const char* text) { g_notes.push_back(text); });
    const UINT wanted = c.local + static_cast<UINT>(c.offset);
    const int server = Listener(0, &g_serverPort);
    ASSERT_GE(server, 0);
    const int blocker = c.taken ? Listener(wanted, nullptr) : -1;
    ASSERT_TRUE(!c.taken || blocker >= 0);
    g_localPort = c.local;
    g_connectStatus = 0xFF;
    ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", c.offset));
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = 0;
    ASSERT_EQ(0, tx_host_boot(ClientDefine, &cfg));
    for (int i = 0; i < 200 && g_connectStatus == 0xFF; ++i) ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
    UINT seenPort = 0;
    pollfd p{server, POLLIN, 0};
    if (g_connectStatus == NX_SUCCESS && poll(&p, 1, 10000) == 1) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const int conn = accept(server, reinterpret_cast<sockaddr*>(&from), &len);
      if (conn >= 0) {
        seenPort = ntohs(from.sin_port);
        close(conn);
      }
    }
    tx_host_shutdown();
    nx_host_shutdown();
    nx_host_set_note_handler(nullptr);
    close(server);
    if (blocker >= 0) close(blocker);

    EXPECT_EQ(NX_SUCCESS, g_connectStatus);
    EXPECT_NE(0u, seenPort);
    if (wanted <= 0xFFFF && !c.taken) EXPECT_EQ(wanted, seenPort);
    else EXPECT_NE(wanted, seenPort);
    EXPECT_TRUE(g_notes.empty()) << g_notes.front();
  }
}

// ---- remote ports sent elsewhere ----------------------------------------------------

// The controller connects to port 80 of each address in turn.
const ULONG kDestinations[] = {NX_HOST_IP(127, 0, 0, 2), NX_HOST_IP(127, 0, 0, 3), NX_HOST_IP(127, 0, 0, 1)};
UINT g_connected[3];

void MappedDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  net_test_thread([](ULONG_PTR) {
    for (int i = 0; i < 3; ++i) {
      NX_TCP_SOCKET s;
      UINT st = nx_tcp_socket_create(&g_testIp, &s, const_cast<CHAR*>("client"), NX_IP_NORMAL, NX_FRAGMENT_OKAY,
                                     128, 8192, NX_NULL, NX_NULL);
      if (st == NX_SUCCESS) st = nx_tcp_client_socket_bind(&s, NX_ANY_PORT, NX_NO_WAIT);
      if (st == NX_SUCCESS) st = nx_tcp_client_socket_connect(&s, kDestinations[i], 80, 500);
      g_connected[i] = st;
      nx_tcp_socket_disconnect(&s, 100);
      nx_tcp_client_socket_unbind(&s);
      nx_tcp_socket_delete(&s);
    }
  });
}

// A listening socket on a loopback address, at a port of the host's choice.
int ListenerAt(ULONG address, UINT* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

// Connections waiting at a listener, taken without waiting.
int Accepted(int fd) {
  int n = 0;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) == 1) {
    const int conn = accept(fd, nullptr, nullptr);
    if (conn < 0) break;
    close(conn);
    ++n;
  }
  return n;
}

// Port 80 of two addresses with entries of their own reaches each one's
// service; port 80 of any other address takes the entry for every address.
// Each service gets exactly its own connection.
TEST(NetHost, ARemotePortGoesWhereItsAddressesEntrySendsIt) {
  int fds[3];
  UINT ports[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = ListenerAt(kDestinations[i], &ports[i]);
    ASSERT_GE(fds[i], 0) << i;
    g_connected[i] = 0xFF;
  }
  nx_host_map_remote_port(80, ports[2]);
  nx_host_map_remote_port_at(kDestinations[0], 80, ports[0]);
  nx_host_map_remote_port_at(kDestinations[1], 80, ports[1]);
  ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", net_test_port_offset()));
  TX_HOST_CONFIG cfg;
  tx_host_config_init(&cfg);
  cfg.virtual_time = 0;
  ASSERT_EQ(0, tx_host_boot(MappedDefine, &cfg));
  for (int i = 0; i < 400 && g_connected[2] == 0xFF; ++i) ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  tx_host_shutdown();
  nx_host_shutdown();
  nx_host_map_remote_port(80, 0);
  nx_host_map_remote_port_at(kDestinations[0], 80, 0);
  nx_host_map_remote_port_at(kDestinations[1], 80, 0);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(NX_SUCCESS, g_connected[i]);
    EXPECT_EQ(1, Accepted(fds[i]));
    close(fds[i]);
  }
}

// ---- a request whose peer goes away while it waits -----------------------------------

NX_TCP_SOCKET g_server;
std::string g_served;  // the bytes of each connection the server took, "|" after each
std::atomic<bool> g_lastServed{false};  // C's connection (the last) has ended at the server

// One socket serving port 3001 with a listen queue of 1, echoing what each
// connection brings until its peer closes, then listening again.
void QueueDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  ASSERT_EQ(NX_SUCCESS, nx_tcp_socket_create(&g_testIp, &g_server, const_cast<CHAR*>("server"), NX_IP_NORMAL,
                                             NX_FRAGMENT_OKAY, 128, 8192, NX_NULL, NX_NULL));
  ASSERT_EQ(NX_SUCCESS, nx_tcp_server_socket_listen(&g_testIp, 3001, &g_server, 1, NX_NULL));
  net_test_thread([](ULONG_PTR) {
    for (;;) {
      if (nx_tcp_server_socket_accept(&g_server, NX_WAIT_FOREVER) == NX_SUCCESS) {
        NX_PACKET* p = nullptr;
        const size_t from = g_served.size();
        while (nx_tcp_socket_receive(&g_server, &p, NX_WAIT_FOREVER) == NX_SUCCESS) {
          g_served.append(reinterpret_cast<const char*>(p->nx_packet_prepend_ptr), p->nx_packet_length);
          if (nx_tcp_socket_send(&g_server, p, NX_WAIT_FOREVER) != NX_SUCCESS) nx_packet_release(p);
        }
        const bool last = g_served.find('c', from) != std::string::npos;
        g_served += "|";
        if (last) g_lastServed = true;
      }
      nx_tcp_socket_disconnect(&g_server, 4);
      nx_tcp_server_socket_unaccept(&g_server);
      nx_tcp_server_socket_relisten(&g_testIp, 3001, &g_server);
    }
  });
}

// While the port serves A, B comes and goes without reading (the kind named
// by the second argument), then C connects and sends.  The host completes a
// connection at once, where on the wire an unanswered request waits: B must
// not cost C its connection (a full listen queue closing C at once), and C
// must not be taken from the host's backlog before the port has a place for
// it.  C is served after A (and after B, when B sent something).
const char* kClientBetween = R"(
import socket, struct, sys, time
port, kind = int(sys.argv[1]), sys.argv[2]
def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=30)
a = connect()
a.sendall(b"a")
print(a.recv(10))
b = connect()
if kind != "empty":
    b.sendall(b"b")
if kind == "reset":
    b.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
if kind == "half-close":
    b.shutdown(socket.SHUT_WR)
else:
    b.close()
c = connect()
c.sendall(b"c")
time.sleep(0.3)  # B and C reach the host while A is served
a.close()
try:
    print(c.recv(10))
except OSError as e:
    print(type(e).__name__)
c.close()
b.close()
)";

TEST(NetHost, AClientThatLeavesWhileWaitingBehindABusyPortCostsTheNextRequestNothing) {
  const struct {
    const char* kind;
    const char* served;  // what the server took, "|" after each connection
  } kCases[] = {
      {"empty", "a|c|"},
      {"one byte", "a|b|c|"},
      {"half-close", "a|b|c|"},
      // A reset peer's byte may be gone before the server looks.
      {"reset", nullptr},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.kind);
    g_served.clear();
    g_lastServed = false;
    ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", net_test_port_offset()));
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = 0;
    ASSERT_EQ(0, tx_host_boot(QueueDefine, &cfg));
    const UINT port = nx_host_local_port(3001, 0);
    int code = -1, run = -1;
    std::string out = net_test_python(kClientBetween, {std::to_string(port), k.kind}, 60, &code, &run);
    // The client has gone; the server sees C's end in its own time (on a
    // loaded machine after the client's exit, once more than 30 s later):
    // looked at once it has.  The bound only keeps a hang from lasting.
    for (int i = 0; i < 12000 && !g_lastServed; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tx_host_shutdown();
    nx_host_shutdown();

    EXPECT_EQ(0, code);
    EXPECT_EQ(TX_HOST_RUN_OK, run);
    EXPECT_EQ("b'a'\nb'c'\n", out);
    if (k.served) {
      EXPECT_EQ(k.served, g_served);
    } else {
      EXPECT_TRUE(g_served.rfind("a|", 0) == 0 && g_served.size() >= 4 &&
                  g_served.compare(g_served.size() - 2, 2, "c|") == 0)
          << g_served;
    }
  }
}

}  // namespace
