// TCP client transport of the web clients: local port range and time-out.
#ifndef COMM_TCP_CLIENT_H
#define COMM_TCP_CLIENT_H

#include <cstdint>

extern uint32_t uinBeginAt;  // lowest local port
extern uint32_t uinFinalAt;  // highest local port (inclusive)

void tcp_client_set_port_low(unsigned long port);
void tcp_client_set_port_high(unsigned long port);
void tcp_client_set_timeout(unsigned long seconds);
unsigned long tcp_client_get_port_low();
unsigned long tcp_client_get_port_high();
unsigned long tcp_client_get_timeout();

#endif
