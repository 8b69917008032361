/*
 * Sends and receives single datagrams on one NetX socket. udp_client_initialize creates the socket
 * and udp_client_configure then binds it and sets the peer, so both must come before any traffic.
 * Receiving takes datagrams from any source and notes that source in the record, where the caller
 * can compare it with the peer.
 */
#include "comm/udp_client.h"

#include <cstring>

#include "comm/transport_limits.h"

UINT udp_client_initialize(UDP_CLIENT* client, NX_IP* ip, NX_PACKET_POOL* pool)
{
    memset(client, 0, sizeof *client);
    client->ip = ip;
    client->pool = pool;
    return nx_udp_socket_create(ip, &client->socket, "udp client socket", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128,
                                UDP_RECEIVE_QUEUE);
}

UINT udp_client_configure(UDP_CLIENT* client, UINT localPort, ULONG address, UINT remotePort)
{
    // Makes the call repeatable, since NetX refuses to bind a socket that is still bound.
    nx_udp_socket_unbind(&client->socket);
    client->peerAddress = address;
    client->peerPort = remotePort;
    return nx_udp_socket_bind(&client->socket, localPort, NX_NO_WAIT);
}

UINT udp_client_send_data(UDP_CLIENT* client, const void* data, ULONG length)
{
    NX_PACKET* packet = nullptr;
    UINT status = nx_packet_allocate(client->pool, &packet, NX_UDP_PACKET, TRANSPORT_PACKET_WAIT);
    if (status != NX_SUCCESS)
        return status;
    status = nx_packet_data_append(packet, const_cast<void*>(data), length, client->pool, TRANSPORT_PACKET_WAIT);
    if (status == NX_SUCCESS)
        status = nx_udp_socket_send(&client->socket, packet, client->peerAddress, client->peerPort);
    if (status != NX_SUCCESS)
        nx_packet_release(packet);
    return status;
}

ULONG udp_client_receive_data(UDP_CLIENT* client, void* buffer, ULONG maximum, ULONG wait)
{
    NX_PACKET* packet = nullptr;
    if (nx_udp_socket_receive(&client->socket, &packet, wait) != NX_SUCCESS || !packet)
        return 0;
    nx_udp_source_extract(packet, &client->sourceAddress, &client->sourcePort);
    ULONG copied = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    // A datagram may span several chained packets. With maximum 100 and parts of 80 and 60 bytes,
    // 80 and then 20 are copied; the rest goes with the release.
    for (NX_PACKET* p = packet; p && copied < maximum; p = p->nx_packet_next) {
        ULONG n = static_cast<ULONG>(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
        if (n > maximum - copied)
            n = maximum - copied;
        memcpy(out + copied, p->nx_packet_prepend_ptr, n);
        copied += n;
    }
    nx_packet_release(packet);
    return copied;
}
