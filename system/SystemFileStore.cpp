#include "system/SystemFileStore.h"

#include <cstring>

#include "comm/CK27ApplicationLayer.h"
#include "fx_api.h"
#include "system/CardFileWrite.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "common/cpu/mon_calls.h"

bool r7_card_figures(unsigned long* size, unsigned long* freeBytes)
{
    if (!g_SystemManager.IsCardReady())
        return false;
    ULONG available = 0;
    if (fx_media_space_available(&g_FileSystem_SD.m_Media, &available) != FX_SUCCESS)
        return false;
    *size = static_cast<unsigned long>(g_FileSystem_SD.m_Media.fx_media_total_sectors) * 512UL;
    *freeBytes = available;
    CK27ApplicationLayer::m_nFileSystemAvailableMemory = static_cast<uint32_t>(available);
    CK27ApplicationLayer::m_nFileSystemDeadMemory = 0;
    return true;
}

void r7_refresh_flash_figures()
{
    if (mon_tfschange(2)) {
        CK27ApplicationLayer::m_nFileSystemAvailableMemory = static_cast<uint32_t>(mon_tfsctrl(TFS_MEMAVAIL, 0, 0));
        CK27ApplicationLayer::m_nFileSystemDeadMemory = static_cast<uint32_t>(mon_tfsctrl(TFS_MEMDEAD, 0, 0));
    }
}

int r7_flash_store(const char* name, const char* data, unsigned long length, const char* flags)
{
    return mon_tfsadd(name, nullptr, flags, reinterpret_cast<const unsigned char*>(data), static_cast<int>(length)) ==
           TFS_OKAY;
}

int r7_card_store(const char* name, const char* data, unsigned long length)
{
    return r7_card_write_whole(&g_FileSystem_SD.m_Media, name, data, length, true) == FX_SUCCESS;
}
