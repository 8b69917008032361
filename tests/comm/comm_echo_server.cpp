// A controller-side echo service on host sockets, for the tests that run
// several of them as processes: TCP port 3001 and UDP port 3702, replies
// prefixed with "<offset>:".  Prints "ready <tcp host port> <udp host port>"
// once both listen, and runs until its standard input closes (at most 30 s).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/comm/EchoStack.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

CEchoTcpStack g_tcp;
CEchoUdpStack g_udp;
std::string g_prefix;

void AppDefine(void*) {
  if (net_test_create_stack() != 0) return;
  echo_transports_initialize();
  net_test_thread([](ULONG_PTR) {
    g_tcp.m_App.m_prefix = g_prefix;
    g_udp.m_App.m_prefix = g_prefix;
    g_tcp.ConfigureDriver(3001);
    g_udp.ConfigureDriver(3702);
  }, 0, 9);
}

bool InputClosed() {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  return read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int offset = argc > 1 ? atoi(argv[1]) : 0;
  g_prefix = std::to_string(offset) + ":";
  if (nx_host_use_sockets("127.0.0.1", offset) != 0) return 2;
  TX_HOST_CONFIG cfg;
  tx_host_config_init(&cfg);
  cfg.virtual_time = 0;
  if (tx_host_boot(AppDefine, &cfg) != 0) return 3;
  bool ready = false;
  for (int i = 0; i < 3000 && !InputClosed(); ++i) {
    if (tx_host_run_for(1) != TX_HOST_RUN_OK) break;
    if (!ready) {
      UINT tcp = nx_host_local_port(3001, 0), udp = nx_host_local_port(3702, 1);
      if (tcp && udp) {
        printf("ready %u %u\n", tcp, udp);
        fflush(stdout);
        ready = true;
      }
    }
  }
  tx_host_shutdown();
  nx_host_shutdown();
  return 0;
}
