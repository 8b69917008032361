/*
 * nx_host.h - host-side controls of the TCP/IP stack stand-in.
 *
 * For the simulator and tests.  Firmware never includes this header.
 *
 * Model
 * -----
 * - The stack's objects (pools, IP instance, sockets) live in kernel context:
 *   every change happens on a kernel thread, in an interrupt handler or in
 *   the driver between runs, one at a time.  Waits are kernel waits.
 * - Two networks; the program chooses one before the firmware creates its IP
 *   instance, and it holds until nx_host_shutdown:
 *   host sockets (nx_host_use_sockets): every TCP and UDP socket of the
 *     controller is a host socket bound to the host address.  Local port P is
 *     host port P + offset (a peer reaches the controller's port P there);
 *     remote ports go out unchanged unless mapped (nx_host_map_remote_port,
 *     or nx_host_map_remote_port_at for one remote address only).
 *     A local port whose host port cannot be had takes a port of the host's
 *     choice (said once; nx_host_local_port tells which), unless a
 *     port-taken handler refuses it; a TCP client's
 *     local port does so without a word (no peer needs to find it).  One host thread
 *     polls the sockets and posts interrupts (tx_host_interrupt) that bring
 *     their news into the stack; no kernel thread ever waits in a host call.
 *     ICMP echo uses a raw socket (root) or a ping socket; without either an
 *     echo gets no response, and the layer says why once.  Real time only.
 *   the in-process network (nx_host_use_sim): scripted peers on the kernel
 *     clock (below).  Everything happens at ticks of the kernel's clock, so
 *     runs in virtual time are deterministic and repeatable.
 * - The IP instance's address is the controller's own (the one it reports);
 *   host sockets always bind the host address.
 * - A received TCP segment reaches nx_tcp_socket_receive in packets of at
 *   most the pool's payload; a UDP datagram longer than one packet's payload
 *   is dropped and counted (nx_udp_socket_dropped).
 * - The peer MSS reported is at most 1460.
 *
 * Typical virtual-time test
 * -------------------------
 *     nx_host_use_sim();
 *     tx_host_boot(app, &cfg);                     // app creates pool, IP, sockets
 *     NX_SIM_PEER *p = nx_sim_tcp_connect(IP(10,0,0,2), 4000, 3001, 1460);
 *     tx_host_run_for(10);
 *     nx_sim_tcp_send(p, "hello", 5);
 *     tx_host_run_for(10);
 *     ... nx_sim_tcp_segment(p, 0, buf, sizeof buf) ...
 *     tx_host_shutdown();
 *     nx_host_shutdown();                          // after the kernel's
 *
 * Simulator
 * ---------
 *     nx_host_use_sockets("127.0.0.1", offset);  before each boot;
 *     nx_host_shutdown();                         after each tx_host_shutdown.
 */
#ifndef NX_HOST_H
#define NX_HOST_H

#include "nx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An IPv4 address in host order from its four numbers. */
#define NX_HOST_IP(a, b, c, d) \
    ((((ULONG)(a)) << 24) | (((ULONG)(b)) << 16) | (((ULONG)(c)) << 8) | (ULONG)(d))

/* ---- choosing the network ----------------------------------------------------*/
/* Host sockets bound to host_address (dotted text) with the port offset.
 * -1 on a bad address or offset; 0 otherwise. */
int  nx_host_use_sockets(const char *host_address, int port_offset);
/* The in-process network of scripted peers. */
void nx_host_use_sim(void);
/* Host sockets: a remote port that goes out as another host port (for tests
 * that stand in for services on privileged ports, e.g. 80 -> 18080), for
 * every remote address; host_port 0 or port itself: unmapped again. */
void nx_host_map_remote_port(UINT port, UINT host_port);
/* The same for one remote address (host order) only, e.g. 127.0.0.2:80 ->
 * 18081 and 127.0.0.3:80 -> 18082, so that services on loopback addresses of
 * their own each take their own requests; an address's entry comes before
 * the entry for every address.  Address 0 is the entry for every address;
 * host_port 0 removes the entry. */
void nx_host_map_remote_port_at(ULONG address, UINT port, UINT host_port);
/* Host sockets: the host port that serves the controller's local TCP port
 * (listening) or UDP port; 0 when the port is not open. */
UINT nx_host_local_port(UINT port, int udp);
/* Host sockets: nonzero while a host peer may be about to answer the
 * controller: a TCP connection with one is being made or is open (neither
 * side has closed it), or a datagram was sent less than half a second of
 * wall time ago.  Lock-free and quick: a clock hold for virtual time
 * (tx_host_set_clock_hold), so that the peers' answers come within the
 * firmware's time-outs.  0 without host sockets. */
int  nx_host_clock_hold(void);
/* Forgets every object of the stack, closes every host socket, stops the
 * host thread.  Call after tx_host_shutdown.  Safe when nothing is in use. */
void nx_host_shutdown(void);
/* Where the layer says things once (a port taken elsewhere, no ICMP socket).
 * Default: standard error.  Returns the previous handler. */
typedef void (*NX_HOST_NOTE_FN)(const char *text);
NX_HOST_NOTE_FN nx_host_set_note_handler(NX_HOST_NOTE_FN fn);
/* Host sockets: a port the controller binds by number (a TCP port it listens
 * on, a UDP port) whose host port cannot be had (`error`: the bind's errno,
 * EACCES for a privileged port; 0 when port + offset lies past the last
 * port).  Without a handler it takes a port of the host's choice and says
 * so once.  The handler (kernel context) returns one of:
 *   NX_HOST_PORT_REFUSE        a port the controller serves: the listen or
 *                              bind fails with NX_PORT_UNAVAILABLE;
 *   NX_HOST_PORT_MOVE          a port of the host's choice, said once;
 *   NX_HOST_PORT_MOVE_QUIETLY  a client's port (its server answers where a
 *                              request came from): the same, without a word.
 * Returns the previous handler. */
#define NX_HOST_PORT_REFUSE       0
#define NX_HOST_PORT_MOVE         1
#define NX_HOST_PORT_MOVE_QUIETLY 2
typedef int (*NX_HOST_PORT_TAKEN_FN)(UINT port, int udp, UINT host_port, int error);
NX_HOST_PORT_TAKEN_FN nx_host_set_port_taken_handler(NX_HOST_PORT_TAKEN_FN fn);

/* The board's "hosts" table that DNS look-ups read first (see nx_dns.h);
 * null or "" forgets it.  Read at each look-up. */
void nx_host_set_hosts_file(const char *path);

/* The DHCP server the client speaks to (address 0: none, nobody answers). */
void nx_host_set_dhcp_server(ULONG address, UINT port);

/* ---- the in-process network ---------------------------------------------------
 * Peers are driven from the test's driver between runs, or from their own
 * receive hooks (interrupt context).  Everything a peer sends reaches the
 * controller after the delivery latency (default 1 tick), and everything the
 * controller sends reaches the peer after it; each nx_tcp_socket_send of the
 * controller is one segment at the peer.  Peers live until nx_host_shutdown. */
typedef struct NX_SIM_PEER NX_SIM_PEER;
typedef VOID (*NX_SIM_RECEIVE)(NX_SIM_PEER *peer, const UCHAR *data,
                               ULONG length, VOID *arg);

void nx_sim_set_latency(ULONG ticks);

/* States of a TCP peer */
#define NX_SIM_CONNECTING       1u   /* request sent, not accepted yet */
#define NX_SIM_CONNECTED        2u
#define NX_SIM_REFUSED          3u   /* no listener or listen queue full */
#define NX_SIM_CLOSED_BY_PEER   4u   /* nx_sim_tcp_close */
#define NX_SIM_CLOSED_BY_CONTROLLER 5u

/* A TCP peer at address:port that connects to the controller's port.  mss 0:
 * the peer gives no MSS (nx_tcp_socket_mss_peer_get fails). */
NX_SIM_PEER *nx_sim_tcp_connect(ULONG address, UINT port, UINT controller_port,
                                ULONG mss);
/* A TCP peer listening at address:port for the controller's connects; each
 * connection it accepts is a peer of its own (nx_sim_tcp_accepted). */
NX_SIM_PEER *nx_sim_tcp_server(ULONG address, UINT port, ULONG mss);
NX_SIM_PEER *nx_sim_tcp_accepted(NX_SIM_PEER *server, UINT index);
/* 0 when sent; -1 when the peer is not connected. */
int   nx_sim_tcp_send(NX_SIM_PEER *peer, const VOID *data, ULONG length);
/* The peer closes its side (the controller sees the disconnect). */
int   nx_sim_tcp_close(NX_SIM_PEER *peer);
/* The peer stops reading (0: its window closes) or reads again.  While it
 * does not read, what the controller sends is held in the network: a send
 * waits once the socket's transmit queue of full segments is held, and a
 * disconnect whose wait ends first resets the connection (the held bytes are
 * dropped).  Reading again takes what was held at the next delivery. */
void  nx_sim_tcp_set_reading(NX_SIM_PEER *peer, UINT reading);
UINT  nx_sim_tcp_state(NX_SIM_PEER *peer);
/* Segments the peer received from the controller: their count, one of them
 * (returns its length, copies at most max bytes), all bytes in order. */
ULONG nx_sim_tcp_segments(NX_SIM_PEER *peer);
ULONG nx_sim_tcp_segment(NX_SIM_PEER *peer, ULONG index, VOID *buffer, ULONG max);
ULONG nx_sim_tcp_received(NX_SIM_PEER *peer, VOID *buffer, ULONG max);
/* The controller's local port of the connection (0 before). */
UINT  nx_sim_tcp_controller_port(NX_SIM_PEER *peer);

/* A UDP peer at address:port. */
NX_SIM_PEER *nx_sim_udp_peer(ULONG address, UINT port);
/* Sends one datagram to the controller's port (to_address: the controller's
 * address, or a multicast group the controller joined). */
int   nx_sim_udp_send(NX_SIM_PEER *peer, ULONG to_address, UINT to_port,
                      const VOID *data, ULONG length);
ULONG nx_sim_udp_datagrams(NX_SIM_PEER *peer);
/* Datagram index: length (copies at most max); *from_port the controller's
 * port it came from. */
ULONG nx_sim_udp_datagram(NX_SIM_PEER *peer, ULONG index, VOID *buffer,
                          ULONG max, UINT *from_port);

/* Runs fn(peer, data, length, arg) in interrupt context for every segment or
 * datagram the peer receives (after it is recorded).  A TCP server peer's
 * hook is taken by every connection it accepts afterwards. */
void  nx_sim_set_receive(NX_SIM_PEER *peer, NX_SIM_RECEIVE fn, VOID *arg);

/* ICMP routes.  An echo to destination with time to live t is answered by
 * hop t (t <= count) with time exceeded from its address, or by the
 * destination with an echo reply; each answers after its delay in ticks,
 * or never when silent.  Destinations without a route do not answer. */
typedef struct NX_SIM_HOP
{
    ULONG address;
    ULONG delay_ticks;
    UINT  silent;
} NX_SIM_HOP;
void nx_sim_icmp_route(ULONG destination, const NX_SIM_HOP *hops, UINT count,
                       ULONG destination_delay, UINT destination_silent);

/* Every delivery of the network with its tick, one line each (for tests
 * that compare runs). */
const char *nx_sim_trace(void);

#ifdef __cplusplus
}
#endif

#endif /* NX_HOST_H */
