// "STATUS.XML": a snapshot of the controller's state, written only.
#ifndef SYSTEM_CSTATUSFILE_H
#define SYSTEM_CSTATUSFILE_H

#include "system/CConfig.h"
#include "system/CR7XMLParser.h"

class CStatusFile : public CR7XMLParser {
public:
    CStatusFile() {}
    ~CStatusFile() override {}

    // The configuration copy, whatever the index.
    unsigned char* GetEntry(int) override { return reinterpret_cast<unsigned char*>(&m_Config); }
    int GetFileType() override { return R7_FILE_STATUS; }

    // Copy of the live configuration, taken at start-up.
    CConfig m_Config;
};

extern CStatusFile g_StatusFile;

#endif
