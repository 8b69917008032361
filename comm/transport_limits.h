// What the transports may take of the main packet pool.  The pool is small
// (a few dozen packets) and shared by every socket: a flood on one port must
// leave packets for the others, and a drained pool costs a reply, never a
// thread.
#ifndef COMM_TRANSPORT_LIMITS_H
#define COMM_TRANSPORT_LIMITS_H

enum {
    // Datagrams a UDP socket keeps waiting for its thread; further ones are
    // dropped on arrival (the protocols on UDP answer one request at a time).
    UDP_RECEIVE_QUEUE = 4,
    // Ticks a send waits for a packet; when none comes in that time the
    // reply (or what is left of it) is dropped, and on TCP the connection
    // ends with it.
    TRANSPORT_PACKET_WAIT = 200,
    // Ticks a TCP send waits for a peer that stopped reading to take a
    // segment (as long as a connection may stay silent); then the
    // connection ends.
    TRANSPORT_SEND_WAIT = 6000
};

#endif
