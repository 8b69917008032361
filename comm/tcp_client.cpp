/*
 * Carries a request to a server and its reply back over one TCP connection, either as a whole
 * exchange or in steps from tcpclient_open to tcpclient_close. Both forms use the same helpers:
 * do_open binds a local port and connects, do_send cuts the request into packets, do_read feeds
 * the callback and do_close brings the socket back to closed. All records share the mutex, the
 * timer, pCurrentClient and the next port. A failed open or send goes through Fail, which stores
 * the status, closes and frees the mutex.
 */
#include "comm/tcp_client.h"

#include <cstdlib>

#include "comm/ip_printf.h"
#include "peripherals/CPeripheral.h"

uint32_t uinBeginAt = 51000;
uint32_t uinFinalAt = 53000;
TX_MUTEX g_TCPSendMutex;
TX_TIMER g_TCPSendTimer;
TCP_CLIENT_RECORD* pCurrentClient = nullptr;

namespace {

uint32_t s_nTimeout = 60;     // seconds
uint32_t s_nNextPort = 0;     // 0: not chosen yet

const ULONG kChunk = 1000;

// Counts 100 ticks to the second: the default of 60 gives 6000 ticks here and 12000 from LongWait.
ULONG Wait() { return s_nTimeout * 100; }
ULONG LongWait() { return s_nTimeout * 200; }

// Arms the timer for one expiry. ThreadX wants a timer deactivated before tx_timer_change and
// refuses 0 initial ticks, hence the minimum of 1; the last argument 0 keeps it from repeating.
void StartTimer(TCP_CLIENT_RECORD* client, ULONG ticks)
{
    pCurrentClient = client;
    tx_timer_deactivate(&g_TCPSendTimer);
    tx_timer_change(&g_TCPSendTimer, ticks ? ticks : 1, 0);
    tx_timer_activate(&g_TCPSendTimer);
}

// Every end of an exchange that holds the mutex: the timer stopped and the
// record forgotten, so that a late expiry never aborts a later exchange.
void StopTimer()
{
    pCurrentClient = nullptr;
    tx_timer_deactivate(&g_TCPSendTimer);
}

// The timer is stopped while the mutex is still held. In the other order, a thread that took the
// mutex in between could have its freshly armed timer stopped.
void EndExchange()
{
    StopTimer();
    tx_mutex_put(&g_TCPSendMutex);
}

// Tries each port of the range at most once, from s_nNextPort upwards and round to the lowest.
// 51000 to 53000 makes a span of 2001 ports; a range whose end lies below its start counts as the
// single port uinBeginAt.
UINT do_bind(TCP_CLIENT_RECORD* client)
{
    const uint32_t span = uinFinalAt >= uinBeginAt ? uinFinalAt - uinBeginAt + 1 : 1;
    // Chosen at the first bind, and again when the range no longer holds it
    // (a port outside the configured range is never used).
    if (s_nNextPort == 0 || s_nNextPort < uinBeginAt || s_nNextPort > uinFinalAt) {
        srand(static_cast<unsigned>(g_Peripheral.m_Clock.GetLocalTime(false)));
        s_nNextPort = uinBeginAt + static_cast<uint32_t>(rand()) % span;
    }
    // NetX refuses to bind a socket that is still bound, so the previous connection's port is
    // given back first.
    nx_tcp_client_socket_unbind(&client->socket);
    for (uint32_t tries = 0; tries < span; ++tries) {
        const uint32_t port = s_nNextPort;
        ++s_nNextPort;
        if (s_nNextPort > uinFinalAt || s_nNextPort < uinBeginAt)
            s_nNextPort = uinBeginAt;
        if (nx_tcp_client_socket_bind(&client->socket, port, NX_NO_WAIT) == NX_SUCCESS)
            return NX_SUCCESS;
    }
    return TCP_CLIENT_FAILURE;
}

int32_t do_open(TCP_CLIENT_RECORD* client)
{
    if (client->socket.nx_tcp_socket_state != NX_TCP_CLOSED)
        return TCP_CLIENT_NOT_CLOSED;
    UINT status = do_bind(client);
    if (status != NX_SUCCESS) {
        ip_printf("bind failed = %d\n", static_cast<int>(status));
        return TCP_CLIENT_BIND_FAILED;
    }
    status = nx_tcp_client_socket_connect(&client->socket, client->serverAddress,
                                          static_cast<UINT>(client->serverPort), Wait());
    if (status != NX_SUCCESS) {
        ip_printf("Connect failed = %d\n", static_cast<int>(status));
        return TCP_CLIENT_CONNECT_FAILED;
    }
    return 0;
}

// Sends length bytes as a run of packets: 2500 bytes go out as 1000, 1000 and 500. The flags are
// looked at before each packet, so a stack call already waiting first runs to its own limit.
int32_t do_send(TCP_CLIENT_RECORD* client, const unsigned char* data, ULONG length)
{
    ULONG sent = 0;
    while (sent < length) {
        if (client->abort) {
            ip_printf("App Disconnect\n");
            return TCP_CLIENT_ABORTED;
        }
        if (client->peerDisconnected) {
            ip_printf("App Disconnect2\n");
            return TCP_CLIENT_PEER_GONE;
        }
        UINT status = nx_packet_allocate(client->pool, &client->sendPacket, NX_TCP_PACKET, Wait());
        if (status != NX_SUCCESS) {
            client->sendPacket = nullptr;
            ip_printf("Packet All Failed = %d, pool=0x%x\n", static_cast<int>(status),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(client->pool)));
            return TCP_CLIENT_FAILURE;
        }
        const ULONG chunk = length - sent < kChunk ? length - sent : kChunk;
        status = nx_packet_data_append(client->sendPacket, const_cast<unsigned char*>(data + sent), chunk,
                                       client->pool, Wait());
        if (status != NX_SUCCESS) {
            ip_printf("Packet App Failure = %d, send@=%d\n", static_cast<int>(status), static_cast<int>(sent));
            nx_packet_release(client->sendPacket);
            client->sendPacket = nullptr;
            return TCP_CLIENT_FAILURE;
        }
        status = nx_tcp_socket_send(&client->socket, client->sendPacket, Wait());
        if (status != NX_SUCCESS) {
            ip_printf("Secket Send Error = %d\n", static_cast<int>(status));
            nx_packet_release(client->sendPacket);
            client->sendPacket = nullptr;
            return TCP_CLIENT_SEND_FAILED;
        }
        // After a successful send NetX owns the packet and frees it, so the pointer is dropped
        // without a release. After a failed send the packet still belongs to this code.
        client->sendPacket = nullptr;
        sent += chunk;
    }
    return 0;
}

// Receives until the callback sets complete to 1, a receive fails or the timer has fired. Without
// a callback, complete stays 0 and only the last two end the loop. The callback must copy what it
// needs, as the packet is released after it.
int32_t do_read(TCP_CLIENT_RECORD* client)
{
    for (;;) {
        if (client->abort)
            return TCP_CLIENT_ABORTED;
        NX_PACKET* packet = nullptr;
        const UINT status = nx_tcp_socket_receive(&client->socket, &packet, client->receiveWait);
        if (status != NX_SUCCESS)
            return static_cast<int32_t>(status);
        unsigned int complete = 0;
        // A reply packet whose data spans several buffers is handed over
        // buffer by buffer; the callback sees contiguous data each time.
        for (NX_PACKET* part = packet; part != nullptr && complete != 1; part = part->nx_packet_next) {
            const ULONG bytes = static_cast<ULONG>(part->nx_packet_append_ptr - part->nx_packet_prepend_ptr);
            if (client->callback)
                client->callback(part->nx_packet_prepend_ptr, static_cast<unsigned int>(bytes), &complete);
        }
        nx_packet_release(packet);
        // Takes back one post the callback may have made, so the count does not grow from packet
        // to packet; with none it returns at once.
        tx_semaphore_get(&client->receiveSemaphore, TX_NO_WAIT);
        if (complete == 1)
            return 0;
    }
}

int32_t do_close(TCP_CLIENT_RECORD* client)
{
    NX_TCP_SOCKET& s = client->socket;
    if (s.nx_tcp_socket_state == NX_TCP_CLOSED)
        return 0;
    if (s.nx_tcp_socket_state == NX_TCP_SYN_SENT || s.nx_tcp_socket_state == NX_TCP_ESTABLISHED ||
        s.nx_tcp_socket_state == NX_TCP_CLOSE_WAIT) {
        nx_tcp_socket_disconnect(&s, Wait());
        if (s.nx_tcp_socket_state == NX_TCP_CLOSED)
            return 0;
    }
    // The state is read again because the socket may have closed just after the wait ran out.
    // do_open accepts only NX_TCP_CLOSED, so any other state is replaced here.
    if (nx_tcp_socket_state_wait(&s, NX_TCP_CLOSED, Wait()) != NX_SUCCESS && s.nx_tcp_socket_state != NX_TCP_CLOSED)
        s.nx_tcp_socket_state = NX_TCP_CLOSED;
    return 0;
}

// The mutex, after giving up a hold left from an unfinished exchange.
UINT TakeMutex()
{
    // ThreadX counts nested holds by one thread, so a leftover hold would make the count 2 and a
    // single later put would not free the mutex. For a thread that does not own it, this changes
    // nothing.
    tx_mutex_put(&g_TCPSendMutex);
    return tx_mutex_get(&g_TCPSendMutex, LongWait());
}

// An exchange that failed after taking the mutex: the status kept, the
// connection closed, the message (if any) printed, the exchange ended.
void Fail(TCP_CLIENT_RECORD* client, int32_t result, const char* message)
{
    client->status = result;
    do_close(client);
    if (message)
        ip_printf("%s", message);
    EndExchange();
}

// The end of a whole exchange: the reply read, the connection closed.
void ReadAndEnd(TCP_CLIENT_RECORD* client)
{
    const int32_t result = do_read(client);
    if (result != 0)
        ip_printf("TCP read failed = %d\n", static_cast<int>(result));
    do_close(client);
    client->status = result;
    EndExchange();
}

}  // namespace

void tcp_client_set_port_low(unsigned long port) { uinBeginAt = static_cast<uint32_t>(port); }
void tcp_client_set_port_high(unsigned long port) { uinFinalAt = static_cast<uint32_t>(port); }
void tcp_client_set_timeout(unsigned long seconds) { s_nTimeout = static_cast<uint32_t>(seconds); }
unsigned long tcp_client_get_port_low() { return uinBeginAt; }
unsigned long tcp_client_get_port_high() { return uinFinalAt; }
unsigned long tcp_client_get_timeout() { return s_nTimeout; }

void tcp_client_initialize(TCP_CLIENT_RECORD* client, NX_IP* ip, NX_PACKET_POOL* pool, TCP_CLIENT_CALLBACK callback)
{
    client->pool = pool;
    client->peerDisconnected = 0;
    client->status = 0;
    // Fixed from the timeout in force now; a later tcp_client_set_timeout changes the other waits
    // but not this one.
    client->receiveWait = Wait();
    client->ip = ip;
    // A record initialised again keeps its socket and semaphore (both
    // creations are refused then).
    nx_tcp_socket_create(ip, &client->socket, const_cast<CHAR*>("tcp client socket"), NX_IP_NORMAL, NX_FRAGMENT_OKAY,
                         128, 10000, NX_NULL, tcp_client_thread_disconnect_callback);
    tx_semaphore_create(&client->receiveSemaphore, const_cast<CHAR*>("transmit semaphore"), 0);
    client->callback = callback;
    // The first initialisation of the run makes the shared mutex and timer.
    if (tx_mutex_info_get(&g_TCPSendMutex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != TX_SUCCESS) {
        UINT status = tx_mutex_create(&g_TCPSendMutex, const_cast<CHAR*>("tcp send Mutex"), TX_INHERIT);
        if (status != TX_SUCCESS)
            ip_printf("TCP Mutex Create Failure - %d\n", static_cast<int>(status));
        // Created inactive, because StartTimer sets the real time for each exchange; 0 initial
        // ticks would be refused.
        status = tx_timer_create(&g_TCPSendTimer, const_cast<CHAR*>("TCP SEND Timer"), tcp_client_timer_expired, 0,
                                 Wait() ? Wait() : 1, 0, TX_NO_ACTIVATE);
        if (status != TX_SUCCESS)
            ip_printf("failed to create tcp timer = %d\n", static_cast<int>(status));
    }
}

void tcp_client_configure(TCP_CLIENT_RECORD* client, ULONG serverAddress, ULONG serverPort)
{
    client->serverAddress = serverAddress;
    client->serverPort = serverPort;
    client->status = 0;
}

// NetX calls this when the connection is ended by the peer. do_send then stops with -5 before its
// next packet, while do_read goes by the receive status alone.
VOID tcp_client_thread_disconnect_callback(NX_TCP_SOCKET* socket)
{
    // The socket is the record's first member.
    reinterpret_cast<TCP_CLIENT_RECORD*>(socket)->peerDisconnected = 1;
}

VOID tcp_client_timer_expired(ULONG_PTR)
{
    if (pCurrentClient)
        pCurrentClient->abort = 1;
}

void tcp_client_send_data(TCP_CLIENT_RECORD* client, const unsigned char* data, ULONG length)
{
    client->status = 0;
    if (length == 0)
        return;
    if (TakeMutex() != TX_SUCCESS) {
        client->status = TCP_CLIENT_NO_MUTEX;
        ip_printf("failed to get mutex\n");
        tx_mutex_put(&g_TCPSendMutex);
        return;
    }
    StartTimer(client, LongWait());
    client->abort = 0;
    client->peerDisconnected = 0;
    // Ends a connection left over from an earlier exchange, which do_open would refuse with -1.
    do_close(client);
    int32_t result = do_open(client);
    if (result != 0)
        return Fail(client, result, "tcp client open failure\n");
    result = do_send(client, data, length);
    if (result != 0)
        return Fail(client, result, "tcp client send failure\n");
    ReadAndEnd(client);
}

// Sends header and body over one connection; the body may be empty. Without a header nothing is
// done and the status keeps its old value. The timer gets 6000 ticks at the default timeout, half
// of what tcp_client_send_data allows.
void tcp_client_uses_http(TCP_CLIENT_RECORD* client)
{
    if (client->headerLength == 0)
        return;
    const UINT got = TakeMutex();
    if (got != TX_SUCCESS) {
        client->status = TCP_CLIENT_NO_MUTEX;
        ip_printf("failed to get mutex2 - %d\n", static_cast<int>(got));
        return;
    }
    StartTimer(client, Wait());
    client->abort = 0;
    client->peerDisconnected = 0;
    int32_t result = do_open(client);
    if (result == 0)
        result = do_send(client, client->header, client->headerLength);
    if (result != 0)
        return Fail(client, result, nullptr);
    if (client->bodyLength != 0) {
        result = do_send(client, client->body, client->bodyLength);
        if (result != 0)
            return Fail(client, result, "tcp client send failure\n");
    }
    ReadAndEnd(client);
}

// On success the mutex stays held and no timer has been started. On failure the exchange is
// already over.
void tcpclient_open(TCP_CLIENT_RECORD* client)
{
    client->status = 0;
    tx_mutex_put(&g_TCPSendMutex);
    client->abort = 0;
    client->peerDisconnected = 0;
    do_close(client);
    if (tx_mutex_get(&g_TCPSendMutex, LongWait()) != TX_SUCCESS) {
        client->status = TCP_CLIENT_NO_MUTEX;
        ip_printf("failed to get mutex\n");
        tx_mutex_put(&g_TCPSendMutex);
        return;
    }
    const int32_t result = do_open(client);
    if (result != 0)
        return Fail(client, result, "tcp client open failure\n");
    client->status = 0;
}

// The timer starts anew with each call and keeps running through a tcpclient_read that follows.
// Success leaves the status as it was; failure ends the exchange and frees the mutex.
void tcpclient_senddata(TCP_CLIENT_RECORD* client, const unsigned char* data, ULONG length)
{
    if (length == 0)
        return;
    client->peerDisconnected = 0;
    client->abort = 0;
    StartTimer(client, LongWait());
    const int32_t result = do_send(client, data, length);
    if (result != 0)
        Fail(client, result, "tcp client send failure\n");
}

// A failed read does not end the exchange, so tcpclient_close must still follow. No packet within
// receiveWait counts as success here, whereas ReadAndEnd keeps NX_NO_PACKET as the status.
void tcpclient_read(TCP_CLIENT_RECORD* client)
{
    int32_t result = do_read(client);
    if (result != 0) {
        ip_printf("TCP read failed = %d\n", static_cast<int>(result));
        if (result == NX_NO_PACKET)
            result = 0;
    }
    client->status = result;
}

// Sets the status to 0, so the result of tcpclient_read must be taken before this call.
void tcpclient_close(TCP_CLIENT_RECORD* client)
{
    do_close(client);
    client->status = 0;
    EndExchange();
}
