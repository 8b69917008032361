// UDP sockets and ICMP echo.
#include "NetCore.h"

#include <algorithm>
#include <cstring>

using namespace nxk;

namespace {

// Looks up the socket on entry to a call. The declaration order matters here: core must be set
// before u, whose lookup uses it. A null u means the control block is not a live socket, which
// callers report before using it.
struct Sock {
  CNetCore* core;
  UdpImpl* u;
  explicit Sock(NX_UDP_SOCKET* cb) : core(Enter()), u(core ? core->Udp(cb) : nullptr) {}
};

// The queue owns its packets, so they go back to their pools here. The count in the control block
// mirrors the queue size and has to be reset with it.
void DropQueue(UdpImpl* u) {
  for (NX_PACKET* p : u->queue) ReleaseChain(p);
  u->queue.clear();
  u->cb->nx_udp_socket_receive_count = 0;
}

}  // namespace

extern "C" {

UINT nx_udp_socket_create(NX_IP* ip, NX_UDP_SOCKET* socket, const CHAR* name, ULONG type_of_service, ULONG fragment,
                          UINT time_to_live, ULONG queue_maximum) {
  CNetCore* core = Enter();
  IpImpl* ipi = core ? core->Ip(ip) : nullptr;
  // A live socket is refused here, because the memset below would clear its port and its link to
  // the queue.
  if (!ipi || !socket || core->Udp(socket)) return NX_PTR_ERROR;
  if (!ipi->udp) return NX_NOT_ENABLED;
  if (!tx_host_in_thread() && !tx_host_in_init()) return NX_CALLER_ERROR;
  memset(socket, 0, sizeof *socket);
  auto u = std::make_unique<UdpImpl>();
  u->cb = socket;
  u->ip = ipi;
  u->ttl = time_to_live;
  socket->nx_udp_socket_id = kUdpId;
  socket->nx_udp_socket_gen_private = core->gen;
  socket->nx_udp_socket_name = const_cast<CHAR*>(name);
  socket->nx_udp_socket_ip_ptr = ip;
  socket->nx_udp_socket_queue_maximum = queue_maximum;
  socket->nx_udp_socket_impl = u.get();
  core->udps.push_back(std::move(u));
  return NX_SUCCESS;
}

UINT nx_udp_socket_delete(NX_UDP_SOCKET* socket) {
  Sock s(socket);
  if (!s.u) return NX_PTR_ERROR;
  // The port table holds a plain pointer to this object, so the port must be given up before the
  // object is removed.
  if (socket->nx_udp_socket_port) return NX_STILL_BOUND;
  DropQueue(s.u);
  socket->nx_udp_socket_id = 0;
  socket->nx_udp_socket_impl = nullptr;
  // The id and the impl pointer are already cleared at this point, so a woken receiver looks the
  // socket up again instead of going on with the old object.
  s.u->waiters.WakeAll();
  Forget(s.core->udps, s.u);
  return NX_SUCCESS;
}

// Port 0 takes the next free one from FreePort. A given port that is taken is waited for until
// unbind wakes the waiters or the time runs out. UDP ports have their own table, so the same
// number can be in use for TCP.
UINT nx_udp_socket_bind(NX_UDP_SOCKET* socket, UINT port, ULONG wait_option) {
  Sock s(socket);
  if (!s.u) return NX_PTR_ERROR;
  if (port > 0xFFFF) return NX_INVALID_PORT;
  if (socket->nx_udp_socket_port) return NX_ALREADY_BOUND;
  Deadline d(wait_option);
  for (;;) {
    UdpImpl* u = s.core->Udp(socket);
    if (!u) return NX_PTR_ERROR;
    IpImpl* ipi = u->ip;
    const uint64_t seen = ipi->portWaiters.gen;
    UINT p = port ? port : FreePort(ipi, true);
    if (p == 0) return NX_NO_FREE_PORTS;
    if (!ipi->udpPorts.count(p)) {
      // The table and the control block are filled only after the network side agreed, so a
      // failure leaves the socket unbound.
      UINT st = s.core->net->UdpBind(p);
      if (st != NX_SUCCESS) return st;
      ipi->udpPorts[p] = u;
      socket->nx_udp_socket_port = p;
      return NX_SUCCESS;
    }
    WaitResult r = WaitOn(ipi->portWaiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_PORT_UNAVAILABLE);
  }
}

UINT nx_udp_socket_unbind(NX_UDP_SOCKET* socket) {
  Sock s(socket);
  if (!s.u) return NX_PTR_ERROR;
  UINT port = socket->nx_udp_socket_port;
  if (!port) return NX_NOT_BOUND;
  s.u->ip->udpPorts.erase(port);
  s.core->net->UdpUnbind(port);
  // Cleared before the wake, since a waiting receiver takes port 0 as the sign to return
  // NX_NOT_BOUND. Datagrams not yet read are lost with the binding.
  socket->nx_udp_socket_port = 0;
  DropQueue(s.u);
  s.u->waiters.WakeAll();
  // A different set of waiters from the line above: these belong to the IP instance and are binds
  // waiting for a port to come free.
  s.u->ip->portWaiters.WakeAll();
  return NX_SUCCESS;
}

UINT nx_udp_socket_port_get(NX_UDP_SOCKET* socket, UINT* port) {
  Sock s(socket);
  if (!s.u || !port) return NX_PTR_ERROR;
  if (!socket->nx_udp_socket_port) return NX_NOT_BOUND;
  *port = socket->nx_udp_socket_port;
  return NX_SUCCESS;
}

UINT nx_udp_socket_receive(NX_UDP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option) {
  Sock s(socket);
  if (!packet) return NX_PTR_ERROR;
  *packet = nullptr;
  if (!s.u) return NX_PTR_ERROR;
  Deadline d(wait_option);
  for (;;) {
    UdpImpl* u = s.core->Udp(socket);
    if (!u) return NX_NOT_BOUND;
    const uint64_t seen = u->waiters.gen;
    // The packet passes to the caller, who has to release it. The wake generation was noted before
    // this test, so that a datagram arriving between the test and the wait can be noticed.
    if (!u->queue.empty()) {
      *packet = u->queue.front();
      u->queue.pop_front();
      socket->nx_udp_socket_receive_count = static_cast<ULONG>(u->queue.size());
      return NX_SUCCESS;
    }
    if (!socket->nx_udp_socket_port) return NX_NOT_BOUND;
    WaitResult r = WaitOn(u->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_NO_PACKET);
  }
}

// The packet is consumed only on success; after any error it still belongs to the caller. Unlike
// the TCP connect, the broadcast address 0xFFFFFFFF is not refused here.
UINT nx_udp_socket_send(NX_UDP_SOCKET* socket, NX_PACKET* packet, ULONG ip_address, UINT port) {
  Sock s(socket);
  if (!s.u || !packet) return NX_PTR_ERROR;
  if (ip_address == 0) return NX_IP_ADDRESS_ERROR;
  if (port == 0 || port > 0xFFFF) return NX_INVALID_PORT;
  if (!socket->nx_udp_socket_port) return NX_NOT_BOUND;
  // Must match kAllocated in nx_packet.cpp. It stops a packet that was already released from being
  // sent and released again.
  if (packet->nx_packet_state_private != 0xAAAAAAAAUL) return NX_INVALID_PACKET;
  std::vector<UCHAR> bytes(packet->nx_packet_length);
  ULONG n = CopyOut(packet, bytes.data(), static_cast<ULONG>(bytes.size()));
  UINT st = s.core->net->UdpSend(socket->nx_udp_socket_port, ip_address, port, bytes.data(), n, s.u->ttl);
  if (st != NX_SUCCESS) return st;
  ReleaseChain(packet);
  return NX_SUCCESS;
}

// Meaningful for a packet as it was received: a newly allocated packet and one made by
// nx_packet_copy both read as 0.
UINT nx_udp_source_extract(NX_PACKET* packet, ULONG* ip_address, UINT* port) {
  Enter();
  if (!packet || !ip_address || !port) return NX_PTR_ERROR;
  *ip_address = packet->nx_packet_source_address_private;
  *port = packet->nx_packet_source_port_private;
  return NX_SUCCESS;
}

// ---- ICMP -------------------------------------------------------------------------------

UINT nx_icmp_ping_ttl(NX_IP* ip, ULONG ip_address, CHAR* data, ULONG data_size, NX_PACKET** response,
                      ULONG wait_option, UINT time_to_live) {
  CNetCore* core = Enter();
  if (!response) return NX_PTR_ERROR;
  *response = nullptr;
  IpImpl* ipi = core ? core->Ip(ip) : nullptr;
  if (!ipi || (!data && data_size)) return NX_PTR_ERROR;
  if (!ipi->icmp) return NX_NOT_ENABLED;
  if (ip_address == 0 || ip_address == 0xFFFFFFFFUL) return NX_IP_ADDRESS_ERROR;
  NX_PACKET_POOL* pool = ip->nx_ip_default_packet_pool;
  // Data that would not fit into a single packet of the default pool is refused before anything is
  // sent.
  if (pool && data_size > pool->nx_packet_pool_payload_size - NX_ICMP_PACKET - 8) return NX_OVERFLOW;
  if (wait_option != NX_NO_WAIT && !tx_host_in_thread()) return NX_CALLER_ERROR;
  PingWait w;
  w.id = 0x5237;  // one identifier for the controller's requests
  w.seq = ++ipi->pingSeq;
  // The list holds a pointer to this stack object. It is added before the request goes out, so an
  // answer that comes at once finds its waiter.
  ipi->pings.push_back(&w);
  struct Leave {
    CNetCore* core;
    NX_IP* ip;
    PingWait* w;
    // Takes the entry off the list on every way out, before w itself is destroyed, since leave is
    // declared after it. The IP instance is looked up again because it may have been deleted
    // during the wait.
    ~Leave() {
      if (IpImpl* i = core->Ip(ip)) i->pings.erase(std::remove(i->pings.begin(), i->pings.end(), w), i->pings.end());
    }
  } leave{core, ip, &w};
  // Held within 1 to 255: 0 becomes 1, 64 stays 64 and 300 becomes 255.
  UINT ttl = time_to_live == 0 ? 1 : std::min<UINT>(time_to_live, 255);
  core->net->IcmpEcho(ip->nx_ip_address, ip_address, w.id, w.seq, ttl, reinterpret_cast<const UCHAR*>(data),
                      data_size);
  Deadline d(wait_option);
  for (;;) {
    const uint64_t seen = w.waiters.gen;
    if (w.answered) break;
    WaitResult r = WaitOn(w.waiters, d, seen);
    // Leaves the loop instead of returning, so that an answer which came in just as the time ran
    // out is still taken by the test below.
    if (r == kTimedOut || r == kNotThread) break;
    if (r == kAborted) return NX_WAIT_ABORTED;
  }
  if (!w.answered) return NX_NO_RESPONSE;
  *response = w.response;
  // The status is the one recorded with the answer, so being answered does not by itself mean
  // NX_SUCCESS. The response packet now belongs to the caller.
  return w.status;
}

UINT nx_icmp_ping(NX_IP* ip, ULONG ip_address, CHAR* data, ULONG data_size, NX_PACKET** response,
                  ULONG wait_option) {
  return nx_icmp_ping_ttl(ip, ip_address, data, data_size, response, wait_option, NX_IP_TIME_TO_LIVE);
}

}  // extern "C"
