// Every write of the FAT layer passes its policy: the primitives that write
// (a FAT entry, a sector taken for writing or written past the cache, a
// driver request that writes) take a grant only the policy makes, and a
// refused grant writes nothing.  The first half is the compiler's to check.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "CFxVolume.h"
#include "FsTestSupport.h"

static_assert(!std::is_copy_constructible_v<CFxGrant> && !std::is_copy_assignable_v<CFxGrant>,
              "a grant is not kept beyond the call that asked for it");
static_assert(!std::is_constructible_v<CFxGrant, UINT, FxChange, uint32_t>, "only the policy makes a grant");
static_assert(!std::is_invocable_v<decltype(&CFxVolume::FatSet), CFxVolume &, uint32_t, uint32_t>);
static_assert(!std::is_invocable_v<decltype(&CFxVolume::Allocate), CFxVolume &, uint32_t, uint32_t &>);
static_assert(!std::is_invocable_v<decltype(&CFxVolume::FreeChain), CFxVolume &, uint32_t>);
static_assert(!std::is_invocable_v<decltype(&CFxVolume::ZeroCluster), CFxVolume &, uint32_t>);
static_assert(!std::is_invocable_v<decltype(&CFxSectorCache::WriteDirect), CFxSectorCache &, uint32_t,
                                   uint32_t, const uint8_t *, UINT>);
static_assert(std::is_same_v<decltype(std::declval<CFxSectorCache &>().Get(0, 0, std::declval<UINT &>())),
                             const uint8_t *>,
              "a sector read from the cache is not written through");

// On a sound card past its repair: a refused grant (a file's writes asked
// for a file not open; the repair's, asked after it ended) and a writing
// driver request without a grant change nothing on the card.
TEST_F(FsTest, ARefusedGrantWritesNothing)
{
    const std::string image = MakeImage("card.img", 2400, "-F 16 -s 1");
    ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
    ASSERT_EQ(UINT(FX_SUCCESS), m_nRepaired);
    ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
    const std::vector<uint8_t> before = fs_read_file(image);
    CFxVolume &volume = *fx_volume(&m_Media);
    FX_FILE closed{};
    EXPECT_EQ(UINT(FX_ACCESS_ERROR), volume.FatSet(volume.Permit(closed), 2, 0x0FFFFFFF));
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), volume.FatSet(volume.Permit(FxChange::Repair), 2, 0x0FFFFFFF));
    const uint32_t sector = volume.ClusterSector(2);
    std::vector<uint8_t> bytes(volume.BytesPerSector(), 0x5A);
    EXPECT_EQ(UINT(FX_FILE_CORRUPT), volume.Cache().WriteDirect(volume.Permit(FxChange::Repair), sector, 1,
                                                                bytes.data()));
    EXPECT_EQ(UINT(FX_CALLER_ERROR),
              volume.Cache().Driver(FX_DRIVER_WRITE, sector, 1, bytes.data(), FX_DATA_SECTOR));
    UINT status = FX_SUCCESS;
    EXPECT_EQ(nullptr, volume.Cache().GetForWrite(volume.Permit(closed), sector, FX_DATA_SECTOR, status));
    EXPECT_EQ(UINT(FX_ACCESS_ERROR), status);
    uint32_t cluster = 0;
    EXPECT_EQ(UINT(FX_CALLER_ERROR), volume.Allocate(volume.Permit(FxChange::Summary), 0, cluster));
    EXPECT_EQ(UINT(FX_CALLER_ERROR), volume.FreeChain(volume.Permit(FxChange::Allocate)));
    Close();
    EXPECT_TRUE(before == fs_read_file(image));
}
