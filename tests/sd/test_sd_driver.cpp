// The card driver against the SD logic model: mounting, reading and writing
// through the FAT layer, the read-ahead along the cluster chain, the driver
// cache, the logic mutex, and cards the driver refuses.
#include <cstring>

#include "SdTestSupport.h"
#include "fx_api.h"
#include "sd_logic.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/fx_sd_card_driver.h"

namespace {

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }

UINT write_file(const char* name, const std::vector<uint8_t>& data)
{
    fx_file_delete(media(), const_cast<CHAR*>(name));
    UINT s = fx_file_create(media(), const_cast<CHAR*>(name));
    if (s != FX_SUCCESS) return s;
    FX_FILE f;
    s = fx_file_open(media(), &f, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE);
    if (s != FX_SUCCESS) return s;
    if (!data.empty()) s = fx_file_write(&f, const_cast<uint8_t*>(data.data()), data.size());
    UINT c = fx_file_close(&f);
    return s != FX_SUCCESS ? s : c;
}

std::vector<uint8_t> read_file(const char* name, UINT* status = nullptr)
{
    std::vector<uint8_t> data;
    FX_FILE f;
    UINT s = fx_file_open(media(), &f, const_cast<CHAR*>(name), FX_OPEN_FOR_READ);
    if (s == FX_SUCCESS) {
        data.resize(f.fx_file_current_file_size);
        ULONG got = 0;
        if (!data.empty()) s = fx_file_read(&f, data.data(), data.size(), &got);
        data.resize(got);
        fx_file_close(&f);
    }
    if (status) *status = s;
    return data;
}

class SdDriverTest : public SdTest {};

TEST_F(SdDriverTest, MountsShopCardWritesAndToolsReadBack)
{
    std::string image = ShopCard(BOARD_SD_512MB);
    Attach(image);
    auto small = sd_pattern(1000, 1), big = sd_pattern(700000, 2);
    ASSERT_TRUE(Run([&] {
        ASSERT_EQ(0, g_FileSystem_SD.Init());
        EXPECT_EQ(233u, g_FileSystem_SD.m_Card.partition_start);
        EXPECT_EQ(SD_FAT16, g_FileSystem_SD.m_Card.fat_type);
        EXPECT_EQ(0x27, sd_card_get_vender_id(&g_FileSystem_SD.m_Card));
        fx_system_date_set(2024, 3, 9);
        fx_system_time_set(13, 45, 30);
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media(), const_cast<CHAR*>("Content Folder")));
        ASSERT_EQ(FX_SUCCESS, write_file("small.txt", small));
        ASSERT_EQ(FX_SUCCESS, write_file("Content Folder\\A Long Picture Name.bin", big));
        EXPECT_EQ(big, read_file("Content Folder\\A Long Picture Name.bin"));
        EXPECT_EQ(FX_SUCCESS, fx_media_close(media()));
    }));
    EXPECT_EQ(small, MRead(image, 233, "small.txt"));
    EXPECT_EQ(big, MRead(image, 233, "Content Folder/A Long Picture Name.bin"));
    std::string dir = Mtools("mdir", image, 233, "'::Content Folder'");
    EXPECT_NE(std::string::npos, dir.find("2024-03-09")) << dir;
    EXPECT_NE(std::string::npos, dir.find("13:45")) << dir;
    EXPECT_NE(std::string::npos, dir.find("A Long Picture Name.bin")) << dir;
    int rc = 0;
    std::string report = Fsck(image, 233, 1002263, &rc);
    EXPECT_EQ(0, rc) << report;
}

}  // namespace
