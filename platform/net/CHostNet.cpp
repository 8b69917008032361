// Host sockets: every socket of the controller is a non-blocking host socket
// on the host address.  One host thread polls them, keeps what they bring in
// its inbox and posts an interrupt; the interrupt hands the news to the stack
// in kernel context.  Kernel threads only queue work (and make the quick
// non-blocking calls: socket, bind, listen, send); they never wait on the host.
//
// A connection request is taken from the host's backlog only when the
// stack's listening port has a place for it, one at a time: until then it
// waits there, as an unanswered request waits on the wire, and is served in
// turn.  The host never accepts a connection that the stack then refuses.
#include "IcmpParse.h"
#include "NetCore.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace nxk;

namespace {

std::mutex g_mapMutex;
// (remote address, remote port) -> host port; address 0 stands for every
// address without an entry of its own.
std::map<std::pair<ULONG, UINT>, UINT> g_remoteMap;

UINT RemotePort(ULONG address, UINT port) {
  std::lock_guard<std::mutex> lk(g_mapMutex);
  auto it = g_remoteMap.find({address, port});
  if (it == g_remoteMap.end()) it = g_remoteMap.find({0, port});
  return it == g_remoteMap.end() ? port : it->second;
}

sockaddr_in Sin(uint32_t address, UINT port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

uint16_t Checksum(const UCHAR* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
  if (n & 1) sum += p[n - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// What the host thread brings in.
struct News {
  enum Kind { kRequest, kConnected, kData, kClosed, kWritable, kDatagram, kIcmp } kind;
  explicit News(Kind k) : kind(k) {}
  uint64_t handle = 0;
  uint64_t listen = 0;       // kRequest: the listening socket's handle
  UINT port = 0;
  ULONG address = 0;
  UINT peerPort = 0;
  ULONG mss = 0;
  bool ok = false;
  uint16_t seq = 0;
  std::vector<UCHAR> bytes;
};

struct HSock {
  enum Kind { kListen, kConn, kConnecting, kUdp, kIcmp } kind = kConn;
  int fd = -1;
  UINT port = 0;             // the controller's local port
  HSock() {}
  HSock(Kind k, int f, UINT p) : kind(k), fd(f), port(p) {}
  std::string out;           // TCP bytes not yet taken by the host
  bool closeWhenFlushed = false;
  // Listening: the places the stack's port has (ListenRoom), and whether a
  // request taken from the backlog is still on its way to the stack.
  ULONG room = 0;
  bool handing = false;
};

class CHostNet;
CHostNet* g_host = nullptr;  // the host network in use (for its interrupt)
std::mutex g_hostMutex;

// What nx_host_clock_hold reads without a lock: the TCP connections open to
// host peers, and until when (steady clock, ns) a datagram sent may bring
// an answer.
std::atomic<int> g_peersOpen{0};
std::atomic<int64_t> g_datagramHoldUntil{0};
// How long a datagram sent holds the clock: a peer on the host answers a
// request (a time query, a look-up) well within it.
constexpr int64_t kDatagramHoldNs = 500000000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class CHostNet : public CNetwork {
 public:
  CHostNet(CNetCore* core, uint32_t host, int offset) : m_core(core), m_host(host), m_offset(offset) {
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
    OpenIcmp();
    {
      std::lock_guard<std::mutex> lk(g_hostMutex);
      g_host = this;
    }
    m_thread = std::thread([this] { Loop(); });
  }

  ~CHostNet() override {
    {
      std::lock_guard<std::mutex> lk(g_hostMutex);
      g_host = nullptr;
    }
    {
      std::lock_guard<std::mutex> lk(m_mtx);
      m_stop = true;
    }
    Wake();
    m_thread.join();
    g_peersOpen = 0;
    for (auto& s : m_socks) close(s.second.fd);
    for (auto& c : m_clientFds) close(c.second);
    if (m_wake[0] >= 0) close(m_wake[0]);
    if (m_wake[1] >= 0) close(m_wake[1]);
  }

  // ---- kernel context ----
  UINT TcpListen(UINT port) override {
    int fd = OpenBound(SOCK_STREAM, port, "TCP");
    if (fd < 0) return NX_PORT_UNAVAILABLE;
    if (listen(fd, 16) != 0) {
      close(fd);
      return NX_PORT_UNAVAILABLE;
    }
    Add(HSock(HSock::kListen, fd, port), &m_listens[port]);
    return NX_SUCCESS;
  }

  void TcpUnlisten(UINT port) override { CloseHandle(m_listens, port); }

  void TcpRoomChanged() override { Recount({}); }

  // The places of every listening port, and the requests in `handed` now in
  // the stack's hands: both at once, so that the host thread never takes a
  // request from the backlog on a count the stack has already used.
  void Recount(const std::vector<uint64_t>& handed) {
    std::lock_guard<std::mutex> lk(m_mtx);
    for (uint64_t handle : handed) {
      auto s = m_socks.find(handle);
      if (s != m_socks.end()) s->second.handing = false;
    }
    if (!handed.empty()) Wake();
    for (const auto& listen : m_listens) {
      auto s = m_socks.find(listen.second);
      if (s == m_socks.end()) continue;
      ULONG room = 0;
      for (const auto& ip : m_core->ips) {
        auto l = ip->listens.find(listen.first);
        if (l != ip->listens.end()) room = ListenRoom(l->second.get());
      }
      if (room != s->second.room) {
        s->second.room = room;
        Wake();
      }
    }
  }

  UINT TcpBind(UINT port) override {
    // A client's local port is reached by nobody: a port of the host's
    // choice serves as well, without a word.
    int fd = OpenBound(SOCK_STREAM, port, nullptr);
    if (fd < 0) return NX_PORT_UNAVAILABLE;
    std::lock_guard<std::mutex> lk(m_mtx);
    m_clientFds[port] = fd;
    return NX_SUCCESS;
  }

  void TcpUnbind(UINT port) override {
    std::lock_guard<std::mutex> lk(m_mtx);
    auto it = m_clientFds.find(port);
    if (it == m_clientFds.end()) return;
    close(it->second);
    m_clientFds.erase(it);
  }

  void TcpConnect(TcpConn* c) override {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lk(m_mtx);
      auto it = m_clientFds.find(c->localPort);
      if (it != m_clientFds.end()) {
        fd = it->second;
        m_clientFds.erase(it);
      }
    }
    if (fd < 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    uint64_t handle = 0;
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in to = Sin(c->peerAddress, RemotePort(c->peerAddress, c->peerPort));
      int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (rc == 0 || errno == EINPROGRESS) {
        handle = Add(HSock(HSock::kConnecting, fd, c->localPort), nullptr);
      } else {
        close(fd);
      }
    }
    if (!handle) {
      News n(News::kConnected);
      n.handle = 0;
      m_failedConnects.push_back(c->id);
      Post(std::move(n));
      return;
    }
    m_connOf[handle] = c->id;
    m_handleOf[c->id] = handle;
  }

  void TcpSend(TcpConn* c, const UCHAR* data, ULONG length) override {
    auto it = m_handleOf.find(c->id);
    if (it == m_handleOf.end()) return;
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(it->second);
    if (s == m_socks.end()) return;
    HSock& h = s->second;
    h.out.append(reinterpret_cast<const char*>(data), length);
    if (h.kind == HSock::kConn) Flush(h);
    if (!h.out.empty()) Wake();
  }

  ULONG TcpUnsent(TcpConn* c) override {
    auto it = m_handleOf.find(c->id);
    if (it == m_handleOf.end()) return 0;
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(it->second);
    return s == m_socks.end() ? 0 : static_cast<ULONG>(s->second.out.size());
  }

  void TcpClose(TcpConn* c) override { Close(c, false); }
  void TcpReset(TcpConn* c) override { Close(c, true); }

  UINT UdpBind(UINT port) override {
    int fd = OpenBound(SOCK_DGRAM, port, "UDP");
    if (fd < 0) return NX_PORT_UNAVAILABLE;
    for (ULONG g : m_groups) Membership(fd, g, true);
    Add(HSock(HSock::kUdp, fd, port), &m_udps[port]);
    return NX_SUCCESS;
  }

  void UdpUnbind(UINT port) override { CloseHandle(m_udps, port); }

  UINT UdpSend(UINT fromPort, ULONG address, UINT port, const UCHAR* data, ULONG length, UINT ttl) override {
    auto it = m_udps.find(fromPort);
    if (it == m_udps.end()) return NX_NOT_BOUND;
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(it->second);
    if (s == m_socks.end()) return NX_NOT_BOUND;
    sockaddr_in to = Sin(address, RemotePort(address, port));
    // A datagram the host cannot take now is lost, as on a busy wire.
    sendto(s->second.fd, data, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    g_datagramHoldUntil = SteadyNs() + kDatagramHoldNs;
    return NX_SUCCESS;
  }

  void IcmpEcho(ULONG from, ULONG address, uint16_t id, uint16_t seq, UINT ttl, const UCHAR* data,
                ULONG length) override {
    if (m_icmpFd < 0) {
      m_core->NoteOnce("icmp", "nx: no ICMP socket (a raw socket needs root, a ping socket needs "
                               "net.ipv4.ping_group_range): echo requests get no response");
      return;
    }
    m_pingId = id;
    std::vector<UCHAR> msg = {8, 0, 0, 0, static_cast<UCHAR>(m_rawId >> 8), static_cast<UCHAR>(m_rawId),
                              static_cast<UCHAR>(seq >> 8), static_cast<UCHAR>(seq)};
    msg.insert(msg.end(), data, data + length);
    uint16_t sum = Checksum(msg.data(), msg.size());
    msg[2] = static_cast<UCHAR>(sum >> 8);
    msg[3] = static_cast<UCHAR>(sum);
    int t = static_cast<int>(ttl);
    std::lock_guard<std::mutex> lk(m_mtx);
    setsockopt(m_icmpFd, IPPROTO_IP, IP_TTL, &t, sizeof t);
    sockaddr_in to = Sin(address, 0);
    sendto(m_icmpFd, msg.data(), msg.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  void Multicast(ULONG group, bool join) override {
    if (join) {
      m_groups.push_back(group);
    } else {
      m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
    }
    std::lock_guard<std::mutex> lk(m_mtx);
    for (auto& s : m_socks)
      if (s.second.kind == HSock::kUdp) Membership(s.second.fd, group, join);
  }

  bool HostSockets() const override { return true; }
  UINT HostPort(UINT port, bool udp) override {
    auto& m = udp ? m_udps : m_listens;
    auto it = m.find(port);
    if (it == m.end()) return 0;
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(it->second);
    if (s == m_socks.end()) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s->second.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
  }

  // ---- interrupt: the inbox into the stack ----
  static void Interrupt(void*) {
    std::lock_guard<std::mutex> lk(g_hostMutex);
    if (g_host) g_host->Drain();
  }

 private:
  void Drain() {
    std::deque<News> news;
    {
      std::lock_guard<std::mutex> lk(m_mtx);
      news.swap(m_inbox);
      m_posted = false;
    }
    std::vector<uint64_t> handed;
    for (News& n : news) {
      if (n.kind == News::kRequest) handed.push_back(n.listen);
      Apply(n);
    }
    if (!handed.empty()) Recount(handed);
  }

  void Apply(News& n) {
    if (n.kind == News::kRequest) {
      IpImpl* ip = m_core->FirstIp();
      if (!ip) {
        Forget(n.handle);
        return;
      }
      TcpConn* c = m_core->NewConn(ip);
      c->peerAddress = n.address;
      c->peerPort = n.peerPort;
      c->localPort = n.port;
      c->mss = n.mss;
      m_connOf[n.handle] = c->id;
      m_handleOf[c->id] = n.handle;
      m_core->TcpRequest(c);
      return;
    }
    if (n.kind == News::kDatagram) {
      m_core->UdpDatagram(n.port, 0, n.address, n.peerPort, n.bytes.data(), static_cast<ULONG>(n.bytes.size()));
      return;
    }
    if (n.kind == News::kIcmp) {
      m_core->IcmpAnswer(m_pingId, n.seq, n.address, !n.ok, n.bytes.data(), static_cast<ULONG>(n.bytes.size()));
      return;
    }
    if (n.kind == News::kConnected && n.handle == 0) {
      for (uint64_t id : m_failedConnects) m_core->TcpConnected(id, false, 0);
      m_failedConnects.clear();
      return;
    }
    auto it = m_connOf.find(n.handle);
    if (it == m_connOf.end()) return;
    uint64_t id = it->second;
    if (n.kind == News::kConnected) {
      m_core->TcpConnected(id, n.ok, n.mss);
    } else if (n.kind == News::kData) {
      m_core->TcpData(id, n.bytes.data(), static_cast<ULONG>(n.bytes.size()));
    } else if (n.kind == News::kWritable) {
      m_core->TcpWritable(id);
    } else {
      m_core->TcpPeerClosed(id);
    }
  }

  // reset: what the host has not taken is dropped and the peer gets a reset.
  void Close(TcpConn* c, bool reset) {
    auto it = m_handleOf.find(c->id);
    if (it == m_handleOf.end()) return;
    uint64_t handle = it->second;
    m_handleOf.erase(it);
    m_connOf.erase(handle);
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(handle);
    if (s != m_socks.end()) {
      if (reset) {
        linger abort{1, 0};
        setsockopt(s->second.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        s->second.out.clear();
      }
      s->second.closeWhenFlushed = true;
    }
    CountPeers();
    Wake();
  }

  // A handle whose connection the stack will not take.
  void Forget(uint64_t handle) {
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(handle);
    if (s != m_socks.end()) s->second.closeWhenFlushed = true;
    CountPeers();
    Wake();
  }

  // ---- helpers (kernel context) ----
  // A host socket on the host address for local port `port`; when port +
  // offset cannot be had, a port of the host's choice (said once under the
  // name `what`; null: a TCP client's port, not said), unless the port-taken
  // handler refuses a port the controller serves (-1) or keeps it quiet.
  int OpenBound(int type, UINT port, const char* what) {
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A TCP port is bound again at once after a restart (a fresh process);
    // a UDP port must not be shared with another program.
    int one = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    UINT want = port + static_cast<UINT>(m_offset);
    sockaddr_in a = Sin(m_host, want <= 0xFFFF ? want : 0);
    bool ok = want <= 0xFFFF && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!ok && what) {
      const int taken = m_core->PortTaken(port, type == SOCK_DGRAM, want, want <= 0xFFFF ? errno : 0);
      if (taken == NX_HOST_PORT_REFUSE) {
        close(fd);
        return -1;
      }
      if (taken == NX_HOST_PORT_MOVE_QUIETLY) what = nullptr;
    }
    if (!ok) {
      a = Sin(m_host, 0);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
      }
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      if (what)
        m_core->NoteOnce(std::string(what) + std::to_string(port),
                         std::string("nx: ") + what + " port " + std::to_string(port) + " (host port " +
                             std::to_string(want) + " cannot be had) is host port " +
                             std::to_string(ntohs(a.sin_port)));
    }
    return fd;
  }

  uint64_t Add(HSock s, uint64_t* slot) {
    std::lock_guard<std::mutex> lk(m_mtx);
    uint64_t handle = m_nextHandle++;
    m_socks[handle] = std::move(s);
    if (slot) *slot = handle;
    CountPeers();
    Wake();
    return handle;
  }

  void CloseHandle(std::map<UINT, uint64_t>& m, UINT port) {
    auto it = m.find(port);
    if (it == m.end()) return;
    uint64_t handle = it->second;
    m.erase(it);
    std::lock_guard<std::mutex> lk(m_mtx);
    auto s = m_socks.find(handle);
    if (s != m_socks.end()) s->second.closeWhenFlushed = true;
    Wake();
  }

  void Membership(int fd, ULONG group, bool join) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(m_host);
    setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m);
  }

  void OpenIcmp() {
    m_rawId = static_cast<uint16_t>(getpid());
    m_icmpFd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_icmpFd >= 0) {
      m_icmpRaw = true;
    } else {
      m_icmpFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
      if (m_icmpFd >= 0) {
        int one = 1;
        setsockopt(m_icmpFd, IPPROTO_IP, IP_RECVERR, &one, sizeof one);
      }
    }
    if (m_icmpFd >= 0) m_socks[m_nextHandle++] = HSock(HSock::kIcmp, m_icmpFd, 0);
  }

  // ---- either side, under m_mtx ----
  // The connections with a host peer on the other end that the controller
  // still uses: being made, or open and not closed by either side.
  void CountPeers() {
    int n = 0;
    for (const auto& s : m_socks) {
      const HSock& h = s.second;
      if ((h.kind == HSock::kConn || h.kind == HSock::kConnecting) && !h.closeWhenFlushed) ++n;
    }
    g_peersOpen = n;
  }

  void Wake() {
    if (m_wake[1] >= 0) {
      char c = 1;
      ssize_t rc = write(m_wake[1], &c, 1);
      (void)rc;
    }
  }

  void Post(News n) {
    {
      std::lock_guard<std::mutex> lk(m_mtx);
      PostLocked(std::move(n));
    }
  }

  void PostLocked(News n) {
    m_inbox.push_back(std::move(n));
    if (!m_posted) {
      m_posted = true;
      tx_host_interrupt(Interrupt, nullptr);
    }
  }

  void Flush(HSock& h) {
    while (!h.out.empty()) {
      ssize_t n = send(h.fd, h.out.data(), h.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      h.out.erase(0, static_cast<size_t>(n));
    }
  }

  // ---- the host thread ----
  void Loop() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> handles;
    std::vector<UCHAR> buf(65536);
    for (;;) {
      fds.clear();
      handles.clear();
      {
        std::lock_guard<std::mutex> lk(m_mtx);
        if (m_stop) return;
        fds.push_back(pollfd{m_wake[0], POLLIN, 0});
        handles.push_back(0);
        for (auto it = m_socks.begin(); it != m_socks.end();) {
          HSock& h = it->second;
          if (h.closeWhenFlushed && (h.out.empty() || h.kind != HSock::kConn)) {
            close(h.fd);
            it = m_socks.erase(it);
            continue;
          }
          // A request stays in the host's backlog until the stack has a
          // place for it.
          if (h.kind == HSock::kListen && (h.handing || h.room == 0)) {
            ++it;
            continue;
          }
          short ev = POLLIN;
          if (h.kind == HSock::kConnecting || (h.kind == HSock::kConn && !h.out.empty())) ev |= POLLOUT;
          fds.push_back(pollfd{h.fd, ev, 0});
          handles.push_back(it->first);
          ++it;
        }
      }
      int rc = poll(fds.data(), fds.size(), 200);
      if (rc < 0 && errno != EINTR) return;
      std::lock_guard<std::mutex> lk(m_mtx);
      if (m_stop) return;
      if (fds[0].revents) {
        char drain[64];
        while (read(m_wake[0], drain, sizeof drain) > 0) {
        }
      }
      // Connections before listening sockets: a peer that ended one
      // connection and then opened the next is told of in that order.
      for (int listens = 0; listens < 2; ++listens) {
        for (size_t i = 1; i < fds.size(); ++i) {
          if (!fds[i].revents) continue;
          auto it = m_socks.find(handles[i]);
          if (it == m_socks.end() || (it->second.kind == HSock::kListen) != (listens == 1)) continue;
          Serve(handles[i], it->second, fds[i].revents, buf);
        }
      }
      CountPeers();
    }
  }

  void Serve(uint64_t handle, HSock& h, short revents, std::vector<UCHAR>& buf) {
    switch (h.kind) {
      case HSock::kListen: {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = accept4(h.fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (h.closeWhenFlushed) {
          close(fd);
          return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint64_t nh = m_nextHandle++;
        h.handing = true;
        m_socks[nh] = HSock(HSock::kConn, fd, h.port);
        News n(News::kRequest);
        n.handle = nh;
        n.listen = handle;
        n.port = h.port;
        n.address = ntohl(from.sin_addr.s_addr);
        n.peerPort = ntohs(from.sin_port);
        n.mss = Mss(fd);
        PostLocked(std::move(n));
        return;
      }
      case HSock::kConnecting: {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
        News n(News::kConnected);
        n.handle = handle;
        n.ok = err == 0 && !(revents & POLLERR);
        n.mss = n.ok ? Mss(h.fd) : 0;
        PostLocked(std::move(n));
        if (n.ok) {
          h.kind = HSock::kConn;
          Flush(h);
        } else {
          h.closeWhenFlushed = true;
        }
        return;
      }
      case HSock::kConn: {
        if ((revents & POLLOUT) && !h.out.empty()) {
          Flush(h);
          // A send may wait for the host to take what it held back.
          if (h.out.empty() && !h.closeWhenFlushed) {
            News w(News::kWritable);
            w.handle = handle;
            PostLocked(std::move(w));
          }
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
        ssize_t n = recv(h.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
          if (h.closeWhenFlushed) return;  // the controller is done with it
          News d(News::kData);
          d.handle = handle;
          d.bytes.assign(buf.begin(), buf.begin() + n);
          PostLocked(std::move(d));
          return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // The peer closed (or reset): tell the stack once, stop polling it.
        News c(News::kClosed);
        c.handle = handle;
        if (!h.closeWhenFlushed) PostLocked(std::move(c));
        h.out.clear();
        h.closeWhenFlushed = true;
        return;
      }
      case HSock::kUdp: {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(h.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 || h.closeWhenFlushed) return;
        News d(News::kDatagram);
        d.port = h.port;
        d.address = ntohl(from.sin_addr.s_addr);
        d.peerPort = ntohs(from.sin_port);
        d.bytes.assign(buf.begin(), buf.begin() + n);
        PostLocked(std::move(d));
        return;
      }
      case HSock::kIcmp:
        ServeIcmp(h, revents, buf);
        return;
    }
  }

  void ServeIcmp(HSock& h, short revents, std::vector<UCHAR>& buf) {
    if (m_icmpRaw) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(h.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      IcmpRawAnswer a{};
      if (n <= 0 || !icmp_parse_raw(buf.data(), static_cast<size_t>(n), &a) || a.id != m_rawId) return;
      IcmpNews(a.reply, ntohl(from.sin_addr.s_addr), a.seq, buf.data() + a.offset, a.length);
      return;
    }
    // Ping socket: replies come as ICMP messages, time exceeded through the
    // error queue.
    if (revents & POLLERR) {
      char control[512];
      sockaddr_in from{};
      iovec iov{buf.data(), buf.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(h.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (n >= 8) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
          auto* ee = reinterpret_cast<sock_extended_err*>(CMSG_DATA(c));
          if (ee->ee_origin != SO_EE_ORIGIN_ICMP || ee->ee_type != 11) continue;
          auto* off = reinterpret_cast<sockaddr_in*>(SO_EE_OFFENDER(ee));
          std::vector<UCHAR> te = {11, 0, 0, 0, 0, 0, 0, 0};
          IcmpNews(false, ntohl(off->sin_addr.s_addr), static_cast<uint16_t>((buf[6] << 8) | buf[7]), te.data(),
                   te.size());
        }
      }
    }
    if (revents & POLLIN) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(h.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 8 && buf[0] == 0)
        IcmpNews(true, ntohl(from.sin_addr.s_addr), static_cast<uint16_t>((buf[6] << 8) | buf[7]), buf.data(),
                 static_cast<size_t>(n));
    }
  }

  void IcmpNews(bool reply, ULONG from, uint16_t seq, const UCHAR* msg, size_t len) {
    News n(News::kIcmp);
    n.ok = reply;
    n.address = from;
    n.seq = seq;
    n.bytes.assign(msg, msg + len);
    PostLocked(std::move(n));
  }

  static ULONG Mss(int fd) {
    int mss = 0;
    socklen_t len = sizeof mss;
    if (getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &len) != 0 || mss <= 0) return 0;
    return static_cast<ULONG>(mss);
  }

  CNetCore* m_core;
  uint32_t m_host;
  int m_offset;
  // kernel context only
  std::map<UINT, uint64_t> m_listens, m_udps;
  std::map<uint64_t, uint64_t> m_connOf;    // handle -> connection id
  std::map<uint64_t, uint64_t> m_handleOf;  // connection id -> handle
  std::vector<uint64_t> m_failedConnects;
  std::vector<ULONG> m_groups;
  uint16_t m_pingId = 0;
  // shared, under m_mtx
  std::mutex m_mtx;
  std::map<uint64_t, HSock> m_socks;
  std::map<UINT, int> m_clientFds;          // bound client sockets, not connected yet
  std::deque<News> m_inbox;
  uint64_t m_nextHandle = 1;
  bool m_posted = false;
  bool m_stop = false;
  int m_icmpFd = -1;
  bool m_icmpRaw = false;
  uint16_t m_rawId = 0;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace

namespace nxk {
std::unique_ptr<CNetwork> MakeHostNetwork(CNetCore* core, uint32_t hostAddress, int offset) {
  return std::make_unique<CHostNet>(core, hostAddress, offset);
}
}  // namespace nxk

extern "C" int nx_host_clock_hold(void) {
  return g_peersOpen.load(std::memory_order_relaxed) > 0 ||
         SteadyNs() < g_datagramHoldUntil.load(std::memory_order_relaxed);
}

extern "C" void nx_host_map_remote_port_at(ULONG address, UINT port, UINT host_port) {
  std::lock_guard<std::mutex> lk(g_mapMutex);
  if (host_port == 0) {
    g_remoteMap.erase({address, port});
  } else {
    // An address's own entry is kept even when it names the port itself: it
    // overrides the entry for every address.
    g_remoteMap[{address, port}] = host_port;
  }
}

extern "C" void nx_host_map_remote_port(UINT port, UINT host_port) {
  nx_host_map_remote_port_at(0, port, host_port == port ? 0 : host_port);
}
