// Fuzz target: any bytes as the byte stream of a K27 link, through the
// framing layer and the command layer, with a RAM card and the flash file
// system behind them.  Every input must end with no memory error or leak and
// without the kernel's run failing.  The controller's restart (reset-display
// command, firmware installation) only records that it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SystemTestEnv.h"
#include "comm/CK27ApplicationLayer.h"
#include "comm/CK27DataLinkLayer.h"
#include "display/CPlaylistManager.h"
#include "system/buffs.h"
#include "tx_api.h"
#include "tx_host.h"

extern "C" void __wrap__ZN8CDisplay5ResetEh(void*, unsigned char) {}

namespace {

// The wire under the framing layer: replies are dropped.
class WireSink : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(unsigned char*, unsigned long length) override { return static_cast<int>(length); }
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
};

TX_THREAD g_worker;
unsigned char g_stack[64 * 1024];
TX_SEMAPHORE g_go;
std::vector<uint8_t> g_input;
CK27DataLinkLayer* g_link;
CK27ApplicationLayer* g_app;
WireSink g_wire;

void worker(ULONG_PTR)
{
    InsertCard();
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
    g_link = new CK27DataLinkLayer();
    g_app = new CK27ApplicationLayer();
    g_wire.SetLayers(g_link, nullptr);
    g_link->SetLayers(g_app, &g_wire);
    g_app->SetLayers(nullptr, g_link);
    for (;;) {
        tx_semaphore_get(&g_go, TX_WAIT_FOREVER);
        g_link->Configure(1, true, false, 4);
        g_app->m_byMultiplier = 4;
        g_app->m_bAuthenticated = 1;
        g_link->ProcessData(g_input.data(), g_input.size());
        // each input starts from a fresh link: no transfer, hunting
        g_app->FileRxTimeoutHandler();
        g_link->StartConnection();
    }
}

void app_define(void*)
{
    InitBuffers();
    tx_semaphore_create(&g_go, const_cast<CHAR*>("fuzz input"), 0);
    tx_thread_create(&g_worker, const_cast<CHAR*>("fuzz worker"), worker, 0, g_stack, sizeof g_stack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

void boot_once()
{
    static bool booted = false;
    if (booted)
        return;
    booted = true;
    FreshBoard();
    TX_HOST_CONFIG config;
    tx_host_config_init(&config);
    config.memory_size = 4 * 1024 * 1024;
    if (tx_host_boot(app_define, &config) != 0)
        abort();
    atexit(tx_host_shutdown);
    if (tx_host_run_until_idle(1000000) != TX_HOST_RUN_OK)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    boot_once();
    g_input.assign(data, data + size);
    tx_semaphore_put(&g_go);
    if (tx_host_run_until_idle(1000000) != TX_HOST_RUN_OK)
        abort();
    return 0;
}
