// "DIRECTORY.XML" (written only) and the owner of the file hash cache.
#ifndef SYSTEM_CDIRECTORY_H
#define SYSTEM_CDIRECTORY_H

#include "system/CFileSystem_Cache.h"
#include "system/CR7XMLParser.h"

class CDirectory : public CR7XMLParser {
public:
    CDirectory() {}
    ~CDirectory() override {}
    int GetFileType() override { return R7_FILE_DIRECTORY; }

    CFileSystem_Cache m_Cache;
};

extern CDirectory g_DirectoryFile;

#endif
