// Shared pieces of the FAT layer tests: a booted kernel, card images made and
// judged by the outside tools (mkfs.fat, mtools, fsck.fat), and a media open
// on an image through the image driver.
#ifndef TESTS_PLATFORM_FS_FSTESTSUPPORT_H
#define TESTS_PLATFORM_FS_FSTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FsImageDriver.h"
#include "fx_api.h"

// Runs a shell command; its output (stdout and stderr) and exit code.
std::string fs_run(const std::string &command, int *exitCode = nullptr);
std::vector<uint8_t> fs_read_file(const std::string &path);
void fs_write_file(const std::string &path, const std::vector<uint8_t> &data);
// A copy of an image file that reads and writes only what the file holds
// (an image made by mkfs.fat is mostly holes): a card of tens of megabytes
// is copied in a few.
bool fs_copy_file(const std::string &from, const std::string &to);
// Whether two files hold the same bytes from `from` on (and the same size).
bool fs_same_bytes(const std::string &a, const std::string &b, uint64_t from = 0);
std::vector<uint8_t> fs_pattern(size_t size, uint32_t seed);

class FsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh image of `kib` KiB formatted by mkfs.fat with `options`.
    std::string MakeImage(const std::string &name, uint32_t kib, const std::string &options);
    // Wraps a volume image into a card image with a master boot record whose
    // one partition (type 6) starts at `start`.
    std::string MakeCard(const std::string &name, const std::string &volume, uint32_t start);

    // Mounts as the firmware does: the open, then the start's repair (its
    // status in m_nRepaired).  The open's status.
    UINT Open(const std::string &image);
    // The open alone: the card stays unrepaired (no cluster taken or freed).
    UINT OpenUnrepaired(const std::string &image);
    void Close();
    // fsck.fat -n on a volume image: empty when clean, else its report.
    std::string Fsck(const std::string &volume);
    // Contents of a file as mtools reads it.
    std::vector<uint8_t> MRead(const std::string &image, const std::string &path);
    // Contents of several files as mtools reads them, by path (a file it
    // cannot read: empty), in one run for files of different names.
    std::map<std::string, std::vector<uint8_t>> MRead(const std::string &image,
                                                      const std::vector<std::string> &paths);

    std::string m_Dir;
    FX_MEDIA m_Media;
    std::unique_ptr<FsImageDriver> m_pDriver;
    std::vector<UCHAR> m_Memory;
    bool m_bOpen = false;
    UINT m_nRepaired = FX_NOT_OPEN;
};

#endif
