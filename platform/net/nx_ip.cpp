// The IP instance: its thread (driver requests, socket callbacks), addresses,
// status, and the protocol switches.
#include "NetCore.h"

#include <algorithm>
#include <cstring>

using namespace nxk;

namespace {

// Sends one command to the driver and returns the status the driver left in the request. The
// request lives on this stack frame, so it is valid only during the call. A group of 0 means that
// no multicast address is filled in.
UINT CallDriver(NX_IP* ip, UINT command, ULONG* ret = nullptr, ULONG group = 0) {
  if (!ip->nx_ip_driver_entry) return NX_UNHANDLED_COMMAND;
  NX_IP_DRIVER req;
  memset(&req, 0, sizeof req);
  req.nx_ip_driver_command = command;
  req.nx_ip_driver_ptr = ip;
  req.nx_ip_driver_return_ptr = ret;
  if (group) {
    // Ethernet multicast address 01:00:5E and the group's low 23 bits.
    req.nx_ip_driver_physical_address_msw = 0x0100UL;
    req.nx_ip_driver_physical_address_lsw = 0x5E000000UL | (group & 0x007FFFFFUL);
  }
  ip->nx_ip_driver_entry(&req);
  return req.nx_ip_driver_status;
}

// Runs the callbacks queued for the IP thread.
void RunDeferred(NX_IP* ip) {
  // The core and the instance are looked up afresh on each round, because a callback may have
  // changed or removed them.
  for (;;) {
    CNetCore* core = Core();
    IpImpl* impl = core ? core->Ip(ip) : nullptr;
    if (!impl || impl->deferred.empty()) return;
    // Copied and removed before the callback runs, so the callback can queue more work or cause
    // the queue to change.
    Deferred d = impl->deferred.front();
    impl->deferred.pop_front();
    TcpImpl* t = core->Tcp(d.socket);
    // The socket may have been deleted since the entry was queued, or the entry may belong to an
    // earlier generation of the stack. Such entries are dropped, and the loop goes on with the
    // next.
    if (!t || d.gen != core->gen) continue;
    if (d.kind == Deferred::kListen) {
      // The listen is looked up by port at this moment, so an entry whose port is no longer
      // listened on calls nobody.
      auto it = impl->listens.find(d.port);
      if (it != impl->listens.end() && it->second->callback) it->second->callback(d.socket, d.port);
    } else if (t->onDisconnect) {
      t->onDisconnect(d.socket);
    }
  }
}

// Body of the IP thread. The driver is initialized before its link is enabled, and initDone is set
// only after both calls have returned, whatever their status. Driver start-up thus runs in this
// thread, not in the caller of nx_ip_create.
VOID IpThreadEntry(ULONG_PTR arg) {
  NX_IP* ip = reinterpret_cast<NX_IP*>(arg);
  CallDriver(ip, NX_LINK_INITIALIZE);
  CallDriver(ip, NX_LINK_ENABLE);
  if (CNetCore* core = Core())
    if (IpImpl* impl = core->Ip(ip)) impl->initDone = true;
  for (;;) {
    ULONG actual = 0;
    // Any flag wakes the thread, and the flags are cleared as they are read. Both kinds of work
    // are then tried whichever flag it was. If the wait fails, the one-tick sleep keeps the loop
    // from spinning.
    if (tx_event_flags_get(&ip->nx_ip_events, 0xFFFFFFFFUL, TX_OR_CLEAR, &actual, TX_WAIT_FOREVER) != TX_SUCCESS) {
      tx_thread_sleep(1);
      continue;
    }
    RunDeferred(ip);
    RunLinkReceive(ip);
  }
}

// Built anew from the live fields at each call, so a link that drops or an address set to 0 takes
// its bit away again. ICMP has no bit here.
ULONG StatusOf(NX_IP* ip, IpImpl* impl) {
  ULONG s = 0;
  if (impl->initDone) s |= NX_IP_INITIALIZE_DONE;
  if (ip->nx_ip_address != 0) s |= NX_IP_ADDRESS_RESOLVED;
  if (ip->nx_ip_driver_link_up) s |= NX_IP_LINK_ENABLED;
  if (impl->arp) s |= NX_IP_ARP_ENABLED;
  if (impl->udp) s |= NX_IP_UDP_ENABLED;
  if (impl->tcp) s |= NX_IP_TCP_ENABLED;
  if (impl->igmp) s |= NX_IP_IGMP_ENABLED;
  return s;
}

// Shared by the protocol switches; the member pointer picks the flag. A second call for the same
// protocol changes nothing and returns NX_ALREADY_ENABLED.
UINT Enable(NX_IP* ip, bool IpImpl::*which) {
  CNetCore* core = Enter();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  if (impl->*which) return NX_ALREADY_ENABLED;
  impl->*which = true;
  return NX_SUCCESS;
}

}  // namespace

namespace nxk {

UINT SetAddress(NX_IP* ip, ULONG address, ULONG mask, bool announce) {
  CNetCore* core = Core();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  ip->nx_ip_address = address;
  ip->nx_ip_network_mask = mask;
  ip->nx_ip_network = address & mask;
  // Neighbours learn the new address (and a holder of it speaks up).
  if (announce && address != 0 && impl->arp) SendArp(ip, 1, address, 0, 0, address);
  if (impl->changeNotify) impl->changeNotify(ip, impl->changeInfo);
  return NX_SUCCESS;
}

}  // namespace nxk

extern "C" {

UINT nx_ip_create(NX_IP* ip, const CHAR* name, ULONG ip_address, ULONG network_mask, NX_PACKET_POOL* default_pool,
                  NX_IP_DRIVER_ENTRY driver, VOID* memory, ULONG memory_size, UINT priority) {
  CNetCore* core = Enter();
  // A control block already in use is refused here, before the memset below could wipe a live
  // instance.
  if (!core || !ip || core->Ip(ip) || !core->Pool(default_pool) || !driver || !memory) return NX_PTR_ERROR;
  if (!tx_host_in_thread() && !tx_host_in_init()) return NX_CALLER_ERROR;
  memset(ip, 0, sizeof *ip);
  auto impl = std::make_unique<IpImpl>();
  impl->cb = ip;
  // Only the pointer is kept, so the name must outlive the instance.
  ip->nx_ip_name = const_cast<CHAR*>(name);
  ip->nx_ip_address = ip_address;
  ip->nx_ip_network_mask = network_mask;
  ip->nx_ip_network = ip_address & network_mask;
  ip->nx_ip_default_packet_pool = default_pool;
  ip->nx_ip_driver_entry = driver;
  ip->nx_ip_driver_mtu = 1500;
  UINT st = tx_event_flags_create(&ip->nx_ip_events, const_cast<CHAR*>("NetX IP events"));
  if (st != TX_SUCCESS) return st;
  ip->nx_ip_id = NX_IP_ID;
  ip->nx_ip_gen_private = core->gen;
  ip->nx_ip_impl = impl.get();
  // The list takes ownership. The raw pointer stored in the control block stays good, because
  // moving the unique_ptr does not move the object.
  core->ips.push_back(std::move(impl));
  // Started last: the thread may run at once, and it finds its instance through the core's list
  // and waits on the event flags.
  st = tx_thread_create(&ip->nx_ip_thread, const_cast<CHAR*>(name), IpThreadEntry, reinterpret_cast<ULONG_PTR>(ip),
                        memory, memory_size, priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START);
  // Undoes the steps above, so that the control block can be used for another try.
  if (st != TX_SUCCESS) {
    tx_event_flags_delete(&ip->nx_ip_events);
    ip->nx_ip_id = 0;
    core->ips.pop_back();
    return st;
  }
  return NX_SUCCESS;
}

UINT nx_ip_delete(NX_IP* ip) {
  CNetCore* core = Enter();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  // Listens and bound ports must be released first; until then nothing is torn down.
  if (!impl->listens.empty() || !impl->tcpPorts.empty() || !impl->udpPorts.empty()) return NX_SOCKETS_BOUND;
  // The kernel deletes only a thread that has finished or been terminated. The event flags go
  // after it, since the thread waits on them.
  tx_thread_terminate(&ip->nx_ip_thread);
  tx_thread_delete(&ip->nx_ip_thread);
  tx_event_flags_delete(&ip->nx_ip_events);
  ip->nx_ip_id = 0;
  ip->nx_ip_impl = nullptr;
  // Done last, as impl must not be used once its owner has been dropped from the list.
  Forget(core->ips, impl);
  return NX_SUCCESS;
}

UINT nx_ip_address_get(NX_IP* ip, ULONG* ip_address, ULONG* network_mask) {
  CNetCore* core = Enter();
  if (!core || !core->Ip(ip) || !ip_address || !network_mask) return NX_PTR_ERROR;
  *ip_address = ip->nx_ip_address;
  *network_mask = ip->nx_ip_network_mask;
  return NX_SUCCESS;
}

UINT nx_ip_address_set(NX_IP* ip, ULONG ip_address, ULONG network_mask) {
  Enter();
  return SetAddress(ip, ip_address, network_mask, true);
}

// Holds one callback, and a new one replaces the old. Null turns notification off. The current
// address is not reported at registration.
UINT nx_ip_address_change_notify(NX_IP* ip, NX_IP_ADDRESS_CHANGE_NOTIFY notify, VOID* info) {
  CNetCore* core = Enter();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  impl->changeNotify = notify;
  impl->changeInfo = info;
  return NX_SUCCESS;
}

UINT nx_ip_gateway_address_set(NX_IP* ip, ULONG ip_address) {
  CNetCore* core = Enter();
  if (!core || !core->Ip(ip)) return NX_PTR_ERROR;
  // The gateway must lie in the interface's network.
  if (ip_address == 0 || ip_address == 0xFFFFFFFFUL ||
      (ip->nx_ip_network_mask && (ip_address & ip->nx_ip_network_mask) != ip->nx_ip_network))
    return NX_IP_ADDRESS_ERROR;
  ip->nx_ip_gateway_address = ip_address;
  return NX_SUCCESS;
}

UINT nx_ip_status_check(NX_IP* ip, ULONG needed, ULONG* actual, ULONG wait_option) {
  CNetCore* core = Enter();
  if (!core || !core->Ip(ip) || !actual) return NX_PTR_ERROR;
  *actual = 0;
  Deadline d(wait_option);
  for (;;) {
    // Looked up again after each sleep, since another thread may have deleted the instance
    // meanwhile.
    IpImpl* impl = core->Ip(ip);
    if (!impl) return NX_PTR_ERROR;
    ULONG s = StatusOf(ip, impl);
    // All the needed bits must be set together. *actual then holds just those bits, and it stays 0
    // on failure.
    if ((s & needed) == needed) {
      *actual = s & needed;
      return NX_SUCCESS;
    }
    // The driver raises the link by writing a field: look again each tick.
    ULONG left = d.Left();
    // Tested before the thread check, so a call with no wait can poll from outside a thread and
    // gets NX_NOT_SUCCESSFUL.
    if (left == 0) return NX_NOT_SUCCESSFUL;
    if (!tx_host_in_thread()) return NX_CALLER_ERROR;
    UINT st = tx_thread_sleep(1);
    if (st == TX_WAIT_ABORTED) return NX_WAIT_ABORTED;
  }
}

UINT nx_ip_driver_direct_command(NX_IP* ip, UINT command, ULONG* return_value) {
  CNetCore* core = Enter();
  if (!core || !core->Ip(ip)) return NX_PTR_ERROR;
  return CallDriver(ip, command, return_value);
}

UINT nx_arp_enable(NX_IP* ip, VOID* cache, ULONG size) {
  if (!cache || size == 0) return NX_PTR_ERROR;
  // Once this flag is set, SetAddress announces new addresses.
  return Enable(ip, &IpImpl::arp);
}
UINT nx_tcp_enable(NX_IP* ip) { return Enable(ip, &IpImpl::tcp); }
UINT nx_udp_enable(NX_IP* ip) { return Enable(ip, &IpImpl::udp); }
UINT nx_icmp_enable(NX_IP* ip) { return Enable(ip, &IpImpl::icmp); }
UINT nx_igmp_enable(NX_IP* ip) { return Enable(ip, &IpImpl::igmp); }

// ---- IGMP -----------------------------------------------------------------------------

UINT nx_igmp_multicast_join(NX_IP* ip, ULONG group) {
  CNetCore* core = Enter();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  if (!impl->igmp) return NX_NOT_ENABLED;
  if ((group >> 28) != 0xE) return NX_IP_ADDRESS_ERROR;
  // Joins are not counted: a repeated join succeeds without telling the driver or the network
  // again, and a single leave ends the membership.
  if (std::find(impl->groups.begin(), impl->groups.end(), group) != impl->groups.end()) return NX_SUCCESS;
  impl->groups.push_back(group);
  CallDriver(ip, NX_LINK_MULTICAST_JOIN, nullptr, group);
  core->net->Multicast(group, true);
  return NX_SUCCESS;
}

UINT nx_igmp_multicast_leave(NX_IP* ip, ULONG group) {
  CNetCore* core = Enter();
  IpImpl* impl = core ? core->Ip(ip) : nullptr;
  if (!impl) return NX_PTR_ERROR;
  if (!impl->igmp) return NX_NOT_ENABLED;
  auto it = std::find(impl->groups.begin(), impl->groups.end(), group);
  // Leaving a group that was not joined stops here, so the driver and the network hear only of
  // leaves that match a join.
  if (it == impl->groups.end()) return NX_ENTRY_NOT_FOUND;
  impl->groups.erase(it);
  CallDriver(ip, NX_LINK_MULTICAST_LEAVE, nullptr, group);
  core->net->Multicast(group, false);
  return NX_SUCCESS;
}

}  // extern "C"
