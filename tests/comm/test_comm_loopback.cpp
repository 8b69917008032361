// The transports on host sockets in real time, with python3 clients on the
// loopback interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/comm/EchoStack.h"
#include "tests/platform/net/NetTestSupport.h"

extern char** environ;

namespace {

// Opens a fresh connection for each message and reads until the data ends with that message. A
// reply such as "5:same" to "same" is therefore complete and is printed with its prefix.
const char* kTcpClient = R"(
import socket, sys
port = int(sys.argv[1])
for m in sys.argv[2:]:
    s = socket.create_connection(('127.0.0.1', port), timeout=5)
    s.sendall(m.encode())
    data = b''
    while not data.endswith(m.encode()):
        d = s.recv(4096)
        if not d:
            break
        data += d
    print(data.decode())
    s.close()
)";

// Both sockets send before either one reads, so a server that answered only its latest sender
// would leave a to time out.
const char* kUdpClients = R"(
import socket, sys
port = int(sys.argv[1])
a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for s in (a, b):
    s.bind(('127.0.0.1', 0))
    s.settimeout(5)
a.sendto(b'from-a', ('127.0.0.1', port))
b.sendto(b'from-b', ('127.0.0.1', port))
print(a.recv(100).decode())
print(b.recv(100).decode())
)";

// Every connection is open before the first byte is sent, and the replies are read in argument
// order.
const char* kTenAtOnce = R"(
import socket, sys
socks = [socket.create_connection(('127.0.0.1', int(p)), timeout=10) for p in sys.argv[1:]]
for i, s in enumerate(socks):
    s.sendall(('c%d' % i).encode())
for s in socks:
    print(s.recv(100).decode())
)";

CEchoTcpStack g_tcp[10];
CEchoUdpStack g_udp;

void AppDefine(void*) {
  ASSERT_EQ(0u, net_test_create_stack());
  echo_transports_initialize();
  net_test_thread([](ULONG_PTR) {
    // The last pass gives 3001 + 9 = 3010, the TCP port Boot waits for.
    for (int i = 0; i < 10; ++i) g_tcp[i].ConfigureDriver(static_cast<unsigned short>(3001 + i));
    g_udp.ConfigureDriver(3702);
  }, 0, 9);
}

class Loopback : public ::testing::Test {
 protected:
  // Host sockets and the offset are set before the kernel boots, because AppDefine creates the
  // network stack during the boot. Clock ticks follow real time, as the Python clients do.
  void Boot(unsigned wallLimitMs = 0) {
    m_offset = net_test_port_offset();
    ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", m_offset));
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = 0;
    cfg.wall_limit_ms = wallLimitMs;
    ASSERT_EQ(0, tx_host_boot(AppDefine, &cfg));
    // Every listener is bound before a client is started: the last TCP port and the UDP port.
    for (int i = 0; i < 1000 && !(nx_host_local_port(3010, 0) && nx_host_local_port(3702, 1)); ++i)
      ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1));
    // The loop above also ends when its 1000 rounds run out, so the UDP port is checked once more.
    ASSERT_NE(0u, nx_host_local_port(3702, 1));
  }
  // Takes down in the reverse order of Boot: the kernel first, then the host network under it.
  void TearDown() override {
    tx_host_shutdown();
    nx_host_shutdown();
  }
  // Asks for the port really bound, which can differ from port + m_offset when the host had that
  // one taken.
  std::string Port(UINT port, bool udp = false) { return std::to_string(nx_host_local_port(port, udp ? 1 : 0)); }
  int m_offset = 0;
};

TEST_F(Loopback, PythonClientsTalkToAnEchoStackAtPortPlusOffset) {
  Boot();
  UINT host = nx_host_local_port(3001, 0);
  ASSERT_NE(0u, host);
  EXPECT_EQ(3001u + m_offset, host);  // unless the host had that port taken
  int code = 0, run = 0;
  std::string out = net_test_python(kTcpClient, {Port(3001), "hello", "again"}, 20, &code, &run);
  EXPECT_EQ(0, code);
  EXPECT_EQ(TX_HOST_RUN_OK, run);
  EXPECT_EQ("hello\nagain\n", out);
}

TEST_F(Loopback, UdpSendersOnTwoSocketsEachGetTheirOwnReply) {
  Boot();
  int code = 0, run = 0;
  std::string out = net_test_python(kUdpClients, {Port(3702, true)}, 20, &code, &run);
  EXPECT_EQ(0, code);
  EXPECT_EQ("from-a\nfrom-b\n", out);
}

TEST_F(Loopback, TenConnectionsAtOnceNeverTripTheHangCheck) {
  Boot(2000);
  std::vector<std::string> ports;
  for (UINT p = 3001; p <= 3010; ++p) ports.push_back(Port(p));
  int code = 0, run = 0;
  std::string out = net_test_python(kTenAtOnce, ports, 30, &code, &run);
  EXPECT_EQ(TX_HOST_RUN_OK, run);  // no kernel thread waited in a host call
  EXPECT_EQ(0, code);
  // Client i sent "c" and i on its own socket, so a reply that crossed to another connection would
  // change this order.
  EXPECT_EQ("c0\nc1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\nc9\n", out);
}

// ---- two controllers side by side -------------------------------------------------------

struct Server {
  // The parent's side of one child: in writes to its stdin, out reads its stdout. The defaults
  // mean nothing is held, and Stop skips them.
  pid_t pid = 0;
  int in = -1, out = -1;
  UINT tcp = 0, udp = 0;
};

// Returns true once the child has printed a line such as "ready 3001 3702", which gives its TCP
// and UDP ports.
bool Start(int offset, Server& s) {
  int in[2], out[2];
  // Close-on-exec keeps a second child from inheriting the write end of the first one's stdin.
  // With such a copy open, closing s.in would not bring end of file and Stop could wait forever.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string off = std::to_string(offset);
  char* argv[] = {const_cast<char*>(COMM_ECHO_SERVER), const_cast<char*>(off.c_str()), nullptr};
  int rc = posix_spawn(&s.pid, COMM_ECHO_SERVER, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy of the child's stdout closed, a child that dies early shows up as end
  // of file in the read below.
  close(in[0]);
  close(out[1]);
  s.in = in[1];
  s.out = out[0];
  if (rc != 0) return false;
  std::string line;
  pollfd p{s.out, POLLIN, 0};
  // The line may come in pieces; the 10 seconds apply to each wait, not to the whole loop.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[128];
    ssize_t n = read(s.out, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  std::istringstream words(line);
  std::string ready;
  words >> ready >> s.tcp >> s.udp;
  return ready == "ready";
}

// Sends no signal: closing stdin is what tells the child to end, so it must come before waitpid.
void Stop(Server& s) {
  if (s.in >= 0) close(s.in);
  int status = 0;
  if (s.pid > 0) waitpid(s.pid, &status, 0);
  if (s.out >= 0) close(s.out);
  // Clearing the fields lets the same Server be started again and makes a second Stop harmless.
  s = Server();
}

TEST(LoopbackProcesses, TwoControllersWithDifferentOffsetsServeTheSamePorts) {
  int o1 = net_test_port_offset(), o2 = net_test_port_offset(1);
  Server a, b;
  ASSERT_TRUE(Start(o1, a));
  ASSERT_TRUE(Start(o2, b));
  EXPECT_EQ(3001u + o1, a.tcp);
  EXPECT_EQ(3001u + o2, b.tcp);
  int code = 0;
  std::string outA = net_test_python(kTcpClient, {std::to_string(a.tcp), "same"}, 20, &code, nullptr);
  std::string outB = net_test_python(kTcpClient, {std::to_string(b.tcp), "same"}, 20, &code, nullptr);
  // The offset in front of the reply shows which of the two processes answered.
  EXPECT_EQ(std::to_string(o1) + ":same\n", outA);
  EXPECT_EQ(std::to_string(o2) + ":same\n", outB);
  // A fresh process binds its ports again at once.
  Stop(a);
  ASSERT_TRUE(Start(o1, a));
  EXPECT_EQ(3001u + o1, a.tcp);
  outA = net_test_python(kTcpClient, {std::to_string(a.tcp), "again"}, 20, &code, nullptr);
  EXPECT_EQ(std::to_string(o1) + ":again\n", outA);
  Stop(a);
  Stop(b);
}

}  // namespace
