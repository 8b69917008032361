// TCP client transport of the web clients and of the discovery reply.
//
// Every exchange opens a fresh connection from a local port of the shared
// range, sends the request in packets of at most 1000 bytes, hands each
// received packet to the record's callback until the callback reports the
// reply complete, and closes.  "tcp send Mutex" lets one exchange of all
// records run at a time; "TCP SEND Timer" bounds an exchange (the sender and
// the reader stop with -4 at their next check once it fired).
#ifndef COMM_TCP_CLIENT_H
#define COMM_TCP_CLIENT_H

#include <cstdint>

#include "nx_api.h"
#include "tx_api.h"

// Receive callback: one received packet's data and length, and the
// completion flag (0 on entry) that the callback sets to 1 at the reply's end.
typedef void (*TCP_CLIENT_CALLBACK)(unsigned char* data, unsigned int length, unsigned int* complete);

// Status values besides 0 (success) and the stack's receive status passed
// through (e.g. NX_NO_PACKET when nothing came within the receive wait).
enum : int32_t {
    TCP_CLIENT_NOT_CLOSED = -1,     // open refused: the socket was not closed
    TCP_CLIENT_BIND_FAILED = -2,    // no local port could be bound
    TCP_CLIENT_CONNECT_FAILED = -3,
    TCP_CLIENT_ABORTED = -4,        // the send timer fired
    TCP_CLIENT_PEER_GONE = -5,      // the peer disconnected during sending
    TCP_CLIENT_SEND_FAILED = -6,
    TCP_CLIENT_NO_MUTEX = -13,      // the send mutex was not obtained
    TCP_CLIENT_FAILURE = 0x43,      // packet, append, port range or disconnect failure
};

struct TCP_CLIENT_RECORD {
    NX_TCP_SOCKET socket;           // first: the record and its socket share one address
    NX_IP* ip;
    ULONG serverAddress;
    ULONG serverPort;
    NX_PACKET* sendPacket;
    NX_PACKET_POOL* pool;
    TX_SEMAPHORE receiveSemaphore;  // "transmit semaphore": the callback may post it
    ULONG peerDisconnected;
    unsigned char* header;          // request in two parts (tcp_client_uses_http)
    ULONG headerLength;
    unsigned char* body;
    ULONG bodyLength;
    TCP_CLIENT_CALLBACK callback;
    ULONG abort;                    // set by the send timer
    int32_t status;                 // result of the last operation
    ULONG receiveWait;              // ticks
};

extern uint32_t uinBeginAt;  // lowest local port
extern uint32_t uinFinalAt;  // highest local port (inclusive)
extern TX_MUTEX g_TCPSendMutex;
extern TX_TIMER g_TCPSendTimer;
extern TCP_CLIENT_RECORD* pCurrentClient;

// Set-up and settings.
void tcp_client_initialize(TCP_CLIENT_RECORD* client, NX_IP* ip, NX_PACKET_POOL* pool,
                           TCP_CLIENT_CALLBACK callback);
void tcp_client_configure(TCP_CLIENT_RECORD* client, ULONG serverAddress, ULONG serverPort);
void tcp_client_set_port_low(unsigned long port);
void tcp_client_set_port_high(unsigned long port);
void tcp_client_set_timeout(unsigned long seconds);
unsigned long tcp_client_get_port_low();
unsigned long tcp_client_get_port_high();
unsigned long tcp_client_get_timeout();
VOID tcp_client_thread_disconnect_callback(NX_TCP_SOCKET* socket);
VOID tcp_client_timer_expired(ULONG_PTR input);

// Whole exchanges; the record's status holds the result.
void tcp_client_send_data(TCP_CLIENT_RECORD* client, const unsigned char* data, ULONG length);
void tcp_client_uses_http(TCP_CLIENT_RECORD* client);

// The exchange in steps: the caller holds the send mutex from tcpclient_open
// to tcpclient_close and checks the status after each step.
void tcpclient_open(TCP_CLIENT_RECORD* client);
void tcpclient_senddata(TCP_CLIENT_RECORD* client, const unsigned char* data, ULONG length);
void tcpclient_read(TCP_CLIENT_RECORD* client);
void tcpclient_close(TCP_CLIENT_RECORD* client);

#endif
