// While it lives, the calling thread works in the content folder
// "\ORVANTIS" of the SD card (created when missing, on a card that takes
// writes); a thread already there is left as it is, any other gets its own
// folder back when it ends.
#ifndef SERVICES_ORVANTISSCOPE_H
#define SERVICES_ORVANTISSCOPE_H

#include <cstddef>
#include <strings.h>

#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/CardMount.h"

// Free bytes of the SD card; 0 when there is no usable card.
inline unsigned long OrvantisCardSpace()
{
    if (!g_SystemManager.IsCardReady())
        return 0;
    ULONG available = 0;
    if (fx_media_space_available(&g_FileSystem_SD.m_Media, &available) != FX_SUCCESS)
        return 0;
    return available;
}

class OrvantisScope {
public:
    OrvantisScope() : m_pMedia(&g_FileSystem_SD.m_Media), m_pSaved(nullptr), m_bMoved(false), m_Path()
    {
        CHAR* current = nullptr;
        if (fx_directory_local_path_get(m_pMedia, &current) == FX_SUCCESS && current) {
            if ((current[0] == '\\' || current[0] == '/') && strcasecmp(current + 1, "ORVANTIS") == 0)
                return;
            m_pSaved = reinterpret_cast<FX_LOCAL_PATH*>(reinterpret_cast<char*>(current) -
                                                        offsetof(FX_LOCAL_PATH, fx_path_string));
        }
        m_bMoved = true;
        fx_directory_local_path_clear(m_pMedia);
        // (Not on a card that takes no write.)
        if (fx_directory_name_test(m_pMedia, const_cast<CHAR*>("ORVANTIS")) != FX_SUCCESS &&
            r7_card_use(m_pMedia).takesWrites)
            fx_directory_create(m_pMedia, const_cast<CHAR*>("ORVANTIS"));
        fx_directory_local_path_set(m_pMedia, &m_Path, const_cast<CHAR*>("\\ORVANTIS"));
    }
    ~OrvantisScope()
    {
        if (!m_bMoved)
            return;
        if (m_pSaved)
            fx_directory_local_path_restore(m_pMedia, m_pSaved);
        else
            fx_directory_local_path_clear(m_pMedia);
    }
    FX_MEDIA* Media() const { return m_pMedia; }

private:
    OrvantisScope(const OrvantisScope&) = delete;
    OrvantisScope& operator=(const OrvantisScope&) = delete;
    FX_MEDIA* m_pMedia;
    FX_LOCAL_PATH* m_pSaved;
    bool m_bMoved;
    FX_LOCAL_PATH m_Path;
};

#endif
