// The diagnostics file object: ToFile writes "DIAGNOSTICS.XML".
#ifndef DIAGNOSTICS_CDIAGNOSTICSFILE_H
#define DIAGNOSTICS_CDIAGNOSTICSFILE_H

#include "system/CR7XMLParser.h"

// Adds just a file type to CR7XMLParser: GetFileType answers R7_FILE_DIAGNOSTICS, and all other
// behaviour comes from the base class.
class CDiagnosticsFile : public CR7XMLParser {
public:
    CDiagnosticsFile() {}
    ~CDiagnosticsFile() override {}
    int GetFileType() override { return R7_FILE_DIAGNOSTICS; }
};

extern CDiagnosticsFile g_DiagnosticsFile;

#endif
