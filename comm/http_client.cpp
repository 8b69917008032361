/*
 * Runs one HTTP/1.0 exchange at a time over the TCP socket embedded in the client block. The _nxe_
 * entries check their arguments and pass on to the _nx_ ones, which do the work. Starting a
 * request binds, connects, sends and takes the first reply packet; on success leftover body bytes
 * are held and the state goes from ready to reading. Packets are then fetched until a fixed byte
 * count is reached. That end, a failure while reading or an early close drops the connection and
 * returns the state to ready.
 */
#include "comm/http_client.h"

#include <cstdio>
#include <cstring>

#include "comm/HttpReply.h"
#include "system/Base64.h"
#include "system/ServiceHosts.h"
#include "tx_api.h"

namespace {

// Applied twice: to the pool's payload size at creation and to the buffer of the first reply
// packet.
const ULONG kMinimumPayload = 300;
// Body bytes expected of every reply; the reply's own length header is not consulted.
const ULONG kExpectedBody = 158;

bool WrongContext()
{
    // Interrupts, initialisation and timers run without a thread of their own.
    return tx_thread_identify() == nullptr;
}

// The id is written last in creation, so a block whose socket could not be made does not pass.
bool Created(const NX_HTTP_CLIENT* client)
{
    return client && client->id == NX_HTTP_ID;
}

// Disconnect comes first because a client socket can only be unbound once it is closed; wait
// bounds the disconnect.
void Drop(NX_HTTP_CLIENT* client, ULONG wait)
{
    nx_tcp_socket_disconnect(&client->socket, wait);
    nx_tcp_client_socket_unbind(&client->socket);
}

// Text is copied into the packet; when that is full, further packets are chained from the client's
// pool, so a long body needs free packets there.
UINT Append(NX_HTTP_CLIENT* client, NX_PACKET* packet, const char* text, ULONG length, ULONG wait)
{
    return nx_packet_data_append(packet, const_cast<char*>(text), length, client->pool, wait);
}

UINT AppendText(NX_HTTP_CLIENT* client, NX_PACKET* packet, const char* text, ULONG wait)
{
    return Append(client, packet, text, static_cast<ULONG>(strlen(text)), wait);
}

} // namespace

UINT _nxe_http_client_create(NX_HTTP_CLIENT* client, CHAR* name, NX_IP* ip, NX_PACKET_POOL* pool, ULONG window)
{
    // A block already carrying the id is refused, since creating it again would zero a live
    // socket.
    if (!ip || ip->nx_ip_id != NX_IP_ID || !client || client->id == NX_HTTP_ID || !pool)
        return NX_PTR_ERROR;
    if (pool->nx_packet_pool_payload_size < kMinimumPayload)
        return NX_HTTP_POOL_ERROR;
    return _nx_http_client_create(client, name, ip, pool, window);
}

UINT _nx_http_client_create(NX_HTTP_CLIENT* client, CHAR* name, NX_IP* ip, NX_PACKET_POOL* pool, ULONG window)
{
    // Zeroing also leaves held null, which fetching and closing rely on.
    memset(client, 0, sizeof *client);
    if (nx_tcp_socket_create(ip, &client->socket, name, NX_IP_NORMAL, NX_DONT_FRAGMENT, 128, window, NX_NULL,
                             NX_NULL) != NX_SUCCESS)
        return NX_HTTP_ERROR;
    client->name = name;
    client->ip = ip;
    client->pool = pool;
    client->state = NX_HTTP_STATE_READY;
    client->id = NX_HTTP_ID;
    return NX_SUCCESS;
}

UINT _nxe_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, CHAR* resource, CHAR* body,
                                    ULONG bodyLength, CHAR* user, CHAR* password, ULONG wait, CHAR* replyText)
{
    if (!Created(client) || !resource)
        return NX_PTR_ERROR;
    if (WrongContext())
        return NX_CALLER_ERROR;
    return _nx_http_client_get_start_DNS(client, server, resource, body, bodyLength, user, password, wait,
                                         replyText);
}

UINT _nx_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, CHAR* resource, CHAR* body,
                                   ULONG bodyLength, CHAR* user, CHAR* password, ULONG wait, CHAR* replyText)
{
    if (client->state != NX_HTTP_STATE_READY)
        return NX_HTTP_NOT_READY;
    // With only one of the two given, the request goes out without an Authorization line.
    const bool credentials = user && password;
    // Tested before the bind, so there is nothing to undo. A user of 29 and a password of 29
    // characters make 59 and pass; one more is refused.
    if (credentials && strlen(user) + strlen(password) + 1 > kHttpCredentialsMax)
        return NX_HTTP_ERROR;

    if (nx_tcp_client_socket_bind(&client->socket, NX_ANY_PORT, wait) != NX_SUCCESS)
        return NX_HTTP_ERROR;
    NX_PACKET* request = nullptr;
    if (nx_tcp_client_socket_connect(&client->socket, server, 80, wait) != NX_SUCCESS ||
        nx_packet_allocate(client->pool, &request, NX_TCP_PACKET, wait) != NX_SUCCESS) {
        nx_tcp_client_socket_unbind(&client->socket);
        return NX_HTTP_ERROR;
    }

    const bool post = body && bodyLength != 0;
    // Append results are ORed together, so a single test before sending catches a failure in any
    // of them.
    UINT status = AppendText(client, request, post ? "POST " : "GET ", wait);
    // "abc" becomes "/abc", and an empty resource becomes "/".
    if (resource[0] != '/')
        status |= AppendText(client, request, "/", wait);
    status |= AppendText(client, request, resource, wait);
    status |= AppendText(client, request, " HTTP/1.0 \r\n", wait);
    status |= AppendText(client, request, "Host: " R7_DYNDNS_UPDATE_HOST "\r\n", wait);
    if (credentials) {
        // user ":" password, at most 59 characters: 80 characters of Base64.
        char plain[kHttpCredentialsMax + 1];
        snprintf(plain, sizeof plain, "%s:%s", user, password);
        char encoded[81];
        encode_base64(reinterpret_cast<const unsigned char*>(plain), encoded, static_cast<unsigned>(strlen(plain)));
        status |= AppendText(client, request, "Authorization: Basic ", wait);
        status |= AppendText(client, request, encoded, wait);
        status |= AppendText(client, request, "\r\n", wait);
    }
    status |= AppendText(client, request, "User-Agent: R7 Firmware/3.11 Quorvane INC\r\n", wait);
    if (post) {
        char length[32];
        snprintf(length, sizeof length, "Content-Length: %lu\r\n", static_cast<unsigned long>(bodyLength));
        status |= AppendText(client, request, length, wait);
    }
    // The empty line ends the headers, so it must follow the last of them and precede the body.
    status |= AppendText(client, request, "\r\n", wait);
    if (post)
        status |= Append(client, request, body, bodyLength, wait);

    // A packet that was not sent still belongs to the caller and must be released here; after a
    // successful send the stack owns it.
    if (status != NX_SUCCESS || nx_tcp_socket_send(&client->socket, request, wait) != NX_SUCCESS) {
        nx_packet_release(request);
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }

    NX_PACKET* reply = nullptr;
    if (nx_tcp_socket_receive(&client->socket, &reply, wait) != NX_SUCCESS || !reply) {
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }
    // Only a 2xx status goes on. Otherwise the reply text is still handed over, and the state
    // stays ready for another request.
    if (http_status_class(reply->nx_packet_prepend_ptr,
                          static_cast<unsigned long>(reply->nx_packet_append_ptr - reply->nx_packet_prepend_ptr)) !=
        '2') {
        const unsigned long length =
            static_cast<unsigned long>(reply->nx_packet_append_ptr - reply->nx_packet_prepend_ptr);
        if (replyText)
            http_reply_text(reply->nx_packet_prepend_ptr, length, http_body_start(reply->nx_packet_prepend_ptr, length),
                            replyText);
        nx_packet_release(reply);
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }
    // A reply in a small buffer is moved to a packet of the client's pool; if the copy fails, the
    // original is used as it is.
    if (static_cast<ULONG>(reply->nx_packet_data_end - reply->nx_packet_data_start) < kMinimumPayload) {
        NX_PACKET* copy = nullptr;
        if (nx_packet_copy(reply, &copy, client->pool, wait) == NX_SUCCESS) {
            nx_packet_release(reply);
            reply = copy;
        }
    }
    const unsigned long length = static_cast<unsigned long>(reply->nx_packet_append_ptr - reply->nx_packet_prepend_ptr);
    const unsigned long start = http_body_start(reply->nx_packet_prepend_ptr, length);
    if (replyText)
        http_reply_text(reply->nx_packet_prepend_ptr, length, start, replyText);
    // A start of 0 counts as failure, so the headers must end within this first packet.
    if (start == 0) {
        nx_packet_release(reply);
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }
    // With 400 bytes and a body start of 250, the packet is trimmed to 150 and held. With headers
    // alone it is released, and the first fetch reads from the socket.
    if (length > start) {
        reply->nx_packet_prepend_ptr += start;
        reply->nx_packet_length -= start;
        client->held = reply;
    } else {
        nx_packet_release(reply);
    }
    client->expectedLength = kExpectedBody;
    client->handedOut = 0;
    client->state = NX_HTTP_STATE_READING;
    return NX_SUCCESS;
}

UINT _nxe_http_client_get_packet(NX_HTTP_CLIENT* client, NX_PACKET** packet, ULONG wait)
{
    if (!Created(client) || !packet)
        return NX_PTR_ERROR;
    if (WrongContext())
        return NX_CALLER_ERROR;
    return _nx_http_client_get_packet(client, packet, wait);
}

UINT _nx_http_client_get_packet(NX_HTTP_CLIENT* client, NX_PACKET** packet, ULONG wait)
{
    *packet = nullptr;
    if (client->state != NX_HTTP_STATE_READING)
        return NX_HTTP_NOT_READY;
    // Completion is reported by a call of its own, after the one that handed out the last bytes.
    if (client->handedOut == client->expectedLength) {
        Drop(client, wait);
        client->state = NX_HTTP_STATE_READY;
        return NX_HTTP_GET_DONE;
    }
    NX_PACKET* next = client->held;
    client->held = nullptr;
    if (!next && nx_tcp_socket_receive(&client->socket, &next, wait) != NX_SUCCESS)
        next = nullptr;
    // After 150 of 158 bytes, a packet of 8 is accepted and one of 9 fails the request. This check
    // keeps handedOut from passing expectedLength, so the subtraction cannot wrap.
    if (!next || next->nx_packet_length > client->expectedLength - client->handedOut) {
        if (next)
            nx_packet_release(next);
        Drop(client, wait);
        client->state = NX_HTTP_STATE_READY;
        return NX_HTTP_FAILED;
    }
    client->handedOut += next->nx_packet_length;
    *packet = next;
    return NX_SUCCESS;
}

VOID http_client_close(NX_HTTP_CLIENT* client, ULONG wait)
{
    if (!Created(client))
        return;
    // The held packet was never handed out, so it must be released here or the pool loses it.
    if (client->held) {
        nx_packet_release(client->held);
        client->held = nullptr;
    }
    Drop(client, wait);
    client->state = NX_HTTP_STATE_READY;
}
