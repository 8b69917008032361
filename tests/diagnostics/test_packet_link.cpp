// The diagnostic packet link against the link logic's FIFO model: the frames
// on the wire, replies, retries, locks, time-outs and the queues, in
// virtual time.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "board_host.h"
#include "diagnostics/CCadrune4DiagnosticsMAC.h"
#include "display_logic.h"
#include "link_diag.h"
#include "mon_host.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

// Text the link prints reaches this string through the sink installed in SetUp. The sink only
// appends, so a test that compares exact output clears the string first.
std::string g_console;

// Each test starts with two devices: an MLC at address 3 on port 0 and an ISAC at address 7 on
// port 1. The test bodies run the link inside RunInKernel, because stepping it needs the virtual
// tick clock.
class PacketLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_console.clear();
        MonHostSetConsole(0, [](const char* t, size_t n) { g_console.append(t, n); }, nullptr);
        board_link_diag_clear();
        board_link_diag_add(0, LINK_MLC, 3);
        board_link_diag_add(1, LINK_ISAC, 7);
    }
    // Devices refuse writes while locked, and a refused write is retried for many ticks. Tests
    // about something else call this first.
    static void Unlock()
    {
        board_link_diag_device(0, LINK_MLC, 3)->locked = false;
        board_link_diag_device(1, LINK_ISAC, 7)->locked = false;
    }
    // One test sets link_logic to 0 and does not restore it itself. Doing it here also covers a
    // test that leaves early through a failed ASSERT.
    void TearDown() override { board_config_set("link_logic", "1"); }
};

Diagnostic_Packet_Tx Request(uint32_t header, uint32_t type, uint32_t address, std::initializer_list<uint32_t> payload,
                             uint32_t port = 0, uint32_t level = 0)
{
    // Words 2 and 6 stay zero from the value initialisation. Words 3 to 7 go out on the wire in
    // this order, followed by the payload, so word 6 is the zero that the tests pass to Frame as
    // the fourth head word. The payload must fit behind word 8, since nothing here checks its
    // length.
    Diagnostic_Packet_Tx r{};
    r.words[0] = level;
    r.words[1] = port;
    r.words[3] = header;
    r.words[4] = type;
    r.words[5] = address;
    r.words[7] = static_cast<uint32_t>(payload.size());
    unsigned i = 8;
    for (uint32_t w : payload)
        r.words[i++] = w;
    return r;
}

// Steps the link once a tick until a record is queued or the limit passes;
// the ticks taken.
unsigned StepUntilRecord(CCadrune4DiagnosticsMAC& link, unsigned limit = 2000)
{
    // The sleep comes after the check, so a record queued by the first step returns 0 and the
    // clock still shows the tick at which the record was queued. The queue must be empty
    // beforehand, or the loop ends after one step on an old record. A result equal to the limit
    // means that no record came.
    for (unsigned t = 0; t < limit; ++t) {
        link.DiagnosticTask();
        if (!link.ReceiveBufferEmpty())
            return t;
        tx_thread_sleep(1);
    }
    return limit;
}

std::vector<uint32_t> Idle()
{
    // Frame puts this run behind both of its parts, which is why 16 appears twice in the length
    // sum of the first test.
    return std::vector<uint32_t>(16, 0x1BC80u);
}

// The request frame and the fixed second frame, word by word.
std::vector<uint32_t> Frame(std::vector<uint32_t> head, std::vector<uint32_t> payload)
{
    // The head is header, type, address and a zero word. With up to eight payload words this first
    // part is 1 + 4 + 1 + 8 + 4 = 18 words long; ten payload words make it 20.
    std::vector<uint32_t> f = {0x1FB01u};
    f.insert(f.end(), head.begin(), head.end());
    // The count is that of the real payload and leaves out the filler, so a one-word request sends
    // 1 here although eight payload places follow.
    f.push_back(static_cast<uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    // One payload word gets seven fillers, three get five, and eight or more get none because the
    // loop does not start.
    for (size_t i = payload.size(); i < 8; ++i)
        f.push_back(0x1BC05u);
    for (uint32_t w : {0x1BC06u, 0u, 0u, 0x1FD02u})
        f.push_back(w);
    std::vector<uint32_t> idle = Idle();
    f.insert(f.end(), idle.begin(), idle.end());
    // These 15 words are the same whatever the request is; nothing from head or payload enters
    // them.
    for (uint32_t w : {0x1FB01u, 0x1BC13u, 0x1BC10u, 0u, 0x1BC10u, 0u, 0x1BC10u, 0u, 0x1BC10u, 0u, 0x1BC08u,
                       0x1BC06u, 0u, 0u, 0x1FD02u})
        f.push_back(w);
    f.insert(f.end(), idle.begin(), idle.end());
    return f;
}

}  // namespace

TEST_F(PacketLinkTest, FramesCarryFillerUpToEightPayloadWordsAndTheFixedSecondFrame)
{
    // The eight-word request is a write, which a locked device would refuse and the link would
    // repeat.
    Unlock();
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        Diagnostic_Packet_Tx one = Request(0x1BC07u, 2, 3, {1});
        Diagnostic_Packet_Tx eight = Request(0x1BC0Au, 2, 3, {0x9F, 1, 2, 3, 4, 5, 6, 7});
        Diagnostic_Packet_Tx ten = Request(0x1BC0Eu, 6, 7, {0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
        // Frames are cleared before each request, so after the loop only those of the ten-word
        // request are left. Reading the record empties the queue; otherwise the next
        // StepUntilRecord would return at once.
        for (Diagnostic_Packet_Tx* r : {&one, &eight, &ten}) {
            board_link_diag_clear_frames();
            ASSERT_EQ(0, link->SendDiagnosticRequest(r));
            StepUntilRecord(*link, 100);
            link->ReadDiagnosticBuffer();
        }
        const std::vector<std::vector<uint32_t>>& frames = board_link_diag_frames();
        ASSERT_FALSE(frames.empty());
        // Ten payload words are past the filler limit, so the frame holds all ten and no filler.
        EXPECT_EQ(frames.back(), Frame({0x1BC0Eu, 6, 7, 0}, {0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // Literal words of the one-word read: seven fillers.
        const std::vector<uint32_t> literal = {0x1FB01, 0x1BC07, 2, 3, 0, 1, 1, 0x1BC05, 0x1BC05, 0x1BC05,
                                               0x1BC05, 0x1BC05, 0x1BC05, 0x1BC05, 0x1BC06, 0, 0, 0x1FD02};
        // The sum is the 18 literal words, the idle run, the 15-word second frame and the idle run
        // again: 65 words.
        EXPECT_EQ(Frame({0x1BC07u, 2, 3, 0}, {1}).size(), literal.size() + 16 + 15 + 16);
        // Comparing with words written out by hand checks the Frame helper itself, on which the
        // other expectations rest.
        EXPECT_TRUE(std::equal(literal.begin(), literal.end(), Frame({0x1BC07u, 2, 3, 0}, {1}).begin()));
    });
}

TEST_F(PacketLinkTest, EveryFrameMatchesTheWireFormat)
{
    Unlock();
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        struct Case {
            Diagnostic_Packet_Tx request;
            std::vector<uint32_t> frame;
        } cases[] = {
            {Request(0x1BC07u, 2, 3, {1}), Frame({0x1BC07u, 2, 3, 0}, {1})},
            {Request(0x1BC0Au, 2, 3, {0x9F, 1, 2, 3, 4, 5, 6, 7}), Frame({0x1BC0Au, 2, 3, 0}, {0x9F, 1, 2, 3, 4, 5, 6, 7})},
            {Request(0x1BC0Cu, 6, 7, {2, 0, 0}, 1), Frame({0x1BC0Cu, 6, 7, 0}, {2, 0, 0})},
        };
        // The cases cover a read, a full eight-word write and a read on the other port with three
        // payload words.
        for (Case& c : cases) {
            board_link_diag_clear_frames();
            ASSERT_EQ(0, link->SendDiagnosticRequest(&c.request));
            StepUntilRecord(*link, 100);
            const Diagnostic_Packet_Rx r = link->ReadDiagnosticBuffer();
            EXPECT_EQ(r.words[1], 0);
            const std::vector<std::vector<uint32_t>>& frames = board_link_diag_frames();
            ASSERT_FALSE(frames.empty());
            // A read goes out twice because its first reply is dropped, so the loop also proves
            // that a repeated frame equals the first one.
            for (const std::vector<uint32_t>& f : frames)
                EXPECT_EQ(f, c.frame);
            // The register must be left at the payload count plus four: 5, 12 and 7 for the three
            // cases.
            EXPECT_EQ(board_link_register(0x18), c.request.words[7] + 4);
        }
        // The requests carry debug level 0, at which neither the traffic nor the dropped read
        // replies may print.
        EXPECT_TRUE(g_console.empty());
    });
}

// One request against a device with a fault: writes, counters, the record.
TEST_F(PacketLinkTest, RetriesLocksAndTimeOutsAsATable)
{
    // A read spends one extra write on the reply it drops, and that write appears in no error
    // counter. Five hard errors end a request, so a failing read shows 6 writes and a failing
    // write 5. Locked devices count as soft errors and are tried up to 70 writes: 69 soft errors
    // for a read, 70 for a write.
    struct Case {
        const char* name;
        bool read;
        void (*fault)(board_link_device&);
        unsigned writes;
        uint16_t status;
        uint32_t good, timeouts, soft, hard;
    } cases[] = {
        {"good read: first reply dropped", true, [](board_link_device&) {}, 2, 0, 1, 0, 0, 0},
        {"good write", false, [](board_link_device& d) { d.locked = false; }, 1, 0, 1, 0, 0, 0},
        {"one wrong address", true,
         [](board_link_device& d) {
             d.addressOffset = 1;
             // The first faulty reply is the one a read drops anyway. Two are needed for one to be
             // counted, and the third reply is then good: 3 writes, 1 hard error.
             d.faultReplies = 2;
         },
         3, 0, 1, 0, 0, 1},
        {"one CRC error", true,
         [](board_link_device& d) {
             d.crcError = true;
             d.faultReplies = 2;
         },
         3, 0, 1, 0, 0, 1},
        {"one health-flag error", false,
         [](board_link_device& d) {
             d.locked = false;
             d.healthBits = 0x40;
             // A write drops no reply, so a single faulty one is enough to be counted, and the
             // second write succeeds.
             d.faultReplies = 1;
         },
         2, 0, 1, 0, 0, 1},
        {"wrong type for ever", true, [](board_link_device& d) { d.typeOffset = 1; }, 6, 1, 0, 1, 0, 5},
        {"wrong length for ever", false,
         [](board_link_device& d) {
             d.locked = false;
             d.lengthOffset = 1;
         },
         5, 1, 0, 1, 0, 5},
        {"silent read", true, [](board_link_device& d) { d.silent = true; }, 6, 1, 0, 1, 0, 5},
        {"silent write", false, [](board_link_device& d) { d.silent = true; }, 5, 1, 0, 1, 0, 5},
        {"reply past the record", true, [](board_link_device& d) { d.extraWords = 300; }, 6, 1, 0, 1, 0, 5},
        {"runaway FIFO", false,
         [](board_link_device& d) {
             d.locked = false;
             d.extraWords = 1500;
         },
         5, 1, 0, 1, 0, 5},
        {"read locked", true, [](board_link_device& d) { d.readLocked = true; }, 70, 1, 0, 1, 69, 0},
        {"write locked", false, [](board_link_device&) {}, 70, 1, 0, 1, 70, 0},
        {"read lock ignored on a write", false,
         [](board_link_device& d) {
             d.locked = false;
             d.readLocked = true;
         },
         1, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding the device again gives each case a locked device without the faults set by the
        // case before. The write-locked case, which changes nothing, depends on this.
        board_link_diag_add(0, LINK_MLC, 3);
        c.fault(*board_link_diag_device(0, LINK_MLC, 3));
        // The start count runs on over the cases, so only the difference belongs to this one.
        const unsigned startsBefore = board_link_diag_starts();
        RunInKernel([&] {
            // A new link per case starts its counters at zero, which lets the table hold absolute
            // values.
            std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
            // Debug level 2 is not used for printing here; it comes back in word 0 of the record
            // and is checked there.
            Diagnostic_Packet_Tx r = c.read ? Request(0x1BC07u, 2, 3, {1, 0, 0}, 0, 2)
                                            : Request(0x1BC0Au, 2, 3, {0x9E, 1, 5}, 0, 2);
            ASSERT_EQ(0, link->SendDiagnosticRequest(&r));
            const ULONG start = tx_time_get();
            StepUntilRecord(*link);
            ASSERT_FALSE(link->ReceiveBufferEmpty());
            const ULONG took = tx_time_get() - start;
            EXPECT_EQ(link->m_RxQueue.ElemCount, 1);
            const Diagnostic_Packet_Rx rec = link->ReadDiagnosticBuffer();
            EXPECT_EQ(board_link_diag_starts() - startsBefore, c.writes);
            // Word 1 is 0 for a good reply and 1 for a request given up. The words checked next
            // hold level, port, type, address, payload count and first payload word. They are
            // filled in both outcomes, so a caller can tell which request timed out.
            EXPECT_EQ(rec.words[1], c.status);
            EXPECT_EQ(rec.words[0], 2);
            EXPECT_EQ(rec.words[3], 0);
            EXPECT_EQ(rec.words[5], 2);
            EXPECT_EQ(rec.words[6], 3);
            EXPECT_EQ(rec.words[8], 3);
            EXPECT_EQ(rec.words[9], c.read ? 1 : 0x9E);
            const DIAG_STATUS_CNTRS& k = link->m_Counters[0];
            EXPECT_EQ(k.goodReads, c.good);
            EXPECT_EQ(k.timeouts, c.timeouts);
            EXPECT_EQ(k.softErrors, c.soft);
            EXPECT_EQ(k.hardErrors, c.hard);
            // State 0 is where the link can take the next request, and it must be back there after
            // a failure too.
            EXPECT_EQ(link->m_nLinkState, 0u);
            if (c.soft) {  // every soft failure waits more than 10 ticks
                // The last failure ends the request, hence the minus one: 70 soft errors must take
                // more than 690 ticks.
                EXPECT_GT(took, (c.soft - 1) * 10u);
            }
            if (c.good) {
                // The exact comparison holds because StepUntilRecord returns before sleeping, so
                // no tick has passed since the record was queued.
                EXPECT_EQ(k.lastGoodRead, tx_time_get());
                // Record words are 16 bits wide, so the header 0x1BC07 comes back as 0xBC07.
                EXPECT_EQ(rec.words[4], c.read ? 0xBC07 : 0xBC0A);
            }
            if (c.timeouts) {
                EXPECT_EQ(k.lastTimeout, tx_time_get());
            }
        });
    }
}

TEST_F(PacketLinkTest, AReadReplyCarriesTheEchoAndTheDeviceDataAndTheDiscardPrintsNothing)
{
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        board_link_device& isac = *board_link_diag_device(1, LINK_ISAC, 7);
        Diagnostic_Packet_Tx r = Request(0x1BC0Cu, 6, 7, {2, 0, 0}, 1, 3);
        ASSERT_EQ(0, link->SendDiagnosticRequest(&r));
        StepUntilRecord(*link);
        const Diagnostic_Packet_Rx rec = link->ReadDiagnosticBuffer();
        const std::vector<uint16_t>& data = isac.data[2];
        // Word 2 counts the words from word 4 on: five for header, type, address, flags and count,
        // then the three echoed request words, then the device data. The data therefore starts at
        // word 9 + 3 = 12.
        ASSERT_EQ(rec.words[2], 5 + 3 + data.size());
        EXPECT_EQ(rec.words[3], 1);
        EXPECT_EQ(rec.words[4], 0xBC0C);
        EXPECT_EQ(rec.words[7], 0);
        // The device's data for command 2 must follow the echo without a gap and in the same
        // order.
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_EQ(rec.words[12 + i], data[i]) << i;
        EXPECT_EQ(isac.replies[2], 2u);  // the read went twice
        EXPECT_EQ(g_console, "");         // level 3: nothing for the discarded reply
        EXPECT_EQ(link->m_Counters[1].goodReads, 1u);
        // Counters are kept per port, so traffic on port 1 must leave those of port 0 alone.
        EXPECT_EQ(link->m_Counters[0].goodReads, 0u);
    });
}

TEST_F(PacketLinkTest, ReplyTimeOutFollowsTheLinkSpeed)
{
    // The pairs 60 and 61 mark the edge: speeds up to 60 give 4 ticks, higher ones 10.
    struct Case {
        uint8_t speed;
        unsigned timeout;
    } cases[] = {{30, 4}, {60, 4}, {61, 10}, {240, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        board_link_diag_device(0, LINK_MLC, 3)->silent = true;
        RunInKernel([&] {
            std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
            uint8_t speed = c.speed;
            // The link keeps a pointer, not the value, so the variable has to live for as long as
            // the link is stepped.
            link->m_pSpeedSetting = &speed;
            // A write is used because a read would add a sixth transmission for its dropped reply
            // and spoil the tick sum.
            Diagnostic_Packet_Tx r = Request(0x1BC0Au, 2, 3, {0x9E, 0, 1});
            ASSERT_EQ(0, link->SendDiagnosticRequest(&r));
            // The time-out is chosen when the request is sent, so it can be checked before the
            // first step.
            EXPECT_EQ(link->m_nReplyTimeout, c.timeout);
            const ULONG start = tx_time_get();
            StepUntilRecord(*link);
            // Five writes, each given up once more than the time-out has passed.
            EXPECT_EQ(tx_time_get() - start, 5 * (c.timeout + 1));
        });
    }
}

TEST_F(PacketLinkTest, RequestsAreRefusedWithoutLinkLogicAndWhenTheQueueIsFull)
{
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        Diagnostic_Packet_Tx r = Request(0x1BC07u, 2, 3, {1, 0, 0}, 0, 4);
        // The link is not stepped here, so nothing leaves the queue and exactly QUEUE_FULL
        // requests are accepted.
        for (int i = 0; i < CCadrune4DiagnosticsMAC::QUEUE_FULL; ++i)
            ASSERT_EQ(0, link->SendDiagnosticRequest(&r));
        EXPECT_EQ(2, link->SendDiagnosticRequest(&r));
        EXPECT_EQ(g_console, "Tx Queue Full\n\r");
        // With the queue emptied, the next refusal can only come from the missing link logic, and
        // the count of 0 shows that the request was not stored.
        link->ClearQueues();
        board_config_set("link_logic", "0");
        g_console.clear();
        EXPECT_EQ(1, link->SendDiagnosticRequest(&r));
        EXPECT_EQ(link->m_TxQueue.ElemCount, 0);
        EXPECT_EQ(g_console, "No Cadrune Outputs Configured.. Reconfig EPLD\n\r");
        // The return value does not depend on the debug level; only the message does. Level 4
        // prints it and level 2 stays silent.
        r.words[0] = 2;
        g_console.clear();
        EXPECT_EQ(1, link->SendDiagnosticRequest(&r));
        EXPECT_EQ(g_console, "");
    });
}

TEST_F(PacketLinkTest, AFullReplyQueueBacksOffAndTheTimeOutRecordWaitsForRoom)
{
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        Diagnostic_Packet_Rx filler{};
        // A full reply queue leaves no place for a reply, so the link treats each attempt as a
        // soft failure, just as with a locked device.
        for (int i = 0; i < CCadrune4DiagnosticsMAC::QUEUE_FULL; ++i)
            link->m_RxQueue.Enqueue(filler);
        Diagnostic_Packet_Tx r = Request(0x1BC07u, 2, 3, {1, 0, 0});
        Diagnostic_Packet_Tx next = Request(0x1BC07u, 2, 3, {2, 0, 0});
        ASSERT_EQ(0, link->SendDiagnosticRequest(&r));
        ASSERT_EQ(0, link->SendDiagnosticRequest(&next));
        // 69 waits of more than ten ticks each take over 690 ticks, so 1000 are enough for the
        // first request to be given up.
        for (int t = 0; t < 1000; ++t) {
            link->DiagnosticTask();
            tx_thread_sleep(1);
        }
        // Given up: the record waits, the next request waits behind it.
        EXPECT_EQ(link->m_Counters[0].timeouts, 1u);
        EXPECT_EQ(link->m_Counters[0].softErrors, 69u);
        EXPECT_EQ(link->m_RxQueue.ElemCount, CCadrune4DiagnosticsMAC::QUEUE_FULL);
        EXPECT_EQ(link->m_TxQueue.ElemCount, 1);
        // One free place is enough: a single step stores the waiting time-out record, which fills
        // the queue again, and takes the second request from the transmit queue.
        link->ReadDiagnosticBuffer();
        link->DiagnosticTask();
        EXPECT_EQ(link->m_RxQueue.ElemCount, CCadrune4DiagnosticsMAC::QUEUE_FULL);
        EXPECT_EQ(link->m_TxQueue.ElemCount, 0);
        // The queue is first in, first out, so the remaining fillers must be read before the
        // time-out record appears.
        for (int i = 0; i < CCadrune4DiagnosticsMAC::QUEUE_FULL - 1; ++i)
            link->ReadDiagnosticBuffer();
        const Diagnostic_Packet_Rx timeout = link->ReadDiagnosticBuffer();
        EXPECT_EQ(timeout.words[1], 1);
        // The first payload word tells the two requests apart: 1 for the one given up, 2 for the
        // one that waited behind it.
        EXPECT_EQ(timeout.words[9], 1);
        StepUntilRecord(*link);
        EXPECT_EQ(link->ReadDiagnosticBuffer().words[9], 2);
    });
}

TEST_F(PacketLinkTest, DebugLevelsPrintTheFrameTheWordsAndTheFailures)
{
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        board_link_device& mlc = *board_link_diag_device(0, LINK_MLC, 3);
        mlc.locked = false;
        Diagnostic_Packet_Tx w = Request(0x1BC0Au, 2, 3, {0x9E, 1, 5}, 0, 4);
        ASSERT_EQ(0, link->SendDiagnosticRequest(&w));
        StepUntilRecord(*link);
        // The first line is the request with its full header 1bc0a, the last is the reply with the
        // 16-bit header bc0a. The fillers of the frame are not printed.
        EXPECT_EQ(g_console,
                  "k1bc0a 0002  0003  0000  0003  009e  0001  0005  \n\r"
                  "Port: 0\n\r"
                  "kbc0a  0002  0003  0000  0003  009e  0001  0005  \n\r");
        // The record is removed so that the next StepUntilRecord waits for the new reply.
        link->ReadDiagnosticBuffer();

        g_console.clear();
        // Address 3 plus the offset 2 gives the 0005 in the message. Only one reply is wrong, so
        // the repeat succeeds and the failure is printed once.
        mlc.addressOffset = 2;
        mlc.faultReplies = 1;
        w.words[0] = 3;
        ASSERT_EQ(0, link->SendDiagnosticRequest(&w));
        StepUntilRecord(*link);
        EXPECT_EQ(g_console, "Header Address Failed Expected: 0003 Received: 0005,\n\rHard Rx Failed 1\n\r");

        g_console.clear();
        mlc.locked = true;
        link->ReadDiagnosticBuffer();
        ASSERT_EQ(0, link->SendDiagnosticRequest(&w));
        // Eight ticks are fewer than the wait after a soft failure, so just the first refusal is
        // printed.
        for (int t = 0; t < 8; ++t) {
            link->DiagnosticTask();
            tx_thread_sleep(1);
        }
        EXPECT_EQ(g_console, "Write Locked Type: 02 Addr: 03 CMD 009e: \n\rSoft Rx Failed 1\n\r");
    });
}

namespace {

// Sends each request in turn and waits for its record; the records.
std::vector<Diagnostic_Packet_Rx> Exchange(CCadrune4DiagnosticsMAC& link, std::vector<Diagnostic_Packet_Tx> requests)
{
    std::vector<Diagnostic_Packet_Rx> out;
    // Sending one request at a time keeps the queues from filling and the records in the order of
    // the requests. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    for (Diagnostic_Packet_Tx& r : requests) {
        EXPECT_EQ(0, link.SendDiagnosticRequest(&r));
        StepUntilRecord(link);
        out.push_back(link.ReadDiagnosticBuffer());
    }
    return out;
}

Diagnostic_Packet_Tx Write(uint32_t type, uint32_t address, std::initializer_list<uint32_t> payload)
{
    return Request(0x1BC0Au, type, address, payload);
}

}  // namespace

TEST_F(PacketLinkTest, UnlockedDevicesKeepTheConfigurationWrittenAndLockedOnesRefuseIt)
{
    board_link_diag_add(0, LINK_MLC, 4, true);  // old reply format
    board_link_diag_add(0, LINK_PIXEL_DRIVER, 1);
    board_link_diag_add(0, LINK_MLC, 5).stayLocked = true;
    RunInKernel([] {
        std::unique_ptr<CCadrune4DiagnosticsMAC> link(new CCadrune4DiagnosticsMAC());
        const uint32_t unlock = board_link_unlock_code(), lock = board_link_lock_code();
        EXPECT_LT(unlock, 0x100u);
        EXPECT_LT(lock, 0x100u);
        board_link_device& mlc = *board_link_diag_device(0, LINK_MLC, 3);
        // Set beforehand so that the later check shows the 0xC7 write switching it off.
        board_link_payload(mlc, 1, 49) = 0x0004;  // panel adjustment on
        // The same writes go to both reply formats. Each sequence unlocks first and locks last,
        // because the writes between are refused by a locked device.
        for (uint32_t address : {3u, 4u}) {
            std::vector<Diagnostic_Packet_Rx> r =
                Exchange(*link, {Write(2, address, {unlock}), Write(2, address, {0x9E, 2, 7}),
                                 Write(2, address, {0x9F, 5, 99}), Write(2, address, {0xA3, 0, 3}),
                                 Write(2, address, {0xC7, 0xBA, 0xAA, 0, 0xFFFF}), Write(2, address, {lock})});
            for (const Diagnostic_Packet_Rx& x : r)
                EXPECT_EQ(x.words[1], 0);
        }
        EXPECT_EQ(board_link_mlc_modules(mlc, 2), 7);
        EXPECT_EQ(board_link_mlc_pixels(mlc, 5), 99);
        EXPECT_EQ(board_link_mlc_isacs(mlc), 3);
        EXPECT_FALSE(board_link_mlc_panel_adjustment(mlc));
        // Six requests were sent, but unlocking and locking are not recorded as configuration
        // writes.
        EXPECT_EQ(mlc.writes.size(), 4u);
        // The static reply shows it; the old format's various reply does.
        std::vector<Diagnostic_Packet_Rx> r = Exchange(
            *link, {Request(0x1BC07u, 2, 3, {1, 0, 0}), Request(0x1BC07u, 2, 4, {1, 0, 0}),
                    Request(0x1BC07u, 2, 4, {3, 0x1B, 0, 8})});
        // The payload starts at word 9. In the static reply the module counts start at payload
        // word 18, the pixel counts at 26, and the ISAC count is word 52. Output 2 is thus record
        // word 29.
        EXPECT_EQ(r[0].words[9 + 18 + 2], 7);
        EXPECT_EQ(r[0].words[9 + 26 + 5], 99);
        EXPECT_EQ(r[0].words[9 + 52], 3);
        EXPECT_GE(r[0].words[2] + 4, 58);
        EXPECT_LT(r[1].words[2] + 4, 58);  // old format: a short static reply
        // In this reply the same counts start at payload words 8 and 16, so output 2 is record
        // word 19.
        EXPECT_EQ(r[2].words[9 + 8 + 2], 7);
        EXPECT_EQ(r[2].words[9 + 16 + 5], 99);

        // Locked again: the next write is refused with flag 0x20.
        EXPECT_EQ(mlc.refusedWrites, 0u);
        Diagnostic_Packet_Tx again = Write(2, 3, {0x9E, 2, 1});
        // Stepped by hand instead of through Exchange, which would wait for all 70 attempts. One
        // step sends the write, the next sees the refusal.
        ASSERT_EQ(0, link->SendDiagnosticRequest(&again));
        link->DiagnosticTask();
        tx_thread_sleep(2);
        link->DiagnosticTask();
        EXPECT_EQ(mlc.refusedWrites, 1u);
        EXPECT_EQ(board_link_mlc_modules(mlc, 2), 7);
        link->ClearQueues();
        // The request is still being retried, so clearing the queues is not enough; the state must
        // also go back to 0 before the next exchange.
        link->m_nLinkState = 0;

        // A pixel driver keeps node counts; a device stuck locked keeps nothing.
        board_link_device& pd = *board_link_diag_device(0, LINK_PIXEL_DRIVER, 1);
        // Command 0x9F sets a node count on a pixel driver, while on an MLC it set the pixels of a
        // data line.
        Exchange(*link, {Write(3, 1, {unlock}), Write(3, 1, {0x9F, 6, 12}), Write(3, 1, {lock})});
        EXPECT_EQ(board_link_pd_nodes(pd, 6), 12);
        board_link_device& stuck = *board_link_diag_device(0, LINK_MLC, 5);
        Diagnostic_Packet_Tx u = Write(2, 5, {unlock});
        Diagnostic_Packet_Tx w = Write(2, 5, {0x9E, 0, 9});
        ASSERT_EQ(0, link->SendDiagnosticRequest(&u));
        ASSERT_EQ(0, link->SendDiagnosticRequest(&w));
        // Twenty ticks leave time for the unlock request and at least one refused write, without
        // waiting for the request to be given up.
        for (int t = 0; t < 20; ++t) {
            link->DiagnosticTask();
            tx_thread_sleep(1);
        }
        EXPECT_TRUE(stuck.locked);
        EXPECT_GE(stuck.refusedWrites, 1u);
        EXPECT_NE(board_link_mlc_modules(stuck, 0), 9);
    });
}

TEST_F(PacketLinkTest, BoardDescriptionGivesTheDevicesOfEachPort)
{
    board_config_set("link_port1_mlcs", "2");
    // Three outputs with 3, 0 and 2 modules make five modules for each of the two MLCs.
    board_config_set("link_port1_modules_per_output", "3,0,2");
    board_config_set("link_port1_pixels_per_line", "10,11,12");
    board_config_set("link_port1_isacs_per_mlc", "1");
    board_config_set("link_port1_pixel_drivers", "1");
    board_config_set("link_port1_nodes_per_output", "4,5");
    board_config_set("link_port1_logic_cards", "1");
    board_link_diag_defaults();
    // Port 0 by default: the default table's sign, one MLC and 64 modules.
    std::vector<board_link_device*> port0 = board_link_diag_devices(0);
    EXPECT_EQ(port0.size(), 65u);
    board_link_device& first = *board_link_diag_device(0, LINK_MLC, 0);
    // Four outputs of 16 modules make the 64 modules, addressed 0 to 63.
    for (unsigned k = 0; k < 8; ++k)
        EXPECT_EQ(board_link_mlc_modules(first, k), k < 4 ? 16 : 0);
    for (unsigned j = 0; j < 16; ++j)
        EXPECT_EQ(board_link_mlc_pixels(first, j), j < 8 ? 2048 : 0);
    EXPECT_NE(board_link_diag_device(0, LINK_MLC_MODULE, 63), nullptr);
    EXPECT_EQ(board_link_diag_device(0, LINK_MLC_MODULE, 64), nullptr);

    // Two MLCs, 2 * 5 modules, 2 * 1 ISACs, one pixel driver and one logic card make 16 devices.
    EXPECT_EQ(board_link_diag_devices(1).size(), 2u + 10u + 2u + 1u + 1u);
    board_link_device& mlc = *board_link_diag_device(1, LINK_MLC, 1);
    EXPECT_EQ(board_link_mlc_modules(mlc, 2), 2);
    EXPECT_EQ(board_link_mlc_pixels(mlc, 2), 12);
    EXPECT_EQ(board_link_mlc_isacs(mlc), 1);
    EXPECT_EQ(board_link_pd_nodes(*board_link_diag_device(1, LINK_PIXEL_DRIVER, 0), 1), 5);
    // ISAC addresses run on across the MLCs, so the second MLC's single ISAC has address 1.
    EXPECT_NE(board_link_diag_device(1, LINK_ISAC, 1), nullptr);
    EXPECT_NE(board_link_diag_device(1, LINK_LOGIC_CARD, 0), nullptr);
    // These are the seven keys set above; putting them back to 0 keeps the port 1 devices out of
    // later descriptions.
    for (const char* key : {"link_port1_mlcs", "link_port1_modules_per_output", "link_port1_pixels_per_line",
                            "link_port1_isacs_per_mlc", "link_port1_pixel_drivers", "link_port1_nodes_per_output",
                            "link_port1_logic_cards"})
        board_config_set(key, "0");
}
