// Internals of the TCP/IP stack stand-in, shared by its service files and its
// two networks.  Not for the firmware.
//
// Everything here is touched in kernel context only (kernel threads,
// interrupt handlers, the driver between runs), one at a time; the networks
// bring outside news in through interrupts.
#ifndef PLATFORM_NET_NETCORE_H
#define PLATFORM_NET_NETCORE_H

#include "nx_api.h"
#include "nx_host.h"
#include "tx_host.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nxk {

constexpr ULONG kPoolId = 0x504B5450UL;
constexpr ULONG kTcpId = 0x54435020UL;
constexpr ULONG kUdpId = 0x55445020UL;

// ---- waits -------------------------------------------------------------------
// A kernel thread waiting for a change of some object: it sleeps, and the
// change wakes it by aborting the sleep with `done` set.  An abort without
// `done` came from tx_thread_wait_abort.
struct Waiter {
  TX_THREAD* thread = nullptr;
  bool done = false;
};

struct WaitList {
  std::vector<Waiter*> waiters;
  uint64_t gen = 0;  // counts the wakes: a waiter that saw gen before its
                     // check does not sleep when it moved since
  void WakeAll();
  void Remove(Waiter* w);
};

enum WaitResult { kWoken, kTimedOut, kAborted, kNotThread };

// Deadline bookkeeping of one call's wait option.
struct Deadline {
  ULONG wait;
  ULONG start;
  explicit Deadline(ULONG waitOption);
  ULONG Left() const;  // ticks left (TX_WAIT_FOREVER stays so)
};

// Sleeps until woken through list, the deadline or an abort.  `seen` is
// list.gen as read before the caller looked at its condition: when a wake
// came since, it returns kWoken at once (no wake is lost to an interrupt
// between the look and the sleep).  kNotThread when the caller may not wait
// (not a kernel thread) and the wait is not zero.
WaitResult WaitOn(WaitList& list, const Deadline& d, uint64_t seen);

// Status of a wait that ended without the condition.
inline UINT WaitStatus(WaitResult r, UINT timeout) {
  if (r == kAborted) return NX_WAIT_ABORTED;
  if (r == kNotThread) return NX_CALLER_ERROR;
  return timeout;
}

// ---- objects -------------------------------------------------------------------
struct PoolImpl {
  NX_PACKET_POOL* cb = nullptr;
  WaitList waiters;
  ULONG emptyRequests = 0, suspensions = 0, invalidReleases = 0;
};

struct IpImpl;
struct TcpImpl;

// One TCP connection as the network sees it (a host socket or a sim peer).
struct TcpConn {
  uint64_t id = 0;
  IpImpl* ip = nullptr;
  ULONG peerAddress = 0;
  UINT peerPort = 0;
  UINT localPort = 0;
  ULONG mss = 0;                          // 0: unknown
  std::deque<std::vector<UCHAR>> chunks;  // received, each <= one payload
  bool peerClosed = false;
  bool established = false;
  bool failed = false;                    // connect refused / reset
  TcpImpl* socket = nullptr;
};

struct ListenEntry {
  UINT port = 0;
  TcpImpl* socket = nullptr;            // null after unaccept
  UINT queueMax = 0;
  std::deque<TcpConn*> queue;           // requests waiting for the socket
  NX_TCP_LISTEN_CALLBACK callback = nullptr;
};

// Requests the port can take now: one for its socket when that listens with
// nothing bound to it, and the free places of its queue.
ULONG ListenRoom(const ListenEntry* l);

struct TcpImpl {
  NX_TCP_SOCKET* cb = nullptr;
  IpImpl* ip = nullptr;
  NX_TCP_DISCONNECT_CALLBACK onDisconnect = nullptr;
  NX_TCP_URGENT_CALLBACK onUrgent = nullptr;
  ULONG window = 0;
  UINT ttl = 128;
  bool clientBound = false;
  ULONG txQueueDepth = 20;              // full segments the peer may leave untaken
  ListenEntry* listen = nullptr;        // the port it listens on (server)
  TcpConn* conn = nullptr;
  WaitList waiters;                     // receive, accept, connect, state waits
};

struct UdpImpl {
  NX_UDP_SOCKET* cb = nullptr;
  IpImpl* ip = nullptr;
  UINT ttl = 128;
  std::deque<NX_PACKET*> queue;
  WaitList waiters;
};

// A pending callback for the IP thread.
struct Deferred {
  enum Kind { kListen, kDisconnect } kind;
  NX_TCP_SOCKET* socket;
  ULONG gen;
  UINT port;
};

struct PingWait {
  uint16_t id = 0;
  uint16_t seq = 0;
  bool answered = false;
  NX_PACKET* response = nullptr;
  UINT status = NX_NO_RESPONSE;
  WaitList waiters;
};

struct IpImpl {
  NX_IP* cb = nullptr;
  bool arp = false, tcp = false, udp = false, icmp = false, igmp = false;
  bool initDone = false;
  NX_IP_ADDRESS_CHANGE_NOTIFY changeNotify = nullptr;
  VOID* changeInfo = nullptr;
  std::map<UINT, std::unique_ptr<ListenEntry>> listens;
  std::map<UINT, TcpImpl*> tcpPorts;    // client-bound ports
  std::map<UINT, UdpImpl*> udpPorts;
  std::vector<ULONG> groups;            // multicast groups joined
  std::deque<Deferred> deferred;
  std::vector<PingWait*> pings;
  uint16_t pingSeq = 0;
  UINT nextAnyPort = NX_SEARCH_PORT_START;
  WaitList portWaiters;                 // binds waiting for a port to be free
  // Sees every ARP message the IP thread takes (the link-local add-on).
  void (*arpWatch)(VOID* arg, const UCHAR* message) = nullptr;
  VOID* arpWatchArg = nullptr;
};

// ---- networks -------------------------------------------------------------------
class CNetwork {
 public:
  virtual ~CNetwork() {}
  // Opens the network side of a listening TCP port.
  virtual UINT TcpListen(UINT port) = 0;
  virtual void TcpUnlisten(UINT port) = 0;
  // A client socket takes a local port (the network side may refuse it).
  virtual UINT TcpBind(UINT port) = 0;
  virtual void TcpUnbind(UINT port) = 0;
  // Starts a connection from conn->localPort; the answer comes back through
  // CNetCore::TcpConnected.
  virtual void TcpConnect(TcpConn* conn) = 0;
  // A listening socket accepted the request (the peer's connect completes).
  virtual void TcpAccept(TcpConn* conn) {}
  // The places a listening port offers to new requests (ListenRoom) may have
  // changed: a socket listens again, leaves its port, or took a request.  A
  // network that can hold a request back (the host's own backlog) hands
  // over no more than there are places, so that none is refused for a full
  // queue.
  virtual void TcpRoomChanged() {}
  virtual void TcpSend(TcpConn* conn, const UCHAR* data, ULONG length) = 0;
  // Bytes sent on the connection that the peer has not taken yet (it stopped
  // reading: its window is closed).  When they fall to 0 the network says so
  // through CNetCore::TcpWritable.
  virtual ULONG TcpUnsent(TcpConn* conn) { return 0; }
  // The controller is done with the connection (closes or refuses it); the
  // network forgets conn->id.  What the peer has not taken still goes to it.
  virtual void TcpClose(TcpConn* conn) = 0;
  // The same, abortively: what the peer has not taken is dropped and the
  // peer sees the connection reset.
  virtual void TcpReset(TcpConn* conn) { TcpClose(conn); }
  virtual UINT UdpBind(UINT port) = 0;
  virtual void UdpUnbind(UINT port) = 0;
  virtual UINT UdpSend(UINT fromPort, ULONG address, UINT port, const UCHAR* data, ULONG length, UINT ttl) = 0;
  virtual void IcmpEcho(ULONG from, ULONG address, uint16_t id, uint16_t seq, UINT ttl, const UCHAR* data,
                        ULONG length) = 0;
  virtual void Multicast(ULONG group, bool join) = 0;
  // Host sockets only: the host port of a local port.
  virtual UINT HostPort(UINT port, bool udp) { return 0; }
  // Host sockets: names beyond the hosts table go to the host's resolver.
  virtual bool HostSockets() const { return false; }
};

// The stack: its objects, its network, and the news from the network.
class CNetCore {
 public:
  ULONG gen = 0;
  std::unique_ptr<CNetwork> net;
  std::vector<std::unique_ptr<PoolImpl>> pools;
  std::vector<std::unique_ptr<IpImpl>> ips;
  std::vector<std::unique_ptr<TcpImpl>> tcps;
  std::vector<std::unique_ptr<UdpImpl>> udps;
  std::map<uint64_t, std::unique_ptr<TcpConn>> conns;
  uint64_t nextConnId = 1;

  IpImpl* Ip(NX_IP* cb);
  PoolImpl* Pool(NX_PACKET_POOL* cb);
  TcpImpl* Tcp(NX_TCP_SOCKET* cb);
  UdpImpl* Udp(NX_UDP_SOCKET* cb);
  IpImpl* FirstIp() { return ips.empty() ? nullptr : ips.front().get(); }

  TcpConn* NewConn(IpImpl* ip);
  // Tells the network (reset: abortively) and forgets it.
  void DropConn(TcpConn* c, bool reset = false);

  // ---- news from the network (kernel context) ----
  // A connection request on a listening port; conn made with NewConn.
  void TcpRequest(TcpConn* conn);
  void TcpConnected(uint64_t id, bool ok, ULONG mss);
  void TcpData(uint64_t id, const UCHAR* data, ULONG length);
  void TcpPeerClosed(uint64_t id);
  // The peer took everything sent on the connection.
  void TcpWritable(uint64_t id);
  void UdpDatagram(UINT port, ULONG to, ULONG from, UINT fromPort, const UCHAR* data, ULONG length);
  void IcmpAnswer(uint16_t id, uint16_t seq, ULONG from, bool timeExceeded, const UCHAR* message, ULONG length);

  // Queues a callback for the IP thread.
  void Defer(IpImpl* ip, const Deferred& d);
  // Says text once (per key) through the note handler.
  void NoteOnce(const std::string& key, const std::string& text);
  // A port the controller binds by number cannot be had at its host port:
  // whether it takes one of the host's choice, and whether that is said
  // (NX_HOST_PORT_..., nx_host_set_port_taken_handler).
  int PortTaken(UINT port, bool udp, UINT hostPort, int error);
  std::vector<std::string> said;
};

// Forgets the object that `impl` points to.
template <class T>
void Forget(std::vector<std::unique_ptr<T>>& v, T* impl) {
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->get() == impl) {
      v.erase(it);
      return;
    }
  }
}

// The stack of the running program; null before nx_host_use_*.
CNetCore* Core();
// Entry of every service: a preemption point; the core, or null.
CNetCore* Enter();
// The IP thread takes the frames its driver handed in (nx_link.cpp).
void RunLinkReceive(NX_IP* ip);
// Sends an ARP message through the driver: op 1 request (broadcast), 2 reply
// (to targetMsw/targetLsw); sender the interface's hardware address.
void SendArp(NX_IP* ip, UINT op, ULONG senderIp, ULONG targetMsw, ULONG targetLsw, ULONG targetIp);
// Sets the interface address and runs the change callback; announce: a
// gratuitous ARP for a new address other than 0 (nx_ip.cpp).
UINT SetAddress(NX_IP* ip, ULONG address, ULONG mask, bool announce);


// Packets (nx_packet.cpp).
NX_PACKET* AllocateNoWait(NX_PACKET_POOL* pool, ULONG room);
void ReleaseChain(NX_PACKET* p);
ULONG CopyOut(NX_PACKET* p, UCHAR* out, ULONG max);

// Waking a socket's waiters, for the service files.
void WakeTcp(TcpImpl* t);
// A listening socket takes the first waiting request of its port; true when
// it took one.
bool TakeQueued(ListenEntry* l);
// Frees a local port number from 1024 up that nothing uses (0 when none).
UINT FreePort(IpImpl* ip, bool udp);

std::unique_ptr<CNetwork> MakeSimNetwork(CNetCore* core);
std::unique_ptr<CNetwork> MakeHostNetwork(CNetCore* core, uint32_t hostAddress, int offset);

}  // namespace nxk

#endif
