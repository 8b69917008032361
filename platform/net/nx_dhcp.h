/*
 * nx_dhcp.h - the TCP/IP stack's DHCP client add-on.
 *
 *     nx_dhcp_set_pool_area(area);                  // message buffer
 *     nx_dhcp_create(&dhcp, &ip, "qorv334455");     // the host name (option 12)
 *     nx_dhcp_state_change_notify(&dhcp, on_state); // NX_DHCP_STATE_BOUND: 5
 *     nx_dhcp_start(&dhcp);
 *     nx_ip_status_check(&ip, NX_IP_ADDRESS_RESOLVED, &s, 2000);
 *     nx_dhcp_user_option_retrieve(&dhcp, 6, buffer, &size);
 *
 * The client speaks RFC 2131 messages (discover, request, renew, release)
 * over the stack's UDP from port 68 to the server that the program names
 * (nx_host_set_dhcp_server); with none named nobody answers.  Its own thread
 * retransmits (4, 8, 16 s), takes the lease (address, option 1 mask,
 * option 3 router), renews at half the lease and starts over when the lease
 * runs out (the address goes to 0).  Options are those of the last ACK.
 */
#ifndef NX_DHCP_H
#define NX_DHCP_H

#include "nx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NX_DHCP_ID                  0x44484350UL   /* "DHCP" */
#define NX_DHCP_POOL_AREA_SIZE      764u           /* bytes of the work area used */
#define NX_DHCP_OPTIONS_MAX         312u

/* states */
#define NX_DHCP_STATE_NOT_STARTED   1u
#define NX_DHCP_STATE_INIT          2u
#define NX_DHCP_STATE_SELECTING     3u
#define NX_DHCP_STATE_REQUESTING    4u
#define NX_DHCP_STATE_BOUND         5u
#define NX_DHCP_STATE_RENEWING      6u

/* status values of the add-on */
#define NX_DHCP_ALREADY_STARTED     0x93u
#define NX_DHCP_NOT_BOUND           0x94u
#define NX_DHCP_NOT_STARTED         0x96u
#define NX_DHCP_PARSE_ERROR         0x97u
#define NX_DHCP_DEST_TO_SMALL       0x98u

struct NX_DHCP_STRUCT;
typedef VOID (*NX_DHCP_STATE_CHANGE)(struct NX_DHCP_STRUCT *dhcp_ptr, UCHAR new_state);

typedef struct NX_DHCP_STRUCT
{
    ULONG       nx_dhcp_id;
    CHAR        nx_dhcp_host_name[64];
    NX_IP      *nx_dhcp_ip_ptr;
    UINT        nx_dhcp_state;
    ULONG       nx_dhcp_ip_address;        /* the address leased */
    ULONG       nx_dhcp_server_ip;         /* server identifier (option 54) */
    ULONG       nx_dhcp_lease_time;        /* seconds */
    NX_DHCP_STATE_CHANGE nx_dhcp_state_change_callback;
    /* the client's own */
    ULONG       nx_dhcp_xid_private;
    ULONG       nx_dhcp_command_private;
    ULONG       nx_dhcp_bound_tick_private;
    UINT        nx_dhcp_options_length_private;
    UCHAR       nx_dhcp_options_private[NX_DHCP_OPTIONS_MAX];
    NX_UDP_SOCKET nx_dhcp_socket_private;
    TX_THREAD   nx_dhcp_thread_private;
    TX_SEMAPHORE nx_dhcp_wake_private;
    ULONG       nx_dhcp_stack_private[1024];
} NX_DHCP;

/* The work area (NX_DHCP_POOL_AREA_SIZE bytes) where the client builds and
 * reads its messages; null: the client's own. */
VOID nx_dhcp_set_pool_area(VOID *area);
UINT nx_dhcp_create(NX_DHCP *dhcp_ptr, NX_IP *ip_ptr, const CHAR *host_name);
UINT nx_dhcp_delete(NX_DHCP *dhcp_ptr);
UINT nx_dhcp_start(NX_DHCP *dhcp_ptr);
/* Ends the client's exchanges; the address stays as it is. */
UINT nx_dhcp_stop(NX_DHCP *dhcp_ptr);
/* Renews the lease now: NX_SUCCESS when bound (the renewal runs in the
 * client's thread), NX_DHCP_NOT_BOUND otherwise. */
UINT nx_dhcp_force_renew(NX_DHCP *dhcp_ptr);
UINT nx_dhcp_state_change_notify(NX_DHCP *dhcp_ptr, NX_DHCP_STATE_CHANGE fn);
/* Option of the last ACK: *size in, the destination's size; out, the
 * bytes copied.  NX_DHCP_PARSE_ERROR when the option is missing,
 * NX_DHCP_DEST_TO_SMALL when it does not fit. */
UINT nx_dhcp_user_option_retrieve(NX_DHCP *dhcp_ptr, UINT option,
                                  UCHAR *destination, UINT *size);

#ifdef __cplusplus
}
#endif

#endif /* NX_DHCP_H */
