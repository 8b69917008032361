// Every write of the FAT layer passes its policy: the primitives that write
// (a FAT entry, a sector taken for writing or written past the cache, a
// driver request that writes) take a grant only the policy makes, and a
// refused grant writes nothing.  The first half is the compiler's to check.
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "CFxVolume.h"
#include "FatImage.h"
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
static_assert(!std::is_default_constructible_v<CFxRepairKey> && !std::is_aggregate_v<CFxRepairKey>,
              "only the start's repair asks for the repair's writes");

// On a sound card past its repair: a refused grant (a file's writes asked
// for a file not open; the repair's, asked without its key) and a writing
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
    EXPECT_EQ(UINT(FX_CALLER_ERROR), volume.FatSet(volume.Permit(FxChange::Repair), 2, 0x0FFFFFFF));
    const uint32_t sector = volume.ClusterSector(2);
    std::vector<uint8_t> bytes(volume.BytesPerSector(), 0x5A);
    EXPECT_EQ(UINT(FX_CALLER_ERROR), volume.Cache().WriteDirect(volume.Permit(FxChange::Repair), sector, 1,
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

// Before the repair has run only the repair writes: a service that asks
// for the repair's kind of change, on a card the repair has not yet seen,
// is refused and changes nothing.
TEST_F(FsTest, TheRepairsWritesAreNoServicesToAsk)
{
    const std::string image = MakeImage("card.img", 2400, "-F 16 -s 1");
    const std::vector<uint8_t> before = fs_read_file(image);
    ASSERT_EQ(UINT(FX_SUCCESS), OpenUnrepaired(image));
    ASSERT_EQ(FX_CARD_UNREPAIRED, m_Media.fx_media_card_state);
    CFxVolume &volume = *fx_volume(&m_Media);
    EXPECT_EQ(UINT(FX_CALLER_ERROR), volume.FatSet(volume.Permit(FxChange::Repair), 2, 0x0FFFFFFF));
    std::vector<uint8_t> bytes(volume.BytesPerSector(), 0x5A);
    EXPECT_EQ(UINT(FX_CALLER_ERROR), volume.Cache().WriteDirect(volume.Permit(FxChange::Repair),
                                                                volume.ClusterSector(2), 1, bytes.data()));
    Close();
    EXPECT_TRUE(before == fs_read_file(image));
}

// A change of the FAT whose second FAT sector cannot be read leaves no
// part of it to be written back: a FAT12 entry that straddles two sectors
// is not half set, and a cluster taken for a chain whose link to it cannot
// be set is given back (not left a chain of its own that no entry names).
TEST_F(FsTest, AFatChangeCutByAReadLeavesNoPart)
{
    const struct
    {
        const char *what;
        uint32_t kib;
        const char *options;
        uint32_t failing;   // the FAT sector that fails, from the FAT's start
        uint32_t cluster;   // the one that must stay free
        bool allocate;      // taken after cluster 255, else set on its own
    } cases[] = {
        // Cluster 341's entry: the last byte of the first sector, and the
        // first of the next (512-byte sectors).
        {"FAT12, an entry over two sectors", 1440, "-F 12 -s 1", 1, 341, false},
        // Cluster 255's entry ends the first sector; 256, the next free
        // one after it, starts the second.
        {"FAT16, the previous cluster's link", 8192, "-F 16 -s 1", 0, 256, true},
    };
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.what);
        std::remove((m_Dir + "/card.img").c_str());
        const std::string image = MakeImage("card.img", k.kib, k.options);
        ASSERT_EQ(UINT(FX_SUCCESS), Open(image));
        ASSERT_EQ(UINT(FX_SUCCESS), m_nRepaired);
        ASSERT_EQ(UINT(FX_SUCCESS), fx_media_flush(&m_Media));
        CFxVolume &volume = *fx_volume(&m_Media);
        ASSERT_EQ(512u, volume.BytesPerSector());
        volume.Cache().DropAll();
        m_pDriver->failReads = {m_Media.fx_media_reserved_sectors + k.failing};
        uint32_t taken = 0;
        const CFxGrant take = volume.Permit(FxChange::Allocate);
        EXPECT_EQ(UINT(FX_IO_ERROR), k.allocate ? volume.Allocate(take, 255, taken)
                                                : volume.FatSet(take, k.cluster, 0xFFF));
        m_pDriver->failReads.clear();
        Close();
        CFatImage card(image);
        EXPECT_EQ(0u, card.Get(k.cluster, 0));
        EXPECT_EQ(0u, card.Get(k.cluster, 1));
        EXPECT_EQ("", Fsck(image));
    }
}
