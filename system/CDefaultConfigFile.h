// Temporary object through which the factory configuration is written and read back.
#ifndef SYSTEM_CDEFAULTCONFIGFILE_H
#define SYSTEM_CDEFAULTCONFIGFILE_H

#include "system/CConfig.h"
#include "system/CR7XMLParser.h"

class CDefaultConfigFile : public CR7XMLParser {
public:
    CDefaultConfigFile() {}
    ~CDefaultConfigFile() override {}
    int GetFileType() override { return R7_FILE_DEFAULT_CONFIG; }

    CConfig m_Config;
};

#endif
