// The controller's side of the network for tests: the main packet pool and
// the IP instance (with a test driver in place of the Ethernet driver), made
// in tx_application_define; and a python3 client run beside a real-time
// kernel.
#ifndef TESTS_PLATFORM_NET_NETTESTSUPPORT_H
#define TESTS_PLATFORM_NET_NETTESTSUPPORT_H

#include <string>
#include <vector>

#include "nx_host.h"
#include "tx_host.h"

extern NX_PACKET_POOL g_testPool;
extern NX_IP g_testIp;
// Multicast groups the test driver was asked to join (in order).
extern std::vector<ULONG> g_testDriverGroups;

const ULONG kControllerIp = NX_HOST_IP(172, 16, 192, 25);

// Pool "NetX Main Packet Pool" (1540-byte payloads in 40000 bytes) and
// "NetX IP Instance 0" (priority 5) with ARP, TCP, UDP, ICMP and IGMP on.
// Call from tx_application_define.  0 when everything was made.
UINT net_test_create_stack(ULONG address = kControllerIp);
// The test driver: initialize, enable (link up), multicast join and leave,
// link status; anything else is unhandled.
VOID net_test_driver(NX_IP_DRIVER* request);

// A kernel thread for the test body, started at once (priority 10).
void net_test_thread(void (*body)(ULONG_PTR), ULONG_PTR arg = 0, UINT priority = 10);

// Runs `python3 -c script args...` while the (real-time) kernel runs; the run
// goes on in steps of 5 ticks until the script ends or `seconds` passed.
// Returns the script's standard output; *exitCode its exit status (-1 when it
// was killed after the time); *runResult the first run result that was not
// TX_HOST_RUN_OK.
std::string net_test_python(const std::string& script, const std::vector<std::string>& args, double seconds,
                            int* exitCode, int* runResult);

// A port offset whose ports the tests use are free (the skip-th such one),
// so that parallel test runs do not meet: its ports stay locked for the rest
// of the process, and a later call gives it again while they are free.
int net_test_port_offset(int skip = 0);

#endif
