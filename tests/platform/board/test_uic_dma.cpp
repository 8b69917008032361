// Interrupt controller, timed sources and DMA controller.
#include <string.h>

#include <string>
#include <thread>

#include "board_fixture.h"

namespace {

// MSR_ reads as the status register masked by the enable register: with both UIC_POWER_FAULT and
// UIC_UART0 pending and only UIC_UART0 enabled, SR shows both bits and MSR_ shows one.
enum : uint32_t { SR = 0xC0, SRS = 0xC1, ER = 0xC2, CR = 0xC3, PR = 0xC4, TR = 0xC5, MSR_ = 0xC6,
                  VR = 0xC7, VCR = 0xC8 };

// Interrupt handler of these tests: records what it saw and acknowledges it;
// a level source is served by dropping its input, as its device would.
std::vector<uint32_t> g_seen;
// The order matters. The pending set is read first because the acknowledgement changes it, and the
// inputs drop before the write to SR because a level source stays pending while its input is
// active.
void ack_handler() {
  uint32_t pending = dcr_read(MSR_);
  g_seen.push_back(pending);
  board_uic_set_line(pending, 0);
  dcr_write(SR, pending);
}

unsigned long g_fits;
void count_fit() { ++g_fits; }

class UicTest : public BoardTest {
 protected:
  // The counters are globals that outlive a test, so each test starts by clearing them. Both
  // handlers go in after the base fixture is set up and before any test calls Boot.
  void SetUp() override {
    BoardTest::SetUp();
    g_seen.clear();
    g_fits = 0;
    board_set_interrupt_handlers(ack_handler, count_fit);
  }
};

}  // namespace

TEST_F(UicTest, MaskedSourceStaysPendingAndIsDeliveredWhenEnabled) {
  // Static, so that the captureless lambda given to Boot can write them and the checks after the
  // run can still read them.
  static unsigned long beforeEnable, afterEnable;
  static uint32_t statusWhileMasked, maskedWhileMasked;
  Boot([] {
    dcr_write(ER, UIC_UART0);
    board_uic_pulse(UIC_PERIPHERAL);
    tx_thread_sleep(3);
    statusWhileMasked = dcr_read(SR);
    maskedWhileMasked = dcr_read(MSR_);
    beforeEnable = board_external_entries();
    dcr_write(ER, UIC_UART0 | UIC_PERIPHERAL);  // taken at this write's preemption point
    afterEnable = board_external_entries();
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  EXPECT_EQ(UIC_PERIPHERAL, statusWhileMasked);
  EXPECT_EQ(0u, maskedWhileMasked);
  EXPECT_EQ(0u, beforeEnable);
  EXPECT_EQ(1u, afterEnable);
  // An ASSERT rather than an EXPECT, since the next check indexes the first element.
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(UIC_PERIPHERAL, g_seen[0]);
  EXPECT_EQ(0u, board_uic_status());
}

TEST_F(UicTest, StatusFollowsLevelPolarityAndTrigger) {
  dcr_write(ER, 0);  // nothing delivered: look at the registers only
  board_uic_set_line(UIC_UART1, 1);
  EXPECT_EQ(UIC_UART1, dcr_read(SR));
  dcr_write(SR, UIC_UART1);  // a level source stays pending while its input is active
  EXPECT_EQ(UIC_UART1, dcr_read(SR));
  board_uic_set_line(UIC_UART1, 0);
  EXPECT_EQ(0u, dcr_read(SR));

  dcr_write(PR, 0xFFFFFFFFu & ~UIC_FREQUENCY);  // active low: an idle input is active
  EXPECT_EQ(UIC_FREQUENCY, dcr_read(SR));
  dcr_write(PR, 0xFFFFFFFFu);

  dcr_write(TR, UIC_CLOCK_TICK);  // edge: latched on the rising edge only
  board_uic_set_line(UIC_CLOCK_TICK, 1);
  board_uic_set_line(UIC_CLOCK_TICK, 0);
  // The input has already fallen again, so only the latch can hold this bit. For the same reason
  // one write to SR is enough to clear it, unlike the active level source above.
  EXPECT_EQ(UIC_CLOCK_TICK, dcr_read(SR));
  dcr_write(SR, UIC_CLOCK_TICK);
  EXPECT_EQ(0u, dcr_read(SR));

  dcr_write(SRS, UIC_POWER_FAULT | UIC_UART0);  // set by software
  dcr_write(ER, UIC_UART0);
  EXPECT_EQ(UIC_POWER_FAULT | UIC_UART0, dcr_read(SR));
  EXPECT_EQ(UIC_UART0, dcr_read(MSR_));

  // Critical sources give the vector register, and never the external handler.
  dcr_write(SR, 0xFFFFFFFFu);
  dcr_write(VCR, 0x00010000u | 1u);  // bit 0 highest
  dcr_write(CR, UIC_DMA2 | UIC_PERIPHERAL);
  dcr_write(ER, UIC_DMA2 | UIC_PERIPHERAL);
  dcr_write(SRS, UIC_DMA2 | UIC_PERIPHERAL);
  // The vector is the base plus 512 for each place the winning source stands below the highest
  // priority. Of the two pending bits, 7 and 29, bit 7 wins here: 0x00010000 + 3584 = 0x00010E00.
  // With the order reversed bit 29 wins, two places below bit 31: 0x00010400.
  EXPECT_EQ(0x00010000u + 512u * 7u, dcr_read(VR));
  dcr_write(VCR, 0x00010000u);  // bit 31 highest
  EXPECT_EQ(0x00010000u + 512u * (31u - 29u), dcr_read(VR));
  EXPECT_TRUE(faults.empty());
}

TEST_F(UicTest, InterruptsWaitWhileTheThreadHasThemDisabled) {
  static unsigned long whileDisabled, afterEnable;
  static uint32_t msrWhileDisabled;
  Boot([] {
    dcr_write(ER, UIC_PERIPHERAL);
    msr_write(msr_read() & ~MSR_EE);
    msrWhileDisabled = msr_read();
    board_uic_pulse(UIC_PERIPHERAL);
    for (int i = 0; i < 5; ++i) dcr_read(SR);  // preemption points
    whileDisabled = board_external_entries();
    // Setting EE again makes the latched pulse deliverable, and the register read after it gives
    // the board a point at which to deliver it. One pulse must give exactly one entry.
    msr_write(msr_read() | MSR_EE);
    dcr_read(SR);
    afterEnable = board_external_entries();
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(5));
  EXPECT_EQ(0u, msrWhileDisabled & MSR_EE);
  EXPECT_EQ(0u, whileDisabled);
  EXPECT_EQ(1u, afterEnable);
}

// 30 ms of register polls (a delay loop) with MSR[EE] clear: the
// fixed-interval timer and the clock-tick line fall due but wait; they are
// delivered once the thread sets EE again.
TEST_F(UicTest, TimedSourcesWaitThroughPollsWithInterruptsDisabled) {
  static unsigned long fitsWhileDisabled, ticksWhileDisabled;
  board_config_set("clock_tick_hz", "100");
  Boot([] {
    dcr_write(ER, UIC_CLOCK_TICK);
    msr_write(msr_read() & ~MSR_EE);
    // 6,000,000 units in 30 ms means the spin counts at 200 MHz.
    cpu_spin(6000000);  // 30 ms
    fitsWhileDisabled = g_fits;
    ticksWhileDisabled = g_seen.size();
    msr_write(msr_read() | MSR_EE);
  });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(3));
  EXPECT_EQ(0u, fitsWhileDisabled);
  EXPECT_EQ(0u, ticksWhileDisabled);
  // The expected count is 118.8, so 86 to 151 passes. Interrupts that fell due during the spin
  // must therefore be delivered one by one afterwards, not merged into a single call.
  EXPECT_NEAR(3960.0 * 0.03, (double)g_fits, 33.0);
  EXPECT_GE(g_seen.size(), 1u);
}

TEST_F(UicTest, ALineRaisedFromAnotherHostThreadIsDelivered) {
  Boot([] {
    dcr_write(ER, UIC_PERIPHERAL);
    // Keeps the thread alive through both runs below, which take 60 ticks together.
    tx_thread_sleep(100);
  });
  std::thread device([] { board_uic_pulse(UIC_PERIPHERAL); });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(50));
  device.join();
  // The host thread may pulse the line late, even after the first run has ended. Once it is joined
  // the pulse has surely been made, so this second run is bound to see it.
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(10));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(UIC_PERIPHERAL, g_seen[0]);
}

TEST_F(UicTest, TimedSourcesRunOnTheKernelClock) {
  board_config_set("clock_tick_hz", "100");
  Boot([] { dcr_write(ER, UIC_CLOCK_TICK); });
  EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(100));  // one second
  EXPECT_NEAR(3960.0, (double)g_fits, 33.0);
  // The handler's own count must equal the board's, so no interrupt may be counted without
  // reaching the handler.
  EXPECT_EQ(g_fits, board_fit_interrupts());
  EXPECT_NEAR(100.0, (double)g_seen.size(), 1.0);
  for (uint32_t s : g_seen) EXPECT_EQ(UIC_CLOCK_TICK, s);
}

// ---- DMA controller ----
namespace {

// Channel 2's registers sit 0x10 above the matching ones of channel 0. DMASR and SGC are shared,
// and there each channel's bit is channel 0's shifted right by the channel number.
enum : uint32_t { CR0 = 0x100, CT0 = 0x101, DA0 = 0x102, SA0 = 0x103, SG0 = 0x104,
                  CR2 = 0x110, CT2 = 0x111, DA2 = 0x112, DMASR = 0x120, SGC = 0x123 };

// State behind the two callbacks, passed to them as ctx. Both return result, and a non-zero value
// makes the transfer end in error status.
struct Device {
  std::string received;
  std::string toSend;
  int result = 0;
};

int to_device(void* ctx, const uint8_t* data, uint32_t length) {
  Device& d = *static_cast<Device*>(ctx);
  d.received.append(reinterpret_cast<const char*>(data), length);
  return d.result;
}

int from_device(void* ctx, uint8_t* data, uint32_t length) {
  Device& d = *static_cast<Device*>(ctx);
  // The text repeats to fill the length: 16 bytes from the eight of "SDCARD!!" hold it twice. It
  // must not be empty, because its size is the divisor.
  for (uint32_t i = 0; i < length; ++i) data[i] = (uint8_t)d.toSend[i % d.toSend.size()];
  return d.result;
}

const board_dma_peripheral kDevice = {to_device, from_device};

// Descriptors are read as big-endian words, so they are stored byte by byte, whatever the host's
// own order.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

class DmaTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    board_dma_attach(0, &kDevice, &link);
    board_dma_attach(2, &kDevice, &sd);
    // The pattern repeats every 256 bytes, so blocks at offsets 0, 1000 and 2000 start with 0, 232
    // and 208 and can't be mistaken for each other.
    for (size_t i = 0; i < sizeof frame; ++i) frame[i] = (uint8_t)i;
    memset(staging, 0, sizeof staging);
    // Registration yields the 32-bit address that goes into the DMA registers in place of the host
    // pointer.
    frameAddress = board_memory_register("frame", frame, sizeof frame);
    stagingAddress = board_memory_register("staging", staging, sizeof staging);
  }
  Device link, sd;
  uint8_t frame[4096];
  uint8_t staging[1024];
  uint32_t frameAddress = 0, stagingAddress = 0;
};

}  // namespace

TEST_F(DmaTest, MemoryToDeviceBlockSetsTerminalCount) {
  dcr_write(DMASR, 0x80000000u);
  dcr_write(SA0, frameAddress + 16);
  dcr_write(CT0, 8);               // words
  // This write comes last because it starts the channel, and the transfer is finished when it
  // returns. Eight words move 32 bytes.
  dcr_write(CR0, 0x8B8803A0u);     // enable, word, source increment, peripheral mode
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 16), 32), link.received);
  EXPECT_EQ(0x80000000u, dcr_read(DMASR) & 0x80000000u);
  EXPECT_EQ(0u, dcr_read(CR0) & 0x80000000u);        // channel idle again
  EXPECT_EQ(0u, board_uic_status() & UIC_DMA0);      // no interrupt enabled
  dcr_write(DMASR, 0x88888880u);                     // write one to clear
  EXPECT_EQ(0u, dcr_read(DMASR));
  EXPECT_TRUE(faults.empty());
}

TEST_F(DmaTest, DeviceToMemoryRaisesTheChannelInterruptUntilCleared) {
  sd.toSend = "SDCARD!!";
  dcr_write(DMASR, 0x22222220u);
  dcr_write(CT2, 4);
  dcr_write(DA2, stagingAddress);
  dcr_write(CR2, 0xEA8023E0u);
  EXPECT_EQ(0, memcmp(staging, "SDCARD!!SDCARD!!", 16));
  EXPECT_EQ(0u, staging[16]);
  EXPECT_EQ(0x20000000u, dcr_read(DMASR));
  // The control value used here also asks for an interrupt, so the channel's line stays up until
  // its status bit is cleared below.
  EXPECT_EQ(UIC_DMA2, board_uic_status() & UIC_DMA2);
  dcr_write(DMASR, 0x22200000u);
  EXPECT_EQ(0u, board_uic_status() & UIC_DMA2);

  sd.result = 1;  // the device fails: error status
  dcr_write(CR2, 0xEA8023E0u);
  // The whole register is compared, so a failed transfer must set channel 2's error bit and leave
  // its terminal count clear.
  EXPECT_EQ(0x00200000u, dcr_read(DMASR));
}

TEST_F(DmaTest, ScatterGatherRunsTheDescriptorChain) {
  // Three descriptors of five words: control, source, destination, count and the address of the
  // next one. The top bit of the count word says that another follows, so the third has neither
  // that bit nor an address.
  static uint8_t table[3 * 20];
  uint32_t tableAddress = board_memory_register("descriptors", table, sizeof table);
  const uint32_t counts[3] = {4, 2, 3};
  const uint32_t offsets[3] = {0, 1000, 2000};
  std::string expect;
  for (int i = 0; i < 3; ++i) {
    uint8_t* d = table + 20 * i;
    put_be32(d, 0x8B8803A0u);
    put_be32(d + 4, frameAddress + offsets[i]);
    put_be32(d + 8, 0);
    put_be32(d + 12, (i < 2 ? 0x80000000u : 0u) | counts[i]);
    put_be32(d + 16, i < 2 ? tableAddress + 20 * (i + 1) : 0);
    expect.append(reinterpret_cast<char*>(frame + offsets[i]), counts[i] * 4);
  }
  dcr_write(SG0, tableAddress);
  dcr_write(SGC, 0x80000000u);  // start bit without its enable mask: ignored
  EXPECT_TRUE(link.received.empty());
  dcr_write(SGC, 0x00008000u);
  // The enable mask is the start bit shifted right by 16, and it was set by the write before.
  // Reading the register back keeps it while the start bit is added.
  dcr_write(SGC, dcr_read(SGC) | 0x80000000u);
  EXPECT_EQ(expect, link.received);
  EXPECT_EQ(0x80000000u, dcr_read(DMASR) & 0x80000080u);  // done, scatter-gather idle
  EXPECT_EQ(0u, dcr_read(SGC) & 0x80000000u);
  EXPECT_TRUE(faults.empty());
}

TEST_F(DmaTest, AddressesOutsideEveryAreaFailLoudly) {
  dcr_write(SG0, 0x00000040u);  // a descriptor in low memory nothing registered
  dcr_write(SGC, 0x80008000u);
  ASSERT_FALSE(faults.empty());
  EXPECT_NE(std::string::npos, faults.back().find("descriptor at 0x00000040 outside every memory area"));
  EXPECT_EQ(0x00800000u, dcr_read(DMASR) & 0x00800000u);

  faults.clear();
  // Four words need 16 bytes and only 8 are left in the area. Nothing may reach the device, so the
  // whole block has to be checked before any of it moves.
  dcr_write(SA0, frameAddress + sizeof frame - 8);  // block runs past the area
  dcr_write(CT0, 4);
  dcr_write(CR0, 0x8B8803A0u);
  ASSERT_EQ(1u, faults.size());
  EXPECT_NE(std::string::npos, faults[0].find("not inside one registered memory area"));
  EXPECT_TRUE(link.received.empty());
}

TEST_F(DmaTest, SoftwareMemoryToMemoryCopies) {
  dcr_write(SA0, frameAddress + 100);
  dcr_write(DA0, stagingAddress + 4);
  dcr_write(CT0, 16);
  // No device takes part, so setting the enable bit runs the copy at once. Sixteen words are 64
  // bytes, which makes staging[68] the first byte that must stay untouched.
  dcr_write(CR0, 0x80000000u | (2u << 26) | 0x03000000u | (2u << 21));
  EXPECT_EQ(0, memcmp(staging + 4, frame + 100, 64));
  EXPECT_EQ(0u, staging[68]);
}
