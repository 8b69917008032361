// The in-process network: scripted peers whose traffic is delivered at ticks
// of the kernel's clock (host events), so that runs in virtual time repeat
// exactly.
#include "NetCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace nxk;

// One scripted end point; kind decides which fields matter. A kTcpServer peer carries no
// connection itself: each matching connect makes a kTcpAccepted peer, listed in its accepted.
// CSimNet::m_peers owns them all and no method removes one, so the raw pointers in scheduled
// lambdas and in the tests stay valid as long as the network does.
struct NX_SIM_PEER {
  enum Kind { kTcpClient, kTcpServer, kTcpAccepted, kUdp } kind = kTcpClient;
  ULONG address = 0;
  UINT port = 0;
  UINT controllerPort = 0;
  ULONG mss = 0;
  UINT state = NX_SIM_CONNECTING;
  // 0 until the connection exists; the core numbers connections from 1, so 0 can stand for none.
  uint64_t connId = 0;
  std::vector<std::vector<UCHAR>> received;  // segments or datagrams
  // Runs parallel to received: Receive appends to both, with 0 for TCP data, so one index serves
  // both lists.
  std::vector<UINT> fromPorts;
  std::vector<NX_SIM_PEER*> accepted;
  std::vector<std::vector<UCHAR>> pending;  // sent before the request arrived
  bool acceptedByController = false;
  NX_SIM_RECEIVE hook = nullptr;
  VOID* hookArg = nullptr;
  // A TCP peer that stopped reading: what the controller sends waits here.
  bool reading = true;
  uint64_t readingTurns = 0;    // a stop after a start cancels the start
  std::vector<std::vector<UCHAR>> held;
  ULONG heldBytes = 0;
  bool closeAfterHeld = false;  // the controller closed: after what is held
  UINT closedFrom = 0;          // the controller's port that closed
};

namespace {

std::string Addr(ULONG a, UINT port) {
  char buf[32];
  snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu:%u", (unsigned long)(a >> 24), (unsigned long)((a >> 16) & 0xFF),
           (unsigned long)((a >> 8) & 0xFF), (unsigned long)(a & 0xFF), port);
  return buf;
}

// hops[0] answers ttl 1, hops[1] ttl 2 and so on; delay and silent describe the destination behind
// the last hop.
struct Route {
  std::vector<NX_SIM_HOP> hops;
  ULONG delay = 0;
  bool silent = false;
};

class CSimNet : public CNetwork {
 public:
  explicit CSimNet(CNetCore* core) : m_core(core) {}
  ~CSimNet() override {
    // Waiting events carry this network as their argument, so they are cancelled before it goes
    // away.
    for (auto& e : m_events) tx_host_event_cancel(e.second);
  }

  // ---- what the controller does ----
  UINT TcpListen(UINT) override { return NX_SUCCESS; }
  void TcpUnlisten(UINT) override {}
  UINT TcpBind(UINT) override { return NX_SUCCESS; }
  void TcpUnbind(UINT) override {}

  void TcpConnect(TcpConn* c) override {
    uint64_t id = c->id;
    NX_SIM_PEER* server = nullptr;
    // The loop does not stop at a match: of several servers on one address and port, the one added
    // last gets the connection.
    for (auto& p : m_peers)
      if (p->kind == NX_SIM_PEER::kTcpServer && p->address == c->peerAddress && p->port == c->peerPort) server = p.get();
    std::string line = "tcp :" + std::to_string(c->localPort) + " connect " + Addr(c->peerAddress, c->peerPort);
    if (!server) {
      // The lambda carries the id instead of c, since the connection may be dropped before the
      // answer is due.
      Later(m_latency, line + " refused", [this, id] { m_core->TcpConnected(id, false, 0); });
      return;
    }
    NX_SIM_PEER* peer = NewPeer(NX_SIM_PEER::kTcpAccepted, server->address, server->port);
    peer->mss = server->mss;
    peer->controllerPort = c->localPort;
    peer->connId = id;
    peer->state = NX_SIM_CONNECTED;
    peer->hook = server->hook;
    peer->hookArg = server->hookArg;
    server->accepted.push_back(peer);
    // The entry is made now, ahead of the delayed answer, so a TcpClose or TcpReset in between
    // still finds the peer.
    m_byConn[id] = peer;
    ULONG mss = server->mss;
    Later(m_latency, line + " accepted", [this, id, mss] { m_core->TcpConnected(id, true, mss); });
  }

  void TcpAccept(TcpConn* c) override {
    NX_SIM_PEER* peer = PeerOf(c->id);
    if (!peer) return;
    // Set at once, not after the latency: Closed reads it to tell a refused request from a closed
    // connection, even when the close follows directly.
    peer->acceptedByController = true;
    Later(m_latency, "tcp " + Addr(peer->address, peer->port) + " accepted by :" + std::to_string(c->localPort),
          [peer] {
            // Only a connecting peer moves on; one that closed during the latency keeps its closed
            // state.
            if (peer->state == NX_SIM_CONNECTING) peer->state = NX_SIM_CONNECTED;
          });
  }

  void TcpSend(TcpConn* c, const UCHAR* data, ULONG length) override {
    NX_SIM_PEER* peer = PeerOf(c->id);
    if (!peer) return;
    std::vector<UCHAR> bytes(data, data + length);
    // Only new sends are held. Bytes scheduled before the peer stopped reading still arrive.
    if (!peer->reading) {
      Trace("tcp :" + std::to_string(c->localPort) + " > " + Addr(peer->address, peer->port) + " " +
            std::to_string(length) + " bytes held (not reading)");
      peer->held.push_back(std::move(bytes));
      peer->heldBytes += length;
      return;
    }
    Deliver(peer, c->localPort, std::move(bytes));
  }

  ULONG TcpUnsent(TcpConn* c) override {
    NX_SIM_PEER* peer = PeerOf(c->id);
    return peer ? peer->heldBytes : 0;
  }

  void TcpClose(TcpConn* c) override {
    NX_SIM_PEER* peer = PeerOf(c->id);
    m_byConn.erase(c->id);
    if (!peer) return;
    // With bytes held, the close waits for SetReading, so the peer's state does not change until
    // it has read what was sent first. The id is already forgotten, hence closedFrom for the later
    // trace line.
    if (!peer->held.empty()) {
      peer->closeAfterHeld = true;
      peer->closedFrom = c->localPort;
      return;
    }
    Closed(peer, c->localPort, false);
  }

  void TcpReset(TcpConn* c) override {
    NX_SIM_PEER* peer = PeerOf(c->id);
    m_byConn.erase(c->id);
    if (!peer) return;
    if (!peer->held.empty())
      Trace("tcp :" + std::to_string(c->localPort) + " drops " + std::to_string(peer->heldBytes) +
            " bytes held for " + Addr(peer->address, peer->port));
    // Only held bytes are dropped; those already scheduled by Deliver still reach the peer.
    peer->held.clear();
    peer->heldBytes = 0;
    peer->closeAfterHeld = false;
    Closed(peer, c->localPort, true);
  }

  // The peer stops or starts reading; what it had left comes when it reads
  // again (at the next delivery).
  void SetReading(NX_SIM_PEER* p, bool reading) {
    // Stopping works at once, starting only after the latency. The turn captured at the start
    // shows whether a stop came since: captured 3, then a stop makes it 4, and the delivered start
    // does nothing.
    if (!reading) {
      if (p->reading) Trace("tcp " + Addr(p->address, p->port) + " stops reading");
      p->reading = false;
      ++p->readingTurns;
      return;
    }
    const uint64_t turn = p->readingTurns;
    Later(m_latency, "tcp " + Addr(p->address, p->port) + " reads again", [this, p, turn] {
      if (p->reading || turn != p->readingTurns) return;
      p->reading = true;
      std::vector<std::vector<UCHAR>> held;
      // The list is taken out first, so the loop runs over a local copy even when Later has to run
      // deliveries at once and the peer changes meanwhile.
      held.swap(p->held);
      p->heldBytes = 0;
      // Held bytes take a further latency: with latency 2, a start asked for at tick 10 takes
      // effect at 12 and the bytes arrive at 14. A close scheduled below has the same due time but
      // a higher sequence number, so it comes after them.
      for (auto& bytes : held) Deliver(p, p->controllerPort, std::move(bytes));
      if (p->closeAfterHeld) {
        p->closeAfterHeld = false;
        Closed(p, p->closedFrom, false);
      }
      // heldBytes is already 0 here, so TcpUnsent gives the right answer if the core asks during
      // this call.
      if (p->connId) m_core->TcpWritable(p->connId);
    });
  }

  UINT UdpBind(UINT) override { return NX_SUCCESS; }
  void UdpUnbind(UINT) override {}

  UINT UdpSend(UINT fromPort, ULONG address, UINT port, const UCHAR* data, ULONG length, UINT) override {
    NX_SIM_PEER* peer = nullptr;
    for (auto& p : m_peers)
      if (p->kind == NX_SIM_PEER::kUdp && p->address == address && p->port == port) peer = p.get();
    std::string line = "udp :" + std::to_string(fromPort) + " > " + Addr(address, port) + " " +
                       std::to_string(length) + " bytes";
    // A datagram to nobody still counts as sent, since UDP reports no delivery; only the trace
    // shows it.
    if (!peer) {
      Trace(line + " (no peer)");
      return NX_SUCCESS;
    }
    std::vector<UCHAR> bytes(data, data + length);
    Later(m_latency, line, [this, peer, bytes, fromPort] { Receive(peer, bytes, fromPort); });
    return NX_SUCCESS;
  }

  void IcmpEcho(ULONG from, ULONG address, uint16_t id, uint16_t seq, UINT ttl, const UCHAR* data,
                ULONG length) override {
    std::string line = "icmp echo " + Addr(address, 0) + " ttl " + std::to_string(ttl);
    auto it = m_routes.find(address);
    if (it == m_routes.end()) {
      Trace(line + " (no route)");
      return;
    }
    const Route& r = it->second;
    std::vector<UCHAR> msg;
    ULONG answerFrom;
    ULONG delay;
    // With three hops, ttl 3 expires at hops[2] and ttl 4 reaches the destination.
    bool exceeded = ttl <= r.hops.size();
    if (exceeded) {
      const NX_SIM_HOP& hop = r.hops[ttl - 1];
      if (hop.silent) {
        Trace(line + " (hop " + std::to_string(ttl) + " silent)");
        return;
      }
      answerFrom = hop.address;
      delay = hop.delay_ticks;
      // Time exceeded: type 11, code 0, then the request's IP header and the
      // first 8 bytes of its ICMP message.
      msg = {11, 0, 0, 0, 0, 0, 0, 0};
      // 0x45 is version 4 with a header of five words; 28 is this header plus the 8-byte ICMP
      // header. Further on come ttl 1 and protocol 1 (ICMP). The checksum stays 0.
      UCHAR ipHeader[20] = {0x45, 0, 0, static_cast<UCHAR>(28 + length), 0, 0, 0, 0, 1, 1};
      for (int i = 0; i < 4; ++i) {
        ipHeader[12 + i] = static_cast<UCHAR>(from >> (24 - 8 * i));
        ipHeader[16 + i] = static_cast<UCHAR>(address >> (24 - 8 * i));
      }
      msg.insert(msg.end(), ipHeader, ipHeader + 20);
      UCHAR echo[8] = {8, 0, 0, 0, static_cast<UCHAR>(id >> 8), static_cast<UCHAR>(id), static_cast<UCHAR>(seq >> 8),
                       static_cast<UCHAR>(seq)};
      msg.insert(msg.end(), echo, echo + 8);
    } else {
      if (r.silent) {
        Trace(line + " (destination silent)");
        return;
      }
      answerFrom = address;
      delay = r.delay;
      msg = {0, 0, 0, 0, static_cast<UCHAR>(id >> 8), static_cast<UCHAR>(id), static_cast<UCHAR>(seq >> 8),
             static_cast<UCHAR>(seq)};
      msg.insert(msg.end(), data, data + length);
    }
    Later(delay, line + (exceeded ? " time exceeded from " : " reply from ") + Addr(answerFrom, 0),
          [this, id, seq, answerFrom, exceeded, msg] {
            m_core->IcmpAnswer(id, seq, answerFrom, exceeded, msg.data(), static_cast<ULONG>(msg.size()));
          });
  }

  void Multicast(ULONG group, bool join) override { Trace(std::string("igmp ") + (join ? "join " : "leave ") + Addr(group, 0)); }

  // ---- what the test does ----
  NX_SIM_PEER* NewPeer(NX_SIM_PEER::Kind kind, ULONG address, UINT port) {
    // Each peer has its own allocation, so the returned pointer survives the growth of the vector.
    m_peers.push_back(std::make_unique<NX_SIM_PEER>());
    NX_SIM_PEER* p = m_peers.back().get();
    p->kind = kind;
    p->address = address;
    p->port = port;
    return p;
  }

  NX_SIM_PEER* Connect(ULONG address, UINT port, UINT controllerPort, ULONG mss) {
    NX_SIM_PEER* p = NewPeer(NX_SIM_PEER::kTcpClient, address, port);
    p->controllerPort = controllerPort;
    p->mss = mss;
    // The IP instance is looked up at delivery, not at the call, so a script may connect before
    // the controller has created one, provided it exists when the latency is over.
    Later(m_latency, "tcp " + Addr(address, port) + " connect :" + std::to_string(controllerPort), [this, p] {
      IpImpl* ip = m_core->FirstIp();
      if (!ip) {
        p->state = NX_SIM_REFUSED;
        return;
      }
      TcpConn* c = m_core->NewConn(ip);
      c->peerAddress = p->address;
      c->peerPort = p->port;
      c->localPort = p->controllerPort;
      c->mss = p->mss;
      p->connId = c->id;
      // Must come before the calls into the core: a TcpAccept, TcpSend or TcpClose made while the
      // request is handled finds its peer through this map.
      m_byConn[c->id] = p;
      // Data can overtake the connect when the latency is lowered in between: a connect at latency
      // 5 followed by a send at latency 1 arrives four ticks early and waits in pending. At equal
      // latency the connect runs first.
      for (auto& bytes : p->pending) m_core->TcpData(c->id, bytes.data(), static_cast<ULONG>(bytes.size()));
      m_core->TcpRequest(c);
    });
    return p;
  }

  int Send(NX_SIM_PEER* p, const VOID* data, ULONG length) {
    if (p->kind == NX_SIM_PEER::kTcpServer || p->kind == NX_SIM_PEER::kUdp) return -1;
    // The state is checked now, not at delivery: sending while still connecting is allowed, and
    // bytes on their way are handed over even if the peer closes afterwards.
    if (p->state != NX_SIM_CONNECTING && p->state != NX_SIM_CONNECTED) return -1;
    std::vector<UCHAR> bytes(static_cast<const UCHAR*>(data), static_cast<const UCHAR*>(data) + length);
    Later(m_latency, "tcp " + Addr(p->address, p->port) + " > :" + std::to_string(p->controllerPort) + " " +
                         std::to_string(length) + " bytes",
          [this, p, bytes] {
            if (p->connId == 0) {
              p->pending.push_back(bytes);
              return;
            }
            m_core->TcpData(p->connId, bytes.data(), static_cast<ULONG>(bytes.size()));
          });
    return 0;
  }

  int Close(NX_SIM_PEER* p) {
    if (p->kind == NX_SIM_PEER::kTcpServer || p->kind == NX_SIM_PEER::kUdp) return -1;
    if (p->state != NX_SIM_CONNECTING && p->state != NX_SIM_CONNECTED) return -1;
    // The peer counts as closed at once, so further Send and Close calls return -1, while the core
    // hears of it after the latency.
    p->state = NX_SIM_CLOSED_BY_PEER;
    Later(m_latency, "tcp " + Addr(p->address, p->port) + " closes", [this, p] {
      if (p->connId) m_core->TcpPeerClosed(p->connId);
    });
    return 0;
  }

  int UdpSendTo(NX_SIM_PEER* p, ULONG to, UINT toPort, const VOID* data, ULONG length) {
    if (p->kind != NX_SIM_PEER::kUdp) return -1;
    std::vector<UCHAR> bytes(static_cast<const UCHAR*>(data), static_cast<const UCHAR*>(data) + length);
    Later(m_latency, "udp " + Addr(p->address, p->port) + " > " + Addr(to, toPort) + " " + std::to_string(length) +
                         " bytes",
          [this, p, to, toPort, bytes] {
            m_core->UdpDatagram(toPort, to, p->address, p->port, bytes.data(), static_cast<ULONG>(bytes.size()));
          });
    return 0;
  }

  // Ticks for one direction. It is read when something is scheduled, so a change leaves waiting
  // deliveries where they are.
  ULONG m_latency = 1;
  std::map<ULONG, Route> m_routes;
  std::string m_trace;

 private:
  struct Delivery {
    std::string line;
    std::function<void()> fn;
  };

  NX_SIM_PEER* PeerOf(uint64_t id) {
    auto it = m_byConn.find(id);
    return it == m_byConn.end() ? nullptr : it->second;
  }

  void Deliver(NX_SIM_PEER* peer, UINT localPort, std::vector<UCHAR> bytes) {
    Later(m_latency, "tcp :" + std::to_string(localPort) + " > " + Addr(peer->address, peer->port) + " " +
                         std::to_string(bytes.size()) + " bytes",
          [this, peer, bytes] { Receive(peer, bytes, 0); });
  }

  // The controller closed (reset: abortively) the peer's connection.
  void Closed(NX_SIM_PEER* peer, UINT localPort, bool reset) {
    // Decided at the call, not at delivery: a client peer whose request was never accepted sees a
    // refusal, even for a reset.
    bool refused = peer->kind == NX_SIM_PEER::kTcpClient && !peer->acceptedByController;
    Later(m_latency,
          "tcp " + Addr(peer->address, peer->port) +
              (refused ? " refused by :" : reset ? " reset by :" : " closed by :") + std::to_string(localPort),
          [peer, refused] {
            if (peer->state == NX_SIM_CLOSED_BY_PEER) return;
            peer->state = refused ? NX_SIM_REFUSED : NX_SIM_CLOSED_BY_CONTROLLER;
          });
  }

  void Trace(const std::string& line) {
    char stamp[16];
    snprintf(stamp, sizeof stamp, "%8lu ", (unsigned long)tx_time_get());
    m_trace += stamp + line + "\n";
  }

  void Receive(NX_SIM_PEER* peer, const std::vector<UCHAR>& bytes, UINT fromPort) {
    // Stored before the hook runs, so the hook can already read this segment through the query
    // functions.
    peer->received.push_back(bytes);
    peer->fromPorts.push_back(fromPort);
    if (peer->hook) peer->hook(peer, bytes.data(), static_cast<ULONG>(bytes.size()), peer->hookArg);
  }

  // Runs fn (with its trace line) after ticks, in interrupt context.
  void Later(ULONG ticks, const std::string& line, std::function<void()> fn) {
    uint64_t due = tx_host_now_ns() + static_cast<uint64_t>(ticks) * TX_HOST_TICK_NS;
    // The sequence number keeps entries with equal due times in call order: 7 runs before 8. The
    // entry goes in before the event is requested, because the fallback below delivers from this
    // map.
    m_pending.emplace(std::make_pair(due, m_seq++), Delivery{line, std::move(fn)});
    int id = tx_host_event_at(due, Fire, this);
    if (id == 0) {
      Deliver(~0ull);  // no kernel: at once
      return;
    }
    m_events.emplace(due, id);
  }

  static void Fire(void* arg) { static_cast<CSimNet*>(arg)->Deliver(tx_host_now_ns()); }

  void Deliver(uint64_t now) {
    while (!m_pending.empty() && m_pending.begin()->first.first <= now) {
      // The entry leaves the map before fn runs, since fn may call Later and change the map. The
      // loop then looks at the front again, so something scheduled with latency 0 runs in this
      // same pass.
      Delivery d = std::move(m_pending.begin()->second);
      m_pending.erase(m_pending.begin());
      Trace(d.line);
      d.fn();
    }
    // Ids due by now are forgotten, which leaves the destructor only the later ones to cancel.
    m_events.erase(m_events.begin(), m_events.upper_bound(now));
  }

  CNetCore* m_core;
  std::vector<std::unique_ptr<NX_SIM_PEER>> m_peers;
  std::map<uint64_t, NX_SIM_PEER*> m_byConn;
  std::map<std::pair<uint64_t, uint64_t>, Delivery> m_pending;
  std::multimap<uint64_t, int> m_events;
  uint64_t m_seq = 0;
};

// Null without a core or when another network is in use; the functions below then return null, -1
// or an empty result, or do nothing.
CSimNet* Sim() {
  CNetCore* core = Core();
  return core ? dynamic_cast<CSimNet*>(core->net.get()) : nullptr;
}

}  // namespace

namespace nxk {
std::unique_ptr<CNetwork> MakeSimNetwork(CNetCore* core) { return std::make_unique<CSimNet>(core); }
}  // namespace nxk

extern "C" {

void nx_sim_set_latency(ULONG ticks) {
  if (CSimNet* s = Sim()) s->m_latency = ticks;
}

NX_SIM_PEER* nx_sim_tcp_connect(ULONG address, UINT port, UINT controller_port, ULONG mss) {
  CSimNet* s = Sim();
  return s ? s->Connect(address, port, controller_port, mss) : nullptr;
}

NX_SIM_PEER* nx_sim_tcp_server(ULONG address, UINT port, ULONG mss) {
  CSimNet* s = Sim();
  if (!s) return nullptr;
  NX_SIM_PEER* p = s->NewPeer(NX_SIM_PEER::kTcpServer, address, port);
  p->mss = mss;
  return p;
}

NX_SIM_PEER* nx_sim_tcp_accepted(NX_SIM_PEER* server, UINT index) {
  if (!server || index >= server->accepted.size()) return nullptr;
  return server->accepted[index];
}

int nx_sim_tcp_send(NX_SIM_PEER* peer, const VOID* data, ULONG length) {
  CSimNet* s = Sim();
  // Null data is accepted only with length 0.
  return s && peer && (data || !length) ? s->Send(peer, data, length) : -1;
}

void nx_sim_tcp_set_reading(NX_SIM_PEER* peer, UINT reading) {
  CSimNet* s = Sim();
  if (s && peer && peer->kind != NX_SIM_PEER::kUdp && peer->kind != NX_SIM_PEER::kTcpServer)
    s->SetReading(peer, reading != 0);
}

int nx_sim_tcp_close(NX_SIM_PEER* peer) {
  CSimNet* s = Sim();
  return s && peer ? s->Close(peer) : -1;
}

UINT nx_sim_tcp_state(NX_SIM_PEER* peer) { return peer ? peer->state : 0; }

ULONG nx_sim_tcp_segments(NX_SIM_PEER* peer) { return peer ? static_cast<ULONG>(peer->received.size()) : 0; }

ULONG nx_sim_tcp_segment(NX_SIM_PEER* peer, ULONG index, VOID* buffer, ULONG max) {
  if (!peer || index >= peer->received.size()) return 0;
  const auto& seg = peer->received[index];
  // The copy is cut to max but the full size is returned: a 1460-byte segment with max 100 copies
  // 100 and returns 1460. A null buffer just asks for the size.
  if (buffer) memcpy(buffer, seg.data(), std::min<size_t>(max, seg.size()));
  return static_cast<ULONG>(seg.size());
}

ULONG nx_sim_tcp_received(NX_SIM_PEER* peer, VOID* buffer, ULONG max) {
  if (!peer) return 0;
  ULONG n = 0;
  for (const auto& seg : peer->received) {
    // n never passes max, so max - n is the room left. Segments of 4 and 6 bytes with max 7 give
    // 4, then 3, and 7 is returned.
    ULONG k = static_cast<ULONG>(std::min<size_t>(seg.size(), max - n));
    if (buffer && k) memcpy(static_cast<UCHAR*>(buffer) + n, seg.data(), k);
    n += k;
  }
  return n;
}

UINT nx_sim_tcp_controller_port(NX_SIM_PEER* peer) { return peer ? peer->controllerPort : 0; }

NX_SIM_PEER* nx_sim_udp_peer(ULONG address, UINT port) {
  CSimNet* s = Sim();
  return s ? s->NewPeer(NX_SIM_PEER::kUdp, address, port) : nullptr;
}

int nx_sim_udp_send(NX_SIM_PEER* peer, ULONG to_address, UINT to_port, const VOID* data, ULONG length) {
  CSimNet* s = Sim();
  return s && peer && (data || !length) ? s->UdpSendTo(peer, to_address, to_port, data, length) : -1;
}

ULONG nx_sim_udp_datagrams(NX_SIM_PEER* peer) { return nx_sim_tcp_segments(peer); }

ULONG nx_sim_udp_datagram(NX_SIM_PEER* peer, ULONG index, VOID* buffer, ULONG max, UINT* from_port) {
  if (!peer || index >= peer->received.size()) return 0;
  if (from_port) *from_port = peer->fromPorts[index];
  return nx_sim_tcp_segment(peer, index, buffer, max);
}

void nx_sim_set_receive(NX_SIM_PEER* peer, NX_SIM_RECEIVE fn, VOID* arg) {
  if (!peer) return;
  // Accepted peers copy the server's hook when the controller connects, so setting it on the
  // server later does not reach them.
  peer->hook = fn;
  peer->hookArg = arg;
}

void nx_sim_icmp_route(ULONG destination, const NX_SIM_HOP* hops, UINT count, ULONG destination_delay,
                       UINT destination_silent) {
  CSimNet* s = Sim();
  if (!s) return;
  Route r;
  if (hops && count) r.hops.assign(hops, hops + count);
  r.delay = destination_delay;
  r.silent = destination_silent != 0;
  // Replaces an earlier route to the same destination; answers already scheduled keep their old
  // content and time.
  s->m_routes[destination] = r;
}

const char* nx_sim_trace(void) {
  CSimNet* s = Sim();
  // Points into the growing trace: the next trace line may invalidate it, so copy the text to keep
  // it.
  return s ? s->m_trace.c_str() : "";
}

}  // extern "C"
