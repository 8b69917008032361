#include "system/CFileSystem_SD.h"

#include <cstring>

CFileSystem_SD::CFileSystem_SD()
{
    memset(&m_Media, 0, sizeof m_Media);
}

CFileSystem_SD::~CFileSystem_SD() {}

