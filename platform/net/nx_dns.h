/*
 * nx_dns.h - the TCP/IP stack's DNS client add-on.
 *
 *     nx_dns_set_pool_area(area);                 // optional work area
 *     nx_dns_create(&dns, &ip, "DNS Instance");   // gateway first, when set
 *     nx_dns_server_remove_all(&dns);
 *     nx_dns_server_add(&dns, NX_HOST_IP(10,0,0,53));
 *     nx_dns_host_by_name_get(&dns, "time.example", &address, 500);
 *
 * A look-up takes the board's "hosts" table first (the program names the
 * file, nx_host_set_hosts_file; lines "address name [alias...]", '#'
 * comments).  A name not found there fails at once when the server list is
 * empty.  Otherwise, on host sockets, the host's resolver answers it (in a
 * host thread, the caller sleeping tick by tick); on the in-process network
 * no server answers and the look-up fails when its wait (at most
 * NX_DNS_MAX_WAIT ticks) has passed.
 */
#ifndef NX_DNS_H
#define NX_DNS_H

#include "nx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NX_DNS_ID               0x444E5320UL   /* "DNS " */
#define NX_DNS_MAX_SERVERS      5u
#define NX_DNS_MAX_WAIT         1000u          /* ticks a look-up gives its servers */
#define NX_DNS_NAME_MAX         255u
#define NX_DNS_POOL_AREA_SIZE   512u           /* bytes of the work area used */

#define NX_DNS_NO_SERVER        0xA1u
#define NX_DNS_QUERY_FAILED     0xA3u

typedef struct NX_DNS_STRUCT
{
    ULONG       nx_dns_id;
    CHAR       *nx_dns_name;
    NX_IP      *nx_dns_ip_ptr;
    /* 0: an empty entry; the list is kept packed */
    ULONG       nx_dns_server_ip_array[NX_DNS_MAX_SERVERS];
} NX_DNS;

/* The work area (NX_DNS_POOL_AREA_SIZE bytes) where look-ups keep the name
 * asked and the answer; null: the client's own. */
VOID nx_dns_set_pool_area(VOID *area);
UINT nx_dns_create(NX_DNS *dns_ptr, NX_IP *ip_ptr, const CHAR *name);
UINT nx_dns_delete(NX_DNS *dns_ptr);
/* NX_IP_ADDRESS_ERROR for 0 or a broadcast address, NX_NO_MORE_ENTRIES when
 * the list is full; an address already listed is not added again. */
UINT nx_dns_server_add(NX_DNS *dns_ptr, ULONG server_address);
UINT nx_dns_server_remove_all(NX_DNS *dns_ptr);
/* NX_ENTRY_NOT_FOUND past the list. */
UINT nx_dns_server_get(NX_DNS *dns_ptr, UINT index, ULONG *server_address);
UINT nx_dns_host_by_name_get(NX_DNS *dns_ptr, const CHAR *host_name,
                             ULONG *host_address_ptr, ULONG wait_option);

#ifdef __cplusplus
}
#endif

#endif /* NX_DNS_H */
