// What the board keeps of its own traffic for a look (the link header
// controls, the bytes on the IIC bus) must not grow with the time the board
// runs: r7sim runs for days.
#include <unistd.h>

#include <cstdio>

#include "board.h"
#include "board_fixture.h"
#include "display_logic.h"
#include "iic.h"

namespace {

const uint32_t kHeaderData = 0xF050004Cu;
const uint32_t kHeaderControl = 0xF0500050u;
const uint32_t kIicData = 0xEF600500u, kIicAddress = 0xEF600504u, kIicControl = 0xEF600506u;

// The process's resident memory in bytes.
long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  fclose(f);
  return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// Both ports' headers and a bank swap, as the LED driver sends them at every
// change of brightness, frame type or fans.
void SendHeaders(uint32_t word) {
  for (uint32_t port = 0; port < 2; ++port) {
    reg_write32(kHeaderControl, ((1u << port) << 16) | 1u);
    for (int i = 0; i < 28; ++i) reg_write32(kHeaderData, word);
    reg_write32(kHeaderControl, ((1u << port) << 16) | 2u);
  }
  reg_write32(kHeaderControl, (2u << 16) | 4u);
  reg_write32(kHeaderControl, 0);
}

// Four bytes of the EDID memory read through the IIC controller, as the
// video input's set-up reads it.
void ReadEdid() {
  reg_write8(kIicAddress, BOARD_IIC_EDID);
  reg_write8(kIicControl, 0x01 | 0x02 | (3u << 4));  // start, read, four bytes
  for (int i = 0; i < 4; ++i) reg_read8(kIicData);
}

}  // namespace

TEST_F(BoardTest, TrafficOfHoursLeavesTheResidentMemoryWhereItWas) {
  static long before, after;
  static std::vector<uint32_t> latest;
  static std::vector<BoardIicAccess> bus;
  Boot([] {
    for (uint32_t n = 0; n < 20000; ++n) {  // warm-up
      SendHeaders(n);
      ReadEdid();
    }
    before = ResidentBytes();
    // About a day of an idle sign's header traffic, many hours of a busy one.
    for (uint32_t n = 0; n < 200000; ++n) {
      SendHeaders(n);
      ReadEdid();
    }
    after = ResidentBytes();
    latest = board_link_header_controls();
    bus = board_iic_log();
  }, false);
  ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_until_idle(60000));
  ASSERT_GT(before, 0);
  // 1.2 million control words and 800,000 bus bytes would hold 8 MB if every
  // one were kept (the sanitizers' quarantine of freed blocks adds about a
  // megabyte either way).
  EXPECT_LT(after - before, 4L << 20) << before << " -> " << after;
  // The latest ones are still there to look at, in order.
  ASSERT_GE(latest.size(), 6u);
  ASSERT_LE(latest.size(), 2048u);
  const std::vector<uint32_t> last(latest.end() - 6, latest.end());
  const std::vector<uint32_t> sync = {0x00010001, 0x00010002, 0x00020001, 0x00020002, 0x00020004, 0};
  EXPECT_EQ(sync, last);
  EXPECT_EQ(std::vector<uint32_t>(28, 199999u), board_link_header(1));
  ASSERT_GE(bus.size(), 4u);
  ASSERT_LE(bus.size(), 8192u);
  const BoardIicAccess& lastByte = bus.back();
  EXPECT_EQ(BOARD_IIC_EDID, lastByte.address);
  EXPECT_TRUE(lastByte.read);
  EXPECT_EQ((220000u * 4 - 1) % BOARD_EDID_SIZE, lastByte.reg);
  EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
}
