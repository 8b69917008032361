// TCP sockets: create, listen/accept/relisten on the server side, bind and
// connect on the client side, send, receive, disconnect.
#include "NetCore.h"

#include <algorithm>
#include <cstring>

using namespace nxk;

namespace {

// The socket behind cb, with the stack's checks done first.
struct Sock {
  CNetCore* core;
  TcpImpl* t;
  // Members are set up in the order they are declared, so core has to stay ahead of t, whose
  // lookup uses it.
  explicit Sock(NX_TCP_SOCKET* cb) : core(Enter()), t(core ? core->Tcp(cb) : nullptr) {}
};

// Client binds and listens share one port space, so a port held by either is refused to the other.
bool PortInUse(IpImpl* ip, UINT port) { return ip->tcpPorts.count(port) || ip->listens.count(port); }

// Frees the listen entry for another socket, which nx_tcp_server_socket_relisten needs, and closes
// this one. The entry is cleared only if it still points here, because it may already serve a
// different socket.
void Detach(TcpImpl* t) {
  NX_TCP_SOCKET* s = t->cb;
  if (t->listen && t->listen->socket == t) t->listen->socket = nullptr;
  t->listen = nullptr;
  s->nx_tcp_socket_state = NX_TCP_CLOSED;
  s->nx_tcp_socket_bound_next = nullptr;
  s->nx_tcp_socket_port = 0;
}

// Ends the socket's connection from the controller's side (reset: what the
// peer has not taken is dropped).
void EndConn(CNetCore* core, TcpImpl* t, bool reset = false) {
  if (!t->conn) return;
  TcpConn* c = t->conn;
  // Both directions of the link are cut before DropConn, so the connection no longer leads back to
  // this socket while it is being dropped. The socket state is left to the caller.
  t->conn = nullptr;
  c->socket = nullptr;
  t->cb->nx_tcp_socket_receive_queue_count = 0;
  core->DropConn(c, reset);
}

// What the peer may leave untaken before a send waits: the socket's transmit
// queue of full segments.
ULONG SendRoom(const TcpImpl* t) {
  // An unknown segment size (0) counts as the maximum, and a larger one is cut to it. A depth of 4
  // with a size of 500 below that maximum gives 2000 bytes.
  ULONG mss = t->conn && t->conn->mss ? std::min<ULONG>(t->conn->mss, NX_TCP_MSS_MAX) : NX_TCP_MSS_MAX;
  return t->txQueueDepth * mss;
}

}  // namespace

namespace nxk {

// How many more connections the port can take: the free queue places, plus one for a socket that
// is listening with nothing queued ahead. With queueMax 5 that is 6 for an idle listener and 3
// once two connections are queued.
ULONG ListenRoom(const ListenEntry* l) {
  const TcpImpl* t = l->socket;
  const bool listening = t && t->cb->nx_tcp_socket_state == NX_TCP_LISTEN_STATE && !t->conn;
  const ULONG queued = static_cast<ULONG>(l->queue.size());
  // The comparison keeps the unsigned subtraction from wrapping when the queue is at or over its
  // limit.
  const ULONG free = l->queueMax > queued ? l->queueMax - queued : 0;
  return free + (listening && queued == 0 ? 1 : 0);
}

// Goes on from where the last search stopped, so a port just given up is not handed out again at
// once. 0xFFFF is still tried before the search wraps to NX_SEARCH_PORT_START. After 0x4000 tries
// it returns 0, which callers take as no free port.
UINT FreePort(IpImpl* ip, bool udp) {
  for (UINT n = 0; n < 0x4000; ++n) {
    UINT port = ip->nextAnyPort;
    ip->nextAnyPort = port >= 0xFFFF ? NX_SEARCH_PORT_START : port + 1;
    bool used = udp ? ip->udpPorts.count(port) != 0 : PortInUse(ip, port);
    if (!used) return port;
  }
  return 0;
}

}  // namespace nxk

extern "C" {

UINT nx_tcp_socket_create(NX_IP* ip, NX_TCP_SOCKET* socket, const CHAR* name, ULONG type_of_service,
                          ULONG fragment, UINT time_to_live, ULONG window_size,
                          NX_TCP_URGENT_CALLBACK urgent_callback, NX_TCP_DISCONNECT_CALLBACK disconnect_callback) {
  CNetCore* core = Enter();
  IpImpl* ipi = core ? core->Ip(ip) : nullptr;
  // A control block that is already a live socket is refused, since the memset below would wipe
  // its state.
  if (!ipi || !socket || core->Tcp(socket)) return NX_PTR_ERROR;
  if (!ipi->tcp) return NX_NOT_ENABLED;
  if (!tx_host_in_thread() && !tx_host_in_init()) return NX_CALLER_ERROR;
  if (window_size == 0) return NX_OPTION_ERROR;
  memset(socket, 0, sizeof *socket);
  auto t = std::make_unique<TcpImpl>();
  t->cb = socket;
  t->ip = ipi;
  t->onDisconnect = disconnect_callback;
  t->onUrgent = urgent_callback;
  t->window = window_size;
  t->ttl = time_to_live;
  socket->nx_tcp_socket_id = kTcpId;
  socket->nx_tcp_socket_gen_private = core->gen;
  socket->nx_tcp_socket_name = const_cast<CHAR*>(name);
  socket->nx_tcp_socket_ip_ptr = ip;
  socket->nx_tcp_socket_state = NX_TCP_CLOSED;
  // The control block keeps a plain pointer, while core->tcps owns the object. The pointer has to
  // be taken before the move empties t.
  socket->nx_tcp_socket_impl = t.get();
  core->tcps.push_back(std::move(t));
  return NX_SUCCESS;
}

UINT nx_tcp_socket_delete(NX_TCP_SOCKET* socket) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  // The order matters to callers: disconnect or unaccept first, then unbind, then delete. A server
  // socket that was only disconnected may still be tied to its listen entry and gets
  // NX_STILL_BOUND.
  if (socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
  if (s.t->clientBound || s.t->listen) return NX_STILL_BOUND;
  socket->nx_tcp_socket_id = 0;
  socket->nx_tcp_socket_impl = nullptr;
  s.t->waiters.WakeAll();
  Forget(s.core->tcps, s.t);
  return NX_SUCCESS;
}

UINT nx_tcp_socket_transmit_configure(NX_TCP_SOCKET* socket, ULONG max_queue_depth, ULONG timeout, ULONG max_retries,
                                      ULONG timeout_shift) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  // A depth of 0 would make SendRoom 0, so that a send could go out only when nothing at all was
  // unsent.
  if (max_queue_depth == 0 || timeout == 0) return NX_OPTION_ERROR;
  s.t->txQueueDepth = max_queue_depth;
  return NX_SUCCESS;
}

UINT nx_tcp_server_socket_listen(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket, UINT queue_size,
                                 NX_TCP_LISTEN_CALLBACK callback) {
  Sock s(socket);
  IpImpl* ipi = s.core ? s.core->Ip(ip) : nullptr;
  if (!ipi || !s.t) return NX_PTR_ERROR;
  if (!ipi->tcp) return NX_NOT_ENABLED;
  if (port == 0 || port > 0xFFFF) return NX_INVALID_PORT;
  if (socket->nx_tcp_socket_state != NX_TCP_CLOSED || s.t->listen) return NX_NOT_CLOSED;
  if (s.t->clientBound) return NX_ALREADY_BOUND;
  if (ipi->listens.count(port)) return NX_DUPLICATE_LISTEN;
  if (ipi->tcpPorts.count(port)) return NX_PORT_UNAVAILABLE;
  // The network side is asked before anything is recorded, so a refusal leaves the socket closed
  // and the port free with nothing to undo.
  UINT st = s.core->net->TcpListen(port);
  if (st != NX_SUCCESS) return st;
  auto l = std::make_unique<ListenEntry>();
  l->port = port;
  l->socket = s.t;
  l->queueMax = queue_size;
  l->callback = callback;
  s.t->listen = l.get();
  ipi->listens[port] = std::move(l);
  socket->nx_tcp_socket_state = NX_TCP_LISTEN_STATE;
  // Reported last, because ListenRoom counts the extra place only once the entry and the listen
  // state are both set.
  s.core->net->TcpRoomChanged();
  return NX_SUCCESS;
}

UINT nx_tcp_server_socket_accept(NX_TCP_SOCKET* socket, ULONG wait_option) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  Deadline d(wait_option);
  for (;;) {
    // Looked up again on every pass, since the socket may have been deleted during the wait.
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_NOT_CONNECTED;
    const uint64_t seen = t->waiters.gen;
    UINT state = socket->nx_tcp_socket_state;
    // A connection has been attached to the socket but not yet accepted. If the peer has closed
    // meanwhile, the socket goes straight to CLOSE_WAIT, where data that already arrived can still
    // be received.
    if (state == NX_TCP_SYN_RECEIVED && t->conn) {
      TcpConn* c = t->conn;
      socket->nx_tcp_socket_state = c->peerClosed ? NX_TCP_CLOSE_WAIT : NX_TCP_ESTABLISHED;
      socket->nx_tcp_socket_receive_queue_count = static_cast<ULONG>(c->chunks.size());
      s.core->net->TcpAccept(c);
      // The disconnect callback is deferred, not called from here, so it does not run inside the
      // application's own accept call.
      if (c->peerClosed && t->onDisconnect) s.core->Defer(t->ip, Deferred{Deferred::kDisconnect, socket, s.core->gen, 0});
      return NX_SUCCESS;
    }
    // This also ends the wait when unaccept closed the socket meanwhile, or when the attached
    // connection has gone.
    if (state != NX_TCP_LISTEN_STATE) return NX_NOT_LISTEN_STATE;
    WaitResult r = WaitOn(t->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_NOT_CONNECTED);
  }
}

// Takes the socket off its port whether it is still listening or already connected. The listen
// entry itself stays, so connections can go on queueing until relisten attaches a socket or
// unlisten removes the port.
UINT nx_tcp_server_socket_unaccept(NX_TCP_SOCKET* socket) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  if (!s.t->listen && socket->nx_tcp_socket_state != NX_TCP_LISTEN_STATE && !s.t->conn) return NX_NOT_LISTEN_STATE;
  EndConn(s.core, s.t);
  Detach(s.t);
  s.t->waiters.WakeAll();
  s.core->net->TcpRoomChanged();
  return NX_SUCCESS;
}

UINT nx_tcp_server_socket_relisten(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket) {
  Sock s(socket);
  IpImpl* ipi = s.core ? s.core->Ip(ip) : nullptr;
  if (!ipi || !s.t) return NX_PTR_ERROR;
  if (!ipi->tcp) return NX_NOT_ENABLED;
  auto it = ipi->listens.find(port);
  if (it == ipi->listens.end()) return NX_ENTRY_NOT_FOUND;
  ListenEntry* l = it->second.get();
  // A socket still tied to this entry must go through unaccept first, even if it is already
  // disconnected, because disconnect leaves the tie in place.
  if (l->socket == s.t) return NX_INVALID_RELISTEN;
  if (l->socket) return NX_ALREADY_BOUND;
  if (socket->nx_tcp_socket_state != NX_TCP_CLOSED || s.t->listen || s.t->clientBound) return NX_NOT_CLOSED;
  l->socket = s.t;
  s.t->listen = l;
  socket->nx_tcp_socket_state = NX_TCP_LISTEN_STATE;
  const bool pending = TakeQueued(l);
  s.core->net->TcpRoomChanged();
  // NX_CONNECTION_PENDING is a success here: the socket is attached, and a connection that was
  // waiting in the queue has been taken for it.
  return pending ? NX_CONNECTION_PENDING : NX_SUCCESS;
}

UINT nx_tcp_server_socket_unlisten(NX_IP* ip, UINT port) {
  CNetCore* core = Enter();
  IpImpl* ipi = core ? core->Ip(ip) : nullptr;
  if (!ipi) return NX_PTR_ERROR;
  if (!ipi->tcp) return NX_NOT_ENABLED;
  auto it = ipi->listens.find(port);
  if (it == ipi->listens.end()) return NX_ENTRY_NOT_FOUND;
  ListenEntry* l = it->second.get();
  if (TcpImpl* t = l->socket) {
    if (t->cb->nx_tcp_socket_state == NX_TCP_LISTEN_STATE) {
      // Detach clears the pointer from the socket to the entry, which must happen before the erase
      // below destroys the entry.
      Detach(t);
      t->waiters.WakeAll();
    } else {
      t->listen = nullptr;  // the connection it serves goes on
    }
  }
  // Queued connections have no socket that could accept them once the port is gone, so they are
  // dropped before the entry that lists them.
  for (TcpConn* c : l->queue) core->DropConn(c);
  l->queue.clear();
  core->net->TcpUnlisten(port);
  ipi->listens.erase(it);
  core->net->TcpRoomChanged();
  return NX_SUCCESS;
}

// Port 0 picks a free port and never waits, failing with NX_NO_FREE_PORTS if the search finds
// none. A given port that is taken is waited for, and nx_tcp_client_socket_unbind wakes these
// waiters so that they test the port again.
UINT nx_tcp_client_socket_bind(NX_TCP_SOCKET* socket, UINT port, ULONG wait_option) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  if (port > 0xFFFF) return NX_INVALID_PORT;
  if (s.t->clientBound || s.t->listen) return NX_ALREADY_BOUND;
  Deadline d(wait_option);
  for (;;) {
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_PTR_ERROR;
    IpImpl* ipi = t->ip;
    const uint64_t seen = ipi->portWaiters.gen;
    UINT p = port ? port : FreePort(ipi, false);
    if (p == 0) return NX_NO_FREE_PORTS;
    if (!PortInUse(ipi, p)) {
      UINT st = s.core->net->TcpBind(p);
      if (st != NX_SUCCESS) return st;
      // Recorded only after the network side agreed, so a failed bind leaves no trace in the port
      // table.
      ipi->tcpPorts[p] = t;
      t->clientBound = true;
      socket->nx_tcp_socket_port = p;
      socket->nx_tcp_socket_bound_next = socket;
      return NX_SUCCESS;
    }
    WaitResult r = WaitOn(ipi->portWaiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_PORT_UNAVAILABLE);
  }
}

UINT nx_tcp_client_socket_unbind(NX_TCP_SOCKET* socket) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  if (!s.t->clientBound) return NX_NOT_BOUND;
  if (socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
  EndConn(s.core, s.t);
  // Kept in a local because the table and the network side both need it, and the socket's own
  // field is cleared below. The waiters are woken last, when the port is free in both places.
  UINT port = socket->nx_tcp_socket_port;
  s.t->ip->tcpPorts.erase(port);
  s.core->net->TcpUnbind(port);
  s.t->clientBound = false;
  socket->nx_tcp_socket_port = 0;
  socket->nx_tcp_socket_bound_next = nullptr;
  s.t->ip->portWaiters.WakeAll();
  return NX_SUCCESS;
}

UINT nx_tcp_client_socket_connect(NX_TCP_SOCKET* socket, ULONG server_ip, UINT server_port, ULONG wait_option) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  if (server_ip == 0 || server_ip == 0xFFFFFFFFUL) return NX_IP_ADDRESS_ERROR;
  if (server_port == 0 || server_port > 0xFFFF) return NX_INVALID_PORT;
  if (!s.t->clientBound) return NX_NOT_BOUND;
  if (socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
  // A closed socket can still hold the remains of an earlier connection, which have to go before a
  // new one is attached.
  EndConn(s.core, s.t);
  TcpConn* c = s.core->NewConn(s.t->ip);
  c->peerAddress = server_ip;
  c->peerPort = server_port;
  c->localPort = socket->nx_tcp_socket_port;
  c->socket = s.t;
  s.t->conn = c;
  // The connection is linked and the state set before the network side starts, so an immediate
  // result finds both in place.
  socket->nx_tcp_socket_state = NX_TCP_SYN_SENT;
  socket->nx_tcp_socket_connect_ip = server_ip;
  socket->nx_tcp_socket_connect_port = server_port;
  socket->nx_tcp_socket_connect_mss = 0;
  s.core->net->TcpConnect(c);
  Deadline d(wait_option);
  for (;;) {
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_NOT_CONNECTED;
    const uint64_t seen = t->waiters.gen;
    if (socket->nx_tcp_socket_state == NX_TCP_ESTABLISHED || socket->nx_tcp_socket_state == NX_TCP_CLOSE_WAIT)
      return NX_SUCCESS;
    // Failure is seen in any of three ways: the connection was dropped, it is marked failed, or
    // another call changed the state. The state is reset only from SYN_SENT, so a change made
    // elsewhere is kept.
    if (!t->conn || t->conn->failed || socket->nx_tcp_socket_state != NX_TCP_SYN_SENT) {
      EndConn(s.core, t);
      if (socket->nx_tcp_socket_state == NX_TCP_SYN_SENT) socket->nx_tcp_socket_state = NX_TCP_CLOSED;
      return NX_NOT_CONNECTED;
    }
    // The attempt goes on in the background, and nx_tcp_socket_state_wait can follow it. A wait
    // that ends without a connection also leaves the attempt running; nx_tcp_socket_disconnect
    // returns the socket to closed.
    if (wait_option == NX_NO_WAIT) return NX_IN_PROGRESS;
    WaitResult r = WaitOn(t->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_NOT_CONNECTED);
  }
}

// Ends the connection but not the binding: a client socket keeps its port and can connect again,
// and a server socket stays tied to its listen entry until unaccept.
UINT nx_tcp_socket_disconnect(NX_TCP_SOCKET* socket, ULONG wait_option) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  UINT state = socket->nx_tcp_socket_state;
  if (state == NX_TCP_CLOSED || state == NX_TCP_LISTEN_STATE) return NX_NOT_CONNECTED;
  // What the peer has not taken yet goes first, within the wait; a peer that
  // does not take it in that time gets a reset.  Without a wait it follows
  // the close.
  Deadline d(wait_option);
  bool reset = false;
  for (;;) {
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_NOT_CONNECTED;
    const uint64_t seen = t->waiters.gen;
    if (!t->conn || t->conn->peerClosed || wait_option == NX_NO_WAIT || s.core->net->TcpUnsent(t->conn) == 0) break;
    WaitResult r = WaitOn(t->waiters, d, seen);
    // A timeout is not the only way here: an aborted wait or a caller that cannot wait also leads
    // to the reset. The call still closes the socket and returns NX_SUCCESS.
    if (r != kWoken) {
      reset = true;
      break;
    }
  }
  TcpImpl* t = s.core->Tcp(socket);
  if (!t) return NX_NOT_CONNECTED;
  EndConn(s.core, t, reset);
  socket->nx_tcp_socket_state = NX_TCP_CLOSED;
  t->waiters.WakeAll();
  return NX_SUCCESS;
}

UINT nx_tcp_socket_receive(NX_TCP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option) {
  Sock s(socket);
  if (!packet) return NX_PTR_ERROR;
  *packet = nullptr;
  if (!s.t) return NX_PTR_ERROR;
  Deadline d(wait_option);
  for (;;) {
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_NOT_CONNECTED;
    const uint64_t seen = t->waiters.gen;
    UINT state = socket->nx_tcp_socket_state;
    bool open = state == NX_TCP_ESTABLISHED || state == NX_TCP_CLOSE_WAIT;
    // Data is handed out before the state is judged, so what arrived ahead of the peer's close can
    // still be read in CLOSE_WAIT. NX_NOT_CONNECTED comes only after the last chunk.
    if (open && t->conn && !t->conn->chunks.empty()) {
      NX_PACKET_POOL* pool = t->ip->cb->nx_ip_default_packet_pool;
      NX_PACKET* p = AllocateNoWait(pool, NX_RECEIVE_PACKET);
      if (!p) {
        // Wait for a packet of the pool, then look again.
        UINT st = nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, d.Left());
        if (st != NX_SUCCESS) return st == NX_NO_PACKET ? NX_NO_PACKET : st;
        TcpImpl* again = s.core->Tcp(socket);
        // Another thread may have taken the data, or the connection may have ended, while this one
        // waited for the packet. It is given back and the loop starts over with the same deadline.
        if (!again || !again->conn || again->conn->chunks.empty()) {
          nx_packet_release(p);
          continue;
        }
        t = again;
      }
      std::vector<UCHAR>& chunk = t->conn->chunks.front();
      ULONG n = std::min<ULONG>(static_cast<ULONG>(chunk.size()),
                                static_cast<ULONG>(p->nx_packet_data_end - p->nx_packet_prepend_ptr));
      memcpy(p->nx_packet_prepend_ptr, chunk.data(), n);
      p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + n;
      p->nx_packet_length = n;
      // A chunk larger than the packet is delivered in pieces: 1500 bytes into a packet with 1000
      // free give 1000 now and 500 on the next call. Two chunks are never joined in one packet.
      if (n == chunk.size()) {
        t->conn->chunks.pop_front();
      } else {
        chunk.erase(chunk.begin(), chunk.begin() + n);
      }
      socket->nx_tcp_socket_receive_queue_count = static_cast<ULONG>(t->conn->chunks.size());
      *packet = p;
      return NX_SUCCESS;
    }
    if (state != NX_TCP_ESTABLISHED) return NX_NOT_CONNECTED;
    WaitResult r = WaitOn(t->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_NO_PACKET);
  }
}

UINT nx_tcp_socket_send(NX_TCP_SOCKET* socket, NX_PACKET* packet, ULONG wait_option) {
  Sock s(socket);
  if (!s.t || !packet) return NX_PTR_ERROR;
  Deadline d(wait_option);
  for (;;) {
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_NOT_CONNECTED;
    const uint64_t seen = t->waiters.gen;
    UINT state = socket->nx_tcp_socket_state;
    if ((state != NX_TCP_ESTABLISHED && state != NX_TCP_CLOSE_WAIT) || !t->conn) return NX_NOT_CONNECTED;
    // The same mark as kAllocated in nx_packet.cpp, so the two must change together. It is tested
    // on every pass because the packet could have been released during a wait.
    if (packet->nx_packet_state_private != 0xAAAAAAAAUL) return NX_INVALID_PACKET;
    // A peer that stopped reading holds the segment back once the socket's
    // transmit queue is full; on failure the packet stays the caller's.
    const ULONG unsent = s.core->net->TcpUnsent(t->conn);
    // With nothing unsent, a packet of any size goes, as one larger than SendRoom would otherwise
    // wait for ever. With room for 2000 and 1500 unsent, 400 bytes go out (1900) and 600 wait
    // (2100).
    if (unsent == 0 || unsent + packet->nx_packet_length <= SendRoom(t)) {
      std::vector<UCHAR> bytes(packet->nx_packet_length);
      ULONG n = CopyOut(packet, bytes.data(), static_cast<ULONG>(bytes.size()));
      if (n) s.core->net->TcpSend(t->conn, bytes.data(), n);
      // Success consumes the whole chain, and the caller must not release it again. The bytes were
      // copied out before, and an empty packet is released without anything being sent.
      ReleaseChain(packet);
      return NX_SUCCESS;
    }
    WaitResult r = WaitOn(t->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_WINDOW_OVERFLOW);
  }
}

UINT nx_tcp_socket_state_wait(NX_TCP_SOCKET* socket, UINT desired_state, ULONG wait_option) {
  Sock s(socket);
  if (!s.t) return NX_PTR_ERROR;
  Deadline d(wait_option);
  for (;;) {
    TcpImpl* t = s.core->Tcp(socket);
    if (!t) return NX_PTR_ERROR;
    const uint64_t seen = t->waiters.gen;
    // Compared only on entry and after a wake, so a state that the socket passes through quickly
    // can be missed.
    if (socket->nx_tcp_socket_state == desired_state) return NX_SUCCESS;
    WaitResult r = WaitOn(t->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_NOT_SUCCESSFUL);
  }
}

UINT nx_tcp_socket_mss_peer_get(NX_TCP_SOCKET* socket, ULONG* peer_mss) {
  Sock s(socket);
  if (!s.t || !peer_mss) return NX_PTR_ERROR;
  *peer_mss = 0;
  UINT state = socket->nx_tcp_socket_state;
  if (!s.t->conn || (state != NX_TCP_ESTABLISHED && state != NX_TCP_CLOSE_WAIT)) return NX_NOT_CONNECTED;
  // The connection is up but no segment size is known for it. The caller's value stays 0, as it
  // does when the socket is not connected.
  if (s.t->conn->mss == 0) return NX_NOT_SUCCESSFUL;
  *peer_mss = std::min<ULONG>(s.t->conn->mss, NX_TCP_MSS_MAX);
  return NX_SUCCESS;
}

UINT nx_tcp_socket_peer_info_get(NX_TCP_SOCKET* socket, ULONG* peer_ip, ULONG* peer_port) {
  Sock s(socket);
  if (!s.t || !peer_ip || !peer_port) return NX_PTR_ERROR;
  // Tests for a connection, not for a state, so the peer can already be read before accept or
  // while a connect is under way.
  if (!s.t->conn) return NX_NOT_CONNECTED;
  *peer_ip = s.t->conn->peerAddress;
  *peer_port = s.t->conn->peerPort;
  return NX_SUCCESS;
}

}  // extern "C"
