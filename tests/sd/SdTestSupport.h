// Shared pieces of the SD card tests: a powered-on board with the SD logic
// over a card image in a temporary board folder, the monitor up with its
// console captured, a kernel in virtual time running a test body in a thread,
// and the outside tools (sfdisk, mtools, fsck.fat, mkfs.fat) to judge images.
#ifndef TESTS_SD_SDTESTSUPPORT_H
#define TESTS_SD_SDTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

std::string sd_run(const std::string& command, int* exitCode = nullptr);
std::vector<uint8_t> sd_read_file(const std::string& path);
void sd_write_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> sd_pattern(size_t size, uint32_t seed);
std::vector<uint8_t> sd_image_sector(const std::string& image, uint64_t sector);

class SdTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A shop-formatted card (BOARD_SD_512MB / BOARD_SD_2GB) in the folder.
    std::string ShopCard(int card, const std::string& name = "sdcard.img");
    // A card of `kib` KiB formatted by mkfs.fat with `options`, inside a
    // master boot record whose one type-6 partition starts at `start`.
    std::string MkfsCard(const std::string& name, uint32_t kib, const std::string& options,
                         uint32_t start);
    // The SD logic over this image (empty: no card).
    void Attach(const std::string& image);

    // Runs `body` in a kernel thread (priority 10) on the virtual clock until
    // it returns; false when it did not finish within `maxTicks`.
    bool Run(std::function<void()> body, uint32_t maxTicks = 200000);

    // fsck.fat -n on the partition [start, start + sectors) cut out of the image.
    std::string Fsck(const std::string& image, uint64_t start, uint64_t sectors, int* exitCode = nullptr);
    // A file as mtools reads it from the partition at `start`.
    std::vector<uint8_t> MRead(const std::string& image, uint64_t start, const std::string& path);
    std::string Mtools(const std::string& tool, const std::string& image, uint64_t start,
                       const std::string& args, int* exitCode = nullptr);

    std::string Output() const { return m_Console; }
    void ClearOutput() { m_Console.clear(); }

    std::string m_Dir;    // temporary folder
    std::string m_Board;  // board folder
    std::string m_Console;
};

#endif
