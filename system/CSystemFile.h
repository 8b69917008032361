// "SYSTEM.XML": run-time state of the controller (change flags, dimming,
// display mode, running schedule, lease data) kept across restarts.
#ifndef SYSTEM_CSYSTEMFILE_H
#define SYSTEM_CSYSTEMFILE_H

#include "system/CR7XMLParser.h"

class CSystemFile : public CR7XMLParser {
public:
    CSystemFile() {}
    ~CSystemFile() override {}
    int GetFileType() override { return R7_FILE_SYSTEM; }
};

extern CSystemFile g_SystemFile;

#endif
