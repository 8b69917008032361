// The link-local address add-on: probes, announcements and defence over ARP
// through the driver, run by the instance's own thread.
#include "nx_auto_ip.h"

#include "NetCore.h"

#include <cstring>

using namespace nxk;

namespace {

// RFC 3927 timing, in ticks of 10 ms.
const ULONG kProbeWait = 100;
const ULONG kProbeMin = 100;
const ULONG kProbeMax = 200;
const UINT kProbes = 3;
const ULONG kAnnounceWait = 200;
const ULONG kAnnounceInterval = 200;
const UINT kMaxConflicts = 10;
const ULONG kRateLimit = 6000;
const ULONG kDefendInterval = 1000;
const ULONG kFirst = 0xA9FE0100UL;  // 169.254.1.0
const ULONG kCount = 0xFE00UL;      // up to 169.254.254.255

// kStopped has to stay 0: nx_auto_ip_create clears the instance with memset and sets no state, so
// its thread begins in this one.
enum : UINT { kStopped = 0, kProbing = 1, kHolding = 2 };

bool Valid(NX_AUTO_IP* a) { return a && a->nx_auto_ip_id == NX_AUTO_IP_ID && a->nx_auto_ip_ip_ptr; }

bool LinkLocal(ULONG address) { return address >= kFirst && address < kFirst + kCount; }

// One step of a linear congruential generator. The lowest bits of such a sequence repeat after
// short cycles, so the low 8 are dropped and the next 24 returned; the seed left behind is the
// state for the next call.
ULONG Next(NX_AUTO_IP* a) {
  a->nx_auto_ip_seed_private = a->nx_auto_ip_seed_private * 1103515245UL + 12345UL;
  return (a->nx_auto_ip_seed_private >> 8) & 0xFFFFFFUL;
}

// Both ends can come out: for 100 and 200 the remainder runs from 0 to 100. high must not be below
// low.
ULONG Between(NX_AUTO_IP* a, ULONG low, ULONG high) { return low + Next(a) % (high - low + 1); }

ULONG Be32(const UCHAR* p) { return (ULONG(p[0]) << 24) | (ULONG(p[1]) << 16) | (ULONG(p[2]) << 8) | p[3]; }

// In the IP thread: an ARP message that names the candidate or the address
// held, from a hardware address other than the interface's.
VOID Watch(VOID* arg, const UCHAR* m) {
  NX_AUTO_IP* a = static_cast<NX_AUTO_IP*>(arg);
  if (!Valid(a)) return;
  NX_IP* ip = a->nx_auto_ip_ip_ptr;
  // m starts at the ARP header: operation at 6, sender hardware address at 8, sender IP at 14,
  // target IP at 24, all in network byte order.
  const ULONG senderMsw = (ULONG(m[8]) << 8) | m[9];
  const ULONG senderLsw = Be32(m + 10);
  // The interface's own probes and announcements would otherwise count as conflicts if they came
  // back to it.
  if (senderMsw == ip->nx_ip_arp_physical_address_msw && senderLsw == ip->nx_ip_arp_physical_address_lsw) return;
  const ULONG op = (ULONG(m[6]) << 8) | m[7];
  const ULONG sender = Be32(m + 14);
  const ULONG target = Be32(m + 24);
  const ULONG candidate = a->nx_auto_ip_candidate_private;
  bool conflict = false;
  // While probing, another host's probe (a request with sender 0) for the candidate counts too,
  // since both would end up claiming it. Once the address is held, only a sender that uses it is a
  // conflict.
  if (a->nx_auto_ip_state_private == kProbing)
    conflict = sender == candidate || (op == 1 && sender == 0 && target == candidate);
  else if (a->nx_auto_ip_state_private == kHolding)
    conflict = sender == candidate;
  if (!conflict) return;
  // The flag goes up before the wake, so the thread finds it set when the semaphore lets it go.
  a->nx_auto_ip_conflict_private = 1;
  tx_semaphore_put(&a->nx_auto_ip_wake_private);
}

// Waits `ticks`; false when a command or a conflict ended the wait early.
bool Wait(NX_AUTO_IP* a, ULONG gen, ULONG ticks) {
  // The semaphore counts, so a put left from earlier can end a get too soon; the loop then sleeps
  // only for the rest. The unsigned difference stays right when the tick counter wraps.
  const ULONG start = tx_time_get();
  for (;;) {
    if (a->nx_auto_ip_command_private != gen || a->nx_auto_ip_conflict_private) return false;
    const ULONG passed = tx_time_get() - start;
    if (passed >= ticks) return true;
    tx_semaphore_get(&a->nx_auto_ip_wake_private, ticks - passed);
  }
}

void Probe(NX_AUTO_IP* a, ULONG candidate) { SendArp(a->nx_auto_ip_ip_ptr, 1, 0, 0, 0, candidate); }
void Announce(NX_AUTO_IP* a, ULONG address) { SendArp(a->nx_auto_ip_ip_ptr, 1, address, 0, 0, address); }

// A conflict for the candidate: the next one, probed afresh.
void Conflict(NX_AUTO_IP* a) {
  a->nx_auto_ip_conflict_private = 0;
  // Claim slows down once this count reaches kMaxConflicts. nx_auto_ip_start sets it back to 0; a
  // successful claim does not.
  ++a->nx_auto_ip_conflict_count;
  a->nx_auto_ip_candidate_private = kFirst + Next(a) % kCount;
}

// Probes and announces the candidate; true when it may be claimed.
bool Claim(NX_AUTO_IP* a, ULONG gen) {
  if (a->nx_auto_ip_conflict_count >= kMaxConflicts && !Wait(a, gen, kRateLimit)) return false;
  const ULONG candidate = a->nx_auto_ip_candidate_private;
  if (!Wait(a, gen, Between(a, 0, kProbeWait))) return false;
  for (UINT i = 0; i < kProbes; ++i) {
    Probe(a, candidate);
    // The first two probes are followed by 100 to 200 ticks, the last one by 200, so that a late
    // objection still stops the claim.
    if (!Wait(a, gen, i + 1 < kProbes ? Between(a, kProbeMin, kProbeMax) : kAnnounceWait)) return false;
  }
  Announce(a, candidate);
  if (!Wait(a, gen, kAnnounceInterval)) return false;
  Announce(a, candidate);
  return true;
}

void Run(ULONG_PTR arg) {
  NX_AUTO_IP* a = reinterpret_cast<NX_AUTO_IP*>(arg);
  for (;;) {
    // Read before the state, because Command writes the state first and this count second: a
    // command that slips in between leaves gen stale, and the waits in Claim return at once.
    const ULONG gen = a->nx_auto_ip_command_private;
    switch (a->nx_auto_ip_state_private) {
      case kProbing:
        if (Claim(a, gen)) {
          a->nx_auto_ip_state_private = kHolding;
          a->nx_auto_ip_defended_private = 0;
          a->nx_auto_ip_current_local_address = a->nx_auto_ip_candidate_private;
          // The announcements went out: no further gratuitous ARP.
          SetAddress(a->nx_auto_ip_ip_ptr, a->nx_auto_ip_candidate_private, NX_AUTO_IP_MASK, false);
        } else if (a->nx_auto_ip_command_private == gen && a->nx_auto_ip_conflict_private) {
          // Only a conflict under the same command replaces the candidate; after a new command it
          // may be the one nx_auto_ip_start has just chosen.
          Conflict(a);
        }
        break;
      case kHolding:
        // A conflict that arrives after this test has also put the semaphore, so the get returns
        // at once and the next pass sees the flag.
        if (!a->nx_auto_ip_conflict_private) {
          tx_semaphore_get(&a->nx_auto_ip_wake_private, TX_WAIT_FOREVER);
          break;
        }
        a->nx_auto_ip_conflict_private = 0;
        // With a defence at tick 5000, a conflict at 5400 gives the address up, while one at 6000
        // is answered with a new announcement. The separate flag marks the first defence, when the
        // stored tick means nothing yet.
        if (!a->nx_auto_ip_defended_private || tx_time_get() - a->nx_auto_ip_defend_tick_private >= kDefendInterval) {
          a->nx_auto_ip_defended_private = 1;
          a->nx_auto_ip_defend_tick_private = tx_time_get();
          Announce(a, a->nx_auto_ip_candidate_private);
        } else {
          // Given up to the other host.
          a->nx_auto_ip_state_private = kProbing;
          Conflict(a);
          NX_IP* ip = a->nx_auto_ip_ip_ptr;
          if (ip->nx_ip_address != 0) SetAddress(ip, 0, ip->nx_ip_network_mask, false);
        }
        break;
      default:
        tx_semaphore_get(&a->nx_auto_ip_wake_private, TX_WAIT_FOREVER);
        break;
    }
  }
}

// A new command: the thread leaves what it waits for and looks again.
void Command(NX_AUTO_IP* a, UINT state) {
  a->nx_auto_ip_state_private = state;
  // A conflict seen under the previous command says nothing about the new candidate.
  a->nx_auto_ip_conflict_private = 0;
  ++a->nx_auto_ip_command_private;
  tx_semaphore_put(&a->nx_auto_ip_wake_private);
}

}  // namespace

extern "C" {

UINT nx_auto_ip_create(NX_AUTO_IP* a, const CHAR* name, NX_IP* ip, VOID* stack, ULONG stackSize, UINT priority) {
  CNetCore* core = Enter();
  if (!a || !ip || !stack) return NX_PTR_ERROR;
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  // The interface has one watch slot, so a second instance on it is refused.
  if (impl->arpWatch) return NX_ALREADY_ENABLED;
  memset(a, 0, sizeof *a);
  // Only the pointer is kept, so the name must live as long as the instance.
  a->nx_auto_ip_name = const_cast<CHAR*>(name);
  a->nx_auto_ip_ip_ptr = ip;
  if (tx_semaphore_create(&a->nx_auto_ip_wake_private, const_cast<CHAR*>("AutoIP wake"), 0) != TX_SUCCESS)
    return NX_NOT_SUCCESSFUL;
  // The thread starts at once and, with the state still 0, waits on the semaphore, which therefore
  // has to exist first.
  if (tx_thread_create(&a->nx_auto_ip_thread_private, const_cast<CHAR*>(name ? name : "AutoIP"), Run,
                       reinterpret_cast<ULONG_PTR>(a), stack, stackSize, priority, priority, TX_NO_TIME_SLICE,
                       TX_AUTO_START) != TX_SUCCESS) {
    tx_semaphore_delete(&a->nx_auto_ip_wake_private);
    return NX_NOT_SUCCESSFUL;
  }
  // Set last: until then Valid refuses the instance.
  a->nx_auto_ip_id = NX_AUTO_IP_ID;
  impl->arpWatch = Watch;
  impl->arpWatchArg = a;
  return NX_SUCCESS;
}

UINT nx_auto_ip_delete(NX_AUTO_IP* a) {
  CNetCore* core = Enter();
  if (!Valid(a)) return NX_PTR_ERROR;
  if (IpImpl* impl = core ? core->Ip(a->nx_auto_ip_ip_ptr) : nullptr) {
    // The watch goes first, since Watch puts the semaphore deleted below, and the thread goes
    // before the semaphore it waits on.
    impl->arpWatch = nullptr;
    impl->arpWatchArg = nullptr;
  }
  tx_thread_terminate(&a->nx_auto_ip_thread_private);
  tx_thread_delete(&a->nx_auto_ip_thread_private);
  tx_semaphore_delete(&a->nx_auto_ip_wake_private);
  a->nx_auto_ip_id = 0;
  return NX_SUCCESS;
}

UINT nx_auto_ip_start(NX_AUTO_IP* a, ULONG preferred) {
  Enter();
  if (!Valid(a)) return NX_PTR_ERROR;
  if (a->nx_auto_ip_state_private != kStopped) return NX_AUTO_IP_ALREADY_STARTED;
  if (preferred != 0 && !LinkLocal(preferred)) return NX_AUTO_IP_BAD_ADDRESS;
  if (a->nx_auto_ip_seed_private == 0) {
    // Drawn from the hardware address (the driver has given it by now): the
    // same first candidate at every start of the board.
    NX_IP* ip = a->nx_auto_ip_ip_ptr;
    // The | 1 keeps the seed from being 0, which marks an instance not yet seeded.
    a->nx_auto_ip_seed_private =
        (ip->nx_ip_arp_physical_address_lsw ^ (ip->nx_ip_arp_physical_address_msw << 16) ^ 0x2545F491UL) | 1;
  }
  // The candidate has to be in place before Command wakes the thread. Without a preferred address,
  // a later start goes on in the sequence instead of beginning it again.
  a->nx_auto_ip_candidate_private = preferred != 0 ? preferred : kFirst + Next(a) % kCount;
  a->nx_auto_ip_conflict_count = 0;
  Command(a, kProbing);
  return NX_SUCCESS;
}

UINT nx_auto_ip_stop(NX_AUTO_IP* a) {
  Enter();
  if (!Valid(a)) return NX_PTR_ERROR;
  if (a->nx_auto_ip_state_private == kStopped) return NX_AUTO_IP_NOT_STARTED;
  Command(a, kStopped);
  return NX_SUCCESS;
}

UINT nx_auto_ip_get_address(NX_AUTO_IP* a, ULONG* address) {
  Enter();
  if (!Valid(a) || !address) return NX_PTR_ERROR;
  *address = a->nx_auto_ip_current_local_address;
  return *address != 0 ? NX_SUCCESS : NX_AUTO_IP_NO_LOCAL;
}

}  // extern "C"
