// Fuzz target: any bytes as the byte stream of an ERTD line, through the
// framing layer and the command layer, with a RAM card and the flash file
// system behind them.  Every input must end with no memory error or leak and
// without the kernel's run failing.
#include <cstddef>
#include <cstdint>

#include "FuzzWorker.h"
#include "SystemTestEnv.h"
#include "comm/CERTDCommandLayer.h"
#include "comm/CERTDTransLayer.h"
#include "display/CPlaylistManager.h"
#include "system/CFileSystem_SD.h"
#include "tx_api.h"

namespace {

CERTDTransLayer* g_trans;
CERTDCommandLayer* g_command;
FuzzWireSink g_wire;

void set_up()
{
    InsertCard();
    fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("ORVANTIS"));
    CardWrite("ORVANTIS\\GAME.R7M", "x");
    CardWrite("A.R7M", "x");
    FlashWrite("Score.r7m", "x");
    tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
    g_trans = new CERTDTransLayer();
    g_command = new CERTDCommandLayer();
    g_wire.SetLayers(g_trans, nullptr);
    g_trans->SetLayers(g_command, &g_wire);
    g_command->SetLayers(nullptr, g_trans);
}

void each(const uint8_t* data, size_t size)
{
    // each input starts hunting for a frame
    g_trans->Restart();
    g_trans->ProcessData(const_cast<uint8_t*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInWorker(data, size, set_up, each);
    return 0;
}
