// SD logic model: logic information, the card's command line, the write FIFO
// with its CRC results, read-ahead runs into the read FIFO and out by DMA
// channel 2, its interrupt, and the card images it creates.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SparseImage.h"
#include "board_fixture.h"
#include "sd_logic.h"

namespace {

const uint32_t kSd = 0xF0300000u;
uint32_t rd(uint32_t offset) { return reg_read32(kSd + offset); }
void wr(uint32_t offset, uint32_t value) { reg_write32(kSd + offset, value); }

// A command as the driver sends it: argument register, then the word.
void command(unsigned index, uint32_t arg, bool flag = true) {
  wr(0x04, (arg & 0xFFFFFF) << 8);
  wr(0x08, (flag ? 0x10000u : 0) | ((0x40 + index) << 8) | (arg >> 24));
}
bool crc_good() { return (rd(0x2C) & 0x800) != 0; }
// DMA channel 2 takes `words` from the read FIFO to board address `at`, as
// the driver programs it (route to the DMA, status cleared, channel started).
void dma_from_fifo(uint32_t at, uint32_t words) {
  wr(0x38, 0xFFFFFFFF);
  dcr_write(0x120, 0x22222220);
  dcr_write(0x112, at);
  dcr_write(0x111, words);
  dcr_write(0x110, 0xEA8023E0);
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}

class SdLogicTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    char tmpl[] = "/tmp/r7sdlogic.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    image = dir + "/card.img";
  }
  void TearDown() override {
    board_sd_detach();
    run("rm -rf " + dir);
    BoardTest::TearDown();
  }
  // The card brought up to the transfer state; its RCA.
  uint16_t BringUp() {
    command(0, 0);
    bool ready = false;
    for (int i = 0; i < 5 && !ready; ++i) {
      command(55, 0);
      command(41, 0x0FF00000);
      ready = (rd(0x20) & 0x80) != 0;
    }
    EXPECT_TRUE(ready);
    command(2, 0);
    command(3, 0);
    EXPECT_TRUE(crc_good());
    uint16_t rca = (uint16_t)(((rd(0x20) & 0xFF) << 8) | (rd(0x1C) >> 24));
    command(7, (uint32_t)rca << 16);
    EXPECT_TRUE(crc_good());
    return rca;
  }
  std::string dir, image;
};

TEST_F(SdLogicTest, LogicInformationAndCardCommands) {
  ASSERT_EQ(0, board_sd_create_image(image.c_str(), BOARD_SD_512MB));
  ASSERT_EQ(0, board_sd_attach(nullptr));
  EXPECT_EQ(0x2u, rd(0x4C) & 0x3);  // logic supports a card, none in the slot
  EXPECT_NE(0u, rd(0x4C) >> 24);
  command(0, 0);
  command(55, 0);
  EXPECT_FALSE(crc_good());  // nobody answers

  ASSERT_EQ(0, board_sd_attach(image.c_str()));
  EXPECT_EQ(0x3u, rd(0x4C) & 0x3);
  EXPECT_TRUE(rd(0x2C) & 0x100);
  command(0, 0);
  command(55, 0);
  command(41, 0x0FF00000);
  EXPECT_TRUE(crc_good());
  EXPECT_EQ(0u, rd(0x20) & 0x80);  // still busy the first time
  uint16_t rca = BringUp();
  EXPECT_NE(0, rca);
  command(2, 0);
  EXPECT_FALSE(crc_good());  // not in the identification state any more
  command(9, (uint32_t)rca << 16);
  EXPECT_FALSE(crc_good());  // CSD only while selected out (stand-by)
  command(16, 512);
  EXPECT_TRUE(crc_good());
  command(55, (uint32_t)rca << 16);
  command(6, 2);
  EXPECT_TRUE(crc_good());
  command(13, (uint32_t)rca << 16, false);
  EXPECT_TRUE(crc_good());
  EXPECT_TRUE(rd(0x1C) & 0x10000);            // ready for data
  EXPECT_EQ(4u, (rd(0x1C) >> 17) & 0xF);      // transfer state
  // Writing 0 to the status register is harmless; the markers keep values.
  wr(0x2C, 0);
  EXPECT_TRUE(crc_good());
  wr(0x64, 0xFFFFFFFF);
  wr(0x6C, 0x12345678);
  EXPECT_EQ(0xFFFFFFFFu, rd(0x64));
  EXPECT_EQ(0x12345678u, board_sd_marker(0x6C));
  EXPECT_TRUE(faults.empty());
  rd(0x40);
  reg_read16(kSd + 0x4C);
  EXPECT_EQ(2u, faults.size());
}

TEST_F(SdLogicTest, WritesThroughTheFifoAndReadsAheadByDma) {
  ASSERT_EQ(0, board_sd_create_image(image.c_str(), BOARD_SD_512MB));
  ASSERT_EQ(0, board_sd_attach(image.c_str()));
  uint16_t rca = BringUp();
  (void)rca;
  // Two sectors written at sector 1000 (byte address).
  wr(0x00, 256);
  command(25, 1000 * 512, false);
  EXPECT_TRUE(crc_good());
  EXPECT_EQ(4096u, rd(0x3C));
  for (uint32_t w = 0; w < 256; ++w) wr(0x14, 0xA0000000u | w);
  ASSERT_TRUE(rd(0x2C) & 0x2000);
  EXPECT_EQ(1u, rd(0x18));
  EXPECT_EQ(1u, rd(0x18));
  EXPECT_FALSE(rd(0x2C) & 0x2000);
  // A failed transfer stopped after its first result: the stop takes the
  // results still waiting with it, so the next write reads only its own.
  board_sd_fail_writes(1);
  wr(0x00, 256);
  command(25, 1000 * 512, false);
  for (uint32_t w = 0; w < 256; ++w) wr(0x14, 0xA0000000u | w);
  EXPECT_EQ(0u, rd(0x18) & 1);
  command(12, 0, false);
  EXPECT_FALSE(rd(0x2C) & 0x2000);

  // Read ahead: a run of 3 sectors from 999, taken by DMA channel 2.
  static uint8_t memory[4 * 512];
  uint32_t at = board_memory_register("sd test", memory, sizeof memory);
  uint32_t startsBefore = board_sd_readahead_starts();
  wr(0x54, 3);
  wr(0x50, 999);
  EXPECT_EQ(3u * 128, rd(0x30));
  dcr_write(0xC4, dcr_read(0xC4) | 0x01000000u);
  dcr_write(0xC2, 0x01000000u);
  dma_from_fifo(at, 3 * 128);
  EXPECT_TRUE(dcr_read(0x120) & 0x20000000u);
  EXPECT_TRUE(board_uic_status() & 0x01000000u);  // the SD DMA interrupt
  dcr_write(0x120, 0x22200000);
  dcr_write(0xC0, 0x01000000u);
  EXPECT_FALSE(board_uic_status() & 0x01000000u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1u, rd(0x34));
  EXPECT_EQ(0u, rd(0x30));
  EXPECT_EQ(0xA0000000u >> 24, memory[512]);
  EXPECT_EQ(0x7Fu, memory[512 + 511]);
  EXPECT_EQ(0xA0u, memory[1024]);
  EXPECT_EQ(0xFFu, memory[1024 + 511]);
  EXPECT_EQ(1u, board_sd_readahead_starts() - startsBefore);

  // Runs added to a running read-ahead are no new start; a cancel empties
  // the FIFO and the next run is one.
  wr(0x54, 1000);
  wr(0x50, 2000);
  wr(0x50, 5000);
  wr(0x50, 9000);
  wr(0x50, 12000);
  EXPECT_EQ(0u, rd(0x58));  // the logic holds no more runs
  EXPECT_EQ(1u, board_sd_readahead_starts() - startsBefore);
  EXPECT_GT(rd(0x30), 0u);
  wr(0x54, 0);
  EXPECT_EQ(0u, rd(0x30));
  EXPECT_EQ(1u, rd(0x58));
  wr(0x54, 1);
  wr(0x50, 1000);
  EXPECT_EQ(2u, board_sd_readahead_starts() - startsBefore);
  EXPECT_EQ(128u, rd(0x30));
  wr(0x2C, 1);  // logic reset
  EXPECT_EQ(0u, rd(0x30));
  // A DMA without the route set fails.
  wr(0x54, 1);
  wr(0x50, 1000);
  wr(0x38, 0);
  dcr_write(0x112, at);
  dcr_write(0x111, 128);
  dcr_write(0x110, 0xEA8023E0);
  EXPECT_TRUE(dcr_read(0x120) & 0x00200000u);
  board_memory_unregister(memory);

  std::vector<uint8_t> sector(512);
  FILE* f = fopen(image.c_str(), "rb");
  fseek(f, 1001 * 512, SEEK_SET);
  ASSERT_EQ(512u, fread(sector.data(), 1, 512, f));
  fclose(f);
  EXPECT_EQ(0xA0u, sector[0]);
  EXPECT_EQ(0x80u, sector[3]);
}

// A run of sectors moves to and from the image in one host call: 64 sectors
// written through the FIFO reach the image when the firmware looks at their
// results, a 64-sector read-ahead run is read at once.  Sectors the card
// received stay written across a logic reset even when nobody looked.
TEST_F(SdLogicTest, RunsOfSectorsMoveInOneHostCallEach) {
  ASSERT_EQ(0, board_sd_create_image(image.c_str(), BOARD_SD_512MB));
  ASSERT_EQ(0, board_sd_attach(image.c_str()));
  BringUp();
  auto word = [](uint32_t w) { return w * 2654435761u; };
  uint32_t calls = board_sd_image_calls();
  wr(0x00, 64 * 128);
  command(25, 3000 * 512, false);
  for (uint32_t w = 0; w < 64 * 128; ++w) wr(0x14, word(w));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(1u, rd(0x18)) << i;
  EXPECT_EQ(1u, board_sd_image_calls() - calls);

  static uint8_t memory[64 * 512];
  uint32_t at = board_memory_register("sd test", memory, sizeof memory);
  wr(0x54, 64);
  wr(0x50, 3000);
  EXPECT_EQ(64u * 128, rd(0x30));
  EXPECT_EQ(2u, board_sd_image_calls() - calls);
  wr(0x38, 0xFFFFFFFF);
  dcr_write(0x112, at);
  dcr_write(0x111, 64 * 128);
  dcr_write(0x110, 0xEA8023E0);
  EXPECT_TRUE(dcr_read(0x120) & 0x20000000u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(1u, rd(0x34)) << i;
  for (uint32_t w = 0; w < 64 * 128; ++w) {
    uint32_t v = word(w);
    ASSERT_EQ((uint8_t)(v >> 24), memory[4 * w]) << w;
    ASSERT_EQ((uint8_t)v, memory[4 * w + 3]) << w;
  }
  board_memory_unregister(memory);

  wr(0x00, 2 * 128);
  command(25, 4000 * 512, false);
  for (uint32_t w = 0; w < 2 * 128; ++w) wr(0x14, 0x5A5A5A5Au);
  wr(0x2C, 1);
  board_sd_detach();
  std::vector<uint8_t> sectors(2 * 512);
  FILE* f = fopen(image.c_str(), "rb");
  fseek(f, 4000 * 512, SEEK_SET);
  ASSERT_EQ(sectors.size(), fread(sectors.data(), 1, sectors.size(), f));
  fclose(f);
  EXPECT_EQ(std::vector<uint8_t>(2 * 512, 0x5A), sectors);
}

TEST_F(SdLogicTest, NewCardsAreShopFormatted) {
  const struct {
    int card;
    const char* table;
    const char* sizeKey;
    uint64_t start, sectors;
    const char* geometry;
  } cases[] = {
      {BOARD_SD_512MB, "start=         233, size=     1002263, type=6", "512", 233, 1002263,
       "sectors per fat: 123"},
      {BOARD_SD_2GB, "start=         243, size=     4018957, type=6", "2048", 243, 4018957,
       "sectors per fat: 246"},
  };
  for (const auto& c : cases) {
    board_config_set("sd_card_size", c.sizeKey);
    ASSERT_EQ(0, board_sd_setup(dir.c_str()));
    std::string card = dir + "/sdcard.img";
    EXPECT_EQ(1, board_sd_present());
    EXPECT_NE(std::string::npos, run("sfdisk -d " + card).find(c.table));
    std::string at = card + "@@" + std::to_string(c.start * 512);
    EXPECT_NE(std::string::npos, run("MTOOLS_SKIP_CHECK=1 minfo -i " + at).find(c.geometry));
    std::string part = dir + "/part.img";
    EXPECT_TRUE(CutSparse(card, part, c.start * 512, c.sectors * 512));
    EXPECT_NE(std::string::npos, run("fsck.fat -n " + part + "; echo rc=$?").find("rc=0"));
    // sparse: the image takes next to no room on the host
    EXPECT_LT(std::stoull(run("du -k " + card)), 1024u);
    board_sd_detach();
    unlink(card.c_str());
    unlink(part.c_str());
  }
  board_config_set("sd_card", "0");
  ASSERT_EQ(0, board_sd_setup(dir.c_str()));
  EXPECT_EQ(0, board_sd_present());
  EXPECT_EQ(0u, rd(0x4C) & 0x1);
  EXPECT_NE(0, access((dir + "/sdcard.img").c_str(), F_OK));
}

}  // namespace

// The description's read faults: each sector named fails its first COUNT
// reads with a bad data CRC (the sector's data still arrive), counted anew at
// the next start (a logic reset by the board); without the key every read is
// good.
TEST_F(SdLogicTest, ChosenSectorsFailTheirFirstReadsInEachStart) {
  ASSERT_EQ(0, board_sd_create_image(image.c_str(), BOARD_SD_512MB));
  static uint8_t memory[3 * 512];
  const uint32_t at = board_memory_register("sd test", memory, sizeof memory);
  // Sectors 999 to 1001 read by DMA as the driver reads them: the CRC
  // result of each, "1" good, "0" bad.
  auto read_run = [at] {
    wr(0x54, 0);
    wr(0x54, 3);
    wr(0x50, 999);
    dma_from_fifo(at, 3 * 128);
    EXPECT_TRUE(dcr_read(0x120) & 0x20000000u);
    dcr_write(0x120, 0x22200000);
    wr(0x38, 0);
    std::string results;
    for (int i = 0; i < 3; ++i) results += (rd(0x2C) & 0x4000) && (rd(0x34) & 1) ? '1' : '0';
    return results;
  };
  const struct {
    const char* faults;  // null: the key unset
    std::vector<std::string> reads, afterRestart;
  } cases[] = {
      {nullptr, {"111", "111"}, {"111"}},
      {"1000-1001:2", {"100", "100", "111"}, {"100"}},
      {"1001:1, 999-1001:3", {"000", "001", "001", "111"}, {"000"}},  // the first entry naming a sector counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults ? c.faults : "unset");
    board_description_defaults();
    board_config_set("clock_tick_hz", "0");
    if (c.faults) board_config_set("sd_read_faults", c.faults);
    ASSERT_EQ(0, board_sd_attach(image.c_str()));
    BringUp();
    for (const std::string& expected : c.reads) EXPECT_EQ(expected, read_run());
    board_sd_reset();
    BringUp();
    for (const std::string& expected : c.afterRestart) EXPECT_EQ(expected, read_run());
    board_sd_detach();
  }
  board_memory_unregister(memory);
}

// Each card image is a card of its own: its serial number, in the CID the
// card answers, is kept beside the image ("<image>.cid") and goes with it
// only when copied with it.
TEST_F(SdLogicTest, EachImageAnswersWithACidOfItsOwn) {
  auto cid = [](const std::string& path) {
    EXPECT_EQ(0, board_sd_attach(path.c_str()));
    command(0, 0);
    for (int i = 0; i < 5; ++i) {
      command(55, 0);
      command(41, 0x0FF00000);
    }
    command(2, 0);
    EXPECT_TRUE(crc_good());
    std::string words;
    for (uint32_t at = 0x1C; at <= 0x28; at += 4) words += std::to_string(rd(at)) + " ";
    return words;
  };
  const std::string other = dir + "/other.img", copy = dir + "/copy.img", moved = dir + "/moved.img";
  ASSERT_EQ(0, board_sd_create_image(image.c_str(), BOARD_SD_512MB));
  ASSERT_EQ(0, board_sd_create_image(other.c_str(), BOARD_SD_512MB));
  EXPECT_EQ(0, access((image + ".cid").c_str(), R_OK));
  const std::string first = cid(image);
  EXPECT_EQ(first, cid(image));  // the same card at the next start
  EXPECT_NE(first, cid(other));
  run("cp " + image + " " + copy);  // the image alone: another card
  const std::string copied = cid(copy);
  EXPECT_NE(first, copied);
  EXPECT_EQ(copied, cid(copy));
  run("cp " + image + " " + moved + " && cp " + image + ".cid " + moved + ".cid");
  EXPECT_EQ(first, cid(moved));
}
