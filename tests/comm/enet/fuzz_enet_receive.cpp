// Fuzz target: any frames on the wire into the Ethernet driver.  The board's
// MAC model, the driver and an IP instance with ARP come up once per process
// in virtual time; each input is cut into frames (a 16-bit big-endian length
// before each, at most 8 frames of at most 1600 bytes), injected, and the
// controller runs on for a few ticks.  Every frame must end handed up, answered
// or dropped, with every packet back in its place: after each input the pool
// holds as many free packets as after the bring-up.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "board_enet.h"
#include "board_host.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/interrupts.h"
#include "enet_host.h"
#include "nx_host.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

alignas(16) uint8_t g_area[1024 * 1024];
NX_IP g_ip;
NX_PACKET_POOL g_pool;
uint8_t g_ipStack[16 * 1024];
uint8_t g_arpCache[1024];
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
ULONG g_freeAfterBringUp = 0;

void bring_up(ULONG_PTR)
{
    if (nx_packet_pool_create(&g_pool, (CHAR*)"main", 1540, g_area + ENET_AREA_USED + 64, 200000) != NX_SUCCESS ||
        nx_ip_create(&g_ip, (CHAR*)"ip", NX_HOST_IP(192, 168, 1, 20), 0xFFFFFF00UL, &g_pool, nx_ppc405_driver,
                     g_ipStack, sizeof g_ipStack, 5) != NX_SUCCESS)
        abort();
    nx_arp_enable(&g_ip, g_arpCache, sizeof g_arpCache);
    ULONG actual = 0;
    nx_ip_status_check(&g_ip, NX_IP_INITIALIZE_DONE, &actual, 100);
}

void app_define(void*)
{
    static TX_THREAD thread;
    static uint8_t stack[64 * 1024];
    board_memory_register("network area", g_area, sizeof g_area);
    nx_set_packet_pool_address(g_area);
    nx_set_mac_address(reinterpret_cast<const char*>(kMac));
    tx_thread_create(&thread, (CHAR*)"bring-up", bring_up, 0, stack, sizeof stack, 10, 10, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
    board_start();
}

void boot_once()
{
    static bool booted = false;
    if (booted)
        return;
    booted = true;
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_config_set("fit_hz", "100");
    board_power_on();
    nx_host_use_sim();
    board_set_interrupt_handlers(external, nullptr);
    TX_HOST_CONFIG config;
    tx_host_config_init(&config);
    if (tx_host_boot(app_define, &config) != 0 || tx_host_run_for(50) != TX_HOST_RUN_OK)
        abort();
    g_freeAfterBringUp = g_pool.nx_packet_pool_available;
    atexit(tx_host_shutdown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    boot_once();
    size_t at = 0;
    for (int frames = 0; frames < 8 && at + 2 <= size; ++frames) {
        size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        if (length > 1600)
            length = 1600;
        enet_inject(data + at, length);
        at += length;
    }
    if (tx_host_run_for(5) != TX_HOST_RUN_OK)
        abort();
    if (g_pool.nx_packet_pool_available != g_freeAfterBringUp)
        abort();  // a packet was lost or kept
    return 0;
}
