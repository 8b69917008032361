// The DNS client add-on: a server list, the board's hosts table, and on host
// sockets the host's resolver.
#include "nx_dns.h"

#include "NetCore.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace nxk;

namespace {

std::string g_hostsFile;
UCHAR g_ownArea[NX_DNS_POOL_AREA_SIZE];
UCHAR* g_area = g_ownArea;

// False for null and for an instance that nx_dns_delete has cleared, because the zeroed id no
// longer matches.
bool Valid(NX_DNS* d) { return d && d->nx_dns_id == NX_DNS_ID && d->nx_dns_ip_ptr; }

// Folds the case of ASCII letters only. The loop stops at the end of the shorter name, so the last
// comparison rejects a mere prefix: "time" against "time.example" compares the end mark with '.'
// and fails.
bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

bool ParseDotted(const char* text, ULONG* out) {
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// The hosts table: "address name [alias...]" lines, '#' starts a comment.
bool FromHostsTable(const char* name, ULONG* address) {
  if (g_hostsFile.empty()) return false;
  FILE* f = fopen(g_hostsFile.c_str(), "r");
  if (!f) return false;
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    char* hash = strchr(line, '#');
    if (hash) *hash = '\0';
    char* save = nullptr;
    char* addr = strtok_r(line, " \t\r\n", &save);
    ULONG value = 0;
    // Blank lines, lines that were all comment and lines starting with anything but an IPv4
    // address are skipped.
    if (!addr || !ParseDotted(addr, &value)) continue;
    for (char* n = strtok_r(nullptr, " \t\r\n", &save); n; n = strtok_r(nullptr, " \t\r\n", &save)) {
      // Every word after the address counts as a name, and the first match in file order wins.
      if (SameName(n, name)) {
        *address = value;
        found = true;
        break;
      }
    }
  }
  fclose(f);
  return found;
}

// One question to the host's resolver, answered in a host thread.
struct HostQuery {
  // Stored last by the host thread. A reader that sees it true can read ok and address without a
  // lock.
  std::atomic<bool> done{false};
  bool ok = false;
  ULONG address = 0;
};

// The thread holds its own reference to the query and its own copy of the name. The caller may
// therefore stop waiting and return while getaddrinfo is still running.
std::shared_ptr<HostQuery> AskHost(const std::string& name) {
  auto q = std::make_shared<HostQuery>();
  std::thread([q, name]() {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Only IPv4 results are asked for, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
      q->address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
      q->ok = true;
    }
    if (res) freeaddrinfo(res);
    // Set after a failure too, so that the caller stops waiting early instead of using up its
    // ticks.
    q->done.store(true);
  }).detach();
  return q;
}

}  // namespace

extern "C" {

void nx_host_set_hosts_file(const char* path) { g_hostsFile = path ? path : ""; }

// One area serves all NX_DNS instances. It must stay valid until another one is set.
VOID nx_dns_set_pool_area(VOID* area) { g_area = area ? static_cast<UCHAR*>(area) : g_ownArea; }

UINT nx_dns_create(NX_DNS* d, NX_IP* ip, const CHAR* name) {
  CNetCore* core = Enter();
  if (!d || !ip) return NX_PTR_ERROR;
  if (!core || !core->Ip(ip)) return NX_PTR_ERROR;
  if (d->nx_dns_id == NX_DNS_ID && d->nx_dns_ip_ptr) return NX_ALREADY_ENABLED;
  memset(d, 0, sizeof *d);
  d->nx_dns_id = NX_DNS_ID;
  d->nx_dns_name = const_cast<CHAR*>(name);
  d->nx_dns_ip_ptr = ip;
  // The gateway is read only here, so one set later does not enter the list. Without a gateway the
  // list starts empty.
  if (ip->nx_ip_gateway_address != 0) d->nx_dns_server_ip_array[0] = ip->nx_ip_gateway_address;
  return NX_SUCCESS;
}

UINT nx_dns_delete(NX_DNS* d) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  memset(d, 0, sizeof *d);
  return NX_SUCCESS;
}

UINT nx_dns_server_add(NX_DNS* d, ULONG server) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  if (server == 0 || server == 0xFFFFFFFFUL) return NX_IP_ADDRESS_ERROR;
  // Entries fill from the front, so the first 0 marks the end of the list. By then every listed
  // address has been compared, and the new one can go in without a duplicate.
  for (UINT i = 0; i < NX_DNS_MAX_SERVERS; ++i) {
    if (d->nx_dns_server_ip_array[i] == server) return NX_SUCCESS;
    if (d->nx_dns_server_ip_array[i] == 0) {
      d->nx_dns_server_ip_array[i] = server;
      return NX_SUCCESS;
    }
  }
  return NX_NO_MORE_ENTRIES;
}

UINT nx_dns_server_remove_all(NX_DNS* d) {
  Enter();
  if (!Valid(d)) return NX_PTR_ERROR;
  memset(d->nx_dns_server_ip_array, 0, sizeof d->nx_dns_server_ip_array);
  return NX_SUCCESS;
}

UINT nx_dns_server_get(NX_DNS* d, UINT index, ULONG* server) {
  Enter();
  if (!Valid(d) || !server) return NX_PTR_ERROR;
  if (index >= NX_DNS_MAX_SERVERS || d->nx_dns_server_ip_array[index] == 0) return NX_ENTRY_NOT_FOUND;
  *server = d->nx_dns_server_ip_array[index];
  return NX_SUCCESS;
}

UINT nx_dns_host_by_name_get(NX_DNS* d, const CHAR* name, ULONG* address, ULONG wait) {
  CNetCore* core = Enter();
  if (!Valid(d) || !name || !address) return NX_PTR_ERROR;
  // Looks at 256 characters at most: a name of 255 passes, while a longer or empty one fails
  // before the work area is touched.
  const size_t length = strnlen(name, NX_DNS_NAME_MAX + 1);
  if (length == 0 || length > NX_DNS_NAME_MAX) return NX_DNS_QUERY_FAILED;
  // The work area holds the name asked (with its end) and, after it, the
  // answer's four bytes, most significant first.
  memcpy(g_area, name, length);
  g_area[length] = '\0';
  const char* asked = reinterpret_cast<const char*>(g_area);
  UCHAR* answer = g_area + NX_DNS_NAME_MAX + 1;
  ULONG found = 0;
  bool ok = FromHostsTable(asked, &found);
  if (!ok) {
    if (d->nx_dns_server_ip_array[0] == 0) return NX_DNS_NO_SERVER;
    // A wait of 5000 ticks becomes 1000, and so does waiting forever.
    ULONG left = wait > NX_DNS_MAX_WAIT ? NX_DNS_MAX_WAIT : wait;
    // Only a thread can sleep. With a wait of 0 the call gets past this check from any context.
    if (left != 0 && tx_thread_identify() == nullptr) return NX_CALLER_ERROR;
    if (core && core->net && core->net->HostSockets()) {
      std::shared_ptr<HostQuery> q = AskHost(asked);
      while (!q->done.load() && left > 0) {
        tx_thread_sleep(1);
        --left;
      }
      // The loop also ends when the ticks run out, so done is tested again before ok is believed.
      ok = q->done.load() && q->ok;
      found = q->address;
    } else if (left > 0) {
      tx_thread_sleep(left);  // nobody answers on the in-process network
    }
  }
  if (!ok) return NX_DNS_QUERY_FAILED;
  // 0x0A000035 is stored as 10, 0, 0, 53. *address is written only on this successful path.
  answer[0] = UCHAR(found >> 24);
  answer[1] = UCHAR(found >> 16);
  answer[2] = UCHAR(found >> 8);
  answer[3] = UCHAR(found);
  *address = (ULONG(answer[0]) << 24) | (ULONG(answer[1]) << 16) | (ULONG(answer[2]) << 8) | answer[3];
  return NX_SUCCESS;
}

}  // extern "C"
