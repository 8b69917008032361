#include "system/CSystemManager.h"

#include <cstring>

#include "system/mon_calls.h"

// Card detect of the SD card driver.
extern int sd_card_is_card_present();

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
#include "peripherals/CPeripheral.h"
#include "peripherals/CThermalDimmingManager.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"

CThermalDimmingManager g_ThermalDimmingManager;
CFileSystem_SD g_FileSystem_SD;
CQuorvaneScheduleManager g_QuorvaneScheduleManager;
CWebClientManager g_WebClientManager;
CLogManager g_Log;
CPeripheral g_Peripheral;
CComm g_Comm;
CConfigFile g_ConfigFile;
CR7Enet g_Enet;
CSystemManager g_SystemManager;
