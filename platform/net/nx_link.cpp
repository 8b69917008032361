// Link-layer frames from the network driver: queued in interrupt context,
// taken by the IP thread.  ARP messages feed the cache and requests for the
// interface's own address are answered through the driver.
#include "NetCore.h"

#include <cstring>
#include <deque>
#include <map>
#include <vector>

using namespace nxk;

namespace {

const ULONG kLinkEvent = 0x80000000UL;
const size_t kArpEntries = 64;

// The values index Link::counts, so they must stay 0 to 2 in step with its size.
enum Kind { kIp, kArp, kRarp };

// A hardware address is kept in two parts: msw holds its first two bytes and lsw the other four,
// so 02:11:22:33:44:55 becomes 0x0211 and 0x22334455.
struct ArpEntry {
  ULONG ip;
  ULONG msw, lsw;
};

struct Link {
  ULONG gen = 0;
  std::deque<std::pair<Kind, NX_PACKET*>> queue;
  std::vector<ArpEntry> cache;  // oldest first
  ULONG counts[3] = {0, 0, 0};
  ULONG lastIpLength = 0;
};

// A std::map leaves its elements in place when others are added, so a Link pointer stays good
// while records for further interfaces are created.
std::map<NX_IP*, Link> g_links;

// The record of a live IP instance (a stale one, from before the layer was
// shut down, is started afresh).
Link* LinkOf(NX_IP* ip) {
  CNetCore* core = Core();
  if (!core || !core->Ip(ip)) return nullptr;
  Link& l = g_links[ip];
  if (l.gen != core->gen) {
    l = Link();
    l.gen = core->gen;
  }
  return &l;
}

// Takes over the packet: without a live record it is released at once, otherwise RunLinkReceive
// releases it after handling. The event flag is raised only once the packet is in the queue, so
// that the thread it wakes finds it there.
void Queue(NX_IP* ip, NX_PACKET* packet, Kind kind) {
  if (!packet) return;
  Link* l = LinkOf(ip);
  if (!l) {
    nx_packet_release(packet);
    return;
  }
  l->queue.emplace_back(kind, packet);
  tx_event_flags_set(&ip->nx_ip_events, kLinkEvent, TX_OR);
}

ULONG Be32(const UCHAR* p) { return ((ULONG)p[0] << 24) | ((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | p[3]; }
void PutBe16(UCHAR* p, ULONG v) {
  p[0] = (UCHAR)(v >> 8);
  p[1] = (UCHAR)v;
}
void PutBe32(UCHAR* p, ULONG v) {
  p[0] = (UCHAR)(v >> 24);
  p[1] = (UCHAR)(v >> 16);
  p[2] = (UCHAR)(v >> 8);
  p[3] = (UCHAR)v;
}

// Removing the old entry first keeps each address unique and moves a refreshed one to the back.
// With 64 entries held, a new address pushes out the front one, while a refresh goes down to 63
// and back to 64 with no other loss.
void Learn(Link& l, ULONG address, ULONG msw, ULONG lsw) {
  for (auto it = l.cache.begin(); it != l.cache.end(); ++it) {
    if (it->ip == address) {
      l.cache.erase(it);
      break;
    }
  }
  if (l.cache.size() >= kArpEntries) l.cache.erase(l.cache.begin());
  l.cache.push_back(ArpEntry{address, msw, lsw});
}

void TakeArp(NX_IP* ip, Link& l, NX_PACKET* p) {
  UCHAR a[28];
  // All 28 bytes must lie in the first packet, because the copy below does not follow a chain.
  if (p->nx_packet_length < 28 || p->nx_packet_append_ptr - p->nx_packet_prepend_ptr < 28) return;
  memcpy(a, p->nx_packet_prepend_ptr, 28);
  // Ethernet (1), IPv4 (0x0800) and address lengths 6 and 4 are required, since the fixed offsets
  // below fit that layout alone.
  if (a[0] != 0 || a[1] != 1 || a[2] != 0x08 || a[3] != 0x00 || a[4] != 6 || a[5] != 4) return;
  ULONG op = ((ULONG)a[6] << 8) | a[7];
  ULONG sender = Be32(a + 14);
  ULONG target = Be32(a + 24);
  CNetCore* core = Core();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl || !impl->arp) return;
  if (impl->arpWatch) impl->arpWatch(impl->arpWatchArg, a);
  // An ARP probe carries sender address 0. It is not learned, but a request for the interface's
  // address is still answered below.
  if (sender != 0) Learn(l, sender, ((ULONG)a[8] << 8) | a[9], Be32(a + 10));
  if (op == 1 && ip->nx_ip_address != 0 && target == ip->nx_ip_address && sender != ip->nx_ip_address)
    SendArp(ip, 2, ip->nx_ip_address, ((ULONG)a[8] << 8) | a[9], Be32(a + 10), sender);
}

}  // namespace

namespace nxk {

// Best effort without waiting: with no pool or no free packet the message is dropped and the
// caller is not told. Once the request is handed to the driver entry, the packet is no longer
// touched or released here.
void SendArp(NX_IP* ip, UINT op, ULONG senderIp, ULONG targetMsw, ULONG targetLsw, ULONG targetIp) {
  NX_PACKET* p = nullptr;
  if (!ip->nx_ip_default_packet_pool ||
      nx_packet_allocate(ip->nx_ip_default_packet_pool, &p, NX_PHYSICAL_HEADER, NX_NO_WAIT) != NX_SUCCESS)
    return;
  UCHAR* a = p->nx_packet_prepend_ptr;
  PutBe16(a, 1);
  PutBe16(a + 2, 0x0800);
  a[4] = 6;
  a[5] = 4;
  PutBe16(a + 6, op);
  PutBe16(a + 8, ip->nx_ip_arp_physical_address_msw);
  PutBe32(a + 10, ip->nx_ip_arp_physical_address_lsw);
  PutBe32(a + 14, senderIp);
  PutBe16(a + 18, targetMsw);
  PutBe32(a + 20, targetLsw);
  PutBe32(a + 24, targetIp);
  p->nx_packet_append_ptr = a + 28;
  p->nx_packet_length = 28;
  NX_IP_DRIVER req;
  memset(&req, 0, sizeof req);
  req.nx_ip_driver_command = op == 1 ? NX_LINK_ARP_SEND : NX_LINK_ARP_RESPONSE_SEND;
  req.nx_ip_driver_ptr = ip;
  req.nx_ip_driver_packet = p;
  req.nx_ip_driver_physical_address_msw = targetMsw;
  req.nx_ip_driver_physical_address_lsw = targetLsw;
  ip->nx_ip_driver_entry(&req);
}

void RunLinkReceive(NX_IP* ip) {
  for (;;) {
    Link* l = LinkOf(ip);
    if (!l || l->queue.empty()) return;
    // The item leaves the queue before it is handled, so a packet queued by a driver call made
    // from TakeArp simply joins the end and is taken by a later round of this loop.
    auto item = l->queue.front();
    l->queue.pop_front();
    ++l->counts[item.first];
    if (item.first == kIp) l->lastIpLength = item.second->nx_packet_length;
    if (item.first == kArp) TakeArp(ip, *l, item.second);
    nx_packet_release(item.second);
  }
}

}  // namespace nxk

extern "C" {

VOID nx_ip_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet) { Queue(ip, packet, kIp); }
VOID nx_arp_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet) { Queue(ip, packet, kArp); }
VOID nx_rarp_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet) { Queue(ip, packet, kRarp); }

UINT nx_arp_dynamic_entry_get(NX_IP* ip, UINT index, ULONG* address, ULONG* msw, ULONG* lsw) {
  Enter();
  Link* l = LinkOf(ip);
  if (!l || !address || !msw || !lsw) return NX_PTR_ERROR;
  if (index >= l->cache.size()) return NX_NO_MORE_ENTRIES;
  // Learn appends at the back, so with three entries index 0 reads cache[2] and index 2 reads
  // cache[0]. An entry learned between two calls shifts the indexes.
  const ArpEntry& e = l->cache[l->cache.size() - 1 - index];  // newest first
  *address = e.ip;
  *msw = e.msw;
  *lsw = e.lsw;
  return NX_SUCCESS;
}

// The counts move when RunLinkReceive takes a packet, not when the driver queues it. Each output
// pointer may be null.
UINT nx_link_received_counts(NX_IP* ip, ULONG* ipCount, ULONG* arpCount, ULONG* rarpCount, ULONG* lastIpLength) {
  Enter();
  Link* l = LinkOf(ip);
  if (!l) return NX_PTR_ERROR;
  if (ipCount) *ipCount = l->counts[kIp];
  if (arpCount) *arpCount = l->counts[kArp];
  if (rarpCount) *rarpCount = l->counts[kRarp];
  if (lastIpLength) *lastIpLength = l->lastIpLength;
  return NX_SUCCESS;
}

}  // extern "C"
