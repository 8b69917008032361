/*
 * Boots the port manager on a simulated board and kernel whose time advances only as the tests run
 * ticks. SetUp rebuilds the global objects and restores the default switches, a test may then
 * change those, and Boot starts the kernel with app_define as its start-up routine. After that,
 * Run moves time on while the helpers collect what peers and UARTs received.
 */
#include "tests/comm/CommBoardTest.h"

#include <new>

#include "board.h"
#include "board_host.h"
#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "comm/R7MonitorCommands.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "mon_host.h"
#include "system/buffs.h"
#include "system/main.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_host.h"

namespace commtest {

std::string g_console;
bool g_relocation = true;
std::function<void()> g_beforeComm;
bool g_feeder = true;
const ULONG kPeer = 0x0A000063;

namespace {

alignas(16) uint8_t g_poolMemory[R7_BYTE_POOL_SIZE];

// Keeps the monitor's watchdog fed (the port set-up switches it on).
void feeder(ULONG_PTR)
{
    for (;;) {
        mon_watchdog();
        tx_thread_sleep(100);
    }
}

// Stands in for the firmware's start-up and creates what the port manager needs, such as buffers,
// pool and mutexes, before initialising it.
void app_define(void*)
{
    // Static, because the kernel goes on using the thread block and stack after this function has
    // returned.
    static TX_THREAD thread;
    static unsigned char stack[16 * 1024];
    InitBuffers();
    CreateStartupMutexes();
    tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), g_poolMemory, sizeof g_poolMemory);
    tx_mutex_create(&g_Enet.m_DnsMutex, const_cast<CHAR*>("DNS Mutex"), TX_INHERIT);
    msr_write(g_relocation ? (msr_read() | MSR_DR) : (msr_read() & ~uint32_t(MSR_DR)));
    board_start();
    mon_setenv("IPADD", "10.0.0.20");
    mon_setenv("NETMASK", "255.255.255.0");
    mon_addcommand(R7MonitorCommands);
    // Runs after the default environment is set, so a test can override it before the port manager
    // starts.
    if (g_beforeComm)
        g_beforeComm();
    if (g_feeder)
        tx_thread_create(&thread, const_cast<CHAR*>("watchdog feeder"), feeder, 0, stack, sizeof stack, 20, 20,
                         TX_NO_TIME_SLICE, TX_AUTO_START);
    ASSERT_EQ(1, g_Comm.Initialize());
    g_Comm.ResumeCommTask();
}

}  // namespace

void CommBoardTest::SetUp()
{
    FreshBoard();
    board_config_set("clock_tick_hz", "0");
    nx_enet_forget();
    // Destroyed and constructed again in place, so each test starts from constructor state while
    // references to the global stay valid.
    g_Enet.~CR7Enet();
    new (&g_Enet) CR7Enet();
    g_Comm.~CComm();
    new (&g_Comm) CComm();
    nx_host_use_sim();
    board_set_interrupt_handlers(external, nullptr);
    g_console.clear();
    MonHostConsoleToUart(0, 0);
    MonHostSetConsole(1, [](const char* t, size_t n) { g_console.append(t, n); }, [] { return -1; });
    MonHostSelectConsole(1);
    g_relocation = true;
    g_beforeComm = nullptr;
    g_feeder = true;
}

void CommBoardTest::TearDown()
{
    tx_host_shutdown();
    nx_host_shutdown();
    board_uart_set_output(0, nullptr, nullptr);
    board_uart_set_output(1, nullptr, nullptr);
    board_set_interrupt_handlers(nullptr, nullptr);
    // Clears hooks left by a test so that they do not reach the next one.
    g_IsrHooks = IsrHooks();
}

void CommBoardTest::Boot(int address)
{
    // Set before the kernel boots, so that start-up already sees this address.
    board_config_set("address_switch", std::to_string(address).c_str());
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.memory_size = 4 * 1024 * 1024;
    ASSERT_EQ(0, tx_host_boot(app_define, &cfg));
    Run(100);
}

void CommBoardTest::Run(ULONG ticks) { ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(ticks)); }

NX_SIM_PEER* CommBoardTest::Connect(UINT port, UINT peerPort)
{
    NX_SIM_PEER* peer = nx_sim_tcp_connect(kPeer, peerPort, port, 1460);
    // Gives the simulated connection 10 ticks to be established before the peer is used.
    Run(10);
    return peer;
}

std::string CommBoardTest::ReceivedText(NX_SIM_PEER* peer)
{
    std::string all(1 << 20, '\0');
    // Cut to the number of bytes delivered; at most 1 MiB is returned.
    all.resize(nx_sim_tcp_received(peer, reinterpret_cast<UCHAR*>(&all[0]), static_cast<ULONG>(all.size())));
    return all;
}

std::string CommBoardTest::UartText(int uart)
{
    char buffer[8192];
    size_t n = board_uart_collect(uart, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    return std::string(buffer, n);
}

}  // namespace commtest
