#include "comm/tcp_client.h"

uint32_t uinBeginAt = 51000;
uint32_t uinFinalAt = 53000;
static uint32_t s_nTimeout = 60;

void tcp_client_set_port_low(unsigned long port) { uinBeginAt = static_cast<uint32_t>(port); }
void tcp_client_set_port_high(unsigned long port) { uinFinalAt = static_cast<uint32_t>(port); }
void tcp_client_set_timeout(unsigned long seconds) { s_nTimeout = static_cast<uint32_t>(seconds); }
unsigned long tcp_client_get_port_low() { return uinBeginAt; }
unsigned long tcp_client_get_port_high() { return uinFinalAt; }
unsigned long tcp_client_get_timeout() { return s_nTimeout; }
