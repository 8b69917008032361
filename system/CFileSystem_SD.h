// SD card file service: owns the FileX media of the card.
#ifndef SYSTEM_CFILESYSTEM_SD_H
#define SYSTEM_CFILESYSTEM_SD_H

#include "fx_api.h"

class CFileSystem_SD {
public:
    CFileSystem_SD();
    virtual ~CFileSystem_SD();

    FX_MEDIA m_Media;  // "SD CARD": every FileX call of the program uses it
};

extern CFileSystem_SD g_FileSystem_SD;

#endif
