#include "display/CPlaylistManager.h"

#include <cstring>

#include "display/CDisplay.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "common/cpu/mon_calls.h"

CPlaylistManager::CPlaylistManager()
    : m_Mutex(), m_List(250), m_nCurrent(0), m_nSinceRotation(0), m_nPriority0(0), m_pLastHandedOut(nullptr)
{
}

CPlaylistManager::~CPlaylistManager() {}

void CPlaylistManager::Lock() { tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER); }

void CPlaylistManager::Unlock() { tx_mutex_put(&m_Mutex); }

int CPlaylistManager::AddEntry(unsigned char* record)
{
    CPlaylistEntry* entry = reinterpret_cast<CPlaylistEntry*>(record);
    if (!entry)
        return 0;
    Lock();
    int stored = 0;
    if (entry->m_nRotation) {
        if (m_Rotating.m_nInUse && m_Rotating.m_nPriority == 0 && m_nPriority0)
            --m_nPriority0;
        m_Rotating = *entry;
        m_Rotating.m_nInUse = 1;
        stored = 1;
    } else {
        stored = m_List.InsertEntry(m_List.GetSize(), entry);
    }
    if (stored && entry->m_nPriority == 0)
        ++m_nPriority0;
    Unlock();
    return stored;
}

unsigned char* CPlaylistManager::GetEntry(int position)
{
    if (position == 255)
        return m_Rotating.m_nInUse ? reinterpret_cast<unsigned char*>(&m_Rotating) : nullptr;
    if (position < 0 || position > 255)
        return nullptr;
    return reinterpret_cast<unsigned char*>(m_List.GetEntry(static_cast<unsigned char>(position)));
}

void CPlaylistManager::DeleteVolatileFile(const char* name)
{
    if (g_SystemManager.IsCardReady())
        fx_file_delete(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name));
    else
        mon_tfsunlink(name);
}

void CPlaylistManager::RemoveRotateMessage()
{
    m_Rotating.m_nInUse = 0;
    if (m_Rotating.m_nPriority == 0 && m_nPriority0)
        --m_nPriority0;
    if (m_Rotating.m_nOptions & 0x01)
        DeleteVolatileFile(m_Rotating.m_szName);
    if (m_Rotating.m_nOptions & 0x02)
        g_Log.AddEntry(5, m_Rotating.m_szName, nullptr);
}

int CPlaylistManager::RemoveEntry(char* name, unsigned long id, bool notify)
{
    const char* wanted = name ? name : "";
    Lock();
    bool removed = false;
    if (m_Rotating.m_nInUse) {
        if (m_Rotating.m_nRandomId == id || (id == 0 && strncmp(m_Rotating.m_szName, wanted, 110) == 0)) {
            RemoveRotateMessage();
            removed = true;
        }
    }
    bool anyVolatile = false;
    char volatileName[111] = {0};
    unsigned position = 0;
    while (CPlaylistEntry* e = m_List.GetEntry(static_cast<unsigned char>(position))) {
        const bool byId = id != 0 && e->m_nRandomId == id;
        const bool byName = id == 0 && strncmp(e->m_szName, wanted, 110) == 0;
        if (!byId && !byName) {
            ++position;
            continue;
        }
        m_List.RemoveEntry(static_cast<unsigned char>(position));
        removed = true;
        if (position < m_nCurrent)
            --m_nCurrent;
        if (e->m_nPriority == 0 && m_nPriority0)
            --m_nPriority0;
        if (e->m_nOptions & 0x02)
            g_Log.AddEntry(5, e->m_szName, nullptr);
        if (e->m_nOptions & 0x01) {
            anyVolatile = true;
            memcpy(volatileName, e->m_szName, sizeof volatileName);
        }
        if (byId)
            break;
    }
    if (!removed) {
        Unlock();
        return 0;
    }
    // A removed message on screen is left to the display (its file too);
    // any other volatile file is deleted now.
    const bool onScreen = notify && strncmp(g_Display.GetCurrentMessageName(), wanted, 110) == 0;
    if (!onScreen && anyVolatile)
        DeleteVolatileFile(volatileName);
    Unlock();
    return 1;
}
