/*
 * nx_auto_ip.h - the TCP/IP stack's link-local address add-on (RFC 3927).
 *
 *     nx_auto_ip_create(&autoip, "AutoIP 0", &ip, stack, 4096, 1);
 *     nx_ip_address_change_notify(&ip, on_change, &autoip);
 *     nx_auto_ip_start(&autoip, 0);           // or a preferred 169.254.x.y
 *     ...                                     // on_change(ip, &autoip)
 *     nx_auto_ip_get_address(&autoip, &address);
 *     nx_auto_ip_stop(&autoip);
 *
 * The instance's own thread picks a candidate in 169.254.1.0 -
 * 169.254.254.255 (the preferred address when it is one, else a pseudo-random
 * one drawn from the interface's hardware address, so a board picks the same
 * first address at every start), waits up to 1 s, sends three ARP probes
 * 1-2 s apart through the driver, waits 2 s, sends two announcements 2 s
 * apart and then gives the interface the address (mask 255.255.0.0) with
 * nx_ip_address_set, whose change callback runs in the instance's thread.
 * Any ARP message of another host whose sender address is the candidate, or
 * a probe of another host for it, is a conflict: the next candidate is taken
 * and probing starts over (after ten conflicts one try a minute).  While it
 * holds the address it defends it once against a conflicting host; a second
 * conflict within 10 s gives it up (the interface address goes to 0) and
 * probing starts over with another candidate.  Stopping ends every exchange;
 * the interface address stays as it is.
 */
#ifndef NX_AUTO_IP_H
#define NX_AUTO_IP_H

#include "nx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NX_AUTO_IP_ID               0x4C4C4950UL   /* "LLIP" */
#define NX_AUTO_IP_NETWORK          0xA9FE0000UL   /* 169.254.0.0 */
#define NX_AUTO_IP_MASK             0xFFFF0000UL

/* status values of the add-on */
#define NX_AUTO_IP_NO_LOCAL         0xA01u  /* no address held yet */
#define NX_AUTO_IP_ALREADY_STARTED  0xA02u
#define NX_AUTO_IP_NOT_STARTED      0xA03u
#define NX_AUTO_IP_BAD_ADDRESS      0xA04u  /* a preferred address outside 169.254.1.0-169.254.254.255 */

typedef struct NX_AUTO_IP_STRUCT
{
    ULONG       nx_auto_ip_id;
    CHAR       *nx_auto_ip_name;
    NX_IP      *nx_auto_ip_ip_ptr;
    /* the last address claimed (0 none); kept after a stop */
    ULONG       nx_auto_ip_current_local_address;
    UINT        nx_auto_ip_conflict_count;
    /* the instance's own */
    UINT        nx_auto_ip_state_private;
    ULONG       nx_auto_ip_candidate_private;
    ULONG       nx_auto_ip_seed_private;
    ULONG       nx_auto_ip_command_private;
    UINT        nx_auto_ip_conflict_private;
    ULONG       nx_auto_ip_defend_tick_private;
    UINT        nx_auto_ip_defended_private;
    TX_THREAD   nx_auto_ip_thread_private;
    TX_SEMAPHORE nx_auto_ip_wake_private;
} NX_AUTO_IP;

UINT nx_auto_ip_create(NX_AUTO_IP *auto_ip_ptr, const CHAR *name, NX_IP *ip_ptr,
                       VOID *stack_ptr, ULONG stack_size, UINT priority);
UINT nx_auto_ip_delete(NX_AUTO_IP *auto_ip_ptr);
/* starting_local_address 0: no preferred address. */
UINT nx_auto_ip_start(NX_AUTO_IP *auto_ip_ptr, ULONG starting_local_address);
UINT nx_auto_ip_stop(NX_AUTO_IP *auto_ip_ptr);
/* The last address claimed; NX_AUTO_IP_NO_LOCAL (and 0) before the first. */
UINT nx_auto_ip_get_address(NX_AUTO_IP *auto_ip_ptr, ULONG *local_ip_address);

#ifdef __cplusplus
}
#endif

#endif /* NX_AUTO_IP_H */
