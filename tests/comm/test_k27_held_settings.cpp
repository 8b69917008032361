// Settings changed over K27 while a send holds buffer 1: the port
// manager's own threads in virtual time ("Comm Tasks" polling the serial K27
// port on UART 0, a server thread serving TCP port 3001), a card in.  Each
// setting's reply, and what "SYSTEM.XML" holds on flash and on the card
// (what the next start reads) the moment the reply is there: a power cut
// then keeps what was answered done.  A change that cannot be done is
// refused as busy and changes nothing.  The setting comes on the send's own
// connection, or on the other port while the send is held there: it is
// answered without waiting for the send.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>

#include "board_host.h"
#include "display/CDisplay.h"
#include "nx_host.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "sd_logic.h"
#include "system/SystemFileStore.h"
#include "system/buffs.h"
#include "tests/comm/CommBoardTest.h"
#include "tests/comm/K27AppTestSupport.h"
#include "tests/comm/K27Frames.h"
#include "tests/system/SystemTestEnv.h"

namespace {

using namespace k27test;
using namespace commtest;

const uint8_t kAddress = 5;

template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

class K27HeldSend : public CommBoardTest {
protected:
    void SetUp() override
    {
        CommBoardTest::SetUp();
        // manual dimming, display mode 0: what the start stores
        g_Peripheral.m_Light.SetMode(false, 50, true);
        g_Display.displayMode = 0;
        g_Display.testPattern = 0;
        g_beforeComm = [] { InsertCard(); };
        Boot(kAddress);
        m_pPeer = Connect(3001);
    }

    // A command on the serial line or over TCP, its answer not waited for.
    void Ask(bool serial, const Bytes& payload)
    {
        const Bytes request = packet(kAddress, 0, m_nTag, &payload);
        m_nTag = static_cast<uint8_t>(m_nTag % 15 + 1);
        if (serial) {
            UartText(0);
            m_sSerialGot.clear();
            board_uart_inject(0, request.data(), request.size());
        } else {
            m_nTcpFrom = ReceivedText(m_pPeer).size();
            nx_sim_tcp_send(m_pPeer, request.data(), static_cast<ULONG>(request.size()));
        }
    }
    // The payload of the port's answer to its last command: the last whole
    // packet that came back within two seconds of board time (a client's
    // patience, and then some); empty when none did.
    Bytes Answer(bool serial)
    {
        std::string got;
        size_t at = std::string::npos;
        // 0x55 0xAA, address, length, type, header check, payload, its check
        const auto whole = [&] {
            got = serial ? (m_sSerialGot += UartText(0)) : ReceivedText(m_pPeer).substr(m_nTcpFrom);
            at = got.rfind("\x55\xAA");
            return at != std::string::npos && got.size() >= at + 6 &&
                   got.size() >= at + 7 + static_cast<uint8_t>(got[at + 3]);
        };
        for (ULONG waited = 0; !whole() && waited < 200; waited += 10)
            Run(10);
        if (!whole())
            return Bytes();
        return Bytes(got.begin() + static_cast<long>(at) + 6, got.end() - 1);
    }
    Bytes Exchange(bool serial, const Bytes& payload)
    {
        Ask(serial, payload);
        return Answer(serial);
    }
    int Status(bool serial, const Bytes& payload)
    {
        const Bytes reply = Exchange(serial, payload);
        return reply.size() >= 3 ? reply[2] : -1;
    }

    // A file as a client retrieves it over TCP ("_FLASH\" for the flash copy).
    std::string Retrieve(const std::string& name)
    {
        Bytes request = {0x80, 2, 0};
        request.insert(request.end(), name.begin(), name.end());
        request.resize(3 + 110, 0);
        const Bytes opening = Exchange(false, request);
        if (opening.size() != 152 || opening[124] != 0)
            return "<none>";
        const uint32_t size = opening[120] | opening[121] << 8 | opening[122] << 16 | uint32_t(opening[123]) << 24;
        std::string data;
        for (uint32_t n = 1; data.size() < size; ++n) {
            const Bytes block = Exchange(false, {0x80, 6, 0, uint8_t(n), uint8_t(n >> 8), 0, 0});
            if (block.size() <= 8 || block[2] != 0)
                return "<cut>";
            data.append(block.begin() + 8, block.end());
        }
        return data.substr(0, size);
    }

    // A fresh start with the schedule task running (its table goes with
    // the kernel of the start before), and the end of that task's table
    // with the test's kernel.
    void StartWithScheduleTask()
    {
        TearDown();
        Rebuild(g_ScheduleManager);
        SetUp();
        ASSERT_EQ(1, g_ScheduleManager.Initialize());
        // the engine's lock is made afresh in this run of the kernel
        g_QuorvaneScheduleManager.m_bMutexCreated = 0;
    }
    void EndScheduleTask()
    {
        TearDown();
        Rebuild(g_ScheduleManager);
        SetUp();
    }

    NX_SIM_PEER* m_pPeer = nullptr;
    uint8_t m_nTag = 1;
    std::string m_sSerialGot;  // the serial line's answer so far
    size_t m_nTcpFrom = 0;     // where the TCP port's answer starts
};

bool Holds(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A content-service schedule document whose schedule change flag is `flag`.
std::string ScheduleDocument(int flag)
{
    return "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"" +
           std::to_string(flag) +
           "\"><ns2:TimeSpan aid=\"always\"><ns2:PlayFile fid=\"11\" ufn=\"A11.PNG\" dur=\"PT10S\"/>"
           "</ns2:TimeSpan></ns2:Schedule>";
}

// Run schedule (command 12) of that document.
Bytes RunScheduleRequest()
{
    Bytes run = {0x80, 12, 0};
    const Bytes name = NameField("QUORVANE_SCHEDULE.XML");
    run.insert(run.end(), name.begin(), name.end());
    return run;
}

}  // namespace

// Every setting of the class inside an open card send and an open flash
// send, on the serial line and over TCP, on the send's own port (or, for a
// card send, the other one); then the send ended by its last block or given
// up (the TCP client goes; the serial client falls silent for the line's
// minute).
TEST_F(K27HeldSend, ASettingAnsweredDoneIsStoredBeforeItsAnswer)
{
    struct Setting {
        const char* what;
        Bytes command;
        int status;                        // the reply
        const char* stored;                // in SYSTEM.XML once answered
        std::function<bool()> inForce;     // in force right after the reply
    };
    const Bytes runSchedule = RunScheduleRequest();
    const Setting kSettings[] = {
        {"set dimming automatic", {0x80, 14, 1, 0}, 0, "<DIM mod=\"1\" val=\"",
         [] { return g_Peripheral.m_Light.GetMode() == 1; }},
        {"set display mode 2, pattern 5", {0x80, 16, 2, 5}, 0, "<DSP mod=\"2\" tp=\"5\" src=\"1\"/>",
         [] { return g_Display.displayMode == 2; }},
        // the document is read through buffer 1: refused on the send's
        // thread, nothing started
        {"run schedule", runSchedule, 5, nullptr,
         [] { return g_ScheduleManager.GetRunningSchedule()[0] == '\0'; }},
    };
    const std::string data(200, 'D');
    bool first = true;
    for (const bool serial : {false, true}) {
      for (const bool otherPort : {false, true}) {
        for (const bool flash : {false, true}) {
          for (const bool givenUp : {false, true}) {
            for (const Setting& s : kSettings) {
                if (otherPort && (!s.stored || givenUp || flash))
                    continue;
                SCOPED_TRACE(std::string(s.what) + (serial ? " / serial send" : " / TCP send") +
                             (otherPort ? " / setting on the other port" : "") +
                             (flash ? " / flash send" : " / card send") + (givenUp ? " / given up" : ""));
                if (!first) {
                    TearDown();
                    SetUp();
                }
                first = false;
                const std::string name = flash ? "_FLASH\\TABLE.BIN" : "TABLE.BIN";
                const std::string flashBefore = FlashText("SYSTEM.XML");
                ASSERT_TRUE(Holds(flashBefore, "<DIM mod=\"0\"") && Holds(flashBefore, "<DSP mod=\"0\""))
                    << flashBefore;
                ASSERT_EQ(0, Status(serial, SendRequest(1, name, 1600000000, 2, 100, 200, 200)));
                ASSERT_EQ(0, Status(serial, BlockRequest(1, data.substr(0, 100))));
                // the reply comes within the exchange's time, the send still held
                EXPECT_EQ(s.status, Status(serial != otherPort, s.command));
                EXPECT_TRUE(s.inForce());
                // SYSTEM.XML in flash and on the card: the setting stored, or
                // nothing changed
                const auto expectStored = [&](const std::string& onFlash, const std::string& onCard) {
                    if (s.stored) {
                        EXPECT_TRUE(Holds(onFlash, s.stored)) << onFlash;
                        EXPECT_TRUE(Holds(onCard, s.stored)) << onCard;
                    } else {
                        EXPECT_EQ(flashBefore, onFlash);
                        EXPECT_FALSE(Holds(onCard, "QUORVANE_SCHEDULE.XML")) << onCard;
                    }
                };
                // what a power cut right after the reply leaves
                expectStored(FlashText("SYSTEM.XML"), CardText("SYSTEM.XML"));
                if (!givenUp) {
                    EXPECT_EQ(0, Status(serial, BlockRequest(2, data.substr(100))));
                } else if (serial) {
                    Run(7000);
                    m_pPeer = Connect(3001, 40001);  // the idle TCP client was let go meanwhile
                } else {
                    nx_sim_tcp_close(m_pPeer);
                    Run(20);
                    m_pPeer = Connect(3001, 40001);
                }
                expectStored(FlashText("SYSTEM.XML"), Retrieve("SYSTEM.XML"));
                EXPECT_EQ(givenUp ? "<none>" : data, Retrieve(name));
            }
          }
        }
      }
    }
}

// The reset that clears the card keeps the card's SYSTEM.XML in flash
// first.  A send held open on the other port (its client pausing) does not
// hold the reset: it is answered within the exchange's time, and the flash
// holds the card's copy once it is.  The format itself is not reached
// here: this card is a RAM disk, not a card behind the card driver, so the
// format finds no media of its own, leaves the files as they are and the
// reset answers failed (1).
TEST_F(K27HeldSend, AClearingResetKeepsTheCardsSystemFileWithoutWaitingForTheOtherPortsSend)
{
    const std::string kept = "<SYS>\r\n<DIM mod=\"0\" val=\"7\"/>\r\n</SYS>";
    CardWrite("SYSTEM.XML", kept);
    const std::string data(200, 'D');
    ASSERT_EQ(0, Status(false, SendRequest(1, "TABLE.BIN", 1600000000, 2, 100, 200, 200)));
    ASSERT_EQ(0, Status(false, BlockRequest(1, data.substr(0, 100))));
    EXPECT_EQ(1, Status(true, {0x80, 11, 0, 1}));  // reset display: no blank, clear the card
    EXPECT_EQ(kept, FlashText("SYSTEM.XML"));
    EXPECT_EQ(0, Status(false, BlockRequest(2, data.substr(100))));
}

// A level set while the card was out is held in flash as newer than the
// card.  The card back in, its copy still the older one, a reset that
// clears the card keeps the newer flash copy and its mark (a formatted
// card leaves the next start only flash), rather than the card's copy.  The
// RAM card is not formatted (see above): the reset answers failed.
TEST_F(K27HeldSend, AClearingResetKeepsASettingFlashHoldsAsNewerThanTheCard)
{
    const std::string older = "<SYS>\r\n<DIM mod=\"0\" val=\"7\"/>\r\n</SYS>";
    CardWrite("SYSTEM.XML", older);
    board_sd_set_present(0);  // pulled while the controller runs
    ASSERT_EQ(0, Status(false, {0x80, 14, 0, 30}));
    const std::string newer = FlashText("SYSTEM.XML");
    ASSERT_TRUE(r7_flash_newer_than_card("SYSTEM.XML"));
    board_sd_set_present(1);  // the same card back
    EXPECT_EQ(older, CardText("SYSTEM.XML"));
    EXPECT_EQ(1, Status(true, {0x80, 11, 0, 1}));  // reset display: no blank, clear the card
    EXPECT_EQ(newer, FlashText("SYSTEM.XML"));
    EXPECT_TRUE(r7_flash_newer_than_card("SYSTEM.XML"));
}

// A schedule run is read through buffer 1, which a send held open on the
// other port keeps: the run is refused as busy within its client's time
// (not answered once the send's client lets go, long after its own client
// gave up), and taken again once the send is done.
TEST_F(K27HeldSend, ARunScheduleOnTheOtherPortIsBusyWhileASendIsHeld)
{
    const Bytes run = RunScheduleRequest();
    const std::string data(200, 'D');
    ASSERT_EQ(0, Status(false, SendRequest(1, "TABLE.BIN", 1600000000, 2, 100, 200, 200)));
    ASSERT_EQ(0, Status(false, BlockRequest(1, data.substr(0, 100))));
    EXPECT_EQ(5, Status(true, run));
    EXPECT_EQ(0, Status(false, BlockRequest(2, data.substr(100))));
    // No such document on the card: refused for that, no longer as busy.
    EXPECT_EQ(1, Status(true, run));
}

// While one port's client keeps a send open (buffer 1 held), the other
// port's commands that need buffer 1 are answered within two seconds: a
// send is refused as busy and leaves the card as it was, a retrieval of
// "STATUS.XML" (made afresh in buffer 1) is refused as busy, and the last
// block of the running schedule's document, received while the held send
// was still asking for the buffer, is answered done at once; the schedule
// is run again by the schedule task once the held send ends.  The send held
// on either port.
TEST_F(K27HeldSend, AnotherPortsCommandsNeedingBufferOneAreAnsweredWhileASendIsHeld)
{
    const auto document = ScheduleDocument;
    const Bytes run = RunScheduleRequest();
    Bytes status = {0x80, 2, 0};
    const Bytes statusName = NameField("STATUS.XML");
    status.insert(status.end(), statusName.begin(), statusName.end());
    const std::string data(200, 'D');
    for (const bool heldOnSerial : {false, true}) {
        SCOPED_TRACE(heldOnSerial ? "send held on the serial line" : "send held over TCP");
        StartWithScheduleTask();
        const bool other = !heldOnSerial;
        const int flag = heldOnSerial ? 3 : 1;
        CardWrite("QUORVANE_SCHEDULE.XML", document(flag));
        CardWrite("OTHER.BIN", "old");
        ASSERT_EQ(0, Status(false, run));
        ASSERT_EQ(document(flag), g_QuorvaneScheduleManager.m_sFileText);

        // The running schedule's document comes anew on the other port.
        const std::string next = document(flag + 1);
        const uint16_t half = static_cast<uint16_t>(next.size() / 2 + 1);
        const uint32_t size = static_cast<uint32_t>(next.size());
        ASSERT_EQ(0, Status(other, SendRequest(1, "QUORVANE_SCHEDULE.XML", 1600000000, 2, half, size, size)));
        ASSERT_EQ(0, Status(other, BlockRequest(1, next.substr(0, half))));
        // The held send asks for buffer 1 meanwhile, and has it once the
        // document is in.
        Ask(heldOnSerial, SendRequest(1, "TABLE.BIN", 1600000000, 2, 100, 200, 200));
        Run(20);
        EXPECT_EQ(0, Status(other, BlockRequest(2, next.substr(half))));
        const Bytes opened = Answer(heldOnSerial);
        ASSERT_EQ(3u, std::min<size_t>(3, opened.size()));
        ASSERT_EQ(0, opened[2]);
        ASSERT_EQ(0, Status(heldOnSerial, BlockRequest(1, data.substr(0, 100))));
        EXPECT_EQ(next, CardText("QUORVANE_SCHEDULE.XML"));

        EXPECT_EQ(K27_BUSY, Status(other, SendRequest(1, "OTHER.BIN", 1600000000, 1, 100, 10, 10)));
        EXPECT_EQ("old", CardText("OTHER.BIN"));
        const Bytes retrieval = Exchange(other, status);
        ASSERT_EQ(152u, retrieval.size());
        EXPECT_EQ(K27_BUSY, retrieval[124]);
        // not run again while the send holds the buffer; once it ends, by
        // the schedule task's next pass
        Run(100);
        EXPECT_EQ(document(flag), g_QuorvaneScheduleManager.m_sFileText);
        EXPECT_EQ(0, Status(heldOnSerial, BlockRequest(2, data.substr(100))));
        Run(60);
        EXPECT_EQ(next, g_QuorvaneScheduleManager.m_sFileText);
        EXPECT_EQ(0, Status(other, SendRequest(1, "OTHER.BIN", 1600000000, 1, 100, 3, 3)));
    }
    EndScheduleTask();
}

namespace {

// Something other than a transfer holding buffer 1 (an upload, a load): a
// thread that asks for the area, has it once it is free, and keeps it until
// it is let go.
TX_THREAD g_holderThread;
unsigned char g_holderStack[16 * 1024];
TX_SEMAPHORE g_letGo;
bool g_holding = false;

void Holder(ULONG_PTR)
{
    if (!GetBuffer1())
        return;
    g_holding = true;
    tx_semaphore_get(&g_letGo, TX_WAIT_FOREVER);
    g_holding = false;
    PutBuffer1();
}

}  // namespace

// The running schedule's document comes anew while buffer 1 is about to be
// held by something other than a transfer (an upload that asked for it
// during the send has it as the send ends).  Its last block is answered
// done, the port answers its next commands within a client's time while
// the area stays held, and the schedule is run again by the schedule task
// once the holder lets go.  Over TCP and on the serial line.
TEST_F(K27HeldSend, AReceivedRunningScheduleWaitsForAnUploadsBufferOffTheK27Thread)
{
    const auto document = ScheduleDocument;
    const Bytes run = RunScheduleRequest();
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "TCP");
        StartWithScheduleTask();
        CardWrite("QUORVANE_SCHEDULE.XML", document(1));
        ASSERT_EQ(0, Status(serial, run));
        ASSERT_EQ(document(1), g_QuorvaneScheduleManager.m_sFileText);

        const std::string next = document(2);
        const uint16_t half = static_cast<uint16_t>(next.size() / 2 + 1);
        const uint32_t size = static_cast<uint32_t>(next.size());
        ASSERT_EQ(0, Status(serial, SendRequest(1, "QUORVANE_SCHEDULE.XML", 1600000000, 2, half, size, size)));
        ASSERT_EQ(0, Status(serial, BlockRequest(1, next.substr(0, half))));
        ASSERT_EQ(TX_SUCCESS, tx_semaphore_create(&g_letGo, const_cast<CHAR*>("let go"), 0));
        ASSERT_EQ(TX_SUCCESS, tx_thread_create(&g_holderThread, const_cast<CHAR*>("upload"), Holder, 0,
                                               g_holderStack, sizeof g_holderStack, 16, 16, TX_NO_TIME_SLICE,
                                               TX_AUTO_START));
        Run(20);
        ASSERT_FALSE(g_holding);  // the send has the area
        EXPECT_EQ(0, Status(serial, BlockRequest(2, next.substr(half))));
        EXPECT_TRUE(g_holding);
        EXPECT_EQ(next, CardText("QUORVANE_SCHEDULE.XML"));

        // The port goes on answering while the upload holds the area: a
        // setting at once, a run that needs the area as busy.
        EXPECT_EQ(0, Status(serial, {0x80, 14, 0, 60}));
        EXPECT_EQ(K27_BUSY, Status(serial, run));
        Run(300);
        EXPECT_EQ(document(1), g_QuorvaneScheduleManager.m_sFileText);

        tx_semaphore_put(&g_letGo);
        Run(100);
        EXPECT_FALSE(g_holding);
        EXPECT_EQ(next, g_QuorvaneScheduleManager.m_sFileText);
        EXPECT_STREQ("QUORVANE_SCHEDULE.XML", g_ScheduleManager.GetRunningSchedule());
    }
    EndScheduleTask();
}

namespace {

// A content-service load on its own thread: it holds the schedule engine's
// lock (as it does while it loads a document and tells the service of it)
// until it is let go.
void EngineHolder(ULONG_PTR)
{
    if (!g_QuorvaneScheduleManager.Lock())
        return;
    g_holding = true;
    tx_semaphore_get(&g_letGo, TX_WAIT_FOREVER);
    g_holding = false;
    g_QuorvaneScheduleManager.Unlock();
}

}  // namespace

// The running schedule's document comes anew, buffer 1 free, while a load
// on the content service's thread holds the schedule engine (for as long as
// the service takes to answer).  The port answers its next commands within
// a client's time all the same, and the schedule is run again, off the K27
// thread, once the load is done.  Over TCP and on the serial line.
TEST_F(K27HeldSend, AReceivedRunningScheduleWaitsForALoadOffTheK27Thread)
{
    const auto document = ScheduleDocument;
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "TCP");
        StartWithScheduleTask();
        CardWrite("QUORVANE_SCHEDULE.XML", document(1));
        ASSERT_EQ(0, Status(serial, RunScheduleRequest()));

        ASSERT_EQ(TX_SUCCESS, tx_semaphore_create(&g_letGo, const_cast<CHAR*>("let go"), 0));
        ASSERT_EQ(TX_SUCCESS, tx_thread_create(&g_holderThread, const_cast<CHAR*>("content load"), EngineHolder, 0,
                                               g_holderStack, sizeof g_holderStack, 16, 16, TX_NO_TIME_SLICE,
                                               TX_AUTO_START));
        Run(20);
        ASSERT_TRUE(g_holding);
        const std::string next = document(2);
        const uint32_t size = static_cast<uint32_t>(next.size());
        ASSERT_EQ(0, Status(serial, SendRequest(1, "QUORVANE_SCHEDULE.XML", 1600000000, 1, 1000, size, size)));
        EXPECT_EQ(0, Status(serial, BlockRequest(1, next)));
        EXPECT_EQ(0, Status(serial, {0x80, 14, 0, 60}));
        Run(300);
        EXPECT_EQ(0, Status(serial, {0x80, 14, 0, 55}));
        EXPECT_EQ(document(1), g_QuorvaneScheduleManager.m_sScheduleText);

        tx_semaphore_put(&g_letGo);
        Run(100);
        EXPECT_FALSE(g_holding);
        EXPECT_EQ(next, g_QuorvaneScheduleManager.m_sScheduleText);
        EXPECT_STREQ("QUORVANE_SCHEDULE.XML", g_ScheduleManager.GetRunningSchedule());
    }
    EndScheduleTask();
}
