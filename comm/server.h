// The TCP server transport: CServer is the bottom layer of every TCP stack.
// Behind it stands a pool of ten server sockets, each with its own "server
// thread"; a CServer asks the pool for a listening socket on its port, and the
// thread that accepts a connection runs it through the stack until it ends.
// One connection per stack is served at a time: a thread that accepts while
// its owner serves another connection waits until the owner is free.
#ifndef COMM_SERVER_H
#define COMM_SERVER_H

#include <cstdint>

#include "comm/CProtocol.h"
#include "nx_api.h"

class CServer : public CProtocol {
 public:
  CServer();
  ~CServer() override;

  // Waits at most 6000 ticks for data; hands it up and returns 1, or 0 when
  // nothing came (time-out, connection closed, wait aborted).
  int Poll() override;
  // Sends in chunks of at most m_nMSS bytes; 0.  A reply goes out whole or
  // ends the connection: a chunk that gets no packet of the pool within
  // TRANSPORT_PACKET_WAIT ticks, or that a peer which stopped reading does
  // not take within TRANSPORT_SEND_WAIT ticks, drops the rest and closes
  // the connection; nothing more is sent on it.
  int SendData(unsigned char* data, unsigned long length) override;
  // Nothing lies below a transport: -1.
  int ProcessData(unsigned char* data, unsigned long length) override;
  // Asks the pool for a listening socket on the port.
  virtual void ConfigureDriver(unsigned short port);

  // The stack's listener: told when a connection starts being served and
  // when it ends, so that the stack can reset its per-connection state.
  typedef void (*ConnectionListener)(void* arg, bool started);
  void SetConnectionListener(ConnectionListener fn, void* arg);
  // The stack's other input, looked at while Poll waits: the hook runs
  // before each wait for data, and while it returns non-zero (input to
  // pass on may come at any time) the wait is cut into slices of a tick.
  // The silence that closes the connection counts all slices together.
  typedef int (*IdleHook)(void* arg);
  void SetIdleHook(IdleHook fn, void* arg);

  // Serving rights of the one connection at a time (server threads).
  bool AcquireOwner();
  void ReleaseOwner();
  void NotifyConnection(bool started);
  // Ends the connection being served once the data in hand is handled
  // (called from the stack's layers on the serving thread).
  void CloseConnection() { m_bCloseRequested = 1; }
  // The connection being served, for its layers: received data not yet
  // handed up, and the peer gone (its side closed, or the connection being
  // ended).
  bool InputWaiting() const;
  bool PeerGone() const;

  uint32_t m_nMSS;
  NX_TCP_SOCKET* m_pSocket;

 private:
  void SendFailed(NX_TCP_SOCKET* socket);

  TX_MUTEX m_OwnerMutex;
  ConnectionListener m_pListener;
  void* m_pListenerArg;
  IdleHook m_pIdle;
  void* m_pIdleArg;
  uint8_t m_bCloseRequested;
  uint8_t m_bSendFailed;  // the connection is being ended: send nothing more
};

enum { SERVER_THREAD_COUNT = 10, SERVER_THREAD_STACK = 20048 };

struct SERVER_THREAD_RECORD {
  NX_TCP_SOCKET socket;  // first member: the record is reached from its socket
  TX_THREAD thread;
  NX_IP* ip;
  uint8_t available;
  uint32_t port;
  uint8_t connected;
  uint8_t relisten;
  CServer* owner;
};

extern SERVER_THREAD_RECORD server_thread_array[SERVER_THREAD_COUNT];
extern TX_MUTEX server_mutex;
extern NX_PACKET_POOL* pool_ptr;
extern int error_counter;

// Once, from the network set-up: stack memory for ten threads of 20048 bytes.
void server_thread_initialize(NX_IP* ip, void* stack_memory, NX_PACKET_POOL* pool);
// 0 when a record listens on the port for owner, 1 when none could.
int server_thread_listen_setup(unsigned port, CServer* owner);
int server_thread_relisten_setup(unsigned port, CServer* owner);
void server_thread_relisten_retry();
void server_thread_listen_callback(NX_TCP_SOCKET* socket, UINT port);
void server_thread_disconnect_callback(NX_TCP_SOCKET* socket);
VOID server_thread_entry(ULONG_PTR record);

#endif
