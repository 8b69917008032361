// The Ethernet driver against the board's MAC, memory-access layer and PHY
// models in virtual time: bring-up, negotiation, frames both ways, queued
// sends, multicast, the cable, error recovery and the capture file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "board_enet.h"
#include "board_host.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/interrupts.h"
#include "enet_host.h"
#include "nx_host.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

// Shared by two users: the driver is given its start, and Boot puts the packet pool ENET_AREA_USED
// + 64 bytes in, behind the driver's part.
alignas(16) uint8_t g_area[1024 * 1024];
NX_IP g_ip;
NX_PACKET_POOL g_pool;
uint8_t g_ipStack[16 * 1024];
// Work for a test thread. Boot sets it before the kernel starts, and a test may replace it later
// for a thread it creates itself.
std::function<void()> g_body;
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const ULONG kAddress = NX_HOST_IP(192, 168, 1, 20);

void Entry(ULONG_PTR) {
  if (g_body) g_body();
}

// Runs while the kernel starts. The thread's control block and stack are static because they are
// used long after this function has returned; the thread runs g_body once the scheduler is going.
void AppDefine(void*) {
  static TX_THREAD thread;
  static uint8_t stack[64 * 1024];
  board_memory_register("network area", g_area, sizeof g_area);
  nx_set_packet_pool_address(g_area);
  nx_set_mac_address(reinterpret_cast<const char*>(kMac));
  tx_thread_create(&thread, (CHAR*)"test", Entry, 0, stack, sizeof stack, 10, 10, TX_NO_TIME_SLICE,
                   TX_AUTO_START);
  board_start();
}

class EnetTest : public ::testing::Test {
 protected:
  // Tests that boot once per case call SetUp and TearDown themselves, so SetUp may run twice in a
  // row before the first case and TearDown twice after the last. Both have to bear that, and
  // whatever one boot leaves in these globals must be cleared here for the next.
  void SetUp() override {
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    board_config_set("fit_hz", "100");
    nx_enet_forget();
    memset(&g_ip, 0, sizeof g_ip);
    memset(&g_pool, 0, sizeof g_pool);
    g_body = nullptr;
  }
  void TearDown() override {
    tx_host_shutdown();
    nx_host_shutdown();
    enet_set_capture("");
    board_set_interrupt_handlers(nullptr, nullptr);
    g_IsrHooks = IsrHooks();
  }

  // Powers the board on with the description keys set, boots, and creates
  // the IP instance with the driver (then `body` on the test thread).
  void Boot(std::function<void()> body = nullptr, std::function<void()> settings = nullptr) {
    board_power_on();
    nx_host_use_sim();
    board_set_interrupt_handlers(external, nullptr);
    // Runs on the test thread, not in Boot. The settings come before nx_ip_create because creating
    // the instance brings the driver up, and the driver negotiates with the speed and duplex set
    // by then. A failed ASSERT in here leaves only this lambda: the body is skipped, but Boot goes
    // on.
    g_body = [body, settings] {
      if (settings) settings();
      ASSERT_EQ(NX_SUCCESS, nx_packet_pool_create(&g_pool, (CHAR*)"main", 1540, g_area + ENET_AREA_USED + 64,
                                                  200000));
      ASSERT_EQ(NX_SUCCESS, nx_ip_create(&g_ip, (CHAR*)"ip", kAddress, 0xFFFFFF00UL, &g_pool, nx_ppc405_driver,
                                         g_ipStack, sizeof g_ipStack, 5));
      static uint8_t arpCache[1024];
      nx_arp_enable(&g_ip, arpCache, sizeof arpCache);
      ULONG actual = 0;
      // Lets the body start only when the IP instance has been initialised, or after 100 ticks at
      // the latest.
      nx_ip_status_check(&g_ip, NX_IP_INITIALIZE_DONE, &actual, 100);
      if (body) body();
    };
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(AppDefine, &cfg));
    // The body has to finish within these 50 ticks, since tests read the results it left in static
    // variables as soon as Boot returns.
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(50));
  }

  // Picks one of the driver's receive figures: 0 is the IP frames, 2 the RARP frames and 3 the
  // length of the last IP frame without its 14-byte Ethernet header. The frame counts keep
  // growing, so tests compare differences.
  static ULONG Count(int which) {
    ULONG c[4] = {0, 0, 0, 0};
    nx_link_received_counts(&g_ip, &c[0], &c[1], &c[2], &c[3]);
    return c[which];
  }
};

// A frame of zeros behind its Ethernet header, type high byte first. The length includes the 14
// header bytes and must be at least that; no frame check sequence is added.
std::vector<uint8_t> Frame(const uint8_t* dst, uint16_t type, size_t length) {
  std::vector<uint8_t> f(length, 0);
  memcpy(&f[0], dst, 6);
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, 9};
  memcpy(&f[6], src, 6);
  f[12] = (uint8_t)(type >> 8);
  f[13] = (uint8_t)type;
  return f;
}

// An IP datagram of ipLength bytes in a frame of frameLength bytes (padding after).
std::vector<uint8_t> IpFrame(uint16_t ipLength, size_t frameLength) {
  // Only version, total length, time to live and protocol (17, UDP) are filled in. Header checksum
  // and addresses stay 0, which is enough for tests that look at the driver's counts. ipLength is
  // not held to the frame, so a datagram that claims more than it carries can be built;
  // frameLength must be at least 24.
  std::vector<uint8_t> f = Frame(kMac, 0x0800, frameLength);
  f[14] = 0x45;
  f[16] = (uint8_t)(ipLength >> 8);
  f[17] = (uint8_t)ipLength;
  f[22] = 64;
  f[23] = 17;
  return f;
}

// A broadcast ARP request: 42 bytes of content, padded with zeros to the 60-byte minimum. The
// target's hardware address (bytes 32 to 37) stays 0, as it is what the request asks for.
std::vector<uint8_t> ArpRequest(const uint8_t* senderMac, ULONG sender, ULONG target) {
  const uint8_t bc[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> f(60, 0);
  memcpy(&f[0], bc, 6);
  memcpy(&f[6], senderMac, 6);
  f[12] = 0x08; f[13] = 0x06;
  f[14] = 0; f[15] = 1; f[16] = 0x08; f[17] = 0; f[18] = 6; f[19] = 4; f[20] = 0; f[21] = 1;
  memcpy(&f[22], senderMac, 6);
  for (int i = 0; i < 4; ++i) f[28 + i] = (uint8_t)(sender >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) f[38 + i] = (uint8_t)(target >> (24 - 8 * i));
  return f;
}

// Sends `n` frames through the driver entry with payloads 1..n (first byte).
void SendFrames(int n) {
  for (int i = 1; i <= n; ++i) {
    NX_PACKET* p = nullptr;
    // NX_IP_PACKET leaves room in front of the payload, where the driver can put the Ethernet
    // header without moving the data: 100 bytes here leave as a 114-byte frame.
    ASSERT_EQ(NX_SUCCESS, nx_packet_allocate(&g_pool, &p, NX_IP_PACKET, NX_NO_WAIT));
    memset(p->nx_packet_prepend_ptr, i, 100);
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + 100;
    p->nx_packet_length = 100;
    NX_IP_DRIVER r;
    memset(&r, 0, sizeof r);
    r.nx_ip_driver_command = NX_LINK_PACKET_SEND;
    r.nx_ip_driver_ptr = &g_ip;
    r.nx_ip_driver_packet = p;
    // The destination 02:00:00:00:00:09, its first two bytes in the upper word and the last four
    // in the lower.
    r.nx_ip_driver_physical_address_msw = 0x0200;
    r.nx_ip_driver_physical_address_lsw = 0x00000009;
    // From here on the packet belongs to the driver, which gives it back to the pool once it is
    // sent; releasing it here as well would free it twice.
    nx_ppc405_driver(&r);
    ASSERT_EQ(NX_SUCCESS, r.nx_ip_driver_status);
  }
}

ULONG Available() { return g_pool.nx_packet_pool_available; }

}  // namespace

TEST_F(EnetTest, BringsTheMacUpAndTellsTheIpInstance) {
  Boot();
  EXPECT_EQ(ENET_STATE_ENABLED, nx_enet_state());
  EXPECT_EQ(0, gbyEnetEnabled);
  EXPECT_EQ(1u, g_ip.nx_ip_driver_link_up);
  EXPECT_EQ(1518u, g_ip.nx_ip_driver_mtu);
  EXPECT_EQ(1u, g_ip.nx_ip_driver_mapping_needed);
  // The address from kMac, 00:11:22:33:44:55, split into its first two and its last four bytes.
  EXPECT_EQ(0x0011UL, g_ip.nx_ip_arp_physical_address_msw);
  EXPECT_EQ(0x22334455UL, g_ip.nx_ip_arp_physical_address_lsw);
  EXPECT_EQ(EMAC_MR0_TXE | EMAC_MR0_RXE, enet_mr0() & (EMAC_MR0_TXE | EMAC_MR0_RXE));
  EXPECT_EQ(0x40500000u, enet_rmr());
  EXPECT_EQ(0x60606000u, enet_chip_control());
  EXPECT_EQ(INT_ENET_ALL, board_uic_enable() & INT_ENET_ALL);
  // A second enable is refused, commands it does not know answer 68.
  ULONG value = 7;
  // value is 7 beforehand, so the 0 checked next shows that the refused command cleared it.
  EXPECT_EQ(NX_UNHANDLED_COMMAND, nx_ip_driver_direct_command(&g_ip, NX_LINK_GET_SPEED, &value));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(NX_UNHANDLED_COMMAND, nx_ip_driver_direct_command(&g_ip, 33, &value));
  EXPECT_EQ(NX_ALREADY_ENABLED, nx_ip_driver_direct_command(&g_ip, NX_LINK_ENABLE, nullptr));
  EXPECT_EQ(NX_SUCCESS, nx_ip_driver_direct_command(&g_ip, NX_LINK_GET_STATUS, &value));
  EXPECT_EQ(1u, value);
  // Disabled, it sends nothing and releases what it is given.
  EXPECT_EQ(NX_SUCCESS, nx_ip_driver_direct_command(&g_ip, NX_LINK_DISABLE, nullptr));
  EXPECT_EQ(0u, g_ip.nx_ip_driver_link_up);
  EXPECT_EQ(0u, board_uic_enable() & INT_ENET_ALL);
  ULONG before = Available();
  NX_PACKET* p = nullptr;
  ASSERT_EQ(NX_SUCCESS, nx_packet_allocate(&g_pool, &p, NX_IP_PACKET, NX_NO_WAIT));
  NX_IP_DRIVER r;
  memset(&r, 0, sizeof r);
  r.nx_ip_driver_command = NX_LINK_PACKET_BROADCAST;
  r.nx_ip_driver_ptr = &g_ip;
  r.nx_ip_driver_packet = p;
  nx_ppc405_driver(&r);
  EXPECT_EQ(NX_NOT_ENABLED, r.nx_ip_driver_status);
  EXPECT_EQ(before, Available());
  EXPECT_EQ(NX_NOT_ENABLED, nx_ip_driver_direct_command(&g_ip, NX_LINK_MULTICAST_JOIN, nullptr));
}

// One row of wishes, partner and expected result. For speed, 100 means automatic, 101 is 100 Mb/s
// and 102 is 10 Mb/s; for duplex, 100 means automatic, 10 is half and 20 is full. partner is the
// ability word the other end announces, in which 0x0020 and 0x0040 stand for 10 Mb/s half and
// full, 0x0080 and 0x0100 for 100 Mb/s half and full. 0x00A1 therefore offers both speeds, but
// half duplex only.
struct NegotiationCase {
  uint32_t isOld, speed, duplex;
  const char* partner;
  uint32_t speedOut, duplexOut, mr1;
};

TEST_F(EnetTest, NegotiatesByWishesAbilitiesAndBoardRevision) {
  const NegotiationCase cases[] = {
      {1, 100, 100, "0x01E1", 102, 10, 0x00380000u},  // old board: 10 Mb/s half only
      {0, 100, 100, "0x01E1", 101, 20, 0x91780000u},  // automatic: the best both have
      {0, 101, 10, "0x01E1", 101, 10, 0x00780000u},
      {0, 101, 20, "0x01E1", 101, 20, 0x91780000u},
      {0, 102, 20, "0x01E1", 102, 20, 0x00380000u},   // 10 Mb/s full: mode register as half
      {0, 100, 100, "0x0021", 102, 10, 0x00380000u},  // partner: 10 Mb/s half only
      {0, 100, 100, "0x00A1", 101, 10, 0x00780000u},  // partner without full duplex
      {0, 100, 100, "0x0061", 102, 20, 0x00380000u},  // partner: 10 Mb/s only
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(std::string("partner ") + c.partner + " speed " + std::to_string(c.speed) + " duplex " +
                 std::to_string(c.duplex) + " old " + std::to_string(c.isOld));
    SetUp();
    board_config_set("enet_partner", c.partner);
    // The wishes go in as settings, before the IP instance exists; set in the body they would come
    // after the negotiation.
    Boot(nullptr, [c] { nx_set_speed(c.speed, c.duplex, c.isOld); });
    EXPECT_EQ(c.speedOut, nx_enet_negotiated_speed());
    EXPECT_EQ(c.duplexOut, nx_enet_negotiated_duplex());
    EXPECT_EQ(c.mr1, enet_mr1());
    uint16_t r0 = enet_phy_register(0);
    // In the PHY's control register 0x2000 selects 100 Mb/s and 0x0100 full duplex. At 10 Mb/s the
    // MAC's mode register is the same for half and full, so there the duplex has to be checked in
    // the PHY.
    EXPECT_EQ(c.speedOut == 101, (r0 & 0x2000) != 0);
    EXPECT_EQ(c.duplexOut == 20, (r0 & 0x0100) != 0);
    TearDown();
  }
}

TEST_F(EnetTest, HardwareThatDoesNotAnswerIsLeftOutOfUse) {
  const char* keys[] = {"enet_phy", "enet_mac_stuck"};
  const char* values[] = {"0", "1"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(keys[i]);
    SetUp();
    board_config_set(keys[i], values[i]);
    // Static because the lambda captures nothing and runs on the test thread, while the values are
    // checked after Boot.
    static int polls[2];
    Boot([] {
      // With a working PHY the poll answers 1 for link up and 0 for down; here it must say 2, and
      // still do so ten ticks later.
      polls[0] = nx_poll_phy();
      tx_thread_sleep(10);
      polls[1] = nx_poll_phy();
    });
    EXPECT_EQ(NX_NOT_SUCCESSFUL, gbyEnetEnabled);
    EXPECT_EQ(ENET_STATE_NO_HARDWARE, nx_enet_state());
    EXPECT_EQ(0u, g_ip.nx_ip_driver_link_up);
    EXPECT_EQ(2, polls[0]);
    EXPECT_EQ(2, polls[1]);
    TearDown();
  }
}

TEST_F(EnetTest, ReceivedFramesAreCutToTheirIpLengthAndBadOnesDropped) {
  Boot();
  ULONG pool = 0;
  const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x77};
  struct {
    std::vector<uint8_t> frame;
    ULONG ip, arp, rarp, length;
  } cases[] = {
      {IpFrame(28, 60), 1, 0, 0, 28},          // padded minimum frame: IP length + 14 handed up
      {IpFrame(1504, 1518), 1, 0, 0, 1504},    // the longest frame
      {IpFrame(1505, 1519), 0, 0, 0, 0},       // one byte too long
      {IpFrame(200, 60), 0, 0, 0, 0},          // IP length beyond the frame
      {Frame(kMac, 0x1234, 60), 0, 0, 0, 0},   // unknown type
      {Frame(kMac, 0x8035, 60), 0, 0, 1, 0},
      {Frame(other, 0x0800, 60), 0, 0, 0, 0},  // someone else's
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.frame.size());
    ULONG ip0 = Count(0), rarp0 = Count(2);
    // Taken again for each case; the value from the last one is what the pool must return to after
    // the burst below.
    pool = Available();
    enet_inject(c.frame.data(), c.frame.size());
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
    EXPECT_EQ(c.ip, Count(0) - ip0);
    EXPECT_EQ(c.rarp, Count(2) - rarp0);
    // The length figure keeps the value of an earlier frame when this one is dropped, so it means
    // something only if an IP frame was counted.
    if (c.ip) {
      EXPECT_EQ(c.length, Count(3));
    }
  }
  // A burst beyond the ring and the spare packets loses the rest; every
  // packet goes back to its pool and the ring takes frames again after it.
  ULONG before = Count(0);
  // All 45 frames arrive before the controller runs again, so the driver cannot refill its ring
  // between them. The number has to stay above what ring and spare packets hold together, or
  // nothing would be lost.
  for (int i = 0; i < 45; ++i) {
    std::vector<uint8_t> f = IpFrame(46, 60);
    enet_inject(f.data(), f.size());
  }
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  ULONG burst = Count(0) - before;
  EXPECT_GT(burst, 0u);
  EXPECT_LT(burst, 45u);
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> f = IpFrame(46, 60);
    enet_inject(f.data(), f.size());
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
    EXPECT_EQ(before + burst + round + 1, Count(0));
  }
  EXPECT_EQ(pool, Available());
}

// Four sends in a row on the test thread leave the MAC no time to finish the first, so that one is
// on its way and three wait in the queue. They must then leave in the order given, told apart by
// their first payload byte, and all four packets must be back in the pool.
TEST_F(EnetTest, SendsWhileBusyQueueAndLeaveInOrder) {
  static unsigned queued;
  static ULONG before;
  Boot([] {
    enet_clear_sent();
    before = Available();
    SendFrames(4);
    queued = nx_enet_tx_queued();
  });
  EXPECT_EQ(3u, queued);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  const auto& sent = enet_sent();
  ASSERT_EQ(4u, sent.size());
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(114u, sent[i].size());
    // Destination from SendFrames, source kMac, then type 0x0800 for IP; 14 bytes that with the
    // payload of 100 make 114.
    const uint8_t head[14] = {0x02, 0, 0, 0, 0, 9, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00};
    EXPECT_EQ(0, memcmp(head, sent[i].data(), 14));
    EXPECT_EQ(i + 1, sent[i][14]);
  }
  EXPECT_EQ(0u, nx_enet_tx_queued());
  EXPECT_EQ(before, Available());
}

TEST_F(EnetTest, ArpThroughTheDriverAndLinkHosts) {
  board_config_set("enet_hosts", "192.168.1.1 02:00:00:00:00:01, 192.168.1.7 02:00:00:00:00:07");
  Boot();
  // The hosts announced themselves when the receiver came on.
  ULONG address = 0, msw = 0, lsw = 0;
  ASSERT_EQ(NX_SUCCESS, nx_arp_dynamic_entry_get(&g_ip, 1, &address, &msw, &lsw));
  EXPECT_EQ(NX_HOST_IP(192, 168, 1, 1), address);
  EXPECT_EQ(0x0200UL, msw);
  EXPECT_EQ(0x00000001UL, lsw);
  EXPECT_EQ(NX_NO_MORE_ENTRIES, nx_arp_dynamic_entry_get(&g_ip, 2, &address, &msw, &lsw));
  // A request for the controller's address is answered to the asker.
  enet_clear_sent();
  const uint8_t asker[6] = {0x02, 0, 0, 0, 0, 0x42};
  std::vector<uint8_t> req = ArpRequest(asker, NX_HOST_IP(192, 168, 1, 42), kAddress);
  enet_inject(req.data(), req.size());
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(3));
  ASSERT_EQ(1u, enet_sent().size());
  const std::vector<uint8_t>& reply = enet_sent()[0];
  ASSERT_EQ(60u, reply.size());  // padded by the MAC
  EXPECT_EQ(0, memcmp(asker, reply.data(), 6));
  EXPECT_EQ(0x0806, (reply[12] << 8) | reply[13]);
  // Operation 2 is an ARP reply; the asker's own address, bytes 28 to 31 of the request, has to
  // come back as the target in bytes 38 to 41.
  EXPECT_EQ(2, reply[21]);
  EXPECT_EQ(0, memcmp(kMac, &reply[22], 6));
  EXPECT_EQ(0, memcmp(&req[28], &reply[38], 4));
  ASSERT_EQ(NX_SUCCESS, nx_arp_dynamic_entry_get(&g_ip, 0, &address, &msw, &lsw));
  EXPECT_EQ(NX_HOST_IP(192, 168, 1, 42), address);
  // A request for another address is learned but not answered.
  req = ArpRequest(asker, NX_HOST_IP(192, 168, 1, 42), NX_HOST_IP(192, 168, 1, 99));
  enet_inject(req.data(), req.size());
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(3));
  // Still the one reply from before, as the list of sent frames was not cleared in between.
  EXPECT_EQ(1u, enet_sent().size());
}

TEST_F(EnetTest, JoiningOneGroupTakesEveryMulticastAndLeavingStopsAll) {
  static UINT join, leave;
  Boot([] {
    nx_igmp_enable(&g_ip);
    join = nx_igmp_multicast_join(&g_ip, NX_HOST_IP(239, 1, 2, 3));
  });
  EXPECT_EQ(NX_SUCCESS, join);
  EXPECT_EQ(EMAC_RMR_MULTICAST, enet_rmr() & EMAC_RMR_MULTICAST);
  const uint8_t otherGroup[6] = {0x01, 0x00, 0x5E, 0x44, 0x55, 0x66};
  std::vector<uint8_t> f = IpFrame(28, 60);
  memcpy(&f[0], otherGroup, 6);
  ULONG before = Count(0);
  enet_inject(f.data(), f.size());
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
  EXPECT_EQ(before + 1, Count(0));
  // The thread made by Boot has already finished its body, so the leave needs a thread of its own,
  // which runs this through g_body.
  g_body = [] { leave = nx_igmp_multicast_leave(&g_ip, NX_HOST_IP(239, 1, 2, 3)); };
  static TX_THREAD t;
  static uint8_t stack[32 * 1024];
  tx_thread_create(&t, (CHAR*)"leave", [](ULONG_PTR) { g_body(); }, 0, stack, sizeof stack, 10, 10,
                   TX_NO_TIME_SLICE, TX_AUTO_START);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
  EXPECT_EQ(NX_SUCCESS, leave);
  EXPECT_EQ(0u, enet_rmr() & EMAC_RMR_MULTICAST);
  enet_inject(f.data(), f.size());
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
  EXPECT_EQ(before + 1, Count(0));
}

// Polls from the test thread with a tick of virtual time after each change of the cable. The
// second poll in each state shows that the answer holds and is not given only once at the change.
TEST_F(EnetTest, CablePulledAndPluggedRenegotiates) {
  static std::vector<int> seen;
  seen.clear();
  Boot(
      [] {
        seen.push_back(nx_poll_phy());  // not yet polled: up
        enet_set_cable(0);
        tx_thread_sleep(1);
        seen.push_back(nx_poll_phy());
        seen.push_back(nx_poll_phy());
        enet_set_cable(1);
        tx_thread_sleep(1);
        seen.push_back(nx_poll_phy());
        seen.push_back(nx_poll_phy());
      },
      [] { nx_set_speed(100, 100, 0); });
  EXPECT_EQ((std::vector<int>{1, 0, 0, 1, 1}), seen);
  // Bring-up writes 0x91780000 for the same speed and duplex, so this value proves that the mode
  // was written again by the poll.
  EXPECT_EQ(0x81780000u, enet_mr1()) << "the poll writes its own mode for 100 Mb/s full duplex";
  // This bit of the PHY's status register reports that auto-negotiation is complete, here after
  // the cable came back.
  EXPECT_EQ(0x0020, enet_phy_register(1) & 0x0020);
}

// Each error is raised on a driver already used by the errors before it, without a new boot. After
// each, one frame must still come in, two must go out, the pool must be full again and no Ethernet
// interrupt may stay pending.
TEST_F(EnetTest, DescriptorAndMalErrorsRecover) {
  Boot();
  ULONG pool = Available();
  const uint32_t errors[] = {0, 1, 0xC0000000u | 0x00080000u, 0x80000000u | 0x00040000u, 0x80010000u};
  for (uint32_t e : errors) {
    SCOPED_TRACE(e);
    // 0 and 1 are passed on as the argument of the descriptor error; the larger values are error
    // words for the memory-access layer.
    if (e <= 1) enet_raise_descriptor_error((int)e);
    else enet_raise_mal_error(e);
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
    ULONG before = Count(0);
    std::vector<uint8_t> f = IpFrame(28, 60);
    enet_inject(f.data(), f.size());
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(2));
    EXPECT_EQ(before + 1, Count(0));
    static size_t sentBefore;
    sentBefore = enet_sent().size();
    static TX_THREAD t;
    static uint8_t stack[32 * 1024];
    tx_thread_create(&t, (CHAR*)"send", [](ULONG_PTR) { SendFrames(2); }, 0, stack, sizeof stack, 10, 10,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(3));
    // The control block is static and used again in the next round, where creating a thread that
    // still exists would fail. Only a finished thread can be deleted, so both sends must be done
    // within the three ticks above.
    tx_thread_delete(&t);
    EXPECT_EQ(sentBefore + 2, enet_sent().size());
    EXPECT_EQ(pool, Available());
    EXPECT_EQ(0u, board_uic_status() & INT_ENET_ALL);
  }
}

TEST_F(EnetTest, CaptureFileHoldsEveryFrameBothWays) {
  // An array and not a pointer to the literal, because mkdtemp writes the final name over the X
  // characters.
  char dir[] = "/tmp/enet_capture_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  std::string path = std::string(dir) + "/ethernet.pcap";
  // Set before Boot, since the three sends already happen in its body.
  enet_set_capture(path);
  Boot([] { SendFrames(3); });
  std::vector<uint8_t> in = IpFrame(28, 60);
  enet_inject(in.data(), in.size());
  std::vector<uint8_t> big = IpFrame(1505, 1519);
  enet_inject(big.data(), big.size());
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(3));
  enet_set_capture("");
  // Read back by an independent reader of the capture format.
  std::string cmd = "python3 -c '\n"
                    "import struct,sys\n"
                    "d=open(sys.argv[1],\"rb\").read()\n"
                    "m,vj,vn,z,s,snap,lt=struct.unpack(\"<IHHiIII\",d[:24])\n"
                    "assert m==0xa1b2c3d4 and (vj,vn)==(2,4) and lt==1\n"
                    "o=24;out=[]\n"
                    "while o<len(d):\n"
                    "  ts,us,inc,orig=struct.unpack(\"<IIII\",d[o:o+16]);o+=16\n"
                    "  f=d[o:o+inc];o+=inc;assert inc==orig==len(f)\n"
                    "  out.append(\"%d:%04x:%d\"%(len(f),struct.unpack(\">H\",f[12:14])[0],f[14]))\n"
                    "print(\" \".join(out))\n"
                    "' " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char line[512] = {0};
  ASSERT_NE(nullptr, fgets(line, sizeof line, p));
  // A failed assert in the script ends python3 with a non-zero status, which shows up here.
  EXPECT_EQ(0, pclose(p));
  // Length, type and byte 14 of each frame: the first payload byte for the three sent, 0x45 = 69
  // for the two injected. The 1519-byte frame is in the file although the driver drops it as too
  // long, so the capture shows the wire and not what was accepted.
  EXPECT_EQ("114:0800:1 114:0800:2 114:0800:3 60:0800:69 1519:0800:69\n", std::string(line));
  // And by tshark: every frame with its length and type.
  p = popen(("tshark -r '" + path + "' -T fields -e frame.len -e eth.type 2>/dev/null").c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string frames;
  while (fgets(line, sizeof line, p)) frames += line;
  // This also fails when tshark is not installed, as the shell then returns a non-zero status.
  EXPECT_EQ(0, pclose(p));
  EXPECT_EQ("114\t0x0800\n114\t0x0800\n114\t0x0800\n60\t0x0800\n1519\t0x0800\n", frames);
  unlink(path.c_str());
  rmdir(dir);
}
