// While it lives, the calling thread works in the root folder of the SD
// card; its own current folder comes back when it ends.
#ifndef SERVICES_SDROOTSCOPE_H
#define SERVICES_SDROOTSCOPE_H

#include <cstddef>

#include "fx_api.h"
#include "system/CFileSystem_SD.h"

class SdRootScope {
public:
    SdRootScope() : m_pMedia(&g_FileSystem_SD.m_Media), m_pSaved(nullptr)
    {
        CHAR* current = nullptr;
        if (fx_directory_local_path_get(m_pMedia, &current) == FX_SUCCESS && current)
            m_pSaved = reinterpret_cast<FX_LOCAL_PATH*>(reinterpret_cast<char*>(current) -
                                                        offsetof(FX_LOCAL_PATH, fx_path_string));
        fx_directory_local_path_clear(m_pMedia);
    }
    ~SdRootScope()
    {
        if (m_pSaved)
            fx_directory_local_path_restore(m_pMedia, m_pSaved);
    }
    FX_MEDIA* Media() const { return m_pMedia; }

private:
    SdRootScope(const SdRootScope&) = delete;
    SdRootScope& operator=(const SdRootScope&) = delete;
    FX_MEDIA* m_pMedia;
    FX_LOCAL_PATH* m_pSaved;
};

#endif
