/*
 * Feeds fuzz inputs one at a time to a callback on a kernel thread. A call stores the input in
 * g_input, puts g_go and runs the kernel until idle; the worker wakes, hands the input to g_each
 * and waits on g_go again.
 */
#include "FuzzWorker.h"

#include <cstdlib>
#include <vector>

#include "SystemTestEnv.h"
#include "system/buffs.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {
TX_THREAD g_worker;
unsigned char g_stack[64 * 1024];
TX_SEMAPHORE g_go;
std::vector<uint8_t> g_input;
void (*g_setUp)();
void (*g_each)(const uint8_t*, size_t);

void worker(ULONG_PTR)
{
    g_setUp();
    for (;;) {
        tx_semaphore_get(&g_go, TX_WAIT_FOREVER);
        g_each(g_input.data(), g_input.size());
    }
}

void app_define(void*)
{
    InitBuffers();
    // The count starts at 0, so after g_setUp the worker blocks until an input is put.
    tx_semaphore_create(&g_go, const_cast<CHAR*>("fuzz input"), 0);
    tx_thread_create(&g_worker, const_cast<CHAR*>("fuzz worker"), worker, 0, g_stack, sizeof g_stack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}
}  // namespace

void FuzzInWorker(const uint8_t* data, size_t size, void (*setUp)(), void (*each)(const uint8_t*, size_t))
{
    static bool booted = false;
    if (!booted) {
        booted = true;
        // Set before the boot because the worker calls g_setUp during the first run; pointers
        // passed by later calls are ignored.
        g_setUp = setUp;
        g_each = each;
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
    g_input.assign(data, data + size);
    tx_semaphore_put(&g_go);
    if (tx_host_run_until_idle(1000000) != TX_HOST_RUN_OK)
        abort();
}
