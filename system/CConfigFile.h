// "CONFIG.XML" as read into the configuration in force (g_ConfigFile).
#ifndef SYSTEM_CCONFIGFILE_H
#define SYSTEM_CCONFIGFILE_H

#include "system/CConfig.h"
#include "system/CR7XMLParser.h"

class CConfigFile : public CR7XMLParser {
public:
    CConfigFile();
    ~CConfigFile() override;

    // Copies a whole CConfig record; a sign of more than 120000 pixels
    // becomes 300 x 400. Returns 1.
    int AddEntry(unsigned char* record) override;
    unsigned char* GetEntry(int index) override;
    int GetFileType() override { return R7_FILE_CONFIG; }

    CConfig m_Config;
};

extern CConfigFile g_ConfigFile;

#endif
