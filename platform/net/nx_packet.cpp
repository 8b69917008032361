// Packet pools in caller memory: allocate (with a wait), release, append,
// retrieve, copy.
#include "NetCore.h"

#include <algorithm>
#include <cstring>

using namespace nxk;

namespace {

constexpr ULONG kAllocated = 0xAAAAAAAAUL;
constexpr ULONG kFree = 0xFFFFFFFFUL;

// Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16, and 16 becomes 23 & ~7 = 16.
size_t Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Empties the packet and leaves room bytes free in front of the data, so that headers can later be
// put there without moving it. The owner, the payload bounds and the state are left alone.
void Reset(NX_PACKET* p, ULONG room) {
  p->nx_packet_queue_next = nullptr;
  p->nx_packet_next = nullptr;
  p->nx_packet_last = nullptr;
  p->nx_packet_prepend_ptr = p->nx_packet_data_start + room;
  p->nx_packet_append_ptr = p->nx_packet_prepend_ptr;
  p->nx_packet_length = 0;
  p->nx_packet_ip_header = nullptr;
  p->nx_packet_source_address_private = 0;
  p->nx_packet_source_port_private = 0;
}

// Gives one packet back to its pool.  false when it is not an allocated
// packet of a live pool.
bool GiveBack(NX_PACKET* p) {
  CNetCore* core = Core();
  NX_PACKET_POOL* pool = p->nx_packet_pool_owner;
  PoolImpl* impl = core ? core->Pool(pool) : nullptr;
  if (!impl) return false;
  // The state mark catches a second release. Without this test the packet would enter the free
  // list twice and could be handed to two callers.
  if (p->nx_packet_state_private != kAllocated) {
    ++impl->invalidReleases;
    return false;
  }
  p->nx_packet_state_private = kFree;
  // Pushed at the head, so the packet released last is the next one handed out. While a packet is
  // free, nx_packet_queue_next is the link of this list.
  p->nx_packet_queue_next = pool->nx_packet_pool_available_list;
  pool->nx_packet_pool_available_list = p;
  ++pool->nx_packet_pool_available;
  // Every waiter is woken for one packet. Those that come too late find the list empty in
  // nx_packet_allocate and wait again.
  impl->waiters.WakeAll();
  return true;
}

}  // namespace

namespace nxk {

// The caller must have checked that the pool is live and that room does not exceed its payload
// size; neither is tested here. It does not touch the statistics either, which nx_packet_allocate
// keeps itself.
NX_PACKET* AllocateNoWait(NX_PACKET_POOL* pool, ULONG room) {
  NX_PACKET* p = pool->nx_packet_pool_available_list;
  if (!p) return nullptr;
  pool->nx_packet_pool_available_list = p->nx_packet_queue_next;
  --pool->nx_packet_pool_available;
  p->nx_packet_state_private = kAllocated;
  Reset(p, room);
  return p;
}

void ReleaseChain(NX_PACKET* p) {
  while (p) {
    // The link is read before the packet is given back, because from then on another caller may
    // allocate it and Reset clears the field.
    NX_PACKET* next = p->nx_packet_next;
    GiveBack(p);
    p = next;
  }
}

// Walks the chain by the data pointers of each packet and stops at max. Packets of 100 and 50
// bytes with a max of 120 give 100, then min(50, 20) = 20 bytes. The return value is the number
// really copied.
ULONG CopyOut(NX_PACKET* p, UCHAR* out, ULONG max) {
  ULONG n = 0;
  for (; p && n < max; p = p->nx_packet_next) {
    ULONG len = static_cast<ULONG>(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
    len = std::min(len, max - n);
    if (len) memcpy(out + n, p->nx_packet_prepend_ptr, len);
    n += len;
  }
  return n;
}

}  // namespace nxk

extern "C" {

UINT nx_packet_pool_create(NX_PACKET_POOL* pool, const CHAR* name, ULONG payload_size, VOID* memory,
                           ULONG memory_size) {
  CNetCore* core = Enter();
  if (!core) return NX_NOT_ENABLED;
  if (!pool || !memory || core->Pool(pool)) return NX_PTR_ERROR;
  if (!tx_host_in_thread() && !tx_host_in_init()) return NX_CALLER_ERROR;
  // The start is rounded up while the end stays where the caller's memory ends, so the bytes
  // skipped for alignment are taken off the usable size.
  uintptr_t start = Align8(reinterpret_cast<uintptr_t>(memory));
  uintptr_t end = reinterpret_cast<uintptr_t>(memory) + memory_size;
  // If the aligned header took 80 bytes, a payload of 100 would give 80 + 104 = 184 per packet,
  // and 1000 aligned bytes would hold 5 packets with 80 bytes left over.
  size_t each = Align8(sizeof(NX_PACKET)) + Align8(payload_size);
  if (payload_size == 0 || end <= start || (end - start) < each) return NX_SIZE_ERROR;
  ULONG count = static_cast<ULONG>((end - start) / each);
  auto impl = std::make_unique<PoolImpl>();
  impl->cb = pool;
  pool->nx_packet_pool_id_private = kPoolId;
  pool->nx_packet_pool_gen_private = core->gen;
  pool->nx_packet_pool_name = const_cast<CHAR*>(name);
  pool->nx_packet_pool_payload_size = payload_size;
  pool->nx_packet_pool_total = count;
  pool->nx_packet_pool_available = count;
  pool->nx_packet_pool_start = memory;
  pool->nx_packet_pool_size = memory_size;
  pool->nx_packet_pool_available_list = nullptr;
  // Packets in address order, the first one handed out first.
  for (ULONG i = count; i-- > 0;) {
    auto* p = reinterpret_cast<NX_PACKET*>(start + i * each);
    memset(p, 0, sizeof *p);
    p->nx_packet_pool_owner = pool;
    p->nx_packet_data_start = reinterpret_cast<UCHAR*>(p) + Align8(sizeof(NX_PACKET));
    // The end follows the requested size, not the rounded one, so the alignment padding is never
    // counted as payload.
    p->nx_packet_data_end = p->nx_packet_data_start + payload_size;
    p->nx_packet_state_private = kFree;
    p->nx_packet_queue_next = pool->nx_packet_pool_available_list;
    pool->nx_packet_pool_available_list = p;
  }
  pool->nx_packet_pool_impl = impl.get();
  core->pools.push_back(std::move(impl));
  return NX_SUCCESS;
}

// Packets still held by callers are not waited for. The id and the impl pointer are cleared before
// the wake, and a woken nx_packet_allocate looks the pool up again and returns NX_POOL_DELETED
// when it is gone.
UINT nx_packet_pool_delete(NX_PACKET_POOL* pool) {
  CNetCore* core = Enter();
  PoolImpl* impl = core ? core->Pool(pool) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  pool->nx_packet_pool_id_private = 0;
  pool->nx_packet_pool_impl = nullptr;
  impl->waiters.WakeAll();
  Forget(core->pools, impl);
  return NX_SUCCESS;
}

UINT nx_packet_pool_info_get(NX_PACKET_POOL* pool, ULONG* total, ULONG* free_packets, ULONG* empty_requests,
                             ULONG* empty_suspensions, ULONG* invalid_releases) {
  CNetCore* core = Enter();
  PoolImpl* impl = core ? core->Pool(pool) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  if (total) *total = pool->nx_packet_pool_total;
  if (free_packets) *free_packets = pool->nx_packet_pool_available;
  if (empty_requests) *empty_requests = impl->emptyRequests;
  if (empty_suspensions) *empty_suspensions = impl->suspensions;
  if (invalid_releases) *invalid_releases = impl->invalidReleases;
  return NX_SUCCESS;
}

// packet_type is the number of bytes to keep free ahead of the data. A value equal to the payload
// size is accepted and leaves no room for data.
UINT nx_packet_allocate(NX_PACKET_POOL* pool, NX_PACKET** packet, ULONG packet_type, ULONG wait_option) {
  CNetCore* core = Enter();
  if (!packet) return NX_PTR_ERROR;
  *packet = nullptr;
  if (!core || !core->Pool(pool)) return NX_PTR_ERROR;
  if (packet_type > pool->nx_packet_pool_payload_size) return NX_OPTION_ERROR;
  Deadline d(wait_option);
  // Keeps a request that is woken several times without getting a packet from being counted more
  // than once.
  bool counted = false;
  for (;;) {
    PoolImpl* impl = core->Pool(pool);
    if (!impl) return NX_POOL_DELETED;
    // Noted before the free list is looked at and handed to WaitOn, so that a release falling
    // between the two can be noticed.
    const uint64_t seen = impl->waiters.gen;
    if (NX_PACKET* p = AllocateNoWait(pool, packet_type)) {
      *packet = p;
      return NX_SUCCESS;
    }
    if (!counted) {
      ++impl->emptyRequests;
      if (wait_option) ++impl->suspensions;
      counted = true;
    }
    WaitResult r = WaitOn(impl->waiters, d, seen);
    if (r != kWoken) return WaitStatus(r, NX_NO_PACKET);
  }
}

UINT nx_packet_release(NX_PACKET* packet) {
  Enter();
  if (!packet) return NX_PTR_ERROR;
  // The first packet alone decides the result. A later one in the chain that is already free is
  // counted by GiveBack, but the call still returns NX_SUCCESS.
  if (packet->nx_packet_state_private != kAllocated) {
    CNetCore* core = Core();
    if (PoolImpl* impl = core ? core->Pool(packet->nx_packet_pool_owner) : nullptr) ++impl->invalidReleases;
    return NX_ALREADY_RELEASED;
  }
  ReleaseChain(packet);
  return NX_SUCCESS;
}

UINT nx_packet_transmit_release(NX_PACKET* packet) { return nx_packet_release(packet); }

// Fills the free end of the last packet, then chains further ones. With 100 bytes free, 250 to add
// and 200 per new packet, left is 150, one packet is taken, and the copies are 100 and 150 bytes.
// wait_option applies to each allocation separately.
UINT nx_packet_data_append(NX_PACKET* packet, VOID* data, ULONG size, NX_PACKET_POOL* pool, ULONG wait_option) {
  CNetCore* core = Enter();
  if (!packet || (!data && size) || !core || !core->Pool(pool)) return NX_PTR_ERROR;
  NX_PACKET* last = packet->nx_packet_last ? packet->nx_packet_last : packet;
  ULONG room = static_cast<ULONG>(last->nx_packet_data_end - last->nx_packet_append_ptr);
  // Take every further packet first, so that a failure changes nothing.
  std::vector<NX_PACKET*> more;
  ULONG left = size > room ? size - room : 0;
  while (left > 0) {
    NX_PACKET* p = nullptr;
    UINT st = nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, wait_option);
    if (st != NX_SUCCESS) {
      for (NX_PACKET* q : more) ReleaseChain(q);
      return st;
    }
    more.push_back(p);
    ULONG cap = static_cast<ULONG>(p->nx_packet_data_end - p->nx_packet_prepend_ptr);
    left -= std::min(left, cap);
  }
  const UCHAR* src = static_cast<const UCHAR*>(data);
  ULONG n = std::min(room, size);
  if (n) memcpy(last->nx_packet_append_ptr, src, n);
  last->nx_packet_append_ptr += n;
  ULONG done = n;
  for (NX_PACKET* p : more) {
    ULONG cap = static_cast<ULONG>(p->nx_packet_data_end - p->nx_packet_prepend_ptr);
    ULONG m = std::min(cap, size - done);
    memcpy(p->nx_packet_prepend_ptr, src + done, m);
    p->nx_packet_append_ptr += m;
    done += m;
    last->nx_packet_next = p;
    last = p;
  }
  // The length and the last pointer are kept on the head packet only. The packets added here keep
  // a length of 0, so their size must be taken from their data pointers.
  if (!more.empty()) packet->nx_packet_last = last;
  packet->nx_packet_length += size;
  return NX_SUCCESS;
}

// The buffer must have room for nx_packet_length bytes, since no size is passed in.
// nx_packet_length_get tells the caller how much that is.
UINT nx_packet_data_retrieve(NX_PACKET* packet, VOID* buffer, ULONG* bytes_copied) {
  Enter();
  if (!packet || !buffer || !bytes_copied) return NX_PTR_ERROR;
  *bytes_copied = CopyOut(packet, static_cast<UCHAR*>(buffer), packet->nx_packet_length);
  return NX_SUCCESS;
}

UINT nx_packet_length_get(NX_PACKET* packet, ULONG* length) {
  Enter();
  if (!packet || !length) return NX_PTR_ERROR;
  *length = packet->nx_packet_length;
  return NX_SUCCESS;
}

// The data goes through a flat buffer, so the copy may be split over packets differently from the
// source, for instance when the pools have different payload sizes. The source address and port
// are not carried over and read as 0 in the copy.
UINT nx_packet_copy(NX_PACKET* packet, NX_PACKET** new_packet, NX_PACKET_POOL* pool, ULONG wait_option) {
  Enter();
  if (!packet || !new_packet) return NX_PTR_ERROR;
  *new_packet = nullptr;
  NX_PACKET* p = nullptr;
  UINT st = nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, wait_option);
  if (st != NX_SUCCESS) return st;
  std::vector<UCHAR> bytes(packet->nx_packet_length);
  ULONG n = CopyOut(packet, bytes.data(), static_cast<ULONG>(bytes.size()));
  st = nx_packet_data_append(p, bytes.data(), n, pool, wait_option);
  // A failed append leaves p as it was, so releasing it is all the cleanup needed, and the
  // caller's pointer is still null.
  if (st != NX_SUCCESS) {
    ReleaseChain(p);
    return st;
  }
  *new_packet = p;
  return NX_SUCCESS;
}

}  // extern "C"
