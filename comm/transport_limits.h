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
    // reply (or what is left of it) is dropped.
    TRANSPORT_PACKET_WAIT = 200
};

#endif
