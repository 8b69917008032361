// The port manager on the board in virtual time: a fresh board, network
// interface and port manager for every test; Boot lets "Comm Tasks" set the
// ports up.  The monitor's console device 0 is UART 0's line, device 1 a
// capture (g_console).
#ifndef TESTS_COMM_COMMBOARDTEST_H
#define TESTS_COMM_COMMBOARDTEST_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nx_host.h"
#include "tx_api.h"

namespace commtest {

extern std::string g_console;          // the monitor's device 1
extern bool g_relocation;              // false: the network cannot come up
extern std::function<void()> g_beforeComm;  // runs before the port manager starts
extern bool g_feeder;                  // false: no thread keeps the watchdog fed
extern const ULONG kPeer;              // 10.0.0.99, the network's peer

class CommBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Boots with this address switch and lets "Comm Tasks" set the ports up.
    void Boot(int address);
    static void Run(ULONG ticks);
    // A TCP peer connected to a controller port.
    static NX_SIM_PEER* Connect(UINT port, UINT peerPort = 40000);
    // Everything a peer received so far.
    static std::string ReceivedText(NX_SIM_PEER* peer);
    // What a UART's line sent since the last call.
    static std::string UartText(int uart);
};

}  // namespace commtest

#endif
