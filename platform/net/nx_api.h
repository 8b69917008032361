/*
 * nx_api.h - the TCP/IP stack services as the controller firmware uses them.
 *
 * Host stand-in: IP traffic runs over one of two networks that the program
 * chooses (see nx_host.h): host sockets (the simulator) or an in-process
 * network of scripted peers on the kernel clock (tests).  The firmware sees
 * the same services either way:
 *
 *     nx_packet_pool_create(&pool, "NetX Main Packet Pool", 1540, mem, 40000);
 *     nx_ip_create(&ip, "NetX IP Instance 0", address, mask, &pool,
 *                  driver, stack, 2048, 5);
 *     nx_tcp_enable(&ip);
 *     nx_tcp_socket_create(&ip, &socket, "server", NX_IP_NORMAL,
 *                          NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, on_disconnect);
 *     nx_tcp_server_socket_listen(&ip, 3001, &socket, 1, on_listen);
 *     nx_tcp_server_socket_accept(&socket, 500);
 *     nx_tcp_socket_receive(&socket, &packet, 6000);
 *
 * Rules the firmware can rely on:
 * - Every call is a preemption point.  A call that would wait (a wait option
 *   other than NX_NO_WAIT) made from interrupt, timer or initialisation
 *   context fails at once with NX_CALLER_ERROR.
 * - A wait ended by tx_thread_wait_abort returns NX_WAIT_ABORTED (the
 *   kernel's 0x1A).
 * - The IP instance has its own kernel thread: it calls the driver
 *   (initialize, enable, multicast join and leave) and runs the listen and
 *   disconnect callbacks of TCP sockets.
 * - Packets come from pools in caller memory.  A packet is released exactly
 *   once: by the caller, or by the stack after a successful send.
 * - Control blocks are complete types so that the firmware can hold them as
 *   members.  Fields ending in "_private" or "_impl" belong to the stack; the
 *   others may be read (and the ones documented as such written).
 */
#ifndef NX_API_H
#define NX_API_H

#include "tx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define NX_NULL                 nullptr
#else
#define NX_NULL                 ((void *)0)
#endif
#define NX_NO_WAIT              TX_NO_WAIT
#define NX_WAIT_FOREVER         TX_WAIT_FOREVER
#define NX_ANY_PORT             0u
#define NX_SEARCH_PORT_START    0xC000u

#define NX_IP_ID                0x49502020UL   /* "IP  " */
#define NX_IP_NORMAL            0x00000000UL   /* type of service */
#define NX_FRAGMENT_OKAY        0x00000000UL
#define NX_DONT_FRAGMENT        0x00004000UL
#define NX_IP_TIME_TO_LIVE      128u

/* ---- status values ------------------------------------------------------- */
#define NX_SUCCESS              0x00u
#define NX_NO_PACKET            0x01u
#define NX_UNDERFLOW            0x02u
#define NX_OVERFLOW             0x03u
#define NX_NO_MAPPING           0x04u
#define NX_DELETED              0x05u
#define NX_POOL_ERROR           0x06u
#define NX_PTR_ERROR            0x07u
#define NX_WAIT_ERROR           0x08u
#define NX_SIZE_ERROR           0x09u
#define NX_OPTION_ERROR         0x0Au
#define NX_DELETE_ERROR         0x10u
#define NX_CALLER_ERROR         0x11u
#define NX_INVALID_PACKET       0x12u
#define NX_INVALID_SOCKET       0x13u
#define NX_NOT_ENABLED          0x14u
#define NX_ALREADY_ENABLED      0x15u
#define NX_ENTRY_NOT_FOUND      0x16u
#define NX_NO_MORE_ENTRIES      0x17u
#define NX_WAIT_ABORTED         0x1Au
#define NX_IP_INTERNAL_ERROR    0x20u
#define NX_IP_ADDRESS_ERROR     0x21u
#define NX_ALREADY_BOUND        0x22u
#define NX_PORT_UNAVAILABLE     0x23u
#define NX_NOT_BOUND            0x24u
#define NX_SOCKET_UNBOUND       0x26u
#define NX_NOT_CREATED          0x27u
#define NX_SOCKETS_BOUND        0x28u
#define NX_NO_RESPONSE          0x29u
#define NX_POOL_DELETED         0x30u
#define NX_ALREADY_RELEASED     0x31u
#define NX_MAX_LISTEN           0x33u
#define NX_DUPLICATE_LISTEN     0x34u
#define NX_NOT_CLOSED           0x35u
#define NX_NOT_LISTEN_STATE     0x36u
#define NX_IN_PROGRESS          0x37u
#define NX_NOT_CONNECTED        0x38u
#define NX_WINDOW_OVERFLOW      0x39u
#define NX_ALREADY_SUSPENDED    0x40u
#define NX_DISCONNECT_FAILED    0x41u
#define NX_STILL_BOUND          0x42u
#define NX_NOT_SUCCESSFUL       0x43u
#define NX_UNHANDLED_COMMAND    0x44u
#define NX_NO_FREE_PORTS        0x45u
#define NX_INVALID_PORT         0x46u
#define NX_INVALID_RELISTEN     0x47u
#define NX_CONNECTION_PENDING   0x48u
#define NX_TX_QUEUE_DEPTH       0x49u
#define NX_NOT_IMPLEMENTED      0x4Au

/* ---- packets ----------------------------------------------------------------
 * A packet is a header followed by its payload (the pool's payload size) in
 * the pool's memory.  The data of a packet lies between nx_packet_prepend_ptr
 * and nx_packet_append_ptr; nx_packet_length counts the data of the whole
 * chain (nx_packet_next links the further packets of one message).  Packet
 * kinds leave room in front for the headers of their protocol. */
#define NX_RECEIVE_PACKET       0u     /* no room in front */
#define NX_PHYSICAL_HEADER      16u
#define NX_IP_PACKET            36u    /* physical + IP header */
#define NX_UDP_PACKET           44u    /* ... + UDP header */
#define NX_TCP_PACKET           56u    /* ... + TCP header */
#define NX_ICMP_PACKET          44u

struct NX_PACKET_POOL_STRUCT;

typedef struct NX_PACKET_STRUCT
{
    struct NX_PACKET_POOL_STRUCT *nx_packet_pool_owner;
    struct NX_PACKET_STRUCT *nx_packet_queue_next;  /* for queues of whole packets */
    struct NX_PACKET_STRUCT *nx_packet_next;        /* next packet of this message */
    struct NX_PACKET_STRUCT *nx_packet_last;        /* last packet of this message */
    UCHAR       *nx_packet_data_start;
    UCHAR       *nx_packet_data_end;
    UCHAR       *nx_packet_prepend_ptr;
    UCHAR       *nx_packet_append_ptr;
    ULONG       nx_packet_length;
    UCHAR       *nx_packet_ip_header;   /* received ICMP: the 20-byte IP header
                                           (big-endian) of the message */
    ULONG       nx_packet_source_address_private;
    UINT        nx_packet_source_port_private;
    ULONG       nx_packet_state_private;
} NX_PACKET;

typedef struct NX_PACKET_POOL_STRUCT
{
    ULONG       nx_packet_pool_id_private;
    ULONG       nx_packet_pool_gen_private;
    CHAR       *nx_packet_pool_name;
    ULONG       nx_packet_pool_payload_size;
    ULONG       nx_packet_pool_total;
    ULONG       nx_packet_pool_available;
    NX_PACKET  *nx_packet_pool_available_list;
    VOID       *nx_packet_pool_start;
    ULONG       nx_packet_pool_size;
    VOID       *nx_packet_pool_impl;
} NX_PACKET_POOL;

UINT nx_packet_pool_create(NX_PACKET_POOL *pool_ptr, const CHAR *name,
                           ULONG payload_size, VOID *memory_ptr,
                           ULONG memory_size);
UINT nx_packet_pool_delete(NX_PACKET_POOL *pool_ptr);
UINT nx_packet_pool_info_get(NX_PACKET_POOL *pool_ptr, ULONG *total_packets,
                             ULONG *free_packets, ULONG *empty_pool_requests,
                             ULONG *empty_pool_suspensions,
                             ULONG *invalid_packet_releases);
/* packet_type: one of the NX_..._PACKET room sizes above. */
UINT nx_packet_allocate(NX_PACKET_POOL *pool_ptr, NX_PACKET **packet_ptr,
                        ULONG packet_type, ULONG wait_option);
UINT nx_packet_release(NX_PACKET *packet_ptr);
UINT nx_packet_transmit_release(NX_PACKET *packet_ptr);
/* Appends data at the end of the message, taking further packets of the
 * pool (with the wait) when the last one is full. */
UINT nx_packet_data_append(NX_PACKET *packet_ptr, VOID *data_start,
                           ULONG data_size, NX_PACKET_POOL *pool_ptr,
                           ULONG wait_option);
/* Copies the whole message into buffer (which must hold nx_packet_length). */
UINT nx_packet_data_retrieve(NX_PACKET *packet_ptr, VOID *buffer_start,
                             ULONG *bytes_copied);
UINT nx_packet_length_get(NX_PACKET *packet_ptr, ULONG *length);
UINT nx_packet_copy(NX_PACKET *packet_ptr, NX_PACKET **new_packet_ptr,
                    NX_PACKET_POOL *pool_ptr, ULONG wait_option);

/* ---- IP instance and driver ------------------------------------------------*/
struct NX_IP_STRUCT;

/* Driver requests (nx_ip_driver_command) and what the driver answers in
 * nx_ip_driver_status. */
#define NX_LINK_PACKET_SEND         0u
#define NX_LINK_INITIALIZE          1u
#define NX_LINK_ENABLE              2u
#define NX_LINK_DISABLE             3u
#define NX_LINK_PACKET_BROADCAST    4u
#define NX_LINK_ARP_SEND            5u
#define NX_LINK_ARP_RESPONSE_SEND   6u
#define NX_LINK_RARP_SEND           7u
#define NX_LINK_MULTICAST_JOIN      8u
#define NX_LINK_MULTICAST_LEAVE     9u
#define NX_LINK_GET_STATUS          10u
#define NX_LINK_GET_SPEED           11u
#define NX_LINK_GET_DUPLEX_TYPE     12u
#define NX_LINK_GET_ERROR_COUNT     13u
#define NX_LINK_GET_RX_COUNT        14u
#define NX_LINK_GET_TX_COUNT        15u
#define NX_LINK_GET_ALLOC_ERRORS    16u
#define NX_LINK_USER_COMMAND        50u

typedef struct NX_IP_DRIVER_STRUCT
{
    UINT        nx_ip_driver_command;
    UINT        nx_ip_driver_status;
    ULONG       nx_ip_driver_physical_address_msw;
    ULONG       nx_ip_driver_physical_address_lsw;
    NX_PACKET  *nx_ip_driver_packet;
    ULONG      *nx_ip_driver_return_ptr;
    struct NX_IP_STRUCT *nx_ip_driver_ptr;
} NX_IP_DRIVER;

typedef VOID (*NX_IP_DRIVER_ENTRY)(NX_IP_DRIVER *request);
typedef VOID (*NX_IP_ADDRESS_CHANGE_NOTIFY)(struct NX_IP_STRUCT *ip_ptr,
                                            VOID *additional_info);

/* nx_ip_status_check: what to wait for (any one of them, or all with the
 * ones given together) */
#define NX_IP_INITIALIZE_DONE   0x0001UL
#define NX_IP_ADDRESS_RESOLVED  0x0002UL
#define NX_IP_LINK_ENABLED      0x0004UL
#define NX_IP_ARP_ENABLED       0x0008UL
#define NX_IP_UDP_ENABLED       0x0010UL
#define NX_IP_TCP_ENABLED       0x0020UL
#define NX_IP_IGMP_ENABLED      0x0040UL
#define NX_IP_RARP_COMPLETE     0x0080UL

typedef struct NX_IP_STRUCT
{
    ULONG       nx_ip_id;                 /* NX_IP_ID once created */
    ULONG       nx_ip_gen_private;
    CHAR       *nx_ip_name;
    ULONG       nx_ip_address;            /* the interface's address */
    ULONG       nx_ip_network_mask;
    ULONG       nx_ip_network;
    ULONG       nx_ip_gateway_address;
    NX_PACKET_POOL *nx_ip_default_packet_pool;
    /* set by the driver */
    UINT        nx_ip_driver_link_up;
    ULONG       nx_ip_driver_mtu;
    UINT        nx_ip_driver_mapping_needed;
    ULONG       nx_ip_arp_physical_address_msw;
    ULONG       nx_ip_arp_physical_address_lsw;
    VOID       *nx_ip_additional_link_info;
    NX_IP_DRIVER_ENTRY nx_ip_driver_entry;
    TX_THREAD   nx_ip_thread;
    TX_EVENT_FLAGS_GROUP nx_ip_events;
    VOID       *nx_ip_impl;
} NX_IP;

UINT nx_ip_create(NX_IP *ip_ptr, const CHAR *name, ULONG ip_address,
                  ULONG network_mask, NX_PACKET_POOL *default_pool,
                  NX_IP_DRIVER_ENTRY ip_link_driver, VOID *memory_ptr,
                  ULONG memory_size, UINT priority);
UINT nx_ip_delete(NX_IP *ip_ptr);
UINT nx_ip_address_get(NX_IP *ip_ptr, ULONG *ip_address, ULONG *network_mask);
/* Sets the address; the address-change callback runs in the caller. */
UINT nx_ip_address_set(NX_IP *ip_ptr, ULONG ip_address, ULONG network_mask);
UINT nx_ip_address_change_notify(NX_IP *ip_ptr,
                                 NX_IP_ADDRESS_CHANGE_NOTIFY change_notify,
                                 VOID *additional_info);
UINT nx_ip_gateway_address_set(NX_IP *ip_ptr, ULONG ip_address);
UINT nx_ip_status_check(NX_IP *ip_ptr, ULONG needed_status,
                        ULONG *actual_status, ULONG wait_option);
/* Asks the driver (on the caller's thread) and returns its status. */
UINT nx_ip_driver_direct_command(NX_IP *ip_ptr, UINT command,
                                 ULONG *return_value_ptr);

UINT nx_arp_enable(NX_IP *ip_ptr, VOID *arp_cache_memory, ULONG arp_cache_size);
UINT nx_tcp_enable(NX_IP *ip_ptr);
UINT nx_udp_enable(NX_IP *ip_ptr);
UINT nx_icmp_enable(NX_IP *ip_ptr);
UINT nx_igmp_enable(NX_IP *ip_ptr);

/* ---- ICMP -------------------------------------------------------------------
 * Echo request with data and a time to live (nx_icmp_ping: 128).  The
 * waiting request gets the echo reply (NX_SUCCESS) or, from a router on the
 * way, an ICMP time-exceeded message (NX_NO_RESPONSE with the message in
 * *response_ptr); no answer within the wait is NX_NO_RESPONSE with a null
 * response.  A response's nx_packet_ip_header holds the IP header of the
 * message (its source address names the host or router); the caller
 * releases it. */
UINT nx_icmp_ping(NX_IP *ip_ptr, ULONG ip_address, CHAR *data, ULONG data_size,
                  NX_PACKET **response_ptr, ULONG wait_option);
UINT nx_icmp_ping_ttl(NX_IP *ip_ptr, ULONG ip_address, CHAR *data,
                      ULONG data_size, NX_PACKET **response_ptr,
                      ULONG wait_option, UINT time_to_live);

/* ---- IGMP -------------------------------------------------------------------*/
UINT nx_igmp_multicast_join(NX_IP *ip_ptr, ULONG group_address);
UINT nx_igmp_multicast_leave(NX_IP *ip_ptr, ULONG group_address);

/* ---- TCP --------------------------------------------------------------------
 * Socket states (nx_tcp_socket_state; the firmware may set it to
 * NX_TCP_CLOSED itself to give up a socket that does not close). */
#define NX_TCP_CLOSED           1u
#define NX_TCP_LISTEN_STATE     2u
#define NX_TCP_SYN_SENT         3u
#define NX_TCP_SYN_RECEIVED     4u
#define NX_TCP_ESTABLISHED      5u
#define NX_TCP_CLOSE_WAIT       6u
#define NX_TCP_FIN_WAIT_1       7u
#define NX_TCP_FIN_WAIT_2       8u
#define NX_TCP_CLOSING          9u
#define NX_TCP_TIMED_WAIT       10u
#define NX_TCP_LAST_ACK         11u

/* The peer's maximum segment size is reported as at most this. */
#define NX_TCP_MSS_MAX          1460u

struct NX_TCP_SOCKET_STRUCT;
typedef VOID (*NX_TCP_URGENT_CALLBACK)(struct NX_TCP_SOCKET_STRUCT *socket_ptr);
typedef VOID (*NX_TCP_DISCONNECT_CALLBACK)(struct NX_TCP_SOCKET_STRUCT *socket_ptr);
typedef VOID (*NX_TCP_LISTEN_CALLBACK)(struct NX_TCP_SOCKET_STRUCT *socket_ptr,
                                       UINT port);

typedef struct NX_TCP_SOCKET_STRUCT
{
    ULONG       nx_tcp_socket_id;
    ULONG       nx_tcp_socket_gen_private;
    CHAR       *nx_tcp_socket_name;
    NX_IP      *nx_tcp_socket_ip_ptr;
    UINT        nx_tcp_socket_port;            /* local port while bound */
    ULONG       nx_tcp_socket_connect_ip;      /* peer address */
    UINT        nx_tcp_socket_connect_port;    /* peer port */
    UINT        nx_tcp_socket_state;
    ULONG       nx_tcp_socket_connect_mss;
    /* non-null while the socket is bound to a port (a client bind, or a
     * connection request given to a listening server socket) */
    struct NX_TCP_SOCKET_STRUCT *nx_tcp_socket_bound_next;
    ULONG       nx_tcp_socket_receive_queue_count;
    VOID       *nx_tcp_socket_impl;
} NX_TCP_SOCKET;

UINT nx_tcp_socket_create(NX_IP *ip_ptr, NX_TCP_SOCKET *socket_ptr,
                          const CHAR *name, ULONG type_of_service,
                          ULONG fragment, UINT time_to_live, ULONG window_size,
                          NX_TCP_URGENT_CALLBACK urgent_data_callback,
                          NX_TCP_DISCONNECT_CALLBACK disconnect_callback);
UINT nx_tcp_socket_delete(NX_TCP_SOCKET *socket_ptr);
UINT nx_tcp_socket_transmit_configure(NX_TCP_SOCKET *socket_ptr,
                                      ULONG max_queue_depth, ULONG timeout,
                                      ULONG max_retries, ULONG timeout_shift);
UINT nx_tcp_server_socket_listen(NX_IP *ip_ptr, UINT port,
                                 NX_TCP_SOCKET *socket_ptr,
                                 UINT listen_queue_size,
                                 NX_TCP_LISTEN_CALLBACK listen_callback);
UINT nx_tcp_server_socket_accept(NX_TCP_SOCKET *socket_ptr, ULONG wait_option);
UINT nx_tcp_server_socket_unaccept(NX_TCP_SOCKET *socket_ptr);
/* NX_CONNECTION_PENDING: a queued connection request was given to the
 * socket at once (accept it). */
UINT nx_tcp_server_socket_relisten(NX_IP *ip_ptr, UINT port,
                                   NX_TCP_SOCKET *socket_ptr);
UINT nx_tcp_server_socket_unlisten(NX_IP *ip_ptr, UINT port);
UINT nx_tcp_client_socket_bind(NX_TCP_SOCKET *socket_ptr, UINT port,
                               ULONG wait_option);
UINT nx_tcp_client_socket_unbind(NX_TCP_SOCKET *socket_ptr);
UINT nx_tcp_client_socket_connect(NX_TCP_SOCKET *socket_ptr, ULONG server_ip,
                                  UINT server_port, ULONG wait_option);
UINT nx_tcp_socket_disconnect(NX_TCP_SOCKET *socket_ptr, ULONG wait_option);
UINT nx_tcp_socket_receive(NX_TCP_SOCKET *socket_ptr, NX_PACKET **packet_ptr,
                           ULONG wait_option);
/* Sends the message as one segment; on success the stack releases it. */
UINT nx_tcp_socket_send(NX_TCP_SOCKET *socket_ptr, NX_PACKET *packet_ptr,
                        ULONG wait_option);
UINT nx_tcp_socket_state_wait(NX_TCP_SOCKET *socket_ptr, UINT desired_state,
                              ULONG wait_option);
UINT nx_tcp_socket_mss_peer_get(NX_TCP_SOCKET *socket_ptr, ULONG *peer_mss);
UINT nx_tcp_socket_peer_info_get(NX_TCP_SOCKET *socket_ptr, ULONG *peer_ip,
                                 ULONG *peer_port);

/* ---- UDP --------------------------------------------------------------------*/
typedef struct NX_UDP_SOCKET_STRUCT
{
    ULONG       nx_udp_socket_id;
    ULONG       nx_udp_socket_gen_private;
    CHAR       *nx_udp_socket_name;
    NX_IP      *nx_udp_socket_ip_ptr;
    UINT        nx_udp_socket_port;           /* 0 while not bound */
    ULONG       nx_udp_socket_queue_maximum;
    ULONG       nx_udp_socket_receive_count;  /* datagrams waiting */
    ULONG       nx_udp_socket_dropped;        /* too long, queue full, no packet */
    VOID       *nx_udp_socket_impl;
} NX_UDP_SOCKET;

UINT nx_udp_socket_create(NX_IP *ip_ptr, NX_UDP_SOCKET *socket_ptr,
                          const CHAR *name, ULONG type_of_service,
                          ULONG fragment, UINT time_to_live,
                          ULONG queue_maximum);
UINT nx_udp_socket_delete(NX_UDP_SOCKET *socket_ptr);
/* port NX_ANY_PORT: a free port of the stack's choice. */
UINT nx_udp_socket_bind(NX_UDP_SOCKET *socket_ptr, UINT port, ULONG wait_option);
UINT nx_udp_socket_unbind(NX_UDP_SOCKET *socket_ptr);
UINT nx_udp_socket_port_get(NX_UDP_SOCKET *socket_ptr, UINT *port_ptr);
UINT nx_udp_socket_receive(NX_UDP_SOCKET *socket_ptr, NX_PACKET **packet_ptr,
                           ULONG wait_option);
/* Sends one datagram; on success the stack releases the packet. */
UINT nx_udp_socket_send(NX_UDP_SOCKET *socket_ptr, NX_PACKET *packet_ptr,
                        ULONG ip_address, UINT port);
/* Source address and port of a received datagram. */
UINT nx_udp_source_extract(NX_PACKET *packet_ptr, ULONG *ip_address,
                           UINT *port);

/* ---- link-layer services for the network driver ----------------------------
 * The driver's receive interrupt hands each frame's payload (the Ethernet
 * header removed) to the IP thread, which takes it later: IP datagrams,
 * ARP and RARP messages.  IP traffic itself runs over the layer's sockets, so
 * an IP datagram from the driver is counted and released; ARP messages feed
 * the ARP cache and answer requests for the interface's address.  The stack
 * releases every packet handed in. */
VOID nx_ip_packet_deferred_receive(NX_IP *ip_ptr, NX_PACKET *packet_ptr);
VOID nx_arp_packet_deferred_receive(NX_IP *ip_ptr, NX_PACKET *packet_ptr);
VOID nx_rarp_packet_deferred_receive(NX_IP *ip_ptr, NX_PACKET *packet_ptr);
/* The ARP cache's learned entries, one by index (0 first):
 * NX_NO_MORE_ENTRIES past the last. */
UINT nx_arp_dynamic_entry_get(NX_IP *ip_ptr, UINT index, ULONG *ip_address,
                              ULONG *physical_msw, ULONG *physical_lsw);
/* Frames through the driver that the IP thread took: IP datagrams, ARP and
 * RARP messages, and the length of the last IP datagram. */
UINT nx_link_received_counts(NX_IP *ip_ptr, ULONG *ip_count, ULONG *arp_count,
                             ULONG *rarp_count, ULONG *last_ip_length);

#ifdef __cplusplus
}
#endif

#endif /* NX_API_H */
