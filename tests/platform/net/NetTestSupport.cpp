#include "tests/platform/net/NetTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

NX_PACKET_POOL g_testPool;
NX_IP g_testIp;
std::vector<ULONG> g_testDriverGroups;

namespace {
UCHAR s_poolMemory[40000];
UCHAR s_ipStack[4096];
UCHAR s_arpCache[1024];
TX_THREAD s_threads[8];
UCHAR s_threadStacks[8][16384];
int s_nextThread = 0;
}  // namespace

VOID net_test_driver(NX_IP_DRIVER* request) {
  NX_IP* ip = request->nx_ip_driver_ptr;
  switch (request->nx_ip_driver_command) {
    case NX_LINK_INITIALIZE:
      ip->nx_ip_driver_mtu = 1500;
      request->nx_ip_driver_status = NX_SUCCESS;
      break;
    case NX_LINK_ENABLE:
      ip->nx_ip_driver_link_up = 1;
      request->nx_ip_driver_status = NX_SUCCESS;
      break;
    case NX_LINK_MULTICAST_JOIN:
      g_testDriverGroups.push_back(request->nx_ip_driver_physical_address_lsw);
      request->nx_ip_driver_status = NX_SUCCESS;
      break;
    case NX_LINK_MULTICAST_LEAVE:
      request->nx_ip_driver_status = NX_SUCCESS;
      break;
    case NX_LINK_GET_STATUS:
      if (request->nx_ip_driver_return_ptr) *request->nx_ip_driver_return_ptr = ip->nx_ip_driver_link_up;
      request->nx_ip_driver_status = NX_SUCCESS;
      break;
    default:
      request->nx_ip_driver_status = NX_UNHANDLED_COMMAND;
  }
}

UINT net_test_create_stack(ULONG address) {
  s_nextThread = 0;
  g_testDriverGroups.clear();
  UINT st = nx_packet_pool_create(&g_testPool, "NetX Main Packet Pool", 1540, s_poolMemory, sizeof s_poolMemory);
  if (st) return st;
  st = nx_ip_create(&g_testIp, "NetX IP Instance 0", address, NX_HOST_IP(255, 255, 0, 0), &g_testPool,
                    net_test_driver, s_ipStack, sizeof s_ipStack, 5);
  if (st) return st;
  st |= nx_arp_enable(&g_testIp, s_arpCache, sizeof s_arpCache);
  st |= nx_tcp_enable(&g_testIp);
  st |= nx_udp_enable(&g_testIp);
  st |= nx_icmp_enable(&g_testIp);
  st |= nx_igmp_enable(&g_testIp);
  return st;
}

void net_test_thread(void (*body)(ULONG_PTR), ULONG_PTR arg, UINT priority) {
  int n = s_nextThread++ % 8;
  tx_thread_create(&s_threads[n], const_cast<CHAR*>("test body"), body, arg, s_threadStacks[n],
                   sizeof s_threadStacks[n], priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START);
}

std::string net_test_python(const std::string& script, const std::vector<std::string>& args, double seconds,
                            int* exitCode, int* runResult) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "python3", &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (runResult) *runResult = TX_HOST_RUN_OK;
  if (rc != 0) {
    close(out[0]);
    if (exitCode) *exitCode = -1;
    return "";
  }
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool done = false;
  while (!done) {
    int r = tx_host_run_for(5);
    if (r != TX_HOST_RUN_OK && runResult && *runResult == TX_HOST_RUN_OK) *runResult = r;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) break;
    if (r != TX_HOST_RUN_OK) {
      struct timespec ts = {0, 5000000};
      nanosleep(&ts, nullptr);
    }
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (exitCode) *exitCode = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

namespace {

bool Free(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The advisory lock on /tmp/r7sim-port-offsets/port-N (the files r7sim's
// tests lock their host ports by), appended to `held`: false where another
// process holds it.  A lock file this user cannot open (one another user
// made) is opened to read, which locks as well; where none can be opened at
// all, the bind check alone decides.
bool Hold(int port, std::vector<int>& held) {
  const char* folder = "/tmp/r7sim-port-offsets";
  mkdir(folder, 0777);
  const std::string path = std::string(folder) + "/port-" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  held.push_back(fd);
  return true;
}

// The offsets this process holds the locks of (until it ends).
std::vector<int>& OwnOffsets() {
  static std::vector<int> offsets;
  return offsets;
}

}  // namespace

int net_test_port_offset(int skip) {
  // Candidates 100 apart from a start of this process's own, whose ports the
  // tests use (TCP 3001..3010, UDP 3702) are free now.  The highest, 16900 +
  // 3702, stays below 20623, the lowest port a real-time r7sim run opens
  // (tests/e2e and tests/sim take their offsets from 20600 up).  A port free
  // now may still be taken by another test process checking the same
  // candidate before our bind, so each port of the offset taken is also
  // locked for the rest of this process, as r7sim's tests lock theirs; a
  // candidate skipped gives its locks back, and one this process holds
  // already is taken again (a later call gives the same offset while its
  // ports are free).
  int start = static_cast<int>((getpid() * 37) % 120);  // neighbouring processes far apart
  std::vector<int>& own = OwnOffsets();
  for (int i = 0; i < 120; ++i) {
    int offset = 5000 + ((start + i) % 120) * 100;
    const bool ours = std::find(own.begin(), own.end(), offset) != own.end();
    std::vector<int> held;
    bool free = (ours || Hold(3702 + offset, held)) && Free(SOCK_DGRAM, 3702 + offset);
    for (int port = 3001; free && port <= 3010; ++port)
      free = (ours || Hold(port + offset, held)) && Free(SOCK_STREAM, port + offset);
    if (free && skip-- == 0) {
      if (!ours) own.push_back(offset);
      return offset;
    }
    for (int fd : held) close(fd);
  }
  return 5000 + ((start + skip) % 120) * 100;
}
