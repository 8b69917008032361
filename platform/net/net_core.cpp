// The stack's state, its waits, the choice of network and the news that the
// networks bring in.
#include "NetCore.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nxk {

namespace {

// Null until nx_host_use_sockets or nx_host_use_sim builds a core, and null again after
// nx_host_shutdown, so Core and Enter may both return null.
std::unique_ptr<CNetCore> g_core;
// Goes up by one for each new core and survives shutdown, so no two cores of a run carry the same
// number and a control block left from an earlier core can be told apart.
ULONG g_gen = 0;
NX_HOST_NOTE_FN g_note = nullptr;
NX_HOST_PORT_TAKEN_FN g_portTaken = nullptr;

void DefaultNote(const char* text) { fprintf(stderr, "%s\n", text); }

}  // namespace

CNetCore* Core() { return g_core.get(); }

CNetCore* Enter() {
  // The preemption point comes before the read of g_core: another thread may run here and replace
  // the core, and the caller then gets the present one.
  tx_host_preemption_point();
  return g_core.get();
}

// ---- waits -------------------------------------------------------------------------

void WaitList::WakeAll() {
  // Counts up even when nobody waits. A thread that has read gen but not yet gone to sleep sees
  // the change in WaitOn and does not miss the wake.
  ++gen;
  if (waiters.empty()) return;
  std::vector<TX_THREAD*> threads;
  for (Waiter* w : waiters) {
    // Set before the abort below, because a sleeper ended by WakeAll and one ended by a foreign
    // tx_thread_wait_abort get the same kernel status; done is what tells them apart.
    w->done = true;
    threads.push_back(w->thread);
  }
  waiters.clear();
  // None of them runs before all are woken (a woken waiter's record goes
  // away with its call).
  UINT old = tx_interrupt_control(TX_INT_DISABLE);
  for (TX_THREAD* t : threads) tx_thread_wait_abort(t);
  tx_interrupt_control(old);
}

void WaitList::Remove(Waiter* w) {
  auto it = std::find(waiters.begin(), waiters.end(), w);
  if (it != waiters.end()) waiters.erase(it);
}

Deadline::Deadline(ULONG waitOption) : wait(waitOption), start(tx_time_get()) {}

ULONG Deadline::Left() const {
  // Both special values pass through unchanged. Otherwise, with wait 500 and start 1000, a look at
  // tick 1200 gives 300 and any look from tick 1500 on gives 0. The unsigned subtraction stays
  // right when the tick count wraps.
  if (wait == TX_WAIT_FOREVER || wait == 0) return wait;
  ULONG used = tx_time_get() - start;
  return used >= wait ? 0 : wait - used;
}

// The caller reads gen first, then checks its condition, then passes that gen as seen. kWoken says
// only that the list was signalled, so the condition has to be checked again. A spent or zero wait
// is answered before the thread check, so a no-wait call from an interrupt gets kTimedOut, not
// kNotThread.
WaitResult WaitOn(WaitList& list, const Deadline& d, uint64_t seen) {
  ULONG left = d.Left();
  if (left == 0) return kTimedOut;
  if (!tx_host_in_thread()) return kNotThread;
  Waiter w;
  w.thread = tx_thread_identify();
  // From the look at gen to the sleep no interrupt runs (a blocked thread's
  // posture does not hold the others' interrupts).
  UINT posture = tx_interrupt_control(TX_INT_DISABLE);
  if (list.gen != seen) {
    tx_interrupt_control(posture);
    return kWoken;
  }
  // A thread unwound while it waits (terminate, shutdown) leaves the list;
  // the destructor calls no kernel service (it may run during the unwind).
  struct Leave {
    WaitList& list;
    Waiter& w;
    ~Leave() {
      if (!w.done) list.Remove(&w);
    }
  } leave{list, w};
  list.waiters.push_back(&w);
  UINT status = tx_thread_sleep(left);
  WaitResult result = kWoken;
  // Not woken through the list: either someone else aborted the wait or the time ran out. The
  // record is still listed and must go before w leaves the stack; setting done then keeps Leave
  // from searching again.
  if (!w.done) {
    result = status == TX_WAIT_ABORTED ? kAborted : kTimedOut;
    list.Remove(&w);
    w.done = true;
  }
  tx_interrupt_control(posture);
  return result;
}

void WakeTcp(TcpImpl* t) {
  if (t) t->waiters.WakeAll();
}

// ---- objects ---------------------------------------------------------------------------

IpImpl* CNetCore::Ip(NX_IP* cb) {
  // The control block is caller memory and can outlive its core. Its impl pointer is followed only
  // when both id and generation match, since one from an earlier core would dangle.
  if (!cb || cb->nx_ip_id != NX_IP_ID || cb->nx_ip_gen_private != gen) return nullptr;
  return static_cast<IpImpl*>(cb->nx_ip_impl);
}

PoolImpl* CNetCore::Pool(NX_PACKET_POOL* cb) {
  if (!cb || cb->nx_packet_pool_id_private != kPoolId || cb->nx_packet_pool_gen_private != gen) return nullptr;
  return static_cast<PoolImpl*>(cb->nx_packet_pool_impl);
}

TcpImpl* CNetCore::Tcp(NX_TCP_SOCKET* cb) {
  if (!cb || cb->nx_tcp_socket_id != kTcpId || cb->nx_tcp_socket_gen_private != gen) return nullptr;
  return static_cast<TcpImpl*>(cb->nx_tcp_socket_impl);
}

UdpImpl* CNetCore::Udp(NX_UDP_SOCKET* cb) {
  if (!cb || cb->nx_udp_socket_id != kUdpId || cb->nx_udp_socket_gen_private != gen) return nullptr;
  return static_cast<UdpImpl*>(cb->nx_udp_socket_impl);
}

TcpConn* CNetCore::NewConn(IpImpl* ip) {
  auto c = std::make_unique<TcpConn>();
  // Networks report by id, not by pointer, and an id is not handed out again, so late news about a
  // dropped connection finds nothing in conns.
  c->id = nextConnId++;
  c->ip = ip;
  TcpConn* raw = c.get();
  conns[raw->id] = std::move(c);
  return raw;
}

// Tells the network while c still exists, then destroys it. The caller takes c out of any listen
// queue or socket first, as nothing here clears those pointers, and must not touch c afterwards.
void CNetCore::DropConn(TcpConn* c, bool reset) {
  if (!c) return;
  if (net) {
    if (reset) {
      net->TcpReset(c);
    } else {
      net->TcpClose(c);
    }
  }
  conns.erase(c->id);
}

void CNetCore::Defer(IpImpl* ip, const Deferred& d) {
  // Queued before the flag is set, so that the thread woken by the flag finds the entry.
  ip->deferred.push_back(d);
  tx_event_flags_set(&ip->cb->nx_ip_events, 0x1, TX_OR);
}

int CNetCore::PortTaken(UINT port, bool udp, UINT hostPort, int error) {
  return g_portTaken == nullptr ? NX_HOST_PORT_MOVE : g_portTaken(port, udp ? 1 : 0, hostPort, error);
}

void CNetCore::NoteOnce(const std::string& key, const std::string& text) {
  // Only the key decides whether a note is a repeat; a different text under a known key is not
  // shown.
  if (std::find(said.begin(), said.end(), key) != said.end()) return;
  said.push_back(key);
  (g_note ? g_note : DefaultNote)(text.c_str());
}

// ---- news from the network -----------------------------------------------------------

namespace {

// Gives a waiting request to the listening socket of its port.
void Bind(ListenEntry* l, TcpConn* c) {
  TcpImpl* t = l->socket;
  t->conn = c;
  c->socket = t;
  NX_TCP_SOCKET* s = t->cb;
  // The connection is already up on the network's side, but the socket shows only a received
  // request at this point.
  s->nx_tcp_socket_state = NX_TCP_SYN_RECEIVED;
  s->nx_tcp_socket_port = l->port;
  // Only non-null matters here: it marks the socket as bound, and pointing at itself serves for
  // that.
  s->nx_tcp_socket_bound_next = s;
  s->nx_tcp_socket_connect_ip = c->peerAddress;
  s->nx_tcp_socket_connect_port = c->peerPort;
  s->nx_tcp_socket_connect_mss = c->mss;
}

// A request still waiting in its port's listen queue whose peer ended it
// without a byte.  On the wire such a peer would still be waiting for its
// request to be answered (a host peer's connection completes on the host at
// once, before the stack has taken it): it holds no place in the queue, and
// the stack never sees it.  True when it was dropped.
bool DropAbandoned(TcpConn* c) {
  // A request that already brought data stays queued even though its peer has closed, so its bytes
  // can still be read.
  if (c->socket || !c->chunks.empty() || !c->ip) return false;
  auto l = c->ip->listens.find(c->localPort);
  if (l == c->ip->listens.end()) return false;
  std::deque<TcpConn*>& queue = l->second->queue;
  auto at = std::find(queue.begin(), queue.end(), c);
  if (at == queue.end()) return false;
  queue.erase(at);
  Core()->DropConn(c);
  return true;
}

}  // namespace

// Exported for the TCP service file: a listening socket takes the first
// waiting request of its port, if any.  True when it took one.
bool TakeQueued(ListenEntry* l) {
  while (!l->queue.empty()) {
    TcpConn* c = l->queue.front();
    l->queue.pop_front();
    if (c->failed) {
      Core()->DropConn(c);
      continue;
    }
    Bind(l, c);
    return true;
  }
  return false;
}

void CNetCore::TcpRequest(TcpConn* c) {
  IpImpl* ip = c->ip;
  c->established = true;
  ListenEntry* l = nullptr;
  if (ip && ip->tcp) {
    auto it = ip->listens.find(c->localPort);
    if (it != ip->listens.end()) l = it->second.get();
  }
  if (!l) {
    DropConn(c);
    return;
  }
  TcpImpl* t = l->socket;
  // A request goes straight to the socket only when none is queued, so a newcomer cannot overtake
  // an earlier one.
  if (t && t->cb->nx_tcp_socket_state == NX_TCP_LISTEN_STATE && l->queue.empty()) {
    Bind(l, c);
    if (l->callback) Defer(ip, Deferred{Deferred::kListen, t->cb, gen, l->port});
    WakeTcp(t);
    return;
  }
  // With queueMax 1, one request waits while the socket is busy and the next is dropped.
  if (l->queue.size() >= l->queueMax) {
    DropConn(c);  // listen queue full: refused
    return;
  }
  l->queue.push_back(c);
}

void CNetCore::TcpConnected(uint64_t id, bool ok, ULONG mss) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  TcpConn* c = it->second.get();
  c->mss = mss;
  if (ok) {
    c->established = true;
  } else {
    c->failed = true;
  }
  if (c->socket) {
    NX_TCP_SOCKET* s = c->socket->cb;
    // The firmware may have set the socket to NX_TCP_CLOSED meanwhile; a late success must not
    // open it again.
    if (ok && s->nx_tcp_socket_state == NX_TCP_SYN_SENT) {
      s->nx_tcp_socket_state = NX_TCP_ESTABLISHED;
      s->nx_tcp_socket_connect_mss = mss;
    }
    WakeTcp(c->socket);
  }
}

void CNetCore::TcpData(uint64_t id, const UCHAR* data, ULONG length) {
  auto it = conns.find(id);
  if (it == conns.end() || length == 0) return;
  TcpConn* c = it->second.get();
  if (c->peerClosed) return;
  ULONG payload = 1536;
  if (c->ip && c->ip->cb->nx_ip_default_packet_pool)
    payload = c->ip->cb->nx_ip_default_packet_pool->nx_packet_pool_payload_size;
  // A step of zero would keep the loop below from ever advancing.
  if (payload == 0) payload = 1;
  // Cuts the data into pieces that each fit one pool packet: 4000 bytes at a payload of 1540
  // become 1540, 1540 and 920. The socket's receive count is therefore in pieces, not bytes.
  for (ULONG off = 0; off < length; off += payload) {
    ULONG n = std::min(payload, length - off);
    c->chunks.emplace_back(data + off, data + off + n);
  }
  if (c->socket) {
    c->socket->cb->nx_tcp_socket_receive_queue_count = static_cast<ULONG>(c->chunks.size());
    WakeTcp(c->socket);
  }
}

void CNetCore::TcpPeerClosed(uint64_t id) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  TcpConn* c = it->second.get();
  if (c->peerClosed) return;
  c->peerClosed = true;
  if (!c->established) c->failed = true;
  // On true, c has been destroyed, so nothing below may run.
  if (DropAbandoned(c)) return;
  TcpImpl* t = c->socket;
  if (!t) return;
  NX_TCP_SOCKET* s = t->cb;
  if (s->nx_tcp_socket_state == NX_TCP_ESTABLISHED || s->nx_tcp_socket_state == NX_TCP_SYN_RECEIVED) {
    // The pieces already received stay in c->chunks; closing by the peer does not discard them.
    s->nx_tcp_socket_state = NX_TCP_CLOSE_WAIT;
    if (t->onDisconnect) Defer(t->ip, Deferred{Deferred::kDisconnect, s, gen, 0});
  } else if (s->nx_tcp_socket_state == NX_TCP_SYN_SENT) {
    c->failed = true;
  }
  WakeTcp(t);
}

void CNetCore::TcpWritable(uint64_t id) {
  auto it = conns.find(id);
  if (it != conns.end()) WakeTcp(it->second->socket);
}

void CNetCore::UdpDatagram(UINT port, ULONG to, ULONG from, UINT fromPort, const UCHAR* data, ULONG length) {
  IpImpl* ip = FirstIp();
  if (!ip || !ip->udp) return;
  if ((to >> 28) == 0xE && std::find(ip->groups.begin(), ip->groups.end(), to) == ip->groups.end()) return;
  auto it = ip->udpPorts.find(port);
  if (it == ip->udpPorts.end()) return;
  UdpImpl* u = it->second;
  NX_UDP_SOCKET* s = u->cb;
  NX_PACKET_POOL* pool = ip->cb->nx_ip_default_packet_pool;
  // Unlike TCP data, a datagram is never split: one longer than a packet's payload is counted as
  // dropped.
  if (!pool || length > pool->nx_packet_pool_payload_size || u->queue.size() >= s->nx_udp_socket_queue_maximum) {
    ++s->nx_udp_socket_dropped;
    return;
  }
  NX_PACKET* p = AllocateNoWait(pool, NX_RECEIVE_PACKET);
  if (!p) {
    ++s->nx_udp_socket_dropped;
    return;
  }
  // An empty datagram is still queued, as a packet of length 0.
  if (length) memcpy(p->nx_packet_prepend_ptr, data, length);
  p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + length;
  p->nx_packet_length = length;
  p->nx_packet_source_address_private = from;
  p->nx_packet_source_port_private = fromPort;
  u->queue.push_back(p);
  s->nx_udp_socket_receive_count = static_cast<ULONG>(u->queue.size());
  u->waiters.WakeAll();
}

void CNetCore::IcmpAnswer(uint16_t id, uint16_t seq, ULONG from, bool timeExceeded, const UCHAR* message,
                          ULONG length) {
  for (auto& ipu : ips) {
    for (PingWait* w : ipu->pings) {
      // The first unanswered ping with this id and sequence number takes the answer; a duplicate
      // finds it answered and is ignored.
      if (w->id != id || w->seq != seq || w->answered) continue;
      w->answered = true;
      w->status = timeExceeded ? NX_NO_RESPONSE : NX_SUCCESS;
      NX_PACKET_POOL* pool = ipu->cb->nx_ip_default_packet_pool;
      // Without a pool or a free packet the ping still ends with its status, but with a null
      // response.
      NX_PACKET* p = pool ? AllocateNoWait(pool, NX_RECEIVE_PACKET) : nullptr;
      if (p) {
        // The IP header of the message, then the ICMP message itself.
        ULONG room = static_cast<ULONG>(p->nx_packet_data_end - p->nx_packet_data_start);
        // The message is cut to what fits behind the header: 1540 bytes of room leave at most
        // 1520.
        ULONG n = std::min<ULONG>(length, room > 20 ? room - 20 : 0);
        UCHAR* h = p->nx_packet_data_start;
        memset(h, 0, 20);
        // IPv4 with a header of five 32-bit words. The total length follows big-endian, so n = 64
        // gives 84, stored as 0x00 0x54; byte 9 is protocol 1, ICMP. The checksum stays zero.
        h[0] = 0x45;
        h[2] = static_cast<UCHAR>((20 + n) >> 8);
        h[3] = static_cast<UCHAR>(20 + n);
        h[8] = 64;
        h[9] = 1;
        h[12] = static_cast<UCHAR>(from >> 24);
        h[13] = static_cast<UCHAR>(from >> 16);
        h[14] = static_cast<UCHAR>(from >> 8);
        h[15] = static_cast<UCHAR>(from);
        ULONG self = ipu->cb->nx_ip_address;
        h[16] = static_cast<UCHAR>(self >> 24);
        h[17] = static_cast<UCHAR>(self >> 16);
        h[18] = static_cast<UCHAR>(self >> 8);
        h[19] = static_cast<UCHAR>(self);
        p->nx_packet_ip_header = h;
        // The packet's data starts after the header, so its length counts the ICMP message alone;
        // the header is reached through nx_packet_ip_header.
        p->nx_packet_prepend_ptr = h + 20;
        if (n) memcpy(p->nx_packet_prepend_ptr, message, n);
        p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + n;
        p->nx_packet_length = n;
        p->nx_packet_source_address_private = from;
      }
      w->response = p;
      w->waiters.WakeAll();
      return;
    }
  }
}

}  // namespace nxk

using namespace nxk;

extern "C" {

int nx_host_use_sockets(const char* host_address, int port_offset) {
  in_addr a{};
  // Checked before the shutdown below, so a bad argument leaves a running stack as it was.
  if (!host_address || inet_pton(AF_INET, host_address, &a) != 1 || port_offset < 0 || port_offset > 65535)
    return -1;
  nx_host_shutdown();
  g_core = std::make_unique<CNetCore>();
  // Numbered before the network is made, since the network gets the core's pointer and its news is
  // stamped with gen.
  g_core->gen = ++g_gen;
  g_core->net = MakeHostNetwork(g_core.get(), ntohl(a.s_addr), port_offset);
  return 0;
}

void nx_host_use_sim(void) {
  nx_host_shutdown();
  g_core = std::make_unique<CNetCore>();
  g_core->gen = ++g_gen;
  g_core->net = MakeSimNetwork(g_core.get());
}

UINT nx_host_local_port(UINT port, int udp) {
  CNetCore* c = Core();
  // 0 also stands for no core or no network.
  return c && c->net ? c->net->HostPort(port, udp != 0) : 0;
}

void nx_host_shutdown(void) {
  if (!g_core) return;
  // The network first: its host thread stops and nothing more comes in.
  g_core->net.reset();
  // Destroyed after the network, which holds a pointer to the core.
  g_core.reset();
}

NX_HOST_PORT_TAKEN_FN nx_host_set_port_taken_handler(NX_HOST_PORT_TAKEN_FN fn) {
  NX_HOST_PORT_TAKEN_FN old = g_portTaken;
  // Kept outside the core, so the handler stays set across shutdown and restart; null brings back
  // the default answer, NX_HOST_PORT_MOVE.
  g_portTaken = fn;
  return old;
}

NX_HOST_NOTE_FN nx_host_set_note_handler(NX_HOST_NOTE_FN fn) {
  NX_HOST_NOTE_FN old = g_note;
  // Null sends notes to stderr again.
  g_note = fn;
  return old;
}

}  // extern "C"
