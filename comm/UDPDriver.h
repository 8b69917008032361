// The UDP transport: CUDPDriver is the bottom layer of the UDP stacks.  Two
// UDP sockets stand behind it, each with its own "udp thread"; a CUDPDriver
// binds one of them to its port, and that thread runs every datagram through
// the stack.  Replies go to the address and port the last datagram came from.
#ifndef COMM_UDPDRIVER_H
#define COMM_UDPDRIVER_H

#include <cstdint>

#include "comm/CProtocol.h"
#include "nx_api.h"

class CUDPDriver : public CProtocol {
 public:
  CUDPDriver();
  ~CUDPDriver() override;

  // Waits for a datagram, notes its source, hands it up; 1, or 0 on failure.
  int Poll() override;
  // One datagram to the last sender; returns length (0, nothing sent, when
  // the data does not fit one packet).  Without a packet of the pool within
  // TRANSPORT_PACKET_WAIT ticks the datagram is dropped.
  int SendData(unsigned char* data, unsigned long length) override;
  int ProcessData(unsigned char* data, unsigned long length) override;
  // Binds a free record's socket to the port.
  virtual void ConfigureDriver(unsigned short port);

  NX_UDP_SOCKET* m_pSocket;
  uint32_t m_nPeerPort;
  uint32_t m_nPeerAddress;
};

enum { UDP_THREAD_COUNT = 2, UDP_THREAD_STACK = 2048 };

struct UDP_THREAD_RECORD {
  NX_UDP_SOCKET socket;  // first member
  TX_THREAD thread;
  NX_IP* ip;
  uint8_t available;
  uint32_t port;
  CUDPDriver* owner;
};

extern UDP_THREAD_RECORD udp_thread_array[UDP_THREAD_COUNT];
extern TX_MUTEX udp_mutex;
extern NX_PACKET_POOL* udp_pool_ptr;
extern int error_counter1;

// Once, from the network set-up: 4096 bytes of stack memory for two threads.
void udp_thread_initialize(NX_IP* ip, void* stack_memory, NX_PACKET_POOL* pool);
// 0 when a record was bound to the port for owner, 1 when neither could be.
int udp_thread_listen_setup(unsigned port, CUDPDriver* owner);
VOID udp_thread_entry(ULONG_PTR record);

#endif
