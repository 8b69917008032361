// Fuzz target: any bytes as the byte stream of a K27 link, through the
// framing layer and the command layer, with a RAM card and the flash file
// system behind them.  Every input must end with no memory error or leak and
// without the kernel's run failing.  The controller's restart (reset-display
// command, firmware installation) only records that it was asked for.
#include <cstddef>
#include <cstdint>

#include "FuzzWorker.h"
#include "SystemTestEnv.h"
#include "comm/CK27ApplicationLayer.h"
#include "comm/CK27DataLinkLayer.h"
#include "display/CPlaylistManager.h"
#include "tx_api.h"

extern "C" void __wrap__ZN8CDisplay5ResetEh(void*, unsigned char) {}

namespace {

CK27DataLinkLayer* g_link;
CK27ApplicationLayer* g_app;
FuzzWireSink g_wire;

void set_up()
{
    InsertCard();
    CreateStartupMutexes();
    g_link = new CK27DataLinkLayer();
    g_app = new CK27ApplicationLayer();
    g_wire.SetLayers(g_link, nullptr);
    g_link->SetLayers(g_app, &g_wire);
    g_app->SetLayers(nullptr, g_link);
}

void each(const uint8_t* data, size_t size)
{
    g_link->Configure(1, true, false, 4);
    g_app->m_byMultiplier = 4;
    g_app->m_bAuthenticated = 1;
    g_link->ProcessData(const_cast<uint8_t*>(data), size);
    // each input starts from a fresh link: no transfer, hunting
    g_app->FileRxTimeoutHandler();
    g_link->StartConnection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInWorker(data, size, set_up, each);
    return 0;
}
