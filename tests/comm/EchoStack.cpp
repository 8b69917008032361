#include "tests/comm/EchoStack.h"

#include "system/buffs.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {
unsigned char s_serverStacks[SERVER_THREAD_COUNT * SERVER_THREAD_STACK];
unsigned char s_udpStacks[UDP_THREAD_COUNT * UDP_THREAD_STACK];
}  // namespace

void echo_transports_initialize() {
  InitBuffers();  // the server gives buffer 1 back at every connection's end
  server_thread_initialize(&g_testIp, s_serverStacks, &g_testPool);
  udp_thread_initialize(&g_testIp, s_udpStacks, &g_testPool);
}
