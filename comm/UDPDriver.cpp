/*
 * Runs received datagrams through a protocol stack, one thread per bound socket.
 * udp_thread_initialize creates the sockets unbound and the threads suspended; ConfigureDriver
 * then claims a record, binds its socket and resumes its thread, which loops in Poll. The upper
 * layer handles a datagram on that thread, and a reply made meanwhile goes out through SendData to
 * the source Poll has just noted. The records are shared, and udp_mutex guards the claiming of
 * them.
 */
#include "comm/UDPDriver.h"

#include <cstring>

#include "comm/serial_console.h"
#include "comm/transport_limits.h"

UDP_THREAD_RECORD udp_thread_array[UDP_THREAD_COUNT];
TX_MUTEX udp_mutex;
NX_PACKET_POOL* udp_pool_ptr = nullptr;
int error_counter1 = 0;

CUDPDriver::CUDPDriver() : m_pSocket(nullptr), m_nPeerPort(0), m_nPeerAddress(0) {}

CUDPDriver::~CUDPDriver() {}

int CUDPDriver::Poll() {
  if (!m_pSocket) return 0;
  NX_PACKET* packet = nullptr;
  if (nx_udp_socket_receive(m_pSocket, &packet, TX_WAIT_FOREVER) != NX_SUCCESS) return 0;
  ULONG address = 0;
  UINT port = 0;
  nx_udp_source_extract(packet, &address, &port);
  // The source is stored before the data goes up, because a reply sent from within ProcessData
  // already needs it.
  m_nPeerAddress = address;
  m_nPeerPort = port;
  if (m_pUpperLayer)
    m_pUpperLayer->ProcessData(packet->nx_packet_prepend_ptr,
                               static_cast<unsigned long>(packet->nx_packet_append_ptr - packet->nx_packet_prepend_ptr));
  // The upper layer works directly on the packet's memory, so its data pointer ends with this
  // release.
  nx_packet_release(packet);
  return 1;
}

int CUDPDriver::SendData(unsigned char* data, unsigned long length) {
  NX_PACKET* packet = nullptr;
  // No packet in time: the reply is dropped.
  if (nx_packet_allocate(udp_pool_ptr, &packet, NX_UDP_PACKET, TRANSPORT_PACKET_WAIT) != NX_SUCCESS) return length;
  unsigned long room = static_cast<unsigned long>(packet->nx_packet_data_end - packet->nx_packet_prepend_ptr);
  if (length > room || (!data && length)) {
    // More than one datagram's room: refused whole, nothing sent.
    nx_packet_release(packet);
    return 0;
  }
  if (length) memcpy(packet->nx_packet_prepend_ptr, data, length);
  // NetX needs both the append pointer and the length to describe the payload.
  packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + length;
  packet->nx_packet_length = length;
  // After a successful send the packet belongs to NetX; only a failed one is still ours to
  // release.
  if (nx_udp_socket_send(m_pSocket, packet, m_nPeerAddress, m_nPeerPort) != NX_SUCCESS) nx_packet_release(packet);
  return static_cast<int>(length);
}

// Nothing lies below this layer to hand data up to it, so the call is refused.
int CUDPDriver::ProcessData(unsigned char*, unsigned long) { return -1; }

void CUDPDriver::ConfigureDriver(unsigned short port) { udp_thread_listen_setup(port, this); }

void udp_thread_initialize(NX_IP* ip, void* stack_memory, NX_PACKET_POOL* pool) {
  udp_pool_ptr = pool;
  unsigned char* stacks = static_cast<unsigned char*>(stack_memory);
  for (int i = 0; i < UDP_THREAD_COUNT; ++i) {
    UDP_THREAD_RECORD& r = udp_thread_array[i];
    memset(&r, 0, sizeof r);
    // The threads must not start here: udp_thread_entry uses r.owner, which is null until a driver
    // claims the record. Stack 1 begins at byte 2048 of the 4096.
    UINT status = tx_thread_create(&r.thread, const_cast<CHAR*>("udp thread"), udp_thread_entry,
                                   reinterpret_cast<ULONG_PTR>(&r), stacks + i * UDP_THREAD_STACK, UDP_THREAD_STACK,
                                   13, 13, TX_NO_TIME_SLICE, TX_DONT_START);
    if (status != TX_SUCCESS) {
      ++error_counter1;
      serial_console_printf("Status 5 = %d\n\r", status);
    }
    status = nx_udp_socket_create(ip, &r.socket, const_cast<CHAR*>("udp thread socket"), NX_IP_NORMAL,
                                  NX_FRAGMENT_OKAY, 128, UDP_RECEIVE_QUEUE);
    if (status != NX_SUCCESS) {
      ++error_counter1;
      serial_console_printf("Status 6 = %d\n\r", status);
    }
    r.ip = ip;
    r.available = 1;
  }
  tx_mutex_create(&udp_mutex, const_cast<CHAR*>("udp mutex"), TX_NO_INHERIT);
}

int udp_thread_listen_setup(unsigned port, CUDPDriver* owner) {
  tx_mutex_get(&udp_mutex, TX_WAIT_FOREVER);
  int result = 1;
  for (UDP_THREAD_RECORD& r : udp_thread_array) {
    if (!r.available) continue;
    r.available = 0;
    r.port = port;
    // The owner has to be in place before tx_thread_resume, as the thread uses it at once.
    r.owner = owner;
    UINT status = nx_udp_socket_bind(&r.socket, port, TX_NO_WAIT);
    if (status == NX_SUCCESS) {
      tx_thread_resume(&r.thread);
      result = 0;
      break;
    }
    serial_console_printf("Status 5 = %d\n\r", status);
  }
  tx_mutex_put(&udp_mutex);
  return result;
}

VOID udp_thread_entry(ULONG_PTR record) {
  UDP_THREAD_RECORD& r = *reinterpret_cast<UDP_THREAD_RECORD*>(record);
  for (;;) {
    r.owner->m_pSocket = &r.socket;
    // A socket that cannot receive (never in normal running) must not spin
    // this thread: it tries again a tick later.
    if (r.owner->Poll() == 0) tx_thread_sleep(1);
  }
}
