// A K27 send opened as soon as a start lets the K27 ports run, and held
// open by its client for half a minute: the whole firmware boots in this
// process in virtual time (r7sim's boot loop, its watchdog armed), and a
// client thread of the kernel drives a K27 command layer as a server thread
// does.  The board started once before, and its card lost its copies of
// the identity files.  The start must complete without a watchdog restart
// and bring those files to the card meanwhile, and the send must be stored
// whole when its client ends it: judged from outside afterwards, the flash
// files of the board folder and the card image through mtools.
#include <gtest/gtest.h>

#include <string>

#include "E2eSupport.h"
#include "K27AppTestSupport.h"
#include "comm/CComm.h"
#include "sim/sim.h"
#include "system/CSystemManager.h"
#include "tests/sim/SimPortOffset.h"
#include "tx_api.h"

namespace {

const ULONG kSecond = 100;  // ticks
const ULONG kHold = 30 * kSecond;

int g_boots = 0;
bool g_startDoneBeforeSend = true;
bool g_startedWithSendOpen = false;  // the start's last step came while the send was open
int g_played = -1, g_opened = -1, g_first = -1, g_last = -1;
bool g_clientDone = false;
const std::string kData = Pattern(3000, 57);

TX_THREAD g_clientThread;
unsigned char g_clientStack[64 * 1024];

int Status(const Bytes& reply) { return reply.size() >= 3 ? reply[2] : -1; }

bool CommTasksRun()
{
    UINT state = TX_SUSPENDED;
    return g_Comm.m_bThreadCreated &&
           tx_thread_info_get(&g_Comm.m_CommThread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr) == TX_SUCCESS &&
           state != TX_SUSPENDED;
}

// The start has reached its heartbeat: the identity went to the web clients.
bool StartDone() { return g_SystemManager.m_szGUID[0] != '\0'; }

void Client(ULONG_PTR)
{
    while (!CommTasksRun())
        tx_thread_sleep(1);
    tx_thread_sleep(kSecond);  // the client connects
    K27Host host;
    // The central system's first words: blank the sign (display mode 1),
    // then a file.
    g_played = Status(host.Command(16, 1, {0}));
    g_opened = Status(host.Request(SendRequest(1, "HELD.BIN", 1600000000, 3, 1000, 3000, 3000)));
    g_first = Status(host.Request(BlockRequest(1, kData.substr(0, 1000))));
    g_startDoneBeforeSend = StartDone();
    for (ULONG held = 0; held < kHold; held += kSecond / 2) {
        tx_thread_sleep(kSecond / 2);
        g_startedWithSendOpen = g_startedWithSendOpen || StartDone();
    }
    Status(host.Request(BlockRequest(2, kData.substr(1000, 1000))));
    g_last = Status(host.Request(BlockRequest(3, kData.substr(2000))));
    g_clientDone = true;
}

void Define(void* memory)
{
    if (++g_boots > 1) {
        sim_stop();  // a restart: what the test looks for is over
        return;
    }
    sim_firmware_define(memory);
    tx_thread_create(&g_clientThread, const_cast<CHAR*>("K27 client"), Client, 0, g_clientStack,
                     sizeof g_clientStack, 16, 16, TX_NO_TIME_SLICE, TX_AUTO_START);
}

}  // namespace

TEST(StartupSend, ASendHeldOpenFromTheFirstSecondsNeitherRestartsNorHoldsTheStart)
{
    // A board that started once (its identity and key made; with no
    // client the start waits two minutes for a running display), whose card
    // lost its copies of them: this start brings them back.
    E2eBoard board;
    ASSERT_EQ(0, board.Run(130).status);
    for (const char* name : {"GUID.DAT", "KEY.XML", "CONFIG.XML"}) {
        ASSERT_TRUE(board.HasFlash(name)) << name;
        board.RemoveCard(name);
    }
    CSimPortOffset ports;
    SimOptions options;
    options.boardFolder = board.Folder();
    options.portOffset = ports.Value();
    options.virtualTime = true;
    options.runForSeconds = 45;
    options.firmwareImage = R7SIM_FIRMWARE_IMAGE;
    EXPECT_EQ(0, sim_run(options, Define));

    EXPECT_EQ(1, g_boots) << "the controller restarted";
    EXPECT_EQ(0, g_played);
    EXPECT_EQ(0, g_opened);
    EXPECT_EQ(0, g_first);
    EXPECT_FALSE(g_startDoneBeforeSend);
    EXPECT_TRUE(g_startedWithSendOpen);
    EXPECT_TRUE(g_clientDone);
    EXPECT_EQ(0, g_last);
    const std::string held = board.Card("HELD.BIN");
    EXPECT_TRUE(held == kData) << "HELD.BIN on the card: " << held.size() << " bytes";
    for (const char* name : {"GUID.DAT", "KEY.XML", "CONFIG.XML"})
        EXPECT_EQ(board.Flash(name), board.Card(name)) << name;
    EXPECT_EQ(36u, board.Flash("GUID.DAT").size());
}
