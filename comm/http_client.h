// A small HTTP/1.0 client on the TCP stack: one GET or POST to port 80 of a
// server, the reply's first body characters, then the rest packet by packet.
// Used by the dynamic-DNS update and the public-address check.
#ifndef COMM_HTTP_CLIENT_H
#define COMM_HTTP_CLIENT_H

#include "nx_api.h"

#define NX_HTTP_ID 0x48545450UL  // "HTTP"

// Results besides NX_SUCCESS, NX_PTR_ERROR (7) and NX_CALLER_ERROR (17).
#define NX_HTTP_ERROR 0xE0u             // the request was not started
#define NX_HTTP_FAILED 0xE2u            // the request failed
#define NX_HTTP_POOL_ERROR 0xE9u        // the pool's packets hold under 300 bytes
#define NX_HTTP_NOT_READY 0xEAu         // not in the state the call needs
#define NX_HTTP_GET_DONE 0xECu          // the whole expected body was handed out

#define NX_HTTP_STATE_READY 1u
#define NX_HTTP_STATE_READING 2u

struct NX_HTTP_CLIENT {
    ULONG id;
    CHAR* name;
    ULONG state;
    NX_IP* ip;
    NX_PACKET_POOL* pool;
    ULONG expectedLength;   // body bytes the reply may hand out
    ULONG handedOut;        // body bytes handed out so far
    NX_PACKET* held;        // rest of the first reply packet
    NX_TCP_SOCKET socket;
};

// The credentials and the request line they travel in must fit: user name,
// ":" and password together at most this many characters.
const unsigned kHttpCredentialsMax = 59;

UINT _nxe_http_client_create(NX_HTTP_CLIENT* client, CHAR* name, NX_IP* ip, NX_PACKET_POOL* pool, ULONG window);
UINT _nx_http_client_create(NX_HTTP_CLIENT* client, CHAR* name, NX_IP* ip, NX_PACKET_POOL* pool, ULONG window);

// A GET (or a POST when body has a length) of resource from server:80 with
// the fixed Host and User-Agent lines and, with both given, Basic
// credentials.  replyText (5 characters) gets the first body characters.
UINT _nxe_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, CHAR* resource, CHAR* body,
                                    ULONG bodyLength, CHAR* user, CHAR* password, ULONG wait, CHAR* replyText);
UINT _nx_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, CHAR* resource, CHAR* body,
                                   ULONG bodyLength, CHAR* user, CHAR* password, ULONG wait, CHAR* replyText);

// The next packet of the reply body; the caller releases it.
UINT _nxe_http_client_get_packet(NX_HTTP_CLIENT* client, NX_PACKET** packet, ULONG wait);
UINT _nx_http_client_get_packet(NX_HTTP_CLIENT* client, NX_PACKET** packet, ULONG wait);

// Ends a reply early: disconnects (wait), unbinds, gives back what is held
// and makes the client ready for the next request.
VOID http_client_close(NX_HTTP_CLIENT* client, ULONG wait);

#endif
