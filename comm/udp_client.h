// A connectionless UDP client on one socket: a fixed peer, one packet per
// send, receive with the datagram's source noted.
#ifndef COMM_UDP_CLIENT_H
#define COMM_UDP_CLIENT_H

#include "nx_api.h"

struct UDP_CLIENT {
    NX_UDP_SOCKET socket;  // "udp client socket"
    NX_IP* ip;
    ULONG peerAddress;
    UINT peerPort;
    NX_PACKET_POOL* pool;
    ULONG sourceAddress;   // of the last datagram received
    UINT sourcePort;
};

// Creates the socket (type of service 0, fragmenting allowed, time to live
// 128, at most UDP_RECEIVE_QUEUE datagrams queued); returns the stack's status.
UINT udp_client_initialize(UDP_CLIENT* client, NX_IP* ip, NX_PACKET_POOL* pool);
// Unbinds, then binds to localPort without waiting; the peer is
// address:remotePort.  Returns the bind's status.
UINT udp_client_configure(UDP_CLIENT* client, UINT localPort, ULONG address, UINT remotePort);
// One packet from the pool (waiting at most TRANSPORT_PACKET_WAIT ticks)
// with the data, sent to the peer; a packet that is not sent goes back to the
// pool.  Returns the stack's status (NX_NO_PACKET: nothing was sent).
UINT udp_client_send_data(UDP_CLIENT* client, const void* data, ULONG length);
// One datagram (waiting wait ticks): its source noted, at most maximum bytes
// copied, the packet released.  Returns the bytes copied, 0 when none came.
ULONG udp_client_receive_data(UDP_CLIENT* client, void* buffer, ULONG maximum, ULONG wait);

#endif
