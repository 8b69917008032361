// The DHCP client add-on: RFC 2131 messages over the stack's UDP, run by
// the client's own thread.
#include "nx_dhcp.h"

#include "DhcpMessage.h"
#include "NetCore.h"

#include <cstring>

using namespace nxk;

namespace {

const UINT kClientPort = 68;
// With no answer at all, one exchange sends three times and ends after 2800 ticks.
const ULONG kRetransmit[] = {400, 800, 1600};  // ticks between sends of one message
const ULONG kRenewRetry = 6000;                // ticks between renewals that got no answer
const UINT kPriority = 3;
const ULONG kMagic = 0x63825363UL;
const ULONG kMinMessage = 300;
enum : UCHAR { kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6 };

// Set for the whole program, not per client. While it is 0, Send transmits nothing and the
// exchanges simply run out of time.
ULONG g_server = 0;
UINT g_serverPort = 67;
UCHAR g_ownArea[NX_DHCP_POOL_AREA_SIZE];
// Send builds in this area and Receive reads into it, so a reply overwrites the message sent, and
// the options of a reply have to be copied out before the next Send.
UCHAR* g_area = g_ownArea;

bool Valid(NX_DHCP* d) { return d && d->nx_dhcp_id == NX_DHCP_ID && d->nx_dhcp_ip_ptr; }

ULONG Be32(const UCHAR* p) { return (ULONG(p[0]) << 24) | (ULONG(p[1]) << 16) | (ULONG(p[2]) << 8) | p[3]; }
void Put32(UCHAR* p, ULONG v) {
  p[0] = UCHAR(v >> 24);
  p[1] = UCHAR(v >> 16);
  p[2] = UCHAR(v >> 8);
  p[3] = UCHAR(v);
}

// The callback runs in the thread that changes the state: the client's own, or that of a caller of
// nx_dhcp_stop or nx_dhcp_force_renew. The new state is stored before the call, and setting the
// same state again calls nothing.
void SetState(NX_DHCP* d, UINT state) {
  if (d->nx_dhcp_state == state) return;
  d->nx_dhcp_state = state;
  if (d->nx_dhcp_state_change_callback) d->nx_dhcp_state_change_callback(d, UCHAR(state));
}

// The interface's hardware address, 6 bytes.
void OwnMac(NX_IP* ip, UCHAR* mac) {
  // The upper word holds the first two bytes, the lower word the other four: 0x0011 and 0x22334455
  // give 00 11 22 33 44 55.
  mac[0] = UCHAR(ip->nx_ip_arp_physical_address_msw >> 8);
  mac[1] = UCHAR(ip->nx_ip_arp_physical_address_msw);
  for (int i = 0; i < 4; ++i) mac[2 + i] = UCHAR(ip->nx_ip_arp_physical_address_lsw >> (24 - 8 * i));
}

// Builds and sends one message of the given type from the work area.
void Send(NX_DHCP* d, UCHAR type, ULONG requested, ULONG serverId, ULONG ciaddr) {
  NX_IP* ip = d->nx_dhcp_ip_ptr;
  UCHAR* m = g_area;
  // Clearing the whole area matters twice: header fields not set below must be 0, and the padding
  // up to kMinMessage must not carry bytes of an earlier message.
  memset(m, 0, NX_DHCP_POOL_AREA_SIZE);
  m[0] = 1;  // request
  m[1] = 1;  // Ethernet
  m[2] = 6;
  // Fixed BOOTP offsets: transaction id at 4, flags at 10, ciaddr at 12, client hardware address
  // at 28, the magic cookie at 236 and the options from 240.
  Put32(m + 4, d->nx_dhcp_xid_private);
  if (ciaddr == 0) m[10] = 0x80;  // answer by broadcast: no address yet
  Put32(m + 12, ciaddr);
  UCHAR mac[6];
  OwnMac(ip, mac);
  memcpy(m + 28, mac, 6);
  Put32(m + 236, kMagic);
  UCHAR* o = m + 240;
  *o++ = 53;
  *o++ = 1;
  *o++ = type;
  *o++ = 61;
  *o++ = 7;
  *o++ = 1;
  // The client identifier is 7 bytes long: the hardware type 1, then the MAC address.
  memcpy(o, mac, 6);
  o += 6;
  size_t nameLength = strnlen(d->nx_dhcp_host_name, sizeof d->nx_dhcp_host_name - 1);
  if (nameLength > 0) {
    *o++ = 12;
    *o++ = UCHAR(nameLength);
    memcpy(o, d->nx_dhcp_host_name, nameLength);
    o += nameLength;
  }
  // A zero argument leaves its option out. A renewal relies on this: it names its address in
  // ciaddr and carries neither option 50 nor 54.
  if (requested != 0) {
    *o++ = 50;
    *o++ = 4;
    Put32(o, requested);
    o += 4;
  }
  if (serverId != 0) {
    *o++ = 54;
    *o++ = 4;
    Put32(o, serverId);
    o += 4;
  }
  static const UCHAR kWanted[] = {1, 3, 6, 15, 51, 58, 59};
  *o++ = 55;
  *o++ = sizeof kWanted;
  // Asks for mask, router, DNS servers, domain name, lease time and the two renewal times. Bind
  // applies the mask, the first router and the lease time; the others can be read with
  // nx_dhcp_user_option_retrieve.
  memcpy(o, kWanted, sizeof kWanted);
  o += sizeof kWanted;
  *o++ = 255;
  ULONG length = ULONG(o - m);
  // A discover without a host name takes 240 + 22 = 262 bytes and goes out as 300, the tail being
  // zero pad options.
  if (length < kMinMessage) length = kMinMessage;
  if (g_server == 0) return;  // no server: nobody hears it
  NX_PACKET* p = nullptr;
  if (nx_packet_allocate(ip->nx_ip_default_packet_pool, &p, NX_UDP_PACKET, 100) != NX_SUCCESS) return;
  // A successful send hands the packet to the stack, so it is released here only when the append
  // or the send fails.
  if (nx_packet_data_append(p, m, length, ip->nx_ip_default_packet_pool, 100) != NX_SUCCESS ||
      nx_udp_socket_send(&d->nx_dhcp_socket_private, p, g_server, g_serverPort) != NX_SUCCESS)
    nx_packet_release(p);
}

// Waits up to `wait` ticks for an answer to the current exchange: its type
// (0 none) with yiaddr, the server identifier and the options copied to the
// work area after the message.
UCHAR Receive(NX_DHCP* d, ULONG wait, ULONG* yiaddr, ULONG* serverId, ULONG* optionsLength) {
  const ULONG start = tx_time_get();
  const ULONG gen = d->nx_dhcp_command_private;
  for (;;) {
    ULONG passed = tx_time_get() - start;
    if (passed >= wait || d->nx_dhcp_command_private != gen) return 0;
    NX_PACKET* p = nullptr;
    // A failed receive is not reported: the loop works out the remaining time again and ends
    // there, or at the generation test when a command aborted the wait.
    if (nx_udp_socket_receive(&d->nx_dhcp_socket_private, &p, wait - passed) != NX_SUCCESS) continue;
    UCHAR* m = g_area;
    ULONG length = 0;
    // Dropped before the copy, because nx_packet_data_retrieve copies the whole packet and would
    // run past the work area.
    if (p->nx_packet_length > NX_DHCP_POOL_AREA_SIZE) {
      nx_packet_release(p);
      continue;
    }
    nx_packet_data_retrieve(p, m, &length);
    nx_packet_release(p);
    NX_IP* ip = d->nx_dhcp_ip_ptr;
    UCHAR mac[6];
    OwnMac(ip, mac);
    const UCHAR type = DhcpReadReply(m, length, d->nx_dhcp_xid_private, mac, yiaddr, serverId, optionsLength);
    // Type 0 means a message that is no answer to this exchange; waiting goes on with the time
    // that is left.
    if (type != 0) return type;
  }
}

// Takes the lease of an ACK whose options lie in the work area.
void Bind(NX_DHCP* d, ULONG yiaddr, ULONG serverId, ULONG optionsLength) {
  NX_IP* ip = d->nx_dhcp_ip_ptr;
  const UCHAR* options = g_area + 240;
  // Both the copy and the lookups below see at most NX_DHCP_OPTIONS_MAX bytes. The copy is needed
  // because the next Send clears the work area.
  if (optionsLength > NX_DHCP_OPTIONS_MAX) optionsLength = NX_DHCP_OPTIONS_MAX;
  memcpy(d->nx_dhcp_options_private, options, optionsLength);
  d->nx_dhcp_options_length_private = UINT(optionsLength);
  UINT size = 0;
  const UCHAR* o = DhcpFindOption(options, optionsLength, 51, &size);
  // An ACK without a valid lease time counts as an unlimited lease, and one without a mask keeps
  // the interface's present mask.
  d->nx_dhcp_lease_time = o && size == 4 ? Be32(o) : 0xFFFFFFFFUL;
  o = DhcpFindOption(options, optionsLength, 1, &size);
  ULONG mask = o && size == 4 ? Be32(o) : ip->nx_ip_network_mask;
  d->nx_dhcp_ip_address = yiaddr;
  if (serverId != 0) d->nx_dhcp_server_ip = serverId;
  d->nx_dhcp_bound_tick_private = tx_time_get();
  // A renewal that brings the same address and mask leaves the interface untouched.
  if (ip->nx_ip_address != yiaddr || ip->nx_ip_network_mask != mask) nx_ip_address_set(ip, yiaddr, mask);
  o = DhcpFindOption(options, optionsLength, 3, &size);
  // The option may list several routers of 4 bytes each; the first one is used.
  if (o && size >= 4) nx_ip_gateway_address_set(ip, Be32(o));
  // Last, so that the state callback already finds the address, lease and options in place.
  SetState(d, NX_DHCP_STATE_BOUND);
}

// Caps the result at 0x7FFFFFFF so that the multiplication cannot overflow. At 100 ticks a second
// the cap applies from 21474836 seconds, about 248 days.
ULONG LeaseTicks(ULONG seconds) {
  return seconds >= 0x7FFFFFFFUL / TX_TIMER_TICKS_PER_SECOND ? 0x7FFFFFFFUL : seconds * TX_TIMER_TICKS_PER_SECOND;
}

// One exchange of a message until an answer of the wanted kinds (or none),
// given up after `limit` ticks.
UCHAR Exchange(NX_DHCP* d, UCHAR type, ULONG requested, ULONG serverId, ULONG ciaddr, ULONG* yiaddr,
               ULONG* server, ULONG* optionsLength, ULONG limit = TX_WAIT_FOREVER) {
  const ULONG gen = d->nx_dhcp_command_private;
  const ULONG start = tx_time_get();
  for (ULONG wait : kRetransmit) {
    if (d->nx_dhcp_command_private != gen) return 0;
    const ULONG passed = tx_time_get() - start;
    if (limit != TX_WAIT_FOREVER) {
      if (passed >= limit) return 0;
      // With a limit of 1000 and no answer, the first wait is 400, the second is cut from 800 to
      // 600, and the third pass returns without sending.
      if (wait > limit - passed) wait = limit - passed;
    }
    Send(d, type, requested, serverId, ciaddr);
    UCHAR answer = 0;
    while ((answer = Receive(d, wait, yiaddr, server, optionsLength)) != 0) {
      // Other answers are skipped, such as a second server's late offer while an ACK is awaited.
      if (type == kDiscover ? answer == kOffer : (answer == kAck || answer == kNak)) return answer;
    }
  }
  return 0;
}

// Used after a NAK and at the end of the lease: the interface goes to address 0 before the state
// callback hears of INIT, and the next pass of Run begins a new discovery.
void Lose(NX_DHCP* d) {
  d->nx_dhcp_ip_address = 0;
  d->nx_dhcp_options_length_private = 0;
  nx_ip_address_set(d->nx_dhcp_ip_ptr, 0, d->nx_dhcp_ip_ptr->nx_ip_network_mask);
  SetState(d, NX_DHCP_STATE_INIT);
}

void Run(ULONG_PTR arg) {
  NX_DHCP* d = reinterpret_cast<NX_DHCP*>(arg);
  for (;;) {
    // Taken anew on each pass. A difference later on means that a command came in during a wait
    // and has set the state itself, so the results of the old exchange are dropped.
    const ULONG gen = d->nx_dhcp_command_private;
    ULONG yiaddr = 0, server = 0, optionsLength = 0;
    switch (d->nx_dhcp_state) {
      case NX_DHCP_STATE_NOT_STARTED:
        tx_semaphore_get(&d->nx_dhcp_wake_private, TX_WAIT_FOREVER);
        break;
      case NX_DHCP_STATE_INIT:
      case NX_DHCP_STATE_SELECTING: {
        // Each discovery gets a new transaction id, with the tick count mixed in. The request that
        // follows an offer keeps it, and so do later renewals.
        d->nx_dhcp_xid_private = d->nx_dhcp_xid_private * 1103515245UL + 12345UL + tx_time_get();
        SetState(d, NX_DHCP_STATE_SELECTING);
        UCHAR answer = Exchange(d, kDiscover, 0, 0, 0, &yiaddr, &server, &optionsLength);
        if (d->nx_dhcp_command_private != gen) break;
        if (answer != kOffer) {
          tx_semaphore_get(&d->nx_dhcp_wake_private, kRetransmit[2]);  // then discover again
          break;
        }
        SetState(d, NX_DHCP_STATE_REQUESTING);
        // The offered address and server go in by value, so the repeats still carry them although
        // the same variables also take the answer.
        answer = Exchange(d, kRequest, yiaddr, server, 0, &yiaddr, &server, &optionsLength);
        if (d->nx_dhcp_command_private != gen) break;
        if (answer == kAck)
          Bind(d, yiaddr, server, optionsLength);
        else
          SetState(d, NX_DHCP_STATE_INIT);
        break;
      }
      case NX_DHCP_STATE_BOUND: {
        ULONG lease = LeaseTicks(d->nx_dhcp_lease_time);
        if (d->nx_dhcp_lease_time == 0xFFFFFFFFUL) {
          tx_semaphore_get(&d->nx_dhcp_wake_private, TX_WAIT_FOREVER);
          if (d->nx_dhcp_command_private != gen) break;
        } else {
          ULONG passed = tx_time_get() - d->nx_dhcp_bound_tick_private;
          // Renewal starts at half the lease: 3600 s at 100 ticks a second means 180000 ticks
          // after Bind. A get that times out falls through to RENEWING. A stray wake can be a put
          // left by a command that found the thread waiting on the socket instead.
          if (passed < lease / 2 &&
              tx_semaphore_get(&d->nx_dhcp_wake_private, lease / 2 - passed) == TX_SUCCESS &&
              d->nx_dhcp_command_private == gen)
            break;  // a stray wake
          // nx_dhcp_force_renew has already set RENEWING and goes on below; after any other
          // command the state belongs to that command.
          if (d->nx_dhcp_command_private != gen && d->nx_dhcp_state != NX_DHCP_STATE_RENEWING) break;
        }
        SetState(d, NX_DHCP_STATE_RENEWING);
        break;
      }
      case NX_DHCP_STATE_RENEWING: {
        // The renewal may not outlast the lease.
        ULONG limit = TX_WAIT_FOREVER;
        if (d->nx_dhcp_lease_time != 0xFFFFFFFFUL) {
          const ULONG lease = LeaseTicks(d->nx_dhcp_lease_time);
          const ULONG passed = tx_time_get() - d->nx_dhcp_bound_tick_private;
          limit = passed < lease ? lease - passed : 0;
        }
        UCHAR answer = limit == 0 ? 0
                                  : Exchange(d, kRequest, 0, 0, d->nx_dhcp_ip_address, &yiaddr, &server,
                                             &optionsLength, limit);
        // The state is tested here and not the generation, because nx_dhcp_force_renew changes the
        // generation but keeps RENEWING, and an answer already received is still good.
        if (d->nx_dhcp_state != NX_DHCP_STATE_RENEWING) break;  // stopped meanwhile
        if (answer == kAck) {
          Bind(d, yiaddr, server, optionsLength);
          break;
        }
        if (answer == kNak) {
          Lose(d);
          break;
        }
        ULONG lease = LeaseTicks(d->nx_dhcp_lease_time);
        ULONG passed = tx_time_get() - d->nx_dhcp_bound_tick_private;
        if (d->nx_dhcp_lease_time != 0xFFFFFFFFUL && passed >= lease) {
          Lose(d);
          break;
        }
        ULONG left = d->nx_dhcp_lease_time == 0xFFFFFFFFUL ? kRenewRetry : lease - passed;
        // Sleeps no longer than the lease lasts, so its end is noticed in time: with 2500 ticks
        // left the wait is 2500, not 6000.
        tx_semaphore_get(&d->nx_dhcp_wake_private, left < kRenewRetry ? left : kRenewRetry);
        break;
      }
      default:
        SetState(d, NX_DHCP_STATE_INIT);
        break;
    }
  }
}

// A new command: the thread leaves what it waits for and looks again.
void Command(NX_DHCP* d) {
  // Counted before the wakes, so the thread sees the change as soon as it runs. The semaphore ends
  // a wait on it, now or later; the abort ends a wait for a datagram or a packet, which the
  // semaphore cannot reach.
  ++d->nx_dhcp_command_private;
  tx_semaphore_put(&d->nx_dhcp_wake_private);
  tx_thread_wait_abort(&d->nx_dhcp_thread_private);
}

}  // namespace

extern "C" {

void nx_host_set_dhcp_server(ULONG address, UINT port) {
  g_server = address;
  g_serverPort = port ? port : 67;
}

// The area must hold NX_DHCP_POOL_AREA_SIZE bytes and stay valid while a client uses it. Null goes
// back to the built-in one.
VOID nx_dhcp_set_pool_area(VOID* area) { g_area = area ? static_cast<UCHAR*>(area) : g_ownArea; }

UINT nx_dhcp_create(NX_DHCP* d, NX_IP* ip, const CHAR* name) {
  CNetCore* core = Enter();
  if (!d || !ip || !name) return NX_PTR_ERROR;
  if (!core || !core->Ip(ip)) return NX_PTR_ERROR;
  memset(d, 0, sizeof *d);
  // The name is copied and sent as the host name option. A longer one is cut, and the memset above
  // supplies the terminator.
  strncpy(d->nx_dhcp_host_name, name, sizeof d->nx_dhcp_host_name - 1);
  d->nx_dhcp_ip_ptr = ip;
  d->nx_dhcp_state = NX_DHCP_STATE_NOT_STARTED;
  d->nx_dhcp_xid_private = (ip->nx_ip_arp_physical_address_lsw << 8) ^ 0x5A17C0DEUL;
  UINT status = nx_udp_socket_create(ip, &d->nx_dhcp_socket_private, "DHCP Client", NX_IP_NORMAL, NX_FRAGMENT_OKAY,
                                     NX_IP_TIME_TO_LIVE, 4);
  if (status != NX_SUCCESS) return status;
  tx_semaphore_create(&d->nx_dhcp_wake_private, const_cast<CHAR*>("DHCP wake"), 0);
  // The stack lies inside the NX_DHCP structure, so the structure must stay in place until
  // nx_dhcp_delete. The thread runs at once but sleeps in NOT_STARTED.
  status = tx_thread_create(&d->nx_dhcp_thread_private, const_cast<CHAR*>("DHCP Client"), Run,
                            reinterpret_cast<ULONG_PTR>(d), d->nx_dhcp_stack_private, sizeof d->nx_dhcp_stack_private,
                            kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
  if (status != TX_SUCCESS) {
    tx_semaphore_delete(&d->nx_dhcp_wake_private);
    nx_udp_socket_delete(&d->nx_dhcp_socket_private);
    return NX_NOT_SUCCESSFUL;
  }
  d->nx_dhcp_id = NX_DHCP_ID;
  return NX_SUCCESS;
}

UINT nx_dhcp_delete(NX_DHCP* d) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  // The thread goes first, since it may be waiting on the semaphore or the socket deleted next.
  // The interface keeps its address.
  tx_thread_terminate(&d->nx_dhcp_thread_private);
  tx_thread_delete(&d->nx_dhcp_thread_private);
  tx_semaphore_delete(&d->nx_dhcp_wake_private);
  nx_udp_socket_unbind(&d->nx_dhcp_socket_private);
  nx_udp_socket_delete(&d->nx_dhcp_socket_private);
  d->nx_dhcp_id = 0;
  return NX_SUCCESS;
}

UINT nx_dhcp_start(NX_DHCP* d) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  if (d->nx_dhcp_state != NX_DHCP_STATE_NOT_STARTED) return NX_DHCP_ALREADY_STARTED;
  UINT status = nx_udp_socket_bind(&d->nx_dhcp_socket_private, kClientPort, NX_NO_WAIT);
  if (status != NX_SUCCESS && status != NX_ALREADY_BOUND) return status;
  // Written directly and not through SetState, so the callback is not called for this change; the
  // first one it hears of is SELECTING.
  d->nx_dhcp_state = NX_DHCP_STATE_INIT;
  Command(d);
  return NX_SUCCESS;
}

UINT nx_dhcp_stop(NX_DHCP* d) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  if (d->nx_dhcp_state == NX_DHCP_STATE_NOT_STARTED) return NX_DHCP_NOT_STARTED;
  // No message goes to the server, and the interface keeps its address. The state changes before
  // Command, so the woken thread finds NOT_STARTED and sleeps.
  SetState(d, NX_DHCP_STATE_NOT_STARTED);
  nx_udp_socket_unbind(&d->nx_dhcp_socket_private);
  Command(d);
  return NX_SUCCESS;
}

UINT nx_dhcp_force_renew(NX_DHCP* d) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  if (d->nx_dhcp_state != NX_DHCP_STATE_BOUND && d->nx_dhcp_state != NX_DHCP_STATE_RENEWING)
    return NX_DHCP_NOT_BOUND;
  SetState(d, NX_DHCP_STATE_RENEWING);
  Command(d);
  return NX_SUCCESS;
}

UINT nx_dhcp_state_change_notify(NX_DHCP* d, NX_DHCP_STATE_CHANGE fn) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  // Null turns the notification off, as SetState tests for it.
  d->nx_dhcp_state_change_callback = fn;
  return NX_SUCCESS;
}

UINT nx_dhcp_user_option_retrieve(NX_DHCP* d, UINT option, UCHAR* destination, UINT* size) {
  Enter();
  if (!Valid(d) || !destination || !size) return NX_PTR_ERROR;
  if (d->nx_dhcp_state != NX_DHCP_STATE_BOUND && d->nx_dhcp_state != NX_DHCP_STATE_RENEWING)
    return NX_DHCP_NOT_BOUND;
  UINT n = 0;
  const UCHAR* o = DhcpFindOption(d->nx_dhcp_options_private, d->nx_dhcp_options_length_private, option, &n);
  if (!o) return NX_DHCP_PARSE_ERROR;
  // On entry *size is the room at the destination, on success the option's length. Two routers
  // take 8 bytes, so with *size at 4 the call fails and writes nothing.
  if (n > *size) return NX_DHCP_DEST_TO_SMALL;
  memcpy(destination, o, n);
  *size = n;
  return NX_SUCCESS;
}

}  // extern "C"
