#include "system/CSystemManager.h"

#include <cstring>

#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/fx_sd_card_driver.h"
#include "common/cpu/mon_calls.h"

// "byte pool 0": created by the start-up code's application define from the
// first free memory the kernel hands it.
TX_BYTE_POOL g_BytePool;

CSystemManager::CSystemManager() : m_bCardReady(0), m_nCardMisses(0), m_nSDCardMode(0), m_bGUIDWritten(0)
{
    memset(m_szGUID, 0, sizeof m_szGUID);
}

bool CSystemManager::IsCardReady()
{
    if (m_bCardReady && sd_card_is_card_present())
        return true;
    if (m_nSDCardMode != 10)
        ++m_nCardMisses;
    return false;
}

unsigned long CSystemManager::OpenFileToBuffer(const char* name, unsigned char* buffer, unsigned long size)
{
    if (name == nullptr || buffer == nullptr)
        return 0;
    if (IsCardReady()) {
        FX_FILE file;
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) == FX_SUCCESS) {
            unsigned long result = 0;
            ULONG length = file.fx_file_current_file_size;
            ULONG got = 0;
            if (length < size &&
                (length == 0 || fx_file_read(&file, buffer, length, &got) == FX_SUCCESS) && got == length)
                result = length;
            fx_file_close(&file);
            return result;
        }
    }
    struct tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || header->rawsize >= size)
        return 0;
    int n = mon_tfsopen(name, TFS_WHOLEFILE, buffer);
    return n < 0 ? 0 : (unsigned long)n;
}

int CSystemManager::WriteGUID(const char* text)
{
    if (!text || strlen(text) != 36)
        return 0;
    m_bGUIDWritten = 1;
    mon_tfsunlink("GUID.DAT");
    mon_tfsadd("GUID.DAT", nullptr, "", reinterpret_cast<const unsigned char*>(text), 36);
    return 1;
}


// The global managers, constructed in this order before the kernel starts.
// (The display is defined with its own module.)
#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "diagnostics/CDiagnosticsFile.h"
#include "diagnostics/CNotifications.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CStatusFile.h"
#include "system/CSystemFile.h"

CThermalDimmingManager g_ThermalDimmingManager;
CFileSystem_SD g_FileSystem_SD;
CQuorvaneScheduleManager g_QuorvaneScheduleManager;
CWebClientManager g_WebClientManager;
CLogManager g_Log;
CPeripheral g_Peripheral;
CPlaylistManager g_PlaylistManager;
CComm g_Comm;
CScheduleManager g_ScheduleManager;
CStatusFile g_StatusFile;
CConfigFile g_ConfigFile;
CR7Enet g_Enet;
CNotifications g_DiagDB;
CDiagnosticsFile g_DiagnosticsFile;
CDirectory g_DirectoryFile;
CSystemFile g_SystemFile;
CSystemManager g_SystemManager;
