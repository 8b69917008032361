#include "comm/server.h"

#include <cstring>

#include "comm/serial_console.h"
#include "comm/transport_limits.h"
#include "common/cpu/lazy_mutex.h"
#include "common/cpu/mon_calls.h"
#include "system/buffs.h"

SERVER_THREAD_RECORD server_thread_array[SERVER_THREAD_COUNT];
TX_MUTEX server_mutex;
NX_PACKET_POOL* pool_ptr = nullptr;
int error_counter = 0;

namespace {
const ULONG kReceiveWait = 6000;   // a connection silent this long is closed
const ULONG kAcceptWait = 500;
const ULONG kDefaultMss = 1460;
const ULONG kDisconnectWait = 4;
const ULONG kIdleSlice = 1;        // ticks between looks of the idle hook
}  // namespace

// ---- CServer ---------------------------------------------------------------------

CServer::CServer()
    : m_nMSS(kDefaultMss),
      m_pSocket(nullptr),
      m_pListener(nullptr),
      m_pListenerArg(nullptr),
      m_pIdle(nullptr),
      m_pIdleArg(nullptr),
      m_bCloseRequested(0),
      m_bSendFailed(0) {
  memset(&m_OwnerMutex, 0, sizeof m_OwnerMutex);
}

CServer::~CServer() {}

int CServer::Poll() {
  if (m_bCloseRequested) {
    m_bCloseRequested = 0;
    return 0;
  }
  if (!m_pSocket) return 0;
  NX_PACKET* packet = nullptr;
  ULONG silent = 0;
  for (;;) {
    ULONG wait = kReceiveWait - silent;
    if (m_pIdle && m_pIdle(m_pIdleArg) && wait > kIdleSlice) wait = kIdleSlice;
    UINT status = nx_tcp_socket_receive(m_pSocket, &packet, wait);
    if (status == NX_SUCCESS) break;
    silent += wait;
    if (status != NX_NO_PACKET || silent >= kReceiveWait) return 0;
  }
  if (m_pUpperLayer)
    m_pUpperLayer->ProcessData(packet->nx_packet_prepend_ptr,
                               static_cast<unsigned long>(packet->nx_packet_append_ptr - packet->nx_packet_prepend_ptr));
  nx_packet_release(packet);
  return 1;
}

int CServer::SendData(unsigned char* data, unsigned long length) {
  NX_TCP_SOCKET* socket = m_pSocket;
  if (!socket || !data || m_bSendFailed) return 0;
  unsigned long mss = m_nMSS ? m_nMSS : kDefaultMss;
  unsigned long sent = 0;
  while (sent < length) {
    NX_PACKET* packet = nullptr;
    // No packet in time (the pool drained by other sockets): on a stream the
    // rest of the reply cannot be dropped alone, the connection ends.
    if (nx_packet_allocate(pool_ptr, &packet, NX_TCP_PACKET, TRANSPORT_PACKET_WAIT) != NX_SUCCESS) {
      SendFailed(socket);
      return 0;
    }
    unsigned long room = static_cast<unsigned long>(packet->nx_packet_data_end - packet->nx_packet_prepend_ptr);
    unsigned long n = length - sent;
    if (n > mss) n = mss;
    if (n > room) n = room;
    memcpy(packet->nx_packet_prepend_ptr, data + sent, n);
    packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + n;
    packet->nx_packet_length = n;
    // A peer that stopped reading, or gone: the same.
    if (nx_tcp_socket_send(socket, packet, TRANSPORT_SEND_WAIT) != NX_SUCCESS) {
      nx_packet_release(packet);
      SendFailed(socket);
      return 0;
    }
    sent += n;
  }
  return 0;
}

// Ends the connection whose reply could not go out whole: the peer sees it
// close (reset when it holds back what was sent), never the next reply after
// a cut one.  The serving thread, perhaps waiting for data (the send may come
// from another thread), finds the connection gone and ends it.
void CServer::SendFailed(NX_TCP_SOCKET* socket) {
  m_bSendFailed = 1;
  m_bCloseRequested = 1;
  nx_tcp_socket_disconnect(socket, kDisconnectWait);
}

int CServer::ProcessData(unsigned char*, unsigned long) { return -1; }

bool CServer::InputWaiting() const {
  NX_TCP_SOCKET* socket = m_pSocket;
  return socket && socket->nx_tcp_socket_receive_queue_count != 0;
}

bool CServer::PeerGone() const {
  NX_TCP_SOCKET* socket = m_pSocket;
  return !socket || m_bCloseRequested || m_bSendFailed || socket->nx_tcp_socket_state != NX_TCP_ESTABLISHED;
}

void CServer::ConfigureDriver(unsigned short port) {
  // Refused when it exists already (a second port of this stack).
  tx_mutex_create(&m_OwnerMutex, const_cast<CHAR*>("server owner"), TX_NO_INHERIT);
  server_thread_listen_setup(port, this);
}

void CServer::SetConnectionListener(ConnectionListener fn, void* arg) {
  m_pListener = fn;
  m_pListenerArg = arg;
}

void CServer::SetIdleHook(IdleHook fn, void* arg) {
  m_pIdle = fn;
  m_pIdleArg = arg;
}

bool CServer::AcquireOwner() {
  // Made by ConfigureDriver; a server given its port through the listen
  // set-up alone makes it here (a get on a mutex never made is a fault).
  return lazy_mutex_make(&m_OwnerMutex, "server owner", TX_NO_INHERIT) &&
         tx_mutex_get(&m_OwnerMutex, TX_WAIT_FOREVER) == TX_SUCCESS;
}

void CServer::ReleaseOwner() { tx_mutex_put(&m_OwnerMutex); }

void CServer::NotifyConnection(bool started) {
  if (started) {
    m_bCloseRequested = 0;
    m_bSendFailed = 0;
  }
  if (m_pListener) m_pListener(m_pListenerArg, started);
}

// ---- the pool of server threads ------------------------------------------------

void server_thread_initialize(NX_IP* ip, void* stack_memory, NX_PACKET_POOL* pool) {
  pool_ptr = pool;
  unsigned char* stacks = static_cast<unsigned char*>(stack_memory);
  for (int i = 0; i < SERVER_THREAD_COUNT; ++i) {
    SERVER_THREAD_RECORD& r = server_thread_array[i];
    memset(&r, 0, sizeof r);
    UINT status = tx_thread_create(&r.thread, const_cast<CHAR*>("server thread"), server_thread_entry,
                                   reinterpret_cast<ULONG_PTR>(&r), stacks + i * SERVER_THREAD_STACK,
                                   SERVER_THREAD_STACK, 7, 7, TX_NO_TIME_SLICE, TX_DONT_START);
    if (status != TX_SUCCESS) {
      ++error_counter;
      serial_console_printf("Status 5 = %d\n\r", status);
    }
    status = nx_tcp_socket_create(ip, &r.socket, const_cast<CHAR*>("server thread socket"), NX_IP_NORMAL,
                                  NX_FRAGMENT_OKAY, 128, 8191, NX_NULL, server_thread_disconnect_callback);
    if (status != NX_SUCCESS) {
      ++error_counter;
      serial_console_printf("Status 6 = %d\n\r", status);
    }
    status = nx_tcp_socket_transmit_configure(&r.socket, 20, 300, 10, 0);
    if (status != NX_SUCCESS) {
      ++error_counter;
      serial_console_printf("TX Config = %d\n\r", status);
    }
    r.ip = ip;
    r.available = 1;
  }
  tx_mutex_create(&server_mutex, const_cast<CHAR*>("server mutex"), TX_NO_INHERIT);
}

namespace {

// The search of listen and relisten: the first available record, in pool
// order, that the call accepts; a failed record is retired.
int setup(unsigned port, CServer* owner, bool relisten) {
  tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
  int result = 1;
  for (SERVER_THREAD_RECORD& r : server_thread_array) {
    if (!r.available) continue;
    r.relisten = 0;
    r.available = 0;
    r.owner = owner;
    r.port = port;
    UINT status = relisten ? nx_tcp_server_socket_relisten(r.ip, port, &r.socket)
                           : nx_tcp_server_socket_listen(r.ip, port, &r.socket, 1, server_thread_listen_callback);
    if (status == NX_SUCCESS || (relisten && status == NX_CONNECTION_PENDING)) {
      result = 0;
      break;
    }
    serial_console_printf("Status 5 = %d\n\r", status);
  }
  tx_mutex_put(&server_mutex);
  return result;
}

}  // namespace

int server_thread_listen_setup(unsigned port, CServer* owner) { return setup(port, owner, false); }

int server_thread_relisten_setup(unsigned port, CServer* owner) { return setup(port, owner, true); }

void server_thread_relisten_retry() {
  for (SERVER_THREAD_RECORD& r : server_thread_array) {
    if (r.relisten) {
      server_thread_relisten_setup(r.port, r.owner);
      return;
    }
  }
}

void server_thread_listen_callback(NX_TCP_SOCKET* socket, UINT) {
  SERVER_THREAD_RECORD* r = reinterpret_cast<SERVER_THREAD_RECORD*>(socket);
  tx_thread_resume(&r->thread);
}

void server_thread_disconnect_callback(NX_TCP_SOCKET* socket) {
  SERVER_THREAD_RECORD* r = reinterpret_cast<SERVER_THREAD_RECORD*>(socket);
  if (r->connected == 1) {
    r->connected = 0;
    tx_thread_wait_abort(&r->thread);
  }
}

namespace {

// One accepted connection, run through its owner's stack.
void serve(SERVER_THREAD_RECORD& r) {
  CServer* owner = r.owner;
  if (!owner) return;
  // Another port of the same stack may be serving: wait for the stack (the
  // wait ends early when this peer goes away meanwhile).
  if (!owner->AcquireOwner()) return;
  if (r.connected == 1) {
    owner->m_pSocket = &r.socket;
    ULONG mss = 0;
    UINT status = nx_tcp_socket_mss_peer_get(&r.socket, &mss);
    if (status != NX_SUCCESS) {
      mon_printf("s2 = %d\n\r", status);
      mss = kDefaultMss;
    }
    owner->m_nMSS = mss;
    if (r.connected == 1) {
      owner->NotifyConnection(true);
      while (owner->Poll() != 0) {
      }
      owner->NotifyConnection(false);
    }
  }
  owner->ReleaseOwner();
}

}  // namespace

VOID server_thread_entry(ULONG_PTR record) {
  SERVER_THREAD_RECORD& r = *reinterpret_cast<SERVER_THREAD_RECORD*>(record);
  for (;;) {
    if (nx_tcp_server_socket_accept(&r.socket, kAcceptWait) == NX_SUCCESS) {
      tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
      r.connected = 1;
      tx_mutex_put(&server_mutex);
      serve(r);
      r.connected = 0;
      PutBuffer1();  // a K27 file transfer on the connection may hold it
    }
    nx_tcp_socket_disconnect(&r.socket, kDisconnectWait);
    nx_tcp_server_socket_unaccept(&r.socket);

    tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
    r.connected = 0;
    r.available = 1;
    r.relisten = 1;
    server_thread_relisten_retry();
    tx_mutex_put(&server_mutex);

    // Not chosen to listen again, or listening with no request bound yet:
    // sleep until the listen callback resumes this thread.
    UINT old = 7;
    tx_thread_preemption_change(&r.thread, 1, &old);
    if (r.available || r.socket.nx_tcp_socket_bound_next == nullptr) tx_thread_suspend(&r.thread);
    tx_thread_preemption_change(&r.thread, old, &old);
  }
}
