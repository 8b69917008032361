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
    // "SYSTEM.XML" after a setting made from outside changed (ToFile is the
    // firmware's own rewrite): 1 when the next start reads it.
    int StoreSetting() { return WriteSystem(const_cast<char*>("SYSTEM.XML"), true); }
};

extern CSystemFile g_SystemFile;

#endif
